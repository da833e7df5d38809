// The SQLite 3 and SQLCipher plug-ins on real database files, through SQLConnection and SQLQuery.
#include "zrn/CharsetDecoder.h"
#include "zrn/DateTime.h"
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

#include "platform/CivilDays.h"
#include "tests/sql/DriverTestSupport.h"
#include "tests/sql/MarkerTexts.h"
#include "tests/zrn/LibraryEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ZRN_NS;
using namespace driver_test;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every case runs over both plug-ins.
class SqliteDriver : public ::testing::TestWithParam<const wchar_t*> {
protected:
    void SetUp() override {
        conn = ZRN_APP_NEW SQLConnection(String(GetParam()));
        dbPath = dir.file("test.db");
        conn->open(wide("DATABASE=" + dbPath + (isCipher() ? ";KEY=k1" : "")));
    }
    void TearDown() override { delete conn; }

    bool isCipher() const { return wcscmp(GetParam(), L"ZRNSQLCipher") == 0; }
    void exec(const char* sql) { conn->execute(wide(sql)); }

    TempDir dir{"zrn-sqlite"};
    std::string dbPath;
    SQLConnection* conn = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Plugins, SqliteDriver, ::testing::Values(L"ZRNSQLite3", L"ZRNSQLCipher"),
                         [](const auto& info) { return narrow(String(info.param)); });

// The markers the SQL layer finds in generated texts are those SQLite counts
// (sqlite3_bind_parameter_count), and the literals it skips read back as written: `names`,
// [names] and the common forms.
TEST_P(SqliteDriver, MarkersAreFoundAsSQLiteReadsTheText) {
    using marker_texts::Hide;
    marker_texts::Generator gen(7, {Hide::Literal, Hide::QuotedName, Hide::BlockComment, Hide::LineComment,
                                    Hide::Backquoted, Hide::Bracketed});
    marker_texts::expectServerReadsAlike(*conn, gen, 400);
}

TEST_P(SqliteDriver, EntryRecordAndServerInfo) {
    const ZRN_SQL_DRIVER* rec = conn->driver()->entryPoint();
    ASSERT_NE(rec, nullptr);
    std::string info = narrow(conn->getServerInfo());
    if (isCipher()) {
        EXPECT_EQ(rec->dwCoreVersion, 3007004u);
        EXPECT_STREQ(rec->pszDescription, L"ZRN SQL Adapter for SQLite3/SQLCipher");
        EXPECT_STREQ(rec->pszServerTitle, L"SQLite3/SQLCipher");
        // The SQLCipher core, not the plain library that the other plug-in uses.
        EXPECT_EQ(info, "SQLite 3.15.2/SQLCipher");
    } else {
        EXPECT_EQ(rec->dwCoreVersion, 3007005u);
        EXPECT_STREQ(rec->pszDescription, L"ZRN SQL Adapter for SQLite3");
        EXPECT_STREQ(rec->pszServerTitle, L"SQLite3");
        EXPECT_TRUE(std::regex_match(info, std::regex(R"(SQLite 3\.\d+\.\d+)"))) << info;
        EXPECT_NE(info, "SQLite 3.15.2");
    }
}

TEST_P(SqliteDriver, BothPluginsLiveInOneProcess) {
    SQLConnection plain(L"ZRNSQLite3");
    SQLConnection cipher(L"ZRNSQLCipher");
    plain.open(wide("DATABASE=" + dir.file("plain.db")));
    cipher.open(wide("DATABASE=" + dir.file("cipher.db") + ";KEY=x"));
    EXPECT_EQ(narrow(cipher.getServerInfo()), "SQLite 3.15.2/SQLCipher");
    EXPECT_NE(narrow(plain.getServerInfo()), narrow(cipher.getServerInfo()) );
    EXPECT_STREQ(plain.handle()->serverTitle(), L"SQLite3");
    EXPECT_STREQ(cipher.handle()->serverTitle(), L"SQLite3/SQLCipher");
}

TEST_P(SqliteDriver, DeclaredTypesAndNames) {
    exec("CREATE TABLE t (a INTEGER, b VARCHAR(20), c DATETIME, d DATE, e TIME, f REAL, g BLOB,"
         " h DECIMAL(10,2), i INTERVAL, j BOOLEAN, k BIGINT, l TEXT, m CLOB, n BYTEA, o TIMESTAMP)");
    exec("INSERT INTO t (a) VALUES (1)");
    SQLQuery q(conn);
    q.execute(L"SELECT a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, 1 + 1 AS lowerName FROM t");
    struct Case {
        const wchar_t* name;
        const wchar_t* decl;
        SQL::DataType type;
        size_t maxSize;
    } cases[] = {
        {L"A", L"INTEGER", SQL::typeInteger, 8},         {L"B", L"VARCHAR(20)", SQL::typeText, 2147483647},
        {L"C", L"DATETIME", SQL::typeTimeStamp, 16},     {L"D", L"DATE", SQL::typeDate, 4},
        {L"E", L"TIME", SQL::typeTime, 12},              {L"F", L"REAL", SQL::typeFloat, 8},
        {L"G", L"BLOB", SQL::typeBinary, 2147483647},    {L"H", L"DECIMAL(10,2)", SQL::typeNumeric, 133},
        {L"I", L"INTERVAL", SQL::typeInterval, 20},      {L"J", L"BOOLEAN", SQL::typeInteger, 8},
        {L"K", L"BIGINT", SQL::typeInteger, 8},          {L"L", L"TEXT", SQL::typeText, 2147483647},
        {L"M", L"CLOB", SQL::typeText, 2147483647},      {L"N", L"BYTEA", SQL::typeBinary, 2147483647},
        {L"O", L"TIMESTAMP", SQL::typeTimeStamp, 16},    {L"LOWERNAME", L"ANY", SQL::typeText, 2147483647},
    };
    ASSERT_EQ(q.fields().count(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SQLField& f = q.fields()[i];
        EXPECT_STREQ(f.name().data(), cases[i].name);
        EXPECT_STREQ(f.serverDataTypeName(), cases[i].decl);
        EXPECT_EQ(f.dataType(), cases[i].type) << narrow(String(cases[i].decl));
        EXPECT_EQ(f.dataSizeMax(), cases[i].maxSize) << narrow(String(cases[i].decl));
    }
}

// Every type name the rules know, and names holding the letters of another kind's rule (TIMETZ the
// ET of DATETIME, POINT the INT of INTEGER): each reads as its own kind.
TEST_P(SqliteDriver, TypeNamesHoldingAnotherKindsLetters) {
    const struct {
        const char* decl;
        SQL::DataType type;
    } cases[] = {
        {"TIMETZ", SQL::typeTime}, {"TIME WITH TIME ZONE", SQL::typeTime},
        {"TIMESTAMPTZ", SQL::typeTimeStamp}, {"TIMESTAMP  WITH TIME ZONE", SQL::typeTimeStamp},
        {"DATETIME", SQL::typeTimeStamp}, {"DATETIMEOFFSET", SQL::typeTimeStamp},
        {"SMALLDATETIME", SQL::typeTimeStamp}, {"DATE", SQL::typeDate}, {"INTERVAL", SQL::typeInterval},
        {"INET", SQL::typeText}, {"ENUM", SQL::typeText}, {"TIME(6)", SQL::typeTime}, {"STRING", SQL::typeText},
        {"CHARACTER VARYING(10)", SQL::typeText}, {"NVARCHAR(5)", SQL::typeText}, {"JSON", SQL::typeText},
        {"GEOMETRY", SQL::typeBinary}, {"POINT", SQL::typeBinary}, {"VARBINARY(8)", SQL::typeBinary},
        {"MONEY", SQL::typeNumeric}, {"NUMERIC(38,10)", SQL::typeNumeric}, {"TINYINT", SQL::typeInteger},
        {"SMALLINT", SQL::typeInteger}, {"MEDIUMINT", SQL::typeInteger}, {"UNSIGNED BIG INT", SQL::typeInteger},
        {"SERIAL", SQL::typeInteger}, {"INT8", SQL::typeInteger}, {"FLOAT8", SQL::typeFloat},
        {"DOUBLE PRECISION", SQL::typeFloat},
    };
    std::string ddl = "CREATE TABLE t (";
    std::string select = "SELECT ";
    for (size_t i = 0; i < std::size(cases); ++i) {
        ddl += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].decl;
        select += (i ? ", c" : "c") + std::to_string(i);
    }
    exec((ddl + ")").c_str());
    exec("INSERT INTO t (c0) VALUES ('12:00:00+05:30')");
    SQLQuery q(conn);
    q.execute(wide(select + " FROM t"));
    q.fetch();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(q.fields()[i].dataType(), cases[i].type) << cases[i].decl;
    SQL::Time t = {};
    q.fields()[0].getValue(t);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.tzoff, 330);
}

