// The stand-in client: handles, logon, statements, binds and defines over a SQLite store; its other
// calls are in the files beside this one. Only the calls of oci.h and ocistore.h leave this library.
#include "platform/oci/OciInternal.h"
#include "platform/oci/ocistore.h"
#include "platform/oci/ocitext.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace ociStandIn;

namespace ociStandIn {

// Stores the code and its text in the error handle and always returns OCI_ERROR; with a null
// handle nothing is recorded. For example, code 942 with "table or view does not exist" gives
// "ORA-00942: table or view does not exist" plus a newline, and the flag is set so the text can be
// read back.
sword fail(OCIError* err, int code, const std::string& message) {
    if (err) {
        char head[16];
        snprintf(head, sizeof head, "ORA-%05d: ", code);
        err->has = true;
        err->code = code;
        err->text = head + message + "\n";
    }
    return OCI_ERROR;
}

// A failure text of the form "ORA-nnnnn: text" made by the SQL reader.
sword failText(OCIError* err, const std::string& oraText) {
    // atoi reads the digits just past "ORA-", so "ORA-00942: table or view does not exist" gives
    // 942 and the text after ": ". Without ": ", the whole string becomes the message.
    int code = atoi(oraText.c_str() + 4);
    size_t colon = oraText.find(": ");
    return fail(err, code, colon == std::string::npos ? oraText : oraText.substr(colon + 2));
}

// A failure of the store, by the server's code; a foreign key is a missing parent for a statement
// that writes rows and a remaining child for a DELETE.
sword failStore(OCIError* err, sqlite3* db, StmtKind kind) {
    // Without a store handle the message is "no store" and the code is SQLITE_ERROR, which matches
    // no case below and so ends as 900.
    std::string msg = db ? sqlite3_errmsg(db) : "no store";
    int rc = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
    int code = 900;
    std::string text = "invalid SQL statement";
    // Checked first so that an error raised inside a store function keeps its own ORA code rather
    // than being remapped.
    if (msg.rfind("ORA-", 0) == 0)
        return failText(err, msg);  // raised by the store's own functions
    // The message prefixes are tested before the result codes, because SQLite reports missing
    // tables and columns as plain SQLITE_ERROR.
    if (msg.rfind("no such table", 0) == 0) {
        code = 942;
        text = "table or view does not exist";
    } else if (msg.rfind("no such column", 0) == 0) {
        code = 904;
        text = "invalid identifier";
    } else if (msg.find("already exists") != std::string::npos) {
        code = 955;
        text = "name is already used by an existing object";
    } else if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
        code = 1;
        text = "unique constraint violated";
    } else if (rc == SQLITE_CONSTRAINT_FOREIGNKEY && kind == StmtKind::del) {
        code = 2292;
        text = "integrity constraint violated - child record found";
    } else if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) {
        code = 2291;
        text = "integrity constraint violated - parent key not found";
    } else if (rc == SQLITE_CONSTRAINT_NOTNULL && kind == StmtKind::update) {
        code = 1407;
        text = "cannot update to NULL";
    } else if (rc == SQLITE_CONSTRAINT_NOTNULL) {
        code = 1400;
        text = "cannot insert NULL";
    } else if (rc == SQLITE_CONSTRAINT_CHECK && msg.find("OCI$LENGTH") != std::string::npos) {
        code = 12899;
        text = "value too large for column";
    } else if (rc == SQLITE_CONSTRAINT_CHECK) {
        code = 2290;
        text = "check constraint violated";
    } else if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
        code = 54;
        text = "resource busy and acquire with NOWAIT specified or timeout expired";
    } else if ((rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_CANTOPEN || (rc & 0xFF) == SQLITE_IOERR) {
        code = 1114;
        text = "IO error writing block to file";
    }
    // The store's own message is kept in parentheses, e.g. "ORA-00942: table or view does not
    // exist (no such table: T)".
    return fail(err, code, text + " (" + msg + ")");
}

