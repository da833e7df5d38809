// Values between the store and the caller's buffers, and the store's own functions over them.
#include "platform/CivilDays.h"
#include "platform/oci/OciInternal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ociStandIn {

// ---- values between the store and buffers ----

Value columnValue(sqlite3_stmt* st, int col) {
    Value v;
    v.kind = sqlite3_column_type(st, col);
    switch (v.kind) {
    case SQLITE_INTEGER: v.i = sqlite3_column_int64(st, col); break;
    case SQLITE_FLOAT: v.r = sqlite3_column_double(st, col); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const void* p = v.kind == SQLITE_TEXT ? (const void*)sqlite3_column_text(st, col) : sqlite3_column_blob(st, col);
        int n = sqlite3_column_bytes(st, col);
        if (p && n > 0)
            v.s.assign((const char*)p, (size_t)n);
        break;
    }
    default: break;
    }
    return v;
}

int bindValue(sqlite3_stmt* st, int pos, const Value& v) {
    switch (v.kind) {
    case SQLITE_INTEGER: return sqlite3_bind_int64(st, pos, v.i);
    case SQLITE_FLOAT: return sqlite3_bind_double(st, pos, v.r);
    case SQLITE_TEXT: return sqlite3_bind_text(st, pos, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
    case SQLITE_BLOB: return sqlite3_bind_blob(st, pos, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
    default: return sqlite3_bind_null(st, pos);
    }
}

Value textValue(std::string s) {
    Value v;
    v.kind = SQLITE_TEXT;
    v.s = std::move(s);
    return v;
}

// A number as the store keeps it: an integer when it is one, a double when that reads back
// exactly, else its digits as text in a BLOB (which no column affinity turns into a rounded double).
Value numberValue(const Decimal& d) {
    Value v;
    int64_t i;
    if (d.toInt(i)) {
        v.kind = SQLITE_INTEGER;
        v.i = i;
        return v;
    }
    double r;
    Decimal back;
    if (d.toDouble(r) && Decimal::fromDouble(r, back) && back == d) {
        v.kind = SQLITE_FLOAT;
        v.r = r;
        return v;
    }
    v.kind = SQLITE_BLOB;
    v.s = d.toText();
    return v;
}

bool valueDecimal(const Value& v, Decimal& d) {
    switch (v.kind) {
    case SQLITE_INTEGER: d = Decimal::fromInt(v.i); return true;
    case SQLITE_FLOAT: return Decimal::fromDouble(v.r, d);
    case SQLITE_TEXT:
    case SQLITE_BLOB: return parseNumber(v.s.data(), v.s.size(), d);
    default: return false;
    }
}

// A stored value as a double; false for one that is no number.
bool valueDouble(const Value& v, double& r) {
    Decimal d;
    if (v.kind == SQLITE_FLOAT)
        r = v.r;
    else if (v.kind == SQLITE_TEXT && v.s == kNaN)
        r = NAN;
    else if (!valueDecimal(v, d) || !d.toDouble(r))
        return false;
    return true;
}

// OCI_FIT_NUMBER(value, precision, scale): the value as a numeric column of that precision and
// scale keeps it; ORA-01438 when its digits before the point do not fit, ORA-01722 for text that
// is no number.
void fitNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v;
    v.kind = sqlite3_value_type(argv[0]);
    switch (v.kind) {
    case SQLITE_NULL: sqlite3_result_null(ctx); return;
    case SQLITE_INTEGER: v.i = sqlite3_value_int64(argv[0]); break;
    case SQLITE_FLOAT: v.r = sqlite3_value_double(argv[0]); break;
    default: {
        const void* p = v.kind == SQLITE_TEXT ? (const void*)sqlite3_value_text(argv[0]) : sqlite3_value_blob(argv[0]);
        int n = sqlite3_value_bytes(argv[0]);
        if (p && n > 0)
            v.s.assign((const char*)p, (size_t)n);
        if (v.s.empty()) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    }
    Decimal d;
    if ((v.kind == SQLITE_FLOAT && !std::isfinite(v.r)) || (v.kind == SQLITE_TEXT && v.s == kNaN)) {
        sqlite3_result_error(ctx, "ORA-01426: numeric overflow", -1);  // no NUMBER holds it
        return;
    }
    if (!valueDecimal(v, d)) {
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
        return;
    }
    // A NUMBER holds nothing below 10^-130 (0 instead) nor from 10^126 on.
    if (!d.isZero() && d.leadingPower() < -130)
        d = Decimal();
    const int scale = sqlite3_value_int(argv[2]);
    if (!fitColumn(d, sqlite3_value_int(argv[1]), scale)) {
        sqlite3_result_error(ctx, scale == -127 ? "ORA-01426: numeric overflow"
                                                : "ORA-01438: value larger than specified precision allowed for this column",
                             -1);
        return;
    }
    Value out = numberValue(d);
    switch (out.kind) {
    case SQLITE_INTEGER: sqlite3_result_int64(ctx, out.i); break;
    case SQLITE_FLOAT: sqlite3_result_double(ctx, out.r); break;
    default: sqlite3_result_blob(ctx, out.s.data(), (int)out.s.size(), SQLITE_TRANSIENT); break;
    }
}

std::string valueBytes(const Value& v);

Value argValue(sqlite3_value* a) {
    Value v;
    v.kind = sqlite3_value_type(a);
    switch (v.kind) {
    case SQLITE_INTEGER: v.i = sqlite3_value_int64(a); break;
    case SQLITE_FLOAT: v.r = sqlite3_value_double(a); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const void* p = v.kind == SQLITE_TEXT ? (const void*)sqlite3_value_text(a) : sqlite3_value_blob(a);
        int n = sqlite3_value_bytes(a);
        if (p && n > 0)
            v.s.assign((const char*)p, (size_t)n);
        break;
    }
    default: break;
    }
    return v;
}

static int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
}

