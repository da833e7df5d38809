// The PostgreSQL plug-in on a real server, through SQLConnection and SQLQuery. The server comes
// from scripts/pg-server, which passes the connection string in ZRN_TEST_PG.
#include "zrn/CharsetDecoder.h"
#include "zrn/DebugMemory.h"
#include "zrn/Exception.h"
#include "zrn/InputStream.h"
#include "zrn/LibMain.h"
#include "zrn/OutputStream.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLQuery.h"
#include "zrn/String.h"
#include "tests/sql/DriverTestSupport.h"
#include "tests/sql/MarkerTexts.h"
#include "tests/zrn/LibraryEnvironment.h"

#include <functional>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

using namespace ZRN_NS;

namespace {

using driver_test::wide;
using driver_test::narrow;
using driver_test::sqlError;
using driver_test::MemoryInput;
using driver_test::MemoryOutput;
using driver_test::allByteValues;
using driver_test::patternBytes;

// Runs a test body; an SQLException leaving it fails the test with its text.
template <class F>
void guarded(SQLConnection& conn, F body) {
    std::string err = sqlError(conn, body);
    if (!err.empty())
        ADD_FAILURE() << err;
}

std::string serverString() {
    const char* s = getenv("ZRN_TEST_PG");
    return s ? s : "";
}

class PqDriver : public ::testing::Test {
protected:
    void SetUp() override {
        if (serverString().empty())
            GTEST_SKIP() << "no test server (run through scripts/pg-server run)";
        conn = ZRN_APP_NEW SQLConnection(String(L"ZRNPostgreSQL"));
        conn->open(wide(serverString()));
        exec("SET client_min_messages TO warning");
        exec("DROP SCHEMA IF EXISTS work CASCADE");
        exec("CREATE SCHEMA work");
        exec("SET search_path TO work");
    }
    void TearDown() override { delete conn; }

    void exec(const std::string& sql) { conn->execute(wide(sql)); }
    SQLConnection* conn = nullptr;
};

// The markers the SQL layer finds in generated texts are those the server counts, and the literals
// it skips read back as written: dollar quotes, E'...', nested comments and the common forms.
TEST_F(PqDriver, MarkersAreFoundAsTheServerReadsTheText) {
    using marker_texts::Hide;
    marker_texts::Generator gen(7, {Hide::Literal, Hide::QuotedName, Hide::BlockComment, Hide::LineComment,
                                    Hide::DollarQuote, Hide::EscapeString, Hide::NestedComment});
    marker_texts::expectServerReadsAlike(*conn, gen, 400);
}

TEST_F(PqDriver, EntryRecordAndServerInfo) {
    guarded(*conn, [&] {
        const ZRN_SQL_DRIVER* rec = conn->driver()->entryPoint();
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->dwCoreVersion, 3007004u);
        EXPECT_STREQ(rec->pszDescription, L"ZRN SQL Adapter for PostgreSQL Database Server");
        EXPECT_STREQ(rec->pszServerTitle, L"PostgreSQL");
        std::string info = narrow(conn->getServerInfo());
        EXPECT_TRUE(std::regex_match(info, std::regex(R"(PostgreSQL 15\.\d+/3\.0/15\.\d+)"))) << info;

        // The session settings the value decoders rely on, and the defaults of the connection URI.
        SQLQuery q(conn);
        conn->startTrans();
        q.execute(L"SELECT current_setting('DateStyle'), current_setting('IntervalStyle'),"
                  L" current_setting('application_name'), current_setting('client_encoding')");
        q.fetch();
        EXPECT_EQ(narrow(q.fields()[0].asString()), "ISO, MDY");
        EXPECT_EQ(narrow(q.fields()[1].asString()), "iso_8601");
        EXPECT_EQ(narrow(q.fields()[2].asString()), "ZRN");
        EXPECT_EQ(narrow(q.fields()[3].asString()), "UTF8");
        conn->commitTrans();
    });
}

TEST_F(PqDriver, ConnectionStringForms) {
    guarded(*conn, [&] {
        const char* port = getenv("ZRN_TEST_PG_PORT");
        ASSERT_NE(port, nullptr);
        struct Case {
            std::string connStr;
            const char* application;
        } cases[] = {
            {serverString() + ";APPLICATION=copier;CONNECT_TIMEOUT=3", "copier"},
            // A bare URI: its own encoding gives way to UTF8, its own application name stays.
            {std::string("postgresql://tuser:tpass@127.0.0.1:") + port + "/tdb?client_encoding=LATIN1", "ZRN"},
            {std::string("postgresql://tuser:tpass@127.0.0.1:") + port + "/tdb?application_name=mine&cursor=-1", "mine"},
            // CURSOR taken out before the rest is read; with it off a SELECT runs outside a transaction.
            {"CURSOR=-1;" + serverString(), "ZRN"},
        };
        for (const Case& c : cases) {
            SQLConnection other(L"ZRNPostgreSQL");
            other.open(wide(c.connStr));
            SQLQuery q(other);
            other.startTrans();
            q.execute(L"SELECT current_setting('application_name'), current_setting('client_encoding')");
            q.fetch();
            EXPECT_EQ(narrow(q.fields()[0].asString()), c.application) << c.connStr;
            EXPECT_EQ(narrow(q.fields()[1].asString()), "UTF8") << c.connStr;
            other.commitTrans();
        }
        SQLConnection plain(L"ZRNPostgreSQL");
        plain.open(wide("CURSOR=-1;" + serverString()));
        SQLQuery q(plain);
        q.execute(L"SELECT 42");
        q.fetch();
        EXPECT_EQ(q.fields()[0].asInt32(), 42);

        // Entries left out go to libpq's defaults: without SERVER its host (PGHOST, else the local
        // socket), without DATABASE the database named as the user.
        const char* folder = getenv("ZRN_TEST_PG_DIR");
        ASSERT_NE(folder, nullptr);
        struct Default {
            std::string connStr;
            const char* host;  // PGHOST while it connects, nullptr: none
            const char* database;
        } defaults[] = {
            {std::string("DRIVER=ZRNPostgreSQL;USER=tuser;PASSWORD=tpass;PORT=") + port + ";DATABASE=tdb", "127.0.0.1",
             "tdb"},
            {std::string("DRIVER=ZRNPostgreSQL;USER=postgres;SERVER=") + folder + ";PORT=" + port, nullptr, "postgres"},
        };
        for (const Default& d : defaults) {
            if (d.host)
                setenv("PGHOST", d.host, 1);
            SQLConnection other(L"ZRNPostgreSQL");
            const std::string err = sqlError(other, [&] { other.open(wide(d.connStr)); });
            unsetenv("PGHOST");
            ASSERT_EQ(err, "") << d.connStr;
            SQLQuery q(other);
            q.execute(L"SELECT current_database()");
            q.fetch();
            EXPECT_EQ(narrow(q.fields()[0].asString()), d.database) << d.connStr;
        }

        // A password holding URI characters reaches the server as it stands.
        exec("CREATE ROLE odd LOGIN PASSWORD 'p@ss:w/rd?&#% x'");
        std::string oddStr = std::regex_replace(serverString(), std::regex("USER=tuser;PASSWORD=tpass"),
                                                "USER=odd;PASSWORD=p@ss:w/rd?&#% x");
        SQLConnection odd(L"ZRNPostgreSQL");
        EXPECT_EQ(sqlError(odd, [&] { odd.open(wide(oddStr)); }), "");
        odd.close();
        conn->execute(L"DROP ROLE odd");
    });
}

