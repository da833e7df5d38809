// Precompiled once per variant for every test program (cmake/ZrnVariants.cmake): GoogleTest, the
// standard headers and the library's core headers that most tests include. Each test still includes
// what it uses. Headers whose names a test could meet twice through its using-directives stay out
// (the SQL headers declare ZRN's Date and Time beside ZRN::SQL's).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/String.h"
