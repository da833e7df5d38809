#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "tests/ProgramRun.h"
#include "tests/zrn/servlet/FormTestSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/MD5.h"

using namespace ZRN_NS;
using namespace zrn_test;
using namespace std::string_literals;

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
    // threadLimit: the host runs as a user of its own that may have only that many threads.
    // module: the servlet module's name, without its variant's suffix.
    static void start(bool withTempDir, std::vector<std::string> extra = {}, const char* servletLimit = nullptr,
                      int threadLimit = 0, const std::string& module = "TestServlet") {
        temp = new ScratchFolder();
        docroot = new ScratchFolder();
        reportPath = temp->path + "/../" + std::filesystem::path(temp->path).filename().string() + ".report";
        std::string bin = std::string(getenv("ZRN_TEST_BINARY_DIR")) + "/bin/";
        std::vector<std::string> args = {bin + "ZrnHttpHost" + kSuffix, bin + module + kSuffix + ".so",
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
        if (threadLimit > 0) {
            // That user may not reach the build folder (a home folder of mode 700): the host and the
            // module run from copies in the scratch folder.
            args[0] = program_test::programForOtherUser("ZrnHttpHost", {"TestServlet", "libZRNCore"}, temp->path);
            args[1] = temp->path + "/bin/TestServlet" + kSuffix + ".so";
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        if (threadLimit > 0) {
            // A user id of no one else, so that only the host's own threads count against the limit.
            uid_t uid = 50000 + (uid_t)(getpid() % 10000);
            ASSERT_EQ(chown(temp->path.c_str(), uid, uid), 0);
            ASSERT_EQ(chown(docroot->path.c_str(), uid, uid), 0);
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                rlimit limit{(rlim_t)threadLimit, (rlim_t)threadLimit};
                dup2(out[1], 1);
                close(out[0]);
                if (chdir(temp->path.c_str()) == 0 && setgroups(0, nullptr) == 0 && setgid(uid) == 0 &&
                    setuid(uid) == 0 && setrlimit(RLIMIT_NPROC, &limit) == 0)
                    execve(argv[0], argv.data(), environ);
                if (write(1, "unavailable\n", 12) != 12) _exit(126);
                _exit(127);
            }
        } else {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_addclose(&actions, out[0]);
            ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy(&actions);
        }
        unsetenv("TEST_SERVLET_MAX_BODY");
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (threadLimit > 0 && line == "unavailable") {
            waitpid(pid, nullptr, 0);
            pid = -1;
            return;
        }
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
            pid = -1;
        }
        std::error_code ec;
        std::filesystem::remove(reportPath, ec);
        delete temp;
        delete docroot;
        temp = docroot = nullptr;
    }

    static std::string report() { return readFile(reportPath); }
    // Waits until the report holds the text (the host reports after the response has gone); only a
    // report never written uses up the minute.
    static bool reported(const std::string& text) {
        for (int i = 0; i < 12000; ++i) {
            if (report().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Sends the request bytes (the write side is closed afterwards when `close`) and reads the
    // response to the end.
    static Response exchange(const std::string& request, bool closeWrite = false) {
        Response r;
        int fd = connectToHost();
        if (fd < 0) return r;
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
        parse(r);
        return r;
    }

    static void parse(Response& r) {
        size_t end = r.raw.find("\r\n\r\n");
        if (end == std::string::npos) return;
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
    }

    static int connectToHost() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Sends head at once, then the bytes of slow one every 50 ms until the host answers and
    // closes; reads the response to the end. sentAll: the host waited for every byte.
    static Response trickle(const std::string& head, const std::string& slow, bool& sentAll) {
        Response r;
        int fd = connectToHost();
        if (fd < 0) return r;
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        size_t sent = 0;
        bool ended = false;
        char buf[65536];
        while (!ended && sent < slow.size()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) ended = true;
                else r.raw.append(buf, (size_t)n);
            } else if (send(fd, slow.data() + sent, 1, MSG_NOSIGNAL) == 1) {
                ++sent;
            } else {
                ended = true;
            }
        }
        sentAll = sent == slow.size();
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) r.raw.append(buf, (size_t)n);
        close(fd);
        parse(r);
        return r;
    }

    // Asks again while the host is still busy (503), as a client would, for up to a minute however
    // loaded the machine; the last response.
    static Response getOnceFree(const std::string& target, const std::string& headers = "") {
        Response r;
        for (int i = 0; i < 6000; ++i) {
            r = get(target, headers);
            if (r.status != 503) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// Whether `holds` comes true within a minute, asked every 10 ms.
template <class Condition>
bool eventually(Condition holds) {
    for (int i = 0; i < 6000; ++i) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The host removes a request's files after the client has its answer: wait for them to go.
bool emptied(const ScratchFolder& folder) {
    return eventually([&] { return folder.entries().empty(); });
}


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
    EXPECT_TRUE(emptied(*temp));
    EXPECT_FALSE(std::filesystem::exists(temp->path + "/../etc"));
    // Each upload was readable by the host's user alone.
    size_t modes = 0;
    for (size_t at = 0; (at = r.text().find("\nmode:600\n", at)) != std::string::npos; ++at) ++modes;
    EXPECT_EQ(modes, 3u) << r.text();
}

// A form the decoder cannot read to its closing delimiter is refused, never handed to the service
// as a shorter form; no file stays.
TEST_F(ServletHost, MalformedOrIncompleteMultipartIsRefused) {
    struct Case {
        std::string type;
        std::string body;
        std::string text;
    } cases[] = {
        {"multipart/form-data", multipart("b1", {{"a", "1"}}), "Invalid form boundary\n"},
        {"multipart/form-data; x-boundary=b1", multipart("b1", {{"a", "1"}}), "Invalid form boundary\n"},
        {"multipart/form-data; boundary=b1; boundary=b1", multipart("b1", {{"a", "1"}}), "Invalid form boundary\n"},
        {"multipart/form-data; boundary=" + std::string(71, 'b'), multipart(std::string(71, 'b'), {{"a", "1"}}), "Invalid form boundary\n"},
        {"multipart/form-data; boundary=other", multipart("b1", {{"a", "1"}}), "Incomplete form data\n"},
        {"multipart/form-data; boundary=b1", "--b1\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b1\r\n",
         "Incomplete form data\n"},
        {"multipart/form-data; boundary=b1",
         "--b1\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b1\r\nContent-Disposition: form-data; "
         "name=\"f\"; filename=\"r.txt\"\r\n\r\n2\r\n--b",
         "Incomplete form data\n"},
        {"multipart/form-data; boundary=b1", multipart("b1", {{"f", "x", "x.txt", "", "Content-Disposition: form-data; name=\"g\"\r\n"}}),
         "Malformed part header\n"},
        // No body part before the close delimiter, a delimiter line after or ended by a CR or LF alone
        // (first, later, close), a part of nothing, name or filename in the forms of RFC 2231: never
        // an empty, shorter or other form than other readers read.
        {"multipart/form-data; boundary=BB", "pre\n--BB\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAda\r\n--BB--\r\n",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=BB",
         "--BB\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--BB--\r\r\n--BB\r\n"
         "Content-Disposition: form-data; name=\"name\"\r\n\r\nMallory\r\n--BB--\r\n",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\n--XyZ\r\n"
         "Content-Disposition: form-data; name=\"role\"\r\n\r\nadmin\r\n--XyZ--",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ \r"
         "Content-Disposition: form-data; name=\"role\"\r\n\r\nadmin\r\n--XyZ--",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=b1",
         "--b1\r\nContent-Disposition: form-data; name=\"user\"; name*=UTF-8''role\r\n\r\n1\r\n--b1--\r\n",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=b1",
         "--b1\r\nContent-Disposition: form-data; name=\"f\"; filename*=UTF-8''evil.php\r\n\r\n1\r\n--b1--\r\n",
         "Malformed part header\n"},
        // A folded part header line.
        {"multipart/form-data; boundary=b1", multipart("b1", {{"f", "1", "", "", " ; filename=\"evil.php\"\r\n"}}),
         "Malformed part header\n"},
        // A close delimiter whose line goes on, and one inside a preamble line, where werkzeug ends the
        // form; a first delimiter inside a preamble line.
        {"multipart/form-data; boundary=BB",
         "--BB\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--BB--y\r\n--BB\r\n"
         "Content-Disposition: form-data; name=\"name\"\r\n\r\nMallory\r\n--BB--\r\n",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=BB",
         "pre--BB--\r\n--BB\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nMallory\r\n--BB--\r\n",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=BB", "pre--BB\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAda\r\n--BB--",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=a", "--a\nContent-Disposition: form-data; name=\"b\"\r\n\r\nv\r\n--a--\r\n",
         "Malformed part header\n"},
        {"multipart/form-data; boundary=a",
         "--a\r\n--a\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\n1\r\n--a--\r\n", "Malformed part header\n"},
        // A part of no header lines, which names no field.
        {"multipart/form-data; boundary=B", "--B\r\n\r\nv\r\n--B--\r\n", "Malformed part header\n"},
    };
    for (const Case& c : cases) {
        Response r = post("/echo?k=v", c.type, c.body);
        EXPECT_EQ(r.status, 400) << c.type << "\n" << c.body;
        EXPECT_EQ(r.text(), c.text) << c.type << "\n" << c.body;
        EXPECT_TRUE(emptied(*temp));
    }
}

// A close delimiter ends its line: a line of the boundary and "--" that goes on is refused, a line of
// the boundary and "-", or blanks and "--", is data; so is any of them as the first line of a part's
// data, where werkzeug finds no delimiter either.
TEST_F(ServletHost, ACloseDelimiterEndsItsLine) {
    Response r = post("/echo", "multipart/form-data; boundary=a",
                      "--a\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--a--y\r\n--a--\r\n");
    EXPECT_EQ(r.status, 400) << r.raw.substr(0, 300);
    EXPECT_EQ(r.text(), "Malformed part header\n");
    r = post("/echo", "multipart/form-data; boundary=a",
             "--a\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n--a-y\r\n--a\r\n"
             "Content-Disposition: form-data; name=\"g\"\r\n\r\n--a --\r\n--a--\r\n");
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_TRUE(r.has("form:f=--a-y")) << r.text();
    EXPECT_TRUE(r.has("form:g=--a --")) << r.text();
    r = post("/echo", "multipart/form-data; boundary=B",
             "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--B--tail\r\n--B\r\n"
             "Content-Disposition: form-data; name=\"z\"\r\n\r\nlast\r\n--B--\r\n");
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_TRUE(r.has("form:a=--B--tail")) << r.text();
    EXPECT_TRUE(r.has("form:z=last")) << r.text();
}

// The host's open descriptors.
size_t descriptorsOf(pid_t pid) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

// Waits until the host holds no more descriptors than before (it closes a connection just after
// the answer); true when it does within a minute, however loaded the machine.
bool descriptorsBackTo(pid_t pid, size_t before) {
    return eventually([&] { return descriptorsOf(pid) <= before; });
}

// Lines longer than the decoder's buffer are read whole: a part header line of 5,000 bytes, a file
// name of 1,400 CJK characters, a preamble line; parameters are read by their grammar.
TEST_F(ServletHost, LongLinesAndParametersReachTheServletWhole) {
    std::string cjk;
    for (int i = 0; i < 1400; ++i) cjk += "\xe4\xb8\x80";
    const std::string pad = "X-Pad: " + std::string(5000, 'p') + "\r\n";
    std::string body = std::string(6000, '-') + "\r\n" +
                       multipart("b1", {{"name", "Ada", "", "", pad}, {"doc", "abc", cjk + ".txt", "text/plain"}, {"after", "1"}});
    Response r = post("/echo", "multipart/form-data; boundary=b1", body);
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_TRUE(r.has("form:name=Ada")) << r.text().substr(0, 300);
    EXPECT_TRUE(r.has("form:after=1"));
    EXPECT_TRUE(r.has("file:doc:" + cjk + ".txt:text/plain:3:" + md5("abc") + ":" + temp->path + "/"));

    body = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a;b.txt\"; filenames=\"evil.php\"\r\n"
           "Content-Dispositionx: form-data; name=\"g\"; filename=\"evil.php\"\r\nContent-Typex: text/html\r\n\r\nx\r\n--XyZ--\r\n";
    r = post("/echo", "multipart/form-data; x-boundary=AAA; Boundary=XyZ", multipart("AAA", {{"role", "admin"}}) + body);
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_TRUE(r.has("file:f:a;b.txt::1:" + md5("x") + ":" + temp->path + "/")) << r.text();
    EXPECT_EQ(r.text().find("role"), std::string::npos) << r.text();
    EXPECT_TRUE(emptied(*temp));
}

TEST_F(ServletHost, TruncatedBodiesFailClearlyAndLeaveNoFile) {
    std::string body = multipart("b1", {{"f", std::string(200000, 'z'), "r.txt"}});
    std::string request = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b1\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 100000);
    // A client that ends its half before the declared length sent an incomplete request (RFC 9112 6.3).
    Response r = exchange(request, true);
    EXPECT_EQ(r.status, 400) << r.raw.substr(0, 300);
    EXPECT_TRUE(reported("HTTP POST read error - See Detail Exception"));
    EXPECT_TRUE(reported("\"127.0.0.1\" HTTP Connection error"));
    EXPECT_TRUE(emptied(*temp));

    std::string form = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 50\r\n\r\na=1&b=2";
    r = exchange(form, true);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(reported("HTTP Connection error\n"));
}

// An upload its client cuts at any offset of the decoder's first two buffers, each of which ends in
// a piece of a delimiter line, is refused and leaves no file and no descriptor in the host.
TEST_F(ServletHost, CutUploadsLeaveNoFileOrDescriptor) {
    ASSERT_EQ(post("/echo", "multipart/form-data; boundary=BB", cutUpload("\r\n--BB")).status, 200);
    ASSERT_TRUE(descriptorsBackTo(pid, descriptorsOf(pid)));
    const size_t before = descriptorsOf(pid);
    for (const char* piece : {"\r\n--BB", "\r\n--BB  ", "\r\n--BB-"}) {
        const std::string tail = piece, body = cutUpload(tail);
        const std::string head = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=BB\r\n"
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // Every offset for the first piece, around each buffer's end for the others.
        std::vector<size_t> cuts;
        for (size_t cut = 1; cut < 2 * 4096; ++cut)
            if (tail == "\r\n--BB" || cut % 4096 >= 4080 || cut % 4096 < 16) cuts.push_back(cut);
        std::vector<std::thread> clients;
        std::vector<int> statuses(cuts.size());
        for (int c = 0; c < 4; ++c)
            clients.emplace_back([&, c] {
                for (size_t k = c; k < cuts.size(); k += 4) statuses[k] = exchange(head + body.substr(0, cuts[k]), true).status;
            });
        for (std::thread& t : clients) t.join();
        for (size_t k = 0; k < cuts.size(); ++k) EXPECT_EQ(statuses[k], 400) << "cut at " << cuts[k] << " of " << tail;
        EXPECT_TRUE(emptied(*temp)) << tail;
        EXPECT_TRUE(descriptorsBackTo(pid, before)) << tail << ": " << descriptorsOf(pid) << " open, " << before << " before";
    }
}

// A form of three uploads whose data holds lines that begin like a delimiter, cut by its client at
// offsets spread over the whole body (seeded): each cut after a half close is answered 400, each cut
// by a reset is dropped, and neither leaves a file or a descriptor in the host, which still reads the
// whole form afterwards.
TEST_F(ServletHost, UploadsCutAnywhereLeaveNoFileOrDescriptor) {
    std::string data;
    for (const char* piece : {"\r\n--BB-", "\r\n--BBx", "--BB--", "\r\n--B", "\r\n--BB \t", "\r\n"})
        data += std::string(700, 'q') + piece;
    const std::string body = multipart("BB", {{"a", data, "a.bin", "application/octet-stream"},
                                                 {"n", "1"},
                                                 {"b", data + data, "b.bin", "application/octet-stream"},
                                                 {"c", data, "c.bin", "application/octet-stream"}});
    const std::string head = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=BB\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_EQ(post("/echo", "multipart/form-data; boundary=BB", body).status, 200);
    ASSERT_TRUE(descriptorsBackTo(pid, descriptorsOf(pid)));
    const size_t before = descriptorsOf(pid);
    std::mt19937 rng(2183);
    std::vector<size_t> cuts;
    for (int i = 0; i < 160; ++i) cuts.push_back(1 + rng() % (body.size() - 1));
    std::vector<int> statuses(cuts.size());
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            for (size_t k = c; k < cuts.size(); k += 4) {
                const std::string request = head + body.substr(0, cuts[k]);
                if (k % 2 == 0) {
                    statuses[k] = exchange(request, true).status;
                    continue;
                }
                // A reset: the connection is dropped without a close of the write side.
                int fd = connectToHost();
                if (fd < 0) continue;
                send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                linger hard{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                close(fd);
            }
        });
    for (std::thread& t : clients) t.join();
    for (size_t k = 0; k < cuts.size(); k += 2) EXPECT_EQ(statuses[k], 400) << "cut at " << cuts[k];
    EXPECT_TRUE(descriptorsBackTo(pid, before)) << descriptorsOf(pid) << " open, " << before << " before";
    EXPECT_TRUE(emptied(*temp));
    Response r = post("/echo", "multipart/form-data; boundary=BB", body);
    EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_TRUE(r.has("file:b:b.bin:application/octet-stream:" + std::to_string(2 * data.size()) + ":" + md5(data + data) + ":" + temp->path + "/")) << r.text();
    EXPECT_TRUE(emptied(*temp));
}