// A libpq keyword list connects as libpq reads it, its password last, quoted or escaped, a keyword
// right after a closing quote; the driver's settings go beside it, its own application name stays.
TEST_F(PqDriver, KeywordListsConnectAsLibpqReadsThem) {
    guarded(*conn, [&] {
        const std::string port = getenv("ZRN_TEST_PG_PORT") ? getenv("ZRN_TEST_PG_PORT") : "";
        ASSERT_FALSE(port.empty());
        exec("CREATE ROLE kwuser LOGIN PASSWORD 'se c\\r''et;'");
        exec("GRANT ALL ON SCHEMA work TO kwuser");
        const std::string at = "host=127.0.0.1 port=" + port + " dbname=tdb ";
        struct Case {
            std::string connStr;
            const char* user;
            const char* application;
        } cases[] = {
            {"DRIVER=ZRNPostgreSQL;" + at + "user=tuser password=tpass", "tuser", "ZRN"},
            {"DRIVER=ZRNPostgreSQL;connect_timeout=5 " + at + "user='tuser'password=tpass", "tuser", "ZRN"},
            {at + "user=kwuser password='se c\\\\r\\'et;';DRIVER=ZRNPostgreSQL", "kwuser", "ZRN"},
            {"DRIVER=ZRNPostgreSQL;" + at + "user=kwuser password=se\\ c\\\\r\\'et;", "kwuser", "ZRN"},
            {"DRIVER=ZRNPostgreSQL;" + at + "application_name=mine client_encoding=LATIN1 user=tuser password=tpass",
             "tuser", "mine"},
        };
        for (const Case& c : cases) {
            SQLConnection other(L"ZRNPostgreSQL");
            const std::string err = sqlError(other, [&] { other.open(wide(c.connStr)); });
            ASSERT_EQ(err, "") << c.connStr;
            SQLQuery q(other);
            other.startTrans();
            q.execute(L"SELECT current_user, current_setting('application_name'), current_setting('client_encoding')");
            q.fetch();
            EXPECT_EQ(narrow(q.fields()[0].asString()), c.user) << c.connStr;
            EXPECT_EQ(narrow(q.fields()[1].asString()), c.application) << c.connStr;
            EXPECT_EQ(narrow(q.fields()[2].asString()), "UTF8") << c.connStr;
            other.commitTrans();
        }
        // A wrong password, written each way, is refused and never shown.
        for (const char* wrong : {"password=Wr0ngPw", "password='Wr0 ngPw'", "password=Wr0\\ ngPw"}) {
            SQLConnection other(L"ZRNPostgreSQL");
            const std::string err = sqlError(other, [&] { other.open(wide("DRIVER=ZRNPostgreSQL;" + at + "user=tuser " + std::string(wrong))); });
            EXPECT_NE(err.find("password authentication failed"), std::string::npos) << err;
            EXPECT_EQ(err.find("Wr0"), std::string::npos) << err;
            EXPECT_EQ(err.find("ngPw"), std::string::npos) << err;
        }
        exec("REVOKE ALL ON SCHEMA work FROM kwuser");
        exec("DROP ROLE kwuser");
    });
}

TEST_F(PqDriver, BadLoginAndUnreachableServer) {
    guarded(*conn, [&] {
        std::string bad = std::regex_replace(serverString(), std::regex("PASSWORD=tpass"), "PASSWORD=wrongSecret");
        SQLConnection other(L"ZRNPostgreSQL");
        SQL::Error code = SQL::eNoError;
        std::string err = sqlError(other, [&] { other.open(wide(bad)); }, &code);
        EXPECT_NE(err.find("password authentication failed for user \"tuser\""), std::string::npos) << err;
        EXPECT_EQ(err.find("wrongSecret"), std::string::npos) << err;

        // A port nobody listens on (the test server's, after its server went away, is not at hand:
        // port 1 is never a PostgreSQL server here).
        std::string nowhere = std::regex_replace(serverString(), std::regex("PORT=[0-9]+"), "PORT=1");
        err = sqlError(other, [&] { other.open(wide(nowhere)); });
        EXPECT_NE(err.find("Connection refused"), std::string::npos) << err;
        EXPECT_EQ(err.find("tpass"), std::string::npos) << err;

        err = sqlError(other, [&] { other.open(wide(serverString() + ";DATABASE=nosuchdb")); });
        EXPECT_NE(err.find("database \"nosuchdb\" does not exist"), std::string::npos) << err;

        // An unescaped '@' in a URI password: libpq ends the password at the first '@' and takes
        // the rest for the host; its message names that host without the piece of the password.
        const char* port = getenv("ZRN_TEST_PG_PORT");
        ASSERT_NE(port, nullptr);
        err = sqlError(other, [&] { other.open(wide(std::string("postgresql://tuser:At@39@127.0.0.1:") + port + "/tdb")); });
        EXPECT_NE(err.find("host name \"***@127.0.0.1\""), std::string::npos) << err;
        EXPECT_NE(err.find("postgresql://tuser:***@127.0.0.1:"), std::string::npos) << err;
        EXPECT_FALSE(std::regex_search(err, std::regex("At|39@"))) << err;

        // A '/' in it: libpq ends the host at the ':' and reads the first piece as the port.
        err = sqlError(other, [&] { other.open(wide(std::string("postgresql://tuser:Qv/Zw7k@127.0.0.1:") + port + "/tdb")); });
        EXPECT_NE(err.find("invalid integer value \"***\""), std::string::npos) << err;
        EXPECT_NE(err.find("postgresql://tuser:***@127.0.0.1:"), std::string::npos) << err;
        EXPECT_FALSE(std::regex_search(err, std::regex("Qv|Zw7k"))) << err;
    });
}

// Where an open fails, its message names the keys of the string the driver does not take beside
// the ones it takes, never their values; a string that connects goes on.
TEST_F(PqDriver, UnknownKeysAreNamedWhereTheOpenFails) {
    auto written = [](const char* from, const char* to) {
        return std::regex_replace(serverString(), std::regex(from), to);
    };
    driver_test::expectUnknownKeysNamed(
        L"ZRNPostgreSQL", "USER, PASSWORD, SERVER, PORT, DATABASE, CONNECT_TIMEOUT, APPLICATION, CURSOR",
        {
            {written("SERVER=", "HOST="), "failed", "HOST"},
            {written("SERVER=", " host ="), "failed", "HOST"},
            {written("PASSWORD=", "PASSWD="), "no password supplied", "PASSWD"},
            {written("PASSWORD=", "PWD="), "no password supplied", "PWD"},
            // Each named once, in the order written.
            {written("PASSWORD=", "PWD=x;Secret=y;Pwd="), "no password supplied", "PWD, SECRET"},
            // Neither a PASSWD value nor a piece of a braced one shows.
            {written("PASSWORD=[^;]*", "PASSWD=hunter2"), "no password supplied", "PASSWD"},
            {written("PASSWORD=[^;]*", "PASSWORD={x;hunter3=y};PASSWD = Hunter4"), "password authentication failed",
             "PASSWD"},
            // Misspelt password keys, their values plain, quoted and braced.
            {written("PASSWORD=[^;]*", "PASSWRD=hunter5;PASWORD='hunter;6';PASSWROD={hunter;7}"), "no password supplied",
             "PASSWRD, PASWORD, PASSWROD"},
            {written("PASSWORD=[^;]*", "PASSWORD=hunter8;cret=hunter9"), "password authentication failed", "CRET"},
        },
        serverString() + ";COLOUR=blue;HOST=nowhere",
        // A URI's pieces are no keys.
        {written("PASSWORD=[^;]*", "PASSWORD=wrong"),
         std::string("DRIVER=ZRNPostgreSQL;postgresql://tuser:wrong@127.0.0.1:") + getenv("ZRN_TEST_PG_PORT") +
             "/tdb?connect_timeout=5"});
}

