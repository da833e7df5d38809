#include "platform/oci/OciValues.h"

#include "platform/CivilDays.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace ociStandIn {

namespace {

// The most digits a coefficient may have: NUMBER without precision rounds to it, and encodeNumber
// and decodeNumber refuse more. The largest 38-digit value stays below 2^128, so the coefficient
// fits the unsigned 128-bit integer.
constexpr int kMaxDigits = 38;
// The widest power of ten the 22-byte form takes, in either direction; it lies well inside the
// signed 16-bit field the power is stored in.
constexpr int kMaxPower = 400;

}  // namespace

bool parseNumber(const char* text, size_t len, Decimal& out) {
    // The text is copied into a string because Decimal::parse takes one. Space, tab, line feed and
    // carriage return are passed as the blank characters it may allow.
    return Decimal::parse(std::string(text, len), out, " \t\n\r");
}

// d is rounded before the fit is checked, so it is changed even when the result is false; a caller
// that needs the old value must keep a copy.
bool fitColumn(Decimal& d, int precision, int scale) {
    if (scale == -127) {
        // NUMBER without precision keeps 38 digits; FLOAT(b) about b x log10(2) of them.
        int sig = precision == 0 ? kMaxDigits : (int)std::ceil(precision * 0.30103);
        // Worked: FLOAT(126) gives ceil(126 x 0.30103) = ceil(37.93) = 38 digits, FLOAT(10) gives
        // 4, and precision 0 takes all 38.
        d.roundToSignificant((size_t)sig);
        // A floating column has no scale, so only the magnitude limits it: the leading digit's
        // power must stay below 126. Zero has no leading digit and always fits.
        return d.isZero() || d.leadingPower() < 126;
    }
    // Worked for NUMBER(5,2): 123.456 rounds to 123.46, whose leading power 2 is below 5 - 2 = 3,
    // so it fits. 999.999 rounds to 1000.00, power 3, and is refused. NUMBER(5,-2) rounds to
    // hundreds and allows leading powers up to 6.
    d.roundToScale(scale);
    return d.isZero() || d.leadingPower() < precision - scale;
}

std::string minimumText(const Decimal& d, bool leadingZero) {
    std::string plain = d.toText();
    // zero is the index of the zero before the point: 0 for "0.5", 1 for "-0.5", npos when the
    // integer part is not a lone zero.
    const size_t zero = plain.compare(0, 2, "0.") == 0 ? 0 : plain.compare(0, 3, "-0.") == 0 ? 1 : std::string::npos;
    // The limit counts the length without that zero, as the server writes it, so "0." followed by
    // 63 digits still takes the plain form.
    if (plain.size() - (zero != std::string::npos) <= 64) {
        // Without leadingZero, "0.5" becomes ".5" and "-0.25" becomes "-.25".
        if (!leadingZero && zero != std::string::npos)
            plain.erase(zero, 1);
        return plain;
    }
    // The scientific form is the first digit, then the other significant digits after a point,
    // with the leading power as exponent. 12345 x 10^-133 has power -129 and gives 1.2345E-129; a
    // power of 5 gives E+05, and a single digit drops the point, as in 7E+70.
    const size_t n = d.significantDigits();
    const long power = d.leadingPower();
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (n > 1)
        out += "." + d.digits.substr(1, n - 1);
    const std::string exponent = std::to_string(power < 0 ? -power : power);
    return out + (power < 0 ? "E-" : "E+") + (exponent.size() < 2 ? "0" : "") + exponent;
}

