// The media facts of generated files, as the MediaInfo library reports them.
#include "TagFixtures.h"
#include "media/MediaInfo.h"
#include "zrn/CharsetDecoder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

using namespace ZRN_NS;
using namespace media_test;

namespace {

// Brings up the library and then MediaInfo once for the whole test binary. TearDown undoes them in
// the reverse order.
class Library : public ::testing::Environment {
public:
    void SetUp() override
    {
        ZRN_INITIALIZE();
        MediaInfo::initialize();
    }
    void TearDown() override
    {
        MediaInfo::cleanup();
        ZRN_CLEANUP();
    }
};
// Registered during static initialization, before any test runs; gtest takes ownership of the
// environment.
const auto* const library = ::testing::AddGlobalTestEnvironment(new Library);

using MediaFacts = TempDir;

TEST_F(MediaFacts, WaveFile)
{
    const Bytes content = wav(1999);
    MediaInfo media(wide(write("a.wav", content)));
    EXPECT_EQ(w(media.format()), L"Wave");
    EXPECT_EQ(media.fileSize(), content.size());
    EXPECT_EQ(media.audioCount(), 1u);
    EXPECT_EQ(media.videoCount(), 0u);
    EXPECT_EQ(media.imageCount(), 0u);
    EXPECT_EQ(w(media.audioFormat(0)), L"PCM");
    // The duration reads back whole, and the seconds form truncates 1999 to 1 instead of rounding
    // it to 2.
    EXPECT_EQ(media.audioDuration(0), 1999u);
    EXPECT_EQ(media.audioDurationAsSeconds(0), 1u);
    EXPECT_EQ(media.audioBitRate(0), 128000u);
    // Streams that do not exist read as 0.
    EXPECT_EQ(media.videoWidth(0), 0u);
    EXPECT_EQ(media.videoDuration(0), 0u);
    EXPECT_EQ(media.audioDuration(3), 0u);
    // A Wave file gets the generic type, while MPEG audio gets audio/mpeg, as the test below
    // checks.
    EXPECT_EQ(w(media.contentType()), L"application/octet-stream");
}

// The raw report holds the "Complete name" line with the path, plus runs of blanks. The cleaned
// one has neither, has no " :" and no CR, starts at "General" and is trimmed, so it does not end
// in '\n'.
TEST_F(MediaFacts, CleanedReport)
{
    const std::string path = write("a.wav", wav(500));
    MediaInfo media(wide(path));
    const std::wstring raw = w(media.inform());
    ASSERT_NE(raw.find(L"Complete name"), std::wstring::npos);
    ASSERT_NE(raw.find(L"  "), std::wstring::npos);
    const std::wstring report = w(media.inform_r());
    EXPECT_EQ(report.find(L"Complete name"), std::wstring::npos);
    EXPECT_EQ(report.find(wide(path).data()), std::wstring::npos);
    EXPECT_EQ(report.find(L"  "), std::wstring::npos);
    EXPECT_EQ(report.find(L" :"), std::wstring::npos);
    EXPECT_EQ(report.find(L'\r'), std::wstring::npos);
    EXPECT_EQ(report.rfind(L"General", 0), 0u);
    EXPECT_NE(report.find(L"Format: Wave\n"), std::wstring::npos);
    EXPECT_NE(report.back(), L'\n');
}

// The cleaning gives what the four regular-expression replacements give, applied in turn.
TEST(MediaReport, CleaningMatchesTheReplacementsInTurn)
{
    // Edge cases for the patterns. "Complete name\n" followed by nothing stays, because [^\n]+
    // needs at least one character before the line end. A CR not followed by '\n' survives step
    // three, so "Complete name\r: ..." is then removed as an ordinary character.
    const wchar_t* const reports[] = {
        L"",
        L"General\r\nComplete name                            : /music/a b.mp3\r\nFormat    : MPEG Audio\r\n",
        L"  leading and trailing blanks \t ",
        L"a \t:b\t:c :d  :e::f : :",
        L"tab\tstays, one blank stays",
        L"\r\r\n\n\r x\r",
        L"COMPLETE NAME: upper\ncomplete name: lower\nComplete  name  : collapsed first\n",
        L"mid line Complete name: goes to the end\nkept",
        L"Complete name\nnothing after the name\nComplete name: no line end",
        L"Complete name\r: a lone CR counts as a character\nx",
        L"Complete nam: too short\nComplete_name: other character\n",
        L"Complete name Complete name: twice on a line\nComplete name: x\nComplete name: y\nz",
        L"\u00e9t\u00e9  :\U0001F3B5   \u3000\u3000text",
    };
    for (const wchar_t* report : reports) {
        const String text(report);
        // The order matters. "a \t:b" first collapses to "a :b", then becomes "a:b"; swapped, the
        // ':' would not join up. The trim runs last, on what is left.
        const String expected = text.replace_r(L"[ \t]{2,}", L" ", true, String::npos)
                                    .replace_r(L" :", L":", true, String::npos)
                                    .replace_r(L"\r\n", L"\n", true, String::npos)
                                    .replace_r(L"Complete name[^\n]+\n", L"", true, String::npos)
                                    .trim();
        EXPECT_EQ(w(MediaInfo::cleanReport(text)), w(expected)) << w(text);
    }
}

TEST_F(MediaFacts, MpegAudioContentType)
{
    MediaInfo media(wide(write("a.mp3", mpegFrames())));
    EXPECT_EQ(w(media.format()), L"MPEG Audio");
    EXPECT_EQ(w(media.contentType()), L"audio/mpeg");
}

// A Matroska element: its identifier, an eight-byte size and the data.
Bytes ebml(const Bytes& id, const Bytes& data)
{
    // The size field's first byte 0x01 marks an eight-byte length. The other seven bytes hold the
    // data size big-endian: for "matroska" (8 bytes) the field is 01 00 00 00 00 00 00 08.
    Bytes size(8, '\0');
    size[0] = 1;
    // With i at 0 the lowest byte goes to size[7]; each step moves one byte left, up to size[1].
    for (int i = 0; i < 7; ++i)
        size[7 - i] = (char)(data.size() >> (8 * i));
    return id + size + data;
}

TEST_F(MediaFacts, FractionalDurationsAreWholeMilliseconds)
{
    // A Matroska video whose track duration the library gives as "2200.000000".
    const Bytes header = ebml(lit("\x1a\x45\xdf\xa3"), ebml(lit("\x42\x82"), "matroska"));
    const Bytes info = ebml(lit("\x15\x49\xa9\x66"), ebml(lit("\x2a\xd7\xb1"), lit("\x0f\x42\x40")));
    const Bytes video = ebml(lit("\xe0"), ebml(lit("\xb0"), lit("\x01\x40")) + ebml(lit("\xba"), lit("\x00\xf0")));
    const Bytes track = ebml(lit("\xae"), ebml(lit("\xd7"), lit("\x01")) + ebml(lit("\x73\xc5"), lit("\x01")) +
                                             ebml(lit("\x83"), lit("\x01")) + ebml(lit("\x86"), "V_MPEG4/ISO/AVC") + video);
    const Bytes tag = ebml(lit("\x73\x73"), ebml(lit("\x63\xc0"), ebml(lit("\x63\xc5"), lit("\x01"))) +
                                                 ebml(lit("\x67\xc8"), ebml(lit("\x45\xa3"), "DURATION") +
                                                                          ebml(lit("\x44\x87"), "00:00:02.200000000")));
    const Bytes segment = ebml(lit("\x18\x53\x80\x67"), info + ebml(lit("\x16\x54\xae\x6b"), track) +
                                                             ebml(lit("\x12\x54\xc3\x67"), tag));
    MediaInfo media(wide(write("a.mkv", header + segment)));
    ASSERT_EQ(w(media.format()), L"Matroska");
    ASSERT_EQ(media.videoCount(), 1u);
    // The duration text with its fraction reads back as whole milliseconds, and the seconds form
    // truncates 2200 to 2.
    EXPECT_EQ(media.videoDuration(0), 2200u);
    EXPECT_EQ(media.videoDurationAsSeconds(0), 2u);
    EXPECT_EQ(media.videoWidth(0), 320u);
    EXPECT_EQ(media.videoHeight(0), 240u);
}

TEST_F(MediaFacts, CharactersAboveTheBasicPlaneAreWhole)
{
    // A title of "A", U+1F3B5 and "B" in UTF-16: the library hands the middle one out as two halves.
    const Bytes title = lit("\x01\xff\xfe" "A\0\x3c\xd8\xb5\xdf" "B\0\0\0");
    MediaInfo media(wide(write("a.mp3", id3v2(3, 0, frame34("TIT2", title)) + mpegFrames())));
    const std::wstring report = w(media.inform());
    EXPECT_NE(report.find(L"A\U0001F3B5B"), std::wstring::npos) << report.size();
    // No code unit in the surrogate range may remain anywhere in the report, so each pair must
    // have been joined into one character.
    for (wchar_t c : report)
        ASSERT_FALSE(c >= 0xD800 && c <= 0xDFFF) << std::hex << (unsigned)c;
}

TEST_F(MediaFacts, NameThatIsNotUtf8)
{
    write("caf\xe9.wav", wav(1000));
    // Byte 0xE9 is not valid UTF-8, so the name carries it as 0xDC00 + 0xE9. MediaInfo has to turn
    // that back into the same byte to find the file.
    const String name = wide(dir + "/caf") + String(L"\xDCE9.wav");
    MediaInfo media(name);
    EXPECT_EQ(w(media.format()), L"Wave");
    EXPECT_EQ(media.audioDuration(0), 1000u);
}

// The temporary folder set for the test's lifetime (TMP, which comes first), and the names left in it.
class TempFolderVariable {
public:
    // Saves TMP, or the fact that it was unset, before replacing it. mkdir's failure, for example
    // when the folder already exists, is ignored.
    explicit TempFolderVariable(const std::string& folder) : __folder(folder)
    {
        const char* old = getenv("TMP");
        __had = old != nullptr;
        if (__had)
            __old = old;
        mkdir(folder.c_str(), 0700);
        setenv("TMP", folder.c_str(), 1);
    }
    // Restores the old value, or removes TMP when it had none, so later tests see the environment
    // they started with.
    ~TempFolderVariable() { __had ? setenv("TMP", __old.c_str(), 1) : unsetenv("TMP"); }
    // Lists everything in the folder except "." and "..", in readdir order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        if (DIR* d = opendir(__folder.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    found.push_back(e->d_name);
            closedir(d);
        }
        return found;
    }

