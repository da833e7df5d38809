// The stand-in Oracle client through its calls: logon, statements, the piece protocols of binds,
// defines and LOB writes, conversions and error texts, over real SQLite store files.
#include "platform/oci/oci.h"
#include "platform/oci/ocistore.h"
#include "tests/platform/AsNobody.h"
#include "tests/platform/DecimalCases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Fixture for every test below. SetUp gives each test a fresh temporary folder holding a store
// file with two users: scott, added with no privilege, and admin, added with the SYSDBA privilege.
// It also makes one environment and one error handle that live for the whole test. logon and
// logoff build and tear down the server, service-context and session handles. prepare, run, exec
// and column wrap the statement calls. Every call reports through the one error handle err_, so
// errorText always reads the most recent failure, whichever helper or session caused it.
class OciClient : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array rather
        // than a string literal; on success pattern holds the new folder's name.
        char pattern[] = "/tmp/oci-client.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        store = dir + "/store.db";
        char err[256];
        // The store functions write their message into err, which is streamed after a failed
        // assertion. An ASSERT in SetUp ends the test before its body runs.
        ASSERT_EQ(OCIStoreCreate(store.c_str(), err, sizeof err), 0) << err;
        // scott's privilege argument is 0, which is why the logon test expects ORA-01031 when
        // scott asks for SYSDBA.
        ASSERT_EQ(OCIStoreAddUser(store.c_str(), "scott", "Tiger#1", 0, err, sizeof err), 0) << err;
        ASSERT_EQ(OCIStoreAddUser(store.c_str(), "admin", "s3cret", OCISTORE_PRIV_SYSDBA, err, sizeof err), 0) << err;
        // The environment and the error handle outlive every session; TearDown frees them only
        // after logoff has ended the session and detached the server.
        ASSERT_EQ(OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT | 8, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
        ASSERT_EQ(OCIHandleAlloc(env, (void**)&err_, OCI_HTYPE_ERROR, 0, nullptr), 0);
    }
    // logoff comes first so that the session end and the server detach still have a live
    // environment and error handle. The final rm -rf removes the store together with any
    // write-ahead files made beside it.
    void TearDown() override {
        logoff();
        OCIHandleFree(err_, OCI_HTYPE_ERROR);
        OCIHandleFree(env, OCI_HTYPE_ENV);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Attaches and begins a session; the status of the first call that fails, else 0.
    sword logon(const std::string& user, const std::string& password, ub4 mode = OCI_DEFAULT,
                const std::string* database = nullptr) {
        // A test passes database only to point the attach at some other path, such as a file that
        // does not exist; otherwise the fixture's own store is used.
        const std::string& db = database ? *database : store;
        // The three handles are allocated before the attach is tried, so logoff can free them even
        // when the attach or the session begin fails.
        OCIHandleAlloc(env, (void**)&server, OCI_HTYPE_SERVER, 0, nullptr);
        OCIHandleAlloc(env, (void**)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
        OCIHandleAlloc(env, (void**)&session, OCI_HTYPE_SESSION, 0, nullptr);
        // The length is passed explicitly and the path is not relied on to be NUL-terminated. On
        // failure, attached stays false, so logoff will not try to detach a server that never
        // attached.
        sword rc = OCIServerAttach(server, err_, (const OraText*)db.data(), (sb4)db.size(), OCI_DEFAULT);
        if (rc)
            return rc;
        // attached and begun record exactly how far the logon got, so logoff undoes only the steps
        // that succeeded.
        attached = true;
        // The service context is tied to the server before OCISessionBegin, which begins the
        // session through that service context.
        OCIAttrSet(svc, OCI_HTYPE_SVCCTX, server, 0, OCI_ATTR_SERVER, err_);
        OCIAttrSet(session, OCI_HTYPE_SESSION, (void*)user.data(), (ub4)user.size(), OCI_ATTR_USERNAME, err_);
        OCIAttrSet(session, OCI_HTYPE_SESSION, (void*)password.data(), (ub4)password.size(), OCI_ATTR_PASSWORD, err_);
        // mode selects a privileged logon such as OCI_SYSDBA or OCI_SYSOPER. The credentials come
        // from the two attributes set just above.
        rc = OCISessionBegin(svc, err_, session, OCI_CRED_RDBMS, mode);
        if (rc)
            return rc;
        begun = true;
        // The session is set on the service context only after it has begun, so every later
        // statement on svc runs as this user.
        OCIAttrSet(svc, OCI_HTYPE_SVCCTX, session, 0, OCI_ATTR_SESSION, err_);
        return 0;
    }
    // logoff is safe to call repeatedly: tests call it between failed logons, and TearDown calls
    // it again. The flags are cleared and the handles nulled, so a second call neither ends nor
    // frees anything twice.
    void logoff() {
        if (begun) {
            EXPECT_EQ(OCISessionEnd(svc, err_, session, OCI_DEFAULT), 0);
        }
        if (attached) {
            EXPECT_EQ(OCIServerDetach(server, err_, OCI_DEFAULT), 0);
        }
        begun = attached = false;
        // Handles are freed in the order session, service context, server. A null handle is
        // skipped, which covers a logon that never ran.
        for (auto [h, t] : {std::pair<void*, ub4>{session, OCI_HTYPE_SESSION}, {svc, OCI_HTYPE_SVCCTX},
                            {server, OCI_HTYPE_SERVER}})
            if (h)
                OCIHandleFree(h, t);
        // The pointers are nulled so the next logon allocates fresh handles and a later logoff
        // finds nothing left to free.
        session = nullptr;
        svc = nullptr;
        server = nullptr;
    }
    // errorText reads record 1 of the shared error handle. The text keeps the newline the client
    // ends it with, which is why tests compare against "...\n". Any non-zero status from
    // OCIErrorGet, such as there being no record, yields "(no error)" instead.
    std::string errorText() {
        // The buffer is zeroed so that a message shorter than the buffer reads back as a
        // terminated string.
        char buf[512] = {};
        sb4 code = 0;
        if (OCIErrorGet(err_, 1, nullptr, &code, (OraText*)buf, sizeof buf, OCI_HTYPE_ERROR) != 0)
            return "(no error)";
        return buf;
    }
    // A failed prepare is recorded as a test failure but does not stop the caller, and st may then
    // come back null. exec guards against that; tests that expect a refusal at prepare time call
    // OCIStmtPrepare2 directly instead.
    OCIStmt* prepare(const std::string& sql) {
        OCIStmt* st = nullptr;
        EXPECT_EQ(OCIStmtPrepare2(svc, &st, err_, (const OraText*)sql.data(), (ub4)sql.size(), nullptr, 0,
                                  OCI_NTV_SYNTAX, OCI_DEFAULT),
                  0)
            << errorText();
        return st;
    }
    // The statement type is a two-byte attribute. Checking the reported size catches a client that
    // would write more bytes than a ub2 holds.
    ub2 stmtType(OCIStmt* st) {
        ub2 type = 0;
        ub4 size = 0;
        EXPECT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &type, &size, OCI_ATTR_STMT_TYPE, err_), 0);
        EXPECT_EQ(size, 2u);
        return type;
    }
    // A SELECT is executed with zero iterations, which only runs it and leaves rows to
    // OCIStmtFetch2. Any other statement needs one iteration; a test further down shows a DELETE
    // run with zero iterations being refused.
    sword run(OCIStmt* st) { return OCIStmtExecute(svc, st, err_, stmtType(st) == OCI_STMT_SELECT ? 0 : 1, 0, nullptr, nullptr, OCI_DEFAULT); }
    // The ASSERT_NE below returns from exec only, not from the calling test. A failed prepare
    // therefore skips the run but the test continues.
    void exec(const std::string& sql) {
        OCIStmt* st = prepare(sql);
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(run(st), 0) << sql << ": " << errorText();
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // A value stored: kept as the column reads it, or (kept null) refused with an error starting with
    // errorStart and nothing stored. rc and error are the storing statement's; got what was read back.
    void expectKeptOrRefused(sword rc, const std::string& error, const std::vector<std::string>& got, const char* kept,
                             const char* errorStart, const std::string& where) {
        // Each caller stores under a fresh id and reads back only that id. So an empty read proves
        // that a refused statement kept nothing, and a single row proves a stored value was kept
        // exactly once.
        if (kept) {
            EXPECT_EQ(rc, OCI_SUCCESS) << where << ": " << error;
            EXPECT_EQ(got, std::vector<std::string>{kept}) << where;
        } else {
            EXPECT_EQ(rc, OCI_ERROR) << where;
            // Only the first strlen(errorStart) characters are compared. errorStart may be a bare
            // code such as "ORA-01438" or a whole message with the column name and lengths.
            EXPECT_EQ(error.substr(0, strlen(errorStart)), errorStart) << where;
            EXPECT_TRUE(got.empty()) << where;
        }
    }
    // The first column of every row, as text.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        OCIStmt* st = prepare(sql);
        EXPECT_EQ(run(st), 0) << errorText();
        // The buffer has one byte more than the 4000 given to the define, and the text is taken by
        // its length, never by a terminator.
        char buf[4001];
        sb2 ind = 0;
        ub2 len = 0, rcode = 0;
        OCIDefine* def = nullptr;
        // Defining after run is possible because a SELECT was executed with zero iterations, so no
        // row has been fetched yet.
        EXPECT_EQ(OCIDefineByPos(st, &def, err_, 1, buf, 4000, SQLT_CHR, &ind, &len, &rcode, OCI_DEFAULT), 0);
        sword rc;
        while ((rc = OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT)) == OCI_SUCCESS)
            out.push_back(ind == -1 ? "<null>" : std::string(buf, len));
        // A cut value would return OCI_SUCCESS_WITH_INFO. That ends the loop early and fails this
        // expectation, so column also proves that no value exceeded 4000 bytes.
        EXPECT_EQ(rc, OCI_NO_DATA) << errorText();
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        return out;
    }
    // The generated cases in a table of that name: id (the case's index), a, b, places, k (exponent).
    void storeCases(const std::string& table, const std::vector<decimal_cases::Case>& cases) {
        // Values are pasted into the SQL text as literals, exactly as decimal_cases writes them.
        // id is the case's index, so ORDER BY id returns rows in case order; the COMMIT makes them
        // durable before the queries run.
        exec("CREATE TABLE " + table + " (id NUMBER(9), a NUMBER, b NUMBER, places NUMBER(6,1), k NUMBER)");
        for (size_t i = 0; i < cases.size(); ++i)
            exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + cases[i].a + ", " + cases[i].b + ", " +
                 decimal_cases::placesOf(cases[i]) + ", " + decimal_cases::exponentOf(cases[i]) + ")");
        exec("COMMIT");
    }
    // The numeric functions of the cases stored in a table of that name, against Python's answers:
    // FLOOR, CEIL, SIGN, ABS, ROUND and TRUNC to the places, MOD, REMAINDER and POWER to the exponent.
    void checkFunctions(const std::string& table, const std::vector<decimal_cases::Case>& cases) {
        storeCases(table, cases);
        // Both lists start with -1, an id no case has, so the IN clauses are never empty. If cases
        // 3 and 8 have a remainder of "E", zeroDivisors becomes "-1, 3, 8"; with no such case it
        // stays "-1".
        std::string zeroDivisors = "-1", noPower = "-1";
        for (size_t i = 0; i < cases.size(); ++i) {
            // A remainder of "E" marks a zero divisor, and the same list serves MOD, whose own
            // answer for those rows is not "E".
            if (cases[i].remainder == "E")
                zeroDivisors += ", " + std::to_string(i);
            if (cases[i].power == "E")
                noPower += ", " + std::to_string(i);
        }
        using decimal_cases::Case;
        // answer is a pointer to the Case member holding Python's result for that expression, so
        // one loop compares all nine functions.
        struct Function {
            const char* expression;
            std::string Case::*answer;
            const std::string* left;  // the ids left out: their answer is "E"
        };
        const Function functions[] = {
            {"FLOOR(a)", &Case::floor, nullptr},
            {"CEIL(a)", &Case::ceil, nullptr},
            {"SIGN(a)", &Case::sign, nullptr},
            {"ABS(a)", &Case::abs, nullptr},
            {"ROUND(a, places)", &Case::round, nullptr},
            {"TRUNC(a, places)", &Case::trunc, nullptr},
            {"MOD(a, b)", &Case::mod, &zeroDivisors},
            {"REMAINDER(a, b)", &Case::remainder, &zeroDivisors},
            {"POWER(a, k)", &Case::power, &noPower},
        };
        // failures is shared by every function and caps the comparisons at ten. A broad regression
        // then reports a handful of cases instead of thousands.
        int failures = 0;
        for (const Function& f : functions) {
            // The excluded ids are removed in SQL, so a refused value never aborts the fetch of
            // the whole column.
            const std::string where = f.left ? " WHERE id NOT IN (" + *f.left + ")" : "";
            const std::vector<std::string> got = column(std::string("SELECT ") + f.expression + " FROM " + table + where + " ORDER BY id");
            // row advances only for cases that are compared. It stays aligned with the query's
            // rows, which skipped exactly the same ids.
            size_t row = 0;
            for (size_t i = 0; i < cases.size() && failures < 10; ++i) {
                const Case& c = cases[i];
                // MOD(a, 0) is a, which the other functions' zero divisors leave out.
                if (f.left && (f.left == &zeroDivisors ? c.remainder : c.*f.answer) == "E")
                    continue;
                // A short result yields "(no row)", which shows up as a mismatch rather than an
                // out-of-range read.
                const std::string value = row < got.size() ? got[row++] : "(no row)";
                failures += value != c.*f.answer;
                EXPECT_EQ(value, c.*f.answer) << f.expression << " of " << c.a << ", " << c.b << ", "
                                              << decimal_cases::placesOf(c) << ", " << decimal_cases::exponentOf(c);
            }
        }
        // What was left out is refused: REMAINDER by zero, 0 to a negative power.
        const std::pair<std::string, const char*> refused[] = {
            {"SELECT REMAINDER(a, b) FROM " + table + " WHERE id IN (" + zeroDivisors + ")", "ORA-01476"},
            {"SELECT POWER(a, k) FROM " + table + " WHERE id IN (" + noPower + ")", "ORA-01428"},
        };
        // Each excluded set is queried on its own and must be refused with its code.
        for (const auto& [sql, code] : refused) {
            // The list is "-1" alone only when no case was added. A list such as "-1, 3" does not
            // contain "IN (-1)", so it is checked.
            if (sql.find("IN (-1)") != std::string::npos)
                continue;  // none
            OCIStmt* st = prepare(sql);
            // With zero iterations a SELECT may succeed at execute and fail only when the first
            // row is computed, so the first fetch is tried too.
            sword rc = run(st);
            if (rc == OCI_SUCCESS)
                rc = OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
            EXPECT_EQ(rc, OCI_ERROR) << sql;
            // Nine characters are "ORA-" plus the five digits of the code.
            EXPECT_EQ(errorText().substr(0, 9), code) << sql;
            OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        }
    }
    // A row of an id and a double bound as that type into a table of two columns.
    void insertIdAndDouble(const std::string& table, int id, double value, ub2 type) {
        OCIStmt* st = prepare("INSERT INTO " + table + " VALUES (:1, :2)");
        OCIBind* binds[2] = {};
        EXPECT_EQ(OCIBindByPos(st, &binds[0], err_, 1, (void*)&id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                               OCI_DEFAULT),
                  0);
        EXPECT_EQ(OCIBindByPos(st, &binds[1], err_, 2, (void*)&value, 8, type, nullptr, nullptr, nullptr, 0, nullptr,
                               OCI_DEFAULT),
                  0);
        EXPECT_EQ(run(st), 0) << value << ": " << errorText();
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // The whole file is read as binary. A file that cannot be opened reads as an empty string,
    // which the password check relies on when no write-ahead file exists.
    std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // dir is the per-test folder made by mkdtemp; store is the path of the store file inside it.
    std::string dir, store;
    OCIEnv* env = nullptr;
    // There is one error handle for every call, including those of the second session in
    // SecondSessionSeesTheNewTable.
    OCIError* err_ = nullptr;
    OCIServer* server = nullptr;
    OCISvcCtx* svc = nullptr;
    OCISession* session = nullptr;
    bool attached = false, begun = false;
};

TEST_F(OciClient, LogonChecksPasswordAndModeAndKeepsNoClearPassword) {
    EXPECT_EQ(logon("SCOTT", "tiger#1"), OCI_ERROR);  // passwords are case-sensitive
    EXPECT_EQ(errorText(), "ORA-01017: invalid username/password; logon denied\n");
    // logoff frees the half-built handles, so each attempt starts from fresh ones.
    logoff();
    // An unknown user gets the same text as a wrong password, so the two cannot be told apart.
    EXPECT_EQ(logon("nobody", "Tiger#1"), OCI_ERROR);
    EXPECT_EQ(errorText(), "ORA-01017: invalid username/password; logon denied\n");
    logoff();
    // scott was added with no privilege, so a SYSDBA logon is refused with ORA-01031 even though
    // the password is right.
    EXPECT_EQ(logon("scott", "Tiger#1", OCI_SYSDBA), OCI_ERROR);
    EXPECT_EQ(errorText(), "ORA-01031: insufficient privileges\n");
    logoff();
    EXPECT_EQ(logon("scott", "Tiger#1", OCI_SYSOPER), OCI_ERROR);
    logoff();
    // The stored user is "admin" in lower case, so a user name matches regardless of case, while
    // the password does not.
    EXPECT_EQ(logon("Admin", "s3cret", OCI_SYSDBA), 0) << errorText();
    logoff();
    std::string missing = dir + "/none.db";
    // Attaching to a path with no store fails with ORA-12154 rather than creating a new store
    // there.
    EXPECT_EQ(logon("scott", "Tiger#1", OCI_DEFAULT, &missing), OCI_ERROR);
    EXPECT_EQ(errorText(), "ORA-12154: TNS:could not resolve the connect identifier specified\n");
    logoff();
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    // The clear password must appear in neither the store nor its write-ahead file. A write-ahead
    // file that does not exist reads as empty and passes.
    for (const char* file : {"/store.db", "/store.db-wal"})
        EXPECT_EQ(fileBytes(dir + file).find("Tiger#1"), std::string::npos) << file;

    char banner[256];
    // The banner is written into the caller's buffer of the given size, and only its wording is
    // checked.
    ASSERT_EQ(OCIServerVersion(server, err_, (OraText*)banner, sizeof banner, OCI_HTYPE_SERVER), 0);
    EXPECT_NE(std::string(banner).find("Oracle"), std::string::npos) << banner;
}

TEST_F(OciClient, ErrorTextIsCutWithoutTerminatorWhenTheBufferIsShort) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    OCIStmt* st = prepare("SELECT * FROM NO_SUCH_TABLE");
    // A SELECT of a missing table is refused at execute, even with zero iterations.
    ASSERT_EQ(run(st), OCI_ERROR);
    std::string full = errorText();
    // rfind with a start of 0 can match only at position 0, so this tests a prefix.
    EXPECT_EQ(full.rfind("ORA-00942: table or view does not exist", 0), 0u) << full;
    EXPECT_EQ(full.back(), '\n');

    // The buffer is filled with '#' so the byte after the nine allowed shows whether the client
    // wrote a terminator there.
    char buf[10];
    memset(buf, '#', sizeof buf);
    sb4 code = 0;
    // With a size of 9, exactly "ORA-00942" fits and nothing more. The numeric code is returned
    // separately through code.
    ASSERT_EQ(OCIErrorGet(err_, 1, nullptr, &code, (OraText*)buf, 9, OCI_HTYPE_ERROR), 0);
    EXPECT_EQ(code, 942);
    EXPECT_EQ(std::string(buf, 10), "ORA-00942#");  // nine bytes, no NUL
    // The error handle holds a single record, so asking for record 2 gives OCI_NO_DATA.
    EXPECT_EQ(OCIErrorGet(err_, 2, nullptr, &code, (OraText*)buf, 9, OCI_HTYPE_ERROR), OCI_NO_DATA);
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
}

