// The ODBC plug-in over unixODBC and the SQLite ODBC driver, through SQLConnection and SQLQuery.
// Drivers are registered in a temporary odbcinst.ini (ODBCSYSINI), never system-wide.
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

#include "tests/OutsidePrograms.h"
#include "tests/sql/DriverTestSupport.h"
#include "tests/sql/odbc/OdbcTestDrivers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <unistd.h>

using namespace ZRN_NS;
using namespace driver_test;

namespace {

const char* const kSqliteOdbc = odbc_test::info(odbc_test::Source::SQLite).library;

const auto* const odbcEnvironment = ::testing::AddGlobalTestEnvironment(new odbc_test::Environment);

class OdbcDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zrn_test::libraries({{kSqliteOdbc, "libsqliteodbc"}}));
        conn = ZRN_APP_NEW SQLConnection(String(L"ZRNODBC"));
        dbPath = dir.file("test.db");
        conn->open(wide(connStr()));
    }
    void TearDown() override { delete conn; }

    std::string connStr() const { return "DRIVER={SQLite3};Database=" + dbPath; }
    void exec(const char* sql) { conn->execute(wide(sql)); }

    TempDir dir{"zrn-odbc"};
    std::string dbPath;
    SQLConnection* conn = nullptr;
};

TEST_F(OdbcDriver, EntryRecordAndServerInfo) {
    const ZRN_SQL_DRIVER* rec = conn->driver()->entryPoint();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->dwCoreVersion, 3007004u);
    EXPECT_STREQ(rec->pszDescription, L"ZRN SQL Adapter for ODBC");
    EXPECT_STREQ(rec->pszServerTitle, L"ODBC");
    EXPECT_TRUE(conn->canTransact());
    // Product name, a blank, a dotted version.
    std::string info = narrow(conn->getServerInfo());
    EXPECT_TRUE(std::regex_match(info, std::regex("SQLite [0-9]+\\.[0-9]+\\.[0-9]+"))) << info;

    // A buffer that the name fills: cut to the buffer (this driver reports no truncation).
    char buf[64];
    size_t len = 4;
    if (conn->handle()->getServerInfo(buf, &len)) {
        EXPECT_EQ(len, 4u);
        EXPECT_EQ(std::string(buf, 3), "SQL");
    } else {
        EXPECT_EQ(conn->handle()->errorCode(), SQL::eServerError);
    }
}

TEST_F(OdbcDriver, IntegersAtTheirLimits) {
    exec("CREATE TABLE t (id INTEGER, big BIGINT, i INTEGER, s SMALLINT)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?)");
    struct Case {
        int64_t big;
        int32_t i;
        int16_t s;
    } cases[] = {{INT64_MIN, INT32_MIN, INT16_MIN}, {INT64_MAX, INT32_MAX, INT16_MAX}, {0, 0, 0}, {-1, -1, -1}};
    for (size_t n = 0; n < std::size(cases); ++n) {
        ins.params()[0].setValue((int32_t)n);
        ins.params()[1].setValue(cases[n].big);
        ins.params()[2].setValue(cases[n].i);
        ins.params()[3].setValue(cases[n].s);
        ins.execute();
        EXPECT_EQ(ins.affectedRows(), 1);
    }
    // Narrow and unsigned values widen to what the column takes.
    ins.params()[0].setValue((int32_t)10);
    ins.params()[1].setValue((uint32_t)UINT32_MAX);
    ins.params()[2].setValue((int8_t)INT8_MIN);
    ins.params()[3].setValue((uint8_t)UINT8_MAX);
    ins.execute();

    SQLQuery q(conn);
    q.execute(L"SELECT big, i, s FROM t ORDER BY id");
    EXPECT_STREQ(q.fields()[0].handle()->serverDataTypeName(), L"BIGINT");
    EXPECT_STREQ(q.fields()[1].handle()->serverDataTypeName(), L"INTEGER");
    EXPECT_STREQ(q.fields()[2].handle()->serverDataTypeName(), L"SMALLINT");
    for (const Case& c : cases) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        int64_t big;
        q.fields()[0].getValue(big);
        EXPECT_EQ(big, c.big);
        int32_t i;
        q.fields()[1].getValue(i);
        EXPECT_EQ(i, c.i);
        int16_t s;
        q.fields()[2].getValue(s);
        EXPECT_EQ(s, c.s);
        // Read wider than the column.
        int64_t wide64;
        q.fields()[2].getValue(wide64);
        EXPECT_EQ(wide64, c.s);
    }
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt64(), (int64_t)UINT32_MAX);
    EXPECT_EQ(q.fields()[1].asInt32(), INT8_MIN);
    EXPECT_EQ(q.fields()[2].asInt32(), UINT8_MAX);
    // A buffer narrower than the column is refused with the size it needs.
    size_t size = 2;
    int16_t narrow16;
    EXPECT_FALSE(q.fields()[1].handle()->getData(&narrow16, &size, SQL::typeInteger));
    EXPECT_EQ(conn->handle()->errorCode(), SQL::eInvalidBufferSize);
    EXPECT_EQ(size, 4u);
    q.fetch();
    EXPECT_TRUE(q.eof());
}

