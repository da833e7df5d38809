// TCP stream sockets as poll-able files, and their IPv4/IPv6 addresses.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "zrn/PollThread.h"

namespace ZRN_NS {

class SocketPollThread;

class ZRN_EXPORT Socket : public PollAble {
public:
    // An IPv4 or IPv6 address with its port, stored as the platform's sockaddr records so it is
    // handed to the socket calls directly.
    class ZRN_EXPORT Addr {
    public:
        Addr();
        // A numeric IPv6 or IPv4 address, or a host name (first IPv4 address). Throws IOException*.
        Addr(const char* addr, unsigned short port);
        Addr(const String& addr, unsigned short port);

        // "a.b.c.d:port", or an IPv6 address ["%scope"] ":port"; "Invalid !!" when it cannot be shown.
        String toString() const;

        int family() const { return __addr.sa.sa_family; }
        // The record length for the family: 16 for IPv4, 28 for IPv6.
        int length() const;
        operator const sockaddr*() const { return &__addr.sa; }
        operator sockaddr*() { return &__addr.sa; }

    private:
        void __resolve(const char* host, unsigned short port);
        union {
            sockaddr sa;
            sockaddr_in in4;
            sockaddr_in6 in6;
        } __addr;
    };

    Socket();
    // Connects to the host at once; a failure leaves the constructor.
    Socket(const String& host, unsigned short port);
    ~Socket() override;

    // Closes an open socket first, then connects anew.
    void open(const String& host, unsigned short port);
    void create(int domain, int type, int protocol);
    // Creates a TCP socket of the address's family when closed, then connects.
    void connect(const Addr& addr);
    virtual void connect(const sockaddr* addr, int addrlen);
    void bind(const Addr& addr, int type, int protocol, bool reuseAddr);
    void bind(const sockaddr* addr, int addrlen);
    void listen(unsigned int backlog);
    // The accepted connection becomes r's socket; r must be closed.
    void accept(Socket& r);
    void accept(Socket& r, sockaddr* addr, int* addrlen);
    int getsockname(Addr& addr) const;
    int getpeername(Addr& addr) const;
    void setNonblock();

    // Received bytes waiting in the socket.
    size_t available() const override;
    // One system call each; 0 when the call would block (and from recv when the peer has closed).
    virtual size_t send(const void* buf, size_t n, int flags);
    virtual size_t recv(void* buf, size_t n, int flags);
    size_t read(void* buf, size_t n) override { return recv(buf, n, 0); }
    size_t write(const void* buf, size_t n) override { return send(buf, n, 0); }
    // May come from any thread while another one's call waits on the socket: the connection is
    // shut down first, so that call ends (recv with 0, send and accept with an IOException), and
    // the descriptor is closed once the last call has left.
    void close() override;

    // Class name, then " local " address and ", foreign " peer address; " closed" when closed.
    String toString() const override;

protected:
    bool onEvent(short revents, PollThread* pThread) override;

    // Holds the descriptor for one call on it. close, from any thread, takes the descriptor at once
    // but closes it only when no call holds it any more (and first shuts the connection down, so a
    // call that waits returns), so a call sees the open descriptor or -1, never a number that was
    // closed and reused meanwhile.
    class ZRN_EXPORT Use {
    public:
        explicit Use(const Socket& socket);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        HANDLE handle() const { return __fd; }

    private:
        Socket& __socket;
        HANDLE __fd;
    };

    // One send on the descriptor a call holds, as send makes it.
    size_t sendOn(const Use& use, const void* buf, size_t n, int flags);
    // For a send that would block: the socket was found full, so a socket poll thread reports
    // FD_WRITE once it is writable again.
    void foundFull();
    // Runs in the one close that takes the descriptor, while that close still holds the socket: a
    // subclass takes there what its calls use, to free it in onLastUseLeft.
    virtual void onDescriptorTaken() {}
    // Runs once the last call has left a socket that close took the descriptor of, before the
    // descriptor is closed: a subclass frees there what its calls use.
    virtual void onLastUseLeft() {}

    // The wait handle a socket poll thread makes for the socket (-1 while there is none); the socket
    // closes it.
    HANDLE __waitEvent;

private:
    // Lets go of a call's hold; the last one out closes a descriptor that close took meanwhile. The
    // errno of that close, else 0; name, when given, receives the socket's name as it was before.
    int __leave(String* name = nullptr);
    // Through the poll thread that watches the socket, else at once.
    int __closeTaken(HANDLE fd);

    std::atomic<int32_t> __users;   // calls that hold the descriptor, close's own included
    std::atomic<HANDLE> __closing;  // taken by close while calls held it
    std::atomic<bool> __foundFull;  // a send would have blocked since FD_WRITE was last armed or told

    friend class SocketPollThread;
};

}  // namespace ZRN_NS
