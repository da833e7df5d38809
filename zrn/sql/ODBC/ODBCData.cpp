// Converts one result column of an ODBC statement into the caller's buffer for the requested
// DataType, and sets up that column as a field of an ODBCQuery. ODBCField::init runs first: it
// maps the column's SQL type to a DataType and maximum size, and picks how dates and times bound
// as text are decoded for SQLite, psqlODBC or MariaDB. getData then dispatches on the caller's
// buffer type. A column with a bound buffer is converted from item->data. A column without one is
// measured by probe() and read with SQLGetData. A bound value longer than its buffer is fetched
// whole into __overflow once, then reused. Every failure is recorded on the connection and returns
// false.
#define ZRN_SOURCE_FILE "zrn/sql/ODBCData"
#include "zrn/sql/ODBC/ODBCData.h"

#include "zrn/OutputStream.h"
#include "zrn/sql/ODBC/ODBCConnection.h"
#include "zrn/sql/ODBC/ODBCQuery.h"
#include "zrn/sql/Sq/SqTypes.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string_view>
#include <type_traits>

namespace ZRN_NS {
namespace SQL {

namespace {

// Narrow text types: probe() asks their length as SQL_C_CHAR, and __TYPE_SIZE gives them room for
// UTF-8.
bool isCharType(int t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR;
}

bool isWideType(int t) {
    return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}

// The SS_UDT code counts as binary, so its values are handled as bytes like VARBINARY.
bool isBinaryType(int t) {
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY || t == ZRN_ODBC_SS_UDT;
}

// Indexed by sqlType - SQL_INTERVAL_YEAR, so the order must follow the consecutive ODBC interval
// codes from YEAR to MINUTE_TO_SECOND (13 names for 13 codes).
const wchar_t* const kIntervalNames[] = {
    L"INTERVAL_YEAR", L"INTERVAL_MONTH", L"INTERVAL_DAY", L"INTERVAL_HOUR", L"INTERVAL_MINUTE",
    L"INTERVAL_SECOND", L"INTERVAL_YEAR_TO_MONTH", L"INTERVAL_DAY_TO_HOUR", L"INTERVAL_DAY_TO_MINUTE",
    L"INTERVAL_DAY_TO_SECOND", L"INTERVAL_HOUR_TO_MINUTE", L"INTERVAL_HOUR_TO_SECOND", L"INTERVAL_MINUTE_TO_SECOND"};

// Relies on the ODBC interval codes being one consecutive range.
bool isIntervalType(int t) {
    return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// The bind size of a text or binary item of n characters or bytes; 0 leaves it to SQLGetData.
size_t varSize(uint64_t n, uint64_t limit, uint64_t factor, uint64_t extra) {
    // For example, varSize(10, 12000, 4, 1) gives 41. A size of 0 (unknown) or one above limit
    // gives 0.
    return n >= 1 && n <= limit ? (size_t)(n * factor + extra) : 0;
}

}  // namespace

// Codes not listed, other than the interval codes, get a generic name; __TYPE_SIZE sizes such
// codes as bytes.
const wchar_t* ODBCData::__TYPE_NAME(int sqlType) {
    switch (sqlType) {
    case SQL_CHAR: return L"CHAR";
    case SQL_VARCHAR: return L"VARCHAR";
    case SQL_LONGVARCHAR: return L"LONGVARCHAR";
    case SQL_WCHAR: return L"WCHAR";
    case SQL_WVARCHAR: return L"WVARCHAR";
    case SQL_WLONGVARCHAR: return L"WLONGVARCHAR";
    case SQL_GUID: return L"GUID";
    case SQL_NUMERIC: return L"NUMERIC";
    case SQL_DECIMAL: return L"DECIMAL";
    case SQL_INTEGER: return L"INTEGER";
    case SQL_SMALLINT: return L"SMALLINT";
    case SQL_TINYINT: return L"TINYINT";
    case SQL_BIT: return L"BIT";
    case SQL_BIGINT: return L"BIGINT";
    case ZRN_ODBC_INFX_BIGINT: return L"INFX_BIGINT";
    case SQL_REAL: return L"REAL";
    case SQL_FLOAT: return L"FLOAT";
    case SQL_DOUBLE: return L"DOUBLE";
    case SQL_TYPE_DATE: return L"TYPE_DATE";
    case SQL_TYPE_TIME: return L"TYPE_TIME";
    case ZRN_ODBC_SS_TIME2: return L"SS_TIME2";
    case SQL_TYPE_TIMESTAMP: return L"TYPE_TIMESTAMP";
    case ZRN_ODBC_SS_TIMESTAMPOFFSET: return L"SS_TIMESTAMPOFFSET";
    case SQL_BINARY: return L"BINARY";
    case SQL_VARBINARY: return L"VARBINARY";
    case SQL_LONGVARBINARY: return L"LONGVARBINARY";
    case ZRN_ODBC_SS_UDT: return L"SS_UDT";
    case SQL_UNKNOWN_TYPE: return L"UNKNOWN";
    case SQL_DATETIME: return L"DATETIME";
    case SQL_INTERVAL: return L"INTERVAL";
    default:
        if (isIntervalType(sqlType))
            return kIntervalNames[sqlType - SQL_INTERVAL_YEAR];
        return L"Unknown Type (Binary Mapped)";
    }
}

// Bytes a bound buffer needs for a column of this type and column size n. The fixed sizes are
// those of the C values the driver writes, so they must stay in step with the reads in the getters
// below.
size_t ODBCData::__TYPE_SIZE(int sqlType, uint64_t n) {
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
        // n counts characters: room for each as UTF-8 (up to 4 bytes) and the terminator.
        return varSize(n, 12000, 4, 1);
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
        // Each UTF-16 unit takes at most 3 bytes as UTF-8, plus 3 for the terminator. For example,
        // n = 100 gives 303, and any n above 4000 gives 0, so the column is read by SQLGetData.
        return varSize(n, 4000, 3, 3);
    // A GUID gets twice its column size; for a column size of 36 that is 72 bytes.
    case SQL_GUID: return (size_t)(2 * n);
    case SQL_NUMERIC:
    // Numerics are bound as text (numericText reads item->data as characters), so there is room
    // for n digits plus a sign, a point and a terminator.
    case SQL_DECIMAL: return (size_t)(n + 3);
    case SQL_INTEGER: return 4;
    case SQL_SMALLINT: return 2;
    case SQL_TINYINT:
    case SQL_BIT: return 1;
    case SQL_BIGINT:
    case ZRN_ODBC_INFX_BIGINT: return 8;
    case SQL_REAL: return 4;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 8;
    // The size of SQL_DATE_STRUCT: a 2-byte year, month and day.
    case SQL_TYPE_DATE: return 6;
    // A time of day is read as text: the time structure has no fraction.
    case SQL_TYPE_TIME: return kTimeTextSize;
    case ZRN_ODBC_SS_TIME2: return 12;
    // The size of SQL_TIMESTAMP_STRUCT: six 2-byte parts and a 4-byte fraction.
    case SQL_TYPE_TIMESTAMP: return 16;
    case ZRN_ODBC_SS_TIMESTAMPOFFSET: return 20;
    default:
        if (isIntervalType(sqlType))
            return 28;
        // Unknown types are sized as bytes, one per unit of column size, up to 12000.
        return varSize(n, 12000, 1, 0);
    }
}

// Rounds offset up to the alignment of the type's bound C value, so that items can be packed into
// one row buffer. For example, offset 13 for SQL_DOUBLE gives (13 + 7) / 8 * 8 = 16. Interval and
// date/time structures align to 4.
size_t ODBCData::__TYPE_ALIGN(size_t offset, int sqlType) {
    size_t align = 1;
    switch (sqlType) {
    case SQL_INTEGER:
    case SQL_REAL:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case ZRN_ODBC_SS_TIME2:
    case SQL_TYPE_TIMESTAMP:
    case ZRN_ODBC_SS_TIMESTAMPOFFSET: align = 4; break;
    case SQL_SMALLINT: align = 2; break;
    case SQL_BIGINT:
    case ZRN_ODBC_INFX_BIGINT:
    case SQL_FLOAT:
    case SQL_DOUBLE: align = 8; break;
    default:
        if (isIntervalType(sqlType))
            align = 4;
        break;
    }
    return (offset + align - 1) / align * align;
}

// Sets __item and __maxSize and returns the DataType. A column size of 0 (unknown) lets text and
// binary values be as large as 2147483647 bytes. GUIDs are read as text. BIGINT is unsigned only
// when it was bound as SQL_C_UBIGINT. An unlisted type leaves __maxSize as it was and returns
// typeUnknown.
DataType ODBCData::init(ODBCItem* item) {
    __item = item;
    uint64_t n = item->columnSize;
    size_t varMax = n == 0 ? 2147483647u : (size_t)n;
    int t = item->sqlType;
    if (isCharType(t) || isWideType(t) || t == SQL_GUID) {
        __maxSize = varMax;
        return typeText;
    }
    if (isBinaryType(t)) {
        __maxSize = varMax;
        return typeBinary;
    }
    if (isIntervalType(t)) {
        __maxSize = sizeof(Interval);
        return typeInterval;
    }
    switch (t) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: __maxSize = 133; return typeNumeric;
    case SQL_INTEGER: __maxSize = 4; return typeInteger;
    case SQL_SMALLINT: __maxSize = 2; return typeInteger;
    case SQL_TINYINT:
    case SQL_BIT: __maxSize = 1; return typeInteger;
    case SQL_BIGINT:
    case ZRN_ODBC_INFX_BIGINT: __maxSize = 8; return item->cType == SQL_C_UBIGINT ? typeUInteger : typeInteger;
    case SQL_REAL: __maxSize = 4; return typeFloat;
    case SQL_FLOAT:
    case SQL_DOUBLE: __maxSize = 8; return typeFloat;
    case SQL_TYPE_DATE: __maxSize = sizeof(Date); return typeDate;
    case SQL_TYPE_TIME:
    case ZRN_ODBC_SS_TIME2: __maxSize = sizeof(Time); return typeTime;
    case SQL_TYPE_TIMESTAMP: __maxSize = sizeof(TimeStamp); return typeTimeStamp;
    case ZRN_ODBC_SS_TIMESTAMPOFFSET: __maxSize = sizeof(TimeStamp); return typeTimeStampTz;
    default: return typeUnknown;
    }
}

// The owning query is always an ODBCQuery here; the static_cast depends on that.
ODBCQuery* ODBCData::odbcQuery() const {
    return static_cast<ODBCQuery*>(query());
}

ODBCConnection* ODBCData::conn() const {
    return odbcQuery()->conn();
}

SQLHSTMT ODBCData::stmt() const {
    return odbcQuery()->stmtHandle();
}

// Records the error code on the connection and returns false, so callers can write return
// fail(...).
bool ODBCData::fail(Error code, int line) {
    conn()->setErrorStatus(code, ZRN_SOURCE_W, line);
    return false;
}

// Also tells the caller, through *size, which buffer size would have worked.
bool ODBCData::failSize(size_t* size, size_t wanted, int line) {
    *size = wanted;
    return fail(eInvalidBufferSize, line);
}

// Records the statement handle's diagnostic records for a failed ODBC call.
bool ODBCData::failHandle(SQLRETURN rc, int line) {
    conn()->setErrorHandle(rc, SQL_HANDLE_STMT, stmt(), ZRN_SOURCE_W, line);
    return false;
}

// Only for a column without a bound buffer: asks SQLGetData with a zero-length buffer for the
// value's length. It stores that length in length and a buffer size in bufferSize, and a nonzero
// bufferSize marks the column as probed. A negative indicator (such as NULL) is kept in length
// with bufferSize left at 0.
bool ODBCData::probe() {
    ODBCItem* it = __item;
    if (it->data || it->bufferSize != 0)
        return true;
    // The C type must match what later reads use, because the length reported depends on it.
    SQLSMALLINT cType = isCharType(it->sqlType) ? SQL_C_CHAR : isWideType(it->sqlType) ? SQL_C_WCHAR : SQL_C_BINARY;
    char dummy[8];
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt(), it->number, cType, dummy, 0, &ind);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return failHandle(rc, __LINE__);
    it->length = ind;
    if (ind < 0)
        return true;
    if (isCharType(it->sqlType)) {
        // One byte more for the terminator the driver manager appends to SQL_C_CHAR.
        it->bufferSize = (uint64_t)ind + 1;
    } else if (isWideType(it->sqlType)) {
        // UTF-16 from the driver manager; each unit needs at most 3 bytes of UTF-8.
        it->length = ind / 2 * 3;
        it->bufferSize = (uint64_t)it->length + 3;
    } else {
        // An empty binary value gets bufferSize (uint64_t)-1 rather than 0, so it still counts as
        // probed.
        it->bufferSize = ind == 0 ? (uint64_t)-1 : (uint64_t)ind;
    }
    return true;
}

