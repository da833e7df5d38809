// The stand-in client: handles, logon, statements, binds, defines and large objects over a SQLite
// store. Only the calls of oci.h and ocistore.h leave this library.
#include "platform/CivilDays.h"
#include "platform/oci/oci.h"
#include "platform/oci/ocistore.h"
#include "platform/oci/OciSql.h"
#include "platform/oci/OciTypes.h"
#include "platform/oci/OciValues.h"
#include "platform/oci/ocitext.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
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

namespace {

constexpr ub4 kMagic = 0x4F43494Bu;
constexpr int kHashIterations = 20000;
constexpr int kDefaultBusyMs = 10000;
// The text that keeps a NaN of the binary floating types, which SQLite would keep as NULL.
constexpr const char* kNaN = "NaN";
constexpr const char* kBanner = "Oracle Call Interface stand-in 1.0 (ZRN) - data kept by SQLite ";

struct Handle {
    ub4 magic = kMagic;
    ub4 kind = 0;
    explicit Handle(ub4 k) : kind(k) {}
    virtual ~Handle() { magic = 0; }
};

template <class T>
T* as(const void* p, ub4 kind) {
    auto* h = static_cast<Handle*>(const_cast<void*>(p));
    if (!h || h->magic != kMagic || h->kind != kind)
        return nullptr;
    return static_cast<T*>(h);
}

}  // namespace

struct OCIEnv : Handle {
    OCIEnv() : Handle(OCI_HTYPE_ENV) {}
};

struct OCIError : Handle {
    OCIError() : Handle(OCI_HTYPE_ERROR) {}
    bool has = false;
    sb4 code = 0;
    std::string text;
};

struct OCIServer : Handle {
    OCIServer() : Handle(OCI_HTYPE_SERVER) {}
    ~OCIServer() override {
        if (db)
            sqlite3_close_v2(db);
    }
    sqlite3* db = nullptr;
};

struct OCISession : Handle {
    OCISession() : Handle(OCI_HTYPE_SESSION) {}
    ~OCISession() override { wipe(); }
    void wipe() {
        if (!password.empty())
            OPENSSL_cleanse(password.data(), password.size());
        password.clear();
    }
    std::string user, password;
    bool begun = false;
    sqlite3* db = nullptr;
};

struct OCITrans : Handle {
    OCITrans() : Handle(OCI_HTYPE_TRANS) {}
};

struct OCISvcCtx : Handle {
    OCISvcCtx() : Handle(OCI_HTYPE_SVCCTX) {}
    OCIServer* server = nullptr;
    OCISession* session = nullptr;
    OCITrans* trans = nullptr;
    bool readOnly = false;
    bool dirty = false;
    std::set<OCIStmt*> statements;  // prepared on this context and not yet released
    sqlite3* db() const { return session && session->begun ? session->db : nullptr; }
};

struct OCILobLocator : Handle {
    explicit OCILobLocator(ub4 k) : Handle(k) {}
    ub2 sqlt = 0;
    ub1 form = SQLCS_IMPLICIT;
    bool hasData = false;
    std::string data;
    bool linked = false;  // a row's column that writes go to
    std::string table, column;
    sqlite3_int64 rowid = 0;
    std::string dir, file;  // a file locator
    bool opened = false;
    bool writing = false;  // between a first and a last piece
    size_t writeStart = 0;
    std::string pieces;
};

struct OCIDateTime : Handle {
    explicit OCIDateTime(ub4 k) : Handle(k) {}
    DateTimeValue v;
};

struct OCIInterval : Handle {
    explicit OCIInterval(ub4 k) : Handle(k) {}
    IntervalValue v;
};

struct OCIParam : Handle {
    OCIParam() : Handle(OCI_DTYPE_PARAM) {}
    std::string name;
    ColumnType type;
};

// Where a bind or define finds or puts its value.
struct BufferTarget {
    ub4 position = 0;
    void* valuep = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    void* indp = nullptr;
    ub2* lenp = nullptr;
    ub2* rcodep = nullptr;
    ub4 mode = 0;

    void set(ub4 pos, void* value, sb4 valueSize, ub2 type, void* ind, ub2* len, ub2* rcode, ub4 how) {
        position = pos;
        valuep = value;
        size = valueSize;
        dty = type;
        indp = ind;
        lenp = len;
        rcodep = rcode;
        mode = how;
    }
};

struct OCIBind : Handle, BufferTarget {
    OCIBind() : Handle(OCI_HTYPE_BIND) {}
    OCIStmt* stmt = nullptr;
    void* ictx = nullptr;
    OCICallbackInBind icb = nullptr;
    void* octx = nullptr;
    OCICallbackOutBind ocb = nullptr;
};

struct OCIDefine : Handle, BufferTarget {
    OCIDefine() : Handle(OCI_HTYPE_DEFINE) {}
    void* ctx = nullptr;
    OCICallbackDefine cb = nullptr;
};

struct OCIStmt : Handle {
    OCIStmt() : Handle(OCI_HTYPE_STMT) {}
    ~OCIStmt() override {
        if (st)
            sqlite3_finalize(st);
    }
    OCISvcCtx* svc = nullptr;
    Translation tr;
    ub2 type = 0;
    sqlite3_stmt* st = nullptr;
    std::vector<std::unique_ptr<OCIBind>> binds;
    std::vector<std::unique_ptr<OCIDefine>> defines;
    std::vector<std::unique_ptr<OCIParam>> columns;
    bool pendingRow = false;
    bool done = true;
    bool invalidated = false;  // its rows were cut off by a definition statement
    ub8 rowCount = 0;
    bool described = false;  // result read from the text (until a definition statement runs)
    std::vector<ResultColumn> result;
};

namespace {

// A value between the store and the caller's buffers.
struct Value {
    int kind = SQLITE_NULL;
    sqlite3_int64 i = 0;
    double r = 0;
    std::string s;  // text or blob bytes
};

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
    int code = atoi(oraText.c_str() + 4);
    size_t colon = oraText.find(": ");
    return fail(err, code, colon == std::string::npos ? oraText : oraText.substr(colon + 2));
}

// A failure of the store, by the server's code; a foreign key is a missing parent for a statement
// that writes rows and a remaining child for a DELETE.
sword failStore(OCIError* err, sqlite3* db, StmtKind kind = StmtKind::other) {
    std::string msg = db ? sqlite3_errmsg(db) : "no store";
    int rc = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
    int code = 900;
    std::string text = "invalid SQL statement";
    if (msg.rfind("ORA-", 0) == 0)
        return failText(err, msg);  // raised by the store's own functions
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
    return fail(err, code, text + " (" + msg + ")");
}

bool execSimple(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void copyText(const std::string& s, char* err, size_t errlen) {
    if (!err || errlen == 0)
        return;
    size_t n = std::min(s.size(), errlen - 1);
    memcpy(err, s.data(), n);
    err[n] = '\0';
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

bool hashPassword(const std::string& password, const unsigned char* salt, size_t saltLen, unsigned char out[32]) {
    return PKCS5_PBKDF2_HMAC(password.data(), (int)password.size(), salt, (int)saltLen, kHashIterations,
                             EVP_sha256(), 32, out) == 1;
}

// BFILENAME(directory, file): the value of a BFILE column.
void bfilename(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const unsigned char* dir = sqlite3_value_text(argv[0]);
    const unsigned char* file = sqlite3_value_text(argv[1]);
    if (!dir || !file) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = std::string((const char*)dir) + "/" + (const char*)file;
    sqlite3_result_text(ctx, s.c_str(), (int)s.size(), SQLITE_TRANSIENT);
}

// EMPTY_BLOB() and EMPTY_CLOB(): an empty value that a returned locator can then fill.
void emptyLob(sqlite3_context* ctx, int, sqlite3_value**) {
    if (sqlite3_user_data(ctx))
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    else
        sqlite3_result_zeroblob(ctx, 0);
}

void fitNumber(sqlite3_context* ctx, int, sqlite3_value** argv);
void fitValue(sqlite3_context* ctx, int, sqlite3_value** argv);
void padChar(sqlite3_context* ctx, int, sqlite3_value** argv);
void hexToRaw(sqlite3_context* ctx, int, sqlite3_value** argv);
void rawToHex(sqlite3_context* ctx, int, sqlite3_value** argv);
void roundOrTruncate(sqlite3_context* ctx, int argc, sqlite3_value** argv);
void modulo(sqlite3_context* ctx, int, sqlite3_value** argv);
void nvl(sqlite3_context* ctx, int, sqlite3_value** argv);
void decode(sqlite3_context* ctx, int argc, sqlite3_value** argv);
void toChar(sqlite3_context* ctx, int argc, sqlite3_value** argv);
void divisor(sqlite3_context* ctx, int, sqlite3_value** argv);
void textNumber(sqlite3_context* ctx, int, sqlite3_value** argv);
void concatenate(sqlite3_context* ctx, int argc, sqlite3_value** argv);
void addValues(sqlite3_context* ctx, int, sqlite3_value** argv);
void exactArithmetic(sqlite3_context* ctx, int, sqlite3_value** argv);
void sumStep(sqlite3_context* ctx, int, sqlite3_value** argv);
void sumInverse(sqlite3_context* ctx, int, sqlite3_value** argv);
void sumValue(sqlite3_context* ctx);
void sumFinal(sqlite3_context* ctx);
void avgValue(sqlite3_context* ctx);
void avgFinal(sqlite3_context* ctx);
void resultValue(sqlite3_context* ctx, const Value& v);
void registerLengthCheck(sqlite3* db, const std::string& user);
int compareDateTimes(void*, int an, const void* a, int bn, const void* b);

// OCI_COLUMN_TYPE(declared, k): column k of what USER_TAB_COLUMNS tells of a declared type (0 DATA_TYPE,
// 1 DATA_LENGTH, 2 DATA_PRECISION, 3 DATA_SCALE, 4 CHAR_LENGTH, 5 CHAR_USED); NULL where Oracle has none.
void catalogueType(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const char* declared = (const char*)sqlite3_value_text(argv[0]);
    CatalogueType t;
    if (!catalogueTypeOf(declared, t)) {
        if (sqlite3_value_int(argv[1]) == 0 && declared)
            sqlite3_result_text(ctx, declared, -1, SQLITE_TRANSIENT);
        else
            sqlite3_result_null(ctx);
        return;
    }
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

// Opens an existing store read-write.
sqlite3* openStore(const char* path, std::string& why) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kDefaultBusyMs);
    // Foreign keys are enforced and LIKE tells the case, as on the server.
    execSimple(db, "PRAGMA foreign_keys = ON");
    execSimple(db, "PRAGMA case_sensitive_like = ON");
    sqlite3_create_function(db, "BFILENAME", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, bfilename, nullptr,
                            nullptr);
    sqlite3_create_function(db, kFitNumber, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fitNumber, nullptr, nullptr);
    sqlite3_create_function(db, kFitValue, 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fitValue, nullptr, nullptr);
    sqlite3_create_function(db, "OCI_PAD", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, padChar, nullptr, nullptr);
    sqlite3_create_function(db, kDivide, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, divisor, nullptr, nullptr);
    sqlite3_create_function(db, kNumber, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, textNumber, nullptr, nullptr);
    sqlite3_create_function(db, kAdd, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, addValues, nullptr, nullptr);
    sqlite3_create_function(db, kArith, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, exactArithmetic, nullptr, nullptr);
    sqlite3_create_window_function(db, "SUM", 1, SQLITE_UTF8, nullptr, sumStep, sumFinal, sumValue, sumInverse, nullptr);
    sqlite3_create_window_function(db, "AVG", 1, SQLITE_UTF8, nullptr, sumStep, avgFinal, avgValue, sumInverse, nullptr);
    sqlite3_create_function(db, kConcat, -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, concatenate, nullptr, nullptr);
    sqlite3_create_function(db, "RAWTOHEX", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, rawToHex, nullptr, nullptr);
    sqlite3_create_function(db, "HEXTORAW", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, hexToRaw, nullptr, nullptr);
    static int rounding = 1;
    for (int args = 1; args <= 2; ++args) {
        sqlite3_create_function(db, "ROUND", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &rounding, roundOrTruncate, nullptr, nullptr);
        sqlite3_create_function(db, "TRUNC", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, roundOrTruncate, nullptr, nullptr);
        sqlite3_create_function(db, "TO_CHAR", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, toChar, nullptr, nullptr);
    }
    sqlite3_create_function(db, "MOD", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, modulo, nullptr, nullptr);
    sqlite3_create_function(db, "NVL", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nvl, nullptr, nullptr);
    sqlite3_create_function(db, "DECODE", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, decode, nullptr, nullptr);
    registerLengthCheck(db, "");
    sqlite3_create_collation(db, kDateTimeCollation, SQLITE_UTF8, nullptr, compareDateTimes);
    static int clob = 1;
    sqlite3_create_function(db, "EMPTY_BLOB", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, emptyLob, nullptr, nullptr);
    sqlite3_create_function(db, "EMPTY_CLOB", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &clob, emptyLob, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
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

// ---- values between the store and buffers ----

Value columnValue(sqlite3_stmt* st, int col) {
    Value v;
    v.kind = sqlite3_column_type(st, col);
    switch (v.kind) {
    case SQLITE_INTEGER: v.i = sqlite3_column_int64(st, col); break;
    case SQLITE_FLOAT: v.r = sqlite3_column_double(st, col); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const void* p = v.kind == SQLITE_TEXT ? (const void*)sqlite3_column_text(st, col) : sqlite3_column_blob(st, col);
        int n = sqlite3_column_bytes(st, col);
        if (p && n > 0)
            v.s.assign((const char*)p, (size_t)n);
        break;
    }
    default: break;
    }
    return v;
}

int bindValue(sqlite3_stmt* st, int pos, const Value& v) {
    switch (v.kind) {
    case SQLITE_INTEGER: return sqlite3_bind_int64(st, pos, v.i);
    case SQLITE_FLOAT: return sqlite3_bind_double(st, pos, v.r);
    case SQLITE_TEXT: return sqlite3_bind_text(st, pos, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
    case SQLITE_BLOB: return sqlite3_bind_blob(st, pos, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
    default: return sqlite3_bind_null(st, pos);
    }
}

Value textValue(std::string s) {
    Value v;
    v.kind = SQLITE_TEXT;
    v.s = std::move(s);
    return v;
}

// A number as the store keeps it: an integer when it is one, a double when that reads back
// exactly, else its digits as text in a BLOB (which no column affinity turns into a rounded double).
Value numberValue(const Decimal& d) {
    Value v;
    int64_t i;
    if (d.toInt(i)) {
        v.kind = SQLITE_INTEGER;
        v.i = i;
        return v;
    }
    double r;
    Decimal back;
    if (d.toDouble(r) && Decimal::fromDouble(r, back) && back == d) {
        v.kind = SQLITE_FLOAT;
        v.r = r;
        return v;
    }
    v.kind = SQLITE_BLOB;
    v.s = d.toText();
    return v;
}

bool valueDecimal(const Value& v, Decimal& d) {
    switch (v.kind) {
    case SQLITE_INTEGER: d = Decimal::fromInt(v.i); return true;
    case SQLITE_FLOAT: return Decimal::fromDouble(v.r, d);
    case SQLITE_TEXT:
    case SQLITE_BLOB: return parseNumber(v.s.data(), v.s.size(), d);
    default: return false;
    }
}

// A stored value as a double; false for one that is no number.
bool valueDouble(const Value& v, double& r) {
    Decimal d;
    if (v.kind == SQLITE_FLOAT)
        r = v.r;
    else if (v.kind == SQLITE_TEXT && v.s == kNaN)
        r = NAN;
    else if (!valueDecimal(v, d) || !d.toDouble(r))
        return false;
    return true;
}

// OCI_FIT_NUMBER(value, precision, scale): the value as a numeric column of that precision and
// scale keeps it; ORA-01438 when its digits before the point do not fit, ORA-01722 for text that
// is no number.
void fitNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v;
    v.kind = sqlite3_value_type(argv[0]);
    switch (v.kind) {
    case SQLITE_NULL: sqlite3_result_null(ctx); return;
    case SQLITE_INTEGER: v.i = sqlite3_value_int64(argv[0]); break;
    case SQLITE_FLOAT: v.r = sqlite3_value_double(argv[0]); break;
    default: {
        const void* p = v.kind == SQLITE_TEXT ? (const void*)sqlite3_value_text(argv[0]) : sqlite3_value_blob(argv[0]);
        int n = sqlite3_value_bytes(argv[0]);
        if (p && n > 0)
            v.s.assign((const char*)p, (size_t)n);
        if (v.s.empty()) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    }
    Decimal d;
    if ((v.kind == SQLITE_FLOAT && !std::isfinite(v.r)) || (v.kind == SQLITE_TEXT && v.s == kNaN)) {
        sqlite3_result_error(ctx, "ORA-01426: numeric overflow", -1);  // no NUMBER holds it
        return;
    }
    if (!valueDecimal(v, d)) {
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
        return;
    }
    if (!fitColumn(d, sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2]))) {
        sqlite3_result_error(ctx, "ORA-01438: value larger than specified precision allowed for this column", -1);
        return;
    }
    Value out = numberValue(d);
    switch (out.kind) {
    case SQLITE_INTEGER: sqlite3_result_int64(ctx, out.i); break;
    case SQLITE_FLOAT: sqlite3_result_double(ctx, out.r); break;
    default: sqlite3_result_blob(ctx, out.s.data(), (int)out.s.size(), SQLITE_TRANSIENT); break;
    }
}

std::string valueBytes(const Value& v);

Value argValue(sqlite3_value* a) {
    Value v;
    v.kind = sqlite3_value_type(a);
    switch (v.kind) {
    case SQLITE_INTEGER: v.i = sqlite3_value_int64(a); break;
    case SQLITE_FLOAT: v.r = sqlite3_value_double(a); break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        const void* p = v.kind == SQLITE_TEXT ? (const void*)sqlite3_value_text(a) : sqlite3_value_blob(a);
        int n = sqlite3_value_bytes(a);
        if (p && n > 0)
            v.s.assign((const char*)p, (size_t)n);
        break;
    }
    default: break;
    }
    return v;
}

int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
}

