// The Rowferry program between SQLite and Oracle (the stand-in client's store): rows copied from an
// SQLite file into Oracle and back into a second file arrive unchanged.
#include "zrn/Config.h"

#include "platform/oci/oci.h"
#include "platform/oci/ocistore.h"
#include "tests/ProgramRun.h"
#include "tests/rowferry/OracleRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using program_test::Outcome;
using program_test::runProgram;
using program_test::shellOutput;

std::string program() { return program_test::programPath("Rowferry"); }

using program_test::connEntry;
using program_test::psqlCommand;
using program_test::has;
using rowferry_test::oracleRun;

// A folder of its own for each test, holding an Oracle store with the user RW200.
class RowferryOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rowferry-oracle.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        store = dir + "/oracle.db";
        char err[256];
        ASSERT_EQ(OCIStoreCreate(store.c_str(), err, sizeof err), 0) << err;
        ASSERT_EQ(OCIStoreAddUser(store.c_str(), "RW200", "tulp", 0, err, sizeof err), 0) << err;
        oracle = "DRIVER=ZRNOracle;USER=RW200;PASSWORD=tulp;DATABASE=" + store;
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string dir, store, oracle;
};

TEST_F(RowferryOracle, CopiesSQLiteToOracleAndBack)
{
    const std::string src = dir + "/src.sqlite3", dst = dir + "/dst.sqlite3";
    const std::string schema =
        "CREATE TABLE items (id INTEGER PRIMARY KEY, small SMALLINT, big BIGINT, real_v REAL, dbl DOUBLE PRECISION,"
        " num NUMERIC(10,2), wide NUMERIC(30,0), ts TIMESTAMP, name VARCHAR(40), body TEXT, bin BLOB);";
    const std::string rows =
        "INSERT INTO items VALUES"
        " (1, -32768, 9223372036854775807, 1.5, 2.25, '12.50', '123456789012345678',"
        "  '2024-01-15 10:20:30.123', 'Grüße 😀 Привет', printf('%.*c', 300000, 'x'), X'00FF1000'),"
        " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        " (3, 32767, -9223372036854775808, -0.125, 1e300, '-7', '-5', '1970-01-01 00:00:00', 'x',"
        "  'tab\tand ''quote''', randomblob(70000));";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"" + schema + rows + "\" 2>&1"), "");
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"" + schema + "\" 2>&1"), "");
    ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                        {"CREATE TABLE items (id NUMBER(10) PRIMARY KEY, small NUMBER(5), big NUMBER(19),"
                         " real_v BINARY_FLOAT, dbl BINARY_DOUBLE, num NUMBER(10,2), wide NUMBER(30),"
                         " ts TIMESTAMP(6), name VARCHAR2(40 CHAR), body CLOB, bin BLOB)"}),
              "");

    Outcome run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + oracle,
                                         "--rows=2"},
                             dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "ITEMS [3 rows transfered. ")) << run.out;
    EXPECT_TRUE(has(run.out, "PASSWORD=***")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, "tulp")) << run.out << run.err;

    run = runProgram(program(), {"--source=" + oracle, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst}, dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "items [3 rows transfered. ")) << run.out;
    // Every value came back as it left; time stamps in the SQLite driver's form.
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"ATTACH '" + src +
                          "' AS s; SELECT count(*) FROM items a JOIN s.items b USING (id) WHERE a.small IS b.small"
                          " AND a.big IS b.big AND a.real_v IS b.real_v AND a.dbl IS b.dbl AND a.num IS b.num"
                          " AND a.wide IS b.wide AND a.name IS b.name AND a.body IS b.body AND a.bin IS b.bin"
                          " AND typeof(a.big) IS typeof(b.big);\" 2>&1"),
              "3\n");
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"SELECT ts FROM items ORDER BY id\" 2>&1"),
              "2024-01-15 10:20:30.123000\n\n1970-01-01 00:00:00.000000\n");
}

