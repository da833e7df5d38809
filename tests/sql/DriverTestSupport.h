// Helpers shared by the driver plug-in tests: text conversions, exception texts, temporary
// directories and in-memory streams.
#pragma once

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/InputStream.h"
#include "zrn/OutputStream.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLQuery.h"
#include "zrn/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace driver_test {

using namespace ZRN_NS;

inline String wide(const std::string& s) {
    return UTF8Decoder::decode(s.data(), s.size());
}

inline std::string utf8(const String& s) {
    ByteString b = UTF8Encoder::encode(s);
    return std::string(b.data(), b.length());
}

// ASCII as it is, anything else as '?'.
inline std::string narrow(const String& s) {
    std::string out;
    for (size_t i = 0; i < s.length(); ++i) {
        wchar_t c = s.data()[i];
        out += c < 128 ? (char)c : '?';
    }
    return out;
}

// Runs body and returns the text of the SQLException it throws ("" when none), and the error
// code the driver left on the connection (when it has one).
template <class F>
std::string sqlError(SQLConnection& conn, F body, SQL::Error* code = nullptr) {
    try {
        body();
    } catch (SQLException* e) {
        std::string text = utf8(e->toStringAll());
        e->destroy();
        if (code)
            *code = conn.handle() ? conn.handle()->errorCode() : SQL::eNoError;
        return text.empty() ? "(empty)" : text;
    }
    return "";
}

// A statement run inside a transaction and what it does to it.
struct TransStatementCase {
    const char* sql;
    bool ends;    // the statement ends the transaction
    bool commit;  // it commits, or (ending nothing) the transaction it leaves open ends with commitTrans
};

// Per case, on a table t of one integer n: 1 inserted, a savepoint set (the statement savepoint), 2
// inserted, then the case's statement. One that ends the transaction leaves 1 and 2 (a commit) or
// nothing; one that does not (a rollback to the savepoint) leaves it open with 1, kept or not by
// its end.
inline void expectTransStatements(SQLConnection* conn, const std::string& savepoint,
                                  std::initializer_list<TransStatementCase> cases) {
    for (const TransStatementCase& c : cases) {
        const std::string sql = c.sql;
        SCOPED_TRACE(sql);
        conn->startTrans();
        conn->execute(L"DELETE FROM t");
        conn->commitTrans();
        conn->startTrans();
        conn->execute(L"INSERT INTO t VALUES (1)");
        conn->execute(wide(savepoint));
        conn->execute(L"INSERT INTO t VALUES (2)");
        EXPECT_EQ(sqlError(*conn, [&] { conn->execute(wide(sql)); }), "");
        EXPECT_EQ(conn->inTransaction(), !c.ends);
        if (conn->inTransaction()) {
            // The work before the savepoint is still there to end.
            EXPECT_EQ(sqlError(*conn, [&] { c.commit ? conn->commitTrans() : conn->rollbackTrans(); }), "");
            EXPECT_FALSE(conn->inTransaction());
        }
        SQLQuery q(conn);
        q.execute(L"SELECT n FROM t ORDER BY n");
        std::string rows;
        for (q.fetch(); !q.eof(); q.fetch())
            rows += std::to_string(q.fields()[0].asInt32()) + ";";
        EXPECT_EQ(rows, !c.commit ? "" : c.ends ? "1;2;" : "1;");
    }
}

