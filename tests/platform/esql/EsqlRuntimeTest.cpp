// The embedded-SQL runtime through its C calls, on SQLite files in a private directory.
#include "platform/esql/zrnesql.h"
#include "tests/platform/AsNobody.h"
#include "tests/platform/DecimalCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

struct Dir {
    std::string path;
    Dir() {
        char tmpl[] = "/tmp/zrn-esql-XXXXXX";
        path = mkdtemp(tmpl);
        mkdir((path + "/local").c_str(), 0700);
        mkdir((path + "/other").c_str(), 0700);
        setenv("ZRN_ESQL_DIR", path.c_str(), 1);
        unsetenv("ZRN_ESQL_SERVER");
        unsetenv("ZRN_ESQL_MESSAGES");
        unsetenv("DELIMIDENT");
    }
    ~Dir() { shell("rm -rf '" + path + "'"); }
};

// A double as a FLOAT is fetched and written here: %.17g.
std::string doubleText(double v) {
    char num[40];
    snprintf(num, sizeof num, "%.17g", v);
    return num;
}

int code() {
    return esql_status_area()->code;
}

std::string decPairs(const esql_dec& d) {
    std::string s = std::to_string(d.exp) + (d.sign ? "+" : "-") + ":";
    for (int i = 0; i < d.ndgts; ++i)
        s += " " + std::to_string((int)d.dgts[i]);
    return s;
}

std::string decToText(const esql_dec& d, int len = 200) {
    char buf[256];
    if (esql_dec_to_text(&d, buf, len, -1) != 0)
        return "<error>";
    std::string s(buf, (size_t)len);
    return s.substr(0, s.find(' '));
}

// The status area's layout, which the driver reads by offset.
TEST(EsqlStatus, AreaLayout) {
    static_assert(offsetof(esql_status, code) == 0);
    static_assert(offsetof(esql_status, param) == 4);
    static_assert(offsetof(esql_status, counters) + 2 * sizeof(int32_t) == 92);
    static_assert(sizeof(esql_dec) == 22);
    static_assert(sizeof(esql_dtime) == 24);
    static_assert(sizeof(esql_locator) <= 112);
    EXPECT_EQ(esql_type_size(ESQL_DECIMAL, 0x0a02), 22);
    EXPECT_EQ(esql_type_size(ESQL_VARCHAR, 40), 41);
    EXPECT_EQ(esql_type_size(ESQL_CHAR, 10), 10);
    EXPECT_EQ(esql_type_align(5, ESQL_INTEGER), 8);
    EXPECT_EQ(esql_type_align(5, ESQL_CHAR), 5);
    EXPECT_EQ(esql_type_align(9, ESQL_FLOAT), 16);
}

TEST(EsqlMessages, TextsAndLookupFailures) {
    unsetenv("ZRN_ESQL_MESSAGES");
    char buf[1024];
    int len = 0;
    ASSERT_EQ(esql_message(-951, buf, sizeof buf, &len), 0);
    EXPECT_NE(std::string(buf).find("%s"), std::string::npos);
    EXPECT_EQ(len, (int)strlen(buf));
    EXPECT_EQ(esql_message(-4242, buf, sizeof buf, &len), -1228);
    EXPECT_EQ(esql_message(-951, buf, 8, &len), -1232);

    Dir dir;
    std::string file = dir.path + "/messages";
    FILE* f = fopen(file.c_str(), "w");
    fputs("-206 Table %s is 100% missing.\n", f);
    fclose(f);
    setenv("ZRN_ESQL_MESSAGES", file.c_str(), 1);
    ASSERT_EQ(esql_message(-206, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, "Table %s is 100% missing.\n");
    EXPECT_EQ(esql_message(-201, buf, sizeof buf, &len), -1228);
    setenv("ZRN_ESQL_MESSAGES", (dir.path + "/none").c_str(), 1);
    EXPECT_EQ(esql_message(-206, buf, sizeof buf, &len), -1227);
    setenv("ZRN_ESQL_MESSAGES", dir.path.c_str(), 1);  // a directory cannot be read
    EXPECT_EQ(esql_message(-206, buf, sizeof buf, &len), -1231);
    unsetenv("ZRN_ESQL_MESSAGES");
}

struct DecCase {
    const char* text;
    const char* pairs;
    const char* back;
};

TEST(EsqlValues, DecimalPairsAndText) {
    const DecCase cases[] = {
        {"-12.50", "1-: 12 50", "-12.5"},
        {"123", "2+: 1 23", "123"},
        {"0.05", "0+: 5", "0.05"},
        {"0.0005", "-1+: 5", "0.0005"},
        {"100", "2+: 1", "100"},
        {"0", "0+:", "0"},
        {"1e3", "2+: 10", "1000"},
        {"12345678901234567890123456789012", "16+: 12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 12",
         "12345678901234567890123456789012"},
    };
    for (const DecCase& c : cases) {
        esql_dec d;
        ASSERT_EQ(esql_text_to_dec(c.text, -1, &d), 0) << c.text;
        EXPECT_EQ(decPairs(d), c.pairs) << c.text;
        EXPECT_EQ(decToText(d), c.back) << c.text;
    }
    esql_dec d;
    EXPECT_EQ(esql_text_to_dec("12a", -1, &d), -1213);
    EXPECT_EQ(esql_text_to_dec("", -1, &d), -1213);
    EXPECT_EQ(esql_text_to_dec("1e 5", -1, &d), -1213);
    // Zero pairs before the point are no digits: a large round value fits.
    ASSERT_EQ(esql_text_to_dec("1e124", -1, &d), 0);
    EXPECT_EQ(decPairs(d), "63+: 1");
    EXPECT_EQ(esql_text_to_dec("123456789012345678901234567890123", -1, &d), -1200);
    // A text too long for the buffer is refused; a fitting one is blank-padded.
    ASSERT_EQ(esql_text_to_dec("-12.5", -1, &d), 0);
    char buf[8];
    EXPECT_EQ(esql_dec_to_text(&d, buf, 4, -1), -1);
    ASSERT_EQ(esql_dec_to_text(&d, buf, 8, -1), 0);
    EXPECT_EQ(std::string(buf, 8), "-12.5   ");

    double v = 0;
    ASSERT_EQ(esql_dec_to_double(&d, &v), 0);
    EXPECT_DOUBLE_EQ(v, -12.5);
    int32_t i = 0;
    ASSERT_EQ(esql_dec_to_int32(&d, &i), 0);
    EXPECT_EQ(i, -12);
    ASSERT_EQ(esql_text_to_dec("3000000000", -1, &d), 0);
    EXPECT_EQ(esql_dec_to_int32(&d, &i), -1200);
    esql_int8 big;
    ASSERT_EQ(esql_dec_to_int8(&d, &big), 0);
    EXPECT_EQ(((uint64_t)big.data[1] << 32 | big.data[0]), 3000000000u);
    EXPECT_EQ(big.sign, 1);
    ASSERT_EQ(esql_text_to_dec("-9223372036854775807", -1, &d), 0);
    ASSERT_EQ(esql_dec_to_int8(&d, &big), 0);
    EXPECT_EQ(big.sign, -1);
    ASSERT_EQ(esql_text_to_dec("9223372036854775808", -1, &d), 0);
    EXPECT_EQ(esql_dec_to_int8(&d, &big), -1200);
}

struct TimeCase {
    bool interval;
    int qual;
    const char* text;
    const char* pairs;
};

TEST(EsqlValues, QualifierCodesAndDateTimePairs) {
    EXPECT_EQ(ESQL_QUAL(11, ESQL_TU_HOUR, ESQL_TU_F5), 2927);
    EXPECT_EQ(ESQL_QUAL(19, ESQL_TU_YEAR, ESQL_TU_F5), 4879);
    EXPECT_EQ(ESQL_QUAL(1 + 11, ESQL_TU_DAY, ESQL_TU_F5), 256 + 2895);
    EXPECT_EQ(ESQL_QUAL(3 + 2, ESQL_TU_YEAR, ESQL_TU_MONTH), 3 * 256 + 514);
    const TimeCase cases[] = {
        {false, ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY), "2024-03-15", "7+: 20 24 3 15"},
        {false, ESQL_QUAL(6, ESQL_TU_HOUR, ESQL_TU_SECOND), "00:00:05", "1+: 5"},
        {false, 2927, "10:00:00.12345", "3+: 10 0 0 12 34 50"},
        {false, 4879, "2024-03-15 13:05:09.12345", "7+: 20 24 3 15 13 5 9 12 34 50"},
        {true, ESQL_QUAL(5, ESQL_TU_HOUR, ESQL_TU_MINUTE), "100:30", "4+: 1 0 30"},
        {true, ESQL_QUAL(3, ESQL_TU_MONTH, ESQL_TU_MONTH), "27", "5+: 27"},
        {true, 256 + 2895, "-1 00:30:00.00000", "4-: 1 0 30"},
        {true, 3 * 256 + 514, "120-00", "7+: 1 20"},
    };
    for (const TimeCase& c : cases) {
        esql_dtime v;
        memset(&v, 0, sizeof v);
        v.qual = (int16_t)c.qual;
        int rc = c.interval ? esql_text_to_intv(&v, c.text) : esql_text_to_dtime(&v, c.text);
        ASSERT_EQ(rc, 0) << c.text;
        EXPECT_EQ(v.qual, c.qual) << c.text;
        EXPECT_EQ(decPairs(v.dec), c.pairs) << c.text;
    }
    struct Bad {
        bool interval;
        int qual;
        const char* text;
        int rc;
    };
    const Bad bad[] = {
        {false, ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY), "2024-13-01", -1205},
        {false, ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY), "2023-02-29", -1206},
        {false, ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY), "2024-03-15x", -1264},
        {false, ESQL_QUAL(6, ESQL_TU_HOUR, ESQL_TU_SECOND), "24:00:00", -1263},
        {false, ESQL_QUAL(6, ESQL_TU_HOUR, ESQL_TU_SECOND), "1a:00:00", -1262},
        {true, ESQL_QUAL(4, ESQL_TU_HOUR, ESQL_TU_MINUTE), "10:60", -1263},
        {true, ESQL_QUAL(2, ESQL_TU_MONTH, ESQL_TU_MONTH), "120", -1263},
    };
    for (const Bad& b : bad) {
        esql_dtime v;
        memset(&v, 0, sizeof v);
        v.qual = (int16_t)b.qual;
        EXPECT_EQ(b.interval ? esql_text_to_intv(&v, b.text) : esql_text_to_dtime(&v, b.text), b.rc) << b.text;
    }
}

TEST(EsqlValues, DayNumbers) {
    int16_t mdy[3] = {1, 1, 1900};
    int32_t day = 0;
    ASSERT_EQ(esql_mdy_to_date(mdy, &day), 0);
    EXPECT_EQ(day, 1);
    int16_t leap[3] = {2, 29, 2024};
    ASSERT_EQ(esql_mdy_to_date(leap, &day), 0);
    int16_t back[3];
    ASSERT_EQ(esql_date_to_mdy(day, back), 0);
    EXPECT_EQ(back[0], 2);
    EXPECT_EQ(back[1], 29);
    EXPECT_EQ(back[2], 2024);
    ASSERT_EQ(esql_date_to_mdy(0, back), 0);
    EXPECT_EQ(back[1], 31);
    EXPECT_EQ(back[2], 1899);
    int16_t wrong[3] = {2, 30, 2024};
    EXPECT_EQ(esql_mdy_to_date(wrong, &day), -1206);
    int16_t month[3] = {13, 1, 2024};
    EXPECT_EQ(esql_mdy_to_date(month, &day), -1205);
}

// A connection to the default server for one test, disconnected at the end.
class EsqlSession : public ::testing::Test {
protected:
    Dir dir;
    void TearDown() override {
        esql_disconnect(0, "t1", 0, 0);
        esql_disconnect(0, "t2", 0, 0);
    }
    void connect(const char* target, const char* name = "t1", const char* user = "", const char* pw = "") {
        void* rec = esql_user_new(user, pw);
        ASSERT_EQ(esql_connect(1, 0, target, name, rec, 1), 0) << esql_status_area()->param;
        esql_user_free(&rec);
        EXPECT_EQ(rec, nullptr);
    }
    void exec(const char* sql) { ASSERT_EQ(esql_execute_immediate(sql), 0) << sql << ": " << esql_status_area()->param; }
    // The cases in a table f of columns a and b of that type, through ABS, ROUND and TRUNC to the
    // places, MOD and POW to the exponent, against Python's answers; what Python leaves without an
    // answer is refused and changes nothing.
    void checkFunctions(const std::vector<decimal_cases::Case>& cases, const std::string& type) {
        exec(("CREATE TABLE f (id INTEGER, a " + type + ", b " + type + ", places DECIMAL(6,1), k DECIMAL(32))").c_str());
        exec("BEGIN WORK");
        for (size_t i = 0; i < cases.size(); ++i) {
            const decimal_cases::Case& c = cases[i];
            exec(("INSERT INTO f VALUES (" + std::to_string(i) + ", '" + c.a + "', '" + c.b + "', " +
                  decimal_cases::placesOf(c) + ", " + decimal_cases::exponentOf(c) + ")")
                     .c_str());
        }
        exec("COMMIT WORK");
        using decimal_cases::Case;
        struct Function {
            const char* expression;
            std::string Case::*answer;
            int refusal;  // the code of a refusal, where Python has no answer
        };
        const Function functions[] = {
            {"ABS(a)", &Case::abs, 0},
            {"ROUND(a, places)", &Case::round, 0},
            {"TRUNC(a, places)", &Case::trunc, 0},
            {"MOD(a, b)", &Case::mod, -1202},
            {"POW(a, k)", &Case::power, -1202},
        };
        int failures = 0;
        for (const Function& f : functions) {
            std::string refused = "-1";
            for (size_t i = 0; i < cases.size(); ++i)
                if (cases[i].*f.answer == "E")
                    refused += ", " + std::to_string(i);
            const std::vector<std::string> got =
                rows(("SELECT id, " + std::string(f.expression) + " FROM f WHERE id NOT IN (" + refused + ") ORDER BY id").c_str());
            for (const std::string& r : got) {
                const size_t id = std::stoul(r.substr(0, r.find('|')));
                const Case& c = cases[id];
                failures += r != std::to_string(id) + "|" + c.*f.answer;
                EXPECT_EQ(r, std::to_string(id) + "|" + c.*f.answer) << f.expression << " of " << c.a << ", " << c.b << ", "
                                                                     << decimal_cases::placesOf(c) << ", "
                                                                     << decimal_cases::exponentOf(c);
                if (failures >= 10)
                    return;
            }
            EXPECT_EQ(got.size() + (size_t)std::count(refused.begin(), refused.end(), ','), cases.size()) << f.expression;
            // A zero divisor, 0 to a negative power, or a remainder of more digits than a decimal keeps
            // changes nothing.
            for (size_t i = 0, tried = 0; i < cases.size() && tried < 20; ++i) {
                const Case& c = cases[i];
                if (c.*f.answer != "E")
                    continue;
                ++tried;
                const int want = c.b == "0" || f.answer == &Case::power ? f.refusal : -1226;
                const std::string id = std::to_string(i);
                EXPECT_EQ(esql_execute_immediate(("UPDATE f SET a = " + std::string(f.expression) + " WHERE id = " + id).c_str()),
                          want)
                    << f.expression << " of " << c.a << ", " << c.b << ", " << decimal_cases::exponentOf(c);
                const std::string kept = (c.a[0] == '-' ? "-" : "") + c.abs;  // a without trailing zeros
                EXPECT_EQ(rows(("SELECT a FROM f WHERE id = " + id).c_str()), std::vector<std::string>{kept});
            }
        }
    }
    // The rows of a query as text, values separated by '|', NULL as "~".
    std::vector<std::string> rows(const char* sql, const char* stmt = "s") {
        std::vector<std::string> out;
        EXPECT_EQ(esql_prepare(1, stmt, sql, 0, 0, -1, 0, 0), 0) << sql << ": " << esql_status_area()->param;
        esql_area* area = nullptr;
        EXPECT_EQ(esql_describe(1, esql_locate(1, stmt, 0x101), &area, 0), 0);
        if (!area)
            return out;
        std::vector<std::vector<char>> data((size_t)area->count);
        std::vector<int16_t> ind((size_t)area->count);
        for (int i = 0; i < area->count; ++i) {
            esql_item& it = area->items[i];
            int size = esql_type_size(it.type, it.len);
            data[(size_t)i].assign((size_t)size, 0);
            if ((it.type & 0xff) != ESQL_DECIMAL && (it.type & 0xff) != ESQL_MONEY && (it.type & 0xff) != ESQL_DATETIME &&
                (it.type & 0xff) != ESQL_INTERVAL)
                it.len = size;
            if ((it.type & 0xff) == ESQL_TEXT || (it.type & 0xff) == ESQL_BYTE) {
                esql_locator* loc = reinterpret_cast<esql_locator*>(data[(size_t)i].data());
                loc->kind = ESQL_LOC_MEMORY;
                loc->bufsize = -1;
                loc->size = -1;
            }
            it.data = data[(size_t)i].data();
            it.ind = &ind[(size_t)i];
        }
        std::string cur = std::string("c_") + stmt;
        EXPECT_EQ(esql_declare(1, esql_locate(1, cur.c_str(), 0), cur.c_str(), esql_locate(1, stmt, 1), 0, 0), 0);
        EXPECT_EQ(esql_open(1, esql_locate(1, cur.c_str(), 0x100), nullptr, 0, 0, 0, 0), 0);
        esql_fetchorder next = {0, 1};
        while (esql_fetch(1, esql_locate(1, cur.c_str(), 0x100), 0, area, 0, &next) == 0) {
            std::string row;
            for (int i = 0; i < area->count; ++i) {
                esql_item& it = area->items[i];
                if (i)
                    row += "|";
                if (ind[(size_t)i] < 0) {
                    row += "~";
                    continue;
                }
                switch (it.type & 0xff) {
                case ESQL_INTEGER: row += std::to_string(*reinterpret_cast<int32_t*>(it.data)); break;
                case ESQL_BIGINT: row += std::to_string(*reinterpret_cast<int64_t*>(it.data)); break;
                case ESQL_SMALLINT: row += std::to_string(*reinterpret_cast<int16_t*>(it.data)); break;
                case ESQL_INT8: {
                    const esql_int8* v = reinterpret_cast<esql_int8*>(it.data);
                    row += (v->sign < 0 ? "-" : "") + std::to_string((uint64_t)v->data[1] << 32 | v->data[0]);
                    break;
                }
                case ESQL_BOOLEAN: row += it.data[0] ? "t" : "f"; break;
                case ESQL_FLOAT: row += doubleText(*reinterpret_cast<double*>(it.data)); break;
                case ESQL_DECIMAL:
                case ESQL_MONEY: row += decToText(*reinterpret_cast<esql_dec*>(it.data)); break;
                case ESQL_DATE: row += "day " + std::to_string(*reinterpret_cast<int32_t*>(it.data)); break;
                case ESQL_DATETIME:
                case ESQL_INTERVAL:
                    row += decPairs(reinterpret_cast<esql_dtime*>(it.data)->dec);
                    break;
                case ESQL_TEXT:
                case ESQL_BYTE: {
                    esql_locator* loc = reinterpret_cast<esql_locator*>(it.data);
                    row += loc->indicator < 0 ? "~" : std::string(loc->buffer, (size_t)loc->size);
                    break;
                }
                case ESQL_CHAR: row += std::string(it.data, (size_t)it.len); break;
                default: row += it.data; break;
                }
            }
            out.push_back(row);
        }
        EXPECT_EQ(code(), 100);
        EXPECT_STREQ(esql_status_area()->state, "02000");
        for (int i = 0; i < area->count; ++i) {
            esql_item& it = area->items[i];
            if ((it.type & 0xff) == ESQL_TEXT || (it.type & 0xff) == ESQL_BYTE)
                free(reinterpret_cast<esql_locator*>(it.data)->buffer);
        }
        esql_close(1, esql_locate(1, cur.c_str(), 0x100));
        esql_free(cur.c_str());
        esql_free(stmt);
        free(area);
        return out;
    }
};

