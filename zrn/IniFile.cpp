#define ZRN_SOURCE_FILE "zrn/IniFile"
#include "zrn/IniFile.h"
#include "zrn/BufferedStream.h"
#include "zrn/BytesInputStream.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/FileStream.h"
#include "zrn/InputStreamReader.h"
#include "zrn/ListT.h"
#include "zrn/Numeric.h"
#include "zrn/StringBuilder.h"
#include "zrn/StringReader.h"
#include "zrn/Writer.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/__IoSupport.h"
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ZRN_NS {

typedef List<IniLine> __IniLines;

// ---- IniLine ---------------------------------------------------------------------------------

IniLine::IniLine() : type(iniComment) {}

IniLine::IniLine(IniLineType type, const String& name) : type(type), name(name) {}

IniLine::IniLine(const String& name, const String& value) : type(iniEntry), name(name), value(value) {}

IniLine::IniLine(const IniLine& other) : type(other.type), name(other.name), value(other.value) {}

IniLine::~IniLine() {}

IniLine& IniLine::operator=(const IniLine& other)
{
    type = other.type;
    name = other.name;
    value = other.value;
    return *this;
}

String IniLine::toString() const
{
    switch (type) {
    case iniSection:
        return String(L"[") + name + L"]";
    case iniEntry:
        return name + L"=" + value;
    default:
        return name;
    }
}

// ---- IniFile ---------------------------------------------------------------------------------

static bool __sameName(const String& a, const String& b)
{
    return String::compareNoCase(a.data(), b.data(), String::npos) == 0;
}

// What the loader trims from a section line.
static const wchar_t SECTION_TRIM[] = L"[]\t ";
// The white space trimmed from lines, names and values: what iswspace takes in a UTF-8 locale, fixed,
// so that a file and setValue read the same whatever the process's locale.
static const wchar_t WHITE_SPACE[] = L"\t\n\v\f\r \x1680\x2000\x2001\x2002\x2003\x2004\x2005\x2006\x2008\x2009"
                                     L"\x200A\x2028\x2029\x205F\x3000";

// One line of the file as the list keeps it; false for a line that is dropped (no "=").
static bool __classify(const String& raw, IniLine& line)
{
    String text = raw.trim(WHITE_SPACE);
    if (text.isEmpty()) {
        line = IniLine(iniComment, text);
        return true;
    }
    wchar_t first = text[0];
    if (first == L';' || first == L'#') {
        line = IniLine(iniComment, text);
        return true;
    }
    if (first == L'[') {
        line = IniLine(iniSection, text.trim(SECTION_TRIM));
        return true;
    }
    size_t eq = text.indexOf(L'=', 0);
    if (eq == String::npos)
        return false;
    line = IniLine(text.substring(0, eq).trim(WHITE_SPACE), text.substring(eq + 1).trim(WHITE_SPACE));
    return true;
}

// The first header of the section, or end.
static __IniLines::Iterator __findSection(__IniLines& lines, const String& section)
{
    __IniLines::Iterator it = lines.begin();
    while (it != lines.end() && !((*it).type == iniSection && __sameName((*it).name, section)))
        ++it;
    return it;
}

// From the line after a header: the entry of that name in the section, or the line that ends
// the section (the next header, or end).
static __IniLines::Iterator __findEntry(__IniLines& lines, __IniLines::Iterator it, const String& entry)
{
    for (++it; it != lines.end() && (*it).type != iniSection; ++it)
        if ((*it).type == iniEntry && __sameName((*it).name, entry))
            return it;
    return it;
}

struct __IniIdentity {
    dev_t dev;
    ino_t ino;
    mode_t mode;
};

static CharsetEncoder* __encoderFor(int encoding, int byteOrder)
{
    switch (encoding) {
    case 8:
        return ZRN_NEW UTF8Encoder(true);
    case 16:
        return ZRN_NEW UTF16Encoder(true, byteOrder);
    case 32:
        return ZRN_NEW UTF32Encoder(true, byteOrder);
    default:
        return ZRN_NEW LocaleEncoder();
    }
}

// The process's file creation mask, read without changing it.
static mode_t __umask()
{
    FILE* f = fopen("/proc/self/status", "re");
    unsigned mask = 022;
    char line[128];
    while (f != NULL && fgets(line, sizeof line, f) != NULL)
        if (sscanf(line, "Umask: %o", &mask) == 1)
            break;
    if (f != NULL)
        fclose(f);
    return (mode_t)mask;
}

// Where a save writes: the path itself, or the file a link there points at when that is still the
// file that was loaded. A link is followed only as the kernel follows it for this user (a link in a
// shared sticky folder may be refused), and a link put in place after loading is replaced, never
// written through. st gets the file that is replaced; false when there is none.
static bool __saveTarget(ByteString& path, const __IniIdentity& loaded, struct stat& st)
{
    if (lstat(path.data(), &st) != 0)
        return false;
    if (!S_ISLNK(st.st_mode))
        return true;
    int fd = open(path.data(), O_PATH | O_CLOEXEC);
    struct stat opened;
    bool same = fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == loaded.dev && opened.st_ino == loaded.ino;
    if (fd >= 0)
        ::close(fd);
    char resolved[PATH_MAX];
    struct stat named;
    // The resolved name must still be that file when it is checked again.
    if (same && realpath(path.data(), resolved) != NULL && stat(resolved, &named) == 0 && named.st_dev == loaded.dev &&
        named.st_ino == loaded.ino) {
        path = ByteString(resolved);
        st = named;
        return true;
    }
    st.st_mode = loaded.mode & 0777;  // the link goes; the new file gets the loaded file's permissions
    st.st_uid = (uid_t)-1;
    st.st_gid = (gid_t)-1;
    return true;
}

// The new text goes to a temporary file beside the old one, with its mode, and is renamed over it
// once it is whole on disk: a full disk or a size limit leaves the old file as it was.
static void __replaceFile(const String& fileName, const ByteString& bytes, const __IniIdentity& loaded)
{
    ByteString path = __sys_path(fileName);
    struct stat st;
    bool existed = __saveTarget(path, loaded, st);
    std::string temp = std::string(path.data(), path.length()) + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        throw ZRN_NEW IOException(fileName, (unsigned)errno);
    int err = 0;
    if (fchmod(fd, existed ? (st.st_mode & 07777) : (0666 & ~__umask())) != 0)
        err = errno;
    // The owner is kept where the writer may (EPERM otherwise: the new file is the writer's).
    if (err == 0 && existed && fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
        err = errno;
    for (size_t done = 0; err == 0 && done < bytes.length();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.length() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += (size_t)n;
    }
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err == 0 && rename(temp.c_str(), path.data()) != 0)
        err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        throw ZRN_NEW IOException(fileName, (unsigned)err);
    }
}

