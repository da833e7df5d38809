// One session with a data source of the ODBC driver manager; the connection string goes to the
// driver manager whole.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/ODBC/ODBCClient.h"

namespace ZRN_NS {
namespace SQL {

class ODBCConnection : public DriverConnection {
public:
    explicit ODBCConnection(const wchar_t* serverTitle);
    ~ODBCConnection() override;

    void destroy() override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

    SQLHDBC dbcHandle() const { return __dbc.get(); }

    // Records a driver-manager result: eServerError at file and line, with the handle's
    // diagnostic records (errors and warnings) or the result's name as the text.
    void setErrorHandle(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const wchar_t* file, int line);
    // stmtEndsTrans when the last transaction statement of a text ends the transaction, else 0.
    static int transStmtType(const char* sql, size_t len);
    // After a statement of that type ran: autocommit goes on again after a text that ended the
    // transaction, and the in-transaction state follows autocommit. False when autocommit could
    // not be set.
    bool followStatement(int stmtType);
    // The in-transaction state from autocommit (off while a transaction holds the work).
    void syncTransState();

protected:
    bool __open(const char* connStr, size_t len) override;
    bool __close() override;
    bool __execute(const char* sql, size_t len) override;
    bool __startTrans() override;
    bool __commitTrans() override;
    bool __rollbackTrans() override;
    bool __createQueryInstance(Query** out) override;
    bool __getErrorMessage(char* buf, size_t* len) override;
    bool __getServerInfo(char* buf, size_t* len) override;

private:
    bool endTrans(SQLSMALLINT completion, int line);
    // 1 on, 0 off, -1 when the driver does not tell.
    int autocommitMode();
    bool setAutocommit(bool on);
    bool endCountedTransaction();

    ODBCEnvHandle __env;
    ODBCDbcHandle __dbc;
};

}  // namespace SQL
}  // namespace ZRN_NS
