// Reading column values: typed getters and the conversions to library types.
#define ZRN_SOURCE_FILE "zrn/SQLField"
#include "zrn/SQLField.h"

#include "zrn/Buffer.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/DateTime.h"
#include "zrn/LibMain.h"
#include "zrn/Numeric.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/StringBuilder.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <cwchar>


namespace ZRN_NS {

using namespace SQL;

namespace {

// |years| above this would overflow the day count of an Interval.
constexpr int32_t MAX_INTERVAL_YEARS = 5965231;

// Column types read back as UTF-8 text. typeNumeric is one of them, so getValue(String&) and
// asString accept numeric columns as decimal text.
[[maybe_unused]] bool isTextType(DataType t) {
    return t == typeNumeric || t == typeText || t == typeLongText || t == typeClob;
}

[[maybe_unused]] bool isBinaryType(DataType t) {
    return t == typeBinary || t == typeLongBinary || t == typeBlob;
}

// The offset of a zone as "+hh:mm"; the sign is written on its own so -30 shows as "-00:30".
String zoneText(int tzoff) {
    // The sign is taken apart from the magnitude. For example, -330 gives a=330 and " -05:30". The
    // leading space separates the zone from the time.
    int a = tzoff < 0 ? -tzoff : tzoff;
    return String::format(L" %lc%02d:%02d", tzoff < 0 ? L'-' : L'+', a / 60, a % 60);
}

String dateText(int year, int month, int day) {
    // A negative year is printed by its magnitude, and asString then appends " BC". For example,
    // year -44 prints as "0044" before the suffix.
    return String::format(L"%04d-%02d-%02d", year < 0 ? -year : year, month, day);
}

String timeText(int hour, int min, int sec, uint32_t frac) {
    // frac / 1000 keeps six digits after the point, and the rest are cut, not rounded. For
    // example, a frac of 123456789 prints as .123456.
    return String::format(L"%02d:%02d:%02d.%06d", hour, min, sec, (int)(frac / 1000));
}

String yearMonthText(int32_t years, int32_t months) {
    // One negative part puts a single '-' in front and prints both parts negated. For example,
    // years -1 and months -6 give "-1-06". Non-negative values get an explicit '+'.
    if (years < 0 || months < 0)
        return String::format(L"-%d-%02d", -years, -months);
    return String::format(L"+%d-%02d", years, months);
}

String dayTimeText(const SQL::Interval& v) {
    // Fractions are cut to six digits as in timeText. The sign rule matches yearMonthText: any
    // negative part prints every part negated behind one '-'.
    int32_t micros = v.fracs / 1000;
    if (v.days < 0 || v.hours < 0 || v.mins < 0 || v.secs < 0 || v.fracs < 0)
        return String::format(L"-%d %02d:%02d:%02d.%06d", -v.days, -v.hours, -v.mins, -v.secs, -micros);
    return String::format(L"+%d %02d:%02d:%02d.%06d", v.days, v.hours, v.mins, v.secs, micros);
}

// Whole days and milliseconds, computed in 64 bits.
ZRN_NS::Interval makeInterval(int64_t days, int64_t hours, int64_t mins, int64_t secs, int64_t millis) {
    ZRN_NS::Interval result;
    // Each unit is scaled to milliseconds before adding. For example, 1 day and 2 hours give
    // 86400000 + 7200000 = 93600000. The 64-bit parameters keep the products from overflowing.
    result.assign(days * 86400000LL + hours * 3600000LL + mins * 60000LL + secs * 1000LL + millis);
    return result;
}

}  // namespace

// ---- description ----

const String& SQLField::name() const {
    ZRN_ASSERT(__handle != NULL);
    return __handle->name();
}

DataType SQLField::dataType() const {
    ZRN_ASSERT(__handle != NULL);
    return __handle->dataType();
}

const wchar_t* SQLField::dataTypeName() const {
    return SQL::dataTypeName(__handle->dataType());
}

const wchar_t* SQLField::serverDataTypeName() const {
    ZRN_ASSERT(__handle != NULL);
    return __handle->serverDataTypeName();
}

short SQLField::precision() const {
    ZRN_ASSERT(__handle != NULL);
    return __handle->precision();
}

short SQLField::scale() const {
    ZRN_ASSERT(__handle != NULL);
    return __handle->scale();
}

bool SQLField::checkedIsNull() {
    ZRN_ASSERT(__handle != NULL);
    // size starts at (size_t)-1, and the driver replaces it for a non-NULL value. A size still at
    // that mark therefore means NULL. A driver failure throws instead of reporting NULL.
    size_t size = (size_t)-1;
    if (!__handle->getNull(&size))
        throwDriverFailure();
    return size == (size_t)-1;
}

void SQLField::throwDriverFailure() {
    // A NULL cause makes the SQLException read the driver's message from this field's connection.
    throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

size_t SQLField::getDataSize(bool max) {
    ZRN_ASSERT(__handle != NULL);
    // max asks for the column's largest size rather than the current value's. A failed call throws
    // with the driver's message.
    size_t size = 0;
    if (!__handle->getDataSize(&size, max))
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
    return size;
}

// A NULL value is the driver layer's refusal (eValueIsNull), thrown as an SQLException.
inline void SQLField::readData(void* buf, size_t* size, DataType bufType) {
    ZRN_ASSERT(__handle != NULL);
    // size is in and out: the buffer's capacity on entry, and the bytes written on return.
    if (!__handle->getData(buf, size, bufType))
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

void SQLField::getData(void* buf, size_t* size, DataType bufType) {
    readData(buf, size, bufType);
}

// ---- typed getters ----

#define ZRN_FIELD_GETTER(T, bufType, check)    \
    void SQLField::getValue(T& out) {          \
        ZRN_ASSERT(check);                     \
        size_t size = sizeof(T);               \
        readData(&out, &size, bufType);        \
    }

// Each getter passes sizeof(T) as the capacity, so the driver converts into exactly that width;
// for example, int16_t reads two bytes as typeInteger. The assertion limits each getter to its
// matching column types, plus typeNumeric for the numeric ones.
ZRN_FIELD_GETTER(int8_t, typeInteger, dataType() == SQL::typeInteger || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(int16_t, typeInteger, dataType() == SQL::typeInteger || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(int32_t, typeInteger, dataType() == SQL::typeInteger || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(int64_t, typeInteger, dataType() == SQL::typeInteger || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(uint8_t, typeUInteger, dataType() == SQL::typeUInteger || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(uint16_t, typeUInteger, dataType() == SQL::typeUInteger || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(uint32_t, typeUInteger, dataType() == SQL::typeUInteger || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(uint64_t, typeUInteger, dataType() == SQL::typeUInteger || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(float, typeFloat, dataType() == SQL::typeFloat || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(double, typeFloat, dataType() == SQL::typeFloat || dataType() == SQL::typeNumeric)
ZRN_FIELD_GETTER(SQL::Date, typeDate, dataType() == SQL::typeDate)
ZRN_FIELD_GETTER(SQL::Time, typeTime, dataType() == SQL::typeTime || dataType() == SQL::typeTimeTz)
ZRN_FIELD_GETTER(SQL::TimeStamp, typeTimeStamp,
                 dataType() == SQL::typeTimeStamp || dataType() == SQL::typeTimeStampTz)
ZRN_FIELD_GETTER(SQL::Interval, typeInterval,
                 dataType() == SQL::typeInterval || dataType() == SQL::typeIntervalYm ||
                     dataType() == SQL::typeIntervalDs)

#undef ZRN_FIELD_GETTER

void SQLField::getValue(ByteString& out, DataType bufType) {
    // A date or time stamp is read as its text where the driver keeps one.
    ZRN_ASSERT(isTextType(dataType()) || isBinaryType(dataType()) || SQL::__calendarAsText(bufType, dataType()));
    ZRN_ASSERT(bufType == SQL::typeText || bufType == SQL::typeBinary);
    // dataSize sizes the buffer from the current value. getData then rewrites size with the bytes
    // actually delivered.
    size_t size = dataSize();
    ZRN_ASSERT(size <= UINT32_MAX);
    ByteBuffer* buf = ByteBuffer::create(size);
    if (buf == NULL)
        throw ZRN_NEW OutOfMemoryException();
    // The buffer is released before rethrowing, so a failed read keeps no reference to it.
    try {
        getData(buf->data(), &size, bufType);
    } catch (...) {
        buf->release();
        throw;
    }
    // The length is the delivered size, and the trailing zero lets the bytes also be read as a C
    // string.
    buf->__dataLength = size;
    buf->data()[size] = '\0';
    // This release pairs with create. It comes after out.assign so the buffer is not dropped
    // before out has been given it.
    out.assign(buf);
    buf->release();
}

void SQLField::getValue(String& out) {
    ZRN_ASSERT(isTextType(dataType()));
    ByteString bytes;
    getValue(bytes, typeText);
    try {
        // A decoding failure becomes an SQLException that carries the decoder's exception as its
        // cause, with the column appended to the text.
        out = UTF8Decoder::decode(bytes);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(this, e);
    }
}

void SQLField::getValue(OutputStream& out, size_t size) {
    ZRN_ASSERT(dataType() == SQL::typeText || dataType() == SQL::typeBinary || dataType() == SQL::typeLongText ||
               dataType() == SQL::typeLongBinary || dataType() == SQL::typeClob || dataType() == SQL::typeBlob);
    // The stream itself is passed as the buffer, and typeOutputStream tells the driver to write
    // into it. size is passed by address, as in any other read.
    getData(&out, &size, typeOutputStream);
}

// ---- conversions ----

bool SQLField::asBoolean() {
    switch (dataType()) {
    case typeText: {
        String text;
        getValue(text);
        // A one-character text is false only for ' ', '0', 'f' or 'F'; "T" and "1" are true.
        if (text.length() == 1) {
            wchar_t c = text.data()[0];
            return !(c == L' ' || c == L'0' || c == L'f' || c == L'F');
        }
        // Longer text is false only when every character is a space or '0'. For example, " 00 " is
        // false and "10" is true. Empty text is false.
        for (size_t i = 0; i < text.length(); i++) {
            if (text.data()[i] != L' ' && text.data()[i] != L'0')
                return true;
        }
        return false;
    }
    case typeInteger: {
        int64_t v;
        getValue(v);
        return v != 0;
    }
    case typeUInteger: {
        uint64_t v;
        getValue(v);
        return v != 0;
    }
    case typeFloat: {
        double v;
        getValue(v);
        return v != 0.0;
    }
    case typeNumeric: {
        String text;
        getValue(text);
        // Numeric text is true as soon as a digit 1-9 appears, or any character that is neither a
        // digit nor '.'. For example, "0.000" is false and "0.25" is true.
        for (size_t i = 0; i < text.length(); i++) {
            wchar_t c = text.data()[i];
            if ((c >= L'1' && c <= L'9') || (!(c >= L'0' && c <= L'9') && c != L'.'))
                return true;
        }
        return false;
    }
    default:
        throw ZRN_NEW SQLException(this, L"asBoolean", SQLException::eConvertImpossible);
    }
}

namespace {

// Integer and UInteger columns, read in 32 or 64 bits by their largest size and converted to N.
template <class N>
N integerAs(SQLField& f) {
    // The column's largest size, not the current value's, picks the read width, so every row of
    // one column is read the same way.
    bool wide = f.dataSizeMax() > 4;
    if (f.dataType() == typeInteger) {
        if (wide) {
            int64_t v;
            f.getValue(v);
            return (N)v;
        }
        // asInt32 only reaches this narrow path when dataSizeMax is at most four bytes.
        int32_t v;
        f.getValue(v);
        return (N)v;
    }
    if (wide) {
        uint64_t v;
        f.getValue(v);
        return (N)v;
    }
    uint32_t v;
    f.getValue(v);
    return (N)v;
}

// The whole part of a floating-point value as I; NaN and values beyond I (2^63 for 64 bits
// included) are out of range.
template <class I>
I wholeAs(SQLField& f, double v, const wchar_t* access) {
    // limit is the magnitude of I's minimum, e.g. 2147483648 for int32_t, so the accepted range is
    // [-2147483648, 2147483648). modf truncates toward zero, so 2147483647.9 passes as 2147483647
    // and -3.7 becomes -3. NaN fails both comparisons and is rejected.
    constexpr double limit = -(double)std::numeric_limits<I>::min();
    double whole;
    modf(v, &whole);
    if (!(whole >= -limit && whole < limit))
        throw ZRN_NEW SQLException(&f, access, SQLException::eConvertOutOfRange);
    return (I)whole;
}

// A text column as an integer: cut at the first '.', or through Double when it has an exponent.
template <class I>
I textAsInteger(SQLField& f, I (*parse)(const wchar_t*, unsigned), const wchar_t* access) {
    String text;
    f.getValue(text);
    try {
        // Without an exponent, the text is cut at its first '.', so "12.9" parses as 12 in base
        // 10. With an exponent it goes through Double::parse and wholeAs, so "1.5e3" gives 1500.
        if (text.indexOf(L'e', 0) == (size_t)-1 && text.indexOf(L'E', 0) == (size_t)-1) {
            size_t dot = text.indexOf(L'.', 0);
            return parse((dot == (size_t)-1 ? text : text.left(dot)).data(), 10);
        }
        return wholeAs<I>(f, Double::parse(text.data()), access);
    } catch (NumericConvertException* e) {
        throw ZRN_NEW SQLException(&f, access, e);
    }
}

// A text column parsed by a floating-point parser.
template <class F>
F textAsFloat(SQLField& f, F (*parse)(const wchar_t*), const wchar_t* access) {
    String text;
    f.getValue(text);
    try {
        // The parser sees the whole text, and its failures are wrapped the same way as in
        // textAsInteger.
        return parse(text.data());
    } catch (NumericConvertException* e) {
        throw ZRN_NEW SQLException(&f, access, e);
    }
}

}  // namespace

int SQLField::asInt32() {
    switch (dataType()) {
    case typeInteger:
        // A wide signed value is range-checked before narrowing; for example, 3000000000 throws
        // eConvertOutOfRange. Narrower columns go straight through integerAs.
        if (dataSizeMax() > 4) {
            int64_t v;
            getValue(v);
            if (v < INT32_MIN || v > INT32_MAX)
                throw ZRN_NEW SQLException(this, L"asInt32", SQLException::eConvertOutOfRange);
            return (int)v;
        }
        return integerAs<int>(*this);
    case typeUInteger:
        if (dataSizeMax() > 4) {
            uint64_t v;
            getValue(v);
            // The bound is that of the unsigned 32-bit range; the low 32 bits come back.
            if (v > 4294967295ULL)
                throw ZRN_NEW SQLException(this, L"asInt32", SQLException::eConvertOutOfRange);
            return (int)(uint32_t)v;
        }
        return integerAs<int>(*this);
    case typeFloat: {
        double v;
        getValue(v);
        // Only the whole part is kept, so 7.9 gives 7. Values outside the int32_t range throw from
        // wholeAs.
        return wholeAs<int32_t>(*this, v, L"asInt32");
    }
    case typeNumeric: {
        // typeNumeric is read straight as int32_t, which leaves the conversion to the driver.
        int32_t v;
        getValue(v);
        return v;
    }
    case typeText:
        return textAsInteger<int>(*this, &Int32::parse, L"asInt32");
    default:
        throw ZRN_NEW SQLException(this, L"asInt32", SQLException::eConvertImpossible);
    }
}

int64_t SQLField::asInt64() {
    switch (dataType()) {
    // Integer and numeric columns are both read at the full 64-bit width, so no narrowing is
    // needed.
    case typeInteger:
    case typeNumeric: {
        int64_t v;
        getValue(v);
        return v;
    }
    case typeUInteger: {
        uint64_t v;
        getValue(v);
        return (int64_t)v;
    }
    case typeFloat: {
        double v;
        getValue(v);
        return wholeAs<int64_t>(*this, v, L"asInt64");
    }
    case typeText:
        return textAsInteger<long long>(*this, &Int64::parse, L"asInt64");
    default:
        throw ZRN_NEW SQLException(this, L"asInt64", SQLException::eConvertImpossible);
    }
}

float SQLField::asSingle() {
    switch (dataType()) {
    case typeInteger:
    case typeUInteger:
        return integerAs<float>(*this);
    case typeFloat: {
        // A column of at most four bytes is read directly as float. Wider columns are read as
        // double and checked against the largest finite float, about 3.4e38; NaN fails this check
        // too.
        if (dataSizeMax() < 5) {
            float v;
            getValue(v);
            return v;
        }
        double v;
        getValue(v);
        if (!(v >= -3.4028234663852886e38 && v <= 3.4028234663852886e38))
            throw ZRN_NEW SQLException(this, L"asSingle", SQLException::eConvertOutOfRange);
        return (float)v;
    }
    case typeNumeric: {
        float v;
        getValue(v);
        return v;
    }
    case typeText:
        return textAsFloat<float>(*this, &Single::parse, L"asSingle");
    default:
        throw ZRN_NEW SQLException(this, L"asSingle", SQLException::eConvertImpossible);
    }
}

double SQLField::asDouble() {
    switch (dataType()) {
    case typeInteger:
    case typeUInteger:
        // integerAs reads by the column's largest size and converts the result, so a 64-bit column
        // is read as int64_t first.
        return integerAs<double>(*this);
    case typeFloat:
    case typeNumeric: {
        double v;
        getValue(v);
        return v;
    }
    case typeText:
        return textAsFloat<double>(*this, &Double::parse, L"asDouble");
    default:
        throw ZRN_NEW SQLException(this, L"asDouble", SQLException::eConvertImpossible);
    }
}

ZRN_NS::Date SQLField::asDate() {
    ZRN_NS::Date result;
    switch (dataType()) {
    case typeDate: {
        SQL::Date v;
        getValue(v);
        result.assign(v.year, v.month, v.day);
        return result;
    }
    // A time stamp gives its date part; its time is dropped.
    case typeTimeStamp:
    case typeTimeStampTz: {
        SQL::TimeStamp v;
        getValue(v);
        result.assign(v.year, v.month, v.day);
        return result;
    }
    default:
        throw ZRN_NEW SQLException(this, L"asDate", SQLException::eConvertImpossible);
    }
}

ZRN_NS::Time SQLField::asTime() {
    ZRN_NS::Time result;
    switch (dataType()) {
    case typeTime:
    case typeTimeTz: {
        SQL::Time v;
        getValue(v);
        // frac / 1000000 supplies the fourth argument of Time::assign; for example, a frac of
        // 123456789 passes 123.
        result.assign(v.hour, v.min, v.sec, (int)(v.frac / 1000000));
        return result;
    }
    case typeTimeStamp:
    case typeTimeStampTz: {
        SQL::TimeStamp v;
        getValue(v);
        result.assign(v.hour, v.min, v.sec, (int)(v.frac / 1000000));
        return result;
    }
    default:
        throw ZRN_NEW SQLException(this, L"asTime", SQLException::eConvertImpossible);
    }
}

DateTime SQLField::asDateTime() {
    DateTime result;
    switch (dataType()) {
    case typeTimeStamp:
    case typeTimeStampTz: {
        SQL::TimeStamp v;
        getValue(v);
        result.assign(v.year, v.month, v.day, v.hour, v.min, v.sec, (int)(v.frac / 1000000));
        return result;
    }
    // A date alone fills only result.date(), and a time alone only result.time(). The other part
    // keeps what DateTime's default construction gave it.
    case typeDate: {
        SQL::Date v;
        getValue(v);
        result.date().assign(v.year, v.month, v.day);
        return result;
    }
    case typeTime:
    case typeTimeTz: {
        SQL::Time v;
        getValue(v);
        result.time().assign(v.hour, v.min, v.sec, (int)(v.frac / 1000000));
        return result;
    }
    default:
        throw ZRN_NEW SQLException(this, L"asDateTime", SQLException::eConvertImpossible);
    }
}

ZRN_NS::Interval SQLField::asInterval() {
    SQL::Interval v;
    switch (dataType()) {
    case typeInterval:
        getValue(v);
        // Years are checked first: 5965231 * 360 = 2147483160 days, just under INT32_MAX.
        if (v.years > MAX_INTERVAL_YEARS || v.years < -MAX_INTERVAL_YEARS)
            throw ZRN_NEW SQLException(this, L"asInterval", SQLException::eConvertOutOfRange);
        // Years count as 360 days and months as 30. For example, 1 year, 2 months and 3 days give
        // 360 + 60 + 3 = 423 days, before the time parts are added in milliseconds.
        return makeInterval((int64_t)v.days + (int64_t)v.years * 360 + (int64_t)v.months * 30, v.hours, v.mins,
                            v.secs, v.fracs / 1000000);
    case typeIntervalYm:
        getValue(v);
        if (v.years > MAX_INTERVAL_YEARS || v.years < -MAX_INTERVAL_YEARS)
            throw ZRN_NEW SQLException(this, L"asInterval", SQLException::eConvertOutOfRange);
        return makeInterval((int64_t)v.years * 360 + (int64_t)v.months * 30, 0, 0, 0, 0);
    case typeIntervalDs:
        getValue(v);
        // A day-to-second interval has no year or month parts, so it skips the year check.
        return makeInterval(v.days, v.hours, v.mins, v.secs, v.fracs / 1000000);
    default:
        throw ZRN_NEW SQLException(this, L"asInterval", SQLException::eConvertImpossible);
    }
}

String SQLField::asString() {
    // Here the current value's size picks the width, so a 4-byte integer reads as int32_t. The as*
    // conversions use dataSizeMax instead.
    size_t size = dataSize();
    switch (dataType()) {
    case typeInteger:
        if (size > 4) {
            int64_t v;
            getValue(v);
            return Int64::toString(v, 10);
        } else {
            int32_t v;
            getValue(v);
            return Int32::toString(v, 10);
        }
    case typeUInteger:
        if (size > 4) {
            uint64_t v;
            getValue(v);
            return UInt64::toString(v, 10);
        } else {
            uint32_t v;
            getValue(v);
            return UInt32::toString(v, 10);
        }
    case typeFloat:
        // Only a four-byte float is read as float; any other size is read as double.
        if (size == 4) {
            float v;
            getValue(v);
            return Single::toString(v, (const wchar_t*)NULL);
        } else {
            double v;
            getValue(v);
            return Double::toString(v, (const wchar_t*)NULL);
        }
    case typeNumeric:
    case typeText:
    case typeLongText:
    case typeClob: {
        String text;
        getValue(text);
        return text;
    }
    case typeDate: {
        SQL::Date v;
        getValue(v);
        String s = dateText(v.year, v.month, v.day);
        return v.year < 0 ? s + L" BC" : s;
    }
    case typeTime:
    case typeTimeTz: {
        SQL::Time v;
        getValue(v);
        String s = timeText(v.hour, v.min, v.sec, v.frac);
        // The zone is appended only for typeTimeTz; for example, a tzoff of 60 adds " +01:00".
        return dataType() == typeTimeTz ? s + zoneText(v.tzoff) : s;
    }
    case typeTimeStamp:
    case typeTimeStampTz: {
        SQL::TimeStamp v;
        getValue(v);
        String s = dateText(v.year, v.month, v.day) + L" " + timeText(v.hour, v.min, v.sec, v.frac);
        // Here the zone goes before the " BC" suffix.
        if (dataType() == typeTimeStampTz)
            s = s + zoneText(v.tzoff);
        return v.year < 0 ? s + L" BC" : s;
    }
    case typeIntervalYm: {
        SQL::Interval v;
        getValue(v);
        return yearMonthText(v.years, v.months);
    }
    case typeIntervalDs: {
        SQL::Interval v;
        getValue(v);
        return dayTimeText(v);
    }
    case typeInterval: {
        SQL::Interval v;
        getValue(v);
        // Any nonzero year or month picks the year-month form. Otherwise the day-to-second form is
        // used; for example, 0 years, 0 months and 3 days give "+3 00:00:00.000000".
        if (v.years < 0 || v.months < 0 || v.years > 0 || v.months >= 1)
            return yearMonthText(v.years, v.months);
        return dayTimeText(v);
    }
    case typeBinary:
    case typeLongBinary:
    case typeBlob: {
        ByteString bytes;
        getValue(bytes, typeBinary);
        return String::tryString(bytes, 20);
    }
    default:
        ZRN_ASSERT(false);
        return String();
    }
}

String SQLField::asStringF(const wchar_t* format) {
    size_t size = dataSize();
    // tm starts zeroed with tm_isdst set to -1. Fields a type leaves unset, such as a time's date
    // parts, therefore stay zero.
    struct tm tm = {};
    tm.tm_isdst = -1;
    switch (dataType()) {
    case typeInteger:
        if (size > 4) {
            int64_t v;
            getValue(v);
            return Int64::toString(v, format);
        } else {
            int32_t v;
            getValue(v);
            return Int32::toString(v, format);
        }
    case typeUInteger:
        if (size > 4) {
            uint64_t v;
            getValue(v);
            return UInt64::toString(v, format);
        } else {
            uint32_t v;
            getValue(v);
            return UInt32::toString(v, format);
        }
    case typeFloat:
        if (size == 4) {
            float v;
            getValue(v);
            return Single::toString(v, format);
        } else {
            double v;
            getValue(v);
            return Double::toString(v, format);
        }
    case typeDate: {
        SQL::Date v;
        getValue(v);
        // tm counts years from 1900 and months from 0, so year 2000 and month 1 become 100 and 0.
        tm.tm_year = v.year - 1900;
        tm.tm_mon = v.month - 1;
        tm.tm_mday = v.day;
        // A NULL format picks the default for each type.
        return formatTm(tm, format != NULL ? format : L"%Y-%m-%d");
    }
    case typeTime:
    case typeTimeTz: {
        SQL::Time v;
        getValue(v);
        tm.tm_hour = v.hour;
        tm.tm_min = v.min;
        tm.tm_sec = v.sec;
        return formatTm(tm, format != NULL ? format : L"%H:%M:%S");
    }
    case typeTimeStamp:
    case typeTimeStampTz: {
        SQL::TimeStamp v;
        getValue(v);
        tm.tm_year = v.year - 1900;
        tm.tm_mon = v.month - 1;
        tm.tm_mday = v.day;
        tm.tm_hour = v.hour;
        tm.tm_min = v.min;
        tm.tm_sec = v.sec;
        return formatTm(tm, format != NULL ? format : L"%Y-%m-%d %H:%M:%S");
    }
    case typeNumeric:
    case typeText:
    case typeLongText:
    case typeClob:
    case typeInterval:
    case typeIntervalYm:
    case typeIntervalDs:
    case typeBinary:
    case typeLongBinary:
    case typeBlob:
        // These types ignore format and fall back to asString.
        return asString();
    default:
        ZRN_ASSERT(false);
        return String();
    }
}

String SQLField::formatTm(const struct tm& tm, const wchar_t* format) {
    wchar_t buf[256];
    // wcsftime returns 0 when the result does not fit in 256 wide characters, so an over-long
    // result comes back as an empty string.
    size_t n = wcsftime(buf, 256, format, &tm);
    return String(buf, n);
}

}  // namespace ZRN_NS
