// The behaviour every SQL driver shares, run once per driver against its real server or file.
#include "tests/sql/conformance/Conformance.h"

#include "zrn/BytesInputStream.h"
#include "zrn/DateTime.h"
#include "zrn/DebugMemory.h"
#include "zrn/LibMain.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/StringArray.h"
#include "tests/zrn/LibraryEnvironment.h"

#include <memory>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <functional>
#include <random>
#include <iostream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

using namespace ZRN_NS;
using namespace conformance;
using driver_test::utf8;
using driver_test::wide;

namespace conformance {

Context& context() {
    static std::unique_ptr<Context> ctx = makeContext();
    return *ctx;
}

}  // namespace conformance

namespace {

// The error code of the SQLException body throws (eNoError when none; eUnknownError when the
// exception came without a driver code). The text goes to *text.
template <class F>
bool throwsSql(SQLConnection& conn, F body, SQL::Error* code = nullptr, std::string* text = nullptr) {
    try {
        body();
    } catch (SQLException* e) {
        if (text)
            *text = utf8(e->toStringAll());
        e->destroy();
        if (code)
            *code = conn.handle() ? conn.handle()->errorCode() : SQL::eNoError;
        return true;
    }
    return false;
}

class Conformance : public ::testing::Test {
protected:
    void SetUp() override {
        std::string cs = ctx().connStr();
        if (cs.empty())
            GTEST_SKIP() << ctx().unavailable();
        conn = ZRN_APP_NEW SQLConnection(String(ctx().driver()));
        conn->open(wide(cs));
        connStr = cs;
        ctx().startSession(*conn);
        ctx().dropTable(*conn, "t");
        begin();
    }
    void TearDown() override {
        if (!conn)
            return;
        try {
            if (conn->inTransaction())
                conn->rollbackTrans();
            ctx().dropTable(*conn, "t");
        } catch (SQLException* e) {
            ADD_FAILURE() << utf8(e->toStringAll());
            e->destroy();
        }
        delete conn;
    }

    static Context& ctx() { return context(); }

    // The transaction the cases run in where the driver needs one.
    void begin() {
        if (ctx().needsTransaction() && !conn->inTransaction())
            conn->startTrans();
    }
    void commit() {
        if (conn->inTransaction())
            conn->commitTrans();
    }
    void exec(const std::string& sql) { conn->execute(wide(sql)); }
    // DDL in the driver's way; the case's transaction (if any) is committed first and opened again.
    void ddl(const std::string& sql) {
        commit();
        ctx().ddl(*conn, sql);
        begin();
    }
    // Table "t" of an integer id and the given columns (c1, c2, ...).
    void createTable(const std::vector<Column>& columns) {
        std::string sql = "CREATE TABLE t (id " + ctx().columnType(Column::Int32);
        for (size_t i = 0; i < columns.size(); ++i)
            sql += ", c" + std::to_string(i + 1) + " " + ctx().columnType(columns[i]);
        ddl(sql + ")");
    }
    // Table "t" (id, name) with the rows 1 a, 2 b, 3 c.
    void createNamedRows() {
        createTable({Column::ShortText});
        exec("INSERT INTO t (id, c1) VALUES (1, 'a')");
        exec("INSERT INTO t (id, c1) VALUES (2, 'b')");
        exec("INSERT INTO t (id, c1) VALUES (3, 'c')");
    }
    // Skips the case with the declared reason when the driver cannot run it at all.
    bool missing(const std::string& key) {
        const Limit* l = ctx().limit(key);
        return l && l->kind == Limit::Missing;
    }
    std::string reason(const std::string& key) {
        const Limit* l = ctx().limit(key);
        return l ? l->reason : "";
    }
    int64_t count(const std::string& where = "") {
        SQLQuery q(conn);
        q.execute(wide("SELECT COUNT(*) FROM t" + where));
        q.fetch();
        return q.fields()[0].asInt64();
    }

    // Opens another connection to the case's database.
    void openOther(SQLConnection& other) {
        other.open(wide(ctx().sameDatabase(connStr)));
        ctx().joinSession(other);
    }
    // The rows of "t" as c sees them, counted in a transaction of its own (a server may keep the
    // snapshot of an open one).
    static int64_t seen(SQLConnection& c) {
        bool own = !c.inTransaction();
        if (own)
            c.startTrans();
        int64_t n;
        {
            SQLQuery q(c);
            q.execute(L"SELECT COUNT(*) FROM t");
            q.fetch();
            n = q.fields()[0].asInt64();
        }
        if (own)
            c.commitTrans();
        return n;
    }

    SQLConnection* conn = nullptr;
    std::string connStr;
};

#define SKIP_IF_MISSING(key)                                             \
    do {                                                                 \
        if (missing(key))                                                \
            GTEST_SKIP() << (key) << ": " << reason(key);                \
    } while (0)

// Runs body; an SQLException fails the case with its text.
#define GUARDED(body)                                                    \
    do {                                                                 \
        std::string error__;                                             \
        if (throwsSql(*conn, [&] { body; }, nullptr, &error__))          \
            FAIL() << error__;                                           \
    } while (0)

// The plug-in's entry record: the fields every plug-in fills alike; and the copy rule of the
// server information (a capacity equal to the length leaves it unterminated).
TEST_F(Conformance, EntryRecordAndServerInfo) {
    const ZRN_SQL_DRIVER* rec = conn->driver()->entryPoint();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->dwSize, 80u);
    EXPECT_EQ(rec->dwSQLVersion, 3005001u);
    EXPECT_EQ(rec->dwReserved, 11u);
    EXPECT_STREQ(rec->pszFileVersion, L"3.5.1");
#ifdef ZRN_DEBUG
    EXPECT_EQ(rec->dwDebug, 1u);
#else
    EXPECT_EQ(rec->dwDebug, 0u);
#endif
    ASSERT_NE(rec->pszBuildTime, nullptr);
    EXPECT_TRUE(std::regex_match(utf8(String(rec->pszBuildTime)),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:?\d\d)")));
    ASSERT_NE(rec->pszServerTitle, nullptr);
    EXPECT_GT(wcslen(rec->pszServerTitle), 0u);
    EXPECT_EQ(conn->handle()->serverTitle(), rec->pszServerTitle);
    std::string info = utf8(conn->getServerInfo());
    EXPECT_FALSE(info.empty());
    if (missing("server-info.copy-rule"))
        std::cout << "server-info.copy-rule: " << reason("server-info.copy-rule") << "\n";
    else
        driver_test::expectServerInfoCopied(*conn, info);
}

// ---- values at their limits ----

struct ValueCase {
    const char* key;
    Column column;
    std::function<void(SQLParam&)> set;
    std::function<void(SQLField&)> check;  // reads the stored value back
    bool refusedUnlessDeclared = false;    // no value of the column stands for it
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.key; }

SQL::Time timeOf(short h, short m, short s, int micros) {
    SQL::Time t = {};
    t.hour = h;
    t.min = m;
    t.sec = s;
    t.frac = micros * 1000;
    t.tzoff = INT16_MIN;
    return t;
}

SQL::TimeStamp stampOf(short y, short mo, short d, short h, short mi, short s, int micros) {
    SQL::TimeStamp t = {};
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.min = mi;
    t.sec = s;
    t.frac = micros * 1000;
    t.tzoff = INT16_MIN;
    return t;
}

template <class T>
std::function<void(SQLParam&)> setTo(T v) {
    return [v](SQLParam& p) { p.setValue(v); };
}

template <class T>
std::function<void(SQLParam&)> setRecord(T v, SQL::DataType type) {
    return [v, type](SQLParam& p) {
        T copy = v;
        p.setData(&copy, sizeof copy, type, type);
    };
}

std::function<void(SQLParam&)> setText(std::wstring s, SQL::DataType type = SQL::typeText) {
    return [s, type](SQLParam& p) { p.setValue(s.c_str(), s.size(), type); };
}

template <class T>
std::function<void(SQLField&)> reads(T expected) {
    return [expected](SQLField& f) {
        T v{};
        f.getValue(v);
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(v)) << v;
            else {
                EXPECT_EQ(v, expected);
                EXPECT_EQ(std::signbit(v), std::signbit(expected)) << "sign of " << v;
            }
        } else {
            EXPECT_EQ(v, expected);
        }
    };
}

std::function<void(SQLField&)> readsText(std::string expected) {
    return [expected](SQLField& f) {
        std::string v = utf8(f.asString());
        EXPECT_EQ(v.size(), expected.size());
        if (v.size() < 200)
            EXPECT_EQ(v, expected);
        else
            EXPECT_TRUE(v == expected) << "a long text came back changed";
    };
}

std::function<void(SQLField&)> readsDate(short y, short m, short d) {
    return [=](SQLField& f) {
        SQL::Date v = {};
        f.getValue(v);
        EXPECT_EQ(v.year, y);
        EXPECT_EQ(v.month, m);
        EXPECT_EQ(v.day, d);
    };
}

std::function<void(SQLField&)> readsTime(SQL::Time t) {
    return [=](SQLField& f) {
        SQL::Time v = {};
        f.getValue(v);
        EXPECT_EQ(v.hour, t.hour);
        EXPECT_EQ(v.min, t.min);
        EXPECT_EQ(v.sec, t.sec);
        EXPECT_EQ(v.frac, t.frac);
    };
}

std::function<void(SQLField&)> readsStamp(SQL::TimeStamp t) {
    return [=](SQLField& f) {
        SQL::TimeStamp v = {};
        f.getValue(v);
        EXPECT_EQ(v.year, t.year);
        EXPECT_EQ(v.month, t.month);
        EXPECT_EQ(v.day, t.day);
        EXPECT_EQ(v.hour, t.hour);
        EXPECT_EQ(v.min, t.min);
        EXPECT_EQ(v.sec, t.sec);
        EXPECT_EQ(v.frac, t.frac);
    };
}

std::wstring repeatText(const std::wstring& piece, size_t bytesAtLeast) {
    size_t pieceBytes = utf8(String(piece.c_str(), piece.size())).size();
    std::wstring out;
    for (size_t bytes = 0; bytes < bytesAtLeast; bytes += pieceBytes)
        out += piece;
    return out;
}

std::string utf8Of(const std::wstring& s) { return utf8(String(s.c_str(), s.size())); }

const std::wstring kMegabyte = repeatText(L"Grüße, мир, 世界 😀 0123456789 ", 1 << 20);

SQL::Interval intervalOf(int days, int hours, int mins, int secs, int micros) {
    SQL::Interval v = {};
    v.days = days;
    v.hours = hours;
    v.mins = mins;
    v.secs = secs;
    v.fracs = micros * 1000;
    return v;
}

