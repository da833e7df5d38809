// The connection pool over real PostgreSQL connections: while one of its opens waits on a server that
// accepts and never answers, the other threads count, give back and take idle connections; idle
// connections whose sessions the server ended leave the pool; a release whose rollback waits on a
// stopped backend and a clear run at once.
// The server comes from scripts/pg-server (ZRN_TEST_PG, ZRN_TEST_PG_PORT, ZRN_TEST_PG_DIR); the test
// reaches it directly, or through a relay of its own that forwards connections, or, once told to,
// accepts them and stays silent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/zrn/LibraryEnvironment.h"
#include "zrn/Exception.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLConnectionPool.h"
#include "zrn/SQLException.h"
#include "zrn/SQLQuery.h"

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
    // Bytes forwarded from the clients to the server so far.
    size_t toServer() const { return __toServer; }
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
                if (open && i == 0) __toServer += (size_t)n;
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
    std::atomic<size_t> __toServer{0};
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

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A pool whose connections reach the test server through a relay.
class PqRelayedPool : public ::testing::Test {
protected:
    void SetUp() override {
        const char* upstream = getenv("ZRN_TEST_PG_PORT");
        if (upstream == NULL) GTEST_SKIP() << "no test server (run through scripts/pg-server run)";
        __relay = std::make_unique<Relay>(atoi(upstream));
        ASSERT_GT(__relay->port(), 0);
        std::wstring connString = L"postgresql://tuser:tpass@127.0.0.1:" + std::to_wstring(__relay->port()) +
                                  L"/tdb?sslmode=disable&connect_timeout=20";
        __pool.emplace(String(connString.c_str()), L"ZRNPostgreSQL");
    }

    std::unique_ptr<Relay> __relay;  // outlives the pool
    std::optional<SQLConnectionPool> __pool;  // held in place: debug builds refuse a plain new of it
};

// The session's server process.
int backendPid(SQLConnection& conn) {
    SQLQuery q(conn);
    conn.startTrans();
    q.execute(L"SELECT pg_backend_pid()");
    q.fetch();
    int pid = q.fields()[0].asInt32();
    conn.commitTrans();
    return pid;
}

// What a user of the pool does: a connection, a transaction with a query, the connection back.
bool useOnce(SQLConnectionPool& pool) {
    SQLConnection* conn = NULL;
    bool done = false;
    try {
        conn = pool.getConnection();
        if (conn != NULL) {
            conn->startTrans();
            {
                SQLQuery q(conn);
                q.execute(L"SELECT 1");
                q.fetch();
            }
            conn->commitTrans();
            done = true;
        }
    } catch (Exception* e) {
        e->destroy();
    }
    if (conn != NULL) pool.release(conn);
    return done;
}

