/*
 * Exercises the reference-counted character buffers behind the string classes: the rounded
 * allocation sizes, the reference counts, the writes that grow a buffer and the formatter that
 * retries. Write, shrink and format take the buffer as a reference to a pointer because growing
 * may replace the block, so tests compare the pointer before and after each call. Tests built only
 * with ZRN_DEBUG send reports to a writer so they can read the trace lines. They also check that
 * allocation tracking names each block by its character type. Tests that rely on tracking or
 * assertions call ZRN_INITIALIZE first and ZRN_CLEANUP last.
 */
#include "zrn/Exception.h"
#include "zrn/StringBuilder.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace ZRN_NS;

namespace {
// Wraps the variadic call in a va_list so the tests can reach vformat. The pointer is passed by
// reference because formatting may grow and replace the buffer, and the return value is the
// formatter's count or its failure value.
int formatInto(CharBuffer*& b, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = CharBuffer::vformat(b, format, ap);
  va_end(ap);
  return r;
}
// Byte-character counterpart of the wrapper above, used to drive the 8-bit formatter.
int formatInto(ByteBuffer*& b, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = ByteBuffer::vformat(b, format, ap);
  va_end(ap);
  return r;
}
} // namespace

// Requests up to 32 give 32, and larger ones give the next power of two at or above n, so 33 gives
// 64 and 1025 gives 2048. An exact power such as 1024 stays as it is.
TEST(Buffer, ExtendedLength) {
  struct Case {
    size_t n, expected;
  } cases[] = {{0, 32},     {32, 32},     {33, 64},     {64, 64},     {65, 128},   {256, 256},
               {513, 1024}, {1024, 1024}, {1025, 2048}, {2048, 2048}, {2049, 4096}};
  for (const Case& c : cases)
    EXPECT_EQ(__extended_length(c.n), c.expected) << c.n;
  // The saturating add returns the sum when it fits, and clamps to the largest size_t when the sum
  // would wrap, so (size_t)-2 + 3 gives (size_t)-1.
  EXPECT_EQ(__ADD_OVERFLOW_MAX(2, 3), 5u);
  EXPECT_EQ(__ADD_OVERFLOW_MAX((size_t)-2, 3), (size_t)-1);
}

// A create of zero length still gives a heap block of its own, with one reference and a
// terminator, apart from the shared empty text. Releasing the last reference returns 0.
TEST(Buffer, CreateAndRelease) {
  CharBuffer* b = CharBuffer::create(0);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->data(), __emptywchar_t());
  EXPECT_EQ(b->__refCount, 1);
  EXPECT_EQ(b->__allocLength, 0u);
  EXPECT_EQ(b->data()[0], 0);
  EXPECT_EQ(b->addRef(), 2);
  EXPECT_EQ(b->release(), 1);
  EXPECT_EQ(b->release(), 0);
  // sizes that cannot be represented give NULL instead of a short block
  EXPECT_EQ(CharBuffer::create((size_t)-1 / 2), nullptr);
  EXPECT_EQ(ByteBuffer::create((size_t)-1), nullptr);
  // The static empty buffer keeps a count of 0, unlike any buffer made by create.
  EXPECT_EQ(__emptyBufferW.refCount, 0);
  EXPECT_EQ(*__emptychar(), 0);
}

// create_e(0) starts with 32 slots, so five characters fit without a move. Adding 40 more makes
// 45, which is over 32, so the room becomes __extended_length(72) = 128. shrink then fits the room
// to 46 characters and keeps a terminator just after them.
TEST(Buffer, WriteGrowsOnlyWhenNeeded) {
  CharBuffer* b = CharBuffer::create_e(0);
  EXPECT_EQ(b->__allocLength, 32u);
  CharBuffer* before = b;
  CharBuffer::write(b, L"hello", 5);
  EXPECT_EQ(b, before);
  EXPECT_STREQ(b->data(), L"hello");
  std::wstring many(40, L'x');
  CharBuffer::write(b, many.c_str(), many.size());
  EXPECT_EQ(b->__allocLength, __extended_length(32 + 40));
  EXPECT_EQ(b->__dataLength, 45u);
  EXPECT_EQ(b->data()[45], 0);
  CharBuffer::write(b, L'!');
  EXPECT_EQ(b->data()[45], L'!');
  CharBuffer::shrink(b);
  EXPECT_EQ(b->__allocLength, 46u);
  EXPECT_EQ(b->data()[46], 0);
  b->release();
}

