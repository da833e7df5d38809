#include "platform/oci/OciValues.h"

#include "platform/CivilDays.h"
#include "platform/DecimalDigits.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

namespace ociStandIn {

namespace {

constexpr int kMaxDigits = 38;
constexpr int kMaxPower = 400;

void normalize(Decimal& d) {
    size_t lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == '0')
        ++lead;
    d.digits.erase(0, lead);
    d.exp -= (int)lead;
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty()) {
        d.negative = false;
        d.exp = 0;
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool Decimal::parse(const char* text, size_t len, Decimal& out) {
    size_t i = 0, end = len;
    while (i < end && isBlank(text[i]))
        ++i;
    while (end > i && isBlank(text[end - 1]))
        --end;
    Decimal d;
    if (i < end && (text[i] == '+' || text[i] == '-'))
        d.negative = text[i++] == '-';
    bool any = false, point = false;
    int intDigits = 0;
    for (; i < end; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            d.digits.push_back(c);
            if (!point)
                ++intDigits;
            any = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any)
        return false;
    long exp10 = 0;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < end && (text[i] == '+' || text[i] == '-'))
            neg = text[i++] == '-';
        if (i >= end)
            return false;
        for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
            exp10 = exp10 * 10 + (text[i] - '0');
            if (exp10 > 100000)
                return false;
        }
        if (neg)
            exp10 = -exp10;
    }
    if (i != end)
        return false;
    d.exp = intDigits + (int)exp10;
    normalize(d);
    out = d;
    return true;
}

bool Decimal::fromDouble(double v, Decimal& out) {
    if (!std::isfinite(v))
        return false;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    if (res.ec != std::errc())
        return false;
    return parse(buf, (size_t)(res.ptr - buf), out);
}

Decimal Decimal::fromInt(int64_t v) {
    Decimal d;
    std::string s = std::to_string(v);
    parse(s.data(), s.size(), d);
    return d;
}

Decimal Decimal::fromUInt(uint64_t v) {
    Decimal d;
    std::string s = std::to_string(v);
    parse(s.data(), s.size(), d);
    return d;
}

bool Decimal::toUInt(uint64_t& out) const {
    if (isZero()) {
        out = 0;
        return true;
    }
    if (negative || !isInteger() || exp > 20)
        return false;
    uint64_t v = 0;
    for (int i = 0; i < exp; ++i) {
        unsigned digit = i < (int)digits.size() ? (unsigned)(digits[i] - '0') : 0;
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

bool Decimal::toInt(int64_t& out) const {
    Decimal magnitude = *this;
    magnitude.negative = false;
    uint64_t v;
    if (!magnitude.toUInt(v))
        return false;
    if (negative) {
        if (v > (uint64_t)INT64_MAX + 1)
            return false;
        out = v == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)v;
    } else {
        if (v > (uint64_t)INT64_MAX)
            return false;
        out = (int64_t)v;
    }
    return true;
}

bool Decimal::toDouble(double& out) const {
    std::string s = (negative ? "-0." : "0.") + (digits.empty() ? std::string("0") : digits) + "e" +
                    std::to_string(exp);
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

std::string Decimal::toText() const {
    if (isZero())
        return "0";
    std::string s = negative ? "-" : "";
    int n = (int)digits.size();
    if (exp <= 0) {
        s += "0.";
        s.append((size_t)-exp, '0');
        s += digits;
    } else if (exp >= n) {
        s += digits;
        s.append((size_t)(exp - n), '0');
    } else {
        s += digits.substr(0, (size_t)exp);
        s += '.';
        s += digits.substr((size_t)exp);
    }
    return s;
}

void Decimal::roundToDigits(int count) {
    long point = exp;
    zrnPlatform::roundDigits(digits, count < 0 ? 0 : count, point);
    exp = (int)point;
    normalize(*this);
}

void Decimal::roundToScale(int scale) {
    long point = exp;
    zrnPlatform::roundDigits(digits, (long)exp + scale, point);
    exp = (int)point;
    normalize(*this);
}

bool Decimal::fitColumn(int precision, int scale) {
    if (scale == -127) {
        // NUMBER without precision keeps 38 digits; FLOAT(b) about b x log10(2) of them.
        int sig = precision == 0 ? kMaxDigits : (int)std::ceil(precision * 0.30103);
        roundToDigits(sig);
        return exp <= 126;
    }
    roundToScale(scale);
    return isZero() || exp <= precision - scale;
}

// The client form: a flag byte (0x80, bit 0 the sign), the power of ten as a signed 16-bit value
// and the digits as one unsigned 128-bit coefficient, all little-endian: value = coefficient x 10^power.
bool Decimal::encode(unsigned char out[22]) const {
    memset(out, 0, 22);
    if ((int)digits.size() > kMaxDigits)
        return false;
    unsigned __int128 coef = 0;
    for (char c : digits)
        coef = coef * 10 + (unsigned)(c - '0');
    int power = exp - (int)digits.size();
    if (!isZero() && (power < -kMaxPower || power > kMaxPower))
        return false;
    out[0] = (unsigned char)(0x80 | (negative ? 1 : 0));
    int16_t p16 = (int16_t)(isZero() ? 0 : power);
    memcpy(out + 1, &p16, 2);
    memcpy(out + 3, &coef, 16);
    return true;
}

bool Decimal::decode(const unsigned char in[22], Decimal& out) {
    if ((in[0] & 0x80) == 0 || (in[0] & 0x7E) != 0)
        return false;
    int16_t power;
    unsigned __int128 coef;
    memcpy(&power, in + 1, 2);
    memcpy(&coef, in + 3, 16);
    Decimal d;
    d.negative = (in[0] & 1) != 0;
    std::string text;
    while (coef > 0) {
        text.insert(text.begin(), (char)('0' + (int)(coef % 10)));
        coef /= 10;
    }
    if ((int)text.size() > kMaxDigits)
        return false;
    d.digits = text;
    d.exp = power + (int)text.size();
    normalize(d);
    out = d;
    return true;
}

namespace {

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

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
    return year >= -4712 && year <= 9999 && year != 0 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month) && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 &&
           second < 60 && nanos < 1000000000u && (!hasZone || (zoneMinutes >= -12 * 60 - 59 && zoneMinutes <= 14 * 60));
}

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
    if (i != s.size() || h > 14 || m > 59 || (h == 14 && m > 0))
        return false;
    minutes = sign * (h * 60 + m);
    return true;
}

