// What the parts of the stand-in client share: its handles, values between the store and buffers,
// and the calls one part makes of another. Nothing declared here leaves the library.
#pragma once

#include "platform/oci/oci.h"
#include "platform/oci/OciSql.h"
#include "platform/oci/OciTypes.h"
#include "platform/oci/OciValues.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ociStandIn {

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

}  // namespace ociStandIn

struct OCIEnv : ociStandIn::Handle {
    OCIEnv() : Handle(OCI_HTYPE_ENV) {}
};

struct OCIError : ociStandIn::Handle {
    OCIError() : Handle(OCI_HTYPE_ERROR) {}
    bool has = false;
    sb4 code = 0;
    std::string text;
};

struct OCIServer : ociStandIn::Handle {
    OCIServer() : Handle(OCI_HTYPE_SERVER) {}
    ~OCIServer() override {
        if (db)
            sqlite3_close_v2(db);
    }
    sqlite3* db = nullptr;
};

struct OCISession : ociStandIn::Handle {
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

struct OCITrans : ociStandIn::Handle {
    OCITrans() : Handle(OCI_HTYPE_TRANS) {}
};

struct OCISvcCtx : ociStandIn::Handle {
    OCISvcCtx() : Handle(OCI_HTYPE_SVCCTX) {}
    OCIServer* server = nullptr;
    OCISession* session = nullptr;
    OCITrans* trans = nullptr;
    bool readOnly = false;
    bool dirty = false;
    // The savepoints of the transaction, oldest first: each name and the store's savepoint for it.
    std::vector<std::pair<std::string, std::string>> savepoints;
    unsigned savepointsMade = 0;
    std::set<OCIStmt*> statements;  // prepared on this context and not yet released
    sqlite3* db() const { return session && session->begun ? session->db : nullptr; }
};

struct OCILobLocator : ociStandIn::Handle {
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

struct OCIDateTime : ociStandIn::Handle {
    explicit OCIDateTime(ub4 k) : Handle(k) {}
    ociStandIn::DateTimeValue v;
};

struct OCIInterval : ociStandIn::Handle {
    explicit OCIInterval(ub4 k) : Handle(k) {}
    ociStandIn::IntervalValue v;
};

struct OCIParam : ociStandIn::Handle {
    OCIParam() : Handle(OCI_DTYPE_PARAM) {}
    std::string name;
    ociStandIn::ColumnType type;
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

struct OCIBind : ociStandIn::Handle, BufferTarget {
    OCIBind() : Handle(OCI_HTYPE_BIND) {}
    OCIStmt* stmt = nullptr;
    void* ictx = nullptr;
    OCICallbackInBind icb = nullptr;
    void* octx = nullptr;
    OCICallbackOutBind ocb = nullptr;
};

struct OCIDefine : ociStandIn::Handle, BufferTarget {
    OCIDefine() : Handle(OCI_HTYPE_DEFINE) {}
    void* ctx = nullptr;
    OCICallbackDefine cb = nullptr;
};

struct OCIStmt : ociStandIn::Handle {
    OCIStmt() : Handle(OCI_HTYPE_STMT) {}
    ~OCIStmt() override {
        if (st)
            sqlite3_finalize(st);
    }
    OCISvcCtx* svc = nullptr;
    ociStandIn::Translation tr;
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
    std::vector<ociStandIn::ResultColumn> result;
    std::vector<bool> textMarkers;  // the markers that are the value of a text column (from tr.markerColumns)
};

namespace ociStandIn {

// A value between the store and the caller's buffers.
struct Value {
    int kind = SQLITE_NULL;
    sqlite3_int64 i = 0;
    double r = 0;
    std::string s;  // text or blob bytes
};

// Where a returned LOB value lives, so that writes through its locator reach the row.
struct LobLink {
    std::string table, column;
    sqlite3_int64 rowid = 0;
};

// Failures and the store (OciClient.cpp)
sword fail(OCIError* err, int code, const std::string& message);
sword failText(OCIError* err, const std::string& oraText);
sword failStore(OCIError* err, sqlite3* db, StmtKind kind = StmtKind::other);
bool execSimple(sqlite3* db, const char* sql);
void copyText(const std::string& s, char* err, size_t errlen);
std::string upperAscii(std::string s);
bool hashPassword(const std::string& password, const unsigned char* salt, size_t saltLen, unsigned char out[32]);
sqlite3* openStore(const char* path, std::string& why);
// The text of ORA-27040 for a store whose folder cannot be written (the store keeps its write-ahead
// files beside it); empty when the folder can be written.
std::string unwritableFolder(const std::string& path);

// Values between the store and buffers (OciStoreValues.cpp)
Value columnValue(sqlite3_stmt* st, int col);
int bindValue(sqlite3_stmt* st, int pos, const Value& v);
Value textValue(std::string s);
Value numberValue(const Decimal& d);
bool valueDecimal(const Value& v, Decimal& d);
bool valueDouble(const Value& v, double& r);
Value argValue(sqlite3_value* a);

// The store's own SQL functions (OciStoreValues.cpp, OciFunctions.cpp)
void fitNumber(sqlite3_context* ctx, int, sqlite3_value** argv);
void fitValue(sqlite3_context* ctx, int, sqlite3_value** argv);
void padChar(sqlite3_context* ctx, int, sqlite3_value** argv);
void substring(sqlite3_context* ctx, int argc, sqlite3_value** argv);
void hexToRaw(sqlite3_context* ctx, int, sqlite3_value** argv);
void rawToHex(sqlite3_context* ctx, int, sqlite3_value** argv);
void roundOrTruncate(sqlite3_context* ctx, int argc, sqlite3_value** argv);
void wholeOrSign(sqlite3_context* ctx, int, sqlite3_value** argv);
void remainderOf(sqlite3_context* ctx, int, sqlite3_value** argv);
void power(sqlite3_context* ctx, int, sqlite3_value** argv);
void resultNumber(sqlite3_context* ctx, Decimal r);
void nvl(sqlite3_context* ctx, int, sqlite3_value** argv);
void decode(sqlite3_context* ctx, int argc, sqlite3_value** argv);
void toChar(sqlite3_context* ctx, int argc, sqlite3_value** argv);
void castText(sqlite3_context* ctx, int, sqlite3_value** argv);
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

// Values in from and out to the caller's buffers (OciFunctions.cpp)
std::string valueBytes(const Value& v);
sword inputValue(OCIError* err, ub2 dty, const void* buf, ub4 len, Value& out);
sword outputFixed(OCIError* err, ub2 dty, const Value& v, void* buf, sb4 size, ub2* len, const LobLink* link);
bool isByteType(ub2 dty);
void setIndicator(void* indp, sb2 v);
sword outputPlain(OCIError* err, ub2 dty, const Value& v, void* buf, sb4 size, void* indp, ub2* lenp, ub2* rcodep,
                  bool* truncated, const LobLink* link);

// Statements and transactions (OciStatements.cpp)
ub2 stmtTypeOf(StmtKind k);
sword createFromQuery(OCISvcCtx* svc, OCIStmt* s, OCIError* err);
sword runStatement(OCISvcCtx* svc, OCIStmt* s, OCIError* err);
bool inTransaction(sqlite3* db);
sword endTransaction(OCISvcCtx* svc, OCIError* err, bool commit);
sword beginTransaction(OCISvcCtx* svc, OCIError* err);

// Large objects and handles (OciLobs.cpp)
std::string directoryPath(sqlite3* db, const std::string& name, bool& found);
bool countsCharacters(const OCILobLocator* lob);
size_t bytePosition(const std::string& text, size_t offset, bool* inside);
sword persistLob(OCISvcCtx* svc, OCIError* err, OCILobLocator* lob);
size_t applyWrite(OCILobLocator* lob, size_t offset, const std::string& bytes);
OCISvcCtx* loggedOn(OCISvcCtx* svc, OCIError* err, sword& rc);
sword handOut(Handle* h, void** out, void** usrmempp);
sword release(void* p, ub4 kind, bool statementOwned);

// The bind or define of a 1-based position, made on first use; null without memory.
template <class T>
T* slotAt(std::vector<std::unique_ptr<T>>& slots, ub4 position) {
    auto& slot = slots[position - 1];
    if (!slot)
        slot.reset(new (std::nothrow) T());
    return slot.get();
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

}  // namespace ociStandIn
