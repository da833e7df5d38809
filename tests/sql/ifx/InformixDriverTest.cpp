// The Informix plug-in over the embedded-SQL runtime, on its SQLite files in a private directory,
// through SQLConnection and SQLQuery.
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLQuery.h"
#include "zrn/String.h"

#include "tests/sql/DriverTestSupport.h"
#include "tests/zrn/LibraryEnvironment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>

using namespace ZRN_NS;
using namespace driver_test;

namespace {

// Servers "local" (the default), "far" and "guarded" (with users), each a directory of the runtime.
struct Servers : TempDir {
    Servers() : TempDir("zrn-ifx") {
        mkdir(file("local").c_str(), 0700);
        mkdir(file("far").c_str(), 0700);
        mkdir(file("guarded").c_str(), 0700);
        setenv("ZRN_ESQL_DIR", path.c_str(), 1);
        setenv("ZRN_ESQL_SERVER", "local", 1);
        unsetenv("ZRN_ESQL_MESSAGES");
        unsetenv("DELIMIDENT");
    }
};

// Runs SQL on a server through a connection of its own.
void adminExec(const std::string& connStr, const std::string& sql) {
    SQLConnection admin{String(L"ZRNInformix")};
    admin.open(wide(connStr));
    admin.execute(wide(sql));
}

class InformixDriver : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        db = "db" + std::to_string(++counter);
        adminExec("SERVER=local", "CREATE DATABASE " + db + " WITH LOG");
        conn = ZRN_APP_NEW SQLConnection(String(L"ZRNInformix"));
        conn->open(wide("DATABASE=" + db));
    }
    void TearDown() override {
        if (conn->inTransaction())
            conn->rollbackTrans();
        delete conn;
        unsetenv("ZRN_ESQL_MESSAGES");
    }
    void exec(const std::string& sql) { conn->execute(wide(sql)); }
    SQL::Error lastError() const { return conn->handle()->errorCode(); }
    std::string message() {
        char buf[1024];
        size_t len = sizeof buf - 1;
        conn->handle()->getErrorMessage(buf, &len);
        return std::string(buf, len);
    }

    Servers* servers = serversInstance();
    std::string db;
    SQLConnection* conn = nullptr;

    static Servers* serversInstance() {
        static Servers s;
        return &s;
    }
};

TEST_F(InformixDriver, EntryRecordAndServerInfo) {
    const ZRN_SQL_DRIVER* rec = conn->driver()->entryPoint();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->dwCoreVersion, 3007004u);
    EXPECT_STREQ(rec->pszDescription, L"ZRN SQL Adapter for IBM Informix Database Server");
    EXPECT_STREQ(rec->pszServerTitle, L"INFORMIX");
    std::string info = utf8(conn->getServerInfo());
    EXPECT_NE(info.find("Informix"), std::string::npos) << info;
    const char* locale = getenv("CLIENT_LOCALE");
    const char* lang = getenv("LANG");
    if (!lang || (!strstr(lang, "ko") && !strstr(lang, "kr"))) {
        EXPECT_STREQ(locale ? locale : "", "en_US.UTF8");
    }
}

TEST_F(InformixDriver, TargetsAndTransactionProbe) {
    // Only a database: the default server; a server too: database@server.
    adminExec("SERVER=far", "CREATE DATABASE plain");
    SQLConnection far{String(L"ZRNInformix")};
    EXPECT_NE(sqlError(far, [&] { far.open(wide("DATABASE=plain")); }), "");
    far.open(wide("SERVER=far;DATABASE=plain"));
    EXPECT_FALSE(far.canTransact());
    adminExec("SERVER=far", "CREATE DATABASE logged WITH LOG");
    far.execute(L"DATABASE logged");
    EXPECT_TRUE(far.canTransact());
    far.execute(L"DATABASE plain");
    EXPECT_FALSE(far.canTransact());
    far.execute(L"CREATE DATABASE another WITH LOG");  // the new database is the current one
    EXPECT_TRUE(far.canTransact());
    far.execute(L"CLOSE DATABASE");
    EXPECT_FALSE(far.canTransact());

    EXPECT_TRUE(conn->canTransact());
    exec("CREATE TABLE t(a INTEGER)");
    exec("BEGIN WORK");
    EXPECT_TRUE(conn->inTransaction());
    exec("INSERT INTO t VALUES(1)");
    exec("ROLLBACK WORK");
    EXPECT_FALSE(conn->inTransaction());
    SQLQuery q(conn);
    q.execute(L"SELECT count(*) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 0);
}

// A rollback to a savepoint, in each form the server takes, leaves the transaction open for its
// commit or rollback; COMMIT and ROLLBACK in theirs end it.
TEST_F(InformixDriver, RollbackToASavepointLeavesTheTransactionOpen) {
    exec("CREATE TABLE t(n INTEGER)");
    expectTransStatements(conn, "SAVEPOINT sp",
                          {
                              {"ROLLBACK WORK TO SAVEPOINT sp", false, true},
                              {"ROLLBACK WORK TO SAVEPOINT sp", false, false},
                              {"ROLLBACK TO SAVEPOINT sp", false, true},
                              {"ROLLBACK WORK TO SAVEPOINT", false, false},
                              {"{ undo } -- the second row\n rollback\twork TO\r\nsavepoint SP", false, true},
                              {"/* x */ROLLBACK/**/TO SAVEPOINT", false, true},
                              {"COMMIT WORK", true, true},
                              {"commit", true, true},
                              {"{ done } COMMIT WORK -- all", true, true},
                              {"ROLLBACK WORK", true, false},
                              {"/* x */ rollback", true, false},
                          });
    // Savepoints in order: a rollback keeps the one it goes to and ends those after it; a release
    // ends the one it names and those after it.
    conn->startTrans();
    exec("SAVEPOINT a");
    exec("INSERT INTO t VALUES(1)");
    exec("SAVEPOINT b");
    exec("INSERT INTO t VALUES(2)");
    exec("ROLLBACK WORK TO SAVEPOINT a");
    exec("INSERT INTO t VALUES(3)");
    for (const char* sql : {"ROLLBACK WORK TO SAVEPOINT b", "RELEASE SAVEPOINT b", "ROLLBACK TO SAVEPOINT nowhere"}) {
        EXPECT_NE(sqlError(*conn, [&] { exec(sql); }), "") << sql;
        EXPECT_NE(message().find("SQLCODE(-12805)"), std::string::npos) << sql << ": " << message();
        EXPECT_TRUE(conn->inTransaction()) << sql;
    }
    exec("RELEASE SAVEPOINT a");
    EXPECT_NE(sqlError(*conn, [&] { exec("ROLLBACK WORK TO SAVEPOINT"); }), "");
    conn->commitTrans();
    // Outside a transaction a savepoint is refused (-255).
    EXPECT_NE(sqlError(*conn, [&] { exec("SAVEPOINT c"); }), "");
    EXPECT_NE(message().find("SQLCODE(-255)"), std::string::npos) << message();
    SQLQuery q(conn);
    q.execute(L"SELECT n FROM t");
    q.fetch();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fields()[0].asInt32(), 3);
    q.fetch();
    EXPECT_TRUE(q.eof());
}

