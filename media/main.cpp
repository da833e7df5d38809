// Shelfscan: reads the ID3v1, ID3v2 and APE tags and the media facts of the files below a path,
// prints them and stores them in a database; or, with --summary, counts the tags of the .mp3 files.
// Exit codes: 0 the work succeeded (or only help, usage or version was asked for), 1 the work failed
// (also when only some file or folder could not be read or stored), 2 the command line did not parse.
#define ZRN_SOURCE_FILE "media/main"
#include "media/MainArguments.h"
#include "media/MediaInfo.h"
#include "media/ShownText.h"
#include "media/TagCounter.h"
#include "media/TagReader.h"
#include "zrn/DateTime.h"
#include "zrn/DebugMemory.h"
#include "zrn/Exception.h"
#include "zrn/FileStream.h"
#include "zrn/InputStreamReader.h"
#include "zrn/Files.h"
#include "zrn/LibMain.h"
#include "zrn/StringArray.h"

#include <clocale>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

enum ExitCode { exitSuccess = 0, exitFailed = 1, exitBadCommandLine = 2 };

// Passes text on to another writer and remembers that some came, so that a parse that reported an
// error can be told from one that printed help, usage or version.
class ErrorWatch : public Writer {
public:
    explicit ErrorWatch(Writer& target) : __target(target) {}
    Writer& write(const wchar_t* text, size_t count) override
    {
        __written = true;
        __target.write(text, count);
        return *this;
    }
    void flush() override { __target.flush(); }
    bool written() const { return __written; }

private:
    Writer& __target;
    bool __written = false;
};

// Makes the error writer the global debug report for its lifetime (debug variants).
class ReportScope {
public:
    explicit ReportScope(Writer& err)
    {
        ZRN_DEBUG_ONLY(ZRNDebugSetGlobalReport(&err));
        (void)err;
    }
    ~ReportScope() { ZRN_DEBUG_ONLY(ZRNDebugSetGlobalReport(nullptr)); }
};

}  // namespace

ExitCode __main(const MainArguments& args)
{
    ZRN_ASSERT(!args.values().isEmpty());
    const String path = args.values()[0];
    const bool directory = Files::isDirectory(path);
    if (!directory && TagWindows::isSpecialFile(path)) {
        args.errout() << L"Not a regular file, not read [" << path << L"]" << endl;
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
    TagReader reader(args);
    if (directory)
        reader.readDir(path);
    else
        reader.read(Files::dirname(path), Files::basename(path));
    return reader.failed() ? exitFailed : exitSuccess;
}

int main(int argc, char** argv)
{
    // The media library allocates and frees large buffers for every file: keep the freed memory for the
    // next file instead of returning it to the system and faulting it in again.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    std::setlocale(LC_ALL, "");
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
            ErrorWatch errout(err);
            MainArguments args(out, errout);
            if (args.parse(argc, argv, true)) {
                const String line(L'=', 80);
                out << L"Start [" << DateTime::getCurrentLocalTime().toString() << L"]" << endl;
                if (args.verbose())
                    out << L"      [" << args.toString() << L"]" << endl;
                out << line << endl;
                MediaInfo::initialize();
                try {
                    code = __main(args);
                } catch (Exception* e) {
                    err << e->toStringAll() << endl;
                    e->destroy();
                    code = exitFailed;
                }
                MediaInfo::cleanup();
                out << line << endl;
                out << L"Finish [" << DateTime::getCurrentLocalTime().toString() << L"]" << endl;
            } else if (errout.written()) {
                code = exitBadCommandLine;
            }
        }
        // The arguments are gone by now, so the leak list shows only what was really left behind.
        ZRN_DEBUG_ONLY(ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_ALL, &err));
    } catch (Exception* e) {
        const String text = e->toStringAll();
        e->destroy();
        std::fprintf(stderr, "Warning!! Final Exception: %ls\n", shownText(text).data());
        ZRN_CLEANUP();
        return exitFailed;
    }
    ZRN_CLEANUP();
    return code;
}
