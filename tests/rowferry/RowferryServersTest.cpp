// The Rowferry program between every pair of databases the tests can run: SQLite files, a PostgreSQL
// and a MariaDB server (started around the test by scripts/pg-server and scripts/mariadb-server), a
// Firebird file on the embedded engine and an SQLite file behind the SQLite ODBC driver. Tables are
// made and checked with each database's own client (sqlite3, psql, mariadb, isql-fb).
#include "zrn/Config.h"

#include "tests/OutsidePrograms.h"
#include "tests/ProgramRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

using program_test::Outcome;
using program_test::runProgram;
using program_test::shellOutput;

std::string program() { return program_test::programPath("Rowferry"); }

using program_test::has;

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string entry(const std::string& connStr, const std::string& key) { return program_test::connEntry(connStr, key); }

// text with every from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* const odbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
const char* const kPsqlOdbc = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so";

// One database: how Rowferry reaches it and how its own client runs a script on it.
// A file database copies from one file into another (SQLite locks a file a reader holds).
struct Database {
    std::string name;
    std::string conn;    // holds "Tricky Tab", the source
    std::string toConn;  // holds "Tricky Copy", the destination
    std::function<std::string(const std::string&)> run;
    std::function<std::string(const std::string&)> toRun;
    std::string schema;  // CREATE TABLE for the table "%T"
    std::string rows;    // the rows of "Tricky Tab"
    std::string check;   // the rows of "Tricky Copy", one line each: id|text|bigint|double|numeric|date|ts|time|hex
    std::string arrives; // what check shows after a copy
};

class RowferryServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        pg = env("ZRN_TEST_PG");
        my = env("ZRN_TEST_MARIADB");
        if (pg.empty() || my.empty())
            GTEST_SKIP() << "no test servers (run through scripts/pg-server run scripts/mariadb-server run)";
        char pattern[] = "/tmp/rowferry-servers.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (const char* sub : {"/fblock", "/fbtmp"})
            ASSERT_EQ(system(("mkdir -p '" + dir + sub + "'").c_str()), 0);
        setenv("FIREBIRD_LOCK", (dir + "/fblock").c_str(), 1);
        setenv("FIREBIRD_TMP", (dir + "/fbtmp").c_str(), 1);
        std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDriver=" << odbcDriver << "\nDontDLClose=1\n";
        std::ofstream(dir + "/odbc.ini") << "";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        reset("DROP TABLE IF EXISTS \"Tricky Tab\"; DROP TABLE IF EXISTS \"Tricky Copy\";");
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Runs a script through a shell command reading it on its standard input.
    std::string script(const std::string& command, const std::string& text)
    {
        const std::string path = dir + "/script.sql";
        std::ofstream(path, std::ios::binary) << text;
        return shellOutput(command + " < '" + path + "' 2>&1");
    }
    std::string psql(const std::string& text) { return psqlAs(entry(pg, "USER"), entry(pg, "PASSWORD"), text); }
    std::string psqlAs(const std::string& user, const std::string& password, const std::string& text)
    {
        return script("PGPASSWORD='" + password + "' psql -AtqX -v ON_ERROR_STOP=1 -F '|' -P null=NULL -h " +
                          entry(pg, "SERVER") + " -p " + entry(pg, "PORT") + " -U " + user + " -d " +
                          entry(pg, "DATABASE"),
                      "SET client_min_messages TO warning;\n" + text);
    }
    std::string mariadb(const std::string& text)
    {
        const std::string out =
            script("mariadb --no-defaults --default-character-set=utf8mb4 -N -B -h " + entry(my, "SERVER") + " -P " +
                       entry(my, "PORT") + " -u " + entry(my, "USER") + " -p'" + entry(my, "PASSWORD") + "' " +
                       entry(my, "DATABASE"),
                   text);
        return replaced(out, "\t", "|");
    }
    std::string sqlite(const std::string& file, const std::string& text)
    {
        return script("sqlite3 -batch -bail -separator '|' -nullvalue NULL '" + file + "'", text);
    }
    // isql pads its columns and separates rows by blank lines: each line is trimmed, blank ones dropped.
    std::string isql(const std::string& file, const std::string& text)
    {
        const std::string out = script("isql-fb -q -ch UTF8 -b '" + file + "' -user SYSDBA -password x",
                                       "SET HEADING OFF;\n" + text + "\nCOMMIT;\n");
        std::string lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty())
                lines += line + "\n";
        }
        return lines;
    }

    // Empties the test database of each server of the tables a test made.
    void reset(const std::string& drops)
    {
        ASSERT_EQ(psql(drops), "");
        ASSERT_EQ(mariadb(replaced(drops, "\"", "`")), "");
    }

    std::vector<Database> databases();
    // Makes the Firebird file of databases().
    void createFirebird()
    {
        ASSERT_EQ(script("isql-fb -q -ch UTF8", "CREATE DATABASE '" + dir + "/matrix.fdb' USER 'SYSDBA' PASSWORD 'x'"
                                                 " PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\nCOMMIT;\n"),
                  "");
    }
    Outcome rowferry(const std::vector<std::string>& args) { return runProgram(program(), args, dir); }
    // Registers psqlODBC and gives the connection string of the PostgreSQL server through it.
    std::string psqlOdbc()
    {
        std::ofstream(dir + "/odbcinst.ini", std::ios::app) << "[PostgreSQL]\nDriver=" << kPsqlOdbc << "\nDontDLClose=1\n";
        return "DRIVER={PostgreSQL};SERVER=" + entry(pg, "SERVER") + ";PORT=" + entry(pg, "PORT") + ";DATABASE=" +
               entry(pg, "DATABASE") + ";UID=" + entry(pg, "USER") + ";PWD={" + entry(pg, "PASSWORD") + "}";
    }

    std::string pg, my, dir;
};

const char* const expected =
    "1|Grüße 😀 \"q\" 's|9223372036854775807|2.25|12345.67|2024-02-29|2024-01-15 10:20:30.1234|23:59:59|00FF10\n"
    "2|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL\n"
    "3||-9223372036854775808|-0.5|-0.01|1970-01-01|1999-12-31 23:59:59.0001|00:00:00|\n";

std::string forTable(std::string text, const std::string& table)
{
    return replaced(text, "%T", table);
}

// The error line of a failed run, and the cause lines that follow it.
std::string errorLine(const std::string& err)
{
    const size_t at = err.find("Copy of table ");
    return at == std::string::npos ? err : err.substr(at, err.find('\n', at) - at);
}
std::string causeLines(const std::string& err)
{
    const size_t at = err.find("Copy of table ");
    const size_t next = at == std::string::npos ? std::string::npos : err.find('\n', at);
    // Debug builds then list the library's objects still held at the exit.
    return next == std::string::npos ? "" : err.substr(next + 1, err.find("Global memory leak!") - next - 1);
}

std::vector<Database> RowferryServers::databases()
{
    const std::string sqliteSchema =
        "CREATE TABLE \"%T\" (id INTEGER PRIMARY KEY, \"My Col\" VARCHAR(100), \"select\" BIGINT, \"Größe\" DOUBLE,"
        " \"CamelCase\" NUMERIC(12,2), d DATE, ts TIMESTAMP, t TIME, b BLOB);\n";
    const std::string sqliteRows =
        "INSERT INTO \"Tricky Tab\" VALUES (1, 'Grüße 😀 \"q\" ''s', 9223372036854775807, 2.25, '12345.67',"
        " '2024-02-29', '2024-01-15 10:20:30.1234', '23:59:59', X'00FF10'),"
        " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        " (3, '', -9223372036854775808, -0.5, '-0.01', '1970-01-01', '1999-12-31 23:59:59.0001', '00:00:00', X'');\n";
    const std::string sqliteCheck =
        "SELECT id, \"My Col\", \"select\", \"Größe\", \"CamelCase\", substr(d, 1, 10), substr(ts, 1, 24),"
        " substr(t, 1, 8), CASE WHEN b IS NULL THEN 'NULL' ELSE hex(b) END FROM \"Tricky Copy\" ORDER BY id;\n";
    const std::string fbFile = dir + "/matrix.fdb";
    auto sqliteFile = [this](const std::string& file) {
        return [this, file](const std::string& s) { return sqlite(dir + "/" + file, s); };
    };
    const auto onPg = [this](const std::string& s) { return psql(s); };
    const auto onMy = [this](const std::string& s) { return mariadb(s); };
    const auto onFb = [this, fbFile](const std::string& s) { return isql(fbFile, s); };
    std::vector<Database> list;
    list.push_back({"SQLite", "DRIVER=ZRNSQLite3;DATABASE=" + dir + "/src.sqlite3",
                    "DRIVER=ZRNSQLite3;DATABASE=" + dir + "/dst.sqlite3", sqliteFile("src.sqlite3"),
                    sqliteFile("dst.sqlite3"), sqliteSchema, sqliteRows, sqliteCheck, expected});
    list.push_back({"PostgreSQL", pg, pg, onPg, onPg,
                    "CREATE TABLE \"%T\" (id int4 PRIMARY KEY, \"My Col\" varchar(100), \"select\" int8,"
                    " \"Größe\" float8, \"CamelCase\" numeric(12,2), d date, ts timestamp, t time, b bytea);\n",
                    "INSERT INTO \"Tricky Tab\" VALUES (1, 'Grüße 😀 \"q\" ''s', 9223372036854775807, 2.25, 12345.67,"
                    " '2024-02-29', '2024-01-15 10:20:30.1234', '23:59:59', '\\x00ff10'),"
                    " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
                    " (3, '', -9223372036854775808, -0.5, -0.01, '1970-01-01', '1999-12-31 23:59:59.0001',"
                    " '00:00:00', '');\n",
                    "SELECT id, \"My Col\", \"select\", \"Größe\", \"CamelCase\", to_char(d, 'YYYY-MM-DD'),"
                    " to_char(ts, 'YYYY-MM-DD HH24:MI:SS.FF4'), to_char(t, 'HH24:MI:SS'), upper(encode(b, 'hex'))"
                    " FROM \"Tricky Copy\" ORDER BY id;\n",
                    expected});
    list.push_back({"MariaDB", my, my, onMy, onMy,
                    "CREATE TABLE `%T` (id INT PRIMARY KEY, `My Col` VARCHAR(100), `select` BIGINT, `Größe` DOUBLE,"
                    " `CamelCase` DECIMAL(12,2), d DATE, ts DATETIME(6), t TIME, b BLOB) CHARACTER SET utf8mb4;\n",
                    "INSERT INTO `Tricky Tab` VALUES (1, 'Grüße 😀 \"q\" ''s', 9223372036854775807, 2.25, 12345.67,"
                    " '2024-02-29', '2024-01-15 10:20:30.1234', '23:59:59', X'00FF10'),"
                    " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
                    " (3, '', -9223372036854775808, -0.5, -0.01, '1970-01-01', '1999-12-31 23:59:59.0001',"
                    " '00:00:00', X'');\n",
                    "SELECT id, `My Col`, `select`, `Größe`, `CamelCase`, DATE_FORMAT(d, '%Y-%m-%d'),"
                    " LEFT(DATE_FORMAT(ts, '%Y-%m-%d %H:%i:%s.%f'), 24), TIME_FORMAT(t, '%H:%i:%s'), HEX(b)"
                    " FROM `Tricky Copy` ORDER BY id;\n",
                    expected});
    const std::string fb = "DRIVER=ZRNFirebird;DATABASE=" + fbFile + ";USER=SYSDBA;PASSWORD=x";
    list.push_back({"Firebird", fb, fb, onFb, onFb,
                    "CREATE TABLE \"%T\" (ID INTEGER NOT NULL PRIMARY KEY, \"My Col\" VARCHAR(100), \"select\" BIGINT,"
                    " \"Größe\" DOUBLE PRECISION, \"CamelCase\" NUMERIC(12,2), D DATE, TS TIMESTAMP, T TIME,"
                    " B BLOB SUB_TYPE BINARY);\n",
                    "INSERT INTO \"Tricky Tab\" VALUES (1, 'Grüße 😀 \"q\" ''s', 9223372036854775807, 2.25, 12345.67,"
                    " '2024-02-29', '2024-01-15 10:20:30.1234', '23:59:59', x'00FF10');\n"
                    "INSERT INTO \"Tricky Tab\" (ID) VALUES (2);\n"
                    "INSERT INTO \"Tricky Tab\" VALUES (3, '', -9223372036854775807 - 1, -0.5, -0.01, '1970-01-01',"
                    " '1999-12-31 23:59:59.0001', '00:00:00', CAST('' AS BLOB SUB_TYPE BINARY));\n",
                    "SELECT ID || '|' || COALESCE(\"My Col\", 'NULL') || '|' || COALESCE(CAST(\"select\" AS VARCHAR(25)), 'NULL')"
                    " || '|' || COALESCE(TRIM(TRAILING '0' FROM CAST(CAST(\"Größe\" AS NUMERIC(18,4)) AS VARCHAR(30))), 'NULL')"
                    " || '|' || COALESCE(CAST(\"CamelCase\" AS VARCHAR(20)), 'NULL') || '|' || COALESCE(CAST(D AS VARCHAR(10)), 'NULL')"
                    " || '|' || COALESCE(CAST(TS AS VARCHAR(24)), 'NULL') || '|'"
                    " || COALESCE(SUBSTRING(CAST(T AS VARCHAR(13)) FROM 1 FOR 8), 'NULL') || '|'"
                    " || CASE WHEN B IS NULL THEN 'NULL' WHEN OCTET_LENGTH(B) = 0 THEN ''"
                    " WHEN CAST(B AS VARCHAR(3) CHARACTER SET OCTETS) = x'00FF10' THEN '00FF10' ELSE 'other' END"
                    " FROM \"Tricky Copy\" ORDER BY ID;\n",
                    expected});
    EXPECT_TRUE(zrn_test::libraries({{odbcDriver, "libsqliteodbc"}}));
    list.push_back({"ODBC", "DRIVER={SQLite3};Database=" + dir + "/src.odbc.sqlite3",
                        "DRIVER={SQLite3};Database=" + dir + "/dst.odbc.sqlite3", sqliteFile("src.odbc.sqlite3"),
                        sqliteFile("dst.odbc.sqlite3"), sqliteSchema, sqliteRows, sqliteCheck,
                        // The SQLite ODBC driver writes time stamps to the millisecond.
                        replaced(replaced(expected, "30.1234", "30.123"),
                                           "59.0001", "59.000")});
    return list;
}

// One mixed table (a spaced name, a reserved word, mixed case, a non-ASCII name; texts, integers at
// both ends, floats, numerics, dates, time stamps, times, blobs empty and NULL) copied from every
// database to every database, each arriving value checked. One case per source (its index in
// databases()), so that they can run side by side.
class RowferryServersEachSource : public RowferryServers, public ::testing::WithParamInterface<size_t> {};
INSTANTIATE_TEST_SUITE_P(EachSource, RowferryServersEachSource, ::testing::Range<size_t>(0, 5));

TEST_P(RowferryServersEachSource, CopiesOneMixedTableFromEveryDatabaseToEveryDatabase)
{
    std::vector<Database> list = databases();
    ASSERT_LT(GetParam(), list.size());
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    // A row of an earlier run in each destination table, which --truncate removes.
    for (const Database& db : list) {
        ASSERT_EQ(db.run(forTable(db.schema, "Tricky Tab") + db.rows), "") << db.name;
        std::string earlier = "INSERT INTO \"Tricky Copy\" (id) VALUES (99);\n";
        if (db.name == "MariaDB")
            earlier = replaced(earlier, "\"", "`");
        ASSERT_EQ(db.toRun(forTable(db.schema, "Tricky Copy") + earlier), "") << db.name;
    }
    const Database& from = list[GetParam()];
    for (const Database& to : list) {
        const Outcome run = rowferry({"--source=" + from.conn, "--destination=" + to.toConn, "--truncate",
                                      "--entities=Tricky Tab=Tricky Copy"});
        EXPECT_EQ(run.code, 0) << from.name << " -> " << to.name << "\n" << run.out << run.err;
        EXPECT_TRUE(has(run.out, "Tricky Tab [3 rows transfered.")) << run.out;
        EXPECT_EQ(to.toRun(to.check), to.arrives) << from.name << " -> " << to.name << "\n" << run.out << run.err;
    }
}

// A table copied onto itself (the same server, database and table on both sides) is refused before a
// row is read, with or without --truncate: the source's read would otherwise hold the lock the
// emptying waits for (PostgreSQL, MariaDB) or read the rows the copy writes. Run under a generous
// deadline, so that a wait shows as a failure instead of a hung test.
TEST_F(RowferryServers, RefusesToCopyATableOntoItself)
{
    std::vector<Database> list = databases();
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    for (const Database& db : list) {
        ASSERT_EQ(db.run(forTable(db.schema, "Tricky Tab") + db.rows), "") << db.name;
        // The same file written another way is the same database.
        std::string same = replaced(db.conn, dir + "/", dir + "/./");
        for (const char* truncate : {"--truncate", "--verbose"}) {
            const Outcome run = runProgram("/usr/bin/timeout", {"120", program(), "--source=" + db.conn,
                                                                "--destination=" + same, truncate,
                                                                "--entities=Tricky Tab"}, dir);
            EXPECT_EQ(run.code, 1) << db.name << " " << truncate << "\n" << run.out << run.err;
            EXPECT_TRUE(has(run.err, "Table Tricky Tab: the source and the destination are the same table"))
                << db.name << "\n" << run.out << run.err;
            EXPECT_FALSE(has(run.out, "rows transfered")) << db.name << "\n" << run.out;
        }
        const std::string table = db.name == "MariaDB" ? "`Tricky Tab`" : "\"Tricky Tab\"";
        EXPECT_EQ(replaced(db.run("SELECT count(*) FROM " + table + ";\n"), " ", ""), "3\n") << db.name;
    }
}

