// MariaDB: the server scripts/mariadb-server starts around the program (ZRN_TEST_MARIADB).
#include "tests/sql/conformance/Conformance.h"

#include <cstdlib>

namespace conformance {
namespace {

class MariaDBContext : public Context {
public:
    MariaDBContext() {
        const char* noSpecial = "MariaDB FLOAT and DOUBLE hold no infinities or NaN";
        for (const char* key : {"float32.infinity", "float64.infinity", "float64.negative-infinity", "float64.nan"})
            declare(key, Limit::Refused, noSpecial);
        declareChanged("float64.negative-zero", "0", "MariaDB DOUBLE keeps -0 as 0");
        declareChanged("time.microseconds", "+0 23:59:59.999999",
                       "MariaDB TIME is a span of -838 to 838 hours, read as a day-to-second interval");
        declare("transaction.multi-statement", Limit::Missing,
                "the driver connects without multi-statement support (one statement per call)");
        declare("numeric.nan", Limit::Missing, "MariaDB DECIMAL has no NaN");
        const char* noInterval = "MariaDB has no interval types";
        declare("interval.day-to-second", Limit::Missing, noInterval);
        declare("interval.negative-day-to-second", Limit::Missing, noInterval);
        declare("interval.year-to-month", Limit::Missing, noInterval);
    }
    const wchar_t* driver() const override { return L"ZRNMariaDB"; }
    std::string connStr() override {
        const char* s = getenv("ZRN_TEST_MARIADB");
        return s ? s : "";
    }
    std::string unavailable() const override {
        return "ZRN_TEST_MARIADB is not set (run through scripts/mariadb-server run)";
    }
    void dropTable(SQLConnection& conn, const std::string& name) override {
        conn.execute(driver_test::wide("DROP TABLE IF EXISTS " + name));
    }
    // MariaDB names have at most 64 characters.
    size_t longestName() const override { return 64; }
    std::string columnType(Column c) const override {
        switch (c) {
        case Column::Int32: return "INT";
        case Column::Int64: return "BIGINT";
        case Column::UInt64: return "BIGINT UNSIGNED";
        case Column::Float32: return "FLOAT";
        case Column::Float64: return "DOUBLE";
        case Column::Numeric: return "DECIMAL(38,10)";
        case Column::Date: return "DATE";
        case Column::Time: return "TIME(6)";
        case Column::TimeStamp: return "DATETIME(6)";
        case Column::IntervalDs: return "";
        case Column::IntervalYm: return "";
        case Column::ShortText: return "VARCHAR(10)";
        case Column::Text: return "LONGTEXT";
        case Column::Blob: return "LONGBLOB";
        }
        return "";
    }
    std::vector<RowStatement> rowStatements() const override {
        return {
            {"SELECT", "SELECT id FROM t ORDER BY id", true},
            {"INSERT RETURNING", "INSERT INTO t (id, c1) VALUES (4, 'd') RETURNING id", false},
            {"DELETE RETURNING", "DELETE FROM t WHERE id = 3 RETURNING id", false},
            {"SHOW", "SHOW COLUMNS FROM t", false},
            {"EXPLAIN", "EXPLAIN SELECT * FROM t", false},
        };
    }
    std::string insertAndCommit() const override { return "INSERT INTO t (id, c1) VALUES (9, 'z'); COMMIT"; }
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<MariaDBContext>(); }

}  // namespace conformance
