// The Oracle plug-in over the stand-in client, through SQLConnection and SQLQuery, on store files
// in a scratch directory.
#include "platform/oci/ocistore.h"
#include "zrn/DebugMemory.h"
#include "zrn/LibMain.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLQuery.h"
#include "tests/sql/DriverTestSupport.h"
#include "tests/zrn/LibraryEnvironment.h"
#include "tests/zrn/Python.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace ZRN_NS;
using namespace driver_test;

namespace {

class OracleDriver : public ::testing::Test {
protected:
    void SetUp() override {
        store = dir.file("store.db");
        char err[256];
        ASSERT_EQ(OCIStoreCreate(store.c_str(), err, sizeof err), 0) << err;
        ASSERT_EQ(OCIStoreAddUser(store.c_str(), "rw200", "tulp", 0, err, sizeof err), 0) << err;
        ASSERT_EQ(OCIStoreAddUser(store.c_str(), "oper", "op", OCISTORE_PRIV_SYSOPER, err, sizeof err), 0) << err;
        conn = ZRN_APP_NEW SQLConnection(String(L"ZRNOracle"));
        conn->open(wide(connString()));
    }
    void TearDown() override { delete conn; }

    std::string connString(const std::string& extra = "USER=RW200;PASSWORD=tulp") const {
        return "DATABASE=" + store + ";" + extra;
    }
    // Runs a statement on the connection; a failure is reported with the driver's text.
    void exec(const char* sql) {
        std::string text = sqlError(*conn, [&] { conn->execute(wide(sql)); });
        EXPECT_EQ(text, "") << sql;
    }
    SQL::Error code() const { return conn->handle()->errorCode(); }
    // The rows of a query, each column's text followed by ';'.
    std::string rowsOf(const char* sql) {
        std::string rows;
        std::string text = sqlError(*conn, [&] {
            SQLQuery q(conn);
            q.execute(wide(sql));
            for (q.fetch(); !q.eof(); q.fetch())
                for (size_t i = 0; i < q.fields().count(); ++i)
                    rows += narrow(q.fields()[i].asString()) + ";";
        });
        return text.empty() ? rows : text;
    }

    TempDir dir{"zrn-oracle"};
    std::string store;
    SQLConnection* conn = nullptr;
};

TEST_F(OracleDriver, EntryRecordAndServerInfo) {
    const ZRN_SQL_DRIVER* rec = conn->driver()->entryPoint();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->dwCoreVersion, 3007004u);
    EXPECT_STREQ(rec->pszDescription, L"ZRN SQL Adapter for Oracle Database Server");
    EXPECT_STREQ(rec->pszServerTitle, L"Oracle");
    const char* lang = getenv("NLS_LANG");
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang, "AMERICAN_AMERICA.UTF8");
    std::string info = narrow(conn->getServerInfo());
    EXPECT_NE(info.find("Oracle"), std::string::npos) << info;
}

TEST_F(OracleDriver, LivesBesideTheSQLiteAndSQLCipherPlugins) {
    // The client's own SQLite is hidden inside it: each plug-in keeps its library.
    SQLConnection plain(L"ZRNSQLite3");
    SQLConnection cipher(L"ZRNSQLCipher");
    plain.open(wide("DATABASE=" + dir.file("plain.db")));
    cipher.open(wide("DATABASE=" + dir.file("cipher.db") + ";KEY=x"));
    EXPECT_EQ(narrow(cipher.getServerInfo()), "SQLite 3.15.2/SQLCipher");
    EXPECT_NE(narrow(plain.getServerInfo()), "SQLite 3.15.2/SQLCipher");
    SQLQuery q(conn);
    q.execute(L"SELECT 'ok' FROM DUAL");
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "ok");
}

TEST_F(OracleDriver, ConnectionStringModesAndLogonFailures) {
    struct Case {
        const char* keys;
        SQL::Error code;  // eNoError: logs on
        const char* text;
    };
    const Case cases[] = {
        {"USER=oper;PASSWORD=op;MODE=sysoper", SQL::eNoError, ""},
        {"USER=rw200;PASSWORD=tulp;MODE=SysOper", SQL::eServerError, "ORA-01031: insufficient privileges"},
        {"USER=rw200;PASSWORD=tulp;MODE=SYSASM", SQL::eInvalidConnectionString, ""},
        {"PASSWORD=tulp", SQL::eInvalidConnectionString, ""},
        {"USER=rw200;PASSWORD=Tulp", SQL::eServerError, "ORA-01017: invalid username/password; logon denied"},
    };
    for (const Case& c : cases) {
        SQLConnection other(L"ZRNOracle");
        SQL::Error got = SQL::eNoError;
        std::string text = sqlError(other, [&] { other.open(wide(connString(c.keys))); }, &got);
        EXPECT_EQ(got, c.code) << c.keys << ": " << text;
        if (c.code == SQL::eNoError)
            EXPECT_EQ(text, "") << c.keys;
        else if (*c.text) {
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;  // the client's line break is dropped
        }
    }
    // Without DATABASE the client's default store is used.
    setenv("ZRN_OCI_DEFAULT_STORE", store.c_str(), 1);
    SQLConnection byDefault(L"ZRNOracle");
    EXPECT_EQ(sqlError(byDefault, [&] { byDefault.open(L"USER=rw200;PASSWORD=tulp"); }), "");
    unsetenv("ZRN_OCI_DEFAULT_STORE");
    // Closed and opened again on the same object.
    conn->close();
    conn->open(wide(connString()));
    SQLQuery q(conn);
    q.execute(L"SELECT DUMMY FROM DUAL");
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "X");
}

TEST_F(OracleDriver, TransactionsAndStatementsOnTheConnection) {
    exec("CREATE TABLE t (n NUMBER(5))");
    exec("SET TRANSACTION READ WRITE");
    EXPECT_TRUE(conn->handle()->inState(SQL::Connection::stateInTransaction));
    exec("INSERT INTO t VALUES (1)");
    exec("COMMIT");
    EXPECT_FALSE(conn->handle()->inState(SQL::Connection::stateInTransaction));
    conn->startTrans();
    exec("INSERT INTO t VALUES (2)");
    conn->rollbackTrans();
    SQLQuery q(conn);
    q.execute(L"SELECT COUNT(*) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 1);
    // A failed statement leaves the bit alone and reports the client's text.
    conn->startTrans();
    std::string text = sqlError(*conn, [&] { conn->execute(L"INSERT INTO missing VALUES (1)"); });
    EXPECT_NE(text.find("ORA-00942"), std::string::npos) << text;
    EXPECT_TRUE(conn->handle()->inState(SQL::Connection::stateInTransaction));
    // A short buffer gets the text cut to its capacity, without a terminator.
    char buf[12];
    memset(buf, '#', sizeof buf);
    size_t len = 9;
    ASSERT_TRUE(conn->handle()->getErrorMessage(buf, &len));
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(std::string(buf, 10), "ORA-00942#");
    conn->rollbackTrans();
}

// A rollback to a savepoint, in each form the server takes, leaves the transaction open for its
// commit or rollback; COMMIT and ROLLBACK in theirs end it.
TEST_F(OracleDriver, RollbackToASavepointLeavesTheTransactionOpen) {
    exec("CREATE TABLE t (n NUMBER(5))");
    expectTransStatements(conn, "SAVEPOINT sp",
                          {
                              {"ROLLBACK TO SAVEPOINT sp", false, true},
                              {"ROLLBACK TO SAVEPOINT sp", false, false},
                              {"ROLLBACK TO sp", false, true},
                              {"ROLLBACK WORK TO SAVEPOINT sp", false, false},
                              {"rollback work to sp", false, true},
                              {"/* undo */ -- the second row\n ROLLBACK\tTO\r\nSAVEPOINT sp", false, false},
                              {"ROLLBACK/**/TO \"SP\"", false, true},
                              {"COMMIT", true, true},
                              {"commit work", true, true},
                              {"-- done\nCOMMIT WORK /* all */", true, true},
                              {"COMMIT COMMENT 'nightly'", true, true},
                              {"COMMIT WRITE NOWAIT BATCH", true, true},
                              {"COMMIT WORK WRITE WAIT", true, true},
                              {"ROLLBACK", true, false},
                              {"/* x */ ROLLBACK WORK", true, false},
                          });
    // A savepoint not set, and FORCE of a distributed transaction this session does not hold, are
    // refused and leave the transaction as it was.
    conn->startTrans();
    exec("INSERT INTO t VALUES (3)");
    for (const char* sql : {"ROLLBACK TO nowhere", "COMMIT FORCE '1.2.3'", "ROLLBACK WORK FORCE '1.2.3'"}) {
        std::string text = sqlError(*conn, [&] { conn->execute(wide(sql)); });
        EXPECT_TRUE(text.find("ORA-01086") != std::string::npos || text.find("ORA-02058") != std::string::npos)
            << sql << ": " << text;
        EXPECT_TRUE(conn->inTransaction()) << sql;
    }
    conn->rollbackTrans();
    SQLQuery q(conn);
    q.execute(L"SELECT COUNT(*) FROM t WHERE n = 3");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 0);
}

