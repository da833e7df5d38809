// The stand-in's reading of Oracle SQL: markers, statement kinds, Oracle spellings that SQLite does
// not take, and the column types that a declared type names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ociStandIn {

enum class StmtKind { select, update, del, insert, create, drop, alter, truncate, commit, rollback, savepoint, setTransaction, other };

enum class Tok { word, quoted, string, number, marker, punct, space };

struct Token {
    Tok kind;
    std::string text;  // words upper-cased
    // A string that was a DATE, TIMESTAMP or INTERVAL literal: the type code of its value, never a
    // number; a number that was a BINARY_FLOAT or BINARY_DOUBLE literal (1.5f, 1.5d): its type code.
    uint16_t literal = 0;
    // A type of length semantics CHAR (VARCHAR2(n CHAR), written as its bytes): its n characters.
    uint32_t characters = 0;
};

// What describing a query's result reads: its tokens as the reader has them before the operators
// were rewritten, the text each token has in the store's statement, and the text it was written as
// (one entry per token).
struct QueryText {
    std::vector<Token> tokens;
    std::vector<std::string> stored, written;
};

struct Translation {
    StmtKind kind = StmtKind::other;
    std::string sql;                 // SQLite text, markers as ?1, ?2, ...
    uint32_t markers = 0;            // markers in order of appearance
    uint32_t returningMarkers = 0;   // the last markers, those of RETURNING ... INTO
    std::vector<std::string> returningColumns;
    std::string targetTable;         // INSERT INTO / UPDATE target
    bool readOnly = false;           // SET TRANSACTION READ ONLY
    std::vector<std::string> before; // SQLite statements that must succeed before it (refusing checks)
    std::vector<std::string> after;  // SQLite statements to run once the statement succeeded
    std::string createAs;            // CREATE TABLE ... AS: the query that gives the table
    std::string savepoint;           // SAVEPOINT and ROLLBACK TO: the savepoint's quoted name
    // Per marker of INSERT or UPDATE, the column of the target table it is the whole value of: its
    // name, "#n" for the nth column of an INSERT without a column list, "" for none.
    std::vector<std::string> markerColumns;
    std::string error;               // why the text was refused
    QueryText query;                 // a SELECT's text for describing its result
};

// The name of the SQL function that fits a number to a column: (value, precision, scale).
inline constexpr const char* kFitNumber = "OCI_FIT_NUMBER";
// The name of the SQL function that fits another value to a column: (value, type code, size,
// precision, scale).
inline constexpr const char* kFitValue = "OCI_FIT";
// The name of the SQL function of a CAST to a character type: (value, length, characters, padded,
// text), characters 1 when the length counts characters, text 1 for a text literal.
inline constexpr const char* kCastText = "OCI_CAST_TEXT";
// The SQL functions of the operators SQLite reads otherwise: a divisor, a text used as a number,
// and a concatenation that leaves out NULLs.
inline constexpr const char* kDivide = "OCI_DIV";
inline constexpr const char* kNumber = "OCI_NUM";
inline constexpr const char* kConcat = "OCI_CAT";
// a op b as (a, 'op', b), op one of + - * / and n for -b: numbers exactly, dates as OCI_ADD has them.
inline constexpr const char* kArith = "OCI_ARITH";
// a + b and a - b as (a, 1 or -1, b): days added to a date, the days between two dates.
inline constexpr const char* kAdd = "OCI_ADD";
// The collation of date-time values: by their instant, a value without zone in the session's zone
// when it meets one with a zone.
inline constexpr const char* kDateTimeCollation = "OCI_DATETIME";

Translation translate(const char* sql, size_t len);

// Token helpers: the indices of the tokens that are not blanks, and tests of the solid token k.
std::vector<size_t> solid(const std::vector<Token>& toks);
bool isWord(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k, const char* w);
bool isPunct(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k, const char* p);
bool isNumber(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k);
std::string upper(std::string s);       // ASCII letters
std::string bareName(const std::string& name);  // a quoted name without its quotes

// What describing a column tells: the Oracle type code, size, precision, scale and character form.
struct ColumnType {
    uint16_t code = 1;
    uint32_t size = 4000;
    uint16_t precision = 0;
    int8_t scale = 0;
    uint8_t charsetForm = 1;
};

// From a declared type as written in CREATE TABLE (after translation); false when it names no
// Oracle type.
bool columnTypeOf(const char* declared, ColumnType& out);

// What the catalogue view USER_TAB_COLUMNS tells of a column of a declared type: DATA_TYPE,
// DATA_LENGTH, DATA_PRECISION, DATA_SCALE, CHAR_LENGTH and CHAR_USED as Oracle fills them (a
// precision, scale or CHAR_USED of none is -1, -1 and an empty text). False when the type names no
// Oracle type.
struct CatalogueType {
    std::string dataType;
    long dataLength = 0, precision = -1, scale = -1, charLength = 0;
    std::string charUsed;
};
bool catalogueTypeOf(const char* declared, CatalogueType& out);

// The declared type that makes a column of the type as CREATE TABLE writes it; "" for a type a
// table made from a query cannot take.
std::string declaredTypeOf(const ColumnType& type);

}  // namespace ociStandIn
