#define ZRN_SOURCE_FILE "zrn/sql/IBParam"
#include "zrn/sql/IB/IBParam.h"

#include "zrn/InputStream.h"
#include "zrn/sql/IB/IBConnection.h"
#include "zrn/sql/IB/IBField.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

namespace ZRN_NS {
namespace SQL {

namespace {

const size_t kMaxSegment = 65535;

ISC_DATE encodeDate(int year, int month, int day) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    ISC_DATE d;
    isc_encode_sql_date(&tm, &d);
    return d;
}

ISC_TIME encodeTime(int hour, int min, int sec, uint32_t frac) {
    struct tm tm = {};
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    ISC_TIME t;
    isc_encode_sql_time(&tm, &t);
    return t + frac / 100000;
}

}  // namespace

IBParam::~IBParam() {
    // A blob made in a transaction that has ended went with it.
    if (__sqlvar && holdsBlob() && *conn()->trHandlePtr() != NULL_HANDLE && !cancelBlob())
        ZRN_DRIVER_TRACE_RELEASE_ERROR(L"Blob cancel");
}

IBConnection* IBParam::conn() const {
    return static_cast<IBConnection*>(__queryHandle->connection());
}

bool IBParam::fail(Error code, int line) {
    conn()->setErrorHandle(code, ZRN_SOURCE_W, line);
    return false;
}

bool IBParam::init(Query* query, XSQLVAR* sqlvar) {
    ZRN_ASSERT(__sqlvar == NULL);
    __queryHandle = query;
    __describedType = sqlvar->sqltype;
    __sqlvar = sqlvar;
    __sqlvar->sqlind = &__nullIndicator;
    sendNull();
    // Every value goes unscaled; the server converts it to the described type.
    __sqlvar->sqlscale = 0;
    return true;
}

const wchar_t* IBParam::serverDataTypeName() const {
    return ibTypeName(__sqlvar->sqltype, __sqlvar->sqlscale, __sqlvar->sqlsubtype);
}

void IBParam::sendNull() {
    // A column described NOT NULL has no null flag in its type: without one the client refuses the
    // NULL itself, before the server can say which column refuses it.
    __nullIndicator = -1;
    __sqlvar->sqltype |= 1;
    __sqlvar->sqldata = nullptr;
}

void IBParam::sendValue(short sqltype, short sqllen) {
    __sqlvar->sqltype = sqltype;
    __sqlvar->sqllen = sqllen;
    __sqlvar->sqldata = __value;
}

bool IBParam::__setData(void* data, size_t size, DataType valueType, DataType sqlType) {
    if (holdsBlob() && !cancelBlob())
        return false;
    bool ok;
    switch (valueType) {
    case typeInteger: ok = setInteger(data, size); break;
    case typeUInteger: ok = setUInteger(data, size); break;
    case typeFloat: ok = setFloat(data, size); break;
    case typeDate: ok = setDate(data, size); break;
    case typeTime: ok = setTime(data, size); break;
    case typeTimeStamp: ok = setTimeStamp(data, size); break;
    case typeText:
    case typeBinary:
        if ((__describedType & ~1) == SQL_BLOB) {
            ok = setBytesToBlob(data, size);
        } else if (size > INT16_MAX) {
            // The descriptor's length is 16 bits wide: a longer value would be sent cut short.
            ok = fail(eInvalidDataSize, __LINE__);
        } else {
            __sqlvar->sqldata = static_cast<char*>(data);
            __sqlvar->sqllen = (short)size;
            __sqlvar->sqltype = SQL_TEXT + 1;
            ok = true;
        }
        break;
    case typeInputStream:
        if ((__describedType & ~1) == SQL_BLOB)
            ok = setInputStreamToBlob(data, size);
        else
            ok = fail(eInvalidDataType, __LINE__);
        break;
    default:
        ok = fail(eNotSupportDataType, __LINE__);
        break;
    }
    if (!ok) {
        // What was sent before is gone (a held blob was cancelled): the parameter is NULL.
        sendNull();
        __dataType = typeUnknown;
        return false;
    }
    __nullIndicator = 0;
    __dataType = sqlType;
    return true;
}

bool IBParam::setInteger(const void* data, size_t size) {
    if ((__describedType & ~1) == SQL_BOOLEAN && (size == 2 || size == 4 || size == 8)) {
        // The server converts no number to BOOLEAN: 0 is false, 1 true; any other number is none of
        // them (the server's own cast refuses it too).
        int64_t v = 0;
        loadInteger<int8_t, int16_t, int32_t, int64_t>(data, size, v);
        if (v != 0 && v != 1)
            return fail(eOutOfRange, __LINE__);
        __value[0] = (char)v;
        sendValue(SQL_BOOLEAN + 1, 1);
        return true;
    }
    switch (size) {
    case 2: memcpy(__value, data, 2); sendValue(SQL_SHORT + 1, 2); return true;
    case 4: memcpy(__value, data, 4); sendValue(SQL_LONG + 1, 4); return true;
    case 8: memcpy(__value, data, 8); sendValue(SQL_INT64 + 1, 8); return true;
    default: return fail(eInvalidDataSize, __LINE__);
    }
}

bool IBParam::setUInteger(const void* data, size_t size) {
    uint64_t v = 0;
    if (size == 1 || !loadInteger<uint8_t, uint16_t, uint32_t, uint64_t>(data, size, v))
        return fail(eInvalidDataSize, __LINE__);
    // The server has no unsigned integers: the value goes as a signed 64-bit one, which the server
    // narrows to the column with its own range check. Above that range the bits would be another
    // number.
    if (v > (uint64_t)INT64_MAX)
        return fail(eOutOfRange, __LINE__);
    int64_t s = (int64_t)v;
    return setInteger(&s, 8);
}

bool IBParam::setFloat(const void* data, size_t size) {
    double v;
    if (!loadFloat(data, size, v))
        return fail(eInvalidDataSize, __LINE__);
    // An exact number has no NaN, and the server would store the lowest 64-bit integer for it in a
    // column that holds its value in one (BIGINT, NUMERIC and DECIMAL over nine digits).
    const short kind = __describedType & ~1;
    if (std::isnan(v) && (kind == SQL_SHORT || kind == SQL_LONG || kind == SQL_INT64))
        return fail(eOutOfRange, __LINE__);
    memcpy(__value, data, size);
    sendValue(size == 4 ? SQL_FLOAT + 1 : SQL_DOUBLE + 1, (short)size);
    return true;
}

bool IBParam::describedZoned() const {
    switch (__describedType & ~1) {
    case SQL_TIME_TZ:
    case SQL_TIMESTAMP_TZ:
    case SQL_TIME_TZ_EX:
    case SQL_TIMESTAMP_TZ_EX: return true;
    default: return false;
    }
}

bool IBParam::setDate(const void* data, size_t size) {
    if (size != sizeof(Date))
        return fail(eInvalidDataSize, __LINE__);
    Date d;
    memcpy(&d, data, sizeof d);
    ISC_DATE v = encodeDate(d.year, d.month, d.day);
    memcpy(__value, &v, sizeof v);
    sendValue(SQL_TYPE_DATE + 1, 4);
    return true;
}

bool IBParam::setTime(const void* data, size_t size) {
    if (size != sizeof(Time))
        return fail(eInvalidDataSize, __LINE__);
    Time t;
    memcpy(&t, data, sizeof t);
    // A column without zone, and every column of a server without zoned types (Firebird 3), takes
    // the UTC time: the same instant.
    if (!describedZoned()) {
        shiftToUtc(t);
        t.tzoff = INT16_MIN;
    }
    ISC_TIME v = encodeTime(t.hour, t.min, t.sec, t.frac);
    if (t.tzoff == INT16_MIN) {
        memcpy(__value, &v, sizeof v);
        sendValue(SQL_TYPE_TIME + 1, 4);
    } else {
        IBTimeTzEx ex = {v, 0, t.tzoff};
        memcpy(__value, &ex, sizeof ex);
        sendValue(SQL_TIME_TZ_EX + 1, 8);
    }
    return true;
}

bool IBParam::setTimeStamp(const void* data, size_t size) {
    if (size != sizeof(TimeStamp))
        return fail(eInvalidDataSize, __LINE__);
    TimeStamp ts;
    memcpy(&ts, data, sizeof ts);
    if (!describedZoned()) {
        shiftToUtc(ts);
        ts.tzoff = INT16_MIN;
    }
    ISC_TIMESTAMP v;
    v.timestamp_date = encodeDate(ts.year, ts.month, ts.day);
    v.timestamp_time = encodeTime(ts.hour, ts.min, ts.sec, ts.frac);
    if (ts.tzoff == INT16_MIN) {
        memcpy(__value, &v, sizeof v);
        sendValue(SQL_TIMESTAMP + 1, 8);
    } else {
        IBTimeStampTzEx ex = {v, 0, ts.tzoff};
        memcpy(__value, &ex, sizeof ex);
        sendValue(SQL_TIMESTAMP_TZ_EX + 1, 12);
    }
    return true;
}

void IBParam::setNull() {
    if (holdsBlob() && !cancelBlob())
        ZRN_DRIVER_TRACE_RELEASE_ERROR(L"Blob cancel");
    __dataType = typeUnknown;
    sendNull();
}

void IBParam::onAfterExecute() {
    __dataType = typeUnknown;
    sendNull();
}

bool IBParam::cancelBlob() {
    IBConnection* c = conn();
    isc_blob_handle handle = NULL_HANDLE;
    if (isc_open_blob2(c->statusVector(), c->dbHandlePtr(), c->trHandlePtr(), &handle,
                       reinterpret_cast<ISC_QUAD*>(__value), 0, nullptr))
        return fail(eServerError, __LINE__);
    if (isc_cancel_blob(c->statusVector(), &handle))
        return fail(eServerError, __LINE__);
    return true;
}

bool IBParam::createBlob(IBBlob& blob) {
    IBConnection* c = conn();
    if (isc_create_blob2(c->statusVector(), c->dbHandlePtr(), c->trHandlePtr(), blob.ptr(),
                         reinterpret_cast<ISC_QUAD*>(__value), 0, nullptr))
        return fail(eServerError, __LINE__);
    return true;
}

bool IBParam::finishBlob(IBBlob& blob) {
    if (blob.close(conn()->statusVector()))
        return fail(eServerError, __LINE__);
    sendValue(SQL_BLOB + 1, 8);
    return true;
}

bool IBParam::setBytesToBlob(const void* data, size_t size) {
    IBBlob blob;
    if (!createBlob(blob))
        return false;
    const char* bytes = static_cast<const char*>(data);
    for (size_t sent = 0; sent < size;) {
        size_t piece = std::min(size - sent, kMaxSegment);
        if (isc_put_segment(conn()->statusVector(), blob.ptr(), (unsigned short)piece, bytes + sent))
            return fail(eServerError, __LINE__);
        sent += piece;
    }
    return finishBlob(blob);
}

bool IBParam::setInputStreamToBlob(void* stream, size_t size) {
    IBBlob blob;
    if (!createBlob(blob))
        return false;
    char* chunk = static_cast<char*>(ZRN_IB_MALLOC(kMaxSegment));
    if (!chunk)
        return fail(eOutOfMemory, __LINE__);
    try {
        for (size_t sent = 0;;) {
            size_t piece = size == (size_t)-1 ? kMaxSegment : std::min(size - sent, kMaxSegment);
            if (piece == 0)
                break;
            size_t got = static_cast<InputStream*>(stream)->read(chunk, piece);
            if (got == 0)
                break;
            if (isc_put_segment(conn()->statusVector(), blob.ptr(), (unsigned short)got, chunk)) {
                ZRN_IB_FREE(chunk);
                return fail(eServerError, __LINE__);
            }
            sent += got;
        }
    } catch (Exception* e) {
        ZRN_IB_FREE(chunk);
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    ZRN_IB_FREE(chunk);
    return finishBlob(blob);
}

}  // namespace SQL
}  // namespace ZRN_NS