// COMMIT, ROLLBACK and SET TRANSACTION prepared and run as a query change the transaction state as
// on the connection: after a COMMIT so run, the next INSERT is work outside a transaction, kept
// when the connection closes (which rolls back only a transaction it knows of).
TEST_F(OracleDriver, TransactionStatementsRunAsQueriesEndOrBeginTheTransaction) {
    exec("CREATE TABLE t (n NUMBER(5))");
    struct Case {
        const char* sql;
        bool open;  // in a transaction after it
        const char* kept;
    };
    const Case cases[] = {
        {"COMMIT", false, "1;2;"},
        {"commit work", false, "1;2;"},
        {"/* end */ COMMIT COMMENT 'q'", false, "1;2;"},
        {"ROLLBACK", false, "2;"},
        {"ROLLBACK WORK", false, "2;"},
        {"ROLLBACK TO SAVEPOINT sp", true, "1;2;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        conn->startTrans();
        exec("DELETE FROM t");
        conn->commitTrans();
        conn->startTrans();
        exec("INSERT INTO t VALUES (1)");
        exec("SAVEPOINT sp");
        {
            SQLQuery q(conn);
            EXPECT_EQ(sqlError(*conn, [&] {
                          q.prepare(wide(c.sql));
                          q.execute();
                      }),
                      "");
        }
        EXPECT_EQ(conn->inTransaction(), c.open);
        if (c.open)
            conn->commitTrans();
        exec("INSERT INTO t VALUES (2)");
        // The work outside a transaction stays: close rolls back only what the driver holds open.
        conn->close();
        conn->open(wide(connString()));
        EXPECT_EQ(rowsOf("SELECT n FROM t ORDER BY n"), c.kept);
    }
    // SET TRANSACTION run as a query begins one, which rollbackTrans ends.
    SQLQuery q(conn);
    q.execute(L"SET TRANSACTION READ WRITE");
    EXPECT_TRUE(conn->inTransaction());
    exec("INSERT INTO t VALUES (3)");
    conn->rollbackTrans();
    EXPECT_FALSE(conn->inTransaction());
    q.execute(L"SELECT COUNT(*) FROM t WHERE n = 3");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 0);
    // A failed COMMIT leaves the state alone; a query that runs the same text again ends it.
    conn->startTrans();
    SQLQuery bad(conn);
    EXPECT_NE(sqlError(*conn, [&] { bad.execute(L"COMMIT FORCE '1.2.3'"); }), "");
    EXPECT_TRUE(conn->inTransaction());
    SQLQuery again(conn);
    again.prepare(L"ROLLBACK");
    again.execute();
    EXPECT_FALSE(conn->inTransaction());
    conn->startTrans();
    again.execute();
    EXPECT_FALSE(conn->inTransaction());
}

// Bind names are read without their case: :a and :A are one parameter, set once.
TEST_F(OracleDriver, BindNamesAreCaseless) {
    SQLQuery q(conn);
    q.prepare(L"SELECT :a || :A || :Bc || :bC FROM DUAL");
    ASSERT_EQ(q.params().count(), 2u);
    q.params()[0].setValue(String(L"x"), SQL::typeText);
    q.params()[1].setValue(String(L"y"), SQL::typeText);
    q.execute();
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "xxyy");
    exec("CREATE TABLE t (n NUMBER(5), m NUMBER(5))");
    q.prepare(L"INSERT INTO t VALUES (:Num, :NUM + 1)");
    ASSERT_EQ(q.params().count(), 1u);
    q.params().byName(L"Num").setValue((int32_t)4);
    q.execute();
    q.execute(L"SELECT n, m FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 4);
    EXPECT_EQ(q.fields()[1].asInt32(), 5);
}

