// Oracle over the stand-in client: a store file in a private directory with one user.
#include "tests/sql/conformance/Conformance.h"

#include "platform/oci/ocistore.h"
#include "zrn/SQLException.h"

#include <stdexcept>

namespace conformance {
namespace {

// One store file with the single user RW200 is created in the constructor and shared by every
// connection, so tables remain between cases and dropTable() has to check for them.
class OracleContext : public Context {
public:
    // In the order of Column (Servers.h names the kinds).
    static constexpr ColumnTypes kTypes = {"NUMBER(10)", "NUMBER(19)", "NUMBER(20)", "BINARY_FLOAT",
                                           "BINARY_DOUBLE", "NUMBER(38,10)", "DATE", "", "TIMESTAMP(6)",
                                           "INTERVAL DAY(9) TO SECOND(6)", "INTERVAL YEAR(9) TO MONTH",
                                           "VARCHAR2(10 CHAR)", "CLOB", "BLOB"};

    OracleContext() : Context(kTypes) {
        // On failure the OCIStore calls write their message into err, which is thrown. Because of
        // ||, the user is added only if the store was created.
        char err[256];
        if (OCIStoreCreate(__store.c_str(), err, sizeof err) != 0 ||
            OCIStoreAddUser(__store.c_str(), "RW200", "tulp", 0, err, sizeof err) != 0)
            throw std::runtime_error(err);
        declareChanged("float64.negative-zero", "0", "NUMBER has no negative zero");
        // One reason is shared by the DATE results below, which expect a midnight time, for
        // example "0001-01-01 00:00:00.000000".
        const char* dateIsStamp = "Oracle DATE holds a time of day too: the driver reads it as a time stamp";
        declareChanged("date.min", "0001-01-01 00:00:00.000000", dateIsStamp);
        declareChanged("date.max", "9999-12-31 00:00:00.000000", dateIsStamp);
        declare("time.microseconds", Limit::Missing, "Oracle has no TIME type");
        declare("convert.zoned-time-to-time", Limit::Missing, "Oracle has no TIME type");
        declareChanged("convert.date-before-christ", "0044-03-15 00:00:00.000000 BC", dateIsStamp);
        declareChanged("date.before-christ", "0003-12-31 00:00:00.000000 BC", dateIsStamp);
        declareChanged("date.one-before-christ", "0001-02-29 00:00:00.000000 BC", dateIsStamp);
        declare("date.julian-day-zero", Limit::Refused, "Oracle dates begin in 4712 BC");
        declare("convert.years-as-interval", Limit::Missing, "the stand-in runtime decides no interval of 178000 years");
        declareChanged("convert.double-half-to-int64", "3", "Oracle's own cast rounds a half away from zero");
        declareChanged("convert.double-17-digits-to-text", "0.3", "the runtime's own cast of a double to text");
        declareEach({"convert.double-beyond-int32", "convert.double-beyond-float32", "convert.double-below-float32",
                     "convert.bytes-to-float64"},
                    Limit::Missing, "the runtime keeps numbers in SQLite storage, which checks no column's range");
        declare("numeric.nan", Limit::Missing, "Oracle NUMBER has no NaN");
        declareEach({"blob.large", "blob.past-ten-mebibytes", "blob.plain-insert"}, Limit::Missing,
                "a LOB value reaches Oracle only through a locator that the statement returns "
                "(INSERT ... RETURNING ... INTO); a plain INSERT stores NULL");
        declare("transaction.multi-statement", Limit::Missing, "Oracle runs one statement per call");
        declareChanged("text.empty-is-null", "", "Oracle keeps an empty text as NULL");
    }
    const wchar_t* driver() const override { return L"ZRNOracle"; }
    std::string connStr() override { return "USER=RW200;PASSWORD=tulp;DATABASE=" + __store; }
    void dropTable(SQLConnection& conn, const std::string& name) override {
        // Oracle has no DROP TABLE IF EXISTS.
        int exists = 0;
        {
            SQLQuery q(conn);
            // UPPER matches Oracle's upper-case storage of unquoted names, so "t" is looked up as
            // 'T'.
            q.execute(driver_test::wide("SELECT COUNT(*) FROM USER_TABLES WHERE TABLE_NAME = UPPER('" + name + "')"));
            q.fetch();
            // A COUNT(*) on a table name gives 0 or 1, so only a positive count leads to DROP.
            exists = q.fields()[0].asInt32();
        }
        if (exists > 0)
            conn.execute(driver_test::wide("DROP TABLE " + name));
    }
    // Oracle names have at most 128 bytes.
    size_t longestName() const override { return 128; }
    std::vector<RowStatement> rowStatements() const override {
        return {
            {"SELECT", "SELECT id FROM t ORDER BY id", true},
            {"WITH", "WITH s AS (SELECT id FROM t) SELECT id FROM s ORDER BY id", true},
            {"SELECT FROM DUAL", "SELECT 'x' FROM DUAL", false},
        };
    }
    std::vector<MarkerText> markerTexts() const override {
        std::vector<MarkerText> all = qQuoteMarkerTexts();
        all.push_back({"national q-quote", "SELECT id FROM t WHERE c1 <> nq'<it's :x ? $y>' AND id = ?"});
        return all;
    }
    MarkerDialect markerDialect() const override {
        // Oracle markers are numbered at each place, and DUAL gives a one-row FROM clause.
        MarkerDialect d = commonMarkerDialect(MarkerDialect::EachPlaceNumbered, " FROM DUAL");
        // The q-quoted and nq-quoted literals hold '?' and ':x' that must not count as markers.
        d.items.insert(d.items.end(), {{"q'[it's ? :x]'", ""}, {"nq'<:x ?>'", ""}});
        d.intForms.push_back("CASE WHEN 1=1 THEN%M END");
        return d;
    }
    // An empty text, since Oracle runs one statement per call.
    std::string insertAndCommit() const override { return ""; }

private:
    driver_test::TempDir __dir{"zrn-conformance-oracle"};
    // __store is built from __dir, which works only because __dir is declared before it and so is
    // initialized first.
    std::string __store = __dir.file("store.db");
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<OracleContext>(); }

}  // namespace conformance
