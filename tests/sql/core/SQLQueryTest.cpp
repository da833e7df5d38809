/*
 * Tests SQLQuery in two parts. The first is the static __sql_transform__, which rewrites parameter
 * markers (?, :name, $n) into one placeholder style and collects one name per distinct parameter.
 * It reads quotes, comments and literals by rules shared by all servers or by those of a chosen
 * server lexis and version. The table-driven cases run each row under a SCOPED_TRACE of its input.
 * The second part uses MemSession on the in-memory driver to cover prepare, execute and fetch,
 * errors that carry the statement, field lookup by name and several result sets. It also covers
 * the raw SQL::Query, SQL::Param and SQL::Field handles, which return false and leave an error
 * code on the connection rather than throw.
 */
#include "SQLTestUtil.h"

#include "zrn/SQLInterface.h"
#include "zrn/StringArray.h"
#include "platform/SqlLexer.h"

#include <vector>

TEST(MarkerRewriting, Table) {
    struct Case {
        const wchar_t* sql;
        // The style to write: '$' and ':' number the markers as $1 or :1, '?' writes bare question
        // marks.
        wchar_t placeholder;
        const wchar_t* out;
        // One entry per distinct parameter in order of first use: empty for a bare '?', the digits
        // for $1 or :1, otherwise the name without its sign.
        std::vector<const wchar_t*> names;
    };
    // Parameters are numbered by first appearance and keep their written name. For example, "$2,
    // $1" with '$' becomes "$1, $2" with names "2" and "1". A quote left open hides the rest of
    // the text, and "::" and ":=" are casts and assignments, not markers.
    const Case cases[] = {
        {L"SELECT * FROM t WHERE a = :a AND b = ?", L'$', L"SELECT * FROM t WHERE a = $1 AND b = $2", {L"a", L""}},
        {L"INSERT INTO t VALUES ($1, $2)", L'?', L"INSERT INTO t VALUES (?, ?)", {L"1", L"2"}},
        {L"INSERT INTO t VALUES ($2, $1)", L'$', L"INSERT INTO t VALUES ($1, $2)", {L"2", L"1"}},
        {L"SELECT ':a?' || ? FROM t", L'$', L"SELECT ':a?' || $1 FROM t", {L""}},
        {L"SELECT 'it''s ?' FROM t WHERE x = :x", L':', L"SELECT 'it''s ?' FROM t WHERE x = :1", {L"x"}},
        {L"SELECT 'open ? end", L'?', L"SELECT 'open ? end", {}},
        {L"SELECT x::int, $1::int", L'?', L"SELECT x::int, ?::int", {L"1"}},
        {L"BEGIN x := 1; END", L'?', L"BEGIN x := 1; END", {}},
        {L"SELECT a:", L'$', L"SELECT a:", {}},
        // The text after a marker is the statement's.
        {L"a = ?+1", L'$', L"a = $1+1", {L""}},
        {L"SELECT ?*2, :n*100, :v||'-suffix', $1::int", L'$', L"SELECT $1*2, $2*100, $3||'-suffix', $4::int",
         {L"", L"n", L"v", L"1"}},
        // A name ends at each delimiter, which is kept.
        {L"f(:a,:b) ;:c;:d\t:e\n:f", L'$', L"f($1,$2) ;$3;$4\t$5\n$6", {L"a", L"b", L"c", L"d", L"e", L"f"}},
        {L"f(:a:b)", L'?', L"f(? ?)", {L"a", L"b"}},
        {L"? ? ?", L'?', L"? ? ?", {L"", L"", L""}},
        // A name written twice is one parameter: '$' numbers it alike at every place, '?' and ':'
        // give each place its own driver parameter.
        {L"x = :y AND y = :y", L':', L"x = :1 AND y = :2", {L"y"}},
        {L"x = :y AND y = :y OR z = ?", L'$', L"x = $1 AND y = $1 OR z = $2", {L"y", L""}},
        {L"SELECT $1::text, ?, $1::text, ?", L'$', L"SELECT $1::text, $2, $1::text, $3", {L"1", L"", L""}},
        {L"SELECT :a, $a", L'?', L"SELECT ?, ?", {L"a"}},
        // A placeholder never joins the word or the placeholder beside it.
        {L"SELECT 1 AND? ", L'$', L"SELECT 1 AND $1 ", {L""}},
        {L"SELECT :bAND?", L'$', L"SELECT $1 $2", {L"bAND", L""}},
        {L"SELECT ?abc, $1abc, :1_x", L'?', L"SELECT ? abc, ? abc, ? _x", {L"", L"1"}},
        {L"SELECT ?? ?", L':', L"SELECT :1 :2 :3", {L"", L"", L""}},
        // A ':' or '$' without a name is no marker.
        {L"SELECT a : b, $ 1, :(x), $", L'$', L"SELECT a : b, $ 1, :(x), $", {}},
        // Nothing inside a quoted name or a comment is a marker.
        {L"\"col?\" -- ?", L'$', L"\"col?\" -- ?", {}},
        {L"", L'?', L"", {}},
        // The value of a DATETIME or INTERVAL literal holds no marker; a function of that name does.
        {L"SELECT DATETIME(2023-12-01 10:11) YEAR TO MINUTE, :a", L'?',
         L"SELECT DATETIME(2023-12-01 10:11) YEAR TO MINUTE, ?", {L"a"}},
        {L"x = interval ( -4:00:01.5 ) hour to fraction(1) + ?", L'$',
         L"x = interval ( -4:00:01.5 ) hour to fraction(1) + $1", {L""}},
        {L"SELECT INTERVAL(:n, 1, 10), INTERVAL(:1)", L'?', L"SELECT INTERVAL(?, 1, 10), INTERVAL(?)", {L"n", L"1"}},
        {L"SELECT my_datetime(10:11)", L'?', L"SELECT my_datetime(10 ?)", {L"11"}},
    };
    // Each row is traced by its SQL text so a failing case is named in the report.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.sql)));
        String out;
        StringArray names(0);
        // In this four-argument form no server lexis or version is given.
        SQLQuery::__sql_transform__(c.sql, c.placeholder, out, names);
        EXPECT_EQ(text(out), c.out);
        // ASSERT rather than EXPECT, so the loop below never indexes past the shorter list.
        ASSERT_EQ(names.size(), c.names.size());
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_EQ(text(names[i]), c.names[i]);
    }
}

