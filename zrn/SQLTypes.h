// Vocabulary shared by the core and the driver plug-ins: value and column types, interface error
// codes and the value records. Numeric values and record layouts are binary contract between
// separately built modules and must never change.
#pragma once

#include "zrn/Config.h"

#include <cstddef>
#include <cstdint>

namespace ZRN_NS {
namespace SQL {

enum DataType : int32_t {
    typeUnknown = 0,
    typeInteger = 1,
    typeUInteger = 2,
    typeFloat = 3,
    typeNumeric = 4,
    typeDate = 5,
    typeTime = 6,
    typeTimeTz = 7,
    typeTimeStamp = 8,
    typeTimeStampTz = 9,
    typeInterval = 10,
    typeIntervalYm = 11,
    typeIntervalDs = 12,
    typeText = 13,
    typeBinary = 14,
    typeLongText = 15,
    typeLongBinary = 16,
    typeClob = 17,
    typeBlob = 18,
    typeInputStream = 19,
    typeOutputStream = 20,
};

enum Error : int32_t {
    eNoError = 0,
    eServerError = 1,
    eBadAddress = 2,
    eOutOfMemory = 3,
    eNotSupportMethod = 4,
    eNotSupportStatement = 5,
    eInvalidConnectionString = 6,
    eConnected = 7,
    eNotConnected = 8,
    eInTransaction = 9,
    eNotInTransaction = 10,
    eHaveChildQuery = 11,
    eNoChildQuery = 12,
    eNotAvailable = 13,
    eNotPrepared = 14,
    eNotExecuted = 15,
    eNotFetched = 16,
    eInvalidIndex = 17,
    eValueIsNull = 18,
    eNotSupportDataType = 19,
    eInvalidDataType = 20,
    eInvalidBufferSize = 21,
    eOutOfRange = 22,
    eBytesTruncated = 23,
    eInvalidData = 24,
    eInvalidDataSize = 25,
};

// Value records, passed by pointer; the buffer size handed with one is its sizeof.
struct Date {
    int16_t year;   // -9999..9999, negative before the common era
    uint8_t month;  // 1..12
    uint8_t day;    // 1..31
};

struct Time {
    uint8_t hour;
    uint8_t min;
    uint8_t sec;
    uint32_t frac;  // nanoseconds
    int16_t tzoff;  // minutes east of UTC; INT16_MIN: no zone
};

struct TimeStamp {
    int16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t min;
    uint8_t sec;
    uint32_t frac;
    int16_t tzoff;
};

// Every field carries its own sign.
struct Interval {
    int32_t years;
    int8_t months;
    int32_t days;
    int8_t hours;
    int8_t mins;
    int8_t secs;
    int32_t fracs;  // nanoseconds
};

static_assert(sizeof(DataType) == 4 && sizeof(Error) == 4);
static_assert(sizeof(Date) == 4 && offsetof(Date, month) == 2 && offsetof(Date, day) == 3);
static_assert(sizeof(Time) == 12 && offsetof(Time, sec) == 2 && offsetof(Time, frac) == 4 &&
              offsetof(Time, tzoff) == 8);
static_assert(sizeof(TimeStamp) == 16 && offsetof(TimeStamp, day) == 3 &&
              offsetof(TimeStamp, hour) == 4 && offsetof(TimeStamp, sec) == 6 &&
              offsetof(TimeStamp, frac) == 8 && offsetof(TimeStamp, tzoff) == 12);
static_assert(sizeof(Interval) == 20 && offsetof(Interval, months) == 4 &&
              offsetof(Interval, days) == 8 && offsetof(Interval, hours) == 12 &&
              offsetof(Interval, mins) == 13 && offsetof(Interval, secs) == 14 &&
              offsetof(Interval, fracs) == 16);

// Copies the text of code into buf (no NUL). *len is the capacity on entry and the text length on
// return; a buffer that is too small is left alone and false comes back with the needed length.
ZRN_EXPORT bool getErrorMessage(wchar_t* buf, size_t* len, Error code);

// "typeInteger" and so on.
ZRN_EXPORT const wchar_t* dataTypeName(DataType type);

}  // namespace SQL
}  // namespace ZRN_NS
