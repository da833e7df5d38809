// Shelfscan: reads the ID3v1, ID3v2 and APE tags and the media facts of the files below a path,
// prints them and stores them in a database; or, with --summary, counts the tags of the .mp3 files.
// Exit codes: 0 the work succeeded (or only help, usage or version was asked for), 1 the work failed
// (also when only some file or folder could not be read or stored), 2 the command line was refused; a
// run stopped by SIGINT or SIGTERM ends by that signal.
#define ZRN_SOURCE_FILE "media/main"
#include "console/ConsoleProgram.h"
#include "console/SecretArguments.h"
#include "console/LeakReport.h"
#include "media/MainArguments.h"
#include "media/MediaInfo.h"
#include "media/ShownText.h"
#include "media/TagCounter.h"
#include "media/TagReader.h"
#include "zrn/DebugMemory.h"
#include "zrn/Exception.h"
#include "zrn/FileStream.h"
#include "zrn/InputStreamReader.h"
#include "zrn/Files.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/StringArray.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

using namespace console;

ExitCode __main(const MainArguments& args)
{
    ZRN_ASSERT(!args.values().isEmpty());
    const String path = args.values()[0];
    const bool directory = Files::isDirectory(path);
    if (!directory && TagWindows::isSpecialFile(path)) {
        TagWindows::reportSpecial(args.errout(), path);
        return exitFailed;
    }
    if (args.summary()) {
        TagCounter counter;
        if (directory)
            TagCounter::readDir(path, counter, args);
        else
            TagCounter::read(path, counter);
        args.output() << L"[" << path << L"] " << counter.toString() << endl;
        return counter.error == 0 ? exitSuccess : exitFailed;
    }
    const String driver = SQLConnection::driverName(args.database());
    int error;
    const String unopened = unopenedSQLiteFile(driver, args.database(), error);
    if (!unopened.isEmpty()) {
        Writer& err = args.errout();
        err << L"Database connection failed. [The database file " << unopened;
        if (error == ENOENT)
            err << L" does not exist; Shelfscan creates no database: make it with media/schema/"
                << TagReader::schemaFor(args.database());
        else
            err << L" cannot be opened: " << systemErrorText(error);
        err << L"]" << endl;
        return exitFailed;
    }
    TagReader reader(args);
    if (!reader.checkTables())
        return exitFailed;
    if (directory)
        reader.readDir(path);
    else
        reader.read(Files::dirname(path), Files::basename(path));
    if (args.database().isEmpty())
        args.output() << L"Nothing was stored: no database was given (--database=STRING stores what is read)"
                      << endl;
    if (reader.signal() != 0) {
        Writer& err = args.errout();
        err << L"Stopped by " << StopSignals::name(reader.signal()) << L": ";
        if (!args.dryrun() && !args.database().isEmpty())
            err << (long long)reader.stored() << (reader.stored() == 1 ? L" file was" : L" files were")
                << L" stored, each whole; ";
        err << L"the rest of the tree was not read" << endl;
    } else if (reader.moved()) {
        // The files stored are in the file the run opened, wherever it is now.
        Writer& err = args.errout();
        err << L"Storing stopped: the database file " << console::sqliteFile(args.database())
            << (reader.replaced() ? L" was replaced by another file" : L" was moved or removed")
            << L" while the run stored; " << (long long)reader.stored()
            << (reader.stored() == 1 ? L" file was" : L" files were") << L" stored, each whole, into ";
        if (reader.movedTo().isEmpty())
            err << L"the file opened at the start, which no name reaches any more";
        else
            err << L"the file opened at the start, now named " << reader.movedTo();
        err << L"; " << (long long)reader.notStored() << L" not stored" << endl;
    } else if (reader.stopped()) {
        Writer& err = args.errout();
        if (!reader.lockCause().isEmpty())
            err << L"The tables could not be written: another connection holds the database [" << reader.lockCause()
                << L"]; storing stopped after " << TagReader::LOCK_WAITS << L" waits for it, for all files together; ";
        else
            err << L"Storing stopped after the failure above: the database takes no more files; ";
        err << (long long)reader.stored() << (reader.stored() == 1 ? L" file was" : L" files were")
            << L" stored, each whole; " << (long long)reader.notStored() << L" not stored" << endl;
    }
    return reader.failed() || reader.signal() != 0 ? exitFailed : exitSuccess;
}

int main(int argc, char** argv)
{
    // The media library allocates and frees large buffers for every file: keep the freed memory for the
    // next file instead of returning it to the system and faulting it in again.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    std::setlocale(LC_ALL, "");
    // Before any thread is made, so that every thread leaves the signals to the watch.
    StopSignals::watch(3000);
    ZRN_INITIALIZE();
    ExitCode code = exitSuccess;
    try {
        // Names and texts that are not valid Unicode show as U+FFFD instead of failing the output.
        ShownEncoder outEncoder, errEncoder;
        FileOutputStream outStream(STDOUT_FILENO), errStream(STDERR_FILENO);
        OutputStreamWriter out(outStream, outEncoder);
        OutputStreamWriter err(errStream, errEncoder);
        ReportScope report(err);
        {
            WatchedWriter errout(err);
            MainArguments args(out, errout);
            const bool parsed = args.parseLine(argc, argv);
            hideSecretArguments(argc, argv, args, {'d'});  // ps shows the secrets masked from here on
            if (parsed) {
                RunFrame frame(out, args, args.verbose());
                // A library that does not load ends the run in the outer handler, without the finish line.
                MediaInfo::initialize();
                code = RunFrame::run(err, [&args] { return __main(args); });
                MediaInfo::cleanup();
                frame.finish(false);
            } else {
                code = parseEnded(errout);
            }
        }
    } catch (Exception* e) {
        const String text = e->toStringAll();
        e->destroy();
        std::fprintf(stderr, "Warning!! Final Exception: %ls\n", shownText(text).data());
        ZRN_CLEANUP();
        return exitFailed;
    }
    // The leak report comes once the writers are gone and the library has unloaded what it loaded.
    cleanupAndReportLeaks();
    StopSignals::endAsSignalled();
    return code;
}