TEST_F(InformixDriver, DatabaseInsideTransactionKeepsIt) {
    adminExec("SERVER=local", "CREATE DATABASE " + db + "b WITH LOG");
    exec("CREATE TABLE t(a INTEGER)");
    conn->startTrans();
    exec("INSERT INTO t VALUES(1)");
    std::string text = sqlError(*conn, [&] { exec("DATABASE " + db + "b"); });
    EXPECT_NE(text.find("SQLCODE(-759)"), std::string::npos) << text;
    EXPECT_TRUE(conn->inTransaction());
    EXPECT_TRUE(conn->canTransact());
    conn->rollbackTrans();
    SQLQuery q(conn);
    q.execute(L"SELECT count(*) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 0);
}

TEST_F(InformixDriver, ServerInfoInsideTransaction) {
    exec("CREATE TABLE t(a INTEGER)");
    conn->startTrans();
    exec("INSERT INTO t VALUES(1)");
    conn->getServerInfo();
    EXPECT_TRUE(conn->inTransaction());
    conn->rollbackTrans();
    SQLQuery q(conn);
    q.execute(L"SELECT count(*) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 0);  // the insert was still in the transaction
}

TEST_F(InformixDriver, ErrorTexts) {
    adminExec("SERVER=guarded", "CREATE USER bob WITH PASSWORD 'right'");
    adminExec("SERVER=guarded;USER=bob;PASSWORD=right", "CREATE DATABASE users");
    SQLConnection bad{String(L"ZRNInformix")};
    std::string text = sqlError(bad, [&] { bad.open(L"SERVER=guarded;DATABASE=users;USER=bob;PASSWORD=wrong"); });
    EXPECT_NE(text.find("SQLCODE(-951) The user bob is not known"), std::string::npos) << text;
    EXPECT_EQ(text.find("=wrong"), std::string::npos) << text;

    // A message with '%' of its own is shown as it is, its "%s" filled in.
    std::string file = servers->file("messages");
    std::ofstream(file) << "-206 Table %s: 100%d gone %n %s\n";
    setenv("ZRN_ESQL_MESSAGES", file.c_str(), 1);
    EXPECT_NE(sqlError(*conn, [&] { exec("SELECT * FROM nowhere"); }), "");
    EXPECT_EQ(lastError(), SQL::eServerError);
    EXPECT_EQ(message(), "SQLCODE(-206) Table nowhere: 100%d gone %n %s");
    // A code the message file lacks, and a message file that is missing.
    EXPECT_NE(sqlError(*conn, [&] { exec("SELEC 1"); }), "");
    EXPECT_EQ(message(), "SQLCODE(-201) (-1228)Message number not found in message file");
    setenv("ZRN_ESQL_MESSAGES", servers->file("none").c_str(), 1);
    EXPECT_NE(sqlError(*conn, [&] { exec("SELEC 1"); }), "");
    EXPECT_EQ(message(), "SQLCODE(-201) (-1227)Message file not found");
}

TEST_F(InformixDriver, CursorsAndRowCounts) {
    exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b VARCHAR(10))");
    exec("INSERT INTO t VALUES(1, 'one')");
    exec("INSERT INTO t VALUES(2, 'two')");
    exec("INSERT INTO t VALUES(3, 'three')");
    SQLQuery q(conn);
    q.prepare(L"SELECT a, b FROM t ORDER BY a");
    EXPECT_EQ(q.handle()->fieldCount(), 2u);  // known before the first execution
    for (int round = 0; round < 2; ++round) {
        q.execute();
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fields()[0].asInt32(), 1);  // from the start each time
        EXPECT_EQ(utf8(q.fields()[1].asString()), "one");
        EXPECT_EQ(q.fields()[1].dataSize(), 3u);
        EXPECT_EQ(utf8(q.fields()[1].name()), "B");
    }
    q.fetch();
    q.fetch();
    q.fetch();
    EXPECT_TRUE(q.eof());
    EXPECT_FALSE(q.handle()->fetch());  // the cursor closed at the end
    EXPECT_NE(message().find("SQLCODE(-400)"), std::string::npos) << message();

    SQLQuery upd(conn);
    upd.execute(L"UPDATE t SET b = 'x' WHERE a <= 3");
    EXPECT_EQ(upd.affectedRows(), 3);
    SQLQuery ins(conn);
    EXPECT_NE(sqlError(*conn, [&] { ins.execute(L"INSERT INTO t VALUES(1, 'dup')"); }), "");
    EXPECT_EQ(ins.affectedRows(), -1);

    // Markers prepared with the SQL layer's count 0 build no parameters; the client then refuses
    // to run the marker without a value, as the server does.
    SQLQuery raw(conn);
    static const char sql[] = "SELECT a FROM t WHERE a = ?";
    ASSERT_TRUE(raw.handle()->prepare(sql, sizeof sql - 1, 0));
    EXPECT_EQ(raw.handle()->paramCount(), 0u);
    EXPECT_FALSE(raw.handle()->execute());
    EXPECT_NE(message().find("SQLCODE(-254)"), std::string::npos) << message();
    static const char update[] = "UPDATE t SET b = ? WHERE a = 1";
    ASSERT_TRUE(raw.handle()->prepare(update, sizeof update - 1, 0));
    EXPECT_FALSE(raw.handle()->execute());
    EXPECT_NE(message().find("SQLCODE(-254)"), std::string::npos) << message();
}

