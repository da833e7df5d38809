#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/zrn/Checks.h"
#include "tests/zrn/Python.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/URI.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

struct Parts {
  std::wstring scheme, ssp, authority, userInfo, host;
  int port;
  std::wstring path, query, fragment;
};

void expectParts(const URI& u, const Parts& p, const std::wstring& text) {
  SCOPED_TRACE(text);
  EXPECT_EQ(p.scheme, w(u.scheme()));
  EXPECT_EQ(p.ssp, w(u.schemeSpecificPart()));
  EXPECT_EQ(p.authority, w(u.authority()));
  EXPECT_EQ(p.userInfo, w(u.userInfo()));
  EXPECT_EQ(p.host, w(u.host()));
  EXPECT_EQ(p.port, u.port());
  EXPECT_EQ(p.path, w(u.path()));
  EXPECT_EQ(p.query, w(u.query()));
  EXPECT_EQ(p.fragment, w(u.fragment()));
  EXPECT_EQ(!p.scheme.empty(), u.isAbsolute());
}

} // namespace

TEST(URI, SplitsTexts) {
  struct Case {
    const wchar_t* text;
    Parts parts;
  };
  const Case cases[] = {
      {L"s://u:p@h:8080/a/b?x=1#top", {L"s", L"//u:p@h:8080/a/b?x=1", L"u:p@h:8080", L"u:p", L"h", 8080, L"/a/b", L"x=1", L"top"}},
      {L"mailto:joe@example.com", {L"mailto", L"joe@example.com", L"", L"", L"", -1, L"joe@example.com", L"", L""}},
      {L"a/b?c", {L"", L"a/b?c", L"", L"", L"", -1, L"a/b", L"c", L""}},
      {L"http://example.com", {L"http", L"//example.com", L"example.com", L"", L"example.com", -1, L"", L"", L""}},
      {L"file:///etc/hosts", {L"file", L"///etc/hosts", L"", L"", L"", -1, L"/etc/hosts", L"", L""}},
      {L"ftp://anon@ftp.example.org/pub", {L"ftp", L"//anon@ftp.example.org/pub", L"anon@ftp.example.org", L"anon", L"ftp.example.org", -1, L"/pub", L"", L""}},
      // The last '@' ends the user info.
      {L"x://a@b@h", {L"x", L"//a@b@h", L"a@b@h", L"a@b", L"h", -1, L"", L"", L""}},
      // IPv6 literals keep their colons and brackets as the host.
      {L"http://[::1]:8080/p", {L"http", L"//[::1]:8080/p", L"[::1]:8080", L"", L"[::1]", 8080, L"/p", L"", L""}},
      {L"http://u@[2001:db8::7]/x?q", {L"http", L"//u@[2001:db8::7]/x?q", L"u@[2001:db8::7]", L"u", L"[2001:db8::7]", -1, L"/x", L"q", L""}},
      {L"../up/./x#f", {L"", L"../up/./x", L"", L"", L"", -1, L"../up/./x", L"", L"f"}},
      {L"#only", {L"", L"", L"", L"", L"", -1, L"", L"", L"only"}},
      {L"?#", {L"", L"?", L"", L"", L"", -1, L"", L"", L""}},
      {L"s:", {L"s", L"", L"", L"", L"", -1, L"", L"", L""}},
      {L"h://h:0", {L"h", L"//h:0", L"h:0", L"", L"h", 0, L"", L"", L""}},
  };
  for (const Case& c : cases) {
    URI u(c.text);
    expectParts(u, c.parts, c.text);
    EXPECT_EQ(c.text, w(u.toString()));
  }
}

// Beyond the scheme, the brackets of an IP literal and the port nothing is validated: odd texts give
// their pieces, an empty port is none.
TEST(URI, MalformedTextsSplitWithoutFailing) {
  struct Case {
    const wchar_t* text;
    Parts parts;
  };
  const Case cases[] = {
      {L"http://h:/", {L"http", L"//h:/", L"h:", L"", L"h", -1, L"/", L"", L""}},
      {L"::", {L"", L"::", L"", L"", L"", -1, L"::", L"", L""}},
      {L"http://a b/c d", {L"http", L"//a b/c d", L"a b", L"", L"a b", -1, L"/c d", L"", L""}},
      {L"s://h/p#f#g", {L"s", L"//h/p", L"h", L"", L"h", -1, L"/p", L"", L"f#g"}},
  };
  for (const Case& c : cases) {
    URI u(c.text);
    expectParts(u, c.parts, c.text);
  }
}

