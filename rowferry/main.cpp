// Rowferry: copies the rows of a list of tables from one database connection into another.
// Exit codes: 0 the work succeeded (or only help, usage or version was asked for), 1 the work
// failed, 2 the command line was refused.
#define ZRN_SOURCE_FILE "rowferry/main"
#include "console/ConsoleProgram.h"
#include "console/SecretArguments.h"
#include "rowferry/MainArguments.h"
#include "rowferry/Rowferry.h"
#include "zrn/DebugMemory.h"
#include "zrn/FileReader.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"

#include <clocale>
#include <unistd.h>

using namespace console;

ExitCode __main(const MainArguments& args)
{
    if (!namesDrivers(args, {{L"source", args.source()}, {L"destination", args.destination()}}))
        return exitBadCommandLine;
    Rowferry rowferry(args, SQLConnection::driverName(args.source()), SQLConnection::driverName(args.destination()));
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
            const bool parsed = args.parse(argc, argv, false);
            hideSecretArguments(argc, argv);  // ps shows the secrets masked from here on
            if (parsed) {
                RunFrame frame(out, args, args.verbose());
                code = RunFrame::run(err, [&args] { return __main(args); });
                frame.finish(true);
            } else {
                code = parseEnded(errout);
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
