// The Rowferry program between SQLite and Informix (the SQLite-backed embedded-SQL runtime): rows
// copied from an SQLite file into an Informix database and back into a second file arrive unchanged.
#include "zrn/Config.h"

#include "platform/esql/zrnesql.h"
#include "platform/oci/ocistore.h"
#include "tests/ProgramRun.h"
#include "tests/rowferry/OracleRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using program_test::Outcome;
using program_test::runProgram;
using program_test::shellOutput;

std::string program() { return program_test::programPath("Rowferry"); }

using program_test::has;

// Runs statements on the server through the runtime's own calls, as its administrator would.
void serverExec(const char* target, const char* user, const char* password, const std::vector<std::string>& sql)
{
    void* rec = esql_user_new(user, password);
    ASSERT_EQ(esql_connect(1, 0, target, "setup", rec, 1), 0) << esql_status_area()->param;
    esql_user_free(&rec);
    for (const std::string& s : sql)
        EXPECT_EQ(esql_execute_immediate(s.c_str()), 0) << s << ": " << esql_status_area()->param;
    esql_disconnect(0, "setup", 0, 0);
}

// A temporary directory holding the runtime's server "ifxserver", removed at the end.
struct IfxServer {
    std::string dir;
    IfxServer()
    {
        char pattern[] = "/tmp/rowferry-ifx.XXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made ? made : "/tmp/rowferry-ifx-unmade";
        mkdir((dir + "/ifxserver").c_str(), 0700);
        setenv("ZRN_ESQL_DIR", dir.c_str(), 1);
        unsetenv("ZRN_ESQL_SERVER");
        unsetenv("DELIMIDENT");
    }
    ~IfxServer() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

TEST(RowferryIfx, CopiesSQLiteToInformixAndBack)
{
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "", {"CREATE USER RW200 WITH PASSWORD 'tulp'"});
    serverExec("@ifxserver", "RW200", "tulp",
               {"CREATE DATABASE rw200 WITH LOG",
                "CREATE TABLE items (id INTEGER, small SMALLINT, big BIGINT, dbl FLOAT, num DECIMAL(10,2), d DATE,"
                " ts DATETIME YEAR TO FRACTION(5), name VARCHAR(40), body TEXT, bin BYTE)"});

    const std::string src = dir + "/src.sqlite3", dst = dir + "/dst.sqlite3";
    const std::string schema =
        "CREATE TABLE items (id INTEGER PRIMARY KEY, small SMALLINT, big BIGINT, dbl DOUBLE PRECISION,"
        " num NUMERIC(10,2), d DATE, ts TIMESTAMP, name VARCHAR(40), body TEXT, bin BLOB);";
    const std::string rows =
        "INSERT INTO items VALUES"
        " (1, -32767, 9223372036854775807, 2.25, '12.50', '2024-02-29', '2024-01-15 10:20:30.123',"
        "  'Grüße 😀 Привет', printf('%.*c', 300000, 'x'), X'00FF1000'),"
        " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        " (3, 32767, -9223372036854775807, 1e300, '-7', '1900-01-01', '1970-01-01 00:00:00', '',"
        "  'tab\tand ''quote'' 100%', randomblob(70000));";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"" + schema + rows + "\" 2>&1"), "");
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"" + schema + "\" 2>&1"), "");

    const std::string ifx = "DRIVER=ZRNInformix; USER=RW200;PASSWORD=tulp;SERVER=ifxserver;DATABASE=rw200";
    // Rowferry quotes its names: double quotes make names only with DELIMIDENT. Without it either
    // direction fails before a row moves, saying to set it.
    for (const std::vector<std::string>& sides :
         {std::vector<std::string>{"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + ifx},
          std::vector<std::string>{"--source=" + ifx, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst}}) {
        Outcome refused = runProgram(program(), sides, dir, {});
        EXPECT_EQ(refused.code, 1) << refused.out << refused.err;
        EXPECT_TRUE(has(refused.out, "set DELIMIDENT=y")) << refused.out;
    }
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dir + "/ifxserver/rw200.db' \"SELECT count(*) FROM items\" 2>&1"),
              "0\n");
    const std::vector<std::string> env = {"DELIMIDENT=y"};
    Outcome run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + ifx,
                                         "--rows=2"},
                             dir, env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "items [3 rows transfered. ")) << run.out;
    EXPECT_TRUE(has(run.out, "PASSWORD=***")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, "tulp")) << run.out << run.err;
    // What the Informix database holds, read with the sqlite3 shell.
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dir + "/ifxserver/rw200.db' \"SELECT id, small, big, num, d, ts, name,"
                          " length(body), hex(substr(bin, 1, 4)) FROM items ORDER BY id\" 2>&1"),
              "1|-32767|9223372036854775807|12.5|2024-02-29|2024-01-15 10:20:30.12300|Grüße 😀 Привет|300000|00FF1000\n"
              "2||||||||\n"
              "3|32767|-9223372036854775807|-7|1900-01-01|1970-01-01 00:00:00.00000||" +
                  shellOutput("sqlite3 '" + src + "' \"SELECT length(body), hex(substr(bin, 1, 4)) FROM items"
                              " WHERE id = 3\""));

    run = runProgram(program(), {"--source=" + ifx, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst}, dir, env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "items [3 rows transfered. ")) << run.out;
    // Every value came back as it left; numbers with the same storage class.
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"ATTACH '" + src +
                          "' AS s; SELECT count(*) FROM items a JOIN s.items b USING (id) WHERE a.small IS b.small"
                          " AND a.big IS b.big AND a.dbl IS b.dbl AND a.num IS b.num AND typeof(a.num) IS typeof(b.num)"
                          " AND a.d IS b.d AND a.name IS b.name AND a.body IS b.body AND a.bin IS b.bin"
                          " AND typeof(a.big) IS typeof(b.big);\" 2>&1"),
              "3\n");
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"SELECT ts FROM items ORDER BY id\" 2>&1"),
              "2024-01-15 10:20:30.123000\n\n1970-01-01 00:00:00.000000\n");
}

