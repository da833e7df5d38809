// A small HTTP/1.1 server on 127.0.0.1 that loads one servlet module and drives it through the
// server function table: one thread per connection, one request per connection, at most
// --max-connections served at once (the rest are answered 503).
//
//   ZrnHttpHost MODULE [--port N] [--docroot DIR] [--config-dir DIR] [--temp-dir DIR]
//               [--report FILE] [--max-header BYTES] [--max-body BYTES] [--timeout-ms N]
//               [--max-connections N] [--head-timeout-ms N] [--body-timeout-ms N]
//
// Prints "listening 127.0.0.1:PORT" when it accepts connections; SIGTERM or SIGINT stop it after the
// running requests, with the module's clean-up.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zrn/HttpServerApi.h"

namespace {

struct Options {
    std::string module;
    int port = 0;
    std::string docroot = ".";
    std::string configDir, tempDir, report;
    size_t maxHeader = 16384;
    // Largest request body accepted; 0: no limit.
    unsigned long long maxBody = 1ULL << 30;
    // Longest wait for any one read.
    int timeoutMs = 10000;
    // Connections served at once; a connection beyond them is answered 503.
    int maxConnections = 128;
    // Whole time a client has to send the request head, and then the body.
    int headTimeoutMs = 20000;
    int bodyTimeoutMs = 120000;
};

using Clock = std::chrono::steady_clock;

Options options;
ZRN_SERVLET_SERVICE service = nullptr;
std::atomic<bool> stopping{false};
std::mutex reportLock;
FILE* reportFile = nullptr;

std::mutex activeLock;
std::condition_variable activeDone;
int active = 0;

// The report handle is the host's report file; text arrives as wide characters.
void report(void*, const void* text, size_t count) {
    std::string utf8;
    const wchar_t* w = static_cast<const wchar_t*>(text);
    mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (size_t i = 0; i < count; ++i) {
        size_t n = wcrtomb(buf, w[i], &state);
        if (n == (size_t)-1) {
            utf8 += '?';
            state = mbstate_t{};
        } else {
            utf8.append(buf, n);
        }
    }
    std::lock_guard<std::mutex> g(reportLock);
    fwrite(utf8.data(), 1, utf8.size(), reportFile);
    fflush(reportFile);
}

bool sendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= (size_t)k;
    }
    return true;
}

// One recv that waits no longer than the read timeout and the deadline; -1 with timedOut set
// when one of them passes first.
ssize_t recvBefore(int fd, void* buf, size_t n, Clock::time_point deadline, bool& timedOut) {
    for (;;) {
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            return -1;
        }
        if (options.timeoutMs > 0) left = std::min<long long>(left, options.timeoutMs);
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, (int)std::min<long long>(left, INT32_MAX));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            return -1;
        }
        if (ready < 0) return -1;
        ssize_t k = recv(fd, buf, n, MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return k;
    }
}

const char* reason(unsigned status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

struct Header {
    std::string name, value;
};

bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// One connection and its one request.
struct Connection {
    int fd;
    std::string remoteAddr;
    unsigned remotePort;
    std::string pending;  // body bytes read together with the header
    size_t bodyLeft = 0;  // body bytes not yet handed to the module
    bool headerSent = false;
    bool failed = false;
    // The head's deadline, then the body's from the end of the head.
    Clock::time_point deadline;
    bool timedOut = false;
    std::string method, path, query, contentType, scriptFile;
    bool hasQuery = false;
    std::vector<Header> headers;
    std::wstring scriptData;

    std::string header(const char* name) const {
        std::string value;
        bool found = false;
        for (const Header& h : headers)
            if (equalsNoCase(h.name, name)) {
                if (found) value += ", ";
                value += h.value;
                found = true;
            }
        return value;
    }
    bool hasHeader(const char* name) const {
        for (const Header& h : headers)
            if (equalsNoCase(h.name, name)) return true;
        return false;
    }

    void sendStatus(unsigned status, const char* block, size_t len) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
        head.append(block, len);
        headerSent = true;
        if (!sendAll(fd, head.data(), head.size())) failed = true;
    }
    void sendError(unsigned status) {
        std::string body = std::to_string(status) + " " + reason(status) + "\n";
        std::string block = "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendStatus(status, block.data(), block.size());
    }
};

