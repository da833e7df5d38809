#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SerialTestSupport.h"
#include "tests/zrn/Checks.h"
#include "tests/zrn/net/PollWatcher.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/SerialPollThread.h"
#include "zrn/SerialPort.h"

using namespace ZRN_NS;
using namespace serialtest;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

// What happened to one port, written on the poll thread and read by the test.
struct Record {
    std::mutex m;
    std::string data;
    std::vector<uint32_t> events;
    std::atomic<bool> destroyed{false};
    std::atomic<uint32_t> callbackThread{0};

    std::string received() {
        std::lock_guard<std::mutex> g(m);
        return data;
    }
    std::vector<uint32_t> seen() {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
};

class TestPort : public SerialPort {
public:
    enum Reply { keep, drop, fail };

    TestPort(const Pty& pty, Record& record, Reply reply = keep)
        : SerialPort(pty.name(), File::READWRITE | File::NONBLOCK, 64, 64), record(record), reply(reply) {}
    ~TestPort() override { record.destroyed = true; }

    Record& record;
    Reply reply;
    std::function<void()> during;  // runs inside onEvent

protected:
    bool onEvent(short revents, PollThread*) override {
        record.callbackThread = Thread::self();
        std::lock_guard<std::mutex> g(record.m);
        record.events.push_back((uint16_t)revents);
        if (revents & EV_RXCHAR) {
            char buf[64];
            size_t n = read(buf, sizeof buf);
            record.data.append(buf, n);
        }
        if (during) during();
        if (reply == fail) throw ZRN_APP_NEW IOException(path(), (unsigned)EIO);
        return reply == keep;
    }
};

// A poll thread that tells the test which ports it handed over, and keeps them alive on request.
typedef zrn_test::Watcher<SerialPollThread> Watcher;
typedef zrn_test::Running<SerialPollThread> Running;

TEST(SerialPollThread, CallsBackOnArrivingDataOnItsOwnThread)
{
    Pty pty;
    Record record;
    Running r;
    ASSERT_TRUE(r.thread.add(ZRN_APP_NEW TestPort(pty, record), SerialPort::EV_RXCHAR));
    pty.send("hello");
    ASSERT_TRUE(eventually([&] { return record.received() == "hello"; }));
    pty.send(", world");
    ASSERT_TRUE(eventually([&] { return record.received() == "hello, world"; }));
    for (uint32_t e : record.seen()) EXPECT_EQ((uint32_t)SerialPort::EV_RXCHAR, e);
    EXPECT_EQ(r.thread.thread(), record.callbackThread.load());
    EXPECT_FALSE(record.destroyed);
}

TEST(SerialPollThread, DataWaitingBeforeTheAddIsReportedAtOnce)
{
    Pty pty;
    Record record;
    TestPort* port = ZRN_APP_NEW TestPort(pty, record);
    pty.send("early");
    ASSERT_TRUE(eventually([&] { return port->available() == 5; }));
    Running r;
    ASSERT_TRUE(r.thread.add(port, SerialPort::EV_RXCHAR));
    ASSERT_TRUE(eventually([&] { return record.received() == "early"; }));
}

TEST(SerialPollThread, MaskWithoutWaitableEventIsRefusedAndThePortStaysTheCallers)
{
    Pty pty;
    Record record;
    Running r;
    TestPort* port = ZRN_APP_NEW TestPort(pty, record);
    for (short mask : {SerialPort::EV_TXEMPTY, (short)(SerialPort::EV_RXCHAR | SerialPort::EV_CTS),
                       SerialPort::EV_RING}) {
        String text;
        EXPECT_EQ((unsigned)EINVAL, ioErrno([&] { r.thread.add(port, mask); }, &text)) << mask;
        EXPECT_TRUE(text.contains(pty.name()));
    }
    EXPECT_FALSE(record.destroyed);
    // The same port can be added afterwards with a mask that can be waited for.
    ASSERT_TRUE(r.thread.add(port, SerialPort::EV_RXCHAR));
    pty.send("ok");
    ASSERT_TRUE(eventually([&] { return record.received() == "ok"; }));
}

TEST(SerialPollThread, PortWhoseFirstWaitCannotStartIsHandedOver)
{
    Pty pty;
    Record record;
    Running r;
    // An empty mask has nothing to wait for.
    ASSERT_TRUE(r.thread.add(ZRN_APP_NEW TestPort(pty, record), 0));
    ASSERT_TRUE(eventually([&] { return record.destroyed.load(); }));
    EXPECT_TRUE(record.seen().empty());
}

TEST(SerialPollThread, DeclinedOrFailedCallbackRemovesThePort)
{
    for (TestPort::Reply reply : {TestPort::drop, TestPort::fail}) {
        Pty pty;
        Record record;
        Running r;
        ASSERT_TRUE(r.thread.add(ZRN_APP_NEW TestPort(pty, record, reply), SerialPort::EV_RXCHAR));
        pty.send("x");
        ASSERT_TRUE(eventually([&] { return record.destroyed.load(); })) << reply;
        EXPECT_EQ(1u, record.seen().size());
        EXPECT_EQ(1, r.thread.handedOver.load());
    }
}

TEST(SerialPollThread, HangUpIsReportedOnceThenThePortLeaves)
{
    // The line hangs up while the thread waits, while a callback runs (between two waits), or
    // before the port is added at all; each time the hang-up is reported exactly once.
    enum When { waiting, inCallback, beforeAdd };
    const uint32_t rx = SerialPort::EV_RXCHAR, err = SerialPort::EV_ERR;
    struct Case {
        When when;
        short mask;
        std::vector<uint32_t> seen;
    } cases[] = {
        {waiting, (short)(rx | err), {rx, err}},
        {waiting, (short)rx, {rx, 0}},
        {inCallback, (short)(rx | err), {rx, err}},
        {inCallback, (short)rx, {rx, 0}},
        {beforeAdd, (short)(rx | err), {err}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.when << " " << c.mask);
        Pty pty;
        Record record;
        Running r;
        TestPort* port = ZRN_APP_NEW TestPort(pty, record);
        if (c.when == inCallback) port->during = [&] { pty.closeMaster(); };
        if (c.when == beforeAdd) pty.closeMaster();
        ASSERT_TRUE(r.thread.add(port, c.mask));
        if (c.when != beforeAdd) {
            pty.send("z");
            ASSERT_TRUE(eventually([&] { return record.received() == "z"; }));
        }
        if (c.when == waiting) pty.closeMaster();
        ASSERT_TRUE(eventually([&] { return record.destroyed.load(); }));
        EXPECT_EQ(c.seen, record.seen());
    }
}

TEST(SerialPollThread, ChangesFromOtherThreadsTakeEffectWhileItWaits)
{
    Pty a, b;
    Record ra, rb;
    Running r;
    r.thread.destroyHandedOver = false;
    TestPort* pa = ZRN_APP_NEW TestPort(a, ra);
    TestPort* pb = ZRN_APP_NEW TestPort(b, rb);
    ASSERT_TRUE(r.thread.add(pa, SerialPort::EV_RXCHAR));
    a.send("1");
    ASSERT_TRUE(eventually([&] { return ra.received() == "1"; }));

    // The thread waits on a; b is watched without a needing an event.
    ASSERT_TRUE(r.thread.add(pb, SerialPort::EV_RXCHAR));
    b.send("2");
    ASSERT_TRUE(eventually([&] { return rb.received() == "2"; }));

    // Removing a while nothing happens on any port hands it over.
    ASSERT_TRUE(r.thread.remove(pa));
    ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == 1; }));
    a.send("lost");
    b.send("3");
    ASSERT_TRUE(eventually([&] { return rb.received() == "23"; }));
    EXPECT_EQ("1", ra.received());

    // A removal of something never added is ignored.
    ASSERT_TRUE(r.thread.remove(pa));
    b.send("4");
    ASSERT_TRUE(eventually([&] { return rb.received() == "234"; }));
    EXPECT_EQ(1, r.thread.handedOver.load());

    r.thread.terminate();
    r.thread.join();
    EXPECT_EQ(2, r.thread.handedOver.load());
    pa->destroy();
    pb->destroy();
}

