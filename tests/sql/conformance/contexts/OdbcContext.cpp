// The ODBC plug-in through a real ODBC driver, chosen by ZRN_CONTEXT_ODBC_SOURCE: the SQLite ODBC
// driver on a file, psqlODBC against the server of scripts/pg-server, MariaDB Connector/ODBC against
// the server of scripts/mariadb-server. The drivers are registered in a temporary odbcinst.ini.
// Autocommit is off on every ODBC connection: work stays only when a transaction is committed.
#include "tests/sql/conformance/Conformance.h"
#include "tests/sql/odbc/OdbcTestDrivers.h"

namespace conformance {
namespace {

using odbc_test::Source;

class OdbcContext : public Context {
public:
    explicit OdbcContext(Source source) : __source(source) {
        odbc_test::registerDrivers(__dir.path);
        declare("transaction.state-after-text", Limit::Missing,
                "ODBC tells no transaction state beyond autocommit, which stays off; a COMMIT inside a "
                "statement text is not seen (a text that switches autocommit on is: tests/sql/odbc)");
        declare("server-info.copy-rule", Limit::Missing,
                "the driver manager terminates the name it hands over: a capacity equal to its length "
                "cuts the last character");
        switch (source) {
        case Source::SQLite: declareSqlite(); break;
        case Source::PostgreSQL: declarePostgreSQL(); break;
        case Source::MariaDB: declareMariaDB(); break;
        }
    }
    const wchar_t* driver() const override { return L"ZRNODBC"; }
    std::string connStr() override { return odbc_test::connStr(__source, __dir.file("conformance.db"), &__why); }
    std::string unavailable() const override { return __why; }
    bool needsTransaction() const override { return true; }
    void ddl(SQLConnection& conn, const std::string& sql) override { committed(conn, sql); }
    void dropTable(SQLConnection& conn, const std::string& name) override {
        committed(conn, "DROP TABLE IF EXISTS " + name);
    }
    size_t longestName() const override {
        switch (__source) {
        case Source::PostgreSQL: return 63;
        case Source::MariaDB: return 64;
        default: return SIZE_MAX;
        }
    }
    std::string columnType(Column c) const override;
    std::vector<RowStatement> rowStatements() const override;
    std::string insertAndCommit() const override { return "INSERT INTO t (id, c1) VALUES (9, 'z'); COMMIT"; }

private:
    // Runs sql in a transaction of its own and commits it.
    static void committed(SQLConnection& conn, const std::string& sql) {
        if (!conn.inTransaction())
            conn.startTrans();
        conn.execute(driver_test::wide(sql));
        conn.commitTrans();
    }
    void declareSqlite();
    void declarePostgreSQL();
    void declareMariaDB();