TEST_P(SqliteDriver, IntegersAtTheirLimits) {
    // NUMERIC: the column type that takes both signed and unsigned buffers.
    exec("CREATE TABLE t (id INTEGER, v NUMERIC)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    int id = 0;
    auto put = [&](auto value) {
        ins.params()[0].setValue((int32_t)++id);
        ins.params()[1].setValue(value);
        ins.execute();
        EXPECT_EQ(ins.affectedRows(), 1);
    };
    put((int8_t)INT8_MIN);
    put((int16_t)INT16_MAX);
    put((int32_t)INT32_MIN);
    put((int64_t)INT64_MIN);
    put((int64_t)INT64_MAX);
    put((uint8_t)UINT8_MAX);
    put((uint16_t)UINT16_MAX);
    put((uint32_t)UINT32_MAX);
    put((uint64_t)INT64_MAX);
    // Above the signed range SQLite's integers hold no such number: refused, nothing stored.
    SQL::Error refused = SQL::eNoError;
    ins.params()[0].setValue((int32_t)++id);
    EXPECT_NE(sqlError(*conn, [&] {
        ins.params()[1].setValue((uint64_t)INT64_MAX + 1);
        ins.execute();
    }, &refused), "");
    EXPECT_EQ(refused, SQL::eOutOfRange);

    SQLQuery q(conn);
    q.execute(L"SELECT v FROM t ORDER BY id");
    auto next = [&]() -> SQLField& {
        q.fetch();
        EXPECT_FALSE(q.eof());
        return q.fields()[0];
    };
    int8_t i8;
    next().getValue(i8);
    EXPECT_EQ(i8, INT8_MIN);
    int16_t i16;
    next().getValue(i16);
    EXPECT_EQ(i16, INT16_MAX);
    int32_t i32;
    next().getValue(i32);
    EXPECT_EQ(i32, INT32_MIN);
    int64_t i64;
    next().getValue(i64);
    EXPECT_EQ(i64, INT64_MIN);
    next().getValue(i64);
    EXPECT_EQ(i64, INT64_MAX);
    EXPECT_EQ(narrow(q.fields()[0].asString()), "9223372036854775807");
    uint8_t u8;
    next().getValue(u8);
    EXPECT_EQ(u8, UINT8_MAX);
    uint16_t u16;
    next().getValue(u16);
    EXPECT_EQ(u16, UINT16_MAX);
    uint32_t u32;
    next().getValue(u32);
    EXPECT_EQ(u32, UINT32_MAX);
    uint64_t u64;
    next().getValue(u64);
    EXPECT_EQ(u64, (uint64_t)INT64_MAX);
    q.fetch();
    EXPECT_TRUE(q.eof());
    // Past the end a fetch stays at the end instead of starting the statement over.
    q.fetch();
    EXPECT_TRUE(q.eof());

    // A value too wide for the buffer is refused, not cut.
    q.execute(L"SELECT v FROM t WHERE id = 4");
    q.fetch();
    SQL::Error code = SQL::eNoError;
    EXPECT_NE(sqlError(*conn, [&] { q.fields()[0].getValue(i32); }, &code), "");
    EXPECT_EQ(code, SQL::eOutOfRange);
}

TEST_P(SqliteDriver, NumbersStoredInOtherClasses) {
    exec("CREATE TABLE t (id INTEGER, v NUMERIC)");
    // Texts that do not look like numbers stay texts despite the column's numeric affinity; a text is
    // read as a number only when all of it is one.
    exec("INSERT INTO t VALUES (1, '300x'), (2, 1e30), (3, -2.9), (4, 'abc'), (5, '99999999999999999999x'), "
         "(6, -1.5), (7, ' 300 '), (8, '99999999999999999999 '), (9, '')");
    SQLQuery q(conn);
    q.prepare(L"SELECT v FROM t WHERE id = ?");
    struct Case {
        int id;
        int bytes;  // 1 or 8: signed width read
        bool ok;
        int64_t value;
        SQL::Error code;
    } cases[] = {
        {1, 8, false, 0, SQL::eInvalidData},   {1, 1, false, 0, SQL::eInvalidData},
        {2, 8, false, 0, SQL::eOutOfRange},     // a float beyond the 64-bit range never wraps
        {3, 8, true, -2, SQL::eNoError},       // truncated toward zero
        {4, 8, false, 0, SQL::eInvalidData},   // never 0
        {5, 8, false, 0, SQL::eInvalidData},
        {7, 8, true, 300, SQL::eNoError},      {7, 1, false, 0, SQL::eOutOfRange},
        {8, 8, false, 0, SQL::eOutOfRange},    {9, 8, false, 0, SQL::eInvalidData},
    };
    for (const Case& c : cases) {
        q.params()[0].setValue((int32_t)c.id);
        q.execute();
        q.fetch();
        SQL::Error code = SQL::eNoError;
        int64_t v64 = 0;
        int8_t v8 = 0;
        std::string err = sqlError(*conn, [&] {
            if (c.bytes == 8)
                q.fields()[0].getValue(v64);
            else
                q.fields()[0].getValue(v8);
        }, &code);
        EXPECT_EQ(err.empty(), c.ok) << c.id << " " << err;
        if (c.ok) {
            EXPECT_EQ(c.bytes == 8 ? v64 : v8, c.value) << c.id;
        } else {
            EXPECT_EQ(code, c.code) << c.id;
        }
    }
    // A negative float read unsigned is out of range, not wrapped.
    q.params()[0].setValue((int32_t)6);
    q.execute();
    q.fetch();
    uint64_t u = 0;
    SQL::Error code = SQL::eNoError;
    EXPECT_NE(sqlError(*conn, [&] { q.fields()[0].getValue(u); }, &code), "");
    EXPECT_EQ(code, SQL::eOutOfRange);
}

TEST_P(SqliteDriver, NumbersInTextColumnsReadWhole) {
    // Expression columns have no declared type and read as text: the whole decimal text comes back.
    SQLQuery q(conn);
    q.execute(L"SELECT 1.0 / 3, -9223372036854775807 - 1, 123456789 * 1000, CAST(2.5 AS DECIMAL)");
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "0.3333333333333333");
    EXPECT_EQ(narrow(q.fields()[1].asString()), "-9223372036854775808");
    EXPECT_EQ(q.fields()[1].asInt64(), INT64_MIN);
    EXPECT_EQ(narrow(q.fields()[2].asString()), "123456789000");
    EXPECT_EQ(narrow(q.fields()[3].asString()), "2.5");
}

// A double a NUMERIC or DECIMAL column holds is read as the shortest text of that same double; a
// text in a REAL column is a number only when it is decimal number text.
TEST_P(SqliteDriver, StoredDoublesAsTextAndTextsAsDoubles) {
    exec("CREATE TABLE t (id INTEGER, n NUMERIC, d DECIMAL(10,5), r REAL)");
    exec("INSERT INTO t VALUES (1, 0.1 + 0.2, 5e-324, ' 1.5e3 '), (2, 1.7976931348623157e308, -0.1, '0x10'),"
         " (3, NULL, NULL, 'nan'), (4, NULL, NULL, 'Infinity'), (5, NULL, NULL, '-inf'), (6, NULL, NULL, '0X1P-2'),"
         " (7, NULL, NULL, '1e'), (8, NULL, NULL, '.'), (9, NULL, NULL, '-.5')");
    SQLQuery q(conn);
    q.execute(L"SELECT n, d, r FROM t ORDER BY id");
    const char* const texts[][2] = {{"0.30000000000000004", "5e-324"}, {"1.7976931348623157e+308", "-0.1"}};
    const char* const reals[] = {"1500", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "-0.5"};
    for (size_t row = 0; row < std::size(reals); ++row) {
        q.fetch();
        if (row < std::size(texts)) {
            EXPECT_EQ(narrow(q.fields()[0].asString()), texts[row][0]);
            EXPECT_EQ(narrow(q.fields()[1].asString()), texts[row][1]);
        }
        double d = 0;
        SQL::Error code = SQL::eNoError;
        std::string err = sqlError(*conn, [&] { q.fields()[2].getValue(d); }, &code);
        if (reals[row]) {
            EXPECT_EQ(err, "") << row;
            EXPECT_EQ(d, strtod(reals[row], nullptr)) << row;
        } else {
            EXPECT_EQ(code, SQL::eInvalidData) << row << " read as " << d;
        }
    }
}

TEST_P(SqliteDriver, FloatsRoundTrip) {
    exec("CREATE TABLE t (id INTEGER, v DOUBLE)");
    const double values[] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                             std::numeric_limits<double>::denorm_min(), 1.0 / 3.0, -1e-300};
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    for (size_t i = 0; i < std::size(values); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(values[i]);
        ins.execute();
    }
    ins.params()[0].setValue((int32_t)100);
    ins.params()[1].setValue(std::numeric_limits<float>::max());
    ins.execute();

    SQLQuery q(conn);
    q.execute(L"SELECT v FROM t ORDER BY id");
    for (double expected : values) {
        q.fetch();
        double d;
        q.fields()[0].getValue(d);
        EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0) << expected;
    }
    q.fetch();
    float f;
    q.fields()[0].getValue(f);
    EXPECT_EQ(f, std::numeric_limits<float>::max());
    // A double beyond the float range does not fit a 4-byte buffer.
    q.execute(L"SELECT v FROM t WHERE id = 0");
    q.fetch();
    SQL::Error code = SQL::eNoError;
    EXPECT_NE(sqlError(*conn, [&] { q.fields()[0].getValue(f); }, &code), "");
    EXPECT_EQ(code, SQL::eOutOfRange);
}