// Each server's own literals, quoted names and comments hide what they hold; the same text read by
// another server's rules may hold markers there.
TEST(MarkerRewriting, EachServerReadsItsOwnText) {
    using namespace zrnPlatform;
    struct Case {
        // One of the zrnPlatform kSql values, or 0 for the rules every server shares.
        unsigned lexis;
        const wchar_t* sql;
        const wchar_t* out;  // rewritten with the placeholder '$'
    };
    // The rows with 0 show what the shared rules leave open. $ inside a word such as RDB$DATABASE
    // is no marker, and backquotes, brackets, braces and '#' hide nothing. Nor do they know
    // q'...': in "q'[it's ? ]', ?" the quote opened after q closes at "it'", so the first ?
    // becomes $1. The quote opened by "]'" then stays unclosed and hides the last ?.
    const Case cases[] = {
        // What every server reads alike.
        {0, L"UPDATE cm /* don't touch id */ SET v = ? WHERE id = 1", L"UPDATE cm /* don't touch id */ SET v = $1 WHERE id = 1"},
        {0, L"SELECT id FROM e1 -- it's\nWHERE v = ?", L"SELECT id FROM e1 -- it's\nWHERE v = $1"},
        {0, L"SELECT 1 /* :x ? $y */ FROM DUAL WHERE 1=:a", L"SELECT 1 /* :x ? $y */ FROM DUAL WHERE 1=$1"},
        {0, L"SELECT 1 AS \"a:b\" WHERE 1=:a", L"SELECT 1 AS \"a:b\" WHERE 1=$1"},
        {0, L"SELECT \"it\"\"s ?\", ?", L"SELECT \"it\"\"s ?\", $1"},
        {0, L"SELECT 1 -- ?", L"SELECT 1 -- ?"},
        {0, L"SELECT 1 /* ? unclosed", L"SELECT 1 /* ? unclosed"},
        {0, L"SELECT a FROM RDB$DATABASE WHERE b$1 = ?", L"SELECT a FROM RDB$DATABASE WHERE b$1 = $1"},
        {0, L"SELECT 'a\\', ?", L"SELECT 'a\\', $1"},
        {0, L"SELECT 1 /* a /* b */ ?", L"SELECT 1 /* a /* b */ $1"},
        {0, L"SELECT ` ? `, [ ? ], { ? }, # ?\n", L"SELECT ` $1 `, [ $2 ], { $3 }, # $4\n"},
        // MariaDB: backslash escapes, '#' comments, backquoted names, "--" only before a blank,
        // executable comments.
        {kSqlMariaDB, L"SELECT 'it\\'s ?', \"a\\\"?\", ?", L"SELECT 'it\\'s ?', \"a\\\"?\", $1"},
        {kSqlMariaDB, L"SELECT 1 # it's ?\n, ?", L"SELECT 1 # it's ?\n, $1"},
        {kSqlMariaDB, L"SELECT `it's ?` FROM t WHERE id = ?", L"SELECT `it's ?` FROM t WHERE id = $1"},
        {kSqlMariaDB, L"SELECT `a``?`, ?", L"SELECT `a``?`, $1"},
        {kSqlMariaDB, L"SELECT 1--?\n", L"SELECT 1--$1\n"},
        {kSqlMariaDB, L"SELECT 1 -- ?\n, ?", L"SELECT 1 -- ?\n, $1"},
        {kSqlMariaDB, L"SELECT 1 /*!50000 + ? */", L"SELECT 1 /*!50000 + $1 */"},
        {kSqlMariaDB, L"SELECT 1 /*M!100100 + ? */", L"SELECT 1 /*M!100100 + $1 */"},
        {kSqlMariaDB, L"SELECT 1 /*!80000 , ? */", L"SELECT 1 /*!80000 , $1 */"},  // version unknown: all are text
        // PostgreSQL: dollar quotes, E'...', nested comments; a backslash in '...' is a character.
        {kSqlPostgreSQL, L"SELECT $$a:b$$, ?", L"SELECT $$a:b$$, $1"},
        {kSqlPostgreSQL, L"SELECT $t$it's $$ :x$t$, $1", L"SELECT $t$it's $$ :x$t$, $1"},
        {kSqlPostgreSQL, L"SELECT E'it\\'s ?', ?", L"SELECT E'it\\'s ?', $1"},
        {kSqlPostgreSQL, L"SELECT 'C:\\', ?", L"SELECT 'C:\\', $1"},
        {kSqlPostgreSQL, L"SELECT /* a /* it's ? */ :x */ ?", L"SELECT /* a /* it's ? */ :x */ $1"},
        {kSqlPostgreSQL, L"SELECT $1, $2", L"SELECT $1, $2"},
        {kSqlPostgreSQL, L"SELECT ` ? `", L"SELECT ` $1 `"},
        // SQLite: backquoted and bracketed names.
        {kSqlSQLite, L"SELECT [it's ?], `b?`, ?", L"SELECT [it's ?], `b?`, $1"},
        // Oracle and Firebird: q'...' with a delimiter of one's choosing.
        {kSqlOracle, L"SELECT q'[it's ?]', Q'{:x}', nq'<a?>', q'!']!', :a FROM DUAL",
         L"SELECT q'[it's ?]', Q'{:x}', nq'<a?>', q'!']!', $1 FROM DUAL"},
        {kSqlOracle, L"SELECT aq'x?'", L"SELECT aq'x?'"},
        {0, L"SELECT q'[it's ? ]', ?", L"SELECT q'[it's $1 ]', ?"},
        // Informix: { } comments.
        {kSqlInformix, L"SELECT 1 { it's ? } FROM t WHERE id = ?", L"SELECT 1 { it's ? } FROM t WHERE id = $1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.sql)));
        String out;
        StringArray names(0);
        // Only the rewritten text is compared here; names is passed because the call needs it.
        SQLQuery::__sql_transform__(c.sql, L'$', out, names, c.lexis);
        EXPECT_EQ(text(out), c.out);
    }
}

// The marker grammar of each server: what it reads as an operator, a slice, a name or a comment.
TEST(MarkerRewriting, EachServersMarkers) {
    using namespace zrnPlatform;
    struct Case {
        // Selects the server grammar, as in the table above.
        unsigned lexis;
        // The server version that MariaDB executable comments are compared with; 0 in every case
        // that does not depend on it.
        unsigned long version;
        wchar_t placeholder;
        const wchar_t* sql;
        const wchar_t* out;
        std::vector<const wchar_t*> names;
    };
    const unsigned long kMariaDB1011 = 101119;
    const Case cases[] = {
        // PostgreSQL: jsonb operators ?| ?& @?, "??" for the operator ?; "?||" is a marker before ||.
        {kSqlPostgreSQL, 0, L'$', L"SELECT x ?| array['a'], x ?& array['b'], x @? '$.a', x ?? 'k', ?",
         L"SELECT x ?| array['a'], x ?& array['b'], x @? '$.a', x ? 'k', $1", {L""}},
        {kSqlPostgreSQL, 0, L'$', L"SELECT ?||'x', ?&&y, x ??| y, x @?? '$', ???",
         L"SELECT $1||'x', $2&&y, x ?| y, x @? '$', ?$3", {L"", L"", L""}},
        // Subscripts hold slices, array constructors and parentheses markers.
        {kSqlPostgreSQL, 0, L'$', L"SELECT (ARRAY[1,2,3])[2:3], a[:n], a[n:], b[1][2:3], ?",
         L"SELECT (ARRAY[1,2,3])[2:3], a[:n], a[n:], b[1][2:3], $1", {L""}},
        {kSqlPostgreSQL, 0, L'$', L"SELECT ARRAY[:a, :b], array[[:c],[1]], a[f(:d)], a[$1:$2], a[:e]::int[], :f",
         L"SELECT ARRAY[$1, $2], array[[$3],[1]], a[f($4)], a[$5:$6], a[:e]::int[], $7",
         {L"a", L"b", L"c", L"d", L"1", L"2", L"f"}},
        // Elsewhere "??" is two markers and ?| a marker before |.
        {kSqlMariaDB, 0, L'?', L"SELECT ??, ?|1", L"SELECT ? ?, ?|1", {L"", L"", L""}},
        // MariaDB 10.11: /*!NNNNN ... */ is text up to the server's version, but MySQL's 50700 to
        // 99999 only as /*M!NNNNN ... */; fewer than five digits are text of their own.
        {kSqlMariaDB, kMariaDB1011, L'?',
         L"SELECT 1 /*!40000 +? */ /*!50700 ,? */ /*!80000 ,? */ /*!100000 +? */ /*!101119 +? */ /*!101200 ,? */",
         L"SELECT 1 /*!40000 +? */ /*!50700 ,? */ /*!80000 ,? */ /*!100000 +? */ /*!101119 +? */ /*!101200 ,? */",
         {L"", L"", L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*M!80000 +? */ /*M!999999 +? */ /*! +? */ /*!1234 +? */",
         L"SELECT 1 /*M!80000 +$1 */ /*M!999999 +? */ /*! +$2 */ /*!1234 +$3 */", {L"", L"", L""}},
        // The "*/" that closes an executable comment is one token, whatever follows it; outside
        // one, "*/*" is a '*' and the start of a comment.
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT /*! 2*/*?, '*/ :c'", L"SELECT /*! 2*/*$1, '*/ :c'", {L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT /*!40001 2 */*?, /*M!100000 4*//:a", L"SELECT /*!40001 2 */*$1, /*M!100000 4*//$2",
         {L"", L"a"}},
        {kSqlMariaDB, kMariaDB1011, L'?', L"SELECT /*! 1 /* ? */ +? */*?", L"SELECT /*! 1 /* ? */ +? */*?", {L"", L""}},
        {kSqlMariaDB, kMariaDB1011, L'?', L"SELECT /*!99999 ? */*?", L"SELECT /*!99999 ? */*?", {L""}},
        // A comment the server skips holds one level of comments; deeper openings are its text.
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*!99999 /* :a */ ,:b */, :c", L"SELECT 1 /*!99999 /* :a */ ,:b */, $1",
         {L"c"}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*!99999 /* /* :a */ ,:b */, :c", L"SELECT 1 /*!99999 /* /* :a */ ,:b */, $1",
         {L"c"}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT /*! 1 /*!99999 +:a */ +:b */, :c", L"SELECT /*! 1 /*!99999 +:a */ +$1 */, $2",
         {L"b", L"c"}},
        {kSqlMariaDB, kMariaDB1011, L'?', L"SELECT 2 */*:a*/ 3, 4 /* */*/ :b", L"SELECT 2 */*:a*/ 3, 4 /* */*/ ?", {L"b"}},
        // Read as MariaDB 10.11 counts the markers of a prepared statement: quotes, '#' and "--" inside
        // and beside executable comments, the forms without blanks, one comment within another.
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT '/*!', `/*!`, ?", L"SELECT '/*!', `/*!`, $1", {L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*! + 2 */ # ?", L"SELECT 1 /*! + 2 */ # ?", {}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*! + 2 --*/ + ?", L"SELECT 1 /*! + 2 --*/ + $1", {L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*!*/ + ? /*!12345+?*/ + /*M!100000+?*/?",
         L"SELECT 1 /*!*/ + $1 /*!12345+$2*/ + /*M!100000+$3*/$4", {L"", L"", L"", L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*! + 'a*/b' + \"*/\" + ? */ + ?",
         L"SELECT 1 /*! + 'a*/b' + \"*/\" + $1 */ + $2", {L"", L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*! + 2 /* c */ */ + ?", L"SELECT 1 /*! + 2 /* c */ */ + $1", {L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*! /*! + ? */ + ?", L"SELECT 1 /*! /*! + $1 */ + $2", {L"", L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 /*!99999 /* /* ? */ ? */ + ?", L"SELECT 1 /*!99999 /* /* ? */ ? */ + $1",
         {L""}},
        {kSqlMariaDB, kMariaDB1011, L'$', L"SELECT 1 + ?/*! + 2 */", L"SELECT 1 + $1/*! + 2 */", {L""}},
        // Oracle: :1 positional names, '#' in names.
        {kSqlOracle, 0, L':', L"INSERT INTO ms VALUES (:n*100, :v||'-suffix', :1, :a#b, :1)",
         L"INSERT INTO ms VALUES (:1*100, :2||'-suffix', :3, :4, :5)", {L"n", L"v", L"1", L"a#b"}},
        // Oracle reads a name without its case: one name, spelt as at its first place.
        {kSqlOracle, 0, L':', L"SELECT :a || :A || :b_1 || :B_1 FROM DUAL", L"SELECT :1 || :2 || :3 || :4 FROM DUAL",
         {L"a", L"b_1"}},
        {kSqlPostgreSQL, 0, L'$', L"SELECT :a || :A", L"SELECT $1 || $2", {L"a", L"A"}},
        // SQLite: ?NNN, and its own names ($a::b, :a(x), $1abc).
        {kSqlSQLite, 0, L'$', L"UPDATE t SET n = ?+1 WHERE id = ?", L"UPDATE t SET n = $1+1 WHERE id = $2", {L"", L""}},
        {kSqlSQLite, 0, L'$', L"SELECT ?3, ?3+?, $a::b, :a(x), $1abc, :a(x y)",
         L"SELECT $1, $1+$2, $3, $4, $5, $6 (x y)", {L"3", L"", L"a::b", L"a(x)", L"1abc", L"a"}},
        {kSqlSQLite, 0, L'$', L"SELECT ?(1), ?abc, ?::int", L"SELECT $1 (1), $2 abc, $3 ::int", {L"", L"", L""}},
        // Informix: DATETIME and INTERVAL literals.
        {kSqlInformix, 0, L'?', L"SELECT DATETIME (10:11) HOUR TO MINUTE, :a", L"SELECT DATETIME (10:11) HOUR TO MINUTE, ?",
         {L"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.sql)));
        String out;
        StringArray names(0);
        // The six-argument form adds the lexis and the server version.
        SQLQuery::__sql_transform__(c.sql, c.placeholder, out, names, c.lexis, c.version);
        EXPECT_EQ(text(out), c.out);
        ASSERT_EQ(names.size(), c.names.size());
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_EQ(text(names[i]), c.names[i]);
    }
}

using Queries = SQLTest;

TEST_F(Queries, PrepareExecuteFetch) {
    // ECHO in the test driver returns one row whose fields are the bound parameter values, named
    // after the parameters.
    MemSession session(L"PLACEHOLDER=$");
    SQLQuery& q = session.q;
    q.prepare(L"ECHO :first, ?");
    // ":first" gives a named parameter and the bare '?' one with an empty name.
    ASSERT_EQ(q.params().count(), 2u);
    EXPECT_EQ(text(q.params()[0].name()), L"first");
    EXPECT_EQ(text(q.params()[1].name()), L"");
    q.params().byName(L"first").setValue((int32_t)7);
    q.params()[1].setValue(String(L"x"), SQL::typeText);
    // There are no field wrappers until the statement has run; after execute they exist but hold
    // null until a row is fetched.
    EXPECT_TRUE(q.fields().isEmpty());
    q.execute();
    ASSERT_EQ(q.fields().count(), 2u);
    EXPECT_TRUE(q.fields()[0].isNull());  // no row fetched yet
    q.fetch();
    EXPECT_FALSE(q.eof());
    EXPECT_EQ(q.fields().byName(L"first").asInt32(), 7);
    EXPECT_EQ(text(q.fields()[1].asString()), L"x");
    // ECHO yields a single row, so the second fetch reaches eof.
    q.fetch();
    EXPECT_TRUE(q.eof());
    // Executing again keeps the wrappers built before.
    SQLField* before = &q.fields()[0];
    q.execute();
    // The wrapper is the same object after re-executing and is reset to null until the next fetch.
    EXPECT_EQ(&q.fields()[0], before);
    EXPECT_TRUE(q.fields()[0].isNull());
}

TEST_F(Queries, StatementsWithoutResults) {
    MemSession session;
    SQLQuery& q = session.q;
    // execute with text prepares and runs in one call. The test driver reports three affected rows
    // for this UPDATE and no result columns.
    q.execute(L"UPDATE t SET a = 1");
    EXPECT_TRUE(q.fields().isEmpty());
    EXPECT_EQ(q.affectedRows(), 3);
}

TEST_F(Queries, FailuresCarryTheStatement) {
    MemSession session;
    SQLQuery& q = session.q;
    // The message holds the driver's text with the marker rewritten, either $1 or ? being
    // accepted, followed by the statement as written.
    std::wstring t = thrownText<SQLException>([&] { q.prepare(L"FAIL no such table :x"); });
    EXPECT_TRUE(endsWith(t, L"MemTest: no such table $1: FAIL no such table :x") ||
                endsWith(t, L"MemTest: no such table ?: FAIL no such table :x"))
        << t;
    // A failed prepare leaves no parameter wrappers behind.
    EXPECT_TRUE(q.params().isEmpty());
    t = thrownText<SQLException>([&] { q.fetch(); });
    EXPECT_TRUE(endsWith(t, L"ZRN: " + codeText(SQL::eNotExecuted))) << t;
    // A successful prepare alone still does not allow fetch.
    q.prepare(L"SELECT INT4 A = '1'");
    t = thrownText<SQLException>([&] { q.fetch(); });
    EXPECT_TRUE(endsWith(t, L"ZRN: " + codeText(SQL::eNotExecuted))) << t;
}

TEST_F(Queries, DriverParameterCountMustMatchTheMarkers) {
    MemSession session;
    SQLQuery& q = session.q;
    // "PARAMS 3" makes the driver report three parameters for a text with one marker. prepare
    // rejects the mismatch, naming both counts, and leaves no parameters.
    std::wstring t = thrownText<SQLException>([&] { q.prepare(L"PARAMS 3 ECHO ?"); });
    EXPECT_NE(t.find(L"3 parameters for 1 markers"), std::wstring::npos) << t;
    EXPECT_TRUE(q.params().isEmpty());
    // The same query object prepares normally after that failure.
    q.prepare(L"ECHO ?");
    EXPECT_EQ(q.params().count(), 1u);
}

TEST_F(Queries, LookupByName) {
    MemSession session;
    SQLQuery& q = session.q;
    // Up to six columns the first match wins, above that the last one.
    q.execute(L"SELECT INT4 ID = '1', INT4 B = '2', INT4 C = '3', INT4 ID = '4', INT4 E = '5', INT4 F = '6'");
    q.fetch();
    EXPECT_EQ(q.fields().byName(L"ID").asInt32(), 1);
    q.execute(L"SELECT INT4 ID = '1', INT4 B = '2', INT4 C = '3', INT4 ID = '4', INT4 E = '5', INT4 F = '6', "
              L"INT4 G = '7'");
    q.fetch();
    // With seven columns the duplicate ID resolves to the later one, value 4.
    EXPECT_EQ(q.fields().byName(L"ID").asInt32(), 4);
    EXPECT_EQ(q.fields().byName(L"G").asInt32(), 7);
    // Lookup is case-sensitive: "id" does not find "ID", and both it and an unknown name throw
    // InvalidIndexException.
    thrownText<InvalidIndexException>([&] { q.fields().byName(L"id"); });
    thrownText<InvalidIndexException>([&] { q.fields().byName(L"NOPE"); });
}

TEST_F(Queries, MoreResultsRebuildsTheFields) {
    MemSession session;
    SQLConnection& conn = session.conn;
    SQLQuery& q = session.q;
    // MULTI gives two result sets of one integer column. moreResults moves to the next and
    // rebuilds the fields, and returns false after the last.
    q.execute(L"MULTI");
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 1);
    EXPECT_TRUE(q.moreResults());
    q.fetch();
    EXPECT_EQ(q.fields()[0].asInt32(), 2);
    EXPECT_FALSE(q.moreResults());
    SQLQuery plain(conn);
    plain.execute(L"UPDATE x");
    // For this UPDATE the driver reports moreResults as unsupported, which SQLQuery raises as an
    // SQLException.
    std::wstring t = thrownText<SQLException>([&] { plain.moreResults(); });
    EXPECT_TRUE(endsWith(t, codeText(SQL::eNotSupportMethod))) << t;
}

TEST_F(Queries, InterfaceStateChecks) {
    MemSession session;
    SQLConnection& conn = session.conn;
    SQLQuery& q = session.q;
    SQL::Query* h = q.handle();
    SQL::Connection* c = conn.handle();
    // The raw handles return false and leave the reason on the connection's errorCode; before any
    // prepare it is eNotPrepared.
    EXPECT_FALSE(h->execute());
    EXPECT_EQ(c->errorCode(), SQL::eNotPrepared);
    SQL::Param* p = nullptr;
    EXPECT_FALSE(h->getParam(0, &p));
    EXPECT_EQ(c->errorCode(), SQL::eNotPrepared);

    ASSERT_TRUE(h->prepare("ECHO ?", 6, 1));
    // A failed raw prepare discards the earlier successful one, so execute reports eNotPrepared
    // again.
    EXPECT_FALSE(h->prepare("FAIL x", 6, 0));
    EXPECT_FALSE(h->inState(SQL::Query::statePrepared));
    EXPECT_FALSE(h->execute());
    EXPECT_EQ(c->errorCode(), SQL::eNotPrepared);

    q.prepare(L"SELECT NUMERIC N = '1.5', TEXT T = NULL");
    // This statement has no markers, so index 0 is out of range.
    ASSERT_TRUE(h->getParam(0, &p) == false);
    EXPECT_EQ(c->errorCode(), SQL::eInvalidIndex);
    SQL::Field* f = nullptr;
    // Fields cannot be read before execute.
    EXPECT_FALSE(h->getField(0, &f));
    EXPECT_EQ(c->errorCode(), SQL::eNotExecuted);
    q.execute();
    // fieldCount itself is one past the last valid index.
    EXPECT_FALSE(h->getField(h->fieldCount(), &f));
    EXPECT_EQ(c->errorCode(), SQL::eInvalidIndex);
    SQL::Field* numeric = q.fields()[0].handle();
    SQL::Field* nullText = q.fields()[1].handle();
    size_t size = 0;
    // Before a fetch getNull returns true and sets size to (size_t)-1, while getDataSize refuses
    // with eNotFetched.
    EXPECT_TRUE(numeric->getNull(&size));
    EXPECT_EQ(size, (size_t)-1);
    EXPECT_FALSE(numeric->getDataSize(&size, false));
    EXPECT_EQ(c->errorCode(), SQL::eNotFetched);
    q.fetch();
    // After the fetch the NULL text column refuses a size with eValueIsNull.
    EXPECT_FALSE(nullText->getDataSize(&size, false));
    EXPECT_EQ(c->errorCode(), SQL::eValueIsNull);
    char buf[16];
    size = sizeof buf;
    // The numeric 1.5 read as text fills the buffer with "1.5", and size is set to the bytes
    // written, 3.
    EXPECT_TRUE(numeric->getData(buf, &size, SQL::typeText));
    EXPECT_EQ(std::string(buf, size), "1.5");
    size = sizeof buf;
    // Asking a NULL text column for binary fails on the type, reporting eInvalidDataType rather
    // than eValueIsNull.
    EXPECT_FALSE(nullText->getData(buf, &size, SQL::typeBinary));
    EXPECT_EQ(c->errorCode(), SQL::eInvalidDataType);
    // A null buffer is refused with eBadAddress.
    EXPECT_FALSE(numeric->getData(nullptr, &size, SQL::typeText));
    EXPECT_EQ(c->errorCode(), SQL::eBadAddress);

    // With maxSize the statement must have run.
    SQLQuery fresh(conn);
    fresh.prepare(L"SELECT INT4 A = '1'");
    // The raw prepare replaces the SQLQuery's SELECT with "ECHO ?", so parameter 0 exists on the
    // handle.
    fresh.handle()->prepare("ECHO ?", 6, 1);
    ASSERT_TRUE(fresh.handle()->getParam(0, &p));
    int32_t v = 5;
    // An int32 bound as numeric is accepted.
    EXPECT_TRUE(p->setData(&v, 4, SQL::typeInteger, SQL::typeNumeric));
    // The parameter's size with maxSize is refused until the statement has run.
    EXPECT_FALSE(p->getDataSize(&size, true));
    EXPECT_EQ(c->errorCode(), SQL::eNotExecuted);
    SQL::Date d = {2024, 2, 29};
    // A date bound as a time stamp and an output stream bound as a blob are both refused as
    // invalid types.
    EXPECT_FALSE(p->setData(&d, 4, SQL::typeDate, SQL::typeTimeStamp));
    EXPECT_EQ(c->errorCode(), SQL::eInvalidDataType);
    EXPECT_FALSE(p->setData(&d, 4, SQL::typeOutputStream, SQL::typeBlob));
    EXPECT_EQ(c->errorCode(), SQL::eInvalidDataType);
    EXPECT_FALSE(p->setData(nullptr, 4, SQL::typeInteger, SQL::typeInteger));
    EXPECT_EQ(c->errorCode(), SQL::eBadAddress);
    // The defaults of the interface refuse what the driver does not offer.
    EXPECT_FALSE(p->setOutputType(SQL::typeInteger));
    EXPECT_EQ(c->errorCode(), SQL::eNotSupportMethod);
    // ECHO runs normally; the following calls fail only because the test driver leaves them to the
    // interface defaults.
    ASSERT_TRUE(fresh.handle()->execute());
    EXPECT_FALSE(p->getData(buf, &size, SQL::typeInteger));
    EXPECT_EQ(c->errorCode(), SQL::eNotSupportMethod);
    bool more = false;
    EXPECT_FALSE(fresh.handle()->moreResults(&more));
    EXPECT_EQ(c->errorCode(), SQL::eNotSupportMethod);
}

#ifdef ZRN_DEBUG
// Debug builds stop records out of range before they reach a driver. A zone offset of INT16_MIN
// means no zone; negative interval parts pass the upper bounds.
TEST_F(Queries, RecordRangesAreAssertedInDebugBuilds) {
    MemSession session;
    session.q.prepare(L"ECHO ?");
    // The parameter wrapper's handle is cast to SQL::Param to call setData directly.
    SQL::Param* p = static_cast<SQL::Param*>(session.q.params()[0].handle());
    // The accepted bounds: a zone offset from -720 to 839, or INT16_MIN for none, and nanoseconds
    // up to 999999999. Just outside them, 840, -721, hour 24 and a full 1000000000 nanoseconds
    // must be rejected.
    const SQL::Time noZone = {1, 2, 3, 999999999, INT16_MIN}, west = {1, 2, 3, 0, -720}, east = {1, 2, 3, 0, 839};
    const SQL::Time tooEast = {1, 2, 3, 0, 840}, tooWest = {1, 2, 3, 0, -721}, hour24 = {24, 0, 0, 0, INT16_MIN};
    const SQL::Time nanos = {0, 0, 0, 1000000000, INT16_MIN};
    // A time stamp accepts year -9999 and the last second of a day, but not the zone offset 840.
    const SQL::TimeStamp stamp = {-9999, 12, 31, 23, 59, 59, 0, INT16_MIN}, stampZone = {2024, 1, 1, 0, 0, 0, 0, 840};
    const SQL::Date month13 = {2024, 13, 1}, day0 = {2024, 1, 0}, year10000 = {10000, 1, 1};
    // Every interval part negative passes; 12 months or 24 hours exceed the upper bounds.
    const SQL::Interval negative = {-999999999, -11, -999999999, -23, -59, -59, -999999999};
    const SQL::Interval months12 = {0, 12, 0, 0, 0, 0, 0}, hours24 = {0, 0, 0, 24, 0, 0, 0};
    struct Case {
        const char* what;
        const void* record;
        size_t size;
        SQL::DataType type;
        bool passes;
    };
    const Case cases[] = {
        {"no zone", &noZone, sizeof noZone, SQL::typeTime, true},
        {"-720", &west, sizeof west, SQL::typeTime, true},
        {"839", &east, sizeof east, SQL::typeTime, true},
        {"840", &tooEast, sizeof tooEast, SQL::typeTime, false},
        {"-721", &tooWest, sizeof tooWest, SQL::typeTime, false},
        {"hour 24", &hour24, sizeof hour24, SQL::typeTime, false},
        {"a whole second of nanoseconds", &nanos, sizeof nanos, SQL::typeTime, false},
        {"time stamp", &stamp, sizeof stamp, SQL::typeTimeStamp, true},
        {"time stamp at 840", &stampZone, sizeof stampZone, SQL::typeTimeStamp, false},
        {"month 13", &month13, sizeof month13, SQL::typeDate, false},
        {"day 0", &day0, sizeof day0, SQL::typeDate, false},
        {"year 10000", &year10000, sizeof year10000, SQL::typeDate, false},
        {"negative interval", &negative, sizeof negative, SQL::typeInterval, true},
        {"12 months", &months12, sizeof months12, SQL::typeInterval, false},
        {"24 hours", &hours24, sizeof hours24, SQL::typeInterval, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Source and target type are the same, so only the range check can fail. A rejected
            // record throws AssertError, and EXPECT_TRUE(c.passes) catches a bad record that got
            // through.
            EXPECT_TRUE(p->setData(const_cast<void*>(c.record), c.size, c.type, c.type));
            EXPECT_TRUE(c.passes);
        } catch (AssertError* e) {
            // The assertion text is printed when a valid record was rejected; the error object is
            // freed afterwards.
            EXPECT_FALSE(c.passes) << text(e->toString());
            e->destroy();
        }
    }
}
#endif
