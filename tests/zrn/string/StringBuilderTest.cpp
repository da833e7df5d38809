/*
 * Tests the mutable wide and byte string builders, which sit on the same shared buffers as String.
 * It checks how their capacity rounds and grows, and how toString and assignment share a buffer
 * with strings. It also checks that each editing call copies a shared buffer before changing it,
 * so a String holding the old text never sees the change. Edits that take a pointer into the
 * builder's own text must read it correctly even when the block grows or moves. Debug-only cases
 * check the assertion messages for bad positions and null arguments.
 */
#include "zrn/Exception.h"
#include "zrn/StringBuilder.h"
#include <functional>
#include <gtest/gtest.h>

using namespace ZRN_NS;

namespace {
// Reads the reference count of the buffer that holds the text at p, which shows whether a builder
// and a string share it.
int32_t refs(const wchar_t* p) { return CharBuffer::of(p)->__refCount; }
} // namespace

// A capacity of 0 keeps the static empty text and no block. A request of 1 rounds up to 32, 40
// characters push it to 64, and shrink cuts the room down to the length.
TEST(StringBuilder, Capacity) {
  StringBuilder none(0);
  EXPECT_EQ(none.capacity(), 0u);
  EXPECT_EQ(none.data(), __emptywchar_t());
  EXPECT_TRUE(none.toString().isEmpty());
  StringBuilder b(1);
  EXPECT_EQ(b.capacity(), 32u);
  b.append(std::wstring(40, L'x').c_str());
  EXPECT_EQ(b.capacity(), 64u);
  EXPECT_EQ(b.length(), 40u);
  b.shrink();
  EXPECT_EQ(b.capacity(), 40u);
}

// A long run of small appends grows the buffer by a share of its size, not by fixed steps that
// would copy the text again every 2048 characters.
TEST(StringBuilder, LongRunsOfAppendsGrowGeometrically) {
  StringBuilder b;
  ByteStringBuilder bytes;
  size_t grown = 0, byteGrown = 0;
  // A million one-character appends from 32 slots need fewer than 40 regrowths when each growth
  // multiplies the room. A fixed step of 2048 would need about 488.
  for (int i = 0; i < 1000000; ++i) {
    size_t cap = b.capacity(), byteCap = bytes.capacity();
    b.append(L"x", 1);
    bytes.append("x", 1);
    grown += b.capacity() != cap;
    byteGrown += bytes.capacity() != byteCap;
  }
  EXPECT_EQ(b.length(), 1000000u);
  EXPECT_LT(grown, 40u);
  EXPECT_LT(byteGrown, 40u);
}

// toString hands out the builder's own buffer, so the count rises to 2. The next append sees the
// shared count and copies into a new block, which leaves the string as the only owner at count 1.
TEST(StringBuilder, ToStringSharesAndTheBuilderCopiesOnWrite) {
  StringBuilder b(L"abc");
  String s = b.toString();
  EXPECT_EQ(s.data(), b.data());
  EXPECT_EQ(refs(s.data()), 2);
  b.append(L"x");
  EXPECT_EQ(s, L"abc");
  EXPECT_NE(s.data(), b.data());
  EXPECT_EQ(refs(s.data()), 1);
  const wchar_t* own = b.data();
  b.append(L"y"); // grows in place now that the buffer is its own
  EXPECT_EQ(b.data(), own);
  EXPECT_STREQ(b.data(), L"abcxy");
  // Converting back to String shares the builder's current buffer once more.
  String t = b;
  EXPECT_EQ(t.data(), b.data());
}

// Assigning from a String and copy-constructing a builder both share the same buffer, so three
// holders give a count of 3. A later fill or range assign copies off first, so s keeps its text.
TEST(StringBuilder, AssignShares) {
  String s(L"text");
  StringBuilder b;
  b = s;
  EXPECT_EQ(b.data(), s.data());
  StringBuilder c(b);
  EXPECT_EQ(c.data(), s.data());
  EXPECT_EQ(refs(s.data()), 3);
  c = String();
  EXPECT_EQ(c.data(), __emptywchar_t());
  b.assign(L'z', 2);
  EXPECT_STREQ(b.data(), L"zz");
  EXPECT_EQ(s, L"text");
  b.assign(L"abcdef", 1, 3);
  EXPECT_STREQ(b.data(), L"bcd");
  b = L'q';
  EXPECT_STREQ(b.data(), L"q");
  size_t cap = b.capacity();
  // Assigning zero characters empties the text but keeps the room that was allocated.
  b.assign(L'z', 0);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(b.capacity(), cap);
}