// The bytes of a text of hex digits (an odd count has a leading 0); false for a text that is none.
bool hexBytes(const std::string& text, std::string& out) {
    out.clear();
    std::string digits = text.size() % 2 ? "0" + text : text;
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = hexDigit(digits[i]), lo = hexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back((char)(hi * 16 + lo));
    }
    return true;
}

// HEXTORAW(text): its bytes; ORA-01465 for a text that is no hex number.
void hexToRaw(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    std::string bytes;
    if (v.kind == SQLITE_NULL || (v.kind != SQLITE_BLOB && v.s.empty())) {
        sqlite3_result_null(ctx);
    } else if (v.kind == SQLITE_BLOB) {
        sqlite3_result_blob(ctx, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT);
    } else if (!hexBytes(valueBytes(v), bytes)) {
        sqlite3_result_error(ctx, "ORA-01465: invalid hex number", -1);
    } else {
        sqlite3_result_blob(ctx, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
    }
}

// OCI_DIV(divisor): the divisor as a double, so that a division divides; ORA-01476 for zero.
void divisor(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    double r;
    if (v.kind == SQLITE_NULL)
        sqlite3_result_null(ctx);
    else if (!valueDouble(v, r))
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    else if (r == 0)
        sqlite3_result_error(ctx, "ORA-01476: divisor is equal to zero", -1);
    else
        sqlite3_result_double(ctx, r);
}

// OCI_NUM(text): a text used as a number; ORA-01722 for one that is none (a text that reads as a
// date too: only DATE, TIMESTAMP and INTERVAL literals are dates, and they do not come here).
void textNumber(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    Decimal d;
    if (v.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (!valueDecimal(v, d)) {
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
        return;
    }
    if (!d.isZero() && d.leadingPower() >= 126)
        return sqlite3_result_error(ctx, "ORA-01426: numeric overflow", -1);
    resultValue(ctx, numberValue(d));  // its digits, as numeric columns keep them
}

// The seconds of a date-time since 1970 (its zone left aside).
int64_t epochSeconds(const DateTimeValue& t) {
    return zrnPlatform::daysFromCivil(t.year, (unsigned)t.month, (unsigned)t.day) * 86400 + t.hour * 3600 +
           t.minute * 60 + t.second;
}

// The seconds since 1970 of two date-times as compared or subtracted: by their instants, one without
// zone taken in the session's zone when the other has one; as they read when neither has.
void instants(DateTimeValue x, DateTimeValue y, int64_t& xs, int64_t& ys) {
    if (x.hasZone != y.hasZone)
        takeSessionZone(x.hasZone ? y : x);
    xs = epochSeconds(x) - (x.hasZone ? x.zoneMinutes * 60 : 0);
    ys = epochSeconds(y) - (y.hasZone ? y.zoneMinutes * 60 : 0);
}

// The date-time collation: two date-times by their instant (10:00 +02:00 equals 08:00 +00:00); one
// without zone takes the session's zone when it meets one with a zone, and two without compare as
// they read. Texts that are no date-time come after those that are, in byte order.
int compareDateTimes(void*, int an, const void* a, int bn, const void* b) {
    if (an == bn && (an == 0 || memcmp(a, b, (size_t)an) == 0))  // the same text is the same value
        return 0;
    DateTimeValue x, y;
    const bool xd = DateTimeValue::parse(std::string_view((const char*)a, (size_t)an), x);
    const bool yd = DateTimeValue::parse(std::string_view((const char*)b, (size_t)bn), y);
    if (!xd || !yd) {
        if (xd != yd)
            return xd ? -1 : 1;
        int c = memcmp(a, b, (size_t)std::min(an, bn));
        return c != 0 ? c : an < bn ? -1 : an > bn ? 1 : 0;
    }
    int64_t xs, ys;
    instants(x, y, xs, ys);
    if (xs != ys)
        return xs < ys ? -1 : 1;
    return x.nanos < y.nanos ? -1 : x.nanos > y.nanos ? 1 : 0;
}

// OCI_ADD(a, sign, b): a + b or a - b as the server has them: a date plus or minus days is a date,
// a date minus a date the days between; numbers add, and a text that is no number is ORA-01722.
void addOrSubtract(sqlite3_context* ctx, const Value& a, int sign, const Value& b) {
    if (a.kind == SQLITE_NULL || b.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    DateTimeValue da, db;
    IntervalValue iv;
    const bool aDate = a.kind == SQLITE_TEXT && DateTimeValue::parse(a.s, da);
    const bool bDate = b.kind == SQLITE_TEXT && DateTimeValue::parse(b.s, db);
    const Value& other = aDate ? b : a;
    const bool ym = other.kind == SQLITE_TEXT && IntervalValue::parse(other.s, true, iv);
    const bool interval = ym || (other.kind == SQLITE_TEXT && IntervalValue::parse(other.s, false, iv));
    double x, y;
    int64_t sum;
    if (aDate && bDate && sign < 0) {
        int64_t as, bs;
        instants(da, db, as, bs);
        // The days between, exactly to the digits a NUMBER keeps.
        const Decimal nanos = Decimal::add(Decimal::multiply(Decimal::fromInt(as - bs), Decimal::fromInt(1000000000)),
                                           Decimal::fromInt((int64_t)da.nanos - db.nanos), false);
        resultValue(ctx, numberValue(Decimal::divide(nanos, Decimal::fromInt(86400000000000LL), 38)));
    } else if (aDate != bDate && (aDate || sign > 0)) {
        DateTimeValue t = aDate ? da : db;
        const int direction = aDate ? sign : 1;
        int64_t seconds = 0, nanos = t.nanos;
        if (ym) {
            int64_t months = (int64_t)t.year * 12 + t.month - 1 + direction * ((int64_t)iv.years * 12 + iv.months);
            t.year = (int)(months >= 0 ? months / 12 : -((-months + 11) / 12));
            t.month = (int)(months - (int64_t)t.year * 12) + 1;
            if (!t.valid())
                return sqlite3_result_error(ctx, "ORA-01839: date not valid for month specified", -1);
        } else if (interval) {
            seconds = direction * (((int64_t)iv.days * 24 + iv.hours) * 3600 + iv.minutes * 60 + iv.seconds);
            nanos += direction * (int64_t)iv.nanos;
        } else if (!valueDouble(other, y) || !std::isfinite(y) || std::fabs(y) > 1e7) {
            return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
        } else {
            seconds = direction * (int64_t)std::llround(y * 86400);
        }
        const int64_t carry = nanos >= 0 ? nanos / 1000000000 : -((-nanos + 999999999) / 1000000000);
        seconds += carry;
        t.nanos = (uint32_t)(nanos - carry * 1000000000);
        int64_t at = epochSeconds(t) + seconds;
        int64_t day = at >= 0 ? at / 86400 : -((-at + 86399) / 86400), rest = at - day * 86400;
        const zrnPlatform::CivilDate date = zrnPlatform::civilFromDays(day);
        t.year = (int)date.year;
        t.month = (int)date.month;
        t.day = (int)date.day;
        t.hour = (int)(rest / 3600);
        t.minute = (int)(rest % 3600 / 60);
        t.second = (int)(rest % 60);
        if (!t.valid())
            return sqlite3_result_error(ctx, "ORA-01841: (full) year must be between -4713 and +9999, and not be 0", -1);
        std::string out = t.toText(t.nanos != 0);
        sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
    } else if (aDate || bDate || interval) {
        sqlite3_result_error(ctx, "ORA-00932: inconsistent datatypes: expected DATE got NUMBER", -1);
    } else if (a.kind == SQLITE_INTEGER && b.kind == SQLITE_INTEGER && b.i != INT64_MIN &&
               !__builtin_add_overflow(a.i, sign * b.i, &sum)) {
        sqlite3_result_int64(ctx, sum);
    } else if (!valueDouble(a, x) || !valueDouble(b, y)) {
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    } else {
        sqlite3_result_double(ctx, x + sign * y);
    }
}

void addValues(sqlite3_context* ctx, int, sqlite3_value** argv) {
    addOrSubtract(ctx, argValue(argv[0]), sqlite3_value_int(argv[1]), argValue(argv[2]));
}

// A value of arithmetic as an exact number: a number, or a text that reads as one (not a date).
bool exactOperand(const Value& v, Decimal& d) {
    return v.kind != SQLITE_FLOAT ? valueDecimal(v, d) : Decimal::fromDouble(v.r, d);
}

// OCI_ARITH(a, op, b): a + b, a - b, a * b, a / b (op 'n': -b) as the server computes numbers: exactly,
// to the 38 digits a NUMBER keeps (ORA-01426 beyond its range, ORA-01476 for a zero divisor); dates
// and intervals as OCI_ADD has them; binary floats as doubles.
void exactArithmetic(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const Value a = argValue(argv[0]), b = argValue(argv[2]);
    const char* opText = (const char*)sqlite3_value_text(argv[1]);
    const char op = opText ? opText[0] : '+';
    if (a.kind == SQLITE_NULL || b.kind == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    Decimal x, y;
    const bool exact = exactOperand(a, x) && exactOperand(b, y);
    if (!exact && (op == '+' || op == '-'))
        return addOrSubtract(ctx, a, op == '-' ? -1 : 1, b);
    double dx, dy;
    DateTimeValue t;
    if (!exact && ((a.kind == SQLITE_TEXT && op != 'n' && DateTimeValue::parse(a.s, t)) ||
                   (b.kind == SQLITE_TEXT && DateTimeValue::parse(b.s, t))))
        return sqlite3_result_error(ctx, "ORA-00932: inconsistent datatypes: expected NUMBER got DATE", -1);
    if (!exact && (!valueDouble(a, dx) || !valueDouble(b, dy)))
        return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    if (!exact) {  // an infinity or NaN of a binary float
        const double r = op == '*' ? dx * dy : op == '/' ? dx / dy : -dy;
        return sqlite3_result_double(ctx, r);
    }
    Decimal r;
    if (op == '/') {
        if (y.isZero())
            return sqlite3_result_error(ctx, "ORA-01476: divisor is equal to zero", -1);
        r = Decimal::divide(x, y, 38);
    } else {
        r = op == '*' ? Decimal::multiply(x, y) : Decimal::add(op == 'n' ? Decimal() : x, y, op != '+');
        r.roundToSignificant(38);
    }
    if (!r.isZero() && r.leadingPower() >= 126)
        return sqlite3_result_error(ctx, "ORA-01426: numeric overflow", -1);
    if (!r.isZero() && r.leadingPower() < -130)
        r = Decimal();
    resultValue(ctx, numberValue(r));
}

// SUM and AVG of numbers as the server has them: exactly (AVG to a NUMBER's 38 digits), NULLs left
// out; with a binary float's infinity or NaN among them, as doubles.
struct Total {
    Decimal exact;
    double inexact = 0;
    int64_t count = 0;
    bool floating = false, invalid = false;
};

void totalStep(sqlite3_context* ctx, sqlite3_value* arg, int direction) {
    auto** slot = (Total**)sqlite3_aggregate_context(ctx, sizeof(Total*));
    if (!slot)
        return sqlite3_result_error_nomem(ctx);
    if (!*slot)
        *slot = new Total();
    Total* t = *slot;
    const Value v = argValue(arg);
    if (v.kind == SQLITE_NULL)
        return;
    Decimal d;
    double r = 0;
    if (exactOperand(v, d))
        t->exact = Decimal::add(t->exact, d, direction < 0);
    else if (valueDouble(v, r))
        t->floating = true;
    else
        t->invalid = true;
    if (valueDouble(v, r))
        t->inexact += direction * r;
    t->count += direction;
}

void totalResult(sqlite3_context* ctx, bool average, bool last) {
    auto** slot = (Total**)sqlite3_aggregate_context(ctx, 0);
    Total* t = slot ? *slot : nullptr;
    if (t && t->invalid)
        sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    else if (!t || t->count == 0)
        sqlite3_result_null(ctx);
    else if (t->floating)
        sqlite3_result_double(ctx, average ? t->inexact / (double)t->count : t->inexact);
    else
        resultValue(ctx, numberValue(average ? Decimal::divide(t->exact, Decimal::fromInt(t->count), 38) : t->exact));
    if (t && last) {
        delete t;
        *slot = nullptr;
    }
}

void sumStep(sqlite3_context* ctx, int, sqlite3_value** argv) { totalStep(ctx, argv[0], 1); }
void sumInverse(sqlite3_context* ctx, int, sqlite3_value** argv) { totalStep(ctx, argv[0], -1); }
void sumValue(sqlite3_context* ctx) { totalResult(ctx, false, false); }
void sumFinal(sqlite3_context* ctx) { totalResult(ctx, false, true); }
void avgValue(sqlite3_context* ctx) { totalResult(ctx, true, false); }
void avgFinal(sqlite3_context* ctx) { totalResult(ctx, true, true); }

// OCI_CAT(a, b, ...): Oracle's concatenation, which leaves out NULLs; NULL when nothing is left.
void concatenate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    std::string out;
    for (int i = 0; i < argc; ++i)
        out += valueBytes(argValue(argv[i]));
    if (out.empty())
        sqlite3_result_null(ctx);
    else
        sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
}

// RAWTOHEX(raw): its bytes as upper-case hex digits.
void rawToHex(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    if (v.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string bytes = valueBytes(v), out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
}

// Rounds a count of nanoseconds to digits places (half up); the carry of a whole second is returned.
int roundNanos(int64_t& nanos, int digits) {
    int64_t unit = 1;
    for (int i = digits; i < 9; ++i)
        unit *= 10;
    int64_t sign = nanos < 0 ? -1 : 1, mag = nanos * sign;
    mag = (mag + unit / 2) / unit * unit;
    int carry = mag >= 1000000000 ? 1 : 0;
    nanos = sign * (mag - carry * 1000000000LL);
    return (int)sign * carry;
}

// Why a text is no DATE: the server's code and message.
std::string dateTextError(const std::string& text) {
    int y, m, d;
    if (sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) != 3)
        return "ORA-01858: a non-numeric character was found where a numeric was expected";
    if (m < 1 || m > 12)
        return "ORA-01843: not a valid month";
    DateTimeValue probe;
    probe.year = y;
    probe.month = m;
    if (y == 0 || y < -4712 || y > 9999)
        return "ORA-01841: (full) year must be between -4713 and +9999, and not be 0";
    if (d < 1 || !DateTimeValue::parse(text.substr(0, text.find_first_of(" T")), probe))
        return "ORA-01847: day of month must be between 1 and last day of month";
    return "ORA-01861: literal does not match format string";
}

// OCI_FIT(value, type code, size, precision, scale): the value as a column of that type keeps it
// (DATE, TIMESTAMP, INTERVAL, BINARY_FLOAT/DOUBLE, RAW), or the server's error.
void fitValue(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    const int code = sqlite3_value_int(argv[1]);
    const int precision = sqlite3_value_int(argv[3]), scale = sqlite3_value_int(argv[4]);
    if (v.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto text = [&](const std::string& t) { sqlite3_result_text(ctx, t.c_str(), (int)t.size(), SQLITE_TRANSIENT); };
    auto error = [&](const char* message) { sqlite3_result_error(ctx, message, -1); };
    const bool isText = v.kind == SQLITE_TEXT || v.kind == SQLITE_BLOB;
    switch (code) {
    case SQLT_DAT:
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
        DateTimeValue t;
        if (!isText)
            return error("ORA-00932: inconsistent datatypes: expected DATE got NUMBER");
        if (!DateTimeValue::parse(v.s, t))
            return error(dateTextError(v.s).c_str());
        int64_t nanos = t.nanos;
        int carry = roundNanos(nanos, code == SQLT_DAT ? 0 : precision);
        if (code == SQLT_DAT)
            carry = 0, nanos = 0;  // a DATE keeps whole seconds
        t.nanos = (uint32_t)nanos;
        if (carry && ++t.second == 60) {
            t.second = 0;
            t.addMinutes(1);
        }
        // DATE and TIMESTAMP drop a zone and keep the time of day the value has in it, as the
        // server converts; the zoned kinds take the session's zone for a value without one.
        if (code == SQLT_DAT || code == SQLT_TIMESTAMP)
            t.hasZone = false;
        else
            takeSessionZone(t);
        return text(t.toText(code != SQLT_DAT));
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
        IntervalValue iv;
        if (!isText || !IntervalValue::parse(v.s, code == SQLT_INTERVAL_YM, iv))
            return error("ORA-01867: the interval is invalid");
        if (code == SQLT_INTERVAL_DS) {
            int64_t nanos = iv.nanos;
            int carry = roundNanos(nanos, scale);
            iv.nanos = (int32_t)nanos;
            int64_t total = ((int64_t)iv.days * 86400 + iv.hours * 3600 + iv.minutes * 60 + iv.seconds) + carry;
            iv.days = (int32_t)(total / 86400);
            iv.hours = (int32_t)(total % 86400 / 3600);
            iv.minutes = (int32_t)(total % 3600 / 60);
            iv.seconds = (int32_t)(total % 60);
        }
        int64_t lead = std::llabs(code == SQLT_INTERVAL_YM ? iv.years : iv.days), limit = 1;
        for (int i = 0; i < precision; ++i)
            limit *= 10;
        if (lead >= limit)
            return error("ORA-01873: the leading precision of the interval is too small");
        return text(iv.toText());
    }
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE: {
        double r;
        if (!valueDouble(v, r))
            return error("ORA-01722: invalid number");
        if (code == SQLT_IBFLOAT && std::isfinite(r) && std::fabs(r) > 3.40282346638528859812e+38)
            return error("ORA-01426: numeric overflow");
        if (std::isnan(r))
            return text(kNaN);
        sqlite3_result_double(ctx, code == SQLT_IBFLOAT ? (double)(float)r : r);
        return;
    }
    case SQLT_BIN: {
        std::string bytes;
        if (v.kind == SQLITE_BLOB)
            break;
        if (!hexBytes(valueBytes(v), bytes))
            return error("ORA-01465: invalid hex number");
        sqlite3_result_blob(ctx, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
        return;
    }
    default: break;
    }
    sqlite3_result_value(ctx, argv[0]);
}

// ---- Oracle's functions that SQLite has otherwise or not at all ----

void resultValue(sqlite3_context* ctx, const Value& v) {
    switch (v.kind) {
    case SQLITE_INTEGER: sqlite3_result_int64(ctx, v.i); break;
    case SQLITE_FLOAT: sqlite3_result_double(ctx, v.r); break;
    case SQLITE_TEXT: sqlite3_result_text(ctx, v.s.c_str(), (int)v.s.size(), SQLITE_TRANSIENT); break;
    case SQLITE_BLOB: sqlite3_result_blob(ctx, v.s.data(), (int)v.s.size(), SQLITE_TRANSIENT); break;
    default: sqlite3_result_null(ctx); break;
    }
}

// A date-time argument: a text that reads as one (DATE, TIMESTAMP and their literals are kept so).
bool dateArgument(const Value& v, DateTimeValue& t) {
    return v.kind == SQLITE_TEXT && DateTimeValue::parse(v.s, t);
}

// The unit of a date format of ROUND and TRUNC: 'y' year, 'm' month, 'd' day, 'h' hour, 'i' minute;
// 0 for a format the client does not take.
char dateUnit(const std::string& format) {
    const std::string f = upperAscii(format);
    for (const char* y : {"SYYYY", "YYYY", "YEAR", "SYEAR", "YYY", "YY", "Y"})
        if (f == y)
            return 'y';
    for (const char* m : {"MONTH", "MON", "MM", "RM"})
        if (f == m)
            return 'm';
    for (const char* d : {"DDD", "DD", "J"})
        if (f == d)
            return 'd';
    if (f == "HH" || f == "HH12" || f == "HH24")
        return 'h';
    return f == "MI" ? 'i' : 0;
}

// A date-time moved by whole days.
void shiftDays(DateTimeValue& t, int64_t days) {
    const zrnPlatform::CivilDate date =
        zrnPlatform::civilFromDays(zrnPlatform::daysFromCivil(t.year, (unsigned)t.month, (unsigned)t.day) + days);
    t.year = (int)date.year;
    t.month = (int)date.month;
    t.day = (int)date.day;
}

// ROUND(x [, f]) and TRUNC(x [, f]): a number to f places exactly (half away from zero), a date to
// the unit its format names (a day by default) as a DATE.
void roundOrTruncate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const bool rounding = sqlite3_user_data(ctx) != nullptr;
    const Value v = argValue(argv[0]);
    const Value f = argc > 1 ? argValue(argv[1]) : Value();
    if (v.kind == SQLITE_NULL || (argc > 1 && f.kind == SQLITE_NULL))
        return sqlite3_result_null(ctx);
    DateTimeValue t;
    if (dateArgument(v, t)) {
        const char unit = argc > 1 ? dateUnit(valueBytes(f)) : 'd';
        if (!unit)
            return sqlite3_result_error(ctx, "ORA-01821: date format not recognized", -1);
        bool up = false;
        switch (unit) {
        case 'y': up = t.month >= 7; break;
        case 'm': up = t.day >= 16; break;
        case 'd': up = t.hour >= 12; break;
        case 'h': up = t.minute >= 30; break;
        default: up = t.second >= 30; break;
        }
        t.nanos = 0;
        t.hasZone = false;
        t.second = 0;
        if (unit != 'i')
            t.minute = 0;
        if (unit != 'i' && unit != 'h')
            t.hour = 0;
        if (unit == 'm' || unit == 'y')
            t.day = 1;
        if (unit == 'y')
            t.month = 1;
        if (rounding && up) {
            if (unit == 'y')
                ++t.year;
            else if (unit == 'm')
                t.month == 12 ? (t.month = 1, ++t.year) : ++t.month;
            else if (unit == 'd')
                shiftDays(t, 1);
            else
                t.addMinutes(unit == 'h' ? 60 : 1);
        }
        if (!t.valid())
            return sqlite3_result_error(ctx, "ORA-01841: (full) year must be between -4713 and +9999, and not be 0", -1);
        const std::string out = t.toText(false);
        return sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
    }
    Decimal d, places;
    int64_t scale = 0;
    if (!valueDecimal(v, d) || (argc > 1 && (!valueDecimal(f, places) || !places.isInteger() || !places.toInt(scale))))
        return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    scale = std::clamp<int64_t>(scale, -400, 400);
    d.roundToScale((long)scale, rounding);
    resultValue(ctx, numberValue(d));
}

// MOD(m, n): the remainder with the sign of m; m itself when n is 0.
void modulo(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const Value m = argValue(argv[0]), n = argValue(argv[1]);
    double x, y;
    if (m.kind == SQLITE_NULL || n.kind == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    if (m.kind == SQLITE_INTEGER && n.kind == SQLITE_INTEGER)
        return sqlite3_result_int64(ctx, n.i == 0 ? m.i : n.i == -1 ? 0 : m.i % n.i);
    if (!valueDouble(m, x) || !valueDouble(n, y))
        return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    if (y == 0)
        return resultValue(ctx, m);
    sqlite3_result_double(ctx, std::fmod(x, y));
}

// NVL(a, b): a, or b when a is NULL.
void nvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

// DECODE(x, s1, r1, ... [, default]): the result of the first search value equal to x (NULL equals
// NULL), compared as numbers when the first search value is one (ORA-01722 for text that is
// none), else as texts.
void decode(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 3)
        return sqlite3_result_error(ctx, "ORA-00938: not enough arguments for function", -1);
    const Value x = argValue(argv[0]);
    const int firstKind = sqlite3_value_type(argv[1]);
    const bool numeric = firstKind == SQLITE_INTEGER || firstKind == SQLITE_FLOAT;
    Decimal xd;
    if (numeric && x.kind != SQLITE_NULL && !valueDecimal(x, xd))
        return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
    for (int i = 1; i + 1 < argc; i += 2) {
        const Value search = argValue(argv[i]);
        bool same;
        if (x.kind == SQLITE_NULL || search.kind == SQLITE_NULL) {
            same = x.kind == search.kind;
        } else if (numeric) {
            Decimal sd;
            if (!valueDecimal(search, sd))
                return sqlite3_result_error(ctx, "ORA-01722: invalid number", -1);
            same = sd == xd;
        } else {
            same = valueBytes(search) == valueBytes(x);
        }
        if (same)
            return sqlite3_result_value(ctx, argv[i + 1]);
    }
    if (argc % 2 == 0)
        return sqlite3_result_value(ctx, argv[argc - 1]);
    sqlite3_result_null(ctx);
}

// A date-time in an Oracle date format of the elements YYYY YY RR MM MON MONTH DD HH24 HH12 HH MI SS
// FF1..FF9 (not for a DATE, which has no fraction) AM PM, separators and "quoted text"; false for
// another element.
bool formatDateTime(const DateTimeValue& t, const std::string& format, bool fraction, std::string& out) {
    static const char* const months[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                         "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    auto number = [&](long v, int width) {
        char buf[16];
        snprintf(buf, sizeof buf, "%0*ld", width, v);
        out += buf;
    };
    // Names in the case the element is written in: MON, Mon, mon.
    auto named = [&](std::string name, size_t at) {
        const bool upper1 = format[at] >= 'A' && format[at] <= 'Z', upper2 = format[at + 1] >= 'A' && format[at + 1] <= 'Z';
        for (size_t i = 0; i < name.size(); ++i)
            if (((i == 0 && !upper1) || (i > 0 && !upper2)) && name[i] >= 'A' && name[i] <= 'Z')
                name[i] = (char)(name[i] - 'A' + 'a');
        out += name;
    };
    const std::string f = upperAscii(format);
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    for (size_t i = 0; i < f.size();) {
        auto at = [&](const char* e) { return f.compare(i, strlen(e), e) == 0; };
        if (strchr("-/,.;: ", f[i])) {
            out += f[i++];
        } else if (f[i] == '"') {
            size_t end = f.find('"', i + 1);
            if (end == std::string::npos)
                return false;
            out += format.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if (at("YYYY")) {
            number(t.year, 4), i += 4;
        } else if (at("YY") || at("RR")) {
            number(std::abs(t.year) % 100, 2), i += 2;
        } else if (at("MONTH")) {
            std::string name = months[t.month - 1];
            name.resize(9, ' ');
            named(name, i), i += 5;
        } else if (at("MON")) {
            named(std::string(months[t.month - 1]).substr(0, 3), i), i += 3;
        } else if (at("MM")) {
            number(t.month, 2), i += 2;
        } else if (at("DD")) {
            number(t.day, 2), i += 2;
        } else if (at("HH24")) {
            number(t.hour, 2), i += 4;
        } else if (at("HH12")) {
            number(hour12, 2), i += 4;
        } else if (at("HH")) {
            number(hour12, 2), i += 2;
        } else if (at("MI")) {
            number(t.minute, 2), i += 2;
        } else if (at("SS")) {
            number(t.second, 2), i += 2;
        } else if (fraction && at("FF") && i + 2 < f.size() && f[i + 2] >= '1' && f[i + 2] <= '9') {
            const int digits = f[i + 2] - '0';
            char buf[16];
            snprintf(buf, sizeof buf, "%09u", t.nanos);
            out.append(buf, (size_t)digits);
            i += 3;
        } else if (at("AM") || at("PM")) {
            named(t.hour < 12 ? "AM" : "PM", i), i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// TO_CHAR(x [, format]): a number as the server writes it (no zero before the point), a DATE by
// the default date format DD-MON-RR or by the format's elements, a text as itself. Number formats
// and a TIMESTAMP without a format are refused.
void toChar(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    const Value v = argValue(argv[0]);
    if (v.kind == SQLITE_NULL || (argc > 1 && sqlite3_value_type(argv[1]) == SQLITE_NULL))
        return sqlite3_result_null(ctx);
    auto text = [&](const std::string& t) { sqlite3_result_text(ctx, t.c_str(), (int)t.size(), SQLITE_TRANSIENT); };
    DateTimeValue t;
    if (dateArgument(v, t)) {
        const bool plainDate = v.s.size() == 19;  // a DATE's text: no fraction, no zone
        if (argc == 1 && !plainDate)
            return sqlite3_result_error(ctx, "ORA-01821: date format not recognized", -1);
        std::string out;
        if (!formatDateTime(t, argc > 1 ? valueBytes(argValue(argv[1])) : std::string("DD-MON-RR"), !plainDate, out))
            return sqlite3_result_error(ctx, "ORA-01821: date format not recognized", -1);
        return text(out);
    }
    Decimal d;
    const bool number = v.kind == SQLITE_INTEGER || v.kind == SQLITE_FLOAT || (v.kind == SQLITE_BLOB && valueDecimal(v, d));
    if (!number)
        return argc > 1 ? sqlite3_result_error(ctx, "ORA-01722: invalid number", -1) : text(v.s);
    if (argc > 1 || !valueDecimal(v, d))
        return sqlite3_result_error(ctx, "ORA-01481: invalid number format model", -1);
    std::string out = d.toText();
    if (out.compare(0, 2, "0.") == 0)
        out.erase(0, 1);
    else if (out.compare(0, 3, "-0.") == 0)
        out.erase(1, 1);
    if (out.size() > 40)
        return sqlite3_result_error(ctx, "ORA-01481: invalid number format model", -1);
    text(out);
}

// The characters of a UTF-8 text.
size_t characterCount(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// OCI_PAD(value, length, characters): a CHAR value blank-padded to its column's length (bytes, or
// characters when the third argument is 1).
void padChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    if (v.kind == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string s = valueBytes(v);
    size_t have = sqlite3_value_int(argv[2]) ? characterCount(s) : s.size();
    size_t want = (size_t)sqlite3_value_int64(argv[1]);
    if (have < want)
        s.append(want - have, ' ');
    sqlite3_result_text(ctx, s.c_str(), (int)s.size(), SQLITE_TRANSIENT);
}

// OCI_LENGTH_OK(value, limit, measure, table, column): true when the value fits its column's
// length (measure 0 bytes, 1 characters, 2 bytes of RAW, where a text is hex digits); otherwise
// ORA-12899 naming the column as the server does. The schema is the session's user.
void lengthOk(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Value v = argValue(argv[0]);
    int measure = sqlite3_value_int(argv[2]);
    size_t actual = 0;
    if (v.kind != SQLITE_NULL) {
        std::string s = valueBytes(v);
        actual = measure == 1 ? characterCount(s) : measure == 2 && v.kind == SQLITE_TEXT ? (s.size() + 1) / 2 : s.size();
    }
    sqlite3_int64 limit = sqlite3_value_int64(argv[1]);
    if ((sqlite3_int64)actual <= limit) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    const std::string* user = static_cast<const std::string*>(sqlite3_user_data(ctx));
    const char* table = (const char*)sqlite3_value_text(argv[3]);
    const char* column = (const char*)sqlite3_value_text(argv[4]);
    std::string msg = "ORA-12899: value too large for column \"" + (user ? *user : std::string()) + "\".\"" +
                      (table ? table : "") + "\".\"" + (column ? column : "") + "\" (actual: " + std::to_string(actual) +
                      ", maximum: " + std::to_string(limit) + ")";
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

// Registers OCI_LENGTH_OK for the session's user, who owns the tables its messages name.
void registerLengthCheck(sqlite3* db, const std::string& user) {
    sqlite3_create_function_v2(db, "OCI_LENGTH_OK", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC, new std::string(user),
                               lengthOk, nullptr, nullptr, [](void* p) { delete static_cast<std::string*>(p); });
}

std::string valueBytes(const Value& v) {
    switch (v.kind) {
    case SQLITE_INTEGER: return std::to_string(v.i);
    case SQLITE_FLOAT: {
        Decimal d;
        return Decimal::fromDouble(v.r, d) ? d.toText() : std::string("0");
    }
    default: return v.s;
    }
}

bool valueDateTime(const Value& v, DateTimeValue& out) {
    return (v.kind == SQLITE_TEXT || v.kind == SQLITE_BLOB) && DateTimeValue::parse(v.s, out);
}

// Puts a date-time read from the store into the form of the descriptor kind (zone rules of the
// three timestamp kinds).
void fitZone(DateTimeValue& t, ub4 kind) {
    if (kind == OCI_DTYPE_TIMESTAMP) {
        t.hasZone = false;
    } else if (kind == OCI_DTYPE_TIMESTAMP_TZ) {
        takeSessionZone(t);
    } else if (kind == OCI_DTYPE_TIMESTAMP_LTZ) {
        if (t.hasZone) {
            t.addMinutes(-t.zoneMinutes);  // to UTC
            DateTimeValue local = t;
            int zone = sessionZoneMinutes(local);
            local.addMinutes(zone);
            zone = sessionZoneMinutes(local);
            t.addMinutes(zone);
            t.zoneMinutes = zone;
        } else {
            takeSessionZone(t);
        }
    }
}

template <class T>
bool readScalar(const void* buf, ub4 len, T& out) {
    if (len != sizeof(T))
        return false;
    memcpy(&out, buf, sizeof(T));
    return true;
}

// The value a bind buffer of type dty holds.
sword inputValue(OCIError* err, ub2 dty, const void* buf, ub4 len, Value& out) {
    switch (dty) {
    // A text or RAW value of no bytes is NULL, as everywhere in Oracle.
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_LNG:
        out = buf && len > 0 ? textValue(std::string((const char*)buf, len)) : Value();
        return OCI_SUCCESS;
    case 5: /* NUL-terminated text */
        out = buf && *(const char*)buf ? textValue(std::string((const char*)buf)) : Value();
        return OCI_SUCCESS;
    case SQLT_BIN:
    case SQLT_LBI:
        out = Value();
        if (buf && len > 0) {
            out.kind = SQLITE_BLOB;
            out.s.assign((const char*)buf, len);
        }
        return OCI_SUCCESS;
    case SQLT_VNU:
    case SQLT_NUM: {
        Decimal d;
        if (len != OCI_NUMBER_SIZE || !decodeNumber((const unsigned char*)buf, d))
            return fail(err, 1722, "invalid number");
        out = numberValue(d);
        return OCI_SUCCESS;
    }
    case SQLT_INT:
    case SQLT_UIN: {
        int64_t i = 0;
        uint64_t u = 0;
        bool isSigned = dty == SQLT_INT;
        switch (len) {
        case 1: isSigned ? (void)(i = *(const int8_t*)buf) : (void)(u = *(const uint8_t*)buf); break;
        case 2: { int16_t a; uint16_t b; memcpy(&a, buf, 2); memcpy(&b, buf, 2); i = a; u = b; break; }
        case 4: { int32_t a; uint32_t b; memcpy(&a, buf, 4); memcpy(&b, buf, 4); i = a; u = b; break; }
        case 8: { memcpy(&i, buf, 8); memcpy(&u, buf, 8); break; }
        default: return fail(err, 3115, "unsupported network datatype or representation");
        }
        out = numberValue(isSigned ? Decimal::fromInt(i) : Decimal::fromUInt(u));
        return OCI_SUCCESS;
    }
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE: {
        float f;
        double d;
        if (readScalar(buf, len, f))
            d = f;
        else if (!readScalar(buf, len, d))
            return fail(err, 3115, "unsupported network datatype or representation");
        // SQLite would keep a NaN as NULL: it is kept as its text.
        if (std::isnan(d))
            out = textValue(kNaN);
        else {
            out.kind = SQLITE_FLOAT;
            out.r = d;
        }
        return OCI_SUCCESS;
    }
    case SQLT_ODT: {
        OCIDate od;
        if (len < sizeof od)
            return fail(err, 3115, "unsupported network datatype or representation");
        memcpy(&od, buf, sizeof od);
        DateTimeValue t;
        sb2 year = 0;
        ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
        OCIDateGetDate(&od, &year, &month, &day);
        OCIDateGetTime(&od, &hour, &minute, &second);
        t.year = year;
        t.month = month;
        t.day = day;
        t.hour = hour;
        t.minute = minute;
        t.second = second;
        if (!t.valid())
            return fail(err, 1858, "a non-numeric character was found where a numeric was expected");
        out = textValue(t.toText(false));
        return OCI_SUCCESS;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
        OCIDateTime* dt = nullptr;
        if (len >= sizeof dt)
            memcpy(&dt, buf, sizeof dt);
        if (!dt || dt->magic != kMagic)
            return fail(err, 1867, "the interval is invalid");
        DateTimeValue t = dt->v;
        if (dt->kind == OCI_DTYPE_TIMESTAMP)
            t.hasZone = false;
        out = textValue(t.toText(true));
        return OCI_SUCCESS;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
        OCIInterval* iv = nullptr;
        if (len >= sizeof iv)
            memcpy(&iv, buf, sizeof iv);
        if (!iv || iv->magic != kMagic)
            return fail(err, 1867, "the interval is invalid");
        out = textValue(iv->v.toText());
        return OCI_SUCCESS;
    }
    case SQLT_CLOB:
    case SQLT_BLOB: {
        OCILobLocator* lob = nullptr;
        if (len >= sizeof lob)
            memcpy(&lob, buf, sizeof lob);
        if (!lob || lob->magic != kMagic)
            return fail(err, 22275, "invalid LOB locator specified");
        if (!lob->hasData) {
            out = Value();
        } else {
            out.kind = dty == SQLT_CLOB ? SQLITE_TEXT : SQLITE_BLOB;
            out.s = lob->data;
        }
        return OCI_SUCCESS;
    }
    default:
        return fail(err, 3115, "unsupported network datatype or representation");
    }
}

// Where a returned LOB value lives, so that writes through its locator reach the row.
struct LobLink {
    std::string table, column;
    sqlite3_int64 rowid = 0;
};

// Writes a non-NULL value into a buffer of type dty: fixed-size types and descriptors. Byte types
// are handled by the caller (they may be cut or come in pieces).
sword outputFixed(OCIError* err, ub2 dty, const Value& v, void* buf, sb4 size, ub2* len, const LobLink* link) {
    switch (dty) {
    case SQLT_VNU:
    case SQLT_NUM: {
        Decimal d;
        if (!valueDecimal(v, d))
            return fail(err, 1722, "invalid number");
        if (size < OCI_NUMBER_SIZE || !encodeNumber(d, (unsigned char*)buf))
            return fail(err, 1438, "value larger than specified precision allowed for this column");
        *len = OCI_NUMBER_SIZE;
        return OCI_SUCCESS;
    }
    case SQLT_INT:
    case SQLT_UIN: {
        Decimal d;
        int64_t i;
        uint64_t u;
        if (!valueDecimal(v, d))
            return fail(err, 1722, "invalid number");
        bool ok = false;
        if (dty == SQLT_INT && d.toInt(i)) {
            switch (size) {
            case 1: ok = i >= INT8_MIN && i <= INT8_MAX; if (ok) *(int8_t*)buf = (int8_t)i; break;
            case 2: ok = i >= INT16_MIN && i <= INT16_MAX; if (ok) { int16_t x = (int16_t)i; memcpy(buf, &x, 2); } break;
            case 4: ok = i >= INT32_MIN && i <= INT32_MAX; if (ok) { int32_t x = (int32_t)i; memcpy(buf, &x, 4); } break;
            case 8: ok = true; memcpy(buf, &i, 8); break;
            default: break;
            }
        } else if (dty == SQLT_UIN && d.toUInt(u)) {
            switch (size) {
            case 1: ok = u <= UINT8_MAX; if (ok) *(uint8_t*)buf = (uint8_t)u; break;
            case 2: ok = u <= UINT16_MAX; if (ok) { uint16_t x = (uint16_t)u; memcpy(buf, &x, 2); } break;
            case 4: ok = u <= UINT32_MAX; if (ok) { uint32_t x = (uint32_t)u; memcpy(buf, &x, 4); } break;
            case 8: ok = true; memcpy(buf, &u, 8); break;
            default: break;
            }
        }
        if (!ok)
            return fail(err, 1455, "converting column overflows integer datatype");
        *len = (ub2)size;
        return OCI_SUCCESS;
    }
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE: {
        double r;
        if (!valueDouble(v, r))
            return fail(err, 1722, "invalid number");
        if (size == 4) {
            if (std::isfinite(r) && std::fabs(r) > 3.4028234663852886e38)
                return fail(err, 1455, "converting column overflows integer datatype");
            float f = (float)r;
            memcpy(buf, &f, 4);
        } else if (size == 8) {
            memcpy(buf, &r, 8);
        } else {
            return fail(err, 3115, "unsupported network datatype or representation");
        }
        *len = (ub2)size;
        return OCI_SUCCESS;
    }
    case SQLT_ODT: {
        DateTimeValue t;
        if (!valueDateTime(v, t))
            return fail(err, 1861, "literal does not match format string");
        if (size < (sb4)sizeof(OCIDate))
            return fail(err, 3115, "unsupported network datatype or representation");
        OCIDate od;
        memset(&od, 0, sizeof od);
        OCIDateSetDate(&od, t.year, t.month, t.day);
        OCIDateSetTime(&od, t.hour, t.minute, t.second);
        memcpy(buf, &od, sizeof od);
        *len = sizeof od;
        return OCI_SUCCESS;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
        OCIDateTime* dt = nullptr;
        if (size >= (sb4)sizeof dt)
            memcpy(&dt, buf, sizeof dt);
        if (!dt || dt->magic != kMagic)
            return fail(err, 1867, "the interval is invalid");
        DateTimeValue t;
        if (!valueDateTime(v, t))
            return fail(err, 1861, "literal does not match format string");
        fitZone(t, dt->kind);
        dt->v = t;
        *len = sizeof dt;
        return OCI_SUCCESS;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
        OCIInterval* iv = nullptr;
        if (size >= (sb4)sizeof iv)
            memcpy(&iv, buf, sizeof iv);
        if (!iv || iv->magic != kMagic)
            return fail(err, 1867, "the interval is invalid");
        IntervalValue x;
        if (v.kind != SQLITE_TEXT || !IntervalValue::parse(v.s, dty == SQLT_INTERVAL_YM, x))
            return fail(err, 1867, "the interval is invalid");
        iv->v = x;
        *len = sizeof iv;
        return OCI_SUCCESS;
    }
    case SQLT_CLOB:
    case SQLT_BLOB:
    case SQLT_BFILEE:
    case SQLT_CFILEE: {
        OCILobLocator* lob = nullptr;
        if (size >= (sb4)sizeof lob)
            memcpy(&lob, buf, sizeof lob);
        if (!lob || lob->magic != kMagic)
            return fail(err, 22275, "invalid LOB locator specified");
        lob->sqlt = dty;
        lob->hasData = true;
        lob->opened = false;
        lob->writing = false;
        lob->linked = link != nullptr;
        if (link) {
            lob->table = link->table;
            lob->column = link->column;
            lob->rowid = link->rowid;
        }
        if (dty == SQLT_BFILEE || dty == SQLT_CFILEE) {
            std::string s = valueBytes(v);
            size_t slash = s.find('/');
            if (slash == std::string::npos)
                return fail(err, 22285, "non-existent directory or file for FILEOPEN operation");
            lob->dir = s.substr(0, slash);
            lob->file = s.substr(slash + 1);
            lob->data.clear();
        } else {
            lob->data = valueBytes(v);
        }
        *len = sizeof lob;
        return OCI_SUCCESS;
    }
    default:
        return fail(err, 3115, "unsupported network datatype or representation");
    }
}

bool isByteType(ub2 dty) {
    return dty == SQLT_CHR || dty == SQLT_AFC || dty == SQLT_LNG || dty == SQLT_BIN || dty == SQLT_LBI;
}

void setIndicator(void* indp, sb2 v) {
    if (indp)
        memcpy(indp, &v, sizeof v);
}

// Hands a value to a callback of the define or out-bind kind, in pieces of the size the callback
// offers. call(piece, buf, alenp, indp, rcodep) returns the callback's status.
template <class Call>
sword deliverPieces(OCIError* err, ub2 dty, const Value& v, Call call, const LobLink* link) {
    bool isNull = v.kind == SQLITE_NULL;
    if (isNull || isByteType(dty)) {
        std::string bytes = isNull ? std::string() : valueBytes(v);
        size_t off = 0;
        ub1 piece = OCI_FIRST_PIECE;
        do {
            void* buf = nullptr;
            ub4* alenp = nullptr;
            void* indp = nullptr;
            ub2* rcodep = nullptr;
            ub1 p = piece;
            if (call(&p, &buf, &alenp, &indp, &rcodep) != OCI_CONTINUE)
                return fail(err, 24343, "user defined callback error");
            if (isNull) {
                setIndicator(indp, -1);
                if (alenp)
                    *alenp = 0;
                if (rcodep)
                    *rcodep = 1405;
                break;
            }
            ub4 cap = alenp ? *alenp : 0;
            size_t n = std::min<size_t>(cap, bytes.size() - off);
            if (n > 0 && !buf)
                return fail(err, 24343, "user defined callback error");
            if (n > 0)
                memcpy(buf, bytes.data() + off, n);
            if (alenp)
                *alenp = (ub4)n;
            setIndicator(indp, 0);
            if (rcodep)
                *rcodep = 0;
            off += n;
            if (cap == 0 && off < bytes.size())
                return fail(err, 24343, "user defined callback error");
            piece = OCI_NEXT_PIECE;
        } while (off < bytes.size());
        return OCI_SUCCESS;
    }
    void* buf = nullptr;
    ub4* alenp = nullptr;
    void* indp = nullptr;
    ub2* rcodep = nullptr;
    ub1 p = OCI_ONE_PIECE;
    if (call(&p, &buf, &alenp, &indp, &rcodep) != OCI_CONTINUE)
        return fail(err, 24343, "user defined callback error");
    ub2 len = 0;
    sb4 cap = alenp ? (sb4)*alenp : 0;
    if (!buf)
        return fail(err, 24343, "user defined callback error");
    bool isDesc = dty == SQLT_TIMESTAMP || dty == SQLT_TIMESTAMP_TZ || dty == SQLT_TIMESTAMP_LTZ ||
                  dty == SQLT_INTERVAL_YM || dty == SQLT_INTERVAL_DS || dty == SQLT_CLOB || dty == SQLT_BLOB ||
                  dty == SQLT_BFILEE || dty == SQLT_CFILEE;
    if (isDesc)
        cap = std::max<sb4>(cap, (sb4)sizeof(void*));
    sword rc = outputFixed(err, dty, v, buf, cap, &len, link);
    if (rc != OCI_SUCCESS)
        return rc;
    if (alenp)
        *alenp = len;
    setIndicator(indp, 0);
    if (rcodep)
        *rcodep = 0;
    return OCI_SUCCESS;
}

// A value into a plain (not dynamic) buffer: byte values are cut to the buffer with return code
// 1406 and *truncated set.
sword outputPlain(OCIError* err, ub2 dty, const Value& v, void* buf, sb4 size, void* indp, ub2* lenp, ub2* rcodep,
                  bool* truncated, const LobLink* link) {
    if (v.kind == SQLITE_NULL) {
        if (!indp)
            return fail(err, 1405, "fetched column value is NULL");
        setIndicator(indp, -1);
        if (lenp)
            *lenp = 0;
        if (rcodep)
            *rcodep = 1405;
        return OCI_SUCCESS;
    }
    ub2 len = 0;
    if (isByteType(dty)) {
        std::string bytes = valueBytes(v);
        size_t cap = size > 0 ? (size_t)size : 0;
        size_t n = std::min(cap, bytes.size());
        if (n > 0)
            memcpy(buf, bytes.data(), n);
        len = (ub2)std::min<size_t>(n, 65535);
        if (bytes.size() > cap) {
            *truncated = true;
            setIndicator(indp, (sb2)std::min<size_t>(bytes.size(), 32767));
            if (rcodep)
                *rcodep = 1406;
        } else {
            setIndicator(indp, 0);
            if (rcodep)
                *rcodep = 0;
        }
        if (lenp)
            *lenp = len;
        return OCI_SUCCESS;
    }
    sword rc = outputFixed(err, dty, v, buf, size, &len, link);
    if (rc != OCI_SUCCESS)
        return rc;
    setIndicator(indp, 0);
    if (lenp)
        *lenp = len;
    if (rcodep)
        *rcodep = 0;
    return OCI_SUCCESS;
}

// ---- statements ----

ub2 stmtTypeOf(StmtKind k) {
    switch (k) {
    case StmtKind::select: return OCI_STMT_SELECT;
    case StmtKind::update: return OCI_STMT_UPDATE;
    case StmtKind::del: return OCI_STMT_DELETE;
    case StmtKind::insert: return OCI_STMT_INSERT;
    case StmtKind::create: return OCI_STMT_CREATE;
    case StmtKind::drop: return OCI_STMT_DROP;
    case StmtKind::alter: return OCI_STMT_ALTER;
    default: return OCI_STMT_OTHER;
    }
}

// The value for one input marker, from the bound buffer or through the bind's callback.
sword gatherInput(OCIError* err, OCIBind* b, Value& out) {
    if (!(b->mode & OCI_DATA_AT_EXEC)) {
        sb2 ind = 0;
        if (b->indp)
            memcpy(&ind, b->indp, sizeof ind);
        if (ind == -1 || (!b->valuep && b->size <= 0)) {
            out = Value();
            return OCI_SUCCESS;
        }
        ub4 len = b->lenp ? *b->lenp : (ub4)std::max<sb4>(b->size, 0);
        return inputValue(err, b->dty, b->valuep, len, out);
    }
    if (!b->icb)
        return fail(err, 1008, "not all variables bound");
    std::string acc;
    ub1 piece = OCI_FIRST_PIECE;
    for (;;) {
        void* buf = nullptr;
        ub4 alen = 0;
        void* indp = nullptr;
        ub1 p = piece;
        if (b->icb(b->ictx, b, 0, 0, &buf, &alen, &p, &indp) != OCI_CONTINUE)
            return fail(err, 24343, "user defined callback error");
        sb2 ind = 0;
        if (indp)
            memcpy(&ind, indp, sizeof ind);
        if (p == OCI_ONE_PIECE) {
            if (ind == -1) {
                out = Value();
                return OCI_SUCCESS;
            }
            return inputValue(err, b->dty, buf, alen, out);
        }
        if (alen > 0 && !buf)
            return fail(err, 24343, "user defined callback error");
        if (!isByteType(b->dty))
            return fail(err, 3129, "the next piece to be inserted is required");
        acc.append((const char*)buf, alen);
        if (p == OCI_LAST_PIECE)
            return inputValue(err, b->dty, acc.data(), (ub4)acc.size(), out);
        piece = OCI_NEXT_PIECE;
    }
}

// Returned values of RETURNING ... INTO for the first returned row.
sword deliverReturning(OCIError* err, OCIStmt* s) {
    uint32_t firstOut = s->tr.markers - s->tr.returningMarkers;
    LobLink link;
    link.table = s->tr.targetTable;
    link.rowid = sqlite3_column_int64(s->st, 0);
    for (uint32_t j = 0; j < s->tr.returningMarkers; ++j) {
        OCIBind* b = s->binds[firstOut + j].get();
        if (!b)
            return fail(err, 1008, "not all variables bound");
        Value v = columnValue(s->st, (int)j + 1);
        link.column = s->tr.returningColumns[j];
        sword rc;
        if (b->mode & OCI_DATA_AT_EXEC) {
            if (!b->ocb)
                return fail(err, 1008, "not all variables bound");
            rc = deliverPieces(
                err, b->dty, v,
                [&](ub1* piece, void** buf, ub4** alenp, void** indp, ub2** rcodep) {
                    return b->ocb(b->octx, b, 0, 0, buf, alenp, piece, indp, rcodep);
                },
                &link);
        } else {
            bool truncated = false;
            rc = outputPlain(err, b->dty, v, b->valuep, b->size, b->indp, b->lenp, b->rcodep, &truncated, &link);
        }
        if (rc != OCI_SUCCESS)
            return rc;
    }
    return OCI_SUCCESS;
}

// The result of a SELECT as its text tells it (names, and types by the server's rules); the
// server's refusal when its types do not meet.
sword readResult(OCIStmt* s, OCIError* err) {
    if (s->described)
        return OCI_SUCCESS;
    sqlite3* db = s->svc->db();
    auto declared = [db](const std::string& sql, std::vector<std::string>& out) {
        sqlite3_stmt* st = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &st, nullptr) == SQLITE_OK && st;
        out.clear();
        for (int c = 0; ok && c < sqlite3_column_count(st); ++c) {
            const char* d = sqlite3_column_decltype(st, c);
            out.push_back(d ? d : "");
        }
        sqlite3_finalize(st);
        return ok;
    };
    std::string refused = describeQuery(s->tr.query, declared, s->result);
    if (!refused.empty())
        return failText(err, refused);
    s->described = true;
    return OCI_SUCCESS;
}

// CREATE TABLE t AS query: the table is made with the columns the query's description gives
// (names that are no plain identifier fail with ORA-00998, LONG columns with ORA-00997, a column
// whose type the text does not tell with ORA-03001), then filled by the query, all or nothing.
sword createFromQuery(OCISvcCtx* svc, OCIStmt* s, OCIError* err) {
    sqlite3* db = svc->db();
    const Translation query = translate(s->tr.createAs.data(), s->tr.createAs.size());
    if (!query.error.empty())
        return failText(err, query.error);
    if (query.kind != StmtKind::select)
        return fail(err, 928, "missing SELECT keyword");
    if (query.markers)
        return fail(err, 3001, "unimplemented feature");
    OCIStmt probe;
    probe.svc = svc;
    probe.tr = query;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, query.sql.c_str(), (int)query.sql.size(), &st, nullptr) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        return failStore(err, db);
    }
    sword rc = readResult(&probe, err);
    std::string columns;
    const int n = sqlite3_column_count(st);
    for (int c = 0; rc == OCI_SUCCESS && c < n; ++c) {
        const bool told = probe.result.size() == (size_t)n;
        const char* stored = sqlite3_column_name(st, c);
        const std::string name = told && !probe.result[c].name.empty() ? probe.result[c].name : stored ? stored : "";
        ColumnType type;
        const bool known = told && probe.result[c].known ? (type = probe.result[c].type, true)
                                                         : columnTypeOf(sqlite3_column_decltype(st, c), type);
        const std::string declared = known ? declaredTypeOf(type) : std::string();
        bool plain = !name.empty() && std::isalpha((unsigned char)name[0]);
        for (char ch : name)
            plain = plain && (std::isalnum((unsigned char)ch) || ch == '_' || ch == '$' || ch == '#');
        if (!plain)
            rc = fail(err, 998, "must name this expression with a column alias");
        else if (known && (type.code == SQLT_LNG || type.code == SQLT_LBI))
            rc = fail(err, 997, "illegal use of LONG datatype");
        else if (declared.empty())
            rc = fail(err, 3001, "unimplemented feature");
        else
            columns += (c ? ", \"" : "\"") + name + "\" " + declared;
    }
    sqlite3_finalize(st);
    if (rc != OCI_SUCCESS)
        return rc;
    const std::string create = "CREATE TABLE " + s->tr.targetTable + " (" + columns + ")";
    const std::string fill = "INSERT INTO " + s->tr.targetTable + " " + s->tr.createAs;
    const Translation made = translate(create.c_str(), create.size());
    const Translation filled = translate(fill.c_str(), fill.size());
    if (!made.error.empty() || !filled.error.empty())
        return failText(err, made.error.empty() ? filled.error : made.error);
    if (!execSimple(db, "SAVEPOINT \"OCI$CREATE\""))
        return failStore(err, db);
    bool ok = execSimple(db, made.sql.c_str());
    for (size_t k = 0; ok && k < made.after.size(); ++k)
        ok = execSimple(db, made.after[k].c_str());
    ok = ok && execSimple(db, filled.sql.c_str());
    if (!ok) {
        rc = failStore(err, db, StmtKind::insert);
        execSimple(db, "ROLLBACK TO \"OCI$CREATE\"");
    }
    execSimple(db, "RELEASE \"OCI$CREATE\"");
    return rc;
}

void describeColumns(OCIStmt* s) {
    s->columns.clear();
    int n = sqlite3_column_count(s->st);
    // What the text tells holds when it tells every column (a table may have changed beside it).
    const bool told = s->result.size() == (size_t)n;
    const bool setOperation = !told && hasSetOperation(s->tr.query);
    for (int c = 0; c < n; ++c) {
        auto p = std::make_unique<OCIParam>();
        const char* name = sqlite3_column_name(s->st, c);
        p->name = told && !s->result[c].name.empty() ? s->result[c].name : name ? name : "";
        ColumnType t;
        if (told && s->result[c].known)
            t = s->result[c].type;
        else if (columnTypeOf(sqlite3_column_decltype(s->st, c), t)) {
            if (setOperation)
                t = widestOf(t);  // the first branch's type may not hold the others
        } else {
            int kind = s->pendingRow ? sqlite3_column_type(s->st, c) : SQLITE_NULL;
            if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT)
                t = {SQLT_NUM, 22, 0, -127, SQLCS_IMPLICIT};
            else if (kind == SQLITE_BLOB)
                t = {SQLT_BIN, 2000, 0, 0, SQLCS_IMPLICIT};
            else
                t = {SQLT_CHR, 4000, 0, 0, SQLCS_IMPLICIT};
        }
        p->type = t;
        s->columns.push_back(std::move(p));
    }
}

sword runStatement(OCISvcCtx* svc, OCIStmt* s, OCIError* err) {
    sqlite3* db = svc->db();
    if (!s->st) {
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, s->tr.sql.c_str(), (int)s->tr.sql.size(), &s->st, &tail) != SQLITE_OK) {
            sword rc = failStore(err, db, s->tr.kind);
            sqlite3_finalize(s->st);
            s->st = nullptr;
            return rc;
        }
        if (!s->st)
            return fail(err, 900, "invalid SQL statement");
    }
    sqlite3_reset(s->st);
    sqlite3_clear_bindings(s->st);
    s->pendingRow = false;
    s->done = true;
    s->invalidated = false;
    s->rowCount = 0;
    uint32_t inputs = s->tr.markers - s->tr.returningMarkers;
    for (uint32_t k = 0; k < inputs; ++k) {
        OCIBind* b = s->binds[k].get();
        if (!b)
            return fail(err, 1008, "not all variables bound");
        Value v;
        sword rc = gatherInput(err, b, v);
        if (rc != OCI_SUCCESS)
            return rc;
        if (bindValue(s->st, (int)k + 1, v) != SQLITE_OK)
            return failStore(err, db, s->tr.kind);
    }
    if (s->tr.kind == StmtKind::select) {
        sword r = readResult(s, err);
        if (r != OCI_SUCCESS)
            return r;
    }
    int rc = sqlite3_step(s->st);
    if (s->tr.kind == StmtKind::select) {
        if (rc == SQLITE_ROW) {
            s->pendingRow = true;
            s->done = false;
        } else if (rc != SQLITE_DONE) {
            sword r = failStore(err, db, s->tr.kind);
            sqlite3_reset(s->st);
            return r;
        }
        describeColumns(s);
        return OCI_SUCCESS;
    }
    bool returned = false;
    while (rc == SQLITE_ROW) {
        if (!returned && s->tr.returningMarkers > 0) {
            sword r = deliverReturning(err, s);
            if (r != OCI_SUCCESS) {
                sqlite3_reset(s->st);
                return r;
            }
            returned = true;
        }
        rc = sqlite3_step(s->st);
    }
    if (rc != SQLITE_DONE) {
        sword r = failStore(err, db, s->tr.kind);
        sqlite3_reset(s->st);
        return r;
    }
    if (s->tr.kind == StmtKind::insert || s->tr.kind == StmtKind::update || s->tr.kind == StmtKind::del ||
        s->tr.kind == StmtKind::truncate)
        s->rowCount = (ub8)sqlite3_changes64(db);
    sqlite3_reset(s->st);
    return OCI_SUCCESS;
}

bool inTransaction(sqlite3* db) {
    return sqlite3_get_autocommit(db) == 0;
}

sword endTransaction(OCISvcCtx* svc, OCIError* err, bool commit) {
    sqlite3* db = svc->db();
    if (inTransaction(db) && !execSimple(db, commit ? "COMMIT" : "ROLLBACK"))
        return failStore(err, db);
    svc->readOnly = false;
    svc->dirty = false;
    sqlite3_busy_timeout(db, kDefaultBusyMs);
    return OCI_SUCCESS;
}

sword beginTransaction(OCISvcCtx* svc, OCIError* err) {
    sqlite3* db = svc->db();
    if (!inTransaction(db)) {
        if (!execSimple(db, "BEGIN"))
            return failStore(err, db);
        svc->dirty = false;
    }
    return OCI_SUCCESS;
}

// ---- LOB helpers ----

std::string directoryPath(sqlite3* db, const std::string& name, bool& found) {
    found = false;
    sqlite3_stmt* st = nullptr;
    std::string path;
    if (sqlite3_prepare_v2(db, "SELECT PATH FROM \"OCI$DIRECTORIES\" WHERE NAME = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.data(), (int)name.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            found = true;
            const unsigned char* p = sqlite3_column_text(st, 0);
            path = p ? (const char*)p : "";
        }
    }
    sqlite3_finalize(st);
    return path;
}

bool countsCharacters(const OCILobLocator* lob) {
    return lob->sqlt == SQLT_CLOB || lob->sqlt == SQLT_CFILEE;
}

// The byte position of a 1-based character offset of a CLOB; *inside is set when the offset
// falls on the second code unit of a character beyond U+FFFF (its byte position is that
// character's end).
size_t bytePosition(const std::string& text, size_t offset, bool* inside) {
    size_t taken = 0;
    size_t at = ociTextSpan(text.data(), text.size(), offset - 1, text.size(), &taken);
    *inside = false;
    if (taken < offset - 1 && at < text.size()) {
        // Only half of the next character fits: the offset lies inside it.
        *inside = true;
        size_t len = 1;
        while (at + len < text.size() && ((unsigned char)text[at + len] & 0xC0) == 0x80)
            ++len;
        at += len;
    }
    return at;
}

sword persistLob(OCISvcCtx* svc, OCIError* err, OCILobLocator* lob) {
    sqlite3* db = svc->db();
    if (svc->readOnly)
        return fail(err, 1456, "may not perform insert/delete/update operation inside a READ ONLY transaction");
    sword rc = beginTransaction(svc, err);
    if (rc != OCI_SUCCESS)
        return rc;
    std::string sql = "UPDATE " + lob->table + " SET " + lob->column + " = ?1 WHERE ROWID = ?2";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &st, nullptr) != SQLITE_OK) {
        rc = failStore(err, db);
        sqlite3_finalize(st);
        return rc;
    }
    if (lob->sqlt == SQLT_CLOB)
        sqlite3_bind_text(st, 1, lob->data.data(), (int)lob->data.size(), SQLITE_TRANSIENT);
    else
        sqlite3_bind_blob(st, 1, lob->data.data(), (int)lob->data.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, lob->rowid);
    int r = sqlite3_step(st);
    rc = r == SQLITE_DONE ? OCI_SUCCESS : failStore(err, db);
    sqlite3_finalize(st);
    if (rc == OCI_SUCCESS)
        svc->dirty = true;
    return rc;
}

// Writes bytes at a 1-based offset: bytes of a BLOB; characters of a CLOB, whose new text replaces
// as many characters as it has. A gap after the end is filled with blanks or zero bytes. The
// amount written (bytes, or characters of a CLOB).
size_t applyWrite(OCILobLocator* lob, size_t offset, const std::string& bytes) {
    std::string& data = lob->data;
    if (!countsCharacters(lob)) {
        size_t start = offset - 1;
        if (data.size() < start + bytes.size())
            data.resize(start + bytes.size(), '\0');
        memcpy(&data[start], bytes.data(), bytes.size());
        return bytes.size();
    }
    size_t units = ociTextUnits(bytes.data(), bytes.size());
    size_t have = ociTextUnits(data.data(), data.size());
    if (have < offset - 1)
        data.append(offset - 1 - have, ' ');
    bool inside = false;
    size_t start = bytePosition(data, offset, &inside);
    size_t taken = 0;
    size_t end = start + ociTextSpan(data.data() + start, data.size() - start, units, SIZE_MAX, &taken);
    data.replace(start, end - start, bytes);
    return units;
}

OCISvcCtx* loggedOn(OCISvcCtx* svc, OCIError* err, sword& rc) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX)) {
        rc = OCI_INVALID_HANDLE;
        return nullptr;
    }
    if (!svc->db()) {
        rc = fail(err, 3114, "not connected to ORACLE");
        return nullptr;
    }
    return svc;
}

