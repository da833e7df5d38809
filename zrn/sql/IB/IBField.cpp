// Serves one result column of a Firebird query from the XSQLVAR row buffer that the client fills
// on each fetch, turning it into the integer, float, date, time, text, byte or stream form a
// caller asks for. init binds the field to its XSQLVAR, points the client's null flag at the
// field's own indicator, and fixes the driver type and largest size. onAfterFetch runs after each
// row and caches the length of a scaled number, taken as its decimal text, or of a blob.
// __getDataSize and __getData then read the buffer; blobs are opened through the connection's
// attachment and transaction handles and read in segments. Every failure is recorded on the
// connection, whose status vector the blob calls share.
#define ZRN_SOURCE_FILE "zrn/sql/IBField"
#include "zrn/sql/IB/IBField.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/OutputStream.h"
#include "zrn/sql/IB/IBQuery.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

namespace ZRN_NS {
namespace SQL {

namespace {

// The bytes of a CHAR(n) value: n characters. The client pads the value with blanks to the width of
// n characters in the connection's character set (4n bytes in UTF8, 3n in UNICODE_FSS).
size_t fixedLength(const char* data, size_t bytes, int charset) {
    // Only the two multi-byte sets named above pad by more than one byte per character; any other
    // set id takes the byte count as it is.
    const size_t width = charset == 4 ? 4 : charset == 3 ? 3 : 1;
    if (width == 1)
        return bytes;
    // The column width in characters. Example: CHAR(2) in UTF8 has 8 bytes, so 2 characters.
    size_t characters = bytes / width;
    size_t i = 0;
    for (; i < bytes; ++i) {
        // A character starts at every byte that is no UTF-8 continuation byte.
        if (((unsigned char)data[i] & 0xC0) != 0x80) {
            // Stops at the lead byte of the character after the first n. Example: "éa" plus 5
            // blanks in 8 bytes gives lead bytes at 0, 2 and 3, so 3 bytes are returned and the
            // padding past 2 characters is dropped.
            if (characters == 0)
                break;
            --characters;
        }
    }
    return i;
}

// Indices 0 to 9 for 32-bit and 16-bit columns, 0 to 18 for 64-bit ones.
const int32_t kPow32[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
const int64_t kPow64[] = {1LL, 10LL, 100LL, 1000LL, 10000LL, 100000LL, 1000000LL, 10000000LL, 100000000LL,
                          1000000000LL, 10000000000LL, 100000000000LL, 1000000000000LL, 10000000000000LL,
                          100000000000000LL, 1000000000000000LL, 10000000000000000LL, 100000000000000000LL,
                          1000000000000000000LL};

// 10^places from the table of the column's width; places the tables lack give 0 (checked by callers).
int64_t powerOfTen(int sqltype, int places) {
    if (places < 0)
        return 0;
    // The low bit of sqltype is the client's nullable flag, so it is cleared before any type test
    // here and below.
    if ((sqltype & ~1) == SQL_INT64)
        return places < (int)std::size(kPow64) ? kPow64[places] : 0;
    return places < (int)std::size(kPow32) ? kPow32[places] : 0;
}

// The decimal text of v with d places (d > 0).
ByteString decimalText(int64_t v, int d) {
    char digits[24];
    // Negates in unsigned arithmetic, so INT64_MIN also gets its magnitude.
    uint64_t magnitude = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    int n = snprintf(digits, sizeof digits, "%llu", (unsigned long long)magnitude);
    char out[48];
    size_t at = 0;
    if (v < 0)
        out[at++] = '-';
    // Fewer digits than places: zeros are padded after "0.". Example: v = -5, d = 3 gives
    // "-0.005"; v = 123, d = 3 gives "0.123".
    if (d >= n) {
        out[at++] = '0';
        out[at++] = '.';
        for (int i = n; i < d; ++i)
            out[at++] = '0';
        memcpy(out + at, digits, (size_t)n);
        at += (size_t)n;
    } else {
        // Enough digits: the point goes d digits from the right. Example: v = 12345, d = 2 gives
        // "123.45".
        memcpy(out + at, digits, (size_t)(n - d));
        at += (size_t)(n - d);
        out[at++] = '.';
        memcpy(out + at, digits + n - d, (size_t)d);
        at += (size_t)d;
    }
    return ByteString(out, at);
}

// Stores v in a buffer of size bytes when it fits a signed value of that width.
bool storeSigned(int64_t v, void* buf, size_t size) {
    switch (size) {
    case 1: {
        if (!std::in_range<int8_t>(v))
            return false;
        int8_t n = (int8_t)v;
        memcpy(buf, &n, 1);
        return true;
    }
    case 2: {
        if (!std::in_range<int16_t>(v))
            return false;
        int16_t n = (int16_t)v;
        memcpy(buf, &n, 2);
        return true;
    }
    case 4: {
        if (!std::in_range<int32_t>(v))
            return false;
        int32_t n = (int32_t)v;
        memcpy(buf, &n, 4);
        return true;
    }
    // Any other size is treated as 8 bytes, which holds every int64_t.
    default:
        memcpy(buf, &v, 8);
        return true;
    }
}

void decodeDate(ISC_DATE date, int16_t& year, uint8_t& month, uint8_t& day) {
    struct tm tm = {};
    isc_decode_sql_date(&date, &tm);
    // tm counts years from 1900 and months from 0.
    year = (int16_t)(tm.tm_year + 1900);
    month = (uint8_t)(tm.tm_mon + 1);
    day = (uint8_t)tm.tm_mday;
}

void decodeTime(ISC_TIME time, uint8_t& hour, uint8_t& min, uint8_t& sec, uint32_t& frac) {
    struct tm tm = {};
    isc_decode_sql_time(&time, &tm);
    hour = (uint8_t)tm.tm_hour;
    min = (uint8_t)tm.tm_min;
    sec = (uint8_t)tm.tm_sec;
    // ISC_TIME counts ten-thousandths of a second, so the remainder times 100000 is nanoseconds.
    // Example: .1234 s gives 1234 * 100000 = 123400000.
    frac = (uint32_t)(time % 10000) * 100000u;
}

}  // namespace

const wchar_t* ibTypeName(int sqltype, int sqlscale, int sqlsubtype) {
    switch (sqltype & ~1) {
    case SQL_VARYING: return L"VARCHAR";
    case SQL_TEXT: return L"CHAR";
    case SQL_DOUBLE: return L"DOUBLE";
    case SQL_FLOAT: return L"FLOAT";
    // A non-zero scale means a fixed-point column stored in an integer of that width.
    case SQL_SHORT: return sqlscale ? L"DECIMAL16" : L"SMALLINT";
    case SQL_LONG: return sqlscale ? L"DECIMAL32" : L"INTEGER";
    case SQL_INT64: return sqlscale ? L"DECIMAL64" : L"INT64";
    case SQL_TIMESTAMP: return L"TIMESTAMP";
    case SQL_BLOB: return sqlsubtype == 1 ? L"BLOB(TEXT)" : L"BLOB";
    case SQL_TYPE_TIME: return L"TIME";
    case SQL_TYPE_DATE: return L"DATE";
    case SQL_TIMESTAMP_TZ_EX: return L"TIMESTAMP WITH TIMEZONE";
    case SQL_TIME_TZ_EX: return L"TIME WITH TIMEZONE";
    case SQL_BOOLEAN: return L"BOOLEAN";
    default: return L"Unknown Type: Driver is not Support";
    }
}

IBConnection* IBField::conn() const {
    // The field's query belongs to an IBConnection, whose status vector and handles every client
    // call here uses.
    return static_cast<IBConnection*>(__queryHandle->connection());
}

const wchar_t* IBField::serverDataTypeName() const {
    return ibTypeName(__sqlvar->sqltype, __sqlvar->sqlscale, __sqlvar->sqlsubtype);
}

bool IBField::fail(Error code, int line) {
    conn()->setErrorHandle(code, ZRN_SOURCE_W, line);
    return false;
}

bool IBField::failClient(int line) {
    return fail(eServerError, line);
}

bool IBField::init(Query* query, XSQLVAR* _sqlvar) {
    ZRN_ASSERT((Field::__queryHandle == NULL) && (__sqlvar == NULL));
    ZRN_ASSERT((_sqlvar != NULL) && (_sqlvar->sqldata != NULL));
    __queryHandle = query;
    __sqlvar = _sqlvar;
    // The client writes each row's null flag through sqlind, so it lands in __nullIndicator, which
    // the getters test.
    __sqlvar->sqlind = &__nullIndicator;
    try {
        // sqlname_length comes from the client; the clamp keeps the decode inside the sqlname
        // array.
        size_t n = (size_t)std::clamp<short>(_sqlvar->sqlname_length, 0, (short)sizeof _sqlvar->sqlname);
        __name = UTF8Decoder::decode(_sqlvar->sqlname, n).toUpperCase();
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __scale = _sqlvar->sqlscale;
    int scale = _sqlvar->sqlscale;
    switch (_sqlvar->sqltype & ~1) {
    case SQL_VARYING:
    case SQL_TEXT: __dataType = typeText; __maxSize = (size_t)_sqlvar->sqllen; break;
    case SQL_DOUBLE: __dataType = typeFloat; __maxSize = 8; break;
    case SQL_FLOAT: __dataType = typeFloat; __maxSize = 4; break;
    // A scaled column is handed out as decimal text: 5 digits plus sign and point make 7 bytes for
    // SMALLINT, 10 + 2 make 12 for INTEGER, 19 + 2 make 21 for INT64.
    case SQL_SHORT: __dataType = scale ? typeNumeric : typeInteger; __maxSize = scale ? 7 : 2; break;
    case SQL_LONG: __dataType = scale ? typeNumeric : typeInteger; __maxSize = scale ? 12 : 4; break;
    case SQL_INT64: __dataType = scale ? typeNumeric : typeInteger; __maxSize = scale ? 21 : 8; break;
    case SQL_TIMESTAMP: __dataType = typeTimeStamp; __maxSize = 16; break;
    case SQL_TYPE_TIME: __dataType = typeTime; __maxSize = 12; break;
    case SQL_TYPE_DATE: __dataType = typeDate; __maxSize = 4; break;
    case SQL_TIMESTAMP_TZ_EX: __dataType = typeTimeStampTz; __maxSize = 16; break;
    case SQL_TIME_TZ_EX: __dataType = typeTimeTz; __maxSize = 12; break;
    case SQL_BOOLEAN: __dataType = typeInteger; __maxSize = 1; break;
    // Subtype 1 is the text blob; any other subtype is read as binary.
    case SQL_BLOB: __dataType = _sqlvar->sqlsubtype == 1 ? typeLongText : typeLongBinary; __maxSize = 65536; break;
    default:
        ZRN_ASSERT(false);
        __dataType = typeUnknown;
        __maxSize = 0;
        break;
    }
    return true;
}

int64_t IBField::rawInteger() const {
    // Reads the stored integer at its own width; every other type is read as 8 bytes, so callers
    // use it only for SMALLINT, INTEGER and BIGINT columns.
    switch (__sqlvar->sqltype & ~1) {
    case SQL_SHORT: {
        int16_t v;
        memcpy(&v, __sqlvar->sqldata, 2);
        return v;
    }
    case SQL_LONG: {
        int32_t v;
        memcpy(&v, __sqlvar->sqldata, 4);
        return v;
    }
    default: {
        int64_t v;
        memcpy(&v, __sqlvar->sqldata, 8);
        return v;
    }
    }
}

bool IBField::openBlob(IBBlob& blob, size_t* maxSegment) {
    IBConnection* c = conn();
    // The row buffer of a blob column holds its id; the blob opens in the connection's current
    // transaction.
    if (isc_open_blob2(c->statusVector(), c->dbHandlePtr(), c->trHandlePtr(), blob.ptr(),
                       reinterpret_cast<ISC_QUAD*>(__sqlvar->sqldata), 0, nullptr)) {
        return failClient(__LINE__);
    }
    // On failure here the IBBlob destructor still closes the open blob.
    if (maxSegment && !getBlobInfo(blob.ptr(), isc_info_blob_max_segment, maxSegment))
        return false;
    return true;
}

bool IBField::onAfterFetch() {
    // A NULL row leaves the cached length of an earlier row; __getDataSize returns before reading
    // it.
    if (__nullIndicator == -1)
        return true;
    switch (__dataType) {
    case typeNumeric:
        // The text length is cached for __getDataSize. Example: SMALLINT with scale -2 holding
        // 12345 gives "123.45", 6 bytes.
        __valueLength = decimalText(rawInteger(), -__sqlvar->sqlscale).length();
        return true;
    case typeLongText:
    case typeLongBinary: {
        ZRN_ASSERT((__sqlvar->sqltype & ~1) == SQL_BLOB);
        IBBlob blob;
        if (!openBlob(blob, nullptr))
            return false;
        // The total length is asked without reading any segment; the blob is then closed again.
        bool ok = getBlobInfo(blob.ptr(), isc_info_blob_total_length, &__valueLength);
        blob.discard();
        return ok;
    }
    default:
        return true;
    }
}

bool IBField::getBlobInfo(isc_blob_handle* handle, char _blob_info_item, size_t* out) {
    // The reply is the item byte, a 2-byte little-endian length and the value: at most 7 bytes
    // when the value takes 4.
    char reply[10];
    if (isc_blob_info(conn()->statusVector(), handle, 1, &_blob_info_item, sizeof reply, reply))
        return failClient(__LINE__);
    const char* p = reply;
    ZRN_ASSERT(*p == _blob_info_item);
    short n = (short)isc_vax_integer(p + 1, 2);
    // A value longer than 4 bytes would not fit the 32 bits read below, so it is refused.
    if (*p != _blob_info_item || n < 0 || n > 4)
        return failClient(__LINE__);
    *out = (size_t)(uint32_t)isc_vax_integer(p + 3, n);
    return true;
}

bool IBField::__getDataSize(size_t* size, bool maxSize) {
    if (maxSize) {
        *size = __maxSize;
        return true;
    }
    // (size_t)-1 reports NULL to the caller.
    if (__nullIndicator == -1) {
        *size = (size_t)-1;
        return true;
    }
    switch (__dataType) {
    // These lengths come from onAfterFetch for the current row.
    case typeNumeric:
    case typeLongText:
    case typeLongBinary:
        *size = __valueLength;
        return true;
    case typeText: {
        const char* data;
        // CHAR loses its padding past the declared width; VARCHAR takes its stored length.
        bool isText = characters(data, *size);
        ZRN_ASSERT(isText);
        (void)isText;
        return true;
    }
    // Every other type has its fixed width in sqllen.
    default:
        *size = (size_t)__sqlvar->sqllen;
        return true;
    }
}

bool IBField::__getData(void* buf, size_t* size, DataType bufType) {
    // The row buffer of a NULL still holds an earlier row's value: it is not handed out.
    if (__nullIndicator == -1)
        return fail(eValueIsNull, __LINE__);
    switch (bufType) {
    case typeInteger: return getInteger(buf, size);
    case typeUInteger: return getUInteger(buf, size);
    case typeFloat: return getFloat(buf, size);
    case typeDate: return getDate(buf, size);
    case typeTime: return getTime(buf, size);
    case typeTimeStamp: return getTimeStamp(buf, size);
    case typeInterval: return fail(eNotSupportDataType, __LINE__);
    // A scaled column asked for as text gets its decimal form; any other column gets its raw
    // bytes.
    case typeText: return __dataType == typeNumeric ? getDecimal(buf, size) : getBytes(buf, size);
    case typeBinary: return getBytes(buf, size);
    case typeOutputStream: return writeTo(buf, size);
    default:
        ZRN_ASSERT(false);
        return true;
    }
}

bool IBField::getScaledInteger(void* buf, size_t* size, bool isUnsigned) {
    int type = __sqlvar->sqltype & ~1;
    int scale = __sqlvar->sqlscale;
    if (scale != 0) {
        // A scaled value may land in any integer width, since storeSigned checks the fit; on a bad
        // size *size is set to the column's own width as a hint.
        if (*size != 1 && *size != 2 && *size != 4 && *size != 8) {
            *size = type == SQL_LONG ? 4 : type == SQL_SHORT ? 2 : 8;
            return fail(eInvalidBufferSize, __LINE__);
        }
        int64_t v = rawInteger();
        // A negative scale divides, cutting toward zero. Example: 12345 at scale -2 gives 123. A
        // scale beyond the table gives p = 0 and so 0.
        if (scale < 0) {
            int64_t p = powerOfTen(type, -scale);
            v = p ? v / p : 0;
        } else {
            // A positive scale multiplies; a product beyond 64 bits does not fit any buffer.
            int64_t p = powerOfTen(SQL_INT64, scale);
            if (p == 0 || __builtin_mul_overflow(v, p, &v))
                return fail(eOutOfRange, __LINE__);
        }
        if (!storeSigned(v, buf, *size))
            return fail(eOutOfRange, __LINE__);
        return true;
    }
    // An unscaled value must go into a buffer at least as wide as the column.
    switch (type) {
    case SQL_LONG:
        if (*size != 4 && *size != 8) {
            *size = 4;
            return fail(eInvalidBufferSize, __LINE__);
        }
        break;
    case SQL_SHORT:
        if (*size != 2 && *size != 4 && *size != 8) {
            *size = 2;
            return fail(eInvalidBufferSize, __LINE__);
        }
        break;
    case SQL_INT64:
        if (*size != 8) {
            *size = 8;
            return fail(eInvalidBufferSize, __LINE__);
        }
        break;
    case SQL_BOOLEAN: {
        if (*size != 1 && *size != 2 && *size != 4 && *size != 8) {
            *size = 1;
            return fail(eInvalidBufferSize, __LINE__);
        }
        int8_t b = *reinterpret_cast<const int8_t*>(__sqlvar->sqldata);
        // The boolean byte is sign-extended, or zero-extended for an unsigned buffer.
        int64_t v = isUnsigned ? (int64_t)(uint8_t)b : (int64_t)b;
        memcpy(buf, &v, *size);  // little-endian: the low bytes
        return true;
    }
    default:
        ZRN_ASSERT(false);
        return true;
    }
    // The value is sign-extended to 64 bits; the first *size bytes are its low part on a
    // little-endian machine.
    int64_t v = rawInteger();
    memcpy(buf, &v, *size);  // little-endian: the low bytes
    return true;
}

bool IBField::getInteger(void* buf, size_t* size) {
    return getScaledInteger(buf, size, false);
}

bool IBField::getUInteger(void* buf, size_t* size) {
    return getScaledInteger(buf, size, true);
}

bool IBField::getFloat(void* buf, size_t* size) {
    int type = __sqlvar->sqltype & ~1;
    switch (type) {
    case SQL_DOUBLE:
        if (*size != 8) {
            *size = 8;
            return fail(eInvalidBufferSize, __LINE__);
        }
        memcpy(buf, __sqlvar->sqldata, 8);
        return true;
    case SQL_FLOAT: {
        float f;
        memcpy(&f, __sqlvar->sqldata, 4);
        // A FLOAT may be widened into an 8-byte buffer; a DOUBLE is never narrowed.
        if (*size == 4) {
            memcpy(buf, &f, 4);
        } else if (*size == 8) {
            double d = f;
            memcpy(buf, &d, 8);
        } else {
            *size = 4;
            return fail(eInvalidBufferSize, __LINE__);
        }
        return true;
    }
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_INT64: {
        ZRN_ASSERT(Field::__dataType == SQL::typeNumeric);
        ZRN_ASSERT(__sqlvar->sqlscale < 0);
        if (*size != 4 && *size != 8) {
            *size = type == SQL_SHORT ? 4 : 8;
            return fail(eInvalidBufferSize, __LINE__);
        }
        int64_t v = rawInteger();
        int places = -__sqlvar->sqlscale;
        // The scaled integer is divided by 10^places; a scale beyond the table divides by 1.
        // Example: 12345 at scale -2 gives 123.45.
        double p = places >= 0 && powerOfTen(type, places) ? (double)powerOfTen(type, places) : 1.0;
        if (*size == 4) {
            float f = (float)((double)v / p);
            memcpy(buf, &f, 4);
        } else {
            double d = (double)v / p;
            memcpy(buf, &d, 8);
        }
        return true;
    }
    default:
        ZRN_ASSERT(false);
        return true;
    }
}

bool IBField::decodeTemporal(TimeStamp& ts) const {
    ts = TimeStamp{};
    // INT16_MIN in tzoff marks a value that has no zone.
    ts.tzoff = INT16_MIN;
    switch (__sqlvar->sqltype & ~1) {
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v;
        memcpy(&v, __sqlvar->sqldata, sizeof v);
        decodeDate(v.timestamp_date, ts.year, ts.month, ts.day);
        decodeTime(v.timestamp_time, ts.hour, ts.min, ts.sec, ts.frac);
        return true;
    }
    case SQL_TYPE_TIME: {
        ISC_TIME v;
        memcpy(&v, __sqlvar->sqldata, sizeof v);
        // The date fields of an empty tm.
        ts.year = 1900;
        ts.month = 1;
        decodeTime(v, ts.hour, ts.min, ts.sec, ts.frac);
        return true;
    }
    case SQL_TYPE_DATE: {
        ISC_DATE v;
        memcpy(&v, __sqlvar->sqldata, sizeof v);
        decodeDate(v, ts.year, ts.month, ts.day);
        return true;
    }
    // The date and time fields hold the UTC value as stored; ext_offset goes to tzoff in minutes
    // and is not applied to them.
    case SQL_TIMESTAMP_TZ_EX: {
        IBTimeStampTzEx v;
        memcpy(&v, __sqlvar->sqldata, sizeof v);
        decodeDate(v.utc_timestamp.timestamp_date, ts.year, ts.month, ts.day);
        decodeTime(v.utc_timestamp.timestamp_time, ts.hour, ts.min, ts.sec, ts.frac);
        ts.tzoff = v.ext_offset;
        return true;
    }
    case SQL_TIME_TZ_EX: {
        IBTimeTzEx v;
        memcpy(&v, __sqlvar->sqldata, sizeof v);
        ts.year = 1900;
        ts.month = 1;
        decodeTime(v.utc_time, ts.hour, ts.min, ts.sec, ts.frac);
        ts.tzoff = v.ext_offset;
        return true;
    }
    default:
        return false;
    }
}

bool IBField::getDate(void* buf, size_t* size) {
    // The buffer must be exactly one Date; no partial copy is made.
    if (*size != sizeof(Date))
        return fail(eInvalidBufferSize, __LINE__);
    int type = __sqlvar->sqltype & ~1;
    TimeStamp ts;
    // Only types that carry a date are accepted; a zoned time stamp gives its UTC date.
    if ((type != SQL_TIMESTAMP && type != SQL_TYPE_DATE && type != SQL_TIMESTAMP_TZ_EX) || !decodeTemporal(ts)) {
        ZRN_ASSERT(false);
        return true;
    }
    Date d = {ts.year, ts.month, ts.day};
    memcpy(buf, &d, sizeof d);
    return true;
}

bool IBField::getTime(void* buf, size_t* size) {
    if (*size != sizeof(Time))
        return fail(eInvalidBufferSize, __LINE__);
    TimeStamp ts;
    // Every temporal type but DATE carries a time; for zoned types it is the UTC time with its
    // offset.
    if ((__sqlvar->sqltype & ~1) == SQL_TYPE_DATE || !decodeTemporal(ts)) {
        ZRN_ASSERT(false);
        return true;
    }
    Time t = {ts.hour, ts.min, ts.sec, ts.frac, ts.tzoff};
    memcpy(buf, &t, sizeof t);
    return true;
}

bool IBField::getTimeStamp(void* buf, size_t* size) {
    if (*size != sizeof(TimeStamp))
        return fail(eInvalidBufferSize, __LINE__);
    TimeStamp ts;
    if (!decodeTemporal(ts)) {
        ZRN_ASSERT(false);
        return true;
    }
    memcpy(buf, &ts, sizeof ts);
    return true;
}

bool IBField::getDecimal(void* buf, size_t* size) {
    ZRN_ASSERT(__sqlvar->sqlscale != 0);
    // Built from the current row, so the text matches the length onAfterFetch cached.
    ByteString text = decimalText(rawInteger(), -__sqlvar->sqlscale);
    // A buffer too short for the whole text is refused, not cut.
    if (*size < text.length())
        return fail(eInvalidBufferSize, __LINE__);
    return copyOutValue(text.data(), text.length(), static_cast<char*>(buf), size);
}

bool IBField::characters(const char*& data, size_t& n) const {
    switch (__sqlvar->sqltype & ~1) {
    case SQL_TEXT:
        data = __sqlvar->sqldata;
        // The low byte of a text column's sqlsubtype is its character set id.
        n = fixedLength(data, (size_t)__sqlvar->sqllen, __sqlvar->sqlsubtype & 0xFF);
        return true;
    case SQL_VARYING: {
        uint16_t len;
        // A VARCHAR buffer starts with its 2-byte length, followed by the bytes.
        memcpy(&len, __sqlvar->sqldata, 2);
        data = __sqlvar->sqldata + 2;
        n = len;
        return true;
    }
    default:
        return false;
    }
}

bool IBField::getBytes(void* buf, size_t* size) {
    const char* data;
    size_t n;
    if (characters(data, n))
        return copyOutValue(data, n, static_cast<char*>(buf), size);
    if ((__sqlvar->sqltype & ~1) == SQL_BLOB)
        return *size == 0 || getBytesFromBlob(buf, size);
    ZRN_ASSERT(false);
    return true;
}

bool IBField::getBytesFromBlob(void* buf, size_t* size) {
    IBBlob blob;
    size_t maxSegment = 0;
    if (!openBlob(blob, &maxSegment))
        return false;
    // A blob that reports no largest segment is read in pieces of 65535 bytes.
    if (maxSegment == 0)
        maxSegment = 65535;
    ISC_STATUS* status = conn()->statusVector();
    char* p = static_cast<char*>(buf);
    size_t remaining = *size;
    while (remaining > 0) {
        // isc_get_segment takes an unsigned short length, hence the 65535 ceiling.
        unsigned short piece = (unsigned short)std::min<size_t>({remaining, maxSegment, 65535});
        unsigned short got = 0;
        ISC_STATUS rc = isc_get_segment(status, blob.ptr(), &got, piece, p);
        // A segment longer than the piece comes in parts: read on while the buffer has room.
        if (rc && !(status[1] == isc_segment && got > 0))
            break;
        // got may be less than piece: a short segment ends one call.
        remaining -= got;
        p += got;
    }
    // The end of the blob is no failure; any other code left in the status vector is.
    if (status[1] != 0 && status[1] != isc_segstr_eof)
        return failClient(__LINE__);
    if (blob.close(status))
        return failClient(__LINE__);
    *size -= remaining;
    return true;
}

bool IBField::writeTo(void* buf, size_t* size) {
    const char* data;
    size_t n;
    if (!characters(data, n)) {
        if ((__sqlvar->sqltype & ~1) == SQL_BLOB)
            return *size == 0 || writeToFromBlob(buf, size);
        ZRN_ASSERT(false);
        return true;
    }
    // At most *size bytes are written; the padding of a CHAR is already cut by characters.
    n = std::min(n, *size);
    try {
        if (n > 0)
            static_cast<OutputStream*>(buf)->write(data, n);
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    *size = n;
    return true;
}

bool IBField::writeToFromBlob(void* stream, size_t* size) {
    IBBlob blob;
    size_t maxSegment = 0;
    if (!openBlob(blob, &maxSegment))
        return false;
    // The chunk length is passed as an unsigned short, so it is capped at 65535.
    if (maxSegment == 0 || maxSegment > 65535)
        maxSegment = 65535;
    char* chunk = static_cast<char*>(ZRN_IB_MALLOC(maxSegment));
    if (!chunk)
        return fail(eOutOfMemory, __LINE__);
    ISC_STATUS* status = conn()->statusVector();
    size_t remaining = *size;
    try {
        while (remaining > 0) {
            unsigned short piece = (unsigned short)std::min(remaining, maxSegment);
            unsigned short got = 0;
            ISC_STATUS rc = isc_get_segment(status, blob.ptr(), &got, piece, chunk);
            // Bytes received are written even on a call that also returns a status, so none are
            // lost before the loop stops.
            if (got > 0) {
                static_cast<OutputStream*>(stream)->write(chunk, got);
                remaining -= got;
            }
            if (rc)
                break;
        }
    } catch (Exception* e) {
        // The chunk is freed on this path too; the IBBlob destructor closes the blob.
        ZRN_IB_FREE(chunk);
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    *size -= remaining;
    ZRN_IB_FREE(chunk);
    if (status[1] != 0 && status[1] != isc_segstr_eof)
        return failClient(__LINE__);
    if (blob.close(status))
        return failClient(__LINE__);
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
