#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "tests/zrn/net/NetSupport.h"
#include "tests/zrn/net/PollWatcher.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/Exception.h"
#include "zrn/SocketPollThread.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

typedef SocketPollThread SPT;

// What happened to one socket, written on the poll thread and read by the test.
struct Record {
    std::mutex m;
    std::vector<short> events;
    std::string data;
    std::atomic<bool> destroyed{false};
    std::atomic<uint32_t> callbackThread{0};

    std::vector<short> seen() {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
    std::string received() {
        std::lock_guard<std::mutex> g(m);
        return data;
    }
    int count(short event) {
        int n = 0;
        for (short e : seen()) n += (e & event) ? 1 : 0;
        return n;
    }
};

// A socket whose callback records its events, reads what arrived and then runs the test's reply.
class Watched : public Socket {
public:
    typedef std::function<bool(Watched&, short)> Reply;

    explicit Watched(Record& record, Reply reply = nullptr) : record(record), reply(reply) {}
    ~Watched() override { record.destroyed = true; }

    Record& record;
    Reply reply;

protected:
    bool onEvent(short revents, PollThread*) override {
        record.callbackThread = Thread::self();
        std::string got;
        if (revents & SPT::FD_READ) {
            char buf[256];
            size_t n;
            while ((n = recv(buf, sizeof buf, 0)) > 0) got.append(buf, n);
        }
        {
            std::lock_guard<std::mutex> g(record.m);
            record.events.push_back(revents);
            record.data += got;
        }
        return reply ? reply(*this, revents) : true;
    }
};

typedef zrn_test::Watcher<SocketPollThread> Watcher;
typedef zrn_test::Running<SocketPollThread> Running;

// A connected loopback pair whose server side is handed to a poll thread.
struct Line {
    Socket listener, client;
    Watched* served;
    explicit Line(Record& record, Watched::Reply reply = nullptr) {
        unsigned short port = listenOnLoopback(listener);
        client.connect(Socket::Addr("127.0.0.1", port));
        served = ZRN_APP_NEW Watched(record, reply);
        listener.accept(*served);
    }
    void send(const std::string& s) { ASSERT_EQ(s.size(), client.write(s.data(), s.size())); }
    std::string receive(size_t n) {
        std::string got;
        char buf[256];
        while (got.size() < n) {
            size_t r = client.read(buf, std::min(sizeof buf, n - got.size()));
            if (r == 0) break;
            got.append(buf, r);
        }
        return got;
    }
};

TEST(SocketPollThread, AcceptsReadsAndAnswersOnItsOwnThread)
{
    Record listening, served;
    Running r;
    Socket* listener = ZRN_APP_NEW Watched(listening, [&](Watched& self, short ev) {
        if (ev & SPT::FD_ACCEPT) {
            // The accepted connection joins the set from inside the callback.
            Watched* s = ZRN_APP_NEW Watched(served, [](Watched& me, short e) {
                if (e & SPT::FD_READ) {
                    std::string echo = me.record.data;
                    me.send(echo.data(), echo.size(), 0);
                }
                return (e & SPT::FD_CLOSE) == 0;
            });
            self.accept(*s);
            EXPECT_TRUE(r.thread.add(s, SPT::FD_READ | SPT::FD_CLOSE));
        }
        return true;
    });
    unsigned short port = listenOnLoopback(*listener);
    ASSERT_TRUE(r.thread.add(listener, SPT::FD_ACCEPT));

    Socket client;
    client.connect(Socket::Addr("127.0.0.1", port));
    ASSERT_EQ(4u, client.write("ping", 4));
    char buf[4];
    size_t got = 0;
    while (got < 4) {
        size_t n = client.read(buf + got, 4 - got);
        ASSERT_GT(n, 0u);
        got += n;
    }
    EXPECT_EQ("ping", std::string(buf, 4));
    EXPECT_EQ(std::vector<short>{SPT::FD_ACCEPT}, listening.seen());
    EXPECT_EQ(r.thread.thread(), served.callbackThread.load());

    // The peer's close is reported; declining it removes and destroys the socket.
    client.close();
    ASSERT_TRUE(eventually([&] { return served.destroyed.load(); }));
    EXPECT_EQ(1, served.count(SPT::FD_CLOSE));
    EXPECT_FALSE(listening.destroyed);
}

TEST(SocketPollThread, AddSwitchesTheSocketToNonBlocking)
{
    Record record;
    Line line(record);
    Running r;
    r.thread.destroyHandedOver = false;
    ASSERT_EQ(0, fcntl(line.served->handle(), F_GETFL) & O_NONBLOCK);
    ASSERT_TRUE(r.thread.add(line.served, SPT::FD_READ));
    EXPECT_NE(0, fcntl(line.served->handle(), F_GETFL) & O_NONBLOCK);
    r.thread.terminate();
    r.thread.join();
    line.served->destroy();
}

TEST(SocketPollThread, ChangesFromOtherThreadsTakeEffectWhileItWaits)
{
    Record ra, rb;
    Line a(ra), b(rb);
    Running r;
    r.thread.destroyHandedOver = false;
    ASSERT_TRUE(r.thread.add(a.served, SPT::FD_READ));
    a.send("1");
    ASSERT_TRUE(eventually([&] { return ra.received() == "1"; }));

    // Nothing happens on a: b is watched anyway.
    ASSERT_TRUE(r.thread.add(b.served, SPT::FD_READ));
    b.send("2");
    ASSERT_TRUE(eventually([&] { return rb.received() == "2"; }));

    ASSERT_TRUE(r.thread.remove(a.served));
    ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == 1; }));
    a.send("lost");
    b.send("3");
    ASSERT_TRUE(eventually([&] { return rb.received() == "23"; }));
    EXPECT_EQ("1", ra.received());

    r.thread.terminate();
    r.thread.join();
    EXPECT_EQ(2, r.thread.handedOver.load());
    a.served->destroy();
    b.served->destroy();
}

