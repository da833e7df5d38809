// Informix over the SQLite-backed embedded-SQL runtime: a private server directory, one logged
// database per connection (so no table is left from another case).
#include "tests/sql/conformance/Conformance.h"
#include "tests/sql/conformance/contexts/Servers.h"

#include <cstdlib>
#include <sys/stat.h>

namespace conformance {
namespace {

// Each connStr() call creates a new logged database c<N> through a connection to the server alone,
// so no case sees another's tables.
class InformixContext : public Context {
public:
    // In the order of Column (Servers.h names the kinds).
    static constexpr ColumnTypes kTypes = {"INTEGER", "BIGINT", "BIGINT", "SMALLFLOAT", "FLOAT", "DECIMAL(32,10)",
                                           "DATE", "DATETIME HOUR TO FRACTION(5)", "DATETIME YEAR TO FRACTION(5)",
                                           "INTERVAL DAY(9) TO FRACTION(5)", "INTERVAL YEAR(4) TO MONTH",
                                           "VARCHAR(10)", "TEXT", "BYTE"};

    InformixContext() : Context(kTypes) {
        // The "conformance" subdirectory goes with the SERVER=conformance that connStr() uses.
        // ZRN_ESQL_DIR points the runtime at the private directory.
        mkdir(__dir.file("conformance").c_str(), 0700);
        setenv("ZRN_ESQL_DIR", __dir.path.c_str(), 1);
        unsetenv("ZRN_ESQL_MESSAGES");
        // DELIMIDENT=y makes Informix read double-quoted text as an identifier rather than as a
        // string literal.
        setenv("DELIMIDENT", "y", 1);
        declareEach(kUnsignedKeys, Limit::Refused, "Informix BIGINT is signed: it ends at INT64_MAX");
        declareEach({"numeric.max", "numeric.min"}, Limit::Missing, "Informix DECIMAL holds at most 32 digits");
        declare("numeric.nan", Limit::Missing, "Informix has no numeric NaN");
        // Values are kept in SQLite storage, so SQLite's handling of NaN and of -0 decides these
        // results.
        declare("float64.nan", Limit::Refused, "the runtime's SQLite storage would keep NaN as NULL");
        declareChanged("float64.negative-zero", "0", "SQLite keeps a REAL without fraction as the integer 0");
        // One reason is shared by the three changed results that follow.
        const char* tenMicros = "Informix keeps fractions of a second to FRACTION(5), 10 microseconds";
        declareChanged("time.microseconds", "23:59:59.999990", tenMicros);
        declareChanged("timestamp.min", "0001-01-01 00:00:00.000000", tenMicros);
        declareChanged("timestamp.max", "9999-12-31 23:59:59.999990", tenMicros);
        declare("interval.day-to-second", Limit::Refused,
                "Informix INTERVAL keeps fractions to FRACTION(5): a sixth digit is refused (-1263), as the "
                "runtime's cast of the text refuses it");
        declareChanged("text.longer-than-declared", "twelve cha",
                       "an Informix database that is not ANSI cuts a longer text to its column");
        declare("int32.min", Limit::Refused, "Informix keeps -2147483648 as INTEGER's NULL");
        declare("int64.min", Limit::Refused, "Informix keeps -9223372036854775808 as BIGINT's NULL");
        declare("transaction.multi-statement", Limit::Missing, "Informix runs one statement per EXECUTE IMMEDIATE");
        // The runtime converts values through SQLite, so the SQLite conversion limits are added
        // here as well.
        declareSqliteConversions(*this);
        declareEach(kFourDigitYearKeys, Limit::Refused, "Informix DATE holds the years 1 to 9999");
        declare("convert.years-as-interval", Limit::Missing, "the stand-in runtime decides no interval of 178000 years");
    }
    const wchar_t* driver() const override { return L"ZRNInformix"; }
    std::string connStr() override {
        // A connection to the server alone makes the database.
        std::string db = "c" + std::to_string(++__databases);
        // A local connection used only to run CREATE DATABASE; it goes away when connStr()
        // returns.
        SQLConnection server{String(L"ZRNInformix")};
        server.open(L"SERVER=conformance");
        // WITH LOG makes a logged database, which Informix needs for transactions.
        server.execute(driver_test::wide("CREATE DATABASE " + db + " WITH LOG"));
        return "SERVER=conformance;DATABASE=" + db;
    }
    std::vector<RowStatement> rowStatements() const override {
        return {
            {"SELECT", "SELECT id FROM t ORDER BY id", true},
            {"SELECT FROM systables", "SELECT tabname FROM systables WHERE tabid = 1", false},
        };
    }
    std::vector<MarkerText> markerTexts() const override {
        std::vector<MarkerText> all = commonMarkerTexts();
        // Informix reads { ... } as a comment, so the '?', ':x' and '$y' inside must not count as
        // markers. Only the last '?' is one.
        all.push_back({"brace comment", "SELECT id FROM t { it's :x ? $y } WHERE id = ?"});
        return all;
    }
    MarkerDialect markerDialect() const override {
        MarkerDialect d = commonMarkerDialect(MarkerDialect::EachPlace, " FROM systables WHERE tabid = 1");
        d.gaps.push_back({"{ it's :x ? }", ""});
        // %M sits right after THEN with no space, which tests a marker next to a keyword.
        d.intForms.push_back("CASE WHEN 1=1 THEN%M END");
        return d;
    }
    // An empty text, since Informix runs one statement per EXECUTE IMMEDIATE.
    std::string insertAndCommit() const override { return ""; }

private:
    driver_test::TempDir __dir{"zrn-conformance-ifx"};
    int __databases = 0;
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<InformixContext>(); }

}  // namespace conformance