// From one Informix database into another: the client has one current connection for the whole
// process, so the rows are read in turn with the writes, never ahead of them in a thread of their own.
TEST(RowferryIfx, CopiesBetweenTwoInformixDatabases)
{
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "", {"CREATE USER RW200 WITH PASSWORD 'tulp'"});
    for (const char* database : {"rw200", "rw201"})
        serverExec("@ifxserver", "RW200", "tulp",
                   {std::string("CREATE DATABASE ") + database + " WITH LOG",
                    "CREATE TABLE items (id INTEGER, name VARCHAR(40), body TEXT)"});
    const std::string src = dir + "/src.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(40),"
                          " body TEXT); WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 3000)"
                          " INSERT INTO items SELECT i, printf('item %d', i), printf('%.*c', i % 700, 'b') FROM s;\" 2>&1"),
              "");
    const std::string ifx = "DRIVER=ZRNInformix; USER=RW200;PASSWORD=tulp;SERVER=ifxserver;DATABASE=";
    const std::vector<std::string> env = {"DELIMIDENT=y"};
    Outcome run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + ifx + "rw200",
                                         "--rows=1000"},
                             dir, env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    run = runProgram(program(), {"--source=" + ifx + "rw200", "--destination=" + ifx + "rw201", "--rows=700"}, dir, env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "items [3000 rows transfered. ")) << run.out;
    const std::string digest = "\"SELECT count(*), sum(id), sum(length(name)), sum(length(body)),"
                               " sum(id * length(body)) FROM items\" 2>&1";
    const std::string expected = shellOutput("sqlite3 -batch '" + src + "' " + digest);
    EXPECT_EQ(expected, "3000|4501500|25893|998704|1542857500\n");
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dir + "/ifxserver/rw200.db' " + digest), expected);
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dir + "/ifxserver/rw201.db' " + digest), expected);
}

// A copy from one table into another of the same database: the open read holds up none of the
// destination's commits.
TEST(RowferryIfx, CopiesWithinOneInformixDatabase)
{
    IfxServer server;
    std::vector<std::string> setup = {"CREATE DATABASE one WITH LOG", "CREATE TABLE tt (id INTEGER, d DECIMAL(12,3))",
                                      "CREATE TABLE tt2 (id INTEGER, d DECIMAL(12,3))"};
    for (int i = 1; i <= 50; ++i)
        setup.push_back("INSERT INTO tt VALUES (" + std::to_string(i) + ", -0.0" + std::to_string(i % 10) + ")");
    serverExec("@ifxserver", "", "", setup);
    const std::string ifx = "DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=one";
    Outcome run = runProgram(program(), {"-s", ifx, "-d", ifx, "-e", "tt=tt2", "--rows=7"}, server.dir, {"DELIMIDENT=y"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "[50 rows transfered. ")) << run.out;
    const std::string digest = "\"SELECT count(*), sum(id), group_concat(printf('%%.3f', d)) FROM (SELECT * FROM %s ORDER BY id)\" 2>&1";
    char tt[256], tt2[256];
    snprintf(tt, sizeof tt, digest.c_str(), "tt");
    snprintf(tt2, sizeof tt2, digest.c_str(), "tt2");
    const std::string db = "sqlite3 -batch '" + server.dir + "/ifxserver/one.db' ";
    EXPECT_EQ(shellOutput(db + tt2), shellOutput(db + tt));
    EXPECT_TRUE(has(shellOutput(db + tt2), "50|1275|-0.010,-0.020,")) << shellOutput(db + tt2);
}