TEST(SocketPollThread, ConnectAndWriteAreToldOnceUntilTheSocketWasFull)
{
    Socket listener;
    unsigned short port = listenOnLoopback(listener);
    Record record;
    std::atomic<bool> fill{false}, waitForDrain{false}, drainedAll{false};
    std::atomic<size_t> sent{0};
    Watched* client = ZRN_APP_NEW Watched(record, [&](Watched& self, short ev) {
        if ((ev & SPT::FD_READ) && fill) {
            // Write until the socket is full: the next FD_WRITE says there is room again.
            static const std::string chunk(65536, 'w');
            size_t n;
            while ((n = self.send(chunk.data(), chunk.size(), 0)) > 0) sent += n;
            fill = false;
            // The peer may take everything before the callback returns: FD_WRITE is due all the same.
            if (waitForDrain) {
                EXPECT_TRUE(eventually([&] { return drainedAll.load(); }));
            }
        }
        return true;
    });
    client->create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    client->setNonblock();
    try {
        client->connect(Socket::Addr("127.0.0.1", port));
    } catch (IOException* e) {
        EXPECT_EQ((unsigned)EINPROGRESS, e->errorNo());
        e->destroy();
    }
    Running r;
    ASSERT_TRUE(r.thread.add(client, SPT::FD_CONNECT | SPT::FD_WRITE | SPT::FD_READ));
    ASSERT_TRUE(eventually([&] { return record.count(SPT::FD_WRITE) == 1; }));
    EXPECT_EQ(SPT::FD_CONNECT, record.seen()[0]);

    // Data from the peer is reported alone: the writable socket is not told again.
    Socket served;
    listener.accept(served);
    ASSERT_EQ(2u, served.write("hi", 2));
    ASSERT_TRUE(eventually([&] { return record.received() == "hi"; }));
    EXPECT_EQ(1, record.count(SPT::FD_CONNECT));
    EXPECT_EQ(1, record.count(SPT::FD_WRITE));

    // Fill the socket, then drain it at the peer: FD_WRITE comes again. The callback fills it on the
    // next FD_READ; again, with the peer taking everything before the callback returns; then this
    // thread fills it while the poll thread waits with FD_WRITE not armed.
    enum Filler { kCallback, kCallbackUntilDrained, kThisThread };
    std::vector<char> sink(1 << 16);
    size_t drained = 0;
    int round = 0;
    for (Filler filler : {kCallback, kCallbackUntilDrained, kThisThread}) {
        SCOPED_TRACE(filler);
        ++round;
        size_t before = sent.load();
        if (filler == kThisThread) {
            static const std::string chunk(65536, 't');
            size_t n;
            while ((n = client->send(chunk.data(), chunk.size(), 0)) > 0) sent += n;
        } else {
            waitForDrain = filler == kCallbackUntilDrained;
            fill = true;
            ASSERT_EQ(1u, served.write("!", 1));
            ASSERT_TRUE(eventually([&] { return !fill; }));
        }
        ASSERT_GT(sent.load(), before);
        while (drained < sent.load()) {
            size_t n = served.read(sink.data(), sink.size());
            ASSERT_GT(n, 0u);
            drained += n;
        }
        drainedAll = true;
        ASSERT_TRUE(eventually([&] { return record.count(SPT::FD_WRITE) == 1 + round; }));
        drainedAll = false;
    }
    EXPECT_EQ(1, record.count(SPT::FD_CONNECT));
}

