// Runs one Firebird statement through the client's DSQL calls. __prepare drops any earlier
// statement with reset, allocates and prepares the new one, and reads its statement type. It then
// builds the output descriptor with its fields and the input descriptor with its parameters. The
// output descriptor and the row buffer share one allocation, so each column's sqldata points into
// memory that lives exactly as long as __outSQLDA. __execute runs the statement, returns every
// parameter to NULL, and then opens a cursor, counts affected rows or loads a procedure's single
// row; __fetch reads further rows and lets each field take its new value.
#define ZRN_SOURCE_FILE "zrn/sql/IBQuery"
#include "zrn/sql/IB/IBQuery.h"

#include <algorithm>
#include <cstdlib>

namespace ZRN_NS {
namespace SQL {

IBQuery::IBQuery(IBConnection* conn) : Query(conn) {
    __sqlLexis = zrnPlatform::kSqlFirebird;
}

IBQuery::~IBQuery() {
    // A drop that fails in the destructor can only be traced, since there is no caller to report
    // it to.
    if (!reset())
        ZRN_DRIVER_TRACE_RESET_ERROR();
}

void IBQuery::__destroy() {
    delete this;
}

bool IBQuery::failClient(int line) {
    conn()->setErrorHandle(eServerError, ZRN_SOURCE_W, line);
    return false;
}

bool IBQuery::failMemory(int line) {
    conn()->setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, line);
    return false;
}

size_t IBQuery::__TYPE_ALIGN(size_t offset, int sqltype) {
    size_t n;
    switch (sqltype & ~1) {
    case SQL_VARYING:
    case SQL_SHORT: n = 2; break;
    case SQL_TEXT:
    case SQL_BOOLEAN: return offset;
    case SQL_FLOAT:
    case SQL_LONG:
    case SQL_TYPE_TIME:
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP_TZ_EX: n = 4; break;  // a date, a time and two 16-bit values
    case SQL_DOUBLE:
    case SQL_TIMESTAMP:
    case SQL_BLOB:
    case SQL_INT64:
    case SQL_TIME_TZ_EX: n = 8; break;
    default:
        ZRN_ASSERT(false);
        return offset;
    }
    // n is a power of two, so adding n - 1 and masking rounds up. For example, an INTEGER at
    // offset 5 goes to (5 + 3) & ~3 = 8.
    return (offset + n - 1) & ~(n - 1);
}

size_t IBQuery::columnSize(const XSQLVAR& var) {
    switch (var.sqltype & ~1) {
    // VARCHAR takes its 2-byte length prefix plus one byte, and CHAR one byte past its length. For
    // example, a VARCHAR of sqllen 10 takes 13 bytes.
    case SQL_VARYING: return (size_t)var.sqllen + 3;
    case SQL_TEXT: return (size_t)var.sqllen + 1;
    default: return (size_t)var.sqllen;
    }
}

bool IBQuery::reset() {
    // Both descriptors, the fields and the parameters are released even when the drop below fails.
    // The handle is cleared either way, so a second reset returns true at once.
    __eof = true;
    __affectedRows = -1;
    __stmtType = 0;
    __fetchCount = 0;
    __cursorOpen = false;
    __fields.clear();
    __params.clear();
    __fieldCount = 0;
    __paramCount = 0;
    ZRN_IB_FREE(__outSQLDA);
    __outSQLDA = nullptr;
    ZRN_IB_FREE(__inSQLDA);
    __inSQLDA = nullptr;
    if (__stmtHandle == NULL_HANDLE)
        return true;
    bool ok = true;
    if (isc_dsql_free_statement(conn()->statusVector(), &__stmtHandle, DSQL_drop))
        ok = failClient(__LINE__);
    __stmtHandle = NULL_HANDLE;
    return ok;
}

bool IBQuery::__prepare(const char* sql, size_t len, size_t paramCount) {
    if (!reset())
        return false;
    ISC_STATUS* status = conn()->statusVector();
    if (isc_dsql_allocate_statement(status, conn()->dbHandlePtr(), &__stmtHandle))
        return failClient(__LINE__);
    // Only the given bytes run, whatever follows them in memory.
    ByteString text(sql, len);
    if (isc_dsql_prepare(status, conn()->trHandlePtr(), &__stmtHandle, 0, text.data(), conn()->dialect(), nullptr))
        return failClient(__LINE__);
    static const char item[] = {isc_info_sql_stmt_type};
    char reply[8];
    if (isc_dsql_sql_info(status, &__stmtHandle, sizeof item, item, sizeof reply, reply))
        return failClient(__LINE__);
    if (reply[0] != isc_info_sql_stmt_type)
        return failClient(__LINE__);
    // The reply is the item tag, a 2-byte little-endian length n, then n value bytes. A length
    // outside 0..4 cannot hold the type, so it counts as a client failure.
    short n = (short)isc_vax_integer(reply + 1, 2);
    if (n < 0 || n > 4)
        return failClient(__LINE__);
    __stmtType = (int)isc_vax_integer(reply + 3, n);
    // Only selects and procedure executions describe output columns; a procedure returns its one
    // row at execution.
    if (__stmtType == isc_info_sql_stmt_select || __stmtType == isc_info_sql_stmt_select_for_upd ||
        __stmtType == isc_info_sql_stmt_exec_procedure) {
        if (!initFields())
            return false;
    }
    if (paramCount > 0 && !initParams(paramCount))
        return false;
    return true;
}

bool IBQuery::initFields() {
    ZRN_ASSERT((__stmtHandle != NULL_HANDLE) && (Query::__fieldCount == 0) && (__fields.isEmpty()) && (__outSQLDA == NULL));
    // Room for one variable is enough to learn the column count sqld. With more columns, the
    // descriptor is grown and described again; for example, three columns give sqln 1 < sqld 3.
    __outSQLDA = static_cast<XSQLDA*>(ZRN_IB_MALLOC(XSQLDA_LENGTH(1)));
    if (!__outSQLDA)
        return failMemory(__LINE__);
    __outSQLDA->version = SQLDA_VERSION1;
    __outSQLDA->sqln = 1;
    ISC_STATUS* status = conn()->statusVector();
    if (isc_dsql_describe(status, &__stmtHandle, 1, __outSQLDA))
        return failClient(__LINE__);
    short count = __outSQLDA->sqld;
    if (count == 0)
        return true;
    if (__outSQLDA->sqln < count) {
        XSQLDA* grown = static_cast<XSQLDA*>(ZRN_IB_REALLOC(__outSQLDA, XSQLDA_LENGTH(count)));
        if (!grown)
            return failMemory(__LINE__);
        __outSQLDA = grown;
        ZRN_ASSERT(__outSQLDA->version == SQLDA_VERSION1);
        __outSQLDA->sqln = count;
        if (isc_dsql_describe(status, &__stmtHandle, 1, __outSQLDA))
            return failClient(__LINE__);
    }
    // This pass and the placing pass below use the same alignment, so the offsets stay within
    // total. For example, a SMALLINT then an INTEGER gives 0 + 2 = 2, aligned to 4, plus 4 = 8.
    size_t total = 0;
    for (short i = 0; i < count; ++i) {
        const XSQLVAR& var = __outSQLDA->sqlvar[i];
        total = __TYPE_ALIGN(total, var.sqltype) + columnSize(var);
    }
    if (total > 0) {
        // Realloc may move the block, so the sqldata pointers are set only after it, relative to
        // the new address.
        XSQLDA* grown = static_cast<XSQLDA*>(ZRN_IB_REALLOC(__outSQLDA, XSQLDA_LENGTH(count) + total));
        if (!grown)
            return failMemory(__LINE__);
        __outSQLDA = grown;
    }
    char* data = reinterpret_cast<char*>(__outSQLDA) + XSQLDA_LENGTH(count);
    size_t offset = 0;
    for (short i = 0; i < count; ++i) {
        XSQLVAR& var = __outSQLDA->sqlvar[i];
        offset = __TYPE_ALIGN(offset, var.sqltype);
        var.sqldata = data + offset;
        offset += columnSize(var);
    }
    if (!__fields.create((size_t)count))
        return failMemory(__LINE__);
    for (short i = 0; i < count; ++i) {
        if (!__fields[i].init(this, &__outSQLDA->sqlvar[i])) {
            // One failed field drops them all, leaving __fieldCount at 0.
            __fields.clear();
            return false;
        }
    }
    __fieldCount = (size_t)count;
    return true;
}

bool IBQuery::initParams(size_t paramCount) {
    ZRN_ASSERT((__stmtHandle != NULL_HANDLE) && (Query::__paramCount == 0) && (__params.isEmpty()) && (__inSQLDA == NULL));
    // sqln is a short, so more markers than INT16_MAX cannot be described.
    if (paramCount > INT16_MAX)
        return failMemory(__LINE__);
    __inSQLDA = static_cast<XSQLDA*>(ZRN_IB_MALLOC(XSQLDA_LENGTH(paramCount)));
    if (!__inSQLDA)
        return failMemory(__LINE__);
    __inSQLDA->version = SQLDA_VERSION1;
    __inSQLDA->sqln = (short)paramCount;
    if (isc_dsql_describe_bind(conn()->statusVector(), &__stmtHandle, 1, __inSQLDA))
        return failClient(__LINE__);
    // The server's described count (taken as 0 if negative) is checked against the caller's marker
    // count; a false result ends the preparation.
    if (!sameMarkerCount(conn(), (size_t)std::max<short>(__inSQLDA->sqld, 0), paramCount, ZRN_SOURCE_W, __LINE__))
        return false;
    // The client fills no more variables than were allocated.
    size_t count = (size_t)std::min<short>(__inSQLDA->sqld, __inSQLDA->sqln);
    if (count == 0)
        return true;
    if (!__params.create(count))
        return failMemory(__LINE__);
    for (size_t i = 0; i < count; ++i)
        __params[i].init(this, &__inSQLDA->sqlvar[i]);
    __paramCount = count;
    return true;
}

bool IBQuery::__execute() {
    ISC_STATUS* status = conn()->statusVector();
    // The client refuses to open a cursor that is still open: a select run again closes it first.
    if (__cursorOpen) {
        if (isc_dsql_free_statement(status, &__stmtHandle, DSQL_close))
            return failClient(__LINE__);
        __cursorOpen = false;
    }
    ISC_STATUS rc;
    // execute2 also fills the output descriptor with the procedure's row; other statements send
    // only their input.
    if (__stmtType == isc_info_sql_stmt_exec_procedure)
        rc = isc_dsql_execute2(status, conn()->trHandlePtr(), &__stmtHandle, conn()->dialect(), __inSQLDA, __outSQLDA);
    else
        rc = isc_dsql_execute(status, conn()->trHandlePtr(), &__stmtHandle, conn()->dialect(), __inSQLDA);
    if (rc)
        return failClient(__LINE__);
    // Once a run has succeeded, every parameter is NULL again, so the next execution needs each
    // value set anew.
    for (size_t i = 0; i < __paramCount; ++i)
        __params[i].onAfterExecute();
    switch (__stmtType) {
    case isc_info_sql_stmt_select:
    case isc_info_sql_stmt_select_for_upd:
        __eof = false;
        __cursorOpen = true;
        break;
    case isc_info_sql_stmt_insert:
    case isc_info_sql_stmt_update:
    case isc_info_sql_stmt_delete:
        return countAffected();
    case isc_info_sql_stmt_exec_procedure:
        __eof = false;
        // Restarting the count lets the row loaded here be fetched once per execution.
        __fetchCount = 0;
        for (size_t i = 0; i < __fieldCount; ++i) {
            if (!__fields[i].onAfterFetch())
                return false;
        }
        break;
    default:
        break;
    }
    return true;
}

bool IBQuery::countAffected() {
    static const char item[] = {isc_info_sql_records};
    char reply[33];
    if (isc_dsql_sql_info(conn()->statusVector(), &__stmtHandle, sizeof item, item, sizeof reply, reply))
        return failClient(__LINE__);
    int own = __stmtType == isc_info_sql_stmt_insert   ? isc_info_req_insert_count
              : __stmtType == isc_info_sql_stmt_update ? isc_info_req_update_count
                                                       : isc_info_req_delete_count;
    // The reply opens with the isc_info_sql_records tag and a 2-byte length. The insert, update
    // and delete counts then follow as clusters of a kind byte, a 2-byte length and a value.
    const char* p = reply + 3;
    const char* end = reply + sizeof reply;
    while (p + 3 <= end && *p != isc_info_end) {
        char kind = *p;
        short n = (short)isc_vax_integer(p + 1, 2);
        if (n < 0 || n > 8 || p + 3 + n > end)
            break;
        // Each count read is stored, and the loop stops at the kind that matches the statement. If
        // the reply ends first, the last count read remains.
        __affectedRows = isc_vax_integer(p + 3, n);
        p += 3 + n;
        if (kind == own)
            break;
    }
    return true;
}

bool IBQuery::__fetch() {
    ZRN_ASSERT(!eof());
    if (__stmtType == isc_info_sql_stmt_exec_procedure) {
        // The row came with the execution: it is fetched once.
        if (++__fetchCount > 1)
            __eof = true;
        return true;
    }
    ZRN_ASSERT(__stmtType == isc_info_sql_stmt_select || __stmtType == isc_info_sql_stmt_select_for_upd);
    ISC_STATUS rc = isc_dsql_fetch(conn()->statusVector(), &__stmtHandle, 1, __outSQLDA);
    if (rc == 0) {
        for (size_t i = 0; i < __fieldCount; ++i) {
            if (!__fields[i].onAfterFetch())
                return false;
        }
        return true;
    }
    // 100 is the client's status for a cursor with no rows left.
    if (rc == 100) {
        __eof = true;
        return true;
    }
    ZRN_TRACE(L"[%zd]\n", (ssize_t)rc);
    failClient(__LINE__);
    // A cursor whose fetch failed is closed at once, its failure recorded.
    ISC_STATUS_ARRAY closing;
    // A separate status array keeps the error recorded by failClient from being overwritten by the
    // close call.
    isc_dsql_free_statement(closing, &__stmtHandle, DSQL_close);
    __cursorOpen = false;
    __eof = true;
    return false;
}

ZRN_DRIVER_QUERY_ITEMS(IBQuery)

}  // namespace SQL
}  // namespace ZRN_NS
