// Transfer codecs for moving bytes through text channels: quoted-printable and Base64 (mail and
// MIME), URL encoding (form data and query strings). Stateless; static operations only.
#pragma once
#include "zrn/String.h"

namespace ZRN_NS {

// The value of one hexadecimal digit (either case); any other character is a caller error (-1).
ZRN_EXPORT int hex2int(int c);

// Lines of at most 76 characters with "=" CR LF soft breaks; CR LF pairs stay hard breaks.
class ZRN_EXPORT QuotedPrintableEncoder {
public:
  static ByteString encode(const ByteString& _str);
};

// Reads up to the first NUL; "=XX" escapes and soft breaks are undone, any other '=' is kept.
class ZRN_EXPORT QuotedPrintableDecoder {
public:
  static ByteString decode(const ByteString& _str);
};

// Standard alphabet, '=' padding, CR LF after every 76 characters and at the end.
class ZRN_EXPORT Base64Encoder {
public:
  static ByteString encode(const ByteString& _str);
};

// Bytes outside the alphabet are skipped, between two "=" too; misplaced padding gives an empty result.
class ZRN_EXPORT Base64Decoder {
public:
  static ByteString decode(const ByteString& _str);
};

// '+' for a blank, letters, digits and "-._" as they are, every other byte as %XX.
class ZRN_EXPORT URLEncoder {
public:
  // Reads up to the first NUL.
  static ByteString encode(const ByteString& bytes);
  // Through UTF-8; a surrogate or a value above U+10FFFF throws CharsetConvertException*
  // (CS_ILLEGAL_UCS2).
  static String encode(const String& text);
};

// '+' gives a blank, %XX its byte; a '%' without two hex digits is kept as it is.
class ZRN_EXPORT URLDecoder {
public:
  static ByteString decode(const char* begin, const char* end);
  static ByteString decode(const ByteString& bytes);
  // Through UTF-8; decoded bytes that are not UTF-8 throw CharsetConvertException*.
  static String decode(const String& text);
};

} // namespace ZRN_NS
