// Module of the SQLite 3 driver, and of the SQLCipher driver built from the same sources.
#define ZRN_SOURCE_FILE "zrn/sql/SqModuleMain"
#include "zrn/sql/Sq/SqConnection.h"

namespace ZRN_NS {
namespace SQL {

#ifdef ZRN_SQLCIPHER
static constexpr const DriverIdentity& SqIdentity = kDrivers[drvSQLCipher];
#else
static constexpr const DriverIdentity& SqIdentity = kDrivers[drvSQLite3];
#endif
// One title text for the record and every connection.
static constexpr const wchar_t* _serverTitle = SqIdentity.serverTitle;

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

ZRN_DRIVER_ENTRY(ZRN_NS::SQL::SqIdentity, ZRN_NS::SQL::_serverTitle, ZRN_NS::SQL::ModuleInitialize,
                 ZRN_NS::SQL::ModuleCleanup, ZRN_NS::SQL::CreateConnectionInstance)