// Two roles of one PostgreSQL database, each with a table people of its own (the test role's in public,
// the other's in the schema of its name, first on its search path): a copy between them runs; the
// same table, named alike or two ways, by one role or two, is refused before a row is read.
TEST_F(RowferryServers, TellsTablesOfOneNameInTwoSchemasApart)
{
    const std::string other = "rowferry_other";
    ASSERT_EQ(psql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '" + other + "') THEN"
                   " CREATE ROLE " + other + " LOGIN PASSWORD 'opass'; END IF; END $$;"
                   "GRANT CREATE ON DATABASE " + entry(pg, "DATABASE") + " TO " + other + ";"
                   "DROP TABLE IF EXISTS people; CREATE TABLE people (id int4 PRIMARY KEY, name text);"
                   "INSERT INTO people VALUES (1, 'one'), (2, 'two'); GRANT SELECT ON people TO " + other + ";"),
              "");
    ASSERT_EQ(psqlAs(other, "opass",
                     "DROP SCHEMA IF EXISTS " + other + " CASCADE; CREATE SCHEMA " + other + ";"
                     "CREATE TABLE people (id int4 PRIMARY KEY, name text); INSERT INTO people VALUES (9, 'old');"
                     "GRANT USAGE ON SCHEMA " + other + " TO " + entry(pg, "USER") + ";"
                     "GRANT SELECT ON people TO " + entry(pg, "USER") + ";"),
              "");
    const std::string second = replaced(replaced(pg, "USER=" + entry(pg, "USER"), "USER=" + other),
                                        "PASSWORD=" + entry(pg, "PASSWORD"), "PASSWORD=opass");
    Outcome run = rowferry({"--source=" + pg, "--destination=" + second, "--entities=people", "--truncate"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psqlAs(other, "opass", "SELECT id, name FROM people ORDER BY id;"), "1|one\n2|two\n");
    struct Case {
        std::string source, destination, entities;
    };
    const Case same[] = {
        {second, second, "people"},
        {pg, second, other + ".people=people"},
        {second, pg, "public.people=people"},
        {pg, pg, "people=\"public\".\"people\""},
    };
    for (const Case& c : same) {
        for (const char* truncate : {"--truncate", "--verbose"}) {
            run = runProgram("/usr/bin/timeout", {"120", program(), "--source=" + c.source, "--destination=" + c.destination,
                                               "--entities=" + c.entities, truncate},
                          dir);
            EXPECT_EQ(run.code, 1) << c.entities << "\n" << run.out << run.err;
            EXPECT_TRUE(has(run.err, "the source and the destination are the same table")) << c.entities << "\n" << run.err;
            EXPECT_FALSE(has(run.out, "rows transfered")) << run.out;
        }
    }
    EXPECT_EQ(psql("SELECT count(*) FROM public.people; SELECT count(*) FROM " + other + ".people;"), "2\n2\n");
    run = rowferry({"--source=" + second, "--destination=" + pg, "--entities=people", "--truncate"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT id, name FROM people ORDER BY id;"), "1|one\n2|two\n");
    ASSERT_EQ(psqlAs(other, "opass", "DROP SCHEMA " + other + " CASCADE;"), "");
    ASSERT_EQ(psql("DROP TABLE people;"), "");
}

// --truncate and a copy that fails at its second row (a NULL for a NOT NULL column). Without --rows the
// table is emptied in the copy's transaction where the destination can undo that (SQLite's DELETE,
// PostgreSQL's TRUNCATE), so the failure leaves the rows it had; MariaDB's TRUNCATE commits by itself,
// and the message says the table was emptied, as it does with --rows, whose batches commit. An empty
// source empties the table; an emptying that fails says so and keeps the rows.
TEST_F(RowferryServers, AFailedCopyWithTruncateKeepsTheRowsOrSaysTheyAreGone)
{
    const std::string src = dir + "/keep.sqlite3", dst = dir + "/keep-dst.sqlite3";
    ASSERT_EQ(sqlite(src, "CREATE TABLE keep (id INTEGER, v TEXT); INSERT INTO keep VALUES (1, 'a'), (2, NULL), (3, 'c');"
                          "CREATE TABLE blank (id INTEGER, v TEXT); CREATE TABLE locked (id INTEGER, v TEXT);"
                          "INSERT INTO locked VALUES (1, 'a');"),
              "");
    const std::string schema = "CREATE TABLE keep (id INT PRIMARY KEY, v VARCHAR(10) NOT NULL);"
                               "CREATE TABLE blank (id INT PRIMARY KEY, v VARCHAR(10) NOT NULL);"
                               "CREATE TABLE locked (id INT PRIMARY KEY, v VARCHAR(10) NOT NULL);";
    ASSERT_EQ(sqlite(dst, schema + "CREATE TRIGGER stay BEFORE DELETE ON locked BEGIN SELECT RAISE(ABORT, 'rows stay'); END;"),
              "");
    reset("DROP TABLE IF EXISTS pins; DROP TABLE IF EXISTS keep; DROP TABLE IF EXISTS blank;"
          " DROP TABLE IF EXISTS locked;");
    ASSERT_EQ(psql(schema + "CREATE TABLE pins (id int4 REFERENCES locked (id));"), "");
    ASSERT_EQ(mariadb(replaced(schema, ");", ") ENGINE=InnoDB;")), "");
    struct Destination {
        std::string name, conn;
        std::function<std::string(const std::string&)> run;
        bool undone;  // the emptying is undone with the failed copy
    };
    const Destination destinations[] = {
        {"SQLite", "DRIVER=ZRNSQLite3;DATABASE=" + dst, [&](const std::string& s) { return sqlite(dst, s); }, true},
        {"PostgreSQL", pg, [&](const std::string& s) { return psql(s); }, true},
        {"MariaDB", my, [&](const std::string& s) { return mariadb(s); }, false},
    };
    const std::string source = "--source=DRIVER=ZRNSQLite3;DATABASE=" + src;
    const std::string gone = "; the table was emptied first (--truncate, committed on its own): its earlier rows are gone";
    for (const Destination& to : destinations) {
        const std::string fill = "DELETE FROM keep; INSERT INTO keep VALUES (7, 'x'), (8, 'y'), (9, 'z');";
        ASSERT_EQ(to.run(fill), "") << to.name;
        Outcome run = rowferry({source, "--destination=" + to.conn, "--entities=keep", "--truncate"});
        EXPECT_EQ(run.code, 1) << to.name << run.out << run.err;
        EXPECT_EQ(errorLine(run.err), "Copy of table keep failed at row 2, column v; 0 rows committed before" +
                                          (to.undone ? "" : gone))
            << to.name << run.err;
        EXPECT_EQ(to.run("SELECT count(*) FROM keep;"), to.undone ? "3\n" : "0\n") << to.name;

        ASSERT_EQ(to.run(fill), "") << to.name;
        run = rowferry({source, "--destination=" + to.conn, "--entities=keep", "--truncate", "--rows=1"});
        EXPECT_EQ(run.code, 1) << to.name << run.out << run.err;
        EXPECT_EQ(errorLine(run.err), "Copy of table keep failed at row 2, column v; 1 rows committed before" + gone)
            << to.name << run.err;
        EXPECT_EQ(to.run("SELECT id FROM keep;"), "1\n") << to.name;

        ASSERT_EQ(to.run("INSERT INTO blank VALUES (7, 'x');"), "") << to.name;
        run = rowferry({source, "--destination=" + to.conn, "--entities=blank", "--truncate"});
        EXPECT_EQ(run.code, 0) << to.name << run.out << run.err;
        EXPECT_EQ(to.run("SELECT count(*) FROM blank;"), "0\n") << to.name;
    }
    // SQLite's trigger and PostgreSQL's foreign key refuse the emptying itself.
    for (size_t i = 0; i < 2; ++i) {
        const Destination& to = destinations[i];
        ASSERT_EQ(to.run("INSERT INTO locked VALUES (7, 'x');"), "") << to.name;
        const Outcome run = rowferry({source, "--destination=" + to.conn, "--entities=locked", "--truncate"});
        EXPECT_EQ(run.code, 1) << to.name << run.out << run.err;
        EXPECT_EQ(errorLine(run.err),
                  "Copy of table locked failed: emptying the table (--truncate) failed; no row was copied")
            << to.name << run.err;
        EXPECT_TRUE(has(run.err, i == 0 ? "rows stay" : "cannot truncate a table referenced in a foreign key"))
            << run.err;
        EXPECT_EQ(to.run("SELECT id FROM locked;"), "7\n") << to.name;
    }
    // Copies without --entities take every table both servers have.
    reset("DROP TABLE IF EXISTS pins; DROP TABLE keep; DROP TABLE blank; DROP TABLE locked;");
}

// A value the destination refuses with a message that names no column (PostgreSQL's input syntax and
// encoding errors, Firebird's conversion errors): the copy finds the column by casting the row's values
// one at a time to their column's type (or storing each in a temporary table of that type, PostgreSQL's
// cast to varchar(n) cutting a longer text), names it with both types, and leaves no row of the probes.
TEST_F(RowferryServers, FindsTheColumnOfAValueTheServerRefusesWithoutNamingIt)
{
    const std::string src = dir + "/probe.sqlite3";
    ASSERT_EQ(sqlite(src, "CREATE TABLE probe (id INTEGER, a TEXT, b TEXT, c TEXT);"), "");
    reset("DROP TABLE IF EXISTS probe;");
    ASSERT_EQ(psql("CREATE TABLE probe (id int4, a text, b int8, c varchar(3));"), "");
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string fbFile = dir + "/matrix.fdb";
    ASSERT_EQ(isql(fbFile, "CREATE TABLE probe (ID INTEGER, A VARCHAR(3), B NUMERIC(10,2), C DATE);"), "");
    const std::string fb = "DRIVER=ZRNFirebird;DATABASE=" + fbFile + ";USER=SYSDBA;PASSWORD=x";
    struct Case {
        std::string to;
        std::string row;     // the source's second row; the first is (1, 'ab', '42', '1')
        std::string column;  // "" when the column is not found
        std::string types;
    };
    const Case cases[] = {
        {pg, "(2, 'ok', '4_2', 'x')", "b", "Column b: TEXT of the source into bigint of the destination"},
        {pg, "(2, 'a' || char(0) || 'b', '7', 'x')", "a", "Column a: TEXT of the source into text of the destination"},
        {pg, "(2, 'ok', '7', 'long')", "c", "Column c: TEXT of the source into character varying(3) of the destination"},
        {fb, "(2, 'long', '7', NULL)", "a", "Column a: TEXT of the source into VARCHAR(3) of the destination"},
        {fb, "(2, 'ok', '7', '0000-06-15')", "c", "Column c: TEXT of the source into DATE of the destination"},
    };
    for (const Case& c : cases) {
        const bool onPg = c.to == pg;
        for (const char* rows : {"--rows=1", "--rows=0"}) {
            SCOPED_TRACE(c.row + " " + rows);
            ASSERT_EQ(sqlite(src, "DELETE FROM probe; INSERT INTO probe VALUES (1, 'ab', '42', " +
                                      std::string(onPg ? "'x'" : "'2024-01-01'") + "), " + c.row + ";"),
                      "");
            ASSERT_EQ(onPg ? psql("DELETE FROM probe;") : isql(fbFile, "DELETE FROM probe;"), "");
            const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + c.to,
                                          "--entities=probe", rows});
            const bool batches = std::string(rows) == "--rows=1";
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_EQ(errorLine(run.err), "Copy of table probe failed at row 2" +
                                              (c.column.empty() ? "" : ", column " + c.column) + "; " +
                                              (batches ? "1" : "0") + " rows committed before")
                << run.err;
            if (!c.types.empty()) {
                EXPECT_TRUE(has(run.err, c.types)) << run.err;
            }
            EXPECT_EQ(onPg ? psql("SELECT count(*) FROM probe;")
                           : isql(fbFile, "SELECT 'n=' || count(*) FROM probe;"),
                      onPg ? (batches ? "1\n" : "0\n") : (batches ? "n=1\n" : "n=0\n"));
        }
    }
    ASSERT_EQ(psql("DROP TABLE probe;"), "");
}

// The column finder acts on nothing of the destination: into a table with a BEFORE INSERT trigger that
// raises on an empty e, a NOT NULL key and an identity column, a row the trigger refuses names no
// column (no conversion happened: the server's message is the cause), and a value its column refuses
// is named with both types. After each failed copy the table holds the rows committed before and its
// identity goes on where the failed row's own INSERTs left it: PostgreSQL and Firebird draw the
// failed row's value before its trigger runs, once for each time the row is tried (PostgreSQL at
// --rows=2: in a load, then alone); no probe draws one.
TEST_F(RowferryServers, TheColumnFinderLeavesTheDestinationAsItWas)
{
    const std::string src = dir + "/guarded.sqlite3", dst = dir + "/guarded-dst.sqlite3";
    ASSERT_EQ(sqlite(dst, "CREATE TABLE guarded (id INTEGER PRIMARY KEY AUTOINCREMENT, k INTEGER NOT NULL UNIQUE,"
                          " v INTEGER, e TEXT) STRICT;"
                          "CREATE TRIGGER guard BEFORE INSERT ON guarded WHEN NEW.e = ''"
                          " BEGIN SELECT RAISE(ABORT, 'e may not be empty'); END;"),
              "");
    reset("DROP TABLE IF EXISTS guarded;");
    ASSERT_EQ(psql("CREATE TABLE guarded (id int4 GENERATED ALWAYS AS IDENTITY, k int4 NOT NULL PRIMARY KEY,"
                   " v int8, e text);"
                   "CREATE OR REPLACE FUNCTION guard() RETURNS trigger LANGUAGE plpgsql AS"
                   " $$BEGIN IF NEW.e = '' THEN RAISE EXCEPTION 'e may not be empty'; END IF; RETURN NEW; END$$;"
                   "CREATE TRIGGER guard BEFORE INSERT ON guarded FOR EACH ROW EXECUTE FUNCTION guard();"),
              "");
    ASSERT_EQ(mariadb("CREATE TABLE guarded (id INT AUTO_INCREMENT UNIQUE, k INT NOT NULL PRIMARY KEY, v BIGINT,"
                      " e TEXT) ENGINE=InnoDB;"
                      "\nDELIMITER //\nCREATE TRIGGER guard BEFORE INSERT ON guarded FOR EACH ROW IF NEW.e = '' THEN"
                      " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'e may not be empty'; END IF//\nDELIMITER ;\n"),
              "");
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string fbFile = dir + "/matrix.fdb";
    ASSERT_EQ(isql(fbFile, "CREATE TABLE guarded (id INTEGER GENERATED BY DEFAULT AS IDENTITY,"
                           " k INTEGER NOT NULL PRIMARY KEY, v VARCHAR(3), e VARCHAR(10));"
                           "CREATE EXCEPTION empty_e 'e may not be empty';\nSET TERM ^ ;\n"
                           "CREATE TRIGGER guard FOR guarded BEFORE INSERT AS BEGIN"
                           " IF (NEW.e = '') THEN EXCEPTION empty_e; END^\nSET TERM ; ^"),
              "");
    struct Destination {
        std::string name, conn;
        std::function<std::string(const std::string&)> run;
        std::string refused;  // a value v refuses
        std::string types;    // v's types, as the failure names them
        int triggerDraws[2];  // identity values the failed row's own INSERTs draw before its trigger runs,
                              // at --rows=1 and --rows=2
    };
    const Destination destinations[] = {
        {"SQLite", "DRIVER=ZRNSQLite3;DATABASE=" + dst, [&](const std::string& s) { return sqlite(dst, s); }, "4_2",
         "Column v: TEXT of the source into INTEGER of the destination", {0, 0}},
        {"PostgreSQL", pg, [&](const std::string& s) { return psql(s); }, "4_2",
         "Column v: TEXT of the source into bigint of the destination", {1, 2}},
        {"MariaDB", my, [&](const std::string& s) { return mariadb(s); }, "4_2",
         "Column v: TEXT of the source into bigint of the destination", {0, 0}},
        {"Firebird", "DRIVER=ZRNFirebird;DATABASE=" + fbFile + ";USER=SYSDBA;PASSWORD=x",
         [&](const std::string& s) { return isql(fbFile, s); }, "long",
         "Column v: TEXT of the source into VARCHAR(3) of the destination", {1, 1}},
    };
    for (const Destination& to : destinations) {
        for (const bool trigger : {true, false}) {
            for (const char* rows : {"1", "2"}) {
                SCOPED_TRACE(to.name + (trigger ? " trigger" : " value") + " --rows=" + rows);
                ASSERT_EQ(sqlite(src, "DROP TABLE IF EXISTS guarded; CREATE TABLE guarded (k INTEGER, v TEXT, e TEXT);"
                                      "INSERT INTO guarded VALUES (1, '1', 'a'), (2, '2', 'b'), " +
                                          std::string(trigger ? "(3, '3', '')" : "(3, '" + to.refused + "', 'c')") +
                                          ";"),
                          "");
                // Emptied with the identity started again at 1.
                ASSERT_EQ(to.run(to.name == "SQLite"     ? "DELETE FROM guarded; DELETE FROM sqlite_sequence;"
                                 : to.name == "Firebird" ? "DELETE FROM guarded; ALTER TABLE guarded ALTER id RESTART;"
                                 : to.name == "MariaDB"  ? "TRUNCATE TABLE guarded;"
                                                         : "TRUNCATE guarded RESTART IDENTITY;"),
                          "");
                const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + to.conn,
                                              "--entities=guarded(k,v,e)", std::string("--rows=") + rows});
                EXPECT_EQ(run.code, 1) << run.out << run.err;
                EXPECT_EQ(errorLine(run.err),
                          std::string("Copy of table guarded failed at row 3") + (trigger ? "" : ", column v") +
                              "; 2 rows committed before")
                    << run.err;
                EXPECT_EQ(has(run.err, " of the source into "), !trigger) << run.err;
                if (trigger) {
                    EXPECT_TRUE(has(run.err, "e may not be empty")) << run.err;
                } else {
                    EXPECT_TRUE(has(run.err, to.types)) << run.err;
                }
                // The rows committed before, and the identity where they and the failed row left it.
                const int draws = trigger ? to.triggerDraws[std::atoi(rows) - 1] : 0;
                EXPECT_EQ(std::regex_replace(to.run("INSERT INTO guarded (k, v, e) VALUES (9, NULL, 'z');"
                                 " SELECT k FROM guarded WHERE k < 9 ORDER BY k;"
                                 " SELECT id FROM guarded WHERE k = 9;"),
                                             std::regex("^ +", std::regex::multiline), ""),
                          "1\n2\n" + std::to_string(3 + draws) + "\n")
                    << run.err;
            }
        }
    }
    reset("DROP TABLE guarded; DROP FUNCTION IF EXISTS guard;");
}

// SIGINT or SIGTERM during a copy into PostgreSQL (sent once a batch is committed, while the next
// batch's wide rows are loaded slowly through a trigger, more of them than the connection buffers):
// the copy stops before its next row, gives up the load under way, rolls back its batch and says
// what it left as a failure does; the run prints its Finish line and ends by that signal. With
// --truncate the table keeps the batches committed before; where the emptying went in the copy's own
// transaction (--rows=0) the table keeps its earlier rows.
TEST_F(RowferryServers, ASignalStopsTheCopyAndSaysWhatItLeft)
{
    const std::string src = dir + "/signalled.sqlite3";
    ASSERT_EQ(sqlite(src, "CREATE TABLE signalled (k INTEGER, v TEXT);"
                          "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1500)"
                          " INSERT INTO signalled SELECT i, CASE WHEN i > 100 THEN printf('%.*c', 20000, 'x')"
                          " ELSE printf('row %d', i) END FROM s;"),
              "");
    reset("DROP TABLE IF EXISTS signalled;");
    ASSERT_EQ(psql("CREATE TABLE signalled (k int4 PRIMARY KEY, v text);"
                   "CREATE OR REPLACE FUNCTION slowly() RETURNS trigger LANGUAGE plpgsql AS"
                   " $$BEGIN IF NEW.k > 100 THEN PERFORM pg_sleep(0.003); END IF; RETURN NEW; END$$;"
                   "CREATE TRIGGER slowly BEFORE INSERT ON signalled FOR EACH ROW EXECUTE FUNCTION slowly();"),
              "");
    struct Case {
        int signal;
        const char* name;
        const char* rows;
    };
    for (const Case& c : {Case{SIGINT, "SIGINT", "100"}, Case{SIGTERM, "SIGTERM", "100"}, Case{SIGINT, "SIGINT", "0"}}) {
        SCOPED_TRACE(std::string(c.name) + " --rows=" + c.rows);
        ASSERT_EQ(psql("DELETE FROM signalled; INSERT INTO signalled VALUES (-2, 'earlier'), (-1, 'earlier');"), "");
        const bool batches = std::string(c.rows) != "0";
        // Signalled once a batch is committed; with one batch for all rows, once the rows are read.
        const Outcome run = runProgram(program(),
                                       {"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + pg,
                                        "--entities=signalled", "--truncate", "--verbose", std::string("--rows=") + c.rows},
                                       dir, {}, c.signal, batches ? "COMMIT 100\n" : "INSERT INTO");
        EXPECT_EQ(run.code, 128 + c.signal) << run.out << run.err;
        std::smatch stop;
        const std::string line = errorLine(run.err);
        ASSERT_TRUE(std::regex_match(line, stop, std::regex("Copy of table signalled stopped by " + std::string(c.name) +
                                                            " at row ([0-9]+); ([0-9]+) rows committed before(.*)")))
            << run.err;
        const int at = std::stoi(stop[1]), committed = std::stoi(stop[2]);
        EXPECT_EQ(causeLines(run.err), "") << run.err;
        EXPECT_TRUE(has(run.out, "\nFinish [")) << run.out;
        EXPECT_FALSE(has(run.out, "rows transfered")) << run.out;
        if (batches) {
            EXPECT_EQ(stop[3], "; the table was emptied first (--truncate, committed on its own): its earlier rows are gone");
            EXPECT_GE(committed, 100);
            EXPECT_LT(committed, 1500);
            EXPECT_EQ(committed % 100, 0);
            EXPECT_GT(at, committed);
            EXPECT_EQ(psql("SELECT count(*), coalesce(min(k), 0), coalesce(max(k), 0) FROM signalled;"),
                      std::to_string(committed) + "|1|" + std::to_string(committed) + "\n");
        } else {
            EXPECT_EQ(stop[3], "");
            EXPECT_EQ(committed, 0);
            EXPECT_EQ(psql("SELECT count(*), min(k), max(k) FROM signalled;"), "2|-2|-1\n");
        }
    }
    ASSERT_EQ(psql("DROP TABLE signalled; DROP FUNCTION slowly;"), "");
}

// A table of 122 columns (every column type of the matrix fifteen times, and a blob) with one row of
// just over a mebibyte, copied into every destination: each statement stays within the markers and
// the message size its client and server take, and every value arrives as in the one mixed table.
TEST_F(RowferryServers, CopiesAWideTableWithARowOfAMebibyteIntoEveryDestination)
{
    std::vector<Database> list = databases();
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string cipherFile = dir + "/wide.sqlcipher";
    const auto onCipher = [this, cipherFile](const std::string& s) {
        return script("sqlcipher -batch -bail -separator '|' -nullvalue NULL '" + cipherFile + "'",
                      "PRAGMA key='k3y';\n" + s);
    };
    list.push_back({"SQLCipher", "", "DRIVER=ZRNSQLCipher;DATABASE=" + cipherFile + ";KEY=k3y", onCipher, onCipher,
                    list[0].schema, "", list[0].check, list[0].arrives});
    // The column types of each database: id, the eight of the mixed table, the blob of a mebibyte.
    struct Types {
        std::vector<std::string> types;
        std::string tail;      // after the column list
        std::string bigCheck;  // length and last three bytes of the big blob
    };
    const std::vector<std::string> sqliteTypes = {"INTEGER PRIMARY KEY", "VARCHAR(100)", "BIGINT", "DOUBLE",
                                                  "NUMERIC(12,2)", "DATE", "TIMESTAMP", "TIME", "BLOB", "BLOB"};
    const std::string sqliteBig = "SELECT length(\"big\"), hex(substr(\"big\", -3)) FROM \"Wide Copy\" WHERE \"big\" IS NOT NULL;\n";
    const std::map<std::string, Types> typesOf = {
        {"SQLite", {sqliteTypes, "", sqliteBig}},
        {"SQLCipher", {sqliteTypes, "", sqliteBig}},
        {"ODBC", {sqliteTypes, "", sqliteBig}},
        {"PostgreSQL",
         {{"int4 PRIMARY KEY", "varchar(100)", "int8", "float8", "numeric(12,2)", "date", "timestamp", "time", "bytea",
           "bytea"},
          "",
          "SELECT length(\"big\"), upper(encode(substr(\"big\", length(\"big\") - 2), 'hex')) FROM \"Wide Copy\""
          " WHERE \"big\" IS NOT NULL;\n"}},
        {"MariaDB",
         {{"INT PRIMARY KEY", "VARCHAR(100)", "BIGINT", "DOUBLE", "DECIMAL(12,2)", "DATE", "DATETIME(6)", "TIME", "BLOB",
           "LONGBLOB"},
          " CHARACTER SET utf8mb4",
          "SELECT LENGTH(`big`), HEX(RIGHT(`big`, 3)) FROM `Wide Copy` WHERE `big` IS NOT NULL;\n"}},
        {"Firebird",
         {{"INTEGER NOT NULL PRIMARY KEY", "VARCHAR(100)", "BIGINT", "DOUBLE PRECISION", "NUMERIC(12,2)", "DATE",
           "TIMESTAMP", "TIME", "BLOB SUB_TYPE BINARY", "BLOB SUB_TYPE BINARY"},
          "",
          "SELECT OCTET_LENGTH(\"big\") || '|' || CASE WHEN CAST(SUBSTRING(\"big\" FROM 1048577 FOR 3) AS VARCHAR(3)"
          " CHARACTER SET OCTETS) = x'00FF10' THEN '00FF10' ELSE 'other' END FROM \"Wide Copy\" WHERE \"big\" IS NOT NULL;\n"}},
    };
    const std::vector<std::string> names = {"My Col", "select", "Größe", "CamelCase", "d", "ts", "t", "b"};
    const int groups = 15, rows = 300;
    // The table, and a view showing each group of columns as the mixed table (id * 100 + group).
    auto schema = [&](const std::string& table, const Types& t, char q) {
        std::string sql = "CREATE TABLE " + std::string(1, q) + table + q + " (id " + t.types[0];
        for (int g = 0; g < groups; ++g)
            for (size_t i = 0; i < names.size(); ++i)
                sql += std::string(", ") + q + names[i] + std::to_string(g) + q + " " + t.types[i + 1];
        return sql + ", " + q + "big" + q + " " + t.types[9] + ")" + t.tail + ";\n";
    };
    auto view = [&](char q) {
        std::string sql = std::string("CREATE VIEW ") + q + "Wide View" + q + " (id";
        for (size_t i = 0; i < names.size(); ++i)
            sql += ", " + (i < 4 ? q + names[i] + q : names[i]);
        sql += ") AS ";
        for (int g = 0; g < groups; ++g) {
            sql += std::string(g ? " UNION ALL " : "") + "SELECT id * 100 + " + std::to_string(g);
            for (const std::string& name : names)
                sql += std::string(", ") + q + name + std::to_string(g) + q;
            sql += std::string(" FROM ") + q + "Wide Copy" + q;
        }
        return sql + ";\n";
    };
    // The source: row r holds the mixed table's row (r - 1) % 3 + 1 in every group; row 100 the big blob.
    const std::string src = dir + "/wide.sqlite3";
    std::string fill = forTable(list[0].schema, "Tricky Tab") + list[0].rows + schema("Wide Tab", typesOf.at("SQLite"), '"') +
                       "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + std::to_string(rows) +
                       ") INSERT INTO \"Wide Tab\" SELECT s.i";
    for (int g = 0; g < groups; ++g)
        for (const std::string& name : names)
            fill += ", t.\"" + name + "\"";
    fill += ", NULL FROM s JOIN \"Tricky Tab\" t ON t.id = (s.i - 1) % 3 + 1;\n"
            "UPDATE \"Wide Tab\" SET \"big\" = CAST(printf('%.*c', 1048576, 'x') AS BLOB) || X'00FF10' WHERE id = 100;\n";
    ASSERT_EQ(sqlite(src, fill), "");
    psql("DROP VIEW IF EXISTS \"Wide View\"; DROP TABLE IF EXISTS \"Wide Copy\";");
    mariadb("DROP VIEW IF EXISTS `Wide View`; DROP TABLE IF EXISTS `Wide Copy`;");

    for (const Database& to : list) {
        const Types& t = typesOf.at(to.name);
        const char q = to.name == "MariaDB" ? '`' : '"';
        ASSERT_EQ(to.toRun(schema("Wide Copy", t, q) + view(q)), "") << to.name;
        const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + to.toConn,
                                      "--entities=Wide Tab=Wide Copy"});
        EXPECT_EQ(run.code, 0) << to.name << "\n" << run.out << run.err;
        EXPECT_TRUE(has(run.out, "Wide Tab [300 rows transfered.")) << to.name << "\n" << run.out << run.err;
        // Every group of every row as the mixed table's row arrives.
        std::vector<std::string> arrives;
        std::istringstream lines(to.arrives);
        for (std::string line; std::getline(lines, line);)
            arrives.push_back(line.substr(line.find('|')));
        std::string expectedRows;
        for (int r = 1; r <= rows; ++r)
            for (int g = 0; g < groups; ++g)
                expectedRows += std::to_string(r * 100 + g) + arrives[(r - 1) % 3] + "\n";
        const std::string check = replaced(to.check, "Tricky Copy", "Wide View");
        EXPECT_EQ(to.toRun(check), expectedRows) << to.name;
        EXPECT_EQ(to.toRun(t.bigCheck), "1048579|00FF10\n") << to.name;
    }
    psql("DROP VIEW IF EXISTS \"Wide View\"; DROP TABLE IF EXISTS \"Wide Copy\";");
    mariadb("DROP VIEW IF EXISTS `Wide View`; DROP TABLE IF EXISTS `Wide Copy`;");
}