TEST_F(PqDriver, ColumnTypesSizesAndNames) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (a bool, b bytea, c \"char\", d int8, e int2, f int4, g text, h float4, i float8,"
             " j money, k char(7), l varchar(20), m date, n time, o timestamp, p timestamptz, q interval,"
             " r timetz, s bit(5), u varbit(9), v numeric(12,2), w numeric, x jsonb, y uuid, \"Mixed\" int4)");
        conn->startTrans();
        SQLQuery q(conn);
        q.execute(L"SELECT * FROM t");
        struct Case {
            const char* name;
            const wchar_t* server;
            SQL::DataType type;
            size_t maxSize;
            short precision, scale;
        } cases[] = {
            {"A", L"BOOL", SQL::typeInteger, 1, 1, 0},
            {"B", L"BYTEA", SQL::typeBinary, 10485760, -1, 0},
            {"C", L"CHAR", SQL::typeText, 1, -1, 0},
            {"D", L"INT8", SQL::typeInteger, 8, 19, 0},
            {"E", L"INT2", SQL::typeInteger, 2, 5, 0},
            {"F", L"INT4", SQL::typeInteger, 4, 10, 0},
            {"G", L"TEXT", SQL::typeText, 10485760, -1, 0},
            {"H", L"FLOAT4", SQL::typeFloat, 4, -1, 0},
            {"I", L"FLOAT8", SQL::typeFloat, 8, -1, 0},
            {"J", L"MONEY", SQL::typeNumeric, 8, 19, 2},
            {"K", L"BPCHAR", SQL::typeText, 7, -1, 0},
            {"L", L"VARCHAR", SQL::typeText, 20, -1, 0},
            {"M", L"DATE", SQL::typeDate, 4, -1, 0},
            {"N", L"TIME", SQL::typeTime, 12, -1, 6},
            {"O", L"TIMESTAMP", SQL::typeTimeStamp, 16, -1, 6},
            {"P", L"TIMESTAMPTZ", SQL::typeTimeStampTz, 16, -1, 6},
            {"Q", L"INTERVAL", SQL::typeInterval, 20, -1, 0},
            {"R", L"TIMETZ", SQL::typeTimeTz, 12, -1, 6},
            {"S", L"BIT", SQL::typeText, 5, -1, 0},
            {"U", L"VARBIT", SQL::typeText, 9, -1, 0},
            {"V", L"NUMERIC", SQL::typeNumeric, 10485760, 12, 2},
            {"W", L"NUMERIC", SQL::typeNumeric, 10485760, -1, 0},
            {"X", L"JSONB", SQL::typeText, 10485760, -1, 0},
            {"Y", L"UUID", SQL::typeText, 16, -1, 0},
            {"MIXED", L"INT4", SQL::typeInteger, 4, 10, 0},
        };
        ASSERT_EQ(q.fields().count(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SQLField& f = q.fields()[i];
            const Case& c = cases[i];
            EXPECT_EQ(narrow(f.name()), c.name);
            EXPECT_STREQ(f.serverDataTypeName(), c.server) << c.name;
            EXPECT_EQ(f.dataType(), c.type) << c.name;
            EXPECT_EQ(f.dataSizeMax(), c.maxSize) << c.name;
            EXPECT_EQ(f.precision(), c.precision) << c.name;
            EXPECT_EQ(f.scale(), c.scale) << c.name;
        }
        q.execute(L"SELECT '$.x'::jsonpath, 'y'::name, '1.2.3.4'::inet, ARRAY[1]");
        EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"JSONPATH");
        EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"NAME");
        EXPECT_STREQ(q.fields()[2].serverDataTypeName(), L"INET");
        EXPECT_STREQ(q.fields()[3].serverDataTypeName(), L"INT4ARRAY");
        q.execute(L"SELECT 't'::regclass");
        EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"Unknown Type (Binary Mapped)");
        conn->commitTrans();
    });
}

TEST_F(PqDriver, IntegersAtTheirLimits) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (id int4, s int2, i int4, b int8, n numeric(30,0), u numeric)");
        SQLQuery ins(conn);
        ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
        struct Case {
            int16_t s;
            int32_t i;
            int64_t b;
            uint64_t u;
        } cases[] = {
            {INT16_MIN, INT32_MIN, INT64_MIN, 0},
            {INT16_MAX, INT32_MAX, INT64_MAX, UINT64_MAX},
            {0, -1, -1, 1},
        };
        for (size_t r = 0; r < std::size(cases); ++r) {
            ins.params()[0].setValue((int32_t)r);
            ins.params()[1].setValue(cases[r].s);
            ins.params()[2].setValue(cases[r].i);
            ins.params()[3].setValue(cases[r].b);
            ins.params()[4].setValue(cases[r].b);
            ins.params()[5].setValue(cases[r].u);
            ins.execute();
            EXPECT_EQ(ins.affectedRows(), 1);
        }
        conn->startTrans();
        SQLQuery q(conn);
        q.execute(L"SELECT s, i, b, n, u FROM t ORDER BY id");
        for (const Case& c : cases) {
            q.fetch();
            ASSERT_FALSE(q.eof());
            int16_t s;
            q.fields()[0].getValue(s);
            EXPECT_EQ(s, c.s);
            int32_t i;
            q.fields()[1].getValue(i);
            EXPECT_EQ(i, c.i);
            int64_t b, n;
            q.fields()[2].getValue(b);
            EXPECT_EQ(b, c.b);
            q.fields()[3].getValue(n);
            EXPECT_EQ(n, c.b);
            uint64_t u;
            q.fields()[4].getValue(u);
            EXPECT_EQ(u, c.u);
        }
        q.fetch();
        EXPECT_TRUE(q.eof());
        conn->commitTrans();

        // Values that do not fit are refused with eOutOfRange, in either direction.
        SQL::Error code = SQL::eNoError;
        ins.params()[0].setValue((int32_t)9);
        EXPECT_NE(sqlError(*conn, [&] { ins.params()[2].setValue((int64_t)3000000000LL); }, &code), "");
        EXPECT_EQ(code, SQL::eOutOfRange);
        EXPECT_NE(sqlError(*conn, [&] { ins.params()[1].setValue((uint32_t)40000); }, &code), "");
        EXPECT_EQ(code, SQL::eOutOfRange);
        EXPECT_NE(sqlError(*conn, [&] { ins.params()[3].setValue(1e30); }, &code), "");
        EXPECT_EQ(code, SQL::eOutOfRange);

        conn->startTrans();
        q.execute(L"SELECT 1234.56::numeric(6,2), 12345678901234567890123::numeric(30,0), 70000::int4, -5::int8");
        q.fetch();
        EXPECT_EQ(q.fields()[0].asInt32(), 1234);
        int64_t i64;
        EXPECT_NE(sqlError(*conn, [&] { q.fields()[1].getValue(i64); }, &code), "");
        EXPECT_EQ(code, SQL::eOutOfRange);
        EXPECT_DOUBLE_EQ(q.fields()[1].asDouble(), 1.2345678901234568e22);
        int16_t small;
        EXPECT_NE(sqlError(*conn, [&] { q.fields()[2].getValue(small); }, &code), "");
        EXPECT_EQ(code, SQL::eOutOfRange);
        EXPECT_EQ(q.fields()[3].asInt64(), -5);
        conn->commitTrans();
    });
}

