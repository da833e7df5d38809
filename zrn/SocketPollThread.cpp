#define ZRN_SOURCE_FILE "zrn/SocketPollThread"
#include "zrn/SocketPollThread.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/Socket.h"

namespace ZRN_NS {

typedef SocketPollThread SPT;

// The poll events that tell whether the armed network events have happened. The peer's close is
// watched whenever input is, so that a closed connection stops being reported as readable.
static short __poll_events(uint32_t armed)
{
    short ev = 0;
    if (armed & (SPT::FD_READ | SPT::FD_ACCEPT))
        ev |= POLLIN | POLLRDHUP;
    if (armed & SPT::FD_OOB)
        ev |= POLLPRI;
    if (armed & (SPT::FD_WRITE | SPT::FD_CONNECT))
        ev |= POLLOUT;
    if (armed & SPT::FD_CLOSE)
        ev |= POLLRDHUP;
    return ev;
}

// A record with nothing armed is left out of the poll (a negative descriptor), so a socket that
// has hung up is not reported again and again.
static void __set_record(POLLFD& record, int fd, uint32_t armed)
{
    short ev = __poll_events(armed);
    record = POLLFD(ev != 0 ? fd : -1, ev);
}

static size_t __pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? (size_t)n : 0;
}

static bool __listening(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

static bool __writable(int fd)
{
    struct pollfd p = {fd, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

typedef Thread::SingleLock<Thread::Mutex> __Lock;

bool SocketPollThread::add(PollAble* _pPollAble, short events)
{
    ZRN_ASSERT(dynamic_cast<Socket*>(_pPollAble) != NULL);
    __Lock lock(updateLock);
    if (terminated)
        return false;
    Socket* socket = static_cast<Socket*>(_pPollAble);
    socket->setNonblock();
    if (!PollThread::add(_pPollAble, events))
        return false;
    watch(socket);
    return true;
}

bool SocketPollThread::arm(PollAble* pollAble, POLLFD& record, uint32_t& state)
{
    // Closed since it was added: there is nothing to watch.
    if (pollAble->handle() == INVALID_HANDLE_VALUE)
        return false;
    Socket* socket = static_cast<Socket*>(pollAble);
    state = (uint16_t)socket->events;
    // The first FD_WRITE answers any send that found the socket full before.
    if (state & FD_WRITE)
        socket->__foundFull.store(false);
    __set_record(record, pollAble->handle(), state);
    return true;
}

// A send found the socket full while FD_WRITE was not armed, on another thread or in another
// socket's callback: FD_WRITE comes once the socket is writable again.
void SocketPollThread::rearm(PollAble* pollAble, POLLFD& record, uint32_t& state)
{
    Socket* socket = static_cast<Socket*>(pollAble);
    if (pollAble->handle() == INVALID_HANDLE_VALUE || !(socket->events & FD_WRITE) || (state & FD_WRITE))
        return;
    if (socket->__foundFull.exchange(false)) {
        state |= FD_WRITE;
        __set_record(record, pollAble->handle(), state);
    }
}

bool SocketPollThread::dispatch(PollAble* pollAble, POLLFD& record, uint32_t& state)
{
    {
        // Closed by another thread since the poll: its removal is queued, nothing is left to tell.
        __Lock lock(updateLock);
        if (pollAble->handle() == INVALID_HANDLE_VALUE) {
            __set_record(record, -1, state = 0);
            return true;
        }
    }
    int fd = record.fd;
    short r = record.revents;
    // The descriptor was closed behind the thread's back: there are no events to read any more.
    if (r & POLLNVAL)
        return false;
    bool peerClosed = (r & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    bool broken = (r & (POLLHUP | POLLERR)) != 0;

    // The network events that happened, as the armed mask lets them be reported.
    uint32_t happened = 0;
    if (r & POLLIN) {
        if ((state & FD_ACCEPT) && __listening(fd))
            happened |= FD_ACCEPT;
        else if ((state & FD_READ) && (!peerClosed || __pending(fd) > 0))
            happened |= FD_READ;
    }
    if ((r & POLLPRI) && (state & FD_OOB))
        happened |= FD_OOB;
    if ((state & FD_CONNECT) && (r & (POLLOUT | POLLERR | POLLHUP))) {
        // A connection attempt that ended, either way; a failed one is not also a close.
        happened |= FD_CONNECT;
    } else {
        if ((state & FD_WRITE) && (r & POLLOUT))
            happened |= FD_WRITE;
        if (peerClosed && (state & FD_CLOSE))
            happened |= FD_CLOSE;
    }
    // FD_CONNECT, FD_WRITE and FD_CLOSE are told once; FD_WRITE is armed again below. The FD_WRITE
    // told now answers the sends that found the socket full until here.
    state &= ~(happened & (FD_CONNECT | FD_WRITE | FD_CLOSE));
    Socket* socket = static_cast<Socket*>(pollAble);
    if (happened & FD_WRITE)
        socket->__foundFull.store(false);

    if (happened != 0 && !callOnEvent(pollAble, (short)happened))
        return false;

    {
        // onEvent may have closed the socket, and another thread may close it at any time.
        __Lock lock(updateLock);
        fd = pollAble->handle();
    }
    if (fd == INVALID_HANDLE_VALUE || broken) {
        state = 0;
        socket->__foundFull.store(false);
    } else {
        // Once the peer has closed and everything it sent has been taken, input has nothing more
        // to report than the close itself.
        if (peerClosed && __pending(fd) == 0)
            state &= ~(FD_READ | FD_ACCEPT | FD_OOB);
        // A full socket tells by becoming writable again. A send that found it full arms FD_WRITE even
        // when the socket is writable again by now (the peer may have taken everything meanwhile):
        // then the next poll reports it at once.
        if ((socket->events & FD_WRITE) && !(state & FD_WRITE)
            && (socket->__foundFull.exchange(false) || !__writable(fd)))
            state |= FD_WRITE;
    }
    __set_record(record, fd, state);
    return true;
}

} // namespace ZRN_NS
