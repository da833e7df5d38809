// Shared helpers of the stream and file tests: a scratch directory and raw file access.
#pragma once
#include <gtest/gtest.h>
#include <string>

namespace iotest {

// A fresh directory under the system's temporary directory, removed with its files afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

void writeRaw(const std::string& path, const std::string& bytes);
std::string readRaw(const std::string& path);
// True when the process can give up root for a test child (it runs as root).
bool isRoot();
// Runs fn in a child process that has dropped root; returns the child's exit code.
int runUnprivileged(int (*fn)(const std::string&), const std::string& arg);

} // namespace iotest
