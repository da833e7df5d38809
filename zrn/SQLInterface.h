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

namespace ZRN_NS {

class ListedByteStringToByteStringMap;

namespace SQL {

class Query;
class Field;
class Param;

class ZRN_EXPORT Connection : public Object {
public:
    enum State : unsigned { stateClosed = 1, stateOpened = 2, stateInTransaction = 4 };

    virtual ~Connection() = 0;

    bool canTransact() const { return __canTransact; }
    const wchar_t* serverTitle() const { return __serverTitle; }
    Error errorCode() const { return __errorCode; }
    const wchar_t* errorFileName() const { return __errorFileName; }
    int errorLine() const { return __errorLine; }
    int32_t refCount() const { return __refCount.load(); }
    bool inState(unsigned bits) const { return (__states & bits) == bits; }

    void setErrorStatus(Error code, const wchar_t* file, int line) {
        __errorCode = code;
        __errorFileName = file;
        __errorLine = line;
    }

    bool open(const char* connStr, size_t len);
    bool close();
    bool execute(const char* sql, size_t len);
    bool startTrans();
    bool commitTrans();
    bool rollbackTrans();
    bool getErrorMessage(char* buf, size_t* len);
    bool getServerInfo(char* buf, size_t* len);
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

    std::atomic<int32_t> __refCount;  // two per live query
    bool __canTransact;
    const wchar_t* __serverTitle;     // not owned
    Error __errorCode;
    const wchar_t* __errorFileName;   // static text, not owned
    int __errorLine;
    unsigned __states;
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
    bool inState(unsigned bits) const { return (__states & bits) == bits; }

    bool prepare(const char* sql, size_t len, size_t paramCount);
    bool execute();
    bool fetch();
    bool moreResults(bool* more);
    bool getField(size_t index, Field** out);
    bool getParam(size_t index, Param** out);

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

    Connection* __connHandle;  // not owned
    bool __eof;
    int64_t __affectedRows;
    size_t __fieldCount;
    size_t __paramCount;
    wchar_t __placeholder;
    unsigned __states;
};

class ZRN_EXPORT Field : public Object {
public:
    Connection* connection() const { return __queryHandle->connection(); }
    const String& name() const { return __name; }
    DataType dataType() const { return __dataType; }
    short precision() const { return __precision; }
    short scale() const { return __scale; }

    virtual const wchar_t* serverDataTypeName() const = 0;

    bool getNull(size_t* size);
    bool getDataSize(size_t* size, bool maxSize);
    bool getData(void* buf, size_t* size, DataType bufType);

protected:
    explicit Field(Query* query);
    virtual ~Field();

    virtual bool __getDataSize(size_t* size, bool maxSize) = 0;
    virtual bool __getData(void* buf, size_t* size, DataType bufType) = 0;

    // A result column has a value once a row is fetched, a parameter once the statement ran.
    bool inValueState() const { return __queryHandle != NULL && __queryHandle->inState(__valueState); }

    Query* __queryHandle;  // not owned
    String __name;
    DataType __dataType;
    short __precision;
    short __scale;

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

    bool setData(void* data, size_t size, DataType valType, DataType sqlType);
    bool setOutputType(DataType sqlType);

protected:
    explicit Param(Query* query);
    virtual ~Param();

    bool __getDataSize(size_t* size, bool maxSize) override;
    bool __getData(void* buf, size_t* size, DataType bufType) override;
    virtual bool __setData(void* data, size_t size, DataType valType, DataType sqlType) = 0;
    virtual bool __setOutputType(DataType sqlType);
};

}  // namespace SQL
}  // namespace ZRN_NS