TEST(SocketPollThread, PeerCloseIsToldOnceAndNotAgain)
{
    Record record, other;
    Line line(record), probe(other);
    Running r;
    ASSERT_TRUE(r.thread.add(line.served, SPT::FD_READ | SPT::FD_CLOSE));
    ASSERT_TRUE(r.thread.add(probe.served, SPT::FD_READ));
    line.send("bye");
    line.client.close();
    ASSERT_TRUE(eventually([&] { return record.count(SPT::FD_CLOSE) == 1; }));
    EXPECT_EQ("bye", record.received());

    // Another socket's event means another pass: the closed one, kept, is not reported again.
    size_t calls = record.seen().size();
    probe.send("p");
    ASSERT_TRUE(eventually([&] { return other.received() == "p"; }));
    probe.send("q");
    ASSERT_TRUE(eventually([&] { return other.received() == "pq"; }));
    EXPECT_EQ(calls, record.seen().size());
    EXPECT_FALSE(record.destroyed);
}

TEST(SocketPollThread, SocketClosedWhileWatchedLeavesTheSet)
{
    Record record, other;
    Line line(record), probe(other);
    Running r;
    r.thread.destroyHandedOver = false;
    ASSERT_TRUE(r.thread.add(line.served, SPT::FD_READ | SPT::FD_CLOSE));
    ASSERT_TRUE(r.thread.add(probe.served, SPT::FD_READ));
    line.served->close();
    // The close wakes a waiting poll; the socket leaves the set without being called back.
    ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == 1; }));
    EXPECT_TRUE(record.seen().empty());
    probe.send("p");
    ASSERT_TRUE(eventually([&] { return other.received() == "p"; }));
    r.thread.terminate();
    r.thread.join();
    line.served->destroy();
    probe.served->destroy();
}

