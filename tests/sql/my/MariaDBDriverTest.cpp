// The MariaDB plug-in against a real server (started by scripts/mariadb-server, which passes the
// connection string in ZRN_TEST_MARIADB), through SQLConnection and SQLQuery.
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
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
#include "tests/zrn/LibraryEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace ZRN_NS;

namespace {

using driver_test::MemoryInput;
using driver_test::MemoryOutput;
using driver_test::sqlError;
using driver_test::utf8;
using driver_test::wide;

// Reads the variable on every call. An unset variable gives an empty string, which SetUp takes as
// the sign to skip.
std::string connStr() {
    const char* s = getenv("ZRN_TEST_MARIADB");
    return s ? s : "";
}

// The value of one key of the test connection string.
std::string connValue(const std::string& key) {
    // The key must start the string or follow a semicolon, and it is matched with the case as
    // written. The value runs to the next semicolon, so key "PORT" in "USER=u;PORT=3306" gives
    // "3306". A missing key gives an empty string.
    std::smatch m;
    std::string s = connStr();
    if (std::regex_search(s, m, std::regex("(^|;)" + key + "=([^;]*)")))
        return m[2];
    return "";
}

// Each test gets its own SQLConnection to the test server with table t already dropped, so a test
// can create t without caring what an earlier test left behind.
class MariaDB : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip happens before conn is allocated, so TearDown finds conn null and only deletes
        // a null pointer.
        if (connStr().empty())
            GTEST_SKIP() << "ZRN_TEST_MARIADB is not set (run through scripts/mariadb-server run)";
        conn = ZRN_APP_NEW SQLConnection(String(L"ZRNMariaDB"));
        conn->open(wide(connStr()));
        // Dropping first clears a t that a crashed earlier run may have left.
        exec("DROP TABLE IF EXISTS t");
    }
    void TearDown() override {
        if (conn) {
            // Rolling back first discards work that a test, failing mid-transaction, left
            // uncommitted before the table is dropped.
            if (conn->inTransaction())
                conn->rollbackTrans();
            exec("DROP TABLE IF EXISTS t");
        }
        delete conn;
    }
    // Runs the text on the connection itself, not through a prepared SQLQuery;
    // StoredResultsAndRowsFromDirectStatements shows that any rows it yields are dropped.
    void exec(const std::string& sql) { conn->execute(wide(sql)); }
    // One value of a one-row query.
    std::string scalar(const std::string& sql) {
        SQLQuery q(*conn);
        q.execute(wide(sql));
        q.fetch();
        // Only the first column of the first row is read. SQL NULL comes back as the text "NULL",
        // so a caller cannot tell it from a stored string 'NULL'.
        return q.fields()[0].isNull() ? "NULL" : utf8(q.fields()[0].asString());
    }

    SQLConnection* conn = nullptr;
};

TEST_F(MariaDB, EntryRecordServerInfoAndCopyRule) {
    // The record is read through the driver the connection loaded for the name "ZRNMariaDB".
    const ZRN_SQL_DRIVER* rec = conn->driver()->entryPoint();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->dwCoreVersion, 3007005u);
    EXPECT_STREQ(rec->pszDescription, L"ZRN SQL Adapter for MariaDB, MySQL Database Server");
    EXPECT_STREQ(rec->pszServerTitle, L"MariaDB");
    std::string info = utf8(conn->getServerInfo());
    // The pattern ties this test to a 10.11 server.
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(^10\.11\.\d+-MariaDB)"))) << info;
}

