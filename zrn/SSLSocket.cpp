#define ZRN_SOURCE_FILE "zrn/SSLSocket"
#include "zrn/SSLSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "zrn/CharsetEncoder.h"
#include "zrn/LibMain.h"
#include "zrn/__TlsLayer.h"

namespace ZRN_NS {

// Holds what the server sent and the handshake has not finished with yet; it grows while a flight of
// messages is larger (a long certificate chain), up to what the TLS library accepts.
static const size_t __HANDSHAKE_BUFFER = 65536;

// ---------------------------------------------------------------------------------------------------------
// SSLException

SSLException::SSLException(int32_t status) : Exception(nullptr), message(__GetStatusMessage(status)) {}

SSLException::SSLException(int32_t status, const String& detail) : SSLException(status) {
    if (!detail.isEmpty()) message = message + L": " + detail;
}

SSLException::SSLException(Exception* cause) : Exception(cause) {}

// ---------------------------------------------------------------------------------------------------------
// SSLSocket

SSLSocket::SSLSocket() : __cred(NULL), __ctxt(NULL), __closing(NULL) { construct(); }

SSLSocket::SSLSocket(const String& host, unsigned short port) : SSLSocket() {
    this->host = host;
    Socket::open(host, port);
}

void SSLSocket::construct() {
    __cred = NULL;
    __ctxt = NULL;
    int32_t status = __tlsAcquireCredentials(&__cred);
    if (status != SEC_E_OK) throw ZRN_NEW SSLException(status);
}

// The session of a completed handshake, shared by the calls of every thread. The TLS context and
// the records for the server are touched only under lock, and no thread holds it while it waits on
// the network: one thread at a time receives from the network (reading) and one sends records taken
// out of pending (writing), each with the lock let go; the others wait for what they need on changed.
struct __TlsSession {
    explicit __TlsSession(__TlsContext* tls) : tls(tls) {}

    __TlsContext* tls;
    __TlsSession* next = NULL;  // in the list of sessions that wait to be freed
    std::mutex lock;
    // Told when the context moved on, when bytes were sent, when a thread lets go of reading or
    // writing, and on failures.
    std::condition_variable changed;
    std::string pending;  // records for the server, in order
    bool reading = false;
    bool writing = false;
    uint64_t turns = 0;  // calls that moved the context on and batches of the server's bytes fed to it so far
    bool ended = false;  // the connection's receiving side has ended (a read of 0 bytes)
    int inError = 0;     // errno of a failed receive
    int outError = 0;    // errno of a failed send
};

typedef std::unique_lock<std::mutex> __Held;

// Frees a session; a failure is only traced.
static void __endSession(__TlsSession* session) {
    int32_t status = __tlsDeleteContext(session->tls);
    if (status != SEC_E_OK) ZRN_TRACE(L"Warning!! [%ls]\n", __GetStatusMessage(status).data());
    ZRN_DELETE(session);
}

SSLSocket::~SSLSocket() {
    if (__ctxt.load() != NULL) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"Error! SSLSocket::~SSLSocket %ls\n", e->toString().data());
            e->destroy();
        }
    }
    if (__TlsSession* session = __ctxt.exchange(NULL)) __endSession(session);
    onLastUseLeft();
    if (__cred != NULL) {
        int32_t status = __tlsFreeCredentials(__cred);
        if (status != SEC_E_OK) ZRN_TRACE(L"Warning!! [%ls]\n", __GetStatusMessage(status).data());
        __cred = NULL;
    }
}

void SSLSocket::open(const String& host, unsigned short port) {
    this->host = host;
    Socket::open(host, port);
}

// Sends all of a handshake token; false with errno set when the socket fails (0 bytes counts as a
// connection reset).
static bool __sendToken(int fd, const std::string& token) {
    size_t done = 0;
    while (done < token.size()) {
        ssize_t r = ::send(fd, token.data() + done, token.size() - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = ECONNRESET;
            return false;
        }
        done += (size_t)r;
    }
    return true;
}

