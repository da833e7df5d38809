// The embedded-SQL client runtime as the Informix driver sees it: one name per role. The build
// chooses the runtime (its header directory comes first in the include path).
#pragma once

#include <zrnesql.h>

#include <cstdint>
#include <cstring>

namespace ZRN_NS {
namespace SQL {
namespace ifx {

using Area = esql_area;
using Item = esql_item;
using Dec = esql_dec;
using DTime = esql_dtime;
using Int8 = esql_int8;
using Locator = esql_locator;
using VarLen = esql_var;

// The status area's three items, read by their offsets.
inline int32_t sqlcode() {
    int32_t v;
    memcpy(&v, reinterpret_cast<const char*>(esql_status_area()), sizeof v);
    return v;
}
inline const char* messageParam() {
    return reinterpret_cast<const char*>(esql_status_area()) + 4;
}
inline int32_t processedRows() {
    int32_t v;
    memcpy(&v, reinterpret_cast<const char*>(esql_status_area()) + 92, sizeof v);
    return v;
}

// Type codes (low byte of an item's type).
enum : int {
    tChar = 0, tSmallInt = 1, tInteger = 2, tFloat = 3, tSmallFloat = 4, tDecimal = 5, tSerial = 6,
    tDate = 7, tMoney = 8, tNull = 9, tDateTime = 10, tByte = 11, tText = 12, tVarChar = 13,
    tInterval = 14, tNChar = 15, tNVarChar = 16, tInt8 = 17, tSerial8 = 18, tLVarChar = 43,
    tBoolean = 45, tBigInt = 52, tBigSerial = 53
};

// Host codes of values the driver sends.
enum : int16_t {
    hInt = 103, hFloat = 104, hDouble = 105, hDecimal = 107, hChars = 108, hDate = 110, hDTime = 112,
    hLocator = 113, hInterval = 115, hBinary = 120, hBigInt = 125
};

enum { locMemory = 1, locUser = 4 };

// Qualifier fields.
enum { fYear = 0, fMonth = 2, fDay = 4, fHour = 6, fMinute = 8, fSecond = 10, fFraction = 12 };

inline const esql_fetchorder kNextRow = {0, 1};

}  // namespace ifx
}  // namespace SQL
}  // namespace ZRN_NS