// A MariaDB server at a packet limit of 64 KiB and rows of 16 and 56 kB, which fit one by one but
// not together: every batch size stores what one row per INSERT stores, and a row larger than the
// limit fails at that row as it does alone.
TEST_F(RowferryServers, KeepsEachInsertWithinTheMariaDBPacketLimit)
{
    const std::string own = dir + "/packet";
    const std::string serverScript = env("ZRN_TEST_SOURCE_DIR") + "/scripts/mariadb-server";
    const std::string conn = shellOutput("'" + serverScript + "' start '" + own + "' 2>&1");
    ASSERT_EQ(conn.rfind("DRIVER=ZRNMariaDB;", 0), 0u) << conn;
    struct Stop {
        std::string command;
        ~Stop() { std::system(command.c_str()); }
    } stop{"'" + serverScript + "' stop '" + own + "' >/dev/null 2>&1"};
    const std::string destination = conn.substr(0, conn.find('\n'));
    auto root = [&](const std::string& text) {
        return script("mariadb --no-defaults -N -B --socket='" + own + "/mysqld.sock' -uroot tdb", text);
    };
    ASSERT_EQ(root("SET GLOBAL max_allowed_packet = 65536;"
                   "CREATE TABLE packets (id INT PRIMARY KEY, body LONGBLOB) ENGINE=InnoDB;"),
              "");
    struct Case {
        const char* what;
        std::vector<int> sizes;  // bytes of each row's body
        int row;                 // the row that fails; 0 when the copy succeeds
    };
    const Case cases[] = {
        {"16 then 56 kB", {16000, 56000}, 0},
        {"56 then 16 kB", {56000, 16000, 10, 16000}, 0},
        {"small rows around them", {10, 20, 16000, 30, 56000, 40, 50}, 0},
        {"a row just within the limit", {100, 61232, 100}, 0},
        {"a row beyond the limit", {100, 16000, 70000, 100}, 3},
    };
    const std::string src = dir + "/packets.sqlite3";
    const std::string rowsOf = "SELECT id, length(body), hex(substr(body, -4)) FROM packets ORDER BY id";
    const int batches[] = {1, 2, 0};
    for (const Case& c : cases) {
        std::string fill = "DROP TABLE IF EXISTS packets; CREATE TABLE packets (id INTEGER PRIMARY KEY, body BLOB);";
        for (size_t i = 0; i < c.sizes.size(); ++i)
            fill += "INSERT INTO packets VALUES (" + std::to_string(i + 1) + ", CAST(printf('%.*c', " +
                    std::to_string(c.sizes[i] - 4) + ", 'x') AS BLOB) || CAST(printf('%04d', " + std::to_string(i + 1) +
                    ") AS BLOB));";
        ASSERT_EQ(sqlite(src, fill), "");
        for (const int batch : batches) {
            ASSERT_EQ(root("DELETE FROM packets;"), "");
            const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + destination,
                                          "--rows=" + std::to_string(batch)});
            const std::string where = std::string(c.what) + ", --rows=" + std::to_string(batch);
            if (c.row == 0) {
                EXPECT_EQ(run.code, 0) << where << "\n" << run.out << run.err;
                EXPECT_EQ(replaced(root(rowsOf + ";"), "\t", "|"), sqlite(src, rowsOf + ";"))
                    << where;
                continue;
            }
            const int committed = batch == 0 ? 0 : (c.row - 1) / batch * batch;
            EXPECT_EQ(run.code, 1) << where << "\n" << run.out << run.err;
            EXPECT_EQ(errorLine(run.err), "Copy of table packets failed at row " + std::to_string(c.row) + "; " +
                                              std::to_string(committed) + " rows committed before")
                << where << "\n" << run.err;
            EXPECT_EQ(root("SELECT count(*) FROM packets;"), std::to_string(committed) + "\n") << where;
        }
    }
}

// Names as each server really has them: mixed case, spaced, quoted, reserved, non-ASCII; none is
// folded or quoted twice, with or without --entities.
TEST_F(RowferryServers, FindsTablesAndColumnsByTheNamesTheyHaveOnEachSide)
{
    const std::string src = dir + "/names.sqlite3";
    ASSERT_EQ(sqlite(src, "CREATE TABLE \"MixedCase\" (\"Id\" INTEGER, \"my col\" TEXT, \"Größe\" REAL, \"order\" TEXT);"
                          "INSERT INTO \"MixedCase\" VALUES (1, 'spaced', 1.5, 'first'), (2, NULL, NULL, 'second');"),
              "");
    reset("DROP TABLE IF EXISTS \"MixedCase\"; DROP TABLE IF EXISTS \"MixedCase1\"; DROP TABLE IF EXISTS plain;");
    ASSERT_EQ(psql("CREATE TABLE \"MixedCase\" (\"Id\" int4, \"my col\" text, \"Größe\" float8, \"order\" text);"
                   "CREATE TABLE \"MixedCase1\" (\"Id\" int4, \"Name\" text);"
                   "CREATE TABLE plain (id int4, name text);"),
              "");
    const std::string sqliteSrc = "--source=DRIVER=ZRNSQLite3;DATABASE=" + src;
    const std::string pgSide = pg;
    struct Case {
        std::vector<std::string> args;
        std::string check;  // on the PostgreSQL side after the run
        std::string rows;
    };
    const Case cases[] = {
        {{"--entities=mixedcase(Id, \"my col\")=\"MixedCase1\"(\"Id\",\"Name\")"},
         "SELECT * FROM \"MixedCase1\" ORDER BY 1", "1|spaced\n2|NULL\n"},
        {{"--entities=MixedCase(\"Id\", \"order\")=PLAIN(ID, NAME)"}, "SELECT * FROM plain ORDER BY 1",
         "1|first\n2|second\n"},
        // Without --entities: the source's one table, found among the destination's.
        {{}, "SELECT * FROM \"MixedCase\" ORDER BY 1", "1|spaced|1.5|first\n2|NULL|NULL|second\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(psql("DELETE FROM \"MixedCase\"; DELETE FROM \"MixedCase1\"; DELETE FROM plain;"), "");
        std::vector<std::string> args = {sqliteSrc, "--destination=" + pgSide};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = rowferry(args);
        EXPECT_EQ(run.code, 0) << c.check << "\n" << run.out << run.err;
        EXPECT_EQ(psql(c.check), c.rows) << c.check;
    }

    // Back from PostgreSQL into SQLite without --entities: the one table both list.
    const std::string back = dir + "/back.sqlite3";
    ASSERT_EQ(sqlite(back, "CREATE TABLE \"MixedCase\" (\"Id\" INTEGER, \"my col\" TEXT, \"Größe\" REAL, \"order\" TEXT);"),
              "");
    ASSERT_EQ(psql("DROP TABLE \"MixedCase1\"; DROP TABLE plain;"), "");
    const Outcome run = rowferry({"--source=" + pgSide, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + back});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sqlite(back, "SELECT * FROM \"MixedCase\" ORDER BY 1;"), "1|spaced|1.5|first\n2|NULL|NULL|second\n");

}

