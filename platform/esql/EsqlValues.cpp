// Decimals, day numbers, DATETIME and INTERVAL values of the runtime.
#include "platform/esql/EsqlValues.h"
#include "platform/esql/EsqlArithmetic.h"
#include "platform/esql/esqlpairs.h"

#include "platform/CivilDays.h"
#include "platform/ExactDecimal.h"
#include "platform/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <vector>

namespace esql {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Pairs from position top downwards; leading and trailing zero pairs are dropped.
int makeDec(const std::vector<int>& pairs, int top, bool negative, esql_dec* dec) {
    // Trims zero pairs at both ends so dgts holds only significant pairs, and exp is top less the
    // leading pairs dropped. Example: pairs {0, 12, 34, 0} with top 2 give first 1, last 3, exp 1,
    // ndgts 2 and dgts {12, 34}.
    size_t first = 0, last = pairs.size();
    while (first < last && pairs[first] == 0)
        ++first;
    while (last > first && pairs[last - 1] == 0)
        --last;
    // Cleared before the sign is set, so an all-zero input returns with ndgts 0 and exp 0 and only
    // the sign filled in. Sign 1 means positive and 0 negative.
    memset(dec, 0, sizeof *dec);
    dec->sign = negative ? 0 : 1;
    if (first == last)
        return 0;
    // Overflow is judged on significant pairs only, after both trims, and dec has already been
    // cleared by then.
    if (last - first > ESQL_DEC_PAIRS)
        return errOverflow;
    dec->exp = (int16_t)(top - (int)first);
    dec->ndgts = (int16_t)(last - first);
    for (size_t i = first; i < last; ++i)
        dec->dgts[i - first] = (char)pairs[i];
    return 0;
}

int fieldPos(int field) {
    return esql_field_position(field);
}

// Fields of a qualifier in order, the fraction last (as code 12).
std::vector<int> fieldsOf(int start, int end) {
    // Codes step by two from start up to SECOND, so a qualifier that starts past SECOND yields
    // only the fraction entry.
    std::vector<int> out;
    for (int f = start; f <= ESQL_TU_SECOND && f <= end; f += 2)
        out.push_back(f);
    if (end > ESQL_TU_SECOND)
        out.push_back(ESQL_TU_FRAC);
    return out;
}

int fracDigits(int end) {
    // For an end past SECOND, the end code less 10 is the count of fraction digits. Any other end
    // has none.
    return end > ESQL_TU_SECOND ? end - 10 : 0;
}

// A count of zero or below gives 1. Callers pass small counts.
int64_t pow10(int n) {
    int64_t v = 1;
    while (n-- > 0)
        v *= 10;
    return v;
}

// Microseconds cut to the fraction digits of a qualifier, as three pairs at positions 0, -1, -2.
void putFraction(std::vector<int>& pairs, size_t at, int64_t micro, int end) {
    // The fraction is cut, not rounded. With three digits kept, unit is 1000 and 123456 becomes
    // 123000, stored as pairs 12, 30 and 0.
    int n = fracDigits(end);
    int64_t unit = pow10(6 - n);
    micro = micro / unit * unit;
    pairs[at] = (int)(micro / 10000);
    pairs[at + 1] = (int)(micro / 100 % 100);
    pairs[at + 2] = (int)(micro % 100);
}


int daysInMonth(int y, int m) {
    // Uses the Gregorian leap rule. m must lie in 1..12 because it indexes the table directly.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        return 29;
    return days[m - 1];
}

// The field values of a DATETIME or INTERVAL text under a qualifier. values[i] follows
// fieldsOf; the fraction comes as microseconds.
int parseFields(const char* text, int qual, bool interval, std::vector<int64_t>& values, bool* negative) {
    int start = ESQL_QUAL_START(qual), end = ESQL_QUAL_END(qual);
    // Rejects a reversed qualifier, a start past SECOND other than the fraction, and a fraction
    // end beyond F5.
    if (start > end || (start > ESQL_TU_SECOND && start != ESQL_TU_FRAC) || end > ESQL_TU_F5)
        return errDtField;
    std::vector<int> fields = fieldsOf(start, end);
    const char* p = text;
    while (*p == ' ')
        ++p;
    *negative = false;
    // Only intervals take a leading minus. A datetime that starts with '-' fails when its first
    // digit is read.
    if (interval && *p == '-') {
        *negative = true;
        ++p;
    }
    // Counts the digits owed to the fields after the first, so an interval's leading field gets
    // the qualifier length less these. Example: length 5 with DAY TO HOUR leaves 3 digits for the
    // day.
    int restDigits = 0;
    for (size_t i = 1; i < fields.size(); ++i)
        restDigits += fields[i] == ESQL_TU_FRAC ? fracDigits(end) : 2;
    values.assign(fields.size(), 0);
    for (size_t i = 0; i < fields.size(); ++i) {
        int f = fields[i];
        if (i > 0) {
            char sep = f == ESQL_TU_MONTH || f == ESQL_TU_DAY ? '-'
                       : f == ESQL_TU_HOUR                    ? ' '
                       : f == ESQL_TU_FRAC                    ? '.'
                                                              : ':';
            // Checked before the separator test, so text that ends right after the seconds is
            // accepted with a zero fraction.
            if (f == ESQL_TU_FRAC && *p == '\0')
                break;  // the fraction may be left out
            // A digit or the end of text where a separator belongs means a digit count is off,
            // reported as errDtField. Any other character gives errDtNonNumeric.
            if (*p != sep)
                return *p == '\0' || isDigit(*p) ? errDtField : errDtNonNumeric;
            ++p;
        }
        int maxDigits;
        // A leading fraction takes up to 5 digits, a datetime year 4 and any other field 2. Digits
        // beyond the cap are left for the separator check or the trailing check to reject.
        if (f == ESQL_TU_FRAC)
            maxDigits = i == 0 ? 5 : fracDigits(end);
        else if (i == 0)
            maxDigits = interval ? ESQL_QUAL_LEN(qual) - restDigits : (f == ESQL_TU_YEAR ? 4 : 2);
        else
            maxDigits = 2;
        // An interval whose length does not cover its lower fields leaves the leading field no
        // digits.
        if (maxDigits < 1)
            return errDtField;
        int64_t v = 0;
        int n = 0;
        while (isDigit(*p) && n < maxDigits) {
            v = v * 10 + (*p++ - '0');
            ++n;
        }
        if (n == 0)
            return errDtNonNumeric;
        // Scales the fraction to microseconds by the number of digits actually typed: ".5" gives
        // 500000 and ".05" gives 50000.
        if (f == ESQL_TU_FRAC)
            v *= pow10(6 - n);
        values[i] = v;
    }
    while (*p == ' ')
        ++p;
    // A leftover digit means some field had more digits than allowed.
    if (*p != '\0')
        return isDigit(*p) ? errDtField : errDtExtra;
    return 0;
}

// Odd-length input leaves a one-character last piece, so callers pad to even length first.
std::vector<std::string> splitDigits(const std::string& digits) {
    std::vector<std::string> out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(digits.substr(i, 2));
    return out;
}

locale_t cLocale() {
    // Built once, on first use. strtod_l reads '.' as the point with it, whatever the process
    // locale is.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

}  // namespace

bool numberText(const std::string& text, double& out) {
    // The form is checked first, so strtod_l only sees text that the platform accepts as a decimal
    // number.
    if (!zrnPlatform::isDecimalNumberText(text.data(), text.size()))
        return false;
    out = strtod_l(text.c_str(), nullptr, cLocale());
    return true;
}

int pairAt(const esql_dec& dec, int position) {
    return esql_pair_at(&dec, position);
}

// Splits text into a sign, the significant digits with no leading or trailing zeros, and point, so
// the value is 0.digits times ten to the power point. Example: "-0.0120e2" gives negative, digits
// "12" and point 1, that is -1.2.
int readDecimal(const std::string& text, bool& negative, std::string& digits, long& point) {
    size_t i = 0, end = text.size();
    while (i < end && isspace((unsigned char)text[i]))
        ++i;
    while (end > i && isspace((unsigned char)text[end - 1]))
        --end;
    if (!zrnPlatform::isDecimalNumberText(text.data() + i, end - i))
        return errNotNumeric;
    negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-')
        ++i;
    digits.clear();
    point = 0;
    bool seenPoint = false;
    for (; i < end && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            seenPoint = true;
        } else if (digits.empty() && text[i] == '0') {
            point -= seenPoint ? 1 : 0;
        } else {
            digits += text[i];
            point += seenPoint ? 0 : 1;
        }
    }
    if (i < end) {
        // Exponents beyond any type's range are held at a bound that is still beyond it.
        bool down = text[++i] == '-';
        if (text[i] == '+' || text[i] == '-')
            ++i;
        long e = 0;
        for (; i < end; ++i)
            e = e < 100000 ? e * 10 + (text[i] - '0') : e;
        point += down ? -e : e;
    }
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    // Zero always comes out as empty digits with point 0, whatever exponent was written.
    if (digits.empty())
        point = 0;
    return 0;
}

