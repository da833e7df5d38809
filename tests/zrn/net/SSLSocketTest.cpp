#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/zrn/net/NetSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/SSLSocket.h"
#include "zrn/StringWriter.h"

using namespace ZRN_NS;
using namespace zrn_test;

extern char** environ;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

std::string run(const std::string& command) {
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc == 0 ? "" : "failed: " + command;
}

// An `openssl s_server` on 127.0.0.1 with a free port, stopped by its destructor.
struct TlsServer {
    pid_t pid = -1;
    unsigned short port = 0;

    std::string start(const std::string& dir, const std::string& name, std::vector<std::string> extra,
                      const std::string& cert = "server") {
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", dir + "/" + cert + ".crt",
                                         "-key", dir + "/" + cert + ".key", "-www"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string out = dir + "/" + name + ".out";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return "cannot start openssl s_server";
        // It prints "ACCEPT 127.0.0.1:<port>" once it listens.
        bool up = eventually([&] {
            std::ifstream f(out);
            std::string line;
            while (std::getline(f, line)) {
                auto at = line.find("ACCEPT 127.0.0.1:");
                if (at != std::string::npos) {
                    port = (unsigned short)std::stoul(line.substr(at + 17));
                    return true;
                }
            }
            return false;
        });
        return up ? "" : "s_server did not start";
    }
    ~TlsServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

class SSLSocketTest : public ::testing::Test {
protected:
    static inline std::string dir;
    static inline std::string problem;
    static inline TlsServer* server = nullptr;
    static inline TlsServer* askingServer = nullptr;     // asks for a client certificate
    static inline TlsServer* requiringServer = nullptr;  // requires one
    static inline TlsServer* largeServer = nullptr;      // a certificate larger than 64 KiB

    static void SetUpTestSuite() {
        char templ[] = "/tmp/zrn-tls-XXXXXX";
        dir = mkdtemp(templ);
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string ca = " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign";
        const std::string leaf = " -subj /CN=localhost -CA " + dir + "/ca.crt -CAkey " + dir +
                                 "/ca.key -addext subjectAltName=DNS:localhost -addext basicConstraints=CA:FALSE"
                                 " -addext extendedKeyUsage=serverAuth";
        for (std::string step : {
                 "openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + dir + "/ca.crt -days 30 -subj /CN=ZRN-Test-CA" + ca,
                 "openssl req -x509" + ec + " -keyout " + dir + "/other.key -out " + dir + "/other.crt -days 30 -subj /CN=Other-CA" + ca,
                 "openssl req -x509" + ec + " -keyout " + dir + "/server.key -out " + dir + "/server.crt -days 30" + leaf,
                 // A comment of 81,000 characters makes the server's certificate message larger than 64 KiB.
                 "openssl req -x509" + ec + " -keyout " + dir + "/large.key -out " + dir + "/large.crt -days 30" + leaf +
                     " -addext nsComment=" + std::string(81000, 'x'),
             }) {
            problem = run(step);
            if (!problem.empty()) return;
        }
        server = new TlsServer;
        problem = server->start(dir, "plain", {});
        if (!problem.empty()) return;
        askingServer = new TlsServer;
        problem = askingServer->start(dir, "asking", {"-verify", "1"});
        if (!problem.empty()) return;
        requiringServer = new TlsServer;
        problem = requiringServer->start(dir, "requiring", {"-Verify", "1"});
        if (!problem.empty()) return;
        largeServer = new TlsServer;
        problem = largeServer->start(dir, "large", {}, "large");
    }
    static void TearDownTestSuite() {
        for (TlsServer** s : {&server, &askingServer, &requiringServer, &largeServer}) {
            delete *s;
            *s = nullptr;
        }
        run("rm -rf " + dir);
    }
    void SetUp() override {
        if (!problem.empty()) GTEST_SKIP() << problem;
        trust("ca.crt");
    }
    // The roots the next socket trusts.
    static void trust(const std::string& file) { setenv("SSL_CERT_FILE", (dir + "/" + file).c_str(), 1); }
};

// The IOException that f throws: its whole text, its number and its SSLException cause's text.
struct Failure {
    std::wstring all, cause;
    unsigned error = 0;
    bool thrown = false;
};
template <class F>
Failure failureOf(F f) {
    Failure r;
    try {
        f();
    } catch (IOException* e) {
        r.thrown = true;
        r.all = w(e->toStringAll());
        r.error = e->errorNo();
        if (auto* s = dynamic_cast<SSLException*>(e->cause())) r.cause = w(s->toString());
        e->destroy();
    }
    return r;
}

// Sends a request and reads the reply into reply until the end (or a failure).
void httpGetInto(Socket& s, std::string& reply) {
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    size_t done = 0;
    while (done < get.size()) done += s.write(get.data() + done, get.size() - done);
    char buf[4096];
    for (size_t n; (n = s.read(buf, sizeof buf)) != 0;) reply.append(buf, n);
}

std::string httpGet(Socket& s) {
    std::string reply;
    httpGetInto(s, reply);
    return reply;
}

}  // namespace

TEST_F(SSLSocketTest, HandshakeVerifiesTheServerAndCarriesData) {
    SSLSocket s(String(L"localhost"), server->port);
    EXPECT_TRUE(s.isPeerCertificateVerified());
    EXPECT_EQ(L"localhost", w(s.getPeerCertificateCommonName()));
    EXPECT_NE(std::wstring::npos, w(s.toString()).find(L" foreign 127.0.0.1:" + std::to_wstring(server->port)));
    std::string reply = httpGet(s);
    EXPECT_EQ(0u, reply.rfind("HTTP/1.0 200 ok", 0)) << reply.substr(0, 80);
    s.close();
    EXPECT_FALSE(s.isPeerCertificateVerified());
    EXPECT_TRUE(s.getPeerCertificateCommonName().isEmpty());

    // The same socket opened again by host.
    s.open(String(L"localhost"), server->port);
    EXPECT_TRUE(s.isPeerCertificateVerified());
    EXPECT_EQ(0u, httpGet(s).rfind("HTTP/1.0 200 ok", 0));
}

