// Reads one column of a libpq result row for a PqQuery. init takes the column's name, type OID,
// size and typmod from the result and maps them to the driver's data type, precision, scale and
// largest size. Each getter fetches the current row's value through the query's getValue, and
// value() turns binary integers into decimal text and binary bytea into its "\x" hex text. The
// getters then convert the value into the caller's buffer: numbers through readNumber, dates and
// times through decodeTimeStamp, bytea decoded from its hex or escape form. Every failure is
// recorded on the connection and returns false.
#define ZRN_SOURCE_FILE "zrn/sql/PqField"
#include "zrn/sql/Pq/PqField.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/OutputStream.h"
#include "zrn/sql/Pq/PqQuery.h"
#include "zrn/sql/Pq/PqTypes.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace ZRN_NS {
namespace SQL {

namespace {

// Reads the first n bytes as one unsigned big-endian number: bytes 0x01 0x02 give 258. Past 8
// bytes, only the last 8 remain.
uint64_t bigEndian(const char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | (unsigned char)p[i];
    return v;
}

// The hex form starts "\x" or "\X"; any other text is taken as the escape form.
bool isBytea(const char* data, size_t length) {
    return length >= 2 && data[0] == '\\' && (data[1] == 'x' || data[1] == 'X');
}

// Decodes as much of a bytea text as fits out..outEnd; returns where writing stopped and moves in.
char* decodeBytea(bool hex, const char*& in, const char* inEnd, char* out, char* outEnd) {
    // The ends go in through stop and written, and come back as how far the decoder read and
    // wrote.
    const char* stop = inEnd;
    char* written = outEnd;
    if (hex)
        __decode_bytea_hex(in, &stop, out, &written);
    else
        __decode_bytea_escape(in, &stop, out, &written);
    in = stop;
    return written;
}

// The number of bytes a bytea text stands for: hex digits in pairs, or the escape form (a
// backslash with three octal digits, a doubled backslash, any other byte as it is).
size_t byteaLength(const char* data, size_t length) {
    // Hex: "\x0a1b" has length 6, so (6 - 2) / 2 = 2 bytes.
    if (isBytea(data, length))
        return (length - 2) / 2;
    size_t n = 0;
    // A backslash before a non-backslash counts as a 4-byte octal escape: "a\101" (5 bytes) gives
    // 'a' (i to 1, n 1), then the escape (i to 5, n 2), so 2 bytes.
    for (size_t i = 0; i < length; ++n)
        i += data[i] != '\\' ? 1 : (i + 1 < length && data[i + 1] == '\\') ? 2 : 4;
    return n;
}

// 2^63 as a double: the smallest whole value past the signed 64-bit range, used as the bound for
// truncated reals.
constexpr double kTwo63 = 9223372036854775808.0;

// ERANGE from strtod is an error only for a number too large: a subnormal (or one that rounds
// to zero) is a value, and so is a text of Infinity, which sets no ERANGE.
bool overflowed(double d) {
    return errno == ERANGE && std::isinf(d);
}

// After an optional sign: a digit or a point (not NaN or Infinity).
bool startsNumber(const char* p) {
    if (*p == '-' || *p == '+')
        ++p;
    return (*p >= '0' && *p <= '9') || *p == '.';
}

// The number of a money text: currency signs and group separators go (-$1,234.56 is -1234.56).
ByteString moneyNumber(const char* data, size_t length) {
    // Keeps only digits, '.' and '-', in their order; every other byte is dropped.
    std::string number;
    number.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if ((data[i] >= '0' && data[i] <= '9') || data[i] == '.' || data[i] == '-')
            number += data[i];
    }
    return ByteString(number.data(), number.size());
}

}  // namespace

PqField::~PqField() = default;

ZRN_DRIVER_OWNERS(PqField, PqQuery, PqConnection)

const wchar_t* PqField::serverDataTypeName() const {
    return __pqTypeName(__oid);
}

// Records the code on the connection and returns false, so callers can end with "return
// fail(...)".
bool PqField::fail(Error code, int line) {
    conn()->setErrorStatus(code, ZRN_SOURCE_W, line);
    return false;
}

