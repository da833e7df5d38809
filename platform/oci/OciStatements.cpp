// Statements of the stand-in client: kinds, runs, and transactions.
#include "platform/NumberText.h"
#include "platform/oci/OciInternal.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ociStandIn {

// ---- statements ----

ub2 stmtTypeOf(StmtKind k) {
    // Kinds that have no statement code of their own here (truncate, commit, rollback, savepoint,
    // setTransaction, other) all report OCI_STMT_OTHER.
    switch (k) {
    case StmtKind::select: return OCI_STMT_SELECT;
    case StmtKind::update: return OCI_STMT_UPDATE;
    case StmtKind::del: return OCI_STMT_DELETE;
    case StmtKind::insert: return OCI_STMT_INSERT;
    case StmtKind::create: return OCI_STMT_CREATE;
    case StmtKind::drop: return OCI_STMT_DROP;
    case StmtKind::alter: return OCI_STMT_ALTER;
    default: return OCI_STMT_OTHER;
    }
}

// The value for one input marker, from the bound buffer or through the bind's callback.
static sword gatherInput(OCIError* err, OCIBind* b, Value& out) {
    // A bind without data at execution is read from its bound buffer. An indicator of -1, or no
    // buffer together with a size of zero or less, gives NULL.
    if (!(b->mode & OCI_DATA_AT_EXEC)) {
        sb2 ind = 0;
        if (b->indp)
            memcpy(&ind, b->indp, sizeof ind);
        if (ind == -1 || (!b->valuep && b->size <= 0)) {
            out = Value();
            return OCI_SUCCESS;
        }
        // The length comes from the length pointer when there is one, else from the bind size
        // clamped at zero, so a negative size reads as 0 bytes.
        ub4 len = b->lenp ? *b->lenp : (ub4)std::max<sb4>(b->size, 0);
        return inputValue(err, b->dty, b->valuep, len, out);
    }
    // Data at execution needs the input callback; a bind without one counts as unbound
    // (ORA-01008).
    if (!b->icb)
        return fail(err, 1008, "not all variables bound");
    std::string acc;
    // Pieces are asked for starting with OCI_FIRST_PIECE, and the callback may rewrite p to tell
    // which kind of piece it actually gave.
    ub1 piece = OCI_FIRST_PIECE;
    for (;;) {
        void* buf = nullptr;
        ub4 alen = 0;
        void* indp = nullptr;
        ub1 p = piece;
        if (b->icb(b->ictx, b, 0, 0, &buf, &alen, &p, &indp) != OCI_CONTINUE)
            return fail(err, 24343, "user defined callback error");
        sb2 ind = 0;
        if (indp)
            memcpy(&ind, indp, sizeof ind);
        // An answer of OCI_ONE_PIECE gives the whole value in one buffer, so nothing is
        // accumulated, and an indicator of -1 makes it NULL.
        if (p == OCI_ONE_PIECE) {
            if (ind == -1) {
                out = Value();
                return OCI_SUCCESS;
            }
            return inputValue(err, b->dty, buf, alen, out);
        }
        // A positive length with no buffer is treated as a callback error.
        if (alen > 0 && !buf)
            return fail(err, 24343, "user defined callback error");
        // Only byte types may come in several pieces; any other type answered piecewise fails with
        // ORA-03129.
        if (!isByteType(b->dty))
            return fail(err, 3129, "the next piece to be inserted is required");
        // Pieces are joined until OCI_LAST_PIECE, then read as one value: pieces "ab" and "cd"
        // give "abcd".
        acc.append((const char*)buf, alen);
        if (p == OCI_LAST_PIECE)
            return inputValue(err, b->dty, acc.data(), (ub4)acc.size(), out);
        piece = OCI_NEXT_PIECE;
    }
}