TEST_F(EsqlSession, ConnectionsAndDatabases) {
    void* rec = esql_user_new("", "");
    EXPECT_EQ(esql_connect(1, 0, "@nowhere", "t1", rec, 1), -908);
    EXPECT_STREQ(esql_status_area()->param, "nowhere");
    EXPECT_EQ(esql_connect(1, 0, "nodb", "t1", rec, 1), -329);
    EXPECT_EQ(esql_connect(1, 0, "../x", "t1", rec, 1), -329);
    esql_user_free(&rec);

    connect("@local");
    EXPECT_EQ(esql_begin_work(1), -349);
    exec("CREATE DATABASE plain");
    EXPECT_EQ(esql_begin_work(1), -256);  // no log, no transactions
    exec("CREATE DATABASE logged WITH LOG");
    EXPECT_EQ(esql_execute_immediate("CREATE DATABASE logged"), -330);
    exec("DATABASE logged");
    ASSERT_EQ(esql_begin_work(1), 0);
    EXPECT_EQ(esql_begin_work(1), -535);
    EXPECT_EQ(esql_execute_immediate("DATABASE plain"), -759);  // the transaction stays
    exec("CREATE TABLE t(a INTEGER)");
    exec("INSERT INTO t VALUES(1)");
    ASSERT_EQ(esql_rollback_work(), 0);
    EXPECT_EQ(esql_rollback_work(), -255);
    EXPECT_EQ(esql_execute_immediate("SELECT * FROM t"), -206);  // the table went with the transaction
    EXPECT_STREQ(esql_status_area()->param, "t");

    // Two named connections; set connection picks the current one.
    connect("plain", "t2");
    exec("CREATE TABLE only_plain(a INTEGER)");
    ASSERT_EQ(esql_set_connection(0, "t1", 0), 0);
    EXPECT_EQ(esql_execute_immediate("INSERT INTO only_plain VALUES(1)"), -206);
    EXPECT_EQ(esql_set_connection(0, "t3", 0), -1803);
    void* again = esql_user_new("", "");
    EXPECT_EQ(esql_connect(1, 0, "plain", "t2", again, 1), -1802);
    esql_user_free(&again);
    EXPECT_EQ(esql_disconnect(0, "t2", 0, 0), 0);
    EXPECT_EQ(esql_disconnect(0, "t2", 0, 0), -1803);
}

TEST_F(EsqlSession, UsersAndPasswords) {
    connect("@local", "t1", "admin", "");
    exec("CREATE USER alice WITH PASSWORD 'sec%ret'");
    exec("CREATE DATABASE shop");
    esql_disconnect(0, "t1", 0, 0);
    connect("shop@local", "t1", "alice", "sec%ret");
    exec("CREATE TABLE goods(n INTEGER)");
    EXPECT_EQ(rows("SELECT CURRENT_USER, tabname, owner FROM systables WHERE tabid >= 100"),
              std::vector<std::string>{"alice|goods|alice"});
    void* rec = esql_user_new("alice", "wrong");
    EXPECT_EQ(esql_connect(1, 0, "shop@local", "t2", rec, 1), -951);
    EXPECT_STREQ(esql_status_area()->param, "alice");
    esql_user_free(&rec);
    // The password is not kept in clear.
    EXPECT_EQ(shell("grep -c 'sec%ret' '" + dir.path + "/local/sysusers.db'"), "0\n");
}

TEST_F(EsqlSession, StatementsCursorsAndValues) {
    connect("@local");
    exec("CREATE DATABASE vals WITH LOG");
    exec("CREATE TABLE v(i INTEGER, d DECIMAL(32,2), day DATE, ts DATETIME YEAR TO SECOND, "
         "iv INTERVAL HOUR(3) TO MINUTE, c CHAR(4), vc VARCHAR(20), tx TEXT, b BYTE)");
    exec("INSERT INTO v VALUES(1, 123456789012345678901234567890.25, '2024-03-15', '2024-03-15 13:05:09', "
         "'100:30', 'ab', 'x', 'long text', NULL)");
    EXPECT_EQ(rows("SELECT i, d, day, ts, iv, c, vc, tx, b FROM v"),
              std::vector<std::string>{"1|123456789012345678901234567890.25|day 45365|7+: 20 24 3 15 13 5 9|4+: 1 0 30|"
                                       "ab  |x|long text|~"});

    // Prepared insert with values from an input area, row count at 92.
    ASSERT_EQ(esql_prepare(1, "ins", "INSERT INTO v(i, d, vc, b) VALUES(?, ?, ?, ?)", 0, 0, -1, 0, 0), 0);
    esql_area* in = nullptr;
    ASSERT_EQ(esql_describe_input(1, esql_locate(1, "ins", 0x101), &in, 0), 0);
    ASSERT_EQ(in->count, 4);
    EXPECT_EQ(in->items[0].type, ESQL_INTEGER);
    EXPECT_EQ(in->items[1].type, ESQL_DECIMAL);
    EXPECT_EQ(in->items[1].len, (32 << 8) | 2);
    EXPECT_EQ(in->items[3].type, ESQL_BYTE);
    int32_t i = 7;
    esql_dec d;
    esql_text_to_dec("-0.5", -1, &d);
    char chars[] = "hello";
    char bytes[] = {'\0', 'x', '\xff'};
    esql_locator loc;
    memset(&loc, 0, sizeof loc);
    loc.kind = ESQL_LOC_MEMORY;
    loc.type = ESQL_BYTE;
    loc.buffer = bytes;
    loc.size = loc.bufsize = 3;
    int16_t ind[4] = {0, 0, 0, 0};
    in->items[0] = {ESQL_H_INT, 4, reinterpret_cast<char*>(&i), &ind[0], in->items[0].name};
    in->items[1] = {ESQL_H_DECIMAL, 22, reinterpret_cast<char*>(&d), &ind[1], in->items[1].name};
    in->items[2] = {ESQL_H_CHARS, 5, chars, &ind[2], in->items[2].name};
    in->items[3] = {ESQL_H_LOCATOR, 112, reinterpret_cast<char*>(&loc), &ind[3], in->items[3].name};
    ASSERT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(reinterpret_cast<char*>(esql_status_area()) + 92), 1);
    // A NaN is refused, nothing stored.
    in->items[2].data = chars;
    in->items[2].len = 5;
    double nan = std::nan("");
    in->items[0] = {ESQL_H_DOUBLE, 8, reinterpret_cast<char*>(&nan), &ind[0], in->items[0].name};
    EXPECT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), -1260);
    in->items[0] = {ESQL_H_INT, 4, reinterpret_cast<char*>(&i), &ind[0], in->items[0].name};
    ind[2] = -1;
    ASSERT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), 0);
    in->count = 3;
    EXPECT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), -254);
    free(in);
    esql_free("ins");
    EXPECT_EQ(rows("SELECT d, vc, length(b), hex(b) FROM v WHERE i = 7"),
              (std::vector<std::string>{"-0.5|hello|3|0078FF", "-0.5|~|3|0078FF"}));

    exec("UPDATE v SET vc = 'y'");
    EXPECT_EQ(*reinterpret_cast<int32_t*>(reinterpret_cast<char*>(esql_status_area()) + 92), 3);
    exec("TRUNCATE TABLE v");
    EXPECT_TRUE(rows("SELECT i FROM v").empty());

    // A cursor that is not open, a statement never prepared.
    EXPECT_EQ(esql_fetch(1, esql_locate(1, "nosuch", 0x100), 0, nullptr, 0, nullptr), -404);
    EXPECT_EQ(esql_execute(1, esql_locate(1, "nosuch", 0x101), nullptr, 0, 0, 0, 0, 0, 0), -481);
    EXPECT_EQ(esql_prepare(1, "bad", "SELEC 1", 0, 0, -1, 0, 0), -201);
    // A second statement is refused, not left out.
    EXPECT_EQ(esql_execute_immediate("INSERT INTO v(i) VALUES(5); DELETE FROM v"), -201);
    EXPECT_TRUE(rows("SELECT i FROM v").empty());
    exec("INSERT INTO v(i) VALUES(5);");
    exec("DELETE FROM v");

    // The sqlite3 shell reads what the runtime wrote: decimals keep every digit.
    exec("INSERT INTO v(i, d) VALUES(9, 99999999999999999999999999999.99)");
    EXPECT_EQ(shell("sqlite3 '" + dir.path + "/local/vals.db' 'SELECT typeof(d), d FROM v'"),
              "text|99999999999999999999999999999.99\n");
    EXPECT_EQ(rows("SELECT DBINFO('version', 'full') FROM systables WHERE tabid = 1"),
              std::vector<std::string>{esql_version()});
}

TEST_F(EsqlSession, DoubleQuotesFollowDelimident) {
    connect("@local");
    exec("CREATE DATABASE q");
    exec("CREATE TABLE t(a VARCHAR(10))");
    exec("INSERT INTO t VALUES(\"text\")");  // a string without DELIMIDENT
    EXPECT_EQ(rows("SELECT a FROM t"), std::vector<std::string>{"text"});
    setenv("DELIMIDENT", "y", 1);
    exec("CREATE TABLE \"Mixed Case\"(\"my col\" INTEGER)");
    exec("INSERT INTO \"Mixed Case\" VALUES(5)");
    EXPECT_EQ(rows("SELECT \"my col\" FROM \"Mixed Case\""), std::vector<std::string>{"5"});
    EXPECT_EQ(esql_execute_immediate("INSERT INTO t VALUES(\"text\")"), -217);
    unsetenv("DELIMIDENT");
}

// Without DELIMIDENT a double-quoted name is a string, so a statement that wants a name there is
// a syntax error; with it, quoted names keep their case in systables and in described columns,
// and names not quoted are folded to lower case.
TEST_F(EsqlSession, QuotedNamesWithAndWithoutDelimident) {
    connect("@local");
    exec("CREATE DATABASE names");
    exec("CREATE TABLE t(a VARCHAR(10))");
    const char* refused[] = {
        "CREATE TABLE t2 (\"Col\" INTEGER)",
        "CREATE TABLE \"T3\" (c INTEGER)",
        "INSERT INTO \"t\" VALUES('x')",
        "INSERT INTO t (\"a\") VALUES('x')",
        "SELECT a FROM \"t\"",
        "UPDATE t SET \"a\" = 'x'",
        "CREATE TABLE t4 ('c' INTEGER)",
    };
    for (const char* sql : refused) {
        EXPECT_EQ(esql_execute_immediate(sql), -201) << sql;
        EXPECT_STREQ(esql_status_area()->state, "42000") << sql;
    }
    EXPECT_EQ(rows("SELECT tabname FROM systables WHERE tabid >= 100 ORDER BY tabname"), std::vector<std::string>{"t"});
    EXPECT_EQ(rows("SELECT \"a\" FROM t"), std::vector<std::string>{});  // a string in a select list is a value

    setenv("DELIMIDENT", "y", 1);
    exec("CREATE TABLE \"Mixed Case T\" (\"Col\" INTEGER, Plain INTEGER)");
    exec("INSERT INTO \"Mixed Case T\" VALUES(1, 2)");
    EXPECT_EQ(rows("SELECT tabname FROM systables WHERE tabid >= 100 ORDER BY tabname"),
              (std::vector<std::string>{"Mixed Case T", "t"}));
    ASSERT_EQ(esql_prepare(1, "d", "SELECT * FROM \"Mixed Case T\"", 0, 0, -1, 0, 0), 0);
    esql_area* area = nullptr;
    ASSERT_EQ(esql_describe(1, esql_locate(1, "d", 0x101), &area, 0), 0);
    ASSERT_EQ(area->count, 2);
    EXPECT_STREQ(area->items[0].name, "Col");
    EXPECT_STREQ(area->items[1].name, "plain");
    free(area);
    esql_free("d");
    unsetenv("DELIMIDENT");
}

// DECIMAL and MONEY precision is 1 to 32: more is refused when the table is made. Values are
// rounded to the column's scale; one whose digits before the point do not fit is refused
// (-1226), whether it comes as a literal, a host text or a host decimal, and nothing is stored.
TEST_F(EsqlSession, DecimalPrecisionIsCheckedOnEveryWrite) {
    connect("@local");
    exec("CREATE DATABASE decs");
    for (const char* sql : {"CREATE TABLE x (d DECIMAL(38,10))", "CREATE TABLE x (d DECIMAL(33))",
                            "CREATE TABLE x (m MONEY(33,2))", "CREATE TABLE x (d DECIMAL(0))"}) {
        EXPECT_EQ(esql_execute_immediate(sql), -201) << sql;
    }
    EXPECT_TRUE(rows("SELECT tabname FROM systables WHERE tabid >= 100").empty());
    exec("CREATE TABLE n (id INTEGER, a DECIMAL(32,10), b DECIMAL(5,2), f DECIMAL(4), m MONEY(6))");
    struct Case {
        const char* column;
        const char* in;
        const char* stored;  // nullptr: refused with code
        int code;
    };
    const Case cases[] = {
        {"a", "1234567890123456789012.1234567890", "1234567890123456789012.123456789", 0},
        {"a", "-9999999999999999999999.9999999999", "-9999999999999999999999.9999999999", 0},
        {"a", "12345678901234567890123", nullptr, -1226},
        {"a", "0.00000000005", "0.0000000001", 0},
        {"b", "1.235", "1.24", 0},
        {"b", "-999.994", "-999.99", 0},
        {"b", "999.995", nullptr, -1226},
        {"b", "12x", nullptr, -1213},
        {"f", "123456", "123500", 0},  // floating: four significant digits
        {"m", "1234.567", "1234.57", 0},
        {"m", "12345", nullptr, -1226},
    };
    int id = 0;
    for (const Case& c : cases) {
        for (int how = 0; how < 3; ++how) {
            esql_dec dec;
            if (how == 2 && esql_text_to_dec(c.in, -1, &dec) != 0)
                continue;  // no host decimal of that text
            std::string where = std::string(c.column) + " <- " + c.in + (how == 0 ? " literal" : how == 1 ? " text" : " decimal");
            ++id;
            std::string sql = "INSERT INTO n (id, " + std::string(c.column) + ") VALUES (" + std::to_string(id) + ", " +
                              (how == 0 ? "'" + std::string(c.in) + "'" : std::string("?")) + ")";
            int rc;
            if (how == 0) {
                rc = esql_execute_immediate(sql.c_str());
            } else {
                ASSERT_EQ(esql_prepare(1, "ins", sql.c_str(), 0, 0, -1, 0, 0), 0) << where;
                esql_area* in = nullptr;
                ASSERT_EQ(esql_describe_input(1, esql_locate(1, "ins", 0x101), &in, 0), 0);
                int16_t ind = 0;
                std::string text = c.in;
                in->items[0] = how == 1 ? esql_item{ESQL_H_CHARS, (int32_t)text.size(), text.data(), &ind, in->items[0].name}
                                        : esql_item{ESQL_H_DECIMAL, 22, reinterpret_cast<char*>(&dec), &ind, in->items[0].name};
                rc = esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0);
                free(in);
                esql_free("ins");
            }
            std::vector<std::string> got = rows(("SELECT " + std::string(c.column) + " FROM n WHERE id = " +
                                                 std::to_string(id)).c_str());
            if (c.stored) {
                EXPECT_EQ(rc, 0) << where << ": " << esql_status_area()->param;
                EXPECT_EQ(got, std::vector<std::string>{c.stored}) << where;
            } else {
                EXPECT_EQ(rc, c.code) << where;
                EXPECT_TRUE(got.empty()) << where;
            }
        }
    }
    // An UPDATE is fitted too; a refused one leaves the row alone.
    exec("INSERT INTO n (id, b) VALUES (900, 1)");
    exec("UPDATE n SET b = 5.555 WHERE id = 900");
    EXPECT_EQ(rows("SELECT b FROM n WHERE id = 900"), std::vector<std::string>{"5.56"});
    EXPECT_EQ(esql_execute_immediate("UPDATE n SET b = 1000 WHERE id = 900"), -1226);
    EXPECT_EQ(rows("SELECT b FROM n WHERE id = 900"), std::vector<std::string>{"5.56"});
}

