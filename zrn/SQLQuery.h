// The application's statement on an open SQLConnection: marker rewriting, prepare, execute and
// fetch with exceptions, and the result columns and parameters by position or by name.
#pragma once

#include "zrn/Object.h"
#include "zrn/SQLField.h"
#include "zrn/SQLParam.h"
#include "zrn/String.h"

namespace ZRN_NS {

namespace SQL {
class Query;
}
class SQLConnection;
class SQLQuery;
class StringArray;
class StringToPointerMap;

// Shared by the two collections: an array-new block of wrappers and a name map built on demand.
template <class T>
class ZRN_EXPORT SQLCollection : public Object {
public:
    size_t count() const { return __count; }
    bool isEmpty() const { return __count == 0; }
    T& operator[](size_t index) const { return at(index); }
    T& at(size_t index) const;
    T& byName(const wchar_t* name);

protected:
    SQLCollection();
    virtual ~SQLCollection();
    void clear();

    T* __items;
    size_t __count;
    StringToPointerMap* __names;  // built on the first lookup of a large collection
};

extern template class SQLCollection<SQLField>;
extern template class SQLCollection<SQLParam>;

class ZRN_EXPORT SQLFields : public SQLCollection<SQLField> {
    friend class SQLQuery;

public:
    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    void initialize(SQLQuery* query);
    // Takes the driver's fields again (same count) after a later execution.
    void refresh(SQLQuery* query);
};

class ZRN_EXPORT SQLParams : public SQLCollection<SQLParam> {
    friend class SQLQuery;

public:
    const std::type_info& typeInfo() const override { return typeid(*this); }
    ~SQLParams() override;

protected:
    // One parameter per name; places holds, for each parameter of the driver in order, the index of
    // the parameter (name) that gives it its value.
    void initialize(SQLQuery* query, const StringArray& names, const size_t* places, size_t placeCount);
    void clear();

private:
    SQL::Param** __others = NULL;  // the driver parameters of repeated names beyond the first, owned
};

class ZRN_EXPORT SQLQuery : public Object {
public:
    explicit SQLQuery(SQLConnection& conn);
    explicit SQLQuery(SQLConnection* conn);
    virtual ~SQLQuery();

    void prepare(const String& sql);
    void execute();
    void execute(const String& sql);
    void fetch();
    bool moreResults();
    // Bulk loading (SQL::Query::startLoad, addRow, endLoad): a load statement of the server, fed the
    // parameters' values row by row; endLoad keeps the rows, abandonLoad gives them up (a failure to
    // do so is dropped: the connection's next statement tells). Where the driver has no bulk loading
    // startLoad throws an SQLException whose connection holds eNotSupportMethod.
    void startLoad(const String& sql);
    void addRow();
    void endLoad();
    void abandonLoad();

    bool eof() const;
    int64_t affectedRows() const;
    SQLFields& fields() { return __fields; }
    SQLParams& params() { return __params; }
    SQLConnection* connection() const { return __connection; }
    SQL::Query* handle() const { return __handle; }
    const String& sql() const { return __sql; }

    // Rewrites every parameter marker ('?', ':name', '$name', read by zrnPlatform::SqlMarkerReader
    // with the server's rules: lexis, bits of zrnPlatform::SqlLexis, and version) into the driver's
    // placeholder and appends each parameter's name to names. Markers of one name are one parameter
    // (each bare '?' is its own); parameters are numbered in the order their names first appear. The
    // placeholder '$' writes $ and the parameter's number at every place of it; '?' writes '?' and
    // ':' writes ':' and the place's number (:1, :2, ...), one driver parameter per place. A blank
    // keeps a placeholder from joining the word before or after it. Returns the number of driver
    // parameters.
    static size_t __sql_transform__(const String& sql, wchar_t placeholder, String& out, StringArray& names,
                                    unsigned lexis = 0, unsigned long version = 0);

    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    void create(SQLConnection* conn);

    SQL::Query* __handle;          // owned, given back through the connection
    SQLConnection* __connection;   // not owned
    SQLFields __fields;
    SQLParams __params;
    String __sql;
    String __loadSql;  // the load statement that runs, quoted by its failures
};

}  // namespace ZRN_NS
