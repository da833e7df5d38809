// Module of the Informix driver.
#define ZRN_SOURCE_FILE "zrn/sql/IFXModuleMain"
#include "zrn/sql/IFX/IFXConnection.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

namespace ZRN_NS {
namespace SQL {

static constexpr const DriverIdentity& IFXIdentity = kDrivers[drvInformix];
static constexpr const wchar_t* _serverTitle = IFXIdentity.serverTitle;

// The client's locale: UTF-8 text, Korean when the process speaks Korean.
static bool ModuleInitialize() {
    const char* value = "en_US.UTF8";
    const char* name = getenv("LANG");
    if (!name)
        name = setlocale(LC_CTYPE, nullptr);  // asks only; nothing is changed
    if (name) {
        std::string lower(name);
        for (char& c : lower)
            c = (char)tolower((unsigned char)c);
        if (lower.find("ko") != std::string::npos || lower.find("kr") != std::string::npos)
            value = "ko_KR.UTF8";
    }
    return setenv("CLIENT_LOCALE", value, 1) == 0;
}

static bool ModuleCleanup() {
    return true;
}

static Connection* CreateConnectionInstance() {
    return driverAlloc([] { return ZRN_NEW IFXConnection(_serverTitle); });
}

}  // namespace SQL
}  // namespace ZRN_NS

ZRN_DRIVER_ENTRY(ZRN_NS::SQL::IFXIdentity, ZRN_NS::SQL::_serverTitle, ZRN_NS::SQL::ModuleInitialize,
                 ZRN_NS::SQL::ModuleCleanup, ZRN_NS::SQL::CreateConnectionInstance)
