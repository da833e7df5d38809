// Name-value texts of HTTP: query strings and URL-encoded form bodies to names with lists of values
// and back, and Cookie request headers to names with values. The decoders add to the map given.
#pragma once
#include "zrn/String.h"

namespace ZRN_NS {

class ListedStringToStringArrayMap;
class ListedStringToStringMap;

class ZRN_EXPORT HttpQueryStringDecoder {
public:
  // Pieces between '&' are name=value; a piece without a name is skipped. The value is URL-decoded,
  // the name is not; both are UTF-8 (malformed text throws CharsetConvertException*).
  static void decode(const ByteString& text, ListedStringToStringArrayMap& map);
  static void decode(const char* begin, const char* end, ListedStringToStringArrayMap& map);
  // How many pieces decode looks at: every one that is not empty, with a name or without.
  static size_t count(const char* begin, const char* end);
  // After leading white space, the type is "application/x-www-form-urlencoded" (any case), then its
  // end, blanks or the ";" of parameters.
  static bool isValidType(const char* contentType);
};

class ZRN_EXPORT HttpQueryStringEncoder {
public:
  // name=value pairs in the map's order, UTF-8 and URL-encoded, joined with '&'.
  static String encode(const ListedStringToStringArrayMap& map);
};

class ZRN_EXPORT HttpCookieDecoder {
public:
  // Pieces between ';' are name=value after their leading blanks; values are not URL-decoded. A
  // repeated name keeps its first place and takes its last value.
  static void decode(const ByteString& header, ListedStringToStringMap& map);
};

} // namespace ZRN_NS
