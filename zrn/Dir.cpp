// Lists a directory's entries through POSIX opendir and readdir. The constructor only checks that
// the path opens and stores it with a trailing slash. read opens the handle on first use and
// returns entries until the end, rewind closes the handle so the next read starts over, and close
// or the destructor releases it. Each entry keeps its name, its type, and whether it is a link
// that leads to a directory.
#define ZRN_SOURCE_FILE "zrn/Dir"
#include "zrn/Dir.h"
#include "zrn/__IoSupport.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include <cerrno>
#include <sys/stat.h>


namespace ZRN_NS {

bool Dir::Entry::isDir() const
{
    return __type == DT_DIR || (__type == DT_LNK && __linkToDir);
}

bool Dir::Entry::isLink() const
{
    return __type == DT_LNK;
}

// A link to a directory named lib gives "lib [directory, symbolic link]"; a plain file gives just
// its name.
String Dir::Entry::toString() const
{
    bool dir = isDir(), link = isLink();
    if (!dir && !link)
        return __name;
    String s = __name + L" [";
    if (dir)
        s = s + L"directory";
    if (dir && link)
        s = s + L", ";
    if (link)
        s = s + L"symbolic link";
    return s + L"]";
}

Dir::Dir(const String& _path) : __handle(NULL)
{
    ZRN_ASSERT(!_path.isEmpty());
    const String& path = _path;
    // The trailing slash lets read append entry names directly.
    String p = path.endsWith(L"/") ? path : path + L"/";
    DIR* probe = opendir(__sys_path(p).data());
    if (!probe)
        throw ZRN_NEW IOException(path, (unsigned)errno);
    closedir(probe);
    __path = p;
}

// close may throw an IOException pointer; the destructor traces and destroys it instead of letting
// it escape.
Dir::~Dir()
{
    if (__handle) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"Dir::close Error! %ls\n", e->toString().data());
            e->destroy();
        }
    }
}

bool Dir::read(Entry& entry)
{
    if (!__handle) {
        __handle = opendir(__sys_path(__path).data());
        if (!__handle)
            throw ZRN_NEW IOException(__path, (unsigned)errno);
    }
    // readdir returns null both at the end and on error, so errno is cleared first and checked
    // afterwards to tell the two apart.
    errno = 0;
    struct dirent* d = readdir(__handle);
    if (!d) {
        if (errno != 0)
            throw ZRN_NEW IOException(__path, (unsigned)errno);
        return false;
    }
    entry.__name = __from_sys(d->d_name);
    entry.__type = d->d_type;
    entry.__linkToDir = false;
    if (d->d_type == DT_UNKNOWN || d->d_type == DT_LNK) {
        // Some file systems give no type; a link counts as a directory when its target is one.
        struct stat st;
        ByteString full = __sys_path(__path + entry.__name);
        // lstat classes an unknown entry without following links; if it fails, the type stays
        // unknown and the entry counts as neither directory nor link. stat then follows a link to
        // see whether its target is a directory, and a dangling link leaves __linkToDir false.
        if (d->d_type == DT_UNKNOWN && lstat(full.data(), &st) == 0)
            entry.__type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        if (entry.__type == DT_LNK && stat(full.data(), &st) == 0)
            entry.__linkToDir = S_ISDIR(st.st_mode);
    }
    return true;
}

void Dir::rewind()
{
    // Closing is enough, because the next read reopens the directory from its first entry.
    if (__handle)
        close();
}

void Dir::close()
{
    // The handle is a DIR*; the check keeps the text reports know it by.
    ZRN_CHECK_(ZRN_SOURCE_W, __handle != NULL, L"__handle != INVALID_HANDLE_VALUE", nullptr);
    DIR* h = __handle;
    // The handle is cleared before closedir, so a failing close, which throws, leaves no handle
    // for the destructor to close again.
    __handle = NULL;
    if (closedir(h) != 0)
        throw ZRN_NEW IOException(__path, (unsigned)errno);
}

} // namespace ZRN_NS