// The client form: a flag byte (0x80, bit 0 the sign), the power of ten as a signed 16-bit value
// and the digits as one unsigned 128-bit coefficient, all little-endian: value = coefficient x 10^power.
bool encodeNumber(const Decimal& d, unsigned char out[22]) {
    // Zeroing first leaves bytes 19 to 21, past the coefficient, at zero.
    memset(out, 0, 22);
    // The coefficient without the zeros that end a whole number.
    const size_t kept = d.scale > 0 ? d.digits.size() : d.significantDigits();
    // The count is checked before the loop, so the coefficient never passes 38 digits and cannot
    // overflow its 128 bits.
    if ((int)kept > kMaxDigits)
        return false;
    unsigned __int128 coef = 0;
    for (size_t i = 0; i < kept; ++i)
        coef = coef * 10 + (unsigned)(d.digits[i] - '0');
    // Worked: 12300 at scale 0 keeps "123", coefficient 123 and power (5 - 3) - 0 = 2. 1.25 at
    // scale 2 keeps all of "125", power (3 - 3) - 2 = -2.
    const long power = (long)(d.digits.size() - kept) - d.scale;
    // Zero is exempt from the range and is stored with power 0 below, whatever its scale.
    if (!d.isZero() && (power < -kMaxPower || power > kMaxPower))
        return false;
    // Bit 7 marks the byte as a number and bit 0 holds the sign; decodeNumber refuses any other
    // bit.
    out[0] = (unsigned char)(0x80 | (d.negative ? 1 : 0));
    int16_t p16 = (int16_t)(d.isZero() ? 0 : power);
    memcpy(out + 1, &p16, 2);
    memcpy(out + 3, &coef, 16);
    return true;
}

bool decodeNumber(const unsigned char in[22], Decimal& out) {
    // Refuses a flag byte without bit 7 or with any of bits 1 to 6 set.
    if ((in[0] & 0x80) == 0 || (in[0] & 0x7E) != 0)
        return false;
    int16_t power;
    unsigned __int128 coef;
    memcpy(&power, in + 1, 2);
    memcpy(&coef, in + 3, 16);
    Decimal d;
    d.negative = (in[0] & 1) != 0;
    // Peels decimal digits off the low end and puts each in front, so the most significant digit
    // ends first. A coefficient of 0 leaves no digits at all.
    while (coef > 0) {
        d.digits.insert(d.digits.begin(), (char)('0' + (int)(coef % 10)));
        coef /= 10;
    }
    // A 128-bit coefficient can reach 39 digits, so the digit count is checked after unpacking,
    // along with the power range encodeNumber would have refused.
    if ((int)d.digits.size() > kMaxDigits || power < -kMaxPower || power > kMaxPower)
        return false;
    // Worked: coefficient 123 with power 2 becomes "12300"; 125 with power -2 becomes "125" at
    // scale 2, that is 1.25.
    if (power > 0)
        d.digits.append((size_t)power, '0');
    else
        d.scale = -power;
    d.normalize();
    // out is assigned only here, so a refused form leaves it unchanged.
    out = d;
    return true;
}

namespace {

// The calendar's year of the server's: 1 BC (-1) is the year 0.
int64_t calendarYear(int year) {
    // Worked: -1 (1 BC) becomes 0 and -4712 becomes -4711; positive years stay as they are.
    return year < 0 ? (int64_t)year + 1 : year;
}

// The inverse of calendarYear: 0 becomes -1 and -4711 becomes -4712, so the server never gets a
// year 0 back.
int serverYear(int64_t year) {
    return (int)(year <= 0 ? year - 1 : year);
}

// Reads exactly digits digits. On failure i may already be past some of them and out is untouched,
// so every caller gives up on the whole text.
bool readInt(std::string_view s, size_t& i, int digits, int& out) {
    int v = 0;
    for (int k = 0; k < digits; ++k, ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Reads one or more digits, failing when there is none or when the value passes limit. Checking
// after each digit keeps v at most limit x 10 + 9, far inside int64_t for the limits passed here
// (999999999 and 11).
bool readNumber(std::string_view s, size_t& i, int64_t limit, int64_t& out) {
    size_t start = i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (s[i] - '0');
        if (v > limit)
            return false;
        ++i;
    }
    out = v;
    return i > start;
}

// An absent fraction is 0 and succeeds, but a point needs at least one digit. Up to nine digits
// count, and later ones may only be zeros; the result is scaled to nanoseconds. ".5" gives
// 500000000, ".1234567890" gives 123456789, and ".0000000001" fails.
bool readFraction(std::string_view s, size_t& i, uint32_t& nanos) {
    nanos = 0;
    if (i >= s.size() || s[i] != '.')
        return true;
    ++i;
    int n = 0;
    uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (n < 9) {
            v = v * 10 + (uint32_t)(s[i] - '0');
        } else if (s[i] != '0') {
            return false;  // finer than a nanosecond
        }
        ++n;
        ++i;
    }
    if (n == 0)
        return false;
    for (int k = n; k < 9; ++k)
        v *= 10;
    nanos = v;
    return true;
}

}  // namespace

