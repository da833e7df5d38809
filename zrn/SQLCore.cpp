// The wrappers of the driver interface: state and argument tests before the driver runs.
#define ZRN_SOURCE_FILE "zrn/SQLCore"
#include "zrn/SQLInterface.h"

#include "zrn/String.h"
#include "zrn/LibMain.h"
#include "zrn/ByteStringArray.h"
#include "zrn/ListedHashMap.h"

#include <climits>
#include <cstdio>


namespace ZRN_NS {
namespace SQL {

namespace {

// The source name that SQL_FAIL records with each failed check, beside the line number of that
// check.
const wchar_t* const SOURCE = ZRN_SOURCE_W;

// Records the failed check on conn and answers false.
#define SQL_FAIL(conn, code)                                  \
    do {                                                      \
        (conn)->setErrorStatus((code), SOURCE, __LINE__);     \
        return false;                                         \
    } while (0)

// In debug builds, asserts that the caller's buffer type is none of the listed types.
// typeInputStream is refused here for reads, while typeOutputStream is not on the list.
void assertReadType([[maybe_unused]] DataType _bufType) {
    ZRN_ASSERT(_bufType != typeUnknown);
    ZRN_ASSERT(_bufType != typeNumeric);
    ZRN_ASSERT(_bufType != typeTimeTz);
    ZRN_ASSERT(_bufType != typeTimeStampTz);
    ZRN_ASSERT(_bufType != typeIntervalYm);
    ZRN_ASSERT(_bufType != typeIntervalDs);
    ZRN_ASSERT(_bufType != typeLongText);
    ZRN_ASSERT(_bufType != typeLongBinary);
    ZRN_ASSERT(_bufType != typeClob);
    ZRN_ASSERT(_bufType != typeBlob);
    ZRN_ASSERT(_bufType != typeInputStream);
}

// Uses the same list as for reads but leaves out typeInputStream, so an input stream may be
// written to a parameter. typeOutputStream is not asserted here; checkedSetData refuses it at run
// time instead.
void assertWriteType([[maybe_unused]] DataType _valType) {
    ZRN_ASSERT(_valType != typeUnknown);
    ZRN_ASSERT(_valType != typeNumeric);
    ZRN_ASSERT(_valType != typeTimeTz);
    ZRN_ASSERT(_valType != typeTimeStampTz);
    ZRN_ASSERT(_valType != typeIntervalYm);
    ZRN_ASSERT(_valType != typeIntervalDs);
    ZRN_ASSERT(_valType != typeLongText);
    ZRN_ASSERT(_valType != typeLongBinary);
    ZRN_ASSERT(_valType != typeClob);
    ZRN_ASSERT(_valType != typeBlob);
}

// Debug builds check the ranges of the value records handed to a driver.
void assertRecord([[maybe_unused]] const void* data, [[maybe_unused]] DataType valType) {
#ifdef ZRN_DEBUG
    // Only the four record types are range-checked; any other type passes untouched. The day is
    // bounded by 31 whatever the month, so month 2 with day 31 still passes.
    switch (valType) {
    case typeDate: {
        const Date* p = static_cast<const Date*>(data);
        ZRN_ASSERT((-9999 <= p->year && p->year <= 9999) && (1 <= p->month && p->month <= 12) &&
                   (1 <= p->day && p->day <= 31));
        break;
    }
    case typeTime: {
        const Time* p = static_cast<const Time*>(data);
        ZRN_ASSERT((p->hour <= 23) && (p->min <= 59) && (p->sec <= 59) && (p->frac <= 999999999));
        // INT16_MIN marks an absent offset. Any other offset must lie from -720 up to, but not
        // including, 840.
        if (p->tzoff != INT16_MIN)
            ZRN_ASSERT((p->tzoff == INT16_MIN) || (-720 <= p->tzoff && p->tzoff < 840));
        break;
    }
    case typeTimeStamp: {
        const TimeStamp* p = static_cast<const TimeStamp*>(data);
        ZRN_ASSERT((-9999 <= p->year && p->year <= 9999) && (1 <= p->month && p->month <= 12) &&
                   (1 <= p->day && p->day <= 31) && (p->hour <= 23) && (p->min <= 59) && (p->sec <= 59) &&
                   (p->frac <= 999999999));
        if (p->tzoff != INT16_MIN)
            ZRN_ASSERT((p->tzoff == INT16_MIN) || (-720 <= p->tzoff && p->tzoff < 840));
        break;
    }
    case typeInterval: {
        const Interval* p = static_cast<const Interval*>(data);
        // Months stay within ±11, so a whole year has to be carried in years. Hours through fracs
        // are checked only against their upper bounds.
        ZRN_ASSERT((-999999999 <= p->years && p->years <= 999999999) && (-11 <= p->months && p->months <= 11) &&
                   (-999999999 <= p->days && p->days <= 999999999) && (p->hours <= 23) && (p->mins <= 59) &&
                   (p->secs <= 59) && (p->fracs <= 999999999));
        break;
    }
    default:
        break;
    }
#endif
}

}  // namespace

// ---- Connection ----

Connection::Connection(const wchar_t* serverTitle)
    : __refCount(0),
      __canTransact(false),
      __serverTitle(serverTitle),
      __errorCode(eNoError),
      __errorFileName(NULL),
      __errorLine(0),
      __states(stateClosed) {}

// snprintf cuts a text that is too long to the buffer size minus one, and stores a NULL state or
// column as an empty string.
void Connection::setErrorCodes(const char* state, int32_t native, FailureKind kind, const char* column) {
    snprintf(__errorState, sizeof __errorState, "%s", state ? state : "");
    __errorNative = native;
    __errorKind = kind;
    snprintf(__errorColumn, sizeof __errorColumn, "%s", column ? column : "");
}

// Every query made on this connection must be gone first, because each one holds references on it.
Connection::~Connection() {
    ZRN_ASSERT(refCount() == 0);
}

// Opening an opened connection fails with eConnected. The state changes only after the driver's
// __open succeeds, so a failed open leaves the states as they were.
bool Connection::open(const char* connStr, size_t len) {
    if (inState(stateOpened))
        SQL_FAIL(this, eConnected);
    if (connStr == NULL)
        SQL_FAIL(this, eBadAddress);
    if (!__open(connStr, len))
        return false;
    // Swaps the closed flag for the opened flag and keeps every other state bit.
    __states = (__states & ~stateClosed) | stateOpened;
    return true;
}

// Refuses while any query still counts on the connection (eHaveChildQuery). That also keeps the
// connection open for as long as destroyQueryInstance may still need it.
bool Connection::close() {
    if (!inState(stateOpened))
        SQL_FAIL(this, eNotConnected);
    if (refCount() != 0)
        SQL_FAIL(this, eHaveChildQuery);
    if (!__close())
        return false;
    // A closed connection has no transaction, so a successful close clears that flag too.
    __states = (__states & ~(stateOpened | stateInTransaction)) | stateClosed;
    return true;
}

// Makes only the state and null tests; the driver's answer is returned as it is.
bool Connection::execute(const char* sql, size_t len) {
    if (!inState(stateOpened))
        SQL_FAIL(this, eNotConnected);
    if (sql == NULL)
        SQL_FAIL(this, eBadAddress);
    return __execute(sql, len);
}

// Nested transactions are refused with eInTransaction. The flag is set only after the driver
// succeeds.
bool Connection::startTrans() {
    if (!inState(stateOpened))
        SQL_FAIL(this, eNotConnected);
    if (inState(stateInTransaction))
        SQL_FAIL(this, eInTransaction);
    if (!__startTrans())
        return false;
    __states |= stateInTransaction;
    return true;
}

// The flag is cleared only when the driver commits, so after a failed commit the connection is
// still in a transaction and rollbackTrans can be tried.
bool Connection::commitTrans() {
    if (!inState(stateOpened))
        SQL_FAIL(this, eNotConnected);
    if (!inState(stateInTransaction))
        SQL_FAIL(this, eNotInTransaction);
    if (!__commitTrans())
        return false;
    __states &= ~stateInTransaction;
    return true;
}

// Like commitTrans, a failed rollback leaves stateInTransaction set.
bool Connection::rollbackTrans() {
    if (!inState(stateOpened))
        SQL_FAIL(this, eNotConnected);
    if (!inState(stateInTransaction))
        SQL_FAIL(this, eNotInTransaction);
    if (!__rollbackTrans())
        return false;
    __states &= ~stateInTransaction;
    return true;
}

// Bad arguments just answer false here, with no SQL_FAIL, so the check itself never overwrites the
// error status being read.
bool Connection::getErrorMessage(char* buf, size_t* len) {
    if (buf == NULL || len == NULL || *len == 0)
        return false;
    return __getErrorMessage(buf, len);
}

// Both buf and len must be given; each one missing is reported as eBadAddress.
bool Connection::getServerInfo(char* buf, size_t* len) {
    if (!inState(stateOpened))
        SQL_FAIL(this, eNotConnected);
    if (buf == NULL)
        SQL_FAIL(this, eBadAddress);
    if (len == NULL)
        SQL_FAIL(this, eBadAddress);
    return __getServerInfo(buf, len);
}

// This reference is separate from the one Query's constructor takes. It is given back by the
// release in destroyQueryInstance, while the constructor's reference is given back in ~Query.
bool Connection::createQueryInstance(Query** out) {
    if (!inState(stateOpened))
        SQL_FAIL(this, eNotConnected);
    if (out == NULL)
        SQL_FAIL(this, eBadAddress);
    if (!__createQueryInstance(out))
        return false;
    addRef();
    return true;
}

// A query that belongs to another connection, or a NULL query, is refused with eNoChildQuery
// before anything is released.
bool Connection::destroyQueryInstance(Query* query) {
    if (!inState(stateOpened))
        SQL_FAIL(this, eNotConnected);
    if (query == NULL || query->connection() != this)
        SQL_FAIL(this, eNoChildQuery);
    release();
    query->__destroy();
    return true;
}

int32_t Connection::addRef() {
    return ++__refCount;
}

// Returns the new count; debug builds assert it never drops below zero.
int32_t Connection::release() {
    int32_t n = --__refCount;
    ZRN_ASSERT(n >= 0);
    return n;
}

// Splits on ';' with no quoting, so a value cannot hold ';'. Keys are trimmed and upper-cased;
// values are only trimmed and keep their case. An entry with no '=' becomes a key with an empty
// value, and a repeated key keeps the later value. For example, " host = db1 ;port=5432" on an
// empty map yields HOST to "db1" and PORT to "5432", and returns 2. The count includes entries
// that were in the map before the call.
size_t Connection::splitConnStr(const char* _connstr, size_t len, ListedByteStringToByteStringMap& map) {
    ZRN_ASSERT(_connstr != NULL);
    ByteStringArray entries;
    ByteString::split(_connstr, _connstr + len, ';', entries, (size_t)-1);
    for (size_t i = 0; i < entries.size(); i++) {
        const ByteString& entry = entries[i];
        // The value is everything after the first '=', so "KEY=abc=" keeps its trailing '='.
        size_t eq = entry.indexOf('=', 0);
        if (eq == (size_t)-1) {
            map[entry.trim().toUpperCase()] = ByteString();
        } else {
            map[entry.substring(0, eq).trim().toUpperCase()] = entry.substring(eq + 1).trim();
        }
    }
    return map.size();
}

// ---- Query ----

Query::Query(Connection* conn)
    : __connHandle(conn),
      __eof(true),
      __affectedRows(-1),
      __fieldCount(0),
      __paramCount(0),
      __placeholder(L'?'),
      __states(stateInitialized) {
    // Holds the connection for the query's lifetime, so Connection::close fails with
    // eHaveChildQuery while any query lives.
    __connHandle->addRef();
}

Query::~Query() {
    __connHandle->release();
}

// Resets to stateInitialized before anything else, so a failed prepare leaves no executed or
// fetched state from an earlier statement, and execute then fails with eNotPrepared.
bool Query::prepare(const char* sql, size_t len, size_t paramCount) {
    __states = stateInitialized;
    if (sql == NULL)
        SQL_FAIL(__connHandle, eBadAddress);
    if (!__prepare(sql, len, paramCount))
        return false;
    __states |= statePrepared;
    return true;
}

// statePrepared is kept after execution, so the same prepared statement can be executed again.
bool Query::execute() {
    if (!inState(statePrepared))
        SQL_FAIL(__connHandle, eNotPrepared);
    if (!__execute())
        return false;
    // A new result set has no current row until it is fetched.
    __states = (__states & ~stateFetched) | stateExecuted;
    return true;
}

bool Query::fetch() {
    if (!inState(stateExecuted))
        SQL_FAIL(__connHandle, eNotExecuted);
    if (!__fetch())
        return false;
    __states |= stateFetched;
    return true;
}

bool Query::moreResults(bool* more) {
    if (!inState(stateExecuted))
        SQL_FAIL(__connHandle, eNotExecuted);
    return __moreResults(more);
}

// Needs only stateExecuted, not a fetched row, so field descriptions are available before the
// first fetch. With 3 fields, indexes 0 to 2 pass and 3 fails with eInvalidIndex.
bool Query::getField(size_t index, Field** out) {
    if (!inState(stateExecuted))
        SQL_FAIL(__connHandle, eNotExecuted);
    if (index >= __fieldCount)
        SQL_FAIL(__connHandle, eInvalidIndex);
    if (out == NULL)
        SQL_FAIL(__connHandle, eBadAddress);
    return __getField(index, out);
}

// Parameters can be reached from prepare on, before any execution.
bool Query::getParam(size_t index, Param** out) {
    if (!inState(statePrepared))
        SQL_FAIL(__connHandle, eNotPrepared);
    if (index >= __paramCount)
        SQL_FAIL(__connHandle, eInvalidIndex);
    if (out == NULL)
        SQL_FAIL(__connHandle, eBadAddress);
    return __getParam(index, out);
}

// A driver that does not override this reports eNotSupportMethod; the same holds for the three
// bulk-load hooks below.
bool Query::__moreResults(bool*) {
    SQL_FAIL(__connHandle, eNotSupportMethod);
}

// Bulk loading needs only a prepared query; startLoad, addRow and endLoad check nothing else
// before the driver runs.
bool Query::startLoad(const char* sql, size_t len) {
    if (!inState(statePrepared))
        SQL_FAIL(__connHandle, eNotPrepared);
    if (sql == NULL)
        SQL_FAIL(__connHandle, eBadAddress);
    return __startLoad(sql, len);
}

bool Query::addRow() {
    if (!inState(statePrepared))
        SQL_FAIL(__connHandle, eNotPrepared);
    return __addRow();
}

bool Query::endLoad(bool keep) {
    if (!inState(statePrepared))
        SQL_FAIL(__connHandle, eNotPrepared);
    return __endLoad(keep);
}

bool Query::__startLoad(const char*, size_t) {
    SQL_FAIL(__connHandle, eNotSupportMethod);
}

bool Query::__addRow() {
    SQL_FAIL(__connHandle, eNotSupportMethod);
}

bool Query::__endLoad(bool) {
    SQL_FAIL(__connHandle, eNotSupportMethod);
}

// ---- Field ----

Field::Field(Query* query) : Field(query, Query::stateFetched) {}

// The valueState is the query state a value read needs. Result fields pass Query::stateFetched and
// parameters pass Query::stateExecuted, so an output parameter can be read after execute with no
// fetch.
Field::Field(Query* query, unsigned valueState)
    : __queryHandle(query), __dataType(typeUnknown), __precision(-1), __scale(0), __valueState(valueState) {}

Field::~Field() {}

// Outside the value state it reports (size_t)-1, the null marker, without recording an error.
// Otherwise it asks the driver for the actual size.
bool Field::checkedGetNull(size_t* size) {
    ZRN_ASSERT(size != NULL);
    if (!inValueState()) {
        *size = (size_t)-1;
        return true;
    }
    return __getDataSize(size, false);
}

// With maxSize set, it asks for the largest size the field can hold and needs only an executed
// query. Without it, it needs a current value, and a null value, seen as (size_t)-1, becomes the
// error eValueIsNull.
bool Field::checkedGetDataSize(size_t* size, bool maxSize) {
    ZRN_ASSERT(__dataType != typeUnknown);
    if (size == NULL)
        SQL_FAIL(connection(), eBadAddress);
    if (maxSize) {
        if (!__queryHandle->inState(Query::stateExecuted))
            SQL_FAIL(connection(), eNotExecuted);
        return __getDataSize(size, true);
    }
    if (!inValueState())
        SQL_FAIL(connection(), eNotFetched);
    if (!__getDataSize(size, false))
        return false;
    if (*size == (size_t)-1)
        SQL_FAIL(connection(), eValueIsNull);
    return true;
}

bool Field::checkedGetData(void* buf, size_t* size, DataType bufType) {
    ZRN_ASSERT(__dataType != typeUnknown);
    assertReadType(bufType);
    // A read is allowed when the types are read-compatible, or when the field keeps calendar
    // values as text and the buffer asks for that text. The type is tested first, so a wrong type
    // reports eInvalidDataType even before a fetch.
    if (!__compatible(bufType, __dataType, forRead) && !(__keepsCalendarText && __calendarAsText(bufType, __dataType)))
        SQL_FAIL(connection(), eInvalidDataType);
    if (buf == NULL)
        SQL_FAIL(connection(), eBadAddress);
    if (size == NULL)
        SQL_FAIL(connection(), eBadAddress);
    if (!inValueState())
        SQL_FAIL(connection(), eNotFetched);
    return __getData(buf, size, bufType);
}

// ---- Param ----

Param::Param(Query* query) : Field(query, Query::stateExecuted) {}

Param::~Param() {}

// These three defaults make a parameter with no output support answer eNotSupportMethod for reads
// and for setting an output type.
bool Param::__getDataSize(size_t*, bool) {
    SQL_FAIL(connection(), eNotSupportMethod);
}

bool Param::__getData(void*, size_t*, DataType) {
    SQL_FAIL(connection(), eNotSupportMethod);
}

bool Param::__setOutputType(DataType) {
    SQL_FAIL(connection(), eNotSupportMethod);
}

bool Param::checkedSetData(void* data, size_t size, DataType valType, DataType sqlType) {
    assertWriteType(valType);
    // typeOutputStream is refused at run time here, since assertWriteType does not assert against
    // it.
    if (valType == typeOutputStream || !__compatible(valType, sqlType, forWrite))
        SQL_FAIL(connection(), eInvalidDataType);
    if (data == NULL)
        SQL_FAIL(connection(), eBadAddress);
    // Runs after the NULL test, so the debug range check never reads through a null pointer.
    assertRecord(data, valType);
    if (!__queryHandle->inState(Query::statePrepared))
        SQL_FAIL(connection(), eNotPrepared);
    return __setData(data, size, valType, sqlType);
}

bool Param::setOutputType(DataType _sqlType) {
    ZRN_ASSERT(_sqlType != typeUnknown);
    ZRN_ASSERT(_sqlType != typeInputStream);
    ZRN_ASSERT(_sqlType != typeOutputStream);
    // The asserts above work only in debug builds; at run time only the prepared state is checked.
    if (!__queryHandle->inState(Query::statePrepared))
        SQL_FAIL(connection(), eNotPrepared);
    return __setOutputType(_sqlType);
}

}  // namespace SQL
}  // namespace ZRN_NS
