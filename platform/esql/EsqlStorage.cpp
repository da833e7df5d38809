// The runtime's store: database files, the SQL functions they are opened with, and the users'
// passwords.
#include "platform/esql/EsqlInternal.h"
#include "platform/esql/EsqlArithmetic.h"
#include "platform/esql/EsqlValues.h"
#include "platform/ExactDecimal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace esql {

// ---- storage -----------------------------------------------------------------------------

// The status of a failure of the store; a foreign key is a missing parent for a statement that
// writes rows and a remaining child for a DELETE.
int engineError(sqlite3* db, bool deleting) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    auto after = [&](const char* prefix) -> std::string {
        size_t at = msg.find(prefix);
        return at == std::string::npos ? std::string() : msg.substr(at + strlen(prefix));
    };
    if (msg.rfind("esql:", 0) == 0) {
        // Raised by the runtime's own SQL functions: "esql:<code>[:<parameter>]".
        size_t colon = msg.find(':', 5);
        return setStatus(atoi(msg.c_str() + 5), colon == std::string::npos ? "" : msg.substr(colon + 1));
    }
    if (msg.find("syntax error") != std::string::npos || msg.find("incomplete input") != std::string::npos ||
        msg.rfind("unrecognized token", 0) == 0)
        return setStatus(errSyntax, msg);
    if (msg.rfind("no such table: ", 0) == 0)
        return setStatus(errNoTable, after("no such table: "));
    if (msg.rfind("no such column: ", 0) == 0)
        return setStatus(errNoColumn, after("no such column: "));
    // A constraint by the store's code; its message only names it.
    switch (db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        return setStatus(errUnique, after("constraint failed: "));
    case SQLITE_CONSTRAINT_CHECK:
        return setStatus(errCheck, after("constraint failed: "));
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        return setStatus(deleting ? errChildRow : errNoParent);
    case SQLITE_CONSTRAINT_NOTNULL:
        return setStatus(errNullColumn, after("constraint failed: "));
    default:
        break;
    }
    // Another session's lock outlasted the wait, or a write met rows committed after this
    // transaction's snapshot: a locked record.
    const int primary = db ? sqlite3_errcode(db) & 0xff : SQLITE_NOMEM;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        return setStatus(errLocked, "", errIsamLocked);
    if (msg.rfind("table ", 0) == 0 && msg.find(" already exists") != std::string::npos)
        return setStatus(errTableExists, msg.substr(6, msg.find(" already exists") - 6));
    return setStatus(errEngine, msg);
}

bool runPlain(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string dataDir() {
    const char* dir = getenv("ZRN_ESQL_DIR");
    if (dir && *dir)
        return dir;
    const char* home = getenv("HOME");
    return std::string(home ? home : ".") + "/.zrn-esql";
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

static void currentUserFunc(sqlite3_context* ctx, int, sqlite3_value**) {
    Conn* c = static_cast<Conn*>(sqlite3_user_data(ctx));
    sqlite3_result_text(ctx, c->user.c_str(), -1, SQLITE_TRANSIENT);
}

static void dbinfoFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Conn* c = static_cast<Conn*>(sqlite3_user_data(ctx));
    std::string what = argc > 0 && sqlite3_value_text(argv[0]) ? lower((const char*)sqlite3_value_text(argv[0])) : "";
    std::string how = argc > 1 && sqlite3_value_text(argv[1]) ? lower((const char*)sqlite3_value_text(argv[1])) : "";
    if (what == "version" && (how == "full" || how.empty()))
        sqlite3_result_text(ctx, kVersion, -1, SQLITE_STATIC);
    else if (what == "version" && how == "major")
        sqlite3_result_text(ctx, "1", -1, SQLITE_STATIC);
    else if (what == "dbname")
        sqlite3_result_text(ctx, c->database.c_str(), -1, SQLITE_TRANSIENT);
    else if (what == "sessionid")
        sqlite3_result_int64(ctx, (sqlite3_int64)getpid());
    else
        sqlite3_result_null(ctx);
}

// esql_fit_decimal(value, precision, scale): the value as a DECIMAL(precision, scale) column keeps
// it: rounded half away from zero to the scale (scale 255: to precision significant digits), the
// value itself when nothing changes; an error "esql:-1226" when its digits before the point do
// not fit, "esql:-1213" for text that is no number. The triggers of databases made before esql_fit
// call it.
static void fitDecimalFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const char* text = (const char*)sqlite3_value_text(argv[0]);
    int precision = sqlite3_value_int(argv[1]), scale = sqlite3_value_int(argv[2]);
    std::string out;
    int rc = fitDecimalText(text ? text : "", precision, scale, out);
    if (rc != 0) {
        std::string msg = "esql:" + std::to_string(rc);
        sqlite3_result_error(ctx, msg.c_str(), -1);
    } else if (out.empty()) {
        sqlite3_result_value(ctx, argv[0]);
    } else {
        sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
    }
}