TEST_F(SSLSocketTest, UntrustedAuthorityFailsTheHandshake) {
    trust("other.crt");
    SSLSocket s;
    Failure f = failureOf([&] { s.open(String(L"localhost"), server->port); });
    ASSERT_TRUE(f.thrown);
    EXPECT_EQ(0u, f.cause.rfind(L"The server's certificate was issued by an authority that is not trusted. (ERROR=2148074277)", 0))
        << f.cause;
    // The TCP connection stays; there is no session, and closing needs none.
    EXPECT_NE(INVALID_HANDLE_VALUE, s.handle());
    EXPECT_FALSE(s.isPeerCertificateVerified());
    char c;
    EXPECT_TRUE(failureOf([&] { s.recv(&c, 1, 0); }).thrown);
    s.close();
    EXPECT_EQ(INVALID_HANDLE_VALUE, s.handle());
}

TEST_F(SSLSocketTest, NameTheCertificateDoesNotHoldFailsTheHandshake) {
    struct Case {
        const wchar_t* host;  // nullptr: connected from the address alone
    } cases[] = {{L"127.0.0.1"}, {nullptr}};
    for (const Case& c : cases) {
        SSLSocket s;
        Failure f = failureOf([&] {
            if (c.host) s.open(String(c.host), server->port);
            else s.connect(Socket::Addr("127.0.0.1", server->port));
        });
        ASSERT_TRUE(f.thrown);
        EXPECT_EQ(0u, f.cause.rfind(L"The server's certificate does not name the host that was asked for. (ERROR=2148074274)", 0))
            << f.cause;
        EXPECT_NE(std::wstring::npos, f.all.find(L"IP address mismatch")) << f.all;
    }
}

// No client certificate is offered. A server that asks for one but does not require it gets an
// empty certificate list and the session goes on; one that requires a certificate ends it with its
// alert, which fails the connect or the first read.
TEST_F(SSLSocketTest, ServerThatAsksForACertificateGetsNone) {
    {
        SSLSocket s(String(L"localhost"), askingServer->port);
        EXPECT_TRUE(s.isPeerCertificateVerified());
        EXPECT_EQ(0u, httpGet(s).rfind("HTTP/1.0 200 ok", 0));
    }
    SSLSocket s;
    std::string reply;
    Failure f = failureOf([&] {
        s.open(String(L"localhost"), requiringServer->port);
        reply = httpGet(s);
    });
    EXPECT_TRUE(f.thrown);
    EXPECT_TRUE(reply.empty()) << reply.substr(0, 80);
    EXPECT_NE(std::wstring::npos, f.all.find(L"certificate required")) << f.all;
}

// The server's first flight is larger than 64 KiB (an 81 KB certificate): the handshake takes it.
TEST_F(SSLSocketTest, HandshakeLargerThan64KiB) {
    std::ifstream pem(dir + "/large.crt", std::ios::ate);
    ASSERT_GT((size_t)pem.tellg(), (size_t)(4 * 65536 / 3));
    SSLSocket s(String(L"localhost"), largeServer->port);
    EXPECT_TRUE(s.isPeerCertificateVerified());
    EXPECT_EQ(0u, httpGet(s).rfind("HTTP/1.0 200 ok", 0));
}

TEST_F(SSLSocketTest, ServerThatHangsUpOrAnswersNonsense) {
    struct Case {
        const char* answer;  // nullptr: close at once
        unsigned error;
        const wchar_t* cause;
    } cases[] = {
        {nullptr, 0, L"The server's message is not complete yet. (ERROR=2148074264): the server closed the connection before the handshake ended"},
        {"HTTP/1.0 400 Bad Request\r\n\r\n", 0, L"The server sent a message that is unexpected or badly formed."},
    };
    for (const Case& c : cases) {
        Socket listener;
        unsigned short port = listenOnLoopback(listener);
        std::thread peer([&] {
            Socket served;
            listener.accept(served);
            char hello[512];
            served.recv(hello, sizeof hello, 0);
            if (c.answer) served.send(c.answer, strlen(c.answer), 0);
        });
        SSLSocket s;
        Failure f = failureOf([&] { s.open(String(L"localhost"), port); });
        peer.join();
        ASSERT_TRUE(f.thrown);
        if (c.error) {
            EXPECT_EQ(c.error, f.error);
        }
        EXPECT_EQ(0u, f.cause.rfind(c.cause, 0)) << f.cause;
        s.close();
    }
}

TEST(SSLExceptionTest, StatusTexts) {
    EXPECT_EQ(L"The server's message is not complete yet. (ERROR=2148074264)", w(SSLException((int32_t)0x80090318).toString()));
    EXPECT_EQ(L"::FormatMessage Fail!", w(SSLException(0x12345).toString()));
    IOException* cause = ZRN_APP_NEW IOException(String(L"x"), 5u);
    SSLException* wrapped = ZRN_APP_NEW SSLException(cause);
    EXPECT_TRUE(wrapped->toString().isEmpty());
    EXPECT_EQ(cause, wrapped->cause());
    wrapped->destroy();
}

