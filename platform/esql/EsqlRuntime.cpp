// Connections, statements, cursors and messages of the runtime, over SQLite database files.
#include "platform/NumberText.h"
#include "platform/esql/EsqlValues.h"
#include "platform/esql/zrnesql.h"
#include "platform/ExactDecimal.h"
#include "platform/esql/EsqlArithmetic.h"
#include "platform/SqlLexer.h"
#include "platform/SqlOperands.h"

#include <sqlite3.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace esql {

namespace {

const char kVersion[] = "Informix-compatible ESQL runtime 1.0 (ZRN, SQLite-backed)";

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
    errDbInTrans = -759,
    errNoServer = -908,
    errLogin = -951,
    errEngine = -999,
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

struct Message {
    int code;
    const char* text;
};

// The messages of the status codes; "%s" stands for the status area's parameter.
const Message kMessages[] = {
    {100, "No matching records found."},
    {errSyntax, "A syntax error has occurred."},
    {errNoTable, "The table %s is not in the database."},
    {errNoColumn, "The column %s is not in any table of the statement."},
    {errDuplicate, "A new row duplicates a value of a unique index."},
    {errHostCount, "The number of values does not match the statement's markers."},
    {errNotInTrans, "No transaction is open."},
    {errNoTrans, "The database has no transaction log, so it has no transactions."},
    {errUnique, "The unique constraint %s is violated."},
    {errNullColumn, "A NULL cannot go into the column %s."},
    {errNoDatabase, "The database %s does not exist or cannot be opened."},
    {errCreateDatabase, "The database %s cannot be created."},
    {errTableExists, "The table %s already exists in the database."},
    {errNoCurrentDb, "No database is selected."},
    {errTooLong, "A value is longer than its column %s."},
    {errPrecision, "A DECIMAL or MONEY value exceeds the precision of its column."},
    {errNotOpen, "The cursor is not open."},
    {errNoCursor, "The cursor %s is not declared."},
    {errNoStatement, "The statement %s is not prepared."},
    {errInTrans, "A transaction is already open."},
    {errDbInTrans, "A database statement cannot run inside an open transaction."},
    {errNoServer, "The database server %s cannot be reached."},
    {errLogin, "The user %s is not known on the database server, or the password is wrong."},
    {errEngine, "The storage engine failed: %s"},
    {errCheck, "The check constraint %s is violated."},
    {errDivideByZero, "A number was divided by zero."},
    {errNoParent, "A referenced row is missing for a referential constraint."},
    {errChildRow, "A key value is still referenced by a referential constraint."},
    {errNameInUse, "The connection name %s is already in use."},
    {errNoConnection, "The connection %s does not exist."},
    {errOverflow, "A numeric value does not fit its type."},
    {errDateText, "A text could not be converted to a date."},
    {errSmallRange, "A value is too large to fit in a SMALLINT."},
    {errIntRange, "A value is too large to fit in an INTEGER."},
    {errBadYear, "The year is not valid."},
    {errBadMonth, "The month is not valid."},
    {errBadDay, "The day is not valid."},
    {errNotNumeric, "A text could not be converted to a number."},
    {errNoConversion, "The value cannot be converted to the requested type."},
    {errDtNonNumeric, "A DATETIME or INTERVAL text holds a character that is not a digit."},
    {errDtField, "A field of a DATETIME or INTERVAL value is out of range or missing."},
    {errDtExtra, "A DATETIME or INTERVAL text has characters after its last field."},
    {errMsgFile, "The message file was not found."},
    {errMsgNumber, "The message number is not in the message file."},
    {errMsgSeek, "The message file cannot be read."},
    {errMsgBuffer, "The message buffer is too small."},
};

esql_status g_status;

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

struct Conn {
    std::string name, user, serverDir, database;
    sqlite3* db = nullptr;
    bool logged = false;
    bool inTrans = false;
    bool hostInfinity = false;  // the statement at hand was given an infinite host value
    std::map<std::string, std::unique_ptr<Statement>> statements;
    std::map<std::string, std::unique_ptr<Cursor>> cursors;
    std::map<std::string, std::unique_ptr<Handle>> handles;
};

std::map<std::string, std::unique_ptr<Conn>> g_conns;
Conn* g_current = nullptr;

struct UserRecord {
    std::string user, password;
};

// The SQLSTATE of a status code: the ANSI class where one fits, IX000 for the other errors.
const char* sqlState(int code) {
    switch (code) {
    case 0: return "00000";
    case 100: return "02000";
    case -201: case -206: case -217: case -310: return "42000";
    case -239: case -268: case -391: case -530: case -691: case -692: return "23000";
    case -1279: return "22001";
    case -1202: return "22012";
    case -1200: case -1214: case -1215: case -1226: return "22003";
    case -1213: return "22018";
    case -1204: case -1205: case -1206: case -1218: case -1262: case -1263: case -1264: return "22008";
    case -255: case -256: case -535: return "25000";
    case -908: return "08001";
    case -951: return "28000";
    case -1802: return "08002";
    case -1803: return "08003";
    default: return "IX000";
    }
}

int setStatus(int code, const std::string& param = std::string()) {
    memset(&g_status, 0, sizeof g_status);
    g_status.code = code;
    snprintf(g_status.param, sizeof g_status.param, "%s", param.c_str());
    memcpy(g_status.state, sqlState(code), 6);
    return code;
}

std::string upper(std::string s) {
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

bool validName(const std::string& s) {
    if (s.empty() || s.size() > 128)
        return false;
    for (char c : s) {
        if (!isalnum((unsigned char)c) && c != '_')
            return false;
    }
    return true;
}

// ---- SQL text ----------------------------------------------------------------------------

enum TokKind { tkWord, tkString, tkQuoted, tkNumber, tkOther, tkSpace };

struct Token {
    TokKind kind;
    std::string text;
};

std::vector<Token> tokenize(const std::string& sql) {
    std::vector<Token> out;
    const zrnPlatform::SqlLexer<char> lexer(sql.data(), sql.size(), zrnPlatform::kSqlInformix);
    size_t i = 0, n = sql.size();
    while (i < n) {
        char c = sql[i];
        const zrnPlatform::SqlSpan span = lexer.at(i);
        if (isspace((unsigned char)c)) {
            size_t j = i;
            while (j < n && isspace((unsigned char)sql[j]))
                ++j;
            out.push_back({tkSpace, " "});
            i = j;
        } else if (span.kind == zrnPlatform::SqlSpan::comment) {
            // --, /* */ and { }: no marker or name inside counts.
            i = span.end;
            out.push_back({tkSpace, " "});
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            std::string body;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        body += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                body += sql[j++];
            }
            out.push_back({c == '\'' ? tkString : tkQuoted, body});
            i = j < n ? j + 1 : n;
        } else if (isdigit((unsigned char)c) || (c == '.' && i + 1 < n && isdigit((unsigned char)sql[i + 1]))) {
            size_t j = i;
            while (j < n && (isdigit((unsigned char)sql[j]) || sql[j] == '.'))
                ++j;
            if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
                size_t k = j + 1;
                if (k < n && (sql[k] == '+' || sql[k] == '-'))
                    ++k;
                if (k < n && isdigit((unsigned char)sql[k])) {
                    while (k < n && isdigit((unsigned char)sql[k]))
                        ++k;
                    j = k;
                }
            }
            out.push_back({tkNumber, sql.substr(i, j - i)});
            i = j;
        } else if (isalnum((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80) {
            size_t j = i;
            while (j < n && (isalnum((unsigned char)sql[j]) || sql[j] == '_' || sql[j] == '$' ||
                             (unsigned char)sql[j] >= 0x80))
                ++j;
            out.push_back({tkWord, sql.substr(i, j - i)});
            i = j;
        } else {
            out.push_back({tkOther, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

size_t significantDigits(const std::string& number) {
    size_t n = 0;
    bool leading = true;
    for (char c : number) {
        if (c == 'e' || c == 'E')
            break;
        if (!isdigit((unsigned char)c))
            continue;
        if (c != '0')
            leading = false;
        if (!leading)
            ++n;
    }
    return n;
}

std::string quote(const std::string& s, char q) {
    std::string out(1, q);
    for (char c : s) {
        out += c;
        if (c == q)
            out += q;
    }
    return out + q;
}

bool delimIdent() {
    const char* v = getenv("DELIMIDENT");
    return v && *v;
}

// The words of a statement, upper-cased, blanks and comments dropped.
std::vector<Token> meaningful(const std::vector<Token>& toks) {
    std::vector<Token> out;
    for (const Token& t : toks) {
        if (t.kind != tkSpace)
            out.push_back(t);
    }
    return out;
}

bool isWord(const Token& t, const char* w) {
    return t.kind == tkWord && upper(t.text) == w;
}

const char* const kConstraintWords[] = {"NOT", "NULL", "DEFAULT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES",
                                        "CONSTRAINT", "COLLATE", "DISTINCT", nullptr};

bool isConstraintWord(const Token& t) {
    if (t.kind != tkWord)
        return false;
    std::string u = upper(t.text);
    for (const char* const* w = kConstraintWords; *w; ++w) {
        if (u == *w)
            return true;
    }
    return false;
}

Column columnOfType(const std::string& declared);

// A column type of CREATE TABLE that SQLite would misread becomes one quoted type name, and
// decimals get no affinity so their digits are kept as written; CHAR columns compare blank-padded.
// A DECIMAL or MONEY precision outside 1 to 32 is refused (errSyntax); 0 otherwise. Which columns
// are fitted to their type is read from the store's catalogue once the table exists.
int rewriteColumnTypes(std::vector<Token>& toks, size_t open) {
    int depth = 0;
    size_t i = open;
    bool atItemStart = true;
    for (; i < toks.size(); ++i) {
        Token& t = toks[i];
        if (t.kind == tkOther && t.text == "(") {
            ++depth;
            if (depth == 1) {
                atItemStart = true;
                continue;
            }
        } else if (t.kind == tkOther && t.text == ")") {
            if (--depth == 0)
                break;
        } else if (t.kind == tkOther && t.text == "," && depth == 1) {
            atItemStart = true;
            continue;
        }
        if (depth != 1 || !atItemStart || t.kind == tkSpace)
            continue;
        atItemStart = false;
        std::string first = upper(t.text);
        if (first == "PRIMARY" || first == "UNIQUE" || first == "CHECK" || first == "FOREIGN" || first == "CONSTRAINT")
            continue;
        // The column name, then its type up to a constraint, a comma or the closing parenthesis.
        size_t j = i + 1;
        while (j < toks.size() && toks[j].kind == tkSpace)
            ++j;
        size_t typeStart = j;
        int inner = 0;
        for (; j < toks.size(); ++j) {
            const Token& u = toks[j];
            if (u.kind == tkOther && u.text == "(")
                ++inner;
            else if (u.kind == tkOther && u.text == ")") {
                if (inner == 0)
                    break;
                --inner;
            } else if (inner == 0 && ((u.kind == tkOther && u.text == ",") || isConstraintWord(u)))
                break;
        }
        bool collated = false;
        for (size_t k = j, nested = 0; k < toks.size(); ++k) {
            if (toks[k].kind == tkOther && toks[k].text == "(")
                ++nested;
            else if (toks[k].kind == tkOther && (toks[k].text == "," || toks[k].text == ")") && nested == 0)
                break;
            else if (toks[k].kind == tkOther && toks[k].text == ")")
                --nested;
            collated = collated || isWord(toks[k], "COLLATE");
        }
        if (typeStart >= j || toks[typeStart].kind != tkWord)
            continue;
        std::string kind = upper(toks[typeStart].text);
        std::string type;
        for (size_t k = typeStart; k < j; ++k)
            type += toks[k].kind == tkSpace ? " " : upper(toks[k].text);
        while (!type.empty() && type.back() == ' ')
            type.pop_back();
        Column c = columnOfType(type);
        bool decimal = kind == "DECIMAL" || kind == "DEC" || kind == "NUMERIC" || kind == "MONEY";
        if (decimal) {
            size_t paren = type.find('(');
            long precision = paren == std::string::npos ? 16 : strtol(type.c_str() + paren + 1, nullptr, 10);
            if (precision < 1 || precision > 32)
                return setStatus(errSyntax, "DECIMAL precision " + std::to_string(precision) + " (1 to 32)");
        }
        if (decimal || kind == "DATETIME" || kind == "INTERVAL") {
            toks[typeStart] = {tkOther, quote(decimal ? type + " BLOB" : type, '\'')};
            for (size_t k = typeStart + 1; k < j; ++k)
                toks[k] = {tkSpace, ""};
        }
        // The collation goes in as a token of its own, after the type, so the scan keeps its depth.
        if ((c.type == ESQL_CHAR || c.type == ESQL_NCHAR) && !collated) {
            toks.insert(toks.begin() + (long)j, Token{tkSpace, " COLLATE RTRIM "});
            ++j;
        }
        i = j - 1;
    }
    return 0;
}

std::string join(const std::vector<Token>& toks) {
    std::string out;
    for (const Token& t : toks) {
        switch (t.kind) {
        case tkString: out += quote(t.text, '\''); break;
        case tkQuoted: out += quote(t.text, '"'); break;
        default: out += t.text; break;
        }
    }
    return out;
}

// ---- column types ------------------------------------------------------------------------

int fieldCode(const std::string& w) {
    static const char* const names[] = {"YEAR", "", "MONTH", "", "DAY", "", "HOUR", "", "MINUTE", "", "SECOND"};
    for (int i = 0; i <= ESQL_TU_SECOND; i += 2) {
        if (w == names[i])
            return i;
    }
    if (w == "FRACTION")
        return ESQL_TU_FRAC;
    return -1;
}

// A declared type ("DECIMAL(10,2)", "'DATETIME YEAR TO SECOND'", "VARCHAR(40)") as type and length.
Column columnOfType(const std::string& declared) {
    Column c;
    std::string s = upper(declared);
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
        s = s.substr(1, s.size() - 2);
        size_t blob = s.rfind(" BLOB");
        if (blob != std::string::npos && blob + 5 == s.size())
            s = s.substr(0, blob);
    }
    std::vector<Token> toks = meaningful(tokenize(s));
    if (toks.empty())
        return c;
    std::string kind = toks[0].text;
    std::vector<int> args;
    if (toks.size() > 1 && toks[1].text == "(") {
        for (size_t k = 2; k < toks.size() && toks[k].text != ")"; ++k) {
            if (toks[k].kind == tkNumber)
                args.push_back(atoi(toks[k].text.c_str()));
        }
    }
    auto arg = [&](size_t i, int dflt) { return i < args.size() ? args[i] : dflt; };
    if (kind == "CHAR" || kind == "CHARACTER") {
        c.type = ESQL_CHAR;
        c.len = arg(0, 1);
    } else if (kind == "NCHAR") {
        c.type = ESQL_NCHAR;
        c.len = arg(0, 1);
    } else if (kind == "VARCHAR") {
        c.type = ESQL_VARCHAR;
        c.len = arg(0, 255);
    } else if (kind == "NVARCHAR") {
        c.type = ESQL_NVARCHAR;
        c.len = arg(0, 255);
    } else if (kind == "LVARCHAR") {
        c.type = ESQL_LVARCHAR;
        c.len = arg(0, 2048);
    } else if (kind == "SMALLINT") {
        c.type = ESQL_SMALLINT;
        c.len = 2;
    } else if (kind == "INTEGER" || kind == "INT") {
        c.type = ESQL_INTEGER;
        c.len = 4;
    } else if (kind == "SERIAL") {
        c.type = ESQL_SERIAL;
        c.len = 4;
    } else if (kind == "INT8" || kind == "SERIAL8") {
        c.type = kind == "INT8" ? ESQL_INT8 : ESQL_SERIAL8;
        c.len = 10;
    } else if (kind == "BIGINT" || kind == "BIGSERIAL") {
        c.type = kind == "BIGINT" ? ESQL_BIGINT : ESQL_BIGSERIAL;
        c.len = 8;
    } else if (kind == "FLOAT" || kind == "DOUBLE") {
        c.type = ESQL_FLOAT;
        c.len = 8;
    } else if (kind == "SMALLFLOAT" || kind == "REAL") {
        c.type = ESQL_SMALLFLOAT;
        c.len = 4;
    } else if (kind == "DECIMAL" || kind == "DEC" || kind == "NUMERIC" || kind == "MONEY") {
        c.type = kind == "MONEY" ? ESQL_MONEY : ESQL_DECIMAL;
        int p = arg(0, 16);
        int sc = args.size() > 1 ? args[1] : kind == "MONEY" ? 2 : args.empty() ? 255 : kind == "DECIMAL" ? 255 : 0;
        c.len = (p << 8) | sc;
    } else if (kind == "DATE") {
        c.type = ESQL_DATE;
        c.len = 4;
    } else if (kind == "BOOLEAN") {
        c.type = ESQL_BOOLEAN;
        c.len = 1;
    } else if (kind == "BYTE" || kind == "BLOB") {
        c.type = ESQL_BYTE;
        c.len = (int32_t)sizeof(esql_locator);
    } else if (kind == "TEXT" || kind == "CLOB") {
        c.type = ESQL_TEXT;
        c.len = (int32_t)sizeof(esql_locator);
    } else if (kind == "DATETIME" || kind == "INTERVAL") {
        // <field>[(n)] TO <field>[(n)]
        int start = -1, end = -1, lead = -1, frac = 3;
        size_t k = 1;
        if (k < toks.size())
            start = fieldCode(toks[k++].text);
        if (k + 2 < toks.size() + 0 && toks[k].text == "(") {
            lead = atoi(toks[k + 1].text.c_str());
            k += 3;
        }
        if (k < toks.size() && toks[k].text == "TO")
            ++k;
        if (k < toks.size())
            end = fieldCode(toks[k++].text);
        if (k + 1 < toks.size() && toks[k].text == "(")
            frac = atoi(toks[k + 1].text.c_str());
        if (start < 0 || end < 0 || end < start) {
            c.type = ESQL_VARCHAR;
            c.len = 255;
            return c;
        }
        if (end == ESQL_TU_FRAC)
            end = 10 + (frac < 1 ? 1 : frac > 5 ? 5 : frac);
        if (start == ESQL_TU_FRAC)
            start = ESQL_TU_FRAC;
        int digits = dateTimeDigits(start, end);
        if (kind == "INTERVAL") {
            int natural = start == ESQL_TU_FRAC ? end - 10 : fieldDigits(start);
            if (start == ESQL_TU_YEAR)
                natural = 4;
            if (lead < 0)
                lead = start == ESQL_TU_YEAR ? 4 : 2;
            digits += lead - natural;
        }
        c.type = kind == "DATETIME" ? ESQL_DATETIME : ESQL_INTERVAL;
        c.len = ESQL_QUAL(digits, start, end);
    } else {
        c.type = ESQL_VARCHAR;
        c.len = 255;
    }
    return c;
}

// ---- storage -----------------------------------------------------------------------------

// The status of a failure of the store; a foreign key is a missing parent for a statement that
// writes rows and a remaining child for a DELETE.
int engineError(sqlite3* db, bool deleting = false) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    auto after = [&](const char* prefix) -> std::string {
        size_t at = msg.find(prefix);
        return at == std::string::npos ? std::string() : msg.substr(at + strlen(prefix));
    };
    if (msg.rfind("esql:", 0) == 0) {
        // Raised by the runtime's own SQL functions: "esql:<code>[:<parameter>]".
        size_t colon = msg.find(':', 5);
        return setStatus(atoi(msg.c_str() + 5), colon == std::string::npos ? "" : msg.substr(colon + 1));
    }
    if (msg.find("syntax error") != std::string::npos || msg.find("incomplete input") != std::string::npos)
        return setStatus(errSyntax, msg);
    if (msg.rfind("no such table: ", 0) == 0)
        return setStatus(errNoTable, after("no such table: "));
    if (msg.rfind("no such column: ", 0) == 0)
        return setStatus(errNoColumn, after("no such column: "));
    if (msg.rfind("UNIQUE constraint failed: ", 0) == 0)
        return setStatus(errUnique, after("UNIQUE constraint failed: "));
    if (msg.rfind("CHECK constraint failed: ", 0) == 0)
        return setStatus(errCheck, after("CHECK constraint failed: "));
    if (msg.rfind("FOREIGN KEY constraint failed", 0) == 0)
        return setStatus(deleting ? errChildRow : errNoParent);
    if (msg.rfind("NOT NULL constraint failed: ", 0) == 0)
        return setStatus(errNullColumn, after("NOT NULL constraint failed: "));
    if (msg.rfind("table ", 0) == 0 && msg.find(" already exists") != std::string::npos)
        return setStatus(errTableExists, msg.substr(6, msg.find(" already exists") - 6));
    return setStatus(errEngine, msg);
}

bool runPlain(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string dataDir() {
    const char* dir = getenv("ZRN_ESQL_DIR");
    if (dir && *dir)
        return dir;
    const char* home = getenv("HOME");
    return std::string(home ? home : ".") + "/.zrn-esql";
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void currentUserFunc(sqlite3_context* ctx, int, sqlite3_value**) {
    Conn* c = static_cast<Conn*>(sqlite3_user_data(ctx));
    sqlite3_result_text(ctx, c->user.c_str(), -1, SQLITE_TRANSIENT);
}

void dbinfoFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Conn* c = static_cast<Conn*>(sqlite3_user_data(ctx));
    std::string what = argc > 0 && sqlite3_value_text(argv[0]) ? lower((const char*)sqlite3_value_text(argv[0])) : "";
    std::string how = argc > 1 && sqlite3_value_text(argv[1]) ? lower((const char*)sqlite3_value_text(argv[1])) : "";
    if (what == "version" && (how == "full" || how.empty()))
        sqlite3_result_text(ctx, kVersion, -1, SQLITE_STATIC);
    else if (what == "version" && how == "major")
        sqlite3_result_text(ctx, "1", -1, SQLITE_STATIC);
    else if (what == "dbname")
        sqlite3_result_text(ctx, c->database.c_str(), -1, SQLITE_TRANSIENT);
    else if (what == "sessionid")
        sqlite3_result_int64(ctx, (sqlite3_int64)getpid());
    else
        sqlite3_result_null(ctx);
}

// esql_fit_decimal(value, precision, scale): the value as a DECIMAL(precision, scale) column keeps
// it: rounded half away from zero to the scale (scale 255: to precision significant digits), the
// value itself when nothing changes; an error "esql:-1226" when its digits before the point do
// not fit, "esql:-1213" for text that is no number. The triggers of databases made before esql_fit
// call it.
void fitDecimalFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const char* text = (const char*)sqlite3_value_text(argv[0]);
    int precision = sqlite3_value_int(argv[1]), scale = sqlite3_value_int(argv[2]);
    std::string out;
    int rc = fitDecimalText(text ? text : "", precision, scale, out);
    if (rc != 0) {
        std::string msg = "esql:" + std::to_string(rc);
        sqlite3_result_error(ctx, msg.c_str(), -1);
    } else if (out.empty()) {
        sqlite3_result_value(ctx, argv[0]);
    } else {
        sqlite3_result_text(ctx, out.c_str(), (int)out.size(), SQLITE_TRANSIENT);
    }
}

// A text without its surrounding blanks.
std::string trimmed(const char* text) {
    std::string t = text ? text : "";
    size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

// The date of a text in the form DBDATE names by default (MDY4/: "02/29/2024") or as
// "2024-02-29": 0 and the day number, or the conversion's error.
int dateOfText(const std::string& t, int32_t* day) {
    int y, m, d, used = 0;
    if (sscanf(t.c_str(), "%2d/%2d/%4d%n", &m, &d, &y, &used) != 3 || (size_t)used != t.size()) {
        used = 0;
        if (sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3 || (size_t)used != t.size())
            return errDateText;
    }
    int16_t mdy[3] = {(int16_t)m, (int16_t)d, (int16_t)y};
    return esql_mdy_to_date(mdy, day);
}

// The longest start of a UTF-8 text of at most max bytes that ends at a character boundary.
size_t characterPrefix(const char* text, size_t bytes, size_t max) {
    if (bytes <= max)
        return bytes;
    size_t n = max;
    while (n > 0 && ((unsigned char)text[n] & 0xc0) == 0x80)
        --n;
    return n;
}

// What a column of the type keeps of a value: the value itself, or the form its type stores, or
// an error code (the column's name is the message's parameter).
int fitValue(sqlite3_value* v, int type, int len, bool infinityGiven, std::string& text, sqlite3_int64& integer,
             double& real, int& result) {
    const int kind = sqlite3_value_type(v);
    const char* raw = (const char*)sqlite3_value_text(v);
    result = SQLITE_NULL;  // the value itself
    switch (type) {
    case ESQL_SMALLINT:
    case ESQL_INTEGER:
    case ESQL_BIGINT:
    case ESQL_INT8: {
        double d;
        if (kind == SQLITE_INTEGER) {
            integer = sqlite3_value_int64(v);
            d = (double)integer;
        } else {
            if (kind == SQLITE_FLOAT) {
                d = sqlite3_value_double(v);
                if (!(std::fabs(d) < 9.2e18))
                    return type == ESQL_SMALLINT ? (int)errSmallRange : type == ESQL_INTEGER ? (int)errIntRange : (int)errOverflow;
                integer = (sqlite3_int64)d;  // the fraction is cut off
            } else {
                // A text is read exactly; the fraction is cut off.
                std::string t = trimmed(raw);
                int64_t exact = 0;
                int rc = integerOfText(t, exact);
                integer = exact;
                if (rc == errOverflow)
                    return type == ESQL_SMALLINT ? (int)errSmallRange : type == ESQL_INTEGER ? (int)errIntRange : rc;
                if (rc != 0 || !numberText(t, d))
                    return errNotNumeric;
            }
            result = SQLITE_INTEGER;
        }
        // The lowest value of each integer type is its NULL: no value.
        if (type == ESQL_SMALLINT && (integer < -32767 || integer > 32767 || std::fabs(d) > 32767.0))
            return errSmallRange;
        if (type == ESQL_INTEGER && (integer < -2147483647 || integer > 2147483647 || std::fabs(d) > 2147483647.0))
            return errIntRange;
        if (integer == INT64_MIN)
            return errOverflow;
        return 0;
    }
    case ESQL_FLOAT:
    case ESQL_SMALLFLOAT: {
        if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) {
            real = sqlite3_value_double(v);
        } else {
            if (!numberText(trimmed(raw), real))
                return errNotNumeric;
            result = SQLITE_FLOAT;
        }
        // A number beyond a double's range is refused, as one beyond a SMALLFLOAT's; an infinity
        // is taken only as a host value (the column's affinity makes a text one before it comes here).
        if (std::isinf(real) && !infinityGiven)
            return errOverflow;
        if (type == ESQL_SMALLFLOAT && std::isfinite(real) && std::fabs(real) > 3.40282346638528859812e+38)
            return errOverflow;
        return 0;
    }
    case ESQL_DECIMAL:
    case ESQL_MONEY: {
        int rc = fitDecimalText(raw ? raw : "", len >> 8, len & 0xff, text);
        if (rc == 0 && !text.empty())
            result = SQLITE_TEXT;
        return rc;
    }
    case ESQL_DATE: {
        if (kind == SQLITE_INTEGER)
            return 0;  // a day number
        int32_t day;
        int rc = dateOfText(trimmed(raw), &day);
        if (rc != 0)
            return rc;
        int y, m, d;
        civilFromDays(day, &y, &m, &d);
        char buf[16];
        snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        text = buf;
        result = SQLITE_TEXT;
        return 0;
    }
    case ESQL_DATETIME:
    case ESQL_INTERVAL: {
        esql_dtime value;
        memset(&value, 0, sizeof value);
        value.qual = (int16_t)len;
        std::string t = raw ? raw : "";
        int rc = type == ESQL_DATETIME ? esql_text_to_dtime(&value, t.c_str()) : esql_text_to_intv(&value, t.c_str());
        if (rc != 0)
            return rc;
        text = type == ESQL_DATETIME ? dateTimeText(decodeDateTime(value), len) : intervalText(decodeInterval(value), len);
        if (text.empty())
            return errDtField;
        result = SQLITE_TEXT;
        return 0;
    }
    case ESQL_BOOLEAN: {
        std::string t = lower(trimmed(raw));
        if (t == "t" || t == "1")
            text = "t";
        else if (t == "f" || t == "0")
            text = "f";
        else
            return errNoConversion;
        result = SQLITE_TEXT;
        return 0;
    }
    case ESQL_CHAR:
    case ESQL_NCHAR:
    case ESQL_VARCHAR:
    case ESQL_NVARCHAR:
    case ESQL_LVARCHAR: {
        // A database that is not ANSI cuts a longer text to the column, at a character boundary.
        int bytes = sqlite3_value_bytes(v);
        if (kind == SQLITE_BLOB || bytes <= len)
            return 0;
        text.assign(raw, characterPrefix(raw, (size_t)bytes, (size_t)len));
        result = SQLITE_TEXT;
        return 0;
    }
    default:
        return 0;
    }
}

// esql_fit(value, type, length, column): the value as a column of that type keeps it, or an error
// "esql:<code>:<column>" when the column cannot take it.
void fitFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string text;
    sqlite3_int64 integer = 0;
    double real = 0;
    int result = SQLITE_NULL;
    const Conn* c = static_cast<const Conn*>(sqlite3_user_data(ctx));
    int rc = fitValue(argv[0], sqlite3_value_int(argv[1]), sqlite3_value_int(argv[2]), c && c->hostInfinity, text,
                      integer, real, result);
    if (rc != 0) {
        const char* column = (const char*)sqlite3_value_text(argv[3]);
        std::string msg = "esql:" + std::to_string(rc) + ":" + (column ? column : "");
        sqlite3_result_error(ctx, msg.c_str(), -1);
        return;
    }
    switch (result) {
    case SQLITE_INTEGER: sqlite3_result_int64(ctx, integer); break;
    case SQLITE_FLOAT: sqlite3_result_double(ctx, real); break;
    case SQLITE_TEXT: sqlite3_result_text(ctx, text.c_str(), (int)text.size(), SQLITE_TRANSIENT); break;
    default: sqlite3_result_value(ctx, argv[0]); break;
    }
}

// A value used as a number: itself, or the number of a numeric text; -1213 for other text and
// -1200 for a text beyond a double's range.
int numberOf(sqlite3_value* v, double& out) {
    if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT) {
        out = sqlite3_value_double(v);
        return 0;
    }
    if (!numberText(trimmed((const char*)sqlite3_value_text(v)), out))
        return errNotNumeric;
    return std::isinf(out) ? (int)errOverflow : 0;
}

void resultError(sqlite3_context* ctx, int code) {
    std::string msg = "esql:" + std::to_string(code);
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

// esql_div(divisor): the divisor as a double, so that a division divides; -1202 for zero.
void divisorFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    double d;
    int rc = 0;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        sqlite3_result_null(ctx);
    else if ((rc = numberOf(argv[0], d)) != 0)
        resultError(ctx, rc);
    else if (d == 0)
        resultError(ctx, errDivideByZero);
    else
        sqlite3_result_double(ctx, d);
}

// A value of exact arithmetic as its digits: an integer, a decimal text, or a double by the
// shortest text that reads back as it (a DECIMAL literal is stored as one); -1213 for text that
// is no number, -1200 beyond a decimal's range.
int operandOf(sqlite3_value* v, zrnPlatform::ExactDecimal& out) {
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_INTEGER) {
        out = zrnPlatform::ExactDecimal::fromInt(sqlite3_value_int64(v));
        return 0;
    }
    if (type == SQLITE_FLOAT && !zrnPlatform::ExactDecimal::fromDouble(sqlite3_value_double(v), out))
        return errOverflow;
    const char* text = type == SQLITE_FLOAT ? "" : (const char*)sqlite3_value_text(v);
    if (type != SQLITE_FLOAT && !zrnPlatform::ExactDecimal::parse(text ? text : "", out))
        return errNotNumeric;
    return out.isZero() || (out.leadingPower() < 125 && out.leadingPower() >= -130) ? 0 : (int)errOverflow;
}

// The digits a decimal keeps: 16 pairs of digits counted from the point, so 32 significant digits
// when the first one begins its pair and 31 when it ends it.
size_t pairDigits(const zrnPlatform::ExactDecimal& d) {
    return d.leadingPower() % 2 != 0 ? 32 : 31;
}

// An exact result as the store keeps it: an integer, a double that reads back as the same digits,
// or the digits as text.
void resultDecimal(sqlite3_context* ctx, const zrnPlatform::ExactDecimal& d) {
    int64_t i;
    if (d.toInt(i))
        return sqlite3_result_int64(ctx, i);
    const std::string text = d.toText();
    if (d.digits.size() <= 15) {
        double r = strtod(text.c_str(), nullptr);
        if (std::isfinite(r))
            return sqlite3_result_double(ctx, r);
    }
    sqlite3_result_text(ctx, text.c_str(), (int)text.size(), SQLITE_TRANSIENT);
}

// esql_num(text): a text used as a number, exactly; -1213 for one that is none.
void numberFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    zrnPlatform::ExactDecimal d;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        sqlite3_result_null(ctx);
    else if (int rc = operandOf(argv[0], d))
        resultError(ctx, rc);
    else
        resultDecimal(ctx, d);
}

// a op b of exact operands: + - * exactly, an error -1226 when the result needs more digits than a
// decimal keeps; / to the digits a decimal keeps, -1202 for a zero divisor.
int exactArithmetic(const zrnPlatform::ExactDecimal& a, char op, const zrnPlatform::ExactDecimal& b,
                    zrnPlatform::ExactDecimal& out) {
    using zrnPlatform::ExactDecimal;
    if (op == '/') {
        if (b.isZero())
            return errDivideByZero;
        ExactDecimal wide = ExactDecimal::divide(a, b, 40);
        out = wide.isZero() ? wide : ExactDecimal::divide(a, b, pairDigits(wide));
        return 0;
    }
    out = op == '*' ? ExactDecimal::multiply(a, b) : ExactDecimal::add(a, b, op == '-');
    return !out.isZero() && out.significantDigits() > pairDigits(out) ? (int)errPrecision : 0;
}

// esql_arith(a, op, b): a + b, a - b, a * b or a / b (op 'n': -b) as the server computes them: decimals
// exactly, DATE, DATETIME and INTERVAL operands (the types op names after it) as dates and times.
void arithFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    const char* opText = (const char*)sqlite3_value_text(argv[1]);
    char op = opText ? opText[0] : '+';
    ArithType ta, tb;
    if (readArithmeticSpec(opText, op, ta, tb) && (isTemporal(ta.type) || isTemporal(tb.type))) {
        if (int rc = temporalArithmetic(ctx, argv[0], ta, op, argv[2], tb))
            resultError(ctx, rc);
        return;
    }
    zrnPlatform::ExactDecimal a, b, out;
    int rc = operandOf(argv[0], a);
    if (rc == 0)
        rc = operandOf(argv[2], b);
    if (rc == 0)
        rc = exactArithmetic(a, op == 'n' ? '-' : op, b, out);
    if (rc != 0)
        return resultError(ctx, rc);
    resultDecimal(ctx, out);
}

