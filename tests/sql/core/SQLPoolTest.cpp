/*
 * Exercises SQLConnectionPool against the in-memory test driver from memDriver(), with a fresh
 * pool in each case. setMaxCount(idle, total) is used with the idle limit first and the total
 * limit second: the first bounds how many released connections are kept open, the second how many
 * may exist at once. getConnection returns nullptr when the total is reached, and release either
 * keeps a connection idle, after rolling back any open transaction, or closes it. clear(seconds)
 * closes everything, waiting up to the given seconds for handed-out connections to come back.
 */
#include "SQLTestUtil.h"

#include "zrn/SQLConnectionPool.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

using ConnectionPool = SQLTest;

// With the default limits no released connection is kept, so each release closes one: count falls
// by one each time and idleCount stays zero.
TEST_F(ConnectionPool, DefaultLimitsOpenAndCloseEveryTime) {
    SQLConnectionPool pool(L"DRIVER=ZRNMemTest", memDriver());
    EXPECT_EQ(pool.driver()->refCount(), 1);  // the pool counts on its driver
    SQLConnection* a = pool.getConnection();
    SQLConnection* b = pool.getConnection();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->connected());
    EXPECT_EQ(pool.count(), 2u);
    pool.release(a);
    EXPECT_EQ(pool.count(), 1u);
    EXPECT_EQ(pool.idleCount(), 0u);
    pool.release(b);
    EXPECT_EQ(pool.count(), 0u);
}

TEST_F(ConnectionPool, LimitsAndReuseOldestFirst) {
    SQLConnectionPool pool(L"DRIVER=ZRNMemTest", memDriver());
    // One idle slot and two in total: the third request returns nullptr at once rather than
    // blocking or throwing.
    EXPECT_TRUE(pool.setMaxCount(1, 2));
    SQLConnection* a = pool.getConnection();
    SQLConnection* b = pool.getConnection();
    EXPECT_EQ(pool.getConnection(), nullptr);
    pool.release(a);
    pool.release(b);  // the later one stays, the other is closed
    EXPECT_EQ(pool.count(), 1u);
    EXPECT_EQ(pool.idleCount(), 1u);
    // The idle connection is handed out again instead of a new one being opened.
    EXPECT_EQ(pool.getConnection(), b);
    pool.release(b);
}

TEST_F(ConnectionPool, OpenTransactionIsRolledBackOnRelease) {
    SQLConnectionPool pool(L"DRIVER=ZRNMemTest", memDriver());
    // One idle slot, so the released connection comes back and shows whether release touched its
    // transaction.
    pool.setMaxCount(1, 1);
    SQLConnection* a = pool.getConnection();
    a->startTrans();
    pool.release(a);
    SQLConnection* again = pool.getConnection();
    EXPECT_EQ(again, a);
    // The transaction started before release was rolled back by the pool.
    EXPECT_FALSE(again->inTransaction());
    pool.release(again);
}

TEST_F(ConnectionPool, WrongConnectionStringThrowsAndKeepsTheCount) {
    SQLConnectionPool pool(L"DRIVER=ZRNMemTest;PASSWORD=wrong", memDriver());
    // The open fails inside getConnection. The message ends with the connection string with its
    // password value shown as ***.
    std::wstring t = thrownText<SQLException>([&] { pool.getConnection(); });
    EXPECT_TRUE(endsWith(t, L"PASSWORD=***")) << t;
    // A failed open takes no slot in the count.
    EXPECT_EQ(pool.count(), 0u);
}

TEST_F(ConnectionPool, ClearWithoutRetriesDestroysHandedOutConnections) {
    SQLConnectionPool pool(L"DRIVER=ZRNMemTest", memDriver());
    // No idle slot and a total of one, so a second request fails while the first connection is
    // out.
    pool.setMaxCount(0, 1);
    ASSERT_NE(pool.getConnection(), nullptr);
    EXPECT_EQ(pool.getConnection(), nullptr);
    // The first connection is never released; clear(0) destroys it without waiting, so that
    // pointer must not be used afterwards.
    pool.clear(0);
    EXPECT_EQ(pool.count(), 0u);
    SQLConnection* c = pool.getConnection();  // the total limit is unlimited again
    ASSERT_NE(c, nullptr);
    ASSERT_NE(pool.getConnection(), nullptr);
    // Neither of the two connections opened after the first clear was released, so this clear
    // destroys them as well.
    pool.clear(0);
}

TEST_F(ConnectionPool, ClearWaitsForConnectionsToComeBack) {
    SQLConnectionPool pool(L"DRIVER=ZRNMemTest", memDriver());
    pool.setMaxCount(1, 2);
    SQLConnection* c = pool.getConnection();
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pool.release(c);  // while clear waits with the lock let go
    });
    // Seconds far beyond the giver's pause, however late it runs: clear returns within a second of the
    // release, and gives up (deleting the connection the giver still holds) only when it hangs.
    pool.clear(600);
    giver.join();
    // With an idle limit of 1 the release would keep the connection; clear closed it, so neither
    // counter holds it.
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(pool.idleCount(), 0u);
}

TEST_F(ConnectionPool, SeveralThreads) {
    SQLConnectionPool pool(L"DRIVER=ZRNMemTest", memDriver());
    // Eight threads compete for four connections in total, so misses are expected and counted
    // apart from failures.
    pool.setMaxCount(2, 4);
    constexpr int THREADS = 8, ROUNDS = 200;
    std::atomic<int> served{0}, misses{0}, failures{0};
    std::atomic<int> inUse{0}, maxInUse{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; i++) {
                SQLConnection* c = pool.getConnection();
                if (c == nullptr) {
                    misses++;
                    std::this_thread::yield();
                    continue;
                }
                // inUse counts connections held at the same moment. The compare_exchange_weak loop
                // raises maxInUse only while now is larger, and a failed exchange reloads seen
                // with the other thread's value before retrying.
                int now = ++inUse;
                int seen = maxInUse.load();
                while (now > seen && !maxInUse.compare_exchange_weak(seen, now)) {
                }
                try {
                    SQLQuery q(c);
                    q.prepare(L"ECHO :n");
                    // Each value t*ROUNDS+i is unique, e.g. t=2, i=5 gives 405, so a result read
                    // through the wrong connection shows as a mismatch.
                    q.params()[0].setValue((int32_t)(t * ROUNDS + i));
                    if (i % 3 == 0)
                        c->startTrans();  // left open: the pool rolls it back
                    q.execute();
                    q.fetch();
                    if (q.fields()[0].asInt32() != t * ROUNDS + i)
                        failures++;
                } catch (Exception* e) {
                    failures++;
                    e->destroy();
                }
                // Decremented before release: once released, another thread may get the connection
                // and increment, and maxInUse could briefly read five.
                inUse--;
                pool.release(c);
                served++;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    // Every round either got a connection or was counted as a miss.
    EXPECT_EQ(served.load() + misses.load(), THREADS * ROUNDS);
    EXPECT_GT(served.load(), 0);
    EXPECT_LE(maxInUse.load(), 4);
    // With every connection returned, only idle ones remain, at most the idle limit of two.
    EXPECT_LE(pool.count(), 2u);
    EXPECT_EQ(pool.count(), pool.idleCount());
    SQLConnection* c = pool.getConnection();
    // A third of the rounds left a transaction open, so an idle connection must have been rolled
    // back before it was kept.
    EXPECT_FALSE(c->inTransaction());
    pool.release(c);
}
