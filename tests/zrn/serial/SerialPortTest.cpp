/*
 * Checks SerialPort against a pseudo-terminal whose master end plays the far side of the line. The
 * tests cover raw-mode settings, byte-for-byte transfer both ways, line settings, purging,
 * exclusive opening, cleanup after failed opens and reopening. Settings are read back through
 * pty.keep, the slave descriptor the Pty holds for its whole life, so they show what the device
 * itself keeps rather than what the port asked for. ioErrno runs a throwing call and yields its
 * errno and message, which must name the path.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "SerialTestSupport.h"
#include "tests/zrn/Checks.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/File.h"
#include "zrn/SerialPort.h"

using namespace ZRN_NS;
using namespace serialtest;
using zrn_test::failsCheck;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

// Works on any descriptor: the tests pass both the port's own handle and pty.keep.
struct termios settingsOf(int fd)
{
    struct termios t;
    EXPECT_EQ(0, tcgetattr(fd, &t));
    return t;
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the directory's own
// descriptor. Those extras are the same on every call, so only before-and-after comparisons mean
// anything.
size_t openDescriptors()
{
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

TEST(SerialPort, OpensInRawModeAndCarriesEveryByteBothWays)
{
    Pty pty;
    SerialPort port(pty.name(), File::READWRITE, 4096, 4096);
    EXPECT_EQ(pty.name(), port.path());
    EXPECT_EQ(port.className() + L" " + pty.name(), port.toString());

    // Raw mode means no canonical line editing, echo, signal keys or input and output translation,
    // with the receiver on and modem lines ignored.
    struct termios t = settingsOf(port.handle());
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(0u, t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON));
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    EXPECT_EQ((tcflag_t)(CLOCAL | CREAD), t.c_cflag & (CLOCAL | CREAD));

    // Every byte value, line ends and flow-control characters included, arrives unchanged.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += (char)c;

    // A write may accept fewer bytes than offered, so the loop advances by each return value until
    // all 256 bytes are out.
    size_t written = 0;
    while (written < all.size())
        written += port.write(all.data() + written, all.size() - written);
    EXPECT_EQ(all, pty.receive(all.size()));

    pty.send(all);
    std::string got;
    // Bytes arrive in pieces of any size. A read that returns nothing ends the test rather than
    // spinning forever.
    while (got.size() < all.size()) {
        char buf[300];
        size_t n = port.read(buf, sizeof buf);
        ASSERT_GT(n, 0u);
        got.append(buf, n);
    }
    EXPECT_EQ(all, got);
}

TEST(SerialPort, ReadTimingKeptUnlessReadsShouldReturnAtOnce)
{
    // The blocking case keeps the VMIN 5 and VTIME 7 preset on the device. The non-blocking case
    // gets 0 and 0, so reads never wait.
    struct Case {
        int flags;
        cc_t vmin, vtime;
    } cases[] = {
        {File::READWRITE, 5, 7},
        {File::READWRITE | File::NONBLOCK, 0, 0},
    };
    for (const Case& c : cases) {
        Pty pty;
        // The timing is preset on the kept slave before the port opens, so the port finds it as
        // existing state.
        struct termios preset = settingsOf(pty.keep);
        preset.c_cc[VMIN] = 5;
        preset.c_cc[VTIME] = 7;
        ASSERT_EQ(0, tcsetattr(pty.keep, TCSANOW, &preset));

        SerialPort port(pty.name(), c.flags, 16, 16);
        struct termios t = settingsOf(port.handle());
        EXPECT_EQ(c.vmin, t.c_cc[VMIN]) << c.flags;
        EXPECT_EQ(c.vtime, t.c_cc[VTIME]) << c.flags;
        if (c.flags & File::NONBLOCK) {
            // Nothing has arrived: the read returns at once, empty.
            char buf[4];
            // With nothing waiting, a non-blocking read returns 0 rather than failing.
            EXPECT_EQ(0u, port.read(buf, sizeof buf));
            pty.send("ab");
            ASSERT_TRUE(eventually([&] { return port.available() == 2; }));
            EXPECT_EQ(2u, port.read(buf, sizeof buf));
        }
    }
}

TEST(SerialPort, LineSettingsReachTheDevice)
{
    // A pseudo-terminal always keeps 8 data bits without a parity bit; the parity sense, the parity
    // check, the rate, the stop bits and the flow control are what it holds as set.
    struct Case {
        // The expectations read byteSize 0 as no parity check, 1 as an even-parity check and 2 as
        // an odd-parity check. For stopBits, 1 means two stop bits and 0 means one. For flow, 0 is
        // none, 1 is RTS/CTS and 2 is XON/XOFF.
        SerialPort::BaudRate baud;
        int byteSize, stopBits, flow;
        speed_t speed;
        bool odd, check, twoStops, rtsCts, xonXoff;
    } cases[] = {
        {SerialPort::baud9600, 1, 1, 0, B9600, false, true, true, false, false},
        {SerialPort::baud19200, 2, 0, 1, B19200, true, true, false, true, false},
        {SerialPort::baud115200, 0, 0, 2, B115200, false, false, false, false, true},
        {(SerialPort::BaudRate)230400, 0, 1, 0, B230400, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        Pty pty;
        SerialPort port(pty.name(), File::READWRITE, 16, 16);
        port.setAttributes(c.baud, (SerialPort::ByteSize)c.byteSize, (SerialPort::StopBits)c.stopBits,
                           (SerialPort::FlowControl)c.flow);
        struct termios t = settingsOf(pty.keep);
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(c.speed, cfgetospeed(&t));
        EXPECT_EQ(c.speed, cfgetispeed(&t));
        EXPECT_EQ(c.odd, (t.c_cflag & PARODD) != 0);
        EXPECT_EQ(c.check, (t.c_iflag & INPCK) != 0);
        EXPECT_EQ(c.twoStops, (t.c_cflag & CSTOPB) != 0);
        EXPECT_EQ(c.rtsCts, (t.c_cflag & CRTSCTS) != 0);
        // XON/XOFF counts as set only when both output and input flow control are on.
        EXPECT_EQ(c.xonXoff, (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF));
    }
}

TEST(SerialPort, SettingsLeftAloneKeepWhatThePortHas)
{
    Pty pty;
    SerialPort port(pty.name(), File::READWRITE, 16, 16);
    port.setAttributes(SerialPort::baud9600, SerialPort::bits7Odd, SerialPort::stopTwo, SerialPort::flowRtsCts);
    // No flow control and out-of-range sizes change neither the flow control, the parity sense nor
    // the stop bits.
    port.setAttributes(SerialPort::baud4800, (SerialPort::ByteSize)7, (SerialPort::StopBits)9, SerialPort::flowNone);
    struct termios t = settingsOf(pty.keep);
    EXPECT_EQ((speed_t)B4800, cfgetospeed(&t));
    EXPECT_NE(0u, t.c_cflag & CRTSCTS);
    EXPECT_NE(0u, t.c_cflag & PARODD);
    EXPECT_NE(0u, t.c_cflag & CSTOPB);
}

TEST(SerialPort, RateWithoutSystemSettingIsRefusedAndChangesNothing)
{
    Pty pty;
    SerialPort port(pty.name(), File::READWRITE, 16, 16);
    port.setAttributes(SerialPort::baud2400, SerialPort::bits8NoParity, SerialPort::stopOne, SerialPort::flowNone);
    String text;
    EXPECT_EQ((unsigned)EINVAL, ioErrno([&] {
                  // 14400 has no termios speed, so the call throws EINVAL. The checks after it
                  // show that none of its other settings reached the device either: the rate stays
                  // 2400, with one stop bit and no parity check.
                  port.setAttributes((SerialPort::BaudRate)14400, SerialPort::bits7Even, SerialPort::stopTwo,
                                     SerialPort::flowXonXoff);
              }, &text));
    EXPECT_TRUE(text.contains(pty.name()));
    struct termios t = settingsOf(pty.keep);
    EXPECT_EQ((speed_t)B2400, cfgetospeed(&t));
    EXPECT_EQ(0u, t.c_cflag & CSTOPB);
    EXPECT_EQ(0u, t.c_iflag & INPCK);
}

TEST(SerialPort, PurgeDiscardsWhatHasArrived)
{
    Pty pty;
    SerialPort port(pty.name(), File::READWRITE | File::NONBLOCK, 16, 16);
    pty.send("stale");
    ASSERT_TRUE(eventually([&] { return port.available() == 5; }));
    // Purging both directions drops the five waiting bytes, so available goes from 5 to 0.
    port.purge(SerialPort::PURGE_IN | SerialPort::PURGE_OUT);
    EXPECT_EQ(0u, port.available());
    char buf[8];
    EXPECT_EQ(0u, port.read(buf, sizeof buf));

    // The line works on after the purge.
    pty.send("new");
    ASSERT_TRUE(eventually([&] { return port.available() == 3; }));
    EXPECT_EQ(3u, port.read(buf, sizeof buf));
    EXPECT_EQ(0, memcmp(buf, "new", 3));
    // Purging one direction at a time on an empty line is accepted.
    port.purge(SerialPort::PURGE_OUT);
    port.purge(SerialPort::PURGE_IN);
}

TEST(SerialPort, AccessAndExclusiveOpen)
{
    Pty pty;
    EXPECT_TRUE(SerialPort::access(pty.name()));
    // access leaves the port free.
    EXPECT_TRUE(SerialPort::access(pty.name()));
    {
        SerialPort port(pty.name(), File::READWRITE, 16, 16);
        EXPECT_FALSE(SerialPort::access(pty.name()));
        String text;
        // A second open while the port is held fails with EBUSY and leaves the first holder
        // reading normally.
        EXPECT_EQ((unsigned)EBUSY, ioErrno([&] { SerialPort second(pty.name(), File::READWRITE, 16, 16); }, &text));
        EXPECT_TRUE(text.contains(pty.name()));
        // The holder is unharmed.
        pty.send("x");
        char c;
        EXPECT_EQ(1u, port.read(&c, 1));
    }
    EXPECT_TRUE(SerialPort::access(pty.name()));
    EXPECT_FALSE(SerialPort::access(String(L"/nonexistent/port", (size_t)-1)));
}

TEST(SerialPort, OpenFailuresLeaveNothingOpen)
{
    // mkstemp makes a regular file; opening it as a port must fail with ENOTTY because it is no
    // terminal.
    char file[] = "/tmp/zrn-serial-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    String regular(std::wstring(file, file + strlen(file)).c_str(), (size_t)-1);

    struct Case {
        String path;
        unsigned error;
    } cases[] = {
        {String(L"/nonexistent/port", (size_t)-1), (unsigned)ENOENT},
        {regular, (unsigned)ENOTTY},
    };
    // Equal counts before and after show that each failed constructor closed whatever it had
    // opened.
    size_t before = openDescriptors();
    for (const Case& c : cases) {
        String text;
        EXPECT_EQ(c.error, ioErrno([&] { SerialPort port(c.path, File::READWRITE, 16, 16); }, &text));
        EXPECT_TRUE(text.contains(c.path));
    }
    EXPECT_EQ(before, openDescriptors());
    // Nothing holds the file either.
    EXPECT_TRUE(SerialPort::access(regular));
    unlink(file);
}

TEST(SerialPort, ReopenMovesToTheNewPort)
{
    Pty first, second;
    SerialPort port(first.name(), File::READWRITE, 16, 16);
    // Reopening releases the first port, so the first becomes accessible again while the second is
    // held.
    port.open(second.name(), File::READWRITE, 16, 16);
    EXPECT_EQ(second.name(), port.path());
    EXPECT_TRUE(SerialPort::access(first.name()));
    EXPECT_FALSE(SerialPort::access(second.name()));
}

#ifdef ZRN_DEBUG
TEST(SerialPort, CallerErrorsAreAssertions)
{
    Pty pty;
    SerialPort port(pty.name(), File::READWRITE, 16, 16);
    // Debug builds reject a purge mask of 0 or 4, a zero first buffer size and a purge after
    // close.
    EXPECT_TRUE(failsCheck([&] { port.purge(0); }));
    EXPECT_TRUE(failsCheck([&] { port.purge(4); }));
    EXPECT_TRUE(failsCheck([&] { SerialPort other(pty.name(), File::READWRITE, 0, 16); }));
    port.close();
    EXPECT_TRUE(failsCheck([&] { port.purge(1); }));
}
#endif

} // namespace
