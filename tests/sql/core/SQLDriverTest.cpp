#include "SQLTestUtil.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/SQLInterface.h"

#include <cerrno>
#include <thread>
#include <vector>

using DriverLoading = SQLTest;

TEST_F(DriverLoading, OneDriverPerNameWhateverTheCaseAndBlanks) {
    SQLDriver* a = SQLDriver::getDriver(L"ZRNMemTest");
    SQLDriver* b = SQLDriver::getDriver(L"ZRNMemTest");
    SQLDriver* c = SQLDriver::getDriver(L"  zrnmemtest\t");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(text(a->driverName()), L"ZRNMemTest");
    EXPECT_TRUE(isLoaded("ZRNMemTest"));
}

TEST_F(DriverLoading, MissingLibraryKeepsThePool) {
    SQLDriver* mem = SQLDriver::getDriver(memDriver());
    std::wstring cause;
    std::wstring t = thrownText<SQLDriverException>([] { SQLDriver::getDriver(L"ZRNNoSuchDriver"); }, &cause);
    EXPECT_EQ(t, L"ZRNNoSuchDriver: ");
    EXPECT_NE(cause.find(L"ZRNNoSuchDriver" ZRN_WIDEN(ZRN_VARIANT_SUFFIX) L".so"), std::wstring::npos) << cause;
    EXPECT_EQ(SQLDriver::getDriver(memDriver()), mem);
}