TEST_F(InformixDriver, DecimalsDatesAndTimes) {
    exec("CREATE TABLE t(id INTEGER, d DECIMAL(10,2), ymd DATETIME YEAR TO DAY, hms DATETIME HOUR TO SECOND, "
         "f5 DATETIME HOUR TO FRACTION(5), hm INTERVAL HOUR(3) TO MINUTE, mo INTERVAL MONTH(3) TO MONTH, "
         "day DATE)");
    exec("INSERT INTO t VALUES(1, -12.50, '2024-03-15', '00:00:05', '10:00:00.12345', '100:30', '27', "
         "'2024-02-29')");
    exec("INSERT INTO t(id, d, hm, mo) VALUES(2, 123, '-100:30', '-27')");
    SQLQuery q(conn);
    q.execute(L"SELECT d, ymd, hms, f5, hm, mo, day FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeNumeric);
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeTimeStamp);
    EXPECT_EQ(q.fields()[2].dataType(), SQL::typeTime);
    EXPECT_EQ(q.fields()[4].dataType(), SQL::typeIntervalDs);
    EXPECT_EQ(q.fields()[5].dataType(), SQL::typeIntervalYm);
    EXPECT_STREQ(q.fields()[4].serverDataTypeName(), L"INTERVAL");
    q.fetch();
    EXPECT_EQ(q.fields()[0].dataSize(), 5u);
    EXPECT_EQ(utf8(q.fields()[0].asString()), "-12.5");
    SQL::TimeStamp ts;
    q.fields()[1].getValue(ts);
    EXPECT_EQ(ts.year, 2024);
    EXPECT_EQ(ts.month, 3);
    EXPECT_EQ(ts.day, 15);
    EXPECT_EQ(ts.hour + ts.min + ts.sec, 0);
    EXPECT_EQ(ts.frac, 0u);
    SQL::Time t;
    q.fields()[2].getValue(t);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.min, 0);
    EXPECT_EQ(t.sec, 5);
    q.fields()[3].getValue(t);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.frac, 123450000u);
    SQL::Interval iv;
    q.fields()[4].getValue(iv);
    EXPECT_EQ(iv.days, 4);
    EXPECT_EQ(iv.hours, 4);
    EXPECT_EQ(iv.mins, 30);
    q.fields()[5].getValue(iv);
    EXPECT_EQ(iv.years, 2);
    EXPECT_EQ(iv.months, 3);
    SQL::Date d;
    q.fields()[6].getValue(d);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    q.fetch();
    EXPECT_EQ(q.fields()[0].dataSize(), 5u);
    EXPECT_EQ(utf8(q.fields()[0].asString()), "123");
    EXPECT_TRUE(q.fields()[1].isNull());
    q.fields()[4].getValue(iv);
    EXPECT_EQ(iv.days, -4);
    EXPECT_EQ(iv.hours, -4);
    EXPECT_EQ(iv.mins, -30);
    q.fields()[5].getValue(iv);
    EXPECT_EQ(iv.years, -2);
    EXPECT_EQ(iv.months, -3);
}

// An INTERVAL DAY(9) keeps every day it holds through the driver, bound and fetched, to
// 999,999,999 days each way; a bound text past them is refused (-1263). A DATETIME of another
// qualifier goes into a column as the server extends it, and a DATE plus an INTERVAL is a
// DATETIME YEAR TO DAY.
TEST_F(InformixDriver, IntervalsAndQualifiersKeepTheirValues) {
    exec("CREATE TABLE w (id INTEGER, iv INTERVAL DAY(9) TO FRACTION(5), d DATETIME YEAR TO DAY)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO w (id, iv) VALUES (?, ?)");
    const SQL::Interval values[] = {{0, 0, 999999999, 23, 59, 59, 999990000},
                                    {0, 0, -999999999, -23, -59, -59, -999990000},
                                    {0, 0, 200000000, 0, 0, 0, 0},
                                    {0, 0, 106751992, 1, 2, 3, 40000}};
    for (int i = 0; i < 4; ++i) {
        ins.params()[0].setValue((int32_t)i);
        SQL::Interval v = values[i];
        ins.params()[1].setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalDs);
        ins.execute();
    }
    ins.params()[0].setValue((int32_t)9);
    ins.params()[1].setValue(String(L"1000000000 00:00:00"), SQL::typeText);
    const std::string refused = sqlError(*conn, [&] { ins.execute(); });
    EXPECT_NE(refused.find("SQLCODE(-1263)"), std::string::npos) << refused;
    exec("INSERT INTO w (id, iv) VALUES (4, INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5))");
    std::string stored = run("sqlite3 '" + servers->file(("local/" + db + ".db").c_str()) +
                             "' 'SELECT iv FROM w ORDER BY id'");
    EXPECT_EQ(stored, "999999999 23:59:59.99999\n-999999999 23:59:59.99999\n200000000 00:00:00.00000\n"
                      "106751992 01:02:03.00004\n999999999 23:59:59.99999\n");
    SQLQuery q(conn);
    q.execute(L"SELECT iv FROM w ORDER BY id");
    for (int i = 0; i < 5; ++i) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        SQL::Interval iv;
        q.fields()[0].getValue(iv);
        const SQL::Interval& want = values[i < 4 ? i : 0];
        EXPECT_EQ(iv.days, want.days) << i;
        EXPECT_EQ(iv.hours, want.hours) << i;
        EXPECT_EQ(iv.secs, want.secs) << i;
        EXPECT_EQ(iv.fracs, want.fracs) << i;
    }

    exec("INSERT INTO w (id, d) VALUES (10, CURRENT)");
    exec("INSERT INTO w (id, d) VALUES (11, DATE('02/28/2024') + INTERVAL(1) DAY TO DAY)");
    SQLQuery dates(conn);
    dates.execute(L"SELECT d, CURRENT::DATETIME YEAR TO DAY, d - INTERVAL(1) DAY TO DAY FROM w WHERE id >= 10 ORDER BY id");
    dates.fetch();
    ASSERT_FALSE(dates.eof());
    SQL::TimeStamp now, cast;
    dates.fields()[0].getValue(now);
    dates.fields()[1].getValue(cast);
    EXPECT_EQ(now.hour + now.min + now.sec, 0);
    EXPECT_GE(now.year, 2024);
    EXPECT_EQ(cast.year * 10000 + cast.month * 100 + cast.day, now.year * 10000 + now.month * 100 + now.day);
    dates.fetch();
    ASSERT_FALSE(dates.eof());
    SQL::TimeStamp leap, before;
    dates.fields()[0].getValue(leap);
    dates.fields()[2].getValue(before);
    EXPECT_EQ(leap.year * 10000 + leap.month * 100 + leap.day, 20240229);
    EXPECT_EQ(before.year * 10000 + before.month * 100 + before.day, 20240228);
}

