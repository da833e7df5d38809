// A small driver plug-in that keeps its rows in memory, so the SQL layer runs end to end through
// a real dlopen without a database. It is not one of the product drivers.
//
// Statements of a query (after marker rewriting):
//   SELECT <item>, ...   one row; item = TYPE NAME = 'literal' | TYPE NAME = NULL
//                        TYPE: INT1..INT8, UINT1..UINT8, FLOAT4, FLOAT8, NUMERIC, DATE 'y m d',
//                        TIME / TIMETZ 'h m s frac [tz]', TIMESTAMP / TIMESTAMPTZ 'y m d h m s frac [tz]',
//                        INTERVAL / INTERVALYM / INTERVALDS 'y mo d h m s frac', TEXT, LONGTEXT, CLOB,
//                        BINARY / LONGBINARY / BLOB (hex digits)
//   ECHO ...             one row holding the parameters as bound (column type = SQL type,
//                        server type name = value type)
//   STATS                the module's counters OPENS, COMMITS, ROLLBACKS
//   UPDATE ...           no result set, 3 affected rows
//   MULTI                two result sets of one column each
//   PARAMS n ...         reports n parameters whatever the markers were
//   FAIL message         prepare fails with that server message
// Connection statements: BEGIN, COMMIT, ROLLBACK, FAIL message, BADUTF8; anything else succeeds.
// Connection string: PASSWORD must be "secret" when given; PLACEHOLDER=$ or : numbers markers;
// SERVER=text fails the open with a message that repeats the text (as a client names a host).
#define ZRN_SOURCE_FILE "tests/sql/MemDriver"
#include "zrn/CharsetDecoder.h"
#include "zrn/ListedHashMap.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLInterface.h"
#include "zrn/InputStream.h"
#include "zrn/OutputStream.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ZRN_NS;
using namespace ZRN_NS::SQL;

namespace {

// The same title names the connection's server and the exported driver record.
const wchar_t SERVER_TITLE[] = L"MemTest";
const wchar_t* const SOURCE = ZRN_SOURCE_W;

// Counters shared by every connection of the loaded module. opens counts only opens that pass
// every check; commits and rollbacks count COMMIT and ROLLBACK texts, whether they come from
// statements or from the transaction methods. STATS reads them.
std::atomic<int> opens{0}, commits{0}, rollbacks{0};

// A default Cell is NULL; a value is set only by clearing null and filling bytes.
struct Cell {
    bool null = true;
    // Whatever the declared width, every integer and float takes exactly 8 bytes here.
    std::string bytes;  // integers as int64/uint64, floats as double, records and text as they are
};

// Describes a result column; serverType is what serverDataTypeName reports.
struct Column {
    String name;
    DataType type = typeUnknown;
    size_t size = 0;      // the largest value size
    String serverType;
};

class MemQuery;

class MemConnection : public SQL::Connection {
public:
    // Marks the connection as one that can run transactions, so the transaction methods below are
    // reached.
    MemConnection() : Connection(SERVER_TITLE) { __canTransact = true; }
    void destroy() override { delete this; }
    const std::type_info& typeInfo() const override { return typeid(*this); }