// With maxSize, reports the bound set by init (or ODBCField::init for MariaDB times). Otherwise it
// reports the probed length of this row, or (size_t)-1 for NULL.
bool ODBCData::getDataSize(size_t* size, bool maxSize) {
    if (maxSize) {
        *size = __maxSize;
        return true;
    }
    if (!probe())
        return false;
    ODBCItem* it = __item;
    if (it->length < 0) {
        *size = (size_t)-1;
        return true;
    }
    // A time of day read as text has the size of the time structure; a span that of an interval.
    if (__timeSpan)
        *size = sizeof(Interval);
    else
        *size = it->sqlType == SQL_TYPE_TIME && it->cType == SQL_C_CHAR && !__calendarText ? sizeof(SQL_TIME_STRUCT)
                                                                                            : (size_t)it->length;
    return true;
}

// Reads the whole value with SQLGetData in 64 KiB pieces into __overflow. It runs once; later
// calls reuse the buffer while __overflowRead stays set. The reserve uses length only as a size
// hint.
bool ODBCData::readOverflow() {
    if (__overflowRead)
        return true;
    ODBCItem* it = __item;
    __overflow.clear();
    __overflow.reserve((size_t)it->length);
    // The terminator the driver manager adds to each piece of text.
    size_t terminator = it->cType == SQL_C_CHAR ? 1 : 0;
    char piece[65536];
    for (;;) {
        SQLLEN got = 0;
        SQLRETURN rc = SQLGetData(stmt(), it->number, it->cType, piece, sizeof piece, &got);
        if (rc == SQL_NO_DATA)
            break;
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            return failHandle(rc, __LINE__);
        // A piece reported as cut holds sizeof piece minus the terminator bytes; a last piece
        // holds got bytes. For example, for SQL_C_CHAR with got = 100000, 65535 bytes are kept and
        // the loop asks again. A negative got (no total known) keeps the full piece.
        size_t n = sizeof piece - terminator;
        if (got >= 0 && (size_t)got < n)
            n = (size_t)got;
        __overflow.append(piece, n);
        // Stop once the driver reports the value complete, or once the reported remainder fit in
        // this piece.
        if (rc == SQL_SUCCESS || (got >= 0 && (size_t)got <= sizeof piece - terminator))
            break;
    }
    __overflowRead = true;
    return true;
}