TEST_F(OdbcDriver, DoublesRoundTrip) {
    exec("CREATE TABLE t (id INTEGER, v DOUBLE)");
    // The SQLite ODBC driver carries doubles as text of 15 significant digits.
    const double values[] = {0.0, -1.5, 3.14159265358979, 1e300, -1.5e-300, 0.1, 123456789.125};
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    for (size_t i = 0; i < std::size(values); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(values[i]);
        ins.execute();
    }
    ins.params()[0].setValue((int32_t)100);
    ins.params()[1].setValue(2.5f);
    ins.execute();
    SQLQuery q(conn);
    q.execute(L"SELECT v FROM t ORDER BY id");
    for (double v : values) {
        q.fetch();
        double d;
        q.fields()[0].getValue(d);
        EXPECT_EQ(d, v);
    }
    q.fetch();
    EXPECT_EQ(q.fields()[0].asDouble(), 2.5);
    float f;
    size_t size = sizeof f;
    EXPECT_FALSE(q.fields()[0].handle()->getData(&f, &size, SQL::typeFloat));
    EXPECT_EQ(size, 8u);
}

TEST_F(OdbcDriver, TextsInSeveralScripts) {
    // VARCHAR(20) is bound (its size counts characters, each up to 4 bytes of UTF-8); TEXT is
    // long and read with SQLGetData.
    exec("CREATE TABLE t (id INTEGER, v VARCHAR(20), l TEXT)");
    const wchar_t* texts[] = {L"", L"plain ascii", L"Grüße, façade", L"Привет мир", L"日本語のテキスト",
                              L"emoji \U0001F600\U0001F601\U0001F602", L"quote ' and \"", L"tab\tnewline\n"};
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?)");
    std::wstring longText;
    for (int i = 0; i < 3000; ++i)
        longText += L"Ж語\U0001F600a"[i % 4];
    for (size_t i = 0; i < std::size(texts); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(String(texts[i]), SQL::typeText);
        ins.params()[2].setValue(String((std::wstring(texts[i]) + longText).c_str()), SQL::typeLongText);
        ins.execute();
    }
    SQLQuery q(conn);
    q.execute(L"SELECT v, l FROM t ORDER BY id");
    EXPECT_STREQ(q.fields()[0].handle()->serverDataTypeName(), L"VARCHAR");
    EXPECT_STREQ(q.fields()[1].handle()->serverDataTypeName(), L"LONGVARCHAR");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeText);
    for (const wchar_t* text : texts) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_STREQ(q.fields()[0].asString().data(), text);
        String l;
        q.fields()[1].getValue(l);
        EXPECT_TRUE(std::wstring(l.data()) == std::wstring(text) + longText);
    }
    // Exactly the probed size: the value comes whole, without a terminator.
    q.execute(L"SELECT l FROM t WHERE id = 1");
    q.fetch();
    size_t size = q.fields()[0].dataSize();
    std::string expect = "plain ascii";
    std::string buf(size + 1, '#');
    size_t got = size;
    ASSERT_TRUE(q.fields()[0].handle()->getData(buf.data(), &got, SQL::typeText));
    EXPECT_EQ(got, size);
    EXPECT_EQ(buf.substr(0, expect.size()), expect);
    EXPECT_EQ(buf[size], '#');
    EXPECT_EQ(wide(buf.substr(0, size)).length(), 11 + longText.size());
}