// SUM and AVG as the server computes decimals (AVG to the digits a decimal keeps); NULLs left out.
struct Total {
    zrnPlatform::ExactDecimal exact;
    int64_t count = 0;
    int error = 0;
};

void totalStep(sqlite3_context* ctx, int, sqlite3_value** argv, int direction) {
    auto** slot = (Total**)sqlite3_aggregate_context(ctx, sizeof(Total*));
    if (!slot)
        return sqlite3_result_error_nomem(ctx);
    if (!*slot)
        *slot = new Total();
    Total* t = *slot;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || t->error)
        return;
    zrnPlatform::ExactDecimal v;
    if ((t->error = operandOf(argv[0], v)) != 0)
        return;
    t->count += direction;
    t->exact = zrnPlatform::ExactDecimal::add(t->exact, v, direction < 0);
}

void totalAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) { totalStep(ctx, argc, argv, 1); }
void totalRemove(sqlite3_context* ctx, int argc, sqlite3_value** argv) { totalStep(ctx, argc, argv, -1); }

void totalResult(sqlite3_context* ctx, bool average, bool last) {
    auto** slot = (Total**)sqlite3_aggregate_context(ctx, 0);
    Total* t = slot ? *slot : nullptr;
    if (t && t->error) {
        resultError(ctx, t->error);
    } else if (!t || t->count == 0) {
        sqlite3_result_null(ctx);
    } else {
        zrnPlatform::ExactDecimal out = t->exact;
        int rc = average ? exactArithmetic(t->exact, '/', zrnPlatform::ExactDecimal::fromInt(t->count), out)
                         : out.significantDigits() > pairDigits(out) ? (int)errPrecision : 0;
        if (rc)
            resultError(ctx, rc);
        else
            resultDecimal(ctx, out);
    }
    if (t && last) {
        delete t;
        *slot = nullptr;
    }
}

