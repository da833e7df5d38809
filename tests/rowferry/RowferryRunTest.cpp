// The Rowferry program end to end: real SQLite and SQLCipher files made and checked with the sqlite3
// and sqlcipher shells, the program run as a child process of the variant under test.
#include "zrn/Config.h"

#include "tests/OutsidePrograms.h"
#include "tests/ProcessList.h"
#include "tests/ProgramRun.h"
#include "tests/UnknownKeyCases.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using program_test::Outcome;
using program_test::readFile;
using program_test::has;
using program_test::runProgram;
using program_test::shellOutput;

class RowferryRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rowferry-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        src = dir + "/src.sqlite3";
        dst = dir + "/dst.sqlite3";
    }
    void TearDown() override
    {
        unsetenv("ODBCSYSINI");
        unsetenv("ODBCINI");
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    static std::string program() { return program_test::programPath("Rowferry"); }

    // Registers the SQLite ODBC driver as SQLite3 in a temporary odbcinst.ini for the programs run
    // from here on; a failure naming its package when it is not installed. TearDown unregisters it.
    ::testing::AssertionResult registerSqliteOdbc()
    {
        const char* odbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
        if (::testing::AssertionResult installed = zrn_test::libraries({{odbcDriver, "libsqliteodbc"}}); !installed)
            return installed;
        std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDriver=" << odbcDriver << "\nDontDLClose=1\n";
        std::ofstream(dir + "/odbc.ini") << "";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        return ::testing::AssertionSuccess();
    }

    // Runs the program with the arguments.
    Outcome rowferry(const std::vector<std::string>& args) { return runProgram(program(), args, dir); }

    // Runs a script in the sqlite3 shell (or in the sqlcipher shell with a key) and returns its output.
    std::string sql(const std::string& db, const std::string& script, const std::string& key = "")
    {
        const std::string path = dir + "/script.sql";
        {
            std::ofstream f(path, std::ios::binary);
            f << ".bail on\n.nullvalue NULL\n";
            if (!key.empty())
                f << "PRAGMA key='" << key << "';\n";
            f << script << "\n";
        }
        const std::string cmd = std::string(key.empty() ? "sqlite3" : "sqlcipher") + " -batch '" + db + "' < '" +
                                path + "' 2>&1";
        return shellOutput(cmd);
    }

    static std::string sqlite(const std::string& file) { return "DRIVER=ZRNSQLite3;DATABASE=" + file; }

    // The command that runs the program as a user whom folders closed to him hold back: root enters
    // and writes every folder, so under root the program runs as nobody, from a copy in the test's
    // folder. Empty when root has no setpriv to drop it.
    std::vector<std::string> asUser()
    {
        if (geteuid() != 0)
            return {program()};
        if (access("/usr/bin/setpriv", X_OK) != 0)
            return {};
        return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                program_test::programForOtherUser("Rowferry", {"libZRNCore", "ZRNSQLite3"}, dir)};
    }

    // Makes the same schema in both files and fills the source with five rows.
    void fiveRows(const std::string& schema, const std::string& srcRows)
    {
        ASSERT_EQ(sql(src, schema + srcRows), "");
        ASSERT_EQ(sql(dst, schema), "");
    }

    // The debug variant's leak report at the exit lists what is still allocated once the program has
    // released its writers and arguments and the library its drivers: after a clean run, nothing.
    static bool leakReported(const std::string& err) { return has(err, "Global memory leak!"); }

    std::string dir, src, dst;
};

const char* const everyTypeSchema = R"(
CREATE TABLE every_type (
  id INTEGER PRIMARY KEY, small SMALLINT, big BIGINT, flag BOOLEAN, real_v REAL, dbl DOUBLE,
  num NUMERIC(10,2), d DATE, t TIME, ts TIMESTAMP, iv INTERVAL, name VARCHAR(40), body TEXT, doc CLOB,
  bin BLOB);
CREATE TABLE plain (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);
CREATE TABLE "we""ird name" ("select" INTEGER, "from" TEXT);
CREATE TABLE empty (x INTEGER);
)";

const char* const everyTypeRows = R"(
INSERT INTO every_type VALUES
  (1, -32768, 9223372036854775807, 1, 1.5, 2.25, '12.50', '2024-02-29', '10:20:30',
   '2024-01-15 10:20:30.123', 'P1Y2M3DT4H5M6.5S', 'Grüße 😀', printf('%.*c', 1500000, 'x'),
   'clob text', X'00FF1000'),
  (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (3, 32767, -9223372036854775808, 0, -0.125, 1e300, '-7', '-0043-03-15', '23:59:59.999999',
   '2024-01-15 10:20:30.5+09:00', 'P0Y0M1DT0H0M0.005S', '', 'line one
line two', '', zeroblob(0)),
  (4, 0, 0, 0, 0.0, 0.0, '0', '1970-01-01', '00:00:00', '1970-01-01 00:00:00', 'P0Y0M0DT0H0M0.0S',
   'tab	and ''quote''', 'short', printf('%.*c', 70000, 'y'), randomblob(300000));
INSERT INTO plain (v) VALUES ('a'), ('b'), (NULL);
INSERT INTO "we""ird name" VALUES (1, 'one'), (2, NULL);
)";

// Columns whose values must arrive byte for byte: compared through ATTACH in one query.
const char* const sameValues = R"(
ATTACH '%SRC%' AS s;
SELECT count(*) FROM every_type a JOIN s.every_type b USING (id)
 WHERE a.small IS b.small AND a.big IS b.big AND a.flag IS b.flag AND a.real_v IS b.real_v
   AND a.dbl IS b.dbl AND a.num IS b.num AND a.d IS b.d AND a.name IS b.name AND a.body IS b.body
   AND a.doc IS b.doc AND a.bin IS b.bin AND typeof(a.bin) = typeof(b.bin) AND typeof(a.num) = typeof(b.num);
SELECT count(*) FROM plain a JOIN s.plain b USING (id) WHERE a.v IS b.v;
SELECT count(*) FROM "we""ird name" a JOIN s."we""ird name" b ON a."select" = b."select" WHERE a."from" IS b."from";
)";

std::string withSource(std::string text, const std::string& src)
{
    text.replace(text.find("%SRC%"), 5, src);
    return text;
}

// While the program runs (here held at its first connection), the process list shows the connection
// strings with their secrets masked, in every option form; the other arguments as given.
TEST_F(RowferryRun, ProcessListShowsNoSecret)
{
    const std::string server = "DRIVER=ZRNPostgreSQL;USER=u;SERVER=127.0.0.1;PORT=@PORT@;DATABASE=d";
    const std::string shown = program_test::commandLineWhileConnecting(
        program(), {"-s", server + ";PASSWORD=sekrit-one", "--destination=" + server + ";PWD={sekrit two}",
                    "--entities=t1;t2", "-dDRIVER=ZRNSQLCipher;DATABASE=x.db;KEY=sekrit-three;PASSWD=sekrit-four"});
    ASSERT_TRUE(has(shown, "DRIVER=ZRNPostgreSQL")) << shown;
    EXPECT_FALSE(has(shown, "sekrit")) << shown;
    EXPECT_TRUE(has(shown, ";PASSWORD=***")) << shown;
    EXPECT_TRUE(has(shown, "--destination=DRIVER=ZRNPostgreSQL")) << shown;
    EXPECT_TRUE(has(shown, " --entities=t1;t2 ")) << shown;
}

// A secret or a key the driver does not take right after the option's name is masked as the string's
// first entry; the values of other options, '=' and all, stay as given.
TEST_F(RowferryRun, ProcessListMasksTheConnectionValuesAlone)
{
    const std::string server = "DRIVER=ZRNPostgreSQL;USER=u;SERVER=127.0.0.1;PORT=@PORT@;DATABASE=d";
    const std::string shown = program_test::commandLineWhileConnecting(
        program(), {"-sPASSWRD=sekrit-one;PASSWORD=sekrit-two;" + server, "--entities", "t1=t2;t3(a)=t4(b)",
                    "--destination=PWD=sekrit-three;DRIVER=ZRNSQLite3;DATABASE=x.db", "-e", "t5=t6"});
    ASSERT_TRUE(has(shown, "-sPASSWRD=***;PASSWORD=***;DRIVER=ZRNPostgreSQL;USER=u;")) << shown;
    EXPECT_FALSE(has(shown, "sekrit")) << shown;
    EXPECT_TRUE(has(shown, " --destination=PWD=***;DRIVER=ZRNSQLite3;DATABASE=x.db ")) << shown;
    EXPECT_TRUE(has(shown, " --entities t1=t2;t3(a)=t4(b) ")) << shown;
    EXPECT_TRUE(has(shown, " -e t5=t6 ")) << shown;

    // A connection string given where a list of tables goes (-e for -d) is masked in every form.
    for (const std::vector<std::string>& entities :
         {std::vector<std::string>{"-e", "DRIVER=ZRNPostgreSQL;USER=u;PASSWORD=sekrit-e1;SERVER=h"},
          std::vector<std::string>{"-eDRIVER=ZRNPostgreSQL;PASSWORD=sekrit-e2"},
          std::vector<std::string>{"--entities", "DRIVER=ZRNSQLCipher;DATABASE=x.db;KEY=sekrit-e3"},
          std::vector<std::string>{"--entities=DRIVER=ZRNPostgreSQL;PWD=sekrit-e4"}}) {
        std::vector<std::string> args = {"-s", server, "-d", "DRIVER=ZRNSQLite3;DATABASE=x.db"};
        args.insert(args.end(), entities.begin(), entities.end());
        const std::string held = program_test::commandLineWhileConnecting(program(), args);
        ASSERT_TRUE(has(held, "DRIVER=ZRNPostgreSQL;USER=u;")) << held;
        EXPECT_FALSE(has(held, "sekrit")) << held;
        EXPECT_TRUE(has(held, "=***")) << held;
    }
}

