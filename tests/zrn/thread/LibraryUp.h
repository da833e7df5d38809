// Starts the library once for a test program: threads need the environment that start-up makes.
#pragma once

#include <gtest/gtest.h>

#include "zrn/LibMain.h"

struct LibraryUp : public ::testing::Environment {
    void SetUp() override { ZRN_INITIALIZE(); }
    void TearDown() override { ZRN_CLEANUP(); }
};
