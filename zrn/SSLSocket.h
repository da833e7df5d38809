// The TLS client socket: a Socket that runs the client side of a TLS handshake after it connects,
// verifies the server (trusted chain and host name) and then carries encrypted data.
#pragma once

#include <atomic>

#include "zrn/Exception.h"
#include "zrn/Socket.h"

namespace ZRN_NS {

struct __TlsCredentials;
struct __TlsSession;

// A TLS status code as text: "<meaning> (ERROR=<code>)", and the TLS library's reason when known.
class ZRN_EXPORT SSLException : public Exception {
public:
    explicit SSLException(int32_t status);
    SSLException(int32_t status, const String& detail);
    explicit SSLException(Exception* cause);
    String toString() const override { return message; }

protected:
    String message;
};

class ZRN_EXPORT SSLSocket : public Socket {
public:
    // Closed, with client credentials acquired. Throws SSLException*.
    SSLSocket();
    // Connects to the host and runs the handshake against that name.
    SSLSocket(const String& host, unsigned short port);
    ~SSLSocket() override;

    // Keeps the host as the handshake's target name, then connects (closing an open socket first).
    void open(const String& host, unsigned short port);
    using Socket::connect;
    // The TCP connection, then the handshake. A failed handshake throws IOException* and leaves the
    // TCP connection open without a session.
    void connect(const sockaddr* addr, int addrlen) override;
    // Ends the session (no closing message is sent) and closes the socket. From another thread
    // while a call waits on the socket, the connection is shut down first: that call ends (recv with
    // 0, send with an IOException) and the session is freed when the last call has left. Of closes
    // at once, the one that takes the descriptor takes the session.
    void close() override;
    // Received bytes waiting in the socket, before decryption.
    size_t available() const override;

    bool isPeerCertificateVerified() const;
    String getPeerCertificateCommonName() const;

    // Plain text in and out of the session; 0 when the socket would block, and from recv at the end
    // of the session. One thread may receive while another sends, as on a plain socket: the session
    // is used under a lock of its own that no call holds while it waits on the network.
    size_t send(const void* buf, size_t n, int flags) override;
    size_t recv(void* buf, size_t n, int flags) override;

protected:
    void construct();
    void onDescriptorTaken() override;
    void onLastUseLeft() override;

    __TlsCredentials* __cred;
    // The session; a call reads it once it holds the socket (Socket::Use), and close takes it.
    std::atomic<__TlsSession*> __ctxt;
    String host;

private:
    __TlsSession* __session(const Use& use) const;

    // Sessions that close took while calls held the socket, freed when the last one leaves.
    std::atomic<__TlsSession*> __closing;
};

}  // namespace ZRN_NS
