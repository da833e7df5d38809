// One named server-side prepared statement of a PqConnection, read through a server cursor in
// batches (or whole when cursors are off), with its parameters and result columns.
#pragma once

#include "zrn/sql/Pq/PqConnection.h"
#include "zrn/sql/Pq/PqField.h"
#include "zrn/sql/Pq/PqParam.h"

#include <memory>
#include <string>

namespace ZRN_NS {
namespace SQL {

class PqQuery : public Query {
public:
    explicit PqQuery(PqConnection* conn);
    ~PqQuery() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

    PqConnection* conn() const { return static_cast<PqConnection*>(__connHandle); }

    // The value of a column in the current row; false when it is NULL.
    bool getValue(int column, const char*& value, size_t& length) const;
    // Stores one parameter's entry for the next execution; a null value is sent as NULL.
    bool setParam(int index, int oid, const char* value, size_t length, int format);

    // Releases the cursor, the prepared statement, the parameters and the columns.
    bool reset();

protected:
    void __destroy() override;
    bool __prepare(const char* sql, size_t len, size_t paramCount) override;
    bool __execute() override;
    bool __fetch() override;
    bool __getField(size_t index, Field** out) override;
    bool __getParam(size_t index, Param** out) override;
    // COPY ... FROM STDIN in its text format: each row the values the parameters hold, each as the
    // text the column type's input reads, sent as the client's buffer fills.
    bool __startLoad(const char* sql, size_t len) override;
    bool __addRow() override;
    bool __endLoad(bool keep) override;

private:
    // Every value is used once: a parameter not set again is sent as NULL.
    void clearParams();
    bool fail(int line, const PGresult* res = nullptr);  // records the connection's libpq message
    // Hands the load's pending text to the client library.
    bool sendRows();
    // Closes the open cursor (unless it ended with its transaction); a failure is recorded only
    // when ok still holds, and clears ok.
    void closeCursor(bool& ok, bool surelyOpen);
    // Creates and describes the result columns unless a previous run already did.
    bool createFields(PGresult* description);
    // The rows to come arrive in the binary format (every column's type one PqField reads so) or as text.
    void binaryRows(bool binary);

    // The parameter block: value pointers, type OIDs, lengths and formats, one allocation.
    const char** values() const { return reinterpret_cast<const char**>(__block.get()); }
    Oid* types() const { return reinterpret_cast<Oid*>(__block.get() + 8 * __paramCount); }
    int* lengths() const { return reinterpret_cast<int*>(__block.get() + 12 * __paramCount); }
    int* formats() const { return reinterpret_cast<int*>(__block.get() + 16 * __paramCount); }

    int __number = 0;
    ByteString __stmtName;
    ByteString __cursorName;
    ByteString __sql;  // the statement a cursor is declared for (empty: read whole)
    bool __holdCursor = false;  // declared outside a transaction
    size_t __plannedFields = 0;
    std::unique_ptr<char[]> __block;
    DriverArray<PqField> __fields;
    DriverArray<PqParam> __params;
    PqResult __res;
    int __row = -1;
    // Rows the next FETCH asks for at most besides the batch size: one at first, then as many as
    // take about kFetchBytes at the size of the rows before.
    int __fetchRows = 1;
    bool __binaryRows = false;
    bool __loading = false;  // a COPY runs
    std::string __rows;      // its rows not yet handed to the client library
};

}  // namespace SQL
}  // namespace ZRN_NS