// append(text, start, count) takes count characters from start, so L"xyz",1,1 adds y.
// append(L"0123",2) adds the first two characters, and the range r+1 to r+3 adds an.
TEST(StringBuilder, Appending) {
  StringBuilder b;
  b += L"ab";
  b += String(L"cd");
  b += L'e';
  b.append(L'-', 3).append(L"xyz", 1, 1).append(L"0123", 2);
  const wchar_t* r = L"range";
  b.append(r + 1, r + 3);
  StringBuilder other(L"!");
  b += other;
  EXPECT_STREQ(b.data(), L"abcde---y01an!");
  // A length of (size_t)-1 reads up to the terminator, so an empty text adds nothing, and so does
  // a fill count of 0. The length stays 14.
  b.append(L"", (size_t)-1).append(L'x', 0);
  EXPECT_EQ(b.length(), 14u);
  b.format(L"[%d:%ls]", 7, L"q");
  EXPECT_STREQ(b.data(), L"abcde---y01an![7:q]");
}

// Each self-append reads from the very block that the append may grow or replace. Nine characters
// doubled six times give 9 * 64 = 576, ending in c at index 575.
TEST(StringBuilder, AppendsItself) {
  StringBuilder b(L"abc");
  b.append(b);
  EXPECT_STREQ(b.data(), L"abcabc");
  String shared = b.toString();
  b.append(b.data() + 3, 3); // from a buffer shared with a string
  EXPECT_STREQ(b.data(), L"abcabcabc");
  EXPECT_EQ(shared, L"abcabc");
  for (int i = 0; i < 6; i++)
    b += b; // grows and moves each time
  EXPECT_EQ(b.length(), 9u * 64);
  EXPECT_EQ(b[575], L'c');
  // insert reads abc from the start of the text before shifting it, so a + abc + bcabc... gives
  // aabcbca as the first seven characters.
  b.insert(1, b.data(), 3);
  EXPECT_EQ(String(b.data(), 7), L"aabcbca");
  // Assigning from its own characters at offset 2 keeps bcb. replace(0, 1, text + 1, 2) then swaps
  // the b for cb, giving cbcb.
  b.assign(b.data() + 2, 3);
  EXPECT_STREQ(b.data(), L"bcb");
  b.replace(0, 1, b.data() + 1, 2);
  EXPECT_STREQ(b.data(), L"cbcb");
}

// Erasing past the end clamps the count, so (2, 100) keeps ab, and erasing at the length does
// nothing. rreplace counts its position from the end, so (0, 2, "12") overwrites the last two
// characters and (1, "Q") replaces e. trim with a set strips only the characters in that set, from
// both ends.
TEST(StringBuilder, EditingInPlace) {
  struct Case {
    std::function<void(StringBuilder&)> edit;
    const wchar_t* result;
  } cases[] = {
      {[](StringBuilder& b) { b.erase(2, 100); }, L"ab"},
      {[](StringBuilder& b) { b.erase(6, 1); }, L"abcdef"},
      {[](StringBuilder& b) { b.erase(1, 2); }, L"adef"},
      {[](StringBuilder& b) { b.erase(3, 0); }, L"abcdef"},
      {[](StringBuilder& b) { b.replace(1, 3, L"X", 1); }, L"aXef"},
      {[](StringBuilder& b) { b.replace(1, 1, L"XYZ", 3); }, L"aXYZcdef"},
      {[](StringBuilder& b) { b.replace(1, 2, L"", (size_t)-1); }, L"adef"},
      {[](StringBuilder& b) { b.replace(2, String(L"ZZ")); }, L"abZZef"},
      {[](StringBuilder& b) { b.rreplace(0, 2, L"12", (size_t)-1); }, L"abcd12"},
      {[](StringBuilder& b) { b.rreplace(1, String(L"Q")); }, L"abcdQf"},
      {[](StringBuilder& b) { b.insert(0, L'Z'); }, L"Zabcdef"},
      {[](StringBuilder& b) { b.insert(6, L"gh", 2); }, L"abcdefgh"},
      {[](StringBuilder& b) { b.reverse(); }, L"fedcba"},
      {[](StringBuilder& b) { b.trim(L"af"); }, L"bcde"},
      {[](StringBuilder& b) { b.trimLeft(L"ba"); }, L"cdef"},
      {[](StringBuilder& b) { b.trimRight(L"fed"); }, L"abc"},
      {[](StringBuilder& b) { b.trim(L"xyz"); }, L"abcdef"},
      {[](StringBuilder& b) { b[0] = L'A'; }, L"Abcdef"},
  };
  for (const Case& c : cases) {
    StringBuilder b(L"abcdef");
    String original = b.toString(); // shared: every edit must copy first
    c.edit(b);
    EXPECT_STREQ(b.data(), c.result);
    EXPECT_EQ(b.data()[b.length()], 0);
    EXPECT_EQ(original, L"abcdef");
  }
}

