// The ODBC driver manager's narrow-character interface, and owners of its handles.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

// Types and layouts some data sources report beyond the standard ones.
#define ZRN_ODBC_SS_UDT (-151)
#define ZRN_ODBC_SS_TIME2 (-154)
#define ZRN_ODBC_SS_TIMESTAMPOFFSET (-155)
#define ZRN_ODBC_INFX_BIGINT (-114)

namespace ZRN_NS {
namespace SQL {

struct ODBCTime2 {
    SQLUSMALLINT hour;
    SQLUSMALLINT minute;
    SQLUSMALLINT second;
    SQLUINTEGER fraction;
};

struct ODBCTimeStampOffset {
    SQLSMALLINT year;
    SQLUSMALLINT month;
    SQLUSMALLINT day;
    SQLUSMALLINT hour;
    SQLUSMALLINT minute;
    SQLUSMALLINT second;
    SQLUINTEGER fraction;
    SQLSMALLINT timezone_hour;
    SQLSMALLINT timezone_minute;
};

static_assert(sizeof(ODBCTime2) == 12 && sizeof(ODBCTimeStampOffset) == 20);
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6 &&
              sizeof(SQL_TIMESTAMP_STRUCT) == 16 && sizeof(SQL_INTERVAL_STRUCT) == 28);

// Owns one handle of the given kind; freed when the owner ends or is cleared.
template <SQLSMALLINT Kind>
class ODBCHandle {
public:
    ODBCHandle() = default;
    ODBCHandle(const ODBCHandle&) = delete;
    ODBCHandle& operator=(const ODBCHandle&) = delete;
    ~ODBCHandle() { clear(); }

    SQLHANDLE get() const { return __handle; }
    explicit operator bool() const { return __handle != SQL_NULL_HANDLE; }

    // SQLAllocHandle into this owner (cleared first).
    SQLRETURN alloc(SQLHANDLE input) {
        clear();
        SQLRETURN rc = SQLAllocHandle(Kind, input, &__handle);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
            __handle = SQL_NULL_HANDLE;
        return rc;
    }
    void clear() {
        if (__handle == SQL_NULL_HANDLE)
            return;
        // A statement's open cursor is closed before the handle goes.
        if constexpr (Kind == SQL_HANDLE_STMT)
            SQLFreeStmt(__handle, SQL_CLOSE);
        SQLFreeHandle(Kind, __handle);
        __handle = SQL_NULL_HANDLE;
    }

private:
    SQLHANDLE __handle = SQL_NULL_HANDLE;
};

using ODBCEnvHandle = ODBCHandle<SQL_HANDLE_ENV>;
using ODBCDbcHandle = ODBCHandle<SQL_HANDLE_DBC>;
using ODBCStmtHandle = ODBCHandle<SQL_HANDLE_STMT>;

}  // namespace SQL
}  // namespace ZRN_NS
