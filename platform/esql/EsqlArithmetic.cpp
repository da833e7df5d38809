// Arithmetic by the operands' described types: result types, and DATE, DATETIME and INTERVAL values.
#include "platform/esql/EsqlArithmetic.h"
#include "platform/esql/EsqlValues.h"

#include "platform/CivilDays.h"
#include "platform/ExactDecimal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace esql {

namespace {

// Codes this file returns beyond those the header declares: errNoDate when a value gives no date,
// errZeroDivisor when an INTERVAL is divided by zero.
enum { errNoDate = -1218, errZeroDivisor = -1202 };

bool isIntegerKind(int16_t t) {
    return t == ESQL_SMALLINT || t == ESQL_INTEGER || t == ESQL_SERIAL || t == ESQL_INT8 || t == ESQL_SERIAL8 ||
           t == ESQL_BIGINT || t == ESQL_BIGSERIAL;
}

// Digits of an integer type read as DECIMAL(p,0). It is only called after isIntegerKind: 5 for
// SMALLINT, 10 for INTEGER and SERIAL, and 19 for each 64-bit kind.
int integerDigits(int16_t t) {
    return t == ESQL_SMALLINT ? 5 : t == ESQL_INTEGER || t == ESQL_SERIAL ? 10 : 19;
}

bool isFloat(int16_t t) {
    return t == ESQL_FLOAT || t == ESQL_SMALLFLOAT;
}

// Precision and scale of a number type as a DECIMAL takes it; false for a floating decimal (and a
// value of any other type, which arithmetic reads as one).
bool fixedDigits(const ArithType& t, int& precision, int& scale) {
    if (isIntegerKind(t.type)) {
        precision = integerDigits(t.type);
        scale = 0;
        return true;
    }
    // A DECIMAL or MONEY len keeps the precision in its high byte and the scale in its low byte,
    // and a scale of 255 marks a floating decimal. For example, DECIMAL(8,2) has len 0x0802, which
    // gives precision 8 and scale 2.
    if ((t.type == ESQL_DECIMAL || t.type == ESQL_MONEY) && (t.len & 0xff) != 255) {
        precision = t.len >> 8;
        scale = t.len & 0xff;
        return true;
    }
    return false;
}

// The floating DECIMAL(32) that every result without fixed digits takes: precision 32, with the
// floating marker 255 as its scale.
const ArithType kFloatingDecimal = ArithType::of(ESQL_DECIMAL, (32 << 8) | 255);

// MONEY wins when either operand is MONEY. With fixed digits on both sides, the precision and
// scale follow the operator, and both are capped at 32 digits.
ArithType decimalResult(char op, const ArithType& a, const ArithType& b) {
    const int16_t kind = a.type == ESQL_MONEY || b.type == ESQL_MONEY ? ESQL_MONEY : ESQL_DECIMAL;
    int p1, s1, p2, s2;
    // If either side floats, the result floats, except that MONEY with + or - keeps the MONEY
    // operand's scale at precision 32.
    if (!fixedDigits(a, p1, s1) || !fixedDigits(b, p2, s2))
        return kind == ESQL_MONEY && op != '*' && op != '/'
                   ? ArithType::of(ESQL_MONEY, (32 << 8) | (a.type == ESQL_MONEY ? a.len & 0xff : b.len & 0xff))
                   : ArithType::of(kind, kFloatingDecimal.len);
    int p, s;
    switch (op) {
    // A product adds the precisions (capped at 32) and the scales. For example, DECIMAL(5,2) *
    // DECIMAL(4,1) gives DECIMAL(9,3), and SMALLINT * INTEGER gives DECIMAL(15,0).
    case '*': p = std::min(32, p1 + p2), s = s1 + s2; break;
    // A quotient always takes all 32 digits. For example, DECIMAL(10,2) / DECIMAL(5,1) gets scale
    // 32 - 10 + 2 - 1 = 23.
    case '/': p = 32, s = 32 - p1 + s1 - s2; break;
    // A sum or difference makes room for the larger integer part, the larger scale and one carry
    // digit. For example, DECIMAL(5,2) + DECIMAL(8,0) gives p = 8 + 2 + 1 = 11 and s = 2.
    default: p = std::min(32, std::max(p1 - s1, p2 - s2) + std::max(s1, s2) + 1), s = std::max(s1, s2); break;
    }
    // A scale that comes out negative or above the precision falls back to a floating decimal. For
    // example, DECIMAL(32,0) / DECIMAL(5,5) gives 32 - 32 + 0 - 5 = -5.
    if (s < 0 || s > p)
        return ArithType::of(kind, kFloatingDecimal.len);
    return ArithType::of(kind, (p << 8) | s);
}

}  // namespace

