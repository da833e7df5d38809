/*
 * Tests the library's Mutex, SingleLock guard, address-keyed crtLock, Event, CondVar and
 * ReadWriteLock by running work on several threads at once and checking totals and lock holders
 * afterwards. Worker adapts a function to a Thread, and runOnThreads starts every worker before
 * joining any, so the copies really overlap. Shared counters are plain variables that only the
 * lock under test protects, so a lost update shows as a wrong total. Waits that should end by a
 * wake-up carry a one-minute bound, so a lost wake-up fails the test rather than hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <list>
#include <poll.h>

#include "LibraryUp.h"
#include "zrn/Thread.h"

using namespace ZRN_NS;

namespace {

// A Thread whose run returns what the stored function returns; join hands that value back, which
// is why the work here returns 0.
class Worker : public Thread {
public:
    explicit Worker(std::function<int()> work) : work(std::move(work)) {}
    std::function<int()> work;

protected:
    int run() override { return work(); }
};

// Runs n copies of work on their own threads and waits for all of them.
void runOnThreads(int n, const std::function<int()>& work) {
    // A list never moves its elements as more are added, so each Worker keeps one address and
    // needs no copy or move.
    std::list<Worker> workers;
    for (int i = 0; i < n; ++i) workers.emplace_back(work);
    // Every worker is started before the first join; joining inside this loop would run the copies
    // one after another.
    for (auto& w : workers) w.start();
    for (auto& w : workers) EXPECT_EQ(0, w.join());
}

// Whole milliseconds, truncated: 29.9 ms gives 29, hence lower bounds one below the time waited
// (29 for a 30 ms wait).
long long elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(LockTest, MutexUnderContentionCountsEveryIncrement) {
    Thread::Mutex mutex;
    long counter = 0;  // deliberately not atomic: the mutex must protect it
    runOnThreads(8, [&] {
        for (int i = 0; i < 20000; ++i) {
            mutex.lock();
            // locker() is the id of the holding thread while the mutex is held, and 0 once it is
            // free.
            EXPECT_EQ(Thread::self(), mutex.locker());
            long v = counter;
            // Yielding between the read and the write widens the window in which an unprotected
            // counter would lose the increments other threads make meanwhile.
            if (i % 1000 == 0) Thread::yield();
            counter = v + 1;
            mutex.unlock();
        }
        return 0;
    });
    // 8 threads of 20000 increments give 160000; any shortfall means two threads were inside at
    // once.
    EXPECT_EQ(8 * 20000, counter);
    EXPECT_EQ(0u, mutex.locker());
}

// A second guard on the same thread must neither block nor release the mutex when it goes; only
// the outer guard's end frees it.
TEST(LockTest, SingleLockNestsWithoutRelocking) {
    Thread::Mutex mutex;
    {
        Thread::SingleLock<Thread::Mutex> outer(mutex);
        EXPECT_EQ(Thread::self(), mutex.locker());
        {
            Thread::SingleLock<Thread::Mutex> inner(mutex);
            EXPECT_EQ(Thread::self(), mutex.locker());
        }
        // The inner guard released nothing.
        EXPECT_EQ(Thread::self(), mutex.locker());
        // Starts true, so the check passes only if the other thread ran and was refused.
        std::atomic<bool> got{true};
        runOnThreads(1, [&] {
            got = mutex.tryLock();
            return 0;
        });
        EXPECT_FALSE(got);
    }
    EXPECT_EQ(0u, mutex.locker());
    // Starts false, so only a real acquisition by the other thread passes; that thread unlocks
    // what it took.
    std::atomic<bool> got{false};
    runOnThreads(1, [&] {
        got = mutex.tryLock();
        if (got) mutex.unlock();
        return 0;
    });
    EXPECT_TRUE(got);
}

// Every thread locks by the same address, so they all share one lock: 6 × 10000 = 60000.
TEST(LockTest, SpreadLocksSerialiseOneAddress) {
    int shared = 0;
    runOnThreads(6, [&] {
        for (int i = 0; i < 10000; ++i) {
            Thread::crtLock(&shared);
            ++shared;
            Thread::crtUnlock(&shared);
        }
        return 0;
    });
    EXPECT_EQ(60000, shared);
}

TEST(LockTest, EventTimesOutAndAutoResets) {
    Thread::Event event;
    // A failed wait returns false and leaves ETIMEDOUT in errno; errno is cleared first so a stale
    // value cannot pass.
    errno = 0;
    EXPECT_FALSE(event.wait(0));
    EXPECT_EQ(ETIMEDOUT, errno);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.wait(30));
    EXPECT_GE(elapsedMs(start), 29);
    event.set();
    // Two sets with no wait between them leave one signal, not two: the event does not count sets.
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));  // one wait took the signal
    event.set();
    event.reset();
    EXPECT_FALSE(event.wait(0));
}

TEST(LockTest, EventIsPollableAndWakesAnotherThread) {
    Thread::Event event;
    // handle() is a descriptor that poll reports readable only while the event is signalled.
    pollfd pfd = {event.handle(), POLLIN, 0};
    EXPECT_EQ(0, poll(&pfd, 1, 0));
    event.set();
    EXPECT_EQ(1, poll(&pfd, 1, 0));
    // The wait takes the signal, so the second part starts with the event clear.
    EXPECT_TRUE(event.wait(0));

    Thread::Event ready, go;
    std::atomic<int> woken{0};
    std::list<Worker> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            ready.set();
            if (go.wait(60000)) ++woken;
            return 0;
        });
    for (auto& w : waiters) {
        w.start();
        // Each worker is started only after the previous one has reached the point just before its
        // wait on go.
        EXPECT_TRUE(ready.wait(60000));
    }
    // A set releases one waiter; sets that meet no waiter are not counted twice. The waits and this
    // loop end by a minute only when a waiter is never woken, however loaded the machine.
    int sets = 0;
    auto start = std::chrono::steady_clock::now();
    while (woken < 4 && elapsedMs(start) < 60000) {
        go.set();
        ++sets;
        Thread::sleep(5);
        // One set never releases more than one waiter, so the number woken cannot pass the number
        // of sets.
        EXPECT_LE(woken.load(), sets);
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(4, woken.load());
}

// Three consumers and one producer share queued under the mutex; a wait releases the mutex while
// it sleeps and holds it again on return, whether woken or timed out.
TEST(LockTest, CondVarWithMutexHandsOverEveryItem) {
    Thread::Mutex mutex;
    Thread::CondVar notEmpty;
    int queued = 0, consumed = 0;
    const int kItems = 2000;
    std::list<Worker> consumers;
    for (int i = 0; i < 3; ++i)
        consumers.emplace_back([&] {
            for (;;) {
                Thread::SingleLock<Thread::Mutex> lock(mutex);
                while (queued == 0 && consumed < kItems) notEmpty.wait(mutex, 1000);
                EXPECT_EQ(Thread::self(), mutex.locker());
                // Returning ends the guard, which releases the mutex for the other consumers.
                if (consumed == kItems) return 0;
                --queued;
                ++consumed;
                // The consumer that takes the last item wakes the rest at once rather than leaving
                // them to their one-second time-out.
                if (consumed == kItems) notEmpty.broadcast();
            }
        });
    for (auto& c : consumers) c.start();
    for (int i = 0; i < kItems; ++i) {
        Thread::SingleLock<Thread::Mutex> lock(mutex);
        ++queued;
        notEmpty.signal();
    }
    for (auto& c : consumers) EXPECT_EQ(0, c.join());
    EXPECT_EQ(kItems, consumed);
    EXPECT_EQ(0, queued);
}

// Two threads hand a turn back and forth on one condition variable, each waking the other and then
// waiting at once: the wake-up goes to the thread already waiting, not to the one that waits after
// the signal, so no wait runs into its time-out (a minute: only a wake-up lost, never a loaded
// machine, takes that long).
TEST(LockTest, CondVarWakesTheThreadAlreadyWaiting) {
    for (bool broadcast : {false, true}) {
        Thread::Mutex mutex;
        Thread::CondVar changed;
        const int kTurns = 2000;
        int turn = 0;  // even: the first thread plays, odd: the second
        bool stuck = false;
        auto play = [&](int parity) {
            Thread::SingleLock<Thread::Mutex> lock(mutex);
            while (turn < kTurns) {
                if (turn % 2 != parity) {
                    // A false wait is a time-out: setting turn to kTurns and broadcasting ends
                    // both loops, so the test reports the stall instead of waiting on it.
                    if (!changed.wait(mutex, 60000)) {
                        stuck = true;
                        turn = kTurns;
                        changed.broadcast();
                    }
                    continue;
                }
                // From turn 0 the first thread makes it 1, wakes the second and waits; the second
                // makes it 2, and so on, so each thread plays 1000 turns.
                ++turn;
                if (broadcast)
                    changed.broadcast();
                else
                    changed.signal();
            }
            return 0;
        };
        Worker second([&] { return play(1); });
        second.start();
        play(0);
        EXPECT_EQ(0, second.join());
        EXPECT_FALSE(stuck) << (broadcast ? "broadcast" : "signal") << ", turn " << turn;
    }
}

TEST(LockTest, CondVarTimesOut) {
    Thread::ReadWriteLock rw;
    Thread::CondVar cv;
    rw.readLock();
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    // The bool follows how the lock is held: true here under readLock, false in the next test
    // under writeLock.
    EXPECT_FALSE(cv.wait(rw, true, 10));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_GE(elapsedMs(start), 9);
    rw.readUnlock();

    Thread::Mutex mutex;
    mutex.lock();
    EXPECT_FALSE(cv.wait(mutex, 10));
    // After a time-out the waiter holds the mutex again.
    EXPECT_EQ(Thread::self(), mutex.locker());
    mutex.unlock();
}

TEST(LockTest, CondVarWithWriteLockWakesWaiter) {
    Thread::ReadWriteLock rw;
    Thread::CondVar cv;
    bool flag = false;
    std::atomic<bool> sawFlag{false};
    Worker waiter([&] {
        rw.writeLock();
        // The flag, not the order of events, decides: if main sets it before the waiter locks, the
        // waiter never waits; a time-out leaves sawFlag false.
        while (!flag)
            if (!cv.wait(rw, false, 60000)) break;
        sawFlag = flag;
        rw.writeUnlock();
        return 0;
    });
    waiter.start();
    Thread::sleep(20);
    rw.writeLock();
    flag = true;
    cv.signal();
    rw.writeUnlock();
    EXPECT_EQ(0, waiter.join());
    EXPECT_TRUE(sawFlag);
}

TEST(LockTest, ReadWriteLockWritersExclusive) {
    Thread::ReadWriteLock rw;
    long value = 0;
    std::atomic<int> readersInside{0}, badReads{0};
    runOnThreads(8, [&] {
        for (int i = 0; i < 5000; ++i) {
            // One pass in four writes: 1250 writes per thread, 10000 over eight threads; a reader
            // counted inside while a writer holds the lock is a bad read.
            if (i % 4 == 0) {
                rw.writeLock();
                if (readersInside != 0) ++badReads;
                ++value;
                rw.writeUnlock();
            } else {
                rw.readLock();
                ++readersInside;
                if (value < 0) ++badReads;
                --readersInside;
                rw.readUnlock();
            }
        }
        return 0;
    });
    EXPECT_EQ(8 * 1250, value);
    EXPECT_EQ(0, badReads.load());
}