private:
    std::string __folder, __old;
    // Tells an unset TMP apart from one set to an empty value.
    bool __had = false;
};

// Read through an open descriptor, a file gives the report and facts it gives by its name, whatever
// its extension says (the format's own, another case, another format's, none); nothing is left in the
// temporary folder.
TEST_F(MediaFacts, DescriptorReadsAsTheName)
{
    // Any temporary file the library makes while reading through a descriptor lands here, and the
    // folder must be empty at the end.
    const TempFolderVariable tmp(dir + "/tmp");
    struct Case {
        const char* name;
        Bytes content;
        const wchar_t* format;
    };
    // Content and extension disagree on purpose: an MP3 named ".wav" or with no extension, and a
    // Wave named ".mp3", "e." or ".f".
    const Case cases[] = {
        {"a.mp3", mpegFrames(), L"MPEG Audio"}, {"b.MP3", mpegFrames(), L"MPEG Audio"},
        {"c.wav", mpegFrames(), L"MPEG Audio"}, {"d", mpegFrames(), L"MPEG Audio"},
        {"e.", wav(700), L"Wave"},              {".f", wav(700), L"Wave"},
        {"g.mp3", wav(700), L"Wave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, c.content);
        const String name = UTF8Decoder::decode(path.data(), path.size());
        MediaInfo byName(name);
        File file(name, File::READONLY | File::NONBLOCK, 0);
        MediaInfo byDescriptor(name, file);
        EXPECT_EQ(w(byDescriptor.format()), c.format);
        // The cleaned reports must match exactly, so reading through the descriptor may not leak
        // its own name or temporary path into the text.
        EXPECT_EQ(w(byDescriptor.inform_r()), w(byName.inform_r()));
        EXPECT_EQ(byDescriptor.audioDuration(0), byName.audioDuration(0));
        EXPECT_EQ(byDescriptor.fileSize(), c.content.size());
    }
    // An extension that is not plain ASCII: read through the descriptor's own name.
    const std::string odd = write("h.x\xc3\xa9", wav(700));
    File file(UTF8Decoder::decode(odd.data(), odd.size()), File::READONLY | File::NONBLOCK, 0);
    MediaInfo media(UTF8Decoder::decode(odd.data(), odd.size()), file);
    EXPECT_EQ(w(media.format()), L"Wave");
    EXPECT_EQ(media.audioDuration(0), 700u);
    // Checked once, after every case has run, including the one with the non-ASCII extension.
    EXPECT_EQ(tmp.names(), std::vector<std::string>());
}

// The descriptor's file is read, not what its path names by the time the library opens it: another
// file or a FIFO (which would hold an opener forever) put in its place.
TEST_F(MediaFacts, DescriptorIsReadWhateverThePathNamesNow)
{
    const std::string path = write("a.wav", wav(700));
    // Each round opens the file, then removes its path and puts either a longer Wave (3000) or a
    // FIFO in its place. The result must still be the 700 of the file that was opened.
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "other file");
        // Remade each round, because the previous round ended by removing the path.
        write("a.wav", wav(700));
        File file(wide(path), File::READONLY | File::NONBLOCK, 0);
        ASSERT_EQ(unlink(path.c_str()), 0);
        if (fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            write("a.wav", wav(3000));
        MediaInfo media(wide(path), file);
        EXPECT_EQ(w(media.format()), L"Wave");
        EXPECT_EQ(media.audioDuration(0), 700u);
        // Cleared so that the next round's write makes a regular file rather than writing into a
        // FIFO.
        unlink(path.c_str());
    }
}

TEST_F(MediaFacts, FileTheLibraryCannotOpen)
{
    try {
        MediaInfo media(wide(dir + "/missing.wav"));
        ADD_FAILURE() << "opened a missing file";
    } catch (IOException* e) {
        // The message names both the failure and the file; the catcher frees the exception with
        // destroy().
        EXPECT_NE(w(e->toString()).find(L"MediaInfo Open Failed"), std::wstring::npos);
        EXPECT_NE(w(e->toString()).find(L"missing.wav"), std::wstring::npos);
        e->destroy();
    }
}

TEST(MediaLibrary, LoadsAreCounted)
{
    // A balanced extra initialize/cleanup pair must not unload the library while the environment's
    // own load is still counted.
    MediaInfo::initialize();
    MediaInfo::cleanup();
    // Still loaded for the environment's own load.
    const std::string path = "/proc/self/exe";
    MediaInfo media(wide(path));
    // The test binary is no media file, yet asking for its format must not throw.
    EXPECT_NO_THROW(media.format());
}

}  // namespace