// The value bytes a bound buffer can hold: for SQL_C_CHAR one byte less, for the terminator. For
// example, a bufferSize of 41 holds 40 bytes.
size_t ODBCData::heldBytes() const {
    return (size_t)__item->bufferSize - (__item->cType == SQL_C_CHAR && __item->bufferSize > 0 ? 1 : 0);
}

// Numerics are bound as terminated text; a missing buffer or a negative length means NULL.
bool ODBCData::numericText(const char*& text) {
    ODBCItem* it = __item;
    if (!it->data || it->length < 0)
        return fail(eValueIsNull, __LINE__);
    text = static_cast<const char*>(it->data);
    return true;
}

namespace {

// The numeric text as a whole number of type T, the fraction cut off; false when out of T's range.
template <class T>
bool parseWhole(const char* text, int integralDigits, T& out) {
    // integralDigits is precision minus scale. Up to 19 digits (signed) or 20 (unsigned), strtoll
    // or strtoull stop at the point and report overflow through ERANGE. For example, NUMERIC(10,2)
    // "12345678.90" has 8 integral digits and gives 12345678. Longer numbers are read as a double,
    // and its whole part is checked against T's range.
    constexpr bool isSigned = std::is_signed_v<T>;
    errno = 0;
    if (integralDigits < (isSigned ? 20 : 21)) {
        char* end = nullptr;
        if constexpr (isSigned) {
            out = (T)strtoll(text, &end, 10);
        } else {
            // strtoull takes "-5" as a huge positive value: a minus sign is out of range here.
            const char* p = text;
            while (*p == ' ')
                ++p;
            // For example, "-0.5" gives 0, while "-1" or "-2.7" fail.
            if (*p == '-') {
                long double v = strtold(p, nullptr);
                if (v <= -1.0L)
                    return false;
                out = 0;
                return true;
            }
            out = (T)strtoull(text, &end, 10);
        }
        // Text without digits (NaN) is no number of T.
        return errno != ERANGE && end != text;
    }
    double v = strtod(text, nullptr);
    if (errno == ERANGE || std::isnan(v))
        return false;
    double whole = 0;
    modf(v, &whole);
    if constexpr (isSigned) {
        // The bounds are -2^63 and 2^63, written as doubles; an unsigned value must lie in [0,
        // 2^64).
        if (whole < -9.223372036854775808e18 || whole >= 9.223372036854775808e18)
            return false;
    } else {
        if (whole < 0 || whole >= 18446744073709551616.0)
            return false;
    }
    out = (T)whole;
    return true;
}

// Stores value into a buffer of size bytes when it fits that width.
template <class T>
bool storeWidth(T value, void* buf, size_t size) {
    using S = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    // Range-checks value against the target width before narrowing. For example, a signed 300 into
    // a 1-byte buffer fails. Any size other than 1, 2 or 4 is written as 8 bytes.
    S v = (S)value;
    switch (size) {
    case 1:
        if constexpr (std::is_signed_v<T>) {
            if (v < INT8_MIN || v > INT8_MAX)
                return false;
            *(int8_t*)buf = (int8_t)v;
        } else {
            if (v > UINT8_MAX)
                return false;
            *(uint8_t*)buf = (uint8_t)v;
        }
        return true;
    case 2:
        if constexpr (std::is_signed_v<T>) {
            if (v < INT16_MIN || v > INT16_MAX)
                return false;
            *(int16_t*)buf = (int16_t)v;
        } else {
            if (v > UINT16_MAX)
                return false;
            *(uint16_t*)buf = (uint16_t)v;
        }
        return true;
    case 4:
        if constexpr (std::is_signed_v<T>) {
            if (v < INT32_MIN || v > INT32_MAX)
                return false;
            *(int32_t*)buf = (int32_t)v;
        } else {
            if (v > UINT32_MAX)
                return false;
            *(uint32_t*)buf = (uint32_t)v;
        }
        return true;
    default:
        memcpy(buf, &v, 8);
        return true;
    }
}

// A fixed-width integer item widened into a buffer of 1, 2, 4 or 8 bytes (the natural width and
// wider); signed items are sign-extended for signed buffers, zero-extended for unsigned ones.
template <class Item, class Out>
bool widen(const void* data, void* buf, size_t size) {
    // The item's bytes are copied out first, since the bound buffer may not be aligned for Item.
    Item raw;
    memcpy(&raw, data, sizeof raw);
    if (size < sizeof(Item) && !(sizeof(Item) == 1 && size == 1))
        return false;
    using Src = std::conditional_t<std::is_signed_v<Out>, std::make_signed_t<Item>, std::make_unsigned_t<Item>>;
    // The raw value is reinterpreted by Out's signedness before widening. For example, a TINYINT
    // byte 0xFF becomes -1 (stored as int16_t -1) for a signed buffer, and 255 for an unsigned
    // one.
    Src v = (Src)raw;
    switch (size) {
    // Reached only for a 1-byte Item, since smaller buffers were rejected above.
    case 1: *(uint8_t*)buf = (uint8_t)v; return true;
    case 2: *(std::conditional_t<std::is_signed_v<Out>, int16_t, uint16_t>*)buf = v; return true;
    case 4: *(std::conditional_t<std::is_signed_v<Out>, int32_t, uint32_t>*)buf = v; return true;
    case 8: *(std::conditional_t<std::is_signed_v<Out>, int64_t, uint64_t>*)buf = v; return true;
    default: return false;
    }
}

}  // namespace