int integerOfText(const std::string& text, int64_t& out) {
    bool negative;
    std::string digits;
    long point;
    int rc = readDecimal(text, negative, digits, point);
    if (rc != 0)
        return rc;
    // point counts the integer digits, so more than 19 cannot fit. The fraction digits are never
    // read, which cuts toward zero.
    if (point > 19)
        return errOverflow;
    unsigned __int128 v = 0;
    // Positions past the end of digits are trailing zeros: "1e2" gives digits "1" and point 3,
    // which is the value 100.
    for (long k = 0; k < point; ++k)
        v = v * 10 + (unsigned)(k < (long)digits.size() ? digits[(size_t)k] - '0' : 0);
    // The negative side allows one more, so INT64_MIN is reached.
    if (v > (unsigned __int128)INT64_MAX + (negative ? 1 : 0))
        return errOverflow;
    // Negating in unsigned arithmetic avoids signed overflow for INT64_MIN.
    out = negative ? (int64_t)(0 - (uint64_t)v) : (int64_t)v;
    return 0;
}

int fitDecimalText(const std::string& text, int precision, int scale, std::string& out) {
    // out stays empty for zero and whenever rounding leaves the value unchanged, so only a changed
    // value comes back as text.
    out.clear();
    zrnPlatform::ExactDecimal d;
    if (!zrnPlatform::ExactDecimal::parse(text, d, " \t\n\r\f\v"))
        return errNotNumeric;
    if (d.isZero())
        return 0;
    const zrnPlatform::ExactDecimal given = d;
    // Digits kept: those up to the scale, or the precision's count of significant ones.
    if (scale == 255) {
        // A decimal keeps 16 digit pairs: 31 digits when the first one ends its pair.
        const int pairs = d.leadingPower() % 2 == 0 ? 2 * ESQL_DEC_PAIRS - 1 : 2 * ESQL_DEC_PAIRS;
        // A scale of 255 marks a floating decimal. The precision caps the significant digits, but
        // never above what the pairs can hold.
        d.roundToSignificant((size_t)std::min(precision, pairs));
    } else
        d.roundToScale(scale);
    const long point = d.leadingPower() + 1;  // digits before the point
    // With a fixed scale, the integer digits must fit precision less scale. Example: precision 5,
    // scale 2 and 1234.5 round to 4 integer digits against 3 allowed, giving errPrecision.
    if (scale != 255 && !d.isZero() && point > precision - scale)
        return errPrecision;
    // A floating decimal holds 1e-130 to 9.99...e124, as arithmetic does.
    if (scale == 255 && !d.isZero() && (d.leadingPower() >= 125 || d.leadingPower() < -130))
        return errOverflow;
    // The rounded value is compared with the value as parsed, not with the text, so "1.50" under
    // scale 2 returns nothing.
    if (!(d == given))
        out = d.toText();
    return 0;
}

