// Carries the servlet's three entry points from the host. Each one builds a ReportErrorWriter over
// the host's report function and runs the servlet's operation. An Exception* that escapes becomes
// one report line and a false result. In debug builds __initialize opens a dump file beside the
// module that later writers copy to, every entry sends the thread's traces to its writer during
// the call, and __cleanup closes the file. getIniFileName picks an INI path from the configuration
// directory or from beside the module.
#define ZRN_SOURCE_FILE "zrn/HttpServlet"
#include "zrn/HttpServlet.h"

#include "zrn/CharsetEncoder.h"
#include "zrn/FileReader.h"
#include "zrn/Files.h"
#include "zrn/Thread.h"
#include "zrn/__IoSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZRN_NS {

#ifdef ZRN_DEBUG
// The module's dump file, open from __initialize to __cleanup; its writer locks every call.
static XFileWriter* __debugFileOutput = nullptr;
static HANDLE __debugFileHandle = INVALID_HANDLE_VALUE;

// Appended to, never through a link, and readable by its owner alone, as uploaded files are; a
// regular file only, opened without waiting, so that a FIFO in its place cannot hold the host up.
static XFileWriter* openDumpFile(const String& path) {
  int fd;
  do {
    // The open is tried again when a signal interrupts it (EINTR).
    fd = ::open(__sys_path(path).data(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    throw ZRN_NEW IOException(path, (unsigned)errno);
  struct stat st;
  // Once the file is known to be regular, F_SETFL sets the flags to O_APPEND alone, which drops
  // O_NONBLOCK so later writes block as usual.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    throw ZRN_NEW IOException(path, String(L"is not a regular file"));
  }
  // If the writer cannot be built, the descriptor is closed before the exception goes on, so it is
  // not left open.
  try {
    XFileWriter* writer = ZRN_NEW XFileWriter(fd, ZRN_NEW UTF8Encoder(false));
    __debugFileHandle = fd;
    return writer;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

static void closeDumpFile() {
  // The writer goes before the descriptor it writes through, and both are reset, so a second call
  // finds nothing to close.
  delete __debugFileOutput;
  __debugFileOutput = nullptr;
  if (__debugFileHandle != INVALID_HANDLE_VALUE)
    ::close(__debugFileHandle);
  __debugFileHandle = INVALID_HANDLE_VALUE;
}
#endif

ReportErrorWriter::ReportErrorWriter(ReportFunction report, void* hReport, Writer* dump)
    : __report(report), __hReport(hReport), __dump(dump) {}

Writer& ReportErrorWriter::write(const wchar_t* text, size_t count) {
  if (__dump) {
    try {
      // Only Exception* is caught here; it is destroyed because nothing else holds it.
      __dump->write(text, count);
    } catch (Exception* e) {
      e->destroy();
    }
  }
  if (__report)
    __report(__hReport, text, count);
  return *this;
}

HttpServlet::HttpServlet() : __moduleName(nullptr), __configDir(nullptr), __tempDir(nullptr), __pSAPI(nullptr) {}

HttpServlet::~HttpServlet() {}

void HttpServlet::onInitialize() {}

void HttpServlet::onCleanup() {}

namespace {

// The line and its line end in one write, so that the lines of requests served at once stay whole.
void reportException(Writer& out, Exception* e) {
  // e is destroyed once its text is taken, so callers must not touch it after this call.
  String line = e->toStringAll() + L"\n";
  e->destroy();
  out.write(line.data(), line.length());
  out.flush();
}

// Runs the call; an Exception* it throws goes to the report and makes the result false.
template <class F> bool reported(Writer& writer, F call) {
  try {
    call();
    return true;
  } catch (Exception* e) {
    reportException(writer, e);
    return false;
  }
}

#ifdef ZRN_DEBUG
// The call between its "begin" and "end" traces.
template <class F> void traced(const wchar_t* entry, const wchar_t* module, F call) {
  ZRN_TRACE(L"begin %ls [%ls]\n", entry, module);
  call();
  ZRN_TRACE(L"end %ls [%ls]\n", entry, module);
}

// Routes the calling thread's traces to the writer for the life of the object.
class ThreadReport {
public:
  // The thread's earlier writer is kept so that restore or the destructor can put it back.
  explicit ThreadReport(Writer* writer) : __previous(ZRNDebugSetThreadReport(Thread::self(), writer)) {}
  // The writer that was replaced.
  Writer* restore() {
    Writer* replaced = ZRNDebugSetThreadReport(Thread::self(), __previous);
    __restored = true;
    return replaced;
  }
  ~ThreadReport() {
    // The flag keeps the destructor from restoring a second time after restore was called early.
    if (!__restored)
      restore();
  }

private:
  Writer* __previous;
  bool __restored = false;
};
#endif

} // namespace

bool HttpServlet::__initialize(HttpServlet* servlet, const _ZRN_HTTP_SERVLET_CONFIG* config, void* hReport) {
  ZRN_ASSERT(config != NULL && config->pszModuleName != NULL && config->pszModuleName[0] != 0);
  ZRN_ASSERT(config->pSAPI != NULL);
  servlet->__moduleName = config->pszModuleName;
  servlet->__configDir = config->pszConfigDir;
  servlet->__tempDir = config->pszTempDir;
  servlet->__pSAPI = config->pSAPI;
  bool result = true;
#ifdef ZRN_DEBUG
  String module(config->pszModuleName);
  size_t dot = module.lastIndexOf(L'.', 0);
  // Example: "/srv/app.so" writes its dump to "/srv/app.dump.txt", and a name without a dot just
  // gets the suffix.
  String dumpPath = (dot == (size_t)-1 ? module : module.left(dot)) + L".dump.txt";
  try {
    __debugFileOutput = openDumpFile(dumpPath);
  } catch (Exception* e) {
    ZRN_TRACE(L"Warning! dump file create fail. [%ls]: [%ls]\n", dumpPath.data(), e->toString().data());
    e->destroy();
  }
  ReportErrorWriter writer(config->pSAPI->pfnReport, hReport, __debugFileOutput);
  ThreadReport route(&writer);
  result = reported(writer, [&] { traced(L"__initialize", servlet->__moduleName, [&] { servlet->onInitialize(); }); });
  // The route is restored before the dump file may be closed, so traces cannot reach a writer over
  // a closed file.
  route.restore();
  if (!result)
    closeDumpFile();
#else
  ReportErrorWriter writer(config->pSAPI->pfnReport, hReport, nullptr);
  result = reported(writer, [&] { servlet->onInitialize(); });
#endif
  return result;
}

bool HttpServlet::__httpService(HttpServlet* servlet, const _ZRN_HTTP_SERVLET_CONTEXT* context, void* hReport) {
  bool result = true;
#ifdef ZRN_DEBUG
  ReportErrorWriter writer(servlet->__pSAPI->pfnReport, hReport, __debugFileOutput);
  ThreadReport route(&writer);
  const void* position = ZRNDebugGetLastAllocPosition(Thread::self());
  try {
    traced(L"__httpService", servlet->__moduleName, [&] { servlet->onHttpService(context); });
  } catch (Exception* e) {
    // The text is taken first because reportException destroys e.
    String text = e->toStringAll();
    ZRN_TRACE(L"catch __httpService [%ls][%ls]\n", servlet->__moduleName, text.data());
    reportException(writer, e);
    result = false;
  }
  // This runs whether or not the request threw, while traces still go to this writer.
  ZRNDebugDumpThreadMemoryLeak(Thread::self(), position, ZRN_LEAK_ALL, &writer);
#else
  ReportErrorWriter writer(servlet->__pSAPI->pfnReport, hReport, nullptr);
  result = reported(writer, [&] { servlet->onHttpService(context); });
#endif
  return result;
}

bool HttpServlet::__cleanup(HttpServlet* servlet, void* hReport) {
  bool result = true;
#ifdef ZRN_DEBUG
  ReportErrorWriter writer(servlet->__pSAPI->pfnReport, hReport, __debugFileOutput);
  ThreadReport route(&writer);
  result = reported(writer, [&] { traced(L"__cleanup", servlet->__moduleName, [&] { servlet->onCleanup(); }); });
  // The writer replaced should be this one; any other is traced as a failed assertion.
  Writer* oldOutput = route.restore();
  if (oldOutput != &writer)
    ZRN_TRACE(L"Assertion Fail! 'oldOutput == &writer'\n");
  // The dump file closes even when onCleanup threw.
  closeDumpFile();
#else
  ReportErrorWriter writer(servlet->__pSAPI->pfnReport, hReport, nullptr);
  result = reported(writer, [&] { servlet->onCleanup(); });
#endif
  return result;
}

String HttpServlet::getIniFileName(const wchar_t* basename) const {
  ZRN_ASSERT(__moduleName != NULL);
  String module(__moduleName);
  String filename;
  if (basename) {
    ZRN_ASSERT(*basename != 0);
    filename = basename;
  } else {
    String name = Files::basename(module);
    size_t dot = name.lastIndexOf(L'.', 0);
    ZRN_ASSERT(dot != 0);
    // Example: the module "/srv/app.so" gives "app.ini".
    filename = (dot == (size_t)-1 ? name : name.left(dot)) + L".ini";
  }
  // An empty configuration directory counts as none, and a file there wins only when it exists;
  // the path beside the module is returned either way.
  if (__configDir && *__configDir) {
    String dir(__configDir);
    // A '/' is added only when one is missing, so "/etc/zrn" and "/etc/zrn/" give the same path.
    String candidate = (dir.endsWith(L"/") ? dir : dir + L"/") + filename;
    if (Files::exists(candidate))
      return candidate;
  }
  String dir = Files::dirname(module);
  return (dir.endsWith(L"/") ? dir : dir + L"/") + filename;
}

} // namespace ZRN_NS
