// A poll thread over serial ports: each port is called back with the communication events it was
// added for, and other threads' changes take effect at once, even while the thread waits.
#pragma once

#include "zrn/EventPollThread.h"

namespace ZRN_NS {

class ZRN_EXPORT SerialPollThread : public __EventPollThread {
public:
    explicit SerialPollThread(const wchar_t* name = NULL) : __EventPollThread(name) {}

    // Queues a SerialPort for watching; events is its comm mask (SerialPort::EV_ bits). A mask with
    // an event that cannot be waited for throws IOException (EINVAL) before anything is queued, and
    // the port stays the caller's. A port whose first wait cannot start is handed to onRemoved.
    bool add(PollAble* _pPollAble, short events) override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    bool arm(PollAble* pollAble, POLLFD& record, uint32_t& state) override;
    bool dispatch(PollAble* pollAble, POLLFD& record, uint32_t& state) override;
};

} // namespace ZRN_NS