bool DateTimeValue::valid() const {
    // Checks the year is from -4712 to 9999 without year 0, and that the day exists in the
    // reformed calendar, so 02-30 and 1582-10-10 fail. The time must lie within one day and nanos
    // below a second. A zone, when present, must run from -12:59 (-779 minutes) to +14:00 (840).
    return year >= -4712 && year <= 9999 && year != 0 && month >= 1 && month <= 12 && day >= 1 &&
           zrnPlatform::reformed::exists(calendarYear(year), (unsigned)month, (unsigned)day) && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 &&
           second < 60 && nanos < 1000000000u && (!hasZone || (zoneMinutes >= -12 * 60 - 59 && zoneMinutes <= 14 * 60));
}

// Accepts blanks, an optional sign, one or two hour digits, ':', exactly two minute digits, then
// blanks and nothing more. "+05:30" gives 330 and "-3:00" gives -180. minutes is written only on
// success.
bool parseZone(const char* text, size_t len, int& minutes) {
    const std::string_view s(text, len);
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        sign = s[i++] == '-' ? -1 : 1;
    int h = 0, m = 0;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 2)
        h = h * 10 + (s[i++] - '0');
    if (i == start || i >= s.size() || s[i] != ':')
        return false;
    ++i;
    if (!readInt(s, i, 2, m))
        return false;
    while (i < s.size() && s[i] == ' ')
        ++i;
    // Hours reach 14 only as 14:00 in either direction. "-14:00" passes here; DateTimeValue::parse
    // then narrows negative zones through valid().
    if (i != s.size() || h > 14 || m > 59 || (h == 14 && m > 0))
        return false;
    minutes = sign * (h * 60 + m);
    return true;
}

bool DateTimeValue::parse(std::string_view s, DateTimeValue& out) {
    DateTimeValue v;
    size_t i = 0;
    int sign = 1;
    // The leading minus is the sign of the year only: "-0044-03-15" is 44 BC. "-0000" ends as year
    // 0, which valid() refuses.
    if (i < s.size() && s[i] == '-') {
        sign = -1;
        ++i;
    }
    if (!readInt(s, i, 4, v.year) || i >= s.size() || s[i++] != '-' || !readInt(s, i, 2, v.month) ||
        i >= s.size() || s[i++] != '-' || !readInt(s, i, 2, v.day))
        return false;
    v.year *= sign;
    // A time is read only when a blank or T is followed by a digit. So "2020-01-01 +05:00" is a
    // date at midnight with a zone, not a bad time.
    if (i < s.size() && (s[i] == ' ' || s[i] == 'T') && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
        ++i;
        if (!readInt(s, i, 2, v.hour) || i >= s.size() || s[i++] != ':' || !readInt(s, i, 2, v.minute) ||
            i >= s.size() || s[i++] != ':' || !readInt(s, i, 2, v.second) || !readFraction(s, i, v.nanos))
            return false;
    }
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i < s.size()) {
        // Z counts only as the very last character. Anything else goes to parseZone, which also
        // skips blanks and refuses trailing text.
        if (s[i] == 'Z' && i + 1 == s.size()) {
            v.hasZone = true;
            v.zoneMinutes = 0;
        } else {
            if (!parseZone(s.data() + i, s.size() - i, v.zoneMinutes))
                return false;
            v.hasZone = true;
        }
    }
    if (!v.valid())
        return false;
    out = v;
    return true;
}