void sumValue(sqlite3_context* ctx) { totalResult(ctx, false, false); }
void sumFinal(sqlite3_context* ctx) { totalResult(ctx, false, true); }
void avgValue(sqlite3_context* ctx) { totalResult(ctx, true, false); }
void avgFinal(sqlite3_context* ctx) { totalResult(ctx, true, true); }

// The local date and time of the statement's run: read once per execution (kept as the first
// argument's auxiliary data), as the server reads TODAY and CURRENT once per statement.
const DateTime* statementClock(sqlite3_context* ctx) {
    if (auto* kept = static_cast<const DateTime*>(sqlite3_get_auxdata(ctx, 0)))
        return kept;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    auto* dt = new DateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                            local.tm_min,         local.tm_sec,     now.tv_nsec / 1000};
    sqlite3_set_auxdata(ctx, 0, dt, [](void* p) { delete static_cast<DateTime*>(p); });
    if (auto* kept = static_cast<const DateTime*>(sqlite3_get_auxdata(ctx, 0)))
        return kept;
    return nullptr;
}

// esql_today(0): TODAY, the local date as DATE columns keep it.
void todayFunc(sqlite3_context* ctx, int, sqlite3_value**) {
    const DateTime* dt = statementClock(ctx);
    if (!dt)
        return sqlite3_result_error_nomem(ctx);
    char buf[16];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt->year, dt->month, dt->day);
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// esql_current(0, type): CURRENT, the local date and time as a column of the DATETIME type keeps it.
void currentFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const DateTime* dt = statementClock(ctx);
    if (!dt)
        return sqlite3_result_error_nomem(ctx);
    const char* type = (const char*)sqlite3_value_text(argv[1]);
    const std::string text = dateTimeText(*dt, columnOfType(type ? type : "").len);
    sqlite3_result_text(ctx, text.c_str(), (int)text.size(), SQLITE_TRANSIENT);
}

// TODAY and CURRENT [qualifier] (not CURRENT OF a cursor) become the functions of their values.
void clockWords(std::vector<Token>& toks) {
    auto next = [&](size_t i) {
        while (i < toks.size() && toks[i].kind == tkSpace)
            ++i;
        return i;
    };
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != tkWord)
            continue;
        const std::string w = upper(toks[i].text);
        const size_t after = next(i + 1);
        const bool called = after < toks.size() && toks[after].text == "(";
        const bool member = i > 0 && toks[i - 1].text == ".";
        if (w == "TODAY" && !called && !member) {
            toks[i] = {tkOther, "esql_today(0)"};
            continue;
        }
        if (w != "CURRENT" || called || member || (after < toks.size() && isWord(toks[after], "OF")))
            continue;
        // The qualifier: a field [TO field[(digits)]], YEAR TO FRACTION(3) when none is written.
        std::string qualifier;
        size_t end = i, k = after;
        if (k < toks.size() && toks[k].kind == tkWord && fieldCode(upper(toks[k].text)) >= 0) {
            qualifier = upper(toks[k].text);
            end = k;
            size_t to = next(k + 1), last = next(to + 1);
            if (to < toks.size() && isWord(toks[to], "TO") && last < toks.size() && toks[last].kind == tkWord &&
                fieldCode(upper(toks[last].text)) >= 0) {
                qualifier += " TO " + upper(toks[last].text);
                end = last;
                size_t open = next(last + 1), digits = next(open + 1), close = next(digits + 1);
                if (close < toks.size() && toks[open].text == "(" && toks[digits].kind == tkNumber && toks[close].text == ")") {
                    qualifier += "(" + toks[digits].text + ")";
                    end = close;
                }
            }
        }
        const std::string type = "DATETIME " + (qualifier.empty() ? std::string("YEAR TO FRACTION(3)") : qualifier);
        toks[i] = {tkOther, "esql_current(0, " + quote(type, '\'') + ")"};
        for (size_t j = i + 1; j <= end; ++j)
            toks[j] = {tkSpace, ""};
    }
}

// esql_typed(value, type): the value of a literal whose type the description names.
void typedFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, argv[0]);
}