Connection* of(void* hConn) { return static_cast<Connection*>(hConn); }

int writeClient(void* hConn, const void* data, size_t* len) {
    Connection* c = of(hConn);
    if (c->failed || !sendAll(c->fd, static_cast<const char*>(data), *len)) {
        c->failed = true;
        *len = 0;
        return 0;
    }
    return 1;
}

// The end of the body is a read of 0 bytes; a peer that closes or stalls before it is a failure.
int readFromClient(void* hConn, void* buffer, size_t* len) {
    Connection* c = of(hConn);
    size_t room = std::min(*len, c->bodyLeft);
    *len = 0;
    if (room == 0) return 1;
    if (!c->pending.empty()) {
        size_t n = std::min(room, c->pending.size());
        memcpy(buffer, c->pending.data(), n);
        c->pending.erase(0, n);
        c->bodyLeft -= n;
        *len = n;
        return 1;
    }
    ssize_t n = recvBefore(c->fd, buffer, room, c->deadline, c->timedOut);
    if (n <= 0) {
        c->failed = true;
        return 0;
    }
    c->bodyLeft -= (size_t)n;
    *len = (size_t)n;
    return 1;
}

int sendHeader(void* hConn, uint32_t status, const char* header, size_t len) {
    Connection* c = of(hConn);
    if (c->headerSent) return 0;
    c->sendStatus(status, header, len);
    return c->failed ? 0 : 1;
}

// The value by the lookup rule of the table: the bytes and a NUL when they fit, else the room
// needed; 0 as needed room when there is no such entry.
int copyOut(const std::string* value, char* buffer, size_t* len) {
    if (!value) {
        *len = 0;
        return 0;
    }
    if (*len < value->size() + 1) {
        *len = value->size() + 1;
        return 0;
    }
    memcpy(buffer, value->data(), value->size());
    buffer[value->size()] = 0;
    *len = value->size();
    return 1;
}

int getRequestHeader(void* hConn, const char* name, char* buffer, size_t* len) {
    Connection* c = of(hConn);
    std::string value;
    if (name) {
        if (!c->hasHeader(name)) return copyOut(nullptr, buffer, len);
        value = c->header(name);
    } else {
        for (const Header& h : c->headers) value += h.name + ": " + h.value + "\r\n";
    }
    return copyOut(&value, buffer, len);
}

// The variable of a header name: HTTP_, then the name in capitals with '_' for '-'.
std::string cgiName(const std::string& header) {
    std::string name = "HTTP_";
    for (char ch : header) name += ch == '-' ? '_' : (char)toupper((unsigned char)ch);
    return name;
}

std::string lowered(const std::string& s) {
    std::string low = s;
    for (char& ch : low) ch = (char)tolower((unsigned char)ch);
    return low;
}

std::vector<Header> cgiVariables(const Connection* c) {
    std::vector<Header> v = {
        {"REQUEST_METHOD", c->method},
        {"PATH_INFO", c->path},
        {"QUERY_STRING", c->query},
        {"CONTENT_TYPE", c->contentType},
        {"CONTENT_LENGTH", c->header("Content-Length")},
        {"REMOTE_ADDR", c->remoteAddr},
        {"REMOTE_PORT", std::to_string(c->remotePort)},
        {"SCRIPT_FILENAME", c->scriptFile},
        {"SERVER_NAME", "127.0.0.1"},
        {"SERVER_PORT", std::to_string(options.port)},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_SOFTWARE", "ZrnHttpHost"},
    };
    // One variable per header name (in any case), its values joined in order.
    std::unordered_map<std::string, size_t> slot;
    for (const Header& h : c->headers) {
        auto [it, added] = slot.emplace(lowered(h.name), v.size());
        if (added) {
            v.push_back({cgiName(h.name), h.value});
        } else {
            std::string& value = v[it->second].value;
            value += ", ";
            value += h.value;
        }
    }
    return v;
}

