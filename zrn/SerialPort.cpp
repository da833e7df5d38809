#define ZRN_SOURCE_FILE "zrn/SerialPort"
#include "zrn/SerialPort.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/__IoSupport.h"

namespace ZRN_NS {

// Opens a terminal device without waiting for its carrier; -1 with errno on failure.
static int __open_port(const ByteString& path, int oflags)
{
    int fd;
    do {
        fd = ::open(path.data(), oflags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Raw mode with the receiver on and the modem lines ignored. The read timing (VMIN, VTIME) is kept,
// or set so that a read returns at once with what has arrived; 0 or the errno of the failing call.
static int __make_raw(int fd, bool readAtOnce)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return errno;
    cc_t vmin = t.c_cc[VMIN], vtime = t.c_cc[VTIME];
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = readAtOnce ? 0 : vmin;
    t.c_cc[VTIME] = readAtOnce ? 0 : vtime;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return errno;
    // The descriptor was opened non-blocking only so that the open could not wait for a carrier.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

struct __Speed {
    int rate;
    speed_t speed;
};

static const __Speed __SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

static bool __speed_of(int rate, speed_t* speed)
{
    for (const __Speed& s : __SPEEDS) {
        if (s.rate == rate) {
            *speed = s.speed;
            return true;
        }
    }
    return false;
}

SerialPort::SerialPort(const String& path, int flags, size_t inQueue, size_t outQueue)
    : commEvents(0), __waitEvents(0), __hangUpReported(false)
{
    open(path, flags, inQueue, outQueue);
}

SerialPort::~SerialPort() {}

void SerialPort::open(const String& path, int flags, size_t _inQueue, size_t _outQueue)
{
    ZRN_ASSERT(_inQueue > 0 && _outQueue > 0);
    // The system's terminal queues have a size of their own.
    (void)_inQueue;
    (void)_outQueue;
    if (__handle != INVALID_HANDLE_VALUE)
        close();
    __hangUpReported = false;

    ByteString sysPath = __sys_path(path);
    int access = flags & (READONLY | WRITEONLY | READWRITE);
    int fd = __open_port(sysPath, access == READWRITE ? O_RDWR : access == WRITEONLY ? O_WRONLY : O_RDONLY);
    if (fd < 0)
        throw ZRN_NEW IOException(path, (unsigned)errno);
    // A port has one user at a time; a second opener is refused as the device being busy.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        throw ZRN_NEW IOException(path, (unsigned)err);
    }
    try {
        File::open(fd, flags, true);
    } catch (Exception*) {
        ::close(fd);
        throw;
    }
    __name = path;

    int err = __make_raw(fd, (flags & NONBLOCK) != 0);
    if (err != 0) {
        try {
            close();
        } catch (Exception* e) {
            e->destroy();
        }
        throw ZRN_NEW IOException(path, (unsigned)err);
    }
}

void SerialPort::close()
{
    if (__handle != INVALID_HANDLE_VALUE && __fileType == typeCommPort)
        tcflush(__handle, TCIOFLUSH);
    if (!closeWatched())
        File::close();
}

void SerialPort::setAttributes(BaudRate baudRate, ByteSize byteSize, StopBits stopBits, FlowControl flowControl)
{
    struct termios t;
    if (tcgetattr(__handle, &t) != 0)
        throw ZRN_NEW IOException(toString(), (unsigned)errno);

    speed_t speed;
    if (!__speed_of(baudRate, &speed))
        throw ZRN_NEW IOException(toString(), (unsigned)EINVAL);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);

    switch (byteSize) {
    case bits8NoParity:
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD)) | CS8;
        break;
    case bits7Even:
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARODD)) | CS7 | PARENB;
        break;
    case bits7Odd:
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD;
        break;
    }
    // The parity check follows the parity: on with a parity bit, off without one.
    if (t.c_cflag & PARENB)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~INPCK;

    if (stopBits == stopOne)
        t.c_cflag &= ~CSTOPB;
    else if (stopBits == stopTwo)
        t.c_cflag |= CSTOPB;

    if (flowControl == flowRtsCts)
        t.c_cflag |= CRTSCTS;
    else if (flowControl == flowXonXoff)
        t.c_iflag |= IXON | IXOFF;

    if (tcsetattr(__handle, TCSANOW, &t) != 0)
        throw ZRN_NEW IOException(toString(), (unsigned)errno);
}

void SerialPort::purge(int _flags)
{
    ZRN_CHECK_(ZRN_SOURCE_W, __handle != INVALID_HANDLE_VALUE, L"__handle != ((HANDLE) (LONG_PTR)-1)", nullptr);
    ZRN_ASSERT(1 <= _flags && _flags <= 3);
    int queue = (_flags & PURGE_IN) ? ((_flags & PURGE_OUT) ? TCIOFLUSH : TCIFLUSH) : TCOFLUSH;
    if ((_flags & (PURGE_IN | PURGE_OUT)) != 0 && tcflush(__handle, queue) != 0)
        throw ZRN_NEW IOException(toString(), (unsigned)errno);
}

bool SerialPort::access(const String& path)
{
    int fd = __open_port(__sys_path(path), O_RDWR);
    if (fd < 0)
        return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

bool SerialPort::onEvent(short /*revents*/, PollThread* /*pThread*/)
{
    return true;
}

// What a poll reports for the EV_ bits of a mask.
static short __poll_events(short mask)
{
    return (mask & SerialPort::EV_RXCHAR) ? POLLIN : 0;
}

bool SerialPort::waitCommEvent()
{
    __waitEvents = 0;
    commEvents = 0;
    int err = 0;
    struct pollfd now = {__handle, __poll_events(events), 0};
    if (__handle == INVALID_HANDLE_VALUE || (events & EV_SUPPORTED) == 0)
        err = EINVAL;
    else if (::poll(&now, 1, 0) < 0)
        err = errno;
    else if (now.revents & POLLNVAL)
        err = EBADF;
    // A hang-up is for good and is reported once: a line that hung up between two waits is armed
    // so that the next poll reports it at once; after that no further wait can start.
    else if ((now.revents & (POLLHUP | POLLERR)) && __hangUpReported)
        err = EIO;
    if (err != 0) {
        ZRN_TRACE(L"WaitCommEvent: %d\n", err);
        return false;
    }
    // Readiness that is already there is reported by the next poll at once.
    __waitEvents = now.events;
    return true;
}

void SerialPort::completeCommEvent(short revents)
{
    uint32_t ev = 0;
    bool hungUp = (revents & (POLLHUP | POLLERR)) != 0;
    // A line that hung up reads as ready with nothing to read: that is no character.
    if ((revents & POLLIN) && (events & EV_RXCHAR) && (!hungUp || available() > 0))
        ev |= EV_RXCHAR;
    if (hungUp && (events & EV_ERR))
        ev |= EV_ERR;
    if (hungUp)
        __hangUpReported = true;
    commEvents = ev;
    __waitEvents = 0;
}

} // namespace ZRN_NS