// Dates follow the server's calendar: Julian before 1582-10-15, Gregorian from it, without the ten
// days between. Day numbers across the whole range, dense about the reform and the ends of
// February, against the Julian day numbers of Python's convertdate; each date is bound, stored,
// counted from 1970-01-01 and computed back from its count.
TEST_F(OracleDriver, DatesFollowTheJulianCalendarBeforeTheReform) {
    ASSERT_TRUE(zrn_test::pythonModules({{"convertdate", "python3-convertdate"}}));
    std::istringstream python(zrn_test::runPython(
        "import random\n"
        "from convertdate import julian, gregorian\n"
        "epoch = 2440587.5\n"
        "days = set(range(-141440, -141400))\n"
        "for y in (-4711, -100, 0, 1, 4, 100, 1500, 1582, 1600, 1700, 1900, 2000):\n"
        "  cal = julian if y < 1582 else gregorian\n"
        "  base = int(cal.to_jd(y, 3, 1) - epoch)\n"
        "  days.update(range(base - 2, base + 1))\n"
        "r = random.Random(7)\n"
        "days.update(r.randrange(-2440223, 2932897) for _ in range(300))\n"
        "for n in sorted(days):\n"
        "  jd = epoch + n\n"
        "  y, m, d = (julian if jd < 2299160.5 else gregorian).from_jd(jd)\n"
        "  print(n, y if y > 0 else y - 1, m, d)\n"));
    exec("CREATE TABLE cal (n NUMBER(10), d DATE)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO cal VALUES (:n, :d)");
    std::map<int64_t, SQL::Date> expected;
    int64_t n;
    int y, m, d;
    while (python >> n >> y >> m >> d) {
        SQL::Date date{(int16_t)y, (uint8_t)m, (uint8_t)d};
        expected[n] = date;
        ins.params()[0].setValue(n);
        ins.params()[1].setData(&date, sizeof date, SQL::typeDate, SQL::typeDate);
        ASSERT_EQ(sqlError(*conn, [&] { ins.execute(); }), "") << n << ": " << y << "-" << m << "-" << d;
    }
    ASSERT_GT(expected.size(), 350u) << "Python gave no dates";
    SQLQuery q(conn);
    q.execute(L"SELECT n, d - DATE '1970-01-01', DATE '1970-01-01' + n, d FROM cal ORDER BY d");
    size_t rows = 0;
    int64_t last = INT64_MIN;
    for (q.fetch(); !q.eof(); q.fetch(), ++rows) {
        const int64_t k = q.fields()[0].asInt64();
        const SQL::Date& want = expected[k];
        SCOPED_TRACE(std::to_string(k) + ": " + std::to_string(want.year) + "-" + std::to_string(want.month) + "-" +
                     std::to_string(want.day));
        EXPECT_GT(k, last);  // dates order as their days
        last = k;
        EXPECT_EQ(q.fields()[1].asInt64(), k);
        for (size_t col : {2u, 3u}) {
            SQL::TimeStamp got{};
            q.fields()[col].getValue(got);
            EXPECT_EQ(got.year, want.year);
            EXPECT_EQ(got.month, want.month);
            EXPECT_EQ(got.day, want.day);
        }
    }
    EXPECT_EQ(rows, expected.size());
    // Written dates: the Julian leap days exist, the reform's gap and a Gregorian-only leap day do not.
    EXPECT_EQ(rowsOf("SELECT TO_CHAR(DATE '1500-02-29', 'YYYY-MM-DD'), TO_CHAR(DATE '-0101-02-29', 'YYYY-MM-DD'), "
                     "TO_CHAR(DATE '1582-10-15' - 1, 'YYYY-MM-DD'), DATE '1582-10-15' - DATE '1582-10-04', "
                     "TO_CHAR(DATE '1582-10-04' + INTERVAL '1' DAY, 'YYYY-MM-DD') FROM DUAL"),
              "1500-02-29;0101-02-29;1582-10-04;1;1582-10-15;");
    for (const char* date : {"1582-10-05", "1582-10-14", "1700-02-29", "1500-02-30"}) {
        const std::string sql = std::string("SELECT DATE '") + date + "' FROM DUAL";
        EXPECT_NE(rowsOf(sql.c_str()).find("ORA-01847"), std::string::npos) << date;
        const std::string stored = std::string("INSERT INTO cal VALUES (0, DATE '") + date + "')";
        std::string text = sqlError(*conn, [&] { conn->execute(wide(stored)); });
        EXPECT_NE(text.find("ORA-01847"), std::string::npos) << date << ": " << text;
        SQLQuery bound(conn);
        bound.prepare(L"INSERT INTO cal VALUES (0, :d)");
        int yy, mm, dd;
        ASSERT_EQ(sscanf(date, "%d-%d-%d", &yy, &mm, &dd), 3);
        SQL::Date value{(int16_t)yy, (uint8_t)mm, (uint8_t)dd};
        bound.params()[0].setData(&value, sizeof value, SQL::typeDate, SQL::typeDate);
        EXPECT_NE(sqlError(*conn, [&] { bound.execute(); }), "") << date;
    }
    EXPECT_EQ(rowsOf("SELECT COUNT(*) FROM cal WHERE n = 0"), "0;");
    // A month added into the gap does not exist either.
    const std::string gap = rowsOf("SELECT DATE '1582-09-10' + INTERVAL '0-1' YEAR TO MONTH FROM DUAL");
    EXPECT_NE(gap.find("ORA-01839"), std::string::npos) << gap;
}

// A CAST to a shorter character type reads as the cut text the column describes; a number and a
// DATE as TO_CHAR writes them.
TEST_F(OracleDriver, CastToACharacterTypeReadsWithinItsLength) {
    SQLQuery q(conn);
    q.execute(L"SELECT CAST('abcdef' AS VARCHAR2(3)), CAST(0.5 AS VARCHAR2(5)), CAST(DATE '2024-05-07' AS VARCHAR2(9)) "
              L"FROM DUAL");
    q.fetch();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(narrow(q.fields()[0].asString()), "abc");
    EXPECT_EQ(narrow(q.fields()[1].asString()), ".5");
    EXPECT_EQ(narrow(q.fields()[2].asString()), "07-MAY-24");
}

// Text and date-times meet in the session's default forms: DD-MON-RR for a DATE, DD-MON-RR
// HH.MI.SSXFF AM (and the zone) for a TIMESTAMP, +YY-MM and +DD HH:MI:SS.FF for intervals. What a
// CAST writes reads back; the store's own ISO forms are read as before.
TEST_F(OracleDriver, CastsBetweenTextAndDateTimesUseTheDefaultForms) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    const int century = (local.tm_year + 1900) / 100 * 100, last = (local.tm_year + 1900) % 100;
    // The RR rule: the year of two digits nearest the current one.
    auto rr = [&](int yy) { return century + yy + (yy < 50 && last >= 50 ? 100 : yy >= 50 && last < 50 ? -100 : 0); };
    struct DateCase {
        const char* text;
        int year, month, day;
    };
    const DateCase dates[] = {
        {"15-JAN-24", rr(24), 1, 15},     {"15-jan-75", rr(75), 1, 15},   {"1-Feb-2024", 2024, 2, 1},
        {"29/FEBRUARY/1500", 1500, 2, 29}, {"31.DEC.99", rr(99), 12, 31}, {"2024-03-05", 2024, 3, 5},
    };
    exec("CREATE TABLE dt (d DATE, ts TIMESTAMP(9), tz TIMESTAMP WITH TIME ZONE, ym INTERVAL YEAR TO MONTH, "
         "ds INTERVAL DAY TO SECOND(9))");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO dt (d) VALUES (:1)");
    for (const DateCase& c : dates) {
        SCOPED_TRACE(c.text);
        const std::string sql = std::string("SELECT CAST('") + c.text + "' AS DATE) FROM DUAL";
        SQLQuery q(conn);
        ASSERT_EQ(sqlError(*conn, [&] { q.execute(wide(sql)); }), "");
        q.fetch();
        SQL::TimeStamp got{};
        q.fields()[0].getValue(got);
        EXPECT_EQ(got.year, c.year);
        EXPECT_EQ(got.month, c.month);
        EXPECT_EQ(got.day, c.day);
        // Bound as text into a DATE column, the same day is stored.
        exec("DELETE FROM dt");
        ins.params()[0].setValue(String(wide(c.text)), SQL::typeText);
        ASSERT_EQ(sqlError(*conn, [&] { ins.execute(); }), "");
        SQLQuery back(conn);
        back.execute(L"SELECT d, CAST(CAST(d AS VARCHAR2(9)) AS DATE) - d FROM dt");
        back.fetch();
        ASSERT_FALSE(back.eof());
        back.fields()[0].getValue(got);
        EXPECT_EQ(got.year, c.year);
        EXPECT_EQ(got.day, c.day);
        if (c.year > rr(0) - 50 && c.year < rr(0) + 50) {  // DD-MON-RR holds the year
            EXPECT_EQ(back.fields()[1].asInt32(), 0);
        }
    }
    // What is no date in these forms is refused, and stores nothing.
    for (const char* text : {"30-FEB-24", "15-XYZ-24", "15-JAN-24 10.00.00 AM", "15-JAN-124", "10-OCT-1582"}) {
        const std::string sql = std::string("SELECT CAST('") + text + "' AS DATE) FROM DUAL";
        EXPECT_NE(rowsOf(sql.c_str()).find("ORA-0"), std::string::npos) << text;
    }
    EXPECT_NE(rowsOf("SELECT DATE '15-JAN-24' FROM DUAL").find("ORA-0"), std::string::npos);  // a literal is ISO
    // TIMESTAMP, TIMESTAMP WITH TIME ZONE and intervals written as the server writes them, and read back.
    exec("DELETE FROM dt");
    exec("INSERT INTO dt VALUES (DATE '2024-05-07', TIMESTAMP '2024-01-15 13:05:06.5', "
         "TIMESTAMP '2024-01-15 00:30:00.123456789 +02:00', INTERVAL '1-2' YEAR TO MONTH, "
         "INTERVAL '1 02:03:04.5' DAY TO SECOND)");
    EXPECT_EQ(rowsOf("SELECT CAST(d AS VARCHAR2(9)), CAST(ts AS VARCHAR2(40)), CAST(tz AS VARCHAR2(40)), "
                     "CAST(ym AS VARCHAR2(10)), CAST(ds AS VARCHAR2(30)), TO_CHAR(ts), TO_CHAR(ym) FROM dt"),
              "07-MAY-24;15-JAN-24 01.05.06.500000 PM;15-JAN-24 12.30.00.123457 AM +02:00;+01-02;"
              "+01 02:03:04.500000;15-JAN-24 01.05.06.500000 PM;+01-02;");
    EXPECT_EQ(rowsOf("SELECT COUNT(*) FROM dt WHERE CAST(CAST(ts AS VARCHAR2(40)) AS TIMESTAMP(9)) = ts "
                     "AND CAST(CAST(tz AS VARCHAR2(40)) AS TIMESTAMP WITH TIME ZONE) = tz "
                     "AND CAST(CAST(ym AS VARCHAR2(10)) AS INTERVAL YEAR TO MONTH) = ym "
                     "AND CAST(CAST(ds AS VARCHAR2(30)) AS INTERVAL DAY TO SECOND(9)) = ds"),
              "1;");
    SQLQuery q(conn);
    q.execute(L"SELECT CAST('15-JAN-24 01.05.06.500000 PM' AS TIMESTAMP), CAST('+01 02:03:04.500000' AS INTERVAL "
              L"DAY TO SECOND) FROM DUAL");
    q.fetch();
    SQL::TimeStamp ts{};
    q.fields()[0].getValue(ts);
    EXPECT_EQ(ts.year, rr(24));
    EXPECT_EQ(ts.hour, 13);
    EXPECT_EQ(ts.sec, 6);
    EXPECT_EQ(ts.frac, 500000000u);
    SQL::Interval iv{};
    q.fields()[1].getValue(iv);
    EXPECT_EQ(iv.days, 1);
    EXPECT_EQ(iv.secs, 4);
    EXPECT_EQ(iv.fracs, 500000000u);
}

