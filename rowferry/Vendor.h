// What the table copier knows of each database vendor: how to list the user tables, how to empty a
// table, and how to write a table or column name as a quoted identifier.
#pragma once

#include "zrn/String.h"

using namespace ZRN_NS;

struct DatabaseHelper {
    enum Fold { foldNone, foldLower, foldUpper };

    const wchar_t* vendor;           // looked for in the lower-cased server information
    const wchar_t* entitiesSQL;      // lists the user tables, one name per row
    const wchar_t* truncatePrefix;   // followed by the table name
    wchar_t quoteOpen;
    wchar_t quoteClose;
    Fold fold;                       // what the server does to an unquoted name
    // Lists a table's columns in their order, one row each: name and declared type. "{T}" stands for
    // the table's name as a string literal, "{Q}" for its quoted identifier as a literal, "{I}" for
    // the quoted identifier itself.
    const wchar_t* columnsSQL;
    int nameColumn;                  // the column of that list holding the name (the type follows it)
    bool backslashEscapes;           // a backslash in a string literal escapes the next character
    bool paddedNames;                // the catalog pads names with blanks
};

// Ends with a row whose texts are absent.
extern const DatabaseHelper __database_helper__[];

// A query whose first row tells the server and database a connection is on, the same for every
// connection to them (SQLite: the list of attached files, whose "main" row names the file); none
// where the vendor has no such query.
const wchar_t* __identity_sql(const DatabaseHelper& vendor);

// A statement that bounds the session's wait for a lock, or none where the vendor's waits end anyway.
const wchar_t* __lock_timeout_sql(const DatabaseHelper& vendor);

// A query whose first row tells what a table name resolves to, given the name as a literal in place
// of "{Q}" (PostgreSQL: the table's oid through the session's search path; MariaDB: the session's
// database, which an unqualified name is in); none where the name itself tells.
const wchar_t* __table_identity_sql(const DatabaseHelper& vendor);

// Whether the vendor's emptying statement is undone when its transaction is rolled back (MariaDB's
// TRUNCATE commits by itself).
bool __undoes_emptying(const DatabaseHelper& vendor);

// A query that casts its one parameter to a column type, given in place of "{type}" as the catalogue
// names it (or stores it into the temporary table of __probe_table_sql, column "{column}"); none where
// the vendor's messages name the column a value fails in, or a failed statement
// cannot be rolled back (MariaDB's tables without transactions).
const wchar_t* __cast_sql(const DatabaseHelper& vendor);

// Where the cast stores its parameter into a temporary table of one column (nothing of the destination
// table runs or changes): the statement making it, given "{type}", or "{table}" and "{column}"; none
// where the cast needs no table.
const wchar_t* __probe_table_sql(const DatabaseHelper& vendor);
// The statement dropping that table where a rollback may keep it; none where the rollback drops it.
const wchar_t* __probe_drop_sql(const DatabaseHelper& vendor);

// The load statement a driver's bulk loading feeds rows (SQLQuery::startLoad), into a table given in
// place of "{table}" and its column list in place of "{columns}"; none where the vendor has no such
// statement.
const wchar_t* __load_sql(const DatabaseHelper& vendor);

// The first row whose vendor name occurs in the server information, or none.
const DatabaseHelper* __get_helper(const String& serverInfo);

// A name as one quoted identifier of the vendor. A plain name (ASCII letters, digits and '_', not
// starting with a digit) is first folded the way the server folds unquoted names, so quoting never
// changes which object it names; any other name is taken as written, white space around it aside.
// With qualified set, '.' separates the parts of a qualified name and a part already written in
// the vendor's quotes is kept as it is.
String __quote_name(const DatabaseHelper& vendor, const String& name, bool qualified);

// A real name exactly as it is, as one quoted identifier of the vendor.
String __quote_exact(const DatabaseHelper& vendor, const String& name);

// A text as a string literal of the vendor.
String __literal(const DatabaseHelper& vendor, const String& text);

// The query listing the columns of a table, given its real name and its quoted identifier.
String __columns_sql(const DatabaseHelper& vendor, const String& name, const String& quoted);

// A declared column type that holds a time of day (TIME, time with or without time zone).
bool __is_time_type(const String& declared);
// A declared column type that holds an interval of years and months (Oracle's INTERVAL YEAR(2) TO MONTH).
bool __year_to_month(const String& declared);
// A declared column type that keeps the zone offset of a value (TIMESTAMP WITH TIME ZONE, timestamptz;
// not Oracle's WITH LOCAL TIME ZONE, which keeps the instant only).
bool __keeps_zone(const String& declared);
// A declared column type that holds character text (CHAR, VARCHAR, TEXT, CLOB and their kin), by
// SQLite's affinity rule: a type naming INT holds integers. PostgreSQL's one-byte "char" is none.
bool __is_text_type(const String& declared);

// Where the name written by the user is among the real names of one side: the name itself; a name
// in double quotes, backquotes or brackets without them, exactly; a plain name folded as the server
// folds unquoted names; else the one name that equals it without regard to case. npos when none is,
// ambiguous when several equal it only without regard to case.
constexpr size_t __name_ambiguous = (size_t)-2;
size_t __find_name(const DatabaseHelper& vendor, const String& written, const String* names, size_t count);
