// A small HTTP/1.1 server on 127.0.0.1 that loads one servlet module and drives it through the
// server function table: one thread per connection, one request per connection, at most
// --max-connections served at once (the rest are answered 503).
//
//   ZrnHttpHost MODULE [options]        (ZrnHttpHost --help lists them)
//
// Prints "listening 127.0.0.1:PORT" when it accepts connections; SIGTERM or SIGINT stop it after the
// running requests (within the longest deadline), with the module's clean-up.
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
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "zrn/HttpServerApi.h"

namespace {

struct Options {
    std::string module;
    unsigned long long port = 0;
    std::string docroot = ".";
    std::string configDir, tempDir, report;
    unsigned long long maxHeader = 16384;
    // Largest request body accepted; 0: no limit.
    unsigned long long maxBody = 1ULL << 30;
    // Longest wait for any one read or write; 0: none of its own.
    unsigned long long timeoutMs = 10000;
    // Connections served at once; a connection beyond them is answered 503.
    unsigned long long maxConnections = 128;
    // Whole time a client has to send the request head, then the body, and to take the answer.
    unsigned long long headTimeoutMs = 20000;
    unsigned long long bodyTimeoutMs = 120000;
    unsigned long long writeTimeoutMs = 120000;
};

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After its answer, a connection reads what the client still sends for this long at most.
const int kLingerMs = 1000;

Options options;
ZRN_SERVLET_SERVICE service = nullptr;
std::atomic<bool> stopping{false};
// Once stopping: the time by which every wait of a connection ends.
std::atomic<Clock::rep> stopBy{Clock::time_point::max().time_since_epoch().count()};
std::mutex reportLock;
FILE* reportFile = nullptr;

std::mutex activeLock;
std::condition_variable activeDone;
// Connections that hold a place, answered ones that still read what their client sends, and the
// threads that still touch these (a thread counts until its last locked step, so the host never ends
// while one of them is about to signal).
unsigned long long active = 0, lingering = 0, serving = 0;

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

// A line of the host's own in the report.
void hostReport(const char* text) {
    std::lock_guard<std::mutex> g(reportLock);
    fprintf(reportFile, "ZrnHttpHost: %s\n", text);
    fflush(reportFile);
}

// Waits until fd is ready for the events, no longer than --timeout-ms, the deadline and the stop
// time; false with timedOut set when one of them passes first, false alone on a poll error.
bool waitReady(int fd, short events, Clock::time_point deadline, bool& timedOut) {
    Clock::time_point until = deadline;
    if (options.timeoutMs > 0) until = std::min(until, Clock::now() + milliseconds(options.timeoutMs));
    for (;;) {
        Clock::time_point end = std::min(until, Clock::time_point(Clock::duration(stopBy.load())));
        long long left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            return false;
        }
        // Short slices, so that a stop signal shortens a wait already begun.
        pollfd p{fd, events, 0};
        int ready = poll(&p, 1, (int)std::min<long long>(left, 200));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// One recv that waits no longer than waitReady allows; -1 with timedOut set when a limit passes.
ssize_t recvBefore(int fd, void* buf, size_t n, Clock::time_point deadline, bool& timedOut) {
    for (;;) {
        if (!waitReady(fd, POLLIN, deadline, timedOut)) return -1;
        ssize_t k = recv(fd, buf, n, MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return k;
    }
}

// Sends all bytes before the deadline, each wait for room no longer than --timeout-ms.
bool sendBefore(int fd, const char* data, size_t n, Clock::time_point deadline) {
    bool timedOut = false;
    while (n > 0) {
        ssize_t k = send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            data += k;
            n -= (size_t)k;
        } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitReady(fd, POLLOUT, deadline, timedOut)) return false;
        } else if (k == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

const char* reason(unsigned status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

struct Header {
    std::string name, value;
};

bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A character of a token (method, field name): RFC 9110 5.6.2.
bool isTchar(unsigned char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
           (ch != 0 && strchr("!#$%&'*+-.^_`|~", ch) != nullptr);
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return isTchar((unsigned char)ch); }); }

// A header block as a module hands it: lines "name: value" each ending in CR LF, then an empty line;
// names are tokens and values hold no CR, LF or NUL, so no text of a request can become a line.
bool validBlock(const char* p, size_t len) {
    const char* end = p + len;
    for (;;) {
        const char* eol = static_cast<const char*>(memchr(p, '\r', (size_t)(end - p)));
        if (!eol || eol + 1 >= end || eol[1] != '\n') return false;
        if (eol == p) return eol + 2 == end;
        const char* colon = static_cast<const char*>(memchr(p, ':', (size_t)(eol - p)));
        if (!colon || !isToken(std::string_view(p, (size_t)(colon - p)))) return false;
        if (memchr(colon, '\n', (size_t)(eol - colon)) || memchr(colon, '\0', (size_t)(eol - colon))) return false;
        p = eol + 2;
    }
}

// One connection and its one request.
struct Connection {
    int fd;
    std::string remoteAddr;
    unsigned remotePort;
    std::string pending;  // body bytes read together with the header
    size_t bodyLeft = 0;  // body bytes not yet handed to the module
    bool headerSent = false;
    // The answer cannot go (or must not: its header block was refused).
    bool failed = false;
    // HEAD: the answer goes without its body.
    bool headOnly = false;
    // The client waits for "100 Continue" before it sends the body.
    bool expectContinue = false;
    // The head's deadline, then the body's from the end of the head.
    Clock::time_point deadline;
    // The answer's, from its first byte.
    Clock::time_point writeDeadline;
    bool timedOut = false;
    // The client ended its half before the body's last byte: the request is incomplete.
    bool bodyCut = false;
    std::string method, path, query, contentType, scriptFile;
    // The request's own protocol version, "HTTP/1.0" or "HTTP/1.1" (or a later 1.x).
    std::string version;
    bool hasQuery = false;
    std::vector<Header> headers;

    // The values of the lines of that name joined in order: by "; " for Cookie, whose values are
    // lists of their own (RFC 9113 8.2.3, RFC 6265 5.4), by ", " for any other (RFC 9110 5.3).
    std::string header(const char* name) const {
        std::string value;
        bool found = false;
        for (const Header& h : headers)
            if (equalsNoCase(h.name, name)) {
                if (found) value += joiner(name);
                value += h.value;
                found = true;
            }
        return value;
    }
    static const char* joiner(const std::string& name) { return equalsNoCase(name, "Cookie") ? "; " : ", "; }
    size_t headerCount(const char* name) const {
        return (size_t)std::count_if(headers.begin(), headers.end(), [&](const Header& h) { return equalsNoCase(h.name, name); });
    }
    bool hasHeader(const char* name) const { return headerCount(name) != 0; }

    bool send(const char* data, size_t n) {
        if (!failed && !sendBefore(fd, data, n, writeDeadline)) failed = true;
        return !failed;
    }
    void sendStatus(unsigned status, const char* block, size_t len) {
        char line[96];
        int n = snprintf(line, sizeof line, "HTTP/1.1 %u %s\r\nConnection: close\r\n", status, reason(status));
        headerSent = true;
        writeDeadline = Clock::now() + milliseconds(options.writeTimeoutMs);
        if (send(line, (size_t)n)) send(block, len);
    }
    // The host's own answers allocate nothing (one may answer an allocation failure).
    void sendError(unsigned status) {
        char block[160];
        int body = snprintf(nullptr, 0, "%u %s\n", status, reason(status));
        int n = snprintf(block, sizeof block, "Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n", body);
        if (!headOnly) n += snprintf(block + n, sizeof block - (size_t)n, "%u %s\n", status, reason(status));
        sendStatus(status, block, (size_t)n);
    }
};

Connection* of(void* hConn) { return static_cast<Connection*>(hConn); }

int writeClient(void* hConn, const void* data, size_t* len) {
    Connection* c = of(hConn);
    // A body before any header block goes with an empty one.
    if (!c->headerSent) c->sendStatus(200, "\r\n", 2);
    if (c->failed || (!c->headOnly && !c->send(static_cast<const char*>(data), *len))) {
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
    if (c->expectContinue) {
        c->expectContinue = false;
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!c->headerSent && !sendBefore(c->fd, kContinue, sizeof kContinue - 1, c->deadline)) return 0;
    }
    ssize_t n = recvBefore(c->fd, buffer, room, c->deadline, c->timedOut);
    if (n == 0) c->bodyCut = true;
    if (n <= 0) return 0;
    c->bodyLeft -= (size_t)n;
    *len = (size_t)n;
    return 1;
}

// A block the module makes that could split the answer, or a status that is no final one, is
// answered 500 instead; the module's body then goes nowhere.
int sendHeader(void* hConn, uint32_t status, const char* header, size_t len) {
    Connection* c = of(hConn);
    if (c->headerSent) return 0;
    if (status < 200 || status > 599 || !validBlock(header, len)) {
        hostReport(status < 200 || status > 599 ? "the module's status is no final status: answered 500"
                                                : "the module's header block holds a malformed line: answered 500");
        c->sendError(500);
        c->failed = true;
        return 0;
    }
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

// Whether the bytes are UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 0 : c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 4;
        if (n == 4 || i + n >= s.size()) return false;
        unsigned char second = n ? (unsigned char)s[i + 1] : 0x80;
        unsigned low = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80, high = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
        if (n && (second < low || second > high)) return false;
        for (size_t k = 2; k <= n; ++k)
            if (((unsigned char)s[i + k] & 0xc0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// A header value as the records' UTF-8 text: as it is when it is UTF-8, else each byte as the
// character of that code (obs-text, RFC 9110 5.5, read as the ISO-8859-1 it once was), as the
// framework widens a request header.
std::string utf8Text(const std::string& value) {
    if (validUtf8(value)) return value;
    std::string text;
    for (unsigned char c : value) {
        if (c < 0x80) {
            text += (char)c;
        } else {
            text += (char)(0xc0 | (c >> 6));
            text += (char)(0x80 | (c & 0x3f));
        }
    }
    return text;
}

// Headers that make no CGI variable: the credentials, which RFC 3875 4.1.18 keeps from scripts (the
// servlet still reads them as request headers), and Proxy, whose HTTP_PROXY a client library would
// take for its own proxy.
bool keptFromCgi(const std::string& name) {
    return equalsNoCase(name, "Authorization") || equalsNoCase(name, "Proxy-Authorization") || equalsNoCase(name, "Proxy");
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
        {"SERVER_PROTOCOL", c->version},
        {"SERVER_SOFTWARE", "ZrnHttpHost"},
    };
    // One variable per header name (in any case), its values joined in order.
    std::unordered_map<std::string, size_t> slot;
    for (const Header& h : c->headers) {
        // A name with '_' would give the variable of the name with '-' (X_Forwarded_For shadowing the
        // X-Forwarded-For of the proxy in front): it stays a request header only.
        if (h.name.find('_') != std::string::npos || keptFromCgi(h.name)) continue;
        auto [it, added] = slot.emplace(lowered(h.name), v.size());
        if (added) {
            v.push_back({cgiName(h.name), h.value});
        } else {
            std::string& value = v[it->second].value;
            value += Connection::joiner(h.name);
            value += h.value;
        }
    }
    for (Header& h : v) h.value = utf8Text(h.value);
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

// An unreserved or sub-delims character of RFC 3986.
bool plain(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
           (ch != 0 && strchr("-._~!$&'()*+,;=", ch) != nullptr);
}

// The text between an IP literal's brackets (RFC 3986 3.2.2): an IPv6 address, or IPvFuture, "v",
// hex digits, "." and unreserved, sub-delims or ':' characters.
bool validIpLiteral(std::string_view ip) {
    if (!ip.empty() && (ip[0] == 'v' || ip[0] == 'V')) {
        size_t dot = ip.find('.');
        if (dot == std::string_view::npos || dot == 1 || dot + 1 == ip.size()) return false;
        for (char ch : ip.substr(1, dot - 1))
            if (hexValue(ch) < 0) return false;
        for (char ch : ip.substr(dot + 1))
            if (!plain(ch) && ch != ':') return false;
        return true;
    }
    in6_addr address;
    return inet_pton(AF_INET6, std::string(ip).c_str(), &address) == 1;
}

// An authority as Host and the absolute form carry it (RFC 9112 3.2, RFC 3986 3.2.2): a name of
// unreserved and sub-delims characters and %XX escapes, or an IP literal in brackets, then ":" and
// a port up to 65535 at most (its digits may be none). Empty is valid (a Host line for a target
// without authority, RFC 9112 3.2); an empty host before a port is not (RFC 9110 4.2.1).
bool validAuthority(std::string_view a) {
    if (!a.empty() && a[0] == ':') return false;
    size_t end;
    if (!a.empty() && a[0] == '[') {
        end = a.find(']');
        if (end == std::string_view::npos || !validIpLiteral(a.substr(1, end - 1))) return false;
        ++end;
    } else {
        for (end = 0; end < a.size() && a[end] != ':'; ++end) {
            if (a[end] != '%') {
                if (!plain(a[end])) return false;
            } else if (end + 2 >= a.size() || hexValue(a[end + 1]) < 0 || hexValue(a[end + 2]) < 0) {
                return false;
            } else {
                end += 2;
            }
        }
    }
    if (end == a.size()) return true;
    if (a[end] != ':') return false;
    unsigned port = 0;
    for (char ch : a.substr(end + 1)) {
        if (ch < '0' || ch > '9') return false;
        port = port * 10 + (unsigned)(ch - '0');
        if (port > 65535) return false;
    }
    return true;
}

// UTF-8 to wide text; a byte that is not UTF-8 stands for itself.
std::wstring wide(const std::string& s) {
    std::wstring w;
    mbstate_t state{};
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        wchar_t wc;
        size_t n = mbrtowc(&wc, p, (size_t)(end - p), &state);
        if (n == (size_t)-1 || n == (size_t)-2) {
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

// The length of the head up to the LF of its last line, 0 while it has not ended; bodyAt: where the
// body starts. A line ends at LF, with or without a CR before it, and the head with an empty line.
size_t headEnd(const std::string& data, size_t from, size_t& bodyAt) {
    for (size_t i = data.find('\n', from); i != std::string::npos; i = data.find('\n', i + 1)) {
        if (i + 1 < data.size() && data[i + 1] == '\n') {
            bodyAt = i + 2;
            return i + 1;
        }
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
            bodyAt = i + 3;
            return i + 1;
        }
    }
    return 0;
}

// Past the empty lines a client may send before its request line, which RFC 9112 2.2 has a server
// ignore; they count towards the head's size.
size_t skipEmptyLines(const std::string& data, size_t at) {
    for (;;) {
        if (at < data.size() && data[at] == '\n') ++at;
        else if (at + 1 < data.size() && data[at] == '\r' && data[at + 1] == '\n') at += 2;
        else return at;
    }
}

// Takes the request line and the header lines (RFC 9112); the status that refuses the request, or 0.
unsigned parseHead(Connection& c, std::string_view head) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < head.size();) {
        size_t lf = head.find('\n', at);
        std::string_view line = head.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A CR is part of a line end only, a NUL nowhere.
        if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return 400;
        lines.push_back(line);
        at = lf + 1;
    }
    // method SP request-target SP HTTP-version, nothing more.
    std::string_view line = lines[0];
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return 400;
    std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1), version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty()) return 400;
    for (char ch : target)
        if ((unsigned char)ch <= ' ' || (unsigned char)ch >= 0x7f || ch == '#') return 400;
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5]) || version[6] != '.' || !digit(version[7]))
        return 400;
    if (version[5] != '1') return 505;
    bool http10 = version[7] == '0';
    c.method = method;
    c.version = version;
    c.headOnly = method == "HEAD";
    // The absolute form names the server before the path: its path and query are taken, and its
    // host is the request's.
    std::string_view absoluteHost;
    if (target[0] != '/') {
        size_t slashes = target.find("://");
        std::string scheme(target.substr(0, slashes == std::string_view::npos ? 0 : slashes));
        if (slashes == std::string_view::npos || (!equalsNoCase(scheme, "http") && !equalsNoCase(scheme, "https")))
            return 400;
        size_t authorityEnd = std::min(target.find_first_of("/?", slashes + 3), target.size());
        std::string_view authority = target.substr(slashes + 3, authorityEnd - slashes - 3);
        if (authority.empty() || !validAuthority(authority)) return 400;
        absoluteHost = authority;
        target = target.substr(authorityEnd);
    }
    size_t q = target.find('?');
    c.path = target.substr(0, q);
    if (c.path.empty()) c.path = "/";
    c.hasQuery = q != std::string_view::npos;
    if (c.hasQuery) c.query = target.substr(q + 1);
    for (size_t i = 1; i < lines.size(); ++i) {
        line = lines[i];
        size_t colon = line.find(':');
        // The name is a token: no blank in it or before its colon, no line folded onto the one before.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return 400;
        std::string_view value = line.substr(colon + 1);
        size_t a = value.find_first_not_of(" \t"), b = value.find_last_not_of(" \t");
        value = a == std::string_view::npos ? std::string_view() : value.substr(a, b - a + 1);
        c.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    // One Host, which HTTP/1.1 requires.
    size_t hosts = c.headerCount("Host");
    if (hosts > 1 || (hosts == 0 && !http10) || (hosts == 1 && !validAuthority(c.header("Host")))) return 400;
    // A Host line beside an absolute form is ignored (RFC 9112 3.2.2): the target's host takes its place.
    if (!absoluteHost.empty()) {
        auto host = std::find_if(c.headers.begin(), c.headers.end(), [](const Header& h) { return equalsNoCase(h.name, "Host"); });
        if (host == c.headers.end()) c.headers.push_back({"Host", std::string(absoluteHost)});
        else host->value = absoluteHost;
    }
    if (!safePath(c.path)) return 400;
    if (c.hasHeader("Transfer-Encoding")) return 501;
    if (c.hasHeader("Content-Length")) {
        std::string v = c.header("Content-Length");
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return 400;
        errno = 0;
        unsigned long long n = strtoull(v.c_str(), nullptr, 10);
        if (errno == ERANGE || n > SIZE_MAX || (options.maxBody != 0 && n > options.maxBody)) return 413;
        c.bodyLeft = (size_t)n;
    }
    c.expectContinue = !http10 && c.bodyLeft > 0 && equalsNoCase(c.header("Expect"), "100-continue");
    return 0;
}