// Texts in the DD-MON-RR form, generated over days (zero and past the month's end among them),
// month names in every case, abbreviated, whole and wrong, separators, and years of two and four
// digits at the RR window's ends, read by the client and by Python's strptime (the RR century put in
// front of a two-digit year first): the same date, or refused by both.
TEST_F(OracleDriver, DefaultDateFormReadsAsPythonsStrptime) {
    ASSERT_TRUE(zrn_test::pythonModules({{"datetime", "python3"}}));
    const char* days[] = {"0", "1", "01", "9", "28", "29", "30", "31", "32", "", "1a"};
    const char* months[] = {"JAN", "jan", "Feb", "FEBRUARY", "february", "Apr", "APRIL", "SEP", "DEC", "XYZ", "JA", ""};
    const char* seps[] = {"-", "/", " ", "."};
    const char* years[] = {"24", "00", "49", "50", "99", "2024", "1900", "2000", "2100", "9999", "0000", ""};
    std::string input;
    std::vector<std::string> texts;
    unsigned seed = 7;
    for (int k = 0; k < 500; ++k) {
        auto pick = [&](size_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        const std::string sep = seps[pick(4)];
        const std::string text = std::string(days[pick(11)]) + sep + months[pick(12)] + sep + years[pick(12)];
        texts.push_back(text);
        input += sep + "|" + text + "\n";
    }
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::istringstream python(zrn_test::runPython(
        "import sys, datetime\n"
        "cur = " + std::to_string(local.tm_year + 1900) + "\n"
        "for line in open(sys.argv[1]).read().splitlines():\n"
        "  sep, text = line.split('|', 1)\n"
        "  parts = text.split(sep) if sep != ' ' else text.split(' ')\n"
        "  out = 'refused'\n"
        "  if len(parts) == 3 and len(parts[2]) in (2, 4) and parts[2].isdigit():\n"
        "    y = int(parts[2])\n"
        "    if len(parts[2]) == 2:\n"
        "      c, last = cur // 100 * 100, cur % 100\n"
        "      y = c + y + (100 if y < 50 and last >= 50 else -100 if y >= 50 and last < 50 else 0)\n"
        "    for f in ('%d %b %Y', '%d %B %Y'):\n"
        "      try:\n"
        "        out = datetime.datetime.strptime(parts[0] + ' ' + parts[1] + ' ' + '%04d' % y, f).strftime('%Y-%m-%d')\n"
        "      except ValueError:\n"
        "        pass\n"
        "  print(out)\n",
        input));
    size_t i = 0, read = 0;
    for (std::string want; std::getline(python, want) && i < texts.size(); ++i) {
        const std::string sql = "SELECT TO_CHAR(CAST('" + texts[i] + "' AS DATE), 'YYYY-MM-DD') FROM DUAL";
        const std::string got = rowsOf(sql.c_str());
        if (want == "refused") {
            EXPECT_NE(got.find("ORA-0"), std::string::npos) << "'" << texts[i] << "': " << got;
        } else {
            EXPECT_EQ(got, want + ";") << "'" << texts[i] << "'";
            ++read;
        }
    }
    EXPECT_EQ(i, texts.size());
    EXPECT_GT(read, 20u);  // the generated texts reach the dates, not only the refusals
}

// A marker that no bind fills fails the execution (ORA-01008), as on the server, and a value is
// never run as NULL; no marker of q'...' literals, quoted names or comments is counted.
TEST_F(OracleDriver, UnboundMarkerIsRefused) {
    exec("CREATE TABLE t (n NUMBER(5), v VARCHAR2(10))");
    exec("INSERT INTO t VALUES (1, 'old')");
    SQLQuery raw(conn);
    static const char sql[] = "UPDATE t SET v = :1 WHERE n = 1";
    ASSERT_TRUE(raw.handle()->prepare(sql, sizeof sql - 1, 0));
    EXPECT_FALSE(raw.handle()->execute());
    char buf[256];
    size_t len = sizeof buf - 1;
    ASSERT_TRUE(conn->handle()->getErrorMessage(buf, &len));
    EXPECT_NE(std::string(buf, len).find("ORA-01008"), std::string::npos) << std::string(buf, len);
    SQLQuery q(conn);
    std::string text = sqlError(*conn, [&] {
        q.prepare(L"UPDATE t /* it's :x */ SET v = :v WHERE \"N\" = 1 AND v <> q'[it's :y]' -- :z");
        ASSERT_EQ(q.params().count(), 1u);
        q.params()[0].setValue(String(L"!"), SQL::typeText);
        q.execute();
        q.execute(L"SELECT v FROM t");
        q.fetch();
        EXPECT_EQ(narrow(q.fields()[0].asString()), "!");
    });
    EXPECT_EQ(text, "");
}

TEST_F(OracleDriver, ColumnTypesNamesAndAffectedRows) {
    exec("CREATE TABLE t (n NUMBER(10,2), v VARCHAR2(20), d DATE, r RAW(8), bf BINARY_FLOAT, c CLOB, b BLOB, "
         "f BFILE, ts TIMESTAMP, tz TIMESTAMP WITH TIME ZONE, ym INTERVAL YEAR TO MONTH, ds INTERVAL DAY TO SECOND, "
         "l LONG)");
    SQLQuery ins(conn);
    ins.execute(L"INSERT INTO t (n) SELECT 1 FROM DUAL UNION ALL SELECT 2 FROM DUAL UNION ALL SELECT 3 FROM DUAL");
    EXPECT_EQ(ins.affectedRows(), 3);
    SQLQuery q(conn);
    q.execute(L"SELECT * FROM t");
    q.fetch();
    EXPECT_EQ(q.affectedRows(), -1);
    struct Want {
        const char* name;
        SQL::DataType type;
        const wchar_t* server;
    };
    const Want want[] = {
        {"N", SQL::typeNumeric, L"NUMBER"},
        {"V", SQL::typeText, L"VARCHAR2"},
        {"D", SQL::typeTimeStamp, L"DATE"},
        {"R", SQL::typeBinary, L"RAW"},
        {"BF", SQL::typeFloat, L"BFLOAT"},
        {"C", SQL::typeClob, L"CLOB"},
        {"B", SQL::typeBlob, L"BLOB"},
        {"F", SQL::typeBlob, L"BFILE"},
        {"TS", SQL::typeTimeStamp, L"TIMESTAMP"},
        {"TZ", SQL::typeTimeStampTz, L"TIMESTAMP WITH TIME ZONE"},
        {"YM", SQL::typeIntervalYm, L"INTERVAL YEAR TO MONTH"},
        {"DS", SQL::typeIntervalDs, L"INTERVAL DAY TO SECOND"},
        {"L", SQL::typeLongText, L"LONG"},
    };
    ASSERT_EQ(q.fields().count(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SQLField& f = q.fields()[i];
        EXPECT_EQ(narrow(f.name()), want[i].name);
        EXPECT_EQ(f.dataType(), want[i].type) << want[i].name;
        EXPECT_STREQ(f.serverDataTypeName(), want[i].server);
    }
    EXPECT_EQ(q.fields()[0].precision(), 10);
    EXPECT_EQ(q.fields()[0].scale(), 2);
    EXPECT_EQ(q.fields()[1].dataSizeMax(), 20u);
    // The first fetch of an empty result ends at once.
    SQLQuery none(conn);
    none.execute(L"SELECT * FROM t WHERE 1 = 0");
    none.fetch();
    EXPECT_TRUE(none.eof());
}

TEST_F(OracleDriver, ValuesRoundTripThroughParameters) {
    exec("CREATE TABLE v (i NUMBER(19), n NUMBER(10,2), t VARCHAR2(100), r RAW(300), d DATE, ts TIMESTAMP(9), "
         "tz TIMESTAMP WITH TIME ZONE, ym INTERVAL YEAR TO MONTH, ds INTERVAL DAY TO SECOND(9), bf BINARY_DOUBLE)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO v VALUES (:i, :n, :t, :r, :d, :ts, :tz, :ym, :ds, :bf)");
    SQLParams& p = ins.params();
    ASSERT_EQ(p.count(), 10u);
    p[0].setValue((int64_t)INT64_MIN);
    p[1].setValue(ByteString("-12345678.25", (size_t)-1), SQL::typeNumeric);
    p[2].setValue(ByteString("gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80", (size_t)-1), SQL::typeText);
    std::string bytes = allByteValues();
    p[3].setValue(bytes.data(), bytes.size(), SQL::typeBinary);
    SQL::Date date{-44, 3, 15};
    p[4].setData(&date, sizeof date, SQL::typeDate, SQL::typeDate);
    SQL::TimeStamp ts{2024, 2, 29, 23, 59, 58, 999999999, INT16_MIN};
    p[5].setData(&ts, sizeof ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
    SQL::TimeStamp tz{1999, 12, 31, 12, 0, 1, 5000, -30};  // half an hour west keeps its sign
    p[6].setData(&tz, sizeof tz, SQL::typeTimeStamp, SQL::typeTimeStampTz);
    SQL::Interval ym{};
    ym.years = -2;
    ym.months = -7;
    p[7].setData(&ym, sizeof ym, SQL::typeInterval, SQL::typeIntervalYm);
    SQL::Interval ds{};
    ds.days = 3;
    ds.hours = 4;
    ds.mins = 5;
    ds.secs = 6;
    ds.fracs = 7;
    p[8].setData(&ds, sizeof ds, SQL::typeInterval, SQL::typeIntervalDs);
    p[9].setValue(0.1);
    ins.execute();
    EXPECT_EQ(ins.affectedRows(), 1);

    SQLQuery q(conn);
    q.execute(L"SELECT * FROM v");
    q.fetch();
    ASSERT_FALSE(q.eof());
    SQLFields& f = q.fields();
    int64_t i = 0;
    f[0].getValue(i);
    EXPECT_EQ(i, INT64_MIN);
    ByteString text;
    f[1].getValue(text, SQL::typeText);
    EXPECT_EQ(std::string(text.data(), text.length()), "-12345678.25");
    f[2].getValue(text, SQL::typeText);
    EXPECT_EQ(std::string(text.data(), text.length()), "gr\xC3\xBC\xC3\x9F dich \xF0\x9F\x98\x80");
    f[3].getValue(text, SQL::typeBinary);
    EXPECT_EQ(std::string(text.data(), text.length()), bytes);
    SQL::TimeStamp got{};
    f[4].getValue(got);
    EXPECT_EQ(got.year, -44);
    EXPECT_EQ(got.month, 3);
    EXPECT_EQ(got.frac, 0u);
    EXPECT_EQ(got.tzoff, INT16_MIN);
    f[5].getValue(got);
    EXPECT_EQ(got.day, 29);
    EXPECT_EQ(got.sec, 58);
    EXPECT_EQ(got.frac, 999999999u);
    EXPECT_EQ(got.tzoff, INT16_MIN);
    f[6].getValue(got);
    EXPECT_EQ(got.tzoff, -30);
    EXPECT_EQ(got.hour, 12);
    EXPECT_EQ(got.frac, 5000u);
    SQL::Interval iv{};
    f[7].getValue(iv);
    EXPECT_EQ(iv.years, -2);
    EXPECT_EQ(iv.months, -7);
    f[8].getValue(iv);
    EXPECT_EQ(iv.days, 3);
    EXPECT_EQ(iv.mins, 5);
    EXPECT_EQ(iv.fracs, 7);
    double dbl = 0;
    f[9].getValue(dbl);
    EXPECT_EQ(dbl, 0.1);
}

// An interval whose fields carry different signs is the one span they add up to: every sign of days,
// hours, minutes, seconds and a six-digit fraction arrives as that span, its fields of one sign; a span
// past the column's leading precision is refused (ORA-01873).
TEST_F(OracleDriver, MixedSignIntervalsArriveAsTheirSpan) {
    exec("CREATE TABLE spans (id NUMBER(10), ds INTERVAL DAY(9) TO SECOND(9), ym INTERVAL YEAR(2) TO MONTH, "
         "d2 INTERVAL DAY(2) TO SECOND(6))");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO spans (id, ds) VALUES (:i, :ds)");
    auto nanos = [](const SQL::Interval& v) {
        return ((((int64_t)v.days * 24 + v.hours) * 60 + v.mins) * 60 + v.secs) * 1000000000 + v.fracs;
    };
    std::vector<int64_t> want;
    for (int signs = 0; signs < 32; ++signs) {
        auto sign = [signs](int field) { return signs >> field & 1 ? -1 : 1; };
        SQL::Interval v{0, 0, sign(0) * 3, (int8_t)(sign(1) * 4), (int8_t)(sign(2) * 5), (int8_t)(sign(3) * 6),
                        sign(4) * 123456000};
        want.push_back(nanos(v));
        ins.params()[0].setValue((int32_t)signs);
        EXPECT_EQ(sqlError(*conn, [&] {
                      ins.params()[1].setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalDs);
                      ins.execute();
                  }),
                  "")
            << signs;
    }
    SQLQuery q(conn);
    q.execute(L"SELECT ds FROM spans ORDER BY id");
    for (int signs = 0; signs < 32; ++signs) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        SQL::Interval got{};
        q.fields()[0].getValue(got);
        EXPECT_EQ(nanos(got), want[(size_t)signs]) << signs;
        const bool negative = want[(size_t)signs] < 0;
        for (int64_t field : {(int64_t)got.days, (int64_t)got.hours, (int64_t)got.mins, (int64_t)got.secs,
                              (int64_t)got.fracs})
            EXPECT_TRUE(negative ? field <= 0 : field >= 0) << signs;
    }
    // 100 days less 23:59:59.999999 fits DAY(2); 100 days do not.
    SQLQuery narrow(conn);
    narrow.prepare(L"INSERT INTO spans (id, d2) VALUES (:i, :d2)");
    narrow.params()[0].setValue((int32_t)40);
    SQL::Interval below{0, 0, 100, -23, -59, -59, -999999000};
    narrow.params()[1].setData(&below, sizeof below, SQL::typeInterval, SQL::typeIntervalDs);
    narrow.execute();
    SQL::Interval hundred{0, 0, 100, 0, 0, 0, 0};
    EXPECT_NE(sqlError(*conn, [&] {
                  narrow.params()[1].setData(&hundred, sizeof hundred, SQL::typeInterval, SQL::typeIntervalDs);
                  narrow.execute();
              }).find("ORA-01873"),
              std::string::npos);
    SQLQuery d2(conn);
    d2.execute(L"SELECT d2 FROM spans WHERE id = 40");
    d2.fetch();
    ASSERT_FALSE(d2.eof());
    SQL::Interval got{};
    d2.fields()[0].getValue(got);
    EXPECT_EQ(nanos(got), 99LL * 86400 * 1000000000 + 1000);

    SQLQuery months(conn);
    months.prepare(L"INSERT INTO spans (id, ym) VALUES (:i, :ym)");
    struct Case {
        int32_t years;
        int8_t months;
        int32_t want;  // months; 0 where refused
    };
    const Case cases[] = {{1, 2, 14},       {1, -2, 10},    {-1, 2, -10}, {-1, -2, -14},    {99, -11, 1177},
                          {-98, 11, -1165}, {99, 11, 1199}, {100, 0, 0},  {-100, 1, -1199}, {0, -11, -11}};
    for (const Case& c : cases) {
        SQL::Interval v{c.years, c.months, 0, 0, 0, 0, 0};
        months.params()[0].setValue((int32_t)(100 + (&c - cases)));
        const std::string error = sqlError(*conn, [&] {
            months.params()[1].setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalYm);
            months.execute();
        });
        if (c.want == 0) {
            EXPECT_NE(error.find("ORA-01873"), std::string::npos) << c.years << " " << (int)c.months << ": " << error;
            continue;
        }
        EXPECT_EQ(error, "") << c.years << " " << (int)c.months;
        SQLQuery back(conn);
        back.execute(wide("SELECT ym FROM spans WHERE id = " + std::to_string(100 + (&c - cases))));
        back.fetch();
        ASSERT_FALSE(back.eof());
        SQL::Interval got{};
        back.fields()[0].getValue(got);
        EXPECT_EQ(got.years * 12 + got.months, c.want) << c.years << " " << (int)c.months;
        EXPECT_TRUE(c.want < 0 ? got.years <= 0 && got.months <= 0 : got.years >= 0 && got.months >= 0);
    }
}