// While the poll thread is busy, another thread closes a watched socket: the connection ends at once,
// but the descriptor number stays taken until the thread has dropped the socket's poll record.
TEST(SocketPollThread, ClosedSocketsNumberIsNotReusedWhileThePollMayStillWatchIt)
{
    Record busyRecord, record;
    std::atomic<bool> inCallback{false}, go{false};
    Line busy(busyRecord, [&](Watched&, short) {
        inCallback = true;
        eventually([&] { return go.load(); });
        return true;
    });
    Line line(record);
    Running r;
    r.thread.destroyHandedOver = false;
    ASSERT_TRUE(r.thread.add(busy.served, SPT::FD_READ));
    ASSERT_TRUE(r.thread.add(line.served, SPT::FD_READ | SPT::FD_CLOSE));
    busy.send("x");
    ASSERT_TRUE(eventually([&] { return inCallback.load(); }));

    int number = line.served->handle();
    line.served->close();
    EXPECT_EQ(INVALID_HANDLE_VALUE, line.served->handle());
    EXPECT_EQ("", line.receive(1));  // the peer sees the close
    int fresh[2];
    ASSERT_EQ(0, ::pipe(fresh));
    EXPECT_NE(number, fresh[0]);
    EXPECT_NE(number, fresh[1]);

    go = true;
    ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == 1; }));
    EXPECT_TRUE(record.seen().empty());
    EXPECT_EQ(-1, ::fcntl(number, F_GETFD));  // given back once the record is gone
    ::close(fresh[0]);
    ::close(fresh[1]);
    r.thread.terminate();
    r.thread.join();
    busy.served->destroy();
    line.served->destroy();
}

// onRemoved runs with no lock of the thread held: a removal callback that takes a lock of the
// application gets it while another thread holds that lock and closes a watched socket. (Were the
// callback run under the thread's lock, the two would wait for each other until the callback gave
// up on its lock.)
TEST(SocketPollThread, RemovalCallbackTakesALockAnotherThreadHoldsWhileClosing)
{
    Record removedRecord, closedRecord;
    Line removed(removedRecord), closed(closedRecord);
    Running r;
    r.thread.destroyHandedOver = false;
    std::mutex application;
    std::atomic<bool> holding{false}, entered{false}, closedInTime{false};
    std::atomic<int> lockTaken{0};
    r.thread.onHandOver = [&](PollAble*) {
        entered = true;
        if (zrn_test::lockWithin(application, std::chrono::seconds(10))) {
            ++lockTaken;
            application.unlock();
        }
    };
    ASSERT_TRUE(r.thread.add(removed.served, SPT::FD_READ));
    ASSERT_TRUE(r.thread.add(closed.served, SPT::FD_READ | SPT::FD_CLOSE));

    std::thread closer([&] {
        std::lock_guard<std::mutex> hold(application);
        holding = true;
        if (!eventually([&] { return entered.load(); })) return;
        closed.served->close();
        closedInTime = lockTaken == 0;
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    ASSERT_TRUE(r.thread.remove(removed.served));
    closer.join();
    EXPECT_TRUE(closedInTime.load());
    // Both callbacks got the lock: the removed socket's once the closer let go, the closed one's after.
    ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == 2; }));
    EXPECT_EQ(2, lockTaken.load());
    EXPECT_EQ("", closed.receive(1));  // the peer sees the close
    r.thread.terminate();
    r.thread.join();
    removed.served->destroy();
    closed.served->destroy();
}

// A callback that declines or throws anything costs only its socket: the others are still served.
TEST(SocketPollThread, DeclinedOrFailedCallbackRemovesTheSocket)
{
    Watched::Reply replies[] = {
        [](Watched&, short) { return false; },
        [](Watched& self, short) -> bool { throw ZRN_APP_NEW IOException(self.toString(), (unsigned)EIO); },
        [](Watched&, short) -> bool { throw ZRN_APP_NEW ParseException(L"no number here"); },
        [](Watched&, short) -> bool { throw std::runtime_error("the callback gave up"); },
        [](Watched&, short) -> bool { throw 42; },
    };
    for (const Watched::Reply& reply : replies) {
        Record record, otherRecord;
        Line line(record, reply), other(otherRecord);
        Running r;
        ASSERT_TRUE(r.thread.add(other.served, SPT::FD_READ));
        ASSERT_TRUE(r.thread.add(line.served, SPT::FD_READ));
        line.send("x");
        ASSERT_TRUE(eventually([&] { return record.destroyed.load(); }));
        EXPECT_EQ(1u, record.seen().size());
        EXPECT_EQ(1, r.thread.handedOver.load());
        other.send("a");
        ASSERT_TRUE(eventually([&] { return otherRecord.received() == "a"; }));
        other.send("b");
        ASSERT_TRUE(eventually([&] { return otherRecord.received() == "ab"; }));
        EXPECT_FALSE(otherRecord.destroyed.load());
        r.thread.terminate();
        EXPECT_EQ(0, r.thread.join());
        EXPECT_TRUE(otherRecord.destroyed.load());
    }
}

