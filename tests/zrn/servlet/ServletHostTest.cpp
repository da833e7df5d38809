#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/zrn/servlet/FormTestSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/MD5.h"

using namespace ZRN_NS;
using namespace zrn_test;

extern char** environ;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

#ifdef ZRN_DEBUG
const bool kDebug = true;
const std::string kSuffix = "D";
#else
const bool kDebug = false;
const std::string kSuffix = "";
#endif

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;

    std::string header(const std::string& name) const {
        for (auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        return "";
    }
    int count(const std::string& name) const {
        int n = 0;
        for (auto& h : headers) n += strcasecmp(h.first.c_str(), name.c_str()) == 0;
        return n;
    }
    // The servlet's own text, without the debugging block of the debug variant.
    std::string text() const { return body.substr(0, body.find("\n<hr>\n")); }
    bool has(const std::string& line) const { return ("\n" + text()).find("\n" + line + "\n") != std::string::npos; }
};

// The host with the test module, started once for all tests of the program.
class ServletHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start(true); }
    // Without a configured upload directory, uploads go to the script's folder or its temp/.
    // extra: more host options; servletLimit: the test servlet's body limit (TEST_SERVLET_MAX_BODY).
    static void start(bool withTempDir, std::vector<std::string> extra = {}, const char* servletLimit = nullptr) {
        temp = new ScratchFolder();
        docroot = new ScratchFolder();
        reportPath = temp->path + "/../" + std::filesystem::path(temp->path).filename().string() + ".report";
        std::string bin = std::string(getenv("ZRN_TEST_BINARY_DIR")) + "/bin/";
        std::vector<std::string> args = {bin + "ZrnHttpHost" + kSuffix, bin + "TestServlet" + kSuffix + ".so",
                                         "--docroot",   docroot->path,
                                         "--report",    reportPath,
                                         "--max-header", "8192",
                                         "--timeout-ms", "3000"};
        if (withTempDir) {
            args.push_back("--temp-dir");
            args.push_back(temp->path);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        if (servletLimit)
            setenv("TEST_SERVLET_MAX_BODY", servletLimit, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        unsetenv("TEST_SERVLET_MAX_BODY");
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        ASSERT_EQ(line.rfind("listening 127.0.0.1:", 0), 0u) << line;
        port = std::stoi(line.substr(line.rfind(':') + 1));
    }
    static void TearDownTestSuite() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            if (kDebug) {
                EXPECT_NE(report().find("end __cleanup"), std::string::npos);
            }
        }
        std::filesystem::remove(reportPath);
        delete temp;
        delete docroot;
    }

    static std::string report() { return readFile(reportPath); }
    // Waits until the report holds the text (the host reports after the response has gone).
    static bool reported(const std::string& text) {
        for (int i = 0; i < 2000; ++i) {
            if (report().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Sends the request bytes (the write side is closed afterwards when `close`) and reads the
    // response to the end.
    static Response exchange(const std::string& request, bool closeWrite = false) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Response r;
        if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
            close(fd);
            return r;
        }
        std::thread sender([&] {
            size_t off = 0;
            while (off < request.size()) {
                ssize_t n = send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += (size_t)n;
            }
            if (closeWrite) shutdown(fd, SHUT_WR);
        });
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) r.raw.append(buf, (size_t)n);
        sender.join();
        close(fd);
        size_t end = r.raw.find("\r\n\r\n");
        if (end == std::string::npos) return r;
        r.body = r.raw.substr(end + 4);
        std::stringstream lines(r.raw.substr(0, end));
        std::string line;
        std::getline(lines, line);
        r.status = std::stoi(line.substr(9, 3));
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t colon = line.find(": ");
            r.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
        }
        return r;
    }

    static Response get(const std::string& target, const std::string& headers = "") {
        return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    }
    static Response post(const std::string& target, const std::string& type, const std::string& body,
                         const std::string& headers = "") {
        return exchange("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
    }

    static ScratchFolder* temp;
    static ScratchFolder* docroot;
    static std::string reportPath;
    static pid_t pid;
    static int port;
};

ScratchFolder* ServletHost::temp = nullptr;
ScratchFolder* ServletHost::docroot = nullptr;
std::string ServletHost::reportPath;
pid_t ServletHost::pid = -1;
int ServletHost::port = 0;

std::string md5(const std::string& bytes) { return b(UTF8Encoder::encode(MD5::final(bytes.data(), bytes.size()))); }

