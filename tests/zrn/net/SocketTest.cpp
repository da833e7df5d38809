#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/zrn/net/NetSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/Exception.h"
#include "zrn/Socket.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

// A connected pair over loopback: client and the server side accepted from a listener.
struct Pair {
    Socket listener, client, served;
    unsigned short port;
    Pair() {
        port = listenOnLoopback(listener);
        client.connect(Socket::Addr("127.0.0.1", port));
        listener.accept(served);
    }
};

// The IOException that f throws (its text and error number), destroyed.
template <class F>
std::pair<std::wstring, unsigned> ioFailure(F f) {
    try {
        f();
    } catch (IOException* e) {
        std::pair<std::wstring, unsigned> r(w(e->toStringAll()), e->errorNo());
        e->destroy();
        return r;
    }
    return {L"", 0};
}

}  // namespace

TEST(SocketAddrTest, TextRoundTrips) {
    struct Case {
        const char* text;
        unsigned short port;
        const wchar_t* shown;
        int family;
        int length;
    } cases[] = {
        {"127.0.0.1", 80, L"127.0.0.1:80", AF_INET, 16},
        {"0.0.0.0", 0, L"0.0.0.0:0", AF_INET, 16},
        {"255.255.255.255", 65535, L"255.255.255.255:65535", AF_INET, 16},
        {"::1", 8080, L"::1:8080", AF_INET6, 28},
        {"::", 1, L":::1", AF_INET6, 28},
        {"2001:DB8:0:0:0:0:0:1", 443, L"2001:db8::1:443", AF_INET6, 28},
        {"::ffff:10.1.2.3", 7, L"::ffff:10.1.2.3:7", AF_INET6, 28},
        {"localhost", 25, L"127.0.0.1:25", AF_INET, 16},
        // The empty name is the local host.
        {"", 80, L"127.0.0.1:80", AF_INET, 16},
    };
    for (const Case& c : cases) {
        Socket::Addr narrow(c.text, c.port);
        EXPECT_EQ(c.shown, w(narrow.toString())) << c.text;
        EXPECT_EQ(c.family, narrow.family()) << c.text;
        EXPECT_EQ(c.length, narrow.length()) << c.text;
        Socket::Addr wide(AsciiDecoder::decode(c.text, strlen(c.text)), c.port);
        EXPECT_EQ(c.shown, w(wide.toString())) << c.text;
    }
    Socket::Addr none;
    EXPECT_EQ(0, none.family());
}

TEST(SocketAddrTest, ScopeOfALinkLocalAddressIsShown) {
    Socket::Addr a("fe80::1", 9);
    reinterpret_cast<sockaddr_in6*>(static_cast<sockaddr*>(a))->sin6_scope_id = 3;
    EXPECT_EQ(L"fe80::1%3:9", w(a.toString()));
}

TEST(SocketAddrTest, BadTextFailsNamingIt) {
    // Not ASCII: refused before any lookup, the conversion failure as cause.
    try {
        Socket::Addr a(String(L"h\u00e9te"), 80);
        FAIL() << "accepted";
    } catch (IOException* e) {
        EXPECT_NE(std::wstring::npos, w(e->toString()).find(L"\"h\u00e9te\""));
        EXPECT_NE(nullptr, dynamic_cast<CharsetConvertException*>(e->cause()));
        e->destroy();
    }
    // Names the resolver refuses without asking any server (an empty label).
    for (const char* bad : {"bad..name", "1.2.3.4.5..", "::1::2..x"}) {
        auto [text, error] = ioFailure([&] { Socket::Addr a(bad, 1); });
        EXPECT_EQ((unsigned)EAFNOSUPPORT, error) << bad;
        EXPECT_NE(std::wstring::npos, text.find(w(AsciiDecoder::decode(bad, strlen(bad))))) << bad;
    }
}

