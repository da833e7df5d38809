#define ZRN_SOURCE_FILE "zrn/sql/ODBCQuery"
#include "zrn/sql/ODBC/ODBCQuery.h"

#include "zrn/CharsetDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ZRN_NS {
namespace SQL {

namespace {

// A zeroed block of count records followed by a data area of dataSize bytes; NULL when no memory.
ODBCItem* allocBlock(ODBCItem* old, size_t count, size_t dataSize) {
    size_t bytes = count * sizeof(ODBCItem) + dataSize;
    void* p = realloc(old, bytes == 0 ? 1 : bytes);
    return static_cast<ODBCItem*>(p);
}

// The C type of a fixed-size column: the standard default of its SQL type, named outright, since
// some drivers answer SQL_C_DEFAULT with text (BIGINT) or with a wider value than the buffer (REAL).
SQLSMALLINT fixedCType(SQLSMALLINT sqlType) {
    switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: return SQL_C_CHAR;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_TINYINT: return SQL_C_STINYINT;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_BIGINT: return SQL_C_SBIGINT;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    default:
        // Interval C types carry the numbers of their SQL types.
        if (sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND)
            return sqlType;
        return SQL_C_DEFAULT;
    }
}

size_t roundUp4(size_t n) {
    return (n + 3) / 4 * 4;
}

}  // namespace

ODBCQuery::ODBCQuery(ODBCConnection* conn) : Query(conn) {
    __sqlLexis = conn->sqlLexis();
    __sqlVersion = conn->sqlVersion();
}

ODBCQuery::~ODBCQuery() {
    reset();
}

void ODBCQuery::__destroy() {
    delete this;
}

bool ODBCQuery::fail(SQLRETURN rc, int line) {
    conn()->setErrorHandle(rc, SQL_HANDLE_STMT, __stmt.get(), ZRN_SOURCE_W, line);
    return false;
}

bool ODBCQuery::failAndClose(SQLRETURN rc, int line) {
    fail(rc, line);
    // A statement that failed while running or reading is closed at once (its failure recorded): the
    // driver below may otherwise still count it as running and keep its locks.
    SQLFreeStmt(__stmt.get(), SQL_CLOSE);
    __eof = true;
    return false;
}

bool ODBCQuery::failStatus(Error code, const wchar_t* file, int line) {
    conn()->setErrorStatus(code, file, line);
    return false;
}

void ODBCQuery::clearFields() {
    __fields.clear();
    __fieldCount = 0;
    clearColumnBlock();
}

void ODBCQuery::clearColumnBlock() {
    // The bindings point into the block: they go first.
    if (__stmt)
        SQLFreeStmt(__stmt.get(), SQL_UNBIND);
    free(__columnBlock);
    __columnBlock = nullptr;
}

bool ODBCQuery::reset() {
    __eof = true;
    __affectedRows = -1;
    clearFields();
    __params.clear();
    __paramCount = 0;
    // The statement goes before the blocks its bindings point into.
    __stmt.clear();
    free(__paramBlock);
    __paramBlock = nullptr;
    return true;
}

bool ODBCQuery::__prepare(const char* sql, size_t len, size_t paramCount) {
    reset();
    SQLRETURN rc = __stmt.alloc(conn()->dbcHandle());
    if (rc != SQL_SUCCESS) {
        conn()->setErrorHandle(rc, SQL_HANDLE_DBC, conn()->dbcHandle(), ZRN_SOURCE_W, __LINE__);
        __stmt.clear();
        return false;
    }
    __transStmtType = conn()->transStmtType(sql, len);
    rc = SQLPrepare(__stmt.get(), (SQLCHAR*)sql, (SQLINTEGER)len);
    if (rc != SQL_SUCCESS) {
        fail(rc, __LINE__);
        if (rc != SQL_SUCCESS_WITH_INFO)
            return false;
    }
    if (paramCount == 0)
        return true;
    return initParams(paramCount);
}

