/*
 * Tests PollThread with PipeEnd objects, each the read end of a pipe that gets one POLLIN event
 * per byte written. An object is added with an event mask and receives onEvent calls. It is handed
 * to onRemoved when onEvent returns false or throws, when a remove is applied, or at terminate;
 * the tests check it is handed over once. JournalThread records each hand-over in a Journal
 * guarded by its mutex, which both the poll thread and the test thread use. The poll thread runs
 * on its own, so tests wait on the journal with eventually(). Stop terminates and joins a started
 * thread on every way out of a test, including a failed ASSERT.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/zrn/net/NetSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/PollThread.h"
#include "zrn/StringWriter.h"

using namespace ZRN_NS;
using zrn_test::eventually;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

// What the poll thread did with each object, by name.
struct Journal {
    // Guards every map below, since the poll thread writes them while the test thread reads them.
    std::mutex m;
    std::map<int, int> events;     // onEvent calls
    std::map<int, int> removed;    // onRemoved calls
    // Set by the PipeEnd destructor.
    std::map<int, bool> destroyed;
    // The id of the thread that ran onRemoved for each object.
    std::map<int, uint32_t> removedOn;

    // The count is checked first, so an id never recorded reads as 0.
    int count(std::map<int, int>& of, int id) {
        std::lock_guard<std::mutex> g(m);
        return of.count(id) ? of[id] : 0;
    }
    bool isDestroyed(int id) {
        std::lock_guard<std::mutex> g(m);
        return destroyed.count(id) && destroyed[id];
    }
};

// The read end of a pipe; a byte written to the other end is one event.
class PipeEnd : public PollAble {
public:
    // fail throws an IOException, the others what their names say.
    enum Reply { keep, drop, fail, failParse, failStd, failInt };

    // The read end becomes the polled handle, and the write end is kept for poke(). If the pipe
    // cannot be made, the test aborts. __name appears in the text of the IOException that the fail
    // reply throws.
    PipeEnd(int id, Journal& journal, Reply reply = keep) : id(id), journal(journal), reply(reply) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) abort();
        __handle = fds[0];
        writeEnd = fds[1];
        __name = String::format(L"pipe #%d", id);
    }
    // Closes only the write end, then marks the object destroyed under the journal lock so the
    // test thread can see it.
    ~PipeEnd() override {
        ::close(writeEnd);
        std::lock_guard<std::mutex> g(journal.m);
        journal.destroyed[id] = true;
    }
    // One byte written is one POLLIN event.
    void poke() { ASSERT_EQ(1, ::write(writeEnd, "x", 1)); }

    const int id;
    Journal& journal;
    Reply reply;
    // Used to hold the poll thread inside a callback.
    std::function<void()> during;  // runs inside onEvent

protected:
    // Reads the byte so the pipe is not readable again, since poll reports readiness for as long
    // as data remains. The event is counted before during and the reply run, so a reply that
    // throws is still counted. keep returns true and keeps the object; drop returns false.
    bool onEvent(short revents, PollThread*) override {
        char c;
        if (revents & POLLIN) (void)::read(__handle, &c, 1);
        {
            std::lock_guard<std::mutex> g(journal.m);
            ++journal.events[id];
        }
        if (during) during();
        switch (reply) {
        case fail: throw ZRN_APP_NEW IOException(__name, (unsigned)EIO);
        case failParse: throw ZRN_APP_NEW ParseException(L"no number here");
        case failStd: throw std::runtime_error("the callback gave up");
        case failInt: throw 42;
        default: return reply == keep;
        }
    }

private:
    int writeEnd;
};

// Records every hand-over, then lets the default destroy the object (or keeps it alive).
class JournalThread : public PollThread {
public:
    // With destroys set to false, objects stay alive after hand-over and the test owns them.
    explicit JournalThread(Journal& journal, bool destroys = true)
        : PollThread(L"poller"), journal(journal), destroys(destroys) {}
    std::function<void(PollAble*)> onHandOver;

protected:
    // Records the hand-over under the journal lock, then runs the hook outside that lock. The base
    // onRemoved destroys the object.
    void onRemoved(PollAble* p) override {
        int id = static_cast<PipeEnd*>(p)->id;
        {
            std::lock_guard<std::mutex> g(journal.m);
            ++journal.removed[id];
            journal.removedOn[id] = Thread::self();
        }
        if (onHandOver) onHandOver(p);
        if (destroys) PollThread::onRemoved(p);
    }

private:
    Journal& journal;
    bool destroys;
};

// Calls terminate only if the thread is still running, and join only if it was started.
struct Stop {
    JournalThread& t;
    ~Stop() {
        if (t.started()) {
            if (!t.isTerminated()) t.terminate();
            t.join();
        }
    }
};

}  // namespace

// The keeper takes two events and stays. The leaver is handed over after its first event, on the
// poll thread. Terminate then hands over the keeper, and join returns 0.
TEST(PollThreadTest, EventsReachTheObjectUntilItAsksToLeave) {
    Journal j;
    JournalThread t(j);
    Stop stop{t};
    t.start();
    PipeEnd* keeper = ZRN_APP_NEW PipeEnd(1, j, PipeEnd::keep);
    PipeEnd* leaver = ZRN_APP_NEW PipeEnd(2, j, PipeEnd::drop);
    ASSERT_TRUE(t.add(keeper, POLLIN));
    ASSERT_TRUE(t.add(leaver, POLLIN));

    keeper->poke();
    ASSERT_TRUE(eventually([&] { return j.count(j.events, 1) == 1; }));
    keeper->poke();
    ASSERT_TRUE(eventually([&] { return j.count(j.events, 1) == 2; }));
    EXPECT_EQ(0, j.count(j.removed, 1));

    // False from onEvent: handed over and destroyed by the default onRemoved, on the poll thread.
    leaver->poke();
    ASSERT_TRUE(eventually([&] { return j.isDestroyed(2); }));
    EXPECT_EQ(1, j.count(j.events, 2));
    EXPECT_EQ(1, j.count(j.removed, 2));
    EXPECT_NE(Thread::self(), j.removedOn[2]);

    t.terminate();
    EXPECT_EQ(0, t.join());
    EXPECT_EQ(1, j.count(j.removed, 1));
    EXPECT_TRUE(j.isDestroyed(1));
}

// Whatever a callback throws, its object is handed over and the exception traced (debug builds);
// the thread goes on serving the others and ends normally.
TEST(PollThreadTest, AnyExceptionFromCallbackCostsOnlyThatObject) {
    // Each case throws a different kind of exception and gives the text the trace must contain. A
    // standard exception adds its what() text, and an int is described generically. The parse case
    // also checks that its message appears.
    struct Case {
        PipeEnd::Reply reply;
        const wchar_t* traced;
    } cases[] = {
        {PipeEnd::fail, L"onEvent Fail! "},
        {PipeEnd::failParse, L"onEvent Fail! "},
        {PipeEnd::failStd, L"onEvent Fail! the callback gave up"},
        {PipeEnd::failInt, L"onEvent Fail! an exception of unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.reply);
#ifdef ZRN_DEBUG
        // Each case captures its own trace and removes the writer before the next case.
        StringWriter trace;
        ZRNDebugSetGlobalReport(&trace);
#endif
        Journal j;
        JournalThread t(j);
        Stop stop{t};
        t.start();
        PipeEnd* bad = ZRN_APP_NEW PipeEnd(1, j, c.reply);
        PipeEnd* good = ZRN_APP_NEW PipeEnd(2, j);
        ASSERT_TRUE(t.add(bad, POLLIN));
        ASSERT_TRUE(t.add(good, POLLIN));
        bad->poke();
        ASSERT_TRUE(eventually([&] { return j.isDestroyed(1); }));
        EXPECT_EQ(1, j.count(j.removed, 1));
        // The good object is still served after the bad one leaves; three pokes must give three
        // events in turn.
        for (int i = 1; i <= 3; ++i) {
            good->poke();
            ASSERT_TRUE(eventually([&] { return j.count(j.events, 2) == i; }));
        }
        EXPECT_FALSE(j.isDestroyed(2));
        EXPECT_FALSE(t.isTerminated());
        t.terminate();
        EXPECT_EQ(0, t.join());
        EXPECT_TRUE(j.isDestroyed(2));
#ifdef ZRN_DEBUG
        ZRNDebugSetGlobalReport(nullptr);
        std::wstring text = zrn_test::w(trace.toString());
        EXPECT_NE(std::wstring::npos, text.find(c.traced)) << text;
        if (c.reply == PipeEnd::failParse) {
            EXPECT_NE(std::wstring::npos, text.find(L"no number here")) << text;
        }
#endif
    }
}

// onRemoved runs with no lock of the thread held: a removal callback that takes a lock of the
// application gets it while another thread holds that lock and adds an object.
TEST(PollThreadTest, RemovalCallbackTakesALockAnotherThreadHoldsWhileAdding) {
    // The adder thread holds the application mutex and waits until onHandOver starts, then calls
    // add. onHandOver tries that same mutex. If onRemoved ran under a lock that add also needs,
    // each side would wait for the other. addedInTime is true only if add finished while the hook
    // was still waiting.
    Journal j;
    JournalThread t(j);
    Stop stop{t};
    std::mutex application;
    std::atomic<bool> holding{false}, entered{false}, addedInTime{false};
    std::atomic<int> lockTaken{0};
    t.onHandOver = [&](PollAble*) {
        entered = true;
        // Gives up after 10 s, so a deadlock shows as lockTaken 0 rather than a hang.
        if (zrn_test::lockWithin(application, std::chrono::seconds(10))) {
            ++lockTaken;
            application.unlock();
        }
    };
    t.start();
    PipeEnd* removed = ZRN_APP_NEW PipeEnd(1, j);
    PipeEnd* added = ZRN_APP_NEW PipeEnd(2, j);
    ASSERT_TRUE(t.add(removed, POLLIN));

    std::thread adder([&] {
        std::lock_guard<std::mutex> hold(application);
        holding = true;
        // If the hook never starts, the adder gives up and addedInTime stays false.
        if (!eventually([&] { return entered.load(); })) return;
        addedInTime = t.add(added, POLLIN) && lockTaken == 0;
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    ASSERT_TRUE(t.remove(removed));
    adder.join();
    EXPECT_TRUE(addedInTime.load());
    ASSERT_TRUE(eventually([&] { return j.isDestroyed(1); }));
    EXPECT_EQ(1, lockTaken.load());
    // The object added meanwhile is watched.
    added->poke();
    EXPECT_TRUE(eventually([&] { return j.count(j.events, 2) == 1; }));
}

// The add and the remove are both queued before start. The first pass applies them: one hand-over
// and no events.
TEST(PollThreadTest, AddThenRemoveBeforeTheFirstPassHandsOverOnce) {
    Journal j;
    JournalThread t(j);
    Stop stop{t};
    PipeEnd* p = ZRN_APP_NEW PipeEnd(1, j);
    ASSERT_TRUE(t.add(p, POLLIN));
    ASSERT_TRUE(t.remove(p));
    t.start();
    ASSERT_TRUE(eventually([&] { return j.isDestroyed(1); }));
    EXPECT_EQ(1, j.count(j.removed, 1));
    EXPECT_EQ(0, j.count(j.events, 1));
}

// Removing an object never added returns true and calls no onRemoved. After terminate and join,
// add and remove return false and do nothing. The late object is not destroyed and stays with its
// caller, while the watched object was handed over at terminate.
TEST(PollThreadTest, RemoveOfAStrangerIsIgnoredAndRefusalsLeaveObjectsToTheCaller) {
    Journal j;
    JournalThread t(j);
    Stop stop{t};
    t.start();
    PipeEnd stranger(1, j);
    ASSERT_TRUE(t.remove(&stranger));
    // A watched object's event proves the queue has been applied.
    PipeEnd* watched = ZRN_APP_NEW PipeEnd(2, j);
    ASSERT_TRUE(t.add(watched, POLLIN));
    watched->poke();
    ASSERT_TRUE(eventually([&] { return j.count(j.events, 2) == 1; }));
    EXPECT_EQ(0, j.count(j.removed, 1));

    t.terminate();
    EXPECT_EQ(0, t.join());
    PipeEnd late(3, j);
    EXPECT_FALSE(t.add(&late, POLLIN));
    EXPECT_FALSE(t.remove(&stranger));
    EXPECT_EQ(0, j.count(j.removed, 1));
    EXPECT_EQ(0, j.count(j.removed, 3));
    EXPECT_FALSE(j.isDestroyed(3));
    EXPECT_EQ(1, j.count(j.removed, 2));
}

// The blocker's during hook keeps the poll thread inside onEvent until release is set. Meanwhile
// two adds and a remove are queued and terminate is called. After release, all four objects,
// including the blocker whose reply is keep, must be handed over exactly once.
TEST(PollThreadTest, TerminateHandsOverWatchedAndQueuedObjectsExactlyOnce) {
    Journal j;
    JournalThread t(j);
    Stop stop{t};
    t.start();
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    PipeEnd* blocker = ZRN_APP_NEW PipeEnd(1, j);
    blocker->during = [&] {
        std::unique_lock<std::mutex> g(m);
        inside = true;
        cv.notify_all();
        cv.wait(g, [&] { return release; });
    };
    PipeEnd* watched = ZRN_APP_NEW PipeEnd(2, j);
    ASSERT_TRUE(t.add(blocker, POLLIN));
    ASSERT_TRUE(t.add(watched, POLLIN));
    blocker->poke();
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return inside; }));
    }
    // The poll thread is inside a callback: these stay queued until it sees terminate.
    PipeEnd* queued1 = ZRN_APP_NEW PipeEnd(3, j);
    PipeEnd* queued2 = ZRN_APP_NEW PipeEnd(4, j);
    ASSERT_TRUE(t.add(queued1, POLLIN));
    ASSERT_TRUE(t.add(queued2, POLLIN));
    ASSERT_TRUE(t.remove(watched));  // not applied: the object is handed over with the set
    t.terminate();
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(0, t.join());
    for (int id = 1; id <= 4; ++id) {
        EXPECT_EQ(1, j.count(j.removed, id)) << id;
        EXPECT_TRUE(j.isDestroyed(id)) << id;
    }
}

// The test terminates and joins the thread itself, so no Stop guard is used.
TEST(PollThreadTest, IdleThreadEndsOnTerminate) {
    Journal j;
    JournalThread t(j);
    t.start();
    t.terminate();
    EXPECT_EQ(0, t.join());
}

// Both objects are added before start. The first is dropped on its event, and its hand-over queues
// the removal of the second from the poll thread.
TEST(PollThreadTest, ChangesQueuedByOnRemovedApplyInTheSamePass) {
    Journal j;
    JournalThread t(j);
    Stop stop{t};
    PipeEnd* first = ZRN_APP_NEW PipeEnd(1, j, PipeEnd::drop);
    PipeEnd* second = ZRN_APP_NEW PipeEnd(2, j);
    // Handing over the first object removes the second one from within the poll thread.
    t.onHandOver = [&](PollAble* p) {
        if (p == first) {
            EXPECT_TRUE(t.remove(second));
        }
    };
    ASSERT_TRUE(t.add(first, POLLIN));
    ASSERT_TRUE(t.add(second, POLLIN));
    t.start();
    first->poke();
    // Nothing else wakes the thread: only an application in the same pass removes the second one.
    ASSERT_TRUE(eventually([&] { return j.isDestroyed(2); }));
    EXPECT_EQ(1, j.count(j.removed, 2));
    EXPECT_EQ(0, j.count(j.events, 2));
}

// Six workers each add and poke 40 objects, removing those with an even k right away. Object i
// belongs to k = i % each, so an even value means it was removed. The objects are owned here
// through unique_ptr with destroy() as the deleter.
TEST(PollThreadTest, ManyThreadsAddAndRemoveWhileItRuns) {
    Journal j;
    JournalThread t(j, false);  // keeps objects: the test owns them
    Stop stop{t};
    t.start();
    const int threads = 6, each = 40;
    std::vector<std::unique_ptr<PipeEnd, void (*)(PipeEnd*)>> objects;
    for (int i = 0; i < threads * each; ++i)
        objects.emplace_back(ZRN_APP_NEW PipeEnd(i, j), [](PipeEnd* p) { p->destroy(); });
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            for (int k = 0; k < each; ++k) {
                PipeEnd* p = objects[w * each + k].get();
                EXPECT_TRUE(t.add(p, POLLIN));
                p->poke();
                if (k % 2 == 0) {
                    EXPECT_TRUE(t.remove(p));
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    // Every removed object is handed over once; every kept one is still watched and gets its event.
    for (int i = 0; i < threads * each; ++i) {
        if (i % each % 2 == 0)
            ASSERT_TRUE(eventually([&] { return j.count(j.removed, i) == 1; })) << i;
        else
            ASSERT_TRUE(eventually([&] { return j.count(j.events, i) >= 1; })) << i;
    }
    t.terminate();
    EXPECT_EQ(0, t.join());
    // After terminate each object has been handed over once: removed ones earlier, kept ones at
    // terminate.
    for (int i = 0; i < threads * each; ++i) EXPECT_EQ(1, j.count(j.removed, i)) << i;
}