// MariaDB's TIME is an interval: one of 0 to under 24 hours arrives in a time column as that time
// of day; any other fails, naming the table, the column and the row.
TEST_F(RowferryServers, CopiesMariaDBTimesIntoTimeColumnsAsTimesOfDay)
{
    reset("DROP TABLE IF EXISTS times;");
    ASSERT_EQ(mariadb("CREATE TABLE times (id INT, t TIME(6)); INSERT INTO times VALUES (1, '12:00:00'),"
                      " (2, '23:59:59.999999'), (3, '00:00:00'), (4, NULL);"),
              "");
    ASSERT_EQ(psql("CREATE TABLE times (id int4, t time);"), "");
    const std::string file = dir + "/times.sqlite3";
    ASSERT_EQ(sqlite(file, "CREATE TABLE times (id INTEGER, t TIME);"), "");
    const std::string toSqlite = "--destination=DRIVER=ZRNSQLite3;DATABASE=" + file;

    Outcome run = rowferry({"--source=" + my, "--destination=" + pg});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT id, t FROM times ORDER BY id"),
              "1|12:00:00\n2|23:59:59.999999\n3|00:00:00\n4|NULL\n");
    run = rowferry({"--source=" + my, toSqlite});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sqlite(file, "SELECT id, t FROM times ORDER BY id;"),
              "1|12:00:00.000000\n2|23:59:59.999999\n3|00:00:00.000000\n4|NULL\n");
    // What arrived in SQLite reads back as times of day.
    ASSERT_EQ(psql("DELETE FROM times"), "");
    run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + file, "--destination=" + pg});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT count(*) FROM times WHERE t IS NOT NULL"), "3\n");

    // Durations beyond a day or below zero are no times of day.
    for (const char* value : {"24:00:00", "-00:00:01", "100:00:00"}) {
        ASSERT_EQ(mariadb(std::string("DELETE FROM times; INSERT INTO times VALUES (1, '01:00:00'), (2, '") + value +
                          "');"),
                  "");
        ASSERT_EQ(psql("DELETE FROM times"), "");
        run = rowferry({"--source=" + my, "--destination=" + pg});
        EXPECT_EQ(run.code, 1) << value << run.out << run.err;
        EXPECT_TRUE(has(run.err, "Copy of table times failed at row 2, column t; 0 rows committed before")) << run.err;
        EXPECT_TRUE(has(run.err, "is no time of day (0 to under 24 hours) for a time column")) << run.err;
        EXPECT_EQ(psql("SELECT count(*) FROM times"), "0\n");
    }
    // MariaDB's own TIME columns take any of its values.
    ASSERT_EQ(mariadb("CREATE TABLE times2 (id INT, t TIME(6));"), "");
    run = rowferry({"--source=" + my, "--destination=" + my, "--entities=times=times2"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(mariadb("SELECT id, t FROM times2 ORDER BY id; DROP TABLE times2;"),
              "1|01:00:00.000000\n2|100:00:00.000000\n");

    // Read through MariaDB Connector/ODBC, the longest spans either way travel too.
    const char* const maodbc = "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so";
    ASSERT_TRUE(zrn_test::libraries({{maodbc, "odbc-mariadb"}}));
    std::ofstream(dir + "/odbcinst.ini", std::ios::app) << "[MariaDB]\nDriver=" << maodbc << "\nDontDLClose=1\n";
    ASSERT_EQ(mariadb("DELETE FROM times; INSERT INTO times VALUES (1, '838:59:59'), (2, '-838:59:59'),"
                      " (3, '-00:00:01.5'), (4, NULL); CREATE TABLE times2 (id INT, t TIME(6));"),
              "");
    run = rowferry({"--source=DRIVER={MariaDB};SERVER=" + entry(my, "SERVER") + ";PORT=" + entry(my, "PORT") +
                        ";DATABASE=" + entry(my, "DATABASE") + ";UID=" + entry(my, "USER") + ";PWD={" +
                        entry(my, "PASSWORD") + "}",
                    "--destination=" + my, "--entities=times=times2"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(mariadb("SELECT id, t FROM times2 ORDER BY id; DROP TABLE times2;"),
              "1|838:59:59.000000\n2|-838:59:59.000000\n3|-00:00:01.500000\n4|NULL\n");
}

// A PostgreSQL interval with months: a month has no fixed number of days, so MariaDB's TIME (a span of
// hours) stops the copy at its row and column, naming both types, after the rows before it. Firebird,
// which has no interval type, and MariaDB Connector/ODBC, which takes no interval parameter, refuse every
// interval. SQLite keeps every part in its ISO 8601 text, and a copy back arrives equal.
TEST_F(RowferryServers, IntervalsWithMonthsStopTheCopyWhereTheColumnHoldsNone)
{
    reset("DROP TABLE IF EXISTS spans; DROP TABLE IF EXISTS spans_back;");
    ASSERT_EQ(psql("CREATE TABLE spans (id int4, iv interval);"), "");
    ASSERT_EQ(mariadb("DROP TABLE IF EXISTS spans; CREATE TABLE spans (id INT, iv TIME(6));"), "");
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string fdb = dir + "/matrix.fdb";
    const std::string fb = "DRIVER=ZRNFirebird;DATABASE=" + fdb + ";USER=SYSDBA;PASSWORD=x";
    ASSERT_EQ(isql(fdb, "CREATE TABLE spans (id INTEGER, iv VARCHAR(60));"), "");
    const std::string file = dir + "/spans.sqlite3";
    ASSERT_EQ(sqlite(file, "CREATE TABLE spans (id INTEGER, iv INTERVAL);"), "");
    struct Destination {
        std::string conn, types;
        const char* stop;  // where the copy stops
        std::function<std::string(const std::string&)> run;
        const char* kept;  // what it keeps
    };
    std::vector<Destination> destinations = {
        {my, "Column iv: INTERVAL of the source into time of the destination",
         "failed at row 2, column iv; 1 rows committed before", [&](const std::string& q) { return mariadb(q); },
         "1|51:00:00.500000\n"},
        {fb, "Column iv: INTERVAL of the source into VARCHAR(60) of the destination",
         "failed at row 1, column iv; 0 rows committed before", [&](const std::string& q) { return isql(fdb, q); },
         ""},
    };
    const char* const maodbc = "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so";
    ASSERT_TRUE(zrn_test::libraries({{maodbc, "odbc-mariadb"}}));
    {
        std::ofstream(dir + "/odbcinst.ini", std::ios::app) << "[MariaDB]\nDriver=" << maodbc << "\nDontDLClose=1\n";
        destinations.push_back({"DRIVER={MariaDB};SERVER=" + entry(my, "SERVER") + ";PORT=" + entry(my, "PORT") +
                                    ";DATABASE=" + entry(my, "DATABASE") + ";UID=" + entry(my, "USER") + ";PWD={" +
                                    entry(my, "PASSWORD") + "}",
                                "Column iv: INTERVAL of the source into time of the destination",
                                "failed at row 1, column iv; 0 rows committed before",
                                [&](const std::string& q) { return mariadb(q); }, ""});
    }
    for (const char* months : {"1 mon 2 days 03:00", "1 year", "-1 mons -00:00:01"}) {
        ASSERT_EQ(psql(std::string("DELETE FROM spans; INSERT INTO spans VALUES (1, '2 days 03:00:00.5'), (2, '") +
                       months + "');"),
                  "");
        for (const Destination& to : destinations) {
            SCOPED_TRACE(std::string(months) + " " + to.conn);
            ASSERT_EQ(to.run("DELETE FROM spans;"), "");
            const Outcome run = rowferry({"--source=" + pg, "--destination=" + to.conn, "--rows=1"});
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_TRUE(has(run.err, to.stop)) << run.err;
            EXPECT_TRUE(has(run.err, to.types)) << run.err;
            if (*to.kept) {
                EXPECT_EQ(to.run("SELECT id, iv FROM spans;"), to.kept);
            }
        }
        // SQLite keeps the months.
        ASSERT_EQ(sqlite(file, "DELETE FROM spans;"), "");
        const Outcome run = rowferry({"--source=" + pg, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + file});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        ASSERT_EQ(psql("CREATE TABLE spans_back (id int4, iv interval);"), "");
        const Outcome back = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + file, "--destination=" + pg,
                                       "--entities=spans=spans_back"});
        ASSERT_EQ(back.code, 0) << back.out << back.err;
        EXPECT_EQ(psql("SELECT count(*) FROM spans JOIN spans_back USING (id) WHERE spans.iv = spans_back.iv"
                       " AND spans.iv::text = spans_back.iv::text; DROP TABLE spans_back;"),
                  "2\n");
    }
}

// MariaDB's TIME holds spans from -838:59:59.999999 to 838:59:59.999999. A span beyond, given as days or
// as hours, in fields of one sign or of both, stops the copy at its row and column, naming both types, as
// the server's own cast of its text refuses it in strict mode (the client's ERROR 1292), where the server
// would clip the days of a bound TIME; one within arrives equal, whatever its fields' signs.
TEST_F(RowferryServers, SpansBeyondMariaDBTimeStopTheCopyAsTheServersCastRefusesThem)
{
    reset("DROP TABLE IF EXISTS spans;");
    ASSERT_EQ(psql("CREATE TABLE spans (id int4, iv interval);"), "");
    ASSERT_EQ(mariadb("DROP TABLE IF EXISTS spans; DROP TABLE IF EXISTS cast_probe;"
                      " CREATE TABLE spans (id INT, iv TIME(6)); CREATE TABLE cast_probe (iv TIME(6));"),
              "");
    const struct Case {
        const char* interval;  // PostgreSQL's text
        const char* hours;     // the same span as MariaDB's text of hours
    } cases[] = {
        {"35 days", "840:00:00"},
        {"-35 days", "-840:00:00"},
        {"34 days 23:00:00", "839:00:00"},
        {"-34 days -23:00:00", "-839:00:00"},
        {"34 days 22:59:59.999999", "838:59:59.999999"},
        {"-34 days -22:59:59.999999", "-838:59:59.999999"},
        {"35 days -01:00:00.000001", "838:59:59.999999"},
        {"-35 days +01:00:00.000001", "-838:59:59.999999"},
        {"35 days -00:59:59.999999", "839:00:00"},
        {"-35 days +00:59:59.999999", "-839:00:00"},
        {"36 days -23:00:00", "841:00:00"},
        {"-1 days +23:00:00", "-01:00:00"},
        {"100000 days", "2400000:00:00"},
        {"-100000 days -00:00:00.5", "-2400000:00:00.5"},
        // Written as hours (which ZRNPostgreSQL reads up to 127 hours besides the days).
        {"840:00:00", "840:00:00"},
        {"-839:00:00", "-839:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        ASSERT_EQ(psql(std::string("DELETE FROM spans; INSERT INTO spans VALUES (1, '01:00:00'), (2, '") + c.interval +
                       "');"),
                  "");
        const std::string cast = mariadb(std::string("DELETE FROM cast_probe; INSERT INTO cast_probe VALUES ('") +
                                         c.hours + "'); SELECT iv FROM cast_probe;");
        const bool refused = has(cast, "ERROR 1292 (");
        ASSERT_TRUE(refused || cast == std::string(c.hours) + (strchr(c.hours, '.') ? "\n" : ".000000\n")) << cast;
        ASSERT_EQ(mariadb("DELETE FROM spans;"), "");
        const Outcome run = rowferry({"--source=" + pg, "--destination=" + my, "--entities=spans", "--rows=1"});
        if (refused) {
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_EQ(errorLine(run.err), "Copy of table spans failed at row 2, column iv; 1 rows committed before")
                << run.err;
            EXPECT_TRUE(has(run.err, "Column iv: INTERVAL of the source into time of the destination")) << run.err;
            EXPECT_EQ(mariadb("SELECT id, iv FROM spans;"), "1|01:00:00.000000\n");
        } else {
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            EXPECT_EQ(mariadb("SELECT id, iv FROM spans ORDER BY id;"), "1|01:00:00.000000\n2|" + cast);
        }
    }
    ASSERT_EQ(mariadb("DROP TABLE cast_probe; DROP TABLE spans;"), "");
    ASSERT_EQ(psql("DROP TABLE spans;"), "");
}

// The strings the server scripts print are taken as they are, and so is a libpq URI beside a DRIVER
// entry; the MariaDB script's stop leaves the directory's other files alone.
TEST_F(RowferryServers, TakesTheConnectionStringsTheScriptsPrint)
{
    EXPECT_EQ(pg.rfind("DRIVER=ZRNPostgreSQL;", 0), 0u) << pg;
    EXPECT_EQ(my.rfind("DRIVER=ZRNMariaDB;", 0), 0u) << my;
    reset("DROP TABLE IF EXISTS uri;");
    ASSERT_EQ(psql("CREATE TABLE uri (x int4); INSERT INTO uri VALUES (7);"), "");
    ASSERT_EQ(mariadb("CREATE TABLE uri (x INT);"), "");
    const std::string uri = "DRIVER=ZRNPostgreSQL;postgresql://" + entry(pg, "USER") + ":" + entry(pg, "PASSWORD") +
                            "@" + entry(pg, "SERVER") + ":" + entry(pg, "PORT") + "/" + entry(pg, "DATABASE");
    const Outcome run = rowferry({"--source=" + uri, "--destination=" + my, "--entities=uri"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(has(run.out + run.err, entry(pg, "PASSWORD") + "@")) << run.out << run.err;
    EXPECT_EQ(mariadb("SELECT x FROM uri;"), "7\n");

    const std::string own = dir + "/own";
    ASSERT_EQ(system(("mkdir -p '" + own + "' && echo mine > '" + own + "/keep.txt'").c_str()), 0);
    const std::string script = env("ZRN_TEST_SOURCE_DIR") + "/scripts/mariadb-server";
    const std::string started = shellOutput("'" + script + "' start '" + own + "' 2>&1");
    EXPECT_EQ(started.rfind("DRIVER=ZRNMariaDB;", 0), 0u) << started;
    EXPECT_EQ(shellOutput("'" + script + "' stop '" + own + "' 2>&1 && ls -A '" + own + "'"), "keep.txt\n");
}

// A key the driver does not take is named where the connection succeeds (MariaDB's DATABSE= connects
// to no database), never its value; a libpq keyword list, its password last and quoted, connects with
// no such warning: libpq refuses a keyword it does not take.
TEST_F(RowferryServers, NamesTheKeysLeftOutWhereTheOpenSucceeds)
{
    reset("DROP TABLE IF EXISTS kw;");
    ASSERT_EQ(psql("CREATE TABLE kw (x int4); INSERT INTO kw VALUES (5);"), "");
    ASSERT_EQ(mariadb("CREATE TABLE kw (x INT);"), "");
    const std::string database = entry(my, "DATABASE");
    Outcome run = rowferry({"--source=" + pg, "--destination=" + replaced(my, "DATABASE=", "DATABSE="), "--entities=kw"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_TRUE(has(run.out, ";DATABSE=***")) << run.out;
    EXPECT_TRUE(has(run.out, "]\nWarning: the destination driver ZRNMariaDB does not take the key DATABSE and left it out; "
                             "it takes DRIVER, USER, PASSWORD, SERVER, PORT, UNIX_SOCKET, DATABASE, APPLICATION, "
                             "STORE_RESULT\n"))
        << run.out;
    EXPECT_FALSE(has(run.out + run.err, "DATABSE=" + database)) << run.out << run.err;

    const std::string list = "DRIVER=ZRNPostgreSQL;host=" + entry(pg, "SERVER") + " port=" + entry(pg, "PORT") +
                             " dbname=" + entry(pg, "DATABASE") + " user='" + entry(pg, "USER") + "'password='" +
                             entry(pg, "PASSWORD") + "'";
    run = rowferry({"--source=" + list, "--destination=" + my, "--entities=kw"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "Source database connected. [DRIVER=ZRNPostgreSQL;host=***]\n")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, "Warning")) << run.out << run.err;
    EXPECT_FALSE(has(run.out + run.err, entry(pg, "PASSWORD") + "'")) << run.out << run.err;
    EXPECT_EQ(mariadb("SELECT x FROM kw;"), "5\n");
}

// Many column types from SQLite into PostgreSQL and back: every value comes back as it left.
TEST_F(RowferryServers, CopiesSQLiteToPostgreSQLAndBack)
{
    const std::string src = dir + "/items.sqlite3", dst = dir + "/items-back.sqlite3";
    const std::string schema =
        "CREATE TABLE items (id INTEGER PRIMARY KEY, small SMALLINT, big BIGINT, real_v REAL, dbl DOUBLE PRECISION,"
        " num NUMERIC(10,2), d DATE, ts TIMESTAMP, name VARCHAR(40), body TEXT, bin BLOB);\n";
    const std::string rows =
        "INSERT INTO items VALUES"
        " (1, -32768, 9223372036854775807, 1.5, 2.25, '12.50', '2024-02-29', '2024-01-15 10:20:30.123',"
        "  'Grüße 😀 Привет', printf('%.*c', 300000, 'x'), X'00FF1000'),"
        " (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
        " (3, 32767, -9223372036854775808, -0.125, 1e300, '-7', '-0043-03-15', '1970-01-01 00:00:00', '',"
        "  'tab\tand ''quote''', randomblob(70000));\n";
    ASSERT_EQ(sqlite(src, schema + rows), "");
    ASSERT_EQ(sqlite(dst, schema), "");
    reset("DROP TABLE IF EXISTS items;");
    ASSERT_EQ(psql("CREATE TABLE items (id int4 PRIMARY KEY, small int2, big int8, real_v float4, dbl float8,"
                   " num numeric(10,2), d date, ts timestamp, name varchar(40), body text, bin bytea);"),
              "");

    Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + pg, "--rows=2"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "items [3 rows transfered. ")) << run.out;
    // The password is never shown.
    EXPECT_TRUE(has(run.out, "PASSWORD=***")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, entry(pg, "PASSWORD"))) << run.out << run.err;
    EXPECT_EQ(psql("SELECT id, big, num, d, ts, name, length(body), encode(substr(bin, 1, 4), 'hex')"
                   " FROM items ORDER BY id;"),
              "1|9223372036854775807|12.50|2024-02-29|2024-01-15 10:20:30.123|Grüße 😀 Привет|300000|00ff1000\n"
              "2|NULL|NULL|NULL|NULL|NULL|NULL|NULL\n"
              "3|-9223372036854775808|-7.00|0044-03-15 BC|1970-01-01 00:00:00||15|" +
                  sqlite(src, "SELECT lower(hex(substr(bin, 1, 4))) FROM items WHERE id = 3;"));

    run = rowferry({"--source=" + pg, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst, "--entities=items"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "items [3 rows transfered. ")) << run.out;
    // Every value came back as it left; numbers with the same storage class.
    EXPECT_EQ(sqlite(dst, "ATTACH '" + src + "' AS s; SELECT count(*) FROM items a JOIN s.items b USING (id)"
                          " WHERE a.small IS b.small AND a.big IS b.big AND a.real_v IS b.real_v AND a.dbl IS b.dbl"
                          " AND a.num IS b.num AND a.d IS b.d AND a.name IS b.name AND a.body IS b.body"
                          " AND a.bin IS b.bin AND typeof(a.big) IS typeof(b.big);"),
              "3\n");
    EXPECT_EQ(sqlite(dst, "SELECT ts FROM items ORDER BY id;"),
              "2024-01-15 10:20:30.123000\nNULL\n1970-01-01 00:00:00.000000\n");
}


// Edge values of one column each, from SQLite or PostgreSQL into a column of another type: the value
// arrives as the destination server's own cast makes it, or the copy stops at its row and column
// with nothing of the row stored. Alike one row per INSERT and many.
TEST_F(RowferryServers, EdgeValuesArriveAsTheServerCastsOrStopTheCopyAtTheirColumn)
{
    const std::string src = dir + "/edges.sqlite3";
    ASSERT_EQ(sqlite(src, "CREATE TABLE edges (id INTEGER, n NUMERIC, r REAL, b BLOB, t TIMETZ, ts DATETIME);"
                          "INSERT INTO edges VALUES (1, 0.1 + 0.2, 1.5, NULL, '12:00:00+05:30', '2024-01-01 10:00:00+02:00'),"
                          " (2, 5e-324, -2.7, NULL, NULL, NULL), (3, -0.1, 2.5, NULL, NULL, NULL);"
                          "CREATE TABLE blobs (id INTEGER, f BLOB); INSERT INTO blobs VALUES (1, x'3ff0000000000000');"
                          "CREATE TABLE hexes (id INTEGER, r REAL); INSERT INTO hexes VALUES (1, 1.5), (2, '0x10');"),
              "");
    reset("DROP TABLE IF EXISTS edges; DROP TABLE IF EXISTS blobs; DROP TABLE IF EXISTS hexes;"
          " DROP TABLE IF EXISTS money; DROP TABLE IF EXISTS money_copy;");
    ASSERT_EQ(psql("CREATE TABLE edges (id int4, n float8, r int4, b bytea, t timetz, ts timestamp);"
                   "CREATE TABLE blobs (id int4, f float8); CREATE TABLE hexes (id int4, r float8);"
                   "CREATE TABLE money (id int4, m money); INSERT INTO money VALUES (1, '-92233720368547758.08'),"
                   " (2, '1234.5');"
                   "CREATE TABLE money_copy (id int4, m numeric(20,2));"),
              "");
    const std::string sq = "--source=DRIVER=ZRNSQLite3;DATABASE=" + src;
    for (const char* rows : {"--rows=1", "--rows=0"}) {
        SCOPED_TRACE(rows);
        psql("DELETE FROM edges; DELETE FROM blobs; DELETE FROM hexes; DELETE FROM money_copy;");
        Outcome run = rowferry({sq, "--destination=" + pg, "--entities=edges", rows});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        // The shortest text of each double; 1.5 -> 2, -2.7 -> -3, 2.5 -> 2 as PostgreSQL's own cast;
        // the zoned values as the same instant.
        EXPECT_EQ(psql("SELECT id, n, r, t, ts, n = 0.1::float8 + 0.2::float8 FROM edges ORDER BY id;"),
                  "1|0.30000000000000004|2|12:00:00+05:30|2024-01-01 08:00:00|t\n"
                  "2|5e-324|-3|NULL|NULL|f\n"
                  "3|-0.1|2|NULL|NULL|f\n");
        run = rowferry({sq, "--destination=" + pg, "--entities=blobs", rows});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_EQ(errorLine(run.err), "Copy of table blobs failed at row 1, column f; 0 rows committed before") << run.err;
        EXPECT_TRUE(has(run.err, "Column f: BLOB of the source into double precision of the destination")) << run.err;
        // Row by row the first row is committed before; in one transaction nothing is.
        const std::string kept = std::string(rows) == "--rows=1" ? "1" : "0";
        run = rowferry({sq, "--destination=" + pg, "--entities=hexes", rows});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_EQ(errorLine(run.err), "Copy of table hexes failed at row 2, column r; " + kept + " rows committed before")
            << run.err;
        EXPECT_EQ(psql("SELECT count(*) FROM blobs; SELECT count(*) FROM hexes WHERE id = 2;"), "0\n0\n");
        run = rowferry({"--source=" + pg, "--destination=" + pg, "--entities=money=money_copy", rows});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(psql("SELECT id, m FROM money_copy ORDER BY id;"), "1|-92233720368547758.08\n2|1234.50\n");
    }
    // A date before Christ has no MariaDB DATE: the copy stops at its column.
    reset("DROP TABLE IF EXISTS bc;");
    ASSERT_EQ(psql("CREATE TABLE bc (id int4, d date); INSERT INTO bc VALUES (1, '2024-01-01'), (2, '0044-03-15 BC');"), "");
    ASSERT_EQ(mariadb("CREATE TABLE bc (id INT, d DATE);"), "");
    const Outcome run = rowferry({"--source=" + pg, "--destination=" + my, "--entities=bc", "--rows=1"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(errorLine(run.err), "Copy of table bc failed at row 2, column d; 1 rows committed before") << run.err;
    EXPECT_EQ(mariadb("SELECT id, d FROM bc ORDER BY id;"), "1|2024-01-01\n");
}

// Rows that fail in the middle of a batch, into SQLite (a plain table, one whose conflict clause and
// one whose trigger roll the whole transaction back), PostgreSQL and MariaDB (a table with
// transactions and one without): the run stops at the row that fails, naming the column where the
// server does, with the message the copy of one row per INSERT gives (--rows=1), and the destination
// keeps the batches committed before it. A copy that succeeds carries every value, however its
// batches end. One case per destination and failure (their indexes), so that they can run side by side.
class RowferryServersFailingRow : public RowferryServers,
                                  public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};
constexpr size_t kFailingRowDestinations = 7, kFailingRowCases = 8;
INSTANTIATE_TEST_SUITE_P(EachDestination, RowferryServersFailingRow,
                         ::testing::Combine(::testing::Range<size_t>(0, kFailingRowDestinations),
                                            ::testing::Range<size_t>(0, kFailingRowCases)));

TEST_P(RowferryServersFailingRow, AFailingRowStopsTheCopyAtThatRowWhicheverWayTheRowsTravel)
{
    const std::string src = dir + "/fails.sqlite3", dst = dir + "/fails-dst.sqlite3";
    ASSERT_EQ(sqlite(dst, "CREATE TABLE fails (id INTEGER PRIMARY KEY, v VARCHAR(20) NOT NULL, big TEXT);"
                          "CREATE TABLE fails_rollback (id INTEGER PRIMARY KEY ON CONFLICT ROLLBACK,"
                          " v VARCHAR(20) NOT NULL ON CONFLICT ROLLBACK, big TEXT);"
                          "CREATE TABLE fails_trigger (id INTEGER PRIMARY KEY, v VARCHAR(20), big TEXT);"
                          "CREATE TRIGGER no_null BEFORE INSERT ON fails_trigger WHEN NEW.v IS NULL"
                          " BEGIN SELECT RAISE(ROLLBACK, 'v may not be empty'); END;"),
              "");
    reset("DROP TABLE IF EXISTS fails_secured; DROP TABLE IF EXISTS fails; DROP TABLE IF EXISTS fails_plain;");
    // COPY cannot load a table under row-level security: its rows go in by the INSERTs.
    ASSERT_EQ(psql("CREATE TABLE fails (id int4 PRIMARY KEY, v varchar(20) NOT NULL, big text);"
                   "CREATE TABLE fails_secured (id int4 PRIMARY KEY, v varchar(20) NOT NULL, big text);"
                   "ALTER TABLE fails_secured ENABLE ROW LEVEL SECURITY; ALTER TABLE fails_secured FORCE ROW LEVEL"
                   " SECURITY; CREATE POLICY everyone ON fails_secured USING (true) WITH CHECK (true);"),
              "");
    ASSERT_EQ(mariadb("CREATE TABLE fails (id INT PRIMARY KEY, v VARCHAR(20) NOT NULL, big LONGTEXT)"
                      " ENGINE=InnoDB CHARACTER SET utf8mb4;"
                      "CREATE TABLE fails_plain (id INT PRIMARY KEY, v VARCHAR(20) NOT NULL, big LONGTEXT)"
                      " ENGINE=MyISAM CHARACTER SET utf8mb4;"),
              "");
    struct Destination {
        std::string name, conn, table;
        std::function<std::string(const std::string&)> run;
        bool transactional;
        std::string keyColumn, nullColumn;  // the column the server's message names for a key met twice, a NULL
    };
    const auto onFile = [&](const std::string& s) { return sqlite(dst, s + ";"); };
    const std::string file = "DRIVER=ZRNSQLite3;DATABASE=" + dst;
    const Destination destinations[] = {
        {"SQLite", file, "fails", onFile, true, "id", "v"},
        {"SQLite ON CONFLICT ROLLBACK", file, "fails_rollback", onFile, true, "id", "v"},
        {"SQLite RAISE(ROLLBACK)", file, "fails_trigger", onFile, true, "id", ""},
        {"PostgreSQL", pg, "fails", [&](const std::string& s) { return psql(s + ";"); }, true, "", "v"},
        {"PostgreSQL row-level security", pg, "fails_secured", [&](const std::string& s) { return psql(s + ";"); },
         true, "", "v"},
        {"MariaDB", my, "fails", [&](const std::string& s) { return mariadb(s + ";"); }, true, "", "v"},
        {"MariaDB MyISAM", my, "fails_plain", [&](const std::string& s) { return mariadb(s + ";"); }, false, "", "v"},
    };
    static_assert(std::extent_v<decltype(destinations)> == kFailingRowDestinations, "one case per destination");
    struct Case {
        const char* what;
        std::string change;  // on the source's 40 rows
        std::string before;  // a row the destination holds before the copy
        int row;             // the row that fails; 0 when the copy succeeds
        bool key;            // a key met twice (else a NULL)
    };
    const Case cases[] = {
        {"a key met earlier in the same batch", "UPDATE fails SET id = 32 WHERE id = 35", "", 35, true},
        {"a key the table held before", "UPDATE fails SET id = 5000 WHERE id = 23", "(5000, 'old', NULL)", 23, true},
        {"a NULL for a NOT NULL column", "UPDATE fails SET v = NULL WHERE id = 27", "", 27, false},
        {"the first row of a batch", "UPDATE fails SET v = NULL WHERE id = 21", "", 21, false},
        {"the last row", "UPDATE fails SET id = 1 WHERE id = 40", "", 40, true},
        {"a row in the middle of a short batch", "UPDATE fails SET v = NULL WHERE id = 5", "", 5, false},
        // Wide rows among narrow ones, the failing row after them.
        {"a key met earlier in a wide row", "UPDATE fails SET big = printf('%.*c', 600000, 'x') WHERE id IN (12, 17);"
         " UPDATE fails SET id = 12 WHERE id = 18", "", 18, true},
        // Long values: a chunk ends before it is full.
        {"no failure", "UPDATE fails SET big = printf('%.*c', 1500000, 'x') WHERE id IN (5, 6, 7, 30)", "", 0, false},
    };
    static_assert(std::extent_v<decltype(cases)> == kFailingRowCases, "one case per failure");
    const std::string fill = "DROP TABLE IF EXISTS fails; CREATE TABLE fails (id INTEGER, v TEXT, big TEXT);"
                             "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 40)"
                             " INSERT INTO fails SELECT i, printf('value %d', i), CASE WHEN i % 3 = 0 THEN NULL"
                             " ELSE printf('big %d and more', i * 7) END FROM s;";
    const std::string sum = "SELECT count(*), coalesce(sum(id), 0), coalesce(sum(length(v)), 0),"
                            " coalesce(sum(length(big)), 0), count(big) FROM ";
    // --rows of each run; 0: one batch of all rows, which SQLite inserts in a full chunk and a shorter one.
    const int batches[] = {1, 10, 3, 0};
    for (const Destination& to : destinations) {
        if (&to != &destinations[std::get<0>(GetParam())])
            continue;
        for (const Case& c : cases) {
            if (&c != &cases[std::get<1>(GetParam())])
                continue;
            ASSERT_EQ(sqlite(src, fill + c.change + ";"), "");
            struct Run {
                Outcome outcome;
                std::string rows;  // sums over the destination's rows
                std::string held;  // the rows copied
            };
            // With one row per batch each row travels in its own INSERT; then batches of 10, of 3 and one of
            // all rows.
            std::vector<Run> runs;
            for (const int batch : batches) {
                ASSERT_EQ(to.run("DELETE FROM " + to.table +
                                 (c.before.empty() ? "" : "; INSERT INTO " + to.table + " VALUES " + c.before)),
                          "")
                    << to.name;
                const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + to.conn,
                                              "--entities=fails=" + to.table, "--rows=" + std::to_string(batch)});
                // Both in one call of the client: the sums on the first line, the count on the second.
                const std::string after =
                    to.run(sum + to.table + "; SELECT count(*) FROM " + to.table + " WHERE id < 5000");
                const size_t line = after.find('\n') + 1;
                runs.push_back({run, after.substr(0, line), after.substr(line)});
            }
            const std::string where = to.name + ", " + c.what;
            if (c.row == 0) {
                for (const Run& run : runs) {
                    EXPECT_EQ(run.outcome.code, 0) << where << run.outcome.out << run.outcome.err;
                    EXPECT_EQ(run.rows, sqlite(src, sum + "fails;")) << where;
                }
                continue;
            }
            const std::string column = c.key ? to.keyColumn : to.nullColumn;
            for (size_t i = 0; i < runs.size(); ++i) {
                const Outcome& run = runs[i].outcome;
                const int committed = batches[i] == 0 ? 0 : (c.row - 1) / batches[i] * batches[i];
                EXPECT_EQ(run.code, 1) << where << run.out << run.err;
                EXPECT_EQ(errorLine(run.err), "Copy of table fails failed at row " + std::to_string(c.row) +
                                                  (column.empty() ? "" : ", column " + column) + "; " +
                                                  std::to_string(committed) + " rows committed before")
                    << where << ", --rows=" << batches[i] << "\n" << run.err;
                // The server's own message, as one row per INSERT meets it; a key met twice or a NULL refused
                // is no conversion, so no types are named.
                EXPECT_EQ(causeLines(run.err), causeLines(runs[0].outcome.err)) << where << ", --rows=" << batches[i];
                EXPECT_FALSE(has(run.err, " of the source into ")) << where << run.err;
                EXPECT_FALSE(has(run.err, ":I:rowferry/") || has(run.err, ":U:rowferry/")) << where << run.err;
                // A table without transactions keeps every row inserted before the failure.
                const int kept = to.transactional ? committed : c.row - 1;
                EXPECT_EQ(runs[i].held, std::to_string(kept) + "\n") << where << ", --rows=" << batches[i];
            }
        }
    }
}

// One failure of each kind in row 3 of a copy from SQLite into every destination, natively and through
// each ODBC driver, whichever way the rows travel (one per transaction, two, or one batch of all): the run
// stops at that row and names it the same way in every mode, with the server's own words; the column
// where the server's message or the value's cast tells it (a NULL refused, a value that does not convert),
// and both types for a value that did not convert, never for a NULL, a key met twice or a CHECK.
class RowferryServersEachFailure : public RowferryServers, public ::testing::WithParamInterface<size_t> {};
constexpr size_t kFailureDestinations = 7;
INSTANTIATE_TEST_SUITE_P(EachDestination, RowferryServersEachFailure, ::testing::Range<size_t>(0, kFailureDestinations));

