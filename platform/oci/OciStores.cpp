// The calls that make a store and add its users and directories.
#include "platform/oci/OciInternal.h"
#include "platform/oci/ocistore.h"

#include <openssl/rand.h>

#include <cstring>
#include <string>

using namespace ociStandIn;

namespace {

// Runs one statement with its values on an existing store; 0, or -1 with the reason in err.
template <class Bind>
int storeWrite(const char* path, const char* sql, Bind bind, char* err, size_t errlen) {
    // Each call opens its own connection and closes it before returning, so nothing is held
    // between calls; when openStore gives no handle, the reason it leaves in why is what the
    // caller gets.
    std::string why;
    sqlite3* db = openStore(path, why);
    if (!db) {
        copyText(why, err, errlen);
        return -1;
    }
    sqlite3_stmt* st = nullptr;
    // When preparing fails, bind and step are skipped and st stays null; sqlite3_finalize on a
    // null statement does nothing, so the cleanup below serves both paths.
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        bind(st);
        // Any step result but SQLITE_DONE counts as failure, SQLITE_ROW included, so only
        // statements that return no rows succeed here.
        rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    }
    if (rc != SQLITE_OK)
        copyText(sqlite3_errmsg(db), err, errlen);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rc == SQLITE_OK ? 0 : -1;
}

}  // namespace

extern "C" {

// ---- stores ----

int OCIStoreCreate(const char* path, char* err, size_t errlen) {
    sqlite3* db = nullptr;
    // On a failed open db may still hold a handle carrying SQLite's message, which is why it is
    // read before being closed.
    if (!path || sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const std::string folder = path ? unwritableFolder(path) : std::string();
        copyText(!folder.empty() ? folder : db ? sqlite3_errmsg(db) : "cannot open the store", err, errlen);
        sqlite3_close_v2(db);
        return -1;
    }
    // Every table and view is made with IF NOT EXISTS and DUAL gets its one 'X' row only when
    // empty, so creating over an existing store keeps its users and directories; WAL is set before
    // BEGIN because SQLite cannot switch to WAL inside a transaction. The ESCAPE makes the
    // underscore in 'sqlite\_%' literal rather than LIKE's any-character wildcard.
    static const char* const schema =
        "PRAGMA journal_mode=WAL;"
        "BEGIN;"
        "CREATE TABLE IF NOT EXISTS \"OCI$USERS\"(NAME TEXT PRIMARY KEY, SALT BLOB NOT NULL, HASH BLOB NOT NULL, "
        "PRIVS INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS \"OCI$DIRECTORIES\"(NAME TEXT PRIMARY KEY, PATH TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS DUAL(DUMMY VARCHAR2(1));"
        "INSERT INTO DUAL SELECT 'X' WHERE NOT EXISTS (SELECT 1 FROM DUAL);"
        "CREATE VIEW IF NOT EXISTS USER_TABLES AS SELECT NAME AS TABLE_NAME FROM SQLITE_MASTER "
        "WHERE TYPE = 'table' AND NAME <> 'DUAL' AND NAME NOT LIKE 'OCI$%' AND NAME NOT LIKE 'sqlite\\_%' ESCAPE '\\';"
        "COMMIT;";
    char* msg = nullptr;
    if (sqlite3_exec(db, schema, nullptr, nullptr, &msg) != SQLITE_OK) {
        copyText(msg ? msg : "cannot create the store", err, errlen);
        sqlite3_free(msg);
        sqlite3_close_v2(db);
        return -1;
    }
    sqlite3_close_v2(db);
    return 0;
}

int OCIStoreAddUser(const char* path, const char* user, const char* password, unsigned privileges, char* err,
                    size_t errlen) {
    // Only the user name must be non-empty; an empty password passes.
    if (!path || !user || !*user || !password) {
        copyText("user and password are required", err, errlen);
        return -1;
    }
    // A fresh random salt on each call, so adding the same user and password twice stores a
    // different hash.
    unsigned char salt[16], hash[32];
    if (RAND_bytes(salt, sizeof salt) != 1 || !hashPassword(password, salt, sizeof salt, hash)) {
        copyText("cannot hash the password", err, errlen);
        return -1;
    }
    // Upper-casing makes 'scott' and 'SCOTT' one row, and INSERT OR REPLACE overwrites an existing
    // user's salt, hash and privileges.
    std::string name = upperAscii(user);
    return storeWrite(path, "INSERT OR REPLACE INTO \"OCI$USERS\"(NAME, SALT, HASH, PRIVS) VALUES (?1, ?2, ?3, ?4)",
                      [&](sqlite3_stmt* st) {
                          sqlite3_bind_text(st, 1, name.data(), (int)name.size(), SQLITE_TRANSIENT);
                          sqlite3_bind_blob(st, 2, salt, sizeof salt, SQLITE_TRANSIENT);
                          sqlite3_bind_blob(st, 3, hash, sizeof hash, SQLITE_TRANSIENT);
                          // Only the SYSDBA and SYSOPER bits are stored; other bits are dropped.
                          sqlite3_bind_int(st, 4, (int)(privileges & (OCISTORE_PRIV_SYSDBA | OCISTORE_PRIV_SYSOPER)));
                      },
                      err, errlen);
}

int OCIStoreAddDirectory(const char* path, const char* name, const char* directory, char* err, size_t errlen) {
    if (!path || !name || !*name || !directory || strchr(name, '/')) {
        copyText("a directory name without '/' and a path are required", err, errlen);
        return -1;
    }
    // Upper-cased like user names, so a name given again in any case replaces the earlier path.
    std::string n = upperAscii(name);
    return storeWrite(path, "INSERT OR REPLACE INTO \"OCI$DIRECTORIES\"(NAME, PATH) VALUES (?1, ?2)",
                      [&](sqlite3_stmt* st) {
                          sqlite3_bind_text(st, 1, n.data(), (int)n.size(), SQLITE_TRANSIENT);
                          sqlite3_bind_text(st, 2, directory, -1, SQLITE_TRANSIENT);
                      },
                      err, errlen);
}

}  // extern "C"
