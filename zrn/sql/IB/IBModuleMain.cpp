// Module of the Firebird driver.
#define ZRN_SOURCE_FILE "zrn/sql/IBModuleMain"
#include "zrn/sql/IB/IBConnection.h"

namespace ZRN_NS {
namespace SQL {

// The identity is the Firebird entry of the driver table, and its server title is given to every
// connection this module creates.
static constexpr const DriverIdentity& IBIdentity = kDrivers[drvFirebird];
static constexpr const wchar_t* _serverTitle = IBIdentity.serverTitle;

// Neither initialization nor cleanup has anything to set up or release, so both report success.
static bool ModuleInitialize() {
    return true;
}

static bool ModuleCleanup() {
    return true;
}

static Connection* CreateConnectionInstance() {
    // Each call builds a new IBConnection through driverAlloc.
    return driverAlloc([] { return ZRN_NEW IBConnection(_serverTitle); });
}

}  // namespace SQL
}  // namespace ZRN_NS

ZRN_DRIVER_ENTRY(ZRN_NS::SQL::IBIdentity, ZRN_NS::SQL::_serverTitle, ZRN_NS::SQL::ModuleInitialize,
                 ZRN_NS::SQL::ModuleCleanup, ZRN_NS::SQL::CreateConnectionInstance)