bool DateTimeValue::parse(std::string_view s, DateTimeValue& out) {
    DateTimeValue v;
    size_t i = 0;
    int sign = 1;
    if (i < s.size() && s[i] == '-') {
        sign = -1;
        ++i;
    }
    if (!readInt(s, i, 4, v.year) || i >= s.size() || s[i++] != '-' || !readInt(s, i, 2, v.month) ||
        i >= s.size() || s[i++] != '-' || !readInt(s, i, 2, v.day))
        return false;
    v.year *= sign;
    if (i < s.size() && (s[i] == ' ' || s[i] == 'T') && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
        ++i;
        if (!readInt(s, i, 2, v.hour) || i >= s.size() || s[i++] != ':' || !readInt(s, i, 2, v.minute) ||
            i >= s.size() || s[i++] != ':' || !readInt(s, i, 2, v.second) || !readFraction(s, i, v.nanos))
            return false;
    }
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i < s.size()) {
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
    int64_t days = zrnPlatform::daysFromCivil(year, (unsigned)month, (unsigned)day);
    int64_t total = days * 1440 + hour * 60 + minute + minutes;
    int64_t d = total >= 0 ? total / 1440 : -((-total + 1439) / 1440);
    int64_t rest = total - d * 1440;
    const zrnPlatform::CivilDate date = zrnPlatform::civilFromDays(d);
    year = (int)date.year;
    month = (int)date.month;
    day = (int)date.day;
    hour = (int)(rest / 60);
    minute = (int)(rest % 60);
}

int sessionZoneMinutes(const DateTimeValue& at) {
    struct tm t;
    memset(&t, 0, sizeof t);
    int year = at.year < 1902 ? 1902 : at.year > 2037 ? 2037 : at.year;
    t.tm_year = year - 1900;
    t.tm_mon = at.month - 1;
    t.tm_mday = at.month == 2 && at.day == 29 ? 28 : at.day;
    t.tm_hour = at.hour;
    t.tm_min = at.minute;
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    struct tm local;
    if (when == (time_t)-1 || !localtime_r(&when, &local))
        return 0;
    return (int)(local.tm_gmtoff / 60);
}

void takeSessionZone(DateTimeValue& t) {
    if (!t.hasZone) {
        t.zoneMinutes = sessionZoneMinutes(t);
        t.hasZone = true;
    }
}

bool IntervalValue::valid() const {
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
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        sign = s[i++] == '-' ? -1 : 1;
    int64_t a = 0, b = 0;
    if (yearMonth) {
        if (!readNumber(s, i, 999999999, a) || i >= s.size() || s[i++] != '-' || !readNumber(s, i, 11, b))
            return false;
        v.years = (int32_t)(sign * a);
        v.months = (int32_t)(sign * b);
    } else {
        int h = 0, m = 0, sec = 0;
        uint32_t nanos = 0;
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
