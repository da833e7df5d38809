// Connections, statements, cursors and messages of the runtime, over SQLite database files.
#include "platform/esql/EsqlInternal.h"
#include "platform/esql/EsqlArithmetic.h"
#include "platform/esql/EsqlValues.h"
#include "platform/esql/zrnesql.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace esql {

const char kVersion[] = "Informix-compatible ESQL runtime 1.0 (ZRN, SQLite-backed)";

struct Message {
    int code;
    const char* text;
};

// The messages of the status codes; "%s" stands for the status area's parameter.
static const Message kMessages[] = {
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
    {errNoSavepoint, "The savepoint %s does not exist in the transaction."},
    {errSavepointInUse, "The savepoint %s is already set, and one of that name is UNIQUE."},
    {errDbInTrans, "A database statement cannot run inside an open transaction."},
    {errNoServer, "The database server %s cannot be reached."},
    {errLogin, "The user %s is not known on the database server, or the password is wrong."},
    {errEngine, "The storage engine failed: %s"},
    {errLocked, "A row or table is locked by another session (ISAM -107: the record is locked)."},
    {errNoFile, "The files of the database %s cannot be made: its folder cannot be written."},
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
    {errDtOverflow, "The result of a DATETIME or INTERVAL operation does not fit its qualifier."},
    {errDtIncompatible, "The DATETIME or INTERVAL operands do not go together in this operation."},
    {errDtRange, "A computed date is beyond the years 1 to 9999 or names a day its month lacks."},
    {errMsgFile, "The message file was not found."},
    {errMsgNumber, "The message number is not in the message file."},
    {errMsgSeek, "The message file cannot be read."},
    {errMsgBuffer, "The message buffer is too small."},
};

// The one status area of the process: every setStatus call rewrites it whole, so it only ever
// describes the latest call, and esql_status_area hands out its address. counters[1] holds the
// ISAM cause, and counters[2] the row count set by stepToEnd and esql_fetch.
static esql_status g_status;

// Connections by name, each owning its Conn, and g_current points into one of them or is null.
// Keys are never empty, because esql_connect names an unnamed connection "_default", so a lookup
// of "" or of a null name always fails with -1803.
static std::map<std::string, std::unique_ptr<Conn>> g_conns;
Conn* g_current = nullptr;

// The record behind the void pointer that esql_user_new returns and esql_connect reads; the caller
// holds it until esql_user_free wipes the password and deletes it.
struct UserRecord {
    std::string user, password;
};

// The SQLSTATE of a status code: the ANSI class where one fits, IX000 for the other errors.
static const char* sqlState(int code) {
    // Maps each listed code to its five-character class. For example -239 and -692 give 23000,
    // -1279 gives 22001 and 100 gives 02000, and any code not listed, such as -999 or -400, gives
    // IX000. Every literal here must have exactly five characters, because setStatus copies six
    // bytes: the five and the terminating null.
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
    case -12801: case -12805: return "3B001";
    case -908: return "08001";
    case -951: return "28000";
    case -1802: return "08002";
    case -1803: return "08003";
    default: return "IX000";
    }
}