TEST_P(SqliteDriver, TextsInSeveralScripts) {
    exec("CREATE TABLE t (id INTEGER, v VARCHAR(100))");
    const wchar_t* texts[] = {L"", L"plain ascii", L"Grüße, façade", L"Привет мир", L"日本語のテキスト",
                              L"עברית ועربية", L"emoji \U0001F600 and \U00010348", L"quote ' and \"",
                              L"tab\tnewline\n"};
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (:id, :v)");
    for (size_t i = 0; i < std::size(texts); ++i) {
        ins.params().byName(L"id").setValue((int32_t)i);
        ins.params().byName(L"v").setValue(String(texts[i]), SQL::typeText);
        ins.execute();
    }
    SQLQuery q(conn);
    q.execute(L"SELECT v, length(v) FROM t ORDER BY id");
    for (const wchar_t* text : texts) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_STREQ(q.fields()[0].asString().data(), text);
        String s;
        q.fields()[0].getValue(s);
        EXPECT_STREQ(s.data(), text);
        // SQLite counts characters of the stored UTF-8: the text went in as UTF-8.
        EXPECT_EQ((size_t)q.fields()[1].asInt32(), wcslen(text));
    }
}

// Bytes and texts keep SQLite's own storage classes; a value read into a stream stops at the size
// asked (the round trips themselves: tests/sql/conformance).
TEST_P(SqliteDriver, StorageClassesAndStreamsCutToASize) {
    exec("CREATE TABLE t (id INTEGER, b BLOB, c CLOB)");
    std::string big = patternBytes(1 << 20);
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?)");
    MemoryInput in(big);
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(in, big.size(), SQL::typeBlob);
    ins.params()[2].setValue(L"clob text", 9, SQL::typeClob);
    ins.execute();

    SQLQuery q(conn);
    q.execute(L"SELECT b, typeof(b), typeof(c) FROM t");
    q.fetch();
    driver_test::MemoryOutput head;
    q.fields()[0].getValue(head, 10);  // at most 10 bytes to the stream
    EXPECT_EQ(head.bytes, big.substr(0, 10));
    driver_test::MemoryOutput out;
    q.fields()[0].getValue(out, big.size() + 100);
    EXPECT_TRUE(out.bytes == big);
    EXPECT_STREQ(q.fields()[1].asString().data(), L"blob");
    EXPECT_STREQ(q.fields()[2].asString().data(), L"text");
}

TEST_P(SqliteDriver, DatesTimesAndIntervals) {
    exec("CREATE TABLE t (id INTEGER, d DATE, tm TIME, ts TIMESTAMP, iv INTERVAL)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    struct Case {
        SQL::Date d;
        SQL::Time t;
        SQL::TimeStamp ts;
        SQL::Interval iv;
        const char* dText;
        const char* tText;
        const char* tsText;
        const char* ivText;
    } cases[] = {
        {{-44, 3, 15}, {10, 20, 30, 5000000, INT16_MIN}, {-44, 3, 15, 10, 20, 30, 0, INT16_MIN},
         {0, 0, 1, 0, 0, 0, 5000000}, "-0043-03-15", "10:20:30.005000", "-0043-03-15 10:20:30.000000",
         "P0Y0M1DT0H0M0.005000000S"},
        {{9999, 12, 31}, {23, 59, 59, 999999000, -330}, {2024, 2, 29, 23, 59, 59, 999000000, 540},
         {999999999, 11, 0, 0, 0, 0, 0}, "9999-12-31", "23:59:59.999999 -05:30",
         "2024-02-29 23:59:59.999000 +09:00", "P999999999Y11M0DT0H0M0.000000000S"},
        {{1, 1, 1}, {0, 0, 0, 0, -30}, {1970, 1, 1, 0, 0, 0, 0, 0}, {0, 0, -3, -4, -5, 0, -250000000},
         "0001-01-01", "00:00:00.000000 -00:30", "1970-01-01 00:00:00.000000 +00:00",
         "P0Y0M-3DT-4H-5M-0.250000000S"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Case& c = cases[i];
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setData(&c.d, sizeof c.d, SQL::typeDate, SQL::typeDate);
        ins.params()[2].setData(&c.t, sizeof c.t, SQL::typeTime, c.t.tzoff == INT16_MIN ? SQL::typeTime : SQL::typeTimeTz);
        ins.params()[3].setData(&c.ts, sizeof c.ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
        ins.params()[4].setData(&c.iv, sizeof c.iv, SQL::typeInterval, SQL::typeInterval);
        ins.execute();
    }
    SQLQuery q(conn);
    q.execute(L"SELECT d, tm, ts, iv, d || '', tm || '', ts || '', iv || '' FROM t ORDER BY id");
    for (const Case& c : cases) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(narrow(q.fields()[4].asString()), c.dText);
        EXPECT_EQ(narrow(q.fields()[5].asString()), c.tText);
        EXPECT_EQ(narrow(q.fields()[6].asString()), c.tsText);
        EXPECT_EQ(narrow(q.fields()[7].asString()), c.ivText);
        SQL::Date d;
        q.fields()[0].getValue(d);
        EXPECT_EQ(memcmp(&d, &c.d, sizeof d), 0) << c.dText;
        SQL::Time t;
        memset(&t, 0, sizeof t);
        q.fields()[1].getValue(t);
        EXPECT_EQ(t.hour, c.t.hour);
        EXPECT_EQ(t.min, c.t.min);
        EXPECT_EQ(t.sec, c.t.sec);
        EXPECT_EQ(t.frac, c.t.frac / 1000 * 1000);  // stored in microseconds
        EXPECT_EQ(t.tzoff, c.t.tzoff);
        SQL::TimeStamp ts;
        q.fields()[2].getValue(ts);
        EXPECT_EQ(ts.year, c.ts.year);
        EXPECT_EQ(ts.month, c.ts.month);
        EXPECT_EQ(ts.day, c.ts.day);
        EXPECT_EQ(ts.hour, c.ts.hour);
        EXPECT_EQ(ts.sec, c.ts.sec);
        EXPECT_EQ(ts.frac, c.ts.frac);
        EXPECT_EQ(ts.tzoff, c.ts.tzoff);
        SQL::Interval iv;
        q.fields()[3].getValue(iv);
        EXPECT_EQ(iv.years, c.iv.years);
        EXPECT_EQ(iv.months, c.iv.months);
        EXPECT_EQ(iv.days, c.iv.days);
        EXPECT_EQ(iv.hours, c.iv.hours);
        EXPECT_EQ(iv.mins, c.iv.mins);
        EXPECT_EQ(iv.secs, c.iv.secs);
        EXPECT_EQ(iv.fracs, c.iv.fracs);
    }
}

TEST_P(SqliteDriver, LibraryDateClassesAndStoredNumbers) {
    exec("CREATE TABLE t (id INTEGER, d DATE, tm TIME, ts DATETIME, iv INTERVAL)");
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (1, ?, ?, ?, ?)");
    Date date;
    date.assign(2024, 2, 29);
    Time time;
    time.assign(10, 20, 30, 400);
    DateTime stamp;
    stamp.assign(2024, 2, 29, 23, 59, 59, 999);
    Interval interval;
    interval.assign(1, 2, 3, 4, 5);
    ins.params()[0].setValue(date);
    ins.params()[1].setValue(time, (short)INT16_MIN);
    ins.params()[2].setValue(stamp, (short)540);
    ins.params()[3].setValue(interval, SQL::typeIntervalDs);
    ins.execute();
    // Unix seconds and Julian day numbers as SQLite's own functions store them.
    exec("INSERT INTO t VALUES (2, 2460000.5, NULL, 1700000000, NULL)");

    SQLQuery q(conn);
    q.execute(L"SELECT d, tm, ts, iv FROM t ORDER BY id");
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asDate().toString()), narrow(date.toString()));
    EXPECT_EQ(narrow(q.fields()[1].asString()), "10:20:30.400000");
    EXPECT_EQ(narrow(q.fields()[2].asDateTime().toString()), narrow(stamp.toString()));
    EXPECT_EQ(narrow(q.fields()[3].asInterval().toString()), narrow(interval.toString()));
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "2023-02-25");
    EXPECT_TRUE(q.fields()[1].isNull());
    EXPECT_EQ(narrow(q.fields()[2].asString()), "2023-11-14 22:13:20.000000");
    EXPECT_TRUE(q.fields()[3].isNull());
    // Read as text, each is what SQLite holds, whole.
    ByteString text;
    q.fields()[0].getValue(text, SQL::typeText);
    EXPECT_EQ(std::string(text.data(), text.length()), "2460000.5");
    q.fields()[2].getValue(text, SQL::typeText);
    EXPECT_EQ(std::string(text.data(), text.length()), "1700000000");
}

TEST_P(SqliteDriver, MalformedStoredValuesGiveInvalidData) {
    exec("CREATE TABLE t (id INTEGER, d DATE, iv INTERVAL)");
    exec("INSERT INTO t VALUES (1, '2024-0x-15', 'P1W'), (2, 'yesterday', 'PT1X'),"
         " (3, '2024-300-01', 'P300M'), (4, 99999999999999, 'P1.5Y'), (5, 1e300, 'Q1D'),"
         " (6, '99999999999999999999-01-01', 'P99999999999999999999Y'), (7, '2024--', 'P-Y'),"
         " (8, '2024-01-01 00:00:01-00:00:30', 'P1W')");  // an offset's seconds are held by no record
    std::string before = readFile(dbPath);
    SQLQuery q(conn);
    q.execute(L"SELECT d, iv FROM t ORDER BY id");
    for (int row = 1; row <= 8; ++row) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        SQL::Error code = SQL::eNoError;
        SQL::Date d;
        EXPECT_NE(sqlError(*conn, [&] { q.fields()[0].getValue(d); }, &code), "") << row;
        // A year of more digits than the records hold is out of their range; its text still reads.
        EXPECT_EQ(code, row == 6 ? SQL::eOutOfRange : SQL::eInvalidData) << row;
        code = SQL::eNoError;
        SQL::Interval iv;
        std::string err = sqlError(*conn, [&] { q.fields()[1].getValue(iv); }, &code);
        EXPECT_NE(err, "") << row;
        EXPECT_EQ(code, SQL::eInvalidData) << row;
        if (row == 1) {
            EXPECT_NE(err.find("IV(typeInterval,INTERVAL)"), std::string::npos) << err;
        }
    }
    q.fetch();
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(readFile(dbPath), before);
}