// DECIMAL and MONEY arithmetic, SUM and AVG are exact as on the server, which computes decimals to
// 32 significant digits (16 digit pairs counted from the point, so 31 when the first digit ends its
// pair): + - * give every digit or fail with -1226, / rounds to those digits. Nothing goes through
// a double on its way into a column.
TEST_F(EsqlSession, DecimalArithmeticIsExact) {
    connect("@local");
    exec("CREATE DATABASE exact");
    exec("CREATE TABLE big (id INTEGER, n DECIMAL(32,0), m MONEY(32,2), f FLOAT)");
    exec("INSERT INTO big VALUES (1, 12345678901234567890123, 1234567890123456789012345.67, 0.5)");
    exec("INSERT INTO big VALUES (2, 10000000000000000000000, 0.01, 0.25)");
    exec("UPDATE big SET n = n + 1, m = m - 0.02 WHERE id = 1");
    EXPECT_EQ(rows("SELECT n, m FROM big WHERE id = 1"),
              std::vector<std::string>{"12345678901234567890124|1234567890123456789012345.65"});
    exec("UPDATE big SET n = -n * 2 + (n - 1) / 1 WHERE id = 2");
    EXPECT_EQ(rows("SELECT n FROM big WHERE id = 2"), std::vector<std::string>{"-10000000000000000000001"});
    struct Case {
        const char* expression;
        const char* value;  // nullptr: refused with code
        int code;
    };
    const Case cases[] = {
        {"SUM(n)", "2345678901234567890123", 0},
        {"SUM(m)", "1234567890123456789012345.66", 0},
        {"AVG(n)", "1172839450617283945061.5", 0},
        {"SUM(n * 1.5)", "3518518351851851835184.5", 0},
        {"n * 1.1", "13580246791358024679136.4", 0},
        {"n * n", nullptr, -1226},  // 45 digits
        {"1/3", "0.33333333333333333333333333333333", 0},
        {"10/3", "3.333333333333333333333333333333", 0},
        {"n / 0", nullptr, -1202},
        {"SUM(f)", "0.75", 0},
        {"n + 'x'", nullptr, -1213},
        // The numeric functions of decimals are exact.
        {"ABS(-n)", "12345678901234567890124", 0},
        {"ABS(m - m - m)", "1234567890123456789012345.65", 0},
        {"MOD(n, 10)", "4", 0},
        {"MOD(-n, 7)", "-4", 0},
        {"MOD(m, 0.1)", "0.05", 0},
        {"MOD(n, 0)", nullptr, -1202},
        {"ROUND(m)", "1234567890123456789012346", 0},
        {"ROUND(m, 1)", "1234567890123456789012345.7", 0},
        {"ROUND(-m, -3)", "-1234567890123456789012000", 0},
        {"TRUNC(m, 1)", "1234567890123456789012345.6", 0},
        {"TRUNC(-m)", "-1234567890123456789012345", 0},
        {"POW(3, 40)", "12157665459056928801", 0},
        {"POW(n, 2)", "1524157875323883675049669282425", 0},  // 31 digits: the first ends its pair
        {"POW(2, -1)", "0.5", 0},
        {"POW(0, -1)", nullptr, -1202},
        {"POW(n, 6)", nullptr, -1200},
        {"ROUND('x')", nullptr, -1213},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT ") + c.expression + " FROM big WHERE id = 1 OR " +
                          (strncmp(c.expression, "SUM", 3) == 0 || strncmp(c.expression, "AVG", 3) == 0 ? "id = 2" : "1 = 0");
        std::string into = "INSERT INTO big (id, n, m) SELECT 9, 0, " + std::string(c.expression) + " FROM big WHERE id = 1";
        if (c.value) {
            std::vector<std::string> got = rows(sql.c_str());
            ASSERT_EQ(got.size(), 1u) << sql;
            EXPECT_EQ(got[0].substr(0, strlen(c.value)), c.value) << sql;
            EXPECT_EQ(got[0].find_first_not_of('0', strlen(c.value)), std::string::npos) << sql;
        } else {
            EXPECT_EQ(esql_execute_immediate(("UPDATE big SET m = " + std::string(c.expression) + " WHERE id = 1").c_str()),
                      c.code)
                << c.expression;
        }
        (void)into;
    }
    EXPECT_EQ(rows("SELECT n, m FROM big WHERE id = 1"),
              std::vector<std::string>{"12345678901234567890124|1234567890123456789012345.65"});
}

// A connection open while another drops a table and makes it again with more columns sees the new
// columns, as every session of the server does.
TEST_F(EsqlSession, SecondConnectionSeesTheNewTable) {
    connect("@local");
    exec("CREATE DATABASE shared");
    exec("CREATE TABLE t (a INTEGER, d DATE, n DECIMAL(10,2), s SMALLINT)");
    exec("INSERT INTO t VALUES (1, '02/29/2024', 1.25, 7)");
    connect("shared", "t2");
    EXPECT_EQ(rows("SELECT a FROM t"), std::vector<std::string>{"1"});
    ASSERT_EQ(esql_set_connection(0, "t1", 0), 0);
    exec("DROP TABLE t");
    exec("CREATE TABLE t (a INTEGER, b VARCHAR(10), n DECIMAL(10,2))");
    ASSERT_EQ(esql_set_connection(0, "t2", 0), 0);
    exec("INSERT INTO t (a, b, n) VALUES (2, 'two', 1.005)");
    EXPECT_EQ(rows("SELECT a, b, n FROM t"), std::vector<std::string>{"2|two|1.01"});
    EXPECT_EQ(esql_execute_immediate("INSERT INTO t (a, n) VALUES (3, 123456789)"), -1226);
}

// CREATE TABLE ... AS SELECT gives the new table the query's column types, fitted as the columns of
// CREATE TABLE are: the server makes DATE, DECIMAL(10,2), SMALLINT and INTERVAL DAY(3) TO SECOND
// columns of such columns. An expression without a name is refused.
TEST_F(EsqlSession, TableFromAQueryTakesTheColumnTypes) {
    connect("@local");
    exec("CREATE DATABASE made");
    exec("CREATE TABLE src (d DATE, n DECIMAL(10,2), s SMALLINT, iv INTERVAL DAY(3) TO SECOND, c CHAR(3))");
    exec("INSERT INTO src VALUES ('02/29/2024', 1.25, 7, INTERVAL(100 10:20:30) DAY(3) TO SECOND, 'ab')");
    exec("CREATE TABLE dst AS SELECT d, n, s, iv, c FROM src WHERE s > 0");
    EXPECT_EQ(rows("SELECT d, n, s, iv, c FROM dst"), rows("SELECT d, n, s, iv, c FROM src"));
    exec("CREATE TABLE all_of AS SELECT * FROM src");
    EXPECT_EQ(rows("SELECT * FROM all_of"), rows("SELECT * FROM src"));
    EXPECT_EQ(esql_execute_immediate("INSERT INTO all_of (s) VALUES (40000)"), -1214);
    const std::pair<const char*, int> refused[] = {
        {"INSERT INTO dst (n) VALUES (123456789.5)", -1226},
        {"INSERT INTO dst (s) VALUES (40000)", -1214},
        {"INSERT INTO dst (d) VALUES ('02/30/2024')", -1206},
        {"INSERT INTO dst (iv) VALUES (INTERVAL(1000 10:20:30) DAY(4) TO SECOND)", -1263},
        {"CREATE TABLE bad AS SELECT n + 1 FROM src", -201},
    };
    for (const auto& [sql, code] : refused)
        EXPECT_EQ(esql_execute_immediate(sql), code) << sql;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dst"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM systables WHERE tabname = 'bad'"), std::vector<std::string>{"0"});
    // The description of a column of the new table is that of the query's.
    ASSERT_EQ(esql_prepare(1, "q", "SELECT d, n, s, iv FROM dst", 0, 0, -1, 0, 0), 0);
    esql_area* area = nullptr;
    ASSERT_EQ(esql_describe(1, esql_locate(1, "q", 0x101), &area, 0), 0);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(area->count, 4);
    EXPECT_EQ(area->items[0].type & 0xff, ESQL_DATE);
    EXPECT_EQ(area->items[1].type & 0xff, ESQL_DECIMAL);
    EXPECT_EQ(area->items[1].len, (10 << 8) | 2);
    EXPECT_EQ(area->items[2].type & 0xff, ESQL_SMALLINT);
    EXPECT_EQ(area->items[3].type & 0xff, ESQL_INTERVAL);
    free(area);
    esql_free("q");
}

// TODAY is the local date and CURRENT the local date and time to the qualifier's last field
// (YEAR TO FRACTION(3) when none is written), each read once per statement, as the server has them.
TEST_F(EsqlSession, TodayAndCurrentAreTheLocalClock) {
    connect("@local");
    exec("CREATE DATABASE clock");
    exec("CREATE TABLE c (id INTEGER, d DATE, t DATETIME YEAR TO SECOND)");
    exec("INSERT INTO c VALUES (1, TODAY, CURRENT YEAR TO SECOND)");
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    int16_t mdy[3] = {(int16_t)(local.tm_mon + 1), (int16_t)local.tm_mday, (int16_t)(local.tm_year + 1900)};
    int32_t today = 0;
    ASSERT_EQ(esql_mdy_to_date(mdy, &today), 0);
    EXPECT_EQ(rows("SELECT d, TODAY FROM c"), std::vector<std::string>{"day " + std::to_string(today) + "|day " +
                                                                        std::to_string(today)});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM c WHERE t <= CURRENT YEAR TO SECOND AND d = CURRENT YEAR TO DAY"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT LENGTH(CURRENT || '') FROM c"), std::vector<std::string>{"23"});  // 2024-02-29 10:00:00.123
}

// SQLSTATE follows the status code: its ANSI class, or IX000 for the runtime's own errors.
TEST_F(EsqlSession, SqlStateFollowsTheStatus) {
    connect("@local");
    exec("CREATE DATABASE st WITH LOG");
    exec("CREATE TABLE u (k INTEGER UNIQUE)");
    exec("INSERT INTO u VALUES (1)");
    EXPECT_STREQ(esql_status_area()->state, "00000");
    struct Case {
        const char* sql;
        int code;
        const char* state;
    };
    const Case cases[] = {
        {"INSERT INTO u VALUES (1)", -268, "23000"},
        {"SELEC 1", -201, "42000"},
        {"SELECT * FROM nosuch", -206, "42000"},
        {"COMMIT WORK", -255, "25000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(esql_execute_immediate(c.sql), c.code) << c.sql;
        EXPECT_STREQ(esql_status_area()->state, c.state) << c.sql;
    }
}

}  // namespace

namespace {

// A value the column cannot take is refused when it is stored, with the server's code, whether it
// comes as a literal or a host value; nothing is stored. A database that is not ANSI cuts a longer
// text to its column at a character boundary; the default DBDATE form of a date is taken.
TEST_F(EsqlSession, ColumnsRefuseWhatTheirTypeCannotHold) {
    connect("@local");
    exec("CREATE DATABASE fits");
    exec("CREATE TABLE f (id INTEGER, s SMALLINT, i INTEGER, b BIGINT, x FLOAT, d DATE, "
         "ts DATETIME YEAR TO SECOND, f5 DATETIME HOUR TO FRACTION(5), iv INTERVAL DAY(3) TO DAY, "
         "ok BOOLEAN, v VARCHAR(5), c CHAR(3))");
    struct Case {
        const char* column;
        const char* literal;
        const char* stored;  // nullptr: refused with code
        int code;
    };
    const Case cases[] = {
        {"s", "32767", "32767", 0},
        {"s", "32768", nullptr, -1214},
        {"s", "-32768", nullptr, -1214},  // SMALLINT's NULL
        {"s", "'x'", nullptr, -1213},
        {"s", "'12'", "12", 0},
        {"i", "2147483648", nullptr, -1215},
        {"i", "-2147483648", nullptr, -1215},  // INTEGER's NULL
        {"i", "-2147483647", "-2147483647", 0},
        {"i", "'abc'", nullptr, -1213},
        {"b", "-9223372036854775808", nullptr, -1200},
        {"x", "'garbage'", nullptr, -1213},
        {"x", "'2.5'", "2.5", 0},
        // Only the plain form of a number is one: no hex, infinity or NaN text.
        {"i", "'0x10'", nullptr, -1213},
        {"i", "' 1.5e1 '", "15", 0},
        {"x", "'inf'", nullptr, -1213},
        {"x", "'0x1p4'", nullptr, -1213},
        {"x", "'.25e1'", "2.5", 0},
        {"d", "'2023-02-29'", nullptr, -1206},
        {"d", "'2024-13-01'", nullptr, -1205},
        {"d", "'garbage'", nullptr, -1218},
        {"d", "'02/29/2024'", "day 45350", 0},
        {"d", "'2024-02-29'", "day 45350", 0},
        {"ts", "'2024-02-30 10:00:00'", nullptr, -1206},
        {"ts", "'2024-02-29 10:00:00.5'", nullptr, -1264},
        {"ts", "'2024-02-29 10:00:00'", "7+: 20 24 2 29 10", 0},
        {"f5", "'10:00:00.123456'", nullptr, -1263},
        {"iv", "'1000'", nullptr, -1263},
        {"iv", "'999'", "5+: 9 99", 0},
        {"ok", "'x'", nullptr, -1260},
        {"ok", "'t'", "t", 0},
        {"v", "'abcdefgh'", "abcde", 0},
        {"c", "'\u00e9\u00e9\u00e9'", "\u00e9 ", 0},  // six bytes into three: one whole character
    };
    int id = 0;
    for (const Case& c : cases) {
        std::string sql = "INSERT INTO f (id, " + std::string(c.column) + ") VALUES (" + std::to_string(++id) + ", " +
                          c.literal + ")";
        int rc = esql_execute_immediate(sql.c_str());
        std::string param = esql_status_area()->param;
        std::vector<std::string> got =
            rows(("SELECT " + std::string(c.column) + " FROM f WHERE id = " + std::to_string(id)).c_str());
        if (c.stored) {
            EXPECT_EQ(rc, 0) << sql << ": " << param;
            EXPECT_EQ(got, std::vector<std::string>{c.stored}) << sql;
        } else {
            EXPECT_EQ(rc, c.code) << sql;
            EXPECT_EQ(param, c.column) << sql;
            EXPECT_TRUE(got.empty()) << sql;
        }
    }
    // The text was cut when stored: its length and comparisons see the cut value.
    EXPECT_EQ(rows("SELECT LENGTH(v) FROM f WHERE v = 'abcde'"), std::vector<std::string>{"5"});
    EXPECT_TRUE(rows("SELECT id FROM f WHERE v = 'abcdefgh'").empty());
    // CHAR compares blank-padded.
    EXPECT_EQ(rows("SELECT ok FROM f WHERE c = '\u00e9   '").size(), 1u);

    // Host values: integers beyond the column, a date-time into a DATE (its date is kept).
    ASSERT_EQ(esql_prepare(1, "ins", "INSERT INTO f (id, s, i, d) VALUES (?, ?, ?, ?)", 0, 0, -1, 0, 0), 0);
    esql_area* in = nullptr;
    ASSERT_EQ(esql_describe_input(1, esql_locate(1, "ins", 0x101), &in, 0), 0);
    int32_t key = 100, small = 70000;
    int64_t wide = 5000000000;
    esql_dtime when;
    memset(&when, 0, sizeof when);
    when.qual = (int16_t)ESQL_QUAL(19, ESQL_TU_YEAR, ESQL_TU_F5);
    ASSERT_EQ(esql_text_to_dtime(&when, "2024-02-29 00:00:00.00000"), 0);
    int16_t ind[4] = {0, 0, 0, 0};
    in->items[0] = {ESQL_H_INT, 4, reinterpret_cast<char*>(&key), &ind[0], in->items[0].name};
    in->items[1] = {ESQL_H_INT, 4, reinterpret_cast<char*>(&small), &ind[1], in->items[1].name};
    in->items[2] = {ESQL_H_BIGINT, 8, reinterpret_cast<char*>(&wide), &ind[2], in->items[2].name};
    in->items[3] = {ESQL_H_DTIME, (int32_t)sizeof when, reinterpret_cast<char*>(&when), &ind[3], in->items[3].name};
    EXPECT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), -1214);
    ind[1] = -1;
    EXPECT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), -1215);
    ind[2] = -1;
    EXPECT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), 0);
    free(in);
    esql_free("ins");
    EXPECT_EQ(rows("SELECT d FROM f WHERE id = 100"), std::vector<std::string>{"day 45350"});
    EXPECT_EQ(shell("sqlite3 '" + dir.path + "/local/fits.db' 'SELECT d FROM f WHERE id = 100'"), "2024-02-29\n");
}

}  // namespace

namespace {

// Operators follow the server: a division divides, a zero divisor and text used as a number are
// errors, LIKE tells the case; DATETIME(...) and INTERVAL(...) literals are read by their
// qualifiers; foreign keys and CHECK constraints give the server's codes.
TEST_F(EsqlSession, ExpressionsLiteralsAndConstraintsFollowTheServer) {
    connect("@local");
    exec("CREATE DATABASE ops");
    exec("CREATE TABLE e (n INTEGER, s VARCHAR(10), ts DATETIME YEAR TO FRACTION(5), iv INTERVAL DAY(3) TO SECOND)");
    exec("INSERT INTO e VALUES (7, 'ABC', DATETIME(2024-02-29 13:14:15.12345) YEAR TO FRACTION(5), "
         "INTERVAL(100 10:20:30) DAY(3) TO SECOND)");
    EXPECT_EQ(rows("SELECT ts, iv FROM e"),
              std::vector<std::string>{"7+: 20 24 2 29 13 14 15 12 34 50|5+: 1 0 10 20 30"});
    EXPECT_EQ(esql_execute_immediate("INSERT INTO e (ts) VALUES (DATETIME(2023-02-29 00:00:00) YEAR TO SECOND)"), -1206);
    EXPECT_EQ(esql_execute_immediate("INSERT INTO e (iv) VALUES (INTERVAL(1000 10:20:30) DAY(3) TO SECOND)"), -1263);
    struct Case {
        const char* expression;
        const char* value;  // nullptr: refused with code
        int code;
    };
    const Case cases[] = {
        {"7/2", "3.5", 0},
        {"0.1 + 0.2", "0.3", 0},
        {"n / (1 + 1)", "3.5", 0},
        {"1/0", nullptr, -1202},
        {"n / (n - 7)", nullptr, -1202},
        {"'abc' + 3", nullptr, -1213},
        {"'4' + 3", "7", 0},
        {"'nan' + 3", nullptr, -1213},
        {"7 / '0x10'", nullptr, -1213},
        {"CASE WHEN 'ABC' LIKE 'abc' THEN 'yes' ELSE 'no' END", "no ", 0},  // CHAR(3)
        {"CASE WHEN s LIKE 'A%' THEN 'yes' ELSE 'no' END", "yes", 0},
    };
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT ") + c.expression + " FROM e WHERE n = 7";
        if (c.value) {
            EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{c.value}) << sql;
        } else {
            ASSERT_EQ(esql_prepare(1, "x", sql.c_str(), 0, 0, -1, 0, 0), 0) << sql;
            ASSERT_EQ(esql_declare(1, esql_locate(1, "cx", 0), "cx", esql_locate(1, "x", 1), 0, 0), 0);
            ASSERT_EQ(esql_open(1, esql_locate(1, "cx", 0x100), nullptr, 0, 0, 0, 0), 0);
            esql_fetchorder next = {0, 1};
            EXPECT_EQ(esql_fetch(1, esql_locate(1, "cx", 0x100), 0, nullptr, 0, &next), c.code) << sql;
            esql_close(1, esql_locate(1, "cx", 0x100));
            esql_free("cx");
            esql_free("x");
        }
    }

    exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    exec("CREATE TABLE child (id INTEGER, pid INTEGER REFERENCES parent (id), CHECK (id > 0))");
    exec("INSERT INTO parent VALUES (1)");
    exec("INSERT INTO child VALUES (1, 1)");
    struct Refused {
        const char* sql;
        int code;
    };
    for (const Refused& r : {Refused{"INSERT INTO child VALUES (2, 9)", -691}, Refused{"UPDATE child SET pid = 9", -691},
                             Refused{"DELETE FROM parent", -692}, Refused{"INSERT INTO child VALUES (-1, 1)", -530}}) {
        EXPECT_EQ(esql_execute_immediate(r.sql), r.code) << r.sql;
        EXPECT_STREQ(esql_status_area()->state, "23000") << r.sql;
    }
    EXPECT_EQ(rows("SELECT pid FROM child"), std::vector<std::string>{"1"});
}

}  // namespace

