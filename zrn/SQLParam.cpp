// Setting parameter values: every value ends in one typed buffer handed to the driver parameter.
#define ZRN_SOURCE_FILE "zrn/SQLParam"
#include "zrn/SQLParam.h"

#include "zrn/CharsetEncoder.h"
#include "zrn/DateTime.h"
#include "zrn/LibMain.h"
#include "zrn/Decimal.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/InputStream.h"

#include <string>


namespace ZRN_NS {

using namespace SQL;

namespace {

// Picks the buffer type from the SQL type: binary, long binary and BLOB take a typeBinary buffer,
// while every other SQL type (text, numeric, CLOB) takes typeText, so the pair passes the forWrite
// compatibility test.
bool isBinaryType(DataType t) {
    return t == typeBinary || t == typeLongBinary || t == typeBlob;
}

// Time carries milliseconds but rec.frac is in nanoseconds, so 250 ms becomes 250000000. tzoff is
// copied unchanged; the callers pass INT16_MIN for a value without a zone.
void fillTime(SQL::Time& rec, const ZRN_NS::Time& value, short tzoff) {
    int hour, minute, second, msecond;
    value.decode(hour, minute, second, msecond);
    rec.hour = (uint8_t)hour;
    rec.min = (uint8_t)minute;
    rec.sec = (uint8_t)second;
    rec.frac = (uint32_t)msecond * 1000000u;
    rec.tzoff = tzoff;
}

}  // namespace

// Clears the name's first place and then each other place, so every marker of a repeated name
// reads NULL.
void SQLParam::setNull() {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(dynamic_cast<SQL::Param*>(__handle) != NULL);
    static_cast<SQL::Param*>(__handle)->setNull();
    for (size_t i = 0; i < __otherCount; i++)
        __others[i]->setNull();
}

// With no other places there is a single driver call. When the driver refuses, it has already
// recorded the error on the connection, and the SQLException is built from this parameter without
// a cause.
inline void SQLParam::writeData(void* _val, size_t size, DataType valType, DataType sqlType) {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(dynamic_cast<SQL::Param*>(__handle) != NULL);
    ZRN_ASSERT(_val != NULL);
    if (__otherCount > 0) {
        writeEveryPlace(_val, size, valType, sqlType);
        return;
    }
    if (!static_cast<SQL::Param*>(__handle)->setData(_val, size, valType, sqlType))
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

// The first place is written before the others. A refusal at a later place throws after the
// earlier places have already taken the value.
__attribute__((noinline)) void SQLParam::writeEveryPlace(void* _val, size_t size, DataType valType,
                                                         DataType sqlType) {
    // For size 20000, reads of 8192, 8192 and 3616 bytes fill the string. A read of 0 ends the
    // loop early, so fewer than size bytes can be sent.
    if (valType == typeInputStream) {
        // A stream is read once: a name written at several places takes its bytes at each.
        InputStream& in = *static_cast<InputStream*>(_val);
        std::string bytes;
        char buf[8192];
        for (size_t left = size; left > 0;) {
            const size_t n = in.read(buf, left < sizeof buf ? left : sizeof buf);
            if (n == 0)
                break;
            bytes.append(buf, n);
            left -= n;
        }
        // The bytes are held in __bytesValue so the buffer handed to every place stays alive after
        // this call returns.
        __bytesValue = ByteString(bytes.data(), bytes.size());
        _val = const_cast<char*>(__bytesValue.data());
        size = __bytesValue.length();
        // The stream is now a plain buffer, so its type follows the SQL type as in the other byte
        // setters.
        valType = isBinaryType(sqlType) ? typeBinary : typeText;
    }
    if (!static_cast<SQL::Param*>(__handle)->setData(_val, size, valType, sqlType))
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
    for (size_t i = 0; i < __otherCount; i++) {
        if (!__others[i]->setData(_val, size, valType, sqlType))
            throw ZRN_NEW SQLException(this, (Exception*)NULL);
    }
}

void SQLParam::setData(void* _val, size_t size, DataType valType, DataType sqlType) {
    writeData(_val, size, valType, sqlType);
}

void SQLParam::setOutputType(DataType type) {
    ZRN_ASSERT(__handle != NULL);
    if (!static_cast<SQL::Param*>(__handle)->setOutputType(type))
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
    for (size_t i = 0; i < __otherCount; i++) {
        if (!__others[i]->setOutputType(type))
            throw ZRN_NEW SQLException(this, (Exception*)NULL);
    }
}

// Buffer and SQL type are the same, and the width comes from sizeof: an int16_t goes as 2 bytes of
// typeInteger.
#define ZRN_PARAM_SETTER(T, valType)                        \
    void SQLParam::setValue(T value) {                      \
        writeData(&value, sizeof(value), valType, valType);   \
    }

ZRN_PARAM_SETTER(int8_t, typeInteger)
ZRN_PARAM_SETTER(int16_t, typeInteger)
ZRN_PARAM_SETTER(int32_t, typeInteger)
ZRN_PARAM_SETTER(int64_t, typeInteger)
ZRN_PARAM_SETTER(uint8_t, typeUInteger)
ZRN_PARAM_SETTER(uint16_t, typeUInteger)
ZRN_PARAM_SETTER(uint32_t, typeUInteger)
ZRN_PARAM_SETTER(uint64_t, typeUInteger)
ZRN_PARAM_SETTER(float, typeFloat)
ZRN_PARAM_SETTER(double, typeFloat)

#undef ZRN_PARAM_SETTER

void SQLParam::setValue(const Decimal& value) {
    // Travels as its decimal text; the String setter hands it on as Text.
    setValue(value.toString(), typeNumeric);
}

void SQLParam::setValue(const ZRN_NS::Date& value) {
    int year, month, day;
    value.decode(year, month, day);
    SQL::Date rec = {(int16_t)year, (uint8_t)month, (uint8_t)day};
    writeData(&rec, sizeof(rec), typeDate, typeDate);
}

void SQLParam::setValue(const ZRN_NS::Time& value, short tzoff) {
    SQL::Time rec = {};
    fillTime(rec, value, tzoff);
    // An offset of INT16_MIN sends the value as typeTime; any other offset sends typeTimeTz.
    writeData(&rec, sizeof(rec), typeTime, tzoff == INT16_MIN ? typeTime : typeTimeTz);
}

void SQLParam::setValue(const DateTime& value, short tzoff) {
    int year, month, day;
    value.date().decode(year, month, day);
    SQL::Time t = {};
    fillTime(t, value.time(), tzoff);
    SQL::TimeStamp rec = {};
    rec.year = (int16_t)year;
    rec.month = (uint8_t)month;
    rec.day = (uint8_t)day;
    rec.hour = t.hour;
    rec.min = t.min;
    rec.sec = t.sec;
    rec.frac = t.frac;
    rec.tzoff = tzoff;
    // The same INT16_MIN rule chooses between typeTimeStamp and typeTimeStampTz.
    writeData(&rec, sizeof(rec), typeTimeStamp, tzoff == INT16_MIN ? typeTimeStamp : typeTimeStampTz);
}

void SQLParam::setValue(const ZRN_NS::Interval& value, DataType _sqlType) {
    ZRN_ASSERT(_sqlType == SQL::typeIntervalYm || _sqlType == SQL::typeIntervalDs);
    int32_t days, ms;
    value.decode(days, ms);
    SQL::Interval rec = {};
    // Year-month uses 360-day years and 30-day months, so 400 days gives 1 year and 1 month, and
    // the 10 days left over are dropped. Day-second splits ms: 3723500 gives 1 hour, 2 minutes, 3
    // seconds and fracs 500000000 ns.
    if (_sqlType == typeIntervalYm) {
        rec.years = (int32_t)(days / 360);
        rec.months = (int8_t)((days % 360) / 30);
    } else {
        rec.days = (int32_t)days;
        rec.hours = (int8_t)(ms / 3600000);
        rec.mins = (int8_t)((ms % 3600000) / 60000);
        rec.secs = (int8_t)((ms % 60000) / 1000);
        rec.fracs = (int32_t)((ms % 1000) * 1000000);
    }
    writeData(&rec, sizeof(rec), typeInterval, _sqlType);
}

// The SQL type argument is ignored, so the text always goes to the driver as typeText.
void SQLParam::setValue(const String& value, DataType) {
    setValue(value.data(), value.length(), typeText);
}

void SQLParam::setValue(const wchar_t* text, size_t length, DataType _sqlType) {
    ZRN_ASSERT(_sqlType == SQL::typeNumeric || _sqlType == SQL::typeText || _sqlType == SQL::typeLongText ||
               _sqlType == SQL::typeClob);
    ByteString bytes;
    // A conversion failure is rethrown as an SQLException for this parameter, with the charset
    // exception as its cause.
    try {
        bytes = UTF8Encoder::encode(text, length);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(this, e);
    }
    setValue(bytes, _sqlType);
}

void SQLParam::setValue(const ByteString& value, DataType _sqlType) {
    ZRN_ASSERT(_sqlType == SQL::typeNumeric || _sqlType == SQL::typeText || _sqlType == SQL::typeLongText ||
               _sqlType == SQL::typeClob || _sqlType == SQL::typeBinary || _sqlType == SQL::typeLongBinary ||
               _sqlType == SQL::typeBlob);
    // The member holds the value, so the buffer given to the driver stays reachable through
    // bytesValue after the caller's argument is gone.
    __bytesValue = value;
    writeData(const_cast<char*>(__bytesValue.data()), __bytesValue.length(),
            isBinaryType(_sqlType) ? typeBinary : typeText, _sqlType);
}

void SQLParam::setValue(const char* bytes, size_t length, DataType _sqlType) {
    ZRN_ASSERT(_sqlType == SQL::typeText || _sqlType == SQL::typeLongText || _sqlType == SQL::typeClob ||
               _sqlType == SQL::typeBinary || _sqlType == SQL::typeLongBinary || _sqlType == SQL::typeBlob);
    // The caller's pointer goes to the driver as it is, without passing through __bytesValue.
    writeData(const_cast<char*>(bytes), length, isBinaryType(_sqlType) ? typeBinary : typeText, _sqlType);
}

void SQLParam::setValue(InputStream& in, size_t size, DataType _sqlType) {
    ZRN_ASSERT(_sqlType == SQL::typeText || _sqlType == SQL::typeLongText || _sqlType == SQL::typeClob ||
               _sqlType == SQL::typeBinary || _sqlType == SQL::typeLongBinary || _sqlType == SQL::typeBlob);
    // The stream travels by address with its byte count. Only writeEveryPlace reads it here, when
    // the name has several places.
    writeData(&in, size, typeInputStream, _sqlType);
}

}  // namespace ZRN_NS