// SQLite's date functions count years astronomically (0000 is 1 BC, -0001 is 2 BC); the records count
// BC years from -1. A day before Christ reads alike from SQLite's text, Julian day and Unix seconds of
// it, and is written as the text SQLite's own date() gives for it.
TEST_P(SqliteDriver, YearsBeforeChristCountAsSQLiteCountsThem) {
    exec("CREATE TABLE t (id INTEGER, d TIMESTAMP, jd TIMESTAMP, unix TIMESTAMP)");
    exec("CREATE TABLE w (id INTEGER, d DATE, ts TIMESTAMP)");
    const struct {
        const char* text;
        SQL::TimeStamp ts;
    } cases[] = {
        {"-4713-11-24 18:00:00", {-4714, 11, 24, 18, 0, 0, 0, INT16_MIN}},  // Julian day 0.25
        {"-0002-12-31 00:00:00", {-3, 12, 31, 0, 0, 0, 0, INT16_MIN}},
        {"-0001-01-01 00:00:00", {-2, 1, 1, 0, 0, 0, 0, INT16_MIN}},
        {"0000-02-29 10:20:30", {-1, 2, 29, 10, 20, 30, 0, INT16_MIN}},  // 1 BC is a leap year
        {"0000-12-31 23:59:59", {-1, 12, 31, 23, 59, 59, 0, INT16_MIN}},
        {"0001-01-01 00:00:00", {1, 1, 1, 0, 0, 0, 0, INT16_MIN}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string text = std::string("'") + cases[i].text + "'";
        exec(("INSERT INTO t VALUES (" + std::to_string(i) + ", " + text + ", julianday(" + text +
              "), CAST(strftime('%s', " + text + ") AS INTEGER))")
                 .c_str());
    }
    SQLQuery q(conn);
    q.execute(L"SELECT d, jd, unix, typeof(jd), typeof(unix) FROM t ORDER BY id");
    for (const auto& c : cases) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(narrow(q.fields()[3].asString()) + narrow(q.fields()[4].asString()), "realinteger") << c.text;
        const std::vector<int> want = {c.ts.year, c.ts.month, c.ts.day, c.ts.hour, c.ts.min, c.ts.sec};
        for (size_t column = 0; column < 3; ++column) {
            SQL::TimeStamp ts = {};
            q.fields()[column].getValue(ts);
            EXPECT_EQ(std::vector<int>({ts.year, ts.month, ts.day, ts.hour, ts.min, ts.sec}), want)
                << c.text << " column " << column;
        }
    }
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO w VALUES (?, ?, ?)");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SQL::Date d = {cases[i].ts.year, cases[i].ts.month, cases[i].ts.day};
        SQL::TimeStamp ts = cases[i].ts;
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setData(&d, sizeof d, SQL::typeDate, SQL::typeDate);
        ins.params()[2].setData(&ts, sizeof ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
        ins.execute();
    }
    // The texts written are those of SQLite's own date() (SQLCipher's older core writes -002 for -0002),
    // and the same days to its date functions.
    q.execute(L"SELECT julianday(w.d) IS julianday(t.d, 'start of day'), w.d || '', datetime(w.ts) = datetime(t.d),"
              L" julianday(w.ts) = t.jd"
              L" FROM w JOIN t USING (id) ORDER BY id");
    for (const auto& c : cases) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fields()[0].asInt32(), 1) << c.text << " written as " << narrow(q.fields()[1].asString());
        EXPECT_EQ(narrow(q.fields()[1].asString()), std::string(c.text).substr(0, c.text[0] == '-' ? 11 : 10));
        EXPECT_EQ(q.fields()[2].asInt32(), 1) << c.text;
        EXPECT_EQ(q.fields()[3].asInt32(), 1) << c.text;
    }
}

// A record as text: the astronomical year (0000 is 1 BC, the record's -1), nanoseconds, the offset in
// minutes when there is one.
std::string recordText(const SQL::TimeStamp& ts) {
    char buf[80];
    const int year = ts.year < 0 ? ts.year + 1 : ts.year;
    snprintf(buf, sizeof buf, "%s%04d-%02d-%02d %02d:%02d:%02d.%09u", year < 0 ? "-" : "", std::abs(year), ts.month,
             ts.day, ts.hour, ts.min, ts.sec, (unsigned)ts.frac);
    return ts.tzoff == INT16_MIN ? buf : buf + (" " + std::to_string(ts.tzoff));
}