namespace {

// However a CHAR column is spelt, the columns after it are fitted too: each value a later column
// cannot take is refused with its code, and the CHAR column still compares blank-padded.
TEST_F(EsqlSession, EveryColumnIsFittedHoweverTheTableIsSpelt) {
    connect("@local");
    exec("CREATE DATABASE spell");
    const char* const spellings[] = {
        "CREATE TABLE p%d (name CHAR(8), born DATE, amount DECIMAL(5,2), n SMALLINT)",
        "CREATE TABLE p%d (name CHAR(8) , born DATE , amount DECIMAL(5,2) , n SMALLINT)",
        "CREATE TABLE p%d (name char (8), born date, amount decimal (5, 2), n smallint)",
        "CREATE TABLE p%d (name CHAR(8)/* c */,-- c\n born DATE,\n amount DECIMAL(5,2)\n, n SMALLINT)",
        "CREATE TABLE p%d (name CHAR(8) NOT NULL, born DATE DEFAULT NULL, amount MONEY(5,2), n SMALLINT CHECK (n > -9))",
        "CREATE TABLE p%d (name CHAR, born DATE, amount DECIMAL(5,2), n SMALLINT, PRIMARY KEY (name))",
        "CREATE TABLE IF NOT EXISTS p%d (name NCHAR(8), born DATE, amount DECIMAL(5,2), n SMALLINT)",
    };
    struct Bad {
        const char* values;
        int code;
        const char* column;
    };
    const Bad bad[] = {
        {"'Ada', '2023-02-30', 1, 1", -1206, "born"},
        {"'Ada', '2023-02-28', 99999.999, 1", -1226, "amount"},
        {"'Ada', '2023-02-28', 1, 40000", -1214, "n"},
    };
    int table = 0;
    for (const char* spelling : spellings) {
        char create[256];
        snprintf(create, sizeof create, spelling, ++table);
        exec(create);
        std::string name = "p" + std::to_string(table);
        for (const Bad& b : bad) {
            std::string sql = "INSERT INTO " + name + " VALUES (" + b.values + ")";
            EXPECT_EQ(esql_execute_immediate(sql.c_str()), b.code) << create << ": " << sql;
            EXPECT_STREQ(esql_status_area()->param, b.column) << create;
        }
        exec(("INSERT INTO " + name + " VALUES ('A', '02/28/2023', 1.005, 7)").c_str());
        EXPECT_EQ(rows(("SELECT born, amount, n FROM " + name + " WHERE name = 'A '").c_str()),
                  std::vector<std::string>{"day 44984|1.01|7"})
            << create;
        // The updates are fitted as well.
        EXPECT_EQ(esql_execute_immediate(("UPDATE " + name + " SET amount = 1000").c_str()), -1226) << create;
    }
    // The store's own reading of the first table: the CHAR column collates blank-padded, the
    // decimal keeps its digits as text.
    EXPECT_EQ(shell("sqlite3 '" + dir.path + "/local/spell.db' \"SELECT name = 'A  ', typeof(amount) FROM p3\""),
              "1|text\n");
    // A table that exists already keeps its fitting.
    exec("CREATE TABLE IF NOT EXISTS p7 (name NCHAR(8), born DATE, amount DECIMAL(5,2), n SMALLINT)");
    EXPECT_EQ(esql_execute_immediate("INSERT INTO p7 VALUES ('B', '2023-02-30', 1, 1)"), -1206);
    // Making a table that exists fails and leaves the one there as it was.
    EXPECT_EQ(esql_execute_immediate("CREATE TABLE p1 (a CHAR(2), b DATE)"), -310);
    EXPECT_EQ(rows("SELECT count(*) FROM systables WHERE tabname = 'p1'"), std::vector<std::string>{"1"});
}

}  // namespace

namespace {

// A sign in front of a number is part of the literal: the exact value is fitted, as a positive one
// is, at each type's limits; texts beyond a type's range are refused with its code.
TEST_F(EsqlSession, SignedLiteralsAreFittedExactly) {
    connect("@local");
    exec("CREATE DATABASE signs");
    exec("CREATE TABLE q (id INTEGER, a INT8, b BIGINT, s SMALLINT, i INTEGER, d DECIMAL(32,3), m MONEY(20,2), "
         "f DECIMAL(4), x FLOAT, sf SMALLFLOAT)");
    const std::string e124 = "1" + std::string(124, '0');
    struct Case {
        const char* column;
        const char* literal;
        std::string stored;  // empty: refused with code
        int code;
    };
    const Case cases[] = {
        {"a", "-9007199254740993", "-9007199254740993", 0},
        {"a", "-9223372036854775807", "-9223372036854775807", 0},
        {"a", "9223372036854775807", "9223372036854775807", 0},
        {"a", "-9223372036854775808", "", -1200},
        {"a", "9223372036854775808", "", -1200},
        {"a", "'-9007199254740993'", "-9007199254740993", 0},
        {"b", "-9223372036854775807", "-9223372036854775807", 0},
        {"b", "- 9223372036854775808", "", -1200},
        {"s", "-32767", "-32767", 0},
        {"i", "+2147483647", "2147483647", 0},
        {"i", "-'2147483648'", "", -1215},
        {"d", "-12345678901234567890123456789.125", "-12345678901234567890123456789.125", 0},
        {"d", "-99999999999999999999999999999.9994", "-99999999999999999999999999999.999", 0},
        {"d", "-99999999999999999999999999999.9995", "", -1226},
        {"m", "-123456789012345678.99", "-123456789012345678.99", 0},
        {"m", "-999999999999999999.994", "-999999999999999999.99", 0},
        {"m", "-999999999999999999.995", "", -1226},
        {"d", "'1e 5'", "", -1213},
        {"i", "'1e 5'", "", -1213},
        // A floating DECIMAL holds 1e-130 to 9.99...e124.
        {"f", "'1e124'", e124, 0},
        {"f", "-9.999e124", "-9999" + std::string(121, '0'), 0},
        {"f", "-1e125", "", -1200},
        {"f", "'9.9999e124'", "", -1200},  // rounds to 1e125
        {"f", "'1e126'", "", -1200},
        {"f", "'-1e-130'", "-0." + std::string(129, '0') + "1", 0},
        {"f", "'1e-131'", "", -1200},
        // Beyond a double is refused in FLOAT as beyond a float is in SMALLFLOAT.
        {"x", "'1e999'", "", -1200},
        {"x", "'-1e400'", "", -1200},
        {"x", "-1e400", "", -1200},
        {"x", "-1.5e308", "-1.5e+308", 0},
        {"sf", "'1e39'", "", -1200},
        {"sf", "-1e39", "", -1200},
    };
    int id = 0;
    for (const Case& c : cases) {
        std::string sql = "INSERT INTO q (id, " + std::string(c.column) + ") VALUES (" + std::to_string(++id) + ", " +
                          c.literal + ")";
        int rc = esql_execute_immediate(sql.c_str());
        std::vector<std::string> got =
            rows(("SELECT " + std::string(c.column) + " FROM q WHERE id = " + std::to_string(id)).c_str());
        if (!c.stored.empty()) {
            EXPECT_EQ(rc, 0) << sql << ": " << esql_status_area()->param;
            if (std::string(c.column) == "d" || std::string(c.column) == "m") {
                // Kept as its digits; the runtime's decimal of 16 digit pairs reads no more.
                EXPECT_EQ(shell("sqlite3 '" + dir.path + "/local/signs.db' 'SELECT " + c.column +
                                " FROM q WHERE id = " + std::to_string(id) + "'"),
                          c.stored + "\n")
                    << sql;
            } else if (std::string(c.column) == "x") {
                ASSERT_EQ(got.size(), 1u) << sql;
                EXPECT_DOUBLE_EQ(std::stod(got[0]), std::stod(c.stored)) << sql;
            } else {
                EXPECT_EQ(got, std::vector<std::string>{c.stored}) << sql;
            }
        } else {
            EXPECT_EQ(rc, c.code) << sql;
            EXPECT_TRUE(got.empty()) << sql;
        }
    }
    // In conditions and arithmetic the sign stays an operator where it is one.
    EXPECT_EQ(rows("SELECT id FROM q WHERE a = -9007199254740993 ORDER BY id"), (std::vector<std::string>{"1", "6"}));
    EXPECT_EQ(rows("SELECT m FROM q WHERE id = 15"), std::vector<std::string>{"-123456789012345678.99"});
    EXPECT_EQ(rows("SELECT s -1, s - -1, 3 -s FROM q WHERE s = -32767"), std::vector<std::string>{"-32768|-32766|32770"});
    EXPECT_EQ(esql_execute_immediate("SELECT 1 FROM q WHERE x = '1e999' + 1"), -1200);
}

}  // namespace

namespace {

// A result column has the type that holds every branch of a set operation and every result of an
// expression; where the runtime cannot tell, the widest character type. No value comes back cut.
TEST_F(EsqlSession, ResultColumnsHoldEveryBranch) {
    connect("@local");
    exec("CREATE DATABASE kinds");
    exec("CREATE TABLE u (k VARCHAR(3), i INTEGER, c CHAR(2), t LVARCHAR(1000), d DECIMAL(5,2), m MONEY(8,2), "
         "f FLOAT, dt DATE, n SMALLINT)");
    const std::string long451(451, 'x');
    exec(("INSERT INTO u VALUES ('abc', 1, 'xy', '" + long451 + "', 1.25, 10.5, 0.5, '2024-02-29', 7)").c_str());
    const int lvarchar = ESQL_LVARCHAR, varchar = ESQL_VARCHAR, decimal = ESQL_DECIMAL;
    struct Case {
        const char* sql;
        int type, len;  // len -1: not checked
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"SELECT k FROM u UNION ALL SELECT 'abcdefghij' FROM u", varchar, 10, {"abc", "abcdefghij"}},
        {"SELECT 'abcdefghij' FROM u UNION ALL SELECT k FROM u", varchar, 10, {"abcdefghij", "abc"}},
        {"SELECT i FROM u UNION ALL SELECT 2.75 FROM u", decimal, (32 << 8) | 255, {"1", "2.75"}},
        {"SELECT i FROM u UNION SELECT 1.5 FROM u ORDER BY 1", decimal, (32 << 8) | 255, {"1", "1.5"}},
        {"SELECT n FROM u UNION ALL SELECT i FROM u", ESQL_INTEGER, 4, {"7", "1"}},
        {"SELECT d FROM u UNION ALL SELECT m FROM u", decimal, (8 << 8) | 2, {"1.25", "10.5"}},
        {"SELECT i FROM u UNION ALL SELECT f FROM u", ESQL_FLOAT, 8, {"1", "0.5"}},
        {"SELECT c FROM u UNION ALL SELECT t FROM u", lvarchar, 1000, {"xy", long451}},
        {"SELECT k FROM u UNION ALL SELECT dt FROM u", lvarchar, -1, {"abc", "2024-02-29"}},
        {"SELECT NULL FROM u UNION ALL SELECT d FROM u", decimal, (5 << 8) | 2, {"~", "1.25"}},
        {"SELECT CASE WHEN i = 1 THEN t ELSE k END FROM u", lvarchar, 1000, {long451}},
        {"SELECT CASE i WHEN 2 THEN 1 ELSE 2.5 END FROM u", decimal, (32 << 8) | 255, {"2.5"}},
        {"SELECT (SELECT t FROM u) FROM u", lvarchar, 1000, {long451}},
        {"SELECT t || t FROM u", lvarchar, 2000, {long451 + long451}},
        {"SELECT t || '' FROM u", lvarchar, -1, {long451}},
        {"SELECT UPPER(t) FROM u", lvarchar, 1000, {std::string(451, 'X')}},
        {"SELECT REPLACE(k, 'b', 'bbbbbbbbbb') FROM u", lvarchar, -1, {"abbbbbbbbbbc"}},
        {"SELECT k || c FROM u", varchar, 5, {"abcxy"}},
        {"SELECT MAX(dt) FROM u", ESQL_DATE, 4, {"day 45350"}},
        {"SELECT COALESCE(k, 'longer text') FROM u", varchar, 11, {"abc"}},
        {"SELECT DATETIME(2023-12-01 10:11) YEAR TO MINUTE FROM u", ESQL_DATETIME,
         ESQL_QUAL(12, ESQL_TU_YEAR, ESQL_TU_MINUTE), {"7+: 20 23 12 1 10 11"}},
        {"SELECT INTERVAL(4:00) HOUR TO MINUTE FROM u", ESQL_INTERVAL, ESQL_QUAL(4, ESQL_TU_HOUR, ESQL_TU_MINUTE),
         {"3+: 4"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(esql_prepare(1, "d", c.sql, 0, 0, -1, 0, 0), 0) << c.sql << ": " << esql_status_area()->param;
        esql_area* area = nullptr;
        ASSERT_EQ(esql_describe(1, esql_locate(1, "d", 0x101), &area, 0), 0);
        ASSERT_EQ(area->count, 1) << c.sql;
        EXPECT_EQ(area->items[0].type, c.type) << c.sql;
        if (c.len >= 0) {
            EXPECT_EQ(area->items[0].len, c.len) << c.sql;
        }
        free(area);
        esql_free("d");
        EXPECT_EQ(rows(c.sql), c.rows) << c.sql;
    }
    // Expressions are named as written, whatever the runtime makes of them.
    ASSERT_EQ(esql_prepare(1, "d",
                           "SELECT d / 3, i+1 AS plus, DATETIME(2023-12-01 10:11) YEAR TO MINUTE, -5, 'a' || k n "
                           "FROM u", 0, 0, -1, 0, 0), 0);
    esql_area* area = nullptr;
    ASSERT_EQ(esql_describe(1, esql_locate(1, "d", 0x101), &area, 0), 0);
    std::vector<std::string> names;
    for (int i = 0; i < area->count; ++i)
        names.push_back(area->items[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"d / 3", "plus", "datetime(2023-12-01 10:11) year to minute", "-5", "n"}));
    free(area);
    esql_free("d");
}

}  // namespace

// The types a query's columns are described with, as "type:len".
std::vector<std::string> describedTypes(const char* sql) {
    std::vector<std::string> out;
    EXPECT_EQ(esql_prepare(1, "d", sql, 0, 0, -1, 0, 0), 0) << sql << ": " << esql_status_area()->param;
    esql_area* area = nullptr;
    EXPECT_EQ(esql_describe(1, esql_locate(1, "d", 0x101), &area, 0), 0);
    for (int i = 0; area && i < area->count; ++i)
        out.push_back(std::to_string(area->items[i].type & 0xff) + ":" + std::to_string(area->items[i].len));
    free(area);
    esql_free("d");
    return out;
}

std::string decimalType(int type, int precision, int scale) {
    return std::to_string(type) + ":" + std::to_string(precision << 8 | scale);
}

// Zero and values whose first digit lies past the point: unary minus, SUM, AVG and subtraction
// from zero keep the value's digits and sign.
TEST_F(EsqlSession, ZeroAgainstSmallValuesKeepsTheirDigits) {
    connect("@local");
    exec("CREATE DATABASE small");
    exec("CREATE TABLE acct (id INTEGER, amount DECIMAL(10,3))");
    exec("INSERT INTO acct VALUES (1, -0.05)");
    EXPECT_EQ(rows("SELECT SUM(amount), AVG(amount), -amount, 0 - amount FROM acct"),
              std::vector<std::string>{"-0.05|-0.05|0.05|0.05"});
    exec("UPDATE acct SET amount = 0.03");
    exec("UPDATE acct SET amount = -amount");
    EXPECT_EQ(rows("SELECT amount FROM acct"), std::vector<std::string>{"-0.03"});
    EXPECT_EQ(rows("SELECT 0 - 0.007, -(0.002), 0.001 - 0.001, -0.0005 + 0.0005 FROM acct"),
              std::vector<std::string>{"-0.007|-0.002|0|0"});
}