namespace {

// Writes all of n bytes; false when the session fails.
bool writeAll(SSL* ssl, const char* data, size_t n) {
    for (size_t done = 0; done < n;) {
        int k = SSL_write(ssl, data + done, (int)(n - done));
        if (k <= 0) return false;
        done += (size_t)k;
    }
    return true;
}

// Blocks SIGPIPE on the calling thread: a peer writing to a connection the client closed gets EPIPE.
void withoutSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A TLS peer of the test's own on a loopback listener: talk runs over its one connection once the
// handshake is done.
class TlsPeer {
public:
    TlsPeer(const std::string& dir, std::function<void(SSL*)> talk, int maxVersion = 0) : talk(std::move(talk)) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (maxVersion != 0) SSL_CTX_set_max_proto_version(ctx, maxVersion);
        SSL_CTX_use_certificate_chain_file(ctx, (dir + "/server.crt").c_str());
        SSL_CTX_use_PrivateKey_file(ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
        port = listenOnLoopback(listener);
        worker = std::thread([this] { serve(); });
    }
    ~TlsPeer() {
        worker.join();
        SSL_CTX_free(ctx);
    }
    unsigned short port;

private:
    void serve() {
        // The client may close while the handshake's last messages (session tickets) go out.
        withoutSigpipe();
        Socket served;
        listener.accept(served);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, served.handle());
        if (SSL_accept(ssl) == 1) talk(ssl);
        SSL_free(ssl);
    }
    std::function<void(SSL*)> talk;
    SSL_CTX* ctx;
    Socket listener;
    std::thread worker;
};

// Echoes what it reads until the client closes.
void echo(SSL* ssl) {
    char buf[8192];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
        if (!writeAll(ssl, buf, (size_t)n)) break;
    SSL_shutdown(ssl);
}