// Dates, times and time stamps an SQLite file holds, as text, integer or real, read as SQLite's own date
// functions read them with the 'auto' modifier: the same instant as its julianday(), to the millisecond
// it keeps. Text that names no date or time of the calendar is refused, and SQLite confirms it: its
// functions give NULL, or a day other than the text names (2000-02-31 is 2 March to them). Times by
// SQLite's first and last instants, with offsets that carry them across, read as SQLite reads them.
TEST_P(SqliteDriver, StoredDatesReadAsSQLiteReadsThem) {
    const char* table = "CREATE TABLE t (id INTEGER, ts DATETIME)";
    exec(table);
    // SQLite's own answers come from the library of the plain plug-in: the SQLCipher core predates 'auto'.
    SQLConnection sqlite(L"ZRNSQLite3");
    sqlite.open(L"DATABASE=:memory:");
    sqlite.execute(wide(table));
    struct Case {
        const char* value;    // as written in the INSERT
        const char* stored;   // its storage class in a DATETIME column
        const char* read;     // the record, or nullptr when refused (nullptr and asSQLite: as SQLite reads it)
        bool asSQLite = false;
    };
    std::vector<Case> cases = {
        {"'2024-01-15'", "text", "2024-01-15 00:00:00.000000000"},
        {"'2024-01-15T10:20:30.123'", "text", "2024-01-15 10:20:30.123000000"},
        {"'2024-01-15 10:20'", "text", "2024-01-15 10:20:00.000000000"},
        {"'2000-01-01 10:00:00.5000000000'", "text", "2000-01-01 10:00:00.500000000"},
        {"'2000-01-01 10:00:00.123456789987'", "text", "2000-01-01 10:00:00.123456789"},  // cut, not dropped
        {"'2000-01-01 10:00:00.0009'", "text", "2000-01-01 10:00:00.000900000"},
        {"'2000-01-01 10:00+05:30'", "text", "2000-01-01 10:00:00.000000000 330"},
        {"'2024-01-15 10:20:30.123456 -14:59'", "text", "2024-01-15 10:20:30.123456000 -899"},
        {"'2024-01-15 10:20:30Z'", "text", "2024-01-15 10:20:30.000000000 0"},
        {"'2024-01-15TT 10:20:30 z '", "text", "2024-01-15 10:20:30.000000000 0"},
        {"'2024-01-15 '", "text", "2024-01-15 00:00:00.000000000"},
        {"'12:00:00'", "text", "2000-01-01 12:00:00.000000000"},  // a time alone is on 2000-01-01
        {"'23:59'", "text", "2000-01-01 23:59:00.000000000"},
        {"'10:20:30.000123-00:30'", "text", "2000-01-01 10:20:30.000123000 -30"},
        {"'2000-02-29'", "text", "2000-02-29 00:00:00.000000000"},
        {"'0000-02-29 10:20:30'", "text", "0000-02-29 10:20:30.000000000"},  // 1 BC is a leap year
        {"'-0043-03-15'", "text", "-0043-03-15 00:00:00.000000000"},
        {"'9999-12-31 23:59:59.999'", "text", "9999-12-31 23:59:59.999000000"},
        {"2451545", "integer", "2000-01-01 12:00:00.000000000"},  // a Julian day, not Unix seconds
        {"julianday('2024-01-15 12:00')", "integer", "2024-01-15 12:00:00.000000000"},
        {"2460000.5", "real", "2023-02-25 00:00:00.000000000"},
        {"2451545.25", "real", "2000-01-01 18:00:00.000000000"},
        {"0", "integer", "-4713-11-24 12:00:00.000000000"},  // Julian day 0
        {"5373484", "integer", "9999-12-31 12:00:00.000000000"},
        {"5373484.499999", "real", "9999-12-31 23:59:59.914000000"},
        {"5373484.5", "real", "1970-03-04 04:38:04.500000000"},  // Unix seconds from here on
        {"1700000000", "integer", "2023-11-14 22:13:20.000000000"},
        {"1700000000.25", "real", "2023-11-14 22:13:20.250000000"},
        {"-1", "integer", "1969-12-31 23:59:59.000000000"},
        {"-1.5", "real", "1969-12-31 23:59:58.500000000"},
        {"253402300799", "integer", "9999-12-31 23:59:59.000000000"},
        {"-210866760000", "integer", "-4713-11-24 12:00:00.000000000"},
        {"'2000-02-31'", "text", nullptr},
        {"'1900-02-29'", "text", nullptr},
        {"'2024-13-01'", "text", nullptr},
        {"'2024-00-10'", "text", nullptr},
        {"'0000-00-00'", "text", nullptr},
        {"'2000-01-01 24:00:00'", "text", nullptr},
        {"'2000-01-01 25:00:00'", "text", nullptr},
        {"'2000-01-01 10:75:00'", "text", nullptr},
        {"'2000-01-01 10:00:60'", "text", nullptr},
        {"'99-12-31'", "text", nullptr},
        {"'2000-01-01 10:00:00.5.6'", "text", nullptr},
        {"'2000-01-01 10:00:00.'", "text", nullptr},
        {"'2024-01-15x'", "text", nullptr},
        {"' 2024-01-15'", "text", nullptr},
        {"'2024-01-15Z'", "text", nullptr},
        {"'2024-01-15 10:00+15:00'", "text", nullptr},
        {"'2024-01-15 10:00+0530'", "text", nullptr},
        {"'2024-01-01 00:00:01-00:00:30'", "text", nullptr},
        {"'0044-03-15 BC'", "text", nullptr},
        {"'2024-1-5'", "text", nullptr},
        {"'7:08:09'", "text", nullptr},
        {"'yesterday'", "text", nullptr},
        {"253402300800", "integer", nullptr},
        {"-210866760001", "integer", nullptr},
        {"1e300", "real", nullptr},
    };
    std::deque<std::string> bounds;
    for (const char* time : {"-4714-12-31 23:59:59", "-4713-11-24 00:00:00", "-4713-11-24 11:59:59.999",
                             "-4713-11-24 12:00:00", "-4713-11-24 12:00:59", "-4713-11-25 02:58:59.999",
                             "-4713-11-25 02:59:00", "-4713-12-31 23:59:59.999", "-4712-01-01 00:00:00",
                             "-4712-01-01 14:58:59", "-4712-12-31 23:59:59", "9998-01-01 00:00:00",
                             "9998-12-31 23:59:59.999", "9999-01-01 00:00:00", "9999-12-31 09:00:59.999",
                             "9999-12-31 09:01:00", "9999-12-31 23:58:59.999", "9999-12-31 23:59:59",
                             "9999-12-31 23:59:59.999"}) {
        for (const char* offset : {"", "Z", "+00:00", "-00:00", "+00:01", "-00:01", "+14:59", "-14:59", "+14:00",
                                   "-09:01", "+12:00"}) {
            bounds.push_back(std::string("'") + time + offset + "'");
            cases.push_back({bounds.back().c_str(), "text", nullptr, true});
        }
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string insert = "INSERT INTO t VALUES (" + std::to_string(i) + ", " + cases[i].value + ")";
        exec(insert.c_str());
        sqlite.execute(wide(insert));
    }
    SQLQuery q(conn), asked(&sqlite);
    q.execute(L"SELECT ts FROM t ORDER BY id");
    asked.execute(L"SELECT typeof(ts), CAST(round(julianday(ts, 'auto') * 86400000) AS INTEGER),"
                  L" datetime(ts) IS datetime(julianday(ts)) FROM t ORDER BY id");
    for (const Case& c : cases) {
        q.fetch();
        asked.fetch();
        ASSERT_FALSE(q.eof() || asked.eof());
        EXPECT_EQ(narrow(asked.fields()[0].asString()), c.stored) << c.value;
        SQL::TimeStamp ts = {};
        SQL::Error code = SQL::eNoError;
        const std::string error = sqlError(*conn, [&] { q.fields()[0].getValue(ts); }, &code);
        if (c.asSQLite ? asked.fields()[1].isNull() : !c.read) {
            EXPECT_EQ(code, SQL::eInvalidData) << c.value << " read as " << recordText(ts);
            EXPECT_TRUE(asked.fields()[1].isNull() || asked.fields()[2].asInt32() == 0) << c.value;
            continue;
        }
        ASSERT_EQ(error, "") << c.value;
        if (c.read) {
            EXPECT_EQ(recordText(ts), c.read) << c.value;
        }
        // The same instant as SQLite's, to its millisecond.
        ASSERT_FALSE(asked.fields()[1].isNull()) << c.value;
        const int year = ts.year < 0 ? ts.year + 1 : ts.year;
        const int64_t ms = (zrnPlatform::daysFromCivil(year, ts.month, ts.day) * 86400 + ts.hour * 3600 +
                            ts.min * 60 + ts.sec - (ts.tzoff == INT16_MIN ? 0 : ts.tzoff * 60)) *
                               1000 + 210866760000000 + ts.frac / 1000000;
        const int64_t apart = (ms - asked.fields()[1].asInt64()) * 1000000 + ts.frac % 1000000;
        EXPECT_TRUE(apart > -1000000 && apart < 1000000) << c.value << ": " << apart << " ns from SQLite's";
    }
}

// A date read as a date is the day of its UTC instant, as SQLite's date() gives it; a time keeps its offset.
TEST_P(SqliteDriver, StoredDateWithOffsetIsTheDayOfItsInstant) {
    exec("CREATE TABLE t (d DATE, tm TIME)");
    exec("INSERT INTO t VALUES ('2000-01-01 02:00+05:30', '2000-01-01 02:00+05:30')");
    SQLQuery q(conn);
    q.execute(L"SELECT d, tm, date(d) FROM t");
    q.fetch();
    SQL::Date d;
    q.fields()[0].getValue(d);
    EXPECT_EQ(std::vector<int>({d.year, d.month, d.day}), std::vector<int>({1999, 12, 31}));
    EXPECT_EQ(narrow(q.fields()[2].asString()), "1999-12-31");
    SQL::Time t;
    q.fields()[1].getValue(t);
    EXPECT_EQ(std::vector<int>({t.hour, t.min, t.sec, t.tzoff}), std::vector<int>({2, 0, 0, 330}));
}

TEST_P(SqliteDriver, StoredIsoDurationsDecode) {
    exec("CREATE TABLE t (id INTEGER, iv INTERVAL)");
    struct Span {
        const char* text;
        int years, months, days, hours, mins, secs, fracs;
    } spans[] = {
        {"PT-0.5S", 0, 0, 0, 0, 0, 0, -500000000},
        {"P1Y2M3DT4H5M6.000000007S", 1, 2, 3, 4, 5, 6, 7},
        {"P5M", 0, 5, 0, 0, 0, 0, 0},
        {"PT5M", 0, 0, 0, 0, 5, 0, 0},
        {"P-1Y-11M", -1, -11, 0, 0, 0, 0, 0},
        {"P1DT2H", 0, 0, 1, 2, 0, 0, 0},
        {"PT-3.25S", 0, 0, 0, 0, 0, -3, -250000000},
    };
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?)");
    for (size_t i = 0; i < std::size(spans); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(wide(spans[i].text), SQL::typeText);
        ins.execute();
    }
    SQLQuery q(conn);
    q.execute(L"SELECT iv FROM t ORDER BY id");
    for (const Span& c : spans) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        SQL::Interval iv;
        size_t size = sizeof iv;
        ASSERT_TRUE(q.fields()[0].handle()->getData(&iv, &size, SQL::typeInterval)) << c.text;
        EXPECT_EQ(std::vector<int>({iv.years, iv.months, iv.days, iv.hours, iv.mins, iv.secs, iv.fracs}),
                  std::vector<int>({c.years, c.months, c.days, c.hours, c.mins, c.secs, c.fracs}))
            << c.text;
    }
}