bool execSimple(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Copies at most errlen - 1 bytes and always ends with a terminator; with errlen 4, "abcdef"
// becomes "abc". Nothing is written for a null buffer or a zero length.
void copyText(const std::string& s, char* err, size_t errlen) {
    if (!err || errlen == 0)
        return;
    size_t n = std::min(s.size(), errlen - 1);
    memcpy(err, s.data(), n);
    err[n] = '\0';
}

// Only bytes a to z change, so other bytes, including those of multibyte UTF-8 characters, pass
// through unchanged: "scott" becomes "SCOTT".
std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

// PBKDF2 with HMAC-SHA-256 over kHashIterations rounds, giving 32 bytes in out. It returns false
// only when OpenSSL reports failure.
bool hashPassword(const std::string& password, const unsigned char* salt, size_t saltLen, unsigned char out[32]) {
    return PKCS5_PBKDF2_HMAC(password.data(), (int)password.size(), salt, (int)saltLen, kHashIterations,
                             EVP_sha256(), 32, out) == 1;
}

// BFILENAME(directory, file): the value of a BFILE column.
static void bfilename(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const unsigned char* dir = sqlite3_value_text(argv[0]);
    const unsigned char* file = sqlite3_value_text(argv[1]);
    // A NULL directory or file name gives NULL rather than a partial path.
    if (!dir || !file) {
        sqlite3_result_null(ctx);
        return;
    }
    // For example, "DATA_DIR" and "a.txt" give "DATA_DIR/a.txt". SQLITE_TRANSIENT makes SQLite
    // copy the local string before it goes out of scope.
    std::string s = std::string((const char*)dir) + "/" + (const char*)file;
    sqlite3_result_text(ctx, s.c_str(), (int)s.size(), SQLITE_TRANSIENT);
}

// EMPTY_BLOB() and EMPTY_CLOB(): an empty value that a returned locator can then fill.
static void emptyLob(sqlite3_context* ctx, int, sqlite3_value**) {
    // The user data tells the two functions apart: EMPTY_CLOB is registered with a pointer and
    // yields empty text, while EMPTY_BLOB has none and yields a zero-length blob.
    if (sqlite3_user_data(ctx))
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    else
        sqlite3_result_zeroblob(ctx, 0);
}

// OCI_COLUMN_TYPE(declared, k): column k of what USER_TAB_COLUMNS tells of a declared type (0 DATA_TYPE,
// 1 DATA_LENGTH, 2 DATA_PRECISION, 3 DATA_SCALE, 4 CHAR_LENGTH, 5 CHAR_USED); NULL where Oracle has none.
static void catalogueType(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const char* declared = (const char*)sqlite3_value_text(argv[0]);
    CatalogueType t;
    // When the declared type is not recognised, DATA_DATA_TYPE (k = 0) shows the declared text as
    // it stands and every other column is NULL; a NULL declaration gives NULL throughout.
    if (!catalogueTypeOf(declared, t)) {
        if (sqlite3_value_int(argv[1]) == 0 && declared)
            sqlite3_result_text(ctx, declared, -1, SQLITE_TRANSIENT);
        else
            sqlite3_result_null(ctx);
        return;
    }
    // Slot 0 is only a placeholder, so that numbers[k] lines up with k for 1 to 4. A negative
    // value marks a number the type lacks, which is returned as NULL.
    const long numbers[] = {0, t.dataLength, t.precision, t.scale, t.charLength};
    switch (const int k = sqlite3_value_int(argv[1])) {
    case 0: sqlite3_result_text(ctx, t.dataType.c_str(), -1, SQLITE_TRANSIENT); break;
    case 1: case 2: case 3: case 4:
        if (numbers[k] < 0)
            sqlite3_result_null(ctx);
        else
            sqlite3_result_int64(ctx, numbers[k]);
        break;
    case 5:
        if (t.charUsed.empty())
            sqlite3_result_null(ctx);
        else
            sqlite3_result_text(ctx, t.charUsed.c_str(), -1, SQLITE_TRANSIENT);
        break;
    default: sqlite3_result_null(ctx); break;
    }
}

// Returns an empty string when the folder that would hold path can be written, and otherwise a
// message that includes the system's reason.
std::string unwritableFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    // The folder is the part before the last slash: "a/b.db" gives "a", "/b.db" gives "/", and
    // "b.db" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(folder.c_str(), W_OK) == 0)
        return std::string();
    // errno is saved at once, before building strings that could change it.
    const int why = errno;
    char buf[256];
    return "file create error, unable to create file: the folder " + folder + " cannot be written (" +
           strerror_r(why, buf, sizeof buf) + ")";
}