// Reads the request line and headers; false after an error response (or a silent close).
bool readHead(Connection& c) {
    std::string data;
    char buf[4096];
    size_t headLength, bodyAt = 0;
    // Only the bytes that came last are searched again (a head may arrive a byte at a time).
    size_t from = 0, start = 0;
    while ((start = skipEmptyLines(data, start), headLength = headEnd(data, std::max(from, start), bodyAt)) == 0) {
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
        from = data.size() < 2 ? 0 : data.size() - 2;
        data.append(buf, (size_t)n);
    }
    if (headLength > options.maxHeader) {
        c.sendError(431);
        return false;
    }
    if (unsigned status = parseHead(c, std::string_view(data).substr(start, headLength - start))) {
        c.sendError(status);
        return false;
    }
    c.pending = data.substr(bodyAt, c.bodyLeft);
    if (c.pending.size() == c.bodyLeft) c.expectContinue = false;
    c.contentType = utf8Text(c.header("Content-Type"));
    c.scriptFile = options.docroot + c.path;
    c.deadline = Clock::now() + milliseconds(options.bodyTimeoutMs);
    return true;
}

// Reads the request and hands it to the module.
void answer(Connection& c) {
    if (!readHead(c)) return;
    ZRN_HTTP_SERVLET_CONTEXT ctx{};
    ctx.hConn = &c;
    ctx.pszRemoteAddr = c.remoteAddr.c_str();
    ctx.nRemotePort = c.remotePort;
    ctx.nMethodNo = methodNo(c.method);
    ctx.pszMethod = c.method.c_str();
    ctx.pszPath = c.path.c_str();
    ctx.pszQueryString = c.hasQuery ? c.query.c_str() : nullptr;
    ctx.pszContentType = c.contentType.empty() ? nullptr : c.contentType.c_str();
    ctx.nContentLength = c.bodyLeft;
    ctx.pszScriptFilename = c.scriptFile.c_str();
    // No script text: a servlet that wants the file's text reads it when it asks.
    ctx.pszScriptData = nullptr;
    ctx.nScriptDataLength = 0;
    bool ok = service(&ctx, nullptr);
    // A body cut short is the client's fault (RFC 9112 6.3), whatever the module made of the failed read.
    if (!c.headerSent) c.sendError(c.timedOut ? 408 : c.bodyCut ? 400 : ok ? 204 : 500);
}