TEST_P(RowferryServersEachFailure, EachFailureIsToldTheSameWayInEveryMode)
{
    const std::string src = dir + "/told.sqlite3";
    const std::string file = dir + "/told-dst.sqlite3", fbFile = dir + "/matrix.fdb";
    // Every ODBC driver the machine has, beside the SQLite one the fixture registered.
    const struct {
        const char* name;
        const char* library;
        const char* package;
    } odbcDrivers[] = {{"SQLite3", odbcDriver, "libsqliteodbc"},
                       {"PostgreSQL Unicode", "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "odbc-postgresql"},
                       {"MariaDB", "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so", "odbc-mariadb"}};
    {
        std::ofstream ini(dir + "/odbcinst.ini");
        for (const auto& d : odbcDrivers) {
            ASSERT_TRUE(zrn_test::libraries({{d.library, d.package}}));
            ini << "[" << d.name << "]\nDriver=" << d.library << "\nDontDLClose=1\n";
        }
    }
    const std::string server = "SERVER=" + entry(pg, "SERVER") + ";PORT=" + entry(pg, "PORT") + ";DATABASE=" +
                               entry(pg, "DATABASE") + ";UID=" + entry(pg, "USER") + ";PWD=" + entry(pg, "PASSWORD");
    const std::string myServer = "SERVER=" + entry(my, "SERVER") + ";PORT=" + entry(my, "PORT") + ";DATABASE=" +
                                 entry(my, "DATABASE") + ";UID=" + entry(my, "USER") + ";PWD=" + entry(my, "PASSWORD");
    const std::string sqliteTable =
        "CREATE TABLE told (id INTEGER PRIMARY KEY, k INTEGER NOT NULL CHECK (k > 0), v TEXT) STRICT;";
    const std::string pgTable = "CREATE TABLE told (id int4 PRIMARY KEY, k int4 NOT NULL CHECK (k > 0), v varchar(20));";
    const std::string myTable = "CREATE TABLE told (id INT PRIMARY KEY, k INT NOT NULL CHECK (k > 0), v VARCHAR(20))"
                                " ENGINE=InnoDB CHARACTER SET utf8mb4;";
    const std::string fbTable = "RECREATE TABLE told (ID INTEGER NOT NULL PRIMARY KEY, K INTEGER NOT NULL CHECK (K > 0),"
                                " V VARCHAR(20));";
    struct Destination {
        std::string name, conn;
        std::function<std::string(const std::string&)> run;
        std::string table;   // made anew for each run
        bool takesAnyBytes;  // stores bytes that are no UTF-8 as they are (SQLite)
        std::string keyColumn;  // the column the server's message names for a key met twice
        // A value the column refuses is told apart from a broken constraint: the SQLite ODBC driver gives
        // SQLite's primary code 19 alone, which a STRICT column's refusal shares with the constraints, so
        // there the column is named without types.
        bool refusalTold = true;
        std::string drop = "DROP TABLE IF EXISTS told;";  // before the table is made; Firebird's replaces it
    };
    const auto onFile = [&](const std::string& s) { return sqlite(file, s); };
    const auto onPg = [&](const std::string& s) { return psql(s); };
    const auto onMy = [&](const std::string& s) { return mariadb(s); };
    const auto onFb = [&](const std::string& s) { return isql(fbFile, s); };
    const Destination destinations[] = {
        {"SQLite", "DRIVER=ZRNSQLite3;DATABASE=" + file, onFile, sqliteTable, true, "id"},
        {"PostgreSQL", pg, onPg, pgTable, false, ""},
        {"MariaDB", my, onMy, myTable, false, ""},
        {"Firebird", "DRIVER=ZRNFirebird;DATABASE=" + fbFile + ";USER=SYSDBA;PASSWORD=x", onFb, fbTable, false, "",
         true, ""},
        {"SQLite through ODBC", "DRIVER={SQLite3};Database=" + file, onFile, sqliteTable, true, "id", false},
        {"PostgreSQL through ODBC", "DRIVER={PostgreSQL Unicode};" + server, onPg, pgTable, false, ""},
        {"MariaDB through ODBC", "DRIVER={MariaDB};" + myServer + ";CHARSET=utf8mb4", onMy, myTable, false, ""},
    };
    static_assert(std::extent_v<decltype(destinations)> == kFailureDestinations, "one case per destination");
    const Destination& to = destinations[GetParam()];
    if (to.name == "Firebird") {
        ASSERT_NO_FATAL_FAILURE(createFirebird());
    }
    struct Case {
        const char* what;
        const char* change;  // of row 3 of the source
        std::string column;  // the column named; empty for none
        bool conversion;     // the value did not convert: both types are named
        bool bytes;          // bytes that are no UTF-8, or more characters than VARCHAR(20) holds
        int row = 3;         // the row changed, of 4: the first and the last of a batch of 2 too
    };
    const Case cases[] = {
        {"a text into an integer column", "k = 'abc'", "k", to.refusalTold, false},
        {"bytes that are no UTF-8 into a text column", "v = CAST(X'61FF62' AS TEXT)", "v", true, true},
        {"a NULL into a NOT NULL column", "k = NULL", "k", false, false},
        {"a key met twice", "id = 1", to.keyColumn, false, false},
        {"a broken CHECK", "k = '-5'", "", false, false},
        {"a text into an integer column in the first row", "k = 'x1'", "k", to.refusalTold, false, 1},
        {"an integer out of the column's range in the last row", "k = '99999999999999999999'", "k", to.refusalTold,
         false, 4},
        {"bytes that are no UTF-8 in the last row", "v = CAST(X'C328' AS TEXT)", "v", true, true, 4},
        // Bytes aside, where the column's length is no limit (SQLite) this is no failure.
        {"a text longer than the column", "v = 'twenty-one characters'", "v", true, true},
    };
    const char* const modes[] = {"1", "2", "0"};
    for (const Case& c : cases) {
        if (c.bytes && to.takesAnyBytes)
            continue;
        SCOPED_TRACE(to.name + ", " + c.what);
        ASSERT_EQ(sqlite(src, std::string("DROP TABLE IF EXISTS told; CREATE TABLE told (id INTEGER, k TEXT, v TEXT);"
                                          " INSERT INTO told VALUES (1, '1', 'one'), (2, '2', 'two'), (3, '3', 'three'),"
                                          " (4, '4', 'four'); UPDATE told SET ") +
                              c.change + " WHERE id = " + std::to_string(c.row) + ";"),
                  "");
        std::string lines[3], causes[3];
        for (size_t m = 0; m < 3; ++m) {
            SCOPED_TRACE(std::string("--rows=") + modes[m]);
            ASSERT_EQ(to.run(to.drop + to.table), "");
            const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + to.conn,
                                          "--entities=told", std::string("--rows=") + modes[m]});
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            const int committed = m == 2 ? 0 : m == 0 ? c.row - 1 : (c.row - 1) / 2 * 2;
            lines[m] = errorLine(run.err);
            causes[m] = causeLines(run.err);
            EXPECT_EQ(lines[m], "Copy of table told failed at row " + std::to_string(c.row) +
                                    (c.column.empty() ? "" : ", column " + c.column) + "; " +
                                    std::to_string(committed) + " rows committed before")
                << run.err;
            EXPECT_EQ(has(causes[m], " of the source into "), c.conversion) << run.err;
            if (c.conversion) {
                EXPECT_TRUE(has(causes[m], "Column " + c.column + ": ")) << run.err;
            }
            // The server's own words, never the want of them.
            EXPECT_FALSE(has(run.err, "The Server Error Message is unavailable")) << run.err;
            EXPECT_FALSE(has(run.err, "empty pointer to data")) << run.err;
        }
    }
    if (!to.drop.empty()) {
        EXPECT_EQ(to.run(to.drop), "");
    }
}

// A PostgreSQL source whose FETCH fails (a SQL_ASCII database holding a byte that is no UTF-8, which the
// server will not send as UTF-8): the server tells no row, so the copy names the rows that FETCH was
// reading, after the rows before it were written and their batches committed; where each FETCH reads one
// row (CURSOR=1), that row.
TEST_F(RowferryServers, ASourceWhoseFetchFailsNamesTheRowsItWasReading)
{
    const char* socketDir = std::getenv("ZRN_TEST_PG_DIR");
    ASSERT_NE(socketDir, nullptr) << "run through scripts/pg-server run";
    const std::string admin = std::string("psql -AtqX -v ON_ERROR_STOP=1 -h '") + socketDir + "' -p " + entry(pg, "PORT") +
                              " -U postgres -d postgres";
    ASSERT_EQ(script(admin, "SET client_min_messages TO warning; DROP DATABASE IF EXISTS rf_ascii;"
                            " CREATE DATABASE rf_ascii ENCODING 'SQL_ASCII' TEMPLATE template0 LC_COLLATE 'C'"
                            " LC_CTYPE 'C' OWNER " + entry(pg, "USER") + ";"),
              "");
    const std::string ascii = replaced(pg, "DATABASE=" + entry(pg, "DATABASE"), "DATABASE=rf_ascii");
    const std::string lite = dir + "/ascii.sqlite3";
    struct Case {
        int rows, bad;      // the table's rows, the row holding the byte
        std::string batch;  // --rows
        std::string cursor; // the connection string's rows per FETCH; empty for the driver's own
        std::string told;   // the error line
        int kept;           // the rows the destination holds
    };
    const Case cases[] = {
        // FETCHes of 1 and then 100 rows: rows 2 to 101, ..., 902 to 1001.
        {1000, 1000, "100", "", "Copy of table sent failed reading rows 902 to 1001 of the source; 900 rows committed before", 900},
        {6, 4, "1", "", "Copy of table sent failed reading rows 2 to 101 of the source; 1 rows committed before", 1},
        {6, 1, "1", "", "Copy of table sent failed at row 1; 0 rows committed before", 0},
        {6, 4, "1", ";CURSOR=1", "Copy of table sent failed at row 4; 3 rows committed before", 3},
        {6, 4, "2", ";CURSOR=1", "Copy of table sent failed at row 4; 2 rows committed before", 2},
        {6, 4, "0", ";CURSOR=1", "Copy of table sent failed at row 4; 0 rows committed before", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, row " + std::to_string(c.bad) + ", --rows=" + c.batch + c.cursor);
        ASSERT_EQ(script("PGPASSWORD='" + entry(pg, "PASSWORD") + "' psql -AtqX -v ON_ERROR_STOP=1 -h " +
                             entry(pg, "SERVER") + " -p " + entry(pg, "PORT") + " -U " + entry(pg, "USER") + " -d rf_ascii",
                         "SET client_min_messages TO warning; DROP TABLE IF EXISTS sent; CREATE TABLE sent (id int4, v text);"
                         " INSERT INTO sent SELECT i, CASE WHEN i = " + std::to_string(c.bad) +
                             " THEN E'bad \\xff byte' ELSE 'value ' || i END FROM generate_series(1, " +
                             std::to_string(c.rows) + ") i;"),
                  "");
        unlink(lite.c_str());
        ASSERT_EQ(sqlite(lite, "CREATE TABLE sent (id INTEGER, v TEXT);"), "");
        const Outcome run = rowferry({"--source=" + ascii + c.cursor, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + lite,
                                      "--entities=sent", "--rows=" + c.batch});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_EQ(errorLine(run.err), c.told) << run.err;
        // The server's own words: the byte it could not send.
        EXPECT_TRUE(has(causeLines(run.err), "0xff")) << run.err;
        EXPECT_EQ(sqlite(lite, "SELECT count(*), coalesce(max(id), 0) FROM sent;"),
                  std::to_string(c.kept) + "|" + std::to_string(c.kept) + "\n");
    }
    EXPECT_EQ(script(admin, "DROP DATABASE rf_ascii;"), "");
}

// One column of a type walk: its type on the server and a value of it (a literal of the server).
struct TypedValue {
    std::string type;
    std::string value;
};

// Every built-in column type of a server: a table of them (a row of values, a row of NULLs) copied into
// the same types on the same server, into TEXT columns of SQLite and from there back into the server;
// each copy holds every value of the table it came from. The columns that differ are listed.
struct TypeWalk {
    std::string name;
    std::string conn;
    std::function<std::string(const std::string&)> run;
    std::vector<TypedValue> columns;
    std::function<std::string(const std::string&, const std::string&)> same;  // a.cN, b.cN: 1 when equal
};

TEST_F(RowferryServers, CopiesEveryBuiltInColumnTypeAndBringsItBack)
{
    const auto onPg = [this](const std::string& s) { return psql(s); };
    const auto onMy = [this](const std::string& s) { return mariadb(s); };
    const std::vector<TypeWalk> walks = {
        {"PostgreSQL", pg, onPg,
         {{"oid", "4000000000"},
          {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
          {"json", "'{\"a\": [1, 2.5, \"x\"],  \"b\": null}'"},
          {"jsonb", "'{\"a\": [1, 2.5, \"x\"], \"b\": null}'"},
          {"xml", "'<a x=\"1\">text &amp; more</a>'"},
          {"inet", "'192.168.0.1/24'"},
          {"cidr", "'10.0.0.0/8'"},
          {"macaddr", "'08:00:2b:01:02:03'"},
          {"money", "-1234567.89"},
          {"bit(4)", "B'1010'"},
          {"varbit", "B'101'"},
          {"interval", "'1 year 2 mons -3 days 04:05:06.5'"},
          {"timetz", "'12:00:00.25+05:30'"},
          {"timestamptz", "'2024-01-15 10:20:30.5+05:30'"},
          {"int4range", "'[1,10)'"},
          {"tsvector", "'a fat cat sat'"},
          {"point", "'(1.5,-2)'"},
          {"int[]", "'{1,-2,3}'"},
          {"text[]", "'{a,\"b c\",NULL,\"\"}'"},
          {"bool", "true"},
          {"bytea", "'\\x00ff'"},
          {"char(3)", "'ab'"},
          {"name", "'a name'"},
          {"smallint", "-32768"},
          {"real", "1.5e-7"},
          {"numeric", "'NaN'"}},
         [](const std::string& a, const std::string& b) {
             return "(" + a + ")::text IS NOT DISTINCT FROM (" + b + ")::text";
         }},
        {"MariaDB", my, onMy,
         {{"JSON", "'{\"a\": [1, 2.5, \"x\"],  \"b\": null}'"},
          {"ENUM('x','y z')", "'y z'"},
          {"SET('a','b','c')", "'a,c'"},
          {"BIT(10)", "b'1000000001'"},
          {"YEAR", "2024"},
          {"GEOMETRY", "ST_GeomFromText('POINT(1 2)')"},
          {"DECIMAL(65,30)", "-12345678901234567890123456789012345.123456789012345678901234567890"},
          {"VARCHAR(20) COLLATE utf8mb4_bin", "'Grüße 😀'"},
          {"CHAR(5) COLLATE utf8mb4_bin", "'ab'"},
          {"TINYTEXT COLLATE utf8mb4_bin", "'tiny ä'"},
          {"TEXT COLLATE utf8mb4_bin", "'text ö'"},
          {"MEDIUMTEXT COLLATE utf8mb4_bin", "'medium ü'"},
          {"LONGTEXT COLLATE utf8mb4_bin", "'long ß'"},
          {"VARCHAR(20) CHARACTER SET latin1 COLLATE latin1_bin", "'Grüße'"},
          {"TINYINT UNSIGNED", "255"},
          {"MEDIUMINT", "-8388608"},
          {"BIGINT UNSIGNED", "9223372036854775807"},
          {"FLOAT", "1.5"},
          {"DATETIME(6)", "'2024-01-15 10:20:30.123456'"},
          {"TIMESTAMP(3)", "'2024-01-15 10:20:30.123'"},
          {"VARBINARY(10)", "X'00FF'"}},
         [](const std::string& a, const std::string& b) {
             return "CAST(" + a + " AS BINARY) <=> CAST(" + b + " AS BINARY)";
         }},
    };
    for (const TypeWalk& walk : walks) {
        const size_t n = walk.columns.size();
        std::string schema = "(id INT PRIMARY KEY", sqliteSchema = "(id INTEGER PRIMARY KEY", values = "(1",
                    nulls = "(2";
        for (size_t i = 0; i < n; ++i) {
            const std::string c = "c" + std::to_string(i + 1);
            schema += ", " + c + " " + walk.columns[i].type;
            sqliteSchema += ", " + c + " TEXT";
            values += ", " + walk.columns[i].value;
            nulls += ", NULL";
        }
        schema += ")";
        sqliteSchema += ")";
        values += ")";
        nulls += ")";
        if (walk.name == "MariaDB")
            schema += " CHARACTER SET utf8mb4";
        const std::string tables[] = {"walk", "walk_copy", "walk_back"};
        std::string make;
        for (const std::string& table : tables)
            make += "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " " + schema + ";\n";
        ASSERT_EQ(walk.run(make + "INSERT INTO walk VALUES " + values + ", " + nulls + ";\n"), "") << walk.name;
        const std::string file = dir + "/walk-" + walk.name + ".sqlite3";
        ASSERT_EQ(sqlite(file, "CREATE TABLE walk " + sqliteSchema + ";"), "");
        const std::string toSqlite = "DRIVER=ZRNSQLite3;DATABASE=" + file;

        struct Copy {
            std::string from, to, entities;
        };
        const Copy copies[] = {
            {walk.conn, walk.conn, "walk=walk_copy"},
            {walk.conn, toSqlite, "walk"},
            {toSqlite, walk.conn, "walk=walk_back"},
        };
        for (const Copy& copy : copies) {
            const Outcome run =
                rowferry({"--source=" + copy.from, "--destination=" + copy.to, "--entities=" + copy.entities});
            EXPECT_EQ(run.code, 0) << walk.name << " " << copy.entities << "\n" << run.out << run.err;
        }
        // Text stays text in SQLite; every value arrives there.
        EXPECT_EQ(sqlite(file, "SELECT count(*) FROM walk;"), "2\n") << walk.name;
        for (size_t i = 0; i < n; ++i) {
            const std::string c = "c" + std::to_string(i + 1);
            const bool bytes = walk.columns[i].type == "GEOMETRY" || walk.columns[i].type.rfind("BIT", 0) == 0 ||
                               walk.columns[i].type.find("BINARY") != std::string::npos ||
                               walk.columns[i].type == "bytea";
            EXPECT_EQ(sqlite(file, "SELECT typeof(" + c + ") FROM walk ORDER BY id;"),
                      std::string(bytes ? "blob" : "text") + "\nnull\n")
                << walk.name << " " << walk.columns[i].type;
        }
        std::string legend;
        for (size_t i = 0; i < n; ++i)
            legend += " c" + std::to_string(i + 1) + "=" + walk.columns[i].type;
        for (const std::string copy : {"walk_copy", "walk_back"}) {
            // The row count, then each column (and row) whose value differs.
            std::string differ = "SELECT count(*) FROM " + copy + ";\n";
            for (size_t i = 0; i < n; ++i) {
                const std::string c = "c" + std::to_string(i + 1);
                differ += "SELECT '" + c + "', a.id FROM walk a LEFT JOIN " + copy + " b ON a.id = b.id WHERE NOT (" +
                          walk.same("a." + c, "b." + c) + ");\n";
            }
            EXPECT_EQ(walk.run(differ), "2\n") << walk.name << " " << copy << ": these differ;" << legend;
        }
    }
}


// SQLite keeps any value under any declared type, names no rule knows included: each arrives in
// SQLite as it left, under the same declared types and in TEXT columns.
TEST_F(RowferryServers, CopiesSQLiteValuesOfAnyDeclaredType)
{
    const std::vector<TypedValue> columns = {
        {"BOOLEAN", "1"},
        {"UNSIGNED BIG INT", "9223372036854775807"},
        {"DOUBLE PRECISION", "-2.5e-300"},
        {"NUMERIC", "'12.50'"},
        {"DATETIME", "'2024-01-15 10:20:30'"},
        {"DATE", "'2024-02-29'"},
        {"TIME", "'23:59:59'"},
        {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
        {"JSON", "'{\"a\": 1}'"},
        {"VARCHAR2(10)", "'varchar2'"},
        {"", "'no type'"},
        {"NVARCHAR(5)", "'Grüße'"},
        {"MONEY", "'$1.50'"},
        {"WHATEVER KIND", "'what'"},
    };
    std::string same = "(id INTEGER PRIMARY KEY", text = same, values = "(1", nulls = "(2";
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string c = "c" + std::to_string(i + 1);
        same += ", " + c + " " + columns[i].type;
        text += ", " + c + " TEXT";
        values += ", " + columns[i].value;
        nulls += ", NULL";
    }
    const std::string src = dir + "/any.sqlite3", dst = dir + "/any-copy.sqlite3";
    ASSERT_EQ(sqlite(src, "CREATE TABLE anytype " + same + "); INSERT INTO anytype VALUES " + values + "), " + nulls +
                              ");"),
              "");
    ASSERT_EQ(sqlite(dst, "CREATE TABLE anytype " + same + "); CREATE TABLE astext " + text + ");"), "");
    for (const std::string entities : {"anytype", "anytype=astext"}) {
        const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src,
                                      "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst, "--entities=" + entities});
        EXPECT_EQ(run.code, 0) << entities << "\n" << run.out << run.err;
    }
    // Dates and times arrive as the same instants in the copier's own form.
    for (const std::string copy : {"anytype", "astext"}) {
        std::string differ = "ATTACH '" + src + "' AS s; SELECT count(*) FROM " + copy + ";";
        for (size_t i = 0; i < columns.size(); ++i) {
            const std::string a = "a.c" + std::to_string(i + 1), b = "b.c" + std::to_string(i + 1);
            differ += " SELECT '" + columns[i].type + "' FROM s.anytype a LEFT JOIN " + copy +
                      " b ON a.id = b.id WHERE NOT (" + a + " IS " + b + " OR julianday(" + a + ") = julianday(" + b +
                      "));";
        }
        EXPECT_EQ(sqlite(dst, differ), "2\n") << copy << ": these differ";
    }

    // A name with the letters of another type (INET holds the ET of DATETIME, TIMETZ too) is read as
    // its own kind: the address as text, the zoned time as a time of day.
    ASSERT_EQ(sqlite(src, "CREATE TABLE hosts (id INTEGER, addr INET, t TIMETZ);"
                          " INSERT INTO hosts VALUES (1, '10.0.0.1', '12:00:00+05:30');"), "");
    ASSERT_EQ(sqlite(dst, "CREATE TABLE hosts (id INTEGER, addr TEXT, t TIMETZ);"), "");
    const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src,
                                  "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst, "--entities=hosts"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sqlite(dst, "SELECT addr, t FROM hosts;"), "10.0.0.1|12:00:00.000000 +05:30\n");
}

// Text an SQLite number column holds ("true" in a BOOLEAN, "abc" in an INTEGER, "1.5kg" in a REAL) is
// no number: the copy stops at its row and column in every destination, and nothing of it is stored;
// never another number ("true" as 0, "12abc" as 12).
TEST_F(RowferryServers, TextInSQLiteNumberColumnsStopsTheCopyAtItsRowAndColumn)
{
    const std::string src = dir + "/numbers.sqlite3", dst = dir + "/numbers-dst.sqlite3";
    reset("DROP TABLE IF EXISTS numbers;");
    const std::string schema = "CREATE TABLE numbers (id INTEGER, flag BOOLEAN, n BIGINT, r REAL);";
    ASSERT_EQ(sqlite(dst, schema), "");
    ASSERT_EQ(psql("CREATE TABLE numbers (id int4, flag boolean, n int8, r float8);"), "");
    ASSERT_EQ(mariadb("CREATE TABLE numbers (id INT, flag BOOLEAN, n BIGINT, r DOUBLE);"), "");
    struct Destination {
        std::string name, conn;
        std::function<std::string(const std::string&)> run;
    };
    const Destination destinations[] = {
        {"SQLite", "DRIVER=ZRNSQLite3;DATABASE=" + dst, [&](const std::string& s) { return sqlite(dst, s + ";"); }},
        {"PostgreSQL", pg, [&](const std::string& s) { return psql(s + ";"); }},
        {"MariaDB", my, [&](const std::string& s) { return mariadb(s + ";"); }},
    };
    struct Case {
        std::string column, text;
    };
    const Case cases[] = {{"flag", "'true'"}, {"n", "'abc'"}, {"n", "'12abc'"}, {"r", "'1.5kg'"}, {"n", "''"}};
    for (const Case& c : cases) {
        ASSERT_EQ(sqlite(src, "DROP TABLE IF EXISTS numbers; " + schema +
                                  "INSERT INTO numbers VALUES (1, 0, 5, 1.5), (2, 1, 6, -2);"
                                  "INSERT INTO numbers (id, " + c.column + ") VALUES (3, " + c.text + ");"),
                  "");
        for (const Destination& to : destinations) {
            ASSERT_EQ(to.run("DELETE FROM numbers"), "") << to.name;
            const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + to.conn,
                                          "--entities=numbers"});
            EXPECT_EQ(run.code, 1) << to.name << " " << c.text << run.out << run.err;
            EXPECT_EQ(errorLine(run.err), "Copy of table numbers failed at row 3, column " + c.column +
                                              "; 0 rows committed before")
                << to.name << " " << c.text << run.err;
            EXPECT_EQ(to.run("SELECT count(*) FROM numbers"), "0\n") << to.name;
        }
    }

    // Integers into a PostgreSQL oid column: the whole unsigned 32-bit range.
    reset("DROP TABLE IF EXISTS oids;");
    ASSERT_EQ(sqlite(src, "CREATE TABLE oids (id INTEGER, o INTEGER);"
                          "INSERT INTO oids VALUES (1, 0), (2, 4294967295), (3, NULL);"),
              "");
    ASSERT_EQ(psql("CREATE TABLE oids (id int4, o oid);"), "");
    const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + pg, "--entities=oids"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT id, o FROM oids ORDER BY id"), "1|0\n2|4294967295\n3|NULL\n");
}