// A watched port closed by another thread while the thread waits, or by its own callback, leaves
// the set without a further callback.
TEST(SerialPollThread, PortClosedWhileWatchedLeavesTheSet)
{
    for (bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback);
        Pty line, other;
        Record record, otherRecord;
        Running r;
        r.thread.destroyHandedOver = false;
        TestPort* port = ZRN_APP_NEW TestPort(line, record);
        TestPort* probe = ZRN_APP_NEW TestPort(other, otherRecord);
        if (fromCallback) port->during = [&] { port->close(); };
        ASSERT_TRUE(r.thread.add(port, SerialPort::EV_RXCHAR));
        ASSERT_TRUE(r.thread.add(probe, SerialPort::EV_RXCHAR));
        if (fromCallback) {
            line.send("a");
            ASSERT_TRUE(eventually([&] { return record.received() == "a"; }));
        } else {
            port->close();
        }
        ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == 1; }));
        EXPECT_EQ(INVALID_HANDLE_VALUE, port->handle());
        EXPECT_TRUE(SerialPort::access(line.name()));
        line.send("b");
        other.send("p");
        ASSERT_TRUE(eventually([&] { return otherRecord.received() == "p"; }));
        EXPECT_EQ(fromCallback ? 1u : 0u, record.seen().size());
        r.thread.terminate();
        r.thread.join();
        port->destroy();
        probe->destroy();
    }
}