const ValueCase kValueCases[] = {
    {"int32.min", Column::Int32, setTo<int32_t>(INT32_MIN), reads<int32_t>(INT32_MIN)},
    {"int32.max", Column::Int32, setTo<int32_t>(INT32_MAX), reads<int32_t>(INT32_MAX)},
    {"int64.min", Column::Int64, setTo<int64_t>(INT64_MIN), reads<int64_t>(INT64_MIN)},
    {"int64.max", Column::Int64, setTo<int64_t>(INT64_MAX), reads<int64_t>(INT64_MAX)},
    {"uint64.above-int64", Column::UInt64, setTo<uint64_t>((uint64_t)INT64_MAX + 1),
     reads<uint64_t>((uint64_t)INT64_MAX + 1)},
    {"uint64.max", Column::UInt64, setTo<uint64_t>(UINT64_MAX), reads<uint64_t>(UINT64_MAX)},
    {"float32.max", Column::Float32, setTo<float>(FLT_MAX), reads<float>(FLT_MAX)},
    {"float32.lowest", Column::Float32, setTo<float>(-FLT_MAX), reads<float>(-FLT_MAX)},
    {"float32.infinity", Column::Float32, setTo<float>(INFINITY), reads<float>(INFINITY)},
    {"float32.subnormal", Column::Float32, setTo<float>(FLT_TRUE_MIN), reads<float>(FLT_TRUE_MIN)},
    {"float64.max", Column::Float64, setTo<double>(DBL_MAX), reads<double>(DBL_MAX)},
    {"float64.infinity", Column::Float64, setTo<double>(INFINITY), reads<double>(INFINITY)},
    {"float64.negative-infinity", Column::Float64, setTo<double>(-INFINITY), reads<double>(-INFINITY)},
    {"float64.nan", Column::Float64, setTo<double>(NAN), reads<double>(NAN)},
    {"float64.negative-zero", Column::Float64, setTo<double>(-0.0), reads<double>(-0.0)},
    {"float64.subnormal", Column::Float64, setTo<double>(1e-310), reads<double>(1e-310)},
    {"float64.smallest-subnormal", Column::Float64, setTo<double>(DBL_TRUE_MIN), reads<double>(DBL_TRUE_MIN)},
    {"numeric.max", Column::Numeric, setText(L"9999999999999999999999999999.9999999999", SQL::typeNumeric),
     readsText("9999999999999999999999999999.9999999999")},
    {"numeric.min", Column::Numeric, setText(L"-9999999999999999999999999999.9999999999", SQL::typeNumeric),
     readsText("-9999999999999999999999999999.9999999999")},
    {"numeric.smallest", Column::Numeric, setText(L"0.0000000001", SQL::typeNumeric), readsText("0.0000000001")},
    {"date.min", Column::Date, setRecord(SQL::Date{1, 1, 1}, SQL::typeDate), readsDate(1, 1, 1)},
    {"date.max", Column::Date, setRecord(SQL::Date{9999, 12, 31}, SQL::typeDate), readsDate(9999, 12, 31)},
    // Years before Christ count from -1 (1 BC, a leap year); SQLite's own text counts them from 0000.
    {"date.before-christ", Column::Date, setRecord(SQL::Date{-3, 12, 31}, SQL::typeDate), readsDate(-3, 12, 31)},
    {"date.one-before-christ", Column::Date, setRecord(SQL::Date{-1, 2, 29}, SQL::typeDate), readsDate(-1, 2, 29)},
    {"date.julian-day-zero", Column::Date, setRecord(SQL::Date{-4714, 11, 24}, SQL::typeDate),
     readsDate(-4714, 11, 24)},
    {"time.microseconds", Column::Time, setRecord(timeOf(23, 59, 59, 999999), SQL::typeTime),
     readsTime(timeOf(23, 59, 59, 999999))},
    {"timestamp.min", Column::TimeStamp, setRecord(stampOf(1, 1, 1, 0, 0, 0, 1), SQL::typeTimeStamp),
     readsStamp(stampOf(1, 1, 1, 0, 0, 0, 1))},
    {"timestamp.max", Column::TimeStamp, setRecord(stampOf(9999, 12, 31, 23, 59, 59, 999999), SQL::typeTimeStamp),
     readsStamp(stampOf(9999, 12, 31, 23, 59, 59, 999999))},
    {"interval.day-to-second", Column::IntervalDs,
     [](SQLParam& p) {
         SQL::Interval v = intervalOf(3, 4, 5, 6, 789012);
         p.setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalDs);
     },
     readsText("+3 04:05:06.789012")},
    {"interval.negative-day-to-second", Column::IntervalDs,
     [](SQLParam& p) {
         SQL::Interval v = intervalOf(-1, -2, 0, 0, -500);
         p.setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalDs);
     },
     readsText("-1 02:00:00.000500")},
    {"interval.year-to-month", Column::IntervalYm,
     [](SQLParam& p) {
         SQL::Interval v = {};
         v.years = 12;
         v.months = 7;
         p.setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalYm);
     },
     readsText("+12-07")},
    {"text.emoji", Column::Text, setText(L"Grüße 😀👍🏽 end"), readsText(utf8Of(L"Grüße 😀👍🏽 end"))},
    {"text.highest-code-point", Column::Text, setText(L"a\U0010FFFFb"), readsText(utf8Of(L"a\U0010FFFFb"))},
    // The bytes a bulk load's text format escapes, alone, together and on either side of eight-byte
    // boundaries.
    {"text.separators", Column::Text, setText(L"a\\b\tc\nd\re"), readsText("a\\b\tc\nd\re")},
    {"text.separators-only", Column::Text, setText(L"\\\\\t\n\r\\N"), readsText("\\\\\t\n\r\\N")},
    {"text.separators-spread", Column::Text, setText(L"1234567\\89abcdef\tghijklmnopqrstu\nvwxyzABCDEFG\rHIJKLMNOPQRSTUVW\\"),
     readsText("1234567\\89abcdef\tghijklmnopqrstu\nvwxyzABCDEFG\rHIJKLMNOPQRSTUVW\\")},
    {"text.megabyte", Column::Text, setText(kMegabyte), readsText(utf8Of(kMegabyte))},
    // A NUL byte inside a text: kept whole, or refused; never the text cut at it.
    {"text.nul", Column::Text, setText(std::wstring(L"a\0b", 3)), readsText(std::string("a\0b", 3))},
    // Past 10 MiB (a limit some clients set for themselves).
    {"text.past-ten-mebibytes", Column::Text, setText(std::wstring((10 << 20) + 1, L'x')),
     readsText(std::string((10 << 20) + 1, 'x'))},
    {"blob.past-ten-mebibytes", Column::Blob,
     [](SQLParam& p) {
         const std::string b = driver_test::patternBytes((10 << 20) + 1);
         p.setValue(ByteString(b.data(), b.size()), SQL::typeBlob);
     },
     [](SQLField& f) {
         ByteString b;
         f.getValue(b, SQL::typeBinary);
         const std::string expected = driver_test::patternBytes((10 << 20) + 1);
         ASSERT_EQ(b.length(), expected.size());
         EXPECT_TRUE(memcmp(b.data(), expected.data(), expected.size()) == 0);
     }},
    {"blob.large", Column::Blob,
     [](SQLParam& p) {
         std::string b = driver_test::patternBytes(200000);
         p.setValue(ByteString(b.data(), b.size()), SQL::typeBlob);
     },
     [](SQLField& f) {
         ByteString b;
         f.getValue(b, SQL::typeBinary);
         std::string expected = driver_test::patternBytes(200000);
         ASSERT_EQ(b.length(), expected.size());
         EXPECT_TRUE(memcmp(b.data(), expected.data(), expected.size()) == 0);
     }},
};

class RoundTrip : public Conformance, public ::testing::WithParamInterface<ValueCase> {
protected:
    // The case's value stored in one row of "t" and read back: by an INSERT, or loaded in bulk by the
    // context's load statement from the INSERT's parameters; either way the same value or the same
    // refusal.
    void storeAndReadBack(bool loaded);
};

// A conversion row without expected value, that no context declared: refused, nothing stored.
const Limit kRefusedConversion = {Limit::Refused, "no value of the column stands for it"};

void RoundTrip::storeAndReadBack(bool loaded) {
    const ValueCase& c = GetParam();
    SKIP_IF_MISSING(c.key);
    const std::string load = ctx().loadStatement("t", "id, c1");
    if (loaded && load.empty())
        GTEST_SKIP() << "the driver has no bulk loading";
    const Limit* limit = ctx().limit(c.key);
    if (!limit && c.refusedUnlessDeclared)
        limit = &kRefusedConversion;
    createTable({c.column});
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1) VALUES (?, ?)");
    const auto store = [&] {
        ins.params()[0].setValue((int32_t)1);
        c.set(ins.params()[1]);
        if (!loaded) {
            ins.execute();
            return;
        }
        ins.startLoad(wide(load));
        try {
            ins.addRow();
        } catch (SQLException*) {
            ins.abandonLoad();
            throw;
        }
        ins.endLoad();
    };
    if (limit && limit->kind == Limit::Refused) {
        SQL::Error code = SQL::eNoError;
        std::string text;
        EXPECT_TRUE(throwsSql(*conn, store, &code, &text)) << c.key << " was taken, though declared refused: "
                                                           << limit->reason;
        EXPECT_EQ(count(), 0) << text;
        return;
    }
    GUARDED(store());
    commit();
    begin();
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT c1 FROM t WHERE id = 1"); q.fetch());
    ASSERT_FALSE(q.eof());
    ASSERT_FALSE(q.fields()[0].isNull());
    if (limit && limit->kind == Limit::Changed) {
        GUARDED(EXPECT_EQ(utf8(q.fields()[0].asString()), ctx().changedValue(c.key)) << limit->reason);
        return;
    }
    GUARDED(c.check(q.fields()[0]));
}

TEST_P(RoundTrip, StoresAndReadsBack) { storeAndReadBack(false); }

TEST_P(RoundTrip, LoadsAndReadsBack) { storeAndReadBack(true); }

std::string caseName(const ::testing::TestParamInfo<ValueCase>& info) {
    std::string name;
    for (const char* p = info.param.key; *p; ++p)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Values, RoundTrip, ::testing::ValuesIn(kValueCases), caseName);

// ---- values of one type into a column of another ----

// What a value bound as another type becomes in a column: equal, as the server's own cast makes it
// (a double into an integer column rounds to the nearest, a half to the even one), or refused. A
// context declares what its server does instead (Changed: its own cast; Refused; Missing).
const ValueCase kConversionCases[] = {
    {"convert.double-half-to-int64", Column::Int64, setTo<double>(2.5), readsText("2")},
    {"convert.double-to-int64-rounds", Column::Int64, setTo<double>(1.5), readsText("2")},
    {"convert.negative-double-to-int64", Column::Int64, setTo<double>(-2.7), readsText("-3")},
    {"convert.double-beyond-int32", Column::Int32, setTo<double>(2147483647.5), readsText(""), true},
    {"convert.double-beyond-float32", Column::Float32, setTo<double>(DBL_MAX), readsText(""), true},
    {"convert.double-below-float32", Column::Float32, setTo<double>(DBL_TRUE_MIN), readsText(""), true},
    {"convert.double-17-digits-to-text", Column::Text, setTo<double>(0.1 + 0.2), readsText("0.30000000000000004")},
    {"convert.int64-to-float64", Column::Float64, setTo<int64_t>(INT64_MIN), reads<double>(-9223372036854775808.0)},
    {"convert.bytes-to-float64", Column::Float64,
     [](SQLParam& p) { p.setValue(ByteString("\x3f\xf0\0\0\0\0\0\0", 8), SQL::typeBinary); }, readsText(""), true},
    {"convert.bytes-to-int64", Column::Int64,
     [](SQLParam& p) { p.setValue(ByteString("\0\0\0\0\0\0\0\x01", 8), SQL::typeBinary); }, readsText(""), true},
    {"convert.date-before-christ", Column::Date, setRecord(SQL::Date{-44, 3, 15}, SQL::typeDate),
     readsText("0044-03-15 BC")},
    {"convert.zoned-time-to-time", Column::Time,
     [](SQLParam& p) {
         SQL::Time t = timeOf(1, 0, 0, 500000);
         t.tzoff = 330;
         p.setData(&t, sizeof t, SQL::typeTime, SQL::typeTime);
     },
     readsText("19:30:00.500000")},
    {"convert.zoned-timestamp-to-timestamp", Column::TimeStamp,
     [](SQLParam& p) {
         SQL::TimeStamp t = stampOf(2024, 1, 1, 10, 0, 0, 0);
         t.tzoff = 120;
         p.setData(&t, sizeof t, SQL::typeTimeStamp, SQL::typeTimeStamp);
     },
     readsText("2024-01-01 08:00:00.000000")},
    // A month has no fixed number of days: refused where the column holds days to seconds alone.
    {"convert.months-into-day-to-second", Column::IntervalDs,
     [](SQLParam& p) {
         SQL::Interval v = intervalOf(2, 3, 0, 0, 0);
         v.months = 1;
         p.setData(&v, sizeof v, SQL::typeInterval, SQL::typeIntervalDs);
     },
     readsText(""), true},
    {"convert.years-as-interval", Column::IntervalYm,
     [](SQLParam& p) {
         SQL::Interval v = {};
         v.years = -178000;
         v.months = -2;
         p.setData(&v, sizeof v, SQL::typeInterval, SQL::typeInterval);
     },
     readsText("-178000-02")},
};