// Forwards one connection to a target, the target's bytes one by one, so that every server message
// reaches the client in pieces.
class TricklingRelay {
public:
    explicit TricklingRelay(unsigned short target) : target(target) {
        port = listenOnLoopback(listener);
        worker = std::thread([this] { serve(); });
    }
    ~TricklingRelay() { worker.join(); }
    unsigned short port;

private:
    void serve() {
        Socket client, server;
        listener.accept(client);
        int one = 1;
        setsockopt(client.handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        server.connect(Socket::Addr("127.0.0.1", target));
        char buf[16384];
        pollfd fds[2] = {{client.handle(), POLLIN, 0}, {server.handle(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) return;
            if (fds[0].revents) {
                size_t n = client.recv(buf, sizeof buf, 0);
                if (n == 0) return;
                for (size_t done = 0; done < n;) done += server.send(buf + done, n - done, 0);
            }
            if (fds[1].revents) {
                size_t n = server.recv(buf, sizeof buf, 0);
                if (n == 0) return;
                // A few bytes, then a pause long enough for the client to read them even on a
                // loaded machine, then the rest one byte at a time: the client sees a message in pieces.
                for (size_t i = 0; i < n; ++i) {
                    if (client.send(buf + i, 1, 0) != 1) return;
                    if (i == 4) std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
        }
    }
    unsigned short target;
    Socket listener;
    std::thread worker;
};

}  // namespace

TEST_F(SSLSocketTest, LargeBuffersAndPartialReadsThroughTheSession) {
    TlsPeer peer(dir, echo);
    SSLSocket s(String(L"localhost"), peer.port);
    ASSERT_TRUE(s.isPeerCertificateVerified());
    const size_t chunk = 65536, rounds = 24;
    std::vector<char> out(chunk), in;
    size_t readSize = 1;
    for (size_t r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < chunk; ++i) out[i] = (char)(i * 7 + r * 13 + (i >> 9));
        for (size_t done = 0; done < chunk;) done += s.write(out.data() + done, chunk - done);
        in.assign(chunk, 0);
        for (size_t got = 0; got < chunk;) {
            size_t want = std::min(readSize, chunk - got);
            size_t n = s.read(in.data() + got, want);
            ASSERT_GT(n, 0u);
            ASSERT_LE(n, want);
            got += n;
            readSize = readSize * 3 % 20011 + 1;
        }
        ASSERT_TRUE(in == out) << "round " << r;
    }
    // Non-blocking: nothing to read gives 0, then the echo arrives.
    s.setNonblock();
    char c;
    EXPECT_EQ(0u, s.recv(&c, 1, 0));
    EXPECT_EQ(1u, s.send("q", 1, 0));
    ASSERT_TRUE(eventually([&] { return s.recv(&c, 1, 0) == 1; }));
    EXPECT_EQ('q', c);
    s.close();
}

TEST_F(SSLSocketTest, ServerMessagesInPiecesComplete) {
    TricklingRelay relay(server->port);
#ifdef ZRN_DEBUG
    StringWriter trace;
    ZRNDebugSetGlobalReport(&trace);
#endif
    SSLSocket s(String(L"localhost"), relay.port);
#ifdef ZRN_DEBUG
    ZRNDebugSetGlobalReport(nullptr);
    // The reads were appended until each message was whole.
    std::wstring t = w(trace.toString());
    EXPECT_NE(std::wstring::npos, t.find(L"zrn/SSLSocket:")) << t;
    EXPECT_NE(std::wstring::npos, t.find(L"SSLSocket::connect()\n")) << t;
    EXPECT_NE(std::wstring::npos, t.find(L"SEC_E_INCOMPLETE_MESSAGE")) << t;
    EXPECT_NE(std::wstring::npos, t.find(L"Handshake was successful\n")) << t;
#endif
    EXPECT_TRUE(s.isPeerCertificateVerified());
    EXPECT_EQ(0u, httpGet(s).rfind("HTTP/1.0 200 ok", 0));
}

// A reply cut by closing the connection without a close_notify (RFC 8446 6.1: a truncation attack)
// is an error after the bytes that came; with the close_notify the same reply ends cleanly.
TEST_F(SSLSocketTest, ConnectionCutWithoutCloseNotifyIsAnError) {
    const std::string reply = "HTTP/1.0 200 ok\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x');
    for (bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "close_notify" : "TCP close alone");
        // One request answered, then the end: with the close_notify, or by closing TCP alone.
        TlsPeer peer(dir, [&](SSL* ssl) {
            char request[4096];
            SSL_read(ssl, request, sizeof request);
            if (writeAll(ssl, reply.data(), reply.size()) && notify) SSL_shutdown(ssl);
        });
        SSLSocket s(String(L"localhost"), peer.port);
        std::string got;
        Failure f = failureOf([&] { httpGetInto(s, got); });
        EXPECT_EQ(reply, got);
        EXPECT_EQ(!notify, f.thrown);
        if (!notify) {
            EXPECT_EQ(0u, f.cause.rfind(L"The server's message is not complete yet. (ERROR=2148074264)", 0)) << f.cause;
            EXPECT_NE(std::wstring::npos, f.cause.find(L"close_notify")) << f.cause;
        }
    }
}

namespace {

// Runs call on a thread of its own; an Exception it throws (the closed socket) ends it too.
struct Caller {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::thread thread;
    explicit Caller(std::function<void()> call)
        : thread([this, call] {
              tid = gettid();
              try {
                  call();
              } catch (Exception* e) {
                  failed = true;
                  e->destroy();
              }
              done = true;
          }) {}
    ~Caller() {
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

// A TLS socket closed by another thread while its recv or send waits in the kernel: the call ends
// as a plain socket's does (recv with 0, or an IOException when the peer's bytes that came after the
// close reset the connection; send with an IOException), the session is freed once the call has
// left, and no descriptor is left.
TEST_F(SSLSocketTest, CloseFromAnotherThreadEndsAWaitingCall) {
    const size_t descriptors = openDescriptors();
    for (bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "send" : "recv");
        std::atomic<bool> closed{false};
        {
            // The peer neither writes nor reads until the client has closed.
            TlsPeer peer(dir, [&](SSL*) {
                eventually([&] { return closed.load(); });
            });
            SSLSocket s(String(L"localhost"), peer.port);
            size_t got = 1;
            Caller caller([&] {
                if (!sending) {
                    char buf[64];
                    got = s.recv(buf, sizeof buf, 0);
                    return;
                }
                std::vector<char> chunk(1 << 16, 'y');
                for (;;) s.send(chunk.data(), chunk.size(), 0);  // until the socket is full, then waits
            });
            const long call = sending ? SYS_sendto : SYS_recvfrom;
            EXPECT_TRUE(eventually([&] { return caller.tid.load() != 0 && blockedIn(caller.tid.load(), call); }));
            s.close();
            EXPECT_TRUE(eventually([&] { return caller.done.load(); }));
            closed = true;
            caller.thread.join();
            if (sending)
                EXPECT_TRUE(caller.failed.load());
            else
                EXPECT_TRUE(got == 0 || caller.failed.load()) << got;
        }
    }
    EXPECT_EQ(descriptors, openDescriptors());
}

// The same while records flow: the close lands at any point of a recv or send loop (a few hundred
// microseconds in), many times over.
TEST_F(SSLSocketTest, CloseFromAnotherThreadDuringTraffic) {
    const size_t descriptors = openDescriptors();
    unsigned seed = 56;
    for (int round = 0; round < 40; ++round) {
        const bool sending = round % 2 == 1;
        SCOPED_TRACE(round);
        {
            // recv: the peer writes records until the connection fails; send: it reads until then.
            TlsPeer peer(dir, [&](SSL* ssl) {
                std::vector<char> buf(16384, 'r');
                if (sending)
                    while (SSL_read(ssl, buf.data(), (int)buf.size()) > 0) {
                    }
                else
                    while (writeAll(ssl, buf.data(), buf.size())) {
                    }
            });
            SSLSocket s(String(L"localhost"), peer.port);
            std::atomic<size_t> moved{0};
            Caller caller([&] {
                std::vector<char> buf(4096, 's');
                for (;;) {
                    size_t n = sending ? s.send(buf.data(), buf.size(), 0) : s.recv(buf.data(), buf.size(), 0);
                    if (n == 0) return;
                    moved += n;
                }
            });
            ASSERT_TRUE(eventually([&] { return moved.load() > 0; }));
            seed = seed * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::microseconds((seed >> 16) % 1000));
            s.close();
            EXPECT_TRUE(eventually([&] { return caller.done.load(); }));
        }
    }
    EXPECT_EQ(descriptors, openDescriptors());
}

namespace {

// Key updates a peer received from the client.
struct Received {
    std::atomic<int> keyUpdates{0};
    static void count(int write, int, int type, const void* buf, size_t len, SSL*, void* arg) {
        if (write || type != SSL3_RT_HANDSHAKE || len == 0) return;
        if (*static_cast<const unsigned char*>(buf) == SSL3_MT_KEY_UPDATE) ++static_cast<Received*>(arg)->keyUpdates;
    }
};

}  // namespace

// One thread sends a stream of a few MB in pieces from 1 byte to 70 KB while another receives it
// back, on one TLS socket at once; meanwhile the server updates its keys asking the client to do the
// same (TLS 1.3), or renegotiates (TLS 1.2). Every byte arrives in order, and the client's answers
// reach the server between its records.
TEST_F(SSLSocketTest, DuplexStreamWithKeyUpdatesOrRenegotiations) {
    struct Case {
        const char* name;
        int version;
        bool renegotiate;
    } cases[] = {{"TLS 1.3 key updates", TLS1_3_VERSION, false}, {"TLS 1.2 renegotiations", TLS1_2_VERSION, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Received received;
        int requests = 0;
        {
            // An echo that, every 40 reads, asks for new keys or a new handshake.
            TlsPeer peer(
                dir,
                [&](SSL* ssl) {
                    SSL_set_msg_callback(ssl, Received::count);
                    SSL_set_msg_callback_arg(ssl, &received);
                    char buf[16384];
                    int n;
                    for (int reads = 1; (n = SSL_read(ssl, buf, sizeof buf)) > 0; ++reads) {
                        if (reads % 40 == 0) {
                            if (c.renegotiate ? SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1
                                              : SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) == 1)
                                ++requests;
                        }
                        if (!writeAll(ssl, buf, (size_t)n)) break;
                    }
                },
                c.version);
            SSLSocket s(String(L"localhost"), peer.port);
            EXPECT_EQ(L"", duplexEcho(s, 3 << 20, 7));
            s.close();
        }
        EXPECT_GT(requests, 5);
        // The client may answer a request to renegotiate with a new handshake or decline it,
        // depending on where in its stream it comes; a key update it answers always.
        if (!c.renegotiate) {
            EXPECT_GT(received.keyUpdates.load(), 0);
        }
    }
}

namespace {

// The system call a thread of this process is blocked in, -1 while it runs.
long syscallOf(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number;
    return (f >> number) ? number : -1;
}

// How often a thread of this process has been switched out, by its own wait or otherwise.
long switchesOf(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
    long total = 0;
    for (std::string line; std::getline(f, line);)
        if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

// Reads exactly n bytes.
std::string readExactly(Socket& s, size_t n) {
    std::string got(n, '\0');
    for (size_t done = 0; done < n;) {
        size_t k = s.recv(got.data() + done, n - done, 0);
        if (k == 0) return got.substr(0, done);
        done += k;
    }
    return got;
}

// A TLS 1.2 server's side: starts a renegotiation (a HelloRequest, then "ping"), tells when the
// client's ClientHello has arrived, and holds its answer until released. False when the session
// failed before.
bool renegotiateAndHold(SSL* ssl, std::atomic<bool>& helloArrived, const std::atomic<bool>& released) {
    if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1 || !writeAll(ssl, "ping", 4)) return false;
    pollfd p = {SSL_get_fd(ssl), POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    helloArrived = true;
    eventually([&] { return released.load(); });
    return true;
}

}  // namespace

// A TLS 1.2 server that starts a renegotiation on its own (a HelloRequest, then "ping") and answers
// the client's ClientHello only when the test lets it. The client's recv takes "ping" and sends its
// ClientHello; its send("x") then waits for the renegotiation and returns once it is done, though
// nothing but the handshake follows from the server (it waits for the request). While the server
// holds its answer, the client's threads block as a plain recv does: no thread is woken.
// With one thread, and with two: a receiver that waits for the reply "pong" and a sender, either
// of them reaching the wait first.
TEST_F(SSLSocketTest, SendFinishesARenegotiationTheServerStarted) {
    enum Order { OneThread, ReceiverFirst, SenderFirst };
    struct Case {
        const char* name;
        Order order;
    } cases[] = {{"one thread", OneThread}, {"receiver waits first", ReceiverFirst}, {"sender waits first", SenderFirst}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        {
            std::atomic<bool> helloArrived{false}, released{false};
            TlsPeer peer(
                dir,
                [&](SSL* ssl) {
                    if (!renegotiateAndHold(ssl, helloArrived, released)) return;
                    // Reading goes through the rest of the handshake, then takes the request.
                    char buf[16];
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n > 0) request.assign(buf, (size_t)n);
                    if (request == "x") writeAll(ssl, "pong", 4);
                    while (SSL_read(ssl, buf, sizeof buf) > 0) {
                    }
                },
                TLS1_2_VERSION);
            SSLSocket s(String(L"localhost"), peer.port);

            // Each thread says when it enters the call that waits for the server.
            struct Waiter {
                std::atomic<pid_t> tid{0};
                std::atomic<bool> entered{false};
                // In that call and blocked in the kernel.
                bool waits() const {
                    long call = entered.load() ? syscallOf(tid.load()) : -1;
                    return call >= 0 && call != SYS_nanosleep && call != SYS_clock_nanosleep;
                }
            } sending, receiving;
            std::atomic<bool> pinged{false};
            size_t sent = 0;
            std::string ping, pong;
            auto send = [&] {
                sending.tid = gettid();
                sending.entered = true;
                sent = s.send("x", 1, 0);
            };
            auto receive = [&] {
                receiving.tid = gettid();
                ping = readExactly(s, 4);
                pinged = true;
                if (c.order == OneThread) {
                    send();
                } else if (c.order == SenderFirst) {
                    // The sender waits first, reading the network itself (not for the session's lock).
                    eventually([&] { return sending.waits() && syscallOf(sending.tid.load()) != SYS_futex; });
                }
                receiving.entered = true;
                pong = readExactly(s, 4);
            };
            std::vector<std::unique_ptr<Caller>> callers;
            callers.push_back(std::make_unique<Caller>(receive));
            if (c.order != OneThread) {
                callers.push_back(std::make_unique<Caller>([&] {
                    eventually([&] { return pinged.load(); });
                    // The receiver waits first, in the kernel's recv.
                    if (c.order == ReceiverFirst)
                        eventually([&] { return receiving.waits() && blockedIn(receiving.tid.load(), SYS_recvfrom); });
                    send();
                }));
            }
            std::vector<const Waiter*> waiters = {&sending};
            if (c.order != OneThread) waiters.push_back(&receiving);
            ASSERT_TRUE(eventually([&] {
                if (!helloArrived.load()) return false;
                for (const Waiter* waiter : waiters)
                    if (!waiter->waits()) return false;
                return true;
            }));
            // While the server holds its answer, no thread of the client is woken.
            std::vector<long> before;
            for (const Waiter* waiter : waiters) before.push_back(switchesOf(waiter->tid.load()));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (size_t i = 0; i < waiters.size(); ++i)
                EXPECT_LE(switchesOf(waiters[i]->tid.load()) - before[i], 2) << (i == 0 ? "sender" : "receiver") << " woke while nothing came";
            for (auto& caller : callers) EXPECT_FALSE(caller->done.load());

            released = true;
            bool finished = eventually([&] {
                for (auto& caller : callers)
                    if (!caller->done.load()) return false;
                return true;
            });
            EXPECT_TRUE(finished) << "a call still waits";
            if (!finished) closeQuietly(s);  // ends the waiting calls
            for (auto& caller : callers) {
                caller->thread.join();
                EXPECT_FALSE(caller->failed.load());
            }
            EXPECT_EQ("ping", ping);
            EXPECT_EQ(1u, sent);
            EXPECT_EQ("pong", pong);
            closeQuietly(s);
        }
        EXPECT_EQ("x", request);
    }
}

// While one thread waits in recv and another in send (the server neither reads nor writes), a
// close from a third thread ends both calls, and no descriptor is left.
TEST_F(SSLSocketTest, CloseFromAThirdThreadEndsAWaitingRecvAndSend) {
    const size_t descriptors = openDescriptors();
    {
        std::atomic<bool> closed{false};
        TlsPeer peer(dir, [&](SSL*) { eventually([&] { return closed.load(); }); });
        SSLSocket s(String(L"localhost"), peer.port);
        Caller receiver([&] {
            char buf[64];
            s.recv(buf, sizeof buf, 0);
        });
        Caller sender([&] {
            std::vector<char> chunk(1 << 16, 'y');
            for (;;) s.send(chunk.data(), chunk.size(), 0);  // until the socket is full, then waits
        });
        // Both wait in the kernel at once: neither call holds up the other.
        EXPECT_TRUE(eventually([&] {
            return receiver.tid.load() != 0 && sender.tid.load() != 0 && blockedIn(receiver.tid.load(), SYS_recvfrom) &&
                   blockedIn(sender.tid.load(), SYS_sendto);
        }));
        s.close();
        EXPECT_TRUE(eventually([&] { return receiver.done.load() && sender.done.load(); }));
        EXPECT_TRUE(sender.failed.load());
        closed = true;
    }
    EXPECT_EQ(descriptors, openDescriptors());
}

namespace {

// A TLS server on loopback that serves one connection after the other until its listener is closed;
// each lasts until the client goes.
class TlsAcceptor {
public:
    explicit TlsAcceptor(const std::string& dir) {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, (dir + "/server.crt").c_str());
        SSL_CTX_use_PrivateKey_file(ctx, (dir + "/server.key").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(ctx, 0);
        port = listenOnLoopback(listener);
        worker = std::thread([this] { serve(); });
    }
    ~TlsAcceptor() {
        listener.close();
        worker.join();
        SSL_CTX_free(ctx);
    }
    unsigned short port;

private:
    void serve() {
        withoutSigpipe();
        for (;;) {
            Socket served;
            try {
                listener.accept(served);
            } catch (Exception* e) {  // the listener was closed
                e->destroy();
                return;
            }
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, served.handle());
            char c;
            if (SSL_accept(ssl) == 1)
                while (SSL_read(ssl, &c, 1) > 0) {
                }
            SSL_free(ssl);
        }
    }
    SSL_CTX* ctx;
    Socket listener;
    std::thread worker;
};

}  // namespace

// Two threads close one TLS socket at once while a third waits in recv on it: all three calls end
// and the session is freed once; over a thousand rounds no descriptor and no memory is left (a
// session left behind holds tens of KB).
TEST_F(SSLSocketTest, TwoClosesAtOnceFreeTheSessionOnce) {
    const size_t descriptors = openDescriptors();
    {
        TlsAcceptor server(dir);
        size_t heap = 0;
        for (int round = 0; round < 1050; ++round) {
            if (round == 50) heap = heapInUse();
            SSLSocket s(String(L"localhost"), server.port);
            closeTwiceAtOnce(s);
            ASSERT_EQ(INVALID_HANDLE_VALUE, s.handle());
            ASSERT_FALSE(s.isPeerCertificateVerified());
        }
        EXPECT_LT(heapInUse(), heap + (4 << 20));
    }
    // Counted once the acceptor's thread has ended: until then its side of the last connection may
    // still be open.
    EXPECT_EQ(descriptors, openDescriptors());
}

// A TLS 1.2 server starts a renegotiation (a HelloRequest, then "ping") and holds its answer to the
// client's ClientHello while the client waits in recv alone, in send alone, or in both on two threads.
// Meanwhile no waiting thread is woken. Then the wait ends as the server or the client ends it: the
// server answers (the send finishes, "pong" arrives), closes the session with a close_notify,
// resets the connection, or a third thread closes the client's socket. Every call returns; none
// reports data that did not come.
TEST_F(SSLSocketTest, RenegotiationWaitEndsAsTheServerOrAThirdThreadEndsIt) {
    enum Who { RecvAlone, SendAlone, RecvAndSend };
    enum End { Answer, CloseNotify, Reset, ThirdThreadCloses };
    struct Case {
        const char* name;
        Who who;
        End end;
    } cases[] = {
        {"recv alone, answered", RecvAlone, Answer},
        {"recv alone, close_notify", RecvAlone, CloseNotify},
        {"recv alone, reset", RecvAlone, Reset},
        {"recv alone, closed by a third thread", RecvAlone, ThirdThreadCloses},
        {"send alone, answered", SendAlone, Answer},
        {"send alone, close_notify", SendAlone, CloseNotify},
        {"send alone, reset", SendAlone, Reset},
        {"send alone, closed by a third thread", SendAlone, ThirdThreadCloses},
        {"recv and send, answered", RecvAndSend, Answer},
        {"recv and send, close_notify", RecvAndSend, CloseNotify},
        {"recv and send, reset", RecvAndSend, Reset},
        {"recv and send, closed by a third thread", RecvAndSend, ThirdThreadCloses},
    };
    const size_t descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        {
            std::atomic<bool> helloArrived{false}, released{false};
            TlsPeer peer(
                dir,
                [&](SSL* ssl) {
                    if (!renegotiateAndHold(ssl, helloArrived, released)) return;
                    if (c.end == CloseNotify) {
                        SSL_shutdown(ssl);
                    } else if (c.end == Reset) {
                        linger off = {1, 0};  // the close that follows resets the connection
                        setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_LINGER, &off, sizeof off);
                        return;
                    } else if (c.end == ThirdThreadCloses) {
                        // Reads to the end without answering: bytes sent to the closed client would reset
                        // the connection under its calls.
                        char raw[4096];
                        while (::recv(SSL_get_fd(ssl), raw, sizeof raw, 0) > 0) {
                        }
                        return;
                    } else if (c.end == Answer) {
                        char buf[16];
                        if (c.who != RecvAlone) {
                            int n = SSL_read(ssl, buf, sizeof buf);
                            if (n > 0) request.assign(buf, (size_t)n);
                        } else {
                            // Ends the handshake without data from the client.
                            if (SSL_do_handshake(ssl) != 1) return;
                            // The client's Finished may still be unread: a read takes it.
                        }
                        writeAll(ssl, "pong", 4);
                    }
                    char buf[16];
                    while (SSL_read(ssl, buf, sizeof buf) > 0) {
                    }
                },
                TLS1_2_VERSION);
            SSLSocket s(String(L"localhost"), peer.port);

            std::atomic<bool> pinged{false}, receiving{false}, sending{false};
            std::atomic<size_t> sent{0};
            std::string ping, pong;
            Caller receiver([&] {
                ping = readExactly(s, 4);
                pinged = true;
                receiving = true;
                if (c.who == SendAlone) sent = s.send("x", 1, 0);
                pong = readExactly(s, 4);
            });
            std::unique_ptr<Caller> sender;
            if (c.who == RecvAndSend)
                sender = std::make_unique<Caller>([&] {
                    eventually([&] { return pinged.load(); });
                    sending = true;
                    sent = s.send("x", 1, 0);
                });
            auto waits = [](const Caller& caller, const std::atomic<bool>& entered) {
                long call = entered.load() ? syscallOf(caller.tid.load()) : -1;
                return call >= 0 && call != SYS_nanosleep && call != SYS_clock_nanosleep;
            };
            ASSERT_TRUE(eventually([&] {
                return helloArrived.load() && waits(receiver, receiving) && (!sender || waits(*sender, sending));
            }));
            std::vector<pid_t> tids = {receiver.tid.load()};
            if (sender) tids.push_back(sender->tid.load());
            std::vector<long> before;
            for (pid_t tid : tids) before.push_back(switchesOf(tid));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (size_t i = 0; i < tids.size(); ++i)
                EXPECT_LE(switchesOf(tids[i]) - before[i], 2) << (i == 0 ? "receiver" : "sender") << " woke while nothing came";
            EXPECT_FALSE(receiver.done.load());

            if (c.end == ThirdThreadCloses) {
                Caller closer([&] { s.close(); });
                closer.thread.join();
                EXPECT_FALSE(closer.failed.load());
            }
            released = true;
            bool finished = eventually([&] { return receiver.done.load() && (!sender || sender->done.load()); });
            EXPECT_TRUE(finished) << "a call still waits";
            if (!finished) closeQuietly(s);
            receiver.thread.join();
            if (sender) sender->thread.join();
            EXPECT_EQ("ping", ping);
            // The thread whose send waited for the renegotiation.
            const Caller* sendingCaller = c.who == SendAlone ? &receiver : sender.get();
            switch (c.end) {
            case Answer:
                EXPECT_FALSE(receiver.failed.load());
                EXPECT_EQ("pong", pong);
                if (sendingCaller) {
                    EXPECT_FALSE(sendingCaller->failed.load());
                    EXPECT_EQ(1u, sent.load());
                }
                break;
            case ThirdThreadCloses:
                // As on a plain socket: recv ends with 0 bytes, send with an IOException.
                EXPECT_EQ("", pong);
                if (c.who != SendAlone) {
                    EXPECT_FALSE(receiver.failed.load());
                }
                if (sendingCaller) {
                    EXPECT_TRUE(sendingCaller->failed.load());
                }
                break;
            case CloseNotify:
            case Reset:
                // Nothing came after "ping"; a send that waited for the renegotiation fails.
                EXPECT_EQ("", pong);
                if (c.end == Reset) {
                    EXPECT_TRUE(receiver.failed.load());
                }
                if (sendingCaller) {
                    EXPECT_TRUE(sendingCaller->failed.load());
                }
                break;
            }
            closeQuietly(s);
        }
        if (c.end == Answer && c.who != RecvAlone) {
            EXPECT_EQ("x", request);
        }
    }
    EXPECT_EQ(descriptors, openDescriptors());
}

