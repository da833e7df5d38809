// One statement of an OciConnection: prepared, executed, and fetched one row at a time into a row
// buffer that its result columns share.
#pragma once

#include "zrn/sql/Oci/OciConnection.h"
#include "zrn/sql/Oci/OciData.h"

namespace ZRN_NS {
namespace SQL {

class OciQuery : public Query {
public:
    explicit OciQuery(OciConnection* conn);
    ~OciQuery() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

    OciConnection* conn() const { return static_cast<OciConnection*>(__connHandle); }
    OCIStmt* stmtHandle() const { return __stmt; }

    bool reset();

protected:
    void __destroy() override;
    bool __prepare(const char* sql, size_t len, size_t paramCount) override;
    bool __execute() override;
    bool __fetch() override;
    bool __getField(size_t index, Field** out) override;
    bool __getParam(size_t index, Param** out) override;

private:
    bool initParams(size_t _paramCount);
    bool initFields();
    // Whether a run again describes the columns the query already has.
    bool sameFields();
    void clearFields();
    bool fail(sword status, int line, bool clearMessage = true);

    OCIStmt* __stmt = nullptr;
    uint16_t __stmtType = 0;
    int __transEffect = stmtOther;  // what a run does to the connection's transaction
    char* __fieldsBuffer = nullptr;
    DriverArray<OciParam> __params;
    DriverArray<OciField> __fields;
};

}  // namespace SQL
}  // namespace ZRN_NS
