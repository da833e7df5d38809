// Shared parts of the console programs: a writer that notes whether anything went through it, the
// start and finish lines around the work, a watch that turns SIGINT and SIGTERM into a stop
// request, and checks on connection strings. The work runs inside RunFrame::run, polls
// StopSignals::taken() at safe points, calls acknowledge() once it has stopped, and calls
// endAsSignalled() last. The watcher thread and the work share only the two atomics below, while
// watch() writes the signal set and the grace before the thread starts.
#define ZRN_SOURCE_FILE "console/ConsoleProgram"
#include "console/ConsoleProgram.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/ListedHashMap.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLInterface.h"
#include "zrn/StringArray.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace console {

namespace {

// Gives the value of one hex digit, for example 11 for 'b' or 'B', and -1 for any other character.
int hexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

}  // namespace

Writer& WatchedWriter::write(const wchar_t* text, size_t count)
{
    // This is set before forwarding, so a write that throws, or one of zero characters, still
    // counts as used.
    __used = true;
    __target.write(text, count);
    return *this;
}

void WatchedWriter::flush()
{
    __target.flush();
}

RunFrame::RunFrame(Writer& out, const Arguments& args, bool verbose)
    : __out(out), __line(L'=', 80), __start(DateTime::getCurrentLocalTime())
{
    __out << L"Start [" << __start.toString() << L"]" << endl;
    if (verbose)
        __out << L"      [" << args.toString() << L"]" << endl;
    __out << __line << endl;
}

// Only exceptions thrown as Exception pointers are caught here, and each is destroyed after it is
// written. Any other exception leaves run().
ExitCode RunFrame::run(Writer& err, const std::function<ExitCode()>& work)
{
    try {
        return work();
    } catch (Exception* e) {
        err << e->toStringAll() << endl;
        e->destroy();
        return exitFailed;
    }
}

void RunFrame::finish(bool elapsed)
{
    // The end time is taken before any output, so a slow writer does not add to the time taken.
    const DateTime end = DateTime::getCurrentLocalTime();
    try {
        __out << __line << endl;
        __out << L"Finish [" << end.toString();
        if (elapsed)
            __out << L" " << (end - __start).toString();
        __out << L"]" << endl;
    } catch (Exception* e) {
        // An output nobody reads any more (SIGPIPE ignored): the work's own writes failed it already.
        e->destroy();
    }
}

namespace {

// These are written by the watcher thread (stopSignal) and by the work (stopAcknowledged), and
// read by the other side.
std::atomic<int> stopSignal{0};
std::atomic<bool> stopAcknowledged{false};
sigset_t watchedSignals;
int graceMs = 0;

// Ends the run by the signal as its action would have: the signal is let through on this thread alone.
[[noreturn]] void endNow(int signal)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // The signal is blocked on this thread, so raise leaves it pending here, and the unblock
    // delivers it. That runs the default action, or a handler installed meanwhile. For SIGINT (2)
    // the status is then 130.
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    // A handler that returned without ending the run.
    _exit(128 + signal);
}

void* watchSignals(void*)
{
    int signal = 0;
    // sigwait returns an error number instead of a signal, so it is retried until a signal
    // arrives.
    while (sigwait(&watchedSignals, &signal) != 0) {
    }
    stopSignal = signal;
    // The work's next safe point, looked for every 20 ms within the grace; a second signal ends at once.
    const struct timespec step = {0, 20 * 1000000};
    // Each pass counts as 20 ms even when the wait ends early. With a grace of 0 the loop never
    // runs, and an unacknowledged signal ends the run at once.
    for (int waited = 0; !stopAcknowledged.load() && waited < graceMs; waited += 20) {
        siginfo_t info;
        // sigtimedwait gives a signal number for a second signal and -1 when the step passes.
        const int again = sigtimedwait(&watchedSignals, &info, &step);
        if (again > 0)
            endNow(again);
    }
    if (!stopAcknowledged.load())
        endNow(signal);
    // The signals stay blocked, so without this wait a later signal would stay pending and do
    // nothing.
    for (;;) {
        int again = 0;
        if (sigwait(&watchedSignals, &again) == 0)
            endNow(again);
    }
    return nullptr;
}

}  // namespace