// One send of several MB while the server reads it in small pieces and, every MB, starts a TLS 1.2
// renegotiation or asks for a TLS 1.3 key update; another thread waits in recv for the server's
// verdict on the stream. The send takes every byte, the server gets them in order, the verdict comes.
TEST_F(SSLSocketTest, OneLargeSendWhileTheServerRenewsItsKeys) {
    struct Case {
        const char* name;
        int version;
        bool renegotiate;
    } cases[] = {{"TLS 1.2 renegotiations", TLS1_2_VERSION, true}, {"TLS 1.3 key updates", TLS1_3_VERSION, false}};
    const size_t total = 6 << 20;
    std::vector<char> stream(total);
    for (size_t i = 0; i < total; ++i) stream[i] = streamByte(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int requests = 0;
        {
            TlsPeer peer(
                dir,
                [&](SSL* ssl) {
                    char buf[700];
                    size_t got = 0, wrong = total;
                    for (int n; got < total && (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
                        for (int k = 0; k < n; ++k)
                            if (wrong == total && buf[k] != streamByte(got + k)) wrong = got + k;
                        if ((got + n) / (1 << 20) != got / (1 << 20) &&
                            (c.renegotiate ? SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1
                                           : SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) == 1))
                            ++requests;
                        got += (size_t)n;
                    }
                    std::string verdict = "got " + std::to_string(got) + " first wrong " + std::to_string(wrong) + ".";
                    writeAll(ssl, verdict.data(), verdict.size());
                    while (SSL_read(ssl, buf, sizeof buf) > 0) {
                    }
                },
                c.version);
            SSLSocket s(String(L"localhost"), peer.port);
            std::string verdict;
            Caller receiver([&] {
                char buf[256];
                while (verdict.empty() || verdict.back() != '.') {
                    size_t n = s.recv(buf, sizeof buf, 0);
                    if (n == 0) return;
                    verdict.append(buf, n);
                }
            });
            size_t sent = 0;
            Failure f = failureOf([&] {
                while (sent < total) {
                    size_t n = s.send(stream.data() + sent, total - sent, 0);
                    if (n == 0) break;
                    sent += n;
                }
            });
            EXPECT_FALSE(f.thrown) << f.all;
            EXPECT_EQ(total, sent);
            bool finished = eventually([&] { return receiver.done.load(); });
            EXPECT_TRUE(finished);
            if (!finished) closeQuietly(s);
            receiver.thread.join();
            EXPECT_FALSE(receiver.failed.load());
            EXPECT_EQ("got " + std::to_string(total) + " first wrong " + std::to_string(total) + ".", verdict);
            closeQuietly(s);
        }
        EXPECT_GT(requests, 0);
    }
}

