// Counts MP3 files by the tags they carry. read checks a head block and a tail block of one file
// for ID3v2 markers (counted by major version), APE markers (by version word) and the ID3v1
// marker. readDir walks a folder tree, gives each sub-folder its own counter and adds it into its
// parent. Each unreadable folder or file counts as one error and is reported on the error writer.
#define ZRN_SOURCE_FILE "media/TagCounter"
#include "media/TagCounter.h"

#include "media/ID3v2.h"
#include "media/MainArguments.h"
#include "media/TagBytes.h"
#include "zrn/Dir.h"
#include "zrn/Exception.h"
#include "zrn/Files.h"
#include "zrn/LibMain.h"
#include "zrn/Writer.h"

#include <sys/stat.h>

#include <cerrno>

bool TagWindows::isDotEntry(const String& name)
{
    // True for "." and "..": a name of one or two characters that matches that many leading
    // characters of "..".
    return !name.isEmpty() && name.length() <= 2 && String::compare(name.data(), L"..", name.length()) == 0;
}

bool TagWindows::readTail(File& file, unsigned char (&tail)[TAIL])
{
    const int64_t size = file.size();
    // Puts the last min(size, TAIL) bytes at the end of the buffer and zeroes the front, so a file
    // shorter than TAIL leaves zeros, not stale bytes, where the magic tests look.
    const size_t n = size < (int64_t)TAIL ? (size_t)size : TAIL;
    std::memset(tail, 0, TAIL - n);
    file.seek(-(int64_t)n, 2);
    return readFully(file, tail + (TAIL - n), n) == n;
}

bool TagWindows::firstVisit(const String& folder, std::set<std::wstring>& walked)
{
    const String real = Files::realpath(folder);
    // Keyed by the resolved path, so a folder reached again through a link or another spelling is
    // refused, and a link loop ends.
    return walked.insert(std::wstring(real.data(), real.length())).second;
}

bool TagWindows::isSpecialFile(const String& path)
{
    try {
        return Files::exists(path) && !Files::isFile(path) && !Files::isDirectory(path);
    } catch (Exception* e) {
        // Gone between the questions: read as any file, whose reading then says what it found.
        e->destroy();
        return false;
    }
}

void TagWindows::reportSpecial(Writer& errout, const String& path)
{
    errout << L"Not a regular file, not read [" << path << L"]" << endl;
}

bool TagWindows::isRegular(const File& file)
{
    struct stat st;
    // Asks the open descriptor, so the answer is about what was opened even if the path changed
    // after isSpecialFile looked.
    if (fstat(file.handle(), &st) != 0)
        throw ZRN_NEW IOException(file.path(), (unsigned)errno);
    return S_ISREG(st.st_mode);
}

void TagCounter::read(const String& path, TagCounter& counter)
{
    File file(path, TagWindows::OPEN_FLAGS, 0);
    if (!TagWindows::isRegular(file))
        throw ZRN_NEW IOException(path, String(L"is not a regular file: not read"));
    unsigned char head[TagWindows::HEAD];
    int id3v2 = 0;
    uint32_t ape = 0;
    const size_t headRead = readFully(file, head, sizeof head);
    // The byte after "ID3" is the major version; only 2, 3 and 4 are counted. An APE test needs
    // the whole head for its word at offset 8: dividing by 1000 turns 1000 into 1 (APEv1) and 2000
    // into 2 (APEv2).
    if (headRead >= ID3v2::HEADER_SIZE && hasMagic(head, "ID3"))
        id3v2 = head[3];
    else if (headRead == sizeof head && hasMagic(head, "APETAGEX"))
        ape = littleWord(head + 8) / 1000;
    bool id3v1 = false;
    unsigned char tail[TagWindows::TAIL];
    if (TagWindows::readTail(file, tail)) {
        // An APE tag found in the head is not looked for again; otherwise the tail is tried at its
        // start, then at TAIL_FOOTER.
        if (ape == 0) {
            if (hasMagic(tail, "APETAGEX"))
                ape = littleWord(tail + 8) / 1000;
            else if (hasMagic(tail + TagWindows::TAIL_FOOTER, "APETAGEX"))
                ape = littleWord(tail + TagWindows::TAIL_FOOTER + 8) / 1000;
        }
        id3v1 = hasMagic(tail + TagWindows::TAIL_ID3V1, "TAG");
    }
    file.close();
    switch (id3v2) {
    case 2: counter.ID3v22++; break;
    case 3: counter.ID3v23++; break;
    case 4: counter.ID3v24++; break;
    default: break;
    }
    if (ape == 1)
        counter.APEv1++;
    else if (ape == 2)
        counter.APEv2++;
    if (id3v1)
        counter.ID3v1++;
}

void TagCounter::readDir(const String& path, TagCounter& counter, const MainArguments& args)
{
    std::set<std::wstring> walked;
    readDir(path, counter, args, walked);
}

void TagCounter::readDir(const String& path, TagCounter& counter, const MainArguments& args,
                         std::set<std::wstring>& walked)
{
    if (!TagWindows::firstVisit(path, walked))
        return;
    Dir dir(path);
    Dir::Entry entry;
    while (dir.read(entry)) {
        const String name = entry.name();
        if (entry.isDir()) {
            if (TagWindows::isDotEntry(name))
                continue;
            TagCounter sub;
            const String subPath = dir.path() + name;
            // sub keeps what it counted before a failure and is added to the parent together with
            // the error.
            try {
                readDir(subPath, sub, args, walked);
            } catch (Exception* e) {
                // A sub-folder that cannot be listed is one error; the walk goes on.
                sub.error++;
                args.errout() << e->toStringAll() << endl;
                e->destroy();
            }
            counter += sub;
            if (args.verbose())
                args.output() << L"[" << subPath << L"] " << sub.toString() << endl;
        } else if (name.toLowerCase().endsWith(L".mp3")) {
            // Such a path is counted as an error and is never opened.
            if (TagWindows::isSpecialFile(dir.path() + name)) {
                counter.error++;
                TagWindows::reportSpecial(args.errout(), dir.path() + name);
                continue;
            }
            try {
                TagCounter one;
                read(dir.path() + name, one);
                // Added only after read returns, so a failing file adds one error and no tag
                // counts.
                counter += one;
                if (args.verbose())
                    args.output() << L"[  " << name << L"] " << one.toString() << endl;
            } catch (Exception* e) {
                counter.error++;
                args.errout() << e->toStringAll() << endl;
                e->destroy();
            }
        }
    }
}

TagCounter& TagCounter::operator+=(TagCounter other)
{
    ID3v1 += other.ID3v1;
    ID3v22 += other.ID3v22;
    ID3v23 += other.ID3v23;
    ID3v24 += other.ID3v24;
    APEv1 += other.APEv1;
    APEv2 += other.APEv2;
    error += other.error;
    return *this;
}

String TagCounter::toString() const
{
    return String::format(L"ID3v1[%d] ID3v22[%d] ID3v23[%d] ID3v24[%d] APEv1[%d] APEv2[%d] error[%d]", ID3v1, ID3v22,
                          ID3v23, ID3v24, APEv1, APEv2, error);
}
