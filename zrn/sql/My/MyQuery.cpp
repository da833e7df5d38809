// Runs prepared statements through the MySQL client API. Preparing creates the client statement
// and one zeroed bind record and parameter object per marker; executing binds and sends the
// parameters, runs the statement, then either records the affected-row count or binds the result
// columns into one block holding the records and an aligned row-data area. Rows are then either
// stored in full or streamed, with the connection marked as streaming for this query until the
// last row is fetched or the rows are dropped. Field objects survive a re-execution that yields as
// many columns.
#define ZRN_SOURCE_FILE "zrn/sql/MyQuery"
#include "zrn/sql/My/MyQuery.h"

#include <cstdlib>

namespace ZRN_NS {
namespace SQL {

// The bind blocks come from the library's tracked allocation.
#ifdef ZRN_DEBUG
#define MY_CALLOC(n) ZRNDebugCalloc(1, (n), false, ZRN_SOURCE_W, __LINE__)
#define MY_REALLOC(p, n) ZRNDebugRealloc((p), (n), false, ZRN_SOURCE_W, __LINE__)
#define MY_FREE(p) ((p) ? ZRNDebugFree((p), ZRN_ALLOC_DEFAULT, ZRN_SOURCE_W, __LINE__) : (void)0)
#else
#define MY_CALLOC(n) calloc(1, (n))
#define MY_REALLOC(p, n) realloc((p), (n))
#define MY_FREE(p) free(p)
#endif

// Fixed-width types get their binary width and date/time types a MYSQL_TIME; others get the
// reported column length, so a column of length 255 gets 255 bytes and one of 65535 gets none.
size_t MyQuery::__TYPE_SIZE(const MYSQL_FIELD* field) {
    switch (field->type) {
    case MYSQL_TYPE_TINY: return 1;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR: return 2;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_INT24: return 4;
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_BIT: return 8;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME: return sizeof(MYSQL_TIME);
    default:
        // Longer values get no row buffer: the field reads them on demand.
        return field->length <= 3000 ? field->length : 0;
    }
}

// Rounds the offset up to the column's alignment, a power of two: offset 5 before a LONG (n = 4)
// gives (5 + 3) & ~3 = 8.
size_t MyQuery::__TYPE_ALIGN(size_t offset, const MYSQL_FIELD* field) {
    size_t n = 1;
    switch (field->type) {
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR: n = 2; break;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_INT24: n = 4; break;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME: n = alignof(MYSQL_TIME); break;
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_LONGLONG: n = 8; break;
    default: break;
    }
    return (offset + n - 1) & ~(n - 1);
}

MyQuery::MyQuery(MyConnection* conn) : Query(conn) {
    __sqlLexis = zrnPlatform::kSqlMariaDB;
    if (conn->connHandle() != nullptr)
        __sqlVersion = mysql_get_server_version(conn->connHandle());
}

// A failing reset can only be traced here; if it stopped before releasing the statement, the
// handle reset below still frees it.
MyQuery::~MyQuery() {
    if (!reset())
        ZRN_DRIVER_TRACE_RESET_ERROR();
    __stmt.reset();
}

void MyQuery::__destroy() {
    delete this;
}

bool MyQuery::failStmt(int line) {
    return conn()->failStatement(__stmt.get(), ZRN_SOURCE_W, line);
}

bool MyQuery::outOfMemory(int line) {
    conn()->setErrorHandle(eOutOfMemory, ZRN_SOURCE_W, line);
    return false;
}

// Records and row data share one allocation, so one free releases both.
void MyQuery::freeOutBinds() {
    if (__outBINDs)
        MY_FREE(__outBINDs);
    __outBINDs = nullptr;
    __outCount = 0;
}

bool MyQuery::reset() {
    __eof = true;
    __affectedRows = -1;
    ZRN_ASSERT(__fields.isEmpty() || Query::__fieldCount > 0);
    ZRN_ASSERT(__params.isEmpty() || Query::__paramCount > 0);
    __fields.clear();
    __params.clear();
    __fieldCount = 0;
    __paramCount = 0;
    freeOutBinds();
    if (__inBINDs)
        MY_FREE(__inBINDs);
    __inBINDs = nullptr;
    if (!__stmt)
        return true;
    // A streaming result is dropped before its statement is closed; on failure the statement stays
    // owned by __stmt.
    if (conn()->streaming() == this && !releaseResult())
        return false;
    // Ownership passes to closeStatement, so the handle never frees it a second time.
    MYSQL_STMT* stmt = __stmt.release();
    if (!conn()->closeStatement(stmt, this))
        return conn()->failClient(ZRN_SOURCE_W, __LINE__);
    return true;
}

bool MyQuery::__prepare(const char* sql, size_t len, size_t paramCount) {
    if (!reset())
        return false;
    if (!conn()->refuseWhileStreaming(this, ZRN_SOURCE_W, __LINE__))
        return false;
    MYSQL_STMT* stmt = mysql_stmt_init(conn()->connHandle());
    if (!stmt)
        return outOfMemory(__LINE__);
    // Stored before preparing, so a failed prepare still has its statement closed by the next
    // reset.
    __stmt.reset(stmt);
    if (mysql_stmt_prepare(stmt, sql, (unsigned long)len) != 0)
        return failStmt(__LINE__);
    if (!sameMarkerCount(conn(), mysql_stmt_param_count(stmt), paramCount, ZRN_SOURCE_W, __LINE__))
        return false;
    if (paramCount == 0)
        return true;
    return initParams(paramCount);
}

bool MyQuery::initParams(size_t _paramCount) {
    ZRN_ASSERT((Query::__paramCount == 0) && (__params.isEmpty()) && (__stmt.get() != NULL) &&
               (__stmt.get()->param_count > 0));
    (void)_paramCount;
    // The client's own count of markers is the one its binding checks.
    size_t n = mysql_stmt_param_count(__stmt.get());
    if (n == 0)
        return true;
    // The zero fill leaves every other member of each record at zero.
    __inBINDs = static_cast<MYSQL_BIND*>(MY_CALLOC(n * sizeof(MYSQL_BIND)));
    if (!__inBINDs)
        return outOfMemory(__LINE__);
    if (!__params.create(n))
        return outOfMemory(__LINE__);
    __paramCount = n;
    for (size_t i = 0; i < n; ++i) {
        // is_null and length point into the record itself, so no other storage has to outlive it.
        __inBINDs[i].is_null = &__inBINDs[i].is_null_value;
        __inBINDs[i].length = &__inBINDs[i].length_value;
        // Unset parameters go to the server as NULL.
        __inBINDs[i].is_null_value = 1;
        __params[i].init(this, (int)i, &__inBINDs[i]);
    }
    return true;
}

bool MyQuery::__execute() {
    MYSQL_STMT* stmt = __stmt.get();
    if (!conn()->refuseWhileStreaming(this, ZRN_SOURCE_W, __LINE__))
        return false;
    if (conn()->streaming() == this && !dropRows())
        return false;
    if (__paramCount > 0) {
        ZRN_ASSERT(__inBINDs);
        // The client needs the parameters bound before any long data is sent for them.
        if (mysql_stmt_bind_param(stmt, __inBINDs) != 0)
            return failStmt(__LINE__);
        for (size_t i = 0; i < __paramCount; ++i) {
            if (!__params[i].sendLongData())
                return false;
        }
    }
    int rc = mysql_stmt_execute(stmt);
    // Run even on failure, since a statement can change the transaction state before failing.
    conn()->syncTransState();
    if (rc != 0)
        return failStmt(__LINE__);
    // Only a successful run clears the values; after a failure they stay for a retry.
    for (size_t i = 0; i < __paramCount; ++i)
        __params[i].onAfterExecute();
    return bindResult();
}

bool MyQuery::bindResult() {
    MYSQL_STMT* stmt = __stmt.get();
    // No columns means no result set: only then is the affected-row count taken.
    __eof = mysql_stmt_field_count(stmt) == 0;
    __affectedRows = -1;
    if (__eof) {
        __affectedRows = (int64_t)mysql_stmt_affected_rows(stmt);
        return true;
    }
    if (!initFields())
        return false;
    if (conn()->storeResult()) {
        if (mysql_stmt_store_result(stmt) != 0)
            return failStmt(__LINE__);
    } else {
        // Unstored rows are read from the connection as they are fetched.
        conn()->startStreaming(this);
    }
    return true;
}

bool MyQuery::initFields() {
    MYSQL_STMT* stmt = __stmt.get();
    size_t n = mysql_stmt_field_count(stmt);
    // A statement run again keeps its field objects when its columns are as many as before: the
    // core holds on to their addresses. They are bound afresh to the new description and rows.
    bool keepFields = !__fields.isEmpty() && __fields.size() == n;
    if (!keepFields) {
        __fields.clear();
        __fieldCount = 0;
    }
    freeOutBinds();
    ZRN_ASSERT((__stmt.get() != NULL) && (__stmt.get()->field_count > 0) && (__outBINDs == NULL));
    MYSQL_FIELD* columns = stmt->fields;

    size_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total = __TYPE_ALIGN(total, &columns[i]) + __TYPE_SIZE(&columns[i]);
    __outBINDs = static_cast<MYSQL_BIND*>(MY_CALLOC(n * sizeof(MYSQL_BIND)));
    if (!__outBINDs)
        return outOfMemory(__LINE__);
    if (total > 0) {
        // The block may move, so buffer and pointer members are set only after it has its final
        // size.
        void* grown = MY_REALLOC(__outBINDs, n * sizeof(MYSQL_BIND) + total);
        if (!grown)
            return outOfMemory(__LINE__);
        __outBINDs = static_cast<MYSQL_BIND*>(grown);
    }
    __outCount = n;
    // The row data starts right after the n records.
    char* data = reinterpret_cast<char*>(__outBINDs + n);
    size_t offset = 0;
    for (size_t i = 0; i < n; ++i) {
        MYSQL_BIND& b = __outBINDs[i];
        offset = __TYPE_ALIGN(offset, &columns[i]);
        b.buffer_type = columns[i].type;
        b.buffer_length = __TYPE_SIZE(&columns[i]);
        b.buffer = data + offset;
        b.is_unsigned = (columns[i].flags & UNSIGNED_FLAG) != 0;
        offset += b.buffer_length;
        // Each record's length, null and error flags live in its own members, as for parameters.
        b.length = &b.length_value;
        b.is_null = &b.is_null_value;
        b.error = &b.error_value;
    }
    if (mysql_stmt_bind_result(stmt, __outBINDs) != 0)
        return failStmt(__LINE__);
    // Kept field objects are reused in place; only a changed column count builds new ones.
    if (!keepFields && !__fields.create(n))
        return outOfMemory(__LINE__);
    for (size_t k = 0; k < n; ++k) {
        // Each field is cut from its old column and bind record before it is bound to the new
        // ones.
        __fields[k].detach();
        if (!__fields[k].init(this, (int)k, &columns[k], &__outBINDs[k])) {
            __fields.clear();
            __fieldCount = 0;
            return false;
        }
    }
    __fieldCount = n;
    return true;
}

bool MyQuery::__fetch() {
    ZRN_ASSERT(!Query::__eof);
    int rc = mysql_stmt_fetch(__stmt.get());
    switch (rc) {
    case 0:
    // Long values are read in full by their field on demand.
    case MYSQL_DATA_TRUNCATED: return true;
    case MYSQL_NO_DATA:
        __eof = true;
        // The streaming mark stays while the client still has results pending on the connection.
        if (conn()->connHandle()->status == MYSQL_STATUS_READY)
            conn()->endStreaming(this);
        return true;
    default:
        failStmt(__LINE__);
        // The rows are given up at once, the failure recorded: the connection runs other statements.
        mysql_stmt_free_result(__stmt.get());
        conn()->endStreaming(this);
        __eof = true;
        return false;
    }
}

bool MyQuery::releaseResult() {
    ZRN_ASSERT(__fields.isEmpty() || Query::__fieldCount > 0);
    __fields.clear();
    __fieldCount = 0;
    freeOutBinds();
    return dropRows();
}

bool MyQuery::dropRows() {
    // A result executed but never fetched is read and dropped too.
    if (__stmt.get()->state >= MYSQL_STMT_WAITING_USE_OR_STORE && mysql_stmt_free_result(__stmt.get()) != 0)
        return failStmt(__LINE__);
    conn()->endStreaming(this);
    return true;
}

bool MyQuery::__moreResults(bool* more) {
    if (!releaseResult())
        return false;
    // The client returns -1 when no result follows, 0 when one does, and a positive value on
    // failure.
    int rc = mysql_stmt_next_result(__stmt.get());
    if (rc < 0) {
        __affectedRows = -1;
        __eof = true;
        *more = false;
        return true;
    }
    if (rc > 0)
        return failStmt(__LINE__);
    if (!bindResult())
        return false;
    *more = !__eof;
    return true;
}

ZRN_DRIVER_QUERY_ITEMS(MyQuery)

}  // namespace SQL
}  // namespace ZRN_NS