// The whole text is encoded before the file is touched: a line the encoding cannot take
// fails the write and leaves the old file as it was.
static void __writeLines(const String& fileName, __IniLines& lines, int encoding, int byteOrder,
                         const __IniIdentity& loaded)
{
    BytesOutputStream bytes;
    CharsetEncoder* encoder = __encoderFor(encoding, byteOrder);
    try {
        OutputStreamWriter text(bytes, *encoder);
        for (__IniLines::Iterator it = lines.begin(); it != lines.end(); ++it)
            text << (*it).toString() << endl;
        text.close();
    } catch (...) {
        encoder->destroy();
        throw;
    }
    encoder->destroy();
    __replaceFile(fileName, bytes.toByteString(), loaded);
}

// The length of the byte-order mark the file begins with, as the text reader chooses its decoder by
// it, and the encoding (8, 16 or 32) and byte order it names; 0 without one.
static size_t __byteOrderMark(const ByteString& bytes, int& encoding, int& byteOrder)
{
    const unsigned char* b = (const unsigned char*)bytes.data();
    const size_t n = bytes.length();
    auto starts = [&](const char* mark, size_t size) { return n >= size && std::memcmp(b, mark, size) == 0; };
    if (starts("\x00\x00\xFE\xFF", 4) || starts("\xFF\xFE\x00\x00", 4)) {
        encoding = 32;
        byteOrder = b[0] == 0 ? CS_BIG_ENDIAN : CS_LITTLE_ENDIAN;
        return 4;
    }
    if (starts("\xEF\xBB\xBF", 3)) {
        encoding = 8;
        return 3;
    }
    if (starts("\xFE\xFF", 2) || starts("\xFF\xFE", 2)) {
        encoding = 16;
        byteOrder = b[0] == 0xFE ? CS_BIG_ENDIAN : CS_LITTLE_ENDIAN;
        return 2;
    }
    return 0;
}