// After its answer, what the client still sends is read and dropped for a moment, so that closing
// does not reset the connection under the answer. The connection no longer holds a place then.
void linger(int fd) {
    shutdown(fd, SHUT_WR);
    Clock::time_point until = Clock::now() + milliseconds(kLingerMs);
    char buf[4096];
    while (!stopping && Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        }
    }
}

void serve(int fd, sockaddr_in peer) {
    {
        Connection c;
        c.fd = fd;
        try {
            char addr[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
            c.remoteAddr = addr;
            c.remotePort = ntohs(peer.sin_port);
            c.deadline = Clock::now() + milliseconds(options.headTimeoutMs);
            answer(c);
        } catch (const std::bad_alloc&) {
            // Memory ran out for this request: this client is refused, the host goes on.
            if (!c.headerSent) c.sendError(503);
        } catch (...) {
            // An exception the module let escape.
            if (!c.headerSent) c.sendError(500);
        }
    }
    bool linger_;
    {
        std::lock_guard<std::mutex> g(activeLock);
        --active;
        // Lingering connections are as many as the places at most; the rest close at once.
        linger_ = lingering < options.maxConnections;
        if (linger_) ++lingering;
    }
    if (linger_) linger(fd);
    close(fd);
    std::lock_guard<std::mutex> g(activeLock);
    if (linger_) --lingering;
    if (--serving == 0) activeDone.notify_all();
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

// The report file: appended to, never through a link, made readable by its owner alone, and a
// regular file (opened without waiting, so that a FIFO there cannot hold the host up); -1 after a
// message when it cannot be.
int openReport(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        perror(path.c_str());
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        fprintf(stderr, "%s: not a regular file\n", path.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

const char kUsage[] =
    "usage: ZrnHttpHost MODULE [--port N] [--docroot DIR] [--config-dir DIR] [--temp-dir DIR]\n"
    "                   [--report FILE] [--max-header BYTES] [--max-body BYTES] [--timeout-ms N]\n"
    "                   [--max-connections N] [--head-timeout-ms N] [--body-timeout-ms N]\n"
    "                   [--write-timeout-ms N]\n"
    "       ZrnHttpHost --help | --usage | --version\n";

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// A whole number from min to max: digits only.
bool wholeNumber(const std::string& text, unsigned long long min, unsigned long long max, unsigned long long& value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    value = strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && value >= min && value <= max;
}

// The command line into options; an exit code when the program ends here, else -1.
int readOptions(int argc, char** argv) {
    const unsigned long long kDayMs = 86400000;
    struct Number {
        const char* name;
        unsigned long long* value;
        unsigned long long min, max;
    } numbers[] = {
        {"--port", &options.port, 0, 65535},
        {"--max-header", &options.maxHeader, 1, 1ULL << 30},
        {"--max-body", &options.maxBody, 0, ULLONG_MAX},
        {"--timeout-ms", &options.timeoutMs, 0, kDayMs},
        {"--max-connections", &options.maxConnections, 1, 100000},
        {"--head-timeout-ms", &options.headTimeoutMs, 1, kDayMs},
        {"--body-timeout-ms", &options.bodyTimeoutMs, 1, kDayMs},
        {"--write-timeout-ms", &options.writeTimeoutMs, 1, kDayMs},
    };
    struct Text {
        const char* name;
        std::string* value;
    } texts[] = {{"--docroot", &options.docroot}, {"--config-dir", &options.configDir},
                 {"--temp-dir", &options.tempDir}, {"--report", &options.report}};
    // The options after the MODULE as the other programs take them: "--name value" or "--name=value"
    // (the word after a name is its value, whatever it looks like), whole names only; "--name=" is
    // refused, as the next word is not taken in its place.
    struct Word {
        std::string name, value;
        bool hasValue;
    };
    std::vector<Word> words;
    // The first of --help, --usage and --version (or -V), as the other programs take them.
    const char* asked = nullptr;
    for (int i = argc > 1 && argv[1][0] != '-' ? 2 : 1; i < argc; ++i) {
        std::string word = argv[i];
        size_t eq = word.find('=');
        if (word == "--help" || word == "--usage" || word == "--version" || word == "-V") {
            if (!asked) asked = word == "--version" || word == "-V" ? "zrnhttphost " ZRN_HOST_VERSION "\n" : kUsage;
        } else if (eq != std::string::npos && word.rfind("--", 0) == 0) {
            words.push_back({word.substr(0, eq), word.substr(eq + 1), eq + 1 < word.size()});
        } else {
            words.push_back({word, i + 1 < argc ? argv[i + 1] : "", i + 1 < argc});
            ++i;
        }
    }
    if (asked) {
        fputs(asked, stdout);
        return 0;
    }
    if (argc < 2) {
        fputs("ZrnHttpHost: no MODULE given\n", stderr);
        return usage();
    }
    auto known = [&](const std::string& name) {
        for (const Number& n : numbers)
            if (name == n.name) return true;
        for (const Text& t : texts)
            if (name == t.name) return true;
        return false;
    };
    if (argv[1][0] == '-') {
        std::string first = argv[1];
        first = first.substr(0, first.find('='));
        if (known(first))
            fprintf(stderr, "ZrnHttpHost: %s: the MODULE comes first, before the options\n", first.c_str());
        else
            fprintf(stderr, "ZrnHttpHost: %s: no such option\n", first.c_str());
        return usage();
    }
    options.module = argv[1];
    for (const Word& word : words) {
        const std::string& name = word.name;
        const std::string& value = word.value;
        if (!known(name)) {
            if (name.rfind("-", 0) == 0)
                fprintf(stderr, "ZrnHttpHost: %s: no such option\n", name.c_str());
            else
                fprintf(stderr, "ZrnHttpHost: %s: unexpected argument (the MODULE is the only one, first)\n", name.c_str());
            return usage();
        }
        if (!word.hasValue) {
            fprintf(stderr, "ZrnHttpHost: %s: a value is missing\n", name.c_str());
            return usage();
        }
        for (const Number& n : numbers)
            if (name == n.name) {
                if (!wholeNumber(value, n.min, n.max, *n.value)) {
                    fprintf(stderr, "ZrnHttpHost: %s %s: not a whole number from %llu to %llu\n", n.name, value.c_str(), n.min, n.max);
                    return usage();
                }
            }
        for (const Text& t : texts)
            if (name == t.name)
                *t.value = value;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    setlocale(LC_ALL, "C.UTF-8");
    int refused = readOptions(argc, argv);
    if (refused >= 0) return refused;
    if (options.report.empty()) {
        reportFile = stderr;
    } else {
        int reportFd = openReport(options.report);
        if (reportFd < 0) return 1;
        reportFile = fdopen(reportFd, "a");
        if (!reportFile) {
            perror(options.report.c_str());
            close(reportFd);
            return 1;
        }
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
        const int error = errno;
        fprintf(stderr, "ZrnHttpHost: cannot listen on 127.0.0.1:%llu: %s%s\n", options.port, strerror(error),
                error == EADDRINUSE ? " (another program listens there: stop it, or choose another --port)"
                : error == EACCES   ? " (a port below 1024 needs privileges: choose --port 1024 or above)"
                                    : "");
        return 1;
    }
    options.port = ntohs(local.sin_port);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    signal(SIGPIPE, SIG_IGN);
    printf("listening 127.0.0.1:%llu\n", options.port);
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
            if (admitted) {
                ++active;
                ++serving;
            }
        }
        if (admitted) {
            try {
                std::thread(serve, fd, peer).detach();
                continue;
            } catch (const std::exception&) {
                // No thread to be had (a process limit, no memory): this connection is refused, the
                // host goes on.
                std::lock_guard<std::mutex> g(activeLock);
                --active;
                --serving;
            }
        }
        refuse(fd);
    }
    close(server);
    // Every wait of the running connections ends within the longest deadline from now.
    unsigned long long longest = std::max({options.headTimeoutMs, options.bodyTimeoutMs, options.writeTimeoutMs});
    stopBy = (Clock::now() + milliseconds(longest)).time_since_epoch().count();
    {
        std::unique_lock<std::mutex> g(activeLock);
        activeDone.wait(g, [] { return serving == 0; });
    }
    bool ok = cleanup(nullptr);
    if (reportFile != stderr) fclose(reportFile);
    return ok ? 0 : 3;
}
