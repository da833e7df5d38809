// Implements the calendar values: Date keeps one shifted Julian-style day number, Time keeps
// milliseconds since midnight, Interval keeps a signed millisecond count, and DateTime pairs a
// Date with a Time. Dates convert to and from year, month and day through the two Julian routines.
// Day arithmetic crosses from 1 BC to AD 1 by jumping over the stored numbers of year 0. DateTime
// arithmetic flattens date and time into one millisecond count on a gapless day scale, splits it
// with floor division and rebuilds both parts. The clock readers take the POSIX realtime clock
// and, for local time, add the zone's standard offset read under a shared lock; formatting fills a
// struct tm and passes it to wcsftime_l.
#define ZRN_SOURCE_FILE "zrn/DateTime"
#include "zrn/DateTime.h"

#include <ctime>
#include <cwchar>
#include <locale.h>
#include <mutex>
#include <wchar.h>


// Wide character literal, as the checks spell it.
#define __T(c) L##c

namespace ZRN_NS {

// Default patterns used by the toStringF methods when they are passed a NULL format.
const wchar_t* const Date::FORMAT_STRING = L"%Y-%m-%d";
const wchar_t* const Time::FORMAT_STRING = L"%H:%M:%S";
const wchar_t* const DateTime::FORMAT_STRING = L"%Y-%m-%d %H:%M:%S";

namespace {

// The last stored day before the era (31 December 1 BC) and the first stored day of the
// skipped year 0.
const int32_t BC_END = 220866559;
// The 366 stored numbers from YEAR0_START to AD_START - 1 belong to the skipped year 0 and are
// never held by a Date.
const int32_t YEAR0_START = 220866560;
const long long MS_PER_DAY = 86400000LL;
// Day number of 1970-01-01 on the days() scale, where 1 is 0001-01-01; it lies 719162 days after
// that day.
const int32_t UNIX_EPOCH_DAY = 719163;

// Lengths for a common year; callers add February's leap day after testing isLeapYear.
const int DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Rounds the quotient toward negative infinity: floorDiv(-1, 86400) starts with q = 0, finds a
// nonzero remainder with mixed signs and returns -1, while floorDiv(86400, 86400) stays 1.
long long floorDiv(long long a, long long b) {
    long long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Wraps any millisecond count into 0..86399999; C++ % keeps the dividend's sign, so -1 becomes -1
// + 86400000 = 86399999 after the second modulo.
int32_t wrapDay(long long ms) { return int32_t(((ms % MS_PER_DAY) + MS_PER_DAY) % MS_PER_DAY); }

// Date-time arithmetic runs on a gapless day count: day numbers skip 0, so 31 December
// 1 BC (-1) sits at 0 here and earlier days one above their number.
long long gapless(int32_t days) { return days >= 1 ? days : (long long)days + (days < 0 ? 1 : 0); }
// Inverse of gapless: 0 becomes -1 (31 December 1 BC), -5 becomes -6, and positive values pass
// through unchanged.
int32_t fromGapless(long long g) { return int32_t(g >= 1 ? g : g - 1); }

// Formats tm with format, or with fallback when format is NULL, into a fresh wide buffer of 256
// characters.
String formatTm(const wchar_t* format, const wchar_t* fallback, const struct tm& tm) {
    const wchar_t* _format = format != NULL ? format : fallback;
    ZRN_ASSERT(*_format != L'\0');
    const size_t room = 256;
    CharBuffer* buf = __newBuffer<wchar_t>(room);
    // wcsftime_l returns the count written without the terminator, or 0 when the result does not
    // fit in room, so n stays below room and an overlong result yields an empty string.
    size_t n = wcsftime_l(buf->data(), room, _format, &tm, ZRNFormatLocale());
    ZRN_ASSERT(buf->__allocLength >= n);
    // Terminator and length are set by hand so the String built from the buffer sees exactly n
    // characters.
    buf->data()[n] = L'\0';
    buf->__dataLength = n;
    ZRN_ASSERT(buf->data()[buf->__dataLength] == __T('\0'));
    String s(buf);
    // The local hold on the buffer is released only after s has been built from it.
    buf->release();
    return s;
}

// Local standard time: the zone's standard offset, never daylight saving. tzset rewrites the zone
// globals, so threads take turns.
long long standardOffsetSeconds() {
    static std::mutex zoneLock;
    std::lock_guard<std::mutex> hold(zoneLock);
    // tzset refreshes the timezone global, which POSIX keeps as seconds west of UTC; negating it
    // gives an east-positive offset, for example 3600 for a zone one hour east.
    tzset();
    return -(long long)timezone;
}

// Splits seconds since the Unix epoch into a day and the seconds within it: -1 gives day -1 and
// secs 86399, so day number 719162 (1969-12-31) at 23:59:59 plus msecond.
DateTime fromSeconds(long long seconds, int msecond) {
    long long day = floorDiv(seconds, 86400);
    long long secs = seconds - day * 86400;
    return DateTime(Date(fromGapless(day + UNIX_EPOCH_DAY)), Time(int32_t(secs * 1000 + msecond)));
}

// Wall-clock time from the POSIX realtime clock, which moves when the system clock is set.
struct timespec now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

}  // namespace

// ---------------------------------------------------------------- Date

int32_t Date::convertGregorianToJulian(int y, int _m, int _d) {
    int m = _m, d = _d;
    // Year 0 only encodes the null date 0-0-0, which maps to day 0.
    if (y == 0) {
        ZRN_ASSERT(_m == 0 && _d == 0);
        return 0;
    }
    // Years are counted from March so February's leap day falls last: March to December become M
    // 0..9, January and February become M 10 and 11 of the previous year (599999 instead of
    // 600000). The 600000 shift keeps Y positive down to year -9999, so the divisions act as
    // floors.
    long long Y, M;
    if (m > 2) {
        Y = y + 600000LL;
        M = m - 3;
    } else {
        Y = y + 599999LL;
        M = m + 9;
    }
    long long c = Y / 100, r = Y - 100 * c;
    // Sums the day, the days before the month in the March-based year, whole four-century cycles
    // of 146097 days and the years of the century at 1461 per four. Example 0001-01-01: Y 600000,
    // M 10, c 6000, r 0, giving 1 + 306 + 219145500 + 0 + 1721119 = 220866926, which is AD_START.
    return int32_t(d + (153 * M + 2) / 5 + 146097 * c / 4 + 1461 * r / 4 + 1721119);
}

// Inverse of convertGregorianToJulian: removes the 1721119 offset, peels off centuries, then years
// within the century, then the March-based month and day, then moves January and February into the
// next calendar year before undoing the 600000 shift.
void Date::convertJulianToGregorian(int32_t jday, int& y, int& m, int& d) {
    if (jday == 0) {
        y = m = d = 0;
        return;
    }
    long long j = (long long)jday - 1721119;
    long long c = (4 * j - 1) / 146097;
    j = 4 * j - 1 - 146097 * c;
    long long dd = j / 4;
    long long r = (4 * dd + 3) / 1461;
    dd = (4 * dd + 3 - 1461 * r + 4) / 4;
    long long mm = (5 * dd - 3) / 153;
    dd = (5 * dd - 3 - 153 * mm + 5) / 5;
    long long yy = 100 * c + r;
    // mm 0..9 are March to December; 10 and 11 are January and February of the following year.
    if (mm < 10) {
        mm += 3;
    } else {
        mm -= 9;
        yy += 1;
    }
    y = int(yy - 600000);
    m = int(mm);
    d = int(dd);
}

void Date::assign(int _year, int _month, int _day) {
    ZRN_ASSERT(Date::isValid(_year, _month, _day));
    __jday = convertGregorianToJulian(_year, _month, _day);
}

// Maps the days() scale onto stored numbers: -1 goes to YEAR0_START - 1, which is BC_END, 1 goes
// to AD_START, and 0 stays the null date, so the year-0 range is skipped.
void Date::assign(int32_t days) {
    if (days < 0)
        __jday = days + YEAR0_START;
    else if (days == 0)
        __jday = 0;
    else
        __jday = days + (AD_START - 1);
}

// Inverse of assign(int32_t): stored numbers up to BC_END give negative days, later ones count
// from AD_START as day 1.
int32_t Date::days() const {
    if (__jday == 0) return 0;
    return __jday <= BC_END ? __jday - YEAR0_START : __jday - (AD_START - 1);
}

Date& Date::operator++() {
    ZRN_ASSERT(__jday != 0);
    // Stepping past 31 December 1 BC lands directly on 0001-01-01, over the stored year-0 numbers.
    __jday = __jday == BC_END ? AD_START : __jday + 1;
    return *this;
}

Date& Date::operator--() {
    ZRN_ASSERT(__jday != 0);
    __jday = __jday == AD_START ? BC_END : __jday - 1;
    return *this;
}

Date Date::operator++(int) {
    Date old = *this;
    ++*this;
    return old;
}

Date Date::operator--(int) {
    Date old = *this;
    --*this;
    return old;
}

// Works on an offset from the era boundary on the current side: from AD, k 0 is AD_START and
// negative k lands at YEAR0_START + k, at or below BC_END; from BC, k 0 is BC_END and k of 1 or
// more continues at AD_START. Example: 0001-01-01 += -1 gives k = -1, stored as BC_END.
Date& Date::operator+=(int32_t n) {
    ZRN_ASSERT(__jday != 0);
    if (__jday > BC_END) {
        ZRN_ASSERT(__jday >= AD_START);
        long long k = (long long)__jday - AD_START + n;
        __jday = int32_t(k < 0 ? k + YEAR0_START : k + AD_START);
    } else {
        long long k = (long long)__jday - BC_END + n;
        __jday = int32_t(k < 1 ? k + BC_END : k + (AD_START - 1));
    }
    return *this;
}

Date operator+(const Date& d, int32_t n) {
    Date r = d;
    r += n;
    return r;
}

Date operator+(int32_t n, const Date& d) { return d + n; }

Date operator-(const Date& d, int32_t n) {
    Date r = d;
    r -= n;
    return r;
}

// Each of year(), month() and day() below runs the full conversion, so decode is the cheaper way
// to read several fields.
void Date::decode(int& year, int& month, int& day) const { convertJulianToGregorian(__jday, year, month, day); }

int Date::year() const {
    int y, m, d;
    decode(y, m, d);
    return y;
}

int Date::month() const {
    int y, m, d;
    decode(y, m, d);
    return m;
}

int Date::day() const {
    int y, m, d;
    decode(y, m, d);
    return d;
}

// 1 stands for Sunday: AD_START + 1 = 220866927 leaves 1 modulo 7, so 0001-01-01 gives 2, a
// Monday, and fillDate subtracts 1 to get tm_wday.
int Date::dayOfWeek() const { return ((__jday + 1) % 7) + 1; }

// Counts from 1 January of the same year, so 1 January gives 1.
int Date::dayOfYear() const { return __jday - convertGregorianToJulian(year(), 1, 1) + 1; }

int Date::daysInMonth() const {
    int y, m, d;
    decode(y, m, d);
    // The null date decodes to month 0 and has no month length.
    if (m < 1) return 0;
    return m == 2 && isLeapYear(y) ? 29 : DAYS_IN_MONTH[m - 1];
}

int Date::daysInYear() const { return isLeapYear(year()) ? 366 : 365; }

String Date::toString() const {
    int y, m, d;
    decode(y, m, d);
    // BC years print as their positive value with a suffix: year -44, month 3, day 15 gives
    // 0044-03-15 BC, and the null date gives 0000-00-00.
    return String::format(L"%04d-%02d-%02d%ls", y < 0 ? -y : y, m, d, y < 0 ? L" BC" : L"");
}

// The date fields of tm, weekday and day of the year included (%a, %A, %j, %u, %U, %w, %W, %G, %V
// read them).
static void fillDate(struct tm& tm, const Date& date) {
    int y, m, d;
    date.decode(y, m, d);
    // tm counts years from 1900 and months from 0, so year 1, month 1 becomes tm_year -1899 and
    // tm_mon 0.
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // Weekday and day of year are filled only when the month is at least 1, that is for a non-null
    // date; otherwise they stay 0.
    if (m >= 1) {
        tm.tm_wday = date.dayOfWeek() - 1;
        tm.tm_yday = date.dayOfYear() - 1;
    }
}

String Date::toStringF(const wchar_t* format) const {
    struct tm tm = {};
    fillDate(tm, *this);
    tm.tm_isdst = -1;
    return formatTm(format, FORMAT_STRING, tm);
}

bool Date::isValid(int year, int month, int day) {
    // All-zero fields are the null date and count as valid; otherwise year 0 and years beyond 9999
    // either way are rejected, and the day is checked against that month's length for that year.
    if (year == 0 && month == 0 && day == 0) return true;
    if (year == 0 || year < -9999 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    return day <= (month == 2 && isLeapYear(year) ? 29 : DAYS_IN_MONTH[month - 1]);
}

// The Gregorian rule on the number as given: 2000 is leap, 1900 is not, and -4 is leap since -4 %
// 4 is 0.
bool Date::isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// ---------------------------------------------------------------- Time

void Time::assign(int hour, int minute, int second, int msecond) {
    // The sum is formed in 32 bits (wrapping) before it is wrapped into one day.
    uint32_t sum = uint32_t(hour) * 3600000u + uint32_t(minute) * 60000u + uint32_t(second) * 1000u + uint32_t(msecond);
    // Example: hour -1 makes the 32-bit sum -3600000, which wrapDay turns into 82800000, that is
    // 23:00.
    __ms = wrapDay(int32_t(sum));
}

void Time::assign(int32_t ms) { __ms = wrapDay(ms); }

Time& Time::operator+=(int32_t ms) {
    // Adding in 64 bits before wrapping keeps the sum from overflowing; 23:00 plus 7200000 ms
    // gives 90000000, wrapped to 01:00.
    __ms = wrapDay((long long)__ms + ms);
    return *this;
}

Time& Time::operator-=(int32_t ms) {
    __ms = wrapDay((long long)__ms - ms);
    return *this;
}

Time operator+(const Time& t, int32_t ms) {
    Time r = t;
    r += ms;
    return r;
}

Time operator+(int32_t ms, const Time& t) { return t + ms; }

Time operator-(const Time& t, int32_t ms) {
    Time r = t;
    r -= ms;
    return r;
}

void Time::decode(int& hour, int& minute, int& second, int& msecond) const {
    hour = this->hour();
    minute = this->minute();
    second = this->second();
    msecond = this->msecond();
}

// Milliseconds always take three digits: 3661001 ms prints as 01:01:01.001.
String Time::toString() const { return String::format(L"%02d:%02d:%02d.%03d", hour(), minute(), second(), msecond()); }

// Only hour, minute and second reach tm; the milliseconds are dropped.
String Time::toStringF(const wchar_t* format) {
    struct tm tm = {};
    tm.tm_hour = hour();
    tm.tm_min = minute();
    tm.tm_sec = second();
    tm.tm_isdst = -1;
    return formatTm(format, FORMAT_STRING, tm);
}

// Checks ranges only; assign wraps out-of-range values instead of rejecting them.
bool Time::isValid(int hour, int minute, int second, int msecond) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && msecond >= 0 &&
           msecond <= 999;
}

// ---------------------------------------------------------------- Interval

void Interval::assign(int days, int msecond) { __ms = days * MS_PER_DAY + msecond; }

void Interval::assign(int days, int hour, int minute, int second, int msecond) {
    // The seconds product is 32-bit, so seconds must stay within +-2147483.
    int32_t secondsMs = int32_t(uint32_t(second) * 1000u);
    // Every part except seconds is scaled in 64 bits and signs simply add, so 1 day and hour -1
    // gives 82800000 ms.
    __ms = days * MS_PER_DAY + hour * 3600000LL + minute * 60000LL + secondsMs + msecond;
}

void Interval::decode(int32_t& days, int& hour, int& minute, int& second, int& msecond) const {
    days = this->days();
    hour = this->hour();
    minute = this->minute();
    second = this->second();
    msecond = this->msecond();
}

// Truncating split: -90000000 ms gives days -1 and msecond -3600000.
void Interval::decode(int32_t& days, int32_t& msecond) const {
    days = int32_t(__ms / MS_PER_DAY);
    msecond = int32_t(__ms % MS_PER_DAY);
}

String Interval::toString() const {
    // Printed from the absolute value with an explicit sign, so -90000000 ms gives -1 01:00:00.000
    // and zero gives +0 00:00:00.000.
    long long t = __ms < 0 ? -__ms : __ms;
    return String::format(L"%lc%lld %02d:%02d:%02d.%03d", __ms < 0 ? L'-' : L'+', t / MS_PER_DAY,
                          int(t % MS_PER_DAY / 3600000), int(t % 3600000 / 60000), int(t % 60000 / 1000),
                          int(t % 1000));
}

// ---------------------------------------------------------------- DateTime

void DateTime::assign(int year, int month, int day, int hour, int minute, int second, int msecond) {
    // The date part asserts a valid date, while the time part wraps within one day without
    // carrying into the date.
    __date.assign(year, month, day);
    __time.assign(hour, minute, second, msecond);
}

// Floor division keeps instants before 1970 (and west of UTC) on the right day.
void DateTime::assign(long long t) { *this = fromSeconds(t + standardOffsetSeconds(), 0); }

DateTime& DateTime::operator+=(const Interval& i) {
    // Date and time are flattened onto the gapless day scale so year 0 never counts as time.
    // Example: 0001-01-01 00:00:00.000 minus 1 ms gives total 86399999 and day 0, which
    // fromGapless turns into 31 December 1 BC at 23:59:59.999.
    long long total = gapless(__date.days()) * MS_PER_DAY + __time.totalMilliSeconds() + i.totalMilliSeconds();
    long long day = floorDiv(total, MS_PER_DAY);
    __date.assign(fromGapless(day));
    __time.assign(int32_t(total - day * MS_PER_DAY));
    return *this;
}

// Subtraction negates the interval and reuses the addition.
DateTime& DateTime::operator-=(const Interval& i) { return *this += Interval(-i.totalMilliSeconds()); }

DateTime operator+(const DateTime& dt, const Interval& i) {
    DateTime r = dt;
    r += i;
    return r;
}

DateTime operator+(const Interval& i, const DateTime& dt) { return dt + i; }

DateTime operator-(const DateTime& dt, const Interval& i) {
    DateTime r = dt;
    r -= i;
    return r;
}

Interval operator-(const DateTime& a, const DateTime& b) {
    // Uses the same gapless scale, so 0001-01-01 and 31 December 1 BC, both at midnight, come out
    // one day apart.
    long long ta = gapless(a.date().days()) * MS_PER_DAY + a.time().totalMilliSeconds();
    long long tb = gapless(b.date().days()) * MS_PER_DAY + b.time().totalMilliSeconds();
    return Interval(ta - tb);
}

// Orders by date first, then by time of day.
int DateTime::compare(const DateTime& a, const DateTime& b) {
    if (a.__date < b.__date) return -1;
    if (a.__date != b.__date) return 1;
    if (a.__time < b.__time) return -1;
    return a.__time == b.__time ? 0 : 1;
}

String DateTime::toString() const { return __date.toString() + L" " + __time.toString(); }

String DateTime::toStringF(const wchar_t* format) const {
    struct tm tm = {};
    fillDate(tm, __date);
    tm.tm_hour = __time.hour();
    tm.tm_min = __time.minute();
    tm.tm_sec = __time.second();
    tm.tm_isdst = -1;
    return formatTm(format, FORMAT_STRING, tm);
}

long long DateTime::getCurrentTimeMillis() {
    struct timespec ts = now();
    // No zone offset is added here; Unix milliseconds are shifted by UNIX_EPOCH_DAY whole days.
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000 + UNIX_EPOCH_DAY * MS_PER_DAY;
}

DateTime DateTime::getCurrentUTCTime() {
    struct timespec ts = now();
    // Milliseconds come from truncating tv_nsec.
    return fromSeconds(ts.tv_sec, int(ts.tv_nsec / 1000000));
}

DateTime DateTime::getCurrentLocalTime() {
    struct timespec ts = now();
    // The same instant moved by the standard offset only, so daylight saving never applies.
    return fromSeconds(ts.tv_sec + standardOffsetSeconds(), int(ts.tv_nsec / 1000000));
}

}  // namespace ZRN_NS
