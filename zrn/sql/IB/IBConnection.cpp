#define ZRN_SOURCE_FILE "zrn/sql/IBConnection"
#include "zrn/sql/IB/IBConnection.h"

#include "zrn/ListedHashMap.h"
#include "zrn/sql/IB/IBQuery.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace ZRN_NS {
namespace SQL {

enum { stmtCreateDatabase = 3 };

// The statement that creates a database instead of attaching one.
static const StmtTypeRow sp[] = {
    {stmtCreateDatabase, "CREATE[[:space:]]+DATABASE"},
    {stmtOther, nullptr},
};

static int __GetStmtType(const char* sql, size_t len) {
    return getStmtType(sp, sql, len);
}

namespace {

// Appends one item with a one-byte length; the caller has checked that it fits.
size_t putItem(char* dpb, size_t at, char item, const char* value, size_t n) {
    dpb[at++] = item;
    dpb[at++] = (char)(unsigned char)n;
    memcpy(dpb + at, value, n);
    return at + n;
}

const char kBindings[] = "DECFLOAT TO VARCHAR;INT128 TO VARCHAR;TIME ZONE TO EXTENDED";

}  // namespace

IBConnection::IBConnection(const wchar_t* serverTitle) : DriverConnection(serverTitle) {
    __canTransact = true;
}

IBConnection::~IBConnection() {
    if (__dbHandle == NULL_HANDLE)
        return;
    // The client keeps an attachment with an open transaction: what was not committed goes.
    if (__trHandle != NULL_HANDLE && !isc_rollback_transaction(__status, &__trHandle))
        __trHandle = NULL_HANDLE;
    close();
}

void IBConnection::destroy() {
    delete this;
}

// The status codes of a link to the server that broke or of an attachment the server shut down.
static bool __linkLostStatus(const ISC_STATUS* status) {
    switch (status[0] == isc_arg_gds ? status[1] : 0) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_att_shutdown:
    case isc_shutdown:
        return true;
    default:
        return false;
    }
}

// What the status vector's first code means to a caller: a deadlock, an update conflict or a lock
// not obtained is a conflict with another transaction; a duplicate a key met twice; a refused value
// (a NOT NULL or a domain), a foreign key or a CHECK another constraint.
static FailureKind __failureKind(ISC_STATUS code) {
    switch (code) {
    case isc_deadlock:
    case isc_lock_conflict:
    case isc_update_conflict:
    case isc_lock_timeout:
        return failConflict;
    case isc_unique_key_violation:
    case isc_no_dup:
        return failKeyConflict;
    case isc_not_valid:
    case isc_foreign_key:
    case isc_check_constraint:
        return failConstraint;
    default:
        return failOther;
    }
}

void IBConnection::setErrorHandle(Error code, const wchar_t* file, int line) {
    setErrorStatus(code, file, line);
    noteLinkLost(code == eServerError && __linkLostStatus(__status));
    // The text is taken now: what runs after the failure (a blob given up, a statement freed) writes
    // its own status into the same vector.
    __serverMessage = code == eServerError ? statusText() : ByteString();
    if (code == eServerError && __status[0] == 1 && __status[1] != 0) {
        char state[6] = {0};
        fb_sqlstate(state, __status);
        setErrorCodes(state, (int32_t)__status[1], __failureKind(__status[1]));
    }
}

bool IBConnection::__open(const char* connStr, size_t len) {
    return connectTo(connStr, len) ||
           noteUnknownKeys(connStr, len, L"ZRNFirebird");
}