// A text without its surrounding blanks.
static std::string trimmed(const char* text) {
    std::string t = text ? text : "";
    size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

// The longest start of a UTF-8 text of at most max bytes that ends at a character boundary.
static size_t characterPrefix(const char* text, size_t bytes, size_t max) {
    if (bytes <= max)
        return bytes;
    size_t n = max;
    while (n > 0 && ((unsigned char)text[n] & 0xc0) == 0x80)
        --n;
    return n;
}

// A DATETIME or INTERVAL value of the type from (a DATETIME of another qualifier, a DATE, an
// INTERVAL of another qualifier) as a column of the type and length keeps it: a DATETIME extended,
// an INTERVAL of its class in the column's fields; 1 when from gives no conversion of its own.
static int convertTimeValue(sqlite3_value* v, int type, int len, const ArithType& from, std::string& text) {
    const char* raw = (const char*)sqlite3_value_text(v);
    esql_dtime value;
    memset(&value, 0, sizeof value);
    value.qual = (int16_t)from.len;
    if (type == ESQL_DATETIME && (from.type == ESQL_DATE || (from.type == ESQL_DATETIME && from.len != len))) {
        DateTime given;
        int qual = from.len;
        if (from.type == ESQL_DATE) {
            int32_t day;
            if (!dayOfValue(v, day))
                return errDateText;
            civilFromDays(day, &given.year, &given.month, &given.day);
            qual = ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY);
        } else {
            const int rc = esql_text_to_dtime(&value, raw ? raw : "");
            if (rc != 0)
                return rc;
            given = decodeDateTime(value);
        }
        DateTime out;
        const int rc = extendDateTime(given, qual, len, localNow(), out);
        if (rc == 0)
            text = dateTimeText(out, len);
        return rc;
    }
    if (type == ESQL_INTERVAL && from.type == ESQL_INTERVAL && from.len != len) {
        const int rc = esql_text_to_intv(&value, raw ? raw : "");
        if (rc != 0)
            return rc;
        const Interval iv = decodeInterval(value);
        if (iv.yearMonth != (ESQL_QUAL_START(len) <= ESQL_TU_MONTH))
            return errNoConversion;
        text = intervalText(iv, len);
        return text.empty() ? (int)errDtField : 0;
    }
    return 1;
}

// What a column of the type keeps of a value of the type from (ESQL_NULL when not known): the value
// itself, or the form its type stores, or an error code (the column's name is the message's parameter).
static int fitValue(sqlite3_value* v, int type, int len, const ArithType& from, bool infinityGiven, std::string& text,
                    sqlite3_int64& integer, double& real, int& result) {
    const int kind = sqlite3_value_type(v);
    const char* raw = (const char*)sqlite3_value_text(v);
    result = SQLITE_NULL;  // the value itself
    switch (type) {
    case ESQL_SMALLINT:
    case ESQL_INTEGER:
    case ESQL_BIGINT:
    case ESQL_INT8: {
        double d;
        if (kind == SQLITE_INTEGER) {
            integer = sqlite3_value_int64(v);
            d = (double)integer;
        } else {
            if (kind == SQLITE_FLOAT) {
                d = sqlite3_value_double(v);
                if (!(std::fabs(d) < 9.2e18))
                    return type == ESQL_SMALLINT ? (int)errSmallRange : type == ESQL_INTEGER ? (int)errIntRange : (int)errOverflow;
                integer = (sqlite3_int64)d;  // the fraction is cut off
            } else {
                // A text is read exactly; the fraction is cut off.
                std::string t = trimmed(raw);
                int64_t exact = 0;
                int rc = integerOfText(t, exact);
                integer = exact;
                if (rc == errOverflow)
                    return type == ESQL_SMALLINT ? (int)errSmallRange : type == ESQL_INTEGER ? (int)errIntRange : rc;
                if (rc != 0 || !numberText(t, d))
                    return errNotNumeric;
            }
            result = SQLITE_INTEGER;
        }
        // The lowest value of each integer type is its NULL: no value.
        if (type == ESQL_SMALLINT && (integer < -32767 || integer > 32767 || std::fabs(d) > 32767.0))
            return errSmallRange;
        if (type == ESQL_INTEGER && (integer < -2147483647 || integer > 2147483647 || std::fabs(d) > 2147483647.0))
            return errIntRange;
        if (integer == INT64_MIN)
            return errOverflow;
        return 0;
    }
    case ESQL_FLOAT:
    case ESQL_SMALLFLOAT: {
        if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) {
            real = sqlite3_value_double(v);
        } else {
            if (!numberText(trimmed(raw), real))
                return errNotNumeric;
            result = SQLITE_FLOAT;
        }
        // A number beyond a double's range is refused, as one beyond a SMALLFLOAT's; an infinity
        // is taken only as a host value (the column's affinity makes a text one before it comes here).
        if (std::isinf(real) && !infinityGiven)
            return errOverflow;
        if (type == ESQL_SMALLFLOAT && std::isfinite(real) && std::fabs(real) > 3.40282346638528859812e+38)
            return errOverflow;
        return 0;
    }
    case ESQL_DECIMAL:
    case ESQL_MONEY: {
        int rc = fitDecimalText(raw ? raw : "", len >> 8, len & 0xff, text);
        if (rc == 0 && !text.empty())
            result = SQLITE_TEXT;
        return rc;
    }
    case ESQL_DATE: {
        if (kind == SQLITE_INTEGER)
            return 0;  // a day number
        int32_t day;
        int rc = dateOfText(trimmed(raw), &day);
        if (rc != 0)
            return rc;
        int y, m, d;
        civilFromDays(day, &y, &m, &d);
        char buf[16];
        snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        text = buf;
        result = SQLITE_TEXT;
        return 0;
    }
    case ESQL_DATETIME:
    case ESQL_INTERVAL: {
        int rc = convertTimeValue(v, type, len, from, text);
        if (rc != 1) {
            result = SQLITE_TEXT;
            return rc;
        }
        esql_dtime value;
        memset(&value, 0, sizeof value);
        value.qual = (int16_t)len;
        std::string t = raw ? raw : "";
        rc = type == ESQL_DATETIME ? esql_text_to_dtime(&value, t.c_str()) : esql_text_to_intv(&value, t.c_str());
        if (rc != 0)
            return rc;
        text = type == ESQL_DATETIME ? dateTimeText(decodeDateTime(value), len) : intervalText(decodeInterval(value), len);
        if (text.empty())
            return errDtField;
        result = SQLITE_TEXT;
        return 0;
    }
    case ESQL_BOOLEAN: {
        std::string t = lower(trimmed(raw));
        if (t == "t" || t == "1")
            text = "t";
        else if (t == "f" || t == "0")
            text = "f";
        else
            return errNoConversion;
        result = SQLITE_TEXT;
        return 0;
    }
    case ESQL_CHAR:
    case ESQL_NCHAR:
    case ESQL_VARCHAR:
    case ESQL_NVARCHAR:
    case ESQL_LVARCHAR: {
        // A database that is not ANSI cuts a longer text to the column, at a character boundary.
        int bytes = sqlite3_value_bytes(v);
        if (kind == SQLITE_BLOB || bytes <= len)
            return 0;
        text.assign(raw, characterPrefix(raw, (size_t)bytes, (size_t)len));
        result = SQLITE_TEXT;
        return 0;
    }
    default:
        return 0;
    }
}

