// Library start-up before the first test of a program and shut-down after the last; the
// fixture LeakChecked fails a debug-build test whose thread keeps a tracked block.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "zrn/DebugMemory.h"
#include "zrn/LibMain.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"

namespace zrn_test {

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ZRN_INITIALIZE(); }
    void TearDown() override { ZRN_CLEANUP(); }
};

inline ::testing::Environment* const libraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

class LeakChecked : public ::testing::Test {
protected:
#ifdef ZRN_DEBUG
    void SetUp() override { __before = ZRN_NS::ZRNDebugGetLastAllocPosition(ZRN_NS::Thread::self()); }
    void TearDown() override {
        ZRN_NS::StringWriter report;
        size_t leaks = ZRN_NS::ZRNDebugDumpThreadMemoryLeak(ZRN_NS::Thread::self(), __before, ZRN_NS::ZRN_LEAK_ALL, &report);
        ZRN_NS::String text = report.toString();
        EXPECT_EQ(leaks, 0u) << std::wstring(text.data(), text.length());
    }

private:
    const void* __before = nullptr;
#endif
};

}  // namespace zrn_test
