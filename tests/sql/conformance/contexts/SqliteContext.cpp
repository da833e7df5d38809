// SQLite and SQLCipher (one file, two plug-ins): a database file in a private directory.
#include "tests/sql/conformance/contexts/Servers.h"

namespace conformance {
namespace {

class SqliteContext : public Context {
public:
    SqliteContext() : Context(kSqliteTypes) {
        declareEach(kUnsignedKeys, Limit::Refused, "SQLite integers are signed 64-bit: they end at INT64_MAX");
        declare("float64.nan", Limit::Refused, "SQLite would store NaN as NULL");
        declareSqliteStorage(*this);
        const char* keepsZone = "SQLite keeps the offset in the text: the same instant, read back with its zone";
        declareChanged("convert.zoned-time-to-time", "01:00:00.500000", keepsZone);
        declareChanged("convert.zoned-timestamp-to-timestamp", "2024-01-01 10:00:00.000000", keepsZone);
#ifdef ZRN_CONTEXT_KEY
        declare("rows.INSERT RETURNING", Limit::Missing, "SQLCipher 3.4 is built on SQLite 3.15, before RETURNING");
#endif
    }
    const wchar_t* driver() const override { return ZRN_CONTEXT_PLUGIN; }
    // SQLite checks foreign keys only where a connection asks it to.
    void startSession(SQLConnection& conn) override { conn.execute(L"PRAGMA foreign_keys = ON"); }
    std::string connStr() override {
        std::string s = "DATABASE=" + __dir.file("conformance.db");
#ifdef ZRN_CONTEXT_KEY
        // A raw key (SQLCipher's x'...' form) spares each of the suite's many connections the key
        // derivation; the driver's own tests open files by passphrase.
        s += ";KEY=x'" ZRN_CONTEXT_KEY "'";
#endif
        return s;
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
    std::vector<KeepingText> keepingTexts() const override { return sqliteKeepingTexts(); }
    MarkerDialect markerDialect() const override { return sqliteMarkerDialect(); }
    std::vector<StoredValue> storedValues() const override { return sqliteStoredValues(); }
    std::vector<MarkerText> markerTexts() const override { return sqliteMarkerTexts(); }

private:
    driver_test::TempDir __dir{"zrn-conformance"};
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<SqliteContext>(); }

}  // namespace conformance