// Returned values of RETURNING ... INTO for the first returned row.
static sword deliverReturning(OCIError* err, OCIStmt* s) {
    // The returning markers are the last ones. With 5 markers of which 2 are returning, firstOut
    // is 3, so binds 3 and 4 receive the values.
    uint32_t firstOut = s->tr.markers - s->tr.returningMarkers;
    LobLink link;
    link.table = s->tr.targetTable;
    // Column 0 of the returned row is read as the rowid, and the link ties each delivered value to
    // its table, row and column.
    link.rowid = sqlite3_column_int64(s->st, 0);
    for (uint32_t j = 0; j < s->tr.returningMarkers; ++j) {
        OCIBind* b = s->binds[firstOut + j].get();
        if (!b)
            return fail(err, 1008, "not all variables bound");
        // j + 1 skips the rowid column, so the jth returning value is column j + 1.
        Value v = columnValue(s->st, (int)j + 1);
        link.column = s->tr.returningColumns[j];
        sword rc;
        // Data-at-execution outputs are handed over in pieces through the output callback. Other
        // binds are written into the bound buffer together with their indicator, length and return
        // code.
        if (b->mode & OCI_DATA_AT_EXEC) {
            if (!b->ocb)
                return fail(err, 1008, "not all variables bound");
            rc = deliverPieces(
                err, b->dty, v,
                [&](ub1* piece, void** buf, ub4** alenp, void** indp, ub2** rcodep) {
                    return b->ocb(b->octx, b, 0, 0, buf, alenp, piece, indp, rcodep);
                },
                &link);
        } else {
            bool truncated = false;
            rc = outputPlain(err, b->dty, v, b->valuep, b->size, b->indp, b->lenp, b->rcodep, &truncated, &link);
        }
        if (rc != OCI_SUCCESS)
            return rc;
    }
    return OCI_SUCCESS;
}

// The result of a SELECT as its text tells it (names, and types by the server's rules); the
// server's refusal when its types do not meet.
static sword readResult(OCIStmt* s, OCIError* err) {
    // The description is worked out once per statement and stays set for later executions.
    if (s->described)
        return OCI_SUCCESS;
    sqlite3* db = s->svc->db();
    // Prepares a text on the same connection and lists each result column's declared type, ""
    // where SQLite has none. A failed prepare reports false with an empty list.
    auto declared = [db](const std::string& sql, std::vector<std::string>& out) {
        sqlite3_stmt* st = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &st, nullptr) == SQLITE_OK && st;
        out.clear();
        for (int c = 0; ok && c < sqlite3_column_count(st); ++c) {
            const char* d = sqlite3_column_decltype(st, c);
            out.push_back(d ? d : "");
        }
        sqlite3_finalize(st);
        return ok;
    };
    // A non-empty answer is the server's refusal text and is passed through as the failure.
    std::string refused = describeQuery(s->tr.query, declared, s->result);
    if (!refused.empty())
        return failText(err, refused);
    s->described = true;
    return OCI_SUCCESS;
}

