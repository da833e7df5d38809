/*
 * Tests the Date, Time, Interval and DateTime value types and their text forms. Date counts days
 * from 1 for 0001-01-01 and −1 for 31 December 1 BC. Day 0 is the null date, so stepping skips
 * year zero. Time wraps into a single day, while Interval keeps a sign on every part. DateTime
 * combines them, formats like the C library's strftime, and converts time_t values using the local
 * zone's standard offset. Zone pins the TZ variable for one scope, because that conversion reads
 * the zone at call time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ctime>
#include <string>
#include <vector>
#include <locale.h>
#include <time.h>

#include "zrn/DateTime.h"
#include "tests/zrn/Checks.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {


// Pins the zone for the scope; the library reads the zone on every conversion.
class Zone {
public:
    // Remembers any previous TZ so the destructor can restore it. tzset makes the C library apply
    // the new value.
    explicit Zone(const char* tz) {
        const char* old = getenv("TZ");
        // __had separates "TZ was unset" from "TZ was empty", so the destructor can unset rather
        // than set an empty value.
        if (old != nullptr) __old = old, __had = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (__had)
            setenv("TZ", __old.c_str(), 1);
        else
            unsetenv("TZ");
        // Without this tzset, later tests would still see the pinned zone.
        tzset();
    }

private:
    std::string __old;
    bool __had = false;
};

}  // namespace

// Given that 1970-01-01, a Thursday, is weekday 5, the weekdays run from 1 for Sunday to 7 for
// Saturday. Negative years count BC.
TEST(Date, DayNumbersAcrossTheEra) {
    struct Case {
        int y, m, d;
        int32_t days;
        const wchar_t* text;
        int weekday;
    };
    const Case cases[] = {
        {1, 1, 1, 1, L"0001-01-01", 2},
        {-1, 12, 31, -1, L"0001-12-31 BC", 6},
        {-1, 1, 1, -365, L"0001-01-01 BC", 6},
        {-4, 2, 29, -1402, L"0004-02-29 BC", 5},
        {1970, 1, 1, 719163, L"1970-01-01", 5},
        {2024, 1, 1, 738886, L"2024-01-01", 2},
        {2000, 2, 29, 730179, L"2000-02-29", 3},
        {9999, 12, 31, 3652059, L"9999-12-31", 6},
        {-9999, 1, 1, -3652059, L"9999-01-01 BC", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        Date d(c.y, c.m, c.d);
        EXPECT_EQ(c.days, d.days());
        EXPECT_EQ(std::wstring(c.text), w(d.toString()));
        EXPECT_EQ(c.weekday, d.dayOfWeek());
        // Building from the day number must give back the same year, month and day.
        Date back(c.days);
        EXPECT_EQ(c.y, back.year());
        EXPECT_EQ(c.m, back.month());
        EXPECT_EQ(c.d, back.day());
        EXPECT_TRUE(back == d);
    }
    // The difference is of the day numbers, 1 − (−1) = 2, even though the two dates are adjacent.
    EXPECT_EQ(2, Date(1, 1, 1) - Date(-1, 12, 31));
}

TEST(Date, NullDate) {
    Date n;
    EXPECT_EQ(0, n.days());
    EXPECT_TRUE(n.isNull());
    // The null date prints with all fields zero.
    EXPECT_EQ(L"0000-00-00", w(n.toString()));
    EXPECT_TRUE(Date(0, 0, 0) == n);
    EXPECT_TRUE(Date(int32_t(0)) == n);
    EXPECT_TRUE(n < Date(1, 1, 1));
    // The null date sorts between day −1 and day 1.
    EXPECT_TRUE(n > Date(-1, 12, 31));
    int y = 9, m = 9, d = 9;
    n.decode(y, m, d);
    // Decoding the null date sets all three fields to zero.
    EXPECT_EQ(0, y + m + d);
}

TEST(Date, SteppingAndShiftingSkipYearZero) {
    Date d(1, 1, 1);
    // Stepping back from day 1 goes to day −1, skipping the null day 0.
    --d;
    EXPECT_EQ(L"0001-12-31 BC", w(d.toString()));
    ++d;
    EXPECT_EQ(L"0001-01-01", w(d.toString()));
    // Postfix forms return the value from before the step.
    Date old = d--;
    EXPECT_EQ(1, old.days());
    EXPECT_EQ(-1, d.days());
    old = d++;
    EXPECT_EQ(-1, old.days());
    EXPECT_EQ(1, d.days());

    struct Case {
        Date from;
        int32_t n;
        const wchar_t* text;
    };
    const Case cases[] = {
        {Date(1, 1, 1), -1, L"0001-12-31 BC"},
        {Date(-1, 12, 31), 1, L"0001-01-01"},
        {Date(1, 1, 10), -20, L"0001-12-21 BC"},
        {Date(-1, 12, 21), 20, L"0001-01-10"},
        {Date(2024, 2, 28), 1, L"2024-02-29"},
        {Date(2023, 2, 28), 1, L"2023-03-01"},
        {Date(2024, 3, 1), -366, L"2023-03-01"},
        {Date(-2, 1, 1), 365, L"0001-01-01 BC"},  // -2 is not a leap year
        {Date(-4, 1, 1), 366, L"0003-01-01 BC"},  // -4 is
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(c.text), w((c.from + c.n).toString()));
        // Shifting works with the number on either side. Subtracting −n gives the same result as
        // adding n.
        EXPECT_EQ(std::wstring(c.text), w((c.n + c.from).toString()));
        EXPECT_EQ(std::wstring(c.text), w((c.from - (-c.n)).toString()));
        Date x = c.from;
        x += c.n;
        x -= c.n;
        // Adding and then subtracting the same count must return to the start, even across the
        // era.
        EXPECT_TRUE(x == c.from);
    }
}

TEST(Date, CalendarRules) {
    struct Case {
        int y, m, d;
        bool valid;
    };
    const Case cases[] = {
        {0, 0, 0, true},     {-4, 2, 29, true},   {2000, 2, 29, true},  {0, 1, 1, false},   {-1, 2, 29, false},
        {1900, 2, 29, false}, {10000, 1, 1, false}, {-10000, 1, 1, false}, {2023, 4, 31, false}, {2023, 13, 1, false},
        {2023, 1, 0, false}, {9999, 12, 31, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, Date::isValid(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_TRUE(Date::isLeapYear(2000));
    EXPECT_FALSE(Date::isLeapYear(1900));
    // Leap years are judged on the signed year as given: −4 is a leap year, −1 is not.
    EXPECT_TRUE(Date::isLeapYear(-4));
    EXPECT_FALSE(Date::isLeapYear(-1));
    EXPECT_EQ(29, Date(2024, 2, 10).daysInMonth());
    EXPECT_EQ(28, Date(2023, 2, 10).daysInMonth());
    EXPECT_EQ(31, Date(-4, 12, 1).daysInMonth());
    EXPECT_EQ(366, Date(2024, 5, 1).daysInYear());
    EXPECT_EQ(365, Date(2023, 5, 1).daysInYear());
    // January's 31 days plus 29 gives 60.
    EXPECT_EQ(60, Date(2024, 2, 29).dayOfYear());
    EXPECT_EQ(366, Date(2024, 12, 31).dayOfYear());
    EXPECT_EQ(1, Date(-1, 1, 1).dayOfYear());
}

TEST(Date, Formatting) {
    // A null format gives the ISO date form.
    EXPECT_EQ(L"2024-01-02", w(Date(2024, 1, 2).toStringF(nullptr)));
    EXPECT_EQ(L"02/01/24", w(Date(2024, 1, 2).toStringF(L"%d/%m/%y")));
    // For 2024-03-15: %j is 31 + 29 + 15 = 75, and %u runs from Monday = 1, so Friday is 5.
    EXPECT_EQ(L"Friday Fri 075 10 5", w(Date(2024, 3, 15).toStringF(L"%A %a %j %U %u")));
}

// Every conversion of the C library's strftime, for dates around year ends, leap days and ISO week
// changes: toStringF gives what strftime gives for the same date and time in a struct tm whose
// weekday and day of the year the C library filled itself (timegm).
TEST(DateTime, EveryConversionAsTheCLibrary) {
    // Every single-letter conversion of strftime. Each is turned into a "%x" format below.
    const char conversions[] = "aAbBcCdDeFgGhHIjklmMnprRsStTuUVwWxXyYzZ%";
    const char* modified[] = {"%Ec", "%EC", "%Ex", "%EX", "%Ey", "%EY", "%Od", "%Oe", "%OH", "%OI", "%Om", "%OM",
                              "%OS", "%Ou", "%OU", "%OV", "%Ow", "%OW", "%Oy", "%+"};
    struct Case {
        int y, m, d, hh, mm, ss;
    } cases[] = {
        {2024, 3, 15, 13, 5, 9}, {2024, 2, 29, 0, 0, 0},  {2024, 12, 31, 23, 59, 59}, {2021, 1, 1, 12, 0, 0},
        {2020, 12, 31, 7, 8, 9}, {2018, 12, 31, 1, 2, 3}, {1999, 1, 3, 11, 0, 0},     {1970, 1, 1, 0, 0, 0},
        {1900, 3, 1, 18, 30, 0}, {2000, 1, 1, 9, 9, 9},  {2023, 1, 1, 0, 0, 1},      {1, 1, 1, 0, 0, 0},
    };
    // A fixed C.UTF-8 locale makes strftime_l's output independent of the process locale.
    locale_t c = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
    ASSERT_NE((locale_t)0, c);
    std::vector<std::string> formats;
    for (const char* p = conversions; *p; ++p) formats.push_back(std::string("%") + *p);
    formats.insert(formats.end(), std::begin(modified), std::end(modified));
    for (const Case& k : cases) {
        struct tm tm = {};
        tm.tm_year = k.y - 1900;
        tm.tm_mon = k.m - 1;
        tm.tm_mday = k.d;
        tm.tm_hour = k.hh;
        tm.tm_min = k.mm;
        tm.tm_sec = k.ss;
        struct tm filled = tm;
        // timegm fills in the weekday and day of the year. A result of −1 means the date could not
        // be handled.
        ASSERT_NE((time_t)-1, timegm(&filled));
        tm.tm_wday = filled.tm_wday;
        tm.tm_yday = filled.tm_yday;
        // A value below zero means daylight saving is unknown.
        tm.tm_isdst = -1;
        DateTime dt(k.y, k.m, k.d, k.hh, k.mm, k.ss, 0);
        struct tm dateOnly = tm;
        // Date carries no time of day, so its expected text comes from a struct tm with the time
        // set to zero.
        dateOnly.tm_hour = dateOnly.tm_min = dateOnly.tm_sec = 0;
        for (const std::string& f : formats) {
            SCOPED_TRACE(testing::Message() << k.y << "-" << k.m << "-" << k.d << " " << f);
            char expected[256];
            // strftime_l returns the number of bytes written. Comparing only those bytes covers
            // conversions that expand to nothing.
            size_t n = strftime_l(expected, sizeof expected, f.c_str(), &tm, c);
            std::wstring wf(f.begin(), f.end());
            EXPECT_EQ(std::wstring(expected, expected + n), w(dt.toStringF(wf.c_str())));
            n = strftime_l(expected, sizeof expected, f.c_str(), &dateOnly, c);
            EXPECT_EQ(std::wstring(expected, expected + n), w(dt.date().toStringF(wf.c_str())));
        }
    }
    freelocale(c);
}

TEST(Time, WrapsIntoOneDay) {
    struct Case {
        Time t;
        const wchar_t* text;
    };
    const Case cases[] = {
        {Time(25, 0, 0, 0), L"01:00:00.000"},
        {Time(0, -1, 0, 0), L"23:59:00.000"},
        {Time(23, 0, 0, 0) + 7200000, L"01:00:00.000"},
        {7200000 + Time(23, 0, 0, 0), L"01:00:00.000"},
        {Time(0, 0, 0, 0) - 1, L"23:59:59.999"},
        {Time(int32_t(-86400001)), L"23:59:59.999"},
        {Time(12, 34, 56, 789), L"12:34:56.789"},
        {Time(), L"00:00:00.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::wstring(c.text), w(c.t.toString()));
    // The difference between two Times is signed and not wrapped.
    EXPECT_EQ(-3600000, Time(1, 0, 0, 0) - Time(2, 0, 0, 0));
    Time t(12, 34, 56, 789);
    int h, m, s, ms;
    t.decode(h, m, s, ms);
    EXPECT_EQ(12, h);
    EXPECT_EQ(34, m);
    EXPECT_EQ(56, s);
    EXPECT_EQ(789, ms);
    // 12·3600000 + 34·60000 + 56·1000 + 789 = 45296789.
    EXPECT_EQ(45296789, t.totalMilliSeconds());
    // The default format leaves out the milliseconds.
    EXPECT_EQ(L"12:34:56", w(t.toStringF(nullptr)));
    EXPECT_TRUE(Time::isValid(23, 59, 59, 999));
    EXPECT_FALSE(Time::isValid(24, 0, 0, 0));
    EXPECT_FALSE(Time::isValid(0, 0, 0, 1000));
    EXPECT_TRUE(Time(1, 0, 0, 0) < Time(2, 0, 0, 0));
}

TEST(Interval, PartsCarryTheSign) {
    struct Case {
        Interval i;
        const wchar_t* text;
    };
    const Case cases[] = {
        {Interval(-1, -1), L"-1 00:00:00.001"},
        {Interval(1, 2, 3, 4, 5), L"+1 02:03:04.005"},
        {Interval(), L"+0 00:00:00.000"},
        {Interval(-90061001LL), L"-1 01:01:01.001"},
        {Interval(0, 0, 0, 0, -1), L"-0 00:00:00.001"},
        {Interval(400, 0), L"+400 00:00:00.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::wstring(c.text), w(c.i.toString()));
    Interval i(-90061001LL);
    int32_t days;
    int h, m, s, ms;
    // −90061001 ms = −(86400000 + 3600000 + 60000 + 1000 + 1), so every part decodes to −1.
    i.decode(days, h, m, s, ms);
    EXPECT_EQ(-1, days);
    EXPECT_EQ(-1, h);
    EXPECT_EQ(-1, m);
    EXPECT_EQ(-1, s);
    EXPECT_EQ(-1, ms);
    int32_t rest;
    i.decode(days, rest);
    // This is the part below a day: −(3600000 + 60000 + 1000 + 1).
    EXPECT_EQ(-3661001, rest);
    // The totals truncate toward zero: 90061001 / 3600000 is 25.01, giving −25.
    EXPECT_EQ(-25, i.totalHours());
    EXPECT_EQ(-1501, i.totalMinutes());
    EXPECT_EQ(-90061, i.totalSeconds());
    EXPECT_EQ(Interval(3000LL), Interval(1000LL) + Interval(2000LL));
    EXPECT_EQ(Interval(-1000LL), Interval(1000LL) - Interval(2000LL));
    Interval acc;
    acc += Interval(5LL);
    acc -= Interval(7LL);
    EXPECT_EQ(-2, acc.totalMilliSeconds());
    EXPECT_TRUE(Interval(1LL) > Interval(-1LL));
}

TEST(DateTime, ArithmeticAndText) {
    DateTime a(2024, 3, 1, 0, 0, 0, 0);
    DateTime b(2024, 2, 28, 12, 0, 0, 0);
    // In leap-year 2024, Feb 28 12:00 to Mar 1 00:00 takes in Feb 29, which makes 1 day 12 hours.
    EXPECT_EQ(Interval(1, 12, 0, 0, 0), a - b);
    EXPECT_EQ(L"2024-01-02 03:04:05.006", w(DateTime(2024, 1, 2, 3, 4, 5, 6).toString()));
    EXPECT_EQ(L"2024-01-02 03:04:05", w(DateTime(2024, 1, 2, 3, 4, 5, 6).toStringF(nullptr)));
    EXPECT_EQ(L"2024-03-01 00:00:00.000", w((b + Interval(1, 12, 0, 0, 0)).toString()));
    EXPECT_EQ(L"2024-02-28 12:00:00.000", w((a - Interval(1, 12, 0, 0, 0)).toString()));
    EXPECT_TRUE(b < a);
    // compare returns −1, 0 or 1.
    EXPECT_EQ(-1, DateTime::compare(b, a));
    EXPECT_EQ(1, DateTime::compare(a, b));
    EXPECT_EQ(0, DateTime::compare(a, a));
    EXPECT_EQ(-1, DateTime::compare(DateTime(2024, 1, 1, 1, 0, 0, 0), DateTime(2024, 1, 1, 2, 0, 0, 0)));
}

// Before the era the day count has no gap: one millisecond before 0001-01-01 is the last
// millisecond of 31 December 1 BC, and differences agree with the shifts.
TEST(DateTime, ArithmeticAcrossTheEra) {
    DateTime start(1, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(L"0001-12-31 BC 23:59:59.999", w((start - Interval(1LL)).toString()));
    EXPECT_EQ(L"0001-12-30 BC 12:00:00.000", w((start - Interval(1, 12, 0, 0, 0)).toString()));
    DateTime bc(-1, 12, 31, 6, 0, 0, 0);
    // Unlike Date subtraction, DateTime differences count no missing day. Dec 31 BC 06:00 to Jan 1
    // AD 00:00 is 18 hours.
    EXPECT_EQ(Interval(0, 18, 0, 0, 0), start - bc);
    EXPECT_TRUE(bc + (start - bc) == start);
    EXPECT_EQ(L"0001-01-01 06:00:00.000", w((bc + Interval(1, 0)).toString()));
    DateTime far(-100, 3, 1, 0, 0, 0, 0);
    DateTime later = far + Interval(36524, 0);
    // Shifting by an interval and subtracting back gives the same interval again.
    EXPECT_EQ(Interval(36524, 0), later - far);
}

TEST(DateTime, FromTimeTUsesStandardTime) {
    {
        // In a POSIX TZ string a negative offset lies east of UTC, so epoch 0 reads 01:00.
        Zone z("UTC-1");  // one hour east
        EXPECT_EQ(L"1970-01-01 01:00:00.000", w(DateTime(0LL).toString()));
    }
    {
        Zone z("EST5EDT");  // standard time only: summer stays at -5
        EXPECT_EQ(L"1969-12-31 19:00:00.000", w(DateTime(0LL).toString()));
        // 1719835200 is 2024-07-01 12:00 UTC. It shows as 07:00, the standard −5 hours, not the
        // summer −4.
        EXPECT_EQ(L"2024-07-01 07:00:00.000", w(DateTime(1719835200LL).toString()));
        // Before the epoch, west of UTC: floor division keeps the day right.
        EXPECT_EQ(L"1969-12-31 18:59:59.000", w(DateTime(-1LL).toString()));
        // Exactly one day before the epoch lands on the day before, still at 19:00.
        EXPECT_EQ(L"1969-12-30 19:00:00.000", w(DateTime(-86400LL).toString()));
    }
    {
        Zone z("UTC");
        EXPECT_EQ(L"1969-12-31 23:59:59.000", w(DateTime(-1LL).toString()));
        // The first second of 0001-01-01 UTC. One second earlier is the last second of 1 BC.
        EXPECT_EQ(L"0001-01-01 00:00:00.000", w(DateTime(-62135596800LL).toString()));
        EXPECT_EQ(L"0001-12-31 BC 23:59:59.000", w(DateTime(-62135596801LL).toString()));
    }
}

// time() reads the coarse clock, which can lag the precise one by a tick: bound with the precise clock.
static time_t preciseSeconds() {
    struct timespec ts;
    // CLOCK_REALTIME gives the precise wall-clock time. Only the whole seconds are kept.
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

TEST(DateTime, CurrentTime) {
    // Nine hours east, so the local time runs ahead of UTC.
    Zone z("JST-9");
    time_t before = preciseSeconds();
    long long ms = DateTime::getCurrentTimeMillis();
    DateTime utc = DateTime::getCurrentUTCTime();
    DateTime local = DateTime::getCurrentLocalTime();
    time_t after = preciseSeconds();
    // 0001-01-01 00:00 UTC is 86400000.
    long long epochMs = 719163LL * 86400000LL;
    EXPECT_GE(ms, epochMs + (long long)before * 1000);
    // after is truncated to whole seconds, so one second is added to bound the upper side.
    EXPECT_LE(ms, epochMs + ((long long)after + 1) * 1000);
    DateTime lo(0LL), hi(0LL);
    {
        // DateTime(time_t) converts to local standard time. The bounds must be built in UTC to
        // compare with utc.
        Zone u("UTC");
        lo = DateTime((long long)before);
        hi = DateTime((long long)after + 1);
    }
    EXPECT_LE(lo, utc);
    EXPECT_LE(utc, hi);
    Interval ahead = local - utc;
    // The two current-time reads are separate calls, so a 2-second tolerance allows for the clock
    // moving between them.
    EXPECT_NEAR(9 * 3600000LL, ahead.totalMilliSeconds(), 2000);
}

// A result longer than 255 characters does not fit the formatting buffer: empty text.
TEST(DateTime, FormattedTextTooLongIsEmpty) {
    std::wstring fits(255, L'x'), tooLong(256, L'x');
    DateTime dt(2024, 1, 2, 3, 4, 5, 6);
    Time t(3, 4, 5, 6);
    // 255 characters are the most that fit.
    EXPECT_EQ(fits, w(dt.toStringF(fits.c_str())));
    EXPECT_EQ(L"", w(dt.toStringF(tooLong.c_str())));
    EXPECT_EQ(L"", w(dt.date().toStringF(tooLong.c_str())));
    EXPECT_EQ(L"", w(t.toStringF(tooLong.c_str())));
    // The format has only 254 characters, but %Y expands to 4, which makes 256: too long.
    EXPECT_EQ(L"", w(dt.toStringF((tooLong.substr(0, 252) + L"%Y").c_str())));
}

#ifdef ZRN_DEBUG
// Each call breaks a precondition. The failed check's text must name the expression and the
// zrn/DateTime source.
TEST(DateTime, DebugChecks) {
    struct Case {
        std::function<void()> call;
        const wchar_t* expression;
    };
    Date null;
    const Case cases[] = {
        {[] { Date(2023, 2, 29); }, L"Date::isValid(_year, _month, _day)"},
        {[] { DateTime(0, 1, 1, 0, 0, 0, 0); }, L"Date::isValid(_year, _month, _day)"},
        {[&] { ++null; }, L"__jday != 0"},
        {[&] { null--; }, L"__jday != 0"},
        {[&] { null += 3; }, L"__jday != 0"},
        {[&] { null.dayOfYear(); }, L"_m == 0 && _d == 0"},
        {[] { Date(2024, 1, 1).toStringF(L""); }, L"*_format != L'\\0'"},
        {[] { Time().toStringF(L""); }, L"*_format != L'\\0'"},
        {[] { DateTime().toStringF(L""); }, L"*_format != L'\\0'"},
    };
    for (const Case& c : cases) {
        std::wstring text = failedCheck(c.call);
        EXPECT_NE(std::wstring::npos, text.find(checkOf(c.expression, L"zrn/DateTime")))
            << std::string(text.begin(), text.end());
    }
    // The refused operations leave the null date unchanged.
    EXPECT_TRUE(null.isNull());
}
#endif
