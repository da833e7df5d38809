// Splits name-value texts where they lie. Query strings and form bodies are cut at '&', Cookie
// headers at ';', and splitPair finds each name and value by pointer. Names and values are decoded
// from UTF-8 into the caller's map, and only query values are URL-decoded first. The encoder works
// the other way, URL-encoding every name and value in the map's order.
#define ZRN_SOURCE_FILE "zrn/HttpQueryString"
#include "zrn/HttpQueryString.h"

#include <cstring>

#include "zrn/ByteStringArray.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/ListedHashMap.h"
#include "zrn/StringBuilder.h"
#include "zrn/TransferCodec.h"
#include "zrn/__HttpSupport.h"

namespace ZRN_NS {

namespace {

// Splits name=value at the first '='; a value keeps any further '=' (as base64 values need).
// False for a piece without a name.
bool splitPair(const char* begin, const char* end, const char* skip, const char*& name, const char*& nameEnd,
               const char*& value, const char*& valueEnd) {
  name = begin;
  if (skip)
    while (name < end && *name && std::strchr(skip, *name))
      ++name;
  const char* eq = (const char*)std::memchr(name, '=', (size_t)(end - name));
  nameEnd = eq ? eq : end;
  value = eq ? eq + 1 : end;
  valueEnd = end;
  // Example: "=x" gives an empty name and is refused, while "a" gives the name a with an empty
  // value at end.
  return nameEnd > name;
}

} // namespace

void HttpQueryStringDecoder::decode(const ByteString& text, ListedStringToStringArrayMap& map) {
  decode(text.data(), text.data() + text.length(), map);
}

void HttpQueryStringDecoder::decode(const char* begin, const char* end, ListedStringToStringArrayMap& map) {
  // Pieces between '&' are taken where they lie: empty and nameless ones cost no copy.
  for (const char* p = begin; p < end;) {
    const char* amp = (const char*)std::memchr(p, '&', (size_t)(end - p));
    if (!amp)
      amp = end;
    const char* piece = p;
    // After the last piece p is one past end, and the loop condition stops there, so a trailing
    // '&' adds no empty piece.
    p = amp + 1;
    const char *name, *nameEnd, *value, *valueEnd;
    if (!splitPair(piece, amp, nullptr, name, nameEnd, value, valueEnd))
      continue;
    String key = UTF8Decoder::decode(name, (size_t)(nameEnd - name));
    String text = UTF8Decoder::decode(URLDecoder::decode(value, valueEnd));
    // map[key] makes the entry when the name first appears, so "a=1&a=2" gives a with the list [1,
    // 2].
    map[key].add(text);
  }
}

size_t HttpQueryStringDecoder::count(const char* begin, const char* end) {
  size_t pairs = 0;
  for (const char* p = begin; p < end;) {
    const char* amp = (const char*)std::memchr(p, '&', (size_t)(end - p));
    if (!amp)
      amp = end;
    // A pair without a name counts too: the decoder looks at it all the same.
    if (amp > p)
      ++pairs;
    p = amp + 1;
  }
  return pairs;
}

bool HttpQueryStringDecoder::isValidType(const char* contentType) {
  ZRN_ASSERT(contentType != NULL && *contentType != 0);
  return __httpTypeIs(contentType, "application/x-www-form-urlencoded", 33);
}

String HttpQueryStringEncoder::encode(const ListedStringToStringArrayMap& map) {
  StringBuilder out(64);
  for (auto it = map.begin(); it != map.end(); ++it) {
    const StringArray& values = (*it).value;
    // A name without values writes nothing at all, not even "name=".
    if (values.size() == 0)
      continue;
    String name = URLEncoder::encode((*it).key);
    for (size_t i = 0; i < values.size(); ++i) {
      // The separator goes before every pair but the first, so the text neither starts nor ends
      // with '&'.
      if (!out.isEmpty())
        out += L'&';
      out += name;
      out += L'=';
      out += URLEncoder::encode(values[i]);
    }
  }
  return out.toString();
}

void HttpCookieDecoder::decode(const ByteString& header, ListedStringToStringMap& map) {
  ByteStringArray pieces;
  header.split(';', pieces, (size_t)-1);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const char *name, *nameEnd, *value, *valueEnd;
    // Leading spaces and tabs are skipped, while trailing blanks stay in the value.
    if (!splitPair(pieces[i].data(), pieces[i].data() + pieces[i].length(), " \t", name, nameEnd, value, valueEnd))
      continue;
    String key = UTF8Decoder::decode(name, (size_t)(nameEnd - name));
    // Cookie values are not URL-decoded, so a %XX sequence stays in the text as written.
    String text = UTF8Decoder::decode(value, (size_t)(valueEnd - value));
    map[key] = text;
  }
}

} // namespace ZRN_NS
