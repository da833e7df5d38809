// The Firebird plug-in on database files of the embedded engine, through SQLConnection and SQLQuery.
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

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <unistd.h>

using namespace ZRN_NS;

namespace {

using driver_test::run;
using driver_test::sqlError;
using driver_test::utf8;
using driver_test::wide;
using driver_test::MemoryInput;
using driver_test::MemoryOutput;

// One private directory per process, with the engine's lock and temporary directories in it.
struct Scratch : driver_test::TempDir {
    // Creates the lock and temporary directories under the private path and points the engine at
    // them through FIREBIRD_LOCK and FIREBIRD_TMP. TZ=UTC followed by tzset makes this process's
    // local-time conversions UTC whatever the host's zone.
    Scratch() : TempDir("zrn-fb") {
        run("mkdir -p '" + path + "/lock' '" + path + "/tmp'");
        setenv("FIREBIRD_LOCK", (path + "/lock").c_str(), 1);
        setenv("FIREBIRD_TMP", (path + "/tmp").c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Set in the environment's SetUp and used by every fixture to place its files; null before then.
Scratch* scratch = nullptr;

class LibraryEnvironment : public ::testing::Environment {
public:
    // The scratch directory and its environment variables are in place before ZRN_INITIALIZE.
    // TearDown reverses the order, cleaning up the library before the directory is deleted.
    void SetUp() override {
        scratch = new Scratch;
        ZRN_INITIALIZE();
    }
    void TearDown() override {
        ZRN_CLEANUP();
        delete scratch;
    }
};
// Registration in a namespace-scope initializer happens before the tests run; googletest takes
// ownership of the environment object.
const auto* const libraryEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

// SetUp passes the whole statement as the connection string: the file gets a page size of 8192 and
// UTF8 as its default character set.
std::string createStatement(const std::string& file) {
    return "CREATE DATABASE '" + file + "' USER 'SYSDBA' PASSWORD 'x' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8";
}

// Each case on a new database file, created by the connection string and left attached.
class FirebirdDriver : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is shared by all cases of the process, so each gets its own file (t1.fdb,
        // t2.fdb and so on). dbPath keeps the path for cases that open the file a second time.
        static int counter = 0;
        dbPath = scratch->path + "/t" + std::to_string(++counter) + ".fdb";
        conn = ZRN_APP_NEW SQLConnection(String(L"ZRNFirebird"));
        conn->open(wide(createStatement(dbPath)));
    }
    void TearDown() override {
        // A transaction still open when a case ends is rolled back, so the connection is never
        // deleted inside a transaction.
        if (conn->inTransaction())
            conn->rollbackTrans();
        delete conn;
    }
    void exec(const std::string& sql) { conn->execute(wide(sql)); }
    // Runs DDL in a transaction of its own, then opens the transaction the queries run in.
    void ddl(const std::string& sql) {
        conn->startTrans();
        exec(sql);
        conn->commitTrans();
    }

    std::string dbPath;
    SQLConnection* conn = nullptr;
};

TEST_F(FirebirdDriver, EntryRecordAndServerInfo) {
    const ZRN_SQL_DRIVER* rec = conn->driver()->entryPoint();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->dwCoreVersion, 3007004u);
    EXPECT_STREQ(rec->pszDescription, L"ZRN SQL Adapter for Firebird");
    EXPECT_STREQ(rec->pszServerTitle, L"Firebird");

    std::string info = utf8(conn->getServerInfo());
    // The embedded engine must report a 3.0 release; the whole text is printed on failure.
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Firebird 3\.0)"))) << info;
    // A shorter buffer takes the start of the text.
    char buf[128];
    // len goes in as the buffer's capacity and comes back as the bytes written. With 5 in and 5
    // out, the bytes are the first five of the text the String overload returned.
    size_t len = 5;
    ASSERT_TRUE(conn->handle()->getServerInfo(buf, &len));
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(std::string(buf, 5), info.substr(0, 5));
}

TEST_F(FirebirdDriver, IntegersAtTheirLimits) {
    // id is the row's index and orders the fetch, so the fetched rows pair with rows[] in order.
    ddl("CREATE TABLE t (id INTEGER, s SMALLINT, i INTEGER, b BIGINT)");
    conn->startTrans();
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?)");
    struct Row {
        int16_t s;
        int32_t i;
        int64_t b;
    } rows[] = {{INT16_MIN, INT32_MIN, INT64_MIN}, {INT16_MAX, INT32_MAX, INT64_MAX}, {0, -1, 1}};
    for (size_t r = 0; r < std::size(rows); ++r) {
        ins.params()[0].setValue((int32_t)r);
        ins.params()[1].setValue(rows[r].s);
        ins.params()[2].setValue(rows[r].i);
        ins.params()[3].setValue(rows[r].b);
        ins.execute();
        EXPECT_EQ(ins.affectedRows(), 1);
    }
    SQLQuery q(conn);
    q.execute(L"SELECT s, i, b FROM t ORDER BY id");
    EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"SMALLINT");
    EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"INTEGER");
    EXPECT_STREQ(q.fields()[2].serverDataTypeName(), L"INT64");
    EXPECT_EQ(q.fields()[0].dataSizeMax(), 2u);
    EXPECT_EQ(q.fields()[2].dataSizeMax(), 8u);
    for (const Row& row : rows) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fields()[0].asInt32(), row.s);
        EXPECT_EQ(q.fields()[1].asInt32(), row.i);
        EXPECT_EQ(q.fields()[2].asInt64(), row.b);
        // The string form is compared with std::to_string, so INT64_MIN and INT64_MAX must come
        // back digit for digit.
        EXPECT_EQ(utf8(q.fields()[2].asString()), std::to_string(row.b));
    }
    q.fetch();
    EXPECT_TRUE(q.eof());

    // A value the buffer cannot take is refused, not cut.
    SQLQuery big(conn);
    // Row id 1 holds INT64_MAX, which does not fit an int32_t, so getValue fails with
    // eInvalidBufferSize instead of returning its low bits.
    big.execute(L"SELECT b FROM t WHERE id = 1");
    big.fetch();
    int32_t small = 0;
    SQL::Error code = SQL::eNoError;
    EXPECT_NE(sqlError(*conn, [&] { big.fields()[0].getValue(small); }, &code), "");
    EXPECT_EQ(code, SQL::eInvalidBufferSize);
    // An integer of one byte is no size the client takes.
    code = SQL::eNoError;
    // ins still holds its prepared INSERT. Setting an int8_t on the SMALLINT parameter fails at
    // setValue itself.
    EXPECT_NE(sqlError(*conn, [&] { ins.params()[1].setValue((int8_t)1); }, &code), "");
    EXPECT_EQ(code, SQL::eInvalidDataSize);
}