TEST_F(MariaDB, IntegersAtTheirLimits) {
    // serverName is the type name the driver reports, INTEGER for INT. size is the driver's
    // largest data size, which is 4 for MEDIUMINT.
    struct Case {
        const char* type;
        int64_t min;
        uint64_t max;
        bool isUnsigned;
        const wchar_t* serverName;
        size_t size;
    };
    const Case cases[] = {
        {"TINYINT", -128, 127, false, L"TINYINT", 1},
        {"TINYINT UNSIGNED", 0, 255, true, L"TINYINT UNSIGNED", 1},
        {"SMALLINT", -32768, 32767, false, L"SMALLINT", 2},
        {"SMALLINT UNSIGNED", 0, 65535, true, L"SMALLINT UNSIGNED", 2},
        {"MEDIUMINT", -8388608, 8388607, false, L"MEDIUMINT", 4},
        {"MEDIUMINT UNSIGNED", 0, 16777215, true, L"MEDIUMINT UNSIGNED", 4},
        {"INT", INT32_MIN, INT32_MAX, false, L"INTEGER", 4},
        {"INT UNSIGNED", 0, UINT32_MAX, true, L"INTEGER UNSIGNED", 4},
        {"BIGINT", INT64_MIN, INT64_MAX, false, L"BIGINT", 8},
        {"BIGINT UNSIGNED", 0, UINT64_MAX, true, L"BIGINT UNSIGNED", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // t is rebuilt on each pass because column v changes type.
        exec("DROP TABLE IF EXISTS t");
        exec(std::string("CREATE TABLE t (id INT, v ") + c.type + ")");
        SQLQuery ins(*conn);
        // One prepare serves all three rows of a type; only the bound values change between
        // executions.
        ins.prepare(L"INSERT INTO t VALUES (?, ?)");
        // Every value goes through the same prepared statement, in 8-byte and narrower forms.
        ins.params()[0].setValue((int32_t)1);
        // For unsigned types min is 0, so the cast to uint64_t is exact. Signed types bind
        // int64_t.
        if (c.isUnsigned)
            ins.params()[1].setValue((uint64_t)c.min);
        else
            ins.params()[1].setValue((int64_t)c.min);
        ins.execute();
        EXPECT_EQ(ins.affectedRows(), 1);
        // For BIGINT UNSIGNED the maximum is UINT64_MAX, which only the uint64_t binding can
        // carry.
        ins.params()[0].setValue((int32_t)2);
        if (c.isUnsigned)
            ins.params()[1].setValue(c.max);
        else
            ins.params()[1].setValue((int64_t)c.max);
        ins.execute();
        ins.params()[0].setValue((int32_t)3);
        // The third row binds a 2-byte value to test widening of narrow parameters. The unsigned
        // max is capped at 65535, so TINYINT UNSIGNED gets 255 and INT UNSIGNED gets 65535. The
        // signed min is capped at -32768, so TINYINT gets -128 and BIGINT gets -32768.
        if (c.isUnsigned)
            ins.params()[1].setValue((uint16_t)(c.max > 65535 ? 65535 : c.max));
        else
            ins.params()[1].setValue((int16_t)(c.min < -32768 ? -32768 : c.min));
        ins.execute();

        SQLQuery q(*conn);
        q.execute(L"SELECT v FROM t ORDER BY id");
        SQLField& f = q.fields()[0];
        // Column metadata is available right after execute, before any fetch.
        EXPECT_EQ(f.dataType(), c.isUnsigned ? SQL::typeUInteger : SQL::typeInteger);
        EXPECT_STREQ(f.serverDataTypeName(), c.serverName);
        EXPECT_EQ(f.dataSizeMax(), c.size);
        q.fetch();
        if (c.isUnsigned) {
            // v starts at 1 so that a getValue leaving v untouched cannot pass the check against a
            // minimum of 0.
            uint64_t v = 1;
            f.getValue(v);
            EXPECT_EQ(v, (uint64_t)c.min);
            q.fetch();
            f.getValue(v);
            EXPECT_EQ(v, c.max);
            q.fetch();
            f.getValue(v);
            EXPECT_EQ(v, c.max > 65535 ? 65535 : c.max);
        } else {
            int64_t v = 1;
            f.getValue(v);
            EXPECT_EQ(v, c.min);
            q.fetch();
            f.getValue(v);
            EXPECT_EQ(v, (int64_t)c.max);
            q.fetch();
            f.getValue(v);
            EXPECT_EQ(v, c.min < -32768 ? -32768 : c.min);
        }
        // The fourth fetch, past the three rows, is what sets eof.
        q.fetch();
        EXPECT_TRUE(q.eof());
    }
}

TEST_F(MariaDB, NarrowBuffersAreRefusedWithTheNeededSize) {
    exec("CREATE TABLE t (u BIGINT UNSIGNED, d DATETIME, s SMALLINT)");
    exec("INSERT INTO t VALUES (5, '2024-02-29 10:11:12', 7)");
    SQLQuery q(*conn);
    q.execute(L"SELECT u, d, s FROM t");
    q.fetch();
    char buf[32];
    // size is in and out: it offers 4 bytes, and on refusal it is rewritten to the 8 that BIGINT
    // UNSIGNED needs.
    size_t size = 4;
    EXPECT_FALSE(q.fields()[0].handle()->getData(buf, &size, SQL::typeUInteger));
    // The failure is recorded on the connection's handle, not on the field.
    EXPECT_EQ(conn->handle()->errorCode(), SQL::eInvalidBufferSize);
    EXPECT_EQ(size, 8u);
    size = 12;
    // A timestamp read wants 16 bytes, so 12 is refused.
    EXPECT_FALSE(q.fields()[1].handle()->getData(buf, &size, SQL::typeTimeStamp));
    EXPECT_EQ(conn->handle()->errorCode(), SQL::eInvalidBufferSize);
    EXPECT_EQ(size, 16u);
    size = 1;
    // 1 byte is refused for a SMALLINT, and size comes back as its 2 bytes.
    EXPECT_FALSE(q.fields()[2].handle()->getData(buf, &size, SQL::typeInteger));
    EXPECT_EQ(size, 2u);
    // A wider buffer takes the value sign-extended.
    int64_t wideValue = 0;
    // An 8-byte buffer is accepted for a 2-byte column, while any smaller one is refused.
    size = 8;
    EXPECT_TRUE(q.fields()[2].handle()->getData(&wideValue, &size, SQL::typeInteger));
    EXPECT_EQ(wideValue, 7);
}

TEST_F(MariaDB, DecimalsAndFloatingPoint) {
    exec("CREATE TABLE t (id INT, d DECIMAL(10,2), big DECIMAL(38,4), f FLOAT, g DOUBLE)");
    SQLQuery ins(*conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    struct Case {
        const char* d;
        const char* big;
        float f;
        double g;
    };
    // The second row holds the float and double finite limits (-FLT_MAX, DBL_MAX) and a 38-digit
    // decimal. The third holds the smallest normal values FLT_MIN and -DBL_MIN.
    const Case cases[] = {
        {"-12.75", "12345678901234567890123456789012.3456", 1.5f, 3.141592653589793},
        {"99999999.99", "-9999999999999999999999999999999999.9999", -3.4028235e38f, 1.7976931348623157e308},
        {"0.01", "0.0001", 1.17549435e-38f, -2.2250738585072014e-308},
    };
    int id = 0;
    for (const Case& c : cases) {
        ins.params()[0].setValue((int32_t)++id);
        // Decimals go as text with typeNumeric, so the 38-digit values reach the server with no
        // rounding through double.
        ins.params()[1].setValue(String(wide(c.d)), SQL::typeNumeric);
        ins.params()[2].setValue(String(wide(c.big)), SQL::typeNumeric);
        ins.params()[3].setValue(c.f);
        ins.params()[4].setValue(c.g);
        ins.execute();
    }
    SQLQuery q(*conn);
    q.execute(L"SELECT d, big, f, g FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeNumeric);
    EXPECT_EQ(q.fields()[0].precision(), 10);
    EXPECT_EQ(q.fields()[0].scale(), 2);
    // The driver names a DECIMAL column NEWDECIMAL, not DECIMAL.
    EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"NEWDECIMAL");
    EXPECT_EQ(q.fields()[2].dataType(), SQL::typeFloat);
    EXPECT_STREQ(q.fields()[2].serverDataTypeName(), L"FLOAT");
    EXPECT_STREQ(q.fields()[3].serverDataTypeName(), L"DOUBLE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        q.fetch();
        EXPECT_EQ(utf8(q.fields()[0].asString()), c.d);
        EXPECT_EQ(utf8(q.fields()[1].asString()), c.big);
        float f = 0;
        q.fields()[2].getValue(f);
        // Exact equality: FLOAT and DOUBLE columns must give back the same bits, limits included.
        EXPECT_EQ(f, c.f);
        double g = 0;
        q.fields()[3].getValue(g);
        EXPECT_EQ(g, c.g);
        double d = 0;
        // A DECIMAL read as double is compared with the text parsed by strtod, allowing a few
        // ULPs.
        q.fields()[0].getValue(d);
        EXPECT_DOUBLE_EQ(d, strtod(c.d, nullptr));
    }
    // The fraction is dropped toward zero when a decimal is read as an integer.
    q.execute(L"SELECT d FROM t WHERE id = 1");
    q.fetch();
    int32_t i = 0;
    q.fields()[0].getValue(i);
    // -12.75 read as int32 gives -12, not -13.
    EXPECT_EQ(i, -12);
    // Read as text into a larger buffer, the server's text comes back terminated.
    char text[16];
    // Filling with 'x' makes the check below show that the driver wrote the terminator.
    memset(text, 'x', sizeof text);
    size_t size = sizeof text;
    ASSERT_TRUE(q.fields()[0].handle()->getData(text, &size, SQL::typeText));
    // The returned size leaves out the terminator: 6 characters for "-12.75".
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(text, "-12.75");
    // A value beyond the requested width is out of range, not cut.
    q.execute(L"SELECT big FROM t WHERE id = 1");
    q.fetch();
    // The id 1 value has 32 integer digits, well past the 19 of INT64_MAX.
    int64_t i64 = 0;
    SQL::Error code = SQL::eNoError;
    // A non-empty message means getValue failed, and code receives the driver's error.
    EXPECT_NE(sqlError(*conn, [&] { q.fields()[0].getValue(i64); }, &code), "");
    EXPECT_EQ(code, SQL::eOutOfRange);
}

TEST_F(MariaDB, TextsInManyScriptsRoundTrip) {
    exec("CREATE TABLE t (id INT, v VARCHAR(100), x TEXT, m MEDIUMTEXT, l VARCHAR(2000)) "
         "CHARACTER SET utf8mb4");
    // The empty text checks that "" comes back as an empty string. The emoji row is id 7, which
    // the CHAR_LENGTH check at the end reads.
    const char* texts[] = {
        "plain ASCII",
        "Grüße aus Köln, ça va? ñ",
        "Ελληνικά και Кириллица",
        "日本語の漢字とかな、中文",
        "한국어 텍스트",
        "עברית ועربية",
        "emoji 😀🎉 and music 𝄞 and 𠜎",
        "",
    };
    SQLQuery ins(*conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    int id = 0;
    for (const char* s : texts) {
        // longer is 40 copies of the text. It fills the MEDIUMTEXT column m and, cut to at most
        // 1800 bytes, the VARCHAR(2000) column l, while v and x take the text once.
        std::string longer;
        for (int i = 0; i < 40; ++i)
            longer += s;
        ins.params()[0].setValue((int32_t)++id);
        ins.params()[1].setValue(wide(s), SQL::typeText);
        ins.params()[2].setValue(wide(s), SQL::typeText);
        ins.params()[3].setValue(wide(longer), SQL::typeLongText);
        ins.params()[4].setValue(wide(longer.substr(0, std::min<size_t>(longer.size(), 1800))), SQL::typeText);
        ins.execute();
    }
    SQLQuery q(*conn);
    // The alias is written as total_Sum, and the driver reports field names upper-cased.
    q.execute(L"SELECT v, x, m, l AS total_Sum FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeText);
    // The server describes every TEXT kind as a BLOB type with its length in bytes (4 per
    // character under utf8mb4): a TEXT of 65535 characters is still a Text, a MEDIUMTEXT a long one.
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeText);
    EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"TEXT");
    EXPECT_EQ(q.fields()[2].dataType(), SQL::typeLongText);
    // The name check confirms the alias is reported as TOTAL_SUM.
    EXPECT_EQ(utf8(q.fields()[3].name()), "TOTAL_SUM");
    for (const char* s : texts) {
        SCOPED_TRACE(s);
        std::string longer;
        for (int i = 0; i < 40; ++i)
            longer += s;
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(utf8(q.fields()[0].asString()), s);
        EXPECT_EQ(utf8(q.fields()[1].asString()), s);
        EXPECT_EQ(utf8(q.fields()[2].asString()), longer);
        EXPECT_EQ(utf8(q.fields()[3].asString()), longer.substr(0, std::min<size_t>(longer.size(), 1800)));
    }
    // Rows come one fetch at a time: the statement is done only after the last one.
    q.fetch();
    EXPECT_TRUE(q.eof());
    // The server counts a 4-byte character as one.
    EXPECT_EQ(scalar("SELECT CHAR_LENGTH(v) FROM t WHERE id = 7"), "26");
}

TEST_F(MariaDB, LongValuesAreReadOnDemandAndRefuseAShortBuffer) {
    // 1600 characters of 4 bytes: declared longer than a row buffer takes.
    exec("CREATE TABLE t (v VARCHAR(1600)) CHARACTER SET utf8mb4");
    // 1503 ASCII characters, so the byte size equals the character count.
    std::string value(1500, 'a');
    value += "end";
    exec("INSERT INTO t VALUES ('" + value + "')");
    SQLQuery q(*conn);
    q.execute(L"SELECT v FROM t");
    q.fetch();
    // dataSize is in bytes.
    EXPECT_EQ(q.fields()[0].dataSize(), value.size());
    std::string buf(value.size() + 1, 'x');
    // This is one byte short of the text itself, before any room for a terminator.
    size_t size = value.size() - 1;
    EXPECT_FALSE(q.fields()[0].handle()->getData(buf.data(), &size, SQL::typeText));
    EXPECT_EQ(conn->handle()->errorCode(), SQL::eInvalidBufferSize);
    // Unlike the fixed-size types in NarrowBuffersAreRefusedWithTheNeededSize, size is left as
    // given rather than rewritten.
    EXPECT_EQ(size, value.size() - 1);
    // One byte more than the text leaves room for the terminator the driver writes after it.
    size = buf.size();
    ASSERT_TRUE(q.fields()[0].handle()->getData(buf.data(), &size, SQL::typeText));
    EXPECT_EQ(size, value.size());
    EXPECT_EQ(buf.substr(0, size), value);
    EXPECT_EQ(buf[size], '\0');
}

TEST_F(MariaDB, BinaryValuesAndStreams) {
    exec("CREATE TABLE t (id INT, b BLOB, lb LONGBLOB, bits BIT(5))");
    std::string small = driver_test::allByteValues();
    std::string big = driver_test::patternBytes(10000);
    SQLQuery ins(*conn);
    // The BIT value is written into the statement, so every row gets b'10110' without a parameter.
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, b'10110')");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(small.data(), small.size(), SQL::typeBinary);
    MemoryInput in(big);
    // The stream's length is given up front; the driver pulls it from in piece by piece.
    ins.params()[2].setValue(in, big.size(), SQL::typeLongBinary);
    ins.execute();
    // Pieces of 4096, 4096 and 1808 bytes.
    EXPECT_EQ(in.reads, 3);
    // A stream of unknown length is sent until it ends.
    ins.params()[0].setValue((int32_t)2);
    // A length of 0 stores an empty BLOB in row 2, not NULL.
    ins.params()[1].setValue(small.data(), 0, SQL::typeBinary);
    MemoryInput open(big);
    // (size_t)-1 marks the length as unknown, so the driver reads until the stream ends. A fresh
    // MemoryInput is needed because the first one was read out.
    ins.params()[2].setValue(open, (size_t)-1, SQL::typeLongBinary);
    ins.execute();

    SQLQuery q(*conn);
    q.execute(L"SELECT b, lb, bits FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeBinary);
    EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"BLOB");
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeLongBinary);
    // The server names both BLOB and LONGBLOB "BLOB"; only dataType tells them apart.
    EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"BLOB");
    EXPECT_EQ(q.fields()[2].dataType(), SQL::typeBinary);
    // The BIT column's width of 5 bits is reported as its scale.
    EXPECT_EQ(q.fields()[2].scale(), 5);
    for (int row = 1; row <= 2; ++row) {
        SCOPED_TRACE(row);
        q.fetch();
        ByteString b;
        q.fields()[0].getValue(b, SQL::typeBinary);
        EXPECT_EQ(std::string(b.data(), b.length()), row == 1 ? small : "");
        MemoryOutput out;
        // The value goes into the stream in the same 4096-byte pieces, as the pieces check shows.
        q.fields()[1].getValue(out, (size_t)-1);
        EXPECT_EQ(out.bytes, big);
        EXPECT_EQ(out.pieces, (std::vector<size_t>{4096, 4096, 1808}));
        ByteString bits;
        q.fields()[2].getValue(bits, SQL::typeBinary);
        // b'10110' is 22, one byte of 0x16.
        EXPECT_EQ(std::string(bits.data(), bits.length()), std::string("\x16", 1));
    }
}