bool dayOfValue(sqlite3_value* v, int32_t& day) {
    // An integer value is taken as the day number itself, narrowed to 32 bits.
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        day = (int32_t)sqlite3_value_int64(v);
        return true;
    }
    const char* text = (const char*)sqlite3_value_text(v);
    int y, m, d, n = 0;
    // The text must be exactly year-month-day: %n and the check for '\0' refuse anything that
    // trails it. The month must be 1 to 12, and the day must exist in that month, so "2023-02-29"
    // gives false.
    if (!text || sscanf(text, "%d-%d-%d%n", &y, &m, &d, &n) != 3 || text[n] != '\0' || m < 1 || m > 12 || d < 1 ||
        d > (int)zrnPlatform::daysInMonth(y, (unsigned)m))
        return false;
    day = daysFromCivil(y, m, d);
    return true;
}

namespace {

int dateResult(sqlite3_context* ctx, int64_t day) {
    int y, m, d;
    // Only years 1 to 9999 are written. The day arrives as 64 bits, so a sum of days that went
    // past 32 bits is refused before the cast.
    if (day < daysFromCivil(1, 1, 1) || day > daysFromCivil(9999, 12, 31))
        return errDtRange;
    civilFromDays((int32_t)day, &y, &m, &d);
    char buf[16];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
    return 0;
}

// The value of a number operand, exactly; -1213 for one that is no number.
int exactOf(sqlite3_value* v, zrnPlatform::ExactDecimal& out) {
    // Integers convert directly. A float is printed with %.17g, enough digits to read back as the
    // same double, and then parsed like any text.
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        out = zrnPlatform::ExactDecimal::fromInt(sqlite3_value_int64(v));
        return 0;
    }
    char buf[32];
    const char* text = (const char*)sqlite3_value_text(v);
    if (sqlite3_value_type(v) == SQLITE_FLOAT) {
        snprintf(buf, sizeof buf, "%.17g", sqlite3_value_double(v));
        text = buf;
    }
    // Text that is null or does not parse gives errNotNumeric.
    return text && zrnPlatform::ExactDecimal::parse(text, out) ? 0 : (int)errNotNumeric;
}

// The whole part of an exact value (cut toward zero); false beyond 64 bits.
bool wholePart(zrnPlatform::ExactDecimal d, int64_t& out) {
    // The code takes the last scale digits as the fraction, so keeping the first size - scale
    // digits cuts it off. For example, digits "12345" with scale 3 (12.345) become "12". A value
    // with only fraction digits is left empty, which is zero.
    if (d.scale > 0) {
        d.digits.resize(d.digits.size() > (size_t)d.scale ? d.digits.size() - (size_t)d.scale : 0);
        d.scale = 0;
        d.normalize();
    }
    return d.toInt(out);
}

zrnPlatform::ExactDecimal exactOfMicros(Micros v) {
    zrnPlatform::ExactDecimal d;
    d.negative = v < 0;
    // The magnitude is taken in unsigned __int128 so that negating the most negative value does
    // not overflow. Digits are peeled lowest first and inserted at the front, so they end up most
    // significant first. Zero leaves no digits.
    for (unsigned __int128 m = v < 0 ? -(unsigned __int128)v : (unsigned __int128)v; m > 0; m /= 10)
        d.digits.insert(d.digits.begin(), (char)('0' + (int)(m % 10)));
    d.normalize();
    return d;
}

// The whole part of an exact value (cut toward zero); false past 36 digits, beyond any interval.
bool wholeMicros(const zrnPlatform::ExactDecimal& d, Micros& out) {
    // The whole digits are the first size - scale. When there are none, the loop does not run and
    // the result is 0. For example, -7.5 (digits "75", scale 1) gives -7.
    const long whole = (long)d.digits.size() - d.scale;
    if (whole > 36)
        return false;
    Micros m = 0;
    for (long k = 0; k < whole; ++k)
        m = m * 10 + (d.digits[(size_t)k] - '0');
    out = d.negative ? -m : m;
    return true;
}

