// In the debug variant every block the web and codec classes allocate is given back, also on the
// paths that throw.
#include <gtest/gtest.h>

#include <string>

#include "tests/zrn/Checks.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/DebugMemory.h"
#include "zrn/Html.h"
#include "zrn/HttpHeader.h"
#include "zrn/MD5.h"
#include "zrn/Regex.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"
#include "zrn/TransferCodec.h"
#include "zrn/URI.h"

using namespace ZRN_NS;
using namespace zrn_test;

#ifdef ZRN_DEBUG
// Every allocation made inside the inner block must be freed by the time it closes, including
// blocks held by exceptions thrown and caught by pointer.
TEST(WebLeaks, EveryBlockIsGivenBack) {
  ZRN_INITIALIZE();
  // The position of this thread's last allocation marks the start, so the dump at the end reports
  // only blocks allocated after it.
  const void* before = ZRNDebugGetLastAllocPosition(Thread::self());
  {
    // Everything stays inside the inner block so that its locals, such as u and assembled, are
    // destroyed before the leak dump.
    ByteString bytes("Man =\t\xc3\xa9 end ", 15);
    MD5::final(bytes);
    MD5::final(String(L"abc"));
    QuotedPrintableDecoder::decode(QuotedPrintableEncoder::encode(bytes));
    Base64Decoder::decode(Base64Encoder::encode(bytes));
    Base64Decoder::decode(ByteString("TQ="));
    URLDecoder::decode(URLEncoder::encode(String(L"a b\xe9")));
    try {
      // "%FF" is not UTF-8, so the decoder throws. The caught exception is released with
      // destroy(), or it would be counted as a leak.
      URLDecoder::decode(String(L"%FF"));
    } catch (CharsetConvertException* e) {
      e->destroy();
    }
    URI u(L"http://u@[::1]:80/p?q#f");
    URI assembled(L"s", L"u", L"h", 8, L"/p", L"q", L"f");
    // The exception is created without being thrown, to check that destroy() alone frees it.
    URISyntaxException* e = ZRN_APP_NEW URISyntaxException(L"r", L"i");
    e->destroy();
    Html::escape(L"<a>", NULL);
    Html::format(L"a \tb\nc", 4, L"<p>", L"</p>");
    Html::strip(L"<b>x</b>&amp;", NULL);
    Html::strip(L"<b>x</b>", L"b, i");
    try {
      // "b(" is not a valid pattern, so strip throws a RegexException.
      Html::strip(L"<b>x</b>", L"b(");
    } catch (RegexException* e) {
      e->destroy();
    }
    HttpSetCookie(L"a", L"b", 86400, L"/", L"d", true).toString();
    HttpSetCookie(L"a", NULL, 0, NULL, NULL, false).toString();
    HttpExpires(0).toString();
  }
  StringWriter report;
  // Any leaked blocks are described in the report, which is printed when the count is not zero.
  size_t leaks = ZRNDebugDumpThreadMemoryLeak(Thread::self(), before, ZRN_LEAK_ALL, &report);
  EXPECT_EQ(0u, leaks) << w(report.toString());
  ZRN_CLEANUP();
}
#endif