// esql_fit(value, type, length, column[, 'type:len' of the value]): the value as a column of that
// type keeps it, or an error "esql:<code>:<column>" when the column cannot take it.
static void fitFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string text;
    sqlite3_int64 integer = 0;
    double real = 0;
    int result = SQLITE_NULL;
    const Conn* c = static_cast<const Conn*>(sqlite3_user_data(ctx));
    int fromType = ESQL_NULL, fromLen = 0;
    const char* given = argc > 4 ? (const char*)sqlite3_value_text(argv[4]) : nullptr;
    if (!given || sscanf(given, "%d:%d", &fromType, &fromLen) != 2)
        fromType = ESQL_NULL;
    int rc = fitValue(argv[0], sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2]),
                      ArithType::of((int16_t)fromType, fromLen), c && c->hostInfinity, text, integer, real, result);
    if (rc != 0) {
        const char* column = (const char*)sqlite3_value_text(argv[3]);
        std::string msg = "esql:" + std::to_string(rc) + ":" + (column ? column : "");
        sqlite3_result_error(ctx, msg.c_str(), -1);
        return;
    }
    switch (result) {
    case SQLITE_INTEGER: sqlite3_result_int64(ctx, integer); break;
    case SQLITE_FLOAT: sqlite3_result_double(ctx, real); break;
    case SQLITE_TEXT: sqlite3_result_text(ctx, text.c_str(), (int)text.size(), SQLITE_TRANSIENT); break;
    default: sqlite3_result_value(ctx, argv[0]); break;
    }
}

// A value used as a number: itself, or the number of a numeric text; -1213 for other text and
// -1200 for a text beyond a double's range.
static int numberOf(sqlite3_value* v, double& out) {
    if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT) {
        out = sqlite3_value_double(v);
        return 0;
    }
    if (!numberText(trimmed((const char*)sqlite3_value_text(v)), out))
        return errNotNumeric;
    return std::isinf(out) ? (int)errOverflow : 0;
}

static void resultError(sqlite3_context* ctx, int code) {
    std::string msg = "esql:" + std::to_string(code);
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

// esql_div(divisor): the divisor as a double, so that a division divides; -1202 for zero.
static void divisorFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    double d;
    int rc = 0;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        sqlite3_result_null(ctx);
    else if ((rc = numberOf(argv[0], d)) != 0)
        resultError(ctx, rc);
    else if (d == 0)
        resultError(ctx, errDivideByZero);
    else
        sqlite3_result_double(ctx, d);
}

// A value of exact arithmetic as its digits: an integer, a decimal text, or a double by the
// shortest text that reads back as it (a DECIMAL literal is stored as one); -1213 for text that
// is no number, -1200 beyond a decimal's range.
static int operandOf(sqlite3_value* v, zrnPlatform::ExactDecimal& out) {
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_INTEGER) {
        out = zrnPlatform::ExactDecimal::fromInt(sqlite3_value_int64(v));
        return 0;
    }
    if (type == SQLITE_FLOAT && !zrnPlatform::ExactDecimal::fromDouble(sqlite3_value_double(v), out))
        return errOverflow;
    const char* text = type == SQLITE_FLOAT ? "" : (const char*)sqlite3_value_text(v);
    if (type != SQLITE_FLOAT && !zrnPlatform::ExactDecimal::parse(text ? text : "", out))
        return errNotNumeric;
    return out.isZero() || (out.leadingPower() < 125 && out.leadingPower() >= -130) ? 0 : (int)errOverflow;
}

