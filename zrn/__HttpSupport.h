// Byte-text helpers shared by the HTTP decoders of the library (not exported).
#pragma once
#include "zrn/String.h"

namespace ZRN_NS {

inline bool __httpIsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline const char* __httpSkipBlanks(const char* p, const char* end) {
  while (p < end && __httpIsBlank(*p))
    ++p;
  return p;
}

// After leading white space, contentType begins with type (length bytes, any case), so that
// parameters may follow.
inline bool __httpTypeIs(const char* contentType, const char* type, size_t length) {
  while (__httpIsBlank(*contentType))
    ++contentType;
  return ByteString::length(contentType, length) == length && ByteString::compareNoCase(contentType, type, length) == 0;
}

// Throws ParseException* when the pair cannot make a response header line: a name that is no token,
// a value holding CR, LF or NUL (RFC 9110 5.5), which would let the text start lines of its own.
void __httpCheckField(const String& name, const String& value);

} // namespace ZRN_NS