TEST_F(OciClient, DescribesColumnsFromTheirOracleTypes) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE t (n NUMBER(10,2), f FLOAT, bf BINARY_FLOAT, bd BINARY_DOUBLE, v VARCHAR2(20), "
         "vc VARCHAR2(5 CHAR), nv NVARCHAR2(10), c CHAR(3), r RAW(16), l LONG, d DATE, ts TIMESTAMP(3), "
         "tz TIMESTAMP(6) WITH TIME ZONE, lz TIMESTAMP WITH LOCAL TIME ZONE, ym INTERVAL YEAR(3) TO MONTH, "
         "ds INTERVAL DAY(4) TO SECOND(2), cl CLOB, ncl NCLOB, bl BLOB, bfl BFILE, i INTEGER, nn NUMBER)");
    // The statement is written in lower case, yet the described names come back in upper case, as
    // the table defined them.
    OCIStmt* st = prepare("select * from t");
    ASSERT_EQ(run(st), 0) << errorText();
    struct Want {
        const char* name;
        ub2 code;
        ub4 size;
        ub2 precision;
        sb1 scale;
    };
    // Each entry pairs a column with the describe it must give. For example, VARCHAR2(5 CHAR) is
    // 20 bytes and NVARCHAR2(10) is 40, four bytes a character. FLOAT has precision 126 and scale
    // -127, plain NUMBER has precision 0 and scale -127, and INTEGER has precision 38 and scale 0.
    const Want want[] = {
        {"N", 2, 22, 10, 2},      {"F", 2, 22, 126, -127},  {"BF", 100, 4, 0, 0},    {"BD", 101, 8, 0, 0},
        {"V", 1, 20, 0, 0},       {"VC", 1, 20, 0, 0},      {"NV", 1, 40, 0, 0},     {"C", 96, 3, 0, 0},
        {"R", 23, 16, 0, 0},      {"L", 8, 0, 0, 0},        {"D", 12, 7, 0, 0},      {"TS", 187, 11, 3, 0},
        {"TZ", 188, 13, 6, 0},    {"LZ", 232, 11, 6, 0},    {"YM", 189, 5, 3, 0},    {"DS", 190, 11, 4, 2},
        {"CL", 112, 4000, 0, 0},  {"NCL", 112, 4000, 0, 0}, {"BL", 113, 4000, 0, 0}, {"BFL", 114, 530, 0, 0},
        {"I", 2, 22, 38, 0},      {"NN", 2, 22, 0, -127},
    };
    ub4 count = 0, size = 0;
    // The parameter count must be 22, one per column of the table, before the describe of each is
    // read.
    ASSERT_EQ(OCIAttrGet(st, OCI_HTYPE_STMT, &count, &size, OCI_ATTR_PARAM_COUNT, err_), 0);
    ASSERT_EQ(count, std::size(want));
    for (ub4 p = 1; p <= count; ++p) {
        const Want& w = want[p - 1];
        void* param = nullptr;
        // Parameters are numbered from 1, so describe p is checked against want[p - 1].
        ASSERT_EQ(OCIParamGet(st, OCI_HTYPE_STMT, err_, &param, p), 0);
        OraText* name = nullptr;
        ub4 nameLen = 0;
        ub2 code = 0, precision = 0, dataSize = 0;
        sb1 scale = 0;
        // The name comes back as a pointer with a length and no terminator, so it is copied by
        // nameLen.
        ASSERT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLen, OCI_ATTR_NAME, err_), 0);
        EXPECT_EQ(std::string((const char*)name, nameLen), w.name);
        // Every attribute's reported size is checked as well: 2 for the code, the data size and
        // the precision, 1 for the scale. The client writes that many bytes into the target
        // variable.
        ASSERT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &code, &size, OCI_ATTR_DATA_TYPE, err_), 0);
        EXPECT_EQ(size, 2u);
        ASSERT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &dataSize, &size, OCI_ATTR_DATA_SIZE, err_), 0);
        EXPECT_EQ(size, 2u);
        ASSERT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &precision, &size, OCI_ATTR_PRECISION, err_), 0);
        EXPECT_EQ(size, 2u);
        ASSERT_EQ(OCIAttrGet(param, OCI_DTYPE_PARAM, &scale, &size, OCI_ATTR_SCALE, err_), 0);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(code, w.code) << w.name;
        EXPECT_EQ(dataSize, w.size) << w.name;
        EXPECT_EQ(precision, w.precision) << w.name;
        EXPECT_EQ(scale, w.scale) << w.name;
    }
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
}

// The input callback of a data-at-execute bind, handing out a text in pieces of 1024 bytes.
struct PieceSource {
    std::string value;
    size_t sent = 0;
    std::vector<ub1> pieces;  // the piece flags it answered
    // The client calls this for each piece of the data-at-execute bind, passing the piece flag it
    // expects. The callback hands out the next bytes of value and may rewrite the flag. For 2500
    // bytes the calls hand out 1024, 1024 and 452 bytes, answering FIRST, NEXT and LAST.
    static sb4 in(void* ctx, OCIBind*, ub4, ub4, void** bufpp, ub4* alenp, ub1* piecep, void** indp) {
        auto* self = static_cast<PieceSource*>(ctx);
        // The remainder never underflows, because sent never passes the value's size. A call made
        // after the end would hand out 0 bytes.
        size_t n = std::min<size_t>(1024, self->value.size() - self->sent);
        *bufpp = self->value.data() + self->sent;
        *alenp = (ub4)n;
        *indp = nullptr;
        self->sent += n;
        // A value that fits in one call turns the client's FIRST into ONE_PIECE; a 500-byte value,
        // for example, would answer only ONE_PIECE.
        if (*piecep == OCI_FIRST_PIECE && self->sent == self->value.size())
            *piecep = OCI_ONE_PIECE;
        else if (self->sent == self->value.size())
            *piecep = OCI_LAST_PIECE;
        // The flags answered are recorded so the test can check the exact piece sequence.
        self->pieces.push_back(*piecep);
        return OCI_CONTINUE;
    }
};

// The define callback of a LONG column: collects the pieces the client writes.
struct PieceSink {
    // Each piece the client writes is at most the size of this buffer, 1024 bytes.
    char buf[1024];
    // The client writes each piece's actual length here through the pointer handed out in alenpp.
    ub4 len = 0;
    sb2 ind = 0;
    ub2 rcode = 0;
    std::string got;
    std::vector<ub4> sizes;
    std::vector<ub1> flags;
    // The client calls this before each piece, and the previous piece's bytes are in buf at that
    // moment. So they are appended at the start of the next call, and finish appends the last one.
    // For 2500 bytes there are three calls: the second and third each append 1024, and finish
    // appends 452.
    static sb4 define(void* ctx, OCIDefine*, ub4, void** bufpp, ub4** alenpp, ub1* piecep, void** indpp, ub2** rcodepp) {
        auto* self = static_cast<PieceSink*>(ctx);
        // The first call has no earlier piece in buf to collect. The check of flags guards that
        // first call whatever flag it brings.
        if (*piecep != OCI_FIRST_PIECE && !self->flags.empty()) {
            self->got.append(self->buf, self->len);
            self->sizes.push_back(self->len);
        }
        self->flags.push_back(*piecep);
        // len is reset to the buffer's capacity so the client knows how much it may write into the
        // next piece.
        self->len = sizeof self->buf;
        *bufpp = self->buf;
        *alenpp = &self->len;
        *indpp = &self->ind;
        *rcodepp = &self->rcode;
        return OCI_CONTINUE;
    }
    // finish must run exactly once, after the fetch returns; otherwise the last piece is lost.
    void finish() {
        got.append(buf, len);
        sizes.push_back(len);
    }
};

