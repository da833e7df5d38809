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
};

// Ends with a row whose texts are absent.
extern const DatabaseHelper __database_helper__[];

// The first row whose vendor name occurs in the server information, or none.
const DatabaseHelper* __get_helper(const String& serverInfo);

// A name as one quoted identifier of the vendor. A plain name (ASCII letters, digits and '_', not
// starting with a digit) is first folded the way the server folds unquoted names, so quoting never
// changes which object it names; any other name is taken as written, white space around it aside.
// With qualified set, '.' separates the parts of a qualified name and a part already written in
// the vendor's quotes is kept as it is.
String __quote_name(const DatabaseHelper& vendor, const String& name, bool qualified);

// A comma-separated column list as written by the user, each name quoted, joined by ",".
String __quote_list(const DatabaseHelper& vendor, const String& list);