// A signal found ignored is kept out of the set, so it stays unblocked and ignored. The mask is
// set before the thread is created so that the watcher inherits it. Threads created later inherit
// it too, but threads made before this call keep their own mask.
void StopSignals::watch(int graceMilliseconds)
{
    graceMs = graceMilliseconds;
    sigemptyset(&watchedSignals);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaddset(&watchedSignals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &watchedSignals, nullptr);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t watcher;
    if (pthread_create(&watcher, &attributes, watchSignals, nullptr) != 0)
        pthread_sigmask(SIG_UNBLOCK, &watchedSignals, nullptr);  // no watch: the signals act as before
    pthread_attr_destroy(&attributes);
}

int StopSignals::taken()
{
    return stopSignal.load();
}

void StopSignals::acknowledge()
{
    stopAcknowledged = true;
}

// This calls endNow on the caller's thread, where the signals are blocked too, so the signal is
// delivered there.
void StopSignals::endAsSignalled()
{
    // A signal the work never stopped for (it came during the last commit, or after it) found nothing
    // left to stop: the run ends as it would have.
    const int signal = stopSignal.load();
    if (signal != 0 && stopAcknowledged.load())
        endNow(signal);
}

const wchar_t* StopSignals::name(int signal)
{
    // Any other number gives "a signal".
    return signal == SIGINT ? L"SIGINT" : signal == SIGTERM ? L"SIGTERM" : L"a signal";
}

bool refuseOperand(const Arguments& args, const String& operand, const wchar_t* why)
{
    args.errout() << args.value0() << L": unexpected argument '" << Arguments::shown(operand) << L"': " << why << endl;
    args.errout() << args.tryUsage() << endl;
    return false;
}

bool namesDrivers(const Arguments& args, std::initializer_list<ConnectionOption> options)
{
    // Two lists are built: all options joined by " or ", and those without a driver joined by "
    // and ". For example, if --source and --destination are given and only --destination lacks a
    // driver, it prints "option '--source' or '--destination' is invalid", then "option
    // '--destination' has no DRIVER entry". An empty list gives true.
    String lacking, all;
    size_t count = 0;
    for (const ConnectionOption& option : options) {
        const String shown = String(L"'--") + option.name + L"'";
        all = all.isEmpty() ? shown : all + L" or " + shown;
        if (!SQLConnection::driverName(option.value).isEmpty())
            continue;
        lacking = lacking.isEmpty() ? shown : lacking + L" and " + shown;
        ++count;
    }
    if (count == 0)
        return true;
    Writer& err = args.errout();
    err << args.value0() << L": option " << all << L" is invalid" << endl;
    err << args.value0() << (count > 1 ? L": options " : L": option ") << lacking << (count > 1 ? L" have" : L" has")
        << L" no DRIVER entry naming the driver (as in DRIVER=ZRNSQLite3;DATABASE=file.db)" << endl;
    err << args.tryUsage() << endl;
    return false;
}

// Whether the PostgreSQL plug-in hands the string to libpq as a keyword list: none of its entries
// (split at every ';') is one of the plug-in's own (USER, PASSWORD, SERVER, PORT, DATABASE) or a URI.
// libpq refuses a keyword it does not take, so a list that connects left none out.
static bool isLibpqKeywordList(const String& connStr)
{
    StringArray entries(0);
    connStr.split(L';', entries, (size_t)-1);
    for (size_t i = 0; i < entries.size(); ++i) {
        const String entry = entries[i].trim();
        if (entry.compareNoCase(L"postgresql://", 13) == 0 || entry.compareNoCase(L"postgres://", 11) == 0)
            return false;
        const size_t eq = entry.indexOf(L'=', 0);
        // An entry without '=' gives an empty key, which matches none of the plug-in's own keys.
        // "user=x" becomes USER and makes the string not a keyword list.
        const String key = eq == (size_t)-1 ? String() : entry.substring(0, eq).trim().toUpperCase();
        for (const wchar_t* own : {L"USER", L"PASSWORD", L"SERVER", L"PORT", L"DATABASE"}) {
            if (key == String(own))
                return false;
        }
    }
    return true;
}