std::string decText(const esql_dec& dec) {
    // Zero of either sign prints as "0".
    if (dec.ndgts <= 0)
        return "0";
    std::string whole, frac;
    // Integer pairs run from exp down to position 1, and fraction pairs from position 0 down. Each
    // pair prints as two digits. Example: exp 1 with dgts {12, 34} gives whole "12", frac "34" and
    // the text "12.34".
    for (int pos = dec.exp; pos >= 1; --pos) {
        char two[8];
        snprintf(two, sizeof two, "%02d", pairAt(dec, pos) % 100);
        whole += two;
    }
    for (int pos = 0; pos > dec.exp - dec.ndgts; --pos) {
        char two[8];
        snprintf(two, sizeof two, "%02d", pairAt(dec, pos) % 100);
        frac += two;
    }
    size_t nz = whole.find_first_not_of('0');
    // Strips the zero that pads the leading pair, so exp 1 with dgts {5} prints "5", not "05".
    whole = nz == std::string::npos ? "0" : whole.substr(nz);
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    // Sign 0 marks a negative value.
    std::string text = dec.sign == 0 ? "-" : "";
    text += whole;
    if (!frac.empty())
        text += "." + frac;
    return text;
}

int centuryYear(int year) {
    // Adds the local year with its last two digits zeroed, so a year of 0 to 99 lands in the
    // present century.
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return year + (local.tm_year + 1900) / 100 * 100;
}

// Day 0 is 1899-12-31.
constexpr int32_t kDayZero = -25568;

int32_t daysFromCivil(int y, int m, int d) {
    // Shifts the library's day count by kDayZero so results count from this runtime's day zero.
    // civilFromDays below undoes the same shift.
    return (int32_t)(zrnPlatform::daysFromCivil(y, (unsigned)m, (unsigned)d) - kDayZero);
}