// The digits a decimal keeps: 16 pairs of digits counted from the point, so 32 significant digits
// when the first one begins its pair and 31 when it ends it.
static size_t pairDigits(const zrnPlatform::ExactDecimal& d) {
    return d.leadingPower() % 2 != 0 ? 32 : 31;
}

// An exact result as the store keeps it: an integer, a double that reads back as the same digits,
// or the digits as text; 0 below a decimal's range (1e-130), -1200 past it (1e125 and beyond).
static void resultDecimal(sqlite3_context* ctx, zrnPlatform::ExactDecimal d) {
    if (!d.isZero() && d.leadingPower() >= 125)
        return resultError(ctx, errOverflow);
    if (!d.isZero() && d.leadingPower() < -130)
        d = zrnPlatform::ExactDecimal();
    int64_t i;
    if (d.toInt(i))
        return sqlite3_result_int64(ctx, i);
    const std::string text = d.toText();
    if (d.digits.size() <= 15) {
        double r = strtod(text.c_str(), nullptr);
        if (std::isfinite(r))
            return sqlite3_result_double(ctx, r);
    }
    sqlite3_result_text(ctx, text.c_str(), (int)text.size(), SQLITE_TRANSIENT);
}

// esql_num(text): a text used as a number, exactly; -1213 for one that is none.
static void numberFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    zrnPlatform::ExactDecimal d;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        sqlite3_result_null(ctx);
    else if (int rc = operandOf(argv[0], d))
        resultError(ctx, rc);
    else
        resultDecimal(ctx, d);
}

// a op b of exact operands: + - * exactly, an error -1226 when the result needs more digits than a
// decimal keeps; / to the digits a decimal keeps, -1202 for a zero divisor.
static int exactArithmetic(const zrnPlatform::ExactDecimal& a, char op, const zrnPlatform::ExactDecimal& b,
                    zrnPlatform::ExactDecimal& out) {
    using zrnPlatform::ExactDecimal;
    if (op == '/') {
        if (b.isZero())
            return errDivideByZero;
        ExactDecimal wide = ExactDecimal::divide(a, b, 40);
        out = wide.isZero() ? wide : ExactDecimal::divide(a, b, pairDigits(wide));
        return 0;
    }
    out = op == '*' ? ExactDecimal::multiply(a, b) : ExactDecimal::add(a, b, op == '-');
    return !out.isZero() && out.significantDigits() > pairDigits(out) ? (int)errPrecision : 0;
}

// A number operand as a double; -1213 for a text that is no number.
static int doubleOperand(sqlite3_value* v, double& out) {
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        out = sqlite3_value_double(v);
        return 0;
    }
    const char* text = (const char*)sqlite3_value_text(v);
    zrnPlatform::ExactDecimal d;
    if (!text || !zrnPlatform::ExactDecimal::parse(text, d))
        return errNotNumeric;
    out = strtod(d.toText().c_str(), nullptr);
    return 0;
}

// a op b of a FLOAT result: in doubles, -1200 past their range, -1202 for a zero divisor.
static void floatArithmetic(sqlite3_context* ctx, sqlite3_value* av, char op, sqlite3_value* bv) {
    double a = 0, b = 0;
    int rc = doubleOperand(av, a);
    if (rc == 0)
        rc = doubleOperand(bv, b);
    if (rc == 0 && op == '/' && b == 0)
        rc = errDivideByZero;
    if (rc != 0)
        return resultError(ctx, rc);
    const double r = op == '+' ? a + b : op == '-' ? a - b : op == '*' ? a * b : a / b;
    if (!std::isfinite(r))
        return resultError(ctx, errOverflow);
    sqlite3_result_double(ctx, r == 0 ? 0.0 : r);  // no negative zero
}

// esql_arith(a, op, b): a + b, a - b, a * b or a / b (op 'n': -b) as the server computes them: decimals
// exactly, FLOAT results in doubles, DATE, DATETIME and INTERVAL operands (the types op names after
// it) as dates and times.
static void arithFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const char* opText = (const char*)sqlite3_value_text(argv[1]);
    char op = opText ? opText[0] : '+';
    ArithType ta, tb;
    if (readArithmeticSpec(opText, op, ta, tb) && (isTemporal(ta.type) || isTemporal(tb.type))) {
        if (int rc = temporalArithmetic(ctx, argv[0], ta, op, argv[2], tb))
            resultError(ctx, rc);
        return;
    }
    const int16_t type = arithmeticType(op, ta, tb).type;
    if (type == ESQL_FLOAT || type == ESQL_SMALLFLOAT)
        return floatArithmetic(ctx, argv[0], op == 'n' ? '-' : op, argv[2]);
    zrnPlatform::ExactDecimal a, b, out;
    int rc = operandOf(argv[0], a);
    if (rc == 0)
        rc = operandOf(argv[2], b);
    if (rc == 0)
        rc = exactArithmetic(a, op == 'n' ? '-' : op, b, out);
    if (rc != 0)
        return resultError(ctx, rc);
    resultDecimal(ctx, out);
}