// CREATE TABLE t AS query: the table is made with the columns the query's description gives
// (names that are no plain identifier fail with ORA-00998, LONG columns with ORA-00997, a column
// whose type the text does not tell with ORA-03001), then filled by the query, all or nothing.
sword createFromQuery(OCISvcCtx* svc, OCIStmt* s, OCIError* err) {
    sqlite3* db = svc->db();
    // The AS query is translated on its own so that its kind, markers and error can be checked
    // before anything is made.
    const Translation query = translate(s->tr.createAs.data(), s->tr.createAs.size());
    if (!query.error.empty())
        return failText(err, query.error);
    if (query.kind != StmtKind::select)
        return fail(err, 928, "missing SELECT keyword");
    if (query.markers)
        return fail(err, 3001, "unimplemented feature");
    // probe is a throwaway statement that exists only to run readResult on the query's text.
    OCIStmt probe;
    probe.svc = svc;
    probe.tr = query;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, query.sql.c_str(), (int)query.sql.size(), &st, nullptr) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        return failStore(err, db);
    }
    sword rc = readResult(&probe, err);
    std::string columns;
    const int n = sqlite3_column_count(st);
    for (int c = 0; rc == OCI_SUCCESS && c < n; ++c) {
        const bool told = probe.result.size() == (size_t)n;
        const char* stored = sqlite3_column_name(st, c);
        // The described name is used when the description covers every column and the name is
        // non-empty; otherwise SQLite's column name is used.
        const std::string name = told && !probe.result[c].name.empty() ? probe.result[c].name : stored ? stored : "";
        ColumnType type;
        const bool known = told && probe.result[c].known ? (type = probe.result[c].type, true)
                                                         : columnTypeOf(sqlite3_column_decltype(st, c), type);
        const std::string declared = known ? declaredTypeOf(type) : std::string();
        // A plain name starts with a letter and holds only letters, digits, _, $ and #. "A1$"
        // passes, while "1A" or "COUNT(*)" fails with ORA-00998.
        bool plain = !name.empty() && std::isalpha((unsigned char)name[0]);
        for (char ch : name)
            plain = plain && (std::isalnum((unsigned char)ch) || ch == '_' || ch == '$' || ch == '#');
        if (!plain)
            rc = fail(err, 998, "must name this expression with a column alias");
        else if (known && (type.code == SQLT_LNG || type.code == SQLT_LBI))
            rc = fail(err, 997, "illegal use of LONG datatype");
        else if (declared.empty())
            rc = fail(err, 3001, "unimplemented feature");
        else
            columns += (c ? ", \"" : "\"") + name + "\" " + declared;
    }
    sqlite3_finalize(st);
    if (rc != OCI_SUCCESS)
        return rc;
    // Both the table and its fill go through translate, so they get the same rewriting as
    // statements the client sends; made.after runs right after the table is created.
    const std::string create = "CREATE TABLE " + s->tr.targetTable + " (" + columns + ")";
    const std::string fill = "INSERT INTO " + s->tr.targetTable + " " + s->tr.createAs;
    const Translation made = translate(create.c_str(), create.size());
    const Translation filled = translate(fill.c_str(), fill.size());
    if (!made.error.empty() || !filled.error.empty())
        return failText(err, made.error.empty() ? filled.error : made.error);
    // The savepoint makes creation and fill all or nothing. A failure rolls back to it and RELEASE
    // ends it either way, so an already open transaction stays open.
    if (!execSimple(db, "SAVEPOINT \"OCI$CREATE\""))
        return failStore(err, db);
    bool ok = execSimple(db, made.sql.c_str());
    for (size_t k = 0; ok && k < made.after.size(); ++k)
        ok = execSimple(db, made.after[k].c_str());
    ok = ok && execSimple(db, filled.sql.c_str());
    if (!ok) {
        // The error is taken before the rollback runs, while the store still holds the failing
        // statement's error.
        rc = failStore(err, db, StmtKind::insert);
        execSimple(db, "ROLLBACK TO \"OCI$CREATE\"");
    }
    execSimple(db, "RELEASE \"OCI$CREATE\"");
    return rc;
}

static void describeColumns(OCIStmt* s) {
    s->columns.clear();
    int n = sqlite3_column_count(s->st);
    // What the text tells holds when it tells every column (a table may have changed beside it).
    const bool told = s->result.size() == (size_t)n;
    // The set-operation check matters only when the text's description does not cover every
    // column.
    const bool setOperation = !told && hasSetOperation(s->tr.query);
    for (int c = 0; c < n; ++c) {
        auto p = std::make_unique<OCIParam>();
        const char* name = sqlite3_column_name(s->st, c);
        p->name = told && !s->result[c].name.empty() ? s->result[c].name : name ? name : "";
        ColumnType t;
        if (told && s->result[c].known)
            t = s->result[c].type;
        else if (columnTypeOf(sqlite3_column_decltype(s->st, c), t)) {
            if (setOperation)
                t = widestOf(t);  // the first branch's type may not hold the others
        } else {
            // A column with no declared type takes the storage class of the pending first row.
            // Without a row it counts as NULL: integer or float gives NUMBER(22) with scale -127,
            // blob gives RAW 2000, and anything else gives text of 4000.
            int kind = s->pendingRow ? sqlite3_column_type(s->st, c) : SQLITE_NULL;
            if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT)
                t = {SQLT_NUM, 22, 0, -127, SQLCS_IMPLICIT};
            else if (kind == SQLITE_BLOB)
                t = {SQLT_BIN, 2000, 0, 0, SQLCS_IMPLICIT};
            else
                t = {SQLT_CHR, 4000, 0, 0, SQLCS_IMPLICIT};
        }
        p->type = t;
        s->columns.push_back(std::move(p));
    }
}