// Runs one statement with its values on an existing store; 0, or -1 with the reason in err.
template <class Bind>
int storeWrite(const char* path, const char* sql, Bind bind, char* err, size_t errlen) {
    std::string why;
    sqlite3* db = openStore(path, why);
    if (!db) {
        copyText(why, err, errlen);
        return -1;
    }
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        bind(st);
        rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    }
    if (rc != SQLITE_OK)
        copyText(sqlite3_errmsg(db), err, errlen);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return rc == SQLITE_OK ? 0 : -1;
}

// The bind or define of a 1-based position, made on first use; null without memory.
template <class T>
T* slotAt(std::vector<std::unique_ptr<T>>& slots, ub4 position) {
    auto& slot = slots[position - 1];
    if (!slot)
        slot.reset(new (std::nothrow) T());
    return slot.get();
}

sword handOut(Handle* h, void** out, void** usrmempp) {
    if (usrmempp)
        *usrmempp = nullptr;
    *out = h;
    return h ? OCI_SUCCESS : OCI_ERROR;
}

// Frees a handle or descriptor of the kind given; those a statement owns stay with it.
sword release(void* p, ub4 kind, bool statementOwned) {
    auto* h = static_cast<Handle*>(p);
    if (!h || h->magic != kMagic || h->kind != kind)
        return OCI_INVALID_HANDLE;
    if (!statementOwned)
        delete h;
    return OCI_SUCCESS;
}

}  // namespace

