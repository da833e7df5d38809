// The Rowferry program between SQLite and PostgreSQL: rows copied from an SQLite file into a real
// PostgreSQL 15 server and back into a second file arrive unchanged. The server comes from
// scripts/pg-server, which passes its connection string in ZRN_TEST_PG.
#include "zrn/Config.h"

#include "tests/ProgramRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using program_test::Outcome;
using program_test::runProgram;
using program_test::shellOutput;

// Builds the path of the binary under test. It uses ZRN_TEST_BINARY_DIR when that is set and the
// working directory otherwise. The variant suffix is joined by literal concatenation, so
// ZRN_VARIANT_SUFFIX must expand to a string literal.
std::string program()
{
    const char* bin = std::getenv("ZRN_TEST_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/bin/Rowferry" ZRN_VARIANT_SUFFIX;
}

// True when part occurs anywhere in text; an empty part always matches.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RowferryPg, CopiesSQLiteToPostgreSQLAndBack)
{
    const char* server = std::getenv("ZRN_TEST_PG");
    const char* port = std::getenv("ZRN_TEST_PG_PORT");
    // Both variables are needed: the connection string goes to the program and the port goes to
    // psql. If either is missing, the test is skipped rather than failed.
    if (!server || !port)
        GTEST_SKIP() << "no test server (run through scripts/pg-server run)";
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/rowferry-pg.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The destructor removes the folder on every way out, including the early return of a failed
    // ASSERT.
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::system(("rm -rf '" + dir + "'").c_str()); }
    } cleanup{dir};
    const std::string src = dir + "/src.sqlite3", dst = dir + "/dst.sqlite3";
    // Prefix of every psql call. With -q and ON_ERROR_STOP, a successful statement prints nothing,
    // and 2>&1 folds any error into the compared output.
    const std::string psql = std::string("PGPASSWORD=tpass psql -qX -v ON_ERROR_STOP=1 -h 127.0.0.1 -U tuser -d tdb -p ") +
                             port + " -c ";
    const std::string schema =
        "CREATE TABLE items (id INTEGER PRIMARY KEY, small SMALLINT, big BIGINT, real_v REAL, dbl DOUBLE PRECISION,"
        " num NUMERIC(10,2), d DATE, ts TIMESTAMP, name VARCHAR(40), body TEXT, bin BLOB);";
    // Row 1 holds the largest BIGINT, a 300000-character text and a blob with a zero byte. Row 2
    // is all NULL. Row 3 holds the smallest BIGINT, a BC date and a 70000-byte random blob.
    const std::string rows =
        "INSERT INTO items VALUES"
        " (1, -32768, 9223372036854775807, 1.5, 2.25, '12.50', '2024-02-29', '2024-01-15 10:20:30.123',"
        "  'Grüße 😀 Привет', printf('%.*c', 300000, 'x'), X'00FF1000'),"
        " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        " (3, 32767, -9223372036854775808, -0.125, 1e300, '-7', '0044-03-15 BC', '1970-01-01 00:00:00', '',"
        "  'tab\tand ''quote''', randomblob(70000));";
    // The shells print nothing on success, so an empty string is the pass condition.
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + src + "' \"" + schema + rows + "\" 2>&1"), "");
    ASSERT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"" + schema + "\" 2>&1"), "");
    ASSERT_EQ(shellOutput(psql + "'CREATE TABLE items (id int4 PRIMARY KEY,"
                                 " small int2, big int8, real_v float4, dbl float8, num numeric(10,2), d date,"
                                 " ts timestamp, name varchar(40), body text, bin bytea)' 2>&1"),
              "");

    const std::string sqliteSrc = "--source=DRIVER=ZRNSQLite3;DATABASE=" + src;
    const std::string pgDst = std::string("--destination=DRIVER=ZRNPostgreSQL;") + server;
    // With --rows=2 the three rows take more than one transaction on the PostgreSQL side.
    Outcome run = runProgram(program(), {sqliteSrc, pgDst, "--rows=2"}, dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "items [3 rows transfered. ")) << run.out;
    // The password is never shown.
    EXPECT_TRUE(has(run.out, "PASSWORD=***")) << run.out;
    // The password must appear in neither stream.
    EXPECT_FALSE(has(run.out + run.err, "tpass")) << run.out << run.err;
    // With -At, NULLs print as empty fields, so row 2 is its id and seven bars. NUMERIC(10,2)
    // shows '-7' as -7.00. Row 3's random blob prefix is read from the source; its trailing
    // newline stands in for psql's last one.
    EXPECT_EQ(shellOutput(psql + "\"SELECT id, big, num, d, ts, name, length(body), encode(substr(bin, 1, 4), 'hex')"
                                 " FROM items ORDER BY id\" -At 2>&1"),
              "1|9223372036854775807|12.50|2024-02-29|2024-01-15 10:20:30.123|Grüße 😀 Привет|300000|00ff1000\n"
              "2|||||||\n"
              "3|-9223372036854775808|-7.00|0044-03-15 BC|1970-01-01 00:00:00||15|" +
                  shellOutput("sqlite3 '" + src + "' \"SELECT lower(hex(substr(bin, 1, 4))) FROM items WHERE id = 3\""));

    // The second leg copies PostgreSQL back into the empty destination file with default batching.
    run = runProgram(program(), {std::string("--source=DRIVER=ZRNPostgreSQL;") + server,
                                 "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst},
                     dir);
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "items [3 rows transfered. ")) << run.out;
    // Every value came back as it left; numbers with the same storage class.
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"ATTACH '" + src +
                          "' AS s; SELECT count(*) FROM items a JOIN s.items b USING (id) WHERE a.small IS b.small"
                          " AND a.big IS b.big AND a.real_v IS b.real_v AND a.dbl IS b.dbl AND a.num IS b.num"
                          " AND a.d IS b.d AND a.name IS b.name AND a.body IS b.body AND a.bin IS b.bin"
                          " AND typeof(a.big) IS typeof(b.big);\" 2>&1"),
              "3\n");
    // ts stays out of the comparison above because it returns with six fractional digits. Row 2's
    // NULL prints as an empty line.
    EXPECT_EQ(shellOutput("sqlite3 -batch '" + dst + "' \"SELECT ts FROM items ORDER BY id\" 2>&1"),
              "2024-01-15 10:20:30.123000\n\n1970-01-01 00:00:00.000000\n");
}

}  // namespace
