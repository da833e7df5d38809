// Baseline for the table copier benchmark: copies one table between two SQLite files with the plain
// SQLite C API, in the same shape as the copier's loop (SELECT on the source, one prepared INSERT with
// a marker per column on the destination, a destination transaction every n rows).
//
//   sqlite_direct_copy SRC.db DST.db TABLE ROWS_PER_TRANSACTION [nomutex]
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "sqlite_direct_copy: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no database");
    std::exit(1);
}

void exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db, sql);
}

// Table and column names are quoted as identifiers, embedded quotes doubled.
std::string quoted(const char* name)
{
    std::string out = "\"";
    for (const char* p = name; *p; ++p) {
        if (*p == '"')
            out += '"';
        out += *p;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv)
{
    const bool nomutex = argc == 6 && std::string(argv[5]) == "nomutex";
    if (argc != 5 && !nomutex) {
        std::fprintf(stderr, "usage: %s SRC.db DST.db TABLE ROWS_PER_TRANSACTION [nomutex]\n", argv[0]);
        return 2;
    }
    const long batch = std::strtol(argv[4], nullptr, 10);
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    // The library's default threading mode takes a lock on every call; "nomutex" opens the files as
    // the driver opens its connections, each serving one thread, without it.
    const int flags = SQLITE_OPEN_READWRITE | (nomutex ? SQLITE_OPEN_NOMUTEX : 0);
    if (sqlite3_open_v2(argv[1], &src, flags, nullptr) != SQLITE_OK)
        fail(src, argv[1]);
    if (sqlite3_open_v2(argv[2], &dst, flags, nullptr) != SQLITE_OK)
        fail(dst, argv[2]);

    exec(src, "BEGIN");
    const std::string select = "SELECT * FROM " + quoted(argv[3]);
    sqlite3_stmt* sel = nullptr;
    if (sqlite3_prepare_v2(src, select.c_str(), -1, &sel, nullptr) != SQLITE_OK)
        fail(src, "prepare select");
    const int columns = sqlite3_column_count(sel);
    std::string insert = "INSERT INTO " + quoted(argv[3]) + "(";
    for (int i = 0; i < columns; ++i)
        insert += (i ? "," : "") + quoted(sqlite3_column_name(sel, i));
    insert += ") VALUES (?";
    for (int i = 1; i < columns; ++i)
        insert += ",?";
    insert += ")";

    long n = 0;
    int rc = sqlite3_step(sel);
    while (rc == SQLITE_ROW) {
        exec(dst, "BEGIN");
        sqlite3_stmt* ins = nullptr;
        if (sqlite3_prepare_v2(dst, insert.c_str(), -1, &ins, nullptr) != SQLITE_OK)
            fail(dst, "prepare insert");
        while (rc == SQLITE_ROW) {
            ++n;
            for (int i = 0; i < columns; ++i) {
                const int p = i + 1;
                switch (sqlite3_column_type(sel, i)) {
                case SQLITE_INTEGER: sqlite3_bind_int64(ins, p, sqlite3_column_int64(sel, i)); break;
                case SQLITE_FLOAT: sqlite3_bind_double(ins, p, sqlite3_column_double(sel, i)); break;
                case SQLITE_TEXT: {
                    const unsigned char* text = sqlite3_column_text(sel, i);
                    sqlite3_bind_text64(ins, p, reinterpret_cast<const char*>(text),
                                        sqlite3_column_bytes(sel, i), SQLITE_STATIC, SQLITE_UTF8);
                    break;
                }
                case SQLITE_BLOB:
                    sqlite3_bind_blob64(ins, p, sqlite3_column_blob(sel, i), sqlite3_column_bytes(sel, i),
                                        SQLITE_STATIC);
                    break;
                default: sqlite3_bind_null(ins, p); break;
                }
            }
            if (sqlite3_step(ins) != SQLITE_DONE)
                fail(dst, "insert");
            sqlite3_reset(ins);
            rc = sqlite3_step(sel);
            if (batch >= 1 && n % batch == 0)
                break;
        }
        sqlite3_finalize(ins);
        exec(dst, "COMMIT");
    }
    if (rc != SQLITE_DONE)
        fail(src, "select");
    sqlite3_finalize(sel);
    exec(src, "COMMIT");
    std::printf("%s: %ld rows copied\n", argv[3], n);
    sqlite3_close_v2(src);
    sqlite3_close_v2(dst);
    return 0;
}
