// Oracle over the stand-in client: a store file in a private directory with one user.
#include "tests/sql/conformance/Conformance.h"

#include "platform/oci/ocistore.h"
#include "zrn/SQLException.h"

#include <stdexcept>

namespace conformance {
namespace {

class OracleContext : public Context {
public:
    OracleContext() {
        char err[256];
        if (OCIStoreCreate(__store.c_str(), err, sizeof err) != 0 ||
            OCIStoreAddUser(__store.c_str(), "RW200", "tulp", 0, err, sizeof err) != 0)
            throw std::runtime_error(err);
        const char* asNumber = "the driver sends floating-point values as NUMBER, which has no infinity or NaN";
        for (const char* key : {"float32.infinity", "float64.infinity", "float64.negative-infinity", "float64.nan"})
            declare(key, Limit::Refused, asNumber);
        declareChanged("float64.negative-zero", "0", "NUMBER has no negative zero");
        const char* dateIsStamp = "Oracle DATE holds a time of day too: the driver reads it as a time stamp";
        declareChanged("date.min", "0001-01-01 00:00:00.000000", dateIsStamp);
        declareChanged("date.max", "9999-12-31 00:00:00.000000", dateIsStamp);
        declare("time.microseconds", Limit::Missing, "Oracle has no TIME type");
        declare("numeric.nan", Limit::Missing, "Oracle NUMBER has no NaN");
        const char* locatorOnly = "a LOB value reaches Oracle only through a locator that the statement returns "
                                  "(INSERT ... RETURNING ... INTO); a plain INSERT stores NULL";
        declare("blob.large", Limit::Missing, locatorOnly);
        declare("blob.plain-insert", Limit::Missing, locatorOnly);
        declare("transaction.multi-statement", Limit::Missing, "Oracle runs one statement per call");
    }
    const wchar_t* driver() const override { return L"ZRNOracle"; }
    std::string connStr() override { return "USER=RW200;PASSWORD=tulp;DATABASE=" + __store; }
    void dropTable(SQLConnection& conn, const std::string& name) override {
        // Oracle has no DROP TABLE IF EXISTS.
        int exists = 0;
        {
            SQLQuery q(conn);
            q.execute(driver_test::wide("SELECT COUNT(*) FROM USER_TABLES WHERE TABLE_NAME = UPPER('" + name + "')"));
            q.fetch();
            exists = q.fields()[0].asInt32();
        }
        if (exists > 0)
            conn.execute(driver_test::wide("DROP TABLE " + name));
    }
    // Oracle names have at most 128 bytes.
    size_t longestName() const override { return 128; }
    std::string columnType(Column c) const override {
        switch (c) {
        case Column::Int32: return "NUMBER(10)";
        case Column::Int64: return "NUMBER(19)";
        case Column::UInt64: return "NUMBER(20)";
        case Column::Float32: return "BINARY_FLOAT";
        case Column::Float64: return "BINARY_DOUBLE";
        case Column::Numeric: return "NUMBER(38,10)";
        case Column::Date: return "DATE";
        case Column::Time: return "";
        case Column::TimeStamp: return "TIMESTAMP(6)";
        case Column::IntervalDs: return "INTERVAL DAY(9) TO SECOND(6)";
        case Column::IntervalYm: return "INTERVAL YEAR(9) TO MONTH";
        case Column::ShortText: return "VARCHAR2(10 CHAR)";
        case Column::Text: return "CLOB";
        case Column::Blob: return "BLOB";
        }
        return "";
    }
    std::vector<RowStatement> rowStatements() const override {
        return {
            {"SELECT", "SELECT id FROM t ORDER BY id", true},
            {"WITH", "WITH s AS (SELECT id FROM t) SELECT id FROM s ORDER BY id", true},
            {"SELECT FROM DUAL", "SELECT 'x' FROM DUAL", false},
        };
    }
    std::string insertAndCommit() const override { return ""; }

private:
    driver_test::TempDir __dir{"zrn-conformance-oracle"};
    std::string __store = __dir.file("store.db");
};

}  // namespace

std::unique_ptr<Context> makeContext() { return std::make_unique<OracleContext>(); }

}  // namespace conformance
