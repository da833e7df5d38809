// What every driver plug-in shares: the entry-record values, the statement-type table reader, the
// connection base that keeps the last server message, and the owner of per-query field and
// parameter arrays.
#pragma once

#include "zrn/String.h"
#include "zrn/DebugMemory.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLInterface.h"
#include "platform/SqlLexer.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

// Entry-record constants common to every driver.
#define ZRN_DRIVER_SQL_VERSION 3005001u
#define ZRN_DRIVER_RESERVED 11u
#define ZRN_DRIVER_FILE_VERSION L"3.5.1"
#ifdef ZRN_DEBUG
#define ZRN_DRIVER_DEBUG 1u
#else
#define ZRN_DRIVER_DEBUG 0u
#endif
// The time the plug-in was linked as ISO 8601 text, in an object the build writes just before the link.
extern "C" const wchar_t zrnDriverBuildTime[];
#define ZRN_DRIVER_BUILD_TIME zrnDriverBuildTime

// The record every driver exports, filled from the driver's identity (below) and its three module
// functions; the title is the driver's _serverTitle, which its connections carry too.
#define ZRN_DRIVER_ENTRY(identity, title, init, cleanup, create)                                     \
    extern "C" {                                                                                    \
    ZRN_EXPORT ZRN_NS::ZRN_SQL_DRIVER ZRNDSOEntryPoint = {                                          \
        80, (identity).coreVersion, ZRN_DRIVER_BUILD_TIME, ZRN_DRIVER_DEBUG, ZRN_DRIVER_RESERVED,     \
        (identity).description, ZRN_DRIVER_SQL_VERSION, (title), ZRN_DRIVER_FILE_VERSION, (init),    \
        (cleanup), (create)};                                                                       \
    }