// A PostgreSQL timestamptz and timestamp of the same instant copied into Oracle: into two TIMESTAMP
// columns the zoned value keeps its time of day and no zone, so the two are equal; into TIMESTAMP
// WITH TIME ZONE it keeps its offset and equals the plain one taken in the session's zone (UTC here),
// as the server compares them.
TEST_F(RowferryOracle, CopiesZonedAndPlainTimeStampsFromPostgreSQL)
{
    const char* pgEnv = getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string psql = psqlCommand(pg);
    ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; DROP TABLE IF EXISTS stamps; "
                                 "CREATE TABLE stamps (id int4, a timestamptz, b timestamp); INSERT INTO stamps VALUES "
                                 "(1, '2024-01-01 10:00:00+02', '2024-01-01 08:00:00'), "
                                 "(2, '2024-06-30 23:59:59.5-05', '2024-07-01 04:59:59.5')\" 2>&1"),
              "");
    ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                        {"CREATE TABLE plain (id NUMBER(10), a TIMESTAMP(3) UNIQUE, b TIMESTAMP(3))",
                         "CREATE TABLE zoned (id NUMBER(10), a TIMESTAMP(3) WITH TIME ZONE, b TIMESTAMP(3))"}),
              "");
    for (const char* table : {"stamps=plain", "stamps=zoned"}) {
        Outcome run = runProgram(program(), {"--source=" + pg, "--destination=" + oracle,
                                             std::string("--entities=") + table},
                                 dir);
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "[2 rows transfered. ")) << run.out;
    }
    std::vector<std::string> rows;
    ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                        {"SELECT id FROM plain WHERE a = b ORDER BY id", "SELECT a FROM plain ORDER BY id",
                         "SELECT id FROM zoned WHERE a = b ORDER BY id", "SELECT id FROM zoned WHERE b = a ORDER BY id"},
                        &rows),
              "");
    EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "2024-01-01 08:00:00.000000000",
                                              "2024-07-01 04:59:59.500000000", "1", "2", "1", "2"}));
}

// 29 February of each year before Christ that PostgreSQL has one (its BC years count as Oracle's
// do: 1 BC is -1, a leap year) arrives in Oracle as that day, and the 1 March after 28 February of
// each other year as that day: every year from 1 BC to Oracle's first, 4712 BC.
TEST_F(RowferryOracle, LeapDaysBeforeChristArriveAsPostgreSQLCountsThem)
{
    const char* pgEnv = getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    const std::string psql = psqlCommand(pg);
    ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; DROP TABLE IF EXISTS leaps; "
                                 "CREATE TABLE leaps (id int4, d date); INSERT INTO leaps "
                                 "SELECT y, make_date(-y, 2, 28) + 1 FROM generate_series(1, 4712) y\" 2>&1"),
              "");
    // PostgreSQL's own text of each day, in the form the Oracle client reads a DATE.
    const std::string expected =
        shellOutput(psql + " -c \"SELECT '-' || to_char(d, 'YYYY-MM-DD') || ' 00:00:00' FROM leaps ORDER BY id\" 2>&1");
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"CREATE TABLE leaps (id NUMBER(10), d DATE)"}), "");
    const Outcome run = runProgram(program(), {"--source=" + pg, "--destination=" + oracle, "--entities=leaps"}, dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    std::vector<std::string> rows;
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT d FROM leaps ORDER BY id"}, &rows), "");
    std::string got;
    for (const std::string& r : rows)
        got += r + "\n";
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(has(expected, "-0001-02-29 00:00:00\n-0002-03-01 00:00:00\n")) << expected.substr(0, 200);

    // SQLite's years count 1 BC as 0: its 29 February of the years 0 and -4 are those of 1 BC and 5 BC.
    const std::string src = dir + "/bc.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE bc (id INTEGER, d DATE);"
                          " INSERT INTO bc VALUES (1, '0000-02-29'), (2, '-0004-02-29');\" 2>&1"),
              "");
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"CREATE TABLE bc (id NUMBER(10), d DATE)"}), "");
    const Outcome copy = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + oracle}, dir);
    ASSERT_EQ(copy.code, 0) << copy.out << copy.err;
    rows.clear();
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT d FROM bc ORDER BY id"}, &rows), "");
    EXPECT_EQ(rows, (std::vector<std::string>{"-0001-02-29 00:00:00", "-0005-02-29 00:00:00"}));
}