TEST_F(PqDriver, FloatsNumericsMoneyAndBooleans) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (id int4, f8 float8, f4 float4, n numeric, m money, b bool, txt text)");
        SQLQuery ins(conn);
        ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)");
        const double doubles[] = {0.0, -1.5, DBL_MAX, -DBL_MIN, 0.1, 1e-300};
        for (size_t r = 0; r < std::size(doubles); ++r) {
            ins.params()[0].setValue((int32_t)r);
            ins.params()[1].setValue(doubles[r]);
            ins.params()[2].setValue((float)1.25f * (float)r);
            ins.params()[3].setValue(r == 4 ? 0.1 : (double)r * 1000.25);
            ins.params()[4].setValue((int32_t)-1234);
            ins.params()[5].setValue((int32_t)(r % 2));
            ins.params()[6].setValue(0.1);
            ins.execute();
        }
        conn->startTrans();
        SQLQuery q(conn);
        q.execute(L"SELECT f8, f4, n, m, b, txt FROM t ORDER BY id");
        for (size_t r = 0; r < std::size(doubles); ++r) {
            q.fetch();
            ASSERT_FALSE(q.eof());
            EXPECT_EQ(q.fields()[0].asDouble(), doubles[r]);
            EXPECT_EQ(q.fields()[1].asSingle(), 1.25f * (float)r);
            if (r == 4)
                EXPECT_EQ(narrow(q.fields()[2].asString()), "0.1");  // the shortest text of the double
            else
                EXPECT_DOUBLE_EQ(q.fields()[2].asDouble(), (double)r * 1000.25);
            EXPECT_EQ(narrow(q.fields()[3].asString()), "-1234.00");  // its number, not the locale's text
            EXPECT_EQ(q.fields()[3].asDouble(), -1234.0);
            EXPECT_EQ(q.fields()[4].asInt32(), (int)(r % 2));
            EXPECT_EQ(narrow(q.fields()[5].asString()), "0.1");
        }
        conn->commitTrans();

        conn->startTrans();
        q.execute(L"SELECT '-$1,234.56'::money, 'yes'::bool, false, "
                  L"123456789012345678901234567890.123456789::numeric, 'NaN'::float8");
        q.fetch();
        EXPECT_DOUBLE_EQ(q.fields()[0].asDouble(), -1234.56);
        EXPECT_EQ(q.fields()[0].asInt32(), -1234);
        EXPECT_TRUE(q.fields()[1].asBoolean());
        EXPECT_FALSE(q.fields()[2].asBoolean());
        EXPECT_EQ(narrow(q.fields()[3].asString()), "123456789012345678901234567890.123456789");
        EXPECT_TRUE(std::isnan(q.fields()[4].asDouble()));
        conn->commitTrans();
    });
}

// A double or bytes into a column of another type: what the server's own cast gives, or refused
// with nothing stored (psql refuses a bytea for a float8, and has no cast from a double to boolean).
TEST_F(PqDriver, ValuesOfAnotherTypeAreCastAsTheServerCastsOrRefused) {
    exec("DROP TABLE IF EXISTS t");
    exec("CREATE TABLE t (id int4, i2 int2, i4 int4, b boolean, r real, f8 float8, ts timestamp, i8 int8)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, i2, i4, b, r, f8, ts, i8) VALUES (1, ?, ?, ?, ?, NULL, NULL, NULL)");
    ins.params()[0].setValue(-2.5);
    ins.params()[1].setValue(3.5);
    ins.params()[2].setValue(1.0);
    ins.params()[3].setValue(0.1);
    ins.execute();
    SQLQuery q(conn);
    q.execute(L"SELECT i2, i4, b, r, i2 = CAST(-2.5::float8 AS int2), i4 = CAST(3.5::float8 AS int4) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), -2);
    EXPECT_EQ(q.fields()[1].asInt32(), 4);
    EXPECT_EQ(q.fields()[2].asInt32(), 1);
    EXPECT_EQ(q.fields()[3].asSingle(), 0.1f);
    EXPECT_EQ(q.fields()[4].asInt32(), 1);
    EXPECT_EQ(q.fields()[5].asInt32(), 1);

    const std::string eight("\x3f\xf0\0\0\0\0\0\0", 8);
    struct Refused {
        const char* column;
        std::function<void(SQLParam&)> set;
    } refused[] = {
        {"b", [](SQLParam& p) { p.setValue(0.4); }},
        {"r", [](SQLParam& p) { p.setValue(1.7976931348623157e308); }},
        {"r", [](SQLParam& p) { p.setValue(5e-324); }},
        {"i2", [](SQLParam& p) { p.setValue(32767.5); }},
        {"f8", [&](SQLParam& p) { p.setValue(ByteString(eight.data(), 8), SQL::typeBinary); }},
        {"ts", [&](SQLParam& p) { p.setValue(ByteString(eight.data(), 8), SQL::typeBinary); }},
        {"i8", [&](SQLParam& p) { p.setValue(ByteString(eight.data(), 8), SQL::typeBinary); }},
    };
    for (const Refused& c : refused) {
        SQLQuery one(conn);
        one.prepare(wide(std::string("INSERT INTO t (id, ") + c.column + ") VALUES (2, ?)"));
        EXPECT_NE(sqlError(*conn, [&] {
                      c.set(one.params()[0]);
                      one.execute();
                  }),
                  "")
            << c.column;
    }
    SQLQuery left(conn);
    left.execute(L"SELECT COUNT(*) FROM t WHERE id = 2");
    left.fetch();
    EXPECT_EQ(left.fields()[0].asInt32(), 0);
}

// A parameter for a column of a domain takes what the domain's base type takes, through domains over
// domains; the domain's own check is the server's.
TEST_F(PqDriver, DomainColumnsTakeTheValuesOfTheirBaseType) {
    guarded(*conn, [&] {
        exec("CREATE DOMAIN dint AS int4; CREATE DOMAIN dbig AS int8; CREATE DOMAIN dfloat AS float8;"
             "CREATE DOMAIN dbool AS boolean; CREATE DOMAIN dbytes AS bytea; CREATE DOMAIN dts AS timestamp;"
             "CREATE DOMAIN dpos AS dint CHECK (VALUE > 0); CREATE DOMAIN dpos2 AS dpos");
        exec("CREATE TABLE d (id int4, i dint, b dbig, f dfloat, t dbool, y dbytes, s dts, p dpos2)");
        SQLQuery ins(conn);
        ins.prepare(L"INSERT INTO d VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        SQLParams& p = ins.params();
        for (size_t i = 1; i < 8; ++i)
            EXPECT_STRNE(narrow(String(p[i].serverDataTypeName())).c_str(), "Unknown Type (Binary Mapped)") << i;
        SQL::TimeStamp ts{2024, 2, 29, 10, 20, 30, 123456000, INT16_MIN};
        p[0].setValue(1);
        p[1].setValue(-2147483647 - 1);
        p[2].setValue((int64_t)INT64_MAX);
        p[3].setValue(0.1 + 0.2);
        p[4].setValue(1);
        p[5].setValue(ByteString("\0\xff", 2), SQL::typeBinary);
        p[6].setData(&ts, sizeof ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
        p[7].setValue(7);
        ins.execute();
        // As the server's own casts of the same values make them.
        SQLQuery q(conn);
        q.execute(L"SELECT i = CAST(-2147483648 AS dint), b = CAST(9223372036854775807 AS dbig),"
                  L" f = CAST(0.30000000000000004::float8 AS dfloat), t = CAST(true AS dbool),"
                  L" y = CAST('\\x00ff'::bytea AS dbytes), s = CAST('2024-02-29 10:20:30.123456' AS dts),"
                  L" p = CAST(7 AS dpos2) FROM d");
        q.fetch();
        for (size_t i = 0; i < 7; ++i)
            EXPECT_TRUE(q.fields()[i].asBoolean()) << i;
        // The domain's check refuses at the server.
        p[0].setValue(2);
        p[7].setValue(0);
        const std::string err = sqlError(*conn, [&] { ins.execute(); });
        EXPECT_NE(err.find("violates check constraint \"dpos_check\""), std::string::npos) << err;
    });
}

TEST_F(PqDriver, TextsInSeveralScripts) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (id int4, v varchar(100), x text, j jsonb, c char(12))");
        const wchar_t* texts[] = {L"", L"plain ascii", L"Grüße, façade", L"Привет мир", L"日本語のテキスト",
                                  L"עברית ועربية", L"emoji \U0001F600 and \U00010348", L"quote ' and \" \\",
                                  L"tab\tnewline\n"};
        SQLQuery ins(conn);
        ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?)");
        for (size_t i = 0; i < std::size(texts); ++i) {
            ins.params()[0].setValue((int32_t)i);
            ins.params()[1].setValue(String(texts[i]), SQL::typeText);
            ins.params()[2].setValue(String(texts[i]), SQL::typeLongText);
            // jsonb takes its text form: the binary form has a version byte in front.
            ins.params()[3].setValue(String(L"{\"k\": [1, 2]}"), SQL::typeText);
            ins.params()[4].setValue(String(L"ab"), SQL::typeText);
            ins.execute();
        }
        conn->startTrans();
        SQLQuery q(conn);
        q.execute(L"SELECT v, x, char_length(v), j->'k'->>1, c FROM t ORDER BY id");
        for (const wchar_t* text : texts) {
            q.fetch();
            ASSERT_FALSE(q.eof());
            EXPECT_STREQ(q.fields()[0].asString().data(), text);
            EXPECT_STREQ(q.fields()[1].asString().data(), text);
            EXPECT_EQ((size_t)q.fields()[2].asInt32(), wcslen(text));
            EXPECT_EQ(narrow(q.fields()[3].asString()), "2");
            EXPECT_EQ(narrow(q.fields()[4].asString()), "ab          ");
        }
        conn->commitTrans();
    });
}

