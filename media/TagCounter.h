// Counts tag kinds and versions over one file or a folder tree of .mp3 files, by their magic bytes
// alone (the summary mode).
#pragma once

#include "zrn/File.h"
#include "zrn/String.h"

#include <cstdint>
#include <set>
#include <string>

using namespace ZRN_NS;

class MainArguments;
namespace ZRN_NS {
class Writer;
}

struct TagCounter {
    int32_t ID3v1 = 0;
    int32_t ID3v22 = 0;
    int32_t ID3v23 = 0;
    int32_t ID3v24 = 0;
    int32_t APEv1 = 0;
    int32_t APEv2 = 0;
    int32_t error = 0;

    TagCounter() = default;

    // Adds one file's tags; open, seek and read failures are thrown, and so is a file that is no
    // regular file once opened.
    static void read(const String& path, TagCounter& counter);
    // Adds the .mp3 files of a folder tree; a file or sub-folder that fails, and a FIFO or device,
    // counts as an error and is reported. Each real folder is counted once, however many links lead to it.
    static void readDir(const String& path, TagCounter& counter, const MainArguments& args);

    TagCounter& operator+=(TagCounter other);
    String toString() const;

private:
    static void readDir(const String& path, TagCounter& counter, const MainArguments& args,
                        std::set<std::wstring>& walked);
};

// The two probe windows of a file: its first 32 and its last 160 bytes, or as many as a shorter file
// holds (an ID3v2 tag needs only its 10 header bytes in the first window).
struct TagWindows {
    static constexpr size_t HEAD = 32;
    static constexpr size_t TAIL = 160;
    // Offsets inside the tail window.
    static constexpr size_t TAIL_FOOTER = 128;  // an APE footer that ends at the end of the file
    static constexpr size_t TAIL_ID3V1 = 32;    // an ID3v1 tag, the last 128 bytes

    // True for "." and "..": names that equal as many leading characters of ".." as they have.
    static bool isDotEntry(const String& name);
    // Reads the tail window: the file's last TAIL bytes, or, of a shorter file, all of it at the
    // window's end behind zero bytes (no magic starts with a zero byte, so none is found in them).
    // False when the file gave fewer bytes than its size promised.
    static bool readTail(File& file, unsigned char (&tail)[TAIL]);
    // False for a folder already walked (reached again through a link); remembers it otherwise.
    static bool firstVisit(const String& folder, std::set<std::wstring>& walked);
    // True for a path that exists and is no regular file (a FIFO, a device, a socket): never opened.
    static bool isSpecialFile(const String& path);
    // Flags that open a file for reading without waiting: a FIFO put in place of a listed file would
    // hold a plain open for ever.
    static constexpr int OPEN_FLAGS = File::READONLY | File::NONBLOCK;
    // True when what the file opened is a regular file (asked of the descriptor, not the path).
    static bool isRegular(const File& file);
    // Writes that the path is no regular file and was not read.
    static void reportSpecial(Writer& errout, const String& path);
};