// Oracle's dates before 1582-10-15 are Julian; a copy carries their written fields, as the client
// gives them, into a destination whose calendar is the proleptic Gregorian one: SQLite keeps the
// text (which its julianday counts as another day, 1500-02-29 as 1500-03-01), PostgreSQL refuses
// a Julian leap day its calendar lacks, and the copy stops at its row and column.
TEST_F(RowferryOracle, JulianDatesArriveByTheirFields)
{
    ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                        {"CREATE TABLE old (id NUMBER(10), d DATE)",
                         "INSERT INTO old VALUES (1, DATE '1582-10-04')",
                         "INSERT INTO old VALUES (2, DATE '1582-10-15')",
                         "INSERT INTO old VALUES (3, DATE '1500-02-29')"}),
              "");
    const std::string dst = dir + "/old.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"CREATE TABLE old (id INTEGER, d DATE);\" 2>&1"), "");
    const Outcome run = runProgram(program(), {"--source=" + oracle, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst}, dir);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"SELECT id, d, julianday(d) - julianday('1582-10-15') FROM old "
                          "ORDER BY id\" 2>&1"),
              "1|1582-10-04 00:00:00.000000|-11.0\n2|1582-10-15 00:00:00.000000|0.0\n"
              "3|1500-02-29 00:00:00.000000|-30178.0\n");

    const char* pgEnv = getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    ASSERT_EQ(shellOutput(psqlCommand(pg) + " -c \"SET client_min_messages TO warning; DROP TABLE IF EXISTS old; "
                                            "CREATE TABLE old (id int4, d date)\" 2>&1"),
              "");
    const Outcome copy = runProgram(program(), {"--source=" + oracle, "--destination=" + pg, "--rows=1"}, dir);
    EXPECT_EQ(copy.code, 1) << copy.out << copy.err;
    EXPECT_TRUE(has(copy.err, "failed at row 3, column D;")) << copy.err;
    EXPECT_EQ(shellOutput(psqlCommand(pg) + " -At -c \"SELECT id || ' ' || d FROM old ORDER BY id\" 2>&1"),
              "1 1582-10-04\n2 1582-10-15\n");
}

// A PostgreSQL interval with months into INTERVAL DAY TO SECOND: a month has no fixed number of days,
// so the copy stops at its row and column, naming both types; the rows before it arrive, one by one and
// in one statement alike.
TEST_F(RowferryOracle, AnIntervalWithMonthsStopsTheCopyAtItsColumn)
{
    const char* pgEnv = getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    const std::string psql = psqlCommand(pg);
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"CREATE TABLE spans (id NUMBER(10), iv INTERVAL DAY(3) TO SECOND(6))"}),
              "");
    for (const char* months : {"1 mon 2 days 03:00", "1 year", "-1 mons -00:00:01"}) {
        for (const char* rows : {"--rows=1", "--rows=0"}) {
            SCOPED_TRACE(std::string(months) + " " + rows);
            ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; DROP TABLE IF EXISTS spans; "
                                         "CREATE TABLE spans (id int4, iv interval); INSERT INTO spans VALUES "
                                         "(1, '2 days 03:00:00.5'), (2, '" + months + "')\" 2>&1"),
                      "");
            oracleRun(store, "RW200", "tulp", {"DELETE FROM spans"});
            const Outcome run = runProgram(program(), {"--source=" + pg, "--destination=" + oracle, rows}, dir);
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_TRUE(has(run.err, "failed at row 2, column iv;")) << run.err;
            EXPECT_TRUE(has(run.err, "Column iv: INTERVAL of the source into INTERVAL DAY(3) TO SECOND(6) of the destination"))
                << run.err;
            std::vector<std::string> kept;
            ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT COUNT(*) FROM spans WHERE id = 2"}, &kept), "");
            EXPECT_EQ(kept, std::vector<std::string>{"0"});
        }
    }
}

