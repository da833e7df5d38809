// Oracle's functions that SQLite has otherwise or not at all, and values into the caller's buffers.
#include "platform/CivilDays.h"
#include "platform/oci/OciInternal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ociStandIn {

// ---- Oracle's functions that SQLite has otherwise or not at all ----

void resultValue(sqlite3_context* ctx, const Value& v) {
    switch (v.kind) {
    case SQLITE_INTEGER: sqlite3_result_int64(ctx, v.i); break;
    case SQLITE_FLOAT: sqlite3_result_double(ctx, v.r); break;
    case SQLITE_TEXT: sqlite3_result_text(ctx, v.s.c_str(), (int)v.s.size(), SQLITE_TRANSIENT); break;
    case SQLITE_BLOB: sqlite3_result_blob(ctx, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT); break;
    default: sqlite3_result_null(ctx); break;
    }
}

// A date-time argument: a text that reads as one (DATE, TIMESTAMP and their literals are kept so).
static bool dateArgument(const Value& v, DateTimeValue& t) {
    return v.kind == SQLITE_TEXT && DateTimeValue::parse(v.s, t);
}

// The unit of a date format of ROUND and TRUNC: 'y' year, 'm' month, 'd' day, 'h' hour, 'i' minute;
// 0 for a format the client does not take.
static char dateUnit(const std::string& format) {
    const std::string f = upperAscii(format);
    for (const char* y : {"SYYYY", "YYYY", "YEAR", "SYEAR", "YYY", "YY", "Y"})
        if (f == y)
            return 'y';
    for (const char* m : {"MONTH", "MON", "MM", "RM"})
        if (f == m)
            return 'm';
    for (const char* d : {"DDD", "DD", "J"})
        if (f == d)
            return 'd';
    if (f == "HH" || f == "HH12" || f == "HH24")
        return 'h';
    return f == "MI" ? 'i' : 0;
}

// A date-time moved by whole days.
static void shiftDays(DateTimeValue& t, int64_t days) {
    t.setDays(t.days() + days);
}

// ROUND(x [, f]) and TRUNC(x [, f]): a number to f places (cut to a whole number) exactly (half away
// from zero; ORA-01426 when it carries to 10^126), a date to the unit its format names (a day by
// default) as a DATE.
void roundOrTruncate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const bool rounding = sqlite3_user_data(ctx) != nullptr;
    const Value v = argValue(argv[0]);
    const Value f = argc > 1 ? argValue(argv[1]) : Value();
    if (v.kind == SQLITE_NULL || (argc > 1 && f.kind == SQLITE_NULL))
        return sqlite3_result_null(ctx);
    DateTimeValue t;
    if (dateArgument(v, t)) {
        const char unit = argc > 1 ? dateUnit(valueBytes(f)) : 'd';
        if (!unit)
            return sqlite3_result_error(ctx, "ORA-01821: date format not recognized", -1);
        bool up = false;
        switch (unit) {
        case 'y': up = t.month >= 7; break;
        case 'm': up = t.day >= 16; break;
        case 'd': up = t.hour >= 12; break;
        case 'h': up = t.minute >= 30; break;
        default: up = t.second >= 30; break;
        }
        t.nanos = 0;
        t.hasZone = false;
        t.second = 0;
        if (unit != 'i')
            t.minute = 0;
        if (unit != 'i' && unit != 'h')
            t.hour = 0;
        if (unit == 'm' || unit == 'y')
            t.day = 1;
        if (unit == 'y')
            t.month = 1;
        if (rounding && up) {
            if (unit == 'y' || unit == 'm')
                t.setMonths(t.months() + (unit == 'y' ? 12 : 1));
            else if (unit == 'd')
                shiftDays(t, 1);
            else
                t.addMinutes(unit == 'h' ? 60 : 1);
        }
        if (!t.valid())
            return sqlite3_result_error(ctx, "ORA-01841: (full) year must be between -4713 and +9999, and not be 0", -1);
        const std::string out = t.toText(false);
        return sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
    }
    Decimal d, places;
    int64_t scale = 0;
    if (!valueDecimal(v, d) || (argc > 1 && !valueDecimal(f, places)))
        return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    places.roundToScale(0, false);  // places that are not whole are cut to a whole number
    if (argc > 1 && !places.toInt(scale))
        scale = places.negative ? -400 : 400;
    scale = std::clamp<int64_t>(scale, -400, 400);
    d.roundToScale((long)scale, rounding);
    resultNumber(ctx, d);
}

