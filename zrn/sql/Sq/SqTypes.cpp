#define ZRN_SOURCE_FILE "zrn/sql/SqTypes"
#include "zrn/sql/Sq/SqTypes.h"

#include "platform/CivilDays.h"
#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Sq/SqClient.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace ZRN_NS {
namespace SQL {

const wchar_t* __dataTypeName(int storageClass) {
    switch (storageClass) {
    case SQLITE_INTEGER: return L"INTEGER";
    case SQLITE_FLOAT: return L"FLOAT";
    case SQLITE_TEXT: return L"TEXT";
    case SQLITE_BLOB: return L"BLOB";
    case SQLITE_NULL: return L"NULL";
    default: return L"Unknown Type (Binary Mapped)";
    }
}

namespace {

// strtol's white space in the C locale.
bool isBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One decimal number as strtol reads it in the C locale (white space, a sign, digits), by hand:
// a date holds up to nine of them and strtol's locale and errno handling cost more than the
// digits. False on overflow of a long, and where no digit stands (text that is no number is
// malformed, not 0); p then stays where it was.
bool readNumber(const char*& p, long& value, bool& negative, size_t& digits) {
    const char* s = p;
    while (*s == ' ' || *s == '\t')
        ++s;
    negative = *s == '-';
    const char* d = s + ((*s == '-' || *s == '+') ? 1 : 0);

    const char* q = p;
    while (isBlank(*q))
        ++q;
    bool minus = false;
    if (*q == '-' || *q == '+')
        minus = *q++ == '-';
    if (!(*q >= '0' && *q <= '9'))
        return false;
    const unsigned long limit = minus ? (unsigned long)LONG_MAX + 1 : (unsigned long)LONG_MAX;
    unsigned long v = 0;
    bool overflow = false;
    for (; *q >= '0' && *q <= '9'; ++q) {
        unsigned digit = (unsigned)(*q - '0');
        if (v > (limit - digit) / 10)
            overflow = true;
        else
            v = v * 10 + digit;
    }
    if (overflow)
        return false;
    value = minus ? (long)(0ul - v) : (long)v;
    digits = (size_t)(q - d);
    p = q;
    return true;
}

// A fraction of a second written with the given number of digits, in nanoseconds.
long scaleFraction(long value, size_t digits) {
    if (digits > 9)
        return 0;
    for (size_t i = digits; i < 9; ++i)
        value *= 10;
    return value;
}

bool startsWithBC(const char* p, bool& bad) {
    while (*p == ' ' || *p == '\t')
        ++p;
    if (p[0] != 'B')
        return false;
    bad = p[1] != 'C';
    return true;
}

template <class T>
bool fits(long v) {
    return v >= (long)std::numeric_limits<T>::min() && v <= (long)std::numeric_limits<T>::max();
}

enum Part { pYear, pMonth, pDay, pHour, pMin, pSec, pFrac, pZoneHour, pZoneMin, pEnd };

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// n digits from p on as a number, p moved past them; false at the first other character (a NUL
// included, so nothing after the end of the text is read).
bool take(const char*& p, int n, unsigned& v) {
    v = 0;
    for (int i = 0; i < n; ++i) {
        unsigned digit = (unsigned)(unsigned char)p[i] - '0';
        if (digit > 9)
            return false;
        v = v * 10 + digit;
    }
    p += n;
    return true;
}

// The form nearly every stored time stamp has: YYYY-MM-DD, optionally a blank or T, hh:mm:ss and a
// fraction of up to nine digits, then the end. Read straight, with the record the general reading
// gives it; false for any other text, which then takes the general way.
bool decodeCommonForm(const char* t, const char** end, TimeStamp& ts) {
    const char* p = t;
    unsigned year, month, day, hour = 0, min = 0, sec = 0;
    if (!(take(p, 4, year) && *p == '-' && take(++p, 2, month) && *p == '-' && take(++p, 2, day)))
        return false;
    long frac = 0;
    if (*p != '\0') {
        if (!((*p == ' ' || *p == 'T') && take(++p, 2, hour) && *p == ':' && take(++p, 2, min) && *p == ':' &&
              take(++p, 2, sec)))
            return false;
        if (*p == '.') {
            ++p;
            size_t n = 0;
            while (n < 10 && isDigit(p[n])) {
                frac = frac * 10 + (p[n] - '0');
                ++n;
            }
            if (n == 0 || n > 9)
                return false;
            frac = scaleFraction(frac, n);
            p += n;
        }
        if (*p != '\0')
            return false;
    }
    memset(&ts, 0, sizeof ts);
    ts.year = (int16_t)(year == 0 && (month != 0 || day != 0) ? -1 : (int)year);
    ts.month = (uint8_t)month;
    ts.day = (uint8_t)day;
    ts.hour = (uint8_t)hour;
    ts.min = (uint8_t)min;
    ts.sec = (uint8_t)sec;
    ts.frac = (uint32_t)frac;
    ts.tzoff = INT16_MIN;
    if (end)
        *end = p;
    return true;
}

}  // namespace

Error __decode_timestamp_text(const char* text, size_t n, TimeStamp& ts) {
    const std::string_view t(text, n);
    size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9')
        ++digits;
    if (t == "infinity" || t == "-infinity" || (digits > 4 && digits < t.size() && t[digits] == '-'))
        return eOutOfRange;
    if (!__decode_timestamp_iso(text, nullptr, ts))
        return eInvalidData;
    return ts.year < -9999 || ts.year > 9999 ? eOutOfRange : eNoError;
}

namespace {

// SQLite's own reading, within [p, end): the text's length bounds every step, not a NUL.
struct SQLiteText {
    const char* p;
    const char* end;