// TODAY, CURRENT and DATE, DATETIME and INTERVAL columns in arithmetic compute as dates and times:
// DATE +- integer is a DATE, DATE - DATE an INTEGER, DATETIME +- INTERVAL a DATETIME; multiplying
// a date is refused.
TEST_F(EsqlSession, DatesInArithmeticStayDates) {
    connect("@local");
    exec("CREATE DATABASE days");
    exec("CREATE TABLE dd (id INTEGER, d DATE, t DATETIME YEAR TO SECOND, iv INTERVAL DAY(3) TO SECOND, "
         "ym INTERVAL YEAR TO MONTH)");
    exec("INSERT INTO dd VALUES (1, '02/28/2024', '2024-01-31 23:59:30', INTERVAL(1 00:00:45) DAY(3) TO SECOND, "
         "INTERVAL(1-01) YEAR TO MONTH)");
    exec("INSERT INTO dd (id, d) VALUES (2, TODAY - 1)");
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    int16_t mdy[3] = {(int16_t)(local.tm_mon + 1), (int16_t)local.tm_mday, (int16_t)(local.tm_year + 1900)};
    int32_t today = 0;
    ASSERT_EQ(esql_mdy_to_date(mdy, &today), 0);
    EXPECT_EQ(rows("SELECT d FROM dd WHERE id = 2"), std::vector<std::string>{"day " + std::to_string(today - 1)});
    EXPECT_EQ(rows("SELECT TODAY - 1, TODAY + 1, 1 + TODAY, TODAY - d FROM dd WHERE id = 2"),
              std::vector<std::string>{"day " + std::to_string(today - 1) + "|day " + std::to_string(today + 1) +
                                       "|day " + std::to_string(today + 1) + "|1"});
    const std::string date = std::to_string(ESQL_DATE) + ":4", integer = std::to_string(ESQL_INTEGER) + ":4";
    EXPECT_EQ(describedTypes("SELECT TODAY - 1, d + 2, TODAY - d FROM dd"), (std::vector<std::string>{date, date, integer}));
    int16_t leap[3] = {3, 1, 2024};
    int32_t march1 = 0;
    ASSERT_EQ(esql_mdy_to_date(leap, &march1), 0);
    EXPECT_EQ(rows("SELECT d + 2, d - 59 + 59 FROM dd WHERE id = 1"),
              std::vector<std::string>{"day " + std::to_string(march1) + "|day " + std::to_string(march1 - 2)});
    // DATETIME +- INTERVAL: a DATETIME of the same qualifier.
    exec("CREATE TABLE out (a DATETIME YEAR TO SECOND, b DATETIME YEAR TO SECOND, c INTERVAL DAY(9) TO SECOND)");
    exec("INSERT INTO out SELECT t + iv, t - ym, t - DATETIME(2024-01-01 00:00:00) YEAR TO SECOND FROM dd WHERE id = 1");
    EXPECT_EQ(rows("SELECT a || '', b || '', c || '' FROM out"),
              std::vector<std::string>{"2024-02-02 00:00:15|2022-12-31 23:59:30|30 23:59:30"});
    EXPECT_EQ(describedTypes("SELECT t + iv FROM dd")[0], std::to_string(ESQL_DATETIME) + ":" +
                                                          std::to_string(ESQL_QUAL(14, ESQL_TU_YEAR, ESQL_TU_SECOND)));
    // A month the day does not exist in, and a date multiplied, are refused; nothing is stored.
    const std::pair<const char*, int> refused[] = {
        {"INSERT INTO dd (id, d) SELECT 3, TODAY * 1 FROM dd WHERE id = 1", -1263},
        {"INSERT INTO dd (id, d) SELECT 3, d / 2 FROM dd WHERE id = 1", -1263},
        {"INSERT INTO dd (id, t) SELECT 3, t + INTERVAL(1) MONTH TO MONTH FROM dd WHERE id = 1", -1267},
        {"INSERT INTO dd (id, t) SELECT 3, t + t FROM dd WHERE id = 1", -1266},
        {"INSERT INTO dd (id, d) SELECT 3, 1 - d FROM dd WHERE id = 1", -1266},
    };
    for (const auto& [sql, code] : refused)
        EXPECT_EQ(esql_execute_immediate(sql), code) << sql;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dd"), std::vector<std::string>{"2"});
}

// An INTERVAL DAY(9) holds every count of days to 999,999,999, past what 64 bits of microseconds
// hold (106,751,991 days): as a literal, a cast, a bound text or host value and a result of
// arithmetic. A value past its qualifier is refused (-1263), a result past it too (-1265).
TEST_F(EsqlSession, IntervalsHoldEveryDayOfTheirQualifier) {
    connect("@local");
    exec("CREATE DATABASE wide");
    exec("CREATE TABLE w (id INTEGER, iv INTERVAL DAY(9) TO FRACTION(5))");
    struct Case {
        std::string value;  // an expression of the type, or a text to bind
        const char* text;   // as stored; nullptr: refused with code
        int code;
    };
    const Case cases[] = {
        {"INTERVAL(200000000 00:00:00) DAY(9) TO FRACTION(5)", "200000000 00:00:00.00000", 0},
        {"INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5)", "999999999 23:59:59.99999", 0},
        {"INTERVAL(-999999999 23:59:59.99999) DAY(9) TO FRACTION(5)", "-999999999 23:59:59.99999", 0},
        {"INTERVAL(106751991 04:00:54.77581) DAY(9) TO FRACTION(5)", "106751991 04:00:54.77581", 0},
        {"INTERVAL(106751991 04:00:54.77580) DAY(9) TO FRACTION(5) + INTERVAL(0.00001) SECOND TO FRACTION(5)",
         "106751991 04:00:54.77581", 0},
        {"INTERVAL(999999999) DAY(9) TO DAY", "999999999 00:00:00.00000", 0},
        {"CAST('999999999 23:59:59.99999' AS INTERVAL DAY(9) TO FRACTION(5))", "999999999 23:59:59.99999", 0},
        {"'-500000000 12:00:00'::INTERVAL DAY(9) TO FRACTION(5)", "-500000000 12:00:00.00000", 0},
        {"'999999999 23:59:59.99999'", "999999999 23:59:59.99999", 0},
        {"INTERVAL(499999999 23:59:59.99999) DAY(9) TO FRACTION(5) * 2", "999999999 23:59:59.99998", 0},
        {"INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5) / 3", "333333333 07:59:59.99999", 0},
        {"INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5) - INTERVAL(999999999 23:59:59.99998) DAY(9) TO "
         "FRACTION(5)", "0 00:00:00.00001", 0},
        {"-INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5)", "-999999999 23:59:59.99999", 0},
        {"INTERVAL(1000000000 00:00:00) DAY(9) TO FRACTION(5)", nullptr, -1263},
        {"'1000000000 00:00:00'", nullptr, -1263},
        {"CAST('1000000000 00:00:00' AS INTERVAL DAY(9) TO FRACTION(5))", nullptr, -1263},
        {"INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5) + INTERVAL(0.00001) SECOND TO FRACTION(5)",
         nullptr, -1265},
        {"INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5) * 2", nullptr, -1265},
        {"INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5) * 1e30", nullptr, -1265},
        {"INTERVAL(999999999-11) YEAR(9) TO MONTH * 1e20", nullptr, -1265},
        {"-INTERVAL(999999999) DAY(9) TO DAY - INTERVAL(1) DAY TO DAY", nullptr, -1265},
    };
    int id = 0;
    for (const Case& c : cases) {
        ++id;
        const bool text = c.value.front() == '\'' && c.value.back() == '\'';
        // A text is bound as well as written.
        for (int bind = 0; bind <= (text ? 1 : 0); ++bind) {
            const std::string sql = "INSERT INTO w VALUES (" + std::to_string(id * 2 + bind) + ", " +
                                    (bind ? "?" : c.value) + ")";
            int rc;
            if (bind) {
                ASSERT_EQ(esql_prepare(1, "ins", sql.c_str(), 0, 0, -1, 0, 0), 0) << sql;
                esql_area* in = nullptr;
                ASSERT_EQ(esql_describe_input(1, esql_locate(1, "ins", 0x101), &in, 0), 0);
                std::string value = c.value.substr(1, c.value.size() - 2);
                int16_t ind = 0;
                in->items[0] = {ESQL_H_CHARS, (int)value.size(), value.data(), &ind, in->items[0].name};
                rc = esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0);
                free(in);
                esql_free("ins");
            } else {
                rc = esql_execute_immediate(sql.c_str());
            }
            const std::string where = "SELECT iv || '' FROM w WHERE id = " + std::to_string(id * 2 + bind);
            if (c.text) {
                EXPECT_EQ(rc, 0) << sql << ": " << esql_status_area()->param;
                EXPECT_EQ(rows(where.c_str()), std::vector<std::string>{c.text}) << sql;
            } else {
                EXPECT_EQ(rc, c.code) << sql;
                EXPECT_EQ(rows(where.c_str()), std::vector<std::string>{}) << sql;
            }
        }
    }
    // Fetched as the type's value, and handed back as a host value: the same days.
    EXPECT_EQ(rows("SELECT iv FROM w WHERE id = 4"), std::vector<std::string>{"8+: 9 99 99 99 99 23 59 59 99 99 90"});
    EXPECT_EQ(describedTypes("SELECT iv FROM w")[0],
              std::to_string(ESQL_INTERVAL) + ":" + std::to_string(ESQL_QUAL(20, ESQL_TU_DAY, ESQL_TU_F5)));
    esql_dtime most;
    most.qual = (int16_t)ESQL_QUAL(20, ESQL_TU_DAY, ESQL_TU_F5);
    ASSERT_EQ(esql_text_to_intv(&most, "-999999999 23:59:59.99999"), 0);
    ASSERT_EQ(esql_prepare(1, "ins", "INSERT INTO w VALUES (1, ?)", 0, 0, -1, 0, 0), 0);
    esql_area* in = nullptr;
    ASSERT_EQ(esql_describe_input(1, esql_locate(1, "ins", 0x101), &in, 0), 0);
    int16_t ind = 0;
    in->items[0] = {ESQL_H_INTERVAL, most.qual, reinterpret_cast<char*>(&most), &ind, in->items[0].name};
    EXPECT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), 0) << esql_status_area()->param;
    free(in);
    esql_free("ins");
    EXPECT_EQ(rows("SELECT iv || '' FROM w WHERE id = 1"), std::vector<std::string>{"-999999999 23:59:59.99999"});
}

// A DATETIME goes into a column or cast of another qualifier as EXTEND makes it: fields the target
// lacks are dropped, leading ones it adds come from the clock, trailing ones are 1 (MONTH, DAY) or
// 0; a DATE is a DATETIME YEAR TO DAY, and a DATE +- an INTERVAL is one too. An INTERVAL goes into
// one of its class in the target's fields.
TEST_F(EsqlSession, DateTimesTakeTheQualifierTheyGoTo) {
    connect("@local");
    exec("CREATE DATABASE quals");
    exec("CREATE TABLE q (id INTEGER, d DATETIME YEAR TO DAY, m DATETIME YEAR TO MINUTE, h DATETIME HOUR TO SECOND, "
         "f DATETIME YEAR TO FRACTION(5), md DATETIME MONTH TO DAY, day DATE, iv INTERVAL DAY(9) TO SECOND, "
         "ym INTERVAL YEAR(4) TO MONTH)");
    exec("INSERT INTO q (id, f, iv, ym) VALUES (0, DATETIME(2024-02-29 13:14:15.12345) YEAR TO FRACTION(5), "
         "INTERVAL(3 04:05:06) DAY(9) TO SECOND, INTERVAL(10-11) YEAR(4) TO MONTH)");
    // The clock's date before and after the cases: either may be the one they ran at.
    auto clockDays = [] {
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        return std::pair<int, int>{local.tm_year + 1900, local.tm_yday};
    };
    auto dateText = [](int shift) {
        const time_t now = time(nullptr) + (time_t)shift * 86400;
        struct tm local;
        localtime_r(&now, &local);
        char buf[16];
        strftime(buf, sizeof buf, "%Y-%m-%d", &local);
        return std::string(buf);
    };
    const auto before = clockDays();
    const std::string today = dateText(0), week = dateText(7), year = today.substr(0, 4);
    const bool leap = std::stoi(year) % 4 == 0 && (std::stoi(year) % 100 != 0 || std::stoi(year) % 400 == 0);
    struct Case {
        const char* column;
        std::string value;
        std::string text;  // as stored; empty: refused with code
        int code;
    };
    const Case cases[] = {
        {"d", "CURRENT", today, 0},
        {"d", "CAST(CURRENT AS DATETIME YEAR TO DAY)", today, 0},
        {"d", "CURRENT::DATETIME YEAR TO DAY", today, 0},
        {"d", "CURRENT YEAR TO DAY", today, 0},
        {"f", "CURRENT YEAR TO DAY", today + " 00:00:00.00000", 0},
        {"d", "DATETIME(2024-02-29 13:14:15.12345) YEAR TO FRACTION(5)", "2024-02-29", 0},
        {"m", "DATETIME(2024-02-29 13:14:15.12345) YEAR TO FRACTION(5)", "2024-02-29 13:14", 0},
        {"h", "DATETIME(2024-02-29 13:14:15.12345) YEAR TO FRACTION(5)", "13:14:15", 0},
        {"md", "DATETIME(2024-02-29 13:14) YEAR TO MINUTE", "02-29", 0},
        {"f", "DATETIME(2024-02-29) YEAR TO DAY", "2024-02-29 00:00:00.00000", 0},
        {"h", "DATETIME(2024-02-29) YEAR TO DAY", "00:00:00", 0},
        {"m", "DATETIME(2024-02) YEAR TO MONTH", "2024-02-01 00:00", 0},
        {"d", "DATETIME(12-31) MONTH TO DAY", year + "-12-31", 0},
        {"d", "DATETIME(02-29) MONTH TO DAY", leap ? year + "-02-29" : "", leap ? 0 : -1267},
        {"f", "DATETIME(23:59:59.99999) HOUR TO FRACTION(5)", today + " 23:59:59.99999", 0},
        {"f", "DATETIME(9999-12-31 23:59:59.99999) YEAR TO FRACTION(5)", "9999-12-31 23:59:59.99999", 0},
        {"d", "DATETIME(0001-01-01 00:00) YEAR TO MINUTE", "0001-01-01", 0},
        {"f", "DATE('02/29/2024')", "2024-02-29 00:00:00.00000", 0},
        {"m", "TODAY", today + " 00:00", 0},
        {"d", "(SELECT f FROM q WHERE id = 0)", "2024-02-29", 0},
        {"h", "(SELECT f FROM q WHERE id = 0)", "13:14:15", 0},
        {"d", "CAST((SELECT f FROM q WHERE id = 0) AS DATETIME YEAR TO MONTH)", "2024-02-01", 0},
        {"d", "'2024-02-29 10:00'", "", -1263},  // a text is read by the column's qualifier
        {"d", "TODAY + INTERVAL(7) DAY TO DAY", week, 0},
        {"day", "TODAY + INTERVAL(7) DAY TO DAY", week, 0},
        {"day", "CURRENT", today, 0},
        {"day", "DATETIME(2024-02-29 13:14:15.12345) YEAR TO FRACTION(5)", "2024-02-29", 0},
        {"day", "(SELECT f FROM q WHERE id = 0)", "2024-02-29", 0},
        {"d", "INTERVAL(7) DAY TO DAY + TODAY", week, 0},
        {"d", "DATE('01/31/2024') + INTERVAL(30) DAY TO DAY", "2024-03-01", 0},
        {"d", "DATE('03/01/2024') - INTERVAL(1) DAY TO DAY", "2024-02-29", 0},
        {"d", "DATE('02/29/2024') + INTERVAL(1-00) YEAR TO MONTH", "", -1267},
        {"d", "DATE('01/31/2024') + INTERVAL(1) MONTH TO MONTH", "", -1267},
        {"d", "DATE('12/31/9999') + INTERVAL(1) DAY TO DAY", "", -1267},
        {"d", "DATE('01/01/0001') - INTERVAL(1) DAY TO DAY", "", -1267},
        {"d", "DATE('12/30/9999') + INTERVAL(1) DAY TO DAY", "9999-12-31", 0},
        {"d", "DATE('01/02/0001') - INTERVAL(1) DAY TO DAY", "0001-01-01", 0},
        {"d", "TODAY + INTERVAL(999999999) DAY(9) TO DAY", "", -1267},
        {"d", "TODAY - INTERVAL(999999999 23:59:59.99999) DAY(9) TO FRACTION(5)", "", -1267},
        {"d", "TODAY + INTERVAL(999999999-11) YEAR(9) TO MONTH", "", -1267},
        {"f", "DATETIME(2024-02-29 13:14:15.12345) YEAR TO FRACTION(5) - INTERVAL(999999999-11) YEAR(9) TO MONTH", "",
         -1267},
        {"d", "INTERVAL(7) DAY TO DAY - TODAY", "", -1266},
        {"d", "TODAY * INTERVAL(7) DAY TO DAY", "", -1263},
        {"iv", "INTERVAL(36:30) HOUR(3) TO MINUTE", "1 12:30:00", 0},
        {"iv", "INTERVAL(999999999) DAY(9) TO DAY", "999999999 00:00:00", 0},
        {"iv", "CAST(INTERVAL(-90) MINUTE(3) TO MINUTE AS INTERVAL DAY(9) TO SECOND)", "-0 01:30:00", 0},
        {"ym", "INTERVAL(30) MONTH(3) TO MONTH", "2-06", 0},
        {"ym", "INTERVAL(99999) MONTH(5) TO MONTH", "8333-03", 0},
        {"ym", "INTERVAL(120000) MONTH(6) TO MONTH", "", -1263},
        {"ym", "INTERVAL(1 00:00:00) DAY TO SECOND", "", -1260},
        {"iv", "(SELECT ym FROM q WHERE id = 0)", "", -1260},
    };
    int id = 0;
    for (const Case& c : cases) {
        const std::string sql = "INSERT INTO q (id, " + std::string(c.column) + ") VALUES (" + std::to_string(++id) +
                                ", " + c.value + ")";
        const int rc = esql_execute_immediate(sql.c_str());
        const std::string read = "SELECT " + std::string(c.column) + " || '' FROM q WHERE id = " + std::to_string(id);
        EXPECT_EQ(rc, c.code) << sql << ": " << esql_status_area()->param;
        EXPECT_EQ(rows(read.c_str()), c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text})
            << sql;
    }
    exec("CREATE TABLE dflt (id INTEGER, d DATETIME YEAR TO DAY DEFAULT DATETIME(2024-02-29) YEAR TO DAY)");
    exec("INSERT INTO dflt (id) VALUES (1)");
    EXPECT_EQ(rows("SELECT d || '' FROM dflt"), std::vector<std::string>{"2024-02-29"});
    // Columns assigned from columns of another qualifier or a DATETIME, one by one or as a list.
    exec("UPDATE q SET d = f, h = f, md = f WHERE id = 0");
    EXPECT_EQ(rows("SELECT d || '', h || '', md || '' FROM q WHERE id = 0"),
              std::vector<std::string>{"2024-02-29|13:14:15|02-29"});
    exec("UPDATE q SET (m, h, day) = (DATETIME(2023-03-01 10:11:12) YEAR TO SECOND, f, f) WHERE id = 0");
    EXPECT_EQ(rows("SELECT m || '', h || '', day || '' FROM q WHERE id = 0"),
              std::vector<std::string>{"2023-03-01 10:11|13:14:15|2024-02-29"});
    exec("UPDATE q SET (d, h) = (SELECT f - INTERVAL(1) DAY TO DAY, f FROM q WHERE id = 0) WHERE id = 0");
    EXPECT_EQ(rows("SELECT d || '', h || '' FROM q WHERE id = 0"), std::vector<std::string>{"2024-02-28|13:14:15"});
    exec("INSERT INTO q (id, m, iv) SELECT 100, f, INTERVAL(48) HOUR(2) TO HOUR FROM q WHERE id = 0");
    EXPECT_EQ(rows("SELECT m || '', iv || '' FROM q WHERE id = 100"),
              std::vector<std::string>{"2024-02-29 13:14|2 00:00:00"});
    // A cast and a sum are described by their qualifier.
    const std::string yearToDay = std::to_string(ESQL_DATETIME) + ":" + std::to_string(ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY));
    EXPECT_EQ(describedTypes("SELECT CURRENT::DATETIME YEAR TO DAY, TODAY + INTERVAL(7) DAY TO DAY, "
                             "TODAY - INTERVAL(1) DAY TO DAY FROM q"),
              (std::vector<std::string>{yearToDay, yearToDay, yearToDay}));
    EXPECT_EQ(rows("SELECT (TODAY + INTERVAL(7) DAY TO DAY) || '', CAST(f AS DATETIME HOUR TO MINUTE) || '' FROM q "
                   "WHERE id = 0"),
              std::vector<std::string>{week + "|13:14"});
    if (clockDays() != before)
        GTEST_SKIP() << "the date changed while the cases ran";
}