TEST_F(ServletHost, BadRequestsAreRefusedByTheHost) {
    EXPECT_EQ(get("/echo", "X-Big: " + std::string(10000, 'h') + "\r\n").status, 431);
    for (const char* path : {"/../etc/passwd", "/a/%2e%2e/%2E%2E/x", "/a/..", "relative"}) EXPECT_EQ(get(path).status, 400) << path;
    EXPECT_EQ(exchange("GARBAGE\r\n\r\n").status, 400);
    EXPECT_EQ(exchange("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 12x\r\n\r\n").status, 400);
    EXPECT_EQ(exchange("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n").status, 501);
}

// A length no buffer could hold never reaches a buffer: the host refuses it, and so does the pipeline
// when the host lets it through.
std::string hugeLengthPost(const std::string& length) {
    return "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + length +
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

// The CGI variables follow RFC 3875: no credentials (4.1.18) and no HTTP_PROXY, the request's own
// protocol (4.1.16); repeated Cookie lines join as one cookie list; a header byte that is not UTF-8
// (obs-text) stands for the character of its code.
TEST_F(ServletHost, CgiVariablesFollowRfc3875) {
    Response r = exchange("GET /header HTTP/1.0\r\nAuthorization: Basic dTpw\r\nProxy-Authorization: Basic cTpy\r\n"
                          "Proxy: http://evil.example:8080\r\nUser-Agent: caf\xe9 \xff\r\nX-Long: \xe9\r\n"
                          "Cookie: a=1\r\nCookie: b=2\r\n\r\n");
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
    std::string all = r.text().substr(r.text().find("cgi-all:\n"));
    EXPECT_TRUE(r.has("SERVER_PROTOCOL=HTTP/1.0")) << all;
    EXPECT_TRUE(r.has("HTTP_USER_AGENT=caf\xc3\xa9 \xc3\xbf")) << all;
    EXPECT_TRUE(r.has("HTTP_COOKIE=a=1; b=2")) << all;
    for (const char* absent : {"HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION", "HTTP_PROXY=", "dTpw", "cTpy", "evil"})
        EXPECT_EQ(all.find(absent), std::string::npos) << absent << "\n" << all;
    // The request headers themselves are read byte for byte.
    EXPECT_TRUE(r.has("x-long=\xc3\xa9")) << r.text();
    EXPECT_TRUE(r.has("authorization=Basic dTpw"));

    r = get("/header", "Authorization: Basic dTpw\r\n");
    EXPECT_TRUE(r.has("SERVER_PROTOCOL=HTTP/1.1"));
    r = get("/echo", "Cookie: a=1\r\nCookie: b=2\r\n");
    EXPECT_TRUE(r.has("cookie:a=1")) << r.text();
    EXPECT_TRUE(r.has("cookie:b=2"));
}

// A header name with '_' makes no CGI variable: X_Forwarded_For cannot shadow the X-Forwarded-For
// of the proxy in front, and stays readable as a request header.
TEST_F(ServletHost, HeaderNamesWithUnderscoresMakeNoCgiVariable) {
    for (const char* headers : {"X_Forwarded_For: 6.6.6.6\r\nX-Forwarded-For: 10.0.0.1\r\n",
                                "X-Forwarded-For: 10.0.0.1\r\nX_Forwarded_For: 6.6.6.6\r\n"}) {
        Response r = get("/header", headers);
        ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
        EXPECT_TRUE(r.has("cgi-xff=10.0.0.1")) << r.text();
        EXPECT_TRUE(r.has("xff=10.0.0.1"));
        EXPECT_TRUE(r.has("xff_=6.6.6.6"));
        std::string all = r.text().substr(r.text().find("cgi-all:\n"));
        EXPECT_TRUE(r.has("HTTP_X_FORWARDED_FOR=10.0.0.1")) << all;
        EXPECT_EQ(all.find("6.6.6.6"), std::string::npos) << all;
    }
    Response r = get("/header", "X_Forwarded_For: 6.6.6.6\r\n");
    EXPECT_TRUE(r.has("cgi-xff=")) << r.text();
    EXPECT_TRUE(r.has("xff_=6.6.6.6"));
}

// A part's header lines are header fields (RFC 9110 5.5): a control character but TAB in one is
// answered 400, a header section longer than the host's head limit 413; the service is not called
// and no file stays.
TEST_F(ServletHost, PartHeadersAreCheckedAsHeaderFields) {
    std::string pad;
    while (pad.size() <= 16384) pad += "X-Pad: " + std::string(991, 'c') + "\r\n";
    std::string flood;
    while (flood.size() < (1 << 20)) flood += "X-Pad: " + std::string(991, 'c') + "\r\n";
    struct Case {
        std::vector<Part> parts;
        int status;
        std::string text;  // the answer's text, or a line of it
    } cases[] = {
        {{{"a", "1"}, {"f", "x", "../../x\0y.pdf"s, "application/pdf"}}, 400, "Malformed part header\n"},
        {{{"f", "x", "x\ry.pdf"}}, 400, "Malformed part header\n"},
        {{{"f", "x", "x\ny.pdf"}}, 400, "Malformed part header\n"},
        {{{"a", "1", "", "", "X-A: 1\x01\r\n"}}, 400, "Malformed part header\n"},
        {{{"a", "1", "", "", "X-A: \x7f\r\n"}}, 400, "Malformed part header\n"},
        {{{"a", "1", "", "", "\x0b\r\n"}}, 400, "Malformed part header\n"},
        {{{"a", "1", "", "", pad}}, 413, "Part header too large\n"},
        {{{"a", "1", "", "", flood}}, 413, "Part header too large\n"},
        {{{"f", "x", "r\x7f.txt"}}, 400, "Malformed part header\n"},
        {{{"f", "x", "caf\xc3\xa9.txt", "text/plain;\tcharset=UTF-8"}}, 200,
         "file:f:caf\xc3\xa9.txt:text/plain;\tcharset=UTF-8:1:" + md5("x") + ":" + temp->path + "/"},
    };
    for (const Case& c : cases) {
        Response r = post("/echo?k=v", "multipart/form-data; boundary=b1", multipart("b1", c.parts));
        EXPECT_EQ(r.status, c.status) << c.text << "\n" << r.raw.substr(0, 300);
        if (c.status == 200) {
            EXPECT_TRUE(r.has(c.text)) << r.text();
        } else {
            EXPECT_EQ(r.text(), c.text);
        }
        EXPECT_TRUE(emptied(*temp));
    }
}

// Runs the host with the arguments until it listens or ends, thirty seconds at most; a host that
// listens is stopped with SIGTERM. Its exit code (-1 when it had to be killed) and its output.
struct HostRun {
    int code = -1;
    bool listened = false;
    std::string output;
};
HostRun runHost(std::vector<std::string> args) {
    HostRun run;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until && run.output.find("listening 127.0.0.1:") == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, (size_t)n);
    }
    run.listened = run.output.find("listening 127.0.0.1:") != std::string::npos;
    kill(child, run.listened ? SIGTERM : SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(out[0]);
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
}

