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
    return PollThread::add(_pPollAble, events);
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
    SerialPort* port = static_cast<SerialPort*>(pollAble);
    port->completeCommEvent(record.revents);
    // Nothing is waited for until the next wait is armed.
    record.events = 0;
    if (!callOnEvent(port, (short)port->commEvents))
        return false;
    return arm(port, record, state);
}

} // namespace ZRN_NS
