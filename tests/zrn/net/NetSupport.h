// Helpers shared by the socket tests.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/zrn/Checks.h"
#include "zrn/Socket.h"

namespace zrn_test {

// Waits for a condition; the limit only guards against a hang.
inline bool eventuallyWithin(std::chrono::seconds limit, const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool eventually(const std::function<bool()>& done) { return eventuallyWithin(std::chrono::seconds(20), done); }

// Takes the mutex, giving up after the deadline (std::timed_mutex is not followed by
// ThreadSanitizer, try_lock is).
inline bool lockWithin(std::mutex& m, std::chrono::seconds deadline) {
    return eventuallyWithin(deadline, [&] { return m.try_lock(); });
}

// The port of a socket address.
inline unsigned short portOf(const ZRN_NS::Socket::Addr& a) {
    std::wstring text = w(a.toString());
    return (unsigned short)std::stoul(text.substr(text.rfind(L':') + 1));
}

// Whether the thread tid of this process waits in the system call number call: the kernel shows
// the number of the call a thread is blocked in ("running" while it runs), so a call seen there is
// really inside, not about to begin.
inline bool blockedIn(pid_t tid, long call) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number;
    return (f >> number) && number == call;
}

// The descriptors the process has open.
inline size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// A listening socket on 127.0.0.1 with a free port.
inline unsigned short listenOnLoopback(ZRN_NS::Socket& server) {
    server.bind(ZRN_NS::Socket::Addr("127.0.0.1", 0), SOCK_STREAM, IPPROTO_TCP, true);
    server.listen(16);
    ZRN_NS::Socket::Addr a;
    server.getsockname(a);
    return portOf(a);
}

}  // namespace zrn_test
