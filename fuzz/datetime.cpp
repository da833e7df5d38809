// Date, time, timestamp and interval texts as SQLite stores them.
#include "fuzz/FuzzSupport.h"
#include "zrn/sql/Sq/SqTypes.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const std::string text((const char*)data, size);  // NUL-terminated copy
    const char* end = nullptr;
    SQL::TimeStamp ts{};
    if (SQL::__decode_timestamp_iso(text.c_str(), &end, ts))
        fuzz::require(end >= text.c_str() && end <= text.c_str() + text.size(), "timestamp end inside the text");
    // Any bytes, NULs included, bounded by their length; what reads is a moment of the calendar.
    if (SQL::__decode_sqlite_timestamp((const char*)data, size, ts) == SQL::eNoError)
        fuzz::require(ts.month >= 1 && ts.month <= 12 && ts.day >= 1 && ts.day <= 31 && ts.hour < 24 && ts.min < 60 &&
                          ts.sec < 60 && ts.frac < 1000000000 && ts.year != 0,
                      "an SQLite time stamp read is one of the calendar");
    SQL::Interval iv{};
    end = nullptr;
    if (SQL::__decode_interval_iso(text.c_str(), &end, iv))
        fuzz::require(end >= text.c_str() && end <= text.c_str() + text.size(), "interval end inside the text");
    char* stop = nullptr;
    (void)SQL::__strtod_c(text.c_str(), &stop);
    return 0;
}
