// Calendar values: Date (proleptic Gregorian, 9999 BC..AD 9999, or null), Time of day,
// signed Interval in milliseconds, and DateTime.
#pragma once

#include <cstdint>

#include "zrn/Config.h"
#include "zrn/String.h"

namespace ZRN_NS {

// Holds a single shifted day number; year, month and day are recomputed on each read, and every
// comparison goes through days().
class ZRN_EXPORT Date {
public:
    // Year-month-day pattern used when toStringF is passed NULL.
    static const wchar_t* const FORMAT_STRING;
    // The stored day of 0001-01-01. Day numbers are kept with the year shifted by 600000
    // so that every value in the conversions stays positive; year 0 is never stored.
    static const int32_t AD_START = 220866926;

    // The null date: stored day 0, printed as 0000-00-00 and accepted by isValid(0, 0, 0).
    Date() : __jday(0) {}
    // Asserts isValid, so year 0 with a nonzero month or day and years beyond 9999 either way must
    // not reach here.
    Date(int year, int month, int day) { assign(year, month, day); }
    // Explicit so a plain integer never becomes a Date implicitly; the numbering is the one
    // described at days().
    explicit Date(int32_t days) { assign(days); }

    void assign(int year, int month, int day);
    void assign(int32_t days);

    // Day 1 is 0001-01-01, day -1 is 31 December 1 BC; 0 is the null date.
    int32_t days() const;
    bool isNull() const { return __jday == 0; }

    // Increment and decrement assert a non-null date and step from 31 December 1 BC straight to
    // 0001-01-01 and back.
    Date& operator++();
    Date& operator--();
    Date operator++(int);
    Date operator--(int);
    Date& operator+=(int32_t n);
    // Subtraction is addition of the negated count.
    Date& operator-=(int32_t n) { return *this += -n; }

    void decode(int& year, int& month, int& day) const;
    int year() const;
    int month() const;
    int day() const;
    // dayOfWeek gives 1 for Sunday through 7 for Saturday, and dayOfYear starts at 1 on 1 January.
    int dayOfWeek() const;
    int dayOfYear() const;
    int daysInMonth() const;
    int daysInYear() const;

    String toString() const;
    String toStringF(const wchar_t* format) const;

    static bool isValid(int year, int month, int day);
    static bool isLeapYear(int year);

protected:
    // Convert between calendar fields and the stored day number; only the all-zero fields map to
    // 0.
    static int32_t convertGregorianToJulian(int y, int m, int d);
    static void convertJulianToGregorian(int32_t jday, int& y, int& m, int& d);

private:
    // 0 for the null date, otherwise a day number in the shifted calendar; the year-0 numbers
    // between BC_END and AD_START are never held.
    int32_t __jday;
};

ZRN_EXPORT Date operator+(const Date& d, int32_t n);
ZRN_EXPORT Date operator+(int32_t n, const Date& d);
ZRN_EXPORT Date operator-(const Date& d, int32_t n);
inline int32_t operator-(const Date& a, const Date& b) { return a.days() - b.days(); }
// Equality and order use days(), so the null date (0) sorts after every BC date and before every
// AD date.
inline bool operator==(const Date& a, const Date& b) { return a.days() == b.days(); }
inline bool operator!=(const Date& a, const Date& b) { return a.days() != b.days(); }
inline bool operator<(const Date& a, const Date& b) { return a.days() < b.days(); }
inline bool operator<=(const Date& a, const Date& b) { return a.days() <= b.days(); }
inline bool operator>(const Date& a, const Date& b) { return a.days() > b.days(); }
inline bool operator>=(const Date& a, const Date& b) { return a.days() >= b.days(); }

class ZRN_EXPORT Time {
public:
    static const wchar_t* const FORMAT_STRING;
    // Length of one day in milliseconds, the exclusive upper bound of __ms.
    static const int32_t MS_PER_DAY = 86400000;

    Time() : __ms(0) {}
    Time(int hour, int minute, int second, int msecond) { assign(hour, minute, second, msecond); }
    // Wraps like assign, so Time(-1) is 23:59:59.999.
    explicit Time(int32_t ms) { assign(ms); }