bool ODBCQuery::initParams(size_t paramCount) {
    SQLSMALLINT n = 0;
    SQLNumParams(__stmt.get(), &n);
    if (!sameMarkerCount(conn(), (size_t)std::max<SQLSMALLINT>(n, 0), paramCount, ZRN_SOURCE_W, __LINE__))
        return false;
    if (n < 0)
        n = 0;
    ODBCItem* block = allocBlock(nullptr, (size_t)n, 0);
    if (!block)
        return failStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
    memset(block, 0, (size_t)n * sizeof(ODBCItem));
    __paramBlock = block;
    // Some drivers (SQLite's) keep no descriptors: the precision then stays 0 and the
    // parameters are still described.
    SQLHDESC ipd = nullptr;
    if (SQLGetStmtAttr(__stmt.get(), SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr) != SQL_SUCCESS)
        ipd = nullptr;
    SQLRETURN rc = SQL_SUCCESS;
    size_t area = 0;
    for (SQLSMALLINT i = 1; i <= n; ++i) {
        ODBCItem& it = block[i - 1];
        it.number = (uint16_t)i;
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = SQLDescribeParam(__stmt.get(), (SQLUSMALLINT)i, &type, &size, &digits, &nullable);
        if (rc != SQL_SUCCESS)
            return fail(rc, __LINE__);
        // The field is a SQLSMALLINT, yet MariaDB Connector/ODBC writes 4 bytes of it: a 2-byte variable
        // would have the handle beside it overwritten. A zeroed wider one holds either width.
        SQLLEN precision = 0;
        if (ipd && SQLGetDescField(ipd, i, SQL_DESC_PRECISION, &precision, sizeof precision, nullptr) != SQL_SUCCESS)
            precision = 0;
        if (type == ZRN_ODBC_SS_TIMESTAMPOFFSET)
            type = SQL_TYPE_TIMESTAMP;
        else if (type == ZRN_ODBC_SS_TIME2)
            type = SQL_TYPE_TIME;
        it.sqlType = type;
        it.columnSize = size;
        it.decimalDigits = digits;
        it.nullable = nullable;
        it.precision = (uint16_t)precision;
        it.cType = SQL_C_DEFAULT;
        it.length = SQL_NULL_DATA;
        it.bufferSize = std::max<size_t>(ODBCData::__TYPE_SIZE(type, size), 32);
        area = roundUp4(area) + (size_t)it.bufferSize;
    }
    if (area != 0) {
        block = allocBlock(__paramBlock, (size_t)n, roundUp4(area));
        if (!block)
            return failStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
        __paramBlock = block;
        char* start = reinterpret_cast<char*>(block + n);
        size_t offset = 0;
        for (SQLSMALLINT i = 0; i < n; ++i) {
            offset = roundUp4(offset);
            block[i].data = start + offset;
            offset += (size_t)block[i].bufferSize;
        }
    }
    if (n > 0 && !__params.create((size_t)n))
        return failStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
    __paramCount = (size_t)n;
    for (SQLSMALLINT i = 0; i < n; ++i) {
        if (__params[i].init(this, &block[i]) == typeUnknown)
            return failStatus(eNotSupportDataType, L"zrn/sql/ODBCParam", __LINE__);
    }
    return true;
}

bool ODBCQuery::__execute() {
    // Rows of the last run that are still unread are let go.
    SQLFreeStmt(__stmt.get(), SQL_CLOSE);
    for (size_t i = 0; i < __paramCount; ++i) {
        if (!__params[i].bind())
            return false;
    }
    conn()->beforeStatement(__transStmtType);
    SQLRETURN rc = SQLExecute(__stmt.get());
    while (rc == SQL_NEED_DATA) {
        SQLPOINTER token = nullptr;
        rc = SQLParamData(__stmt.get(), &token);
        if (rc != SQL_NEED_DATA)
            break;
        // The token is the parameter object bound as the value pointer.
        ODBCParam* param = static_cast<ODBCParam*>(token);
        if (!param->putData()) {
            // Ends the data exchange, so the statement can run again.
            SQLCancel(__stmt.get());
            return false;
        }
    }
    if (rc == SQL_NO_DATA) {
        __affectedRows = 0;
        __eof = true;
        return conn()->followStatement(__transStmtType);
    }
    // A warning (a server notice, say) leaves the statement run; the warning stays recorded.
    if (rc == SQL_SUCCESS_WITH_INFO)
        fail(rc, __LINE__);
    else if (rc != SQL_SUCCESS)
        return failAndClose(rc, __LINE__);
    for (size_t i = 0; i < __paramCount; ++i)
        __params[i].clearValue();
    if (!conn()->followStatement(__transStmtType))
        return false;
    return describeResult();
}

