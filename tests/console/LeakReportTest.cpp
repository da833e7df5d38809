// The programs' last step: the library's cleanup, then (debug variants) the list of what is still
// allocated. Each case runs in a child process, as a program's whole life from start-up to the end.
#define ZRN_SOURCE_FILE "tests/console/LeakReportTest"
#include "console/LeakReport.h"
#include "zrn/DebugMemory.h"
#include "zrn/FileReader.h"
#include "zrn/LibMain.h"
#include "zrn/SQLDriver.h"
#include "zrn/String.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

using namespace ZRN_NS;

namespace {

// Standard error of a child that runs work between start-up and the last step.
std::string reportOf(const std::function<void()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        ZRN_INITIALIZE();
        work();
        console::cleanupAndReportLeaks();
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "[the child did not end well]";
    return text;
}

// A program that released everything it made: no report, whatever the library held until its cleanup
// (a loaded driver in its pool) and whatever writers the program used.
TEST(LeakReport, NothingLeftNothingListed)
{
    const std::string report = reportOf([] {
        FileWriter err(STDERR_FILENO, nullptr);
        ZRN_DEBUG_ONLY(ZRNDebugSetGlobalReport(&err));
        try {
            SQLDriver::getDriver(L"ZRNSQLite3");
        } catch (Exception* e) {
            e->destroy();
        }
        String text(L"kept until the end");
        ZRN_DEBUG_ONLY(ZRNDebugSetGlobalReport(nullptr));
    });
    EXPECT_EQ(report.find("Global memory leak!"), std::string::npos) << report;
}

// A block the program never freed is listed with its source position (debug variants).
TEST(LeakReport, WhatWasLeftIsListed)
{
    const std::string report = reportOf([] {
        int* leaked = ZRN_APP_NEW int[3];
        (void)leaked;
    });
#ifdef ZRN_DEBUG
    EXPECT_EQ(report.rfind("Global memory leak!\n", 0), 0u) << report;
    EXPECT_NE(report.find(":U:tests/console/LeakReportTest:"), std::string::npos) << report;
    EXPECT_NE(report.find(":new[]:12bytes:"), std::string::npos) << report;
    EXPECT_EQ(report.find("\n   2:"), std::string::npos) << report;  // that block alone
#else
    EXPECT_EQ(report, "");
#endif
}

}  // namespace
