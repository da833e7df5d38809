/*
 * Tests the wide and byte strings that share reference-counted buffers. Empty strings point at a
 * static empty text and own no block, while copies share one buffer and change its count.
 * Construction, comparison, formatting and number-to-text conversion are checked against expected
 * text, and numbers must give the shortest text that reads back as the same value. Sizes that
 * cannot be allocated must throw OutOfMemoryException, and copies made from several threads at
 * once must leave the count balanced. Debug-only cases check the assertion messages for bad
 * indexes, null pointers and reversed ranges.
 */
#include "zrn/Exception.h"
#include "zrn/StringBuilder.h"
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace ZRN_NS;

namespace {
// Reads the count of the buffer behind s, which is how the tests see sharing.
int32_t refs(const String& s) { return CharBuffer::of(s.data())->__refCount; }
} // namespace

// Each way of making zero characters, even a zero count from a text that is not empty, gives the
// static empty text rather than a block of zero length. Copying it leaves its count at 0.
TEST(String, EmptyStringsOwnNothing) {
  String a, b(L"", (size_t)-1), c(L"x", 0), d(L'z', 0), e(L"abc", 1, 0);
  for (const String* s : {&a, &b, &c, &d, &e}) {
    EXPECT_EQ(s->data(), __emptywchar_t());
    EXPECT_TRUE(s->isEmpty());
  }
  String copy = a;
  EXPECT_EQ(copy.data(), __emptywchar_t());
  EXPECT_EQ(__emptyBufferW.refCount, 0);
  ByteString bytes;
  EXPECT_EQ(bytes.data(), __emptychar());
}

// Each copy or assignment adds one to the count and each destruction takes one away, so leaving
// the inner block brings the count back to 1.
TEST(String, CopiesShareTheBuffer) {
  String s(L"shared");
  EXPECT_EQ(refs(s), 1);
  {
    String t = s;
    String u;
    u = t;
    EXPECT_EQ(t.data(), s.data());
    EXPECT_EQ(u.data(), s.data());
    EXPECT_EQ(refs(s), 3);
    EXPECT_EQ(t.toString().data(), s.data());
  }
  EXPECT_EQ(refs(s), 1);
  s = s; // self-assignment keeps the buffer
  EXPECT_EQ(refs(s), 1);
  EXPECT_EQ(s, L"shared");
}

// String(text, start, count) takes count characters from start, so abcdef,2,3 gives cde. A begin
// and end pair leaves out end, and an empty range gives the static empty text.
TEST(String, Construction) {
  EXPECT_EQ(String(L'a', 3), L"aaa");
  EXPECT_EQ(String(L"abcdef", 3), L"abc");
  EXPECT_EQ(String(L"abcdef", 2, 3), L"cde");
  const wchar_t* t = L"range";
  EXPECT_EQ(String(t + 1, t + 4), L"ang");
  EXPECT_EQ(String(t, t).data(), __emptywchar_t());
  String s;
  s = L'q';
  EXPECT_EQ(s, L"q");
  s.assign(L"xyz", 1, 2);
  EXPECT_EQ(s, L"yz");
  s.clear();
  EXPECT_TRUE(s.isEmpty());
  // an exact buffer: capacity equals the length
  String exact(L"four");
  EXPECT_EQ(CharBuffer::of(exact.data())->__allocLength, 4u);
  // Wrapping an existing buffer adds a reference instead of copying, so the count is 2 until the
  // test drops its own reference.
  CharBuffer* b = CharBuffer::create(3);
  CharBuffer::write(b, L"buf", 3);
  String fromBuffer(b);
  EXPECT_EQ(b->__refCount, 2);
  b->release();
  EXPECT_EQ(fromBuffer, L"buf");
}

// Each source points into the buffer that the assignment replaces, and the expected results show
// that its characters are read before that buffer is let go.
TEST(String, AssignFromItsOwnCharacters) {
  String s(L"abcdef");
  s = s.data() + 2;
  EXPECT_EQ(s, L"cdef");
  s.assign(s.data(), 1, 2);
  EXPECT_EQ(s, L"de");
  s.assign(s.data() + 1, s.data() + 2);
  EXPECT_EQ(s, L"e");
}