TEST(SocketPollThread, TerminateHandsEverySocketOverAndRefusesLaterChanges)
{
    Record ra, rb, rc;
    Line a(ra), b(rb), c(rc);
    Watcher thread;
    thread.start();
    ASSERT_TRUE(thread.add(a.served, SPT::FD_READ));
    a.send("1");
    ASSERT_TRUE(eventually([&] { return ra.received() == "1"; }));
    ASSERT_TRUE(thread.add(b.served, SPT::FD_READ));
    thread.terminate();
    thread.join();
    EXPECT_TRUE(ra.destroyed);
    EXPECT_TRUE(rb.destroyed);
    EXPECT_EQ(2, thread.handedOver.load());

    EXPECT_FALSE(thread.add(c.served, SPT::FD_READ));
    EXPECT_FALSE(thread.remove(c.served));
    EXPECT_FALSE(rc.destroyed);
    c.served->destroy();
}

TEST(SocketPollThread, SocketThatCannotBeWatchedStaysTheCallers)
{
    Record record;
    Watched* closed = ZRN_APP_NEW Watched(record);
    Running r;
#ifdef ZRN_DEBUG
    // A closed socket is a caller error.
    EXPECT_TRUE(failsCheck([&] { r.thread.add(closed, SPT::FD_READ); }));
#else
    try {
        r.thread.add(closed, SPT::FD_READ);
        ADD_FAILURE() << "no IOException";
    } catch (IOException* e) {
        EXPECT_EQ((unsigned)EBADF, e->errorNo());
        e->destroy();
    }
#endif
    r.thread.terminate();
    r.thread.join();
    EXPECT_EQ(0, r.thread.handedOver.load());
    EXPECT_FALSE(record.destroyed);
    closed->destroy();
}

#ifdef ZRN_DEBUG
class NotASocket : public PollAble {
protected:
    bool onEvent(short, PollThread*) override { return true; }
};

TEST(SocketPollThread, OnlySocketsMayBeAdded)
{
    SocketPollThread thread;
    NotASocket other;
    EXPECT_TRUE(failsCheck([&] { thread.add(&other, SPT::FD_READ); }));
}
#endif