// Opens a database file of the connection's server; create makes a new one.
int openDatabase(Conn* c, const std::string& name, bool create, bool withLog) {
    if (!validName(name) || lower(name).rfind("sys", 0) == 0)
        return setStatus(create ? errCreateDatabase : errNoDatabase, name);
    std::string path = c->serverDir + "/" + lower(name) + ".db";
    bool exists = fileExists(path);
    if (create == exists)
        return setStatus(create ? errCreateDatabase : errNoDatabase, name);
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return setStatus(create ? errCreateDatabase : errNoDatabase, name);
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_extended_result_codes(db, 0);
    // A read open in one session never holds up another's commit (the server reads committed rows
    // beside a writer): readers keep their snapshot while writers append to the log.
    runPlain(db, "PRAGMA journal_mode = WAL");
    // Foreign keys are enforced and LIKE tells the case, as on the server.
    runPlain(db, "PRAGMA foreign_keys = ON");
    runPlain(db, "PRAGMA case_sensitive_like = ON");
    // A double-quoted name that names nothing is an error, never a string.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    if (create) {
        std::string init =
            "CREATE TABLE systables(tabname VARCHAR(128) NOT NULL UNIQUE, owner VARCHAR(32), "
            "tabid INTEGER PRIMARY KEY, tabtype CHAR(1));"
            "INSERT INTO systables VALUES('systables', 'informix', 1, 'T');"
            "CREATE TABLE esql_database(logging INTEGER);"
            "INSERT INTO esql_database VALUES(" +
            std::string(withLog ? "1" : "0") + ");";
        if (!runPlain(db, init.c_str())) {
            sqlite3_close(db);
            unlink(path.c_str());
            return setStatus(errCreateDatabase, name);
        }
    }
    sqlite3_stmt* st = nullptr;
    bool logged = false;
    if (sqlite3_prepare_v2(db, "SELECT logging FROM esql_database", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return setStatus(errNoDatabase, name);
    }
    if (sqlite3_step(st) == SQLITE_ROW)
        logged = sqlite3_column_int(st, 0) != 0;
    sqlite3_finalize(st);
    sqlite3_create_function(db, "esql_current_user", 0, SQLITE_UTF8, c, currentUserFunc, nullptr, nullptr);
    sqlite3_create_function(db, "dbinfo", -1, SQLITE_UTF8, c, dbinfoFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_div", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, divisorFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_typed", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, typedFunc, nullptr,
                            nullptr);
    sqlite3_create_function(db, "esql_num", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, numberFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_today", 1, SQLITE_UTF8, nullptr, todayFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_current", 2, SQLITE_UTF8, nullptr, currentFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_arith", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, arithFunc, nullptr, nullptr);
    sqlite3_create_window_function(db, "sum", 1, SQLITE_UTF8, nullptr, totalAdd, sumFinal, sumValue, totalRemove, nullptr);
    sqlite3_create_window_function(db, "avg", 1, SQLITE_UTF8, nullptr, totalAdd, avgFinal, avgValue, totalRemove, nullptr);
    sqlite3_create_function(db, "esql_fit", 4, SQLITE_UTF8, c, fitFunc, nullptr, nullptr);
    sqlite3_create_function(db, "esql_fit_decimal", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fitDecimalFunc,
                            nullptr, nullptr);
    sqlite3_create_function(db, "esql_cast_money", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fitDecimalFunc,
                            nullptr, nullptr);
    c->db = db;
    c->database = lower(name);
    c->logged = logged;
    c->inTrans = false;
    return setStatus(0);
}

void finalizeAll(Conn* c) {
    for (auto& s : c->statements) {
        sqlite3_finalize(s.second->st);
        s.second->st = nullptr;
    }
    c->statements.clear();
    c->cursors.clear();
}

void closeDatabase(Conn* c) {
    finalizeAll(c);
    if (c->db) {
        if (c->inTrans)
            runPlain(c->db, "ROLLBACK");
        sqlite3_close_v2(c->db);
    }
    c->db = nullptr;
    c->database.clear();
    c->inTrans = false;
    c->logged = false;
}

// Tables and views appear in systables under the user who made them, by the name they were made
// with (folded to lower case unless quoted).
void syncTables(Conn* c) {
    sqlite3* db = c->db;
    sqlite3_stmt* st = nullptr;
    const char* missing =
        "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite%' "
        "AND lower(name) NOT IN ('systables', 'esql_database') "
        "AND name NOT IN (SELECT tabname FROM systables)";
    std::vector<std::pair<std::string, std::string>> add;
    if (sqlite3_prepare_v2(db, missing, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            add.emplace_back((const char*)sqlite3_column_text(st, 0), (const char*)sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    for (auto& t : add) {
        if (sqlite3_prepare_v2(db,
                               "INSERT INTO systables(tabname, owner, tabid, tabtype) VALUES(?1, ?2, "
                               "(SELECT max(max(tabid), 99) + 1 FROM systables), ?3)",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, t.first.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, c->user.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, t.second == "view" ? "V" : "T", -1, SQLITE_STATIC);
            sqlite3_step(st);
        }
        sqlite3_finalize(st);
    }
    runPlain(db, "DELETE FROM systables WHERE tabid >= 100 AND tabname NOT IN "
                 "(SELECT name FROM sqlite_schema)");
}

// ---- users -------------------------------------------------------------------------------

std::string processUser() {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res)
        return res->pw_name;
    return "informix";
}

bool hashPassword(const std::string& password, const unsigned char* salt, unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.data(), (int)password.size(), salt, 16, 20000, EVP_sha256(), 32, out) == 1;
}

sqlite3* openUsers(const std::string& serverDir, bool create) {
    std::string path = serverDir + "/sysusers.db";
    if (!create && !fileExists(path))
        return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    runPlain(db, "CREATE TABLE IF NOT EXISTS users(name TEXT PRIMARY KEY, salt BLOB, hash BLOB)");
    return db;
}

// A server without users lets every name in; otherwise the password must match.
bool checkUser(const std::string& serverDir, const std::string& user, const std::string& password) {
    sqlite3* db = openUsers(serverDir, false);
    if (!db)
        return true;
    bool ok = false;
    sqlite3_stmt* st = nullptr;
    int users = 0;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM users", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        users = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    if (users == 0) {
        sqlite3_close(db);
        return true;
    }
    if (sqlite3_prepare_v2(db, "SELECT salt, hash FROM users WHERE name = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == 16 && sqlite3_column_bytes(st, 1) == 32) {
            unsigned char hash[32];
            ok = hashPassword(password, (const unsigned char*)sqlite3_column_blob(st, 0), hash) &&
                 CRYPTO_memcmp(hash, sqlite3_column_blob(st, 1), 32) == 0;
            OPENSSL_cleanse(hash, sizeof hash);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

int createUser(Conn* c, const std::string& user, const std::string& password) {
    if (!validName(user))
        return setStatus(errSyntax, user);
    unsigned char salt[16], hash[32];
    if (RAND_bytes(salt, sizeof salt) != 1 || !hashPassword(password, salt, hash))
        return setStatus(errEngine, "no random bytes");
    sqlite3* db = openUsers(c->serverDir, true);
    if (!db)
        return setStatus(errEngine, "user table not writable");
    sqlite3_stmt* st = nullptr;
    int rc = setStatus(errEngine, "user table not writable");
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO users VALUES(?, ?, ?)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, user.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, salt, sizeof salt, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 3, hash, sizeof hash, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_DONE)
            rc = setStatus(0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    OPENSSL_cleanse(hash, sizeof hash);
    return rc;
}

// ---- statements --------------------------------------------------------------------------

Conn* current() {
    return g_current;
}

int needDatabase(Conn* c) {
    if (!c)
        return setStatus(errNoConnection, "CURRENT");
    if (!c->db)
        return setStatus(errNoCurrentDb);
    return 0;
}

// A string where the statement wants a name: a syntax error for the server (a double-quoted
// name is a string without DELIMIDENT). The table after TABLE, INTO, FROM, UPDATE, JOIN, VIEW,
// INDEX and ON, the columns of CREATE TABLE and of an INSERT's column list, and the column after
// SET.
int stringAsName(const std::vector<Token>& toks) {
    std::vector<Token> w = meaningful(toks);
    static const char* const before[] = {"table", "into", "from", "update", "join", "view", "index", "on", "set"};
    bool createTable = w.size() > 2 && w[0].kind == tkWord && w[0].text == "create";
    bool insertList = !w.empty() && w[0].kind == tkWord && w[0].text == "insert";
    int depth = 0;
    bool itemStart = false;
    for (size_t i = 0; i < w.size(); ++i) {
        const Token& t = w[i];
        if (t.kind == tkWord && (t.text == "values" || t.text == "select"))
            insertList = false;
        if (t.kind == tkOther && t.text == "(") {
            itemStart = ++depth == 1;
            continue;
        }
        if (t.kind == tkOther && t.text == ")") {
            --depth;
            itemStart = false;
            continue;
        }
        if (t.kind == tkOther && t.text == "," && depth == 1) {
            itemStart = true;
            continue;
        }
        bool inNameList = depth == 1 && itemStart && (createTable || insertList);
        itemStart = false;
        if (t.kind != tkString)
            continue;
        bool afterKeyword = false;
        if (i > 0 && w[i - 1].kind == tkWord)
            for (const char* k : before)
                afterKeyword = afterKeyword || w[i - 1].text == k;
        if (afterKeyword || inNameList)
            return setStatus(errSyntax, t.text);
    }
    return 0;
}

struct CatalogueColumn {
    std::string name, type;
    bool hidden = false;  // a generated or hidden column, which plain table_info leaves out
};

// A table's columns in their order, as the store's catalogue holds them; false when the catalogue
// cannot be read to its end.
bool catalogueColumns(sqlite3* db, const std::string& table, std::vector<CatalogueColumn>& out) {
    out.clear();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, type, hidden FROM pragma_table_xinfo(?1) ORDER BY cid", -1, &st,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const char* name = (const char*)sqlite3_column_text(st, 0);
        const char* type = (const char*)sqlite3_column_text(st, 1);
        out.push_back({name ? name : "", type ? type : "", sqlite3_column_int(st, 2) != 0});
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// Triggers that fit every value stored in a table's columns to the column's type (esql_fit),
// refusing one that the column cannot take. The columns and their declared types are read from the
// store's catalogue, so every column is fitted however its definition was spelt.
int fitTriggers(sqlite3* db, const std::string& table) {
    std::vector<CatalogueColumn> all;
    if (!catalogueColumns(db, table, all))
        return engineError(db);
    std::vector<std::pair<std::string, Column>> cols;
    for (const CatalogueColumn& col : all) {
        if (col.type.empty())
            continue;
        Column c = columnOfType(col.type);
        if (c.type != ESQL_BYTE && c.type != ESQL_TEXT && c.type != ESQL_SERIAL && c.type != ESQL_SERIAL8 &&
            c.type != ESQL_BIGSERIAL)
            cols.emplace_back(col.name, c);
    }
    if (cols.empty())
        return 0;
    std::string when, set, list;
    for (size_t i = 0; i < cols.size(); ++i) {
        std::string name = quote(cols[i].first, '"');
        std::string fit = "esql_fit(new." + name + ", " + std::to_string(cols[i].second.type) + ", " +
                          std::to_string(cols[i].second.len) + ", " + quote(cols[i].first, '\'') + ")";
        when += (i ? " OR " : "") + fit + " IS NOT new." + name + " COLLATE BINARY";
        set += (i ? ", " : "") + name + " = " + fit;
        list += (i ? ", " : "") + name;
    }
    std::string on = quote(table, '"');
    std::string body = " FOR EACH ROW WHEN " + when + " BEGIN UPDATE " + on + " SET " + set +
                       " WHERE rowid = new.rowid; END";
    for (const std::string& sql :
         {"CREATE TRIGGER IF NOT EXISTS " + quote("esql_fit_i_" + table, '"') + " AFTER INSERT ON " + on + body,
          "CREATE TRIGGER IF NOT EXISTS " + quote("esql_fit_u_" + table, '"') + " AFTER UPDATE OF " + list + " ON " +
              on + body}) {
        if (!runPlain(db, sql.c_str()))
            return engineError(db);
    }
    return 0;
}

// DATETIME(...) and INTERVAL(...) literals with their qualifiers become the texts their columns
// store; a value its qualifier does not take is refused with the conversion's code.
// typed lists each literal's token and its type.
int timeLiterals(std::vector<Token>& toks, std::map<size_t, std::string>& typed) {
    auto next = [&](size_t i) {
        while (i < toks.size() && toks[i].kind == tkSpace)
            ++i;
        return i;
    };
    for (size_t i = 0; i < toks.size(); ++i) {
        std::string kind = toks[i].kind == tkWord ? upper(toks[i].text) : "";
        size_t open = next(i + 1);
        if ((kind != "DATETIME" && kind != "INTERVAL") || open >= toks.size() || toks[open].text != "(")
            continue;
        size_t close = open + 1;
        std::string value;
        for (; close < toks.size() && toks[close].text != ")"; ++close)
            value += toks[close].text;
        // The qualifier: a field, its digits, TO and a field with its digits.
        std::string type = kind;
        size_t end = close, k = next(close + 1);
        for (int part = 0; k < toks.size(); ++part) {
            std::string w = toks[k].kind == tkWord ? upper(toks[k].text) : "";
            if ((part == 1 && w != "TO") || (part != 1 && fieldCode(w) < 0) || part > 2)
                break;
            type += " " + w;
            end = k;
            size_t p = next(k + 1);
            if (part != 1 && p + 2 < toks.size() && toks[p].text == "(" && toks[next(p + 1)].kind == tkNumber &&
                toks[next(next(p + 1) + 1)].text == ")") {
                type += "(" + toks[next(p + 1)].text + ")";
                end = next(next(p + 1) + 1);
                p = next(end + 1);
            }
            k = p;
        }
        Column c = columnOfType(type);
        if (close >= toks.size() || (c.type != ESQL_DATETIME && c.type != ESQL_INTERVAL))
            return setStatus(errSyntax, type);
        esql_dtime v;
        memset(&v, 0, sizeof v);
        v.qual = (int16_t)c.len;
        int rc = c.type == ESQL_DATETIME ? esql_text_to_dtime(&v, value.c_str()) : esql_text_to_intv(&v, value.c_str());
        if (rc != 0)
            return setStatus(rc, value);
        toks[i] = {tkString, c.type == ESQL_DATETIME ? dateTimeText(decodeDateTime(v), c.len)
                                                     : intervalText(decodeInterval(v), c.len)};
        typed[i] = type;
        for (size_t j = i + 1; j <= end; ++j)
            toks[j] = {tkSpace, ""};
    }
    return 0;
}

// Operators whose meaning SQLite does not share: arithmetic is exact (esql_arith), a division
// divides (-1202 for a zero divisor), and text next to an arithmetic operator must be a number
// (-1213).
void serverOperators(std::vector<Token>& toks) {
    std::vector<zrnPlatform::SqlPiece> p;
    std::vector<size_t> at;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        using P = zrnPlatform::SqlPiece;
        if (t.kind == tkSpace)
            continue;
        // A call the rewrites made (esql_today(0), esql_typed(...)) is an operand like a name.
        const bool call = t.kind == tkOther && t.text.rfind("esql_", 0) == 0;
        P::Kind kind = t.kind == tkWord || t.kind == tkQuoted || call ? P::word : t.kind == tkString ? P::string
                     : t.kind == tkNumber ? P::number
                     : t.text == "(" ? P::open : t.text == ")" ? P::close
                     : t.text == "+" || t.text == "-" || t.text == "*" || t.text == "/" ? P::op : P::other;
        p.push_back({kind, t.kind == tkWord ? upper(t.text) : t.text});
        at.push_back(i);
    }
    std::vector<bool> taken(p.size());
    std::vector<std::string> before(p.size()), after(p.size());
    std::map<size_t, std::string> replaced;
    zrnPlatform::sqlArithmeticChains(p, "esql_arith", taken, before, after, replaced);
    // The rest of the operators: those of chains not taken.
    std::vector<zrnPlatform::SqlPiece> rest = p;
    for (size_t i = 0; i < rest.size(); ++i)
        if (taken[i])
            rest[i].kind = zrnPlatform::SqlPiece::other;
    std::vector<zrnPlatform::SqlEdit> edits;
    zrnPlatform::sqlArithmeticEdits(rest, "esql_div", "esql_num", {"DATETIME", "INTERVAL"}, edits);
    for (const zrnPlatform::SqlEdit& e : edits)
        (e.where == zrnPlatform::SqlEdit::before ? before : after)[e.index] += e.text;
    if (edits.empty() && replaced.empty())
        return;
    std::vector<Token> out;
    for (size_t i = 0, piece = 0; i < toks.size(); ++i) {
        bool solid = piece < at.size() && at[piece] == i;
        // Inserted text goes in as its tokens, so the depth of what follows is kept.
        if (solid && !before[piece].empty()) {
            for (const Token& t : tokenize(before[piece]))
                out.push_back(t);
        }
        auto r = solid ? replaced.find(piece) : replaced.end();
        if (r == replaced.end())
            out.push_back(toks[i]);
        else
            out.push_back({tkOther, r->second});
        if (solid && !after[piece].empty()) {
            for (const Token& t : tokenize(after[piece]))
                out.push_back(t);
        }
        piece += solid;
    }
    toks.swap(out);
}

// An item of a SELECT list: its first and last solid token, without its alias.
struct ItemSpan {
    size_t first, last;
    bool aliased;
};

bool isSqlKeyword(const Token& t) {
    return t.kind == tkWord && zrnPlatform::sqlOperands::isKeyword(upper(t.text));
}

// The items of the SELECT list whose SELECT is the token at 'at', up to its FROM (blanks skipped).
std::vector<ItemSpan> selectItemSpans(const std::vector<Token>& t, size_t at) {
    std::vector<ItemSpan> spans;
    std::vector<size_t> solid;
    auto finish = [&]() {
        size_t n = solid.size(), end = n;
        bool aliased = false;
        if (n >= 2 && (t[solid[n - 1]].kind == tkWord || t[solid[n - 1]].kind == tkQuoted) && !isSqlKeyword(t[solid[n - 1]])) {
            const Token& prev = t[solid[n - 2]];
            if (isWord(prev, "AS")) {
                aliased = true;
                end = n - 2;
            } else if (prev.kind == tkNumber || prev.kind == tkString || prev.kind == tkQuoted ||
                       (prev.kind == tkOther && prev.text == ")") || (prev.kind == tkWord && !isSqlKeyword(prev))) {
                aliased = true;
                end = n - 1;
            }
        }
        if (end > 0)
            spans.push_back({solid[0], solid[end - 1], aliased});
        solid.clear();
    };
    size_t i = at + 1;
    while (i < t.size() && (t[i].kind == tkSpace || isWord(t[i], "DISTINCT") || isWord(t[i], "UNIQUE") || isWord(t[i], "ALL")))
        ++i;
    int depth = 0;
    for (; i < t.size(); ++i) {
        const Token& k = t[i];
        if (k.kind == tkSpace)
            continue;
        if (k.kind == tkOther && k.text == "(") {
            ++depth;
        } else if (k.kind == tkOther && k.text == ")") {
            if (--depth < 0)
                break;
        } else if (depth == 0 && (isWord(k, "FROM") || isWord(k, "UNION") || isWord(k, "ORDER") || isWord(k, "INTO") ||
                                  isWord(k, "INTERSECT") || isWord(k, "EXCEPT") || isWord(k, "LIMIT") ||
                                  (k.kind == tkOther && k.text == ";"))) {
            break;
        } else if (depth == 0 && k.kind == tkOther && k.text == ",") {
            finish();
            continue;
        }
        solid.push_back(i);
    }
    finish();
    return spans;
}

// The text of an item's tokens.
std::string tokenText(const std::vector<Token>& t, const ItemSpan& item) {
    return join(std::vector<Token>(t.begin() + (long)item.first, t.begin() + (long)item.last + 1));
}

// A sign in front of a number where an operand begins is part of the literal, so the number keeps
// its digits: "VALUES (-9007199254740993)", "x = -1.5", "THEN +2".
void signedLiterals(std::vector<Token>& toks) {
    size_t before = toks.size();  // the last solid token before the one at hand
    for (size_t i = 0; i < toks.size(); ++i) {
        Token& t = toks[i];
        if (t.kind == tkSpace)
            continue;
        size_t number = i + 1;
        while (number < toks.size() && toks[number].kind == tkSpace)
            ++number;
        bool sign = t.kind == tkOther && (t.text == "-" || t.text == "+") && number < toks.size() &&
                    toks[number].kind == tkNumber;
        bool operandStarts = before == toks.size();
        if (!operandStarts) {
            const Token& b = toks[before];
            operandStarts = b.kind == tkOther ? b.text != ")" && b.text != "?"
                                              : b.kind == tkWord && upper(b.text) != "END" &&
                                                    zrnPlatform::sqlOperands::isKeyword(upper(b.text));
        }
        if (sign && operandStarts) {
            if (t.text == "-")
                toks[number].text.insert(0, "-");
            for (size_t k = i; k < number; ++k)
                toks[k] = {tkSpace, ""};
            i = number;
        }
        before = i;
    }
}

// A DATETIME or INTERVAL literal beside an arithmetic operator keeps its type for the arithmetic
// (esql_typed).
void typedOperands(std::vector<Token>& toks, const std::map<size_t, std::string>& types) {
    auto arithmetic = [&](size_t i, int step) {
        for (i += (size_t)step; i < toks.size(); i += (size_t)step) {
            if (toks[i].kind != tkSpace)
                return toks[i].kind == tkOther && toks[i].text.size() == 1 && strchr("+-*/", toks[i].text[0]);
        }
        return false;
    };
    for (const auto& [i, type] : types) {
        if (toks[i].kind == tkString && (arithmetic(i, 1) || arithmetic(i, -1)))
            toks[i] = {tkOther, "esql_typed(" + quote(toks[i].text, '\'') + ", " + quote(type, '\'') + ")"};
    }
}

// CAST(x AS DECIMAL(p,s)) and CAST(x AS MONEY(p,s)) fit the value exactly as such a column does
// (rounded to the scale, -1226 when its digits before the point do not fit), never through a double.
void decimalCasts(std::vector<Token>& toks) {
    std::vector<size_t> s;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != tkSpace)
            s.push_back(i);
    }
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        if (!isWord(toks[s[k]], "CAST") || toks[s[k + 1]].text != "(")
            continue;
        size_t close = 0, as = 0;
        int depth = 0;
        for (size_t j = k + 1; j < s.size() && !close; ++j) {
            const std::string& t = toks[s[j]].kind == tkOther ? toks[s[j]].text : std::string();
            if (t == "(")
                ++depth;
            else if (t == ")" && --depth == 0)
                close = j;
            else if (depth == 1 && isWord(toks[s[j]], "AS"))
                as = j;
        }
        if (!close || !as || as + 1 >= close)
            continue;
        std::string declared;
        for (size_t j = as + 1; j < close; ++j)
            declared += toks[s[j]].text;
        const Column c = columnOfType(declared);
        if (c.type != ESQL_DECIMAL && c.type != ESQL_MONEY)
            continue;
        toks[s[k]].text = c.type == ESQL_MONEY ? "esql_cast_money" : "esql_fit_decimal";
        toks[s[as]] = {tkOther, ", " + std::to_string(c.len >> 8) + ", " + std::to_string(c.len & 0xff)};
        for (size_t j = as + 1; j < close; ++j)
            toks[s[j]] = {tkSpace, ""};
    }
}

// Classifies a statement; plain SQL becomes SQLite text.
int translate(const std::string& sql, Statement* s) {
    std::vector<Token> toks = tokenize(sql);
    std::vector<Token> words = meaningful(toks);
    s->special = spNone;
    s->ddl = s->writesRows = s->deletes = false;
    if (words.empty())
        return setStatus(errSyntax);
    std::string w0 = upper(words[0].text);
    std::string w1 = words.size() > 1 ? upper(words[1].text) : "";
    auto wordsUpper = [&]() {
        s->words.clear();
        s->raw.clear();
        for (const Token& t : words) {
            s->words.push_back(t.kind == tkWord ? upper(t.text) : t.text);
            s->raw.push_back(t.text);
        }
    };
    if (w0 == "DATABASE") {
        s->special = spDatabase;
    } else if (w0 == "CLOSE" && w1 == "DATABASE") {
        s->special = spCloseDatabase;
    } else if (w0 == "CREATE" && w1 == "DATABASE") {
        s->special = spCreateDatabase;
    } else if (w0 == "DROP" && w1 == "DATABASE") {
        s->special = spDropDatabase;
    } else if (w0 == "BEGIN") {
        s->special = spBegin;
    } else if (w0 == "COMMIT") {
        s->special = spCommit;
    } else if (w0 == "ROLLBACK") {
        s->special = spRollback;
    } else if (w0 == "CREATE" && w1 == "USER") {
        s->special = spCreateUser;
    } else if (w0 == "SET" && (w1 == "LOCK" || w1 == "ISOLATION")) {
        s->special = spNoop;
    }
    if (s->special != spNone) {
        wordsUpper();
        return 0;
    }
    // Plain SQL: TRUNCATE becomes DELETE, CURRENT_USER a function, double quotes follow DELIMIDENT,
    // names not quoted are folded to lower case (quoted ones keep theirs).
    bool delim = delimIdent();
    signedLiterals(toks);
    for (Token& t : toks) {
        double d;
        if (t.kind == tkQuoted && !delim)
            t.kind = tkString;
        else if (t.kind == tkNumber && (significantDigits(t.text) > 15 || (numberText(t.text, d) && std::isinf(d))))
            t.kind = tkString;  // a double would lose digits a DECIMAL keeps, or the whole value
        else if (t.kind == tkWord && upper(t.text) == "CURRENT_USER")
            t.text = "esql_current_user()";
        else if (t.kind == tkWord)
            t.text = lower(t.text);
    }
    // The select list's expressions are named as written, not as the rewrites below make them.
    size_t selectAt = 0;
    while (selectAt < toks.size() && toks[selectAt].kind == tkSpace)
        ++selectAt;
    std::vector<std::string> written;
    if (w0 == "SELECT") {
        for (const ItemSpan& item : selectItemSpans(toks, selectAt))
            written.push_back(item.aliased ? std::string() : tokenText(toks, item));
    }
    clockWords(toks);
    int refused = stringAsName(toks);
    std::map<size_t, std::string> literalTypes;
    if (refused == 0)
        refused = timeLiterals(toks, literalTypes);
    if (refused != 0)
        return refused;
    // A literal that is an item of its own keeps its type for the description (esql_typed).
    if (!written.empty()) {
        for (const ItemSpan& item : selectItemSpans(toks, selectAt)) {
            auto lit = literalTypes.find(item.first);
            if (item.first == item.last && lit != literalTypes.end())
                toks[item.first] = {tkOther, "esql_typed(" + quote(toks[item.first].text, '\'') + ", " +
                                                 quote(lit->second, '\'') + ")"};
        }
    }
    typedOperands(toks, literalTypes);
    decimalCasts(toks);
    serverOperators(toks);
    if (!written.empty()) {
        std::vector<ItemSpan> items = selectItemSpans(toks, selectAt);
        for (size_t k = items.size(); k-- > 0 && items.size() == written.size();) {
            if (written[k].empty() || tokenText(toks, items[k]) == written[k])
                continue;
            toks.insert(toks.begin() + (long)items[k].last + 1, {Token{tkSpace, " "}, Token{tkWord, "AS"},
                                                                 Token{tkSpace, " "}, Token{tkQuoted, written[k]}});
        }
    }
    if (w0 == "TRUNCATE") {
        size_t at = 0;
        while (toks[at].kind == tkSpace)
            ++at;
        toks[at].text = "DELETE FROM";
        for (size_t k = at + 1; k < toks.size(); ++k) {
            if (toks[k].kind == tkSpace)
                continue;
            if (isWord(toks[k], "TABLE"))
                toks[k] = {tkSpace, ""};
            break;
        }
    }
    if (w0 == "CREATE" || w0 == "DROP" || w0 == "ALTER" || w0 == "RENAME") {
        s->ddl = true;
        // CREATE [TEMP|RAW|STANDARD] TABLE name (...) [WITH NO LOG]
        std::vector<size_t> idx;
        for (size_t i = 0; i < toks.size(); ++i) {
            if (toks[i].kind != tkSpace)
                idx.push_back(i);
        }
        if (w0 == "CREATE" && idx.size() > 2) {
            size_t t = 1;
            std::string kw = upper(toks[idx[1]].text);
            if (kw == "TEMP" || kw == "RAW" || kw == "STANDARD") {
                if (kw != "TEMP")
                    toks[idx[1]] = {tkSpace, ""};
                t = 2;
            }
            if (t < idx.size() && isWord(toks[idx[t]], "TABLE")) {
                // WITH NO LOG of a temporary table.
                size_t n = idx.size();
                if (n >= 3 && isWord(toks[idx[n - 3]], "WITH") && isWord(toks[idx[n - 2]], "NO") &&
                    isWord(toks[idx[n - 1]], "LOG")) {
                    for (size_t m = n - 3; m < n; ++m)
                        toks[idx[m]] = {tkSpace, ""};
                }
                // The name (after IF NOT EXISTS), then the column list; a table made from a query
                // keeps what the query gives.
                size_t name = t + 1;
                if (name + 2 < idx.size() && isWord(toks[idx[name]], "IF") && isWord(toks[idx[name + 1]], "NOT") &&
                    isWord(toks[idx[name + 2]], "EXISTS"))
                    name += 3;
                // A table made from a query is made from the query's description (tableFromQuery).
                if (name + 2 < idx.size() && isWord(toks[idx[name + 1]], "AS")) {
                    s->madeAs = std::string("CREATE ") + (t == 2 ? "TEMP " : "") + "TABLE " +
                                join({toks[idx[name]]});
                    s->createAs = join(std::vector<Token>(toks.begin() + (long)idx[name + 2], toks.end()));
                    return 0;
                }
                if (name + 1 < idx.size() && (toks[idx[name]].kind == tkWord || toks[idx[name]].kind == tkQuoted) &&
                    toks[idx[name + 1]].kind == tkOther && toks[idx[name + 1]].text == "(") {
                    s->fitTable = toks[idx[name]].text;
                    int rc = rewriteColumnTypes(toks, idx[name + 1]);
                    if (rc != 0)
                        return rc;
                }
            }
        }
    }
    s->sql = join(toks);
    std::vector<Token> w = meaningful(tokenize(s->sql));
    s->deletes = !w.empty() && isWord(w[0], "DELETE");
    s->writesRows = s->deletes || (!w.empty() && (isWord(w[0], "INSERT") || isWord(w[0], "UPDATE")));
    return 0;
}

// The declared columns of a table, by lower-cased name.
std::map<std::string, Column> tableColumns(sqlite3* db, const std::string& table) {
    std::vector<CatalogueColumn> all;
    catalogueColumns(db, table, all);
    std::map<std::string, Column> out;
    for (const CatalogueColumn& col : all) {
        if (col.hidden)
            continue;
        Column c = columnOfType(col.type);
        c.name = col.name;
        out[lower(col.name)] = c;
    }
    return out;
}

std::vector<std::string> tableColumnOrder(sqlite3* db, const std::string& table) {
    std::vector<CatalogueColumn> all;
    catalogueColumns(db, table, all);
    std::vector<std::string> out;
    for (const CatalogueColumn& col : all) {
        if (!col.hidden)
            out.push_back(lower(col.name));
    }
    return out;
}

std::vector<std::string> statementTables(const std::vector<Token>& w);

// The column each '?' stands for, where the statement shows it: INSERT ... VALUES lists and
// "column <op> ?" comparisons and assignments.
void describeMarkers(sqlite3* db, const std::string& sql, std::vector<Column>& in) {
    std::vector<Token> w = meaningful(tokenize(sql));
    std::vector<std::string> tables = statementTables(w);
    auto lookupColumn = [&](const std::string& name, Column* out) {
        for (const std::string& t : tables) {
            auto cols = tableColumns(db, t);
            auto it = cols.find(lower(name));
            if (it != cols.end()) {
                *out = it->second;
                return true;
            }
        }
        return false;
    };
    size_t marker = 0;
    // INSERT INTO t [(cols)] VALUES (...)
    std::vector<std::string> insertCols;
    if (!w.empty() && upper(w[0].text) == "INSERT" && w.size() > 3) {
        size_t i = 3;
        if (w[i].text == "(") {
            for (++i; i < w.size() && w[i].text != ")"; ++i) {
                if (w[i].kind == tkWord || w[i].kind == tkQuoted)
                    insertCols.push_back(lower(w[i].text));
            }
        } else {
            insertCols = tableColumnOrder(db, w[2].text);
        }
    }
    bool inValues = false;
    int depth = 0;
    size_t item = 0;
    for (size_t i = 0; i < w.size() && marker < in.size(); ++i) {
        if (isWord(w[i], "VALUES") && !insertCols.empty()) {
            inValues = true;
            depth = 0;
            item = 0;
            continue;
        }
        if (inValues) {
            if (w[i].text == "(")
                ++depth;
            else if (w[i].text == ")")
                --depth;
            else if (w[i].text == "," && depth == 1)
                ++item;
        }
        if (w[i].kind != tkOther || w[i].text != "?")
            continue;
        Column c;
        bool found = false;
        if (inValues && depth == 1 && item < insertCols.size())
            found = lookupColumn(insertCols[item], &c);
        if (!found && i >= 2 && w[i - 2].kind == tkWord) {
            std::string op = w[i - 1].text;
            if (op == "=" || op == "<" || op == ">")
                found = lookupColumn(w[i - 2].text, &c);
        }
        if (!found && i >= 3 && w[i - 3].kind == tkWord &&
            ((w[i - 2].text == "<" || w[i - 2].text == ">" || w[i - 2].text == "!") && w[i - 1].text == "=")) {
            found = lookupColumn(w[i - 3].text, &c);
        }
        if (found) {
            in[marker] = c;
            in[marker].known = true;
        }
        ++marker;
    }
}

// The tables a statement names after FROM, UPDATE, INTO and JOIN.
std::vector<std::string> statementTables(const std::vector<Token>& w) {
    std::vector<std::string> tables;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        std::string u = upper(w[i].text);
        if ((u == "FROM" || u == "UPDATE" || u == "INTO" || u == "JOIN") &&
            (w[i + 1].kind == tkWord || w[i + 1].kind == tkQuoted))
            tables.push_back(w[i + 1].text);
    }
    return tables;
}