void civilFromDays(int32_t day, int* y, int* m, int* d) {
    const zrnPlatform::CivilDate date = zrnPlatform::civilFromDays((int64_t)day + kDayZero);
    *y = (int)date.year;
    *m = (int)date.month;
    *d = (int)date.day;
}

int fieldDigits(int field) {
    // A year has 4 digits, a fraction code has its own count (the code less 10), and other fields
    // have 2.
    return field == ESQL_TU_YEAR ? 4 : field > ESQL_TU_SECOND ? field - 10 : 2;
}

int dateTimeDigits(int start, int end) {
    // Example: YEAR TO DAY sums 4 + 2 + 2 = 8.
    int n = 0;
    for (int f : fieldsOf(start, end))
        n += f == ESQL_TU_FRAC ? fracDigits(end) : fieldDigits(f);
    return n;
}

DateTime decodeDateTime(const esql_dtime& value) {
    esql_datetime_fields f = esql_datetime_of(&value);
    DateTime dt;
    dt.year = f.year;
    dt.month = f.month;
    dt.day = f.day;
    dt.hour = f.hour;
    dt.minute = f.minute;
    dt.second = f.second;
    dt.micro = f.micro;
    return dt;
}

int encodeDateTime(const DateTime& dt, int qual, esql_dtime* value) {
    int start = ESQL_QUAL_START(qual), end = ESQL_QUAL_END(qual);
    // Positions 7 down to -2.
    std::vector<int> pairs(10, 0);
    // Position pos sits at index 7 - pos. The year takes indexes 0 and 1, and the fraction, at
    // positions 0, -1 and -2, takes indexes 7 to 9.
    auto put = [&](int pos, int v) { pairs[(size_t)(7 - pos)] = v; };
    // Fields outside the qualifier stay as zero pairs. makeDec drops those at either end, so exp
    // follows the qualifier's leading field.
    if (start <= ESQL_TU_YEAR) {
        put(7, dt.year / 100);
        put(6, dt.year % 100);
    }
    const int vals[] = {dt.month, dt.day, dt.hour, dt.minute, dt.second};
    for (int f = ESQL_TU_MONTH, i = 0; f <= ESQL_TU_SECOND; f += 2, ++i) {
        if (f >= start && f <= end)
            put(fieldPos(f), vals[i]);
    }
    if (end > ESQL_TU_SECOND)
        putFraction(pairs, 7, dt.micro, end);
    value->qual = (int16_t)qual;
    // A datetime is always encoded as positive.
    return makeDec(pairs, 7, false, &value->dec);
}

std::string dateTimeText(const DateTime& dt, int qual) {
    int start = ESQL_QUAL_START(qual), end = ESQL_QUAL_END(qual);
    std::string out;
    char buf[40];
    for (int f : fieldsOf(start, end)) {
        switch (f) {
        case ESQL_TU_YEAR: snprintf(buf, sizeof buf, "%04d", dt.year); break;
        // The separator comes only after an earlier field, so a qualifier that starts at MONTH
        // prints "MM-DD" with nothing before it.
        case ESQL_TU_MONTH: snprintf(buf, sizeof buf, "%s%02d", out.empty() ? "" : "-", dt.month); break;
        case ESQL_TU_DAY: snprintf(buf, sizeof buf, "%s%02d", out.empty() ? "" : "-", dt.day); break;
        case ESQL_TU_HOUR: snprintf(buf, sizeof buf, "%s%02d", out.empty() ? "" : " ", dt.hour); break;
        case ESQL_TU_MINUTE: snprintf(buf, sizeof buf, "%s%02d", out.empty() ? "" : ":", dt.minute); break;
        case ESQL_TU_SECOND: snprintf(buf, sizeof buf, "%s%02d", out.empty() ? "" : ":", dt.second); break;
        default: {
            int n = fracDigits(end);
            // The fraction is cut to its digit count: micro 123456 with two digits prints ".12".
            snprintf(buf, sizeof buf, "%s%0*lld", out.empty() ? "" : ".", n, (long long)(dt.micro / pow10(6 - n)));
        }
        }
        out += buf;
    }
    return out;
}

DateTime localNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    // Nanoseconds become microseconds by truncation.
    return DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min,         local.tm_sec,     now.tv_nsec / 1000};
}

