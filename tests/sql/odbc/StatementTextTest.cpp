// How a statement text is read for what it does to the transaction: only a statement that is, as
// a whole, a transaction end ends it; quotes, comments and bodies of every server hide what they hold.
#include "zrn/LibMain.h"
#include "zrn/sql/DriverFrame.h"
#include "tests/zrn/LibraryEnvironment.h"

#include <gtest/gtest.h>

#include <string>

using namespace ZRN_NS;
using namespace ZRN_NS::SQL;

namespace {

const unsigned kSqlite = zrnPlatform::kSqlSQLite;
const unsigned kPostgreSQL = zrnPlatform::kSqlPostgreSQL;
const unsigned kMariaDB = zrnPlatform::kSqlMariaDB;
const unsigned kAny = zrnPlatform::kSqlSQLite | zrnPlatform::kSqlPostgreSQL | zrnPlatform::sqlBackslashEscapes |
                      zrnPlatform::sqlHashComments;

struct Case {
    const char* sql;
    int type;
};

void check(unsigned lexis, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const std::string sql = c.sql;
        EXPECT_EQ(lastTransStmtType(sql.data(), sql.size(), lexis), c.type) << sql;
    }
}

TEST(StatementText, TransactionEndsAsWholeStatements) {
    for (unsigned lexis : {kSqlite, kPostgreSQL, kMariaDB, kAny}) {
        check(lexis, {
            {"COMMIT", stmtEndsTrans},
            {"  commit work ;", stmtEndsTrans},
            {"END TRANSACTION", stmtEndsTrans},
            {"ROLLBACK", stmtEndsTrans},
            {"ABORT", stmtEndsTrans},
            {"COMMIT AND NO CHAIN", stmtEndsTrans},
            {"ROLLBACK WORK NO RELEASE", stmtEndsTrans},
            {"INSERT INTO t VALUES (1); COMMIT", stmtEndsTrans},
            {"/* first */ -- then\nCOMMIT -- done", stmtEndsTrans},
            {"COMMIT; BEGIN", stmtBeginsTrans},
            {"START TRANSACTION", stmtBeginsTrans},
            {"BEGIN; INSERT INTO t VALUES (1)", stmtBeginsTrans},
            // Not an end as a whole.
            {"ROLLBACK TO SAVEPOINT s", stmtOther},
            {"ROLLBACK TRANSACTION TO s", stmtOther},
            {"COMMIT PREPARED 'x'", stmtOther},
            {"ENDORSE", stmtOther},
            {"INSERT INTO t VALUES (1)", stmtOther},
            {"SELECT t.end FROM t", stmtOther},
            {"UPDATE t SET c = 'x; end of line'", stmtOther},
            {"INSERT INTO t VALUES ('it''s; end of line')", stmtOther},
            {"INSERT INTO t VALUES (E'it\\'s; end of line')", stmtOther},
            {"SELECT 1 /* ; COMMIT */", stmtOther},
            {"SELECT 1 -- ; COMMIT", stmtOther},
            {"SELECT \"x;COMMIT\" FROM t", stmtOther},
            {"SELECT `x;COMMIT` FROM t", stmtOther},
            {"SELECT CASE WHEN 1 THEN 2 END; INSERT INTO t VALUES (1)", stmtOther},
            {"CREATE TRIGGER trg AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.id); END", stmtOther},
            {"CREATE TRIGGER trg AFTER INSERT ON t BEGIN UPDATE log SET n = CASE WHEN n > 0 THEN n END; "
             "INSERT INTO log VALUES (1); END",
             stmtOther},
            {"CREATE PROCEDURE p() BEGIN IF 1 THEN COMMIT; END IF; END", stmtOther},
            {"CREATE FUNCTION f() RETURNS int LANGUAGE SQL BEGIN ATOMIC SELECT 1; END", stmtOther},
            {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO log VALUES (1); COMMIT)", stmtOther},
            {"BEGIN NOT ATOMIC INSERT INTO t VALUES (1); END", stmtOther},
            // A body still ends at its END: what follows it counts.
            {"CREATE TRIGGER trg AFTER INSERT ON t BEGIN SELECT 1; END; COMMIT", stmtEndsTrans},
        });
    }
}

