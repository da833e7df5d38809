// PostgreSQL: the server scripts/pg-server starts around the program (ZRN_TEST_PG), a fresh schema
// for each case.
#include "tests/sql/conformance/Conformance.h"

#include <cstdlib>

namespace conformance {
namespace {

class PostgreSQLContext : public Context {
public:
    PostgreSQLContext() {
        declare("uint64.above-int64", Limit::Refused, "PostgreSQL has no unsigned integers; bigint ends at INT64_MAX");
        declare("uint64.max", Limit::Refused, "PostgreSQL has no unsigned integers; bigint ends at INT64_MAX");
    }
    const wchar_t* driver() const override { return L"ZRNPostgreSQL"; }
    std::string connStr() override {
        const char* s = getenv("ZRN_TEST_PG");
        return s ? s : "";
    }
    std::string unavailable() const override { return "ZRN_TEST_PG is not set (run through scripts/pg-server run)"; }
    void startSession(SQLConnection& conn) override {
        for (const char* sql : {"SET client_min_messages TO warning", "DROP SCHEMA IF EXISTS conformance CASCADE",
                                "CREATE SCHEMA conformance", "SET search_path TO conformance"})
            conn.execute(driver_test::wide(sql));
    }
    void joinSession(SQLConnection& conn) override { conn.execute(L"SET search_path TO conformance"); }
    void dropTable(SQLConnection& conn, const std::string& name) override {
        conn.execute(driver_test::wide("DROP TABLE IF EXISTS " + name));
    }
    // PostgreSQL names have at most 63 bytes (NAMEDATALEN - 1).
    size_t longestName() const override { return 63; }
    std::string columnType(Column c) const override {
        switch (c) {
        case Column::Int32: return "integer";
        case Column::Int64: return "bigint";
        case Column::UInt64: return "bigint";
        case Column::Float32: return "real";
        case Column::Float64: return "double precision";
        case Column::Numeric: return "numeric(38,10)";
        case Column::Date: return "date";
        case Column::Time: return "time(6)";
        case Column::TimeStamp: return "timestamp(6)";
        case Column::IntervalDs: return "interval day to second(6)";
        case Column::IntervalYm: return "interval year to month";
        case Column::ShortText: return "varchar(10)";
        case Column::Text: return "text";
        case Column::Blob: return "bytea";
        }
        return "";
    }
    std::vector<RowStatement> rowStatements() const override {
        return {
            {"SELECT", "SELECT id FROM t ORDER BY id", true},
            {"VALUES", "VALUES (1), (2), (3)", true},
            {"INSERT RETURNING", "INSERT INTO t (id, c1) VALUES (4, 'd') RETURNING id", false},
            {"UPDATE RETURNING", "UPDATE t SET c1 = 'x' WHERE id = 2 RETURNING id", false},
            {"SHOW", "SHOW search_path", false},
            {"EXPLAIN", "EXPLAIN SELECT * FROM t", false},
        };
    }
    std::string insertAndCommit() const override { return "INSERT INTO t (id, c1) VALUES (9, 'z'); COMMIT"; }
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<PostgreSQLContext>(); }

}  // namespace conformance
