// Converts one column of the current row of a prepared statement's result into the type the caller
// asks for. init reads the client's field metadata once to settle the column's data type,
// precision, scale and size. __getDataSize and __getData then read each row's value from the
// column's bind record. A value longer than its row buffer is read back through
// mysql_stmt_fetch_column, whole or in pieces. Every failure is recorded on the connection, with
// this file and the line, before false is returned.
#define ZRN_SOURCE_FILE "zrn/sql/MyField"
#include "zrn/sql/My/MyField.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/OutputStream.h"
#include "zrn/sql/My/MyQuery.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace ZRN_NS {
namespace SQL {

#define __TYPE_IS(t) isType(t)
// Column types whose values are handed out as bytes.
#define ZRN_ASSERT_BYTE_TYPES()                                                                             \
    ZRN_ASSERT(__TYPE_IS(MYSQL_TYPE_DECIMAL) || __TYPE_IS(MYSQL_TYPE_NEWDECIMAL) || __TYPE_IS(MYSQL_TYPE_BIT) ||  \
               __TYPE_IS(MYSQL_TYPE_JSON) || __TYPE_IS(MYSQL_TYPE_ENUM) || __TYPE_IS(MYSQL_TYPE_SET) ||          \
               __TYPE_IS(MYSQL_TYPE_VAR_STRING) || __TYPE_IS(MYSQL_TYPE_STRING) ||                              \
               __TYPE_IS(MYSQL_TYPE_GEOMETRY) || __TYPE_IS(MYSQL_TYPE_TINY_BLOB) || __TYPE_IS(MYSQL_TYPE_BLOB) || \
               __TYPE_IS(MYSQL_TYPE_MEDIUM_BLOB) || __TYPE_IS(MYSQL_TYPE_LONG_BLOB))

// The character set number of bytes without a character set.
constexpr unsigned kBinaryCharset = 63;

// The unsigned flag picks the UNSIGNED name of an integer type, and the binary flag picks BLOB
// over TEXT for the four blob codes. No other case reads either flag.
const wchar_t* myTypeName(int type, unsigned flags) {
    bool isUnsigned = (flags & UNSIGNED_FLAG) != 0;
    bool isBinary = (flags & BINARY_FLAG) != 0;
    switch (type) {
    case MYSQL_TYPE_DECIMAL: return L"DECIMAL";
    case MYSQL_TYPE_TINY: return isUnsigned ? L"TINYINT UNSIGNED" : L"TINYINT";
    case MYSQL_TYPE_SHORT: return isUnsigned ? L"SMALLINT UNSIGNED" : L"SMALLINT";
    case MYSQL_TYPE_LONG: return isUnsigned ? L"INTEGER UNSIGNED" : L"INTEGER";
    case MYSQL_TYPE_FLOAT: return L"FLOAT";
    case MYSQL_TYPE_DOUBLE: return L"DOUBLE";
    case MYSQL_TYPE_NULL: return L"NULL-TYPE";
    case MYSQL_TYPE_TIMESTAMP: return L"TIMESTAMP";
    case MYSQL_TYPE_LONGLONG: return isUnsigned ? L"BIGINT UNSIGNED" : L"BIGINT";
    case MYSQL_TYPE_INT24: return isUnsigned ? L"MEDIUMINT UNSIGNED" : L"MEDIUMINT";
    case MYSQL_TYPE_DATE: return L"DATE";
    case MYSQL_TYPE_TIME: return L"TIME";
    case MYSQL_TYPE_DATETIME: return L"DATETIME";
    case MYSQL_TYPE_YEAR: return L"YEAR";
    case MYSQL_TYPE_NEWDATE: return L"NEWDATE";
    case MYSQL_TYPE_VARCHAR: return L"VARCHAR";
    case MYSQL_TYPE_BIT: return L"BIT";
    case MYSQL_TYPE_TIMESTAMP2: return L"TIMESTAMP2";
    case MYSQL_TYPE_DATETIME2: return L"DATETIME";
    case MYSQL_TYPE_TIME2: return L"TIME2";
    case MYSQL_TYPE_JSON: return L"JSON";
    case MYSQL_TYPE_NEWDECIMAL: return L"NEWDECIMAL";
    case MYSQL_TYPE_ENUM: return L"ENUM";
    case MYSQL_TYPE_SET: return L"SET";
    case MYSQL_TYPE_TINY_BLOB: return isBinary ? L"TINYBLOB" : L"TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB: return isBinary ? L"MEDIUMBLOB" : L"MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB: return isBinary ? L"LONGBLOB" : L"LONGTEXT";
    case MYSQL_TYPE_BLOB: return isBinary ? L"BLOB" : L"TEXT";
    case MYSQL_TYPE_VAR_STRING: return L"VAR STRING";
    case MYSQL_TYPE_STRING: return L"STRING";
    case MYSQL_TYPE_GEOMETRY: return L"GEOMETRY";
    case 256: return L"MAX_NO_FIELD_TYPES";
    default: return L"Unknown Type: Driver Not Support";
    }
}

MyField::~MyField() = default;

ZRN_DRIVER_OWNERS(MyField, MyQuery, MyConnection)

const wchar_t* MyField::serverDataTypeName() const {
    // The binary flag is set for _bin collations too; only the binary character set holds bytes.
    unsigned flags = __field->flags & ~(unsigned)BINARY_FLAG;
    // A utf8mb4 TEXT column with a _bin collation arrives with BINARY_FLAG set. Its character set
    // number is not 63, so the flag is cleared and the name is TEXT. A BLOB has set 63 and keeps
    // the flag, so its name is BLOB.
    if (__field->charsetnr == kBinaryCharset)
        flags |= BINARY_FLAG;
    return myTypeName(__field->type, flags);
}

// Records code on the connection and returns false, so callers can end with return fail(...).
bool MyField::fail(Error code, int line) {
    conn()->setErrorStatus(code, ZRN_SOURCE_W, line);
    return false;
}

// Writes the size that would have worked into *size before failing, so the caller can retry with
// it.
bool MyField::wrongSize(size_t needed, size_t* size, int line) {
    *size = needed;
    return fail(eInvalidBufferSize, line);
}

// Asserts the field is unbound; detach clears the handle so the object can be bound again. The
// derived values are reset first, so a type the switch does not match keeps typeUnknown and
// precision -1. A name that fails to decode is reported as the connection's error message.
bool MyField::init(MyQuery* _queryHandle, int index, MYSQL_FIELD* _field, MYSQL_BIND* bind) {
    ZRN_ASSERT(Field::__queryHandle == NULL);
    ZRN_ASSERT((_queryHandle != NULL) && (_field != NULL));
    __queryHandle = _queryHandle;
    __index = index;
    __field = _field;
    __bind = bind;
    __dataType = typeUnknown;
    __precision = -1;
    __scale = 0;
    __columnSize = 0;
    try {
        __name = UTF8Decoder::decode(_field->name ? _field->name : "", _field->name_length).toUpperCase();
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    const unsigned long L = _field->length;
    const unsigned D = _field->decimals;
    const bool isUnsigned = (_field->flags & UNSIGNED_FLAG) != 0;
    // The server flags _bin collations (and JSON) as binary too: bytes are only those of the binary
    // character set.
    const bool isBinary = _field->charsetnr == kBinaryCharset;
    // A signed column's length counts a sign, so its precision is one less: a signed INT of length
    // 11 gets precision 10, an unsigned one of length 10 keeps 10. The size is the width of the
    // row buffer, which rowInteger reads.
    auto integer = [&](size_t size) {
        __dataType = isUnsigned ? typeUInteger : typeInteger;
        __precision = (short)(isUnsigned ? L : L - 1);
        __columnSize = size;
    };
    switch (_field->type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        __dataType = typeNumeric;
        // The length counts the sign and, when there are decimals, the point. DECIMAL(10,2)
        // reports length 12, giving precision 12 - 2 = 10 and scale 2. DECIMAL(10,0) reports 11,
        // giving 10.
        __precision = (short)(D > 0 ? L - 2 : L - 1);
        __scale = (short)D;
        __columnSize = L;
        break;
    // YEAR shares SMALLINT's 2-byte width, and INT24 shares LONG's 4 bytes, matching how these
    // columns are read from the row buffer.
    case MYSQL_TYPE_TINY: integer(1); break;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR: integer(2); break;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24: integer(4); break;
    case MYSQL_TYPE_LONGLONG: integer(8); break;
    case MYSQL_TYPE_FLOAT:
        __dataType = typeFloat;
        __columnSize = 4;
        break;
    case MYSQL_TYPE_DOUBLE:
        __dataType = typeFloat;
        __columnSize = 8;
        break;
    // A NULL-typed column keeps typeUnknown and size 0.
    case MYSQL_TYPE_NULL: break;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP2:
    case MYSQL_TYPE_DATETIME2:
        __dataType = typeTimeStamp;
        __precision = (short)L;
        __scale = (short)D;
        __columnSize = sizeof(TimeStamp);
        break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        __dataType = typeDate;
        __precision = (short)L;
        __scale = (short)D;
        __columnSize = sizeof(Date);
        break;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        __dataType = typeIntervalDs;
        __precision = (short)L;
        __scale = (short)D;
        __columnSize = sizeof(Interval);
        break;
    // BIT values are handed out as bytes. The scale keeps the column length, and the size allows 8
    // bytes.
    case MYSQL_TYPE_BIT:
        __dataType = typeBinary;
        __scale = (short)L;
        __columnSize = 8;
        break;
    case MYSQL_TYPE_JSON:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_GEOMETRY:
        // These columns are bytes only in the binary character set; any other set makes them text.
        __dataType = isBinary ? typeBinary : typeText;
        __columnSize = L;
        break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        // Longer than a TEXT or BLOB (65,535 bytes; for text that many characters of the column's
        // character set, whose widest character the length counts).
        if (isBinary) {
            // A BLOB (length 65535) stays typeBinary, while MEDIUMBLOB and LONGBLOB become
            // typeLongBinary.
            __dataType = L > 65535 ? typeLongBinary : typeBinary;
        } else {
            const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(_field->charsetnr);
            // With utf8mb4 (4 bytes at most), a TEXT column reports 65535 * 4 = 262140 and stays
            // typeText, while a MEDIUMTEXT's length exceeds that and becomes typeLongText. An
            // unknown character set counts as 1 byte per character.
            unsigned long widest = cs && cs->char_maxlen > 0 ? cs->char_maxlen : 1;
            __dataType = L > 65535 * widest ? typeLongText : typeText;
        }
        __columnSize = L;
        break;
    // An unexpected type asserts, but init still succeeds with typeUnknown.
    default: ZRN_ASSERT(false); break;
    }
    return true;
}

// With maxSize, returns the column's declared size. Otherwise a NULL value reports (size_t)-1,
// fixed-width types report their column size, and everything else reports the length the client
// fetched for this row.
bool MyField::__getDataSize(size_t* size, bool maxSize) {
    if (maxSize) {
        *size = __columnSize;
        return true;
    }
    if (*__bind->is_null) {
        *size = (size_t)-1;
        return true;
    }
    switch (__dataType) {
    case typeInteger:
    case typeUInteger:
    case typeFloat:
    case typeDate:
    case typeTime:
    case typeTimeTz:
    case typeTimeStamp:
    case typeTimeStampTz:
    case typeInterval:
    case typeIntervalYm:
    case typeIntervalDs: *size = __columnSize; break;
    default: *size = fetchedLength(); break;
    }
    return true;
}

// Dispatches on the caller's buffer type, not the column's. Each getter asserts that the column
// type suits the request.
bool MyField::__getData(void* buf, size_t* size, DataType bufType) {
    if (*__bind->is_null)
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
    default: ZRN_ASSERT(false); return true;
    }
}

// Uses a one-off bind of the column's own type aimed at the caller's buffer. The offset lets a
// long value be read in pieces; the length and null flag it returns are not used.
bool MyField::fetchColumn(void* buf, size_t bufLen, size_t offset) {
    MYSQL_BIND b;
    memset(&b, 0, sizeof b);
    unsigned long length = 0;
    my_bool isNull = 0;
    b.buffer_type = __field->type;
    b.buffer = buf;
    b.buffer_length = bufLen;
    b.length = &length;
    b.is_null = &isNull;
    if (mysql_stmt_fetch_column(query()->stmt(), &b, (unsigned)__index, offset) != 0)
        return conn()->failStatement(query()->stmt(), ZRN_SOURCE_W, __LINE__);
    return true;
}

// Example with cap 96: a value of 95 bytes or fewer fits with its terminator, and 96 or more
// fails. The value is copied from the row buffer when it fits there, otherwise read through the
// client into cap - 1 bytes.
bool MyField::decimalText(char* text, size_t cap) {
    // The fetched bytes are not terminated when they fill the buffer.
    size_t n = fetchedLength();
    if (n >= cap)
        return fail(eOutOfRange, __LINE__);
    if (n <= __bind->buffer_length) {
        memcpy(text, __bind->buffer, n);
    } else if (!fetchColumn(text, cap - 1, 0)) {
        return false;
    }
    text[n] = '\0';
    return true;
}

namespace {

// v in the caller's integer of 1, 2, 4 or 8 bytes of V's signedness; any other size is set to 8.
template <class V>
Error storeWidth(V v, void* buf, size_t* size) {
    if constexpr (std::is_signed_v<V>)
        return storeInteger<int8_t, int16_t, int32_t, int64_t>(v, buf, size);
    else
        return storeInteger<uint8_t, uint16_t, uint32_t, uint64_t>(v, buf, size);
}

// The integer in a row buffer of the column's own width.
template <class V>
V rowInteger(const void* p, size_t width) {
    using S = std::is_signed<V>;
    // memcpy avoids unaligned reads of the row buffer. V's signedness picks sign or zero
    // extension, so a byte 0xFF reads as -1 for int64_t and 255 for uint64_t.
    switch (width) {
    case 1: return S::value ? (V) * static_cast<const int8_t*>(p) : (V) * static_cast<const uint8_t*>(p);
    case 2: {
        int16_t s;
        memcpy(&s, p, 2);
        return S::value ? (V)s : (V)(uint16_t)s;
    }
    case 4: {
        int32_t s;
        memcpy(&s, p, 4);
        return S::value ? (V)s : (V)(uint32_t)s;
    }
    // Only a width of 8 reaches this case, so the bytes are V itself.
    default: {
        V v;
        memcpy(&v, p, 8);
        return v;
    }
    }
}

}  // namespace

// Integers of either signedness: a decimal column is parsed from its text (through a double when
// its digits exceed the integer's), an integer column widened from its row buffer.
template <class V>
bool MyField::getIntegral(void* buf, size_t* size) {
    // The decimal branch works from the value's text, taken from the row buffer or the client.
    constexpr bool isSigned = std::is_signed_v<V>;
    if (__TYPE_IS(MYSQL_TYPE_DECIMAL) || __TYPE_IS(MYSQL_TYPE_NEWDECIMAL)) {
        char text[96];
        if (!decimalText(text, sizeof text))
            return false;
        V v = 0;
        errno = 0;
        // The limits are the digit counts of int64 (19) and uint64 (20). A 19-digit value above
        // the int64 maximum still makes strtoll set ERANGE. strtoll and strtoull stop at the
        // point, so "12.75" gives 12. "-0.50" gives 0 for unsigned and is accepted, while "-3" is
        // refused.
        if (__precision - __scale <= (isSigned ? 19 : 20)) {
            if constexpr (isSigned) {
                v = strtoll(text, nullptr, 10);
                if (errno == ERANGE)
                    return fail(eOutOfRange, __LINE__);
            } else {
                // strtoull takes a minus sign and negates: a negative value is out of range.
                v = strtoull(text, nullptr, 10);
                if (errno == ERANGE || (text[0] == '-' && v != 0))
                    return fail(eOutOfRange, __LINE__);
            }
        } else {
            // A column with more integer digits, for example DECIMAL(30,5), goes through a double.
            // modf drops the fraction toward zero, so -2.7 becomes -2.
            double integral = 0;
            modf(strtod(text, nullptr), &integral);
            // The bounds are 2^63 and 2^64, which are exact in a double. The upper bound is
            // excluded, so the cast below stays within V.
            const double low = isSigned ? -9223372036854775808.0 : 0.0;
            const double high = isSigned ? 9223372036854775808.0 : 18446744073709551616.0;
            if (errno == ERANGE || !(integral >= low && integral < high))
                return fail(eOutOfRange, __LINE__);
            v = (V)integral;
        }
        const Error e = storeWidth(v, buf, size);
        if (e != eNoError)
            return fail(e, __LINE__);  // a size other than 1, 2, 4 or 8 is set to 8
        return true;
    }
    // Any other column type is not an integer. It asserts and returns true without writing.
    if (!(__TYPE_IS(MYSQL_TYPE_TINY) || __TYPE_IS(MYSQL_TYPE_SHORT) || __TYPE_IS(MYSQL_TYPE_YEAR) ||
          __TYPE_IS(MYSQL_TYPE_LONG) || __TYPE_IS(MYSQL_TYPE_INT24) || __TYPE_IS(MYSQL_TYPE_LONGLONG))) {
        ZRN_ASSERT(false);
        return true;
    }
    // A buffer narrower than the column cannot hold every value of it.
    size_t given = *size;
    if (*size < __columnSize || storeWidth(rowInteger<V>(__bind->buffer, __columnSize), buf, &given) != eNoError)
        return wrongSize(__columnSize, size, __LINE__);
    return true;
}

bool MyField::getInteger(void* buf, size_t* size) {
    ZRN_ASSERT(!(__field->flags & UNSIGNED_FLAG));
    return getIntegral<int64_t>(buf, size);
}

bool MyField::getUInteger(void* buf, size_t* size) {
    ZRN_ASSERT(__field->flags & UNSIGNED_FLAG);
    return getIntegral<uint64_t>(buf, size);
}

// A FLOAT column fills 4 bytes, or 8 when widened to a double. A DOUBLE column fills only 8. A
// decimal column is parsed by strtod. On a wrong size, the smallest width that works is reported.
bool MyField::getFloat(void* buf, size_t* size) {
    if (__TYPE_IS(MYSQL_TYPE_FLOAT)) {
        float f;
        memcpy(&f, __bind->buffer, 4);
        if (*size == 4) {
            memcpy(buf, &f, 4);
            return true;
        }
        if (*size == 8) {
            double d = f;
            memcpy(buf, &d, 8);
            return true;
        }
        return wrongSize(4, size, __LINE__);
    }
    if (__TYPE_IS(MYSQL_TYPE_DOUBLE)) {
        if (*size != 8)
            return wrongSize(8, size, __LINE__);
        memcpy(buf, __bind->buffer, 8);
        return true;
    }
    if (__TYPE_IS(MYSQL_TYPE_DECIMAL) || __TYPE_IS(MYSQL_TYPE_NEWDECIMAL)) {
        char text[96];
        if (!decimalText(text, sizeof text))
            return false;
        errno = 0;
        double d = strtod(text, nullptr);
        if (errno == ERANGE)
            return fail(eOutOfRange, __LINE__);
        if (*size == 4) {
            // The negated range test also refuses NaN, and values beyond the largest finite float
            // are refused rather than becoming infinity.
            if (!(d >= -3.4028234663852886e38 && d <= 3.4028234663852886e38))
                return fail(eOutOfRange, __LINE__);
            float f = (float)d;
            memcpy(buf, &f, 4);
            return true;
        }
        if (*size == 8) {
            memcpy(buf, &d, 8);
            return true;
        }
        return wrongSize(8, size, __LINE__);
    }
    ZRN_ASSERT(false);
    return true;
}

bool MyField::getDate(void* buf, size_t* size) {
    ZRN_ASSERT(__TYPE_IS(MYSQL_TYPE_DATE));
    if (*size != sizeof(Date))
        return wrongSize(sizeof(Date), size, __LINE__);
    const MYSQL_TIME& t = timeValue();
    Date d;
    // The year takes the sign from neg. Month and day are narrowed to Date's byte fields.
    d.year = (int16_t)(t.neg ? -(int)t.year : (int)t.year);
    d.month = (uint8_t)t.month;
    d.day = (uint8_t)t.day;
    memcpy(buf, &d, sizeof d);
    return true;
}

bool MyField::getTime(void* buf, size_t* size) {
    ZRN_ASSERT(__TYPE_IS(MYSQL_TYPE_TIME));
    if (*size != sizeof(Time))
        return wrongSize(sizeof(Time), size, __LINE__);
    const MYSQL_TIME& t = timeValue();
    Time v;
    v.hour = (uint8_t)t.hour;
    v.min = (uint8_t)t.minute;
    v.sec = (uint8_t)t.second;
    // second_part holds microseconds, so 250000 becomes 250000000 in frac.
    v.frac = (uint32_t)(t.second_part * 1000);
    v.tzoff = INT16_MIN;
    memcpy(buf, &v, sizeof v);
    return true;
}

bool MyField::getTimeStamp(void* buf, size_t* size) {
    ZRN_ASSERT(__TYPE_IS(MYSQL_TYPE_DATETIME) || __TYPE_IS(MYSQL_TYPE_TIMESTAMP));
    if (*size != sizeof(TimeStamp))
        return wrongSize(sizeof(TimeStamp), size, __LINE__);
    const MYSQL_TIME& t = timeValue();
    TimeStamp v;
    v.year = (int16_t)(t.neg ? -(int)t.year : (int)t.year);
    v.month = (uint8_t)t.month;
    v.day = (uint8_t)t.day;
    v.hour = (uint8_t)t.hour;
    v.min = (uint8_t)t.minute;
    v.sec = (uint8_t)t.second;
    v.frac = (uint32_t)(t.second_part * 1000);
    v.tzoff = INT16_MIN;
    memcpy(buf, &v, sizeof v);
    return true;
}

// TIME '-30:15:00' has hour 30 and neg set. It gives days -1, hours -6, mins -15 and secs 0, so
// every component carries the sign.
bool MyField::getInterval(void* buf, size_t* size) {
    ZRN_ASSERT(__TYPE_IS(MYSQL_TYPE_TIME));
    if (*size != sizeof(Interval))
        return wrongSize(sizeof(Interval), size, __LINE__);
    const MYSQL_TIME& t = timeValue();
    // The client gives every hour of a TIME value in hour; its day field is not used.
    int sign = t.neg ? -1 : 1;
    Interval v;
    v.years = 0;
    v.months = 0;
    v.days = sign * (int32_t)(t.hour / 24);
    v.hours = (int8_t)(sign * (int)(t.hour % 24));
    v.mins = (int8_t)(sign * (int)t.minute);
    v.secs = (int8_t)(sign * (int)t.second);
    v.fracs = sign * (int32_t)(t.second_part * 1000);
    memcpy(buf, &v, sizeof v);
    return true;
}

// The buffer must hold the whole value, or the call fails without touching *size. A terminator is
// added only when room remains after the value, so a value that exactly fills the buffer is not
// terminated. *size returns the byte count.
bool MyField::getBytes(void* buf, size_t* size) {
    ZRN_ASSERT_BYTE_TYPES();
    size_t n = fetchedLength();
    if (*size < n)
        return fail(eInvalidBufferSize, __LINE__);
    if (n > 0) {
        // A value longer than its row buffer (none for long columns) is read through the client.
        if (n <= __bind->buffer_length)
            memcpy(buf, __bind->buffer, n);
        else if (!fetchColumn(buf, *size, 0))
            return false;
    }
    if (n < *size)
        static_cast<char*>(buf)[n] = '\0';
    *size = n;
    return true;
}

// buf is an OutputStream, and *size caps how many bytes are written, lowered to the fetched
// length. Every piece is read through the client by offset, even when the row buffer holds the
// value. 10000 bytes go out as pieces of 4096, 4096 and 1808, and the client offset advances in
// step with them.
bool MyField::writeTo(void* buf, size_t* size) {
    ZRN_ASSERT_BYTE_TYPES();
    OutputStream* out = static_cast<OutputStream*>(buf);
    if (*size > fetchedLength())
        *size = fetchedLength();
    char piece[4096];
    try {
        for (size_t offset = 0; offset < *size;) {
            size_t n = std::min(sizeof piece, *size - offset);
            if (!fetchColumn(piece, n, offset))
                return false;
            out->write(piece, n);
            offset += n;
        }
    } catch (Exception* e) {
        // An exception from write or the stream is recorded as the connection's message.
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
