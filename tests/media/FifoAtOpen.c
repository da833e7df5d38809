/* Preloaded into a program under test: the files it opens whose names (the part after the last '/')
   are listed in ZRN_TEST_FIFO_AT_OPEN (separated by ':') are replaced by FIFOs just before the open,
   as if someone swapped them between the listing and the reading. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Takes the name after the last '/' (or the whole path when there is none) and compares it with
   each ':'-separated entry of the variable. On the first exact match that names a regular file,
   the file is removed and a FIFO of mode 0600 is made at the same path, relative to folder. For
   example, with "a.wav:b.mp3", opening "/x/b.mp3" matches the second entry. */
static void swapIfListed(int folder, const char* path)
{
    const char* names = getenv("ZRN_TEST_FIFO_AT_OPEN");
    if (!names || !path)
        return;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const size_t length = strlen(name);
    /* An empty entry, as in "a::b", has n of 0 and can never match, because an empty name, such as
       that of a path ending in '/', is refused below. */
    for (const char* at = names; *at;) {
        const char* end = strchr(at, ':');
        const size_t n = end ? (size_t)(end - at) : strlen(at);
        struct stat st;
        /* The lstat-style check (no symlink followed) leaves missing files, directories and links
           alone. Because only a regular file qualifies, a name already swapped to a FIFO is not
           swapped again on a later open. */
        if (n == length && length != 0 && strncmp(at, name, n) == 0 && fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            unlinkat(folder, path, 0);
            mkfifoat(folder, path, 0600);
            return;
        }
        if (!end)
            break;
        at = end + 1;
    }
}

/* The variadic mode argument is only passed along with O_CREAT or with all the __O_TMPFILE bits.
   Reading it in any other case would take an argument the caller never gave, so 0 is used instead. */
static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* Defines a function with the libc name itself. The swap comes first, then the real function is
   looked up with RTLD_NEXT on every call, so the real open runs against the FIFO. The mode is
   always passed on, and it is 0 where the caller had none. */
#define ZRN_OPEN(name)                                                                   \
    int name(const char* path, int flags, ...)                                           \
    {                                                                                    \
        va_list args;                                                                    \
        va_start(args, flags);                                                           \
        const mode_t mode = modeOf(flags, args);                                         \
        va_end(args);                                                                    \
        swapIfListed(AT_FDCWD, path);                                                    \
        int (*next)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
        return next(path, flags, mode);                                                  \
    }
/* The same for the *at forms, where the swap is resolved relative to the caller's folder
   descriptor rather than AT_FDCWD. */
#define ZRN_OPENAT(name)                                                                 \
    int name(int folder, const char* path, int flags, ...)                               \
    {                                                                                    \
        va_list args;                                                                    \
        va_start(args, flags);                                                           \
        const mode_t mode = modeOf(flags, args);                                         \
        va_end(args);                                                                    \
        swapIfListed(folder, path);                                                      \
        int (*next)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
        return next(folder, path, flags, mode);                                          \
    }

/* All four entry points are replaced, so a program reaching open through its 64-bit or *at variant
   is caught as well. */
ZRN_OPEN(open)
ZRN_OPEN(open64)
ZRN_OPENAT(openat)
ZRN_OPENAT(openat64)