// Every conversion row is refused unless a context declares what its server keeps.
INSTANTIATE_TEST_SUITE_P(Conversions, RoundTrip, ::testing::ValuesIn(kConversionCases), caseName);

// Dates and times the server stored from its own literals read as the server's own functions read
// them, natively and through ODBC alike: equal, or refused where no record holds them.
TEST_F(Conformance, StoredDatesReadAsTheServerReadsThem) {
    const std::vector<StoredValue> values = ctx().storedValues();
    if (values.empty())
        GTEST_SKIP() << "no stored dates of this server";
    for (const StoredValue& v : values) {
        SCOPED_TRACE(v.key + " " + v.literal);
        const Limit* l = ctx().limit(v.key);
        if (l && l->kind == Limit::Missing)
            continue;
        commit();
        ctx().dropTable(*conn, "t");
        begin();
        createTable({v.column});
        GUARDED(exec("INSERT INTO t (id, c1) VALUES (1, " + v.literal + ")"));
        SQLQuery q(conn);
        GUARDED(q.execute(L"SELECT c1 FROM t"); q.fetch());
        ASSERT_FALSE(q.eof());
        SQLField& f = q.fields()[0];
        if (l && l->kind == Limit::Changed) {
            GUARDED(EXPECT_EQ(utf8(f.asString()), ctx().changedValue(v.key)) << l->reason);
            continue;
        }
        const SQL::TimeStamp& e = v.expected;
        SQL::TimeStamp got = {};
        const auto read = [&] {
            if (v.column == Column::Date) {
                SQL::Date d = {};
                f.getValue(d);
                got = {d.year, d.month, d.day, 0, 0, 0, 0, INT16_MIN};
            } else if (v.column == Column::Time) {
                SQL::Time t = {};
                f.getValue(t);
                got = {0, 0, 0, t.hour, t.min, t.sec, t.frac, t.tzoff};
            } else {
                f.getValue(got);
            }
        };
        SQL::Error code = SQL::eNoError;
        std::string text;
        const bool refused = throwsSql(*conn, read, &code, &text);
        EXPECT_EQ(refused, v.refused) << text;
        if (refused || v.refused)
            continue;
        EXPECT_EQ(got.year, e.year);
        EXPECT_EQ(got.month, e.month);
        EXPECT_EQ(got.day, e.day);
        EXPECT_EQ(got.hour, e.hour);
        EXPECT_EQ(got.min, e.min);
        EXPECT_EQ(got.sec, e.sec);
        EXPECT_EQ(got.frac, e.frac);
        EXPECT_EQ(got.tzoff, e.tzoff);
    }
}

TEST_F(Conformance, EmptyBlobIsNotNull) {
    SKIP_IF_MISSING("blob.plain-insert");
    createTable({Column::Blob, Column::Text});
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1, c2) VALUES (?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(ByteString(), SQL::typeBlob);
    ins.params()[2].setValue(String(L""), SQL::typeText);
    GUARDED(ins.execute());
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setNull();
    ins.params()[2].setNull();
    GUARDED(ins.execute());
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT c1, c2 FROM t ORDER BY id"); q.fetch());
    ASSERT_FALSE(q.eof());
    EXPECT_FALSE(q.fields()[0].isNull());
    GUARDED(EXPECT_EQ(q.fields()[0].dataSize(), 0u));
    if (missing("text.empty-is-not-null")) {
        std::cout << "text.empty-is-not-null: " << reason("text.empty-is-not-null") << "\n";
    } else {
        EXPECT_FALSE(q.fields()[1].isNull());
        GUARDED(EXPECT_EQ(utf8(q.fields()[1].asString()), ""));
    }
    GUARDED(q.fetch());
    ASSERT_FALSE(q.eof());
    EXPECT_TRUE(q.fields()[0].isNull());
    EXPECT_TRUE(q.fields()[1].isNull());
}

// A numeric value is rounded to the column's scale ("numeric.rounded-to-scale" where the server
// keeps another value), and one with more digits before the point than the column leaves room for
// is refused, nothing stored ("numeric.beyond-precision"): the server never changes a value that
// does not fit.
TEST_F(Conformance, NumericPrecisionAndScale) {
    if (ctx().columnType(Column::Numeric).empty())
        GTEST_SKIP() << "no numeric column";
    createTable({Column::Numeric});
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1) VALUES (?, ?)");
    ins.params()[0].setValue((int32_t)1);
    setText(L"0.00000000005", SQL::typeNumeric)(ins.params()[1]);
    GUARDED(ins.execute());
    {
        SQLQuery q(conn);
        GUARDED(q.execute(L"SELECT c1 FROM t WHERE id = 1"); q.fetch());
        ASSERT_FALSE(q.eof());
        const Limit* rounded = ctx().limit("numeric.rounded-to-scale");
        if (rounded && rounded->kind == Limit::Changed)
            GUARDED(EXPECT_EQ(utf8(q.fields()[0].asString()), ctx().changedValue("numeric.rounded-to-scale"))
                    << rounded->reason);
        else
            GUARDED(readsText("0.0000000001")(q.fields()[0]));
    }

    if (missing("numeric.beyond-precision")) {
        std::cout << "numeric.beyond-precision: " << reason("numeric.beyond-precision") << "\n";
        return;
    }
    GUARDED(commit(); begin());
    ins.params()[0].setValue((int32_t)2);
    setText(L"123456789012345678901234567890", SQL::typeNumeric)(ins.params()[1]);
    std::string text;
    EXPECT_TRUE(throwsSql(*conn, [&] { ins.execute(); }, nullptr, &text))
        << "a value beyond the column's precision was taken";
    GUARDED(if (conn->inTransaction()) conn->rollbackTrans(); begin());
    GUARDED(EXPECT_EQ(count(" WHERE id = 2"), 0) << text; EXPECT_EQ(count(), 1));
}

// An empty text, bound and written as a literal, reads back empty and is not NULL; a server that
// keeps it as NULL (declared "text.empty-is-null", Changed) must then find it with IS NULL.
TEST_F(Conformance, EmptyText) {
    createTable({Column::ShortText});
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1) VALUES (?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(String(L""), SQL::typeText);
    GUARDED(ins.execute());
    GUARDED(exec("INSERT INTO t (id, c1) VALUES (2, '')"));
    GUARDED(exec("INSERT INTO t (id, c1) VALUES (3, 'x')"));
    const Limit* l = ctx().limit("text.empty-is-null");
    bool isNull = l && l->kind == Limit::Changed;
    {
        SQLQuery q(conn);
        GUARDED(q.execute(L"SELECT c1 FROM t WHERE id < 3 ORDER BY id"));
        for (int row = 1; row <= 2; ++row) {
            GUARDED(q.fetch());
            ASSERT_FALSE(q.eof()) << row;
            EXPECT_EQ(q.fields()[0].isNull(), isNull) << "row " << row << (isNull ? ": " + l->reason : "");
            if (!isNull)
                GUARDED(EXPECT_EQ(utf8(q.fields()[0].asString()), "") << row);
        }
    }
    GUARDED(EXPECT_EQ(count(" WHERE c1 IS NULL"), isNull ? 2 : 0));
}

// Bytes of every value, and values sent from streams (a text stream cut to the size given) and
// read into one.
TEST_F(Conformance, BytesAndStreams) {
    SKIP_IF_MISSING("blob.plain-insert");
    createTable({Column::Blob, Column::Text});
    const std::string all = driver_test::allByteValues();
    const std::string big = driver_test::patternBytes(1 << 20);
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1, c2) VALUES (?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(ByteString(all.data(), all.size()), SQL::typeBlob);
    ins.params()[2].setValue(L"clob text", 9, SQL::typeClob);
    GUARDED(ins.execute());
    driver_test::MemoryInput in(big);
    driver_test::MemoryInput textIn("streamed text");
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setValue(in, big.size(), SQL::typeBlob);
    ins.params()[2].setValue(textIn, 8, SQL::typeClob);  // only the first 8 bytes
    GUARDED(ins.execute());

    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT c1, c2 FROM t ORDER BY id"); q.fetch());
    ASSERT_FALSE(q.eof());
    ByteString bytes;
    GUARDED(q.fields()[0].getValue(bytes, SQL::typeBinary));
    EXPECT_EQ(std::string(bytes.data(), bytes.length()), all);
    GUARDED(EXPECT_EQ(utf8(q.fields()[1].asString()), "clob text"));
    GUARDED(q.fetch());
    ASSERT_FALSE(q.eof());
    driver_test::MemoryOutput out;
    GUARDED(q.fields()[0].getValue(out, big.size() + 100));
    EXPECT_EQ(out.bytes.size(), big.size());
    EXPECT_TRUE(out.bytes == big);
    GUARDED(EXPECT_EQ(utf8(q.fields()[1].asString()), "streamed"));
}

// A statement that fails while a blob parameter holds a value: the failure is the server's, the
// value given up by setNull or by the query's end is released quietly (a failure to release it is
// no failure of the program: debug builds check it), and the connection goes on.
TEST_F(Conformance, FailureWithABlobBoundLeavesTheConnectionUsable) {
    SKIP_IF_MISSING("blob.plain-insert");
    ddl("CREATE TABLE t (id " + ctx().columnType(Column::Int32) + " NOT NULL PRIMARY KEY, c1 " +
        ctx().columnType(Column::Blob) + ")");
    exec("INSERT INTO t (id) VALUES (1)");
    commit();
    begin();
    const std::string bytes = driver_test::patternBytes(100000);
    const ByteString blob(bytes.data(), bytes.size());
    // Given up by the query's end, in the failed statement's transaction and after it ended.
    for (const bool rollBack : {false, true}) {
        SQLQuery ins(conn);
        ins.prepare(L"INSERT INTO t (id, c1) VALUES (?, ?)");
        ins.params()[0].setValue((int32_t)1);
        ins.params()[1].setValue(blob, SQL::typeBlob);
        EXPECT_TRUE(throwsSql(*conn, [&] { ins.execute(); })) << "a key met twice was taken";
        if (rollBack && conn->inTransaction())
            conn->rollbackTrans();
    }
    if (conn->inTransaction())
        conn->rollbackTrans();
    begin();
    // Given up by setNull after the failed statement's transaction ended; the statement runs again.
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1) VALUES (?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(blob, SQL::typeBlob);
    EXPECT_TRUE(throwsSql(*conn, [&] { ins.execute(); })) << "a key met twice was taken";
    if (conn->inTransaction())
        conn->rollbackTrans();
    begin();
    ins.params()[0].setValue((int32_t)2);
    ins.params()[1].setNull();
    GUARDED(ins.execute());
    ins.params()[0].setValue((int32_t)3);
    ins.params()[1].setValue(blob, SQL::typeBlob);
    GUARDED(ins.execute());
    commit();
    begin();
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT id, c1 FROM t ORDER BY id"));
    std::vector<std::string> rows;
    for (;;) {
        GUARDED(q.fetch());
        if (q.eof())
            break;
        ByteString value;
        if (!q.fields()[1].isNull())
            GUARDED(q.fields()[1].getValue(value, SQL::typeBinary));
        rows.push_back(std::to_string(q.fields()[0].asInt32()) + ":" +
                       (q.fields()[1].isNull() ? "NULL" : std::to_string(value.length())));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1:NULL", "2:NULL", "3:100000"}));
}

// A parameter set to NULL, one set and then to NULL, one never set, and every parameter after an
// execution (they are NULL again) store NULL; reading it as a value fails with eValueIsNull.
TEST_F(Conformance, UnsetAndClearedParametersStoreNull) {
    createTable({Column::Int32, Column::ShortText, Column::Blob, Column::Date});
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1, c2, c3, c4) VALUES (?, ?, ?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setNull();
    ins.params()[2].setValue(String(L"x"), SQL::typeText);
    ins.params()[2].setNull();
    // the third and fourth left unset
    GUARDED(ins.execute());
    ins.params()[0].setValue((int32_t)2);
    GUARDED(ins.execute());
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT c1, c2, c3, c4 FROM t ORDER BY id"));
    for (int row = 1; row <= 2; ++row) {
        GUARDED(q.fetch());
        ASSERT_FALSE(q.eof()) << row;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(q.fields()[i].isNull()) << row << " c" << i + 1;
            SQL::Error code = SQL::eNoError;
            EXPECT_TRUE(throwsSql(*conn, [&] { q.fields()[i].asString(); }, &code)) << row << " c" << i + 1;
            EXPECT_EQ(code, SQL::eValueIsNull) << row << " c" << i + 1;
        }
    }
    GUARDED(q.fetch());
    EXPECT_TRUE(q.eof());
}

