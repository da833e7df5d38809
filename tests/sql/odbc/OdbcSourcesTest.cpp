// The ODBC plug-in through three real ODBC drivers (SQLite ODBC on a file, psqlODBC and MariaDB
// Connector/ODBC against test servers): what the ODBC layer itself must get right whatever the
// driver behind it describes.
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLException.h"
#include "zrn/SQLQuery.h"
#include "zrn/String.h"

#include "tests/OutsidePrograms.h"
#include "tests/sql/DriverTestSupport.h"
#include "tests/sql/odbc/OdbcTestDrivers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace ZRN_NS;
using namespace driver_test;
using odbc_test::Source;

namespace {

const auto* const odbcEnvironment = ::testing::AddGlobalTestEnvironment(new odbc_test::Environment);

// Column types of each source for the cases below.
struct Dialect {
    Source source;
    const char* longText;   // text of a few MB
    const char* longBytes;  // bytes of a few MB
    // A text column that the driver describes smaller than the values it holds (bound to a buffer
    // of that size), or a long one where the driver always describes the real size.
    const char* describedShortText;
    // A bytes column likewise.
    const char* describedShortBytes;
    const char* time;  // time of day with microseconds
    const char* autocommitOn;  // a statement that switches autocommit on; null when there is none
};

const Dialect kDialects[] = {
    // SQLite keeps any length in any column; BLOB is described as BINARY(255).
    {Source::SQLite, "TEXT", "BLOB", "VARCHAR(10)", "BLOB", "TIME", nullptr},
    // psqlODBC describes an unbounded varchar as VARCHAR(255) and bytea as 8190 bytes.
    {Source::PostgreSQL, "text", "bytea", "varchar", "bytea", "time(6)", nullptr},
    // MariaDB describes every column by its real maximum.
    {Source::MariaDB, "LONGTEXT", "LONGBLOB", "LONGTEXT", "LONGBLOB", "TIME(6)", "SET autocommit = 1"},
};

std::string sourceName(const ::testing::TestParamInfo<Dialect>& p) {
    return odbc_test::info(p.param.source).name;
}

class OdbcSource : public ::testing::TestWithParam<Dialect> {
protected:
    void SetUp() override {
        const odbc_test::DriverInfo& driver = odbc_test::info(GetParam().source);
        ASSERT_TRUE(zrn_test::libraries({{driver.library, driver.package}}));
        std::string why;
        cs = odbc_test::connStr(GetParam().source, dir.file("test.db"), &why);
        if (cs.empty())
            GTEST_SKIP() << why;
        conn = ZRN_APP_NEW SQLConnection(String(L"ZRNODBC"));
        ASSERT_EQ(sqlError(*conn, [&] {
                      conn->open(wide(cs));
                      dropTable();
                  }),
                  "");
    }
    void TearDown() override {
        if (!conn)
            return;
        EXPECT_EQ(sqlError(*conn, [&] { dropTable(); }), "");
        delete conn;
    }
    void dropTable() {
        if (conn->inTransaction())
            conn->rollbackTrans();
        conn->execute(L"DROP TABLE IF EXISTS t");
        commit();
    }
    // An empty transaction begun and committed (work outside one is kept already).
    void commit() {
        conn->startTrans();
        conn->commitTrans();
    }
    void exec(const std::string& sql) { conn->execute(wide(sql)); }
    void createTable(const std::string& columns) {
        exec("CREATE TABLE t (id INTEGER, " + columns + ")");
        commit();
    }

    // The rows of t as another connection sees them.
    int rowsSeenElsewhere() {
        SQLConnection other(String(L"ZRNODBC"));
        other.open(wide(cs));
        SQLQuery q(other);
        q.execute(L"SELECT COUNT(*) FROM t");
        q.fetch();
        return q.fields()[0].asInt32();
    }

