/*
 * Gives the I/O tests a per-test scratch directory under /tmp, whole-file byte reads and writes,
 * and a way to run a check in a forked child without root. A global test environment starts the
 * library once before all tests and cleans it up after them. runUnprivileged keeps exit code 99
 * for a failed privilege drop and 98 for a child that did not exit normally, so checks should
 * return other codes.
 */
#include "IoTestSupport.h"
#include "zrn/LibMain.h"
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <ftw.h>

namespace iotest {

namespace {
// The library is started once for the whole test program.
class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ZRN_INITIALIZE(); }
    void TearDown() override { ZRN_CLEANUP(); }
};
::testing::Environment* const libraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

int removeEntry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }
} // namespace

void ScratchDir::SetUp()
{
    char pattern[] = "/tmp/zrn-io-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
}

void ScratchDir::TearDown()
{
    // dir stays empty when SetUp's assertion failed. FTW_DEPTH visits entries before their
    // directory, so remove() always meets emptied directories, and FTW_PHYS removes links
    // themselves without following them.
    if (!dir.empty())
        nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void writeRaw(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool isRoot() { return geteuid() == 0; }

int runUnprivileged(int (*fn)(const std::string&), const std::string& arg)
{
    pid_t pid = fork();
    if (pid == 0) {
        // nobody/nogroup
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        _exit(fn(arg));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

} // namespace iotest
