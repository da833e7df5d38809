// The abstract driver interface. Every driver plug-in derives one class from each of Connection,
// Query, Field and Param. Callers use the public non-virtual wrappers, which test state and
// arguments, record an error code on the connection when a test fails, and otherwise call the
// protected virtual operation of the same name with the "__" prefix. Nothing here throws.
//
// The layout, including the order of the virtual operations, is binary contract between the core
// and the plug-ins: a plug-in must be built with the same toolchain and variant as the core.
#pragma once

#include "zrn/Object.h"
#include "zrn/SQLTypes.h"
#include "zrn/String.h"

#include <atomic>
#include <cstdio>

namespace ZRN_NS {

class ListedByteStringToByteStringMap;

namespace SQL {

class Query;
class Field;
class Param;

enum Direction { forRead, forWrite };

// What a server's failure means to a caller, as the driver reads it from the server's own codes (never
// its message text): another session stood in the way (a deadlock, a serialization failure, a lock
// wait that ended, SQLite's BUSY and LOCKED), and a later attempt may succeed; a key met twice (a
// UNIQUE or PRIMARY KEY); another constraint the row breaks (CHECK, NOT NULL, a foreign key).
// failOther where the server gave no code or another one.
enum FailureKind : int { failOther = 0, failConflict = 1, failKeyConflict = 2, failConstraint = 3 };

// Whether a buffer of type bufType reads a column of type columnType (forRead), or hands a value
// to a parameter of server type columnType (forWrite).
constexpr bool __compatiblePair(DataType bufType, DataType columnType, Direction dir) {
    switch (bufType) {
    case typeInteger:
    case typeUInteger:
    case typeFloat:
        return columnType == bufType || columnType == typeNumeric;
    case typeDate:
        return columnType == typeDate;
    case typeTime:
        return columnType == typeTime || columnType == typeTimeTz;
    case typeTimeStamp:
        return columnType == typeTimeStamp || columnType == typeTimeStampTz;
    case typeInterval:
        return columnType == typeInterval || columnType == typeIntervalYm || columnType == typeIntervalDs;
    case typeText:
        return columnType == typeNumeric || columnType == typeText || columnType == typeLongText ||
               columnType == typeClob;
    case typeBinary:
        return columnType == typeBinary || columnType == typeLongBinary || columnType == typeBlob;
    case typeInputStream:
    case typeOutputStream:
        if ((bufType == typeInputStream) != (dir == forWrite))
            return false;
        return columnType == typeText || columnType == typeBinary || columnType == typeLongText ||
               columnType == typeLongBinary || columnType == typeClob || columnType == typeBlob;
    default:
        return false;
    }
}

// A date, time or time stamp column read into a text buffer: allowed only where the driver keeps the
// value's own text (Field::__keepsCalendarText), for values the records cannot hold (PostgreSQL's
// infinity, years after 9999) and for an SQLite value into a text column.
constexpr bool __calendarAsText(DataType bufType, DataType columnType) {
    return bufType == typeText && (columnType == typeDate || columnType == typeTime || columnType == typeTimeTz ||
                                   columnType == typeTimeStamp || columnType == typeTimeStampTz);
}

// Every pair worked out at compile time, one bit per column type: the test runs for each value read
// or set.
struct __CompatibilityTable {
    static constexpr int TYPES = typeOutputStream + 1;
    uint32_t columns[2][TYPES] = {};

    constexpr __CompatibilityTable() {
        for (int dir = forRead; dir <= forWrite; ++dir)
            for (int b = 0; b < TYPES; ++b)
                for (int c = 0; c < TYPES; ++c)
                    if (__compatiblePair((DataType)b, (DataType)c, (Direction)dir))
                        columns[dir][b] |= 1u << c;
    }
};

inline constexpr __CompatibilityTable __compatibility;

inline bool __compatible(DataType bufType, DataType columnType, Direction dir) {
    constexpr uint32_t types = (uint32_t)__CompatibilityTable::TYPES;
    return (uint32_t)bufType < types && (uint32_t)columnType < types &&
           ((__compatibility.columns[dir][bufType] >> columnType) & 1u) != 0;
}

class ZRN_EXPORT Connection : public Object {
public:
    enum State : unsigned { stateClosed = 1, stateOpened = 2, stateInTransaction = 4 };

    virtual ~Connection() = 0;

    bool canTransact() const { return __canTransact; }
    const wchar_t* serverTitle() const { return __serverTitle; }
    Error errorCode() const { return __errorCode; }
    const wchar_t* errorFileName() const { return __errorFileName; }
    int errorLine() const { return __errorLine; }
    // The server's own codes of the last eServerError, where it gave them: its SQLSTATE (empty where the
    // server has none), its native error number (0 where it has none), their kind, and the column the
    // server named (empty where it named none). Every setErrorStatus clears them.
    const char* errorState() const { return __errorState; }
    int32_t errorNative() const { return __errorNative; }
    FailureKind errorKind() const { return __errorKind; }
    const char* errorColumn() const { return __errorColumn; }
    // What a driver adds to the text of an error code of its own (not eServerError): which entry of
    // the connection string is missing or wrong, and what it takes; what was counted. Empty when none.
    const char* errorDetail() const { return __errorDetail; }
    int32_t refCount() const { return __refCount.load(); }
    bool inState(unsigned bits) const { return (__states & bits) == bits; }