    TempDir dir{"zrn-odbc"};
    std::string cs;
    SQLConnection* conn = nullptr;
};

// A text in several scripts, n characters long.
std::wstring mixedText(size_t n) {
    std::wstring s;
    const wchar_t pieces[] = L"aЖ語\U0001F600";
    for (size_t i = 0; i < n; ++i)
        s += pieces[i % 4];
    return s;
}

TEST_P(OdbcSource, StatementTouchingNoRowSucceeds) {
    createTable("v INTEGER");
    // Run directly and prepared: a DELETE on an empty table and an UPDATE that matches nothing.
    for (const char* sql : {"DELETE FROM t", "UPDATE t SET v = 1 WHERE id = 99"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(sqlError(*conn, [&] { exec(sql); }), "");
        SQLQuery q(conn);
        EXPECT_EQ(sqlError(*conn, [&] { q.execute(wide(sql)); }), "");
        EXPECT_EQ(q.affectedRows(), 0);
    }
    exec("INSERT INTO t VALUES (1, 2)");
    exec("DELETE FROM t");
    commit();
}

TEST_P(OdbcSource, ValuesLongerThanTheDescribedSize) {
    const Dialect& d = GetParam();
    createTable(std::string("s ") + d.describedShortText + ", b " + d.describedShortBytes + ", lt " + d.longText +
                ", lb " + d.longBytes);
    // Parameters longer than the size the driver describes for them go whole.
    const std::wstring text = mixedText(150000);
    const std::string bytes = patternBytes(300000);
    const std::wstring shortText = mixedText(3000);
    const std::string shortBytes = patternBytes(20000);
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(String(shortText.c_str()), SQL::typeText);
    ins.params()[2].setValue(ByteString(shortBytes.data(), shortBytes.size()), SQL::typeBinary);
    ins.params()[3].setValue(String(text.c_str()), SQL::typeLongText);
    ins.params()[4].setValue(ByteString(bytes.data(), bytes.size()), SQL::typeBlob);
    ASSERT_EQ(sqlError(*conn, [&] { ins.execute(); }), "");
    // A stream of known length, longer than the described size, too.
    MemoryInput in(bytes);
    ins.params()[0].setValue((int32_t)2);
    ins.params()[4].setValue(in, bytes.size(), SQL::typeBlob);
    ASSERT_EQ(sqlError(*conn, [&] { ins.execute(); }), "");
    commit();

    // Values longer than the buffer a column is bound to are read whole: as values, through a
    // stream, and their sizes.
    SQLQuery q(conn);
    q.execute(L"SELECT s, b, lt, lb FROM t ORDER BY id");
    q.fetch();
    ASSERT_FALSE(q.eof());
    std::string shortTextUtf8 = utf8(String(shortText.c_str()));
    EXPECT_EQ(q.fields()[0].dataSize(), shortTextUtf8.size());
    EXPECT_TRUE(q.fields()[0].asString() == String(shortText.c_str()));
    ByteString got;
    q.fields()[1].getValue(got, SQL::typeBinary);
    EXPECT_TRUE(std::string(got.data(), got.length()) == shortBytes);
    EXPECT_TRUE(q.fields()[2].asString() == String(text.c_str()));
    MemoryOutput out;
    q.fields()[3].getValue(out, bytes.size() + 10);
    EXPECT_TRUE(out.bytes == bytes);
    q.fetch();
    ASSERT_FALSE(q.eof());
    EXPECT_TRUE(q.fields()[0].isNull());
    q.fields()[3].getValue(got, SQL::typeBinary);
    EXPECT_TRUE(std::string(got.data(), got.length()) == bytes);

    // Read whole through a stream from a bound column too.
    q.execute(L"SELECT s FROM t WHERE id = 1");
    q.fetch();
    MemoryOutput textOut;
    q.fields()[0].getValue(textOut, (size_t)-1);
    EXPECT_TRUE(textOut.bytes == shortTextUtf8);
}

TEST_P(OdbcSource, TimeKeepsItsFraction) {
    createTable(std::string("tm ") + GetParam().time);
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    const SQL::Time times[] = {{12, 30, 1, 123456000, INT16_MIN}, {0, 0, 0, 1000, INT16_MIN},
                               {23, 59, 59, 999999000, INT16_MIN}, {8, 0, 0, 0, INT16_MIN}};
    for (size_t i = 0; i < std::size(times); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setData((void*)&times[i], sizeof times[i], SQL::typeTime, SQL::typeTime);
        ASSERT_EQ(sqlError(*conn, [&] { ins.execute(); }), "") << i;
    }
    exec("INSERT INTO t VALUES (10, '07:06:05.250000')");
    commit();
    SQLQuery q(conn);
    q.execute(L"SELECT tm FROM t ORDER BY id");
    // MariaDB's TIME is a span of hours, read as an interval as its native driver reads it.
    const bool span = GetParam().source == Source::MariaDB;
    EXPECT_EQ(q.fields()[0].dataType(), span ? SQL::typeIntervalDs : SQL::typeTime);
    auto timeOfDay = [&] {
        SQL::Time t = {};
        if (!span) {
            q.fields()[0].getValue(t);
            return t;
        }
        SQL::Interval iv;
        q.fields()[0].getValue(iv);
        EXPECT_EQ(iv.days, 0);
        return SQL::Time{(uint8_t)iv.hours, (uint8_t)iv.mins, (uint8_t)iv.secs, (uint32_t)iv.fracs, INT16_MIN};
    };
    for (const SQL::Time& want : times) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        SQL::Time t = timeOfDay();
        EXPECT_EQ(t.hour, want.hour);
        EXPECT_EQ(t.min, want.min);
        EXPECT_EQ(t.sec, want.sec);
        EXPECT_EQ(t.frac, want.frac) << (int)want.hour;
        EXPECT_EQ(t.tzoff, INT16_MIN);
    }
    q.fetch();
    SQL::Time t = timeOfDay();
    EXPECT_EQ(t.sec, 5);
    EXPECT_EQ(t.frac, 250000000u);
    EXPECT_EQ(narrow(q.fields()[0].asString()), span ? "+0 07:06:05.250000" : "07:06:05.250000");
}

// MariaDB's TIME holds -838:59:59 to 838:59:59: each value is read as the span it is; the server's own
// count of its microseconds gives the expected one.
TEST_P(OdbcSource, MariaDBTimesBeyondADayAreReadAsSpans) {
    if (GetParam().source != odbc_test::Source::MariaDB)
        GTEST_SKIP() << "only MariaDB's TIME holds spans beyond a day";
    createTable("tm TIME(6)");
    exec("INSERT INTO t VALUES (1, '838:59:59'), (2, '-838:59:59'), (3, '-00:00:01.5'), (4, '24:00:00'),"
         " (5, '-100:00:00.000001'), (6, '00:00:00'), (7, NULL)");
    commit();
    SQLQuery q(conn);
    q.execute(L"SELECT tm, CAST(TIME_TO_SEC(tm) * 1000000 AS SIGNED) FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeIntervalDs);
    for (int row = 1; row <= 6; ++row) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        SQL::Interval iv;
        ASSERT_EQ(sqlError(*conn, [&] { q.fields()[0].getValue(iv); }), "") << row;
        const int64_t micros =
            (((int64_t)iv.days * 24 + iv.hours) * 60 + iv.mins) * 60000000 + (int64_t)iv.secs * 1000000 + iv.fracs / 1000;
        int64_t serverMicros = 0;
        q.fields()[1].getValue(serverMicros);
        EXPECT_EQ(micros, serverMicros) << row;
        EXPECT_EQ(iv.years, 0);
        EXPECT_EQ(iv.months, 0);
        // Every part carries the sign of the span.
        EXPECT_TRUE(micros >= 0 ? iv.days >= 0 && iv.hours >= 0 && iv.fracs >= 0 : iv.days <= 0 && iv.hours <= 0 &&
                                                                                      iv.fracs <= 0)
            << row;
    }
    q.fetch();
    EXPECT_TRUE(q.fields()[0].isNull());
}

// Unsigned integers of every width read whole (255 of a TINYINT UNSIGNED is no -1); the server's own
// SELECT of the same column gives the expected texts.
TEST_P(OdbcSource, UnsignedIntegersOfEveryWidth) {
    if (GetParam().source != odbc_test::Source::MariaDB)
        GTEST_SKIP() << "only MariaDB has unsigned integer columns";
    createTable("a TINYINT UNSIGNED, b SMALLINT UNSIGNED, c MEDIUMINT UNSIGNED, d INT UNSIGNED, e BIGINT UNSIGNED");
    exec("INSERT INTO t VALUES (1, 254, 65534, 16777214, 4294967294, 18446744073709551614),"
         " (2, 255, 65535, 16777215, 4294967295, 18446744073709551615)");
    commit();
    SQLQuery q(conn);
    q.execute(L"SELECT a, b, c, d, e, CONCAT(a, ' ', b, ' ', c, ' ', d, ' ', e) FROM t ORDER BY id");
    for (int row = 0; row < 2; ++row) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        std::string texts;
        for (size_t i = 0; i < 5; ++i)
            texts += (i ? " " : "") + narrow(q.fields()[i].asString());
        EXPECT_EQ(texts, narrow(q.fields()[5].asString()));
        int64_t tiny = 0;
        q.fields()[0].getValue(tiny);
        EXPECT_EQ(tiny, 254 + row);
    }
}