TEST_F(OracleDriver, NumericReadsCheckTheirBuffers) {
    SQLQuery q(conn);
    q.execute(L"SELECT 12.5 AS X, NULL AS Y FROM DUAL");
    q.fetch();
    SQL::Field* x = q.fields()[0].handle();
    char buf[8];
    size_t size = sizeof buf;
    ASSERT_TRUE(x->getData(buf, &size, SQL::typeText));
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(buf, "12.5");
    size = 3;
    EXPECT_FALSE(x->getData(buf, &size, SQL::typeText));
    EXPECT_EQ(code(), SQL::eInvalidBufferSize);
    EXPECT_EQ(size, 4u);
    char wide16[16];
    size = 16;
    EXPECT_FALSE(x->getData(wide16, &size, SQL::typeInteger));
    EXPECT_EQ(size, 8u);
    int32_t n = 0;
    std::string text = sqlError(*conn, [&] { q.fields()[0].getValue(n); });
    EXPECT_NE(text, "");  // 12.5 is no integer
    EXPECT_TRUE(q.fields()[1].isNull());
}

// NUMBER at its range's ends reads as the client's TM text: plain up to 64 characters, else in
// scientific notation, which the 133-byte field holds; 0 below 1e-130.
TEST_F(OracleDriver, NumbersAtTheirRangesEndsReadAsText) {
    SQLQuery q(conn);
    q.execute(L"SELECT 1.2345e-129, 1E-100/3, -9.9999999999999999999999999999999999999E125, 1E63, 1E-131 FROM DUAL");
    q.fetch();
    const std::string want[] = {"1.2345E-129", "3.3333333333333333333333333333333333333E-101",
                                "-9.9999999999999999999999999999999999999E+125", "1" + std::string(63, '0'), "0"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(narrow(q.fields()[i].asString()), want[i]) << i;
}

TEST_F(OracleDriver, FloatsZonesAndColumnNames) {
    exec("CREATE TABLE f (bf BINARY_FLOAT, tz TIMESTAMP WITH TIME ZONE)");
    exec("INSERT INTO f VALUES (0.5, TIMESTAMP '2024-05-06 07:08:09.5 +09:00')");
    exec("COMMIT");
    SQLQuery q(conn);
    q.execute(L"SELECT bf, tz FROM f");
    q.fetch();
    double widened = 0;
    q.fields()[0].getValue(widened);  // a BINARY_FLOAT into an 8-byte buffer
    EXPECT_EQ(widened, 0.5);
    SQL::TimeStamp ts{};
    q.fields()[1].getValue(ts);
    EXPECT_EQ(ts.tzoff, 540);
    EXPECT_EQ(ts.frac, 500000000u);
    // A column name that is not UTF-8 (made by the sqlite3 shell) fails the run with the decoder's text.
    ASSERT_EQ(run("sqlite3 '" + store + "' \"CREATE TABLE BADNAME (\\\"$(printf 'a\\377')\\\" INTEGER)\""), "");
    SQLQuery bad(conn);
    SQL::Error code = SQL::eNoError;
    std::string text = sqlError(*conn, [&] { bad.execute(L"SELECT * FROM BADNAME"); }, &code);
    EXPECT_EQ(code, SQL::eServerError) << text;
    EXPECT_NE(text, "");
}

TEST_F(OracleDriver, LongValuesArriveInPiecesAndRowsDoNotMix) {
    exec("CREATE TABLE l (id NUMBER(5), body LONG)");
    std::string first = patternBytes(2500);
    for (char& c : first)
        c = (char)('a' + (unsigned char)c % 26);
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO l VALUES (:1, :2)");
    ins.params()[0].setValue((int32_t)1);
    MemoryInput in(first);
    ins.params()[1].setValue(in, first.size(), SQL::typeLongText);
    ins.execute();
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setValue(ByteString("short", (size_t)-1), SQL::typeLongText);
    ins.execute();
    SQLQuery q(conn);
    q.execute(L"SELECT body FROM l ORDER BY id");
    q.fetch();
    ByteString got;
    EXPECT_EQ(q.fields()[0].dataSize(), 2500u);
    q.fields()[0].getValue(got, SQL::typeText);
    EXPECT_EQ(std::string(got.data(), got.length()), first);
    q.fetch();
    EXPECT_EQ(q.fields()[0].dataSize(), 5u);
    q.fields()[0].getValue(got, SQL::typeText);
    EXPECT_EQ(std::string(got.data(), got.length()), "short");
}

TEST_F(OracleDriver, LobsReadAndWriteThroughLocators) {
    exec("CREATE TABLE docs (id NUMBER, c CLOB, b BLOB)");
    exec("INSERT INTO docs VALUES (1, '0123456789', EMPTY_BLOB())");
    SQLQuery q(conn);
    q.execute(L"SELECT c, b FROM docs");
    q.fetch();
    EXPECT_EQ(q.fields()[0].dataSize(), 30u);  // ten characters, at most three bytes each
    ByteString text;
    q.fields()[0].getValue(text, SQL::typeText);
    EXPECT_EQ(std::string(text.data(), text.length()), "0123456789");
    q.fields()[1].getValue(text, SQL::typeBinary);
    EXPECT_EQ(text.length(), 0u);

    // A BLOB written from a stream after the INSERT returned its locator into the parameter.
    std::string data = patternBytes(10000);
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO docs (id, b) VALUES (2, EMPTY_BLOB()) RETURNING b INTO :b");
    MemoryInput in(data);
    ins.params()[0].setValue(in, data.size(), SQL::typeBlob);
    ins.execute();
    SQLQuery back(conn);
    back.execute(L"SELECT b FROM docs WHERE id = 2");
    back.fetch();
    EXPECT_EQ(back.fields()[0].dataSize(), 10000u);
    // A stream of unknown size is read to its end.
    driver_test::MemoryOutput out;
    back.fields()[0].getValue(out, (size_t)-1);
    EXPECT_EQ(out.bytes, data);
}

// CLOB lengths, amounts and offsets are characters for the client: a text of a few MB whose
// characters take one to four bytes comes back whole, read at once and in stream pieces whose
// borders fall inside characters.
TEST_F(OracleDriver, MultiByteClobOfSeveralMegabytes) {
    exec("CREATE TABLE docs (id NUMBER, c CLOB)");
    std::string text;
    const std::string piece = "a\xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80 ";  // a, é, 世, 😀, blank
    while (text.size() < (3u << 20))
        text += piece;
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO docs (id, c) VALUES (1, EMPTY_CLOB()) RETURNING c INTO :c");
    MemoryInput in(text);
    ins.params()[0].setValue(in, text.size(), SQL::typeClob);
    ASSERT_EQ(sqlError(*conn, [&] { ins.execute(); }), "");
    SQLQuery q(conn);
    ASSERT_EQ(sqlError(*conn, [&] {
                  q.execute(L"SELECT c FROM docs WHERE id = 1");
                  q.fetch();
              }),
              "");
    ASSERT_FALSE(q.eof());
    // Six characters (the emoji counts two) of at most three bytes each per piece.
    size_t characters = text.size() / piece.size() * 6;
    EXPECT_EQ(q.fields()[0].dataSize(), characters * 3);
    ByteString whole;
    ASSERT_EQ(sqlError(*conn, [&] { q.fields()[0].getValue(whole, SQL::typeText); }), "");
    ASSERT_EQ(whole.length(), text.size());
    EXPECT_TRUE(memcmp(whole.data(), text.data(), text.size()) == 0);
    driver_test::MemoryOutput out;
    ASSERT_EQ(sqlError(*conn, [&] { q.fields()[0].getValue(out, (size_t)-1); }), "");
    EXPECT_TRUE(out.bytes == text);
}

TEST_F(OracleDriver, TextStreamOfUnknownSizeIsSentWhole) {
    exec("CREATE TABLE s (t VARCHAR2(4000), l LONG)");
    std::string big(6000, 'q');
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO s (l) VALUES (:1)");
    MemoryInput in(big);
    ins.params()[0].setValue(in, (size_t)-1, SQL::typeText);
    ins.execute();
    SQLQuery q(conn);
    q.execute(L"SELECT l FROM s");
    q.fetch();
    ByteString got;
    q.fields()[0].getValue(got, SQL::typeText);
    EXPECT_EQ(got.length(), big.size());
}

TEST_F(OracleDriver, ParameterKeepsItsTypeAcrossNullAndRuns) {
    exec("CREATE TABLE p (ts TIMESTAMP)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO p VALUES (:1)");
    SQL::TimeStamp a{2020, 1, 2, 3, 4, 5, 0, INT16_MIN};
    SQL::TimeStamp b{2021, 6, 7, 8, 9, 10, 11, INT16_MIN};
    ins.params()[0].setData(&a, sizeof a, SQL::typeTimeStamp, SQL::typeTimeStamp);
    ins.execute();
    ins.execute();  // a value is sent for one run only: NULL now
    ins.params()[0].setNull();
    ins.execute();
    ins.params()[0].setData(&b, sizeof b, SQL::typeTimeStamp, SQL::typeTimeStamp);
    ins.execute();
    SQL::Error got = SQL::eNoError;
    sqlError(*conn, [&] { ins.params()[0].setValue(ByteString("x", 1), SQL::typeText); }, &got);
    EXPECT_EQ(got, SQL::eInvalidDataType);
    SQLQuery q(conn);
    q.execute(L"SELECT COUNT(ts), COUNT(*) FROM p");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 2);
    EXPECT_EQ(q.fields()[1].asInt32(), 4);
}