// A failed open of driver names the keys of the string it does not take beside those it takes
// (takes: "USER, PASSWORD, ..."), never a value; connects, holding keys the driver does not take, opens;
// the strings of taken, whose keys it all takes, fail without a word of keys. The cases write their
// secret values with the word "hunter", which the whole message never shows in any case.
struct UnknownKeysCase {
    std::string connStr;
    std::string text;  // the client's or the driver's own words
    std::string keys;  // the keys named, in the order written
};
inline void expectUnknownKeysNamed(const wchar_t* driver, const std::string& takes,
                                   const std::vector<UnknownKeysCase>& cases, const std::string& connects,
                                   const std::vector<std::string>& taken) {
    for (const UnknownKeysCase& c : cases) {
        SCOPED_TRACE(c.connStr);
        SQLConnection bad{String(driver)};
        const std::string err = sqlError(bad, [&] { bad.open(wide(c.connStr)); });
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        // The note whole: no value stands in it.
        EXPECT_NE(err.find("(keys this driver does not take: " + c.keys + "; it takes DRIVER, " + takes + ")"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(std::regex_search(err, std::regex("hunter", std::regex::icase))) << err;
    }
    SQLConnection good{String(driver)};
    EXPECT_EQ(sqlError(good, [&] { good.open(wide(connects)); }), "") << connects;
    for (const std::string& s : taken) {
        SQLConnection other{String(driver)};
        const std::string err = sqlError(other, [&] { other.open(wide(s)); });
        EXPECT_NE(err, "") << s;
        EXPECT_EQ(err.find("keys this driver"), std::string::npos) << err;
    }
}

// The copy rule of the connection's server information: a capacity equal to the length gives the
// text unterminated, one more terminates it.
inline void expectServerInfoCopied(SQLConnection& conn, const std::string& info) {
    char buf[128];
    ASSERT_LT(info.size(), sizeof buf);
    memset(buf, 'x', sizeof buf);
    size_t len = info.size();
    ASSERT_TRUE(conn.handle()->getServerInfo(buf, &len));
    EXPECT_EQ(len, info.size());
    EXPECT_EQ(std::string(buf, len), info);
    EXPECT_EQ(buf[len], 'x');
    len = info.size() + 1;
    ASSERT_TRUE(conn.handle()->getServerInfo(buf, &len));
    EXPECT_EQ(len, info.size());
    EXPECT_EQ(buf[len], '\0');
}

// Every byte value once, in order.
inline std::string allByteValues() {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += (char)i;
    return all;
}

// n bytes of a repeating pattern that is not text.
inline std::string patternBytes(size_t n) {
    std::string big(n, '\0');
    for (size_t i = 0; i < n; ++i)
        big[i] = (char)(i * 7 + 3);
    return big;
}

// A date, a time of day and a time stamp: a row of the columns d, tm and ts of table "t".
struct DateTimeRow {
    SQL::Date d;
    SQL::Time t;
    SQL::TimeStamp ts;
};

// Inserts the rows into "t" (id, d, tm, ts) through one prepared statement, the ids counting from 0.
inline void insertDateTimeRows(SQLConnection* conn, const std::vector<DateTimeRow>& rows) {
    SQLQuery ins(conn);
    ins.prepare(L"INSERT INTO t VALUES (?, ?, ?, ?)");
    for (size_t i = 0; i < rows.size(); ++i) {
        DateTimeRow r = rows[i];
        ins.params()[0].setValue((int32_t)i);
        ins.params()[1].setData(&r.d, sizeof r.d, SQL::typeDate, SQL::typeDate);
        ins.params()[2].setData(&r.t, sizeof r.t, SQL::typeTime, SQL::typeTime);
        ins.params()[3].setData(&r.ts, sizeof r.ts, SQL::typeTimeStamp, SQL::typeTimeStamp);
        ins.execute();
    }
}

// Reads d, tm and ts of "t" in id order into q and expects the rows given, to every field.
inline void expectDateTimeRows(SQLQuery& q, const std::vector<DateTimeRow>& rows) {
    q.execute(L"SELECT d, tm, ts FROM t ORDER BY id");
    EXPECT_EQ(q.fields()[0].dataType(), SQL::typeDate);
    EXPECT_EQ(q.fields()[1].dataType(), SQL::typeTime);
    EXPECT_EQ(q.fields()[2].dataType(), SQL::typeTimeStamp);
    for (const DateTimeRow& r : rows) {
        q.fetch();
        ASSERT_FALSE(q.eof());
        SQL::Date d;
        SQL::Time t;
        SQL::TimeStamp ts;
        q.fields()[0].getValue(d);
        q.fields()[1].getValue(t);
        q.fields()[2].getValue(ts);
        EXPECT_EQ(std::make_tuple(d.year, d.month, d.day), std::make_tuple(r.d.year, r.d.month, r.d.day));
        EXPECT_EQ(std::make_tuple(t.hour, t.min, t.sec, t.frac, t.tzoff),
                  std::make_tuple(r.t.hour, r.t.min, r.t.sec, r.t.frac, r.t.tzoff));
        EXPECT_EQ(std::make_tuple(ts.year, ts.month, ts.day, ts.hour, ts.min, ts.sec, ts.frac, ts.tzoff),
                  std::make_tuple(r.ts.year, r.ts.month, r.ts.day, r.ts.hour, r.ts.min, r.ts.sec, r.ts.frac,
                                  r.ts.tzoff));
    }
}

// The output (standard output and error) of a shell command.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

struct TempDir {
    explicit TempDir(const char* prefix = "zrn-driver") {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { run("rm -rf '" + path + "'"); }
    std::string file(const char* name) const { return path + "/" + name; }
    std::string path;
};

// A byte source and sink of the tests' own, so the stream paths of a driver run.
class MemoryInput : public InputStream {
public:
    explicit MemoryInput(std::string bytes) : __bytes(std::move(bytes)) {}
    size_t read(void* buf, size_t n) override {
        n = std::min(n, __bytes.size() - __pos);
        memcpy(buf, __bytes.data() + __pos, n);
        __pos += n;
        ++reads;
        return n;
    }
    const std::type_info& typeInfo() const override { return typeid(*this); }
    int reads = 0;  // calls of read

private:
    std::string __bytes;
    size_t __pos = 0;
};

class MemoryOutput : public OutputStream {
public:
    OutputStream& write(const void* data, size_t n) override {
        bytes.append(static_cast<const char*>(data), n);
        pieces.push_back(n);
        return *this;
    }
    const std::type_info& typeInfo() const override { return typeid(*this); }
    std::string bytes;
    std::vector<size_t> pieces;  // the size of each write
};

}  // namespace driver_test