// Opens an existing store read-write.
sqlite3* openStore(const char* path, std::string& why) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file fails here instead of being created empty. NOMUTEX
    // turns off SQLite's per-connection locking, so a connection must not be used by two threads
    // at once.
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 leaves db null only when it could not allocate the connection; otherwise
        // the handle holds the reason and must still be closed.
        why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Extended codes are what let failStore tell unique, foreign-key, not-null and check failures
    // apart.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kDefaultBusyMs);
    // Foreign keys are enforced and LIKE tells the case, as on the server.
    execSimple(db, "PRAGMA foreign_keys = ON");
    execSimple(db, "PRAGMA case_sensitive_like = ON");
    // Defining these over SQLite's built-in names such as SUM, ROUND or SUBSTR replaces them for
    // this connection only. Each must be registered on every connection, which is why it happens
    // at open.
    sqlite3_create_function(db, "BFILENAME", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, bfilename, nullptr,
                            nullptr);
    sqlite3_create_function(db, kFitNumber, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fitNumber, nullptr, nullptr);
    sqlite3_create_function(db, kFitValue, 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fitValue, nullptr, nullptr);
    sqlite3_create_function(db, "OCI_PAD", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, padChar, nullptr, nullptr);
    sqlite3_create_function(db, kCastText, 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, castText, nullptr, nullptr);
    sqlite3_create_function(db, kDivide, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, divisor, nullptr, nullptr);
    sqlite3_create_function(db, kNumber, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, textNumber, nullptr, nullptr);
    sqlite3_create_function(db, kAdd, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, addValues, nullptr, nullptr);
    sqlite3_create_function(db, kArith, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, exactArithmetic, nullptr, nullptr);
    sqlite3_create_window_function(db, "SUM", 1, SQLITE_UTF8, nullptr, sumStep, sumFinal, sumValue, sumInverse, nullptr);
    sqlite3_create_window_function(db, "AVG", 1, SQLITE_UTF8, nullptr, sumStep, avgFinal, avgValue, sumInverse, nullptr);
    sqlite3_create_function(db, kConcat, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, concatenate, nullptr, nullptr);
    sqlite3_create_function(db, "RAWTOHEX", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, rawToHex, nullptr, nullptr);
    sqlite3_create_function(db, "HEXTORAW", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, hexToRaw, nullptr, nullptr);
    // The address of a static is used as user data, so the pointer stays valid for the
    // connection's life. ROUND gets it and TRUNC gets null, which lets the shared roundOrTruncate
    // tell them apart.
    static int rounding = 1;
    // Registers ROUND, TRUNC and TO_CHAR with one or two arguments, and SUBSTR with two or three.
    for (int args = 1; args <= 2; ++args) {
        sqlite3_create_function(db, "ROUND", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &rounding, roundOrTruncate, nullptr, nullptr);
        sqlite3_create_function(db, "TRUNC", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, roundOrTruncate, nullptr, nullptr);
        sqlite3_create_function(db, "TO_CHAR", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, toChar, nullptr, nullptr);
        sqlite3_create_function(db, "SUBSTR", args + 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, substring, nullptr, nullptr);
    }
    // REMAINDER is given &nearest and MOD is given null, so remainderOf can tell the two apart.
    static char nearest = 1, whole[] = {'f', 'c', 'c', 'a', 's'};
    sqlite3_create_function(db, "MOD", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, remainderOf, nullptr, nullptr);
    sqlite3_create_function(db, "REMAINDER", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &nearest, remainderOf, nullptr, nullptr);
    sqlite3_create_function(db, "POWER", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, power, nullptr, nullptr);
    int w = 0;
    // Each name in turn gets the address of the letter at the same place in whole: FLOOR 'f', CEIL
    // and CEILING 'c', ABS 'a', SIGN 's'.
    for (const char* name : {"FLOOR", "CEIL", "CEILING", "ABS", "SIGN"})
        sqlite3_create_function(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &whole[w++], wholeOrSign, nullptr, nullptr);
    sqlite3_create_function(db, "NVL", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nvl, nullptr, nullptr);
    sqlite3_create_function(db, "DECODE", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, decode, nullptr, nullptr);
    // Registered with an empty user name here; OCISessionBegin registers it again with the
    // logged-on user.
    registerLengthCheck(db, "");
    sqlite3_create_collation(db, kDateTimeCollation, SQLITE_UTF8, nullptr, compareDateTimes);
    static int clob = 1;
    sqlite3_create_function(db, "EMPTY_BLOB", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, emptyLob, nullptr, nullptr);
    sqlite3_create_function(db, "EMPTY_CLOB", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &clob, emptyLob, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // A file counts as a store only if it has the OCI$USERS table and a COUNT over it returns a
    // row. Any other SQLite file, or one that is not a database, is closed and rejected as "not a
    // store".
    bool isStore = sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM \"OCI$USERS\"", -1, &st, nullptr) == SQLITE_OK &&
                   sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (!isStore) {
        why = "not a store";
        sqlite3_close_v2(db);
        return nullptr;
    }
    // The columns of the user's tables, for the session only: a store made before stays as it is.
    sqlite3_create_function(db, "OCI_COLUMN_TYPE", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, catalogueType,
                            nullptr, nullptr);
    // A TEMP view lives only in this connection and is never written to the file. It leaves out
    // DUAL, the OCI$ tables and SQLite's own tables, with ESCAPE making the underscore literal.
    // Because LIKE is case sensitive here, only upper-case OCI$ names are hidden. COLUMN_ID counts
    // from 1.
    execSimple(db,
               "CREATE TEMP VIEW USER_TAB_COLUMNS AS SELECT M.NAME AS TABLE_NAME, C.NAME AS COLUMN_NAME, "
               "OCI_COLUMN_TYPE(C.TYPE, 0) AS DATA_TYPE, OCI_COLUMN_TYPE(C.TYPE, 1) AS DATA_LENGTH, "
               "OCI_COLUMN_TYPE(C.TYPE, 2) AS DATA_PRECISION, OCI_COLUMN_TYPE(C.TYPE, 3) AS DATA_SCALE, "
               "OCI_COLUMN_TYPE(C.TYPE, 4) AS CHAR_LENGTH, OCI_COLUMN_TYPE(C.TYPE, 5) AS CHAR_USED, "
               "CASE WHEN C.\"notnull\" THEN 'N' ELSE 'Y' END AS NULLABLE, C.CID + 1 AS COLUMN_ID "
               "FROM SQLITE_MASTER M JOIN PRAGMA_TABLE_INFO(M.NAME) C WHERE M.TYPE = 'table' AND M.NAME <> 'DUAL' "
               "AND M.NAME NOT LIKE 'OCI$%' AND M.NAME NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    return db;
}

}  // namespace ociStandIn

// ==== calls ====

extern "C" {

// The mode, context and memory callbacks are ignored. No user memory is allocated, so usrmempp is
// only cleared.
sword OCIEnvCreate(OCIEnv** envhpp, ub4, const void*, void* (*)(void*, size_t), void* (*)(void*, void*, size_t),
                   void (*)(void*, void*), size_t, void** usrmempp) {
    if (!envhpp)
        return OCI_INVALID_HANDLE;
    *envhpp = new (std::nothrow) OCIEnv();
    if (usrmempp)
        *usrmempp = nullptr;
    return *envhpp ? OCI_SUCCESS : OCI_ERROR;
}

// Nothing is held process-wide, so there is nothing to release.
sword OCITerminate(ub4) {
    return OCI_SUCCESS;
}

// The parent must be an environment handle. Bind and define handles are not made here;
// OCIBindByPos and OCIDefineByPos create them in a statement's slots, and any other type gives
// OCI_INVALID_HANDLE.
sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t, void** usrmempp) {
    if (!as<OCIEnv>(parenth, OCI_HTYPE_ENV) || !hndlpp)
        return OCI_INVALID_HANDLE;
    Handle* h = nullptr;
    switch (type) {
    case OCI_HTYPE_ERROR: h = new (std::nothrow) OCIError(); break;
    case OCI_HTYPE_SERVER: h = new (std::nothrow) OCIServer(); break;
    case OCI_HTYPE_SVCCTX: h = new (std::nothrow) OCISvcCtx(); break;
    case OCI_HTYPE_SESSION: h = new (std::nothrow) OCISession(); break;
    case OCI_HTYPE_TRANS: h = new (std::nothrow) OCITrans(); break;
    case OCI_HTYPE_STMT: h = new (std::nothrow) OCIStmt(); break;
    default: return OCI_INVALID_HANDLE;
    }
    return handOut(h, hndlpp, usrmempp);
}