TEST(StatementText, QuotesAndCommentsOfEachServer) {
    // MariaDB: backslash escapes in '...' and "...", '#' comments.
    check(kMariaDB, {
        {"INSERT INTO notes VALUES ('it\\'s; end of line')", stmtOther},
        {"INSERT INTO notes VALUES (\"a\\\"; COMMIT\")", stmtOther},
        {"SELECT 1 # ; COMMIT", stmtOther},
        {"SELECT 1 # note\n; COMMIT", stmtEndsTrans},
        // The "*/" of an executable comment is one token: a '*' right after it opens no comment.
        {"SELECT /*! 2*/*3; COMMIT", stmtEndsTrans},
        {"SELECT /*!40001 2 */*3; COMMIT /* a */", stmtEndsTrans},
        {"SELECT /*! 1 /* a */ +2 */*3; COMMIT", stmtEndsTrans},
        // Outside one, "*/*" is a '*' and a comment.
        {"SELECT 2 */*; COMMIT */ 3", stmtOther},
    });
    // PostgreSQL: dollar quotes, nested comments; a plain '...' keeps its backslash.
    check(kPostgreSQL, {
        {"DO $$BEGIN INSERT INTO t VALUES (1); COMMIT; END$$", stmtOther},
        {"DO $body$ ; COMMIT ; $body$", stmtOther},
        {"SELECT /* a /* b */ ; COMMIT */ 1", stmtOther},
        {"SELECT 'C:\\'; COMMIT", stmtEndsTrans},
        {"SELECT $1; COMMIT", stmtEndsTrans},
    });
    // SQLite: [names]; a backslash is a plain character.
    check(kSqlite, {
        {"SELECT [x;COMMIT] FROM t", stmtOther},
        {"SELECT 'a\\'; COMMIT", stmtEndsTrans},
    });
    // A server not known: every style hides what it holds.
    check(kAny, {
        {"SELECT 'a\\'; COMMIT'", stmtOther},
        {"SELECT 1 # ; COMMIT", stmtOther},
        {"SELECT $q$ ; COMMIT $q$", stmtOther},
        {"", stmtOther},
    });
}

}  // namespace

// A statement's type comes from its first keyword, past the blanks and comments before it.
TEST(StatementText, FirstKeywordPastBlanksAndComments) {
    const StmtTypeRow table[] = {{stmtBeginsTrans, "BEGIN"}, {stmtOther, nullptr}};
    for (const Case& c : std::initializer_list<Case>{
             {"BEGIN", stmtBeginsTrans},
             {" \t-- note\n /* a */\r\nbegin work", stmtBeginsTrans},
             {"/* a /* b */ BEGIN", stmtBeginsTrans},
             {"BEGINS", stmtOther},
             {"SELECT 1; BEGIN", stmtOther},
             {"-- BEGIN", stmtOther},
             {"/* unclosed BEGIN", stmtOther},
         }) {
        const std::string sql = c.sql;
        EXPECT_EQ(getStmtType(table, sql.data(), sql.size()), c.type) << sql;
    }
}

// One statement of Oracle or Informix ends the transaction by the words after COMMIT or ROLLBACK
// [WORK]: TO names a savepoint, FORCE another transaction.
TEST(StatementText, SavepointRollbacksEndNothing) {
    struct EndCase {
        unsigned lexis;
        const char* sql;
        bool ends;
    };
    const unsigned oracle = zrnPlatform::kSqlOracle, informix = zrnPlatform::kSqlInformix;
    for (const EndCase& c : std::initializer_list<EndCase>{
             {oracle, "COMMIT", true},
             {oracle, "commit work", true},
             {oracle, "COMMIT COMMENT 'to savepoint'", true},
             {oracle, "COMMIT WRITE NOWAIT", true},
             {oracle, "-- x\n/* y */ROLLBACK WORK", true},
             {oracle, "ROLLBACK TO SAVEPOINT a", false},
             {oracle, "ROLLBACK TO a", false},
             {oracle, "rollback work to savepoint a", false},
             {oracle, "/* undo */ ROLLBACK/**/WORK--\nTO a", false},
             {oracle, "COMMIT FORCE '1.2.3'", false},
             {oracle, "ROLLBACK WORK FORCE '1.2.3'", false},
             {oracle, "SAVEPOINT a", false},
             {oracle, "SELECT 1 FROM DUAL", false},
             {informix, "{ done } COMMIT WORK", true},
             {informix, "ROLLBACK", true},
             {informix, "{ undo } ROLLBACK WORK TO SAVEPOINT", false},
             {informix, "ROLLBACK TO SAVEPOINT a", false},
             {informix, "", false},
         }) {
        const std::string sql = c.sql;
        EXPECT_EQ(endsTransaction(sql.data(), sql.size(), c.lexis), c.ends) << sql;
    }
    // The statement's first keyword is found past the server's own comments.
    const StmtTypeRow table[] = {{stmtEndsTrans, "COMMIT|ROLLBACK"}, {stmtOther, nullptr}};
    const std::string braced = "{ done } COMMIT WORK";
    EXPECT_EQ(getStmtType(table, braced.data(), braced.size(), informix), stmtEndsTrans);
    EXPECT_EQ(getStmtType(table, braced.data(), braced.size()), stmtOther);
}