// A process stopped until resume, at the latest when the scope ends.
class Stopped {
public:
    explicit Stopped(int pid) : __pid(pid), __stopped(::kill(pid, SIGSTOP) == 0) {}
    ~Stopped() { resume(); }
    bool stopped() const { return __stopped; }
    // Whether the process has come to a halt (its state in /proc).
    bool halted() const {
        std::ifstream stat("/proc/" + std::to_string(__pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t end = line.rfind(')');
        return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
    }
    void resume() {
        if (__stopped) ::kill(__pid, SIGCONT);
        __stopped = false;
    }

private:
    int __pid;
    bool __stopped;
};

}  // namespace

// The server ends the sessions of the pool's idle connections: each dead connection fails the one
// user that gets it and is closed when given back, so the pool recovers after one try per dead
// connection (the pool used to keep them and fail every later user).
TEST(PqPool, IdleConnectionsWhoseSessionsEndedFailOneTryEachAndLeave) {
    const char* server = getenv("ZRN_TEST_PG");
    const char* dir = getenv("ZRN_TEST_PG_DIR");
    const char* source = getenv("ZRN_TEST_SOURCE_DIR");
    if (server == NULL || dir == NULL || source == NULL)
        GTEST_SKIP() << "no test server (run through scripts/pg-server run)";
    const size_t kIdle = 4;
    struct Case {
        const char* name;
        std::function<void(const std::vector<int>& pids)> end;
    };
    const Case cases[] = {
        {"sessions terminated from another session",
         [&](const std::vector<int>& pids) {
             SQLConnection admin(L"ZRNPostgreSQL");
             admin.open(String(wide(server).c_str()));
             SQLQuery q(admin);
             admin.startTrans();
             for (int pid : pids) {
                 // Returns once the process has ended.
                 q.execute(String::format(L"SELECT pg_terminate_backend(%d, 30000)", pid));
                 q.fetch();
                 EXPECT_TRUE(q.fields()[0].asBoolean()) << pid;
             }
             admin.commitTrans();
         }},
        {"server restart",
         [&](const std::vector<int>&) {
             std::string command = std::string(source) + "/scripts/pg-server restart " + dir;
             ASSERT_EQ(0, std::system(command.c_str()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLConnectionPool pool(String(wide(server).c_str()), L"ZRNPostgreSQL");
        pool.setMaxCount(kIdle, 2 * kIdle);
        std::vector<SQLConnection*> taken;
        std::vector<int> pids;
        for (size_t i = 0; i < kIdle; ++i) {
            taken.push_back(pool.getConnection());
            ASSERT_NE(taken.back(), nullptr);
            pids.push_back(backendPid(*taken.back()));
        }
        for (SQLConnection* conn : taken) pool.release(conn);
        ASSERT_EQ(pool.idleCount(), kIdle);

        c.end(pids);
        std::vector<bool> tries;
        for (size_t i = 0; i < 3 * kIdle; ++i) tries.push_back(useOnce(pool));
        for (size_t i = kIdle; i < tries.size(); ++i) EXPECT_TRUE(tries[i]) << "try " << i;
        // One new connection served the tries after the dead ones.
        EXPECT_EQ(pool.count(), 1u);
        EXPECT_EQ(pool.idleCount(), 1u);
    }
}

// release rolls a connection back while its backend is stopped, and clear runs meanwhile: clear
// stops waiting and leaves that connection to the release, which closes it once its rollback ends
// (clear used to delete it while the release was still using it).
TEST_F(PqRelayedPool, ReleaseAndClearAtOnceWithAStalledBackend) {
    SQLConnectionPool& pool = *__pool;
    Relay& relay = *__relay;
    pool.setMaxCount(2, 4);
    SQLConnection* conn = pool.getConnection();
    ASSERT_NE(conn, nullptr);
    int pid = backendPid(*conn);
    // A transaction the server knows of: the driver sends BEGIN with the first statement.
    conn->startTrans();
    conn->execute(L"SAVEPOINT held");

    Stopped backend(pid);
    ASSERT_TRUE(backend.stopped());
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return backend.halted(); }));
    size_t sent = relay.toServer();
    std::atomic<bool> released{false}, cleared{false};
    std::thread releaser([&] {
        pool.release(conn);
        released = true;
    });
    // The rollback has gone out and waits for the stopped backend.
    bool rollingBack = within(std::chrono::seconds(30), [&] { return relay.toServer() > sent; });
    std::thread clearer([&] {
        pool.clear(1);
        cleared = true;
    });
    bool clearedWhileStopped = within(std::chrono::seconds(30), [&] { return cleared.load(); });
    bool releasedWhileStopped = released.load();
    size_t countWhileStopped = pool.count();
    backend.resume();
    releaser.join();
    clearer.join();
    EXPECT_TRUE(rollingBack);
    EXPECT_TRUE(clearedWhileStopped);
    EXPECT_FALSE(releasedWhileStopped);
    EXPECT_EQ(countWhileStopped, 0u);
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(pool.idleCount(), 0u);
    // The emptied pool opens new connections.
    EXPECT_TRUE(useOnce(pool));
    EXPECT_EQ(pool.count(), 1u);
}

TEST_F(PqRelayedPool, OpenWaitingOnASilentServerHoldsUpNoOtherThread) {
    SQLConnectionPool& pool = *__pool;
    Relay& relay = *__relay;
    pool.setMaxCount(2, 3);
    SQLConnection* a = pool.getConnection();
    SQLConnection* b = pool.getConnection();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->startTrans();
    a->execute(L"SAVEPOINT held");  // the BEGIN goes out with it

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
