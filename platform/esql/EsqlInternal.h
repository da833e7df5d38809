// What the parts of the runtime share: status codes, connections and statements, tokens of SQL
// text, and the calls one part makes of another. Nothing declared here leaves the library.
#pragma once

#include "platform/esql/zrnesql.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace esql {

enum {
    errSyntax = -201,
    errNoTable = -206,
    errNoColumn = -217,
    errDuplicate = -239,
    errHostCount = -254,
    errNotInTrans = -255,
    errNoTrans = -256,
    errUnique = -268,
    errNullColumn = -391,
    errNoDatabase = -329,
    errCreateDatabase = -330,
    errTableExists = -310,
    errNoCurrentDb = -349,
    errTooLong = -1279,
    errNotOpen = -400,
    errNoCursor = -404,
    errNoStatement = -481,
    errInTrans = -535,
    errNoSavepoint = -12805,
    errSavepointInUse = -12801,
    errDbInTrans = -759,
    errNoServer = -908,
    errLogin = -951,
    errEngine = -999,
    errLocked = -244,
    errIsamLocked = -107,
    errNoFile = -261,
    errCheck = -530,
    errDivideByZero = -1202,
    errNoParent = -691,
    errChildRow = -692,
    errDateText = -1218,
    errSmallRange = -1214,
    errIntRange = -1215,
    errNameInUse = -1802,
    errNoConnection = -1803,
    errMsgFile = -1227,
    errMsgNumber = -1228,
    errMsgSeek = -1231,
    errMsgBuffer = -1232,
};

struct Column {
    int16_t type = ESQL_VARCHAR;
    int32_t len = 255;
    std::string name;
    bool known = false;  // a marker's column was found
};

enum Special {
    spNone,
    spDatabase,
    spCloseDatabase,
    spCreateDatabase,
    spDropDatabase,
    spBegin,
    spCommit,
    spRollback,
    spSavepoint,
    spRelease,
    spCreateUser,
    spNoop,
};

struct Statement {
    std::string name;
    Special special = spNone;
    std::vector<std::string> words;  // a special statement's words, keywords upper-cased
    std::vector<std::string> raw;    // the same words as written
    std::string sql;                 // the SQLite text
    sqlite3_stmt* st = nullptr;
    bool ddl = false;
    bool writesRows = false;         // INSERT, UPDATE or DELETE: leaves a count of rows
    bool deletes = false;
    std::string fitTable;            // a table made with a column list, whose columns get fitted
    std::string createAs, madeAs;    // CREATE TABLE ... AS: the query, and the start of the statement
    std::string fill;                // the statement that fills a table made from a query
    std::vector<Column> out, in;
};

struct Cursor {
    std::string name;
    std::string statement;
    bool open = false;
};

struct Handle {
    int flags;
    std::string name;
};

struct Savepoint {
    std::string name;
    bool unique = false;
};

struct Conn {
    std::string name, user, serverDir, database;
    sqlite3* db = nullptr;
    bool logged = false;
    bool inTrans = false;
    std::vector<Savepoint> savepoints;  // of the open transaction, oldest first
    bool hostInfinity = false;  // the statement at hand was given an infinite host value
    std::map<std::string, std::unique_ptr<Statement>> statements;
    std::map<std::string, std::unique_ptr<Cursor>> cursors;
    std::map<std::string, std::unique_ptr<Handle>> handles;
};

enum TokKind { tkWord, tkString, tkQuoted, tkNumber, tkOther, tkSpace };

struct Token {
    TokKind kind;
    std::string text;
};

extern const char kVersion[];
extern Conn* g_current;

// Status, names, the grammar of the runtime's own statements (EsqlRuntime.cpp)
// Sets the status area: the code, its parameter, the ISAM code that tells its cause (0 for none).
int setStatus(int code, const std::string& param = std::string(), int isam = 0);
std::string upper(std::string s);
std::string lower(std::string s);
bool validName(const std::string& s);
// -201 when the words of one of the runtime's own statements go on past its grammar, else 0.
int specialSyntax(const Statement& s);

// SQL text and column types (EsqlSqlText.cpp)
std::vector<Token> tokenize(const std::string& sql);
size_t significantDigits(const std::string& number);
std::string quote(const std::string& s, char q);
bool delimIdent();
std::vector<Token> meaningful(const std::vector<Token>& toks);
bool isWord(const Token& t, const char* w);
int rewriteColumnTypes(std::vector<Token>& toks, size_t open);
std::string join(const std::vector<Token>& toks);
int fieldCode(const std::string& w);
Column columnOfType(const std::string& declared);

// Storage and users (EsqlStorage.cpp)
int engineError(sqlite3* db, bool deleting = false);
bool runPlain(sqlite3* db, const char* sql);
std::string dataDir();
bool isDirectory(const std::string& path);
bool fileExists(const std::string& path);
void clockWords(std::vector<Token>& toks);
int openDatabase(Conn* c, const std::string& name, bool create, bool withLog);
void closeDatabase(Conn* c);
void syncTables(Conn* c);
std::string processUser();
bool checkUser(const std::string& serverDir, const std::string& user, const std::string& password);
int createUser(Conn* c, const std::string& user, const std::string& password);

// Statements (EsqlStatements.cpp)
Conn* current();
int needDatabase(Conn* c);
int fitTriggers(sqlite3* db, const std::string& table);
int translate(const std::string& sql, Statement* s);
std::string typedArithmetic(sqlite3* db, const std::string& sql);
void describe(Conn* c, Statement* s);
esql_area* makeArea(const std::vector<Column>& cols, bool named);

// Host values in and out (EsqlHostValues.cpp)
int bindInputs(Conn* c, Statement* s, esql_area* input);
int writeColumn(sqlite3_stmt* st, int i, esql_item& it, const Column* described);

}  // namespace esql