// Blank-free tokens as SQL text: a blank between two tokens unless both are operator characters
// that belong together ("||", "<=", "<>"), never one that would open a comment.
std::string joinWords(const std::vector<Token>& w, size_t first, size_t end) {
    std::string out;
    for (size_t i = first; i < end; ++i) {
        if (i > first) {
            const std::string& a = w[i - 1].text;
            const std::string& b = w[i].text;
            bool together = w[i - 1].kind == tkOther && w[i].kind == tkOther && a != "(" && a != ")" && a != "," &&
                            b != "(" && b != ")" && b != "," && !(a == "-" && b == "-") && !(a == "/" && b == "*");
            if (!together)
                out += ' ';
        }
        out += join({w[i]});
    }
    return out;
}

Column typed(int16_t type, int32_t len) {
    Column c;
    c.type = type;
    c.len = len;
    return c;
}

// The type of an expression the runtime cannot tell: the widest of the character types, which
// holds any value's text.
const Column kWidest = typed(ESQL_LVARCHAR, 32739);
const Column kFloatingDecimal = typed(ESQL_DECIMAL, (32 << 8) | 255);

bool isCharKind(int t) {
    return t == ESQL_CHAR || t == ESQL_NCHAR || t == ESQL_VARCHAR || t == ESQL_NVARCHAR || t == ESQL_LVARCHAR;
}

// Integer kinds by width (0 for others).
int integerRank(int t) {
    switch (t) {
    case ESQL_SMALLINT: return 1;
    case ESQL_INTEGER: case ESQL_SERIAL: return 2;
    case ESQL_INT8: case ESQL_SERIAL8: return 3;
    case ESQL_BIGINT: case ESQL_BIGSERIAL: return 4;
    default: return 0;
    }
}

bool isNumberKind(int t) {
    return integerRank(t) > 0 || t == ESQL_DECIMAL || t == ESQL_MONEY || t == ESQL_FLOAT || t == ESQL_SMALLFLOAT;
}

// Digits before the point and scale of a number type; false for a floating one.
bool fixedDigits(const Column& c, int& whole, int& scale) {
    static const int digits[] = {0, 5, 10, 19, 19};
    if (integerRank(c.type) > 0) {
        whole = digits[integerRank(c.type)];
        scale = 0;
        return true;
    }
    if ((c.type == ESQL_DECIMAL || c.type == ESQL_MONEY) && (c.len & 0xff) != 255) {
        scale = c.len & 0xff;
        whole = (c.len >> 8) - scale;
        return true;
    }
    return false;
}

// The type that holds the values of both: the longer character type, the wider number; two
// kinds the runtime cannot join give the widest character type.
Column mergeTypes(const Column& a, const Column& b) {
    if (a.type == ESQL_NULL)
        return b;
    if (b.type == ESQL_NULL || (a.type == b.type && a.len == b.len))
        return a;
    if (a.type == ESQL_TEXT || b.type == ESQL_TEXT || a.type == ESQL_BYTE || b.type == ESQL_BYTE)
        return a.type == b.type ? a : kWidest;
    if (isCharKind(a.type) && isCharKind(b.type)) {
        int len = a.len > b.len ? a.len : b.len;
        bool national = (a.type == ESQL_NCHAR || a.type == ESQL_NVARCHAR) && (b.type == ESQL_NCHAR || b.type == ESQL_NVARCHAR);
        if (a.type == ESQL_LVARCHAR || b.type == ESQL_LVARCHAR || len > 255)
            return typed(ESQL_LVARCHAR, len);
        if (a.type == ESQL_VARCHAR || b.type == ESQL_VARCHAR || a.type == ESQL_NVARCHAR || b.type == ESQL_NVARCHAR)
            return typed(national ? ESQL_NVARCHAR : ESQL_VARCHAR, len);
        return typed(national ? ESQL_NCHAR : ESQL_CHAR, len);
    }
    if (isNumberKind(a.type) && isNumberKind(b.type)) {
        if (a.type == ESQL_FLOAT || b.type == ESQL_FLOAT || a.type == ESQL_SMALLFLOAT || b.type == ESQL_SMALLFLOAT)
            return typed(ESQL_FLOAT, 8);
        if (integerRank(a.type) > 0 && integerRank(b.type) > 0)
            return integerRank(a.type) >= integerRank(b.type) ? a : b;
        int wa, sa, wb, sb;
        if (!fixedDigits(a, wa, sa) || !fixedDigits(b, wb, sb))
            return kFloatingDecimal;
        int whole = wa > wb ? wa : wb, scale = sa > sb ? sa : sb;
        if (whole + scale > 32)
            return kFloatingDecimal;
        return typed(a.type == ESQL_MONEY && b.type == ESQL_MONEY ? ESQL_MONEY : ESQL_DECIMAL, ((whole + scale) << 8) | scale);
    }
    return kWidest;
}

std::vector<Column> queryTypes(sqlite3* db, const std::vector<Token>& w, size_t first, size_t end);

Column expressionType(sqlite3* db, const std::vector<Token>& e, const std::vector<std::string>& tables);

// The type of an operand of arithmetic: a decimal literal (handed over as its text) is a DECIMAL of
// its digits, a NULL of no type.
ArithType operandType(sqlite3* db, const std::vector<Token>& e, const std::vector<std::string>& tables) {
    ArithType t;
    if (e.size() == 1 && e[0].kind == tkString && zrnPlatform::isDecimalNumberText(e[0].text.data(), e[0].text.size()) &&
        e[0].text.find_first_of("eE") == std::string::npos) {
        const std::string& n = e[0].text;
        const size_t point = n.find('.');
        const int scale = point == std::string::npos ? 0 : (int)(n.size() - point - 1);
        int whole = 0;
        bool lead = true;
        for (size_t i = 0; i < n.size() && i < point; ++i) {
            lead = lead && (n[i] < '1' || n[i] > '9');
            whole += !lead && n[i] >= '0' && n[i] <= '9';
        }
        const int precision = std::max(1, whole + scale);
        t.type = ESQL_DECIMAL;
        t.len = precision > 32 ? kFloatingDecimal.len : (precision << 8) | scale;
        return t;
    }
    const Column c = expressionType(db, e, tables);
    t.type = c.type;
    t.len = c.len;
    return t;
}

// The calls of arithmetic with the types of their operands (esql_arith(a, '+|type:len|type:len', b)),
// so that dates and times compute as such.
std::string typedArithmetic(sqlite3* db, const std::string& sql) {
    if (sql.find("esql_arith") == std::string::npos)
        return sql;
    std::vector<Token> toks = tokenize(sql);
    std::vector<size_t> s;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != tkSpace)
            s.push_back(i);
    }
    const std::vector<std::string> tables = statementTables(meaningful(toks));
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        if (toks[s[k]].kind != tkWord || toks[s[k]].text != "esql_arith" || toks[s[k + 1]].text != "(")
            continue;
        std::vector<std::vector<Token>> args(1);
        std::vector<size_t> at(1, 0);
        int depth = 0;
        for (size_t j = k + 1; j < s.size(); ++j) {
            const Token& t = toks[s[j]];
            const bool punct = t.kind == tkOther;
            if (punct && t.text == "(" && depth++ == 0)
                continue;
            if (punct && t.text == ")" && --depth == 0)
                break;
            if (punct && t.text == "," && depth == 1) {
                args.emplace_back();
                at.push_back(0);
                continue;
            }
            if (args.back().empty())
                at.back() = s[j];
            args.back().push_back(t);
        }
        if (args.size() != 3 || args[1].size() != 1 || args[1][0].kind != tkString || args[1][0].text.empty())
            continue;
        toks[at[1]].text = arithmeticSpec(args[1][0].text[0], operandType(db, args[0], tables),
                                          operandType(db, args[2], tables));
    }
    return join(toks);
}