bool DateTimeValue::parseDefaultForm(std::string_view s, bool withTime, DateTimeValue& out) {
    static const char* const months[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                         "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; };
    auto punct = [](char c) { return c == '-' || c == '/' || c == '.' || c == ',' || c == ';' || c == ':' || c == ' '; };
    auto digits = [&](size_t& i, int most, int& v) {
        const size_t start = i;
        v = 0;
        while (i < s.size() && i - start < (size_t)most && s[i] >= '0' && s[i] <= '9')
            v = v * 10 + (s[i++] - '0');
        return i - start;
    };
    auto separator = [&](size_t& i) {
        const size_t start = i;
        while (i < s.size() && punct(s[i]))
            ++i;
        return i > start;
    };
    DateTimeValue v;
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    // The day takes one or two digits and must be followed by at least one punctuation character
    // or blank; its range is left to valid().
    if (digits(i, 2, v.day) == 0 || !separator(i))
        return false;
    size_t word = i;
    while (word < s.size() && ((s[word] >= 'A' && s[word] <= 'Z') || (s[word] >= 'a' && s[word] <= 'z')))
        ++word;
    std::string name;
    for (size_t k = i; k < word; ++k)
        name += upper(s[k]);
    v.month = 0;
    // A month matches by its full name or its first three letters, in any case. "MAR" and "march"
    // match; "MARC" and "MA" do not.
    for (int m = 0; m < 12 && name.size() >= 3; ++m)
        if (name == months[m] || name == std::string(months[m], 3))
            v.month = m + 1;
    if (v.month == 0)
        return false;
    i = word;
    if (!separator(i))
        return false;
    int year = 0;
    // digits stops at four. A three-digit year fails here; a five-digit year leaves one digit
    // behind and fails the final end check.
    const size_t n = digits(i, 4, year);
    if (n != 2 && n != 4)
        return false;
    if (n == 2) {
        // RR: the century that puts the year nearest the current one.
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        const int current = local.tm_year + 1900, century = current / 100 * 100, last = current % 100;
        // Worked with the current year 2024 (century 2000, last 24): "30" gives 2030 and "75"
        // gives 1975. With 2060 (last 60), "10" gives 2110 and "75" gives 2075. The process's
        // local clock is read, so the result depends on when this runs.
        v.year = century + year + (year < 50 && last >= 50 ? 100 : year >= 50 && last < 50 ? -100 : 0);
    } else {
        v.year = year;
    }
    size_t end = i;
    while (end < s.size() && s[end] == ' ')
        ++end;
    // A time is tried only with withTime and only when blanks after the year lead on to more text.
    // Without withTime, any text after the year's trailing blanks fails the final check.
    if (withTime && end > i && end < s.size()) {
        i = end;
        int hour = 0;
        // The hour is on the 12-hour clock, 1 to 12. The hour and the minute are each followed by
        // exactly one punctuation character.
        if (digits(i, 2, hour) == 0 || i >= s.size() || !punct(s[i]) || hour < 1 || hour > 12)
            return false;
        ++i;
        if (digits(i, 2, v.minute) != 2 || i >= s.size() || !punct(s[i]))
            return false;
        ++i;
        if (digits(i, 2, v.second) != 2)
            return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            const size_t start = i;
            uint32_t nanos = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9)
                nanos = nanos * 10 + (uint32_t)(s[i++] - '0');
            if (i == start)
                return false;
            for (size_t k = i - start; k < 9; ++k)
                nanos *= 10;
            v.nanos = nanos;
        }
        while (i < s.size() && s[i] == ' ')
            ++i;
        std::string meridian;
        // Dots are dropped from the meridian, so "A.M." and "pm" read as AM and PM.
        while (i < s.size() && (s[i] == '.' || (upper(s[i]) >= 'A' && upper(s[i]) <= 'Z')))
            if (s[i++] != '.')
                meridian += upper(s[i - 1]);
        if (meridian != "AM" && meridian != "PM")
            return false;
        // Worked: 12 AM is hour 0, 12 PM is 12, and 1 PM is 13.
        v.hour = hour % 12 + (meridian == "PM" ? 12 : 0);
        end = i;
        while (end < s.size() && s[end] == ' ')
            ++end;
        // A zone needs at least one blank after the meridian; text directly after it fails the end
        // check.
        if (end > i && end < s.size()) {
            if (!parseZone(s.data() + end, s.size() - end, v.zoneMinutes))
                return false;
            v.hasZone = true;
            end = s.size();
        }
    }
    if (end != s.size())
        return false;
    out = v;
    return true;
}

