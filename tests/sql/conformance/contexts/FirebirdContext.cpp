// Firebird on the embedded engine: every connection creates a new database file in a private
// directory (so no table is left from another case); queries run in an explicit transaction.
#include "tests/sql/conformance/Conformance.h"

#include <cstdlib>
#include <ctime>

namespace conformance {
namespace {

// Each connStr() call names a new .fdb file in one private directory by advancing __files, and
// sameDatabase() rebuilds the name from the same counter without advancing it. A second connection
// to the same database therefore only works after connStr() has run at least once.
class FirebirdContext : public Context {
public:
    // In the order of Column (Servers.h names the kinds).
    static constexpr ColumnTypes kTypes = {"INTEGER", "BIGINT", "BIGINT", "FLOAT", "DOUBLE PRECISION", "", "DATE",
                                           "TIME", "TIMESTAMP", "", "", "VARCHAR(10)", "BLOB SUB_TYPE TEXT",
                                           "BLOB"};

    FirebirdContext() : Context(kTypes) {
        // The lock and tmp directories must exist before FIREBIRD_LOCK and FIREBIRD_TMP point at
        // them. Those variables keep the embedded engine's lock and temporary files inside the
        // private directory. The paths are single-quoted for the shell.
        driver_test::run("mkdir -p '" + __dir.path + "/lock' '" + __dir.path + "/tmp'");
        setenv("FIREBIRD_LOCK", (__dir.path + "/lock").c_str(), 1);
        setenv("FIREBIRD_TMP", (__dir.path + "/tmp").c_str(), 1);
        // Setting TZ alone does not change the process's time zone; tzset() makes the C library
        // read it again, so time values are converted as UTC with no local offset.
        setenv("TZ", "UTC", 1);
        tzset();
        declareEach(kUnsignedKeys, Limit::Refused, "Firebird has no unsigned integers; BIGINT ends at INT64_MAX");
        declareEach({"numeric.max", "numeric.min", "numeric.smallest"}, Limit::Missing,
                "Firebird 3 NUMERIC holds at most 18 digits");
        declareEach(kIntervalKeys, Limit::Missing, "Firebird has no interval types");
        declareEach(kFourDigitYearKeys, Limit::Refused, "Firebird dates hold the years 1 to 9999");
        declareChanged("convert.double-half-to-int64", "3", "Firebird's own cast rounds a half away from zero");
        declareChanged("convert.double-below-float32", "0", "Firebird's own cast makes a double below FLOAT's range 0");
        declareChanged("convert.double-17-digits-to-text", "0.3000000000000000",
                       "Firebird's own cast of a DOUBLE PRECISION to text writes 16 digits");
        declareChanged("time.microseconds", "23:59:59.999900", "Firebird keeps times in units of 100 microseconds");
        declareChanged("timestamp.min", "0001-01-01 00:00:00.000000",
                       "Firebird keeps time stamps in units of 100 microseconds");
        declareChanged("timestamp.max", "9999-12-31 23:59:59.999900",
                       "Firebird keeps time stamps in units of 100 microseconds");
        declare("numeric.nan", Limit::Missing, "Firebird has no numeric NaN");
        declare("transaction.multi-statement", Limit::Missing, "Firebird runs one statement per call");
    }
    const wchar_t* driver() const override { return L"ZRNFirebird"; }
    // The result is a CREATE DATABASE statement, not a key=value string. Each call makes a new
    // file through file(): the first call gives ".../c1.fdb", the second ".../c2.fdb".
    std::string connStr() override {
        return "CREATE DATABASE '" + file() + "' USER 'SYSDBA' PASSWORD 'x' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8";
    }
    // The file connStr() created last.
    std::string sameDatabase(const std::string&) const override {
        // Reads __files without advancing it. After two connStr() calls it names ".../c2.fdb", the
        // file made last.
        return "DATABASE=" + __dir.path + "/c" + std::to_string(__files) + ".fdb;USER=SYSDBA;PASSWORD=x";
    }
    void ddl(SQLConnection& conn, const std::string& sql) override {
        // The DDL runs in its own transaction and is committed at once, so the table exists for
        // the statements that follow on this connection.
        conn.startTrans();
        conn.execute(driver_test::wide(sql));
        conn.commitTrans();
    }
    // Left empty because every connection starts on a new database file, so no earlier table can
    // be there.
    void dropTable(SQLConnection&, const std::string&) override {}
    bool needsTransaction() const override { return true; }
    // Firebird 3 names have at most 31 bytes.
    size_t longestName() const override { return 31; }
    std::vector<RowStatement> rowStatements() const override {
        return {
            {"SELECT", "SELECT id FROM t ORDER BY id", true},
            {"INSERT RETURNING", "INSERT INTO t (id, c1) VALUES (4, 'd') RETURNING id", false},
            {"UPDATE RETURNING", "UPDATE t SET c1 = 'x' WHERE id = 2 RETURNING id", false},
        };
    }
    std::vector<MarkerText> markerTexts() const override { return qQuoteMarkerTexts(); }
    MarkerDialect markerDialect() const override {
        // RDB$DATABASE is Firebird's one-row system table; it gives a marker SELECT the FROM
        // clause it needs.
        MarkerDialect d = commonMarkerDialect(MarkerDialect::EachPlace, " FROM RDB$DATABASE");
        // Firebird takes a marker's type from a cast or a function's argument, not from an operator.
        d.intForms = {"CAST(%M AS INTEGER)+1", "2*CAST(%M AS INTEGER)", "CAST(%M AS INTEGER)", "-CAST(%M AS BIGINT)"};
        d.textForms = {"CAST(%M AS VARCHAR(10))||'-s'", "'p'||CAST(%M AS VARCHAR(10))"};
        // The q-quoted literals hold '?' and ':x' that must not count as markers. RDB$RELATION_ID
        // holds a '$' inside a name.
        d.items.insert(d.items.end(), {{"q'[it's ? :x]'", ""}, {"Q'{:x ?}'", ""}, {"RDB$RELATION_ID", ""}});
        return d;
    }
    // An empty text, since Firebird takes one statement per call.
    std::string insertAndCommit() const override { return ""; }

private:
    // Pre-increment, so numbering starts at c1 and sameDatabase() can reuse the current count.
    std::string file() { return __dir.path + "/c" + std::to_string(++__files) + ".fdb"; }

    driver_test::TempDir __dir{"zrn-conformance-fb"};
    int __files = 0;
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<FirebirdContext>(); }

}  // namespace conformance