// The given length counts past the embedded NUL, so indexing reaches b. Equality stops at that
// NUL, so a,0,b equals a,0,c.
TEST(String, EmbeddedNulKeepsTheLength) {
  const wchar_t raw[] = {L'a', 0, L'b'};
  String s(raw, 3);
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(s[2], L'b');
  String t(raw, 3);
  EXPECT_TRUE(s == t);
  const wchar_t other[] = {L'a', 0, L'c'};
  EXPECT_TRUE(s == String(other, 3)); // compared up to the first NUL
}

// Joining two empty strings gives the static empty text, not a new block.
TEST(String, Concatenation) {
  String a(L"ab"), b(L"cd");
  EXPECT_EQ(a + b, L"abcd");
  EXPECT_EQ(a + L"x", L"abx");
  EXPECT_EQ(L"x" + a, L"xab");
  EXPECT_EQ(a + L'!', L"ab!");
  EXPECT_EQ(L'!' + a, L"!ab");
  EXPECT_EQ(String() + String(), L"");
  EXPECT_EQ((String() + String()).data(), __emptywchar_t());
  ByteString x("12");
  EXPECT_EQ(x + "3" + '4', "1234");
}

TEST(String, Comparisons) {
  String b(L"b"), aa(L"aa");
  // between strings the length decides < and > first
  EXPECT_TRUE(b < aa);
  EXPECT_FALSE(b > aa);
  EXPECT_FALSE(b <= aa);
  EXPECT_TRUE(b >= aa);
  // mixed forms compare the texts alone
  EXPECT_FALSE(b < L"aa");
  EXPECT_TRUE(b > L"aa");
  EXPECT_TRUE(L"aa" < b);
  EXPECT_TRUE(b == L'b');
  EXPECT_TRUE(L'b' == b);
  EXPECT_TRUE(b != L'c');
  EXPECT_TRUE(b < L'c');
  EXPECT_TRUE(aa != b);
  EXPECT_FALSE(aa == b);
  EXPECT_TRUE(String(L"ab") == String(L"ab"));
  EXPECT_TRUE(String(L"ab") <= String(L"ab"));

  // compare with a count looks at only that many characters, so Hello and Help match on 3.
  // endsWith an empty string is true, and String::length stops at the limit or at the terminator,
  // whichever comes first.
  String s(L"Hello");
  EXPECT_LT(s.compare(L"Help", (size_t)-1), 0);
  EXPECT_EQ(s.compare(L"Help", 3), 0);
  EXPECT_EQ(s.compareNoCase(L"hELLO", (size_t)-1), 0);
  EXPECT_EQ(String::compareNoCase(L"ABc", L"abD", 2), 0);
  EXPECT_TRUE(s.startsWith(L"He"));
  EXPECT_TRUE(s.startsWith(String(L"Hello")));
  EXPECT_FALSE(s.startsWith(L"Hex"));
  EXPECT_TRUE(s.endsWith(L"llo"));
  EXPECT_TRUE(s.endsWith(String()));
  EXPECT_FALSE(s.endsWith(L"xHello"));
  EXPECT_EQ(String::length(L"abcdef", 4), 4u);
  EXPECT_EQ(String::length(L"ab", 4), 2u);
  ByteString x("Abc");
  EXPECT_EQ(x.compareNoCase("aBC", (size_t)-1), 0);
  EXPECT_TRUE(x < "B");
}

