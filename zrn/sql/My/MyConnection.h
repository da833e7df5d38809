// One session with a MariaDB or MySQL server through Connector/C.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/My/MyClient.h"

#include <vector>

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
    // Records "(code) text" with the code, its SQLSTATE and their kind; returns false.
    bool failWith(unsigned code, const char* state, const char* text, const wchar_t* file, int line);
    // Takes the transaction state from the server's last reply.
    void syncTransState();

    // The client reads an unbuffered result from the connection while it is fetched; until its
    // owner has read or dropped it, other statements can neither run nor be closed (closing one
    // would read the owner's rows). Such closes wait until the connection is free again.
    const void* streaming() const { return __streaming; }
    void startStreaming(const void* owner) { __streaming = owner; }
    // The owner's result is read or dropped: closes the statements that waited for it.
    void endStreaming(const void* owner);
    // Closes stmt now, or once the result another statement streams is done.
    bool closeStatement(MYSQL_STMT* stmt, const void* owner);
    // Refuses a statement while another one's rows are being read, as the client does.
    bool refuseWhileStreaming(const void* owner, const wchar_t* file, int line);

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
    // The open itself; __open adds the keys the driver does not take to its failure.
    bool connectTo(const char* connStr, size_t len);
    bool run(MYSQL* h, const char* sql, size_t len);
    void closeWaitingStatements();
    MyConnectionHandle __mysql;
    bool __storeResult = false;
    const void* __streaming = nullptr;
    std::vector<MYSQL_STMT*> __waitingClose;
};

}  // namespace SQL
}  // namespace ZRN_NS