// Intervals to the ends of DAY(9) and date-times of a date's qualifier arrive as they left, from
// one Informix table into another.
TEST(RowferryIfx, CopiesIntervalsToTheirQualifiersEnds)
{
    IfxServer server;
    serverExec("@ifxserver", "", "",
               {"CREATE DATABASE spans WITH LOG",
                "CREATE TABLE sp (id INTEGER, iv INTERVAL DAY(9) TO FRACTION(5), d DATETIME YEAR TO DAY)",
                "CREATE TABLE sp2 (id INTEGER, iv INTERVAL DAY(9) TO FRACTION(5), d DATETIME YEAR TO DAY)",
                "INSERT INTO sp VALUES (1, INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5), "
                "DATETIME(9999-12-31) YEAR TO DAY)",
                "INSERT INTO sp VALUES (2, INTERVAL(-999999999 23:59:59.99999) DAY(9) TO FRACTION(5), "
                "DATETIME(0001-01-01) YEAR TO DAY)",
                "INSERT INTO sp VALUES (3, INTERVAL(200000000 00:00:00) DAY(9) TO FRACTION(5), "
                "DATE('02/28/2024') + INTERVAL(1) DAY TO DAY)",
                "INSERT INTO sp VALUES (4, INTERVAL(106751992 00:00:00.00001) DAY(9) TO FRACTION(5), CURRENT)"});
    const std::string ifx = "DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=spans";
    Outcome run = runProgram(program(), {"-s", ifx, "-d", ifx, "-e", "sp=sp2"}, server.dir, {"DELIMIDENT=y"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "[4 rows transfered. ")) << run.out;
    const std::string db = "sqlite3 -batch '" + server.dir + "/ifxserver/spans.db' ";
    const std::string copied = shellOutput(db + "\"SELECT id, iv, d FROM sp2 ORDER BY id\" 2>&1");
    EXPECT_EQ(copied, shellOutput(db + "\"SELECT id, iv, d FROM sp ORDER BY id\" 2>&1"));
    EXPECT_TRUE(has(copied, "1|999999999 23:59:59.99999|9999-12-31\n2|-999999999 23:59:59.99999|0001-01-01\n"
                            "3|200000000 00:00:00.00000|2024-02-29\n4|106751992 00:00:00.00001|"))
        << copied;
}

// Informix DATETIME values of a qualifier without a day (or a month, or a year) arrive whole in SQLite, as
// the runtime's EXTEND to YEAR TO FRACTION(5) makes them: the month and day 1, the clock 0, a missing year
// this year's. A 29 February without a year stops the copy at its row and column in a year without one.
TEST(RowferryIfx, DateTimesWithoutADayArriveWhole)
{
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "",
               {"CREATE DATABASE dq WITH LOG",
                "CREATE TABLE dq (id INTEGER, ym DATETIME YEAR TO MONTH, yy DATETIME YEAR TO YEAR, "
                "mm DATETIME MONTH TO MONTH, md DATETIME MONTH TO DAY)",
                "INSERT INTO dq VALUES (1, '2024-01', '2024', '02', '03-15')",
                "INSERT INTO dq VALUES (2, '1999-12', '1999', '12', '02-29')"});
    const std::string dst = dir + "/dq.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"CREATE TABLE dq (id INTEGER, ym TIMESTAMP, yy TIMESTAMP,"
                          " mm TIMESTAMP, md TIMESTAMP)\" 2>&1"),
              "");
    const Outcome run = runProgram(program(), {"--source=DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=dq",
                                               "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst, "--rows=1"},
                                   dir, {"DELIMIDENT=y"});
    const time_t now = time(nullptr);
    struct tm today;
    localtime_r(&now, &today);
    const int year = today.tm_year + 1900;
    const std::string y = std::to_string(year);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const std::string first = "1|2024-01-01 00:00:00.000000|2024-01-01 00:00:00.000000|" + y +
                              "-02-01 00:00:00.000000|" + y + "-03-15 00:00:00.000000\n";
    const std::string rows = shellOutput("sqlite3 -batch '" + dst + "' \"SELECT * FROM dq ORDER BY id\" 2>&1");
    if (leap) {
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(rows, first + "2|1999-12-01 00:00:00.000000|1999-01-01 00:00:00.000000|" + y +
                            "-12-01 00:00:00.000000|" + y + "-02-29 00:00:00.000000\n");
    } else {
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        // The driver gives its column names in upper case.
        EXPECT_TRUE(has(run.err, "failed at row 2, column MD; 1 rows committed before")) << run.err;
        EXPECT_TRUE(has(run.err, "Column MD: DATETIME of the source into TIMESTAMP of the destination")) << run.err;
        EXPECT_TRUE(has(run.err, "-1267")) << run.err;
        EXPECT_EQ(rows, first);
    }
}