// The element check of a driver's __getField / __getParam, in the form reports show it; the index
// is unsigned, so only its upper bound needs testing.
#define ZRN_DRIVER_ASSERT_INDEX(count)                                                              \
    ZRN_CHECK_(ZRN_SOURCE_W, _index < (count), L"(0 <= _index) && (_index < " ZRN_WIDEN(#count) L")", nullptr)

// A query's __getField and __getParam over its __fields and __params arrays; expanded in the
// driver's own source so the checks report that file.
#define ZRN_DRIVER_QUERY_ITEMS(Class)                                                                \
    bool Class::__getField(size_t _index, Field** out) {                                            \
        ZRN_ASSERT(Query::__fieldCount > 0);                                                        \
        ZRN_DRIVER_ASSERT_INDEX(Query::__fieldCount);                                               \
        *out = &__fields[_index];                                                                   \
        return true;                                                                                \
    }                                                                                               \
    bool Class::__getParam(size_t _index, Param** out) {                                            \
        ZRN_ASSERT(Query::__paramCount > 0);                                                        \
        ZRN_DRIVER_ASSERT_INDEX(Query::__paramCount);                                               \
        *out = &__params[_index];                                                                   \
        return true;                                                                                \
    }

// A field's or parameter's query() and conn(): the query that owns it and that query's connection.
#define ZRN_DRIVER_OWNERS(Class, QueryClass, ConnClass)                                              \
    QueryClass* Class::query() const {                                                              \
        return static_cast<QueryClass*>(__queryHandle);                                             \
    }                                                                                               \
    ConnClass* Class::conn() const {                                                                \
        return query()->conn();                                                                     \
    }

// A connection's __createQueryInstance: eOutOfMemory recorded by setErrorStatus when no query
// could be made.
#define ZRN_DRIVER_CREATE_QUERY(Class, QueryClass)                                                   \
    bool Class::__createQueryInstance(Query** _queryHandleOut) {                                    \
        ZRN_ASSERT(_queryHandleOut != NULL);                                                        \
        QueryClass* query = driverAlloc([this] { return ZRN_NEW QueryClass(this); });               \
        if (!query) {                                                                               \
            setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);                                   \
            return false;                                                                           \
        }                                                                                           \
        *_queryHandleOut = query;                                                                   \
        return true;                                                                                \
    }

// A field's __getData for fields that read every type themselves, numerics as text.
#define ZRN_DRIVER_FIELD_GET_DATA(Class, isNullValue)                                                \
    bool Class::__getData(void* buf, size_t* size, DataType bufType) {                              \
        if (isNullValue)                                                                            \
            return fail(eValueIsNull, __LINE__);                                                    \
        switch (bufType) {                                                                          \
        case typeInteger: return getInteger(buf, size);                                             \
        case typeUInteger: return getUInteger(buf, size);                                           \
        case typeFloat: return getFloat(buf, size);                                                 \
        case typeDate: return getDate(buf, size);                                                   \
        case typeTime: return getTime(buf, size);                                                   \
        case typeTimeStamp: return getTimeStamp(buf, size);                                         \
        case typeInterval: return getInterval(buf, size);                                           \
        case typeText: return __dataType == typeNumeric ? getNumeric(buf, size) : getBytes(buf, size); \
        case typeBinary: return getBytes(buf, size);                                                \
        case typeOutputStream: return writeTo(buf, size);                                           \
        default:                                                                                    \
            ZRN_ASSERT(false);                                                                      \
            return fail(eInvalidDataType, __LINE__);                                                \
        }                                                                                           \
    }

// The debug trace of a failure while something is released (a destructor, a value given up), with
// the connection's message: such a failure is traced and dropped, never thrown.
#ifdef ZRN_DEBUG
#define ZRN_DRIVER_TRACE_RELEASE_ERROR(what)                                                         \
    do {                                                                                            \
        char buf[256];                                                                              \
        size_t len = sizeof(buf) - 1;                                                               \
        if (!conn()->getErrorMessage(buf, &len))                                                    \
            len = 0;                                                                                \
        buf[len] = '\0';                                                                            \
        ZRN_TRACE(L"Warning! %ls error! %hs\n", what, buf);                                         \
    } while (0)
#else
#define ZRN_DRIVER_TRACE_RELEASE_ERROR(what) ((void)0)
#endif
// The same for a query destroyed while its reset failed.
#define ZRN_DRIVER_TRACE_RESET_ERROR() ZRN_DRIVER_TRACE_RELEASE_ERROR(L"Query reset")

namespace ZRN_NS {
namespace SQL {

// What a driver's entry record says of it besides the common values: the version of the core it
// was built against, its description and its title (shown in front of its server messages).
struct DriverIdentity {
    const wchar_t* name;  // the driver name the core loads it by
    uint32_t coreVersion;
    const wchar_t* description;
    const wchar_t* serverTitle;
};

enum DriverId { drvPostgreSQL, drvMariaDB, drvOracle, drvSQLite3, drvSQLCipher, drvFirebird, drvInformix, drvODBC };

inline constexpr DriverIdentity kDrivers[] = {
    {L"ZRNPostgreSQL", 3007004u, L"ZRN SQL Adapter for PostgreSQL Database Server", L"PostgreSQL"},
    {L"ZRNMariaDB", 3007005u, L"ZRN SQL Adapter for MariaDB, MySQL Database Server", L"MariaDB"},
    {L"ZRNOracle", 3007004u, L"ZRN SQL Adapter for Oracle Database Server", L"Oracle"},
    {L"ZRNSQLite3", 3007005u, L"ZRN SQL Adapter for SQLite3", L"SQLite3"},
    {L"ZRNSQLCipher", 3007004u, L"ZRN SQL Adapter for SQLite3/SQLCipher", L"SQLite3/SQLCipher"},
    {L"ZRNFirebird", 3007004u, L"ZRN SQL Adapter for Firebird", L"Firebird"},
    {L"ZRNInformix", 3007004u, L"ZRN SQL Adapter for IBM Informix Database Server", L"INFORMIX"},
    {L"ZRNODBC", 3007004u, L"ZRN SQL Adapter for ODBC", L"ODBC"},
};

// Runs one allocation (ZRN_NEW ..., which the debug variant records with its source position);
// nullptr instead of a throw when memory is exhausted, so the caller can record eOutOfMemory.
template <class F>
auto driverAlloc(F alloc) noexcept -> decltype(alloc()) {
    try {
        return alloc();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (Exception* e) {
        e->destroy();
        return nullptr;
    }
}

// The value of a connection-string key, or empty; a missing key is not added to the map.
template <class Map>
ByteString lookup(Map& map, const char* key, bool* present = nullptr) {
    auto it = map.find(ByteString(key));
    bool found = it != map.end();
    if (present)
        *present = found;
    return found ? (*it).value : ByteString();
}

// One row of a driver's statement-type table; a row of type 0 ends the table.
struct StmtTypeRow {
    int type;
    const char* pattern;
};

enum StmtType { stmtOther = 0, stmtBeginsTrans = 1, stmtEndsTrans = 2 };

// The type of the first row whose pattern matches the statement's leading keyword(s), else 0.
// Only the start of the statement counts (after blanks and comments), so a table or column whose
// name merely contains such a word changes nothing. lexis (bits of zrnPlatform::SqlLexis) adds the
// server's own comments to those skipped.
int getStmtType(const StmtTypeRow* table, const char* sql, size_t len, unsigned lexis = 0);
// Whether one statement that ran, read as lexis (bits of zrnPlatform::SqlLexis) reads it, ends the
// session's transaction: COMMIT or ROLLBACK [WORK] with anything but TO (ROLLBACK [WORK] TO
// [SAVEPOINT] a) or FORCE (an in-doubt distributed transaction) after it.
bool endsTransaction(const char* sql, size_t len, unsigned lexis);
// What a text of statements does to the transaction: stmtEndsTrans when its last transaction
// statement is, as a whole, COMMIT, END, ROLLBACK or ABORT (with WORK, TRANSACTION, AND [NO] CHAIN,
// [NO] RELEASE; a rollback to a savepoint is none); stmtBeginsTrans when it is BEGIN or START
// TRANSACTION; else 0. Statements end at ';' outside quotes and comments (as lexis, bits of
// zrnPlatform::SqlLexis, reads them), parentheses and bodies (BEGIN ... END, CASE ... END), so a
// trigger or procedure body ends nothing.
int lastTransStmtType(const char* sql, size_t len, unsigned lexis);

// Whether the client counts as many markers in a prepared statement as the core found; when not, a
// value would go to no marker or a marker would run without one, and eInvalidIndex is recorded with
// both counts.
inline bool sameMarkerCount(Connection* conn, size_t clientCount, size_t coreCount, const wchar_t* file, int line) {
    if (clientCount == coreCount)
        return true;
    conn->setMarkerCountError(clientCount, coreCount, file, line);
    return false;
}

// The copy rule of texts handed back to the core: a text shorter than the capacity comes back
// NUL-terminated with its length; a longer one is cut to the capacity, unterminated.
bool copyOutText(const char* text, size_t n, char* buf, size_t* len);
// The same rule for values: every byte is copied, NULs included.
bool copyOutValue(const char* data, size_t n, char* buf, size_t* len);

// Reads the caller's integer of 1, 2, 4 or 8 bytes (types T8..T64) into out, sign- or zero-extended
// as its type is; false for any other size.
template <class T8, class T16, class T32, class T64, class R>
bool loadInteger(const void* data, size_t size, R& out) {
    auto take = [&](auto v) {
        memcpy(&v, data, sizeof v);
        out = (R)v;
        return true;
    };
    switch (size) {
    case 1: return take(T8());
    case 2: return take(T16());
    case 4: return take(T32());
    case 8: return take(T64());
    default: return false;
    }
}

// Reads the caller's float (4 bytes) or double (8 bytes) into out, a float widened exactly; false for
// any other size.
inline bool loadFloat(const void* data, size_t size, double& out) {
    if (size == 4) {
        float f;
        memcpy(&f, data, 4);
        out = f;
        return true;
    }
    if (size == 8) {
        memcpy(&out, data, 8);
        return true;
    }
    return false;
}

// Stores v in the caller's integer buffer of 1, 2, 4 or 8 bytes (types T8..T64) when it fits that
// width; any other size is set to 8 and refused.
template <class T, class V>
Error storeIfFits(V v, void* buf) {
    if (!std::in_range<T>(v))
        return eOutOfRange;
    T n = (T)v;
    memcpy(buf, &n, sizeof n);
    return eNoError;
}

template <class T8, class T16, class T32, class T64, class V>
Error storeInteger(V v, void* buf, size_t* size) {
    switch (*size) {
    case 1: return storeIfFits<T8>(v, buf);
    case 2: return storeIfFits<T16>(v, buf);
    case 4: return storeIfFits<T32>(v, buf);
    case 8: return storeIfFits<T64>(v, buf);
    default:
        *size = 8;
        return eInvalidBufferSize;
    }
}

// Stores v in the caller's float buffer of 4 or 8 bytes; a finite value beyond float's range is
// refused for 4 (infinities and NaN are values of both), any other size is set to 8 and refused.
inline Error storeFloat(double v, void* buf, size_t* size) {
    if (*size == 4) {
        if (std::isfinite(v) && std::fabs(v) > FLT_MAX)
            return eOutOfRange;
        float f = (float)v;
        memcpy(buf, &f, 4);
        return eNoError;
    }
    if (*size == 8) {
        memcpy(buf, &v, 8);
        return eNoError;
    }
    *size = 8;
    return eInvalidBufferSize;
}

// A double as the servers cast it to an integer of 2, 4 or 8 bytes: rounded to the nearest, a half
// to the even neighbour; NaN and values beyond the width give eOutOfRange.
Error roundToInteger(double d, int bytes, int64_t& v);
// A double as a float the way the servers narrow it: a finite value too large, or one that is not 0
// but would become 0, gives eOutOfRange; infinities and NaN stay what they are.
Error narrowToFloat(double d, float& f);

// An interval as ISO 8601 text of every part ("P1Y2M3DT4H5M6.789000000S"), each with its own sign.
ByteString intervalIsoText(const Interval& iv);

// Stores the time of day of ts (with its zone offset) in the caller's Time buffer.
inline void copyOutTime(const TimeStamp& ts, void* buf) {
    Time t;
    memset(&t, 0, sizeof t);
    t.hour = ts.hour;
    t.min = ts.min;
    t.sec = ts.sec;
    t.frac = ts.frac;
    t.tzoff = ts.tzoff;
    memcpy(buf, &t, sizeof t);
}

// Number parsing that never depends on the process locale.
double __strtod_c(const char* text, char** end);
float __strtof_c(const char* text, char** end);

// The number a whole text stands for, blanks around it allowed: eInvalidData when the text is no
// such number or has more after it ("true", "12abc", "1.5kg"; "1.5" for an integer), eOutOfRange
// when the number is beyond the type (a negative one for the unsigned reader). Floats are decimal
// text only: "0x10", "nan" and "inf" are no numbers.
Error textToInteger(const char* text, size_t n, int64_t& v);
Error textToUInteger(const char* text, size_t n, uint64_t& v);
Error textToFloat(const char* text, size_t n, double& v);

// A time of day or a time stamp with a zone offset moved to UTC (the offset becomes 0), for a column
// that keeps no zone: the same instant, as a time stamp with zone arrives. Without zone unchanged.
void shiftToUtc(Time& t);
void shiftToUtc(TimeStamp& ts);

// Digits written by hand for the date and time texts drivers make of every such value bound: printf's
// format parsing costs many times the work itself.
// v in decimal with at least width digits, leading zeros first (printf's "%0*u").
inline char* putDigits(char* out, unsigned long long v, int width) {
    static constexpr unsigned long long LIMIT[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    static constexpr char PAIRS[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    if (width == 2 && v < 100) {
        memcpy(out, PAIRS + 2 * v, 2);
        return out + 2;
    }
    // Years and microseconds, the other widths of every time stamp.
    if (width == 4 && v < 10000) {
        memcpy(out, PAIRS + 2 * (v / 100), 2);
        memcpy(out + 2, PAIRS + 2 * (v % 100), 2);
        return out + 4;
    }
    if (width == 6 && v < 1000000) {
        memcpy(out, PAIRS + 2 * (v / 10000), 2);
        memcpy(out + 2, PAIRS + 2 * (v / 100 % 100), 2);
        memcpy(out + 4, PAIRS + 2 * (v % 100), 2);
        return out + 6;
    }
    int n = width;
    if (width < 1 || width > 6 || v >= LIMIT[width]) {
        n = 1;
        for (unsigned long long rest = v; rest >= 10; rest /= 10)
            ++n;
        if (n < width)
            n = width;
    }
    char* end = out + n;
    char* p = end;
    for (; p - out >= 2; v /= 100) {
        p -= 2;
        memcpy(p, PAIRS + 2 * (v % 100), 2);
    }
    if (p != out)
        *--p = (char)('0' + v % 10);
    return end;
}

// What a standard SQLSTATE means to a caller: a serialization failure (40001), a deadlock (40P01) or
// a lock not obtained (55P03) is a conflict with another session; 23505 a key met twice; the rest of
// class 23 another integrity constraint.
FailureKind failureKindOfState(const char* state);

// What an SQLite result code (primary or extended) means to a caller: BUSY and LOCKED a conflict,
// a PRIMARY KEY or UNIQUE constraint a key met twice, another CONSTRAINT code a constraint the row
// breaks. A primary CONSTRAINT code alone tells no key from another constraint.
FailureKind failureKindOfSQLite(int rc);

// What a MariaDB or MySQL server's error number means to a caller: a deadlock or a lock wait that
// timed out is a conflict with another session; a duplicate entry a key met twice; a refused NULL, a
// foreign key or a CHECK another constraint.
FailureKind failureKindOfMariaDB(int32_t code);

// Connection base of every driver: keeps the last server message.
class DriverConnection : public Connection {
public:
    // A failure the client library reports: eServerError with its text kept as the message.
    void setErrorMessage(const ByteString& text, const wchar_t* file, int line);
    void setErrorMessage(const char* text, const wchar_t* file, int line);
    // A core service threw: its whole chain becomes the message and the exception is destroyed.
    void setErrorMessage(Exception* e, const wchar_t* file, int line);
    // After a failed open: the keys of connStr that the driver of that name does not take
    // (SQLConnection::unknownKeys) are named in the recorded failure, beside the keys it takes
    // (SQLConnection::takenKeys); never a value. Nothing changes when every key is taken. Returns false.
    bool noteUnknownKeys(const char* connStr, size_t len, const wchar_t* driverName);
    // The transaction state as the client library reports it.
    void setInTransaction(bool on) {
        if (on)
            __states |= stateInTransaction;
        else
            __states &= ~(unsigned)stateInTransaction;
    }

protected:
    explicit DriverConnection(const wchar_t* serverTitle) : Connection(serverTitle) {}

    // After a statement run directly on the connection succeeded: its type (getStmtType) sets or
    // clears the in-transaction state.
    void updateTransState(int stmtType);

    bool __getErrorMessage(char* buf, size_t* len) override;

    void noteUnknownKeysOrThrow(const char* connStr, size_t len, const wchar_t* driverName);

    // For clients that tell a lost link only by the failure they report: the driver notes it with
    // the failure and clears it when it opens.
    void noteLinkLost(bool lost) { __linkLost = __linkLost || lost; }
    bool __isLinkGone() const override { return __linkLost; }

    ByteString __serverMessage;
    bool __linkLost = false;
};

// An interval's parts that a year-to-month or a day-to-second interval cannot hold: a month has no
// fixed number of days. Recorded as eOutOfRange with the reason; false then.
bool intervalFits(const Interval& iv, bool yearMonth, DriverConnection* conn, const wchar_t* file, int line);

// An interval as the one signed span its fields add up to (a year 12 months, a day 24 hours), then
// that span's fields, every one of them carrying its sign: '3 days -04:00' is +2 days 20:00,
// '1 year -2 months' +10 months. A year-to-month span counts months only, a day-to-second one the rest.
struct IntervalSpan {
    bool negative = false;
    uint64_t years = 0, months = 0;  // months below 12
    uint64_t days = 0;
    uint32_t hours = 0, mins = 0, secs = 0, nanos = 0;
};
IntervalSpan intervalSpan(const Interval& iv, bool yearMonth);

// Owner of one per-query array of fields or parameters: array-new of exactly count elements,
// destroyed (elements in reverse order) by clear().
template <class T>
class DriverArray {
public:
    DriverArray() = default;
    DriverArray(const DriverArray&) = delete;
    DriverArray& operator=(const DriverArray&) = delete;
    ~DriverArray() { clear(); }

    // False when no memory was obtained.
    bool create(size_t count) {
        clear();
        __items = driverAlloc([count] { return ZRN_NEW T[count]; });
        if (!__items)
            return false;
        __count = count;
        return true;
    }
    void clear() {
        delete[] __items;
        __items = nullptr;
        __count = 0;
    }
    bool isEmpty() const { return __items == nullptr; }
    size_t size() const { return __count; }
    T& operator[](size_t index) { return __items[index]; }

private:
    T* __items = nullptr;
    size_t __count = 0;
};

}  // namespace SQL
}  // namespace ZRN_NS
