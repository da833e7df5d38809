// The real ODBC drivers the tests run through: the SQLite ODBC driver on a file, psqlODBC against the
// server of scripts/pg-server (ZRN_TEST_PG) and MariaDB Connector/ODBC against the server of
// scripts/mariadb-server (ZRN_TEST_MARIADB). They are registered in an odbcinst.ini of a temporary
// directory (ODBCSYSINI), never system-wide.
#pragma once

#include "zrn/LibMain.h"
#include "tests/sql/DriverTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace odbc_test {

enum class Source { SQLite, PostgreSQL, MariaDB };

struct DriverInfo {
    Source source;
    const char* name;     // the section of odbcinst.ini, as DRIVER={name} names it
    const char* library;  // the driver's shared library
    const char* package;  // the Debian package that brings it
    const char* serverVariable;  // the variable with the test server's connection string; null for files
};

inline const DriverInfo kDrivers[] = {
    {Source::SQLite, "SQLite3", "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", "libsqliteodbc", nullptr},
    {Source::PostgreSQL, "PostgreSQL", "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so", "odbc-postgresql",
     "ZRN_TEST_PG"},
    {Source::MariaDB, "MariaDB", "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so", "odbc-mariadb", "ZRN_TEST_MARIADB"},
};

inline const DriverInfo& info(Source s) {
    return kDrivers[(int)s];
}

// Writes odbcinst.ini (every installed driver) and an empty odbc.ini into dir and points the
// driver manager at them. Call before the first connection of the process. With a trace file, the
// driver manager writes each call of the environments allocated afterwards there.
inline void registerDrivers(const std::string& dir, const std::string& traceFile = "") {
    std::ofstream ini(dir + "/odbcinst.ini");
    if (!traceFile.empty())
        ini << "[ODBC]\nTrace=Yes\nTraceFile=" << traceFile << "\n";
    for (const DriverInfo& d : kDrivers) {
        if (access(d.library, R_OK) == 0)
            ini << "[" << d.name << "]\nDriver=" << d.library << "\nDontDLClose=1\n";
    }
    std::ofstream(dir + "/odbc.ini") << "";
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    // The SQLite ODBC driver loads odbcinst to read a data source's settings and unloads it again, which
    // would orphan the settings odbcinst keeps; held here, it stays loaded and they stay its own.
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
}

// The keys of a plug-in connection string ("USER=u;PASSWORD=p;SERVER=h;PORT=n;DATABASE=d").
inline std::map<std::string, std::string> parseKeys(const std::string& s) {
    std::map<std::string, std::string> keys;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ';')) {
        size_t eq = part.find('=');
        if (eq != std::string::npos)
            keys[part.substr(0, eq)] = part.substr(eq + 1);
    }
    return keys;
}

// The ODBC connection string of a source ("" when it cannot run here; *why then says why).
// file is the database file of the SQLite ODBC driver.
inline std::string connStr(Source s, const std::string& file, std::string* why) {
    const DriverInfo& d = info(s);
    if (access(d.library, R_OK) != 0) {
        *why = std::string(d.name) + " ODBC driver not installed (Debian package " + d.package + ")";
        return "";
    }
    std::string head = std::string("DRIVER={") + d.name + "};";
    if (!d.serverVariable)
        return head + "Database=" + file;
    const char* server = getenv(d.serverVariable);
    if (!server || !*server) {
        *why = std::string(d.serverVariable) + " is not set (run through scripts/" +
               (s == Source::PostgreSQL ? "pg-server" : "mariadb-server") + " run)";
        return "";
    }
    auto k = parseKeys(server);
    std::string common = "SERVER=" + k["SERVER"] + ";PORT=" + k["PORT"] + ";DATABASE=" + k["DATABASE"] +
                         ";UID=" + k["USER"] + ";PWD=" + k["PASSWORD"];
    if (s == Source::MariaDB)
        return head + common + ";CHARSET=utf8mb4";
    return head + common;
}

// The driver manager's configuration for a whole test program, made before any driver is loaded,
// and the library's start-up and shut-down.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        __dir = std::make_unique<driver_test::TempDir>("zrn-odbc");
        registerDrivers(__dir->path);
        ZRN_INITIALIZE();
    }
    void TearDown() override {
        ZRN_CLEANUP();
        __dir.reset();
    }

private:
    std::unique_ptr<driver_test::TempDir> __dir;
};

}  // namespace odbc_test