// CAST to DECIMAL(p,s) or MONEY(p,s) fits the value as such a column does, from its digits: rounded
// to the scale, -1226 when the digits before the point do not fit. A negative literal in parentheses
// keeps its digits as one without.
TEST_F(EsqlSession, CastsToDecimalAreExact) {
    connect("@local");
    exec("CREATE DATABASE casts");
    exec("CREATE TABLE c (id INTEGER, n DECIMAL(32,3))");
    exec("INSERT INTO c VALUES (1, CAST('1234567890123456789012345678.123456' AS DECIMAL(32,3)))");
    EXPECT_EQ(rows("SELECT n FROM c"), std::vector<std::string>{"1234567890123456789012345678.123"});
    EXPECT_EQ(rows("SELECT CAST('123.456789' AS DECIMAL(5,2)), CAST(-0.005 AS DECIMAL(4,2)), CAST(n AS MONEY(32,1)) FROM c"),
              std::vector<std::string>{"123.46|-0.01|1234567890123456789012345678.1"});
    EXPECT_EQ(describedTypes("SELECT CAST(n AS DECIMAL(6,2)), CAST(n AS MONEY(32,1)) FROM c"),
              (std::vector<std::string>{decimalType(ESQL_DECIMAL, 6, 2), decimalType(ESQL_MONEY, 32, 1)}));
    EXPECT_EQ(esql_execute_immediate("INSERT INTO c (id, n) SELECT 2, CAST('9999.995' AS DECIMAL(6,2)) FROM c"), -1226);
    EXPECT_EQ(esql_execute_immediate("INSERT INTO c (id, n) SELECT 2, CAST('x' AS DECIMAL(6,2)) FROM c"), -1213);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM c"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT 4 / (-51.6616301), 4 / -51.6616301, ((-0.1)) * 3 FROM c"),
              std::vector<std::string>{"-0.07742690256303004267765062256524|-0.07742690256303004267765062256524|-0.3"});
}

// Arithmetic of DECIMAL and MONEY columns is described as the server describes it: + and - keep the
// larger scale and the larger whole part with a digit more, * adds precisions and scales, / has 32 digits (an
// INTEGER counts as DECIMAL(10,0)); MONEY stays MONEY.
// A table made from such a query gets those columns.
TEST_F(EsqlSession, ArithmeticIsDescribedByItsOperands) {
    connect("@local");
    exec("CREATE DATABASE kinds");
    exec("CREATE TABLE k (a DECIMAL(8,2), b DECIMAL(10,3), m MONEY(8,2), i INTEGER, f FLOAT)");
    exec("INSERT INTO k VALUES (1.25, 2.5, 3.75, 4, 0.5)");
    EXPECT_EQ(describedTypes("SELECT a + b, a - b, a * b, a / b, m * 2, -m, m + a, i + i, i / i, f * a FROM k"),
              (std::vector<std::string>{decimalType(ESQL_DECIMAL, 11, 3), decimalType(ESQL_DECIMAL, 11, 3),
                                        decimalType(ESQL_DECIMAL, 18, 5), decimalType(ESQL_DECIMAL, 32, 23),
                                        decimalType(ESQL_MONEY, 18, 2), decimalType(ESQL_MONEY, 8, 2),
                                        decimalType(ESQL_MONEY, 9, 2), decimalType(ESQL_DECIMAL, 11, 0),
                                        decimalType(ESQL_DECIMAL, 32, 22), std::to_string(ESQL_FLOAT) + ":8"}));
    exec("CREATE TABLE sums AS SELECT a + b AS s, m * 2 AS mm, a * b AS p FROM k");
    EXPECT_EQ(rows("SELECT s, mm, p FROM sums"), std::vector<std::string>{"3.75|7.5|3.125"});
    EXPECT_EQ(describedTypes("SELECT s, mm, p FROM sums"),
              (std::vector<std::string>{decimalType(ESQL_DECIMAL, 11, 3), decimalType(ESQL_MONEY, 18, 2),
                                        decimalType(ESQL_DECIMAL, 18, 5)}));
    EXPECT_EQ(esql_execute_immediate("INSERT INTO sums (s) VALUES ('text')"), -1213);
}

// The numeric functions over generated values (zero, both signs, every scale, first digits past the
// point) in DECIMAL columns, against Python's decimal module computing them exactly to the 32 digits a
// decimal keeps (31 when the first digit ends its pair): ABS, ROUND and TRUNC to places from -10 to
// 22, MOD, POW to exponents from -3 to 5. What Python leaves without an answer is refused.
TEST_F(EsqlSession, NumericFunctionsAgreeWithPythonDecimal) {
    std::vector<decimal_cases::Case> cases;
    std::string why;
    ASSERT_TRUE(decimal_cases::make("informix", 2500, 10, 32, cases, why)) << why;
    connect("@local");
    exec("CREATE DATABASE fun WITH LOG");
    checkFunctions(cases, "DECIMAL(32)");
}

// DECIMAL(32,10) values of every digit, where rounding carries into a new digit, negative operands of
// MOD, places far left of the point and powers to exponents 0, negative, large and of negative bases.
TEST_F(EsqlSession, NumericFunctionsAtTheirEdgesAgreeWithPythonDecimal) {
    const std::string whole(22, '9'), all = whole + "." + std::string(10, '9'), mixed = "1234567890123456789012.3456789012";
    struct Input {
        std::string a, b;
        int places, exponent;
    };
    const Input inputs[] = {
        {all, "3", 0, 1}, {all, "-3", 9, -1}, {"-" + all, "0.7", 10, 2}, {"-" + all, "-7", -1, 1}, {all, "2", -21, 0},
        {all, "2", -22, 1}, {all, "2", -23, 1}, {"-" + mixed, "7", -5, 1}, {"-" + mixed, "-0.3", 3, -1},
        {mixed, "-2.5", -30, 2}, {"-0.0000000005", "0.0000000002", 9, 3}, {"0.0000000005", "-1", 9, -3},
        {"-7", "2", -1, 3}, {"7", "-2", 0, -3}, {"-7", "-2", 0, 0}, {"-5", "2", -1, -1}, {"5", "-2", -1, 5}, {"-2.5", "1", 0, 7},
        {"-15", "4", -1, 31}, {"10", "3", 0, 123}, {"-10", "3", 0, 124}, {"10", "3", 0, -130}, {"-2", "3", 0, 99},
        {"1.5", "3", 0, 150}, {"0.5", "3", 0, -99}, {"-1.0000000001", "3", 0, 999}, {"3", "3", 0, -61},
    };
    std::vector<decimal_cases::Case> cases;
    for (const Input& in : inputs) {
        decimal_cases::Case c;
        c.a = in.a, c.b = in.b, c.precision = 32, c.scale = 10, c.places = in.places, c.exponent = in.exponent;
        cases.push_back(c);
    }
    // Exponents past 32 bits of bases near 1, whose powers stay in range; places that are not whole.
    const std::tuple<std::string, std::string, std::string> written[] = {
        {"1.0000000001", "0", "10000000000"},       {"0.9999999999", "0", "10000000000"},
        {"-1.0000000001", "0", "-10000000001"},     {"1.0000000001", "0", "-100000000000"},
        {"0.9999999999", "0", "1234567890123"},     {"15.193", "1.9", "2"},
        {"15.193", "-0.9", "1"},                    {"-15.193", "-1.5", "3"},
    };
    for (const auto& [a, places, exponent] : written) {
        decimal_cases::Case c;
        c.a = a, c.b = "3", c.precision = 32, c.scale = 10, c.places = 0, c.exponent = 0;
        c.placesWritten = places, c.exponentWritten = exponent;
        cases.push_back(c);
    }
    std::string why;
    ASSERT_TRUE(decimal_cases::answer("informix", cases, why)) << why;
    connect("@local");
    exec("CREATE DATABASE edge WITH LOG");
    checkFunctions(cases, "DECIMAL(32,10)");
}

// DECIMAL at its range's ends (1e-130 to 9.99...e124): operands written plainly (past 64 and 133
// characters) and with exponents added, subtracted, multiplied and divided, against Python's decimal
// computing as the server does: 0 below the range, refused past it (-1200) or past the digits kept
// (-1226). A DECIMAL column filled from an exponent literal keeps the decimal's digits.
TEST_F(EsqlSession, DecimalRangeEndsAgreeWithPythonDecimal) {
    const std::string tiny = "0." + std::string(129, '0') + "1";  // 1e-130
    std::vector<decimal_cases::Case> cases = decimal_cases::plainAndExponentCases({
        {tiny, tiny}, {tiny, "-2"}, {"-" + tiny, "3"}, {"1.2345e-129", "1e-1"}, {"1E-100", "3"}, {"1E-65", "1E-65"},
        {"1E-100", "1E-31"}, {"9.999999999999999999999999999999E124", "1e-124"}, {"5E124", "2"}, {"-5E124", "-0.5"},
        {"1E63", "1e61"}, {"1e124", "10"}, {"1e-70", "1e-60"}, {"0", "1e-130"}, {"1.5e-3", "2.5E+3"},
    }, 32, 124);
    std::string why;
    ASSERT_TRUE(decimal_cases::answer("informix", cases, why)) << why;
    connect("@local");
    exec("CREATE DATABASE ends WITH LOG");
    exec("CREATE TABLE one (x DECIMAL(32))");
    exec("INSERT INTO one VALUES (0)");
    using decimal_cases::Case;
    int failures = 0;
    for (const Case& c : cases) {
        const std::pair<std::string, std::string Case::*> expressions[] = {
            {c.a + " + " + c.b, &Case::sum},
            {c.a + " - (" + c.b + ")", &Case::difference},
            {c.a + " * " + c.b, &Case::product},
            {c.a + " / (" + c.b + ")", &Case::quotient},
        };
        for (const auto& [expression, answer] : expressions) {
            if (c.*answer == "E") {
                const int rc = esql_execute_immediate(("UPDATE one SET x = " + expression).c_str());
                failures += rc != -1200 && rc != -1226;
                EXPECT_TRUE(rc == -1200 || rc == -1226) << expression << ": " << rc;
            } else {
                const std::vector<std::string> got = rows(("SELECT " + expression + " FROM one").c_str());
                failures += got != std::vector<std::string>{c.*answer};
                EXPECT_EQ(got, std::vector<std::string>{c.*answer}) << expression;
            }
            if (failures >= 10)
                return;
        }
    }
    EXPECT_EQ(rows("SELECT x FROM one"), std::vector<std::string>{"0"});  // nothing refused was stored
    exec("CREATE TABLE n (v DECIMAL(20,0), w DECIMAL(32))");
    exec("INSERT INTO n VALUES (9.049928810903E17, 6.2409E29)");
    EXPECT_EQ(rows("SELECT v, v * 1, w, w * 1 FROM n"),
              std::vector<std::string>{"904992881090300000|904992881090300000|624090000000000000000000000000|"
                                       "624090000000000000000000000000"});
    EXPECT_EQ(shell("sqlite3 '" + dir.path + "/local/ends.db' 'SELECT typeof(v), typeof(w) FROM n'"), "text|text\n");
}

// ABS, MOD, ROUND, TRUNC and POW of a FLOAT past a decimal's range (either end) are computed as
// doubles and described as FLOAT, as Python's float gives them; a result past a double's range
// overflows.
TEST_F(EsqlSession, NumericFunctionsOfFloatsPastADecimalsRange) {
    connect("@local");
    exec("CREATE DATABASE fl WITH LOG");
    exec("CREATE TABLE x (id INTEGER, f FLOAT)");
    exec("INSERT INTO x VALUES (1, 1e300)");
    exec("INSERT INTO x VALUES (2, -1.5e300)");
    exec("INSERT INTO x VALUES (3, 1e-300)");
    auto text = doubleText;
    const std::tuple<const char*, int, std::string> cases[] = {
        {"ABS(f)", 1, text(1e300)},          {"ABS(f)", 2, text(1.5e300)},        {"ABS(f)", 3, text(1e-300)},
        {"ROUND(f, 2)", 1, text(1e300)},     {"ROUND(f, -300)", 2, text(-2e300)}, {"TRUNC(f, -300)", 2, text(-1e300)},
        {"ROUND(f, -301)", 2, "0"},          {"ROUND(f, 2)", 3, "0"},             {"ROUND(f, 400)", 3, text(1e-300)},
        {"TRUNC(f, -400)", 1, "0"},          {"MOD(f, 7)", 1, "1"},               {"MOD(f, 7)", 2, text(std::fmod(-1.5e300, 7))},
        {"POW(f, -1)", 1, text(1e-300)},     {"POW(f, 1)", 3, text(1e-300)},
    };
    for (const auto& [expression, id, want] : cases) {
        const std::string sql = std::string("SELECT ") + expression + " FROM x WHERE id = " + std::to_string(id);
        EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{want}) << sql;
    }
    // Refused, changing nothing.
    for (const auto& [expression, want] : {std::pair<const char*, int>{"POW(f, 2)", -1200}, {"MOD(f, 0)", -1202}})
        EXPECT_EQ(esql_execute_immediate((std::string("UPDATE x SET f = ") + expression + " WHERE id = 1").c_str()), want)
            << expression;
    EXPECT_EQ(rows("SELECT f FROM x ORDER BY id"), (std::vector<std::string>{text(1e300), text(-1.5e300), text(1e-300)}));
}

// Arithmetic of a FLOAT result (a FLOAT or SMALLFLOAT operand) computes in doubles, as C's doubles
// give it: past a decimal's range, beside exponent literals of any size and decimals of more digits
// than a double holds; a result past a double's range overflows (-1200), a zero divisor is -1202.
TEST_F(EsqlSession, FloatArithmeticComputesInDoubles) {
    connect("@local");
    exec("CREATE DATABASE flar WITH LOG");
    exec("CREATE TABLE x (id INTEGER, f FLOAT, s SMALLFLOAT, d DECIMAL(32))");
    exec("INSERT INTO x VALUES (1, 1e300, 1e30, 1.5)");
    exec("INSERT INTO x VALUES (2, -1.5e300, -2.5, 0.1)");
    exec("INSERT INTO x VALUES (3, 1e-300, 1e-30, 3)");
    exec("INSERT INTO x VALUES (4, 2, 0.5, 1e-120)");
    auto text = doubleText;
    const double big = 1e300, negative = -1.5e300, tiny = 1e-300;
    const std::tuple<const char*, int, std::string> cases[] = {
        {"f * 2", 1, text(big * 2)},
        {"f + 0.1", 1, text(big + 0.1)},
        {"f / 1e100", 1, text(big / 1e100)},
        {"f * d", 1, text(big * 1.5)},
        {"f - f", 1, "0"},
        {"-f", 2, text(-negative)},
        {"f / -3", 2, text(negative / -3)},
        {"f * 1e-200", 4, text(2 * 1e-200)},
        {"f + 1e-20", 4, text(2 + 1e-20)},
        {"f + 0.1234567890123456789", 4, text(2 + 0.1234567890123456789)},
        {"1.5E-3 * f", 4, text(1.5e-3 * 2)},
        {"f * d", 4, text(2 * 1e-120)},
        {"f * f", 3, text(tiny * tiny)},
        {"f / 7", 3, text(tiny / 7)},
        {"s * 1e-10", 4, text(0.5 * 1e-10)},
        {"s + d", 2, text(-2.5 + 0.1)},
    };
    for (const auto& [expression, id, want] : cases) {
        const std::string sql = std::string("SELECT ") + expression + " FROM x WHERE id = " + std::to_string(id);
        EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{want}) << sql;
    }
    EXPECT_EQ(describedTypes("SELECT f + 1e-20, s * d FROM x"),
              (std::vector<std::string>{std::to_string(ESQL_FLOAT) + ":8", std::to_string(ESQL_FLOAT) + ":8"}));
    // Refused, changing nothing.
    for (const auto& [expression, want] :
         {std::pair<const char*, int>{"f * 1e10", -1200}, {"f * f", -1200}, {"f / 0", -1202}, {"f / (d - d)", -1202}})
        EXPECT_EQ(esql_execute_immediate((std::string("UPDATE x SET f = ") + expression + " WHERE id = 1").c_str()), want)
            << expression;
    EXPECT_EQ(rows("SELECT f FROM x WHERE id = 1"), std::vector<std::string>{text(big)});
}

