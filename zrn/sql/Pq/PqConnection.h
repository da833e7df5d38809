// One PostgreSQL session over libpq.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Pq/PqClient.h"

#include <unordered_map>

namespace ZRN_NS {
namespace SQL {

class PqConnection : public DriverConnection {
public:
    explicit PqConnection(const wchar_t* serverTitle);
    ~PqConnection() override;

    void destroy() override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

    // The session, for a statement about to be sent: a transaction begun since the last statement
    // is begun on the server first.
    PGconn* connHandle();
    // Whether a transaction begun since the last statement waits to be begun on the server; the
    // caller sends the BEGIN with its own statement, ahead of it in one message.
    bool takeBegin();
    // Rows read per FETCH of a cursor; 0 reads row by row, negative switches cursors off.
    int cursorBatch() const { return __cursorBatch; }
    // The number for the next statement and cursor names; never repeats on one connection.
    int nextStatementNumber() { return ++__statementCounter; }
    // Records the connection's current libpq message.
    // Records libpq's message, and the server's SQLSTATE and column where res (the failed result)
    // carries them.
    bool failWithClientMessage(const wchar_t* file, int line, const PGresult* res = nullptr);
    // Takes the transaction state from libpq.
    void syncTransState();
    // The type a value of the type oid is written as: a domain's base type (through domains over
    // domains), asked of the catalogue once per type; any other type itself.
    int baseType(int oid);

    // What libpq is given for a connection string (the CURSOR setting already taken out): a URI,
    // made of the entries or the string's own, with the driver's settings in its query; or, for a
    // libpq keyword list, the list as written (keywordList set), whose settings go beside it as
    // keywords of their own.
    static ByteString connectionUri(const char* connStr, size_t len, bool* keywordList = nullptr);
    // Takes the CURSOR setting out of text: every entry (split at each ';') whose key is CURSOR and
    // every "cursor" query parameter of a URI entry; the value of the first into batch, as strtol
    // reads it. False when there is none.
    static bool takeCursor(ByteString& text, int& batch);

protected:
    bool __open(const char* connStr, size_t len) override;
    bool __close() override;
    bool __execute(const char* sql, size_t len) override;
    bool __startTrans() override;
    bool __commitTrans() override;
    bool __rollbackTrans() override;
    bool __createQueryInstance(Query** out) override;
    bool __getServerInfo(char* buf, size_t* len) override;
    // libpq marks the session bad once it has seen the server go.
    bool __isLinkGone() const override { return __conn && PQstatus(__conn) == CONNECTION_BAD; }

private:
    // The open itself; __open adds the keys the driver does not take to its failure.
    bool connectTo(const char* connStr, size_t len);
    PGconn* __conn = nullptr;
    // A BEGIN goes with the session's next statement: a transaction costs no round trip of its own.
    bool __beginWaits = false;
    int __cursorBatch = 100;
    int __statementCounter = 0;
    std::unordered_map<int, int> __baseTypes;
};

}  // namespace SQL
}  // namespace ZRN_NS