// Work rolled back is gone; work committed stays and another connection sees it, and nothing
// before the commit.
TEST_F(Conformance, RollbackDiscardsAndCommitKeeps) {
    createTable({});
    commit();
    SQLConnection other{String(ctx().driver())};
    openOther(other);
    conn->startTrans();
    EXPECT_TRUE(conn->inTransaction());
    GUARDED(exec("INSERT INTO t (id) VALUES (1)"));
    conn->rollbackTrans();
    EXPECT_FALSE(conn->inTransaction());
    GUARDED(EXPECT_EQ(seen(*conn), 0));
    conn->startTrans();
    GUARDED(exec("INSERT INTO t (id) VALUES (2)"));
    GUARDED(EXPECT_EQ(seen(other), 0) << "seen before the commit");
    conn->commitTrans();
    EXPECT_FALSE(conn->inTransaction());
    GUARDED(EXPECT_EQ(seen(*conn), 1));
    GUARDED(EXPECT_EQ(seen(other), 1));
    begin();
}

// A statement that succeeds outside a transaction keeps its work: after the connection closed,
// another one sees it. A driver that cannot run it outside a transaction refuses it.
TEST_F(Conformance, WorkOutsideATransactionIsKept) {
    createTable({});
    commit();
    ASSERT_FALSE(conn->inTransaction());
    std::string text;
    if (throwsSql(*conn, [&] { exec("INSERT INTO t (id) VALUES (5)"); }, nullptr, &text)) {
        EXPECT_NE(text.find(utf8(String(conn->handle()->serverTitle()))), std::string::npos) << text;
        if (conn->inTransaction())
            conn->rollbackTrans();
        GUARDED(EXPECT_EQ(seen(*conn), 0) << "a refused statement stored its row");
        begin();
        return;
    }
    EXPECT_FALSE(conn->inTransaction());
    GUARDED(conn->close());
    {
        SQLConnection other{String(ctx().driver())};
        openOther(other);
        GUARDED(EXPECT_EQ(seen(other), 1) << "gone when the connection closed");
    }
    GUARDED(conn->open(wide(ctx().sameDatabase(connStr))); ctx().joinSession(*conn));
    begin();
}

// A statement the server refuses: an SQLException with the server's text and eServerError; the
// connection goes on working (after a rollback where the failure spoilt the transaction), and its
// link is not taken for lost (a pool keeps it).
TEST_F(Conformance, RefusedStatementLeavesTheConnectionUsable) {
    createNamedRows();
    commit();
    begin();
    for (const char* sql : {"SELECT * FROM no_such_table", "SELEC 1"}) {
        SCOPED_TRACE(sql);
        SQLQuery q(conn);
        SQL::Error code = SQL::eNoError;
        std::string text;
        EXPECT_TRUE(throwsSql(*conn, [&] { q.execute(wide(sql)); }, &code, &text));
        EXPECT_EQ(code, SQL::eServerError) << text;
        EXPECT_NE(text.find(utf8(String(conn->handle()->serverTitle()))), std::string::npos) << text;
        EXPECT_FALSE(conn->isLinkGone()) << text;
        if (conn->inTransaction())
            conn->rollbackTrans();
        begin();
        EXPECT_EQ(count(), 3);
    }
}

// A statement that breaks a key or another constraint fails with the kind its server's codes give:
// a key met twice (PRIMARY KEY, UNIQUE, a unique index), a constraint the row breaks (NOT NULL,
// CHECK, a foreign key either way), or neither; written at once and through a prepared query. The
// codes are given, nothing is stored, and the connection goes on.
TEST_F(Conformance, FailureKindsComeFromTheServersCodes) {
    const std::string integer = ctx().columnType(Column::Int32);
    ctx().dropTable(*conn, "tc");
    ddl("CREATE TABLE t (id " + integer + " NOT NULL PRIMARY KEY, u " + integer + " UNIQUE, v " + integer +
        " NOT NULL, w " + integer + " CHECK (w > 0), x " + integer + ")");
    ddl("CREATE UNIQUE INDEX t_x ON t (x)");
    ddl("CREATE TABLE tc (id " + integer + " NOT NULL PRIMARY KEY, p " + integer + " REFERENCES t (id))");
    exec("INSERT INTO t (id, u, v, w, x) VALUES (1, 1, 1, 1, 1)");
    exec("INSERT INTO t (id, u, v, w, x) VALUES (2, 2, 2, 2, 2)");
    exec("INSERT INTO tc (id, p) VALUES (1, 1)");
    commit();
    begin();
    const struct {
        const char* key;
        const char* sql;
        SQL::FailureKind kind;
    } cases[] = {
        {"primary-key", "INSERT INTO t (id, u, v, w, x) VALUES (1, 3, 3, 3, 3)", SQL::failKeyConflict},
        {"unique", "INSERT INTO t (id, u, v, w, x) VALUES (3, 1, 3, 3, 3)", SQL::failKeyConflict},
        {"unique-index", "INSERT INTO t (id, u, v, w, x) VALUES (3, 3, 3, 3, 1)", SQL::failKeyConflict},
        {"primary-key-by-update", "UPDATE t SET id = 1 WHERE id = 2", SQL::failKeyConflict},
        {"not-null", "INSERT INTO t (id, u, v, w, x) VALUES (3, 3, NULL, 3, 3)", SQL::failConstraint},
        {"not-null-left-out", "INSERT INTO t (id, u, w, x) VALUES (3, 3, 3, 3)", SQL::failConstraint},
        {"not-null-by-update", "UPDATE t SET v = NULL WHERE id = 2", SQL::failConstraint},
        {"check", "INSERT INTO t (id, u, v, w, x) VALUES (3, 3, 3, 0, 3)", SQL::failConstraint},
        {"check-by-update", "UPDATE t SET w = -1 WHERE id = 2", SQL::failConstraint},
        {"foreign-key", "INSERT INTO tc (id, p) VALUES (2, 9)", SQL::failConstraint},
        {"foreign-key-referenced", "DELETE FROM t WHERE id = 1", SQL::failConstraint},
        {"no-such-table", "INSERT INTO no_such_table (id) VALUES (1)", SQL::failOther},
        {"no-such-column", "UPDATE t SET no_such_column = 1", SQL::failOther},
    };
    // The failure as the exception tells it, with its codes; the server's words stay with the connection
    // for the next reader (a caller looking for the column they name), the same at every read.
    const auto refused = [&](SQL::FailureKind kind, const std::function<void()>& run) {
        bool thrown = false;
        try {
            run();
        } catch (SQLException* e) {
            thrown = true;
            const std::string text = utf8(e->toStringAll());
            EXPECT_EQ(conn->handle()->errorCode(), SQL::eServerError) << text;
            EXPECT_EQ(e->failureKind(), kind) << text;
            if (kind != SQL::failOther) {
                EXPECT_TRUE(!e->sqlState().isEmpty() || e->nativeError() != 0) << text;
            }
            e->destroy();
            std::string reads[2];
            for (std::string& read : reads) {
                char buf[1024];
                size_t len = sizeof buf;
                EXPECT_TRUE(conn->handle()->getErrorMessage(buf, &len)) << text;
                read.assign(buf, len);
            }
            EXPECT_FALSE(reads[0].empty()) << text;
            EXPECT_EQ(reads[1], reads[0]);
            const std::string first = reads[0].substr(0, reads[0].find('\n'));
            EXPECT_NE(text.find(first), std::string::npos) << text << "\n" << reads[0];
        }
        EXPECT_TRUE(thrown);
        if (conn->inTransaction())
            conn->rollbackTrans();
        begin();
    };
    for (const auto& c : cases) {
        const std::string key = std::string("failure.") + c.key;
        if (missing(key))
            continue;
        // A Changed limit names the kind the driver can tell instead.
        const SQL::FailureKind kind = ctx().changedValue(key) == "constraint" ? SQL::failConstraint : c.kind;
        for (bool prepared : {false, true}) {
            SCOPED_TRACE(std::string(c.key) + (prepared ? " (prepared)" : ""));
            refused(kind, [&] {
                SQLQuery q(conn);
                if (prepared) {
                    q.prepare(wide(c.sql));
                    q.execute();
                } else {
                    conn->execute(wide(c.sql));
                }
            });
        }
    }
    // The row's values bound as parameters, a NULL too, on a statement just prepared and on one that ran
    // before with other values: the server refuses the row, as it refuses the same values written out.
    const struct {
        const char* key;
        int values[5];  // id, u, v, w, x; 0 is NULL
        SQL::FailureKind kind;
    } bound[] = {
        {"primary-key", {1, 3, 3, 3, 3}, SQL::failKeyConflict},
        {"not-null", {3, 3, 0, 3, 3}, SQL::failConstraint},
        {"check", {3, 3, 3, -1, 3}, SQL::failConstraint},
    };
    for (const auto& c : bound) {
        const std::string key = std::string("failure.") + c.key;
        if (missing(key))
            continue;
        const SQL::FailureKind kind = ctx().changedValue(key) == "constraint" ? SQL::failConstraint : c.kind;
        for (bool ranBefore : {false, true}) {
            SCOPED_TRACE(std::string(c.key) + (ranBefore ? " (bound after a row that went in)" : " (bound)"));
            refused(kind, [&] {
                SQLQuery q(conn);
                q.prepare(L"INSERT INTO t (id, u, v, w, x) VALUES (?, ?, ?, ?, ?)");
                if (ranBefore) {
                    for (size_t i = 0; i < 5; ++i)
                        q.params()[i].setValue((int32_t)(7 + (int)i));
                    q.execute();
                    exec("DELETE FROM t WHERE id = 7");
                }
                for (size_t i = 0; i < 5; ++i) {
                    if (c.values[i] == 0)
                        q.params()[i].setNull();
                    else
                        q.params()[i].setValue((int32_t)c.values[i]);
                }
                q.execute();
            });
        }
    }
    EXPECT_EQ(count(" WHERE id = 1 AND u = 1 AND v = 1 AND w = 1 AND x = 1"), 1);
    EXPECT_EQ(count(" WHERE id = 2 AND u = 2 AND v = 2 AND w = 2 AND x = 2"), 1);
    EXPECT_EQ(count(), 2);
    commit();
    ctx().dropTable(*conn, "tc");
    begin();
}

