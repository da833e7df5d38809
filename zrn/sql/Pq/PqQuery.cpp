#define ZRN_SOURCE_FILE "zrn/sql/PqQuery"
#include "zrn/sql/Pq/PqQuery.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace ZRN_NS {
namespace SQL {

// The statements a server cursor can be declared for; others that return rows (INSERT ...
// RETURNING, SHOW, EXPLAIN, WITH, ...) are read whole.
static const StmtTypeRow kCursorable[] = {
    {stmtBeginsTrans, "SELECT|VALUES|TABLE"},
    {stmtOther, nullptr},
};

PqQuery::PqQuery(PqConnection* conn) : Query(conn) {
    __placeholder = L'$';
    __sqlLexis = zrnPlatform::kSqlPostgreSQL;
}

PqQuery::~PqQuery() {
    if (!reset())
        ZRN_DRIVER_TRACE_RESET_ERROR();
}

void PqQuery::__destroy() {
    delete this;
}

bool PqQuery::fail(int line, const PGresult* res) {
    return conn()->failWithClientMessage(ZRN_SOURCE_W, line, res);
}

bool PqQuery::getValue(int column, const char*& value, size_t& length) const {
    ZRN_ASSERT(__res.get() != NULL);
    if (PQgetisnull(__res.get(), __row, column))
        return false;
    value = PQgetvalue(__res.get(), __row, column);
    length = (size_t)PQgetlength(__res.get(), __row, column);
    return true;
}

bool PqQuery::setParam(int index, int oid, const char* value, size_t length, int format) {
    values()[index] = value;
    types()[index] = (Oid)oid;
    lengths()[index] = (int)length;
    formats()[index] = format;
    return true;
}

void PqQuery::closeCursor(bool& ok, bool surelyOpen) {
    // A cursor ends with the transaction it was declared in: after a commit or rollback (or in a
    // failed transaction, which only a rollback ends) there is nothing left to close, and a CLOSE
    // would fail for a cursor that no longer exists.
    // A cursor left before its last row may belong to a transaction already ended, while another
    // one is open now: the server's list of cursors says whether it is still there.
    PGconn* handle = conn()->connHandle();
    // A cursor declared outside a transaction (WITH HOLD) lives until it is closed, but no
    // statement runs in a failed transaction.
    bool open = surelyOpen || (__holdCursor && PQtransactionStatus(handle) != PQTRANS_INERROR);
    if (!open && PQtransactionStatus(handle) == PQTRANS_INTRANS) {
        const char* name = __cursorName.data();
        PqResult res(PQexecParams(handle, "SELECT 1 FROM pg_cursors WHERE name = $1", 1, nullptr, &name, nullptr,
                                  nullptr, 0));
        if (res.status() != PGRES_TUPLES_OK) {
            if (ok)
                fail(__LINE__, res.get());
            ok = false;
        }
        open = res.status() == PGRES_TUPLES_OK && PQntuples(res.get()) > 0;
    }
    if (open) {
        ByteString text = ByteString("CLOSE ") + __cursorName;
        PqResult res(PQexec(handle, text.data()));
        if (res.status() != PGRES_COMMAND_OK && ok) {
            fail(__LINE__, res.get());
            ok = false;
        }
    }
    __cursorName = ByteString();
    __holdCursor = false;
}

bool PqQuery::reset() {
    __eof = true;
    __affectedRows = -1;
    __fields.clear();
    __fieldCount = 0;
    __plannedFields = 0;
    __params.clear();
    __paramCount = 0;
    __endLoad(false);
    __block.reset();
    __res.reset();
    __row = -1;

    bool ok = true;
    if (!__cursorName.isEmpty())
        closeCursor(ok, false);
    __sql = ByteString();
    if (!__stmtName.isEmpty()) {
        ByteString text = ByteString("DEALLOCATE ") + __stmtName;
        PqResult res(PQexec(conn()->connHandle(), text.data()));
        if (res.status() != PGRES_COMMAND_OK && ok) {
            fail(__LINE__, res.get());
            ok = false;
        }
        __stmtName = ByteString();
    }
    return ok;
}

bool PqQuery::__prepare(const char* sql, size_t len, size_t _paramCount) {
    if (!reset())
        return false;
    PGconn* handle = conn()->connHandle();
    __number = conn()->nextStatementNumber();
    ByteString name = ByteString::format("stmt_%d", __number);
    ByteString text(sql, len);
    PqResult res(PQprepare(handle, name.data(), text.data(), 0, nullptr));
    if (res.status() != PGRES_COMMAND_OK)
        return fail(__LINE__, res.get());
    // Kept at once, so that a failure from here on still releases the statement on the server.
    __stmtName = name;
    res.reset(PQdescribePrepared(handle, name.data()));
    if (res.status() != PGRES_COMMAND_OK)
        return fail(__LINE__, res.get());

    ZRN_ASSERT((__params.isEmpty()) && (Query::__paramCount == 0) && (__block == NULL));
    int nparams = PQnparams(res.get());
    if (!sameMarkerCount(conn(), (size_t)nparams, _paramCount, ZRN_SOURCE_W, __LINE__))
        return false;
    if (nparams > 0) {
        __block.reset(new (std::nothrow) char[20 * (size_t)nparams]());
        if (!__block || !__params.create((size_t)nparams)) {
            __block.reset();
            conn()->setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        __paramCount = (size_t)nparams;
        for (int i = 0; i < nparams; ++i)
            __params[i].init(this, i, res.get());
    }
    __plannedFields = (size_t)PQnfields(res.get());
    if (__plannedFields > 0 && conn()->cursorBatch() >= 0 && getStmtType(kCursorable, sql, len) != stmtOther)
        __sql = text;
    return true;
}

bool PqQuery::createFields(PGresult* description) {
    // A statement run again keeps its columns: the core holds their addresses.
    if (__fieldCount == __plannedFields && !__fields.isEmpty())
        return true;
    __fieldCount = 0;
    if (!__fields.create(__plannedFields)) {
        conn()->setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    for (size_t j = 0; j < __plannedFields; ++j) {
        if (!__fields[j].init(this, (int)j, description)) {
            __fields.clear();
            return false;
        }
    }
    __fieldCount = __plannedFields;
    return true;
}

bool PqQuery::__execute() {
    ZRN_ASSERT(!__stmtName.isEmpty());
    PGconn* handle = conn()->connHandle();
    // A run again starts over: the rows or the cursor of the previous run are given up.
    bool ok = true;
    if (!__cursorName.isEmpty())
        closeCursor(ok, false);
    if (!ok)
        return false;
    __endLoad(false);
    __res.reset();
    __row = -1;
    __eof = true;
    int n = (int)__paramCount;
    const char* const* vals = n > 0 ? values() : nullptr;
    const int* lens = n > 0 ? lengths() : nullptr;
    const int* fmts = n > 0 ? formats() : nullptr;

    if (__sql.isEmpty()) {
        PqResult res(PQexecPrepared(handle, __stmtName.data(), n, vals, lens, fmts, 0));
        conn()->syncTransState();
        switch (res.status()) {
        case PGRES_COMMAND_OK: {
            const char* count = PQcmdTuples(res.get());
            __affectedRows = strtoll(count ? count : "", nullptr, 10);
            break;
        }
        case PGRES_TUPLES_OK:
            if (!createFields(res.get()))
                return false;
            binaryRows(false);
            ZRN_ASSERT(PQnfields(res.get()) > 0);
            __res.reset(res.release());
            __eof = false;
            break;
        default:
            return fail(__LINE__, res.get());
        }
    } else {
        // Outside a transaction the cursor is declared WITH HOLD: the server keeps the result
        // (rather than the client) until it is read or closed.
        bool hold = PQtransactionStatus(handle) == PQTRANS_IDLE;
        ByteString cursor = ByteString::format("curs_%d", __number);
        ByteString text = ByteString("DECLARE ") + cursor + (hold ? " CURSOR WITH HOLD FOR " : " CURSOR FOR ") + __sql;
        PqResult res(PQexecParams(handle, text.data(), n, n > 0 ? types() : nullptr, vals, lens, fmts, 0));
        conn()->syncTransState();
        if (res.status() != PGRES_COMMAND_OK)
            return fail(__LINE__, res.get());
        __cursorName = cursor;
        __holdCursor = hold;
        __fetchRows = 1;
        __eof = false;
        res.reset(PQdescribePortal(handle, cursor.data()));
        if (res.status() != PGRES_COMMAND_OK)
            return fail(__LINE__, res.get());
        if (!createFields(res.get()))
            return false;
        // Where every column reads its binary form as its text, the rows come in the binary format,
        // so that the client holds a bytea's bytes rather than their hex text, twice as long.
        bool binary = true;
        for (size_t j = 0; j < __fieldCount; ++j)
            binary = binary && PqField::readsBinary((int)PQftype(res.get(), (int)j));
        binaryRows(binary);
    }
    clearParams();
    return true;
}

void PqQuery::binaryRows(bool binary) {
    __binaryRows = binary;
    for (size_t j = 0; j < __fieldCount; ++j)
        __fields[j].setBinary(binary);
}

void PqQuery::clearParams() {
    if (__paramCount > 0)
        memset(__block.get(), 0, 20 * __paramCount);
    for (size_t i = 0; i < __paramCount; ++i)
        __params[i].clearValue();
}

namespace {

// Whether any of the eight bytes of w is a backslash, tab, newline or carriage return: a byte of
// x is zero where (x - 1) borrows into its top bit and x's own top bit is clear.
bool holdsEscaped(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    const auto zeroByte = [](uint64_t x) { return (x - ones) & ~x & tops; };
    return (zeroByte(w ^ ones * '\\') | zeroByte(w ^ ones * '\t') | zeroByte(w ^ ones * '\n') |
            zeroByte(w ^ ones * '\r')) != 0;
}

// Text bytes with COPY's text format escapes for the backslash and the tab, newline and carriage
// return that would end a value or a row. Eight bytes without any are passed over at once.
void appendEscaped(std::string& out, const char* text, size_t length) {
    const char* run = text;
    const char* end = text + length;
    for (const char* p = text; p < end;) {
        if (end - p >= 8) {
            uint64_t word;
            memcpy(&word, p, 8);
            if (!holdsEscaped(word)) {
                p += 8;
                continue;
            }
        }
        const char c = *p++;
        if (c != '\\' && c != '\t' && c != '\n' && c != '\r')
            continue;
        out.append(run, (size_t)(p - 1 - run));
        out += '\\';
        out += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        run = p;
    }
    out.append(run, (size_t)(end - run));
}

uint64_t bigEndian(const char* value, int length) {
    uint64_t bits = 0;
    for (int i = 0; i < length; ++i)
        bits = bits << 8 | (unsigned char)value[i];
    return bits;
}

template <class T>
void appendNumber(std::string& out, T value) {
    char text[32];
    out.append(text, (size_t)(std::to_chars(text, text + sizeof text, value).ptr - text));
}

// A float as the shortest text that reads back as the same number, or the server's words for an
// infinity and NaN.
template <class F>
void appendFloat(std::string& out, F value) {
    if (std::isnan(value))
        out += "NaN";
    else if (std::isinf(value))
        out += value < 0 ? "-Infinity" : "Infinity";
    else
        appendNumber(out, value);
}

// A value in the binary format a parameter sends it in, as the type's text input reads it (a type
// and length hasBinaryText takes).
void appendBinary(std::string& out, int oid, const char* value, int length) {
    switch (oid) {
    case oidInt2: appendNumber(out, (int16_t)bigEndian(value, length)); break;
    case oidInt4: appendNumber(out, (int32_t)bigEndian(value, length)); break;
    case oidInt8: appendNumber(out, (int64_t)bigEndian(value, length)); break;
    case oidFloat4: {
        const uint32_t bits = (uint32_t)bigEndian(value, length);
        float f;
        memcpy(&f, &bits, 4);
        appendFloat(out, f);
        break;
    }
    case oidFloat8: {
        const uint64_t bits = bigEndian(value, length);
        double d;
        memcpy(&d, &bits, 8);
        appendFloat(out, d);
        break;
    }
    case oidBool: out += value[0] != 0 ? 't' : 'f'; break;
    default: break;
    }
}

// Whether appendBinary writes the text of a value of the type and length.
bool hasBinaryText(int oid, int length) {
    switch (oid) {
    case oidInt2: return length == 2;
    case oidInt4:
    case oidFloat4: return length == 4;
    case oidInt8:
    case oidFloat8: return length == 8;
    case oidBool: return length == 1;
    default: return false;
    }
}

// Types whose values a parameter sends as their bytes (bytea and the text types, in binary format):
// in a load they go as escaped text or hexadecimal, a piece at a time.
bool sentAsBytes(int oid) {
    switch (oid) {
    case oidBytea:
    case oidText:
    case oidJson:
    case oidBpchar:
    case oidVarchar: return true;
    default: return false;
    }
}

// Bytes as the hexadecimal digits of the bytea input.
void appendHex(std::string& out, const char* value, size_t length) {
    static const char digits[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + 2 * length);
    for (size_t i = 0; i < length; ++i) {
        out[at + 2 * i] = digits[(unsigned char)value[i] >> 4];
        out[at + 2 * i + 1] = digits[(unsigned char)value[i] & 15];
    }
}

}  // namespace

// Rows go to the client library a piece of this size at a time; a text or bytes longer than that go
// in pieces of their own, so that no whole copy of them is made on the way.
constexpr size_t kLoadPiece = 1 << 16;

bool PqQuery::__startLoad(const char* sql, size_t len) {
    __endLoad(false);
    // A transaction begun since the last statement begins with the load, in one round trip.
    const ByteString text = conn()->takeBegin() ? ByteString("BEGIN;") + ByteString(sql, len) : ByteString(sql, len);
    PqResult res(PQexec(conn()->connHandle(), text.data()));
    conn()->syncTransState();
    if (res.status() != PGRES_COPY_IN)
        return fail(__LINE__, res.get());
    __loading = true;
    return true;
}

bool PqQuery::sendRows() {
    const bool sent = PQputCopyData(conn()->connHandle(), __rows.data(), (int)__rows.size()) == 1;
    __rows.clear();
    return sent || fail(__LINE__);
}

bool PqQuery::__addRow() {
    if (!__loading) {
        conn()->setErrorStatus(eNotAvailable, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    // Every value is known to have a text before any of the row goes out.
    for (size_t i = 0; i < __paramCount; ++i) {
        if (values()[i] != nullptr && formats()[i] != 0 && !sentAsBytes((int)types()[i]) &&
            !hasBinaryText((int)types()[i], lengths()[i])) {
            conn()->setErrorStatus(eNotSupportDataType, ZRN_SOURCE_W, __LINE__);
            return false;
        }
    }
    for (size_t i = 0; i < __paramCount; ++i) {
        if (i > 0)
            __rows += '\t';
        const char* value = values()[i];
        const int type = (int)types()[i];
        if (value == nullptr) {
            __rows += "\\N";
            continue;
        }
        const size_t length = (size_t)lengths()[i];
        if (formats()[i] != 0 && !sentAsBytes(type)) {
            appendBinary(__rows, type, value, (int)length);
            continue;
        }
        const bool hex = formats()[i] != 0 && type == oidBytea;
        if (hex)
            __rows += "\\\\x";  // the bytea input's \x, its backslash escaped
        for (size_t at = 0; at < length;) {
            const size_t n = std::min(length - at, kLoadPiece);
            if (hex)
                appendHex(__rows, value + at, n);
            else
                appendEscaped(__rows, value + at, n);
            at += n;
            if (__rows.size() >= kLoadPiece && !sendRows())
                return false;
        }
    }
    __rows += '\n';
    clearParams();
    return __rows.size() < kLoadPiece || sendRows();
}

bool PqQuery::__endLoad(bool keep) {
    if (!__loading) {
        if (!keep)
            return true;
        conn()->setErrorStatus(eNotAvailable, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __loading = false;
    PGconn* handle = conn()->connHandle();
    bool sent = !keep || __rows.empty() || PQputCopyData(handle, __rows.data(), (int)__rows.size()) == 1;
    __rows.clear();
    // The end goes out whatever happens; the server's answer tells the outcome.
    sent = PQputCopyEnd(handle, keep && sent ? nullptr : "the load was abandoned") == 1 && sent;
    bool ok = true;
    for (PqResult res(PQgetResult(handle)); res.get() != nullptr; res.reset(PQgetResult(handle))) {
        if (res.status() == PGRES_COMMAND_OK && ok) {
            const char* count = PQcmdTuples(res.get());
            __affectedRows = strtoll(count ? count : "", nullptr, 10);
        } else if (ok && keep) {
            fail(__LINE__, res.get());
            ok = false;
        }
    }
    conn()->syncTransState();
    if (!keep)
        return true;
    return ok && (sent || fail(__LINE__));
}

// What a FETCH brings at once, about: where rows are large they come fewer at a time, down to one.
constexpr size_t kFetchBytes = 1 << 20;

bool PqQuery::__fetch() {
    if (__res)
        ++__row;
    if (!__cursorName.isEmpty() && (!__res || __row >= PQntuples(__res.get()))) {
        const int batch = std::min(conn()->cursorBatch(), __fetchRows);
        __fetchedAtOnce = batch > 1 ? (size_t)batch : 1;
        ByteString text = ByteString("FETCH ") + (batch == 0 ? ByteString("NEXT") : ByteString::valueOf(batch)) +
                          " IN " + __cursorName;
        // The rows read are given up before the next ones arrive.
        __res.reset();
        PqResult res(PQexecParams(conn()->connHandle(), text.data(), 0, nullptr, nullptr, nullptr, nullptr,
                                  __binaryRows ? 1 : 0));
        if (res.status() != PGRES_TUPLES_OK)
            return fail(__LINE__, res.get());
        __res.reset(res.release());
        __row = 0;
        const size_t rows = (size_t)PQntuples(__res.get());
        if (rows > 0)
            __fetchRows = (int)std::clamp(kFetchBytes * rows / std::max(PQresultMemorySize(__res.get()), (size_t)1),
                                          (size_t)1, (size_t)INT_MAX);
    }
    bool ok = true;
    if (__res && __row >= PQntuples(__res.get())) {
        __eof = true;
        if (!__cursorName.isEmpty())
            closeCursor(ok, true);  // the FETCH just now found it
    }
    return ok;
}

ZRN_DRIVER_QUERY_ITEMS(PqQuery)

}  // namespace SQL
}  // namespace ZRN_NS