// A PostgreSQL interval of years and months fits INTERVAL YEAR TO MONTH and arrives equal; one with days
// or less stops the copy at its row and column, naming both types.
TEST_F(RowferryOracle, AnIntervalOfMonthsArrivesInYearToMonth)
{
    const char* pgEnv = getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    const std::string psql = psqlCommand(pg);
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"CREATE TABLE months (id NUMBER(10), iv INTERVAL YEAR(3) TO MONTH)"}),
              "");
    ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; DROP TABLE IF EXISTS months; "
                                 "CREATE TABLE months (id int4, iv interval); INSERT INTO months VALUES "
                                 "(1, '1 year 2 mons'), (2, '-1 year -1 mon'), (3, '0'), (4, '14 mons'), (5, NULL)\" 2>&1"),
              "");
    Outcome run = runProgram(program(), {"--source=" + pg, "--destination=" + oracle, "--entities=months"}, dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    std::vector<std::string> rows;
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT iv FROM months ORDER BY id"}, &rows), "");
    EXPECT_EQ(rows, (std::vector<std::string>{"+1-02", "-1-01", "+0-00", "+1-02", "NULL"}));
    for (const char* days : {"1 year 2 days", "-1 mon +30 days", "00:00:01"}) {
        SCOPED_TRACE(days);
        oracleRun(store, "RW200", "tulp", {"DELETE FROM months"});
        ASSERT_EQ(shellOutput(psql + " -c \"UPDATE months SET iv = '" + days + "' WHERE id = 5\" 2>&1"), "");
        run = runProgram(program(), {"--source=" + pg, "--destination=" + oracle, "--entities=months", "--rows=1"}, dir);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, "failed at row 5, column iv; 4 rows committed before")) << run.err;
        EXPECT_TRUE(has(run.err, "Column iv: INTERVAL of the source into INTERVAL YEAR(3) TO MONTH of the destination"))
            << run.err;
        EXPECT_TRUE(has(run.err, "a year-to-month interval holds no days")) << run.err;
    }
    shellOutput(psql + " -c 'DROP TABLE months' 2>&1");
}

