#define ZRN_SOURCE_FILE "zrn/sql/SqQuery"
#include "zrn/sql/Sq/SqQuery.h"

namespace ZRN_NS {
namespace SQL {

SqQuery::SqQuery(SqConnection* conn) : Query(conn) {
    __placeholder = L'$';
    __sqlLexis = zrnPlatform::kSqlSQLite;
}

SqQuery::~SqQuery() {
    if (!reset())
        ZRN_DRIVER_TRACE_RESET_ERROR();
}

void SqQuery::__destroy() {
    delete this;
}

bool SqQuery::fail(int line) {
    conn()->fail(sqlite3_errmsg(conn()->connHandle()), SQLITE_OK, ZRN_SOURCE_W, line);
    return false;
}

bool SqQuery::failStep(int line) {
    fail(line);
    // A statement whose step failed still counts as running (a write in progress keeps the
    // transaction's COMMIT from running): it is reset at once, its failure already recorded.
    sqlite3_reset(__stmt);
    __atStart = true;
    __eof = true;
    __rowPending = false;
    return false;
}

bool SqQuery::reset() {
    __eof = true;
    __affectedRows = -1;
    ++__rowNumber;
    if (__stmt) {
        // finalize only repeats the error of the statement's last failed step, which that step
        // already reported: it must not fail the next prepare. It goes first: the statement may
        // still point at bytes its parameters own.
        sqlite3_finalize(__stmt);
        __stmt = nullptr;
    }
    __fields.clear();
    __params.clear();
    __fieldCount = 0;
    __paramCount = 0;
    __rowPending = true;
    return true;
}

bool SqQuery::__prepare(const char* sql, size_t len, size_t paramCount) {
    if (!reset())
        return false;
    const char* tail = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(conn()->connHandle(), sql, (int)len, &stmt, &tail);
    if (rc != SQLITE_OK)
        return fail(__LINE__);
    if (!stmt) {
        // Blanks or comments only: there is nothing to run.
        conn()->setErrorStatus(eNotSupportStatement, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    int n = sqlite3_bind_parameter_count(stmt);
    // SQLite runs a marker left without a value as NULL.
    if (!sameMarkerCount(conn(), (size_t)n, paramCount, ZRN_SOURCE_W, __LINE__)) {
        sqlite3_finalize(stmt);
        return false;
    }
    if (n > 0) {
        if (!__params.create((size_t)n)) {
            sqlite3_finalize(stmt);
            conn()->setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        __paramCount = (size_t)n;
        for (int i = 0; i < n; ++i)
            __params[i].init(this, i + 1, sqlite3_bind_parameter_name(stmt, i + 1));
    }
    __stmt = stmt;
    __atStart = true;
    return true;
}

void SqQuery::loadRow() {
    SqLock lock(conn()->connHandle());
    for (size_t j = 0; j < __fields.size(); ++j)
        __fields[j].load(__stmt, __rowNumber);
}

bool SqQuery::__execute() {
    ZRN_ASSERT(__stmt != NULL);
    // One hold of the lock for the resets, the binding of every parameter and the step.
    SqLock lock(conn()->connHandle());
    // A previous run may have left the statement on a row or after a failure: start it over
    // before binding (the result only repeats what that run reported).
    if (!__atStart) {
        sqlite3_reset(__stmt);
        __atStart = true;
    }
    ++__rowNumber;
    __rowPending = false;
    __eof = true;
    // Whether the statement has result columns, and so may go on reading its parameters after
    // this call (an INSERT is done with them when its step returns).
    const bool yieldsRows = sqlite3_column_count(__stmt) > 0;
    for (size_t i = 0; i < __paramCount; ++i) {
        if (!__params[i].onBeforeExecute(yieldsRows))
            return false;
    }
    int rc = step();
    conn()->setInTransaction(!sqlite3_get_autocommit(conn()->connHandle()));
    switch (rc) {
    case SQLITE_DONE:
    case SQLITE_OK:
        __affectedRows = ZRN_SQ_CHANGES(conn()->connHandle());
        break;
    case SQLITE_ROW: {
        // The columns of a statement run again stay as they were: the core keeps their addresses.
        size_t columns = (size_t)sqlite3_column_count(__stmt);
        if (__fields.isEmpty() || __fields.size() != columns) {
            __fieldCount = 0;
            if (!__fields.create(columns)) {
                conn()->setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
                return false;
            }
            for (size_t j = 0; j < columns; ++j) {
                if (!__fields[j].init(this, (int)j)) {
                    __fields.clear();
                    return false;
                }
            }
            __fieldCount = columns;
        }
        __eof = false;
        __rowPending = true;
        return true;
    }
    default:
        return failStep(__LINE__);
    }
    if (__paramCount == 0)
        return true;
    for (size_t i = 0; i < __paramCount; ++i)
        __params[i].onAfterExecute();
    if (sqlite3_reset(__stmt) != SQLITE_OK)
        return fail(__LINE__);
    __atStart = true;
    return true;
}

bool SqQuery::__fetch() {
    if (__rowPending) {
        __rowPending = false;
        return true;
    }
    // Past the last row (or after a run without rows) a step would start the statement over.
    if (__eof)
        return true;
    int rc = step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        __eof = true;
        return true;
    }
    return failStep(__LINE__);
}

ZRN_DRIVER_QUERY_ITEMS(SqQuery)

}  // namespace SQL
}  // namespace ZRN_NS
