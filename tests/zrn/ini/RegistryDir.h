// A scratch directory that holds the registry store for the test.
#pragma once
#include "tests/zrn/io/IoTestSupport.h"
#include <cstdlib>

namespace initest {

class RegistryDir : public iotest::ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        setenv("ZRN_REGISTRY_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ZRN_REGISTRY_DIR");
        ScratchDir::TearDown();
    }
};

} // namespace initest