    // Sets a server error and keeps the text that __getErrorMessage will hand back.
    void setErrorMessage(const std::string& text, int line) {
        setErrorStatus(eServerError, SOURCE, line);
        __message = text;
    }
    // Sets only an error code, leaving the last server message as it was.
    void fail(Error code, int line) { setErrorStatus(code, SOURCE, line); }
    wchar_t placeholder() const { return __placeholder; }

protected:
    // Fails in the order SERVER, then PASSWORD, before anything is counted; a SERVER entry fails
    // even when the password is right.
    bool __open(const char* connStr, size_t len) override {
        ListedByteStringToByteStringMap map(21);
        splitConnStr(connStr, len, map);
        if (map.find(ByteString("SERVER")) != map.end()) {
            ByteString host = map[ByteString("SERVER")];
            setErrorMessage("could not translate host name \"" + std::string(host.data(), host.length()) + "\"",
                            __LINE__);
            return false;
        }
        // An absent PASSWORD is accepted; only a given value other than "secret" is refused.
        if (map.find(ByteString("PASSWORD")) != map.end() && !(map[ByteString("PASSWORD")] == ByteString("secret"))) {
            setErrorMessage("password authentication failed", __LINE__);
            return false;
        }
        // Only a one-character value is used: PLACEHOLDER=$ gives '$', while an empty, missing or
        // longer value falls back to '?'.
        ByteString ph = map[ByteString("PLACEHOLDER")];
        __placeholder = ph.length() == 1 ? (wchar_t)ph.data()[0] : L'?';
        opens++;
        return true;
    }
    bool __close() override { return true; }
    // Connection-level statements: only FAIL and BADUTF8 fail; every other text succeeds, and some
    // also update state.
    bool __execute(const char* sql, size_t len) override {
        std::string s(sql, len);
        // "FAIL boom" fails with the server message "boom".
        if (s.rfind("FAIL ", 0) == 0) {
            setErrorMessage(s.substr(5), __LINE__);
            return false;
        }
        if (s == "BADUTF8") {
            // The message holds bytes that are not valid UTF-8, so callers that decode it meet bad
            // input.
            setErrorMessage("bad \xff\xfe text", __LINE__);
            return false;
        }
        if (s == "BEGIN")
            __states |= stateInTransaction;
        // COMMIT and ROLLBACK are counted and clear the transaction state even when no BEGIN came
        // first.
        if (s == "COMMIT" || s == "ROLLBACK") {
            (s == "COMMIT" ? commits : rollbacks)++;
            __states &= ~stateInTransaction;
        }
        return true;
    }
    // The transaction methods go through __execute, so their counters and state stay the same as
    // for the text statements.
    bool __startTrans() override { return __execute("BEGIN", 5); }
    bool __commitTrans() override { return __execute("COMMIT", 6); }
    bool __rollbackTrans() override { return __execute("ROLLBACK", 8); }
    bool __createQueryInstance(Query** out) override;
    bool __getErrorMessage(char* buf, size_t* len) override { return copyText(__message, buf, len); }
    bool __getServerInfo(char* buf, size_t* len) override { return copyText("MemTest 1.0", buf, len); }

private:
    // When the text fits with room to spare, *len becomes its length and a NUL follows it;
    // otherwise the first *len bytes are copied with no NUL. For example, "MemTest 1.0" (11 bytes)
    // into a 32-byte buffer gives 11 bytes and a NUL, and into 8 bytes gives 8 bytes.
    static bool copyText(const std::string& text, char* buf, size_t* len) {
        size_t n = text.size();
        if (n < *len) {
            *len = n;
            buf[n] = '\0';
        }
        memcpy(buf, text.data(), *len);
        return true;
    }

