#define ZRN_SOURCE_FILE "zrn/Socket"
#include "zrn/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

#define __CHECK(expr, text) ZRN_CHECK_(ZRN_SOURCE_W, expr, text, nullptr)
#define __CHECK_OPEN() __CHECK(__handle != INVALID_HANDLE_VALUE, L"__handle != ((HANDLE) (LONG_PTR)-1)")
#define __CHECK_USE(use) __CHECK((use).handle() != INVALID_HANDLE_VALUE, L"__handle != ((HANDLE) (LONG_PTR)-1)")

// One call moves at most this many bytes, so every count fits the platform's int.
static const size_t __IO_MAX = 0x7ffff000;

// ---------------------------------------------------------------------------------------------------------
// Addr

Socket::Addr::Addr() { std::memset(&__addr, 0, sizeof __addr); }

Socket::Addr::Addr(const char* _addr, unsigned short port) {
    __CHECK(_addr != NULL, L"_addr != NULL");
    std::memset(&__addr, 0, sizeof __addr);
    __resolve(_addr, port);
}

Socket::Addr::Addr(const String& addr, unsigned short port) {
    std::memset(&__addr, 0, sizeof __addr);
    ByteString host;
    try {
        host = AsciiEncoder::encode(addr);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW IOException(addr, e);
    }
    __resolve(host.data(), port);
}

// A numeric IPv6 address (the text has a ':'), a numeric IPv4 address, else a name looked up for its
// first IPv4 address; the empty name is the local host.
void Socket::Addr::__resolve(const char* host, unsigned short port) {
    if (*host != '\0' && std::strchr(host, ':') != NULL && inet_pton(AF_INET6, host, &__addr.in6.sin6_addr) == 1) {
        __addr.in6.sin6_family = AF_INET6;
        __addr.in6.sin6_port = htons(port);
        return;
    }
    if (*host != '\0' && inet_pton(AF_INET, host, &__addr.in4.sin_addr) == 1) {
        __addr.in4.sin_family = AF_INET;
        __addr.in4.sin_port = htons(port);
        return;
    }
    // getaddrinfo is the thread-safe lookup; with no name (and so a service) it answers with the
    // loopback address.
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = NULL;
    if (getaddrinfo(*host != '\0' ? host : NULL, *host != '\0' ? NULL : "0", &hints, &found) != 0 || found == NULL) {
        std::memset(&__addr, 0, sizeof __addr);
        throw ZRN_NEW IOException(AsciiDecoder::decode(host, std::strlen(host)), (unsigned)EAFNOSUPPORT);
    }
    __addr.in4.sin_family = AF_INET;
    __addr.in4.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    __addr.in4.sin_port = htons(port);
    freeaddrinfo(found);
}

int Socket::Addr::length() const {
    switch (family()) {
    case AF_INET:
        return (int)sizeof(sockaddr_in);
    case AF_INET6:
        return (int)sizeof(sockaddr_in6);
    default:
        __CHECK(false, L"false");
        return 0;
    }
}

String Socket::Addr::toString() const {
    char text[INET6_ADDRSTRLEN];
    unsigned port;
    StringBuilder sb;
    switch (family()) {
    case AF_INET:
        if (inet_ntop(AF_INET, &__addr.in4.sin_addr, text, sizeof text) == NULL) return String(L"Invalid !!");
        sb += AsciiDecoder::decode(text, std::strlen(text));
        port = ntohs(__addr.in4.sin_port);
        break;
    case AF_INET6:
        if (inet_ntop(AF_INET6, &__addr.in6.sin6_addr, text, sizeof text) == NULL) return String(L"Invalid !!");
        sb += AsciiDecoder::decode(text, std::strlen(text));
        if (__addr.in6.sin6_scope_id != 0) sb += String::format(L"%%%u", (unsigned)__addr.in6.sin6_scope_id);
        port = ntohs(__addr.in6.sin6_port);
        break;
    default:
        __CHECK(false, L"false");
        return String(L"Invalid !!");
    }
    sb += String::format(L":%u", port);
    return sb.toString();
}

// ---------------------------------------------------------------------------------------------------------
// Socket

Socket::Use::Use(const Socket& socket) : __socket(const_cast<Socket&>(socket)) {
    // Counted before the descriptor is read: a close that comes after the read finds the count.
    __socket.__users.fetch_add(1);
    __fd = __socket.__handle.load();
}

Socket::Use::~Use() { __socket.__leave(); }