// The source points into the block being written, and 3 + 3 is more than the room of 3, so the
// block grows. The expected abcabc shows that the characters were read correctly across the move.
TEST(Buffer, WriteFromItsOwnCharacters) {
  ByteBuffer* b = ByteBuffer::create(3);
  ByteBuffer::write(b, "abc", 3);
  ByteBuffer::write(b, b->data(), 3); // grows and moves while reading itself
  EXPECT_STREQ(b->data(), "abcabc");
  b->release();
}

// 103 characters do not fit the first 32 slots, so the formatter has to try again. A va_list
// cannot be walked twice, so each retry needs a fresh copy of the arguments, and the correct text
// proves that one was used.
TEST(Buffer, FormatRetriesWithAFreshArgumentList) {
  CharBuffer* b = CharBuffer::create_e(0);
  std::wstring hundred(100, L'y');
  EXPECT_EQ(formatInto(b, L"%ls|%d", hundred.c_str(), 42), 103);
  EXPECT_EQ(b->__dataLength, 103u);
  EXPECT_EQ(std::wstring(b->data()), hundred + L"|42");
  b->release();

  ByteBuffer* a = ByteBuffer::create_e(0);
  std::string big(100, 'z');
  EXPECT_EQ(formatInto(a, "%s:%d", big.c_str(), 7), 102);
  EXPECT_EQ(std::string(a->data()), big + ":7");
  a->release();
}

// 32 characters fill all 32 slots. The terminator sits in the slot past __allocLength, as
// create(0) showed, so no growth is needed.
TEST(Buffer, FormatAcceptsAnExactFit) {
  CharBuffer* b = CharBuffer::create(32);
  std::wstring text(32, L'e');
  EXPECT_EQ(formatInto(b, L"%ls", text.c_str()), 32);
  EXPECT_EQ(b->__allocLength, 32u); // fitted without growing
  b->release();
}

// The wide formatter reads narrow %s and %hs arguments as UTF-8, so the two bytes of the accented
// letter become one wide character. That gives ten characters in all, and the process locale has
// no effect on the result.
TEST(Buffer, FormatUsesUtf8AndIgnoresTheProcessLocale) {
  CharBuffer* b = CharBuffer::create_e(0);
  EXPECT_EQ(formatInto(b, L"%s|%hs|%ls|%.1f", "h\xc3\xa9", "x", L"\x20ac", 1.5), 10);
  EXPECT_STREQ(b->data(), L"h\xe9|x|\x20ac|1.5");
  b->release();
}

// A length of 1048560 leaves only 16 characters below 0x100000, so the format gives up, appends
// nothing, returns 0 and leaves the length as it was.
TEST(Buffer, FormatNearTheLimitAppendsNothing) {
  CharBuffer* b = CharBuffer::create(1048560);
  // The length and terminator are set directly, so the buffer looks full without a million
  // characters being written.
  b->__dataLength = 1048560;
  b->data()[b->__dataLength] = 0;
  EXPECT_EQ(formatInto(b, L"%d", 5), 0);
  EXPECT_EQ(b->__dataLength, 1048560u);
  b->release();

  // text beyond the limit: the result is the formatter's failure and the text stays as it was
  CharBuffer* c = CharBuffer::create_e(0);
  CharBuffer::write(c, L"keep", 4);
  // One character over 0x100000 makes the format return a negative value, and the earlier text and
  // its terminator stay as they were.
  std::wstring huge(0x100000 + 1, L'h');
  EXPECT_LT(formatInto(c, L"%ls", huge.c_str()), 0);
  EXPECT_EQ(c->__dataLength, 4u);
  EXPECT_STREQ(c->data(), L"keep");
  c->release();
}

