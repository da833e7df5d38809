// Decodes the two text forms of PostgreSQL bytea values and maps built-in type OIDs to upper-cased
// names. Each decoder takes its input and output ranges as start and end pointers and stops when
// either runs out. It then writes back where reading and writing stopped, so the caller learns how
// much was consumed and produced. Malformed characters make a decoder return false, but it keeps
// decoding past them. Type names come from an OID-sorted table searched by binary search, and that
// same lookup decides whether a type counts as built in.
#define ZRN_SOURCE_FILE "zrn/sql/PqTypes"
#include "zrn/sql/Pq/PqTypes.h"

#include "zrn/sql/DriverFrame.h"

#include <algorithm>

namespace ZRN_NS {
namespace SQL {

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character, which the hex
// decoder treats as malformed.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct TypeName {
    int oid;
    const wchar_t* name;
};

// Sorted by OID for the binary search.
const TypeName kTypeNames[] = {
    {16, L"BOOL"}, {17, L"BYTEA"}, {18, L"CHAR"}, {19, L"NAME"}, {20, L"INT8"}, {21, L"INT2"}, {23, L"INT4"},
    {25, L"TEXT"}, {114, L"JSON"}, {142, L"XML"}, {143, L"XMLARRAY"}, {199, L"JSONARRAY"},
    {271, L"XID8ARRAY"}, {600, L"POINT"}, {601, L"LSEG"}, {602, L"PATH"}, {603, L"BOX"}, {604, L"POLYGON"},
    {628, L"LINE"}, {629, L"LINEARRAY"}, {650, L"CIDR"}, {651, L"CIDRARRAY"}, {700, L"FLOAT4"},
    {701, L"FLOAT8"}, {705, L"UNKNOWN"}, {718, L"CIRCLE"}, {719, L"CIRCLEARRAY"}, {774, L"MACADDR8"},
    {775, L"MACADDR8ARRAY"}, {790, L"MONEY"}, {791, L"MONEYARRAY"}, {829, L"MACADDR"}, {869, L"INET"},
    {1000, L"BOOLARRAY"}, {1001, L"BYTEAARRAY"}, {1002, L"CHARARRAY"}, {1003, L"NAMEARRAY"},
    {1005, L"INT2ARRAY"}, {1006, L"INT2VECTORARRAY"}, {1007, L"INT4ARRAY"}, {1009, L"TEXTARRAY"},
    {1010, L"TIDARRAY"}, {1011, L"XIDARRAY"}, {1012, L"CIDARRAY"}, {1013, L"OIDVECTORARRAY"},
    {1014, L"BPCHARARRAY"}, {1015, L"VARCHARARRAY"}, {1016, L"INT8ARRAY"}, {1017, L"POINTARRAY"},
    {1018, L"LSEGARRAY"}, {1019, L"PATHARRAY"}, {1020, L"BOXARRAY"}, {1021, L"FLOAT4ARRAY"},
    {1022, L"FLOAT8ARRAY"}, {1027, L"POLYGONARRAY"}, {1028, L"OIDARRAY"}, {1034, L"ACLITEMARRAY"},
    {1040, L"MACADDRARRAY"}, {1041, L"INETARRAY"}, {1042, L"BPCHAR"}, {1043, L"VARCHAR"}, {1082, L"DATE"},
    {1083, L"TIME"}, {1114, L"TIMESTAMP"}, {1115, L"TIMESTAMPARRAY"}, {1182, L"DATEARRAY"},
    {1183, L"TIMEARRAY"}, {1184, L"TIMESTAMPTZ"}, {1185, L"TIMESTAMPTZARRAY"}, {1186, L"INTERVAL"},
    {1187, L"INTERVALARRAY"}, {1231, L"NUMERICARRAY"}, {1266, L"TIMETZ"}, {1270, L"TIMETZARRAY"},
    {1560, L"BIT"}, {1561, L"BITARRAY"}, {1562, L"VARBIT"}, {1563, L"VARBITARRAY"}, {1700, L"NUMERIC"},
    {2201, L"REFCURSORARRAY"}, {2276, L"ANY"}, {2277, L"ANYARRAY"}, {2278, L"VOID"}, {2950, L"UUID"},
    {2951, L"UUIDARRAY"}, {3614, L"TSVECTOR"}, {3615, L"TSQUERY"}, {3643, L"TSVECTORARRAY"},
    {3644, L"GTSVECTORARRAY"}, {3645, L"TSQUERYARRAY"}, {3802, L"JSONB"}, {3807, L"JSONBARRAY"},
    {4072, L"JSONPATH"}, {4073, L"JSONPATHARRAY"},
};
// Fixes the table at 94 entries, so adding or removing a type without updating this count stops
// the build.
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == 94);

}  // namespace

bool __decode_bytea_hex(const char* in, const char** inEnd, char* out, char** outEnd) {
    const char* p = in;
    const char* end = *inEnd;
    char* o = out;
    bool ok = true;
    // The "\x" prefix is optional: input without it is decoded from its first character.
    if (end - p >= 2 && p[0] == '\\' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    // Needs a whole pair, so an odd last character stays unread and *inEnd points at it; a full
    // output also stops the loop. Example: "\x4g41" drops the pair "4g" and sets ok false, then
    // "41" writes 0x41.
    while (end - p >= 2 && o < *outEnd) {
        int high = hexValue(p[0]);
        // A bad high digit skips only that character, so the next character starts a new pair.
        if (high < 0) {
            ok = false;
            p += 1;
            continue;
        }
        int low = hexValue(p[1]);
        p += 2;
        if (low < 0) {
            ok = false;
            continue;
        }
        *o++ = (char)(high * 16 + low);
    }
    *inEnd = p;
    *outEnd = o;
    return ok;
}

bool __decode_bytea_escape(const char* in, const char** inEnd, char* out, char** outEnd) {
    const char* p = in;
    const char* end = *inEnd;
    char* o = out;
    bool ok = true;
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    while (p < end && o < *outEnd) {
        if (*p != '\\') {
            *o++ = *p++;
        } else if (end - p >= 2 && p[1] == '\\') {
            *o++ = '\\';
            p += 2;
        } else if (end - p >= 4 && p[1] >= '0' && p[1] <= '3' && octal(p[2]) && octal(p[3])) {
            *o++ = (char)((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            p += 4;
        } else {
            // A lone or stray backslash is dropped by itself, and the characters after it are
            // copied as plain bytes.
            ok = false;
            ++p;
        }
    }
    *inEnd = p;
    *outEnd = o;
    return ok;
}

namespace {

const TypeName* typeNamed(int oid) {
    const TypeName* end = kTypeNames + sizeof(kTypeNames) / sizeof(kTypeNames[0]);
    // lower_bound needs kTypeNames in ascending OID order; an entry out of place makes lookups
    // miss.
    const TypeName* it = std::lower_bound(kTypeNames, end, oid, [](const TypeName& t, int v) { return t.oid < v; });
    return it != end && it->oid == oid ? it : nullptr;
}

}  // namespace

const wchar_t* __pqTypeName(int oid) {
    const TypeName* named = typeNamed(oid);
    // Any OID not in the table, user-defined types included, gets this one fixed name.
    return named ? named->name : L"Unknown Type (Binary Mapped)";
}

bool __pqBuiltInType(int oid) {
    return typeNamed(oid) != nullptr;
}

}  // namespace SQL
}  // namespace ZRN_NS