// The third argument is true only for bind and define handles, the two kinds that live in a
// statement's slots rather than being allocated by OCIHandleAlloc.
sword OCIHandleFree(void* hndlp, ub4 type) {
    return release(hndlp, type, type == OCI_HTYPE_BIND || type == OCI_HTYPE_DEFINE);
}

// LOB and FILE locators share one class that keeps its type, as do the three timestamp kinds.
sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, size_t, void** usrmempp) {
    if (!as<OCIEnv>(parenth, OCI_HTYPE_ENV) || !descpp)
        return OCI_INVALID_HANDLE;
    Handle* h = nullptr;
    switch (type) {
    case OCI_DTYPE_LOB:
    case OCI_DTYPE_FILE: h = new (std::nothrow) OCILobLocator(type); break;
    case OCI_DTYPE_TIMESTAMP:
    case OCI_DTYPE_TIMESTAMP_TZ:
    case OCI_DTYPE_TIMESTAMP_LTZ: h = new (std::nothrow) OCIDateTime(type); break;
    case OCI_DTYPE_INTERVAL_YM:
    // The interval records whether it is year-month, so later code can tell it from day-second
    // without looking at the handle type.
    case OCI_DTYPE_INTERVAL_DS: {
        auto* iv = new (std::nothrow) OCIInterval(type);
        if (iv)
            iv->v.yearMonth = type == OCI_DTYPE_INTERVAL_YM;
        h = iv;
        break;
    }
    default: return OCI_INVALID_HANDLE;
    }
    return handOut(h, descpp, usrmempp);
}

// The third argument is true only for parameter descriptors, which OCIParamGet hands out from a
// statement's column list rather than from OCIDescriptorAlloc.
sword OCIDescriptorFree(void* descp, ub4 type) {
    return release(descp, type, type == OCI_DTYPE_PARAM);
}

// The dblink text is used as the path of the store file. When it is empty, the path comes from the
// environment variable named below.
sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len, ub4) {
    if (!as<OCIServer>(srvhp, OCI_HTYPE_SERVER) || !as<OCIError>(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    if (srvhp->db)
        return fail(errhp, 24309, "already connected to a server");
    std::string path;
    if (dblink && dblink_len > 0) {
        path.assign((const char*)dblink, (size_t)dblink_len);
    } else {
        const char* def = getenv("ZRN_OCI_DEFAULT_STORE");
        path = def ? def : "";
    }
    std::string why;
    // A path with an embedded NUL is treated as no name at all, because c_str() would cut it short
    // and open a different file.
    const bool named = !path.empty() && path.find('\0') == std::string::npos;
    sqlite3* db = named ? openStore(path.c_str(), why) : nullptr;
    // The assignment replaces the open error with the folder message only when the folder cannot
    // be written, which then becomes 27040. Otherwise any failure, including a missing file in a
    // writable folder, ends as 12154.
    if (!db && named && !(why = unwritableFolder(path)).empty())
        return fail(errhp, 27040, why);
    if (!db)
        return fail(errhp, 12154, "TNS:could not resolve the connect identifier specified");
    srvhp->db = db;
    return OCI_SUCCESS;
}

sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4) {
    if (!as<OCIServer>(srvhp, OCI_HTYPE_SERVER))
        return OCI_INVALID_HANDLE;
    if (!srvhp->db)
        return fail(errhp, 24324, "service handle not initialized");
    // If closing fails, db stays set, so the server still counts as attached.
    if (sqlite3_close_v2(srvhp->db) != SQLITE_OK)
        return fail(errhp, 1114, "IO error writing block to file");
    srvhp->db = nullptr;
    return OCI_SUCCESS;
}

// Only service-context and session attributes can be set; any other pair gives 24315.
sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp) {
    if (trghndltyp == OCI_HTYPE_SVCCTX) {
        auto* svc = as<OCISvcCtx>(trgthndlp, OCI_HTYPE_SVCCTX);
        if (!svc)
            return OCI_INVALID_HANDLE;
        switch (attrtype) {
        case OCI_ATTR_SERVER:
            // A null value clears the link. A non-null one must be a handle of the right type.
            if (attributep && !as<OCIServer>(attributep, OCI_HTYPE_SERVER))
                return OCI_INVALID_HANDLE;
            svc->server = static_cast<OCIServer*>(attributep);
            return OCI_SUCCESS;
        case OCI_ATTR_SESSION:
            if (attributep && !as<OCISession>(attributep, OCI_HTYPE_SESSION))
                return OCI_INVALID_HANDLE;
            svc->session = static_cast<OCISession*>(attributep);
            return OCI_SUCCESS;
        case OCI_ATTR_TRANS:
            if (attributep && !as<OCITrans>(attributep, OCI_HTYPE_TRANS))
                return OCI_INVALID_HANDLE;
            svc->trans = static_cast<OCITrans*>(attributep);
            return OCI_SUCCESS;
        default: break;
        }
    } else if (trghndltyp == OCI_HTYPE_SESSION) {
        auto* ses = as<OCISession>(trgthndlp, OCI_HTYPE_SESSION);
        if (!ses)
            return OCI_INVALID_HANDLE;
        // Attribute values are taken as size bytes, not as NUL-terminated strings.
        std::string value = attributep ? std::string((const char*)attributep, size) : std::string();
        if (attrtype == OCI_ATTR_USERNAME) {
            ses->user = value;
            return OCI_SUCCESS;
        }
        // The old password is wiped before the new one is stored. The local copy is then cleansed,
        // so only the session keeps the text.
        if (attrtype == OCI_ATTR_PASSWORD) {
            ses->wipe();
            ses->password = value;
            if (!value.empty())
                OPENSSL_cleanse(value.data(), value.size());
            return OCI_SUCCESS;
        }
    }
    return fail(errhp, 24315, "illegal attribute type");
}

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                 OCIError* errhp) {
    // Copies n bytes into attributep, so the caller's buffer must be at least that large. The size
    // is reported when sizep is given.
    auto put = [&](const void* v, ub4 n) {
        memcpy(attributep, v, n);
        if (sizep)
            *sizep = n;
        return OCI_SUCCESS;
    };
    if (!attributep)
        return fail(errhp, 24315, "illegal attribute type");
    if (trghndltyp == OCI_HTYPE_STMT) {
        auto* s = as<OCIStmt>(trgthndlp, OCI_HTYPE_STMT);
        if (!s)
            return OCI_INVALID_HANDLE;
        switch (attrtype) {
        case OCI_ATTR_STMT_TYPE: return put(&s->type, sizeof s->type);
        case OCI_ATTR_BIND_COUNT: {
            // The number of bind markers the translation found, which is also the number of bind
            // slots OCIStmtPrepare2 made.
            ub4 n = s->tr.markers;
            return put(&n, sizeof n);
        }
        case OCI_ATTR_PARAM_COUNT: {
            ub4 n = (ub4)s->columns.size();
            return put(&n, sizeof n);
        }
        // Counted up by OCIStmtFetch2 for each row it delivers.
        case OCI_ATTR_UB8_ROW_COUNT: return put(&s->rowCount, sizeof s->rowCount);
        default: break;
        }
    } else if (trghndltyp == OCI_DTYPE_PARAM) {
        auto* p = as<OCIParam>(trgthndlp, OCI_DTYPE_PARAM);
        if (!p)
            return OCI_INVALID_HANDLE;
        switch (attrtype) {
        case OCI_ATTR_DATA_TYPE: return put(&p->type.code, sizeof p->type.code);
        case OCI_ATTR_DATA_SIZE: {
            // A 2-byte value, as the client's header declares it.
            ub2 size = (ub2)std::min<uint32_t>(p->type.size, 65535);
            // Clamped so that a larger size cannot wrap: 100000 is reported as 65535.
            return put(&size, sizeof size);
        }
        case OCI_ATTR_PRECISION: return put(&p->type.precision, sizeof p->type.precision);
        case OCI_ATTR_SCALE: return put(&p->type.scale, sizeof p->type.scale);
        case OCI_ATTR_NAME: {
            // Hands out a pointer into the parameter's own string, not a copy, so it is valid only
            // while the parameter lives. The size is the length without a terminator.
            const OraText* name = (const OraText*)p->name.c_str();
            memcpy(attributep, &name, sizeof name);
            if (sizep)
                *sizep = (ub4)p->name.size();
            return OCI_SUCCESS;
        }
        default: break;
        }
    } else if (trghndltyp == OCI_HTYPE_SERVER && attrtype == OCI_ATTR_SERVER_STATUS) {
        auto* srv = as<OCIServer>(trgthndlp, OCI_HTYPE_SERVER);
        if (!srv)
            return OCI_INVALID_HANDLE;
        // The store is a local file: an attached server is never lost.
        ub4 status = srv->db ? OCI_SERVER_NORMAL : OCI_SERVER_NOT_CONNECTED;
        // A detached server reports not connected.
        return put(&status, sizeof status);
    } else if (trghndltyp == OCI_HTYPE_SESSION && attrtype == OCI_ATTR_USERNAME) {
        auto* ses = as<OCISession>(trgthndlp, OCI_HTYPE_SESSION);
        if (!ses)
            return OCI_INVALID_HANDLE;
        // A pointer to the session's own string; after a successful logon this is the upper-cased
        // name.
        const OraText* name = (const OraText*)ses->user.c_str();
        memcpy(attributep, &name, sizeof name);
        if (sizep)
            *sizep = (ub4)ses->user.size();
        return OCI_SUCCESS;
    }
    return fail(errhp, 24315, "illegal attribute type");
}

sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode) {
    if (!as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) || !as<OCISession>(usrhp, OCI_HTYPE_SESSION) ||
        !as<OCIError>(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    // The service context must already hold a server with an open store, set through OCIAttrSet
    // and OCIServerAttach.
    if (!svchp->server || !svchp->server->db)
        return fail(errhp, 3114, "not connected to ORACLE");
    if (usrhp->begun)
        return fail(errhp, 24309, "already connected to a server");
    // Only database credentials are accepted; external credentials are refused with the same text
    // as a bad password.
    if (credt != OCI_CRED_RDBMS)
        return fail(errhp, 1017, "invalid username/password; logon denied");
    sqlite3* db = svchp->server->db;
    // Names are matched in upper case, so "scott" and "SCOTT" find the same row in OCI$USERS.
    std::string user = upperAscii(usrhp->user);
    sqlite3_stmt* st = nullptr;
    bool ok = false;
    unsigned privileges = 0;
    if (sqlite3_prepare_v2(db, "SELECT SALT, HASH, PRIVS FROM \"OCI$USERS\" WHERE NAME = ?1", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, user.data(), (int)user.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const void* salt = sqlite3_column_blob(st, 0);
            int saltLen = sqlite3_column_bytes(st, 0);
            const void* stored = sqlite3_column_blob(st, 1);
            int storedLen = sqlite3_column_bytes(st, 1);
            unsigned char hash[32];
            // A missing user, a stored hash that is not 32 bytes, or a hashing failure all leave
            // ok false. CRYPTO_memcmp takes the same time wherever the bytes differ.
            ok = stored && storedLen == 32 &&
                 hashPassword(usrhp->password, (const unsigned char*)salt, (size_t)saltLen, hash) &&
                 CRYPTO_memcmp(hash, stored, 32) == 0;
            privileges = (unsigned)sqlite3_column_int(st, 2);
        }
    }
    sqlite3_finalize(st);
    // Runs whether or not the check passed, before any early return.
    usrhp->wipe();
    if (!ok)
        return fail(errhp, 1017, "invalid username/password; logon denied");
    // The privilege check comes after the password, so a wrong password always gives 1017, never
    // 1031.
    if (((mode & OCI_SYSDBA) && !(privileges & OCISTORE_PRIV_SYSDBA)) ||
        ((mode & OCI_SYSOPER) && !(privileges & OCISTORE_PRIV_SYSOPER)))
        return fail(errhp, 1031, "insufficient privileges");
    // The session keeps the upper-cased name, which is what OCIAttrGet then reports.
    usrhp->user = user;
    // Registers the length check again, now for this user, in place of the empty-name version set
    // at open.
    registerLengthCheck(db, user);
    usrhp->begun = true;
    usrhp->db = db;
    // A fresh logon starts read-write and with no changes recorded for SET TRANSACTION.
    svchp->session = usrhp;
    svchp->readOnly = false;
    svchp->dirty = false;
    return OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4) {
    if (!as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) || !as<OCISession>(usrhp, OCI_HTYPE_SESSION))
        return OCI_INVALID_HANDLE;
    // A session that was never begun, or was already ended, is refused with code 24313.
    if (!usrhp->begun)
        return fail(errhp, 24313, "user already authenticated");
    // Work left open is committed when a session ends normally.
    sqlite3* db = usrhp->db;
    sword rc = OCI_SUCCESS;
    // If COMMIT fails, the error is kept and the work is rolled back, so the store is not left
    // mid-transaction. The session still ends.
    if (inTransaction(db) && !execSimple(db, "COMMIT")) {
        rc = failStore(errhp, db);
        execSimple(db, "ROLLBACK");
    }
    usrhp->begun = false;
    usrhp->db = nullptr;
    return rc;
}

sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, uword timeout, ub4) {
    sword rc;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    rc = beginTransaction(svchp, errhp);
    if (rc == OCI_SUCCESS)
        sqlite3_busy_timeout(svchp->db(), timeout > 0 ? (int)std::min<uword>(timeout, 86400) * 1000 : kDefaultBusyMs);
    return rc;
}

sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4) {
    sword rc;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    return endTransaction(svchp, errhp, true);
}

sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4) {
    sword rc;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    return endTransaction(svchp, errhp, false);
}

// The statement is translated into store SQL here. A translation error comes back in "ORA-nnnnn:
// text" form and is passed on as is.
sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext, ub4 stmt_len,
                      const OraText*, ub4, ub4, ub4) {
    sword rc;
    if (!stmthp || !as<OCIError>(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    // A null text is translated with length 0, whatever stmt_len says.
    Translation tr = translate((const char*)stmttext, stmttext ? stmt_len : 0);
    if (!tr.error.empty())
        return failText(errhp, tr.error);
    auto* s = new (std::nothrow) OCIStmt();
    if (!s)
        return fail(errhp, 4030, "out of process memory");
    s->svc = svchp;
    s->tr = std::move(tr);
    s->type = stmtTypeOf(s->tr.kind);
    // One bind slot per marker; OCIBindByPos fills them by position.
    s->binds.resize(s->tr.markers);
    // The service context keeps every live statement so that a definition can invalidate their
    // open cursors; OCIStmtRelease takes it out again.
    svchp->statements.insert(s);
    *stmthp = s;
    return OCI_SUCCESS;
}

sword OCIStmtRelease(OCIStmt* stmthp, OCIError*, const OraText*, ub4, ub4) {
    if (!as<OCIStmt>(stmthp, OCI_HTYPE_STMT))
        return OCI_INVALID_HANDLE;
    // The statement is removed from its service context's set only while that context is still a
    // valid handle.
    if (stmthp->svc && as<OCISvcCtx>(stmthp->svc, OCI_HTYPE_SVCCTX))
        stmthp->svc->statements.erase(stmthp);
    delete stmthp;
    return OCI_SUCCESS;
}

sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4, const OCISnapshot*,
                     OCISnapshot*, ub4) {
    sword rc;
    if (!as<OCIStmt>(stmtp, OCI_HTYPE_STMT) || !as<OCIError>(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    OCIStmt* s = stmtp;
    s->svc = svchp;
    sqlite3* db = svchp->db();
    const Translation& tr = s->tr;
    // A count of zero is accepted only for queries; every other statement needs at least one
    // iteration.
    if (iters == 0 && tr.kind != StmtKind::select)
        return fail(errhp, 24333, "zero iteration count");
    switch (tr.kind) {
    // COMMIT and ROLLBACK statements take the same path as OCITransCommit and OCITransRollback.
    case StmtKind::commit: return endTransaction(svchp, errhp, true);
    case StmtKind::rollback: {
        if (tr.savepoint.empty())
            return endTransaction(svchp, errhp, false);
        // Rolls back to the savepoint, which stays, as do the statements and savepoints before it;
        // those after it are erased.
        auto& saved = svchp->savepoints;
        // The search runs from the newest savepoint back, so the latest of a name wins. With [A,
        // B, C], rolling back to B gives k = 2: the store goes back to B's savepoint and the list
        // becomes [A, B].
        size_t k = saved.size();
        while (k > 0 && saved[k - 1].first != tr.savepoint)
            --k;
        // A name not in the list, or a list left from a transaction that has ended, is reported as
        // 1086.
        if (k == 0 || !inTransaction(db) || !execSimple(db, ("ROLLBACK TO \"" + saved[k - 1].second + "\"").c_str()))
            return fail(errhp, 1086, "savepoint '" + bareName(tr.savepoint) + "' never established in this session or is invalid");
        saved.resize(k);
        return OCI_SUCCESS;
    }
    case StmtKind::savepoint: {
        // A name given again erases the earlier savepoint of that name.
        auto& saved = svchp->savepoints;
        // Savepoints of a transaction that has ended no longer exist in the store, so the list
        // starts again.
        if (!inTransaction(db))
            saved.clear();
        rc = beginTransaction(svchp, errhp);
        // Each user savepoint maps to a store name made from a counter that only grows, such as
        // OCI$SP3, so a repeated user name never reuses an older store savepoint.
        const std::string inStore = "OCI$SP" + std::to_string(++svchp->savepointsMade);
        if (rc == OCI_SUCCESS && !execSimple(db, ("SAVEPOINT \"" + inStore + "\"").c_str()))
            rc = failStore(errhp, db);
        if (rc == OCI_SUCCESS) {
            // With [(A, OCI$SP1), (B, OCI$SP2)], a second SAVEPOINT A gives [(B, OCI$SP2), (A,
            // OCI$SP3)]. A rollback to A then keeps B's entry.
            std::erase_if(saved, [&](const auto& p) { return p.first == tr.savepoint; });
            saved.emplace_back(tr.savepoint, inStore);
        }
        return rc;
    }
    case StmtKind::setTransaction:
        // dirty is set by the first INSERT, UPDATE or DELETE, so SET TRANSACTION is allowed only
        // before any of them in the transaction.
        if (inTransaction(db) && svchp->dirty)
            return fail(errhp, 1453, "SET TRANSACTION must be first statement of transaction");
        rc = beginTransaction(svchp, errhp);
        if (rc == OCI_SUCCESS)
            svchp->readOnly = tr.readOnly;
        return rc;
    case StmtKind::create:
    case StmtKind::drop:
    case StmtKind::alter:
    case StmtKind::truncate:
        // Definitions are refused inside a read-only transaction, just like row changes.
        if (svchp->readOnly)
            return fail(errhp, 1456, "may not perform insert/delete/update operation inside a READ ONLY transaction");
        // Definitions end the transaction before and after them, and the open cursors.
        for (OCIStmt* other : svchp->statements) {
            // Every statement, this one included, must describe its columns again, since the
            // definition may have changed them. Other statements with an unfinished cursor are
            // reset, and their next fetch fails with 1002.
            other->described = false;
            if (other != s && other->st && !other->done) {
                sqlite3_reset(other->st);
                other->pendingRow = false;
                other->done = true;
                other->invalidated = true;
            }
        }
        // Open work is committed before the definition. After that, neither dirty changes nor
        // savepoints remain.
        if (inTransaction(db) && !execSimple(db, "COMMIT"))
            return failStore(errhp, db);
        svchp->dirty = false;
        svchp->savepoints.clear();
        // CREATE ... AS SELECT takes its own path and skips the savepoint below.
        if (!tr.createAs.empty())
            return createFromQuery(svchp, s, errhp);
        // A definition and the statements that complete it take effect together or not at all.
        if (!execSimple(db, "SAVEPOINT \"OCI$DDL\""))
            return failStore(errhp, db);
        // Outside a transaction, SQLite's SAVEPOINT opens one, and RELEASE of that outermost
        // savepoint commits it. The definition is therefore committed on its own once it is done.
        rc = OCI_SUCCESS;
        // Setup statements run in order; the first failure stops the rest and skips the main
        // statement.
        for (size_t k = 0; rc == OCI_SUCCESS && k < tr.before.size(); ++k)
            if (!execSimple(db, tr.before[k].c_str()))
                rc = failStore(errhp, db);
        if (rc == OCI_SUCCESS)
            rc = runStatement(svchp, s, errhp);
        for (size_t k = 0; rc == OCI_SUCCESS && k < tr.after.size(); ++k)
            if (!execSimple(db, tr.after[k].c_str()))
                rc = failStore(errhp, db);
        // After a failure, rolling back to the savepoint undoes everything since it, so the
        // RELEASE that follows commits nothing of the failed definition.
        if (rc != OCI_SUCCESS)
            execSimple(db, "ROLLBACK TO \"OCI$DDL\"");
        execSimple(db, "RELEASE \"OCI$DDL\"");
        return rc;
    case StmtKind::select: return runStatement(svchp, s, errhp);
    case StmtKind::insert:
    case StmtKind::update:
    case StmtKind::del:
        if (svchp->readOnly)
            return fail(errhp, 1456, "may not perform insert/delete/update operation inside a READ ONLY transaction");
        // A row change opens a transaction if none is open, and marks it dirty even if the
        // statement then fails.
        rc = beginTransaction(svchp, errhp);
        if (rc != OCI_SUCCESS)
            return rc;
        svchp->dirty = true;
        return runStatement(svchp, s, errhp);
    default: return runStatement(svchp, s, errhp);
    }
}

sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4, ub4) {
    OCIStmt* s = as<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (!s || !as<OCIError>(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    // Fetching needs a query that has been executed, so that a store statement exists.
    if (s->tr.kind != StmtKind::select || !s->st)
        return fail(errhp, 24374, "define not done before fetch or execute and fetch");
    // Only forward fetching is supported; an orientation of 0 counts as next.
    if (orientation != OCI_FETCH_NEXT && orientation != 0)
        return fail(errhp, 24391, "invalid fetch operation");
    // A count of zero does nothing and moves the cursor not at all. Any other count delivers at
    // most one row per call.
    if (nrows == 0)
        return OCI_SUCCESS;
    // A row already stepped to, marked by pendingRow, is delivered without stepping again.
    if (!s->pendingRow) {
        // Set when a definition reset this cursor; fetching stays an error until the statement is
        // executed again.
        if (s->invalidated)
            return fail(errhp, 1002, "fetch out of sequence");
        if (s->done)
            return OCI_NO_DATA;
        // Once done is set, later calls return OCI_NO_DATA without stepping a finished statement.
        int rc = sqlite3_step(s->st);
        if (rc == SQLITE_DONE) {
            s->done = true;
            return OCI_NO_DATA;
        }
        // A step error also ends the cursor, so a later call returns no data rather than stepping
        // again.
        if (rc != SQLITE_ROW) {
            s->done = true;
            return failStore(errhp, s->svc->db());
        }
    }
    s->pendingRow = false;
    // The row is counted before the defines are filled, so it is counted even if a define below
    // then fails.
    ++s->rowCount;
    bool truncated = false;
    // Slots never defined are null and skipped. A failing define stops the loop, leaving later
    // defines unfilled for this row.
    for (auto& d : s->defines) {
        if (!d)
            continue;
        // Positions count from 1, while store columns count from 0.
        int col = (int)d->position - 1;
        if (col < 0 || col >= sqlite3_column_count(s->st))
            return fail(errhp, 1007, "variable not in select list");
        Value v = columnValue(s->st, col);
        sword rc;
        // In dynamic mode the value goes out in pieces through the callback set by
        // OCIDefineDynamic. Defining the position again with OCIDefineByPos clears that callback.
        if (d->mode & OCI_DYNAMIC_FETCH) {
            if (!d->cb)
                return fail(errhp, 24374, "define not done before fetch or execute and fetch");
            OCIDefine* def = d.get();
            rc = deliverPieces(
                errhp, d->dty, v,
                [&](ub1* piece, void** buf, ub4** alenp, void** indp, ub2** rcodep) {
                    return def->cb(def->ctx, def, 0, buf, alenp, piece, indp, rcodep);
                },
                nullptr);
        } else {
            // A value too long for the buffer sets truncated instead of failing, so the other
            // columns are still filled.
            rc = outputPlain(errhp, d->dty, v, d->valuep, d->size, d->indp, d->lenp, d->rcodep, &truncated, nullptr);
        }
        if (rc != OCI_SUCCESS)
            return rc;
    }
    // Truncation still delivers the row. The 1406 text is left in the error handle while the call
    // reports OCI_SUCCESS_WITH_INFO.
    if (truncated) {
        fail(errhp, 1406, "fetched column value was truncated");
        return OCI_SUCCESS_WITH_INFO;
    }
    return OCI_SUCCESS;
}

// Only statement handles are accepted. The descriptor is a pointer into the statement's column
// list, valid until the statement's columns change or it is released.
sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos) {
    OCIStmt* s = htype == OCI_HTYPE_STMT ? as<OCIStmt>(hndlp, OCI_HTYPE_STMT) : nullptr;
    if (!s || !parmdpp)
        return OCI_INVALID_HANDLE;
    // Positions run from 1 to the column count, which is known only once the statement's columns
    // are there.
    if (pos < 1 || pos > s->columns.size())
        return fail(errhp, 24334, "no descriptor for this position");
    *parmdpp = s->columns[pos - 1].get();
    return OCI_SUCCESS;
}

sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz,
                   ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4, ub4*, ub4 mode) {
    OCIStmt* s = as<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (!s || !bindp)
        return OCI_INVALID_HANDLE;
    // Positions count from 1 up to the number of markers found at prepare.
    if (position < 1 || position > s->binds.size())
        return fail(errhp, 1036, "illegal variable name/number");
    OCIBind* b = slotAt(s->binds, position);
    if (!b)
        return fail(errhp, 4030, "out of process memory");
    b->stmt = s;
    // Binding a position again reuses its slot and replaces the earlier settings. Any dynamic
    // callbacks are cleared, so OCIBindDynamic must come after this call.
    b->set(position, valuep, value_sz, dty, indp, alenp, rcodep, mode);
    b->icb = nullptr;
    b->ocb = nullptr;
    *bindp = b;
    return OCI_SUCCESS;
}

// Only stores the contexts and callbacks; they take effect when the statement runs.
sword OCIBindDynamic(OCIBind* bindp, OCIError*, void* ictxp, OCICallbackInBind icbfp, void* octxp,
                     OCICallbackOutBind ocbfp) {
    if (!as<OCIBind>(bindp, OCI_HTYPE_BIND))
        return OCI_INVALID_HANDLE;
    bindp->ictx = ictxp;
    bindp->icb = icbfp;
    bindp->octx = octxp;
    bindp->ocb = ocbfp;
    return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep, sb4 value_sz,
                     ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode) {
    OCIStmt* s = as<OCIStmt>(stmtp, OCI_HTYPE_STMT);
    if (!s || !defnp)
        return OCI_INVALID_HANDLE;
    if (position < 1 || position > s->columns.size())
        return fail(errhp, 1007, "variable not in select list");
    // The define list grows to the column count on first use, so any position in range has a slot.
    if (s->defines.size() < s->columns.size())
        s->defines.resize(s->columns.size());
    OCIDefine* d = slotAt(s->defines, position);
    if (!d)
        return fail(errhp, 4030, "out of process memory");
    // Defining a position again replaces its settings and clears any callback, so OCIDefineDynamic
    // must come after this call.
    d->set(position, valuep, value_sz, dty, indp, rlenp, rcodep, mode);
    d->cb = nullptr;
    *defnp = d;
    return OCI_SUCCESS;
}

// Only stores the context and callback; OCIStmtFetch2 uses them when the define is in
// OCI_DYNAMIC_FETCH mode.
sword OCIDefineDynamic(OCIDefine* defnp, OCIError*, void* octxp, OCICallbackDefine ocbfp) {
    if (!as<OCIDefine>(defnp, OCI_HTYPE_DEFINE))
        return OCI_INVALID_HANDLE;
    defnp->ctx = octxp;
    defnp->cb = ocbfp;
    return OCI_SUCCESS;
}

}  // extern "C"