int getCgiVariable(void* hConn, const char* name, char* buffer, size_t* len) {
    std::vector<Header> vars = cgiVariables(of(hConn));
    if (!name) {
        std::string all;
        for (const Header& h : vars) all += h.name + "=" + h.value + "\n";
        return copyOut(&all, buffer, len);
    }
    for (const Header& h : vars)
        if (h.name == name) return copyOut(&h.value, buffer, len);
    return copyOut(nullptr, buffer, len);
}

const ZRN_HTTP_SERVER_API serverApi = {nullptr, writeClient, readFromClient, sendHeader,
                                       getRequestHeader, getCgiVariable, report};

unsigned methodNo(const std::string& m) {
    static const char* const names[] = {"GET", "HEAD", "PUT", "DELETE", "POST", "OPTIONS", "PATCH"};
    for (unsigned i = 0; i < 7; ++i)
        if (m == names[i]) return i + 1;
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path must not climb out of the document root, however its dots are spelled.
bool safePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
            decoded += (char)(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return false;
    std::stringstream segments(decoded);
    std::string segment;
    while (std::getline(segments, segment, '/'))
        if (segment == "..") return false;
    return true;
}

// UTF-8 to wide text; a byte that is not UTF-8 ends a strict decoding with nothing, else it
// stands for itself.
std::wstring wide(const std::string& s, bool strict = false) {
    std::wstring w;
    mbstate_t state{};
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        wchar_t wc;
        size_t n = mbrtowc(&wc, p, (size_t)(end - p), &state);
        if (n == (size_t)-1 || n == (size_t)-2) {
            if (strict) return L"";
            wc = (unsigned char)*p;
            n = 1;
            state = mbstate_t{};
        }
        if (n == 0) n = 1;
        w += wc;
        p += n;
    }
    return w;
}

// The script file's text, when it is a readable UTF-8 file.
std::wstring scriptText(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) return L"";
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return wide(bytes, true);
}

// Reads the request line and headers; false after an error response (or a silent close).
bool readHead(Connection& c) {
    std::string data;
    char buf[4096];
    size_t end;
    // Only the bytes that came last are searched again (a head may arrive a byte at a time).
    size_t from = 0;
    while ((end = data.find("\r\n\r\n", from)) == std::string::npos) {
        if (data.size() > options.maxHeader) {
            c.sendError(431);
            return false;
        }
        ssize_t n = recvBefore(c.fd, buf, sizeof buf, c.deadline, c.timedOut);
        if (c.timedOut) {
            if (!data.empty()) c.sendError(408);
            return false;
        }
        if (n <= 0) return false;
        from = data.size() < 3 ? 0 : data.size() - 3;
        data.append(buf, (size_t)n);
    }
    if (end > options.maxHeader) {
        c.sendError(431);
        return false;
    }
    c.pending = data.substr(end + 4);
    // The request line keeps its CR LF, so a head of that line alone reads like any other.
    std::stringstream lines(data.substr(0, end + 2));
    std::string line;
    std::getline(lines, line);
    if (line.empty() || line.back() != '\r') {
        c.sendError(400);
        return false;
    }
    line.pop_back();
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 || line.compare(sp2 + 1, 5, "HTTP/") != 0) {
        c.sendError(400);
        return false;
    }
    c.method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    c.path = target.substr(0, q);
    c.hasQuery = q != std::string::npos;
    if (c.hasQuery) c.query = target.substr(q + 1);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        // No blank may stand in a name, nor between the name and its colon.
        if (colon == std::string::npos || colon == 0 || line.find_first_of(" \t") < colon) {
            c.sendError(400);
            return false;
        }
        std::string value = line.substr(colon + 1);
        size_t a = value.find_first_not_of(" \t"), b = value.find_last_not_of(" \t");
        value = a == std::string::npos ? "" : value.substr(a, b - a + 1);
        c.headers.push_back({line.substr(0, colon), value});
    }
    if (!safePath(c.path)) {
        c.sendError(400);
        return false;
    }
    if (c.hasHeader("Transfer-Encoding")) {
        c.sendError(501);
        return false;
    }
    if (c.hasHeader("Content-Length")) {
        std::string v = c.header("Content-Length");
        char* stop = nullptr;
        errno = 0;
        unsigned long long n = strtoull(v.c_str(), &stop, 10);
        if (v.empty() || *stop || v.find_first_not_of("0123456789") != std::string::npos) {
            c.sendError(400);
            return false;
        }
        if (errno == ERANGE || (options.maxBody != 0 && n > options.maxBody)) {
            c.sendError(413);
            return false;
        }
        c.bodyLeft = (size_t)n;
    }
    if (c.pending.size() > c.bodyLeft) c.pending.resize(c.bodyLeft);
    c.contentType = c.header("Content-Type");
    c.scriptFile = options.docroot + c.path;
    c.scriptData = scriptText(c.scriptFile);
    c.deadline = Clock::now() + std::chrono::milliseconds(options.bodyTimeoutMs);
    return true;
}