void SSLSocket::connect(const sockaddr* addr, int addrlen) {
    Socket::connect(addr, addrlen);
    ZRN_TRACE(L"SSLSocket::connect()\n");

    // The certificate must name the host the socket was opened with, or else the address it reached.
    ByteString target;
    if (!host.isEmpty()) {
        try {
            target = AsciiEncoder::encode(host);
        } catch (Exception* e) {
            throw ZRN_NEW IOException(toString(), e);
        }
    } else {
        Addr peer;
        getpeername(peer);
        char text[INET6_ADDRSTRLEN] = "";
        const void* raw = peer.family() == AF_INET6
                              ? (const void*)&reinterpret_cast<const sockaddr_in6*>((const sockaddr*)peer)->sin6_addr
                              : (const void*)&reinterpret_cast<const sockaddr_in*>((const sockaddr*)peer)->sin_addr;
        inet_ntop(peer.family(), raw, text, sizeof text);
        target = ByteString(text);
    }

    Use use(*this);
    __TlsContext* context = NULL;
    std::string token;
    size_t extra;
    bool extendedError;
    int32_t status = __tlsInitializeContext(__cred, &context, target.data(), NULL, 0, token, extra, extendedError);
    if (status < 0) {
        if (context != NULL) __tlsDeleteContext(context);
        throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(status));
    }
    ZRN_TRACE(L"%ls\n", __GetStatusMessage(status).data());
    if (!token.empty()) {
        ZRN_TRACE(L"%d, %d, [%ls]\n", 2, (int)token.size(), String::tryString(token.data(), token.size(), 8).data());
        if (!__sendToken(use.handle(), token)) {
            int err = errno;
            __tlsDeleteContext(context);
            throw ZRN_NEW IOException(toString(), (unsigned)err);
        }
        ZRN_TRACE(L"[%d] bytes of Handshake data sent\n", (int)token.size());
    }

    std::vector<char> buffer(__HANDSHAKE_BUFFER);
    size_t used = 0;
    int socketError = 0;
    String detail;
    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
           status == SEC_I_INCOMPLETE_CREDENTIALS) {
        if (used == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
            if (used == buffer.size())
                buffer.resize(buffer.size() * 2);
            ssize_t n;
            do {
                n = ::recv(use.handle(), buffer.data() + used, buffer.size() - used, 0);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                socketError = errno;
                status = SEC_E_INTERNAL_ERROR;
                break;
            }
            // The server closed the connection in the middle of the handshake.
            if (n == 0) {
                status = SEC_E_INCOMPLETE_MESSAGE;
                detail = String(L"the server closed the connection before the handshake ended");
                break;
            }
            ZRN_TRACE(L"Handshake read [%d] [%ls]\n", (int)n, String::tryString(buffer.data() + used, (size_t)n, 8).data());
            used += (size_t)n;
        }

        status = __tlsInitializeContext(__cred, &context, target.data(), buffer.data(), used, token, extra, extendedError);

        if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || (status < 0 && extendedError)) &&
            !token.empty()) {
            if (!__sendToken(use.handle(), token)) {
                socketError = errno;
                status = SEC_E_INTERNAL_ERROR;
                break;
            }
            ZRN_TRACE(L"[%d] bytes of Handshake data sent\n", (int)token.size());
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            ZRN_TRACE(L"====================== SEC_E_INCOMPLETE_MESSAGE =====================\n");
            continue;
        }
        ZRN_TRACE(L"Before OK[%u]\n", (unsigned)status);
        if (status == SEC_E_OK) {
            ZRN_TRACE(L"Handshake was successful\n");
            // Bytes past the handshake stay in the context for the data path.
            if (extra != 0) ZRN_TRACE(L"Extad data [%d] bytes\n", (int)extra);
            break;
        }
        ZRN_TRACE(L"[%u][%ls]\n", (unsigned)status, __GetStatusMessage(status).data());
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            ZRN_TRACE(L"SEC_I_INCOMPLETE_CREDENTIALS\n");
            break;
        }
        // The context takes every byte it is given, so nothing is left over here.
        used = 0;
    }

    if (status >= 0 && status != SEC_I_INCOMPLETE_CREDENTIALS) {
        __ctxt.store(ZRN_NEW __TlsSession(context));
        return;
    }
    if (detail.isEmpty())
        detail = __tlsFailureDetail(context);
    __tlsDeleteContext(context);
    if (socketError != 0) throw ZRN_NEW IOException(toString(), (unsigned)socketError);
    throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(status, detail));
}