    bool at(char c) {
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    }
    // n digits, as a number from lo to hi.
    bool digits(int n, unsigned lo, unsigned hi, unsigned& v) {
        if (end - p < n || !take(p, n, v))
            return false;
        return v >= lo && v <= hi;
    }
    void skipBlanks() {
        while (p != end && isBlank(*p))
            ++p;
    }
};

// HH:MM, HH:MM:SS or HH:MM:SS.fraction, blanks, Z or +-HH:MM, blanks and the end: SQLite's
// parseHhMmSs and parseTimezone, with hours to 23 (SQLite takes 24 as the next day's 0).
bool readSQLiteTime(SQLiteText t, TimeStamp& ts) {
    unsigned hour, min, sec = 0;
    if (!(t.digits(2, 0, 23, hour) && t.at(':') && t.digits(2, 0, 59, min)))
        return false;
    long frac = 0;
    if (t.at(':')) {
        if (!t.digits(2, 0, 59, sec))
            return false;
        if (t.end - t.p >= 2 && t.p[0] == '.' && isDigit(t.p[1])) {
            // Every digit is read; those past the nanoseconds are cut.
            size_t n = 0;
            for (++t.p; t.p != t.end && isDigit(*t.p); ++t.p, ++n) {
                if (n < 9)
                    frac = frac * 10 + (*t.p - '0');
            }
            frac = scaleFraction(frac, n < 9 ? n : 9);
        }
    }
    t.skipBlanks();
    int zone = INT16_MIN;
    if (t.p != t.end && (*t.p == '+' || *t.p == '-')) {
        const bool west = *t.p++ == '-';
        unsigned zoneHour, zoneMin;
        if (!(t.digits(2, 0, 14, zoneHour) && t.at(':') && t.digits(2, 0, 59, zoneMin)))
            return false;
        zone = (west ? -1 : 1) * (int)(zoneHour * 60 + zoneMin);
    } else if (t.at('Z') || t.at('z')) {
        zone = 0;
    }
    t.skipBlanks();
    if (t.p != t.end)
        return false;
    ts.hour = (uint8_t)hour;
    ts.min = (uint8_t)min;
    ts.sec = (uint8_t)sec;
    ts.frac = (uint32_t)frac;
    ts.tzoff = (int16_t)zone;
    return true;
}

// A text of the date and time stamp columns that no record holds: PostgreSQL's infinities and a year
// of more than four digits.
bool beyondRecords(std::string_view t) {
    if (t == "infinity" || t == "-infinity")
        return true;
    const size_t start = !t.empty() && t[0] == '-' ? 1 : 0;
    size_t digits = start;
    while (digits < t.size() && isDigit(t[digits]))
        ++digits;
    return digits - start > 4 && digits < t.size() && t[digits] == '-';
}

}  // namespace

Error __decode_sqlite_timestamp(const char* text, size_t n, TimeStamp& ts) {
    memset(&ts, 0, sizeof ts);
    ts.tzoff = INT16_MIN;
    SQLiteText t{text, text + n};
    const bool minus = t.at('-');
    unsigned year, month, day;
    if (t.digits(4, 0, 9999, year) && t.at('-') && t.digits(2, 1, 12, month) && t.at('-') && t.digits(2, 1, 31, day)) {
        // Years count astronomically, as SQLite's functions count them: 0000 is 1 BC, the record's -1.
        const int64_t astronomical = minus ? -(int64_t)year : (int64_t)year;
        if (day > zrnPlatform::daysInMonth(astronomical, month))
            return eInvalidData;  // a day past its month's end
        while (t.p != t.end && (isBlank(*t.p) || *t.p == 'T'))
            ++t.p;
        const bool timed = t.p != t.end;
        if (timed && !readSQLiteTime(t, ts))
            return eInvalidData;
        // SQLite's functions read no instant before Julian day 0 (-4713-11-24 12:00 UTC) or after
        // 9999-12-31 23:59:59.999 UTC, the offset applied (a fraction past the milliseconds, which they
        // round, is cut here: the last microsecond of 9999 stays a value); a date alone is its day.
        // An offset moves an instant by less than a year, so only the first and last years need the
        // count.
        if (astronomical <= -4713 || astronomical >= 9999) {
            const int64_t days = zrnPlatform::daysFromCivil(astronomical, month, day);
            constexpr int64_t dayZero = zrnPlatform::daysFromCivil(-4713, 11, 24);
            if (timed) {
                const int64_t ms = (days - dayZero) * 86400000 - 43200000 + ts.hour * 3600000LL +
                                   ts.min * 60000LL + ts.sec * 1000LL + ts.frac / 1000000 -
                                   (ts.tzoff == INT16_MIN ? 0 : ts.tzoff * 60000LL);
                if (ms < 0 || ms > 464269060799999LL)
                    return eInvalidData;
            } else if (days < dayZero) {
                return eInvalidData;
            }
        }
        ts.year = (int16_t)(astronomical <= 0 ? astronomical - 1 : astronomical);
        ts.month = (uint8_t)month;
        ts.day = (uint8_t)day;
        return eNoError;
    }
    // No date of four digits: the texts no record holds are told apart (a year of five digits would
    // otherwise read as a number).
    if (beyondRecords(std::string_view(text, n)))
        return eOutOfRange;
    if (readSQLiteTime(SQLiteText{text, text + n}, ts)) {
        ts.year = 2000;
        ts.month = 1;
        ts.day = 1;
        return eNoError;
    }
    double number;
    if (textToFloat(text, n, number) == eNoError && __decode_timestamp_auto(number, ts))
        return eNoError;
    return eInvalidData;
}

void __calendar_record(TimeStamp ts, DataType bufType, void* buf) {
    switch (bufType) {
    case typeDate: {
        shiftToUtc(ts);
        const Date d = {ts.year, ts.month, ts.day};
        memcpy(buf, &d, sizeof d);
        break;
    }
    case typeTime: copyOutTime(ts, buf); break;
    default: memcpy(buf, &ts, sizeof ts); break;
    }
}

bool __decode_timestamp_iso(const char* text, const char** end, TimeStamp& ts) {
    ZRN_ASSERT(text != nullptr);
    if (decodeCommonForm(text, end, ts))
        return true;
    memset(&ts, 0, sizeof ts);
    ts.tzoff = INT16_MIN;
    const char* p = text;
    long value[pEnd] = {};
    bool zone = false, zoneNegative = false, bc = false, dated = false, ok = true;

    long first;
    bool negative;
    size_t digits;
    if (!readNumber(p, first, negative, digits) || (*p != '-' && *p != ':')) {
        ok = false;
    } else {
        dated = *p == '-';
        int part = dated ? pYear : pHour;
        value[part] = first;
        for (;;) {
            // The separator after the number; a sign after the seconds or the fraction opens the
            // zone instead (straight after the seconds the fraction stays 0).
            if ((part == pSec || part == pFrac) && (*p == '+' || *p == '-')) {
                part = pZoneHour;
            } else {
                if (*p == '\0')
                    break;
                ++p;
                ++part;
            }
            if (*p == '\0')
                break;
            bool bad = false;
            if (startsWithBC(p, bad)) {
                if (bad)
                    ok = false;
                else
                    bc = true;
                break;
            }
            if (part >= pEnd)
                break;  // text after the zone is ignored
            long v;
            if (!readNumber(p, v, negative, digits)) {
                ok = false;
                break;
            }
            if (part == pFrac)
                v = scaleFraction(v, digits);
            if (part == pZoneHour) {
                zone = true;
                zoneNegative = negative;
            }
            value[part] = v;
        }
        // Seconds of the zone offset (-00:00:30): no record holds them, so the value is no value here
        // rather than another instant.
        if (ok && !bc && part >= pEnd && zone && p > text && p[-1] == ':') {
            long zoneSeconds;
            bool zoneSecondsNegative;
            size_t zoneSecondsDigits;
            const char* after = p;
            if (readNumber(after, zoneSeconds, zoneSecondsNegative, zoneSecondsDigits)) {
                if (zoneSeconds != 0)
                    ok = false;
                p = after;
            }
        }
        // Text after the zone minutes: only BC counts.
        if (ok && !bc && part >= pEnd) {
            bool bad = false;
            if (startsWithBC(p, bad) && !bad)
                bc = true;
        }
    }
    if (end)
        *end = p;
    if (!ok)
        return false;

    // A year written with a minus or as 0000 counts astronomically, as ISO 8601 and SQLite's date
    // functions count it (0000 is 1 BC, -0001 is 2 BC); the records count BC years from -1. The
    // null date 0000-00-00 stays null.
    if (dated && !bc && value[pYear] <= 0 && (value[pYear] != 0 || value[pMonth] != 0 || value[pDay] != 0))
        --value[pYear];
    // Every number must fit its field: nothing is wrapped into a wrong value.
    if (!fits<int16_t>(value[pYear]) || !fits<uint8_t>(value[pMonth]) || !fits<uint8_t>(value[pDay]) ||
        !fits<uint8_t>(value[pHour]) || !fits<uint8_t>(value[pMin]) || !fits<uint8_t>(value[pSec]) ||
        value[pFrac] < 0 || value[pFrac] > 999999999)
        return false;
    ts.year = (int16_t)(bc ? -value[pYear] : value[pYear]);
    ts.month = (uint8_t)value[pMonth];
    ts.day = (uint8_t)value[pDay];
    ts.hour = (uint8_t)value[pHour];
    ts.min = (uint8_t)value[pMin];
    ts.sec = (uint8_t)value[pSec];
    ts.frac = (uint32_t)value[pFrac];
    if (zone) {
        long hours = value[pZoneHour] < 0 ? -value[pZoneHour] : value[pZoneHour];
        if (hours > 99 || value[pZoneMin] < 0 || value[pZoneMin] > 59)
            return false;
        long off = hours * 60 + value[pZoneMin];
        ts.tzoff = (int16_t)(zoneNegative ? -off : off);
    }
    return true;
}

bool __decode_interval_iso(const char* text, const char** end, Interval& iv) {
    ZRN_ASSERT(text != nullptr);
    if (*text != 'P') {
        if (end)
            *end = text;
        return false;
    }
    memset(&iv, 0, sizeof iv);
    long years = 0, months = 0, days = 0, hours = 0, mins = 0, secs = 0, fracs = 0;
    bool timePart = false, afterPoint = false, secNegative = false, ok = true;
    const char* p = text + 1;
    for (;;) {
        if (*p == '\0')
            break;
        if (*p == 'T') {
            timePart = true;
            ++p;
            continue;
        }
        long v;
        bool negative;
        size_t digits;
        if (!readNumber(p, v, negative, digits)) {
            ok = false;
            break;
        }
        char c = *p;
        if (c != '\0')
            ++p;
        if (c == '.' && !afterPoint) {
            secs = v;
            secNegative = negative;
            afterPoint = true;
        } else if (c == 'S') {
            if (afterPoint) {
                long f = scaleFraction(v < 0 ? -v : v, digits);
                fracs = secNegative ? -f : f;
            } else {
                secs = v;
            }
            break;
        } else if (c == 'Y' && !afterPoint) {
            years = v;
        } else if (c == 'D' && !afterPoint) {
            days = v;
        } else if (c == 'H' && !afterPoint) {
            hours = v;
        } else if (c == 'M' && !afterPoint) {
            (timePart ? mins : months) = v;
        } else if (c == 'T' && !afterPoint) {
            timePart = true;  // a number before the T is ignored
        } else if (c == '\0' && !afterPoint) {
            break;
        } else {
            ok = false;
            break;
        }
    }
    if (end)
        *end = p;
    if (!ok)
        return false;
    if (!fits<int32_t>(years) || !fits<int8_t>(months) || !fits<int32_t>(days) || !fits<int8_t>(hours) ||
        !fits<int8_t>(mins) || !fits<int8_t>(secs))
        return false;
    iv.years = (int32_t)years;
    iv.months = (int8_t)months;
    iv.days = (int32_t)days;
    iv.hours = (int8_t)hours;
    iv.mins = (int8_t)mins;
    iv.secs = (int8_t)secs;
    iv.fracs = (int32_t)fracs;
    return true;
}

// Milliseconds since the Julian day epoch to the civil calendar, as SQLite's date functions do.
static bool decodeJulianMs(int64_t ms, TimeStamp& ts) {
    if (ms < 0 || ms > 464269060799999LL)  // up to 9999-12-31 23:59:59.999
        return false;
    int64_t Z = (ms + 43200000) / 86400000;
    int alpha = (int)((Z + 32044.75) / 36524.25) - 52;
    int64_t A = Z + 1 + alpha - (alpha + 100) / 4 + 25;
    int64_t B = A + 1524;
    int C = (int)((B - 122.1) / 365.25);
    int64_t D = (36525 * (C & 32767)) / 100;
    int E = (int)((B - D) / 30.6001);
    int day = (int)(B - D - (int)(30.6001 * E));
    int month = E < 14 ? E - 1 : E - 13;
    int year = month > 2 ? C - 4716 : C - 4715;
    if (year <= 0)
        --year;  // astronomical 0 is 1 BC, the record's -1
    int64_t t = (ms + 43200000) % 86400000;
    memset(&ts, 0, sizeof ts);
    ts.year = (int16_t)year;
    ts.month = (uint8_t)month;
    ts.day = (uint8_t)day;
    ts.hour = (uint8_t)(t / 3600000);
    ts.min = (uint8_t)((t / 60000) % 60);
    ts.sec = (uint8_t)((t % 60000) / 1000);
    ts.frac = (uint32_t)((t % 1000) * 1000000);
    ts.tzoff = INT16_MIN;
    return true;
}

bool __decode_timestamp_julianday(double day, TimeStamp& ts) {
    // Checked as a double first: a huge or NaN day number must not reach the integer conversion.
    double ms = day * 86400000.0 + 0.5;
    if (!(ms >= 0.0 && ms < 464269060800000.0))
        return false;
    return decodeJulianMs((int64_t)ms, ts);
}

bool __decode_timestamp_auto(double number, TimeStamp& ts) {
    if (number >= 0.0 && number < 5373484.5)
        return __decode_timestamp_julianday(number, ts);
    // Unix seconds from -4713-11-24 12:00:00 to 9999-12-31 23:59:59, rounded as SQLite rounds them.
    if (!(number >= -210866760000.0 && number <= 253402300799.0))
        return false;
    return decodeJulianMs((int64_t)(number * 1000.0 + 210866760000000.0 + 0.5), ts);
}

}  // namespace SQL
}  // namespace ZRN_NS
