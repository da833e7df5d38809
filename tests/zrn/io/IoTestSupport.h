// Shared helpers of the stream and file tests: a scratch directory and raw file access.
#pragma once
#include <gtest/gtest.h>
#include "zrn/String.h"
#include "zrn/Exception.h"
#include <string>

namespace iotest {

// An ASCII path as the library's text.
inline ZRN_NS::String S(const std::string& s)
{
    return ZRN_NS::String(std::wstring(s.begin(), s.end()).c_str(), (size_t)-1);
}

// Runs the call and returns the errno its IOException carries (0 when nothing was thrown).
template <class F> unsigned ioErrno(F f, ZRN_NS::String* text = nullptr)
{
    try {
        f();
    } catch (ZRN_NS::IOException* e) {
        unsigned no = e->errorNo();
        if (text)
            *text = e->toString();
        e->destroy();
        return no;
    }
    return 0;
}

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
