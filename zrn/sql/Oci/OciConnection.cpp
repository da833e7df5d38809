// Connects to an Oracle server through OCI and runs statements and transactions on that link.
// connectTo reads DATABASE, USER, PASSWORD and MODE from the connection string and builds the
// handle chain: environment, error handles, server, service context, session and transaction.
// Failures are recorded through setErrorHandle, which stores the client status and keeps only the
// ORA- number; __getErrorMessage later fetches the text from the error handle. closeHelper takes
// the link down in order: session end, server detach, then handle frees. The environment and the
// primary error handle stay allocated until the destructor, so a later open reuses them.
#define ZRN_SOURCE_FILE "zrn/sql/OciConnection"
#include "zrn/sql/Oci/OciConnection.h"

#include "zrn/ListedHashMap.h"
#include "zrn/sql/Oci/OciQuery.h"

#include <strings.h>

namespace ZRN_NS {
namespace SQL {

// Statements that begin or end a transaction, matched at the statement's start.
static const StmtTypeRow sp[] = {
    {stmtBeginsTrans, "SET[[:space:]]+TRANSACTION"},
    {stmtEndsTrans, "COMMIT|ROLLBACK"},
    {stmtOther, nullptr},
};

// Matches the table above against the statement's start and gives stmtBeginsTrans, stmtEndsTrans
// or stmtOther; __execute passes the result to noteTransEffect.
int OciConnection::transEffect(const char* sql, size_t len) {
    const int type = getStmtType(sp, sql, len, zrnPlatform::kSqlOracle);
    // A rollback to a savepoint leaves the transaction open.
    return type == stmtEndsTrans && !endsTransaction(sql, len, zrnPlatform::kSqlOracle) ? stmtOther : type;
}

namespace {

// The client's status names, for failures whose error handle holds no text.
const char* statusName(int status) {
    // Any status not listed, including 0 (left by setErrorMessage), gives an empty name, so
    // __getErrorMessage then writes no status text.
    switch (status) {
    case OCI_ROWCBK_DONE: return "OCI_ROWCBK_DONE";
    case OCI_CONTINUE: return "OCI_CONTINUE";
    case OCI_STILL_EXECUTING: return "OCI_STILL_EXECUTING";
    case OCI_INVALID_HANDLE: return "OCI_INVALID_HANDLE";
    case OCI_SUCCESS_WITH_INFO: return "OCI_SUCCESS_WITH_INFO";
    case OCI_NEED_DATA: return "OCI_NEED_DATA";
    case OCI_NO_DATA: return "OCI_NO_DATA";
    case OCI_RESERVED_FOR_INT_USE: return "OCI_RESERVED_FOR_INT_USE";
    default: return "";
    }
}

// Used to trim blanks, a line end among them, from the end of the client's error text.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

OciConnection::OciConnection(const wchar_t* serverTitle) : DriverConnection(serverTitle) {
    __canTransact = true;
}

// Closes only a begun session. The environment and primary error handle go last, since closing may
// report through that error handle.
OciConnection::~OciConnection() {
    if (__sessionBegun)
        close();
    __error.free();
    __env.free();
}

void OciConnection::destroy() {
    delete this;
}

// Every handle is a child of the environment, so connectTo creates that first.
sword OciConnection::HandleAlloc(void** out, unsigned type, size_t extra, void** userMemory) {
    ZRN_ASSERT(__env.get() != NULL);
    return OCIHandleAlloc(__env.get(), out, type, extra, userMemory);
}

sword OciConnection::DescriptorAlloc(void** out, unsigned type, size_t extra, void** userMemory) {
    ZRN_ASSERT(__env.get() != NULL);
    return OCIDescriptorAlloc(__env.get(), out, type, extra, userMemory);
}

sword OciConnection::DescriptorFree(void* _descp, unsigned type) {
    ZRN_ASSERT(_descp != NULL);
    return OCIDescriptorFree(_descp, type);
}

// What an ORA- number means to a caller: a deadlock (60), a serialization failure (8177) or a
// resource busy (54, 30006) is a conflict with another session; 1 a key met twice; a refused NULL
// (1400, 1407), a CHECK (2290) or a foreign key (2291, 2292) another constraint.
static FailureKind __failureKind(sb4 number) {
    switch (number) {
    case 54:
    case 60:
    case 8177:
    case 30006:
        return failConflict;
    case 1:
        return failKeyConflict;
    case 1400:
    case 1407:
    case 2290:
    case 2291:
    case 2292:
        return failConstraint;
    default:
        return failOther;
    }
}

// Each failure replaces the recorded status and handle. With clearMessage false, __serverMessage
// is kept, and __getErrorMessage appends it.
void OciConnection::setErrorHandle(Error code, int status, OCIError* error, bool clearMessage, const wchar_t* file,
                                   int line) {
    setErrorStatus(code, file, line);
    __status = status;
    __statusError = error;
    if (clearMessage)
        __serverMessage = ByteString();
    // The server's ORA- number; the text stays in the handle until it is asked for.
    sb4 number = 0;
    // Only the number is used here, so the text buffer can be small. Any result other than
    // OCI_INVALID_HANDLE is accepted, as long as it yields a nonzero number.
    char first[8];
    if (status == OCI_ERROR && error &&
        OCIErrorGet(error, 1, nullptr, &number, (OraText*)first, (ub4)sizeof first, OCI_HTYPE_ERROR) != OCI_INVALID_HANDLE &&
        number != 0)
        setErrorCodes(nullptr, (int32_t)number, __failureKind(number));
}

// Resetting the status keeps __getErrorMessage from reading an older OCI error out of the handle.
void OciConnection::setErrorMessage(const ByteString& text, const wchar_t* file, int line) {
    __status = 0;
    __statusError = nullptr;
    DriverConnection::setErrorMessage(text, file, line);
}

void OciConnection::setErrorMessage(Exception* e, const wchar_t* file, int line) {
    __status = 0;
    __statusError = nullptr;
    DriverConnection::setErrorMessage(e, file, line);
}

// The client keeps the state of the server link: no round trip.
bool OciConnection::__isLinkGone() const {
    // Not attached, or unable to read the attribute, counts as still linked; only a reported
    // OCI_SERVER_NOT_CONNECTED counts as gone.
    ub4 status = OCI_SERVER_NORMAL;
    return __serverAttached &&
           OCIAttrGet(__server.get(), OCI_HTYPE_SERVER, &status, nullptr, OCI_ATTR_SERVER_STATUS, __error.get()) == OCI_SUCCESS &&
           status == OCI_SERVER_NOT_CONNECTED;
}

// Frees all that the logon built so far without reporting, so the logon failure stays the recorded
// one. The environment and primary error handle are kept.
bool OciConnection::failLogon(sword status, OCIError* error, int line) {
    setErrorHandle(eServerError, status, error, true, ZRN_SOURCE_W, line);
    closeHelper(false);
    return false;
}

bool OciConnection::__open(const char* connStr, size_t len) {
    // noteUnknownKeys runs only when connectTo fails, and its result becomes the result.
    return connectTo(connStr, len) ||
           noteUnknownKeys(connStr, len, L"ZRNOracle");
}

bool OciConnection::connectTo(const char* connStr, size_t len) {
    ListedByteStringToByteStringMap map(21);
    splitConnStr(connStr, len, map);
    ByteString database = lookup(map, "DATABASE");
    ByteString user = lookup(map, "USER");
    ByteString password = lookup(map, "PASSWORD");
    ByteString modeText = lookup(map, "MODE");

    // An empty MODE means a normal logon. SYSDBA and SYSOPER are matched without regard to case,
    // and any other value is refused before a handle is made. An empty USER is refused, but an
    // empty PASSWORD is passed with length 0.
    ub4 mode = OCI_DEFAULT;
    if (!modeText.isEmpty()) {
        if (strcasecmp(modeText.data(), "SYSDBA") == 0)
            mode = OCI_SYSDBA;
        else if (strcasecmp(modeText.data(), "SYSOPER") == 0)
            mode = OCI_SYSOPER;
        else {
            setErrorHandle(eInvalidConnectionString, 0, nullptr, true, ZRN_SOURCE_W, __LINE__);
            return false;
        }
    }
    if (user.isEmpty()) {
        setErrorHandle(eInvalidConnectionString, 0, nullptr, true, ZRN_SOURCE_W, __LINE__);
        return false;
    }

    sword rc;
    // The environment is created once and reused by every later open of this object.
    if (!__env) {
        rc = OCIEnvCreate(reinterpret_cast<OCIEnv**>(__env.out()), OCI_THREADED | OCI_OBJECT | 8, nullptr, nullptr,
                          nullptr, nullptr, 0, nullptr);
        if (rc != OCI_SUCCESS)
            return failLogon(rc, nullptr, __LINE__);
    }
    // out() needs an empty owner: the error handle is kept across opens, and the others were freed
    // by the last close or failLogon.
    if (!__error && (rc = HandleAlloc(__error.out(), OCI_HTYPE_ERROR, 0, nullptr)) != OCI_SUCCESS)
        return failLogon(rc, nullptr, __LINE__);
    if ((rc = HandleAlloc(__error2.out(), OCI_HTYPE_ERROR, 0, nullptr)) != OCI_SUCCESS ||
        (rc = HandleAlloc(__server.out(), OCI_HTYPE_SERVER, 0, nullptr)) != OCI_SUCCESS ||
        (rc = HandleAlloc(__svcctx.out(), OCI_HTYPE_SVCCTX, 0, nullptr)) != OCI_SUCCESS ||
        (rc = HandleAlloc(__session.out(), OCI_HTYPE_SESSION, 0, nullptr)) != OCI_SUCCESS ||
        (rc = HandleAlloc(__trans.out(), OCI_HTYPE_TRANS, 0, nullptr)) != OCI_SUCCESS)
        return failLogon(rc, nullptr, __LINE__);

    OCIError* err = __error.get();
    // An empty DATABASE attaches with a null name of length 0.
    rc = OCIServerAttach(__server.get(), err, database.isEmpty() ? nullptr : (const OraText*)database.data(),
                         database.isEmpty() ? 0 : (sb4)database.length(), OCI_DEFAULT);
    if (rc != OCI_SUCCESS)
        return failLogon(rc, err, __LINE__);
    // Set right after the attach, so that failLogon and closeHelper detach from here on.
    __serverAttached = true;
    if ((rc = OCIAttrSet(__svcctx.get(), OCI_HTYPE_SVCCTX, __server.get(), 0, OCI_ATTR_SERVER, err)) != OCI_SUCCESS ||
        (rc = OCIAttrSet(__session.get(), OCI_HTYPE_SESSION, (void*)user.data(), (ub4)user.length(),
                         OCI_ATTR_USERNAME, err)) != OCI_SUCCESS ||
        (rc = OCIAttrSet(__session.get(), OCI_HTYPE_SESSION, (void*)password.data(), (ub4)password.length(),
                         OCI_ATTR_PASSWORD, err)) != OCI_SUCCESS)
        return failLogon(rc, err, __LINE__);
    rc = OCISessionBegin(__svcctx.get(), err, __session.get(), OCI_CRED_RDBMS, mode);
    if (rc != OCI_SUCCESS)
        return failLogon(rc, err, __LINE__);
    // From here a failure also ends the session, because closeHelper checks this flag first.
    __sessionBegun = true;
    if ((rc = OCIAttrSet(__svcctx.get(), OCI_HTYPE_SVCCTX, __server.get(), 0, OCI_ATTR_SERVER, err)) != OCI_SUCCESS ||
        (rc = OCIAttrSet(__svcctx.get(), OCI_HTYPE_SVCCTX, __session.get(), 0, OCI_ATTR_SESSION, err)) != OCI_SUCCESS ||
        (rc = OCIAttrSet(__svcctx.get(), OCI_HTYPE_SVCCTX, __trans.get(), 0, OCI_ATTR_TRANS, err)) != OCI_SUCCESS)
        return failLogon(rc, err, __LINE__);
    return true;
}

bool OciConnection::closeHelper(bool report) {
    // With report false (after a failed logon), the second error handle takes the calls, and their
    // failures are not recorded, so the first handle keeps the logon error. With report true,
    // every step still runs, so all handles get freed; each failure is recorded over the one
    // before and makes the result false.
    OCIError* err = report ? __error.get() : __error2.get();
    bool ok = true;
    auto check = [&](sword rc, int line) {
        if (rc != OCI_SUCCESS && report) {
            setErrorHandle(eServerError, rc, __error.get(), true, ZRN_SOURCE_W, line);
            ok = false;
        }
    };
    // The flags are cleared even when the call fails, so a second close does not retry it.
    if (__sessionBegun) {
        check(OCISessionEnd(__svcctx.get(), err, __session.get(), OCI_DEFAULT), __LINE__);
        __sessionBegun = false;
    }
    if (__serverAttached) {
        check(OCIServerDetach(__server.get(), err, OCI_DEFAULT), __LINE__);
        __serverAttached = false;
    }
    // The transaction and session handles go before the server and service context; the primary
    // error handle and environment are not freed here.
    check(__trans.free(), __LINE__);
    check(__session.free(), __LINE__);
    check(__server.free(), __LINE__);
    check(__svcctx.free(), __LINE__);
    check(__error2.free(), __LINE__);
    return ok;
}

bool OciConnection::__close() {
    return closeHelper(true);
}

// Runs a statement that returns nothing to the caller. A SELECT runs with an iteration count of 0,
// so it fetches no rows; any other statement runs once. If the type cannot be read, execution is
// skipped and that failure is recorded.
bool OciConnection::executeHelper(const char* sql, size_t len) {
    OCIError* err = __error.get();
    OCIStmt* stmt = nullptr;
    sword rc = OCIStmtPrepare2(__svcctx.get(), &stmt, err, (const OraText*)sql, (ub4)len, nullptr, 0, OCI_NTV_SYNTAX,
                               OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        setErrorHandle(eServerError, rc, err, true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    ub2 stmtType = 0;
    ub4 size = 0;
    rc = OCIAttrGet(stmt, OCI_HTYPE_STMT, &stmtType, &size, OCI_ATTR_STMT_TYPE, err);
    if (rc == OCI_SUCCESS) {
        ZRN_ASSERT(size == sizeof(stmtType));
        rc = OCIStmtExecute(__svcctx.get(), stmt, err, stmtType == OCI_STMT_SELECT ? 0 : 1, 0, nullptr, nullptr,
                            OCI_DEFAULT);
    }
    if (rc != OCI_SUCCESS)
        setErrorHandle(eServerError, rc, err, true, ZRN_SOURCE_W, __LINE__);
    // The statement is released on every path. Its own result is ignored, so the result of the run
    // is what counts.
    OCIStmtRelease(stmt, err, nullptr, 0, OCI_DEFAULT);
    return rc == OCI_SUCCESS;
}

bool OciConnection::__execute(const char* sql, size_t len) {
    if (!executeHelper(sql, len))
        return false;
    // Only a statement that ran changes the known transaction state.
    noteTransEffect(transEffect(sql, len));
    return true;
}

bool OciConnection::__startTrans() {
    ZRN_ASSERT(__svcctx.get() != NULL);
    sword rc = OCITransStart(__svcctx.get(), __error.get(), 60, OCI_TRANS_READWRITE);
    if (rc != OCI_SUCCESS) {
        setErrorHandle(eServerError, rc, __error.get(), true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    // The in-transaction state is set only after the server accepts the start; the commit and
    // rollback below clear it in the same way.
    __states |= stateInTransaction;
    return true;
}

bool OciConnection::__commitTrans() {
    ZRN_ASSERT(__svcctx.get() != NULL);
    sword rc = OCITransCommit(__svcctx.get(), __error.get(), OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        setErrorHandle(eServerError, rc, __error.get(), true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __states &= ~(unsigned)stateInTransaction;
    return true;
}

bool OciConnection::__rollbackTrans() {
    ZRN_ASSERT(__svcctx.get() != NULL);
    sword rc = OCITransRollback(__svcctx.get(), __error.get(), OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        setErrorHandle(eServerError, rc, __error.get(), true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __states &= ~(unsigned)stateInTransaction;
    return true;
}

bool OciConnection::__createQueryInstance(Query** _queryHandleOut) {
    ZRN_ASSERT(_queryHandleOut != NULL);
    // On failure *_queryHandleOut is left untouched.
    OciQuery* query = driverAlloc([this] { return ZRN_NEW OciQuery(this); });
    if (!query) {
        setErrorHandle(eOutOfMemory, 0, nullptr, true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    *_queryHandleOut = query;
    return true;
}

// *len is the room in buf on entry and the length written on exit. For OCI_ERROR, the first record
// of the primary error handle is read, and its text is counted up to the terminator or the room,
// then trimmed. Other statuses give their name.
bool OciConnection::__getErrorMessage(char* buf, size_t* len) {
    size_t cap = *len;
    size_t n = 0;
    if (__status == OCI_ERROR) {
        sb4 code = 0;
        if (OCIErrorGet(__error.get(), 1, nullptr, &code, (OraText*)buf, (ub4)cap, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
            *len = 0;
            return false;
        }
        while (n < cap && buf[n] != '\0')
            ++n;
        while (n > 0 && isBlank(buf[n - 1]))
            --n;
    } else {
        const char* name = statusName(__status);
        n = std::min(strlen(name), cap);
        memcpy(buf, name, n);
    }
    // The server message is joined with ", " and added only if it fits whole; otherwise it is
    // dropped.
    if (!__serverMessage.isEmpty()) {
        ByteString addition = n == 0 ? __serverMessage : ByteString(", ") + __serverMessage;
        if (addition.length() <= cap - n) {
            memcpy(buf + n, addition.data(), addition.length());
            n += addition.length();
        }
    }
    // When the text fills buf, *len stays equal to the room and no terminator is written. For
    // example, with room 10, "ORA-1" plus ", abc" gives n=10.
    if (n < cap) {
        *len = n;
        buf[n] = '\0';
    }
    return n != 0;
}

// The version text is measured up to its terminator or the room given, whichever comes first.
bool OciConnection::__getServerInfo(char* buf, size_t* len) {
    sword rc = OCIServerVersion(__server.get(), __error.get(), (OraText*)buf, (ub4)*len, OCI_HTYPE_SERVER);
    if (rc != OCI_SUCCESS) {
        setErrorHandle(eServerError, rc, __error.get(), true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    size_t n = 0;
    while (n < *len && buf[n] != '\0')
        ++n;
    *len = n;
    return true;
}

}  // namespace SQL
}  // namespace ZRN_NS
