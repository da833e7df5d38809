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

static_assert(daysFromCivil(1970, 1, 1) == 0 && daysFromCivil(2000, 3, 1) == 11017);
static_assert(civilFromDays(-719468).year == 0 && civilFromDays(-719468).month == 3);
static_assert(daysInMonth(2000, 2) == 29 && daysInMonth(1900, 2) == 28 && daysInMonth(-4, 2) == 29 && daysInMonth(-1, 2) == 28);

}  // namespace zrnPlatform