TEST_F(FirebirdDriver, ScaledNumbers) {
    // The columns have scales 2, 12, 3 and 1. The reported names follow precision: NUMERIC(4,1) is
    // DECIMAL16, (9,2) is DECIMAL32 and (18,12) is DECIMAL64.
    ddl("CREATE TABLE t (id INTEGER, a NUMERIC(9,2), b NUMERIC(18,12), c DECIMAL(9,3), d NUMERIC(4,1))");
    conn->startTrans();
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    // Both doubles and decimal text go in. The text form carries digits a double could not, such
    // as the 1 twelve places after 123456.
    ins.params()[1].setValue(123.45);
    ins.params()[2].setValue(wide("0.000000000001"), SQL::typeNumeric);
    ins.params()[3].setValue(-0.005);
    ins.params()[4].setValue((int32_t)5);
    ins.execute();
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setValue(wide("-1234567.89"), SQL::typeNumeric);
    ins.params()[2].setValue(wide("123456.000000000001"), SQL::typeNumeric);
    ins.params()[3].setValue((int32_t)0);
    ins.params()[4].setValue(-999.9);
    ins.execute();

    SQLQuery q(conn);
    q.execute(L"SELECT a, b, c, d FROM t ORDER BY id");
    SQLField& a = q.fields()[0];
    EXPECT_EQ(a.dataType(), SQL::typeNumeric);
    EXPECT_EQ(a.scale(), -2);
    EXPECT_STREQ(a.serverDataTypeName(), L"DECIMAL32");
    EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"DECIMAL64");
    EXPECT_STREQ(q.fields()[3].serverDataTypeName(), L"DECIMAL16");
    EXPECT_EQ(a.dataSizeMax(), 12u);
    q.fetch();
    EXPECT_EQ(utf8(a.asString()), "123.45");
    // dataSize follows the current value: 6 is the byte length of 123.45.
    EXPECT_EQ(a.dataSize(), 6u);
    // asInt32 drops the fraction toward zero: 123.45 gives 123, and on the second row -1234567.89
    // gives -1234567.
    EXPECT_EQ(a.asInt32(), 123);
    EXPECT_DOUBLE_EQ(a.asDouble(), 123.45);
    EXPECT_EQ(utf8(q.fields()[1].asString()), "0.000000000001");
    EXPECT_FLOAT_EQ(q.fields()[1].asSingle(), 1e-12f);
    EXPECT_EQ(utf8(q.fields()[2].asString()), "-0.005");
    EXPECT_EQ(utf8(q.fields()[3].asString()), "5.0");
    q.fetch();
    EXPECT_EQ(utf8(a.asString()), "-1234567.89");
    EXPECT_EQ(a.asInt32(), -1234567);
    EXPECT_EQ(utf8(q.fields()[1].asString()), "123456.000000000001");
    // Zero in DECIMAL(9,3) comes back with all three scale digits, just as 5 in NUMERIC(4,1) came
    // back as 5.0.
    EXPECT_EQ(utf8(q.fields()[2].asString()), "0.000");
    EXPECT_EQ(utf8(q.fields()[3].asString()), "-999.9");

    // A decimal text longer than the buffer is refused and the size left alone.
    char buf[4];
    size_t size = sizeof buf;
    SQL::Error code = SQL::eNoError;
    // a is now on the second row, whose text -1234567.89 needs 11 bytes, so a buffer of 4 is too
    // small.
    EXPECT_NE(sqlError(*conn, [&] { a.getData(buf, &size, SQL::typeText); }, &code), "");
    EXPECT_EQ(code, SQL::eInvalidBufferSize);
    EXPECT_EQ(size, 4u);
}