TEST_F(OciClient, LongValuesTravelInPiecesThroughBindAndDefineCallbacks) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE longs (id NUMBER(5), body LONG)");
    OCIStmt* ins = prepare("INSERT INTO longs VALUES (:id, :body)");
    ub4 binds = 0, size = 0;
    // The bind count comes from the two markers, :id and :body, before anything has been bound.
    ASSERT_EQ(OCIAttrGet(ins, OCI_HTYPE_STMT, &binds, &size, OCI_ATTR_BIND_COUNT, err_), 0);
    EXPECT_EQ(binds, 2u);
    EXPECT_EQ(stmtType(ins), OCI_STMT_INSERT);

    PieceSource src;
    // The text repeats the alphabet, with byte i being 'a' + i % 26. A piece delivered at the
    // wrong offset would therefore show in the comparison.
    for (int i = 0; i < 2500; ++i)
        src.value.push_back((char)('a' + i % 26));
    int32_t id = 7;
    sb2 idInd = 0;
    OCIBind* b1 = nullptr;
    OCIBind* b2 = nullptr;
    // The id is bound with an indicator of 0, so it is not NULL.
    ASSERT_EQ(OCIBindByPos(ins, &b1, err_, 1, &id, 4, SQLT_INT, &idInd, nullptr, nullptr, 0, nullptr, OCI_DEFAULT), 0);
    // No buffer is given and the maximum length is INT32_MAX. With OCI_DATA_AT_EXEC, the value
    // comes from the callback registered next.
    ASSERT_EQ(OCIBindByPos(ins, &b2, err_, 2, nullptr, INT32_MAX, SQLT_LNG, nullptr, nullptr, nullptr, 0, nullptr,
                           OCI_DATA_AT_EXEC),
              0);
    // Only the in-callback is given. Its context is src, which the callback reads and updates.
    ASSERT_EQ(OCIBindDynamic(b2, err_, &src, PieceSource::in, nullptr, nullptr), 0);
    ASSERT_EQ(run(ins), 0) << errorText();
    EXPECT_EQ(src.pieces, (std::vector<ub1>{OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_LAST_PIECE}));
    ub8 rows = 0;
    // The row count is read as an eight-byte attribute, and the reported size is checked to be 8.
    ASSERT_EQ(OCIAttrGet(ins, OCI_HTYPE_STMT, &rows, &size, OCI_ATTR_UB8_ROW_COUNT, err_), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(rows, 1u);
    OCIStmtRelease(ins, err_, nullptr, 0, OCI_DEFAULT);

    OCIStmt* sel = prepare("SELECT body FROM longs WHERE id = :1");
    // The same bind variable b1 is reused for the new statement's marker :1.
    ASSERT_EQ(OCIBindByPos(sel, &b1, err_, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT), 0);
    ASSERT_EQ(run(sel), 0) << errorText();
    PieceSink sink;
    OCIDefine* def = nullptr;
    // OCI_DYNAMIC_FETCH with a null buffer makes every piece go through PieceSink::define.
    ASSERT_EQ(OCIDefineByPos(sel, &def, err_, 1, nullptr, INT32_MAX, SQLT_LNG, nullptr, nullptr, nullptr,
                             OCI_DYNAMIC_FETCH),
              0);
    ASSERT_EQ(OCIDefineDynamic(def, err_, &sink, PieceSink::define), 0);
    // One fetch delivers the whole value through the callback before it returns.
    ASSERT_EQ(OCIStmtFetch2(sel, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), 0) << errorText();
    // finish collects the third piece, which no later callback call could.
    sink.finish();
    EXPECT_EQ(sink.sizes, (std::vector<ub4>{1024, 1024, 452}));
    // The flags are the ones the client passed in: FIRST, then NEXT for each later piece, with no
    // LAST.
    EXPECT_EQ(sink.flags, (std::vector<ub1>{OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_NEXT_PIECE}));
    EXPECT_EQ(sink.got, src.value);
    EXPECT_EQ(sink.ind, 0);
    EXPECT_EQ(OCIStmtFetch2(sel, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_NO_DATA);
    OCIStmtRelease(sel, err_, nullptr, 0, OCI_DEFAULT);
}

TEST_F(OciClient, LengthsAreCheckedAndAFetchCutsWithInfo) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    // VARCHAR2(4) counts bytes, VARCHAR2(2 CHAR) counts characters, and RAW(2) counts bytes of
    // binary.
    exec("CREATE TABLE t (v VARCHAR2(4), c VARCHAR2(2 CHAR), r RAW(2))");
    struct Case {
        const char* sql;
        bool taken;
    };
    // The escaped texts are two-byte sequences. Three of them are six bytes, too many for v's four
    // bytes. Two of them fit c, whose length counts characters rather than bytes.
    const Case cases[] = {
        {"INSERT INTO t (v) VALUES ('abcd')", true},        {"INSERT INTO t (v) VALUES ('abcde')", false},
        {"INSERT INTO t (v) VALUES ('\xC3\xBC\xC3\xBC\xC3\xBC')", false}, {"INSERT INTO t (c) VALUES ('\xC3\xBC\xC3\xBC')", true},
        {"INSERT INTO t (c) VALUES ('abc')", false},        {"INSERT INTO t (r) VALUES (X'0102')", true},
        {"INSERT INTO t (r) VALUES (X'010203')", false},
    };
    for (const Case& c : cases) {
        OCIStmt* st = prepare(c.sql);
        EXPECT_EQ(run(st), c.taken ? OCI_SUCCESS : OCI_ERROR) << c.sql;
        if (!c.taken) {
            // The 36 characters compared are the code and the wording up to the column name.
            EXPECT_EQ(errorText().substr(0, 36), "ORA-12899: value too large for colum") << c.sql;
        }
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // The rows of the cases are removed and committed, so only T2 is queried below.
    exec("DELETE FROM t");
    exec("COMMIT");
    // A value another tool wrote past the declared size is cut by the fetch, which says so.
    std::string cmd = "sqlite3 '" + store + "' \"CREATE TABLE T2 (V VARCHAR2(4)); INSERT INTO T2 (V) VALUES "
                      "('abcdef'); INSERT INTO T2 (V) VALUES (NULL);\"";
    // The sqlite3 shell writes straight into the store, past the client's length check, and must
    // be on the PATH. Its table declares VARCHAR2(4), which the client takes as the column's type.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // NULLS LAST puts the six-byte row first and the NULL row second.
    OCIStmt* st = prepare("SELECT v FROM t2 ORDER BY v NULLS LAST");
    ASSERT_EQ(run(st), 0);
    char buf[4];
    sb2 ind = 0;
    ub2 len = 0, rcode = 0;
    OCIDefine* def = nullptr;
    // The buffer holds only four bytes, the column's declared size.
    ASSERT_EQ(OCIDefineByPos(st, &def, err_, 1, buf, 4, SQLT_CHR, &ind, &len, &rcode, OCI_DEFAULT), 0);
    // The cut is reported as OCI_SUCCESS_WITH_INFO. rcode is 1406, the indicator holds the full
    // length of 6, and len holds the 4 bytes actually copied.
    EXPECT_EQ(OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_SUCCESS_WITH_INFO);
    EXPECT_EQ(rcode, 1406);
    EXPECT_EQ(ind, 6);
    EXPECT_EQ(std::string(buf, len), "abcd");
    EXPECT_EQ(errorText(), "ORA-01406: fetched column value was truncated\n");
    // The NULL row is a plain success with indicator -1, and no truncation is reported.
    EXPECT_EQ(OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_NO_DATA);
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
}

// The out-bind callback of a RETURNING ... INTO marker that receives a LOB locator.
struct LocatorTarget {
    // The callback hands out the address of this pointer, so the client writes the returned
    // locator into the descriptor the test allocated.
    OCILobLocator* lob;
    ub4 len = sizeof(void*);
    sb2 ind = 0;
    ub2 rcode = 0;
    // The client calls this when the RETURNING value of the marker is ready, and it is always a
    // single piece. len is the size of a pointer, matching the size given to the bind.
    static sb4 out(void* ctx, OCIBind*, ub4, ub4, void** bufpp, ub4** alenpp, ub1* piecep, void** indpp, ub2** rcodepp) {
        auto* self = static_cast<LocatorTarget*>(ctx);
        *bufpp = &self->lob;
        *alenpp = &self->len;
        *piecep = OCI_ONE_PIECE;
        *indpp = &self->ind;
        *rcodepp = &self->rcode;
        return OCI_CONTINUE;
    }
};

TEST_F(OciClient, LobWritesInPiecesThroughAReturnedLocator) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE docs (id NUMBER, body BLOB)");
    LocatorTarget target;
    // The descriptor is allocated before any statement, so it can first be shown to be unwritable.
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&target.lob, OCI_DTYPE_LOB, 0, nullptr), 0);
    // A locator that no statement returned cannot be written.
    ub4 amount = 1;
    EXPECT_EQ(OCILobWrite(svc, err_, target.lob, &amount, 1, (void*)"x", 1, OCI_ONE_PIECE, nullptr, nullptr, 0,
                          SQLCS_IMPLICIT),
              OCI_ERROR);

    // EMPTY_BLOB() gives the new row an empty LOB, and RETURNING hands back its locator through
    // the out-bind callback.
    OCIStmt* ins = prepare("INSERT INTO docs VALUES (1, EMPTY_BLOB()) RETURNING body INTO :b");
    OCIBind* bind = nullptr;
    // A null buffer with OCI_DATA_AT_EXEC leaves the value to the callback. The size is that of a
    // pointer, because a locator is passed by its address.
    ASSERT_EQ(OCIBindByPos(ins, &bind, err_, 1, nullptr, sizeof(void*), SQLT_BLOB, nullptr, nullptr, nullptr, 0,
                           nullptr, OCI_DATA_AT_EXEC),
              0);
    // Only the out callback is given, with target as its context; there is no in-callback.
    ASSERT_EQ(OCIBindDynamic(bind, err_, nullptr, nullptr, &target, LocatorTarget::out), 0);
    ASSERT_EQ(run(ins), 0) << errorText();
    OCIStmtRelease(ins, err_, nullptr, 0, OCI_DEFAULT);

    // Byte i is i * 7 cut to a char, so a piece written at the wrong offset would not compare
    // equal.
    std::string data(10000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (char)(i * 7);
    // The 10000 bytes go as 4096, 4096 and 1808. The first two calls answer OCI_NEED_DATA, asking
    // for more, and the last answers success.
    const ub1 flags[] = {OCI_FIRST_PIECE, OCI_NEXT_PIECE, OCI_LAST_PIECE};
    const sword want[] = {OCI_NEED_DATA, OCI_NEED_DATA, OCI_SUCCESS};
    size_t done = 0;
    for (int k = 0; k < 3; ++k) {
        ub4 n = (ub4)std::min<size_t>(4096, data.size() - done);
        // amount is set to the whole size, 10000, on every call; each piece's own size is the
        // buffer length n.
        amount = (ub4)data.size();
        // The offset is 1-based: 1, 4097 and 8193 for the three pieces.
        EXPECT_EQ(OCILobWrite(svc, err_, target.lob, &amount, (ub4)done + 1, data.data() + done, n, flags[k], nullptr,
                              nullptr, 0, SQLCS_IMPLICIT),
                  want[k])
            << errorText();
        done += n;
    }
    // The commit keeps the written bytes, which a fresh SELECT then reads.
    ASSERT_EQ(OCITransCommit(svc, err_, OCI_DEFAULT), 0);

    // Read back through a fresh locator from a SELECT, from a 1-based offset.
    OCIStmt* sel = prepare("SELECT body FROM docs");
    ASSERT_EQ(run(sel), 0);
    OCILobLocator* got = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&got, OCI_DTYPE_LOB, 0, nullptr), 0);
    sb2 ind = 0;
    OCIDefine* def = nullptr;
    // The define target is the address of the locator pointer, so the fetch fills got.
    ASSERT_EQ(OCIDefineByPos(sel, &def, err_, 1, &got, sizeof got, SQLT_BLOB, &ind, nullptr, nullptr, OCI_DEFAULT), 0);
    ASSERT_EQ(OCIStmtFetch2(sel, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), 0) << errorText();
    ub4 length = 0;
    ASSERT_EQ(OCILobGetLength(svc, err_, got, &length), 0);
    EXPECT_EQ(length, 10000u);
    char part[100];
    amount = 100;
    // Offset 9951 is byte index 9950. Only 50 bytes remain, so amount comes back 50 although 100
    // were asked for.
    ASSERT_EQ(OCILobRead(svc, err_, got, &amount, 9951, part, sizeof part, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(amount, 50u);
    EXPECT_EQ(std::string(part, 50), data.substr(9950));
    amount = 100;
    // Offset 10001 lies one past the end; the read succeeds and returns an amount of 0.
    ASSERT_EQ(OCILobRead(svc, err_, got, &amount, 10001, part, sizeof part, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(amount, 0u);
    OCIStmtRelease(sel, err_, nullptr, 0, OCI_DEFAULT);
    OCIDescriptorFree(got, OCI_DTYPE_LOB);
    OCIDescriptorFree(target.lob, OCI_DTYPE_LOB);
}

TEST_F(OciClient, NumberConversionsAreExact) {
    OCINumber n;
    int64_t i = INT64_MIN, back = 0;
    // INT64_MIN survives a trip through an eight-byte signed conversion unchanged.
    ASSERT_EQ(OCINumberFromInt(err_, &i, 8, OCI_NUMBER_SIGNED, &n), 0);
    ASSERT_EQ(OCINumberToInt(err_, &n, 8, OCI_NUMBER_SIGNED, &back), 0);
    EXPECT_EQ(back, INT64_MIN);
    int32_t small = 0;
    // The same number cannot go into four bytes, so the conversion is refused rather than cut.
    EXPECT_EQ(OCINumberToInt(err_, &n, 4, OCI_NUMBER_SIGNED, &small), OCI_ERROR);  // does not fit
    uint64_t u = UINT64_MAX, ub = 0;
    // UINT64_MAX round-trips as unsigned but does not fit a signed eight-byte integer.
    ASSERT_EQ(OCINumberFromInt(err_, &u, 8, OCI_NUMBER_UNSIGNED, &n), 0);
    ASSERT_EQ(OCINumberToInt(err_, &n, 8, OCI_NUMBER_UNSIGNED, &ub), 0);
    EXPECT_EQ(ub, UINT64_MAX);
    EXPECT_EQ(OCINumberToInt(err_, &n, 8, OCI_NUMBER_SIGNED, &back), OCI_ERROR);

    struct Case {
        const char* in;
        const char* text;  // nullptr: refused
    };
    // A text surrounded by blanks is accepted, "000" is written as "0", and 38 digits are kept. A
    // 39th digit, an exponent past the range, trailing letters and the empty text are all refused.
    const Case cases[] = {
        {"12.5", "12.5"},         {" -0.05 ", "-0.05"},   {"1e3", "1000"}, {"000", "0"},
        {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
        {"123456789012345678901234567890123456789", nullptr},  // 39 digits
        {"1e500", nullptr},       {"12a", nullptr},       {"", nullptr},
    };
    for (const Case& c : cases) {
        // A null format uses the default conversion; only a refusal or success is checked, along
        // with the text written back.
        sword rc = OCINumberFromText(err_, (const OraText*)c.in, (ub4)strlen(c.in), nullptr, 0, nullptr, 0, &n);
        if (!c.text) {
            EXPECT_EQ(rc, OCI_ERROR) << c.in;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.in;
        char buf[64];
        ub4 len = sizeof buf;
        // len carries the buffer size in and the text's length out. "TM" gives the shortest text
        // of the number.
        ASSERT_EQ(OCINumberToText(err_, &n, (const OraText*)"TM", 2, nullptr, 0, &len, (OraText*)buf), 0);
        EXPECT_EQ(std::string(buf, len), c.text);
    }
    // Too small a text buffer: refused with the length it needs.
    const char* text = "-1234.5";
    ASSERT_EQ(OCINumberFromText(err_, (const OraText*)text, 7, nullptr, 0, nullptr, 0, &n), 0);
    char tiny[4];
    ub4 len = sizeof tiny;
    // Seven characters are needed and only four are offered. The call is refused and len reports
    // the 7.
    EXPECT_EQ(OCINumberToText(err_, &n, (const OraText*)"TM", 2, nullptr, 0, &len, (OraText*)tiny), OCI_ERROR);
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(OCINumberToInt(err_, &n, 8, OCI_NUMBER_SIGNED, &back), OCI_ERROR);  // has a fraction

    double d = 0.1, dback = 0;
    // The double 0.1 comes back as the same double.
    ASSERT_EQ(OCINumberFromReal(err_, &d, 8, &n), 0);
    ASSERT_EQ(OCINumberToReal(err_, &n, 8, &dback), 0);
    EXPECT_EQ(dback, 0.1);
    long double lback = 0;
    // Where long double is wider than double, the result equal to 0.1L shows that the number holds
    // the decimal 0.1 rather than the double's binary value.
    ASSERT_EQ(OCINumberToReal(err_, &n, sizeof lback, &lback), 0);
    EXPECT_EQ(lback, 0.1L);
    float f = 0;
    text = "1e100";
    ASSERT_EQ(OCINumberFromText(err_, (const OraText*)text, 5, nullptr, 0, nullptr, 0, &n), 0);
    // 1e100 exceeds a float's range, so a four-byte real is refused.
    EXPECT_EQ(OCINumberToReal(err_, &n, 4, &f), OCI_ERROR);
}

// Numeric columns keep every digit up to 38, round to their scale and refuse a value whose digits
// before the point exceed the precision, whether it comes as a literal or as a text bind.
TEST_F(OciClient, NumericColumnsKeepDigitsRoundToScaleAndRefuseOverflow) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE n (id NUMBER(3), a NUMBER(38,10), b NUMBER(18,4), c NUMBER(5,2), d NUMBER, e INTEGER, "
         "f NUMBER(3,-2), g FLOAT)");
    struct Case {
        const char* column;
        const char* in;
        const char* stored;  // nullptr: refused with the error below
        const char* error;
    };
    // Worked cases. Column a allows 28 digits before the point, so 29 are refused, and the stored
    // form drops a trailing zero. 0.00000000005 rounds half up at scale 10 to 0.0000000001.
    // 99999999999999.99995 rounds at scale 4 to a 15-digit whole part, one more than NUMBER(18,4)
    // holds. Column f, NUMBER(3,-2), rounds to hundreds: 12351 becomes 12400, while 99951 becomes
    // 100000, which is too many digits. Column d keeps 38 significant digits and fills the rest
    // with zeros.
    const Case cases[] = {
        {"a", "1234567890123456789012345678.1234567890", "1234567890123456789012345678.123456789", nullptr},
        {"a", "-9999999999999999999999999999.9999999999", "-9999999999999999999999999999.9999999999", nullptr},
        {"a", "12345678901234567890123456789", nullptr, "ORA-01438"},
        {"a", "0.00000000005", "0.0000000001", nullptr},
        {"b", "99999999999999.9999", "99999999999999.9999", nullptr},
        {"b", "99999999999999.99995", nullptr, "ORA-01438"},  // rounds up to 15 digits before the point
        {"c", "1.235", "1.24", nullptr},
        {"c", "-1.235", "-1.24", nullptr},
        {"c", "999.994", "999.99", nullptr},
        {"c", "999.995", nullptr, "ORA-01438"},
        {"c", "1000", nullptr, "ORA-01438"},
        {"c", "12x", nullptr, "ORA-01722"},
        {"d", "12345678901234567890123456789012345678951", "12345678901234567890123456789012345679000", nullptr},
        {"d", "0.1", "0.1", nullptr},
        {"e", "2.5", "3", nullptr},
        {"e", "12345678901234567890123456789012345678", "12345678901234567890123456789012345678", nullptr},
        {"f", "12351", "12400", nullptr},
        {"f", "99951", nullptr, "ORA-01438"},
        {"g", "1234567890.12345678901234567890123456789", "1234567890.1234567890123456789012345679", nullptr},
    };
    int id = 0;
    for (const Case& c : cases) {
        // Every case is stored twice, once as a literal and once as a bound text, each under its
        // own id. The first case thus fills ids 1 and 2.
        for (bool literal : {true, false}) {
            std::string where = std::string(c.column) + " <- " + c.in + (literal ? " as a literal" : " bound as text");
            ++id;
            std::string sql = "INSERT INTO n (id, " + std::string(c.column) + ") VALUES (" + std::to_string(id) +
                              ", " + (literal ? std::string(c.in) : std::string(":v")) + ")";
            // A literal that is more than digits, a point and a minus, such as "12x", would not be
            // valid SQL, so it is quoted and converted as text like the bind.
            if (literal && std::string(c.in).find_first_not_of("0123456789.-") != std::string::npos)
                sql = "INSERT INTO n (id, " + std::string(c.column) + ") VALUES (" + std::to_string(id) + ", '" +
                      c.in + "')";
            OCIStmt* st = prepare(sql);
            OCIBind* bind = nullptr;
            if (!literal) {
                // The case's text is bound with its exact length as SQLT_CHR, with no terminator
                // counted.
                ASSERT_EQ(OCIBindByPos(st, &bind, err_, 1, (void*)c.in, (sb4)strlen(c.in), SQLT_CHR, nullptr, nullptr,
                                       nullptr, 0, nullptr, OCI_DEFAULT),
                          0);
            }
            sword rc = run(st);
            // The error text is taken only for a failed run, before the statement is released.
            std::string error = rc ? errorText() : "";
            OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
            // The read-back uses the case's own id, so a refused insert must leave no row there.
            expectKeptOrRefused(rc, error, column("SELECT " + std::string(c.column) + " FROM n WHERE id = " + std::to_string(id)),
                                c.stored, c.error, where);
        }
    }
    // An UPDATE fits its value as well, and a refused one leaves the row as it was.
    exec("INSERT INTO n (id, c) VALUES (500, 1)");
    // 5.555 at scale 2 rounds half up to 5.56.
    exec("UPDATE n SET c = 5.555 WHERE id = 500");
    EXPECT_EQ(column("SELECT c FROM n WHERE id = 500"), std::vector<std::string>{"5.56"});
    // 123456 is far more than the three digits NUMBER(5,2) allows before the point.
    OCIStmt* st = prepare("UPDATE n SET c = 123456 WHERE id = 500");
    EXPECT_EQ(run(st), OCI_ERROR);
    EXPECT_EQ(errorText().substr(0, 9), "ORA-01438");
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    // The refused UPDATE left the earlier value untouched.
    EXPECT_EQ(column("SELECT c FROM n WHERE id = 500"), std::vector<std::string>{"5.56"});
    // Exact values compare and sort as numbers.
    EXPECT_EQ(column("SELECT id FROM n WHERE a = 1234567890123456789012345678.123456789"),
              (std::vector<std::string>{"1", "2"}));
}

// The empty string is NULL: as a literal, as a bound text or RAW of no bytes.
TEST_F(OciClient, EmptyTextIsNull) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE e (id NUMBER, v VARCHAR2(10), r RAW(4))");
    // '' is stored in both the text and the RAW column.
    exec("INSERT INTO e VALUES (1, '', '')");
    OCIStmt* st = prepare("INSERT INTO e VALUES (2, :v, :r)");
    OCIBind* bv = nullptr;
    OCIBind* br = nullptr;
    // Zero-length binds of text and of binary both store NULL.
    ASSERT_EQ(OCIBindByPos(st, &bv, err_, 1, (void*)"", 0, SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              0);
    ASSERT_EQ(OCIBindByPos(st, &br, err_, 2, (void*)"", 0, SQLT_BIN, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              0);
    ASSERT_EQ(run(st), 0) << errorText();
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    exec("INSERT INTO e VALUES (3, 'x', NULL)");
    // Only rows 1 and 2 have both columns NULL; row 3 has v = 'x'.
    EXPECT_EQ(column("SELECT id FROM e WHERE v IS NULL AND r IS NULL ORDER BY id"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(column("SELECT v FROM e ORDER BY id"), (std::vector<std::string>{"<null>", "<null>", "x"}));
    // '' is NULL, and a comparison with NULL matches no row, so even the NULL rows are not found.
    EXPECT_TRUE(column("SELECT id FROM e WHERE v = ''").empty());
}

// CLOB lengths, amounts asked for and offsets count characters (UTF-16 code units: an emoji is
// two); the amount read back is bytes of whole UTF-8 characters.
TEST_F(OciClient, ClobAmountsAndOffsetsCountCharacters) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE docs (id NUMBER, c CLOB)");
    std::string unit = "\xF0\x9F\x98\x80" "a\xC3\xA9\xE4\xB8\x96";  // emoji, a, é, 世: 5 characters, 10 bytes
    std::string text;
    // 120000 units of 5 characters and 10 bytes make 600000 characters and 1,200,000 bytes.
    for (int i = 0; i < 120000; ++i)
        text += unit;
    exec("INSERT INTO docs VALUES (1, EMPTY_CLOB())");
    // The row already exists, and the UPDATE's RETURNING hands back the locator of its CLOB.
    OCIStmt* ins = prepare("UPDATE docs SET c = EMPTY_CLOB() WHERE id = 1 RETURNING c INTO :c");
    LocatorTarget target;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&target.lob, OCI_DTYPE_LOB, 0, nullptr), 0);
    OCIBind* bind = nullptr;
    ASSERT_EQ(OCIBindByPos(ins, &bind, err_, 1, nullptr, sizeof(void*), SQLT_CLOB, nullptr, nullptr, nullptr, 0,
                           nullptr, OCI_DATA_AT_EXEC),
              0);
    ASSERT_EQ(OCIBindDynamic(bind, err_, nullptr, nullptr, &target, LocatorTarget::out), 0);
    ASSERT_EQ(run(ins), 0) << errorText();
    OCIStmtRelease(ins, err_, nullptr, 0, OCI_DEFAULT);
    // amount goes in as the byte count and, as the next check shows, comes back counting
    // characters.
    ub4 amount = (ub4)text.size();
    ASSERT_EQ(OCILobWrite(svc, err_, target.lob, &amount, 1, text.data(), (ub4)text.size(), OCI_ONE_PIECE, nullptr,
                          nullptr, 0, SQLCS_IMPLICIT),
              0)
        << errorText();
    EXPECT_EQ(amount, 600000u);  // characters written
    // Writing at a character offset replaces that many characters: the é of the second unit.
    amount = 1;
    // Offset 9 counts characters. The first unit takes 1 to 5, the emoji counting two, and the
    // second unit's é is its fourth character, 9.
    ASSERT_EQ(OCILobWrite(svc, err_, target.lob, &amount, 9, (void*)"E", 1, OCI_ONE_PIECE, nullptr, nullptr, 0,
                          SQLCS_IMPLICIT),
              0);
    // In bytes, the second unit starts at index 10: emoji 10 to 13, a at 14, é at 15 and 16. So
    // those two bytes become the single "E".
    text.replace(15, 2, "E");
    ASSERT_EQ(OCITransCommit(svc, err_, OCI_DEFAULT), 0);

    OCIStmt* sel = prepare("SELECT c FROM docs");
    ASSERT_EQ(run(sel), 0);
    OCILobLocator* got = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&got, OCI_DTYPE_LOB, 0, nullptr), 0);
    OCIDefine* def = nullptr;
    ASSERT_EQ(OCIDefineByPos(sel, &def, err_, 1, &got, sizeof got, SQLT_CLOB, nullptr, nullptr, nullptr, OCI_DEFAULT), 0);
    ASSERT_EQ(OCIStmtFetch2(sel, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), 0) << errorText();
    ub4 length = 0;
    ASSERT_EQ(OCILobGetLength(svc, err_, got, &length), 0);
    // One character replaced by one leaves the length at 600000.
    EXPECT_EQ(length, 600000u);
    struct Read {
        ub4 offset, amount, buffer;
        std::string bytes;
    };
    // Each read names a 1-based character offset, a character amount and a buffer size, and gives
    // the bytes expected back. With the buffer of 8, a, é and 世 take 6 bytes, and the emoji's 4
    // more would not fit. At offset 599998 the last unit's a begins, so a, é and 世 remain.
    const Read reads[] = {
        {1, 3, 100, "\xF0\x9F\x98\x80" "a"},                        // the emoji counts two
        {2, 2, 100, "\xEF\xBF\xBD" "a"},                            // its second half alone is U+FFFD
        {3, 5, 100, "a\xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80"},       // an emoji that fits whole
        {3, 4, 100, "a\xC3\xA9\xE4\xB8\x96"},                       // one that would be cut stays out
        {3, 5, 8, "a\xC3\xA9\xE4\xB8\x96"},                         // the buffer takes whole characters only
        {599998, 100, 100, "a\xC3\xA9\xE4\xB8\x96"},                // to the end
        {600001, 10, 100, ""},                                      // beyond it
        {9, 1, 100, "E"},
    };
    for (const Read& r : reads) {
        std::vector<char> buf(r.buffer);
        // amount goes in counting characters and comes out counting bytes.
        amount = r.amount;
        ASSERT_EQ(OCILobRead(svc, err_, got, &amount, r.offset, buf.data(), r.buffer, nullptr, nullptr, 0, SQLCS_IMPLICIT),
                  0);
        EXPECT_EQ(std::string(buf.data(), amount), r.bytes) << "offset " << r.offset;
    }
    // Read whole in pieces, each offset moved by the characters the last piece held.
    std::string back;
    // The whole CLOB is read in 4096-byte pieces, and the next offset is derived from the bytes
    // that came back.
    ub4 offset = 1;
    std::vector<char> buf(4096);
    for (;;) {
        amount = 4096;
        ASSERT_EQ(OCILobRead(svc, err_, got, &amount, offset, buf.data(), 4096, nullptr, nullptr, 0, SQLCS_IMPLICIT), 0);
        if (amount == 0)
            break;
        back.append(buf.data(), amount);
        for (ub4 i = 0; i < amount; ++i) {
            unsigned char b = (unsigned char)buf[i];
            // A continuation byte (10xxxxxx) adds nothing, a four-byte lead adds the two units of
            // a surrogate pair, and any other lead adds one. One 10-byte unit therefore moves the
            // offset by 5. Reads return whole characters only, so no piece splits one.
            offset += (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
        }
    }
    // EXPECT_TRUE keeps a mismatch from printing 1.2 million bytes twice.
    EXPECT_TRUE(back == text);
    OCIStmtRelease(sel, err_, nullptr, 0, OCI_DEFAULT);
    OCIDescriptorFree(got, OCI_DTYPE_LOB);
    OCIDescriptorFree(target.lob, OCI_DTYPE_LOB);
}

TEST_F(OciClient, DateTimesAndIntervalsKeepSignsAndRefuseBadValues) {
    OCIDateTime* ts = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&ts, OCI_DTYPE_TIMESTAMP_TZ, 0, nullptr), 0);
    struct Zone {
        const char* text;
        sb1 hours, minutes;
    };
    // With no whole hours the sign rides on the minutes: "-00:30" gives 0 and -30. A negative
    // offset with hours gives both parts negative: "-05:45" gives -5 and -45.
    for (Zone z : {Zone{"-00:30", 0, -30}, Zone{"+09:00", 9, 0}, Zone{"-05:45", -5, -45}}) {
        // Every zone builds the same wall time, 2024-02-29 23:59:58.123456789, in the one
        // descriptor.
        ASSERT_EQ(OCIDateTimeConstruct(nullptr, err_, ts, 2024, 2, 29, 23, 59, 58, 123456789, (OraText*)z.text,
                                       strlen(z.text)),
                  0);
        sb1 h = 99, m = 99;
        ASSERT_EQ(OCIDateTimeGetTimeZoneOffset(nullptr, err_, ts, &h, &m), 0);
        EXPECT_EQ(h, z.hours) << z.text;
        EXPECT_EQ(m, z.minutes) << z.text;
    }
    sb2 y;
    ub1 mo, d, hh, mi, ss;
    ub4 fs;
    // The date and the fraction are read from the last construction and are unchanged by its zone.
    ASSERT_EQ(OCIDateTimeGetDate(nullptr, err_, ts, &y, &mo, &d), 0);
    ASSERT_EQ(OCIDateTimeGetTime(nullptr, err_, ts, &hh, &mi, &ss, &fs), 0);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20240229);
    EXPECT_EQ(fs, 123456789u);
    // 2023 is no leap year, so February 29 is refused, as is hour 24.
    EXPECT_EQ(OCIDateTimeConstruct(nullptr, err_, ts, 2023, 2, 29, 0, 0, 0, 0, nullptr, 0), OCI_ERROR);
    EXPECT_EQ(OCIDateTimeConstruct(nullptr, err_, ts, 2023, 1, 1, 24, 0, 0, 0, nullptr, 0), OCI_ERROR);
    // The offset +15:00 is refused.
    EXPECT_EQ(OCIDateTimeConstruct(nullptr, err_, ts, 2023, 1, 1, 0, 0, 0, 0, (OraText*)"+15:00", 6), OCI_ERROR);
    OCIDescriptorFree(ts, OCI_DTYPE_TIMESTAMP_TZ);

    OCIInterval* ym = nullptr;
    OCIInterval* ds = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&ym, OCI_DTYPE_INTERVAL_YM, 0, nullptr), 0);
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&ds, OCI_DTYPE_INTERVAL_DS, 0, nullptr), 0);
    // The descriptors are given a value from text before they are set, and only then set.
    ASSERT_EQ(OCIIntervalFromText(nullptr, err_, (const OraText*)"0-0", 3, ym), 0);
    // A year-month interval may be negative in both parts. The check then reports 0, which means
    // no fault.
    ASSERT_EQ(OCIIntervalSetYearMonth(nullptr, err_, -3, -11, ym), 0);
    sb4 a = 0, b = 0, c = 0, e = 0, f = 0;
    ub4 valid = 1;
    ASSERT_EQ(OCIIntervalCheck(nullptr, err_, ym, &valid), 0);
    EXPECT_EQ(valid, 0u);
    ASSERT_EQ(OCIIntervalGetYearMonth(nullptr, err_, &a, &b, ym), 0);
    EXPECT_EQ(a, -3);
    EXPECT_EQ(b, -11);
    // Twelve months and mixed signs are both refused.
    EXPECT_EQ(OCIIntervalSetYearMonth(nullptr, err_, 1, 12, ym), OCI_ERROR);
    EXPECT_EQ(OCIIntervalSetYearMonth(nullptr, err_, 1, -1, ym), OCI_ERROR);
    ASSERT_EQ(OCIIntervalFromText(nullptr, err_, (const OraText*)"0 00:00:00", 10, ds), 0);
    // Days and hours of 0 leave the sign to the minutes, the seconds and the fraction, which must
    // all be negative together.
    ASSERT_EQ(OCIIntervalSetDaySecond(nullptr, err_, 0, 0, -30, -1, -5, ds), 0);
    sb4 fr = 0;
    ASSERT_EQ(OCIIntervalGetDaySecond(nullptr, err_, &a, &c, &e, &f, &fr, ds), 0);
    EXPECT_EQ(e, -30);
    EXPECT_EQ(fr, -5);
    // Hour 24 is refused, and the text "1 2" is not a day-to-second interval.
    EXPECT_EQ(OCIIntervalSetDaySecond(nullptr, err_, 1, 24, 0, 0, 0, ds), OCI_ERROR);
    EXPECT_EQ(OCIIntervalFromText(nullptr, err_, (const OraText*)"1 2", 3, ds), OCI_ERROR);
    OCIDescriptorFree(ym, OCI_DTYPE_INTERVAL_YM);
    OCIDescriptorFree(ds, OCI_DTYPE_INTERVAL_DS);
}

TEST_F(OciClient, OracleStatementsTransactionsAndCatalog) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    // DUAL has the one column dummy, and || joins 'x' with its value.
    EXPECT_EQ(column("SELECT 'x' || dummy FROM dual"), std::vector<std::string>{"xX"});
    exec("CREATE TABLE b (n NUMBER)");
    exec("CREATE TABLE a (n NUMBER)");
    // The catalogue lists both tables by their upper-case names, sorted.
    EXPECT_EQ(column("SELECT TABLE_NAME FROM USER_TABLES ORDER BY TABLE_NAME"), (std::vector<std::string>{"A", "B"}));

    // A transaction begun through the call is undone by OCITransRollback, so the insert is gone.
    ASSERT_EQ(OCITransStart(svc, err_, 60, OCI_TRANS_READWRITE), 0);
    exec("INSERT INTO a VALUES (1)");
    ASSERT_EQ(OCITransRollback(svc, err_, OCI_DEFAULT), 0);
    EXPECT_TRUE(column("SELECT n FROM a").empty());
    exec("INSERT INTO a VALUES (2.5)");
    exec("COMMIT");
    exec("INSERT INTO a VALUES (3)");
    // ROLLBACK WORK undoes row 3 and keeps the committed 2.5.
    exec("ROLLBACK WORK");
    EXPECT_EQ(column("SELECT n FROM a"), std::vector<std::string>{"2.5"});

    // Within a read-only transaction, an insert is refused with ORA-01456; the COMMIT then ends
    // it.
    exec("SET TRANSACTION READ ONLY");
    OCIStmt* st = prepare("INSERT INTO a VALUES (4)");
    EXPECT_EQ(run(st), OCI_ERROR);
    EXPECT_EQ(errorText().substr(0, 9), "ORA-01456");
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    exec("COMMIT");

    // TRUNCATE empties a, which held the committed 2.5.
    exec("TRUNCATE TABLE a");
    EXPECT_TRUE(column("SELECT n FROM a").empty());
    // A SELECT run with zero iterations fetches nothing; other statements need one.
    st = prepare("DELETE FROM b");
    EXPECT_EQ(OCIStmtExecute(svc, st, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_ERROR);
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);

    // Rows written by the sqlite3 shell into the store are read like any others. (Numeric columns
    // of tables the client made fit their values through a function of the client, so the shell
    // writes a table of its own.)
    std::string cmd = "sqlite3 '" + store + "' \"CREATE TABLE C (N NUMBER); INSERT INTO C VALUES (42); "
                      "INSERT INTO C VALUES ('7.25');\"";
    // The shell stores one value as the integer 42 and one as the text '7.25'.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Both read as numbers and sort numerically, with 7.25 before 42.
    EXPECT_EQ(column("SELECT n FROM c ORDER BY n"), (std::vector<std::string>{"7.25", "42"}));
    // A table the client made refuses the shell's write, and the shell's error output is thrown
    // away. The non-zero exit is what is checked.
    cmd = "sqlite3 '" + store + "' \"INSERT INTO B VALUES (42);\" 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
}

