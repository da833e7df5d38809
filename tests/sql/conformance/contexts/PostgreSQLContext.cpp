// PostgreSQL: the server scripts/pg-server starts around the program (ZRN_TEST_PG), a fresh schema
// for each case.
#include "tests/sql/conformance/contexts/Servers.h"

namespace conformance {
namespace {

// The column types and the shared server limits come from Servers.h. Each startSession() wipes and
// recreates one schema, and joinSession() lets a second connection reach it without wiping it.
class PostgreSQLContext : public Context {
public:
    PostgreSQLContext() : Context(kPostgreSQLTypes) {
        declarePostgreSQLServer(*this);
        declareChanged("convert.months-into-day-to-second", "+0-01",
                       "PostgreSQL's interval day to second keeps months, as its cast does; the text of an interval "
                       "with months shows its years and months");
    }
    const wchar_t* driver() const override { return L"ZRNPostgreSQL"; }
    std::string connStr() override { return fromEnvironment("ZRN_TEST_PG"); }
    std::string unavailable() const override { return "ZRN_TEST_PG is not set (run through scripts/pg-server run)"; }
    void startSession(SQLConnection& conn) override {
        // The order matters. client_min_messages suppresses the NOTICE from DROP ... IF EXISTS ...
        // CASCADE, CASCADE also drops every table in the schema, and search_path is set only once
        // the schema exists.
        for (const char* sql : {"SET client_min_messages TO warning", "DROP SCHEMA IF EXISTS conformance CASCADE",
                                "CREATE SCHEMA conformance", "SET search_path TO conformance"})
            conn.execute(driver_test::wide(sql));
    }
    // Sets only the path, so a second connection sees the first connection's tables without
    // dropping them.
    void joinSession(SQLConnection& conn) override { conn.execute(L"SET search_path TO conformance"); }
    // PostgreSQL names have at most 63 bytes (NAMEDATALEN - 1).
    size_t longestName() const override { return 63; }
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
    std::string loadStatement(const std::string& table, const std::string& columns) const override {
        // For example, table "t" with columns "id, c1" gives "COPY t (id, c1) FROM STDIN".
        return "COPY " + table + " (" + columns + ") FROM STDIN";
    }
    // One text holding two statements separated by ';'.
    std::string insertAndCommit() const override { return "INSERT INTO t (id, c1) VALUES (9, 'z'); COMMIT"; }
    std::vector<KeepingText> keepingTexts() const override { return postgreSQLKeepingTexts(); }
    MarkerDialect markerDialect() const override { return postgreSQLMarkerDialect(); }
    std::vector<StoredValue> storedValues() const override { return postgreSQLStoredValues(); }
    std::vector<MarkerText> markerTexts() const override { return postgreSQLMarkerTexts(); }
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<PostgreSQLContext>(); }

}  // namespace conformance