    std::string __message;
    wchar_t __placeholder = L'?';
};

// The cast holds because every field here is created by a MemQuery of a MemConnection.
MemConnection* memConnection(Field* field) {
    return static_cast<MemConnection*>(field->connection());
}

// Reads a value of a column in the form a buffer type asks for.
bool readCell(MemConnection* conn, const Column& col, const Cell& cell, void* buf, size_t* size, DataType bufType) {
    // Dispatches on the buffer type the caller asks for; the column type only decides how the
    // stored bytes are read.
    switch (bufType) {
    case typeInteger:
    case typeUInteger: {
        int64_t s = 0;
        uint64_t u = 0;
        bool negative = false;
        // A NUMERIC column is parsed from its text and cut toward zero; a negative value gives 0
        // as its unsigned form, and the negative flag refuses it later.
        if (col.type == typeNumeric) {
            double d = strtod(cell.bytes.c_str(), NULL);
            negative = d < 0;
            s = (int64_t)d;
            u = (uint64_t)(negative ? 0 : d);
        } else if (col.type == typeInteger) {
            memcpy(&s, cell.bytes.data(), 8);
            negative = s < 0;
            u = (uint64_t)s;
        } else {
            memcpy(&u, cell.bytes.data(), 8);
            s = (int64_t)u;
        }
        // The width in bits is worked out before the size check, but it is used only once the size
        // is known to be 1, 2, 4 or 8.
        int bits = (int)*size * 8;
        if (*size != 1 && *size != 2 && *size != 4 && *size != 8) {
            conn->fail(eInvalidBufferSize, __LINE__);
            return false;
        }
        if (bufType == typeInteger) {
            // For 64 bits, only an unsigned column above INT64_MAX fails. Narrower widths need s
            // in [-2^(bits-1), 2^(bits-1)). For example, with an INT1 buffer, 200 fails and -128
            // fits; an unsigned column also needs u below 128.
            bool fits = bits == 64 ? (col.type != typeUInteger || u <= (uint64_t)INT64_MAX)
                                   : (s >= -(1LL << (bits - 1)) && s < (1LL << (bits - 1)) &&
                                      (col.type != typeUInteger || u < (1ULL << (bits - 1))));
            if (!fits) {
                conn->fail(eOutOfRange, __LINE__);
                return false;
            }
            memcpy(buf, &s, *size);  // little-endian: the low bytes
        } else {
            // Negative values never fit. Below 64 bits, u must be under 2^bits; for a 2-byte
            // buffer, 65535 fits and 65536 fails.
            bool fits = !negative && (bits == 64 || u < (1ULL << bits));
            if (!fits) {
                conn->fail(eOutOfRange, __LINE__);
                return false;
            }
            memcpy(buf, &u, *size);
        }
        return true;
    }
    case typeFloat: {
        double d;
        if (col.type == typeNumeric)
            d = strtod(cell.bytes.c_str(), NULL);
        else
            memcpy(&d, cell.bytes.data(), 8);
        // A 4-byte buffer gets the double narrowed to a float, with no range check; only 4 and 8
        // are accepted.
        if (*size == 4) {
            float f = (float)d;
            memcpy(buf, &f, 4);
        } else if (*size == 8) {
            memcpy(buf, &d, 8);
        } else {
            conn->fail(eInvalidBufferSize, __LINE__);
            return false;
        }
        return true;
    }
    case typeDate:
    case typeTime:
    case typeTimeStamp:
    case typeInterval:
        // A calendar record is copied only when the buffer size equals the stored record size
        // exactly.
        if (*size != cell.bytes.size()) {
            conn->fail(eInvalidBufferSize, __LINE__);
            return false;
        }
        memcpy(buf, cell.bytes.data(), *size);
        return true;
    case typeText:
    case typeBinary: {
        // At most the buffer's size is copied, but *size reports the full length, so the caller
        // can see that the value was cut. For example, a 10-byte text into 4 bytes copies 4 and
        // sets *size to 10.
        size_t n = cell.bytes.size() < *size ? cell.bytes.size() : *size;
        memcpy(buf, cell.bytes.data(), n);
        *size = cell.bytes.size();
        return true;
    }
    case typeOutputStream: {
        // Here buf is an OutputStream, not memory; up to *size bytes are written, and *size
        // becomes the number written.
        size_t n = cell.bytes.size() < *size ? cell.bytes.size() : *size;
        try {
            static_cast<OutputStream*>(buf)->write(cell.bytes.data(), n);
        } catch (Exception* e) {
            // The thrown exception is destroyed here and becomes an ordinary failure.
            conn->setErrorMessage("stream failed", __LINE__);
            e->destroy();
            return false;
        }
        *size = n;
        return true;
    }
    default:
        conn->fail(eNotSupportDataType, __LINE__);
        return false;
    }
}

class MemField : public SQL::Field {
public:
    // There is no handle of its own; the query, column and cell come later from init.
    MemField() : Field(NULL) { __keepsCalendarText = true; }
    // Points at a column and a cell held in the query's vectors; buildFields calls init again
    // after each execute, because those vectors are refilled.
    void init(Query* query, const Column* col, const Cell* cell) {
        __queryHandle = query;
        __col = col;
        __cell = cell;
        __name = col->name;
        __dataType = col->type;
    }
    const wchar_t* serverDataTypeName() const override { return __col->serverType.data(); }
    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    // With maxSize, the column's largest size is reported. Otherwise NULL reports (size_t)-1, a
    // number reports its declared width (an INT4 reports 4, though 8 bytes are kept), and any
    // other value reports its byte length.
    bool __getDataSize(size_t* size, bool maxSize) override {
        // Numbers are kept in 8 bytes; their size is the column's width.
        bool number = __dataType == typeInteger || __dataType == typeUInteger || __dataType == typeFloat;
        *size = maxSize ? __col->size : __cell->null ? (size_t)-1 : number ? __col->size : __cell->bytes.size();
        return true;
    }
    bool __getData(void* buf, size_t* size, DataType bufType) override {
        // Reading a NULL is refused before any buffer type is looked at.
        if (__cell->null) {
            memConnection(this)->fail(eValueIsNull, __LINE__);
            return false;
        }
        return readCell(memConnection(this), *__col, *__cell, buf, size, bufType);
    }

private:
    const Column* __col = NULL;
    const Cell* __cell = NULL;
};

// The public members are read by MemQuery::__execute when an ECHO statement returns the bound
// values.
class MemParam : public SQL::Param {
public:
    MemParam() : Param(NULL) {}
    void init(Query* query) { __queryHandle = query; }
    const wchar_t* serverDataTypeName() const override { return L"MEMPARAM"; }
    const std::type_info& typeInfo() const override { return typeid(*this); }
    // After setNull, ECHO sees typeUnknown and reports the parameter as a text column.
    void setNull() override {
        __cell = Cell();
        __valType = typeUnknown;
    }