// A scheme starts with a letter, and a host holding brackets is one IP literal (RFC 3986, zones as
// RFC 6874 writes them). Python's urllib.parse.urlsplit and its hostname take the same IP literals
// and refuse the others (ValueError), but for "[::1]]", text after the literal other than ':' and
// the port ("[::1]x") and a zone not written "%25", which it takes;
// a text before ':' that is no scheme it reads as a path, which RFC 3986 lets no relative reference
// start with: refused here.
TEST(URI, SchemesAndIpLiteralsFollowRfc3986) {
  struct Case {
    const wchar_t* text;
    const wchar_t* host;  // NULL: refused
  };
  // A value beyond Unicode whose low byte is ':'; narrowed to char it would make "::1".
  std::wstring wrapped = L"http://[:";
  wrapped += (wchar_t)0xFFFFFF3A;
  wrapped += L"1]/";
  const Case cases[] = {
      {wrapped.c_str(), NULL},
      {L"http://[::1/p", NULL},
      {L"http://[]/", NULL},
      {L"http://[zz]/", NULL},
      {L"http://x]/", NULL},
      {L"http://h[/", NULL},
      {L"http://u@[::1/p", NULL},
      {L"http://[::1]]/", NULL},
      // After the literal only ':' and the port may follow.
      {L"http://[::1]x/", NULL},
      {L"http://u@[::1]x/", NULL},
      {L"http://[::1]x:80/", NULL},
      {L"http://[::1]:/", L"[::1]"},
      {L"http://u@[::1]:8080/", L"[::1]"},
      {L"http://[1::2::3]/", NULL},
      {L"http://[v1]/", NULL},
      {L"http://[fe80::1%eth0]/", NULL},
      {L"1http://x/", NULL},
      {L"1a:b", NULL},
      {L"a b:c", NULL},
      {L"+a:b", NULL},
      {L"a_b:c", NULL},
      {L"http://[::1]:80/", L"[::1]"},
      {L"http://u@[2001:db8::7]/", L"[2001:db8::7]"},
      {L"http://[::ffff:192.0.2.1]/", L"[::ffff:192.0.2.1]"},
      {L"http://[v1.x]/", L"[v1.x]"},
      {L"http://[fe80::1%25eth0]/", L"[fe80::1%25eth0]"},
      {L"h+t.t-p://x", L"x"},
      {L"H1://x", L"x"},
  };
  for (const Case& c : cases) {
    if (c.host == NULL) {
      URISyntaxException* e = NULL;
      try {
        URI u(c.text);
      } catch (URISyntaxException* thrown) {
        e = thrown;
      }
      ASSERT_NE(nullptr, e) << c.text;
      EXPECT_NE(std::wstring::npos, w(e->toString()).find(c.text)) << c.text;
      e->destroy();
    } else {
      URI u(c.text);
      EXPECT_EQ(c.host, w(u.host())) << c.text;
    }
  }
  // The assembled forms split the same way.
  EXPECT_THROW(
      {
        try {
          URI u(L"1s", L"h", L"/p", NULL);
        } catch (URISyntaxException* e) {
          e->destroy();
          throw 1;
        }
      },
      int);
}