// Years print with at least four digits and a minus for BC, so -44 gives "-0044-03-15 ...". The
// fraction, when asked for, always has nine digits, and a zone reads like " +05:30".
std::string DateTimeValue::toText(bool fraction) const {
    char buf[80];
    int n = snprintf(buf, sizeof buf, "%s%04d-%02d-%02d %02d:%02d:%02d", year < 0 ? "-" : "", year < 0 ? -year : year,
                     month, day, hour, minute, second);
    std::string s(buf, (size_t)n);
    if (fraction) {
        n = snprintf(buf, sizeof buf, ".%09u", nanos);
        s.append(buf, (size_t)n);
    }
    if (hasZone) {
        int z = zoneMinutes < 0 ? -zoneMinutes : zoneMinutes;
        n = snprintf(buf, sizeof buf, " %c%02d:%02d", zoneMinutes < 0 ? '-' : '+', z / 60, z % 60);
        s.append(buf, (size_t)n);
    }
    return s;
}

void DateTimeValue::addMinutes(int64_t minutes) {
    // Works in minutes since 1970-01-01 00:00. Floor division keeps the time of day within 0 to
    // 1439, so a total of -1 gives day -1 at 23:59. Seconds, nanos and the zone fields stay as
    // they are.
    int64_t total = days() * 1440 + hour * 60 + minute + minutes;
    int64_t d = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
    int64_t rest = total - d * 1440;
    setDays(d);
    hour = (int)(rest / 60);
    minute = (int)(rest % 60);
}

int64_t DateTimeValue::days() const {
    // calendarYear converts the year before the calendar sees it, so 1 BC reaches it as year 0.
    return zrnPlatform::reformed::daysFromDate(calendarYear(year), (unsigned)month, (unsigned)day);
}

void DateTimeValue::setDays(int64_t days) {
    const zrnPlatform::CivilDate date = zrnPlatform::reformed::dateFromDays(days);
    // serverYear turns the calendar's year 0 back into -1.
    year = serverYear(date.year);
    month = (int)date.month;
    day = (int)date.day;
}

int64_t DateTimeValue::months() const {
    // Worked: January of 1 BC (-1) is 0, January of 1 AD is 12, and December of 2 BC (-2) is -1.
    return calendarYear(year) * 12 + month - 1;
}

void DateTimeValue::setMonths(int64_t months) {
    // Floor division makes -1 calendar year -1 and month 12, that is December of 2 BC. The day is
    // kept as it is, so January 31 moved by one month holds February 31 until valid() is asked.
    const int64_t y = months >= 0 ? months / 12 : -((-months + 11) / 12);
    year = serverYear(y);
    month = (int)(months - y * 12) + 1;
}

int sessionZoneMinutes(const DateTimeValue& at) {
    struct tm t;
    memset(&t, 0, sizeof t);
    // The year is clamped to 1902..2037, and February 29 becomes 28 because the clamped year may
    // not be a leap year. Dates outside that range get the end year's offset at the same month and
    // day.
    int year = at.year < 1902 ? 1902 : at.year > 2037 ? 2037 : at.year;
    t.tm_year = year - 1900;
    t.tm_mon = at.month - 1;
    t.tm_mday = at.month == 2 && at.day == 29 ? 28 : at.day;
    t.tm_hour = at.hour;
    t.tm_min = at.minute;
    // tm_isdst -1 lets mktime decide whether summer time applies at that local time.
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    struct tm local;
    // When mktime or localtime_r fails, the zone is taken as UTC (0). tm_gmtoff is in seconds
    // east, hence the division by 60.
    if (when == (time_t)-1 || !localtime_r(&when, &local))
        return 0;
    return (int)(local.tm_gmtoff / 60);
}

void takeSessionZone(DateTimeValue& t) {
    // A zone already present is kept, even when it differs from the session's.
    if (!t.hasZone) {
        t.zoneMinutes = sessionZoneMinutes(t);
        t.hasZone = true;
    }
}

