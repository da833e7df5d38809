#define ZRN_SOURCE_FILE "zrn/sql/PqParam"
#include "zrn/sql/Pq/PqParam.h"

#include "zrn/Files.h"
#include "zrn/InputStream.h"
#include "zrn/sql/Pq/PqQuery.h"
#include "zrn/sql/Pq/PqTypes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ZRN_NS {
namespace SQL {

namespace {

// Types whose text input the server parses from a decimal number. ("char" reads only its first
// character: an integer goes to it as the server's cast from int4 makes it.)
bool takesNumberText(int oid) {
    switch (oid) {
    case oidText:
    case oidOid:
    case oidMoney:
    case oidBpchar:
    case oidVarchar:
    case oidNumeric:
        return true;
    default:
        return false;
    }
}

// Types whose binary input is the text's bytes as they are. (jsonb, jsonpath, tsvector and
// tsquery have binary forms of their own and get text format; xml's binary input decodes the bytes by
// the encoding its declaration names, where its text input reads the text as it is: text format; "char"
// has no cast from bytes and reads a text as its text input does: text format.)
bool takesRawBytes(int oid) {
    switch (oid) {
    case oidBytea:
    case oidText:
    case oidJson:
    case oidBpchar:
    case oidVarchar:
        return true;
    default:
        return false;
    }
}

// OID lists ended by 0.
// ("char" has no cast from a date, a time or an interval.)
const int kDateTypes[] = {oidText, oidBpchar, oidVarchar, oidDate, oidTimeStamp, oidTimeStampTz, 0};
const int kTimeTypes[] = {oidText, oidBpchar, oidVarchar, oidTime, oidTimeTz, 0};
const int kIntervalTypes[] = {oidText, oidBpchar, oidVarchar, oidInterval, 0};

// "hh:mm:ss.ffffff" and, with a zone, " +hh:mm".
char* putTime(char* p, int hour, int min, int sec, uint32_t frac, int16_t tzoff) {
    p = putDigits(p, (unsigned)hour, 2);
    *p++ = ':';
    p = putDigits(p, (unsigned)min, 2);
    *p++ = ':';
    p = putDigits(p, (unsigned)sec, 2);
    *p++ = '.';
    p = putDigits(p, frac / 1000, 6);
    if (tzoff != INT16_MIN) {
        const unsigned off = (unsigned)std::abs((int)tzoff);
        *p++ = ' ';
        *p++ = tzoff < 0 ? '-' : '+';
        p = putDigits(p, off / 60, 2);
        *p++ = ':';
        p = putDigits(p, off % 60, 2);
    }
    return p;
}

// "yyyy-mm-dd" of the year's magnitude.
char* putDate(char* p, int year, int month, int day) {
    p = putDigits(p, (unsigned)std::abs(year), 4);
    *p++ = '-';
    p = putDigits(p, (unsigned)month, 2);
    *p++ = '-';
    return putDigits(p, (unsigned)day, 2);
}

char* putEra(char* p, int year) {
    if (year < 0) {
        memcpy(p, " BC", 3);
        p += 3;
    }
    return p;
}

}  // namespace

PqParam::~PqParam() = default;

ZRN_DRIVER_OWNERS(PqParam, PqQuery, PqConnection)

bool PqParam::fail(Error code, int line) {
    conn()->setErrorStatus(code, ZRN_SOURCE_W, line);
    return false;
}

bool PqParam::init(PqQuery* _queryHandle, int index, const PGresult* _res) {
    ZRN_ASSERT(Param::__queryHandle == NULL);
    ZRN_ASSERT(_queryHandle != NULL && _res != NULL);
    __queryHandle = _queryHandle;
    __index = index;
    // A domain's values are written as its base type's; the domain's checks decide at the server.
    __oid = conn()->baseType((int)PQparamtype(_res, index));
    return true;
}

const wchar_t* PqParam::serverDataTypeName() const {
    return __pqTypeName(__oid);
}

void PqParam::setNull() {
    __dataType = typeUnknown;
    query()->setParam(__index, 0, nullptr, 0, 0);
}

void PqParam::clearValue() {
    __dataType = typeUnknown;
    __own = ByteString();
}

bool PqParam::__setData(void* data, size_t size, DataType valType, DataType sqlType) {
    bool ok;
    switch (valType) {
    case typeInteger: ok = setInteger(data, size); break;
    case typeUInteger: ok = setUInteger(data, size); break;
    case typeFloat: ok = setFloat(data, size); break;
    case typeDate: ok = setDate(data, size); break;
    case typeTime: ok = setTime(data, size); break;
    case typeTimeStamp: ok = setTimeStamp(data, size); break;
    case typeInterval: ok = setInterval(data, size); break;
    case typeText:
    case typeBinary:
    case typeInputStream: ok = setBytes(data, size, valType, sqlType); break;
    default: return fail(eNotSupportDataType, __LINE__);
    }
    if (ok)
        __dataType = sqlType;
    return ok;
}

bool PqParam::storeBinary(uint64_t bits, size_t n) {
    for (size_t i = 0; i < n; ++i)
        __value[i] = (unsigned char)(bits >> (8 * (n - 1 - i)));
    return query()->setParam(__index, __oid, reinterpret_cast<const char*>(__value), n, 1);
}

bool PqParam::storeText(const ByteString& text, const int* accepted) {
    if (accepted && !takes(accepted))
        return fail(eInvalidDataType, __LINE__);
    __own = text;
    return query()->setParam(__index, __oid, __own.data(), __own.length(), 0);
}

bool PqParam::takes(const int* accepted) const {
    const int* p = accepted;
    while (*p != 0 && *p != __oid)
        ++p;
    return *p != 0;
}

bool PqParam::storeCalendar(char* end, const int* accepted) {
    if (!takes(accepted))
        return fail(eInvalidDataType, __LINE__);
    *end = '\0';  // libpq reads a text-format value up to its NUL
    return query()->setParam(__index, __oid, __text, (size_t)(end - __text), 0);
}

bool PqParam::setInteger(const void* data, size_t size) {
    uint64_t bits;
    if (!loadInteger<int8_t, int16_t, int32_t, int64_t>(data, size, bits))
        return fail(eInvalidDataSize, __LINE__);
    return storeInteger(bits, false);
}

bool PqParam::setUInteger(const void* data, size_t size) {
    uint64_t bits;
    if (!loadInteger<uint8_t, uint16_t, uint32_t, uint64_t>(data, size, bits))
        return fail(eInvalidDataSize, __LINE__);
    return storeInteger(bits, true);
}

bool PqParam::storeInteger(uint64_t bits, bool isUnsigned) {
    int64_t s = (int64_t)bits;
    switch (__oid) {
    case oidFloat8: {
        double d = isUnsigned ? (double)bits : (double)s;
        uint64_t b;
        memcpy(&b, &d, 8);
        return storeBinary(b, 8);
    }
    case oidFloat4: {
        float f = isUnsigned ? (float)bits : (float)s;
        uint32_t b;
        memcpy(&b, &f, 4);
        return storeBinary(b, 4);
    }
    case oidBool: return storeBinary(bits != 0 ? 1 : 0, 1);
    case oidInt8:
        // int8 is signed: a larger unsigned value would be stored negative.
        if (isUnsigned && bits > (uint64_t)INT64_MAX)
            return fail(eOutOfRange, __LINE__);
        return storeBinary(bits, 8);
    case oidInt2:
        if (isUnsigned ? bits > 32767 : (s < -32768 || s > 32767))
            return fail(eOutOfRange, __LINE__);
        return storeBinary(bits, 2);
    case oidInt4:
        if (isUnsigned ? bits > 2147483647u : (s < INT32_MIN || s > INT32_MAX))
            return fail(eOutOfRange, __LINE__);
        return storeBinary(bits, 4);
    case oidChar: {
        // The server's cast from int4: -128 to 127 is the byte of that value, which the text input
        // reads from an empty text (0), the character itself or its octal escape (\ooo).
        if (isUnsigned ? bits > 127 : (s < -128 || s > 127))
            return fail(eOutOfRange, __LINE__);
        const unsigned char c = (unsigned char)(signed char)s;
        if (c == 0)
            return storeText(ByteString(), nullptr);
        if (c < 0x80)
            return storeText(ByteString((const char*)&c, 1), nullptr);
        const char octal[] = {'\\', (char)('0' + (c >> 6)), (char)('0' + ((c >> 3) & 7)), (char)('0' + (c & 7))};
        return storeText(ByteString(octal, 4), nullptr);
    }
    default:
        if (!takesNumberText(__oid))
            return fail(eInvalidDataType, __LINE__);
        return storeText(isUnsigned ? ByteString::valueOf((unsigned long long)bits)
                                    : ByteString::valueOf((long long)s),
                         nullptr);
    }
}

bool PqParam::setFloat(const void* data, size_t size) {
    double d;
    if (!loadFloat(data, size, d))
        return fail(eInvalidDataSize, __LINE__);
    switch (__oid) {
    case oidFloat8: {
        uint64_t b;
        memcpy(&b, &d, 8);
        return storeBinary(b, 8);
    }
    case oidFloat4: {
        float f;
        Error e = narrowToFloat(d, f);
        if (e != eNoError)
            return fail(e, __LINE__);
        uint32_t b;
        memcpy(&b, &f, 4);
        return storeBinary(b, 4);
    }
    // The server has no cast from a double to boolean: only 0 and 1 are such values.
    case oidBool:
        if (d != 0 && d != 1)
            return fail(eOutOfRange, __LINE__);
        return storeBinary(d != 0 ? 1 : 0, 1);
    case oidInt2:
    case oidInt4:
    case oidInt8: {
        const int bytes = __oid == oidInt2 ? 2 : __oid == oidInt4 ? 4 : 8;
        int64_t v;
        Error e = roundToInteger(d, bytes, v);
        if (e != eNoError)
            return fail(e, __LINE__);
        return storeBinary((uint64_t)v, (size_t)bytes);
    }
    default:
        if (!takesNumberText(__oid))
            return fail(eInvalidDataType, __LINE__);
        return storeText(size == 4 ? ByteString::valueOf((float)d) : ByteString::valueOf(d), nullptr);
    }
}

bool PqParam::setDate(const void* data, size_t size) {
    if (size != sizeof(Date))
        return fail(eInvalidDataSize, __LINE__);
    Date d;
    memcpy(&d, data, sizeof d);
    return storeCalendar(putEra(putDate(__text, d.year, d.month, d.day), d.year), kDateTypes);
}

bool PqParam::setTime(const void* data, size_t size) {
    if (size != sizeof(Time))
        return fail(eInvalidDataSize, __LINE__);
    Time t;
    memcpy(&t, data, sizeof t);
    // The server drops the zone of a value for a column without one: the UTC time keeps the instant.
    if (__oid == oidTime)
        shiftToUtc(t);
    return storeCalendar(putTime(__text, t.hour, t.min, t.sec, t.frac, t.tzoff), kTimeTypes);
}

bool PqParam::setTimeStamp(const void* data, size_t size) {
    if (size != sizeof(TimeStamp))
        return fail(eInvalidDataSize, __LINE__);
    TimeStamp ts;
    memcpy(&ts, data, sizeof ts);
    if (__oid == oidTimeStamp)
        shiftToUtc(ts);
    char* end = putDate(__text, ts.year, ts.month, ts.day);
    *end++ = ' ';
    end = putTime(end, ts.hour, ts.min, ts.sec, ts.frac, ts.tzoff);
    return storeCalendar(putEra(end, ts.year), kDateTypes);
}

bool PqParam::setInterval(const void* data, size_t size) {
    if (size != sizeof(Interval))
        return fail(eInvalidDataSize, __LINE__);
    Interval iv;
    memcpy(&iv, data, sizeof iv);
    return storeText(intervalIsoText(iv), kIntervalTypes);
}

bool PqParam::setBytes(void* data, size_t size, DataType valType, DataType sqlType) {
    const char* bytes = static_cast<const char*>(data);
    bool binary = valType == typeBinary;
    ByteString read;
    if (valType == typeInputStream) {
        try {
            // One byte past the limit is enough to know the value is too long.
            read = Files::readBytes(*static_cast<InputStream*>(data), size <= kPqValueMax ? size : kPqValueMax + 1);
        } catch (Exception* e) {
            conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        bytes = read.data();
        size = read.length();
        binary = sqlType == typeBinary || sqlType == typeLongBinary || sqlType == typeBlob;
    }
    if (size > kPqValueMax) {
        conn()->setErrorMessage(ByteString::format("the value of %llu bytes is larger than the %llu bytes PostgreSQL "
                                                   "takes in one value",
                                                   (unsigned long long)size, (unsigned long long)kPqValueMax),
                                ZRN_SOURCE_W, __LINE__);
        return false;
    }
    // Bytes are no wire form of a number, a date or another type: the server's binary input would
    // read them as one (8 bytes into float8 as a double). Only bytea and the text types take them.
    if (binary && !takesRawBytes(__oid))
        return fail(eInvalidDataType, __LINE__);
    const int format = (binary || takesRawBytes(__oid)) ? 1 : 0;
    // The server takes no NUL in a text (its input would stop there, or its encoding check refuse it).
    if (__oid != oidBytea) {
        if (const char* nul = static_cast<const char*>(memchr(bytes, 0, size))) {
            conn()->setErrorMessage(ByteString::format("the text holds a NUL byte (at byte %llu of %llu), which "
                                                       "PostgreSQL takes in no value but bytea",
                                                       (unsigned long long)(nul - bytes) + 1, (unsigned long long)size),
                                    ZRN_SOURCE_W, __LINE__);
            return false;
        }
    }
    if (valType == typeInputStream) {
        __own = read;
        bytes = __own.data();
    } else if (format == 0) {
        // The client library reads a text-format value up to its NUL: it gets a terminated copy.
        __own = ByteString(bytes, size);
        bytes = __own.data();
    }
    return query()->setParam(__index, __oid, bytes, size, format);
}

}  // namespace SQL
}  // namespace ZRN_NS