// Doubles into Informix text columns arrive as the shortest text that reads back as the same double,
// as into every other destination's text columns: random bit patterns, -0, 1/3 and a 17-digit number.
TEST(RowferryIfx, DoublesArriveInTextColumnsAsTheirShortestText)
{
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "",
               {"CREATE DATABASE nums WITH LOG", "CREATE TABLE nums (id INTEGER, v VARCHAR(40), l LVARCHAR(64))"});
    std::vector<uint64_t> bits = {0x8000000000000000ull, 0x3fd5555555555555ull /* 1/3 */,
                                  0x441ac53a7e04bcdaull /* 1.2345678901234568e+20 */, 0x0000000000000001ull,
                                  0x7fefffffffffffffull, 0x3ff0000000000000ull};
    std::mt19937_64 random(52);
    while (bits.size() < 1500) {
        const uint64_t b = random();
        if (((b >> 52) & 0x7ff) != 0x7ff)  // finite
            bits.push_back(b);
    }
    std::string rows = "CREATE TABLE nums (id INTEGER PRIMARY KEY, v DOUBLE, l DOUBLE); INSERT INTO nums VALUES ";
    for (size_t i = 0; i < bits.size(); ++i) {
        char blob[40];
        snprintf(blob, sizeof blob, "ieee754_from_blob(x'%016llx')", (unsigned long long)bits[i]);
        rows += (i ? ",(" : "(") + std::to_string(i) + "," + blob + "," + blob + ")";
    }
    const std::string src = dir + "/nums.sqlite3";
    std::ofstream(dir + "/nums.sql") << rows << ";\n";
    ASSERT_EQ(shellOutput("sqlite3 -batch -bail '" + src + "' < '" + dir + "/nums.sql' 2>&1"), "");
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"SELECT count(*) FROM nums WHERE id = 1 AND v = 1.0/3\""),
              "1\n");

    const Outcome run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src,
                                               "--destination=DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=nums"},
                                   dir, {"DELIMIDENT=y"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string held =
        shellOutput("sqlite3 -batch '" + dir + "/ifxserver/nums.db' \"SELECT id, v, l FROM nums ORDER BY id\" 2>&1");
    std::istringstream lines(held);
    size_t read = 0;
    for (std::string line; std::getline(lines, line); ++read) {
        const size_t bar = line.find('|'), bar2 = line.find('|', bar + 1);
        ASSERT_NE(bar2, std::string::npos) << line;
        const size_t id = std::stoul(line.substr(0, bar));
        ASSERT_LT(id, bits.size()) << line;
        for (const std::string& text : {line.substr(bar + 1, bar2 - bar - 1), line.substr(bar2 + 1)}) {
            // Read back by the C library: the same bits (SQLite keeps -0 as 0), from at most 17 significant
            // digits.
            const double back = std::strtod(text.c_str(), nullptr);
            uint64_t backBits;
            memcpy(&backBits, &back, 8);
            EXPECT_EQ(backBits, id == 0 ? 0 : bits[id]) << text;
            const std::string mantissa = text.substr(0, text.find('e'));
            const size_t first = mantissa.find_first_not_of("-0.");
            const size_t digits = first == std::string::npos
                                      ? 1
                                      : std::count_if(mantissa.begin() + first, mantissa.end(), ::isdigit);
            EXPECT_LE(digits, 17u) << text;
        }
        if (id == 1) {
            EXPECT_EQ(line, "1|0.3333333333333333|0.3333333333333333");
        } else if (id == 2) {
            EXPECT_EQ(line, "2|1.2345678901234568e+20|1.2345678901234568e+20");
        }
    }
    EXPECT_EQ(read, bits.size()) << held.substr(0, 500);

    // A -0 from PostgreSQL (an SQLite file keeps it as 0) stays -0.
    const char* pgEnv = std::getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL test server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    const std::string psql = program_test::psqlCommand(pg);
    ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; DROP TABLE IF EXISTS nums; CREATE TABLE"
                                 " nums (id int, v float8, l float8); INSERT INTO nums VALUES (0, '-0', '-0'),"
                                 " (1, 1/3::float8, 1.2345678901234568e+20)\" 2>&1"),
              "");
    const Outcome fromPg = runProgram(program(), {"--source=" + pg, "--truncate",
                                                  "--destination=DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=nums"},
                                      dir, {"DELIMIDENT=y"});
    EXPECT_EQ(fromPg.code, 0) << fromPg.out << fromPg.err;
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dir + "/ifxserver/nums.db' \"SELECT id, v, l FROM nums ORDER BY id\" 2>&1"),
              "0|-0|-0\n1|0.3333333333333333|1.2345678901234568e+20\n");
    shellOutput(psql + " -c 'DROP TABLE nums' 2>&1");
}