void serve(int fd, sockaddr_in peer) {
    Connection c;
    c.fd = fd;
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    c.remoteAddr = addr;
    c.remotePort = ntohs(peer.sin_port);
    c.deadline = Clock::now() + std::chrono::milliseconds(options.headTimeoutMs);

    if (readHead(c)) {
        size_t contentLength = c.bodyLeft;
        ZRN_HTTP_SERVLET_CONTEXT ctx{};
        ctx.hConn = &c;
        ctx.pszRemoteAddr = c.remoteAddr.c_str();
        ctx.nRemotePort = c.remotePort;
        ctx.nMethodNo = methodNo(c.method);
        ctx.pszMethod = c.method.c_str();
        ctx.pszPath = c.path.c_str();
        ctx.pszQueryString = c.hasQuery ? c.query.c_str() : nullptr;
        ctx.pszContentType = c.contentType.empty() ? nullptr : c.contentType.c_str();
        ctx.nContentLength = contentLength;
        ctx.pszScriptFilename = c.scriptFile.c_str();
        ctx.pszScriptData = c.scriptData.c_str();
        ctx.nScriptDataLength = c.scriptData.size();
        bool ok = service(&ctx, nullptr);
        if (!c.headerSent) c.sendError(c.timedOut ? 408 : ok ? 204 : 500);
    }
    // Whatever of the body the module left unread is drained, so closing does not reset the
    // connection under the response; until the deadline, and a second at least after an answer.
    shutdown(fd, SHUT_WR);
    Clock::time_point until = std::max(c.deadline, Clock::now() + std::chrono::seconds(1));
    char buf[4096];
    bool late = false;
    while (recvBefore(fd, buf, sizeof buf, until, late) > 0) {
    }
    close(fd);
    std::lock_guard<std::mutex> g(activeLock);
    if (--active == 0) activeDone.notify_all();
}

// A connection the host cannot serve now is answered 503 from the accepting thread, without
// waiting for anything.
void refuse(int fd) {
    Connection c;
    c.fd = fd;
    c.sendError(503);
    shutdown(fd, SHUT_WR);
    char buf[4096];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    close(fd);
}

void onSignal(int) { stopping = true; }