    Cell __cell;
    DataType __valType = typeUnknown;
    DataType __sqlType = typeUnknown;
    size_t __size = 0;

protected:
    // Integers are sign- or zero-extended, and floats widened to double, into 8 bytes; any other
    // width fails with eInvalidDataSize. Nothing is stored until the end, so a failed bind leaves
    // the earlier value in place.
    bool __setData(void* data, size_t size, DataType valType, DataType sqlType) override {
        Cell cell;
        cell.null = false;
        switch (valType) {
        case typeInteger: {
            int64_t v = 0;
            if (size == 1) v = *(int8_t*)data;
            else if (size == 2) v = *(int16_t*)data;
            else if (size == 4) v = *(int32_t*)data;
            else if (size == 8) v = *(int64_t*)data;
            else return fail(eInvalidDataSize);
            cell.bytes.assign((char*)&v, 8);
            break;
        }
        case typeUInteger: {
            uint64_t v = 0;
            if (size == 1) v = *(uint8_t*)data;
            else if (size == 2) v = *(uint16_t*)data;
            else if (size == 4) v = *(uint32_t*)data;
            else if (size == 8) v = *(uint64_t*)data;
            else return fail(eInvalidDataSize);
            cell.bytes.assign((char*)&v, 8);
            break;
        }
        case typeFloat: {
            double v;
            if (size == 4) v = *(float*)data;
            else if (size == 8) v = *(double*)data;
            else return fail(eInvalidDataSize);
            cell.bytes.assign((char*)&v, 8);
            break;
        }
        case typeInputStream: {
            // size is the number of bytes to read; reading stops at that count or when read
            // returns 0, and a shorter stream keeps only what arrived.
            std::vector<char> chunk(size);
            size_t got = 0;
            try {
                while (got < size) {
                    size_t n = static_cast<InputStream*>(data)->read(chunk.data() + got, size - got);
                    if (n == 0) break;
                    got += n;
                }
            } catch (Exception* e) {
                e->destroy();
                memConnection(this)->setErrorMessage("stream failed", __LINE__);
                return false;
            }
            cell.bytes.assign(chunk.data(), got);
            break;
        }
        // Any other value type (text, binary, calendar records) is copied byte for byte.
        default:
            cell.bytes.assign((const char*)data, size);
            break;
        }
        __cell = cell;
        __dataType = sqlType;
        __valType = valType;
        __sqlType = sqlType;
        __size = size;
        return true;
    }

private:
    bool fail(Error code) {
        memConnection(this)->fail(code, __LINE__);
        return false;
    }
};

class MemQuery : public SQL::Query {
public:
    // The marker character is copied from the connection when the query is created.
    explicit MemQuery(MemConnection* conn) : Query(conn) { __placeholder = conn->placeholder(); }
    ~MemQuery() { reset(); }
    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    void __destroy() override { delete this; }