TEST_P(SqliteDriver, BufferSizesAndStorageClasses) {
    // Straight through the driver interface, with buffers of any size the core would not choose.
    exec("CREATE TABLE t (n NUMERIC, b BLOB, iv INTERVAL, d DATE, f REAL, m DECIMAL, h NUMERIC)");
    exec("INSERT INTO t VALUES (300, X'00010203040506070809', 5, '2024-01-15', 1.5, X'01', '1e999x')");
    SQLQuery q(conn);
    q.execute(L"SELECT n, b, iv, d, f, m, h FROM t");
    q.fetch();
    struct Case {
        int column;
        SQL::DataType bufType;
        size_t size;
        SQL::Error code;     // eNoError: the read succeeds
        size_t sizeAfter;
    } cases[] = {
        {0, SQL::typeInteger, 2, SQL::eNoError, 2},
        {0, SQL::typeInteger, 1, SQL::eOutOfRange, 1},
        {0, SQL::typeInteger, 3, SQL::eInvalidBufferSize, 8},
        {0, SQL::typeUInteger, 1, SQL::eOutOfRange, 1},
        {4, SQL::typeFloat, 2, SQL::eInvalidBufferSize, 8},
        {1, SQL::typeBinary, 10, SQL::eNoError, 10},  // exactly fits: no terminator
        {1, SQL::typeBinary, 11, SQL::eNoError, 10},  // room for the terminator
        {1, SQL::typeBinary, 4, SQL::eNoError, 4},    // cut without an error
        {2, SQL::typeInterval, 20, SQL::eInvalidDataType, 20},  // an integer is no interval
        {2, SQL::typeInterval, 19, SQL::eInvalidBufferSize, 19},
        {3, SQL::typeDate, 3, SQL::eInvalidBufferSize, 3},
        {5, SQL::typeText, 16, SQL::eInvalidDataType, 16},  // bytes are no number text
        {5, SQL::typeInteger, 8, SQL::eInvalidDataType, 8},
        {6, SQL::typeFloat, 8, SQL::eInvalidData, 8},  // text that is no number
        {6, SQL::typeInteger, 8, SQL::eInvalidData, 8},
    };
    for (const Case& c : cases) {
        char buf[32];
        memset(buf, 'x', sizeof buf);
        size_t size = c.size;
        bool ok = q.fields()[c.column].handle()->getData(buf, &size, c.bufType);
        std::string what = std::to_string(c.column) + "/" + narrow(String(SQL::dataTypeName(c.bufType))) + "/" +
                           std::to_string(c.size);
        EXPECT_EQ(ok, c.code == SQL::eNoError) << what;
        if (!ok) {
            EXPECT_EQ(conn->handle()->errorCode(), c.code) << what;
        }
        EXPECT_EQ(size, c.sizeAfter) << what;
        if (ok && c.bufType == SQL::typeBinary) {
            EXPECT_EQ(std::string(buf, size), std::string("\0\1\2\3\4\5\6\7\10\11", size)) << what;
            EXPECT_EQ(buf[size], size < c.size ? '\0' : 'x') << what;
        }
        if (ok && c.bufType == SQL::typeInteger) {
            int16_t v;
            memcpy(&v, buf, 2);
            EXPECT_EQ(v, 300);
        }
    }
    // Several result sets are not supported.
    bool more = true;
    EXPECT_FALSE(q.handle()->moreResults(&more));
    EXPECT_EQ(conn->handle()->errorCode(), SQL::eNotSupportMethod);
}

TEST_P(SqliteDriver, ParameterSizesAndKinds) {
    SQLQuery q(conn);
    q.prepare(L"SELECT ?");
    SQL::Field* param = q.params()[0].handle();
    SQL::Param* raw = static_cast<SQL::Param*>(param);
    EXPECT_STREQ(param->serverDataTypeName(), L"NULL");
    char bytes[24] = {};
    struct Case {
        SQL::DataType valType, sqlType;
        size_t size;
        const wchar_t* kind;  // nullptr: refused with eInvalidDataSize
    } cases[] = {
        {SQL::typeInteger, SQL::typeInteger, 4, L"INTEGER"}, {SQL::typeInteger, SQL::typeInteger, 3, nullptr},
        {SQL::typeUInteger, SQL::typeNumeric, 8, L"INTEGER"}, {SQL::typeUInteger, SQL::typeUInteger, 16, nullptr},
        {SQL::typeFloat, SQL::typeFloat, 4, L"FLOAT"},        {SQL::typeFloat, SQL::typeFloat, 2, nullptr},
        {SQL::typeDate, SQL::typeDate, 4, L"TEXT"},           {SQL::typeDate, SQL::typeDate, 16, nullptr},
        {SQL::typeTime, SQL::typeTime, 12, L"TEXT"},          {SQL::typeTimeStamp, SQL::typeTimeStamp, 12, nullptr},
        {SQL::typeInterval, SQL::typeInterval, 16, nullptr},  {SQL::typeBinary, SQL::typeBlob, 3, L"BLOB"},
        {SQL::typeText, SQL::typeText, 3, L"TEXT"},
    };
    // Valid records: a zero date or time would trip the debug variant's range checks.
    SQL::Date date = {2024, 1, 15};
    SQL::Time time = {10, 20, 30, 0, INT16_MIN};
    SQL::TimeStamp stamp = {2024, 1, 15, 10, 20, 30, 0, INT16_MIN};
    for (const Case& c : cases) {
        void* data = c.valType == SQL::typeDate        ? (void*)&date
                     : c.valType == SQL::typeTime      ? (void*)&time
                     : c.valType == SQL::typeTimeStamp ? (void*)&stamp
                                                       : (void*)bytes;
        raw->setNull();
        bool ok = raw->setData(data, c.size, c.valType, c.sqlType);
        std::string what = narrow(String(SQL::dataTypeName(c.valType))) + "/" + std::to_string(c.size);
        EXPECT_EQ(ok, c.kind != nullptr) << what;
        if (ok) {
            EXPECT_STREQ(param->serverDataTypeName(), c.kind) << what;
            EXPECT_EQ(param->dataType(), c.sqlType) << what;
        } else {
            EXPECT_EQ(conn->handle()->errorCode(), SQL::eInvalidDataSize) << what;
            EXPECT_STREQ(param->serverDataTypeName(), L"NULL") << what;
        }
    }
    // A parameter cannot be read back (a run that yields a row keeps the values set).
    q.execute();
    size_t size = sizeof bytes;
    EXPECT_FALSE(param->getData(bytes, &size, SQL::typeText));
    EXPECT_EQ(conn->handle()->errorCode(), SQL::eNotSupportMethod);
}

