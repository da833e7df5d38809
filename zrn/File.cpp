// Wraps a POSIX descriptor, either opened from a path with the library's flags mapped onto open(2)
// flags or adopted from an existing descriptor. On open, the descriptor is classified as disk,
// pipe, socket, console or serial port. That kind chooses the name of an adopted descriptor, how
// available() counts, and the flush done before a serial port is closed. __closeOnClose decides
// whether close and the destructor release the descriptor. Every failure throws an IOException
// with the errno, and times are given in 100 ns units from 1601.
#define ZRN_SOURCE_FILE "zrn/File"
#include "zrn/File.h"
#include "zrn/__IoSupport.h"
#include "zrn/Exception.h"
#include "zrn/DateTime.h"
#include "zrn/LibMain.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>


namespace ZRN_NS {

// One system call moves at most this many bytes (Linux's own limit for read and write).
static const size_t __IO_MAX = 0x7ffff000;
// Seconds between 1601-01-01 and 1970-01-01, in 100 ns units.
static const int64_t __FILETIME_EPOCH = 116444736000000000LL;

// The kind of object behind a descriptor; typeNone when fstat fails.
static File::FileType __kind(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return File::typeNone;
    if (S_ISFIFO(st.st_mode))
        return File::typePipe;
    if (S_ISSOCK(st.st_mode))
        return File::typeSocket;
    // TIOCGSERIAL succeeds only on serial-driver terminals, so other terminals count as console.
    // Non-terminal character devices and regular files all fall through to typeDisk.
    if (S_ISCHR(st.st_mode) && isatty(fd)) {
        struct serial_struct ss;
        return ioctl(fd, TIOCGSERIAL, &ss) == 0 ? File::typeCommPort : File::typeConsole;
    }
    return File::typeDisk;
}

File::File() : __handle(INVALID_HANDLE_VALUE), __closeOnClose(true), __fileType(typeNone) {}

File::File(HANDLE handle, const String& name)
    : __name(name), __handle(handle), __closeOnClose(true), __fileType(typeNone)
{
}

File::File(const String& path, int flags, int perm) : File()
{
    open(path, flags, perm);
}

File::File(HANDLE handle, int flags, bool closeOnClose) : File()
{
    open(handle, flags, closeOnClose);
}

File::~File()
{
    // Only an owned, open descriptor is closed; a close error is traced and destroyed so no
    // exception leaves the destructor.
    if (__handle != INVALID_HANDLE_VALUE && __closeOnClose) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"Error! File::~File %ls\n", e->toString().data());
            e->destroy();
        }
    }
}