TEST_F(MariaDB, DatesTimesAndIntervals) {
    exec("CREATE TABLE t (id INT, d DATE, tm TIME(6), dt DATETIME(6), ts TIMESTAMP(3) NULL)");
    SQLQuery ins(*conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    SQL::Date d = {2024, 2, 29};
    // INT16_MIN as the zone offset is also what the driver returns for a DATETIME read back.
    SQL::Time tm = {23, 59, 58, 123456000, INT16_MIN};
    SQL::TimeStamp dt = {1999, 12, 31, 23, 59, 59, 999999000, INT16_MIN};
    // 2038-01-19 03:14:07 is the last second of signed 32-bit Unix time, the top of the TIMESTAMP
    // range. TIMESTAMP(3) keeps .125.
    SQL::TimeStamp ts = {2038, 1, 19, 3, 14, 7, 125000000, INT16_MIN};
    ins.params()[0].setValue((int32_t)1);
    // setData takes both the C struct type and the SQL type to send it as.
    ins.params()[1].setData(&d, sizeof d, SQL::typeDate, SQL::typeDate);
    ins.params()[2].setData(&tm, sizeof tm, SQL::typeTime, SQL::typeTime);
    ins.params()[3].setData(&dt, sizeof dt, SQL::typeTimeStamp, SQL::typeTimeStamp);
    ins.params()[4].setData(&ts, sizeof ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
    ins.execute();
    // Intervals go to TIME: one day two hours, and one negative day.
    SQL::Interval plus = {0, 0, 1, 2, 0, 0, 0};
    SQL::Interval minus = {0, 0, -1, 0, 0, 0, 0};
    ins.params()[0].setValue((int32_t)2);
    // Only the TIME parameter and id are set; the others are NULL again after each execution, so
    // rows 2 and 3 hold only id and tm.
    ins.params()[2].setData(&plus, sizeof plus, SQL::typeInterval, SQL::typeIntervalDs);
    ins.execute();
    ins.params()[0].setValue((int32_t)3);
    ins.params()[2].setData(&minus, sizeof minus, SQL::typeInterval, SQL::typeIntervalDs);
    ins.execute();
    // A TIME past one day and negative, written as text.
    exec("INSERT INTO t (id, tm) VALUES (4, '-26:30:00')");

    EXPECT_EQ(scalar("SELECT CONCAT(d, ' ', tm, ' ', dt, ' ', ts) FROM t WHERE id = 1"),
              "2024-02-29 23:59:58.123456 1999-12-31 23:59:59.999999 2038-01-19 03:14:07.125");
    // TIME(6) shows six fraction digits: 24 + 2 hours.
    EXPECT_EQ(scalar("SELECT CAST(tm AS CHAR) FROM t WHERE id = 2"), "26:00:00.000000");
    // Minus one day is stored as -24:00:00.
    EXPECT_EQ(scalar("SELECT CAST(tm AS CHAR) FROM t WHERE id = 3"), "-24:00:00.000000");

    SQLQuery q(*conn);
    q.execute(L"SELECT d, tm, dt, ts FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeDate);
    // TIME columns come back as day-second intervals, since TIME may be negative or exceed 24
    // hours.
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeIntervalDs);
    EXPECT_EQ(q.fields()[2].dataType(), SQL::typeTimeStamp);
    EXPECT_STREQ(q.fields()[2].serverDataTypeName(), L"DATETIME");
    EXPECT_STREQ(q.fields()[3].serverDataTypeName(), L"TIMESTAMP");
    q.fetch();
    SQL::Date rd{};
    q.fields()[0].getValue(rd);
    // The whole Date struct must match byte for byte.
    EXPECT_EQ(memcmp(&rd, &d, sizeof d), 0);
    SQL::TimeStamp rdt{};
    q.fields()[2].getValue(rdt);
    EXPECT_EQ(rdt.year, 1999);
    EXPECT_EQ(rdt.sec, 59);
    EXPECT_EQ(rdt.frac, 999999000u);
    EXPECT_EQ(rdt.tzoff, INT16_MIN);
    SQL::TimeStamp rts{};
    q.fields()[3].getValue(rts);
    EXPECT_EQ(rts.year, 2038);
    EXPECT_EQ(rts.frac, 125000000u);
    SQL::Interval iv{};
    // Row 1's 23:59:58.123456 gives 0 days and 23 hours, with fracs in nanoseconds: 123456000.
    q.fields()[1].getValue(iv);
    EXPECT_EQ(iv.days, 0);
    EXPECT_EQ(iv.hours, 23);
    EXPECT_EQ(iv.fracs, 123456000);
    // Three fetches move from row 1 to row 4.
    q.fetch();
    q.fetch();
    q.fetch();
    // -26:30:00 is one day, two hours and thirty minutes back.
    q.fields()[1].getValue(iv);
    EXPECT_EQ(iv.days, -1);
    EXPECT_EQ(iv.hours, -2);
    EXPECT_EQ(iv.mins, -30);
    EXPECT_EQ(iv.secs, 0);
    // Row 4 set only id and tm, so d is NULL.
    EXPECT_TRUE(q.fields()[0].isNull());
}

TEST_F(MariaDB, BooleansAndNulls) {
    exec("CREATE TABLE t (id INT, flag BOOLEAN, i INT, s VARCHAR(10), b BLOB, d DATE, n DECIMAL(5,1))");
    SQLQuery ins(*conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    // BOOLEAN is a TINYINT column on the server, bound here as a 1-byte integer.
    ins.params()[1].setValue((int8_t)1);
    ins.execute();
    // Parameters are NULL again after every execution: unset ones go to the server as NULL.
    EXPECT_EQ(ins.params()[1].handle()->dataType(), SQL::typeUnknown);
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setValue((int8_t)0);
    // An explicit setNull stores the same NULL as a parameter left unset.
    ins.params()[2].setNull();
    ins.execute();

    SQLQuery q(*conn);
    q.execute(L"SELECT flag, i, s, b, d, n FROM t ORDER BY id");
    q.fetch();
    EXPECT_TRUE(q.fields()[0].asBoolean());
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_TRUE(q.fields()[i].isNull()) << i;
        size_t size = 0;
        // For NULL, getNull returns true and sets size to (size_t)-1.
        EXPECT_TRUE(q.fields()[i].handle()->getNull(&size));
        EXPECT_EQ(size, (size_t)-1);
    }
    q.fetch();
    EXPECT_FALSE(q.fields()[0].asBoolean());
    q.fetch();
    EXPECT_TRUE(q.eof());
    // Both rows have i and s NULL: one by reset, one by setNull.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM t WHERE i IS NULL AND s IS NULL"), "2");
}

TEST_F(MariaDB, PreparedStatementsRunAgain) {
    exec("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))");
    SQLQuery ins(*conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    // Before any value is bound, the driver names the parameter DECIMAL. After an int32 binding it
    // names it INTEGER.
    EXPECT_STREQ(ins.params()[0].serverDataTypeName(), L"DECIMAL");
    for (int i = 1; i <= 50; ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(wide("name" + std::to_string(i)), SQL::typeText);
        ins.execute();
        EXPECT_EQ(ins.affectedRows(), 1);
    }
    // The last buffer type is still named, though the value is NULL again.
    EXPECT_STREQ(ins.params()[0].serverDataTypeName(), L"INTEGER");

    SQLQuery q(*conn);
    q.prepare(L"SELECT name FROM t WHERE id >= ? ORDER BY id");
    // The same prepared SELECT runs three times. Each run must list names from start up to 50: 3
    // rows for 48, 41 for 10, 1 for 50.
    for (int start : {48, 10, 50}) {
        q.params()[0].setValue((int32_t)start);
        q.execute();
        EXPECT_FALSE(q.eof());
        // A statement that returns rows reports -1 affected rows.
        EXPECT_EQ(q.affectedRows(), -1);
        int expect = start;
        for (q.fetch(); !q.eof(); q.fetch())
            EXPECT_EQ(utf8(q.fields()[0].asString()), "name" + std::to_string(expect++));
        // expect ends at 51 after "name50", so no row was skipped or repeated.
        EXPECT_EQ(expect, 51);
    }
    // Not set again: the parameter is NULL and no row matches.
    q.execute();
    q.fetch();
    EXPECT_TRUE(q.eof());

    SQLQuery upd(*conn);
    upd.execute(L"UPDATE t SET name = 'x' WHERE id <= 5");
    // UPDATE yields no rows, so eof is set right away; ids 1 to 5 are changed.
    EXPECT_TRUE(upd.eof());
    EXPECT_EQ(upd.affectedRows(), 5);
}

TEST_F(MariaDB, StoredResultsAndRowsFromDirectStatements) {
    exec("CREATE TABLE t (id INT)");
    exec("INSERT INTO t VALUES (1), (2), (3)");
    // Rows of a statement run on the connection are dropped; the connection stays usable.
    exec("SELECT * FROM t");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "3");
    // The commit makes the three rows visible to the second session whatever the autocommit state.
    exec("COMMIT");

    SQLConnection stored(String(L"ZRNMariaDB"));
    // STORE_RESULT is added as a key with no value.
    stored.open(wide(connStr() + ";STORE_RESULT"));
    SQLQuery a(stored);
    SQLQuery b(stored);
    a.execute(L"SELECT id FROM t ORDER BY id");
    // With the whole result on the client, another statement can run between fetches.
    b.execute(L"SELECT COUNT(*) FROM t");
    b.fetch();
    EXPECT_EQ(utf8(b.fields()[0].asString()), "3");
    int n = 0;
    // a's rows are read only after b has finished.
    for (a.fetch(); !a.eof(); a.fetch())
        EXPECT_EQ(a.fields()[0].asInt32(), ++n);
    EXPECT_EQ(n, 3);
}

TEST_F(MariaDB, ProcedureResults) {
    exec("DROP PROCEDURE IF EXISTS zrn_p");
    exec("CREATE PROCEDURE zrn_p() BEGIN SELECT 1 AS a; SELECT 'two' AS b, 2 AS c; END");
    SQLQuery q(*conn);
    // The procedure gives two result sets, then the call's status.
    q.execute(L"CALL zrn_p()");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 1);
    // moreResults moves to the next result and replaces the fields; the alias b is reported as
    // "B".
    ASSERT_TRUE(q.moreResults());
    EXPECT_EQ(utf8(q.fields()[0].name()), "B");
    q.fetch();
    EXPECT_EQ(utf8(q.fields()[0].asString()), "two");
    // The last result is the status of the call: no columns.
    EXPECT_FALSE(q.moreResults());
    EXPECT_TRUE(q.eof());
    // TearDown only drops t. A failed run leaves the procedure, which the DROP IF EXISTS at the
    // start removes.
    exec("DROP PROCEDURE zrn_p");
}

TEST_F(MariaDB, TransactionStateFollowsStatements) {
    // Statements run directly keep the state in step; a rejected one changes nothing.
    exec("  start   transaction");
    EXPECT_TRUE(conn->inTransaction());
    // The server rejects the text, so the flag must stay set.
    EXPECT_NE(sqlError(*conn, [&] { exec("COMMIT nonsense"); }), "");
    EXPECT_TRUE(conn->inTransaction());
    exec("rollback");
    EXPECT_FALSE(conn->inTransaction());
    exec("BEGIN");
    EXPECT_TRUE(conn->inTransaction());
    exec("COMMIT");
    EXPECT_FALSE(conn->inTransaction());
    // With autocommit switched off by a text, the next statement opens a transaction: the
    // connection says so, and its commit keeps the row.
    exec("CREATE TABLE t (id INT)");
    // With autocommit turned off by a text, the INSERT opens a transaction that the connection
    // must report.
    exec("SET autocommit = 0");
    exec("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(conn->inTransaction());
    // commitTrans ends that transaction before autocommit is turned back on.
    conn->commitTrans();
    exec("SET autocommit = 1");
    EXPECT_FALSE(conn->inTransaction());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "1");
}

// A session setting the server refuses after the connect (this account may run one statement an
// hour, which the character set takes): the open fails with the server's text, the session is
// closed, and the same connection object opens again.
TEST_F(MariaDB, RefusedSessionSettingClosesTheSession) {
    // Only SERVER, PORT, USER and PASSWORD are copied. "once" is appended to the user name, naming
    // another account, which keeps the test account's password.
    std::string once = "SERVER=127.0.0.1;PORT=" + connValue("PORT") + ";USER=" + connValue("USER") +
                       "once;PASSWORD=" + connValue("PASSWORD");
    SQLConnection again(String(L"ZRNMariaDB"));
    std::string err = sqlError(again, [&] { again.open(wide(once)); });
    // The server's error number appears in parentheses before its text.
    EXPECT_NE(err.find("(1226)"), std::string::npos) << err;
    EXPECT_NE(err.find("max_queries_per_hour"), std::string::npos) << err;
    EXPECT_FALSE(again.connected());
    // The same object opens with the normal string and raises no error.
    EXPECT_EQ(sqlError(again, [&] { again.open(wide(connStr())); }), "");
    EXPECT_TRUE(again.connected());
}

TEST_F(MariaDB, ServerErrorsCarryTheClientNumberAndText) {
    // The primary key, the NOT NULL and the CHECK each provoke one case below.
    exec("CREATE TABLE t (id INT PRIMARY KEY, v INT NOT NULL DEFAULT 1 CHECK (v > 0))");
    exec("INSERT INTO t VALUES (1, 1)");
    // The server's number and SQLSTATE beside its text, and their kind.
    struct Case {
        const char* sql;
        const char* text;
        // direct runs the text through exec on the connection, the others through a SQLQuery, so
        // both paths report the same way.
        bool direct;
        int native;
        const char* state;
        SQL::FailureKind kind;
    };
    const Case cases[] = {
        {"SELEC 1", "(1064) You have an error in your SQL syntax", false, 1064, "42000", SQL::failOther},
        {"INSERT INTO t VALUES (1, 1)", "(1062) Duplicate entry '1' for key 'PRIMARY'", false, 1062, "23000",
         SQL::failKeyConflict},
        {"SELECT * FROM nope", "(1146) Table 'tdb.nope' doesn't exist", false, 1146, "42S02", SQL::failOther},
        {"DROP TABLE nope", "(1051) Unknown table 'tdb.nope'", true, 1051, "42S02", SQL::failOther},
        {"INSERT INTO t VALUES (2, NULL)", "(1048) Column 'v' cannot be null", false, 1048, "23000", SQL::failConstraint},
        {"INSERT INTO t VALUES (3, 0)", "(4025) CONSTRAINT", true, 4025, "23000", SQL::failConstraint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        SQL::Error code = SQL::eNoError;
        // Native number, SQLSTATE and kind are read from the connection's handle after the
        // failure.
        std::string err = c.direct ? sqlError(*conn, [&] { exec(c.sql); }, &code)
                                   : sqlError(*conn, [&] {
                                         SQLQuery q(*conn);
                                         q.execute(wide(c.sql));
                                     }, &code);
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        // Every message carries the "MariaDB: " prefix before the numbered text.
        EXPECT_NE(err.find("MariaDB: "), std::string::npos) << err;
        EXPECT_EQ(code, SQL::eServerError);
        EXPECT_EQ(conn->handle()->errorNative(), c.native) << err;
        EXPECT_STREQ(conn->handle()->errorState(), c.state) << err;
        EXPECT_EQ(conn->handle()->errorKind(), c.kind) << err;
    }
    // The connection goes on working after each failure.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "1");

    // A row another session holds: the lock wait ends at once (NOWAIT) with 1205, a conflict.
    SQLConnection other(L"ZRNMariaDB");
    other.open(wide(connStr()));
    // The open transaction keeps the row lock held until the rollback below.
    conn->startTrans();
    exec("UPDATE t SET v = 2 WHERE id = 1");
    const std::string locked = sqlError(other, [&] {
        SQLQuery q(other);
        // NOWAIT makes the server fail at once instead of waiting out the lock timeout.
        q.execute(L"SELECT v FROM t WHERE id = 1 FOR UPDATE NOWAIT");
    });
    EXPECT_NE(locked.find("(1205) "), std::string::npos) << locked;
    EXPECT_EQ(other.handle()->errorNative(), 1205) << locked;
    // 1205 is classed failConflict, apart from failKeyConflict for duplicate entry 1062.
    EXPECT_EQ(other.handle()->errorKind(), SQL::failConflict) << locked;
    // Rolling back undoes the update and releases the row.
    conn->rollbackTrans();
}

// Ends the test program when what it guards has not ended within a minute: a read whose server end
// stays open would wait for ever.
class Watchdog {
public:
    // The thread waits up to 60 s for __done. If time runs out it prints and ends the process with
    // _Exit(1), skipping destructors and test output, so a stuck read cannot hang the run.
    explicit Watchdog(const char* what)
        : __watcher([this, what] {
              std::unique_lock<std::mutex> lock(__mutex);
              // The predicate covers spurious wakeups and a destructor that sets __done before the
              // thread first waits.
              if (!__ended.wait_for(lock, std::chrono::seconds(60), [this] { return __done; })) {
                  fprintf(stderr, "%s did not end within 60 s\n", what);
                  std::_Exit(1);
              }
          }) {}
    // The destructor blocks in join until the thread has seen __done, so the guard ends with the
    // scope.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(__mutex);
            // __done is set under the mutex so the waiting thread cannot miss it between its check
            // and its wait.
            __done = true;
        }
        __ended.notify_all();
        __watcher.join();
    }

private:
    std::mutex __mutex;
    std::condition_variable __ended;
    bool __done = false;
    // __watcher is declared last. Members are built in declaration order, so the mutex, condition
    // variable and __done exist before the thread starts using them.
    std::thread __watcher;
};