int dateTimeOf(sqlite3_value* v, const ArithType& t, DateTime& out) {
    esql_dtime dt;
    memset(&dt, 0, sizeof dt);
    dt.qual = (int16_t)t.len;
    const char* text = (const char*)sqlite3_value_text(v);
    // Null text is parsed as an empty string. out is set only when the parse succeeds, and
    // otherwise the parser's code is returned.
    int rc = esql_text_to_dtime(&dt, text ? text : "");
    if (rc == 0)
        out = decodeDateTime(dt);
    return rc;
}

// An interval as a signed count of months or microseconds.
int intervalOf(sqlite3_value* v, const ArithType& t, bool& yearMonth, Micros& amount) {
    esql_dtime dt;
    memset(&dt, 0, sizeof dt);
    dt.qual = (int16_t)t.len;
    const char* text = (const char*)sqlite3_value_text(v);
    int rc = esql_text_to_intv(&dt, text ? text : "");
    if (rc != 0)
        return rc;
    Interval iv = decodeInterval(dt);
    yearMonth = iv.yearMonth;
    // The sign is applied to months for a year-month interval and to microseconds otherwise, so
    // yearMonth tells the caller which unit amount counts.
    amount = (iv.yearMonth ? (Micros)iv.months : iv.micro) * (iv.negative ? -1 : 1);
    return 0;
}

int intervalResult(sqlite3_context* ctx, bool yearMonth, Micros amount, int32_t qual) {
    Interval iv;
    iv.yearMonth = yearMonth;
    iv.negative = amount < 0;
    // The interval is kept as sign and magnitude: the sign goes into negative, and the size into
    // months or micro by its class.
    const Micros size = amount < 0 ? -amount : amount;
    // A count of months past 64 bits is past every qualifier too.
    if (yearMonth && size > INT64_MAX)
        return errDtOverflow;
    if (yearMonth)
        iv.months = (int64_t)size;
    else
        iv.micro = size;
    const std::string text = intervalText(iv, qual);
    // Empty text from intervalText means the value does not fit the qualifier.
    if (text.empty())
        return errDtOverflow;
    sqlite3_result_text(ctx, text.c_str(), (int)text.size(), SQLITE_TRANSIENT);
    return 0;
}

// 86,400,000,000 microseconds in a day.
constexpr int64_t kMicrosPerDay = 86400LL * 1000000;

// A DATETIME as microseconds from the first day of its calendar (or of its day, without a date).
int64_t dateTimeMicros(const DateTime& dt, int start) {
    // Days are counted only when the qualifier starts at DAY or a larger unit. A zero month or day
    // counts as 1. The difference code passes the same start for both operands, so this fixed
    // offset cancels.
    const int64_t days = start <= ESQL_TU_DAY ? daysFromCivil(dt.year, dt.month ? dt.month : 1, dt.day ? dt.day : 1) : 0;
    return days * kMicrosPerDay + ((dt.hour * 60LL + dt.minute) * 60 + dt.second) * 1000000 + dt.micro;
}

// A DATE that meets an INTERVAL is shifted as this YEAR TO DAY value, the type arithmeticType
// gives that result.
const ArithType kYearToDay = ArithType::of(ESQL_DATETIME, ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY));