// An interval whose fields carry different signs is the one span they add up to, written in each
// column's own fields: every sign of days, hours, minutes, seconds and fraction arrives as the
// runtime's own sum of those fields (INTERVAL + INTERVAL) makes it. A fraction of six digits is refused
// as the runtime's cast of its text refuses it (-1263), the sign of a span below 10 microseconds too.
TEST_F(InformixDriver, MixedSignIntervalsArriveAsTheirSpan) {
    exec("CREATE TABLE spans (id INTEGER, ds INTERVAL DAY(9) TO FRACTION(5), hf INTERVAL HOUR(5) TO FRACTION(5), "
         "ym INTERVAL YEAR(4) TO MONTH, mo INTERVAL MONTH(5) TO MONTH)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO spans (id, ds, hf) VALUES (?, ?, ?)");
    const char* units[] = {"DAY(9) TO DAY", "HOUR TO HOUR", "MINUTE TO MINUTE", "SECOND TO SECOND",
                           "SECOND TO FRACTION(5)"};
    for (int signs = 0; signs < 32; ++signs) {
        auto sign = [signs](int field) { return signs >> field & 1 ? -1 : 1; };
        SQL::Interval v{0, 0, sign(0) * 3, (int8_t)(sign(1) * 4), (int8_t)(sign(2) * 5), (int8_t)(sign(3) * 6),
                        sign(4) * 123450000};
        ins.params()[0].setValue((int32_t)signs);
        EXPECT_EQ(sqlError(*conn, [&] {
                      ins.params()[1].setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalDs);
                      ins.params()[2].setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalDs);
                      ins.execute();
                  }),
                  "")
            << signs;
        // The runtime's sum of the same fields.
        std::string sum = "INTERVAL(0 00:00:00) DAY(9) TO FRACTION(5)";
        const char* values[] = {"3", "4", "5", "6", "0.12345"};
        for (int f = 0; f < 5; ++f)
            sum += std::string(" + INTERVAL(") + (sign(f) < 0 ? "-" : "") + values[f] + ") " + units[f];
        const std::string sql =
            "INSERT INTO spans (id, ds, hf) VALUES (" + std::to_string(100 + signs) + ", " + sum + ", " + sum + ")";
        EXPECT_EQ(sqlError(*conn, [&] { exec(sql); }), "") << sql;
    }
    const std::string shell = "sqlite3 '" + servers->file(("local/" + db + ".db").c_str()) + "' ";
    const std::string bound = run(shell + "'SELECT ds, hf FROM spans WHERE id < 100 ORDER BY id'");
    EXPECT_EQ(bound, run(shell + "'SELECT ds, hf FROM spans WHERE id >= 100 ORDER BY id'"));
    // + 3 days - 4 hours + 5 minutes - 6.12345 seconds, and its negation.
    EXPECT_NE(bound.find("\n2 20:04:53.87655|68:04:53.87655\n"), std::string::npos) << bound;
    EXPECT_NE(bound.find("\n-2 20:04:53.87655|-68:04:53.87655\n"), std::string::npos) << bound;
    SQLQuery q(conn);
    q.execute(L"SELECT ds FROM spans WHERE id = 26");  // + 3 days - 4 hours + 5 minutes - 6 seconds - .12345
    q.fetch();
    SQL::Interval got;
    q.fields()[0].getValue(got);
    EXPECT_EQ(got.days, 2);
    EXPECT_EQ(got.hours, 20);
    EXPECT_EQ(got.fracs, 876550000);

    // Six fraction digits, the bound value and its text alike.
    for (SQL::Interval v : {SQL::Interval{0, 0, 0, 0, 0, 0, 123456000}, SQL::Interval{0, 0, 0, 0, 0, 0, -1000},
                            SQL::Interval{0, 0, 1, -1, 0, 0, 1000}}) {
        SCOPED_TRACE(v.fracs);
        ins.params()[0].setValue((int32_t)200);
        EXPECT_NE(sqlError(*conn, [&] {
                      ins.params()[1].setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalDs);
                      ins.execute();
                  }).find("SQLCODE(-1263)"),
                  std::string::npos);
        EXPECT_EQ(conn->handle()->errorNative(), -1263);
    }
    for (const char* text : {"0 00:00:00.123456", "-0 00:00:00.000001", "0 23:00:00.000001"}) {
        EXPECT_NE(sqlError(*conn, [&] { exec(std::string("INSERT INTO spans (id, ds) VALUES (200, '") + text + "')"); })
                      .find("SQLCODE(-1263)"),
                  std::string::npos)
            << text;
    }
    // Seconds into DAY TO MINUTE: refused as the cast of '1 01:57:04' is, never cut to the minute.
    exec("CREATE TABLE minutes (id INTEGER, dm INTERVAL DAY(3) TO MINUTE)");
    SQLQuery toMinutes(conn);
    toMinutes.prepare(L"INSERT INTO minutes VALUES (?, ?)");
    toMinutes.params()[0].setValue((int32_t)1);
    SQL::Interval seconds{0, 0, 1, 2, -3, 4, 0};
    const std::string refused = sqlError(*conn, [&] {
        toMinutes.params()[1].setData(&seconds, sizeof seconds, SQL::typeInterval, SQL::typeIntervalDs);
        toMinutes.execute();
    });
    const int32_t boundCode = conn->handle()->errorNative();
    EXPECT_NE(refused, "");
    EXPECT_NE(sqlError(*conn, [&] { exec("INSERT INTO minutes VALUES (2, '1 01:57:04')"); }), "");
    EXPECT_EQ(boundCode, conn->handle()->errorNative());
    EXPECT_LE(boundCode, -1262);
    EXPECT_GE(boundCode, -1264);
    SQL::Interval whole{0, 0, 1, 2, -3, 0, 0};
    toMinutes.params()[1].setData(&whole, sizeof whole, SQL::typeInterval, SQL::typeIntervalDs);
    toMinutes.execute();
    EXPECT_EQ(run(shell + "'SELECT dm FROM minutes'"), "1 01:57\n");

    // Years and months of every sign, into YEAR TO MONTH and MONTH TO MONTH.
    SQLQuery months(conn);
    months.prepare(L"INSERT INTO spans (id, ym, mo) VALUES (?, ?, ?)");
    SQL::Interval ym[] = {{1, 2, 0, 0, 0, 0, 0}, {1, -2, 0, 0, 0, 0, 0}, {-1, 2, 0, 0, 0, 0, 0},
                                {-1, -2, 0, 0, 0, 0, 0}, {0, -11, 0, 0, 0, 0, 0}};
    for (SQL::Interval& v : ym) {
        months.params()[0].setValue((int32_t)(300 + (&v - ym)));
        months.params()[1].setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalYm);
        months.params()[2].setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalYm);
        months.execute();
    }
    EXPECT_EQ(run(shell + "'SELECT ym, mo FROM spans WHERE id >= 300 ORDER BY id'"),
              "1-02|14\n0-10|10\n-0-10|-10\n-1-02|-14\n-0-11|-11\n");
}