bool ODBCQuery::describeResult() {
    SQLSMALLINT columns = 0;
    SQLRETURN rc = SQLNumResultCols(__stmt.get(), &columns);
    if (rc != SQL_SUCCESS) {
        fail(rc, __LINE__);
        if (rc != SQL_SUCCESS_WITH_INFO)
            return false;
    }
    __affectedRows = -1;
    __eof = columns <= 0;
    if (columns > 0)
        return initFields(columns);
    clearFields();
    SQLLEN rows = 0;
    rc = SQLRowCount(__stmt.get(), &rows);
    if (rc != SQL_SUCCESS) {
        fail(rc, __LINE__);
        if (rc != SQL_SUCCESS_WITH_INFO)
            return false;
    }
    __affectedRows = rows;
    return true;
}

bool ODBCQuery::initFields(SQLSMALLINT c) {
    // A statement run again keeps its field objects (callers may hold them): only a run whose
    // columns are of another number needs new ones, which is refused once fields were handed out.
    if (!__fields.isEmpty() && __fields.size() != (size_t)c) {
        // The fields stay as they were (their values no longer change); the new rows go unread.
        SQLFreeStmt(__stmt.get(), SQL_CLOSE);
        __eof = true;
        conn()->setErrorMessage("the statement's result columns changed since it was prepared; prepare it again",
                                ZRN_SOURCE_W, __LINE__);
        return false;
    }
    clearColumnBlock();
    ODBCItem* block = allocBlock(nullptr, (size_t)c, 0);
    if (!block)
        return failStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
    memset(block, 0, (size_t)c * sizeof(ODBCItem));
    __columnBlock = block;
    std::vector<String> names;
    names.reserve((size_t)c);
    for (SQLSMALLINT i = 1; i <= c; ++i) {
        ODBCItem& it = block[i - 1];
        it.number = (uint16_t)i;
        std::vector<SQLCHAR> name(256);
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLRETURN rc = SQLDescribeCol(__stmt.get(), (SQLUSMALLINT)i, name.data(), (SQLSMALLINT)name.size(), &nameLen,
                                      &type, &size, &digits, &nullable);
        // A name that filled the buffer was cut (some drivers neither warn nor give the whole
        // length): ask again with room for the length given, and at least twice the room.
        while ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && (size_t)nameLen >= name.size() - 1 &&
               name.size() < 32768) {
            name.assign(std::min<size_t>(std::max<size_t>((size_t)nameLen + 1, name.size() * 2), 32768), 0);
            rc = SQLDescribeCol(__stmt.get(), (SQLUSMALLINT)i, name.data(), (SQLSMALLINT)(name.size() - 1), &nameLen,
                                &type, &size, &digits, &nullable);
        }
        if (rc != SQL_SUCCESS)
            return fail(rc, __LINE__);
        SQLLEN precision = 0;
        rc = SQLColAttribute(__stmt.get(), (SQLUSMALLINT)i, SQL_DESC_PRECISION, nullptr, 0, nullptr, &precision);
        if (rc != SQL_SUCCESS)
            return fail(rc, __LINE__);
        size_t used = std::min<size_t>((size_t)std::max<SQLSMALLINT>(nameLen, 0), name.size() - 1);
        names.push_back(UTF8Decoder::decode((const char*)name.data(), used).toUpperCase());
        it.sqlType = type;
        it.columnSize = size;
        it.decimalDigits = digits;
        it.nullable = nullable;
        it.precision = (uint16_t)precision;
        switch (type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_GUID: it.cType = SQL_C_CHAR; break;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: it.cType = SQL_C_BINARY; break;
        case SQL_FLOAT: it.cType = SQL_C_DOUBLE; break;
        case SQL_TYPE_TIME: it.cType = SQL_C_CHAR; break;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
            // The SQLite ODBC driver makes NULL of a Julian day or Unix time and drops an offset;
            // psqlODBC drops a date's era and makes the day it runs of a time stamp after 9999: their
            // text is read instead, as the native drivers read it.
            it.cType = conn()->isSQLite() || conn()->isPostgreSQL() ? SQL_C_CHAR : fixedCType(type);
            break;
        default: it.cType = fixedCType(type); break;
        }
        // An unsigned 64-bit column is read unsigned: values above INT64_MAX do not fit the signed type.
        // A narrower unsigned one is read as a signed 64-bit value, which holds each of its values
        // (255 of a TINYINT UNSIGNED would be -1 in its own width).
        if (type == SQL_BIGINT || type == SQL_TINYINT || type == SQL_SMALLINT || type == SQL_INTEGER) {
            SQLLEN isUnsigned = SQL_FALSE;
            if (SQLColAttribute(__stmt.get(), (SQLUSMALLINT)i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned) ==
                    SQL_SUCCESS &&
                isUnsigned == SQL_TRUE) {
                it.cType = type == SQL_BIGINT ? SQL_C_UBIGINT : SQL_C_SBIGINT;
                it.sqlType = SQL_BIGINT;
            }
        }
    }
    size_t offset = 0;
    for (SQLSMALLINT i = 0; i < c; ++i) {
        offset = ODBCData::__TYPE_ALIGN(offset, block[i].sqlType);
        block[i].bufferSize = block[i].cType == SQL_C_CHAR && (block[i].sqlType == SQL_TYPE_DATE ||
                                                               block[i].sqlType == SQL_TYPE_TIMESTAMP)
                                  ? kCalendarTextSize
                                  : ODBCData::__TYPE_SIZE(block[i].sqlType, block[i].columnSize);
        offset += (size_t)block[i].bufferSize;
    }
    if (offset != 0) {
        // The row buffer starts 8-aligned after the records, so the aligned offsets hold in memory.
        block = allocBlock(__columnBlock, (size_t)c, offset);
        if (!block)
            return failStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
        __columnBlock = block;
    }
    static_assert(sizeof(ODBCItem) % 8 == 0);
    char* row = reinterpret_cast<char*>(block + c);
    offset = 0;
    for (SQLSMALLINT i = 0; i < c; ++i) {
        ODBCItem& it = block[i];
        offset = ODBCData::__TYPE_ALIGN(offset, it.sqlType);
        if (it.bufferSize == 0)
            continue;
        it.data = row + offset;
        offset += (size_t)it.bufferSize;
        SQLRETURN rc = SQLBindCol(__stmt.get(), it.number, it.cType, it.data, (SQLLEN)it.bufferSize,
                                  (SQLLEN*)&it.length);
        if (rc != SQL_SUCCESS)
            return fail(rc, __LINE__);
    }
    if (__fields.isEmpty() && !__fields.create((size_t)c))
        return failStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
    __fieldCount = (size_t)c;
    for (SQLSMALLINT i = 0; i < c; ++i) {
        DataType type = typeUnknown;
        __fields[i].init(this, &block[i], names[i], &type);
        if (type == typeUnknown) {
            clearFields();
            return failStatus(eNotSupportDataType, L"zrn/sql/ODBCField", __LINE__);
        }
    }
    return true;
}

bool ODBCQuery::__fetch() {
    SQLRETURN rc = SQLFetch(__stmt.get());
    for (size_t i = 0; i < __fieldCount; ++i) {
        ODBCItem* it = __fields[i].item();
        if (!it->data)
            it->bufferSize = 0;
        __fields[i].newRow();
    }
    switch (rc) {
    case SQL_SUCCESS:
        return true;
    case SQL_SUCCESS_WITH_INFO:
        fail(rc, __LINE__);
        return true;
    case SQL_NO_DATA:
        __eof = true;
        return true;
    default:
        return failAndClose(rc, __LINE__);
    }
}

bool ODBCQuery::__moreResults(bool* more) {
    clearFields();
    SQLRETURN rc = SQLMoreResults(__stmt.get());
    if (rc == SQL_NO_DATA) {
        __affectedRows = -1;
        __eof = true;
        *more = false;
        return true;
    }
    if (rc != SQL_SUCCESS)
        return fail(rc, __LINE__);
    *more = true;
    return describeResult();
}

ZRN_DRIVER_QUERY_ITEMS(ODBCQuery)

}  // namespace SQL
}  // namespace ZRN_NS
