// Response headers a servlet hands to its context: a name and its content, and the builders of
// the Set-Cookie and Expires headers with HTTP dates ("Thu, 01 Jan 1970 00:00:00 GMT").
#pragma once
#include <cstdint>

#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT HttpHeader {
public:
  HttpHeader() = default;
  // A NULL content is an empty one.
  HttpHeader(const wchar_t* _name, const wchar_t* content);
  HttpHeader(const HttpHeader&) = default;
  HttpHeader& operator=(const HttpHeader&) = default;

  const String& name() const { return __name; }
  const String& content() const { return __content; }
  // "name: content"
  String toString() const;

protected:
  String __name;
  String __content;
};

class ZRN_EXPORT HttpSetCookie : public HttpHeader {
public:
  // expires in seconds since 1970-01-01 UTC, 0 or less for none; a NULL value deletes the cookie
  // (its expiry a year ago). The parts are written as they are given.
  HttpSetCookie(const wchar_t* _name, const wchar_t* value, int64_t expires, const wchar_t* path,
                const wchar_t* domain, bool secure);
};

class ZRN_EXPORT HttpExpires : public HttpHeader {
public:
  // time in seconds since 1970-01-01 UTC.
  explicit HttpExpires(int64_t time);
};

} // namespace ZRN_NS
