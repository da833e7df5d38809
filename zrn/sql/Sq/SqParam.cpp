#define ZRN_SOURCE_FILE "zrn/sql/SqParam"
#include "zrn/sql/Sq/SqParam.h"

#include "zrn/Files.h"
#include "zrn/InputStream.h"
#include "zrn/sql/Sq/SqQuery.h"
#include "zrn/sql/Sq/SqTypes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ZRN_NS {
namespace SQL {

namespace {

// "%04d-%02d-%02d" of the absolute year; " BC" is added by the caller.
int formatDate(char* out, size_t cap, int year, int month, int day) {
    return snprintf(out, cap, "%04d-%02d-%02d", std::abs(year), month, day);
}

// Time of day with microseconds, then a blank and the zone when it has one.
int formatTime(char* out, size_t cap, int hour, int min, int sec, uint32_t frac, int16_t tzoff) {
    int n = snprintf(out, cap, "%02d:%02d:%02d.%06u", hour, min, sec, (unsigned)(frac / 1000));
    if (tzoff != INT16_MIN && n >= 0 && (size_t)n < cap) {
        int off = std::abs((int)tzoff);
        n += snprintf(out + n, cap - (size_t)n, " %c%02d:%02d", tzoff < 0 ? '-' : '+', off / 60, off % 60);
    }
    return n;
}

}  // namespace

SqParam::~SqParam() = default;

SqQuery* SqParam::query() const {
    return static_cast<SqQuery*>(__queryHandle);
}

SqConnection* SqParam::conn() const {
    return query()->conn();
}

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

void SqParam::setNull() {
    __kind = SQLITE_NULL;
    __dataType = typeUnknown;
}

bool SqParam::onBeforeExecute() {
    sqlite3_stmt* stmt = query()->stmt();
    int rc;
    // The library copies texts and blobs: the application may set new values (and so free the
    // old bytes) while the statement still steps through its rows.
    switch (__kind) {
    case SQLITE_INTEGER:
        rc = sqlite3_bind_int64(stmt, __index, __int);
        break;
    case SQLITE_FLOAT:
        rc = sqlite3_bind_double(stmt, __index, __float);
        break;
    case SQLITE_TEXT:
        rc = sqlite3_bind_text64(stmt, __index, __bytes ? __bytes : "", __bytesLen, SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
    case SQLITE_BLOB:
        rc = sqlite3_bind_blob64(stmt, __index, __bytes ? __bytes : "", __bytesLen, SQLITE_TRANSIENT);
        break;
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

bool SqParam::onAfterExecute() {
    setNull();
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

// An integer of 1, 2, 4 or 8 bytes, widened to 64 bits (an unsigned 8-byte value bit for bit:
// values above the signed range are stored negative and read back unsigned).
template <class T8, class T16, class T32, class T64>
static bool readInteger(const void* data, size_t size, sqlite3_int64& out) {
    auto take = [&](auto v) {
        memcpy(&v, data, sizeof v);
        out = (sqlite3_int64)v;
        return true;
    };
    switch (size) {
    case 1: return take(T8());
    case 2: return take(T16());
    case 4: return take(T32());
    case 8: return take(T64());
    default: return false;
    }
}

bool SqParam::setInteger(const void* data, size_t size) {
    if (!readInteger<int8_t, int16_t, int32_t, int64_t>(data, size, __int))
        return failSize(__LINE__);
    __kind = SQLITE_INTEGER;
    return true;
}

bool SqParam::setUInteger(const void* data, size_t size) {
    if (!readInteger<uint8_t, uint16_t, uint32_t, uint64_t>(data, size, __int))
        return failSize(__LINE__);
    __kind = SQLITE_INTEGER;
    return true;
}

bool SqParam::setFloat(const void* data, size_t size) {
    if (size == 4) {
        float v;
        memcpy(&v, data, 4);
        __float = v;
    } else if (size == 8) {
        memcpy(&__float, data, 8);
    } else {
        return failSize(__LINE__);
    }
    __kind = SQLITE_FLOAT;
    return true;
}

bool SqParam::setOwnText(const char* text, size_t len) {
    __own = ByteString(text, len);
    __bytes = __own.data();
    __bytesLen = __own.length();
    __kind = SQLITE_TEXT;
    return true;
}

bool SqParam::setDate(const void* data, size_t size) {
    if (size != sizeof(Date))
        return failSize(__LINE__);
    Date d;
    memcpy(&d, data, sizeof d);
    char text[48];
    int n = formatDate(text, sizeof text, d.year, d.month, d.day);
    if (d.year < 0)
        n += snprintf(text + n, sizeof text - (size_t)n, " BC");
    return setOwnText(text, (size_t)n);
}

bool SqParam::setTime(const void* data, size_t size) {
    if (size != sizeof(Time))
        return failSize(__LINE__);
    Time t;
    memcpy(&t, data, sizeof t);
    char text[64];
    int n = formatTime(text, sizeof text, t.hour, t.min, t.sec, t.frac, t.tzoff);
    return setOwnText(text, (size_t)n);
}

bool SqParam::setTimeStamp(const void* data, size_t size) {
    if (size != sizeof(TimeStamp))
        return failSize(__LINE__);
    TimeStamp ts;
    memcpy(&ts, data, sizeof ts);
    char text[96];
    int n = formatDate(text, sizeof text, ts.year, ts.month, ts.day);
    text[n++] = ' ';
    n += formatTime(text + n, sizeof text - (size_t)n, ts.hour, ts.min, ts.sec, ts.frac, ts.tzoff);
    if (ts.year < 0)
        n += snprintf(text + n, sizeof text - (size_t)n, " BC");
    return setOwnText(text, (size_t)n);
}

bool SqParam::setInterval(const void* data, size_t size) {
    if (size != sizeof(Interval))
        return failSize(__LINE__);
    Interval iv;
    memcpy(&iv, data, sizeof iv);
    char text[128];
    // Zero seconds with negative nanoseconds are written -0 so that the sign survives.
    const char* secSign = (iv.secs == 0 && iv.fracs < 0) ? "-" : "";
    int n = snprintf(text, sizeof text, "P%dY%dM%dDT%dH%dM%s%d.%09dS", (int)iv.years, (int)iv.months,
                     (int)iv.days, (int)iv.hours, (int)iv.mins, secSign, (int)iv.secs,
                     std::abs((int)iv.fracs));
    return setOwnText(text, (size_t)n);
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
