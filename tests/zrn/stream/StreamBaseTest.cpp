/*
 * Tests what the OutputStream and Writer bases give every stream. Numbers are written as text on a
 * Writer and as raw bytes on an OutputStream, and text pieces and endl each arrive as their own
 * write call. printf output arrives in one call or, past the formatter's limit, not at all. In
 * debug builds, the tests also cover the precondition checks each stream reports. The recorders
 * show each write call the bases make.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>

#include "Recorders.h"
#include "tests/zrn/Checks.h"
#include "zrn/BytesInputStream.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/String.h"
#include "zrn/StringReader.h"
#include "zrn/StringWriter.h"

using namespace ZRN_NS;

// Covers integers of every width, extremes included, and floating values. For a third, float and
// double print with different digit counts, and long double prints many more digits.
TEST(WriterOutput, NumbersAsText) {
    struct Case {
        void (*put)(Writer&);
        const wchar_t* text;
    } cases[] = {
        {[](Writer& w) { w << 0; }, L"0"},
        {[](Writer& w) { w << -5; }, L"-5"},
        {[](Writer& w) { w << INT_MIN; }, L"-2147483648"},
        {[](Writer& w) { w << 4294967295u; }, L"4294967295"},
        {[](Writer& w) { w << (short)-1; }, L"-1"},
        {[](Writer& w) { w << (unsigned short)65535; }, L"65535"},
        {[](Writer& w) { w << LLONG_MIN; }, L"-9223372036854775808"},
        {[](Writer& w) { w << ULLONG_MAX; }, L"18446744073709551615"},
        {[](Writer& w) { w << -7L; }, L"-7"},
        {[](Writer& w) { w << 7UL; }, L"7"},
        {[](Writer& w) { w << 0.5; }, L"0.5"},
        {[](Writer& w) { w << 1.0 / 3; }, L"0.3333333333333333"},
        {[](Writer& w) { w << 1.0f / 3; }, L"0.33333334"},
        {[](Writer& w) { w << 1e300; }, L"1e+300"},
        {[](Writer& w) { w << 0.1L; }, L"0.10000000000000000000135525271561"},
    };
    for (const Case& c : cases) {
        RecordingWriter w;
        c.put(w);
        // Every value has to arrive in one write call, not in pieces.
        ASSERT_EQ(1u, w.writes.size()) << c.text;
        EXPECT_EQ(std::wstring(c.text), w.writes[0]);
    }
}

TEST(WriterOutput, TextObjectsAndEndl) {
    RecordingWriter w;
    // endl writes a newline and also flushes the target once.
    w << L"ab" << String(L"cd", (size_t)-1) << L"" << endl;
    ASSERT_EQ(4u, w.writes.size());
    EXPECT_EQ(L"ab", w.writes[0]);
    EXPECT_EQ(L"cd", w.writes[1]);
    EXPECT_EQ(L"", w.writes[2]);  // empty text still calls write, with count 0
    EXPECT_EQ(L"\n", w.writes[3]);
    EXPECT_EQ(1, w.flushes);

    RecordingWriter inner;
    w.writes.clear();
    w << inner;  // an Object writes its toString
    EXPECT_EQ(inner.toString().data(), w.writes[0]);
}

TEST(WriterOutput, PrintfWritesOnce) {
    RecordingWriter w;
    std::wstring longText(300, L'x');
    // The 300-unit result arrives whole in one write call, and its length is the return value.
    EXPECT_EQ(300, w.printf(L"%ls", longText.c_str()));
    ASSERT_EQ(1u, w.writes.size());
    EXPECT_EQ(longText, w.writes[0]);
    w.writes.clear();
    // %hs reads narrow UTF-8 text and widens it. "a=42" and a space make 5 units, the 5 bytes of
    // %hs become 3 units, and the total is 8.
    EXPECT_EQ(8, w.printf(L"%ls=%d %hs", L"a", 42, "\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(L"a=42 \u00E9t\u00E9", w.writes[0]);
}

// Numbers go out as their raw in-memory bytes, low byte first, so 0x01020304 becomes 04 03 02 01
// and a short 1 becomes 01 00.
TEST(OutputStreamOutput, BinaryNumbers) {
    struct Case {
        void (*put)(OutputStream&);
        std::string bytes;
    } cases[] = {
        {[](OutputStream& o) { o << (short)1; }, std::string("\x01\x00", 2)},
        {[](OutputStream& o) { o << 1.0; }, std::string("\0\0\0\0\0\0\xF0\x3F", 8)},
        {[](OutputStream& o) { o << 0x01020304; }, std::string("\x04\x03\x02\x01", 4)},
        {[](OutputStream& o) { o << (unsigned char)0xAB; }, std::string("\xAB", 1)},
        {[](OutputStream& o) { o << 1.0f; }, std::string("\0\0\x80\x3F", 4)},
        {[](OutputStream& o) { o << 0x0102030405060708LL; }, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
    };
    for (const Case& c : cases) {
        RecordingStream s;
        c.put(s);
        EXPECT_EQ(c.bytes, s.all());
    }
}

// The padding of the 80-bit value is written as zeros, never as whatever the stack held.
TEST(OutputStreamOutput, LongDoublePaddingIsZero) {
    RecordingStream s;
    s << 1.0L;
    // All 16 bytes of the object are written: ten bytes of value and six of padding.
    ASSERT_EQ(16u, s.all().size());
    EXPECT_EQ(std::string("\0\0\0\0\0\0\0\x80\xFF\x3F\0\0\0\0\0\0", 16), s.all());
}

TEST(OutputStreamOutput, TextPrintfAndEndl) {
    RecordingStream s;
    // The narrow side behaves the same way: an empty piece is still a write call, and endl writes
    // and then flushes once.
    s << "abc" << ByteString("de", (size_t)-1) << "" << endl;
    ASSERT_EQ(4u, s.writes.size());
    EXPECT_EQ("", s.writes[2]);
    EXPECT_EQ("\n", s.writes[3]);
    EXPECT_EQ(1, s.flushes);
    s.writes.clear();
    std::string longText(300, 'y');
    EXPECT_EQ(300, s.printf("%s", longText.c_str()));
    ASSERT_EQ(1u, s.writes.size());
    EXPECT_EQ(longText, s.writes[0]);
}

// Output beyond the formatter's limit fails as a whole: a negative count, nothing written, the
// collected content untouched.
TEST(PrintfOutput, OverLongResultWritesNothing) {
    // 0x100000 + 1 = 1048577 characters, one past the 1 Mi limit. The %2000000d width is also past
    // it.
    std::string huge(0x100000 + 1, 'h');
    std::wstring wideHuge(huge.begin(), huge.end());

    RecordingStream s;
    EXPECT_LT(s.printf("%s", huge.c_str()), 0);
    EXPECT_LT(s.printf("%2000000d", 1), 0);
    EXPECT_TRUE(s.writes.empty());

    RecordingWriter w;
    EXPECT_LT(w.printf(L"%ls", wideHuge.c_str()), 0);
    EXPECT_LT(w.printf(L"%2000000d", 1), 0);
    EXPECT_TRUE(w.writes.empty());

    BytesOutputStream bytes(16);
    bytes << "keep";
    EXPECT_LT(bytes.printf("%s", huge.c_str()), 0);
    EXPECT_LT(bytes.printf("%2000000d", 1), 0);
    EXPECT_EQ(std::string("keep"), std::string((const char*)bytes.data(), bytes.size()));

    StringWriter text(16);
    text << L"keep";
    EXPECT_LT(text.printf(L"%ls", wideHuge.c_str()), 0);
    EXPECT_EQ(std::wstring(L"keep"), std::wstring(text.data(), text.size()));
}

#ifdef ZRN_DEBUG
// Runs only in debug builds. Each call passes a null pointer or a zero capacity, and the failure
// text must contain the checked expression and the source named with it.
TEST(StreamDebug, Preconditions) {
    RecordingStream s;
    RecordingWriter w;
    BytesOutputStream bytes(16);
    StringWriter text(16);
    BytesInputStream in(ByteString("ab", 2));
    StringReader reader(String(L"ab", 2));
    // volatile makes the null a value read at run time, so it is not a constant visible in the
    // printf calls.
    const char* volatile noFormat = nullptr;
    const wchar_t* volatile noWideFormat = nullptr;
    struct Case {
        std::function<void()> call;
        const wchar_t* expression;
        const wchar_t* source;
    } cases[] = {
        {[&] { s.printf(noFormat); }, L"_format != __null", L"zrn/OutputStream"},
        {[&] { w.printf(noWideFormat); }, L"_format != __null", L"zrn/Writer"},
        {[&] { s << (const char*)nullptr; }, L"_psz != NULL", L"zrn/OutputStream"},
        {[&] { w << (const wchar_t*)nullptr; }, L"_psz != NULL", L"zrn/Writer"},
        {[&] { BytesOutputStream none(0); }, L"_capacity > 0", L"zrn/BytesOutputStream"},
        {[&] { StringWriter none(0); }, L"_capacity > 0", L"zrn/StringWriter"},
        {[&] { bytes.write(nullptr, 1); }, L"_buf != __null", L"zrn/BytesOutputStream"},
        {[&] { text.write(nullptr, 1); }, L"_buf != __null", L"zrn/StringWriter"},
        {[&] { bytes.printf(noFormat); }, L"_format != __null", L"zrn/BytesOutputStream"},
        {[&] { text.printf(noWideFormat); }, L"_format != __null", L"zrn/StringWriter"},
        {[&] { in.read(nullptr, 1); }, L"_buf != __null", L"zrn/BytesInputStream"},
        {[&] { reader.read(nullptr, 1); }, L"_buf != __null", L"zrn/StringReader"},
    };
    for (const Case& c : cases) {
        // The text failedCheck returns for the call must include checkOf's form of the expression
        // and source. The whole text is printed when it does not.
        std::wstring failure = zrn_test::failedCheck(c.call);
        EXPECT_NE(std::wstring::npos, failure.find(zrn_test::checkOf(c.expression, c.source)))
            << std::string(failure.begin(), failure.end());
    }
}
#endif
