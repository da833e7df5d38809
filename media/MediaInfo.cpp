#define ZRN_SOURCE_FILE "media/MediaInfo"
#include "media/MediaInfo.h"

#include "zrn/Dll.h"
#include "zrn/Exception.h"
#include "zrn/File.h"
#include "zrn/Files.h"
#include "zrn/LibMain.h"
#include "zrn/Numeric.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

const wchar_t* const MediaInfo::LIBRARY = L"libmediainfo.so.0";

namespace {

// The library's C interface takes and gives wide texts; the returned texts belong to the library and
// stay valid until its next call on the same handle.
typedef void* (*MediaInfo_New_t)();
typedef size_t (*MediaInfo_Open_t)(void* handle, const wchar_t* path);
typedef void (*MediaInfo_Close_t)(void* handle);
typedef void (*MediaInfo_Delete_t)(void* handle);
typedef const wchar_t* (*MediaInfo_Inform_t)(void* handle, size_t reserved);
typedef const wchar_t* (*MediaInfo_Get_t)(void* handle, int streamKind, size_t streamNumber, const wchar_t* parameter,
                                          int infoKind, int searchKind);
typedef const wchar_t* (*MediaInfo_Option_t)(void* handle, const wchar_t* option, const wchar_t* value);

struct __Library {
    Dll* dll = nullptr;
    int loads = 0;
    MediaInfo_New_t New = nullptr;
    MediaInfo_Open_t Open = nullptr;
    MediaInfo_Close_t Close = nullptr;
    MediaInfo_Delete_t Delete = nullptr;
    MediaInfo_Inform_t Inform = nullptr;
    MediaInfo_Get_t Get = nullptr;
    MediaInfo_Option_t Option = nullptr;
};

__Library __library__;

template <class F>
void __bind(F& f, const char* symbol)
{
    f = reinterpret_cast<F>(__library__.dll->getAddress(symbol));
    if (f == nullptr)
        throw ZRN_NEW DllException(String(MediaInfo::LIBRARY), String(L"an entry point is NULL"));
}

void __unload()
{
    Dll* dll = __library__.dll;
    __library__ = __Library();
    if (dll)
        dll->destroy();
}

// A text the library gave, copied before its next call can overwrite it. The library hands out a
// character above U+FFFF as its two UTF-16 halves: a pair is joined, a lone half becomes U+FFFD.
String __text(const wchar_t* s)
{
    if (!s)
        return String();
    std::wstring text;
    for (; *s; ++s) {
        const unsigned c = (unsigned)*s;
        if (c >= 0xD800 && c <= 0xDBFF && (unsigned)s[1] >= 0xDC00 && (unsigned)s[1] <= 0xDFFF) {
            text += (wchar_t)(0x10000 + ((c - 0xD800) << 10) + ((unsigned)s[1] - 0xDC00));
            ++s;
        } else {
            text += c >= 0xD800 && c <= 0xDFFF ? (wchar_t)0xFFFD : (wchar_t)c;
        }
    }
    return String(text.data(), text.size());
}

// A number the library gave; a fraction ("2200.000000") is cut to its whole part.
String __whole(const String& value)
{
    const size_t dot = value.indexOf(L'.', 0);
    if (dot == String::npos || dot == 0)
        return value;
    for (size_t i = dot + 1; i < value.length(); ++i)
        if (value[i] < L'0' || value[i] > L'9')
            return value;
    return value.substring(0, dot);
}

// True when the path holds a file-name byte that is not UTF-8 (U+DC80..U+DCFF): the library would
// turn it into other bytes.
bool __has_raw_bytes(const String& path)
{
    for (size_t i = 0; i < path.length(); ++i)
        if (path[i] >= 0xDC80 && path[i] <= 0xDCFF)
            return true;
    return false;
}

// The text as bytes when it is printable ASCII, else empty.
std::string __ascii(const String& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] < L' ' || text[i] > L'~')
            return std::string();
        bytes += (char)text[i];
    }
    return bytes;
}

// The name of a link folder: "zrn-media.", the owner's process id, "." and six letters or digits.
constexpr char LINK_FOLDER_PREFIX[] = "zrn-media.";