TEST_F(ServletHost, QueryStringAndCookies) {
    Response r = get("/echo?a=1&b=2&a=3&n=%C3%A9&first+name=x+y", "Cookie: sid=A; sid=B; n=a%20b;c\r\n");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_TRUE(r.has("method=GET 1")) << r.body;
    EXPECT_TRUE(r.has("query=a=1&b=2&a=3&n=%C3%A9&first+name=x+y"));
    EXPECT_TRUE(r.has("q:a=1|3"));
    EXPECT_TRUE(r.has("q:b=2"));
    EXPECT_TRUE(r.has("q:n=\xc3\xa9"));
    EXPECT_TRUE(r.has("q:first+name=x y"));
    EXPECT_TRUE(r.has("cookie:sid=B"));
    EXPECT_TRUE(r.has("cookie:n=a%20b"));
    EXPECT_TRUE(r.has("cookie:c="));
    EXPECT_EQ(r.count("Cache-Control"), 0);
    EXPECT_EQ(r.text().find("form:"), std::string::npos);
}

TEST_F(ServletHost, UrlEncodedBody) {
    Response r = post("/echo", "application/x-www-form-urlencoded; charset=UTF-8", "a=1&a=2&b=&c=x%26y+z");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_TRUE(r.has("method=POST 5"));
    EXPECT_TRUE(r.has("form:a=1|2")) << r.body;
    EXPECT_TRUE(r.has("form:b="));
    EXPECT_TRUE(r.has("form:c=x&y z"));
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
}

TEST_F(ServletHost, MultipartUploadsSmallAndLarge) {
    std::string large(1500000, 0);
    for (size_t i = 0; i < large.size(); ++i) large[i] = (char)(i * 131 % 256);
    std::string body = multipart("XyZ42", {{"title", "caf\xc3\xa9"},
                                           {"doc", "small text", "C:\\docs\\r.txt", "text/plain"},
                                           {"doc", large, "big.bin", "application/octet-stream"},
                                           {"evil", "x", "../../../etc/passwd", "text/plain"}});
    Response r = post("/echo", "multipart/form-data; boundary=XyZ42", body);
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 500);
    EXPECT_TRUE(r.has("form:title=caf\xc3\xa9")) << r.text();
    EXPECT_TRUE(r.has("file:doc:r.txt:text/plain:10:" + md5("small text") + ":" + temp->path + "/")) << r.text();
    EXPECT_TRUE(r.has("file:doc:big.bin:application/octet-stream:1500000:" + md5(large) + ":" + temp->path + "/"));
    EXPECT_TRUE(r.has("file:evil:passwd:text/plain:1:" + md5("x") + ":" + temp->path + "/"));
    // The request's files end with it.
    EXPECT_TRUE(temp->entries().empty());
    EXPECT_FALSE(std::filesystem::exists(temp->path + "/../etc"));
}

TEST_F(ServletHost, MalformedMultipartLosesNothingElse) {
    struct Case {
        std::string type;
        std::string body;
        std::string form;  // the fields that stay
        std::string warning;
    } cases[] = {
        {"multipart/form-data", multipart("b1", {{"a", "1"}}), "", "Error! invalid boundary"},
        {"multipart/form-data; boundary=other", multipart("b1", {{"a", "1"}}), "", ""},
        {"multipart/form-data; boundary=b1", "--b1\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b1\r\n",
         "form:a=1\n", "Warning! not found boundary delimiter"},
        {"multipart/form-data; boundary=b1",
         "--b1\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b1\r\nContent-Disposition: form-data; "
         "name=\"b\"\r\n\r\n2\r\n--b",
         "form:a=1\n", "b: invalid data, discarded"},
    };
    for (const Case& c : cases) {
        Response r = post("/echo?k=v", c.type, c.body);
        ASSERT_EQ(r.status, 200) << c.body;
        EXPECT_TRUE(r.has("q:k=v"));
        size_t form = r.text().find("form:");
        EXPECT_EQ(form == std::string::npos ? "" : r.text().substr(form), c.form) << r.text();
        if (kDebug && !c.warning.empty()) {
            EXPECT_NE(r.body.find(c.warning), std::string::npos) << r.body;
        }
        EXPECT_TRUE(temp->entries().empty());
    }
}