// DATETIME +- INTERVAL.
int shiftDateTime(sqlite3_context* ctx, DateTime dt, const ArithType& dtType, sqlite3_value* ivValue,
                  const ArithType& ivType, int sign) {
    bool yearMonth;
    Micros amount;
    const int rc = intervalOf(ivValue, ivType, yearMonth, amount);
    if (rc != 0)
        return rc;
    const int start = ESQL_QUAL_START(dtType.len), end = ESQL_QUAL_END(dtType.len);
    amount *= sign;
    if (yearMonth) {
        // A year-month interval needs a qualifier that holds MONTH.
        if (start > ESQL_TU_MONTH || end < ESQL_TU_MONTH)
            return errDtIncompatible;
        // The date becomes a count of months from year 0. For example, 2024-01-31 plus 1 month
        // gives 2024*12 + 0 + 1, which is year 2024, month 2. Day 31 is more than the 29 days of
        // that February, so the result is errDtRange.
        const Micros months = (Micros)dt.year * 12 + (dt.month - 1) + amount;
        if (months < 0 || months >= (Micros)10000 * 12)
            return errDtRange;
        dt.year = (int)(months / 12);
        dt.month = (int)(months % 12) + 1;
        if (dt.year < 1 || (end >= ESQL_TU_DAY && dt.day > (int)zrnPlatform::daysInMonth(dt.year, (unsigned)dt.month)))
            return errDtRange;
    } else {
        // A day-time interval needs a qualifier that reaches DAY.
        if (end < ESQL_TU_DAY)
            return errDtIncompatible;
        const Micros at = dateTimeMicros(dt, start) + amount;
        // Floor division keeps rest in [0, one day) for times before day 0. For example, at = -1
        // gives day -1 and rest = kMicrosPerDay - 1.
        const Micros day = at >= 0 ? at / kMicrosPerDay : (at - kMicrosPerDay + 1) / kMicrosPerDay;
        Micros rest = at - day * kMicrosPerDay;
        // A qualifier with no date must stay within its own day, so crossing midnight gives
        // errDtRange.
        if (start > ESQL_TU_DAY && day != 0)
            return errDtRange;
        if (start <= ESQL_TU_DAY) {
            if (day < daysFromCivil(1, 1, 1) || day > daysFromCivil(9999, 12, 31))
                return errDtRange;
            civilFromDays((int32_t)day, &dt.year, &dt.month, &dt.day);
        }
        // rest is less than one day, so hour comes out 0 to 23.
        dt.micro = (int64_t)(rest % 1000000);
        rest /= 1000000;
        dt.second = (int)(rest % 60);
        dt.minute = (int)(rest / 60 % 60);
        dt.hour = (int)(rest / 3600);
    }
    const std::string text = dateTimeText(dt, dtType.len);
    sqlite3_result_text(ctx, text.c_str(), (int)text.size(), SQLITE_TRANSIENT);
    return 0;
}

int32_t differenceQualifier(const ArithType& a, const ArithType& b) {
    // A difference is an INTERVAL DAY TO the later end of the two qualifiers. It counts 9 digits
    // for the days, plus those dateTimeDigits gives from HOUR to that end when the end is past
    // DAY.
    const int end = std::max(ESQL_QUAL_END(a.len), ESQL_QUAL_END(b.len));
    return ESQL_QUAL(9 + (end > ESQL_TU_DAY ? dateTimeDigits(ESQL_TU_HOUR, end) : 0), ESQL_TU_DAY, end);
}

}  // namespace

std::string arithmeticSpec(char op, const ArithType& a, const ArithType& b) {
    // The text holds the op character and each operand's type and len as decimal numbers.
    // readArithmeticSpec reads it back.
    return std::string(1, op) + "|" + std::to_string(a.type) + ":" + std::to_string(a.len) + "|" +
           std::to_string(b.type) + ":" + std::to_string(b.len);
}

bool readArithmeticSpec(const char* text, char& op, ArithType& a, ArithType& b) {
    int ta, la, tb, lb;
    // Null or empty text is refused. The op is taken as the first character without a check. Text
    // after the fourth number is ignored, and each type is narrowed to 16 bits.
    if (!text || !text[0])
        return false;
    op = text[0];
    if (sscanf(text + 1, "|%d:%d|%d:%d", &ta, &la, &tb, &lb) != 4)
        return false;
    a = ArithType::of((int16_t)ta, la);
    b = ArithType::of((int16_t)tb, lb);
    return true;
}

bool isTemporal(int16_t type) {
    return type == ESQL_DATE || type == ESQL_DATETIME || type == ESQL_INTERVAL;
}