bool IBConnection::connectTo(const char* connStr, size_t len) {
    __linkLost = false;
    ByteString text(connStr, len);
    // Only a string that is itself the statement runs as one: words in a key's value (a password
    // among them) never become SQL that the server would echo in its message.
    if (__GetStmtType(text.data(), text.length()) == stmtCreateDatabase) {
        // The whole string is the statement; it creates the database and attaches to it.
        if (isc_dsql_execute_immediate(__status, &__dbHandle, &__trHandle, 0, text.data(), __dialect, nullptr)) {
            setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
            __dbHandle = NULL_HANDLE;
            return false;
        }
        return true;
    }

    ListedByteStringToByteStringMap map(21);
    splitConnStr(connStr, len, map);
    ByteString dialect = lookup(map, "SQL_DIALECT");
    if (!dialect.isEmpty()) {
        errno = 0;
        char* end = nullptr;
        long v = strtol(dialect.data(), &end, 10);
        // The value is read as 32 bits: its overflow results are refused as such.
        if (v >= INT32_MAX || v <= INT32_MIN || errno == ERANGE) {
            setErrorMessage(ByteString("연결 문자열이 잘못되었습니다. SQL_DIALECT=") + dialect, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        if (v < 1 || v > 3) {
            setErrorMessage("\"SQL_DIALECT\"- invalid value", ZRN_SOURCE_W, __LINE__);
            return false;
        }
        __dialect = (unsigned short)v;
    }
    ByteString user = lookup(map, "USER");
    ByteString password = lookup(map, "PASSWORD");
    if (user.length() >= 128 || password.length() >= 128) {
        setErrorStatus(eInvalidConnectionString, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    ByteString server = lookup(map, "SERVER");
    ByteString database = lookup(map, "DATABASE");
    ByteString path;
    if (!server.isEmpty())
        path = server + ":";
    if (!database.isEmpty())
        path = path + database;
    if (path.isEmpty()) {
        setErrorStatus(eInvalidConnectionString, ZRN_SOURCE_W, __LINE__);
        return false;
    }

    char dpb[512];
    size_t n = 0;
    dpb[n++] = isc_dpb_version1;
    n = putItem(dpb, n, isc_dpb_user_name, user.data(), user.length());
    n = putItem(dpb, n, isc_dpb_password, password.data(), password.length());
    n = putItem(dpb, n, isc_dpb_lc_ctype, "UTF8", 4);
    n = putItem(dpb, n, isc_dpb_set_bind, kBindings, sizeof kBindings - 1);
    if (path.length() > INT16_MAX) {
        setErrorStatus(eInvalidConnectionString, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    ISC_STATUS rc = isc_attach_database(__status, (short)path.length(), path.data(), &__dbHandle, (short)n, dpb);
    // The buffer holds the password: wiped once the client has read it.
    explicit_bzero(dpb, sizeof dpb);
    if (rc) {
        setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
        __dbHandle = NULL_HANDLE;
        return false;
    }
    return true;
}

bool IBConnection::__close() {
    if (__dbHandle == NULL_HANDLE) {
        setErrorStatus(eNotConnected, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    ZRN_ASSERT(__trHandle == NULL_HANDLE);
    if (isc_detach_database(__status, &__dbHandle)) {
        setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __dbHandle = NULL_HANDLE;
    return true;
}

bool IBConnection::__execute(const char* sql, size_t n) {
    ZRN_ASSERT(__dbHandle != NULL_HANDLE);
    // The client takes a 16-bit length: a longer text would run cut short.
    if (n > UINT16_MAX) {
        setErrorStatus(eNotSupportStatement, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    if (isc_dsql_execute_immediate(__status, &__dbHandle, &__trHandle, (unsigned short)n, sql, __dialect, nullptr)) {
        setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    // The client clears the handle when a statement ends the transaction (COMMIT, ROLLBACK; not
    // COMMIT RETAINING) and sets it when one starts it (SET TRANSACTION).
    setInTransaction(__trHandle != NULL_HANDLE);
    return true;
}

bool IBConnection::__startTrans() {
    ZRN_ASSERT(__trHandle == NULL_HANDLE);
    if (isc_start_transaction(__status, &__trHandle, 1, &__dbHandle, 0, nullptr)) {
        setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

bool IBConnection::__commitTrans() {
    ZRN_ASSERT(__trHandle != NULL_HANDLE);
    if (isc_commit_transaction(__status, &__trHandle)) {
        setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __trHandle = NULL_HANDLE;
    return true;
}

bool IBConnection::__rollbackTrans() {
    ZRN_ASSERT(__trHandle != NULL_HANDLE);
    if (isc_rollback_transaction(__status, &__trHandle)) {
        setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __trHandle = NULL_HANDLE;
    return true;
}

ZRN_DRIVER_CREATE_QUERY(IBConnection, IBQuery)

ByteString IBConnection::statusText() const {
    ByteString text;
    const ISC_STATUS* cursor = __status;
    char message[512];
    for (int taken = 0; taken < 20 && fb_interpret(message, sizeof message, &cursor); ++taken) {
        if (taken > 0)
            text = text + ", ";
        text = text + message;
    }
    return text;
}

bool IBConnection::__getServerInfo(char* buf, size_t* len) {
    static const char items[] = {isc_info_version, isc_info_end};
    char reply[512];
    if (isc_database_info(__status, &__dbHandle, sizeof items, items, sizeof reply, reply)) {
        setErrorHandle(eServerError, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    ByteString version;
    const char* p = reply;
    const char* end = reply + sizeof reply;
    while (p < end && *p != isc_info_end) {
        char item = *p++;
        if (end - p < 2)
            break;
        size_t n = (size_t)isc_vax_integer(p, 2);
        p += 2;
        if (n > (size_t)(end - p))
            break;
        if (item == isc_info_version) {
            // A count of strings, each with a length byte; the first is the version.
            if (n >= 2) {
                size_t first = (unsigned char)p[1];
                version = ByteString(p + 2, first <= n - 2 ? first : n - 2);
            }
        } else if (item != 4) {  // a filler item the server may add
            setErrorStatus(eNotAvailable, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        p += n;
    }
    if (p >= end || *p != isc_info_end) {
        setErrorStatus(eNotAvailable, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return copyOutText(version.data(), version.length(), buf, len);
}

}  // namespace SQL
}  // namespace ZRN_NS