TEST_F(ServletHost, TruncatedBodiesFailClearlyAndLeaveNoFile) {
    std::string body = multipart("b1", {{"f", std::string(200000, 'z'), "r.txt"}});
    std::string request = "POST /echo HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 100000);
    Response r = exchange(request, true);
    EXPECT_EQ(r.status, 500) << r.raw.substr(0, 300);
    EXPECT_TRUE(reported("HTTP POST read error - See Detail Exception"));
    EXPECT_TRUE(reported("\"127.0.0.1\" HTTP Connection error"));
    EXPECT_TRUE(temp->entries().empty());

    std::string form = "POST /echo HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 50\r\n\r\na=1&b=2";
    r = exchange(form, true);
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(reported("HTTP Connection error\n"));
}

TEST_F(ServletHost, BadRequestsAreRefusedByTheHost) {
    EXPECT_EQ(get("/echo", "X-Big: " + std::string(10000, 'h') + "\r\n").status, 431);
    for (const char* path : {"/../etc/passwd", "/a/%2e%2e/%2E%2E/x", "/a/..", "relative"}) EXPECT_EQ(get(path).status, 400) << path;
    EXPECT_EQ(exchange("GARBAGE\r\n\r\n").status, 400);
    EXPECT_EQ(exchange("POST /echo HTTP/1.1\r\nContent-Length: 12x\r\n\r\n").status, 400);
    EXPECT_EQ(exchange("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status, 501);
}

// A length no buffer could hold never reaches a buffer: the host refuses it, and so does the pipeline
// when the host lets it through.
std::string hugeLengthPost(const std::string& length) {
    return "POST /echo HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + length +
           "\r\n\r\na=1&b=2";
}
const char* const kHugeLengths[] = {"18446744073709551615", "18446744073709551614", "99999999999999999999999",
                                    "2147483648"};

TEST_F(ServletHost, LengthsBeyondTheHostLimitAre413) {
    for (const char* length : kHugeLengths) {
        Response r = exchange(hugeLengthPost(length), true);
        EXPECT_EQ(r.status, 413) << length << "\n" << r.raw.substr(0, 300);
    }
    EXPECT_TRUE(post("/echo", "application/x-www-form-urlencoded", "a=1").has("form:a=1"));
}

class ServletHostWithoutLimits : public ServletHost {
protected:
    static void SetUpTestSuite() { start(true, {"--max-body", "0"}, "0"); }
};

TEST_F(ServletHostWithoutLimits, LengthsNoBufferHoldsAre413FromThePipeline) {
    for (const char* length : {"18446744073709551615", "18446744073709551614"}) {
        Response r = exchange(hugeLengthPost(length), true);
        EXPECT_EQ(r.status, 413) << length << "\n" << r.raw.substr(0, 300);
        EXPECT_EQ(r.text(), "Request body too large\n") << length;
    }
    EXPECT_TRUE(post("/echo", "application/x-www-form-urlencoded", "a=" + std::string(5 << 20, 'x')).has("form:a=" + std::string(5 << 20, 'x')));
}

class ServletHostDefaultLimit : public ServletHost {
protected:
    static void SetUpTestSuite() { start(true, {}, "default"); }
};

TEST_F(ServletHostDefaultLimit, BodiesUpToSixteenMegabytesAreRead) {
    const std::string big(16 << 20, 'x');
    EXPECT_TRUE(post("/echo", "application/x-www-form-urlencoded", "a=" + big.substr(2)).has("form:a=" + big.substr(2)));
    Response r = post("/echo", "application/x-www-form-urlencoded", "a=" + big);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.text().find("form:"), std::string::npos);
}

TEST_F(ServletHost, BodiesBeyondTheLimitOrOfUnknownTypeAreNotRead) {
    Response r = post("/echo", "application/x-www-form-urlencoded", "a=" + std::string((4 << 20), 'x'));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.text().find("form:"), std::string::npos);

    r = post("/echo", "text/plain", "a=1");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.text().find("form:"), std::string::npos);
    if (kDebug) {
        EXPECT_NE(r.body.find("Unknown Content-Type[text/plain]"), std::string::npos) << r.body;
    }
}

TEST_F(ServletHost, HtmlTextGoesOutWithItsLength) {
    Response r = get("/html");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.body.rfind("<html><body><p>caf\xc3\xa9 \xf0\x9f\x98\x80</p>\n", 0), 0u) << r.body;
    EXPECT_EQ(r.body.substr(r.body.size() - 16), "</body>\n</html>\n");
    // Content-Length comes before the Content-Type line.
    EXPECT_LT(r.raw.find("Content-Length:"), r.raw.find("Content-Type: text/html; charset=UTF-8"));
    if (kDebug) {
        EXPECT_NE(r.body.find("<h3>ZRN Runtime Debugging Information</h3>"), std::string::npos);
        EXPECT_NE(r.body.find("onService __tempDir [" + temp->path + "]"), std::string::npos);
    } else {
        EXPECT_EQ(r.body.find("<hr>"), std::string::npos);
    }
}

