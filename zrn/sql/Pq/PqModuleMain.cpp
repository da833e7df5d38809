// Module of the PostgreSQL driver.
#define ZRN_SOURCE_FILE "zrn/sql/PqModuleMain"
#include "zrn/sql/Pq/PqConnection.h"

namespace ZRN_NS {
namespace SQL {

static constexpr const DriverIdentity& PqIdentity = kDrivers[drvPostgreSQL];
static constexpr const wchar_t* _serverTitle = PqIdentity.serverTitle;

// Nothing needs setting up or releasing for this driver, so both module hooks report success.
static bool ModuleInitialize() {
    return true;
}

static bool ModuleCleanup() {
    return true;
}

// Each call builds a new PqConnection titled with the PostgreSQL entry's server title, made inside
// driverAlloc.
static Connection* CreateConnectionInstance() {
    return driverAlloc([] { return ZRN_NEW PqConnection(_serverTitle); });
}

}  // namespace SQL
}  // namespace ZRN_NS

// Registers this driver's identity, title and the three module functions above.
ZRN_DRIVER_ENTRY(ZRN_NS::SQL::PqIdentity, ZRN_NS::SQL::_serverTitle, ZRN_NS::SQL::ModuleInitialize,
                 ZRN_NS::SQL::ModuleCleanup, ZRN_NS::SQL::CreateConnectionInstance)