// A buffer that replace takes fresh (shared or empty builder) must end at the new length even when
// the heap hands back a block full of old text.
TEST(StringBuilder, ReplaceIntoAFreshBufferKeepsTheNul) {
  struct Case {
    const wchar_t* start;
    bool shared;
    size_t at, len;
    const wchar_t* with;
    const wchar_t* result;
  } cases[] = {
      {L"abcdef", true, 1, 1, L"XYZ", L"aXYZcdef"},
      {L"abcdef", true, 6, 0, L"gh", L"abcdefgh"},
      {L"abcdef", true, 0, 6, L"0123456789", L"0123456789"},
      {L"", false, 0, 0, L"XYZ", L"XYZ"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 4; round++) {
      { // leaves same-sized blocks full of '#' behind for the next allocations
        StringBuilder dirty[3] = {std::wstring(31, L'#').c_str(), std::wstring(31, L'#').c_str(),
                                  std::wstring(31, L'#').c_str()};
      }
      // The first three cases share the buffer with original, so replace must take a new buffer.
      // The last starts from an empty builder that has no block of its own.
      StringBuilder b(c.start);
      String original = c.shared ? b.toString() : String();
      b.replace(c.at, c.len, c.with, (size_t)-1);
      // wcslen must stop at length(), because leftover '#' text after a missing terminator would
      // make it longer.
      ASSERT_EQ(wcslen(b.data()), b.length()) << c.start << L" + " << c.with;
      EXPECT_STREQ(b.data(), c.result);
    }
  }
}

// Erasing everything, or trimming away only whitespace, leaves empty text but keeps the block, so
// the capacity stays. The trims with no argument strip both spaces and tabs.
TEST(StringBuilder, EmptyingKeepsTheBuffer) {
  StringBuilder b(L"abcdef");
  size_t cap = b.capacity();
  b.erase(0, 6);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(b.capacity(), cap);
  StringBuilder spaces(L"    ");
  spaces.trim();
  EXPECT_TRUE(spaces.isEmpty());
  EXPECT_GT(spaces.capacity(), 0u);
  StringBuilder t(L"  a b  ");
  t.trim();
  EXPECT_STREQ(t.data(), L"a b");
  StringBuilder l(L" \tx ");
  l.trimLeft();
  EXPECT_STREQ(l.data(), L"x ");
  l.trimRight();
  EXPECT_STREQ(l.data(), L"x");
  // reset empties the text and still leaves a terminator that can be read.
  l.reset();
  EXPECT_TRUE(l.isEmpty());
  EXPECT_EQ(l.data()[0], 0);
}

// toString on bytes writes the newline as escaped hex, so A and a newline become A\x0a.
// toByteString shares the builder's buffer, as the matching data pointers show.
TEST(StringBuilder, ByteStringBuilder) {
  ByteStringBuilder b;
  b.append("A\n", 2);
  EXPECT_EQ(b.toString(), L"A\\x0a");
  ByteString bytes = b.toByteString();
  EXPECT_EQ(bytes.length(), 2u);
  EXPECT_EQ(bytes.data(), b.data());
  EXPECT_TRUE(ByteStringBuilder().toString().isEmpty());
  ByteStringBuilder t("  pad\t");
  t.trim();
  EXPECT_STREQ(t.data(), "pad");
  // format appends to the trimmed text, giving pad3-x, and reverse turns that into x-3dap. Both
  // return the builder, so the calls chain.
  t.format("%d-%s", 3, "x").reverse();
  EXPECT_STREQ(t.data(), "x-3dap");
}

#ifdef ZRN_DEBUG
// Each case breaks a precondition: a start past the length, a range past the end, a null source or
// format, or a const index at the length. The file tag in each message names the character type.
TEST(StringBuilder, DebugChecks) {
  ZRN_INITIALIZE();
  struct Case {
    std::function<void()> call;
    const wchar_t* text;
  } cases[] = {
      {[] { StringBuilder(L"ab").erase(3, 1); }, L"Assertion Failed ! '_start <= length()', File zrn/__STRING_BUILDER/wchar_t:"},
      {[] { StringBuilder(L"ab").replace(1, 2, L"x", 1); }, L"Assertion Failed ! '(_start + _len) <= length()'"},
      {[] { StringBuilder(L"ab").replace(0, 1, nullptr, 1); }, L"Assertion Failed ! '_new != __null'"},
      {[] { (void)static_cast<const StringBuilder&>(StringBuilder(L"ab"))[2]; }, L"Assertion Failed ! '_index < length()'"},
      {[] { StringBuilder().format(nullptr); }, L"Assertion Failed ! '_format != __null'"},
      {[] { ByteStringBuilder().assign((const char*)nullptr, 0, 1); }, L"Assertion Failed ! '_ps != __null', File zrn/__STRING_BUILDER/char:"},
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
