// Helpers shared by the socket tests.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes its allocator has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "tests/zrn/Checks.h"
#include "zrn/Exception.h"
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

// Bytes of the heap in use (the sanitizer's count where one replaces malloc).
inline size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The byte at offset i of a test stream: no short period, so a piece lost, doubled or moved shows.
inline char streamByte(uint64_t i) { return (char)((i * 0x9E3779B1u >> 11) ^ (i >> 17)); }

// Piece sizes from 1 byte to 70 KB, spread evenly over their logarithm (as many below 300 bytes as
// above), from a seed.
struct PieceSizes {
    uint64_t state;
    size_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        double f = (double)(state >> 11) / 9007199254740992.0;
        return std::min((size_t)std::exp(f * std::log(70.0 * 1024 + 1)), (size_t)70 * 1024);
    }
};

// Closes s; a failure, or a debug check when another thread closed it already, is dropped.
inline void closeQuietly(ZRN_NS::Socket& s) {
    try {
        s.close();
    } catch (ZRN_NS::Exception* e) {
        e->destroy();
    }
}

// Sends total bytes of the test stream on one thread while this one receives them back from an
// echoing peer, both in pieces from 1 byte to 70 KB; every byte is checked. "" or what went wrong.
// A failure closes the socket, which ends the other thread's call.
inline std::wstring duplexEcho(ZRN_NS::Socket& s, size_t total, uint64_t seed) {
    std::wstring sendFailure, recvFailure;
    std::thread sender([&] {
        PieceSizes sizes{seed};
        std::vector<char> piece;
        try {
            for (size_t offset = 0; offset < total;) {
                size_t n = std::min(sizes.next(), total - offset);
                piece.resize(n);
                for (size_t k = 0; k < n; ++k) piece[k] = streamByte(offset + k);
                for (size_t done = 0; done < n;) {
                    size_t sent = s.send(piece.data() + done, n - done, 0);
                    if (sent == 0) {
                        sendFailure = L"send gave 0 at " + std::to_wstring(offset + done);
                        return;
                    }
                    done += sent;
                }
                offset += n;
            }
        } catch (ZRN_NS::Exception* e) {
            sendFailure = L"send: " + w(e->toStringAll());
            e->destroy();
        }
        if (!sendFailure.empty()) closeQuietly(s);
    });
    PieceSizes sizes{seed ^ 0x5bd1e995u};
    std::vector<char> buf(70 * 1024);
    try {
        for (size_t got = 0; got < total && recvFailure.empty();) {
            size_t want = std::min(sizes.next(), total - got);
            size_t n = s.recv(buf.data(), want, 0);
            if (n == 0 || n > want) {
                recvFailure = L"recv gave " + std::to_wstring(n) + L" of " + std::to_wstring(want) + L" at " +
                              std::to_wstring(got);
                break;
            }
            for (size_t k = 0; k < n; ++k) {
                if (buf[k] != streamByte(got + k)) {
                    recvFailure = L"byte " + std::to_wstring(got + k) + L" differs";
                    break;
                }
            }
            got += n;
        }
    } catch (ZRN_NS::Exception* e) {
        recvFailure = L"recv: " + w(e->toStringAll());
        e->destroy();
    }
    if (!recvFailure.empty()) closeQuietly(s);
    sender.join();
    return recvFailure.empty() ? sendFailure : recvFailure + (sendFailure.empty() ? L"" : L"; " + sendFailure);
}

// Closes s from two threads at once (this one and another) while a third waits in recv on it (or
// finds it closed already); every call ends, the closed socket's exceptions (a debug check of a
// second close) are dropped.
inline void closeTwiceAtOnce(ZRN_NS::Socket& s) {
    std::atomic<int> ready{0};
    auto atOnce = [&](const std::function<void()>& f) {
        ++ready;
        while (ready.load() < 3) std::this_thread::yield();
        try {
            f();
        } catch (ZRN_NS::Exception* e) {
            e->destroy();
        }
    };
    std::thread receiver([&] {
        atOnce([&] {
            char c;
            while (s.recv(&c, 1, 0) != 0) {
            }
        });
    });
    std::thread closer([&] { atOnce([&] { s.close(); }); });
    atOnce([&] { s.close(); });
    receiver.join();
    closer.join();
}

}  // namespace zrn_test
