/*
 * Checks the integer-to-text converters and the UTF-8 conversions between String and byte text. A
 * table drives each narrow and wide converter pair with one value and radix, and both must give
 * the same text. The UTF-8 tests cover the measure-then-convert use of __strtombs_nt and how the
 * decoder behaves when it fails.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "zrn/MultiByte.h"

using namespace ZRN_NS;

TEST(IntegerToText, NarrowAndWideAgree) {
    struct Case {
        long long value;
        bool is64;
        bool isSigned;
        unsigned radix;
        const char* text;
    } cases[] = {
        {0, false, true, 10, "0"},
        {-42, false, true, 10, "-42"},
        {-1, false, true, 16, "ffffffff"},
        {INT_MIN, false, true, 10, "-2147483648"},
        {INT_MAX, false, true, 2, "1111111111111111111111111111111"},
        {31, false, false, 32, "v"},
        {4294967295LL, false, false, 10, "4294967295"},
        {255, true, false, 2, "11111111"},
        {-1, true, true, 16, "ffffffffffffffff"},
        {LLONG_MIN, true, true, 10, "-9223372036854775808"},
        {-1, true, false, 10, "18446744073709551615"},
        {-1, true, false, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {35, true, true, 32, "13"},
    };
    // Each row's is64 and isSigned flags pick one of four converter families, and the value is
    // cast to that family's type, so -1 is all ones in the unsigned rows. In these rows radix 16
    // and radix 2 print the bit pattern unsigned, as in "ffffffff" for -1, while radix 10 keeps
    // the sign.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char a[80];
        wchar_t w[80];
        if (!c.is64 && c.isSigned) {
            __int32toa((int)c.value, a, c.radix);
            __int32tow((int)c.value, w, c.radix);
        } else if (!c.is64) {
            __uint32toa((unsigned)c.value, a, c.radix);
            __uint32tow((unsigned)c.value, w, c.radix);
        } else if (c.isSigned) {
            __int64toa(c.value, a, c.radix);
            __int64tow(c.value, w, c.radix);
        } else {
            __uint64toa((unsigned long long)c.value, a, c.radix);
            __uint64tow((unsigned long long)c.value, w, c.radix);
        }
        EXPECT_STREQ(c.text, a);
        // Widening each char one to one is enough because every expected text is ASCII.
        std::wstring expected(c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(expected, std::wstring(w));
    }
}

TEST(Utf8Conversion, MeasureThenConvert) {
    String e(L"\u00E9", (size_t)-1);
    // A null buffer with size 0 only measures; the count of 2 bytes for the one character leaves
    // out the NUL.
    EXPECT_EQ(2u, __strtombs_nt(e, nullptr, 0));
    char buf[3] = {'x', 'x', 'x'};
    EXPECT_EQ(2u, __strtombs_nt(e, buf, 3));
    EXPECT_STREQ("\xC3\xA9", buf);
    char exact[3] = {'x', 'x', 'x'};
    // With exactly the needed 2 bytes the call still succeeds and returns the same count.
    EXPECT_EQ(2u, __strtombs_nt(e, exact, 2));
    EXPECT_EQ('x', exact[2]);  // no room for the NUL: none written
    // Too little room is a failure, never a cut text.
    char tiny[1];
    EXPECT_EQ((size_t)-1, __strtombs_nt(e, tiny, 1));
    // A value with no UTF-8 form.
    String bad(std::wstring(1, (wchar_t)0x80000000u).c_str(), 1);
    EXPECT_EQ((size_t)-1, __strtombs_nt(bad, nullptr, 0));
}

TEST(Utf8Conversion, DecodeKeepsOutputOnFailure) {
    String out(L"kept", (size_t)-1);
    // A malformed byte sequence makes the decode return (size_t)-1, and out is left as it was, as
    // the next line checks.
    EXPECT_EQ((size_t)-1, __mbstostr_nt("a\xC0\x80", (size_t)-1, out));
    EXPECT_EQ(String(L"kept", (size_t)-1), out);
    // The result counts decoded characters, not bytes: 1 + 2 + 4 + 1 = 8 bytes give 4 characters.
    EXPECT_EQ(4u, __mbstostr_nt("h\xC3\xA9\xF0\x9F\x98\x80!", 8, out));
    EXPECT_EQ(String(L"h\u00E9\U0001F600!", (size_t)-1), out);
    // __mbstostr returns the decoded String instead of filling one passed in.
    EXPECT_EQ(String(L"abc", (size_t)-1), __mbstostr("abc", (size_t)-1));
}
