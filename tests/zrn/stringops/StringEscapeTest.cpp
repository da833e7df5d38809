/*
 * Tests the escape and unescape routines of the wide String and the narrow ByteString, and the hex
 * and printable dump helpers. Table-driven cases escape an input under a flag set and compare with
 * the expected text. For the backslash modes, each case is also fed back through unescape to show
 * a round trip. In the Unescape cases, malformed sequences stay as written.
 */
#include <gtest/gtest.h>

#include <string>

#include "zrn/String.h"
#include "tests/zrn/Checks.h"

using namespace ZRN_NS;
using namespace zrn_test;

TEST(StringEscape, WideForms) {
    struct Case {
        std::wstring in;
        String::EscapeFlags flags;
        std::wstring out;
    };
    const Case cases[] = {
        {L"a\"b\n", String::EscapeDefault, L"a\\\"b\\n"},
        {L"\x1f", String::EscapeDefault, L"\\x1f"},
        {L"\xe9", String::EscapeDefault, L"\\xe9"},
        {L"\x263a", String::EscapeDefault, L"\x263a"},
        {L"\x7f\\'", String::EscapeDefault, L"\\x7f\\\\\\'"},
        {std::wstring(L"\0\a\b\t\v\f\r", 7), String::EscapeDefault, L"\\0\\a\\b\\t\\v\\f\\r"},
        {L"a1-", String::EscapeAlnum, L"\\x61\\x31-"},
        {L"\xe9", String::EscapeAll, L"\\xe9"},
        {L"\x263a", String::EscapeAll, L"\\u263a"},
        {L"\x1F600", String::EscapeAll, L"\\ud83d\\ude00"},
        {L"<a href='x'>&", String::EscapeHtml, L"&lt;a href=&#39;x&#39;&gt;&amp;"},
        {L"say \"hi\"", String::EscapeHtml, L"say &quot;hi&quot;"},
        {L"", String::EscapeAll, L""},
    };
    for (const Case& c : cases) {
        // The explicit length lets the case starting with an embedded NUL reach escape whole
        // instead of stopping at its first character.
        String e = String::escape(c.in.data(), c.in.size(), c.flags);
        EXPECT_EQ(c.out, w(e)) << int(c.flags);
        // The backslash modes read back to the original.
        if (c.flags != String::EscapeHtml) {
            EXPECT_EQ(c.in, w(String::unescape(e.data(), e.length())));
        }
    }
}

TEST(StringEscape, Unescape) {
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    const Case cases[] = {
        {L"\\u0041", L"A"},
        {L"\\u41", L"\\u41"},
        {L"\\q", L"\\q"},
        {L"\\0", std::wstring(1, L'\0')},
        {L"\\x4A\\X4a", L"JJ"},
        {L"\\x4", L"\\x4"},
        {L"\\xzz", L"\\xzz"},
        {L"end\\", L"end\\"},
        {L"\\ud83d\\ude00", L"\x1F600"},
        {L"\\ud83dx", L"\xd83dx"},
        {L"\\\"\\'\\\\", L"\"'\\"},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, w(String::unescape(c.in.data(), c.in.size())));
    // A length of (size_t)-1 reads up to the terminating NUL, so the B after \x41 comes through;
    // with length 4 the B lies outside the range and only A remains.
    EXPECT_EQ(L"AB", w(String::unescape(L"\\x41B", (size_t)-1)));
    EXPECT_EQ(L"A", w(String::unescape(L"\\x41B", 4)));
}

TEST(StringEscape, ByteForms) {
    struct Case {
        std::string in;
        ByteString::EscapeFlags flags;
        std::string out;
    };
    const Case cases[] = {
        {"a\"b\n", ByteString::EscapeDefault, "a\\\"b\\n"},
        {"\x7f\xff", ByteString::EscapeDefault, "\\x7f\\xff"},
        {"a1-", ByteString::EscapeAlnum, "\\x61\\x31-"},
        {"\xe9", ByteString::EscapeAll, "\\xe9"},
        {"<&>", ByteString::EscapeHtml, "&lt;&amp;&gt;"},
    };
    for (const Case& c : cases) {
        ByteString e = ByteString::escape(c.in.data(), c.in.size(), c.flags);
        EXPECT_EQ(c.out, b(e));
        if (c.flags != ByteString::EscapeHtml) {
            EXPECT_EQ(c.in, b(ByteString::unescape(e.data(), e.length())));
        }
    }
    EXPECT_EQ("\x12\x34", b(ByteString::unescape("\\u1234", 6)));
    EXPECT_EQ("\\u123z", b(ByteString::unescape("\\u123z", 6)));
    EXPECT_EQ(std::string("\0", 1), b(ByteString::unescape("\\0", (size_t)-1)));
}

TEST(StringEscape, HexAndPrintableForms) {
    EXPECT_EQ(L"\\x01ab", w(String::toHexString("\x01\xab", 2, 20, true)));
    EXPECT_EQ(L"01ab", w(String::toHexString("\x01\xab", 2, 20, false)));
    std::string bytes(25, '\x11');
    std::wstring hex = w(String::toHexString(bytes.data(), bytes.size(), 20, true));
    // Twenty of the 25 bytes print: 2 for the \x prefix, 40 hex digits and a 3-character ellipsis
    // marking the cut, which therefore starts at offset 42.
    EXPECT_EQ(2 + 40 + 3u, hex.size());
    EXPECT_EQ(L"...", hex.substr(42));
    // A limit of 2 cuts after "ab" and adds an ellipsis, while a limit of 20 keeps all three bytes
    // with the unprintable one hex-escaped.
    EXPECT_EQ(L"ab...", w(String::tryString("ab\x01", 3, 2)));
    EXPECT_EQ(L"ab\\x01", w(String::tryString("ab\x01", 3, 20)));
    EXPECT_EQ(L"\\x", w(ByteString().toString()));
    EXPECT_EQ("\\x01ab...", b(ByteString::toHexString("\x01\xab\x02", 3, 2, true)));
    EXPECT_EQ("01ab", b(ByteString::toHexString(ByteString("\x01\xab"), 20, false)));
    EXPECT_EQ("ab\\x01", b(ByteString::tryString("ab\x01", 3, 20)));
    EXPECT_EQ("ab...", b(ByteString::tryString(ByteString("ab\x01"), 2)));
    EXPECT_EQ("", b(ByteString::tryString("", 0, 20)));
}