// The size limit of a bytea value (the server's own) and a value read into a stream cut to a size (the round trips
// themselves: tests/sql/conformance).
TEST_F(PqDriver, ByteaLimitAndStreamsCutToASize) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (id int4, b bytea)");
        std::string big = patternBytes(1 << 20);
        SQLQuery ins(conn);
        ins.prepare(L"INSERT INTO t VALUES (?, ?)");
        ins.params()[0].setValue((int32_t)1);
        ins.params()[1].setValue(ByteString(big.data(), big.size()), SQL::typeBlob);
        ins.execute();

        // A value past 10 MiB goes in. One past the server's own limit (1 GB less its head; zero pages
        // never touched) is refused, saying the limit, and the statement's other values stay.
        std::string large(10485761, 'z');
        ins.params()[0].setValue((int32_t)2);
        ins.params()[1].setValue(large.data(), large.size(), SQL::typeBinary);
        const size_t over = (size_t)0x3fffffff - 3;
        void* zeros = mmap(nullptr, over, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(zeros, MAP_FAILED);
        for (const SQL::DataType type : {SQL::typeBinary, SQL::typeText}) {
            const std::string message =
                sqlError(*conn, [&] { ins.params()[1].setValue((const char*)zeros, over, type); });
            EXPECT_NE(message.find("1073741820 bytes is larger than the 1073741819 bytes PostgreSQL takes in one value"),
                      std::string::npos)
                << message;
        }
        munmap(zeros, over);
        ins.execute();

        conn->startTrans();
        SQLQuery q(conn);
        q.execute(L"SELECT b, length(b) FROM t ORDER BY id");
        q.fetch();
        // Cut to the size asked, within the first decoded piece and across pieces.
        for (size_t size : {(size_t)10, (size_t)5000}) {
            MemoryOutput head;
            q.fields()[0].getValue(head, size);
            EXPECT_TRUE(head.bytes == big.substr(0, size)) << size << ": " << head.bytes.size();
        }
        MemoryOutput out;
        q.fields()[0].getValue(out, big.size() + 100);
        EXPECT_TRUE(out.bytes == big);
        // The value stays readable after it went to streams.
        ByteString bytes;
        q.fields()[0].getValue(bytes, SQL::typeBinary);
        EXPECT_TRUE(std::string(bytes.data(), bytes.length()) == big);
        q.fetch();
        EXPECT_EQ(q.fields()[1].asInt32(), 10485761);
        conn->commitTrans();

        // Hex and escape forms as the server may send them.
        conn->startTrans();
        exec("SET bytea_output = 'escape'");
        q.execute(L"SELECT '\\x48656c6c6f'::bytea, E'a\\\\\\\\\\\\001b'::bytea");
        q.fetch();
        char buf[10];
        size_t len = 10;
        q.fields()[0].getData(buf, &len, SQL::typeBinary);
        EXPECT_EQ(std::string(buf, len), "Hello");
        len = 10;
        q.fields()[1].getData(buf, &len, SQL::typeBinary);
        EXPECT_EQ(std::string(buf, len), std::string("a\\\x01" "b", 4));
        conn->rollbackTrans();
    });
}

