/*
 * Checks that library start-ups and shut-downs are counted and nest, that the lock in the shared
 * state is recursive, and the min and max helpers. In debug builds it also checks where traces go.
 * A writer set for a thread takes that thread's traces, and the global writer takes the rest.
 * These thread writers live in a fixed-size map in __LibState__. With no writer a trace is
 * dropped, and with a failing writer the trace ends as exception text. ZRN_INITIALIZE returns the
 * nesting count, and __LibState__ is set up anew when the count rises from zero.
 */
#include "zrn/LibState.h"
#include "zrn/Thread.h"
#include "TestWriters.h"
#include <gtest/gtest.h>
#include <thread>

using namespace ZRN_NS;

namespace {
// made before the library starts: carries a header but is in no list
String beforeStartUp(L"made during static initialisation");
// Counts calls to countingHook, which a test installs as the shut-down hook.
int hookCalls = 0;
void countingHook() { hookCalls++; }
} // namespace

// Start-ups nest; only the last shut-down runs the hook, once.
TEST(LibMain, CountsAndRunsTheHookOnce) {
  // The first start-up returns 1 and creates the shared state; a nested one only raises the count
  // to 2.
  ASSERT_EQ(ZRN_INITIALIZE(), 1);
  ASSERT_NE(__LibState__, nullptr);
  EXPECT_EQ(ZRN_INITIALIZE(), 2);
  hookCalls = 0;
  __LibState__->cleanupHook = countingHook;
  // The first shut-down only lowers the count, so the hook does not run. The second brings the
  // count to zero and runs the hook once.
  ZRN_CLEANUP();
  EXPECT_EQ(hookCalls, 0);
  ZRN_CLEANUP();
  EXPECT_EQ(hookCalls, 1);
  // a shut-down without a start-up changes nothing, and the next start-up sets up again
  ZRN_CLEANUP();
  EXPECT_EQ(hookCalls, 1);
  // The state is set up again from the start, so the hook installed earlier is gone.
  EXPECT_EQ(ZRN_INITIALIZE(), 1);
  EXPECT_EQ(__LibState__->cleanupHook, nullptr);
  ZRN_CLEANUP();
  EXPECT_EQ(hookCalls, 1);
}

// Taking the lock twice on one thread must not block, since the lock is recursive. name() returns
// its "Class::member" label.
TEST(LibMain, StateLocksAreRecursive) {
  ASSERT_EQ(ZRN_INITIALIZE(), 1);
  __LibState__->lockSQLDriverPool.lock();
  __LibState__->lockSQLDriverPool.lock();
  __LibState__->lockSQLDriverPool.unlock();
  __LibState__->lockSQLDriverPool.unlock();
  EXPECT_STREQ(__LibState__->lockSQLDriverPool.name(), "LibState::lockSQLDriverPool");
  ZRN_CLEANUP();
}

// __MIN also takes three arguments. The results are compared as unsigned values.
TEST(LibMain, HelpersForBufferArithmetic) {
  EXPECT_EQ(__MAX(3, 7), 7u);
  EXPECT_EQ(__MIN(3, 7), 3u);
  EXPECT_EQ(__MIN(9, 4, 6), 4u);
}

#ifdef ZRN_DEBUG

// Installs the global writer after start-up. TearDown clears the global writer and this thread's
// writer before shutting down, so no trace is written into the fixture's StringWriter after it is
// gone.
class Trace : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(ZRN_INITIALIZE(), 1);
    ZRNDebugSetGlobalReport(&global);
  }
  void TearDown() override {
    ZRNDebugSetGlobalReport(nullptr);
    ZRNDebugSetThreadReport(Thread::self(), nullptr);
    ZRN_CLEANUP();
  }
  StringWriter global{256};
};

// A nested start-up writes a trace made of the file, the line and the count. The extra shut-down
// balances it, so TearDown's shut-down is the last one.
TEST_F(Trace, SecondStartUpTracesTheCount) {
  EXPECT_EQ(ZRN_INITIALIZE(), 2);
  String text = global.toString();
  EXPECT_TRUE(text.startsWith(L"zrn/LibMain:"));
  EXPECT_TRUE(text.endsWith(L" __ZRNInitialize initCount [2]\n"));
  ZRN_CLEANUP();
}

TEST_F(Trace, TextIsFileLineAndMessage) {
  // The text is the file, ':', the line, a space, then the message formatted printf-style (%ls for
  // wide strings). Only the message's own newline ends it.
  ZRNDebugTrace(L"zrn/Sample", 42, L"%ls and %d\n", L"text", 7);
  EXPECT_EQ(global.toString(), L"zrn/Sample:42 text and 7\n");
}