// Keys the driver does not take, as source or destination: the failed connection's message names
// them and shows no value; while the program runs (here held at its source's server), the process
// list shows none either.
TEST_F(RowferryRun, ValuesOfKeysTheDriverDoesNotTakeNeverShow)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (x INTEGER);"), "");
    for (const program_test::UnknownKeyCase& c : program_test::unknownKeyCases()) {
        SCOPED_TRACE(c.connStr);
        const std::string given = program_test::withPort(c.connStr, program_test::closedPort());
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-s", given, "-d", sqlite(dst)},
                                                     std::vector<std::string>{"--source=" + sqlite(src), "--destination=" + given}}) {
            const Outcome run = rowferry(args);
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_FALSE(has(run.out + run.err, "CrEt")) << run.out << run.err;
            EXPECT_TRUE(has(run.out, "Database connection failed. [")) << run.out;
            EXPECT_TRUE(has(run.out, c.shown)) << run.out;
            EXPECT_EQ(has(run.out, "(keys this driver does not take: " + c.keys + "; it takes DRIVER, "), !c.keys.empty())
                << run.out;
        }
        const std::string shown = program_test::commandLineWhileConnecting(
            program(), {"-s", "DRIVER=ZRNPostgreSQL;USER=u;SERVER=127.0.0.1;PORT=@PORT@;DATABASE=d", "--destination=" + c.connStr});
        ASSERT_TRUE(has(shown, "--destination=" + c.connStr.substr(0, c.connStr.find('=') + 1))) << shown;
        EXPECT_FALSE(has(shown, "CrEt")) << shown;
        EXPECT_TRUE(has(shown, c.shown)) << shown;
    }
}

TEST_F(RowferryRun, CopiesAWholeDatabaseWithEveryColumnType)
{
    fiveRows(everyTypeSchema, everyTypeRows);
    const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), "--rows=3"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
#ifdef ZRN_DEBUG
    EXPECT_FALSE(leakReported(run.err)) << run.err;
#else
    EXPECT_EQ(run.err, "");
#endif
    EXPECT_TRUE(has(run.out, "Source database connected. [" + sqlite(src) + "]")) << run.out;
    EXPECT_TRUE(has(run.out, "Destination database connected. [" + sqlite(dst) + "]")) << run.out;
    EXPECT_TRUE(has(run.out, "every_type [4 rows transfered. +0 ")) << run.out;
    EXPECT_TRUE(has(run.out, "plain [3 rows transfered. ")) << run.out;
    EXPECT_TRUE(has(run.out, "we\"ird name [2 rows transfered. ")) << run.out;
    EXPECT_TRUE(has(run.out, "\nempty [0 rows transfered. ")) << run.out;
    EXPECT_FALSE(has(run.out, "sqlite_sequence")) << run.out;
    EXPECT_TRUE(run.out.rfind("Start [", 0) == 0) << run.out;
    EXPECT_TRUE(has(run.out, "\nFinish [")) << run.out;

    EXPECT_EQ(sql(dst, withSource(sameValues, src)), "4\n3\n2\n");
    // Times, time stamps and intervals travel as records and are written back in the driver's form.
    EXPECT_EQ(sql(dst, "SELECT id, t, ts, iv FROM every_type ORDER BY id;"),
              "1|10:20:30.000000|2024-01-15 10:20:30.123000|P1Y2M3DT4H5M6.500000000S\n"
              "2|NULL|NULL|NULL\n"
              "3|23:59:59.999999|2024-01-15 10:20:30.500000 +09:00|P0Y0M1DT0H0M0.005000000S\n"
              "4|00:00:00.000000|1970-01-01 00:00:00.000000|P0Y0M0DT0H0M0.000000000S\n");
    EXPECT_EQ(sql(dst, "SELECT length(body), length(bin), typeof(small) FROM every_type WHERE id IN (1, 4) ORDER BY id;"),
              "1500000|4|integer\n5|300000|integer\n");
}

TEST_F(RowferryRun, KeepsTheShorterTableListOfTheTwoSides)
{
    const std::string schema = "CREATE TABLE a (x INTEGER); CREATE TABLE b (x INTEGER);";
    ASSERT_EQ(sql(src, schema + "CREATE TABLE c (x INTEGER); INSERT INTO a VALUES (1); INSERT INTO b VALUES (2);"
                                "INSERT INTO c VALUES (3);"),
              "");
    ASSERT_EQ(sql(dst, schema), "");
    const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst)});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "a [1 rows transfered.")) << run.out;
    EXPECT_TRUE(has(run.out, "b [1 rows transfered.")) << run.out;
    EXPECT_FALSE(has(run.out, "\nc [")) << run.out;
    EXPECT_EQ(sql(dst, "SELECT x FROM a UNION ALL SELECT x FROM b;"), "1\n2\n");
}

TEST_F(RowferryRun, CopiesChosenTablesAndColumnsWithRenames)
{
    ASSERT_EQ(sql(src, "CREATE TABLE s1 (a INTEGER, b TEXT); CREATE TABLE s2 (a INTEGER, b TEXT, c REAL);"
                       "CREATE TABLE s3 (x INTEGER, y TEXT, z BLOB); CREATE TABLE s4 (k INTEGER);"
                       "INSERT INTO s1 VALUES (1, 'one'); INSERT INTO s2 VALUES (2, 'two', 2.5);"
                       "INSERT INTO s3 VALUES (3, 'three', X'03'); INSERT INTO s4 VALUES (4);"),
              "");
    ASSERT_EQ(sql(dst, "CREATE TABLE s1 (a INTEGER, b TEXT); CREATE TABLE s2 (a INTEGER, b TEXT, c REAL);"
                       "CREATE TABLE t3 (p INTEGER, q TEXT, r BLOB); CREATE TABLE t4 (k INTEGER);"
                       "CREATE TABLE s4 (k INTEGER);"),
              "");
    const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), "--verbose",
                              "--entities=s1;s2(a,b); s3(x, y)=t3(p, q);s4=t4"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sql(dst, "SELECT * FROM s1; SELECT * FROM s2; SELECT * FROM t3; SELECT * FROM t4; SELECT count(*) FROM s4;"),
              "1|one\n2|two|NULL\n3|three|NULL\n4\n0\n");
    EXPECT_TRUE(has(run.out, "    SELECT * FROM \"s1\"\n    INSERT INTO \"s1\"(\"a\",\"b\") VALUES (?,?)\n")) << run.out;
    EXPECT_TRUE(has(run.out, "    SELECT \"a\",\"b\" FROM \"s2\"\n    INSERT INTO \"s2\"(\"a\",\"b\") VALUES (?,?)\n"))
        << run.out;
    EXPECT_TRUE(has(run.out, "    SELECT \"x\",\"y\" FROM \"s3\"\n    INSERT INTO \"t3\"(\"p\",\"q\") VALUES (?,?)\n"))
        << run.out;
    // The item keeps its blank in the name it shows; the statement names the table without it.
    EXPECT_TRUE(has(run.out, "\n s3 [1 rows transfered.")) << run.out;
    EXPECT_TRUE(has(run.out, "\ns4 [1 rows transfered.")) << run.out;
}

// Names holding '$' or ':' are not parameter markers of the SELECT.
TEST_F(RowferryRun, SelectsNamesThatLookLikeMarkers)
{
    ASSERT_EQ(sql(src, "CREATE TABLE \"price$list\" (\"a$b\" INTEGER, \"c:d\" TEXT);"
                       "INSERT INTO \"price$list\" VALUES (1, 'x'), (2, 'y');"),
              "");
    ASSERT_EQ(sql(dst, "CREATE TABLE prices (ab INTEGER, cd TEXT);"), "");
    const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst),
                                  "--entities=price$list(a$b, c:d)=prices(ab, cd)"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sql(dst, "SELECT * FROM prices ORDER BY ab;"), "1|x\n2|y\n");
}

TEST_F(RowferryRun, CommitsEveryNRowsAndAtTheEnd)
{
    fiveRows("CREATE TABLE t (id INTEGER, v TEXT);",
             "INSERT INTO t VALUES (1,'a'), (2,'b'), (3,'c'), (4,'d'), (5,'e');");
    struct Case {
        std::vector<std::string> extra;
        std::string commits;
    };
    const Case cases[] = {
        {{"--rows=2"}, "    COMMIT 2\n    COMMIT 4\n    COMMIT 5\n"},
        {{"--rows=5"}, "    COMMIT 5\n"},
        {{"--rows=0"}, "    COMMIT 5\n"},
        {{}, "    COMMIT 5\n"},
        {{"-r", "3"}, "    COMMIT 3\n    COMMIT 5\n"},
        {{"-r4"}, "    COMMIT 4\n    COMMIT 5\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--source=" + sqlite(src), "--destination=" + sqlite(dst), "--verbose",
                                         "--truncate"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome run = rowferry(args);
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        std::string commits;
        for (size_t at = run.out.find("    COMMIT "); at != std::string::npos; at = run.out.find("    COMMIT ", at + 1))
            commits += run.out.substr(at, run.out.find('\n', at) + 1 - at);
        EXPECT_EQ(commits, c.commits) << run.out;
        EXPECT_EQ(sql(dst, "SELECT group_concat(v, '') FROM t;"), "abcde\n");
    }
}

// A signal that comes while the copy commits its last rows finds nothing left to stop: every row is
// committed, the Finish line printed, and the run ends as it would have, exit code 0.
TEST_F(RowferryRun, ASignalAtTheLastCommitEndsNothing)
{
    fiveRows("CREATE TABLE t (id INTEGER, v TEXT);",
             "INSERT INTO t VALUES (1,'a'), (2,'b'), (3,'c'), (4,'d'), (5,'e');");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ASSERT_EQ(sql(dst, "DELETE FROM t;"), "");
        const Outcome run = program_test::runSignalledAtCommit(
            program(), {"--source=" + sqlite(src), "--destination=" + sqlite(dst)}, dir, dst, signal);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_FALSE(has(run.err, "stopped by")) << run.err;
        EXPECT_TRUE(has(run.out, "Finish [")) << run.out;
        EXPECT_EQ(sql(dst, "SELECT group_concat(v, '') FROM t;"), "abcde\n");
    }
}

