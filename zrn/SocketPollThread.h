// A poll thread over TCP sockets: each socket is called back with the network events it was added
// for, and other threads' changes take effect at once, even while the thread waits.
#pragma once

#include "zrn/EventPollThread.h"

namespace ZRN_NS {

class ZRN_EXPORT SocketPollThread : public __EventPollThread {
public:
    // Network events for add.
    static constexpr short FD_READ = 0x01;
    static constexpr short FD_WRITE = 0x02;
    static constexpr short FD_OOB = 0x04;
    static constexpr short FD_ACCEPT = 0x08;
    static constexpr short FD_CONNECT = 0x10;
    static constexpr short FD_CLOSE = 0x20;

    explicit SocketPollThread(const wchar_t* name = NULL) : __EventPollThread(name) {}

    // Queues a Socket for watching; events are FD_ bits. The socket is switched to non-blocking
    // mode here. FD_READ, FD_ACCEPT and FD_OOB are reported while there is something to take;
    // FD_WRITE when the socket becomes writable (after the add, and again after a send found it
    // full, even when the peer has emptied it by the time the callback returns); FD_CONNECT once,
    // when a connection attempt ends; FD_CLOSE once, when the peer closes.
    // A socket closed while it is watched leaves the set at the next pass.
    bool add(PollAble* _pPollAble, short events) override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    bool arm(PollAble* pollAble, POLLFD& record, uint32_t& state) override;
    void rearm(PollAble* pollAble, POLLFD& record, uint32_t& state) override;
    bool dispatch(PollAble* pollAble, POLLFD& record, uint32_t& state) override;
};

} // namespace ZRN_NS