// Another thread closes each watched socket while the poll thread is inside its callback, reading it
// one byte a call: every read gets the socket's own bytes or finds it closed, never the bytes of a
// descriptor that took the closed number, and every socket leaves the set once.
TEST(SocketPollThread, CloseFromAnotherThreadWhileTheCallbackReads)
{
    class Reader : public Socket {
    public:
        std::atomic<bool> sawClose{false};
        std::atomic<int> foreign{0};
        std::atomic<Reader*>* inside = nullptr;

    protected:
        bool onEvent(short, PollThread*) override {
            *inside = this;
            try {
                for (;;) {
                    char c;
                    if (recv(&c, 1, 0) == 1 && c != 'a')
                        ++foreign;
                }
            } catch (Exception* e) {  // closed: an IOException, or the check of debug builds
                e->destroy();
            }
            sawClose = true;
            *inside = nullptr;
            return false;
        }
    };
    const int kSockets = 64;
    std::atomic<Reader*> inside{nullptr};
    Socket listener;
    unsigned short port = listenOnLoopback(listener);
    std::vector<Socket*> clients;
    std::vector<Reader*> readers;
    for (int i = 0; i < kSockets; ++i) {
        clients.push_back(ZRN_APP_NEW Socket(String(L"127.0.0.1"), port));
        readers.push_back(ZRN_APP_NEW Reader());
        readers.back()->inside = &inside;
        listener.accept(*readers.back());
    }
    Running r;
    r.thread.destroyHandedOver = false;
    for (Reader* reader : readers)
        ASSERT_TRUE(r.thread.add(reader, SPT::FD_READ));
    const std::string bytes(512, 'a');
    for (Socket* client : clients)
        ASSERT_EQ(bytes.size(), client->write(bytes.data(), bytes.size()));

    // Closes each socket whose callback is reading, then takes new descriptors with other bytes.
    std::vector<int> others;
    for (int closed = 0; closed < kSockets; ++closed) {
        Reader* reading = nullptr;
        ASSERT_TRUE(eventually([&] { return (reading = inside.load()) != nullptr && !reading->sawClose; }));
        reading->close();
        int sv[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        ASSERT_EQ(1, ::write(sv[1], "X", 1));
        others.push_back(sv[0]);
        others.push_back(sv[1]);
        ASSERT_TRUE(eventually([&] { return reading->sawClose.load(); }));
    }
    ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == kSockets; }));
    r.thread.terminate();
    r.thread.join();
    for (Reader* reader : readers) {
        EXPECT_TRUE(reader->sawClose.load());
        EXPECT_EQ(0, reader->foreign.load());
        reader->destroy();
    }
    for (Socket* client : clients)
        client->destroy();
    for (int fd : others)
        ::close(fd);
}

// Each watched socket is closed by its own callback on the poll thread and by another thread at
// once, round after round: one of the two closes takes the descriptor, the other finds it gone,
// each socket leaves the set once and no descriptor is left.
TEST(SocketPollThread, CallbackAndAnotherThreadCloseTheSocketAtOnce)
{
    class Closing : public Socket {
    public:
        std::atomic<Closing*>* inside = nullptr;
        std::atomic<bool> go{false};

    protected:
        bool onEvent(short, PollThread*) override {
            *inside = this;
            while (!go.load())
                std::this_thread::yield();
            try {
                close();
            } catch (Exception* e) {  // closed by the other thread first (the check of debug builds)
                e->destroy();
            }
            return false;
        }
    };
    const int kSockets = 200;
    const size_t descriptors = openDescriptors();
    {
        std::atomic<Closing*> inside{nullptr};
        Socket listener;
        unsigned short port = listenOnLoopback(listener);
        Running r;
        r.thread.destroyHandedOver = false;
        std::vector<Closing*> sockets;
        for (int i = 0; i < kSockets; ++i) {
            Socket client(String(L"127.0.0.1"), port);
            Closing* served = ZRN_APP_NEW Closing();
            served->inside = &inside;
            listener.accept(*served);
            sockets.push_back(served);
            ASSERT_TRUE(r.thread.add(served, SPT::FD_READ));
            ASSERT_EQ(1u, client.write("a", 1));
            Closing* reading = nullptr;
            ASSERT_TRUE(eventually([&] { return (reading = inside.exchange(nullptr)) != nullptr; }));
            ASSERT_EQ(served, reading);
            served->go = true;
            try {
                served->close();
            } catch (Exception* e) {
                e->destroy();
            }
            ASSERT_TRUE(eventually([&] { return r.thread.handedOver.load() == i + 1; }));
            EXPECT_EQ(INVALID_HANDLE_VALUE, served->handle());
        }
        r.thread.terminate();
        r.thread.join();
        EXPECT_EQ(kSockets, r.thread.handedOver.load());
        for (Closing* c : sockets)
            c->destroy();
    }
    EXPECT_EQ(descriptors, openDescriptors());
}

}  // namespace