// ==== calls ====

extern "C" {

sword OCIEnvCreate(OCIEnv** envhpp, ub4, const void*, void* (*)(void*, size_t), void* (*)(void*, void*, size_t),
                   void (*)(void*, void*), size_t, void** usrmempp) {
    if (!envhpp)
        return OCI_INVALID_HANDLE;
    *envhpp = new (std::nothrow) OCIEnv();
    if (usrmempp)
        *usrmempp = nullptr;
    return *envhpp ? OCI_SUCCESS : OCI_ERROR;
}

sword OCITerminate(ub4) {
    return OCI_SUCCESS;
}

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

sword OCIHandleFree(void* hndlp, ub4 type) {
    return release(hndlp, type, type == OCI_HTYPE_BIND || type == OCI_HTYPE_DEFINE);
}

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

sword OCIDescriptorFree(void* descp, ub4 type) {
    return release(descp, type, type == OCI_DTYPE_PARAM);
}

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
    sqlite3* db = path.empty() || path.find('\0') != std::string::npos ? nullptr : openStore(path.c_str(), why);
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
    if (sqlite3_close_v2(srvhp->db) != SQLITE_OK)
        return fail(errhp, 1114, "IO error writing block to file");
    srvhp->db = nullptr;
    return OCI_SUCCESS;
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype, OCIError* errhp) {
    if (trghndltyp == OCI_HTYPE_SVCCTX) {
        auto* svc = as<OCISvcCtx>(trgthndlp, OCI_HTYPE_SVCCTX);
        if (!svc)
            return OCI_INVALID_HANDLE;
        switch (attrtype) {
        case OCI_ATTR_SERVER:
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
        std::string value = attributep ? std::string((const char*)attributep, size) : std::string();
        if (attrtype == OCI_ATTR_USERNAME) {
            ses->user = value;
            return OCI_SUCCESS;
        }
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
            ub4 n = s->tr.markers;
            return put(&n, sizeof n);
        }
        case OCI_ATTR_PARAM_COUNT: {
            ub4 n = (ub4)s->columns.size();
            return put(&n, sizeof n);
        }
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
            return put(&size, sizeof size);
        }
        case OCI_ATTR_PRECISION: return put(&p->type.precision, sizeof p->type.precision);
        case OCI_ATTR_SCALE: return put(&p->type.scale, sizeof p->type.scale);
        case OCI_ATTR_NAME: {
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
        return put(&status, sizeof status);
    } else if (trghndltyp == OCI_HTYPE_SESSION && attrtype == OCI_ATTR_USERNAME) {
        auto* ses = as<OCISession>(trgthndlp, OCI_HTYPE_SESSION);
        if (!ses)
            return OCI_INVALID_HANDLE;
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
    if (!svchp->server || !svchp->server->db)
        return fail(errhp, 3114, "not connected to ORACLE");
    if (usrhp->begun)
        return fail(errhp, 24309, "already connected to a server");
    if (credt != OCI_CRED_RDBMS)
        return fail(errhp, 1017, "invalid username/password; logon denied");
    sqlite3* db = svchp->server->db;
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
            ok = stored && storedLen == 32 &&
                 hashPassword(usrhp->password, (const unsigned char*)salt, (size_t)saltLen, hash) &&
                 CRYPTO_memcmp(hash, stored, 32) == 0;
            privileges = (unsigned)sqlite3_column_int(st, 2);
        }
    }
    sqlite3_finalize(st);
    usrhp->wipe();
    if (!ok)
        return fail(errhp, 1017, "invalid username/password; logon denied");
    if (((mode & OCI_SYSDBA) && !(privileges & OCISTORE_PRIV_SYSDBA)) ||
        ((mode & OCI_SYSOPER) && !(privileges & OCISTORE_PRIV_SYSOPER)))
        return fail(errhp, 1031, "insufficient privileges");
    usrhp->user = user;
    registerLengthCheck(db, user);
    usrhp->begun = true;
    usrhp->db = db;
    svchp->session = usrhp;
    svchp->readOnly = false;
    svchp->dirty = false;
    return OCI_SUCCESS;
}

sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4) {
    if (!as<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) || !as<OCISession>(usrhp, OCI_HTYPE_SESSION))
        return OCI_INVALID_HANDLE;
    if (!usrhp->begun)
        return fail(errhp, 24313, "user already authenticated");
    // Work left open is committed when a session ends normally.
    sqlite3* db = usrhp->db;
    sword rc = OCI_SUCCESS;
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

sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext, ub4 stmt_len,
                      const OraText*, ub4, ub4, ub4) {
    sword rc;
    if (!stmthp || !as<OCIError>(errhp, OCI_HTYPE_ERROR))
        return OCI_INVALID_HANDLE;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    Translation tr = translate((const char*)stmttext, stmttext ? stmt_len : 0);
    if (!tr.error.empty())
        return failText(errhp, tr.error);
    auto* s = new (std::nothrow) OCIStmt();
    if (!s)
        return fail(errhp, 4030, "out of process memory");
    s->svc = svchp;
    s->tr = std::move(tr);
    s->type = stmtTypeOf(s->tr.kind);
    s->binds.resize(s->tr.markers);
    svchp->statements.insert(s);
    *stmthp = s;
    return OCI_SUCCESS;
}

sword OCIStmtRelease(OCIStmt* stmthp, OCIError*, const OraText*, ub4, ub4) {
    if (!as<OCIStmt>(stmthp, OCI_HTYPE_STMT))
        return OCI_INVALID_HANDLE;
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
    if (iters == 0 && tr.kind != StmtKind::select)
        return fail(errhp, 24333, "zero iteration count");
    switch (tr.kind) {
    case StmtKind::commit: return endTransaction(svchp, errhp, true);
    case StmtKind::rollback: return endTransaction(svchp, errhp, false);
    case StmtKind::setTransaction:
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
        if (svchp->readOnly)
            return fail(errhp, 1456, "may not perform insert/delete/update operation inside a READ ONLY transaction");
        // Definitions end the transaction before and after them, and the open cursors.
        for (OCIStmt* other : svchp->statements) {
            other->described = false;
            if (other != s && other->st && !other->done) {
                sqlite3_reset(other->st);
                other->pendingRow = false;
                other->done = true;
                other->invalidated = true;
            }
        }
        if (inTransaction(db) && !execSimple(db, "COMMIT"))
            return failStore(errhp, db);
        svchp->dirty = false;
        if (!tr.createAs.empty())
            return createFromQuery(svchp, s, errhp);
        // A definition and the statements that complete it take effect together or not at all.
        if (!execSimple(db, "SAVEPOINT \"OCI$DDL\""))
            return failStore(errhp, db);
        rc = OCI_SUCCESS;
        for (size_t k = 0; rc == OCI_SUCCESS && k < tr.before.size(); ++k)
            if (!execSimple(db, tr.before[k].c_str()))
                rc = failStore(errhp, db);
        if (rc == OCI_SUCCESS)
            rc = runStatement(svchp, s, errhp);
        for (size_t k = 0; rc == OCI_SUCCESS && k < tr.after.size(); ++k)
            if (!execSimple(db, tr.after[k].c_str()))
                rc = failStore(errhp, db);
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
    if (s->tr.kind != StmtKind::select || !s->st)
        return fail(errhp, 24374, "define not done before fetch or execute and fetch");
    if (orientation != OCI_FETCH_NEXT && orientation != 0)
        return fail(errhp, 24391, "invalid fetch operation");
    if (nrows == 0)
        return OCI_SUCCESS;
    if (!s->pendingRow) {
        if (s->invalidated)
            return fail(errhp, 1002, "fetch out of sequence");
        if (s->done)
            return OCI_NO_DATA;
        int rc = sqlite3_step(s->st);
        if (rc == SQLITE_DONE) {
            s->done = true;
            return OCI_NO_DATA;
        }
        if (rc != SQLITE_ROW) {
            s->done = true;
            return failStore(errhp, s->svc->db());
        }
    }
    s->pendingRow = false;
    ++s->rowCount;
    bool truncated = false;
    for (auto& d : s->defines) {
        if (!d)
            continue;
        int col = (int)d->position - 1;
        if (col < 0 || col >= sqlite3_column_count(s->st))
            return fail(errhp, 1007, "variable not in select list");
        Value v = columnValue(s->st, col);
        sword rc;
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
            rc = outputPlain(errhp, d->dty, v, d->valuep, d->size, d->indp, d->lenp, d->rcodep, &truncated, nullptr);
        }
        if (rc != OCI_SUCCESS)
            return rc;
    }
    if (truncated) {
        fail(errhp, 1406, "fetched column value was truncated");
        return OCI_SUCCESS_WITH_INFO;
    }
    return OCI_SUCCESS;
}

sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos) {
    OCIStmt* s = htype == OCI_HTYPE_STMT ? as<OCIStmt>(hndlp, OCI_HTYPE_STMT) : nullptr;
    if (!s || !parmdpp)
        return OCI_INVALID_HANDLE;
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
    if (position < 1 || position > s->binds.size())
        return fail(errhp, 1036, "illegal variable name/number");
    OCIBind* b = slotAt(s->binds, position);
    if (!b)
        return fail(errhp, 4030, "out of process memory");
    b->stmt = s;
    b->set(position, valuep, value_sz, dty, indp, alenp, rcodep, mode);
    b->icb = nullptr;
    b->ocb = nullptr;
    *bindp = b;
    return OCI_SUCCESS;
}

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
    if (s->defines.size() < s->columns.size())
        s->defines.resize(s->columns.size());
    OCIDefine* d = slotAt(s->defines, position);
    if (!d)
        return fail(errhp, 4030, "out of process memory");
    d->set(position, valuep, value_sz, dty, indp, rlenp, rcodep, mode);
    d->cb = nullptr;
    *defnp = d;
    return OCI_SUCCESS;
}

sword OCIDefineDynamic(OCIDefine* defnp, OCIError*, void* octxp, OCICallbackDefine ocbfp) {
    if (!as<OCIDefine>(defnp, OCI_HTYPE_DEFINE))
        return OCI_INVALID_HANDLE;
    defnp->ctx = octxp;
    defnp->cb = ocbfp;
    return OCI_SUCCESS;
}

