// A pseudo-terminal whose slave side is the "port" of the serial tests.
#pragma once

#include <mutex>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/zrn/io/IoTestSupport.h"
#include "tests/zrn/net/NetSupport.h"
#include "zrn/Exception.h"
#include "zrn/String.h"

namespace serialtest {

using zrn_test::eventually;

// True when the descriptor has something to read (the guard is a hang guard only).
inline bool readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 20000) == 1 && (p.revents & POLLIN);
}

class Pty {
public:
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            abort();
        path = ptsname(master);
        // The slave side stays open here too, so that its settings live while ports come and go.
        keep = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (keep < 0)
            abort();
    }
    ~Pty()
    {
        closeMaster();
        ::close(keep);
    }
    // The far end may be closed on a poll thread while the test writes to it.
    void closeMaster()
    {
        std::lock_guard<std::mutex> hold(masterLock);
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    ZRN_NS::String name() const { return ZRN_NS::String(std::wstring(path.begin(), path.end()).c_str(), (size_t)-1); }

    // Writes at the far end of the line.
    void send(const std::string& bytes) const
    {
        std::lock_guard<std::mutex> hold(masterLock);
        ASSERT_EQ((ssize_t)bytes.size(), ::write(master, bytes.data(), bytes.size()));
    }
    // Reads n bytes at the far end of the line.
    std::string receive(size_t n) const
    {
        std::string got;
        while (got.size() < n && readable(master)) {
            char buf[512];
            ssize_t r = ::read(master, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0)
                break;
            got.append(buf, (size_t)r);
        }
        return got;
    }

    int master;
    mutable std::mutex masterLock;
    int keep;
    std::string path;
};

using iotest::ioErrno;

} // namespace serialtest