    void setErrorStatus(Error code, const wchar_t* file, int line) {
        __errorCode = code;
        __errorFileName = file;
        __errorLine = line;
        __errorState[0] = '\0';
        __errorNative = 0;
        __errorKind = failOther;
        __errorColumn[0] = '\0';
        __errorDetail[0] = '\0';
    }
    // Called by a driver after recording the failure (a NULL state or column for none); longer texts
    // are cut.
    void setErrorCodes(const char* state, int32_t native, FailureKind kind, const char* column = nullptr);
    // Records an error code of the driver's own with the detail that says what to do (UTF-8).
    void setErrorStatus(Error code, const char* detail, const wchar_t* file, int line) {
        setErrorStatus(code, file, line);
        snprintf(__errorDetail, sizeof __errorDetail, "%s", detail);
    }
    // Records eInvalidIndex for a statement whose client counts other parameters than the markers the
    // core found, with both counts.
    void setMarkerCountError(size_t clientCount, size_t coreCount, const wchar_t* file, int line) {
        char detail[64];
        snprintf(detail, sizeof detail, "%zu parameters for %zu markers", clientCount, coreCount);
        setErrorStatus(eInvalidIndex, detail, file, line);
    }

    bool open(const char* connStr, size_t len);
    bool close();
    bool execute(const char* sql, size_t len);
    bool startTrans();
    bool commitTrans();
    bool rollbackTrans();
    bool getErrorMessage(char* buf, size_t* len);
    bool getServerInfo(char* buf, size_t* len);
    // Whether the link to the server is known to be lost, as the client library already knows it
    // (no round trip); false for a closed connection.
    bool isLinkGone() const { return inState(stateOpened) && __isLinkGone(); }
    bool createQueryInstance(Query** out);
    bool destroyQueryInstance(Query* query);
    int32_t addRef();
    int32_t release();

    // Splits KEY=VALUE pairs separated by ';' into map (keys trimmed and upper-cased, values
    // trimmed); returns the map's size afterwards. Called by the drivers.
    static size_t splitConnStr(const char* connStr, size_t len, ListedByteStringToByteStringMap& map);

    // Each driver deletes its own connection object here.
    void destroy() override = 0;

protected:
    explicit Connection(const wchar_t* serverTitle);

    virtual bool __open(const char* connStr, size_t len) = 0;
    virtual bool __close() = 0;
    virtual bool __execute(const char* sql, size_t len) = 0;
    virtual bool __startTrans() = 0;
    virtual bool __commitTrans() = 0;
    virtual bool __rollbackTrans() = 0;
    virtual bool __createQueryInstance(Query** out) = 0;
    virtual bool __getErrorMessage(char* buf, size_t* len) = 0;
    virtual bool __getServerInfo(char* buf, size_t* len) = 0;
    // A client that cannot lose its link (an embedded engine) keeps the default.
    virtual bool __isLinkGone() const { return false; }

    std::atomic<int32_t> __refCount;  // two per live query
    bool __canTransact;
    const wchar_t* __serverTitle;     // not owned
    Error __errorCode;
    const wchar_t* __errorFileName;   // static text, not owned
    int __errorLine;
    unsigned __states;
    char __errorState[6] = {};
    int32_t __errorNative = 0;
    FailureKind __errorKind = failOther;
    char __errorColumn[256] = {};
    char __errorDetail[512] = {};
};

class ZRN_EXPORT Query : public Object {
    friend class Connection;

public:
    enum State : unsigned { stateInitialized = 1, statePrepared = 2, stateExecuted = 4, stateFetched = 8 };

    Connection* connection() const { return __connHandle; }
    bool eof() const { return __eof; }
    int64_t affectedRows() const { return __affectedRows; }
    size_t fieldCount() const { return __fieldCount; }
    size_t paramCount() const { return __paramCount; }
    wchar_t placeholder() const { return __placeholder; }
    // How the server reads statement text (bits of zrnPlatform::SqlLexis): the core looks for
    // markers only outside its literals, quoted names and comments.
    unsigned sqlLexis() const { return __sqlLexis; }
    // The server's version where its text depends on it (MariaDB's /*!NNNNN ... */); 0 when unknown.
    unsigned long sqlVersion() const { return __sqlVersion; }
    // How many rows the last fetch asked the server for at once (1 where rows come one by one): a
    // fetch that failed failed on one of them, the next row being the first.
    size_t fetchedAtOnce() const { return __fetchedAtOnce; }
    bool inState(unsigned bits) const { return (__states & bits) == bits; }