// The text after the leading mark. The decoders skip a mark wherever it stands (and a reversed UTF-16
// one would switch their order): the text is decoded in pieces between the units U+FEFF and U+FFFE,
// which stand for themselves, as configparser reads them.
static String __decodeAfterMark(const String& fileName, const ByteString& bytes, size_t mark, int encoding,
                                int byteOrder)
{
    const char* p = bytes.data() + mark;
    const size_t n = bytes.length() - mark;
    const size_t unit = encoding == 8 ? 1 : encoding / 8;
    UTF16Decoder utf16(byteOrder);
    UTF32Decoder utf32(byteOrder);
    StringBuilder text(n / unit + 1);
    size_t start = 0;
    auto piece = [&](size_t end) {
        if (end == start)
            return;
        if (encoding == 8)
            text += UTF8Decoder::decode(p + start, end - start);
        else if (encoding == 16)
            text += utf16.decode(p + start, end - start);
        else
            text += utf32.decode(p + start, end - start);
    };
    try {
        for (size_t i = 0; i + (encoding == 8 ? 3 : unit) <= n;) {
            unsigned int value = 0;
            if (encoding == 8) {
                value = std::memcmp(p + i, "\xEF\xBB\xBF", 3) == 0 ? 0xFEFF : 0;
            } else {
                for (size_t k = 0; k < unit; ++k)
                    value = value << 8 | (unsigned char)p[i + (byteOrder == CS_BIG_ENDIAN ? k : unit - 1 - k)];
            }
            const size_t size = encoding == 8 ? 3 : unit;
            if (value == 0xFEFF || (encoding == 16 && value == 0xFFFE)) {
                piece(i);
                text += (wchar_t)value;
                start = i + size;
                i += size;
            } else {
                i += unit;
            }
        }
        piece(n);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW IOException(fileName, e);
    }
    return text.toString();
}

IniFile::IniFile()
    : __handle(NULL), __modified(false), __encoding(0), __byteOrder(CS_LITTLE_ENDIAN), __loadedDevice(0),
      __loadedInode(0), __loadedMode(0)
{
}

IniFile::IniFile(const String& strFileName)
    : __handle(NULL), __fileName(strFileName), __modified(false), __encoding(0), __byteOrder(CS_LITTLE_ENDIAN),
      __loadedDevice(0), __loadedInode(0), __loadedMode(0)
{
    ZRN_ASSERT(!strFileName.isEmpty());
    __IniLines* lines = ZRN_NEW __IniLines();
    try {
        ByteString bytes;
        {
            FileInputStream file(strFileName);
            struct stat st;
            if (stat(__sys_path(strFileName).data(), &st) == 0) {
                __loadedDevice = (uint64_t)st.st_dev;
                __loadedInode = (uint64_t)st.st_ino;
                __loadedMode = (uint32_t)st.st_mode;
            }
            BytesOutputStream all;
            char block[4096];
            for (size_t n; (n = file.read(block, sizeof block)) > 0;)
                all.write(block, n);
            file.close();
            bytes = all.toByteString();
        }
        auto readLines = [&](BufferedReader& reader) {
            String raw;
            IniLine line;
            while (reader.readLine(raw))
                if (__classify(raw, line))
                    lines->add(line);
            reader.close();
        };
        size_t mark = __byteOrderMark(bytes, __encoding, __byteOrder);
        if (mark == 0) {
            BufferedReader reader(ZRN_NEW InputStreamReader(ZRN_NEW BytesInputStream(bytes), NULL), 1024);
            readLines(reader);
        } else {
            // Text after a mark is decoded here, where a U+FEFF inside it stays a character.
            StringReader text(__decodeAfterMark(strFileName, bytes, mark, __encoding, __byteOrder));
            BufferedReader reader(text, 1024);
            readLines(reader);
        }
    } catch (...) {
        lines->destroy();
        throw;
    }
    __handle = lines;
}