ArithType arithmeticType(char op, const ArithType& a, const ArithType& b) {
    // A negation looks only at b. DATE and DATETIME are refused with ESQL_NULL, numbers and
    // intervals keep their own type, and anything else becomes a floating decimal.
    if (op == 'n')  // -b
        return b.type == ESQL_DATE || b.type == ESQL_DATETIME ? ArithType()
               : b.type == ESQL_NULL || b.type == ESQL_INTERVAL || isIntegerKind(b.type) || isFloat(b.type) ||
                       b.type == ESQL_DECIMAL || b.type == ESQL_MONEY
                   ? b
                   : kFloatingDecimal;
    // A NULL beside a number takes the other operand's type on both sides. For example, NULL +
    // DECIMAL(5,2) types as DECIMAL(5,2) + DECIMAL(5,2), which is DECIMAL(6,2). A NULL beside a
    // temporal type falls through and counts there as a number.
    if (a.type == ESQL_NULL && !isTemporal(b.type))
        return b.type == ESQL_NULL ? kFloatingDecimal : arithmeticType(op, b, b);
    if (b.type == ESQL_NULL && !isTemporal(a.type))
        return arithmeticType(op, a, a);
    if (isTemporal(a.type) || isTemporal(b.type)) {
        // Any pair of operand types not listed below is refused with ESQL_NULL.
        const bool numberA = !isTemporal(a.type), numberB = !isTemporal(b.type);
        if (a.type == ESQL_DATE && b.type == ESQL_DATE && op == '-')
            return ArithType::of(ESQL_INTEGER, 4);
        // A DATE beside an INTERVAL is a DATETIME YEAR TO DAY.
        if ((a.type == ESQL_DATE && b.type == ESQL_INTERVAL && (op == '+' || op == '-')) ||
            (a.type == ESQL_INTERVAL && b.type == ESQL_DATE && op == '+'))
            return kYearToDay;
        if ((a.type == ESQL_DATE && numberB && (op == '+' || op == '-')) || (numberA && b.type == ESQL_DATE && op == '+'))
            return ArithType::of(ESQL_DATE, 4);
        if (a.type == ESQL_DATETIME && b.type == ESQL_INTERVAL && (op == '+' || op == '-'))
            return a;
        if (a.type == ESQL_INTERVAL && b.type == ESQL_DATETIME && op == '+')
            return b;
        if (a.type == ESQL_DATETIME && b.type == ESQL_DATETIME && op == '-')
            return ArithType::of(ESQL_INTERVAL, differenceQualifier(a, b));
        if (a.type == ESQL_INTERVAL && b.type == ESQL_INTERVAL && (op == '+' || op == '-'))
            return a;
        // INTERVAL * or / a number keeps the interval's type. A number first is accepted only with
        // *.
        if (a.type == ESQL_INTERVAL && numberB && (op == '*' || op == '/'))
            return a;
        if (numberA && b.type == ESQL_INTERVAL && op == '*')
            return b;
        return ArithType();
    }
    // Any float operand makes the result FLOAT with len 8.
    if (isFloat(a.type) || isFloat(b.type))
        return ArithType::of(ESQL_FLOAT, 8);
    return decimalResult(op, a, b);
}

int dateOfText(const std::string& t, int32_t* day) {
    int y, m, d, used = 0, yearAt = 0;
    // The first form is m/d/y: one or two digits each for month and day, and up to four for the
    // year. It must take the whole text, and yearAt marks where the year begins. For example,
    // "2/9/24" reads 24 as a two-digit year. A year such as "-5" does not start with a digit, so
    // it stays as written.
    if (sscanf(t.c_str(), "%2d/%2d/%n%4d%n", &m, &d, &yearAt, &y, &used) == 3 && (size_t)used == t.size()) {
        // A year of one or two digits is one of the current century (DBCENTURY's default).
        if (used - yearAt <= 2 && isdigit((unsigned char)t[(size_t)yearAt]))
            y = centuryYear(y);
    } else {
        // Otherwise only "yyyy-mm-dd" is accepted, again as the whole text.
        used = 0;
        if (sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3 || (size_t)used != t.size())
            return errNoDate;
    }
    int16_t mdy[3] = {(int16_t)m, (int16_t)d, (int16_t)y};
    // esql_mdy_to_date checks that the month and day exist.
    return esql_mdy_to_date(mdy, day);
}

