// Carries a query parameter's value to the ODBC driver. A set call either converts the caller's
// value into the item's C type, bytes and length in its data area, or, for text, binary data and
// streams, keeps a pointer to the caller's value. bind then registers the item with
// SQLBindParameter as input, output or streamed, choosing the SQL type and size it declares.
// putData later sends the deferred bytes or stream. The item's cType and length, with the kept
// __value, __valueLength and __outputType, are the state these steps share, so set calls must come
// before bind.
#define ZRN_SOURCE_FILE "zrn/sql/ODBCParam"
#include "zrn/sql/ODBC/ODBCParam.h"

#include "zrn/InputStream.h"
#include "zrn/sql/ODBC/ODBCConnection.h"
#include "zrn/sql/ODBC/ODBCQuery.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace ZRN_NS {
namespace SQL {

namespace {

// Integer columns, whose drivers may take a double's text, which the server then refuses.
bool takesWholeNumbers(int sqlType) {
    return sqlType == SQL_BIGINT || sqlType == SQL_INTEGER || sqlType == SQL_SMALLINT || sqlType == SQL_TINYINT;
}

// The date and time stamp structures have a year from 1 to 9999 to every driver: a year before
// Christ would arrive as the same year after, a fifth digit be cut.
bool fourDigitYear(int year) {
    return year >= 1 && year <= 9999;
}

}  // namespace

// Asserts the parameter is not yet bound to a query, and takes its data type from the item's
// description.
DataType ODBCParam::init(ODBCQuery* query, ODBCItem* item) {
    ZRN_ASSERT(Param::__queryHandle == NULL);
    __queryHandle = query;
    __dataType = ODBCData::init(item);
    return __dataType;
}

// The SQL_C_DEFAULT C type marks the item as holding no set value, which lets __setOutputType
// choose its C type. The null __value makes bind send SQL_NULL_DATA, or bind the item as output
// only.
void ODBCParam::setNull() {
    __dataType = typeUnknown;
    __item->cType = SQL_C_DEFAULT;
    __item->length = SQL_NULL_DATA;
    __value = nullptr;
}

// 1-, 2-, 4- and 8-byte integers: 32-bit in the buffer unless a 64-bit value was set before.
template <class T>
bool ODBCParam::setWhole(const void* data, size_t size) {
    // loadInteger widens a 1-, 2-, 4- or 8-byte integer to 64 bits. When it refuses the size, the
    // call fails with eInvalidDataSize.
    constexpr bool isSigned = std::is_signed_v<T>;
    using W = std::conditional_t<isSigned, int64_t, uint64_t>;
    W v;
    if (!(isSigned ? loadInteger<int8_t, int16_t, int32_t, int64_t>(data, size, v)
                   : loadInteger<uint8_t, uint16_t, uint32_t, uint64_t>(data, size, v))) {
        conn()->setErrorStatus(eInvalidDataSize, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    ODBCItem* it = __item;
    // Once the item is 64-bit it stays so. An int32 5 set after an int64 value is still written as
    // 8 bytes, so the bound C type doesn't change between rows.
    if (it->cType == SQL_C_SBIGINT || it->cType == SQL_C_UBIGINT) {
        memcpy(it->data, &v, 8);
        it->length = 8;
    } else if (size == 8) {
        memcpy(it->data, &v, 8);
        it->cType = isSigned ? SQL_C_SBIGINT : SQL_C_UBIGINT;
        it->length = 8;
    } else {
        // Only 1-, 2- and 4-byte values reach here, so 32 bits hold them. For example, int16 -3
        // becomes int32 -3 with SQL_C_SLONG.
        std::conditional_t<isSigned, int32_t, uint32_t> v32 = (decltype(v32))v;
        memcpy(it->data, &v32, 4);
        it->cType = isSigned ? SQL_C_SLONG : SQL_C_ULONG;
        it->length = 4;
    }
    return true;
}

// Text and numeric text go as SQL_C_CHAR, and binary data as SQL_C_BINARY. Any other requested SQL
// type fails with eInvalidDataSize.
bool ODBCParam::setBytes(DataType sqlType) {
    ODBCItem* it = __item;
    // A value longer than the size the driver describes is sent as a long value of its own
    // length (bind); the server decides whether its column holds it.
    switch (sqlType) {
    case typeNumeric:  // exact decimal text
    case typeText:
    case typeLongText:
    case typeClob: it->cType = SQL_C_CHAR; break;
    case typeBinary:
    case typeLongBinary:
    case typeBlob: it->cType = SQL_C_BINARY; break;
    default:
        conn()->setErrorStatus(eInvalidDataSize, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

bool ODBCParam::__setData(void* data, size_t size, DataType valType, DataType sqlType) {
    ODBCItem* it = __item;
    auto wrongSize = [this](int line) {
        conn()->setErrorStatus(eInvalidDataSize, ZRN_SOURCE_W, line);
        return false;
    };
    switch (valType) {
    case typeInteger:
        if (!setWhole<int64_t>(data, size))
            return false;
        break;
    case typeUInteger:
        if (!setWhole<uint64_t>(data, size))
            return false;
        break;
    case typeFloat: {
        // A 4-byte float is widened to double, so the item always holds an 8-byte SQL_C_DOUBLE.
        double v;
        if (size == 4)
            v = *(const float*)data;
        else if (size == 8)
            memcpy(&v, data, 8);
        else
            return wrongSize(__LINE__);
        if (takesWholeNumbers(it->sqlType)) {
            // Rounded as the servers cast a double to an integer; some drivers send the double's
            // text, which an integer column refuses.
            int64_t whole;
            Error e = roundToInteger(v, 8, whole);
            if (e != eNoError) {
                conn()->setErrorStatus(e, ZRN_SOURCE_W, __LINE__);
                return false;
            }
            // The item gets the rounded integer, but keep records the caller's float and its type
            // as the kept value.
            return setWhole<int64_t>(&whole, 8) && keep(data, size, valType, sqlType);
        }
        memcpy(it->data, &v, 8);
        it->cType = SQL_C_DOUBLE;
        it->length = 8;
        break;
    }
    case typeDate: {
        if (size != sizeof(Date))
            return wrongSize(__LINE__);
        const Date* d = static_cast<const Date*>(data);
        // The check comes before any bytes reach the item, so a refused date leaves the previous
        // value bound.
        if (!fourDigitYear(d->year)) {
            conn()->setErrorStatus(eOutOfRange, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        SQL_DATE_STRUCT s = {d->year, d->month, d->day};
        memcpy(it->data, &s, sizeof s);
        it->cType = SQL_C_TYPE_DATE;
        it->length = sizeof s;
        break;
    }
    case typeTime: {
        if (size != sizeof(Time))
            return wrongSize(__LINE__);
        // Sent as text: the time structure has no fraction, nor a zone: a time with one is sent as
        // its UTC time, the same instant.
        Time t = *static_cast<const Time*>(data);
        // The item's data area receives the text directly, and its length excludes the terminator.
        shiftToUtc(t);
        it->length = (int64_t)formatTimeText(t, static_cast<char*>(it->data), (size_t)it->bufferSize);
        it->cType = SQL_C_CHAR;
        break;
    }
    case typeTimeStamp: {
        if (size != sizeof(TimeStamp))
            return wrongSize(__LINE__);
        TimeStamp utc = *static_cast<const TimeStamp*>(data);
        shiftToUtc(utc);
        const TimeStamp* t = &utc;
        // The year is checked after the UTC shift, so a value whose offset carries it past year 1
        // or 9999 is refused.
        if (!fourDigitYear(t->year)) {
            conn()->setErrorStatus(eOutOfRange, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        SQL_TIMESTAMP_STRUCT s = {t->year, t->month, t->day, t->hour, t->min, t->sec, t->frac};
        memcpy(it->data, &s, sizeof s);
        it->cType = SQL_C_TYPE_TIMESTAMP;
        it->length = sizeof s;
        break;
    }
    case typeInterval: {
        if (size != sizeof(Interval))
            return wrongSize(__LINE__);
        const Interval* iv = static_cast<const Interval*>(data);
        const bool yearMonth = iv->years != 0 || iv->months != 0;
        // A value with both year-month and day-time parts goes as ISO 8601 text in __text. __text
        // owns the text, so the pointer kept for bind stays valid after this call. Kept as
        // typeText, it is bound as bytes.
        if (yearMonth && (iv->days != 0 || iv->hours != 0 || iv->mins != 0 || iv->secs != 0 || iv->fracs != 0)) {
            // Neither interval structure holds both parts: the ISO 8601 text does, for a server whose
            // intervals have both.
            __text = intervalIsoText(*iv);
            it->cType = SQL_C_CHAR;
            return keep(const_cast<char*>(__text.data()), __text.length(), typeText, sqlType);
        }
        SQL_INTERVAL_STRUCT s;
        memset(&s, 0, sizeof s);
        // Year-to-month is chosen when asked for or when the value has years or months. Otherwise
        // day-to-second is used, so an all-zero value becomes a zero day-to-second interval unless
        // typeIntervalYm is requested.
        if (sqlType == typeIntervalYm || yearMonth) {
            s.interval_type = SQL_IS_YEAR_TO_MONTH;
            // Any negative part sets the sign, and the parts are stored as magnitudes: years -1
            // with months -2 gives sign true, year 1, month 2.
            s.interval_sign = iv->years < 0 || iv->months < 0 ? SQL_TRUE : SQL_FALSE;
            s.intval.year_month.year = (SQLUINTEGER)std::abs((int64_t)iv->years);
            s.intval.year_month.month = (SQLUINTEGER)std::abs((int)iv->months);
            it->cType = SQL_C_INTERVAL_YEAR_TO_MONTH;
        } else {
            s.interval_type = SQL_IS_DAY_TO_SECOND;
            s.interval_sign = iv->days < 0 || iv->hours < 0 || iv->mins < 0 || iv->secs < 0 || iv->fracs < 0
                                  ? SQL_TRUE : SQL_FALSE;
            s.intval.day_second.day = (SQLUINTEGER)std::abs((int64_t)iv->days);
            s.intval.day_second.hour = (SQLUINTEGER)std::abs((int)iv->hours);
            s.intval.day_second.minute = (SQLUINTEGER)std::abs((int)iv->mins);
            s.intval.day_second.second = (SQLUINTEGER)std::abs((int)iv->secs);
            // Microseconds: the default precision of interval seconds, which drivers assume.
            s.intval.day_second.fraction = (SQLUINTEGER)(std::abs((int64_t)iv->fracs) / 1000);
            it->cType = SQL_C_INTERVAL_DAY_TO_SECOND;
        }
        memcpy(it->data, &s, sizeof s);
        it->length = sizeof s;
        break;
    }
    // These values are not copied into the data area. keep stores the caller's pointer, which bind
    // and putData read later.
    case typeText:
    case typeBinary:
    case typeInputStream:
        if (!setBytes(sqlType))
            return false;
        // PostgreSQL takes no NUL in a text, and psqlODBC and the SQLite ODBC driver cut a text at it:
        // only MariaDB's driver is known to keep it whole.
        if (valType == typeText && it->cType == SQL_C_CHAR && !conn()->isMariaDB()) {
            // The whole value is searched, and the reported position is 1-based: a NUL as the
            // first byte is "byte 1".
            if (const char* nul = static_cast<const char*>(memchr(data, 0, size))) {
                conn()->setErrorMessage(
                    ByteString::format("the text holds a NUL byte (at byte %llu of %llu), which %hs",
                                       (unsigned long long)(nul - (const char*)data) + 1, (unsigned long long)size,
                                       conn()->isPostgreSQL() ? "PostgreSQL takes in no value but bytea"
                                                              : "the ODBC driver would cut the text at"),
                    ZRN_SOURCE_W, __LINE__);
                return false;
            }
        }
        break;
    default:
        conn()->setErrorStatus(eNotSupportDataType, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return keep(data, size, valType, sqlType);
}

// Only the pointer is stored, so the caller's bytes or stream must stay valid until bind and
// putData have used them.
bool ODBCParam::keep(void* data, size_t size, DataType valType, DataType sqlType) {
    __value = data;
    __valueLength = size;
    __valueType = valType;
    __dataType = sqlType;
    return true;
}

bool ODBCParam::__setOutputType(DataType type) {
    ODBCItem* it = __item;
    // Only an item with no input C type takes one from the output type. Its indicator becomes the
    // size of that C type's buffer: for example, 6 for a date structure, 16 for a time stamp and
    // 28 for an interval. An unlisted type leaves SQL_C_DEFAULT and the old length.
    if (it->cType == SQL_C_DEFAULT) {
        SQLSMALLINT cType = SQL_C_DEFAULT;
        SQLLEN ind = it->length;
        switch (type) {
        case typeInteger: cType = SQL_C_SLONG; ind = 4; break;
        case typeUInteger: cType = SQL_C_ULONG; ind = 4; break;
        case typeFloat: cType = SQL_C_DOUBLE; ind = 8; break;
        case typeNumeric:
        case typeText:
        case typeLongText:
        case typeClob: cType = SQL_C_CHAR; ind = (SQLLEN)it->bufferSize; break;
        case typeDate: cType = SQL_C_TYPE_DATE; ind = 6; break;
        case typeTime:
        case typeTimeTz: cType = SQL_C_TYPE_TIME; ind = 6; break;
        case typeTimeStamp:
        case typeTimeStampTz: cType = SQL_C_TYPE_TIMESTAMP; ind = 16; break;
        case typeIntervalYm: cType = SQL_C_INTERVAL_YEAR_TO_MONTH; ind = 28; break;
        case typeInterval:
        case typeIntervalDs: cType = SQL_C_INTERVAL_DAY_TO_SECOND; ind = 28; break;
        case typeBinary:
        case typeLongBinary:
        case typeBlob: cType = SQL_C_BINARY; ind = (SQLLEN)it->bufferSize; break;
        default: break;
        }
        it->cType = cType;
        it->length = ind;
    }
    __outputType = type;
    __dataType = type;
    return true;
}

bool ODBCParam::bind() {
    ODBCItem* it = __item;
    SQLSMALLINT kind = SQL_PARAM_INPUT;
    SQLPOINTER value = nullptr;
    // With no output type the parameter is input only. NULL, bytes, a stream, or the converted
    // value in the data area each give a different value pointer and length.
    if (__outputType == typeUnknown) {
        if (!__value) {
            it->length = SQL_NULL_DATA;
        } else if (isBytes()) {
            value = __value;
            it->length = (SQLLEN)__valueLength;
        } else if (isStream()) {
            // For data-at-exec the parameter object itself is the value pointer.
            value = this;
            // A known length is announced: some drivers need it before the first piece.
            it->length = __valueLength == (size_t)-1 ? SQL_DATA_AT_EXEC : SQL_LEN_DATA_AT_EXEC((SQLLEN)__valueLength);
        } else {
            value = it->data;
        }
    } else if (it->columnSize != 0) {
        value = it->data;
        if (!__value) {
            kind = SQL_PARAM_OUTPUT;
        } else {
            kind = SQL_PARAM_INPUT_OUTPUT;
            if (isBytes()) {
                size_t n = std::min(__valueLength, (size_t)it->bufferSize);
                memcpy(it->data, __value, n);
                it->length = (SQLLEN)n;
            } else if (isStream()) {
                try {
                    it->length = (SQLLEN)static_cast<InputStream*>(__value)->read(it->data, (size_t)it->bufferSize);
                } catch (Exception* e) {
                    conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
                    return false;
                }
            }
        }
    } else {
        // A size of 0 means an unbounded column, so the output is streamed, and any input is sent
        // at execution.
        if (!__value) {
            kind = SQL_PARAM_OUTPUT_STREAM;
            it->length = SQL_NULL_DATA;
        } else if (isBytes()) {
            kind = SQL_PARAM_INPUT_OUTPUT_STREAM;
            value = this;
            it->length = SQL_LEN_DATA_AT_EXEC((SQLLEN)__valueLength);
        } else if (isStream()) {
            kind = SQL_PARAM_INPUT_OUTPUT_STREAM;
            value = this;
            it->length = SQL_DATA_AT_EXEC;
        } else {
            conn()->setErrorStatus(eInvalidData, ZRN_SOURCE_W, __LINE__);
            return false;
        }
    }
    SQLSMALLINT sqlType = it->sqlType;
    SQLULEN columnSize = (SQLULEN)it->columnSize;
    // A value longer than the described size is declared as a long type of its own length. For
    // example, 10000 bytes of text for a VARCHAR(255) become SQL_LONGVARCHAR with size 10000.
    if (kind == SQL_PARAM_INPUT && (isBytes() || isStream()) && __value && __valueLength != (size_t)-1 &&
        __valueLength > columnSize) {
        sqlType = it->cType == SQL_C_BINARY ? SQL_LONGVARBINARY : SQL_LONGVARCHAR;
        columnSize = (SQLULEN)__valueLength;
    }
    // Text into a date or time stamp goes to the server as text, which reads it by its own rules
    // (PostgreSQL's "infinity", a five-digit year); the driver's own conversion knows neither.
    if (kind == SQL_PARAM_INPUT && isBytes() && it->cType == SQL_C_CHAR &&
        (sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIMESTAMP)) {
        sqlType = SQL_VARCHAR;
        columnSize = std::max(columnSize, (SQLULEN)__valueLength);
    }
    // The buffer length and the length pointer both point into the item, so the item must not move
    // while the statement uses this binding.
    SQLRETURN rc = SQLBindParameter(stmt(), it->number, kind, it->cType, sqlType, columnSize, it->decimalDigits,
                                    value, (SQLLEN)it->bufferSize, (SQLLEN*)&it->length);
    if (rc != SQL_SUCCESS) {
        conn()->setErrorHandle(rc, SQL_HANDLE_STMT, stmt(), ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

// Runs when the driver asks for a data-at-exec value. Bytes are sent in one SQLPutData call, and
// streams in pieces of at most 4096 bytes.
bool ODBCParam::putData() {
    if (!__value)
        return true;
    if (isBytes()) {
        SQLRETURN rc = SQLPutData(stmt(), __value, (SQLLEN)__valueLength);
        if (rc != SQL_SUCCESS) {
            conn()->setErrorHandle(rc, SQL_HANDLE_STMT, stmt(), ZRN_SOURCE_W, __LINE__);
            return false;
        }
        return true;
    }
    if (!isStream())
        return true;
    InputStream* in = static_cast<InputStream*>(__value);
    char piece[4096];
    // Reads up to the declared length (all of it when unknown).
    size_t left = __valueLength;
    try {
        while (left > 0) {
            size_t n = in->read(piece, std::min(sizeof piece, left));
            // A stream that ends before its declared length just stops, and no error is raised
            // here.
            if (n == 0)
                break;
            if (left != (size_t)-1)
                left -= n;
            SQLRETURN rc = SQLPutData(stmt(), piece, (SQLLEN)n);
            if (rc != SQL_SUCCESS) {
                conn()->setErrorHandle(rc, SQL_HANDLE_STMT, stmt(), ZRN_SOURCE_W, __LINE__);
                return false;
            }
        }
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