// The bytes of a text of hex digits (an odd count has a leading 0); false for a text that is none.
static bool hexBytes(const std::string& text, std::string& out) {
    out.clear();
    std::string digits = text.size() % 2 ? "0" + text : text;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back((char)(hi * 16 + lo));
    }
    return true;
}

// HEXTORAW(text): its bytes; ORA-01465 for a text that is no hex number.
void hexToRaw(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    std::string bytes;
    if (v.kind == SQLITE_NULL || (v.kind != SQLITE_BLOB && v.s.empty())) {
        sqlite3_result_null(ctx);
    } else if (v.kind == SQLITE_BLOB) {
        sqlite3_result_blob(ctx, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
    } else if (!hexBytes(valueBytes(v), bytes)) {
        sqlite3_result_error(ctx, "ORA-01465: invalid hex number", -1);
    } else {
        sqlite3_result_blob(ctx, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
    }
}

// OCI_DIV(divisor): the divisor as a double, so that a division divides; ORA-01476 for zero.
void divisor(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    double r;
    if (v.kind == SQLITE_NULL)
        sqlite3_result_null(ctx);
    else if (!valueDouble(v, r))
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    else if (r == 0)
        sqlite3_result_error(ctx, "ORA-01476: divisor is equal to zero", -1);
    else
        sqlite3_result_double(ctx, r);
}

// OCI_NUM(text): a text used as a number; ORA-01722 for one that is none (a text that reads as a
// date too: only DATE, TIMESTAMP and INTERVAL literals are dates, and they do not come here).
void textNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    Decimal d;
    if (v.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (!valueDecimal(v, d)) {
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
        return;
    }
    if (!d.isZero() && d.leadingPower() >= 126)
        return sqlite3_result_error(ctx, "ORA-01426: numeric overflow", -1);
    resultValue(ctx, numberValue(d));  // its digits, as numeric columns keep them
}

// The seconds of a date-time since 1970 (its zone left aside).
static int64_t epochSeconds(const DateTimeValue& t) {
    return t.days() * 86400 + t.hour * 3600 +
           t.minute * 60 + t.second;
}

// The seconds since 1970 of two date-times as compared or subtracted: by their instants, one without
// zone taken in the session's zone when the other has one; as they read when neither has.
static void instants(DateTimeValue x, DateTimeValue y, int64_t& xs, int64_t& ys) {
    if (x.hasZone != y.hasZone)
        takeSessionZone(x.hasZone ? y : x);
    xs = epochSeconds(x) - (x.hasZone ? x.zoneMinutes * 60 : 0);
    ys = epochSeconds(y) - (y.hasZone ? y.zoneMinutes * 60 : 0);
}

// The date-time collation: two date-times by their instant (10:00 +02:00 equals 08:00 +00:00); one
// without zone takes the session's zone when it meets one with a zone, and two without compare as
// they read. Texts that are no date-time come after those that are, in byte order.
int compareDateTimes(void*, int an, const void* a, int bn, const void* b) {
    if (an == bn && (an == 0 || memcmp(a, b, (size_t)an) == 0))  // the same text is the same value
        return 0;
    DateTimeValue x, y;
    const bool xd = DateTimeValue::parse(std::string_view((const char*)a, (size_t)an), x);
    const bool yd = DateTimeValue::parse(std::string_view((const char*)b, (size_t)bn), y);
    if (!xd || !yd) {
        if (xd != yd)
            return xd ? -1 : 1;
        int c = memcmp(a, b, (size_t)std::min(an, bn));
        return c != 0 ? c : an < bn ? -1 : an > bn ? 1 : 0;
    }
    int64_t xs, ys;
    instants(x, y, xs, ys);
    if (xs != ys)
        return xs < ys ? -1 : 1;
    return x.nanos < y.nanos ? -1 : x.nanos > y.nanos ? 1 : 0;
}

static void resultDouble(sqlite3_context* ctx, double r);

// OCI_ADD(a, sign, b): a + b or a - b as the server has them: a date plus or minus days is a date,
// a date minus a date the days between; numbers add, and a text that is no number is ORA-01722.
static void addOrSubtract(sqlite3_context* ctx, const Value& a, int sign, const Value& b) {
    if (a.kind == SQLITE_NULL || b.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    DateTimeValue da, db;
    IntervalValue iv;
    const bool aDate = a.kind == SQLITE_TEXT && DateTimeValue::parse(a.s, da);
    const bool bDate = b.kind == SQLITE_TEXT && DateTimeValue::parse(b.s, db);
    const Value& other = aDate ? b : a;
    const bool ym = other.kind == SQLITE_TEXT && IntervalValue::parse(other.s, true, iv);
    const bool interval = ym || (other.kind == SQLITE_TEXT && IntervalValue::parse(other.s, false, iv));
    double x, y;
    int64_t sum;
    if (aDate && bDate && sign < 0) {
        int64_t as, bs;
        instants(da, db, as, bs);
        // The days between, exactly to the digits a NUMBER keeps.
        const Decimal nanos = Decimal::add(Decimal::multiply(Decimal::fromInt(as - bs), Decimal::fromInt(1000000000)),
                                           Decimal::fromInt((int64_t)da.nanos - db.nanos), false);
        resultValue(ctx, numberValue(Decimal::divide(nanos, Decimal::fromInt(86400000000000LL), 38)));
    } else if (aDate != bDate && (aDate || sign > 0)) {
        DateTimeValue t = aDate ? da : db;
        const int direction = aDate ? sign : 1;
        int64_t seconds = 0, nanos = t.nanos;
        if (ym) {
            t.setMonths(t.months() + direction * ((int64_t)iv.years * 12 + iv.months));
            if (!t.valid())
                return sqlite3_result_error(ctx, "ORA-01839: date not valid for month specified", -1);
        } else if (interval) {
            seconds = direction * (((int64_t)iv.days * 24 + iv.hours) * 3600 + iv.minutes * 60 + iv.seconds);
            nanos += direction * (int64_t)iv.nanos;
        } else if (!valueDouble(other, y) || !std::isfinite(y) || std::fabs(y) > 1e7) {
            return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
        } else {
            seconds = direction * (int64_t)std::llround(y * 86400);
        }
        const int64_t carry = nanos >= 0 ? nanos / 1000000000 : -((-nanos + 999999999) / 1000000000);
        seconds += carry;
        t.nanos = (uint32_t)(nanos - carry * 1000000000);
        int64_t at = epochSeconds(t) + seconds;
        int64_t day = at >= 0 ? at / 86400 : -((-at + 86399) / 86400), rest = at - day * 86400;
        t.setDays(day);
        t.hour = (int)(rest / 3600);
        t.minute = (int)(rest % 3600 / 60);
        t.second = (int)(rest % 60);
        if (!t.valid())
            return sqlite3_result_error(ctx, "ORA-01841: (full) year must be between -4713 and +9999, and not be 0", -1);
        std::string out = t.toText(t.nanos != 0);
        sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
    } else if (aDate || bDate || interval) {
        sqlite3_result_error(ctx, "ORA-00932: inconsistent datatypes: expected DATE got NUMBER", -1);
    } else if (a.kind == SQLITE_INTEGER && b.kind == SQLITE_INTEGER && b.i != INT64_MIN &&
               !__builtin_add_overflow(a.i, sign * b.i, &sum)) {
        sqlite3_result_int64(ctx, sum);
    } else if (!valueDouble(a, x) || !valueDouble(b, y)) {
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    } else {
        resultDouble(ctx, x + sign * y);
    }
}

void addValues(sqlite3_context* ctx, int, sqlite3_value** argv) {
    addOrSubtract(ctx, argValue(argv[0]), sqlite3_value_int(argv[1]), argValue(argv[2]));
}

// A value of arithmetic as an exact number: a number, or a text that reads as one (not a date), a
// double as its shortest text. False for a binary float no NUMBER holds: an infinity, NaN, or a
// double from 1e126 on or below 1e-130 in magnitude; an operation with such an operand is a binary
// float's, computed in doubles as the server does.
static bool exactOperand(const Value& v, Decimal& d) {
    if (v.kind != SQLITE_FLOAT)
        return valueDecimal(v, d);
    return Decimal::fromDouble(v.r, d) && (d.isZero() || (d.leadingPower() < 126 && d.leadingPower() >= -130));
}

// OCI_ARITH(a, op, b): a + b, a - b, a * b, a / b (op 'n': -b) as the server computes numbers: exactly,
// to the 38 digits a NUMBER keeps (ORA-01426 beyond its range, ORA-01476 for a zero divisor); dates
// and intervals as OCI_ADD has them; binary floats as doubles.
void exactArithmetic(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const Value a = argValue(argv[0]), b = argValue(argv[2]);
    const char* opText = (const char*)sqlite3_value_text(argv[1]);
    const char op = opText ? opText[0] : '+';
    if (a.kind == SQLITE_NULL || b.kind == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    Decimal x, y;
    const bool exact = exactOperand(a, x) && exactOperand(b, y);
    if (!exact && (op == '+' || op == '-'))
        return addOrSubtract(ctx, a, op == '-' ? -1 : 1, b);
    double dx, dy;
    DateTimeValue t;
    if (!exact && ((a.kind == SQLITE_TEXT && op != 'n' && DateTimeValue::parse(a.s, t)) ||
                   (b.kind == SQLITE_TEXT && DateTimeValue::parse(b.s, t))))
        return sqlite3_result_error(ctx, "ORA-00932: inconsistent datatypes: expected NUMBER got DATE", -1);
    if (!exact && (!valueDouble(a, dx) || !valueDouble(b, dy)))
        return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    if (!exact)  // a binary float's operation
        return resultDouble(ctx, op == '*' ? dx * dy : op == '/' ? dx / dy : -dy);
    Decimal r;
    if (op == '/') {
        if (y.isZero())
            return sqlite3_result_error(ctx, "ORA-01476: divisor is equal to zero", -1);
        r = Decimal::divide(x, y, 38);
    } else {
        r = op == '*' ? Decimal::multiply(x, y) : Decimal::add(op == 'n' ? Decimal() : x, y, op != '+');
    }
    resultNumber(ctx, r);
}

// A computed number as a NUMBER keeps it: rounded to 38 significant digits, ORA-01426 at 10^126 and
// beyond, 0 below 10^-130.
void resultNumber(sqlite3_context* ctx, Decimal r) {
    r.roundToSignificant(38);
    if (!r.isZero() && r.leadingPower() >= 126)
        return sqlite3_result_error(ctx, "ORA-01426: numeric overflow", -1);
    if (!r.isZero() && r.leadingPower() < -130)
        r = Decimal();
    resultValue(ctx, numberValue(r));
}

// An argument of a numeric function: exact (exact true), a binary float's infinity or NaN as a double
// (exact false), or false after ORA-01722 for a value that is no number. Callers have left NULL out.
static bool numberArgument(sqlite3_context* ctx, sqlite3_value* arg, Decimal& d, double& r, bool& exact) {
    const Value v = argValue(arg);
    exact = exactOperand(v, d);
    if (exact || valueDouble(v, r))
        return true;
    sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    return false;
}

// The two arguments of a numeric function as numberArgument reads them; false once the result is
// set (NULL for a NULL argument, or the error).
static bool twoNumbers(sqlite3_context* ctx, sqlite3_value** argv, Decimal& m, double& x, bool& exactM, Decimal& n,
                       double& y, bool& exactN) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return false;
    }
    return numberArgument(ctx, argv[0], m, x, exactM) && numberArgument(ctx, argv[1], n, y, exactN);
}

static void resultDouble(sqlite3_context* ctx, double r) {
    if (std::isnan(r))
        sqlite3_result_text(ctx, kNaN, -1, SQLITE_STATIC);
    else
        sqlite3_result_double(ctx, r);
}

// FLOOR, CEIL, ABS and SIGN (the function's letter in the user data) of a number, exactly.
void wholeOrSign(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const char f = *static_cast<const char*>(sqlite3_user_data(ctx));
    Decimal d;
    double r = 0;
    bool exact;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (!numberArgument(ctx, argv[0], d, r, exact))
        return;
    if (f == 's')
        return sqlite3_result_int(ctx, exact ? d.sign() : std::isnan(r) || r > 0 ? 1 : -1);  // NaN's sign is 1
    if (!exact)
        return resultDouble(ctx, f == 'a' ? std::fabs(r) : f == 'f' ? std::floor(r) : f == 'c' ? std::ceil(r) : r);
    if (f == 'a')
        d.negative = false;
    resultNumber(ctx, f == 'f' ? Decimal::floor(d) : f == 'c' ? Decimal::ceil(d) : d);
}

// MOD(m, n): m - n x the quotient cut toward zero (m when n is 0); REMAINDER(m, n): m - n x the
// nearest whole quotient, the even one of two as near (ORA-01476 when n is 0). Exactly.
void remainderOf(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const bool nearest = sqlite3_user_data(ctx) != nullptr;
    Decimal m, n;
    double x = 0, y = 0;
    bool exactM, exactN;
    if (!twoNumbers(ctx, argv, m, x, exactM, n, y, exactN))
        return;
    if (!exactM || !exactN) {
        const double mx = exactM ? (m.toDouble(x), x) : x, ny = exactN ? (n.toDouble(y), y) : y;
        return resultDouble(ctx, nearest ? std::remainder(mx, ny) : ny == 0 ? mx : std::fmod(mx, ny));
    }
    if (n.isZero())
        return nearest ? sqlite3_result_error(ctx, "ORA-01476: divisor is equal to zero", -1) : resultNumber(ctx, m);
    resultNumber(ctx, Decimal::remainder(m, n, nearest));
}

// POWER(m, n): exactly (to 38 digits) for a whole n; otherwise through doubles, refusing a negative m
// (ORA-01428), as 0 to a negative power is refused, the result of two numbers a NUMBER (ORA-01426
// past its range).
void power(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Decimal m, n;
    double x = 0, y = 0;
    bool exactM, exactN;
    if (!twoNumbers(ctx, argv, m, x, exactM, n, y, exactN))
        return;
    auto outOfRange = [&] {
        const std::string text = "ORA-01428: argument '" + (exactM ? m.toText() : std::to_string(x)) + "' is out of range";
        sqlite3_result_error(ctx, text.c_str(), -1);
    };
    if (exactM && exactN && n.isInteger()) {
        if (m.isZero() && n.negative)
            return outOfRange();
        Decimal r;
        switch (Decimal::power(m, n, 38, 125, -130, r)) {
        case Decimal::Power::tooLarge: return sqlite3_result_error(ctx, "ORA-01426: numeric overflow", -1);
        case Decimal::Power::tooSmall: return resultValue(ctx, numberValue(Decimal()));
        case Decimal::Power::value: return resultNumber(ctx, r);
        }
    }
    if (exactM)
        m.toDouble(x);
    if (exactN)
        n.toDouble(y);
    if ((x < 0 && std::trunc(y) != y) || (x == 0 && y < 0))
        return outOfRange();
    Decimal r;
    if (exactM && exactN)
        return Decimal::fromDouble(std::pow(x, y), r) ? resultNumber(ctx, r)
                                                      : sqlite3_result_error(ctx, "ORA-01426: numeric overflow", -1);
    resultDouble(ctx, std::pow(x, y));
}

// SUM and AVG of numbers as the server has them: exactly (AVG to a NUMBER's 38 digits), NULLs left
// out; with a binary float's infinity or NaN among them, as doubles.
struct Total {
    Decimal exact;
    double inexact = 0;
    int64_t count = 0;
    bool floating = false, invalid = false;
};

static void totalStep(sqlite3_context* ctx, sqlite3_value* arg, int direction) {
    auto** slot = (Total**)sqlite3_aggregate_context(ctx, sizeof(Total*));
    if (!slot)
        return sqlite3_result_error_nomem(ctx);
    if (!*slot)
        *slot = new Total();
    Total* t = *slot;
    const Value v = argValue(arg);
    if (v.kind == SQLITE_NULL)
        return;
    Decimal d;
    double r = 0;
    if (exactOperand(v, d))
        t->exact = Decimal::add(t->exact, d, direction < 0);
    else if (valueDouble(v, r))
        t->floating = true;
    else
        t->invalid = true;
    if (valueDouble(v, r))
        t->inexact += direction * r;
    t->count += direction;
}

static void totalResult(sqlite3_context* ctx, bool average, bool last) {
    auto** slot = (Total**)sqlite3_aggregate_context(ctx, 0);
    Total* t = slot ? *slot : nullptr;
    if (t && t->invalid)
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    else if (!t || t->count == 0)
        sqlite3_result_null(ctx);
    else if (t->floating)
        resultDouble(ctx, average ? t->inexact / (double)t->count : t->inexact);
    else
        resultNumber(ctx, average ? Decimal::divide(t->exact, Decimal::fromInt(t->count), 38) : t->exact);
    if (t && last) {
        delete t;
        *slot = nullptr;
    }
}

void sumStep(sqlite3_context* ctx, int, sqlite3_value** argv) { totalStep(ctx, argv[0], 1); }
void sumInverse(sqlite3_context* ctx, int, sqlite3_value** argv) { totalStep(ctx, argv[0], -1); }
void sumValue(sqlite3_context* ctx) { totalResult(ctx, false, false); }
void sumFinal(sqlite3_context* ctx) { totalResult(ctx, false, true); }
void avgValue(sqlite3_context* ctx) { totalResult(ctx, true, false); }
void avgFinal(sqlite3_context* ctx) { totalResult(ctx, true, true); }

// OCI_CAT(a, b, ...): Oracle's concatenation, which leaves out NULLs; NULL when nothing is left.
void concatenate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    std::string out;
    for (int i = 0; i < argc; ++i)
        out += valueBytes(argValue(argv[i]));
    if (out.empty())
        sqlite3_result_null(ctx);
    else
        sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
}

// RAWTOHEX(raw): its bytes as upper-case hex digits.
void rawToHex(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    if (v.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string bytes = valueBytes(v), out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
}

// Rounds a count of nanoseconds to digits places (half up); the carry of a whole second is returned.
static int roundNanos(int64_t& nanos, int digits) {
    int64_t unit = 1;
    for (int i = digits; i < 9; ++i)
        unit *= 10;
    int64_t sign = nanos < 0 ? -1 : 1, mag = nanos * sign;
    mag = (mag + unit / 2) / unit * unit;
    int carry = mag >= 1000000000 ? 1 : 0;
    nanos = sign * (mag - carry * 1000000000LL);
    return (int)sign * carry;
}

std::string dateTextError(const std::string& text) {
    int y, m, d;
    if (sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) != 3)
        return "ORA-01858: a non-numeric character was found where a numeric was expected";
    if (m < 1 || m > 12)
        return "ORA-01843: not a valid month";
    DateTimeValue probe;
    probe.year = y;
    probe.month = m;
    if (y == 0 || y < -4712 || y > 9999)
        return "ORA-01841: (full) year must be between -4713 and +9999, and not be 0";
    if (d < 1 || !DateTimeValue::parse(text.substr(0, text.find_first_of(" T")), probe))
        return "ORA-01847: day of month must be between 1 and last day of month";
    return "ORA-01861: literal does not match format string";
}

// OCI_FIT(value, type code, size, precision, scale): the value as a column of that type keeps it
// (DATE, TIMESTAMP, INTERVAL, BINARY_FLOAT/DOUBLE, RAW), or the server's error.
void fitValue(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    const int code = sqlite3_value_int(argv[1]);
    const int precision = sqlite3_value_int(argv[3]), scale = sqlite3_value_int(argv[4]);
    if (v.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto text = [&](const std::string& t) { sqlite3_result_text(ctx, t.c_str(), (int)t.size(), SQLITE_TRANSIENT); };
    auto error = [&](const char* message) { sqlite3_result_error(ctx, message, -1); };
    const bool isText = v.kind == SQLITE_TEXT || v.kind == SQLITE_BLOB;
    switch (code) {
    case SQLT_DAT:
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
        DateTimeValue t;
        if (!isText)
            return error("ORA-00932: inconsistent datatypes: expected DATE got NUMBER");
        // The store's form, or the session's default ones.
        if (!DateTimeValue::parse(v.s, t)) {
            if (!DateTimeValue::parseDefaultForm(v.s, code != SQLT_DAT, t))
                return error(dateTextError(v.s).c_str());
            if (!t.valid())
                return error(t.minute > 59   ? "ORA-01851: minutes must be between 0 and 59"
                             : t.second > 59 ? "ORA-01852: seconds must be between 0 and 59"
                                             : "ORA-01847: day of month must be between 1 and last day of month");
        }
        int64_t nanos = t.nanos;
        int carry = roundNanos(nanos, code == SQLT_DAT ? 0 : precision);
        if (code == SQLT_DAT)
            carry = 0, nanos = 0;  // a DATE keeps whole seconds
        t.nanos = (uint32_t)nanos;
        if (carry && ++t.second == 60) {
            t.second = 0;
            t.addMinutes(1);
        }
        // DATE and TIMESTAMP drop a zone and keep the time of day the value has in it, as the
        // server converts; the zoned kinds take the session's zone for a value without one.
        if (code == SQLT_DAT || code == SQLT_TIMESTAMP)
            t.hasZone = false;
        else
            takeSessionZone(t);
        return text(t.toText(code != SQLT_DAT));
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
        IntervalValue iv;
        if (!isText || !IntervalValue::parse(v.s, code == SQLT_INTERVAL_YM, iv))
            return error("ORA-01867: the interval is invalid");
        if (code == SQLT_INTERVAL_DS) {
            int64_t nanos = iv.nanos;
            int carry = roundNanos(nanos, scale);
            iv.nanos = (int32_t)nanos;
            int64_t total = ((int64_t)iv.days * 86400 + iv.hours * 3600 + iv.minutes * 60 + iv.seconds) + carry;
            iv.days = (int32_t)(total / 86400);
            iv.hours = (int32_t)(total % 86400 / 3600);
            iv.minutes = (int32_t)(total % 3600 / 60);
            iv.seconds = (int32_t)(total % 60);
        }
        int64_t lead = std::llabs(code == SQLT_INTERVAL_YM ? iv.years : iv.days), limit = 1;
        for (int i = 0; i < precision; ++i)
            limit *= 10;
        if (lead >= limit)
            return error("ORA-01873: the leading precision of the interval is too small");
        return text(iv.toText());
    }
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE: {
        double r;
        if (!valueDouble(v, r))
            return error("ORA-01722: invalid number");
        if (code == SQLT_IBFLOAT && std::isfinite(r) && std::fabs(r) > 3.40282346638528859812e+38)
            return error("ORA-01426: numeric overflow");
        if (std::isnan(r))
            return text(kNaN);
        sqlite3_result_double(ctx, code == SQLT_IBFLOAT ? (double)(float)r : r);
        return;
    }
    case SQLT_BIN: {
        std::string bytes;
        if (v.kind == SQLITE_BLOB)
            break;
        if (!hexBytes(valueBytes(v), bytes))
            return error("ORA-01465: invalid hex number");
        sqlite3_result_blob(ctx, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
        return;
    }
    default: break;
    }
    sqlite3_result_value(ctx, argv[0]);
}

}  // namespace ociStandIn
