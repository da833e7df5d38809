// The connection pool over real PostgreSQL connections while one of its opens waits on a server that
// accepts and never answers: the other threads count, give back and take idle connections meanwhile.
// The server comes from scripts/pg-server (ZRN_TEST_PG_PORT); the test reaches it through a relay
// of its own that forwards connections, or, once told to, accepts them and stays silent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/zrn/LibraryEnvironment.h"
#include "zrn/Exception.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLConnectionPool.h"
#include "zrn/SQLException.h"

using namespace ZRN_NS;

namespace {

int listenOnLoopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, (sockaddr*)&addr, &len) != 0)
        return -1;
    *port = ntohs(addr.sin_port);
    return fd;
}

int connectToLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    if (fd >= 0 && ::connect(fd, (sockaddr*)&addr, sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Listens on a loopback port of its own. Each connection it accepts is forwarded to the upstream
// port, both ways, or, while silent, held open without a byte sent until dropSilent closes it.
class Relay {
public:
    explicit Relay(int upstream) : __upstream(upstream) {
        __listen = listenOnLoopback(&__port);
        if (__listen >= 0) __acceptor = std::thread([this] { acceptLoop(); });
    }
    ~Relay() {
        __stop = true;
        if (__acceptor.joinable()) __acceptor.join();
        for (std::thread& t : __pumps) t.join();
        dropSilent();
        if (__listen >= 0) ::close(__listen);
    }
    int port() const { return __listen >= 0 ? __port : -1; }
    void setSilent(bool silent) { __silent = silent; }
    size_t silentCount() {
        std::lock_guard<std::mutex> lock(__mutex);
        return __held.size();
    }
    // The client that waits on a held connection sees the server go away.
    void dropSilent() {
        std::lock_guard<std::mutex> lock(__mutex);
        for (int fd : __held) ::close(fd);
        __held.clear();
    }

private:
    void acceptLoop() {
        while (!__stop) {
            pollfd p = {__listen, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            int client = ::accept4(__listen, NULL, NULL, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (__silent) {
                std::lock_guard<std::mutex> lock(__mutex);
                __held.push_back(client);
                continue;
            }
            int server = connectToLoopback(__upstream);
            if (server < 0) {
                ::close(client);
                continue;
            }
            __pumps.emplace_back([this, client, server] { pump(client, server); });
        }
    }
    void pump(int a, int b) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buf[16384];
        while (!__stop) {
            if (::poll(p, 2, 50) <= 0) continue;
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                if (p[i].revents == 0) continue;
                ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                open = n > 0;
                for (ssize_t done = 0; open && done < n;) {
                    ssize_t w = ::write(p[1 - i].fd, buf + done, n - done);
                    open = w > 0;
                    done += w;
                }
            }
            if (!open) break;
        }
        ::close(a);
        ::close(b);
    }

    int __upstream;
    int __listen = -1;
    int __port = 0;
    std::atomic<bool> __stop{false}, __silent{false};
    std::mutex __mutex;
    std::vector<int> __held;
    std::vector<std::thread> __pumps;
    std::thread __acceptor;
};

// Waits up to the deadline for done: a generous bound that only keeps a fault from hanging the test.
template <class F>
bool within(std::chrono::seconds deadline, F done) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(PqPool, OpenWaitingOnASilentServerHoldsUpNoOtherThread) {
    const char* upstream = getenv("ZRN_TEST_PG_PORT");
    if (upstream == NULL) GTEST_SKIP() << "no test server (run through scripts/pg-server run)";
    Relay relay(atoi(upstream));
    ASSERT_GT(relay.port(), 0);
    const std::wstring connString = L"postgresql://tuser:tpass@127.0.0.1:" + std::to_wstring(relay.port()) +
                                    L"/tdb?sslmode=disable&connect_timeout=20";

    SQLConnectionPool pool(String(connString.c_str()), L"ZRNPostgreSQL");
    pool.setMaxCount(2, 3);
    SQLConnection* a = pool.getConnection();
    SQLConnection* b = pool.getConnection();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->startTrans();

    // The third place: its open waits on the silent server.
    relay.setSilent(true);
    std::atomic<bool> opened{false}, refused{false};
    std::thread opener([&] {
        try {
            SQLConnection* c = pool.getConnection();
            opened = true;
            if (c != NULL) pool.release(c);
        } catch (Exception* e) {
            refused = true;
            e->destroy();
        }
    });
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return relay.silentCount() == 1; }));

    // Meanwhile another thread counts, gives back (rolling back a's transaction on the real server)
    // and takes idle connections; the place of the open under way counts against the limit.
    std::atomic<bool> done{false};
    size_t counted = 0, idleAfterRelease = 0, countedAfter = 0;
    SQLConnection *first = NULL, *second = NULL, *beyondLimit = NULL;
    std::thread other([&] {
        counted = pool.count();
        pool.release(a);
        pool.release(b);
        idleAfterRelease = pool.idleCount();
        first = pool.getConnection();
        second = pool.getConnection();
        beyondLimit = pool.getConnection();  // two open and one opening: the limit
        if (beyondLimit != NULL) pool.release(beyondLimit);
        pool.release(first);
        pool.release(second);
        countedAfter = pool.count();
        done = true;
    });
    bool inTime = within(std::chrono::seconds(30), [&] { return done.load(); });
    EXPECT_TRUE(inTime) << "the pool's other operations waited for the open";
    EXPECT_FALSE(opened.load());

    // The server goes away: the open fails and gives its place back.
    relay.dropSilent();
    opener.join();
    other.join();
    EXPECT_TRUE(refused.load());
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(idleAfterRelease, 2u);
    EXPECT_EQ(first, a);  // oldest first
    EXPECT_EQ(second, b);
    EXPECT_EQ(beyondLimit, nullptr);
    EXPECT_EQ(countedAfter, 2u);
    EXPECT_EQ(pool.count(), 2u);

    // With its place back, the pool opens a third connection through the relay again.
    relay.setSilent(false);
    SQLConnection* x = pool.getConnection();
    SQLConnection* y = pool.getConnection();
    SQLConnection* z = pool.getConnection();
    ASSERT_NE(z, nullptr);
    EXPECT_FALSE(x->inTransaction());
    EXPECT_EQ(pool.count(), 3u);
    pool.release(x);
    pool.release(y);
    pool.release(z);
    EXPECT_EQ(pool.idleCount(), 2u);
}
