/*
 * Checks that Decimal keeps numbers as text. It is built or assigned from integers of every width,
 * from strings, and from floating point, where it writes the shortest text that reads back the
 * same. Strings are kept verbatim, even when they are not numbers. Copies share their text until
 * one of them is reassigned. The last test runs toStringF patterns through both the member and the
 * static form, which must agree.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <string>

#include "zrn/Decimal.h"
#include "tests/zrn/Checks.h"

using namespace ZRN_NS;
using namespace zrn_test;

TEST(Decimal, TextFromIntegersAndStrings) {
    // A default Decimal holds no text at all, not "0".
    EXPECT_EQ(L"", w(Decimal().toString()));
    EXPECT_EQ(L"-42", w(Decimal(-42LL).toString()));
    EXPECT_EQ(L"18446744073709551615", w(Decimal(ULLONG_MAX).toString()));
    // INT_MIN has no positive counterpart in int, so this checks that its full magnitude is still
    // written.
    EXPECT_EQ(L"-2147483648", w(Decimal(INT_MIN).toString()));
    EXPECT_EQ(L"4294967295", w(Decimal(4294967295u).toString()));
    // The 64-bit types of the platform: int64_t and size_t are long and unsigned long here.
    EXPECT_EQ(L"-9223372036854775808", w(Decimal(INT64_MIN).toString()));
    EXPECT_EQ(L"-3", w(Decimal(-3L).toString()));
    EXPECT_EQ(L"18446744073709551615", w(Decimal(SIZE_MAX).toString()));
    Decimal big;
    // The casts make the assigned value exactly int64_t and then size_t, the platform's 64-bit
    // types named above.
    big = (int64_t)-42;
    EXPECT_EQ(L"-42", w(big.toString()));
    big = (size_t)12;
    EXPECT_EQ(L"12", w(big.toString()));
    big = 5UL;
    EXPECT_EQ(L"5", w(big.toString()));
    EXPECT_EQ(L"not a number", w(Decimal(String(L"not a number")).toString()));

    Decimal d;
    // assign keeps only the first n characters, so ("12345", 3) gives "123"; -1 takes the text up
    // to its NUL.
    d.assign(L"12345", 3);
    EXPECT_EQ(L"123", w(d.toString()));
    d.assign(L"12345", -1);
    EXPECT_EQ(L"12345", w(d.toString()));
    d = 7;
    EXPECT_EQ(L"7", w(d.toString()));
    d = String(L"1.25");
    EXPECT_EQ(L"1.25", w(d.toString()));
}

TEST(Decimal, CopiesShareUntilAssigned) {
    Decimal a(String(L"3.14"));
    Decimal b(a);
    // Equal data() pointers show that b shares a's buffer instead of holding its own copy of the
    // text.
    EXPECT_EQ(a.toString().data(), b.toString().data());
    b = 2LL;
    EXPECT_EQ(L"3.14", w(a.toString()));
    EXPECT_EQ(L"2", w(b.toString()));
}

// The shortest text that reads back to the same double.
TEST(Decimal, FromFloatingPoint) {
    struct Case {
        double value;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0.1, L"0.1"}, {-2.5, L"-2.5"}, {1e300, L"1e+300"}, {123456.789, L"123456.789"}, {0.0, L"0"},
        {1.0 / 3, L"0.3333333333333333"}, {DBL_MAX, L"1.7976931348623157e+308"},
    };
    for (const Case& c : cases) {
        Decimal d(c.value);
        EXPECT_EQ(std::wstring(c.text), w(d.toString()));
        // Reading the text back must give the identical double, which is why 1.0/3 needs all 16
        // digits.
        EXPECT_EQ(c.value, std::stod(w(d.toString())));
    }
    // A float is widened to double first.
    Decimal f(0.5f);
    EXPECT_EQ(L"0.5", w(f.toString()));
    f = 0.1f;
    // 0.1f widened to double is not 0.1, so only the read-back value is checked, not a fixed text.
    EXPECT_EQ(double(0.1f), std::stod(w(f.toString())));
}

TEST(Decimal, FormattedWithPattern) {
    struct Case {
        const wchar_t* text;
        const char* pattern;
        const wchar_t* expected;
    };
    // FORMAT_STRING groups thousands and rounds to at most four decimals: 12.34565 becomes
    // 12.3457, 9999.99999 carries to 10,000, and -0.00001 rounds to 0 with no sign. Text that is
    // no number formats as empty.
    const Case cases[] = {
        {L"1234567.891", Decimal::FORMAT_STRING, L"1,234,567.891"},
        {L"-1234.5", Decimal::FORMAT_STRING, L"-1,234.5"},
        {L"12.34565", Decimal::FORMAT_STRING, L"12.3457"},
        {L"9999.99999", Decimal::FORMAT_STRING, L"10,000"},
        {L"-0.00001", Decimal::FORMAT_STRING, L"0"},
        {L"0.5", Decimal::FORMAT_STRING, L"0.5"},
        {L"100", Decimal::FORMAT_STRING, L"100"},
        {L"1e+6", Decimal::FORMAT_STRING, L"1,000,000"},
        {L"1.5", "#,##0.00", L"1.50"},
        {L"1234.5", "0", L"1235"},
        {L"7", "000.0", L"007.0"},
        {L"abc", Decimal::FORMAT_STRING, L""},
        {L"", Decimal::FORMAT_STRING, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern);
        Decimal d{String(c.text)};
        EXPECT_EQ(std::wstring(c.expected), w(d.toStringF(c.pattern)));
        EXPECT_EQ(std::wstring(c.expected), w(Decimal::toStringF(d, c.pattern)));
    }
}