// ABS, MOD, ROUND, TRUNC and POW (the function's letter) of doubles; -1200 for a result past a
// double's range, -1202 for a zero divisor.
static void floatFunction(sqlite3_context* ctx, char f, int argc, sqlite3_value** argv) {
    const double x = sqlite3_value_double(argv[0]), y = argc > 1 ? sqlite3_value_double(argv[1]) : 0;
    double r = 0;
    switch (f) {
    case 'a': r = std::fabs(x); break;
    case 'm':
        if (y == 0)
            return resultError(ctx, errDivideByZero);
        r = std::fmod(x, y);
        break;
    case 'r':
    case 't': {
        // Whole places; a double has no digits below 10^-330 and none at or past 10^309.
        const double unit = std::pow(10.0, -std::clamp(std::trunc(y), -330.0, 330.0)), q = x / unit;
        r = !std::isfinite(unit) ? 0 : unit == 0 || !std::isfinite(q) ? x : (f == 'r' ? std::round(q) : std::trunc(q)) * unit;
        break;
    }
    default: r = std::pow(x, y); break;
    }
    if (!std::isfinite(r))
        return resultError(ctx, errOverflow);
    sqlite3_result_double(ctx, r == 0 ? 0.0 : r);  // no negative zero
}

// The numeric functions of decimals, exactly: ABS(x); MOD(a, b) (the remainder of the quotient cut
// toward zero, -1202 for a zero b, -1226 beyond the digits a decimal keeps); ROUND(x [, n]) half away
// from zero and TRUNC(x [, n]) to n places (0 by default, left of the point for a negative n); POW(a, n)
// for a whole n to the digits a decimal keeps (-1202 for 0 to a negative power, -1200 beyond a decimal's
// range), a fractional n through doubles. The function's letter is the user data.
static void exactFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    using zrnPlatform::ExactDecimal;
    const char f = *static_cast<const char*>(sqlite3_user_data(ctx));
    ExactDecimal a, b, out;
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return sqlite3_result_null(ctx);
    int rc = operandOf(argv[0], a);
    if (rc == 0 && argc > 1)
        rc = operandOf(argv[1], b);
    // A FLOAT past a decimal's range is computed as the double it is.
    if (rc == errOverflow && (sqlite3_value_type(argv[0]) == SQLITE_FLOAT ||
                              (argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_FLOAT)))
        return floatFunction(ctx, f, argc, argv);
    if (rc != 0)
        return resultError(ctx, rc);
    switch (f) {
    case 'a':
        out = a;
        out.negative = false;
        break;
    case 'm':
        if (b.isZero())
            return resultError(ctx, errDivideByZero);
        out = ExactDecimal::remainder(a, b, false);
        if (out.significantDigits() > pairDigits(out))
            return resultError(ctx, errPrecision);
        break;
    case 'r':
    case 't': {
        int64_t places = 0;
        b.roundToScale(0, false);
        if (argc > 1 && !b.toInt(places))
            places = b.negative ? -200 : 200;
        out = a;
        out.roundToScale((long)std::clamp<int64_t>(places, -200, 200), f == 'r');
        break;
    }
    default: {
        if (!b.isInteger()) {
            double x = 0, y = 0;
            a.toDouble(x);
            b.toDouble(y);
            const double r = std::pow(x, y);
            return std::isfinite(r) ? sqlite3_result_double(ctx, r) : sqlite3_result_null(ctx);
        }
        if (a.isZero() && b.negative)
            return resultError(ctx, errDivideByZero);
        // To 40 digits first, whose first digit's pair tells the digits kept.
        ExactDecimal wide;
        ExactDecimal::Power p = ExactDecimal::power(a, b, 40, 124, -130, wide);
        if (p == ExactDecimal::Power::value)
            p = ExactDecimal::power(a, b, pairDigits(wide), 124, -130, out);
        if (p == ExactDecimal::Power::tooLarge)
            return resultError(ctx, errOverflow);
        break;
    }
    }
    resultDecimal(ctx, out);
}

// SUM and AVG as the server computes decimals (AVG to the digits a decimal keeps); NULLs left out.
struct Total {
    zrnPlatform::ExactDecimal exact;
    int64_t count = 0;
    int error = 0;
};

static void totalStep(sqlite3_context* ctx, int, sqlite3_value** argv, int direction) {
    auto** slot = (Total**)sqlite3_aggregate_context(ctx, sizeof(Total*));
    if (!slot)
        return sqlite3_result_error_nomem(ctx);
    if (!*slot)
        *slot = new Total();
    Total* t = *slot;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || t->error)
        return;
    zrnPlatform::ExactDecimal v;
    if ((t->error = operandOf(argv[0], v)) != 0)
        return;
    t->count += direction;
    t->exact = zrnPlatform::ExactDecimal::add(t->exact, v, direction < 0);
}

static void totalAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) { totalStep(ctx, argc, argv, 1); }
static void totalRemove(sqlite3_context* ctx, int argc, sqlite3_value** argv) { totalStep(ctx, argc, argv, -1); }

