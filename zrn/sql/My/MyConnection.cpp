#define ZRN_SOURCE_FILE "zrn/sql/MyConnection"
#include "zrn/sql/My/MyConnection.h"

#include "zrn/ListedHashMap.h"
#include "zrn/sql/My/MyQuery.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ZRN_NS {
namespace SQL {

namespace {

// The client takes NULL for "not given".
const char* orNull(const ByteString& value) {
    return value.isEmpty() ? nullptr : value.data();
}

}  // namespace

MyConnection::MyConnection(const wchar_t* serverTitle) : DriverConnection(serverTitle) {
    __canTransact = true;
}

MyConnection::~MyConnection() {
    if (__mysql && inState(stateOpened))
        close();
}

void MyConnection::destroy() {
    delete this;
}

void MyConnection::setErrorHandle(Error code, const wchar_t* file, int line) {
    setErrorStatus(code, file, line);
    if (code == eServerError && __mysql)
        __serverMessage = ByteString(mysql_error(__mysql.get()), (size_t)-1);
    else
        __serverMessage = ByteString();
}

// The client's codes for a server that went away or a session the server killed; the client does
// not reconnect, so the link stays lost.
static bool __linkLostCode(unsigned code) {
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
           code == ER_CONNECTION_KILLED;
}

bool MyConnection::failWith(unsigned code, const char* state, const char* text, const wchar_t* file, int line) {
    noteLinkLost(__linkLostCode(code));
    setErrorMessage(ByteString::format("(%u) %hs", code, text), file, line);
    // The client's own errors (2000 and up) carry the general state HY000.
    setErrorCodes(state && strcmp(state, "00000") != 0 ? state : nullptr, (int32_t)code,
                  failureKindOfMariaDB((int32_t)code));
    return false;
}

bool MyConnection::failClient(const wchar_t* file, int line) {
    MYSQL* h = __mysql.get();
    return failWith(mysql_errno(h), mysql_sqlstate(h), mysql_error(h), file, line);
}

bool MyConnection::failStatement(MYSQL_STMT* stmt, const wchar_t* file, int line) {
    // A streamed read whose server went away may leave the statement without an error of its own:
    // the connection's tells it (2013).
    if (mysql_stmt_errno(stmt) == 0 && mysql_errno(__mysql.get()) != 0)
        return failClient(file, line);
    return failWith(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), file, line);
}

bool MyConnection::__open(const char* connStr, size_t len) {
    return connectTo(connStr, len) ||
           noteUnknownKeys(connStr, len, L"ZRNMariaDB");
}