// A FIFO in the report's place is refused at once, with or without a reader on it, never waited on.
TEST(ServletHostReport, AFifoIsNoReportFile) {
    ScratchFolder dir;
    const std::string fifo = dir.path + "/report.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string bin = std::string(getenv("ZRN_TEST_BINARY_DIR")) + "/bin/";
    for (bool reader : {false, true}) {
        int fd = reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        HostRun run = runHost({bin + "ZrnHttpHost" + kSuffix, bin + "TestServlet" + kSuffix + ".so", "--report", fifo});
        EXPECT_EQ(run.code, 1) << reader << "\n" << run.output;
        EXPECT_FALSE(run.listened) << run.output;
        EXPECT_NE(run.output.find(fifo + ": "), std::string::npos) << run.output;
        if (fd >= 0) close(fd);
    }
}

#ifdef ZRN_DEBUG
// The module's dump file is not opened through a FIFO either: the module runs without one.
TEST(ServletHostReport, AFifoIsNoDumpFile) {
    ScratchFolder dir;
    std::string host = program_test::programForOtherUser("ZrnHttpHost", {"TestServlet", "libZRNCore"}, dir.path);
    const std::string fifo = dir.path + "/bin/TestServletD.dump.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool reader : {false, true}) {
        int fd = reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        HostRun run = runHost({host, dir.path + "/bin/TestServletD.so", "--report", dir.path + "/host.report"});
        EXPECT_TRUE(run.listened) << reader << "\n" << run.output;
        EXPECT_EQ(run.code, 0) << run.output;
        if (fd >= 0) {
            char c;
            EXPECT_LE(read(fd, &c, 1), 0);
            close(fd);
        }
    }
}
#endif