// A result of 602 characters needs the formatter to grow past its first buffer, and a formatter
// failure gives an empty string.
TEST(String, FormatAndValueOf) {
  EXPECT_EQ(String::format(L"%ls=%d", L"a", 5), L"a=5");
  EXPECT_EQ(ByteString::format("%s=%u", "b", 6u), "b=6");
  EXPECT_TRUE(String::format(L"").isEmpty());
  std::wstring big(600, L'w');
  EXPECT_EQ(String::format(L"[%ls]", big.c_str()).length(), 602u);
  // beyond 1,048,576 characters the result is empty
  std::wstring huge(0x100000 + 1, L'h');
  EXPECT_TRUE(String::format(L"%ls", huge.c_str()).isEmpty());

  // Integers print in decimal at every width, down to the lowest 64-bit value, and char prints as
  // its number, not as a letter. Floating values print their shortest exact text, so 1.0f gives 1,
  // and one third keeps 8 digits as a float and 16 as a double.
  struct Case {
    String value;
    const wchar_t* text;
  } cases[] = {
      {String::valueOf(true), L"true"},
      {String::valueOf(false), L"false"},
      {String::valueOf((char)65), L"65"},
      {String::valueOf((short)-3), L"-3"},
      {String::valueOf(-1), L"-1"},
      {String::valueOf((unsigned char)200), L"200"},
      {String::valueOf((unsigned short)65535), L"65535"},
      {String::valueOf(4294967295u), L"4294967295"},
      {String::valueOf(-5L), L"-5"},
      {String::valueOf(-9223372036854775807LL - 1), L"-9223372036854775808"},
      {String::valueOf(18446744073709551615ULL), L"18446744073709551615"},
      {String::valueOf(1.0f), L"1"},
      {String::valueOf(1.0f / 3), L"0.33333334"},
      {String::valueOf(0.1), L"0.1"},
      {String::valueOf(1.0 / 3), L"0.3333333333333333"},
      {String::valueOf(0.5L), L"0.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value, c.text);
  EXPECT_EQ(ByteString::valueOf((char)65), "65");
  EXPECT_EQ(ByteString::valueOf(2.5), "2.5");
  // The shortest text that reads back as the same number: 17 digits where 16 would change it.
  const double doubles[] = {0.1 + 0.2, 5e-324, 1.7976931348623157e308, -0.0, 1e16, 123456789.125,
                            0.30000000000000004 * 3, 2.2250738585072014e-308, 9007199254740993.0};
  // Each value must read back through strtod to the same number with the same sign, -0 included,
  // and the wide form must hold the same characters as the byte form.
  for (double d : doubles) {
    const ByteString text = ByteString::valueOf(d);
    EXPECT_EQ(strtod(text.data(), nullptr), d) << text.data();
    EXPECT_EQ(std::signbit(strtod(text.data(), nullptr)), std::signbit(d)) << text.data();
    EXPECT_EQ(String::valueOf(d), String(std::wstring(text.data(), text.data() + text.length()).c_str())) << text.data();
  }
  EXPECT_EQ(ByteString::valueOf(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(ByteString::valueOf(5e-324), "5e-324");
  EXPECT_EQ(ByteString::valueOf(1e16), "1e+16");
  EXPECT_EQ(ByteString::valueOf(-0.0), "-0");
  // 16777217 cannot be held in a float, so it is already 16777216 before it is converted.
  EXPECT_EQ(ByteString::valueOf(16777217.0f), "16777216");
  EXPECT_EQ(ByteString::valueOf(3.4028235e38f), "3.4028235e+38");
  EXPECT_EQ(strtof(ByteString::valueOf(1.00000012f).data(), nullptr), 1.00000012f);
  // Whole numbers keep the fixed form up to the width "%.16g" ("%.8g" for a float) gave them.
  const struct {
    ByteString text;
    const char* expected;
  } whole[] = {
      {ByteString::valueOf(100.0), "100"},
      {ByteString::valueOf(-1500000.0), "-1500000"},
      {ByteString::valueOf(1e15), "1000000000000000"},
      {ByteString::valueOf(1.5e16), "1.5e+16"},
      {ByteString::valueOf(120.0f), "120"},
      {ByteString::valueOf(1e7f), "10000000"},
      {ByteString::valueOf(1e8f), "1e+08"},
      {ByteString::valueOf(0.0001), "0.0001"},
      {ByteString::valueOf(1e-5), "1e-05"},
  };
  // Past those widths the exponent form appears, so 1e15 stays fixed but 1.5e16 does not, and 1e7f
  // stays fixed but 1e8f does not. Small values switch to the exponent at 1e-5.
  for (const auto& c : whole)
    EXPECT_EQ(c.text, c.expected);
  EXPECT_EQ(String::valueOf(100.0), L"100");
}

// Passing true adds a \x prefix, and each byte becomes two hex digits. With a limit of 20 bytes,
// 25 bytes give 40 digits and "...", 43 characters in all. tryString escapes bytes it cannot print
// and cuts the text at its limit, marking the cut with "...".
TEST(String, ByteStringText) {
  ByteString bytes("\x01\xab", 2);
  EXPECT_EQ(String::toHexString(bytes, 20, true), L"\\x01ab");
  EXPECT_EQ(String::toHexString(bytes, 20, false), L"01ab");
  EXPECT_EQ(bytes.toString(), L"\\x01ab");
  std::string many(25, '\x10');
  String dump = String::toHexString(many.data(), many.size(), 20, false);
  EXPECT_EQ(dump.length(), 43u);
  EXPECT_TRUE(dump.endsWith(L"10..."));
  EXPECT_EQ(String::tryString("ab\x01", 3, 2), L"ab...");
  EXPECT_EQ(String::tryString("ab\x01", 3, 20), L"ab\\x01");
}

// Each size overflows once the character width, the terminator or the two hex digits per byte are
// counted in, so creation throws instead of giving a short block.
TEST(String, UnrepresentableSizesThrowOutOfMemory) {
  ZRN_INITIALIZE();
  const size_t huge = (size_t)-1 / 2;
  struct Case {
    std::function<void()> call;
  } cases[] = {
      {[&] { String s(L'x', huge); }},
      {[&] { ByteString s('x', (size_t)-1); }},
      {[&] { StringBuilder b(huge); }},
      {[&] { StringBuilder(L"ab").append(L'x', (size_t)-1); }},
      {[&] { String::toHexString("ab", (size_t)-1 / 2 + 2, (size_t)-1, true); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (OutOfMemoryException* e) {
      e->destroy();
    }
  }
  ZRN_CLEANUP();
}

// Four threads together make and drop 80,000 references to one buffer, and the count must come
// back to 1, which needs each increment and decrement to be atomic.
TEST(String, SharedAcrossThreads) {
  String s(L"shared across threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([s] {
      for (int i = 0; i < 10000; i++) {
        String copy = s;
        String other;
        other = copy;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(refs(s), 1);
}

#ifdef ZRN_DEBUG
// Each case breaks a precondition: indexing an empty string, passing a null source or buffer, or
// giving a reversed range. The file tag in each message tells the wide case from the byte case.
TEST(String, DebugChecks) {
  ZRN_INITIALIZE();
  struct Case {
    std::function<void()> call;
    const wchar_t* text;
  } cases[] = {
      {[] { (void)String()[0]; }, L"Assertion Failed ! '0 < length() && _index < length()', File zrn/__STRING/wchar_t:"},
      {[] { String s((const wchar_t*)nullptr, 0, 1); }, L"Assertion Failed ! '_ps != __null'"},
      {[] { (void)String::compare(nullptr, L"a", 1); }, L"Assertion Failed ! 'psz1 != __null && psz2 != __null'"},
      {[] { (void)(String(L"a") + (const wchar_t*)nullptr); }, L"Assertion Failed ! '_psz != __null'"},
      {[] {
         const wchar_t* p = L"ab";
         String s(p + 1, p);
       },
       L"Assertion Failed ! '_begin <= _end'"},
      {[] { String s((CharBuffer*)nullptr); }, L"Assertion Failed ! '_buf != __null'"},
      // the static empty buffer holds no reference to share
      {[] { String s(CharBuffer::of(__emptywchar_t())); }, L"Assertion Failed ! '_buf->__refCount >= 1'"},
      {[] { (void)ByteString()[0]; }, L"Assertion Failed ! '0 < length() && _index < length()', File zrn/__STRING/char:"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no assertion";
    } catch (AssertError* e) {
      EXPECT_TRUE(e->toString().startsWith(c.text)) << e->toString().data();
      e->destroy();
    }
  }
  ZRN_CLEANUP();
}
#endif
