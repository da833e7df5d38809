/*
 * Tests the Thread class: start and join with exit codes, what a thread sees of itself, init
 * vetoing run, names, thread-local keys, once, atomic counters and, in debug builds, the failure
 * trace and the checks. LibraryUp is registered as a global environment, so the library is started
 * before the first test and cleaned up after the last. FunctionThread runs a stored function and,
 * from inside the new thread, records whether run was entered and what getSelfThread and self
 * returned there, for the test to compare on the calling thread after join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <list>

#include "LibraryUp.h"
#include "tests/zrn/Checks.h"
#include "zrn/Exception.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"

using namespace ZRN_NS;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

// A thread whose work is a function; records what it saw of itself.
class FunctionThread : public Thread {
public:
    // Without a name, toString ends in "(noname)"; a false initResult makes init fail.
    explicit FunctionThread(std::function<int()> work, const wchar_t* name = nullptr, bool initResult = true)
        : Thread(name), work(std::move(work)), initResult(initResult) {}

    std::function<int()> work;
    bool initResult;
    std::atomic<bool> ran{false};
    std::atomic<Thread*> seenSelf{nullptr};
    std::atomic<uint32_t> seenId{0};

protected:
    // The base init still runs; a false initResult vetoes run and join then returns -1.
    bool init() override { return Thread::init() && initResult; }
    int run() override {
        // Set first, so a test can tell run was entered even when the work throws.
        ran = true;
        seenSelf = Thread::getSelfThread();
        seenId = Thread::self();
        return work();
    }
};

}  // namespace

TEST(ThreadTest, StartPublishesIdAndJoinReturnsExitCode) {
    std::atomic<bool> go{false};
    FunctionThread t([&] {
        while (!go) Thread::yield();
        return 7;
    });
    EXPECT_FALSE(t.started());
    t.start();
    // The id is there as soon as start returns, before the thread has done anything.
    EXPECT_TRUE(t.started());
    EXPECT_NE(0u, t.thread());
    go = true;
    EXPECT_EQ(7, t.join());
    // join clears the id and started(), which is what lets the same object start again below.
    EXPECT_EQ(t.thread(), 0u);
    EXPECT_FALSE(t.started());
    EXPECT_EQ(&t, t.seenSelf.load());
    // Inside run, self() gives the new thread's id, not the starter's.
    EXPECT_NE(Thread::self(), t.seenId.load());
    // Started again after join.
    t.start();
    EXPECT_EQ(7, t.join());
}

// The main thread was not started through a Thread object, so there is none for it.
TEST(ThreadTest, SelfThreadOnMainThreadIsNull) { EXPECT_EQ(nullptr, Thread::getSelfThread()); }

namespace {
// Notes its own destruction.
class NotedException : public GenerialException {
public:
    explicit NotedException(std::atomic<bool>& gone) : GenerialException(L"boom"), gone(gone) {}
    // Lets the test see that the thread destroyed the exception it caught.
    ~NotedException() override { gone = true; }
    std::atomic<bool>& gone;
};
}  // namespace

TEST(ThreadTest, ExceptionEndsThreadWithMinusOne) {
    std::atomic<bool> gone{false};
    // Exceptions are thrown as pointers; one that leaves run ends the thread with -1.
    FunctionThread t([&]() -> int { throw ZRN_APP_NEW NotedException(gone); });
    t.start();
    EXPECT_EQ(-1, t.join());
    EXPECT_TRUE(t.ran);
    EXPECT_TRUE(gone);  // the thread destroyed what it caught
}

TEST(ThreadTest, InitFalseSkipsRun) {
    // With init failing, run is never entered and join returns -1.
    FunctionThread t([] { return 1; }, nullptr, false);
    t.start();
    EXPECT_EQ(-1, t.join());
    EXPECT_FALSE(t.ran);
}

TEST(ThreadTest, ToStringShowsName) {
    FunctionThread unnamed([] { return 0; });
    FunctionThread named([] { return 0; }, L"worker");
    EXPECT_TRUE(unnamed.toString().endsWith(L":(noname)"));
    EXPECT_TRUE(named.toString().endsWith(L":worker"));
    EXPECT_EQ(String(L"worker", (size_t)-1), named.name());
}

TEST(ThreadTest, KeysAreThreadLocal) {
    Thread::Key key = Thread::keyCreate();
    EXPECT_EQ(nullptr, Thread::keyGetValue(key));
    int mine = 1;
    Thread::keySetValue(key, &mine);
    // Starts at &mine, so the check fails unless the new thread really read nullptr: a key's value
    // is per thread.
    std::atomic<void*> other{&mine};
    FunctionThread t([&] {
        other = Thread::keyGetValue(key);
        return 0;
    });
    t.start();
    t.join();
    EXPECT_EQ(nullptr, other.load());
    EXPECT_EQ(&mine, Thread::keyGetValue(key));
    Thread::keyDelete(key);
}

namespace {
std::atomic<int> onceRuns{0};
void onceRoutine() {
    // The sleep keeps the routine running while the other threads reach once; each must return
    // only after it has finished, so every thread counts onceRuns == 1.
    Thread::sleep(20);
    ++onceRuns;
}
}  // namespace

TEST(ThreadTest, OnceRunsOnceAndOthersWait) {
    static Thread::OnceControl control = PTHREAD_ONCE_INIT;
    std::atomic<int> afterOnce{0};
    std::list<FunctionThread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            Thread::once(control, onceRoutine);
            if (onceRuns == 1) ++afterOnce;
            return 0;
        });
    for (auto& t : threads) t.start();
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, onceRuns.load());
    EXPECT_EQ(6, afterOnce.load());
}

TEST(ThreadTest, CountersAreAtomic) {
    std::atomic<int32_t> c32{0};
    volatile int64_t c64 = 0;
    std::list<FunctionThread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20000; ++k) {
                // Up, down, up: a net one per iteration, 4 × 20000 = 80000; the 64-bit counter
                // counts once per iteration to the same total.
                Thread::incrementAndGet(c32);
                Thread::incrementAndGet(c64);
                Thread::decrementAndGet(c32);
                Thread::incrementAndGet(c32);
            }
            return 0;
        });
    for (auto& t : threads) t.start();
    for (auto& t : threads) t.join();
    EXPECT_EQ(80000, c32.load());
    EXPECT_EQ(80000, c64);
}

#ifdef ZRN_DEBUG
// The failure of a thread is traced with the thread's text and the whole exception chain.
TEST(ThreadTest, FailureIsTracedInDebugVariant) {
    StringWriter report(256);
    // The old report is put back right after join, before any check can return early.
    Writer* old = ZRNDebugSetGlobalReport(&report);
    FunctionThread t([]() -> int { throw ZRN_APP_NEW GenerialException(L"boom"); }, L"tracer");
    t.start();
    EXPECT_EQ(-1, t.join());
    ZRNDebugSetGlobalReport(old);
    // data() may be null when nothing was written.
    std::wstring text(report.data() ? report.data() : L"", report.size());
    EXPECT_EQ(0u, text.find(L"zrn/Thread:")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L" Thread execution fail! [")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L":tracer] ZRNd::GenerialException")) << text;
    EXPECT_NE(std::wstring::npos, text.find(L": boom\n")) << text;
}
#endif

#ifdef ZRN_DEBUG
TEST(ThreadTest, DebugChecks) {
    static Thread::OnceControl control = PTHREAD_ONCE_INIT;
    // Calling once with a null routine fails the debug check and returns its text.
    EXPECT_NE(std::wstring::npos, zrn_test::failedCheck([] { Thread::once(control, nullptr); })
                                      .find(zrn_test::checkOf(L"_initRoutine != __null", L"zrn/Thread")));
    // Only the holder may unlock.
    Thread::Mutex mutex;
    mutex.lock();
    std::wstring failure;
    FunctionThread other([&] {
        // Only the holder may unlock: from another thread the unlock fails the check and main
        // still holds the mutex afterwards.
        failure = zrn_test::failedCheck([&] { mutex.unlock(); });
        return 0;
    });
    other.start();
    other.join();
    EXPECT_NE(std::wstring::npos, failure.find(zrn_test::checkOf(L"__locker == Thread::self()", L"zrn/Thread")));
    EXPECT_EQ(Thread::self(), mutex.locker());
    mutex.unlock();
}
#endif