// NVL(a, b): a, or b when a is NULL.
void nvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

// DECODE(x, s1, r1, ... [, default]): the result of the first search value equal to x (NULL equals
// NULL), compared as numbers when the first search value is one (ORA-01722 for text that is
// none), else as texts.
void decode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 3)
        return sqlite3_result_error(ctx, "ORA-00938: not enough arguments for function", -1);
    const Value x = argValue(argv[0]);
    const int firstKind = sqlite3_value_type(argv[1]);
    const bool numeric = firstKind == SQLITE_INTEGER || firstKind == SQLITE_FLOAT;
    Decimal xd;
    if (numeric && x.kind != SQLITE_NULL && !valueDecimal(x, xd))
        return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    for (int i = 1; i + 1 < argc; i += 2) {
        const Value search = argValue(argv[i]);
        bool same;
        if (x.kind == SQLITE_NULL || search.kind == SQLITE_NULL) {
            same = x.kind == search.kind;
        } else if (numeric) {
            Decimal sd;
            if (!valueDecimal(search, sd))
                return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
            same = sd == xd;
        } else {
            same = valueBytes(search) == valueBytes(x);
        }
        if (same)
            return sqlite3_result_value(ctx, argv[i + 1]);
    }
    if (argc % 2 == 0)
        return sqlite3_result_value(ctx, argv[argc - 1]);
    sqlite3_result_null(ctx);
}