TEST_F(OracleDriver, AFetchThatCutsAColumnFails) {
    exec("CREATE TABLE cut (v VARCHAR2(4))");
    std::string text = sqlError(*conn, [&] { conn->execute(L"INSERT INTO cut VALUES ('abcdefgh')"); });
    EXPECT_NE(text.find("ORA-12899"), std::string::npos) << text;
    exec("ROLLBACK");
    // A value written past the length check by another tool: the fetch that would cut it fails.
    ASSERT_EQ(run("sqlite3 '" + store + "' \"PRAGMA ignore_check_constraints = ON; INSERT INTO CUT VALUES "
                  "('abcdefgh');\""),
              "");
    SQLQuery q(conn);
    text = sqlError(*conn, [&] {
        q.execute(L"SELECT v FROM cut");
        q.fetch();
    });
    EXPECT_NE(text.find("ORA-01406"), std::string::npos) << text;
}

}  // namespace

namespace {

// Doubles go as the binary types: BINARY_FLOAT and BINARY_DOUBLE keep infinities and NaN, a
// NUMBER refuses them (ORA-01426) and takes a finite one. CHAR reads blank-padded, and a text
// parameter (which compares without padding on the server) finds the row by its padded value.
// An operation on a binary float that no NUMBER holds computes in doubles, as the server does;
// NUMBER operations stay exact and bounded.
TEST_F(OracleDriver, BinaryFloatArithmeticComputesDoubles) {
    exec("CREATE TABLE bd (id NUMBER(4), f BINARY_DOUBLE, g BINARY_FLOAT, n NUMBER)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO bd VALUES (:1, :2, :3, :4)");
    const struct {
        double f;
        float g;
        const char* n;
    } rows[] = {{1e300, 3e38f, "0.1"}, {-2.5e-300, 0.1f, "2"}};
    for (int i = 0; i < 2; ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(rows[i].f);
        ins.params()[2].setValue(rows[i].g);
        ins.params()[3].setValue(ByteString(rows[i].n, (size_t)-1), SQL::typeNumeric);
        ins.execute();
    }
    const double f = 1e300, g = (double)3e38f, tiny = -2.5e-300;
    struct Case {
        const char* expr;
        double want;
    } cases[] = {
        {"f * 2", f * 2},
        {"-f", -f},
        {"ABS(-f)", f},
        {"f + 0", f},
        {"f - 1", f},
        {"f * n", f * 0.1},
        {"n * f", 0.1 * f},
        {"f / 3", f / 3},
        {"f * f", INFINITY},
        {"-f * f", -INFINITY},
        {"f / 0", INFINITY},
        {"FLOOR(f / 7)", std::floor(f / 7)},
        {"CEIL(-f / 7)", std::ceil(-f / 7)},
        {"-1e300d", -1e300},
        {"1e300d * 10", 1e301},
        {"g / 4", g / 4},
        {"g * n", (double)(float)(g * 0.1)},
        {"f * 1e-300d", f * 1e-300},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT ") + c.expr + " FROM bd WHERE id = 0";
        SQLQuery q(conn);
        std::string text = sqlError(*conn, [&] {
            q.execute(wide(sql));
            q.fetch();
            ASSERT_FALSE(q.eof());
            const double got = q.fields()[0].asDouble();
            EXPECT_EQ(got, c.want) << c.expr;
        });
        EXPECT_EQ(text, "") << c.expr;
    }
    // SUM and AVG of binary floats, with a value no NUMBER holds, in doubles.
    SQLQuery q(conn);
    q.execute(L"SELECT SUM(f), AVG(f), SUM(f * 2), MAX(-f) FROM bd");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asDouble(), f + tiny);
    EXPECT_EQ(q.fields()[1].asDouble(), (f + tiny) / 2);
    EXPECT_EQ(q.fields()[2].asDouble(), f * 2 + tiny * 2);
    EXPECT_EQ(q.fields()[3].asDouble(), -tiny);
    // NUMBER stays exact and refuses what it cannot hold.
    EXPECT_EQ(rowsOf("SELECT n * 3, n + 0.2 FROM bd WHERE id = 0"), "0.3;0.3;");
    EXPECT_NE(rowsOf("SELECT 1e125 * n * 100 FROM bd WHERE id = 1").find("ORA-01426"), std::string::npos);
    EXPECT_NE(rowsOf("SELECT n / 0 FROM bd WHERE id = 1").find("ORA-01476"), std::string::npos);
}

