// Arithmetic of the runtime by the operands' described types: the type of a result, and the values
// of DATE, DATETIME and INTERVAL operands.
#pragma once

#include "platform/esql/zrnesql.h"

#include <cstdint>
#include <string>

struct sqlite3_context;
struct sqlite3_value;

namespace esql {

enum {
    errDtOperation = -1263,     // an operation a DATE or DATETIME does not take
    errDtIncompatible = -1266,  // DATETIME and INTERVAL operands that do not go together
    errDtRange = -1267,         // a computed date beyond the calendar or a day the month lacks
    errDtOverflow = -1265,      // a computed DATETIME or INTERVAL beyond its qualifier
};

// A described type: ESQL_NULL for one not known.
struct ArithType {
    int16_t type = ESQL_NULL;
    int32_t len = 0;
    static ArithType of(int16_t type, int32_t len) { return ArithType{type, len}; }
};

// The operator text of an arithmetic call: the operator ('+', '-', '*', '/', or 'n' for a negation)
// and the operands' types, "op|type:len|type:len".
std::string arithmeticSpec(char op, const ArithType& a, const ArithType& b);
bool readArithmeticSpec(const char* text, char& op, ArithType& a, ArithType& b);

// The type the server describes for a op b: DECIMAL(p,s) by its rules for each operator (MONEY when
// an operand is MONEY; an integer counts as DECIMAL(5|10|19, 0)), FLOAT beside a float, DATE for a
// DATE and a number, INTEGER for DATE - DATE, the DATETIME for DATETIME +- INTERVAL.
ArithType arithmeticType(char op, const ArithType& a, const ArithType& b);

bool isTemporal(int16_t type);

// A DATE value's day number: an integer, or the text DATE columns keep ("2024-02-29").
bool dayOfValue(sqlite3_value* v, int32_t& day);

// The date of a text in the form DBDATE names by default (MDY4/: "02/29/2024", a year of one or two
// digits in the current century) or as "2024-02-29": 0 and the day number, -1204 to -1206 for a
// day that does not exist, -1218 for other text.
int dateOfText(const std::string& text, int32_t* day);

// DATE(v) for an operand of the type t: a DATE itself, the date of a DATETIME that has one, the day
// of a number (days since 1899-12-31, the fraction cut off), a text read by dateOfText; the result
// set in ctx as DATE columns keep it, or the server's code for a value that gives no date.
int dateOfValue(sqlite3_context* ctx, sqlite3_value* v, const ArithType& t);

// a op b where an operand is a DATE, DATETIME or INTERVAL: the result set in ctx, or the server's
// code for an operation it refuses.
int temporalArithmetic(sqlite3_context* ctx, sqlite3_value* a, const ArithType& ta, char op, sqlite3_value* b,
                       const ArithType& tb);

}  // namespace esql
