// Shared helpers of the SQL layer tests: library start-up per test and exception helpers.
#pragma once

#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLException.h"
#include "zrn/SQLQuery.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"
#ifdef ZRN_DEBUG
#include "zrn/DebugMemory.h"
#endif

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <unistd.h>
#include <string>

using namespace ZRN_NS;

// Each test runs inside one library start-up; the last shut-down unloads the pooled drivers.
// Debug builds then check that everything the test's thread allocated was given back.
class SQLTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZRN_INITIALIZE();
#ifdef ZRN_DEBUG
        __before = ZRNDebugGetLastAllocPosition(Thread::self());
#endif
    }
    void TearDown() override {
        ZRN_CLEANUP();
#ifdef ZRN_DEBUG
        StringWriter report;
        size_t leaks = ZRNDebugDumpThreadMemoryLeak(Thread::self(), __before, ZRN_LEAK_ALL, &report);
        String text = report.toString();
        EXPECT_EQ(leaks, 0u) << std::string(text.data(), text.data() + text.length());
#endif
    }

private:
    const void* __before = nullptr;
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

// The path of a plug-in: plug-ins and test programs share the build's binary directory.
inline std::string pluginPath(const char* name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, (size_t)n) : std::string("./x");
    dir.resize(dir.rfind('/') + 1);
    return dir + name + ZRN_VARIANT_SUFFIX + ".so";
}

// Whether a plug-in is mapped into the process right now.
inline bool isLoaded(const char* name) {
    void* h = dlopen(pluginPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

// Whether a plug-in has been unloaded. Sanitizer builds keep every library mapped once loaded (so
// their reports at exit can name it): there an unload cannot be seen, only assumed.
inline bool isUnloaded(const char* name) {
#ifdef ZRN_KEEP_LIBRARIES_MAPPED
    (void)name;
    return true;
#else
    return !isLoaded(name);
#endif
}

// The interface text of a code, as SQLException shows it.
inline std::wstring codeText(SQL::Error code) {
    wchar_t buf[256];
    size_t len = 256;
    SQL::getErrorMessage(buf, &len, code);
    return std::wstring(buf, len);
}