// The process id a link folder's name holds, or 0 when the name is no link folder's.
pid_t __link_folder_owner(const char* name)
{
    const size_t prefix = sizeof LINK_FOLDER_PREFIX - 1;
    if (std::strncmp(name, LINK_FOLDER_PREFIX, prefix) != 0)
        return 0;
    const char* at = name + prefix;
    long long pid = 0;
    const char* digits = at;
    for (; *at >= '0' && *at <= '9' && at - digits < 10; ++at)
        pid = pid * 10 + (*at - '0');
    if (at == digits || *at != '.' || pid <= 0 || pid > INT_MAX)
        return 0;
    ++at;
    for (int i = 0; i < 6; ++i, ++at)
        if (!std::isalnum((unsigned char)*at))
            return 0;
    return *at == '\0' ? (pid_t)pid : 0;
}

// Removes the entries of an open folder that are symbolic links (of the links only: whatever else
// lies there is no link folder's). Async-signal-safe.
void __remove_links(int folder)
{
    const int list = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0)
        return;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, list, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            struct Entry {
                uint64_t inode;
                int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const Entry* entry = reinterpret_cast<const Entry*>(buffer + at);
            at += entry->length;
            struct stat link;
            if (fstatat(folder, entry->name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
                unlinkat(folder, entry->name, 0);
        }
    }
    close(list);
}

// Removes a folder's links, then the folder, when the name in the parent still names the folder
// held open. Async-signal-safe.
void __remove_folder(int parent, const char* name, int folder)
{
    // Another thread may make one more link meanwhile: a few rounds take it too.
    for (int round = 0; round < 8; ++round) {
        __remove_links(folder);
        struct stat held, named;
        if (fstat(folder, &held) != 0 || fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            return;
        if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY)
            return;
    }
}