// A value of MariaDB's BIGINT UNSIGNED above the signed range is no SQLite integer: the copy stops at
// its row and column instead of storing another number.
TEST_F(RowferryServers, RefusesUnsignedIntegersSQLiteCannotHold)
{
    reset("DROP TABLE IF EXISTS big;");
    ASSERT_EQ(mariadb("CREATE TABLE big (id INT, u BIGINT UNSIGNED);"
                      "INSERT INTO big VALUES (1, 9223372036854775807), (2, 18446744073709551615);"),
              "");
    const std::string file = dir + "/big.sqlite3";
    ASSERT_EQ(sqlite(file, "CREATE TABLE big (id INTEGER, u INTEGER);"), "");
    const Outcome run =
        rowferry({"--source=" + my, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + file, "--entities=big"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "Copy of table big failed at row 2, column u; 0 rows committed before")) << run.err;
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM big;"), "0\n");
}

// A float into a text column arrives as the shortest text that reads back as the same number, one rule
// for every destination (the servers' own casts write 15 digits in SQLite, 8 or 16 in Firebird, 16 for
// a float in MariaDB): the texts PostgreSQL's own float8 and real output gives. SQLite and MariaDB keep
// no -0.0, and the SQLite ODBC driver reads a double through its text of 15 digits.
TEST_F(RowferryServers, FloatsArriveInTextColumnsAsTheirShortestText)
{
    reset("DROP TABLE IF EXISTS floats; DROP TABLE IF EXISTS texts;");
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string fbFile = dir + "/matrix.fdb";
    const std::string fb = "DRIVER=ZRNFirebird;DATABASE=" + fbFile + ";USER=SYSDBA;PASSWORD=x";
    const std::string rows = "(1, %S + %T, 1.1), (2, %B / 7, 0.1), (3, %Z, NULL)";
    auto values = [&rows](const std::string& s, const std::string& t, const std::string& big, const std::string& zero) {
        return replaced(replaced(replaced(replaced(rows, "%S", s), "%T", t), "%B", big), "%Z", zero);
    };
    const std::string lite = dir + "/floats.sqlite3", liteTexts = dir + "/texts.sqlite3";
    const std::string odbc = dir + "/floats.odbc.sqlite3", odbcTexts = dir + "/texts.odbc.sqlite3";
    for (const std::string& file : {lite, odbc}) {
        ASSERT_EQ(sqlite(file, "CREATE TABLE floats (id INTEGER, d DOUBLE, f REAL); INSERT INTO floats VALUES " +
                                   values("0.1", "0.2", "1e22", "-0.0") + ";"),
                  "");
    }
    for (const std::string& file : {liteTexts, odbcTexts})
        ASSERT_EQ(sqlite(file, "CREATE TABLE texts (id INTEGER, d TEXT, f VARCHAR(40));"), "");
    ASSERT_EQ(psql("CREATE TABLE floats (id int4, d float8, f float4); INSERT INTO floats VALUES " +
                   values("0.1::float8", "0.2::float8", "1e22::float8", "'-0'::float8") +
                   "; CREATE TABLE texts (id int4, d text, f varchar(40));"),
              "");
    ASSERT_EQ(mariadb("CREATE TABLE floats (id INT, d DOUBLE, f FLOAT); INSERT INTO floats VALUES " +
                      values("0.1e0", "0.2e0", "1e22", "-0e0") +
                      "; CREATE TABLE texts (id INT, d VARCHAR(40), f TEXT) CHARACTER SET utf8mb4;"),
              "");
    ASSERT_EQ(isql(fbFile, "CREATE TABLE floats (id INTEGER, d DOUBLE PRECISION, f FLOAT);"
                           "CREATE TABLE texts (id INTEGER, d VARCHAR(40), f BLOB SUB_TYPE TEXT);\nCOMMIT;\n"
                           "INSERT INTO floats VALUES (1, 0.1e0 + 0.2e0, 1.1);"
                           "INSERT INTO floats VALUES (2, 1e22 / 7, 0.1); INSERT INTO floats VALUES (3, -0e0, NULL);"),
              "");
    // PostgreSQL's own texts of the numbers.
    const std::string own = psql("SELECT (0.1::float8 + 0.2::float8)::text || '|' || 1.1::float4::text,"
                                 " (1e22::float8 / 7)::text || '|' || 0.1::float4::text, '-0'::float8::text;");
    ASSERT_EQ(own, "0.30000000000000004|1.1|1.4285714285714287e+21|0.1|-0\n");
    struct Side {
        std::string name, conn;
        std::function<std::string(const std::string&)> run;  // a destination's client
        std::string arrives;                                  // a source's texts
    };
    const std::string shortest = "1|0.30000000000000004|1.1\n2|1.4285714285714287e+21|0.1\n3|";
    const Side sources[] = {
        {"SQLite", "DRIVER=ZRNSQLite3;DATABASE=" + lite, nullptr, shortest + "0|NULL\n"},
        {"PostgreSQL", pg, nullptr, shortest + "-0|NULL\n"},
        {"MariaDB", my, nullptr, shortest + "0|NULL\n"},
        {"Firebird", fb, nullptr, shortest + "-0|NULL\n"},
        {"ODBC", "DRIVER={SQLite3};Database=" + odbc, nullptr, "1|0.3|1.1\n2|1.42857142857143e+21|0.1\n3|0|NULL\n"},
    };
    const std::string textsOf = "SELECT id || '|' || COALESCE(d, 'NULL') || '|' || COALESCE(f, 'NULL') FROM texts ORDER BY id;";
    const Side destinations[] = {
        {"SQLite", "DRIVER=ZRNSQLite3;DATABASE=" + liteTexts, [&](const std::string& s) { return sqlite(liteTexts, s); }, ""},
        {"PostgreSQL", pg, [&](const std::string& s) { return psql(s); }, ""},
        {"MariaDB", my,
         [&](const std::string& s) {
             return mariadb(replaced(s, "id || '|' || COALESCE(d, 'NULL') || '|' || COALESCE(f, 'NULL')",
                                     "CONCAT_WS('|', id, COALESCE(d, 'NULL'), COALESCE(f, 'NULL'))"));
         },
         ""},
        {"Firebird", fb, [&](const std::string& s) { return isql(fbFile, replaced(s, "COALESCE(f,", "COALESCE(CAST(f AS VARCHAR(40)),")); }, ""},
        {"ODBC", "DRIVER={SQLite3};Database=" + odbcTexts, [&](const std::string& s) { return sqlite(odbcTexts, s); }, ""},
    };
    ASSERT_TRUE(zrn_test::libraries({{odbcDriver, "libsqliteodbc"}}));
    for (const Side& from : sources) {
        for (const Side& to : destinations) {
            SCOPED_TRACE(from.name + " into " + to.name);
            ASSERT_EQ(to.run("DELETE FROM texts;"), "");
            const Outcome run =
                rowferry({"--source=" + from.conn, "--destination=" + to.conn, "--entities=floats=texts"});
            EXPECT_EQ(run.code, 0) << run.out << run.err;
            EXPECT_EQ(to.run(textsOf), from.arrives);
        }
    }
}

// SQLite counts years astronomically, as its date functions do (0000 is 1 BC, -0001 is 2 BC, Julian day
// 0 is -4713-11-24): its dates before Christ arrive in PostgreSQL as the same days, by PostgreSQL's own
// Julian day numbers, and come back into SQLite as the texts they left as; an SQLite Julian day or
// Unix time arrives as the day it is to SQLite.
TEST_F(RowferryServers, SQLiteYearsBeforeChristTravelAsTheSameDays)
{
    reset("DROP TABLE IF EXISTS years;");
    const std::string src = dir + "/years.sqlite3", back = dir + "/years-back.sqlite3", copy = dir + "/years-copy.sqlite3";
    const std::string schema = "CREATE TABLE years (id INTEGER, d DATE, ts TIMESTAMP);";
    ASSERT_EQ(sqlite(src, schema + "INSERT INTO years VALUES (1, '-4713-11-24', '-4713-11-24 12:00:00.000000'),"
                                   " (2, '-0002-12-31', '-0002-12-31 23:59:59.000000'),"
                                   " (3, '0000-06-15', '0000-02-29 10:20:30.000000'),"
                                   " (4, julianday('0000-06-15'), CAST(strftime('%s', '-0002-12-31 23:59:59') AS INTEGER)),"
                                   " (5, '0001-01-01', NULL);"),
              "");
    ASSERT_EQ(sqlite(src, "SELECT typeof(d), typeof(ts) FROM years WHERE id = 4;"), "real|integer\n");
    ASSERT_EQ(sqlite(back, schema), "");
    ASSERT_EQ(sqlite(copy, schema), "");
    ASSERT_EQ(psql("CREATE TABLE years (id int4, d date, ts timestamp);"), "");
    Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + pg, "--entities=years"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT id, d, ts FROM years ORDER BY id;"),
              "1|4714-11-24 BC|4714-11-24 12:00:00 BC\n2|0003-12-31 BC|0003-12-31 23:59:59 BC\n"
              "3|0001-06-15 BC|0001-02-29 10:20:30 BC\n4|0001-06-15 BC|0003-12-31 23:59:59 BC\n5|0001-01-01|NULL\n");
    // The same days by each side's own count: PostgreSQL's Julian day number is SQLite's julianday at noon.
    // (SQLite's date functions read no midnight before Julian day 0 itself: its noon is taken.)
    EXPECT_EQ(psql("SELECT id, to_char(d, 'J') FROM years ORDER BY id;"),
              sqlite(src, "SELECT id, CAST(julianday(date(d) || ' 12:00:00') AS INTEGER) FROM years WHERE id > 1"
                          " UNION ALL SELECT 1, CAST(julianday(d || ' 12:00:00') AS INTEGER) FROM years WHERE id = 1"
                          " ORDER BY 1;"));

    run = rowferry({"--source=" + pg, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + back, "--entities=years"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + copy,
                    "--entities=years"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    for (const std::string& file : {back, copy}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(sqlite(file, "SELECT id, d, ts FROM years ORDER BY id;"),
                  "1|-4713-11-24|-4713-11-24 12:00:00.000000\n2|-0002-12-31|-0002-12-31 23:59:59.000000\n"
                  "3|0000-06-15|0000-02-29 10:20:30.000000\n4|0000-06-15|-0002-12-31 23:59:59.000000\n"
                  "5|0001-01-01|NULL\n");
        // SQLite's own functions read them as the days they left as.
        EXPECT_EQ(sqlite(file, "ATTACH '" + src + "' AS s; SELECT count(*) FROM years a JOIN s.years b USING (id)"
                               " WHERE date(a.d) IS date(b.d) AND datetime(a.ts) IS"
                               " datetime(b.ts, CASE typeof(b.ts) WHEN 'integer' THEN 'unixepoch' ELSE '+0 days' END);"),
                  "5\n");
    }
}

// SQLite dates and times, stored as text, integer or real, arrive as SQLite's own date functions read them
// (with the 'auto' modifier: a number from 0 to under 5373484.5 is a Julian day, else Unix seconds): the
// same instant and day as its julianday() and date(), to the millisecond SQLite keeps, read natively and
// through the SQLite ODBC driver alike. A text that names no date or time of the calendar stops the copy
// at its row and column, naming both types; into a text column every value arrives as the text it is.
TEST_F(RowferryServers, SQLiteDatesAndTimesArriveAsSQLiteReadsThem)
{
    reset("DROP TABLE IF EXISTS moments; DROP TABLE IF EXISTS texts;");
    const std::string src = dir + "/moments.sqlite3", dst = dir + "/moments-dst.sqlite3";
    const std::string schema = "CREATE TABLE moments (id INTEGER, ts TIMESTAMP, tz TIMESTAMP, d DATE, txt TIMESTAMP);";
    const struct Case {
        const char* value;   // as written in the INSERT
        const char* stored;  // its storage class in SQLite's date columns
    } cases[] = {
        {"'2024-01-15'", "text"},
        {"'2024-01-15T10:20:30.123'", "text"},
        {"'2024-01-15 10:20'", "text"},
        {"'2000-01-01 10:00:00.5000000000'", "text"},
        {"'2000-01-01 10:00:00.123456789987'", "text"},
        {"'2000-01-01 10:00+05:30'", "text"},
        {"'2000-01-01 02:00+05:30'", "text"},  // the day of its instant is 31 December
        {"'2024-06-30T23:59:59.5 -09:30'", "text"},
        {"'2024-01-15 10:20:30Z'", "text"},
        {"'12:00:00'", "text"},  // 2000-01-01 12:00:00 to SQLite
        {"'2000-02-29 23:59:59'", "text"},
        {"2451545", "integer"},  // Julian day 2451545: 2000-01-01 12:00:00, not Unix seconds
        {"julianday('2024-01-15 12:00')", "integer"},
        {"2460000.5", "real"},
        {"2451545.25", "real"},
        {"5373484", "integer"},
        {"5373484.75", "real"},  // Unix seconds from 5373484.5 on (below)
        {"1700000000", "integer"},
        {"1700000000.25", "real"},
        {"-1", "integer"},
    };
    std::string rows, stored;
    for (size_t i = 0; i < std::size(cases); ++i) {
        rows += "INSERT INTO moments SELECT " + std::to_string(i + 1) + ", v, v, v, v FROM (SELECT " + cases[i].value +
                " AS v);\n";
        stored += std::to_string(i + 1) + "|" + cases[i].stored + "\n";
    }
    ASSERT_EQ(sqlite(src, schema + rows), "");
    ASSERT_EQ(sqlite(src, "SELECT id, typeof(ts) FROM moments WHERE typeof(ts) = typeof(txt) ORDER BY id;"), stored);
    ASSERT_EQ(sqlite(dst, "CREATE TABLE moments (id INTEGER, ts TIMESTAMP, tz TIMESTAMPTZ, d DATE, txt TEXT);"), "");
    ASSERT_EQ(psql("CREATE TABLE moments (id int4, ts timestamp, tz timestamptz, d date, txt text);"), "");

    // SQLite's reading: milliseconds of the instant and days of the day since 1970-01-01, and the text.
    const std::string asSQLite = "SELECT id, CAST(round((julianday(ts, 'auto') - 2440587.5) * 86400000) AS INTEGER),"
                                 " CAST(round((julianday(tz, 'auto') - 2440587.5) * 86400000) AS INTEGER),"
                                 " CAST(round(julianday(date(d, 'auto')) - 2440587.5) AS INTEGER), CAST(txt AS TEXT)"
                                 " FROM moments ORDER BY id;";
    const std::string asPostgreSQL = "SELECT id, round(extract(epoch FROM ts) * 1000), round(extract(epoch FROM tz) *"
                                     " 1000), d - DATE '1970-01-01', txt FROM moments ORDER BY id;";
    const std::string expected = sqlite(src, asSQLite);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), (long)std::size(cases));
    ASSERT_FALSE(has(expected, "NULL")) << expected;

    // The source natively and through the SQLite ODBC driver, with the type names each describes.
    struct Source {
        std::string conn, timestamp;
    };
    std::vector<Source> sources = {{"DRIVER=ZRNSQLite3;DATABASE=" + src, "TIMESTAMP"}};
    ASSERT_TRUE(zrn_test::libraries({{odbcDriver, "libsqliteodbc"}}));
    sources.push_back({"DRIVER={SQLite3};Database=" + src, "TYPE_TIMESTAMP"});
    Outcome run;
    for (const Source& from : sources) {
        SCOPED_TRACE(from.conn);
        ASSERT_EQ(psql("DELETE FROM moments;"), "");
        ASSERT_EQ(sqlite(dst, "DELETE FROM moments;"), "");
        run = rowferry({"--source=" + from.conn, "--destination=" + pg, "--entities=moments"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(psql(asPostgreSQL), expected);
        run = rowferry({"--source=" + from.conn, "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst, "--entities=moments"});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(sqlite(dst, asSQLite), expected);
        // An SQLite destination keeps the offsets, in its own form.
        EXPECT_EQ(sqlite(dst, "SELECT tz FROM moments WHERE id IN (6, 8, 9) ORDER BY id;"),
                  "2000-01-01 10:00:00.000000 +05:30\n2024-06-30 23:59:59.500000 -09:30\n2024-01-15 10:20:30.000000 +00:00\n");
    }

    // Texts that name no date or time of the calendar, to SQLite too: its functions give NULL or another
    // day than the text names.
    const char* const refused[] = {"'2000-02-31'", "'2000-01-01 10:75:00'", "'99-12-31'", "'2000-01-01 10:00:00.5.6'",
                                   "'2024-01-15x'", "'2000-01-01 24:00:00'", "'2024-13-01'", "'0044-03-15 BC'",
                                   "'2024-01-15Z'", "253402300800", "1e300",
                                   // Past SQLite's last instant or before its Julian day 0 once the offset
                                   // is applied.
                                   "'9999-12-31 23:30:00-01:00'", "'-4713-11-24 11:00:00'",
                                   "'-4713-11-24 12:00:00+00:01'"};
    std::string texts = "CREATE TABLE texts (id INTEGER, txt TIMESTAMP);";
    for (size_t i = 0; i < std::size(refused); ++i)
        texts += "INSERT INTO texts VALUES (" + std::to_string(i + 1) + ", " + refused[i] + ");";
    ASSERT_EQ(sqlite(src, texts), "");
    ASSERT_EQ(sqlite(src, "SELECT count(*) FROM texts WHERE julianday(txt, 'auto') IS NULL"
                          " OR datetime(txt) IS NOT datetime(julianday(txt));"),
              std::to_string(std::size(refused)) + "\n");
    for (const char* value : refused) {
        SCOPED_TRACE(value);
        ASSERT_EQ(sqlite(src, "DELETE FROM moments; INSERT INTO moments VALUES (1, '2024-01-15', NULL, NULL, NULL),"
                              " (2, " + std::string(value) + ", " + value + ", " + value + ", " + value + ");"),
                  "");
        const struct {
            std::string conn, types;
            std::function<std::string(const std::string&)> run;
        } destinations[] = {
            {pg, " of the source into timestamp without time zone of the destination",
             [&](const std::string& q) { return psql(q); }},
            {"DRIVER=ZRNSQLite3;DATABASE=" + dst, " of the source into TIMESTAMP of the destination",
             [&](const std::string& q) { return sqlite(dst, q); }},
        };
        for (const Source& from : sources) {
            for (const auto& to : destinations) {
                ASSERT_EQ(to.run("DELETE FROM moments;"), "");
                run = rowferry({"--source=" + from.conn, "--destination=" + to.conn, "--entities=moments"});
                EXPECT_EQ(run.code, 1) << run.out << run.err;
                EXPECT_EQ(errorLine(run.err), "Copy of table moments failed at row 2, column ts; 0 rows committed before")
                    << run.err;
                EXPECT_TRUE(has(run.err, "Column ts: " + from.timestamp + to.types)) << run.err;
                EXPECT_EQ(to.run("SELECT count(*) FROM moments;"), "0\n");
            }
        }
    }
    // Reals whose text of 15 digits, all the SQLite ODBC driver gives, leaves the value open (the first Unix
    // second, which a last Julian day shares; a Julian day's millisecond) arrive natively as SQLite reads
    // them, and stop the copy at their row and column through that driver.
    for (const char* value : {"5373484.5", "2451545.123456789"}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(sqlite(src, "DELETE FROM moments; INSERT INTO moments VALUES (1, '2024-01-15', NULL, NULL, NULL);"
                              " INSERT INTO moments SELECT 2, v, v, v, v FROM (SELECT " + std::string(value) + " AS v);"
                              " SELECT typeof(ts) FROM moments WHERE id = 2;"),
                  "real\n");
        for (const Source& from : sources) {
            ASSERT_EQ(psql("DELETE FROM moments;"), "");
            run = rowferry({"--source=" + from.conn, "--destination=" + pg, "--entities=moments"});
            if (from.timestamp == "TIMESTAMP") {
                ASSERT_EQ(run.code, 0) << run.out << run.err;
                EXPECT_EQ(psql("SELECT round(extract(epoch FROM ts) * 1000) FROM moments WHERE id = 2;"),
                          sqlite(src, "SELECT CAST(round((julianday(ts, 'auto') - 2440587.5) * 86400000) AS INTEGER)"
                                      " FROM moments WHERE id = 2;"));
                continue;
            }
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_EQ(errorLine(run.err), "Copy of table moments failed at row 2, column ts; 0 rows committed before")
                << run.err;
            EXPECT_TRUE(has(run.err, "Column ts: TYPE_TIMESTAMP of the source into timestamp without time zone of the"
                                     " destination"))
                << run.err;
            EXPECT_EQ(psql("SELECT count(*) FROM moments;"), "0\n");
        }
    }
    // Into a text column each arrives as the text it is; a real as its shortest text that reads back as
    // the same double.
    ASSERT_EQ(psql("CREATE TABLE texts (id int4, txt text);"), "");
    run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + src, "--destination=" + pg, "--entities=texts"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT id, txt FROM texts WHERE id <> 11 ORDER BY id;"),
              sqlite(src, "SELECT id, CAST(txt AS TEXT) FROM texts WHERE typeof(txt) <> 'real' ORDER BY id;"));
    EXPECT_EQ(psql("SELECT id, txt, txt::float8 = 1e300 FROM texts WHERE id = 11;"), "11|1e+300|t\n");
}

// Into a Firebird BOOLEAN only the integers 0 and 1 are taken (Firebird's own cast takes no number):
// another integer of an SQLite or MariaDB BOOLEAN stops the copy at its row and column, naming both
// types, with nothing of its row stored.
TEST_F(RowferryServers, OnlyZeroAndOneArriveInAFirebirdBoolean)
{
    reset("DROP TABLE IF EXISTS flags;");
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string fbFile = dir + "/matrix.fdb";
    const std::string fb = "DRIVER=ZRNFirebird;DATABASE=" + fbFile + ";USER=SYSDBA;PASSWORD=x";
    ASSERT_EQ(isql(fbFile, "CREATE TABLE flags (id INTEGER, flag BOOLEAN);"), "");
    EXPECT_TRUE(has(isql(fbFile, "SELECT CAST(2 AS BOOLEAN) FROM RDB$DATABASE;"), "22018"));
    const std::string lite = dir + "/flags.sqlite3";
    ASSERT_EQ(sqlite(lite, "CREATE TABLE flags (id INTEGER, flag BOOLEAN);"), "");
    ASSERT_EQ(mariadb("CREATE TABLE flags (id INT, flag BOOLEAN);"), "");
    for (const char* other : {"2", "-1"}) {
        ASSERT_EQ(sqlite(lite, std::string("DELETE FROM flags; INSERT INTO flags VALUES (1, 1), (2, 0), (3, ") + other +
                                   "), (4, NULL);"),
                  "");
        ASSERT_EQ(mariadb(std::string("DELETE FROM flags; INSERT INTO flags VALUES (1, 1), (2, 0), (3, ") + other +
                          "), (4, NULL);"),
                  "");
        for (const std::string& from : {"DRIVER=ZRNSQLite3;DATABASE=" + lite, my}) {
            SCOPED_TRACE(from + " " + other);
            ASSERT_EQ(isql(fbFile, "DELETE FROM flags;"), "");
            const Outcome run = rowferry({"--source=" + from, "--destination=" + fb, "--entities=flags", "--rows=1"});
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_EQ(errorLine(run.err), "Copy of table flags failed at row 3, column flag; 2 rows committed before")
                << run.err;
            EXPECT_TRUE(has(run.err, "Column flag: ")) << run.err;
            EXPECT_EQ(isql(fbFile, "SELECT id || ':' || flag FROM flags ORDER BY id;"), "1:TRUE\n2:FALSE\n");
        }
    }
}

// PostgreSQL DOMAIN columns as a destination take what their base types take (through a domain over a
// domain), as the server's own casts make it; the domain's check decides at the server.
TEST_F(RowferryServers, CopiesIntoPostgreSQLDomainColumns)
{
    ASSERT_EQ(psql("DROP TABLE IF EXISTS dd; DROP DOMAIN IF EXISTS dpos2; DROP DOMAIN IF EXISTS dpos;"
                   "DROP DOMAIN IF EXISTS pint; DROP DOMAIN IF EXISTS pbig; DROP DOMAIN IF EXISTS pfloat;"
                   "DROP DOMAIN IF EXISTS pbool; DROP DOMAIN IF EXISTS pbytes; DROP DOMAIN IF EXISTS pts;"),
              "");
    ASSERT_EQ(psql("CREATE DOMAIN pint AS int; CREATE DOMAIN pbig AS bigint; CREATE DOMAIN pfloat AS float8;"
                   "CREATE DOMAIN pbool AS boolean; CREATE DOMAIN pbytes AS bytea; CREATE DOMAIN pts AS timestamp;"
                   "CREATE DOMAIN dpos AS pint CHECK (VALUE > 0); CREATE DOMAIN dpos2 AS dpos;"
                   "CREATE TABLE dd (id int PRIMARY KEY, v pint, b pbig, f pfloat, t pbool, y pbytes, s pts, p dpos2);"),
              "");
    const std::string lite = dir + "/domains.sqlite3";
    ASSERT_EQ(sqlite(lite, "CREATE TABLE ds (id INTEGER, v INT, b BIGINT, f DOUBLE, t BOOLEAN, y BLOB, s TIMESTAMP,"
                           " p INT); INSERT INTO ds VALUES (1, -2147483648, 9223372036854775807, 0.1, 1, X'00FF',"
                           " '2024-02-29 10:20:30.5', 7), (2, 5, -1, -0.0, 0, X'', '1999-12-31 23:59:59', 1),"
                           " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"),
              "");
    for (const char* rows : {"--rows=1", "--rows=0"}) {
        ASSERT_EQ(psql("DELETE FROM dd;"), "");
        const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + lite, "--destination=" + pg,
                                      "--entities=ds=dd", rows});
        ASSERT_EQ(run.code, 0) << rows << run.out << run.err;
        EXPECT_EQ(psql("SELECT id, v, b, f, t, encode(y, 'hex'), s, p FROM dd ORDER BY id;"),
                  "1|-2147483648|9223372036854775807|0.1|t|00ff|2024-02-29 10:20:30.5|7\n"
                  "2|5|-1|0|f||1999-12-31 23:59:59|1\n"
                  "3|NULL|NULL|NULL|NULL|NULL|NULL|NULL\n")
            << rows;
    }
    // The domain's CHECK refuses 0: a broken constraint, so no types are named.
    ASSERT_EQ(sqlite(lite, "UPDATE ds SET p = 0 WHERE id = 2;"), "");
    ASSERT_EQ(psql("DELETE FROM dd;"), "");
    const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + lite, "--destination=" + pg,
                                  "--entities=ds=dd", "--rows=1"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(errorLine(run.err), "Copy of table ds failed at row 2; 1 rows committed before") << run.err;
    EXPECT_TRUE(has(run.err, "violates check constraint \"dpos_check\"")) << run.err;
    EXPECT_FALSE(has(run.err, " of the source into ")) << run.err;
    psql("DROP TABLE dd; DROP DOMAIN dpos2; DROP DOMAIN dpos; DROP DOMAIN pint; DROP DOMAIN pbig; DROP DOMAIN pfloat;"
         " DROP DOMAIN pbool; DROP DOMAIN pbytes; DROP DOMAIN pts;");
}