#ifdef ZRN_DEBUG
// Each retry and the give-up at the size limit leave one trace line.
TEST(Buffer, FormatRetriesAreTraced) {
  ZRN_INITIALIZE();
  StringWriter trace(256);
  // Sends debug reports into the writer, so each case's trace can be read back and then cleared
  // with reset.
  ZRNDebugSetGlobalReport(&trace);
  std::wstring hundred(100, L'y');
  std::string bytes(100, 'z');
  struct Case {
    std::function<int()> format;
    const wchar_t* tag;
    const wchar_t* text;
  } cases[] = {
      // the wide formatter reports only a failure: the room doubles
      {[&] {
         CharBuffer* b = CharBuffer::create_e(0);
         int r = formatInto(b, L"%ls", hundred.c_str());
         b->release();
         return r;
       },
       L"zrn/__STRING/wchar_t:", L" VSNPRINTF Failed(-1) extend[64] and Retry\n"},
      // the 8-bit formatter tells the length it needs
      {[&] {
         ByteBuffer* b = ByteBuffer::create_e(0);
         int r = formatInto(b, "%s", bytes.c_str());
         b->release();
         return r;
       },
       L"zrn/__STRING/char:", L" VSNPRINTF Failed(100) extend[100] and Retry\n"},
      {[&] {
         // The full buffer near the limit gives up instead of retrying, and reports a result of 0
         // and its 32-slot step as a warning.
         CharBuffer* b = CharBuffer::create(1048560);
         b->__dataLength = 1048560;
         b->data()[b->__dataLength] = 0;
         int r = formatInto(b, L"%d", 5);
         b->release();
         return r;
       },
       L"zrn/__STRING/wchar_t:", L" Warning!! VSNPRINTF Failed(0) extend[32]\n"},
  };
  for (const Case& c : cases) {
    c.format();
    String text = trace.toString();
    EXPECT_TRUE(text.startsWith(c.tag) && text.endsWith(c.text)) << text.data();
    // The only newline must be the last character, which proves that each case left exactly one
    // trace line.
    EXPECT_EQ(wcschr(text.data(), L'\n'), text.data() + text.length() - 1) << text.data();
    trace.reset();
  }
  ZRNDebugSetGlobalReport(nullptr);
  ZRN_CLEANUP();
}

// Buffers are tracked blocks of kind "default" named by their character type, whichever class made them.
TEST(Buffer, BlocksAreNamedByCharacterType) {
  ZRN_INITIALIZE();
  // The last allocation position marks where this test's allocations begin, so the leak dump below
  // lists only the blocks made after it.
  const void* mark = ZRNDebugGetLastAllocPosition(Thread::self());
  String wide(L"wide");
  ByteString bytes("bytes");
  StringBuilder builder(L"built");
  struct Case {
    const void* block;
    const wchar_t* file;
  } cases[] = {
      {CharBuffer::of(wide.data()), L"zrn/__STRING/wchar_t"},
      {ByteBuffer::of(bytes.data()), L"zrn/__STRING/char"},
      {CharBuffer::of(builder.data()), L"zrn/__STRING/wchar_t"},
  };
  for (const Case& c : cases) {
    wchar_t file[100] = {};
    EXPECT_TRUE(ZRNDebugAllocGetPosition(c.block, file, 100, nullptr));
    EXPECT_STREQ(file, c.file);
  }
  StringWriter out(256);
  out << L"x";
  // The three text buffers above and the writer's own buffer make the 4 blocks reported.
  EXPECT_EQ(ZRNDebugDumpThreadMemoryLeak(Thread::self(), mark, ZRN_LEAK_ALL, &out), 4u); // with out's buffer
  String report = out.toString();
  size_t rows = 0;
  // Counts the ":default:" tags, one for each reported block, so the report must agree with the
  // count returned.
  for (const wchar_t* p = report.data(); (p = wcsstr(p, L":default:")); p++)
    rows++;
  EXPECT_EQ(rows, 4u) << report.data();
  ZRN_CLEANUP();
}

// extend on a buffer whose room of 40 is already over 10 fails the rule that extend may only grow
// a buffer. Releasing the static empty buffer fails because its count is 0.
TEST(Buffer, DebugChecks) {
  ZRN_INITIALIZE();
  CharBuffer* b = CharBuffer::create(40);
  try {
    CharBuffer::extend(b, 10);
    FAIL();
  } catch (AssertError* e) {
    EXPECT_TRUE(e->toString().startsWith(L"Assertion Failed ! '_buf->__allocLength < _len', File zrn/__STRING/wchar_t:"));
    e->destroy();
  }
  b->release();
  CharBuffer* empty = CharBuffer::of(__emptywchar_t());
  try {
    empty->release();
    FAIL();
  } catch (AssertError* e) {
    EXPECT_TRUE(e->toString().startsWith(L"Assertion Failed ! '__refCount > 0'"));
    e->destroy();
  }
  ZRN_CLEANUP();
}
#endif
