/*
 * Tests the numeric wrappers: strict and lenient parsing of 32- and 64-bit integers in any radix,
 * parsing of doubles and floats, and text output by radix or printf-style format. strictOutcome
 * runs one strict parse and turns a thrown NumericConvertException into a Kind plus its message.
 * checkIntCases drives a table through one lambda, calling it once strictly and once leniently
 * with a default of 77. Each lenient call must return the parsed value exactly when the strict one
 * succeeded. In debug builds, caller errors must fail a named precondition check.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "zrn/Exception.h"
#include "zrn/Numeric.h"
#include "tests/zrn/Checks.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

// The outcome of a strict parse: success, or one of the three error codes the exception can carry.
enum Kind { OK, INVALID, OVER, UNDER };

struct IntCase {
    const wchar_t* text;
    unsigned radix;
    Kind kind;
    // Read only when kind is OK; it is converted to the tested type T, so a negative value wraps
    // for unsigned T.
    long long value;  // for OK
    // Index of the first rejected character, which must appear in the message as ", offset:N".
    size_t offset;    // for INVALID
};


// Runs a strict parse and reports what it threw: the error code, offset and text.
template <class F>
Kind strictOutcome(F parse, std::wstring& text) {
    // The exception is thrown as a pointer, so the handler must call destroy itself; any error
    // code other than InvalidNumber or Overflow counts as UNDER.
    try {
        parse();
        return OK;
    } catch (NumericConvertException* e) {
        text = w(e->toString());
        Kind k = e->errorCode() == NumericConvertException::InvalidNumber ? INVALID
                 : e->errorCode() == NumericConvertException::Overflow    ? OVER
                                                                          : UNDER;
        // The message and code are read before destroy, because e must not be used after it.
        e->destroy();
        return k;
    }
}

// The parse lambda is called with (text, radix) for the strict form and with a third default
// argument for the lenient form; its auto... pack forwards that default.
template <class T, class P>
void checkIntCases(const IntCase* cases, size_t n, P parse) {
    for (size_t i = 0; i < n; ++i) {
        const IntCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "text '" << std::wstring(c.text).c_str() << "' radix " << c.radix);
        std::wstring text;
        T got = 0;
        Kind k = strictOutcome([&] { got = parse(c.text, c.radix); }, text);
        // ASSERT_EQ returns from checkIntCases on a wrong kind, so the remaining cases of the
        // table are skipped.
        ASSERT_EQ(c.kind, k) << std::string(text.begin(), text.end());
        if (k == OK) {
            EXPECT_EQ(T(c.value), got);
        }
        if (k == INVALID) {
            // For "12ab" the message must contain ", offset:2", the index of 'a'.
            std::wstring tail = L", offset:" + std::to_wstring(c.offset);
            EXPECT_NE(std::wstring::npos, text.find(tail)) << std::string(text.begin(), text.end());
        }
        // The lenient form runs the same tests and gives the default on every fault.
        T lenient = parse(c.text, c.radix, T(77));
        // 77 lies outside every failing case's meaning, so getting it back shows the lenient form
        // fell back to its default.
        EXPECT_EQ(k == OK ? T(c.value) : T(77), lenient);
    }
}

}  // namespace

TEST(NumericParse, Int32StrictAndLenient) {
    // Blanks are faults at their own index: " 1" at 0 and "12 " at 2. A leading '+' and a "0x"
    // prefix in radix 16 are accepted ("0x1F" is 31). In radix 36, "zz" is 35*36+35 = 1295.
    const IntCase cases[] = {
        {L"", 10, INVALID, 0, 0},
        {L" 1", 10, INVALID, 0, 0},
        {L"12ab", 10, INVALID, 0, 2},
        {L"12 ", 10, INVALID, 0, 2},
        {L"abc", 10, INVALID, 0, 0},
        {L"42", 10, OK, 42, 0},
        {L"+42", 10, OK, 42, 0},
        {L"2147483647", 10, OK, 2147483647, 0},
        {L"2147483648", 10, OVER, 0, 0},
        {L"-2147483648", 10, OK, INT_MIN, 0},
        {L"-2147483649", 10, UNDER, 0, 0},
        {L"99999999999999999999", 10, OVER, 0, 0},
        {L"-99999999999999999999", 10, UNDER, 0, 0},
        {L"7fffffff", 16, OK, 0x7fffffff, 0},
        {L"80000000", 16, OVER, 0, 0},
        {L"0x1F", 16, OK, 31, 0},
        {L"101", 2, OK, 5, 0},
        {L"102", 2, INVALID, 0, 2},
        {L"777", 8, OK, 511, 0},
        {L"zz", 36, OK, 1295, 0},
        {L"v", 32, OK, 31, 0},
    };
    // Int32 and Integer run the same table, so the two must parse identically.
    checkIntCases<int>(cases, std::size(cases), [](const wchar_t* s, unsigned r, auto... d) {
        return Int32::parse(s, r, d...);
    });
    checkIntCases<int>(cases, std::size(cases), [](const wchar_t* s, unsigned r, auto... d) {
        return Integer::parse(s, r, d...);
    });
}

TEST(NumericParse, UInt32StrictAndLenient) {
    // Unsigned parsing accepts a minus sign and wraps modulo 2^32: "-1" gives 4294967295 and
    // "-4294967295" gives 1. Only a magnitude above 4294967295 fails, and on either side it is
    // reported as OVER, never UNDER.
    const IntCase cases[] = {
        {L"4294967295", 10, OK, 4294967295LL, 0},
        {L"4294967296", 10, OVER, 0, 0},
        {L"-1", 10, OK, 4294967295LL, 0},
        {L"-4294967295", 10, OK, 1, 0},
        {L"-4294967296", 10, OVER, 0, 0},
        {L"ffffffff", 16, OK, 4294967295LL, 0},
        {L"100000000", 16, OVER, 0, 0},
        {L"", 16, INVALID, 0, 0},
        {L"1g", 16, INVALID, 0, 1},
    };
    checkIntCases<unsigned>(cases, std::size(cases), [](const wchar_t* s, unsigned r, auto... d) {
        return UInt32::parse(s, r, d...);
    });
    checkIntCases<unsigned>(cases, std::size(cases), [](const wchar_t* s, unsigned r, auto... d) {
        return UInteger::parse(s, r, d...);
    });
}

TEST(NumericParse, SixtyFourBitStrictAndLenient) {
    // "-ff" in radix 16 is -255; "1.5" stops at the '.', so the offset is 1.
    const IntCase signedCases[] = {
        {L"9223372036854775807", 10, OK, LLONG_MAX, 0},
        {L"9223372036854775808", 10, OVER, 0, 0},
        {L"-9223372036854775808", 10, OK, LLONG_MIN, 0},
        {L"-9223372036854775809", 10, UNDER, 0, 0},
        {L"-ff", 16, OK, -255, 0},
        {L"1.5", 10, INVALID, 0, 1},
    };
    checkIntCases<long long>(signedCases, std::size(signedCases), [](const wchar_t* s, unsigned r, auto... d) {
        return Int64::parse(s, r, d...);
    });
    // A value of -1 converts through T(c.value) to 18446744073709551615 for unsigned long long.
    const IntCase unsignedCases[] = {
        {L"18446744073709551615", 10, OK, -1, 0},
        {L"18446744073709551616", 10, OVER, 0, 0},
        {L"-1", 10, OK, -1, 0},
        {L"x", 10, INVALID, 0, 0},
    };
    checkIntCases<unsigned long long>(unsignedCases, std::size(unsignedCases),
                                      [](const wchar_t* s, unsigned r, auto... d) { return UInt64::parse(s, r, d...); });
    // The lenient form returns the caller's default on overflow, whatever that default is.
    EXPECT_EQ(7u, UInt64::parse(L"18446744073709551616", 10, 7ULL));
}

// Integer messages carry the radix, and invalid ones also carry the offset. Double messages have
// no radix, and "1.5x" is rejected at the 'x', offset 3.
TEST(NumericParse, ExceptionTexts) {
    std::wstring text;
    strictOutcome([] { Int32::parse(L"12ab", 10); }, text);
    EXPECT_EQ(L"Invalid number string: \"12ab\", radix:10, offset:2", text);
    strictOutcome([] { Int32::parse(L"2147483648", 10); }, text);
    EXPECT_EQ(L"Numerical result overflow \"2147483648\", radix:10", text);
    strictOutcome([] { Double::parse(L"1e400"); }, text);
    EXPECT_EQ(L"Numerical result overflow \"1e400\"", text);
    strictOutcome([] { Double::parse(L"1e-400"); }, text);
    EXPECT_EQ(L"Numerical result underflow \"1e-400\"", text);
    strictOutcome([] { Double::parse(L"1.5x"); }, text);
    EXPECT_EQ(L"Invalid number string: \"1.5x\", offset:3", text);
}

TEST(NumericParse, FloatingPoint) {
    struct Case {
        const wchar_t* text;
        Kind kind;
        double value;
    };
    // Overflow is OVER and underflow is UNDER for both signs. The smallest subnormal is about
    // 4.94e-324: "3e-324" rounds up to it, while "2.4e-324" lies below half of it (2.47e-324),
    // rounds to zero and so underflows. "inf" parses to infinity, and "1,5" is invalid because ','
    // is no decimal point.
    const Case doubles[] = {
        {L"1.5", OK, 1.5},      {L"-2.25e3", OK, -2250},   {L"1e400", OVER, 0},    {L"-1e400", OVER, 0},
        {L"1e-400", UNDER, 0},  {L"-1e-400", UNDER, 0},    {L"", INVALID, 0},
        // Subnormals are numbers; only what rounds to zero underflows.
        {L"1e-310", OK, 1e-310}, {L"-1e-310", OK, -1e-310}, {L"4.9406564584124654e-324", OK, 5e-324},
        {L"3e-324", OK, 5e-324}, {L"2.4e-324", UNDER, 0},   {L"2.2250738585072011e-308", OK, 2.2250738585072011e-308},
        {L" 1", INVALID, 0},    {L"1,5", INVALID, 0},      {L"0", OK, 0},          {L"inf", OK, INFINITY},
    };
    for (const Case& c : doubles) {
        SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
        std::wstring text;
        double got = 0;
        EXPECT_EQ(c.kind, strictOutcome([&] { got = Double::parse(c.text); }, text));
        if (c.kind == OK) {
            EXPECT_EQ(c.value, got);
        }
        // On every fault, the lenient parse must return the 9.5 it was given.
        EXPECT_EQ(c.kind == OK ? c.value : 9.5, Double::parse(c.text, 9.5));
    }
    // For float, 1e39 exceeds FLT_MAX (about 3.4e38), and 1e-46 is below half the smallest float
    // subnormal of about 1.4e-45. 1e-40 is a float subnormal and must parse.
    const Case singles[] = {
        {L"0.5", OK, 0.5}, {L"1e39", OVER, 0}, {L"-1e39", OVER, 0}, {L"1e-46", UNDER, 0}, {L"2x", INVALID, 0},
        {L"1e-40", OK, (double)1e-40f}, {L"-1.4e-45", OK, (double)-1.4e-45f},
    };
    for (const Case& c : singles) {
        std::wstring text;
        float got = 0;
        EXPECT_EQ(c.kind, strictOutcome([&] { got = Single::parse(c.text); }, text));
        if (c.kind == OK) {
            // The expected value is held as a double, so it is narrowed to float before being
            // compared with the float result.
            EXPECT_EQ(float(c.value), got);
        }
        EXPECT_EQ(c.kind == OK ? float(c.value) : 2.5f, Single::parse(c.text, 2.5f));
    }
}

// What toString writes for a subnormal parses back to the same value.
TEST(NumericParse, SubnormalsRoundTrip) {
    // A nullptr format selects the default text, and that text must parse back to exactly the same
    // value, subnormals included.
    for (double d : {5e-324, -5e-324, 1e-310, 1.5e-320}) {
        String text = Double::toString(d, nullptr);
        EXPECT_EQ(d, Double::parse(text.data())) << w(text);
    }
    for (float f : {1.4e-45f, 1e-40f, -1.1754942e-38f}) {
        String text = Single::toString(f, nullptr);
        EXPECT_EQ(f, Single::parse(text.data())) << w(text);
    }
}

TEST(NumericFormat, Radix) {
    struct Case {
        String got;
        const wchar_t* expected;
    };
    // Outside radix 10, a negative value prints as its two's-complement pattern: -255 is 2^32-255
    // = 0xffffff01. In radix 10 the minus sign is written. The instance forms must give the same
    // text as the static ones.
    const Case cases[] = {
        {Int32::toString(-255, 16u), L"ffffff01"},
        {Int32::toString(-255, 10u), L"-255"},
        {Int32::toString(31, 32u), L"v"},
        {Int32::toString(INT_MIN, 10u), L"-2147483648"},
        {Int32::toString(0, 2u), L"0"},
        {UInt32::toString(4294967295u, 10u), L"4294967295"},
        {UInt32::toString(255u, 2u), L"11111111"},
        {Int64::toString(-1LL, 16u), L"ffffffffffffffff"},
        {Int64::toString(LLONG_MIN, 10u), L"-9223372036854775808"},
        {UInt64::toString(ULLONG_MAX, 10u), L"18446744073709551615"},
        {UInt64::toString(ULLONG_MAX, 2u), L"1111111111111111111111111111111111111111111111111111111111111111"},
        {Int32(-7).toString(10u), L"-7"},
        {Integer(10).toString(16u), L"a"},
        {UInteger(10u).toString(10u), L"10"},
        {Int64(5).toString(10u), L"5"},
        {UInt64(5).toString(8u), L"5"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::wstring(c.expected), w(c.got));
    EXPECT_EQ("ffffff01", std::string(Int32::toByteString(-255, 16u).data()));
    EXPECT_EQ("4294967295", std::string(UInt32::toByteString(4294967295u, 10u).data()));
    EXPECT_EQ("-9223372036854775808", std::string(Int64::toByteString(LLONG_MIN, 10u).data()));
    // ULLONG_MAX >> 1 has 63 one-bits; at 5 bits per radix-32 digit that is 3 + 12*5 bits, so the
    // output is a leading 7 followed by twelve v's.
    EXPECT_EQ("7vvvvvvvvvvvv", std::string(UInt64::toByteString(ULLONG_MAX >> 1, 32u).data()));
}

TEST(NumericFormat, PrintfFormats) {
    // The casts on nullptr pick the wide-string format overload; with no format, the plain decimal
    // value is written.
    EXPECT_EQ(L"-5", w(Int32::toString(-5, (const wchar_t*)nullptr)));
    EXPECT_EQ(L"2147483647", w(Integer::toString(INT_MAX, (const wchar_t*)nullptr)));
    EXPECT_EQ(L"4294967295", w(UInt32::toString(4294967295u, (const wchar_t*)nullptr)));
    EXPECT_EQ(L"-9223372036854775808", w(Int64::toString(LLONG_MIN, (const wchar_t*)nullptr)));
    EXPECT_EQ(L"5", w(UInt64::toString(5ULL, (const wchar_t*)nullptr)));
    EXPECT_EQ(L"18446744073709551615", w(UInt64::toString(ULLONG_MAX, (const wchar_t*)nullptr)));
    EXPECT_EQ(L"0x00ff", w(Int32::toString(255, L"0x%04x")));
    // long is 32 bits wide in the library's formats: its forms print the 32-bit value.
    struct Case {
        String got;
        const wchar_t* expected;
    } longForms[] = {
        {Int32::toString(-5, L"%ld"), L"-5"},
        {Int32::toString(-5, L"%lu"), L"4294967291"},
        {Int32::toString(-1, L"%lx"), L"ffffffff"},
        {Int32::toString(INT_MIN, L"[%+12li]"), L"[ -2147483648]"},
        {Integer::toString(-7, L"%ld%%"), L"-7%"},
        {UInt32::toString(4294967295u, L"%lu"), L"4294967295"},
        {UInt32::toString(4294967295u, L"%ld"), L"-1"},
        {UInteger::toString(255u, L"%#lX"), L"0XFF"},
        {UInteger::toString(255u, L"%lo"), L"377"},
        {UInt32::toString(3u, L"%%ld %lu"), L"%ld 3"},
    };
    for (const Case& c : longForms) EXPECT_EQ(std::wstring(c.expected), w(c.got));
    // Single writes the shortest text for the float itself, so 0.1f prints as "0.1", not the
    // digits of its widened double.
    EXPECT_EQ(L"0.1", w(Single::toString(0.1f, nullptr)));
    EXPECT_EQ(L"0.1", w(Single(0.1f).toString()));
    EXPECT_EQ(L"0.3333333333333333", w(Double::toString(1.0 / 3, nullptr)));
    EXPECT_EQ(L"0.3333333333333333", w(Double(1.0 / 3).toString()));
    EXPECT_EQ(L"2.50", w(Double::toString(2.5, L"%.2f")));
    EXPECT_EQ("0.1", std::string(Single::toByteString(0.1f, nullptr).data()));
    EXPECT_EQ("1e+100", std::string(Double::toByteString(1e100, nullptr).data()));
    EXPECT_EQ("3.5", std::string(Double::toByteString(3.5, "%.1f").data()));
}

#ifdef ZRN_DEBUG
// Each call breaks a precondition: a radix outside 2..32, a null text, a base of 1, or an empty
// format. The text returned by failedCheck must contain what checkOf builds from the failed
// expression and "zrn/Numeric".
TEST(NumericDebug, CallerErrorsAssert) {
    struct Case {
        std::function<void()> call;
        const wchar_t* expression;
    };
    const Case cases[] = {
        {[] { Int32::toString(1, 33u); }, L"2 <= _base && _base <= 32"},
        {[] { UInt64::toByteString(1, 1u); }, L"2 <= _base && _base <= 32"},
        {[] { Int32::parse(nullptr, 10); }, L"_number != NULL"},
        {[] { Double::parse(nullptr, 1.0); }, L"_number != NULL"},
        {[] { Int64::parse(L"1", 1, 0LL); }, L"_base > 1"},
        {[] { Double::toString(1.0, L""); }, L"*_format != '\\0'"},
        {[] { Single::toByteString(1.0f, ""); }, L"*_format != '\\0'"},
    };
    for (const Case& c : cases) {
        std::wstring text = failedCheck(c.call);
        EXPECT_NE(std::wstring::npos, text.find(checkOf(c.expression, L"zrn/Numeric"))) << std::string(text.begin(), text.end());
    }
}
#endif
