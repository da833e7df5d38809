#define ZRN_SOURCE_FILE "console/LeakReport"
#include "console/LeakReport.h"

#include "zrn/CharsetEncoder.h"
#include "zrn/DebugMemory.h"
#include "zrn/LibMain.h"
#include "zrn/Writer.h"

#include <unistd.h>

#include <cerrno>

namespace console {

using namespace ZRN_NS;

#ifdef ZRN_DEBUG
namespace {

// Standard error as UTF-8, holding no block of its own: a writer with its stream and buffer would
// be listed in the report it writes.
class StandardError : public Writer {
public:
    Writer& write(const wchar_t* text, size_t count) override
    {
        const ByteString bytes = UTF8Encoder::encode(text, count);
        for (size_t done = 0; done < bytes.length();) {
            const ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.length() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;  // nowhere left to report to
            done += (size_t)n;
        }
        return *this;
    }
};

}  // namespace
#endif

void cleanupAndReportLeaks()
{
    ZRN_CLEANUP();
#ifdef ZRN_DEBUG
    // A start-up of its own around the report: it loads nothing, so the list holds only what was
    // left from before.
    ZRN_INITIALIZE();
    {
        StandardError err;
        ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_ALL, &err);
    }
    ZRN_CLEANUP();
#endif
}

}  // namespace console