// An interval keeps its years and months: one of years and months alone goes as such, one with both
// parts as its ISO 8601 text; PostgreSQL's own text of the stored value shows them.
TEST_P(OdbcSource, IntervalsKeepYearsAndMonths) {
    if (GetParam().source != odbc_test::Source::PostgreSQL)
        GTEST_SKIP() << "only PostgreSQL has intervals of both parts";
    createTable("iv interval");
    SQL::Interval mixed = {-1, -2, -3, -4, -5, -6, -789000000};
    SQL::Interval years = {178000000, 0, 0, 0, 0, 0, 0};
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    int id = 0;
    for (SQL::Interval* v : {&mixed, &years}) {
        ins.params()[0].setValue((int32_t)++id);
        ins.params()[1].setData(v, sizeof *v, SQL::typeInterval, SQL::typeInterval);
        ASSERT_EQ(sqlError(*conn, [&] { ins.execute(); }), "") << id;
    }
    commit();
    SQLQuery q(conn);
    q.execute(L"SELECT CAST(iv AS text) FROM t ORDER BY id");
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "-1 years -2 mons -3 days -04:05:06.789");
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "178000000 years");
}

// A time stamp with zone is read as its instant whatever zone the session was opened in (the server's
// own text of the value in UTC gives the expected one), here a day earlier in New York's zone.
TEST_P(OdbcSource, TimeStampsWithZoneAreReadAsTheirInstantUnderAnySessionZone) {
    if (GetParam().source != odbc_test::Source::PostgreSQL)
        GTEST_SKIP() << "only PostgreSQL keeps a session time zone apart from the column";
    createTable("ts timestamptz");
    exec("INSERT INTO t VALUES (1, '2024-01-15 02:30:00.25+00')");
    commit();
    SQLConnection zoned(String(L"ZRNODBC"));
    ASSERT_EQ(sqlError(zoned, [&] { zoned.open(wide(cs + ";Pqopt={options=-cTimeZone=America/New_York}")); }), "");
    SQLQuery q(zoned);
    q.execute(L"SELECT ts, to_char(ts AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US') FROM t");
    q.fetch();
    ASSERT_FALSE(q.eof());
    SQL::TimeStamp ts;
    q.fields()[0].getValue(ts);
    char text[40];
    snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%06u", ts.year, ts.month, ts.day, ts.hour, ts.min,
             ts.sec, ts.frac / 1000);
    EXPECT_EQ(text, narrow(q.fields()[1].asString()));
    EXPECT_EQ(std::string(text), "2024-01-15 02:30:00.250000");
}

