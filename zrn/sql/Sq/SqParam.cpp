#define ZRN_SOURCE_FILE "zrn/sql/SqParam"
#include "zrn/sql/Sq/SqParam.h"

#include <cmath>

#include "zrn/Files.h"
#include "zrn/InputStream.h"
#include "zrn/sql/Sq/SqQuery.h"
#include "zrn/sql/Sq/SqTypes.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ZRN_NS {
namespace SQL {

namespace {

// printf's "%0*d": the sign, then the digits padded with zeros so that both fill the width.
char* putSigned(char* out, long long v, int width) {
    if (v >= 0)
        return putDigits(out, (unsigned long long)v, width);
    *out++ = '-';
    return putDigits(out, 0ull - (unsigned long long)v, width - 1);
}

// "%04d-%02d-%02d". A year before Christ is written as SQLite's date functions count it,
// astronomically: 1 BC (the record's -1) is 0000, 2 BC is -0001.
char* formatDate(char* out, int year, unsigned month, unsigned day) {
    out = putSigned(out, year < 0 ? year + 1 : year, year < -1 ? 5 : 4);
    *out++ = '-';
    out = putDigits(out, (unsigned)month, 2);
    *out++ = '-';
    return putDigits(out, (unsigned)day, 2);
}

// Time of day with microseconds ("%02d:%02d:%02d.%06u"), then a blank and the zone when it has one.
char* formatTime(char* out, unsigned hour, unsigned min, unsigned sec, uint32_t frac, int16_t tzoff) {
    out = putDigits(out, hour, 2);
    *out++ = ':';
    out = putDigits(out, min, 2);
    *out++ = ':';
    out = putDigits(out, sec, 2);
    *out++ = '.';
    out = putDigits(out, frac / 1000, 6);
    if (tzoff != INT16_MIN) {
        int off = std::abs((int)tzoff);
        *out++ = ' ';
        *out++ = tzoff < 0 ? '-' : '+';
        out = putDigits(out, (unsigned)(off / 60), 2);
        *out++ = ':';
        out = putDigits(out, (unsigned)(off % 60), 2);
    }
    return out;
}

}  // namespace

SqParam::~SqParam() = default;

ZRN_DRIVER_OWNERS(SqParam, SqQuery, SqConnection)

bool SqParam::init(SqQuery* _queryHandle, int index, const char* name) {
    ZRN_ASSERT(Param::__queryHandle == NULL);
    ZRN_ASSERT(_queryHandle != NULL);
    __queryHandle = _queryHandle;
    __index = index;
    __paramName = ByteString(name ? name : "", (size_t)-1);
    return true;
}

const wchar_t* SqParam::serverDataTypeName() const {
    return __dataTypeName(__kind);
}

bool SqParam::reserveBound(size_t n) {
    // Kept from value to value; one that held a large value is given back once values get small.
    constexpr size_t KEEP = 65536;
    if (n <= __boundSize && !(__boundSize > KEEP && n <= __boundSize / 4))
        return true;
    __bound.reset();
    __boundSize = 0;
    __bound.reset(new (std::nothrow) char[n]);
    if (!__bound) {
        conn()->setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __boundSize = n;
    return true;
}

bool SqParam::onBeforeExecute(bool yieldsRows) {
    sqlite3_stmt* stmt = query()->stmt();
    int rc;
    switch (__kind) {
    case SQLITE_INTEGER:
        rc = sqlite3_bind_int64(stmt, __index, __int);
        break;
    case SQLITE_FLOAT:
        rc = sqlite3_bind_double(stmt, __index, __float);
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // A statement that yields rows reads its parameters again for later rows, while the
        // application may already set new values (and so free the old bytes): it is bound to the
        // parameter's own copy. Any other statement is done with them within the execution.
        const char* bytes = __bytesLen > 0 ? __bytes : "";
        if (yieldsRows && __bytesLen > 0) {
            if (!reserveBound(__bytesLen))
                return false;
            memcpy(__bound.get(), __bytes, __bytesLen);
            bytes = __bound.get();
        }
        rc = __kind == SQLITE_TEXT
                 ? sqlite3_bind_text64(stmt, __index, bytes, __bytesLen, SQLITE_STATIC, SQLITE_UTF8)
                 : sqlite3_bind_blob64(stmt, __index, bytes, __bytesLen, SQLITE_STATIC);
        break;
    }
    default:
        rc = sqlite3_bind_null(stmt, __index);
        break;
    }
    if (rc != SQLITE_OK) {
        ByteString text = ByteString(sqlite3_errmsg(conn()->connHandle()), (size_t)-1) + " " + __paramName;
        conn()->setErrorMessage(text, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

bool SqParam::failSize(int line) {
    conn()->setErrorStatus(eInvalidDataSize, ZRN_SOURCE_W, line);
    return false;
}

bool SqParam::__setData(void* data, size_t size, DataType valType, DataType sqlType) {
    bool ok;
    switch (valType) {
    case typeInteger:
        ok = setInteger(data, size);
        break;
    case typeUInteger:
        ok = setUInteger(data, size);
        break;
    case typeFloat:
        ok = setFloat(data, size);
        break;
    case typeDate:
        ok = setDate(data, size);
        break;
    case typeTime:
        ok = setTime(data, size);
        break;
    case typeTimeStamp:
        ok = setTimeStamp(data, size);
        break;
    case typeInterval:
        ok = setInterval(data, size);
        break;
    case typeText:
    case typeBinary:
    case typeInputStream:
        ok = setBytes(data, size, valType, sqlType);
        break;
    default:
        conn()->setErrorStatus(eNotSupportDataType, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    if (ok)
        __dataType = sqlType;
    return ok;
}

bool SqParam::setInteger(const void* data, size_t size) {
    if (!loadInteger<int8_t, int16_t, int32_t, int64_t>(data, size, __int))
        return failSize(__LINE__);
    __kind = SQLITE_INTEGER;
    return true;
}

bool SqParam::setUInteger(const void* data, size_t size) {
    // An unsigned 8-byte value is read bit for bit.
    if (!loadInteger<uint8_t, uint16_t, uint32_t, uint64_t>(data, size, __int))
        return failSize(__LINE__);
    // Above the signed range the bits would be another number (UINT64_MAX is -1) to every reader.
    if (size == 8 && __int < 0) {
        conn()->setErrorStatus(eOutOfRange, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __kind = SQLITE_INTEGER;
    return true;
}

bool SqParam::setFloat(const void* data, size_t size) {
    if (!loadFloat(data, size, __float))
        return failSize(__LINE__);
    // SQLite would store NaN as NULL.
    if (std::isnan(__float)) {
        conn()->setErrorStatus(eOutOfRange, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __kind = SQLITE_FLOAT;
    return true;
}

bool SqParam::setOwnText(size_t len) {
    __bytes = __text;
    __bytesLen = len;
    __kind = SQLITE_TEXT;
    return true;
}

bool SqParam::setDate(const void* data, size_t size) {
    if (size != sizeof(Date))
        return failSize(__LINE__);
    Date d;
    memcpy(&d, data, sizeof d);
    char* end = formatDate(__text, d.year, d.month, d.day);
    return setOwnText((size_t)(end - __text));
}

bool SqParam::setTime(const void* data, size_t size) {
    if (size != sizeof(Time))
        return failSize(__LINE__);
    Time t;
    memcpy(&t, data, sizeof t);
    char* end = formatTime(__text, t.hour, t.min, t.sec, t.frac, t.tzoff);
    return setOwnText((size_t)(end - __text));
}

bool SqParam::setTimeStamp(const void* data, size_t size) {
    if (size != sizeof(TimeStamp))
        return failSize(__LINE__);
    TimeStamp ts;
    memcpy(&ts, data, sizeof ts);
    char* end = formatDate(__text, ts.year, ts.month, ts.day);
    *end++ = ' ';
    end = formatTime(end, ts.hour, ts.min, ts.sec, ts.frac, ts.tzoff);
    return setOwnText((size_t)(end - __text));
}

bool SqParam::setInterval(const void* data, size_t size) {
    if (size != sizeof(Interval))
        return failSize(__LINE__);
    Interval iv;
    memcpy(&iv, data, sizeof iv);
    // "P%dY%dM%dDT%dH%dM%d.%09dS" of the parts and the absolute nanoseconds. Zero seconds with
    // negative nanoseconds are written -0 so that the sign survives.
    char* p = __text;
    *p++ = 'P';
    p = putSigned(p, iv.years, 0);
    *p++ = 'Y';
    p = putSigned(p, iv.months, 0);
    *p++ = 'M';
    p = putSigned(p, iv.days, 0);
    *p++ = 'D';
    *p++ = 'T';
    p = putSigned(p, iv.hours, 0);
    *p++ = 'H';
    p = putSigned(p, iv.mins, 0);
    *p++ = 'M';
    if (iv.secs == 0 && iv.fracs < 0)
        *p++ = '-';
    p = putSigned(p, iv.secs, 0);
    *p++ = '.';
    p = putSigned(p, std::abs((long long)iv.fracs), 9);
    *p++ = 'S';
    return setOwnText((size_t)(p - __text));
}

bool SqParam::setBytes(void* data, size_t size, DataType valType, DataType sqlType) {
    if (valType == typeInputStream) {
        try {
            __own = Files::readBytes(*static_cast<InputStream*>(data), size);
        } catch (Exception* e) {
            conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        __bytes = __own.data();
        __bytesLen = __own.length();
        __kind = (sqlType == typeText || sqlType == typeLongText || sqlType == typeClob) ? SQLITE_TEXT
                                                                                          : SQLITE_BLOB;
        return true;
    }
    // The core keeps the caller's bytes alive until the statement runs; binding copies them.
    __bytes = static_cast<const char*>(data);
    __bytesLen = size;
    __kind = valType == typeText ? SQLITE_TEXT : SQLITE_BLOB;
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