// Generated operands (zero, both signs, every scale, first digits past the point) added, subtracted,
// multiplied and divided in DECIMAL columns and as literals, and cast to DECIMAL(p,s), against
// Python's decimal module computing as the server does.
TEST_F(EsqlSession, DecimalArithmeticAgreesWithPythonDecimal) {
    std::vector<decimal_cases::Case> cases;
    std::string why;
    ASSERT_TRUE(decimal_cases::make("informix", 2500, 10, 32, cases, why)) << why;
    connect("@local");
    exec("CREATE DATABASE gen WITH LOG");
    exec("CREATE TABLE g (id INTEGER, a DECIMAL(32), b DECIMAL(32))");
    exec("CREATE TABLE one (x DECIMAL(32))");
    exec("INSERT INTO one VALUES (0)");
    exec("BEGIN WORK");
    std::string zeroDivisors = "-1";
    for (size_t i = 0; i < cases.size(); ++i) {
        exec(("INSERT INTO g VALUES (" + std::to_string(i) + ", '" + cases[i].a + "', '" + cases[i].b + "')").c_str());
        if (cases[i].quotient == "E")
            zeroDivisors += ", " + std::to_string(i);
    }
    exec("COMMIT WORK");
    const std::vector<std::string> got = rows("SELECT a + b, a - b, a * b FROM g ORDER BY id");
    const std::vector<std::string> quotients =
        rows(("SELECT id, a / b FROM g WHERE id NOT IN (" + zeroDivisors + ") ORDER BY id").c_str());
    ASSERT_EQ(got.size(), cases.size());
    int failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 10; ++i) {
        const decimal_cases::Case& c = cases[i];
        const std::string want = c.sum + "|" + c.difference + "|" + c.product;
        failures += got[i] != want;
        EXPECT_EQ(got[i], want) << c.a << " and " << c.b;
    }
    for (const std::string& q : quotients) {
        const size_t id = std::stoul(q.substr(0, q.find('|')));
        failures += q != std::to_string(id) + "|" + cases[id].quotient;
        EXPECT_EQ(q, std::to_string(id) + "|" + cases[id].quotient) << cases[id].a << " / " << cases[id].b;
        if (failures >= 10)
            break;
    }
    // As literals (the divisor in parentheses), and cast; written plainly and with exponents, which
    // are the same exact values.
    std::mt19937 rng(82);
    for (size_t i = 0; i < 600 && failures < 10; ++i) {
        const decimal_cases::Case& c = cases[i];
        const std::string ea = decimal_cases::exponentForm(c.a, rng), eb = decimal_cases::exponentForm(c.b, rng);
        const std::string cast = "CAST('" + c.a + "' AS DECIMAL(" + std::to_string(c.precision) + "," +
                                 std::to_string(c.scale) + "))";
        if (c.cast == "E") {
            const int rc = esql_execute_immediate(("UPDATE one SET x = " + cast).c_str());
            failures += rc != -1226;
            EXPECT_EQ(rc, -1226) << cast;
            continue;
        }
        const std::string sql = "SELECT " + cast + ", " + c.a + " - (" + c.b + "), " + c.a + " * " + c.b + ", " + ea +
                                " - (" + eb + "), " + ea + " * " + eb + ", " + ea + " + " + c.b + " FROM one";
        const std::vector<std::string> r = rows(sql.c_str());
        const std::string want =
            c.cast + "|" + c.difference + "|" + c.product + "|" + c.difference + "|" + c.product + "|" + c.sum;
        failures += r != std::vector<std::string>{want};
        EXPECT_EQ(r, std::vector<std::string>{want}) << sql;
    }
}

int32_t dayOf(int16_t month, int16_t day, int16_t year) {
    int16_t mdy[3] = {month, day, year};
    int32_t out = 0;
    EXPECT_EQ(esql_mdy_to_date(mdy, &out), 0);
    return out;
}

bool hasMessage(int status) {
    char buf[1024];
    int len = 0;
    return esql_message(status, buf, sizeof buf, &len) == 0 && len > 0;
}

// DATE() and a cast to DATE read a text in the default DBDATE form (and as the store writes
// dates), take a day number, a DATE and the date of a DATETIME, and refuse a text that is no date
// with the codes of a date column; the result is a DATE, in arithmetic too.
TEST_F(EsqlSession, DateReadsTextAsTheServerDoes) {
    connect("@local");
    exec("CREATE DATABASE days WITH LOG");
    exec("CREATE TABLE dd (id INTEGER, d DATE, t DATETIME YEAR TO SECOND, h DATETIME HOUR TO MINUTE, c CHAR(12))");
    exec("INSERT INTO dd VALUES (1, '03/01/2024', '2024-02-29 23:59:59', '10:30', '02/29/2024')");
    const std::string leap = "day " + std::to_string(dayOf(2, 29, 2024));
    struct Case {
        const char* expression;
        std::string value;
    };
    const Case cases[] = {
        {"DATE('02/29/2024')", leap},
        {"DATE('2/29/2024')", leap},
        {"DATE('2024-02-29')", leap},
        {"DATE(c)", leap},
        {"DATE(t)", leap},
        {"DATE(d)", "day " + std::to_string(dayOf(3, 1, 2024))},
        {"DATE(45351)", "day 45351"},
        {"DATE(1)", "day 1"},
        {"DATE('12/31/1899')", "day 0"},
        {"DATE('01/01/0001')", "day " + std::to_string(dayOf(1, 1, 1))},
        {"DATE(NULL)", "~"},
        {"DATE('02/29/2024') + 1", "day " + std::to_string(dayOf(3, 1, 2024))},
        {"d - DATE('02/29/2024')", "1"},
        {"DATE('03/01/2024') - DATE(t)", "1"},
        {"CAST('02/29/2024' AS DATE)", leap},
        {"CAST(t AS DATE)", leap},
        {"c::DATE", leap},
        {"'2024-02-29'::DATE + 1", "day " + std::to_string(dayOf(3, 1, 2024))},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT ") + c.expression + " FROM dd";
        EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{c.value}) << sql;
    }
    const std::string date = std::to_string(ESQL_DATE) + ":4", integer = std::to_string(ESQL_INTEGER) + ":4";
    EXPECT_EQ(describedTypes("SELECT DATE(c), DATE(t) + 1, d - DATE('02/29/2024'), c::DATE FROM dd"),
              (std::vector<std::string>{date, date, integer, date}));

    // Refused with the code of the field that is wrong, or -1218 for text of no date's form; the
    // statement stores nothing.
    const std::pair<const char*, int> refused[] = {
        {"DATE('02/30/2024')", -1206}, {"DATE('02/29/2023')", -1206}, {"DATE('13/01/2024')", -1205},
        {"DATE('00/10/2024')", -1205}, {"DATE('xx')", -1218},         {"DATE('')", -1218},
        {"DATE('02/29/2024x')", -1218}, {"DATE('2024/02/29')", -1218}, {"DATE(h)", -1218},
        {"DATE('02/30/2024') - d", -1206}, {"CAST('xx' AS DATE)", -1218}, {"'02/30/2024'::DATE", -1206},
    };
    for (const auto& [expression, status] : refused) {
        const std::string sql = std::string("INSERT INTO dd (id, d) SELECT 2, ") + expression + " FROM dd";
        EXPECT_EQ(esql_execute_immediate(sql.c_str()), status) << sql;
        EXPECT_STREQ(esql_status_area()->state, "22008") << sql;
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM dd"), std::vector<std::string>{"1"});
}

// The cast operator converts as CAST does: DECIMAL exactly to its scale, markers, names, calls and
// parenthesised expressions as operands, a DATETIME literal with its qualifier, casts of casts
// (described as the outer type), casts to DATETIME and INTERVAL by their qualifier; a "::" in a
// string, a comment or a quoted name is none; a "::" without an operand or a type, and a colon
// alone, are syntax errors.
TEST_F(EsqlSession, CastOperatorConvertsAsCast) {
    connect("@local");
    exec("CREATE DATABASE casts");
    exec("CREATE TABLE r (id INTEGER, x DECIMAL(10,5), c VARCHAR(10))");
    exec("INSERT INTO r VALUES (1, 3.14159, '42')");
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"x::DECIMAL(5,2)", "3.14"},
        {"x :: DECIMAL(5,2)", "3.14"},
        {"r.x::DECIMAL(6,3)", "3.142"},
        {"-x::DECIMAL(5,2)", "-3.14"},
        {"(x * 2)::DECIMAL(5,1)", "6.3"},
        {"x::DECIMAL(8,4)::DECIMAL(5,1)", "3.1"},
        {"c::INTEGER + 1", "43"},
        {"'12.345'::DECIMAL(4,1)", "12.3"},
        {"'7'::INTEGER * 3", "21"},
        {"LENGTH(c)::DECIMAL(3,1)", "2"},
        {"'::'", "::"},
        // Only where it stands as an operator: not inside a string, a comment or a quoted name.
        {"'a::b'", "a::b"},
        {"':'::VARCHAR(1)", ":"},
        {"'::'::VARCHAR(2)", "::"},
        {"\"7\"::INTEGER", "7"},
        {"c -- ::DECIMAL(5,2)\n", "42"},
        {"c { ::DECIMAL(5,2) }", "42"},
        {"c /* ::DECIMAL(5,2) */", "42"},
        {"c::INTEGER * 2", "84"},
        {"-c::INTEGER", "-42"},
        {"c::INTEGER::VARCHAR(3)", "42"},
        {"CAST(CAST(c AS INTEGER) AS VARCHAR(3))", "42"},
        {"(c + 1)::DECIMAL(5,2)", "43"},
        {"LENGTH(c)::INTEGER", "2"},
        {"r.c::INTEGER", "42"},
        {"c :: INTEGER", "42"},
        {"'1'::INTEGER + '2'::INTEGER", "3"},
        {"CASE WHEN id = 1 THEN c END::INTEGER", "42"},
        {"DATETIME(2024-02-29) YEAR TO DAY::DATE - DATE('02/28/2024')", "1"},
        {"DATETIME(2024-02-29 10:30) YEAR TO MINUTE::DATE - DATE('02/28/2024')", "1"},
        {"DATE(DATETIME(2024-02-29 10:30) YEAR TO MINUTE) - DATE('02/28/2024')", "1"},
        {"'2024-02-29 10:30'::DATETIME YEAR TO MINUTE", "7+: 20 24 2 29 10 30"},
        {"CAST('2024-02-29' AS DATETIME YEAR TO DAY)", "7+: 20 24 2 29"},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT ") + c.expression + " FROM r";
        EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{c.value}) << sql;
    }
    setenv("DELIMIDENT", "y", 1);
    EXPECT_EQ(rows("SELECT \"c\"::INTEGER + 1, \"a::b\" FROM (SELECT c, 5 AS \"a::b\" FROM r)"),
              std::vector<std::string>{"43|5"});
    unsetenv("DELIMIDENT");
    EXPECT_EQ(describedTypes("SELECT x::DECIMAL(5,2), c::INTEGER, c::INTEGER::VARCHAR(3) FROM r"),
              (std::vector<std::string>{decimalType(ESQL_DECIMAL, 5, 2), std::to_string(ESQL_INTEGER) + ":4",
                                        std::to_string(ESQL_VARCHAR) + ":3"}));

    // A marker cast: the bound value converts.
    ASSERT_EQ(esql_prepare(1, "ins", "INSERT INTO r (id, x) VALUES (2, ?::DECIMAL(5,2))", 0, 0, -1, 0, 0), 0)
        << esql_status_area()->param;
    esql_area* in = nullptr;
    ASSERT_EQ(esql_describe_input(1, esql_locate(1, "ins", 0x101), &in, 0), 0);
    ASSERT_EQ(in->count, 1);
    char text[] = "2.71828";
    int16_t ind = 0;
    in->items[0] = {ESQL_H_CHARS, 7, text, &ind, in->items[0].name};
    ASSERT_EQ(esql_execute(1, esql_locate(1, "ins", 0x101), in, 0, 0, 0, 0, 0, 0), 0) << esql_status_area()->param;
    free(in);
    esql_free("ins");
    EXPECT_EQ(rows("SELECT x FROM r WHERE id = 2"), std::vector<std::string>{"2.72"});

    const std::pair<const char*, int> refused[] = {
        {"SELECT ::INTEGER FROM r", -201},
        {"SELECT x:: FROM r", -201},
        {"SELECT x::(5) FROM r", -201},
        {"SELECT x::DECIMAL(5 FROM r", -201},
        {"SELECT c : INTEGER FROM r", -201},
        {"SELECT c:::INTEGER FROM r", -201},
        {"SELECT c: :INTEGER FROM r", -201},
        {"SELECT 'abc'::DECIMAL(5,2) FROM r", -1213},
        {"SELECT x::DECIMAL(3,3) FROM r", -1226},
    };
    for (const auto& [sql, status] : refused)
        EXPECT_EQ(esql_execute_immediate(sql), status) << sql;
}

