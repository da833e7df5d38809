// Days of the proleptic Gregorian calendar counted from 1970-01-01, and back; shared by the stand-in
// clients and the drivers. The year 0 is 1 BC.
#pragma once

#include <cstdint>

namespace zrnPlatform {

struct CivilDate {
    int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

constexpr CivilDate civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {(int64_t)yoe + era * 400 + (m <= 2), m, doy - (153 * mp + 2) / 5 + 1};
}

// The days of month m (1 to 12) in year y.
constexpr unsigned daysInMonth(int64_t y, unsigned m) {
    if (m != 2)
        return m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31;
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0) ? 29 : 28;
}

// The calendar that counts Julian dates before 1582-10-15 and Gregorian ones from it (Oracle's):
// 1582-10-04 is followed by 1582-10-15, and the ten days between do not exist. Days from
// 1970-01-01 and back, the year 0 being 1 BC as above.
namespace reformed {

constexpr int64_t floorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

constexpr bool isJulian(int64_t y, unsigned m, unsigned d) {
    return y < 1582 || (y == 1582 && (m < 10 || (m == 10 && d < 15)));
}

// The first day of the Gregorian count, 1582-10-15.
constexpr int64_t kFirstGregorianDay = daysFromCivil(1582, 10, 15);

constexpr int64_t daysFromDate(int64_t y, unsigned m, unsigned d) {
    if (!isJulian(y, m, d))
        return daysFromCivil(y, m, d);
    // The Julian day number of a Julian date, less that of 1970-01-01 (2440588).
    const int64_t a = m <= 2 ? 1 : 0;
    const int64_t yy = y + 4800 - a;
    const int64_t mm = (int64_t)m + 12 * a - 3;
    return (int64_t)d + (153 * mm + 2) / 5 + 365 * yy + floorDiv(yy, 4) - 32083 - 2440588;
}

constexpr CivilDate dateFromDays(int64_t z) {
    if (z >= kFirstGregorianDay)
        return civilFromDays(z);
    const int64_t c = z + 2440588 + 32082;
    const int64_t dd = floorDiv(4 * c + 3, 1461);
    const int64_t e = c - floorDiv(1461 * dd, 4);
    const int64_t mm = (5 * e + 2) / 153;
    return {dd - 4800 + mm / 10, (unsigned)(mm + 3 - 12 * (mm / 10)), (unsigned)(e - (153 * mm + 2) / 5 + 1)};
}

// The days of month m in year y: a Julian year before 1582 is a leap year every fourth year.
constexpr unsigned daysInMonth(int64_t y, unsigned m) {
    if (m == 2 && y < 1582)
        return floorDiv(y, 4) * 4 == y ? 29 : 28;
    return zrnPlatform::daysInMonth(y, m);
}

// Whether the date is one of the calendar's (month 1 to 12).
constexpr bool exists(int64_t y, unsigned m, unsigned d) {
    return d >= 1 && d <= daysInMonth(y, m) && !(y == 1582 && m == 10 && d > 4 && d < 15);
}

static_assert(daysFromDate(1582, 10, 4) + 1 == daysFromDate(1582, 10, 15));
static_assert(dateFromDays(daysFromDate(1582, 10, 15) - 1).day == 4);
static_assert(daysFromDate(-4712, 1, 1) == -2440588 && dateFromDays(-2440588).year == -4712);
static_assert(exists(1500, 2, 29) && exists(-100, 2, 29) && !exists(1582, 10, 10) && !exists(1700, 2, 29));

}  // namespace reformed

static_assert(daysFromCivil(1970, 1, 1) == 0 && daysFromCivil(2000, 3, 1) == 11017);
static_assert(civilFromDays(-719468).year == 0 && civilFromDays(-719468).month == 3);
static_assert(daysInMonth(2000, 2) == 29 && daysInMonth(1900, 2) == 28 && daysInMonth(-4, 2) == 29 && daysInMonth(-1, 2) == 28);

}  // namespace zrnPlatform
