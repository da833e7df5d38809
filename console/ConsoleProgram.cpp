#define ZRN_SOURCE_FILE "console/ConsoleProgram"
#include "console/ConsoleProgram.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/ListedHashMap.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLInterface.h"
#include "zrn/StringArray.h"

#include <unistd.h>

#include <cerrno>

#include <string>

namespace console {

namespace {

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
    const DateTime end = DateTime::getCurrentLocalTime();
    __out << __line << endl;
    __out << L"Finish [" << end.toString();
    if (elapsed)
        __out << L" " << (end - __start).toString();
    __out << L"]" << endl;
}

bool refuseOperand(const Arguments& args, const String& operand, const wchar_t* why)
{
    args.errout() << args.value0() << L": unexpected argument '" << operand << L"': " << why << endl;
    args.errout() << args.tryUsage() << endl;
    return false;
}

bool namesDrivers(const Arguments& args, std::initializer_list<ConnectionOption> options)
{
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

bool isSQLiteDriver(const String& driver)
{
    return driver.startsWith(L"ZRNSQLite3") || driver.startsWith(L"ZRNSQLCipher");
}

String sqliteFile(const String& connStr)
{
    String database, uri;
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
    if (name.length() < 5 || name.compareNoCase(L"file:", 5) != 0)
        return name;
    // file:PATH?query, file://localhost/PATH or file:///PATH, the path percent-encoded.
    if (name.indexOf(L"mode=memory", 0) != (size_t)-1)
        return String();
    String path = name.substring(5);
    const size_t end = path.indexOf(L'?', 0) < path.indexOf(L'#', 0) ? path.indexOf(L'?', 0) : path.indexOf(L'#', 0);
    if (end != (size_t)-1)
        path = path.substring(0, end);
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
        if (c == '%' && i + 2 < bytes.length() && hexValue(bytes.data()[i + 1]) >= 0 &&
            hexValue(bytes.data()[i + 2]) >= 0) {
            decoded += (char)(hexValue(bytes.data()[i + 1]) * 16 + hexValue(bytes.data()[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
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
    error = 0;
    if (!isSQLiteDriver(driver) && !namesSQLiteOdbcDriver(connStr))
        return String();
    const String file = sqliteFile(connStr);
    if (file.isEmpty())
        return String();
    const ByteString path = UTF8Encoder::encode(file);
    if (access(path.data(), F_OK) != 0 || access(path.data(), R_OK) != 0)
        error = errno;
    return error == 0 ? String() : file;
}

String systemErrorText(int error)
{
    SysError* e = ZRN_NEW SysError((unsigned)error);
    const String text = e->SysError::toString();
    e->destroy();
    return text;
}

}  // namespace console
