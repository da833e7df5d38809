#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/zrn/net/NetSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/SSLSocket.h"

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

    std::string start(const std::string& dir, const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", dir + "/server.crt",
                                         "-key", dir + "/server.key", "-www"};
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
    static inline TlsServer* askingServer = nullptr;  // asks for a client certificate

    static void SetUpTestSuite() {
        char templ[] = "/tmp/zrn-tls-XXXXXX";
        dir = mkdtemp(templ);
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string ca = " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign";
        for (std::string step : {
                 "openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + dir + "/ca.crt -days 30 -subj /CN=ZRN-Test-CA" + ca,
                 "openssl req -x509" + ec + " -keyout " + dir + "/other.key -out " + dir + "/other.crt -days 30 -subj /CN=Other-CA" + ca,
                 "openssl req -x509" + ec + " -keyout " + dir + "/server.key -out " + dir +
                     "/server.crt -days 30 -subj /CN=localhost -CA " + dir + "/ca.crt -CAkey " + dir +
                     "/ca.key -addext subjectAltName=DNS:localhost -addext basicConstraints=CA:FALSE"
                     " -addext extendedKeyUsage=serverAuth",
             }) {
            problem = run(step);
            if (!problem.empty()) return;
        }
        server = new TlsServer;
        problem = server->start(dir, "plain", {});
        if (!problem.empty()) return;
        askingServer = new TlsServer;
        problem = askingServer->start(dir, "asking", {"-verify", "1"});
    }
    static void TearDownTestSuite() {
        delete server;
        delete askingServer;
        server = askingServer = nullptr;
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

std::string httpGet(Socket& s) {
    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    size_t done = 0;
    while (done < get.size()) done += s.write(get.data() + done, get.size() - done);
    std::string reply;
    char buf[4096];
    for (size_t n; (n = s.read(buf, sizeof buf)) != 0;) reply.append(buf, n);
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

TEST_F(SSLSocketTest, ServerThatAsksForACertificateStopsTheHandshake) {
    SSLSocket s(String(L"localhost"), askingServer->port);
    EXPECT_FALSE(s.isPeerCertificateVerified());
    char c = 'x';
    Failure f = failureOf([&] { s.send(&c, 1, 0); });
    EXPECT_TRUE(f.thrown);
    EXPECT_EQ(0u, f.cause.rfind(L"The server asks for a client certificate, and none is offered.", 0)) << f.cause;
}

TEST_F(SSLSocketTest, ServerThatHangsUpOrAnswersNonsense) {
    struct Case {
        const char* answer;  // nullptr: close at once
        unsigned error;
        const wchar_t* cause;
    } cases[] = {
        {nullptr, ECONNRESET, L""},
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
    SSLException wrapped(cause);
    EXPECT_TRUE(wrapped.toString().isEmpty());
    EXPECT_EQ(cause, wrapped.cause());
}