// The server renegotiates again and again, each time followed by "ping" and a block of the test
// stream (none to a few hundred KB) sent before it reads the client's answer. The client's one thread
// reads the ping and sends "x", which finishes that renegotiation (reading the block on the way),
// then reads the block whole and in order, and "pong".
TEST_F(SSLSocketTest, RenegotiationsInARowEachFinishedByASend) {
    const size_t blocks[] = {0, 1, 5000, 16384, 70000, 300000, 0};
    const int rounds = (int)(sizeof blocks / sizeof blocks[0]);
    int answered = 0;
    {
        TlsPeer peer(
            dir,
            [&](SSL* ssl) {
                char buf[16];
                for (int r = 0; r < rounds; ++r) {
                    std::string block(blocks[r], '\0');
                    for (size_t i = 0; i < block.size(); ++i) block[i] = streamByte(i + (size_t)r);
                    if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1 || !writeAll(ssl, "ping", 4) ||
                        !writeAll(ssl, block.data(), block.size()))
                        return;
                    if (SSL_read(ssl, buf, sizeof buf) != 1 || buf[0] != 'x' || SSL_renegotiate_pending(ssl)) return;
                    ++answered;
                    if (!writeAll(ssl, "pong", 4)) return;
                }
                while (SSL_read(ssl, buf, sizeof buf) > 0) {
                }
            },
            TLS1_2_VERSION);
        SSLSocket s(String(L"localhost"), peer.port);
        std::string failure;
        Caller client([&] {
            for (int r = 0; r < rounds && failure.empty(); ++r) {
                if (readExactly(s, 4) != "ping") failure = "no ping";
                else if (s.send("x", 1, 0) != 1) failure = "x not sent";
                std::string block = readExactly(s, blocks[r]);
                for (size_t i = 0; i < block.size() && failure.empty(); ++i)
                    if (block[i] != streamByte(i + (size_t)r)) failure = "byte " + std::to_string(i) + " differs";
                if (block.size() != blocks[r]) failure = "block cut at " + std::to_string(block.size());
                if (failure.empty() && readExactly(s, 4) != "pong") failure = "no pong";
                if (!failure.empty()) failure += " in round " + std::to_string(r);
            }
        });
        EXPECT_TRUE(eventually([&] { return client.done.load(); }));
        closeQuietly(s);
        client.thread.join();
        EXPECT_FALSE(client.failed.load());
        EXPECT_EQ("", failure);
    }
    EXPECT_EQ(rounds, answered);
}