static void totalResult(sqlite3_context* ctx, bool average, bool last) {
    auto** slot = (Total**)sqlite3_aggregate_context(ctx, 0);
    Total* t = slot ? *slot : nullptr;
    if (t && t->error) {
        resultError(ctx, t->error);
    } else if (!t || t->count == 0) {
        sqlite3_result_null(ctx);
    } else {
        zrnPlatform::ExactDecimal out = t->exact;
        int rc = average ? exactArithmetic(t->exact, '/', zrnPlatform::ExactDecimal::fromInt(t->count), out)
                         : out.significantDigits() > pairDigits(out) ? (int)errPrecision : 0;
        if (rc)
            resultError(ctx, rc);
        else
            resultDecimal(ctx, out);
    }
    if (t && last) {
        delete t;
        *slot = nullptr;
    }
}

static void sumValue(sqlite3_context* ctx) { totalResult(ctx, false, false); }
static void sumFinal(sqlite3_context* ctx) { totalResult(ctx, false, true); }
static void avgValue(sqlite3_context* ctx) { totalResult(ctx, true, false); }
static void avgFinal(sqlite3_context* ctx) { totalResult(ctx, true, true); }

// SUM and AVG of a FLOAT or SMALLFLOAT (esql_fsum, esql_favg): doubles, as the server adds them;
// -1200 past a double's range.
struct FloatTotal {
    double sum = 0;
    int64_t count = 0;
    int error = 0;
};

static void floatTotalStep(sqlite3_context* ctx, sqlite3_value** argv, int direction) {
    auto* t = (FloatTotal*)sqlite3_aggregate_context(ctx, sizeof(FloatTotal));
    if (!t)
        return sqlite3_result_error_nomem(ctx);
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || t->error)
        return;
    double v = 0;
    if ((t->error = numberOf(argv[0], v)) != 0)
        return;
    t->count += direction;
    t->sum += direction * v;
}

static void floatTotalAdd(sqlite3_context* ctx, int, sqlite3_value** argv) { floatTotalStep(ctx, argv, 1); }
static void floatTotalRemove(sqlite3_context* ctx, int, sqlite3_value** argv) { floatTotalStep(ctx, argv, -1); }

static void floatTotalResult(sqlite3_context* ctx, bool average) {
    const auto* t = (FloatTotal*)sqlite3_aggregate_context(ctx, 0);
    if (t && t->error)
        return resultError(ctx, t->error);
    if (!t || t->count == 0)
        return sqlite3_result_null(ctx);
    const double r = average ? t->sum / (double)t->count : t->sum;
    if (!std::isfinite(r))
        return resultError(ctx, errOverflow);
    sqlite3_result_double(ctx, r);
}

static void floatSum(sqlite3_context* ctx) { floatTotalResult(ctx, false); }
static void floatAvg(sqlite3_context* ctx) { floatTotalResult(ctx, true); }

// The local date and time of the statement's run: read once per execution (kept as the first
// argument's auxiliary data), as the server reads TODAY and CURRENT once per statement.
static const DateTime* statementClock(sqlite3_context* ctx) {
    if (auto* kept = static_cast<const DateTime*>(sqlite3_get_auxdata(ctx, 0)))
        return kept;
    auto* dt = new DateTime(localNow());
    sqlite3_set_auxdata(ctx, 0, dt, [](void* p) { delete static_cast<DateTime*>(p); });
    if (auto* kept = static_cast<const DateTime*>(sqlite3_get_auxdata(ctx, 0)))
        return kept;
    return nullptr;
}

// esql_today(0): TODAY, the local date as DATE columns keep it.
static void todayFunc(sqlite3_context* ctx, int, sqlite3_value**) {
    const DateTime* dt = statementClock(ctx);
    if (!dt)
        return sqlite3_result_error_nomem(ctx);
    char buf[16];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt->year, dt->month, dt->day);
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// esql_current(0, type): CURRENT, the local date and time as a column of the DATETIME type keeps it.
static void currentFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const DateTime* dt = statementClock(ctx);
    if (!dt)
        return sqlite3_result_error_nomem(ctx);
    const char* type = (const char*)sqlite3_value_text(argv[1]);
    const std::string text = dateTimeText(*dt, columnOfType(type ? type : "").len);
    sqlite3_result_text(ctx, text.c_str(), (int)text.size(), SQLITE_TRANSIENT);
}

// TODAY and CURRENT [qualifier] (not CURRENT OF a cursor) become the functions of their values.
void clockWords(std::vector<Token>& toks) {
    auto next = [&](size_t i) {
        while (i < toks.size() && toks[i].kind == tkSpace)
            ++i;
        return i;
    };
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != tkWord)
            continue;
        const std::string w = upper(toks[i].text);
        const size_t after = next(i + 1);
        const bool called = after < toks.size() && toks[after].text == "(";
        const bool member = i > 0 && toks[i - 1].text == ".";
        if (w == "TODAY" && !called && !member) {
            toks[i] = {tkOther, "esql_today(0)"};
            continue;
        }
        if (w != "CURRENT" || called || member || (after < toks.size() && isWord(toks[after], "OF")))
            continue;
        // The qualifier: a field [TO field[(digits)]], YEAR TO FRACTION(3) when none is written.
        std::string qualifier;
        size_t end = i, k = after;
        if (k < toks.size() && toks[k].kind == tkWord && fieldCode(upper(toks[k].text)) >= 0) {
            qualifier = upper(toks[k].text);
            end = k;
            size_t to = next(k + 1), last = next(to + 1);
            if (to < toks.size() && isWord(toks[to], "TO") && last < toks.size() && toks[last].kind == tkWord &&
                fieldCode(upper(toks[last].text)) >= 0) {
                qualifier += " TO " + upper(toks[last].text);
                end = last;
                size_t open = next(last + 1), digits = next(open + 1), close = next(digits + 1);
                if (close < toks.size() && toks[open].text == "(" && toks[digits].kind == tkNumber && toks[close].text == ")") {
                    qualifier += "(" + toks[digits].text + ")";
                    end = close;
                }
            }
        }
        const std::string type = "DATETIME " + (qualifier.empty() ? std::string("YEAR TO FRACTION(3)") : qualifier);
        toks[i] = {tkOther, "esql_current(0, " + quote(type, '\'') + ")"};
        for (size_t j = i + 1; j <= end; ++j)
            toks[j] = {tkSpace, ""};
    }
}

