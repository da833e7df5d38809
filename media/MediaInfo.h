// One file opened with the MediaInfo library (loaded at run time): its format, stream counts,
// picture sizes, durations, bit rates and the library's report text.
#pragma once

#include "zrn/File.h"
#include "zrn/Object.h"
#include "zrn/String.h"

#include <cstdint>

using namespace ZRN_NS;

class MediaInfo : public Object {
public:
    // The library's file name.
    static const wchar_t* const LIBRARY;

    // Loads the library when it is not loaded; DllException when it cannot be loaded or lacks an entry point.
    static void initialize();
    // Releases one load; the library is freed when no load is left.
    static void cleanup();

    // Opens the file (loading the library first when needed); IOException "MediaInfo Open Failed".
    explicit MediaInfo(const String& path);
    // The same for a file already open: the library reads what its descriptor holds, whatever the path
    // names by now, and never opens the path itself; failures name the path.
    MediaInfo(const String& path, const File& file);
    ~MediaInfo() override;

    String inform();
    // The report without the file's full path, doubled blanks, carriage returns and blanks before colons.
    String inform_r();
    // The cleaning of inform_r on any report text.
    static String cleanReport(const String& report);
    String option(const wchar_t* name, const wchar_t* value);
    // Whether a folder's name is that of the folder of links a run makes for the library
    // ("zrn-media.<pid>.XXXXXX" in the temporary folder): such a folder is never catalogued.
    static bool isLinkFolder(const String& name);
    // A MIME type from the format and the stream counts.
    String contentType();

    String format();
    uint64_t fileSize();
    uint32_t videoCount();
    uint32_t audioCount();
    uint32_t imageCount();

    String videoFormat(size_t n);
    uint32_t videoWidth(size_t n);
    uint32_t videoHeight(size_t n);
    uint64_t videoDuration(size_t n);
    uint64_t videoDurationAsSeconds(size_t n) { return videoDuration(n) / 1000; }
    uint32_t videoBitRate(size_t n);
    uint32_t videoBitRateMinimum(size_t n);
    uint32_t videoBitRateMaximum(size_t n);

    String audioFormat(size_t n);
    uint64_t audioDuration(size_t n);
    uint64_t audioDurationAsSeconds(size_t n) { return audioDuration(n) / 1000; }
    uint32_t audioBitRate(size_t n);
    uint32_t audioBitRateMinimum(size_t n);
    uint32_t audioBitRateMaximum(size_t n);

    String imageFormat(size_t n);
    uint32_t imageWidth(size_t n);
    uint32_t imageHeight(size_t n);

    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    MediaInfo(const MediaInfo&) = delete;
    MediaInfo& operator=(const MediaInfo&) = delete;
    // Opens the name the library is given, with the file name it reports when one is given;
    // failures name the path.
    void open(const String& path, const String& name, const String& fileName);
    // The same; false when the library cannot open the name.
    bool tryOpen(const String& path, const String& name, const String& fileName);
    // Opens the file the descriptor holds.
    void openDescriptor(const String& path, const File& file);

    enum StreamKind { streamGeneral = 0, streamVideo = 1, streamAudio = 2, streamImage = 5 };
    String get(StreamKind kind, size_t number, const wchar_t* parameter);
    uint32_t get32(StreamKind kind, size_t number, const wchar_t* parameter);
    uint64_t get64(StreamKind kind, size_t number, const wchar_t* parameter);

    void* __handle;
};