TEST(SocketTest, ConnectAcceptAndNames) {
    Socket fresh;
    EXPECT_EQ(w(fresh.className()) + L" closed", w(fresh.toString()));

    Pair p;
    std::wstring server = L"127.0.0.1:" + std::to_wstring(p.port);
    Socket::Addr local;
    p.client.getsockname(local);
    std::wstring client = w(local.toString());
    EXPECT_EQ(w(p.listener.className()) + L" local " + server, w(p.listener.toString()));
    EXPECT_EQ(client, w(p.client.path()));
    EXPECT_EQ(w(p.client.className()) + L" local " + client + L", foreign " + server, w(p.client.toString()));
    EXPECT_EQ(w(p.served.className()) + L" local " + server + L", foreign " + client, w(p.served.toString()));
    Socket::Addr peer;
    EXPECT_EQ(16, p.served.getpeername(peer));
    EXPECT_EQ(client, w(peer.toString()));

    // accept with an address record hands over the peer's address.
    Socket c2, s2;
    c2.connect(Socket::Addr("127.0.0.1", p.port));
    Socket::Addr from;
    int len = 28;
    p.listener.accept(s2, from, &len);
    EXPECT_EQ(16, len);
    Socket::Addr c2local;
    c2.getsockname(c2local);
    EXPECT_EQ(w(c2local.toString()), w(from.toString()));

    p.client.close();
    EXPECT_EQ(w(p.client.className()) + L" closed", w(p.client.toString()));
    EXPECT_TRUE(p.client.path().isEmpty());
}

TEST(SocketTest, HostConstructorAndReopen) {
    Socket listener;
    unsigned short port = listenOnLoopback(listener);
    Socket s(String(L"localhost"), port);
    Socket first;
    listener.accept(first);
    String firstName = s.path();
    // open on an open socket closes it and connects anew.
    s.open(String(L"127.0.0.1"), port);
    Socket second;
    listener.accept(second);
    char c;
    EXPECT_EQ(0u, first.recv(&c, 1, 0));  // the first connection was closed
    EXPECT_EQ(1u, s.send("z", 1, 0));
    EXPECT_EQ(1u, second.recv(&c, 1, 0));
    EXPECT_EQ('z', c);
}

TEST(SocketTest, ConnectRefusedKeepsTheSocket) {
    Socket probe;
    unsigned short port = listenOnLoopback(probe);
    probe.close();  // nothing listens there any more
    Socket s;
    auto [text, error] = ioFailure([&] { s.connect(Socket::Addr("127.0.0.1", port)); });
    EXPECT_EQ((unsigned)ECONNREFUSED, error);
    EXPECT_NE(std::wstring::npos, text.find(w(s.className())));
    EXPECT_NE(INVALID_HANDLE_VALUE, s.handle());
    s.close();
    auto [text2, error2] = ioFailure([&] { Socket t(String(L"127.0.0.1"), port); });
    EXPECT_EQ((unsigned)ECONNREFUSED, error2);
}

TEST(SocketTest, BindToAPortInUseFails) {
    Socket a;
    unsigned short port = listenOnLoopback(a);
    Socket b;
    auto [text, error] = ioFailure([&] { b.bind(Socket::Addr("127.0.0.1", port), SOCK_STREAM, IPPROTO_TCP, false); });
    EXPECT_EQ((unsigned)EADDRINUSE, error);
}

TEST(SocketTest, LargeBuffersArriveWhole) {
    Pair p;
    const size_t total = 16 * 1024 * 1024 + 17;
    std::vector<char> out(total);
    for (size_t i = 0; i < total; ++i) out[i] = (char)(i * 131 + (i >> 12));
    std::thread sender([&] {
        size_t done = 0;
        while (done < total) done += p.client.write(out.data() + done, total - done);
        p.client.close();
    });
    std::vector<char> in;
    char buf[70000];
    for (;;) {
        size_t n = p.served.read(buf, sizeof buf);
        if (n == 0) break;
        in.insert(in.end(), buf, buf + n);
    }
    sender.join();
    ASSERT_EQ(total, in.size());
    EXPECT_TRUE(in == out);
}

TEST(SocketTest, PartialReadsAndAvailable) {
    Pair p;
    ASSERT_EQ(10u, p.client.send("0123456789", 10, 0));
    ASSERT_TRUE(eventually([&] { return p.served.available() == 10; }));
    char buf[16] = {};
    EXPECT_EQ(3u, p.served.recv(buf, 3, 0));
    EXPECT_EQ("012", std::string(buf, 3));
    EXPECT_EQ(7u, p.served.available());
    EXPECT_EQ(4u, p.served.recv(buf, 4, MSG_PEEK));
    EXPECT_EQ(7u, p.served.recv(buf, sizeof buf, 0));
    EXPECT_EQ("3456789", std::string(buf, 7));
    EXPECT_EQ(0u, p.served.available());
}

