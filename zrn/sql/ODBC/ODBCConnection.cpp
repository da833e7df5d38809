#define ZRN_SOURCE_FILE "zrn/sql/ODBCConnection"
#include "zrn/sql/ODBC/ODBCConnection.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/sql/ODBC/ODBCQuery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

namespace ZRN_NS {
namespace SQL {

namespace {

// A server the plug-in does not know has its transaction statements looked for with every style of
// quote and comment, so that nothing inside one of them counts.
constexpr unsigned kAnyText = zrnPlatform::sqlBackslashEscapes | zrnPlatform::sqlHashComments |
                              zrnPlatform::sqlBackquoteNames | zrnPlatform::sqlBracketNames |
                              zrnPlatform::sqlDollarQuotes | zrnPlatform::sqlEscapeStrings |
                              zrnPlatform::sqlNestedComments;

// A setting of PostgreSQL's that lasts as long as the transaction it was set in.
const char kMarkOpen[] = "SELECT set_config('zrn.transaction_open', 'yes', true)";
const char kReadMark[] = "SELECT current_setting('zrn.transaction_open', true)";
const char kSessionInUtc[] = "SET TIME ZONE 'UTC'";

// The string without its DRIVER=ZRNODBC entry, which names this plug-in and no ODBC driver (with it
// in, the driver manager would look for a driver of that name, and a DSN= entry would never be read);
// every other byte stays as written. A value in braces runs to its closing brace, ';' in it included.
std::string withoutOwnDriver(const char* text, size_t len) {
    std::string out;
    size_t at = 0;
    while (at < len) {
        size_t end = at;
        while (end < len && text[end] != ';' && text[end] != '{')
            ++end;
        if (end < len && text[end] == '{') {
            const char* close = (const char*)memchr(text + end, '}', len - end);
            end = close ? (size_t)(close - text) : len;
            while (end < len && text[end] != ';')
                ++end;
        }
        const std::string entry(text + at, end - at);
        const size_t eq = entry.find('=');
        auto trimmed = [](std::string t) {
            const size_t first = t.find_first_not_of(' ');
            return first == std::string::npos ? std::string() : t.substr(first, t.find_last_not_of(' ') - first + 1);
        };
        const bool own = eq != std::string::npos && strcasecmp(trimmed(entry.substr(0, eq)).c_str(), "DRIVER") == 0 &&
                         (strcasecmp(trimmed(entry.substr(eq + 1)).c_str(), "ZRNODBC") == 0 ||
                          strcasecmp(trimmed(entry.substr(eq + 1)).c_str(), "ZRNODBCD") == 0);
        if (!own) {
            out += entry;
            if (end < len)
                out += ';';
        }
        at = end + 1;
    }
    return out;
}

}  // namespace

ODBCConnection::ODBCConnection(const wchar_t* serverTitle) : DriverConnection(serverTitle) {
    // Autocommit is switched off for the time of each transaction.
    __canTransact = true;
}

ODBCConnection::~ODBCConnection() {
    if (__dbc)
        close();
    __dbc.clear();
    __env.clear();
}

void ODBCConnection::destroy() {
    delete this;
}

void ODBCConnection::setErrorHandle(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const wchar_t* file,
                                    int line) {
    setErrorStatus(eServerError, file, line);
    const char* fixed = nullptr;
    switch (rc) {
    case SQL_ERROR:
    case SQL_SUCCESS_WITH_INFO:
        break;
    case SQL_SUCCESS:
        fixed = "SQL_SUCCESS";
        break;
    case SQL_NO_DATA:
        fixed = "SQL_NO_DATA";
        break;
    case SQL_INVALID_HANDLE:
        fixed = "SQL_INVALID_HANDLE";
        break;
    default: {
        char text[64];
        snprintf(text, sizeof text, "SQLRETURN[%d] mabe bug!!", (int)rc);
        __serverMessage = ByteString(text, (size_t)-1);
        return;
    }
    }
    if (fixed) {
        __serverMessage = ByteString(fixed, (size_t)-1);
        return;
    }
    std::string lines;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLCHAR message[1024];
        SQLSMALLINT messageLen = 0;
        SQLRETURN diag = SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &messageLen);
        // A message longer than the buffer ends the list rather than being shown cut.
        if (diag != SQL_SUCCESS)
            break;
        // Class 08: the connection is lost (or was never made).
        noteLinkLost(state[0] == '0' && state[1] == '8');
        // The first record's state and number are the failure's codes.
        if (record == 1)
            setErrorCodes((const char*)state, (int32_t)native, failureKindOf((const char*)state, (int32_t)native));
        if (!lines.empty())
            lines += '\n';
        char head[48];
        snprintf(head, sizeof head, "[%d][%s]", (int)record, (const char*)state);
        lines += head;
        lines.append((const char*)message, (size_t)std::clamp<SQLSMALLINT>(messageLen, 0, sizeof message - 1));
    }
    // The driver manager speaks the locale's code page; the core reads UTF-8.
    __serverMessage = lines.empty() ? ByteString() : UTF8Encoder::encode(LocaleDecoder::decode(lines.data(), lines.size()));
}

