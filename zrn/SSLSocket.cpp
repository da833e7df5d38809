#define ZRN_SOURCE_FILE "zrn/SSLSocket"
#include "zrn/SSLSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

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

// Frees a session; a failure is only traced.
static void __endSession(__TlsContext* ctxt) {
    int32_t status = __tlsDeleteContext(ctxt);
    if (status != SEC_E_OK) ZRN_TRACE(L"Warning!! [%ls]\n", __GetStatusMessage(status).data());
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
        __ctxt.store(context);
        return;
    }
    if (detail.isEmpty())
        detail = __tlsFailureDetail(context);
    __tlsDeleteContext(context);
    if (socketError != 0) throw ZRN_NEW IOException(toString(), (unsigned)socketError);
    throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(status, detail));
}

void SSLSocket::close() {
    // Also after a failed handshake, which leaves the connection open without a session. The session
    // waits for the calls that still hold the socket; Socket::close shuts the connection down so
    // that they end, and the last one out frees it.
    __closing.store(__ctxt.exchange(NULL));
    Socket::close();
}

void SSLSocket::onLastUseLeft() {
    if (__TlsContext* ctxt = __closing.exchange(NULL)) __endSession(ctxt);
}

size_t SSLSocket::available() const { return Socket::available(); }

bool SSLSocket::isPeerCertificateVerified() const {
    Use use(*this);
    return __tlsPeerVerified(__ctxt.load());
}

String SSLSocket::getPeerCertificateCommonName() const {
    Use use(*this);
    return __tlsPeerCommonName(__ctxt.load());
}

// The session of a call that holds the socket; a closed socket has none.
__TlsContext* SSLSocket::__session(const Use& use) const {
    __TlsContext* ctxt = use.handle() != INVALID_HANDLE_VALUE ? __ctxt.load() : NULL;
    if (ctxt == NULL) throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(SEC_E_INVALID_HANDLE));
    return ctxt;
}

// Sends the records waiting in the session; with wait false it stops when the socket would block.
void SSLSocket::__flush(__TlsContext* ctxt, const Use& use, bool wait) {
    std::string& pending = __tlsPending(ctxt);
    size_t done = 0;
    while (done < pending.size()) {
        size_t n = sendOn(use, pending.data() + done, pending.size() - done, 0);
        if (n == 0) {
            if (!wait) break;
            pollfd p = {use.handle(), POLLOUT, 0};
            ::poll(&p, 1, -1);
        }
        done += n;
    }
    pending.erase(0, done);
}

size_t SSLSocket::send(const void* _buf, size_t n, int) {
    ZRN_CHECK_(ZRN_SOURCE_W, _buf != __null, L"_buf != __null", nullptr);
    Use use(*this);
    __TlsContext* ctxt = __session(use);
    // Records of an earlier call go first; while they cannot, nothing new is taken.
    __flush(ctxt, use, false);
    if (!__tlsPending(ctxt).empty()) return 0;
    size_t done;
    int32_t status = __tlsEncrypt(ctxt, _buf, n, &done, __tlsPending(ctxt));
    if (status != SEC_E_OK)
        throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(status, __tlsFailureDetail(ctxt)));
    // The text is taken: its records must reach the server whole, so a would-block waits here.
    __flush(ctxt, use, true);
    return done;
}

size_t SSLSocket::recv(void* _buf, size_t n, int) {
    ZRN_CHECK_(ZRN_SOURCE_W, _buf != __null, L"_buf != __null", nullptr);
    Use use(*this);
    __TlsContext* ctxt = __session(use);
    if (n == 0) return 0;
    __flush(ctxt, use, false);
    char in[16384 + 512];
    for (;;) {
        size_t done;
        int32_t status = __tlsDecrypt(ctxt, _buf, n, &done, __tlsPending(ctxt));
        __flush(ctxt, use, false);
        if (status == SEC_E_OK) return done;
        if (status == SEC_I_CONTEXT_EXPIRED) return 0;
        if (status != SEC_E_INCOMPLETE_MESSAGE)
            throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(status, __tlsFailureDetail(ctxt)));
        ssize_t got;
        do {
            got = ::recv(use.handle(), in, sizeof in, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;  // nothing to read now
            throw ZRN_NEW IOException(toString(), (unsigned)errno);
        }
        if (got == 0) {
            // This side's close ended the wait, as it ends a plain socket's.
            if (__ctxt.load() != ctxt) return 0;
            // The connection ended without the server's close_notify: what came may be cut short.
            throw ZRN_NEW IOException(toString(), ZRN_NEW SSLException(SEC_E_INCOMPLETE_MESSAGE,
                String(L"the connection was closed without the server's close_notify, so the data may be cut short")));
        }
        __tlsFeed(ctxt, in, (size_t)got);
    }
}

}  // namespace ZRN_NS
