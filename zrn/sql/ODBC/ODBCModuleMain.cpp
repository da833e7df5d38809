// Module of the ODBC driver: prepares the locale variables that client libraries behind the
// driver manager read.
#define ZRN_SOURCE_FILE "zrn/sql/ODBCModuleMain"
#include "zrn/sql/ODBC/ODBCConnection.h"

#include <cctype>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <string>

namespace ZRN_NS {
namespace SQL {

static constexpr const DriverIdentity& ODBCIdentity = kDrivers[drvODBC];
static constexpr const wchar_t* _serverTitle = ODBCIdentity.serverTitle;

// Picks the locale name from LANG, else from the current LC_CTYPE locale when it names a code set,
// else from setlocale(LC_ALL, ""), which also sets the process locale. A name containing "utf8" in
// any case leaves LANG alone. One containing "ko" or "kr" becomes ko_KR.UTF-8. Any other keeps its
// part before the first dot plus ".UTF-8", so "de_DE.ISO-8859-1" gives "de_DE.UTF-8".
static bool ModuleInitialize() {
    std::string value;
    bool haveValue = true;
    const char* lang = getenv("LANG");
    std::string name;
    if (lang) {
        name = lang;
    } else {
        const char* current = setlocale(LC_CTYPE, nullptr);
        if (!current || !strchr(current, '.'))
            current = setlocale(LC_ALL, "");
        if (current)
            name = current;
        else
            value = "C.UTF-8";
    }
    if (value.empty()) {
        std::string lower = name;
        for (char& c : lower)
            c = (char)tolower((unsigned char)c);
        if (lower.find("utf8") != std::string::npos)
            haveValue = false;
        else if (lower.find("ko") != std::string::npos || lower.find("kr") != std::string::npos)
            value = "ko_KR.UTF-8";
        else
            value = name.substr(0, name.find('.')) + ".UTF-8";
    }
    // Overwrite flag 0 keeps values the environment already has, while LANG is always overwritten.
    // Initialization fails only when setting LANG fails.
    setenv("CLIENT_LOCALE", "en_US.UTF8", 0);
    setenv("NLS_LANG", "AMERICAN_AMERICA.UTF8", 0);
    return !haveValue || setenv("LANG", value.c_str(), 1) == 0;
}

static bool ModuleCleanup() {
    return true;
}

// Each connection is an ODBCConnection named by the driver's server title, allocated through
// driverAlloc.
static Connection* CreateConnectionInstance() {
    return driverAlloc([] { return ZRN_NEW ODBCConnection(_serverTitle); });
}

}  // namespace SQL
}  // namespace ZRN_NS

ZRN_DRIVER_ENTRY(ZRN_NS::SQL::ODBCIdentity, ZRN_NS::SQL::_serverTitle, ZRN_NS::SQL::ModuleInitialize,
                 ZRN_NS::SQL::ModuleCleanup, ZRN_NS::SQL::CreateConnectionInstance)