// Signed and unsigned integer reads: one logic, T = int64_t or uint64_t.
template <class T>
bool ODBCData::getWhole(void* buf, size_t* size) {
    // *size is the caller's buffer width on entry. A width the column's value does not fit is
    // rejected, and *size is set to a width that works: the item's own width, or 8 for BIGINT and
    // numerics.
    ODBCItem* it = __item;
    size_t n = *size;
    bool sizeOk = n == 1 || n == 2 || n == 4 || n == 8;
    switch (it->sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
        if (!sizeOk || !widen<int8_t, T>(it->data, buf, n))
            return failSize(size, 1, __LINE__);
        return true;
    case SQL_SMALLINT:
        if (!sizeOk || !widen<int16_t, T>(it->data, buf, n))
            return failSize(size, 2, __LINE__);
        return true;
    case SQL_INTEGER:
        if (!sizeOk || !widen<int32_t, T>(it->data, buf, n))
            return failSize(size, 4, __LINE__);
        return true;
    case SQL_BIGINT:
    case ZRN_ODBC_INFX_BIGINT: {
        // BIGINT is only read into an 8-byte buffer, so it needs no narrowing check.
        if (n != 8)
            return failSize(size, 8, __LINE__);
        uint64_t raw;
        memcpy(&raw, it->data, 8);
        // Unsigned values above INT64_MAX have no signed form.
        if (std::is_signed_v<T> && it->cType == SQL_C_UBIGINT && raw > (uint64_t)INT64_MAX)
            return fail(eOutOfRange, __LINE__);
        memcpy(buf, &raw, 8);
        return true;
    }
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
        if (!sizeOk)
            return failSize(size, 8, __LINE__);
        const char* text = nullptr;
        if (!numericText(text))
            return false;
        T value = 0;
        // Numerics can go into any of the four widths; a value that does not parse or fit that
        // width is eOutOfRange, not a size error.
        if (!parseWhole<T>(text, (int)it->precision - (int)it->decimalDigits, value) || !storeWidth<T>(value, buf, n))
            return fail(eOutOfRange, __LINE__);
        return true;
    }
    default:
        return true;
    }
}

bool ODBCData::getInteger(void* buf, size_t* size) {
    return getWhole<int64_t>(buf, size);
}