    bool __prepare(const char* sql, size_t len, size_t paramCount) override {
        // A refused statement keeps the objects of the previous one.
        if (len >= 5 && strncmp(sql, "FAIL ", 5) == 0) {
            static_cast<MemConnection*>(__connHandle)->setErrorMessage(std::string(sql + 5, len - 5), __LINE__);
            return false;
        }
        reset();
        __sql.assign(sql, len);
        // "PARAMS 2 ECHO" sets paramCount to 2 and leaves "ECHO" as the statement: the text is
        // erased up to and including the first space after the count.
        if (__sql.rfind("PARAMS ", 0) == 0) {
            paramCount = (size_t)atoi(__sql.c_str() + 7);
            __sql.erase(0, __sql.find(' ', 7) + 1);
        }
        __columns.clear();
        __row.clear();
        __sets = 1;
        // The kind comes from the statement's prefix: ECHO, STATS, UPDATE and MULTI are
        // recognised, and any other text is parsed as a SELECT.
        __kind = __sql.rfind("ECHO", 0) == 0 ? 'E' : __sql.rfind("STATS", 0) == 0 ? 'S'
                 : __sql.rfind("UPDATE", 0) == 0 ? 'U' : __sql.rfind("MULTI", 0) == 0 ? 'M' : 'Q';
        if (__kind == 'Q' && !parseSelect())
            return false;
        __paramCount = paramCount;
        // Parameters are allocated from the count given, which PARAMS may have replaced, and each
        // one is tied to this query.
        if (paramCount > 0) {
            __params = ZRN_NEW MemParam[paramCount];
            for (size_t i = 0; i < paramCount; i++)
                __params[i].init(this);
        }
        return true;
    }

    // Each execute resets the cursor, the end flag and the affected rows before the result is
    // built.
    bool __execute() override {
        __cursor = 0;
        __eof = true;
        __affectedRows = 0;
        if (__kind == 'E') {
            __columns.clear();
            __row.clear();
            for (size_t i = 0; i < __paramCount; i++) {
                MemParam& p = __params[i];
                Column col;
                col.name = p.name();
                // A NULL or unbound parameter becomes a text column; otherwise the column takes
                // the bound SQL type, and its server type name is the name of the value type.
                col.type = p.__valType == typeUnknown ? typeText : p.__sqlType;
                col.size = p.__size;
                col.serverType = dataTypeName(p.__valType);
                __columns.push_back(col);
                __row.push_back(p.__cell);
            }
        } else if (__kind == 'S') {
            __columns.clear();
            __row.clear();
            const char* names[] = {"OPENS", "COMMITS", "ROLLBACKS"};
            // These read the counters at the moment of execution.
            int64_t values[] = {opens, commits, rollbacks};
            for (int i = 0; i < 3; i++) {
                __columns.push_back(Column{String(UTF8Decoder::decode(names[i], strlen(names[i]))), typeInteger, 8,
                                           L"INT8"});
                Cell c;
                c.null = false;
                c.bytes.assign((char*)&values[i], 8);
                __row.push_back(c);
            }
        } else if (__kind == 'M') {
            makeMulti();
        } else if (__kind == 'U') {
            __affectedRows = 3;
        }
        // There is one row when there are any columns; UPDATE has none, so it returns no rows and
        // 3 affected rows.
        __rows = __columns.empty() ? 0 : 1;
        buildFields();
        return true;
    }

    // The cursor moves forward at most __rows times; after that the call still succeeds, with eof
    // set.
    bool __fetch() override {
        if (__cursor < __rows) {
            __cursor++;
            __eof = false;
        } else {
            __eof = true;
        }
        return true;
    }

    // Only MULTI has a second set: the first call moves __sets from 1 to 2 and rebuilds the one
    // column; the next call reports no more results.
    bool __moreResults(bool* more) override {
        if (__kind != 'M')
            return Query::__moreResults(more);
        *more = __sets < 2;
        if (*more) {
            __sets++;
            makeMulti();
            __rows = 1;
            __cursor = 0;
            buildFields();
        }
        return true;
    }

    bool __getField(size_t index, Field** out) override {
        *out = &__fields[index];
        return true;
    }
    bool __getParam(size_t index, Param** out) override {
        *out = &__params[index];
        return true;
    }

private:
    // Runs on every successful prepare and in the destructor, so the arrays never outlive the
    // query.
    void reset() {
        delete[] __fields;
        delete[] __params;
        __fields = NULL;
        __params = NULL;
        __fieldCount = 0;
        __paramCount = 0;
    }

    // A single column named SET that holds the current set number: 1 for the first set, 2 for the
    // second.
    void makeMulti() {
        __columns.assign(1, Column{String(L"SET"), typeInteger, 8, L"INT8"});
        Cell c;
        c.null = false;
        int64_t v = __sets;
        c.bytes.assign((char*)&v, 8);
        __row.assign(1, c);
    }