TEST_F(ServletHost, HeadersStatusAndBinaryBodies) {
    Response r = get("/headers");
    EXPECT_EQ(r.count("Cache-Control"), 2);
    EXPECT_EQ(r.header("Content-Type"), "application/x-test");
    EXPECT_EQ(r.header("Set-Cookie").rfind("sid=abc", 0), 0u) << r.header("Set-Cookie");
    EXPECT_EQ(r.text(), "ok");

    r = get("/missing");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("Content-Type"), "text/html");

    r = get("/binary");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.count("Content-Length"), 0);
    EXPECT_EQ(r.body, std::string("\x89PNG\r\n\x1a\n\0\xff", 10));

    r = get("/nothing");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.count("Content-Type"), 0);
}

TEST_F(ServletHost, RequestHeadersAndCgiVariables) {
    std::string value(1000, 'v');
    Response r = get("/header", "X-Long: " + value + "\r\n");
    EXPECT_TRUE(r.has("x-long=" + value)) << r.text().substr(0, 100);
    EXPECT_TRUE(r.has("cgi-method=GET"));
    EXPECT_TRUE(r.has("cgi-x-long=1000"));
    EXPECT_TRUE(r.has("absent=[]"));
    EXPECT_TRUE(r.has("remote=127.0.0.1"));
}

TEST_F(ServletHost, ServletExceptionsReachTheReport) {
    Response r = get("/throw");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(reported("\"servlet\" failed on purpose\n"));
}

TEST_F(ServletHost, IniFileBesideTheModule) {
    Response r = get("/ini");
    std::string dir = std::string(getenv("ZRN_TEST_BINARY_DIR")) + "/bin/";
    EXPECT_TRUE(r.has("ini=" + dir + "TestServlet" + kSuffix + ".ini")) << r.text();
    EXPECT_TRUE(r.has("cfg=" + dir + "site.cfg"));
}

TEST_F(ServletHost, ConcurrentRequests) {
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::string body = multipart("b" + std::to_string(t), {{"t", std::to_string(t)}, {"f", std::string(20000 + t, 'a' + t), "f.txt"}});
                Response r = post("/echo?i=" + std::to_string(i), "multipart/form-data; boundary=b" + std::to_string(t), body);
                if (r.has("form:t=" + std::to_string(t)) && r.has("q:i=" + std::to_string(i)) &&
                    r.text().find(":" + std::to_string(20000 + t) + ":") != std::string::npos)
                    ++good;
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(good, 40);
    EXPECT_TRUE(temp->entries().empty());
}

class ServletHostWithoutTempDir : public ServletHost {
protected:
    static void SetUpTestSuite() { start(false); }
};

TEST_F(ServletHostWithoutTempDir, UploadsGoBesideTheScript) {
    std::string body = multipart("b1", {{"f", "abc", "a.txt"}});
    Response r = post("/echo", "multipart/form-data; boundary=b1", body);
    EXPECT_TRUE(r.has("file:f:a.txt::3:" + md5("abc") + ":" + docroot->path + "/")) << r.text();
    std::filesystem::create_directory(docroot->path + "/temp");
    r = post("/echo", "multipart/form-data; boundary=b1", body);
    EXPECT_TRUE(r.has("file:f:a.txt::3:" + md5("abc") + ":" + docroot->path + "/temp/")) << r.text();
    EXPECT_TRUE(std::filesystem::is_empty(docroot->path + "/temp"));
}

#ifdef ZRN_DEBUG
// Request data in the traces is shown as text in an HTML page, never as markup.
TEST_F(ServletHost, DebuggingBlockEscapesRequestText) {
    std::string body = multipart("b1", {{"a", "1", "", "", "X-Custom: <script>alert(1)</script>\r\n"}});
    Response r = post("/html", "multipart/form-data; boundary=b1", body);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Invalid header [X-Custom: &lt;script&gt;alert(1)&lt;/script&gt;]"), std::string::npos)
        << r.body;
}

TEST_F(ServletHost, LeaksOfARequestAreListed) {
    Response r = get("/leak");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(reported("Thread memory leak!"));
    EXPECT_TRUE(reported("TestServlet.cpp"));
}
#endif

}  // namespace