int dateOfValue(sqlite3_context* ctx, sqlite3_value* v, const ArithType& t) {
    const int kind = sqlite3_value_type(v);
    int32_t day = 0;
    if (t.type == ESQL_DATETIME) {
        DateTime dt;
        // Only a DATETIME that starts at YEAR and reaches DAY holds a date.
        if (ESQL_QUAL_START(t.len) != ESQL_TU_YEAR || ESQL_QUAL_END(t.len) < ESQL_TU_DAY)
            return errNoDate;
        const int rc = dateTimeOf(v, t, dt);
        return rc != 0 ? rc : dateResult(ctx, daysFromCivil(dt.year, dt.month, dt.day));
    }
    // A number, also a decimal kept as its digits.
    if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT || t.type == ESQL_DECIMAL || t.type == ESQL_MONEY) {
        zrnPlatform::ExactDecimal n;
        int64_t days = 0;
        const int rc = exactOf(v, n);
        if (rc != 0)
            return rc;
        // The fraction is cut toward zero: 2.9 gives day 2. A count beyond ±4,000,000 days is
        // refused before dateResult applies its own year range.
        return !wholePart(n, days) || days > 4000000 || days < -4000000 ? (int)errDtRange : dateResult(ctx, days);
    }
    if (t.type == ESQL_DATE) {
        if (!dayOfValue(v, day))
            return errNoDate;
        return dateResult(ctx, day);
    }
    const char* raw = (const char*)sqlite3_value_text(v);
    std::string text = raw ? raw : "";
    const size_t a = text.find_first_not_of(' '), b = text.find_last_not_of(' ');
    // Surrounding spaces are trimmed. Text that is empty or only spaces becomes empty and gives
    // errNoDate.
    text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
    const int rc = dateOfText(text, &day);
    return rc != 0 ? rc : dateResult(ctx, day);
}