bool MyConnection::connectTo(const char* connStr, size_t len) {
    __linkLost = false;
    if (!__mysql) {
        MYSQL* h = mysql_init(nullptr);
        if (!h) {
            setErrorHandle(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        __mysql.reset(h);
        // A server must not be able to ask this process for its local files (LOAD DATA LOCAL).
        unsigned int localInfile = 0;
        mysql_options(h, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    }
    MYSQL* h = __mysql.get();

    ListedByteStringToByteStringMap map(21);
    splitConnStr(connStr, len, map);
    ByteString application = lookup(map, "APPLICATION");
    if (!application.isEmpty())
        mysql_options(h, MYSQL_READ_DEFAULT_GROUP, application.data());

    ByteString user = lookup(map, "USER");
    ByteString password = lookup(map, "PASSWORD");
    ByteString server = lookup(map, "SERVER");
    ByteString database = lookup(map, "DATABASE");
    ByteString portText = lookup(map, "PORT");
    ByteString socket = lookup(map, "UNIX_SOCKET");
    bool store = false;
    lookup(map, "STORE_RESULT", &store);
    __storeResult = store;

    unsigned int port = 0;
    if (!portText.isEmpty()) {
        errno = 0;
        unsigned long value = strtoul(portText.data(), nullptr, 10);
        // A value past the TCP port range would be cut to another port by the client.
        if (errno == ERANGE || value > 65535) {
            setErrorMessage(ByteString("연결 문자열이 잘못되었습니다. PORT=") + portText, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        port = (unsigned int)value;
    }

    if (!mysql_real_connect(h, orNull(server), orNull(user), orNull(password), orNull(database), port,
                            orNull(socket), 0)) {
        setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    // utf8mb4: the server's "utf8" holds no character beyond the Basic Multilingual Plane.
    // Autocommit on: outside a transaction every statement keeps its work, whatever the server's
    // default; a transaction is begun explicitly.
    if (mysql_set_character_set(h, "utf8mb4") != 0 || mysql_autocommit(h, 1) != 0) {
        // The message is kept; the session goes, so the next open starts afresh.
        failClient(ZRN_SOURCE_W, __LINE__);
        __mysql.reset();
        return false;
    }
    return true;
}

bool MyConnection::__close() {
    if (!__mysql) {
        setErrorHandle(eNotConnected, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __mysql.reset();
    // Detached from the closed connection, the waiting statements only free their memory.
    __streaming = nullptr;
    closeWaitingStatements();
    return true;
}

void MyConnection::endStreaming(const void* owner) {
    if (__streaming != owner)
        return;
    __streaming = nullptr;
    closeWaitingStatements();
}

bool MyConnection::closeStatement(MYSQL_STMT* stmt, const void* owner) {
    if (__streaming && __streaming != owner) {
        __waitingClose.push_back(stmt);
        return true;
    }
    return mysql_stmt_close(stmt) == 0;
}

void MyConnection::closeWaitingStatements() {
    std::vector<MYSQL_STMT*> waiting;
    waiting.swap(__waitingClose);
    for (MYSQL_STMT* stmt : waiting)
        mysql_stmt_close(stmt);
}

bool MyConnection::refuseWhileStreaming(const void* owner, const wchar_t* file, int line) {
    if (!__streaming || __streaming == owner)
        return true;
    return failWith(CR_COMMANDS_OUT_OF_SYNC, nullptr, "Commands out of sync; you can't run this command now", file,
                    line);
}

bool MyConnection::__execute(const char* sql, size_t len) {
    MYSQL* h = __mysql.get();
    bool ok = run(h, sql, len);
    syncTransState();
    return ok;
}

// The server tells in the status of every reply whether a transaction is open: with autocommit
// on, only one a statement began (or one that a text switching autocommit off left open).
void MyConnection::syncTransState() {
    unsigned int status = 0;
    if (mariadb_get_infov(__mysql.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
        return;
    setInTransaction((status & SERVER_STATUS_IN_TRANS) != 0);
}

bool MyConnection::run(MYSQL* h, const char* sql, size_t len) {
    if (mysql_real_query(h, sql, (unsigned long)len) != 0)
        return failClient(ZRN_SOURCE_W, __LINE__);
    // Rows a statement returned here are read and dropped: left pending, they would put the
    // connection out of step for every later command.
    for (;;) {
        if (mysql_field_count(h) > 0)
            MyResultHandle rows(mysql_use_result(h));
        if (!mysql_more_results(h))
            break;
        int next = mysql_next_result(h);
        if (next < 0)
            break;
        if (next > 0)
            return failClient(ZRN_SOURCE_W, __LINE__);
    }
    return true;
}

bool MyConnection::__startTrans() {
    return __execute("START TRANSACTION", 17);
}

bool MyConnection::__commitTrans() {
    if (mysql_commit(__mysql.get()) != 0)
        return failClient(ZRN_SOURCE_W, __LINE__);
    return true;
}

bool MyConnection::__rollbackTrans() {
    if (mysql_rollback(__mysql.get()) != 0)
        return failClient(ZRN_SOURCE_W, __LINE__);
    return true;
}

bool MyConnection::__createQueryInstance(Query** _queryHandleOut) {
    ZRN_ASSERT(_queryHandleOut != NULL);
    MyQuery* query = driverAlloc([this] { return ZRN_NEW MyQuery(this); });
    if (!query) {
        setErrorHandle(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    *_queryHandleOut = query;
    return true;
}

bool MyConnection::__getServerInfo(char* buf, size_t* len) {
    const char* info = __mysql ? mysql_get_server_info(__mysql.get()) : nullptr;
    if (!info)
        return false;
    return copyOutText(info, strlen(info), buf, len);
}

}  // namespace SQL
}  // namespace ZRN_NS