TEST_F(PqDriver, DatesTimesAndIntervals) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (id int4, d date, tm time, tz timetz, ts timestamp, tstz timestamptz, iv interval)");
        exec("SET TimeZone TO 'UTC'");
        SQLQuery ins(conn);
        ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)");
        struct Case {
            SQL::Date d;
            SQL::Time t;
            SQL::TimeStamp ts;
            SQL::Interval iv;
            const char* text;
        } cases[] = {
            {{-44, 3, 15}, {10, 20, 30, 5000000, 540}, {-44, 3, 15, 10, 20, 30, 0, INT16_MIN},
             {0, 0, 1, 0, 0, 0, 5000000}, "0044-03-15 BC|10:20:30.005|10:20:30.005+09|0044-03-15 10:20:30 BC|P1DT0.005S"},
            {{9999, 12, 31}, {23, 59, 59, 999999000, -330}, {2024, 2, 29, 23, 59, 59, 999999000, 0},
             {178000000, 11, 0, 0, 0, 0, 0}, "9999-12-31|23:59:59.999999|23:59:59.999999-05:30|2024-02-29 23:59:59.999999|P178000000Y11M"},
            {{1, 1, 1}, {0, 0, 0, 0, 0}, {1970, 1, 1, 0, 0, 0, 0, 0}, {0, -2, -3, -4, -5, 0, -250000000},
             "0001-01-01|00:00:00|00:00:00+00|1970-01-01 00:00:00|P-2M-3DT-4H-5M-0.25S"},
        };
        for (size_t i = 0; i < std::size(cases); ++i) {
            Case& c = cases[i];
            ins.params()[0].setValue((int32_t)i);
            ins.params()[1].setData(&c.d, sizeof c.d, SQL::typeDate, SQL::typeDate);
            SQL::Time plain = c.t;
            plain.tzoff = INT16_MIN;
            ins.params()[2].setData(&plain, sizeof plain, SQL::typeTime, SQL::typeTime);
            ins.params()[3].setData(&c.t, sizeof c.t, SQL::typeTime, SQL::typeTimeTz);
            ins.params()[4].setData(&c.ts, sizeof c.ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
            SQL::TimeStamp zoned = c.ts;
            zoned.tzoff = 60;
            ins.params()[5].setData(&zoned, sizeof zoned, SQL::typeTimeStamp, SQL::typeTimeStampTz);
            ins.params()[6].setData(&c.iv, sizeof c.iv, SQL::typeInterval, SQL::typeInterval);
            ins.execute();
        }
        // A type the value does not fit is refused before anything is sent.
        SQL::Error code = SQL::eNoError;
        EXPECT_NE(sqlError(*conn, [&] { ins.params()[0].setData(&cases[0].d, 4, SQL::typeDate, SQL::typeDate); }, &code), "");
        EXPECT_EQ(code, SQL::eInvalidDataType);

        conn->startTrans();
        SQLQuery q(conn);
        q.execute(L"SELECT d, tm, tz, ts, tstz, iv, d::text || '|' || tm::text || '|' || tz::text || '|' || ts::text"
                  L" || '|' || iv::text FROM t ORDER BY id");
        for (const Case& c : cases) {
            q.fetch();
            ASSERT_FALSE(q.eof());
            EXPECT_EQ(narrow(q.fields()[6].asString()), c.text);
            SQL::Date d;
            q.fields()[0].getValue(d);
            EXPECT_EQ(memcmp(&d, &c.d, sizeof d), 0) << c.text;
            SQL::Time t;
            q.fields()[1].getValue(t);
            EXPECT_EQ(t.hour * 3600 + t.min * 60 + t.sec, c.t.hour * 3600 + c.t.min * 60 + c.t.sec) << c.text;
            EXPECT_EQ(t.frac, c.t.frac) << c.text;
            EXPECT_EQ(t.tzoff, INT16_MIN);
            q.fields()[2].getValue(t);
            EXPECT_EQ(t.hour, c.t.hour);
            EXPECT_EQ(t.tzoff, c.t.tzoff) << c.text;
            SQL::TimeStamp ts;
            q.fields()[3].getValue(ts);
            EXPECT_EQ(ts.year, c.ts.year);
            EXPECT_EQ(ts.month, c.ts.month);
            EXPECT_EQ(ts.day, c.ts.day);
            EXPECT_EQ(ts.hour, c.ts.hour);
            EXPECT_EQ(ts.sec, c.ts.sec);
            EXPECT_EQ(ts.frac, c.ts.frac);
            EXPECT_EQ(ts.tzoff, INT16_MIN);
            // With zone: the server gives the instant in its own zone (UTC here), one hour earlier.
            q.fields()[4].getValue(ts);
            EXPECT_EQ(ts.tzoff, 0) << c.text;
            EXPECT_EQ((ts.hour + 1) % 24, c.ts.hour) << c.text;
            SQL::Interval iv;
            q.fields()[5].getValue(iv);
            EXPECT_EQ(iv.years, c.iv.years);
            EXPECT_EQ(iv.months, c.iv.months);
            EXPECT_EQ(iv.days, c.iv.days);
            EXPECT_EQ(iv.hours, c.iv.hours);
            EXPECT_EQ(iv.mins, c.iv.mins);
            EXPECT_EQ(iv.secs, c.iv.secs);
            EXPECT_EQ(iv.fracs, c.iv.fracs);
        }
        // What the records cannot hold is out of their range, not read as zeros or wrapped; its text
        // still reads.
        const struct {
            const wchar_t* sql;
            const char* text;
        } beyond[] = {
            {L"SELECT 'infinity'::timestamp", "infinity"},
            {L"SELECT '-infinity'::date", "-infinity"},
            {L"SELECT '10000-01-01'::date", "10000-01-01"},
            {L"SELECT '40000-01-01'::date", "40000-01-01"},
            {L"SELECT '294276-12-31 23:59:59.999999'::timestamp", "294276-12-31 23:59:59.999999"},
            {L"SELECT '12345-06-07 08:09:10+00'::timestamptz", "12345-06-07 08:09:10+00"},
        };
        for (const auto& c : beyond) {
            q.execute(c.sql);
            q.fetch();
            SQLField& f = q.fields()[0];
            SQL::TimeStamp ts;
            SQL::Date d;
            EXPECT_NE(sqlError(*conn, [&] { f.dataType() == SQL::typeDate ? f.getValue(d) : f.getValue(ts); }, &code),
                      "")
                << c.text;
            EXPECT_EQ(code, SQL::eOutOfRange) << c.text;
            ByteString text;
            q.fields()[0].getValue(text, SQL::typeText);
            EXPECT_EQ(std::string(text.data(), text.length()), c.text);
        }
        conn->commitTrans();
    });
}

TEST_F(PqDriver, PreparedStatementsRunAgainInBothModes) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (id int4, name text)");
        SQLQuery ins(conn);
        ins.prepare(L"INSERT INTO t VALUES (?, ?)");
        for (int i = 1; i <= 7; ++i) {
            ins.params()[0].setValue((int32_t)i);
            ins.params()[1].setValue(String::format(L"name-%d", i), SQL::typeText);
            ins.execute();
        }
        // Batches of 2 (several FETCHes per run), row by row, and the whole result at once.
        for (const char* cursor : {"CURSOR=2;", "CURSOR=0;", "CURSOR=-1;"}) {
            SQLConnection c2(L"ZRNPostgreSQL");
            c2.open(wide(cursor + serverString()));
            c2.execute(L"SET search_path TO work");
            c2.startTrans();
            SQLQuery q(c2);
            q.prepare(L"SELECT id, name FROM t WHERE id > ? ORDER BY id");
            for (int from : {4, 0, 5, 7, 2}) {
                q.params()[0].setValue((int32_t)from);
                q.execute();
                std::vector<int> ids;
                for (q.fetch(); !q.eof(); q.fetch()) {
                    ids.push_back(q.fields()[0].asInt32());
                    EXPECT_EQ(narrow(q.fields()[1].asString()), "name-" + std::to_string(ids.back()));
                    if (from == 0 && ids.size() == 3)
                        break;  // leave the run in the middle of its rows
                }
                std::vector<int> expected;
                for (int i = from + 1; i <= 7 && !(from == 0 && expected.size() == 3); ++i)
                    expected.push_back(i);
                EXPECT_EQ(ids, expected) << cursor << from;
            }
            // Statements that change rows report their count, also run again.
            SQLQuery up(c2);
            up.prepare(L"UPDATE t SET name = name WHERE id <= ?");
            up.params()[0].setValue((int32_t)3);
            up.execute();
            EXPECT_EQ(up.affectedRows(), 3);
            up.params()[0].setValue((int32_t)5);
            up.execute();
            EXPECT_EQ(up.affectedRows(), 5);
            up.execute(L"CREATE TEMP TABLE x (v int)");
            EXPECT_EQ(up.affectedRows(), 0);
            // A cursor left open when its transaction ends is gone: the next prepare still works.
            q.params()[0].setValue((int32_t)0);
            q.execute();
            q.fetch();
            c2.commitTrans();
            q.prepare(L"SELECT count(*) FROM t");
            c2.startTrans();
            q.execute();
            q.fetch();
            EXPECT_EQ(q.fields()[0].asInt32(), 7);
            c2.commitTrans();
        }
    });
}

