// Builds the texts of response headers. Each constructor fills a name and a content, and
// __httpCheckField then throws ParseException* for a name that is not an HTTP token or a value
// holding CR, LF or NUL. Dates come from httpDate, which formats a UTC time with wcsftime.
#define ZRN_SOURCE_FILE "zrn/HttpHeader"
#include "zrn/HttpHeader.h"

#include <ctime>
#include <cwchar>

#include "zrn/Exception.h"
#include "zrn/StringBuilder.h"
#include "zrn/__HttpSupport.h"

namespace ZRN_NS {

namespace {

// Deleted cookies expire one year of 365 days and one second ago.
const int64_t DELETED_AGE = 31536001;

// HTTP dates are English whatever the process locale is, so they are formatted under the
// library's fixed locale.
String httpDate(int64_t time) {
  struct tm t = {};
  time_t seconds = (time_t)time;
  // A time beyond the calendar's range leaves the fields zero in release builds.
  bool converted = gmtime_r(&seconds, &t) != NULL;
  ZRN_CHECK_(ZRN_SOURCE_W, converted, L"gmtime_s(&t, &time) == 0", nullptr);
  if (!converted)
    t = tm{};
  wchar_t buf[256];
  size_t n;
  {
    // The scope holds the fixed locale only while wcsftime runs, so %a and %b give English day and
    // month names.
    __FormatLocaleScope scope;
    n = std::wcsftime(buf, sizeof buf / sizeof buf[0], L"%a, %d %b %Y %H:%M:%S GMT", &t);
  }
  // wcsftime returns 0 when the text does not fit, which gives an empty string; a date such as
  // "Thu, 01 Jan 1970 00:00:00 GMT" has 29 characters and fits easily.
  return String(buf, n);
}

bool isTokenChar(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
         (c != 0 && c < 128 && std::wcschr(L"!#$%&'*+-.^_`|~", c) != NULL);
}

} // namespace

void __httpCheckField(const String& name, const String& value) {
  for (size_t i = 0; i < name.length(); ++i)
    if (!isTokenChar(name[i]))
      throw ZRN_NEW ParseException(L"HTTP header name [" + name + L"] is no token", i);
  // An empty name gets through the loop above and is refused here instead.
  if (name.isEmpty())
    throw ZRN_NEW ParseException(String(L"HTTP header without a name"), 0);
  for (size_t i = 0; i < value.length(); ++i)
    if (value[i] == L'\r' || value[i] == L'\n' || value[i] == L'\0')
      throw ZRN_NEW ParseException(L"HTTP header [" + name + L"]: CR, LF or NUL in its value", i);
}

HttpHeader::HttpHeader(const wchar_t* _name, const wchar_t* content) {
  ZRN_ASSERT(_name != NULL);
  ZRN_ASSERT(*_name != L'\0');
  // These tests keep a NULL argument from being read when the assert does not stop it; a NULL name
  // leaves __name empty, and the check below then throws.
  if (_name != NULL)
    __name = _name;
  if (content != NULL)
    __content = content;
  __httpCheckField(__name, __content);
}

String HttpHeader::toString() const { return __name + L": " + __content; }

HttpSetCookie::HttpSetCookie(const wchar_t* _name, const wchar_t* value, int64_t expires, const wchar_t* path,
                             const wchar_t* domain, bool secure) {
  ZRN_ASSERT(_name != NULL);
  __name = L"Set-Cookie";
  StringBuilder content(64);
  if (_name != NULL)
    content += _name;
  content += L'=';
  if (value != NULL) {
    content += value;
    // With expires at 0 or less no Expires attribute is written; for example ("id", "7", 0, "/",
    // NULL, true) gives "id=7; Path=/; Secure".
    if (expires > 0) {
      content += L"; Expires=";
      content += httpDate(expires);
    }
    if (path != NULL) {
      content += L"; Path=";
      content += path;
    }
    if (domain != NULL) {
      content += L"; Domain=";
      content += domain;
    }
    if (secure)
      content += L"; Secure";
  } else {
    // Without a value the content becomes name=deleted with a past date; a clock at 1000000000
    // gives an expiry of 968463999.
    content += L"deleted; Expires=";
    content += httpDate((int64_t)std::time(NULL) - DELETED_AGE);
  }
  __content = content.toString();
  // Only the content needs this check, since the name is the constant Set-Cookie; a value with CR
  // or LF throws here.
  __httpCheckField(__name, __content);
}

HttpExpires::HttpExpires(int64_t time) {
  __name = L"Expires";
  __content = httpDate(time);
}

} // namespace ZRN_NS