void SSLSocket::close() {
    // Also after a failed handshake, which leaves the connection open without a session. The close
    // that takes the descriptor takes the session (onDescriptorTaken); Socket::close shuts the
    // connection down so that the calls that hold the socket end, and the last one out frees it.
    Socket::close();
}

void SSLSocket::onDescriptorTaken() {
    __TlsSession* session = __ctxt.exchange(NULL);
    if (session == NULL) return;
    // Sessions of earlier connections may still wait for their calls (the socket opened again).
    session->next = __closing.load();
    while (!__closing.compare_exchange_weak(session->next, session)) {
    }
}

void SSLSocket::onLastUseLeft() {
    for (__TlsSession* session = __closing.exchange(NULL); session != NULL;) {
        __TlsSession* next = session->next;
        __endSession(session);
        session = next;
    }
}

size_t SSLSocket::available() const { return Socket::available(); }

bool SSLSocket::isPeerCertificateVerified() const {
    Use use(*this);
    __TlsSession* session = __ctxt.load();
    return session != NULL && __tlsPeerVerified(session->tls);
}

String SSLSocket::getPeerCertificateCommonName() const {
    Use use(*this);
    __TlsSession* session = __ctxt.load();
    if (session == NULL) return String();
    // A renegotiation may replace the certificate meanwhile.
    __Held held(session->lock);
    return __tlsPeerCommonName(session->tls);
}

// The session of a call that holds the socket; a closed socket has none.
__TlsSession* SSLSocket::__session(const Use& use) const {
    __TlsSession* session = use.handle() != INVALID_HANDLE_VALUE ? __ctxt.load() : NULL;
    if (session == NULL) throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(SEC_E_INVALID_HANDLE));
    return session;
}

static bool __nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// After a call into the context (moves: the context's count from before it): when it moved on (a
// handshake ended, text was kept for recv), a call of another thread that waits tries again; a
// call that found nothing new wakes no one, or two waiting threads would wake each other without
// end. The count that call ended at.
static uint64_t __moved(__TlsSession& s, uint64_t moves) {
    if (__tlsMoves(s.tls) == moves) return s.turns;
    s.changed.notify_all();
    return ++s.turns;
}