TEST_F(OracleDriver, BinaryFloatsAndBlankPaddedChar) {
    exec("CREATE TABLE bf (id NUMBER(4), f BINARY_FLOAT, d BINARY_DOUBLE, n NUMBER, c CHAR(5))");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO bf (id, f, d, c) VALUES (:1, :2, :3, :4)");
    const double values[] = {INFINITY, -INFINITY, NAN, 1.5};
    for (int i = 0; i < 4; ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue((float)values[i]);
        ins.params()[2].setValue(values[i]);
        ins.params()[3].setValue(String(L"ab"), SQL::typeText);
        ins.execute();
    }
    SQLQuery q(conn);
    q.execute(L"SELECT f, d, c FROM bf ORDER BY id");
    for (int i = 0; i < 4; ++i) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        double f = q.fields()[0].asDouble(), d = q.fields()[1].asDouble();
        if (std::isnan(values[i])) {
            EXPECT_TRUE(std::isnan(f) && std::isnan(d)) << i;
        } else {
            EXPECT_EQ(f, values[i]) << i;
            EXPECT_EQ(d, values[i]) << i;
        }
        EXPECT_EQ(narrow(q.fields()[2].asString()), "ab   ");
    }
    SQLQuery num(conn);
    num.prepare(L"UPDATE bf SET n = :1 WHERE id = 0");
    num.params()[0].setValue((double)NAN);
    std::string text = sqlError(*conn, [&] { num.execute(); });
    EXPECT_NE(text.find("ORA-01426"), std::string::npos) << text;
    num.params()[0].setValue(0.1);
    num.execute();
    SQLQuery pad(conn);
    pad.prepare(L"SELECT n FROM bf WHERE c = :1 AND id = 0");
    pad.params()[0].setValue(String(L"ab   "), SQL::typeText);
    pad.execute();
    pad.fetch();
    ASSERT_FALSE(pad.eof());
    EXPECT_EQ(narrow(pad.fields()[0].asString()), "0.1");
}

}  // namespace