bool PqField::init(PqQuery* _queryHandle, int index, const PGresult* _res) {
    // A field is initialised once, from a result its query holds.
    ZRN_ASSERT(Field::__queryHandle == NULL);
    ZRN_ASSERT(_queryHandle != NULL && _res != NULL);
    __queryHandle = _queryHandle;
    try {
        const char* name = PQfname(_res, index);
        // The name is decoded as UTF-8 (the session's client encoding) and upper-cased; a null
        // name becomes empty, and a decoding exception becomes the connection's error message.
        __name = UTF8Decoder::decode(name ? name : "", name ? strlen(name) : 0).toUpperCase();
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __index = index;
    __oid = (int)PQftype(_res, index);
    __size = PQfsize(_res, index);
    __format = PQfformat(_res, index);
    int typmod = PQfmod(_res, index);
    // PQfsize is negative for variable-length types, whose largest size then falls back to
    // kPqValueLimit.
    size_t byDefault = __size >= 0 ? (size_t)__size : kPqValueLimit;
    __maxSize = byDefault;
    switch (__oid) {
    case oidBool: __dataType = typeInteger; __precision = 1; break;
    case oidBytea: __dataType = typeBinary; break;
    case oidChar:
    case oidBpchar:
    case oidVarchar:
        __dataType = typeText;
        // The typmod of a character type counts a 4-byte head: varchar(20) has typmod 24, so the
        // largest size is 20.
        if (typmod != -1)
            __maxSize = (size_t)(typmod - 4);
        break;
    case oidInt8: __dataType = typeInteger; __precision = 19; break;
    case oidInt2: __dataType = typeInteger; __precision = 5; break;
    case oidInt4: __dataType = typeInteger; __precision = 10; break;
    case oidFloat4:
    case oidFloat8: __dataType = typeFloat; break;
    case oidMoney: __dataType = typeNumeric; __precision = 19; __scale = 2; break;
    case oidDate: __dataType = typeDate; __maxSize = 4; break;
    case oidTime: __dataType = typeTime; __scale = 6; __maxSize = 12; break;
    case oidTimeStamp: __dataType = typeTimeStamp; __scale = 6; __maxSize = 16; break;
    case oidTimeStampTz: __dataType = typeTimeStampTz; __scale = 6; __maxSize = 16; break;
    case oidTimeTz: __dataType = typeTimeTz; __scale = 6; __maxSize = 12; break;
    case oidInterval:
    case oidNumeric:
        __dataType = __oid == oidInterval ? typeInterval : typeNumeric;
        if (__oid == oidInterval)
            __maxSize = 20;
        // The typmod of numeric(10,2) is (10 << 16 | 2) + 4 = 655366: 655366 >> 16 gives precision
        // 10, and (655366 - 4) & 0xFFFF gives scale 2.
        if (typmod != -1) {
            __precision = (short)(int16_t)(typmod >> 16);
            __scale = (short)(int16_t)((typmod - 4) & 0xFFFF);
        }
        break;
    case oidBit:
    case oidVarbit:
        __dataType = typeText;
        // A bit type's typmod is its length itself, with no head.
        if (typmod != -1)
            __maxSize = (size_t)typmod;
        break;
    default: __dataType = typeText; break;
    }
    return true;
}

// The types whose binary form value() can show as text: the text types as they are, the integers
// in decimal, bytea in hex.
bool PqField::readsBinary(int oid) {
    switch (oid) {
    case oidBytea:
    case oidText:
    case oidBpchar:
    case oidVarchar:
    case oidInt2:
    case oidInt4:
    case oidInt8: return true;
    default: return false;
    }
}

void PqField::setBinary(bool binary) {
    // Binary reading is allowed only for the types readsBinary lists.
    ZRN_ASSERT(!binary || readsBinary(__oid));
    __binary = binary;
}

void PqField::value(const char*& data, size_t& length) {
    // The value exists: every getter reaching value() is only called for a non-null value.
    bool present = query()->getValue(__index, data, length);
    ZRN_ASSERT(present);
    (void)present;
    // Text-form values, and the binary form of the text types, are already the text.
    if (!__binary || __oid == oidText || __oid == oidBpchar || __oid == oidVarchar)
        return;
    // The text the server would have sent: integers in decimal, bytes in the hex form.
    if (__oid != oidBytea) {
        const uint64_t bits = bigEndian(data, length);
        // The length picks the width and the sign: two bytes FF FE read as int16 give -2.
        const int64_t number = length == 2 ? (int16_t)bits : length == 4 ? (int32_t)bits : (int64_t)bits;
        // One byte of __number is held back for the terminator.
        char* end = std::to_chars(__number, __number + sizeof __number - 1, number).ptr;
        *end = '\0';
        data = __number;
        length = (size_t)(end - __number);
        return;
    }
    static const char digits[] = "0123456789abcdef";
    // Bytes 0x0A 0xFF become "\x0aff", 6 characters. The text is kept in the field, so the pointer
    // handed back stays valid until the next call.
    __text.resize(2 + 2 * length);
    __text[0] = '\\';
    __text[1] = 'x';
    for (size_t i = 0; i < length; ++i) {
        __text[2 + 2 * i] = digits[(unsigned char)data[i] >> 4];
        __text[3 + 2 * i] = digits[(unsigned char)data[i] & 15];
    }
    data = __text.data();
    length = __text.size();
}

bool PqField::rawBytes(const char*& data, size_t& length) {
    // Bytea in binary form, whether asked for or sent as format 1, is the bytes themselves; a
    // text-form bytea needs decoding first.
    if (__oid != oidBytea || (!__binary && __format == 0))
        return false;
    query()->getValue(__index, data, length);
    return true;
}

bool PqField::hasValue() const {
    const char* data;
    size_t length;
    return query()->getValue(__index, data, length);
}

bool PqField::__getDataSize(size_t* size, bool maxSize) {
    // With maxSize set, the size is the column's declared largest, whatever the row holds.
    if (maxSize) {
        *size = __maxSize;
        return true;
    }
    const char* data;
    size_t length;
    // A null value reports the size (size_t)-1.
    if (!query()->getValue(__index, data, length)) {
        *size = (size_t)-1;
        return true;
    }
    // Numbers, times and intervals have the size of their value, not of the server's text (a float8
    // 3.14 is 8 bytes wide, though its text has 4); dates and time stamps, which are read as text
    // too, that of their text.
    switch (__dataType) {
    case typeInteger:
    case typeFloat:
    case typeTime:
    case typeTimeTz:
    case typeInterval: *size = __maxSize; break;
    // A text-form bytea counts the bytes it decodes to, not its text.
    default: *size = __oid == oidBytea && __format == 0 && !__binary ? byteaLength(data, length) : length; break;
    }
    return true;
}

ZRN_DRIVER_FIELD_GET_DATA(PqField, !hasValue())

bool PqField::readNumber(Want want, int64_t& i, uint64_t& u, double& d) {
    const char* data;
    size_t length;
    value(data, length);
    // Format 1 is the server's binary wire form.
    if (__format == 1) {
        // Binary values (never asked for) in network byte order.
        double real = 0;
        bool isReal = false;
        switch (__oid) {
        case oidBool: i = length > 0 && data[0] != 0; break;
        case oidInt2: i = (int16_t)bigEndian(data, 2); break;
        case oidInt4: i = (int32_t)bigEndian(data, 4); break;
        case oidInt8: i = (int64_t)bigEndian(data, 8); break;
        case oidFloat4: {
            uint32_t bits = (uint32_t)bigEndian(data, 4);
            float f;
            memcpy(&f, &bits, 4);
            real = f;
            isReal = true;
            break;
        }
        case oidFloat8: {
            uint64_t bits = bigEndian(data, 8);
            memcpy(&real, &bits, 8);
            isReal = true;
            break;
        }
        default: return fail(eInvalidDataType, __LINE__);
        }
        if (!isReal) {
            u = (uint64_t)i;
            d = (double)i;
            return true;
        }
        d = real;
        if (want == wantFloat)
            return true;
        double t = std::trunc(real);
        // A truncated real outside the signed range fails, and so does NaN, which fails both
        // comparisons: 1e19 truncates to 1e19, which is not below 2^63.
        if (!(t >= -kTwo63 && t < kTwo63))
            return fail(eOutOfRange, __LINE__);
        i = (int64_t)t;
        u = (uint64_t)i;
        return true;
    }

    ByteString cleaned;
    bool viaDouble;
    switch (__oid) {
    case oidBool: {
        char c = data[0];
        // "t" gives 1, "f" gives 0; any first byte but '\0', 'f', 'F' or '0' counts as true.
        i = (c == '\0' || c == 'f' || c == 'F' || c == '0') ? 0 : 1;
        u = (uint64_t)i;
        d = (double)i;
        return true;
    }
    case oidInt2:
    case oidInt4:
    case oidInt8:
        viaDouble = false;
        break;
    case oidFloat4:
    case oidFloat8:
        viaDouble = true;
        break;
    case oidMoney:
        // Currency signs and group separators go: -$1,234.56 is read as -1234.56.
        cleaned = moneyNumber(data, length);
        data = cleaned.data();
        [[fallthrough]];
    case oidNumeric:
        // Whole digits are read as an integer at any precision: through a double, values near
        // the ends of the 64-bit range would lose their last digits or be refused. A negative
        // value has no unsigned counterpart.
        viaDouble = false;
        // NaN and the infinities stand for no integer.
        if (want != wantFloat && !startsNumber(data))
            return fail(eOutOfRange, __LINE__);
        // An unsigned read refuses a text whose integer part is negative: strtoll of "-5" gives
        // -5.
        if (want == wantUnsigned) {
            errno = 0;
            if (strtoll(data, nullptr, 10) < 0)
                return fail(eOutOfRange, __LINE__);
        }
        break;
    default:
        return fail(eInvalidDataType, __LINE__);
    }
    errno = 0;
    // Integer text goes through strtoll and then to a double; float4 goes through the float
    // parser, so its rounding is a float's.
    if (want == wantFloat) {
        if (__oid == oidInt2 || __oid == oidInt4 || __oid == oidInt8)
            d = (double)strtoll(data, nullptr, 10);
        else
            d = __oid == oidFloat4 ? __strtof_c(data, nullptr) : __strtod_c(data, nullptr);
        return !overflowed(d) || fail(eOutOfRange, __LINE__);
    }
    // strtoll and strtoull stop at the first non-digit, so numeric "12.75" reads as 12;
    // "9223372036854775808" read as signed sets ERANGE and fails.
    if (!viaDouble) {
        if (want == wantSigned)
            i = strtoll(data, nullptr, 10);
        else
            u = strtoull(data, nullptr, 10);
        if (errno == ERANGE)
            return fail(eOutOfRange, __LINE__);
        return true;
    }
    // Floats are read as a double and cut to their integer part by modf: 3.9 gives 3, -3.9 gives
    // -3.
    double real = __strtod_c(data, nullptr);
    if (overflowed(real))
        return fail(eOutOfRange, __LINE__);
    double t;
    std::modf(real, &t);
    if (want == wantSigned) {
        if (!(t >= -kTwo63 && t < kTwo63))
            return fail(eOutOfRange, __LINE__);
        i = (int64_t)t;
    } else {
        // A negative value wraps into the unsigned range, as the SQLite driver does.
        if (!(t >= -kTwo63 && t <= kTwo63))
            return fail(eOutOfRange, __LINE__);
        // Unsigned takes up to 2^63 exactly, which gives 2^63; -1 wraps to 0xFFFFFFFFFFFFFFFF.
        u = t >= kTwo63 ? (uint64_t)kTwo63 : t >= 0 ? (uint64_t)t : (uint64_t)(int64_t)t;
    }
    return true;
}

bool PqField::getInteger(void* buf, size_t* size) {
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    if (!readNumber(wantSigned, i, u, d))
        return false;
    // storeInteger writes the value into the buffer; an error it returns is recorded.
    Error e = storeInteger<int8_t, int16_t, int32_t, int64_t>(i, buf, size);
    return e == eNoError || fail(e, __LINE__);
}

bool PqField::getUInteger(void* buf, size_t* size) {
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    if (!readNumber(wantUnsigned, i, u, d))
        return false;
    Error e = storeInteger<uint8_t, uint16_t, uint32_t, uint64_t>(u, buf, size);
    return e == eNoError || fail(e, __LINE__);
}

bool PqField::getFloat(void* buf, size_t* size) {
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    if (!readNumber(wantFloat, i, u, d))
        return false;
    Error e = storeFloat(d, buf, size);
    return e == eNoError || fail(e, __LINE__);
}

bool PqField::decodeTimeStamp(void*, size_t* size, size_t wanted, TimeStamp& ts) {
    // The buffer must be exactly the size of the wanted type.
    if (*size != wanted)
        return fail(eInvalidBufferSize, __LINE__);
    const char* data;
    size_t length;
    value(data, length);
    memset(&ts, 0, sizeof ts);
    // A binary-format value leaves the stamp all zero.
    if (__format == 1)
        return true;
    // The text is read in the ISO form the connection set its DateStyle to.
    const Error e = __decode_timestamp_text(data, length, ts);
    return e == eNoError || fail(e, __LINE__);
}

bool PqField::getDate(void* buf, size_t* size) {
    TimeStamp ts;
    if (!decodeTimeStamp(buf, size, sizeof(Date), ts))
        return false;
    // A date takes only year, month and day from the stamp.
    Date d = {ts.year, ts.month, ts.day};
    memcpy(buf, &d, sizeof d);
    return true;
}

bool PqField::getTime(void* buf, size_t* size) {
    TimeStamp ts;
    if (!decodeTimeStamp(buf, size, sizeof(Time), ts))
        return false;
    copyOutTime(ts, buf);
    return true;
}

bool PqField::getTimeStamp(void* buf, size_t* size) {
    TimeStamp ts;
    if (!decodeTimeStamp(buf, size, sizeof(TimeStamp), ts))
        return false;
    memcpy(buf, &ts, sizeof ts);
    return true;
}

bool PqField::getInterval(void* buf, size_t* size) {
    if (*size != sizeof(Interval))
        return fail(eInvalidBufferSize, __LINE__);
    const char* data;
    size_t length;
    value(data, length);
    Interval iv;
    memset(&iv, 0, sizeof iv);
    // Interval text is ISO 8601, the IntervalStyle the connection set; a binary value leaves the
    // interval zero.
    if (__format != 1 && !__decode_interval_iso(data, nullptr, iv))
        return fail(eInvalidData, __LINE__);
    memcpy(buf, &iv, sizeof iv);
    return true;
}

bool PqField::getNumeric(void* buf, size_t* size) {
    const char* data;
    size_t length;
    value(data, length);
    // A binary numeric hands out an empty value.
    if (__format == 1) {
        *size = 0;
        return true;
    }
    // A money value is handed out as its number, with signs and separators removed.
    if (__oid == oidMoney) {
        // Its number: -$92,233,720,368,547,758.08 is -92233720368547758.08, which a decimal column takes.
        const ByteString number = moneyNumber(data, length);
        return copyOutValue(number.data(), number.length(), static_cast<char*>(buf), size);
    }
    return copyOutValue(data, length, static_cast<char*>(buf), size);
}

bool PqField::getBytes(void* buf, size_t* size) {
    const char* data;
    size_t length;
    // Binary bytea is copied as it is.
    if (rawBytes(data, length))
        return copyOutValue(data, length, static_cast<char*>(buf), size);
    value(data, length);
    // Any other type is handed out as its text.
    if (__oid != oidBytea)
        return copyOutValue(data, length, static_cast<char*>(buf), size);
    char* out = static_cast<char*>(buf);
    const char* in = data;
    // Decoding stops at the buffer's end, so a longer value is cut there.
    size_t n = (size_t)(decodeBytea(isBytea(data, length), in, data + length, out, out + *size) - out);
    // The terminator is written only when room is left, and size becomes the number of bytes
    // decoded.
    if (n < *size) {
        out[n] = '\0';
        *size = n;
    }
    return true;
}

bool PqField::writeTo(void* buf, size_t* size) {
    const char* data;
    size_t length;
    const bool raw = rawBytes(data, length);
    if (!raw)
        value(data, length);
    OutputStream* stream = static_cast<OutputStream*>(buf);
    try {
        // Non-bytea or raw values: at most *size bytes of them are written.
        if (__oid != oidBytea || raw) {
            if (length < *size)
                *size = length;
            stream->write(data, *size);
            return true;
        }
        bool hex = isBytea(data, length);
        const char* in = data;
        const char* end = data + length;
        size_t written = 0;
        char chunk[4096];
        // Decodes in 4 KB chunks, each capped by what the caller still wants: a *size of 10000
        // gives chunks of 4096, 4096 and 1808.
        while (in < end && written < *size) {
            const char* before = in;
            size_t room = std::min(sizeof chunk, *size - written);
            size_t n = (size_t)(decodeBytea(hex, in, end, chunk, chunk + room) - chunk);
            if (n > 0)
                stream->write(chunk, n);
            written += n;
            // A pass that neither reads nor writes ends the loop, which would otherwise never
            // finish.
            if (in == before && n == 0)
                break;
        }
        *size = written;
    } catch (Exception* e) {
        // An exception from the stream becomes the connection's error message.
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