IniFile::~IniFile()
{
    if (__handle != NULL) {
        try {
            IniFile::close();
        } catch (Exception* e) {
            ZRN_TRACE(L"%ls\n", e->toString().data());
            e->destroy();
        }
    }
}

void IniFile::close()
{
    ZRN_ASSERT(__handle != NULL);
    __IniLines* lines = static_cast<__IniLines*>(__handle);
    if (!lines)
        return;
    __handle = NULL;
    std::exception_ptr failure;
    if (__modified) {
        __modified = false;
        try {
            __IniIdentity loaded = {(dev_t)__loadedDevice, (ino_t)__loadedInode, (mode_t)__loadedMode};
            __writeLines(__fileName, *lines, __encoding, __byteOrder, loaded);
        } catch (Exception*) {
            failure = std::current_exception();
        }
    }
    lines->destroy();
    if (failure)
        std::rethrow_exception(failure);
}

String IniFile::__getValue(const String& strSection, const String& strEntry)
{
    ZRN_ASSERT(__handle != NULL);
    __IniLines* lines = static_cast<__IniLines*>(__handle);
    if (!lines)
        return String();
    __IniLines::Iterator it = __findSection(*lines, strSection);
    if (it == lines->end())
        return String();
    it = __findEntry(*lines, it, strEntry);
    return it != lines->end() && (*it).type == iniEntry ? (*it).value : String();
}