// A foreign key checked at COMMIT fails the commit, not a row: the message says which rows the refused
// commit held. A broken CHECK names no column types, as no value was converted (Firebird's CHECK of a
// table and of a domain, which names the column).
TEST_F(RowferryServers, TellsARefusedCommitAndABrokenCheckForWhatTheyAre)
{
    reset("DROP TABLE IF EXISTS child; DROP TABLE IF EXISTS parent;");
    ASSERT_EQ(psql("CREATE TABLE parent (id int PRIMARY KEY); INSERT INTO parent VALUES (1), (2);"
                   "CREATE TABLE child (id int PRIMARY KEY, p int REFERENCES parent DEFERRABLE INITIALLY DEFERRED);"),
              "");
    const std::string lite = dir + "/fails.sqlite3";
    ASSERT_EQ(sqlite(lite, "CREATE TABLE child (id INTEGER, p INTEGER); INSERT INTO child VALUES (1, 1), (2, 2),"
                           " (3, 9), (4, 1);"),
              "");
    struct Case {
        const char* rows;
        std::string line;
        const char* held;
    };
    const Case cases[] = {
        {"--rows=0", "Copy of table child failed when committing rows 1 to 4 (the destination refused the commit); 0 rows"
                     " committed before", "0\n"},
        {"--rows=2", "Copy of table child failed when committing rows 3 to 4 (the destination refused the commit); 2 rows"
                     " committed before", "2\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(psql("DELETE FROM child;"), "");
        const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + lite, "--destination=" + pg,
                                      "--entities=child", c.rows});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_EQ(errorLine(run.err), c.line) << run.err;
        EXPECT_TRUE(has(run.err, "violates foreign key constraint \"child_p_fkey\"")) << run.err;
        EXPECT_FALSE(has(run.err, " of the source into ")) << run.err;
        EXPECT_EQ(psql("SELECT count(*) FROM child;"), c.held) << c.rows;
    }
    psql("DROP TABLE child; DROP TABLE parent;");

    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string fbFile = dir + "/matrix.fdb";
    const std::string fb = "DRIVER=ZRNFirebird;DATABASE=" + fbFile + ";USER=SYSDBA;PASSWORD=x";
    ASSERT_EQ(isql(fbFile, "CREATE DOMAIN pos AS INTEGER CHECK (VALUE > 0);"
                           "CREATE TABLE checked (id INTEGER, v INTEGER CHECK (v > 0));"
                           "CREATE TABLE domained (id INTEGER, v pos);"),
              "");
    ASSERT_EQ(sqlite(lite, "CREATE TABLE checked (id INTEGER, v INTEGER); INSERT INTO checked VALUES (1, 5), (2, -1);"),
              "");
    for (const char* table : {"checked", "domained"}) {
        const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + lite, "--destination=" + fb,
                                      std::string("--entities=checked=") + table, "--rows=1"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(has(errorLine(run.err), "Copy of table checked failed at row 2")) << run.err;
        EXPECT_TRUE(has(run.err, "CHECK constraint") || has(run.err, "validation error for column")) << run.err;
        EXPECT_FALSE(has(run.err, " of the source into ")) << table << "\n" << run.err;
    }
}

// Into PostgreSQL a table's triggers and constraints act on the copied rows as on inserted ones, and
// so do its rules (which a bulk load would pass by): a rule that logs each row, a trigger that changes
// a value, a check.
TEST_F(RowferryServers, PostgreSQLRulesAndTriggersActOnEveryCopiedRow)
{
    reset("DROP TABLE IF EXISTS acted; DROP TABLE IF EXISTS acted_log;");
    ASSERT_EQ(psql("CREATE TABLE acted (id int4 PRIMARY KEY, v text CHECK (v <> 'NONE'));"
                   "CREATE TABLE acted_log (id int4);"
                   "CREATE OR REPLACE FUNCTION acted_upper() RETURNS trigger LANGUAGE plpgsql AS"
                   " $$BEGIN NEW.v := upper(NEW.v); RETURN NEW; END$$;"
                   "CREATE TRIGGER upper_v BEFORE INSERT ON acted FOR EACH ROW EXECUTE FUNCTION acted_upper();"),
              "");
    const std::string lite = dir + "/acted.sqlite3";
    ASSERT_EQ(sqlite(lite, "CREATE TABLE acted (id INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1000)"
                           " INSERT INTO acted SELECT i, printf('v%d', i) FROM s;"),
              "");
    const std::vector<std::string> args = {"--source=DRIVER=ZRNSQLite3;DATABASE=" + lite, "--destination=" + pg,
                                           "--entities=acted", "--rows=300"};
    for (const bool ruled : {false, true}) {
        SCOPED_TRACE(ruled ? "with a rule" : "without a rule");
        ASSERT_EQ(psql("DELETE FROM acted;"), "");
        if (ruled) {
            ASSERT_EQ(psql("CREATE RULE logged AS ON INSERT TO acted DO ALSO INSERT INTO acted_log VALUES (NEW.id);"),
                      "");
        }
        const Outcome run = rowferry(args);
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(psql("SELECT count(*), sum(id), count(*) FILTER (WHERE v = upper(v)) FROM acted;"
                       "SELECT count(*), coalesce(sum(id), 0) FROM acted_log;"),
                  ruled ? "1000|500500|1000\n1000|500500\n" : "1000|500500|1000\n0|0\n");
    }
    // A row the check refuses (once the trigger made it) stops the copy at that row.
    ASSERT_EQ(sqlite(lite, "UPDATE acted SET v = 'none' WHERE id = 777;"), "");
    ASSERT_EQ(psql("DROP RULE logged ON acted; DELETE FROM acted;"), "");
    const Outcome run = rowferry(args);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(errorLine(run.err), "Copy of table acted failed at row 777; 600 rows committed before") << run.err;
    EXPECT_TRUE(has(run.err, "violates check constraint")) << run.err;
    EXPECT_EQ(psql("SELECT count(*) FROM acted;"), "600\n");
}

// A value from SQLite into a PostgreSQL column arrives as the server's own cast of it makes it, or stops
// the copy at its row and column, alike by COPY, by single-row INSERTs and into a table with a rule
// (which takes multi-row INSERTs): a NUL byte inside a text into any type (the server's text input would
// stop at it), a number, a date or bytes into the one-byte "char" (which has no cast from them), and an
// xml document that declares its encoding.
TEST_F(RowferryServers, ValuesArriveInPostgreSQLAsItsCastMakesThemOrStopTheCopy)
{
    struct Case {
        std::string sqliteType;
        std::string value;  // SQLite's expression of row 2's value
        std::string pgType;
        std::string cast;   // PostgreSQL's expression of what arrives; "" where the copy stops
    };
    const std::string nul = " || char(0) || ";
    const std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>é</a>";
    const Case cases[] = {
        {"TEXT", "'12'" + nul + "'34'", "int4", ""},
        {"TEXT", "'{}'" + nul + "''", "jsonb", ""},
        {"TEXT", "'2000-01-01'" + nul + "'junk'", "date", ""},
        {"TEXT", "'a'" + nul + "'b'", "text", ""},
        {"REAL", "1.5", "\"char\"", ""},
        {"NUMERIC(10,2)", "12.5", "\"char\"", ""},
        {"BLOB", "x'41'", "\"char\"", ""},
        {"DATE", "'2024-01-15'", "\"char\"", ""},
        {"INTEGER", "20240115", "\"char\"", ""},
        {"INTEGER", "65", "\"char\"", "CAST(65 AS \"char\")"},
        {"INTEGER", "-3", "\"char\"", "CAST(-3 AS \"char\")"},
        {"TEXT", "'abc'", "\"char\"", "CAST(text 'abc' AS \"char\")"},
        {"TEXT", "'" + xml + "'", "xml", "CAST(text '" + xml + "' AS xml)"},
    };
    // Table k of the source; into PostgreSQL by COPY (ck), by single-row INSERTs (ck_i) and into a table
    // with a rule (ck_r).
    const std::string modes[][2] = {{"", "--rows=0"}, {"_i", "--rows=1"}, {"_r", "--rows=0"}};
    const std::string lite = dir + "/casts.sqlite3";
    std::string sources, tables, check;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::string t = "c" + std::to_string(k);
        sources += "CREATE TABLE " + t + " (id INTEGER, v " + c.sqliteType + "); INSERT INTO " + t +
                   " VALUES (1, NULL), (2, " + c.value + ");\n";
        for (const auto& mode : modes) {
            tables += "DROP TABLE IF EXISTS " + t + mode[0] + "; CREATE TABLE " + t + mode[0] + " (id int4, v " +
                      c.pgType + ");\n";
            // What arrived: the count of row 2 where the copy stops, else whether row 2 is the cast's value.
            check += "SELECT '" + t + mode[0] + "', " +
                     (c.cast.empty() ? "count(*)" : "bool_and(v::text = (" + c.cast + ")::text)") + " FROM " + t +
                     mode[0] + " WHERE id = 2;\n";
        }
        tables += "CREATE RULE kept AS ON INSERT TO " + t + "_r DO ALSO NOTHING;\n";
    }
    ASSERT_EQ(sqlite(lite, sources), "");
    ASSERT_EQ(psql(tables), "");
    std::string expected;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const std::string t = "c" + std::to_string(k);
        for (const auto& mode : modes) {
            SCOPED_TRACE(c.sqliteType + " " + c.value + " into " + c.pgType + " " + t + mode[0]);
            const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + lite, "--destination=" + pg,
                                          "--entities=" + t + "=" + t + mode[0], mode[1]});
            expected += t + mode[0] + (c.cast.empty() ? "|0\n" : "|t\n");
            if (!c.cast.empty()) {
                EXPECT_EQ(run.code, 0) << run.out << run.err;
                continue;
            }
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_EQ(errorLine(run.err), "Copy of table " + t + " failed at row 2, column v; " +
                                              (mode[0] == "_i" ? "1" : "0") + " rows committed before")
                << run.err;
        }
    }
    EXPECT_EQ(psql(check), expected);
}