// A streamed read whose session another one kills while the server still sends its rows (40 MB, far
// more than the sockets between them hold): the fetch that runs out of the rows already sent fails
// with the client's own error, which the message carries, and the connection knows its link is gone.
TEST_F(MariaDB, AReadWhoseSessionIsKilledFailsWithTheClientsErrorAndALostLink) {
    exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(1000))");
    // seq_1_to_40000 is a table of the server's sequence engine: 40000 rows of 1000 bytes, about
    // 40 MB.
    exec("INSERT INTO t SELECT seq, REPEAT('x', 1000) FROM seq_1_to_40000");
    // The session's id is read before the streamed query starts.
    const std::string id = scalar("SELECT CONNECTION_ID()");
    SQLConnection other(String(L"ZRNMariaDB"));
    other.open(wide(connStr()));
    {
        Watchdog watchdog("The killed read");
        SQLQuery q(*conn);
        // Without STORE_RESULT the rows are streamed, so the server is still sending when the
        // first fetch returns.
        q.execute(L"SELECT id, v FROM t ORDER BY id");
        q.fetch();
        ASSERT_FALSE(q.eof());
        {
            SQLQuery command(other);
            // "Execute" shows the session is still sending this statement's rows, so the KILL
            // lands mid-stream.
            command.execute(wide("SELECT COMMAND FROM information_schema.PROCESSLIST WHERE ID = " + id));
            command.fetch();
            ASSERT_FALSE(command.eof());
            ASSERT_EQ(utf8(command.fields()[0].asString()), "Execute");
        }
        other.execute(wide("KILL " + id));
        // rows starts at 1 to count the row fetched before the kill.
        int rows = 1;
        SQL::Error code = SQL::eNoError;
        const std::string err = sqlError(*conn, [&] {
            for (q.fetch(); !q.eof(); q.fetch())
                ++rows;
        }, &code);
        // Fewer than 40000 rows shows the fetch failed before the end rather than draining
        // everything.
        EXPECT_LT(rows, 40000) << err;
        EXPECT_EQ(code, SQL::eServerError) << err;
        const int native = conn->handle()->errorNative();
        // 2013 and 2006 are the client library's codes for a lost and a gone server link; which
        // one appears depends on when the loss is seen.
        EXPECT_TRUE(native == 2013 || native == 2006) << native << " " << err;
        std::smatch m;
        // The number in the message must be the same native code.
        ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(MariaDB: \((\d+)\) )"))) << err;
        EXPECT_EQ(m[1], std::to_string(native)) << err;
        EXPECT_TRUE(conn->isLinkGone());
    }
    // A new session for the test's end.
    conn->close();
    conn->open(wide(connStr()));
    EXPECT_FALSE(conn->isLinkGone());
}