TEST_F(FirebirdDriver, FloatingPoint) {
    ddl("CREATE TABLE t (id INTEGER, f FLOAT, d DOUBLE PRECISION)");
    conn->startTrans();
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?)");
    // Zero, a plain value, the largest float, the largest double and the smallest normal double.
    // The last two cannot be held by a float, so the FLOAT column gets 1.25 for them.
    const double values[] = {0.0, -1.5, 3.4028234e38, 1.7976931348623157e308, 2.2250738585072014e-308};
    for (size_t i = 0; i < std::size(values); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue((float)(i == 3 || i == 4 ? 1.25 : values[i]));
        ins.params()[2].setValue(values[i]);
        ins.execute();
    }
    SQLQuery q(conn);
    q.execute(L"SELECT f, d FROM t ORDER BY id");
    EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"FLOAT");
    EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"DOUBLE");
    EXPECT_EQ(q.fields()[0].dataSizeMax(), 4u);
    for (size_t i = 0; i < std::size(values); ++i) {
        q.fetch();
        // Both columns must round-trip exactly, hence EXPECT_EQ rather than a tolerance.
        EXPECT_EQ(q.fields()[0].asSingle(), (float)(i == 3 || i == 4 ? 1.25 : values[i]));
        EXPECT_EQ(q.fields()[1].asDouble(), values[i]);
    }
}

// A NaN into an exact number is refused whatever the column's width: a column that holds its value
// in 64 bits would otherwise store the server's conversion of it, the lowest 64-bit integer.
TEST_F(FirebirdDriver, NaNIntoAnExactNumberIsRefused) {
    ddl("CREATE TABLE t (s SMALLINT, i INTEGER, b BIGINT, n NUMERIC(4,2), w NUMERIC(18,2), f FLOAT,"
        " d DOUBLE PRECISION)");
    conn->startTrans();
    const wchar_t* columns[] = {L"s", L"i", L"b", L"n", L"w"};
    for (const wchar_t* column : columns) {
        SQLQuery ins(conn);
        ins.prepare(String((std::wstring(L"INSERT INTO t (") + column + L") VALUES (?)").c_str()));
        // Both the float and the double overload are tried on every exact column, giving ten
        // refusals over five columns.
        for (const bool single : {false, true}) {
            SQL::Error code = SQL::eNoError;
            EXPECT_NE(sqlError(*conn, [&] {
                if (single)
                    ins.params()[0].setValue(std::numeric_limits<float>::quiet_NaN());
                else
                    ins.params()[0].setValue(std::numeric_limits<double>::quiet_NaN());
                ins.execute();
            }, &code), "") << column << single;
            EXPECT_EQ(code, SQL::eOutOfRange) << column << single;
        }
    }
    SQLQuery count(conn);
    // A count of 0 shows that none of the refused executions left a row behind.
    count.execute(L"SELECT COUNT(*) FROM t");
    count.fetch();
    EXPECT_EQ(count.fields()[0].asInt64(), 0);
    // The floating columns still take a NaN as it is.
    SQLQuery ins(conn);
    // The refusal applies to exact types only: the DOUBLE PRECISION column stores the NaN and
    // returns it.
    ins.prepare(L"INSERT INTO t (d) VALUES (?)");
    ins.params()[0].setValue(std::numeric_limits<double>::quiet_NaN());
    ins.execute();
    SQLQuery q(conn);
    q.execute(L"SELECT d FROM t");
    q.fetch();
    EXPECT_TRUE(std::isnan(q.fields()[0].asDouble()));
}

