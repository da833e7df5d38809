// Module of the Oracle driver.
#define ZRN_SOURCE_FILE "zrn/sql/OciModuleMain"
#include "zrn/Environment.h"
#include "zrn/sql/Oci/OciConnection.h"

namespace ZRN_NS {
namespace SQL {

static constexpr const DriverIdentity& OciIdentity = kDrivers[drvOracle];
// One title text for the record and every connection.
static constexpr const wchar_t* _serverTitle = OciIdentity.serverTitle;

// Every text the client exchanges is UTF-8.
static bool ModuleInitialize() {
    return ZRN_NS::setenv("NLS_LANG", "AMERICAN_AMERICA.UTF8", 1) == 0;
}

static bool ModuleCleanup() {
    return OCITerminate(OCI_DEFAULT) == 0;
}

static Connection* CreateConnectionInstance() {
    return driverAlloc([] { return ZRN_NEW OciConnection(_serverTitle); });
}

}  // namespace SQL
}  // namespace ZRN_NS

ZRN_DRIVER_ENTRY(ZRN_NS::SQL::OciIdentity, ZRN_NS::SQL::_serverTitle, ZRN_NS::SQL::ModuleInitialize,
                 ZRN_NS::SQL::ModuleCleanup, ZRN_NS::SQL::CreateConnectionInstance)
