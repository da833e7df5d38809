// Module of the MariaDB / MySQL driver.
#define ZRN_SOURCE_FILE "zrn/sql/MyModuleMain"
#include "zrn/sql/My/MyConnection.h"

namespace ZRN_NS {
namespace SQL {

static constexpr const DriverIdentity& MyIdentity = kDrivers[drvMariaDB];
// One title text for the record and every connection.
static constexpr const wchar_t* _serverTitle = MyIdentity.serverTitle;

static bool ModuleInitialize() {
    return true;
}

static bool ModuleCleanup() {
    return true;
}

static Connection* CreateConnectionInstance() {
    return driverAlloc([] { return ZRN_NEW MyConnection(_serverTitle); });
}

}  // namespace SQL
}  // namespace ZRN_NS

ZRN_DRIVER_ENTRY(ZRN_NS::SQL::MyIdentity, ZRN_NS::SQL::_serverTitle, ZRN_NS::SQL::ModuleInitialize,
                 ZRN_NS::SQL::ModuleCleanup, ZRN_NS::SQL::CreateConnectionInstance)