bool ODBCConnection::__open(const char* connStr, size_t len) {
    __linkLost = false;
    if (!__env) {
        SQLRETURN rc = __env.alloc(SQL_NULL_HANDLE);
        if (rc != SQL_SUCCESS) {
            __env.clear();
            char text[64];
            snprintf(text, sizeof text, "Unable to allocate an environment handle [%d]", (int)rc);
            setErrorMessage(text, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        rc = SQLSetEnvAttr(__env.get(), SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
        if (rc != SQL_SUCCESS) {
            setErrorHandle(rc, SQL_HANDLE_ENV, __env.get(), ZRN_SOURCE_W, __LINE__);
            return false;
        }
    }
    // The driver manager takes the length as a 16-bit count: a longer string would be cut.
    if (len > (size_t)INT16_MAX) {
        setErrorStatus(eInvalidConnectionString, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    SQLRETURN rc = __dbc.alloc(__env.get());
    if (rc != SQL_SUCCESS) {
        setErrorHandle(rc, SQL_HANDLE_ENV, __env.get(), ZRN_SOURCE_W, __LINE__);
        __dbc.clear();
        return false;
    }
    SQLSMALLINT outLen = 0;
    const std::string given = withoutOwnDriver(connStr, len);
    rc = SQLDriverConnect(__dbc.get(), nullptr, (SQLCHAR*)given.data(), (SQLSMALLINT)given.size(), nullptr, 0, &outLen,
                          SQL_DRIVER_NOPROMPT);
    if (rc != SQL_SUCCESS) {
        setErrorHandle(rc, SQL_HANDLE_DBC, __dbc.get(), ZRN_SOURCE_W, __LINE__);
        if (rc != SQL_SUCCESS_WITH_INFO) {
            __dbc.clear();
            return false;
        }
    }
    // Outside a transaction every statement keeps its work, whatever the data source's default.
    if (!setAutocommit(true)) {
        SQLDisconnect(__dbc.get());
        __dbc.clear();
        return false;
    }
    identifyServer();
    // psqlODBC hands a time stamp with zone out in the session's zone without its offset: the
    // session works in UTC, so such a value is read as its instant, as the native driver gives it.
    if (__server == Server::PostgreSQL && !__execute(kSessionInUtc, strlen(kSessionInUtc))) {
        SQLDisconnect(__dbc.get());
        __dbc.clear();
        return false;
    }
    return true;
}

// A number is the server's own where the server is known: the general states (HY000, 23000) tell
// no key from another constraint, its number does.
FailureKind ODBCConnection::failureKindOf(const char* state, int32_t native) const {
    if (native != 0 && __server == Server::MariaDB)
        return failureKindOfMariaDB(native);
    if (native != 0 && __server == Server::SQLite)
        return failureKindOfSQLite(native);
    return failureKindOfState(state);
}

void ODBCConnection::identifyServer() {
    __server = Server::Other;
    char name[64] = {0};
    SQLSMALLINT n = 0;
    if (SQLGetInfo(__dbc.get(), SQL_DBMS_NAME, name, sizeof name, &n) != SQL_SUCCESS)
        return;
    if (strcasestr(name, "SQLite"))
        __server = Server::SQLite;
    else if (strcasestr(name, "PostgreSQL"))
        __server = Server::PostgreSQL;
    else if (strcasestr(name, "MariaDB") || strcasestr(name, "MySQL"))
        __server = Server::MariaDB;
    __serverVersion = 0;
    char version[64] = {0};
    if (__server == Server::MariaDB &&
        SQLGetInfo(__dbc.get(), SQL_DBMS_VER, version, sizeof version, &n) == SQL_SUCCESS) {
        // "10.11.19-MariaDB..." or "10.11.0019": major, minor and patch.
        unsigned long part[3] = {0, 0, 0};
        size_t k = 0;
        for (const char* c = version; *c != 0 && k < 3; ++c) {
            if (*c >= '0' && *c <= '9')
                part[k] = part[k] * 10 + (unsigned long)(*c - '0');
            else if (*c == '.')
                ++k;
            else
                break;
        }
        if (part[0] > 0)
            __serverVersion = part[0] * 10000 + part[1] * 100 + part[2];
    }
}

bool ODBCConnection::__close() {
    if (!__dbc) {
        setErrorStatus(eNotConnected, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    SQLRETURN rc = SQLDisconnect(__dbc.get());
    if (rc != SQL_SUCCESS) {
        setErrorHandle(rc, SQL_HANDLE_DBC, __dbc.get(), ZRN_SOURCE_W, __LINE__);
        // An open transaction keeps the session: it is rolled back so the session ends and
        // its handle can be freed; the failure stays reported.
        if (rc == SQL_ERROR && SQLEndTran(SQL_HANDLE_DBC, __dbc.get(), SQL_ROLLBACK) == SQL_SUCCESS)
            SQLDisconnect(__dbc.get());
    }
    __dbc.clear();
    return rc == SQL_SUCCESS;
}

bool ODBCConnection::__execute(const char* sql, size_t len) {
    ODBCStmtHandle stmt;
    SQLRETURN rc = stmt.alloc(__dbc.get());
    if (rc != SQL_SUCCESS) {
        setErrorHandle(rc, SQL_HANDLE_DBC, __dbc.get(), ZRN_SOURCE_W, __LINE__);
        return false;
    }
    const int type = transStmtType(sql, len);
    beforeStatement(type);
    rc = SQLExecDirect(stmt.get(), (SQLCHAR*)sql, (SQLINTEGER)len);
    // A statement that touched no row ran as well as one that did; one that ran with a warning
    // (a notice of the server) ran too, its warning stays recorded.
    if (rc == SQL_SUCCESS_WITH_INFO)
        setErrorHandle(rc, SQL_HANDLE_STMT, stmt.get(), ZRN_SOURCE_W, __LINE__);
    else if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) {
        setErrorHandle(rc, SQL_HANDLE_STMT, stmt.get(), ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return followStatement(type);
}

unsigned ODBCConnection::sqlLexis() const {
    switch (__server) {
    case Server::SQLite: return zrnPlatform::kSqlSQLite;
    case Server::PostgreSQL: return zrnPlatform::kSqlPostgreSQL;
    case Server::MariaDB: return zrnPlatform::kSqlMariaDB;
    default: return 0;
    }
}

int ODBCConnection::transStmtType(const char* sql, size_t len) const {
    return lastTransStmtType(sql, len, __server == Server::Other ? kAnyText : sqlLexis());
}

void ODBCConnection::beforeStatement(int stmtType) {
    // PostgreSQL's transaction is marked, so that afterwards the server tells whether it is the same.
    if (stmtType == stmtEndsTrans && __server == Server::PostgreSQL && autocommitMode() == 0) {
        std::string ignored;
        queryValue(kMarkOpen, ignored);
    }
}

bool ODBCConnection::followStatement(int stmtType) {
    // After a text that ended the transaction, each statement keeps its work again. Switching
    // autocommit on commits what a transaction holds, so the server is asked first whether the
    // text really ended it.
    bool ok = true;
    if (stmtType == stmtEndsTrans && autocommitMode() == 0 && transactionEnded())
        ok = setAutocommit(true);
    syncTransState();
    return ok;
}

bool ODBCConnection::transactionEnded() {
    std::string value;
    switch (__server) {
    case Server::SQLite:
        // BEGIN succeeds only outside a transaction. The driver still counts the one the text
        // ended as its own, so the empty one begun here is what it ends when autocommit goes on.
        return queryValue("BEGIN", value);
    case Server::PostgreSQL:
        // The mark is gone with the transaction it was set in; the driver may fail the question
        // with "no transaction" (25P01) too. Unanswered, the transaction stays.
        if (queryValue(kReadMark, value))
            return value != "yes";
        return value == "25P01";
    case Server::MariaDB:
        return !queryValue("SELECT @@in_transaction", value) || value == "0";
    default:
        // Only the text tells.
        return true;
    }
}

bool ODBCConnection::queryValue(const char* sql, std::string& value) {
    // Runs apart from the recorded diagnostics: its failure is an answer, not an error.
    ODBCStmtHandle stmt;
    if (stmt.alloc(__dbc.get()) != SQL_SUCCESS)
        return false;
    SQLRETURN rc = SQLExecDirect(stmt.get(), (SQLCHAR*)sql, SQL_NTS);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA) {
        // The SQLSTATE of the failure instead.
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT messageLen = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt.get(), 1, state, &native, nullptr, 0, &messageLen);
        value = (const char*)state;
        return false;
    }
    value.clear();
    SQLSMALLINT columns = 0;
    if (SQLNumResultCols(stmt.get(), &columns) != SQL_SUCCESS || columns == 0)
        return true;
    if (SQLFetch(stmt.get()) != SQL_SUCCESS)
        return false;
    char text[64] = {0};
    SQLLEN got = 0;
    rc = SQLGetData(stmt.get(), 1, SQL_C_CHAR, text, sizeof text, &got);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
        return false;
    if (got != SQL_NULL_DATA)
        value = text;
    return true;
}

int ODBCConnection::autocommitMode() {
    SQLUINTEGER autocommit = SQL_AUTOCOMMIT_OFF;
    if (SQLGetConnectAttr(__dbc.get(), SQL_ATTR_AUTOCOMMIT, &autocommit, sizeof autocommit, nullptr) != SQL_SUCCESS)
        return -1;
    return autocommit == SQL_AUTOCOMMIT_ON ? 1 : 0;
}

bool ODBCConnection::setAutocommit(bool on) {
    if (autocommitMode() == (on ? 1 : 0))
        return true;
    SQLRETURN rc = SQLSetConnectAttr(__dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                     (SQLPOINTER)(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    if (rc != SQL_SUCCESS) {
        setErrorHandle(rc, SQL_HANDLE_DBC, __dbc.get(), ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

void ODBCConnection::syncTransState() {
    // Autocommit is off exactly while a transaction holds the work: the one begun here, or one a
    // statement text began (SET autocommit = 0, say); a text that switched it on ended it.
    int mode = autocommitMode();
    if (mode >= 0)
        setInTransaction(mode == 0);
}

bool ODBCConnection::__startTrans() {
    return setAutocommit(false);
}

bool ODBCConnection::endTrans(SQLSMALLINT completion, int line) {
    // A failed end leaves the transaction open, to be rolled back.
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, __dbc.get(), completion);
    if (rc != SQL_SUCCESS) {
        setErrorHandle(rc, SQL_HANDLE_DBC, __dbc.get(), ZRN_SOURCE_W, line);
        return false;
    }
    bool ok = setAutocommit(true);
    syncTransState();
    return ok;
}

bool ODBCConnection::__commitTrans() {
    return endTrans(SQL_COMMIT, __LINE__);
}

bool ODBCConnection::__rollbackTrans() {
    return endTrans(SQL_ROLLBACK, __LINE__);
}

ZRN_DRIVER_CREATE_QUERY(ODBCConnection, ODBCQuery)


bool ODBCConnection::__getServerInfo(char* buf, size_t* len) {
    SQLSMALLINT cap = (SQLSMALLINT)std::min<size_t>(*len, 32767);
    SQLSMALLINT n = 0;
    SQLRETURN rc = SQLGetInfo(__dbc.get(), SQL_DBMS_NAME, buf, cap, &n);
    if (rc != SQL_SUCCESS) {
        setErrorHandle(rc, SQL_HANDLE_DBC, __dbc.get(), ZRN_SOURCE_W, __LINE__);
        return false;
    }
    if (n >= cap) {
        *len = (size_t)cap;
        return true;
    }
    buf[n] = ' ';
    SQLSMALLINT m = 0;
    rc = SQLGetInfo(__dbc.get(), SQL_DBMS_VER, buf + n + 1, (SQLSMALLINT)(cap - n - 1), &m);
    if (rc != SQL_SUCCESS) {
        setErrorHandle(rc, SQL_HANDLE_DBC, __dbc.get(), ZRN_SOURCE_W, __LINE__);
        return false;
    }
    *len = std::min<size_t>((size_t)n + 1 + (size_t)m, (size_t)cap);
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