// Which markers are the whole value of a column of a character type of the statement's target table.
static std::vector<bool> textMarkers(sqlite3* db, const Translation& tr) {
    // There is one flag per marker. All flags stay false when there is no target table or its
    // columns cannot be read.
    std::vector<bool> out(tr.markerColumns.size(), false);
    sqlite3_stmt* st = nullptr;
    // This SELECT is only prepared, never stepped; it serves just to read the column names and
    // declared types.
    const std::string sql = "SELECT * FROM " + tr.targetTable;
    if (tr.targetTable.empty() || sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return out;
    }
    for (size_t m = 0; m < out.size(); ++m) {
        const std::string& name = tr.markerColumns[m];
        for (int c = 0; !name.empty() && c < sqlite3_column_count(st); ++c) {
            const char* columnName = sqlite3_column_name(st, c);
            // "#n" is compared with the zero-based column index, so "#2" matches the third column.
            // Other names are compared upper-cased, after bareName removes their quotes.
            if (name[0] == '#' ? std::to_string(c) != name.substr(1)
                               : !columnName || upperAscii(columnName) != upperAscii(bareName(name)))
                continue;
            ColumnType type;
            // The first matching column decides the flag: true only for SQLT_CHR, SQLT_AFC or
            // SQLT_LNG.
            out[m] = columnTypeOf(sqlite3_column_decltype(st, c), type) &&
                     (type.code == SQLT_CHR || type.code == SQLT_AFC || type.code == SQLT_LNG);
            break;
        }
    }
    sqlite3_finalize(st);
    return out;
}