TEST_F(DriverLoading, NamesThatAreNotPlainWordsNeverReachTheFileSystem) {
    for (const wchar_t* name : {L"../bin/ZRNMemTest", L"/tmp/ZRNMemTest", L"ZRNMem Test", L"ZRNMemTest.so",
                                L"ZRNMemTest;", L"ZRN-MemTest"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        try {
            SQLDriver::getDriver(name);
            ADD_FAILURE() << "loaded";
        } catch (SQLDriverException* e) {
            DllException* cause = dynamic_cast<DllException*>(e->cause());
            ASSERT_NE(cause, nullptr);
            EXPECT_EQ(cause->errorNo(), (unsigned)ENOENT);
            e->destroy();
        }
    }
}

TEST_F(DriverLoading, ProductDriverNamesMapToTheirFileNames) {
    // Whether or not the driver is built, the file asked for carries the canonical spelling.
    try {
        SQLDriver* d = SQLDriver::getDriver(L"zrnsqlite3");
        EXPECT_NE(text(d->fileName()).find(L"ZRNSQLite3"), std::wstring::npos);
    } catch (SQLDriverException* e) {
        std::wstring all = text(e->toStringAll());
        EXPECT_NE(all.find(L"ZRNSQLite3" ZRN_WIDEN(ZRN_VARIANT_SUFFIX) L".so"), std::wstring::npos) << all;
        e->destroy();
    }
}

TEST_F(DriverLoading, BadEntryRecordsAreRefusedAndUnloaded) {
    struct Case {
        const char* name;
        int code;  // -1: refused with a cause
        const wchar_t* causePart;
    };
    const Case cases[] = {
        {"ZRNTestNoExport", -1, L"::ZRNDSOEntryPoint"},
        {"ZRNTestSize72", SQLDriverException::eInvalidDriverModule, nullptr},
        {"ZRNTestVersionOld", SQLDriverException::eInvalidSQLVersion, nullptr},
        {"ZRNTestNoCleanup", SQLDriverException::eInvalidDriverModule, nullptr},
        {"ZRNTestInitFail", SQLDriverException::eInitializeFailed, nullptr},
        {"ZRNTestOtherVariant", SQLDriverException::eInvalidDriverModule, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        String name = UTF8Decoder::decode(c.name, strlen(c.name));
        try {
            SQLDriver::getDriver(name);
            ADD_FAILURE() << "accepted";
        } catch (SQLDriverException* e) {
            if (c.code < 0) {
                ASSERT_NE(e->cause(), nullptr);
                EXPECT_NE(text(e->cause()->toString()).find(c.causePart), std::wstring::npos);
            } else {
                EXPECT_EQ(e->cause(), nullptr);
                EXPECT_EQ(e->errorCode(), c.code);
            }
            e->destroy();
        }
        EXPECT_TRUE(isUnloaded(c.name));
    }
    EXPECT_EQ(thrownText<SQLDriverException>([] { SQLDriver::getDriver(L"ZRNTestInitFail"); }),
              L"ZRNTestInitFail: Initialize callback fail!");
    EXPECT_EQ(thrownText<SQLDriverException>([] { SQLDriver::getDriver(L"ZRNTestSize72"); }),
              L"ZRNTestSize72: Invalid Driver Module");
    EXPECT_EQ(thrownText<SQLDriverException>([] { SQLDriver::getDriver(L"ZRNTestVersionOld"); }),
              L"ZRNTestVersionOld: Invalid ZRN_SQL_VERSION");
}

TEST_F(DriverLoading, OldestAcceptedVersionLoads) {
    SQLDriver* d = SQLDriver::getDriver(L"ZRNTestVersionMin");
    EXPECT_TRUE(isLoaded("ZRNTestVersionMin"));
    EXPECT_NE(text(d->getDriverSummary()).find(L", SQLVersion:3.5,"), std::wstring::npos);
}

TEST_F(DriverLoading, CleanupFailureIsReportedAfterTheLibraryIsFreed) {
    SQLDriver* d = SQLDriver::getDriver(L"ZRNTestCleanupFail");
    std::wstring summary = text(d->getDriverSummary());
    std::wstring t = thrownText<SQLDriverException>([d] { SQLDriver::closeDriver(d); });
    EXPECT_EQ(t, L"ZRNTestCleanupFail: cleanup callback falil :" + summary);
    EXPECT_TRUE(isUnloaded("ZRNTestCleanupFail"));
}

TEST_F(DriverLoading, SummaryDescribesTheRecord) {
    SQLDriver* d = SQLDriver::getDriver(memDriver());
    std::wstring expected = L"DriverName:ZRNMemTest, FileName:" + text(d->fileName()) +
                            L", ZRNCVersion:3.7, SQLVersion:3.5, Build:" +
#ifdef ZRN_DEBUG
                            L"Debug" +
#else
                            L"Release" +
#endif
                            L" 2024-01-01T00:00:00+0000, FileVersion:3.5.1, ServerTitle:MemTest, "
                            L"Description:ZRN SQL test driver (memory)";
    EXPECT_EQ(text(d->getDriverSummary()), expected);
    // Found beside the core, so the path is absolute.
    EXPECT_EQ(d->fileName().data()[0], L'/');
}

TEST_F(DriverLoading, ConnectionsCountOnTheirDriver) {
    SQLDriver* d = SQLDriver::getDriver(memDriver());
    SQL::Connection* a = d->createConnection();
    SQL::Connection* b = d->createConnection();
    EXPECT_EQ(d->refCount(), 2);
    d->destroyConnection(a);
    EXPECT_EQ(d->refCount(), 1);
    d->destroyConnection(b);
    EXPECT_EQ(d->refCount(), 0);
    {
        SQLConnection conn(memDriver());
        EXPECT_EQ(conn.driver(), d);
        EXPECT_EQ(d->refCount(), 1);
    }
    EXPECT_EQ(d->refCount(), 0);
}

TEST_F(DriverLoading, ThreadsAskingAtOnceShareOneLoad) {
    constexpr int THREADS = 8;
    SQLDriver* seen[THREADS] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&seen, t] {
            seen[t] = SQLDriver::getDriver(t % 2 ? L"ZRNMemTest" : L" ZRNMemTest\t");
            for (int i = 0; i < 50; i++) {
                SQLConnection conn(L"ZRNMemTest");
                conn.open(L"");
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (SQLDriver* d : seen)
        EXPECT_EQ(d, seen[0]);
    EXPECT_EQ(seen[0]->refCount(), 0);
}

TEST(DriverCleanup, LibraryShutDownUnloadsEveryDriver) {
    ZRN_INITIALIZE();
    SQLDriver::getDriver(L"ZRNTestVersionMin");
    ZRN_INITIALIZE();
    ZRN_CLEANUP();
    EXPECT_TRUE(isLoaded("ZRNTestVersionMin"));  // still in use
    ZRN_CLEANUP();
    EXPECT_TRUE(isUnloaded("ZRNTestVersionMin"));
    // A later start-up builds a new pool.
    ZRN_INITIALIZE();
    SQLDriver::getDriver(L"ZRNTestVersionMin");
    EXPECT_TRUE(isLoaded("ZRNTestVersionMin"));
    ZRN_CLEANUP();
    EXPECT_TRUE(isUnloaded("ZRNTestVersionMin"));
}

#ifdef ZRN_DEBUG
// The debug variant traces loading and closing; a driver whose cleanup fails at shut-down is
// traced and the others still close.
TEST(DriverCleanup, TracesOfLoadingAndClosing) {
    ZRN_INITIALIZE();
    StringWriter trace;
    ZRNDebugSetGlobalReport(&trace);
    SQLDriver::getDriver(L"ZRNTestCleanupFail");
    SQLDriver::getDriver(L"ZRNTestVersionMin");
    ZRN_CLEANUP();
    ZRNDebugSetGlobalReport(nullptr);
    std::wstring t = text(trace.toString());
    EXPECT_NE(t.find(L"zrn/SQLDriver:"), std::wstring::npos) << t;
    EXPECT_NE(t.find(L"Open New SQLDriver: ZRNTestCleanupFail, Prev-Count: 0\n"), std::wstring::npos) << t;
    EXPECT_NE(t.find(L"Open New SQLDriver: ZRNTestVersionMin, Prev-Count: 1\n"), std::wstring::npos) << t;
    EXPECT_NE(t.find(L"Open SQLDriver: ZRNTestVersionMin ("), std::wstring::npos) << t;
    EXPECT_NE(t.find(L"Wrining!! SQLDriver Close Fail! :"), std::wstring::npos) << t;
    EXPECT_NE(t.find(L"ZRNTestCleanupFail: cleanup callback falil :DriverName:ZRNTestCleanupFail"), std::wstring::npos)
        << t;
    EXPECT_NE(t.find(L"Close SQLDriver:"), std::wstring::npos) << t;
    EXPECT_NE(t.find(L", ZRNTestVersionMin ("), std::wstring::npos) << t;
    EXPECT_TRUE(isUnloaded("ZRNTestCleanupFail"));
    EXPECT_TRUE(isUnloaded("ZRNTestVersionMin"));
}
#endif