TEST_F(RowferryRun, TruncatesOnlyWhenAskedAndNeverInADryRun)
{
    fiveRows("CREATE TABLE t (id INTEGER, v TEXT);", "INSERT INTO t VALUES (1,'a'), (2,'b');");
    ASSERT_EQ(sql(dst, "INSERT INTO t VALUES (9, 'old');"), "");

    Outcome run = rowferry({"-s", sqlite(src), "-d", sqlite(dst), "-c", "-n", "-v", "-e", "t"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "\n    DELETE FROM \"t\"\n")) << run.out;
    EXPECT_TRUE(has(run.out, "t [2 rows transfered. +")) << run.out;
    EXPECT_TRUE(has(run.out, "t [dry run: no row written]")) << run.out;
    EXPECT_EQ(sql(dst, "SELECT id, v FROM t;"), "9|old\n");

    run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), "--dry-run"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sql(dst, "SELECT id, v FROM t;"), "9|old\n");

    run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst)});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sql(dst, "SELECT id, v FROM t ORDER BY id;"), "1|a\n2|b\n9|old\n");

    run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), "--truncate"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sql(dst, "SELECT id, v FROM t ORDER BY id;"), "1|a\n2|b\n");
}

// The spellings the command line takes and what each does to a destination table that holds one
// row of an earlier run: a value given to an option that takes none, a name that is only the start of
// the word, a word of its own are refused (exit 2) and leave the table as it was.
TEST_F(RowferryRun, OptionSpellingsAndWhatEachDoes)
{
    fiveRows("CREATE TABLE t (id INTEGER, v TEXT); CREATE TABLE u (id INTEGER);",
             "INSERT INTO t VALUES (1,'a'), (2,'b'); INSERT INTO u VALUES (7);");
    const std::string kept = "9|old\n", copied = "1|a\n2|b\n9|old\n", replaced = "1|a\n2|b\n";
    struct Case {
        std::vector<std::string> args;  // after -s SRC -d DST
        int code;
        std::string t;        // the destination's t afterwards
        std::string message;  // in the output or the error
    };
    const Case cases[] = {
        {{"-e", "t"}, 0, copied, "t [2 rows transfered."},
        {{"-et"}, 0, copied, "t [2 rows transfered."},
        {{"--entities", "t"}, 0, copied, "t [2 rows transfered."},
        {{"--entities=t", "-c"}, 0, replaced, "t [2 rows transfered."},
        {{"--entities=t", "--truncate"}, 0, replaced, "t [2 rows transfered."},
        {{"-e", "t", "-c", "-n"}, 0, kept, "t [dry run: no row written]"},
        {{"-e", "t", "--truncate", "--dry-run"}, 0, kept, "t [dry run: no row written]"},
        {{"-e", "t", "-r2", "-v"}, 0, copied, "    COMMIT 2\n"},
        {{"-e", "t", "-r", "2", "-4", "9", "-8", "18"}, 0, copied, "t [2 rows transfered."},
        // A value for an option that takes none.
        {{"-e", "t", "-cn"}, 2, kept, "option '-c' doesn't allow an argument ('-cn')\nTry `"},
        {{"-e", "t", "-nc"}, 2, kept, "option '-n' doesn't allow an argument ('-nc')"},
        {{"-e", "t", "--truncate=no"}, 2, kept, "option '--truncate' doesn't allow an argument ('--truncate=no')"},
        {{"-e", "t", "--dry-run=yes", "-c"}, 2, kept, "option '--dry-run' doesn't allow an argument ('--dry-run=yes')"},
        {{"-e", "t", "-vc"}, 2, kept, "option '-v' doesn't allow an argument ('-vc')"},
        // Only whole names.
        {{"-e", "t", "--truncated"}, 2, kept, "unrecognized option '--truncated'"},
        {{"-e", "t", "--trunc"}, 2, kept, "unrecognized option '--trunc'"},
        {{"-e", "t", "--helpful"}, 2, kept, "unrecognized option '--helpful'"},
        {{"-e", "t", "--help=me"}, 2, kept, "option '--help' doesn't allow an argument ('--help=me')"},
        // An empty value is none, and no option is taken for a value that was left out.
        {{"--entities=", "t"}, 2, kept, "option '--entities=' requires an argument"},
        {{"-e", "t", "-r"}, 2, kept, "option '-r' requires an argument"},
        // "-" is a word of its own; "--" ends the options, so what follows is one too.
        {{"-e", "t", "-"}, 2, kept, "unexpected argument '-'"},
        {{"-e", "t", "--", "-c"}, 2, kept, "unexpected argument '-c'"},
        {{"-e", "t", "--"}, 0, copied, "t [2 rows transfered."},
        {{"-e", "t", "u"}, 2, kept, "unexpected argument 'u'"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sql(dst, "DELETE FROM t; INSERT INTO t VALUES (9, 'old');"), "");
        std::vector<std::string> args = {"-s", sqlite(src), "-d", sqlite(dst)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = rowferry(args);
        EXPECT_EQ(program_test::spellingProblem(run, c.args, c.code, c.message), "");
        EXPECT_EQ(sql(dst, "SELECT id, v FROM t ORDER BY id;"), c.t) << program_test::shownArgs(c.args);
    }
    EXPECT_EQ(sql(dst, "SELECT count(*) FROM u;"), "0\n");
    // The built-in options, whole, before "--" only.
    for (const char* version : {"-V", "--version"}) {
        const Outcome run = rowferry({version});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, "rowferry 1.1.2\n");
        EXPECT_EQ(run.err, "");  // in the debug variant too: no leak report
    }
}

// A table copied onto itself, the same file however its path is written, is refused before a row is
// read, with or without --truncate (SQLite would otherwise fail on its own lock midway).
TEST_F(RowferryRun, RefusesToCopyATableOntoItself)
{
    fiveRows("CREATE TABLE t (id INTEGER, v TEXT); CREATE TABLE u (id INTEGER, v TEXT);",
             "INSERT INTO t VALUES (1,'a'), (2,'b');");
    const std::string same = dir + "/./src.sqlite3";
    ASSERT_EQ(symlink(src.c_str(), (dir + "/link.sqlite3").c_str()), 0);
    for (const std::string& other : {src, same, dir + "/link.sqlite3"}) {
        for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{{"-c"}, {}, {"-e", "t"}}) {
            std::vector<std::string> args = {"-s", sqlite(src), "-d", sqlite(other)};
            args.insert(args.end(), extra.begin(), extra.end());
            const Outcome run = rowferry(args);
            EXPECT_EQ(run.code, 1) << other << "\n" << run.out << run.err;
            EXPECT_TRUE(has(run.err, "Table t: the source and the destination are the same table (same server, "
                                     "database and table); a table is not copied onto itself"))
                << run.out << run.err;
            EXPECT_FALSE(has(run.out, "rows transfered")) << run.out;
        }
    }
    EXPECT_EQ(sql(src, "SELECT id, v FROM t ORDER BY id; SELECT count(*) FROM u;"), "1|a\n2|b\n0\n");
}

