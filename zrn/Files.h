// File-system utilities: tests, times, renames, directories, paths and whole-file reads.
#pragma once
#include <cstdint>
#include "zrn/Config.h"
#include "zrn/String.h"

namespace ZRN_NS {

class DateTime;
class InputStream;
class OutputStream;
class CharsetDecoder;

class ZRN_EXPORT Files {
public:
    static bool access(const String& path, int mode);
    static bool exists(const String& path);
    static bool isDirectory(const String& path);
    // True for a regular file (a link counts by its target); false for anything else or nothing.
    static bool isFile(const String& path);
    // Times in seconds since 1970-01-01 UTC; ctime is the creation time where the system keeps one.
    static bool time(const String& path, int64_t* atime, int64_t* mtime, int64_t* ctime);
    static DateTime mtime(const String& path);
    static size_t size(const String& path);
    // Never replaces an existing newPath.
    static void rename(const String& oldPath, const String& newPath);
    static void remove(const String& path);
    static void unlink(const String& path);
    static void chdir(const String& path);
    static String getcwd();
    static void mkdir(const String& path, int mode);
    static void rmdir(const String& path);

    static String basename(const String& path);
    static String dirname(const String& path);
    static wchar_t delimiter(const String& path);
    static String filename(const String& dir, const String& name);
    static String temppath();
    static String realpath(const String& path);
    static String unixpath(const String& path);
    static bool isAbsPath(const String& path);

    static ByteString readBytes(InputStream& in, size_t n);
    static ByteString readBytes(const String& path, size_t n);
    static String readText(const String& path);
    static String readText(const String& path, CharsetDecoder& decoder);
    static size_t copy(InputStream& in, OutputStream& out);

private:
    Files();
};

} // namespace ZRN_NS