// While the poll thread is busy with another port, a watched port is closed from the test's thread:
// the port is free for another opener at once, but its descriptor number stays taken until the
// thread has dropped the port's poll record.
TEST(SerialPollThread, ClosedPortsNumberIsNotReusedWhileThePollMayStillWatchIt)
{
    Pty busyLine, line;
    Record busyRecord, record;
    std::atomic<bool> inCallback{false}, go{false};
    TestPort* busy = ZRN_APP_NEW TestPort(busyLine, busyRecord);
    busy->during = [&] {
        inCallback = true;
        eventually([&] { return go.load(); });
    };
    TestPort* port = ZRN_APP_NEW TestPort(line, record);
    Running r;
    r.thread.destroyHandedOver = false;
    ASSERT_TRUE(r.thread.add(busy, SerialPort::EV_RXCHAR));
    ASSERT_TRUE(r.thread.add(port, SerialPort::EV_RXCHAR));
    busyLine.send("x");
    ASSERT_TRUE(eventually([&] { return inCallback.load(); }));

    int number = port->handle();
    port->close();
    EXPECT_EQ(INVALID_HANDLE_VALUE, port->handle());
    EXPECT_TRUE(SerialPort::access(line.name()));
    int fresh[2];
    ASSERT_EQ(0, ::pipe(fresh));
    EXPECT_NE(number, fresh[0]);
    EXPECT_NE(number, fresh[1]);
    line.send("late");

    go = true;
    ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == 1; }));
    EXPECT_TRUE(record.seen().empty());
    EXPECT_EQ(-1, ::fcntl(number, F_GETFD));  // given back once the record is gone
    ::close(fresh[0]);
    ::close(fresh[1]);
    r.thread.terminate();
    r.thread.join();
    busy->destroy();
    port->destroy();
}

TEST(SerialPollThread, TerminateHandsEveryPortOverAndRefusesLaterChanges)
{
    Pty a, b, c;
    Record ra, rb, rc;
    Watcher thread;
    thread.start();
    ASSERT_TRUE(thread.add(ZRN_APP_NEW TestPort(a, ra), SerialPort::EV_RXCHAR));
    ASSERT_TRUE(thread.add(ZRN_APP_NEW TestPort(b, rb), SerialPort::EV_RXCHAR));
    thread.terminate();
    thread.join();
    EXPECT_TRUE(ra.destroyed);
    EXPECT_TRUE(rb.destroyed);
    EXPECT_EQ(2, thread.handedOver.load());

    TestPort* late = ZRN_APP_NEW TestPort(c, rc);
    EXPECT_FALSE(thread.add(late, SerialPort::EV_RXCHAR));
    EXPECT_FALSE(thread.remove(late));
    EXPECT_FALSE(rc.destroyed);
    late->destroy();
}

#ifdef ZRN_DEBUG
// Any poll-able object that is not a serial port.
class NotAPort : public PollAble {
protected:
    bool onEvent(short, PollThread*) override { return true; }
};

TEST(SerialPollThread, OnlySerialPortsMayBeAdded)
{
    SerialPollThread thread;
    NotAPort other;
    EXPECT_TRUE(zrn_test::failsCheck([&] { thread.add(&other, SerialPort::EV_RXCHAR); }));
}
#endif

} // namespace