// Two tables of one file in SQLite's default rollback journal: the source's open read keeps no commit
// of the destination waiting, in every mode, and a failing row leaves the batches committed before it.
TEST_F(RowferryRun, CopiesBetweenTwoTablesOfOneFile)
{
    ASSERT_EQ(sql(src, "CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT, d DATE, bin BLOB);"
                       "CREATE TABLE b (id INTEGER PRIMARY KEY, v TEXT NOT NULL, d DATE, bin BLOB);"
                       "CREATE TABLE c (id INTEGER PRIMARY KEY, v TEXT NOT NULL, d DATE, bin BLOB);"
                       "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 300)"
                       " INSERT INTO a SELECT i, printf('value %d', i), date('2000-01-01', printf('+%d days', i)),"
                       " randomblob(i % 50) FROM s; PRAGMA journal_mode;"),
              "delete\n");
    ASSERT_EQ(symlink(src.c_str(), (dir + "/link.sqlite3").c_str()), 0);
    const std::string same = "SELECT count(*) FROM a JOIN %T t USING (id) WHERE a.v IS t.v AND a.d IS t.d AND a.bin IS t.bin;";
    auto sameRows = [&](const std::string& table) {
        std::string query = same;
        query.replace(query.find("%T"), 2, table);
        return sql(src, query);
    };
    const std::vector<std::vector<std::string>> modes = {{"--rows=7"}, {}, {"-c"}, {"-c", "--rows=100"}, {"--rows=1"}};
    for (const std::vector<std::string>& mode : modes) {
        for (const std::string& destination : {src, dir + "/link.sqlite3"}) {
            ASSERT_EQ(sql(src, "DELETE FROM b; DELETE FROM c; INSERT INTO b VALUES (5000, 'old', NULL, NULL);"), "");
            std::vector<std::string> args = {"-s", sqlite(src), "-d", sqlite(destination), "-e", "a=b;a=c"};
            args.insert(args.end(), mode.begin(), mode.end());
            const Outcome run = rowferry(args);
            const std::string where = (mode.empty() ? "one batch" : mode.back()) + " into " + destination;
            ASSERT_EQ(run.code, 0) << where << "\n" << run.out << run.err;
            EXPECT_TRUE(has(run.out, "a [300 rows transfered.")) << run.out;
            EXPECT_EQ(sameRows("b"), "300\n") << where;
            EXPECT_EQ(sameRows("c"), "300\n") << where;
            EXPECT_EQ(sql(src, "SELECT count(*) FROM b WHERE id = 5000;"), mode.size() > 0 && mode[0] == "-c" ? "0\n" : "1\n")
                << where;
        }
    }
    // Row 250 fails: batches of 100 keep the first two.
    ASSERT_EQ(sql(src, "UPDATE a SET v = NULL WHERE id = 250; DELETE FROM b;"), "");
    const Outcome run = rowferry({"-s", sqlite(src), "-d", sqlite(src), "-e", "a=b", "--rows=100"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "Copy of table a failed at row 250, column v; 200 rows committed before")) << run.err;
    EXPECT_EQ(sql(src, "SELECT count(*), max(id) FROM b;"), "200|200\n");
    EXPECT_EQ(sql(src, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(RowferryRun, CopiesIntoAndOutOfSQLCipherFilesWithTheKeyMasked)
{
    const std::string schema = "CREATE TABLE t (id INTEGER, v TEXT, b BLOB, ts TIMESTAMP);";
    ASSERT_EQ(sql(src, schema + "INSERT INTO t VALUES (1, 'plain', X'0001', '2024-01-01 12:00:00'), (2, NULL, NULL, NULL);"),
              "");
    const std::string secret = dir + "/secret.sqlcipher";
    const std::string back = dir + "/back.sqlite3";
    ASSERT_EQ(sql(secret, schema, "s3cret"), "");
    ASSERT_EQ(sql(back, schema), "");
    const std::string cipher = "DRIVER=ZRNSQLCipher;DATABASE=" + secret + ";KEY=s3cret";

    Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + cipher, "--verbose"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(has(run.out, "s3cret")) << run.out;
    EXPECT_TRUE(has(run.out, "Destination database connected. [DRIVER=ZRNSQLCipher;DATABASE=" + secret + ";KEY=***]"))
        << run.out;
    EXPECT_TRUE(has(run.out, " --destination=DRIVER=ZRNSQLCipher;DATABASE=" + secret + ";KEY=*** ")) << run.out;
    EXPECT_EQ(sql(secret, "SELECT id, v, hex(b), ts FROM t ORDER BY id;", "s3cret"),
              "1|plain|0001|2024-01-01 12:00:00.000000\n2|NULL||NULL\n");
    EXPECT_NE(sql(secret, "SELECT count(*) FROM t;"), "2\n");  // unreadable without the key

    run = rowferry({"--source=" + cipher, "--destination=" + sqlite(back)});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sql(back, "SELECT id, v, hex(b), ts FROM t ORDER BY id;"),
              "1|plain|0001|2024-01-01 12:00:00.000000\n2|NULL||NULL\n");

    // A wrong key opens nothing.
    run = rowferry({"--source=DRIVER=ZRNSQLCipher;DATABASE=" + secret + ";KEY=wrong", "--destination=" + sqlite(back)});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_FALSE(has(run.out, "wrong")) << run.out;
}

// An ODBC data source (the SQLite ODBC driver, registered in a temporary odbcinst.ini) as the
// destination: a DRIVER value with a brace picks the ODBC plug-in, which hands the string on whole.
TEST_F(RowferryRun, CopiesIntoAnOdbcDataSource)
{
    ASSERT_TRUE(registerSqliteOdbc());

    const std::string schema = "CREATE TABLE t (id INTEGER, big BIGINT, dbl DOUBLE, v VARCHAR(20), b BLOB);";
    ASSERT_EQ(sql(src, schema + "INSERT INTO t VALUES (1, 9223372036854775807, 2.25, 'Grüße 😀', X'00FF10'),"
                                "(2, NULL, NULL, NULL, NULL), (3, -5, -0.5, 'Привет', X'');"),
              "");
    ASSERT_EQ(sql(dst, schema), "");
    const std::string odbc = "DRIVER={SQLite3};Database=" + dst + ";PWD=hidden";
    const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + odbc, "--rows=2", "--verbose"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(has(run.out, "hidden")) << run.out;
    EXPECT_TRUE(has(run.out, "Destination database connected. [DRIVER={SQLite3};Database=" + dst + ";PWD=***]"))
        << run.out;
    EXPECT_EQ(sql(dst, "SELECT id, big, dbl, v, hex(b) FROM t ORDER BY id;"),
              "1|9223372036854775807|2.25|Grüße 😀|00FF10\n2|NULL|NULL|NULL|\n3|-5|-0.5|Привет|\n");
}

// Rows are read ahead of the copy; a value that cannot be read, or a source that fails on, still
// stops the copy at its own row, with the batches before it committed and none after.
TEST_F(RowferryRun, ASourceFailingFarAheadStopsTheCopyAtItsOwnRow)
{
    const std::string fill = "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 3000)"
                             " INSERT INTO t SELECT i, i * 2, printf('%0100d', i) FROM s;";
    ASSERT_EQ(sql(src, "PRAGMA page_size = 4096; CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, v TEXT);" + fill +
                           "UPDATE t SET n = '12abc' WHERE id = 1777;"),
              "");
    // A copy whose leaf pages from the middle of the table on read as garbage: SQLite's own shell
    // reads up to the last row before them, and the copy fails reading the row after it.
    const std::string broken = dir + "/broken.sqlite3";
    ASSERT_EQ(sql(broken, "PRAGMA page_size = 4096; CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, v TEXT);" + fill),
              "");
    {
        std::fstream f(broken, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(0, std::ios::end);
        const std::streamoff pages = f.tellg() / 4096;
        const std::string garbage(4096, '\xA5');
        for (std::streamoff page = pages / 2; page < pages; ++page) {
            f.seekp(page * 4096);
            f.write(garbage.data(), (std::streamsize)garbage.size());
        }
    }
    const std::string shell = shellOutput("sqlite3 -batch '" + broken + "' 'SELECT id FROM t' 2>/dev/null | tail -n 1");
    const int readable = std::atoi(shell.c_str());
    ASSERT_GT(readable, 600) << shell;
    ASSERT_LT(readable, 3000) << shell;
    const std::string kept = std::to_string(readable / 300 * 300);

    ASSERT_EQ(sql(dst, "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, v TEXT) STRICT;"), "");
    struct Case {
        std::string source;
        std::vector<std::string> extra;
        std::string error;
        std::string rows;  // what the destination keeps
    };
    const Case cases[] = {
        {src, {"--rows=300"}, "Copy of table t failed at row 1777, column n; 1500 rows committed before", "1500|1500"},
        {src, {}, "Copy of table t failed at row 1777, column n; 0 rows committed before", "0|NULL"},
        {broken, {"--rows=300"},
         "Copy of table t failed at row " + std::to_string(readable + 1) + "; " + kept + " rows committed before",
         kept + "|" + (kept == "0" ? "NULL" : kept)},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sql(dst, "DELETE FROM t;"), "");
        std::vector<std::string> args = {"--source=" + sqlite(c.source), "--destination=" + sqlite(dst), "-e", "t"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome run = rowferry(args);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, c.error)) << c.error << "\n" << run.err;
        EXPECT_FALSE(leakReported(run.err)) << run.err;
        EXPECT_EQ(sql(dst, "SELECT count(*), max(id) FROM t;"), c.rows + "\n") << c.error;
    }
}

// Large values among narrow rows, read ahead under a bound of bytes: a run of values too large for
// one block, blobs of several megabytes each ending its block, and narrow rows between them. A value
// the source cannot give, or a row the destination refuses, at each place of that mix (the reader then
// waits for room, or stands mid-block) stops the copy at its own row with the rows before it kept whole,
// whether each row commits alone or all at once.
TEST_F(RowferryRun, LargeValuesAmongNarrowRowsStopAtTheFailingRow)
{
    // ids 4, 5 and 17: 1.2 MB each, more than is read ahead at once; ids 9 to 13: 300 kB; the others:
    // 100 bytes.
    const auto source = [](int unreadable) {
        return "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, b BLOB);"
               "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 24)"
               " INSERT INTO t SELECT i, CASE i WHEN " + std::to_string(unreadable) + " THEN '12abc' ELSE i END,"
               " randomblob(CASE WHEN i IN (4, 5, 17) THEN 1200000 WHEN i BETWEEN 9 AND 13 THEN 300000"
               " ELSE 100 END) FROM s;";
    };
    struct Case {
        int unreadable;  // the row whose n the source cannot give as an integer
        int refused;     // the row the destination refuses
    };
    const Case cases[] = {
        {0, 0},  {1, 0},                    // no failure; the first row
        {4, 0},  {0, 5},  {6, 0},           // a blob, the one after it, the narrow row after them
        {0, 8},  {12, 0}, {0, 14},          // the row before the run of 300 kB, in it, right after it
        {17, 0}, {0, 18}, {0, 24},          // the last blob, the row after it, the last row
    };
    for (const Case& c : cases) {
        for (const char* const rows : {"--rows=1", "--rows=0"}) {
            const int failing = c.unreadable != 0 ? c.unreadable : c.refused;
            SCOPED_TRACE(std::to_string(c.unreadable) + " unreadable, " + std::to_string(c.refused) +
                         " refused, " + rows);
            ASSERT_EQ(std::system(("rm -f '" + src + "' '" + dst + "'").c_str()), 0);
            ASSERT_EQ(sql(src, source(c.unreadable)), "");
            ASSERT_EQ(sql(dst, "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, b BLOB, CHECK (id <> " +
                                   std::to_string(c.refused) + "));"),
                      "");
            const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), "-e", "t", rows});
            EXPECT_FALSE(leakReported(run.err)) << run.err;
            const int kept = failing == 0 ? 24 : std::string(rows) == "--rows=1" ? failing - 1 : 0;
            if (failing == 0) {
                EXPECT_EQ(run.code, 0) << run.out << run.err;
            } else {
                EXPECT_EQ(run.code, 1) << run.out << run.err;
                const std::string at = "Copy of table t failed at row " + std::to_string(failing);
                EXPECT_TRUE(c.unreadable != 0 ? has(run.err, at + ", column n; ")
                                              : has(run.err, at + "; ") || has(run.err, at + ", column "))
                    << run.err;
                EXPECT_TRUE(has(run.err, std::to_string(kept) + " rows committed before")) << run.err;
            }
            // The rows kept are the source's first ones, every byte of them.
            EXPECT_EQ(sql(dst, "ATTACH '" + src + "' AS s; SELECT count(*), coalesce(max(id), 0) FROM t;"
                               " SELECT count(*) FROM main.t AS d JOIN s.t AS o USING (id) WHERE d.n IS o.n AND d.b IS o.b;"),
                      std::to_string(kept) + "|" + std::to_string(kept) + "\n" + std::to_string(kept) + "\n");
        }
    }
}