// From PostgreSQL into an Informix table whose columns after a CHAR column are narrower: the copy
// stops at the first value a column cannot take, and the table holds no value beyond its columns.
TEST(RowferryIfx, StopsAtValuesTheColumnsCannotTake)
{
    const char* pgEnv = std::getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL test server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "",
               {"CREATE DATABASE acc WITH LOG", "CREATE TABLE acct (code CHAR(4), amount DECIMAL(5,2), qty SMALLINT)"});
    const std::string psql = program_test::psqlCommand(pg);
    ASSERT_EQ(shellOutput(psql + " -c 'SET client_min_messages TO warning; DROP TABLE IF EXISTS acct; "
                                 "CREATE TABLE acct (code char(4), amount numeric(12,3), qty int)' 2>&1"),
              "");
    const std::string ifx = "DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=acc";
    struct Case {
        const char* row;
        const char* refused;  // the code in the message
    };
    for (const Case& c : {Case{"('A1', 99999.999, 7)", "-1226"}, Case{"('A2', 1.5, 70000)", "-1214"}}) {
        ASSERT_EQ(shellOutput(psql + " -c \"DELETE FROM acct; INSERT INTO acct VALUES " + c.row + "\" 2>&1"), "");
        Outcome run = runProgram(program(), {"--source=" + pg, "--destination=" + ifx}, dir, {"DELIMIDENT=y"});
        EXPECT_EQ(run.code, 1) << c.row << ": " << run.out << run.err;
        EXPECT_TRUE(has(run.out + run.err, c.refused)) << c.row << ": " << run.out << run.err;
        EXPECT_EQ(shellOutput("sqlite3 -batch '" + dir + "/ifxserver/acc.db' \"SELECT count(*) FROM acct\" 2>&1"), "0\n")
            << c.row;
    }
    shellOutput(psql + " -c 'DROP TABLE acct' 2>&1");
}