bool ODBCData::getUInteger(void* buf, size_t* size) {
    return getWhole<uint64_t>(buf, size);
}

// *size must be 4 or 8. A REAL is widened to double for an 8-byte buffer; FLOAT and DOUBLE need 8.
bool ODBCData::getFloat(void* buf, size_t* size) {
    ODBCItem* it = __item;
    switch (it->sqlType) {
    case SQL_REAL: {
        float f;
        memcpy(&f, it->data, 4);
        if (*size == 4)
            memcpy(buf, &f, 4);
        else if (*size == 8)
            *(double*)buf = f;
        else
            return failSize(size, 4, __LINE__);
        return true;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
        if (*size != 8)
            return failSize(size, 8, __LINE__);
        memcpy(buf, it->data, 8);
        return true;
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
        if (*size != 4 && *size != 8)
            return failSize(size, 8, __LINE__);
        const char* text = nullptr;
        if (!numericText(text))
            return false;
        errno = 0;
        double v = strtod(text, nullptr);
        if (errno == ERANGE)
            return fail(eOutOfRange, __LINE__);
        if (*size == 8) {
            *(double*)buf = v;
        } else {
            // FLT_MAX as a literal: beyond it a double has no finite float form.
            if (v < -3.4028234663852886e38 || v > 3.4028234663852886e38)
                return fail(eOutOfRange, __LINE__);
            *(float*)buf = (float)v;
        }
        return true;
    }
    default:
        return true;
    }
}

namespace {

// The SQLite ODBC driver gives a real (in every C type) as its text of 15 significant digits, with a
// point or an exponent, which many doubles share. True where each of them reads as the same date, time
// or time stamp of bufType as ts, read from that text; a text of more digits or none of a real is the
// value itself.
bool sqliteRealDecided(const char* text, size_t n, DataType bufType, const TimeStamp& ts) {
    // A text with no point or exponent (an integer or a date text) is taken as exact. Otherwise
    // the digits before any exponent are counted from the first nonzero digit on. A value that
    // does not parse whole, has more than 15 such digits, is zero or is not finite is also taken
    // as deciding itself.
    const std::string_view t(text, n);
    if (t.find_first_of(".eE") == std::string_view::npos)
        return true;
    size_t significant = 0;
    bool leading = true;
    for (char c : t.substr(0, t.find_first_of("eE"))) {
        if (c >= '1' && c <= '9')
            leading = false;
        if (!leading && c >= '0' && c <= '9')
            ++significant;
    }
    const std::string number(t);
    char* end = nullptr;
    const double v = strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || significant > 15 || v == 0 || !std::isfinite(v))
        return true;
    // The doubles within half a unit of the text's last digit; monotonic readings decide at both ends.
    char digits[32];
    // For example, "2460000.12345678" prints as "2.46000012345678e+06". Its exponent is 6, so half
    // = 0.5 * 10^(6-14) = 5e-9.
    snprintf(digits, sizeof digits, "%.14e", v);
    const double half = 0.5 * std::pow(10.0, atoi(strchr(digits, 'e') + 1) - 14);
    // Each edge is pushed one double outward, so the doubles that print the same text lie strictly
    // between the two edges that are decoded.
    for (const double edge : {std::nextafter(v - half, -HUGE_VAL), std::nextafter(v + half, HUGE_VAL)}) {
        TimeStamp other;
        if (!__decode_timestamp_auto(edge, other))
            return false;
        const bool sameDay = other.year == ts.year && other.month == ts.month && other.day == ts.day;
        const bool sameTime = other.hour == ts.hour && other.min == ts.min && other.sec == ts.sec &&
                              other.frac == ts.frac;
        // A time buffer compares only the time, a date buffer only the day, and a time stamp both.
        // Any difference means the text cannot tell which value was stored.
        if ((bufType != typeTime && !sameDay) || (bufType != typeDate && !sameTime))
            return false;
    }
    return true;
}

}  // namespace