// The destination's session ends while a batch's rows go in (here a trigger ends its own session at
// row 450): the copy stops at that batch's first row, saying the rows of its load were not tried one by
// one, and keeps the batches committed before.
TEST_F(RowferryServers, ASessionEndedDuringALoadStopsTheCopyAtItsFirstRow)
{
    reset("DROP TABLE IF EXISTS ended;");
    ASSERT_EQ(psql("CREATE TABLE ended (id int4 PRIMARY KEY, v text);"
                   "CREATE OR REPLACE FUNCTION ended_at_450() RETURNS trigger LANGUAGE plpgsql AS"
                   " $$BEGIN IF NEW.id = 450 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF;"
                   " RETURN NEW; END$$;"
                   "CREATE TRIGGER ends BEFORE INSERT ON ended FOR EACH ROW EXECUTE FUNCTION ended_at_450();"),
              "");
    const std::string lite = dir + "/ended.sqlite3";
    ASSERT_EQ(sqlite(lite, "CREATE TABLE ended (id INTEGER PRIMARY KEY, v TEXT);"
                           "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1000)"
                           " INSERT INTO ended SELECT i, printf('v%d', i) FROM s;"),
              "");
    const Outcome run = rowferry({"--source=DRIVER=ZRNSQLite3;DATABASE=" + lite, "--destination=" + pg,
                                  "--entities=ended", "--rows=300"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(errorLine(run.err), "Copy of table ended failed at row 301; 300 rows committed before") << run.err;
    EXPECT_TRUE(has(run.err, "The destination ended the transaction while rows 301 to 600 went in one load; they "
                             "were not tried one by one (line 1 of the load is row 301)"))
        << run.err;
    // The failure quotes the load that ran, not the INSERTs that stand by for it.
    EXPECT_TRUE(has(run.err, ": COPY \"ended\"")) << run.err;
    EXPECT_FALSE(has(run.err, "INSERT INTO")) << run.err;
    EXPECT_EQ(psql("SELECT count(*), max(id) FROM ended;"), "300|300\n") << run.out << run.err;
}

// A MariaDB source whose session is killed while the server still sends its rows: the copy stops at
// the first row that did not arrive, with the client's own error (its number in the message), and keeps
// the batches committed before. The destination, an SQLite file another process holds locked (and
// which Rowferry waits for without end), keeps the rows read from flowing on until the session is
// killed; 40 MB of rows are far more than the sockets and the rows read ahead hold, so the server is
// still sending then. Every wait is bounded: a step that does not end within a minute fails the test.
TEST_F(RowferryServers, AMariaDBSourceKilledMidReadStopsTheCopyWithTheClientsError)
{
    reset("DROP TABLE IF EXISTS dying;");
    ASSERT_EQ(mariadb("CREATE TABLE dying (id INT PRIMARY KEY, v VARCHAR(1000)) ENGINE=InnoDB;"
                      "INSERT INTO dying SELECT seq, REPEAT('x', 1000) FROM seq_1_to_40000;"),
              "");
    const std::string lite = dir + "/dying.sqlite3";
    ASSERT_EQ(sqlite(lite, "CREATE TABLE dying (id INTEGER PRIMARY KEY, v TEXT);"), "");
    // Waits up to a minute for ready to hold.
    const auto waitFor = [](const std::function<bool()>& ready) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    const auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    // The lock holder writes "held" once it holds the file's write lock, and gives it up when the release
    // file appears (or after a minute).
    const std::string held = dir + "/held", release = dir + "/release", code = dir + "/code";
    shellOutput("(timeout 70 python3 -c \"import os, sqlite3, sys, time\n"
                "c = sqlite3.connect(sys.argv[1], isolation_level=None)\nc.execute('BEGIN IMMEDIATE')\n"
                "open(sys.argv[2], 'w').write('held')\nend = time.time() + 60\n"
                "while not os.path.exists(sys.argv[3]) and time.time() < end: time.sleep(0.02)\n"
                "c.rollback()\" " + quoted(lite) + " " + quoted(held) + " " + quoted(release) +
                ") >/dev/null 2>&1 &");
    ASSERT_TRUE(waitFor([&] { return program_test::readFile(held) == "held"; })) << "the lock was not taken";
    shellOutput("(timeout --signal=KILL 60 " + quoted(program()) + " " + quoted("--source=" + my) + " " +
                quoted("--destination=DRIVER=ZRNSQLite3;DATABASE=" + lite + ";BUSY_TIMEOUT=2000000000") +
                " --entities=dying --rows=1000 >" + quoted(dir + "/out") + " 2>" + quoted(dir + "/err") +
                "; echo $? >" + quoted(code) + ") >/dev/null 2>&1 &");
    // The reading session, once the server waits to send more rows than the client took: a session of
    // the same user, not this one, running a prepared statement, blocked writing to the network.
    std::string session;
    const bool reading = waitFor([&] {
        session = mariadb("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = " + quoted(entry(my, "USER")) +
                          " AND ID <> CONNECTION_ID() AND COMMAND = 'Execute' AND STATE = 'Writing to net';");
        return !session.empty() || program_test::readFile(code) != "";
    });
    std::ofstream(release) << "";
    ASSERT_TRUE(reading) << "no reading session";
    ASSERT_NE(session, "") << program_test::readFile(dir + "/err");
    ASSERT_EQ(mariadb("KILL " + session.substr(0, session.find('\n')) + ";"), "");
    ASSERT_TRUE(waitFor([&] { return program_test::readFile(code) != ""; })) << "the copy did not end";
    const std::string err = program_test::readFile(dir + "/err");
    EXPECT_EQ(program_test::readFile(code), "1\n") << err;
    std::smatch m;
    const std::string line = errorLine(err);
    ASSERT_TRUE(std::regex_match(line, m, std::regex("Copy of table dying failed at row ([0-9]+); ([0-9]+) rows committed before")))
        << err;
    const int row = std::stoi(m[1]), committed = std::stoi(m[2]);
    EXPECT_TRUE(row > 1 && row <= 40000 && committed == (row - 1) / 1000 * 1000) << err;
    EXPECT_EQ(sqlite(lite, "SELECT count(*) FROM dying;"), std::to_string(committed) + "\n");
    // The client's own error: lost connection (2013), or gone away (2006).
    const std::string causes = causeLines(err);
    ASSERT_TRUE(std::regex_search(causes, m, std::regex("MariaDB: \\(([0-9]+)\\) "))) << err;
    EXPECT_TRUE(m[1] == "2013" || m[1] == "2006") << err;
    reset("DROP TABLE IF EXISTS dying;");
}

// A key met twice in Firebird, with a blob bound to the failed INSERT: the copy stops at that row with
// the server's message, in the debug variant as in the release one.
TEST_F(RowferryServers, AKeyMetTwiceInFirebirdStopsTheCopyWithTheServersMessage)
{
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string fbFile = dir + "/matrix.fdb";
    const std::string fb = "DRIVER=ZRNFirebird;DATABASE=" + fbFile + ";USER=SYSDBA;PASSWORD=x";
    ASSERT_EQ(isql(fbFile, "CREATE TABLE twice (id INTEGER NOT NULL PRIMARY KEY, b BLOB SUB_TYPE BINARY);"), "");
    const std::string lite = dir + "/twice.sqlite3";
    ASSERT_EQ(sqlite(lite, "CREATE TABLE twice (id INTEGER PRIMARY KEY, b BLOB);"
                           "INSERT INTO twice VALUES (1, randomblob(100)), (2, randomblob(70000)), (3, NULL);"),
              "");
    const std::vector<std::string> args = {"--source=DRIVER=ZRNSQLite3;DATABASE=" + lite, "--destination=" + fb,
                                           "--entities=twice"};
    const Outcome first = rowferry(args);
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    const Outcome again = rowferry(args);
    EXPECT_EQ(again.code, 1) << again.out << again.err;
    EXPECT_EQ(errorLine(again.err), "Copy of table twice failed at row 1; 0 rows committed before") << again.err;
    EXPECT_TRUE(has(again.err, "violation of PRIMARY or UNIQUE KEY constraint")) << again.err;
    EXPECT_FALSE(has(again.err, "terminate called")) << again.err;
    EXPECT_EQ(isql(fbFile, "SELECT count(*) || ':' || sum(octet_length(b)) FROM twice;"), "3:70100\n");
}

// Far dates in PostgreSQL: from before Christ to 9999, and beyond what the value records hold.
const char* const kFarDates = "DROP TABLE IF EXISTS far; DROP TABLE IF EXISTS far2; DROP TABLE IF EXISTS endless;"
                              " DROP TABLE IF EXISTS endless2; DROP TABLE IF EXISTS endless3;";
const char* const kFarTable = "CREATE TABLE far (id int4, d date, ts timestamp, tz timestamptz);"
                              "INSERT INTO far VALUES (1, '0044-03-15 BC', '9999-12-31 23:59:59.999999', NULL),"
                              " (2, '9999-12-31', '0001-01-01 00:00:00 BC', '2024-01-01 00:00+00');";

// Dates from before Christ to 9999 travel between PostgreSQL servers as they are. What the value records
// cannot hold ('infinity', '-infinity', a year after 9999) travels as the source's text, which the
// destination reads as its own input: equal in PostgreSQL, natively and through psqlODBC, and in
// SQLite, which keeps the text (and gives it back).
TEST_F(RowferryServers, FarDatesTravelWhereTheDestinationHoldsThem)
{
    reset(kFarDates);
    ASSERT_EQ(psql(std::string(kFarTable) + "CREATE TABLE far2 (id int4, d date, ts timestamp, tz timestamptz);"), "");
    Outcome run = rowferry({"--source=" + pg, "--destination=" + pg, "--entities=far=far2"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT (SELECT count(*) FROM far2), count(*) FROM far JOIN far2 USING (id)"
                   " WHERE far.d = far2.d AND far.ts = far2.ts AND far.tz IS NOT DISTINCT FROM far2.tz;"),
              "2|2\n");

    // Every far value beside ordinary ones and NULLs, in rows that mix them.
    const std::string schema = "(id int4, d date, ts timestamp, tz timestamptz)";
    ASSERT_EQ(psql("CREATE TABLE endless " + schema + "; CREATE TABLE endless2 " + schema +
                   "; CREATE TABLE endless3 " + schema + ";"
                   "INSERT INTO endless VALUES (1, 'infinity', '-infinity', 'infinity'),"
                   " (2, '-infinity', 'infinity', '-infinity'), (3, '10000-01-01', '12345-06-07 08:09:10.5', NULL),"
                   " (4, '5874897-12-31', '294276-12-31 23:59:59.999999', '294276-12-31 23:59:59.999999+00'),"
                   " (5, '2024-02-29', '2024-01-01 00:00:00', '12345-06-07 08:09:10+05:30'),"
                   " (6, NULL, NULL, '2024-01-01 00:00+00'), (7, '40000-01-01', NULL, NULL);"),
              "");
    const std::string same = "SELECT (SELECT count(*) FROM %T), count(*) FROM endless JOIN %T USING (id)"
                             " WHERE endless.d IS NOT DISTINCT FROM %T.d AND endless.ts IS NOT DISTINCT FROM %T.ts"
                             " AND endless.tz IS NOT DISTINCT FROM %T.tz;";
    // One row at a time and many rows to a statement.
    for (const char* rows : {"--rows=1", "--rows=0"}) {
        SCOPED_TRACE(rows);
        ASSERT_EQ(psql("DELETE FROM endless2;"), "");
        run = rowferry({"--source=" + pg, "--destination=" + pg, "--entities=endless=endless2", rows});
        ASSERT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(psql(forTable(same, "endless2")), "7|7\n");
    }

    // Into PostgreSQL through psqlODBC. (As a source psqlODBC hands these out as other dates of its own.)
    ASSERT_TRUE(zrn_test::libraries({{kPsqlOdbc, "odbc-postgresql"}}));
    {
        const std::string odbc = psqlOdbc();
        ASSERT_EQ(psql("DELETE FROM endless2;"), "");
        run = rowferry({"--source=" + pg, "--destination=" + odbc, "--entities=endless=endless2"});
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_EQ(psql(forTable(same, "endless2")), "7|7\n");
    }

    // SQLite keeps PostgreSQL's text, and a copy back arrives equal.
    const std::string file = dir + "/endless.sqlite3";
    ASSERT_EQ(sqlite(file, "CREATE TABLE endless (id INTEGER, d DATE, ts TIMESTAMP, tz TIMESTAMPTZ);"), "");
    const std::string lite = "DRIVER=ZRNSQLite3;DATABASE=" + file;
    run = rowferry({"--source=" + pg, "--destination=" + lite, "--entities=endless"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(sqlite(file, "SELECT id, d, ts FROM endless WHERE id < 5 ORDER BY id;"),
              "1|infinity|-infinity\n2|-infinity|infinity\n3|10000-01-01|12345-06-07 08:09:10.5\n"
              "4|5874897-12-31|294276-12-31 23:59:59.999999\n");
    ASSERT_EQ(psql("DELETE FROM endless3;"), "");
    run = rowferry({"--source=" + lite, "--destination=" + pg, "--entities=endless=endless3"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql(forTable(same, "endless3")), "7|7\n");
}

// A destination without room for a far date (MariaDB, Firebird) stops the copy at its row and column,
// naming both types, with nothing stored. So does a year before Christ in MariaDB.
TEST_F(RowferryServers, FarDatesStopTheCopyAtTheirColumnWhereTheDestinationHasNoRoom)
{
    reset(kFarDates);
    ASSERT_EQ(psql(std::string(kFarTable) + "CREATE TABLE endless (id int4, d date, ts timestamp, tz timestamptz);"), "");
    Outcome run;

    // MariaDB and Firebird have no room for them: the first row holding one stops the copy.
    ASSERT_NO_FATAL_FAILURE(createFirebird());
    const std::string fb = "DRIVER=ZRNFirebird;DATABASE=" + dir + "/matrix.fdb;USER=SYSDBA;PASSWORD=x";
    ASSERT_EQ(isql(dir + "/matrix.fdb", "CREATE TABLE endless (id INTEGER, d DATE, ts TIMESTAMP, tz TIMESTAMP);"), "");
    ASSERT_EQ(mariadb("DROP TABLE IF EXISTS endless;"
                      " CREATE TABLE endless (id INT, d DATE, ts DATETIME(6), tz DATETIME(6));"),
              "");
    const struct {
        const char* row;
        const char* column;
        const char* types;    // on MariaDB's side
        const char* fbTypes;  // on Firebird's
    } stops[] = {
        {"(1, 'infinity', NULL, NULL)", "d", "Column d: DATE of the source into date of the destination",
         "Column d: DATE of the source into DATE of the destination"},
        {"(1, NULL, '-infinity', NULL)", "ts", "Column ts: TIMESTAMP of the source into datetime of the destination",
         "Column ts: TIMESTAMP of the source into TIMESTAMP of the destination"},
        {"(1, '10000-01-01', NULL, NULL)", "d", "Column d: DATE of the source into date of the destination",
         "Column d: DATE of the source into DATE of the destination"},
        {"(1, NULL, NULL, '12345-06-07 08:09:10.5+00')", "tz",
         "Column tz: TIMESTAMPTZ of the source into datetime of the destination",
         "Column tz: TIMESTAMPTZ of the source into TIMESTAMP of the destination"},
    };
    for (const auto& stop : stops) {
        for (const char* rows : {"--rows=1", "--rows=0"}) {
            SCOPED_TRACE(std::string(stop.row) + " " + rows);
            ASSERT_EQ(psql(std::string("DELETE FROM endless; INSERT INTO endless VALUES (0, '2024-01-01', NULL, NULL), ") +
                           stop.row),
                      "");
            for (const std::string& to : {my, fb}) {
                run = rowferry({"--source=" + pg, "--destination=" + to, "--entities=endless", "--truncate", rows});
                EXPECT_EQ(run.code, 1) << to << run.out << run.err;
                // The emptying is committed on its own with --rows, and by MariaDB's TRUNCATE itself.
                const bool batches = std::string(rows) == "--rows=1";
                EXPECT_EQ(errorLine(run.err),
                          std::string("Copy of table endless failed at row 2, column ") + stop.column +
                              (batches ? "; 1" : "; 0") + " rows committed before" +
                              (batches || to == my ? "; the table was emptied first (--truncate, committed on its own):"
                                                     " its earlier rows are gone"
                                                   : ""))
                    << to << run.err;
                EXPECT_TRUE(has(run.err, to == my ? stop.types : stop.fbTypes)) << run.err;
            }
            EXPECT_EQ(mariadb("SELECT count(*) FROM endless WHERE id <> 0;"), "0\n");
            EXPECT_EQ(isql(dir + "/matrix.fdb", "SELECT 'n=' || count(*) FROM endless WHERE id <> 0;"), "n=0\n");
        }
    }
    ASSERT_EQ(mariadb("DROP TABLE endless;"), "");

    // MariaDB's DATE holds no year before Christ.
    ASSERT_EQ(mariadb("DROP TABLE IF EXISTS far; CREATE TABLE far (id INT, d DATE, ts DATETIME(6), tz DATETIME(6));"), "");
    run = rowferry({"--source=" + pg, "--destination=" + my, "--entities=far"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(errorLine(run.err), "Copy of table far failed at row 1, column d; 0 rows committed before") << run.err;
    EXPECT_EQ(mariadb("SELECT count(*) FROM far; DROP TABLE far;"), "0\n");
}

// psqlODBC gives a PostgreSQL date before Christ as the same day after Christ, and infinity or a year
// after 9999 as no date: such a date read through it stops the copy at its row and column, naming both
// types, whether the table's columns are named or not; time stamps before Christ and every other date
// arrive equal.
TEST_F(RowferryServers, ADateBeforeChristReadThroughPsqlODBCStopsTheCopyAtItsColumn)
{
    ASSERT_TRUE(zrn_test::libraries({{kPsqlOdbc, "odbc-postgresql"}}));
    const std::string odbc = psqlOdbc();
    reset(kFarDates);
    ASSERT_EQ(psql(std::string(kFarTable) + "CREATE TABLE far2 (id int4, d date, ts timestamp, tz timestamptz);"), "");
    for (const char* far : {"'0044-03-15 BC'", "'0001-12-31 BC'", "'infinity'", "'-infinity'", "'10000-01-01'"}) {
        for (const char* entities : {"--entities=far=far2", "--entities=far(id,d,ts)=far2(id,d,ts)"}) {
            SCOPED_TRACE(std::string(far) + " " + entities);
            ASSERT_EQ(psql(std::string("DELETE FROM far2; UPDATE far SET d = ") + far + " WHERE id = 1;"), "");
            const Outcome run = rowferry({"--source=" + odbc, "--destination=" + pg, entities, "--rows=1"});
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_TRUE(has(run.err, "failed at row ") && has(run.err, ", column d; ")) << run.err;
            EXPECT_TRUE(has(run.err, "Column d: TYPE_DATE of the source into date of the destination")) << run.err;
            EXPECT_TRUE(has(run.err, "psqlODBC passes on no date before Christ")) << run.err;
            EXPECT_EQ(psql("SELECT count(*) FROM far2 WHERE id = 1;"), "0\n");
        }
    }
    // A domain over a domain over date is read as a date too, in a column whose name needs quoting.
    ASSERT_EQ(psql("DROP TABLE IF EXISTS far_domain; DROP TABLE IF EXISTS far_domain2; DROP DOMAIN IF EXISTS"
                   " far_day2; DROP DOMAIN IF EXISTS far_day; CREATE DOMAIN far_day AS date;"
                   " CREATE DOMAIN far_day2 AS far_day; CREATE TABLE far_domain (id int4, \"Da\"\"y; --\" far_day2);"
                   " CREATE TABLE far_domain2 (id int4, \"Da\"\"y; --\" date);"
                   " INSERT INTO far_domain VALUES (1, '2024-01-01'), (2, '0044-03-15 BC'), (3, NULL);"),
              "");
    Outcome domain =
        rowferry({"--source=" + odbc, "--destination=" + pg, "--entities=far_domain=far_domain2", "--rows=1"});
    EXPECT_EQ(domain.code, 1) << domain.out << domain.err;
    EXPECT_EQ(errorLine(domain.err), "Copy of table far_domain failed at row 2, column Da\"y; --; 1 rows committed before")
        << domain.err;
    EXPECT_TRUE(has(domain.err, "psqlODBC passes on no date before Christ")) << domain.err;
    ASSERT_EQ(psql("UPDATE far_domain SET \"Da\"\"y; --\" = '0001-01-01' WHERE id = 2; DELETE FROM far_domain2;"), "");
    domain = rowferry({"--source=" + odbc, "--destination=" + pg, "--entities=far_domain=far_domain2"});
    EXPECT_EQ(domain.code, 0) << domain.out << domain.err;
    EXPECT_EQ(psql("SELECT id, \"Da\"\"y; --\" FROM far_domain2 ORDER BY id;"), "1|2024-01-01\n2|0001-01-01\n3|NULL\n");
    // Without it, the rest arrives equal: 1 BC in a time stamp, 9999, and a year after Christ of one digit.
    ASSERT_EQ(psql("DELETE FROM far2; UPDATE far SET d = '0001-01-01' WHERE id = 1;"), "");
    const Outcome run = rowferry({"--source=" + odbc, "--destination=" + pg, "--entities=far=far2"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT (SELECT count(*) FROM far2), count(*) FROM far JOIN far2 USING (id)"
                   " WHERE far.d = far2.d AND far.ts = far2.ts AND far.tz IS NOT DISTINCT FROM far2.tz;"),
              "2|2\n");
}

// psqlODBC gives a PostgreSQL time stamp after 9999 as the day it runs, infinity as 9999-12-31 23:59:59
// and -infinity as a day of 9999 BC: read through it, such a time stamp (with or without zone, or of a
// domain over one) stops the copy at its row and column, naming both types; the time stamps about them,
// 9999-12-31 23:59:59 itself and the first of PostgreSQL's, arrive equal.
TEST_F(RowferryServers, ATimeStampPsqlODBCCannotGiveStopsTheCopyAtItsColumn)
{
    ASSERT_TRUE(zrn_test::libraries({{kPsqlOdbc, "odbc-postgresql"}}));
    const std::string odbc = psqlOdbc();
    reset("DROP TABLE IF EXISTS stamps; DROP TABLE IF EXISTS stamps2;");
    ASSERT_EQ(psql("DROP DOMAIN IF EXISTS far_stamp; CREATE DOMAIN far_stamp AS timestamptz;"
                   " CREATE TABLE stamps (id int4, ts timestamp, tz timestamptz, dz far_stamp);"
                   " CREATE TABLE stamps2 (id int4, ts timestamp, tz timestamptz, dz timestamptz);"),
              "");
    const struct {
        const char* column;
        const char* type;  // the destination's
    } columns[] = {{"ts", "timestamp without time zone"},
                   {"tz", "timestamp with time zone"},
                   {"dz", "timestamp with time zone"}};
    for (const char* far : {"'infinity'", "'-infinity'", "'10000-01-01'", "'294276-12-31 23:59:59.999999'"}) {
        for (const auto& column : columns) {
            SCOPED_TRACE(std::string(far) + " " + column.column);
            ASSERT_EQ(psql(std::string("DELETE FROM stamps2; DELETE FROM stamps; INSERT INTO stamps VALUES"
                                       " (1, '2024-01-15 10:20:30', '2024-01-15 10:20:30+00', NULL);"
                                       " INSERT INTO stamps (id, ") +
                               column.column + ") VALUES (2, " + far + ");"),
                      "");
            const Outcome run = rowferry({"--source=" + odbc, "--destination=" + pg, "--entities=stamps=stamps2",
                                          "--rows=1"});
            EXPECT_EQ(run.code, 1) << run.out << run.err;
            EXPECT_EQ(errorLine(run.err), std::string("Copy of table stamps failed at row 2, column ") + column.column +
                                              "; 1 rows committed before")
                << run.err;
            EXPECT_TRUE(has(run.err, std::string("Column ") + column.column + ": TYPE_TIMESTAMP of the source into " +
                                         column.type + " of the destination"))
                << run.err;
            EXPECT_TRUE(has(run.err, "psqlODBC passes on no time stamp after 9999 or infinite (read the table through"
                                     " ZRNPostgreSQL)"))
                << run.err;
            EXPECT_EQ(psql("SELECT id FROM stamps2;"), "1\n");
        }
    }
    // The time stamps about them arrive equal.
    ASSERT_EQ(psql("DELETE FROM stamps2; DELETE FROM stamps; INSERT INTO stamps VALUES"
                   " (1, '9999-12-31 23:59:59', '9999-12-31 23:59:59+00', '9999-12-31 23:59:59+00'),"
                   " (2, '9999-12-31 23:59:59.999999', '9999-12-31 23:59:59.999999+00', NULL),"
                   " (3, '4714-11-24 00:00:00 BC', '4714-11-24 00:00:00+00 BC', '4714-11-24 00:00:00+00 BC'),"
                   " (4, '0044-03-15 10:00:00.5 BC', '0001-12-31 23:59:59.999999+00 BC', '0001-01-01 00:00:00+00'),"
                   " (5, '2024-02-29 12:34:56.789', '1999-12-31 23:59:59.000001+05:30', NULL);"),
              "");
    const Outcome run = rowferry({"--source=" + odbc, "--destination=" + pg, "--entities=stamps=stamps2"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT (SELECT count(*) FROM stamps2), count(*) FROM stamps JOIN stamps2 USING (id)"
                   " WHERE stamps.ts = stamps2.ts AND stamps.tz = stamps2.tz AND stamps.dz IS NOT DISTINCT FROM"
                   " stamps2.dz;"),
              "5|5\n");
    ASSERT_EQ(psql("DROP TABLE stamps; DROP TABLE stamps2; DROP DOMAIN far_stamp;"), "");
}

// A time or time stamp with a zone offset into a column without zone arrives as the same instant, its
// UTC value: a time of day alike a time stamp (the day wraps for the time of day).
TEST_F(RowferryServers, ZonedTimesArriveAsTheSameInstantInColumnsWithoutZone)
{
    reset("DROP TABLE IF EXISTS zoned; DROP TABLE IF EXISTS plain;");
    ASSERT_EQ(psql("CREATE TABLE zoned (id int4, t timetz, ts timestamptz);"
                   "INSERT INTO zoned VALUES (1, '12:00:00+05:30', '2024-01-15 12:00:00+05:30'),"
                   " (2, '01:00:00.5+05:30', '2024-01-01 01:00:00.5+05:30'), (3, '23:00:00-02:00', NULL);"
                   "CREATE TABLE plain (id int4, t time, ts timestamp);"),
              "");
    ASSERT_EQ(mariadb("CREATE TABLE zoned (id INT, t TIME(6), ts DATETIME(6));"), "");
    const std::string utc = "1|06:30:00.000000|2024-01-15 06:30:00.000000\n"
                            "2|19:30:00.500000|2023-12-31 19:30:00.500000\n"
                            "3|01:00:00.000000|NULL\n";
    Outcome run = rowferry({"--source=" + pg, "--destination=" + my, "--entities=zoned"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(mariadb("SELECT id, t, ts FROM zoned ORDER BY id;"), utc);
    run = rowferry({"--source=" + pg, "--destination=" + pg, "--entities=zoned=plain"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(psql("SELECT id, to_char('2000-01-01'::date + t, 'HH24:MI:SS.US'), to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US')"
                   " FROM plain ORDER BY id"),
              utc);
}

}  // namespace
