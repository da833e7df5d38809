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

struct TagCounter {
    int32_t ID3v1 = 0;
    int32_t ID3v22 = 0;
    int32_t ID3v23 = 0;
    int32_t ID3v24 = 0;
    int32_t APEv1 = 0;
    int32_t APEv2 = 0;
    int32_t error = 0;

    TagCounter() = default;

    // Adds one file's tags; open, seek and read failures are thrown.
    static void read(const String& path, TagCounter& counter);
    // Adds the .mp3 files of a folder tree; a file or sub-folder that fails counts as an error and is
    // reported. Each real folder is counted once, however many links lead to it.
    static void readDir(const String& path, TagCounter& counter, const MainArguments& args);

    TagCounter& operator+=(TagCounter other);
    String toString() const;

private:
    static void readDir(const String& path, TagCounter& counter, const MainArguments& args,
                        std::set<std::wstring>& walked);
};

// The two probe windows of a file: its first 32 and its last 160 bytes.
struct TagWindows {
    static constexpr size_t HEAD = 32;
    static constexpr size_t TAIL = 160;
    // Offsets inside the tail window.
    static constexpr size_t TAIL_FOOTER = 128;  // an APE footer that ends at the end of the file
    static constexpr size_t TAIL_ID3V1 = 32;    // an ID3v1 tag, the last 128 bytes

    // True for "." and "..": names that equal as many leading characters of ".." as they have.
    static bool isDotEntry(const String& name);
    // Moves to the start of the tail window; a file shorter than the window is refused with a
    // message that says so.
    static void seekTail(File& file);
    // False for a folder already walked (reached again through a link); remembers it otherwise.
    static bool firstVisit(const String& folder, std::set<std::wstring>& walked);
    // True for a path that exists and is no regular file (a FIFO, a device, a socket): never opened.
    static bool isSpecialFile(const String& path);
};
