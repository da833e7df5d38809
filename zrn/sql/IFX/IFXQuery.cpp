// Runs one Informix statement through the client's embedded-SQL calls, each only after
// conn()->setConnection succeeds. __prepare resets everything, prepares the text under a name
// unique to this object and describes its input and output areas. It then lays all result columns
// out in one block and binds one IFXParam per input item. __execute opens a cursor when there are
// result columns and otherwise executes the statement and counts rows, then clears the parameters;
// __fetch reads rows into the block until the cursor ends. reset undoes prepare in order: it
// closes the cursor, frees the cursor, frees the statement and then frees the memory.
#define ZRN_SOURCE_FILE "zrn/sql/IFXQuery"
#include "zrn/sql/IFX/IFXQuery.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ZRN_NS {
namespace SQL {

namespace {

// Kinds passed to esql_locate to find the named statement or cursor for each call.
enum { locStatement = 0x101, locCursor = 0x100, locDeclareStatement = 1, locNewCursor = 0 };

// These types keep their described length on the output item instead of their buffer size; for an
// INTERVAL that length holds the qualifier.
bool keepsEncodedLength(int type) {
    return type == ifx::tDecimal || type == ifx::tMoney || type == ifx::tDateTime || type == ifx::tInterval;
}

}  // namespace

IFXQuery::IFXQuery(IFXConnection* conn) : Query(conn) {
    __sqlLexis = zrnPlatform::kSqlInformix;
    char name[40];
    // The names come from the object's address in hex, so two live queries never share a statement
    // or cursor name on the client.
    snprintf(name, sizeof name, "stmt_%zx", (size_t)this);
    __stmtName = ByteString(name, (size_t)-1);
    snprintf(name, sizeof name, "curs_%zx", (size_t)this);
    __cursorName = ByteString(name, (size_t)-1);
}

IFXQuery::~IFXQuery() {
    // A destructor cannot report failure, so a reset error is only traced.
    if (!reset())
        ZRN_DRIVER_TRACE_RESET_ERROR();
}

void IFXQuery::__destroy() {
    delete this;
}

bool IFXQuery::failClient(int line) {
    conn()->setErrorHandle(ZRN_SOURCE_W, line);
    return false;
}

bool IFXQuery::failMemory(int line, bool clearText) {
    if (clearText)
        conn()->failWithoutText(eOutOfMemory, ZRN_SOURCE_W, line);
    else
        conn()->setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, line);
    return false;
}

bool IFXQuery::reset() {
    bool ok = true;
    // Every step runs; the first failure is the one recorded.
    auto check = [&](int line) {
        if (ok && ifx::sqlcode() < 0)
            ok = failClient(line);
    };
    // A failure to make the connection current does not stop the steps below; the memory is freed
    // regardless.
    if (!conn()->setConnection(ZRN_SOURCE_W, __LINE__))
        ok = false;
    if (__open) {
        __open = false;
        esql_close(1, esql_locate(1, __cursorName.data(), locCursor));
        check(__LINE__);
    }
    if (__declared) {
        __declared = false;
        esql_free(__cursorName.data());
        check(__LINE__);
    }
    // The statement name is freed only when describe left an area.
    if (__inArea || __outArea) {
        esql_free(__stmtName.data());
        check(__LINE__);
    }
    // Members return to their unprepared state, so later calls see no statement, cursor or
    // columns.
    __eof = true;
    __affectedRows = -1;
    __stmtType = stmtOther;
    __fields.clear();
    __params.clear();
    __fieldCount = 0;
    __paramCount = 0;
    free(__outBlock);
    __outBlock = nullptr;
    free(__outArea);
    __outArea = nullptr;
    free(__inArea);
    __inArea = nullptr;
    return ok;
}

bool IFXQuery::__prepare(const char* sql, size_t len, size_t paramCount) {
    if (!reset())
        return false;
    // The statement type is taken from the text here and handed to afterStatement after each
    // execution without a cursor.
    __stmtType = IFXConnection::statementType(sql, len);
    if (!conn()->setConnection(ZRN_SOURCE_W, __LINE__))
        return false;
    esql_prepare(1, __stmtName.data(), sql, 0, 0, -1, 0, 0);
    if (ifx::sqlcode() < 0)
        return failClient(__LINE__);
    esql_describe_input(1, esql_locate(1, __stmtName.data(), locStatement), &__inArea, 0);
    if (ifx::sqlcode() < 0)
        return failClient(__LINE__);
    esql_describe(1, esql_locate(1, __stmtName.data(), locStatement), &__outArea, 0);
    if (ifx::sqlcode() < 0)
        return failClient(__LINE__);
    if (__outArea && !initFields())
        return false;
    // With a paramCount of 0, no IFXParam is created and __paramCount stays 0.
    if (paramCount != 0) {
        // A missing area or a negative count is taken as 0 markers.
        size_t n = (size_t)(__inArea && __inArea->count > 0 ? __inArea->count : 0);
        if (!sameMarkerCount(conn(), n, paramCount, ZRN_SOURCE_W, __LINE__))
            return false;
        if (n > 0) {
            if (!__params.create(n))
                return failMemory(__LINE__, false);
            for (size_t i = 0; i < n; ++i)
                __params[i].init(this, &__inArea->items[i]);
        }
        __paramCount = n;
    }
    return true;
}