TEST_F(FirebirdDriver, Utf8TextInSeveralScripts) {
    ddl("CREATE TABLE t (id INTEGER, v VARCHAR(20), c CHAR(10))");
    conn->startTrans();
    // The empty text, Latin with diacritics, Cyrillic, Japanese, Arabic, characters beyond the
    // Basic Multilingual Plane, and Hebrew. Each is at most ten characters, so it fits CHAR(10).
    const char* texts[] = {"", "plain", "Grüße, Ærø", "Привет мир", "日本語のテキスト", "مرحبا", "😀🎉 ok", "עברית"};
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?)");
    for (size_t i = 0; i < std::size(texts); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(wide(texts[i]), SQL::typeText);
        ins.params()[2].setValue(wide(texts[i]), SQL::typeText);
        ins.execute();
    }
    SQLQuery q(conn);
    q.execute(L"SELECT v, c, CHAR_LENGTH(v) FROM t ORDER BY id");
    EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"VARCHAR");
    EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"CHAR");
    EXPECT_EQ(q.fields()[0].name(), String(L"V"));
    EXPECT_EQ(q.fields()[0].dataSizeMax(), 80u);  // four bytes per character
    for (const char* text : texts) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(utf8(q.fields()[0].asString()), text);
        // dataSize counts UTF-8 bytes, so a Cyrillic letter counts two and an emoji four.
        EXPECT_EQ(q.fields()[0].dataSize(), strlen(text));
        // CHAR(10) is ten characters: the text padded with blanks, whatever the bytes of its characters.
        std::string c = utf8(q.fields()[1].asString());
        EXPECT_EQ(wide(c).length(), 10u) << c;
        EXPECT_EQ(c.substr(0, strlen(text)), text);
        EXPECT_EQ(c.find_first_not_of(' ', strlen(text)), std::string::npos);
        // CHAR_LENGTH counts characters, so it is compared with the wide string's length, not the
        // byte count.
        EXPECT_EQ((size_t)q.fields()[2].asInt32(), wide(text).length());
    }
    // A short buffer cuts the value without an error.
    q.execute(L"SELECT v FROM t WHERE id = 1");
    q.fetch();
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // Row id 1 holds plain. A size of 3 copies pla and writes nothing after it, so buf[3] is still
    // x, and no error is raised.
    size_t size = 3;
    q.fields()[0].getData(buf, &size, SQL::typeText);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(buf, 4), "plax");
    size = sizeof buf;
    // With room for 8, all 5 bytes come back and buf[5], which held x, now holds the terminator
    // STREQ relies on.
    q.fields()[0].getData(buf, &size, SQL::typeText);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(buf, "plain");

    // Too long for the column: the server's text, nothing stored.
    ins.params()[0].setValue((int32_t)99);
    // One character more than VARCHAR(20) allows; the failure is recognised by the server's own
    // message text.
    ins.params()[1].setValue(wide(std::string(21, 'a')), SQL::typeText);
    std::string err = sqlError(*conn, [&] { ins.execute(); });
    EXPECT_NE(err.find("string right truncation"), std::string::npos) << err;
    // The descriptor's length is 16 bits: a longer text is refused, not cut.
    SQL::Error tooLong = SQL::eNoError;
    // 40000 exceeds 32767, the largest value of the signed 16-bit sqllen, so setValue refuses it
    // without any execution.
    EXPECT_NE(sqlError(*conn, [&] { ins.params()[1].setValue(wide(std::string(40000, 'a')), SQL::typeText); }, &tooLong), "");
    EXPECT_EQ(tooLong, SQL::eInvalidDataSize);
    // So is a statement longer than the client's 16-bit length.
    tooLong = SQL::eNoError;
    // The 70000-byte literal pushes the statement past 65535 bytes; the driver answers
    // eNotSupportStatement.
    EXPECT_NE(sqlError(*conn, [&] { exec("SELECT 1 FROM RDB$DATABASE WHERE '" + std::string(70000, 'a') + "' = ''"); }, &tooLong), "");
    EXPECT_EQ(tooLong, SQL::eNotSupportStatement);
    // A stream goes only to a BLOB.
    MemoryInput in("abc");
    SQL::Error code = SQL::eNoError;
    // A stream set on the VARCHAR parameter is refused at setValue with eInvalidDataType.
    EXPECT_NE(sqlError(*conn, [&] { ins.params()[1].setValue(in, 3, SQL::typeText); }, &code), "");
    EXPECT_EQ(code, SQL::eInvalidDataType);
}