int Socket::__leave(String* name) {
    if (__users.fetch_sub(1) != 1) return 0;
    HANDLE fd = __closing.exchange(INVALID_HANDLE_VALUE);
    if (fd == INVALID_HANDLE_VALUE) return 0;
    // The thread that closes the descriptor is the one owner of the name until it clears it.
    if (name != nullptr) *name = __name;
    onLastUseLeft();
    return __closeTaken(fd);
}

int Socket::__closeTaken(HANDLE fd) {
    // A watched socket closes through its poll thread, which keeps the number taken until it has
    // dropped the socket's poll record.
    if (retireWatched(fd)) return 0;
    __name.clear();
    // The descriptor is gone even when close reports an error, so it is never retried.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

Socket::Socket()
    : __waitEvent(INVALID_HANDLE_VALUE), __users(0), __closing(INVALID_HANDLE_VALUE), __foundFull(false) {}

Socket::Socket(const String& host, unsigned short port) : Socket() { open(host, port); }

Socket::~Socket() {
    if (__handle != INVALID_HANDLE_VALUE) {
        try {
            Socket::close();
        } catch (Exception* e) {
            ZRN_TRACE(L"Error! Socket::~Socket %ls\n", e->toString().data());
            e->destroy();
        }
    }
    if (__waitEvent != INVALID_HANDLE_VALUE) {
        ::close(__waitEvent);
        __waitEvent = INVALID_HANDLE_VALUE;
    }
}

void Socket::open(const String& host, unsigned short port) {
    if (__handle != INVALID_HANDLE_VALUE) close();
    connect(Addr(host, port));
}

void Socket::create(int domain, int type, int protocol) {
    __CHECK(__handle == INVALID_HANDLE_VALUE, L"__handle == ((HANDLE) (LONG_PTR)-1)");
    int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) throw ZRN_NEW IOException(toString(), (unsigned)errno);
    __handle = fd;
    __closeOnClose = true;
}

void Socket::connect(const Addr& addr) {
    int len = addr.length();
    if (__handle == INVALID_HANDLE_VALUE) create(addr.family(), SOCK_STREAM, IPPROTO_TCP);
    connect(static_cast<const sockaddr*>(addr), len);
}

// The local address as the socket's name.
static String __localName(const Socket& s) {
    Socket::Addr a;
    s.getsockname(a);
    return a.toString();
}

void Socket::connect(const sockaddr* addr, int addrlen) {
    {
        Use use(*this);
        __CHECK_USE(use);
        int fd = use.handle();
        if (::connect(fd, addr, (socklen_t)addrlen) != 0) {
            // A connect interrupted by a signal goes on in the background; wait for its outcome.
            int err = errno;
            if (err == EINTR) {
                pollfd p = {fd, POLLOUT, 0};
                while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
                }
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
            if (err != 0) throw ZRN_NEW IOException(toString(), (unsigned)err);
        }
    }
    __name = __localName(*this);
}

