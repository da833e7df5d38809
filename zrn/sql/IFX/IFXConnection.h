// One named connection of the embedded-SQL client; every action makes it current first.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/IFX/IFXClient.h"

namespace ZRN_NS {
namespace SQL {

class IFXConnection : public DriverConnection {
public:
    explicit IFXConnection(const wchar_t* serverTitle);
    ~IFXConnection() override;

    void destroy() override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

    // Records the client's status (its SQLCODE and message) as the failure of this connection.
    void setErrorHandle(const wchar_t* file, int line);
    // The same for a code that a client conversion returned.
    void setErrorCode(int32_t code, const wchar_t* file, int line);
    // A failure the driver finds itself, with the error text emptied.
    void failWithoutText(Error code, const wchar_t* file, int line);
    // Makes this connection the client's current one; false (recorded) when the client refuses.
    bool setConnection(const wchar_t* file, int line);

    // What a statement does to the transaction state: begins or ends a transaction, changes the
    // database, or neither (statementType); afterStatement sets the state once a statement of that
    // type ran, on every path that runs one.
    static int statementType(const char* sql, size_t len);
    void afterStatement(int type);

    // The message text of a failure: "SQLCODE(<code>) " and the client's message for it, whose
    // "%s" takes the parameter.
    static ByteString errorText(int32_t code, const char* param);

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
    // The open itself; __open adds the keys the driver does not take to its failure.
    bool connectTo(const char* connStr, size_t len);
    // Whether the current database keeps a log: begin work, then roll back what it began.
    void probeTransactions();
    bool endWork(bool commit, int line);

    ByteString __connName;
};

}  // namespace SQL
}  // namespace ZRN_NS