int usage() {
    fprintf(stderr,
            "usage: ZrnHttpHost MODULE [--port N] [--docroot DIR] [--config-dir DIR] [--temp-dir DIR]\n"
            "                   [--report FILE] [--max-header BYTES] [--max-body BYTES] [--timeout-ms N]\n"
            "                   [--max-connections N] [--head-timeout-ms N] [--body-timeout-ms N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    setlocale(LC_ALL, "C.UTF-8");
    if (argc < 2) return usage();
    options.module = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--port") options.port = atoi(v.c_str());
        else if (a == "--docroot") options.docroot = v;
        else if (a == "--config-dir") options.configDir = v;
        else if (a == "--temp-dir") options.tempDir = v;
        else if (a == "--report") options.report = v;
        else if (a == "--max-header") options.maxHeader = (size_t)atol(v.c_str());
        else if (a == "--max-body") options.maxBody = strtoull(v.c_str(), nullptr, 10);
        else if (a == "--timeout-ms") options.timeoutMs = atoi(v.c_str());
        else if (a == "--max-connections") options.maxConnections = atoi(v.c_str());
        else if (a == "--head-timeout-ms") options.headTimeoutMs = atoi(v.c_str());
        else if (a == "--body-timeout-ms") options.bodyTimeoutMs = atoi(v.c_str());
        else return usage();
    }
    if (options.maxConnections < 1 || options.headTimeoutMs < 1 || options.bodyTimeoutMs < 1) return usage();
    // The report is appended to, never through a link, and made readable by its owner alone.
    int reportFd = options.report.empty() ? -1 : open(options.report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    reportFile = options.report.empty() ? stderr : reportFd < 0 ? nullptr : fdopen(reportFd, "a");
    if (!reportFile) {
        perror(options.report.c_str());
        return 1;
    }

    void* module = dlopen(options.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto initialize = (ZRN_SERVLET_INITIALIZE)dlsym(module, ZRN_SERVLET_INITIALIZE_NAME);
    service = (ZRN_SERVLET_SERVICE)dlsym(module, ZRN_SERVLET_SERVICE_NAME);
    auto cleanup = (ZRN_SERVLET_CLEANUP)dlsym(module, ZRN_SERVLET_CLEANUP_NAME);
    if (!initialize || !service || !cleanup) {
        fprintf(stderr, "%s: not a servlet module\n", options.module.c_str());
        return 1;
    }
    std::wstring moduleName = wide(options.module), configDir = wide(options.configDir), tempDir = wide(options.tempDir);
    ZRN_HTTP_SERVLET_CONFIG config{moduleName.c_str(), configDir.empty() ? nullptr : configDir.c_str(),
                                   tempDir.empty() ? nullptr : tempDir.c_str(), &serverApi};
    if (!initialize(&config, nullptr)) {
        fprintf(stderr, "%s: initialisation failed\n", options.module.c_str());
        return 1;
    }

    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons((uint16_t)options.port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    if (bind(server, (sockaddr*)&local, sizeof local) != 0 || listen(server, 64) != 0 ||
        getsockname(server, (sockaddr*)&local, &len) != 0) {
        perror("127.0.0.1");
        return 1;
    }
    options.port = ntohs(local.sin_port);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    signal(SIGPIPE, SIG_IGN);
    printf("listening 127.0.0.1:%d\n", options.port);
    fflush(stdout);

    while (!stopping) {
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        int fd = accept4(server, (sockaddr*)&peer, &plen, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: give the running connections time to end.
            if (errno == EMFILE || errno == ENFILE) usleep(10000);
            continue;
        }
        bool admitted;
        {
            std::lock_guard<std::mutex> g(activeLock);
            admitted = active < options.maxConnections;
            if (admitted) ++active;
        }
        if (admitted) {
            try {
                std::thread(serve, fd, peer).detach();
                continue;
            } catch (const std::system_error&) {
                // No thread to be had (a process limit): this connection is refused, the host goes on.
                std::lock_guard<std::mutex> g(activeLock);
                if (--active == 0) activeDone.notify_all();
            }
        }
        refuse(fd);
    }
    close(server);
    {
        std::unique_lock<std::mutex> g(activeLock);
        activeDone.wait(g, [] { return active == 0; });
    }
    bool ok = cleanup(nullptr);
    if (reportFile != stderr) fclose(reportFile);
    return ok ? 0 : 3;
}