// A PostgreSQL interval with months into INTERVAL DAY TO FRACTION: a month has no fixed number of days,
// so the copy stops at its row and column, naming both types; the rows before it arrive. Into INTERVAL
// YEAR TO MONTH it is the days that have no place.
TEST(RowferryIfx, AnIntervalWithMonthsStopsTheCopyAtItsColumn)
{
    const char* pgEnv = std::getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL test server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "",
               {"CREATE DATABASE spans WITH LOG", "CREATE TABLE spans (id INTEGER, iv INTERVAL DAY(5) TO FRACTION(5))"});
    const std::string psql = program_test::psqlCommand(pg);
    const std::string ifx = "DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=spans";
    const std::string count = "sqlite3 -batch '" + dir + "/ifxserver/spans.db' \"SELECT count(*) FROM spans\" 2>&1";
    for (const char* months : {"1 mon 2 days 03:00", "1 year", "-1 mons -00:00:01"}) {
        for (const char* rows : {"--rows=1", "--rows=0"}) {
            SCOPED_TRACE(std::string(months) + " " + rows);
            ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; DROP TABLE IF EXISTS spans; "
                                         "CREATE TABLE spans (id int4, iv interval); INSERT INTO spans VALUES "
                                         "(1, '2 days 03:00:00.5'), (2, '" + months + "')\" 2>&1"),
                      "");
            serverExec("@ifxserver", "", "", {"DATABASE spans", "DELETE FROM spans"});
            const Outcome run = runProgram(program(), {"--source=" + pg, "--destination=" + ifx, rows}, dir, {"DELIMIDENT=y"});
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_TRUE(has(run.err, "failed at row 2, column iv;")) << run.out << run.err;
            EXPECT_TRUE(has(run.err, "Column iv: INTERVAL of the source into INTERVAL of the destination")) << run.err;
            EXPECT_EQ(shellOutput(count), std::string(rows) == "--rows=1" ? "1\n" : "0\n");
        }
    }
    shellOutput(psql + " -c 'DROP TABLE spans' 2>&1");

    // An interval of years and months alone fits INTERVAL YEAR TO MONTH and arrives equal; one with days or
    // less stops the copy there.
    serverExec("@ifxserver", "", "", {"DATABASE spans", "CREATE TABLE months (id INTEGER, iv INTERVAL YEAR(4) TO MONTH)"});
    ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; DROP TABLE IF EXISTS months; "
                                 "CREATE TABLE months (id int4, iv interval); INSERT INTO months VALUES "
                                 "(1, '1 year 2 mons'), (2, '-1 year -1 mon'), (3, '0'), (4, NULL)\" 2>&1"),
              "");
    const std::string rows = "sqlite3 -batch '" + dir + "/ifxserver/spans.db' \"SELECT * FROM months ORDER BY id\" 2>&1";
    Outcome run = runProgram(program(), {"--source=" + pg, "--destination=" + ifx, "--entities=months"}, dir,
                             {"DELIMIDENT=y"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(shellOutput(rows), "1|1-02\n2|-1-01\n3|0-00\n4|\n");
    for (const char* days : {"1 year 2 days", "00:00:01"}) {
        SCOPED_TRACE(days);
        serverExec("@ifxserver", "", "", {"DATABASE spans", "DELETE FROM months"});
        ASSERT_EQ(shellOutput(psql + " -c \"UPDATE months SET iv = '" + days + "' WHERE id = 4\" 2>&1"), "");
        run = runProgram(program(), {"--source=" + pg, "--destination=" + ifx, "--entities=months", "--rows=1"}, dir,
                         {"DELIMIDENT=y"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, "failed at row 4, column iv; 3 rows committed before")) << run.err;
        EXPECT_TRUE(has(run.err, "a year-to-month interval holds no days")) << run.err;
        EXPECT_EQ(shellOutput(rows), "1|1-02\n2|-1-01\n3|0-00\n");
    }
    shellOutput(psql + " -c 'DROP TABLE months' 2>&1");
}

// Intervals whose fields carry different signs arrive as the span PostgreSQL reads them as, in each
// column's own fields: from PostgreSQL every sign of days, hours, minutes, seconds and microseconds, from
// SQLite every sign of each field of an ISO 8601 text, into INTERVAL DAY(9) TO FRACTION(5) and HOUR(6) TO
// FRACTION(5); years and months of every sign into YEAR TO MONTH and MONTH TO MONTH. A sixth fraction
// digit, which the runtime's cast of the text refuses, stops the copy at its row and column, naming both
// types and the runtime's code.
TEST(RowferryIfx, MixedSignIntervalsArriveAsTheirSpan)
{
    const char* pgEnv = std::getenv("ZRN_TEST_PG");
    if (!pgEnv || !*pgEnv)
        GTEST_SKIP() << "no PostgreSQL test server (run through scripts/pg-server run)";
    const std::string pg = pgEnv;
    const std::string psql = program_test::psqlCommand(pg);
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "",
               {"CREATE DATABASE spans WITH LOG",
                "CREATE TABLE ds (id INTEGER, ds INTERVAL DAY(9) TO FRACTION(5), hf INTERVAL HOUR(6) TO FRACTION(5))",
                "CREATE TABLE ym (id INTEGER, ym INTERVAL YEAR(4) TO MONTH, mo INTERVAL MONTH(5) TO MONTH)"});
    const std::string ifx = "DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=spans";
    const std::string src = dir + "/spans.sqlite3";
    for (const bool iso : {false, true}) {
        SCOPED_TRACE(iso ? "from SQLite" : "from PostgreSQL");
        const program_test::IntervalTables made =
            program_test::intervalTables(iso, iso ? ".12345" : "123450", {"ds", "hf"}, {"ym", "mo"});
        const std::string &rows = made.postgresql, &sqliteRows = made.sqlite;
        if (iso) {
            unlink(src.c_str());
            ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"" + sqliteRows + "\" 2>&1"), "");
        }
        // PostgreSQL's reading of the same texts, for both sources.
        ASSERT_EQ(shellOutput(psql + " -c \"SET client_min_messages TO warning; " + rows + "\" 2>&1"), "");
        serverExec("@ifxserver", "", "", {"DATABASE spans", "DELETE FROM ds", "DELETE FROM ym"});
        const Outcome run = runProgram(program(), {"--source=" + (iso ? "DRIVER=ZRNSQLite3;DATABASE=" + src : pg),
                                                   "--destination=" + ifx},
                                       dir, {"DELIMIDENT=y"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        const std::string spans =
            shellOutput(psql + " -c \"SELECT id, (extract(epoch FROM ds) * 1000000)::int8 FROM ds ORDER BY id\"");
        const std::string months =
            shellOutput(psql + " -c \"SELECT id, extract(year FROM ym) * 12 + extract(month FROM ym) FROM ym ORDER BY id\"");
        const std::string db = "sqlite3 -batch '" + dir + "/ifxserver/spans.db' ";
        std::string arrived;
        std::istringstream lines(shellOutput(db + "\"SELECT id, ds, hf FROM ds ORDER BY id\""));
        for (std::string line; std::getline(lines, line);) {
            const size_t bar = line.find('|'), bar2 = line.rfind('|');
            const long long ds = program_test::intervalTextNanos(line.substr(bar + 1, bar2 - bar - 1));
            const long long hf = program_test::intervalTextNanos(line.substr(bar2 + 1));
            EXPECT_EQ(ds, hf) << line;
            arrived += line.substr(0, bar) + "|" + std::to_string(ds / 1000) + "\n";
        }
        EXPECT_EQ(arrived, spans);
        EXPECT_EQ(std::count(arrived.begin(), arrived.end(), '\n'), iso ? 16 : 32);
        arrived.clear();
        std::istringstream ymLines(shellOutput(db + "\"SELECT id, ym, mo FROM ym ORDER BY id\""));
        for (std::string line; std::getline(ymLines, line);) {
            const size_t bar = line.find('|'), bar2 = line.rfind('|');
            const long long ym = program_test::intervalTextMonths(line.substr(bar + 1, bar2 - bar - 1));
            EXPECT_EQ(ym, program_test::intervalTextMonths(line.substr(bar2 + 1))) << line;
            arrived += line.substr(0, bar) + "|" + std::to_string(ym) + "\n";
        }
        EXPECT_EQ(arrived, months);
        EXPECT_EQ(std::count(arrived.begin(), arrived.end(), '\n'), 4);
    }

    // A sixth fraction digit and a sign below the fifth stop the copy at their row and column.
    for (const char* six : {"00:00:00.123456", "-00:00:00.000001", "1 day -00:00:00.000001"}) {
        SCOPED_TRACE(six);
        ASSERT_EQ(shellOutput(psql + " -c \"DELETE FROM ds; INSERT INTO ds VALUES (1, '-00:00:00.00001', '1 day'), (2, '" +
                              six + "', '1 day')\" 2>&1"),
                  "");
        serverExec("@ifxserver", "", "", {"DATABASE spans", "DELETE FROM ds"});
        const Outcome run = runProgram(program(), {"--source=" + pg, "--destination=" + ifx, "--entities=ds", "--rows=1"},
                                       dir, {"DELIMIDENT=y"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, "failed at row 2, column ds; 1 rows committed before")) << run.err;
        EXPECT_TRUE(has(run.err, "Column ds: INTERVAL of the source into INTERVAL of the destination")) << run.err;
        EXPECT_TRUE(has(run.err, "-1263")) << run.err;
        EXPECT_EQ(shellOutput("sqlite3 -batch '" + dir + "/ifxserver/spans.db' \"SELECT * FROM ds\" 2>&1"),
                  "1|-0 00:00:00.00001|24:00:00.00000\n");
    }
    shellOutput(psql + " -c 'DROP TABLE ds; DROP TABLE ym' 2>&1");
}