// A failure in the middle of a table: the error names the table, the destination keeps exactly the
// rows of the batches committed before it, the tables after it are not touched.
TEST_F(RowferryRun, AFailingTableKeepsItsCommittedBatchesAndStopsTheRun)
{
    ASSERT_EQ(sql(src, "CREATE TABLE first (x INTEGER); CREATE TABLE middle (id INTEGER, n TEXT);"
                       "CREATE TABLE last (x INTEGER); CREATE TABLE wide (a INTEGER, b INTEGER, c INTEGER);"
                       "CREATE TABLE only_src (x INTEGER); INSERT INTO only_src VALUES (1), (2), (3);"
                       "INSERT INTO first VALUES (1), (2);"
                       "INSERT INTO middle VALUES (1, '10'), (2, '20'), (3, '30'), (4, 'forty'), (5, '50');"
                       "INSERT INTO last VALUES (7); INSERT INTO wide VALUES (1, 2, 3);"),
              "");
    ASSERT_EQ(sql(dst, "CREATE TABLE first (x INTEGER); CREATE TABLE middle (id INTEGER, n INTEGER) STRICT;"
                       "CREATE TABLE last (x INTEGER); CREATE TABLE wide (a INTEGER, b INTEGER);"),
              "");
    struct Case {
        std::string entities;
        std::string error;        // the error, naming the table
        std::string middleRows;   // what the destination keeps
    };
    const Case cases[] = {
        // Row 4 does not fit an INTEGER column, which SQLite's message names: rows 1-2 committed.
        {"first;middle;last", "Copy of table middle failed at row 4, column n; 2 rows committed before", "2\n"},
        // Three values for two columns.
        {"first;wide;last", "Table wide on the destination has no column c (its columns: a, b)", "0\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sql(dst, "DELETE FROM first; DELETE FROM middle; DELETE FROM last;"), "");
        const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), "--rows=2",
                                  "--entities=" + c.entities});
        EXPECT_EQ(run.code, 1) << c.entities << run.out << run.err;
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
        EXPECT_FALSE(leakReported(run.err)) << run.err;
        EXPECT_EQ(has(run.out, "first [2 rows transfered."), c.middleRows != "0\n") << run.out;
        EXPECT_FALSE(has(run.out, "\nlast [")) << run.out;
        EXPECT_TRUE(has(run.out, "\nFinish [")) << run.out;
        EXPECT_EQ(sql(dst, "SELECT count(*) FROM first; SELECT count(*) FROM middle; SELECT count(*) FROM last;"),
                  (c.middleRows == "0\n" ? "0\n" : "2\n") + c.middleRows + "0\n");
    }
}

// A NUMERIC column's values travel as their text: each destination column stores what it makes of
// that text (SQLite's shell inserting the same texts shows it), whatever its affinity, in a STRICT
// table and in a table whose trigger sees the values.
TEST_F(RowferryRun, NumericValuesArriveAsTheirTextWould)
{
    const std::string columns = "(id INTEGER PRIMARY KEY, i INTEGER, nu NUMERIC, t VARCHAR(30), r REAL, b BLOB, x)";
    const std::string strict = "(id INTEGER PRIMARY KEY, a ANY, i INTEGER) STRICT";
    ASSERT_EQ(sql(src, "CREATE TABLE nums (id INTEGER PRIMARY KEY, n1 NUMERIC, n2 NUMERIC, n3 NUMERIC, n4 NUMERIC,"
                       " n5 NUMERIC, n6 NUMERIC);"
                       "INSERT INTO nums (id, n1) VALUES (1, 0), (2, -1), (3, 42), (4, 9223372036854775807),"
                       " (5, -9223372036854775808), (6, 'abc'), (7, NULL), (8, '-0'), (9, 10);"
                       "UPDATE nums SET n2 = n1, n3 = n1, n4 = n1, n5 = n1, n6 = n1;"
                       "CREATE TABLE snums (id INTEGER PRIMARY KEY, n1 NUMERIC, n2 NUMERIC);"
                       "INSERT INTO snums SELECT id, n1, n1 FROM nums WHERE typeof(n1) IN ('integer', 'null');"
                       "CREATE TABLE tnums (id INTEGER PRIMARY KEY, n NUMERIC); INSERT INTO tnums SELECT id, n1 FROM nums;"),
              "");
    // The reference tables get the same texts from the shell.
    ASSERT_EQ(sql(dst, "CREATE TABLE nums " + columns + "; CREATE TABLE ref " + columns + ";"
                       "CREATE TABLE snums " + strict + "; CREATE TABLE sref " + strict + ";"
                       "CREATE TABLE tnums (id INTEGER PRIMARY KEY, x BLOB); CREATE TABLE tref (id INTEGER PRIMARY KEY, x BLOB);"
                       "CREATE TABLE seen (what TEXT, id INTEGER, type TEXT);"
                       "CREATE TRIGGER tn AFTER INSERT ON tnums BEGIN INSERT INTO seen VALUES ('copy', NEW.id, typeof(NEW.x)); END;"
                       "CREATE TRIGGER tr AFTER INSERT ON tref BEGIN INSERT INTO seen VALUES ('ref', NEW.id, typeof(NEW.x)); END;"
                       "ATTACH '" + src + "' AS s;"
                       "INSERT INTO ref SELECT id, CAST(n1 AS TEXT), CAST(n2 AS TEXT), CAST(n3 AS TEXT), CAST(n4 AS TEXT),"
                       " CAST(n5 AS TEXT), CAST(n6 AS TEXT) FROM s.nums;"
                       "INSERT INTO sref SELECT id, CAST(n1 AS TEXT), CAST(n2 AS TEXT) FROM s.snums;"
                       "INSERT INTO tref SELECT id, CAST(n AS TEXT) FROM s.tnums;"),
              "");
    for (const char* rows : {"--rows=4", "--rows=1", "--rows=0"}) {
        ASSERT_EQ(sql(dst, "DELETE FROM nums; DELETE FROM snums; DELETE FROM tnums; DELETE FROM seen WHERE what = 'copy';"),
                  "");
        const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), rows,
                                      "--entities=nums(id, n1, n2, n3, n4, n5, n6)=nums(id, i, nu, t, r, b, x);"
                                      "snums(id, n1, n2)=snums(id, a, i);tnums(id, n)=tnums(id, x)"});
        ASSERT_EQ(run.code, 0) << rows << run.out << run.err;
        const std::string all = "SELECT id, typeof(i), i, typeof(nu), nu, typeof(t), t, typeof(r), r, typeof(b), b,"
                                " typeof(x), x FROM ";
        EXPECT_EQ(sql(dst, all + "nums ORDER BY id;"), sql(dst, all + "ref ORDER BY id;")) << rows;
        EXPECT_EQ(sql(dst, "SELECT id, typeof(a), a, typeof(i), i FROM snums ORDER BY id;"),
                  sql(dst, "SELECT id, typeof(a), a, typeof(i), i FROM sref ORDER BY id;"))
            << rows;
        EXPECT_EQ(sql(dst, "SELECT id, typeof(x), x FROM tnums ORDER BY id; SELECT id, type FROM seen WHERE what = 'copy'"
                           " ORDER BY id;"),
                  sql(dst, "SELECT id, typeof(x), x FROM tref ORDER BY id; SELECT id, type FROM seen WHERE what = 'ref'"
                           " ORDER BY id;"))
            << rows;
    }
    // The texts kept their own storage class where the column keeps any.
    EXPECT_EQ(sql(dst, "SELECT typeof(b), typeof(x) FROM nums WHERE id = 3; SELECT typeof(a) FROM snums WHERE id = 3;"),
              "text|text\ntext\n");
}

