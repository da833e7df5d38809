// MariaDB: the server scripts/mariadb-server starts around the program (ZRN_TEST_MARIADB).
#include "tests/sql/conformance/contexts/Servers.h"

namespace conformance {
namespace {

class MariaDBContext : public Context {
public:
    MariaDBContext() : Context(kMariaDBTypes) {
        declareMariaDBServer(*this);
        declareChanged("float64.negative-zero", "0", "MariaDB DOUBLE keeps -0 as 0");
        declare("transaction.multi-statement", Limit::Missing,
                "the driver connects without multi-statement support (one statement per call)");
    }
    const wchar_t* driver() const override { return L"ZRNMariaDB"; }
    // The connection string comes from ZRN_TEST_MARIADB; the text from unavailable() explains what
    // to do when that variable is not set.
    std::string connStr() override { return fromEnvironment("ZRN_TEST_MARIADB"); }
    std::string unavailable() const override {
        return "ZRN_TEST_MARIADB is not set (run through scripts/mariadb-server run)";
    }
    // MariaDB names have at most 64 characters.
    size_t longestName() const override { return 64; }
    std::vector<RowStatement> rowStatements() const override {
        return {
            {"SELECT", "SELECT id FROM t ORDER BY id", true},
            {"INSERT RETURNING", "INSERT INTO t (id, c1) VALUES (4, 'd') RETURNING id", false},
            {"DELETE RETURNING", "DELETE FROM t WHERE id = 3 RETURNING id", false},
            {"SHOW", "SHOW COLUMNS FROM t", false},
            {"EXPLAIN", "EXPLAIN SELECT * FROM t", false},
        };
    }
    // One text holding two statements separated by ';'.
    std::string insertAndCommit() const override { return "INSERT INTO t (id, c1) VALUES (9, 'z'); COMMIT"; }
    std::vector<KeepingText> keepingTexts() const override { return mariaDBKeepingTexts(); }
    MarkerDialect markerDialect() const override { return mariaDBMarkerDialect(); }
    std::vector<MarkerText> markerTexts() const override { return mariaDBMarkerTexts(); }
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<MariaDBContext>(); }

}  // namespace conformance