    bool prepare(const char* sql, size_t len, size_t paramCount);
    bool execute();
    bool fetch();
    bool moreResults(bool* more);
    bool getField(size_t index, Field** out);
    bool getParam(size_t index, Param** out);
    // Bulk loading, where the driver has it (else eNotSupportMethod): startLoad runs sql, a load
    // statement of the server (PostgreSQL's COPY ... FROM STDIN); addRow sends the parameters' current
    // values to it as one more row (and clears them, as execute does); endLoad ends it, keeping the
    // rows (the server's answer tells whether it took them) or abandoning them. Until the load ends
    // the connection runs nothing else; an execute, a prepare or the query's end abandons it.
    bool startLoad(const char* sql, size_t len);
    bool addRow();
    bool endLoad(bool keep);

protected:
    explicit Query(Connection* conn);
    virtual ~Query();

    virtual void __destroy() = 0;
    virtual bool __prepare(const char* sql, size_t len, size_t paramCount) = 0;
    virtual bool __execute() = 0;
    virtual bool __fetch() = 0;
    virtual bool __moreResults(bool* more);
    virtual bool __getField(size_t index, Field** out) = 0;
    virtual bool __getParam(size_t index, Param** out) = 0;
    virtual bool __startLoad(const char* sql, size_t len);
    virtual bool __addRow();
    virtual bool __endLoad(bool keep);

    Connection* __connHandle;  // not owned
    bool __eof;
    int64_t __affectedRows;
    size_t __fieldCount;
    size_t __paramCount;
    wchar_t __placeholder;
    unsigned __states;
    unsigned __sqlLexis = 0;  // set by a driver whose server reads more than the common rules
    unsigned long __sqlVersion = 0;
    size_t __fetchedAtOnce = 1;  // set by a driver that fetches rows in batches
};

class ZRN_EXPORT Field : public Object {
public:
    Connection* connection() const { return __queryHandle->connection(); }
    const String& name() const { return __name; }
    DataType dataType() const { return __dataType; }
    short precision() const { return __precision; }
    short scale() const { return __scale; }

    virtual const wchar_t* serverDataTypeName() const = 0;

    // getNull and getData are called for every value: release builds answer here when every test
    // passes and leave the tests in order, with the recording of the first that fails (and the
    // checks of debug builds), to the full versions.
    bool getNull(size_t* size) {
#ifndef ZRN_DEBUG
        if (inValueState())
            return __getDataSize(size, false);
#endif
        return checkedGetNull(size);
    }
    bool getDataSize(size_t* size, bool maxSize) {
#ifndef ZRN_DEBUG
        // A NULL value is left to the full version, which records it.
        if (size != NULL && !maxSize && inValueState() && __getDataSize(size, false) && *size != (size_t)-1)
            return true;
#endif
        return checkedGetDataSize(size, maxSize);
    }
    bool getData(void* buf, size_t* size, DataType bufType) {
#ifndef ZRN_DEBUG
        if (__compatible(bufType, __dataType, forRead) && buf != NULL && size != NULL && inValueState())
            return __getData(buf, size, bufType);
#endif
        return checkedGetData(buf, size, bufType);
    }

protected:
    explicit Field(Query* query);
    virtual ~Field();

    virtual bool __getDataSize(size_t* size, bool maxSize) = 0;
    virtual bool __getData(void* buf, size_t* size, DataType bufType) = 0;

    // A result column has a value once a row is fetched, a parameter once the statement ran.
    bool inValueState() const { return __queryHandle != NULL && __queryHandle->inState(__valueState); }

    bool checkedGetNull(size_t* size);
    bool checkedGetDataSize(size_t* size, bool maxSize);
    bool checkedGetData(void* buf, size_t* size, DataType bufType);

    Query* __queryHandle;  // not owned
    String __name;
    DataType __dataType;
    short __precision;
    short __scale;
    // Set by drivers whose dates and time stamps keep their own text: a text buffer reads them.
    bool __keepsCalendarText = false;

private:
    friend class Param;
    Field(Query* query, unsigned valueState);

    // The query state inValueState asks for, fixed by the kind of object at construction.
    unsigned __valueState;
};

class ZRN_EXPORT Param : public Field {
public:
    void setName(String name) { __name = name; }

    virtual void setNull() = 0;

    bool setData(void* data, size_t size, DataType valType, DataType sqlType) {
#ifndef ZRN_DEBUG
        if (__compatible(valType, sqlType, forWrite) && data != NULL && __queryHandle->inState(Query::statePrepared))
            return __setData(data, size, valType, sqlType);
#endif
        return checkedSetData(data, size, valType, sqlType);
    }
    bool setOutputType(DataType sqlType);

protected:
    bool checkedSetData(void* data, size_t size, DataType valType, DataType sqlType);

    explicit Param(Query* query);
    virtual ~Param();

    bool __getDataSize(size_t* size, bool maxSize) override;
    bool __getData(void* buf, size_t* size, DataType bufType) override;
    virtual bool __setData(void* data, size_t size, DataType valType, DataType sqlType) = 0;
    virtual bool __setOutputType(DataType sqlType);
};

}  // namespace SQL
}  // namespace ZRN_NS