bool IFXQuery::initFields() {
    ZRN_ASSERT((Query::__fieldCount == 0) && (__fields.isEmpty()) && (__outBlock == NULL));
    int count = __outArea->count;
    if (count <= 0)
        return true;
    // Each column's place and size from its described length, taken before the length becomes
    // the buffer's size (a VARCHAR's buffer is one byte longer than its described length).
    std::vector<int> offsets((size_t)count);
    int offset = 0;
    for (int i = 0; i < count; ++i) {
        ifx::Item& item = __outArea->items[i];
        int type = item.type & 0xff;
        // Each column is moved to its type's alignment before its place is taken.
        offset = esql_type_align(offset, type);
        int size = esql_type_size(type, item.len);
        offsets[(size_t)i] = offset;
        if (!keepsEncodedLength(type))
            item.len = size;
        offset += size;
    }
    if (offset > 0) {
        // One zeroed block serves all columns; the data pointers can be set only after the loop
        // has summed its size.
        __outBlock = static_cast<char*>(calloc(1, (size_t)offset));
        if (!__outBlock)
            return failMemory(__LINE__, true);
        for (int i = 0; i < count; ++i)
            __outArea->items[i].data = __outBlock + offsets[(size_t)i];
    }
    if (!__fields.create((size_t)count))
        return failMemory(__LINE__, false);
    __fieldCount = (size_t)count;
    for (int i = 0; i < count; ++i) {
        if (!__fields[(size_t)i].init(this, &__outArea->items[i]))
            return false;
    }
    return true;
}

bool IFXQuery::__execute() {
    if (!conn()->setConnection(ZRN_SOURCE_W, __LINE__))
        return false;
    if (__outArea && __outArea->count > 0) {
        // The cursor is declared once per prepared statement and reused by later executions.
        if (!__declared) {
            esql_declare(1, esql_locate(1, __cursorName.data(), locNewCursor), __cursorName.data(),
                         esql_locate(1, __stmtName.data(), locDeclareStatement), 0, 0);
            if (ifx::sqlcode() < 0)
                return failClient(__LINE__);
            __declared = true;
        }
        // An open cursor is closed first, so a second execution restarts the rows.
        if (__open) {
            esql_close(1, esql_locate(1, __cursorName.data(), locCursor));
            __open = false;
            if (ifx::sqlcode() < 0)
                return failClient(__LINE__);
        }
        esql_open(1, esql_locate(1, __cursorName.data(), locCursor), inputs(), 0, 0, inputs() ? 1 : 0, 0);
        if (ifx::sqlcode() < 0)
            return failClient(__LINE__);
        __open = true;
        __eof = false;
    } else {
        // Without result columns the statement runs at once, and the client's row count becomes
        // the affected rows.
        esql_execute(1, esql_locate(1, __stmtName.data(), locStatement), inputs(), 0, 0, 0, 0, 0, 0);
        if (ifx::sqlcode() < 0) {
            __affectedRows = -1;
            return failClient(__LINE__);
        }
        __affectedRows = ifx::processedRows();
        conn()->afterStatement(__stmtType);
    }
    // Reached only on success: each parameter reports its locator status and is cleared to NULL.
    for (size_t i = 0; i < __paramCount; ++i) {
        if (!__params[i].onAfterExecute())
            return false;
    }
    return true;
}

bool IFXQuery::__fetch() {
    if (!conn()->setConnection(ZRN_SOURCE_W, __LINE__))
        return false;
    esql_fetch(1, esql_locate(1, __cursorName.data(), locCursor), 0, __outArea, 0, &ifx::kNextRow);
    int32_t status = ifx::sqlcode();
    if (status == 0) {
        for (size_t i = 0; i < __fieldCount; ++i) {
            if (!__fields[i].onAfterFetch())
                return false;
        }
        return true;
    }
    // A status of 100 is the client's "no more rows": the end of data rather than an error, and
    // the cursor is closed.
    if (status == 100) {
        __eof = true;
        if (__open) {
            __open = false;
            esql_close(1, esql_locate(1, __cursorName.data(), locCursor));
            if (ifx::sqlcode() < 0)
                return failClient(__LINE__);
        }
        return true;
    }
    // The failure is recorded before the close, whose own sqlcode would replace the fetch's.
    failClient(__LINE__);
    // A cursor whose fetch failed is closed at once, its failure recorded.
    if (__open) {
        __open = false;
        esql_close(1, esql_locate(1, __cursorName.data(), locCursor));
    }
    __eof = true;
    return false;
}

ZRN_DRIVER_QUERY_ITEMS(IFXQuery)

}  // namespace SQL
}  // namespace ZRN_NS