    // Values outside one day wrap around; negative ones count back from midnight.
    void assign(int hour, int minute, int second, int msecond);
    void assign(int32_t ms);

    Time& operator+=(int32_t ms);
    Time& operator-=(int32_t ms);

    void decode(int& hour, int& minute, int& second, int& msecond) const;
    // These accessors split __ms, which always lies in 0..86399999, so hour is 0..23 and the other
    // parts stay in their usual ranges.
    int hour() const { return __ms / 3600000; }
    int minute() const { return __ms % 3600000 / 60000; }
    int second() const { return __ms % 60000 / 1000; }
    int msecond() const { return __ms % 1000; }
    int32_t totalMilliSeconds() const { return __ms; }

    String toString() const;
    // Formats through wcsftime_l with FORMAT_STRING as the default pattern, dropping the
    // milliseconds.
    String toStringF(const wchar_t* format);

    static bool isValid(int hour, int minute, int second, int msecond);

private:
    // Milliseconds since midnight, kept below MS_PER_DAY and non-negative by every assignment and
    // operator.
    int32_t __ms;
};

ZRN_EXPORT Time operator+(const Time& t, int32_t ms);
ZRN_EXPORT Time operator+(int32_t ms, const Time& t);
ZRN_EXPORT Time operator-(const Time& t, int32_t ms);
// A signed difference within one day, from -86399999 to 86399999; it is not wrapped.
inline int32_t operator-(const Time& a, const Time& b) { return a.totalMilliSeconds() - b.totalMilliSeconds(); }
inline bool operator==(const Time& a, const Time& b) { return a.totalMilliSeconds() == b.totalMilliSeconds(); }
inline bool operator!=(const Time& a, const Time& b) { return a.totalMilliSeconds() != b.totalMilliSeconds(); }
inline bool operator<(const Time& a, const Time& b) { return a.totalMilliSeconds() < b.totalMilliSeconds(); }
inline bool operator<=(const Time& a, const Time& b) { return a.totalMilliSeconds() <= b.totalMilliSeconds(); }
inline bool operator>(const Time& a, const Time& b) { return a.totalMilliSeconds() > b.totalMilliSeconds(); }
inline bool operator>=(const Time& a, const Time& b) { return a.totalMilliSeconds() >= b.totalMilliSeconds(); }

class ZRN_EXPORT Interval {
public:
    Interval() : __ms(0) {}
    // days is scaled by 86400000 in 64 bits and msecond is added, so Interval(1, -1) holds
    // 86399999 ms.
    Interval(int days, int msecond) { assign(days, msecond); }
    Interval(int days, int hour, int minute, int second, int msecond) { assign(days, hour, minute, second, msecond); }
    // Explicit so a plain millisecond count must be named as an Interval.
    explicit Interval(long long ms) : __ms(ms) {}

    void assign(int days, int msecond);
    void assign(int days, int hour, int minute, int second, int msecond);
    void assign(long long ms) { __ms = ms; }

    Interval& operator+=(const Interval& o) {
        __ms += o.__ms;
        return *this;
    }
    Interval& operator-=(const Interval& o) {
        __ms -= o.__ms;
        return *this;
    }

    // Truncating division: every part carries the sign of the total.
    void decode(int32_t& days, int& hour, int& minute, int& second, int& msecond) const;
    void decode(int32_t& days, int32_t& msecond) const;
    // Example: -90000000 ms gives days() -1, hour() -1 and 0 for the remaining parts.
    int32_t days() const { return int32_t(__ms / 86400000); }
    int hour() const { return int(__ms % 86400000 / 3600000); }
    int minute() const { return int(__ms % 3600000 / 60000); }
    int second() const { return int(__ms % 60000 / 1000); }
    int msecond() const { return int(__ms % 1000); }
    // The totals also truncate, so -1 ms has totalSeconds() 0.
    long long totalHours() const { return __ms / 3600000; }
    long long totalMinutes() const { return __ms / 60000; }
    long long totalSeconds() const { return __ms / 1000; }
    long long totalMilliSeconds() const { return __ms; }