int setStatus(int code, const std::string& param, int isam) {
    // Clearing first means the counters and parameter of an earlier call never survive into this
    // one, and callers such as stepToEnd must write counters[2] after this call, not before.
    memset(&g_status, 0, sizeof g_status);
    g_status.code = code;
    g_status.counters[1] = isam;
    // A parameter longer than the field is cut short and still null-terminated.
    snprintf(g_status.param, sizeof g_status.param, "%s", param.c_str());
    memcpy(g_status.state, sqlState(code), 6);
    // The code is returned so that callers can end with return setStatus(...) and pass it on as
    // their own result.
    return code;
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed, because toupper and tolower are undefined for negative
    // values, which bytes above 127 become where char is signed.
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// Accepts 1 to 128 characters, each a letter, digit or underscore as isalnum judges it. For
// example "stores_7" and "7a" pass, while "my-db", "a.b" and "" fail. It guards server names, DROP
// DATABASE names and savepoint names before they go into file paths or SQL text.
bool validName(const std::string& s) {
    if (s.empty() || s.size() > 128)
        return false;
    for (char c : s) {
        if (!isalnum((unsigned char)c) && c != '_')
            return false;
    }
    return true;
}

// ---- the runtime's own statements ----------------------------------------------------------

// Rolls back to (or releases) the latest savepoint of the name, the latest of all for none; those
// set after it end, a rolled-back one stays.
static int toSavepoint(Conn* c, const std::string& name, bool release) {
    // k starts past the end and walks back to the newest savepoint of the name, and an empty name
    // stops at once on the newest of all. With savepoints a, b, a, the name "a" gives k=3 and the
    // name "b" gives k=2. k ends at 0 when the list is empty or no name matches.
    size_t k = c->savepoints.size();
    while (k > 0 && !name.empty() && c->savepoints[k - 1].name != name)
        --k;
    if (k == 0)
        return setStatus(errNoSavepoint, name);
    // The sp_ prefix and the quotes match the names runSpecial sets, which keeps them apart from
    // the esql_create savepoint that stepToEnd uses.
    const std::string sql = (release ? "RELEASE \"sp_" : "ROLLBACK TO \"sp_") + c->savepoints[k - 1].name + "\"";
    if (!runPlain(c->db, sql.c_str()))
        return engineError(c->db);
    // A release drops the found savepoint and every later one (it keeps k-1 entries). A rollback
    // keeps the found one (it keeps k), because SQLite's ROLLBACK TO leaves that savepoint set.
    // From a, b, c, rolling back to b leaves a, b, and releasing b leaves a.
    c->savepoints.resize(release ? k - 1 : k);
    return setStatus(0);
}

// end is the index of the first word past the statement's grammar. Words left over are reported as
// -201 with that word as written, and too few words (end > n) give -201 with an empty parameter.
// For example, a bare DATABASE has n=1 and end=2.
int specialSyntax(const Statement& s) {
    const std::vector<std::string>& w = s.words;
    // work is the index just past BEGIN, COMMIT or ROLLBACK and an optional WORK: 2 for COMMIT
    // WORK and 1 for COMMIT.
    const size_t n = w.size(), work = n > 1 && w[1] == "WORK" ? 2 : 1;
    // Kinds with no case below (spCreateUser, spNoop, spNone) keep end = n and always pass here.
    size_t end = n;  // where the statement's grammar ends
    switch (s.special) {
    case spDatabase:
    case spCloseDatabase:
        end = 2;
        break;
    case spCreateDatabase: {
        // CREATE DATABASE name [IN dbspace] [WITH [BUFFERED] LOG [MODE ANSI]]
        end = n > 3 && w[3] == "IN" ? 5 : 3;
        // Trace of CREATE DATABASE s WITH BUFFERED LOG: n=6, end=3, log=4+1=5, w[5] is LOG, and
        // end=6 equals n, so it passes. With IN dbs WITH LOG MODE ANSI: n=9, end=5, log=6, and
        // end=9. With a trailing bare WITH, end+1 is not below n, so log=n, end stays 3, and WITH
        // is reported.
        const size_t log = end + 1 < n && w[end] == "WITH" ? end + 1 + (w[end + 1] == "BUFFERED") : n;
        if (log < n && w[log] == "LOG")
            end = log + 2 < n && w[log + 1] == "MODE" && w[log + 2] == "ANSI" ? log + 3 : log + 1;
        break;
    }
    case spDropDatabase:
    case spRelease:
        end = 3;
        break;
    case spBegin:
    case spCommit:
        end = work;
        break;
    // The min lets the name after TO SAVEPOINT be left out. ROLLBACK WORK TO SAVEPOINT gives n=4
    // and end=min(4,5)=4, while ROLLBACK TO SAVEPOINT a b gives end=4 and reports b.
    case spRollback:
        // ROLLBACK [WORK] [TO SAVEPOINT [name]]
        end = work + 1 < n && w[work] == "TO" && w[work + 1] == "SAVEPOINT" ? std::min(n, work + 3) : work;
        break;
    case spSavepoint:
        // SAVEPOINT name takes two words, or three with UNIQUE; a bare SAVEPOINT gives end=2 > n=1
        // and fails.
        end = n > 2 && w[2] == "UNIQUE" ? 3 : 2;
        break;
    default:
        break;
    }
    return end == n ? 0 : setStatus(errSyntax, end < n ? s.raw[end] : std::string());
}

// Runs one of the runtime's own statements on c, reading keywords from words and names from raw.
// It returns the code it set or a callee's code. The C entry points esql_begin_work,
// esql_commit_work and esql_rollback_work pass no words at all, so they take the bare BEGIN,
// COMMIT and whole-transaction ROLLBACK paths.
static int runSpecial(Conn* c, Statement* s) {
    const std::vector<std::string>& w = s->words;
    switch (s->special) {
    case spDatabase:
    case spCreateDatabase: {
        if (c->inTrans)
            return setStatus(errDbInTrans);
        // at is the index of the database name: 1 for DATABASE name and 2 for CREATE DATABASE
        // name.
        size_t at = s->special == spDatabase ? 1 : 2;
        if (w.size() <= at)
            return setStatus(errSyntax);
        std::string name = s->raw[at];  // as written, for the messages
        // with skips an optional IN dbspace pair. Only the presence of WITH turns on the log, so
        // BUFFERED and MODE ANSI are accepted but change nothing passed to openDatabase.
        const size_t with = at + 1 < w.size() && w[at + 1] == "IN" ? at + 3 : at + 1;
        const bool withLog = s->special == spCreateDatabase && with < w.size() && w[with] == "WITH";
        // openDatabase writes the new database into c, so the old handle, name and log flag are
        // saved and c->db is set to null first. A failed open puts all three back, leaving the old
        // database current and untouched.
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
        // DROP DATABASE takes exactly one valid name and refuses any name that begins with "sys"
        // in any case, such as "SysMaster" or "sys1".
        if (w.size() != 3 || !validName(w[2]) || lower(w[2]).rfind("sys", 0) == 0)
            return setStatus(errSyntax);
        if (lower(w[2]) == c->database)
            return setStatus(errCreateDatabase, w[2]);
        // The database is the file <serverDir>/<lower-cased name>.db. Failing to unlink it counts
        // as no such database (-329). The -wal and -shm files are removed only afterwards, and
        // their results are not checked.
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
        // The checks run in order: a database is selected, it has a log (only logged databases
        // have transactions, -256), and no transaction is open yet. inTrans is set only once
        // SQLite has accepted BEGIN.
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
    case spRollback:
    case spSavepoint:
    case spRelease: {
        int rc = needDatabase(c);
        if (rc)
            return rc;
        if (!c->logged)
            return setStatus(errNoTrans);
        if (!c->inTrans)
            return setStatus(errNotInTrans);
        // ROLLBACK [WORK] TO SAVEPOINT [name], SAVEPOINT name [UNIQUE], RELEASE SAVEPOINT name: the
        // transaction stays open.
        const size_t k = w.size() > 1 && w[1] == "WORK" ? 2 : 1;
        // Words after ROLLBACK [WORK] must be TO SAVEPOINT with at most a name; without a name,
        // the rollback goes to the newest savepoint. ROLLBACK TO SAVEPOINT s1 has 4 words, which
        // is k+3, so it calls toSavepoint(c, "s1", false). Anything else is -201.
        if (s->special == spRollback && k < w.size())
            return k + 1 < w.size() && w[k] == "TO" && w[k + 1] == "SAVEPOINT" && w.size() <= k + 3
                       ? toSavepoint(c, w.size() == k + 3 ? lower(w[k + 2]) : std::string(), false)
                       : setStatus(errSyntax);
        if (s->special == spSavepoint || s->special == spRelease) {
            // at is the index of the savepoint name: 1 for SAVEPOINT name and 2 for RELEASE
            // SAVEPOINT name. The word count must be at+1, plus one for UNIQUE: SAVEPOINT a UNIQUE
            // has 3 words, which is 1+1+1.
            const size_t at = s->special == spSavepoint ? 1 : 2;
            const bool unique = s->special == spSavepoint && w.size() == at + 2 && w[at + 1] == "UNIQUE";
            if (w.size() != at + 1 + unique || !validName(w[at]))
                return setStatus(errSyntax);
            // Names are lower-cased both when set and when looked up, so "A" and "a" are one
            // savepoint.
            const std::string name = lower(w[at]);
            if (s->special == spRelease)
                return toSavepoint(c, name, true);
            // A name set UNIQUE is not set again while it stays, nor is one UNIQUE where it is set.
            for (const Savepoint& sp : c->savepoints) {
                // If a is set, SAVEPOINT a UNIQUE fails with -12801, and if a was set UNIQUE, a
                // later SAVEPOINT a fails the same way. Setting a plain name twice is allowed, and
                // the two stack, the newer found first.
                if (sp.name == name && (unique || sp.unique))
                    return setStatus(errSavepointInUse, name);
            }
            if (!runPlain(c->db, ("SAVEPOINT \"sp_" + name + "\"").c_str()))
                return engineError(c->db);
            // The name is recorded only after SQLite accepted the savepoint, so the list stays in
            // step with the engine's own savepoints.
            c->savepoints.push_back({name, unique});
            return setStatus(0);
        }
        // Open cursors end with the transaction.
        for (auto& cur : c->cursors) {
            // The cursor's statement is reset, not finalized, so the cursor can be opened again in
            // a later transaction.
            if (cur.second->open) {
                auto st = c->statements.find(cur.second->statement);
                if (st != c->statements.end() && st->second->st)
                    sqlite3_reset(st->second->st);
                cur.second->open = false;
            }
        }
        if (!runPlain(c->db, s->special == spCommit ? "COMMIT" : "ROLLBACK"))
            return engineError(c->db);
        // inTrans and the savepoints are cleared only after COMMIT or ROLLBACK succeeds; if it
        // fails, the connection still counts as being in a transaction.
        c->inTrans = false;
        c->savepoints.clear();
        return setStatus(0);
    }
    // The user name and password are taken from raw, so they keep the case they were written in.
    case spCreateUser: {
        // CREATE USER name WITH PASSWORD 'secret'
        if (w.size() != 6 || w[3] != "WITH" || w[4] != "PASSWORD")
            return setStatus(errSyntax);
        return createUser(c, s->raw[2], s->raw[5]);
    }
    // The statement is accepted and does nothing beyond clearing the status.
    case spNoop:
        return setStatus(0);
    case spNone: break;
    }
    // spNone, which reaches here when a statement with no special kind is passed in, ends as -201.
    return setStatus(errSyntax);
}

// The handle is the Handle that esql_locate returned, and the statement is found by that handle's
// name. The result is null when there is no connection, no handle or no statement of that name.
// findCursor does the same with the cursors.
static Statement* findStatement(Conn* c, void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (!c || !h)
        return nullptr;
    auto it = c->statements.find(h->name);
    return it == c->statements.end() ? nullptr : it->second.get();
}

static Cursor* findCursor(Conn* c, void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (!c || !h)
        return nullptr;
    auto it = c->cursors.find(h->name);
    return it == c->cursors.end() ? nullptr : it->second.get();
}

static int prepareOne(Conn* c, const std::string& sql, sqlite3_stmt** st);

// The declared type of a described column as CREATE TABLE takes it; "" for one it cannot take.
static std::string declaredText(const Column& c) {
    const std::string n = std::to_string(c.len);
    auto field = [](int code) -> std::string {
        // The names stand at the indexes of the time-unit codes, which step by two. Any code past
        // ESQL_TU_SECOND is a fraction.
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
        // The start, end and total digit length come out of len. For an INTERVAL that does not
        // start at FRACTION, the leading field gets a precision: the total digits, minus the
        // digits of the whole qualifier, plus that field's natural width (4 for YEAR). An end past
        // SECOND adds FRACTION(end - ESQL_TU_SECOND), so ESQL_TU_SECOND+3 gives FRACTION(3).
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
static int tableFromQuery(Conn* c, Statement* s) {
    // The query is translated on its own and prepared only so that describe can learn its columns;
    // its statement is finalized at once. The returned code comes from translate, from prepareOne,
    // or from setStatus for the refusals.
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
        // A plain name starts with a letter or underscore, and every character is a letter, digit,
        // _ or $. For example total$1 passes, while count(*) is refused with -201 naming it.
        bool plain = !col.name.empty() && (std::isalpha((unsigned char)col.name[0]) || col.name[0] == '_');
        for (char ch : col.name)
            plain = plain && (std::isalnum((unsigned char)ch) || ch == '_' || ch == '$');
        const std::string declared = declaredText(col);
        if (!plain)
            return setStatus(errSyntax, col.name);
        if (declared.empty())
            return setStatus(errEngine, "a column of that type in a table made from a query");
        // Names are quoted with " when delimIdent() says so, and the columns are joined with ", ",
        // giving for example: a INTEGER, b VARCHAR(20).
        columns += (columns.empty() ? "" : ", ") + (delimIdent() ? quote(col.name, '"') : col.name) + " " + declared;
    }
    Statement made, fill;
    // madeAs with the column list appended goes through translate like any CREATE TABLE, which
    // fills in fitTable. The table name is the text after the first "TABLE " in madeAs.
    if ((rc = translate(s->madeAs + " (" + columns + ")", &made)) != 0)
        return rc;
    const std::string table = s->madeAs.substr(s->madeAs.find("TABLE ") + 6);
    // s->sql becomes the CREATE, and s->fill the INSERT of the query's rows. Callers then prepare
    // s->sql, and stepToEnd runs fill once the table exists.
    if ((rc = translate("INSERT INTO " + table + " " + s->createAs, &fill)) != 0)
        return rc;
    s->sql = made.sql;
    s->fitTable = made.fitTable;
    s->fill = typedArithmetic(c->db, fill.sql);
    return 0;
}

// A transaction that has only read cannot write once another session has committed after it began
// to read. The server reads the rows committed when each statement runs, so such a transaction,
// with no cursor open, reads afresh: nothing of it is lost, and the session's retry can write.
static void freshSnapshot(Conn* c) {
    // It does nothing inside a savepoint (a rollback would discard it), when the main database's
    // transaction has done more than read, or while any statement of the connection is still
    // stepping (an open cursor would lose its place). If ROLLBACK succeeds but BEGIN fails, the
    // connection is marked out of its transaction; if ROLLBACK fails, nothing changes.
    if (!c->inTrans || !c->savepoints.empty() || sqlite3_txn_state(c->db, "main") != SQLITE_TXN_READ)
        return;
    for (sqlite3_stmt* st = sqlite3_next_stmt(c->db, nullptr); st; st = sqlite3_next_stmt(c->db, st)) {
        if (sqlite3_stmt_busy(st))
            return;
    }
    if (runPlain(c->db, "ROLLBACK") && !runPlain(c->db, "BEGIN"))
        c->inTrans = false;
}

// Runs a prepared statement to its end and keeps none of its rows. On success it sets status 0,
// with the row count in counters[2].
static int stepToEnd(Conn* c, Statement* s) {
    // A new table and the triggers that fit its columns are made together or not at all.
    const bool making = !s->fitTable.empty();
    if (making && !runPlain(c->db, "SAVEPOINT esql_create"))
        return engineError(c->db);
    // ROLLBACK TO alone would leave esql_create set, so RELEASE follows it and the savepoint ends
    // entirely. This takes back the new table and its triggers, and the code is returned
    // unchanged.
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
        // The code is taken before the reset and the undo, because later calls on the connection
        // replace SQLite's latest error. s->deletes is passed as engineError's deleting flag.
        const int code = engineError(c->db, s->deletes);
        sqlite3_reset(s->st);
        undo(code);
        if (code == errLocked)
            freshSnapshot(c);
        return code;
    }
    // Only a statement that writes rows has a count; any other leaves 0, not the last one's.
    int changes = s->writesRows ? sqlite3_changes(c->db) : 0;
    sqlite3_reset(s->st);
    if (making) {
        // Triggers come first, then the fill, then the release, and a failure at any of these
        // steps undoes all of it.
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
    // The count is written after setStatus, because setStatus clears the whole area.
    g_status.counters[2] = changes;
    return 0;
}

// One statement; a text holding a second one is refused rather than run in part.
static int prepareOne(Conn* c, const std::string& text, sqlite3_stmt** st) {
    // The text is rewritten by typedArithmetic before it is prepared. The tail is then prepared
    // only to see whether a second statement follows: whitespace or comments leave next null, and
    // an empty or comment-only text leaves *st null, which gives -201. For example, DELETE FROM t;
    // DROP TABLE t is refused whole, and neither part runs.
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

}  // namespace esql

using namespace esql;

extern "C" {

// The address stays the same for the life of the process, but its contents are replaced by each
// call that sets a status.
esql_status* esql_status_area(void) {
    return &g_status;
}

const char* esql_version(void) {
    return kVersion;
}

// Codes are returned directly, not through setStatus, so the status area being explained is left
// unchanged, and %s is left in the text. For example, -201 gives "A syntax error has occurred.\n"
// (29 characters), so size must be at least 30 and *len becomes 29.
int esql_message(int32_t code, char* buf, int size, int* len) {
    std::string text;
    const char* file = getenv("ZRN_ESQL_MESSAGES");
    // Only the file is searched, and the first line whose leading number equals the code wins. The
    // text after the spaces or tabs keeps its newline from fgets. The e in the mode asks for
    // close-on-exec where the C library supports it.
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
        // The newline is added so the built-in text ends the way a line read from the file does.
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
    // The nothrow form gives null instead of throwing when memory runs out. Null arguments become
    // empty strings.
    UserRecord* r = new (std::nothrow) UserRecord;
    if (!r)
        return nullptr;
    r->user = user ? user : "";
    r->password = password ? password : "";
    return r;
}

// The function takes the address of the caller's pointer so it can set it to null, so a second
// call with the same variable does nothing.
void esql_user_free(void** record) {
    if (!record || !*record)
        return;
    UserRecord* r = static_cast<UserRecord*>(*record);
    if (!r->password.empty())
        OPENSSL_cleanse(&r->password[0], r->password.size());
    delete r;
    *record = nullptr;
}

// The target is database@server. Without @, the whole target is the database name, and the server
// comes from ZRN_ESQL_SERVER or is "local"; a target of "@srv" connects without a database. For
// example, stores@prod opens stores in dataDir()/prod. An empty user falls back to processUser().
// The connection becomes current and is registered only after every check and the open have
// succeeded, and on any failure the unique_ptr destroys it.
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

// The database and its statements are closed before the entry is erased, and g_current is cleared
// first if it points at this connection, so it never points at a destroyed Conn.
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

// A Statement with no words takes runSpecial's bare BEGIN path. The commit and rollback functions
// below do the same.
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

// The order is: the runtime's own statements go to runSpecial before any database is needed, then
// CREATE TABLE ... AS is rewritten, then the text is prepared and run once. A statement with host
// markers is refused (-254), because no values come with it, and hostInfinity is cleared for the
// same reason.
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
    // The key joins bit 0 of flags to the name, so flags 1 with "c1" gives "1:c1" and flags 0
    // gives "0:c1": two separate handles. A repeated call returns the same Handle, which keeps the
    // flags of its first call and lives until the connection is destroyed.
    std::string key = std::to_string(flags & 0x1 ? 1 : 0) + ":" + name;
    std::unique_ptr<Handle>& h = c->handles[key];
    if (!h)
        h.reset(new Handle{flags, name});
    return h.get();
}

// The runtime's own statements are stored with a null st and run on EXECUTE. The old statement of
// the name is finalized and replaced only after everything has succeeded, so a failed PREPARE
// leaves it as it was. Cursors refer to statements by name, so they then run the new one.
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
    // The cursor's name is cursorName, or the handle's name when cursorName is null. Declaring a
    // name again replaces the old Cursor, closed.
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
    // Opening an open cursor restarts it from the first row. With useInput 0, the statement is
    // bound with a null area. A statement with a null st, one of the runtime's own, gives -481.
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
    // The runtime's own statements skip the reset and binding, since they have no SQLite
    // statement.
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
    // Each call steps one row. At the end the status is 100 and the cursor stays open. Only as
    // many items as both the row and the output area have are written, and a null output just
    // moves to the next row. If writeColumn fails, the row has still been used up.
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
    // The statement is reset, not finalized, so the cursor can be opened again.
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
    // Cursors are searched before statements, so when a cursor and a statement share a name, the
    // first FREE ends the cursor and a second ends the statement. Cursors of a freed statement
    // then get -481 on OPEN or FETCH.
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
    // Rounds the offset up to a multiple of a: offset 5 with INTEGER (a=4) gives (5+3)/4*4 = 8,
    // and an offset of 8 stays 8.
    return (offset + a - 1) / a * a;
}

// CHAR takes len bytes, and the VARCHAR kinds add one for the terminating null, so VARCHAR with
// len 20 takes 21. Unknown types take len, with a negative len counted as 0.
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