int extendDateTime(const DateTime& value, int from, int to, const DateTime& now, DateTime& out) {
    const int start = ESQL_QUAL_START(from), end = ESQL_QUAL_END(from);
    int* const outFields[] = {&out.year, &out.month, &out.day, &out.hour, &out.minute, &out.second};
    const int* const given[] = {&value.year, &value.month, &value.day, &value.hour, &value.minute, &value.second};
    const int* const clock[] = {&now.year, &now.month, &now.day, &now.hour, &now.minute, &now.second};
    out = DateTime();
    // Fields above the source qualifier come from now and those inside it come from value. Those
    // below it take their lowest value: 1 for month and day, 0 for the time fields. Example: HOUR
    // TO MINUTE gets today's date, the given hour and minute, and second 0.
    for (int f = ESQL_TU_YEAR, i = 0; f <= ESQL_TU_SECOND; f += 2, ++i)
        *outFields[i] = f < start ? *clock[i] : f <= end ? *given[i] : f <= ESQL_TU_DAY ? 1 : 0;
    out.micro = start > ESQL_TU_SECOND ? now.micro : end > ESQL_TU_SECOND ? value.micro : 0;
    // Fields from the clock may make a day the month lacks.
    const int toStart = ESQL_QUAL_START(to), toEnd = ESQL_QUAL_END(to);
    // Checked only when the target holds both month and day. Without a year, the leap year 2000
    // stands in so 02-29 passes. Example: a given day 31 joined to a clock month of 30 days gives
    // errDtRange.
    if (toStart <= ESQL_TU_MONTH && toEnd >= ESQL_TU_DAY &&
        out.day > daysInMonth(toStart == ESQL_TU_YEAR ? out.year : 2000, out.month))
        return errDtRange;
    return 0;
}

Interval decodeInterval(const esql_dtime& value) {
    Interval iv;
    const esql_dec& d = value.dec;
    int start = ESQL_QUAL_START(value.qual), end = ESQL_QUAL_END(value.qual);
    iv.yearMonth = start <= ESQL_TU_MONTH;
    // A zero stored with sign 0 still reads as not negative.
    iv.negative = d.sign != 1 && d.ndgts > 0;
    // The leading field takes every pair from the exponent down to its own position.
    int own = fieldPos(start);
    int64_t lead = 0;
    // A fraction-only qualifier skips this loop and leaves lead at 0.
    for (int pos = d.exp; pos >= own && start <= ESQL_TU_SECOND; --pos)
        lead = lead * 100 + pairAt(d, pos);
    auto field = [&](int f) -> int64_t {
        if (f == start)
            return lead;
        // Fields outside the qualifier count as zero.
        if (f < start || f > end)
            return 0;
        return pairAt(d, fieldPos(f));
    };
    if (iv.yearMonth) {
        // Year-month intervals are held as total months, and day-second ones as total
        // microseconds.
        iv.months = field(ESQL_TU_YEAR) * 12 + field(ESQL_TU_MONTH);
    } else {
        const Micros seconds = ((field(ESQL_TU_DAY) * 24 + field(ESQL_TU_HOUR)) * 60 + field(ESQL_TU_MINUTE)) * 60 +
                               field(ESQL_TU_SECOND);
        iv.micro = seconds * 1000000 + (end > ESQL_TU_SECOND ? esql_fraction_micros(&d) : 0);
    }
    return iv;
}