int temporalArithmetic(sqlite3_context* ctx, sqlite3_value* a, const ArithType& ta, char op, sqlite3_value* b,
                       const ArithType& tb) {
    const bool numberA = !isTemporal(ta.type), numberB = !isTemporal(tb.type);
    if (op == 'n') {
        bool yearMonth;
        Micros amount;
        if (tb.type != ESQL_INTERVAL)
            return errDtOperation;
        int rc = intervalOf(b, tb, yearMonth, amount);
        return rc != 0 ? rc : intervalResult(ctx, yearMonth, -amount, tb.len);
    }
    // DATE +- a number of days, DATE - DATE.
    if (ta.type == ESQL_DATE || tb.type == ESQL_DATE) {
        int32_t dayA = 0, dayB = 0;
        zrnPlatform::ExactDecimal n;
        int64_t days = 0;
        // Multiplying or dividing a DATE is refused before any operand is read.
        if (op == '*' || op == '/')
            return errDtOperation;
        if (ta.type == ESQL_DATE && !dayOfValue(a, dayA))
            return errNoDate;
        if (tb.type == ESQL_DATE && !dayOfValue(b, dayB))
            return errNoDate;
        if (ta.type == ESQL_DATE && tb.type == ESQL_DATE) {
            if (op != '-')
                return errDtOperation;
            // DATE - DATE is the signed count of days, computed in 64 bits.
            sqlite3_result_int64(ctx, (int64_t)dayA - dayB);
            return 0;
        }
        // A DATE with an INTERVAL becomes a YEAR TO DAY value and is shifted. INTERVAL - DATE does
        // not match here and is refused below.
        if ((tb.type == ESQL_INTERVAL && (op == '+' || op == '-')) || (ta.type == ESQL_INTERVAL && op == '+')) {
            DateTime dt;
            civilFromDays(ta.type == ESQL_DATE ? dayA : dayB, &dt.year, &dt.month, &dt.day);
            return ta.type == ESQL_DATE ? shiftDateTime(ctx, dt, kYearToDay, b, tb, op == '-' ? -1 : 1)
                                        : shiftDateTime(ctx, dt, kYearToDay, a, ta, 1);
        }
        // This refuses number - DATE, and a DATE beside a DATETIME or beside INTERVAL - DATE.
        if ((numberA && op == '-') || (!numberA && !numberB))
            return errDtIncompatible;
        int rc = exactOf(numberA ? a : b, n);
        if (rc != 0)
            return rc;
        // The fraction of the day count is cut toward zero, and ±4,000,000 bounds the count before
        // the 64-bit sum.
        if (!wholePart(n, days) || days > 4000000 || days < -4000000)
            return errDtRange;
        return dateResult(ctx, (int64_t)(numberA ? dayB : dayA) + (op == '-' ? -days : days));
    }
    // DATETIME +- INTERVAL or INTERVAL + DATETIME. The DATETIME's own qualifier is used both to
    // parse it and to write the result.
    const bool shifted = ta.type == ESQL_DATETIME && tb.type == ESQL_INTERVAL && (op == '+' || op == '-');
    if (shifted || (ta.type == ESQL_INTERVAL && tb.type == ESQL_DATETIME && op == '+')) {
        DateTime dt;
        const int rc = dateTimeOf(shifted ? a : b, shifted ? ta : tb, dt);
        return rc != 0 ? rc : shiftDateTime(ctx, dt, shifted ? ta : tb, shifted ? b : a, shifted ? tb : ta,
                                            op == '-' ? -1 : 1);
    }
    if (ta.type == ESQL_DATETIME && tb.type == ESQL_DATETIME && op == '-') {
        DateTime x, y;
        int rc = dateTimeOf(a, ta, x);
        if (rc == 0)
            rc = dateTimeOf(b, tb, y);
        if (rc != 0)
            return rc;
        const int start = std::max(ESQL_QUAL_START(ta.len), ESQL_QUAL_START(tb.len));
        // Both values must share a start and reach DAY. For example, YEAR TO SECOND values one day
        // and one second apart give 86,401,000,000 microseconds, written as DAY TO SECOND.
        if (ESQL_QUAL_START(ta.len) != ESQL_QUAL_START(tb.len) || ESQL_QUAL_END(ta.len) < ESQL_TU_DAY ||
            ESQL_QUAL_END(tb.len) < ESQL_TU_DAY)
            return errDtIncompatible;
        return intervalResult(ctx, false, dateTimeMicros(x, start) - dateTimeMicros(y, start), differenceQualifier(ta, tb));
    }
    // A DATETIME beside a number, or in any pairing not handled above, is refused.
    if (ta.type == ESQL_DATETIME || tb.type == ESQL_DATETIME)
        return op == '*' || op == '/' ? errDtOperation : errDtIncompatible;
    // INTERVAL +- INTERVAL of one class; INTERVAL * or / a number.
    bool ymA = false, ymB = false;
    Micros x = 0, y = 0;
    if (ta.type == ESQL_INTERVAL && tb.type == ESQL_INTERVAL) {
        int rc = intervalOf(a, ta, ymA, x);
        if (rc == 0)
            rc = intervalOf(b, tb, ymB, y);
        if (rc != 0)
            return rc;
        // Both intervals must be of the same class, year-month or day-time, and the result takes
        // a's qualifier.
        if (ymA != ymB || (op != '+' && op != '-'))
            return errDtIncompatible;
        return intervalResult(ctx, ymA, op == '+' ? x + y : x - y, ta.len);
    }
    // What remains is an INTERVAL with a number. A number first is accepted only with *, and
    // otherwise only * or / is accepted.
    if ((numberA && op != '*') || (op != '*' && op != '/'))
        return errDtIncompatible;
    zrnPlatform::ExactDecimal n, amount, product;
    int rc = intervalOf(numberA ? b : a, numberA ? tb : ta, ymA, x);
    if (rc == 0)
        rc = exactOf(numberA ? a : b, n);
    if (rc != 0)
        return rc;
    // A zero divisor is refused before the division.
    if (op == '/' && n.isZero())
        return errZeroDivisor;
    amount = exactOfMicros(x);
    // The product or quotient is cut toward zero to whole months or microseconds. For example, 7
    // months / 2 gives 3.5, which becomes 3 months.
    product = op == '*' ? zrnPlatform::ExactDecimal::multiply(amount, n) : zrnPlatform::ExactDecimal::divide(amount, n, 40);
    Micros whole;
    // More than 36 whole digits is refused here, and intervalResult then checks the qualifier.
    if (!wholeMicros(product, whole))
        return errDtOverflow;
    return intervalResult(ctx, ymA, whole, (numberA ? tb : ta).len);
}

}  // namespace esql