TEST_F(OciClient, FileLocatorsOpenReadAndClose) {
    char err[256];
    // DOCS maps to the fixture's folder, where note.txt is then written.
    ASSERT_EQ(OCIStoreAddDirectory(store.c_str(), "DOCS", dir.c_str(), err, sizeof err), 0) << err;
    // The file holds the ten bytes "hello file".
    std::ofstream(dir + "/note.txt") << "hello file";
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE f (b BFILE)");
    exec("INSERT INTO f VALUES (BFILENAME('DOCS', 'note.txt'))");
    // This second name climbs out of the DOCS folder through "..".
    exec("INSERT INTO f VALUES (BFILENAME('DOCS', '../store.db'))");
    // ORDER BY ROWID returns the rows in insert order, note.txt first.
    OCIStmt* sel = prepare("SELECT b FROM f ORDER BY ROWID");
    ASSERT_EQ(run(sel), 0);
    OCILobLocator* file = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&file, OCI_DTYPE_FILE, 0, nullptr), 0);
    OCIDefine* def = nullptr;
    sb2 ind = 0;
    // The fetch fills the file locator through the address of its pointer.
    ASSERT_EQ(OCIDefineByPos(sel, &def, err_, 1, &file, sizeof file, SQLT_BFILEE, &ind, nullptr, nullptr, OCI_DEFAULT), 0);
    ASSERT_EQ(OCIStmtFetch2(sel, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), 0) << errorText();
    char buf[32];
    ub4 amount = sizeof buf;
    // A file locator must be opened before it can be read.
    EXPECT_EQ(OCILobRead(svc, err_, file, &amount, 1, buf, sizeof buf, nullptr, nullptr, 0, 0), OCI_ERROR);  // not open
    ASSERT_EQ(OCILobFileOpen(svc, err_, file, OCI_FILE_READONLY), 0) << errorText();
    ub4 length = 0;
    ASSERT_EQ(OCILobGetLength(svc, err_, file, &length), 0);
    EXPECT_EQ(length, 10u);
    amount = sizeof buf;
    // Offset 7 is the first byte of "file". 32 bytes are asked for and the 4 that remain come
    // back.
    ASSERT_EQ(OCILobRead(svc, err_, file, &amount, 7, buf, sizeof buf, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(std::string(buf, amount), "file");
    ASSERT_EQ(OCILobFileClose(svc, err_, file), 0);
    // A file name that leaves its directory is refused.
    ASSERT_EQ(OCIStmtFetch2(sel, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), 0) << errorText();
    // The second fetch refilled the same locator with the name outside the folder. The fetch
    // itself succeeds and only the open is refused.
    EXPECT_EQ(OCILobFileOpen(svc, err_, file, OCI_FILE_READONLY), OCI_ERROR);
    OCIStmtRelease(sel, err_, nullptr, 0, OCI_DEFAULT);
    OCIDescriptorFree(file, OCI_DTYPE_FILE);
}

}  // namespace

namespace {

// What the server refuses is refused when stored, with its code, and nothing is kept; what it
// keeps is kept in its form: CHAR blank-padded, TIMESTAMP(0) rounded to the second, INTERVAL
// fractions rounded to their digits, hex text as RAW bytes.
TEST_F(OciClient, ColumnsRefuseOrFitWhatTheServerWould) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE tv (id NUMBER(4), d DATE, ts TIMESTAMP(0), bf BINARY_FLOAT, "
         "ds INTERVAL DAY(3) TO SECOND(2), ym INTERVAL YEAR(2) TO MONTH, r RAW(2), c CHAR(5), v VARCHAR2(5))");
    struct Case {
        const char* column;
        const char* literal;
        const char* kept;  // nullptr: refused with the error text's start
        const char* error;
    };
    // Worked cases. TIMESTAMP(0) rounds 23:59:59.6 up across the day into March. SECOND(2) rounds
    // .126 to .13. DAY(3) cannot hold 1000 days, and YEAR(2) cannot hold 100 years. '0aFF' is read
    // as hex and written back in upper case. CHAR(5) pads 'ab' with three blanks.
    const Case cases[] = {
        {"d", "DATE '2023-02-29'", nullptr, "ORA-01847"},
        {"d", "'garbage'", nullptr, "ORA-01858"},
        {"d", "'2024-13-01'", nullptr, "ORA-01843"},
        {"d", "DATE '2024-02-29'", "2024-02-29 00:00:00", nullptr},
        {"ts", "TIMESTAMP '2024-02-29 23:59:59.6'", "2024-03-01 00:00:00.000000000", nullptr},
        {"ts", "TIMESTAMP '2024-02-29 10:00:00.4'", "2024-02-29 10:00:00.000000000", nullptr},
        {"bf", "3.4e39", nullptr, "ORA-01426"},
        {"bf", "'x'", nullptr, "ORA-01722"},
        {"bf", "1.5", "1.5", nullptr},
        {"ds", "INTERVAL '1000 00:00:00' DAY(4) TO SECOND", nullptr, "ORA-01873"},
        {"ds", "'+1000 00:00:00.000000000'", nullptr, "ORA-01873"},
        {"ds", "'+1 02:03:04.126'", "+1 02:03:04.130000000", nullptr},
        {"ds", "INTERVAL '123' DAY", nullptr, "ORA-01873"},
        {"ym", "INTERVAL '1-11' YEAR TO MONTH", "+1-11", nullptr},
        {"ym", "INTERVAL '100-0' YEAR(3) TO MONTH", nullptr, "ORA-01873"},
        {"r", "'0aFF'", "0AFF", nullptr},
        {"r", "HEXTORAW('0102')", "0102", nullptr},
        {"r", "'xyz'", nullptr, "ORA-01465"},
        {"r", "'010203'", nullptr, "ORA-12899: value too large for column \"SCOTT\".\"TV\".\"R\" (actual: 3, maximum: 2)"},
        {"v", "'abcdef'", nullptr, "ORA-12899: value too large for column \"SCOTT\".\"TV\".\"V\" (actual: 6, maximum: 5)"},
        {"c", "'ab'", "ab   ", nullptr},
    };
    int id = 0;
    for (const Case& c : cases) {
        std::string sql = "INSERT INTO tv (id, " + std::string(c.column) + ") VALUES (" + std::to_string(++id) + ", " +
                          c.literal + ")";
        OCIStmt* st = nullptr;
        // The statement is prepared directly, because a bad literal may be refused at prepare. The
        // prepare helper would count that as a failure of the test.
        sword rc = OCIStmtPrepare2(svc, &st, err_, (const OraText*)sql.data(), (ub4)sql.size(), nullptr, 0,
                                   OCI_NTV_SYNTAX, OCI_DEFAULT);
        if (rc == OCI_SUCCESS)
            rc = run(st);
        std::string error = rc ? errorText() : "";
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        // The RAW column is read through RAWTOHEX so its bytes come back as hex text.
        std::string read = std::string(c.column) == "r" ? "RAWTOHEX(r)" : c.column;
        expectKeptOrRefused(rc, error, column("SELECT " + read + " FROM tv WHERE id = " + std::to_string(id)), c.kept,
                            c.error, sql);
    }
    // CHAR reads and compares blank-padded.
    EXPECT_EQ(column("SELECT LENGTH(c) FROM tv WHERE c = 'ab'"), std::vector<std::string>{"5"});

    // Columns added by ALTER TABLE are fitted as those of CREATE TABLE, each with its type's error.
    exec("CREATE TABLE ta (id NUMBER(4))");
    // Both ALTER forms, the parenthesised list and the single column, must fit values as CREATE
    // TABLE does.
    exec("ALTER TABLE ta ADD (v VARCHAR2(3), d DATE, ts TIMESTAMP(0), r RAW(2), c CHAR(3))");
    exec("ALTER TABLE ta ADD n NUMBER(3,1)");
    // NUMBER(3,1) has two digits before the point. 99.95 rounds to 100.0 and is refused, while
    // 12.34 rounds to 12.3.
    const Case added[] = {
        {"v", "'abcdef'", nullptr, "ORA-12899: value too large for column \"SCOTT\".\"TA\".\"V\" (actual: 6, maximum: 3)"},
        {"d", "'garbage'", nullptr, "ORA-01858"},
        {"ts", "TIMESTAMP '2024-02-29 10:00:00.7'", "2024-02-29 10:00:01.000000000", nullptr},
        {"r", "'zz'", nullptr, "ORA-01465"},
        {"c", "'a'", "a  ", nullptr},
        {"n", "99.95", nullptr, "ORA-01438"},
        {"n", "12.34", "12.3", nullptr},
    };
    for (const Case& c : added) {
        std::string sql = "INSERT INTO ta (id, " + std::string(c.column) + ") VALUES (" + std::to_string(++id) + ", " +
                          c.literal + ")";
        OCIStmt* st = prepare(sql);
        sword rc = run(st);
        std::string error = rc ? errorText() : "";
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        expectKeptOrRefused(rc, error, column("SELECT " + std::string(c.column) + " FROM ta WHERE id = " + std::to_string(id)),
                            c.kept, c.error, sql);
    }
    // 'xyz' fills the three bytes of the last row's v exactly.
    exec("UPDATE ta SET v = 'xyz' WHERE id = " + std::to_string(id));
    OCIStmt* st = prepare("UPDATE ta SET v = 'wxyz'");
    // The UPDATE of every row with four bytes is refused as a whole.
    EXPECT_EQ(run(st), OCI_ERROR);
    EXPECT_EQ(errorText().substr(0, 9), "ORA-12899");
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    // A CHAR compares equal with the blanks written out as well as without them.
    EXPECT_EQ(column("SELECT id FROM tv WHERE c = 'ab   '").size(), 1u);
}

}  // namespace

namespace {

// Operators follow the server: a division divides, a zero divisor and text used as a number are
// errors, LIKE tells the case, || leaves out NULLs; foreign keys are enforced.
TEST_F(OciClient, ExpressionsAndForeignKeysFollowTheServer) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE e (n NUMBER(4), s VARCHAR2(10))");
    exec("INSERT INTO e (n, s) VALUES (7, 'ABC')");
    struct Case {
        const char* expression;
        const char* value;  // nullptr: an error with the text's start
        const char* error;
    };
    // Each expression is selected over the one row of e, so a success yields exactly one value.
    // Worked cases: -n/2*2 runs left to right to -7. n - 1 * 2 multiplies first, giving 5. 1.5 +
    // DATE adds a day and a half, reaching 12:00. January 31 plus one month falls on a day
    // February lacks, so it is refused with ORA-01839.
    const Case cases[] = {
        {"7/2", "3.5", nullptr},
        {"0.1 + 0.2", "0.3", nullptr},
        {"1/3", "0.33333333333333333333333333333333333333", nullptr},
        {"n / (1 + 1)", "3.5", nullptr},
        {"e.n / \"E\".\"N\"", "1", nullptr},
        {"-n/2*2", "-7", nullptr},
        {"1/0", nullptr, "ORA-01476"},
        {"n / (n - 7)", nullptr, "ORA-01476"},
        {"'abc' + 3", nullptr, "ORA-01722"},
        {"'4' + 3", "7", nullptr},
        {"'2024-02-28 00:00:00' + 1", nullptr, "ORA-01722"},  // a text, though it reads as a date
        {"'+1-01' + 1", nullptr, "ORA-01722"},
        {"(n - 1) * 2", "12", nullptr},
        {"n - 1 * 2", "5", nullptr},
        {"DATE '2024-03-01' - DATE '2024-02-28'", "2", nullptr},
        {"DATE '2024-02-28' + 1", "2024-02-29 00:00:00", nullptr},
        {"1.5 + DATE '2024-02-28'", "2024-02-29 12:00:00", nullptr},
        {"DATE '2024-01-31' + INTERVAL '1' DAY", "2024-02-01 00:00:00", nullptr},
        {"TIMESTAMP '2024-01-31 23:00:00' + INTERVAL '0 01:30:00.5' DAY TO SECOND", "2024-02-01 00:30:00.500000000",
         nullptr},
        {"DATE '2024-01-31' + INTERVAL '1-1' YEAR TO MONTH", nullptr, "ORA-01839"},
        {"DATE '2024-01-01' - 'x'", nullptr, "ORA-01722"},
        {"CASE WHEN 'ABC' LIKE 'abc' THEN 'yes' ELSE 'no' END", "no", nullptr},
        {"CASE WHEN s LIKE 'A%' THEN 'yes' ELSE 'no' END", "yes", nullptr},
        {"'a' || NULL || 'b'", "ab", nullptr},
        {"s || '-' || (n / 2) || UPPER('x')", "ABC-3.5X", nullptr},
        {"COALESCE(NULL || NULL, 'null')", "null", nullptr},
        // CAST fits the value as a column of the type keeps it, or fails as storing it would.
        {"CAST(1234.56 AS NUMBER(3))", nullptr, "ORA-01438"},
        {"CAST(1234.56 AS NUMBER(6,1))", "1234.6", nullptr},
        {"CAST('x' AS NUMBER)", nullptr, "ORA-01722"},
        {"CAST('zz' AS RAW(2))", nullptr, "ORA-01465"},
        {"RAWTOHEX(CAST('0aff' AS RAW(2)))", "0AFF", nullptr},
        // ROUND and TRUNC of a date give a DATE: TRUNC at midnight (or the unit's start), ROUND the
        // nearest day (month from the 16th, year from July).
        {"TRUNC(TIMESTAMP '2024-02-29 18:30:00')", "2024-02-29 00:00:00", nullptr},
        {"ROUND(TIMESTAMP '2024-02-29 12:00:00')", "2024-03-01 00:00:00", nullptr},
        {"ROUND(TIMESTAMP '2024-02-29 11:59:59')", "2024-02-29 00:00:00", nullptr},
        {"TRUNC(TIMESTAMP '2024-02-29 18:30:00', 'MM')", "2024-02-01 00:00:00", nullptr},
        {"ROUND(DATE '2024-12-16', 'MONTH')", "2025-01-01 00:00:00", nullptr},
        {"ROUND(DATE '2024-07-01', 'YYYY')", "2025-01-01 00:00:00", nullptr},
        {"TRUNC(DATE '2024-07-01', 'Q')", nullptr, "ORA-01821"},  // a format the client does not take
        {"ROUND(2.5)", "3", nullptr},
        {"ROUND(-2.5)", "-3", nullptr},
        {"TRUNC(-2.7)", "-2", nullptr},
        {"ROUND(1234.5678, -2)", "1200", nullptr},
        {"TRUNC(1234.5678, 2)", "1234.56", nullptr},
        {"MOD(7, 0)", "7", nullptr},
        {"MOD(-7, 2)", "-1", nullptr},
        {"MOD(7.5, 2)", "1.5", nullptr},
        {"NVL(NULL, 'x')", "x", nullptr},
        {"NVL(s, 'x')", "ABC", nullptr},
        {"DECODE(n, 7, 'seven', 'other')", "seven", nullptr},
        {"DECODE(NULL, NULL, 'null', 'other')", "null", nullptr},
        {"DECODE(n, 1, 'one')", "<null>", nullptr},
        {"DECODE('a', 1, 'one')", nullptr, "ORA-01722"},
        {"TO_CHAR(0.5)", ".5", nullptr},
        {"TO_CHAR(-0.5)", "-.5", nullptr},
        {"TO_CHAR(n)", "7", nullptr},
        {"TO_CHAR(DATE '2024-02-29')", "29-FEB-24", nullptr},  // NLS_DATE_FORMAT DD-MON-RR
        {"TO_CHAR(TIMESTAMP '2024-02-29 13:05:09.123', 'YYYY-MM-DD HH24:MI:SS.FF3')", "2024-02-29 13:05:09.123", nullptr},
        {"TO_CHAR(DATE '2024-02-29', 'Mon DD YYYY HH12 AM')", "Feb 29 2024 12 AM", nullptr},
        {"TO_CHAR(n, '999')", nullptr, "ORA-01481"},  // number formats are refused
        {"TO_CHAR(DATE '2024-02-09', 'RRRR')", "2024", nullptr},
        {"TO_CHAR(DATE '2024-02-09', 'RR-MM')", "24-02", nullptr},
        // Numeric functions of exact values are exact, to a NUMBER's 38 digits.
        {"FLOOR(10/3)", "3", nullptr},
        {"FLOOR(-10/3)", "-4", nullptr},
        {"CEIL(10/3)", "4", nullptr},
        {"CEIL(-1/3)", "0", nullptr},
        {"SIGN(1/3)", "1", nullptr},
        {"SIGN(-1/3)", "-1", nullptr},
        {"SIGN(0)", "0", nullptr},
        {"ABS(-1/3)", "0.33333333333333333333333333333333333333", nullptr},
        {"FLOOR('x')", nullptr, "ORA-01722"},
        {"POWER(3, 40)", "12157665459056928801", nullptr},
        {"POWER(-2, 3)", "-8", nullptr},
        {"POWER(2, -2)", "0.25", nullptr},
        {"POWER(3, -1)", "0.33333333333333333333333333333333333333", nullptr},
        {"POWER(1/3, 2)", "0.11111111111111111111111111111111111111", nullptr},
        {"POWER(0, 0)", "1", nullptr},
        {"POWER(4, 0.5)", "2", nullptr},
        {"POWER(2, 418.9)", nullptr, "ORA-01426"},  // past a NUMBER's range, through a double
        {"POWER(1.0000000000000000001, 1e20)", "22026.465794806716505944667747880886111", nullptr},
        {"ROUND(15.193, 1.9)", "15.2", nullptr},
        {"TRUNC(15.193, -0.9)", "15", nullptr},
        // Number literals are the exact decimals they write; 1.5f and 1.5d are binary floats.
        {"9.049928810903E17", "904992881090300000", nullptr},
        {"6.2409E29", "624090000000000000000000000000", nullptr},
        {"7.904466E+115 / 1E+115 - 1", "6.904466", nullptr},
        {"1E-131", "0", nullptr},
        {"1E126", nullptr, "ORA-01426"},
        {"1.5f + 1", "2.5", nullptr},
        {"0.1d", "0.1", nullptr},
        {"POWER(10, 126)", nullptr, "ORA-01426"},
        {"POWER(10, -131)", "0", nullptr},
        {"POWER(0, -1)", nullptr, "ORA-01428"},
        {"POWER(-8, 1/3)", nullptr, "ORA-01428"},
        {"MOD(10/3, 1)", "0.3333333333333333333333333333333333333", nullptr},
        {"MOD(-7.5, 2)", "-1.5", nullptr},
        {"REMAINDER(7, 2)", "-1", nullptr},  // 3.5 goes to the even 4
        {"REMAINDER(5, 2)", "1", nullptr},   // 2.5 goes to the even 2
        {"REMAINDER(-11, 4)", "1", nullptr},
        {"REMAINDER(10/3, 1)", "0.3333333333333333333333333333333333333", nullptr},
        {"REMAINDER(7, 0)", nullptr, "ORA-01476"},
        // Powers at the ends of a NUMBER's range and exponents past 64 bits.
        {"POWER(-10, 127)", nullptr, "ORA-01426"},
        {"POWER(-10, 125) / POWER(10, 125)", "-1", nullptr},
        {"POWER(10, -130) * POWER(10, 125) * 100000", "1", nullptr},
        {"POWER(0.1, 131)", "0", nullptr},
        {"POWER(-0.1, 131)", "0", nullptr},
        {"POWER(2, 1000000000000000000000)", nullptr, "ORA-01426"},
        {"POWER(0.5, 1000000000000000000000)", "0", nullptr},
        {"POWER(-1, 1000000000000000000001)", "-1", nullptr},
        {"POWER(-1, -1000000000000000000000)", "1", nullptr},
        {"ROUND(9.9999999999999999999999999999999999999e125, -125)", nullptr, "ORA-01426"},
        {"ROUND(9.9999999999999999999999999999999999999e125, -124)", nullptr, "ORA-01426"},
        {"TRUNC(9.9999999999999999999999999999999999999e125, -125) / POWER(10, 125)", "9", nullptr},
        {"ROUND(1.25e125, -124) / POWER(10, 124)", "13", nullptr},
        {"ROUND(-1.25e125, -124) / POWER(10, 124)", "-13", nullptr},
        {"TRUNC(1.25e125, -124) / POWER(10, 124)", "12", nullptr},
        {"ROUND(-5e-130, 129) * POWER(10, 125) * 10000", "-1", nullptr},
        {"ROUND(-4e-130, 129)", "0", nullptr},
        {"MOD(-7, -2)", "-1", nullptr},
        {"MOD(7, -2)", "1", nullptr},
        {"MOD(-7, 0)", "-7", nullptr},
        {"REMAINDER(-7, 2)", "1", nullptr},
        {"REMAINDER(-5, 2)", "-1", nullptr},
        // SUBSTR counts characters; position 0 is the first, a negative one counts from the end.
        {"SUBSTR('hello', 0, 2)", "he", nullptr},
        {"SUBSTR('hello', 1, 2)", "he", nullptr},
        {"SUBSTR('hello', 2)", "ello", nullptr},
        {"SUBSTR('hello', -3, 2)", "ll", nullptr},
        {"SUBSTR('hello', -7, 2)", "<null>", nullptr},
        {"SUBSTR('hello', 6)", "<null>", nullptr},
        {"SUBSTR('hello', 2, 0)", "<null>", nullptr},
        {"SUBSTR('h\xC3\xA9llo', 2, 2)", "\xC3\xA9l", nullptr},
        {"SUBSTR(s, 2.9, 1.9)", "B", nullptr},
        {"SUBSTR('hello', -5)", "hello", nullptr},
        {"SUBSTR('hello', -6)", "<null>", nullptr},
        {"SUBSTR('hello', -1)", "o", nullptr},
        {"SUBSTR('hello', -2, 5)", "lo", nullptr},
        {"SUBSTR('hello', 0)", "hello", nullptr},
        {"SUBSTR('hello', 2, -1)", "<null>", nullptr},
        {"SUBSTR('hello', 2, 0.9)", "<null>", nullptr},
        {"SUBSTR('hello', NULL)", "<null>", nullptr},
        {"SUBSTR('hello', 2, NULL)", "<null>", nullptr},
        {"SUBSTR('hello', 1, 99999999999999999999)", "hello", nullptr},
        {"SUBSTR('hello', -99999999999999999999, 2)", "<null>", nullptr},
        {"SUBSTR('h\xC3\xA9ll\xE2\x82\xAC', -4, 2)", "\xC3\xA9l", nullptr},
        {"SUBSTR('h\xC3\xA9ll\xE2\x82\xAC', -1)", "\xE2\x82\xAC", nullptr},
        {"SUBSTR('\xF0\x9F\x98\x80x', 2)", "x", nullptr},
        {"SUBSTR('hello', 'x')", nullptr, "ORA-01722"},
        // A CHAR is blank-padded to its length.
        {"LENGTH(CAST('ab' AS CHAR(5)))", "5", nullptr},
        {"CAST('ab' AS CHAR(4)) || '|'", "ab  |", nullptr},
    };
    for (const Case& c : cases) {
        // FROM e, not DUAL, so columns n and s can appear in the expressions.
        std::string sql = std::string("SELECT ") + c.expression + " FROM e";
        OCIStmt* st = nullptr;
        // The statement is prepared directly, because some expressions are refused at prepare
        // rather than at run.
        sword rc = OCIStmtPrepare2(svc, &st, err_, (const OraText*)sql.data(), (ub4)sql.size(), nullptr, 0,
                                   OCI_NTV_SYNTAX, OCI_DEFAULT);
        std::vector<std::string> got;
        if (rc == OCI_SUCCESS) {
            rc = run(st);
            char buf[100];
            sb2 ind = 0;
            ub2 len = 0, rcode = 0;
            OCIDefine* def = nullptr;
            if (rc == OCI_SUCCESS) {
                // The define comes after the execute, because a SELECT runs with zero iterations;
                // each value must fit the 100-byte buffer.
                OCIDefineByPos(st, &def, err_, 1, buf, sizeof buf, SQLT_CHR, &ind, &len, &rcode, OCI_DEFAULT);
                while ((rc = OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT)) == OCI_SUCCESS)
                    got.push_back(ind == -1 ? "<null>" : std::string(buf, len));
                // A clean end of the rows counts as success, leaving rc non-zero only for an error
                // raised while fetching.
                if (rc == OCI_NO_DATA)
                    rc = OCI_SUCCESS;
            }
        }
        std::string error = rc ? errorText() : "";
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        if (c.value) {
            EXPECT_EQ(rc, OCI_SUCCESS) << sql << ": " << error;
            EXPECT_EQ(got, std::vector<std::string>{c.value}) << sql;
        } else {
            // For an expected refusal only the error text's start is compared. A statement that
            // succeeded has an empty error and so fails here.
            EXPECT_EQ(error.substr(0, strlen(c.error)), c.error) << sql;
        }
    }

    // A bound text cast as Rowferry's probe casts it: the server's ORA-01722 and ORA-01438.
    for (const auto& [text, type, error] : {std::tuple<const char*, const char*, const char*>{"x", "NUMBER", "ORA-01722"},
                                            {"1234.56", "NUMBER(3)", "ORA-01438"},
                                            {"zz", "RAW(2)", "ORA-01465"}}) {
        // Each text is bound to :1 and cast. The refusal may come at execute or only with the
        // first row, so both are tried.
        const std::string sql = std::string("SELECT CAST(:1 AS ") + type + ") FROM DUAL";
        OCIStmt* st = prepare(sql);
        OCIBind* bind = nullptr;
        ASSERT_EQ(OCIBindByPos(st, &bind, err_, 1, (void*)text, (sb4)strlen(text), SQLT_CHR, nullptr, nullptr, nullptr, 0,
                               nullptr, OCI_DEFAULT),
                  0);
        sword rc = run(st);
        if (rc == OCI_SUCCESS)
            rc = OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
        EXPECT_EQ(rc, OCI_ERROR) << sql;
        EXPECT_EQ(errorText().substr(0, 9), error) << sql;
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }

    // NULLs are the largest values: last ascending, first descending, unless NULLS says otherwise.
    exec("CREATE TABLE o (v NUMBER(4))");
    // NULL is inserted as a literal, giving three rows: 2, NULL and 1.
    for (const char* v : {"2", "NULL", "1"})
        exec(std::string("INSERT INTO o (v) VALUES (") + v + ")");
    using Rows = std::vector<std::string>;
    // NULLs count as the largest value: last when ascending, first when descending.
    EXPECT_EQ(column("SELECT v FROM o ORDER BY v"), (Rows{"1", "2", "<null>"}));
    EXPECT_EQ(column("SELECT v FROM o ORDER BY v DESC"), (Rows{"<null>", "2", "1"}));
    EXPECT_EQ(column("SELECT v FROM o ORDER BY v NULLS FIRST"), (Rows{"<null>", "1", "2"}));
    // NVL maps the NULL to 0, putting it last when descending, and the second key breaks no tie
    // here.
    EXPECT_EQ(column("SELECT v FROM o ORDER BY NVL(v, 0) DESC, v"), (Rows{"2", "1", "<null>"}));
    // MINUS removes the 2 but keeps the NULL row, and ORDER BY 1 sorts by the first column.
    EXPECT_EQ(column("SELECT v FROM o MINUS SELECT 2 FROM DUAL ORDER BY 1"), (Rows{"1", "<null>"}));

    // ORA-02291 means the parent key is missing; ORA-02292 means child rows still refer to the
    // parent.
    exec("CREATE TABLE parent (id NUMBER(4) PRIMARY KEY)");
    exec("CREATE TABLE child (id NUMBER(4), pid NUMBER(4) REFERENCES parent (id))");
    exec("INSERT INTO parent (id) VALUES (1)");
    exec("INSERT INTO child (id, pid) VALUES (1, 1)");
    const std::pair<const char*, const char*> refused[] = {
        {"INSERT INTO child (id, pid) VALUES (2, 9)", "ORA-02291"},
        {"UPDATE child SET pid = 9", "ORA-02291"},
        {"DELETE FROM parent", "ORA-02292"},
    };
    for (const auto& [sql, code] : refused) {
        OCIStmt* st = prepare(sql);
        EXPECT_EQ(run(st), OCI_ERROR) << sql;
        EXPECT_EQ(errorText().substr(0, 9), code) << sql;
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // The refused UPDATE left the child pointing at parent 1.
    EXPECT_EQ(column("SELECT pid FROM child"), std::vector<std::string>{"1"});
}

}  // namespace