// A row that breaks a key or another constraint of the Informix table stops the copy at its row with
// the server's code, naming no column types: no value of it failed to convert.
TEST(RowferryIfx, TellsABrokenConstraintFromARefusedValue)
{
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "", {"CREATE DATABASE keys WITH LOG"});
    const std::string src = dir + "/keyed.sqlite3";
    const std::string ifx = "DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=keys";
    struct Case {
        const char* rows;
        const char* code;
    };
    for (const Case& c : {Case{"(2, 5), (1, 5)", "-268"}, Case{"(2, 5), (3, NULL)", "-391"}, Case{"(2, 5), (3, 0)", "-530"}}) {
        SCOPED_TRACE(c.rows);
        unlink(src.c_str());
        ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE keyed (id INTEGER, v INTEGER);"
                              " INSERT INTO keyed VALUES " + c.rows + ";\" 2>&1"),
                  "");
        serverExec("@ifxserver", "", "", {"DATABASE keys", "DROP TABLE IF EXISTS keyed",
                                          "CREATE TABLE keyed (id INTEGER PRIMARY KEY, v INTEGER NOT NULL CHECK (v > 0))",
                                          "INSERT INTO keyed VALUES (1, 1)"});
        Outcome run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + ifx,
                                             "--rows=1"},
                                 dir, {"DELIMIDENT=y"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, "Copy of table keyed failed at row 2")) << run.err;
        EXPECT_TRUE(has(run.err, "1 rows committed before")) << run.err;
        EXPECT_TRUE(has(run.err, c.code)) << run.err;
        EXPECT_FALSE(has(run.err, " of the source into ")) << run.err;
    }
}

