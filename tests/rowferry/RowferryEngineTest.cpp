// The copy engine's text helpers: vendor recognition, identifier quoting, entity items and the
// layout of long statements in verbose output.
#include "rowferry/Rowferry.h"
#include "rowferry/Vendor.h"
#include "console/ConsoleProgram.h"
#include "zrn/LibMain.h"
#include "zrn/SQLDriver.h"
#include "zrn/StringWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace ZRN_NS;

namespace {

// The library is initialised once before the first test and cleaned up after the last, around
// every test in this program.
class Library : public ::testing::Environment {
public:
    void SetUp() override { ZRN_INITIALIZE(); }
    void TearDown() override { ZRN_CLEANUP(); }
};
// The registration runs during static initialisation, before main. The test framework takes
// ownership of the object.
const auto* const library = ::testing::AddGlobalTestEnvironment(new Library);

// Copies by data and length, so gtest can compare and print the result against wide literals.
std::wstring w(const String& s) { return std::wstring(s.data(), s.length()); }

// Scans the helper table up to its row with a null vendor. A vendor name missing from the table
// throws, so a misspelt case fails its test instead of passing a bad reference.
const DatabaseHelper& vendor(const wchar_t* name)
{
    for (const DatabaseHelper* row = __database_helper__; row->vendor; ++row)
        if (std::wstring(row->vendor) == name)
            return *row;
    throw std::runtime_error("no such vendor row");
}

TEST(RowferryEngine, RecognisesTheVendorInTheServerInformation)
{
    struct Case {
        const wchar_t* info;
        const wchar_t* vendor;  // nullptr: unknown
    };
    // The MySQL banner and the empty string both expect no helper row.
    const Case cases[] = {
        {L"PostgreSQL 16.2 on x86_64-pc-linux-gnu", L"PostgreSQL"},
        {L"10.11.6-MariaDB-0+deb12u1", L"MariaDB"},
        {L"Microsoft SQL Server 16.00", L"Microsoft"},
        {L"SQLite 3.40.1", L"SQLite"},
        {L"SQLite 3.15.2/SQLCipher", L"SQLite"},
        {L"WI-V3.0.11.33703 Firebird 3.0", L"Firebird"},
        {L"Oracle Database 19c", L"Oracle"},
        {L"IBM INFORMIX Dynamic Server", L"Informix"},
        {L"8.0.36 MySQL Community Server", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        const DatabaseHelper* row = __get_helper(c.info);
        if (!c.vendor) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        // ASSERT stops this test before a null row would be dereferenced.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::wstring(row->vendor), c.vendor);
    }
}

TEST(RowferryEngine, QuotesNamesAsIdentifiersOfTheVendor)
{
    struct Case {
        const wchar_t* vendor;
        const wchar_t* name;
        bool qualified;
        const wchar_t* quoted;
    };
    // With qualified set, the name is split at dots, each part is trimmed and quoted, and a part
    // already in quotes is kept as written. A trailing dot, as in "a.", gives one quoted part.
    // Embedded quote characters are doubled. PostgreSQL folds a plain name to lower case and
    // Oracle folds it to upper case. MariaDB doubles a backtick and Microsoft doubles a closing
    // bracket.
    const Case cases[] = {
        {L"SQLite", L"orders", false, L"\"orders\""},
        {L"SQLite", L"we\"ird name", false, L"\"we\"\"ird name\""},
        {L"SQLite", L" S2", true, L"\"S2\""},
        {L"SQLite", L"x; DROP TABLE t", true, L"\"x; DROP TABLE t\""},
        {L"PostgreSQL", L"ORDERS", false, L"\"orders\""},          // folded as the server folds it unquoted
        {L"PostgreSQL", L"Mixed Case", false, L"\"Mixed Case\""},  // not a plain name: as written
        {L"PostgreSQL", L"public.Orders", true, L"\"public\".\"orders\""},
        {L"PostgreSQL", L"public.\"Orders\"", true, L"\"public\".\"Orders\""},
        {L"PostgreSQL", L"a.b", false, L"\"a.b\""},
        {L"PostgreSQL", L"a.", true, L"\"a.\""},
        {L"Oracle", L"orders", false, L"\"ORDERS\""},
        {L"MariaDB", L"or`ders", false, L"`or``ders`"},
        {L"Microsoft", L"dbo.or]ders", true, L"[dbo].[or]]ders]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w(__quote_name(vendor(c.vendor), c.name, c.qualified)), c.quoted);
    // __quote_exact only quotes, with no folding. __literal doubles a single quote for every
    // vendor, but doubles a backslash only for MariaDB.
    EXPECT_EQ(w(__quote_exact(vendor(L"PostgreSQL"), L"My \"Col\"")), L"\"My \"\"Col\"\"\"");
    EXPECT_EQ(w(__quote_exact(vendor(L"Firebird"), L"id")), L"\"id\"");  // a real name is never folded
    EXPECT_EQ(w(__literal(vendor(L"MariaDB"), L"it's a \\ name")), L"'it''s a \\\\ name'");
    EXPECT_EQ(w(__literal(vendor(L"PostgreSQL"), L"it's a \\ name")), L"'it''s a \\ name'");
}

// The names a user writes (or one side lists) found among the names the other side really has.
TEST(RowferryEngine, FindsWrittenNamesAmongTheRealOnes)
{
    // "Dup" and "DUP" differ only in case, which gives the ambiguity case below. The value none,
    // (size_t)-1, means no match.
    const String real[] = {L"id", L"my col", L"MixedCase", L"select", L"Größe", L"ORDERS", L"Dup", L"DUP", L"a\"b"};
    const size_t none = (size_t)-1;
    struct Case {
        const wchar_t* vendor;
        const wchar_t* written;
        size_t at;
    };
    // PostgreSQL "dup" folds to lower case, has no exact match and equals two names without regard
    // to case, so it is ambiguous. "DUP" matches index 7 exactly. Firebird folds "dup" to "DUP",
    // which gives 7.
    const Case cases[] = {
        {L"PostgreSQL", L"id", 0},
        {L"PostgreSQL", L" ID ", 0},                // no exact name: the only one equal without regard to case
        {L"PostgreSQL", L"MY COL", 1},
        {L"PostgreSQL", L"\"my col\"", 1},         // quoted: exactly that name
        {L"PostgreSQL", L"\"My Col\"", none},
        {L"MariaDB", L"`MixedCase`", 2},
        {L"Microsoft", L"[select]", 3},
        {L"SQLite", L"mixedcase", 2},
        {L"SQLite", L"Größe", 4},
        {L"SQLite", L"nmae", none},
        {L"SQLite", L"", none},
        {L"PostgreSQL", L"orders", 5},
        {L"Firebird", L"orders", 5},                 // folded as the server folds it
        {L"PostgreSQL", L"dup", __name_ambiguous},
        {L"PostgreSQL", L"DUP", 7},
        {L"Firebird", L"dup", 7},
        {L"SQLite", L"\"a\"\"b\"", 8},
    };
    // On a failure the vendor and the written name are printed, so the failing row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(__find_name(vendor(c.vendor), c.written, real, sizeof real / sizeof real[0]), c.at)
            << w(c.vendor) << " " << w(c.written);
}

TEST(RowferryEngine, TellsTheFileAnSQLiteConnectionNames)
{
    struct Case {
        const wchar_t* connStr;
        const wchar_t* file;
    };
    // The DATABASE key is found in any case with blanks trimmed. ":memory:" gives an empty file. A
    // URI is percent-decoded, and a localhost authority, the query and the fragment are dropped. A
    // mode=memory parameter gives an empty file, but only when it is a real parameter of the
    // query.
    const Case cases[] = {
        {L"DRIVER=ZRNSQLite3;DATABASE=/tmp/a.db", L"/tmp/a.db"},
        {L"DRIVER=ZRNSQLite3; database = rel/a b.db ;KEY=k", L"rel/a b.db"},
        {L"DRIVER=ZRNSQLite3;DATABASE=:memory:", L""},
        {L"DRIVER=ZRNSQLite3;URI=file:/tmp/x%20y.db?mode=ro", L"/tmp/x y.db"},
        {L"DRIVER=ZRNSQLite3;URI=file:///tmp/z.db", L"/tmp/z.db"},
        {L"DRIVER=ZRNSQLite3;URI=file://localhost/tmp/z.db#frag", L"/tmp/z.db"},
        {L"DRIVER=ZRNSQLite3;URI=file:mem?mode=memory&cache=shared", L""},
        {L"DRIVER=ZRNSQLite3;URI=file:mem?cache=shared&mode=memory#f", L""},
        // The same letters in the path or another parameter's value are no mode.
        {L"DRIVER=ZRNSQLite3;URI=file:/tmp/mode=memory/a.db?mode=rw", L"/tmp/mode=memory/a.db"},
        {L"DRIVER=ZRNSQLite3;URI=file:/tmp/a.db?vfs=xmode=memory#mode=memory", L"/tmp/a.db"},
        {L"DRIVER=ZRNSQLite3", L""},
        {L"DRIVER={SQLite3};Database={/tmp/b c.db}", L"/tmp/b c.db"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w(console::sqliteFile(c.connStr)), c.file) << w(c.connStr);
}

TEST(RowferryEngine, TellsAnSQLiteOdbcDriver)
{
    struct Case {
        const wchar_t* connStr;
        bool sqlite;
    };
    // The plug-in's own name ZRNSQLite3 is not an ODBC driver. Once DRIVER=ZRNODBC comes first,
    // the other DRIVER entry decides, wherever it stands in the string.
    const Case cases[] = {
        {L"DRIVER={SQLite3};Database=/tmp/a.db", true},
        {L"Database=a.db; driver = {SQLite3 ODBC Driver}", true},
        {L"DRIVER={/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so};Database=a.db", true},
        {L"DRIVER={PostgreSQL};Database=sqlite", false},
        {L"DRIVER=ZRNSQLite3;DATABASE=a.db", false},
        {L"DSN=local;Database=a.db", false},
        // The plug-in named first, as for a DSN: the ODBC driver is the string's other DRIVER.
        {L"DRIVER=ZRNODBC;DRIVER={SQLite3};Database=a.db", true},
        {L"DRIVER=ZRNODBC;Database=a.db;DRIVER={SQLite3}", true},
        {L"DRIVER=ZRNODBC;DRIVER={PostgreSQL};Database=sqlite", false},
        {L"DRIVER=ZRNODBC;DSN=local", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(console::namesSQLiteOdbcDriver(c.connStr), c.sqlite) << w(c.connStr);
}

TEST(RowferryEngine, KnowsTimeOfDayColumnTypes)
{
    // Upper or lower case, surrounding blanks, a precision and a zone clause are all accepted.
    // Only TIME itself counts; TIMESTAMP and datetime do not.
    for (const wchar_t* type : {L"TIME", L"time", L"time without time zone", L"time(3) with time zone", L" Time "})
        EXPECT_TRUE(__is_time_type(type)) << w(type);
    for (const wchar_t* type : {L"TIMESTAMP", L"timestamp without time zone", L"datetime", L"", L"interval"})
        EXPECT_FALSE(__is_time_type(type)) << w(type);
}

TEST(RowferryEngine, SplitsAnEntityItemIntoNameAndColumns)
{
    struct Case {
        const wchar_t* item;
        const wchar_t* name;
        const wchar_t* columns;
    };
    // The name is the text before "(" exactly as written, so " S2" keeps its leading blank and "T3
    // " its trailing one. The columns are the text inside the parentheses with the outer blanks
    // trimmed. An item with no parentheses gives empty columns.
    const Case cases[] = {
        {L"S1", L"S1", L""},
        {L" S2", L" S2", L""},
        {L"S2(a,b)", L"S2", L"a,b"},
        {L"S3(x, y) ", L"S3", L"x, y"},
        {L"T3 ( p, q )", L"T3 ", L"p, q"},
    };
    for (const Case& c : cases) {
        String name, columns;
        __get_name_columns(c.item, name, columns);
        EXPECT_EQ(w(name), c.name);
        EXPECT_EQ(w(columns), c.columns);
    }
}

TEST(RowferryEngine, BreaksLongStatementsAtBlanksAndBeforeCommas)
{
    // A short statement is written on one line, with the indent in front and a newline after.
    StringWriter out(4096);
    __verbose_out(out, L"SELECT a FROM t", L"    ");
    EXPECT_EQ(w(out.toString()), L"    SELECT a FROM t\n");

    StringWriter out2(4096);
    // The first line is 4 + 19 + 60 = 83 characters with no blank inside the long run, so the
    // break comes before the comma. The run of 75 x stays whole, and the next break is at the
    // blank before "tail". Continuation lines carry the indent twice.
    std::wstring text = L"INSERT INTO ledger(" + std::wstring(60, L'c') + L",second,third) VALUES (?,?,?) " +
                        std::wstring(75, L'x') + L" tail";
    __verbose_out(out2, text.c_str(), L"    ");
    EXPECT_EQ(w(out2.toString()), L"    INSERT INTO ledger(" + std::wstring(60, L'c') + L"\n" +
                                      L"        ,second,third) VALUES (?,?,?) " + std::wstring(75, L'x') + L"\n" +
                                      L"        tail\n");
}

}  // namespace

// A numeric's text travels into SQLite as an integer only when it is the integer's own text and the
// column stores both alike.
TEST(RowferryEngine, TakesOnlyAPlainIntegerTextAsAnInteger)
{
    struct Case {
        const char* text;
        bool plain;
        int64_t value;
    };
    // Only canonical decimal text counts: no plus sign, no leading zero, no "-0", no blanks and no
    // fraction or exponent. Both int64 limits are accepted, and one past either limit is rejected.
    const Case cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-7", true, -7},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"12345678901234567890", false, 0},
        {"-0", false, 0},
        {"007", false, 0},
        {"+5", false, 0},
        {"12.50", false, 0},
        {"1e3", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(__integer_text(c.text, strlen(c.text), value), c.plain) << c.text;
        if (c.plain) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // Integer, numeric and text-like declared types keep an integer's text. An empty type, BLOB,
    // the floating types and ANY do not, whatever the case or surrounding blanks.
    for (const wchar_t* type : {L"INTEGER", L"BIGINT", L"NUMERIC", L"NUMERIC(12,0)", L"DECIMAL(10,2)", L"VARCHAR(20)",
                                L"text", L"CLOB", L"BOOLEAN", L"DATE"})
        EXPECT_TRUE(__keeps_integer_text(type)) << w(type);
    for (const wchar_t* type : {L"", L"BLOB", L"REAL", L"DOUBLE", L"FLOAT", L"ANY", L" any "})
        EXPECT_FALSE(__keeps_integer_text(type)) << w(type);
}

namespace {

// The column each server's own message names when it refuses a row, and whether it tells of a key met
// twice (texts as the servers give them).
TEST(RowferryEngine, FindsTheColumnAServerMessageNames)
{
    // The list includes "fails", the table's name, and "abc", a value that appears in one message.
    // This shows that a relation name or a value in the message is never taken for a column.
    const std::vector<String> columns = {L"id", L"v", L"My Col", L"V2", L"abc", L"fails"};
    struct Case {
        const wchar_t* message;
        const wchar_t* column;  // nullptr: none
        bool key;
    };
    const Case cases[] = {
        {L"ERROR:  null value in column \"v\" of relation \"fails\" violates not-null constraint\n"
         L"DETAIL:  Failing row contains (3, null).",
         L"v", false},
        {L"ERROR:  duplicate key value violates unique constraint \"fails_pkey\"\nDETAIL:  Key (id)=(1) already exists.",
         nullptr, true},
        {L"ERROR:  value too long for type character varying(5)", nullptr, false},
        {L"ERROR:  insert or update on table \"t\" violates foreign key constraint \"t_p_fkey\"", nullptr, false},
        {L"(1048) Column 'v' cannot be null", L"v", false},
        {L"(1406) Data too long for column 'My Col' at row 1", L"My Col", false},
        {L"(1366) Incorrect integer value: 'abc' for column `tdb`.`fails`.`V2` at row 1", L"V2", false},
        {L"(1062) Duplicate entry '1' for key 'PRIMARY'", nullptr, true},
        {L"(1452) Cannot add or update a child row: a foreign key constraint fails", nullptr, false},
        {L"NOT NULL constraint failed: fails.v", L"v", false},
        {L"UNIQUE constraint failed: fails.id", L"id", true},
        {L"FOREIGN KEY constraint failed", nullptr, false},
        {L"CHECK constraint failed: abc", nullptr, false},
        {L"cannot store TEXT value in INTEGER column fails.id", L"id", false},
        {L"validation error for column \"FAILS\".\"V\", value \"*** null ***\"", L"v", false},
        {L"violation of PRIMARY or UNIQUE KEY constraint \"INTEG_5\" on table \"FAILS\"", nullptr, true},
        {L"violation of FOREIGN KEY constraint \"INTEG_7\" on table \"T\"", nullptr, false},
        {L"ORA-00001: unique constraint (RW200.SYS_C0011) violated", nullptr, true},
        // Only the first line is read; a column the table does not have names none.
        {L"some failure\nin column \"v\"", nullptr, false},
        {L"some failure\nduplicate key", nullptr, false},
        {L"null value in column \"w\" of relation \"fails\"", nullptr, false},
        {L"the columns v", nullptr, false},
    };
    // (size_t)-1 means that no column is named. The key-conflict check runs on each message as
    // well.
    for (const Case& c : cases) {
        const size_t at = __column_in_message(c.message, columns);
        if (!c.column)
            EXPECT_EQ(at, (size_t)-1) << w(c.message);
        else
            EXPECT_TRUE(at < columns.size() && w(columns[at]) == c.column) << w(c.message) << " -> " << at;
        EXPECT_EQ(__key_conflict(c.message), c.key) << w(c.message);
    }
}

// A broken constraint is no failed conversion: no column types are named for it.
TEST(RowferryEngine, TellsABrokenConstraintFromAFailedConversion)
{
    // The constraint cases cover check, not-null, foreign key and unique failures across servers.
    // A conversion error is no constraint failure, and a match on the second line alone does not
    // count.
    const struct {
        const wchar_t* message;
        bool constraint;
    } cases[] = {
        {L"validation error for column \"T\".\"V\", value \"-1\"", true},
        {L"Operation violates CHECK constraint INTEG_3 on view or table T", true},
        {L"new row for relation \"t\" violates check constraint \"t_v_check\"", true},
        {L"CHECK constraint failed: v > 0", true},
        {L"(4025) CONSTRAINT `t.v` failed for `tdb`.`t`", true},
        {L"insert or update on table \"c\" violates foreign key constraint \"c_p_fkey\"", true},
        {L"duplicate key value violates unique constraint \"t_pkey\"", true},
        {L"invalid input syntax for type integer: \"x\"", false},
        {L"conversion error from string \"x\"", false},
        {L"(1366) Incorrect integer value: 'x' for column `tdb`.`t`.`v` at row 1", false},
        {L"some failure\nviolates check constraint", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(__constraint_failure(c.message), c.constraint) << w(c.message);
}

// Where the server gave codes, they decide, whatever language its message speaks; a column the server
// named is taken before the message's words.
TEST(RowferryEngine, ServerCodesDecideBeforeTheMessage)
{
    // With given set, the codes decide the key and constraint results even against the message's
    // words. failKeyConflict also counts as a constraint failure. The column named by the codes is
    // matched without regard to case, so "w" finds "W". An empty name, or one the table lacks such
    // as "x", leaves the message to name the column.
    const std::vector<String> columns = {L"id", L"v", L"W"};
    const struct {
        const wchar_t* message;
        SQL::FailureKind kind;
        const wchar_t* column;  // as the server named it
        bool key, constraint;
        const wchar_t* found;  // nullptr: none
    } cases[] = {
        {L"FEHLER:  doppelter Schlüsselwert verletzt Unique-Constraint »t_pkey«", SQL::failKeyConflict, L"", true, true,
         nullptr},
        {L"FEHLER:  NULL-Wert in Spalte »v« von Relation »t« verletzt Not-Null-Constraint", SQL::failConstraint, L"v",
         false, true, L"v"},
        {L"FEHLER:  neue Zeile für Relation »t« verletzt Check-Constraint »t_w_check«", SQL::failConstraint, L"", false,
         true, nullptr},
        {L"FEHLER:  ungültige Eingabesyntax für Typ integer: »x«", SQL::failOther, L"", false, false, nullptr},
        // A text that reads as a key conflict is none when the codes say otherwise.
        {L"duplicate key in column v", SQL::failOther, L"", false, false, L"v"},
        // A column named in any case, and one the table does not have (the message is read then).
        {L"ERROR:  null value", SQL::failConstraint, L"w", false, true, L"W"},
        {L"ERROR:  null value in column \"id\"", SQL::failConstraint, L"x", false, true, L"id"},
    };
    for (const auto& c : cases) {
        __ServerCodes codes;
        codes.given = true;
        codes.kind = c.kind;
        codes.column = c.column;
        EXPECT_EQ(__key_conflict(c.message, codes), c.key) << w(c.message);
        EXPECT_EQ(__constraint_failure(c.message, codes), c.constraint) << w(c.message);
        const size_t at = __column_in_message(c.message, columns, codes);
        if (!c.found)
            EXPECT_EQ(at, (size_t)-1) << w(c.message);
        else
            EXPECT_TRUE(at < columns.size() && w(columns[at]) == c.found) << w(c.message) << " -> " << at;
    }
}

// A statement in a message is at most two lines, with its length when it is cut.
TEST(RowferryEngine, ShowsALongStatementCutWithItsLength)
{
    // Short text comes back unchanged.
    const String shortText = L"INSERT INTO t(a,b) VALUES (?,?)";
    EXPECT_EQ(w(__statement_shown(shortText)), w(shortText));
    std::wstring longText = L"INSERT INTO \"wide\"(";
    // Each "\"column\"," adds 9 characters, until the statement is at least 16384 long.
    while (longText.size() < 16384)
        longText += L"\"column\",";
    const std::wstring shown = w(__statement_shown(longText.c_str()));
    EXPECT_LE(shown.size(), 160u) << shown;
    EXPECT_EQ(shown.substr(0, 40), longText.substr(0, 40));
    // The cut text keeps the statement's start and gives the full length in characters.
    EXPECT_NE(shown.find(L"(" + std::to_wstring(longText.size()) + L" characters)"), std::wstring::npos) << shown;
}

}  // namespace

// Into an SQLite file the rows go 32 to a statement, as many as the library takes markers for: the
// library's limit is asked of it with a statement whose markers it counts itself.
TEST(RowferryEngine, FillsSQLiteStatementsWithAsManyRowsAsTheLibraryTakes)
{
    // mkdtemp replaces the six X's and creates the directory. Both files are then created with the
    // same table by the sqlite3 command-line tool, which must be on the PATH.
    char dir[] = "/tmp/rowferry-chunks.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string src = std::string(dir) + "/src.db", dst = std::string(dir) + "/dst.db";
    const std::string table = "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b REAL);";
    ASSERT_EQ(std::system(("sqlite3 " + src + " '" + table + "' && sqlite3 " + dst + " '" + table + "'").c_str()), 0);
    SQLDriver::getDriver(L"ZRNSQLite3");
    StringWriter out(4096), err(4096);
    MainArguments args(out, err);
    const std::string source = "--source=DRIVER=ZRNSQLite3;DATABASE=" + src;
    const std::string destination = "--destination=DRIVER=ZRNSQLite3;DATABASE=" + dst;
    // argv ends in a null entry after the three arguments that argc counts.
    char* argv[] = {(char*)"Rowferry", (char*)source.c_str(), (char*)destination.c_str(), nullptr};
    ASSERT_TRUE(args.parseLine(3, argv)) << w(err.toString());
    {
        // The ferry lives only in this block, so it is destroyed before the directory is removed.
        Rowferry ferry(args, L"ZRNSQLite3", L"ZRNSQLite3");
        ASSERT_TRUE(ferry.initialize()) << w(out.toString()) << w(err.toString());
        Entity entity;
        entity.name = L"t";
        const Rowferry::Names names = ferry.resolve(entity);
        // With three columns, 32 rows make one INSERT. The chunk of rows read is a whole multiple
        // of that, so every statement is filled.
        const Rowferry::ChunkSize size = ferry.chunkSize(names, names.sourceColumns.size());
        EXPECT_EQ(size.insertRows, 32u);
        EXPECT_EQ(size.rows % size.insertRows, 0u);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
}
