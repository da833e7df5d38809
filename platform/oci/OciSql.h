// The stand-in's reading of Oracle SQL: markers, statement kinds, Oracle spellings that SQLite does
// not take, and the column types that a declared type names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ociStandIn {

enum class StmtKind { select, update, del, insert, create, drop, alter, truncate, commit, rollback, setTransaction, other };

struct Translation {
    StmtKind kind = StmtKind::other;
    std::string sql;                 // SQLite text, markers as ?1, ?2, ...
    uint32_t markers = 0;            // markers in order of appearance
    uint32_t returningMarkers = 0;   // the last markers, those of RETURNING ... INTO
    std::vector<std::string> returningColumns;
    std::string targetTable;         // INSERT INTO / UPDATE target
    bool readOnly = false;           // SET TRANSACTION READ ONLY
    std::vector<std::string> after;  // SQLite statements to run once the statement succeeded
    std::string error;               // why the text was refused
};

// The name of the SQL function that fits a number to a column: (value, precision, scale).
inline constexpr const char* kFitNumber = "OCI_FIT_NUMBER";
// The name of the SQL function that fits another value to a column: (value, type code, size,
// precision, scale).
inline constexpr const char* kFitValue = "OCI_FIT";
// The SQL functions of the operators SQLite reads otherwise: a divisor, a text used as a number,
// and a concatenation that leaves out NULLs.
inline constexpr const char* kDivide = "OCI_DIV";
inline constexpr const char* kNumber = "OCI_NUM";
inline constexpr const char* kConcat = "OCI_CAT";
// a + b and a - b as (a, 1 or -1, b): days added to a date, the days between two dates.
inline constexpr const char* kAdd = "OCI_ADD";

Translation translate(const char* sql, size_t len);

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

}  // namespace ociStandIn