// Used when ODBCField::init chose a text decoder. *size must equal the record size for bufType,
// and the decoder's error is passed on as it is.
bool ODBCData::getCalendar(void* buf, size_t* size, DataType bufType, size_t wanted) {
    if (*size != wanted)
        return failSize(size, wanted, __LINE__);
    ODBCItem* it = __item;
    if (!it->data || it->length < 0)
        return fail(eValueIsNull, __LINE__);
    const char* text = static_cast<const char*>(it->data);
    size_t n = (size_t)it->length;
    // A text longer than its buffer (no date, or one with blanks around it) is read whole.
    if (n > heldBytes()) {
        if (!readOverflow())
            return false;
        text = __overflow.data();
        n = __overflow.size();
    }
    TimeStamp ts;
    const Error e = __calendarText(text, n, ts);
    if (e != eNoError)
        return fail(e, __LINE__);
    // The precision check applies only to the SQLite decoder, whose texts may be a real.
    if (__calendarText == __decode_sqlite_timestamp && !sqliteRealDecided(text, n, bufType, ts)) {
        conn()->setErrorStatus(eInvalidData,
                               "the SQLite ODBC driver gives a real to 15 significant digits, too few for the "
                               "millisecond of this date or time (read the table through ZRNSQLite3)",
                               ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __calendar_record(ts, bufType, buf);
    return true;
}

// Without a decoder, the bound value is an SQL_DATE_STRUCT; its month and day are narrowed into
// the one-byte fields.
bool ODBCData::getDate(void* buf, size_t* size) {
    if (__calendarText)
        return getCalendar(buf, size, typeDate, sizeof(Date));
    if (*size != sizeof(Date))
        return failSize(size, sizeof(Date), __LINE__);
    SQL_DATE_STRUCT d;
    memcpy(&d, __item->data, sizeof d);
    Date* out = static_cast<Date*>(buf);
    out->year = d.year;
    out->month = (uint8_t)d.month;
    out->day = (uint8_t)d.day;
    return true;
}

namespace {

// "[-]H:MM:SS[.fffffffff]" (up to three digits of hours) as its parts; false for another text.
bool parseClockText(const char* text, size_t len, bool& negative, unsigned& h, unsigned& m, unsigned& sec,
                    uint32_t& frac) {
    // The text is copied because item->data is not terminated at len, and sscanf needs a
    // terminator. The isdigit test turns away the blanks and signs that %u would skip. For
    // example, "-838:59:59.5" gives negative, 838, 59, 59 and frac 500000000 (nanoseconds).
    // Fraction digits past the ninth add nothing, since scale has reached 0.
    std::string s(text, len);
    negative = !s.empty() && s[0] == '-';
    const char* p = s.c_str() + (negative ? 1 : 0);
    int used = 0;
    if (!isdigit((unsigned char)*p) || sscanf(p, "%3u:%2u:%2u%n", &h, &m, &sec, &used) != 3 || m > 59 || sec > 59)
        return false;
    frac = 0;
    size_t i = (size_t)(p - s.c_str()) + (size_t)used;
    if (i < s.size() && s[i] == '.') {
        uint32_t scale = 100000000;
        for (++i; i < s.size() && isdigit((unsigned char)s[i]); ++i, scale /= 10)
            frac += (uint32_t)(s[i] - '0') * scale;
    }
    // Any text left after the seconds or fraction fails the parse.
    return i == s.size();
}

// "H:MM:SS[.fffffffff]" as a time of day; false when the text is no time of day (a duration of
// 24 hours or more, a negative one, or another text).
bool parseTimeText(const char* text, size_t len, Time& out) {
    // 24:00:00 and longer are rejected, because hours must stay below 24. INT16_MIN fills the zone
    // field, as getTimeStamp does for values without an offset.
    bool negative = false;
    unsigned h = 0, m = 0, sec = 0;
    uint32_t frac = 0;
    if (!parseClockText(text, len, negative, h, m, sec, frac) || negative || h > 23)
        return false;
    out = Time{(uint8_t)h, (uint8_t)m, (uint8_t)sec, frac, INT16_MIN};
    return true;
}

// "[-]H:MM:SS[.fffffffff]" as a day-to-second interval, every part carrying the sign.
bool parseSpanText(const char* text, size_t len, Interval& out) {
    bool negative = false;
    unsigned h = 0, m = 0, sec = 0;
    uint32_t frac = 0;
    if (!parseClockText(text, len, negative, h, m, sec, frac))
        return false;
    // For example, "-838:59:59" gives 0 years, 0 months, -34 days, -22 hours, -59 minutes and -59
    // seconds, because 838 = 34 * 24 + 22.
    int sign = negative ? -1 : 1;
    out = Interval{0, 0, sign * (int32_t)(h / 24), (int8_t)(sign * (int)(h % 24)), (int8_t)(sign * (int)m),
                   (int8_t)(sign * (int)sec), sign * (int32_t)frac};
    return true;
}

// A date as psqlODBC gives it as text: the server's day without its era, or month 00 for one it does
// not read (infinity, a year after 9999), which is no date.
Error decodePsqlOdbcDate(const char* text, size_t n, TimeStamp& ts) {
    // A decoded date whose month is not 1 to 12, or whose day is 0, is reported as eInvalidData;
    // other decoder errors pass through.
    const Error e = __decode_timestamp_text(text, n, ts);
    return e == eNoError && (ts.month < 1 || ts.month > 12 || ts.day < 1) ? eInvalidData : e;
}

// A time stamp as psqlODBC gives it as text: month 00 for one after 9999 (whose record psqlODBC fills
// with the day it runs), 9999 BC for -infinity, which is none: PostgreSQL's begin in 4714 BC.
// Its text of infinity is that of 9999-12-31 23:59:59.
Error decodePsqlOdbcTimeStamp(const char* text, size_t n, TimeStamp& ts) {
    // Years before -4714 are rejected after the date checks.
    const Error e = decodePsqlOdbcDate(text, n, ts);
    return e == eNoError && ts.year < -4714 ? eInvalidData : e;
}

}  // namespace

// Has external linkage, unlike the parsers above. For example, 13:05:07 with frac 500000000 prints
// "13:05:07.500000000" and is cut to "13:05:07.5"; a frac of 0 gives "13:05:07". The length never
// drops below 8, so HH:MM:SS stays whole.
size_t formatTimeText(const Time& t, char* buf, size_t size) {
    int n = snprintf(buf, size, "%02u:%02u:%02u.%09u", t.hour, t.min, t.sec, t.frac);
    size_t len = (size_t)n;
    // Trailing zeros of the fraction, and a point with no digits after it, go.
    while (len > 8 && buf[len - 1] == '0')
        --len;
    if (buf[len - 1] == '.')
        --len;
    buf[len] = '\0';
    return len;
}

// Without a decoder there are three sources. An SS_TIME2 structure keeps its fraction,
// SQL_TIME_STRUCT has no fraction, and otherwise the time was bound as text and is parsed.
bool ODBCData::getTime(void* buf, size_t* size) {
    if (__calendarText)
        return getCalendar(buf, size, typeTime, sizeof(Time));
    if (*size != sizeof(Time))
        return failSize(size, sizeof(Time), __LINE__);
    Time* out = static_cast<Time*>(buf);
    if (__item->sqlType == ZRN_ODBC_SS_TIME2) {
        ODBCTime2 t;
        memcpy(&t, __item->data, sizeof t);
        *out = Time{(uint8_t)t.hour, (uint8_t)t.minute, (uint8_t)t.second, t.fraction, INT16_MIN};
        return true;
    }
    ODBCItem* it = __item;
    if (it->cType == SQL_C_TYPE_TIME) {
        SQL_TIME_STRUCT t;
        memcpy(&t, it->data, sizeof t);
        *out = Time{(uint8_t)t.hour, (uint8_t)t.minute, (uint8_t)t.second, 0, INT16_MIN};
        return true;
    }
    if (!it->data || it->length < 0)
        return fail(eValueIsNull, __LINE__);
    // Clipped to heldBytes, so a cut value is parsed only as far as the buffer holds it.
    size_t len = std::min((size_t)it->length, heldBytes());
    if (!parseTimeText(static_cast<const char*>(it->data), len, *out))
        return fail(eOutOfRange, __LINE__);
    return true;
}

// An offset time stamp keeps its zone in minutes. For example, timezone_hour 5 and timezone_minute
// 30 give 330. Other time stamps get INT16_MIN as their zone.
bool ODBCData::getTimeStamp(void* buf, size_t* size) {
    if (__calendarText)
        return getCalendar(buf, size, typeTimeStamp, sizeof(TimeStamp));
    if (*size != sizeof(TimeStamp))
        return failSize(size, sizeof(TimeStamp), __LINE__);
    TimeStamp* out = static_cast<TimeStamp*>(buf);
    if (__item->sqlType == ZRN_ODBC_SS_TIMESTAMPOFFSET) {
        ODBCTimeStampOffset t;
        memcpy(&t, __item->data, sizeof t);
        *out = TimeStamp{t.year, (uint8_t)t.month, (uint8_t)t.day, (uint8_t)t.hour, (uint8_t)t.minute,
                         (uint8_t)t.second, t.fraction, (int16_t)(t.timezone_hour * 60 + t.timezone_minute)};
    } else {
        SQL_TIMESTAMP_STRUCT t;
        memcpy(&t, __item->data, sizeof t);
        *out = TimeStamp{t.year, (uint8_t)t.month, (uint8_t)t.day, (uint8_t)t.hour, (uint8_t)t.minute,
                         (uint8_t)t.second, t.fraction, INT16_MIN};
    }
    return true;
}

// For MariaDB TIME (__timeSpan) the text is parsed as a span. Otherwise an SQL_INTERVAL_STRUCT is
// read, and its sign flag is applied to every part. Year-month types fill years and months; all
// the others fill days through fractions.
bool ODBCData::getInterval(void* buf, size_t* size) {
    if (*size != sizeof(Interval))
        return failSize(size, sizeof(Interval), __LINE__);
    if (__timeSpan) {
        ODBCItem* it = __item;
        if (!it->data || it->length < 0)
            return fail(eValueIsNull, __LINE__);
        size_t len = std::min((size_t)it->length, heldBytes());
        if (!parseSpanText(static_cast<const char*>(it->data), len, *static_cast<Interval*>(buf)))
            return fail(eOutOfRange, __LINE__);
        return true;
    }
    SQL_INTERVAL_STRUCT s;
    memcpy(&s, __item->data, sizeof s);
    int sign = s.interval_sign == SQL_TRUE ? -1 : 1;
    Interval out = {};
    int t = __item->sqlType;
    if (t == SQL_INTERVAL_YEAR || t == SQL_INTERVAL_MONTH || t == SQL_INTERVAL_YEAR_TO_MONTH) {
        out.years = sign * (int32_t)s.intval.year_month.year;
        out.months = (int8_t)(sign * (int32_t)s.intval.year_month.month);
    } else {
        out.days = sign * (int32_t)s.intval.day_second.day;
        out.hours = (int8_t)(sign * (int32_t)(s.intval.day_second.hour & 0xFF));
        out.mins = (int8_t)(sign * (int32_t)(s.intval.day_second.minute & 0xFF));
        out.secs = (int8_t)(sign * (int32_t)(s.intval.day_second.second & 0xFF));
        // The fraction counts microseconds (the default precision of interval seconds).
        out.fracs = sign * (int32_t)(s.intval.day_second.fraction % 1000000) * 1000;
    }
    memcpy(buf, &out, sizeof out);
    return true;
}

// Copies text or bytes into buf. On return *size is the number of bytes written. A terminator is
// added only when room is left after the value.
bool ODBCData::getBytes(void* buf, size_t* size) {
    if (!probe())
        return false;
    ODBCItem* it = __item;
    if (it->length < 0)
        return fail(eValueIsNull, __LINE__);
    char* out = static_cast<char*>(buf);
    if (it->data) {
        const char* data = static_cast<const char*>(it->data);
        size_t length = (size_t)it->length;
        // A value longer than its bound buffer was cut by the driver manager: read whole instead.
        if (length > heldBytes()) {
            if (!readOverflow())
                return false;
            data = __overflow.data();
            length = __overflow.size();
        }
        // For example, a 100-byte value into a 40-byte buffer gives 40 bytes, no terminator, and
        // *size 40.
        size_t n = std::min(length, *size);
        memcpy(out, data, n);
        if (n < *size)
            out[n] = '\0';
        *size = n;
        return true;
    }
    // An empty value was fully read by the probe already.
    if (it->length == 0) {
        if (*size > 0)
            out[0] = '\0';
        *size = 0;
        return true;
    }
    // Not bound: the value is read straight into the caller's buffer. SQL_SUCCESS_WITH_INFO means
    // it did not fit.
    SQLLEN local = 0;
    SQLRETURN rc = SQLGetData(stmt(), it->number, it->cType, buf, (SQLLEN)*size, &local);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return failHandle(rc, __LINE__);
    if (rc == SQL_SUCCESS_WITH_INFO && it->cType == SQL_C_CHAR && *size > 0) {
        // For example, with length 10 and *size 10, the driver wrote 9 bytes and a terminator. The
        // second call fetches the tenth byte into its place.
        if (*size == (size_t)it->length) {
            // The driver manager kept the last byte's place for a terminator: fetch that byte.
            char tail[6];
            SQLLEN tailLen = 0;
            rc = SQLGetData(stmt(), it->number, it->cType, tail, sizeof tail, &tailLen);
            if (rc != SQL_SUCCESS)
                return failHandle(rc, __LINE__);
            out[*size - 1] = tail[0];
            return true;
        }
        // A smaller buffer holds all but its last byte, which is the terminator.
        if (local < 0 || (size_t)local >= *size) {
            *size -= 1;
            return true;
        }
    }
    // A value shorter than the buffer sets *size to its length and is terminated; out[local] lies
    // inside the buffer, since local < *size.
    if (local >= 0 && (size_t)local < *size) {
        *size = (size_t)local;
        out[local] = '\0';
    }
    return true;
}

// Here buf is an OutputStream. *size is capped by the value's size from getDataSize, then as many
// bytes are written. Exceptions thrown by the stream are recorded on the connection and turned
// into false.
bool ODBCData::writeTo(void* buf, size_t* size) {
    if (!probe())
        return false;
    ODBCItem* it = __item;
    if (it->length < 0)
        return fail(eValueIsNull, __LINE__);
    OutputStream* out = static_cast<OutputStream*>(buf);
    size_t available = 0;
    if (!getDataSize(&available, false))
        return false;
    if (available < *size)
        *size = available;
    try {
        if (it->data) {
            // A bound value asked past heldBytes was cut, so it is read whole and written from
            // __overflow.
            if (*size > heldBytes()) {
                if (!readOverflow())
                    return false;
                *size = std::min(*size, __overflow.size());
                out->write(__overflow.data(), *size);
                return true;
            }
            out->write(it->data, *size);
            return true;
        }
        size_t written = 0;
        // Not bound: streamed in 4 KiB pieces. A piece reported as cut is full, less the
        // terminator for SQL_C_CHAR. The loop ends at the requested size, at SQL_SUCCESS or at
        // SQL_NO_DATA.
        char piece[4096];
        while (written < *size) {
            SQLLEN local = 0;
            SQLRETURN rc = SQLGetData(stmt(), it->number, it->cType, piece, sizeof piece, &local);
            if (rc == SQL_NO_DATA)
                break;
            if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
                return failHandle(rc, __LINE__);
            size_t n;
            if (rc == SQL_SUCCESS_WITH_INFO)
                n = it->cType == SQL_C_CHAR ? sizeof piece - 1 : sizeof piece;
            else
                n = local < 0 ? 0 : std::min((size_t)local, sizeof piece);
            n = std::min(n, *size - written);
            out->write(piece, n);
            written += n;
            if (rc == SQL_SUCCESS)
                break;
        }
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

// Dispatches on the caller's buffer type, not the column's; each getter converts from the item's
// SQL type. For a column without a bound buffer, NULL is found later by the probe in getBytes and
// writeTo.
bool ODBCData::getData(void* buf, size_t* size, DataType bufType) {
    // A NULL has no value to convert, whatever the buffer.
    if (__item->data && __item->length == SQL_NULL_DATA)
        return fail(eValueIsNull, __LINE__);
    switch (bufType) {
    case typeInteger: return getInteger(buf, size);
    case typeUInteger: return getUInteger(buf, size);
    case typeFloat: return getFloat(buf, size);
    case typeDate: return getDate(buf, size);
    case typeTime: return getTime(buf, size);
    case typeTimeStamp: return getTimeStamp(buf, size);
    case typeInterval: return getInterval(buf, size);
    case typeText:
    case typeBinary: return getBytes(buf, size);
    case typeOutputStream: return writeTo(buf, size);
    default: return true;
    }
}

#undef ZRN_SOURCE_FILE
#define ZRN_SOURCE_FILE "zrn/sql/ODBCField"

// ODBCData::init must run before the decoder choice, which reads __dataType. The MariaDB change
// comes last, so *type gets the final DataType. The assert lets a field be set up again only for
// the same query.
void ODBCField::init(ODBCQuery* query, ODBCItem* item, const String& name, DataType* type) {
    ZRN_ASSERT(Field::__queryHandle == NULL || Field::__queryHandle == query);
    __queryHandle = query;
    __name = name;
    __precision = (short)item->precision;
    __scale = item->decimalDigits;
    __dataType = ODBCData::init(item);
    // Dates and times bound as text through the SQLite ODBC driver are read by SQLite's rules, a
    // date or time stamp through psqlODBC as the PostgreSQL driver reads its text: as the native drivers
    // read them. What the records cannot hold (SQLite's text of a year after 9999) is still read as text.
    const bool asText = item->cType == SQL_C_CHAR && (__dataType == typeDate || __dataType == typeTime ||
                                                      __dataType == typeTimeStamp);
    const bool psql = query->conn()->isPostgreSQL();
    // SQLite decodes dates, times and time stamps given as text. psqlODBC decodes only dates and
    // time stamps, so its times go through parseTimeText in getTime.
    __calendarText = !asText                                        ? nullptr
                     : query->conn()->isSQLite()                    ? __decode_sqlite_timestamp
                     : psql && __dataType == typeDate               ? decodePsqlOdbcDate
                     : psql && __dataType == typeTimeStamp          ? decodePsqlOdbcTimeStamp
                                                                    : nullptr;
    __keepsCalendarText = __calendarText != nullptr;
    // MariaDB's TIME is a span of up to 838 hours either way: read as the native driver gives it.
    if (__dataType == typeTime && item->cType == SQL_C_CHAR && query->conn()->isMariaDB()) {
        __timeSpan = true;
        __maxSize = sizeof(Interval);
        __dataType = typeIntervalDs;
    }
    *type = __dataType;
}

}  // namespace SQL
}  // namespace ZRN_NS