TEST_F(FirebirdDriver, BlobsOfTextAndBytes) {
    ddl("CREATE TABLE t (id INTEGER, tx BLOB SUB_TYPE TEXT, bn BLOB SUB_TYPE BINARY)");
    conn->startTrans();
    std::string text;
    // The text repeats multi-byte characters until it reaches at least 150000 bytes.
    while (text.size() < 150000)
        text += "Ünïcødé blob text — ";
    std::string bytes;
    // i * 7 % 256 visits every byte value, zero included, in each run of 256, because 7 and 256
    // share no factor.
    for (int i = 0; i < 150000; ++i)
        bytes += (char)(i * 7 % 256);
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(wide(text), SQL::typeLongText);
    ins.params()[2].setValue(ByteString(bytes.data(), bytes.size()), SQL::typeLongBinary);
    ins.execute();
    // From streams, one of unknown length; and empty values.
    MemoryInput textIn(text), bytesIn(bytes);
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setValue(textIn, text.size(), SQL::typeLongText);
    // (size_t)-1 marks the binary stream's length as unknown, while the text stream is given its
    // exact size.
    ins.params()[2].setValue(bytesIn, (size_t)-1, SQL::typeLongBinary);
    ins.execute();
    ins.params()[0].setValue((int32_t)3);
    // An empty ByteString gives an empty text blob that is not NULL, while setNull makes the
    // binary one NULL; the fetch of row 3 tells them apart.
    ins.params()[1].setValue(ByteString(), SQL::typeLongText);
    ins.params()[2].setNull();
    ins.execute();
    // A blob set and then replaced is discarded; the replacement is stored.
    ins.params()[0].setValue((int32_t)4);
    ins.params()[1].setValue(ByteString("first"), SQL::typeLongText);
    ins.params()[1].setValue(ByteString("second"), SQL::typeLongText);
    ins.params()[2].setValue(ByteString("x"), SQL::typeLongBinary);
    // setNull after a value leaves the column NULL, as the fetch of row 4 checks.
    ins.params()[2].setNull();
    ins.execute();

    SQLQuery q(conn);
    q.execute(L"SELECT tx, bn FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeLongText);
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeLongBinary);
    EXPECT_STREQ(q.fields()[0].serverDataTypeName(), L"BLOB(TEXT)");
    EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"BLOB");
    for (int row = 1; row <= 2; ++row) {
        q.fetch();
        // Rows 1 and 2 were written from strings and from streams, and both must read back the
        // same bytes.
        EXPECT_EQ(q.fields()[0].dataSize(), text.size());
        EXPECT_EQ(utf8(q.fields()[0].asString()), text) << row;
        ByteString got;
        q.fields()[1].getValue(got, SQL::typeBinary);
        EXPECT_EQ(std::string(got.data(), got.length()), bytes) << row;
        MemoryOutput out;
        // Reading into a stream with the known length gives the same bytes as the ByteString form.
        q.fields()[1].getValue(out, bytes.size());
        EXPECT_EQ(out.bytes, bytes) << row;
    }
    q.fetch();
    EXPECT_FALSE(q.fields()[0].isNull());
    EXPECT_EQ(q.fields()[0].dataSize(), 0u);
    EXPECT_EQ(utf8(q.fields()[0].asString()), "");
    EXPECT_TRUE(q.fields()[1].isNull());
    q.fetch();
    EXPECT_EQ(utf8(q.fields()[0].asString()), "second");
    EXPECT_TRUE(q.fields()[1].isNull());
    q.fetch();
    EXPECT_TRUE(q.eof());

    // A buffer smaller than a blob segment ends in the client's error.
    q.execute(L"SELECT bn FROM t WHERE id = 1");
    q.fetch();
    // 75000 bytes is half the stored 150000. The read fails with the client's error, which is only
    // checked for being non-empty.
    std::string half(75000, '\0');
    size_t size = half.size();
    std::string err = sqlError(*conn, [&] { q.fields()[0].getData(half.data(), &size, SQL::typeBinary); });
    EXPECT_NE(err, "");
}

TEST_F(FirebirdDriver, DatesAndTimes) {
    ddl("CREATE TABLE t (id INTEGER, d DATE, tm TIME, ts TIMESTAMP)");
    conn->startTrans();
    // Fractions in the server's units of 100 microseconds.
    const std::vector<driver_test::DateTimeRow> rows = {
        {{2024, 2, 29}, {23, 59, 59, 999900000, INT16_MIN}, {2024, 2, 29, 23, 59, 59, 999900000, INT16_MIN}},
        {{1, 1, 1}, {0, 0, 0, 0, INT16_MIN}, {1, 1, 1, 0, 0, 0, 0, INT16_MIN}},
        {{9999, 12, 31}, {12, 30, 15, 100000, INT16_MIN}, {1970, 1, 1, 0, 0, 1, 500000000, INT16_MIN}},
    };
    // The rows cover a leap day with the last unit of a second, the first and last dates the type
    // holds, and 1.5 seconds after the Unix epoch. 999900000 ns is 9999 of the server's units.
    driver_test::insertDateTimeRows(conn, rows);
    SQLQuery q(conn);
    driver_test::expectDateTimeRows(q, rows);
    // A wrong record size leaves the size alone.
    q.execute(L"SELECT d FROM t");
    q.fetch();
    char buf[16];
    // 8 bytes is not the Date record's size; the error code is checked after the call.
    size_t size = 8;
    SQL::Error code = SQL::eNoError;
    EXPECT_NE(sqlError(*conn, [&] { q.fields()[0].getData(buf, &size, SQL::typeDate); }, &code), "");
    EXPECT_EQ(code, SQL::eInvalidBufferSize);
    EXPECT_EQ(size, 8u);
}

