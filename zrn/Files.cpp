// Implements the static Files helpers over POSIX calls. These cover existence and metadata tests
// through access, stat and statx, renaming that never overwrites, directory changes, and
// string-only path splitting and joining on '/'. They also cover full-path resolution that works
// for names that do not exist yet, and reading whole files into bytes or text. Each path goes
// through __sys_path before a system call and comes back through __from_sys. Most failures throw
// an IOException carrying the errno and the path, while access, exists, isFile and time report
// failure as false.
#define ZRN_SOURCE_FILE "zrn/Files"
#include "zrn/Files.h"
#include "zrn/__IoSupport.h"
#include "zrn/File.h"
#include "zrn/FileReader.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/StringWriter.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/Buffer.h"
#include "zrn/DateTime.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>


namespace ZRN_NS {

bool Files::access(const String& _path, int mode)
{
    ZRN_ASSERT(_path.length() > 0);
    // Bit 4 asks for read, bit 2 for write and 6 for both; any other value, including 0, only
    // tests that the path exists, so mode 7 becomes R_OK|W_OK and mode 1 becomes F_OK.
    int m = F_OK;
    if ((mode & 6) == 6)
        m = R_OK | W_OK;
    else if (mode & 2)
        m = W_OK;
    else if (mode & 4)
        m = R_OK;
    ByteString p = __sys_path(_path);
    return ::access(p.data(), m) == 0;
}

bool Files::exists(const String& _path)
{
    // Mode 0 maps to F_OK, so this is a plain existence test; a path that the process cannot
    // search through also gives false.
    return access(_path, 0);
}

bool Files::isDirectory(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    struct stat st;
    // Unlike isFile, a missing path throws here instead of giving false.
    if (stat(__sys_path(_path).data(), &st) != 0)
        throw ZRN_NEW IOException(_path, (unsigned)errno);
    return S_ISDIR(st.st_mode);
}

bool Files::isFile(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts as a file and a broken link
    // does not.
    return stat(__sys_path(_path).data(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Files::time(const String& _path, int64_t* atime, int64_t* mtime, int64_t* ctime)
{
    ZRN_ASSERT(_path.length() > 0);
    struct statx sx;
    // Asks for the birth time as well; the kernel sets STATX_BTIME in stx_mask only when the file
    // system supplied it. Only whole seconds from tv_sec are stored, and the nanoseconds are
    // dropped.
    if (statx(AT_FDCWD, __sys_path(_path).data(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    if (atime)
        *atime = sx.stx_atime.tv_sec;
    if (mtime)
        *mtime = sx.stx_mtime.tv_sec;
    // Without a birth time the change time is the nearest creation time.
    if (ctime)
        *ctime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    return true;
}

DateTime Files::mtime(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    struct stat st;
    if (stat(__sys_path(_path).data(), &st) != 0)
        throw ZRN_NEW IOException(_path, (unsigned)errno);
    // st_mtime is in whole seconds, so the fraction of a second is not passed on.
    return DateTime((long long)st.st_mtime);
}

size_t Files::size(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    struct stat st;
    if (stat(__sys_path(_path).data(), &st) != 0)
        throw ZRN_NEW IOException(_path, (unsigned)errno);
    return (size_t)st.st_size;
}

void Files::rename(const String& oldPath, const String& newPath)
{
    ZRN_ASSERT(oldPath.length() > 0);
    ZRN_ASSERT(newPath.length() > 0);
    ByteString from = __sys_path(oldPath), to = __sys_path(newPath);
    // An existing target is never replaced.
    if (renameat2(AT_FDCWD, from.data(), AT_FDCWD, to.data(), RENAME_NOREPLACE) == 0)
        return;
    int err = errno;
    // EINVAL or ENOSYS means the kernel or the file system does not support the flag.
    if (err == EINVAL || err == ENOSYS) {
        // File systems without the flag: rename only when the new name is free.
        struct stat st;
        // lstat is used so that a target that is itself a symbolic link, even a broken one, counts
        // as taken.
        if (lstat(to.data(), &st) == 0)
            err = EEXIST;
        else if (::rename(from.data(), to.data()) == 0)
            return;
        else
            err = errno;
    }
    // The message names both paths joined by "==>", with the errno from whichever step failed.
    throw ZRN_NEW IOException(oldPath + L"==>" + newPath, (unsigned)err);
}

void Files::remove(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    // unlink removes names other than directories; a directory fails with an error and needs
    // rmdir.
    if (::unlink(__sys_path(_path).data()) != 0)
        throw ZRN_NEW IOException(_path, (unsigned)errno);
}

void Files::unlink(const String& _path)
{
    remove(_path);
}

void Files::chdir(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    if (::chdir(__sys_path(_path).data()) != 0)
        throw ZRN_NEW IOException(_path, (unsigned)errno);
}

String Files::getcwd()
{
    // One byte more than PATH_MAX; a longer working directory makes getcwd fail, and its errno is
    // thrown.
    char buf[PATH_MAX + 1];
    if (!::getcwd(buf, sizeof buf))
        throw ZRN_NEW IOException(String(L"_wgetcwd", (size_t)-1), (unsigned)errno);
    return __from_sys(buf);
}

void Files::mkdir(const String& _path, int /*mode*/)
{
    ZRN_ASSERT(_path.length() > 0);
    // Created with permissions 0777, which the process umask narrows.
    if (::mkdir(__sys_path(_path).data(), 0777) != 0)
        throw ZRN_NEW IOException(_path, (unsigned)errno);
}

void Files::rmdir(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    if (::rmdir(__sys_path(_path).data()) != 0)
        throw ZRN_NEW IOException(_path, (unsigned)errno);
}

// The position just after the last '/', or NULL when the _path has none.
static const wchar_t* __after_last_delimiter(const String& _path)
{
    // Scans backward from the end so that the last slash wins; the pointer may be the end of the
    // string, as for "dir/", while "a/b/c" gives a pointer to "c".
    for (const wchar_t* p = _path.data() + _path.length(); p > _path.data(); --p)
        if (p[-1] == L'/')
            return p;
    return NULL;
}

String Files::basename(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    const wchar_t* p = __after_last_delimiter(_path);
    // "a/b/c" gives "c", "dir/" gives an empty name, and a path without a slash is returned whole.
    return p ? String(p, _path.data() + _path.length()) : _path;
}

String Files::dirname(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    const wchar_t* p = __after_last_delimiter(_path);
    // The result keeps its trailing slash: "/x" gives "/", "a/b/c" gives "a/b/", and a bare name
    // gives "./".
    return p ? String(_path.data(), p) : String(L"./", (size_t)-1);
}

wchar_t Files::delimiter(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    (void)_path;  // only '/' separates here
    return L'/';
}

String Files::filename(const String& dir, const String& name)
{
    ZRN_ASSERT(!name.isEmpty());
    // An empty dir yields the name alone, and a slash is added only when dir lacks one, so
    // ("/tmp/", "a") and ("/tmp", "a") both give "/tmp/a".
    if (dir.isEmpty())
        return name;
    if (dir.endsWith(L"/"))
        return dir + name;
    return dir + L"/" + name;
}

String Files::temppath()
{
    String path;
    // The first of these variables with a non-empty value wins, in this order; /tmp is used when
    // none is set.
    static const char* const vars[] = {"TMP", "TEMP", "TMPDIR"};
    for (const char* v : vars) {
        const char* value = getenv(v);
        if (value && *value) {
            path = __from_sys(value);
            break;
        }
    }
    if (path.isEmpty())
        path = String(L"/tmp", (size_t)-1);
    // A chosen directory that does not exist falls back to the working directory, and the result
    // always ends in '/', so "." becomes "./".
    if (!exists(path))
        path = String(L".", (size_t)-1);
    return path.endsWith(L"/") ? path : path + L"/";
}

// The names between the slashes of a path (empty ones dropped).
static std::vector<std::string> __names(const std::string& path)
{
    std::vector<std::string> names;
    // at runs to one past the end so that a last name without a trailing slash is still taken; the
    // empty pieces from leading, repeated or trailing slashes are skipped, so "//a//b/" gives a
    // and b.
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at)
            names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return names;
}

// The full name of a path that does not exist (yet): its longest existing leading part resolved by
// the system, the rest joined to it with "." dropped and ".." taking back one name.
static std::string __full_name(const std::string& path)
{
    std::string absolute = path;
    // A relative path is first made absolute from the working directory; getcwd with NULL
    // allocates the buffer, which is freed after use.
    if (absolute.empty() || absolute[0] != '/') {
        char* cwd = ::getcwd(NULL, 0);
        if (!cwd)
            return std::string();
        absolute = std::string(cwd) + "/" + absolute;
        free(cwd);
    }
    std::vector<std::string> names = __names(absolute);
    // The longest leading part the system can resolve ("/" always can).
    size_t known = names.size();
    std::string base;
    // Each pass drops one trailing name until realpath succeeds; at known 0 the prefix is "/", and
    // if even that fails, the empty result signals failure.
    for (;; --known) {
        std::string prefix;
        for (size_t i = 0; i < known; ++i)
            prefix += "/" + names[i];
        char* full = ::realpath(prefix.empty() ? "/" : prefix.c_str(), NULL);
        if (full) {
            base = full;
            free(full);
            break;
        }
        if (known == 0)
            return std::string();
    }
    std::vector<std::string> result = __names(base);
    // The unresolved names are applied as text to the resolved base: with working directory
    // /home/u and path "x/../y/z" where x is missing, /home/u resolves with known 2, then x is
    // added, ".." removes it, and y and z give /home/u/y/z.
    for (size_t i = known; i < names.size(); ++i) {
        if (names[i] == "..") {
            if (!result.empty())
                result.pop_back();
        } else if (names[i] != ".") {
            result.push_back(names[i]);
        }
    }
    std::string full;
    for (const std::string& name : result)
        full += "/" + name;
    // An empty list, as when ".." climbs past the root, stands for the root "/".
    return full.empty() ? std::string("/") : full;
}

String Files::realpath(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    ByteString sys = __sys_path(_path);
    char* full = ::realpath(sys.data(), NULL);
    if (full) {
        String s = __from_sys(full);
        free(full);
        return s;
    }
    int err = errno;
    // A full path name needs no file: a missing last part (or missing folders) still has one.
    if (err == ENOENT) {
        std::string name = __full_name(std::string(sys.data(), sys.length()));
        if (!name.empty())
            return __from_sys(name.data(), name.size());
    }
    throw ZRN_NEW IOException(_path, (unsigned)err);
}

String Files::unixpath(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    size_t n = _path.length();
    if (n == 0)
        return _path;
    CharBuffer* buf = __newBuffer<wchar_t>(n);
    wchar_t* d = buf->data();
    for (size_t i = 0; i < n; ++i)
        d[i] = _path[i] == L'\\' ? L'/' : _path[i];
    d[n] = L'\0';
    buf->__dataLength = n;
    String s(buf);
    buf->release();
    return s;
}

bool Files::isAbsPath(const String& _path)
{
    ZRN_ASSERT(_path.length() > 0);
    // Only a leading '/' counts as absolute.
    return _path.length() > 0 && _path[0] == L'/';
}

ByteString Files::readBytes(InputStream& in, size_t n)
{
    BytesOutputStream out(4096);
    char buf[4096];
    size_t collected = 0;
    // Reads at most 4096 bytes per call and stops early at end of input, so the result can be
    // shorter than n; with n = SIZE_MAX it reads to the end.
    while (collected < n) {
        size_t want = n - collected < sizeof buf ? n - collected : sizeof buf;
        size_t got = in.read(buf, want);
        if (got == 0)
            break;
        out.write(buf, got);
        collected += got;
    }
    return out.toByteString();
}

ByteString Files::readBytes(const String& _path, size_t _n)
{
    ZRN_ASSERT(_path.length() > 0);
    ZRN_ASSERT(_n == (size_t)-1 || _n < INT64_MAX);
    size_t n = _n;
    File file(_path, File::READONLY, 0666);
    if (file.fileType() != File::typeDisk) {
        // Pipes and terminals have no size: collect what comes up to n.
        FileInputStream in(file);
        return readBytes(in, n);
    }
    // Never more than the file holds, whatever n asks for.
    int64_t size = file.size();
    // Caps the read at the file's current size, compared as unsigned 64-bit values: a size of
    // 10000 with n = SIZE_MAX reads 10000, and with n = 300 reads 300.
    size_t count = (uint64_t)size < (uint64_t)n ? (size_t)size : n;
    if (count == 0)
        return ByteString();
    ByteBuffer* buf = ByteBuffer::create(count);
    if (!buf)
        throw ZRN_NEW IOException(_path, (unsigned)ENOMEM);
    size_t filled = 0;
    try {
        // A file that shrinks after size() ends the loop early and the string is cut to the bytes
        // filled; bytes appended after size() are not read.
        while (filled < count) {
            size_t got = file.read(buf->data() + filled, count - filled);
            if (got == 0)
                break;
            filled += got;
        }
    } catch (...) {
        // The buffer is released before a read error is passed on.
        buf->release();
        throw;
    }
    buf->__dataLength = filled;
    buf->data()[filled] = '\0';
    ByteString result(buf);
    buf->release();
    return result;
}

String Files::readText(const String& _path)
{
    // A NULL decoder lets the reader choose one from a byte-order mark; the text is collected 1024
    // characters at a time until read returns 0.
    FileReader reader(_path, NULL);
    StringWriter out(4096);
    wchar_t buf[1024];
    for (;;) {
        size_t got = reader.read(buf, 1024);
        if (got == 0)
            break;
        out.write(buf, got);
    }
    return out.toString();
}

String Files::readText(const String& _path, CharsetDecoder& decoder)
{
    ZRN_ASSERT(_path.length() > 0);
    File file(_path, File::READONLY, 0666);
    StringWriter out(4096);
    // Each read puts up to PIECE bytes after at most CARRY bytes held from the previous piece, so
    // in never overflows, and chars has the same length.
    const size_t CARRY = 20, PIECE = 4096;
    unsigned char in[CARRY + PIECE];
    wchar_t chars[CARRY + PIECE];
    size_t carried = 0;
    for (;;) {
        size_t got = file.read(in + carried, PIECE);
        if (got == 0)
            break;
        size_t total = carried + got, at = 0;
        for (;;) {
            size_t inCount = total - at, outCount = sizeof chars / sizeof chars[0];
            // From how the counts are used after the call, inCount becomes the bytes consumed and
            // outCount the characters produced; codes 0 and 2 are accepted, and any other code is
            // thrown.
            int code = decoder.decode(in + at, inCount, chars, outCount);
            if (code != 0 && code != 2)
                throw ZRN_NEW IOException(_path, ZRN_NEW CharsetConvertException(code));
            out.write(chars, outCount);
            at += inCount;
            // Code 2 ends this piece and its unconsumed bytes are carried; otherwise the inner
            // loop repeats on the rest of the input.
            if (code == 2 || at == total)
                break;
            if (inCount == 0 && outCount == 0) {
                // A decoder that stops before a NUL byte: the NUL is text too.
                if (in[at] != 0)
                    throw ZRN_NEW IOException(_path, ZRN_NEW CharsetConvertException(3));
                out.write(L"", 1);
                ++at;
                if (at == total)
                    break;
            }
        }
        // The unconsumed tail moves to the front of in, ahead of the next read: a piece ending in
        // 2 bytes that the decoder left unconsumed gives carried 2, and the next read lands at
        // in+2. More than CARRY bytes cannot be kept and is rejected with code 3.
        carried = total - at;
        if (carried > CARRY)
            throw ZRN_NEW IOException(_path, ZRN_NEW CharsetConvertException(3));
        memmove(in, in + at, carried);
    }
    // Bytes still carried at end of file are only traced and then dropped, not thrown.
    if (carried)
        ZRN_TRACE(L"Warning! Illegal sequence at the end of the text. [%d]\n", (int)carried);
    return out.toString();
}

size_t Files::copy(InputStream& in, OutputStream& out)
{
    char buf[4096];
    size_t total = 0;
    for (;;) {
        // Copies in 4096-byte pieces until read returns 0 and returns the number of bytes passed
        // to out.
        size_t got = in.read(buf, sizeof buf);
        if (got == 0)
            break;
        out.write(buf, got);
        total += got;
    }
    return total;
}

} // namespace ZRN_NS