// A DATETIME of a qualifier without a day (or a month, or a year) is handed out whole, as the runtime's
// EXTEND to YEAR TO FRACTION(5) makes it: the month and day 1, the clock 0, the leading fields from
// today; a day today's year or month lacks is refused as that cast refuses it (-1267).
TEST_F(InformixDriver, DateTimesWithoutADayAreHandedOutWhole) {
    exec("CREATE TABLE dq (yy DATETIME YEAR TO YEAR, ym DATETIME YEAR TO MONTH, mm DATETIME MONTH TO MONTH, "
         "dd DATETIME DAY TO DAY, yh DATETIME YEAR TO HOUR, hm DATETIME HOUR TO MINUTE, md DATETIME MONTH TO DAY)");
    exec("INSERT INTO dq VALUES ('2024', '2024-01', '02', '28', '2024-03-05 17', '09:30', '02-29')");
    SQLQuery q(conn);
    q.execute(L"SELECT yy, ym, mm, dd, yh, yy::DATETIME YEAR TO FRACTION(5), ym::DATETIME YEAR TO FRACTION(5), "
              L"mm::DATETIME YEAR TO FRACTION(5), dd::DATETIME YEAR TO FRACTION(5), yh::DATETIME YEAR TO FRACTION(5), "
              L"hm FROM dq");
    q.fetch();
    ASSERT_FALSE(q.eof());
    auto text = [](const SQL::TimeStamp& t) {
        char buf[64];
        snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day, t.hour, t.min, t.sec,
                 t.frac);
        return std::string(buf);
    };
    const time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    char thisYear[16], thisMonth[32];
    snprintf(thisYear, sizeof thisYear, "%04d", today.tm_year + 1900);
    snprintf(thisMonth, sizeof thisMonth, "%04d-%02d", today.tm_year + 1900, today.tm_mon + 1);
    const std::string want[] = {"2024-01-01 00:00:00.000000000", "2024-01-01 00:00:00.000000000",
                                std::string(thisYear) + "-02-01 00:00:00.000000000",
                                std::string(thisMonth) + "-28 00:00:00.000000000", "2024-03-05 17:00:00.000000000"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(q.fields()[i].dataType(), SQL::typeTimeStamp) << i;
        SQL::TimeStamp got, cast;
        q.fields()[i].getValue(got);
        q.fields()[i + 5].getValue(cast);
        EXPECT_EQ(text(got), want[i]) << i;
        EXPECT_EQ(text(got), text(cast)) << i;
    }
    SQL::Time hm;
    q.fields()[10].getValue(hm);
    EXPECT_EQ(hm.hour * 10000 + hm.min * 100 + hm.sec, 93000);
    EXPECT_EQ(hm.frac, 0u);

    // 29 February: whole in a leap year only.
    const int year = today.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    SQLQuery md(conn);
    md.execute(L"SELECT md FROM dq");
    md.fetch();
    SQL::TimeStamp got{};
    const std::string read = sqlError(*conn, [&] { md.fields()[0].getValue(got); });
    SQLQuery cast(conn);
    const std::string castError = sqlError(*conn, [&] {
        cast.execute(L"SELECT md::DATETIME YEAR TO DAY FROM dq");
        cast.fetch();
    });
    if (leap) {
        EXPECT_EQ(read, "");
        EXPECT_EQ(castError, "");
        EXPECT_EQ(text(got), std::string(thisYear) + "-02-29 00:00:00.000000000");
    } else {
        EXPECT_NE(read.find("SQLCODE(-1267)"), std::string::npos) << read;
        EXPECT_NE(castError.find("SQLCODE(-1267)"), std::string::npos) << castError;
    }
}

TEST_F(InformixDriver, TextAndByteColumns) {
    exec("CREATE TABLE t(id INTEGER, tx TEXT, b BYTE, n INTEGER)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES(?, ?, ?, ?)");
    std::string bytes = allByteValues();
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setNull();
    ins.params()[2].setValue(bytes.data(), bytes.size(), SQL::typeBinary);
    ins.params()[3].setValue((int32_t)7);
    ins.execute();
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setValue("", 0, SQL::typeText);
    driver_test::MemoryInput stream(patternBytes(100000));
    ins.params()[2].setValue(stream, (size_t)-1, SQL::typeBinary);  // unknown length, read in pieces
    ins.execute();  // n was set only before the first execution: NULL now
    SQLQuery q(conn);
    q.execute(L"SELECT tx, b, n FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeLongText);
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeLongBinary);
    q.fetch();
    EXPECT_TRUE(q.fields()[0].isNull());
    // A NULL is no value to read.
    char buf[8];
    size_t n = sizeof buf;
    EXPECT_FALSE(q.fields()[0].handle()->getData(buf, &n, SQL::typeText));
    EXPECT_EQ(lastError(), SQL::eValueIsNull);
    ByteString got;
    q.fields()[1].getValue(got, SQL::typeBinary);
    EXPECT_EQ(std::string(got.data(), got.length()), bytes);
    // An INTEGER does not go into two bytes.
    int16_t small = 0;
    SQL::Error code = SQL::eNoError;
    EXPECT_NE(sqlError(*conn, [&] { q.fields()[2].getValue(small); }, &code), "");
    EXPECT_EQ(code, SQL::eInvalidBufferSize);
    size_t size = 2;
    EXPECT_FALSE(q.fields()[2].handle()->getData(&small, &size, SQL::typeInteger));
    EXPECT_EQ(size, 4u);
    q.fetch();
    EXPECT_EQ(q.fields()[0].dataSize(), 0u);
    EXPECT_EQ(utf8(q.fields()[0].asString()), "");
    driver_test::MemoryOutput out;
    q.fields()[1].getValue(out, 1000000);
    EXPECT_EQ(out.bytes, patternBytes(100000));
    EXPECT_TRUE(q.fields()[2].isNull());
}