namespace {

// A result column as described, and the first column's values read into a buffer of the size
// described for it (4000 bytes for a type of no text size).
struct Described {
    // The column's name as described and its code, size, precision and scale, compared as a whole
    // against the expected describe.
    std::string name;
    ub2 code, size, precision;
    sb1 scale;
    // The defaulted equality compares all five members, so one mismatch anywhere fails the case.
    bool operator==(const Described&) const = default;
};

// The scale is printed through int because sb1 would otherwise print as a character.
std::ostream& operator<<(std::ostream& out, const Described& d) {
    return out << d.name << " " << d.code << "(" << d.size << ", " << d.precision << ", " << (int)d.scale << ")";
}

// Set operations, CASE, subqueries, aggregates and operators over each kind of column: each result
// column is described with the type that holds every value it may have and named by its text as
// written; whatever it holds reads whole into a buffer of the described size. Kinds that do not meet
// are refused with the server's error.
TEST_F(OciClient, ResultColumnsTakeTheTypeThatHoldsEveryValue) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE u1 (k VARCHAR2(3), c CHAR(3), n NUMBER(5,2), i NUMBER(10), d DATE, ts TIMESTAMP(3), "
         "tz TIMESTAMP WITH TIME ZONE, r RAW(4), cl CLOB, bd BINARY_DOUBLE, ds INTERVAL DAY TO SECOND, "
         "nv NVARCHAR2(5))");
    exec("INSERT INTO u1 VALUES ('abc', 'xy', 1.25, 7, DATE '2024-05-05', TIMESTAMP '2024-05-05 10:11:12.125', "
         "TIMESTAMP '2024-05-05 10:00:00 +02:00', HEXTORAW('0102'), 'clob text', 2.5, "
         "INTERVAL '1 02:03:04' DAY TO SECOND, 'nv')");
    // The describe of a NUMBER of no declared precision: code 2, size 22, precision 0, scale -127,
    // as in the first describe test.
    const Described number{"", 2, 22, 0, -127};
    // The lambda copies the describe and renames it, because the name is what differs between
    // uses.
    auto as = [](Described d, const char* name) {
        d.name = name;
        return d;
    };
    struct Case {
        const char* sql;
        Described column;  // the first column; its name empty: refused with error
        std::vector<std::string> values;  // empty: not read
        const char* error;
    };
    // Worked cases. VARCHAR2(3) joined with a 29-character literal is described with size 29. DATE
    // with TIMESTAMP is a TIMESTAMP of precision 9. NVARCHAR2(5) with VARCHAR2 takes 20 bytes,
    // four a character. NUMBER(5,2) with NUMBER(10) becomes a plain NUMBER. k || n needs 4000
    // bytes, because a number's text has no declared size. A CASE takes its widest branch, 11
    // bytes. An expression is named by its text in upper case with the blanks removed, while a
    // quoted alias keeps its case.
    const Case cases[] = {
        {"SELECT k FROM u1 UNION ALL SELECT 'a much longer text than three' FROM DUAL",
         {"K", 1, 29, 0, 0},
         {"abc", "a much longer text than three"},
         nullptr},
        {"SELECT d FROM u1 UNION ALL SELECT TIMESTAMP '2024-05-05 10:11:12.5' FROM DUAL",
         {"D", 187, 11, 9, 0},
         {"2024-05-05 00:00:00", "2024-05-05 10:11:12.500000000"},
         nullptr},
        {"SELECT MAX(d) FROM u1", {"MAX(D)", 12, 7, 0, 0}, {"2024-05-05 00:00:00"}, nullptr},
        {"SELECT c FROM u1 UNION SELECT c FROM u1", {"C", 96, 3, 0, 0}, {"xy "}, nullptr},
        {"SELECT c FROM u1 UNION ALL SELECT 'abcd' FROM DUAL", {"C", 1, 4, 0, 0}, {"xy ", "abcd"}, nullptr},
        {"SELECT nv FROM u1 UNION ALL SELECT k FROM u1", {"NV", 1, 20, 0, 0}, {"nv", "abc"}, nullptr},
        {"SELECT n FROM u1 UNION ALL SELECT n FROM u1", {"N", 2, 22, 5, 2}, {}, nullptr},
        {"SELECT n FROM u1 UNION ALL SELECT i FROM u1", as(number, "N"), {"1.25", "7"}, nullptr},
        {"SELECT i FROM u1 UNION ALL SELECT bd FROM u1", {"I", 101, 8, 0, 0}, {}, nullptr},
        {"SELECT ts FROM u1 UNION ALL SELECT tz FROM u1", {"TS", 188, 13, 6, 0}, {}, nullptr},
        {"SELECT r FROM u1 UNION ALL SELECT HEXTORAW('010203040506') FROM DUAL", {"R", 23, 6, 0, 0}, {}, nullptr},
        {"SELECT ds FROM u1 UNION ALL SELECT INTERVAL '3 00:00:00' DAY TO SECOND FROM DUAL", {"DS", 190, 11, 9, 9}, {},
         nullptr},
        {"SELECT cl FROM u1 UNION ALL SELECT k FROM u1", {"CL", 112, 4000, 0, 0}, {}, nullptr},
        {"SELECT k FROM u1 UNION SELECT n FROM u1", {}, {},
         "ORA-01790: expression must have same datatype as corresponding expression"},
        {"SELECT d FROM u1 UNION ALL SELECT r FROM u1", {}, {}, "ORA-01790"},
        {"SELECT * FROM (SELECT k FROM u1 UNION ALL SELECT 'a longer one' FROM DUAL) ORDER BY 1",
         {"K", 1, 12, 0, 0},
         {"a longer one", "abc"},
         nullptr},
        {"SELECT q.e FROM (SELECT d + 1 AS e FROM u1 UNION SELECT ts FROM u1) q WHERE q.e IS NOT NULL",
         {"E", 187, 11, 3, 0},
         {},
         nullptr},
        {"SELECT * FROM (SELECT i * 2 FROM u1)", as(number, "I*2"), {"14"}, nullptr},
        {"WITH w AS (SELECT k, d FROM u1) SELECT d FROM w UNION ALL SELECT ts FROM u1", {"D", 187, 11, 3, 0}, {},
         nullptr},
        // Operators, named by their text without blanks.
        {"SELECT d - 1 FROM u1", {"D-1", 12, 7, 0, 0}, {}, nullptr},
        {"SELECT d -   d FROM u1", as(number, "D-D"), {"0"}, nullptr},
        {"SELECT n / 3 FROM u1", as(number, "N/3"), {}, nullptr},
        {"SELECT -n FROM u1", as(number, "-N"), {"-1.25"}, nullptr},
        {"SELECT ts + INTERVAL '1' DAY FROM u1", {"TS+INTERVAL'1'DAY", 187, 11, 3, 0}, {}, nullptr},
        {"SELECT k || c || 'x' FROM u1", {"K||C||'X'", 1, 7, 0, 0}, {"abcxy x"}, nullptr},
        {"SELECT k || n FROM u1", {"K||N", 1, 4000, 0, 0}, {"abc1.25"}, nullptr},
        {"SELECT cl || k FROM u1", {"CL||K", 112, 4000, 0, 0}, {}, nullptr},
        // CASE, subqueries and functions.
        {"SELECT CASE WHEN i > 0 THEN k ELSE 'longer text' END FROM u1",
         {"CASEWHENI>0THENKELSE'LONGERTEXT'END", 1, 11, 0, 0},
         {"abc"},
         nullptr},
        {"SELECT CASE i WHEN 7 THEN d ELSE ts END AS e FROM u1", {"E", 187, 11, 3, 0}, {}, nullptr},
        {"SELECT CASE WHEN i > 0 THEN 1 ELSE 'a' END FROM u1", {}, {},
         "ORA-00932: inconsistent datatypes: expected NUMBER got CHAR"},
        {"SELECT (SELECT MAX(ts) FROM u1) latest FROM DUAL", {"LATEST", 187, 11, 3, 0}, {}, nullptr},
        {"SELECT (SELECT k FROM u1) || ' long suffix' FROM DUAL", {"(SELECTKFROMU1)||'LONGSUFFIX'", 1, 15, 0, 0},
         {"abc long suffix"}, nullptr},
        {"SELECT COUNT(*) FROM u1", as(number, "COUNT(*)"), {"1"}, nullptr},
        {"SELECT SUM(bd) FROM u1", {"SUM(BD)", 101, 8, 0, 0}, {}, nullptr},
        // Number literals: NUMBER, also with an exponent; binary ones as their suffix says.
        {"SELECT 1.5E3 FROM DUAL", as(number, "1.5E3"), {"1500"}, nullptr},
        {"SELECT 2.5d FROM DUAL", {"2.5D", 101, 8, 0, 0}, {"2.5"}, nullptr},
        {"SELECT 1.5f * 2 FROM DUAL", {"1.5F*2", 100, 4, 0, 0}, {"3"}, nullptr},
        {"SELECT UPPER(k) FROM u1", {"UPPER(K)", 1, 3, 0, 0}, {"ABC"}, nullptr},
        {"SELECT SUBSTR(cl, 1, 4) FROM u1", {"SUBSTR(CL,1,4)", 112, 4000, 0, 0}, {"clob"}, nullptr},
        {"SELECT COALESCE(k, 'none of it') FROM u1", {"COALESCE(K,'NONEOFIT')", 1, 10, 0, 0}, {"abc"}, nullptr},
        {"SELECT CAST(i AS VARCHAR2(12)) AS \"Mixed Case\" FROM u1", {"Mixed Case", 1, 12, 0, 0}, {"7"}, nullptr},
        {"SELECT u1.k x FROM u1", {"X", 1, 3, 0, 0}, {"abc"}, nullptr},
        // Casts to date-time and interval types: the value as a column of the type keeps it.
        {"SELECT CAST(ts AS DATE) FROM u1", {"CAST(TSASDATE)", 12, 7, 0, 0}, {"2024-05-05 10:11:12"}, nullptr},
        {"SELECT CAST(d AS TIMESTAMP(3)) FROM u1", {"CAST(DASTIMESTAMP(3))", 187, 11, 3, 0},
         {"2024-05-05 00:00:00.000000000"}, nullptr},
        {"SELECT CAST('1-2' AS INTERVAL YEAR TO MONTH) FROM DUAL", {"CAST('1-2'ASINTERVALYEARTOMONTH)", 189, 5, 2, 0},
         {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        OCIStmt* st = prepare(c.sql);
        ASSERT_NE(st, nullptr);
        sword rc = run(st);
        // An empty expected name marks a statement that must be refused at execute.
        if (!c.column.name.size()) {
            EXPECT_EQ(rc, OCI_ERROR);
            EXPECT_EQ(errorText().substr(0, strlen(c.error)), c.error);
            OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
            continue;
        }
        ASSERT_EQ(rc, 0) << errorText();
        void* param = nullptr;
        ASSERT_EQ(OCIParamGet(st, OCI_HTYPE_STMT, err_, &param, 1), 0);
        Described got{};
        OraText* name = nullptr;
        ub4 len = 0, size = 0;
        OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, err_);
        got.name.assign((const char*)name, len);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &got.code, &size, OCI_ATTR_DATA_TYPE, err_);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &got.size, &size, OCI_ATTR_DATA_SIZE, err_);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &got.precision, &size, OCI_ATTR_PRECISION, err_);
        OCIAttrGet(param, OCI_DTYPE_PARAM, &got.scale, &size, OCI_ATTR_SCALE, err_);
        EXPECT_EQ(got, c.column);
        // Text types are read into exactly their described size, anything else into 4000 bytes. A
        // value longer than its describe would be cut and end the fetch with
        // OCI_SUCCESS_WITH_INFO.
        std::vector<char> buf(got.code == SQLT_CHR || got.code == SQLT_AFC ? got.size : 4000);
        sb2 ind = 0;
        ub2 length = 0, rcode = 0;
        OCIDefine* def = nullptr;
        ASSERT_EQ(OCIDefineByPos(st, &def, err_, 1, buf.data(), (sb4)buf.size(), SQLT_CHR, &ind, &length, &rcode,
                                 OCI_DEFAULT),
                  0);
        std::vector<std::string> values;
        while ((rc = OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT)) == OCI_SUCCESS)
            values.push_back(ind == -1 ? "<null>" : std::string(buf.data(), length));
        EXPECT_EQ(rc, OCI_NO_DATA) << errorText();  // no value was cut
        // An empty list of values means only the describe is checked.
        if (!c.values.empty()) {
            EXPECT_EQ(values, c.values);
        }
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
}

}  // namespace