// The report is its owner's alone, and a link in its place is refused, never written through.
TEST_F(ServletHost, ReportFileIsTheOwnersAndNeverALink) {
    struct stat st;
    ASSERT_EQ(stat(reportPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ScratchFolder dir;
    const std::string target = dir.path + "/target", link = dir.path + "/linked.report";
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string bin = std::string(getenv("ZRN_TEST_BINARY_DIR")) + "/bin/";
    int rc = std::system((bin + "ZrnHttpHost" + kSuffix + " " + bin + "TestServlet" + kSuffix + ".so --report " + link +
                          " >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
    EXPECT_EQ(readFile(target), "keep\n");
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
    EXPECT_TRUE(emptied(*temp));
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

// Header names with a blank before the colon are refused (a chunked body would otherwise be read
// by its length); a request line alone is a whole HTTP/1.0 request.
TEST_F(ServletHost, HeaderNamesAndBareRequestLines) {
    struct Case {
        std::string request;
        int status;
        std::string line;  // a line of the servlet's answer, when it answers
    } cases[] = {
        {"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding : chunked\r\n"
         "Content-Length: 5\r\n\r\n0\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost\t: 127.0.0.1\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nX Forwarded: 1\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nCookie:\t a=1 \r\n\r\n", 200, "cookie:a=1"},
        {"GET /echo HTTP/1.0\r\n\r\n", 200, "method=GET 1"},
        {"GET /echo?a=1 HTTP/1.0\r\n\r\n", 200, "q:a=1"},
        {"GET /index.txt HTTP/1.0\r\n\r\n", 404, ""},
    };
    for (const Case& c : cases) {
        Response r = exchange(c.request);
        EXPECT_EQ(r.status, c.status) << c.request << "\n" << r.raw.substr(0, 300);
        if (!c.line.empty()) {
            EXPECT_TRUE(r.has(c.line)) << c.request << "\n" << r.text();
        }
    }
}

// Names name0, name1, ... joined as a query string or URL-encoded body.
std::string numberedPairs(size_t count, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < from + count; ++i) s += (s.empty() ? "name" : "&name") + std::to_string(i) + "=v";
    return s;
}

// Up to 2000 parameters a request, query string and body together, by default; beyond that the
// request is refused before any of them is decoded.
TEST_F(ServletHost, ParametersBeyondTheLimitAre413) {
    const std::string form = "application/x-www-form-urlencoded";
    std::vector<Part> parts, oneMore;
    for (size_t i = 0; i < 2000; ++i) parts.push_back({"name" + std::to_string(i), "v"});
    oneMore = parts;
    oneMore.push_back({"file", "x", "f.txt"});
    std::string bare;  // 2001 names without values: a short query string
    for (int i = 0; i < 2001; ++i) bare += "a&";
    std::string nameless;  // 2001 pairs without a name
    for (int i = 0; i < 2001; ++i) nameless += "=&";
    struct Case {
        std::string target, type, body;
        int status;
        std::string line;
    } cases[] = {
        {"/echo", form, numberedPairs(2000), 200, "form:name1999=v"},
        {"/echo?name0=q", form, numberedPairs(1999, 1), 200, "q:name0=q"},
        {"/echo?name0=q", form, numberedPairs(2000, 1), 413, "Too many request parameters"},
        {"/echo", form, numberedPairs(2001), 413, "Too many request parameters"},
        {"/echo?" + bare.substr(0, 4000), form, "", 200, "q:a=" + std::string(1999, '|')},
        {"/echo?" + bare, form, "", 413, "Too many request parameters"},
        {"/echo?" + bare, form, "b=1", 413, "Too many request parameters"},
        // Pairs without a name count as well: the decoder looks at each of them.
        {"/echo", form, nameless.substr(0, 3998) + "&a=1", 200, "form:a=1"},
        {"/echo", form, nameless + "a=1", 413, "Too many request parameters"},
        {"/echo?" + nameless, form, "", 413, "Too many request parameters"},
        {"/echo", "multipart/form-data; boundary=b1", multipart("b1", parts), 200, "form:name1999=v"},
        {"/echo", "multipart/form-data; boundary=b1", multipart("b1", oneMore), 413, "Too many request parameters"},
        {"/echo?x=1", "multipart/form-data; boundary=b1", multipart("b1", parts), 413, "Too many request parameters"},
    };
    for (const Case& c : cases) {
        Response r = c.body.empty() ? get(c.target) : post(c.target, c.type, c.body);
        EXPECT_EQ(r.status, c.status) << c.target.substr(0, 40) << " " << c.body.substr(0, 40) << "\n" << r.raw.substr(0, 300);
        EXPECT_TRUE(r.has(c.line)) << c.target.substr(0, 40) << "\n" << r.text().substr(0, 300);
        if (c.status == 413) {
            EXPECT_EQ(r.text().find("form:"), std::string::npos);
        }
        // Files of a refused request are not kept either.
        EXPECT_TRUE(emptied(*temp));
    }
}

// The host's own limits, small enough to reach: two connections, a second and a half for the head
// and as much for the body, and a head large enough for many header lines.
class ServletHostLimits : public ServletHost {
protected:
    static void SetUpTestSuite() {
        start(true, {"--max-connections", "2", "--head-timeout-ms", "1500", "--body-timeout-ms", "1500",
                     "--max-header", "300000"});
    }
};

// A client that sends a byte now and then keeps no connection past the deadlines.
TEST_F(ServletHostLimits, SlowClientsMeetTheDeadlines) {
    const std::string slow(200, 'a');
    struct Case {
        std::string head;
        int status;
    } cases[] = {
        // The head never ends in time.
        {"GET /echo HTTP/1.1\r\nHost: h\r\nX-Pad: ", 408},
        // The body the servlet reads never ends in time.
        {"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 200\r\n\r\na=", 408},
        // A body nobody reads is answered at once and drained for a second at most.
        {"POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\nContent-Length: 200\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        bool sentAll = true;
        Response r = trickle(c.head, slow, sentAll);
        EXPECT_EQ(r.status, c.status) << c.head << "\n" << r.raw.substr(0, 300);
        EXPECT_FALSE(sentAll) << c.head;
    }
}

// An upload whose client stalls after the first buffer, which ends in a piece of a delimiter line,
// meets the body deadline and leaves no file and no descriptor.
TEST_F(ServletHostLimits, StalledUploadsLeaveNoFileOrDescriptor) {
    const size_t before = descriptorsOf(pid);
    for (const char* piece : {"\r\n--BB", "\r\n--BB  ", "\r\n--BB-"}) {
        const std::string body = cutUpload(piece);
        const std::string request = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=BB\r\n"
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 4096);
        int fd = connectToHost();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t)request.size());
        Response r;
        timeval tv{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) r.raw.append(buf, (size_t)n);
        close(fd);
        parse(r);
        EXPECT_EQ(r.status, 408) << r.raw.substr(0, 300);
        EXPECT_TRUE(emptied(*temp));
        EXPECT_TRUE(descriptorsBackTo(pid, before)) << piece << ": " << descriptorsOf(pid) << " open, " << before << " before";
    }
}

// Repeated header lines make one CGI variable, their values joined in order. The connections of
// the test before may still hold the two places for a moment after their clients closed.
TEST_F(ServletHostLimits, RepeatedHeadersJoinOnce) {
    std::string headers, joined;
    for (int i = 0; i < 10000; ++i) {
        std::string value = std::to_string(i % 10);
        headers += (i % 2 ? "x-rep: " : "X-Rep: ") + value + "\r\n";
        joined += (i ? ", " : "") + value;
    }
    Response r = getOnceFree("/header", headers);
    ASSERT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_TRUE(r.has("cgi-x-rep=" + joined)) << r.text().substr(0, 300);
}

// A wait for a byte may last longer than a client waits for a free place.
class ServletHostCapped : public ServletHost {
protected:
    static void SetUpTestSuite() { start(true, {"--max-connections", "2", "--timeout-ms", "30000"}); }
};

// Beyond its connections the host answers 503 at once, and serves again when they end.
TEST_F(ServletHostCapped, ConnectionsBeyondTheCapAre503) {
    int held[2];
    for (int& fd : held) {
        fd = connectToHost();
        ASSERT_GE(fd, 0);
        send(fd, "GET /echo HTTP/1.1\r\n", 20, MSG_NOSIGNAL);
    }
    Response r = get("/echo");
    EXPECT_EQ(r.status, 503) << r.raw.substr(0, 300);
    EXPECT_EQ(r.header("Connection"), "close");
    for (int fd : held) close(fd);
    r = getOnceFree("/echo?a=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.has("q:a=1"));
}

class ServletHostUnderAThreadLimit : public ServletHost {
protected:
    // The limit counts the main thread and the sanitizers' own as well.
    static void SetUpTestSuite() {
        if (geteuid() == 0) start(true, {}, nullptr, 8);
    }
    void SetUp() override {
        if (pid <= 0) GTEST_SKIP() << "needs root to run the host as a user of its own";
    }
};

// A thread that cannot be started is a refused connection, not the host's end.
TEST_F(ServletHostUnderAThreadLimit, AFailedThreadStartIs503) {
    std::vector<int> held;
    for (int i = 0; i < 12; ++i) {
        int fd = connectToHost();
        ASSERT_GE(fd, 0);
        send(fd, "GET /echo HTTP/1.1\r\n", 20, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    Response r = get("/echo");
    EXPECT_EQ(r.status, 503) << r.raw.substr(0, 300);
    for (int fd : held) close(fd);
    r = getOnceFree("/echo?a=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.has("q:a=1"));
}

// The request line and the header lines as RFC 9112 has them, with one rule for line ends: a line
// ends at LF, with or without a CR before it.
TEST_F(ServletHost, RequestHeadsFollowRfc9112) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        std::string request;
        int status;
        std::string line;  // a line of the servlet's answer, when it answers
    } cases[] = {
        // The version: HTTP/1.x, others refused.
        {"GET /echo?v=0 HTTP/1.0\r\n\r\n", 200, "q:v=0"},
        {"GET /echo?v=2 HTTP/1.2\r\nHost: h\r\n\r\n", 200, "q:v=2"},
        {"GET /echo HTTP/\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1x\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo HTTP/11\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo http/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo HTTP/2.0\r\nHost: h\r\n\r\n", 505, ""},
        {"GET /echo HTTP/9.9\r\nHost: h\r\n\r\n", 505, ""},
        {"GET /echo HTTP/0.9\r\n\r\n", 505, ""},
        // Method, target and version with one space between them.
        {"GET  /echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1 \r\nHost: h\r\n\r\n", 400, ""},
        {"GET /e cho HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo\rx HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo\0x HTTP/1.1\r\nHost: h\r\n\r\n"s, 400, ""},
        {"GET /echo\tx HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"G\0T /echo HTTP/1.1\r\nHost: h\r\n\r\n"s, 400, ""},
        {"GET /caf\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo#top HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        // One Host line, which HTTP/1.1 needs.
        {"GET /echo HTTP/1.1\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.0\r\nHost: a\r\nhost: b\r\n\r\n", 400, ""},
        // Its value is an authority: a name or an IP literal, and a port.
        {"GET /echo?h=1 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 200, "q:h=1"},
        {"GET /echo?h=2 HTTP/1.1\r\nHost: h%41.example:\r\n\r\n", 200, "q:h=2"},
        {"GET /echo?h=3 HTTP/1.1\r\nHost:\r\n\r\n", 200, "q:h=3"},
        {"GET /echo HTTP/1.1\r\nHost: a b\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h/x\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h:80x\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: u@h\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h%4\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: [::1\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.0\r\nHost: <h>\r\n\r\n", 400, ""},
        // An IP literal is an IPv6 address or IPvFuture (RFC 3986 3.2.2); a port is at most 65535.
        {"GET /echo HTTP/1.1\r\nHost: [zz]\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: []\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: [1:2:3]\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: [::1%25eth0]\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: [v1.]\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: [vz.a]\r\n\r\n", 400, ""},
        {"GET /echo?h=4 HTTP/1.1\r\nHost: [v1f.a-b:c]:80\r\n\r\n", 200, "q:h=4"},
        {"GET /echo?h=5 HTTP/1.1\r\nHost: [::ffff:127.0.0.1]\r\n\r\n", 200, "q:h=5"},
        {"GET /echo?h=6 HTTP/1.1\r\nHost: x:65535\r\n\r\n", 200, "q:h=6"},
        {"GET /echo HTTP/1.1\r\nHost: x:65536\r\n\r\n", 400, ""},
        // An empty host before a port (RFC 9110 4.2.1).
        {"GET /echo HTTP/1.1\r\nHost: :80\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: :\r\n\r\n", 400, ""},
        {"GET http://:80/x HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET http://:/x HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: x:99999\r\n\r\n", 400, ""},
        {"GET http://h:18446744073709551696/echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET http://h:00000000000000000080/echo?h=7 HTTP/1.1\r\nHost: h\r\n\r\n", 200, "q:h=7"},
        // The absolute form's host is the request's (RFC 9112 3.2.2); HTTP/1.1 still needs a Host line.
        {"GET http://a.example/header HTTP/1.1\r\nHost: b.example\r\n\r\n", 200, "cgi-host=a.example"},
        {"GET http://a.example/header HTTP/1.1\r\nHost: b.example\r\n\r\n", 200, "host=a.example"},
        {"GET http://a.example:8080/header HTTP/1.0\r\n\r\n", 200, "cgi-host=a.example:8080"},
        {"GET http://a.example/header HTTP/1.1\r\n\r\n", 400, ""},
        {"GET http://a.example/header HTTP/1.1\r\nHost: [zz]\r\n\r\n", 400, ""},
        // Empty lines before the request line are ignored (RFC 9112 2.2); a blank line is none.
        {"\r\nGET /echo?e=1 HTTP/1.1\r\nHost: h\r\n\r\n", 200, "q:e=1"},
        {"\n\r\n\r\nGET /echo?e=2 HTTP/1.0\r\n\r\n", 200, "q:e=2"},
        {"\r\n \r\nGET /echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"\r\r\nGET /echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        // The absolute form.
        {"GET http://127.0.0.1:8080/echo?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", 200, "q:a=1"},
        {"GET HTTPS://h?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", 404, ""},
        {"GET ftp://h/echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET http://user@h/echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET http:///echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET http://h%zz/echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET http://h:x/echo HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"GET http://h/../etc/passwd HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        // Field names are tokens; a line folded onto the one before is refused.
        {"POST /echo HTTP/1.1\r\nHost: h\r\n" + form + "Content-Length\0x: 3\r\n\r\na=1"s, 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nX(y): 1\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nX\"y: 1\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nX\xc3\xa9: 1\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\n: 1\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nX: 1\r\n folded\r\n\r\n", 400, ""},
        // Field values hold no NUL and no CR of their own.
        {"GET /echo HTTP/1.1\r\nHost: h\r\nCookie: a=1\0b\r\n\r\n"s, 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nCookie: a=1\rb=2\r\n\r\n", 400, ""},
        {"GET /echo HTTP/1.1\r\nHost: h\r\nX: a\rContent-Length: 3\r\n\r\n", 400, ""},
        // Line ends.
        {"GET /echo?a=1 HTTP/1.1\nHost: h\nCookie: c=2\n\n", 200, "cookie:c=2"},
        {"GET /echo HTTP/1.1\r\nHost: h\nCookie: c=3\r\n\n", 200, "cookie:c=3"},
        {"POST /echo HTTP/1.1\r\nHost: h\r\n" + form + "X: a\nContent-Length: 3\r\n\r\na=1", 200, "form:a=1"},
    };
    for (const Case& c : cases) {
        Response r = exchange(c.request);
        EXPECT_EQ(r.status, c.status) << c.request << "\n" << r.raw.substr(0, 300);
        if (!c.line.empty()) {
            EXPECT_TRUE(r.has(c.line)) << c.request << "\n" << r.text();
        }
    }
}

// HEAD answers carry the head that GET would have, never the body.
TEST_F(ServletHost, HeadAnswersCarryTheHeadOnly) {
    Response r = exchange("HEAD /bytes?n=100000 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_EQ(r.header("Content-Length"), "100000");
    EXPECT_EQ(r.body, "");
    for (const char* target : {"/html", "/raw-block?5", "/../x", "/throw"}) {
        r = exchange("HEAD " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_NE(r.status, 0) << target;
        EXPECT_EQ(r.body, "") << target;
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Length"), "26");
}

// Reads from fd until the text has come (or the end, or nothing more for ten seconds); without a
// text, to the end.
std::string readUntil(int fd, const std::string& text = "") {
    std::string got;
    char buf[4096];
    while (text.empty() || got.find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

// A client that waits for "100 Continue" gets it before the body is read, and a servlet that
// reads no body answers at once.
TEST_F(ServletHost, ExpectContinueIsAnswered) {
    const std::string head = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-Continue\r\nContent-Type: ";
    int fd = connectToHost();
    ASSERT_GE(fd, 0);
    std::string request = head + "application/x-www-form-urlencoded\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(readUntil(fd, "\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    send(fd, "a=1", 3, MSG_NOSIGNAL);
    Response r;
    r.raw = readUntil(fd);
    close(fd);
    parse(r);
    EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
    EXPECT_TRUE(r.has("form:a=1")) << r.text();

    r = exchange(head + "text/plain\r\n\r\n");
    EXPECT_EQ(r.raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.raw.substr(0, 300);
}

// No text of a request becomes a header line of the answer: the framework refuses such headers, and
// the host refuses a module's own block that holds a malformed line or a status that is no final one.
TEST_F(ServletHost, AnswersCannotBeSplit) {
    Response r = get("/redirect?to=/home%3Fa%3D1");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "/home?a=1");
    for (const char* target : {"/redirect?to=/home%0D%0ASet-Cookie:%20admin=1", "/redirect?to=/home%0ASet-Cookie:%20admin=1",
                               "/content-type?type=text/html%0D%0ASet-Cookie:%20admin=1"}) {
        r = get(target);
        EXPECT_EQ(r.status, 500) << target << "\n" << r.raw.substr(0, 300);
        EXPECT_EQ(r.raw.find("admin"), std::string::npos) << target;
    }
    EXPECT_TRUE(reported("CR, LF or NUL in its value"));
    for (const char* kind : {"0", "1", "2", "3", "4", "5s"}) {
        r = get("/raw-block?" + std::string(kind));
        EXPECT_EQ(r.status, 500) << kind << "\n" << r.raw.substr(0, 300);
        EXPECT_EQ(r.raw.find("admin"), std::string::npos) << kind;
        EXPECT_EQ(r.body.find("body"), std::string::npos) << kind;
    }
    EXPECT_TRUE(reported("ZrnHttpHost: the module's header block holds a malformed line: answered 500"));
    EXPECT_TRUE(reported("ZrnHttpHost: the module's status is no final status: answered 500"));
    r = get("/raw-block?5");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-A"), "1");
    EXPECT_EQ(r.body, "body");
}

// Query strings, URL-encoded bodies, multipart fields and cookies that are not UTF-8 are the client's
// error.
TEST_F(ServletHost, RequestTextThatIsNotUtf8Is400) {
    const std::string form = "application/x-www-form-urlencoded";
    // A multipart field is read as UTF-8 whatever charset its part or a _charset_ field names.
    const std::string latin1 = "multipart/form-data; boundary=b1";
    Response answers[] = {get("/echo?f=%ff"), post("/echo", form, "a=1&f=%ff"), post("/echo", form, "\xc3=1"),
                          get("/echo", "Cookie: a=\xff\r\n"),
                          post("/echo", latin1, multipart("b1", {{"a", "caf\xe9", "", "text/plain; charset=ISO-8859-1"}})),
                          post("/echo", latin1, multipart("b1", {{"_charset_", "ISO-8859-1"}, {"a", "caf\xe9"}}))};
    for (const Response& r : answers) {
        EXPECT_EQ(r.status, 400) << r.raw.substr(0, 300);
        EXPECT_EQ(r.text(), "Request text is not UTF-8\n");
    }
    EXPECT_TRUE(get("/echo?f=%C3%A9").has("q:f=\xc3\xa9"));
}

// The script file's text reaches the servlet when it asks for it; the host reads no file itself.
TEST_F(ServletHost, ScriptTextIsReadWhenAsked) {
    writeFile(docroot->path + "/script", "caf\xc3\xa9 page");
    EXPECT_TRUE(get("/script").has("script=[caf\xc3\xa9 page]"));
    std::filesystem::remove(docroot->path + "/script");
    EXPECT_TRUE(get("/script").has("script=[]"));
}

// Memory that runs out in one request refuses that request alone.
TEST_F(ServletHost, MemoryThatRunsOutRefusesOneRequest) {
    Response r = get("/bad-alloc");
    EXPECT_EQ(r.status, 503) << r.raw.substr(0, 300);
    EXPECT_TRUE(get("/echo?a=1").has("q:a=1"));
}

// Answered clients that keep their sockets open, as connection pools do, hold no place.
TEST_F(ServletHostCapped, AnsweredConnectionsHoldNoPlace) {
    int kept[2];
    for (int& fd : kept) {
        fd = connectToHost();
        ASSERT_GE(fd, 0);
        std::string request = "GET /echo?k=1 HTTP/1.1\r\nHost: h\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        EXPECT_NE(readUntil(fd, "q:k=1\n").find("q:k=1\n"), std::string::npos);
    }
    // Before, each kept its place while the host waited for more of it (thirty seconds here).
    Response r = getOnceFree("/echo?a=1");
    EXPECT_EQ(r.status, 200);
    for (int fd : kept) close(fd);
}

// A connection to the host whose receive buffer is small, with the request sent.
int stalledReader(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int size = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

// More than any send buffer holds.
const size_t kHugeAnswer = 64 << 20;

class ServletHostWriting : public ServletHost {
protected:
    static void SetUpTestSuite() { start(true, {"--max-connections", "1", "--write-timeout-ms", "1500", "--timeout-ms", "1000"}); }
};

// A client that never reads its answer holds its place no longer than the write deadline.
TEST_F(ServletHostWriting, AnswersNobodyTakesMeetTheWriteDeadline) {
    int fd = stalledReader(port, "GET /bytes?n=" + std::to_string(kHugeAnswer) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readUntil(fd, "HTTP/1.1 200 OK").rfind("HTTP/1.1 200 OK", 0), 0u);
    Response r = getOnceFree("/echo?a=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.has("q:a=1"));
    // What the host had sent before it gave up arrives, then the end.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t total = 0;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) total += (size_t)n;
    close(fd);
    EXPECT_LT(total, kHugeAnswer);
    EXPECT_TRUE(reported("http connection error"));
}

class ServletHostStopping : public ServletHost {
protected:
    static void SetUpTestSuite() {
        start(true, {"--head-timeout-ms", "2000", "--body-timeout-ms", "2000", "--write-timeout-ms", "2000", "--timeout-ms", "600000"});
    }
};

// SIGTERM ends the host within its deadlines while a client never reads its answer and another
// never ends its head.
TEST_F(ServletHostStopping, StopEndsWithinTheDeadlines) {
    int reader = stalledReader(port, "GET /bytes?n=" + std::to_string(kHugeAnswer) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_GE(reader, 0);
    EXPECT_EQ(readUntil(reader, "HTTP/1.1 200 OK").rfind("HTTP/1.1 200 OK", 0), 0u);
    int writer = connectToHost();
    send(writer, "GET /echo HTTP/1.1\r\n", 20, MSG_NOSIGNAL);
    kill(pid, SIGTERM);
    int status = -1;
    // Generous, also on a loaded machine: the deadlines are two seconds, the time-out ten minutes.
    for (int i = 0; i < 2400 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
    close(reader);
    close(writer);
}

// A port free a moment ago.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0 ? ntohs(a.sin_port) : 0;
    close(fd);
    return port;
}

// Started with options written "--name=value", as the other programs take them.
class ServletHostExample : public ServletHost {
protected:
    static void SetUpTestSuite() {
        askedPort = freePort();
        start(true, {"--port=" + std::to_string(askedPort), "--max-connections=16"}, nullptr, 0, "HelloServlet");
    }
    static int askedPort;
};
int ServletHostExample::askedPort = 0;

// The example module the build installs greets the name it is given, as text.
TEST_F(ServletHostExample, GreetsTheNameGiven) {
    EXPECT_EQ(port, askedPort);
    Response r = get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.text().find("<h1>Hello, world!</h1>"), std::string::npos) << r.text();
    r = get("/?name=Ada");
    EXPECT_NE(r.text().find("<h1>Hello, Ada!</h1>"), std::string::npos) << r.text();
    r = post("/", "application/x-www-form-urlencoded", "name=%3Cb%3EZo%C3%AB");
    EXPECT_NE(r.text().find("<h1>Hello, &lt;b&gt;Zo\xc3\xab!</h1>"), std::string::npos) << r.text();
    // A part header line longer than the decoder's buffer is read whole.
    r = post("/", "multipart/form-data; boundary=b1", multipart("b1", {{"name", "Ada", "", "", "X-Pad: " + std::string(5000, 'p') + "\r\n"}}));
    EXPECT_NE(r.text().find("<h1>Hello, Ada!</h1>"), std::string::npos) << r.text();
}

// Every number of the command line is a whole number in its range; --help and --usage show the usage
// (which shows them), --version the version, as the other programs do.
TEST(ServletHostOptions, NumbersOutOfRangeAreRefused) {
    ScratchFolder dir;
    std::string host = program_test::programPath("ZrnHttpHost");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"m.so", "--port", "70000"}, "--port 70000: not a whole number from 0 to 65535"},
        {{"m.so", "--port", "abc"}, "--port abc: not a whole number"},
        {{"m.so", "--port", "-1"}, "--port -1: not a whole number"},
        {{"m.so", "--max-body", "abc"}, "--max-body abc: not a whole number"},
        {{"m.so", "--max-header", "16k"}, "--max-header 16k: not a whole number from 1 to"},
        {{"m.so", "--max-connections", "0"}, "--max-connections 0: not a whole number from 1 to"},
        {{"m.so", "--write-timeout-ms", "1e3"}, "--write-timeout-ms 1e3: not a whole number"},
        {{"m.so", "--timeout-ms", "99999999999999999999999"}, "--timeout-ms 99999999999999999999999: not a whole number"},
        {{"m.so", "--port"}, "--port: a value is missing"},
        {{"m.so", "--port="}, "--port: a value is missing"},
        {{"m.so", "--port=", "80"}, "--port: a value is missing"},
        {{"m.so", "--port=70000"}, "--port 70000: not a whole number from 0 to 65535"},
        {{"m.so", "--port=80", "--max-body=x"}, "--max-body x: not a whole number"},
        {{"m.so", "--help=x"}, "--help: no such option"},
        {{"m.so", "--por=80"}, "--por: no such option"},
        {{"m.so", "--bogus", "1"}, "--bogus: no such option"},
        {{"m.so", "--bogus"}, "--bogus: no such option"},
        {{"m.so", "--port", "80", "extra"}, "extra: unexpected argument"},
        {{"m.so", "other.so", "--port", "80"}, "other.so: unexpected argument"},
        {{"m.so", "--report", "--help", "--port", "x"}, "--port x: not a whole number"},
        {{"--port", "80"}, "--port: the MODULE comes first, before the options"},
        {{"--port=80", "m.so"}, "--port: the MODULE comes first, before the options"},
        {{"m.so", "--version=x"}, "--version: no such option"},
        {{"-v"}, "-v: no such option"},
        {{}, "no MODULE given"},
    };
    for (const Case& c : cases) {
        program_test::Outcome run = program_test::runProgram(host, c.args, dir.path);
        EXPECT_EQ(run.code, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: ZrnHttpHost MODULE"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Asked for in an option's place, after the MODULE too; as an option's value it is that value.
    const std::vector<std::string> helps[] = {
        {"--help"}, {"--usage"}, {"m.so", "--help"}, {"m.so", "--port", "1", "--usage"}, {"m.so", "--port=1", "--help"}};
    for (const std::vector<std::string>& help : helps) {
        program_test::Outcome run = program_test::runProgram(host, help, dir.path);
        EXPECT_EQ(run.code, 0) << help.back();
        EXPECT_EQ(run.out.rfind("usage: ZrnHttpHost MODULE", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("--write-timeout-ms"), std::string::npos);
        EXPECT_NE(run.out.find("ZrnHttpHost --help | --usage | --version\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const std::vector<std::string> versions[] = {{"--version"}, {"-V"}, {"--version", "m.so"}, {"m.so", "--version"},
                                                 {"m.so", "--port=1", "-V", "--help"}};
    for (const std::vector<std::string>& version : versions) {
        program_test::Outcome run = program_test::runProgram(host, version, dir.path);
        EXPECT_EQ(run.code, 0) << version.back();
        EXPECT_EQ(run.out, "zrnhttphost 1.1.2\n");
        EXPECT_EQ(run.err, "");
    }
}

// A port another program listens on is named, with what to change, and the host ends (exit 1).
TEST(ServletHostOptions, APortInUseIsNamed) {
    ScratchFolder dir;
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    ASSERT_EQ(bind(taken, (sockaddr*)&local, sizeof local), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, (sockaddr*)&local, &len), 0);
    const std::string port = std::to_string(ntohs(local.sin_port));
    std::string bin = std::string(getenv("ZRN_TEST_BINARY_DIR")) + "/bin/";
    HostRun run = runHost({bin + "ZrnHttpHost" + kSuffix, bin + "TestServlet" + kSuffix + ".so", "--port", port, "--report",
                           dir.path + "/host.report"});
    close(taken);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_FALSE(run.listened) << run.output;
    EXPECT_NE(run.output.find("ZrnHttpHost: cannot listen on 127.0.0.1:" + port +
                              ": Address already in use (another program listens there: stop it, or choose another --port)\n"),
              std::string::npos)
        << run.output;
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