// A write that meets another session's lock is refused as a locked record (-244, ISAM -107), which
// callers read as a conflict; the session's transaction stays open and it may try again.
TEST_F(EsqlSession, LockConflictIsALockedRecord) {
    connect("@local");
    exec("CREATE DATABASE shared WITH LOG");
    exec("CREATE TABLE t (n INTEGER)");
    exec("INSERT INTO t VALUES (1)");
    connect("shared@local", "t2");
    ASSERT_EQ(esql_set_connection(0, "t1", 0), 0);
    ASSERT_EQ(esql_begin_work(1), 0);
    EXPECT_EQ(rows("SELECT n FROM t"), std::vector<std::string>{"1"});
    // The other session commits a row after this transaction began to read.
    ASSERT_EQ(esql_set_connection(0, "t2", 0), 0);
    exec("INSERT INTO t VALUES (2)");
    ASSERT_EQ(esql_set_connection(0, "t1", 0), 0);
    EXPECT_EQ(esql_execute_immediate("INSERT INTO t VALUES (3)"), -244);
    EXPECT_EQ(esql_status_area()->counters[1], -107);
    EXPECT_STREQ(esql_status_area()->state, "IX000");
    EXPECT_TRUE(hasMessage(-244));
    // The refused row is not there; the transaction reads what the other session committed, and
    // its retry writes. The rollback takes back that row only.
    EXPECT_EQ(rows("SELECT n FROM t ORDER BY n"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(esql_execute_immediate("INSERT INTO t VALUES (3)"), 0) << esql_status_area()->param;
    EXPECT_EQ(rows("SELECT n FROM t ORDER BY n"), (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_EQ(esql_rollback_work(), 0);
    EXPECT_EQ(rows("SELECT n FROM t ORDER BY n"), (std::vector<std::string>{"1", "2"}));
    exec("INSERT INTO t VALUES (3)");
    EXPECT_EQ(rows("SELECT n FROM t ORDER BY n"), (std::vector<std::string>{"1", "2", "3"}));
}

// Every status the runtime sets has a message of its own.
TEST(EsqlMessages, EveryStatusHasAText) {
    unsetenv("ZRN_ESQL_MESSAGES");
    const int statuses[] = {-201,  -206,  -217,  -239,  -244,  -254,  -255,  -256,  -261,  -268,  -310,
                            -329,  -330,  -349,  -391,  -400,  -404,  -481,  -530,  -535,  -691,  -692,
                            -759,  -908,  -951,  -999,  -1200, -1202, -1204, -1205, -1206, -1213, -1214,
                            -1215, -1218, -1226, -1260, -1262, -1263, -1264, -1265, -1266, -1267, -1279,
                            -1802, -1803, -12801, -12805};
    for (int status : statuses)
        EXPECT_TRUE(hasMessage(status)) << status;
}

// A database whose folder the user cannot write cannot keep its write-ahead files beside it: the
// open says that the folder cannot be written (-261 with the system's EACCES as its ISAM code), for DATABASE, a connection and
// CREATE DATABASE alike, and the file is left as it was. Root writes everywhere, so the opens run
// in a child that has dropped to nobody.
TEST_F(EsqlSession, FolderThatCannotBeWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    connect("@local");
    exec("CREATE DATABASE shop WITH LOG");
    exec("CREATE TABLE goods (n INTEGER)");
    exec("INSERT INTO goods VALUES (1)");
    esql_disconnect(0, "t1", 0, 0);
    const std::string file = dir.path + "/local/shop.db";
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.path + "/local").c_str(), 0755), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const std::string before = shell("cat '" + file + "' | od -c | md5sum");
    const std::string report = as_nobody::report([] {
        std::string out;
        auto note = [&](const char* what, int rc) {
            char buf[1024];
            int len = 0;
            std::string message = esql_message(rc, buf, sizeof buf, &len) == 0 ? std::string(buf, (size_t)len) : "";
            while (!message.empty() && message.back() == '\n')
                message.pop_back();
            if (message.find("%s") != std::string::npos)
                message.replace(message.find("%s"), 2, esql_status_area()->param);
            out += std::string(what) + " " + std::to_string(rc) + " " + std::to_string(esql_status_area()->counters[1]) +
                   " " + message + "\n";
        };
        void* rec = esql_user_new("", "");
        note("connect", esql_connect(1, 0, "shop@local", "n1", rec, 1));
        note("connect", esql_connect(1, 0, "@local", "n2", rec, 1));
        note("database", esql_execute_immediate("DATABASE shop"));
        note("create", esql_execute_immediate("CREATE DATABASE other"));
        esql_user_free(&rec);
        return out;
    });
    auto text = [](const char* name) {
        return std::string("The files of the database ") + name + " cannot be made: its folder cannot be written.";
    };
    EXPECT_EQ(report, "connect -261 -13 " + text("shop") + "\nconnect 0 0 \ndatabase -261 -13 " + text("shop") +
                          "\ncreate -261 -13 " + text("other") + "\n");
    EXPECT_EQ(shell("cat '" + file + "' | od -c | md5sum"), before);
    EXPECT_FALSE(access((dir.path + "/local/other.db").c_str(), F_OK) == 0);
}


// DATE() at the edges: blanks around the text, a year of one or two digits (the current century,
// as DBCENTURY does by default), the first and last days of the calendar, day counts beyond them,
// NULL; arithmetic on its result stays in the calendar.
TEST_F(EsqlSession, DateAtTheEdgesOfTheCalendar) {
    connect("@local");
    exec("CREATE DATABASE edges WITH LOG");
    exec("CREATE TABLE one (n INTEGER, d DATE)");
    exec("INSERT INTO one (n) VALUES (1)");
    char year[8];
    const time_t now = time(nullptr);
    strftime(year, sizeof year, "%Y", localtime(&now));
    const int16_t century = (int16_t)(atoi(year) / 100 * 100);
    const std::string first = "day " + std::to_string(dayOf(1, 1, 1)), last = "day " + std::to_string(dayOf(12, 31, 9999));
    struct Case {
        std::string expression;
        std::string value;
    };
    const Case cases[] = {
        {"DATE('  02/29/2024  ')", "day " + std::to_string(dayOf(2, 29, 2024))},
        {"DATE('02/29/24')", "day " + std::to_string(dayOf(2, 29, (int16_t)(century + 24)))},
        {"DATE('1/2/3')", "day " + std::to_string(dayOf(1, 2, (int16_t)(century + 3)))},
        {"DATE('12/31/99')", "day " + std::to_string(dayOf(12, 31, (int16_t)(century + 99)))},
        {"DATE('01/01/0001')", first},
        {"DATE('12/31/9999')", last},
        {"DATE(" + std::to_string(dayOf(1, 1, 1)) + ")", first},
        {"DATE(" + std::to_string(dayOf(12, 31, 9999)) + ")", last},
        {"DATE(-1)", "day -1"},
        {"DATE(NULL) + 1", "~"},
        {"DATE('12/31/9999') - DATE('01/01/0001')", std::to_string(dayOf(12, 31, 9999) - dayOf(1, 1, 1))},
        {"DATE(45351) - 1", "day 45350"},
    };
    for (const Case& c : cases) {
        const std::string sql = "SELECT " + c.expression + " FROM one";
        EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{c.value}) << sql;
    }
    // A date column reads a text as DATE() does.
    exec("UPDATE one SET d = '02/29/24'");
    EXPECT_EQ(rows("SELECT d FROM one"), std::vector<std::string>{"day " + std::to_string(dayOf(2, 29, (int16_t)(century + 24)))});

    const std::pair<std::string, int> refused[] = {
        {"DATE(" + std::to_string(dayOf(1, 1, 1) - 1) + ")", -1267},
        {"DATE(" + std::to_string(dayOf(12, 31, 9999) + 1) + ")", -1267},
        {"DATE(1e20)", -1267},
        {"DATE(-4000000)", -1267},
        {"DATE('12/31/9999') + 1", -1267},
        {"DATE('01/01/0001') - 1", -1267},
        {"DATE('01/01/10000')", -1218},
    };
    for (const auto& [expression, status] : refused) {
        const std::string sql = "UPDATE one SET d = " + expression;
        EXPECT_EQ(esql_execute_immediate(sql.c_str()), status) << sql;
    }
    EXPECT_EQ(rows("SELECT d FROM one"), std::vector<std::string>{"day " + std::to_string(dayOf(2, 29, (int16_t)(century + 24)))});
}

// A DECIMAL(p) keeps what a decimal of 16 digit pairs reads back: a value of 32 significant digits
// whose first digit ends its pair (an even power of ten) is rounded half away from zero to 31 when it
// is stored, as a literal, a host value or a cast, so every row reads back as stored; one of 32 digits
// that begins its pair is kept whole. Rounding past 9.99...e124 is refused (-1200), storing nothing.
TEST_F(EsqlSession, FloatingDecimalKeepsWhatItReadsBack) {
    connect("@local");
    exec("CREATE DATABASE pairs WITH LOG");
    exec("CREATE TABLE p (id INTEGER, v DECIMAL(32), w DECIMAL(31))");
    struct Case {
        const char* value;
        const char* kept;
    };
    const Case cases[] = {
        {"1.0000000000000000000000000000001E40", "10000000000000000000000000000000000000000"},
        {"1.0000000000000000000000000000005E40", "10000000000000000000000000000010000000000"},
        {"-1.0000000000000000000000000000005E40", "-10000000000000000000000000000010000000000"},
        {"9.9999999999999999999999999999995E32", "1000000000000000000000000000000000"},
        {"1.2345678901234567890123456789012E41", "123456789012345678901234567890120000000000"},
        {"12345678901234567890123456789012.5", "12345678901234567890123456789013"},
        {"1234567890123456789012345678901.5", "1234567890123456789012345678902"},
        {"123456789012345678901234567890.125", "123456789012345678901234567890.13"},
        {"0.012345678901234567890123456789015", "0.01234567890123456789012345678902"},
        {"0.0012345678901234567890123456789015", "0.0012345678901234567890123456789015"},
    };
    int id = 0;
    for (const Case& c : cases) {
        for (const std::string& given : {std::string(c.value), "'" + std::string(c.value) + "'",
                                         "CAST('" + std::string(c.value) + "' AS DECIMAL(32))"}) {
            exec(("INSERT INTO p (id, v) VALUES (" + std::to_string(++id) + ", " + given + ")").c_str());
            EXPECT_EQ(rows(("SELECT v FROM p WHERE id = " + std::to_string(id)).c_str()), std::vector<std::string>{c.kept})
                << given;
        }
    }
    // Every power of ten a decimal holds, with a digit in its 32nd place; and into a DECIMAL(31).
    exec("DELETE FROM p");
    for (int e = 32; e <= 124; ++e) {
        const std::string v = "1.0000000000000000000000000000001E" + std::to_string(e);
        exec(("INSERT INTO p VALUES (" + std::to_string(e) + ", " + v + ", " + v + ")").c_str());
    }
    const std::vector<std::string> got = rows("SELECT id, v, w FROM p ORDER BY id");
    ASSERT_EQ(got.size(), 93u);
    for (const std::string& r : got) {
        const int e = std::stoi(r.substr(0, r.find('|')));
        const std::string one = "1" + std::string((size_t)e, '0');
        std::string kept = one;
        if (e % 2)
            kept[31] = '1';  // 32 digits begin their pair: kept whole
        EXPECT_EQ(r, std::to_string(e) + "|" + kept + "|" + one);
    }
    EXPECT_EQ(esql_execute_immediate("INSERT INTO p (id, v) VALUES (0, 9.9999999999999999999999999999995E124)"), -1200);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM p WHERE id = 0"), std::vector<std::string>{"0"});
}

// The runtime's own statements (DATABASE, CREATE/CLOSE/DROP DATABASE, BEGIN, COMMIT, ROLLBACK,
// SAVEPOINT, RELEASE) run whole or not at all: a ';' may end one, a second statement after it or
// words its grammar lacks are refused (-201) before anything runs, executed at once or prepared.
TEST_F(EsqlSession, OwnStatementsRunWholeOrAreRefused) {
    connect("@local");
    exec("CREATE DATABASE own1 WITH LOG");
    exec("CREATE TABLE t (n INTEGER)");
    exec("INSERT INTO t VALUES (1)");
    exec("CREATE DATABASE own2 WITH LOG;");
    exec("DATABASE own1 ; -- the first again");
    exec("BEGIN WORK;");
    const char* const refused[] = {
        "COMMIT WORK; DELETE FROM t",
        "COMMIT; DELETE FROM t",
        "COMMIT WORK garbage",
        "COMMIT WORK;;",
        "ROLLBACK WORK; INSERT INTO t VALUES (2)",
        "SAVEPOINT a; DELETE FROM t",
        "SAVEPOINT a b",
        "RELEASE SAVEPOINT a; DELETE FROM t",
        "BEGIN WORK; DELETE FROM t",
        "BEGIN WORK garbage",
        "DATABASE own2; DELETE FROM t",
        "DATABASE own2 garbage",
        "CREATE DATABASE own3; DELETE FROM t",
        "CREATE DATABASE own3 WITH LOG garbage",
        "CREATE DATABASE own3 WITH",
        "CLOSE DATABASE; DELETE FROM t",
        "CLOSE DATABASE own1",
        "DROP DATABASE own2; DELETE FROM t",
        "DROP DATABASE own2 own1",
        "CREATE USER u WITH PASSWORD 'p'; DELETE FROM t",
        "SET LOCK MODE TO WAIT; DELETE FROM t",
    };
    for (const char* sql : refused) {
        EXPECT_EQ(esql_execute_immediate(sql), -201) << sql;
        EXPECT_EQ(esql_prepare(1, "own", sql, 0, 0, -1, 0, 0), -201) << sql;
    }
    // Nothing ran: the transaction is open in the first database, its row there, no third database.
    EXPECT_EQ(esql_begin_work(1), -535);
    EXPECT_EQ(rows("SELECT n FROM t"), std::vector<std::string>{"1"});
    EXPECT_EQ(shell("ls '" + dir.path + "/local'"), "own1.db\nown1.db-shm\nown1.db-wal\nown2.db\n");
    // Prepared and executed, a statement with its ';' runs.
    ASSERT_EQ(esql_prepare(1, "own", "COMMIT WORK; { done }", 0, 0, -1, 0, 0), 0);
    EXPECT_EQ(esql_execute(1, esql_locate(1, "own", 0x101), nullptr, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(esql_commit_work(), -255);
    esql_free("own");
    exec("CREATE DATABASE own3 IN rootdbs WITH BUFFERED LOG MODE ANSI");
    exec("CLOSE DATABASE;");
    exec("DROP DATABASE own3 ;");
}

// SAVEPOINT name UNIQUE: no savepoint of that name may be set while it stays (-12801), nor may a
// UNIQUE one be set beside a savepoint of its name; a rollback to an earlier savepoint or a release
// ends it, and the name is free again.
TEST_F(EsqlSession, UniqueSavepoints) {
    connect("@local");
    exec("CREATE DATABASE marks WITH LOG");
    exec("CREATE TABLE t (n INTEGER)");
    exec("BEGIN WORK");
    exec("SAVEPOINT first");
    exec("SAVEPOINT c UNIQUE");
    exec("INSERT INTO t VALUES (1)");
    EXPECT_EQ(esql_execute_immediate("SAVEPOINT c"), -12801);
    EXPECT_STREQ(esql_status_area()->param, "c");
    EXPECT_STREQ(esql_status_area()->state, "3B001");
    EXPECT_EQ(esql_execute_immediate("SAVEPOINT C UNIQUE"), -12801);
    exec("SAVEPOINT d");
    exec("SAVEPOINT d");
    EXPECT_EQ(esql_execute_immediate("SAVEPOINT d UNIQUE"), -12801);
    EXPECT_EQ(esql_execute_immediate("SAVEPOINT e UNIQUE garbage"), -201);
    exec("ROLLBACK WORK TO SAVEPOINT c");  // c stays, d goes
    exec("SAVEPOINT d UNIQUE");
    EXPECT_EQ(esql_execute_immediate("SAVEPOINT c"), -12801);
    exec("ROLLBACK TO SAVEPOINT first");  // c goes with the rows after it
    exec("SAVEPOINT c");
    exec("SAVEPOINT c");
    exec("RELEASE SAVEPOINT c");
    exec("RELEASE SAVEPOINT c");
    exec("SAVEPOINT c UNIQUE");
    exec("RELEASE SAVEPOINT c");
    exec("SAVEPOINT c UNIQUE");
    exec("COMMIT WORK");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
    exec("BEGIN WORK");
    exec("SAVEPOINT c UNIQUE");  // a new transaction sets its own
    exec("ROLLBACK WORK");
}

// SUM and AVG of a FLOAT or SMALLFLOAT are FLOATs that add doubles, past a decimal's range too
// (DISTINCT, NULLs left out, in arithmetic); of other numbers they stay exact decimals. A total past
// a double's range fails with -1200.
TEST_F(EsqlSession, TotalsOfFloatsAddDoubles) {
    connect("@local");
    exec("CREATE DATABASE totals WITH LOG");
    exec("CREATE TABLE x (g INTEGER, f FLOAT, s SMALLFLOAT, d DECIMAL(32))");
    // SMALLFLOATs a float holds exactly (2^127 and its sum past a float's range).
    exec("INSERT INTO x VALUES (1, 1e300, 170141183460469231731687303715884105728, 0.1)");
    exec("INSERT INTO x VALUES (1, 1e300, 170141183460469231731687303715884105728, 0.2)");
    exec("INSERT INTO x VALUES (1, NULL, NULL, NULL)");
    exec("INSERT INTO x VALUES (2, 1e308, 0.5, 5e124)");
    exec("INSERT INTO x VALUES (2, 1e308, 0.25, 5e124)");
    auto text = doubleText;
    const double big = 1e300, s = std::ldexp(1.0, 127);
    const std::tuple<const char*, int, std::string> cases[] = {
        {"SUM(f)", 1, text(big + big)},
        {"AVG(f)", 1, text((big + big) / 2)},
        {"SUM(DISTINCT f)", 1, text(big)},
        {"SUM(s)", 1, text(s + s)},
        {"AVG(s)", 2, text((0.5 + 0.25) / 2)},
        {"-SUM(f) * 2", 1, text(-(big + big) * 2)},
        {"SUM(f) / COUNT(*)", 1, text((big + big) / 3)},
        {"SUM(d)", 1, "0.3"},
        {"AVG(d)", 1, "0.15"},
        {"SUM(f)", 3, "~"},
    };
    for (const auto& [expression, g, want] : cases) {
        const std::string sql = std::string("SELECT ") + expression + " FROM x WHERE g = " + std::to_string(g);
        EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{want}) << sql;
    }
    const std::string fl = std::to_string(ESQL_FLOAT) + ":8", dec = decimalType(ESQL_DECIMAL, 32, 255);
    EXPECT_EQ(describedTypes("SELECT SUM(f), AVG(s), sum(distinct f), SUM(f) * 2, SUM(d), AVG(g) FROM x"),
              (std::vector<std::string>{fl, fl, fl, fl, dec, dec}));
    // Named as written.
    ASSERT_EQ(esql_prepare(1, "n", "SELECT SUM(f), avg(s) a FROM x", 0, 0, -1, 0, 0), 0);
    esql_area* area = nullptr;
    ASSERT_EQ(esql_describe(1, esql_locate(1, "n", 0x101), &area, 0), 0);
    ASSERT_EQ(area->count, 2);
    EXPECT_STREQ(area->items[0].name, "sum(f)");
    EXPECT_STREQ(area->items[1].name, "a");
    free(area);
    esql_free("n");
    // Past a double: refused, changing nothing.
    EXPECT_EQ(esql_execute_immediate("UPDATE x SET f = (SELECT SUM(f) FROM x WHERE g = 2) WHERE g = 1"), -1200);
    EXPECT_EQ(esql_execute_immediate("UPDATE x SET d = (SELECT SUM(d) FROM x WHERE g = 2) WHERE g = 1"), -1200);
    EXPECT_EQ(rows("SELECT SUM(f) FROM x WHERE g = 1"), std::vector<std::string>{text(big + big)});
}

// A DATETIME year of one or two digits is one of the current century (DBCENTURY's default R), as
// DATE() takes it: in a literal, a cast and a text stored in a column; three or four digits are the
// year written. EXTEND(x, first TO last) converts as a cast to that DATETIME does.
TEST_F(EsqlSession, DateTimeYearsAndExtend) {
    connect("@local");
    exec("CREATE DATABASE years WITH LOG");
    exec("CREATE TABLE y (id INTEGER, d DATETIME YEAR TO DAY, s DATETIME YEAR TO SECOND, day DATE)");
    char year[8];
    const time_t now = time(nullptr);
    strftime(year, sizeof year, "%Y", localtime(&now));
    const int century = atoi(year) / 100 * 100;
    // The pairs a YEAR TO DAY value of the year, January 15, is fetched as.
    auto jan15 = [](int y) {
        return (y < 100 ? "6+: " : "7+: " + std::to_string(y / 100) + " ") + std::to_string(y % 100) + " 1 15";
    };
    const std::pair<std::string, std::string> cases[] = {
        {"DATETIME(24-01-15) YEAR TO DAY", jan15(century + 24)},
        {"DATETIME(5-01-15) YEAR TO DAY", jan15(century + 5)},
        {"DATETIME(00-01-15) YEAR TO DAY", jan15(century)},
        {"DATETIME(024-01-15) YEAR TO DAY", jan15(24)},
        {"DATETIME(2024-01-15) YEAR TO DAY", jan15(2024)},
        {"CAST('24-01-15' AS DATETIME YEAR TO DAY)", jan15(century + 24)},
        {"CAST(' 24-01-15' AS DATETIME YEAR TO DAY)", jan15(century + 24)},
        {"CAST('0024-01-15' AS DATETIME YEAR TO DAY)", jan15(24)},
        {"'24-01-15'::DATETIME YEAR TO DAY", jan15(century + 24)},
        {"DATETIME(24-01-15 10:11:12) YEAR TO SECOND::DATETIME YEAR TO DAY", jan15(century + 24)},
    };
    exec("INSERT INTO y (id) VALUES (0)");
    for (const auto& [expression, want] : cases) {
        const std::string sql = "SELECT " + expression + " FROM y";
        EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{want}) << sql;
    }
    // 00-02-29 is a day of the year 2000 (not of the year 0, which does not exist).
    exec("INSERT INTO y (id, d, s) VALUES (1, '24-01-15', '00-02-29 10:11:12')");
    exec("INSERT INTO y (id, d, s, day) VALUES (2, '124-01-15', '2024-01-15 10:11:12', '01/15/24')");
    const std::string leap = std::to_string(century / 100) + " " + std::to_string(century % 100) + " 2 29 10 11 12";
    EXPECT_EQ(rows("SELECT d, s FROM y WHERE id = 1"), std::vector<std::string>{jan15(century + 24) + "|7+: " + leap});
    EXPECT_EQ(rows("SELECT d FROM y WHERE id = 2"), std::vector<std::string>{jan15(124)});

    // EXTEND of a DATETIME and of a DATE.
    const std::pair<std::string, std::string> extended[] = {
        {"EXTEND(s, YEAR TO MINUTE)", "7+: 20 24 1 15 10 11"},
        {"EXTEND(s,HOUR TO SECOND)", "3+: 10 11 12"},
        {"EXTEND(s, MONTH TO FRACTION(2))", "5+: 1 15 10 11 12"},
        {"EXTEND(day, YEAR TO HOUR)", jan15(century + 24)},
        {"EXTEND(EXTEND(s, YEAR TO DAY), YEAR TO MINUTE)", "7+: 20 24 1 15"},
    };
    for (const auto& [expression, want] : extended) {
        const std::string sql = "SELECT " + expression + " FROM y WHERE id = 2";
        EXPECT_EQ(rows(sql.c_str()), std::vector<std::string>{want}) << sql;
    }
    EXPECT_EQ(describedTypes("SELECT EXTEND(s, YEAR TO MINUTE), EXTEND(day, DAY TO FRACTION(3)) FROM y"),
              (std::vector<std::string>{std::to_string(ESQL_DATETIME) + ":" + std::to_string(ESQL_QUAL(12, ESQL_TU_YEAR, ESQL_TU_MINUTE)),
                                        std::to_string(ESQL_DATETIME) + ":" +
                                            std::to_string(ESQL_QUAL(11, ESQL_TU_DAY, ESQL_TU_F1 + 2))}));
    for (const char* sql : {"SELECT EXTEND(s, YEAR) FROM y", "SELECT EXTEND(s, YEAR TO week) FROM y",
                            "SELECT EXTEND(s, MINUTE TO YEAR) FROM y", "SELECT EXTEND(s, YEAR TO MINUTE TO SECOND) FROM y"})
        EXPECT_EQ(esql_prepare(1, "x", sql, 0, 0, -1, 0, 0), -201) << sql;
}
