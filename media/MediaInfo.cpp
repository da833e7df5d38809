#define ZRN_SOURCE_FILE "media/MediaInfo"
#include "media/MediaInfo.h"

#include "zrn/Dll.h"
#include "zrn/Exception.h"
#include "zrn/File.h"
#include "zrn/Files.h"
#include "zrn/LibMain.h"
#include "zrn/Numeric.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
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

// Links, named with a file's extension, to a descriptor's own name (/proc/self/fd/N). The library
// chooses the parsers it tries by the extension of the name it opens, and tries every one of them for
// a name without one (about three times the work); through the link it still reads the file the
// descriptor holds, never what the path names by now. The links live in one private folder made at
// the first file that needs one and removed at exit: a link `N.ext` stays valid for every later file
// opened as descriptor N, so most files cost no change to the file system.
class __ExtensionLinks {
public:
    ~__ExtensionLinks()
    {
        for (const std::string& link : __links)
            unlink(link.c_str());
        if (!__folder.empty())
            rmdir(__folder.c_str());
    }

    // The link's name for the descriptor and the path's extension; empty when the extension is not
    // plain ASCII or the folder or link cannot be made.
    String name(int fd, const String& path)
    {
        const String base = Files::basename(path);
        const size_t dot = base.lastIndexOf(L'.', 0);
        if (dot == String::npos)
            return String();
        std::string extension;
        for (size_t i = dot; i < base.length(); ++i) {
            if (base[i] <= L' ' || base[i] > L'~' || extension.size() >= 64)
                return String();
            extension += (char)base[i];
        }
        std::lock_guard<std::mutex> hold(__lock);
        if (__folder.empty()) {
            std::string folder = __ascii(Files::temppath());
            if (folder.empty())
                return String();
            folder += "zrn-media.XXXXXX";
            if (!mkdtemp(folder.data()))
                return String();
            __folder = folder;
        }
        const std::string link = __folder + "/" + std::to_string(fd) + extension;
        if (__links.count(link) == 0) {
            if (symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.c_str()) != 0)
                return String();
            __links.insert(link);
        }
        const std::wstring wide(link.begin(), link.end());
        return String(wide.data(), wide.size());
    }

private:
    std::mutex __lock;
    std::string __folder;
    std::set<std::string> __links;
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
    const String link = __extension_links__.name(file.handle(), path);
    open(path, link.isEmpty() ? name : link, name + L"/" + Files::basename(path));
}

void MediaInfo::open(const String& path, const String& name, const String& fileName)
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
        throw ZRN_NEW IOException(path, String(L"MediaInfo Open Failed"));
    }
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
