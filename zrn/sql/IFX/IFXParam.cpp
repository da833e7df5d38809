// Turns each value bound to a '?' marker into a host value that the Informix client reads from one
// item of the query's input area. init ties the parameter to its item, points the item's indicator
// at __nullIndicator and keeps the described type and length. __setData then picks a setter by
// value type; the setter fills the __value union or points at the caller's memory, and calls send
// to rewrite the item's type, length and data. After each execution onAfterExecute reports a
// locator's status and returns the item to NULL, so every execution needs its values set again.
// Stream values are pulled through static locator callbacks while the statement runs.
#define ZRN_SOURCE_FILE "zrn/sql/IFXParam"
#include "zrn/sql/IFX/IFXParam.h"

#include "zrn/InputStream.h"
#include "zrn/sql/IFX/IFXField.h"
#include "zrn/sql/IFX/IFXQuery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ZRN_NS {
namespace SQL {

namespace {

// Qualifiers of the values the parameter sends.
constexpr int kHourToFraction5 = 2927;
constexpr int kYearToFraction5 = 4879;
constexpr int kYearToMonth = 514;      // + 256 * digits of the years
constexpr int kDayToFraction5 = 2895;  // + 256 * digits of the days
constexpr int kFraction5 = 15;           // the last field of DAY TO FRACTION(5)

// Counts decimal digits for a leading field's precision: 0 gives 1 and 120 gives 3; any value
// below 10, negatives included, gives 1.
int digitCount(int64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// A span as the text of an INTERVAL from the field start on: every field to end and past it those
// the span needs, so that a qualifier that cannot hold them refuses the text; a fraction with the
// digits it has.
std::string spanText(const IntervalSpan& span, int start, int end) {
    char buf[48];
    std::string text = span.negative ? "-" : "";
    // For year-month spans, a start at YEAR gives the years and then "-MM" months, while a start
    // at MONTH gives the total months. For 2 years 3 months these are "2-03" and "27"; 2 years 0
    // months under YEAR TO YEAR gives just "2".
    if (start <= ifx::fMonth) {
        const bool years = start == ifx::fYear;
        snprintf(buf, sizeof buf, "%llu", (unsigned long long)(years ? span.years : span.years * 12 + span.months));
        text += buf;
        if (years && (end >= ifx::fMonth || span.months != 0)) {
            snprintf(buf, sizeof buf, "-%02llu", (unsigned long long)span.months);
            text += buf;
        }
        return text;
    }
    // Day-time spans are flattened to whole seconds, and each field is cut from that total.
    const uint64_t seconds = ((span.days * 24 + span.hours) * 60 + span.mins) * 60 + span.secs;
    // The day-time field codes step by two from DAY to SECOND, so (f - fDay) / 2 picks a field's
    // unit, and one less picks the unit of the field before it.
    const uint64_t units[] = {86400, 3600, 60, 1};  // DAY, HOUR, MINUTE, SECOND
    int last = std::min(end, (int)ifx::fSecond);
    // A field after start is forced in when the total leaves a remainder below the field before
    // it, or when there is a fraction. For example, 90061 seconds under DAY TO DAY extends to
    // SECOND and gives "1 01:01:01", which a DAY TO DAY qualifier then refuses.
    for (int f = start + 2; f <= ifx::fSecond; f += 2) {
        if (seconds % units[(f - ifx::fDay) / 2 - 1] != 0 || span.nanos != 0)
            last = std::max(last, f);
    }
    for (int f = start; f <= last; f += 2) {
        const uint64_t unit = units[(f - ifx::fDay) / 2];
        // The first field takes the whole count, unbounded, so 1 day 2 hours read from HOUR gives
        // "26". Each later field takes the remainder under the previous unit.
        const uint64_t v = f == start ? seconds / unit : seconds % units[(f - ifx::fDay) / 2 - 1] / unit;
        // The text takes the form "D HH:MM:SS": a space before the hour, a colon before minute and
        // second, and nothing before the first field.
        snprintf(buf, sizeof buf, f == start ? "%llu" : f == ifx::fHour ? " %02llu" : ":%02llu", (unsigned long long)v);
        text += buf;
    }
    if (span.nanos != 0) {
        // The nine nanosecond digits are written with trailing zeros dropped, so 500000000 gives
        // ".5" and 123450000 gives ".12345"; this is appended whatever the end field is.
        snprintf(buf, sizeof buf, ".%09u", (unsigned)span.nanos);
        std::string fraction = buf;
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += fraction;
    }
    return text;
}

// Gives the blob kind of a locator for a SQL type: TEXT for the text types, BYTE for the binary
// types, and -1 for any other, which callers refuse as unsupported.
int locatorType(DataType sqlType) {
    switch (sqlType) {
    case typeText:
    case typeLongText:
    case typeClob: return ifx::tText;
    case typeBinary:
    case typeLongBinary:
    case typeBlob: return ifx::tByte;
    default: return -1;
    }
}

// These are the described types that setUInteger bounds by INT32_MAX for input under eight bytes;
// isInt64Type lists the types bounded only by INT64_MAX.
bool isIntegerType(int type) {
    return type == ifx::tSmallInt || type == ifx::tInteger || type == ifx::tSerial;
}

bool isInt64Type(int type) {
    return type == ifx::tInt8 || type == ifx::tSerial8 || type == ifx::tBigInt || type == ifx::tBigSerial;
}

}  // namespace

ZRN_DRIVER_OWNERS(IFXParam, IFXQuery, IFXConnection)

bool IFXParam::fail(Error code, int line) {
    // Records the error with this file and line on the connection; returning false lets every
    // setter end with return fail(...).
    conn()->setErrorStatus(code, ZRN_SOURCE_W, line);
    return false;
}

bool IFXParam::failCode(int32_t code, int line) {
    conn()->setErrorCode(code, ZRN_SOURCE_W, line);
    return false;
}

// The item starts as NULL, with data null and indicator -1, until a value is set.
void IFXParam::init(Query* query, ifx::Item* item) {
    ZRN_ASSERT(Param::__queryHandle == NULL);
    __queryHandle = query;
    // These are kept apart from the item because send overwrites item->type and item->len with
    // each value's host type and length; setUInteger, setInterval and setBytes read these copies.
    __describedType = item->type;
    __describedLength = item->len;
    __item = item;
    __nullIndicator = -1;
    __item->data = nullptr;
    __item->ind = &__nullIndicator;
}

const wchar_t* IFXParam::serverDataTypeName() const {
    return __dataTypeName(__item->type);
}

// An indicator of -1 makes the client send NULL; the data pointer is cleared so that no pointer
// into an earlier value or the caller's memory stays on the item.
void IFXParam::setNull() {
    __dataType = typeUnknown;
    __nullIndicator = -1;
    __item->data = nullptr;
}

// data points either into __value, which lives as long as the parameter, or straight at the
// caller's buffer (plain bytes, or a memory locator's buffer), which must then stay valid until
// the statement runs.
void IFXParam::send(int16_t hostType, int32_t length, char* data) {
    __item->type = hostType;
    __item->len = length;
    __item->data = data;
}

// Every setter returns before send when it fails, so a failed set leaves the item, the indicator
// and the data type as they were; only success marks the value non-NULL.
bool IFXParam::__setData(void* data, size_t size, DataType valueType, DataType sqlType) {
    bool ok;
    switch (valueType) {
    case typeInteger: ok = setInteger(data, size); break;
    case typeUInteger: ok = setUInteger(data, size); break;
    case typeFloat: ok = setFloat(data, size); break;
    case typeDate: ok = setDate(data, size); break;
    case typeTime: ok = setTime(data, size); break;
    case typeTimeStamp: ok = setTimeStamp(data, size); break;
    case typeInterval: ok = setInterval(data, size, sqlType); break;
    case typeText:
        // Text bound to a NUMERIC goes through the client's decimal parser; any other text, like
        // binary data, is sent as bytes typed by sqlType.
        ok = sqlType == typeNumeric ? setDecimal(data, size) : setBytes(data, size, sqlType);
        break;
    case typeBinary: ok = setBytes(data, size, sqlType); break;
    case typeInputStream: ok = setStream(data, size, sqlType); break;
    default: ok = fail(eNotSupportDataType, __LINE__); break;
    }
    if (!ok)
        return false;
    __nullIndicator = 0;
    __dataType = sqlType;
    return true;
}

bool IFXParam::setInteger(const void* data, size_t size) {
    int64_t v;
    if (!loadInteger<int8_t, int16_t, int32_t, int64_t>(data, size, v))
        return fail(eInvalidDataSize, __LINE__);
    // Eight-byte input goes as a BIGINT host value; every other size that loadInteger accepts goes
    // as a 4-byte int.
    if (size == 8) {
        __value.i64 = v;
        send(ifx::hBigInt, 8, __value.bytes);
    } else {
        __value.i32 = (int32_t)v;
        send(ifx::hInt, 4, __value.bytes);
    }
    return true;
}

bool IFXParam::setUInteger(const void* data, size_t size) {
    // Only a column described as an integer type takes an unsigned value; any other described type
    // is refused.
    int described = __describedType & 0xff;
    bool narrow = isIntegerType(described);
    if (!narrow && !isInt64Type(described))
        return fail(eInvalidDataType, __LINE__);
    uint64_t v;
    if (!loadInteger<uint8_t, uint16_t, uint32_t, uint64_t>(data, size, v))
        return fail(eInvalidDataSize, __LINE__);
    // The server's integers are signed: a larger value would arrive negative.
    if (v > (uint64_t)INT64_MAX || (narrow && size < 8 && v > (uint64_t)INT32_MAX))
        return fail(eOutOfRange, __LINE__);
    // Eight-byte input goes as BIGINT even to a narrow column, where the INT32_MAX bound is not
    // applied. For example, 3000000000 given as a uint32 is refused for an INTEGER column but sent
    // as BIGINT to an INT8 column.
    if (size == 8) {
        __value.i64 = (int64_t)v;
        send(ifx::hBigInt, 8, __value.bytes);
        return true;
    }
    if (narrow) {
        __value.i32 = (int32_t)(uint32_t)v;
        send(ifx::hInt, 4, __value.bytes);
    } else {
        __value.i64 = (int64_t)v;
        send(ifx::hBigInt, 8, __value.bytes);
    }
    return true;
}

bool IFXParam::setFloat(const void* data, size_t size) {
    if (size == 4) {
        memcpy(&__value.f, data, 4);
        send(ifx::hFloat, 4, __value.bytes);
        return true;
    }
    if (size == 8) {
        memcpy(&__value.d, data, 8);
        send(ifx::hDouble, 8, __value.bytes);
        return true;
    }
    return fail(eInvalidDataSize, __LINE__);
}

bool IFXParam::setDate(const void* data, size_t size) {
    if (size != sizeof(Date))
        return fail(eInvalidDataSize, __LINE__);
    Date d;
    memcpy(&d, data, sizeof d);
    // The client's array holds month, day and year in that order; esql_mdy_to_date turns it into a
    // day count, and a nonzero result is recorded as the client's error code.
    int16_t mdy[3] = {(int16_t)d.month, (int16_t)d.day, d.year};
    int32_t day;
    int rc = esql_mdy_to_date(mdy, &day);
    if (rc != 0)
        return failCode(rc, __LINE__);
    __value.i32 = day;
    send(ifx::hDate, 4, __value.bytes);
    return true;
}

bool IFXParam::convertTime(const char* text, int qual, bool interval) {
    ifx::DTime v;
    // The value is zeroed and given its qualifier before parsing, since the client reads the text
    // under the field range that v.qual names.
    memset(&v, 0, sizeof v);
    v.qual = (int16_t)qual;
    int rc = interval ? esql_text_to_intv(&v, text) : esql_text_to_dtime(&v, text);
    if (rc != 0)
        return failCode(rc, __LINE__);
    __value.dtime = v;
    send(interval ? ifx::hInterval : ifx::hDTime, 24, __value.bytes);
    return true;
}

bool IFXParam::setTime(const void* data, size_t size) {
    if (size != sizeof(Time))
        return fail(eInvalidDataSize, __LINE__);
    Time t;
    memcpy(&t, data, sizeof t);
    // DATETIME keeps no zone: a value with one arrives as its UTC value, the same instant.
    shiftToUtc(t);
    char text[30];
    // frac / 10000 keeps the five digits FRACTION(5) holds: 123456789 gives .12345, with the rest
    // dropped rather than rounded.
    snprintf(text, sizeof text, "%02u:%02u:%02u.%05u", t.hour, t.min, t.sec, t.frac / 10000);
    return convertTime(text, kHourToFraction5, false);
}

bool IFXParam::setTimeStamp(const void* data, size_t size) {
    if (size != sizeof(TimeStamp))
        return fail(eInvalidDataSize, __LINE__);
    TimeStamp ts;
    memcpy(&ts, data, sizeof ts);
    shiftToUtc(ts);
    char text[40];
    snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%05u", ts.year, ts.month, ts.day, ts.hour, ts.min,
             ts.sec, ts.frac / 10000);
    return convertTime(text, kYearToFraction5, false);
}

bool IFXParam::setInterval(const void* data, size_t size, DataType sqlType) {
    if (size != sizeof(Interval))
        return fail(eInvalidDataSize, __LINE__);
    Interval iv;
    memcpy(&iv, data, sizeof iv);
    // A parameter described as an interval of years or months (its qualifier's first field YEAR or
    // MONTH) takes a year-to-month interval, whatever interval the caller gives.
    const bool described = (__describedType & 0xff) == ifx::tInterval;
    // The low byte of an INTERVAL's described length names its qualifier: bits 4 to 7 give its
    // first field and bits 0 to 3 its last.
    const int start = (__describedLength >> 4) & 0xf, end = __describedLength & 0xf;
    const bool yearMonth = sqlType == typeIntervalYm || (described && start <= ifx::fMonth);
    if (!intervalFits(iv, yearMonth, conn(), ZRN_SOURCE_W, __LINE__))
        return false;
    const IntervalSpan span = intervalSpan(iv, yearMonth);
    // The span's text goes through the column's own qualifier, as the server's cast reads that text
    // (fraction digits or fields past the qualifier refused); other parameters take YEAR(n) TO MONTH
    // or DAY(n) TO FRACTION(5).
    if (described && start <= ifx::fSecond && (start <= ifx::fMonth) == yearMonth)
        return convertTime(spanText(span, start, end).c_str(), __describedLength, true);
    const std::string text = spanText(span, yearMonth ? ifx::fYear : ifx::fDay, yearMonth ? ifx::fMonth : kFraction5);
    // The leading field's precision is the digit count of the years or days; for example, 120 days
    // gives 3, which adds 3 * 256 to the qualifier.
    const int lead = digitCount(yearMonth ? (int64_t)span.years : (int64_t)span.days);
    return convertTime(text.c_str(), lead * 256 + (yearMonth ? kYearToMonth : kDayToFraction5), true);
}

bool IFXParam::setDecimal(const void* data, size_t size) {
    if (size == 0)
        return fail(eInvalidDataSize, __LINE__);
    // Lengths past the int range are refused before the cast to int in the next call.
    if (size > INT32_MAX)
        return failCode(-1213, __LINE__);
    ifx::Dec dec;
    int rc = esql_text_to_dec(static_cast<const char*>(data), (int)size, &dec);
    if (rc != 0)
        return failCode(rc, __LINE__);
    __value.dec = dec;
    send(ifx::hDecimal, 22, __value.bytes);
    return true;
}

bool IFXParam::setBytes(void* data, size_t size, DataType sqlType) {
    int described = __describedType & 0xff;
    // A BYTE or TEXT column takes the value through a memory locator over the caller's buffer. The
    // buffer is not copied and must outlive the execution, and the blob kind comes from sqlType,
    // not from the column.
    if (described == ifx::tByte || described == ifx::tText) {
        if (size > 2147483647)
            return fail(eInvalidDataSize, __LINE__);
        int type = locatorType(sqlType);
        if (type < 0)
            return fail(eNotSupportDataType, __LINE__);
        ifx::Locator& loc = __value.loc;
        memset(&loc, 0, sizeof loc);
        loc.kind = ifx::locMemory;
        loc.type = type;
        loc.buffer = static_cast<char*>(data);
        loc.bufsize = (int32_t)size;
        loc.size = (int32_t)size;
        loc.oflags = 2;
        send(ifx::hLocator, 112, __value.bytes);
        return true;
    }
    int type = locatorType(sqlType);
    if (type < 0)
        return fail(eNotSupportDataType, __LINE__);
    if (size > INT32_MAX)
        return fail(eInvalidDataSize, __LINE__);
    // A character host value ends at its first NUL: one inside would cut the text there.
    if (type == ifx::tText) {
        // For example, "ab\0c" with size 4 is refused as holding a NUL at byte 3 of 4.
        if (const char* nul = static_cast<const char*>(memchr(data, 0, size))) {
            conn()->setErrorMessage(ByteString::format("the text holds a NUL byte (at byte %llu of %llu), which "
                                                       "a character value of Informix ends at",
                                                       (unsigned long long)(nul - static_cast<const char*>(data)) + 1,
                                                       (unsigned long long)size),
                                    ZRN_SOURCE_W, __LINE__);
            return false;
        }
    }
    // Other columns take a plain character or binary host value that points at the caller's bytes.
    send(type == ifx::tText ? ifx::hChars : ifx::hBinary, (int32_t)size, static_cast<char*>(data));
    return true;
}

bool IFXParam::setStream(void* stream, size_t size, DataType sqlType) {
    // A size of (size_t)-1 marks a stream of unknown length and is sent as locator size -1; any
    // other size must stay below 2^31 to fit the locator's 32-bit size.
    if (size >= 2147483648u && size != (size_t)-1)
        return fail(eInvalidDataSize, __LINE__);
    int type = locatorType(sqlType);
    if (type < 0)
        return fail(eNotSupportDataType, __LINE__);
    ifx::Locator& loc = __value.loc;
    memset(&loc, 0, sizeof loc);
    loc.kind = ifx::locUser;
    loc.type = type;
    // The client calls these while the statement runs; loc.user carries the InputStream through to
    // streamRead.
    loc.open = streamOpen;
    loc.read = streamRead;
    loc.close = streamClose;
    loc.write = nullptr;
    loc.user = stream;
    loc.size = size == (size_t)-1 ? -1 : (int32_t)size;
    loc.oflags = 2;
    send(ifx::hLocator, 112, __value.bytes);
    return true;
}

int IFXParam::streamOpen(ifx::Locator* loc, int, int) {
    // Each open starts the transferred count at zero, which streamRead's size cap relies on.
    loc->status = 0;
    loc->transferred = 0;
    return 0;
}

int IFXParam::streamRead(ifx::Locator* loc, char* buf, int len) {
    int n = len;
    // Reads are capped at the declared size. With size 10, transferred 8 and len 4096, at most 2
    // bytes are read; at the cap 0 is returned, and a size of -1 reads whatever len allows.
    if (loc->size >= 0 && loc->size - loc->transferred < n)
        n = loc->size - loc->transferred;
    if (n <= 0)
        return 0;
    try {
        size_t got = static_cast<InputStream*>(loc->user)->read(buf, (size_t)n);
        loc->transferred += (int32_t)got;
        return (int)got;
    } catch (Exception* e) {
        e->destroy();
        return -1;
    }
}

int IFXParam::streamClose(ifx::Locator* loc) {
    loc->status = 0;
    return 0;
}

bool IFXParam::onAfterExecute() {
    bool ok = true;
    // A nonzero status left on a locator after execution is reported as the client's error code.
    // The item then returns to NULL, so the next execution sends NULL unless a value is set again.
    if (__item->type == ifx::hLocator && __item->data && __value.loc.status != 0)
        ok = failCode(__value.loc.status, __LINE__);
    __dataType = typeUnknown;
    __nullIndicator = -1;
    __item->data = nullptr;
    return ok;
}

}  // namespace SQL
}  // namespace ZRN_NS
