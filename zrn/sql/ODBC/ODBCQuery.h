// One prepared statement of an ODBCConnection, its parameters and result columns. The
// descriptor records of each lie in one heap block, followed by the buffers bound to them.
#pragma once

#include "zrn/sql/ODBC/ODBCConnection.h"
#include "zrn/sql/ODBC/ODBCData.h"
#include "zrn/sql/ODBC/ODBCParam.h"

namespace ZRN_NS {
namespace SQL {

class ODBCQuery : public Query {
public:
    explicit ODBCQuery(ODBCConnection* conn);
    ~ODBCQuery() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

    ODBCConnection* conn() const { return static_cast<ODBCConnection*>(__connHandle); }
    SQLHSTMT stmtHandle() const { return __stmt.get(); }

    // Frees everything the last prepare made.
    bool reset();

protected:
    void __destroy() override;
    bool __prepare(const char* sql, size_t len, size_t paramCount) override;
    bool __execute() override;
    bool __fetch() override;
    bool __moreResults(bool* more) override;
    bool __getField(size_t index, Field** out) override;
    bool __getParam(size_t index, Param** out) override;

private:
    bool initParams(size_t paramCount);
    bool initFields(SQLSMALLINT columns);
    // After a run or a move to the next result set: the columns, or the affected rows.
    bool describeResult();
    void clearFields();
    void clearColumnBlock();
    bool fail(SQLRETURN rc, int line);
    bool failAndClose(SQLRETURN rc, int line);  // the same, and closes the statement
    bool failStatus(Error code, const wchar_t* file, int line);

    ODBCStmtHandle __stmt;
    ODBCItem* __paramBlock = nullptr;
    ODBCItem* __columnBlock = nullptr;
    DriverArray<ODBCParam> __params;
    DriverArray<ODBCField> __fields;
    // Whether the prepared text begins or ends a transaction (ODBCConnection::transStmtType).
    int __transStmtType = 0;
};

}  // namespace SQL
}  // namespace ZRN_NS