    Source __source;
    driver_test::TempDir __dir{"zrn-conformance"};
    std::string __why;
};

void OdbcContext::declareSqlite() {
    const char* signedOnly = "SQLite integers are signed 64-bit; the SQLite ODBC driver stores a larger value "
                             "as another type without an error";
    declare("uint64.above-int64", Limit::Missing, signedOnly);
    declare("uint64.max", Limit::Missing, signedOnly);
    const char* doubleText = "the SQLite ODBC driver carries doubles as text of 15 significant digits";
    declare("float64.max", Limit::Missing, doubleText);
    declare("float.text-round-trip", Limit::Missing, doubleText);
    declare("float64.nan", Limit::Missing, "the SQLite ODBC driver stores NaN as a value it cannot read back");
    const char* realAsDouble = "the SQLite ODBC driver describes REAL columns as DOUBLE (read as doubles only)";
    for (const char* key : {"float32.max", "float32.lowest", "float32.infinity", "float32.subnormal"})
        declare(key, Limit::Missing, realAsDouble);
    declareChanged("float64.negative-zero", "0", "SQLite keeps a REAL without fraction as the integer 0");
    const char* noDecimal = "SQLite keeps NUMERIC values as 64-bit integers or doubles (15 to 17 digits)";
    declareChanged("numeric.max", "1e+28", noDecimal);
    declareChanged("numeric.min", "-1e+28", noDecimal);
    declareChanged("numeric.smallest", "1e-10", noDecimal);
    declare("numeric.nan", Limit::Missing, "SQLite has no numeric NaN");
    const char* millis = "the SQLite ODBC driver keeps time stamps to milliseconds";
    declare("timestamp.min", Limit::Missing, millis);
    declare("timestamp.max", Limit::Missing, millis);
    const char* noInterval = "the SQLite ODBC driver takes no interval parameters (07009)";
    declare("interval.day-to-second", Limit::Missing, noInterval);
    declare("interval.negative-day-to-second", Limit::Missing, noInterval);
    declare("interval.year-to-month", Limit::Missing, noInterval);
    declare("text.longer-than-declared", Limit::Changed, "SQLite does not check declared sizes");
}

void OdbcContext::declarePostgreSQL() {
    declare("uint64.above-int64", Limit::Refused, "PostgreSQL has no unsigned integers; bigint ends at INT64_MAX");
    declare("uint64.max", Limit::Refused, "PostgreSQL has no unsigned integers; bigint ends at INT64_MAX");
    const char* intervalText = "psqlODBC describes interval columns as text in PostgreSQL's own style";
    declareChanged("interval.day-to-second", "3 days 04:05:06.789012", intervalText);
    declareChanged("interval.negative-day-to-second", "-1 days -02:00:00.0005", intervalText);
    declareChanged("interval.year-to-month", "12 years 7 mons", intervalText);
}

void OdbcContext::declareMariaDB() {
    const char* noSpecial = "MariaDB FLOAT and DOUBLE hold no infinities or NaN";
    for (const char* key : {"float32.infinity", "float64.infinity", "float64.negative-infinity", "float64.nan"})
        declare(key, Limit::Refused, noSpecial);
    declare("numeric.nan", Limit::Missing, "MariaDB DECIMAL has no NaN");
    const char* noInterval = "MariaDB has no interval types";
    declare("interval.day-to-second", Limit::Missing, noInterval);
    declare("interval.negative-day-to-second", Limit::Missing, noInterval);
    declare("interval.year-to-month", Limit::Missing, noInterval);
    declareChanged("float64.negative-zero", "0", "MariaDB Connector/ODBC hands -0 to the server as 0");
}

std::string OdbcContext::columnType(Column c) const {
    static const char* const sqlite[] = {"INTEGER", "BIGINT", "BIGINT", "REAL", "DOUBLE", "NUMERIC(38,10)",
                                         "DATE", "TIME", "TIMESTAMP", "INTERVAL", "INTERVAL", "VARCHAR(10)",
                                         "TEXT", "BLOB"};
    static const char* const pg[] = {"integer", "bigint", "bigint", "real", "double precision", "numeric(38,10)",
                                     "date", "time(6)", "timestamp(6)", "interval day to second(6)",
                                     "interval year to month", "varchar(10)", "text", "bytea"};
    static const char* const maria[] = {"INT", "BIGINT", "BIGINT UNSIGNED", "FLOAT", "DOUBLE", "DECIMAL(38,10)",
                                        "DATE", "TIME(6)", "DATETIME(6)", "", "", "VARCHAR(10)", "LONGTEXT",
                                        "LONGBLOB"};
    static_assert(std::size(sqlite) == (size_t)Column::Blob + 1 && std::size(pg) == std::size(sqlite) &&
                  std::size(maria) == std::size(sqlite));
    const char* const* table = __source == Source::SQLite ? sqlite : __source == Source::PostgreSQL ? pg : maria;
    return table[(size_t)c];
}

std::vector<RowStatement> OdbcContext::rowStatements() const {
    std::vector<RowStatement> all = {{"SELECT", "SELECT id FROM t ORDER BY id", true}};
    // The SQLite ODBC driver fails INSERT ... RETURNING without a diagnostic.
    if (__source != Source::SQLite)
        all.push_back({"INSERT RETURNING", "INSERT INTO t (id, c1) VALUES (4, 'd') RETURNING id", false});
    switch (__source) {
    case Source::SQLite:
        all.push_back({"PRAGMA", "PRAGMA table_info(t)", false});
        all.push_back({"EXPLAIN", "EXPLAIN QUERY PLAN SELECT * FROM t", false});
        break;
    case Source::PostgreSQL:
        all.push_back({"VALUES", "VALUES (1), (2), (3)", true});
        all.push_back({"UPDATE RETURNING", "UPDATE t SET c1 = 'x' WHERE id = 2 RETURNING id", false});
        all.push_back({"SHOW", "SHOW search_path", false});
        all.push_back({"EXPLAIN", "EXPLAIN SELECT * FROM t", false});
        break;
    case Source::MariaDB:
        all.push_back({"DELETE RETURNING", "DELETE FROM t WHERE id = 3 RETURNING id", false});
        all.push_back({"SHOW", "SHOW COLUMNS FROM t", false});
        all.push_back({"EXPLAIN", "EXPLAIN SELECT * FROM t", false});
        break;
    }
    return all;
}

}  // namespace

std::unique_ptr<Context> makeContext() {
    return std::make_unique<OdbcContext>(Source::ZRN_CONTEXT_ODBC_SOURCE);
}

}  // namespace conformance