// esql_date(value, 'type:len'): DATE(value) for a value of the type named.
static void dateFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    int type = ESQL_NULL, len = 0;
    const char* typeText = (const char*)sqlite3_value_text(argv[1]);
    if (!typeText || sscanf(typeText, "%d:%d", &type, &len) != 2)
        type = ESQL_NULL;
    const int rc = dateOfValue(ctx, argv[0], ArithType::of((int16_t)type, len));
    if (rc != 0)
        resultError(ctx, rc);
}

// esql_typed(value, type): the value of a literal whose type the description names.
static void typedFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, argv[0]);
}

// The status of a database file that cannot be opened or made: -261 with the system's code when
// its folder cannot be written (the store makes its write-ahead files beside it), else -329 or -330.
static int openFailure(const Conn* c, const std::string& name, bool create) {
    if (access(c->serverDir.c_str(), W_OK) != 0) {
        const int why = errno;
        return setStatus(errNoFile, name, -why);
    }
    return setStatus(create ? errCreateDatabase : errNoDatabase, name);
}

// Opens a database file of the connection's server; create makes a new one.
int openDatabase(Conn* c, const std::string& name, bool create, bool withLog) {
    if (!validName(name) || lower(name).rfind("sys", 0) == 0)
        return setStatus(create ? errCreateDatabase : errNoDatabase, name);
    std::string path = c->serverDir + "/" + lower(name) + ".db";
    bool exists = fileExists(path);
    if (create == exists)
        return setStatus(create ? errCreateDatabase : errNoDatabase, name);
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return openFailure(c, name, create);
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_extended_result_codes(db, 0);
    // A read open in one session never holds up another's commit (the server reads committed rows
    // beside a writer): readers keep their snapshot while writers append to the log.
    runPlain(db, "PRAGMA journal_mode = WAL");
    // Foreign keys are enforced and LIKE tells the case, as on the server.
    runPlain(db, "PRAGMA foreign_keys = ON");
    runPlain(db, "PRAGMA case_sensitive_like = ON");
    // A double-quoted name that names nothing is an error, never a string.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    if (create) {
        std::string init =
            "CREATE TABLE systables(tabname VARCHAR(128) NOT NULL UNIQUE, owner VARCHAR(32), "
            "tabid INTEGER PRIMARY KEY, tabtype CHAR(1));"
            "INSERT INTO systables VALUES('systables', 'informix', 1, 'T');"
            "CREATE TABLE esql_database(logging INTEGER);"
            "INSERT INTO esql_database VALUES(" +
            std::string(withLog ? "1" : "0") + ");";
        if (!runPlain(db, init.c_str())) {
            sqlite3_close(db);
            unlink(path.c_str());
            return openFailure(c, name, true);
        }
    }
    sqlite3_stmt* st = nullptr;
    bool logged = false;
    if (sqlite3_prepare_v2(db, "SELECT logging FROM esql_database", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return openFailure(c, name, false);
    }
    if (sqlite3_step(st) == SQLITE_ROW)
        logged = sqlite3_column_int(st, 0) != 0;
    sqlite3_finalize(st);
    sqlite3_create_function(db, "esql_current_user", 0, SQLITE_UTF8, c, currentUserFunc, nullptr, nullptr);
    sqlite3_create_function(db, "dbinfo", -1, SQLITE_UTF8, c, dbinfoFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_div", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, divisorFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_typed", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, typedFunc, nullptr,
                            nullptr);
    sqlite3_create_function(db, "esql_num", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, numberFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_date", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, dateFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_today", 1, SQLITE_UTF8, nullptr, todayFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_current", 2, SQLITE_UTF8, nullptr, currentFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_arith", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, arithFunc, nullptr, nullptr);
    sqlite3_create_window_function(db, "sum", 1, SQLITE_UTF8, nullptr, totalAdd, sumFinal, sumValue, totalRemove, nullptr);
    sqlite3_create_window_function(db, "avg", 1, SQLITE_UTF8, nullptr, totalAdd, avgFinal, avgValue, totalRemove, nullptr);
    sqlite3_create_window_function(db, "esql_fsum", 1, SQLITE_UTF8, nullptr, floatTotalAdd, floatSum, floatSum,
                                   floatTotalRemove, nullptr);
    sqlite3_create_window_function(db, "esql_favg", 1, SQLITE_UTF8, nullptr, floatTotalAdd, floatAvg, floatAvg,
                                   floatTotalRemove, nullptr);
    sqlite3_create_function(db, "esql_fit", 4, SQLITE_UTF8, c, fitFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_fit", 5, SQLITE_UTF8, c, fitFunc, nullptr, nullptr);
    static char functions[] = {'a', 'm', 'r', 't', 'p'};
    for (const auto& [name, letter, args] : {std::tuple<const char*, char*, int>{"abs", &functions[0], 1},
                                             {"mod", &functions[1], 2}, {"round", &functions[2], 1},
                                             {"round", &functions[2], 2}, {"trunc", &functions[3], 1},
                                             {"trunc", &functions[3], 2}, {"pow", &functions[4], 2}})
        sqlite3_create_function(db, name, args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, letter, exactFunction, nullptr,
                                nullptr);
    sqlite3_create_function(db, "esql_fit_decimal", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fitDecimalFunc,
                            nullptr, nullptr);
    sqlite3_create_function(db, "esql_cast_money", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fitDecimalFunc,
                            nullptr, nullptr);
    c->db = db;
    c->database = lower(name);
    c->logged = logged;
    c->inTrans = false;
    return setStatus(0);
}

static void finalizeAll(Conn* c) {
    for (auto& s : c->statements) {
        sqlite3_finalize(s.second->st);
        s.second->st = nullptr;
    }
    c->statements.clear();
    c->cursors.clear();
}

void closeDatabase(Conn* c) {
    finalizeAll(c);
    if (c->db) {
        if (c->inTrans)
            runPlain(c->db, "ROLLBACK");
        sqlite3_close_v2(c->db);
    }
    c->db = nullptr;
    c->database.clear();
    c->inTrans = false;
    c->savepoints.clear();
    c->logged = false;
}

// Tables and views appear in systables under the user who made them, by the name they were made
// with (folded to lower case unless quoted).
void syncTables(Conn* c) {
    sqlite3* db = c->db;
    sqlite3_stmt* st = nullptr;
    const char* missing =
        "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite%' "
        "AND lower(name) NOT IN ('systables', 'esql_database') "
        "AND name NOT IN (SELECT tabname FROM systables)";
    std::vector<std::pair<std::string, std::string>> add;
    if (sqlite3_prepare_v2(db, missing, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            add.emplace_back((const char*)sqlite3_column_text(st, 0), (const char*)sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    for (auto& t : add) {
        if (sqlite3_prepare_v2(db,
                               "INSERT INTO systables(tabname, owner, tabid, tabtype) VALUES(?1, ?2, "
                               "(SELECT max(max(tabid), 99) + 1 FROM systables), ?3)",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, t.first.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, c->user.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, t.second == "view" ? "V" : "T", -1, SQLITE_STATIC);
            sqlite3_step(st);
        }
        sqlite3_finalize(st);
    }
    runPlain(db, "DELETE FROM systables WHERE tabid >= 100 AND tabname NOT IN "
                 "(SELECT name FROM sqlite_schema)");
}

// ---- users -------------------------------------------------------------------------------

std::string processUser() {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res)
        return res->pw_name;
    return "informix";
}

static bool hashPassword(const std::string& password, const unsigned char* salt, unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.data(), (int)password.size(), salt, 16, 20000, EVP_sha256(), 32, out) == 1;
}

static sqlite3* openUsers(const std::string& serverDir, bool create) {
    std::string path = serverDir + "/sysusers.db";
    if (!create && !fileExists(path))
        return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    runPlain(db, "CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY, salt BLOB, hash BLOB)");
    return db;
}

// A server without users lets every name in; otherwise the password must match.
bool checkUser(const std::string& serverDir, const std::string& user, const std::string& password) {
    sqlite3* db = openUsers(serverDir, false);
    if (!db)
        return true;
    bool ok = false;
    sqlite3_stmt* st = nullptr;
    int users = 0;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM users", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        users = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    if (users == 0) {
        sqlite3_close(db);
        return true;
    }
    if (sqlite3_prepare_v2(db, "SELECT salt, hash FROM users WHERE name = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == 16 && sqlite3_column_bytes(st, 1) == 32) {
            unsigned char hash[32];
            ok = hashPassword(password, (const unsigned char*)sqlite3_column_blob(st, 0), hash) &&
                 CRYPTO_memcmp(hash, sqlite3_column_blob(st, 1), 32) == 0;
            OPENSSL_cleanse(hash, sizeof hash);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

int createUser(Conn* c, const std::string& user, const std::string& password) {
    if (!validName(user))
        return setStatus(errSyntax, user);
    unsigned char salt[16], hash[32];
    if (RAND_bytes(salt, sizeof salt) != 1 || !hashPassword(password, salt, hash))
        return setStatus(errEngine, "no random bytes");
    sqlite3* db = openUsers(c->serverDir, true);
    if (!db)
        return setStatus(errEngine, "user table not writable");
    sqlite3_stmt* st = nullptr;
    int rc = setStatus(errEngine, "user table not writable");
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO users VALUES(?, ?, ?)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, salt, sizeof salt, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 3, hash, sizeof hash, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_DONE)
            rc = setStatus(0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    OPENSSL_cleanse(hash, sizeof hash);
    return rc;
}

}  // namespace esql
