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

// After leading white space, contentType is the media type type (length bytes, any case), followed
// by its end, blanks or the ';' of its parameters: a longer subtype is another type.
inline bool __httpTypeIs(const char* contentType, const char* type, size_t length) {
  while (__httpIsBlank(*contentType))
    ++contentType;
  if (ByteString::length(contentType, length) != length || ByteString::compareNoCase(contentType, type, length) != 0)
    return false;
  const char next = contentType[length];
  return next == 0 || next == ';' || __httpIsBlank(next);
}

// Throws ParseException* when the pair cannot make a response header line: a name that is no token,
// a value holding CR, LF or NUL (RFC 9110 5.5), which would let the text start lines of its own.
void __httpCheckField(const String& name, const String& value);

} // namespace ZRN_NS
