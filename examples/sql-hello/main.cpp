// The smallest program over the installed library: opens an SQLite database through the SQL layer,
// writes one row, reads it back and prints it.
//   sql-hello DATABASE-FILE
#include "zrn/FileReader.h"
#include "zrn/LibMain.h"
#include "zrn/MultiByte.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLException.h"
#include "zrn/SQLQuery.h"

#include <cstring>
#include <unistd.h>

using namespace ZRN_NS;

// Starts the library, does all its work inside an inner block and only then cleans up, so both
// writers are destroyed before ZRN_CLEANUP runs. The exit code is 2 for a wrong argument count, 1
// when a library exception reaches the catch, and 0 otherwise.
int main(int argc, char** argv)
{
    ZRN_INITIALIZE();
    int code = 0;
    {
        FileWriter out(STDOUT_FILENO, nullptr);
        FileWriter err(STDERR_FILENO, nullptr);
        if (argc != 2) {
            err << L"usage: sql-hello DATABASE-FILE" << endl;
            code = 2;
        } else {
            try {
                SQLConnection conn(L"ZRNSQLite3");
                conn.open(L"DRIVER=ZRNSQLite3;DATABASE=" + __mbstostr(argv[1], std::strlen(argv[1])));
                conn.execute(L"CREATE TABLE IF NOT EXISTS greeting (id INTEGER, text VARCHAR(40))");
                // The table is kept between runs and has no unique key, so each run adds another
                // row with id 1, and every one of them is printed.
                conn.execute(L"INSERT INTO greeting (id, text) VALUES (1, 'Hello from ZRN')");
                SQLQuery query(conn);
                query.execute(L"SELECT id, text FROM greeting ORDER BY id");
                for (query.fetch(); !query.eof(); query.fetch())
                    out << query.fields()[0].asInt32() << L": " << query.fields()[1].asString() << endl;
            } catch (Exception* e) {
                err << e->toStringAll() << endl;
                // Library exceptions are thrown as pointers, so each one is released with destroy
                // once its text has been written.
                e->destroy();
                code = 1;
            }
        }
    }
    ZRN_CLEANUP();
    return code;
}
