#define ZRN_SOURCE_FILE "zrn/SerialPollThread"
#include "zrn/SerialPollThread.h"

#include <cerrno>

#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/SerialPort.h"

namespace ZRN_NS {

bool SerialPollThread::add(PollAble* _pPollAble, short events)
{
    // Any class derived from SerialPort: that is where callers put their onEvent.
    ZRN_ASSERT(dynamic_cast<SerialPort*>(_pPollAble) != NULL);
    Thread::SingleLock<Thread::Mutex> lock(updateLock);
    if (terminated)
        return false;
    if ((events & ~SerialPort::EV_SUPPORTED) != 0)
        throw ZRN_NEW IOException(_pPollAble->toString(), (unsigned)EINVAL);
    if (!PollThread::add(_pPollAble, events))
        return false;
    watch(_pPollAble);
    return true;
}

bool SerialPollThread::arm(PollAble* pollAble, POLLFD& record, uint32_t& /*state*/)
{
    SerialPort* port = static_cast<SerialPort*>(pollAble);
    if (!port->waitCommEvent())
        return false;
    record = POLLFD(port->handle(), port->__waitEvents);
    return true;
}

bool SerialPollThread::dispatch(PollAble* pollAble, POLLFD& record, uint32_t& state)
{
    typedef Thread::SingleLock<Thread::Mutex> Lock;
    SerialPort* port = static_cast<SerialPort*>(pollAble);
    {
        Lock lock(updateLock);
        // Closed by another thread since the poll: its removal is queued, nothing is left to tell.
        if (port->handle() == INVALID_HANDLE_VALUE) {
            record = POLLFD(-1, 0);
            return true;
        }
        port->completeCommEvent(record.revents);
    }
    // Nothing is waited for until the next wait is armed.
    record.events = 0;
    if (!callOnEvent(port, (short)port->commEvents))
        return false;
    // onEvent may have closed the port, and another thread may close it at any time.
    Lock lock(updateLock);
    if (port->handle() == INVALID_HANDLE_VALUE) {
        record = POLLFD(-1, 0);
        return true;
    }
    return arm(port, record, state);
}

} // namespace ZRN_NS