void warnUnknownKeys(Writer& err, const wchar_t* side, const String& connStr)
{
    const String driver = SQLConnection::driverName(connStr);
    if (driver == String(L"ZRNODBC"))
        return;
    const std::vector<String> unknown = SQLConnection::unknownKeys(connStr, driver);
    // For PostgreSQL keyword lists, the keys unknownKeys reports are libpq's own, so no warning is
    // given.
    if (unknown.empty() || (driver == String(L"ZRNPostgreSQL") && isLibpqKeywordList(connStr)))
        return;
    err << L"Warning: the " << side << L" driver " << driver << L" does not take "
        << (unknown.size() == 1 ? L"the key " : L"the keys ");
    for (size_t i = 0; i < unknown.size(); ++i)
        err << (i ? L", " : L"") << unknown[i];
    err << L" and left " << (unknown.size() == 1 ? L"it" : L"them") << L" out; it takes DRIVER";
    for (const char* key : SQLConnection::takenKeys(driver))
        err << L", " << std::wstring(key, key + std::strlen(key)).c_str();
    err << endl;
}

bool isSQLiteDriver(const String& driver)
{
    // This is a prefix match, so longer driver names that start with these count too.
    return driver.startsWith(L"ZRNSQLite3") || driver.startsWith(L"ZRNSQLCipher");
}

