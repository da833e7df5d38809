// Value decoders of the PostgreSQL driver: bytea text forms and the server's type names. The ISO
// 8601 date, time and duration decoders are the ones the SQLite driver uses.
#pragma once

#include "zrn/sql/Sq/SqTypes.h"

#include <cstddef>

namespace ZRN_NS {
namespace SQL {

// "\x4865..." to bytes; in/out pointers end where reading and writing stopped. False when a
// character is no hex digit (it is skipped).
bool __decode_bytea_hex(const char* in, const char** inEnd, char* out, char** outEnd);
// The escape form: plain characters, "\\" and "\ooo"; false on a lone or stray backslash.
bool __decode_bytea_escape(const char* in, const char** inEnd, char* out, char** outEnd);
// The catalog name of a built-in type OID, upper-cased, or "Unknown Type (Binary Mapped)".
const wchar_t* __pqTypeName(int oid);
// Whether the OID is one of the built-in types the driver names.
bool __pqBuiltInType(int oid);

}  // namespace SQL
}  // namespace ZRN_NS