namespace {

// TIMESTAMP values compare by their value, TIMESTAMP WITH TIME ZONE values by their instant (10:00
// +02:00 is 08:00 +00:00) and keep their offset; literals and binds alike. A zoned value stored in a
// TIMESTAMP keeps the time of day it has in its own zone and no zone.
TEST_F(OciClient, TimeStampsCompareByValueAndZonedOnesByInstant) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    // UNIQUE on both time stamp columns lets the last part test equality through the constraint.
    exec("CREATE TABLE tt (id NUMBER(4), ts TIMESTAMP UNIQUE, tz TIMESTAMP WITH TIME ZONE UNIQUE, d DATE)");
    // Row 1's zoned value is 08:00 at +00:00, and row 2's is 09:00. Row 3, bound below, is 23:30
    // at +05:00, which is 18:30 at +00:00, so ORDER BY tz gives 1, 2, 3.
    exec("INSERT INTO tt VALUES (1, TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-01 10:00:00 +02:00', "
         "DATE '2024-01-01')");
    exec("INSERT INTO tt VALUES (2, TIMESTAMP '2024-01-01 09:30:00.5', TIMESTAMP '2024-01-01 09:00:00 +00:00', "
         "DATE '2023-12-31')");
    // A zoned value bound into both columns.
    OCIDateTime* zoned = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&zoned, OCI_DTYPE_TIMESTAMP_TZ, 0, nullptr), 0);
    // The same zoned value is bound into ts and into tz. ts keeps the 23:30 with no zone, while tz
    // keeps the +05:00.
    ASSERT_EQ(OCIDateTimeConstruct(nullptr, err_, zoned, 2024, 1, 1, 23, 30, 0, 0, (OraText*)"+05:00", 6), 0);
    OCIStmt* ins = prepare("INSERT INTO tt (id, ts, tz) VALUES (3, :1, :2)");
    OCIBind* b1 = nullptr;
    OCIBind* b2 = nullptr;
    // A time stamp is bound by the address of its descriptor pointer, with the pointer's size.
    ASSERT_EQ(OCIBindByPos(ins, &b1, err_, 1, &zoned, sizeof zoned, SQLT_TIMESTAMP_TZ, nullptr, nullptr, nullptr, 0,
                           nullptr, OCI_DEFAULT),
              0);
    ASSERT_EQ(OCIBindByPos(ins, &b2, err_, 2, &zoned, sizeof zoned, SQLT_TIMESTAMP_TZ, nullptr, nullptr, nullptr, 0,
                           nullptr, OCI_DEFAULT),
              0);
    ASSERT_EQ(run(ins), 0) << errorText();
    OCIStmtRelease(ins, err_, nullptr, 0, OCI_DEFAULT);
    exec("COMMIT");

    struct Case {
        const char* sql;
        std::vector<std::string> rows;
    };
    // Worked cases. 03:00 at -05:00 is row 1's 08:00 at +00:00. The MAX of rows 1 and 2 is row 2,
    // the later instant, though its wall time is the earlier one. 06:00 at -03:00 is 09:00 at
    // +00:00, one hour after row 1, so the difference times 24 is -1. 04:00 at -05:00 equals row
    // 2, so the UNION adds no row and the counts stay 3.
    const Case cases[] = {
        {"SELECT id FROM tt WHERE ts = TIMESTAMP '2024-01-01 10:00:00'", {"1"}},
        {"SELECT id FROM tt WHERE ts = TIMESTAMP '2024-01-01 09:30:00.500'", {"2"}},
        {"SELECT id FROM tt WHERE tz = TIMESTAMP '2024-01-01 08:00:00 +00:00'", {"1"}},
        {"SELECT id FROM tt WHERE TIMESTAMP '2024-01-01 03:00:00 -05:00' = tz", {"1"}},
        {"SELECT id FROM tt WHERE tz > TIMESTAMP '2024-01-01 08:30:00 +00:00' ORDER BY id", {"2", "3"}},
        {"SELECT id FROM tt ORDER BY tz", {"1", "2", "3"}},
        {"SELECT id FROM tt ORDER BY tz DESC", {"3", "2", "1"}},
        {"SELECT MAX(tz) FROM tt WHERE id < 3", {"2024-01-01 09:00:00.000000000 +00:00"}},
        {"SELECT MIN(tz) FROM tt", {"2024-01-01 10:00:00.000000000 +02:00"}},
        {"SELECT ts FROM tt WHERE id = 3", {"2024-01-01 23:30:00.000000000"}},
        {"SELECT tz FROM tt WHERE id = 3", {"2024-01-01 23:30:00.000000000 +05:00"}},
        {"SELECT id FROM tt WHERE d = TIMESTAMP '2024-01-01 00:00:00'", {"1"}},
        {"SELECT (tz - TIMESTAMP '2024-01-01 06:00:00 -03:00') * 24 FROM tt WHERE id = 1", {"-1"}},
        {"SELECT COUNT(*) FROM DUAL WHERE TIMESTAMP '2024-01-01 10:00:00 +02:00' = TIMESTAMP '2024-01-01 08:00:00 +00:00'",
         {"1"}},
        {"SELECT COUNT(DISTINCT tz) FROM tt UNION ALL SELECT COUNT(*) FROM (SELECT tz FROM tt UNION "
         "SELECT TIMESTAMP '2024-01-01 04:00:00 -05:00' FROM DUAL)",
         {"3", "3"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(column(c.sql), c.rows) << c.sql;

    // A plain time stamp bound finds its row.
    OCIDateTime* plain = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&plain, OCI_DTYPE_TIMESTAMP, 0, nullptr), 0);
    // The plain value 09:30:00.5 matches row 2's ts exactly.
    ASSERT_EQ(OCIDateTimeConstruct(nullptr, err_, plain, 2024, 1, 1, 9, 30, 0, 500000000, nullptr, 0), 0);
    OCIStmt* sel = prepare("SELECT id FROM tt WHERE ts = :1 OR tz = :2 ORDER BY id");
    // The zoned descriptor, no longer needed for the insert, is rebuilt for the query as 13:00 at
    // +05:00.
    ASSERT_EQ(OCIDateTimeConstruct(nullptr, err_, zoned, 2024, 1, 1, 13, 0, 0, 0, (OraText*)"+05:00", 6), 0);
    ASSERT_EQ(OCIBindByPos(sel, &b1, err_, 1, &plain, sizeof plain, SQLT_TIMESTAMP, nullptr, nullptr, nullptr, 0,
                           nullptr, OCI_DEFAULT),
              0);
    ASSERT_EQ(OCIBindByPos(sel, &b2, err_, 2, &zoned, sizeof zoned, SQLT_TIMESTAMP_TZ, nullptr, nullptr, nullptr, 0,
                           nullptr, OCI_DEFAULT),
              0);
    ASSERT_EQ(run(sel), 0) << errorText();
    int32_t id = 0;
    OCIDefine* def = nullptr;
    // The id is defined as a four-byte integer, so no text conversion is involved.
    ASSERT_EQ(OCIDefineByPos(sel, &def, err_, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT), 0);
    std::vector<int32_t> ids;
    while (OCIStmtFetch2(sel, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT) == OCI_SUCCESS)
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));  // 13:00 +05:00 is row 1's 08:00 +00:00
    OCIStmtRelease(sel, err_, nullptr, 0, OCI_DEFAULT);
    OCIDescriptorFree(plain, OCI_DTYPE_TIMESTAMP);
    OCIDescriptorFree(zoned, OCI_DTYPE_TIMESTAMP_TZ);

    // UNIQUE holds across offsets and spellings; nothing is stored.
    for (const char* sql :
         {"INSERT INTO tt (id, tz) VALUES (4, TIMESTAMP '2024-01-01 11:00:00 +02:00')",
          "INSERT INTO tt (id, ts) VALUES (4, TIMESTAMP '2024-01-01 10:00:00.000')"}) {
        // 11:00 at +02:00 is row 2's instant, and 10:00:00.000 is row 1's ts. Both are refused
        // with ORA-00001.
        OCIStmt* st = prepare(sql);
        EXPECT_EQ(run(st), OCI_ERROR) << sql;
        EXPECT_EQ(errorText().substr(0, 9), "ORA-00001") << sql;
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // Neither refused insert stored anything, so the count stays at 3.
    EXPECT_EQ(column("SELECT COUNT(*) FROM tt"), std::vector<std::string>{"3"});
}

// Lengths beyond a type's are refused when the column is defined, as the server refuses them.
TEST_F(OciClient, LengthsBeyondTheTypesAreRefused) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    struct Case {
        const char* sql;
        bool taken;
    };
    // The lengths accepted are those of the one CREATE TABLE marked as taken: VARCHAR2 to 4000,
    // counting characters too, RAW to 2000, CHAR to 2000, NVARCHAR2 to 2000 and NCHAR to 1000.
    // Each case one past these is refused.
    const Case cases[] = {
        {"CREATE TABLE l1 (v VARCHAR2(32767 CHAR))", false}, {"CREATE TABLE l1 (v VARCHAR2(5000))", false},
        {"CREATE TABLE l1 (r RAW(32767))", false},           {"CREATE TABLE l1 (c CHAR(2001))", false},
        {"CREATE TABLE l1 (n NVARCHAR2(2001))", false},      {"CREATE TABLE l1 (n NCHAR(1001))", false},
        {"SELECT CAST(dummy AS VARCHAR2(4001)) FROM DUAL", false},
        {"CREATE TABLE l1 (v VARCHAR2(4000 CHAR), r RAW(2000), c CHAR(2000 BYTE), n NVARCHAR2(2000), nc NCHAR(1000))",
         true},
        {"ALTER TABLE l1 ADD (w VARCHAR2(4001))", false},
    };
    for (const Case& c : cases) {
        OCIStmt* st = nullptr;
        // The statement is prepared directly, because a refused length may stop it at prepare.
        sword rc = OCIStmtPrepare2(svc, &st, err_, (const OraText*)c.sql, (ub4)strlen(c.sql), nullptr, 0,
                                   OCI_NTV_SYNTAX, OCI_DEFAULT);
        if (rc == OCI_SUCCESS)
            rc = run(st);
        if (c.taken) {
            EXPECT_EQ(rc, OCI_SUCCESS) << c.sql << ": " << errorText();
        } else {
            EXPECT_EQ(rc, OCI_ERROR) << c.sql;
            EXPECT_EQ(errorText(), "ORA-00910: specified length too long for its datatype\n") << c.sql;
        }
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // Only the accepted CREATE made L1, and the refused ALTER left it in place.
    EXPECT_EQ(column("SELECT COUNT(*) FROM USER_TABLES WHERE TABLE_NAME = 'L1'"), std::vector<std::string>{"1"});
}

// A session open while another drops a table and makes it again with more columns sees the new
// columns, as every session of the server does.
TEST_F(OciClient, SecondSessionSeesTheNewTable) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE w (a NUMBER(4))");
    exec("INSERT INTO w (a) VALUES (1)");
    // The commit lets the second session see the row; its status is not checked.
    OCITransCommit(svc, err_, OCI_DEFAULT);
    EXPECT_EQ(column("SELECT a FROM w"), std::vector<std::string>{"1"});
    // The other session, on handles of its own.
    OCIServer* srv2 = nullptr;
    OCISvcCtx* svc2 = nullptr;
    OCISession* ses2 = nullptr;
    // The second session's handles share the environment and err_, so errorText reports its errors
    // as well.
    OCIHandleAlloc(env, (void**)&srv2, OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, (void**)&svc2, OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, (void**)&ses2, OCI_HTYPE_SESSION, 0, nullptr);
    ASSERT_EQ(OCIServerAttach(srv2, err_, (const OraText*)store.data(), (sb4)store.size(), OCI_DEFAULT), 0);
    OCIAttrSet(svc2, OCI_HTYPE_SVCCTX, srv2, 0, OCI_ATTR_SERVER, err_);
    OCIAttrSet(ses2, OCI_HTYPE_SESSION, (void*)"scott", 5, OCI_ATTR_USERNAME, err_);
    OCIAttrSet(ses2, OCI_HTYPE_SESSION, (void*)"Tiger#1", 7, OCI_ATTR_PASSWORD, err_);
    ASSERT_EQ(OCISessionBegin(svc2, err_, ses2, OCI_CRED_RDBMS, OCI_DEFAULT), 0) << errorText();
    OCIAttrSet(svc2, OCI_HTYPE_SVCCTX, ses2, 0, OCI_ATTR_SESSION, err_);
    // run2 executes with one iteration, since only non-SELECT statements are given to it, and
    // commits on success. It returns "" on success, else the whole error text.
    auto run2 = [&](const std::string& sql) {
        OCIStmt* st = nullptr;
        sword rc = OCIStmtPrepare2(svc2, &st, err_, (const OraText*)sql.data(), (ub4)sql.size(), nullptr, 0,
                                   OCI_NTV_SYNTAX, OCI_DEFAULT);
        if (rc == OCI_SUCCESS)
            rc = OCIStmtExecute(svc2, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
        std::string error = rc ? errorText() : "";
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        if (rc == OCI_SUCCESS)
            OCITransCommit(svc2, err_, OCI_DEFAULT);
        return error;
    };
    // Before the change, the second session writes into the old table.
    EXPECT_EQ(run2("INSERT INTO w (a) VALUES (2)"), "");
    // The first session replaces w with a table of three columns and commits.
    exec("DROP TABLE w");
    exec("CREATE TABLE w (a NUMBER(4), b VARCHAR2(3), d DATE)");
    OCITransCommit(svc, err_, OCI_DEFAULT);
    EXPECT_EQ(run2("INSERT INTO w (a, b, d) VALUES (3, 'abc', DATE '2024-02-29')"), "");
    // The second session fits values to the new definition, VARCHAR2(3) and NUMBER(4), not to the
    // old one.
    EXPECT_EQ(run2("INSERT INTO w (a, b) VALUES (4, 'abcd')").substr(0, 9), "ORA-12899");
    EXPECT_EQ(run2("INSERT INTO w (a) VALUES (12345)").substr(0, 9), "ORA-01438");
    // Only row 3's 'abc' is there. The refused inserts kept nothing, and the earlier rows went
    // with the dropped table.
    EXPECT_EQ(column("SELECT b FROM w"), std::vector<std::string>{"abc"});
    // These handles are ended and freed here, because logoff knows only the fixture's own handles.
    EXPECT_EQ(OCISessionEnd(svc2, err_, ses2, OCI_DEFAULT), 0);
    EXPECT_EQ(OCIServerDetach(srv2, err_, OCI_DEFAULT), 0);
    OCIHandleFree(ses2, OCI_HTYPE_SESSION);
    OCIHandleFree(svc2, OCI_HTYPE_SVCCTX);
    OCIHandleFree(srv2, OCI_HTYPE_SERVER);
}

// CREATE TABLE ... AS SELECT gives the new table the query's column types, fitted as those of
// CREATE TABLE: the server makes DATE, TIMESTAMP WITH TIME ZONE, CHAR(3) and NUMBER(3) columns of
// such columns, and refuses an expression without an alias (ORA-00998).
TEST_F(OciClient, TableFromAQueryTakesTheColumnTypes) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0);
    exec("CREATE TABLE src (d DATE, tz TIMESTAMP(3) WITH TIME ZONE, c CHAR(3), n NUMBER(3), v VARCHAR2(5), "
         "ds INTERVAL DAY(3) TO SECOND(2))");
    exec("INSERT INTO src VALUES (DATE '2024-02-29', TIMESTAMP '2024-02-29 10:00:00.123 +02:00', 'ab', 7, 'xyz', "
         "INTERVAL '1 02:03:04.5' DAY TO SECOND)");
    // The alias twice names the computed column, which CREATE TABLE AS SELECT requires.
    exec("CREATE TABLE dst AS SELECT d, tz, c, n, v, ds, n * 2 AS twice FROM src WHERE n > 0");
    using Rows = std::vector<std::string>;
    // A NULL catalogue field joins as nothing, leaving its two blanks side by side. For example,
    // DATE has no precision or scale and a CHAR_LENGTH of 0, giving "DATE   0".
    EXPECT_EQ(column("SELECT DATA_TYPE || ' ' || DATA_PRECISION || ' ' || DATA_SCALE || ' ' || CHAR_LENGTH FROM "
                     "USER_TAB_COLUMNS WHERE TABLE_NAME = 'DST' ORDER BY COLUMN_ID"),
              (Rows{"DATE   0", "TIMESTAMP(3) WITH TIME ZONE  3 0", "CHAR   3", "NUMBER 3 0 0", "VARCHAR2   5",
                    "INTERVAL DAY(3) TO SECOND(2)   0", "NUMBER   0"}));
    // The CHAR column keeps its padding to three, and the zoned time stamp keeps its offset.
    EXPECT_EQ(column("SELECT c || '|' || d || '|' || tz || '|' || ds FROM dst"),
              (Rows{"ab |2024-02-29 00:00:00|2024-02-29 10:00:00.123000000 +02:00|+1 02:03:04.500000000"}));
    struct Case {
        const char* sql;
        const char* error;
    };
    // The new table's columns refuse values as the source's would. A computed column without an
    // alias, and an existing name, are refused too.
    const Case refused[] = {
        {"INSERT INTO dst (n) VALUES (1234)", "ORA-01438"},
        {"INSERT INTO dst (c) VALUES ('abcd')", "ORA-12899"},
        {"INSERT INTO dst (d) VALUES ('garbage')", "ORA-01858"},
        {"CREATE TABLE e1 AS SELECT n + 1 FROM src", "ORA-00998"},
        {"CREATE TABLE dst AS SELECT n FROM src", "ORA-00955"},
    };
    for (const Case& c : refused) {
        OCIStmt* st = prepare(c.sql);
        EXPECT_EQ(run(st), OCI_ERROR) << c.sql;
        EXPECT_EQ(errorText().substr(0, 9), c.error) << c.sql;
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // The refused inserts added no row to dst.
    EXPECT_EQ(column("SELECT COUNT(*) FROM dst"), Rows{"1"});
    EXPECT_TRUE(column("SELECT TABLE_NAME FROM USER_TABLES WHERE TABLE_NAME = 'E1'").empty());
    // Every column of the source, as its catalogue tells it.
    exec("CREATE TABLE all_of AS SELECT * FROM src");
    const std::string described = "SELECT COLUMN_NAME || ' ' || DATA_TYPE || ' ' || DATA_LENGTH || ' ' || DATA_PRECISION || "
                                  "' ' || DATA_SCALE FROM USER_TAB_COLUMNS WHERE TABLE_NAME = '";
    // A copy made with * has catalogue rows equal to the source's.
    EXPECT_EQ(column(described + "ALL_OF' ORDER BY COLUMN_ID"), column(described + "SRC' ORDER BY COLUMN_ID"));
    EXPECT_EQ(column("SELECT c || '|' || n FROM all_of"), Rows{"ab |7"});
}

}  // namespace

// Month names are padded with blanks to the longest in every case of the element; FF is refused for
// a DATE (which has no fraction) and written for a TIMESTAMP. A date takes days beside * and /, and
// is no number to multiply or negate.
TEST_F(OciClient, DateFormatsPadMonthsAndRefuseFractionsOfDates) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    exec("CREATE TABLE cal (d DATE, ts TIMESTAMP(3))");
    exec("INSERT INTO cal VALUES (DATE '2024-05-07', TIMESTAMP '2024-05-07 10:20:30.125')");
    // 'Month' pads the name to nine characters in each capitalisation, so "May" gets six blanks;
    // 'Mon' is not padded.
    EXPECT_EQ(column("SELECT TO_CHAR(d, 'Month') || '|' || TO_CHAR(d, 'month') || '|' || TO_CHAR(d, 'MONTH') || '|' || "
                     "TO_CHAR(d, 'Mon') FROM cal"),
              std::vector<std::string>{"May      |may      |MAY      |May"});
    EXPECT_EQ(column("SELECT TO_CHAR(ts, 'HH24:MI:SS.FF3') FROM cal"), std::vector<std::string>{"10:20:30.125"});
    // 1 * 2 is taken first, so the date goes back two days.
    EXPECT_EQ(column("SELECT d - 1 * 2 FROM cal"), std::vector<std::string>{"2024-05-05 00:00:00"});
    // Multiplying or negating a DATE is refused with ORA-00932.
    for (const char* sql : {"SELECT d * 2 FROM cal", "SELECT -d FROM cal"}) {
        OCIStmt* st = prepare(sql);
        EXPECT_EQ(run(st), OCI_ERROR) << sql;
        EXPECT_EQ(errorText().substr(0, 10), "ORA-00932:") << sql;
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // FF3 asks for a fraction that a DATE does not have, so it is refused with ORA-01821.
    OCIStmt* st = prepare("SELECT TO_CHAR(d, 'FF3') FROM cal");
    EXPECT_EQ(run(st), OCI_ERROR);
    EXPECT_EQ(errorText().substr(0, 10), "ORA-01821:");
    OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
}

