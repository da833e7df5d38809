// Library start-up before the first test of a program and shut-down after the last.
#pragma once

#include <gtest/gtest.h>

#include "zrn/LibMain.h"

namespace zrn_test {

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ZRN_INITIALIZE(); }
    void TearDown() override { ZRN_CLEANUP(); }
};

inline ::testing::Environment* const libraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

}  // namespace zrn_test
