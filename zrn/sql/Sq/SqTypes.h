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
// A date or time stamp text of the PostgreSQL driver's results as a record: eOutOfRange for what the records cannot hold (the
// years -9999 to 9999, no infinity: PostgreSQL's "infinity", "-infinity", "294276-12-31"), whose
// text still reads as text; eInvalidData for a text that is no date.
Error __decode_timestamp_text(const char* text, size_t n, TimeStamp& ts);
// A stored date, time or time stamp as SQLite's date functions read it, with the calendar's ranges:
// [-]YYYY-MM-DD, then blanks or T's and a time, or a time alone (on 2000-01-01, as SQLite takes it);
// a time is HH:MM, HH:MM:SS or HH:MM:SS.fraction (every digit read, cut to nanoseconds), then blanks,
// Z or +-HH:MM (kept as the offset) and blanks. A decimal number reads as __decode_timestamp_auto.
// eInvalidData for a text that names no date or time of the calendar (month 13, 31 February, hour
// 24, a two-digit year, text after it); eOutOfRange for what the records cannot hold (PostgreSQL's
// "infinity", "-infinity", years of more than four digits), whose text still reads as text.
Error __decode_sqlite_timestamp(const char* text, size_t n, TimeStamp& ts);
// A number as SQLite's date functions read it with the 'auto' modifier: from 0 to under 5373484.5 a
// Julian day number, else Unix seconds up to 9999-12-31 23:59:59; to the millisecond, as SQLite rounds.
bool __decode_timestamp_auto(double number, TimeStamp& ts);
// A decoded date, time or time stamp into the record of bufType (typeDate, typeTime or typeTimeStamp),
// as SQLite's functions give it: a date is the day of the UTC instant, as date() gives it for a time
// stamp with an offset; a time keeps the offset. buf holds a record of that type.
void __calendar_record(TimeStamp ts, DataType bufType, void* buf);
// ISO 8601 duration: P1Y2M3DT4H5M6.000000007S.
bool __decode_interval_iso(const char* text, const char** end, Interval& iv);
bool __decode_timestamp_julianday(double day, TimeStamp& ts);

}  // namespace SQL
}  // namespace ZRN_NS
