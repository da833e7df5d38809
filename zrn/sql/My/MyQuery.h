// One prepared statement of a MyConnection, with its parameters and result columns.
#pragma once

#include "zrn/sql/My/MyConnection.h"
#include "zrn/sql/My/MyField.h"
#include "zrn/sql/My/MyParam.h"

namespace ZRN_NS {
namespace SQL {

class MyQuery : public Query {
public:
    explicit MyQuery(MyConnection* conn);
    ~MyQuery() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

    MyConnection* conn() const { return static_cast<MyConnection*>(__connHandle); }
    MYSQL_STMT* stmt() const { return __stmt.get(); }

    // Closes the statement and forgets its parameters and columns.
    bool reset();
    bool initParams(size_t paramCount);
    bool initFields();

    // Row buffer size and alignment of a result column of the given client type.
    static size_t __TYPE_SIZE(const MYSQL_FIELD* field);
    static size_t __TYPE_ALIGN(size_t offset, const MYSQL_FIELD* field);

protected:
    void __destroy() override;
    bool __prepare(const char* sql, size_t len, size_t paramCount) override;
    bool __execute() override;
    bool __fetch() override;
    bool __moreResults(bool* more) override;
    bool __getField(size_t index, Field** out) override;
    bool __getParam(size_t index, Param** out) override;

private:
    bool failStmt(int line);  // records the statement's client failure
    bool outOfMemory(int line);
    // Drops the columns of the current result and lets the client free its rows.
    bool releaseResult();
    // Lets the client read and drop the rows of the current result, freeing the connection.
    bool dropRows();
    // The columns of a new result: bound, and (with STORE_RESULT) read in full.
    bool bindResult();
    void freeOutBinds();

    MyStatementHandle __stmt;
    MYSQL_BIND* __inBINDs = nullptr;
    MYSQL_BIND* __outBINDs = nullptr;  // the records, then the row data area
    size_t __outCount = 0;
    DriverArray<MyParam> __params;
    DriverArray<MyField> __fields;
};

}  // namespace SQL
}  // namespace ZRN_NS