// Every typed getter that suits the column's type, on a NULL value: an SQLException (the driver's
// eValueIsNull), never a crash, in both variants.
TEST_F(Conformance, NullThroughEveryTypedGetter) {
    std::vector<Column> columns = {Column::Int32,  Column::Int64, Column::Float32,   Column::Float64,
                                   Column::Date,   Column::Time,  Column::TimeStamp, Column::ShortText,
                                   Column::Text,   Column::Blob};
    for (Column c : {Column::UInt64, Column::Numeric, Column::IntervalDs, Column::IntervalYm})
        if (!ctx().columnType(c).empty())
            columns.push_back(c);
    createTable(columns);
    exec("INSERT INTO t (id) VALUES (1)");
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT * FROM t"); q.fetch());
    ASSERT_FALSE(q.eof());
    using Getter = std::function<void(SQLField&)>;
    struct Named {
        const char* name;
        Getter get;
        std::vector<SQL::DataType> types;  // empty: every type
    };
    using T = SQL::DataType;
    const std::vector<T> ints = {SQL::typeInteger, SQL::typeNumeric};
    const std::vector<T> uints = {SQL::typeUInteger, SQL::typeNumeric};
    const std::vector<T> floats = {SQL::typeFloat, SQL::typeNumeric};
    const std::vector<T> texts = {SQL::typeNumeric, SQL::typeText, SQL::typeLongText, SQL::typeClob};
    const std::vector<T> bytes = {SQL::typeNumeric, SQL::typeText, SQL::typeLongText, SQL::typeClob,
                                  SQL::typeBinary, SQL::typeLongBinary, SQL::typeBlob};
    const Named getters[] = {
        {"getValue(int32)", [](SQLField& f) { int32_t v; f.getValue(v); }, ints},
        {"getValue(int64)", [](SQLField& f) { int64_t v; f.getValue(v); }, ints},
        {"getValue(uint64)", [](SQLField& f) { uint64_t v; f.getValue(v); }, uints},
        {"getValue(float)", [](SQLField& f) { float v; f.getValue(v); }, floats},
        {"getValue(double)", [](SQLField& f) { double v; f.getValue(v); }, floats},
        {"getValue(Date)", [](SQLField& f) { SQL::Date v; f.getValue(v); }, {SQL::typeDate}},
        {"getValue(Time)", [](SQLField& f) { SQL::Time v; f.getValue(v); }, {SQL::typeTime, SQL::typeTimeTz}},
        {"getValue(TimeStamp)", [](SQLField& f) { SQL::TimeStamp v; f.getValue(v); },
         {SQL::typeTimeStamp, SQL::typeTimeStampTz}},
        {"getValue(Interval)", [](SQLField& f) { SQL::Interval v; f.getValue(v); },
         {SQL::typeInterval, SQL::typeIntervalYm, SQL::typeIntervalDs}},
        {"getValue(String)", [](SQLField& f) { String v; f.getValue(v); }, texts},
        {"getValue(ByteString)", [](SQLField& f) { ByteString v; f.getValue(v, SQL::typeBinary); }, bytes},
        {"asBoolean", [](SQLField& f) { f.asBoolean(); }, {}},
        {"asInt32", [](SQLField& f) { f.asInt32(); }, {}},
        {"asInt64", [](SQLField& f) { f.asInt64(); }, {}},
        {"asSingle", [](SQLField& f) { f.asSingle(); }, {}},
        {"asDouble", [](SQLField& f) { f.asDouble(); }, {}},
        {"asDate", [](SQLField& f) { f.asDate(); }, {}},
        {"asTime", [](SQLField& f) { f.asTime(); }, {}},
        {"asDateTime", [](SQLField& f) { f.asDateTime(); }, {}},
        {"asInterval", [](SQLField& f) { f.asInterval(); }, {}},
        {"asString", [](SQLField& f) { f.asString(); }, {}},
        {"asStringF", [](SQLField& f) { f.asStringF(nullptr); }, {}},
        {"dataSize", [](SQLField& f) { f.dataSize(); }, {}},
    };
    for (size_t i = 1; i < q.fields().count(); ++i) {
        SQLField& f = q.fields()[i];
        SCOPED_TRACE(utf8(f.name()) + " " + utf8(String(f.dataTypeName())) + " " + utf8(String(f.serverDataTypeName())));
        EXPECT_TRUE(f.isNull());
        for (const Named& g : getters) {
            if (!g.types.empty() && std::find(g.types.begin(), g.types.end(), f.dataType()) == g.types.end())
                continue;
            SCOPED_TRACE(g.name);
            try {
                g.get(f);
                ADD_FAILURE() << "a NULL value was read without an error";
            } catch (SQLException* e) {
                e->destroy();
            }
        }
    }
}

// A date or time stamp read into a text buffer: the value's own text, where the driver keeps one
// (it then reads as the same date), or refused with eInvalidDataType; never the bytes of its record.
TEST_F(Conformance, DateReadAsTextIsItsTextOrRefused) {
    createTable({Column::Date, Column::TimeStamp});
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1, c2) VALUES (?, ?, ?)");
    ins.params()[0].setValue((int32_t)1);
    SQL::Date d = {2024, 2, 29};
    SQL::TimeStamp ts = {2024, 2, 29, 13, 14, 15, 0, INT16_MIN};
    ins.params()[1].setData(&d, sizeof d, SQL::typeDate, SQL::typeDate);
    ins.params()[2].setData(&ts, sizeof ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
    GUARDED(ins.execute());
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT c1, c2 FROM t"); q.fetch());
    ASSERT_FALSE(q.eof());
    const char* const starts[] = {"2024-02-29", "2024-02-29 13:14:15"};
    for (size_t i = 0; i < 2; ++i) {
        SQLField& f = q.fields()[i];
        SCOPED_TRACE(utf8(String(f.dataTypeName())) + " " + utf8(String(f.serverDataTypeName())));
        ByteString text;
        SQL::Error code = SQL::eNoError;
        if (throwsSql(*conn, [&] { f.getValue(text, SQL::typeText); }, &code)) {
            EXPECT_EQ(code, SQL::eInvalidDataType);
            continue;
        }
        const std::string got(text.data(), text.length());
        EXPECT_EQ(got.substr(0, strlen(starts[i])), starts[i]);
    }
}

// Text sent to a number column: the server refuses it (nothing stored), or it keeps the text and the
// typed getters refuse it, as they refuse a NULL; never another number ("true" as 0, "12abc" as 12).
TEST_F(Conformance, TextInANumberColumnIsRefusedOrNeverReadAsANumber) {
    SKIP_IF_MISSING("number.text");
    createTable({Column::Int64, Column::Float64});
    // With a NUL byte inside, a number before it and text after it.
    const std::string texts[] = {"true", "abc", "12abc", "1.5kg", "", std::string("12\0" "34", 5),
                                 std::string("1.5\0e3", 6)};
    struct Target {
        const char* column;
        std::function<void(SQLField&)> get;
    };
    const Target targets[] = {
        {"c1", [](SQLField& f) { int64_t v; f.getValue(v); }},
        {"c2", [](SQLField& f) { double v; f.getValue(v); }},
    };
    int id = 0;
    for (const Target& target : targets) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(target.column) + " '" + text + "'");
            ++id;
            SQLQuery ins(conn);
            ins.prepare(wide("INSERT INTO t (id, " + std::string(target.column) + ") VALUES (?, ?)"));
            ins.params()[0].setValue((int32_t)id);
            std::string error;
            // Refused when set, or when run.
            if (throwsSql(*conn, [&] {
                    ins.params()[1].setValue(String(wide(text)), SQL::typeText);
                    ins.execute();
                }, nullptr, &error)) {
                commit();
                begin();
                EXPECT_EQ(count(" WHERE id = " + std::to_string(id)), 0) << error;
                continue;
            }
            // A server may refuse it only when it is read.
            SQLQuery q(conn);
            if (throwsSql(*conn, [&] {
                    q.execute(wide("SELECT " + std::string(target.column) + " FROM t WHERE id = " +
                                   std::to_string(id)));
                    q.fetch();
                }))
                continue;
            ASSERT_FALSE(q.eof()) << "the statement storing it succeeded, but the row is not there";
            SQLField& f = q.fields()[0];
            // A server that keeps an empty text as NULL keeps it so here too.
            const bool emptyIsNull =
                text.empty() && (ctx().limit("text.empty-is-null") || missing("text.empty-is-not-null"));
            EXPECT_TRUE(!f.isNull() || emptyIsNull) << "the text was kept as NULL";
            if (!f.isNull()) {
                EXPECT_TRUE(throwsSql(*conn, [&] { target.get(f); })) << "the text was read as a number";
            }
        }
    }
}

// A CHAR(n) value is n characters at most: its text and the blanks that pad it, whatever the width
// of the characters in the connection's character set.
TEST_F(Conformance, FixedWidthTextIsItsCharacters) {
    ddl("CREATE TABLE t (id " + ctx().columnType(Column::Int32) + ", c1 CHAR(3))");
    const std::wstring values[] = {L"ab", L"äö", L"😀", L"abc"};
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1) VALUES (?, ?)");
    // A server whose CHAR(3) counts bytes refuses the wider characters: nothing is stored of them;
    // one that cuts a longer text (text.longer-than-declared changed to a shorter value) keeps
    // their whole characters that fit.
    const Limit* longer = ctx().limit("text.longer-than-declared");
    const bool cuts = longer && longer->kind == Limit::Changed &&
                      ctx().changedValue("text.longer-than-declared").size() < std::string("twelve chars").size();
    std::vector<std::wstring> stored;
    for (size_t i = 0; i < std::size(values); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(String(values[i].c_str()), SQL::typeText);
        if (!throwsSql(*conn, [&] { ins.execute(); }))
            stored.push_back(values[i]);
        commit();
        begin();
    }
    EXPECT_GE(stored.size(), 2u);
    EXPECT_EQ(count(), (int64_t)stored.size());
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT c1 FROM t ORDER BY id"));
    for (const std::wstring& value : stored) {
        GUARDED(q.fetch());
        ASSERT_FALSE(q.eof());
        std::wstring got;
        GUARDED({
            String text = q.fields()[0].asString();
            got.assign(text.data(), text.length());
        });
        EXPECT_LE(got.size(), 3u) << utf8(String(got.c_str()));
        std::wstring kept = cuts ? got.substr(0, got.find_last_not_of(L' ') + 1) : value;
        EXPECT_EQ(value.compare(0, kept.size(), kept), 0) << utf8(String(got.c_str()));
        EXPECT_EQ(got.substr(0, kept.size()), kept);
        EXPECT_EQ(got.find_first_not_of(L' ', kept.size()), std::wstring::npos) << utf8(String(got.c_str()));
    }
}

TEST_F(Conformance, PreparedSelectRunsAgainWithUnreadRows) {
    createNamedRows();
    SQLQuery q(conn);
    q.prepare(L"SELECT id FROM t WHERE id >= ? ORDER BY id");
    for (int from : {1, 2, 1, 3}) {
        q.params()[0].setValue((int32_t)from);
        GUARDED(q.execute(); q.fetch());
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fields()[0].asInt32(), from);  // the other rows stay unread
    }
    // Read to the end once, then again from the start.
    q.params()[0].setValue((int32_t)1);
    std::vector<int> ids;
    GUARDED(q.execute(); for (q.fetch(); !q.eof(); q.fetch()) ids.push_back(q.fields()[0].asInt32()));
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
}

