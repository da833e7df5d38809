// Module of the SQLite 3 driver, and of the SQLCipher driver built from the same sources.
#define ZRN_SOURCE_FILE "zrn/sql/SqModuleMain"
#include "zrn/sql/Sq/SqConnection.h"

namespace ZRN_NS {
namespace SQL {

#ifdef ZRN_SQLCIPHER
static const wchar_t _serverTitle[] = L"SQLite3/SQLCipher";
#define SQ_DESCRIPTION L"ZRN SQL Adapter for SQLite3/SQLCipher"
#define SQ_CORE_VERSION 3007004u
#else
static const wchar_t _serverTitle[] = L"SQLite3";
#define SQ_DESCRIPTION L"ZRN SQL Adapter for SQLite3"
#define SQ_CORE_VERSION 3007005u
#endif

static bool ModuleInitialize() {
    return true;
}

static bool ModuleCleanup() {
    return true;
}

static Connection* CreateConnectionInstance() {
    return driverAlloc([] { return ZRN_NEW SqConnection(_serverTitle); });
}

}  // namespace SQL
}  // namespace ZRN_NS

ZRN_DRIVER_ENTRY(SQ_CORE_VERSION, SQ_DESCRIPTION, ZRN_NS::SQL::_serverTitle, ZRN_NS::SQL::ModuleInitialize,
                 ZRN_NS::SQL::ModuleCleanup, ZRN_NS::SQL::CreateConnectionInstance)