bool IntervalValue::valid() const {
    // Year-month values need months from -11 to 11, years within nine digits, and the two never of
    // opposite sign; zero goes with either. Day-second values need each field below one of the
    // next larger unit. All their non-zero fields must share a sign, so -1 day with +2 hours
    // fails.
    if (yearMonth) {
        if (months <= -12 || months >= 12 || years < -999999999 || years > 999999999)
            return false;
        return !((years > 0 && months < 0) || (years < 0 && months > 0));
    }
    if (days < -999999999 || days > 999999999 || hours <= -24 || hours >= 24 || minutes <= -60 || minutes >= 60 ||
        seconds <= -60 || seconds >= 60 || nanos <= -1000000000 || nanos >= 1000000000)
        return false;
    bool pos = days > 0 || hours > 0 || minutes > 0 || seconds > 0 || nanos > 0;
    bool neg = days < 0 || hours < 0 || minutes < 0 || seconds < 0 || nanos < 0;
    return !(pos && neg);
}

bool IntervalValue::parse(const std::string& s, bool yearMonth, IntervalValue& out) {
    IntervalValue v;
    v.yearMonth = yearMonth;
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    // One sign in front applies to every field: "-3 04:05:06.5" gives days -3, hours -4, minutes
    // -5, seconds -6 and nanos -500000000.
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        sign = s[i++] == '-' ? -1 : 1;
    int64_t a = 0, b = 0;
    if (yearMonth) {
        // The month part goes through readNumber with a limit of 11, so "1-12" fails there rather
        // than carrying into a year.
        if (!readNumber(s, i, 999999999, a) || i >= s.size() || s[i++] != '-' || !readNumber(s, i, 11, b))
            return false;
        v.years = (int32_t)(sign * a);
        v.months = (int32_t)(sign * b);
    } else {
        int h = 0, m = 0, sec = 0;
        uint32_t nanos = 0;
        // The day count is followed by exactly one blank, then two-digit hours, minutes and
        // seconds. A value such as 24 hours reads here but is refused by valid().
        if (!readNumber(s, i, 999999999, a) || i >= s.size() || s[i++] != ' ' || !readInt(s, i, 2, h) ||
            i >= s.size() || s[i++] != ':' || !readInt(s, i, 2, m) || i >= s.size() || s[i++] != ':' ||
            !readInt(s, i, 2, sec) || !readFraction(s, i, nanos))
            return false;
        v.days = (int32_t)(sign * a);
        v.hours = sign * h;
        v.minutes = sign * m;
        v.seconds = sign * sec;
        v.nanos = sign * (int32_t)nanos;
    }
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i != s.size() || !v.valid())
        return false;
    out = v;
    return true;
}

// Worked: 1 year 6 months gives "+01-06", and 3 days 4:05:06.5 gives "+03 04:05:06.500000".
// 123456789 nanos keep all nine digits, and a zero interval prints with +.
std::string IntervalValue::serverText() const {
    char buf[80];
    int n;
    if (yearMonth) {
        bool neg = years < 0 || months < 0;
        n = snprintf(buf, sizeof buf, "%c%02d-%02d", neg ? '-' : '+', std::abs(years), std::abs(months));
    } else {
        bool neg = days < 0 || hours < 0 || minutes < 0 || seconds < 0 || nanos < 0;
        const int fraction = std::abs(nanos);
        n = snprintf(buf, sizeof buf, "%c%02d %02d:%02d:%02d.", neg ? '-' : '+', std::abs(days), std::abs(hours),
                     std::abs(minutes), std::abs(seconds));
        n += fraction % 1000 == 0 ? snprintf(buf + n, sizeof buf - (size_t)n, "%06d", fraction / 1000)
                                  : snprintf(buf + n, sizeof buf - (size_t)n, "%09d", fraction);
    }
    return std::string(buf, (size_t)n);
}

// Unlike serverText, the leading field is not padded and the fraction always has nine digits: "+3
// 04:05:06.500000000".
std::string IntervalValue::toText() const {
    char buf[80];
    int n;
    if (yearMonth) {
        bool neg = years < 0 || months < 0;
        n = snprintf(buf, sizeof buf, "%c%d-%02d", neg ? '-' : '+', std::abs(years), std::abs(months));
    } else {
        bool neg = days < 0 || hours < 0 || minutes < 0 || seconds < 0 || nanos < 0;
        n = snprintf(buf, sizeof buf, "%c%d %02d:%02d:%02d.%09d", neg ? '-' : '+', std::abs(days), std::abs(hours),
                     std::abs(minutes), std::abs(seconds), std::abs(nanos));
    }
    return std::string(buf, (size_t)n);
}

}  // namespace ociStandIn
