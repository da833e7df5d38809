// The driver-neutral SQL suite: its cases are written once against SQLConnection and SQLQuery, and
// every driver supplies a Context: how to connect, its own DDL for the suite's column kinds, the
// statements of its dialect the cases need, and what its server cannot hold (each with the reason).
// See README.md in this folder for adding a driver.
#pragma once

#include "zrn/SQLConnection.h"
#include "zrn/SQLQuery.h"
#include "zrn/String.h"
#include "tests/sql/DriverTestSupport.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace conformance {

using namespace ZRN_NS;

// The column kinds the cases create tables of.
enum class Column {
    Int32,       // 32-bit signed integer
    Int64,       // 64-bit signed integer
    UInt64,      // 64-bit unsigned integer
    Float32,     // IEEE single precision
    Float64,     // IEEE double precision
    Numeric,     // exact decimal, 38 digits, 10 of them after the point
    Date,
    Time,        // time of day with microseconds
    TimeStamp,   // date and time with microseconds
    IntervalDs,  // day-to-second interval with microseconds
    IntervalYm,  // year-to-month interval
    ShortText,   // character text of at most 10 characters
    Text,        // character text without a practical limit (a few MB)
    Blob,        // bytes without a practical limit (a few MB)
};

// A context's DDL for each column kind, in the order of Column; "" for a kind the server lacks.
using ColumnTypes = std::array<const char*, (size_t)Column::Blob + 1>;

// Case keys that go together in the limits of many drivers.
inline const std::vector<std::string> kUnsignedKeys = {"uint64.above-int64", "uint64.max"};
inline const std::vector<std::string> kSpecialFloatKeys = {"float32.infinity", "float64.infinity",
                                                           "float64.negative-infinity", "float64.nan"};
inline const std::vector<std::string> kIntervalKeys = {"interval.day-to-second", "interval.negative-day-to-second",
                                                       "interval.year-to-month", "convert.years-as-interval",
                                                       "convert.months-into-day-to-second"};
// (The value records hold the years -9999 to 9999: a later year is no value of the interface.)
inline const std::vector<std::string> kFourDigitYearKeys = {"convert.date-before-christ", "date.before-christ",
                                                            "date.one-before-christ", "date.julian-day-zero"};

// What a driver cannot do as a case expects it.
struct Limit {
    enum Kind {
        Missing,  // the server has no such type or statement: the case is skipped with the reason
        Refused,  // the server refuses the value: the case expects an SQLException and no row stored
        Changed,  // the server keeps another value: the case checks the context's expected value instead
    };
    Kind kind;
    std::string reason;
};

// A date, time or time stamp the server stored from a literal of its own (a Julian day, Unix seconds,
// a text with an offset, a date before Christ): the driver reads it as the server's own functions
// read it, into the record of its column kind, or refuses it; never another value.
struct StoredValue {
    std::string key;      // "stored.<name>", for limits
    Column column;        // Date, Time or TimeStamp
    std::string literal;  // the server's SQL literal
    SQL::TimeStamp expected;  // the fields of the column kind's record (a date's, a time's with its offset)
    bool refused = false;     // no record of the kind holds it: reading it fails
};

// A statement that returns rows, of one kind the driver's dialect has (SELECT, INSERT ... RETURNING,
// SHOW, EXPLAIN, PRAGMA, ...). The table "t" (id and name, three rows) exists when it runs.
struct RowStatement {
    std::string kind;
    std::string sql;
    bool returnsTableRows;  // its rows are the ids of "t" in the first column
};

// A statement text that ends no transaction though it holds COMMIT, END or ';' (in a body, a
// literal, a quoted name or a comment). setup runs committed before the case, cleanup after it.
struct KeepingText {
    std::string kind;
    std::string sql;
    std::string setup;
    std::string cleanup;
};

// The texts every server reads alike; "t" has an id and a text column c1.
inline std::vector<KeepingText> commonKeepingTexts() {
    return {
        {"quoted", "INSERT INTO t (id, c1) VALUES (2, 'it''s; end of line')", "", ""},
        {"block comment", "INSERT INTO t (id) VALUES (3) /* ; COMMIT */", "", ""},
        {"line comment", "INSERT INTO t (id) VALUES (4) -- ; END\n", "", ""},
    };
}

