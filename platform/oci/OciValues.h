// Value forms of the stand-in client: exact decimal numbers, date-times and intervals, and their
// texts as the SQLite store keeps them.
#pragma once

#include "platform/ExactDecimal.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ociStandIn {

// A number: the exact decimal both stand-ins share.
using Decimal = zrnPlatform::ExactDecimal;

// A number text with optional blanks (line ends among them), sign and exponent.
bool parseNumber(const char* text, size_t len, Decimal& out);
// The value as a column of that precision and scale keeps it: rounded to the scale (scale -127: a
// floating column of binary precision, precision 0: NUMBER without precision); false when the
// digits before the point do not fit the precision.
bool fitColumn(Decimal& d, int precision, int scale);
// The text of the number format TM (text minimum): the plain text unless the server's (no zero
// before the point) passes 64 characters, then the fewest digits in scientific notation with an
// exponent of at least two digits (1.2345E-129). With leadingZero, a zero before the point.
std::string minimumText(const Decimal& d, bool leadingZero);
// The 22-byte client form; false when the number has more than 38 digits or its exponent is out of
// the client's range.
bool encodeNumber(const Decimal& d, unsigned char out[22]);
bool decodeNumber(const unsigned char in[22], Decimal& out);

struct DateTimeValue {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t nanos = 0;
    bool hasZone = false;
    int zoneMinutes = 0;  // east of UTC

    bool valid() const;
    // "YYYY-MM-DD HH:MM:SS[.fffffffff][ +HH:MM]" and the shorter forms the store may hold.
    static bool parse(std::string_view text, DateTimeValue& out);
    // The session's default forms (territory AMERICA) as the server reads them: DD-MON-RR for a
    // DATE; for a TIMESTAMP also DD-MON-RR HH.MI.SSXFF AM, with a zone TZH:TZM after it (the month
    // by its abbreviation or name in any case, any punctuation for a separator, a year of four
    // digits as written, of two by the RR rule). Reads only the date's fields (valid() tells the rest).
    static bool parseDefaultForm(std::string_view text, bool withTime, DateTimeValue& out);
    std::string toText(bool fraction) const;
    // Shifts the value by minutes (used to move between zones).
    void addMinutes(int64_t minutes);
    // Its date as days from 1970-01-01, and back, in the server's calendar: Julian before
    // 1582-10-15 (1582-10-05 to 1582-10-14 do not exist), Gregorian from it. The year -1 is 1 BC,
    // the calendar's year 0 (the server has no year 0), so -1, -5, ... -4709 are leap years.
    int64_t days() const;
    void setDays(int64_t days);
    // Its month counted from January of 1 BC, and back.
    int64_t months() const;
    void setMonths(int64_t months);
};

// Why a text is no DATE: the server's code and message.
std::string dateTextError(const std::string& text);

// The zone offset of the process's local time at that local date-time (the session zone).
int sessionZoneMinutes(const DateTimeValue& at);
// Gives a date-time without zone the session's zone at its time of day; one with a zone keeps it.
void takeSessionZone(DateTimeValue& t);
bool parseZone(const char* text, size_t len, int& minutes);

struct IntervalValue {
    bool yearMonth = false;
    int32_t years = 0, months = 0;
    int32_t days = 0, hours = 0, minutes = 0, seconds = 0, nanos = 0;

    bool valid() const;
    static bool parse(const std::string& text, bool yearMonth, IntervalValue& out);
    std::string toText() const;
    // The text the server writes for it: +YY-MM, +DD HH:MI:SS.FFFFFF with two digits at least for
    // the leading field and six for the fraction (nine when it has them).
    std::string serverText() const;
};

}  // namespace ociStandIn
