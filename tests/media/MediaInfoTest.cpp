// The media facts of generated files, as the MediaInfo library reports them.
#include "TagFixtures.h"
#include "media/MediaInfo.h"

using namespace ZRN_NS;
using namespace media_test;

namespace {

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
    EXPECT_EQ(media.audioDuration(0), 1999u);
    EXPECT_EQ(media.audioDurationAsSeconds(0), 1u);
    EXPECT_EQ(media.audioBitRate(0), 128000u);
    // Streams that do not exist read as 0.
    EXPECT_EQ(media.videoWidth(0), 0u);
    EXPECT_EQ(media.videoDuration(0), 0u);
    EXPECT_EQ(media.audioDuration(3), 0u);
    EXPECT_EQ(w(media.contentType()), L"application/octet-stream");
}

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

TEST_F(MediaFacts, MpegAudioContentType)
{
    MediaInfo media(wide(write("a.mp3", mpegFrames())));
    EXPECT_EQ(w(media.format()), L"MPEG Audio");
    EXPECT_EQ(w(media.contentType()), L"audio/mpeg");
}

TEST_F(MediaFacts, FileTheLibraryCannotOpen)
{
    try {
        MediaInfo media(wide(dir + "/missing.wav"));
        ADD_FAILURE() << "opened a missing file";
    } catch (IOException* e) {
        EXPECT_NE(w(e->toString()).find(L"MediaInfo Open Failed"), std::wstring::npos);
        EXPECT_NE(w(e->toString()).find(L"missing.wav"), std::wstring::npos);
        e->destroy();
    }
}

TEST(MediaLibrary, LoadsAreCounted)
{
    MediaInfo::initialize();
    MediaInfo::cleanup();
    // Still loaded for the environment's own load.
    const std::string path = "/proc/self/exe";
    MediaInfo media(wide(path));
    EXPECT_NO_THROW(media.format());
}

}  // namespace
