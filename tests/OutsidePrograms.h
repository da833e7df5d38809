// Outside programs and Python modules the tests run as peers. A test checks for them first, so that
// a missing one fails it at once, naming the program and the Debian package that has it
// (scripts/install-deps installs every one), rather than somewhere in the middle of a comparison.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zrn_test {

// Debian's interpreter: the Python modules scripts/install-deps installs are its own, whatever
// other python3 comes first in PATH.
inline constexpr const char* kPython3 = "/usr/bin/python3";

struct Outside {
    std::string name;     // a program in PATH, or a Python module
    std::string package;  // the Debian package that installs it
};

namespace detail {

inline bool inPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t from = 0;;) {
        const size_t to = dirs.find(':', from);
        const std::string dir = dirs.substr(from, to - from);
        if (::access(((dir.empty() ? "." : dir) + "/" + program).c_str(), X_OK) == 0) return true;
        if (to == std::string::npos) return false;
        from = to + 1;
    }
}

inline ::testing::AssertionResult report(const std::string& missing) {
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing" << missing << " (scripts/install-deps installs what the tests need)";
}

}  // namespace detail

// Success when every program is found; else a failure naming each missing one and its package.
inline ::testing::AssertionResult installed(const std::vector<Outside>& programs) {
    std::string missing;
    for (const Outside& p : programs)
        if (!detail::inPath(p.name))
            missing += " the program " + p.name + " (Debian package " + p.package + ")";
    return detail::report(missing);
}

// Success when every file is there (a library a test loads: an ODBC driver, by its full path); else a
// failure naming each missing one and its package.
inline ::testing::AssertionResult libraries(const std::vector<Outside>& files) {
    std::string missing;
    for (const Outside& f : files)
        if (::access(f.name.c_str(), R_OK) != 0)
            missing += " the library " + f.name + " (Debian package " + f.package + ")";
    return detail::report(missing);
}

// Success when Debian's python3 is there and imports every module; else a failure naming each
// missing one and its package.
inline ::testing::AssertionResult pythonModules(const std::vector<Outside>& modules) {
    if (!detail::inPath(kPython3)) return detail::report(std::string(" the program ") + kPython3 + " (Debian package python3)");
    std::string missing;
    for (const Outside& m : modules) {
        const std::string command = std::string(kPython3) + " -c 'import " + m.name + "' >/dev/null 2>&1";
        const int rc = std::system(command.c_str());
        if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0)
            missing += " the Python module " + m.name + " (Debian package " + m.package + ")";
    }
    return detail::report(missing);
}

}  // namespace zrn_test