// A date-time in an Oracle date format of the elements YYYY RRRR YY RR MM MON MONTH DD HH24 HH12 HH MI SS
// FF1..FF9 (not for a DATE, which has no fraction) AM PM, separators and "quoted text"; false for
// another element.
static bool formatDateTime(const DateTimeValue& t, const std::string& format, bool fraction, std::string& out) {
    static const char* const months[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                         "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    auto number = [&](long v, int width) {
        char buf[16];
        snprintf(buf, sizeof buf, "%0*ld", width, v);
        out += buf;
    };
    // Names in the case the element is written in: MON, Mon, mon.
    auto named = [&](std::string name, size_t at) {
        const bool upper1 = format[at] >= 'A' && format[at] <= 'Z', upper2 = format[at + 1] >= 'A' && format[at + 1] <= 'Z';
        for (size_t i = 0; i < name.size(); ++i)
            if (((i == 0 && !upper1) || (i > 0 && !upper2)) && name[i] >= 'A' && name[i] <= 'Z')
                name[i] = (char)(name[i] - 'A' + 'a');
        out += name;
    };
    const std::string f = upperAscii(format);
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    for (size_t i = 0; i < f.size();) {
        auto at = [&](const char* e) { return f.compare(i, strlen(e), e) == 0; };
        if (strchr("-/,.;: ", f[i])) {
            out += f[i++];
        } else if (f[i] == '"') {
            size_t end = f.find('"', i + 1);
            if (end == std::string::npos)
                return false;
            out += format.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if (at("YYYY") || at("RRRR")) {
            number(std::abs(t.year), 4), i += 4;  // no sign: 1 BC is 0001
        } else if (at("YY") || at("RR")) {
            number(std::abs(t.year) % 100, 2), i += 2;
        } else if (at("MONTH")) {
            std::string name = months[t.month - 1];
            name.resize(9, ' ');
            named(name, i), i += 5;
        } else if (at("MON")) {
            named(std::string(months[t.month - 1]).substr(0, 3), i), i += 3;
        } else if (at("MM")) {
            number(t.month, 2), i += 2;
        } else if (at("DD")) {
            number(t.day, 2), i += 2;
        } else if (at("HH24")) {
            number(t.hour, 2), i += 4;
        } else if (at("HH12")) {
            number(hour12, 2), i += 4;
        } else if (at("HH")) {
            number(hour12, 2), i += 2;
        } else if (at("MI")) {
            number(t.minute, 2), i += 2;
        } else if (at("SS")) {
            number(t.second, 2), i += 2;
        } else if (fraction && at("FF") && i + 2 < f.size() && f[i + 2] >= '1' && f[i + 2] <= '9') {
            const int digits = f[i + 2] - '0';
            char buf[16];
            snprintf(buf, sizeof buf, "%09u", t.nanos);
            out.append(buf, (size_t)digits);
            i += 3;
        } else if (at("AM") || at("PM")) {
            named(t.hour < 12 ? "AM" : "PM", i), i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// The default date format, NLS_DATE_FORMAT of the session's territory (AMERICA).
static const char kDateFormat[] = "DD-MON-RR";

// Whether a date-time's text is a DATE's: [-]YYYY-MM-DD HH:MM:SS, no fraction, no zone.
static bool plainDateText(const std::string& s) {
    return s.size() == (s[0] == '-' ? 20u : 19u);
}

// The text the server writes for a DATE, TIMESTAMP or interval value of the store by the session's
// default forms: DD-MON-RR; DD-MON-RR HH.MI.SSXFF AM (six fraction digits, nine when the value has
// them) with TZH:TZM after it for a zoned value; +YY-MM and +DD HH:MI:SS.FF. False for other values.
static bool defaultText(const Value& v, std::string& out) {
    DateTimeValue t;
    IntervalValue iv;
    if (dateArgument(v, t)) {
        if (plainDateText(v.s))
            return formatDateTime(t, kDateFormat, false, out);
        if (v.s != t.toText(true))
            return false;
        if (!formatDateTime(t, t.nanos % 1000 ? "DD-MON-RR HH.MI.SS.FF9 AM" : "DD-MON-RR HH.MI.SS.FF6 AM", true, out))
            return false;
        if (t.hasZone) {
            char zone[16];
            const int z = std::abs(t.zoneMinutes);
            snprintf(zone, sizeof zone, " %c%02d:%02d", t.zoneMinutes < 0 ? '-' : '+', z / 60, z % 60);
            out += zone;
        }
        return true;
    }
    for (bool yearMonth : {true, false})
        if (v.kind == SQLITE_TEXT && IntervalValue::parse(v.s, yearMonth, iv) && iv.toText() == v.s) {
            out = iv.serverText();
            return true;
        }
    return false;
}

// The number text TO_CHAR(x) writes: no zero before the point (.5, -.5), scientific past 64
// characters; false when v is no number.
static bool numberText(const Value& v, std::string& out) {
    Decimal d;
    const bool number = v.kind == SQLITE_INTEGER || v.kind == SQLITE_FLOAT || (v.kind == SQLITE_BLOB && valueDecimal(v, d));
    if (!number || !valueDecimal(v, d))
        return false;
    out = minimumText(d, false);
    return true;
}

// TO_CHAR(x [, format]): a number as the server writes it (no zero before the point), a date-time
// or interval by the default forms or a DATE or TIMESTAMP by the format's elements, a text as
// itself. Number formats are refused.
void toChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const Value v = argValue(argv[0]);
    if (v.kind == SQLITE_NULL || (argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_NULL))
        return sqlite3_result_null(ctx);
    auto text = [&](const std::string& t) { sqlite3_result_text(ctx, t.c_str(), (int)t.size(), SQLITE_TRANSIENT); };
    DateTimeValue t;
    std::string written;
    if (argc == 1 && defaultText(v, written))
        return text(written);
    if (dateArgument(v, t)) {
        const bool plainDate = plainDateText(v.s);
        if (argc == 1)
            return sqlite3_result_error(ctx, "ORA-01821: date format not recognized", -1);
        std::string out;
        if (!formatDateTime(t, argc > 1 ? valueBytes(argValue(argv[1])) : std::string(kDateFormat), !plainDate, out))
            return sqlite3_result_error(ctx, "ORA-01821: date format not recognized", -1);
        return text(out);
    }
    Decimal d;
    const bool number = v.kind == SQLITE_INTEGER || v.kind == SQLITE_FLOAT || (v.kind == SQLITE_BLOB && valueDecimal(v, d));
    if (!number)
        return argc > 1 ? sqlite3_result_error(ctx, "ORA-01722: invalid number", -1) : text(v.s);
    std::string out;
    if (argc > 1 || !numberText(v, out))
        return sqlite3_result_error(ctx, "ORA-01481: invalid number format model", -1);
    text(out);
}

// The characters of a UTF-8 text.
static size_t characterCount(const std::string& s);

// OCI_CAST_TEXT(value, length, characters, padded, text): CAST to a character type of that length
// (characters, else bytes). A number, date-time or interval becomes the text TO_CHAR gives it (the
// default forms); when that text is longer than the length the cast fails with ORA-25137. A text longer
// than the length is cut to it at a character's end; CHAR and NCHAR (padded) are blank-padded to
// it. A text literal (text 1) is a text even when it reads as a date.
void castText(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const Value v = argValue(argv[0]);
    if (v.kind == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const size_t length = (size_t)sqlite3_value_int64(argv[1]);
    const bool chars = sqlite3_value_int(argv[2]) != 0, padded = sqlite3_value_int(argv[3]) != 0;
    auto measure = [&](const std::string& s) { return chars ? characterCount(s) : s.size(); };
    std::string out;
    DateTimeValue t;
    bool converted = numberText(v, out);
    if (!converted && !sqlite3_value_int(argv[4]))
        converted = defaultText(v, out);
    if (converted && measure(out) > length)
        return sqlite3_result_error(ctx, "ORA-25137: Data value out of range", -1);
    if (!converted) {
        out = valueBytes(v);
        // Cut after the last whole character that fits.
        size_t end = 0, count = 0;
        while (end < out.size()) {
            size_t next = end + 1;
            while (next < out.size() && ((unsigned char)out[next] & 0xC0) == 0x80)
                ++next;
            if ((chars ? count + 1 : next) > length)
                break;
            end = next;
            ++count;
        }
        out.resize(end);
    }
    if (padded && measure(out) < length)
        out.append(length - measure(out), ' ');
    sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
}

// The characters of a UTF-8 text.
static size_t characterCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// SUBSTR(text, position [, length]) in characters: position 0 counts as 1, a negative one from the
// end; NULL for a position past either end, a length below 1 or nothing left (an empty text is NULL).
// Fractions of position and length are cut.
void substring(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Decimal number;
    int64_t pos = 0, len = INT64_MAX;
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return sqlite3_result_null(ctx);
    for (int i = 1; i < argc; ++i) {
        if (!valueDecimal(argValue(argv[i]), number))
            return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
        number.roundToScale(0, false);
        int64_t& n = i == 1 ? pos : len;
        if (!number.toInt(n))
            n = number.negative ? INT64_MIN / 2 : INT64_MAX / 2;
    }
    const std::string text = valueBytes(argValue(argv[0]));
    // Where each character starts.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if (((unsigned char)text[i] & 0xC0) != 0x80)
            starts.push_back(i);
    const int64_t count = (int64_t)starts.size();
    const int64_t first = pos > 0 ? pos - 1 : pos == 0 ? 0 : count + pos;
    if (first < 0 || first >= count || len < 1)
        return sqlite3_result_null(ctx);
    const int64_t last = len >= count - first ? count : first + len;
    const size_t from = starts[(size_t)first], to = last == count ? text.size() : starts[(size_t)last];
    sqlite3_result_text(ctx, text.data() + from, (int)(to - from), SQLITE_TRANSIENT);
}

// OCI_PAD(value, length, characters): a CHAR value blank-padded to its column's length (bytes, or
// characters when the third argument is 1).
void padChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    if (v.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = valueBytes(v);
    size_t have = sqlite3_value_int(argv[2]) ? characterCount(s) : s.size();
    size_t want = (size_t)sqlite3_value_int64(argv[1]);
    if (have < want)
        s.append(want - have, ' ');
    sqlite3_result_text(ctx, s.c_str(), (int)s.size(), SQLITE_TRANSIENT);
}

// OCI_LENGTH_OK(value, limit, measure, table, column): true when the value fits its column's
// length (measure 0 bytes, 1 characters, 2 bytes of RAW, where a text is hex digits); otherwise
// ORA-12899 naming the column as the server does. The schema is the session's user.
static void lengthOk(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    int measure = sqlite3_value_int(argv[2]);
    size_t actual = 0;
    if (v.kind != SQLITE_NULL) {
        std::string s = valueBytes(v);
        actual = measure == 1 ? characterCount(s) : measure == 2 && v.kind == SQLITE_TEXT ? (s.size() + 1) / 2 : s.size();
    }
    sqlite3_int64 limit = sqlite3_value_int64(argv[1]);
    if ((sqlite3_int64)actual <= limit) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    const std::string* user = static_cast<const std::string*>(sqlite3_user_data(ctx));
    const char* table = (const char*)sqlite3_value_text(argv[3]);
    const char* column = (const char*)sqlite3_value_text(argv[4]);
    std::string msg = "ORA-12899: value too large for column \"" + (user ? *user : std::string()) + "\".\"" +
                      (table ? table : "") + "\".\"" + (column ? column : "") + "\" (actual: " + std::to_string(actual) +
                      ", maximum: " + std::to_string(limit) + ")";
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

// Registers OCI_LENGTH_OK for the session's user, who owns the tables its messages name.
void registerLengthCheck(sqlite3* db, const std::string& user) {
    sqlite3_create_function_v2(db, "OCI_LENGTH_OK", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, new std::string(user),
                               lengthOk, nullptr, nullptr, [](void* p) { delete static_cast<std::string*>(p); });
}

std::string valueBytes(const Value& v) {
    switch (v.kind) {
    case SQLITE_INTEGER: return std::to_string(v.i);
    case SQLITE_FLOAT: {
        Decimal d;
        return Decimal::fromDouble(v.r, d) ? d.toText() : std::string("0");
    }
    default: return v.s;
    }
}

static bool valueDateTime(const Value& v, DateTimeValue& out) {
    return (v.kind == SQLITE_TEXT || v.kind == SQLITE_BLOB) && DateTimeValue::parse(v.s, out);
}

// Puts a date-time read from the store into the form of the descriptor kind (zone rules of the
// three timestamp kinds).
static void fitZone(DateTimeValue& t, ub4 kind) {
    if (kind == OCI_DTYPE_TIMESTAMP) {
        t.hasZone = false;
    } else if (kind == OCI_DTYPE_TIMESTAMP_TZ) {
        takeSessionZone(t);
    } else if (kind == OCI_DTYPE_TIMESTAMP_LTZ) {
        if (t.hasZone) {
            t.addMinutes(-t.zoneMinutes);  // to UTC
            DateTimeValue local = t;
            int zone = sessionZoneMinutes(local);
            local.addMinutes(zone);
            zone = sessionZoneMinutes(local);
            t.addMinutes(zone);
            t.zoneMinutes = zone;
        } else {
            takeSessionZone(t);
        }
    }
}

template <class T>
static bool readScalar(const void* buf, ub4 len, T& out) {
    if (len != sizeof(T))
        return false;
    memcpy(&out, buf, sizeof(T));
    return true;
}

// The value a bind buffer of type dty holds.
sword inputValue(OCIError* err, ub2 dty, const void* buf, ub4 len, Value& out) {
    switch (dty) {
    // A text or RAW value of no bytes is NULL, as everywhere in Oracle.
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_LNG:
        out = buf && len > 0 ? textValue(std::string((const char*)buf, len)) : Value();
        return OCI_SUCCESS;
    case 5: /* NUL-terminated text */
        out = buf && *(const char*)buf ? textValue(std::string((const char*)buf)) : Value();
        return OCI_SUCCESS;
    case SQLT_BIN:
    case SQLT_LBI:
        out = Value();
        if (buf && len > 0) {
            out.kind = SQLITE_BLOB;
            out.s.assign((const char*)buf, len);
        }
        return OCI_SUCCESS;
    case SQLT_VNU:
    case SQLT_NUM: {
        Decimal d;
        if (len != OCI_NUMBER_SIZE || !decodeNumber((const unsigned char*)buf, d))
            return fail(err, 1722, "invalid number");
        out = numberValue(d);
        return OCI_SUCCESS;
    }
    case SQLT_INT:
    case SQLT_UIN: {
        int64_t i = 0;
        uint64_t u = 0;
        bool isSigned = dty == SQLT_INT;
        switch (len) {
        case 1: isSigned ? (void)(i = *(const int8_t*)buf) : (void)(u = *(const uint8_t*)buf); break;
        case 2: { int16_t a; uint16_t b; memcpy(&a, buf, 2); memcpy(&b, buf, 2); i = a; u = b; break; }
        case 4: { int32_t a; uint32_t b; memcpy(&a, buf, 4); memcpy(&b, buf, 4); i = a; u = b; break; }
        case 8: { memcpy(&i, buf, 8); memcpy(&u, buf, 8); break; }
        default: return fail(err, 3115, "unsupported network datatype or representation");
        }
        out = numberValue(isSigned ? Decimal::fromInt(i) : Decimal::fromUInt(u));
        return OCI_SUCCESS;
    }
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE: {
        float f;
        double d;
        if (readScalar(buf, len, f))
            d = f;
        else if (!readScalar(buf, len, d))
            return fail(err, 3115, "unsupported network datatype or representation");
        // SQLite would keep a NaN as NULL: it is kept as its text.
        if (std::isnan(d))
            out = textValue(kNaN);
        else {
            out.kind = SQLITE_FLOAT;
            out.r = d;
        }
        return OCI_SUCCESS;
    }
    case SQLT_ODT: {
        OCIDate od;
        if (len < sizeof od)
            return fail(err, 3115, "unsupported network datatype or representation");
        memcpy(&od, buf, sizeof od);
        DateTimeValue t;
        sb2 year = 0;
        ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
        OCIDateGetDate(&od, &year, &month, &day);
        OCIDateGetTime(&od, &hour, &minute, &second);
        t.year = year;
        t.month = month;
        t.day = day;
        t.hour = hour;
        t.minute = minute;
        t.second = second;
        if (!t.valid())
            return fail(err, 1858, "a non-numeric character was found where a numeric was expected");
        out = textValue(t.toText(false));
        return OCI_SUCCESS;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
        OCIDateTime* dt = nullptr;
        if (len >= sizeof dt)
            memcpy(&dt, buf, sizeof dt);
        if (!dt || dt->magic != kMagic)
            return fail(err, 1867, "the interval is invalid");
        DateTimeValue t = dt->v;
        if (dt->kind == OCI_DTYPE_TIMESTAMP)
            t.hasZone = false;
        out = textValue(t.toText(true));
        return OCI_SUCCESS;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
        OCIInterval* iv = nullptr;
        if (len >= sizeof iv)
            memcpy(&iv, buf, sizeof iv);
        if (!iv || iv->magic != kMagic)
            return fail(err, 1867, "the interval is invalid");
        out = textValue(iv->v.toText());
        return OCI_SUCCESS;
    }
    case SQLT_CLOB:
    case SQLT_BLOB: {
        OCILobLocator* lob = nullptr;
        if (len >= sizeof lob)
            memcpy(&lob, buf, sizeof lob);
        if (!lob || lob->magic != kMagic)
            return fail(err, 22275, "invalid LOB locator specified");
        if (!lob->hasData) {
            out = Value();
        } else {
            out.kind = dty == SQLT_CLOB ? SQLITE_TEXT : SQLITE_BLOB;
            out.s = lob->data;
        }
        return OCI_SUCCESS;
    }
    default:
        return fail(err, 3115, "unsupported network datatype or representation");
    }
}

// Writes a non-NULL value into a buffer of type dty: fixed-size types and descriptors. Byte types
// are handled by the caller (they may be cut or come in pieces).
sword outputFixed(OCIError* err, ub2 dty, const Value& v, void* buf, sb4 size, ub2* len, const LobLink* link) {
    switch (dty) {
    case SQLT_VNU:
    case SQLT_NUM: {
        Decimal d;
        if (!valueDecimal(v, d))
            return fail(err, 1722, "invalid number");
        if (size < OCI_NUMBER_SIZE || !encodeNumber(d, (unsigned char*)buf))
            return fail(err, 1438, "value larger than specified precision allowed for this column");
        *len = OCI_NUMBER_SIZE;
        return OCI_SUCCESS;
    }
    case SQLT_INT:
    case SQLT_UIN: {
        Decimal d;
        int64_t i;
        uint64_t u;
        if (!valueDecimal(v, d))
            return fail(err, 1722, "invalid number");
        bool ok = false;
        if (dty == SQLT_INT && d.toInt(i)) {
            switch (size) {
            case 1: ok = i >= INT8_MIN && i <= INT8_MAX; if (ok) *(int8_t*)buf = (int8_t)i; break;
            case 2: ok = i >= INT16_MIN && i <= INT16_MAX; if (ok) { int16_t x = (int16_t)i; memcpy(buf, &x, 2); } break;
            case 4: ok = i >= INT32_MIN && i <= INT32_MAX; if (ok) { int32_t x = (int32_t)i; memcpy(buf, &x, 4); } break;
            case 8: ok = true; memcpy(buf, &i, 8); break;
            default: break;
            }
        } else if (dty == SQLT_UIN && d.toUInt(u)) {
            switch (size) {
            case 1: ok = u <= UINT8_MAX; if (ok) *(uint8_t*)buf = (uint8_t)u; break;
            case 2: ok = u <= UINT16_MAX; if (ok) { uint16_t x = (uint16_t)u; memcpy(buf, &x, 2); } break;
            case 4: ok = u <= UINT32_MAX; if (ok) { uint32_t x = (uint32_t)u; memcpy(buf, &x, 4); } break;
            case 8: ok = true; memcpy(buf, &u, 8); break;
            default: break;
            }
        }
        if (!ok)
            return fail(err, 1455, "converting column overflows integer datatype");
        *len = (ub2)size;
        return OCI_SUCCESS;
    }
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE: {
        double r;
        if (!valueDouble(v, r))
            return fail(err, 1722, "invalid number");
        if (size == 4) {
            if (std::isfinite(r) && std::fabs(r) > 3.4028234663852886e38)
                return fail(err, 1455, "converting column overflows integer datatype");
            float f = (float)r;
            memcpy(buf, &f, 4);
        } else if (size == 8) {
            memcpy(buf, &r, 8);
        } else {
            return fail(err, 3115, "unsupported network datatype or representation");
        }
        *len = (ub2)size;
        return OCI_SUCCESS;
    }
    case SQLT_ODT: {
        DateTimeValue t;
        if (!valueDateTime(v, t))
            return fail(err, 1861, "literal does not match format string");
        if (size < (sb4)sizeof(OCIDate))
            return fail(err, 3115, "unsupported network datatype or representation");
        OCIDate od;
        memset(&od, 0, sizeof od);
        OCIDateSetDate(&od, t.year, t.month, t.day);
        OCIDateSetTime(&od, t.hour, t.minute, t.second);
        memcpy(buf, &od, sizeof od);
        *len = sizeof od;
        return OCI_SUCCESS;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
        OCIDateTime* dt = nullptr;
        if (size >= (sb4)sizeof dt)
            memcpy(&dt, buf, sizeof dt);
        if (!dt || dt->magic != kMagic)
            return fail(err, 1867, "the interval is invalid");
        DateTimeValue t;
        if (!valueDateTime(v, t))
            return fail(err, 1861, "literal does not match format string");
        fitZone(t, dt->kind);
        dt->v = t;
        *len = sizeof dt;
        return OCI_SUCCESS;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
        OCIInterval* iv = nullptr;
        if (size >= (sb4)sizeof iv)
            memcpy(&iv, buf, sizeof iv);
        if (!iv || iv->magic != kMagic)
            return fail(err, 1867, "the interval is invalid");
        IntervalValue x;
        if (v.kind != SQLITE_TEXT || !IntervalValue::parse(v.s, dty == SQLT_INTERVAL_YM, x))
            return fail(err, 1867, "the interval is invalid");
        iv->v = x;
        *len = sizeof iv;
        return OCI_SUCCESS;
    }
    case SQLT_CLOB:
    case SQLT_BLOB:
    case SQLT_BFILEE:
    case SQLT_CFILEE: {
        OCILobLocator* lob = nullptr;
        if (size >= (sb4)sizeof lob)
            memcpy(&lob, buf, sizeof lob);
        if (!lob || lob->magic != kMagic)
            return fail(err, 22275, "invalid LOB locator specified");
        lob->sqlt = dty;
        lob->hasData = true;
        lob->opened = false;
        lob->writing = false;
        lob->linked = link != nullptr;
        if (link) {
            lob->table = link->table;
            lob->column = link->column;
            lob->rowid = link->rowid;
        }
        if (dty == SQLT_BFILEE || dty == SQLT_CFILEE) {
            std::string s = valueBytes(v);
            size_t slash = s.find('/');
            if (slash == std::string::npos)
                return fail(err, 22285, "non-existent directory or file for FILEOPEN operation");
            lob->dir = s.substr(0, slash);
            lob->file = s.substr(slash + 1);
            lob->data.clear();
        } else {
            lob->data = valueBytes(v);
        }
        *len = sizeof lob;
        return OCI_SUCCESS;
    }
    default:
        return fail(err, 3115, "unsupported network datatype or representation");
    }
}

bool isByteType(ub2 dty) {
    return dty == SQLT_CHR || dty == SQLT_AFC || dty == SQLT_LNG || dty == SQLT_BIN || dty == SQLT_LBI;
}

void setIndicator(void* indp, sb2 v) {
    if (indp)
        memcpy(indp, &v, sizeof v);
}

// A value into a plain (not dynamic) buffer: byte values are cut to the buffer with return code
// 1406 and *truncated set.
sword outputPlain(OCIError* err, ub2 dty, const Value& v, void* buf, sb4 size, void* indp, ub2* lenp, ub2* rcodep,
                  bool* truncated, const LobLink* link) {
    if (v.kind == SQLITE_NULL) {
        if (!indp)
            return fail(err, 1405, "fetched column value is NULL");
        setIndicator(indp, -1);
        if (lenp)
            *lenp = 0;
        if (rcodep)
            *rcodep = 1405;
        return OCI_SUCCESS;
    }
    ub2 len = 0;
    if (isByteType(dty)) {
        std::string bytes = valueBytes(v);
        size_t cap = size > 0 ? (size_t)size : 0;
        size_t n = std::min(cap, bytes.size());
        if (n > 0)
            memcpy(buf, bytes.data(), n);
        len = (ub2)std::min<size_t>(n, 65535);
        if (bytes.size() > cap) {
            *truncated = true;
            setIndicator(indp, (sb2)std::min<size_t>(bytes.size(), 32767));
            if (rcodep)
                *rcodep = 1406;
        } else {
            setIndicator(indp, 0);
            if (rcodep)
                *rcodep = 0;
        }
        if (lenp)
            *lenp = len;
        return OCI_SUCCESS;
    }
    sword rc = outputFixed(err, dty, v, buf, size, &len, link);
    if (rc != OCI_SUCCESS)
        return rc;
    setIndicator(indp, 0);
    if (lenp)
        *lenp = len;
    if (rcodep)
        *rcodep = 0;
    return OCI_SUCCESS;
}

}  // namespace ociStandIn