// Removes the link folders in the temporary folder that runs now gone left behind (a run killed
// with SIGKILL): only folders of this user whose owner process is gone and whose lock nobody holds,
// and of them only their links.
void __remove_left_folders(int temp)
{
    const int list = openat(temp, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = list < 0 ? nullptr : fdopendir(list);
    if (!dir) {
        if (list >= 0)
            close(list);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const pid_t owner = __link_folder_owner(entry->d_name);
        struct stat st;
        if (owner == 0 || owner == getpid() || fstatat(temp, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (kill(owner, 0) == 0 || errno != ESRCH)
            continue;  // the owner (or a process with its id) lives
        const int folder = openat(temp, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        if (flock(folder, LOCK_EX | LOCK_NB) == 0)
            __remove_folder(temp, entry->d_name, folder);
        close(folder);
    }
    closedir(dir);
}

// Links, named with a file's extension, to a descriptor's own name (/proc/self/fd/N). The library
// chooses the parsers it tries by the extension of the name it opens, and tries every one of them for
// a name without one (about three times the work); through the link it still reads the file the
// descriptor holds, never what the path names by now. The links live in one private folder made at
// the first file that needs one, in the temporary folder when that is an existing folder named by an
// absolute path, and named "zrn-media.<pid>.XXXXXX"; the library is given the link through the
// folder's own descriptor (/proc/self/fd/D/N.ext), so whatever the folder's path names later is never
// read. A link `N.ext` stays valid for every later file opened as descriptor N, so most files cost no
// change to the file system. The folder is removed at exit and when SIGINT, SIGTERM, SIGHUP or SIGPIPE
// ends the run; one left by a killed run is removed by the next run that makes one (its owner's id in
// its name, and its lock, held by the owner for the run, tell that it is left).
class __ExtensionLinks {
public:
    ~__ExtensionLinks()
    {
        removeFolder();
        __links.clear();
        const int temp = __temp.exchange(-1);
        if (temp >= 0)
            close(temp);
    }

    // The name the library is given for the descriptor and the path's extension; empty when the
    // extension is not plain ASCII or no folder or link can be made.
    String name(int fd, const String& path)
    {
        const std::string extension = __extension(path);
        if (extension.empty())
            return String();
        std::lock_guard<std::mutex> hold(__lock);
        if (__folder.load() < 0 && (__refused || !makeFolder()))
            return String();
        const std::string link = std::to_string(fd) + extension;
        if (__links.count(link) == 0) {
            const std::string target = "/proc/self/fd/" + std::to_string(fd);
            if (symlinkat(target.c_str(), __folder.load(), link.c_str()) != 0 && errno != EEXIST)
                return String();
            __links.insert(link);
        }
        const std::string name = "/proc/self/fd/" + std::to_string(__folder.load()) + "/" + link;
        const std::wstring wide(name.begin(), name.end());
        return String(wide.data(), wide.size());
    }

    // After the library failed to open the link's name: when the link or its folder is gone (a
    // cleaner of the temporary folder removed it), the name of a link made again; else empty.
    String renew(int fd, const String& path)
    {
        const std::string extension = __extension(path);
        {
            std::lock_guard<std::mutex> hold(__lock);
            const int folder = __folder.load();
            struct stat st;
            if (folder < 0)
                return String();
            if (fstat(folder, &st) != 0 || st.st_nlink == 0) {
                removeFolder();
                __links.clear();
            } else {
                const std::string link = std::to_string(fd) + extension;
                if (fstatat(folder, link.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    return String();  // the link is there: the library's own failure
                __links.erase(link);
            }
        }
        return name(fd, path);
    }

    // Removes the folder and its links; the signals that end the run wait meanwhile on this thread.
    static void removeFolder()
    {
        sigset_t signals, before;
        __signal_set(signals);
        pthread_sigmask(SIG_BLOCK, &signals, &before);
        __removeFolder(true);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

private:
    // The path's extension with its dot, when it is plain printable ASCII; else empty.
    static std::string __extension(const String& path)
    {
        const String base = Files::basename(path);
        const size_t dot = base.lastIndexOf(L'.', 0);
        if (dot == String::npos)
            return std::string();
        std::string extension;
        for (size_t i = dot; i < base.length(); ++i) {
            if (base[i] <= L' ' || base[i] > L'~' || base[i] == L'/' || extension.size() >= 64)
                return std::string();
            extension += (char)base[i];
        }
        return extension;
    }

    // Makes the folder, locked and open, in the temporary folder (under the lock). The signals that
    // end the run wait while it is made on this thread, and a handler running on another thread waits
    // until the folder is made (or given up) before it removes it, so no run ends with a folder left.
    bool makeFolder()
    {
        sigset_t signals, before;
        __signal_set(signals);
        pthread_sigmask(SIG_BLOCK, &signals, &before);
        ++__making;
        const bool made = !__ending.load() && __makeFolder();
        --__making;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return made;
    }

    bool __makeFolder()
    {
        if (__temp.load() < 0) {
            // Tried once: the library is given the descriptor's name when the folder cannot be made.
            __refused = true;
            const std::string temp = __ascii(Files::temppath());
            if (temp.empty() || temp[0] != '/')
                return false;
            const int fd = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return false;
            __refused = false;
            __tempPath = temp;
            __temp = fd;
            __remove_left_folders(fd);
            __catchSignals();
        }
        std::string path = __tempPath + LINK_FOLDER_PREFIX + std::to_string(getpid()) + ".XXXXXX";
        if (!mkdtemp(path.data())) {
            __refused = true;
            return false;
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        const int folder = openat(__temp.load(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) {
            unlinkat(__temp.load(), name.c_str(), AT_REMOVEDIR);
            return false;
        }
        flock(folder, LOCK_EX | LOCK_NB);
        std::snprintf(__folderName, sizeof __folderName, "%s", name.c_str());
        __links.clear();
        __folder = folder;
        return true;
    }

    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

    static void __signal_set(sigset_t& signals)
    {
        sigemptyset(&signals);
        for (int signal : SIGNALS)
            sigaddset(&signals, signal);
    }

    // Removes the folder and its links (async-signal-safe when the descriptor is not closed). Whoever
    // comes while another thread removes it (a second signal on another thread, the exit) returns only
    // once that removal is done, ten seconds at most, so the process never ends half way through it.
    static void __removeFolder(bool closeFolder)
    {
        ++__removing;
        const int folder = __folder.exchange(-1);
        if (folder >= 0) {
            __remove_folder(__temp.load(), __folderName, folder);
            if (closeFolder)
                close(folder);
        }
        --__removing;
        const struct timespec pause = {0, 1000000};
        for (int waited = 0; __removing.load() != 0 && waited < 10000; ++waited)
            nanosleep(&pause, nullptr);
    }

    // Removes the folder when one of SIGNALS ends the run: the signal's action before is restored
    // and the signal raised again, so the run ends as it would have ended.
    static void __catchSignals()
    {
        struct sigaction action = {};
        action.sa_handler = __onSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : SIGNALS)
            sigaddset(&action.sa_mask, signal);
        for (size_t i = 0; i < sizeof SIGNALS / sizeof SIGNALS[0]; ++i) {
            struct sigaction& before = __before[i];
            if (sigaction(SIGNALS[i], nullptr, &before) != 0 || before.sa_handler != SIG_DFL ||
                (before.sa_flags & SA_SIGINFO) != 0)
                continue;  // ignored, or caught by another handler: left as it is
            sigaction(SIGNALS[i], &action, nullptr);
        }
    }

    static void __onSignal(int signal)
    {
        const int saved = errno;
        __ending = true;
        // A folder being made on another thread is waited for, a second at most.
        const struct timespec pause = {0, 1000000};
        for (int waited = 0; __making.load() != 0 && waited < 1000; ++waited)
            nanosleep(&pause, nullptr);
        __removeFolder(false);
        for (size_t i = 0; i < sizeof SIGNALS / sizeof SIGNALS[0]; ++i)
            if (SIGNALS[i] == signal)
                sigaction(signal, &__before[i], nullptr);
        raise(signal);  // delivered once the handler returns
        errno = saved;
    }

    std::mutex __lock;
    std::string __tempPath;          // ends with '/'
    bool __refused = false;          // no folder can be made
    std::set<std::string> __links;  // the links made in the folder
    // What the signal handler reads.
    static inline std::atomic<int> __temp{-1};    // the temporary folder, open
    static inline std::atomic<int> __folder{-1};  // the link folder, open and locked
    static inline char __folderName[64];          // its name in the temporary folder
    static inline struct sigaction __before[4];
    static inline std::atomic<bool> __ending{false};  // a signal ends the run: no folder is made
    static inline std::atomic<int> __making{0};       // folders being made
    static inline std::atomic<int> __removing{0};     // threads in __removeFolder
};

__ExtensionLinks __extension_links__;

struct __Subtype {
    const wchar_t* format;
    const wchar_t* subtype;
};

const __Subtype __subtypes__[] = {
    {L"ShockWave", L"x-shockwave-flash"}, {L"Flash Video", L"x-flv"}, {L"AVI", L"avi"},
    {L"MPEG Audio", L"mpeg"},             {L"MPEG Video", L"mpeg"},   {L"CDXA/MPEG-PS", L"mp2p"},
    {L"MPEG-PS", L"mp2p"},                {L"MPEG-4", L"mp4"},        {L"OGG", L"ogg"},
    {L"WebM", L"webm"},
};

}  // namespace

void MediaInfo::initialize()
{
    if (__library__.dll) {
        __library__.loads++;
        return;
    }
    __library__.dll = ZRN_NEW Dll();
    try {
        __library__.dll->open(LIBRARY, 0);
        // Every entry point the class calls must be there, or the library counts as missing.
        __bind(__library__.New, "MediaInfo_New");
        __bind(__library__.Open, "MediaInfo_Open");
        __bind(__library__.Close, "MediaInfo_Close");
        __bind(__library__.Delete, "MediaInfo_Delete");
        __bind(__library__.Inform, "MediaInfo_Inform");
        __bind(__library__.Get, "MediaInfo_Get");
        __bind(__library__.Option, "MediaInfo_Option");
    } catch (Exception*) {
        __unload();
        throw;
    }
    __library__.loads = 1;
}

void MediaInfo::cleanup()
{
    if (__library__.dll && --__library__.loads <= 0)
        __unload();
}

MediaInfo::MediaInfo(const String& path) : __handle(nullptr)
{
    if (__has_raw_bytes(path)) {
        // The library reads the file through its descriptor instead, whose name needs no conversion.
        File file(path, File::READONLY | File::NONBLOCK, 0666);
        openDescriptor(path, file);
    } else {
        open(path, path, String());
    }
}

MediaInfo::MediaInfo(const String& path, const File& file) : __handle(nullptr)
{
    openDescriptor(path, file);
}

void MediaInfo::openDescriptor(const String& path, const File& file)
{
    const String name = String::format(L"/proc/self/fd/%d", file.handle());
    // The library takes the file's name (whose extension it checks against the format) from
    // File_FileName, and opens that name once too: below the descriptor's own name nothing opens.
    const String fileName = name + L"/" + Files::basename(path);
    String link = __extension_links__.name(file.handle(), path);
    if (!link.isEmpty()) {
        if (tryOpen(path, link, fileName))
            return;
        // A link removed while the run goes on is made again, or the library gets the descriptor's name.
        link = __extension_links__.renew(file.handle(), path);
        if (!link.isEmpty() && tryOpen(path, link, fileName))
            return;
    }
    open(path, name, fileName);
}

bool MediaInfo::tryOpen(const String& path, const String& name, const String& fileName)
{
    if (!__library__.dll)
        initialize();
    __handle = __library__.New();
    if (!__handle)
        throw ZRN_NEW IOException(path, String(L"MediaInfo Open Failed"));
    if (!fileName.isEmpty())
        __library__.Option(__handle, L"File_FileName", fileName.data());
    if (__library__.Open(__handle, name.data()) == 0) {
        __library__.Delete(__handle);
        __handle = nullptr;
        return false;
    }
    return true;
}

void MediaInfo::open(const String& path, const String& name, const String& fileName)
{
    if (!tryOpen(path, name, fileName))
        throw ZRN_NEW IOException(path, String(L"MediaInfo Open Failed"));
}

bool MediaInfo::isLinkFolder(const String& name)
{
    std::string bytes = __ascii(name);
    return !bytes.empty() && __link_folder_owner(bytes.c_str()) != 0;
}

MediaInfo::~MediaInfo()
{
    if (__handle && __library__.dll) {
        __library__.Close(__handle);
        __library__.Delete(__handle);
    }
}

String MediaInfo::inform()
{
    return __text(__library__.Inform(__handle, 0));
}

String MediaInfo::inform_r()
{
    return cleanReport(inform());
}

String MediaInfo::cleanReport(const String& report)
{
    // Runs of two or more blanks and tabs become one blank, a blank before a colon goes and CR LF
    // becomes LF, in one pass over the text.
    const wchar_t* s = report.data();
    const size_t n = report.length();
    std::wstring text;
    text.reserve(n);
    for (size_t i = 0; i < n;) {
        const wchar_t c = s[i];
        if (c == L' ' || c == L'\t') {
            size_t end = i + 1;
            while (end < n && (s[end] == L' ' || s[end] == L'\t'))
                ++end;
            const wchar_t blank = end - i >= 2 ? L' ' : c;
            if (!(blank == L' ' && end < n && s[end] == L':'))
                text += blank;
            i = end;
        } else if (c == L'\r' && i + 1 < n && s[i + 1] == L'\n') {
            text += L'\n';
            i += 2;
        } else {
            text += c;
            ++i;
        }
    }
    // Then every "Complete name" (any case) with at least one more character up to a line end goes,
    // with that line end.
    static const wchar_t NAME[] = L"complete name";
    const size_t nameLength = sizeof NAME / sizeof NAME[0] - 1;
    const size_t length = text.size();
    size_t out = 0;
    for (size_t i = 0; i < length;) {
        if (i + nameLength < length && text[i + nameLength] != L'\n') {
            size_t k = 0;
            while (k < nameLength && (text[i + k] == NAME[k] || (NAME[k] != L' ' && text[i + k] == NAME[k] - L'a' + L'A')))
                ++k;
            if (k == nameLength) {
                const size_t lineEnd = text.find(L'\n', i + nameLength);
                if (lineEnd != std::wstring::npos) {
                    i = lineEnd + 1;
                    continue;
                }
            }
        }
        text[out++] = text[i++];
    }
    return String(text.data(), out).trim();
}

String MediaInfo::option(const wchar_t* name, const wchar_t* value)
{
    ZRN_ASSERT(name != nullptr);
    return __text(__library__.Option(__handle, name, value ? value : L""));
}

String MediaInfo::contentType()
{
    const String f = format();
    if (imageCount() != 0)
        return L"image/" + f.toLowerCase();
    for (const __Subtype& s : __subtypes__) {
        if (f.length() == String::length(s.format, String::npos) && f.compareNoCase(s.format, f.length()) == 0) {
            const wchar_t* prefix = videoCount() != 0 ? L"video/" : audioCount() != 0 ? L"audio/" : L"application/";
            return prefix + String(s.subtype);
        }
    }
    return L"application/octet-stream";
}

String MediaInfo::get(StreamKind kind, size_t number, const wchar_t* parameter)
{
    // Info kind 1: the value as text; search kind 0: the parameter by name.
    return __text(__library__.Get(__handle, kind, number, parameter, 1, 0));
}

uint32_t MediaInfo::get32(StreamKind kind, size_t number, const wchar_t* parameter)
{
    return UInt32::parse(__whole(get(kind, number, parameter)).data(), 10, 0);
}

uint64_t MediaInfo::get64(StreamKind kind, size_t number, const wchar_t* parameter)
{
    return UInt64::parse(__whole(get(kind, number, parameter)).data(), 10, 0);
}

String MediaInfo::format() { return get(streamGeneral, 0, L"Format"); }
uint64_t MediaInfo::fileSize() { return get64(streamGeneral, 0, L"FileSize"); }
uint32_t MediaInfo::videoCount() { return get32(streamGeneral, 0, L"VideoCount"); }
uint32_t MediaInfo::audioCount() { return get32(streamGeneral, 0, L"AudioCount"); }
uint32_t MediaInfo::imageCount() { return get32(streamGeneral, 0, L"ImageCount"); }

String MediaInfo::videoFormat(size_t n) { return get(streamVideo, n, L"Format"); }
uint32_t MediaInfo::videoWidth(size_t n) { return get32(streamVideo, n, L"Width"); }
uint32_t MediaInfo::videoHeight(size_t n) { return get32(streamVideo, n, L"Height"); }
uint64_t MediaInfo::videoDuration(size_t n) { return get64(streamVideo, n, L"Duration"); }
uint32_t MediaInfo::videoBitRate(size_t n) { return get32(streamVideo, n, L"BitRate"); }
uint32_t MediaInfo::videoBitRateMinimum(size_t n) { return get32(streamVideo, n, L"BitRate_Minimum"); }
uint32_t MediaInfo::videoBitRateMaximum(size_t n) { return get32(streamVideo, n, L"BitRate_Maximum"); }

String MediaInfo::audioFormat(size_t n) { return get(streamAudio, n, L"Format"); }
uint64_t MediaInfo::audioDuration(size_t n) { return get64(streamAudio, n, L"Duration"); }
uint32_t MediaInfo::audioBitRate(size_t n) { return get32(streamAudio, n, L"BitRate"); }
uint32_t MediaInfo::audioBitRateMinimum(size_t n) { return get32(streamAudio, n, L"BitRate_Minimum"); }
uint32_t MediaInfo::audioBitRateMaximum(size_t n) { return get32(streamAudio, n, L"BitRate_Maximum"); }

String MediaInfo::imageFormat(size_t n) { return get(streamImage, n, L"Format"); }
uint32_t MediaInfo::imageWidth(size_t n) { return get32(streamImage, n, L"Width"); }
uint32_t MediaInfo::imageHeight(size_t n) { return get32(streamImage, n, L"Height"); }
