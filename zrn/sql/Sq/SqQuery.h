// One prepared SQLite statement of an SqConnection, with its parameters and result columns.
#pragma once

#include "zrn/sql/Sq/SqConnection.h"
#include "zrn/sql/Sq/SqField.h"
#include "zrn/sql/Sq/SqParam.h"

namespace ZRN_NS {
namespace SQL {

class SqQuery : public Query {
public:
    explicit SqQuery(SqConnection* conn);
    ~SqQuery() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

    SqConnection* conn() const { return static_cast<SqConnection*>(__connHandle); }
    sqlite3_stmt* stmt() const { return __stmt; }
    // Changes whenever the statement moves to another row (or none), never 0: a field may keep
    // what it read from the library while the number stays the same.
    uint64_t rowNumber() const { return __rowNumber; }
    // Has every column read its value in the current row.
    void loadRow();

    // Forgets the statement, its parameters and its columns.
    bool reset();

protected:
    void __destroy() override;
    bool __prepare(const char* sql, size_t len, size_t paramCount) override;
    bool __execute() override;
    bool __fetch() override;
    bool __getField(size_t index, Field** out) override;
    bool __getParam(size_t index, Param** out) override;

private:
    bool fail(int line);  // records the connection's library message
    bool failStep(int line);  // the same for a failed step, and resets the statement
    int step() {
        ++__rowNumber;
        __atStart = false;
        return sqlite3_step(__stmt);
    }

    sqlite3_stmt* __stmt = nullptr;
    bool __rowPending = true;  // __execute already stepped onto the first row
    uint64_t __rowNumber = 1;
    bool __atStart = true;  // prepared or reset since the last step: no reset needed to run it
    DriverArray<SqField> __fields;
    DriverArray<SqParam> __params;
};

}  // namespace SQL
}  // namespace ZRN_NS