void File::open(const String& path, int flags, int /*perm*/)
{
    ZRN_ASSERT(!path.isEmpty());
    // Reopening closes the previous descriptor first; if that close throws, the object is left
    // closed and nothing new is opened.
    if (__handle != INVALID_HANDLE_VALUE)
        close();
    __closeOnClose = true;
    __fileType = typeNone;

    ByteString sysPath = __sys_path(path);
    // Only WRITEONLY and READWRITE are recognised; any other combination, including none, opens
    // read-only.
    int access = flags & (READONLY | WRITEONLY | READWRITE);
    int oflags = O_CLOEXEC | O_NOCTTY;
    // Tracks whether the open can write, so TRUNCATE is ignored on a read-only open.
    bool writes = true;
    if (access == WRITEONLY)
        oflags |= (flags & APPEND) ? O_RDWR : O_WRONLY;
    else if (access == READWRITE)
        oflags |= O_RDWR;
    else {
        oflags |= O_RDONLY;
        writes = false;
    }
    if (flags & CREATE) {
        oflags |= O_CREAT;
        // CREATE with EXCLUSIVE only ever makes a new file: an existing one is left untouched.
        if (flags & EXCLUSIVE)
            oflags |= O_EXCL;
        else if ((flags & TRUNCATE) && writes)
            oflags |= O_TRUNC;
    } else if ((flags & TRUNCATE) && writes) {
        oflags |= O_TRUNC;
    }
    if (flags & SYNC)
        oflags |= O_SYNC;
    // NONBLOCK: the open itself never waits (a FIFO without a writer); reads and writes wait as always.
    if (flags & NONBLOCK)
        oflags |= O_NONBLOCK;

    int fd;
    // The open is retried when a signal interrupts it; any other error throws with the path as the
    // name.
    do {
        fd = ::open(sysPath.data(), oflags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw ZRN_NEW IOException(path, (unsigned)errno);

    struct stat st;
    int statFailed = fstat(fd, &st);
    // open(2) accepts a directory read-only, so it is refused here with EISDIR. The descriptor is
    // closed before each throw below so none leaks.
    if (statFailed || S_ISDIR(st.st_mode)) {
        int err = statFailed ? errno : EISDIR;
        ::close(fd);
        throw ZRN_NEW IOException(path, (unsigned)err);
    }
    // O_NONBLOCK is taken off again after the open, so later calls block; if that fails, the
    // descriptor is closed and the errno thrown.
    if (flags & NONBLOCK) {
        const int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            int err = errno;
            ::close(fd);
            throw ZRN_NEW IOException(path, (unsigned)err);
        }
    }
    FileType kind = __kind(fd);
    // APPEND moves the position to the end once, and only for disk files. O_APPEND is not set, so
    // a later seek moves where writes land.
    if ((flags & APPEND) && kind == typeDisk && lseek(fd, 0, SEEK_END) < 0) {
        int err = errno;
        ::close(fd);
        throw ZRN_NEW IOException(path, (unsigned)err);
    }
    // The members are set only after every check has passed, so a failed open leaves the object
    // closed.
    __name = path;
    __handle = fd;
    __fileType = kind;
}

void File::open(HANDLE handle, int /*flags*/, bool closeOnClose)
{
    if (__handle != INVALID_HANDLE_VALUE)
        close();
    __fileType = typeNone;

    FileType kind = __kind(handle);
    String name;
    switch (kind) {
    case typeDisk: {
        char link[64];
        char target[PATH_MAX + 1];
        // The name is the target of the /proc/self/fd link. readlink does not add a NUL, so its
        // length n is passed along; when it fails, "(fd: N)" is used.
        snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
        ssize_t n = readlink(link, target, PATH_MAX);
        name = n > 0 ? __from_sys(target, (size_t)n) : String::format(L"(fd: %d)", handle);
        break;
    }
    case typePipe:
        name = String::format(L"(pipe: %d)", handle);
        break;
    case typeConsole:
        name = String(L"CON", (size_t)-1);
        break;
    case typeCommPort:
        name = String(L"COM#N", (size_t)-1);
        break;
    case typeSocket:
        name = String::format(L"(socket: %d)", handle);
        break;
    default:
        // typeNone means fstat failed, reported as EBADF; the object stays closed because its
        // handle was cleared above.
        throw ZRN_NEW IOException(String::format(L"(HANDLE: %p)", (void*)(intptr_t)handle), (unsigned)EBADF);
    }
    __name = name;
    __fileType = kind;
    __handle = handle;
    // With closeOnClose false, the descriptor stays the caller's: close and the destructor leave
    // it open.
    __closeOnClose = closeOnClose;
}

void File::close()
{
    ZRN_ASSERT(__handle != INVALID_HANDLE_VALUE);
    // On a serial port, pending input and output are discarded before the descriptor goes.
    if (__fileType == typeCommPort && __handle != INVALID_HANDLE_VALUE)
        tcflush(__handle, TCIOFLUSH);
    __fileType = typeNone;
    if (__closeOnClose && __handle != INVALID_HANDLE_VALUE) {
        String name = __name;
        int fd = __handle;
        // Handle and name are cleared before ::close, so the object is closed even when close
        // throws; the name is copied first for the message. EINTR is taken as success.
        __handle = INVALID_HANDLE_VALUE;
        __name.clear();
        // The descriptor is gone even when close reports an error, so it is never retried.
        if (::close(fd) != 0 && errno != EINTR)
            throw ZRN_NEW IOException(name, (unsigned)errno);
    }
}

void File::sync()
{
    ZRN_ASSERT(__handle != INVALID_HANDLE_VALUE);
    if (fsync(__handle) != 0)
        throw ZRN_NEW IOException(__name, (unsigned)errno);
}

size_t File::available() const
{
    ZRN_ASSERT(__handle != INVALID_HANDLE_VALUE);
    // Disk files give size minus position, for example size 100 at position 30 gives 70. Pipes and
    // terminals ask FIONREAD and give 0 on failure, while a socket throws.
    switch (__fileType) {
    case typeDisk: {
        struct stat st;
        off_t pos = lseek(__handle, 0, SEEK_CUR);
        if (pos < 0 || fstat(__handle, &st) != 0)
            return 0;
        // A position past the end leaves nothing to read, never a wrapped count.
        return st.st_size > pos ? (size_t)(st.st_size - pos) : 0;
    }
    case typePipe:
    case typeConsole:
    case typeCommPort: {
        int n = 0;
        return ioctl(__handle, FIONREAD, &n) == 0 && n > 0 ? (size_t)n : 0;
    }
    case typeSocket: {
        int n = 0;
        if (ioctl(__handle, FIONREAD, &n) != 0)
            throw ZRN_NEW IOException(__name, (unsigned)errno);
        return n > 0 ? (size_t)n : 0;
    }
    default:
        return 0;
    }
}

// One system read or write of at most __IO_MAX bytes, retried when a signal interrupts it.
template <class Call> static size_t __transfer(const String& name, Call call)
{
    // The count may be below the request, and a read returns 0 at end of file; callers loop for
    // the rest.
    ssize_t r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        throw ZRN_NEW IOException(name, (unsigned)errno);
    return (size_t)r;
}

size_t File::read(void* buf, size_t n)
{
    ZRN_ASSERT(__handle != INVALID_HANDLE_VALUE);
    ZRN_ASSERT(buf != NULL);
    // The request is clamped to __IO_MAX, so a larger n moves at most 0x7ffff000 bytes per call.
    return __transfer(__name, [&] { return ::read(__handle, buf, n < __IO_MAX ? n : __IO_MAX); });
}

size_t File::write(const void* buf, size_t n)
{
    ZRN_ASSERT(__handle != INVALID_HANDLE_VALUE);
    ZRN_ASSERT(buf != NULL);
    return __transfer(__name, [&] { return ::write(__handle, buf, n < __IO_MAX ? n : __IO_MAX); });
}

int64_t File::seek(int64_t offset, int whence)
{
    ZRN_ASSERT(__handle != INVALID_HANDLE_VALUE);
    // whence 1 is current and 2 is end; any other value, including 0, counts from the start.
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    off_t r = lseek(__handle, (off_t)offset, w);
    if (r < 0)
        throw ZRN_NEW IOException(__name, (unsigned)errno);
    return (int64_t)r;
}

int64_t File::size() const
{
    ZRN_ASSERT(__handle != INVALID_HANDLE_VALUE);
    struct stat st;
    if (fstat(__handle, &st) != 0)
        throw ZRN_NEW IOException(__name, (unsigned)errno);
    return (int64_t)st.st_size;
}

static int64_t __filetime(const struct statx_timestamp& t)
{
    // Seconds are scaled to 100 ns units and the nanoseconds are truncated to them. For example, 1
    // s and 250 ns after 1970 give __FILETIME_EPOCH + 10000000 + 2.
    return __FILETIME_EPOCH + t.tv_sec * 10000000LL + t.tv_nsec / 100;
}

bool File::time(int64_t* creation, int64_t* access, int64_t* write) const
{
    ZRN_ASSERT(__handle != INVALID_HANDLE_VALUE);
    struct statx sx;
    // An empty path with AT_EMPTY_PATH makes statx describe the descriptor itself. On failure,
    // errno is left for the caller, and mtime throws with it.
    if (statx(__handle, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    // Without a birth time the file system's change time is the nearest creation time.
    if (creation)
        *creation = __filetime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
    if (access)
        *access = __filetime(sx.stx_atime);
    if (write)
        *write = __filetime(sx.stx_mtime);
    return true;
}

DateTime File::mtime() const
{
    int64_t t;
    if (!time(NULL, NULL, &t))
        throw ZRN_NEW IOException(__name, (unsigned)errno);
    // Subtracting the epoch and dividing by 10000000 turns 100 ns units back into whole seconds
    // since 1970, with the fraction dropped.
    return DateTime((t - __FILETIME_EPOCH) / 10000000LL);
}

File* File::openTempFile(const String& dir, const String& prefix, unsigned /*perm*/)
{
    String pattern = dir;
    if (!pattern.isEmpty() && !pattern.endsWith(L"/"))
        pattern = pattern + L"/";
    // For example, dir "/tmp" with an empty prefix gives "/tmp/zrnXXXXXX"; an empty dir gives the
    // relative "zrnXXXXXX".
    pattern = pattern + (prefix.isEmpty() ? String(L"zrn", (size_t)-1) : prefix) + L"XXXXXX";
    ByteString sys = __sys_path(pattern);
    size_t n = sys.length();
    // mkostemp rewrites the X's in place, so it needs a writable copy with its NUL, hence n + 1
    // bytes.
    char* name = (char*)malloc(n + 1);
    if (!name)
        throw ZRN_NEW IOException(pattern, (unsigned)ENOMEM);
    memcpy(name, sys.data(), n + 1);
    // mkostemp makes the name and creates the file exclusively in one step.
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        free(name);
        throw ZRN_NEW IOException(pattern, (unsigned)err);
    }
    String path = __from_sys(name, n);
    free(name);
    // The File owns the descriptor (closeOnClose is true) and is named after the generated path.
    // Its kind is set here because that constructor leaves typeNone. The caller owns the returned
    // object.
    File* f = ZRN_NEW File(fd, path);
    f->__fileType = typeDisk;
    return f;
}

String File::toString() const
{
    if (__handle == INVALID_HANDLE_VALUE)
        return className() + L" closed";
    return className() + L" " + __name;
}

} // namespace ZRN_NS
