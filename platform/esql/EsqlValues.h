// Value forms of the runtime: decimals, dates, DATETIME and INTERVAL values and their texts.
#pragma once

#include "platform/esql/zrnesql.h"

#include <cstdint>
#include <string>

namespace esql {

// Error codes of the conversions.
enum {
    errOverflow = -1200,
    errBadYear = -1204,
    errBadMonth = -1205,
    errBadDay = -1206,
    errNotNumeric = -1213,
    errPrecision = -1226,
    errNoConversion = -1260,
    errDtNonNumeric = -1262,
    errDtField = -1263,
    errDtExtra = -1264,
};

// The pair of a decimal at a position (1 = the last pair before the point); 0 when not stored.
int pairAt(const esql_dec& dec, int position);

// The decimal as text with every significant digit ("-12.5", "0.05", "100").
std::string decText(const esql_dec& dec);

// A text in the plain form of a number ([sign] digits [. digits] [E [sign] digits], digits on at
// least one side of the point) read in the C locale; false for any other text (hex, INF, NAN).
bool numberText(const std::string& text, double& out);

// A text in that plain form (blanks around it allowed) as the significant digits of
// 0.digits x 10^point, without leading or trailing zeros (none for zero); -1213 for other text.
int readDecimal(const std::string& text, bool& negative, std::string& digits, long& point);

// The whole part of a number text, exactly (the fraction is cut off); -1213 for text that is no
// number, -1200 beyond 64 bits.
int integerOfText(const std::string& text, int64_t& out);

// Fits a decimal text to a DECIMAL(precision, scale) column (scale 255: floating, precision
// significant digits): 0 with out empty when the value stays as it is, 0 with the rounded text in
// out, -1226 when the digits before the point do not fit, -1213 when the text is no number.
int fitDecimalText(const std::string& text, int precision, int scale, std::string& out);

// A year written with one or two digits as one of the current century (DBCENTURY's default R).
int centuryYear(int year);

// Days since 1899-12-31 and back.
int32_t daysFromCivil(int y, int m, int d);
void civilFromDays(int32_t day, int* y, int* m, int* d);

// A DATETIME by its fields (fraction in microseconds).
struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t micro = 0;
};
DateTime decodeDateTime(const esql_dtime& value);
int encodeDateTime(const DateTime& dt, int qual, esql_dtime* value);
std::string dateTimeText(const DateTime& dt, int qual);

// The local date and time of now.
DateTime localNow();

// A DATETIME of the qualifier from as one of the qualifier to, as EXTEND makes it: the fields both
// have are kept, those to gives more are dropped, leading fields it lacks come from now, trailing
// ones are 1 (MONTH, DAY) or 0; -1267 when the date made that way does not exist.
int extendDateTime(const DateTime& value, int from, int to, const DateTime& now, DateTime& out);

// A count of microseconds wide enough for every INTERVAL (999,999,999 days pass 64 bits).
using Micros = __int128;

// An INTERVAL as months (year-month class) or microseconds (day-time class).
struct Interval {
    bool yearMonth = false;
    bool negative = false;
    int64_t months = 0;
    Micros micro = 0;
};
Interval decodeInterval(const esql_dtime& value);
int encodeInterval(const Interval& iv, int qual, esql_dtime* value);
std::string intervalText(const Interval& iv, int qual);

// Digits a field takes in a qualifier and the text of a qualifier's fraction digits.
int fieldDigits(int field);
// Digit count of a DATETIME qualifier from start to end (leading field at its natural width).
int dateTimeDigits(int start, int end);

}  // namespace esql
