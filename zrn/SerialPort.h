// A serial port on a terminal device in raw mode, watched by a SerialPollThread.
#pragma once

#include <cstdint>

#include "zrn/PollThread.h"

namespace ZRN_NS {

class SerialPollThread;

class ZRN_EXPORT SerialPort : public PollAble {
public:
    // The bit rate itself; any rate the system has a setting for may be passed.
    enum BaudRate : int {
        baud110 = 110,
        baud300 = 300,
        baud600 = 600,
        baud1200 = 1200,
        baud2400 = 2400,
        baud4800 = 4800,
        baud9600 = 9600,
        baud19200 = 19200,
        baud38400 = 38400,
        baud57600 = 57600,
        baud115200 = 115200,
    };
    enum ByteSize : int { bits8NoParity = 0, bits7Even = 1, bits7Odd = 2 };
    enum StopBits : int { stopOne = 0, stopTwo = 1 };
    enum FlowControl : int { flowNone = 0, flowRtsCts = 1, flowXonXoff = 2 };

    // purge flags
    static constexpr int PURGE_IN = 1;
    static constexpr int PURGE_OUT = 2;

    // Communication events for SerialPollThread::add. A received character, and a line error or
    // hang-up, can be waited for here; the other events have no descriptor readiness to wait on.
    static constexpr short EV_RXCHAR = 0x0001;
    static constexpr short EV_RXFLAG = 0x0002;
    static constexpr short EV_TXEMPTY = 0x0004;
    static constexpr short EV_CTS = 0x0008;
    static constexpr short EV_DSR = 0x0010;
    static constexpr short EV_RLSD = 0x0020;
    static constexpr short EV_BREAK = 0x0040;
    static constexpr short EV_ERR = 0x0080;
    static constexpr short EV_RING = 0x0100;
    static constexpr short EV_SUPPORTED = EV_RXCHAR | EV_ERR;

    // Opens the port; see open.
    SerialPort(const String& path, int flags, size_t inQueue, size_t outQueue);
    ~SerialPort() override;

    // Opens the terminal device exclusively (a port another opener holds fails with EBUSY) and puts
    // it in raw mode, keeping its line settings' read timing; with File::NONBLOCK a read returns at
    // once with what has arrived. The queue sizes are the driver's own on this system.
    void open(const String& path, int flags, size_t _inQueue, size_t _outQueue);
    void setAttributes(BaudRate baudRate, ByteSize byteSize, StopBits stopBits, FlowControl flowControl);
    // Drops unsent and unread data and closes the port. A port a SerialPollThread watches closes
    // through the thread, which lets it go at its next pass.
    void close() override;
    // Discards received (PURGE_IN) and/or unsent (PURGE_OUT) data.
    void purge(int _flags);
    // True when the port can be opened now for reading and writing and no one else holds it.
    static bool access(const String& path);

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    bool onEvent(short revents, PollThread* pThread) override;

    // The events the last completed wait reported (EV_ bits).
    uint32_t commEvents;

private:
    friend class SerialPollThread;

    // Arms the next wait for the events of the comm mask (PollAble::events); false when the port
    // cannot be waited on (closed, hung up, no event of the mask to wait for).
    bool waitCommEvent();
    // Takes the readiness the poll reported for the armed wait into commEvents.
    void completeCommEvent(short revents);

    // Poll events of the armed wait; 0 when none is armed.
    short __waitEvents;
    // A hang-up has been handed to a callback: the port cannot be waited on any more.
    bool __hangUpReported;
};

} // namespace ZRN_NS