// How the SQLite ODBC driver describes byte columns: LONGVARBINARY read as bytes, BLOB as a bound
// BINARY(255) (the round trips themselves: tests/sql/conformance).
TEST_F(OdbcDriver, BoundAndLongByteColumns) {
    exec("CREATE TABLE t (id INTEGER, b LONGVARBINARY, small BLOB)");
    std::string all = allByteValues();
    std::string big = patternBytes(60000);
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(ByteString(all.data(), all.size()), SQL::typeBlob);
    ins.params()[2].setValue(ByteString("\x00\x01\x02", 3), SQL::typeBinary);
    ins.execute();
    // Sent in pieces while the statement runs.
    MemoryInput in(big);
    ins.params()[0].setValue((int32_t)3);
    ins.params()[1].setValue(in, big.size(), SQL::typeBlob);
    ins.params()[2].setValue(ByteString(all.data(), 255), SQL::typeBinary);
    ins.execute();

    SQLQuery q(conn);
    q.execute(L"SELECT b, small FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeBinary);
    q.fetch();
    ByteString bytes;
    q.fields()[1].getValue(bytes, SQL::typeBinary);
    EXPECT_EQ(std::string(bytes.data(), bytes.length()), std::string("\x00\x01\x02", 3));
    q.fetch();
    MemoryOutput out;
    q.fields()[0].getValue(out, big.size() + 100);
    EXPECT_TRUE(out.bytes == big);
    // A value that fills the bound buffer is whole.
    q.fields()[1].getValue(bytes, SQL::typeBinary);
    EXPECT_EQ(std::string(bytes.data(), bytes.length()), all.substr(0, 255));

    // A value longer than the bound buffer the source announced is read whole, as often as asked.
    ins.params()[0].setValue((int32_t)4);
    ins.params()[1].setNull();
    ins.params()[2].setValue(ByteString(big.data(), 1000), SQL::typeBinary);
    ins.execute();
    q.execute(L"SELECT small FROM t WHERE id = 4");
    q.fetch();
    EXPECT_EQ(q.fields()[0].dataSize(), 1000u);
    for (int round = 0; round < 2; ++round) {
        q.fields()[0].getValue(bytes, SQL::typeBinary);
        EXPECT_TRUE(std::string(bytes.data(), bytes.length()) == big.substr(0, 1000)) << round;
    }
}

// A stream that fails after its first piece.
class FailingInput : public InputStream {
public:
    size_t read(void* buf, size_t n) override {
        if (__calls++ > 0)
            throw ZRN_APP_NEW IOException(L"FailingInput", String(L"read failed on purpose"));
        memset(buf, 'x', n);
        return n;
    }
    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    int __calls = 0;
};

TEST_F(OdbcDriver, FailedStreamLeavesTheStatementUsable) {
    exec("CREATE TABLE t (id INTEGER, b LONGVARBINARY)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    FailingInput in;
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(in, 10000, SQL::typeBlob);
    std::string err = sqlError(*conn, [&] { ins.execute(); });
    EXPECT_NE(err.find("read failed on purpose"), std::string::npos) << err;
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setValue(ByteString("ok", 2), SQL::typeBlob);
    ins.execute();
    SQLQuery q(conn);
    q.execute(L"SELECT id, count(*) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 2);
    EXPECT_EQ(q.fields()[1].asInt32(), 1);
}

TEST_F(OdbcDriver, ColumnNamesUpperCased) {
    SQLQuery q(conn);
    q.execute(L"SELECT 1 AS lower_name, 'x' AS \"Grüße\"");
    EXPECT_STREQ(q.fields()[0].name().data(), L"LOWER_NAME");
    EXPECT_STREQ(q.fields()[1].name().data(), String(L"Grüße").toUpperCase().data());
    q.fetch();
    EXPECT_EQ(q.fields().byName(L"LOWER_NAME").asInt32(), 1);
}

TEST_F(OdbcDriver, DatesTimesAndTimeStamps) {
    exec("CREATE TABLE t (id INTEGER, d DATE, tm TIME, ts TIMESTAMP)");
    // Times without a fraction, time stamps to milliseconds: what the SQLite ODBC driver keeps.
    const std::vector<DateTimeRow> rows = {
        {{2024, 2, 29}, {23, 59, 59, 0, INT16_MIN}, {2024, 2, 29, 23, 59, 59, 123000000, INT16_MIN}},
        {{1970, 1, 1}, {0, 0, 0, 0, INT16_MIN}, {1970, 1, 1, 0, 0, 0, 0, INT16_MIN}},
        {{9999, 12, 31}, {12, 30, 1, 0, INT16_MIN}, {1, 1, 1, 1, 1, 1, 0, INT16_MIN}},
    };
    insertDateTimeRows(conn, rows);
    SQLQuery q(conn);
    expectDateTimeRows(q, rows);
    // Records refuse buffers of another size, naming theirs.
    SQL::Date d;
    size_t size = 8;
    EXPECT_FALSE(q.fields()[0].handle()->getData(&d, &size, SQL::typeDate));
    EXPECT_EQ(size, 4u);
}

// The SQLite ODBC driver gives a real as its text of 15 significant digits. A real Julian day or Unix
// time in a date, time or time stamp column arrives as ZRNSQLite3 reads the stored double, or, where
// those digits leave its millisecond (its day, its time of day) open, is refused; never another value.
// Random bits over both ranges, their limits, zero and negatives.
TEST_F(OdbcDriver, RealJulianDaysAndUnixSecondsAsZRNSQLite3ReadsThem) {
    exec("CREATE TABLE t (id INTEGER, d DATE, tm TIME, ts TIMESTAMP)");
    std::vector<std::string> values = {
        "0.0", "-0.0", "4.9406564584124654e-324", "0.5", "1.5", "-1.5", "-1e-300", "2451545.0", "2451545.25",
        "5373484.4999999991", "5373484.4999999", "5373484.5", "5373484.5000000009", "1700000000.25",
        "-210866760000.0", "-210866760000.00003", "-210866759999.9995", "253402300799.999", "253402300799.9995",
        "253402300800.0", "1e300", "-1e300", "1.7976931348623157e308"};
    std::mt19937_64 bits(20241217);
    const auto randomIn = [&](double lo, double hi) {
        return lo + (double)(bits() >> 11) * 0x1p-53 * (hi - lo);
    };
    for (int i = 0; i < 750; ++i) {
        char text[40];
        // Julian days, Unix times of every year SQLite reads and of the present.
        const double v = i % 3 == 0   ? randomIn(0, 5373484.5)
                         : i % 3 == 1 ? randomIn(-210866760000.0, 253402300800.0)
                                      : randomIn(0, 2e9);
        snprintf(text, sizeof text, "%.17g", v);
        values.push_back(text);
    }
    conn->startTrans();
    for (size_t i = 0; i < values.size(); ++i)
        exec(("INSERT INTO t SELECT " + std::to_string(i) + ", v, v, v FROM (SELECT " + values[i] + " AS v)").c_str());
    conn->commitTrans();

    SQLConnection native(String(L"ZRNSQLite3"));
    native.open(wide("DATABASE=" + dbPath));
    // Where SQLite reads the driver's 15 digits as another moment than the stored double.
    SQLQuery peer(native);
    peer.execute(L"SELECT count(*) FROM t WHERE typeof(ts) = 'real' AND strftime('%Y-%m-%d %H:%M:%f', ts, 'auto') IS NOT"
                 L" strftime('%Y-%m-%d %H:%M:%f', CAST(printf('%!.15g', ts) AS REAL), 'auto')");
    peer.fetch();
    EXPECT_GT(peer.fields()[0].asInt32(), 50);

    const char* const sql = "SELECT id, d, tm, ts FROM t ORDER BY id";
    SQLQuery q(conn), n(native);
    q.execute(wide(sql));
    n.execute(wide(sql));
    // A value as bytes of its record, or the error code that refused it.
    const auto read = [](SQLConnection& c, SQLField& f, int column) -> std::string {
        try {
            if (column == 1) {
                SQL::Date v;
                f.getValue(v);
                return std::to_string(v.year) + "-" + std::to_string(v.month) + "-" + std::to_string(v.day);
            }
            SQL::TimeStamp v{};
            if (column == 2) {
                SQL::Time t;
                f.getValue(t);
                v = {0, 0, 0, t.hour, t.min, t.sec, t.frac, t.tzoff};
            } else {
                f.getValue(v);
            }
            char text[80];
            snprintf(text, sizeof text, "%d-%u-%u %u:%u:%u.%09u %d", v.year, v.month, v.day, v.hour, v.min, v.sec,
                     v.frac, v.tzoff);
            return text;
        } catch (SQLException* e) {
            e->destroy();
            return "error " + std::to_string((int)c.handle()->errorCode());
        }
    };
    size_t arrived = 0, refused = 0;
    for (q.fetch(), n.fetch(); !q.eof() && !n.eof(); q.fetch(), n.fetch()) {
        const int id = q.fields()[0].asInt32();
        ASSERT_EQ(id, n.fields()[0].asInt32());
        for (int column = 1; column <= 3; ++column) {
            SCOPED_TRACE(values[(size_t)id] + " in column " + std::to_string(column));
            const std::string got = read(*conn, q.fields()[column], column);
            const std::string expected = read(native, n.fields()[column], column);
            if (got == expected) {
                ++arrived;
            } else {
                EXPECT_EQ(got, "error " + std::to_string((int)SQL::eInvalidData)) << expected;
                // Only a real is refused so, and only a real ZRNSQLite3 reads.
                EXPECT_EQ(expected.rfind("error", 0), std::string::npos);
                ++refused;
            }
        }
    }
    EXPECT_TRUE(q.eof() && n.eof());
    EXPECT_GT(arrived, refused);
}

TEST_F(OdbcDriver, NullsAndReexecutedStatements) {
    exec("CREATE TABLE t (id INTEGER, n BIGINT, s VARCHAR(10))");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue((int32_t)5);
    ins.params()[2].setValue(String(L"five"), SQL::typeText);
    ins.execute();
    // Not set again: sent as NULL.
    ins.params()[0].setValue((int32_t)2);
    ins.execute();
    // A value, then setNull.
    ins.params()[0].setValue((int32_t)3);
    ins.params()[1].setValue((int32_t)7);
    ins.params()[1].setNull();
    ins.params()[2].setValue(String(L"seven"), SQL::typeText);
    ins.execute();
    // A 4-byte, then an 8-byte, then a 2-byte value: the last one goes as 64 bits, whole.
    ins.params()[0].setValue((int32_t)4);
    ins.params()[1].setValue((int64_t)INT64_MAX);
    ins.execute();
    ins.params()[0].setValue((int32_t)5);
    ins.params()[1].setValue((int16_t)-300);
    ins.execute();

    SQLQuery q(conn);
    q.prepare(L"SELECT n, s FROM t WHERE id >= ? ORDER BY id");
    for (int round = 0; round < 2; ++round) {
        q.params()[0].setValue((int32_t)1);
        q.execute();
        q.fetch();
        EXPECT_EQ(q.fields()[0].asInt32(), 5);
        EXPECT_STREQ(q.fields()[1].asString().data(), L"five");
        q.fetch();
        EXPECT_TRUE(q.fields()[0].isNull());
        EXPECT_TRUE(q.fields()[1].isNull());
        q.fetch();
        EXPECT_TRUE(q.fields()[0].isNull());
        EXPECT_STREQ(q.fields()[1].asString().data(), L"seven");
        q.fetch();
        EXPECT_EQ(narrow(q.fields()[0].asString()), "9223372036854775807");
        q.fetch();
        EXPECT_EQ(q.fields()[0].asInt32(), -300);
        q.fetch();
        EXPECT_TRUE(q.eof());
    }
    // An UPDATE that touches no row: 0 rows through a query, no failure run directly.
    SQLQuery upd(conn);
    upd.execute(L"UPDATE t SET n = 1 WHERE id = 99");
    EXPECT_EQ(upd.affectedRows(), 0);
    upd.execute(L"UPDATE t SET n = 1 WHERE id <= 2");
    EXPECT_EQ(upd.affectedRows(), 2);
    EXPECT_EQ(sqlError(*conn, [&] { exec("UPDATE t SET n = 1 WHERE id = 99"); }), "");
}

TEST_F(OdbcDriver, ClosingInsideATransaction) {
    exec("CREATE TABLE t (id INTEGER)");
    conn->startTrans();
    exec("INSERT INTO t VALUES (2)");
    conn->commitTrans();
    auto count = [](SQLConnection* c) {
        SQLQuery q(c);
        q.execute(L"SELECT count(*), max(id) FROM t");
        q.fetch();
        return q.fields()[0].asInt32() * 100 + q.fields()[1].asInt32();
    };
    SQLConnection other(String(L"ZRNODBC"));
    other.open(wide(connStr()));
    EXPECT_EQ(count(&other), 102);
    // A read outside a transaction leaves none open; closing inside one rolls it back.
    EXPECT_FALSE(other.inTransaction());
    EXPECT_EQ(sqlError(other, [&] { other.close(); }), "");
    SQLConnection third(String(L"ZRNODBC"));
    third.open(wide(connStr()));
    third.startTrans();
    third.execute(L"INSERT INTO t VALUES (3)");
    EXPECT_EQ(count(&third), 203);
    third.close();
    EXPECT_FALSE(third.connected());
    EXPECT_EQ(count(conn), 102);
}

TEST_F(OdbcDriver, DiagnosticsAndShownStrings) {
    SQLQuery q(conn);
    SQL::Error code = SQL::eNoError;
    std::string err = sqlError(*conn, [&] { q.execute(L"SELEC 1"); }, &code);
    EXPECT_EQ(code, SQL::eServerError);
    EXPECT_TRUE(std::regex_search(err, std::regex("\\[1\\]\\[HY000\\].*near \"SELEC\": syntax error"))) << err;
    err = sqlError(*conn, [&] { exec("SELECT * FROM missing_table"); }, &code);
    EXPECT_NE(err.find("[1][HY000]"), std::string::npos) << err;
    EXPECT_NE(err.find("no such table: missing_table"), std::string::npos) << err;

    // The message stays after the exception took it: a second reader gets it whole.
    char buf[256];
    size_t len = sizeof buf;
    ASSERT_TRUE(conn->handle()->getErrorMessage(buf, &len));
    EXPECT_NE(std::string(buf, len).find("no such table: missing_table"), std::string::npos) << std::string(buf, len);

    // A driver and a data source the driver manager does not know; the password is not shown.
    SQLConnection bad(String(L"ZRNODBC"));
    err = sqlError(bad, [&] { bad.open(L"DSN=nosuchsource;PWD=secret0"); }, &code);
    EXPECT_EQ(code, SQL::eServerError);
    EXPECT_NE(err.find("[1][IM002]"), std::string::npos) << err;
    EXPECT_NE(err.find("Data source name not found"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret0"), std::string::npos) << err;
    err = sqlError(bad, [&] { bad.open(L"DRIVER={No Such Driver};Database=x;PWD=secret1;UID=u"); }, &code);
    EXPECT_EQ(code, SQL::eServerError);
    EXPECT_NE(err.find("[1][01000]"), std::string::npos) << err;
    EXPECT_NE(err.find("No Such Driver"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret1"), std::string::npos) << err;
    EXPECT_NE(err.find("PWD=***"), std::string::npos) << err;
    // Misspelt password keys show no value, through the driver manager and a real driver alike.
    for (const std::string& driver : {std::string("No Such Driver"), std::string(odbc_test::info(odbc_test::Source::SQLite).name)}) {
        const std::string given = "DRIVER={" + driver + "};Database=/nonexistent-zrn/no/such.db;PASWORD=secret2;" +
                                  "PASSWROD={secret;3};PASSWRD='secret;4'";
        err = sqlError(bad, [&] { bad.open(wide(given)); }, &code);
        EXPECT_EQ(code, SQL::eServerError) << err;
        EXPECT_FALSE(std::regex_search(err, std::regex("secret|;[34]"))) << err;
        EXPECT_NE(err.find(";PASWORD=***;PASSWROD=***;PASSWRD=***"), std::string::npos) << err;
    }
    EXPECT_FALSE(bad.connected());
    // The connection can still open afterwards.
    bad.open(wide(connStr()));
    EXPECT_TRUE(bad.connected());
    bad.close();
    // The diagnostics' first state and number are the failure's codes.
    err = sqlError(*conn, [&] { exec("SELECT * FROM missing_table"); });
    EXPECT_STREQ(conn->handle()->errorState(), "HY000") << err;
    EXPECT_EQ(conn->handle()->errorKind(), SQL::failOther) << err;
}

// A data source of the driver manager's list is reached by its name, the plug-in named beside it
// (DRIVER=ZRNODBC names the plug-in, no ODBC driver).
TEST_F(OdbcDriver, DataSourceNamedBesideThePlugin) {
    exec("CREATE TABLE t (v INTEGER)");
    exec("INSERT INTO t VALUES (7)");
    const char* list = getenv("ODBCINI");
    ASSERT_NE(list, nullptr);
    std::ofstream(list) << "[zrnsource]\nDriver=" << odbc_test::info(odbc_test::Source::SQLite).name
                        << "\nDatabase=" << dbPath << "\n";
    for (const wchar_t* given : {L"DRIVER=ZRNODBC;DSN=zrnsource", L"DSN=zrnsource; driver = zrnodbc ;", L"DSN=zrnsource"}) {
        SQLConnection source(String(L"ZRNODBC"));
        EXPECT_EQ(sqlError(source, [&] { source.open(given); }), "") << narrow(String(given));
        if (!source.connected())
            continue;
        SQLQuery q(source);
        q.execute(L"SELECT v FROM t");
        q.fetch();
        EXPECT_EQ(q.fields()[0].asInt32(), 7);
    }
    std::ofstream(list) << "";
}

TEST_F(OdbcDriver, ParameterValuesRefused) {
    exec("CREATE TABLE t (v VARCHAR(10))");
    SQLQuery q(conn);
    q.prepare(L"INSERT INTO t VALUES (?)");
    SQL::Param* param = nullptr;
    ASSERT_TRUE(q.handle()->getParam(0, &param));
    struct Case {
        SQL::DataType valType;
        size_t size;
        SQL::DataType sqlType;
        SQL::Error code;
    } cases[] = {
        {SQL::typeInteger, 3, SQL::typeInteger, SQL::eInvalidDataSize},
        {SQL::typeFloat, 2, SQL::typeFloat, SQL::eInvalidDataSize},
        {SQL::typeDate, 8, SQL::typeDate, SQL::eInvalidDataSize},
    };
    // Valid contents (the core checks records), wrong sizes.
    char data[32] = {0};
    SQL::Date valid = {2000, 1, 1};
    memcpy(data, &valid, sizeof valid);
    for (const Case& c : cases) {
        EXPECT_FALSE(param->setData(data, c.size, c.valType, c.sqlType)) << c.valType;
        EXPECT_EQ(conn->handle()->errorCode(), c.code) << c.valType;
    }
    // Refused values leave the statement usable.
    q.params()[0].setValue(String(L"ok"), SQL::typeText);
    q.execute();
    EXPECT_EQ(q.affectedRows(), 1);
}

TEST(OdbcModule, LocaleVariablesAtLoad) {
    // A child process of its own: the variables are set once, when the plug-in is loaded.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("LANG", "de_DE.ISO-8859-1", 1);
            setenv("NLS_LANG", "GERMAN_GERMANY.WE8ISO8859P1", 1);
            unsetenv("CLIENT_LOCALE");
            SQLConnection c(String(L"ZRNODBC"));
            bool ok = strcmp(getenv("LANG"), "de_DE.UTF-8") == 0 &&
                      strcmp(getenv("CLIENT_LOCALE"), "en_US.UTF8") == 0 &&
                      strcmp(getenv("NLS_LANG"), "GERMAN_GERMANY.WE8ISO8859P1") == 0;
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            setenv("LANG", "en_US.utf8", 1);
            SQLConnection c(String(L"ZRNODBC"));
            exit(strcmp(getenv("LANG"), "en_US.utf8") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OdbcModule, NextToTheSqlitePlugins) {
    ASSERT_TRUE(zrn_test::libraries({{kSqliteOdbc, "libsqliteodbc"}}));
    // The SQLite plug-ins load their client libraries privately; the ODBC data source's driver
    // brings its own. All three work on one file in one process.
    TempDir dir{"zrn-odbc"};
    std::string path = dir.file("shared.db");
    SQLConnection lite(String(L"ZRNSQLite3"));
    lite.open(wide("DATABASE=" + path));
    lite.execute(L"CREATE TABLE t (v TEXT)");
    lite.execute(L"INSERT INTO t VALUES ('from the plug-in')");
    SQLConnection cipher(String(L"ZRNSQLCipher"));
    cipher.open(wide("DATABASE=" + dir.file("cipher.db") + ";KEY=k"));
    cipher.execute(L"CREATE TABLE c (v INTEGER)");
    SQLConnection odbc(String(L"ZRNODBC"));
    odbc.open(wide("DRIVER={SQLite3};Database=" + path));
    SQLQuery q(odbc);
    q.execute(L"SELECT v FROM t");
    q.fetch();
    EXPECT_STREQ(q.fields()[0].asString().data(), L"from the plug-in");
    SQLQuery info(lite);
    info.execute(L"SELECT sqlite_version()");
    info.fetch();
    EXPECT_FALSE(info.fields()[0].asString().isEmpty());
}

}  // namespace
