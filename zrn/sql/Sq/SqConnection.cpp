#define ZRN_SOURCE_FILE "zrn/sql/SqConnection"
#include "zrn/sql/Sq/SqConnection.h"

#include "zrn/ListedHashMap.h"
#include "zrn/sql/Sq/SqQuery.h"

#include <climits>
#include <cstring>

namespace ZRN_NS {
namespace SQL {

namespace {

// How long a statement waits for another connection's lock before it fails with "database is
// locked", unless BUSY_TIMEOUT gives another time (as Python's sqlite3 waits 5 seconds).
constexpr int DEFAULT_BUSY_TIMEOUT_MS = 5000;

// BUSY_TIMEOUT's milliseconds: decimal digits up to INT_MAX, else -1.
int busyTimeout(const ByteString& text) {
    if (text.isEmpty())
        return DEFAULT_BUSY_TIMEOUT_MS;
    long long ms = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        ms = ms * 10 + (text[i] - '0');
        if (ms > INT_MAX)
            return -1;
    }
    return (int)ms;
}

#ifdef ZRN_SQLCIPHER
// The handle's message, or the code's text where the key functions left none.
const char* cipherError(sqlite3* db, int rc) {
    return sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
}
#endif

}  // namespace

SqConnection::SqConnection(const wchar_t* serverTitle) : DriverConnection(serverTitle) {
    __canTransact = true;
}

SqConnection::~SqConnection() {
    if (inState(stateOpened))
        close();
}

void SqConnection::destroy() {
    delete this;
}

void SqConnection::fail(const char* text, int rc, const wchar_t* file, int line) {
    if (rc == SQLITE_OK && __db)
        rc = sqlite3_extended_errcode(__db);
    setErrorMessage(text, file, line);
    setErrorCodes(nullptr, rc, failureKindOfSQLite(rc));
}

bool SqConnection::failOpen(sqlite3* db, const char* text, int line) {
    const int rc = db ? sqlite3_extended_errcode(db) : SQLITE_OK;
    setErrorMessage(text, ZRN_SOURCE_W, line);
    if (rc != SQLITE_OK)
        setErrorCodes(nullptr, rc, failureKindOfSQLite(rc));
    if (db)
        sqlite3_close_v2(db);
    __db = nullptr;
    return false;
}

bool SqConnection::__open(const char* connStr, size_t len) {
#ifdef ZRN_SQLCIPHER
    return connectTo(connStr, len) || noteUnknownKeys(connStr, len, L"ZRNSQLCipher");
#else
    return connectTo(connStr, len) || noteUnknownKeys(connStr, len, L"ZRNSQLite3");
#endif
}

bool SqConnection::connectTo(const char* connStr, size_t len) {
    ListedByteStringToByteStringMap map(21);
    splitConnStr(connStr, len, map);
    ByteString database = lookup(map, "DATABASE");
    ByteString uri = lookup(map, "URI");
    const ByteString busyText = lookup(map, "BUSY_TIMEOUT");
    const int busyMs = busyTimeout(busyText);
    if (busyMs < 0) {
        setErrorMessage(ByteString("연결 문자열이 잘못되었습니다. BUSY_TIMEOUT=") + busyText +
                            ": BUSY_TIMEOUT takes the milliseconds to wait for another connection's lock, a whole "
                            "number from 0 to 2147483647",
                        ZRN_SOURCE_W, __LINE__);
        return false;
    }

    ByteString name;
    // One connection and its statements serve one thread at a time: the library's own lock on every
    // call would guard nothing.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (!database.isEmpty()) {
        name = database;
    } else if (!uri.isEmpty()) {
        name = uri;
    } else if (len > 0) {
        // A bare file name may serve as the connection string; a string of KEY=VALUE pairs
        // without a database is refused, so that no value (a key, a password) becomes a file.
        if (memchr(connStr, '=', len) != nullptr) {
            setErrorStatus(eInvalidConnectionString,
                           "(DATABASE is missing: DATABASE takes the database file's path, or URI a file: URI)",
                           ZRN_SOURCE_W, __LINE__);
            return false;
        }
        name = ByteString(connStr, len);
    } else {
        name = ByteString(":memory:");
        flags |= SQLITE_OPEN_MEMORY;
    }
    if (name.length() >= 5 && ByteString::compareNoCase(name.data(), "file:", 5) == 0)
        flags |= SQLITE_OPEN_URI;

