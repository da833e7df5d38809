// SQLite and SQLCipher (one file, two plug-ins): a database file in a private directory.
#include "tests/sql/conformance/Conformance.h"

namespace conformance {
namespace {

class SqliteContext : public Context {
public:
    SqliteContext() {
        const char* signedOnly = "SQLite integers are signed 64-bit: the driver keeps the bits, so it reads back negative";
        declareChanged("uint64.above-int64", "-9223372036854775808", signedOnly);
        declareChanged("uint64.max", "-1", signedOnly);
        declare("float64.nan", Limit::Refused, "SQLite would store NaN as NULL");
        declareChanged("float64.negative-zero", "0", "SQLite keeps a REAL without fraction as the integer 0");
        const char* noDecimal = "SQLite keeps NUMERIC values as 64-bit integers or doubles (15 to 17 digits)";
        declareChanged("numeric.max", "1e+28", noDecimal);
        declareChanged("numeric.min", "-1e+28", noDecimal);
        declareChanged("numeric.smallest", "1e-10", noDecimal);
        declare("numeric.nan", Limit::Missing, "SQLite has no numeric NaN");
        declare("text.longer-than-declared", Limit::Changed, "SQLite does not check declared sizes");
#ifdef ZRN_CONTEXT_KEY
        declare("rows.INSERT RETURNING", Limit::Missing, "SQLCipher 3.4 is built on SQLite 3.15, before RETURNING");
#endif
    }
    const wchar_t* driver() const override { return ZRN_CONTEXT_PLUGIN; }
    std::string connStr() override {
        std::string s = "DATABASE=" + __dir.file("conformance.db");
#ifdef ZRN_CONTEXT_KEY
        s += ";KEY=" ZRN_CONTEXT_KEY;
#endif
        return s;
    }
    void dropTable(SQLConnection& conn, const std::string& name) override {
        conn.execute(driver_test::wide("DROP TABLE IF EXISTS " + name));
    }
    std::string columnType(Column c) const override {
        switch (c) {
        case Column::Int32: return "INTEGER";
        case Column::Int64: return "BIGINT";
        case Column::UInt64: return "BIGINT";
        case Column::Float32: return "REAL";
        case Column::Float64: return "DOUBLE";
        case Column::Numeric: return "NUMERIC(38,10)";
        case Column::Date: return "DATE";
        case Column::Time: return "TIME";
        case Column::TimeStamp: return "TIMESTAMP";
        case Column::IntervalDs: return "INTERVAL";
        case Column::IntervalYm: return "INTERVAL";
        case Column::ShortText: return "VARCHAR(10)";
        case Column::Text: return "TEXT";
        case Column::Blob: return "BLOB";
        }
        return "";
    }
    std::vector<RowStatement> rowStatements() const override {
        return {
            {"SELECT", "SELECT id FROM t ORDER BY id", true},
            {"INSERT RETURNING", "INSERT INTO t (id, c1) VALUES (4, 'd') RETURNING id", false},
            {"PRAGMA", "PRAGMA table_info(t)", false},
            {"EXPLAIN", "EXPLAIN QUERY PLAN SELECT * FROM t", false},
        };
    }
    std::string insertAndCommit() const override { return "INSERT INTO t (id, c1) VALUES (9, 'z'); COMMIT"; }

private:
    driver_test::TempDir __dir{"zrn-conformance"};
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<SqliteContext>(); }

}  // namespace conformance