void Socket::bind(const Addr& addr, int type, int protocol, bool reuseAddr) {
    int len = addr.length();
    if (__handle == INVALID_HANDLE_VALUE) create(addr.family(), type, protocol);
    if (reuseAddr) {
        Use use(*this);
        int one = 1;
        if (setsockopt(use.handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            throw ZRN_NEW IOException(__name, (unsigned)errno);
    }
    bind(static_cast<const sockaddr*>(addr), len);
}

void Socket::bind(const sockaddr* addr, int addrlen) {
    {
        Use use(*this);
        __CHECK_USE(use);
        if (::bind(use.handle(), addr, (socklen_t)addrlen) != 0)
            throw ZRN_NEW IOException(toString(), (unsigned)errno);
    }
    __name = __localName(*this);
}

void Socket::listen(unsigned int backlog) {
    Use use(*this);
    __CHECK_USE(use);
    if (::listen(use.handle(), (int)backlog) != 0) throw ZRN_NEW IOException(toString(), (unsigned)errno);
}

void Socket::accept(Socket& r) {
    Addr a;
    int len = (int)sizeof(sockaddr_in6);
    accept(r, a, &len);
}

void Socket::accept(Socket& r, sockaddr* _addr, int* _addrlen) {
    Use use(*this);
    __CHECK_USE(use);
    __CHECK(r.__handle == INVALID_HANDLE_VALUE, L"r.__handle == ((HANDLE) (LONG_PTR)-1)");
    __CHECK(_addr != __null && _addrlen != __null, L"_addr != __null && _addrlen != __null");
    socklen_t len = (socklen_t)*_addrlen;
    int fd;
    do {
        fd = ::accept4(use.handle(), _addr, &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw ZRN_NEW IOException(toString(), (unsigned)errno);
    *_addrlen = (int)len;
    r.__handle = fd;
    r.__closeOnClose = true;
    r.__name = __localName(r);
}

int Socket::getsockname(Addr& addr) const {
    Use use(*this);
    __CHECK(use.handle() != INVALID_HANDLE_VALUE, L"__handle != INVALID_HANDLE_VALUE");
    socklen_t len = sizeof(sockaddr_in6);
    if (::getsockname(use.handle(), addr, &len) != 0) throw ZRN_NEW IOException(toString(), (unsigned)errno);
    return (int)len;
}

int Socket::getpeername(Addr& addr) const {
    Use use(*this);
    __CHECK(use.handle() != INVALID_HANDLE_VALUE, L"__handle != INVALID_HANDLE_VALUE");
    socklen_t len = sizeof(sockaddr_in6);
    if (::getpeername(use.handle(), addr, &len) != 0) throw ZRN_NEW IOException(toString(), (unsigned)errno);
    return (int)len;
}

void Socket::setNonblock() {
    Use use(*this);
    __CHECK_USE(use);
    int one = 1;
    if (ioctl(use.handle(), FIONBIO, &one) != 0) throw ZRN_NEW IOException(toString(), (unsigned)errno);
}

size_t Socket::available() const {
    Use use(*this);
    int n = 0;
    if (ioctl(use.handle(), FIONREAD, &n) != 0) throw ZRN_NEW IOException(toString(), (unsigned)errno);
    return n > 0 ? (size_t)n : 0;
}

// One send or recv, retried when a signal interrupts it; 0 when it would block.
template <class Call> static size_t __transfer(const Socket& s, Call call) {
    ssize_t r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    if (r >= 0) return (size_t)r;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw ZRN_NEW IOException(s.toString(), (unsigned)errno);
}

void Socket::foundFull() {
    // The first such send since FD_WRITE was armed or told has the poll thread arm it.
    if (!__foundFull.exchange(true)) rearmWatched();
}

size_t Socket::send(const void* _buf, size_t n, int flags) {
    Use use(*this);
    __CHECK_USE(use);
    __CHECK(_buf != __null, L"_buf != __null");
    return sendOn(use, _buf, n, flags);
}

size_t Socket::sendOn(const Use& use, const void* buf, size_t n, int flags) {
    // A peer that has gone must not raise SIGPIPE in the process: the failure is an EPIPE.
    size_t sent =
        __transfer(*this, [&] { return ::send(use.handle(), buf, __MIN(n, __IO_MAX), flags | MSG_NOSIGNAL); });
    // A stream socket takes nothing of a send only when it would block.
    if (sent == 0 && n > 0) foundFull();
    return sent;
}

size_t Socket::recv(void* _buf, size_t n, int flags) {
    Use use(*this);
    __CHECK_USE(use);
    __CHECK(_buf != __null, L"_buf != __null");
    return __transfer(*this, [&] { return ::recv(use.handle(), _buf, __MIN(n, __IO_MAX), flags); });
}

void Socket::close() {
    __CHECK_OPEN();
    // close holds a place of its own, so the descriptor stays open while it shuts it down. Of closes
    // at once, one takes the descriptor; whichever leaves last closes it.
    __users.fetch_add(1);
    HANDLE fd = __handle.exchange(INVALID_HANDLE_VALUE);
    if (fd != INVALID_HANDLE_VALUE) {
        onDescriptorTaken();
        __closing.store(fd);
        // A call of another thread that waits on the connection returns.
        if (__users.load() > 1) ::shutdown(fd, SHUT_RDWR);
    }
    String name;
    int err = __leave(&name);
    if (err != 0) throw ZRN_NEW IOException(name, (unsigned)err);
}

String Socket::toString() const {
    StringBuilder sb;
    sb += className();
    Use use(*this);
    if (use.handle() == INVALID_HANDLE_VALUE) {
        sb += L" closed";
        return sb.toString();
    }
    bool named = !__name.isEmpty();
    if (named) {
        sb += L" local ";
        sb += __name;
    }
    Addr peer;
    socklen_t len = sizeof(sockaddr_in6);
    if (::getpeername(use.handle(), peer, &len) == 0 && (peer.family() == AF_INET || peer.family() == AF_INET6)) {
        String text = peer.toString();
        if (!text.isEmpty()) {
            if (named) sb += L",";
            sb += L" foreign ";
            sb += text;
        }
    }
    return sb.toString();
}

bool Socket::onEvent(short, PollThread*) { return true; }

}  // namespace ZRN_NS