    // The default file system layer, with file locks: two connections never corrupt one file.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.data(), &db, flags, nullptr);
    if (rc != SQLITE_OK)
        return failOpen(db, sqlite3_errstr(rc), __LINE__);
    sqlite3_busy_timeout(db, busyMs);

#ifdef ZRN_SQLCIPHER
    bool rekeyWanted = false;
    ByteString key = lookup(map, "KEY");
    ByteString rekey = lookup(map, "REKEY", &rekeyWanted);
    if (!key.isEmpty()) {
        rc = sqlite3_key(db, key.data(), (int)key.length());
        if (rc != SQLITE_OK)
            return failOpen(db, cipherError(db, rc), __LINE__);
    }
    if (!key.isEmpty() || rekeyWanted) {
        // The library takes any key and fails only when pages are read (and a rekey under a
        // wrong key reports success): read the schema now so a wrong key fails the open.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return failOpen(db, cipherError(db, rc), __LINE__);
    }
    if (rekeyWanted) {
        rc = rekey.isEmpty() ? sqlite3_rekey(db, nullptr, 0)
                             : sqlite3_rekey(db, rekey.data(), (int)rekey.length());
        if (rc != SQLITE_OK)
            return failOpen(db, cipherError(db, rc), __LINE__);
    }
#endif
    __db = db;
    return true;
}

bool SqConnection::__close() {
    if (!__db) {
        setErrorStatus(eNotConnected, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    int rc = sqlite3_close_v2(__db);
    __db = nullptr;
    if (rc != SQLITE_OK) {
        setErrorMessage(sqlite3_errstr(rc), ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

bool SqConnection::run(const char* sql, size_t len) {
    // Only the given bytes run, whatever follows them in memory.
    ByteString text(sql, len);
    char* err = nullptr;
    int rc = sqlite3_exec(__db, text.data(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        fail(err ? err : sqlite3_errstr(rc), sqlite3_extended_errcode(__db), ZRN_SOURCE_W, __LINE__);
        sqlite3_free(err);
        return false;
    }
    return true;
}

bool SqConnection::__execute(const char* sql, size_t len) {
    bool ok = run(sql, len);
    // The library knows whether a transaction is open, whatever the text held.
    setInTransaction(!sqlite3_get_autocommit(__db));
    return ok;
}

// The transaction calls need no statement sniffing: the core sets and clears the transaction state
// itself when they succeed.
bool SqConnection::__startTrans() {
    return run("BEGIN", 5);
}

// A failed COMMIT or ROLLBACK may still have ended the transaction (SQLite rolls back by itself when its
// disk is full or a write fails): the library tells whether one is open.
bool SqConnection::__commitTrans() {
    bool ok = run("COMMIT", 6);
    if (!ok)
        setInTransaction(!sqlite3_get_autocommit(__db));
    return ok;
}

bool SqConnection::__rollbackTrans() {
    bool ok = run("ROLLBACK", 8);
    if (!ok)
        setInTransaction(!sqlite3_get_autocommit(__db));
    return ok;
}

ZRN_DRIVER_CREATE_QUERY(SqConnection, SqQuery)

bool SqConnection::__getServerInfo(char* buf, size_t* len) {
    ByteString info = ByteString("SQLite ") + sqlite3_libversion();
#ifdef ZRN_SQLCIPHER
    info = info + "/SQLCipher";
#endif
    return copyOutText(info.data(), info.length(), buf, len);
}

}  // namespace SQL
}  // namespace ZRN_NS