// ---- numbers ----

sword OCINumberFromInt(OCIError* err, const void* inum, uword inum_length, uword inum_s_flag, OCINumber* number) {
    if (!inum || !number)
        return OCI_INVALID_HANDLE;
    Value v;
    sword rc = inputValue(err, inum_s_flag == OCI_NUMBER_SIGNED ? SQLT_INT : SQLT_UIN, inum, inum_length, v);
    if (rc != OCI_SUCCESS)
        return rc;
    Decimal d;
    valueDecimal(v, d);
    encodeNumber(d, number->OCINumberPart);
    return OCI_SUCCESS;
}

sword OCINumberFromReal(OCIError* err, const void* rnum, uword rnum_length, OCINumber* number) {
    if (!rnum || !number)
        return OCI_INVALID_HANDLE;
    double r;
    if (rnum_length == sizeof(float)) {
        float f;
        memcpy(&f, rnum, sizeof f);
        r = f;
    } else if (rnum_length == sizeof(double)) {
        memcpy(&r, rnum, sizeof r);
    } else if (rnum_length == sizeof(long double)) {
        long double l;
        memcpy(&l, rnum, sizeof l);
        r = (double)l;
        if ((long double)r != l)
            return fail(err, 1426, "numeric overflow");
    } else {
        return fail(err, 22053, "overflow error");
    }
    Decimal d;
    if (!Decimal::fromDouble(r, d) || !encodeNumber(d, number->OCINumberPart))
        return fail(err, 1426, "numeric overflow");
    return OCI_SUCCESS;
}

sword OCINumberFromText(OCIError* err, const OraText* str, ub4 str_length, const OraText*, ub4, const OraText*, ub4,
                        OCINumber* number) {
    if (!number)
        return OCI_INVALID_HANDLE;
    Decimal d;
    if (!str || !parseNumber((const char*)str, str_length, d))
        return fail(err, 1722, "invalid number");
    if (!encodeNumber(d, number->OCINumberPart))
        return fail(err, 1426, "numeric overflow");
    return OCI_SUCCESS;
}

sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl) {
    if (!number || !rsl)
        return OCI_INVALID_HANDLE;
    Decimal d;
    if (!decodeNumber(number->OCINumberPart, d))
        return fail(err, 22060, "argument [1] is an invalid or uninitialized number");
    if (!d.isInteger())
        return fail(err, 1455, "converting column overflows integer datatype");
    Value v;
    v.kind = SQLITE_TEXT;
    v.s = d.toText();
    ub2 len;
    return outputFixed(err, rsl_flag == OCI_NUMBER_SIGNED ? SQLT_INT : SQLT_UIN, v, rsl, (sb4)rsl_length, &len, nullptr);
}

sword OCINumberToReal(OCIError* err, const OCINumber* number, uword rsl_length, void* rsl) {
    if (!number || !rsl)
        return OCI_INVALID_HANDLE;
    Decimal d;
    double r;
    if (!decodeNumber(number->OCINumberPart, d))
        return fail(err, 22060, "argument [1] is an invalid or uninitialized number");
    if (!d.toDouble(r))
        return fail(err, 1426, "numeric overflow");
    if (rsl_length == sizeof(float)) {
        if (std::fabs(r) > 3.4028234663852886e38)
            return fail(err, 1426, "numeric overflow");
        float f = (float)r;
        memcpy(rsl, &f, sizeof f);
    } else if (rsl_length == sizeof(double)) {
        memcpy(rsl, &r, sizeof r);
    } else if (rsl_length == sizeof(long double)) {
        std::string text = d.toText();
        long double l = 0;
        std::from_chars(text.data(), text.data() + text.size(), l);  // in no locale
        memcpy(rsl, &l, sizeof l);
    } else {
        return fail(err, 22053, "overflow error");
    }
    return OCI_SUCCESS;
}

sword OCINumberToText(OCIError* err, const OCINumber* number, const OraText*, ub4, const OraText*, ub4, ub4* buf_size,
                      OraText* buf) {
    if (!number || !buf_size)
        return OCI_INVALID_HANDLE;
    Decimal d;
    if (!decodeNumber(number->OCINumberPart, d))
        return fail(err, 22060, "argument [1] is an invalid or uninitialized number");
    std::string s = d.toText();
    if (!buf || s.size() > *buf_size) {
        *buf_size = (ub4)s.size();
        return fail(err, 22065, "number to text translation for the given format causes overflow");
    }
    memcpy(buf, s.data(), s.size());
    *buf_size = (ub4)s.size();
    return OCI_SUCCESS;
}

// ---- date-times and intervals ----

sword OCIDateTimeConstruct(void*, OCIError* err, OCIDateTime* datetime, sb2 yr, ub1 mnth, ub1 dy, ub1 hr, ub1 mm,
                           ub1 ss, ub4 fsec, OraText* timezone, size_t timezone_length) {
    if (!datetime || datetime->magic != kMagic)
        return OCI_INVALID_HANDLE;
    DateTimeValue t;
    t.year = yr;
    t.month = mnth;
    t.day = dy;
    t.hour = hr;
    t.minute = mm;
    t.second = ss;
    t.nanos = fsec;
    if (datetime->kind != OCI_DTYPE_TIMESTAMP) {
        if (timezone && timezone_length > 0) {
            if (!parseZone((const char*)timezone, timezone_length, t.zoneMinutes))
                return fail(err, 1857, "not a valid time zone");
            t.hasZone = true;
        } else {
            takeSessionZone(t);
        }
    }
    if (!t.valid())
        return fail(err, 1843, "not a valid month, day, hour, minute or second for this date-time");
    datetime->v = t;
    return OCI_SUCCESS;
}

sword OCIDateTimeGetDate(void*, OCIError*, const OCIDateTime* datetime, sb2* yr, ub1* mnth, ub1* dy) {
    if (!datetime || datetime->magic != kMagic || !yr || !mnth || !dy)
        return OCI_INVALID_HANDLE;
    *yr = (sb2)datetime->v.year;
    *mnth = (ub1)datetime->v.month;
    *dy = (ub1)datetime->v.day;
    return OCI_SUCCESS;
}