// Intervals whose fields carry different signs arrive as the span PostgreSQL reads them as: from
// PostgreSQL every sign of days, hours, minutes, seconds and six-digit microseconds, from SQLite every sign
// of each field of an ISO 8601 text, into INTERVAL DAY(9) TO SECOND(9); years and months of every sign into
// YEAR(2) TO MONTH. A span past the column's leading precision stops the copy at its row and column,
// naming both types (ORA-01873).
TEST_F(RowferryOracle, MixedSignIntervalsArriveAsTheirSpan)
{
    const char* pgEnv = getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    const std::string psql = psqlCommand(pg);
    ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                        {"CREATE TABLE ds (id NUMBER(10), ds INTERVAL DAY(9) TO SECOND(9))",
                         "CREATE TABLE ym (id NUMBER(10), ym INTERVAL YEAR(2) TO MONTH)"}),
              "");
    const std::string src = dir + "/spans.sqlite3";
    for (const bool iso : {false, true}) {
        SCOPED_TRACE(iso ? "from SQLite" : "from PostgreSQL");
        const program_test::IntervalTables made =
            program_test::intervalTables(iso, iso ? ".123456" : "123456", {"ds"}, {"ym"});
        const std::string &rows = made.postgresql, &sqliteRows = made.sqlite;
        if (iso) {
            unlink(src.c_str());
            ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"" + sqliteRows + "\" 2>&1"), "");
        }
        // PostgreSQL's reading of the same texts, for both sources.
        ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; " + rows + "\" 2>&1"), "");
        oracleRun(store, "RW200", "tulp", {"DELETE FROM ds", "DELETE FROM ym"});
        const Outcome run = runProgram(program(), {"--source=" + (iso ? "DRIVER=ZRNSQLite3;DATABASE=" + src : pg),
                                                   "--destination=" + oracle},
                                       dir);
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        std::vector<std::string> held;
        ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT ds FROM ds ORDER BY id"}, &held), "");
        std::string arrived;
        for (const std::string& text : held)
            arrived += std::to_string(program_test::intervalTextNanos(text) / 1000) + "\n";
        EXPECT_EQ(arrived, shellOutput(psql + " -c \"SELECT (extract(epoch FROM ds) * 1000000)::int8 FROM ds ORDER BY id\""));
        EXPECT_EQ(held.size(), iso ? 16u : 32u);
        held.clear();
        ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT ym FROM ym ORDER BY id"}, &held), "");
        arrived.clear();
        for (const std::string& text : held)
            arrived += std::to_string(program_test::intervalTextMonths(text)) + "\n";
        EXPECT_EQ(arrived, shellOutput(psql + " -c \"SELECT extract(year FROM ym) * 12 + extract(month FROM ym) FROM ym"
                                              " ORDER BY id\""));
        EXPECT_EQ(held.size(), 4u);
    }

    // 99 years less 11 months fit YEAR(2); 100 years do not.
    unlink(src.c_str());
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE ym (id int4, ym interval); INSERT INTO ym VALUES"
                          " (1, 'P99Y-11M0DT0H0M0S'), (2, 'P100Y0M0DT0H0M0S')\" 2>&1"),
              "");
    oracleRun(store, "RW200", "tulp", {"DELETE FROM ym"});
    const Outcome run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + oracle,
                                               "--entities=ym", "--rows=1"},
                                   dir);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "failed at row 2, column ym; 1 rows committed before")) << run.err;
    EXPECT_TRUE(has(run.err, "Column ym: INTERVAL of the source into INTERVAL YEAR(2) TO MONTH of the destination"))
        << run.err;
    EXPECT_TRUE(has(run.err, "ORA-01873")) << run.err;
    std::vector<std::string> kept;
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT ym FROM ym"}, &kept), "");
    EXPECT_EQ(kept, std::vector<std::string>{"+98-01"});
    shellOutput(psql + " -c 'DROP TABLE ds; DROP TABLE ym' 2>&1");
}

// SQLite time stamps with an offset into TIMESTAMP WITH TIME ZONE keep their offset; into TIMESTAMP the
// UTC time arrives: the instant SQLite's own functions read, as the server compares the two.
TEST_F(RowferryOracle, SQLiteOffsetsArriveWhereTheColumnKeepsOne)
{
    setenv("TZ", "UTC", 1);  // the session's zone, which a value without offset takes
    tzset();
    const std::string src = dir + "/zoned.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE zoned (id INTEGER, a TIMESTAMP, b TIMESTAMP);"
                          " INSERT INTO zoned VALUES (1, '2000-01-01 10:00+05:30', '2000-01-01 10:00+05:30'),"
                          " (2, '2024-06-30T23:59:59.5 -09:30', '2024-06-30T23:59:59.5 -09:30'),"
                          " (3, '2024-01-15 10:20:30Z', '2024-01-15 10:20:30Z'), (4, 2451545, 2451545);\" 2>&1"),
              "");
    ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                        {"CREATE TABLE zoned (id NUMBER(10), a TIMESTAMP(3) WITH TIME ZONE, b TIMESTAMP(3))"}),
              "");
    const Outcome run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + oracle}, dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    std::vector<std::string> rows;
    ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                        {"SELECT a FROM zoned ORDER BY id", "SELECT b FROM zoned ORDER BY id",
                         "SELECT id FROM zoned WHERE a = b ORDER BY id"},
                        &rows),
              "");
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "2000-01-01 10:00:00.000000000 +05:30", "2024-06-30 23:59:59.500000000 -09:30",
                        "2024-01-15 10:20:30.000000000 +00:00", "2000-01-01 12:00:00.000000000 +00:00",
                        "2000-01-01 04:30:00.000000000", "2024-07-01 09:29:59.500000000",
                        "2024-01-15 10:20:30.000000000", "2000-01-01 12:00:00.000000000", "1", "2", "3", "4"}));
    // The UTC times are SQLite's own reading of the values.
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"SELECT strftime('%Y-%m-%d %H:%M:%f', b, 'auto') FROM zoned"
                          " ORDER BY id\" 2>&1"),
              "2000-01-01 04:30:00.000\n2024-07-01 09:29:59.500\n2024-01-15 10:20:30.000\n2000-01-01 12:00:00.000\n");
}