int encodeInterval(const Interval& iv, int qual, esql_dtime* value) {
    int start = ESQL_QUAL_START(qual), end = ESQL_QUAL_END(qual);
    // Rejects a fraction-only qualifier, a qualifier whose class differs from iv's, and a
    // year-month qualifier that reaches past MONTH.
    if (start > ESQL_TU_SECOND || (start <= ESQL_TU_MONTH) != iv.yearMonth || (iv.yearMonth && end > ESQL_TU_MONTH))
        return errNoConversion;
    // Field values from the leading one down.
    std::vector<Micros> vals;
    std::vector<int> fields = fieldsOf(start, end);
    // The leading field takes whatever the larger units leave, and each lower field takes the
    // remainder. Example: 90061.5 seconds as DAY TO FRAC gives 1, 1, 1, 1 and a fraction of
    // 500000.
    Micros rest = iv.yearMonth ? iv.months : iv.micro / 1000000;
    const int64_t unitsYm[] = {12, 1};
    const int64_t unitsDs[] = {86400, 3600, 60, 1};
    for (int f : fields) {
        if (f == ESQL_TU_FRAC) {
            vals.push_back(iv.micro % 1000000);
            continue;
        }
        int64_t unit = iv.yearMonth ? unitsYm[f / 2] : unitsDs[(f - ESQL_TU_DAY) / 2];
        vals.push_back(rest / unit);
        rest %= unit;
    }
    int restDigits = 0;
    for (size_t i = 1; i < fields.size(); ++i)
        restDigits += fields[i] == ESQL_TU_FRAC ? fracDigits(end) : 2;
    int leadDigits = ESQL_QUAL_LEN(qual) - restDigits;
    // The leading field must fit its digit count: two digits allow up to 99, so 100 gives
    // errDtField.
    if (leadDigits < 1 || leadDigits > 9 || vals[0] >= pow10(leadDigits))
        return errDtField;
    // Pairs from the leading field's top position down to -2.
    int own = fieldPos(start);
    // Pairs round up, so five leading digits need three pairs and top is own + 2.
    int leadPairs = (leadDigits + 1) / 2;
    int top = own + leadPairs - 1;
    // Indexes run from top down to position -2, hence top + 3 entries.
    std::vector<int> pairs((size_t)(top + 3), 0);
    auto put = [&](int pos, int v) { pairs[(size_t)(top - pos)] = v; };
    int64_t lead = (int64_t)vals[0];
    // Low pairs are filled first: 12345 puts 45 at own, 23 at own+1 and 1 at own+2.
    for (int pos = own; pos <= top; ++pos, lead /= 100)
        put(pos, (int)(lead % 100));
    for (size_t i = 1; i < fields.size(); ++i) {
        if (fields[i] == ESQL_TU_FRAC)
            putFraction(pairs, (size_t)top, (int64_t)vals[i], end);
        else
            put(fieldPos(fields[i]), (int)vals[i]);
    }
    value->qual = (int16_t)qual;
    return makeDec(pairs, top, iv.negative, &value->dec);
}

std::string intervalText(const Interval& iv, int qual) {
    esql_dtime v;
    // Encoding first rejects whatever encodeInterval rejects, and such values print as an empty
    // string.
    if (encodeInterval(iv, qual, &v) != 0)
        return std::string();
    int start = ESQL_QUAL_START(qual), end = ESQL_QUAL_END(qual);
    std::vector<int> fields = fieldsOf(start, end);
    // A zero interval never prints a minus.
    std::string out = iv.negative && (iv.months != 0 || iv.micro != 0) ? "-" : "";
    Micros rest = iv.yearMonth ? iv.months : iv.micro / 1000000;
    const int64_t unitsYm[] = {12, 1};
    const int64_t unitsDs[] = {86400, 3600, 60, 1};
    char buf[32];
    for (size_t i = 0; i < fields.size(); ++i) {
        int f = fields[i];
        if (f == ESQL_TU_FRAC) {
            int n = fracDigits(end);
            snprintf(buf, sizeof buf, ".%0*lld", n, (long long)(iv.micro % 1000000 / pow10(6 - n)));
        } else {
            int64_t unit = iv.yearMonth ? unitsYm[f / 2] : unitsDs[(f - ESQL_TU_DAY) / 2];
            const char* sep = i == 0 ? "" : f == ESQL_TU_MONTH ? "-" : f == ESQL_TU_HOUR ? " " : ":";
            // The leading field is printed without padding at its full value. The other fields use
            // two digits.
            snprintf(buf, sizeof buf, i == 0 ? "%s%lld" : "%s%02lld", sep, (long long)(rest / unit));
            rest %= unit;
        }
        out += buf;
    }
    return out;
}

}  // namespace esql

using namespace esql;