sword OCIDateTimeGetTime(void*, OCIError*, OCIDateTime* datetime, ub1* hr, ub1* mm, ub1* ss, ub4* fsec) {
    if (!datetime || datetime->magic != kMagic || !hr || !mm || !ss || !fsec)
        return OCI_INVALID_HANDLE;
    *hr = (ub1)datetime->v.hour;
    *mm = (ub1)datetime->v.minute;
    *ss = (ub1)datetime->v.second;
    *fsec = datetime->v.nanos;
    return OCI_SUCCESS;
}

sword OCIDateTimeGetTimeZoneOffset(void*, OCIError* err, const OCIDateTime* datetime, sb1* hr, sb1* mm) {
    if (!datetime || datetime->magic != kMagic || !hr || !mm)
        return OCI_INVALID_HANDLE;
    if (datetime->kind == OCI_DTYPE_TIMESTAMP || !datetime->v.hasZone)
        return fail(err, 1878, "specified field not found in datetime or interval");
    int z = datetime->v.zoneMinutes;
    *hr = (sb1)(z / 60);  // both parts carry the sign
    *mm = (sb1)(z % 60);
    return OCI_SUCCESS;
}

sword OCIIntervalFromText(void*, OCIError* err, const OraText* inpstring, size_t str_len, OCIInterval* result) {
    if (!result || result->magic != kMagic)
        return OCI_INVALID_HANDLE;
    IntervalValue v;
    if (!inpstring ||
        !IntervalValue::parse(std::string((const char*)inpstring, str_len), result->kind == OCI_DTYPE_INTERVAL_YM, v))
        return fail(err, 1867, "the interval is invalid");
    result->v = v;
    return OCI_SUCCESS;
}

sword OCIIntervalSetYearMonth(void*, OCIError* err, sb4 yr, sb4 mnth, OCIInterval* result) {
    if (!result || result->magic != kMagic || result->kind != OCI_DTYPE_INTERVAL_YM)
        return OCI_INVALID_HANDLE;
    IntervalValue v;
    v.yearMonth = true;
    v.years = yr;
    v.months = mnth;
    if (!v.valid())
        return fail(err, 1873, "the leading precision of the interval is too small");
    result->v = v;
    return OCI_SUCCESS;
}

sword OCIIntervalSetDaySecond(void*, OCIError* err, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fsec, OCIInterval* result) {
    if (!result || result->magic != kMagic || result->kind != OCI_DTYPE_INTERVAL_DS)
        return OCI_INVALID_HANDLE;
    IntervalValue v;
    v.days = dy;
    v.hours = hr;
    v.minutes = mm;
    v.seconds = ss;
    v.nanos = fsec;
    if (!v.valid())
        return fail(err, 1873, "the leading precision of the interval is too small");
    result->v = v;
    return OCI_SUCCESS;
}

sword OCIIntervalGetYearMonth(void*, OCIError*, sb4* yr, sb4* mnth, const OCIInterval* interval) {
    if (!interval || interval->magic != kMagic || interval->kind != OCI_DTYPE_INTERVAL_YM || !yr || !mnth)
        return OCI_INVALID_HANDLE;
    *yr = interval->v.years;
    *mnth = interval->v.months;
    return OCI_SUCCESS;
}

sword OCIIntervalGetDaySecond(void*, OCIError*, sb4* dy, sb4* hr, sb4* mm, sb4* ss, sb4* fsec,
                              const OCIInterval* interval) {
    if (!interval || interval->magic != kMagic || interval->kind != OCI_DTYPE_INTERVAL_DS || !dy || !hr || !mm ||
        !ss || !fsec)
        return OCI_INVALID_HANDLE;
    *dy = interval->v.days;
    *hr = interval->v.hours;
    *mm = interval->v.minutes;
    *ss = interval->v.seconds;
    *fsec = interval->v.nanos;
    return OCI_SUCCESS;
}

sword OCIIntervalCheck(void*, OCIError* err, const OCIInterval* interval, ub4* valid) {
    if (!interval || interval->magic != kMagic || !valid)
        return OCI_INVALID_HANDLE;
    *valid = interval->v.valid() ? 0 : 1;
    return *valid == 0 ? OCI_SUCCESS : fail(err, 1867, "the interval is invalid");
}

// ---- large objects ----

sword OCILobCharSetForm(OCIEnv*, OCIError*, const OCILobLocator* locp, ub1* csfrm) {
    if (!locp || locp->magic != kMagic || !csfrm)
        return OCI_INVALID_HANDLE;
    *csfrm = locp->sqlt == SQLT_BLOB || locp->sqlt == SQLT_BFILEE ? 0 : locp->form;
    return OCI_SUCCESS;
}

sword OCILobFileOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* filep, ub1 mode) {
    sword rc;
    if (!filep || filep->magic != kMagic || filep->kind != OCI_DTYPE_FILE)
        return OCI_INVALID_HANDLE;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    if (mode != OCI_FILE_READONLY)
        return fail(errhp, 22286, "insufficient privileges on file or directory to perform FILEOPEN operation");
    bool found;
    std::string dir = directoryPath(svchp->db(), filep->dir, found);
    if (!found || filep->file.empty() || filep->file.find('/') != std::string::npos || filep->file == ".." ||
        filep->file == ".")
        return fail(errhp, 22285, "non-existent directory or file for FILEOPEN operation");
    std::ifstream in(dir + "/" + filep->file, std::ios::binary);
    if (!in)
        return fail(errhp, 22288, "file or LOB operation FILEOPEN failed");
    std::ostringstream all;
    all << in.rdbuf();
    filep->data = all.str();
    filep->opened = true;
    return OCI_SUCCESS;
}

sword OCILobFileClose(OCISvcCtx*, OCIError* errhp, OCILobLocator* filep) {
    if (!filep || filep->magic != kMagic || filep->kind != OCI_DTYPE_FILE)
        return OCI_INVALID_HANDLE;
    if (!filep->opened)
        return fail(errhp, 22289, "cannot perform operation on an unopened file or LOB");
    filep->opened = false;
    filep->data.clear();
    return OCI_SUCCESS;
}

sword OCILobGetLength(OCISvcCtx*, OCIError* errhp, OCILobLocator* locp, ub4* lenp) {
    if (!locp || locp->magic != kMagic || !lenp)
        return OCI_INVALID_HANDLE;
    if (!locp->hasData)
        return fail(errhp, 22275, "invalid LOB locator specified");
    if (locp->kind == OCI_DTYPE_FILE && !locp->opened)
        return fail(errhp, 22289, "cannot perform operation on an unopened file or LOB");
    size_t n = countsCharacters(locp) ? ociTextUnits(locp->data.data(), locp->data.size()) : locp->data.size();
    *lenp = (ub4)n;
    return OCI_SUCCESS;
}

// BLOB and BFILE amounts and offsets are bytes. CLOB offsets and the amount asked for are
// characters (UTF-16 code units); the amount returned is bytes, as the client's text is UTF-8 of
// varying width. Only whole characters are returned; an offset on the second half of a character
// beyond U+FFFF gives U+FFFD for that half. An amount of 0 asks for as much as the buffer takes.
sword OCILobRead(OCISvcCtx*, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp, ub4 bufl,
                 void*, OCICallbackLobRead, ub2, ub1) {
    if (!locp || locp->magic != kMagic || !amtp || (!bufp && bufl > 0))
        return OCI_INVALID_HANDLE;
    if (!locp->hasData)
        return fail(errhp, 22275, "invalid LOB locator specified");
    if (locp->kind == OCI_DTYPE_FILE && !locp->opened)
        return fail(errhp, 22289, "cannot perform operation on an unopened file or LOB");
    if (offset < 1)
        return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
    const std::string& data = locp->data;
    if (!countsCharacters(locp)) {
        size_t start = (size_t)offset - 1;
        size_t avail = start < data.size() ? data.size() - start : 0;
        size_t n = std::min<size_t>({avail, bufl, *amtp == 0 ? (size_t)bufl : (size_t)*amtp});
        if (n > 0)
            memcpy(bufp, data.data() + start, n);
        *amtp = (ub4)n;
        return OCI_SUCCESS;
    }
    bool inside = false;
    size_t start = bytePosition(data, offset, &inside);
    size_t units = *amtp == 0 ? SIZE_MAX : (size_t)*amtp;
    size_t room = bufl;
    size_t n = 0;
    char* out = static_cast<char*>(bufp);
    if (inside && units > 0 && room >= 3) {
        memcpy(out, "\xEF\xBF\xBD", 3);
        n = 3;
        room -= 3;
        --units;
    }
    size_t taken = 0;
    size_t span = start < data.size() ? ociTextSpan(data.data() + start, data.size() - start, units, room, &taken) : 0;
    if (span > 0)
        memcpy(out + n, data.data() + start, span);
    *amtp = (ub4)(n + span);
    return OCI_SUCCESS;
}

sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                  ub4 buflen, ub1 piece, void*, OCICallbackLobWrite, ub2, ub1) {
    sword rc;
    if (!locp || locp->magic != kMagic || locp->kind != OCI_DTYPE_LOB || (!bufp && buflen > 0))
        return OCI_INVALID_HANDLE;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    if (!locp->hasData)
        return fail(errhp, 22275, "invalid LOB locator specified");
    if (!locp->linked)
        return fail(errhp, 22920, "row containing the LOB value is not locked");
    std::string bytes((const char*)bufp, bufp ? buflen : 0);
    size_t n = 0;
    switch (piece) {
    case OCI_ONE_PIECE:
        if (locp->writing || offset < 1)
            return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
        n = applyWrite(locp, offset, bytes);
        if (amtp)
            *amtp = (ub4)n;
        return persistLob(svchp, errhp, locp);
    case OCI_FIRST_PIECE:
        if (locp->writing || offset < 1)
            return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
        locp->writing = true;
        locp->writeStart = offset;
        locp->pieces = bytes;
        return OCI_NEED_DATA;
    case OCI_NEXT_PIECE:
        if (!locp->writing)
            return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
        locp->pieces += bytes;
        return OCI_NEED_DATA;
    case OCI_LAST_PIECE: {
        if (!locp->writing)
            return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
        locp->pieces += bytes;
        locp->writing = false;
        n = applyWrite(locp, locp->writeStart, locp->pieces);
        if (amtp)
            *amtp = (ub4)n;
        locp->pieces.clear();
        return persistLob(svchp, errhp, locp);
    }
    default: return fail(errhp, 21560, "argument 7 is null, invalid, or out of range");
    }
}

// ---- texts ----

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type) {
    if (type != OCI_HTYPE_ERROR)
        return OCI_INVALID_HANDLE;
    auto* err = as<OCIError>(hndlp, OCI_HTYPE_ERROR);
    if (!err)
        return OCI_INVALID_HANDLE;
    if (recordno != 1 || !err->has)
        return OCI_NO_DATA;
    if (errcodep)
        *errcodep = err->code;
    if (sqlstate)
        memcpy(sqlstate, "HY000", 6);
    if (bufp && bufsiz > 0) {
        // A short buffer receives as much of the text as fits, without a terminator.
        size_t n = std::min<size_t>(err->text.size(), bufsiz);
        memcpy(bufp, err->text.data(), n);
        if (n < bufsiz)
            bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}

sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype) {
    OCIServer* srv = nullptr;
    if (hndltype == OCI_HTYPE_SERVER)
        srv = as<OCIServer>(hndlp, OCI_HTYPE_SERVER);
    else if (hndltype == OCI_HTYPE_SVCCTX) {
        auto* svc = as<OCISvcCtx>(hndlp, OCI_HTYPE_SVCCTX);
        srv = svc ? svc->server : nullptr;
    }
    if (!srv || !bufp || bufsz == 0)
        return OCI_INVALID_HANDLE;
    if (!srv->db)
        return fail(errhp, 3114, "not connected to ORACLE");
    std::string banner = std::string(kBanner) + sqlite3_libversion();
    // As much as fits; the terminator only when there is room for it.
    size_t n = std::min<size_t>(banner.size(), bufsz);
    memcpy(bufp, banner.data(), n);
    if (n < bufsz)
        bufp[n] = '\0';
    return OCI_SUCCESS;
}

// ---- stores ----

int OCIStoreCreate(const char* path, char* err, size_t errlen) {
    sqlite3* db = nullptr;
    if (!path || sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        copyText(db ? sqlite3_errmsg(db) : "cannot open the store", err, errlen);
        sqlite3_close_v2(db);
        return -1;
    }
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
    if (!path || !user || !*user || !password) {
        copyText("user and password are required", err, errlen);
        return -1;
    }
    unsigned char salt[16], hash[32];
    if (RAND_bytes(salt, sizeof salt) != 1 || !hashPassword(password, salt, sizeof salt, hash)) {
        copyText("cannot hash the password", err, errlen);
        return -1;
    }
    std::string name = upperAscii(user);
    return storeWrite(path, "INSERT OR REPLACE INTO \"OCI$USERS\"(NAME, SALT, HASH, PRIVS) VALUES (?1, ?2, ?3, ?4)",
                      [&](sqlite3_stmt* st) {
                          sqlite3_bind_text(st, 1, name.data(), (int)name.size(), SQLITE_TRANSIENT);
                          sqlite3_bind_blob(st, 2, salt, sizeof salt, SQLITE_TRANSIENT);
                          sqlite3_bind_blob(st, 3, hash, sizeof hash, SQLITE_TRANSIENT);
                          sqlite3_bind_int(st, 4, (int)(privileges & (OCISTORE_PRIV_SYSDBA | OCISTORE_PRIV_SYSOPER)));
                      },
                      err, errlen);
}

int OCIStoreAddDirectory(const char* path, const char* name, const char* directory, char* err, size_t errlen) {
    if (!path || !name || !*name || !directory || strchr(name, '/')) {
        copyText("a directory name without '/' and a path are required", err, errlen);
        return -1;
    }
    std::string n = upperAscii(name);
    return storeWrite(path, "INSERT OR REPLACE INTO \"OCI$DIRECTORIES\"(NAME, PATH) VALUES (?1, ?2)",
                      [&](sqlite3_stmt* st) {
                          sqlite3_bind_text(st, 1, n.data(), (int)n.size(), SQLITE_TRANSIENT);
                          sqlite3_bind_text(st, 2, directory, -1, SQLITE_TRANSIENT);
                      },
                      err, errlen);
}

}  // extern "C"