TEST_F(RowferryRun, ReportsBadConnectionsAndCommandLines)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"), "");
    ASSERT_EQ(sql(dst, "CREATE TABLE t (x INTEGER);"), "");
    struct Case {
        std::vector<std::string> args;
        int code;
        bool started;          // Start and Finish lines written
        std::string output;    // expected in standard output or standard error
    };
    const std::string s = "--source=" + sqlite(src);
    const std::string d = "--destination=" + sqlite(dst);
    const Case cases[] = {
        {{s, "--destination=DRIVER=ZRNNoSuchDriver;DATABASE=x"}, 1, true, "ZRNNoSuchDriver"},
        {{"--source=DRIVER=ZRNSQLite3;DATABASE=" + dir + "/no/such/dir/x.db", d}, 1, true,
         "Database connection failed. ["},
        // A refused command line prints the refusal and the try-usage line only.
        {{s, "--destination=DATABASE=x.db"}, 2, false, "option '--destination' has no DRIVER entry"},
        {{"--source=DATABASE=" + src, d}, 2, false, "option '--source' has no DRIVER entry"},
        {{"--source=DATABASE=" + src, "--destination=x.db"}, 2, false,
         "options '--source' and '--destination' have no DRIVER entry"},
        {{"--source=--help", d}, 2, false, "option '--source' has no DRIVER entry naming the driver (as in "
                                          "DRIVER=ZRNSQLite3;DATABASE=file.db)\nTry `"},
        {{"--source=DRIVER={ODBC Driver 18 for SQL Server};Server=h;Database=x", d}, 1, true, "ODBC: [1]["},
        {{s}, 2, false, "option '--source' and '--destination' must both be provided"},
        {{s, d, "--rows=abc"}, 2, false,
         "option '--rows' takes a whole number of rows per transaction, not 'abc'\nTry `"},
        {{s, d, "--bogus"}, 2, false, "unrecognized option '--bogus'"},
        // Words of their own, bad precisions and drivers that do not load are named.
        {{s, d, "t"}, 2, false, "unexpected argument 't': the copier takes no operands (name tables with --entities)\nTry `"},
        {{s, d, "--i4-precision=abc"}, 2, false,
         "option '--i4-precision' takes a whole number of digits from 0 to 10, not 'abc'\nTry `"},
        {{s, d, "--i8-precision=-3"}, 2, false, "option '--i8-precision' takes a whole number of digits from 0 to 19, not '-3'"},
        {{s, d, "-4", "11"}, 2, false, "option '--i4-precision' takes a whole number of digits from 0 to 10, not '11'"},
        {{s, d, "-8", "20"}, 2, false, "option '--i8-precision' takes a whole number of digits from 0 to 19, not '20'"},
        {{"--source=DRIVER=ZRNNoSuch;DATABASE=x", d}, 1, true, "The source driver ZRNNoSuch could not be loaded (the drivers: "},
        {{s, "--destination=DRIVER=zrnnosuch;DATABASE=x"}, 1, true, "The destination driver zrnnosuch could not be loaded"},
        // Malformed entity lists are refused before anything is opened, quoting the bad item.
        {{s, d, "--entities=t="}, 2, false, "option '--entities': item 't=' names no destination table"},
        {{s, d, "--entities=t;countries("}, 2, false, "item 'countries(' has a '(' without its ')'"},
        {{s, d, "--entities=countries(alpha_2,)"}, 2, false,
         "item 'countries(alpha_2,)' has an empty column name in its source column list"},
        {{s, d, "--entities=countries(a, ,b)"}, 2, false, "item 'countries(a, ,b)' has an empty column name"},
        {{s, d, "--entities=countries=c=d"}, 2, false, "item 'countries=c=d' has more than one '='"},
        {{s, d, "--entities==countries"}, 2, false, "item '=countries' names no source table"},
        {{s, d, "--entities=t=u(a,)"}, 2, false, "item 't=u(a,)' has an empty column name in its destination"},
        {{s, d, "--entities=t(a)x"}, 2, false, "item 't(a)x' has text after its ')'"},
        {{s, d, "--entities=t);u"}, 2, false, "item 't)' has a ')' without its '('"},
        {{s, d, "--entities=t;;u"}, 2, false, "'t;;u' holds an empty item between two ';'"},
        {{"--help"}, 0, false, "Copy Database Tables"},
        {{"--version"}, 0, false, "rowferry 1.1.2"},
    };
    for (const Case& c : cases) {
        const Outcome run = rowferry(c.args);
        EXPECT_EQ(run.code, c.code) << c.args.back() << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.rfind("Start [", 0) == 0, c.started) << run.out;
        EXPECT_EQ(has(run.out, "\nFinish ["), c.started) << run.out;
        if (c.code == 2) {
            EXPECT_EQ(run.out, "") << run.out;
        }
        EXPECT_TRUE(has(run.out + run.err, c.output)) << run.out << run.err;
    }
    EXPECT_EQ(sql(dst, "SELECT count(*) FROM t;"), "0\n");
}

// However the command line goes wrong, a connection string in it shows only masked: in the refusal of
// an unknown, misspelt or shortened option, of a value given to an option that takes none, of an
// operand and of a bad value of another option.
TEST_F(RowferryRun, RefusedCommandLinesShowConnectionStringsMasked)
{
    const std::string s = "--source=" + sqlite(src);
    const std::string d = "--destination=" + sqlite(dst);
    const std::string secret = "DRIVER=ZRNSQLite3;DATABASE=" + dst + ";PASSWORD=Hunt3rTw0";
    struct Case {
        std::vector<std::string> args;
        std::string shown;  // in the refusal
    };
    const Case cases[] = {
        {{s, "--destinaton=" + secret}, "unrecognized option '--destinaton=DRIVER=ZRNSQLite3;DATABASE=" + dst + ";PASSWORD=***'"},
        {{s, "--dest=" + secret}, "unrecognized option '--dest=DRIVER=ZRNSQLite3;"},
        {{"--sourse=DATABASE=" + src + ";PASSWRD=Hunt3rTw0", d}, "unrecognized option '--sourse=DATABASE=" + src + ";PASSWRD=***'"},
        {{s, d, "--dry-run=" + secret}, "option '--dry-run' doesn't allow an argument ('--dry-run=DRIVER=ZRNSQLite3;"},
        {{s, d, "-n" + secret}, "option '-n' doesn't allow an argument ('-nDRIVER=ZRNSQLite3;"},
        {{s, d, "-x" + secret}, "unrecognized option '-xDRIVER=ZRNSQLite3;"},
        {{s, d, secret}, "unexpected argument 'DRIVER=ZRNSQLite3;DATABASE=" + dst + ";PASSWORD=***'"},
        {{s, d, "--", "-s" + secret}, "unexpected argument '-sDRIVER=ZRNSQLite3;"},
        {{s, d, "--rows=" + secret}, "option '--rows' takes a whole number of rows per transaction, not 'DRIVER=ZRNSQLite3;"},
        {{s, d, "-4", secret}, "option '--i4-precision' takes a whole number of digits from 0 to 10, not 'DRIVER=ZRNSQLite3;"},
        {{s, d, "--entities=DRIVER=ZRNSQLite3;;PASSWORD=Hunt3rTw0"}, "'DRIVER=ZRNSQLite3;;PASSWORD=***' holds an empty item"},
        {{s, d, "--entities=DRIVER=ZRNSQLite3;PASSWORD=Hunt3rTw0=x"}, "item 'PASSWORD=***' has more than one '='"},
    };
    for (const Case& c : cases) {
        const Outcome run = rowferry(c.args);
        EXPECT_EQ(run.code, 2) << c.args.back() << "\n" << run.out << run.err;
        EXPECT_TRUE(has(run.err, c.shown)) << run.err;
        EXPECT_FALSE(has(run.out + run.err, "Hunt3r")) << run.out << run.err;
        EXPECT_FALSE(has(run.out + run.err, "Tw0")) << run.out << run.err;
    }
}

// A key the driver does not take is named where the connection succeeds too, never its value.
TEST_F(RowferryRun, KeysTheDriverDoesNotTakeAreNamedWhereTheOpenSucceeds)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"), "");
    ASSERT_EQ(sql(dst, "CREATE TABLE t (x INTEGER);"), "");
    const Outcome run = rowferry({"--source=" + sqlite(src) + ";PASSWRD=Hunt3rTw0;Busy_Timeout=9",
                                  "--destination=" + sqlite(dst) + ";USER=Hunt3r;colour = Tw0"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "Source database connected. [DRIVER=ZRNSQLite3;DATABASE=" + src +
                                 ";PASSWRD=***;Busy_Timeout=9]\nWarning: the source driver ZRNSQLite3 does not take the key "
                                 "PASSWRD and left it out; it takes DRIVER, DATABASE, URI, BUSY_TIMEOUT\n"))
        << run.out;
    EXPECT_TRUE(has(run.out, "Warning: the destination driver ZRNSQLite3 does not take the keys USER, COLOUR and left them "
                             "out; it takes DRIVER, DATABASE, URI, BUSY_TIMEOUT\n"))
        << run.out;
    EXPECT_FALSE(has(run.out + run.err, "Hunt3r")) << run.out << run.err;
    EXPECT_FALSE(has(run.out + run.err, "Tw0")) << run.out << run.err;
    EXPECT_EQ(sql(dst, "SELECT count(*) FROM t;"), "1\n");
    // Every key taken: no warning.
    const Outcome plain = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst)});
    EXPECT_EQ(plain.code, 0) << plain.out << plain.err;
    EXPECT_FALSE(has(plain.out + plain.err, "Warning")) << plain.out << plain.err;
}