    // Field objects stay while the column count does, so wrappers taken before a repeated
    // execute remain valid; they are pointed at the new columns.
    void buildFields() {
        // A result with no columns leaves __fields NULL and returns early, so eof stays at the
        // true that __execute set.
        if (__fields == NULL || __fieldCount != __columns.size()) {
            delete[] __fields;
            __fields = NULL;
            __fieldCount = __columns.size();
            if (__fieldCount == 0)
                return;
            __fields = ZRN_NEW MemField[__fieldCount];
        }
        for (size_t i = 0; i < __fieldCount; i++)
            __fields[i].init(this, &__columns[i], &__row[i]);
        // Set only after fields exist, so a result with columns starts out not at its end.
        __eof = false;
    }

    bool invalid(int line) {
        static_cast<MemConnection*>(__connHandle)->setErrorMessage("syntax error", line);
        return false;
    }

    // SELECT TYPE NAME = 'literal', ...
    bool parseSelect() {
        // Each item is TYPE NAME = value, and items are separated by spaces or commas.
        const char* p = __sql.c_str();
        if (strncmp(p, "SELECT ", 7) != 0)
            return invalid(__LINE__);
        p += 7;
        while (*p) {
            while (*p == ' ' || *p == ',')
                p++;
            if (!*p)
                break;
            char type[32] = {}, name[64] = {};
            int used = 0;
            // %n records how far the pattern matched; a used of 0 means " = " was not found. For
            // example, "INT4 a = '5'" gives type "INT4" and name "a".
            if (sscanf(p, "%31s %63[^ =] = %n", type, name, &used) < 2 || used == 0)
                return invalid(__LINE__);
            p += used;
            Cell cell;
            // Any text starting with NULL is taken as a NULL value; the cell stays NULL with empty
            // bytes.
            if (strncmp(p, "NULL", 4) == 0) {
                p += 4;
            } else if (*p == '\'') {
                std::string lit;
                for (p++; *p; p++) {
                    if (*p == '\'') {
                        // A doubled quote stands for a single quote, so 'it''s' gives it's.
                        if (p[1] == '\'') {
                            lit += '\'';
                            p++;
                            continue;
                        }
                        break;
                    }
                    lit += *p;
                }
                // A literal with no closing quote is a syntax error.
                if (*p != '\'')
                    return invalid(__LINE__);
                p++;
                cell.null = false;
                cell.bytes = lit;
            } else {
                return invalid(__LINE__);
            }
            Column col;
            col.name = UTF8Decoder::decode(name, strlen(name));
            col.serverType = UTF8Decoder::decode(type, strlen(type));
            // typeOf sets the column's type and size and turns the literal text into stored bytes.
            if (!typeOf(type, col, cell))
                return invalid(__LINE__);
            __columns.push_back(col);
            __row.push_back(cell);
        }
        return true;
    }

