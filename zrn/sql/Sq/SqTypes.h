// Decoders of the date, time and interval forms SQLite stores, and the storage-class names.
#pragma once

#include "zrn/SQLTypes.h"
#include "zrn/sql/DriverFrame.h"

#include <cstdint>

namespace ZRN_NS {
namespace SQL {

// The storage class name of SQLite's type number ("INTEGER" ... "NULL").
const wchar_t* __dataTypeName(int storageClass);

// ISO 8601 date, time or both: 2024-01-15, 10:20:30-05:30, 2024-01-15T10:20:30.123 BC ...; a year
// without BC written with a minus or as 0000 is astronomical (-0002 is 3 BC, the record's -3).
bool __decode_timestamp_iso(const char* text, const char** end, TimeStamp& ts);
// A stored date or time stamp text as a record: eOutOfRange for what the records cannot hold (the
// years -9999 to 9999, no infinity: PostgreSQL's "infinity", "-infinity", "294276-12-31"), whose
// text still reads as text; eInvalidData for a text that is no date.
Error __decode_timestamp_text(const char* text, size_t n, TimeStamp& ts);
// ISO 8601 duration: P1Y2M3DT4H5M6.000000007S.
bool __decode_interval_iso(const char* text, const char** end, Interval& iv);
bool __decode_timestamp_julianday(double day, TimeStamp& ts);
bool __decode_timestamp_unixepoch(int64_t seconds, TimeStamp& ts);

}  // namespace SQL
}  // namespace ZRN_NS