// A value Oracle refuses stops the copy at its row and column, naming the column's type on both sides
// as each side's catalogue has it.
TEST_F(RowferryOracle, NamesTheDestinationTypeOfAColumnOracleRefuses)
{
    const std::string src = dir + "/src.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE tags (id INTEGER, code TEXT, n NUMERIC,"
                          " w TEXT); INSERT INTO tags VALUES (1, 'ab', 1, 'x'), (2, 'abcd', 2, 'y'),"
                          " (3, 'a', 123456, 'z'), (4, 'a', 1, 'ok');\" 2>&1"),
              "");
    struct Case {
        const char* table;  // the destination's columns
        std::string error;  // the line naming the column and the types
    };
    const Case cases[] = {
        {"CREATE TABLE tags (id NUMBER(10), code VARCHAR2(3), n NUMBER(5,2), w NVARCHAR2(10))",
         "Column code: TEXT of the source into VARCHAR2(3) of the destination"},
        {"CREATE TABLE tags (id NUMBER(10), code CHAR(3), n NUMBER(5,2), w CLOB)",
         "Column code: TEXT of the source into CHAR(3) of the destination"},
        {"CREATE TABLE tags (id NUMBER(10), code NVARCHAR2(3), n FLOAT, w VARCHAR2(10))",
         "Column code: TEXT of the source into NVARCHAR2(3) of the destination"},
    };
    for (const Case& c : cases) {
        oracleRun(store, "RW200", "tulp", {"DROP TABLE tags"});
        ASSERT_EQ(oracleRun(store, "RW200", "tulp", {c.table}), "");
        const Outcome run = runProgram(
            program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + oracle, "--rows=1"}, dir);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, "Copy of table TAGS failed at row 2, column code; 1 rows committed before"))
            << run.err;
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
        EXPECT_TRUE(has(run.err, "ORA-12899")) << run.err;
    }
}

// A number Oracle's column cannot hold (ORA-01438) or a text that is no number (ORA-01722) is
// found by the destination's own CAST, which fails as storing the value does: the copy names the
// column.
TEST_F(RowferryOracle, NamesTheColumnOfANumberOracleRefuses)
{
    const std::string src = dir + "/nums.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE nums (id INTEGER, a TEXT, n NUMERIC);"
                          " INSERT INTO nums VALUES (1, '1', 1.5), (2, '2', 1234.5), (3, 'x', 1);\" 2>&1"),
              "");
    struct Case {
        const char* table;
        const char* failure;  // the line naming row and column
        const char* code;
        std::vector<std::string> kept;  // the keys of the rows committed before
    };
    const Case cases[] = {
        {"CREATE TABLE nums (id NUMBER(10) NOT NULL PRIMARY KEY, a NUMBER(5), n NUMBER(3))",
         "Copy of table NUMS failed at row 2, column n; 1 rows committed before", "ORA-01438", {"1"}},
        {"CREATE TABLE nums (id NUMBER(10) NOT NULL PRIMARY KEY, a NUMBER(5), n NUMBER(6,1))",
         "Copy of table NUMS failed at row 3, column a; 2 rows committed before", "ORA-01722", {"1", "2"}},
    };
    for (const Case& c : cases) {
        oracleRun(store, "RW200", "tulp", {"DROP TABLE nums"});
        ASSERT_EQ(oracleRun(store, "RW200", "tulp", {c.table}), "");
        const Outcome run = runProgram(
            program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + oracle, "--rows=1"}, dir);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, c.failure)) << run.err;
        EXPECT_TRUE(has(run.err, c.code)) << run.err;
        // The key, NOT NULL, never meets the column finder's casts; the table keeps what was committed.
        std::vector<std::string> kept;
        ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT id FROM nums ORDER BY id"}, &kept), "");
        EXPECT_EQ(kept, c.kept);
    }
}