TEST_F(RowferryRun, HelpListsEveryOptionWithItsSamples)
{
    const Outcome run = rowferry({"--help"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string sample = "\n\t\t\t    ";
    const std::string options =
        "Copy Database Tables\n"
        "\n"
        "  -v, --verbose             Produce verbose output\n"
        "\n"
        " Copying:\n"
        "  -s, --source=STRING       Source database connection." +
        sample + "DRIVER=ZRNFirebird; USER=RW200;PASSWORD=tulp;SERVER=dbhost/32055;DATABASE=RW200" +
        sample + "DRIVER=ZRNOracle;   USER=RW200;PASSWORD=tulp;DATABASE=dbhost:1521/AL32UTF8" +
        "\n  -d, --destination=STRING  Destination database connection." +
        sample + "DRIVER=ZRNFirebird; USER=RW200;PASSWORD=tulp;SERVER=dbhost/3050;DATABASE=/srv/firebird/RW200.fdb" +
        sample + "DRIVER=ZRNInformix; USER=RW200;PASSWORD=tulp;SERVER=ifxserver;DATABASE=RW200" +
        sample + "DRIVER=ZRNMariaDB;  USER=RW200;PASSWORD=tulp;SERVER=dbhost;PORT=32011;DATABASE=RW200" +
        sample + "DRIVER=ZRNPostgreSQL;USER=RW200;PASSWORD=tulp;SERVER=dbhost;PORT=32017;DATABASE=RW200" +
        sample + "DRIVER=ZRNSQLCipher;DATABASE=RW200.sqlcipher;KEY=zuq" +
        sample + "DRIVER=ZRNSQLite3;  DATABASE=RW200.sqlite3" +
        sample + "DRIVER={ODBC Driver 18 for SQL Server};Server=dbhost,31433;Database=RW200;UID=RW200;PWD=tulp" +
        "\n  -e, --entities=STRING     Entity configuration list." +
        sample + "Blank(all) or S1;S2;S3(c1,cn);S4(s1,sn)=D4(d1,dn); ..." +
        "\n  -c, --truncate            Truncate table and insert\n"
        "  -r, --rows=NUMBER         Rows per transaction.\n"
        "  -4, --i4-precision=NUMBER 32bits integer precision for decimal. default is 10\n"
        "  -8, --i8-precision=NUMBER 64bits integer precision for decimal, default is 19\n"
        "  -n, --dry-run             perform a trial run with no changes made\n";
    EXPECT_TRUE(has(run.out, options)) << run.out;
    EXPECT_FALSE(has(run.out, "InterBase")) << run.out;  // every sample names a driver that exists
}

TEST_F(RowferryRun, ShowsTheArgumentsWithSecretsMasked)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (x INTEGER);"), "");
    ASSERT_EQ(sql(dst, "CREATE TABLE t (x INTEGER);"), "");
    // The driver entry is found without regard to case and with blanks around '=' and the name.
    const std::string source = "driver = ZRNSQLite3 ;DATABASE=" + src;
    const Outcome run = rowferry({"--source=" + source + ";PASSWORD=hunter2;Pwd={a;b}", "--destination=" + sqlite(dst) +
                                  "; rekey = =x;", "--verbose", "--i4-precision=9", "--i8-precision=12"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "]\n      [" + program() + " --verbose=true --source=" + source +
                                 ";PASSWORD=***;Pwd=*** --destination=" + sqlite(dst) + "; rekey =***; --entities= "
                                 "--truncate=false --rows=-1 --i4-precision=9 --i8-precision=12 --dry-run=false values[{}]]\n"
                                 "=====")) << run.out;
    EXPECT_TRUE(has(run.out, "\nSource database connected. [" + source + ";PASSWORD=***;Pwd=***]\n")) << run.out;
    EXPECT_TRUE(has(run.out, "\nSource entities SQL\n    SELECT NAME FROM SQLITE_MASTER WHERE TYPE = 'table'")) << run.out;
    EXPECT_TRUE(has(run.out, "\nDestination entities SQL\n    SELECT NAME FROM SQLITE_MASTER WHERE TYPE = 'table'"))
        << run.out;
    EXPECT_TRUE(has(run.out, "\nt [0 rows transfered. ")) << run.out;
    EXPECT_FALSE(has(run.out, "hunter2")) << run.out;
    EXPECT_FALSE(has(run.out, "a;b")) << run.out;
    EXPECT_TRUE(has(run.out, "PASSWORD=***")) << run.out;
    EXPECT_TRUE(has(run.out, " --i4-precision=9 --i8-precision=12 --dry-run=false values[")) << run.out;
    EXPECT_TRUE(has(run.out, " --verbose=true --source=")) << run.out;
}

// Secrets a driver reads however it splits the string stay out of every line the program writes,
// whether the database opens or not.
TEST_F(RowferryRun, SecretsStayHiddenHoweverTheDriverSplitsTheString)
{
    const std::string schema = "CREATE TABLE t (x INTEGER);";
    const std::string secret = dir + "/enc.sqlcipher";
    ASSERT_EQ(sql(secret, schema + "INSERT INTO t VALUES (7);", "S3cretK3y"), "");
    ASSERT_EQ(sql(dst, schema), "");
    struct Case {
        std::string source;
        std::string hidden;
        int code;
    };
    const Case cases[] = {
        // The SQLCipher driver splits at every ';': the brace does not hold the key.
        {"DRIVER=ZRNSQLCipher;APP={x;KEY=S3cretK3y;DATABASE=" + secret, "S3cretK3y", 0},
        {"DRIVER=ZRNSQLCipher;APP={x;KEY=Wr0ngK3y9;DATABASE=" + secret, "Wr0ngK3y9", 1},
        // SQLite decodes URI parameter names.
        {"DRIVER=ZRNSQLite3;DATABASE=file:" + secret + "?h%65xkey=c0ffee51", "c0ffee51", 1},
        // An unclosed ODBC brace: the driver manager echoes the rest of the string.
        {"DRIVER={NoSuch;PWD=Hunter2x", "Hunter2x", 1},
        // A password under a key no driver takes, and a braced one whose pieces look like keys.
        {"DRIVER=ZRNSQLite3;PASSWD=Hunter3x;DB=" + secret, "Hunter3x", 1},
        {"DRIVER=ZRNSQLite3;PASSWORD={a;hunter4x=b};DB=" + secret, "HUNTER4X", 1},
    };
    for (const Case& c : cases) {
        const Outcome run = rowferry({"--source=" + c.source, "--destination=" + sqlite(dst), "--verbose"});
        EXPECT_EQ(run.code, c.code) << c.source << "\n" << run.out << run.err;
        EXPECT_FALSE(has(run.out + run.err, c.hidden)) << c.source << "\n" << run.out << run.err;
        EXPECT_TRUE(has(run.out + run.err, "=***")) << c.source << "\n" << run.out << run.err;
    }
    EXPECT_EQ(sql(dst, "SELECT x FROM t;"), "7\n");
}

// A misspelt SQLite file on either side opens nothing, creates nothing and fails the run, also
// through the SQLite ODBC driver (which would create it).
TEST_F(RowferryRun, NeverCreatesAMistypedDatabaseFile)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"), "");
    ASSERT_EQ(sql(dst, "CREATE TABLE t (x INTEGER);"), "");
    const std::string typo = dir + "/tpyo.sqlite3";
    struct Case {
        std::string source, destination, side;
    };
    std::vector<Case> cases = {
        {sqlite(typo), sqlite(dst), "source"},
        {sqlite(src), sqlite(typo), "destination"},
        {"DRIVER=ZRNSQLite3;URI=file:" + typo + "?cache=private", sqlite(dst), "source"},
        {sqlite(src), "DRIVER=ZRNSQLCipher;DATABASE=" + typo + ";KEY=k", "destination"},
    };
    if (registerSqliteOdbc()) {
        cases.push_back({"DRIVER={SQLite3};Database=" + typo, sqlite(dst), "source"});
        cases.push_back({sqlite(src), "DRIVER={SQLite3};database={" + typo + "};PWD=x", "destination"});
    }
    for (const Case& c : cases) {
        const Outcome run = rowferry({"--source=" + c.source, "--destination=" + c.destination});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "Database connection failed. [The " + c.side + " database file " + typo +
                                     " does not exist; the copy creates no database]"))
            << run.out;
        EXPECT_NE(access(typo.c_str(), F_OK), 0) << c.source << " " << c.destination;
    }
    EXPECT_EQ(sql(dst, "SELECT count(*) FROM t;"), "0\n");
}

// A database file in a folder closed to the user is out of reach, not missing: the run says why, as the
// system tells it, and copies nothing.
TEST_F(RowferryRun, DatabaseOutOfReachIsToldWithItsReason)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"), "");
    ASSERT_EQ(sql(dst, "CREATE TABLE t (x INTEGER);"), "");
    const std::string closed = dir + "/closed", hidden = closed + "/db.sqlite3";
    ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
    std::filesystem::copy_file(dst, hidden);
    const std::vector<std::string> as = asUser();
    if (as.empty())
        GTEST_SKIP() << "runs as root without setpriv to drop it";
    for (const std::string& file : {src, dst})
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    const struct {
        std::string source, destination, side;
    } cases[] = {{sqlite(hidden), sqlite(dst), "source"}, {sqlite(src), sqlite(hidden), "destination"}};
    for (const auto& c : cases) {
        std::vector<std::string> args(as.begin() + 1, as.end());
        args.insert(args.end(), {"--source=" + c.source, "--destination=" + c.destination});
        const Outcome run = runProgram(as[0], args, dir);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "Database connection failed. [The " + c.side + " database file " + hidden +
                                     " cannot be opened: Permission denied (errno=13)]\n"))
            << run.out << run.err;
        EXPECT_FALSE(has(run.out, "does not exist")) << run.out;
    }
    ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
    EXPECT_EQ(sql(dst, "SELECT count(*) FROM t;"), "0\n");
    EXPECT_EQ(sql(hidden, "SELECT count(*) FROM t;"), "0\n");
}

// An SQLite database in WAL mode in a folder the user may not write cannot even be read (SQLite makes
// its -wal and -shm files beside it): the run says which side, what happened and what to change, and
// copies nothing; named as a file read as it stands (immutable), the source is copied.
TEST_F(RowferryRun, SQLiteThatMayNotWriteBesideItsFileSaysWhatToChange)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2);"), "");
    ASSERT_EQ(sql(dst, "CREATE TABLE t (x INTEGER);"), "");
    const std::string shut = dir + "/shut", logged = shut + "/db.sqlite3", open = dir + "/open", into = open + "/db.sqlite3";
    ASSERT_EQ(mkdir(shut.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    std::filesystem::copy_file(src, logged);
    std::filesystem::copy_file(dst, into);
    ASSERT_EQ(sql(logged, "PRAGMA journal_mode = WAL;"), "wal\n");
    const std::vector<std::string> as = asUser();
    if (as.empty())
        GTEST_SKIP() << "runs as root without setpriv to drop it";
    for (const std::string& file : {src, dst, logged, into})
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shut.c_str(), 0555), 0);
    const std::string cannot = " database cannot be read: SQLite may not write the files it keeps beside it (in WAL mode "
                               "its -wal and -shm files, which it needs even to read): ";
    const struct {
        std::string source, destination, told;
    } cases[] = {
        {sqlite(logged), sqlite(into),
         "The source" + cannot + "make the folder that holds the database writable for this user, or, while no program "
         "writes to the database, name it as URI=file:PATH?immutable=1 to read it as it stands; nothing was copied\n"},
        {sqlite(src), sqlite(logged),
         "The destination" + cannot + "make the database file writable for this user, and its folder (SQLite writes its "
         "journal there); nothing was copied\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args(as.begin() + 1, as.end());
        args.insert(args.end(), {"--source=" + c.source, "--destination=" + c.destination});
        const Outcome run = runProgram(as[0], args, dir);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, c.told)) << run.err;
        EXPECT_TRUE(has(run.err, "attempt to write a readonly database: SELECT NAME FROM SQLITE_MASTER")) << run.err;
        EXPECT_FALSE(has(run.out, "rows transfered")) << run.out;
    }
    EXPECT_EQ(sql(into, "SELECT count(*) FROM t;"), "0\n");
    std::vector<std::string> args(as.begin() + 1, as.end());
    args.insert(args.end(), {"--source=DRIVER=ZRNSQLite3;URI=file:" + logged + "?immutable=1", "--destination=" + sqlite(into)});
    const Outcome run = runProgram(as[0], args, dir);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "t [2 rows transfered.")) << run.out;
    ASSERT_EQ(chmod(shut.c_str(), 0755), 0);
    EXPECT_EQ(sql(into, "SELECT count(*) FROM t;"), "2\n");
    EXPECT_EQ(sql(logged, "SELECT count(*) FROM t;"), "2\n");
}