// The type of an expression of a select list, from the statement alone, never from a row.
Column expressionType(sqlite3* db, const std::vector<Token>& e, const std::vector<std::string>& tables) {
    if (e.empty())
        return kWidest;
    if (e.size() == 1 && e[0].kind == tkNumber) {
        if (e[0].text.find_first_of(".eE") != std::string::npos)
            return kFloatingDecimal;
        long long v = strtoll(e[0].text.c_str(), nullptr, 10);
        return v <= 2147483647 && v >= -2147483647 ? typed(ESQL_INTEGER, 4) : kFloatingDecimal;
    }
    if (e.size() == 1 && e[0].kind == tkString)
        return typed(ESQL_CHAR, e[0].text.empty() ? 1 : (int32_t)e[0].text.size());
    if (e.size() == 1 && isWord(e[0], "NULL"))
        return typed(ESQL_NULL, 0);
    // A column, plain or with its table: the column's type.
    if ((e.size() == 1 || (e.size() == 3 && e[1].text == ".")) && (e.back().kind == tkWord || e.back().kind == tkQuoted) &&
        !isSqlKeyword(e.back())) {
        for (const std::string& t : tables) {
            auto cols = tableColumns(db, t);
            auto it = cols.find(lower(e.back().text));
            if (it != cols.end())
                return it->second;
        }
        return kWidest;
    }
    // The pieces at the outer level: operators, and where each parenthesis closes.
    std::vector<size_t> close(e.size(), e.size());
    std::vector<size_t> open;
    bool concatenation = false, arithmetic = false, other = false;
    int cases = 0;  // CASE ... END nesting
    for (size_t i = 0; i < e.size(); ++i) {
        if (open.empty() && isWord(e[i], "CASE")) {
            ++cases;
        } else if (open.empty() && isWord(e[i], "END") && cases > 0) {
            --cases;
        } else if (cases > 0 && !(e[i].kind == tkOther && (e[i].text == "(" || e[i].text == ")"))) {
            continue;
        } else if (e[i].kind == tkOther && e[i].text == "(") {
            open.push_back(i);
        } else if (e[i].kind == tkOther && e[i].text == ")") {
            if (open.empty())
                return kWidest;
            close[open.back()] = i;
            open.pop_back();
        } else if (open.empty() && e[i].kind == tkOther) {
            if (e[i].text == "|" && i + 1 < e.size() && e[i + 1].text == "|")
                concatenation = true;
            else if (e[i].text == "+" || e[i].text == "-" || e[i].text == "*" || e[i].text == "/")
                arithmetic = true;
            else if (e[i].text != "|" && e[i].text != "." && e[i].text != "?")
                other = true;
        }
    }
    if (!open.empty())
        return kWidest;
    if (concatenation) {
        // The operands' lengths added up; an operand of no character type may be any length.
        int64_t len = 0;
        bool wide = false;
        size_t from = 0;
        for (size_t i = 0; i <= e.size(); ++i) {
            if (i < e.size() && e[i].kind == tkOther && e[i].text == "(") {
                i = close[i];
                continue;
            }
            if (i < e.size() && !(e[i].text == "|" && i + 1 < e.size() && e[i + 1].text == "|"))
                continue;
            Column c = expressionType(db, std::vector<Token>(e.begin() + (long)from, e.begin() + (long)i), tables);
            if (isCharKind(c.type))
                len += c.len;
            else
                wide = wide || c.type != ESQL_NULL;
            from = i + 2;
            ++i;
        }
        if (wide || len > kWidest.len)
            return kWidest;
        return len > 255 ? typed(ESQL_LVARCHAR, (int32_t)len) : typed(ESQL_VARCHAR, (int32_t)(len ? len : 1));
    }
    if (arithmetic || other)
        return arithmetic && !other ? kFloatingDecimal : kWidest;
    // One parenthesised expression or scalar subquery.
    if (e[0].text == "(" && close[0] == e.size() - 1) {
        if (e.size() > 2 && isWord(e[1], "SELECT")) {
            std::vector<Column> inner = queryTypes(db, e, 1, e.size() - 1);
            return inner.size() == 1 ? inner[0] : kWidest;
        }
        return expressionType(db, std::vector<Token>(e.begin() + 1, e.end() - 1), tables);
    }
    // CASE: the type that holds every result.
    if (isWord(e[0], "CASE") && isWord(e.back(), "END")) {
        Column c = typed(ESQL_NULL, 0);
        bool any = false;
        int depth = 0;
        size_t from = 0;
        for (size_t i = 1; i < e.size(); ++i) {
            if (e[i].text == "(")
                i = close[i];
            else if (isWord(e[i], "CASE"))
                ++depth;
            else if (isWord(e[i], "END") && depth > 0)
                --depth;
            else if (depth == 0 && (isWord(e[i], "WHEN") || isWord(e[i], "ELSE") || isWord(e[i], "END"))) {
                if (from > 0) {
                    c = mergeTypes(c, expressionType(db, std::vector<Token>(e.begin() + (long)from, e.begin() + (long)i), tables));
                    any = true;
                }
                from = isWord(e[i], "ELSE") ? i + 1 : 0;
            } else if (depth == 0 && isWord(e[i], "THEN")) {
                from = i + 1;
            }
        }
        return any ? c : kWidest;
    }
    // A call of a function.
    if (e.size() >= 3 && e[0].kind == tkWord && e[1].text == "(" && close[1] == e.size() - 1) {
        std::string f = upper(e[0].text);
        std::vector<std::vector<Token>> args(1);
        for (size_t i = 2; i + 1 < e.size(); ++i) {
            if (e[i].text == "," ) {
                args.emplace_back();
                continue;
            }
            size_t to = e[i].text == "(" ? close[i] : i;
            for (; i <= to; ++i)
                args.back().push_back(e[i]);
            --i;
        }
        if (f == "LENGTH" || f == "CHAR_LENGTH" || f == "CHARACTER_LENGTH" || f == "OCTET_LENGTH" || f == "COUNT")
            return typed(ESQL_INTEGER, 4);
        if (f == "SUM" || f == "AVG" || f == "ESQL_NUM")
            return kFloatingDecimal;
        if (f == "ESQL_ARITH" && args.size() == 3 && args[1].size() == 1 && args[1][0].kind == tkString) {
            const ArithType t = arithmeticType(args[1][0].text.empty() ? '+' : args[1][0].text[0],
                                               operandType(db, args[0], tables), operandType(db, args[2], tables));
            return t.type == ESQL_NULL ? kWidest : typed(t.type, t.len);
        }
        if ((f == "ESQL_FIT_DECIMAL" || f == "ESQL_CAST_MONEY") && args.size() == 3 && args[1].size() == 1 &&
            args[2].size() == 1)
            return typed(f == "ESQL_CAST_MONEY" ? ESQL_MONEY : ESQL_DECIMAL,
                         (atoi(args[1][0].text.c_str()) << 8) | atoi(args[2][0].text.c_str()));
        if (f == "ESQL_TODAY")
            return typed(ESQL_DATE, 4);
        if (f == "ESQL_CURRENT" && args.size() == 2 && args[1].size() == 1 && args[1][0].kind == tkString)
            return columnOfType(args[1][0].text);
        if (f == "ESQL_TYPED" && args.size() == 2 && args[1].size() == 1 && args[1][0].kind == tkString)
            return columnOfType(args[1][0].text);
        if (f == "CAST") {
            for (size_t i = 2; i + 1 < e.size(); ++i) {
                if (isWord(e[i], "AS"))
                    return columnOfType(joinWords(e, i + 1, e.size() - 1));
            }
            return kWidest;
        }
        // Of the argument's type: MIN, MAX, and the functions that change no length.
        if ((f == "MIN" || f == "MAX" || f == "UPPER" || f == "LOWER" || f == "TRIM" || f == "LTRIM" || f == "RTRIM") &&
            args.size() == 1) {
            std::vector<Token>& a = args[0];
            if (!a.empty() && (isWord(a[0], "DISTINCT") || isWord(a[0], "ALL")))
                a.erase(a.begin());
            Column c = expressionType(db, a, tables);
            return f == "MIN" || f == "MAX" || isCharKind(c.type) ? c : kWidest;
        }
        if (f == "NVL" || f == "COALESCE") {
            Column c = typed(ESQL_NULL, 0);
            for (const std::vector<Token>& a : args)
                c = mergeTypes(c, expressionType(db, a, tables));
            return c.type == ESQL_NULL ? kWidest : c;
        }
    }
    return kWidest;
}

// Splits a query at its set operators (UNION [ALL], INTERSECT, EXCEPT) into its SELECTs, and
// leaves out an ORDER BY or LIMIT at its end: [first, end) ranges of w.
std::vector<std::pair<size_t, size_t>> queryBranches(const std::vector<Token>& w, size_t first, size_t end) {
    std::vector<std::pair<size_t, size_t>> out;
    int depth = 0;
    size_t from = first;
    for (size_t i = first; i < end; ++i) {
        if (w[i].text == "(") {
            ++depth;
        } else if (w[i].text == ")") {
            --depth;
        } else if (depth == 0 && (isWord(w[i], "UNION") || isWord(w[i], "INTERSECT") || isWord(w[i], "EXCEPT"))) {
            out.emplace_back(from, i);
            from = i + 1;
            if (from < end && (isWord(w[from], "ALL") || isWord(w[from], "DISTINCT")))
                ++from;
        } else if (depth == 0 && (isWord(w[i], "ORDER") || isWord(w[i], "LIMIT"))) {
            end = i;
            break;
        }
    }
    out.emplace_back(from, end);
    return out;
}

// The types of a query's columns, each the type that holds every branch's value.
std::vector<Column> queryTypes(sqlite3* db, const std::vector<Token>& w, size_t first, size_t end) {
    std::vector<Column> out;
    bool firstBranch = true;
    for (const auto& b : queryBranches(w, first, end)) {
        std::vector<Token> branch(w.begin() + (long)b.first, w.begin() + (long)b.second);
        std::vector<ItemSpan> spans = selectItemSpans(branch, 0);
        std::vector<std::string> tables = statementTables(branch);
        sqlite3_stmt* st = nullptr;
        std::string sql = joinWords(branch, 0, branch.size());
        if (branch.empty() || !isWord(branch[0], "SELECT") ||
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK || !st) {
            sqlite3_finalize(st);
            return std::vector<Column>(out.size(), kWidest);
        }
        size_t n = (size_t)sqlite3_column_count(st);
        if (!firstBranch && n != out.size()) {
            sqlite3_finalize(st);
            return std::vector<Column>(out.size(), kWidest);
        }
        for (size_t i = 0; i < n; ++i) {
            const char* decl = sqlite3_column_decltype(st, (int)i);
            Column c = decl ? columnOfType(decl)
                       : spans.size() == n
                           ? expressionType(db, std::vector<Token>(branch.begin() + (long)spans[i].first,
                                                                   branch.begin() + (long)spans[i].last + 1), tables)
                           : kWidest;
            if (firstBranch)
                out.push_back(c);
            else
                out[i] = mergeTypes(out[i], c);
        }
        sqlite3_finalize(st);
        firstBranch = false;
    }
    return out;
}

void describe(Conn* c, Statement* s) {
    s->out.clear();
    s->in.clear();
    if (!s->st)
        return;
    int n = sqlite3_column_count(s->st);
    std::vector<Token> w = meaningful(tokenize(s->sql));
    std::vector<Column> types;
    if (n > 0 && !w.empty() && isWord(w[0], "SELECT"))
        types = queryTypes(c->db, w, 0, w.size());
    for (int i = 0; i < n; ++i) {
        Column col;
        const char* decl = sqlite3_column_decltype(s->st, i);
        // A column is described from the statement, never from a row.
        if ((size_t)n == types.size())
            col = types[(size_t)i];
        else
            col = decl ? columnOfType(decl) : kWidest;
        if (col.type == ESQL_NULL)
            col = typed(ESQL_VARCHAR, 255);
        const char* name = sqlite3_column_name(s->st, i);
        // Names not quoted were folded to lower case; quoted ones (DELIMIDENT) keep their case.
        col.name = name ? (delimIdent() ? std::string(name) : lower(name)) : "";
        s->out.push_back(col);
    }
    int markers = sqlite3_bind_parameter_count(s->st);
    s->in.assign((size_t)markers, Column());
    describeMarkers(c->db, s->sql, s->in);
}

esql_area* makeArea(const std::vector<Column>& cols, bool named) {
    size_t names = 0;
    for (const Column& c : cols)
        names += (named ? c.name.size() : 0) + 1;
    size_t bytes = sizeof(esql_area) + cols.size() * sizeof(esql_item) + names;
    char* block = static_cast<char*>(calloc(1, bytes));
    if (!block)
        return nullptr;
    esql_area* area = reinterpret_cast<esql_area*>(block);
    area->count = (int16_t)cols.size();
    area->items = reinterpret_cast<esql_item*>(block + sizeof(esql_area));
    char* name = block + sizeof(esql_area) + cols.size() * sizeof(esql_item);
    for (size_t i = 0; i < cols.size(); ++i) {
        esql_item& it = area->items[i];
        it.type = cols[i].type;
        it.len = cols[i].len;
        it.name = name;
        size_t n = named ? cols[i].name.size() : 0;
        memcpy(name, cols[i].name.c_str(), n);
        name[n] = '\0';
        name += n + 1;
    }
    return area;
}

// ---- values in and out -------------------------------------------------------------------

int readLocator(esql_locator* loc, std::string& out) {
    out.clear();
    if (loc->kind == ESQL_LOC_MEMORY) {
        if (loc->size > 0 && loc->buffer)
            out.assign(loc->buffer, (size_t)loc->size);
        return 0;
    }
    if (loc->kind != ESQL_LOC_USER || !loc->read)
        return errNoConversion;
    if (loc->open && loc->open(loc, loc->oflags, 0) < 0)
        return loc->status ? loc->status : errNoConversion;
    char buf[4096];
    for (;;) {
        int want = (int)sizeof buf;
        if (loc->size >= 0 && (int64_t)out.size() + want > loc->size)
            want = (int)(loc->size - (int64_t)out.size());
        if (want <= 0)
            break;
        int got = loc->read(loc, buf, want);
        if (got < 0) {
            if (loc->close)
                loc->close(loc);
            loc->status = loc->status ? loc->status : errNoConversion;
            return loc->status;
        }
        if (got == 0)
            break;
        out.append(buf, (size_t)got);
    }
    if (loc->close && loc->close(loc) < 0)
        return loc->status ? loc->status : errNoConversion;
    return 0;
}

bool isCharacterType(int type) {
    return type == ESQL_CHAR || type == ESQL_VARCHAR || type == ESQL_NCHAR || type == ESQL_NVARCHAR ||
           type == ESQL_LVARCHAR;
}