TEST(SocketTest, WouldBlockAndPeerCloseGiveZero) {
    Pair p;
    p.served.setNonblock();
    char c;
    EXPECT_EQ(0u, p.served.recv(&c, 1, 0));  // nothing yet
    // Fill the connection until the kernel refuses more.
    p.client.setNonblock();
    std::vector<char> chunk(1 << 16, 'x');
    size_t sent = 0, n;
    while ((n = p.client.send(chunk.data(), chunk.size(), 0)) != 0) sent += n;
    EXPECT_GT(sent, 0u);
    p.client.close();
    // All that was sent is still read, then 0 for the closed connection.
    size_t got = 0;
    std::vector<char> buf(1 << 16);
    ASSERT_TRUE(eventually([&] {
        size_t k = p.served.recv(buf.data(), buf.size(), 0);
        got += k;
        return k == 0 && got == sent;
    }));
}

TEST(SocketTest, SendToAGonePeerFailsWithoutASignal) {
    Pair p;
    p.served.close();
    std::vector<char> chunk(1 << 16, 'y');
    unsigned error = 0;
    for (int i = 0; i < 1000 && error == 0; ++i)
        error = ioFailure([&] { p.client.send(chunk.data(), chunk.size(), 0); }).second;
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST(SocketTest, Ipv6Loopback) {
    Socket listener;
    try {
        listener.bind(Socket::Addr("::1", 0), SOCK_STREAM, IPPROTO_TCP, true);
    } catch (IOException* e) {
        e->destroy();
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    listener.listen(4);
    Socket::Addr a;
    EXPECT_EQ(28, listener.getsockname(a));
    Socket client, served;
    client.connect(Socket::Addr("::1", portOf(a)));
    listener.accept(served);
    EXPECT_EQ(w(served.className()) + L" local ::1:" + std::to_wstring(portOf(a)) + L", foreign " + w(client.path()),
              w(served.toString()));
}

#ifdef ZRN_DEBUG
TEST(SocketTest, CallerErrorsAreChecked) {
    Pair p;
    Socket open;
    open.connect(Socket::Addr("127.0.0.1", p.port));
    EXPECT_NE(std::wstring::npos,
              failedCheck([&] { p.listener.accept(open); }).find(L"r.__handle == ((HANDLE) (LONG_PTR)-1)"));
    Socket closed;
    char c;
    EXPECT_NE(std::wstring::npos,
              failedCheck([&] { closed.recv(&c, 1, 0); }).find(L"__handle != ((HANDLE) (LONG_PTR)-1)"));
    EXPECT_NE(std::wstring::npos, failedCheck([&] { p.client.send(nullptr, 1, 0); }).find(L"_buf != __null"));
    EXPECT_NE(std::wstring::npos, failedCheck([&] { p.client.create(AF_INET, SOCK_STREAM, 0); })
                                      .find(L"__handle == ((HANDLE) (LONG_PTR)-1)"));
}
#endif

namespace {
// Echoes what arrives; leaves the set when the peer closes.
class EchoSocket : public Socket {
public:
    explicit EchoSocket(std::atomic<int>& gone) : gone(gone) {}
    ~EchoSocket() override { ++gone; }
    std::atomic<int>& gone;

protected:
    bool onEvent(short revents, PollThread*) override {
        char buf[4096];
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
        size_t n = recv(buf, sizeof buf, 0);
        if (n == 0) return false;
        size_t done = 0;
        while (done < n) done += send(buf + done, n - done, 0);
        return true;
    }
};
}  // namespace

TEST(SocketTest, PollThreadServesSocketsUntilThePeerCloses) {
    Socket listener;
    unsigned short port = listenOnLoopback(listener);
    std::atomic<int> gone{0};
    PollThread t;
    t.start();
    Socket clients[3];
    for (Socket& c : clients) {
        c.connect(Socket::Addr("127.0.0.1", port));
        EchoSocket* e = ZRN_APP_NEW EchoSocket(gone);
        listener.accept(*e);
        ASSERT_TRUE(t.add(e, POLLIN));
    }
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) {
            std::string msg = "round " + std::to_string(round) + " client " + std::to_string(i);
            ASSERT_EQ(msg.size(), clients[i].write(msg.data(), msg.size()));
            std::string back;
            char buf[64];
            while (back.size() < msg.size()) back.append(buf, clients[i].read(buf, sizeof buf));
            EXPECT_EQ(msg, back);
        }
    }
    clients[1].close();
    ASSERT_TRUE(eventually([&] { return gone == 1; }));
    t.terminate();
    EXPECT_EQ(0, t.join());
    EXPECT_EQ(3, gone.load());
}

