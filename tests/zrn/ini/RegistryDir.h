// Scratch directories of the INI and registry tests; the registry store lives in one.
#pragma once
#include "tests/zrn/io/IoTestSupport.h"
#include "zrn/DebugMemory.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"
#include <cstdlib>

namespace initest {

// In the debug variant a test gives back every block of the library that it allocated.
class Scratch : public iotest::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
#ifdef ZRN_DEBUG
        before = ZRN_NS::ZRNDebugGetLastAllocPosition(ZRN_NS::Thread::self());
#endif
    }
    void TearDown() override {
#ifdef ZRN_DEBUG
        ZRN_NS::StringWriter report;
        size_t leaks = ZRN_NS::ZRNDebugDumpThreadMemoryLeak(ZRN_NS::Thread::self(), before, ZRN_NS::ZRN_LEAK_ALL,
                                                            &report);
        ZRN_NS::String text = report.toString();
        EXPECT_EQ(leaks, 0u) << std::wstring(text.data(), text.length());
#endif
        ScratchDir::TearDown();
    }

private:
    const void* before = nullptr;
};

class RegistryDir : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        setenv("ZRN_REGISTRY_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZRN_REGISTRY_DIR");
        Scratch::TearDown();
    }
};

} // namespace initest