TEST_F(FirebirdDriver, BooleansAndNulls) {
    ddl("CREATE TABLE t (id INTEGER, b BOOLEAN, s SMALLINT, n NUMERIC(9,2), v VARCHAR(5), d DATE,"
        " ts TIMESTAMP, f DOUBLE PRECISION, x BLOB)");
    conn->startTrans();
    SQLQuery ins(conn);
    // Only id and b are ever set, so the other columns are NULL in every row; the fetch of the
    // NULL row checks all nine fields.
    ins.prepare(L"INSERT INTO t (id, b) VALUES (?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue((int16_t)1);
    ins.execute();
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setValue((int16_t)0);
    ins.execute();
    // Parameters are NULL again after every execution.
    ins.execute();
    // Any other number is no boolean, as the server's own cast says; nothing is stored.
    EXPECT_NE(sqlError(*conn, [&] { conn->execute(L"SELECT CAST(2 AS BOOLEAN) FROM RDB$DATABASE"); }), "");
    // 256 and INT64_MIN have a low byte of 0, so a narrowing to one byte would read as false. Like
    // 2, -1 and an unsigned 2, they must fail with eOutOfRange.
    const std::function<void(SQLParam&)> others[] = {
        [](SQLParam& p) { p.setValue((int16_t)2); },
        [](SQLParam& p) { p.setValue((int32_t)-1); },
        [](SQLParam& p) { p.setValue((int64_t)256); },
        [](SQLParam& p) { p.setValue((int64_t)INT64_MIN); },
        [](SQLParam& p) { p.setValue((uint64_t)2); },
    };
    for (size_t i = 0; i < std::size(others); ++i) {
        SQL::Error code = SQL::eNoError;
        ins.params()[0].setValue((int32_t)3);
        EXPECT_NE(sqlError(*conn, [&] {
            others[i](ins.params()[1]);
            ins.execute();
        }, &code), "") << i;
        EXPECT_EQ(code, SQL::eOutOfRange) << i;
    }
    SQLQuery q(conn);
    // NULLS FIRST puts the row of the bare execution, whose id is NULL, before ids 1 and 2.
    q.execute(L"SELECT id, b, s, n, v, d, ts, f, x FROM t ORDER BY id NULLS FIRST");
    EXPECT_STREQ(q.fields()[1].serverDataTypeName(), L"BOOLEAN");
    // BOOLEAN is handed out as a one-byte integer, so the integer getters and asBoolean all read
    // it.
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeInteger);
    EXPECT_EQ(q.fields()[1].dataSizeMax(), 1u);
    q.fetch();
    for (size_t i = 0; i < q.fields().count(); ++i) {
        EXPECT_TRUE(q.fields()[i].isNull()) << i;
    }
    q.fetch();
    EXPECT_EQ(q.fields()[1].asInt32(), 1);
    EXPECT_TRUE(q.fields()[1].asBoolean());
    int8_t u = 0;
    q.fields()[1].getValue(u);
    EXPECT_EQ(u, 1);
    q.fetch();
    EXPECT_EQ(q.fields()[1].asInt64(), 0);
    EXPECT_FALSE(q.fields()[1].asBoolean());
    // The driver hands out no value for a NULL (its buffer still holds the previous row's).
    q.execute(L"SELECT b FROM t ORDER BY id NULLS LAST");
    // With NULLS LAST, the third fetch lands on the NULL row, right after the false of id 2.
    q.fetch();
    q.fetch();
    q.fetch();
    ASSERT_TRUE(q.fields()[0].isNull());
    int32_t v = 0;
    size_t size = sizeof v;
    // The handle's getData is called directly to see the driver's own refusal, reported as
    // eValueIsNull.
    EXPECT_FALSE(q.fields()[0].handle()->getData(&v, &size, SQL::typeInteger));
    EXPECT_EQ(conn->handle()->errorCode(), SQL::eValueIsNull);
}

TEST_F(FirebirdDriver, PreparedStatementsRunAgain) {
    ddl("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))");
    conn->startTrans();
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    for (int i = 1; i <= 5; ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(wide("v" + std::to_string(i)), SQL::typeText);
        ins.execute();
        EXPECT_EQ(ins.affectedRows(), 1);
        // An INSERT opens no result set, so eof is true right after execute.
        EXPECT_TRUE(ins.eof());
    }
    SQLQuery upd(conn);
    upd.prepare(L"UPDATE t SET v = ? WHERE id > ?");
    upd.params()[0].setValue(wide("u"), SQL::typeText);
    upd.params()[1].setValue((int32_t)2);
    upd.execute();
    // ids 3, 4 and 5 match id > 2, three rows; the second run with id > 10 matches none.
    EXPECT_EQ(upd.affectedRows(), 3);
    upd.params()[0].setValue(wide("w"), SQL::typeText);
    upd.params()[1].setValue((int32_t)10);
    upd.execute();
    EXPECT_EQ(upd.affectedRows(), 0);
    SQLQuery del(conn);
    del.execute(L"DELETE FROM t WHERE id = 5");
    EXPECT_EQ(del.affectedRows(), 1);
    // DDL counts nothing.
    SQLQuery create(conn);
    create.execute(L"CREATE TABLE u (a INTEGER)");
    EXPECT_EQ(create.affectedRows(), -1);
    EXPECT_TRUE(create.eof());

    SQLQuery sel(conn);
    sel.prepare(L"SELECT id, v FROM t WHERE id >= ? ORDER BY id");
    // 3 is given twice to show that the prepared SELECT runs again after its rows were read to the
    // end. id 5 was deleted, so the list stops at 4.
    for (int from : {1, 3, 3}) {
        sel.params()[0].setValue((int32_t)from);
        sel.execute();
        std::string seen;
        for (sel.fetch(); !sel.eof(); sel.fetch())
            seen += std::to_string(sel.fields()[0].asInt32()) + utf8(sel.fields()[1].asString()) + " ";
        EXPECT_EQ(seen, from == 1 ? "1v1 2v2 3u 4u " : "3u 4u ") << from;
    }
    // A failed execution keeps the statement usable.
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(wide("dup"), SQL::typeText);
    // id 1 already exists, so the execution fails on the primary key; the same prepared INSERT
    // then succeeds with id 9.
    std::string err = sqlError(*conn, [&] { ins.execute(); });
    EXPECT_NE(err.find("violation of PRIMARY or UNIQUE KEY constraint"), std::string::npos) << err;
    ins.params()[0].setValue((int32_t)9);
    ins.params()[1].setValue(wide("ok"), SQL::typeText);
    ins.execute();
    EXPECT_EQ(ins.affectedRows(), 1);
}

