// Rowferry: copies the rows of a list of tables from one database connection into another.
// Exit codes: 0 the work succeeded (or only help, usage or version was asked for), 1 the work
// failed, 2 the command line was refused; a copy stopped by SIGINT or SIGTERM ends by that signal.
#define ZRN_SOURCE_FILE "rowferry/main"
#include "console/ConsoleProgram.h"
#include "console/SecretArguments.h"
#include "console/LeakReport.h"
#include "rowferry/MainArguments.h"
#include "rowferry/Rowferry.h"
#include "zrn/DebugMemory.h"
#include "zrn/FileReader.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLDriver.h"

#include <clocale>
#include <cstdio>
#include <unistd.h>

using namespace console;

// Loads a side's driver into the pool, where its connection finds it. A driver that does not load is
// reported with its side and the drivers there are.
bool loadsDriver(const MainArguments& args, const String& driver, const wchar_t* side)
{
    try {
        SQLDriver::getDriver(driver);
        return true;
    } catch (SQLDriverException* e) {
        args.errout() << L"The " << side << L" driver " << driver << L" could not be loaded (the drivers: "
                      << SQLDriver::installedDrivers() << L"):" << endl
                      << e->toStringAll() << endl;
        e->destroy();
        return false;
    }
}

ExitCode __main(const MainArguments& args)
{
    const String sourceDriver = SQLConnection::driverName(args.source());
    const String destinationDriver = SQLConnection::driverName(args.destination());
    if (!loadsDriver(args, sourceDriver, L"source") || !loadsDriver(args, destinationDriver, L"destination"))
        return exitFailed;
    Rowferry rowferry(args, sourceDriver, destinationDriver);
    try {
        if (rowferry.initialize())
            rowferry.doIt();
    } catch (RowferryUsageException* e) {
        args.errout() << args.value0() << L": " << e->toString() << endl << args.tryUsage() << endl;
        e->destroy();
        return exitBadCommandLine;
    }
    return rowferry.failed() ? exitFailed : exitSuccess;
}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    // Before any thread is made, so that every thread leaves the signals to the watch.
    StopSignals::watch(3000);
    ZRN_INITIALIZE();
    ExitCode code = exitSuccess;
    try {
        FileWriter out(STDOUT_FILENO, nullptr);
        FileWriter err(STDERR_FILENO, nullptr);
        ReportScope report(err);
        {
            WatchedWriter errout(err);
            MainArguments args(out, errout);
            const bool parsed = args.parseLine(argc, argv);
            hideSecretArguments(argc, argv, args, {'s', 'd'});  // ps shows the secrets masked from here on
            if (parsed) {
                RunFrame frame(out, args, args.verbose());
                code = RunFrame::run(err, [&args] { return __main(args); });
                frame.finish(true);
            } else {
                code = parseEnded(errout);
            }
        }
    } catch (Exception* e) {
        // Standard output that takes nothing (closed, a full disk, a reader gone with SIGPIPE ignored).
        const String text = e->toStringAll();
        e->destroy();
        std::fprintf(stderr, "%ls\n", text.data());
        code = exitFailed;
    }
    // The leak report comes once the writers are gone and the drivers unloaded too.
    cleanupAndReportLeaks();
    StopSignals::endAsSignalled();
    return code;
}
