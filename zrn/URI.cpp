#define ZRN_SOURCE_FILE "zrn/URI"
#include "zrn/URI.h"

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

String group(const Regex::MatchResults& m, size_t i) {
  const match_result& r = m[i];
  return r.matched ? String(r.first, r.second) : String();
}

// A port is 0 to 65535 in decimal digits only; anything else is no port.
int portOf(const String& text) {
  if (text.isEmpty())
    return -1;
  int port = 0;
  for (size_t i = 0; i < text.length(); ++i) {
    if (text[i] < L'0' || text[i] > L'9')
      return -1;
    port = port * 10 + (text[i] - L'0');
    if (port > 65535)
      return -1;
  }
  return port;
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
  parse(text);
}

void URI::parse(const wchar_t* _uri) {
  ZRN_ASSERT(_uri && *_uri);
  String text(_uri != NULL ? _uri : L"");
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

  if (!__authority.isEmpty()) {
    regex.compile(AUTHORITY_PATTERN, sizeof AUTHORITY_PATTERN / sizeof AUTHORITY_PATTERN[0] - 1, 0);
    if (regex.match(__authority, m, 0)) {
      __userInfo = group(m, 2);
      __host = group(m, 3);
      __port = portOf(group(m, 5));
    }
  }
  __uri = text;
}

} // namespace ZRN_NS
