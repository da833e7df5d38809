// The table copier's engine: opens both connections, finds each server's vendor, builds the list of
// tables and copies each one row by row from a SELECT into a prepared INSERT, in destination
// transactions of a chosen number of rows.
#pragma once

#include "rowferry/MainArguments.h"
#include "rowferry/Values.h"
#include "rowferry/Vendor.h"
#include "zrn/ArrayT.h"
#include "zrn/Exception.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLQuery.h"
#include "zrn/String.h"

#include <vector>

// One table to copy.
struct Entity {
    String name;       // source table
    String columns;    // source columns as written, empty for all
    String toName;     // destination table, empty for the same name
    String toColumns;  // destination columns, empty for the source's

    String toString() const;
};

// Four strings, each a pointer to its shared buffer: the array may move entities as bytes.
template <>
struct ZRN_NS::__BytewiseRelocatable<Entity> : std::true_type {};

// A failure of the copier itself (as opposed to one of the database), naming the table concerned.
class RowferryException : public Exception {
public:
    explicit RowferryException(const String& message, Exception* cause = nullptr);
    String toString() const override { return __message; }
    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    String __message;
};

// A list of names the command line gave that the copy cannot follow, found once the names are looked
// up: the command line is refused (exit code 2) before any row is read.
class RowferryUsageException : public RowferryException {
public:
    using RowferryException::RowferryException;
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

class Rowferry {
public:
    Rowferry(const MainArguments& args, const String& sourceDriver, const String& destinationDriver);
    ~Rowferry();

    bool initialize();
    void doIt();
    void copyEntity(const Entity& entity);
    void translateFieldValue(SQLField& field, SQLParam& param);
    String getSelectSQL(const Entity& entity);
    String getInsertSQL(const Entity& entity, const SQLFields& fields);
    String getTruncateSQL(const Entity& entity);

    // One table's names as each side really has them, found from the written or listed ones.
    struct Names {
        String select;                  // the SELECT statement
        String sourceTable;             // the source table as the SELECT names it
        String realSourceTable;         // the source table as its catalog lists it
        String table;                   // the destination table as the statements name it
        String realTable;               // the destination table as its catalog lists it
        String columns;                 // the destination column list of the INSERT
        std::vector<String> quotedColumns;  // its names, each as the statements write it
        std::vector<String> sourceColumns;  // the source's names of the copied columns
        std::vector<bool> timeColumns;  // the destination column holds a time of day
        std::vector<bool> textColumns;  // the destination column holds character text
        std::vector<bool> eraLost;      // a date or time stamp column read through psqlODBC, what it passes on
                                        // no day of refused (dates before Christ, infinities, after 9999)
        std::vector<String> destinationTypes;  // the declared types of the destination columns
        std::vector<String> destinationColumns;  // the destination's names of the copied columns
    };
    Names resolve(const Entity& entity);

    // True when initialize failed on a connection or an unknown vendor (not on an empty list).
    bool failed() const { return __failed; }
    const Array<Entity>& entities() const { return __entities; }

    using Move = values::Move;
    using Held = values::Held;
    using Plan = values::Plan;
    Plan planFor(SQLField& field) const;
    void move(Plan& plan, SQLField& field, SQLParam& param);

