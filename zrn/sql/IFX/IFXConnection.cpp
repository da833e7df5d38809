// Runs one named embedded-SQL connection: connecting, disconnecting, executing statement text,
// beginning and ending transactions, reading the server version, and turning the client's SQLCODE
// into this connection's error state. Every action except connect and disconnect first calls
// setConnection so the client works on this connection's name. Executed text is classified against
// the sp pattern table, and afterStatement keeps stateInTransaction in __states in step with it. A
// database change re-runs probeTransactions, which sets __canTransact. Each failure path
// (setErrorHandle, setErrorCode, failWithoutText) also sets __serverMessage, which
// __getErrorMessage hands back.
#define ZRN_SOURCE_FILE "zrn/sql/IFXConnection"
#include "zrn/sql/IFX/IFXConnection.h"

#include "zrn/ListedHashMap.h"
#include "zrn/sql/IFX/IFXQuery.h"

#include <cstdio>

namespace ZRN_NS {
namespace SQL {

// A statement kind of this driver alone; afterStatement answers it by probing the new database
// instead of updating the transaction state.
enum { stmtDatabase = 3 };

// Statements that begin or end a transaction, or change the current database (a new database
// becomes the current one, a closed one leaves none).
static const StmtTypeRow sp[] = {
    {stmtBeginsTrans, "BEGIN"},
    {stmtEndsTrans, "COMMIT|ROLLBACK"},
    {stmtDatabase, "((CREATE|CLOSE|DROP)[[:space:]]+)?DATABASE"},
    {stmtOther, nullptr},
};

// Takes the type getStmtType finds in sp. An ending statement that endsTransaction says does not
// end one counts as stmtOther, so the transaction flag stays set.
static int __GetStmtType(const char* sql, size_t len) {
    const int type = getStmtType(sp, sql, len, zrnPlatform::kSqlInformix);
    // A rollback to a savepoint leaves the transaction open.
    return type == stmtEndsTrans && !endsTransaction(sql, len, zrnPlatform::kSqlInformix) ? stmtOther : type;
}

IFXConnection::IFXConnection(const wchar_t* serverTitle) : DriverConnection(serverTitle) {
    // Stays false until probeTransactions finds a database that accepts BEGIN WORK.
    __canTransact = false;
}

IFXConnection::~IFXConnection() {
    // __connName is set only after a successful connect and emptied only after a successful
    // disconnect, so an object that never opened, or was already closed, skips close().
    if (!__connName.isEmpty())
        close();
}

void IFXConnection::destroy() {
    delete this;
}

ByteString IFXConnection::errorText(int32_t code, const char* param) {
    char prefix[32];
    snprintf(prefix, sizeof prefix, "SQLCODE(%d) ", (int)code);
    char message[1024];
    int length = 0;
    // If the lookup itself fails, the text is the prefix, the lookup's code in parentheses and a
    // fixed description. For example, rc -1232 gives "SQLCODE(<code>) (-1232)Message buffer too
    // small".
    int rc = esql_message(code, message, (int)sizeof message, &length);
    if (rc != 0) {
        const char* text = rc == -1227   ? "Message file not found"
                           : rc == -1228 ? "Message number not found in message file"
                           : rc == -1231 ? "Cannot seek within messge file"
                           : rc == -1232 ? "Message buffer too small"
                                         : "Unkndown";
        char lookup[24];
        snprintf(lookup, sizeof lookup, "(%d)", rc);
        return ByteString(prefix, (size_t)-1) + lookup + text;
    }
    // Forces a terminator in case the client filled the whole buffer, then drops trailing blanks,
    // tabs and line ends.
    message[sizeof message - 1] = '\0';
    size_t n = strlen(message);
    while (n > 0 && (message[n - 1] == ' ' || message[n - 1] == '\t' || message[n - 1] == '\n' ||
                     message[n - 1] == '\r'))
        --n;
    // The message is never a format: its "%s" takes the parameter, every other '%' stays.
    std::string text(message, n);
    // Only the first "%s" is replaced, and a null param counts as empty. For example, "Name %s
    // here" with "t1" becomes "Name t1 here".
    size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, param ? param : "");
    return ByteString(prefix, (size_t)-1) + ByteString(text.data(), text.size());
}

// The code comes from a client conversion, not from the status area, so there is no message
// parameter and the failure kind is always failOther. Code 0 clears the message and records no
// codes.
void IFXConnection::setErrorCode(int32_t code, const wchar_t* file, int line) {
    setErrorStatus(eServerError, file, line);
    __serverMessage = code == 0 ? ByteString() : errorText(code, "");
    if (code != 0)
        setErrorCodes(nullptr, code, failOther);
}

// What an SQLCODE means to a caller: a deadlock (-143), a lock wait that timed out (-154) or a row or
// table another session has locked (-243, -244, -245, -263) is a conflict; a duplicate (-239, -268) a
// key met twice; a refused NULL (-391), a CHECK (-530) or a foreign key (-691, -692) another constraint.
static FailureKind __failureKind(int32_t code) {
    switch (code) {
    case -143:
    case -154:
    case -243:
    case -244:
    case -245:
    case -263:
        return failConflict;
    case -239:
    case -268:
        return failKeyConflict;
    case -391:
    case -530:
    case -691:
    case -692:
        return failConstraint;
    default:
        return failOther;
    }
}

void IFXConnection::setErrorHandle(const wchar_t* file, int line) {
    // SQLCODE is read once here. The link-lost check, the message and the failure kind all use
    // this one value, and the message parameter comes from the same status area.
    int32_t code = ifx::sqlcode();
    setErrorStatus(eServerError, file, line);
    // A broken network link, a failed network call, a connection that no longer exists.
    noteLinkLost(code == -25582 || code == -25580 || code == -1803);
    __serverMessage = code == 0 ? ByteString() : errorText(code, ifx::messageParam());
    if (code != 0)
        setErrorCodes(nullptr, code, __failureKind(code));
}

void IFXConnection::failWithoutText(Error code, const wchar_t* file, int line) {
    setErrorStatus(code, file, line);
    __serverMessage = ByteString();
}

// The client is addressed by the name connectTo built. A negative status is recorded through
// setErrorHandle.
bool IFXConnection::setConnection(const wchar_t* file, int line) {
    esql_set_connection(0, __connName.data(), 0);
    if (ifx::sqlcode() < 0) {
        setErrorHandle(file, line);
        return false;
    }
    return true;
}

// Only a status of exactly 0 after BEGIN WORK counts as transactional, and that work is rolled
// back at once. A refused begin is not recorded as an error. The flag is cleared on both paths, so
// callers must not be inside a transaction.
void IFXConnection::probeTransactions() {
    if (!setConnection(ZRN_SOURCE_W, __LINE__))
        return;
    esql_begin_work(1);
    if (ifx::sqlcode() == 0) {
        __canTransact = true;
        esql_rollback_work();
    } else {
        __canTransact = false;
    }
    __states &= ~(unsigned)stateInTransaction;
}

// A successful connect returns true at once. noteUnknownKeys runs only after a failed connect, and
// its result then becomes the result.
bool IFXConnection::__open(const char* connStr, size_t len) {
    return connectTo(connStr, len) ||
           noteUnknownKeys(connStr, len, L"ZRNInformix");
}

bool IFXConnection::connectTo(const char* connStr, size_t len) {
    __linkLost = false;
    ListedByteStringToByteStringMap map(21);
    splitConnStr(connStr, len, map);
    ByteString server = lookup(map, "SERVER");
    ByteString user = lookup(map, "USER");
    ByteString password = lookup(map, "PASSWORD");
    ByteString database = lookup(map, "DATABASE");
    // The target is DATABASE@SERVER when a server is given, otherwise the database alone. For
    // example, DATABASE=stores and SERVER=srv1 give "stores@srv1".
    ByteString target = database;
    if (!server.isEmpty())
        target = target + "@" + server;
    char name[40];
    // The name is "conn_" plus this object's address in hex, so it differs for every live
    // connection object. 40 bytes holds any 64-bit address.
    snprintf(name, sizeof name, "conn_%zx", (size_t)this);
    void* record = esql_user_new(user.data(), password.data());
    esql_connect(1, 0, target.data(), name, record, 1);
    // Read before the user record is freed, because that later client call may write the status
    // area too.
    int32_t status = ifx::sqlcode();
    esql_user_free(&record);
    if (status < 0) {
        setErrorHandle(ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __connName = ByteString(name, (size_t)-1);
    // With no database there is nothing to probe, and __canTransact keeps its value.
    if (!database.isEmpty())
        probeTransactions();
    return true;
}

bool IFXConnection::__close() {
    if (__connName.isEmpty()) {
        // A close without an open connection is the driver's own failure, so there is no server
        // text.
        failWithoutText(eNotConnected, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    esql_disconnect(0, __connName.data(), 0, 0);
    if (ifx::sqlcode() < 0) {
        setErrorHandle(ZRN_SOURCE_W, __LINE__);
        return false;
    }
    // The name is emptied only when the disconnect succeeded, so a failed disconnect leaves the
    // destructor free to try again.
    __connName = ByteString();
    return true;
}

bool IFXConnection::__execute(const char* sql, size_t len) {
    if (!setConnection(ZRN_SOURCE_W, __LINE__))
        return false;
    // The client gets no length here, so sql must already end at len. len only feeds the statement
    // classification.
    esql_execute_immediate(sql);
    if (ifx::sqlcode() < 0) {
        setErrorHandle(ZRN_SOURCE_W, __LINE__);
        return false;
    }
    // Runs only on success. For example, executing "BEGIN WORK" sets stateInTransaction and
    // "COMMIT WORK" clears it.
    afterStatement(statementType(sql, len));
    return true;
}

int IFXConnection::statementType(const char* sql, size_t len) {
    return __GetStmtType(sql, len);
}

void IFXConnection::afterStatement(int type) {
    if (type == stmtDatabase) {
        // An open transaction stays as it is: probing would begin work inside it and roll it back.
        if (!inState(stateInTransaction))
            probeTransactions();
    } else {
        updateTransState(type);
    }
}

bool IFXConnection::__startTrans() {
    if (!setConnection(ZRN_SOURCE_W, __LINE__))
        return false;
    esql_begin_work(1);
    if (ifx::sqlcode() < 0) {
        setErrorHandle(ZRN_SOURCE_W, __LINE__);
        return false;
    }
    // The flag is set only once the client has accepted the begin.
    __states |= stateInTransaction;
    return true;
}

// Shared by commit and rollback. line is the caller's, so a failure points at __commitTrans or
// __rollbackTrans. On failure the transaction flag stays set.
bool IFXConnection::endWork(bool commit, int line) {
    if (!setConnection(ZRN_SOURCE_W, line))
        return false;
    if (commit)
        esql_commit_work();
    else
        esql_rollback_work();
    if (ifx::sqlcode() < 0) {
        setErrorHandle(ZRN_SOURCE_W, line);
        return false;
    }
    __states &= ~(unsigned)stateInTransaction;
    return true;
}

bool IFXConnection::__commitTrans() {
    return endWork(true, __LINE__);
}

bool IFXConnection::__rollbackTrans() {
    return endWork(false, __LINE__);
}

ZRN_DRIVER_CREATE_QUERY(IFXConnection, IFXQuery)

bool IFXConnection::__getErrorMessage(char* buf, size_t* len) {
    return copyOutText(__serverMessage.data(), __serverMessage.length(), buf, len);
}

bool IFXConnection::__getServerInfo(char* buf, size_t* len) {
    // Reads the version through a query of its own on this connection. When no transaction is
    // open, one is begun around the SELECT and then ended: committed if the value was read, rolled
    // back otherwise.
    IFXQuery* query = driverAlloc([this] { return ZRN_NEW IFXQuery(this); });
    if (!query) {
        failWithoutText(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    bool ownTrans = !inState(stateInTransaction);
    if (ownTrans)
        __startTrans();
    static const char sql[] = "SELECT DBINFO('version', 'full')\n FROM systables WHERE tabid = 1";
    bool ok = false;
    Field* field = nullptr;
    size_t size = 0;
    if (query->prepare(sql, sizeof sql - 1, 0) && query->execute() && query->fetch()) {
        // No row after the first fetch, and a NULL value (size -1), are both reported as
        // eNotAvailable.
        if (query->eof()) {
            failWithoutText(eNotAvailable, ZRN_SOURCE_W, __LINE__);
        } else if (query->getField(0, &field) && field->getDataSize(&size, false)) {
            // On success, *len becomes the text length up to its first NUL within what getData
            // wrote.
            if (size == (size_t)-1) {
                failWithoutText(eNotAvailable, ZRN_SOURCE_W, __LINE__);
            } else if (field->getData(buf, len, typeText)) {
                *len = strnlen(buf, *len);
                ok = true;
            }
        }
    }
    // The query is deleted before the transaction it ran in is ended.
    delete query;
    if (ownTrans) {
        if (ok)
            __commitTrans();
        else
            __rollbackTrans();
        // The flag is cleared even when the commit or rollback failed, so the caller's state
        // matches the state before this call.
        __states &= ~(unsigned)stateInTransaction;
    }
    return ok;
}

}  // namespace SQL
}  // namespace ZRN_NS
