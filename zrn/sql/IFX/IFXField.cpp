// Binds one column item of a client descriptor as a driver field and converts its fetched value
// into the form a caller asks for. init points the item's indicator at the field, picks a driver
// type and maximum size from the kTypes table (with DATETIME and INTERVAL refined by their
// qualifier), and gives BYTE and TEXT an in-memory locator. After each fetch, onAfterFetch records
// the current length that __getDataSize reports. __getData dispatches on the caller's buffer type
// to readers that decode the raw item bytes, using client helpers for decimals, dates, date-times
// and intervals. Failures are recorded on the owning connection, and client conversion codes go
// through its setErrorCode.
#define ZRN_SOURCE_FILE "zrn/sql/IFXField"
#include "zrn/sql/IFX/IFXField.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/OutputStream.h"
#include "zrn/sql/IFX/IFXQuery.h"
#include "platform/esql/esqlpairs.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace ZRN_NS {
namespace SQL {

namespace {

// The runtime's code for a date-time whose day the month lacks.
constexpr int32_t kNoSuchDay = -1267;

// One row per server type code: its display name, the driver type a caller sees, and the size
// reported for getDataSize(maxSize) and for fixed-size values.
struct TypeRow {
    int code;
    const wchar_t* name;
    DataType dataType;
    size_t maxSize;
};

// Types with typeUnknown and size 0 can be named but not converted; __getData's readers leave
// their buffers untouched.
const TypeRow kTypes[] = {
    {ifx::tChar, L"CHAR", typeText, 32767},
    {ifx::tSmallInt, L"SMALLINT", typeInteger, 2},
    {ifx::tInteger, L"INTEGER", typeInteger, 4},
    {ifx::tFloat, L"FLOAT", typeFloat, 8},
    {ifx::tSmallFloat, L"SMALLFLOAT", typeFloat, 4},
    {ifx::tDecimal, L"DECIMAL", typeNumeric, 133},
    {ifx::tSerial, L"SERIAL", typeInteger, 4},
    {ifx::tDate, L"DATE", typeDate, 4},
    {ifx::tMoney, L"MONEY", typeNumeric, 133},
    {ifx::tNull, L"NULL", typeUnknown, 0},
    {ifx::tDateTime, L"DATETIME", typeTimeStamp, 16},
    {ifx::tByte, L"BYTE", typeLongBinary, 2147483647},
    {ifx::tText, L"TEXT", typeLongText, 2147483647},
    {ifx::tVarChar, L"VARCHAR", typeText, 255},
    {ifx::tInterval, L"INTERVAL", typeIntervalDs, 20},
    {ifx::tNChar, L"NCHAR", typeText, 32767},
    {ifx::tNVarChar, L"NVARCHAR", typeText, 255},
    {ifx::tInt8, L"INT8", typeInteger, 8},
    {ifx::tSerial8, L"SERIAL8", typeInteger, 8},
    {19, L"SET", typeUnknown, 0},
    {20, L"MULTISET", typeUnknown, 0},
    {21, L"LIST", typeUnknown, 0},
    {22, L"ROW", typeUnknown, 0},
    {23, L"COLLECTION", typeUnknown, 0},
    {24, L"ROWREF", typeUnknown, 0},
    {40, L"UDTVAR", typeUnknown, 0},
    {41, L"UDTFIXED", typeUnknown, 0},
    {42, L"REFSER8", typeUnknown, 0},
    {ifx::tLVarChar, L"LVARCHAR", typeText, 32739},
    {44, L"SENDRECV", typeUnknown, 0},
    {ifx::tBoolean, L"BOOLEAN", typeInteger, 1},
    {ifx::tBigInt, L"BIGINT", typeInteger, 8},
    {ifx::tBigSerial, L"BIGSERIAL", typeInteger, 8},
};

// Linear search. Returns null for a code not listed, which callers treat as typeUnknown with size
// 0.
const TypeRow* typeRow(int code) {
    for (const TypeRow& row : kTypes) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

int pairAt(const ifx::Dec& dec, int position) {
    return esql_pair_at(&dec, position);
}

int64_t fractionMicros(const ifx::Dec& dec) {
    return esql_fraction_micros(&dec);
}

// A qualifier keeps its start field in bits 4 to 7 and its end field in bits 0 to 3. For example,
// 0x4a gives start 4 (fDay) and end 10 (fSecond).
int qualStart(int qual) {
    return (qual >> 4) & 0xf;
}

int qualEnd(int qual) {
    return qual & 0xf;
}

int fieldPosition(int field) {
    return esql_field_position(field);
}

bool isCharacters(int type) {
    return type == ifx::tChar || type == ifx::tVarChar || type == ifx::tNChar || type == ifx::tNVarChar ||
           type == ifx::tLVarChar;
}

// The varying character types, whose value ends at a NUL rather than filling the declared length.
bool isVarying(int type) {
    return type == ifx::tVarChar || type == ifx::tNVarChar || type == ifx::tLVarChar;
}

}  // namespace

const wchar_t* __dataTypeName(int type) {
    // Only the low byte names the type; the higher bits are ignored for the lookup.
    const TypeRow* row = typeRow(type & 0xff);
    return row ? row->name : L"Unknown Type: Driver is not Support";
}

// Fields before the qualifier's start take the local clock's values, and fields after its end take
// their lowest value. For example, HOUR TO MINUTE (start 6, end 8) takes today's year, month and
// day, and its second and microseconds become 0.
bool decodeDateTime(const ifx::DTime& value, TimeStamp& ts) {
    esql_datetime_fields f = esql_datetime_of(&value);
    const int start = qualStart(value.qual), end = qualEnd(value.qual);
    int* const fields[] = {&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second};
    if (start > ifx::fYear) {
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        const int clock[] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                             local.tm_hour,        local.tm_min,     local.tm_sec};
        // Index k of fields matches qualifier field 2k, so 2k < start picks exactly the fields the
        // value lacks at the front.
        for (int k = 0; k < 6 && 2 * k < start; ++k)
            *fields[k] = clock[k];
    }
    for (int k = 0; k < 6; ++k) {
        if (2 * k > end)
            *fields[k] = k < 3 ? 1 : 0;
    }
    if (end <= ifx::fSecond)
        f.micro = 0;
    // The day is checked against the month's length with the Gregorian leap rule. February 29
    // passes only in a leap year, and any failure is reported by callers as kNoSuchDay.
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
    if (f.month < 1 || f.month > 12 || f.day > monthDays[f.month - 1] + (f.month == 2 && leap ? 1 : 0))
        return false;
    memset(&ts, 0, sizeof ts);
    ts.year = (int16_t)f.year;
    ts.month = (uint8_t)f.month;
    ts.day = (uint8_t)f.day;
    ts.hour = (uint8_t)f.hour;
    ts.min = (uint8_t)f.minute;
    ts.sec = (uint8_t)f.second;
    // Microseconds become the nanosecond fraction by multiplying by 1000.
    ts.frac = (uint32_t)(f.micro * 1000);
    ts.tzoff = INT16_MIN;
    return true;
}

// The leading field may exceed its usual range and span several base-100 digit pairs. It is
// therefore built from every pair from the exponent down to the start field's position. For
// example, pairs 1 and 23 give 123.
Interval decodeInterval(const ifx::DTime& value) {
    Interval iv;
    memset(&iv, 0, sizeof iv);
    const ifx::Dec& d = value.dec;
    int start = qualStart(value.qual), end = qualEnd(value.qual);
    // An interval that starts at the fraction yields all zeros.
    if (start > ifx::fSecond)
        return iv;
    int64_t lead = 0;
    for (int pos = d.exp; pos >= fieldPosition(start); --pos)
        lead = lead * 100 + pairAt(d, pos);
    auto field = [&](int f) -> int64_t {
        if (f == start)
            return lead;
        if (f < start || f > end)
            return 0;
        return pairAt(d, fieldPosition(f));
    };
    int64_t frac = end > ifx::fSecond ? fractionMicros(d) * 1000 : 0;
    int64_t years = field(ifx::fYear), months = field(ifx::fMonth);
    int64_t days = field(ifx::fDay), hours = field(ifx::fHour), mins = field(ifx::fMinute), secs = field(ifx::fSecond);
    // Only the leading field is spread into larger units. For example, MINUTE TO SECOND with 1500
    // minutes gives 1 day, 1 hour and 0 minutes. HOUR with 50 gives 2 days and 2 hours.
    switch (start) {
    case ifx::fMonth:
        years = months / 12;
        months %= 12;
        break;
    case ifx::fHour:
        days = hours / 24;
        hours %= 24;
        break;
    case ifx::fMinute:
        days = mins / 1440;
        hours = mins % 1440 / 60;
        mins %= 60;
        break;
    case ifx::fSecond:
        days = secs / 86400;
        hours = secs % 86400 / 3600;
        mins = secs % 3600 / 60;
        secs %= 60;
        break;
    default: break;
    }
    // A sign of 1 is positive and anything else negative. Every component, fraction included,
    // carries the sign.
    int sign = d.sign == 1 ? 1 : -1;
    iv.years = (int32_t)(sign * years);
    iv.months = (int8_t)(sign * months);
    iv.days = (int32_t)(sign * days);
    iv.hours = (int8_t)(sign * hours);
    iv.mins = (int8_t)(sign * mins);
    iv.secs = (int8_t)(sign * secs);
    iv.fracs = (int32_t)(sign * frac);
    return iv;
}

// Sizes the printed text from the base-100 digit pairs. A leading pair under 10 prints one digit,
// a trailing pair ending in 0 loses a digit after the point, and sign 0 adds a minus. For example,
// ndgts 2, exp 1 and pairs {12, 50} give 4-0-1+0+1 = 4, the length of "12.5". No digits give 1.
size_t decimalTextLength(const ifx::Dec& dec) {
    int k = dec.ndgts, e = dec.exp;
    if (k <= 0)
        return 1;
    int s = dec.sign == 0 ? 1 : 0;
    int first = (unsigned char)dec.dgts[0], last = (unsigned char)dec.dgts[k - 1];
    if (e >= k)
        return (size_t)(2 * e - (first < 10 ? 1 : 0) + s + 2);
    if (e > 0)
        return (size_t)(2 * k - (first < 10 ? 1 : 0) - (last % 10 == 0 ? 1 : 0) + s + 1);
    return (size_t)(2 * (k - e) + 2 - (last % 10 == 0 ? 1 : 0) + s);
}

ZRN_DRIVER_OWNERS(IFXField, IFXQuery, IFXConnection)

IFXField::~IFXField() {
    // Only BYTE and TEXT own a buffer, the locator's. It is released with free and cleared so the
    // pointer does not dangle.
    if (__item && (type() == ifx::tByte || type() == ifx::tText) && __item->data) {
        free(locator()->buffer);
        locator()->buffer = nullptr;
    }
}

// Both helpers always return false, so a reader can return them directly.
bool IFXField::fail(Error code, int line) {
    conn()->setErrorStatus(code, ZRN_SOURCE_W, line);
    return false;
}

bool IFXField::failCode(int32_t code, int line) {
    conn()->setErrorCode(code, ZRN_SOURCE_W, line);
    return false;
}

const wchar_t* IFXField::serverDataTypeName() const {
    return __dataTypeName(__item->type);
}

bool IFXField::init(Query* query, ifx::Item* item) {
    ZRN_ASSERT((Field::__queryHandle == NULL) && (__item == NULL));
    ZRN_ASSERT(query != NULL);
    __queryHandle = query;
    __item = item;
    // Fetches write the NULL state into the field's own member, where -1 means NULL.
    __item->ind = &__nullIndicator;
    try {
        const char* name = item->name ? item->name : "";
        // The column name is decoded as UTF-8 and upper-cased. A decode failure is recorded and
        // aborts init.
        __name = UTF8Decoder::decode(name, strlen(name)).toUpperCase();
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    const TypeRow* row = typeRow(type());
    __dataType = row ? row->dataType : typeUnknown;
    __maxSize = row ? row->maxSize : 0;
    // For DATETIME the qualifier is in item->len. A start before fHour keeps a date
    // (typeTimeStamp, size 16); HOUR TO SECOND, for example, becomes typeTime with size 12.
    if (type() == ifx::tDateTime) {
        bool withDate = qualStart(item->len) < ifx::fHour;
        __dataType = withDate ? typeTimeStamp : typeTime;
        __maxSize = withDate ? 16 : 12;
    } else if (type() == ifx::tInterval) {
        // An interval starting at YEAR or MONTH is year-month; any later start is day-second.
        __dataType = qualStart(item->len) <= ifx::fMonth ? typeIntervalYm : typeIntervalDs;
    } else if (type() == ifx::tByte || type() == ifx::tText) {
        // Before the first fetch the locator is in memory, with no buffer and size -1.
        ifx::Locator* loc = locator();
        memset(loc, 0, sizeof *loc);
        loc->kind = ifx::locMemory;
        loc->buffer = nullptr;
        loc->bufsize = -1;
        loc->size = -1;
        loc->type = type();
    }
    return true;
}

// Must run after every fetch and before the value is read, since sizes and the readers depend on
// __currentLength. NULL rows keep the previous length.
bool IFXField::onAfterFetch() {
    if (__nullIndicator == -1)
        return true;
    switch (type()) {
    case ifx::tChar:
    case ifx::tNChar: __currentLength = (size_t)__item->len; break;
    case ifx::tVarChar:
    case ifx::tNVarChar:
    // A varying value's length stops at its NUL and never exceeds the declared length; a negative
    // length counts as 0.
    case ifx::tLVarChar: __currentLength = strnlen(__item->data, (size_t)std::max(__item->len, 0)); break;
    case ifx::tDecimal:
    case ifx::tMoney: __currentLength = decimalTextLength(*reinterpret_cast<const ifx::Dec*>(__item->data)); break;
    case ifx::tByte:
    case ifx::tText: {
        ifx::Locator* loc = locator();
        // A nonzero locator status is recorded as a client code and fails the fetch.
        if (loc->status != 0)
            return failCode(loc->status, __LINE__);
        loc->mflags = 1;
        // A NULL large value counts as length 0.
        __currentLength = loc->indicator == -1 ? 0 : (size_t)std::max(loc->size, 0);
        break;
    }
    default: break;
    }
    return true;
}

// The maxSize flag wins even for a NULL value. Otherwise NULL reports (size_t)-1, variable-size
// types report this row's length, and the rest report their fixed size.
bool IFXField::__getDataSize(size_t* size, bool maxSize) {
    if (maxSize) {
        *size = __maxSize;
        return true;
    }
    if (__nullIndicator == -1) {
        *size = (size_t)-1;
        return true;
    }
    switch (type()) {
    case ifx::tChar:
    case ifx::tNChar:
    case ifx::tVarChar:
    case ifx::tNVarChar:
    case ifx::tLVarChar:
    case ifx::tDecimal:
    case ifx::tMoney:
    case ifx::tByte:
    case ifx::tText: *size = __currentLength; break;
    default: *size = __maxSize; break;
    }
    return true;
}

bool IFXField::__getData(void* buf, size_t* size, DataType bufType) {
    if (__nullIndicator == -1)
        return fail(eValueIsNull, __LINE__);
    switch (bufType) {
    case typeInteger: return getInteger(buf, size);
    case typeUInteger: return getUInteger(buf, size);
    case typeFloat: return getFloat(buf, size);
    case typeDate: return getDate(buf, size);
    case typeTime: return getTime(buf, size);
    case typeTimeStamp: return getTimeStamp(buf, size);
    case typeInterval: return getInterval(buf, size);
    // For DECIMAL and MONEY, text means the number's digits; for every other type it means the raw
    // bytes.
    case typeText: return __dataType == typeNumeric ? getNumeric(buf, size) : getBytes(buf, size);
    case typeBinary: return getBytes(buf, size);
    case typeOutputStream: return writeTo(buf, size);
    // Unsupported buffer types succeed without writing anything.
    default: return true;
    }
}

bool IFXField::getInteger(void* buf, size_t* size) {
    return getIntegerAs(buf, size, false);
}

bool IFXField::getUInteger(void* buf, size_t* size) {
    return getIntegerAs(buf, size, true);
}

// Each type accepts only the widths listed in its case. A refused width is failed with the type's
// natural size written back to *size.
bool IFXField::getIntegerAs(void* buf, size_t* size, bool isUnsigned) {
    const char* data = __item->data;
    auto refuse = [&](size_t natural, int line) {
        *size = natural;
        return fail(eInvalidBufferSize, line);
    };
    // A value of a signed type widened to the caller's size; unsigned readers see its bits.
    auto widen = [&](int64_t v) {
        Error e = isUnsigned ? storeInteger<uint8_t, uint16_t, uint32_t, uint64_t>((uint64_t)v, buf, size)
                             : storeInteger<int8_t, int16_t, int32_t, int64_t>(v, buf, size);
        return e == eNoError || fail(e, __LINE__);
    };
    switch (type()) {
    case ifx::tBoolean: {
        if (*size != 1 && *size != 2 && *size != 4 && *size != 8)
            return refuse(1, __LINE__);
        int8_t v = (int8_t)data[0];
        int64_t wide = isUnsigned ? (int64_t)(uint8_t)v : (int64_t)v;
        // The buffer is cleared first. A 1-byte buffer gets the raw byte, and wider ones get the
        // value sign-extended, or zero-extended for unsigned readers.
        memset(buf, 0, *size);
        if (*size == 1)
            memcpy(buf, data, 1);
        else if (*size == 2) {
            int16_t n = (int16_t)wide;
            memcpy(buf, &n, 2);
        } else if (*size == 4) {
            int32_t n = (int32_t)wide;
            memcpy(buf, &n, 4);
        } else {
            memcpy(buf, &wide, 8);
        }
        return true;
    }
    // SMALLINT and INTEGER widen by plain sign extension, even for unsigned readers.
    case ifx::tSmallInt: {
        if (*size != 2 && *size != 4 && *size != 8)
            return refuse(2, __LINE__);
        int16_t v;
        memcpy(&v, data, 2);
        if (*size == 2) {
            memcpy(buf, &v, 2);
            return true;
        }
        if (*size == 4) {
            int32_t n = v;
            memcpy(buf, &n, 4);
        } else {
            int64_t n = v;
            memcpy(buf, &n, 8);
        }
        return true;
    }
    case ifx::tInteger:
    case ifx::tSerial: {
        if (*size != 4 && *size != 8)
            return refuse(4, __LINE__);
        int32_t v;
        memcpy(&v, data, 4);
        if (*size == 4) {
            memcpy(buf, &v, 4);
        } else {
            int64_t n = v;
            memcpy(buf, &n, 8);
        }
        return true;
    }
    case ifx::tBigInt:
    case ifx::tBigSerial:
        if (*size != 8)
            return refuse(8, __LINE__);
        memcpy(buf, data, 8);
        return true;
    case ifx::tInt8:
    case ifx::tSerial8: {
        if (*size != 8)
            return refuse(8, __LINE__);
        ifx::Int8 v;
        memcpy(&v, data, sizeof v);
        // An INT8 keeps its magnitude in two 32-bit halves, low half first. A sign other than 1
        // negates it in two's complement. For example, halves {5, 1} with sign 1 give 4294967301.
        uint64_t mag = ((uint64_t)v.data[1] << 32) | v.data[0];
        uint64_t n = v.sign == 1 ? mag : (uint64_t)0 - mag;
        memcpy(buf, &n, 8);
        return true;
    }
    case ifx::tDecimal:
    case ifx::tMoney: {
        const ifx::Dec* dec = reinterpret_cast<const ifx::Dec*>(data);
        // Widths 1, 2 and 4 convert through int32, where a value out of that range fails as
        // eOutOfRange. Widths 1 and 2 are then stored by storeInteger, whose error is recorded.
        if (*size == 1 || *size == 2 || *size == 4) {
            int32_t v;
            if (esql_dec_to_int32(dec, &v) != 0)
                return fail(eOutOfRange, __LINE__);
            if (*size == 4) {
                memcpy(buf, &v, 4);
                return true;
            }
            return widen(isUnsigned && v < 0 ? INT64_MIN : v);
        }
        // Any other width must be 8, which converts through INT8.
        if (*size != 8) {
            *size = 8;
            return fail(eInvalidBufferSize, __LINE__);
        }
        ifx::Int8 v;
        if (esql_dec_to_int8(dec, &v) != 0)
            return fail(eOutOfRange, __LINE__);
        uint64_t mag = ((uint64_t)v.data[1] << 32) | v.data[0];
        uint64_t n = v.sign == 1 ? mag : (uint64_t)0 - mag;
        memcpy(buf, &n, 8);
        return true;
    }
    default: return true;
    }
}

bool IFXField::getFloat(void* buf, size_t* size) {
    switch (type()) {
    // SMALLFLOAT fits 4 or 8 bytes; FLOAT only 8.
    case ifx::tSmallFloat: {
        float f;
        memcpy(&f, __item->data, 4);
        if (*size == 4) {
            memcpy(buf, &f, 4);
            return true;
        }
        if (*size == 8) {
            double d = f;
            memcpy(buf, &d, 8);
            return true;
        }
        *size = 4;
        return fail(eInvalidBufferSize, __LINE__);
    }
    case ifx::tFloat:
        if (*size != 8) {
            *size = 8;
            return fail(eInvalidBufferSize, __LINE__);
        }
        memcpy(buf, __item->data, 8);
        return true;
    case ifx::tDecimal:
    case ifx::tMoney: {
        double d;
        // Decimals go through double; storeFloat then fits the caller's size and reports any
        // error.
        if (esql_dec_to_double(reinterpret_cast<const ifx::Dec*>(__item->data), &d) != 0)
            return fail(eOutOfRange, __LINE__);
        Error e = storeFloat(d, buf, size);
        return e == eNoError || fail(e, __LINE__);
    }
    default: return true;
    }
}

bool IFXField::getDate(void* buf, size_t*) {
    int32_t day;
    memcpy(&day, __item->data, 4);
    int16_t mdy[3];
    // The client splits the day count into month, day and year, in that order.
    int rc = esql_date_to_mdy(day, mdy);
    if (rc != 0)
        return failCode(rc, __LINE__);
    Date d;
    d.year = mdy[2];
    d.month = (uint8_t)mdy[0];
    d.day = (uint8_t)mdy[1];
    memcpy(buf, &d, sizeof d);
    return true;
}

bool IFXField::getTime(void* buf, size_t*) {
    TimeStamp ts;
    // A date-time whose day the month lacks fails with the client's own code for that case.
    if (!decodeDateTime(*reinterpret_cast<const ifx::DTime*>(__item->data), ts))
        return failCode(kNoSuchDay, __LINE__);
    copyOutTime(ts, buf);
    return true;
}

bool IFXField::getTimeStamp(void* buf, size_t*) {
    TimeStamp ts;
    if (!decodeDateTime(*reinterpret_cast<const ifx::DTime*>(__item->data), ts))
        return failCode(kNoSuchDay, __LINE__);
    memcpy(buf, &ts, sizeof ts);
    return true;
}

bool IFXField::getInterval(void* buf, size_t*) {
    Interval iv = decodeInterval(*reinterpret_cast<const ifx::DTime*>(__item->data));
    memcpy(buf, &iv, sizeof iv);
    return true;
}

bool IFXField::getNumeric(void* buf, size_t* size) {
    // The buffer must hold at least the estimated text length; otherwise that length is written
    // back.
    if (*size < __currentLength) {
        *size = __currentLength;
        return fail(eInvalidBufferSize, __LINE__);
    }
    char* text = static_cast<char*>(buf);
    if (*size > INT_MAX || esql_dec_to_text(reinterpret_cast<const ifx::Dec*>(__item->data), text, (int)*size, -1) != 0)
        return fail(eOutOfRange, __LINE__);
    // The converted text ends at its first blank, and *size becomes the text's length. For
    // example, "12.5   " gives 4.
    char* blank = static_cast<char*>(memchr(text, ' ', *size));
    if (blank) {
        *blank = '\0';
        *size = (size_t)(blank - text);
    }
    return true;
}

bool IFXField::valueBytes(const char*& data, size_t& n) const {
    if (isCharacters(type())) {
        data = __item->data;
        // A varying value ends at its NUL; the bytes after it are not the value's.
        n = isVarying(type()) ? __currentLength : (size_t)std::max(__item->len, 0);
        return true;
    }
    if (type() == ifx::tByte || type() == ifx::tText) {
        const ifx::Locator* loc = locator();
        data = loc->buffer;
        // A NULL large value or a missing buffer gives no bytes.
        n = loc->indicator == -1 || !loc->buffer ? 0 : (size_t)std::max(loc->size, 0);
        return true;
    }
    return false;
}

bool IFXField::getBytes(void* buf, size_t* size) {
    const char* data = nullptr;
    size_t n = 0;
    // NULL-free but empty values, types without bytes and a zero-size buffer all succeed with size
    // 0.
    if (!valueBytes(data, n) || n == 0 || *size == 0) {
        *size = 0;
        return true;
    }
    size_t count = std::min(n, *size);
    memcpy(buf, data, count);
    // A terminator is added only when room is left, so a value that fills the buffer is not
    // terminated.
    if (count < *size)
        static_cast<char*>(buf)[count] = '\0';
    *size = count;
    return true;
}

// Here buf is an OutputStream and *size the most bytes to write; on return *size holds the count
// written.
bool IFXField::writeTo(void* buf, size_t* size) {
    const char* data = nullptr;
    size_t n = 0;
    if (!valueBytes(data, n)) {
        *size = 0;
        return true;
    }
    n = std::min(n, *size);
    try {
        if (n > 0)
            static_cast<OutputStream*>(buf)->write(data, n);
    } catch (Exception* e) {
        // A stream exception is recorded on the connection and fails the read.
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    *size = n;
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