// A renegotiation in which the server shows a certificate the client does not trust fails the call
// that runs it, recv or send, as the first handshake would fail; no byte after the change arrives.
TEST_F(SSLSocketTest, RenegotiationToAnUntrustedCertificateFailsTheCall) {
    // A certificate for localhost from the authority the client does not trust.
    ASSERT_EQ("", run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + dir +
                      "/stranger.key -out " + dir + "/stranger.crt -days 30 -subj /CN=localhost -CA " + dir +
                      "/other.crt -CAkey " + dir + "/other.key -addext subjectAltName=DNS:localhost"));
    for (bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "send" : "recv");
        TlsPeer peer(
            dir,
            [&](SSL* ssl) {
                // A full handshake, so that the new certificate is shown.
                SSL_set_options(ssl, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
                if (SSL_use_certificate_file(ssl, (dir + "/stranger.crt").c_str(), SSL_FILETYPE_PEM) != 1 ||
                    SSL_use_PrivateKey_file(ssl, (dir + "/stranger.key").c_str(), SSL_FILETYPE_PEM) != 1 ||
                    SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1 || !writeAll(ssl, "ping", 4))
                    return;
                // Runs the handshake; the client's "x" would come only if it took the certificate.
                char buf[16];
                if (SSL_read(ssl, buf, sizeof buf) > 0) writeAll(ssl, "secret", 6);
            },
            TLS1_2_VERSION);
        SSLSocket s(String(L"localhost"), peer.port);
        ASSERT_EQ("ping", readExactly(s, 4));
        std::string after;
        Failure f = failureOf([&] {
            if (sending) s.send("x", 1, 0);
            after = readExactly(s, 6);
        });
        EXPECT_TRUE(f.thrown);
        EXPECT_EQ("", after);
        EXPECT_EQ(0u, f.cause.rfind(L"The server's certificate was issued by an authority that is not trusted.", 0)) << f.cause;
        closeQuietly(s);
    }
}
