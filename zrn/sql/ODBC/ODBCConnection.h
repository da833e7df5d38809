// One session with a data source of the ODBC driver manager; the connection string goes to the
// driver manager whole.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/ODBC/ODBCClient.h"

#include <string>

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
    // diagnostic records (errors and warnings) or the result's name as the text, which every reader of
    // the message gets (the exception, then whoever looks for the column it names) until the next one.
    void setErrorHandle(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const wchar_t* file, int line);
    // What a text does to the transaction (lastTransStmtType, read as the server reads it).
    int transStmtType(const char* sql, size_t len) const;
    // Before a statement of that type runs: what the server needs to tell afterwards whether the
    // transaction ended.
    void beforeStatement(int stmtType);
    // After a statement of that type ran: autocommit goes on again after a text that, as the
    // server tells, ended the transaction; the in-transaction state follows autocommit. False
    // when autocommit could not be set.
    bool followStatement(int stmtType);
    // The in-transaction state from autocommit (off while a transaction holds the work).
    void syncTransState();
    // How the server reads statement text (bits of zrnPlatform::SqlLexis); the common rules for a
    // server the plug-in does not know.
    unsigned sqlLexis() const;
    // The server's version where its statement text depends on it (MariaDB), else 0.
    unsigned long sqlVersion() const { return __serverVersion; }
    // Whether the data source is a MariaDB (or MySQL) server.
    bool isMariaDB() const { return __server == Server::MariaDB; }
    bool isPostgreSQL() const { return __server == Server::PostgreSQL; }
    bool isSQLite() const { return __server == Server::SQLite; }

protected:
    bool __open(const char* connStr, size_t len) override;
    bool __close() override;
    bool __execute(const char* sql, size_t len) override;
    bool __startTrans() override;
    bool __commitTrans() override;
    bool __rollbackTrans() override;
    bool __createQueryInstance(Query** out) override;
    bool __getServerInfo(char* buf, size_t* len) override;

private:
    bool endTrans(SQLSMALLINT completion, int line);
    // 1 on, 0 off, -1 when the driver does not tell.
    int autocommitMode();
    bool setAutocommit(bool on);
    // The server this data source reaches, from its name.
    void identifyServer();
    // Whether the transaction a text claimed to end is over (asked of the server where it can tell).
    bool transactionEnded();
    // Runs sql without recording a failure; value gets the first column of its first row ("" for
    // none or NULL). False when it failed, value then holding the SQLSTATE.
    bool queryValue(const char* sql, std::string& value);

    enum class Server { Other, SQLite, PostgreSQL, MariaDB };
    Server __server = Server::Other;
    // What a diagnostic record's state and native number mean to a caller.
    FailureKind failureKindOf(const char* state, int32_t native) const;
    unsigned long __serverVersion = 0;  // MariaDB's, as 10000 * major + 100 * minor + patch

    ODBCEnvHandle __env;
    ODBCDbcHandle __dbc;
};

}  // namespace SQL
}  // namespace ZRN_NS
