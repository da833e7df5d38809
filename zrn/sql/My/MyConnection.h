// One session with a MariaDB or MySQL server through Connector/C.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/My/MyClient.h"

namespace ZRN_NS {
namespace SQL {

class MyConnection : public DriverConnection {
public:
    explicit MyConnection(const wchar_t* serverTitle);
    ~MyConnection() override;

    void destroy() override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

    MYSQL* connHandle() const { return __mysql.get(); }
    bool storeResult() const { return __storeResult; }

    // Records code; for eServerError the client's text is kept as the message, else it is cleared.
    void setErrorHandle(Error code, const wchar_t* file, int line);
    // Records the connection's client failure as "(number) text"; returns false.
    bool failClient(const wchar_t* file, int line);
    // The same for a failed statement operation, from the statement's own number and text.
    bool failStatement(MYSQL_STMT* stmt, const wchar_t* file, int line);
    // Takes the transaction state from the server's last reply.
    void syncTransState();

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
    bool run(MYSQL* h, const char* sql, size_t len);
    MyConnectionHandle __mysql;
    bool __storeResult = false;
};

}  // namespace SQL
}  // namespace ZRN_NS