TEST_F(FirebirdDriver, ProcedureGivesOneRowPerExecution) {
    ddl("CREATE PROCEDURE twice (a INTEGER) RETURNS (r INTEGER, s VARCHAR(10)) AS BEGIN r = a * 2; s = 'x' || a; END");
    conn->startTrans();
    SQLQuery q(conn);
    q.prepare(L"EXECUTE PROCEDURE twice ?");
    for (int a : {4, 21}) {
        q.params()[0].setValue((int32_t)a);
        q.execute();
        // eof is false right after execute, before any fetch. Exactly one row follows, 8 and x4
        // for a = 4, then eof.
        ASSERT_FALSE(q.eof());
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fields()[0].asInt32(), a * 2);
        EXPECT_EQ(utf8(q.fields()[1].asString()), "x" + std::to_string(a));
        q.fetch();
        EXPECT_TRUE(q.eof());
    }
}

TEST_F(FirebirdDriver, TransactionBegunAndEndedByStatements) {
    ddl("CREATE TABLE t (a INTEGER)");
    auto count = [&] {
        SQLQuery q(conn);
        q.execute(L"SELECT COUNT(*) FROM t");
        q.fetch();
        return q.fields()[0].asInt64();
    };
    // A transaction begun and ended by statements.
    exec("SET TRANSACTION");
    // The SET TRANSACTION statement alone starts the transaction the connection reports, without
    // startTrans.
    EXPECT_TRUE(conn->inTransaction());
    EXPECT_EQ(count(), 0);
    exec("INSERT INTO t VALUES (3)");
    exec("COMMIT");
    // The COMMIT statement ends it. A new transaction then counts 1, so the row was committed.
    EXPECT_FALSE(conn->inTransaction());
    conn->startTrans();
    EXPECT_EQ(count(), 1);
    conn->commitTrans();
}

TEST_F(FirebirdDriver, ServerErrorTexts) {
    conn->startTrans();
    std::string err = sqlError(*conn, [&] { exec("SELEC 1 FROM RDB$DATABASE"); });
    // The misspelt keyword fails in parsing, and the checked phrases come from the server's text.
    EXPECT_NE(err.find("Dynamic SQL Error"), std::string::npos) << err;
    EXPECT_NE(err.find("Token unknown"), std::string::npos) << err;
    SQLQuery q(conn);
    err = sqlError(*conn, [&] { q.prepare(L"SELECT * FROM no_such_table"); });
    EXPECT_NE(err.find("Table unknown"), std::string::npos) << err;
    // The server names the table in upper case, the form it gives unquoted identifiers.
    EXPECT_NE(err.find("NO_SUCH_TABLE"), std::string::npos) << err;

    // The messages of the status vector, joined; a small buffer takes their start, unterminated.
    char full[512];
    // One byte is held back so that full[len] can take the terminator the call does not write.
    size_t len = sizeof full - 1;
    ASSERT_TRUE(conn->handle()->getErrorMessage(full, &len));
    full[len] = '\0';
    EXPECT_NE(std::string(full).find(", "), std::string::npos) << full;
    char buf[16];
    memset(buf, 'x', sizeof buf);
    len = 10;
    // len 10 takes the first 10 bytes of the same message. buf[10] stays x, so nothing terminates
    // it.
    ASSERT_TRUE(conn->handle()->getErrorMessage(buf, &len));
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(std::string(buf, 10), std::string(full, 10));
    EXPECT_EQ(buf[10], 'x');
}

