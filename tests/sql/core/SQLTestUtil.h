// Shared pieces of the SQL layer tests: library start-up per test and exception helpers.
#pragma once

#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLException.h"
#include "zrn/SQLQuery.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <string>

using namespace ZRN_NS;

// Each test runs inside one library start-up; the last shut-down unloads the pooled drivers.
class SQLTest : public ::testing::Test {
protected:
    void SetUp() override { ZRN_INITIALIZE(); }
    void TearDown() override { ZRN_CLEANUP(); }
};

inline const wchar_t* memDriver() {
    return L"ZRNMemTest";
}

// An open connection to the memory driver and one statement on it.
struct MemSession {
    explicit MemSession(const wchar_t* connStr = L"") : conn(memDriver()), q((conn.open(connStr), conn)) {}
    SQLConnection conn;
    SQLQuery q;
};

inline std::wstring text(const String& s) {
    return std::wstring(s.data(), s.length());
}

inline bool endsWith(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs fn, expects an exception of type E and returns its text (and, through out, its cause text).
template <class E, class Fn>
std::wstring thrownText(Fn fn, std::wstring* causeText = nullptr) {
    try {
        fn();
    } catch (E* e) {
        std::wstring t = text(e->toString());
        if (causeText != nullptr)
            *causeText = e->cause() != nullptr ? text(e->cause()->toString()) : L"";
        e->destroy();
        return t;
    } catch (Exception* e) {
        std::wstring t = text(e->toStringAll());
        e->destroy();
        ADD_FAILURE() << "unexpected exception";
        return t;
    }
    ADD_FAILURE() << "no exception";
    return L"";
}

// The path of a plug-in in the build's binary directory.
inline std::string pluginPath(const char* name) {
    const char* dir = getenv("ZRN_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/bin/" + name + ZRN_VARIANT_SUFFIX + ".so";
}

// Whether a plug-in is mapped into the process right now.
inline bool isLoaded(const char* name) {
    void* h = dlopen(pluginPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

// The interface text of a code, as SQLException shows it.
inline std::wstring codeText(SQL::Error code) {
    wchar_t buf[256];
    size_t len = 256;
    SQL::getErrorMessage(buf, &len, code);
    return std::wstring(buf, len);
}
