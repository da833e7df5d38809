// Binds one placeholder of a prepared statement through its MYSQL_BIND record. __setData copies
// numbers and times into storage the object owns (__area and timeArea) but only points at text and
// binary bytes, which the caller must keep. An input stream is bound as an empty string and
// remembered. sendLongData then sends it through mysql_stmt_send_long_data, which the client takes
// only before the statement executes. onAfterExecute turns the parameter back to NULL, so every
// execution needs its values set again.
#define ZRN_SOURCE_FILE "zrn/sql/MyParam"
#include "zrn/sql/My/MyParam.h"

#include "zrn/InputStream.h"
#include "zrn/sql/My/MyField.h"
#include "zrn/sql/My/MyQuery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ZRN_NS {
namespace SQL {

MyParam::~MyParam() = default;

ZRN_DRIVER_OWNERS(MyParam, MyQuery, MyConnection)

bool MyParam::init(MyQuery* _queryHandle, int index, MYSQL_BIND* bind) {
    ZRN_ASSERT(Param::__queryHandle == NULL);
    ZRN_ASSERT(_queryHandle != NULL);
    __queryHandle = _queryHandle;
    __index = index;
    __bind = bind;
    return true;
}

bool MyParam::fail(Error code, int line) {
    conn()->setErrorStatus(code, ZRN_SOURCE_W, line);
    return false;
}

// The flags are rebuilt from the bound data type, so an unsigned integer or a byte type names its
// UNSIGNED or BLOB variant.
const wchar_t* MyParam::serverDataTypeName() const {
    unsigned flags = 0;
    if (__dataType == typeUInteger)
        flags |= UNSIGNED_FLAG;
    if (__dataType == typeBinary || __dataType == typeLongBinary || __dataType == typeBlob)
        flags |= BINARY_FLAG;
    return myTypeName(__bind ? __bind->buffer_type : MYSQL_TYPE_DECIMAL, flags);
}

// Drops the buffer and any stream, so no earlier value or stream is sent again.
void MyParam::setNull() {
    __dataType = typeUnknown;
    __bind->buffer_length = 0;
    __bind->buffer = nullptr;
    __bind->length_value = 0;
    __bind->is_null_value = 1;
    __stream = nullptr;
    __streamSize = 0;
}

void MyParam::onAfterExecute() {
    setNull();
}

// The buffer must live until the statement has run. Both the capacity and the value length take
// the given length.
void MyParam::bindValue(enum_field_types type, void* buffer, unsigned long length) {
    __bind->buffer_type = type;
    __bind->buffer = buffer;
    __bind->buffer_length = length;
    __bind->length_value = length;
}

namespace {

// DATE and DATETIME hold the years 0 to 9999: no year before Christ (a negative year), none after.
bool holdsYear(int year) {
    return year >= 0 && year <= 9999;
}

}  // namespace

bool MyParam::__setData(void* data, size_t size, DataType valType, DataType sqlType) {
    switch (valType) {
    case typeInteger:
    case typeUInteger: {
        bool isUnsigned = valType == typeUInteger;
        int64_t v = 0;
        if (!(isUnsigned ? loadInteger<uint8_t, uint16_t, uint32_t, uint64_t>(data, size, v)
                         : loadInteger<int8_t, int16_t, int32_t, int64_t>(data, size, v)))
            return fail(eInvalidDataSize, __LINE__);
        // Values of 8 bytes bind as LONGLONG, and smaller ones as LONG. A 4-byte unsigned
        // 4000000000 keeps its low 32 bits through the uint32_t cast, and is_unsigned makes the
        // server read it as unsigned again.
        if (size == 8) {
            __area.i64 = v;
            bindValue(MYSQL_TYPE_LONGLONG, &__area.i64, 8);
        } else {
            __area.i32 = (int32_t)(uint32_t)v;
            bindValue(MYSQL_TYPE_LONG, &__area.i32, 4);
        }
        __bind->is_unsigned = isUnsigned;
        break;
    }
    case typeFloat:
        if (size == 4) {
            memcpy(&__area.f32, data, 4);
            bindValue(MYSQL_TYPE_FLOAT, &__area.f32, 4);
        } else if (size == 8) {
            memcpy(&__area.f64, data, 8);
            bindValue(MYSQL_TYPE_DOUBLE, &__area.f64, 8);
        } else {
            return fail(eInvalidDataSize, __LINE__);
        }
        break;
    case typeDate: {
        if (size != sizeof(Date))
            return fail(eInvalidDataSize, __LINE__);
        Date d;
        memcpy(&d, data, sizeof d);
        // The year is checked before anything is written to the bind.
        if (!holdsYear(d.year))
            return fail(eOutOfRange, __LINE__);
        MYSQL_TIME& t = timeArea();
        memset(&t, 0, sizeof t);
        t.year = (unsigned)d.year;
        t.month = d.month;
        t.day = d.day;
        t.time_type = MYSQL_TIMESTAMP_DATE;
        bindValue(MYSQL_TYPE_DATE, &t, sizeof t);
        break;
    }
    case typeTime: {
        if (size != sizeof(Time))
            return fail(eInvalidDataSize, __LINE__);
        Time v;
        memcpy(&v, data, sizeof v);
        // TIME keeps no zone: a time with one arrives as its UTC time, as a time stamp does.
        shiftToUtc(v);
        MYSQL_TIME& t = timeArea();
        memset(&t, 0, sizeof t);
        t.hour = v.hour;
        t.minute = v.min;
        t.second = v.sec;
        // frac holds nanoseconds in steps of 1000 from the microseconds, so 250000000 becomes
        // 250000 microseconds.
        t.second_part = v.frac / 1000;
        t.time_type = MYSQL_TIMESTAMP_TIME;
        bindValue(MYSQL_TYPE_TIME, &t, sizeof t);
        break;
    }
    case typeTimeStamp: {
        if (size != sizeof(TimeStamp))
            return fail(eInvalidDataSize, __LINE__);
        TimeStamp v;
        memcpy(&v, data, sizeof v);
        // Shifting to UTC can cross into another year, so the year is checked after the shift.
        shiftToUtc(v);
        if (!holdsYear(v.year))
            return fail(eOutOfRange, __LINE__);
        MYSQL_TIME& t = timeArea();
        memset(&t, 0, sizeof t);
        t.year = (unsigned)v.year;
        t.month = v.month;
        t.day = v.day;
        t.hour = v.hour;
        t.minute = v.min;
        t.second = v.sec;
        t.second_part = v.frac / 1000;
        t.time_type = MYSQL_TIMESTAMP_DATETIME;
        bindValue(MYSQL_TYPE_DATETIME, &t, sizeof t);
        break;
    }
    case typeInterval: {
        if (size != sizeof(Interval))
            return fail(eInvalidDataSize, __LINE__);
        Interval v;
        memcpy(&v, data, sizeof v);
        // MariaDB's TIME is a span of hours: it holds no years or months.
        if (!intervalFits(v, false, conn(), ZRN_SOURCE_W, __LINE__))
            return false;
        // The whole span in microseconds decides the sign, also when the components disagree.
        __int128 total = (((__int128)v.days * 24 + v.hours) * 60 + v.mins) * 60 + v.secs;
        // Example: 1 day and -2 hours give +22 hours in total, so the span is positive even though
        // one component is negative. Sub-microsecond fractions are dropped.
        total = total * 1000000 + v.fracs / 1000;
        bool neg = total < 0;
        if (neg)
            total = -total;
        // The server clips a longer span given as days to 838:59:59 where its cast of the text refuses
        // it: refused here by the whole span.
        constexpr __int128 longestSpan = (__int128)839 * 3600 * 1000000 - 1;
        if (total > longestSpan) {
            conn()->setErrorStatus(eOutOfRange,
                                   "MariaDB's TIME holds spans from -838:59:59.999999 to 838:59:59.999999",
                                   ZRN_SOURCE_W, __LINE__);
            return false;
        }
        constexpr __int128 usPerDay = (__int128)86400 * 1000000;
        MYSQL_TIME& t = timeArea();
        memset(&t, 0, sizeof t);
        // The magnitude is split into day and hours below 24. A span of 30:15:00 gives day 1, hour
        // 6 and minute 15, and neg carries the sign.
        __int128 days = total / usPerDay;
        __int128 rest = total % usPerDay;
        t.day = (unsigned)days;
        t.hour = (unsigned)(rest / 3600000000LL);
        t.minute = (unsigned)(rest / 60000000LL % 60);
        t.second = (unsigned)(rest / 1000000 % 60);
        t.second_part = (unsigned long)(rest % 1000000);
        t.neg = neg;
        t.time_type = MYSQL_TIMESTAMP_TIME;
        bindValue(MYSQL_TYPE_TIME, &t, sizeof t);
        break;
    }
    case typeText:
    case typeBinary:
        // The bind takes an unsigned long length, so the limit is the largest 32-bit length.
        if (size > 0xFFFFFFFFu)
            return fail(eInvalidDataSize, __LINE__);
        // The core keeps the bytes until the statement has run.
        bindValue(MYSQL_TYPE_STRING, data, (unsigned long)size);
        break;
    case typeInputStream:
        // A size of (size_t)-1 means the length is unknown, and the stream is read until it ends.
        if (size != (size_t)-1 && size > 0xFFFFFFFFu)
            return fail(eInvalidDataSize, __LINE__);
        bindValue(MYSQL_TYPE_STRING, nullptr, 0);
        __stream = static_cast<InputStream*>(data);
        __streamSize = size;
        break;
    default: return fail(eNotSupportDataType, __LINE__);
    }
    // A value that is not a stream replaces any earlier stream.
    if (valType != typeInputStream) {
        __stream = nullptr;
        __streamSize = 0;
    }
    __bind->is_null_value = 0;
    __dataType = sqlType;
    return true;
}

// Stops once the given size has been sent or the stream returns no bytes. With size (size_t)-1 the
// remaining count stays huge, so only the end of the stream stops it. A client failure is recorded
// from the statement's number and text.
bool MyParam::sendLongData() {
    if (!__stream)
        return true;
    char piece[4096];
    size_t sent = 0;
    try {
        for (;;) {
            size_t want = std::min(__streamSize - sent, sizeof piece);
            if (want == 0)
                break;
            size_t got = __stream->read(piece, want);
            if (got == 0)
                break;
            if (mysql_stmt_send_long_data(query()->stmt(), (unsigned)__index, piece, (unsigned long)got) != 0)
                return conn()->failStatement(query()->stmt(), ZRN_SOURCE_W, __LINE__);
            sent += got;
        }
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