// The server's year -1 is 1 BC, the calendar's year 0: -1, -5, -101, -401 and -4709 are leap years
// of the Julian calendar, -4 is not, and no year 0 lies between -1 and 1. Literals, arithmetic and
// binds alike.
TEST_F(OciClient, YearsBeforeChristAreLeapAsTheCalendarHasThem) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    struct Case {
        const char* expr;
        const char* value;  // nullptr: refused with error
        const char* error;
    };
    // Worked cases. Year -1 is the calendar's year 0, which is divisible by 4, so it is leap; -5
    // is the calendar's -4, also leap, while -4 is the calendar's -3, which is not. One day after
    // -0001-12-31 is 0001-01-01. From -0001-01-01 to 0001-01-01 is 366 days, because year -1 is
    // leap. Four years after -0001-02-29 is 0004-02-29, while three years lands in year 3, which
    // has no February 29. YYYY writes the year with no sign.
    const Case cases[] = {
        {"DATE '-0001-02-29'", "-0001-02-29 00:00:00", nullptr},
        {"DATE '-0005-02-29'", "-0005-02-29 00:00:00", nullptr},
        {"DATE '-0401-02-29'", "-0401-02-29 00:00:00", nullptr},
        {"DATE '-4709-02-29'", "-4709-02-29 00:00:00", nullptr},
        {"DATE '0004-02-29'", "0004-02-29 00:00:00", nullptr},
        {"DATE '0400-02-29'", "0400-02-29 00:00:00", nullptr},
        {"DATE '-0004-02-29'", nullptr, "ORA-01847:"},
        {"TIMESTAMP '-0004-02-29 10:00:00'", nullptr, "ORA-01847:"},
        {"DATE '-0101-02-29'", "-0101-02-29 00:00:00", nullptr},  // Julian: every fourth year
        {"DATE '-4712-02-29'", nullptr, "ORA-01847:"},
        {"DATE '0100-02-29'", "0100-02-29 00:00:00", nullptr},
        {"DATE '1700-02-29'", nullptr, "ORA-01847:"},  // Gregorian from 1582-10-15
        {"DATE '1582-10-10'", nullptr, "ORA-01847:"},
        {"DATE '0000-01-01'", nullptr, "ORA-01841:"},
        {"DATE '-0001-02-28' + 1", "-0001-02-29 00:00:00", nullptr},
        {"DATE '-0004-02-28' + 1", "-0004-03-01 00:00:00", nullptr},
        {"DATE '-0001-12-31' + 1", "0001-01-01 00:00:00", nullptr},
        {"DATE '0001-01-01' - 1", "-0001-12-31 00:00:00", nullptr},
        {"DATE '0001-01-01' - DATE '-0001-01-01'", "366", nullptr},
        {"DATE '-0001-01-01' - DATE '-0002-01-01'", "365", nullptr},
        {"TIMESTAMP '-0001-12-31 23:30:00' + INTERVAL '0 01:00:00' DAY TO SECOND", "0001-01-01 00:30:00", nullptr},
        {"DATE '0001-01-15' - INTERVAL '0-1' YEAR TO MONTH", "-0001-12-15 00:00:00", nullptr},
        {"DATE '-0001-02-29' + INTERVAL '4' YEAR", "0004-02-29 00:00:00", nullptr},
        {"DATE '-0001-02-29' + INTERVAL '3' YEAR", nullptr, "ORA-01839:"},
        {"ROUND(DATE '-0001-07-01', 'YEAR')", "0001-01-01 00:00:00", nullptr},
        {"ROUND(DATE '-0001-12-16', 'MONTH')", "0001-01-01 00:00:00", nullptr},
        {"TRUNC(DATE '-0001-02-29', 'MONTH')", "-0001-02-01 00:00:00", nullptr},
        {"TO_CHAR(DATE '-0001-02-29', 'YYYY-MM-DD')", "0001-02-29", nullptr},
        {"TO_CHAR(DATE '-4712-01-01', 'RRRR DD-MON-YY')", "4712 01-JAN-12", nullptr},
        {"TO_CHAR(TIMESTAMP '-0012-03-04 05:06:07.25', 'YYYY HH24:MI:SS.FF2')", "0012 05:06:07.25", nullptr},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT ") + c.expr + " FROM DUAL";
        // A wrong literal is refused as the statement is prepared, a wrong result as it runs.
        OCIStmt* st = nullptr;
        sword rc = OCIStmtPrepare2(svc, &st, err_, (const OraText*)sql.data(), (ub4)sql.size(), nullptr, 0,
                                   OCI_NTV_SYNTAX, OCI_DEFAULT);
        if (rc == OCI_SUCCESS)
            rc = run(st);
        char buf[100];
        sb2 ind = 0;
        ub2 len = 0;
        OCIDefine* def = nullptr;
        if (rc == OCI_SUCCESS) {
            OCIDefineByPos(st, &def, err_, 1, buf, sizeof buf, SQLT_CHR, &ind, &len, nullptr, OCI_DEFAULT);
            rc = OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
        }
        if (c.value) {
            EXPECT_EQ(rc, OCI_SUCCESS) << sql << ": " << errorText();
            // buf is read only after a successful fetch; otherwise an empty text is compared.
            EXPECT_EQ(rc == OCI_SUCCESS ? std::string(buf, len) : "", c.value) << sql;
        } else {
            EXPECT_EQ(rc, OCI_ERROR) << sql;
            EXPECT_EQ(errorText().substr(0, 10), c.error) << sql;
        }
        // st stays null when the prepare refused the literal, and there is then nothing to
        // release.
        if (st)
            OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // Bound values: a TIMESTAMP and an OCIDate.
    OCIDateTime* ts = nullptr;
    ASSERT_EQ(OCIDescriptorAlloc(env, (void**)&ts, OCI_DTYPE_TIMESTAMP, 0, nullptr), 0);
    // Year -1 has a February 29 and year -4 does not, just as for the literals.
    EXPECT_EQ(OCIDateTimeConstruct(nullptr, err_, ts, -1, 2, 29, 10, 0, 0, 0, nullptr, 0), OCI_SUCCESS);
    EXPECT_EQ(OCIDateTimeConstruct(nullptr, err_, ts, -4, 2, 29, 10, 0, 0, 0, nullptr, 0), OCI_ERROR);
    OCIDescriptorFree(ts, OCI_DTYPE_TIMESTAMP);
    exec("CREATE TABLE bc (d DATE)");
    for (sb2 year : {-1, -4, -5}) {
        OCIDate od;
        // The date is set without any check, so year -4's invalid date is refused only when the
        // insert runs.
        OCIDateSetDate(&od, year, 2, 29);
        OCIDateSetTime(&od, 0, 0, 0);
        OCIStmt* st = prepare("INSERT INTO bc VALUES (:1)");
        OCIBind* bind = nullptr;
        ASSERT_EQ(OCIBindByPos(st, &bind, err_, 1, &od, sizeof od, SQLT_ODT, nullptr, nullptr, nullptr, 0, nullptr,
                               OCI_DEFAULT),
                  0);
        EXPECT_EQ(run(st), year == -4 ? OCI_ERROR : OCI_SUCCESS) << year << ": " << errorText();
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // Year -5 sorts before -1, and year -4 stored nothing.
    EXPECT_EQ(column("SELECT d FROM bc ORDER BY d"),
              (std::vector<std::string>{"-0005-02-29 00:00:00", "-0001-02-29 00:00:00"}));
}

// CAST to a character type: a text longer than the length is cut to it (bytes, or characters for
// (n CHAR), NVARCHAR2 and NCHAR; never inside a character), CHAR and NCHAR are blank-padded; a
// number or DATE is the text TO_CHAR gives it (the default date format), ORA-25137 when that text is
// longer than the length.
TEST_F(OciClient, CastsToCharacterTypesCutTextAndWriteValuesAsToCharDoes) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    struct Case {
        const char* expr;
        const char* value;  // nullptr: refused with ORA-25137
    };
    // Worked cases. VARCHAR2(3) in bytes takes "Gr", because the two-byte ü would not fit whole; 3
    // CHAR takes "Grü". CHAR(4) pads "aü", which is three bytes, with one blank. A number or a
    // date becomes the text TO_CHAR gives it, and is refused when that text is too long rather
    // than cut: 123456 has six characters for five, and -0.25 is "-.25", four characters for
    // three. A plain text such as '2024-05-07 00:00:00' is cut.
    const Case cases[] = {
        {"CAST('abcdef' AS VARCHAR2(3))", "abc"},
        {"CAST('abc' AS VARCHAR2(10))", "abc"},
        {"CAST('abcdef' AS VARCHAR(1))", "a"},
        {"CAST('Grüße' AS VARCHAR2(3))", "Gr"},
        {"CAST('Grüße' AS VARCHAR2(3 BYTE))", "Gr"},
        {"CAST('Grüße' AS VARCHAR2(3 CHAR))", "Grü"},
        {"CAST('Grüße' AS NVARCHAR2(4))", "Grüß"},
        {"CAST('ab' AS CHAR(4))", "ab  "},
        {"CAST('abcdef' AS CHAR(3))", "abc"},
        {"CAST('aü' AS CHAR(4))", "aü "},
        {"CAST('aü' AS CHAR(3 CHAR))", "aü "},
        {"CAST('ab' AS NCHAR(3))", "ab "},
        {"CAST(NULL AS VARCHAR2(3))", "<null>"},
        {"CAST(0.5 AS VARCHAR2(5))", ".5"},
        {"CAST(-0.5 AS VARCHAR2(5))", "-.5"},
        {"CAST(0 AS VARCHAR2(1))", "0"},
        {"CAST(12345 AS VARCHAR2(5))", "12345"},
        {"CAST(-1234 AS VARCHAR2(5))", "-1234"},
        {"CAST(1/4 AS CHAR(4))", ".25 "},
        {"CAST(123456 AS VARCHAR2(5))", nullptr},
        {"CAST(-0.25 AS VARCHAR2(3))", nullptr},
        {"CAST(DATE '2024-05-07' AS VARCHAR2(9))", "07-MAY-24"},
        {"CAST(DATE '2024-05-07' AS VARCHAR2(20))", "07-MAY-24"},
        {"CAST(DATE '-0001-12-31' AS VARCHAR2(20))", "31-DEC-01"},
        {"CAST(DATE '2024-05-07' AS VARCHAR2(8))", nullptr},
        {"CAST('2024-05-07 00:00:00' AS VARCHAR2(30))", "2024-05-07 00:00:00"},
        {"CAST('2024-05-07 00:00:00' AS VARCHAR2(4))", "2024"},
    };
    for (const Case& c : cases) {
        const std::string sql = std::string("SELECT ") + c.expr + " FROM DUAL";
        if (c.value) {
            EXPECT_EQ(column(sql), std::vector<std::string>{c.value}) << sql;
            continue;
        }
        OCIStmt* st = prepare(sql);
        EXPECT_EQ(run(st), OCI_ERROR) << sql;
        EXPECT_EQ(errorText().substr(0, 10), "ORA-25137:") << sql;
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // A cast to a date-time type is a value of it, refused as a column of the type refuses it.
    const std::pair<const char*, const char*> dated[] = {
        {"CAST(TIMESTAMP '-0001-02-29 10:00:00' AS DATE)", "-0001-02-29 10:00:00"},
        {"CAST(DATE '-0001-02-29' AS TIMESTAMP)", "-0001-02-29 00:00:00.000000000"},
        {"CAST(TIMESTAMP '2024-02-29 10:00:00.1234567' AS TIMESTAMP(3))", "2024-02-29 10:00:00.123000000"},
        {"CAST('2024-02-29' AS DATE)", "2024-02-29 00:00:00"},
        {"CAST(CAST(TIMESTAMP '2024-02-29 10:00:00' AS DATE) AS VARCHAR2(9))", "29-FEB-24"},
        {"CAST(NULL AS DATE)", "<null>"},
        {"CAST('2023-02-29' AS DATE)", "ORA-01847"},
        {"CAST(5 AS DATE)", "ORA-00932"},
    };
    for (const auto& [expr, want] : dated) {
        const std::string sql = std::string("SELECT ") + expr + " FROM DUAL";
        // An expected value starting with "ORA-" is the code of a refusal, not a value.
        if (strncmp(want, "ORA-", 4) != 0) {
            EXPECT_EQ(column(sql), std::vector<std::string>{want}) << sql;
            continue;
        }
        OCIStmt* st = prepare(sql);
        EXPECT_EQ(run(st), OCI_ERROR) << sql;
        EXPECT_EQ(errorText().substr(0, 9), want) << sql;
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // Column values: the cut text compares equal to its shorter self and fits a shorter column; a
    // DATE and a number are written as TO_CHAR writes them.
    exec("CREATE TABLE src (v VARCHAR2(10), d DATE, n NUMBER)");
    exec("CREATE TABLE short (c VARCHAR2(3))");
    exec("INSERT INTO src VALUES ('abcdef', DATE '2024-02-29', 0.125)");
    // The cast text of three bytes fits the VARCHAR2(3) column.
    exec("INSERT INTO short SELECT CAST(v AS VARCHAR2(3)) FROM src");
    EXPECT_EQ(column("SELECT c FROM short WHERE c = 'abc'"), std::vector<std::string>{"abc"});
    EXPECT_EQ(column("SELECT COUNT(*) FROM src WHERE CAST(v AS VARCHAR2(3)) = 'abc'"), std::vector<std::string>{"1"});
    // 0.125 is written ".125", which fits VARCHAR2(4) exactly, and the date takes the default
    // format.
    EXPECT_EQ(column("SELECT CAST(d AS VARCHAR2(9)) || '|' || TO_CHAR(d) || '|' || CAST(n AS VARCHAR2(4)) || '|' || "
                     "TO_CHAR(n) FROM src"),
              std::vector<std::string>{"29-FEB-24|29-FEB-24|.125|.125"});
}

// ALTER TABLE ... ADD fills the rows there are with each default as the column keeps it, or refuses
// it (ORA-01438, ORA-12899); a refused ALTER adds none of its columns.
TEST_F(OciClient, AddedColumnsFitTheirDefaultsOrAddNothing) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    exec("CREATE TABLE t (id NUMBER(5))");
    exec("INSERT INTO t VALUES (1)");
    exec("COMMIT");
    struct Case {
        const char* alter;
        const char* error;  // nullptr: added
    };
    // NUMBER(2,1) has one digit before the point, and 9.99 rounds to 10.0, so it is refused. In
    // the second ALTER, 'abc' does not fit w's two bytes, and y is not added either. In the third,
    // 1.26 becomes 1.3.
    const Case cases[] = {
        {"ALTER TABLE t ADD (z NUMBER(2,1) DEFAULT 9.99)", "ORA-01438:"},
        {"ALTER TABLE t ADD (y NUMBER(3), w VARCHAR2(2) DEFAULT 'abc')", "ORA-12899:"},
        {"ALTER TABLE t ADD (x NUMBER(3,1) DEFAULT 1.26, v VARCHAR2(2) DEFAULT 'ab')", nullptr},
    };
    for (const Case& c : cases) {
        OCIStmt* st = prepare(c.alter);
        if (c.error) {
            EXPECT_EQ(run(st), OCI_ERROR) << c.alter;
            EXPECT_EQ(errorText().substr(0, 10), c.error) << c.alter << errorText();
        } else {
            EXPECT_EQ(run(st), OCI_SUCCESS) << c.alter << ": " << errorText();
        }
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // Only the accepted ALTER's columns follow ID.
    EXPECT_EQ(column("SELECT COLUMN_NAME FROM USER_TAB_COLUMNS WHERE TABLE_NAME = 'T' ORDER BY COLUMN_ID"),
              (std::vector<std::string>{"ID", "X", "V"}));
    EXPECT_EQ(column("SELECT x || '|' || v FROM t"), std::vector<std::string>{"1.3|ab"});
}

// Functions and sums over stored NUMBERs of 38 digits are exact (a sum rounded to 38 digits), and
// ROLLBACK TO a savepoint keeps what came before it.
TEST_F(OciClient, StoredNumbersKeepTheirDigitsThroughFunctionsAndSums) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    exec("CREATE TABLE w (n NUMBER(38))");
    exec("INSERT INTO w VALUES (12345678901234567890123456789012345678)");
    using Rows = std::vector<std::string>;
    EXPECT_EQ(column("SELECT ABS(-n) FROM w"), Rows{"12345678901234567890123456789012345678"});
    // MOD keeps the last digit, 8. REMAINDER rounds n / 10 up, because its last digit 8 is past
    // half, which leaves -2.
    EXPECT_EQ(column("SELECT MOD(n, 10) FROM w"), Rows{"8"});
    EXPECT_EQ(column("SELECT REMAINDER(n, 10) FROM w"), Rows{"-2"});
    EXPECT_EQ(column("SELECT FLOOR(n / 10) FROM w"), Rows{"1234567890123456789012345678901234567"});
    EXPECT_EQ(column("SELECT SIGN(-n) FROM w"), Rows{"-1"});
    // The square is kept to 38 significant digits, with the remaining places zero.
    EXPECT_EQ(column("SELECT POWER(n, 2) FROM w"), Rows{"152415787532388367504953515625666819430000000000000000000000000000000000000"});

    exec("CREATE TABLE p (amount NUMBER)");
    for (const char* v : {"10/3", "1", "1/3"})
        exec(std::string("INSERT INTO p VALUES (") + v + ")");
    // Each term is already 38 digits, and the sum of 10/3, 1 and 1/3 is rounded to 38 digits. AVG
    // is that sum divided by 3.
    EXPECT_EQ(column("SELECT SUM(amount) FROM p"), Rows{"4.6666666666666666666666666666666666666"});
    EXPECT_EQ(column("SELECT AVG(amount) FROM p"), Rows{"1.5555555555555555555555555555555555555"});
    exec("DELETE FROM p");
    exec("INSERT INTO p VALUES (1)");
    exec("INSERT INTO p VALUES (1e-40)");
    // 1 + 1e-40 needs more than 38 digits, so the sum rounds to 1.
    EXPECT_EQ(column("SELECT SUM(amount) FROM p"), Rows{"1"});
    exec("COMMIT");

    // Row 2 is undone by the first ROLLBACK TO. Row 3 is undone by the second, because s1 survives
    // the first. Only 1 and 4 are committed.
    exec("CREATE TABLE s (v NUMBER(2))");
    exec("INSERT INTO s VALUES (1)");
    exec("SAVEPOINT s1");
    exec("INSERT INTO s VALUES (2)");
    exec("ROLLBACK TO SAVEPOINT s1");
    exec("INSERT INTO s VALUES (3)");
    exec("ROLLBACK TO s1");  // the savepoint stays
    exec("INSERT INTO s VALUES (4)");
    exec("COMMIT");
    EXPECT_EQ(column("SELECT v FROM s ORDER BY v"), (Rows{"1", "4"}));
    // These are refused once s1 has ended, or when the name is missing or extra.
    const std::pair<const char*, const char*> refused[] = {
        {"ROLLBACK TO SAVEPOINT s1", "ORA-01086"},  // ended by the commit
        {"ROLLBACK TO nowhere", "ORA-01086"},
        {"ROLLBACK TO", "ORA-00931"},
        {"SAVEPOINT", "ORA-00931"},
        {"SAVEPOINT a b", "ORA-00933"},
    };
    for (const auto& [sql, code] : refused) {
        // The statement is prepared directly, because a malformed one may be refused at prepare.
        OCIStmt* st = nullptr;
        sword rc = OCIStmtPrepare2(svc, &st, err_, (const OraText*)sql, (ub4)strlen(sql), nullptr, 0, OCI_NTV_SYNTAX,
                                   OCI_DEFAULT);
        if (rc == OCI_SUCCESS)
            rc = run(st);
        EXPECT_EQ(rc, OCI_ERROR) << sql;
        EXPECT_EQ(errorText().substr(0, 9), code) << sql;
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
    }
    // None of the refused statements changed the committed rows.
    EXPECT_EQ(column("SELECT v FROM s ORDER BY v"), (Rows{"1", "4"}));
}

// Generated operands (zero, both signs, every scale, first digits past the point) added, subtracted,
// multiplied and divided in NUMBER columns and as literals, and cast to NUMBER(p,s), against Python's
// decimal module computing as the server does (38 digits).
TEST_F(OciClient, NumberArithmeticAgreesWithPythonDecimal) {
    std::vector<decimal_cases::Case> cases;
    std::string why;
    // make fills cases with operands and Python's answers; on failure, why says what went wrong.
    ASSERT_TRUE(decimal_cases::make("oracle", 2000, 19, 38, cases, why)) << why;
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    storeCases("g", cases);
    // As in checkFunctions, -1 keeps the IN list valid, and a quotient of "E" marks a zero
    // divisor.
    std::string zeroDivisors = "-1";
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].quotient == "E")
            zeroDivisors += ", " + std::to_string(i);
    // Four queries each read every case in id order. Only the quotients skip the zero divisors, so
    // they are indexed on their own through q.
    const std::vector<std::string> sums = column("SELECT a + b FROM g ORDER BY id"),
                                   differences = column("SELECT a - b FROM g ORDER BY id"),
                                   products = column("SELECT a * b FROM g ORDER BY id"),
                                   quotients = column("SELECT a / b FROM g WHERE id NOT IN (" + zeroDivisors + ") ORDER BY id");
    ASSERT_EQ(sums.size(), cases.size());
    ASSERT_EQ(differences.size(), cases.size());
    ASSERT_EQ(products.size(), cases.size());
    int failures = 0;
    for (size_t i = 0, q = 0; i < cases.size() && failures < 10; ++i) {
        const decimal_cases::Case& c = cases[i];
        // A zero divisor keeps "E" on both sides; "?" appears when the quotients ran short.
        const std::vector<std::string> got = {sums[i], differences[i], products[i],
                                              c.quotient == "E" ? "E" : q < quotients.size() ? quotients[q++] : "?"};
        const std::vector<std::string> want = {c.sum, c.difference, c.product, c.quotient};
        failures += got != want;
        EXPECT_EQ(got, want) << c.a << " and " << c.b;
    }
    // As literals (the divisor in parentheses), and cast; written plainly and with exponents, which
    // are the same exact values.
    std::mt19937 rng(82);
    // The seed is fixed, so the same exponent forms are drawn on every run. Only the first 400
    // cases are tried as literals, and the loop stops after ten failures.
    for (size_t i = 0; i < 400 && failures < 10; ++i) {
        const decimal_cases::Case& c = cases[i];
        const std::string ea = decimal_cases::exponentForm(c.a, rng), eb = decimal_cases::exponentForm(c.b, rng);
        // Odd cases cast the exponent form and even cases the plain text, so both forms meet the
        // cast.
        const std::string cast = "CAST(" + (i % 2 ? ea : c.a) + " AS NUMBER(" + std::to_string(c.precision) + "," +
                                 std::to_string(c.scale) + "))";
        if (c.cast == "E") {
            OCIStmt* st = prepare("SELECT " + cast + " FROM DUAL");
            // errorText is read only when the run failed, because && stops at a successful run.
            const bool refused = run(st) == OCI_ERROR && errorText().substr(0, 10) == "ORA-01438:";
            failures += !refused;
            EXPECT_TRUE(refused) << cast << ": " << errorText();
            OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
            continue;
        }
        // .at(0) throws if a query returned no row, and the test reports that as an exception.
        const std::vector<std::string> got = {column("SELECT " + cast + " FROM DUAL").at(0),
                                              column("SELECT " + c.a + " - (" + c.b + ") FROM DUAL").at(0),
                                              column("SELECT " + c.a + " * " + c.b + " FROM DUAL").at(0),
                                              column("SELECT " + ea + " - (" + eb + ") FROM DUAL").at(0),
                                              column("SELECT " + ea + " * " + eb + " FROM DUAL").at(0),
                                              column("SELECT " + ea + " + " + c.b + " FROM DUAL").at(0)};
        // The exponent forms must give the same difference and product as the plain forms, and the
        // mixed sum as well.
        const std::vector<std::string> want = {c.cast, c.difference, c.product, c.difference, c.product, c.sum};
        failures += got != want;
        EXPECT_EQ(got, want) << c.a << " (" << ea << ") and " << c.b << " (" << eb << ") cast to " << c.precision << ","
                             << c.scale;
    }
}

