// One prepared Firebird statement of an IBConnection, with its descriptors and row buffer.
#pragma once

#include "zrn/sql/IB/IBConnection.h"
#include "zrn/sql/IB/IBField.h"
#include "zrn/sql/IB/IBParam.h"

namespace ZRN_NS {
namespace SQL {

class IBQuery : public Query {
public:
    explicit IBQuery(IBConnection* conn);
    ~IBQuery() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

    IBConnection* conn() const { return static_cast<IBConnection*>(__connHandle); }

    // Drops the statement, its descriptors, fields and parameters.
    bool reset();
    bool initFields();
    bool initParams(size_t paramCount);
    // The row-buffer offset of a column of this type placed at offset.
    static size_t __TYPE_ALIGN(size_t offset, int sqltype);
    // The bytes a column takes in the row buffer.
    static size_t columnSize(const XSQLVAR& var);

protected:
    void __destroy() override;
    bool __prepare(const char* sql, size_t len, size_t paramCount) override;
    bool __execute() override;
    bool __fetch() override;
    bool __getField(size_t index, Field** out) override;
    bool __getParam(size_t index, Param** out) override;

private:
    bool failClient(int line);
    bool failMemory(int line);
    bool countAffected();

    isc_stmt_handle __stmtHandle = NULL_HANDLE;
    int __stmtType = 0;
    XSQLDA* __inSQLDA = nullptr;
    XSQLDA* __outSQLDA = nullptr;
    DriverArray<IBParam> __params;
    DriverArray<IBField> __fields;
    int __fetchCount = 0;
    bool __cursorOpen = false;  // a select's cursor, open from its execution until closed or dropped
};

}  // namespace SQL
}  // namespace ZRN_NS
