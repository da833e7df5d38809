// Rowferry: copies the rows of a list of tables from one database connection into another.
// Exit codes: 0 the work succeeded (or only help, usage or version was asked for), 1 the work
// failed, 2 the command line did not parse.
#define ZRN_SOURCE_FILE "rowferry/main"
#include "rowferry/MainArguments.h"
#include "rowferry/Rowferry.h"
#include "zrn/DateTime.h"
#include "zrn/DebugMemory.h"
#include "zrn/FileReader.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"

#include <clocale>
#include <unistd.h>

namespace {

enum ExitCode { exitSuccess = 0, exitFailed = 1, exitBadCommandLine = 2 };

// Forwards to another writer and remembers whether anything was written, so that a parse that
// printed an error can be told from one that printed the help text.
class WatchedWriter : public Writer {
public:
    explicit WatchedWriter(Writer& target) : __target(target) {}
    Writer& write(const wchar_t* text, size_t count) override
    {
        __used = true;
        __target.write(text, count);
        return *this;
    }
    void flush() override { __target.flush(); }
    bool used() const { return __used; }

private:
    Writer& __target;
    bool __used = false;
};

}  // namespace

ExitCode __main(const MainArguments& args)
{
    const String sourceDriver = SQLConnection::driverName(args.source());
    const String destinationDriver = SQLConnection::driverName(args.destination());
    if (sourceDriver.isEmpty() || destinationDriver.isEmpty()) {
        args.errout() << args.value0() << L": option '--source' or '--destination' is invalid" << endl;
        const wchar_t* which = sourceDriver.isEmpty() && destinationDriver.isEmpty() ? L"options '--source' and '--destination' have"
                               : sourceDriver.isEmpty()                            ? L"option '--source' has"
                                                                                   : L"option '--destination' has";
        args.errout() << args.value0() << L": " << which << L" no DRIVER entry naming the driver (as in DRIVER=ZRNSQLite3;DATABASE=file.db)" << endl;
        args.errout() << args.tryUsage() << endl;
        return exitBadCommandLine;
    }
    Rowferry rowferry(args, sourceDriver, destinationDriver);
    if (rowferry.initialize())
        rowferry.doIt();
    return rowferry.failed() ? exitFailed : exitSuccess;
}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    ZRN_INITIALIZE();
    ExitCode code = exitSuccess;
    {
        FileWriter out(STDOUT_FILENO, nullptr);
        FileWriter err(STDERR_FILENO, nullptr);
#ifdef ZRN_DEBUG
        ZRNDebugSetGlobalReport(&err);
#endif
        {
            WatchedWriter errout(err);
            MainArguments args(out, errout);
            if (args.parse(argc, argv, false)) {
                const String line(L'=', 80);
                const DateTime start = DateTime::getCurrentLocalTime();
                out << L"Start [" << start.toString() << L"]" << endl;
                if (args.verbose())
                    out << L"      [" << args.toString() << L"]" << endl;
                out << line << endl;
                try {
                    code = __main(args);
                } catch (Exception* e) {
                    err << e->toStringAll() << endl;
                    e->destroy();
                    code = exitFailed;
                }
                const DateTime end = DateTime::getCurrentLocalTime();
                out << line << endl;
                out << L"Finish [" << end.toString() << L" " << (end - start).toString() << L"]" << endl;
            } else if (errout.used()) {
                code = exitBadCommandLine;
            }
        }
        // The arguments are gone by now, so the leak list shows only what was really left behind.
#ifdef ZRN_DEBUG
        ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_ALL, &err);
        ZRNDebugSetGlobalReport(nullptr);
#endif
    }
    ZRN_CLEANUP();
    return code;
}