sword runStatement(OCISvcCtx* svc, OCIStmt* s, OCIError* err) {
    sqlite3* db = svc->db();
    // The statement is prepared once, and later runs reuse s->st. The text-marker flags are worked
    // out only at that point.
    if (!s->st) {
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, s->tr.sql.c_str(), (int)s->tr.sql.size(), &s->st, &tail) != SQLITE_OK) {
            sword rc = failStore(err, db, s->tr.kind);
            sqlite3_finalize(s->st);
            s->st = nullptr;
            return rc;
        }
        // A prepare can succeed without giving a statement, as for a text of only blanks or
        // comments; that is refused with ORA-00900.
        if (!s->st)
            return fail(err, 900, "invalid SQL statement");
        s->textMarkers = textMarkers(db, s->tr);
    }
    // The previous run's row and bindings are dropped, and the flags are set to "no row, done", so
    // a run that fails early leaves nothing to fetch.
    sqlite3_reset(s->st);
    sqlite3_clear_bindings(s->st);
    s->pendingRow = false;
    s->done = true;
    s->invalidated = false;
    s->rowCount = 0;
    // Only input markers are bound; the returning markers are filled from the rows the statement
    // returns.
    uint32_t inputs = s->tr.markers - s->tr.returningMarkers;
    for (uint32_t k = 0; k < inputs; ++k) {
        OCIBind* b = s->binds[k].get();
        if (!b)
            return fail(err, 1008, "not all variables bound");
        Value v;
        sword rc = gatherInput(err, b, v);
        if (rc != OCI_SUCCESS)
            return rc;
        // A double becomes the shortest text that reads back as it, where SQLite would write 15 digits.
        if (v.kind == SQLITE_FLOAT && k < s->textMarkers.size() && s->textMarkers[k] && std::isfinite(v.r)) {
            char text[32];
            // The server's numbers have no negative zero.
            v = textValue(std::string(text, zrnPlatform::shortestText(v.r == 0 ? 0.0 : v.r, text)));
        }
        // SQLite markers are numbered from 1, hence k + 1.
        if (bindValue(s->st, (int)k + 1, v) != SQLITE_OK)
            return failStore(err, db, s->tr.kind);
    }
    // A SELECT is described before its first step, so a refusal by type happens before anything
    // runs.
    if (s->tr.kind == StmtKind::select) {
        sword r = readResult(s, err);
        if (r != OCI_SUCCESS)
            return r;
    }
    // A SELECT takes one step only: the first row stays pending for fetching, and a query with no
    // rows is done at once.
    int rc = sqlite3_step(s->st);
    if (s->tr.kind == StmtKind::select) {
        if (rc == SQLITE_ROW) {
            s->pendingRow = true;
            s->done = false;
        } else if (rc != SQLITE_DONE) {
            sword r = failStore(err, db, s->tr.kind);
            sqlite3_reset(s->st);
            return r;
        }
        // Columns are described after the step so that those without a declared type can take
        // their kind from the pending row.
        describeColumns(s);
        return OCI_SUCCESS;
    }
    bool returned = false;
    // Statements with RETURNING are stepped to the end, but only the first returned row's values
    // are delivered.
    while (rc == SQLITE_ROW) {
        if (!returned && s->tr.returningMarkers > 0) {
            sword r = deliverReturning(err, s);
            if (r != OCI_SUCCESS) {
                sqlite3_reset(s->st);
                return r;
            }
            returned = true;
        }
        rc = sqlite3_step(s->st);
    }
    if (rc != SQLITE_DONE) {
        sword r = failStore(err, db, s->tr.kind);
        sqlite3_reset(s->st);
        return r;
    }
    // Only these kinds set a row count from sqlite3_changes64; every other kind keeps 0.
    if (s->tr.kind == StmtKind::insert || s->tr.kind == StmtKind::update || s->tr.kind == StmtKind::del ||
        s->tr.kind == StmtKind::truncate)
        s->rowCount = (ub8)sqlite3_changes64(db);
    sqlite3_reset(s->st);
    return OCI_SUCCESS;
}

bool inTransaction(sqlite3* db) {
    // SQLite's autocommit is off exactly while an explicit transaction is open.
    return sqlite3_get_autocommit(db) == 0;
}

sword endTransaction(OCISvcCtx* svc, OCIError* err, bool commit) {
    sqlite3* db = svc->db();
    // With no transaction open, nothing is sent, but the session's state below is still cleared.
    if (inTransaction(db) && !execSimple(db, commit ? "COMMIT" : "ROLLBACK"))
        return failStore(err, db);
    // This state is cleared only after a successful COMMIT or ROLLBACK. A failed one returns early
    // and leaves the read-only flag, the dirty flag, the savepoints and the busy timeout as they
    // were.
    svc->readOnly = false;
    svc->dirty = false;
    svc->savepoints.clear();
    sqlite3_busy_timeout(db, kDefaultBusyMs);
    return OCI_SUCCESS;
}

sword beginTransaction(OCISvcCtx* svc, OCIError* err) {
    sqlite3* db = svc->db();
    // BEGIN is sent only when no transaction is open, and dirty is cleared only then, so a
    // transaction in progress keeps its flag.
    if (!inTransaction(db)) {
        if (!execSimple(db, "BEGIN"))
            return failStore(err, db);
        svc->dirty = false;
    }
    return OCI_SUCCESS;
}

}  // namespace ociStandIn