// A statement whose one marker comes after a literal, a quoted name or a comment holding marker
// characters and quotes; with the marker given the id 2 it returns the id of that row of "t" (rows
// 1 a, 2 b, 3 c) and no other.
struct MarkerText {
    std::string kind;
    std::string sql;
};

// The texts every server reads alike.
inline std::vector<MarkerText> commonMarkerTexts() {
    return {
        {"block comment", "SELECT id FROM t /* it's :x ? $y */ WHERE id = ?"},
        {"line comment", "SELECT id FROM t -- it's :x ? $y\nWHERE id = ?"},
        {"literal", "SELECT id FROM t WHERE c1 <> 'it''s :x ? $y' AND id = ?"},
        {"quoted name", "SELECT id AS \"it's \"\":x ? $y\"\"\" FROM t WHERE id = ?"},
    };
}

// The common texts and q'...' literals with delimiters of one's choosing (Oracle, Firebird).
inline std::vector<MarkerText> qQuoteMarkerTexts() {
    std::vector<MarkerText> all = commonMarkerTexts();
    all.push_back({"q-quote", "SELECT id FROM t WHERE c1 <> q'[it's :x ? $y]' AND id = ?"});
    all.push_back({"q-quote of braces", "SELECT id FROM t WHERE c1 <> Q'{it's :x ? $y}' AND id = ?"});
    all.push_back({"q-quote of a character", "SELECT id FROM t WHERE c1 <> q'!it's ']' :x ? $y!' AND id = ?"});
    return all;
}

// A piece of statement text as the application writes it and as the server itself gets it (the
// same text but where the SQL layer writes something else, as "??" for PostgreSQL's '?' operator).
struct TextPair {
    std::string app;
    std::string server;
};

// How the generated statements of MarkersReadAsTheServerReadsThem are written for a driver: select
// lists of literals, quoted names, comments, operators and markers of each style, with a marker
// written where the server (or the client library) takes the markers of its own syntax.
struct MarkerDialect {
    enum Native {
        SameText,       // the server reads the application's markers itself (SQLite: ?, ?NNN, :name, $name)
        Numbered,       // $1, $2, ...: one number per parameter, at each of its places (PostgreSQL)
        EachPlace,      // '?' at each place
        EachPlaceNumbered,  // :1, :2, ...: one number per place (Oracle)
    } native;
    std::string from;                  // after the select list ("" or " FROM DUAL")
    std::vector<std::string> intForms;   // select items of an integer parameter, "%M" for its marker
    std::vector<std::string> textForms;  // and of a text parameter
    std::vector<TextPair> items;       // select items without markers
    std::vector<TextPair> gaps;        // between two pieces: blanks and comments (may hold marker characters)
    bool numberedQuestion = false;     // ?NNN is a marker of the dialect (SQLite)
    // The operators written right beside the opening and the closing "*/" of comments that hold
    // statement text (MariaDB's /*! ... */), with an integer marker on one side: a quarter of the
    // integer items when not empty.
    std::vector<std::string> commentEndOperators;
};

// What every server reads alike.
inline MarkerDialect commonMarkerDialect(MarkerDialect::Native native, std::string from = "") {
    MarkerDialect d;
    d.native = native;
    d.from = std::move(from);
    d.intForms = {"%M+1", "%M*2", "(%M)-1", "1+%M", "3*%M"};
    d.textForms = {"%M||'-s'", "'p'||%M"};
    d.items = {{"'it''s :x ? $y'", ""}, {"'a?b'||':c'", ""}, {"1 AS \"q:x ?\"", ""}, {"'$1'", ""}, {"10", ""}};
    d.gaps = {{" ", ""}, {"  ", ""}, {"\n", ""}, {"/* it's :x ? $y */", ""}, {"-- :x ? it's\n", ""}};
    return d;
}

class Context {
public:
    virtual ~Context() = default;

    // The plug-in name given to SQLConnection.
    virtual const wchar_t* driver() const = 0;
    // The connection string of the test server or file; empty when the driver cannot run here,
    // unavailable() then tells why (the cases are skipped with that reason).
    virtual std::string connStr() = 0;
    virtual std::string unavailable() const { return "no connection string"; }
    // The connection string of another connection to the database connStr() gave.
    virtual std::string sameDatabase(const std::string& connStr) const { return connStr; }