// SIGN of a binary double's NaN and infinities is its sign bit as the server gives it: 1 for NaN.
TEST_F(OciClient, SignOfBinaryDoublesThatAreNoNumber) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    exec("CREATE TABLE bd (id NUMBER(2), x BINARY_DOUBLE)");
    // SIGN is 1 for NaN and for positive infinity, and -1 for negative infinity.
    const std::pair<double, const char*> cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "1"},
        {std::numeric_limits<double>::infinity(), "1"},
        {-std::numeric_limits<double>::infinity(), "-1"},
    };
    int id = 0;
    for (const auto& [value, sign] : cases) {
        ++id;
        // Each value is bound as an eight-byte binary double under its own id.
        insertIdAndDouble("bd", id, value, SQLT_BDOUBLE);
        EXPECT_EQ(column("SELECT SIGN(x) FROM bd WHERE id = " + std::to_string(id)), std::vector<std::string>{sign}) << value;
    }
}

// Savepoints as the server keeps them: a name given again erases the earlier savepoint of that name,
// ROLLBACK TO erases the savepoints after its own and keeps it, and a commit, a rollback or a
// definition ends them all (ORA-01086 after, and nothing more is rolled back).
TEST_F(OciClient, SavepointsFollowTheServer) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    exec("CREATE TABLE sp (v NUMBER(2))");
    struct Script {
        std::vector<std::string> statements;  // "!" before one that fails with ORA-01086
        std::vector<std::string> kept;        // the rows after a COMMIT
    };
    // Worked cases. In the second script, SAVEPOINT a given again replaces the first a. ROLLBACK
    // TO b then undoes rows 2 and 3 and erases the new a, which came after b, so both ROLLBACK TO
    // a fail and only 1 is kept. In the last script, the quoted "a" is not A; rolling back to it
    // undoes both rows and erases A.
    const Script scripts[] = {
        {{"INSERT INTO sp VALUES (1)", "SAVEPOINT a", "INSERT INTO sp VALUES (2)", "SAVEPOINT a", "INSERT INTO sp VALUES (3)",
          "ROLLBACK TO a"},
         {"1", "2"}},
        {{"SAVEPOINT a", "INSERT INTO sp VALUES (1)", "SAVEPOINT b", "INSERT INTO sp VALUES (2)", "SAVEPOINT a",
          "INSERT INTO sp VALUES (3)", "ROLLBACK TO b", "!ROLLBACK TO a", "!ROLLBACK TO SAVEPOINT a"},
         {"1"}},
        {{"SAVEPOINT a", "INSERT INTO sp VALUES (1)", "SAVEPOINT b", "INSERT INTO sp VALUES (2)", "ROLLBACK TO a",
          "!ROLLBACK TO b", "INSERT INTO sp VALUES (3)", "ROLLBACK TO a", "INSERT INTO sp VALUES (4)"},
         {"4"}},
        {{"INSERT INTO sp VALUES (1)", "SAVEPOINT a", "COMMIT", "INSERT INTO sp VALUES (2)", "!ROLLBACK TO a"}, {"1", "2"}},
        {{"INSERT INTO sp VALUES (1)", "SAVEPOINT a", "INSERT INTO sp VALUES (2)", "ROLLBACK", "INSERT INTO sp VALUES (3)",
          "!ROLLBACK TO a"},
         {"3"}},
        {{"INSERT INTO sp VALUES (1)", "SAVEPOINT a", "CREATE TABLE sp2 (x NUMBER)", "INSERT INTO sp VALUES (2)",
          "!ROLLBACK TO a", "DROP TABLE sp2"},
         {"1", "2"}},
        {{"SAVEPOINT \"a\"", "INSERT INTO sp VALUES (1)", "SAVEPOINT A", "INSERT INTO sp VALUES (2)", "ROLLBACK TO \"a\"",
          "!ROLLBACK TO a"},
         {}},
    };
    for (const Script& script : scripts) {
        // Each script starts from an empty table with nothing pending.
        exec("DELETE FROM sp");
        exec("COMMIT");
        for (const std::string& statement : script.statements) {
            // A leading '!' marks a statement that must fail with ORA-01086, and substr(1) drops
            // the mark before it is run.
            if (statement[0] != '!') {
                exec(statement);
                continue;
            }
            OCIStmt* st = prepare(statement.substr(1));
            EXPECT_EQ(run(st), OCI_ERROR) << statement;
            EXPECT_EQ(errorText().substr(0, 9), "ORA-01086") << statement;
            OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        }
        exec("COMMIT");
        // The message names the script by its last statement.
        EXPECT_EQ(column("SELECT v FROM sp ORDER BY v"), script.kept) << script.statements.back();
    }
}

// A store whose folder the user cannot write cannot keep its write-ahead files beside it: the
// attach says that the folder cannot be written (never an unknown connect identifier nor a wrong
// password), and so does making a store there; the store file is left as it was. Root writes
// everywhere, so the calls run in a child that has dropped to nobody.
TEST_F(OciClient, StoreInAFolderThatCannotBeWritten) {
    // The test needs root, because the calls must run under another user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    // The folder is writable only by its owner, while the store file is writable by all. So only
    // the folder stands in the way.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(store.c_str(), 0666), 0);
    // The store's bytes are kept so the test can show that the failed attach changed nothing.
    const std::string before = fileBytes(store);
    // The lambda logs on, records the status and error, logs off, then tries to make a second
    // store in the same folder. The text it builds is what report returns.
    const std::string report = as_nobody::report([&] {
        const sword rc = logon("scott", "Tiger#1");
        std::string out = "attach " + std::to_string(rc) + " " + errorText();
        logoff();
        char err[512] = {};
        const std::string other = dir + "/other.db";
        return out + "create " + std::to_string(OCIStoreCreate(other.c_str(), err, sizeof err)) + " " + err + "\n";
    });
    const std::string text = "file create error, unable to create file: the folder " + dir +
                             " cannot be written (Permission denied)";
    // -1 is the status of both calls. The attach adds the prefix ORA-27040 to the same folder text
    // that the store creation gives.
    EXPECT_EQ(report, "attach -1 ORA-27040: " + text + "\ncreate -1 " + text + "\n");
    EXPECT_EQ(fileBytes(store), before);
}

// The numeric functions over generated values (zero, both signs, every scale, first digits past the
// point) in NUMBER columns, against Python's decimal module computing them exactly and rounding to 38
// digits: FLOOR, CEIL, SIGN, ABS, ROUND and TRUNC to places from -12 to 38, MOD, REMAINDER and
// POWER to exponents from -3 to 5.
TEST_F(OciClient, NumericFunctionsAgreeWithPythonDecimal) {
    std::vector<decimal_cases::Case> cases;
    std::string why;
    ASSERT_TRUE(decimal_cases::make("oracle", 2000, 19, 38, cases, why)) << why;
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    // The generated cases go into table f, and every function is checked against them.
    checkFunctions("f", cases);
}

// Values of 38 digits and at the ends of a NUMBER's range, where rounding carries into a new digit
// and the whole number or remainder needs every digit; negative operands and ties of REMAINDER;
// places far on both sides; powers to exponents 0, negative, large and of negative bases.
TEST_F(OciClient, NumericFunctionsAtTheirEdgesAgreeWithPythonDecimal) {
    const std::string nines(38, '9'), tiny = "0." + std::string(129, '0') + "1";  // 10^-130
    const std::string n38 = "9." + nines.substr(1), f38 = "1234567890123456789012345678901234567.8";
    struct Input {
        std::string a, b;
        int places, exponent;
    };
    // Each input gives a, b, the places for ROUND and TRUNC, and the exponent for POWER. For
    // example, 38 nines at places -38 round up into a new digit, 10^38, and at places -39 they
    // round to 0.
    const Input inputs[] = {
        {n38, "3", 0, 2}, {n38, "-3", 36, -1}, {n38, "0.7", 37, 3}, {n38, "1", -1, 5}, {"-" + n38, "3", 1, 3},
        {"-" + n38, "-0.0000000000000000000000000000000000003", 35, -3},
        {nines, "7", -1, 1}, {nines, "-7", -37, 2}, {nines, "2", -38, 3}, {nines, "2", -39, 0}, {"-" + nines, "-2", -38, -1},
        {"-" + f38, "7", 0, 1}, {"-" + f38, "-0.3", -5, 2}, {f38, "-2.5", 1, -2}, {"-0." + nines, "0.5", 38, 2},
        {"-7", "2", 0, 3}, {"7", "-2", 0, -3}, {"-7", "-2", 0, 0}, {"-5", "2", 0, -1}, {"5", "2", 0, 5}, {"5", "-2", 0, 4},
        {"-2.5", "1", 0, 7}, {"2.5", "-1", 0, 6}, {"-0.75", "0.5", 0, -5}, {"-0.5", "-0.25", 0, 9}, {"-1", "3", 0, 0},
        {"0", "-3", -200, 0}, {"-3", "1", 200, -77}, {"-2", "1", 0, 125}, {"-2", "1", 0, 127}, {"10", "3", 0, 125},
        {"0.1", "3", 0, 130}, {"9.5", "3", 0, -126}, {"1.5", "3", 0, 300}, {"-1.1", "3", 0, 999},
        {"1.0000000000000000000000000000000000001", "3", 0, 99}, {"1.0000000000000000000000000000000000001", "3", 0, -99},
        {"1.0000000000000000001", "3", 0, 300}, {"0." + nines, "3", 0, 9999}, {"-1", "3", 0, -99999},
        {tiny, "-" + tiny, 130, 1}, {"-" + tiny.substr(0, tiny.size() - 1) + "5", tiny, 129, 1},
        {"-" + tiny.substr(0, tiny.size() - 1) + "5", tiny, 130, 1},
    };
    std::vector<decimal_cases::Case> cases;
    for (const Input& in : inputs) {
        decimal_cases::Case c;
        // precision and scale are filled in but are not the focus here; answer computes the
        // expected results from a, b, the places and the exponent.
        c.a = in.a, c.b = in.b, c.precision = 38, c.scale = 0, c.places = in.places, c.exponent = in.exponent;
        cases.push_back(c);
    }
    // Exponents past 64 bits of bases near 1, whose powers stay in range; places that are not whole.
    struct Written {
        std::string a, places, exponent;
    };
    // These cases give the places and the exponent as text: exponents past 64 bits, and places
    // that are not whole numbers, such as 1.9.
    const Written written[] = {
        {"1.0000000000000000001", "0", "100000000000000000000"},
        {"0.99999999999999999999", "0", "100000000000000000000"},
        {"-1.0000000000000000001", "0", "-100000000000000000001"},
        {"1.0000000000000000000000000000000000001", "0", "-1000000000000000000000000000000000000000"},
        {"0.9999999999999999999999999999999999999", "0", "12345678901234567890123456789012345678"},
        {"1.0000001", "0", "123456789"},
        {"15.193", "1.9", "2"}, {"15.193", "-0.9", "1"}, {"-15.193", "-1.5", "3"}, {"15.193", "2.1", "-1"},
    };
    for (const Written& w : written) {
        decimal_cases::Case c;
        c.a = w.a, c.b = "3", c.precision = 38, c.scale = 0, c.places = 0, c.exponent = 0;
        c.placesWritten = w.places, c.exponentWritten = w.exponent;
        cases.push_back(c);
    }
    std::string why;
    // answer fills in Python's results for every case; on failure, why says what went wrong.
    ASSERT_TRUE(decimal_cases::answer("oracle", cases, why)) << why;
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    checkFunctions("e", cases);
}

// NUMBER at its range's ends: operands written plainly (past 64 and 133 characters) and with exponents
// added, subtracted, multiplied and divided, against Python's decimal computing as the server does
// (38 digits, 0 below 1e-130, ORA-01426 from 1e126 on). The client's number text of the format TM
// and TO_CHAR give them in scientific notation past 64 characters, which a 133-byte field holds.
TEST_F(OciClient, NumberRangeEndsAgreeWithPythonDecimal) {
    const std::string tiny = "0." + std::string(129, '0') + "1";  // 1e-130
    std::vector<decimal_cases::Case> cases = decimal_cases::plainAndExponentCases({
        {tiny, "1"}, {tiny, "-2"}, {"-" + tiny, "3"}, {"1.2345e-129", "1"}, {"1E-100", "3"}, {"1E-65", "1"},
        {"1E-63", "-1"}, {"1e-64", "7"}, {"0.5E-130", "1"}, {"9.9999999999999999999999999999999999999E125", "1"},
        {"5E125", "2"}, {"-5E125", "-0.5"}, {"1E63", "1"}, {"-1E64", "-1"}, {"1e125", "10"}, {"1e-70", "1e-70"},
        {"1.1e-65", "1e65"}, {"123456789012345678901234567890123456.78", "1e-90"}, {"0", "1e-130"},
    }, 38, 130);
    std::string why;
    // "oracle-tm" asks for answers in the client's TM text.
    ASSERT_TRUE(decimal_cases::answer("oracle-tm", cases, why)) << why;
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    // The first value of a query as the client's TM text, or the code of the error.
    auto numberText = [&](const std::string& sql) {
        OCIStmt* st = prepare(sql);
        // The value is defined as an OCINumber, so no text conversion happens during the fetch.
        OCINumber n{};
        sb2 ind = 0;
        OCIDefine* def = nullptr;
        sword rc = run(st);
        if (rc == OCI_SUCCESS)
            rc = OCIDefineByPos(st, &def, err_, 1, &n, sizeof n, SQLT_VNU, &ind, nullptr, nullptr, OCI_DEFAULT);
        if (rc == OCI_SUCCESS)
            rc = OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
        // out starts as the error code, and is replaced by the number's text only when the fetch
        // succeeded.
        std::string out = errorText().substr(0, 9);
        if (rc == OCI_SUCCESS) {
            char buf[133];
            ub4 len = sizeof buf;
            // The 133-byte buffer is the field the existing note says holds the scientific form
            // past 64 characters.
            rc = OCINumberToText(err_, &n, (const OraText*)"TM", 2, nullptr, 0, &len, (OraText*)buf);
            out = rc == OCI_SUCCESS ? std::string(buf, len) : "text " + errorText();
        }
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        return out;
    };
    // toChar reads TO_CHAR's text into a 200-byte buffer, or returns the error code.
    auto toChar = [&](const std::string& sql) {
        OCIStmt* st = prepare(sql);
        sword rc = run(st);
        char buf[200];
        sb2 ind = 0;
        ub2 len = 0;
        OCIDefine* def = nullptr;
        if (rc == OCI_SUCCESS)
            rc = OCIDefineByPos(st, &def, err_, 1, buf, sizeof buf, SQLT_CHR, &ind, &len, nullptr, OCI_DEFAULT);
        if (rc == OCI_SUCCESS)
            rc = OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
        const std::string out = rc == OCI_SUCCESS ? std::string(buf, len) : errorText().substr(0, 9);
        OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
        return out;
    };
    using decimal_cases::Case;
    int failures = 0;
    for (const Case& c : cases) {
        const std::pair<std::string, std::string Case::*> expressions[] = {
            {c.a + " + " + c.b, &Case::sum},
            {c.a + " - (" + c.b + ")", &Case::difference},
            {c.a + " * " + c.b, &Case::product},
            {c.a + " / (" + c.b + ")", &Case::quotient},
        };
        for (const auto& [expression, answer] : expressions) {
            // An expected "E" means the result is out of range, ORA-01426.
            const std::string want = c.*answer == "E" ? "ORA-01426" : c.*answer;
            // TO_CHAR writes no zero before the point.
            std::string bare = want;
            // rfind starting at 1 finds "0." only at index 0 or 1. It is erased only at the very
            // start or right after a minus. "0.25" becomes ".25" and "-0.5" becomes "-.5", while
            // "10.5" keeps its zero because its first character is not a minus.
            const size_t zero = bare.rfind("0.", 1);
            if (zero != std::string::npos && zero == (bare[0] == '-' ? 1u : 0u))
                bare.erase(zero, 1);
            const std::string got = numberText("SELECT " + expression + " FROM DUAL"),
                              text = toChar("SELECT TO_CHAR(" + expression + ") FROM DUAL");
            failures += got != want || text != bare;
            EXPECT_EQ(got, want) << expression;
            EXPECT_EQ(text, bare) << expression;
            // The test ends after ten failures.
            if (failures >= 10)
                return;
        }
    }
}

// A double bound as the value of a character column is stored as the shortest text that reads back
// as the same double, by INSERT with and without a column list and by UPDATE; a NUMBER column and
// a marker in a condition keep the number.
TEST_F(OciClient, DoublesBoundIntoTextColumnsKeepEveryDigit) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    // c is a CHAR(25), so each text comes back padded to 25 characters.
    exec("CREATE TABLE d (id NUMBER(4), v VARCHAR2(40), c CHAR(25), n NUMBER)");
    struct Case {
        double value;
        const char* text;
    };
    // The shortest text that reads back as the same double: 1/3 takes 16 digits, and -2.5e20 is
    // written "-2.5e+20".
    const Case cases[] = {
        {1.0 / 3, "0.3333333333333333"}, {0.1, "0.1"}, {1e-130, "1e-130"}, {-2.5e20, "-2.5e+20"}, {5, "5"}, {0, "0"},
    };
    const char* const statements[] = {
        "INSERT INTO d (id, v, c, n) VALUES (:1, :2, :3, :4)",
        "INSERT INTO d VALUES (:1, :2, :3, :4)",
        "UPDATE d SET v = :2, c = :3, n = :4 WHERE id = :1",
    };
    int id = 0;
    for (const char* sql : statements) {
        for (const Case& c : cases) {
            // The UPDATE rewrites row 1 for each case, while the inserts take new ids.
            const int row = sql[0] == 'U' ? 1 : ++id;
            OCIStmt* st = prepare(sql);
            OCIBind* binds[4] = {};
            for (int k = 0; k < 4; ++k) {
                // In the UPDATE the id is the fourth marker, so k 0 binds position 4 and k 1 to 3
                // bind positions 1 to 3. The inserts bind k + 1.
                const ub4 position = sql[0] == 'U' ? (ub4)(k == 0 ? 4 : k) : (ub4)(k + 1);
                // The same double is bound into v, c and n; only the id is an integer.
                ASSERT_EQ(k == 0 ? OCIBindByPos(st, &binds[k], err_, position, (void*)&row, 4, SQLT_INT, nullptr, nullptr,
                                                nullptr, 0, nullptr, OCI_DEFAULT)
                                 : OCIBindByPos(st, &binds[k], err_, position, (void*)&c.value, 8, SQLT_FLT, nullptr,
                                                nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
                          0);
            }
            EXPECT_EQ(run(st), 0) << sql << ": " << errorText();
            OCIStmtRelease(st, err_, nullptr, 0, OCI_DEFAULT);
            // The expected CHAR value is the text followed by blanks up to 25 characters.
            const std::string padded = std::string(c.text) + std::string(25 - strlen(c.text), ' ');
            const std::string where = " FROM d WHERE id = " + std::to_string(row);
            EXPECT_EQ(column("SELECT v || '|' || c" + where), std::vector<std::string>{std::string(c.text) + "|" + padded})
                << sql;
            // The text literal compares with n as a number, so n kept the double's value.
            EXPECT_EQ(column("SELECT COUNT(*)" + where + " AND n = " + c.text), std::vector<std::string>{"1"}) << sql;
        }
    }
}

// Doubles at the ends of their range, a zero of either sign and a whole number past 15 digits bound
// into a VARCHAR2 column: the text is the shortest that reads back as the same double (Python's repr
// gives the same digits), and a negative zero is 0 as the server has no such number.
TEST_F(OciClient, DoublesAtTheirEdgesBoundIntoTextColumns) {
    ASSERT_EQ(logon("scott", "Tiger#1"), 0) << errorText();
    exec("CREATE TABLE dt (id NUMBER(4), v VARCHAR2(40))");
    // Negative zero is written "0". 1e21 and 1e22 take the exponent form, and 5e-324 is the
    // smallest positive double.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {1e22, "1e+22"}, {1e21, "1e+21"}, {123456789012345678.0, "1.2345678901234568e+17"},
        {5e-324, "5e-324"}, {-0.0, "0"}, {0.0, "0"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
    };
    int id = 0;
    for (const auto& [value, text] : cases) {
        ++id;
        // Each double is bound as SQLT_FLT under its own id into the text column.
        insertIdAndDouble("dt", id, value, SQLT_FLT);
        EXPECT_EQ(column("SELECT v FROM dt WHERE id = " + std::to_string(id)), std::vector<std::string>{text});
    }
}
