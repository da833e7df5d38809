/*
 * Tests the HTTP header classes through the text they produce: a plain header with its copy and
 * assignment, the Expires date text, the Set-Cookie attribute layout and its deletion form, and
 * the behaviour on bad arguments. Debug builds expect check failures on bad arguments; release
 * builds expect a fixed text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "tests/zrn/Checks.h"
#include "zrn/HttpHeader.h"

using namespace ZRN_NS;
using namespace zrn_test;

TEST(HttpHeader, NameAndContent) {
  HttpHeader h(L"Cache-Control", L"no-cache");
  EXPECT_EQ(L"Cache-Control", w(h.name()));
  EXPECT_EQ(L"no-cache", w(h.content()));
  EXPECT_EQ(L"Cache-Control: no-cache", w(h.toString()));

  // A default-constructed header has an empty name and content, so toString still writes the
  // separator and gives ": ".
  HttpHeader copy(h), assigned;
  EXPECT_EQ(L"", w(assigned.name()));
  EXPECT_EQ(L": ", w(assigned.toString()));
  assigned = copy;
  EXPECT_EQ(L"Cache-Control: no-cache", w(assigned.toString()));

  // A NULL content is written as nothing after the separator.
  EXPECT_EQ(L"X-Empty: ", w(HttpHeader(L"X-Empty", NULL).toString()));
}

TEST(HttpHeader, Dates) {
  struct Case {
    int64_t time;
    const wchar_t* text;
  };
  // The cases cover the epoch, a time before it (-1), a leap day, one second past the 32-bit
  // signed range (2^31), and the last second of year 9999.
  const Case cases[] = {
      {0, L"Thu, 01 Jan 1970 00:00:00 GMT"},
      {86400, L"Fri, 02 Jan 1970 00:00:00 GMT"},
      {-1, L"Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, L"Tue, 29 Feb 2000 00:00:00 GMT"},
      {2147483648LL, L"Tue, 19 Jan 2038 03:14:08 GMT"},
      {253402300799LL, L"Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    HttpExpires e(c.time);
    EXPECT_EQ(L"Expires", w(e.name()));
    EXPECT_EQ(c.text, w(e.content())) << c.time;
  }
}

TEST(HttpHeader, SetCookie) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    int64_t expires;
    const wchar_t* path;
    const wchar_t* domain;
    bool secure;
    const wchar_t* content;
  };
  // Only a NULL path or domain is left out; an empty one is still written, as in "Path=; Domain=".
  // Expires values 0 and -5 add no Expires attribute, while 86400 does.
  const Case cases[] = {
      {L"sid", L"abc", 0, NULL, NULL, false, L"sid=abc"},
      {L"sid", L"abc", 86400, L"/", NULL, true, L"sid=abc; Expires=Fri, 02 Jan 1970 00:00:00 GMT; Path=/; Secure"},
      {L"sid", L"abc", -5, NULL, L"example.org", false, L"sid=abc; Domain=example.org"},
      {L"a", L"", 0, L"", L"", false, L"a=; Path=; Domain="},
      // Nothing is escaped.
      {L"k", L"v; x=y", 0, NULL, NULL, false, L"k=v; x=y"},
  };
  for (const Case& c : cases) {
    HttpSetCookie h(c.name, c.value, c.expires, c.path, c.domain, c.secure);
    EXPECT_EQ(L"Set-Cookie", w(h.name()));
    EXPECT_EQ(c.content, w(h.content()));
  }
}

// Deletion: "deleted" and an expiry one year and one second ago, whatever else was passed.
TEST(HttpHeader, DeleteCookie) {
  // Reference formatter that uses the C library's gmtime_r and strftime, then widens each byte to
  // a wchar_t.
  auto dateOf = [](time_t t) {
    struct tm fields;
    gmtime_r(&t, &fields);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &fields);
    return std::wstring(buf, buf + n);
  };
  // The constructor reads the clock itself, so the expected time is tried for every second between
  // the readings taken before and after it. This allows for the clock ticking over during
  // construction.
  time_t before = time(NULL);
  // The NULL value selects deletion. The expiry, path, domain and secure flag passed here do not
  // appear in the expected text.
  HttpSetCookie h(L"sid", NULL, 86400, L"/", L"example.org", true);
  time_t after = time(NULL);
  std::wstring content = w(h.content());
  bool matches = false;
  for (time_t t = before; t <= after; ++t)
    matches = matches || content == L"sid=deleted; Expires=" + dateOf(t - 31536001);
  EXPECT_TRUE(matches) << content;
}

#ifdef ZRN_DEBUG
TEST(HttpHeader, DebugChecks) {
  // The failure text names both the failed expression and the source file.
  EXPECT_NE(std::wstring::npos, failedCheck([] { HttpHeader h(NULL, L"x"); }).find(L"'_name != NULL', File zrn/HttpHeader:"));
  EXPECT_NE(std::wstring::npos, failedCheck([] { HttpHeader h(L"", L"x"); }).find(L"'*_name != L'\\0''"));
  EXPECT_NE(std::wstring::npos,
            failedCheck([] { HttpSetCookie h(NULL, L"x", 0, NULL, NULL, false); }).find(L"'_name != NULL'"));
  // INT64_MAX seconds lies beyond what the calendar conversion accepts, so its check fails.
  EXPECT_NE(std::wstring::npos, failedCheck([] { HttpExpires e(INT64_MAX); }).find(L"'gmtime_s(&t, &time) == 0'"));
}
#else
// A time beyond the calendar gives a fixed text, never stray memory.
TEST(HttpHeader, TimeBeyondTheCalendar) {
  EXPECT_EQ(L"Sun, 00 Jan 1900 00:00:00 GMT", w(HttpExpires(INT64_MAX).content()));
}
#endif