// A name the SQLite plug-in opens as written, braces and quotes included: the file of that name
// must exist, though one without them does; the run fails and leaves no new file behind.
TEST_F(RowferryRun, OpensNoFileByAnotherName)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);"), "");
    ASSERT_EQ(sql(dst, "CREATE TABLE t (x INTEGER);"), "");
    auto listing = [this] {
        std::vector<std::string> names;
        // All but what the runner writes (the program's output).
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "stdout.txt" && name != "stderr.txt")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = listing();
    struct Case {
        std::string source, destination, side, name;
    };
    const Case cases[] = {
        {"DRIVER=ZRNSQLite3;DATABASE={src.sqlite3}", sqlite(dst), "source", "{src.sqlite3}"},
        {sqlite(src), "DRIVER=ZRNSQLite3;DATABASE= {dst.sqlite3} ", "destination", "{dst.sqlite3}"},
        {"DRIVER=ZRNSQLite3;URI={src.sqlite3}", sqlite(dst), "source", "{src.sqlite3}"},
        {"DRIVER=ZRNSQLite3;DATABASE=\"src.sqlite3\"", sqlite(dst), "source", "\"src.sqlite3\""},
    };
    for (const Case& c : cases) {
        const Outcome run = rowferry({"--source=" + c.source, "--destination=" + c.destination});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "Database connection failed. [The " + c.side + " database file " + c.name +
                                     " does not exist; the copy creates no database]"))
            << run.out;
        EXPECT_EQ(listing(), before) << c.source << " " << c.destination;
    }
    EXPECT_EQ(sql(dst, "SELECT count(*) FROM t;"), "0\n");
}

// Tables and columns are found by the names each side really has; a name found on neither fails the
// run before anything is copied, saying which side lists what.
TEST_F(RowferryRun, FindsTablesAndColumnsByTheirRealNames)
{
    ASSERT_EQ(sql(src, "CREATE TABLE t (id INTEGER, name TEXT, \"my col\" TEXT, \"Größe\" REAL, \"select\" INTEGER);"
                       "INSERT INTO t VALUES (1, 'one', 'spaced', 1.5, 7), (2, NULL, NULL, NULL, NULL);"
                       "CREATE TABLE \"MixedCase\" (\"Id\" INTEGER, \"Name\" TEXT); INSERT INTO \"MixedCase\" VALUES (5, 'five');"),
              "");
    ASSERT_EQ(sql(dst, "CREATE TABLE u (ID INTEGER, NAME TEXT, \"MY COL\" TEXT, \"größe\" REAL, \"SELECT\" INTEGER);"
                       "CREATE TABLE mixedcase (id INTEGER, name TEXT); CREATE TABLE other (x INTEGER);"),
              "");
    struct Case {
        std::string entities;
        int code;
        std::string message;  // in the output or the error
        std::string rows;     // of u, then of mixedcase
    };
    const Case cases[] = {
        // A misspelt source column is no string literal: it fails, naming it.
        {"t(id,nmae)=u(id,name)", 1, "Table t on the source has no column nmae (its columns: id, name, my col, Größe, select)",
         "0\n0\n"},
        {"t(id,name)=u(id,nmae)", 1, "Table u on the destination has no column nmae (its columns: ID, NAME, MY COL, größe, SELECT)",
         "0\n0\n"},
        {"t(id,name)=u(id)", 1, "Table t: 2 source columns for 1 destination columns", "0\n0\n"},
        {"nosuch=u", 1, "The source has no table nosuch (the source lists MixedCase, t)", "0\n0\n"},
        {"t=nosuch", 1, "The destination has no table nosuch (the destination lists mixedcase, other, u)", "0\n0\n"},
        {"t=u;MixedCase;missing", 1, "The source has no table missing", "0\n0\n"},
        // Every column by the destination's own names, found without regard to case.
        {"t=u;MixedCase", 0, "MixedCase [1 rows transfered.", "2\n1\n"},
        // Quoted names are taken exactly, never quoted twice.
        {"\"MixedCase\"(\"Id\", \"Name\")=\"mixedcase\"(\"id\",\"name\")", 0, "[1 rows transfered.", "0\n1\n"},
        {"\"mixedcase\"=u", 1, "The source has no table \"mixedcase\"", "0\n0\n"},
        // One destination column named twice would take two columns' values: the command line is refused
        // before any row is read, however each name finds it.
        {"t(id,name,\"my col\")=u(id,NAME,name)", 2,
         ": option '--entities': table u on the destination is given its column NAME twice (as NAME and "
         "name); each source column needs a destination column of its own", "0\n0\n"},
        {"t(id,name,\"my col\")=u(ID,\"NAME\",Name)", 2, "is given its column NAME twice (as \"NAME\" and Name)", "0\n0\n"},
        {"t(name,name)=u", 2, "is given its column NAME twice (as name and name)", "0\n0\n"},
        {"MixedCase;t(id,name,\"my col\")=u(id,\"MY COL\",my col)", 2, "is given its column MY COL twice", "0\n0\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(sql(dst, "DELETE FROM u; DELETE FROM mixedcase;"), "");
        const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), "--entities=" + c.entities});
        EXPECT_EQ(run.code, c.code) << c.entities << "\n" << run.out << run.err;
        EXPECT_TRUE(has(run.out + run.err, c.message)) << c.entities << "\n" << run.out << run.err;
        if (c.code == 2) {
            EXPECT_TRUE(has(run.err, " --usage' for more information.")) << run.err;
            EXPECT_FALSE(has(run.out, "Exception")) << run.out;
        }
        EXPECT_EQ(sql(dst, "SELECT count(*) FROM u; SELECT count(*) FROM mixedcase;"), c.rows) << c.entities;
    }
    ASSERT_EQ(sql(dst, "DELETE FROM mixedcase;"), "");
    const Outcome run = rowferry({"--source=" + sqlite(src), "--destination=" + sqlite(dst), "--entities=t=u;MixedCase"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sql(dst, "SELECT * FROM u ORDER BY id; SELECT * FROM mixedcase;"),
              "1|one|spaced|1.5|7\n2|NULL|NULL|NULL|NULL\n5|five\n");
}

// Without --entities the shorter table list is copied; an empty one, or a table the other side
// lacks, fails the run, saying what each side lists.
TEST_F(RowferryRun, FailsWhenNoTableIsLeftToCopy)
{
    ASSERT_EQ(sql(src, "CREATE TABLE a (x INTEGER); CREATE TABLE b (x INTEGER); INSERT INTO a VALUES (1);"), "");
    const std::string empty = dir + "/empty.sqlite3";
    const std::string other = dir + "/other.sqlite3";
    ASSERT_EQ(sql(empty, "CREATE TABLE z (x INTEGER); DROP TABLE z;"), "");
    ASSERT_EQ(sql(other, "CREATE TABLE A (x INTEGER); CREATE TABLE c (x INTEGER);"), "");
    struct Case {
        std::string source, destination, message;
    };
    const Case cases[] = {
        {sqlite(src), sqlite(empty), "No table to copy: the source lists a, b; the destination lists none"},
        {sqlite(empty), sqlite(src), "No table to copy: the source lists none; the destination lists a, b"},
        {sqlite(src), sqlite(other), "The source has no table c (the source lists a, b)"},
    };
    for (const Case& c : cases) {
        const Outcome run = rowferry({"--source=" + c.source, "--destination=" + c.destination});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(run.err, c.message)) << run.out << run.err;
        EXPECT_FALSE(has(run.out, "rows transfered")) << run.out;
    }
    EXPECT_EQ(sql(other, "SELECT count(*) FROM A;"), "0\n");
}

// An output that takes nothing (closed, a full disk, a reader gone while SIGPIPE is ignored) fails the
// run with the system's reason on standard error: no abort. The copy itself is whole where it ran.
TEST_F(RowferryRun, AnOutputThatTakesNothingFailsTheRunWithItsReason)
{
    fiveRows("CREATE TABLE t (x INTEGER);", "INSERT INTO t VALUES (1), (2);");
    const std::string copy = "'" + program() + "' '--source=" + sqlite(src) + "' '--destination=" + sqlite(dst) +
                             "' --entities=t --verbose";
    const struct {
        std::string script;  // around the copy, %C
        const char* reason;
    } cases[] = {
        {"exec %C >&-", "Bad file descriptor (errno=9)"},
        {"exec %C >/dev/full", "No space left on device (errno=28)"},
        // A pipe without a reader left: its one reader, opened for reading and writing, is closed.
        {"trap '' PIPE; mkfifo '" + dir + "/fifo'; exec 4<>'" + dir + "/fifo' 5>'" + dir + "/fifo' 4<&-; %C >&5",
         "Broken pipe (errno=32)"},
        {"exec '" + program() + "' --help >/dev/full", "No space left on device (errno=28)"},
    };
    for (const auto& c : cases) {
        std::string script = c.script;
        if (const size_t at = script.find("%C"); at != std::string::npos)
            script.replace(at, 2, copy);
        SCOPED_TRACE(script);
        const Outcome run = runProgram("/bin/bash", {"-c", script}, dir);
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_TRUE(has(run.err, c.reason)) << run.err;
        EXPECT_FALSE(has(run.err, "terminate called")) << run.err;
        EXPECT_FALSE(leakReported(run.err)) << run.err;
    }
}

}  // namespace
