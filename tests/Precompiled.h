// Precompiled once per variant for every test program (cmake/ZrnVariants.cmake): GoogleTest, the
// standard headers and the library's headers that most tests include. Each test still includes
// what it uses.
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

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/DebugMemory.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLQuery.h"
#include "zrn/String.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"