// A row that breaks a key or another constraint of Oracle's table stops the copy at its row, naming
// the column the server names but no column types: no value of it failed to convert.
TEST_F(RowferryOracle, TellsABrokenConstraintFromARefusedValue)
{
    const std::string src = dir + "/keyed.sqlite3";
    struct Case {
        const char* rows;
        const char* failure;  // the line naming row and column
        const char* code;
    };
    const Case cases[] = {
        {"(2, 5), (1, 5)", "Copy of table KEYED failed at row 2, column id; 1 rows committed before", "ORA-00001"},
        {"(2, 5), (3, NULL)", "Copy of table KEYED failed at row 2, column v; 1 rows committed before", "ORA-01400"},
        {"(2, 5), (3, 0)", "Copy of table KEYED failed at row 2; 1 rows committed before", "ORA-02290"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        unlink(src.c_str());
        ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE keyed (id INTEGER, v INTEGER);"
                              " INSERT INTO keyed VALUES " + c.rows + ";\" 2>&1"),
                  "");
        oracleRun(store, "RW200", "tulp", {"DROP TABLE keyed"});
        ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                            {"CREATE TABLE keyed (id NUMBER(10) PRIMARY KEY, v NUMBER(10) NOT NULL CHECK (v > 0))",
                             "INSERT INTO keyed VALUES (1, 1)"}),
                  "");
        const Outcome run = runProgram(
            program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + oracle, "--rows=1"}, dir);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, c.failure)) << run.err;
        EXPECT_TRUE(has(run.err, c.code)) << run.err;
        EXPECT_FALSE(has(run.err, " of the source into ")) << run.err;
    }
}

}  // namespace

namespace {

// NUMBER values at the ends of their range leave Oracle as the client's TM text (scientific notation
// past 64 characters) and come back equal; one below 1e-130 was stored as 0.
TEST_F(RowferryOracle, CopiesNumbersAtTheEndsOfTheirRange)
{
    const std::string file = dir + "/ends.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + file + "' \"CREATE TABLE ends (id INTEGER PRIMARY KEY, v TEXT);\" 2>&1"), "");
    std::vector<std::string> equal;
    ASSERT_EQ(oracleRun(store, "RW200", "tulp",
                        {"CREATE TABLE ends (id NUMBER(3) PRIMARY KEY, v NUMBER)", "CREATE TABLE back (id NUMBER(3), v NUMBER)",
                         "INSERT INTO ends VALUES (1, 1.2345e-129)", "INSERT INTO ends VALUES (2, 1E-100/3)",
                         "INSERT INTO ends VALUES (3, -9.9999999999999999999999999999999999999E125)",
                         "INSERT INTO ends VALUES (4, 1E-131)", "INSERT INTO ends VALUES (5, 1E63)"}),
              "");
    Outcome run = runProgram(program(), {"--source=" + oracle, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + file}, dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + file + "' \"SELECT v FROM ends ORDER BY id\" 2>&1"),
              "1.2345E-129\n3.3333333333333333333333333333333333333E-101\n-9.9999999999999999999999999999999999999E+125\n0\n1" +
                  std::string(63, '0') + "\n");
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + file + "' \"ALTER TABLE ends RENAME TO back;\" 2>&1"), "");
    run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + file, "--destination=" + oracle}, dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    ASSERT_EQ(oracleRun(store, "RW200", "tulp", {"SELECT COUNT(*) FROM ends JOIN back USING (id) WHERE ends.v = back.v"},
                        &equal),
              "");
    EXPECT_EQ(equal, std::vector<std::string>{"5"});
}

}  // namespace