TEST_P(SqliteDriver, BoundTextOutlivesTheCallersBuffer) {
    exec("CREATE TABLE t (id INTEGER, name TEXT)");
    exec("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    SQLQuery q(conn);
    q.prepare(L"SELECT id, ? FROM t ORDER BY id");
    std::wstring long1(200, L'x');
    q.params()[0].setValue(String(long1.c_str()), SQL::typeText);
    q.execute();
    q.fetch();
    // A new value replaces the bytes the first run was bound to; the running statement keeps its own.
    q.params()[0].setValue(String(std::wstring(300, L'y').c_str()), SQL::typeText);
    for (; !q.eof(); q.fetch())
        EXPECT_STREQ(q.fields()[1].asString().data(), long1.c_str());

    // The same for the caller's own bytes and for a text the parameter made (a time stamp).
    q.prepare(L"SELECT id, ?, ? FROM t ORDER BY id");
    char bytes[] = "caller's bytes";
    q.params()[0].setValue(bytes, strlen(bytes), SQL::typeText);
    SQL::TimeStamp ts = {2024, 2, 29, 10, 20, 30, 0, INT16_MIN};
    q.params()[1].setData(&ts, sizeof ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
    q.execute();
    q.fetch();
    memset(bytes, '#', strlen(bytes));
    SQL::TimeStamp later = {1999, 1, 1, 0, 0, 0, 0, INT16_MIN};
    q.params()[1].setData(&later, sizeof later, SQL::typeTimeStamp, SQL::typeTimeStamp);
    int rows = 0;
    for (; !q.eof(); q.fetch(), ++rows) {
        EXPECT_EQ(narrow(q.fields()[1].asString()), "caller's bytes");
        EXPECT_EQ(narrow(q.fields()[2].asString()), "2024-02-29 10:20:30.000000");
    }
    EXPECT_EQ(rows, 3);
}

TEST_P(SqliteDriver, TransactionsAndStatementSniffing) {
    exec("CREATE TABLE calendar (day INTEGER, weekend INTEGER)");
    exec("INSERT INTO calendar VALUES (2, 0)");
    // Only a statement's first keyword moves the state.
    struct Case {
        const char* sql;
        bool inTransAfter;
    } cases[] = {
        {"  -- comment\n  begin immediate", true},
        {"UPDATE calendar SET weekend = 1", true},
        {"DELETE FROM calendar WHERE day = 99", true},
        {"INSERT INTO calendar VALUES (3, 1) /* COMMIT */", true},
        {"/* c */ END TRANSACTION", false},
        {"UPDATE calendar SET weekend = 0 WHERE day = 2", false},
        {"SELECT 'BEGIN'", false},
        {"BEGIN", true},
        {"ROLLBACK", false},
    };
    for (const Case& c : cases) {
        exec(c.sql);
        EXPECT_EQ(conn->inTransaction(), c.inTransAfter) << c.sql;
    }
    // A failed statement leaves the state alone.
    exec("BEGIN");
    EXPECT_NE(sqlError(*conn, [&] { exec("BEGIN"); }), "");
    EXPECT_TRUE(conn->inTransaction());
    exec("COMMIT");
    EXPECT_NE(sqlError(*conn, [&] { exec("COMMIT"); }), "");
    EXPECT_FALSE(conn->inTransaction());
}

// A COMMIT that fails for want of room: SQLite rolls the transaction back by itself, and the
// connection says so, so that the next transaction starts. A child process writes under a file-size
// limit that the commit runs into.
TEST_P(SqliteDriver, FailedCommitThatRolledBackEndsTheTransaction) {
    exec("CREATE TABLE t (b BLOB)");
    exec("INSERT INTO t VALUES (x'01')");
    struct stat st;
    ASSERT_EQ(stat(dbPath.c_str(), &st), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        signal(SIGXFSZ, SIG_IGN);
        // Room for the journal of the pages changed, not for the blob's new pages.
        struct rlimit limit = {(rlim_t)st.st_size + 32768, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            conn->startTrans();
            exec("INSERT INTO t VALUES (zeroblob(200000))");
            try {
                conn->commitTrans();
                code = 1;
            } catch (Exception* e) {
                e->destroy();
                if (conn->inTransaction())
                    code = 2;
            }
            limit.rlim_cur = RLIM_INFINITY;
            setrlimit(RLIMIT_FSIZE, &limit);
            if (code == 0) {
                conn->startTrans();
                exec("INSERT INTO t VALUES (x'02')");
                conn->commitTrans();
            }
        } catch (Exception* e) {
            fprintf(stderr, "%ls\n", e->toStringAll().data());
            e->destroy();
            code = 3;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1: the commit did not fail; 2: the connection still held a transaction; 3: the next one failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    SQLQuery q(*conn);
    q.execute(L"SELECT COUNT(*), MAX(length(b)) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 2);
    EXPECT_EQ(q.fields()[1].asInt32(), 1);
}

TEST_P(SqliteDriver, ErrorTextsFromTheLibrary) {
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
    exec("INSERT INTO t VALUES (1, 'a')");
    SQLQuery q(conn);
    exec("CREATE TABLE u (v INTEGER UNIQUE CHECK (v > 0))");
    // The library's extended result codes (sqlite3.h) beside its text, and their kind.
    struct Case {
        const wchar_t* sql;
        const char* text;
        int native;
        SQL::FailureKind kind;
    } cases[] = {
        {L"SELEC 1", "syntax error", 1, SQL::failOther},
        {L"SELECT * FROM nope", "no such table: nope", 1, SQL::failOther},
        {L"INSERT INTO t VALUES (1, 'b')", "UNIQUE constraint failed", 1555, SQL::failKeyConflict},  // PRIMARYKEY
        {L"INSERT INTO t VALUES (2, NULL)", "NOT NULL constraint failed", 1299, SQL::failConstraint},
        {L"INSERT INTO u VALUES (0)", "CHECK constraint failed", 275, SQL::failConstraint},
        {L"INSERT INTO u SELECT 1 UNION ALL SELECT 1", "UNIQUE constraint failed", 2067, SQL::failKeyConflict},
        {L"   ", "ZRN:", 0, SQL::failOther},  // nothing to run
    };
    for (const Case& c : cases) {
        SQL::Error code = SQL::eNoError;
        std::string err = sqlError(*conn, [&] { q.execute(String(c.sql)); }, &code);
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        EXPECT_EQ(conn->handle()->errorNative(), c.native) << err;
        EXPECT_EQ(conn->handle()->errorKind(), c.kind) << err;
        EXPECT_STREQ(conn->handle()->errorState(), "") << err;
        if (strcmp(c.text, "ZRN:") != 0) {
            EXPECT_EQ(code, SQL::eServerError);
            EXPECT_NE(err.find(narrow(String(conn->handle()->serverTitle())) + ": "), std::string::npos) << err;
        }
    }
    // The statement after a failed one runs normally.
    q.execute(L"SELECT name FROM t");
    q.fetch();
    EXPECT_EQ(narrow(q.fields()[0].asString()), "a");
    EXPECT_NE(sqlError(*conn, [&] { exec("DROP TABLE nope"); }).find("no such table: nope"), std::string::npos);
}

// SQLite's @name markers are none of the SQL layer's: the statement is refused before it runs, and
// the message says what each side counted.
TEST_P(SqliteDriver, MarkerCountsThatDifferAreNamed) {
    struct Case {
        const wchar_t* sql;
        const char* counted;
    } cases[] = {
        {L"SELECT @c", "1 parameters for 0 markers"},
        {L"SELECT @a, ?, @b", "3 parameters for 1 markers"},
        {L"SELECT '@c', :c, @c", "2 parameters for 1 markers"},
        {L"SELECT ?3, @c", "2 parameters for 1 markers"},
    };
    SQLQuery q(conn);
    // A value bound to the statement before never shows in the refusal.
    q.prepare(L"SELECT ?");
    q.params()[0].setValue(String(L"hunter-value"), SQL::typeText);
    q.execute();
    for (const Case& c : cases) {
        SQL::Error code = SQL::eNoError;
        const std::string err = sqlError(*conn, [&] { q.prepare(String(c.sql)); }, &code);
        EXPECT_EQ(code, SQL::eInvalidIndex) << err;
        EXPECT_NE(err.find(std::string(c.counted) + ": " + narrow(String(c.sql))), std::string::npos) << err;
        EXPECT_EQ(err.find("hunter"), std::string::npos) << err;
        EXPECT_TRUE(q.params().isEmpty());
    }
    // The query still serves.
    q.execute(L"SELECT ?");
    EXPECT_EQ(q.params().count(), 1u);
}

// Where an open fails, its message names the keys of the string the plug-in does not take beside
// the ones it takes, never their values; a string that opens goes on.
TEST_P(SqliteDriver, UnknownKeysAreNamedWhereTheOpenFails) {
    expectUnknownKeysNamed(GetParam(), isCipher() ? "DATABASE, URI, BUSY_TIMEOUT, KEY, REKEY" : "DATABASE, URI, BUSY_TIMEOUT",
                           {
                               {"DB=" + dir.file("a.db"), "DATABASE is missing", "DB"},
                               {"DRIVER=x; File =" + dir.file("a.db") + ";BUSY_TIMEOUT=5", "DATABASE is missing", "FILE"},
                               {"DATABASE=" + dir.file("no/such/folder.db") + ";MODE=ro;Timeout=9",
                                "unable to open database file", "MODE, TIMEOUT"},
                               // A braced value holds its ';' and '=': no key is read out of a
                               // password; PASSWD is masked as a password.
                               {"DB=" + dir.file("a.db") + ";PASSWORD={x;hunter2=y};PASSWD=hunter3",
                                "DATABASE is missing", "DB, PASSWORD, PASSWD"},
                               {"DB=" + dir.file("a.db") + "; Pwd = {Hunter;b=}}c;hunter=};passwd= hunter4 ;Mode=ro",
                                "DATABASE is missing", "DB, PWD, PASSWD, MODE"},
                               {"DB=" + dir.file("a.db") + ";PASSWORD={hunter;x=y", "DATABASE is missing", "DB, PASSWORD"},
                           },
                           "DATABASE=" + dir.file("b.db") + ";MODE=ro",
                           {"DATABASE=" + dir.file("no/such/folder.db") + ";BUSY_TIMEOUT=5"});
}

TEST_P(SqliteDriver, TwoConnectionsShareOneFileWithLocks) {
    exec("CREATE TABLE t (v INTEGER)");
    const std::string key = isCipher() ? ";KEY=k1" : "";
    SQLConnection other(GetParam());
    other.open(wide("DATABASE=" + dbPath + key + ";BUSY_TIMEOUT=0"));
    exec("BEGIN IMMEDIATE");
    exec("INSERT INTO t VALUES (1)");
    // The file is locked by the first writer: the second, told not to wait, is refused at once, not
    // let in to corrupt it.
    EXPECT_NE(sqlError(other, [&] { other.execute(L"INSERT INTO t VALUES (2)"); }).find("database is locked"),
              std::string::npos);
    // By default a writer waits for the lock (up to 5 s): it is still waiting while the first holds
    // the lock, and writes once that commits.
    SQLConnection waiting(GetParam());
    waiting.open(wide("DATABASE=" + dbPath + key));
    std::atomic<bool> started{false}, done{false};
    std::string failure;
    std::thread writer([&] {
        started = true;
        failure = sqlError(waiting, [&] { waiting.execute(L"INSERT INTO t VALUES (3)"); });
        done = true;
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << failure;
    exec("COMMIT");
    writer.join();
    EXPECT_EQ(failure, "");
    other.execute(L"INSERT INTO t VALUES (2)");
    SQLQuery q(&other);
    q.execute(L"SELECT count(*) FROM t");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 3);
}

// A statement whose step met another connection's lock is reset at once: the transaction it ran in
// commits once the lock is gone (a statement left running would keep its COMMIT from running), and
// the failure is told by the library's code BUSY, a conflict a later attempt may not meet.
TEST_P(SqliteDriver, StatementThatMetALockIsResetAtOnce) {
    exec("CREATE TABLE t (v INTEGER)");
    const std::string key = isCipher() ? ";KEY=k1" : "";
    SQLConnection other(GetParam());
    other.open(wide("DATABASE=" + dbPath + key + ";BUSY_TIMEOUT=0"));
    SQLQuery insert(&other), read(&other);
    insert.prepare(L"INSERT INTO t VALUES (?)");
    read.prepare(L"SELECT count(*) FROM t");
    // The rows, read to the end (a statement left on a row keeps its read lock).
    const auto rows = [&] {
        read.execute();
        read.fetch();
        const int32_t n = read.fields()[0].asInt32();
        read.fetch();
        return n;
    };
    exec("BEGIN IMMEDIATE");
    other.startTrans();
    insert.params()[0].setValue((int32_t)1);
    SQL::Error code = SQL::eNoError;
    const std::string err = sqlError(other, [&] { insert.execute(); }, &code);
    EXPECT_NE(err.find("database is locked"), std::string::npos) << err;
    EXPECT_EQ(code, SQL::eServerError);
    EXPECT_EQ(other.handle()->errorNative() & 0xff, 5) << err;  // SQLITE_BUSY
    EXPECT_EQ(other.handle()->errorKind(), SQL::failConflict);
    // The exception keeps the codes the connection had when it was made.
    try {
        insert.execute();
        ADD_FAILURE() << "the lock is still held";
    } catch (SQLException* e) {
        EXPECT_EQ(e->nativeError() & 0xff, 5);
        EXPECT_EQ(e->failureKind(), SQL::failConflict);
        EXPECT_TRUE(e->sqlState().isEmpty());
        e->destroy();
    }
    // As a program storing again does: the transaction rolled back (its read lock goes), the lock's
    // holder done, another transaction that commits.
    other.rollbackTrans();
    EXPECT_EQ(sqlError(*conn, [&] { exec("COMMIT"); }), "");
    other.startTrans();
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(sqlError(other, [&] { other.commitTrans(); }), "");
    EXPECT_FALSE(other.inTransaction());
    // The statement runs again as it was prepared.
    other.startTrans();
    insert.params()[0].setValue((int32_t)2);
    insert.execute();
    other.commitTrans();
    EXPECT_EQ(rows(), 1);
    // A reader that met the lock while reading its rows is reset too.
    exec("INSERT INTO t VALUES (3)");
    exec("BEGIN EXCLUSIVE");
    EXPECT_NE(sqlError(other, [&] { read.execute(); }).find("database is locked"), std::string::npos);
    EXPECT_EQ(other.handle()->errorKind(), SQL::failConflict);
    exec("COMMIT");
    EXPECT_EQ(rows(), 2);
}

// Opening: file names, URIs, memory databases and bad connection strings.
class SqliteOpen : public ::testing::TestWithParam<const wchar_t*> {
protected:
    TempDir dir{"zrn-sqlite"};
};

INSTANTIATE_TEST_SUITE_P(Plugins, SqliteOpen, ::testing::Values(L"ZRNSQLite3", L"ZRNSQLCipher"),
                         [](const auto& info) { return narrow(String(info.param)); });

TEST_P(SqliteOpen, NamesUrisAndMemory) {
    struct Case {
        std::string connStr;
        std::string created;  // file expected afterwards ("" for none)
    } cases[] = {
        {"DATABASE=" + dir.file("a.db") + ";URI=file:" + dir.file("b.db"), dir.file("a.db")},
        {"URI=file:" + dir.file("c.db") + "?mode=rwc", dir.file("c.db")},
        {"DATABASE=file:" + dir.file("d.db"), dir.file("d.db")},
        {dir.file("bare.db"), dir.file("bare.db")},
        {"", ""},
    };
    for (const Case& c : cases) {
        SQLConnection conn(GetParam());
        ASSERT_EQ(sqlError(conn, [&] {
            conn.open(wide(c.connStr));
            conn.execute(L"CREATE TABLE t (v INTEGER)");
        }), "") << c.connStr;
        if (!c.created.empty()) {
            EXPECT_EQ(access(c.created.c_str(), F_OK), 0) << c.connStr;
        }
        conn.close();
    }
    EXPECT_NE(access(dir.file("b.db").c_str(), F_OK), 0);
}

TEST_P(SqliteOpen, BadConnectionStringsAndFiles) {
    char* oldDir = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string garbage = dir.file("garbage.db");
    {
        std::ofstream out(garbage);
        out << "this is not a database file, only some text that is long enough to be a header......";
    }
    std::string garbageBefore = readFile(garbage);
    mkdir(dir.file("adir").c_str(), 0700);
    struct Case {
        std::string connStr;
        std::string text;
        SQL::Error code;
    } cases[] = {
        // A string of KEY=VALUE pairs without a database is refused: no secret becomes a file name.
        {"DRIVER=ZRNSQLite3;KEY=secret", "ZRN:", SQL::eInvalidConnectionString},
        {"PASSWORD=secret", "(DATABASE is missing: DATABASE takes the database file's path, or URI a file: URI)",
         SQL::eInvalidConnectionString},
        {"DATABASE=" + dir.file("missing/dir/x.db"), "unable to open database file", SQL::eServerError},
        {"DATABASE=" + dir.file("adir"), "unable to open database file", SQL::eServerError},
        // The milliseconds to wait for a lock are a whole number that fits an int.
        {"DATABASE=" + dir.file("b.db") + ";BUSY_TIMEOUT=2s",
         "BUSY_TIMEOUT=2s: BUSY_TIMEOUT takes the milliseconds to wait for another connection's lock, a whole number "
         "from 0 to 2147483647",
         SQL::eServerError},
        {"DATABASE=" + dir.file("b.db") + ";BUSY_TIMEOUT=-1", "BUSY_TIMEOUT=-1", SQL::eServerError},
        {"DATABASE=" + dir.file("b.db") + ";BUSY_TIMEOUT=2147483648", "BUSY_TIMEOUT=2147483648", SQL::eServerError},
    };
    for (const Case& c : cases) {
        SQLConnection conn(GetParam());
        SQL::Error code = SQL::eNoError;
        std::string err = sqlError(conn, [&] { conn.open(wide(c.connStr)); }, &code);
        EXPECT_NE(err.find(c.text), std::string::npos) << c.connStr << ": " << err;
        EXPECT_EQ(code, c.code) << c.connStr;
        EXPECT_EQ(err.find("secret"), std::string::npos) << err;
        EXPECT_FALSE(conn.connected());
    }
    EXPECT_EQ(run("ls -A '" + dir.path + "'"), "adir\ngarbage.db\n");
    EXPECT_EQ(chdir(oldDir), 0);
    free(oldDir);

    // A file that is no database opens, and the first statement says what is wrong; nothing written.
    SQLConnection conn(GetParam());
    conn.open(wide("DATABASE=" + garbage));
    std::string err = sqlError(conn, [&] { conn.execute(L"CREATE TABLE t (v INTEGER)"); });
    EXPECT_NE(err.find("is not a database"), std::string::npos) << err;
    EXPECT_EQ(readFile(garbage), garbageBefore);
}

// A file the user may not read: a clear error at open, the file untouched. Root reads everything,
// so the open runs in a child that has dropped to nobody.
TEST_P(SqliteOpen, UnreadableFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    std::string path = dir.file("private.db");
    {
        SQLConnection conn(GetParam());
        conn.open(wide("DATABASE=" + path));
        conn.execute(L"CREATE TABLE t (v INTEGER)");
    }
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::string before = readFile(path);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        SQLConnection conn(GetParam());
        std::string err = sqlError(conn, [&] {
            conn.open(wide("DATABASE=" + path));
            conn.execute(L"SELECT * FROM t");
        });
        _exit(err.find("unable to open database file") != std::string::npos && !conn.connected() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), before);
}

TEST(SqlCipher, KeyRekeyAndThePlainClient) {
    TempDir dir{"zrn-sqlite"};
    std::string path = dir.file("secret.db");
    {
        SQLConnection conn(L"ZRNSQLCipher");
        conn.open(wide("DATABASE=" + path + ";KEY=first key"));
        conn.execute(L"CREATE TABLE t (v TEXT)");
        conn.execute(L"INSERT INTO t VALUES ('hidden words')");
    }
    std::string bytes = readFile(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("hidden words"), std::string::npos);
    EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
    // The plain command-line client cannot read it.
    std::string cli = run("sqlite3 '" + path + "' 'SELECT v FROM t'");
    EXPECT_NE(cli.find("not a database"), std::string::npos) << cli;
    EXPECT_EQ(cli.find("hidden words"), std::string::npos);

    auto readBack = [&](const std::string& connStr) {
        SQLConnection conn(L"ZRNSQLCipher");
        std::string value;
        std::string err = sqlError(conn, [&] {
            conn.open(wide("DATABASE=" + path + ";" + connStr));
            SQLQuery q(conn);
            q.execute(L"SELECT v FROM t");
            q.fetch();
            value = narrow(q.fields()[0].asString());
        });
        EXPECT_EQ(err.find("key"), std::string::npos) << "a key leaked into: " << err;
        return err.empty() ? value : "error: " + err;
    };
    EXPECT_EQ(readBack("KEY=first key"), "hidden words");
    // A wrong key fails at the open, with the library's own text.
    std::string wrong = readBack("KEY=wrong");
    EXPECT_NE(wrong.find("file is encrypted or is not a database"), std::string::npos) << wrong;
    EXPECT_NE(readBack("").find("not a database"), std::string::npos);
    // A rekey under a wrong key fails and leaves the file as it was.
    EXPECT_NE(readBack("KEY=wrong;REKEY=other").find("not a database"), std::string::npos);
    EXPECT_EQ(readFile(path), bytes);

    EXPECT_EQ(readBack("KEY=first key;REKEY=second key"), "hidden words");
    EXPECT_NE(readBack("KEY=first key").find("not a database"), std::string::npos);
    EXPECT_EQ(readBack("KEY=second key"), "hidden words");
    // A file name that merely contains the letters of REKEY does not rekey.
    std::string other = dir.file("rekeyed-name.db");
    {
        SQLConnection conn(L"ZRNSQLCipher");
        conn.open(wide("DATABASE=" + other + ";KEY=k"));
        conn.execute(L"CREATE TABLE t (v TEXT)");
    }
    {
        SQLConnection conn(L"ZRNSQLCipher");
        conn.open(wide("DATABASE=" + other + ";KEY=k"));
        conn.execute(L"INSERT INTO t VALUES ('still k')");
    }

    // The plain plug-in writes a file the command-line client reads.
    std::string plainPath = dir.file("plain.db");
    {
        SQLConnection conn(L"ZRNSQLite3");
        conn.open(wide("DATABASE=" + plainPath + ";KEY=ignored"));
        conn.execute(L"CREATE TABLE t (v TEXT)");
        conn.execute(L"INSERT INTO t VALUES ('open words')");
    }
    EXPECT_EQ(run("sqlite3 '" + plainPath + "' 'SELECT v FROM t'"), "open words\n");
}

}  // namespace