int bindInputs(Conn* c, Statement* s, esql_area* input) {
    sqlite3_stmt* st = s->st;
    c->hostInfinity = false;
    int markers = sqlite3_bind_parameter_count(st);
    int given = input ? input->count : 0;
    if (given != markers)
        return setStatus(errHostCount);
    sqlite3_clear_bindings(st);
    for (int i = 0; i < given; ++i) {
        esql_item& it = input->items[i];
        int k = i + 1;
        const Column* col = (size_t)i < s->in.size() ? &s->in[(size_t)i] : nullptr;
        if ((it.ind && *it.ind < 0) || !it.data) {
            sqlite3_bind_null(st, k);
            continue;
        }
        int rc = 0;
        switch (it.type) {
        case ESQL_H_INT: {
            int32_t v;
            memcpy(&v, it.data, 4);
            rc = sqlite3_bind_int(st, k, v);
            break;
        }
        case ESQL_H_BIGINT: {
            int64_t v;
            memcpy(&v, it.data, 8);
            rc = sqlite3_bind_int64(st, k, v);
            break;
        }
        case ESQL_H_FLOAT:
        case ESQL_H_DOUBLE: {
            double v;
            if (it.type == ESQL_H_FLOAT) {
                float f;
                memcpy(&f, it.data, 4);
                v = f;
            } else {
                memcpy(&v, it.data, 8);
            }
            // SQLite would keep a NaN as NULL.
            if (std::isnan(v))
                return setStatus(errNoConversion);
            c->hostInfinity = c->hostInfinity || std::isinf(v);
            // Into a character column a finite number goes as the shortest text that reads back as it
            // (the engine's own conversion keeps 15 digits and writes -0 as 0.0).
            if (col && (isCharacterType(col->type) || col->type == ESQL_TEXT) && std::isfinite(v)) {
                char text[32];
                const size_t n = it.type == ESQL_H_FLOAT ? zrnPlatform::shortestText((float)v, text)
                                                         : zrnPlatform::shortestText(v, text);
                rc = sqlite3_bind_text(st, k, text, (int)n, SQLITE_TRANSIENT);
                break;
            }
            rc = sqlite3_bind_double(st, k, v);
            break;
        }
        case ESQL_H_DATE: {
            int32_t day;
            memcpy(&day, it.data, 4);
            int y, m, d;
            civilFromDays(day, &y, &m, &d);
            char text[16];
            snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
            rc = sqlite3_bind_text(st, k, text, -1, SQLITE_TRANSIENT);
            break;
        }
        case ESQL_H_DTIME: {
            esql_dtime v;
            memcpy(&v, it.data, sizeof v);
            int qual = col && col->type == ESQL_DATETIME ? col->len : v.qual;
            // Into a DATE column a date-time goes as its date, as a DATETIME YEAR TO DAY would.
            if (col && col->type == ESQL_DATE)
                qual = ESQL_QUAL(8, ESQL_TU_YEAR, ESQL_TU_DAY);
            std::string text = dateTimeText(decodeDateTime(v), qual);
            rc = sqlite3_bind_text(st, k, text.c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
        case ESQL_H_INTERVAL: {
            esql_dtime v;
            memcpy(&v, it.data, sizeof v);
            Interval iv = decodeInterval(v);
            int qual = col && col->type == ESQL_INTERVAL && (ESQL_QUAL_START(col->len) <= ESQL_TU_MONTH) == iv.yearMonth
                           ? col->len
                           : v.qual;
            std::string text = intervalText(iv, qual);
            if (text.empty())
                return setStatus(errDtField);
            rc = sqlite3_bind_text(st, k, text.c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
        case ESQL_H_DECIMAL: {
            esql_dec v;
            memcpy(&v, it.data, sizeof v);
            rc = sqlite3_bind_text(st, k, decText(v).c_str(), -1, SQLITE_TRANSIENT);
            break;
        }
        case ESQL_H_CHARS:
            if (col && col->type == ESQL_BYTE)
                rc = sqlite3_bind_blob(st, k, it.data, it.len, SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_text(st, k, it.data, it.len, SQLITE_TRANSIENT);
            break;
        case ESQL_H_BINARY:
            if (col && col->type == ESQL_TEXT)
                rc = sqlite3_bind_text(st, k, it.data, it.len, SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_blob(st, k, it.data, it.len, SQLITE_TRANSIENT);
            break;
        case ESQL_H_LOCATOR: {
            esql_locator* loc = reinterpret_cast<esql_locator*>(it.data);
            std::string bytes;
            int lrc = readLocator(loc, bytes);
            if (lrc != 0)
                return setStatus(lrc);
            if (loc->indicator < 0)
                rc = sqlite3_bind_null(st, k);
            else if (loc->type == ESQL_BYTE)
                rc = sqlite3_bind_blob(st, k, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_text(st, k, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        default:
            return setStatus(errNoConversion);
        }
        if (rc != SQLITE_OK)
            return engineError(sqlite3_db_handle(st));
    }
    return 0;
}

void fillLocator(esql_locator* loc, const void* data, int n, bool isNull) {
    if (loc->buffer && (loc->mflags & 1) && loc->bufsize == -1) {
        free(loc->buffer);
        loc->buffer = nullptr;
    }
    loc->status = 0;
    if (isNull) {
        loc->indicator = -1;
        loc->size = 0;
        return;
    }
    loc->indicator = 0;
    if (loc->bufsize == -1 || !loc->buffer) {
        free(loc->buffer);
        loc->buffer = static_cast<char*>(malloc((size_t)n + 1));
        loc->bufsize = -1;
        if (!loc->buffer) {
            loc->status = errEngine;
            return;
        }
    } else if (n > loc->bufsize) {
        n = loc->bufsize;
    }
    if (n > 0)
        memcpy(loc->buffer, data, (size_t)n);
    loc->size = n;
}

// Writes a column's value into an output item, never more than the item's length nor the
// described column's size.
int writeColumn(sqlite3_stmt* st, int i, esql_item& it, const Column* described) {
    bool isNull = sqlite3_column_type(st, i) == SQLITE_NULL;
    int type = it.type & 0xff;
    if (it.ind)
        *it.ind = isNull ? -1 : 0;
    if (!it.data)
        return 0;
    if (type == ESQL_BYTE || type == ESQL_TEXT) {
        esql_locator* loc = reinterpret_cast<esql_locator*>(it.data);
        const void* data = type == ESQL_BYTE ? sqlite3_column_blob(st, i) : (const void*)sqlite3_column_text(st, i);
        fillLocator(loc, data, sqlite3_column_bytes(st, i), isNull);
        return 0;
    }
    if (isNull)
        return 0;
    // A number column holds text only where the text was no number (the column's affinity turns
    // every number into one): it is no value of the column's type.
    const bool isText = sqlite3_column_type(st, i) == SQLITE_TEXT;
    const char* text = (const char*)sqlite3_column_text(st, i);
    int bytes = sqlite3_column_bytes(st, i);
    switch (type) {
    case ESQL_SMALLINT:
    case ESQL_INTEGER:
    case ESQL_SERIAL:
    case ESQL_BIGINT:
    case ESQL_BIGSERIAL:
    case ESQL_INT8:
    case ESQL_SERIAL8:
    case ESQL_FLOAT:
    case ESQL_SMALLFLOAT:
        if (isText)
            return errNotNumeric;
        break;
    default:
        break;
    }
    // A text longer than its described column is an error, never a cut value.
    if (isCharacterType(type) && described && isCharacterType(described->type) && bytes > described->len)
        return errTooLong;
    switch (type) {
    case ESQL_CHAR:
    case ESQL_NCHAR: {
        int room = described && isCharacterType(described->type) && described->len < it.len ? described->len : it.len;
        int n = bytes < room ? bytes : room;
        memcpy(it.data, text, (size_t)n);
        memset(it.data + n, ' ', (size_t)(room - n));
        return 0;
    }
    case ESQL_VARCHAR:
    case ESQL_NVARCHAR:
    case ESQL_LVARCHAR: {
        int room = described && isCharacterType(described->type) && described->len + 1 < it.len ? described->len + 1
                                                                                                 : it.len;
        int n = room > 0 ? (bytes < room - 1 ? bytes : room - 1) : 0;
        memcpy(it.data, text, (size_t)n);
        if (room > 0)
            it.data[n] = '\0';
        return 0;
    }
    case ESQL_SMALLINT: {
        // Never wrapped: a value beyond the type (or its NULL value) is no SMALLINT.
        sqlite3_int64 v = sqlite3_column_int64(st, i);
        if (v < -32767 || v > 32767)
            return errSmallRange;
        int16_t small = (int16_t)v;
        memcpy(it.data, &small, 2);
        return 0;
    }
    case ESQL_INTEGER:
    case ESQL_SERIAL: {
        sqlite3_int64 v = sqlite3_column_int64(st, i);
        if (v < -2147483647 || v > 2147483647)
            return errIntRange;
        int32_t value = (int32_t)v;
        memcpy(it.data, &value, 4);
        return 0;
    }
    case ESQL_BIGINT:
    case ESQL_BIGSERIAL: {
        int64_t v = sqlite3_column_int64(st, i);
        memcpy(it.data, &v, 8);
        return 0;
    }
    case ESQL_INT8:
    case ESQL_SERIAL8: {
        int64_t v = sqlite3_column_int64(st, i);
        esql_int8 out;
        uint64_t mag = v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
        out.data[0] = (uint32_t)mag;
        out.data[1] = (uint32_t)(mag >> 32);
        out.sign = (int16_t)(v < 0 ? -1 : 1);
        memcpy(it.data, &out, sizeof out);
        return 0;
    }
    case ESQL_BOOLEAN: {
        char v = (char)(text && (text[0] == 't' || text[0] == 'T') ? 1 : sqlite3_column_int(st, i) != 0);
        it.data[0] = v;
        return 0;
    }
    case ESQL_FLOAT: {
        double v = sqlite3_column_double(st, i);
        memcpy(it.data, &v, 8);
        return 0;
    }
    case ESQL_SMALLFLOAT: {
        float v = (float)sqlite3_column_double(st, i);
        memcpy(it.data, &v, 4);
        return 0;
    }
    case ESQL_DECIMAL:
    case ESQL_MONEY: {
        esql_dec d;
        int rc = esql_text_to_dec(text, bytes, &d);
        if (rc == 0)
            memcpy(it.data, &d, sizeof d);
        return rc;
    }
    case ESQL_DATE: {
        int32_t day;
        if (sqlite3_column_type(st, i) == SQLITE_INTEGER) {
            day = sqlite3_column_int(st, i);
        } else {
            int y, m, d;
            char extra;
            if (sscanf(text, "%d-%d-%d%c", &y, &m, &d, &extra) != 3)
                return errDtNonNumeric;
            int16_t mdy[3] = {(int16_t)m, (int16_t)d, (int16_t)y};
            int rc = esql_mdy_to_date(mdy, &day);
            if (rc != 0)
                return rc;
        }
        memcpy(it.data, &day, 4);
        return 0;
    }
    case ESQL_DATETIME:
    case ESQL_INTERVAL: {
        esql_dtime v;
        memset(&v, 0, sizeof v);
        v.qual = (int16_t)it.len;
        int rc = type == ESQL_DATETIME ? esql_text_to_dtime(&v, text) : esql_text_to_intv(&v, text);
        if (rc == 0)
            memcpy(it.data, &v, sizeof v);
        return rc;
    }
    default:
        return errNoConversion;
    }
}

// ---- the runtime's own statements ----------------------------------------------------------

int runSpecial(Conn* c, Statement* s) {
    const std::vector<std::string>& w = s->words;
    switch (s->special) {
    case spDatabase:
    case spCreateDatabase: {
        if (c->inTrans)
            return setStatus(errDbInTrans);
        size_t at = s->special == spDatabase ? 1 : 2;
        if (w.size() <= at)
            return setStatus(errSyntax);
        std::string name = w[at];
        bool withLog = false;
        for (size_t i = at + 1; i + 1 < w.size(); ++i) {
            if (w[i] == "WITH" && (w[i + 1] == "LOG" || (w[i + 1] == "BUFFERED" && i + 2 < w.size() && w[i + 2] == "LOG")))
                withLog = true;
        }
        sqlite3* oldDb = c->db;
        std::string oldName = c->database;
        bool oldLogged = c->logged;
        c->db = nullptr;
        int rc = openDatabase(c, name, s->special == spCreateDatabase, withLog);
        if (rc != 0) {
            c->db = oldDb;
            c->database = oldName;
            c->logged = oldLogged;
            return rc;
        }
        // The statements of the old database go with it.
        sqlite3* newDb = c->db;
        std::string newName = c->database;
        bool newLogged = c->logged;
        c->db = oldDb;
        closeDatabase(c);
        c->db = newDb;
        c->database = newName;
        c->logged = newLogged;
        return setStatus(0);
    }
    case spCloseDatabase:
        if (c->inTrans)
            return setStatus(errDbInTrans);
        closeDatabase(c);
        return setStatus(0);
    case spDropDatabase: {
        if (w.size() < 3 || !validName(w[2]) || lower(w[2]).rfind("sys", 0) == 0)
            return setStatus(errSyntax);
        if (lower(w[2]) == c->database)
            return setStatus(errCreateDatabase, w[2]);
        std::string path = c->serverDir + "/" + lower(w[2]) + ".db";
        if (unlink(path.c_str()) != 0)
            return setStatus(errNoDatabase, w[2]);
        unlink((path + "-wal").c_str());
        unlink((path + "-shm").c_str());
        return setStatus(0);
    }
    case spBegin: {
        int rc = needDatabase(c);
        if (rc)
            return rc;
        if (!c->logged)
            return setStatus(errNoTrans);
        if (c->inTrans)
            return setStatus(errInTrans);
        if (!runPlain(c->db, "BEGIN"))
            return engineError(c->db);
        c->inTrans = true;
        return setStatus(0);
    }
    case spCommit:
    case spRollback: {
        int rc = needDatabase(c);
        if (rc)
            return rc;
        if (!c->logged)
            return setStatus(errNoTrans);
        if (!c->inTrans)
            return setStatus(errNotInTrans);
        // Open cursors end with the transaction.
        for (auto& cur : c->cursors) {
            if (cur.second->open) {
                auto st = c->statements.find(cur.second->statement);
                if (st != c->statements.end() && st->second->st)
                    sqlite3_reset(st->second->st);
                cur.second->open = false;
            }
        }
        if (!runPlain(c->db, s->special == spCommit ? "COMMIT" : "ROLLBACK"))
            return engineError(c->db);
        c->inTrans = false;
        return setStatus(0);
    }
    case spCreateUser: {
        // CREATE USER name WITH PASSWORD 'secret'
        if (w.size() != 6 || w[3] != "WITH" || w[4] != "PASSWORD")
            return setStatus(errSyntax);
        return createUser(c, s->raw[2], s->raw[5]);
    }
    case spNoop:
        return setStatus(0);
    case spNone: break;
    }
    return setStatus(errSyntax);
}

Statement* findStatement(Conn* c, void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (!c || !h)
        return nullptr;
    auto it = c->statements.find(h->name);
    return it == c->statements.end() ? nullptr : it->second.get();
}

Cursor* findCursor(Conn* c, void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (!c || !h)
        return nullptr;
    auto it = c->cursors.find(h->name);
    return it == c->cursors.end() ? nullptr : it->second.get();
}

int prepareOne(Conn* c, const std::string& sql, sqlite3_stmt** st);

// The declared type of a described column as CREATE TABLE takes it; "" for one it cannot take.
std::string declaredText(const Column& c) {
    const std::string n = std::to_string(c.len);
    auto field = [](int code) -> std::string {
        static const char* const names[] = {"YEAR", "", "MONTH", "", "DAY", "", "HOUR", "", "MINUTE", "", "SECOND"};
        return code <= ESQL_TU_SECOND ? names[code] : "FRACTION";
    };
    switch (c.type & 0xff) {
    case ESQL_CHAR: return "CHAR(" + n + ")";
    case ESQL_NCHAR: return "NCHAR(" + n + ")";
    case ESQL_VARCHAR: return "VARCHAR(" + n + ")";
    case ESQL_NVARCHAR: return "NVARCHAR(" + n + ")";
    case ESQL_LVARCHAR: return "LVARCHAR(" + n + ")";
    case ESQL_SMALLINT: return "SMALLINT";
    case ESQL_INTEGER: case ESQL_SERIAL: return "INTEGER";
    case ESQL_INT8: case ESQL_SERIAL8: return "INT8";
    case ESQL_BIGINT: case ESQL_BIGSERIAL: return "BIGINT";
    case ESQL_FLOAT: return "FLOAT";
    case ESQL_SMALLFLOAT: return "SMALLFLOAT";
    case ESQL_DATE: return "DATE";
    case ESQL_BOOLEAN: return "BOOLEAN";
    case ESQL_TEXT: return "TEXT";
    case ESQL_BYTE: return "BYTE";
    case ESQL_DECIMAL:
    case ESQL_MONEY: {
        const int precision = c.len >> 8, scale = c.len & 0xff;
        const std::string kind = (c.type & 0xff) == ESQL_MONEY ? "MONEY(" : "DECIMAL(";
        return kind + std::to_string(precision) + (scale == 255 ? "" : "," + std::to_string(scale)) + ")";
    }
    case ESQL_DATETIME:
    case ESQL_INTERVAL: {
        const int start = ESQL_QUAL_START(c.len), end = ESQL_QUAL_END(c.len);
        std::string q = field(start);
        if ((c.type & 0xff) == ESQL_INTERVAL && start != ESQL_TU_FRAC) {
            const int natural = start == ESQL_TU_YEAR ? 4 : fieldDigits(start);
            q += "(" + std::to_string(ESQL_QUAL_LEN(c.len) - dateTimeDigits(start, end) + natural) + ")";
        }
        q += " TO " + field(end) + (end > ESQL_TU_SECOND ? "(" + std::to_string(end - ESQL_TU_SECOND) + ")" : "");
        return ((c.type & 0xff) == ESQL_DATETIME ? "DATETIME " : "INTERVAL ") + q;
    }
    default: return "";
    }
}

// CREATE TABLE t AS query: the statement becomes the CREATE TABLE of the columns the query
// describes, with their types and fitting, and the INSERT of the query's rows that follows it. A
// column that is no plain name is refused (-201), as is a query with host variables or a column of a
// type the runtime cannot declare (-999).
int tableFromQuery(Conn* c, Statement* s) {
    Statement q;
    int rc = translate(s->createAs, &q);
    if (rc != 0)
        return rc;
    if (q.special != spNone || q.sql.empty())
        return setStatus(errSyntax);
    if ((rc = prepareOne(c, q.sql, &q.st)) != 0)
        return rc;
    describe(c, &q);
    const int markers = sqlite3_bind_parameter_count(q.st);
    sqlite3_finalize(q.st);
    if (markers > 0)
        return setStatus(errEngine, "a table made from a query with host variables");
    std::string columns;
    for (const Column& col : q.out) {
        bool plain = !col.name.empty() && (std::isalpha((unsigned char)col.name[0]) || col.name[0] == '_');
        for (char ch : col.name)
            plain = plain && (std::isalnum((unsigned char)ch) || ch == '_' || ch == '$');
        const std::string declared = declaredText(col);
        if (!plain)
            return setStatus(errSyntax, col.name);
        if (declared.empty())
            return setStatus(errEngine, "a column of that type in a table made from a query");
        columns += (columns.empty() ? "" : ", ") + (delimIdent() ? quote(col.name, '"') : col.name) + " " + declared;
    }
    Statement made, fill;
    if ((rc = translate(s->madeAs + " (" + columns + ")", &made)) != 0)
        return rc;
    const std::string table = s->madeAs.substr(s->madeAs.find("TABLE ") + 6);
    if ((rc = translate("INSERT INTO " + table + " " + s->createAs, &fill)) != 0)
        return rc;
    s->sql = made.sql;
    s->fitTable = made.fitTable;
    s->fill = typedArithmetic(c->db, fill.sql);
    return 0;
}

int stepToEnd(Conn* c, Statement* s) {
    // A new table and the triggers that fit its columns are made together or not at all.
    const bool making = !s->fitTable.empty();
    if (making && !runPlain(c->db, "SAVEPOINT esql_create"))
        return engineError(c->db);
    auto undo = [&](int code) {
        if (making) {
            runPlain(c->db, "ROLLBACK TO esql_create");
            runPlain(c->db, "RELEASE esql_create");
        }
        return code;
    };
    int rc;
    while ((rc = sqlite3_step(s->st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        int code = engineError(c->db, s->deletes);
        sqlite3_reset(s->st);
        return undo(code);
    }
    // Only a statement that writes rows has a count; any other leaves 0, not the last one's.
    int changes = s->writesRows ? sqlite3_changes(c->db) : 0;
    sqlite3_reset(s->st);
    if (making) {
        int code = fitTriggers(c->db, s->fitTable);
        if (code != 0)
            return undo(code);
        if (!s->fill.empty() && !runPlain(c->db, s->fill.c_str()))
            return undo(engineError(c->db));
        if (!runPlain(c->db, "RELEASE esql_create"))
            return undo(engineError(c->db));
    }
    if (s->ddl)
        syncTables(c);
    setStatus(0);
    g_status.counters[2] = changes;
    return 0;
}

// One statement; a text holding a second one is refused rather than run in part.
int prepareOne(Conn* c, const std::string& text, sqlite3_stmt** st) {
    const std::string sql = typedArithmetic(c->db, text);
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(c->db, sql.c_str(), -1, st, &tail) != SQLITE_OK)
        return engineError(c->db);
    if (!*st)
        return setStatus(errSyntax);
    sqlite3_stmt* next = nullptr;
    int rc = sqlite3_prepare_v2(c->db, tail, -1, &next, nullptr);
    if (rc != SQLITE_OK || next) {
        sqlite3_finalize(next);
        sqlite3_finalize(*st);
        *st = nullptr;
        return setStatus(errSyntax, "one statement at a time");
    }
    return 0;
}

}  // namespace

}  // namespace esql

using namespace esql;

extern "C" {

esql_status* esql_status_area(void) {
    return &g_status;
}

const char* esql_version(void) {
    return kVersion;
}

int esql_message(int32_t code, char* buf, int size, int* len) {
    std::string text;
    const char* file = getenv("ZRN_ESQL_MESSAGES");
    if (file && *file) {
        // Lines "<code> <text>"; the file replaces the built-in messages.
        FILE* f = fopen(file, "re");
        if (!f)
            return errMsgFile;
        char line[2048];
        bool found = false;
        while (fgets(line, sizeof line, f)) {
            char* end = nullptr;
            long n = strtol(line, &end, 10);
            if (end != line && n == code) {
                while (*end == ' ' || *end == '\t')
                    ++end;
                text = end;
                found = true;
                break;
            }
        }
        bool failed = ferror(f) != 0;
        fclose(f);
        if (failed)
            return errMsgSeek;
        if (!found)
            return errMsgNumber;
    } else {
        const Message* m = nullptr;
        for (const Message& msg : kMessages) {
            if (msg.code == code)
                m = &msg;
        }
        if (!m)
            return errMsgNumber;
        text = std::string(m->text) + "\n";
    }
    if (!buf || size <= 0 || text.size() + 1 > (size_t)size)
        return errMsgBuffer;
    memcpy(buf, text.c_str(), text.size() + 1);
    if (len)
        *len = (int)text.size();
    return 0;
}

void* esql_user_new(const char* user, const char* password) {
    UserRecord* r = new (std::nothrow) UserRecord;
    if (!r)
        return nullptr;
    r->user = user ? user : "";
    r->password = password ? password : "";
    return r;
}

void esql_user_free(void** record) {
    if (!record || !*record)
        return;
    UserRecord* r = static_cast<UserRecord*>(*record);
    if (!r->password.empty())
        OPENSSL_cleanse(&r->password[0], r->password.size());
    delete r;
    *record = nullptr;
}

int esql_connect(int, int, const char* target, const char* name, void* user, int) {
    std::string t = target ? target : "";
    std::string connName = name && *name ? name : "_default";
    if (g_conns.count(connName))
        return setStatus(errNameInUse, connName);
    size_t at = t.find('@');
    std::string database = t.substr(0, at);
    std::string server = at == std::string::npos ? "" : t.substr(at + 1);
    if (server.empty()) {
        const char* env = getenv("ZRN_ESQL_SERVER");
        server = env && *env ? env : "local";
    }
    if (!validName(server))
        return setStatus(errNoServer, server);
    std::string dir = dataDir() + "/" + server;
    if (!isDirectory(dir))
        return setStatus(errNoServer, server);
    UserRecord* rec = static_cast<UserRecord*>(user);
    std::string userName = rec && !rec->user.empty() ? rec->user : processUser();
    if (!checkUser(dir, userName, rec ? rec->password : std::string()))
        return setStatus(errLogin, userName);
    std::unique_ptr<Conn> c(new Conn);
    c->name = connName;
    c->user = userName;
    c->serverDir = dir;
    if (!database.empty()) {
        int rc = openDatabase(c.get(), database, false, false);
        if (rc != 0)
            return rc;
    }
    g_current = c.get();
    g_conns[connName] = std::move(c);
    return setStatus(0);
}

int esql_set_connection(int, const char* name, int) {
    auto it = g_conns.find(name ? name : "");
    if (it == g_conns.end())
        return setStatus(errNoConnection, name ? name : "");
    g_current = it->second.get();
    return setStatus(0);
}

int esql_disconnect(int, const char* name, int, int) {
    auto it = g_conns.find(name ? name : "");
    if (it == g_conns.end())
        return setStatus(errNoConnection, name ? name : "");
    closeDatabase(it->second.get());
    if (g_current == it->second.get())
        g_current = nullptr;
    g_conns.erase(it);
    return setStatus(0);
}

int esql_begin_work(int) {
    Statement s;
    s.special = spBegin;
    return runSpecial(current(), &s);
}

int esql_commit_work(void) {
    Statement s;
    s.special = spCommit;
    return runSpecial(current(), &s);
}

int esql_rollback_work(void) {
    Statement s;
    s.special = spRollback;
    return runSpecial(current(), &s);
}

int esql_execute_immediate(const char* sql) {
    Conn* c = current();
    if (!c)
        return setStatus(errNoConnection, "CURRENT");
    Statement s;
    int rc = translate(sql ? sql : "", &s);
    if (rc != 0)
        return rc;
    if (s.special != spNone)
        return runSpecial(c, &s);
    if ((rc = needDatabase(c)) != 0)
        return rc;
    if (!s.createAs.empty() && (rc = tableFromQuery(c, &s)) != 0)
        return rc;
    if ((rc = prepareOne(c, s.sql, &s.st)) != 0)
        return rc;
    if (sqlite3_bind_parameter_count(s.st) > 0) {
        sqlite3_finalize(s.st);
        return setStatus(errHostCount);
    }
    c->hostInfinity = false;
    rc = stepToEnd(c, &s);
    sqlite3_finalize(s.st);
    return rc;
}

void* esql_locate(int, const char* name, int flags) {
    Conn* c = current();
    if (!c || !name)
        return nullptr;
    std::string key = std::to_string(flags & 0x1 ? 1 : 0) + ":" + name;
    std::unique_ptr<Handle>& h = c->handles[key];
    if (!h)
        h.reset(new Handle{flags, name});
    return h.get();
}

int esql_prepare(int, const char* name, const char* sql, int, int, int, int, int) {
    Conn* c = current();
    int rc = needDatabase(c);
    if (rc)
        return rc;
    if (!name || !*name)
        return setStatus(errNoStatement, "");
    std::unique_ptr<Statement> s(new Statement);
    s->name = name;
    if ((rc = translate(sql ? sql : "", s.get())) != 0)
        return rc;
    if (s->special == spNone) {
        if (!s->createAs.empty() && (rc = tableFromQuery(c, s.get())) != 0)
            return rc;
        if ((rc = prepareOne(c, s->sql, &s->st)) != 0)
            return rc;
        describe(c, s.get());
    }
    auto old = c->statements.find(name);
    if (old != c->statements.end())
        sqlite3_finalize(old->second->st);
    c->statements[name] = std::move(s);
    return setStatus(0);
}

int esql_describe_input(int, void* stmt, esql_area** area, int) {
    Statement* s = findStatement(current(), stmt);
    if (!s)
        return setStatus(errNoStatement, stmt ? static_cast<Handle*>(stmt)->name : "");
    *area = makeArea(s->in, false);
    if (!*area)
        return setStatus(errEngine, "out of memory");
    return setStatus(0);
}

int esql_describe(int, void* stmt, esql_area** area, int) {
    Statement* s = findStatement(current(), stmt);
    if (!s)
        return setStatus(errNoStatement, stmt ? static_cast<Handle*>(stmt)->name : "");
    *area = makeArea(s->out, true);
    if (!*area)
        return setStatus(errEngine, "out of memory");
    return setStatus(0);
}

int esql_declare(int, void* cursor, const char* cursorName, void* stmt, int, int) {
    Conn* c = current();
    Statement* s = findStatement(c, stmt);
    if (!s)
        return setStatus(errNoStatement, stmt ? static_cast<Handle*>(stmt)->name : "");
    std::string name = cursorName ? cursorName : static_cast<Handle*>(cursor)->name;
    std::unique_ptr<Cursor> cur(new Cursor);
    cur->name = name;
    cur->statement = s->name;
    c->cursors[name] = std::move(cur);
    return setStatus(0);
}

int esql_open(int, void* cursor, esql_area* input, int, int, int useInput, int) {
    Conn* c = current();
    Cursor* cur = findCursor(c, cursor);
    if (!cur)
        return setStatus(errNoCursor, cursor ? static_cast<Handle*>(cursor)->name : "");
    auto it = c->statements.find(cur->statement);
    if (it == c->statements.end() || !it->second->st)
        return setStatus(errNoStatement, cur->statement);
    Statement* s = it->second.get();
    sqlite3_reset(s->st);
    int rc = bindInputs(c, s, useInput ? input : nullptr);
    if (rc != 0)
        return rc;
    cur->open = true;
    return setStatus(0);
}

int esql_execute(int, void* stmt, esql_area* input, int, int, int, int, int, int) {
    Conn* c = current();
    Statement* s = findStatement(c, stmt);
    if (!s)
        return setStatus(errNoStatement, stmt ? static_cast<Handle*>(stmt)->name : "");
    if (s->special != spNone)
        return runSpecial(c, s);
    sqlite3_reset(s->st);
    int rc = bindInputs(c, s, input);
    if (rc != 0)
        return rc;
    return stepToEnd(c, s);
}

int esql_fetch(int, void* cursor, int, esql_area* output, int, const esql_fetchorder*) {
    Conn* c = current();
    Cursor* cur = findCursor(c, cursor);
    if (!cur)
        return setStatus(errNoCursor, cursor ? static_cast<Handle*>(cursor)->name : "");
    if (!cur->open)
        return setStatus(errNotOpen);
    auto it = c->statements.find(cur->statement);
    if (it == c->statements.end() || !it->second->st)
        return setStatus(errNoStatement, cur->statement);
    sqlite3_stmt* st = it->second->st;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE)
        return setStatus(100);
    if (rc != SQLITE_ROW)
        return engineError(c->db);
    int n = sqlite3_column_count(st);
    const std::vector<Column>& out = it->second->out;
    for (int i = 0; output && i < n && i < output->count; ++i) {
        int code = writeColumn(st, i, output->items[i], (size_t)i < out.size() ? &out[(size_t)i] : nullptr);
        if (code != 0)
            return setStatus(code);
    }
    setStatus(0);
    g_status.counters[2] = 1;
    return 0;
}

int esql_close(int, void* cursor) {
    Conn* c = current();
    Cursor* cur = findCursor(c, cursor);
    if (!cur)
        return setStatus(errNoCursor, cursor ? static_cast<Handle*>(cursor)->name : "");
    if (!cur->open)
        return setStatus(errNotOpen);
    auto it = c->statements.find(cur->statement);
    if (it != c->statements.end() && it->second->st)
        sqlite3_reset(it->second->st);
    cur->open = false;
    return setStatus(0);
}

int esql_free(const char* name) {
    Conn* c = current();
    if (!c)
        return setStatus(errNoConnection, "CURRENT");
    std::string n = name ? name : "";
    auto cur = c->cursors.find(n);
    if (cur != c->cursors.end()) {
        if (cur->second->open) {
            auto st = c->statements.find(cur->second->statement);
            if (st != c->statements.end() && st->second->st)
                sqlite3_reset(st->second->st);
        }
        c->cursors.erase(cur);
        return setStatus(0);
    }
    auto st = c->statements.find(n);
    if (st != c->statements.end()) {
        sqlite3_finalize(st->second->st);
        c->statements.erase(st);
        return setStatus(0);
    }
    return setStatus(errNoStatement, n);
}

int esql_type_align(int offset, int type) {
    int a;
    switch (type & 0xff) {
    case ESQL_SMALLINT:
    case ESQL_DECIMAL:
    case ESQL_MONEY:
    case ESQL_DATETIME:
    case ESQL_INTERVAL: a = 2; break;
    case ESQL_INTEGER:
    case ESQL_SERIAL:
    case ESQL_DATE:
    case ESQL_SMALLFLOAT:
    case ESQL_INT8:
    case ESQL_SERIAL8: a = 4; break;
    case ESQL_FLOAT:
    case ESQL_BIGINT:
    case ESQL_BIGSERIAL:
    case ESQL_BYTE:
    case ESQL_TEXT: a = 8; break;
    default: a = 1; break;
    }
    return (offset + a - 1) / a * a;
}

int esql_type_size(int type, int len) {
    switch (type & 0xff) {
    case ESQL_CHAR:
    case ESQL_NCHAR: return len;
    case ESQL_VARCHAR:
    case ESQL_NVARCHAR:
    case ESQL_LVARCHAR: return len + 1;
    case ESQL_SMALLINT: return 2;
    case ESQL_INTEGER:
    case ESQL_SERIAL:
    case ESQL_DATE:
    case ESQL_SMALLFLOAT: return 4;
    case ESQL_FLOAT:
    case ESQL_BIGINT:
    case ESQL_BIGSERIAL: return 8;
    case ESQL_DECIMAL:
    case ESQL_MONEY: return (int)sizeof(esql_dec);
    case ESQL_DATETIME:
    case ESQL_INTERVAL: return (int)sizeof(esql_dtime);
    case ESQL_INT8:
    case ESQL_SERIAL8: return (int)sizeof(esql_int8);
    case ESQL_BYTE:
    case ESQL_TEXT: return (int)sizeof(esql_locator);
    case ESQL_BOOLEAN: return 1;
    default: return len > 0 ? len : 0;
    }
}

}  // extern "C"