    // How many rows one multi-row INSERT into this destination takes, from what its client and server
    // take: markers per statement, bytes per message.
    // Where the destination's driver loads rows in bulk (PostgreSQL's COPY), a chunk is loaded at once
    // and its multi-row INSERTs stand by for a table the load cannot serve.
    struct ChunkSize {
        size_t rows = 1;                  // rows held at once; 1 where each row is inserted on its own
        size_t insertRows = 1;            // rows of one multi-row INSERT, a divisor of rows
        size_t bytesMax = (size_t)-1;     // the values of one statement, as estimated per row
        const wchar_t* load = nullptr;    // the load statement's pattern (__load_sql), none without
    };
    ChunkSize chunkSize(const Names& names, size_t count);
    // Whether a failed INSERT into the destination table leaves nothing of its rows behind by itself.
    bool statementRollsBack(const Names& names);

private:
    struct Column {
        String name;
        String type;       // as the catalog declares it; empty where the server has no catalog to ask
        String described;  // there: the type the driver describes, which names it in messages
    };
    struct Side {
        SQLConnection& conn;
        const DatabaseHelper*& vendor;
        const wchar_t* title;     // "source" or "destination"
        std::vector<String> tables;  // read once, when first needed
        bool listed;
    };
    bool readEntities(SQLConnection& conn, const wchar_t* sql, Array<Entity>& list);
    // The server and database of a side as a text equal for every connection to them; empty when
    // the vendor cannot tell.
    String identityOf(Side& side);
    // What a table, as the statements name it (written) and as its catalog lists it (real), resolves
    // to on its side's server and database; equal on both sides only for the same table.
    String tableIdentity(Side& side, const String& written, const String& real);
    bool openFile(const String& driver, const String& connStr, const wchar_t* title);
    const std::vector<String>& tablesOf(Side& side);
    String findTable(Side& side, const String& written, String& real);
    std::vector<Column> columnsOf(Side& side, const String& real, const String& quoted);
    // Marks in dates (stamps) the columns of a table, as many as dates holds, that the side's driver
    // describes as dates (time stamps).
    void datesDescribed(Side& side, const String& quoted, std::vector<bool>& dates, std::vector<bool>& stamps);
    void copyEntity(const Entity& entity, const Names& names);
    Writer& out() const { return __arguments.output(); }

    const MainArguments& __arguments;
    SQLConnection __source;
    SQLConnection __destination;
    const DatabaseHelper* __sourceVendor;
    const DatabaseHelper* __destinationVendor;
    Array<Entity> __entities;
    String __line;
    String __indent;
    bool __failed;
    String __sourceDriver;
    String __destinationDriver;
    Side __sourceSide;
    Side __destinationSide;
    std::vector<Names> __names;  // one for each entity, found by initialize
    // Both sides are one SQLite file: the rows are read through the destination's connection, where an
    // open read does not keep the destination from committing.
    bool __oneFile = false;
};

// Whether an SQLite column of the declared type stores a plain integer and its text as the same value
// (integer, numeric and text affinity).
bool __keeps_integer_text(const String& declared);

// A statement for a message: as it is when short, else its start and its length.
String __statement_shown(const String& sql);

// What a server told of a failure besides its text, where its driver read its codes (an SQLSTATE, a
// native number): their kind, and the column the server named (empty for none).
struct __ServerCodes {
    bool given = false;
    SQL::FailureKind kind = SQL::failOther;
    String column;
};

// The codes of the last failure on a connection (none when it was no server's failure or the server
// gave no code).
__ServerCodes __server_codes(const SQL::Connection* handle);

// The destination column the server named (codes.column), else the one its message names after the
// word column (column "v", Column 'v', column `db`.`t`.`v`) or after SQLite's "constraint failed:
// t.v", as an index into columns; npos when it names none of them. Only the message's first line is
// read.
size_t __column_in_message(const String& message, const std::vector<String>& columns, const __ServerCodes& codes = {});

// Whether a server's failure is a key met twice (a UNIQUE or PRIMARY KEY conflict), which is no failure
// of a value's conversion: by the server's codes where it gave them, else by its message's first line.
bool __key_conflict(const String& message, const __ServerCodes& codes = {});

// Whether a server's failure is a constraint the row breaks (a key met twice, a CHECK, a NOT NULL, a
// foreign key, Firebird's domain validation), which is no failure of a value's conversion: by the
// server's codes where it gave them, else by its message's first line.
bool __constraint_failure(const String& message, const __ServerCodes& codes = {});

// Splits "name(c1, c2)" into the name as written and the column list without its parentheses.
void __get_name_columns(const String& item, String& name, String& columns);

// Writes a long statement over several lines of at most about 70 characters, broken at blanks and
// before commas; the first line indented once, the others twice.
void __verbose_out(Writer& out, const String& text, const String& indent);