// Integers, texts and bytea come through a cursor in the binary format: every getter gives what it gives
// for the same values sent as text (the whole result read at once), errors by the same code.
TEST_F(PqDriver, BinaryRowsReadAsTheirText) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (id int4, s int2, i int4, l int8, x text, v varchar(20), c char(5), b bytea)");
        exec("INSERT INTO t VALUES (1, -32768, -2147483648, -9223372036854775808, '', '', '', '\\x'),"
             " (2, 32767, 2147483647, 9223372036854775807, '2021-03-04', '12', 'ab', '\\x323032302d30312d3032'),"
             " (3, 0, 7, -12, E'tab\\there \\\\ \u00e9', '-5', 'abcde', '\\x00ff5c7831320a'),"
             " (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL), (5, 1, 1, 1, '1 day', '3.5', '0', '\\x31')");
        // Each getter's outcome on the current value: its result, or the error code it failed with.
        auto outcomes = [](SQLConnection& c, SQLField& f) {
            std::vector<std::string> got;
            auto take = [&](std::function<std::string()> getter) {
                std::string value;
                SQL::Error code = SQL::eNoError;
                try {
                    const std::string err = sqlError(c, [&] { value = getter(); }, &code);
                    got.push_back(err.empty() ? value : "error " + std::to_string((int)code));
                } catch (Exception* e) {  // the debug variant's check of a getter's buffer type
                    got.push_back(driver_test::utf8(e->toString()));
                    e->destroy();
                }
            };
            take([&] { return std::string(f.isNull() ? "null" : "value"); });
            if (f.isNull())
                return got;
            take([&] { return std::to_string(f.dataSize()); });
            for (const SQL::DataType type : {SQL::typeText, SQL::typeBinary}) {
                take([&] {
                    ByteString bytes;
                    f.getValue(bytes, type);
                    return std::string(bytes.data(), bytes.length());
                });
            }
            take([&] { return std::to_string(f.asInt64()); });
            take([&] {
                uint32_t u;
                f.getValue(u);
                return std::to_string(u);
            });
            take([&] { return std::to_string(f.asDouble()); });
            take([&] {
                SQL::Date d;
                f.getValue(d);
                return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
            });
            take([&] {
                SQL::Interval iv;
                f.getValue(iv);
                return std::to_string(iv.days) + " " + std::to_string(iv.hours);
            });
            take([&] {
                MemoryOutput out;
                f.getValue(out, 3);
                return out.bytes;
            });
            return got;
        };
        auto read = [&](const char* cursor) {
            SQLConnection c2(L"ZRNPostgreSQL");
            c2.open(wide(cursor + serverString()));
            c2.execute(L"SET search_path TO work");
            c2.startTrans();
            SQLQuery q(c2);
            q.execute(L"SELECT s, i, l, x, v, c, b FROM t ORDER BY id");
            std::vector<std::vector<std::string>> rows;
            for (q.fetch(); !q.eof(); q.fetch()) {
                for (size_t j = 0; j < 7; ++j)
                    rows.push_back(outcomes(c2, q.fields()[j]));
            }
            c2.commitTrans();
            return rows;
        };
        const auto text = read("CURSOR=-1;");
        ASSERT_EQ(text.size(), 35u);
        EXPECT_EQ(text[6][3], std::string());                  // an empty bytea
        EXPECT_EQ(text[13][3], "2020-01-02");                  // bytes as they are
        EXPECT_EQ(text[2][4], "-9223372036854775808");         // an integer
        EXPECT_EQ(read("CURSOR=2;"), text);
        EXPECT_EQ(read(""), text);
    });
}

TEST_F(PqDriver, StatementAndCursorNamesAndTheirRelease) {
    guarded(*conn, [&] {
        SQLConnection c2(L"ZRNPostgreSQL");
        c2.open(wide("CURSOR=-1;" + serverString()));
        auto names = [&](const wchar_t* sql) {
            SQLQuery q(c2);
            q.execute(String(sql));
            std::string all;
            for (q.fetch(); !q.eof(); q.fetch())
                all += narrow(q.fields()[0].asString()) + " ";
            return all;
        };
        const wchar_t* listing = L"SELECT name FROM pg_prepared_statements ORDER BY name";
        {
            SQLQuery a(c2), b(c2);
            a.prepare(L"SELECT 1");
            b.prepare(L"SELECT 2");
            EXPECT_EQ(names(listing), "stmt_1 stmt_2 stmt_3 ");
            // A new prepare releases the query's previous statement.
            a.prepare(L"SELECT 3");
            EXPECT_EQ(names(listing), "stmt_2 stmt_4 stmt_5 ");
        }
        EXPECT_EQ(names(listing), "stmt_6 ");

        // With cursors on, the rows come through a cursor of the statement's number, closed after
        // the last row.
        SQLConnection c3(L"ZRNPostgreSQL");
        c3.open(wide("CURSOR=2;" + serverString()));
        c3.startTrans();
        SQLQuery q(c3), cursors(c3);
        q.execute(L"SELECT generate_series(1, 5)");
        const wchar_t* open = L"SELECT count(*) FROM pg_cursors WHERE name = 'curs_1'";
        cursors.execute(open);
        cursors.fetch();
        EXPECT_EQ(cursors.fields()[0].asInt32(), 1);
        int rows = 0;
        for (q.fetch(); !q.eof(); q.fetch())
            EXPECT_EQ(q.fields()[0].asInt32(), ++rows);
        EXPECT_EQ(rows, 5);
        cursors.execute(open);
        cursors.fetch();
        EXPECT_EQ(cursors.fields()[0].asInt32(), 0);
        c3.commitTrans();
    });
}

TEST_F(PqDriver, TransactionsAndStatementSniffing) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (v int4)");
        SQLConnection other(L"ZRNPostgreSQL");
        other.open(wide("CURSOR=-1;" + serverString()));
        auto count = [&] {
            SQLQuery q(other);
            q.execute(L"SELECT count(*) FROM work.t");
            q.fetch();
            return q.fields()[0].asInt32();
        };
        exec("INSERT INTO t VALUES (2)");
        EXPECT_EQ(count(), 1);

        exec("BEGIN ISOLATION LEVEL SERIALIZABLE");
        EXPECT_TRUE(conn->inTransaction());
        exec("END");
        EXPECT_FALSE(conn->inTransaction());

        // Outside a transaction a SELECT reads through a cursor WITH HOLD, which opens none.
        SQLQuery q(conn);
        q.execute(L"SELECT 1");
        q.fetch();
        EXPECT_EQ(q.fields()[0].asInt32(), 1);
        EXPECT_FALSE(conn->inTransaction());
        std::string err;

        // A failed statement spoils the transaction until it is rolled back.
        conn->startTrans();
        EXPECT_NE(sqlError(*conn, [&] { exec("INSERT INTO t VALUES ('x')"); }), "");
        err = sqlError(*conn, [&] { exec("INSERT INTO t VALUES (3)"); });
        EXPECT_NE(err.find("current transaction is aborted"), std::string::npos) << err;
        conn->rollbackTrans();
        exec("INSERT INTO t VALUES (4)");
        EXPECT_EQ(count(), 2);
    });
}

