// Splits a URI reference into scheme, scheme-specific part, authority, path, query and fragment
// with one regular expression, then splits a non-empty authority into user info, host and port
// with a second. Each component constructor goes through assign, which joins the pieces into one
// text and hands it to parse, so both ways of building a URI meet the same checks. parse refuses a
// malformed scheme, brackets in the host that hold no IP literal, and a port outside 0 to 65535,
// each with URISyntaxException*.
#define ZRN_SOURCE_FILE "zrn/URI"
#include "zrn/URI.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "zrn/Numeric.h"
#include "zrn/Regex.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

namespace {

// The generic split of a URI reference: 2 scheme, 3 scheme-specific part, 5 authority, 6 path,
// 8 query, 10 fragment.
const wchar_t URI_PATTERN[] = L"^(([^:/?#]+):)?((//([^/?#]*))?([^?#]*)(\\?([^#]*))?)?(#(.*))?";
// The authority: 2 user info, 3 host, 5 port. A bracketed IPv6 literal is one host, colons included.
const wchar_t AUTHORITY_PATTERN[] = L"^(([^?#]*)@)?([[][^]?#]*[]]|[^?#:[][^?#:]*)?(:([^?#]*))?";

// An unmatched group gives an empty String, so an absent component and an empty one read alike:
// "http:" and "http:?" both give an empty query.
String group(const Regex::MatchResults& m, size_t i) {
  const match_result& r = m[i];
  return r.matched ? String(r.first, r.second) : String();
}

// A port is *DIGIT (RFC 3986 3.2.3) of 0 to 65535; an empty one is none (-1). -2 for any other text.
int portOf(const String& text) {
  // "host:" comes here with empty text and gets -1, the same as no port at all.
  if (text.isEmpty())
    return -1;
  int port = 0;
  for (size_t i = 0; i < text.length(); ++i) {
    if (text[i] < L'0' || text[i] > L'9')
      return -2;
    // Checking after every digit keeps port small: the largest value ever computed is 65535 * 10 +
    // 9. "65536" returns -2 at its last digit, while "00080" gives 80.
    port = port * 10 + (text[i] - L'0');
    if (port > 65535)
      return -2;
  }
  return port;
}

// ASCII ranges only, independent of any locale.
bool isAlpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool isHex(wchar_t c) { return isDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
bool isUnreserved(wchar_t c) {
  return isAlpha(c) || isDigit(c) || c == L'-' || c == L'.' || c == L'_' || c == L'~';
}

// A letter, then letters, digits, '+', '-' and '.'.
bool isScheme(const String& s) {
  if (s.isEmpty() || !isAlpha(s[0]))
    return false;
  for (size_t i = 1; i < s.length(); ++i)
    if (!isAlpha(s[i]) && !isDigit(s[i]) && s[i] != L'+' && s[i] != L'-' && s[i] != L'.')
      return false;
  return true;
}

// What stands between the brackets of an IP literal: an IPv6 address, with a zone ("%25" and its
// name) or without, or "v", hex digits, '.' and at least one more character of its own set.
bool isIpLiteral(const wchar_t* b, const wchar_t* e) {
  // The IPvFuture form: "v1.x" passes, "v1." fails because nothing follows the '.', and "v.x"
  // fails because no hex digit comes before the '.'.
  if (e > b && (*b == L'v' || *b == L'V')) {
    const wchar_t* p = b + 1;
    while (p < e && isHex(*p))
      ++p;
    if (p == b + 1 || p == e || *p != L'.' || ++p == e)
      return false;
    for (; p < e; ++p)
      if (!isUnreserved(*p) && std::wcschr(L"!$&'()*+,;=:", *p) == NULL)
        return false;
    return true;
  }
  // zone stops at the first '%'. For "fe80::1%25eth0" it must be followed by "25" and at least one
  // more character, and the rest may hold only unreserved characters or %XX escapes.
  const wchar_t* zone = b;
  while (zone < e && *zone != L'%')
    ++zone;
  if (zone < e) {
    if (e - zone < 4 || zone[1] != L'2' || zone[2] != L'5')
      return false;
    for (const wchar_t* p = zone + 3; p < e; ++p) {
      if (*p == L'%') {
        if (e - p < 3 || !isHex(p[1]) || !isHex(p[2]))
          return false;
        p += 2;
      } else if (!isUnreserved(*p)) {
        return false;
      }
    }
  }
  char address[64];
  // At most 63 characters, so the terminating NUL still fits in the 64-byte buffer.
  if (zone - b >= (ptrdiff_t)sizeof address)
    return false;
  for (const wchar_t* p = b; p < zone; ++p) {
    // Anything outside ASCII is refused before the narrowing cast, so no wide character can be
    // truncated into an address character.
    if ((uint32_t)*p > 0x7F)
      return false;
    address[p - b] = (char)*p;
  }
  address[zone - b] = '\0';
  unsigned char bytes[16];
  // Only the part before the zone is checked as an IPv6 address; inet_pton returns 1 for a valid
  // one.
  return inet_pton(AF_INET6, address, bytes) == 1;
}

// Brackets in the host: one IP literal at its start, followed by nothing or by ':' and the port
// (RFC 3986 3.2.2: host [ ":" port ]).
bool bracketsHold(const String& authority) {
  const wchar_t* b = authority.data();
  const wchar_t* e = b + authority.length();
  const wchar_t* host = e;
  // The host starts after the last '@', so brackets in the user info are not checked. An empty
  // authority has no brackets and passes.
  while (host > b && host[-1] != L'@')
    --host;
  const wchar_t* open = std::find(host, e, L'[');
  const wchar_t* close = std::find(host, e, L']');
  if (open == e && close == e)
    return true;
  // For "u@[::1]:80", open is at the host start, close is found, and "::1" is a valid literal. A
  // ']' that comes before the '[' fails here, because then open is not at the host start.
  if (open != host || close == e || !isIpLiteral(open + 1, close))
    return false;
  // After the ']' only a ':' may follow, and no second bracket may appear anywhere after it.
  if (close + 1 < e && close[1] != L':')
    return false;
  return std::find(close + 1, e, L'[') == e && std::find(close + 1, e, L']') == e;
}

} // namespace

URISyntaxException::URISyntaxException(const String& reason, const String& input)
    : Exception(NULL), __message(reason + L": " + input) {}

URISyntaxException::~URISyntaxException() {}

String URISyntaxException::toString() const { return __message; }

const std::type_info& URISyntaxException::typeInfo() const { return typeid(URISyntaxException); }

URI::URI(const wchar_t* uri) { parse(uri); }

URI::URI(const wchar_t* scheme, const wchar_t* userInfo, const wchar_t* fragment) {
  assign(scheme, userInfo, NULL, -1, NULL, NULL, fragment);
}

URI::URI(const wchar_t* scheme, const wchar_t* host, const wchar_t* path, const wchar_t* fragment) {
  assign(scheme, NULL, host, -1, path, NULL, fragment);
}

URI::URI(const wchar_t* scheme, const wchar_t* userInfo, const wchar_t* path, const wchar_t* query,
         const wchar_t* fragment) {
  assign(scheme, userInfo, NULL, -1, path, query, fragment);
}

URI::URI(const wchar_t* scheme, const wchar_t* userInfo, const wchar_t* host, int port, const wchar_t* path,
         const wchar_t* query, const wchar_t* fragment) {
  assign(scheme, userInfo, host, port, path, query, fragment);
}

URI::~URI() {}

String URI::toString() const { return __uri; }

const std::type_info& URI::typeInfo() const { return typeid(URI); }

void URI::assign(const wchar_t* scheme, const wchar_t* userInfo, const wchar_t* host, int port, const wchar_t* path,
                 const wchar_t* query, const wchar_t* fragment) {
  StringBuilder text(32);
  if (scheme != NULL) {
    text += scheme;
    text += L':';
  }
  if (userInfo != NULL || host != NULL || port >= 0)
    text += L"//";
  if (userInfo != NULL) {
    text += userInfo;
    text += L'@';
  }
  if (host != NULL)
    text += host;
  if (port >= 0) {
    text += L':';
    text += String::valueOf(port);
  }
  // Components are appended as they stand, without escaping, and the split in parse decides where
  // each one lands.
  if (path != NULL)
    text += path;
  if (query != NULL) {
    text += L'?';
    text += query;
  }
  if (fragment != NULL) {
    text += L'#';
    text += fragment;
  }
  // The assembled text is read back through the same parse as the text constructor, so a port
  // above 65535 given here throws as well.
  parse(text);
}

void URI::parse(const wchar_t* _uri) {
  // If execution continues past the assertion, NULL is read as the empty text.
  ZRN_ASSERT(_uri && *_uri);
  String text(_uri != NULL ? _uri : L"");
  // The length leaves out the array's terminating NUL.
  Regex regex(URI_PATTERN, sizeof URI_PATTERN / sizeof URI_PATTERN[0] - 1, 0);
  Regex::MatchResults m;
  if (!regex.match(text, m, 0))
    throw ZRN_NEW URISyntaxException(L"doesn't match URI regular expression", text);
  __scheme = group(m, 2);
  __schemeSpecificPart = group(m, 3);
  __authority = group(m, 5);
  __path = group(m, 6);
  __query = group(m, 8);
  __fragment = group(m, 10);
  if (m[2].matched && !isScheme(__scheme))
    throw ZRN_NEW URISyntaxException(L"scheme doesn't start with a letter or holds other characters than letters, "
                                     L"digits, '+', '-' and '.'", text);
  // This check runs on the whole authority before the split, so the authority pattern can take
  // "[::1]" whole as the host.
  if (!bracketsHold(__authority))
    throw ZRN_NEW URISyntaxException(L"host holds brackets that are no IP literal", text);

  // With no authority, user info and host stay empty and the port stays -1.
  if (!__authority.isEmpty()) {
    // The regex and m are reused; the groups above were already copied into the fields.
    regex.compile(AUTHORITY_PATTERN, sizeof AUTHORITY_PATTERN / sizeof AUTHORITY_PATTERN[0] - 1, 0);
    if (regex.match(__authority, m, 0)) {
      __userInfo = group(m, 2);
      __host = group(m, 3);
      // "h:8080" gives 8080, "h:" gives -1, and "h:80a" gives -2, which throws below.
      __port = portOf(group(m, 5));
      // A caller would connect to the default port instead of the one written.
      if (__port == -2)
        throw ZRN_NEW URISyntaxException(L"port is no number of 0 to 65535", text);
    }
  }
  // __uri is assigned only once every check has passed.
  __uri = text;
}

} // namespace ZRN_NS
