// URI references split into their components (scheme, authority, user info, host, port, path,
// query, fragment), from a whole text or assembled from components.
#pragma once
#include "zrn/Exception.h"

namespace ZRN_NS {

class ZRN_EXPORT URISyntaxException : public Exception {
public:
  // The message is reason ": " input.
  URISyntaxException(const String& reason, const String& input);
  ~URISyntaxException() override;
  String toString() const override;
  const std::type_info& typeInfo() const override;

private:
  String __message;
};

class ZRN_EXPORT URI : public Object {
public:
  // Throws URISyntaxException* for a text that cannot be split or whose port is no port.
  explicit URI(const wchar_t* uri);
  // The component forms assemble the text and split it; NULL leaves a component out, a port
  // below 0 means none.
  URI(const wchar_t* scheme, const wchar_t* userInfo, const wchar_t* fragment);
  URI(const wchar_t* scheme, const wchar_t* host, const wchar_t* path, const wchar_t* fragment);
  URI(const wchar_t* scheme, const wchar_t* userInfo, const wchar_t* path, const wchar_t* query,
      const wchar_t* fragment);
  URI(const wchar_t* scheme, const wchar_t* userInfo, const wchar_t* host, int port, const wchar_t* path,
      const wchar_t* query, const wchar_t* fragment);
  ~URI() override;

  const String& scheme() const { return __scheme; }
  const String& schemeSpecificPart() const { return __schemeSpecificPart; }
  const String& authority() const { return __authority; }
  const String& userInfo() const { return __userInfo; }
  const String& host() const { return __host; }
  // 0 to 65535, written in decimal digits only; -1 for none (an empty port too). A port of other
  // text or past 65535 is refused with URISyntaxException*.
  int port() const { return __port; }
  const String& path() const { return __path; }
  const String& query() const { return __query; }
  const String& fragment() const { return __fragment; }
  bool isAbsolute() const { return !__scheme.isEmpty(); }
  // The whole text as it was split.
  String toString() const override;
  const std::type_info& typeInfo() const override;

protected:
  void assign(const wchar_t* scheme, const wchar_t* userInfo, const wchar_t* host, int port, const wchar_t* path,
              const wchar_t* query, const wchar_t* fragment);
  void parse(const wchar_t* _uri);

private:
  String __scheme;
  String __schemeSpecificPart;
  String __authority;
  String __userInfo;
  String __host;
  int __port = -1;
  String __path;
  String __query;
  String __fragment;
  String __uri;
};

} // namespace ZRN_NS
