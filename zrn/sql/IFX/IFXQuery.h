// One statement of an IFXConnection, prepared under its own name, with its cursor, its two
// descriptor areas and one block for the values of all result columns.
#pragma once

#include "zrn/sql/IFX/IFXConnection.h"
#include "zrn/sql/IFX/IFXField.h"
#include "zrn/sql/IFX/IFXParam.h"

namespace ZRN_NS {
namespace SQL {

class IFXQuery : public Query {
public:
    explicit IFXQuery(IFXConnection* conn);
    ~IFXQuery() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

    IFXConnection* conn() const { return static_cast<IFXConnection*>(__connHandle); }

    // Closes and frees everything of the prepared statement; false when a client action failed.
    bool reset();
    bool initFields();

protected:
    void __destroy() override;
    bool __prepare(const char* sql, size_t len, size_t paramCount) override;
    bool __execute() override;
    bool __fetch() override;
    bool __getField(size_t index, Field** out) override;
    bool __getParam(size_t index, Param** out) override;

private:
    bool failClient(int line);
    bool failMemory(int line, bool clearText);
    // The described input area, handed to the client only when parameters fill it: a marker the
    // SQL layer did not find is then refused by the client (-254), never run as NULL.
    ifx::Area* inputs() const { return __paramCount > 0 ? __inArea : nullptr; }

    ByteString __stmtName;
    ByteString __cursorName;
    ifx::Area* __inArea = nullptr;
    ifx::Area* __outArea = nullptr;
    char* __outBlock = nullptr;
    bool __declared = false;
    bool __open = false;
    int __stmtType = stmtOther;  // IFXConnection::statementType of the prepared text
    DriverArray<IFXParam> __params;
    DriverArray<IFXField> __fields;
};

}  // namespace SQL
}  // namespace ZRN_NS
