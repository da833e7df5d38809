#define ZRN_SOURCE_FILE "zrn/sql/SqField"
#include "zrn/sql/Sq/SqField.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/OutputStream.h"
#include "zrn/sql/Sq/SqQuery.h"
#include "zrn/sql/Sq/SqTypes.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <utility>

namespace ZRN_NS {
namespace SQL {

namespace {

// Interface type of a declared column type: the first rule whose substrings occur.
struct TypeRule {
    const wchar_t* parts[4];
    DataType type;
};

const TypeRule kTypeRules[] = {
    {{L"RV"}, typeInterval},
    {{L"BIN", L"BLO", L"BY"}, typeBinary},
    {{L"XT", L"CH", L"CL", L"NG"}, typeText},
    {{L"DE", L"NU", L"MO"}, typeNumeric},
    {{L"BO", L"TIN", L"SM"}, typeInteger},
    {{L"BIG"}, typeInteger},
    {{L"INT", L"SE"}, typeInteger},
    {{L"RE", L"FL", L"DO"}, typeFloat},
    {{L"ET", L"ST"}, typeTimeStamp},
    {{L"DA"}, typeDate},
    {{L"ME"}, typeTime},
};

// Type names that hold the letters of another kind's rule (TIMETZ the ET of DATETIME, INET too,
// POINT the INT of INTEGER, ENUM the NU of NUMERIC): known by their whole name, sizes and blanks
// aside, before the substring rules. Times and time stamps keep their zone offsets in the record.
struct NamedType {
    const wchar_t* name;
    DataType type;
};

const NamedType kWholeNames[] = {
    {L"TIMETZ", typeTime},
    {L"DATETIMEOFFSET", typeTimeStamp},
    {L"SMALLDATETIME", typeTimeStamp},
    {L"INET", typeText},
    {L"ENUM", typeText},
    {L"GEOMETRY", typeBinary},
    {L"GEOMETRYCOLLECTION", typeBinary},
    {L"POINT", typeBinary},
    {L"MULTIPOINT", typeBinary},
};

// The declared type without its sizes ("(6)") and with single blanks between its words.
std::wstring bareTypeName(const String& declared) {
    std::wstring bare;
    int depth = 0;
    for (const wchar_t* p = declared.data(); *p; ++p) {
        if (*p == L'(')
            ++depth;
        else if (*p == L')')
            depth -= depth > 0;
        else if (depth == 0 && iswspace((wint_t)*p))
            bare += bare.empty() || bare.back() == L' ' ? L"" : L" ";
        else if (depth == 0)
            bare += *p;
    }
    if (!bare.empty() && bare.back() == L' ')
        bare.pop_back();
    return bare;
}

DataType typeOfDeclared(const String& declared) {
    const std::wstring bare = bareTypeName(declared);
    for (const NamedType& named : kWholeNames) {
        if (bare == named.name)
            return named.type;
    }
    for (const TypeRule& rule : kTypeRules) {
        for (const wchar_t* part : rule.parts) {
            if (part && wcsstr(declared.data(), part))
                return rule.type;
        }
    }
    return typeText;
}

size_t maxSizeOf(DataType type) {
    switch (type) {
    case typeInterval: return 20;
    case typeTimeStamp:
    case typeTimeStampTz: return 16;
    case typeTime:
    case typeTimeTz: return 12;
    case typeDate: return 4;
    case typeNumeric: return 133;
    case typeFloat:
    case typeInteger:
    case typeUInteger: return 8;
    default: return 2147483647;
    }
}

// Column types whose values the core reads as text or bytes.
bool readAsBytes(DataType type) {
    switch (type) {
    case typeDate:  // dates and time stamps are read as text too
    case typeTimeStamp:
    case typeTimeStampTz:
    case typeNumeric:
    case typeText:
    case typeLongText:
    case typeClob:
    case typeBinary:
    case typeLongBinary:
    case typeBlob:
        return true;
    default:
        return false;
    }
}

// The decimal digits of an integer and its sign, written from the end of a 20-byte buffer; the
// result is where they start. The same text as printf's "%lld".
const char* integerText(int64_t value, char (&buf)[20]) {
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    char* p = buf + sizeof buf;
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return p;
}

// The length of that text, counted without writing it.
size_t integerTextLength(int64_t value) {
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    size_t length = value < 0 ? 2 : 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++length;
    }
    return length;
}

// An integer handed out as its decimal text.
bool copyOutInteger(int64_t value, void* buf, size_t* size) {
    char digits[20];
    const char* text = integerText(value, digits);
    return copyOutValue(text, (size_t)(digits + sizeof digits - text), static_cast<char*>(buf), size);
}

}  // namespace

SqField::~SqField() = default;

ZRN_DRIVER_OWNERS(SqField, SqQuery, SqConnection)

const SqField::Stored& SqField::stored() {
    SqQuery* q = query();
    if (__stored.row != q->rowNumber())
        q->loadRow();
    return __stored;
}

void SqField::load(sqlite3_stmt* s, uint64_t row) {
    __stored.row = row;
    __stored.kind = sqlite3_column_type(s, __index);
    switch (__stored.kind) {
    case SQLITE_INTEGER:
        __stored.integer = sqlite3_column_int64(s, __index);
        break;
    case SQLITE_FLOAT:
        __stored.real = sqlite3_column_double(s, __index);
        break;
    case SQLITE_TEXT:
        // The text first, then its size: the order in which the library reports the size of the
        // text it handed out.
        __stored.bytes = (const char*)sqlite3_column_text(s, __index);
        __stored.length = (size_t)sqlite3_column_bytes(s, __index);
        break;
    case SQLITE_BLOB:
        __stored.bytes = (const char*)sqlite3_column_blob(s, __index);
        __stored.length = (size_t)sqlite3_column_bytes(s, __index);
        break;
    default:
        break;
    }
}

bool SqField::fail(Error code, int line) {
    conn()->setErrorStatus(code, ZRN_SOURCE_W, line);
    return false;
}

bool SqField::init(SqQuery* _queryHandle, int index) {
    ZRN_ASSERT(Field::__queryHandle == NULL);
    ZRN_ASSERT(_queryHandle != NULL);
    __queryHandle = _queryHandle;
    __index = index;
    try {
        const char* name = sqlite3_column_name(_queryHandle->stmt(), index);
        const char* decl = sqlite3_column_decltype(_queryHandle->stmt(), index);
        __name = UTF8Decoder::decode(name ? name : "", name ? strlen(name) : 0).toUpperCase();
        __declType = decl ? UTF8Decoder::decode(decl, strlen(decl)).toUpperCase() : String(L"ANY");
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __dataType = typeOfDeclared(__declType);
    __maxSize = maxSizeOf(__dataType);
    return true;
}

bool SqField::__getDataSize(size_t* size, bool maxSize) {
    if (maxSize) {
        *size = __maxSize;
        return true;
    }
    const Stored& v = stored();
    switch (v.kind) {
    case SQLITE_INTEGER:
        *size = readAsBytes(__dataType) ? integerTextLength(v.integer) : 8;
        break;
    case SQLITE_FLOAT:
        if (readAsBytes(__dataType)) {
            // Read as its decimal text: the size must be that of the text, or the reader would
            // cut it (a 20-digit integer, the 17 digits of a double) to 8 bytes.
            ByteString holder;
            const char* data = nullptr;
            storedBytes(holder, data, *size, true);
        } else {
            *size = 8;
        }
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        *size = v.length;
        break;
    default:
        *size = (size_t)-1;
        break;
    }
    return true;
}

// A NULL value is refused by each getter (after the row's values are loaded).
ZRN_DRIVER_FIELD_GET_DATA(SqField, false)

bool SqField::getInteger(void* buf, size_t* size) {
    int64_t v;
    const Stored& s = stored();
    switch (s.kind) {
    case SQLITE_INTEGER:
        v = s.integer;
        break;
    case SQLITE_FLOAT: {
        // Truncated toward zero; a value beyond the 64-bit range (or NaN) is no integer.
        double t = std::trunc(s.real);
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
            return fail(eOutOfRange, __LINE__);
        v = (int64_t)t;
        break;
    }
    case SQLITE_TEXT: {
        // Text that is not wholly an integer ("true", "12abc") is no value of this getter.
        Error e = textToInteger(s.bytes ? s.bytes : "", s.bytes ? s.length : 0, v);
        if (e != eNoError)
            return fail(e, __LINE__);
        break;
    }
    default:
        return fail(eInvalidDataType, __LINE__);
    }
    Error e = storeInteger<int8_t, int16_t, int32_t, int64_t>(v, buf, size);
    return e == eNoError || fail(e, __LINE__);
}

bool SqField::getUInteger(void* buf, size_t* size) {
    uint64_t v;
    const Stored& s = stored();
    switch (s.kind) {
    case SQLITE_INTEGER:
        v = (uint64_t)s.integer;
        break;
    case SQLITE_FLOAT: {
        double t = std::trunc(s.real);
        if (!(t >= 0.0 && t < 18446744073709551616.0))
            return fail(eOutOfRange, __LINE__);
        v = (uint64_t)t;
        break;
    }
    case SQLITE_TEXT: {
        Error e = textToUInteger(s.bytes ? s.bytes : "", s.bytes ? s.length : 0, v);
        if (e != eNoError)
            return fail(e, __LINE__);
        break;
    }
    default:
        return fail(eInvalidDataType, __LINE__);
    }
    Error e = storeInteger<uint8_t, uint16_t, uint32_t, uint64_t>(v, buf, size);
    return e == eNoError || fail(e, __LINE__);
}

bool SqField::getFloat(void* buf, size_t* size) {
    double v;
    const Stored& s = stored();
    switch (s.kind) {
    case SQLITE_INTEGER:
        v = (double)s.integer;
        break;
    case SQLITE_FLOAT:
        v = s.real;
        break;
    case SQLITE_TEXT: {
        // "1.5kg" or "abc" is no number.
        Error e = textToFloat(s.bytes ? s.bytes : "", s.bytes ? s.length : 0, v);
        if (e != eNoError)
            return fail(e, __LINE__);
        break;
    }
    default:
        return fail(eInvalidDataType, __LINE__);
    }
    Error e = storeFloat(v, buf, size);
    return e == eNoError || fail(e, __LINE__);
}

bool SqField::decodeStored(TimeStamp& ts) {
    const Stored& s = stored();
    switch (s.kind) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        // Which of the two a number is stored as is the column affinity's choice, not the writer's.
        if (__decode_timestamp_auto(s.kind == SQLITE_INTEGER ? (double)s.integer : s.real, ts))
            return true;
        return fail(eInvalidData, __LINE__);
    case SQLITE_TEXT: {
        // PostgreSQL's infinities and years after 9999 are out of the records' range; their text reads.
        const Error e = __decode_sqlite_timestamp(s.bytes ? s.bytes : "", s.bytes ? s.length : 0, ts);
        return e == eNoError || fail(e, __LINE__);
    }
    default:
        return fail(eInvalidDataType, __LINE__);
    }
}

bool SqField::getCalendar(void* buf, size_t* size, DataType bufType, size_t wanted) {
    if (*size != wanted)
        return fail(eInvalidBufferSize, __LINE__);
    TimeStamp ts;
    if (!decodeStored(ts))
        return false;
    __calendar_record(ts, bufType, buf);
    return true;
}

bool SqField::getDate(void* buf, size_t* size) {
    return getCalendar(buf, size, typeDate, sizeof(Date));
}

bool SqField::getTime(void* buf, size_t* size) {
    return getCalendar(buf, size, typeTime, sizeof(Time));
}

bool SqField::getTimeStamp(void* buf, size_t* size) {
    return getCalendar(buf, size, typeTimeStamp, sizeof(TimeStamp));
}

bool SqField::getInterval(void* buf, size_t* size) {
    if (*size != sizeof(Interval))
        return fail(eInvalidBufferSize, __LINE__);
    const Stored& s = stored();
    if (s.kind != SQLITE_TEXT)
        return fail(eInvalidDataType, __LINE__);
    const char* text = s.bytes;
    Interval iv;
    if (!__decode_interval_iso(text ? text : "", nullptr, iv))
        return fail(eInvalidData, __LINE__);
    memcpy(buf, &iv, sizeof iv);
    return true;
}

bool SqField::storedBytes(ByteString& holder, const char*& data, size_t& n, bool blobAllowed) {
    const Stored& s = stored();
    switch (s.kind) {
    case SQLITE_INTEGER:
        holder = ByteString::valueOf((long long)s.integer);
        break;
    case SQLITE_FLOAT:
        holder = ByteString::valueOf(s.real);
        break;
    case SQLITE_TEXT:
        data = s.bytes;
        n = s.length;
        return true;
    case SQLITE_BLOB:
        if (!blobAllowed)
            return fail(eInvalidDataType, __LINE__);
        data = s.bytes;
        n = s.length;
        return true;
    default:
        return fail(eInvalidDataType, __LINE__);
    }
    data = holder.data();
    n = holder.length();
    return true;
}

bool SqField::getNumeric(void* buf, size_t* size) {
    const Stored& s = stored();
    if (s.kind == SQLITE_INTEGER) {
        return copyOutInteger(s.integer, buf, size);
    }
    ByteString holder;
    const char* data = nullptr;
    size_t n = 0;
    if (!storedBytes(holder, data, n, false))
        return false;
    return copyOutValue(data, n, static_cast<char*>(buf), size);
}

bool SqField::getBytes(void* buf, size_t* size) {
    const Stored& s = stored();
    if (s.kind == SQLITE_TEXT || s.kind == SQLITE_BLOB)
        return copyOutValue(s.bytes, s.length, static_cast<char*>(buf), size);
    if (s.kind == SQLITE_INTEGER) {
        return copyOutInteger(s.integer, buf, size);
    }
    ByteString holder;
    const char* data = nullptr;
    size_t n = 0;
    if (!storedBytes(holder, data, n, true))
        return false;
    return copyOutValue(data, n, static_cast<char*>(buf), size);
}

bool SqField::writeTo(void* buf, size_t* size) {
    ByteString holder;
    const char* data = nullptr;
    size_t n = 0;
    if (!storedBytes(holder, data, n, true))
        return false;
    if (n < *size)
        *size = n;
    try {
        static_cast<OutputStream*>(buf)->write(data, *size);
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