// A call that waits on a socket while another thread closes it returns (the close shuts the
// connection down), and it never reaches a descriptor that took the closed number meanwhile: the
// numbers handed out after the close carry bytes the socket never had. The close comes once the
// kernel shows the thread blocked in the call's system call; no descriptor is left afterwards.
TEST(SocketTest, CloseFromAnotherThreadEndsAWaitingCall) {
    struct Case {
        const char* name;
        long call;                                      // the system call it waits in
        std::function<void(Pair&, std::string&)> wait;  // the call; what it read goes to the string
        std::function<Socket&(Pair&)> closed;
        std::function<void(Pair&)> unblock;  // only when the close did not end the call
    };
    const std::vector<Case> cases = {
        {"recv", SYS_recvfrom,
         [](Pair& p, std::string& got) {
             char buf[64];
             size_t n;
             while ((n = p.served.recv(buf, sizeof buf, 0)) > 0) got.append(buf, n);
         },
         [](Pair& p) -> Socket& { return p.served; }, [](Pair& p) { p.client.close(); }},
        {"send", SYS_sendto,
         [](Pair& p, std::string&) {
             std::vector<char> chunk(1 << 16, 'y');
             for (;;) p.client.send(chunk.data(), chunk.size(), 0);  // until the socket is full, then waits
         },
         [](Pair& p) -> Socket& { return p.client; }, [](Pair& p) { p.served.close(); }},
        {"accept", SYS_accept4,
         [](Pair& p, std::string&) {
             Socket r;
             p.listener.accept(r);
         },
         [](Pair& p) -> Socket& { return p.listener; },
         [](Pair& p) { Socket(String(L"127.0.0.1"), p.port).close(); }},
    };
    const size_t descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Pair p;
            std::string got;
            std::atomic<pid_t> tid{0};
            std::atomic<bool> done{false};
            std::thread waiter([&] {
                tid = gettid();
                try {
                    c.wait(p, got);
                } catch (Exception* e) {  // the closed socket (checked in debug builds)
                    e->destroy();
                }
                done = true;
            });
            bool inside = eventually([&] { return tid.load() != 0 && blockedIn(tid.load(), c.call); });
            EXPECT_TRUE(inside);
            c.closed(p).close();
            // Descriptors that may take the closed number, each with bytes waiting.
            std::vector<int> others;
            for (int i = 0; i < 4; ++i) {
                int sv[2];
                ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
                ASSERT_EQ(1, ::write(sv[0], "X", 1));
                ASSERT_EQ(1, ::write(sv[1], "X", 1));
                others.push_back(sv[0]);
                others.push_back(sv[1]);
            }
            bool ended = eventually([&] { return done.load(); });
            if (!ended) c.unblock(p);
            waiter.join();
            EXPECT_TRUE(ended);
            EXPECT_EQ("", got);
            for (int fd : others) ::close(fd);
        }
        EXPECT_EQ(descriptors, openDescriptors());
    }
}

// One thread sends a stream of a few MB in pieces from 1 byte to 70 KB while another receives it
// back from an echoing peer, on one socket at once: every byte arrives, in order.
TEST(SocketTest, DuplexStreamArrivesWhole) {
    Pair p;
    std::thread echo([&] {
        std::vector<char> buf(1 << 16);
        try {
            for (size_t n; (n = p.served.recv(buf.data(), buf.size(), 0)) != 0;)
                for (size_t done = 0; done < n;) done += p.served.send(buf.data() + done, n - done, 0);
        } catch (Exception* e) {
            e->destroy();
        }
    });
    EXPECT_EQ(L"", duplexEcho(p.client, 4 << 20, 1));
    p.client.close();
    echo.join();
}

// Two threads close one socket at once while a third waits in recv on it: all three calls end, the
// descriptor is closed once, and over a thousand rounds no descriptor and no memory is left.
TEST(SocketTest, TwoClosesAtOnce) {
    const size_t descriptors = openDescriptors();
    size_t heap = 0;
    for (int round = 0; round < 1050; ++round) {
        if (round == 50) heap = heapInUse();
        Pair p;
        closeTwiceAtOnce(p.client);
        ASSERT_EQ(INVALID_HANDLE_VALUE, p.client.handle());
    }
    EXPECT_EQ(descriptors, openDescriptors());
    EXPECT_LT(heapInUse(), heap + (1 << 20));
}