    // Once after each connect: session settings, a clean schema.
    virtual void startSession(SQLConnection&) {}
    // Once after another connection to the same database opened (sameDatabase()): its settings.
    virtual void joinSession(SQLConnection&) {}
    // Runs DDL; drivers whose DDL must commit on its own override it.
    virtual void ddl(SQLConnection& conn, const std::string& sql);
    // Drops table name when it exists.
    virtual void dropTable(SQLConnection& conn, const std::string& name);
    // Whether queries need an explicit transaction around them (the cases start one then).
    virtual bool needsTransaction() const { return false; }

    // DDL of a column of this kind; "" for a kind the server lacks (declare a Missing limit).
    std::string columnType(Column c) const { return __types[(size_t)c]; }
    // The statements returning rows of each kind the dialect has.
    virtual std::vector<RowStatement> rowStatements() const = 0;
    // One text of several statements that inserts into "t" and commits an open transaction;
    // empty when the driver runs one statement per call (declare "transaction.multi-statement").
    virtual std::string insertAndCommit() const = 0;
    // The texts of the dialect that must leave the transaction they run in open.
    virtual std::vector<KeepingText> keepingTexts() const { return commonKeepingTexts(); }
    // The statements of the dialect with a marker after a text that holds marker characters.
    virtual std::vector<MarkerText> markerTexts() const { return commonMarkerTexts(); }
    // How the generated marker statements are written for this driver.
    virtual MarkerDialect markerDialect() const = 0;
    // The dates and times its server stores from its own literals, as the server reads them.
    virtual std::vector<StoredValue> storedValues() const { return {}; }
    // The longest column name the server takes (declare the reason in the context).
    virtual size_t longestName() const { return SIZE_MAX; }
    // The server's load statement that a query's rows are fed to (SQLQuery::startLoad, addRow,
    // endLoad), into table and its columns; empty where the driver has no bulk loading.
    virtual std::string loadStatement(const std::string&, const std::string&) const { return ""; }
    // Adds a column to "t".
    virtual std::string addColumn(const std::string& name, Column c) const {
        return "ALTER TABLE t ADD " + name + " " + columnType(c);
    }

    // The limit declared for a case key, or null.
    const Limit* limit(const std::string& key) const {
        auto it = __limits.find(key);
        return it == __limits.end() ? nullptr : &it->second;
    }
    // A Changed limit's expected text (as asString gives it).
    std::string changedValue(const std::string& key) const {
        auto it = __changed.find(key);
        return it == __changed.end() ? "" : it->second;
    }

    // Limits, declared by the context's constructor (and by the helpers of Servers.h).
    void declare(const std::string& key, Limit::Kind kind, std::string reason) {
        __limits[key] = Limit{kind, std::move(reason)};
    }
    // The same limit for each of keys.
    void declareEach(const std::vector<std::string>& keys, Limit::Kind kind, const std::string& reason) {
        for (const std::string& key : keys)
            declare(key, kind, reason);
    }
    void declareChanged(const std::string& key, std::string expected, std::string reason) {
        declare(key, Limit::Changed, std::move(reason));
        __changed[key] = std::move(expected);
    }

protected:
    explicit Context(const ColumnTypes& types) : __types(types) {}

    // The connection string a server script passes in the environment variable name ("" when
    // it is not set).
    static std::string fromEnvironment(const char* name) {
        const char* s = getenv(name);
        return s ? s : "";
    }

private:
    ColumnTypes __types;
    std::map<std::string, Limit> __limits;
    std::map<std::string, std::string> __changed;
};

// Made once per test program by the driver's context file.
std::unique_ptr<Context> makeContext();
Context& context();

inline void Context::ddl(SQLConnection& conn, const std::string& sql) {
    conn.execute(driver_test::wide(sql));
}

inline void Context::dropTable(SQLConnection& conn, const std::string& name) {
    conn.execute(driver_test::wide("DROP TABLE IF EXISTS " + name));
}

}  // namespace conformance
