// The column types and the limits of the servers themselves, alike whether a context reaches the
// server through its own plug-in or through ODBC.
#pragma once

#include "tests/sql/conformance/Conformance.h"

namespace conformance {

// In the order of Column: int32, int64, uint64, float32, float64, numeric, date, time, timestamp,
// interval day-second, interval year-month, short text, text, blob.
inline constexpr ColumnTypes kSqliteTypes = {"INTEGER", "BIGINT", "BIGINT", "REAL", "DOUBLE", "NUMERIC(38,10)",
                                             "DATE", "TIME", "TIMESTAMP", "INTERVAL", "INTERVAL", "VARCHAR(10)",
                                             "TEXT", "BLOB"};
// The PostgreSQL column types, in the same order as kSqliteTypes; the uint64 slot is a plain
// bigint, which is why declarePostgreSQLServer refuses the unsigned keys; the (6) on time,
// timestamp and day-second interval keeps microseconds.
inline constexpr ColumnTypes kPostgreSQLTypes = {"integer", "bigint", "bigint", "real", "double precision",
                                                 "numeric(38,10)", "date", "time(6)", "timestamp(6)",
                                                 "interval day to second(6)", "interval year to month",
                                                 "varchar(10)", "text", "bytea"};
// The MariaDB column types, in the same order; both interval slots are empty, and
// declareMariaDBServer declares every interval key Missing; the uint64 slot is the one server type
// here that is really unsigned.
inline constexpr ColumnTypes kMariaDBTypes = {"INT", "BIGINT", "BIGINT UNSIGNED", "FLOAT", "DOUBLE", "DECIMAL(38,10)",
                                              "DATE", "TIME(6)", "DATETIME(6)", "", "", "VARCHAR(10)", "LONGTEXT",
                                              "LONGBLOB"};

// What SQLite storage keeps of a value bound as another type: its own casts, or the value as it is.
inline void declareSqliteConversions(Context& c) {
    // One reason text serves both changed results below; the expected texts are what the suite
    // must read back in place of the exact conversion.
    const char* keepsDouble = "SQLite keeps the double in an INTEGER column; as an integer it is cut, as SQLite's CAST cuts";
    c.declareChanged("convert.double-to-int64-rounds", "1", keepsDouble);
    c.declareChanged("convert.negative-double-to-int64", "-2", keepsDouble);
    // declareEach gives every key in the list the same limit and reason, so these five conversions
    // are all declared Missing at once.
    c.declareEach({"convert.double-beyond-int32", "convert.double-beyond-float32", "convert.double-below-float32",
                   "convert.bytes-to-float64", "convert.bytes-to-int64"},
                  Limit::Missing, "SQLite keeps any value in any column; the typed getters refuse what is none of it");
}

// SQLite keeps numbers as 64-bit integers or doubles and checks no declared size.
inline void declareSqliteStorage(Context& c) {
    // A negative zero bound as a double reads back as the text "0", not "-0".
    c.declareChanged("float64.negative-zero", "0", "SQLite keeps a REAL without fraction as the integer 0");
    // Shared by each changed numeric result below; the expected texts, such as "1e+28", are in the
    // form a double takes, not a 38-digit decimal.
    const char* noDecimal = "SQLite keeps NUMERIC values as 64-bit integers or doubles (15 to 17 digits)";
    c.declareChanged("numeric.max", "1e+28", noDecimal);
    c.declareChanged("numeric.min", "-1e+28", noDecimal);
    c.declareChanged("numeric.smallest", "1e-10", noDecimal);
    // NaN is declared Missing here, while the SQLite context itself refuses float64.nan.
    c.declare("numeric.nan", Limit::Missing, "SQLite has no numeric NaN");
    c.declareChanged("numeric.rounded-to-scale", "5e-11", noDecimal);
    // A value with more digits than NUMERIC(38,10) allows is stored anyway, so there is no refusal
    // for the suite to see.
    c.declare("numeric.beyond-precision", Limit::Missing, "SQLite checks no declared precision");
    // A twelve-character text goes into VARCHAR(10) and reads back whole.
    c.declareChanged("text.longer-than-declared", "twelve chars", "SQLite does not check declared sizes");
    // Called from here, so any context that declares SQLite storage also gets the conversion
    // limits.
    declareSqliteConversions(c);
    // The expected "0.3" is the 15-digit form of a double whose 17-digit text would show more
    // digits.
    c.declareChanged("convert.double-17-digits-to-text", "0.3", "SQLite's own cast of a REAL to TEXT writes 15 digits");
    // The stored text keeps the months, so reading it as day-to-second shows the year-month part
    // "+0-01".
    c.declareChanged("convert.months-into-day-to-second", "+0-01",
                     "SQLite keeps every part in the ISO 8601 text (P0Y1M2DT3H0M0.000000000S); the text of an "
                     "interval with months shows its years and months");
}

// Limits of the PostgreSQL server itself, shared by every context that reaches PostgreSQL,
// whatever the path.
inline void declarePostgreSQLServer(Context& c) {
    // Each unsigned key is refused, because the uint64 column is a signed bigint.
    c.declareEach(kUnsignedKeys, Limit::Refused, "PostgreSQL has no unsigned integers; bigint ends at INT64_MAX");
    c.declare("text.nul", Limit::Refused, "PostgreSQL takes no NUL byte in a text");
}

// Limits of the MariaDB server itself, shared by the native and ODBC contexts.
inline void declareMariaDBServer(Context& c) {
    // Every infinity and NaN key for both float widths is refused.
    c.declareEach(kSpecialFloatKeys, Limit::Refused, "MariaDB FLOAT and DOUBLE hold no infinities or NaN");
    c.declare("numeric.nan", Limit::Missing, "MariaDB DECIMAL has no NaN");
    // Declared Missing, not Refused, because the interval slots of kMariaDBTypes hold no type at
    // all.
    c.declareEach(kIntervalKeys, Limit::Missing, "MariaDB has no interval types");
    // Dates needing a fifth year digit, or a year below 0, are refused.
    c.declareEach(kFourDigitYearKeys, Limit::Refused, "MariaDB DATE holds the years 0 to 9999");
    // The server's own cast turns an underflowing double into 0 instead of refusing it.
    c.declareChanged("convert.double-below-float32", "0", "MariaDB's own cast makes a double below FLOAT's range 0");
    // Natively and through MariaDB Connector/ODBC alike.
    c.declareChanged("convert.zoned-time-to-time", "+0 19:30:00.500000", "MariaDB TIME is read as an interval");
    // Because TIME is read as a day-to-second interval, 23:59:59.999999 comes back as "+0
    // 23:59:59.999999".
    c.declareChanged("time.microseconds", "+0 23:59:59.999999",
                     "MariaDB TIME is a span of -838 to 838 hours, read as a day-to-second interval");
}

// Dates and times as SQLite's date functions read what a column holds (with the 'auto' modifier: a
// number from 0 to under 5373484.5 is a Julian day, else Unix seconds), natively and through the
// SQLite ODBC driver alike; a date is the day of the UTC instant, as date() gives it.
inline std::vector<StoredValue> sqliteStoredValues() {
    // The last member of each expected value is the zone offset in minutes; none (INT16_MIN) means
    // the value has no zone. For example, '+05:45' gives 345 and '-03:30' gives -210.
    constexpr int16_t none = INT16_MIN;
    // Each entry is a key, a column, an SQL literal to store and the expected value; entries that
    // end in true carry no expected value. Worked examples: Julian day 2460325.5 is midnight of
    // 2024-01-16, so 2460325.25 is six hours earlier, 2024-01-15 18:00; '2000-01-01 02:00+05:30'
    // is 20:30 UTC on 1999-12-31, which gives that day; '-0043' is read as the year -44, which
    // counts years before Christ without a year zero.
    return {
        {"stored.julian-day", Column::Date, "2460325.5", {2024, 1, 16, 0, 0, 0, 0, none}},
        {"stored.julian-day-integer", Column::Date, "2451545", {2000, 1, 1, 0, 0, 0, 0, none}},
        {"stored.unix-seconds", Column::TimeStamp, "1700000000", {2023, 11, 14, 22, 13, 20, 0, none}},
        {"stored.julian-day-stamp", Column::TimeStamp, "2460325.25", {2024, 1, 15, 18, 0, 0, 0, none}},
        {"stored.offset", Column::TimeStamp, "'2024-01-15 10:20:30+05:45'", {2024, 1, 15, 10, 20, 30, 0, 345}},
        {"stored.time-with-offset", Column::Time, "'10:20:30.5-03:30'", {0, 0, 0, 10, 20, 30, 500000000, -210}},
        {"stored.time-as-julian-day", Column::Time, "2460325.75", {0, 0, 0, 6, 0, 0, 0, none}},
        {"stored.utc-day", Column::Date, "'2000-01-01 02:00+05:30'", {1999, 12, 31, 0, 0, 0, 0, none}},
        {"stored.before-christ", Column::Date, "'-0043-03-15'", {-44, 3, 15, 0, 0, 0, 0, none}},
        // The proleptic calendar, as PostgreSQL reads it, where SQLite's julianday() counts a day later
        // (from 1 March of a year -X00 not divisible by 400) and takes a 29 February.
        {"stored.after-a-century-february", Column::Date, "'-0100-03-01'", {-101, 3, 1, 0, 0, 0, 0, none}},
        {"stored.century-leap-day", Column::Date, "'-0100-02-29'", {}, true},
        {"stored.four-century-leap-day", Column::Date, "'-0400-02-29'", {-401, 2, 29, 0, 0, 0, 0, none}},
        {"stored.31-february", Column::Date, "'2000-02-31'", {}, true},
        {"stored.not-a-date", Column::TimeStamp, "'2024-01-15x'", {}, true},
        {"stored.beyond-unix-seconds", Column::TimeStamp, "253402300800", {}, true},
    };
}

// PostgreSQL's dates before Christ and its infinity, which no record holds.
inline std::vector<StoredValue> postgreSQLStoredValues() {
    // The same marker as in sqliteStoredValues: INT16_MIN stands for no zone offset.
    constexpr int16_t none = INT16_MIN;
    // PostgreSQL writes years before Christ as positive years with ' BC'; the expected values use
    // the same negative year as the SQLite entries, so '0044-03-15 BC' expects -44.
    return {
        {"stored.before-christ", Column::Date, "'0044-03-15 BC'", {-44, 3, 15, 0, 0, 0, 0, none}},
        {"stored.julian-day-zero", Column::Date, "'4714-11-24 BC'", {-4714, 11, 24, 0, 0, 0, 0, none}},
        {"stored.after-christ", Column::Date, "'0044-03-15'", {44, 3, 15, 0, 0, 0, 0, none}},
        {"stored.stamp-before-christ", Column::TimeStamp, "'0044-03-15 12:30:00.25 BC'",
         {-44, 3, 15, 12, 30, 0, 250000000, none}},
        {"stored.infinity", Column::Date, "'infinity'", {}, true},
        {"stored.minus-infinity", Column::Date, "'-infinity'", {}, true},
        {"stored.year-after-9999", Column::Date, "'10000-01-01'", {}, true},
    };
}

// The texts each server must read as ending no transaction, beyond the common ones.
inline std::vector<KeepingText> sqliteKeepingTexts() {
    // Starts from the common texts so that each server list only adds its own cases.
    std::vector<KeepingText> all = commonKeepingTexts();
    // The trigger body holds a semicolon that must not end the statement; the last two strings
    // create and drop the log table it writes into.
    all.push_back({"trigger body", "CREATE TRIGGER trg AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.id); END",
                   "CREATE TABLE log (id INTEGER)", "DROP TABLE IF EXISTS log"});
    // SQLite accepts a name quoted in square brackets.
    all.push_back({"bracketed name", "INSERT INTO t ([id], c1) VALUES (5, 'x')", "", ""});
    return all;
}

// The PostgreSQL texts add quoting and bodies in which a semicolon, or even COMMIT, is not a
// statement boundary.
inline std::vector<KeepingText> postgreSQLKeepingTexts() {
    std::vector<KeepingText> all = commonKeepingTexts();
    // In an E'' string, \' does not end the literal, so the semicolon after it stays inside the
    // text.
    all.push_back({"backslash escape", "INSERT INTO t (id, c1) VALUES (5, E'it\\'s; end of line')", "", ""});
    // The "; COMMIT" sits inside a $q$ dollar quote, so it is only data.
    all.push_back({"dollar quote", "INSERT INTO t (id, c1) VALUES (6, $q$x; COMMIT$q$)", "", ""});
    // The BEGIN ATOMIC body holds "SELECT 1;" with its own semicolon.
    all.push_back({"function body",
                   "CREATE OR REPLACE FUNCTION zrn_one() RETURNS integer LANGUAGE SQL BEGIN ATOMIC SELECT 1; END", "",
                   ""});
    // A single text with two statements: a plpgsql function whose $$ body holds semicolons, and
    // the trigger that calls it; it needs the log table, like the SQLite case.
    all.push_back({"trigger body",
                   "CREATE OR REPLACE FUNCTION zrn_log_id() RETURNS trigger LANGUAGE plpgsql AS "
                   "$$BEGIN INSERT INTO log VALUES (NEW.id); RETURN NEW; END$$; "
                   "CREATE TRIGGER trg AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION zrn_log_id()",
                   "CREATE TABLE log (id integer)", "DROP TABLE IF EXISTS log"});
    return all;
}

// A trigger is no case here: MariaDB commits the open transaction before each DDL statement.
inline std::vector<KeepingText> mariaDBKeepingTexts() {
    // The MariaDB texts: escapes and comments that hide a semicolon, and a compound block.
    std::vector<KeepingText> all = commonKeepingTexts();
    // MariaDB treats a backslash as an escape in an ordinary quoted string, so \' leaves the
    // string open.
    all.push_back({"backslash escape", "INSERT INTO t (id, c1) VALUES (5, 'it\\'s; end of line')", "", ""});
    // "#" comments out everything up to the newline, which includes "; COMMIT".
    all.push_back({"hash comment", "INSERT INTO t (id) VALUES (6) # ; COMMIT\n", "", ""});
    all.push_back({"compound body", "BEGIN NOT ATOMIC INSERT INTO t (id) VALUES (7); END", "", ""});
    return all;
}

// The marker texts of each server, beyond the common ones.
inline std::vector<MarkerText> sqliteMarkerTexts() {
    // Each marker text has ':x', '?' and '$y' inside quoting, where none of them is a marker, and
    // one real '?' at the end.
    std::vector<MarkerText> all = commonMarkerTexts();
    // Inside backquotes, a doubled `` is an escaped backquote and does not close the name.
    all.push_back({"backquoted name", "SELECT id AS `it's \"``:x ? $y` FROM t WHERE id = ?"});
    all.push_back({"bracketed name", "SELECT id AS [it's \":x ? $y] FROM t WHERE id = ?"});
    return all;
}

// The PostgreSQL marker texts, built on the common ones.
inline std::vector<MarkerText> postgreSQLMarkerTexts() {
    std::vector<MarkerText> all = commonMarkerTexts();
    all.push_back({"dollar quote", "SELECT id FROM t WHERE c1 <> $$it's :x ? $y$$ AND id = ?"});
    // The tagged quote contains a bare $$, which must not close it; only $q$ does.
    all.push_back({"tagged dollar quote", "SELECT id FROM t WHERE c1 <> $q$it's $$ :x ? $y$q$ AND id = ?"});
    all.push_back({"escape string", "SELECT id FROM t WHERE c1 <> E'it\\'s :x ? $y' AND id = ?"});
    all.push_back({"nested comment", "SELECT id FROM t /* a /* it's */ :x ? $y */ WHERE id = ?"});
    return all;
}

// The MariaDB marker texts, built on the common ones.
inline std::vector<MarkerText> mariaDBMarkerTexts() {
    std::vector<MarkerText> all = commonMarkerTexts();
    all.push_back({"hash comment", "SELECT id FROM t # it's :x ? $y\nWHERE id = ?"});
    all.push_back({"backquoted name", "SELECT id AS `it's \"``:x ? $y` FROM t WHERE id = ?"});
    // The literal ends with an escaped backslash, \\, so the quote after it really closes the
    // string.
    all.push_back({"backslash escape", "SELECT id FROM t WHERE c1 <> 'it\\'s :x ? $y\\\\' AND id = ?"});
    // Here a double-quoted text is a string literal, with \" as an escape inside it.
    all.push_back({"double-quoted literal", "SELECT id FROM t WHERE c1 <> \"it\\\"s :x ? $y\" AND id = ?"});
    // The body of an executable comment runs as SQL, so the '?' in it is a real marker.
    all.push_back({"executable comment", "SELECT id FROM t /*!40000 WHERE id = ? */"});
    return all;
}

// The generated marker statements of each server.
inline MarkerDialect sqliteMarkerDialect() {
    // In each form, %M stands where the generated marker is placed.
    MarkerDialect d = commonMarkerDialect(MarkerDialect::SameText);
    d.numberedQuestion = true;
    // The forms with "%MEND" put the marker directly against a keyword, with no space.
    d.intForms.insert(d.intForms.end(), {"CASE WHEN 1 THEN%M END", "CASE WHEN 1 THEN%MEND", "1 AND%M", "%M AND 1"});
    d.textForms.push_back("%M||'x'");
    // Items hold names quoted with brackets or backquotes, and a '?' inside a string literal, none
    // of which may count as markers.
    d.items.insert(d.items.end(), {{"1 AS [a ? :x]", ""}, {"1 AS `b ? :x`", ""}, {"'x'||'?'", ""}});
    return d;
}

inline MarkerDialect postgreSQLMarkerDialect() {
    // The PostgreSQL dialect numbers its markers.
    MarkerDialect d = commonMarkerDialect(MarkerDialect::Numbered);
    // ('!': no ':name' there, where ':' is a slice.)
    d.intForms.insert(d.intForms.end(), {"%M::int+1", "CASE WHEN true THEN%M::int END", "CASE WHEN true THEN%MEND",
                                         "!(ARRAY[1,2,3])[%M]", "!(ARRAY[1,2,3,4])[%M:3]", "!(ARRAY[1,2,3])[1:%M]",
                                         "ARRAY[%M+0, 2]"});
    d.textForms.insert(d.textForms.end(), {"%M||'x'", "%M::text"});
    d.items.insert(d.items.end(), {
        {"$$it's :x ? $y$$", ""},
        {"$q$ $$ ? :x $q$", ""},
        {"E'it\\'s ? :x'", ""},
        {"(ARRAY[1,2,3])[2:3]", ""},
        {"(ARRAY[1,2,3])[:2]", ""},
        {"'{\"a\":1}'::jsonb ?| array['a']", ""},
        {"'{\"a\":1}'::jsonb ?& array['a','b']", ""},
        {"'{\"a\":1}'::jsonb @? '$.a'", ""},
        {"'{\"a\":1}'::jsonb ?? 'a'", "'{\"a\":1}'::jsonb ? 'a'"},
        {"'[1,2]'::jsonb @?? '$[*]'", "'[1,2]'::jsonb @? '$[*]'"},
        {"'{\"a\":1}'::jsonb ??| array['a']", "'{\"a\":1}'::jsonb ?| array['a']"},
    });
    // A gap inside a nested comment, where '?' and ':x' are not markers.
    d.gaps.push_back({"/* a /* ? */ :x */", ""});
    return d;
}

inline MarkerDialect mariaDBMarkerDialect() {
    // The MariaDB dialect starts from the EachPlace kind of common dialect.
    MarkerDialect d = commonMarkerDialect(MarkerDialect::EachPlace);
    d.intForms.insert(d.intForms.end(), {"CASE WHEN 1 THEN%M END", "CASE WHEN 1 THEN%MEND", "%M /*!40000 +1 */",
                                         "%M /*!80000 +1 */",
                                         "%M /*M!80000 +1 */", "%M /*!100000 +1 */"});
    // Text forms build strings with CONCAT as well as with ||.
    d.textForms.insert(d.textForms.end(), {"CONCAT(%M,'-s')", "%M||'x'"});
    d.items.insert(d.items.end(), {{"'it\\'s ? :x'", ""}, {"\"it\\\"s ? :x\"", ""}, {"1 AS `b ? :x`", ""}});
    d.gaps.insert(d.gaps.end(), {{"# :x ? it's\n", ""}, {"/*!50700 ,? */", ""}, {"/*!80000 ,? */", ""},
                                 {"/*!99999 ,:x */", ""}, {"/*!40000 */", ""}, {"/*!99999 /* ,? */ ,:x */", ""}});
    // Operators that can follow the end of a comment; keyword operators carry spaces on both sides
    // so that they stay separate words.
    d.commentEndOperators = {"*",  "/",  "+",  "-",  "%",   "&",   "|",     "^",      "<<",     ">>",    "=",
                             "<>", "!=", "<",  ">",  "<=",  ">=",  "<=>",   "&&",     "||",     " DIV ", " MOD ",
                             " AND ", " OR ", " XOR "};
    return d;
}

}  // namespace conformance