// A query closed before its last row was read, and one still open with unread rows while another
// statement runs: the connection stays usable either way (or refuses the statement, never hangs).
TEST_F(Conformance, QueryClosedWithUnreadRows) {
    createNamedRows();
    {
        SQLQuery q(conn);
        GUARDED(q.execute(L"SELECT id FROM t ORDER BY id"); q.fetch());
        ASSERT_FALSE(q.eof());
    }
    GUARDED(EXPECT_EQ(count(), 3));
    SQLQuery idle(conn);
    GUARDED(idle.prepare(L"SELECT COUNT(*) FROM t"));
    std::unique_ptr<SQLQuery> open(ZRN_APP_NEW SQLQuery(conn));
    GUARDED(open->execute(L"SELECT id FROM t ORDER BY id"); open->fetch());
    ASSERT_FALSE(open->eof());
    // Beside it, a statement run directly and one prepared: each runs or is refused.
    std::string text;
    if (throwsSql(*conn, [&] { exec("UPDATE t SET id = id WHERE id = 1"); }, nullptr, &text))
        std::cout << "statement beside an open query refused: " << text << "\n";
    if (throwsSql(*conn, [&] { count(); }, nullptr, &text))
        std::cout << "query beside an open query refused: " << text << "\n";
    if (throwsSql(*conn, [&] { idle.execute(); }, nullptr, &text))
        std::cout << "prepared query beside an open query refused: " << text << "\n";
    open.reset();
    GUARDED(idle.execute(); idle.fetch(); EXPECT_EQ(idle.fields()[0].asInt64(), 3); idle.fetch());
    EXPECT_TRUE(idle.eof());
    GUARDED(exec("UPDATE t SET id = id WHERE id = 1"));
    GUARDED(EXPECT_EQ(count(), 3));
}

// A prepared SELECT * run again after the table gained a column: the values read are those of the
// new run (the wrappers never point into a freed field array).
TEST_F(Conformance, PreparedSelectRunsAgainAfterSchemaChange) {
    createNamedRows();
    SQLQuery q(conn);
    GUARDED(q.prepare(L"SELECT * FROM t ORDER BY id"); q.execute(); q.fetch());
    ASSERT_EQ(q.fields().count(), 2u);
    EXPECT_EQ(utf8(q.fields()[1].asString()), "a");
    q.fetch();  // a row left unread
    std::string text;
    bool failed = throwsSql(*conn, [&] {
        ddl(ctx().addColumn("extra", Column::Int32));
        exec("UPDATE t SET extra = id * 10");
        q.execute();
        q.fetch();
    }, nullptr, &text);
    if (failed) {
        // A driver may refuse the old statement on the new table; it must say so, not crash.
        EXPECT_FALSE(text.empty());
        return;
    }
    ASSERT_FALSE(q.eof());
    // Either the columns of the statement as prepared or those of the new table, read whole.
    ASSERT_GE(q.fields().count(), 2u);
    EXPECT_EQ(q.fields()[0].asInt32(), 1);
    EXPECT_EQ(utf8(q.fields()[1].asString()), "a");
    if (q.fields().count() == 3) {
        EXPECT_EQ(q.fields()[2].asInt32(), 10);
    }
    // A new prepare sees the new column.
    SQLQuery again(conn);
    GUARDED(again.prepare(L"SELECT * FROM t ORDER BY id"); again.execute(); again.fetch());
    ASSERT_EQ(again.fields().count(), 3u);
    EXPECT_EQ(again.fields()[2].asInt32(), 10);
}

TEST_F(Conformance, StatementsReturningRowsOfEachKind) {
    createNamedRows();
    for (const RowStatement& s : ctx().rowStatements()) {
        if (missing("rows." + s.kind)) {
            std::cout << "rows." << s.kind << ": " << reason("rows." + s.kind) << "\n";
            continue;
        }
        SCOPED_TRACE(s.kind + ": " + s.sql);
        SQLQuery q(conn);
        std::vector<int> ids;
        int rows = 0;
        std::string text;
        bool failed = throwsSql(*conn, [&] {
            q.execute(wide(s.sql));
            for (q.fetch(); !q.eof(); q.fetch(), ++rows) {
                ASSERT_GE(q.fields().count(), 1u);
                if (s.returnsTableRows)
                    ids.push_back(q.fields()[0].asInt32());
                else if (!q.fields()[0].isNull())
                    q.fields()[0].asString();
            }
        }, nullptr, &text);
        EXPECT_FALSE(failed) << text;
        EXPECT_GE(rows, 1);
        if (s.returnsTableRows) {
            EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
        }
    }
}

// The SELECTs the cases run work with or without an explicit transaction.
TEST_F(Conformance, SelectInAndOutOfATransaction) {
    createNamedRows();
    commit();
    for (bool inTrans : {false, true}) {
        if (inTrans)
            conn->startTrans();
        else if (ctx().needsTransaction())
            continue;
        SQLQuery q(conn);
        int rows = 0;
        GUARDED(q.execute(L"SELECT id FROM t"); for (q.fetch(); !q.eof(); q.fetch()) ++rows);
        EXPECT_EQ(rows, 3) << (inTrans ? "in" : "out of") << " a transaction";
        if (inTrans)
            conn->commitTrans();
    }
}

// The connection reports the transaction state the server has, also after a text of several
// statements that ends the transaction it began in.
TEST_F(Conformance, TransactionStateAfterStatementTexts) {
    SKIP_IF_MISSING("transaction.state-after-text");
    createNamedRows();
    commit();
    conn->startTrans();
    EXPECT_TRUE(conn->inTransaction());
    exec("INSERT INTO t (id, c1) VALUES (7, 'g')");
    if (!missing("transaction.multi-statement")) {
        GUARDED(exec(ctx().insertAndCommit()));
        EXPECT_FALSE(conn->inTransaction());
        // Nothing is open: a new transaction starts and ends normally.
        GUARDED(conn->startTrans(); conn->rollbackTrans());
        EXPECT_EQ(count(" WHERE id IN (7, 9)"), 2);
    } else {
        GUARDED(exec("COMMIT"));
        EXPECT_FALSE(conn->inTransaction());
        GUARDED(conn->startTrans(); conn->rollbackTrans());
        begin();
        EXPECT_EQ(count(" WHERE id = 7"), 1);
    }
}

// A text holding COMMIT, END or ';' inside a body, a literal, a name or a comment ends no
// transaction: after it the transaction is still open, and a rollback leaves nothing of it nor of
// what came before it. Limits are keyed "keep.<kind>".
TEST_F(Conformance, TextsThatEndNoTransaction) {
    createTable({Column::Text});
    commit();
    for (const KeepingText& k : ctx().keepingTexts()) {
        SCOPED_TRACE(k.kind + ": " + k.sql);
        if (!k.setup.empty())
            GUARDED(ddl(k.setup); commit());
        conn->startTrans();
        GUARDED(exec("INSERT INTO t (id) VALUES (1)"));
        // A driver that refuses the text (declared) leaves the transaction as it was too.
        const Limit* l = ctx().limit("keep." + k.kind);
        std::string text;
        const bool refused = throwsSql(*conn, [&] { exec(k.sql); }, nullptr, &text);
        EXPECT_EQ(refused, l && l->kind == Limit::Refused) << text;
        EXPECT_TRUE(conn->inTransaction());
        GUARDED(conn->rollbackTrans());
        EXPECT_FALSE(conn->inTransaction());
        begin();
        GUARDED(EXPECT_EQ(count(), 0));
        commit();
        if (!k.cleanup.empty())
            GUARDED(ddl(k.cleanup); commit());
    }
    begin();
}

// A marker after a literal, a quoted name or a comment of the dialect that holds marker characters
// and quotes takes its value: the statement returns the one row of the bound id. A value written
// through a statement whose comment holds a quote arrives. Limits are keyed "marker.<kind>" and
// "marker.update" (Refused: the client refuses the text, and nothing is written).
TEST_F(Conformance, MarkersAfterLiteralsNamesAndComments) {
    createNamedRows();
    for (const MarkerText& m : ctx().markerTexts()) {
        SCOPED_TRACE(m.kind + ": " + m.sql);
        SQLQuery q(conn);
        const Limit* l = ctx().limit("marker." + m.kind);
        if (l && l->kind == Limit::Refused) {
            EXPECT_TRUE(throwsSql(*conn, [&] {
                q.prepare(wide(m.sql));
                q.params()[0].setValue((int32_t)2);
                q.execute();
            })) << l->reason;
            continue;
        }
        GUARDED(q.prepare(wide(m.sql)));
        ASSERT_EQ(q.params().count(), 1u);
        q.params()[0].setValue((int32_t)2);
        GUARDED(q.execute());
        GUARDED(q.fetch());
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.fields()[0].asInt32(), 2);
        GUARDED(q.fetch());
        EXPECT_TRUE(q.eof());
    }
    SQLQuery upd(conn);
    auto update = [&] {
        upd.prepare(L"UPDATE t /* don't touch id */ SET c1 = ? WHERE id = 1");
        ASSERT_EQ(upd.params().count(), 1u);
        upd.params()[0].setValue(String(L"new"), SQL::typeText);
        upd.execute();
    };
    const Limit* l = ctx().limit("marker.update");
    const bool refused = l && l->kind == Limit::Refused;
    if (refused) {
        EXPECT_TRUE(throwsSql(*conn, update)) << l->reason;
    } else {
        GUARDED(update());
        EXPECT_EQ(upd.affectedRows(), 1);
    }
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT c1 FROM t WHERE id = 1"));
    GUARDED(q.fetch());
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(utf8(q.fields()[0].asString()), refused ? "a" : "new");
}

// A marker that no parameter fills, and a parameter the statement has no marker for (the SQL
// layer's count handed to the driver differs from the text's): the driver refuses the statement,
// at its preparation or its execution, and nothing is written.
TEST_F(Conformance, UnboundMarkerAndSurplusParameterFail) {
    createNamedRows();
    commit();
    begin();
    SQLQuery q(conn);
    SQL::Query* h = q.handle();
    auto runs = [&](const char* text, size_t markers) {
        String rewritten;
        StringArray names(0);
        SQLQuery::__sql_transform__(wide(text), h->placeholder(), rewritten, names, h->sqlLexis());
        const std::string bytes = utf8(rewritten);
        return h->prepare(bytes.data(), bytes.size(), markers) && h->execute();
    };
    EXPECT_FALSE(runs("UPDATE t SET c1 = ? WHERE id = 1", 0)) << "an unbound marker";
    EXPECT_FALSE(runs("UPDATE t SET c1 = 'x' WHERE id = 1", 1)) << "a surplus parameter";
    if (conn->inTransaction())
        GUARDED(conn->rollbackTrans());
    begin();
    SQLQuery check(conn);
    GUARDED(check.execute(L"SELECT c1 FROM t WHERE id = 1"));
    GUARDED(check.fetch());
    ASSERT_FALSE(check.eof());
    EXPECT_EQ(utf8(check.fields()[0].asString()), "a");
}