// A number the Informix column cannot hold (the lowest value of each integer type is its NULL there)
// stops the copy at its row and column, naming both types, with the runtime's own code, whether the
// rows go one per transaction or several. The table has a NOT NULL key, which the column finder's
// probe of one value never meets, and keeps the rows committed before.
TEST(RowferryIfx, NamesTheColumnAndBothTypesOfANumberOutOfRange)
{
    IfxServer server;
    const std::string& dir = server.dir;
    serverExec("@ifxserver", "", "", {"CREATE DATABASE ranges WITH LOG"});
    const std::string src = dir + "/ranges.sqlite3";
    const std::string ifx = "DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=ranges";
    struct Case {
        const char* rows;
        int row;
        const char* column;
        const char* types;
        const char* code;
    };
    const Case cases[] = {
        {"(1, 5, 5), (2, -2147483648, 5)", 2, "i", "INTEGER of the source into INTEGER of the destination",
         "SQLCODE(-1215)"},
        {"(1, 5, -9223372036854775808)", 1, "b", "BIGINT of the source into BIGINT of the destination",
         "SQLCODE(-1200)"},
        {"(1, 5, 5), (2, 6, 6), (3, 7, -9223372036854775808)", 3, "b",
         "BIGINT of the source into BIGINT of the destination", "SQLCODE(-1200)"},
    };
    for (const Case& c : cases) {
        for (const char* rows : {"1", "2", "0"}) {
            SCOPED_TRACE(std::string(c.rows) + ", --rows=" + rows);
            unlink(src.c_str());
            ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"CREATE TABLE ranged (id INTEGER, b BIGINT, i INTEGER);"
                                  " INSERT INTO ranged (id, i, b) VALUES " + c.rows + ";\" 2>&1"),
                      "");
            serverExec("@ifxserver", "", "", {"DATABASE ranges", "DROP TABLE IF EXISTS ranged",
                                              "CREATE TABLE ranged (id INTEGER NOT NULL PRIMARY KEY, b BIGINT, i INTEGER)"});
            Outcome run = runProgram(program(), {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + ifx,
                                                 std::string("--rows=") + rows},
                                     dir, {"DELIMIDENT=y"});
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            const int committed = std::string(rows) == "1" ? c.row - 1 : std::string(rows) == "2" ? (c.row - 1) / 2 * 2 : 0;
            EXPECT_TRUE(has(run.err, "Copy of table ranged failed at row " + std::to_string(c.row) + ", column " +
                                         c.column + "; " + std::to_string(committed) + " rows committed before"))
                << run.err;
            EXPECT_TRUE(has(run.err, std::string("Column ") + c.column + ": " + c.types)) << run.err;
            EXPECT_TRUE(has(run.err, c.code)) << run.err;
            std::string kept;
            for (int id = 1; id <= committed; ++id)
                kept += std::to_string(id) + "\n";
            EXPECT_EQ(shellOutput("sqlite3 -batch '" + dir + "/ifxserver/ranges.db' \"SELECT id FROM ranged ORDER BY id\" 2>&1"),
                      kept);
        }
    }
}

// Oracle NUMBERs of 32 significant digits into an Informix DECIMAL(32): one whose first digit ends
// its digit pair arrives rounded to the 31 digits a decimal of 16 pairs keeps, as the server stores
// it, and every row reads back (copied on into SQLite); one whose first digit begins its pair arrives
// whole.
TEST(RowferryIfx, OracleNumbersArriveAsADecimalKeepsThem)
{
    IfxServer server;
    const std::string& dir = server.dir;
    const std::string store = dir + "/oracle.db";
    char err[256];
    ASSERT_EQ(OCIStoreCreate(store.c_str(), err, sizeof err), 0) << err;
    ASSERT_EQ(OCIStoreAddUser(store.c_str(), "RW200", "tulp", 0, err, sizeof err), 0) << err;
    ASSERT_EQ(rowferry_test::oracleRun(store, "RW200", "tulp",
                                       {"CREATE TABLE nums (id NUMBER(3) PRIMARY KEY, v NUMBER)",
                                        "INSERT INTO nums VALUES (1, 1.0000000000000000000000000000001E40)",
                                        "INSERT INTO nums VALUES (2, 1.0000000000000000000000000000005E40)",
                                        "INSERT INTO nums VALUES (3, -1.0000000000000000000000000000005E40)",
                                        "INSERT INTO nums VALUES (4, 1.2345678901234567890123456789012E41)",
                                        "INSERT INTO nums VALUES (5, 1234567890123456789012345678901.5)"}),
              "");
    serverExec("@ifxserver", "", "", {"CREATE DATABASE nums WITH LOG", "CREATE TABLE nums (id INTEGER, v DECIMAL(32))"});
    const std::vector<std::string> env = {"DELIMIDENT=y"};
    const std::string ifx = "DRIVER=ZRNInformix;SERVER=ifxserver;DATABASE=nums";
    Outcome run = runProgram(program(), {"--source=DRIVER=ZRNOracle;USER=RW200;PASSWORD=tulp;DATABASE=" + store,
                                         "--destination=" + ifx},
                             dir, env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string back = dir + "/back.sqlite3";
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + back + "' \"CREATE TABLE nums (id INTEGER PRIMARY KEY, v TEXT);\" 2>&1"), "");
    run = runProgram(program(), {"--source=" + ifx, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + back}, dir, env);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + back + "' \"SELECT v FROM nums ORDER BY id\" 2>&1"),
              "10000000000000000000000000000000000000000\n"
              "10000000000000000000000000000010000000000\n"
              "-10000000000000000000000000000010000000000\n"
              "123456789012345678901234567890120000000000\n"
              "1234567890123456789012345678902\n");
}

}  // namespace
