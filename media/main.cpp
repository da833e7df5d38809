// Shelfscan: reads the ID3v1, ID3v2 and APE tags and the media facts of the files below a path,
// prints them and stores them in a database; or, with --summary, counts the tags of the .mp3 files.
// The exit code is always 0.
#define ZRN_SOURCE_FILE "media/main"
#include "media/MainArguments.h"
#include "media/MediaInfo.h"
#include "media/TagCounter.h"
#include "media/TagReader.h"
#include "zrn/DateTime.h"
#include "zrn/DebugMemory.h"
#include "zrn/Exception.h"
#include "zrn/FileReader.h"
#include "zrn/Files.h"
#include "zrn/LibMain.h"
#include "zrn/StringArray.h"

#include <clocale>
#include <cstdio>
#include <unistd.h>

namespace {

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

void __main(const MainArguments& args)
{
    ZRN_ASSERT(!args.values().isEmpty());
    const String path = args.values()[0];
    if (args.summary()) {
        TagCounter counter;
        if (Files::isDirectory(path))
            TagCounter::readDir(path, counter, args);
        else
            TagCounter::read(path, counter);
        args.output() << L"[" << path << L"] " << counter.toString() << endl;
        return;
    }
    TagReader reader(args);
    if (Files::isDirectory(path))
        reader.readDir(path);
    else
        reader.read(Files::dirname(path), Files::basename(path));
}

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    ZRN_INITIALIZE();
    try {
        FileWriter out(STDOUT_FILENO, nullptr);
        FileWriter err(STDERR_FILENO, nullptr);
        ReportScope report(err);
        {
            MainArguments args(out, err);
            if (args.parse(argc, argv, true)) {
                const String line(L'=', 80);
                out << L"Start [" << DateTime::getCurrentLocalTime().toString() << L"]" << endl;
                if (args.verbose())
                    out << L"      [" << args.toString() << L"]" << endl;
                out << line << endl;
                MediaInfo::initialize();
                try {
                    __main(args);
                } catch (Exception* e) {
                    err << e->toStringAll() << endl;
                    e->destroy();
                }
                MediaInfo::cleanup();
                out << line << endl;
                out << L"Finish [" << DateTime::getCurrentLocalTime().toString() << L"]" << endl;
            }
        }
        // The arguments are gone by now, so the leak list shows only what was really left behind.
        ZRN_DEBUG_ONLY(ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_ALL, &err));
    } catch (Exception* e) {
        const String text = e->toStringAll();
        e->destroy();
        std::fprintf(stderr, "Warning!! Final Exception: %ls\n", text.data());
        ZRN_CLEANUP();
        return 0;
    }
    ZRN_CLEANUP();
    return 0;
}
