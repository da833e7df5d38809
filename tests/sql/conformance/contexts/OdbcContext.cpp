// The ODBC plug-in through a real ODBC driver, chosen by ZRN_CONTEXT_ODBC_SOURCE: the SQLite ODBC
// driver on a file, psqlODBC against the server of scripts/pg-server, MariaDB Connector/ODBC against
// the server of scripts/mariadb-server. The drivers are registered in a temporary odbcinst.ini.
// Outside a transaction each statement keeps its work (autocommit); a transaction switches it off.
#include "tests/sql/conformance/contexts/Servers.h"
#include "tests/sql/odbc/OdbcTestDrivers.h"

#include <algorithm>

namespace conformance {
namespace {

using odbc_test::Source;

// The Source given at construction chooses the column types, the declared limits and each dialect
// hook; every hook switches on __source. __dir holds the registered drivers and the SQLite file,
// and __why collects the reason connStr() gives when it fails.
class OdbcContext : public Context {
public:
    // The base class is built before __source is set, so the type table is chosen by testing the
    // parameter itself.
    explicit OdbcContext(Source source)
        : Context(source == Source::SQLite       ? kSqliteTypes
                  : source == Source::PostgreSQL ? kPostgreSQLTypes
                                                 : kMariaDBTypes),
          __source(source) {
        // The drivers are registered in the private directory before any connStr() call needs
        // them.
        odbc_test::registerDrivers(__dir.path);
        declare("open.unknown-keys", Limit::Missing,
                "the plug-in hands the whole string to the driver manager, whose drivers read their own keys");
        declare("server-info.copy-rule", Limit::Missing,
                "the driver manager terminates the name it hands over: a capacity equal to its length "
                "cuts the last character");
        // Limits for one source only; the four-digit-year limit after the switch applies to every
        // source.
        switch (source) {
        case Source::SQLite: declareSqlite(); break;
        case Source::PostgreSQL: declarePostgreSQL(); break;
        case Source::MariaDB: declareMariaDB(); break;
        }
        declareEach(kFourDigitYearKeys, Limit::Refused, "ODBC's date structure holds the years 1 to 9999");
    }
    const wchar_t* driver() const override { return L"ZRNODBC"; }
    // &__why lets odbc_test::connStr record why no connection string is possible; unavailable()
    // returns that text. conformance.db is the file used for the SQLite source.
    std::string connStr() override { return odbc_test::connStr(__source, __dir.file("conformance.db"), &__why); }
    std::string unavailable() const override { return __why; }
    // SQLite checks foreign keys only where a connection asks it to.
    void startSession(SQLConnection& conn) override {
        if (__source == Source::SQLite)
            conn.execute(L"PRAGMA foreign_keys = ON");
    }
    bool needsTransaction() const override { return true; }
    // DDL and DROP TABLE both go through committed(), so their effect is committed before the case
    // goes on.
    void ddl(SQLConnection& conn, const std::string& sql) override { committed(conn, sql); }
    void dropTable(SQLConnection& conn, const std::string& name) override {
        committed(conn, "DROP TABLE IF EXISTS " + name);
    }
    size_t longestName() const override {
        switch (__source) {
        case Source::PostgreSQL: return 63;
        case Source::MariaDB: return 64;
        // SQLite sets no limit on name length here, so SIZE_MAX stands for none.
        default: return SIZE_MAX;
        }
    }
    std::vector<RowStatement> rowStatements() const override;
    std::string insertAndCommit() const override { return "INSERT INTO t (id, c1) VALUES (9, 'z'); COMMIT"; }
    std::vector<KeepingText> keepingTexts() const override {
        switch (__source) {
        case Source::SQLite: return sqliteKeepingTexts();
        case Source::PostgreSQL: return postgreSQLKeepingTexts();
        default: return mariaDBKeepingTexts();
        }
    }
    // The server's statements, with '?' at each place: what the ODBC driver takes.
    MarkerDialect markerDialect() const override {
        MarkerDialect d = __source == Source::SQLite       ? sqliteMarkerDialect()
                          : __source == Source::PostgreSQL ? postgreSQLMarkerDialect()
                                                           : mariaDBMarkerDialect();
        // Whatever the server writes natively, the ODBC driver takes '?' at each place.
        d.native = MarkerDialect::EachPlace;
        if (__source == Source::SQLite) {
            // The SQLite ODBC driver counts markers in comments and quoted names too ("marker.*" limits).
            auto quotesOrComments = [](const TextPair& t) {
                return t.app.find_first_of("\"`[") != std::string::npos || t.app.find("/*") != std::string::npos ||
                       t.app.find("--") != std::string::npos;
            };
            // Erase-remove: remove_if moves the kept items to the front and erase drops the rest.
            d.items.erase(std::remove_if(d.items.begin(), d.items.end(), quotesOrComments), d.items.end());
            d.gaps.erase(std::remove_if(d.gaps.begin(), d.gaps.end(), quotesOrComments), d.gaps.end());
        }
        if (__source == Source::PostgreSQL) {
            // psqlODBC takes every '?' outside literals, names and comments for a marker: PostgreSQL's
            // ?| ?& @? and ? operators cannot reach the server through it.
            auto questionOperator = [](const TextPair& t) { return t.server.find("jsonb") != std::string::npos ||
                                                                   t.app.find("jsonb") != std::string::npos; };
            d.items.erase(std::remove_if(d.items.begin(), d.items.end(), questionOperator), d.items.end());
        }
        return d;
    }
    std::vector<StoredValue> storedValues() const override {
        switch (__source) {
        case Source::SQLite: return sqliteStoredValues();
        case Source::PostgreSQL: return postgreSQLStoredValues();
        // MariaDB brings no stored values through this context.
        default: return {};
        }
    }
    std::vector<MarkerText> markerTexts() const override {
        switch (__source) {
        case Source::SQLite: return sqliteMarkerTexts();
        case Source::PostgreSQL: return postgreSQLMarkerTexts();
        default: return mariaDBMarkerTexts();
        }
    }

private:
    // Runs sql in a transaction of its own and commits it.
    static void committed(SQLConnection& conn, const std::string& sql) {
        // If the caller already has a transaction open, the statement joins it, and the commit
        // that follows ends that transaction too.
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
    declare("text.nul", Limit::Refused, "the SQLite ODBC driver cuts a text at a NUL byte: the plug-in refuses it");
    declareSqliteStorage(*this);
    declare("transaction.multi-statement", Limit::Missing, "the SQLite ODBC driver runs one statement per call");
    // All four constraint failures become the same "constraint" result, since code 19 alone cannot
    // tell them apart.
    for (const char* key : {"failure.primary-key", "failure.unique", "failure.unique-index", "failure.primary-key-by-update"})
        declareChanged(key, "constraint",
                       "the SQLite ODBC driver gives SQLite's primary code 19 (SQLITE_CONSTRAINT) alone, which tells "
                       "no key from another constraint");
    declareEach({"keep.block comment", "keep.line comment"}, Limit::Refused,
                "the SQLite ODBC driver takes a ';' inside a comment for a second statement and refuses the text");
    declareEach({"marker.block comment", "marker.line comment", "marker.backquoted name", "marker.bracketed name",
                 "marker.update"},
                Limit::Refused,
                "the SQLite ODBC driver reads no comments, `names` or [names] when it counts markers: a '?' inside "
                "one counts, a quote inside one opens a literal; the count then differs from SQLite's and the text "
                "is refused");
    declare("convert.int64-to-float64", Limit::Missing, "the SQLite ODBC driver carries doubles as text of 15 significant digits");
    declareEach(kUnsignedKeys, Limit::Missing,
            "SQLite integers are signed 64-bit; the SQLite ODBC driver stores a larger value as another type "
            "without an error");
    // One reason is shared by the two double limits that follow.
    const char* doubleText = "the SQLite ODBC driver carries doubles as text of 15 significant digits";
    declare("float64.max", Limit::Missing, doubleText);
    declare("float.text-round-trip", Limit::Missing, doubleText);
    declare("float64.nan", Limit::Missing, "the SQLite ODBC driver stores NaN as a value it cannot read back");
    declareEach({"float32.max", "float32.lowest", "float32.infinity", "float32.subnormal"}, Limit::Missing,
            "the SQLite ODBC driver describes REAL columns as DOUBLE (read as doubles only)");
    declareEach({"timestamp.min", "timestamp.max"}, Limit::Missing,
            "the SQLite ODBC driver keeps time stamps to milliseconds");
    declareEach(kIntervalKeys, Limit::Missing, "the SQLite ODBC driver takes no interval parameters (07009)");
    declare("number.text", Limit::Missing,
            "the SQLite ODBC driver converts text in a number column itself before the plug-in sees it: "
            "'true' arrives as NULL, '12abc' as 12");
}

void OdbcContext::declarePostgreSQL() {
    declarePostgreSQLServer(*this);
    // One reason is shared by the four interval results written in PostgreSQL's own text style.
    const char* intervalText = "psqlODBC describes interval columns as text in PostgreSQL's own style";
    declareChanged("interval.day-to-second", "3 days 04:05:06.789012", intervalText);
    declareChanged("interval.negative-day-to-second", "-1 days -02:00:00.0005", intervalText);
    declareChanged("interval.year-to-month", "12 years 7 mons", intervalText);
    declareChanged("convert.years-as-interval", "-178000 years -2 mons", intervalText);
    declareChanged("convert.months-into-day-to-second", "1 mon 2 days 03:00:00",
                   "PostgreSQL's interval day to second keeps months, as its cast does");
    // psqlODBC writes a date as text of its own, from the server's without the era; a time stamp keeps it.
    const char* eraLost = "psqlODBC gives a date before Christ as the same day after Christ (Rowferry reads such a "
                          "date as infinity, which psqlODBC gives as no date, and stops)";
    // The expected values are the same days with the era dropped, for example 44 BC read as
    // 0044-03-15.
    declareChanged("stored.before-christ", "0044-03-15", eraLost);
    declareChanged("stored.julian-day-zero", "4714-11-24", eraLost);
}

void OdbcContext::declareMariaDB() {
    declareMariaDBServer(*this);
    declare("transaction.multi-statement", Limit::Missing,
            "MariaDB Connector/ODBC runs one statement per call unless its options allow several");
    declareChanged("float64.negative-zero", "0", "MariaDB Connector/ODBC hands -0 to the server as 0");
    declare("number.text", Limit::Missing,
            "MariaDB Connector/ODBC reports the INSERT of '12abc' into a BIGINT as done, yet no row is stored");
}

std::vector<RowStatement> OdbcContext::rowStatements() const {
    // SELECT comes first for every source; the source-specific statements are appended after it.
    std::vector<RowStatement> all = {{"SELECT", "SELECT id FROM t ORDER BY id", true}};
    // The SQLite ODBC driver fails INSERT ... RETURNING without a diagnostic.
    if (__source != Source::SQLite)
        all.push_back({"INSERT RETURNING", "INSERT INTO t (id, c1) VALUES (4, 'd') RETURNING id", false});
    // Each source adds its own statements that return rows or report something.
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
    // ZRN_CONTEXT_ODBC_SOURCE names a Source member, so the build chooses which driver this
    // program tests.
    return std::make_unique<OdbcContext>(Source::ZRN_CONTEXT_ODBC_SOURCE);
}

}  // namespace conformance
