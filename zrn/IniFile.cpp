#define ZRN_SOURCE_FILE "zrn/IniFile"
#include "zrn/IniFile.h"
#include "zrn/BufferedStream.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/FileStream.h"
#include "zrn/InputStreamReader.h"
#include "zrn/ListT.h"
#include "zrn/Numeric.h"
#include "zrn/Writer.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/__IoSupport.h"
#include <cerrno>
#include <climits>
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

// One line of the file as the list keeps it; false for a line that is dropped (no "=").
static bool __classify(const String& raw, IniLine& line)
{
    String text = raw.trim();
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
        line = IniLine(iniSection, text.trim(L"[]\t "));
        return true;
    }
    size_t eq = text.indexOf(L'=', 0);
    if (eq == String::npos)
        return false;
    line = IniLine(text.substring(0, eq).trim(), text.substring(eq + 1).trim());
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

// The new text goes to a temporary file beside the old one, with its mode, and is renamed over it
// once it is whole on disk: a full disk or a size limit leaves the old file as it was.
static void __replaceFile(const String& fileName, const ByteString& bytes)
{
    ByteString path = __sys_path(fileName);
    char resolved[PATH_MAX];
    struct stat st;
    bool existed = lstat(path.data(), &st) == 0;
    if (existed && S_ISLNK(st.st_mode) && realpath(path.data(), resolved) != NULL) {
        path = ByteString(resolved);  // a link keeps pointing at the file it names
        existed = stat(path.data(), &st) == 0;
    }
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
static void __writeLines(const String& fileName, __IniLines& lines, int encoding, int byteOrder)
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
    __replaceFile(fileName, bytes.toByteString());
}

IniFile::IniFile() : __handle(NULL), __modified(false), __encoding(0), __byteOrder(CS_LITTLE_ENDIAN) {}

IniFile::IniFile(const String& strFileName)
    : __handle(NULL), __fileName(strFileName), __modified(false), __encoding(0), __byteOrder(CS_LITTLE_ENDIAN)
{
    ZRN_ASSERT(!strFileName.isEmpty());
    __IniLines* lines = ZRN_NEW __IniLines();
    try {
        InputStreamReader* text = ZRN_NEW InputStreamReader(ZRN_NEW FileInputStream(strFileName), NULL);
        BufferedReader reader(text, 1024);
        String raw;
        IniLine line;
        while (reader.readLine(raw))
            if (__classify(raw, line))
                lines->add(line);
        const CharsetDecoder* decoder = text->decoder();
        if (auto* ordered = dynamic_cast<const __UTFOrderedDecoder*>(decoder)) {
            __encoding = dynamic_cast<const UTF16Decoder*>(decoder) ? 16 : 32;
            __byteOrder = ordered->byteOrder();
        } else if (dynamic_cast<const UTF8Decoder*>(decoder)) {
            __encoding = 8;
        }
        reader.close();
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
            __writeLines(__fileName, *lines, __encoding, __byteOrder);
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

void IniFile::__setValue(const String& strSection, const String& strEntry, const String& value)
{
    ZRN_ASSERT(__handle != NULL);
    __IniLines& lines = *static_cast<__IniLines*>(__handle);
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