String sqliteFile(const String& connStr)
{
    String database, uri;
    // ODBC strings are split here by the ODBC rules; other drivers go through the plug-in's own
    // splitter on the UTF-8 bytes.
    if (SQLConnection::driverName(connStr) == String(L"ZRNODBC")) {
        StringArray entries(0);
        connStr.split(L';', entries, (size_t)-1);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t eq = entries[i].indexOf(L'=', 0);
            if (eq == (size_t)-1)
                continue;
            const String key = entries[i].substring(0, eq).trim().toUpperCase();
            String value = entries[i].substring(eq + 1).trim();
            // An ODBC value may stand in braces.
            if (value.length() >= 2 && value.startsWith(L"{") && value.endsWith(L"}"))
                value = value.substring((size_t)1, value.length() - 1);
            if (key == String(L"DATABASE"))
                database = value;
            else if (key == String(L"URI"))
                uri = value;
        }
    } else {
        // The entries as the SQLite plug-in reads them: a brace is part of the name there.
        ByteString bytes;
        try {
            bytes = UTF8Encoder::encode(connStr);
        } catch (Exception* e) {
            // The connection refuses such a string before the driver sees it.
            e->destroy();
            return String();
        }
        ListedByteStringToByteStringMap map(21);
        SQL::Connection::splitConnStr(bytes.data(), bytes.length(), map);
        for (const char* key : {"DATABASE", "URI"}) {
            auto it = map.find(ByteString(key));
            if (it != map.end())
                (key[0] == 'D' ? database : uri) = UTF8Decoder::decode((*it).value.data(), (*it).value.length());
        }
    }
    String name = database.isEmpty() ? uri : database;
    if (name.isEmpty() || name == String(L":memory:"))
        return String();
    // A name that does not start with "file:", in any case, is the file itself.
    if (name.length() < 5 || name.compareNoCase(L"file:", 5) != 0)
        return name;
    // file:PATH?query, file://localhost/PATH or file:///PATH, the path percent-encoded; a query
    // parameter mode=memory (parameters end at '&', the query at '#') makes it an in-memory database.
    String path = name.substring(5);
    // indexOf gives (size_t)-1 when there is no match, so the smaller index is whichever character
    // is present. For "file:data.db?mode=ro#x" the path is "data.db?mode=ro#x", end is 7 at '?',
    // and the result is "data.db".
    const size_t end = path.indexOf(L'?', 0) < path.indexOf(L'#', 0) ? path.indexOf(L'?', 0) : path.indexOf(L'#', 0);
    if (end != (size_t)-1 && path[end] == L'?') {
        const size_t fragment = path.indexOf(L'#', end);
        StringArray params(0);
        path.substring(end + 1, fragment == (size_t)-1 ? path.length() : fragment).split(L'&', params, (size_t)-1);
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i] == String(L"mode=memory"))
                return String();
        }
    }
    if (end != (size_t)-1)
        path = path.substring(0, end);
    // "//localhost/tmp/a.db" keeps "/tmp/a.db" from the slash at index 11. "///tmp/a.db" finds the
    // slash at index 2. An authority with no slash after it leaves an empty path.
    if (path.startsWith(L"//")) {
        const size_t slash = path.indexOf(L'/', 2);
        path = slash == (size_t)-1 ? String() : path.substring(slash);
    }
    if (path.isEmpty() || path == String(L":memory:"))
        return String();
    ByteString bytes = UTF8Encoder::encode(path);
    std::string decoded;
    for (size_t i = 0; i < bytes.length(); ++i) {
        const char c = bytes.data()[i];
        // Only '%' followed by two hex digits is decoded, so "%20" becomes a space, while a lone
        // '%' or "%zz" stays as it is.
        if (c == '%' && i + 2 < bytes.length() && hexValue(bytes.data()[i + 1]) >= 0 &&
            hexValue(bytes.data()[i + 2]) >= 0) {
            decoded += (char)(hexValue(bytes.data()[i + 1]) * 16 + hexValue(bytes.data()[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    // If the decoded bytes make the UTF-8 decoder throw, the path is returned still
    // percent-encoded.
    try {
        return UTF8Decoder::decode(decoded.data(), decoded.size());
    } catch (Exception* e) {
        e->destroy();
        return path;
    }
}

bool namesSQLiteOdbcDriver(const String& connStr)
{
    if (SQLConnection::driverName(connStr) != String(L"ZRNODBC"))
        return false;
    StringArray entries(0);
    connStr.split(L';', entries, (size_t)-1);
    // The first DRIVER entry other than the plug-in's own decides, matched in any case. For
    // "DRIVER=ZRNODBC;DRIVER={SQLite3 ODBC Driver}", the second entry holds SQLITE.
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t eq = entries[i].indexOf(L'=', 0);
        if (eq == (size_t)-1 || entries[i].substring(0, eq).trim().toUpperCase() != String(L"DRIVER"))
            continue;
        // DRIVER=ZRNODBC names the plug-in, which passes on the string without it.
        const String value = entries[i].substring(eq + 1).trim().toUpperCase();
        if (value != String(L"ZRNODBC") && value != String(L"ZRNODBCD"))
            return value.indexOf(L"SQLITE", 0) != (size_t)-1;
    }
    return false;
}

String unopenedSQLiteFile(const String& driver, const String& connStr, int& error)
{
    // error is reset first, so a caller sees 0 whenever the result is empty.
    error = 0;
    if (!isSQLiteDriver(driver) && !namesSQLiteOdbcDriver(connStr))
        return String();
    const String file = sqliteFile(connStr);
    if (file.isEmpty())
        return String();
    const ByteString path = UTF8Encoder::encode(file);
    // errno is the one from whichever check failed, existence first. A relative path is checked
    // against the current directory.
    if (access(path.data(), F_OK) != 0 || access(path.data(), R_OK) != 0)
        error = errno;
    return error == 0 ? String() : file;
}

bool sqliteCannotWrite(SQLConnection& connection)
{
    SQL::Connection* handle = connection.handle();
    if (!handle || handle->errorCode() != SQL::eServerError)
        return false;
    // An extended result code keeps its primary code in the low byte, so its variants match too. A
    // connection with no handle, or one that failed without a server error, gives false.
    const int code = (int)handle->errorNative() & 0xff;
    return code == 8 || code == 14;
}

const wchar_t* const kSQLiteWritable =
    L"make the database file writable for this user, and its folder (SQLite writes its journal there)";

String systemErrorText(int error)
{
    // The exception is made only for its text and destroyed once the text is copied.
    SysError* e = ZRN_NEW SysError((unsigned)error);
    const String text = e->SysError::toString();
    e->destroy();
    return text;
}

}  // namespace console