TEST_F(PqDriver, ErrorTextsFromTheServer) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (id int4 PRIMARY KEY, name text NOT NULL)");
        exec("INSERT INTO t VALUES (1, 'a')");
        SQLQuery q(conn);
        exec("CREATE TABLE c (id int4 REFERENCES t, v int4 CHECK (v > 0))");
        // The server's SQLSTATE, its kind and the column it names beside its text.
        struct Case {
            const wchar_t* sql;
            const char* text;
            const char* state;
            SQL::FailureKind kind;
            const char* column;
        } cases[] = {
            {L"SELEC 1", "syntax error at or near \"SELEC\"", "42601", SQL::failOther, ""},
            {L"SELECT * FROM nope", "relation \"nope\" does not exist", "42P01", SQL::failOther, ""},
            {L"INSERT INTO t VALUES (1, 'b')", "duplicate key value violates unique constraint \"t_pkey\"", "23505",
             SQL::failKeyConflict, ""},
            {L"INSERT INTO t VALUES (2, NULL)", "null value in column \"name\"", "23502", SQL::failConstraint, "name"},
            {L"INSERT INTO t VALUES (1/0, 'c')", "division by zero", "22012", SQL::failOther, ""},
            {L"INSERT INTO c VALUES (7, 1)", "violates foreign key constraint", "23503", SQL::failConstraint, ""},
            {L"INSERT INTO c VALUES (1, 0)", "violates check constraint", "23514", SQL::failConstraint, ""},
        };
        for (const Case& c : cases) {
            SQL::Error code = SQL::eNoError;
            std::string err = sqlError(*conn, [&] { q.execute(String(c.sql)); }, &code);
            EXPECT_NE(err.find(c.text), std::string::npos) << err;
            EXPECT_NE(err.find("PostgreSQL"), std::string::npos) << err;
            EXPECT_EQ(code, SQL::eServerError);
            EXPECT_STREQ(conn->handle()->errorState(), c.state) << err;
            EXPECT_EQ(conn->handle()->errorKind(), c.kind) << err;
            EXPECT_STREQ(conn->handle()->errorColumn(), c.column) << err;
            EXPECT_EQ(conn->handle()->errorNative(), 0) << err;
        }
        // A statement that returns rows is no command: run directly it fails, saying that it ran and
        // what reads its rows.
        exec("CREATE SEQUENCE s");
        const std::string rows = sqlError(*conn, [&] { exec("SELECT nextval('s')"); });
        EXPECT_NE(rows.find("the statement ran and returned rows, which a statement run on the connection does not "
                            "hand out: run it through a query (SQLQuery) to read them: SELECT nextval('s')"),
                  std::string::npos)
            << rows;
        EXPECT_EQ(rows.find("unavailable"), std::string::npos) << rows;
        SQLQuery ran(conn);
        ran.execute(L"SELECT last_value FROM s");
        ran.fetch();
        EXPECT_EQ(ran.fields()[0].asInt32(), 1);
        // The connection stays usable.
        conn->startTrans();
        q.execute(L"SELECT name FROM t");
        q.fetch();
        EXPECT_EQ(narrow(q.fields()[0].asString()), "a");
        conn->commitTrans();
    });
}

// What the program writes to its standard error while body runs.
template <class F>
std::string standardErrorOf(F body) {
    FILE* file = tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file: " << strerror(errno);
        return "";
    }
    fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(file), 2);
    body();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    rewind(file);
    for (int c = fgetc(file); c != EOF; c = fgetc(file))
        text += (char)c;
    fclose(file);
    return text;
}

// The server's notices, warnings and the FATAL that ends a session are none of the program's
// output: the driver writes nothing to standard error.
TEST_F(PqDriver, ServerNoticesStayOffStandardError) {
    exec("SET client_min_messages TO debug5");
    const char* statements[] = {
        "DROP TABLE IF EXISTS never_made",
        "DO $$BEGIN RAISE NOTICE 'notice of a block'; END$$",
        "DO $$BEGIN RAISE WARNING 'warning of a block'; END$$",
        "CREATE TABLE noisy (id serial PRIMARY KEY)",
    };
    for (const char* sql : statements) {
        EXPECT_EQ(standardErrorOf([&] { guarded(*conn, [&] { exec(sql); }); }), "") << sql;
        EXPECT_EQ(standardErrorOf([&] {
                      guarded(*conn, [&] {
                          SQLQuery q(conn);
                          q.execute(wide(std::regex_replace(sql, std::regex("noisy"), "noisy_q")));
                      });
                  }),
                  "")
            << sql;
    }
    // A session the server ends: its FATAL arrives while the connection waits.
    SQLConnection other(L"ZRNPostgreSQL");
    other.open(wide(serverString()));
    other.execute(L"SET client_min_messages TO debug5");
    SQLQuery pid(other);
    guarded(*conn, [&] {
        pid.execute(L"SELECT pg_backend_pid()");
        pid.fetch();
        SQLQuery end(conn);
        end.execute(wide("SELECT pg_terminate_backend(" + narrow(pid.fields()[0].asString()) + ", 5000)"));
        end.fetch();
        EXPECT_TRUE(end.fields()[0].asBoolean());
    });
    const std::string said = standardErrorOf([&] {
        const std::string err = sqlError(other, [&] { other.execute(L"SELECT 1"); });
        EXPECT_NE(err, "");
        EXPECT_TRUE(other.isLinkGone()) << err;
    });
    EXPECT_EQ(said, "");
}

// A conflict with another session is told by its SQLSTATE, in any language of the server's messages:
// a lock not obtained (55P03) and a serialization failure at the commit (40001).
TEST_F(PqDriver, ConflictsAreToldByTheirCodes) {
    guarded(*conn, [&] {
        exec("CREATE TABLE t (v int4)");
        SQLConnection other(L"ZRNPostgreSQL");
        other.open(wide(serverString()));
        conn->startTrans();
        exec("LOCK TABLE work.t IN EXCLUSIVE MODE");
        other.startTrans();
        const std::string locked = sqlError(other, [&] { other.execute(L"LOCK TABLE work.t NOWAIT"); });
        EXPECT_NE(locked, "");
        EXPECT_STREQ(other.handle()->errorState(), "55P03") << locked;
        EXPECT_EQ(other.handle()->errorKind(), SQL::failConflict) << locked;
        other.rollbackTrans();
        other.startTrans();
        try {
            other.execute(L"LOCK TABLE work.t NOWAIT");
            ADD_FAILURE() << "the lock was taken";
        } catch (SQLException* e) {
            EXPECT_EQ(narrow(e->sqlState()), "55P03");
            EXPECT_EQ(e->failureKind(), SQL::failConflict);
            EXPECT_EQ(e->nativeError(), 0);
            e->destroy();
        }
        other.rollbackTrans();
        conn->commitTrans();

        // Each reads what the other writes: the second to commit fails.
        exec("INSERT INTO t VALUES (1)");
        for (SQLConnection* c : {conn, &other}) {
            c->execute(L"BEGIN ISOLATION LEVEL SERIALIZABLE");
            SQLQuery q(c);
            q.execute(L"SELECT sum(v) FROM work.t");
            q.fetch();
        }
        exec("INSERT INTO t VALUES (2)");
        other.execute(L"INSERT INTO work.t VALUES (3)");
        conn->commitTrans();
        const std::string failed = sqlError(other, [&] { other.commitTrans(); });
        EXPECT_NE(failed, "");
        EXPECT_STREQ(other.handle()->errorState(), "40001") << failed;
        EXPECT_EQ(other.handle()->errorKind(), SQL::failConflict) << failed;
        EXPECT_FALSE(other.inTransaction());
    });
}

}  // namespace
