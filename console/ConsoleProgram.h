// What the two console programs do alike: their exit codes, the watch on the error writer that tells a
// refused command line from printed help, the start and finish lines around the work, and the
// refusals of a connection string that names no driver or an SQLite file that is not there.
#pragma once

#include "zrn/Arguments.h"
#include "zrn/DateTime.h"
#include "zrn/DebugMemory.h"
#include "zrn/LibMain.h"
#include "zrn/String.h"
#include "zrn/Writer.h"

#include <functional>
#include <initializer_list>

namespace ZRN_NS {
class SQLConnection;
}

namespace console {

using namespace ZRN_NS;

// 0 the work succeeded (or only help, usage or version was asked for), 1 the work failed, 2 the
// command line was refused.
enum ExitCode { exitSuccess = 0, exitFailed = 1, exitBadCommandLine = 2 };

// Forwards to another writer and remembers whether anything was written, so that a parse that
// printed an error can be told from one that printed the help text.
class WatchedWriter : public Writer {
public:
    explicit WatchedWriter(Writer& target) : __target(target) {}
    Writer& write(const wchar_t* text, size_t count) override;
    void flush() override;
    bool used() const { return __used; }

private:
    Writer& __target;
    bool __used = false;
};

// The exit code of a parse that ended the program: 2 when it wrote on the watched error writer.
inline ExitCode parseEnded(const WatchedWriter& errout) { return errout.used() ? exitBadCommandLine : exitSuccess; }

// Makes the error writer the global debug report for its lifetime (debug variants), also when an
// exception leaves the writers' scope.
class ReportScope {
public:
    explicit ReportScope(Writer& err)
    {
        ZRN_DEBUG_ONLY(ZRNDebugSetGlobalReport(&err));
        (void)err;
    }
    ~ReportScope() { ZRN_DEBUG_ONLY(ZRNDebugSetGlobalReport(nullptr)); }
};

// The lines around a program's work: "Start [time]", in verbose mode the arguments, and a line of '='
// when built; the '=' line and "Finish [time]" (with the time taken when asked) from finish().
class RunFrame {
public:
    RunFrame(Writer& out, const Arguments& args, bool verbose);
    // The work inside a handler: an exception that escapes it is written with its causes on the
    // error writer and fails the run.
    static ExitCode run(Writer& err, const std::function<ExitCode()>& work);
    void finish(bool elapsed);

private:
    Writer& __out;
    const String __line;
    const DateTime __start;
};

// SIGINT and SIGTERM asking a run to stop. From watch() on they wait, blocked in every thread, for a
// thread of their own, which notes the first: the work stops at its next safe point (between rows,
// between files), says what it left, and the program ends by that signal (endAsSignalled, exit status
// 128 + its number). Where the work reaches no such point within the grace given to watch() (a statement
// that waits, an output nobody reads), and at a second signal, the signal ends the run at once as it
// would have without the watch (through the handler installed meanwhile, if any). A signal the work
// never stopped for (it came during the last commit, or after it) ends nothing: the run ends as it would
// have. A signal ignored when the program started stays ignored.
class StopSignals {
public:
    static void watch(int graceMilliseconds);
    // The signal that asked the run to stop, 0 for none.
    static int taken();
    // The work has stopped for the signal taken: the grace no longer ends the run.
    static void acknowledge();
    // Ends the process by the signal taken, through its action (a handler that removes what the run
    // made, then the default action); returns when none was taken, and when the work never stopped for
    // it (acknowledge): it came when nothing was left to stop, and the run ends as it would have.
    static void endAsSignalled();
    // "SIGINT", "SIGTERM".
    static const wchar_t* name(int signal);
};

// Refuses an operand the program does not take: writes "unexpected argument '<operand>': <why>" after
// the program's name and the try-usage text on the arguments' error writer, and returns false.
bool refuseOperand(const Arguments& args, const String& operand, const wchar_t* why);

// A connection string given with an option, as its driver is needed.
struct ConnectionOption {
    const wchar_t* name;  // without the dashes
    const String& value;
};

// The driver of each connection string (its DRIVER entry, SQLConnection::driverName). When one names
// none, writes on the arguments' error writer which option lacks it and the try-usage text, and returns
// false: the command line is refused.
bool namesDrivers(const Arguments& args, std::initializer_list<ConnectionOption> options);

// After an open that succeeded: a warning line on err naming the keys of connStr that its driver does
// not take and leaves out (SQLConnection::unknownKeys), beside the keys it takes, for the side named
// ("source", "destination", "database"); never a value. Nothing when the driver takes every key, and
// for ZRNODBC, whose keys are the ODBC driver's own.
void warnUnknownKeys(Writer& err, const wchar_t* side, const String& connStr);

// True for the drivers that open a database file of their own (SQLite and SQLCipher).
bool isSQLiteDriver(const String& driver);

// The file an SQLite connection string names (DATABASE=, or the path of a URI=file:...), empty when it
// names none or an in-memory database.
String sqliteFile(const String& connStr);

// Whether an ODBC connection string's DRIVER names an SQLite ODBC driver (its name holds "SQLite"),
// beside a DRIVER=ZRNODBC entry too.
bool namesSQLiteOdbcDriver(const String& connStr);

// The file of an SQLite connection string, or of an ODBC one naming an SQLite ODBC driver, when that
// file cannot be opened, with the system's errno in error: ENOENT where it does not exist (opening it
// would create an empty database), EACCES where it or a folder on its path is closed to the user; else
// empty.
String unopenedSQLiteFile(const String& driver, const String& connStr, int& error);

// Whether the last failure on a connection to SQLite (natively, or through the SQLite ODBC driver, which
// gives SQLite's code as the native one) is SQLite's READONLY or CANTOPEN: the user may not write the
// database file or its folder, where SQLite writes its journal, and in WAL mode its -wal and -shm files
// even to read.
bool sqliteCannotWrite(SQLConnection& connection);

// What to change then, for a database the program writes.
extern const wchar_t* const kSQLiteWritable;

// The system's text of an errno and its number, as the library's exceptions show them:
// "Permission denied (errno=13)".
String systemErrorText(int error);

}  // namespace console