TEST_F(InformixDriver, ParameterValues) {
    exec("CREATE TABLE t(id INTEGER, big BIGINT, dec DECIMAL(12,2), t5 DATETIME HOUR TO FRACTION(5), "
         "ts DATETIME YEAR TO FRACTION(5), ds INTERVAL DAY(3) TO FRACTION(5), ym INTERVAL YEAR(3) TO MONTH, "
         "day DATE)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue((uint64_t)5000000000u);
    SQL::Error code = SQL::eNoError;
    EXPECT_NE(sqlError(*conn, [&] { ins.params()[2].setValue((uint32_t)5); }, &code), "");
    EXPECT_EQ(code, SQL::eInvalidDataType);
    ins.params()[2].setValue((int32_t)-5);
    SQL::Time t = {13, 5, 9, 123456789, 0};
    ins.params()[3].setData(&t, sizeof t, SQL::typeTime, SQL::typeTime);
    SQL::TimeStamp ts = {2024, 3, 15, 13, 5, 9, 500000000, 0};
    ins.params()[4].setData(&ts, sizeof ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
    SQL::Interval ds = {0, 0, -1, 0, -30, 0, 0};
    ins.params()[5].setData(&ds, sizeof ds, SQL::typeInterval, SQL::typeIntervalDs);
    SQL::Interval ym = {120, 0, 0, 0, 0, 0, 0};
    ins.params()[6].setData(&ym, sizeof ym, SQL::typeInterval, SQL::typeIntervalYm);
    SQL::Date day = {1999, 12, 31};
    ins.params()[7].setData(&day, sizeof day, SQL::typeDate, SQL::typeDate);
    ins.execute();
    // Unsigned values the signed columns cannot hold are refused, not sent negative.
    EXPECT_NE(sqlError(*conn, [&] { ins.params()[1].setValue((uint64_t)INT64_MAX + 1); }, &code), "");
    EXPECT_EQ(code, SQL::eOutOfRange);
    EXPECT_NE(sqlError(*conn, [&] { ins.params()[0].setValue((uint32_t)INT32_MAX + 1); }, &code), "");
    EXPECT_EQ(code, SQL::eOutOfRange);
    ins.params()[0].setValue((uint32_t)1);
    // A size no integer has.
    uint32_t three = 0;
    EXPECT_FALSE(static_cast<SQL::Param*>(ins.params()[1].handle())->setData(&three, 3, SQL::typeUInteger, SQL::typeUInteger));
    EXPECT_EQ(lastError(), SQL::eInvalidDataSize);
    // A date the client refuses.
    SQL::Date wrong = {2023, 2, 29};
    EXPECT_FALSE(static_cast<SQL::Param*>(ins.params()[7].handle())->setData(&wrong, sizeof wrong, SQL::typeDate, SQL::typeDate));
    EXPECT_NE(message().find("SQLCODE(-1206)"), std::string::npos) << message();

    std::string stored = run("sqlite3 '" + servers->file(("local/" + db + ".db").c_str()) +
                             "' 'SELECT big, dec, t5, ts, ds, ym, day FROM t'");
    EXPECT_EQ(stored, "5000000000|-5|13:05:09.12345|2024-03-15 13:05:09.50000|-1 00:30:00.00000|120-00|1999-12-31\n");
    SQLQuery q(conn);
    q.execute(L"SELECT big, ds, ym FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt64(), 5000000000);
    SQL::Interval iv;
    q.fields()[1].getValue(iv);
    EXPECT_EQ(iv.days, -1);
    EXPECT_EQ(iv.mins, -30);
    q.fields()[2].getValue(iv);
    EXPECT_EQ(iv.years, 120);
}

}  // namespace

namespace {

// Expression columns are described from the statement, whatever the first row holds: LENGTH() is
// an INTEGER even when the first row's value is NULL, and no fetch writes past its column.
TEST_F(InformixDriver, ExpressionColumnsAreDescribedFromTheStatement) {
    exec("CREATE TABLE cr2 (id INTEGER, c CHAR(5), v VARCHAR(5))");
    exec("INSERT INTO cr2 VALUES (1, NULL, NULL)");
    exec("INSERT INTO cr2 VALUES (2, 'abcde', NULL)");
    exec("INSERT INTO cr2 VALUES (3, NULL, 'abcde')");
    SQLQuery q(conn);
    q.execute(L"SELECT LENGTH(c), v FROM cr2 ORDER BY id");
    EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"INTEGER");
    std::vector<std::string> got;
    for (q.fetch(); !q.eof(); q.fetch())
        got.push_back((q.fields()[0].isNull() ? "~" : std::to_string(q.fields()[0].asInt32())) + "|" +
                      (q.fields()[1].isNull() ? "~" : utf8(q.fields()[1].asString())));
    EXPECT_EQ(got, (std::vector<std::string>{"~|~", "5|~", "~|abcde"}));

    exec("CREATE TABLE wide8 (a INTEGER, b CHAR(3), c VARCHAR(4), d DECIMAL(8,2), e DATE, f FLOAT, g SMALLINT, "
         "h VARCHAR(2))");
    exec("INSERT INTO wide8 VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    exec("INSERT INTO wide8 VALUES (1, 'abc', 'abcd', 123456.78, '2024-02-29', 1.5, 7, 'xy')");
    SQLQuery w(conn);
    w.execute(L"SELECT LENGTH(b), LENGTH(c), d + 1, e, f * 2, g + 1, h, 'literal' FROM wide8 ORDER BY a");
    w.fetch();
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(w.fields()[i].isNull() || i == 7) << i;
    EXPECT_EQ(utf8(w.fields()[7].asString()), "literal");
    w.fetch();
    EXPECT_EQ(w.fields()[0].asInt32(), 3);
    EXPECT_EQ(w.fields()[1].asInt32(), 4);
    EXPECT_EQ(utf8(w.fields()[2].asString()), "123457.78");
    EXPECT_EQ(utf8(w.fields()[6].asString()), "xy");
    w.fetch();
    EXPECT_TRUE(w.eof());
}

}  // namespace

namespace {

// A date-time parameter into a DATE column goes as its date (an Oracle DATE copied by Rowferry);
// integers beyond their column and the columns' NULL values are refused, not wrapped.
TEST_F(InformixDriver, ParametersTheColumnsCannotHoldAreRefused) {
    exec("CREATE TABLE p (id INTEGER, s SMALLINT, i INTEGER, d DATE)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO p VALUES (?, ?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setNull();
    ins.params()[2].setNull();
    SQL::TimeStamp ts = {2024, 2, 29, 0, 0, 0, 0, 0};
    ins.params()[3].setData(&ts, sizeof ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
    ins.execute();
    struct Case {
        int column;
        int64_t value;
        const char* code;
    };
    const Case cases[] = {{1, 70000, "-1214"}, {1, -32768, "-1214"}, {2, 5000000000, "-1215"}, {2, INT32_MIN, "-1215"}};
    for (const Case& c : cases) {
        ins.params()[0].setValue((int32_t)2);
        ins.params()[c.column].setValue(c.value);
        std::string text = sqlError(*conn, [&] { ins.execute(); });
        EXPECT_NE(text.find(std::string("SQLCODE(") + c.code + ")"), std::string::npos) << c.value << ": " << text;
        ins.params()[c.column].setNull();
    }
    std::string stored = run("sqlite3 '" + servers->file(("local/" + db + ".db").c_str()) + "' 'SELECT id, d FROM p'");
    EXPECT_EQ(stored, "1|2024-02-29\n");
    SQLQuery q(conn);
    q.execute(L"SELECT d FROM p");
    q.fetch();
    SQL::Date d;
    q.fields()[0].getValue(d);
    EXPECT_EQ(d.day, 29);
}

}  // namespace

namespace {

// Through SQLQuery: a DATETIME or INTERVAL literal's colons are no markers; result columns hold
// every branch and every result of an expression, named as written; a statement that writes no
// rows counts none.
TEST_F(InformixDriver, QueriesKeepLiteralsAndWholeValues) {
    std::string failure = sqlError(*conn, [&] {
    exec("CREATE TABLE u (k VARCHAR(3), i INTEGER, t LVARCHAR(1000), d DECIMAL(8,2))");
    const std::string long451(451, 'x');
    exec("INSERT INTO u VALUES ('abc', 1, '" + long451 + "', 1.5)");
    SQLQuery counted(conn);
    counted.execute(L"UPDATE u SET i = 1");
    EXPECT_EQ(counted.affectedRows(), 1);
    counted.execute(L"CREATE TABLE later (a INTEGER)");
    EXPECT_EQ(counted.affectedRows(), 0);

    SQLQuery q(conn);
    q.prepare(L"SELECT DATETIME(2023-12-01 10:11) YEAR TO MINUTE, INTERVAL(4:00) HOUR TO MINUTE, d / 3 FROM u "
              L"WHERE i = :i");
    ASSERT_EQ(q.params().count(), 1u);
    q.params().byName(L"i").setValue((int32_t)1);
    q.execute();
    q.fetch();
    ASSERT_FALSE(q.eof());
    SQL::TimeStamp ts;
    q.fields()[0].getValue(ts);
    EXPECT_EQ(ts.year * 100 + ts.month, 202312);
    EXPECT_EQ(ts.day * 10000 + ts.hour * 100 + ts.min, 11011);
    SQL::Interval iv;
    q.fields()[1].getValue(iv);
    EXPECT_EQ(iv.hours * 60 + iv.mins, 240);
    EXPECT_EQ(utf8(q.fields()[2].name()), "D / 3");
    EXPECT_EQ(utf8(q.fields()[2].asString()), "0.5");

    struct Case {
        const wchar_t* sql;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {L"SELECT k FROM u UNION ALL SELECT 'abcdefghij' FROM u", {"abc", "abcdefghij"}},
        {L"SELECT i FROM u UNION ALL SELECT 2.75 FROM u", {"1", "2.75"}},
        {L"SELECT CASE WHEN i = 1 THEN t ELSE k END FROM u", {long451}},
        {L"SELECT (SELECT t FROM u) FROM u", {long451}},
        {L"SELECT t || t FROM u", {long451 + long451}},
    };
    for (const Case& c : cases) {
        SQLQuery r(conn);
        r.execute(c.sql);
        std::vector<std::string> got;
        for (r.fetch(); !r.eof(); r.fetch())
            got.push_back(utf8(r.fields()[0].asString()));
        EXPECT_EQ(got, c.values) << utf8(c.sql);
    }
    });
    EXPECT_EQ(failure, "");
}

// Through the driver: a bound value cast with "::" (once and twice, beside a colon in a string),
// DATE() of a bound text, and the refusal of a text that is no date; a write that meets another
// session's lock is a conflict (-244), and a retry in the same transaction writes.
TEST_F(InformixDriver, CastsDatesAndLockConflicts) {
    exec("CREATE TABLE lk (n INTEGER)");
    exec("INSERT INTO lk VALUES (1)");
    SQLQuery q(conn);
    q.prepare(L"SELECT ?::INTEGER + n, DATE(?), ':'::VARCHAR(1), n::INTEGER::VARCHAR(3), ?::INTEGER::VARCHAR(3), "
              L"'a::b' FROM lk");
    q.params()[0].setValue(String(L"41"), SQL::typeText);
    q.params()[1].setValue(String(L"02/29/2024"), SQL::typeText);
    q.params()[2].setValue(String(L"12"), SQL::typeText);
    q.execute();
    q.fetch();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(utf8(q.fields()[0].asString()), "42");
    EXPECT_EQ(utf8(q.fields()[2].asString()), ":");
    EXPECT_EQ(utf8(q.fields()[3].asString()), "1");
    EXPECT_EQ(utf8(q.fields()[4].asString()), "12");
    EXPECT_EQ(utf8(q.fields()[5].asString()), "a::b");
    SQL::Date d;
    q.fields()[1].getValue(d);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
    q.params()[1].setValue(String(L"02/30/2024"), SQL::typeText);
    const std::string refused = sqlError(*conn, [&] {
        q.execute();
        q.fetch();
    });
    EXPECT_NE(refused.find("SQLCODE(-1206)"), std::string::npos) << refused;

    SQLConnection other{String(L"ZRNInformix")};
    other.open(wide("DATABASE=" + db));
    conn->startTrans();
    SQLQuery read(conn);
    read.execute(L"SELECT n FROM lk");
    for (read.fetch(); !read.eof(); read.fetch()) {
    }
    other.execute(L"INSERT INTO lk VALUES (2)");
    const std::string locked = sqlError(*conn, [&] { exec("INSERT INTO lk VALUES (3)"); });
    EXPECT_NE(locked.find("SQLCODE(-244)"), std::string::npos) << locked;
    EXPECT_EQ(conn->handle()->errorNative(), -244) << locked;
    EXPECT_EQ(conn->handle()->errorKind(), SQL::failConflict) << locked;
    // The transaction stays open: a retry writes, and the rollback takes back only its own row.
    exec("INSERT INTO lk VALUES (3)");
    conn->rollbackTrans();
    SQLQuery count(conn);
    count.execute(L"SELECT COUNT(*), MAX(n) FROM lk");
    count.fetch();
    ASSERT_FALSE(count.eof());
    EXPECT_EQ(utf8(count.fields()[0].asString()), "2");
    EXPECT_EQ(utf8(count.fields()[1].asString()), "2");
}

}  // namespace

namespace {

// Rows of a query, values as text joined by '|'.
std::string queryRows(SQLConnection* conn, const std::string& sql) {
    SQLQuery q(conn);
    q.execute(wide(sql));
    std::string rows;
    for (q.fetch(); !q.eof(); q.fetch()) {
        for (size_t i = 0; i < q.fields().count(); ++i)
            rows += (i ? "|" : "") + (q.fields()[i].isNull() ? std::string("~") : utf8(q.fields()[i].asString()));
        rows += ";";
    }
    return rows;
}

// COMMIT, ROLLBACK and BEGIN end or begin the transaction whether they run on the connection or are
// prepared and executed as a query: inTransaction() follows, so the next startTrans(), commitTrans()
// and rollbackTrans() act on the server's transaction; a rollback to a savepoint ends none.
TEST_F(InformixDriver, TransactionStatementsOnEveryPath) {
    exec("CREATE TABLE t(n INTEGER)");
    struct Path {
        const char* name;
        std::function<void(const std::string&)> run;
    };
    const Path paths[] = {
        {"execute", [&](const std::string& sql) { exec(sql); }},
        {"query",
         [&](const std::string& sql) {
             SQLQuery q(conn);
             q.prepare(wide(sql));
             q.execute();
         }},
    };
    struct Case {
        const char* sql;
        bool ends;
        const char* rows;  // after the statement and, when it ends none, commitTrans()
    };
    const Case cases[] = {
        {"COMMIT WORK", true, "1;2;"},
        {"commit", true, "1;2;"},
        {"{ done } COMMIT WORK -- all", true, "1;2;"},
        {"ROLLBACK WORK", true, ""},
        {"/* x */ rollback", true, ""},
        {"ROLLBACK WORK TO SAVEPOINT sp", false, "1;"},
    };
    for (const Path& path : paths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.sql);
            exec("DELETE FROM t");
            conn->startTrans();
            exec("INSERT INTO t VALUES (1)");
            exec("SAVEPOINT sp");
            exec("INSERT INTO t VALUES (2)");
            EXPECT_EQ(sqlError(*conn, [&] { path.run(c.sql); }), "");
            EXPECT_EQ(conn->inTransaction(), !c.ends);
            if (!c.ends)
                conn->commitTrans();
            EXPECT_EQ(queryRows(conn, "SELECT n FROM t ORDER BY n"), c.rows);
            // A new transaction begins and its rollback takes back its row.
            EXPECT_EQ(sqlError(*conn, [&] { conn->startTrans(); }), "");
            exec("INSERT INTO t VALUES (3)");
            EXPECT_EQ(sqlError(*conn, [&] { conn->rollbackTrans(); }), "");
            EXPECT_FALSE(conn->inTransaction());
            EXPECT_EQ(queryRows(conn, "SELECT n FROM t ORDER BY n"), c.rows);
        }
        // BEGIN WORK on the path begins one that the driver then ends.
        path.run("BEGIN WORK");
        EXPECT_TRUE(conn->inTransaction()) << path.name;
        exec("INSERT INTO t VALUES (4)");
        EXPECT_EQ(sqlError(*conn, [&] { conn->rollbackTrans(); }), "") << path.name;
        EXPECT_EQ(queryRows(conn, "SELECT COUNT(*) FROM t WHERE n = 4"), "0;") << path.name;
    }
}

// A text holding a statement after one of the runtime's own is refused whole (-201) on either path,
// before anything runs: the transaction stays open and no row goes.
TEST_F(InformixDriver, SecondStatementAfterTheRuntimesOwnIsRefused) {
    exec("CREATE TABLE t(n INTEGER)");
    exec("INSERT INTO t VALUES (1)");
    conn->startTrans();
    exec("INSERT INTO t VALUES (2)");
    for (const char* sql : {"COMMIT WORK; DELETE FROM t", "ROLLBACK WORK; DELETE FROM t", "COMMIT WORK garbage",
                            "BEGIN WORK; DELETE FROM t", "SAVEPOINT a; DELETE FROM t"}) {
        std::string text = sqlError(*conn, [&] { exec(sql); });
        EXPECT_NE(text.find("SQLCODE(-201)"), std::string::npos) << sql << ": " << text;
        SQLQuery q(conn);
        text = sqlError(*conn, [&] { q.execute(wide(sql)); });
        EXPECT_NE(text.find("SQLCODE(-201)"), std::string::npos) << sql << ": " << text;
        EXPECT_TRUE(conn->inTransaction()) << sql;
    }
    EXPECT_EQ(queryRows(conn, "SELECT n FROM t ORDER BY n"), "1;2;");
    exec("COMMIT WORK;");
    EXPECT_FALSE(conn->inTransaction());
    EXPECT_EQ(queryRows(conn, "SELECT n FROM t ORDER BY n"), "1;2;");
}

// Read back through the driver: a DECIMAL(32) value of 32 digits whose first digit ends its pair,
// written as a literal or bound as text, is stored rounded to the 31 digits a decimal keeps; SUM and
// AVG of a FLOAT are FLOATs past a decimal's range; a DATETIME year of two digits bound as text is
// one of the current century; SAVEPOINT ... UNIQUE and EXTEND run.
TEST_F(InformixDriver, StoredValuesReadBackAsTheServerKeepsThem) {
    exec("CREATE TABLE v(id INTEGER, d DECIMAL(32), f FLOAT, ymd DATETIME YEAR TO DAY, ts DATETIME YEAR TO SECOND)");
    exec("INSERT INTO v(id, d, f) VALUES (1, 1.0000000000000000000000000000005E40, 1e300)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO v(id, d, f, ymd, ts) VALUES (2, ?, 1e300, ?, '2024-01-15 10:11:12')");
    ins.params()[0].setValue(String(L"-1.0000000000000000000000000000005E40"), SQL::typeText);
    ins.params()[1].setValue(String(L"24-01-15"), SQL::typeText);
    ins.execute();
    EXPECT_EQ(queryRows(conn, "SELECT d FROM v ORDER BY id"),
              "10000000000000000000000000000010000000000;-10000000000000000000000000000010000000000;");

    SQLQuery q(conn);
    q.execute(L"SELECT SUM(f), AVG(f), ymd, EXTEND(ts, YEAR TO MINUTE) FROM v WHERE id = 2 GROUP BY ymd, ts");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeFloat);
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeFloat);
    q.fetch();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.fields()[0].asDouble(), 1e300);
    EXPECT_EQ(q.fields()[1].asDouble(), 1e300);
    SQL::TimeStamp ymd, minute;
    q.fields()[2].getValue(ymd);
    q.fields()[3].getValue(minute);
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    EXPECT_EQ(ymd.year, (local.tm_year + 1900) / 100 * 100 + 24);
    EXPECT_EQ(ymd.month * 100 + ymd.day, 115);
    EXPECT_EQ(minute.year * 100 + minute.month, 202401);
    EXPECT_EQ(minute.hour * 100 + minute.min, 1011);
    EXPECT_EQ(minute.sec, 0);
    q.execute(L"SELECT SUM(f) FROM v");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asDouble(), 2e300);

    conn->startTrans();
    exec("SAVEPOINT c UNIQUE");
    const std::string text = sqlError(*conn, [&] { exec("SAVEPOINT c"); });
    EXPECT_NE(text.find("SQLCODE(-12801)"), std::string::npos) << text;
    EXPECT_EQ(conn->handle()->errorNative(), -12801);
    EXPECT_TRUE(conn->inTransaction());
    conn->rollbackTrans();
}

}  // namespace