// psqlODBC's text of a time stamp after 9999 has month 00 (its record would hold the day the program runs)
// and that of -infinity a day of 9999 BC: both are refused, with or without zone. Every time stamp from
// PostgreSQL's first, in 4714 BC, to the last of 9999 arrives as the server writes it.
TEST_P(OdbcSource, TimeStampsPsqlODBCHasNoTextOfAreRefused) {
    if (GetParam().source != odbc_test::Source::PostgreSQL)
        GTEST_SKIP() << "only psqlODBC makes other time stamps of these";
    createTable("ts timestamp, tz timestamptz");
    exec("INSERT INTO t SELECT id, v::timestamp, (v || '+00')::timestamptz FROM (VALUES"
         " (1, '10000-01-01 00:00:00'), (2, '294276-12-31 23:59:59.999999'), (3, '-infinity'),"
         " (4, '4714-11-24 00:00:00 BC'), (5, '0044-03-15 10:00:00.5 BC'), (6, '0001-12-31 23:59:59.999999 BC'),"
         " (7, '9999-12-31 23:59:59.999999'), (8, '2024-02-29 12:34:56.789')) AS v (id, v)");
    commit();
    SQLQuery q(conn);
    q.execute(L"SELECT id, ts, tz, to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US BC'),"
              L" to_char(tz AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US BC') FROM t ORDER BY id");
    int rows = 0;
    for (q.fetch(); !q.eof(); q.fetch(), ++rows) {
        const int id = q.fields()[0].asInt32();
        for (int column = 1; column <= 2; ++column) {
            SCOPED_TRACE(std::to_string(id) + " column " + std::to_string(column));
            SQL::TimeStamp ts;
            SQL::Error code = SQL::eNoError;
            const std::string error = sqlError(*conn, [&] { q.fields()[column].getValue(ts); }, &code);
            if (id <= 3) {
                EXPECT_NE(error, "");
                EXPECT_EQ(code, SQL::eInvalidData);
                continue;
            }
            ASSERT_EQ(error, "");
            char text[48];
            snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%06u %s", ts.year < 0 ? -ts.year : ts.year,
                     ts.month, ts.day, ts.hour, ts.min, ts.sec, ts.frac / 1000, ts.year < 0 ? "BC" : "AD");
            EXPECT_EQ(text, narrow(q.fields()[column + 2].asString()));
        }
    }
    EXPECT_EQ(rows, 8);
}