TEST_F(FirebirdDriver, ConnectionStringsAndFailedOpens) {
    SQL::Error code = SQL::eNoError;
    SQLConnection c(String(L"ZRNFirebird"));
    // A missing file: the client's reason, the password masked.
    std::string missing = scratch->path + "/missing/none.fdb";
    std::string err = sqlError(c, [&] { c.open(wide("DATABASE=" + missing + ";USER=SYSDBA;PASSWORD=s3cret")); }, &code);
    EXPECT_EQ(code, SQL::eServerError);
    EXPECT_NE(err.find("I/O error"), std::string::npos) << err;
    EXPECT_NE(err.find("PASSWORD=***"), std::string::npos) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    EXPECT_FALSE(c.connected());
    // A server that does not answer, with a wrong password: a clear error, the password masked.
    err = sqlError(c, [&] { c.open(wide("SERVER=127.0.0.1/1;DATABASE=" + dbPath + ";USER=SYSDBA;PASSWORD=wrong!")); }, &code);
    EXPECT_EQ(code, SQL::eServerError);
    EXPECT_NE(err.find("Unable to complete network request"), std::string::npos) << err;
    EXPECT_EQ(err.find("wrong!"), std::string::npos) << err;

    struct Case {
        std::string connStr;
        SQL::Error code;
        const char* text;
    } cases[] = {
        {"DATABASE=" + dbPath + ";SQL_DIALECT=4", SQL::eServerError, "\"SQL_DIALECT\"- invalid value"},
        {"DATABASE=" + dbPath + ";SQL_DIALECT=0", SQL::eServerError, "\"SQL_DIALECT\"- invalid value"},
        {"DATABASE=" + dbPath + ";SQL_DIALECT=99999999999", SQL::eServerError,
         "연결 문자열이 잘못되었습니다. SQL_DIALECT=99999999999"},
        {"USER=SYSDBA", SQL::eInvalidConnectionString, nullptr},
        {"DATABASE=" + dbPath + ";PASSWORD=" + std::string(128, 'p'), SQL::eInvalidConnectionString, nullptr},
        {"DATABASE=" + dbPath + ";USER=" + std::string(128, 'u'), SQL::eInvalidConnectionString, nullptr},
    };
    // Dialects 4 and 0 reach the server, which refuses them. 99999999999 is past the 32-bit range
    // (2147483647) and gets the library's message naming key and value. A string without DATABASE,
    // or with a 128-byte password or user name, fails as eInvalidConnectionString.
    for (const Case& k : cases) {
        code = SQL::eNoError;
        err = sqlError(c, [&] { c.open(wide(k.connStr)); }, &code);
        EXPECT_EQ(code, k.code) << k.connStr;
        if (k.text) {
            EXPECT_NE(err.find(k.text), std::string::npos) << err;
        }
        EXPECT_FALSE(c.connected());
    }
    // Words of a statement inside a value leave the string a list of keys.
    code = SQL::eNoError;
    // The words remain part of one password value, masked like any other, so they never reach the
    // error text.
    err = sqlError(c, [&] { c.open(wide("DATABASE=" + missing + ";PASSWORD=create database x")); }, &code);
    EXPECT_EQ(code, SQL::eServerError);
    EXPECT_NE(err.find("I/O error"), std::string::npos) << err;
    EXPECT_EQ(err.find("create database"), std::string::npos) << err;
    // 127 bytes of password are taken (the embedded engine does not check them).
    c.open(wide("DATABASE=" + dbPath + ";USER=SYSDBA;PASSWORD=" + std::string(127, 'p')));
    EXPECT_TRUE(c.connected());
    c.close();
}

TEST_F(FirebirdDriver, DialectOneTakesDoubleQuotesAsText) {
    // The row is committed before the second connection opens the file, so that connection sees
    // it.
    ddl("CREATE TABLE one (x INTEGER)");
    conn->startTrans();
    exec("INSERT INTO one VALUES (1)");
    conn->commitTrans();
    SQLConnection c(String(L"ZRNFirebird"));
    // SQL_DIALECT=1 makes double-quoted text a string literal and 1 / 2 a floating division,
    // giving 0.5 instead of 0.
    c.open(wide("DATABASE=" + dbPath + ";USER=SYSDBA;SQL_DIALECT=1"));
    c.startTrans();
    SQLQuery q(c);
    q.execute(L"SELECT \"abc\", 1 / 2 FROM one");
    q.fetch();
    EXPECT_EQ(utf8(q.fields()[0].asString()), "abc");  // a CHAR(3)
    EXPECT_EQ(q.fields()[1].asDouble(), 0.5);
    c.commitTrans();
    conn->startTrans();
    SQLQuery q3(conn);
    // The fixture's connection, opened without SQL_DIALECT, takes "abc" as a column name and
    // fails.
    EXPECT_NE(sqlError(*conn, [&] { q3.execute(L"SELECT \"abc\" FROM one"); }), "");
}

TEST_F(FirebirdDriver, FileIsReadableByTheTools) {
    ddl("CREATE TABLE t (a INTEGER, v VARCHAR(10))");
    conn->startTrans();
    exec("INSERT INTO t VALUES (42, 'häkchen')");
    conn->commitTrans();
    // The row is committed and the connection closed before the isql-fb tool reads the same file.
    conn->close();
    // -q hides the banner and -ch UTF8 sets the tool's character set, so the UTF-8 literal häkchen
    // can be found in its output bytes.
    std::string out = run("printf 'SELECT a, v FROM t;\\n' | isql-fb -q -ch UTF8 '" + dbPath + "'");
    EXPECT_NE(out.find("42"), std::string::npos) << out;
    EXPECT_NE(out.find("häkchen"), std::string::npos) << out;
}

}  // namespace