    String toString() const;

private:
    // Signed milliseconds with no range limit beyond that of long long.
    long long __ms;
};

inline Interval operator+(const Interval& a, const Interval& b) { return Interval(a.totalMilliSeconds() + b.totalMilliSeconds()); }
inline Interval operator-(const Interval& a, const Interval& b) { return Interval(a.totalMilliSeconds() - b.totalMilliSeconds()); }
inline bool operator==(const Interval& a, const Interval& b) { return a.totalMilliSeconds() == b.totalMilliSeconds(); }
inline bool operator!=(const Interval& a, const Interval& b) { return a.totalMilliSeconds() != b.totalMilliSeconds(); }
inline bool operator<(const Interval& a, const Interval& b) { return a.totalMilliSeconds() < b.totalMilliSeconds(); }
inline bool operator<=(const Interval& a, const Interval& b) { return a.totalMilliSeconds() <= b.totalMilliSeconds(); }
inline bool operator>(const Interval& a, const Interval& b) { return a.totalMilliSeconds() > b.totalMilliSeconds(); }
inline bool operator>=(const Interval& a, const Interval& b) { return a.totalMilliSeconds() >= b.totalMilliSeconds(); }

// Pairs a Date and a Time; the Interval operators carry across midnight and over the era boundary,
// while comparisons order by date and then time.
class ZRN_EXPORT DateTime {
public:
    static const wchar_t* const FORMAT_STRING;

    // Null date at 00:00:00.000.
    DateTime() {}
    DateTime(const Date& date, const Time& time) : __date(date), __time(time) {}
    // The date part asserts validity, while the time part wraps within the day without moving the
    // date.
    DateTime(int year, int month, int day, int hour, int minute, int second, int msecond) {
        assign(year, month, day, hour, minute, second, msecond);
    }
    // From a time_t (seconds since 1970-01-01 00:00 UTC) to local standard time.
    explicit DateTime(long long t) { assign(t); }

    void assign(const Date& date, const Time& time) {
        __date = date;
        __time = time;
    }
    void assign(int year, int month, int day, int hour, int minute, int second, int msecond);
    void assign(long long t);

    // Non-const references let callers edit either half in place; nothing ties the two halves
    // together.
    Date& date() { return __date; }
    const Date& date() const { return __date; }
    Time& time() { return __time; }
    const Time& time() const { return __time; }

    DateTime& operator+=(const Interval& i);
    DateTime& operator-=(const Interval& i);

    // Returns -1, 0 or 1.
    static int compare(const DateTime& a, const DateTime& b);

    String toString() const;
    String toStringF(const wchar_t* format) const;

    // UTC milliseconds counted from the start of the day before 0001-01-01.
    static long long getCurrentTimeMillis();
    // UTC reading with milliseconds and no zone shift.
    static DateTime getCurrentUTCTime();
    // Uses only the zone's standard offset, as DateTime(long long) does.
    static DateTime getCurrentLocalTime();

private:
    // The time part never carries into the date except through the Interval operators.
    Date __date;
    Time __time;
};

ZRN_EXPORT DateTime operator+(const DateTime& dt, const Interval& i);
ZRN_EXPORT DateTime operator+(const Interval& i, const DateTime& dt);
ZRN_EXPORT DateTime operator-(const DateTime& dt, const Interval& i);
// Difference on the gapless scale, so the year-0 days are not counted.
ZRN_EXPORT Interval operator-(const DateTime& a, const DateTime& b);
// All six comparisons go through compare.
inline bool operator==(const DateTime& a, const DateTime& b) { return DateTime::compare(a, b) == 0; }
inline bool operator!=(const DateTime& a, const DateTime& b) { return DateTime::compare(a, b) != 0; }
inline bool operator<(const DateTime& a, const DateTime& b) { return DateTime::compare(a, b) < 0; }
inline bool operator<=(const DateTime& a, const DateTime& b) { return DateTime::compare(a, b) <= 0; }
inline bool operator>(const DateTime& a, const DateTime& b) { return DateTime::compare(a, b) > 0; }
inline bool operator>=(const DateTime& a, const DateTime& b) { return DateTime::compare(a, b) >= 0; }

}  // namespace ZRN_NS