// Sends the session's records in order. With wait, until none is left (also those other calls queue
// meanwhile) or the connection fails; without, what the socket takes at once. Held on entry and on
// return; let go while on the network.
static void __push(__TlsSession& s, __Held& held, int fd, bool wait) {
    for (;;) {
        if (s.outError != 0) return;
        if (s.writing) {
            // Another thread sends; without wait, the records it leaves wait for the next call.
            if (!wait) return;
            s.changed.wait(held);
            continue;
        }
        if (s.pending.empty()) return;
        s.writing = true;
        std::string chunk;
        chunk.swap(s.pending);
        held.unlock();
        size_t done = 0;
        int err = 0;
        while (done < chunk.size()) {
            ssize_t r = ::send(fd, chunk.data() + done, chunk.size() - done, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
            if (r >= 0) {
                done += (size_t)r;
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                err = errno;
                break;
            }
            if (!wait) break;
            // A socket in non-blocking mode: records that were taken must still reach the server whole.
            pollfd p = {fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        }
        held.lock();
        s.writing = false;
        if (err != 0) s.outError = err;
        // What the socket did not take goes before the records queued meanwhile.
        else if (done < chunk.size()) s.pending.insert(0, chunk, done, std::string::npos);
        s.changed.notify_all();
        if (!wait) return;
    }
}

// Receives the server's bytes once and feeds them to the session, unless the context moved on since
// the caller's call into it (seen) ended; a thread that finds another one receiving waits for its
// bytes or its call instead. Records the socket could not take yet go out meanwhile (the
// server may wait for them), but never hold up the read. False when the socket is in non-blocking
// mode and would block. Held on entry and on return; let go while on the network.
// Only bytes fed move the context while a thread reads: a call into it finds none of them left
// when it turns to the network, so the reader waits for the server alone.
static bool __pull(__TlsSession& s, __Held& held, int fd, uint64_t seen) {
    if (s.turns != seen) return true;
    if (s.reading) {
        if (__nonblocking(fd)) return false;
        // The thread that reads does not send: records the socket could not take before go now.
        __push(s, held, fd, true);
        s.changed.wait(held, [&] { return s.turns != seen || !s.reading; });
        return true;
    }
    s.reading = true;
    bool answers = !s.pending.empty() && !s.writing;
    held.unlock();
    char in[16384 + 512];
    ssize_t got = 0;
    int err = 0;
    bool readable = true;
    if (answers) {
        pollfd p = {fd, POLLIN | POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, __nonblocking(fd) ? 0 : -1);
        } while (n < 0 && errno == EINTR);
        // Only writable: the caller sends, then comes back here.
        readable = n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (n == 0) err = EAGAIN;
    }
    if (readable) {
        do {
            got = ::recv(fd, in, sizeof in, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) err = errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    held.lock();
    s.reading = false;
    if (got > 0) {
        __tlsFeed(s.tls, in, (size_t)got);
        ++s.turns;
    } else if (readable && got == 0) {
        s.ended = true;
    } else if (err != 0 && err != EAGAIN) {
        s.inError = err;
    }
    s.changed.notify_all();
    return err != EAGAIN;
}

size_t SSLSocket::send(const void* _buf, size_t n, int) {
    ZRN_CHECK_(ZRN_SOURCE_W, _buf != __null, L"_buf != __null", nullptr);
    Use use(*this);
    __TlsSession* s = __session(use);
    int fd = use.handle();
    __Held held(s->lock);
    // Records of an earlier call go first; while they cannot, nothing new is taken.
    __push(*s, held, fd, false);
    for (;;) {
        if (s->outError != 0) throw ZRN_NEW IOException(toString(), (unsigned)s->outError);
        if (n == 0) return 0;
        if (!s->pending.empty() && __nonblocking(fd)) {
            held.unlock();
            foundFull();
            return 0;
        }
        size_t done;
        uint64_t moves = __tlsMoves(s->tls);
        int32_t status = __tlsEncrypt(s->tls, _buf, n, &done, s->pending);
        uint64_t seen = __moved(*s, moves);
        if (status == SEC_E_OK) {
            // The text is taken: its records must reach the server whole, so a would-block waits here.
            __push(*s, held, fd, true);
            if (s->outError != 0) throw ZRN_NEW IOException(toString(), (unsigned)s->outError);
            return done;
        }
        if (status != SEC_E_INCOMPLETE_MESSAGE)
            throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(status, __tlsFailureDetail(s->tls)));
        // A renegotiation: this side's messages go out, then the server's answer is waited for.
        __push(*s, held, fd, true);
        if (s->outError == 0) {
            if (s->inError != 0) throw ZRN_NEW IOException(toString(), (unsigned)s->inError);
            if (s->ended) throw ZRN_NEW IOException(toString(), (unsigned)ECONNRESET);
            if (!__pull(*s, held, fd, seen)) return 0;
        }
    }
}

size_t SSLSocket::recv(void* _buf, size_t n, int) {
    ZRN_CHECK_(ZRN_SOURCE_W, _buf != __null, L"_buf != __null", nullptr);
    Use use(*this);
    __TlsSession* s = __session(use);
    if (n == 0) return 0;
    int fd = use.handle();
    __Held held(s->lock);
    for (;;) {
        size_t done;
        uint64_t moves = __tlsMoves(s->tls);
        int32_t status = __tlsDecrypt(s->tls, _buf, n, &done, s->pending);
        uint64_t seen = __moved(*s, moves);
        // Answers to the server (a key update, a renegotiation's messages) go out as the socket takes them.
        __push(*s, held, fd, false);
        if (status == SEC_E_OK) return done;
        if (status == SEC_I_CONTEXT_EXPIRED) return 0;
        if (status != SEC_E_INCOMPLETE_MESSAGE)
            throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(status, __tlsFailureDetail(s->tls)));
        if (s->inError != 0) throw ZRN_NEW IOException(toString(), (unsigned)s->inError);
        if (s->ended) {
            // This side's close ended the wait, as it ends a plain socket's.
            if (__ctxt.load() != s) return 0;
            // The connection ended without the server's close_notify: what came may be cut short.
            throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(SEC_E_INCOMPLETE_MESSAGE,
                String(L"the connection was closed without the server's close_notify, so the data may be cut short")));
        }
        if (!__pull(*s, held, fd, seen)) return 0;  // nothing to read now
    }
}

}  // namespace ZRN_NS