    static bool typeOf(const std::string& t, Column& col, Cell& cell) {
        const std::string& lit = cell.bytes;
        std::string out;
        long long v[8] = {};
        // Calendar literals are up to 8 space-separated integers, and n is how many were read.
        int n = sscanf(lit.c_str(), "%lld %lld %lld %lld %lld %lld %lld %lld", &v[0], &v[1], &v[2], &v[3], &v[4],
                       &v[5], &v[6], &v[7]);
        // Gives the value at index i when the literal has it, else INT16_MIN. With TIME '10 20 30
        // 500 -210', n is 5 and tz(4) is -210; with '10 20 30 0', it is INT16_MIN.
        auto tz = [&](int i) { return (int16_t)(n > i ? v[i] : INT16_MIN); };
        // The width comes from the digit, so INT2 has size 2; the length check keeps names like
        // INTERVAL out of this branch.
        if (t.rfind("INT", 0) == 0 && t.size() == 4) {
            col.type = typeInteger;
            col.size = (size_t)(t[3] - '0');
            int64_t x = strtoll(lit.c_str(), NULL, 10);
            out.assign((char*)&x, 8);
        } else if (t.rfind("UINT", 0) == 0 && t.size() == 5) {
            col.type = typeUInteger;
            col.size = (size_t)(t[4] - '0');
            uint64_t x = strtoull(lit.c_str(), NULL, 10);
            out.assign((char*)&x, 8);
        } else if (t == "FLOAT4" || t == "FLOAT8") {
            col.type = typeFloat;
            col.size = t == "FLOAT4" ? 4 : 8;
            double x = strtod(lit.c_str(), NULL);
            out.assign((char*)&x, 8);
        } else if (t == "DATE") {
            col.type = typeDate;
            SQL::Date d = {(int16_t)v[0], (uint8_t)v[1], (uint8_t)v[2]};
            out.assign((char*)&d, sizeof d);
        } else if (t == "TIME" || t == "TIMETZ") {
            col.type = t == "TIME" ? typeTime : typeTimeTz;
            SQL::Time d = {};
            d.hour = (uint8_t)v[0], d.min = (uint8_t)v[1], d.sec = (uint8_t)v[2], d.frac = (uint32_t)v[3];
            d.tzoff = tz(4);
            out.assign((char*)&d, sizeof d);
        } else if (t == "TIMESTAMP" || t == "TIMESTAMPTZ") {
            col.type = t == "TIMESTAMP" ? typeTimeStamp : typeTimeStampTz;
            SQL::TimeStamp d = {};
            d.year = (int16_t)v[0], d.month = (uint8_t)v[1], d.day = (uint8_t)v[2];
            d.hour = (uint8_t)v[3], d.min = (uint8_t)v[4], d.sec = (uint8_t)v[5], d.frac = (uint32_t)v[6];
            d.tzoff = tz(7);
            out.assign((char*)&d, sizeof d);
        } else if (t == "INTERVAL" || t == "INTERVALYM" || t == "INTERVALDS") {
            col.type = t == "INTERVAL" ? typeInterval : t == "INTERVALYM" ? typeIntervalYm : typeIntervalDs;
            SQL::Interval d = {};
            d.years = (int32_t)v[0], d.months = (int8_t)v[1], d.days = (int32_t)v[2];
            d.hours = (int8_t)v[3], d.mins = (int8_t)v[4], d.secs = (int8_t)v[5], d.fracs = (int32_t)v[6];
            out.assign((char*)&d, sizeof d);
        } else if (t == "NUMERIC" || t == "TEXT" || t == "LONGTEXT" || t == "CLOB") {
            col.type = t == "NUMERIC" ? typeNumeric : t == "TEXT" ? typeText : t == "LONGTEXT" ? typeLongText : typeClob;
            out = lit;
            col.size = 4000;
        } else if (t == "BINARY" || t == "LONGBINARY" || t == "BLOB") {
            col.type = t == "BINARY" ? typeBinary : t == "LONGBINARY" ? typeLongBinary : typeBlob;
            // Each pair of hex digits becomes one byte; an odd last digit is dropped.
            for (size_t i = 0; i + 1 < lit.size(); i += 2)
                out += (char)strtol(lit.substr(i, 2).c_str(), NULL, 16);
            col.size = 4000;
        } else {
            return false;
        }
        // Numbers and records get their size from the encoded bytes, which is the size of the
        // record struct for calendar types.
        if (col.size == 0)
            col.size = out.size();
        // A NULL keeps empty bytes, but its column still gets the type and size from TYPE.
        if (!cell.null)
            cell.bytes = out;
        return true;
    }

    std::string __sql;
    char __kind = 'Q';
    int __sets = 1;
    std::vector<Column> __columns;
    std::vector<Cell> __row;
    size_t __rows = 0, __cursor = 0;
    MemField* __fields = NULL;
    MemParam* __params = NULL;
};

// Each query is created for this connection and takes its marker character.
bool MemConnection::__createQueryInstance(Query** out) {
    *out = ZRN_NEW MemQuery(this);
    return true;
}

bool moduleInitialize() { return true; }
bool moduleCleanup() { return true; }
// The loader calls this for each new connection.
SQL::Connection* createConnectionInstance() { return ZRN_NEW MemConnection(); }

}  // namespace

#ifdef ZRN_DEBUG
// The record's debug flag follows the build, so this plug-in matches the core it is built with.
#define MEM_DEBUG 1
#else
#define MEM_DEBUG 0
#endif

// The exported record that the loader reads, with the title and the module functions above.
ZRN_SQL_DRIVER_EXPORT = {
    80, 3007005, L"2024-01-01T00:00:00+0000", MEM_DEBUG, 11, L"ZRN SQL test driver (memory)",
    3005001, SERVER_TITLE, L"3.5.1", moduleInitialize, moduleCleanup, createConnectionInstance,
};