// A name written twice is one parameter whose value reaches both places, set by name or by
// position, whatever the driver's placeholders (one per name or one per place).
TEST_F(Conformance, NameWrittenTwiceIsOneParameter) {
    createNamedRows();
    for (bool byName : {true, false}) {
        SCOPED_TRACE(byName ? "by name" : "by position");
        SQLQuery q(conn);
        GUARDED(q.prepare(L"UPDATE t SET c1 = :v WHERE id = :id AND c1 <> :v"));
        ASSERT_EQ(q.params().count(), 2u);
        EXPECT_EQ(utf8(q.params()[0].name()), "v");
        EXPECT_EQ(utf8(q.params()[1].name()), "id");
        SQLParam& v = byName ? q.params().byName(L"v") : q.params()[0];
        SQLParam& id = byName ? q.params().byName(L"id") : q.params()[1];
        v.setValue(String(byName ? L"x" : L"y"), SQL::typeText);
        id.setValue((int32_t)2);
        GUARDED(q.execute());
        EXPECT_EQ(q.affectedRows(), 1);
        SQLQuery check(conn);
        GUARDED(check.execute(L"SELECT c1 FROM t WHERE id = 2"));
        GUARDED(check.fetch());
        ASSERT_FALSE(check.eof());
        EXPECT_EQ(utf8(check.fields()[0].asString()), byName ? "x" : "y");
    }
}

// A name at several places takes each value at every place, however it is set, on a statement run
// again: a long text and bytes, NULL after them, an empty text, a stream (read once) and a short
// value after it. No place keeps the value of the run before.
TEST_F(Conformance, NameAtSeveralPlacesTakesEveryValue) {
    SKIP_IF_MISSING("blob.plain-insert");
    createTable({Column::Text, Column::Text, Column::Blob, Column::Blob});
    std::wstring longText;
    for (size_t i = 0; longText.size() < 100000; ++i)
        longText += L"Grüße мир " + std::to_wstring(i) + L" ";
    std::string longBytes(200000, '\0');
    for (size_t i = 0; i < longBytes.size(); ++i)
        longBytes[i] = (char)(i * 7 + i / 251);
    enum How { Plain, Null, Stream };
    const struct {
        How how;
        std::wstring text;
        std::string bytes;
    } rows[] = {
        {Plain, longText, longBytes}, {Null, L"", ""},         {Plain, L"", std::string(1, '\0')},
        {Stream, longText, longBytes}, {Plain, L"x", "\x01"}, {Stream, L"y", ""},
        {Null, L"", ""},
    };
    SQLQuery ins(conn);
    GUARDED(ins.prepare(L"INSERT INTO t (id, c1, c2, c3, c4) VALUES (:id, :v, :v, :b, :b)"));
    ASSERT_EQ(ins.params().count(), 3u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        ins.params().byName(L"id").setValue((int32_t)i);
        SQLParam& v = ins.params().byName(L"v");
        SQLParam& b = ins.params().byName(L"b");
        const std::string utf8Text = utf8Of(rows[i].text);
        const ByteString text(utf8Text.data(), utf8Text.size());
        const ByteString bytes(rows[i].bytes.data(), rows[i].bytes.size());
        BytesInputStream textIn(text), bytesIn(bytes);
        switch (rows[i].how) {
        case Plain:
            v.setValue(String(rows[i].text.c_str(), rows[i].text.size()), SQL::typeText);
            b.setValue(bytes, SQL::typeBlob);
            break;
        case Null:
            v.setNull();
            b.setNull();
            break;
        case Stream:
            v.setValue(textIn, text.length(), SQL::typeText);
            b.setValue(bytesIn, bytes.length(), SQL::typeBlob);
            break;
        }
        GUARDED(ins.execute());
    }
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT id, c1, c2, c3, c4 FROM t ORDER BY id"));
    for (size_t i = 0; i < std::size(rows); ++i) {
        GUARDED(q.fetch());
        ASSERT_FALSE(q.eof()) << i;
        EXPECT_EQ(q.fields()[0].asInt32(), (int32_t)i);
        for (size_t c = 1; c <= 4; ++c) {
            SCOPED_TRACE("row " + std::to_string(i) + " c" + std::to_string(c));
            const bool isText = c <= 2;
            if (rows[i].how == Null || (isText && rows[i].text.empty() && missing("text.empty-is-not-null"))) {
                EXPECT_TRUE(q.fields()[c].isNull());
                continue;
            }
            ASSERT_FALSE(q.fields()[c].isNull());
            if (isText) {
                GUARDED(EXPECT_TRUE(utf8(q.fields()[c].asString()) == utf8Of(rows[i].text)));
            } else {
                std::string got(q.fields()[c].dataSize(), '\0');
                size_t size = got.size();
                GUARDED(q.fields()[c].getData(got.data(), &size, SQL::typeBinary));
                got.resize(size);
                EXPECT_TRUE(got == rows[i].bytes) << got.size() << " bytes";
            }
        }
    }
    GUARDED(q.fetch());
    EXPECT_TRUE(q.eof());
}

// ---- generated marker statements ----

// A generated statement: what the application writes, the same statement in the markers the server
// (or the client library) takes itself, and its parameters.
struct GeneratedStatement {
    std::string app;
    std::string server;
    std::vector<std::string> names;   // each parameter's name ("" for a bare '?')
    std::vector<std::string> values;  // each parameter's value
    std::vector<bool> isText;         // bound as text, else as an integer
    std::vector<size_t> serverPlaces; // for each marker of the server's text, its parameter
};

// Select lists of the dialect's literals, quoted names, comments, operators and markers of every
// style (a name sometimes written twice), from a fixed seed.
class MarkerStatementGenerator {
public:
    MarkerStatementGenerator(const MarkerDialect& d, uint32_t seed) : __d(d), __rng(seed) {}

    GeneratedStatement next() {
        __s = GeneratedStatement();
        __styles.clear();
        __afterMarker = false;
        append("SELECT", "SELECT");
        gap(true);
        const size_t items = 1 + pick(4);
        for (size_t i = 0; i < items; ++i) {
            if (i > 0) {
                if (pick(2))
                    gap(false);
                append(",", ",");
                if (pick(2))
                    gap(false);
            }
            if (pick(10) < 7)
                markerItem();
            else
                plainItem();
        }
        if (!__d.from.empty() || pick(2))
            gap(true);
        append(__d.from, __d.from);
        return __s;
    }

private:
    enum Style { Bare, ColonName, DollarName, DollarNumber, ColonNumber, QuestionNumber, kStyles };

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(__rng); }
    static bool wordChar(char c) { return isalnum((unsigned char)c) || c == '_' || c == '$' || (unsigned char)c >= 0x80; }

    // Appends text; a blank first where the marker written last would run on into it: a name into
    // a word (or, in SQLite, into "::" and "(...)"), a bare '?' into digits where ?NNN is a marker.
    // A bare '?' before a word is left so: the SQL layer must keep them apart itself.
    void append(const std::string& app, const std::string& server) {
        if (app.empty())
            return;
        if (__afterMarker) {
            const char c = app[0];
            const bool appBlank = __afterBare ? __d.numberedQuestion && isdigit((unsigned char)c)
                                              : wordChar(c) || (__d.numberedQuestion && (c == '(' || c == ':'));
            if (appBlank)
                __s.app += ' ';
            if (__d.native == MarkerDialect::SameText ? appBlank : wordChar(c))
                __s.server += ' ';
            __afterMarker = false;
        }
        __s.app += app;
        __s.server += __d.native == MarkerDialect::SameText ? app : server;
    }

    void gap(bool needed) {
        const TextPair& g = __d.gaps[pick(__d.gaps.size())];
        if (!needed && pick(2) == 0)
            return;
        append(g.app, g.server.empty() ? g.app : g.server);
    }

    void plainItem() {
        const TextPair& it = __d.items[pick(__d.items.size())];
        append(it.app, it.server.empty() ? it.app : it.server);
    }

    void markerItem() {
        const bool text = pick(3) == 0;
        const std::vector<std::string>& forms = text ? __d.textForms : __d.intForms;
        std::string form = !text && !__d.commentEndOperators.empty() && pick(4) == 0 ? commentEndForm()
                                                                                     : forms[pick(forms.size())];
        // A form marked '!' holds its marker where ':' would not be one (a subscript).
        const bool noColon = !form.empty() && form[0] == '!';
        if (noColon)
            form.erase(0, 1);
        const size_t at = form.find("%M");
        append(form.substr(0, at), form.substr(0, at));
        marker(param(text, noColon));
        const std::string rest = form.substr(at + 2);
        append(rest, rest);
    }

    // An operator right after the "*/" of a comment holding statement text, or right before one's
    // opening, the marker inside or outside the comment.
    std::string commentEndForm() {
        const std::string& op = __d.commentEndOperators[pick(__d.commentEndOperators.size())];
        switch (pick(4)) {
        case 0: return "/*! 7*/" + op + "%M";
        case 1: return "/*!40001 %M*/" + op + "3";
        case 2: return "%M" + op + "/*!100000 5*/";
        default: return "(/*M!100000 %M */" + op + "/*! 2*/)";
        }
    }

    // A parameter of that kind written before (not a bare one), or a new one.
    size_t param(bool text, bool noColon) {
        std::vector<size_t> named;
        for (size_t k = 0; k < __styles.size(); ++k) {
            if (__s.isText[k] == text && __styles[k] != Bare &&
                !(noColon && (__styles[k] == ColonName || __styles[k] == ColonNumber)))
                named.push_back(k);
        }
        if (!named.empty() && pick(3) == 0)
            return named[pick(named.size())];
        const size_t k = __s.names.size();
        Style style;
        do {
            style = (Style)pick(kStyles);
        } while ((style == QuestionNumber && !__d.numberedQuestion) ||
                 (noColon && (style == ColonName || style == ColonNumber)));
        std::string name;
        if (style == ColonName || style == DollarName)
            name = std::string(pick(2) ? "p" : "v_") + std::to_string(k);
        else if (style != Bare)
            name = std::to_string(k + 1);
        __styles.push_back(style);
        __s.names.push_back(name);
        __s.isText.push_back(text);
        static const char* const texts[] = {"abc", "it's", "a:b", "?", "$1", "x y"};
        __s.values.push_back(text ? texts[pick(6)] : std::to_string(pick(100)));
        return k;
    }

    void marker(size_t k) {
        const Style style = __styles[k];
        static const char prefix[] = {'?', ':', '$', '$', ':', '?'};
        const std::string app = style == Bare ? "?" : std::string(1, prefix[style]) + __s.names[k];
        // A '$' after a word would join it, a ':' after a ':' would make a cast.
        const char last = __s.app.empty() ? ' ' : __s.app.back();
        const std::string before = (app[0] == '$' && wordChar(last)) || (app[0] == ':' && last == ':') ? " " : "";
        __s.app += before + app;
        const char slast = __s.server.empty() ? ' ' : __s.server.back();
        const bool first = std::find(__s.serverPlaces.begin(), __s.serverPlaces.end(), k) == __s.serverPlaces.end();
        switch (__d.native) {
        case MarkerDialect::SameText:
            __s.server += before + app;
            if (first)
                __s.serverPlaces.push_back(k);
            break;
        case MarkerDialect::Numbered:
            __s.server += (wordChar(slast) ? " $" : "$") + std::to_string(k + 1);
            if (first)
                __s.serverPlaces.push_back(k);
            break;
        case MarkerDialect::EachPlace:
            // (psqlODBC takes no '?' right after a word for a marker.)
            __s.server += slast == '?' || wordChar(slast) ? " ?" : "?";
            __s.serverPlaces.push_back(k);
            break;
        case MarkerDialect::EachPlaceNumbered:
            __s.serverPlaces.push_back(k);
            __s.server += (wordChar(slast) || slast == ':' ? " :" : ":") + std::to_string(__s.serverPlaces.size());
            break;
        }
        __afterMarker = true;
        __afterBare = style == Bare;
    }

    const MarkerDialect& __d;
    std::mt19937 __rng;
    GeneratedStatement __s;
    std::vector<Style> __styles;
    bool __afterMarker = false;  // the marker written last has no text after it yet
    bool __afterBare = false;
};
// A value of the current row as text (both sides read their fields alike).
std::string rawValue(SQL::Field* f) {
    size_t size = 0;
    if (!f->getNull(&size))
        return "<unreadable>";
    if (size == (size_t)-1)
        return "NULL";
    switch (f->dataType()) {
    case SQL::typeInteger: {
        int64_t v = 0;
        size_t n = sizeof v;
        return f->getData(&v, &n, SQL::typeInteger) ? std::to_string(v) : "<unreadable>";
    }
    case SQL::typeUInteger: {
        uint64_t v = 0;
        size_t n = sizeof v;
        return f->getData(&v, &n, SQL::typeUInteger) ? std::to_string(v) : "<unreadable>";
    }
    case SQL::typeFloat: {
        double v = 0;
        size_t n = sizeof v;
        if (!f->getData(&v, &n, SQL::typeFloat))
            return "<unreadable>";
        char buf[40];
        snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
    }
    default: {
        std::string buf(size + 1, '\0');
        size_t n = buf.size();
        if (!f->getData(buf.data(), &n, SQL::typeText))
            return "<unreadable>";
        buf.resize(std::min(n, size));
        return buf;
    }
    }
}