TEST_F(Trace, ThreadWriterWinsOverGlobal) {
  StringWriter mine(256);
  uint32_t self = Thread::self();
  // The setter returns the writer the thread had before: nullptr at first, then &mine when it is
  // cleared.
  EXPECT_EQ(ZRNDebugSetThreadReport(self, &mine), nullptr);
  ZRNDebugTrace(L"f", 1, L"a");
  EXPECT_EQ(mine.toString(), L"f:1 a");
  EXPECT_TRUE(global.toString().isEmpty());
  // a NULL thread writer sends traces back to the global writer
  EXPECT_EQ(ZRNDebugSetThreadReport(self, nullptr), &mine);
  ZRNDebugTrace(L"f", 2, L"b");
  EXPECT_EQ(global.toString(), L"f:2 b");
  EXPECT_EQ(__LibState__->threadReports.bucketCount(), 53u);
}

// The thread-writer map never grows: new ids go into the same 53 buckets.
TEST_F(Trace, ThreadReportMapKeepsItsBuckets) {
  StringWriter mine(256);
  for (uint32_t id = 0xFFFF0000u; id < 0xFFFF0000u + 500; id++)
    EXPECT_EQ(ZRNDebugSetThreadReport(id, &mine), nullptr);
  EXPECT_EQ(ZRNDebugSetThreadReport(0xFFFF0000u + 7, nullptr), &mine);
  EXPECT_EQ(__LibState__->threadReports.bucketCount(), 53u);
  EXPECT_GE(__LibState__->threadReports.count(), 500u);
  ZRNDebugTrace(L"f", 1, L"mine");
  EXPECT_EQ(global.toString(), L"f:1 mine");
  EXPECT_TRUE(mine.toString().isEmpty());
}

// A writer set on another std::thread receives only that thread's trace. The thread clears its
// writer before it ends.
TEST_F(Trace, OtherThreadsKeepTheirOwnWriter) {
  StringWriter other(256);
  std::thread t([&] {
    ZRNDebugSetThreadReport(Thread::self(), &other);
    ZRNDebugTrace(L"t", 3, L"x");
    ZRNDebugSetThreadReport(Thread::self(), nullptr);
  });
  t.join();
  EXPECT_EQ(other.toString(), L"t:3 x");
  EXPECT_TRUE(global.toString().isEmpty());
}

TEST_F(Trace, NoWriterMeansNoOutput) {
  // With the global writer removed and no thread writer set, the trace is dropped.
  ZRNDebugSetGlobalReport(nullptr);
  ZRNDebugTrace(L"f", 1, L"nothing\n");
  EXPECT_TRUE(global.toString().isEmpty());
}

// FailingWriter(1) throws on its first write only. The trace catches the IOException and writes
// the exception's text, which starts with the class name, to the same writer; that second write
// succeeds. A trace from a new thread then reaches the global writer, which shows the lock was
// released; had it been held, the join would hang.
TEST_F(Trace, FailingWriterGetsTheExceptionText) {
  FailingWriter failing(1);
  ZRNDebugSetGlobalReport(&failing);
  ZRNDebugTrace(L"f", 1, L"lost\n");
  String text = failing.toString();
  EXPECT_TRUE(text.startsWith(L"ZRNd::IOException: ")) << text.data();
  EXPECT_TRUE(text.endsWith(L": \"disk\" is full\n")) << text.data();
  // the global lock was released: another thread can trace to the global writer
  ZRNDebugSetGlobalReport(&global);
  std::thread t([] { ZRNDebugTrace(L"t", 9, L"after"); });
  t.join();
  EXPECT_EQ(global.toString(), L"t:9 after");
}

TEST_F(Trace, AssertThrowsAssertError) {
  try {
    // ZRNDebugAssert throws an AssertError* built from the file, line and expression given. A null
    // reason is left out of the text.
    ZRNDebugAssert(L"zrn/Thread", 12, L"x != 0", nullptr);
    FAIL();
  } catch (AssertError* e) {
    EXPECT_EQ(e->toString(), L"Assertion Failed ! 'x != 0', File zrn/Thread:12");
    e->destroy();
  }
}

// beforeStartUp was built during static initialisation, before any start-up. Clearing it frees its
// block without writing any trace.
TEST_F(Trace, BlocksFromBeforeStartUpAreFreedQuietly) {
  beforeStartUp.clear();
  EXPECT_TRUE(global.toString().isEmpty());
}

// This shut-down brings the count to zero. Tracing and the debug malloc and free still work. The
// closing start-up returns 1, which restores the count that TearDown's shut-down expects.
TEST_F(Trace, DebugFunctionsWorkAfterTheLastShutDown) {
  ZRN_CLEANUP();
  ZRNDebugTrace(L"f", 5, L"late");
  EXPECT_EQ(global.toString(), L"f:5 late");
  void* p = ZRNDebugMalloc(8, false, ZRN_ALLOC_DEFAULT, L"f", 6);
  EXPECT_TRUE(ZRNDebugAllocIsValid(p));
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, L"f", 7);
  EXPECT_EQ(ZRN_INITIALIZE(), 1);
}

#endif