namespace {

// Through the plug-in: a set operation's column holds its longest branch and a TIMESTAMP branch
// over a DATE keeps its fraction; an aggregate of a DATE reads as a DATE; expression columns are
// named by their text as written.
TEST_F(OracleDriver, ResultColumnsHoldEveryBranchAndAreNamedAsWritten) {
    exec("CREATE TABLE u1 (k VARCHAR2(3), d DATE, v NUMBER(5))");
    exec("INSERT INTO u1 VALUES ('abc', DATE '2024-05-05', 7)");
    SQLQuery q(conn);
    ASSERT_EQ(sqlError(*conn, [&] {
                  q.execute(L"SELECT k FROM u1 UNION ALL SELECT 'a much longer text than three' FROM DUAL ORDER BY 1");
                  q.fetch();
              }),
              "");
    EXPECT_EQ(narrow(q.fields()[0].asString()), "a much longer text than three");
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "abc");

    SQLQuery mixed(conn);
    mixed.execute(L"SELECT d FROM u1 UNION ALL SELECT TIMESTAMP '2024-05-05 10:11:12.5' FROM DUAL ORDER BY 1");
    mixed.fetch();
    EXPECT_STREQ(mixed.fields()[0].serverDataTypeName(), L"TIMESTAMP");
    mixed.fetch();
    SQL::TimeStamp ts{};
    mixed.fields()[0].getValue(ts);
    EXPECT_EQ(ts.sec, 12);
    EXPECT_EQ(ts.frac, 500000000u);

    SQLQuery named(conn);
    named.execute(L"SELECT MAX(d), d - 1, v / 4, v  +  1 AS next FROM u1");
    named.fetch();
    const char* names[] = {"MAX(D)", "D-1", "V/4", "NEXT"};
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(narrow(named.fields()[i].name()), names[i]);
    EXPECT_STREQ(named.fields()[0].serverDataTypeName(), L"DATE");
    EXPECT_EQ(named.fields()[0].dataType(), SQL::typeTimeStamp);
    EXPECT_STREQ(named.fields()[1].serverDataTypeName(), L"DATE");
    named.fields()[1].getValue(ts);
    EXPECT_EQ(ts.day, 4);
    EXPECT_EQ(named.fields()[2].dataType(), SQL::typeNumeric);
    EXPECT_EQ(narrow(named.fields()[2].asString()), "1.75");
}

// Zoned time stamps bound through the plug-in compare by their instant, and one stored in a plain
// TIMESTAMP keeps its time of day without a zone.
TEST_F(OracleDriver, ZonedTimeStampsCompareByInstant) {
    exec("CREATE TABLE z (id NUMBER(4), tz TIMESTAMP WITH TIME ZONE UNIQUE, ts TIMESTAMP)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO z VALUES (:1, :2, :3)");
    SQL::TimeStamp tenAtPlusTwo{2024, 1, 1, 10, 0, 0, 0, 120};
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setData(&tenAtPlusTwo, sizeof tenAtPlusTwo, SQL::typeTimeStamp, SQL::typeTimeStampTz);
    ins.params()[2].setData(&tenAtPlusTwo, sizeof tenAtPlusTwo, SQL::typeTimeStamp, SQL::typeTimeStampTz);
    ins.execute();
    SQL::TimeStamp eightAtZero{2024, 1, 1, 8, 0, 0, 0, 0};
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setData(&eightAtZero, sizeof eightAtZero, SQL::typeTimeStamp, SQL::typeTimeStampTz);
    ins.params()[2].setNull();
    std::string text = sqlError(*conn, [&] { ins.execute(); });
    EXPECT_NE(text.find("ORA-00001"), std::string::npos) << text;

    SQLQuery q(conn);
    q.prepare(L"SELECT id, tz, ts FROM z WHERE tz = :1");
    q.params()[0].setData(&eightAtZero, sizeof eightAtZero, SQL::typeTimeStamp, SQL::typeTimeStampTz);
    q.execute();
    q.fetch();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fields()[0].asInt32(), 1);
    SQL::TimeStamp got{};
    q.fields()[1].getValue(got);
    EXPECT_EQ(got.hour, 10);
    EXPECT_EQ(got.tzoff, 120);
    q.fields()[2].getValue(got);
    EXPECT_EQ(got.hour, 10);
    EXPECT_EQ(got.tzoff, INT16_MIN);
}

}  // namespace