// A character that ends a line for a reader of the file: CR and LF, which the loader splits at, and
// VT, FF, NEL, LS and PS, which other readers split at.
static bool __breaksLine(wchar_t c)
{
    return c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

static bool __holdsLineBreak(const String& text)
{
    for (size_t i = 0; i < text.length(); ++i)
        if (__breaksLine(text[i]))
            return true;
    return false;
}

// Text that would not read back as it was given, as it would become a line of its own or another
// kind of line, is refused before anything changes.
static void __checkStorable(const String& fileName, const String& section, const String& entry, const String& value)
{
    if (__holdsLineBreak(section) || __holdsLineBreak(entry) || __holdsLineBreak(value))
        throw ZRN_NEW IOException(fileName, String(L"A section name, entry name or value cannot hold a line break."));
    String name = entry.trim(WHITE_SPACE);
    wchar_t first = name.isEmpty() ? 0 : name[0];
    if (entry.indexOf(L'=', 0) != String::npos || first == L'[' || first == L';' || first == L'#')
        throw ZRN_NEW IOException(fileName,
                                  String(L"An entry name cannot hold \"=\" nor begin with \"[\", \";\" or \"#\"."));
    // The loader trims what it reads as the file format says.
    if (section.trim(SECTION_TRIM).length() != section.length())
        throw ZRN_NEW IOException(fileName,
                                  String(L"A section name cannot begin or end with \"[\", \"]\", a tab or a blank."));
    if (name.length() != entry.length() || value.trim(WHITE_SPACE).length() != value.length())
        throw ZRN_NEW IOException(fileName, String(L"An entry name or value cannot begin or end with white space."));
}

void IniFile::__setValue(const String& strSection, const String& strEntry, const String& value)
{
    ZRN_ASSERT(__handle != NULL);
    __IniLines& lines = *static_cast<__IniLines*>(__handle);
    __checkStorable(__fileName, strSection, strEntry, value);
    __modified = true;
    __IniLines::Iterator it = __findSection(lines, strSection);
    if (it == lines.end()) {
        lines.add(IniLine(iniSection, strSection));
        lines.add(IniLine(strEntry, value));
        return;
    }
    it = __findEntry(lines, it, strEntry);
    if (it != lines.end() && (*it).type == iniEntry)
        (*it).value = value;
    else
        lines.insert(it, IniLine(strEntry, value));
}

String IniFile::getString(const String& strSection, const String& strEntry, const wchar_t* defaultValue)
{
    ZRN_ASSERT(!strSection.isEmpty());
    ZRN_ASSERT(!strEntry.isEmpty());
    String value = __getValue(strSection, strEntry);
    if (value.isEmpty() && defaultValue != NULL)
        return String(defaultValue);
    return value;
}

int IniFile::getInteger(const String& strSection, const String& strEntry, int defaultValue)
{
    ZRN_ASSERT(!strSection.isEmpty());
    ZRN_ASSERT(!strEntry.isEmpty());
    String value = __getValue(strSection, strEntry);
    if (value.isEmpty())
        return defaultValue;
    try {
        return Integer::parse(value.data(), 10);
    } catch (NumericConvertException* e) {
        throw ZRN_NEW IOException(__fileName, e);
    }
}

void IniFile::setValue(const String& strSection, const String& strEntry, const String& value)
{
    ZRN_ASSERT(!strSection.isEmpty());
    ZRN_ASSERT(!strEntry.isEmpty());
    __setValue(strSection, strEntry, value);
}

void IniFile::setValue(const String& strSection, const String& strEntry, int value)
{
    ZRN_ASSERT(!strSection.isEmpty());
    ZRN_ASSERT(!strEntry.isEmpty());
    __setValue(strSection, strEntry, Integer::toString(value, 10));
}

String IniFile::toString() const { return __fileName; }

#ifdef ZRN_DEBUG
void IniFile::dump(Writer& out) const
{
    Object::dump(out);
    out << L"fileName: " << __fileName << L"\n";
    // A registry-backed file has no lines of its own.
    if (__handle == NULL || dynamic_cast<const RegIniFile*>(this) != NULL)
        return;
    const __IniLines& lines = *static_cast<const __IniLines*>(__handle);
    for (__IniLines::ConstIterator it = lines.begin(); it != lines.end(); ++it)
        out << (*it).toString() << L"\n";
}
#endif

// ---- RegIniFile ------------------------------------------------------------------------------

RegIniFile::RegIniFile(HKEY parentKey, const String& strKey) : __registry(parentKey)
{
    ZRN_ASSERT(!strKey.isEmpty());
    __registry.create(strKey, KEY_ALL_ACCESS);
    __handle = &__registry;
    __fileName = strKey;
}

// The registry member closes the key; nothing is pending.
RegIniFile::~RegIniFile() { __handle = NULL; }

void RegIniFile::close()
{
    ZRN_ASSERT(__handle != NULL);
    __handle = NULL;
    if (__registry.opened())
        __registry.close();
}

// Reads through a temporary key on the section; any registry failure gives the fallback.
template <class T, class Read>
static T __readSection(Registry& registry, const String& strSection, T fallback, Read read)
{
    try {
        Registry section(registry.key(), strSection, KEY_READ);
        return read(section);
    } catch (IOException* e) {
        ZRN_TRACE(L"%ls\n", e->toString().data());
        e->destroy();
    }
    return fallback;
}

template <class T> static void __writeSection(Registry& registry, const String& strSection, const String& strEntry, T value)
{
    Registry section(registry.key());
    section.create(strSection, KEY_ALL_ACCESS);
    section.setValue(strEntry, value);
}

String RegIniFile::getString(const String& strSection, const String& strEntry, const wchar_t* defaultValue)
{
    ZRN_ASSERT(!strSection.isEmpty());
    ZRN_ASSERT(!strEntry.isEmpty());
    return __readSection(__registry, strSection, defaultValue != NULL ? String(defaultValue) : String(),
                         [&](Registry& section) { return section.getString(strEntry); });
}

int RegIniFile::getInteger(const String& strSection, const String& strEntry, int defaultValue)
{
    ZRN_ASSERT(!strSection.isEmpty());
    ZRN_ASSERT(!strEntry.isEmpty());
    return __readSection(__registry, strSection, defaultValue,
                         [&](Registry& section) { return section.getInteger(strEntry); });
}

void RegIniFile::setValue(const String& strSection, const String& strEntry, const String& value)
{
    ZRN_ASSERT(!strSection.isEmpty());
    ZRN_ASSERT(!strEntry.isEmpty());
    __writeSection<const String&>(__registry, strSection, strEntry, value);
}

void RegIniFile::setValue(const String& strSection, const String& strEntry, int value)
{
    ZRN_ASSERT(!strSection.isEmpty());
    ZRN_ASSERT(!strEntry.isEmpty());
    __writeSection(__registry, strSection, strEntry, value);
}

} // namespace ZRN_NS