TEST_F(MariaDB, ServerCannotReadLocalFiles) {
    exec("CREATE TABLE t (line VARCHAR(200))");
    // The server may not ask the client for a file of this process.
    std::string err = sqlError(*conn, [&] { exec("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t"); });
    // The text the client gives when a server asks for a local file; the count of 0 shows nothing
    // was loaded.
    EXPECT_NE(err.find("disabled the local infile capability"), std::string::npos) << err;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "0");
}

TEST_F(MariaDB, FailedConnectionsAreClearAndHideThePassword) {
    // A port nobody listens on.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof addr;
    ASSERT_EQ(bind(fd, (sockaddr*)&addr, sizeof addr), 0);
    ASSERT_EQ(getsockname(fd, (sockaddr*)&addr, &alen), 0);
    int closedPort = ntohs(addr.sin_port);
    close(fd);

    // PORT and PASSWORD are left out so each case can add its own.
    std::string base = "SERVER=127.0.0.1;USER=" + connValue("USER") + ";DATABASE=" + connValue("DATABASE");
    struct Case {
        std::string connStr;
        const char* text;
    };
    // Each password contains "secret", so any leak of its value fails the find check; the message
    // must show PASSWORD=*** instead. The last two ports are beyond any valid port, and their
    // expected text ends with the PORT pair as written.
    const Case cases[] = {
        {base + ";PORT=" + connValue("PORT") + ";PASSWORD=secret-wrong", "Access denied for user"},
        {base + ";PORT=" + std::to_string(closedPort) + ";PASSWORD=secret-x", "Can't connect to server on '127.0.0.1'"},
        {base + ";PORT=99999999999;PASSWORD=secret-y", "연결 문자열이 잘못되었습니다. PORT=99999999999"},
        {base + ";PORT=70000;PASSWORD=secret-z", "연결 문자열이 잘못되었습니다. PORT=70000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SQLConnection bad(String(L"ZRNMariaDB"));
        SQL::Error code = SQL::eNoError;
        std::string err = sqlError(bad, [&] { bad.open(wide(c.connStr)); }, &code);
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_EQ(err.find("secret"), std::string::npos) << err;
        EXPECT_NE(err.find("PASSWORD=***"), std::string::npos) << err;
        // Each failed open leaves the object unconnected.
        EXPECT_FALSE(bad.connected());
    }
    // A failed attempt does not spoil the next one on the same connection.
    SQLConnection retry(String(L"ZRNMariaDB"));
    // A refused password, then a good string, on the same object.
    EXPECT_NE(sqlError(retry, [&] { retry.open(wide(base + ";PORT=" + connValue("PORT") + ";PASSWORD=no")); }), "");
    retry.open(wide(connStr()));
    EXPECT_TRUE(retry.connected());
}

// Where an open fails, its message names the keys of the string the driver does not take beside
// the ones it takes, never their values; a string that connects goes on.
TEST_F(MariaDB, UnknownKeysAreNamedWhereTheOpenFails) {
    // Replaces a pattern in the test string. For example, "PASSWORD=" to "PWD=" keeps the value
    // but makes its key unknown, so no password is sent and the server reports "using password:
    // NO".
    auto written = [](const char* from, const std::string& to) {
        return std::regex_replace(connStr(), std::regex(from), to);
    };
    // Keys are named upper-cased and once each, so "PWD=x;Secret=y; PWD =" gives "PWD, SECRET". In
    // "PASSWORD={x;hunter3=y}" the braces keep the ';' and '=' inside one value, so PASSWORD stays
    // known ("using password: YES") and only PASSWD is named. COLOUR and HOST sit in a string that
    // still connects.
    driver_test::expectUnknownKeysNamed(
        L"ZRNMariaDB", "USER, PASSWORD, SERVER, PORT, UNIX_SOCKET, DATABASE, APPLICATION, STORE_RESULT",
        {
            {written("PASSWORD=", "PWD="), "using password: NO", "PWD"},
            {written("PASSWORD=", "passwd ="), "using password: NO", "PASSWD"},
            {written("SERVER=", "HOST="), "Can't connect to local server", "HOST"},
            {written("SERVER=", "Host="), "Can't connect to local server", "HOST"},
            // Each named once, in the order written.
            {written("PASSWORD=", "PWD=x;Secret=y; PWD ="), "using password: NO", "PWD, SECRET"},
            {written("PASSWORD=", "PASSWORD_="), "using password: NO", "PASSWORD_"},
            // Neither a PASSWD value nor a piece of a braced one shows.
            {written("PASSWORD=[^;]*", "PASSWD=hunter2"), "using password: NO", "PASSWD"},
            {written("PASSWORD=[^;]*", "PASSWORD={x;hunter3=y};PASSWD = Hunter4"), "using password: YES", "PASSWD"},
            // Misspelt password keys, their values plain, quoted and braced.
            {written("PASSWORD=[^;]*", "PASSWRD=hunter5;PASWORD='hunter;6';PASSWROD={hunter;7}"), "using password: NO",
             "PASSWRD, PASWORD, PASSWROD"},
        },
        connStr() + ";COLOUR=blue;HOST=nowhere", {written("PASSWORD=[^;]*", "PASSWORD=wrong")});
}

}  // namespace