// A port is *DIGIT (RFC 3986 3.2.3) of 0 to 65535 (leading zeros allowed), an empty one is none;
// anything else is refused, as Python's urllib.parse refuses it (ValueError from port), rather than
// read as no port, which would send a caller to the default port.
TEST(URI, PortsAreDigitsUpTo65535) {
  struct Case {
    const wchar_t* authority;
    int expected;  // -2: refused
  };
  const Case cases[] = {
      {L"h:0", 0},          {L"h:80", 80},         {L"h:00080", 80},      {L"h:65535", 65535},
      {L"h:000065535", 65535}, {L"h:", -1},         {L"h", -1},            {L"[::1]:", -1},
      {L"u:p@h:8080", 8080}, {L"[::1]:443", 443},   {L"h:65536", -2},      {L"h:99999", -2},
      {L"h:0000065536", -2}, {L"h:4294967376", -2}, {L"h:99999999999", -2}, {L"h:+80", -2},
      {L"h:-1", -2},        {L"h: 80", -2},        {L"h:80 ", -2},        {L"h:0x50", -2},
      {L"h:8O", -2},        {L"h:8a", -2},         {L"h:80:90", -2},      {L"h:\x0668\x0660", -2},
      {L"[::1]:70000", -2}, {L"u@[::1]:8a", -2},   {L"u:p@h:", -1},
  };
  std::string texts;
  for (const Case& c : cases) {
    std::wstring text = std::wstring(L"http://") + c.authority + L"/p";
    texts += b(UTF8Encoder::encode(String(text.c_str()))) + "\n";
    int got;
    try {
      URI u(text.c_str());
      got = u.port();
      EXPECT_EQ(L"/p", w(u.path())) << text;
    } catch (URISyntaxException* e) {
      EXPECT_NE(std::wstring::npos, w(e->toString()).find(text)) << text;
      e->destroy();
      got = -2;
    }
    EXPECT_EQ(c.expected, got) << text;
  }
  // Python reads the same texts: the port, None (-1) or ValueError (-2).
  ASSERT_TRUE(zrn_test::pythonModules({{"urllib.parse", "python3"}}));
  std::istringstream python(runPython("import sys\n"
                                      "from urllib.parse import urlsplit\n"
                                      "for t in open(sys.argv[1], encoding='utf-8').read().splitlines():\n"
                                      "  try:\n"
                                      "    p = urlsplit(t).port\n"
                                      "    print(-1 if p is None else p)\n"
                                      "  except ValueError:\n"
                                      "    print(-2)\n",
                                      texts));
  size_t i = 0;
  for (int port; python >> port; ++i) {
    if (i < sizeof cases / sizeof cases[0]) {
      EXPECT_EQ(cases[i].expected, port) << "Python: " << b(UTF8Encoder::encode(String(cases[i].authority)));
    }
  }
  EXPECT_EQ(sizeof cases / sizeof cases[0], i);

  // Assembled with a port out of range, the text holds it, the split refuses it.
  EXPECT_THROW(
      {
        try {
          URI assembled(L"s", NULL, L"h", 70000, L"/p", NULL, NULL);
        } catch (URISyntaxException* e) {
          EXPECT_EQ(L"port is no number of 0 to 65535: s://h:70000/p", w(e->toString()));
          e->destroy();
          throw 1;
        }
      },
      int);
}

TEST(URI, AssemblesFromComponents) {
  URI seven(L"s", NULL, L"h", 80, L"/p", NULL, L"f");
  EXPECT_EQ(L"s://h:80/p#f", w(seven.toString()));
  expectParts(seven, {L"s", L"//h:80/p", L"h:80", L"", L"h", 80, L"/p", L"", L"f"}, L"seven");

  URI four(L"s", L"h", L"/p", NULL);
  EXPECT_EQ(L"s://h/p", w(four.toString()));
  expectParts(four, {L"s", L"//h/p", L"h", L"", L"h", -1, L"/p", L"", L""}, L"four");

  URI five(L"s", L"u", L"/p", L"q=1", L"f");
  EXPECT_EQ(L"s://u@/p?q=1#f", w(five.toString()));
  expectParts(five, {L"s", L"//u@/p?q=1", L"u@", L"u", L"", -1, L"/p", L"q=1", L"f"}, L"five");

  URI three(L"s", L"u", L"f");
  EXPECT_EQ(L"s://u@#f", w(three.toString()));

  URI portOnly(NULL, NULL, NULL, 0, NULL, NULL, NULL);
  EXPECT_EQ(L"//:0", w(portOnly.toString()));
  EXPECT_EQ(0, portOnly.port());

  URI ipv6(L"http", L"u:p", L"[fe80::1]", 443, L"/x", L"a=b", NULL);
  EXPECT_EQ(L"http://u:p@[fe80::1]:443/x?a=b", w(ipv6.toString()));
  EXPECT_EQ(L"[fe80::1]", w(ipv6.host()));
  EXPECT_EQ(443, ipv6.port());
  EXPECT_EQ(L"u:p", w(ipv6.userInfo()));
}

TEST(URI, SyntaxExceptionText) {
  URISyntaxException* e = ZRN_APP_NEW URISyntaxException(L"r", L"i");
  EXPECT_EQ(L"r: i", w(e->toString()));
  EXPECT_EQ(nullptr, e->cause());
  EXPECT_TRUE(e->isInstanceOf(typeid(URISyntaxException)));
  e->destroy();

  URI u(L"x:y");
  EXPECT_TRUE(u.isInstanceOf(typeid(URI)));
}

// An empty text is a caller error; release builds split it into empty parts.
TEST(URI, EmptyText) {
#ifdef ZRN_DEBUG
  EXPECT_NE(std::wstring::npos, failedCheck([] { URI u(L""); }).find(L"'_uri && *_uri', File zrn/URI:"));
  EXPECT_NE(std::wstring::npos, failedCheck([] { URI u(nullptr); }).find(L"'_uri && *_uri'"));
#else
  for (const wchar_t* text : {L"", (const wchar_t*)nullptr}) {
    URI u(text);
    expectParts(u, {L"", L"", L"", L"", L"", -1, L"", L"", L""}, L"empty");
    EXPECT_EQ(L"", w(u.toString()));
  }
#endif
}