extern "C" {

int esql_date_to_mdy(int32_t day, int16_t mdy[3]) {
    int y, m, d;
    civilFromDays(day, &y, &m, &d);
    // Days outside the years 1..9999 are refused. mdy holds month, day and year, in that order.
    if (y < 1 || y > 9999)
        return errBadYear;
    mdy[0] = (int16_t)m;
    mdy[1] = (int16_t)d;
    mdy[2] = (int16_t)y;
    return 0;
}

int esql_mdy_to_date(const int16_t mdy[3], int32_t* day) {
    int m = mdy[0], d = mdy[1], y = mdy[2];
    // Checked in the order year, month, day, so the first bad field decides the error. The day is
    // bounded with leap years counted.
    if (y < 1 || y > 9999)
        return errBadYear;
    if (m < 1 || m > 12)
        return errBadMonth;
    if (d < 1 || d > daysInMonth(y, m))
        return errBadDay;
    *day = daysFromCivil(y, m, d);
    return 0;
}

int esql_dec_to_text(const esql_dec* dec, char* buf, int len, int right) {
    std::string text = decText(*dec);
    if (right >= 0) {
        // A fixed count of decimals: cut or padded with zeros.
        size_t dot = text.find('.');
        std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
        text = text.substr(0, dot);
        // Extra decimals are cut, not rounded: "1.2345" with right 2 gives "1.23", and right 0
        // drops the point.
        frac.resize((size_t)right, '0');
        if (right > 0)
            text += "." + frac;
    }
    // Output is left-justified and padded with spaces to len, with no terminating NUL. Text longer
    // than len gives -1 and nothing is written.
    if (len < 0 || text.size() > (size_t)len)
        return -1;
    memcpy(buf, text.data(), text.size());
    memset(buf + text.size(), ' ', (size_t)len - text.size());
    return 0;
}

int esql_dec_to_double(const esql_dec* dec, double* out) {
    std::string text = decText(*dec);
    errno = 0;
    // Goes through text and the C locale, so the result is strtod_l's reading of the exact digits.
    // ERANGE maps to errOverflow.
    double v = strtod_l(text.c_str(), nullptr, cLocale());
    if (errno == ERANGE)
        return errOverflow;
    *out = v;
    return 0;
}

int esql_dec_to_int8(const esql_dec* dec, esql_int8* out) {
    // The whole part, cut toward zero.
    unsigned __int128 v = 0;
    // Only integer pairs are read, and the bound is checked after each one, so v stays within
    // range of the 128-bit accumulator.
    for (int pos = dec->exp; pos >= 1; --pos) {
        v = v * 100 + (unsigned)pairAt(*dec, pos);
        if (v > (unsigned __int128)INT64_MAX)
            return errOverflow;
    }
    // The magnitude is stored as two 32-bit words, low word first, with the sign in its own field.
    out->data[0] = (uint32_t)v;
    out->data[1] = (uint32_t)(v >> 32);
    // A negative value whose whole part is zero, such as -0.5, gives 0 with sign 1.
    out->sign = (int16_t)(dec->sign == 0 && v != 0 ? -1 : 1);
    return 0;
}

int esql_dec_to_int32(const esql_dec* dec, int32_t* out) {
    esql_int8 v;
    int rc = esql_dec_to_int8(dec, &v);
    if (rc != 0)
        return rc;
    uint64_t mag = ((uint64_t)v.data[1] << 32) | v.data[0];
    // Magnitudes up to INT32_MAX are accepted for either sign.
    if (mag > (uint64_t)INT32_MAX)
        return errOverflow;
    *out = v.sign == 1 ? (int32_t)mag : -(int32_t)mag;
    return 0;
}

int esql_text_to_dec(const char* text, int len, esql_dec* dec) {
    // A negative len means text is NUL-terminated.
    std::string s = len < 0 ? std::string(text) : std::string(text, (size_t)len);
    bool negative;
    std::string digits;
    long point;
    int rc = readDecimal(s, negative, digits, point);
    if (rc != 0)
        return rc;
    // Bounds the zero padding below. Magnitudes this large or small cannot fit any decimal.
    if (point > 200 || point < -200)
        return errOverflow;
    // The digits placed around the point.
    if (point < 0) {
        // Places the digits around the point by zero padding: "0.05" (digits "5", point -1)
        // becomes "05" with point 0, and "1e3" (digits "1", point 4) becomes "1000".
        digits.insert(0, (size_t)-point, '0');
        point = 0;
    } else if (point > (long)digits.size()) {
        digits.append((size_t)point - digits.size(), '0');
    }
    std::string whole, frac;
    whole = digits.substr(0, (size_t)point);
    frac = digits.substr((size_t)point);
    // Padding whole on the left and frac on the right to even lengths aligns the pairs on the
    // point. Example: "123.45" gives "0123" and "45", so the pairs are 1, 23, 45 with top 2.
    if (whole.size() % 2)
        whole = std::string(1, '0') + whole;
    if (frac.size() % 2)
        frac += "0";
    std::vector<int> pairs;
    for (const std::string& two : splitDigits(whole + frac))
        pairs.push_back(atoi(two.c_str()));
    int top = (int)whole.size() / 2;
    // Leading zero pairs do not count toward the limit; extra fraction pairs are rounded off.
    size_t first = 0;
    while (first < pairs.size() && pairs[first] == 0)
        ++first;
    if (pairs.size() - first > ESQL_DEC_PAIRS) {
        size_t keep = first + ESQL_DEC_PAIRS;
        // Digits before the point are never rounded away (zero pairs there are no digits).
        for (size_t k = keep; k < (size_t)top; ++k) {
            if (pairs[k] != 0)
                return errOverflow;
        }
        // Rounds half up on the first dropped pair. The carry runs toward the front and turns each
        // pair of 99 into 0.
        bool up = pairs[keep] >= 50;
        pairs.resize(keep);
        for (size_t i = keep; up && i-- > 0;) {
            if (++pairs[i] < 100) {
                up = false;
            } else {
                pairs[i] = 0;
            }
        }
        // A carry out of the first pair adds a new leading pair 1 and raises top. The zeros left
        // behind are trimmed by makeDec.
        if (up) {
            pairs.insert(pairs.begin(), 1);
            ++top;
        }
    }
    return makeDec(pairs, top, negative, dec);
}

int esql_text_to_dtime(esql_dtime* value, const char* text) {
    std::vector<int64_t> vals;
    bool negative;
    // The qualifier comes from value->qual, which the caller must set before the call.
    int qual = value->qual;
    int rc = parseFields(text, qual, false, vals, &negative);
    if (rc != 0)
        return rc;
    DateTime dt;
    std::vector<int> fields = fieldsOf(ESQL_QUAL_START(qual), ESQL_QUAL_END(qual));
    for (size_t i = 0; i < fields.size(); ++i) {
        int v = (int)vals[i];
        switch (fields[i]) {
        case ESQL_TU_YEAR: dt.year = v; break;
        case ESQL_TU_MONTH: dt.month = v; break;
        case ESQL_TU_DAY: dt.day = v; break;
        case ESQL_TU_HOUR: dt.hour = v; break;
        case ESQL_TU_MINUTE: dt.minute = v; break;
        case ESQL_TU_SECOND: dt.second = v; break;
        default: dt.micro = vals[i]; break;
        }
    }
    // A year typed with at most two digits, after any leading spaces, takes the current century.
    if (ESQL_QUAL_START(qual) == ESQL_TU_YEAR && strspn(text + strspn(text, " "), "0123456789") <= 2)
        dt.year = centuryYear(dt.year);
    int start = ESQL_QUAL_START(qual), end = ESQL_QUAL_END(qual);
    auto has = [&](int f) { return f >= start && f <= end; };
    if (has(ESQL_TU_MONTH) && (dt.month < 1 || dt.month > 12))
        return errBadMonth;
    if (has(ESQL_TU_DAY) &&
        (dt.day < 1 || dt.day > (has(ESQL_TU_MONTH) ? daysInMonth(has(ESQL_TU_YEAR) ? dt.year : 2000, dt.month) : 31)))
        return errBadDay;
    if (has(ESQL_TU_YEAR) && dt.year < 1)
        return errBadYear;
    if (dt.hour > 23 || dt.minute > 59 || dt.second > 59)
        return errDtField;
    return encodeDateTime(dt, qual, value);
}

int esql_text_to_intv(esql_dtime* value, const char* text) {
    std::vector<int64_t> vals;
    bool negative;
    int qual = value->qual;
    int rc = parseFields(text, qual, true, vals, &negative);
    if (rc != 0)
        return rc;
    int start = ESQL_QUAL_START(qual), end = ESQL_QUAL_END(qual);
    if (start > ESQL_TU_SECOND)
        return errDtField;
    std::vector<int> fields = fieldsOf(start, end);
    Interval iv;
    iv.yearMonth = start <= ESQL_TU_MONTH;
    iv.negative = negative;
    // Indexed by field code over two. Only fields after the leading one are bounded, and a 0 entry
    // means no bound, so month must stay below 12, hour below 24, and minute and second below 60.
    const int64_t limits[] = {0, 12, 0, 24, 60, 60};
    for (size_t i = 0; i < fields.size(); ++i) {
        int f = fields[i];
        int64_t v = vals[i];
        if (i > 0 && f <= ESQL_TU_SECOND && f > ESQL_TU_YEAR && v >= limits[f / 2] && limits[f / 2] > 0)
            return errDtField;
        // Example: "1 02:03" as DAY TO MINUTE gives 86400000000 + 7200000000 + 180000000
        // microseconds.
        if (f == ESQL_TU_FRAC)
            iv.micro += v;
        else if (iv.yearMonth)
            iv.months += v * (f == ESQL_TU_YEAR ? 12 : 1);
        else
            iv.micro += (Micros)v * (f == ESQL_TU_DAY ? 86400000000LL : f == ESQL_TU_HOUR ? 3600000000LL
                                                             : f == ESQL_TU_MINUTE ? 60000000LL
                                                                                   : 1000000LL);
    }
    return encodeInterval(iv, qual, value);
}

int esql_var_length(const esql_var* value) {
    // A null value gives -1 here, and the data accessor below gives nullptr.
    return value ? value->length : -1;
}

char* esql_var_data(const esql_var* value) {
    return value ? value->data : nullptr;
}

}  // extern "C"