// Runs the prepared (and bound) query; its rows, or false.
bool runRows(SQL::Query* h, std::vector<std::string>& rows) {
    if (!h->execute())
        return false;
    for (int guard = 0; guard < 10; ++guard) {
        if (!h->fetch())
            return false;
        if (h->eof())
            return true;
        std::string row;
        for (size_t i = 0; i < h->fieldCount(); ++i) {
            SQL::Field* f = nullptr;
            row += (h->getField(i, &f) ? rawValue(f) : "<no field>") + "|";
        }
        rows.push_back(row);
    }
    return true;
}

// Each generated statement runs twice: its server text through the driver alone (the server, or
// the client library, reads its own markers), and the application's text through the SQL layer.
// Both are refused, or both take the same number of parameters and return the same rows; the
// server refuses few of them, so most compare values.
TEST_F(Conformance, MarkersReadAsTheServerReadsThem) {
    const MarkerDialect d = ctx().markerDialect();
    MarkerStatementGenerator gen(d, 20261216);
    const int kStatements = 2000;
    int refused = 0, failures = 0;
    std::string refusals;  // the first ones, for the message
    SQLQuery ref(conn);
    SQLQuery app(conn);
    auto recover = [&] {
        try {
            if (conn->inTransaction())
                conn->rollbackTrans();
            begin();
        } catch (SQLException* e) {
            e->destroy();
        }
    };
    for (int i = 0; i < kStatements && failures < 10; ++i) {
        const GeneratedStatement g = gen.next();
        std::vector<std::string> refRows, appRows;
        SQL::Query* h = ref.handle();
        bool refOk = h->prepare(g.server.data(), g.server.size(), g.serverPlaces.size());
        // The driver may keep the values' addresses until it runs the statement.
        std::vector<int32_t> numbers(g.serverPlaces.size());
        if (refOk) {
            for (size_t p = 0; p < g.serverPlaces.size() && refOk; ++p) {
                SQL::Param* param = nullptr;
                const size_t k = g.serverPlaces[p];
                const std::string& v = g.values[k];
                numbers[p] = g.isText[k] ? 0 : std::stoi(v);
                refOk = h->getParam(p, &param) &&
                        (g.isText[k] ? param->setData(const_cast<char*>(v.data()), v.size(), SQL::typeText, SQL::typeText)
                                     : param->setData(&numbers[p], sizeof numbers[p], SQL::typeInteger, SQL::typeInteger));
            }
            refOk = refOk && runRows(h, refRows);
        }
        if (!refOk) {
            if (++refused <= 3) {
                SQLException* e = ZRN_NEW SQLException(conn, (Exception*)NULL);
                refusals += "\n  " + g.server + "\n    " + utf8(e->toStringAll());
                e->destroy();
            }
            recover();
        }
        std::string why;
        size_t count = (size_t)-1;
        const bool appOk = !throwsSql(*conn, [&] {
            app.prepare(wide(g.app));
            count = app.params().count();
            if (count != g.names.size())
                return;
            for (size_t k = 0; k < count; ++k) {
                SQLParam& param = !g.names[k].empty() && (i + k) % 2 ? app.params().byName(wide(g.names[k]).data())
                                                                     : app.params()[k];
                if (g.isText[k])
                    param.setValue(wide(g.values[k]), SQL::typeText);
                else
                    param.setValue((int32_t)std::stoi(g.values[k]));
            }
            app.execute();
            for (app.fetch(); !app.eof() && appRows.size() < 10; app.fetch()) {
                std::string row;
                for (size_t f = 0; f < app.fields().count(); ++f)
                    row += rawValue(app.fields()[f].handle()) + "|";
                appRows.push_back(row);
            }
        }, nullptr, &why);
        if (!appOk)
            recover();
        const bool same = refOk ? appOk && count == g.names.size() && appRows == refRows : !appOk;
        if (!same) {
            ++failures;
            std::string got;
            for (const std::string& r : appRows)
                got += r + " ";
            std::string want;
            for (const std::string& r : refRows)
                want += r + " ";
            ADD_FAILURE() << "statement " << i << ":\n  application: " << g.app << "\n  server:      " << g.server
                          << "\n  server " << (refOk ? "rows " + want : "refused") << "\n  layer  "
                          << (appOk ? std::to_string(count) + " parameters (" + std::to_string(g.names.size()) +
                                          " expected), rows " + got
                                    : "refused: " + why);
        }
    }
    RecordProperty("refused", refused);
    EXPECT_LT(refused, kStatements / 4) << "the server refuses too many generated statements to compare their values, as:" << refusals;
}

// Keys the driver does not take: a string that connects goes on; where the open fails, its message
// names them beside the keys the driver takes, never their values.
TEST_F(Conformance, UnknownConnectionStringKeys) {
    SKIP_IF_MISSING("open.unknown-keys");
    const std::string unknown = ";NO_SUCH_KEY=zqv1;Pwd2 = zqv2";
    SQLConnection other(String(ctx().driver()));
    GUARDED(other.open(wide(ctx().sameDatabase(connStr) + unknown)));
    const std::string nowhere =
        std::regex_replace(connStr, std::regex("DATABASE=[^;]*", std::regex::icase), "DATABASE=/nonexistent-zrn/no/such.db");
    for (const std::string& s : {nowhere + unknown, nowhere}) {
        SQLConnection failed(String(ctx().driver()));
        std::string err;
        ASSERT_TRUE(throwsSql(failed, [&] { failed.open(wide(s)); }, nullptr, &err)) << s;
        const size_t note = err.find("(keys this driver does not take: NO_SUCH_KEY, PWD2; it takes DRIVER, ");
        if (s == nowhere) {
            // Every key of the working string is one the driver takes.
            EXPECT_EQ(err.find("keys this driver"), std::string::npos) << err;
            continue;
        }
        ASSERT_NE(note, std::string::npos) << err;
        // Neither in the note nor in the string shown after it.
        EXPECT_EQ(err.find("zqv"), std::string::npos) << err;
    }
}

TEST_F(Conformance, LongColumnNames) {
    // 300 characters, or as long as the server takes names.
    size_t length = std::min<size_t>(300, ctx().longestName());
    std::string name(length, 'x');
    name.front() = 'n';
    name.back() = 'z';
    ddl("CREATE TABLE t (" + name + " " + ctx().columnType(Column::Int32) + ")");
    exec("INSERT INTO t VALUES (5)");
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT * FROM t"); q.fetch());
    ASSERT_FALSE(q.eof());
    std::string got = utf8(q.fields()[0].name());
    EXPECT_EQ(got.size(), name.size());
    EXPECT_TRUE(strcasecmp(got.c_str(), name.c_str()) == 0) << got;
    EXPECT_EQ(q.fields()[0].asInt32(), 5);
}

// A text longer than its column: refused with an error, nothing stored; or, where the server does
// not check the declared size, stored whole; or, where it cuts the text to the column, stored cut.
TEST_F(Conformance, ValueLongerThanTheDeclaredSize) {
    createTable({Column::ShortText});
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1) VALUES (?, ?)");
    ins.params()[0].setValue((int32_t)1);
    ins.params()[1].setValue(String(L"twelve chars"), SQL::typeText);
    const Limit* l = ctx().limit("text.longer-than-declared");
    if (l && l->kind == Limit::Changed) {
        GUARDED(ins.execute());
        SQLQuery q(conn);
        GUARDED(q.execute(L"SELECT c1 FROM t"); q.fetch());
        EXPECT_EQ(utf8(q.fields()[0].asString()), ctx().changedValue("text.longer-than-declared")) << l->reason;
        return;
    }
    std::string text;
    EXPECT_TRUE(throwsSql(*conn, [&] { ins.execute(); }, nullptr, &text));
    EXPECT_FALSE(text.empty());
    commit();
    begin();
    EXPECT_EQ(count(), 0);
}

// The text of a float reads back as the same number.
TEST_F(Conformance, FloatTextReadsBackAsTheSameNumber) {
    SKIP_IF_MISSING("float.text-round-trip");
    createTable({Column::Float64, Column::Float32});
    const double doubles[] = {3.14, 0.1, 1.0 / 3, 2.5e-300, -1e300, 123456789.125, 1e21, 5e-324};
    const float singles[] = {3.14f, 0.1f, 1.0f / 3, 1e-30f, -3e38f, 16777216.0f, 1e-45f, 0.5f};
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1, c2) VALUES (?, ?, ?)");
    for (int i = 0; i < (int)std::size(doubles); ++i) {
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setValue(doubles[i]);
        ins.params()[2].setValue(singles[i]);
        GUARDED(ins.execute());
    }
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT id, c1, c2 FROM t ORDER BY id"));
    for (int i = 0; i < (int)std::size(doubles); ++i) {
        GUARDED(q.fetch());
        ASSERT_FALSE(q.eof());
        std::string d = utf8(q.fields()[1].asString());
        std::string f = utf8(q.fields()[2].asString());
        EXPECT_EQ(strtod(d.c_str(), nullptr), doubles[i]) << d;
        EXPECT_EQ(strtof(f.c_str(), nullptr), singles[i]) << f;
        EXPECT_EQ(q.fields()[1].asDouble(), doubles[i]);
    }
}

// A numeric NaN (where the server has one) read as an integer is out of range, never 0.
TEST_F(Conformance, NumericNaNAsAnInteger) {
    SKIP_IF_MISSING("numeric.nan");
    if (ctx().columnType(Column::Numeric).empty())
        GTEST_SKIP() << "no numeric column";
    createTable({Column::Numeric});
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t (id, c1) VALUES (1, ?)");
    ins.params()[0].setValue(L"NaN", 3, SQL::typeNumeric);
    GUARDED(ins.execute());
    SQLQuery q(conn);
    GUARDED(q.execute(L"SELECT c1 FROM t"); q.fetch());
    for (int width : {4, 8}) {
        SQL::Error code = SQL::eNoError;
        EXPECT_TRUE(throwsSql(*conn, [&] {
            if (width == 4) {
                int32_t v;
                q.fields()[0].getValue(v);
            } else {
                int64_t v;
                q.fields()[0].getValue(v);
            }
        }, &code)) << width;
        EXPECT_EQ(code, SQL::eOutOfRange) << width;
    }
}

}  // namespace