// A statement text that switches autocommit on ends the transaction; the connection says so, and
// the next transaction runs with autocommit off again.
TEST_P(OdbcSource, AutocommitSwitchedOnByAStatement) {
    const char* sql = GetParam().autocommitOn;
    if (!sql)
        GTEST_SKIP() << odbc_test::info(GetParam().source).name << " has no statement that switches autocommit on";
    createTable("v INTEGER");
    conn->startTrans();
    exec("INSERT INTO t VALUES (1, 1)");
    exec(sql);
    EXPECT_FALSE(conn->inTransaction());
    conn->startTrans();
    exec("INSERT INTO t VALUES (2, 2)");
    conn->rollbackTrans();
    SQLQuery q(conn);
    q.execute(L"SELECT COUNT(*), MAX(id) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 1);
    EXPECT_EQ(q.fields()[1].asInt32(), 1);
}

// A transaction ended by a statement text, run directly or prepared: the connection says so, work
// after it is kept as any work outside a transaction, and the next transaction holds its work.
TEST_P(OdbcSource, TransactionTextsAreFollowed) {
    createTable("v INTEGER");
    struct Case {
        const char* text;
        bool prepared;
        int kept;
    } cases[] = {{"COMMIT", false, 2}, {"ROLLBACK", false, 1}, {"commit", true, 2}, {" ROLLBACK ;", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.prepared ? " prepared" : ""));
        ASSERT_EQ(sqlError(*conn, [&] {
                      exec("DELETE FROM t");
                      conn->startTrans();
                      exec("INSERT INTO t VALUES (1, 1)");
                      if (c.prepared) {
                          SQLQuery q(conn);
                          q.execute(wide(c.text));
                      } else {
                          exec(c.text);
                      }
                      EXPECT_FALSE(conn->inTransaction());
                      exec("INSERT INTO t VALUES (2, 2)");
                      EXPECT_FALSE(conn->inTransaction());
                      EXPECT_EQ(rowsSeenElsewhere(), c.kept);
                  }),
                  "");
    }
    // A transaction begun after one a text ended holds its work as any other.
    ASSERT_EQ(sqlError(*conn, [&] {
                  conn->startTrans();
                  exec("INSERT INTO t VALUES (3, 3)");
                  conn->rollbackTrans();
                  EXPECT_EQ(rowsSeenElsewhere(), 1);
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcSource, ::testing::ValuesIn(kDialects), sourceName);

// The reads of SQL_DESC_PRECISION that the driver manager's trace in file records: the descriptor handle
// and the record of each.
std::vector<std::pair<std::string, int>> precisionReads(const std::string& file) {
    std::vector<std::pair<std::string, int>> reads;
    std::ifstream in(file);
    std::string line, descriptor;
    int record = 0;
    bool inEntry = false;
    auto valueOf = [&](const char* key) {
        const size_t at = line.find(key);
        return at == std::string::npos ? std::string() : line.substr(at + strlen(key));
    };
    while (std::getline(in, line)) {
        if (line.rfind("[ODBC]", 0) == 0) {
            inEntry = line.find("[SQLGetDescField.c]") != std::string::npos;
            descriptor.clear();
        } else if (inEntry && !valueOf("Descriptor = ").empty()) {
            descriptor = valueOf("Descriptor = ");
        } else if (inEntry && !valueOf("Rec Number = ").empty()) {
            record = atoi(valueOf("Rec Number = ").c_str());
        } else if (inEntry && valueOf("Field Attr = ") == "SQL_DESC_PRECISION") {
            reads.emplace_back(descriptor, record);
        }
    }
    return reads;
}

// Cases that read the driver manager's trace. It reads its trace setting once per process, with the
// first environment: each case runs in a process of its own (a death test re-run from the start),
// where no connection was made before.
class OdbcTraced : public ::testing::TestWithParam<Dialect> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each parameter of a prepared statement is described through the statement's own parameter
// descriptor. MariaDB Connector/ODBC writes the 2-byte precision field in 4 bytes; read into a
// variable of 2, it overwrote the handle kept beside it, and the records after the first went to
// no descriptor (a crash where that memory was unmapped).
TEST_P(OdbcTraced, EveryParameterIsDescribedThroughTheStatementsDescriptor) {
    TempDir dir{"zrn-odbc-trace"};
    const odbc_test::DriverInfo& driver = odbc_test::info(GetParam().source);
    ASSERT_TRUE(zrn_test::libraries({{driver.library, driver.package}}));
    std::string why;
    const std::string cs = odbc_test::connStr(GetParam().source, dir.file("test.db"), &why);
    if (cs.empty())
        GTEST_SKIP() << why;
    const std::string trace = dir.file("trace.log");
    auto describeFourParameters = [&] {
        // The folder of the test program's own configuration, made in this process.
        const std::string configDir = getenv("ODBCSYSINI");
        odbc_test::registerDrivers(dir.path, trace);
        size_t count = 0;
        std::string failure;
        {
            SQLConnection conn(String(L"ZRNODBC"));
            failure = sqlError(conn, [&] {
                conn.open(wide(cs));
                SQLQuery q(conn);
                q.prepare(L"SELECT ?, ?, ?, ?");
                count = q.params().count();
            });
        }
        // One read of each record, all of one descriptor.
        const auto reads = precisionReads(trace);
        bool same = reads.size() == 4;
        for (size_t i = 0; same && i < reads.size(); ++i)
            same = reads[i].first == reads[0].first && reads[i].second == (int)i + 1;
        for (const auto& read : reads)
            fprintf(stderr, "record %d of descriptor %s\n", read.second, read.first.c_str());
        fprintf(stderr, "%zu parameters %s\n", count, failure.c_str());
        // The process ends here, without the destructors that would remove its folders.
        run("rm -rf '" + dir.path + "' '" + configDir + "'");
        std::_Exit(failure.empty() && count == 4 && same ? 0 : 1);
    };
    EXPECT_EXIT(describeFourParameters(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcTraced, ::testing::ValuesIn(kDialects), sourceName);

}  // namespace
