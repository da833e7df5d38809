// The tag readers on hand-built bytes: ID3v1/v1.1, ID3v2 versions 2 to 4 with their text encodings,
// APE tags at the start and end of a file, and truncated or corrupt tags, which must be refused or
// skipped without reading outside the tag.
#include "TagFixtures.h"
#include "media/APEv2.h"
#include "media/ID3v1.h"
#include "media/ID3v2.h"

#include <vector>

using namespace ZRN_NS;
using namespace media_test;

namespace {

class Library : public ::testing::Environment {
public:
    void SetUp() override { ZRN_INITIALIZE(); }
    void TearDown() override { ZRN_CLEANUP(); }
};
const auto* const library = ::testing::AddGlobalTestEnvironment(new Library);

const unsigned char* u(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// ---------------------------------------------------------------- ID3v1

TEST(ID3v1Tag, FieldsTrackAndGenre)
{
    struct Case {
        const char* what;
        Bytes block;
        const wchar_t* title;
        const wchar_t* year;
        const wchar_t* comment;
        int track, genre;
    };
    const Case cases[] = {
        {"v1.1 track behind a zero byte", id3v1("Song", "Band", "Disc", "1999", "Nice", 12), L"Song", L"1999",
         L"Nice", 0, 12},
        {"28-character comment keeps the track",
         id3v1("T", "", "", "", Bytes(28, 'c') + '\0' + '\x07', 1), L"T", L"", L"cccccccccccccccccccccccccccc", 7, 1},
        {"29-character comment: no track", id3v1("T", "", "", "", Bytes(29, 'c') + '\x07', 1), L"T", L"",
         L"ccccccccccccccccccccccccccccc\x07", 0, 1},
        {"30-character comment: no track", id3v1("T", "", "", "", Bytes(30, 'c'), 1), L"T", L"",
         L"cccccccccccccccccccccccccccccc", 0, 1},
        {"slots without zero bytes are taken whole, genre 255 is -1",
         id3v1(Bytes(30, 'x'), "", "", "20245", "", 255), L"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", L"2024", L"", 0, -1},
        {"track and genre bytes above 127 are the numbers they are",
         id3v1("T", "", "", "", Bytes("c") + Bytes(28, '\0') + '\xc8', 147), L"T", L"", L"c", 200, 147},
        {"track 255 stays 255, genre 254", id3v1("T", "", "", "", Bytes(29, '\0') + '\xff', 254), L"T", L"", L"",
         255, 254},
        {"genre 128", id3v1("T", "", "", "", "", 128), L"T", L"", L"", 0, 128},
        {"Latin-1 bytes and blanks trimmed", id3v1("  Caf\xe9  ", "", "", " 99 ", "", 0), L"Caf\u00e9", L"99", L"", 0,
         0},
        {"only zero bytes", Bytes("TAG") + Bytes(125, '\0'), L"", L"", L"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.block.size(), 128u);
        ID3v1 tag;
        ASSERT_TRUE(tag.read(u(c.block)));
        EXPECT_EQ(tag.version(), 1);
        EXPECT_EQ(w(tag.title()), c.title);
        EXPECT_EQ(w(tag.year()), c.year);
        EXPECT_EQ(w(tag.comment()), c.comment);
        EXPECT_EQ(tag.track(), c.track);
        EXPECT_EQ(tag.genre(), c.genre);
    }
    ID3v1 tag;
    ASSERT_TRUE(tag.read(u(id3v1("Song", "Band", "Disc", "1999", "Nice", 12))));
    EXPECT_EQ(w(tag.artist()), L"Band");
    EXPECT_EQ(w(tag.album()), L"Disc");
    EXPECT_EQ(w(tag.toString()),
              L"TAG Title[Song] Artist[Band] Album[Disc] Year[1999] Comment[Nice] Track[0] Genre[12]");
}

TEST(ID3v1Tag, NotATagChangesNothing)
{
    ID3v1 tag;
    Bytes block = id3v1("Song", "", "", "", "", 1);
    block[0] = 'X';
    EXPECT_FALSE(tag.read(u(block)));
    EXPECT_EQ(tag.version(), 0);
    EXPECT_TRUE(tag.title().isEmpty());
}

using ID3v1File = TempDir;

TEST_F(ID3v1File, ReadsTheLast128Bytes)
{
    File file(wide(write("a.mp3", Bytes(500, '\x55') + id3v1("End", "", "", "", "", 3))), File::READONLY, 0);
    ID3v1 tag;
    ASSERT_TRUE(tag.read(file));
    EXPECT_EQ(w(tag.title()), L"End");
    File shortFile(wide(write("b.mp3", id3v1("X", "", "", "", "", 3).substr(0, 100))), File::READONLY, 0);
    ID3v1 none;
    try {
        none.read(shortFile);
        ADD_FAILURE() << "a file shorter than a tag cannot be searched from its end";
    } catch (IOException* e) {
        e->destroy();
    }
    EXPECT_EQ(none.version(), 0);
}

// ---------------------------------------------------------------- ID3v2

class ID3v2File : public TempDir {
protected:
    // Reads the tag of a file holding bytes (the tag and some audio after it).
    bool read(ID3v2& tag, const Bytes& bytes, bool withHeader = true)
    {
        const Bytes content = bytes + Bytes(64, '\xAA');
        File file(wide(write("t.mp3", content)), File::READONLY, 0);
        return tag.read(file, withHeader ? u(content) : nullptr);
    }
    static const ID3v2Frame& at(const ID3v2& tag, size_t i) { return *tag.frame(i); }
};

TEST_F(ID3v2File, Version3FramesWithPlainSizes)
{
    const Bytes utf16 = lit("\xff\xfe") + lit("K\0e\0y\0");
    const Bytes body =
        frame34("TIT2", lit("\x00  Title  "), false) +
        frame34("TXXX", lit("\x01") + utf16 + lit("\0\0") + lit("\xff\xfeV\0"), false) +
        frame34("WXXX", lit("\x00" "desc\0http://x.example/"), false) +
        frame34("WOAR", Bytes("http://artist.example/"), false) +
        frame34("COMM", lit("\x00" "eng" "short\0long text"), false) +
        frame34("COMM", lit("\x00" "en1desc\0text"), false) +
        frame34("APIC", lit("\x00image/png\0\x03" "cover\0") + lit("\x89PNG"), false) +
        frame34("PRIV", lit("owner\0\x01\x02"), false) + frame34("MCDI", lit("\x01\x02\x03"), false) +
        Bytes(20, '\0');
    ID3v2 tag;
    ASSERT_TRUE(read(tag, id3v2(3, 0, body)));
    EXPECT_EQ(tag.version(), 3);
    EXPECT_EQ(tag.fsbits(), 8);
    EXPECT_EQ(tag.size(), body.size());
    ASSERT_EQ(tag.frames().size(), 9u);
    EXPECT_EQ(w(at(tag, 0).text()), L"Title");
    EXPECT_TRUE(at(tag, 0).description().isEmpty());
    EXPECT_EQ(w(at(tag, 1).description()), L"Key");
    EXPECT_EQ(w(at(tag, 1).text()), L"V");
    EXPECT_EQ(at(tag, 1).encoding(), 1);
    EXPECT_EQ(w(at(tag, 2).description()), L"desc");
    EXPECT_EQ(w(at(tag, 2).url()), L"http://x.example/");
    EXPECT_TRUE(at(tag, 3).description().isEmpty());
    EXPECT_EQ(w(at(tag, 3).url()), L"http://artist.example/");
    EXPECT_EQ(w(at(tag, 4).url()), L"eng");
    EXPECT_EQ(w(at(tag, 4).description()), L"short");
    EXPECT_EQ(w(at(tag, 4).text()), L"long text");
    // Language bytes that are not a language code start the description.
    EXPECT_TRUE(at(tag, 5).url().isEmpty());
    EXPECT_EQ(w(at(tag, 5).description()), L"en1desc");
    EXPECT_EQ(w(at(tag, 6).url()), L"image/png");
    EXPECT_EQ(at(tag, 6).type(), 3);
    EXPECT_EQ(w(at(tag, 6).description()), L"cover");
    EXPECT_EQ(std::string(at(tag, 6).binary().data(), at(tag, 6).binary().length()), "\x89PNG");
    EXPECT_EQ(w(at(tag, 7).url()), L"owner");
    EXPECT_EQ(at(tag, 7).binary().length(), 2u);
    EXPECT_EQ(at(tag, 8).binary().length(), 3u);
    EXPECT_EQ(w(tag.toString()), L"ID3 version[3] revision[0] flags[0] size[" + std::to_wstring(body.size()) +
                                     L"] fsbits[8]");
    EXPECT_EQ(w(at(tag, 7).toString()), L"PRIV size[8] flags[0] encoding[0] type[0] url[owner] binary[2][\\x01\\x02]");
}

TEST_F(ID3v2File, Version4SyncsafeSizesExtendedHeaderAndEncodings)
{
    // 200 bytes of text: its syncsafe size read as a plain number would run past the tag.
    const Bytes longText = lit("\x03") + Bytes(199, 'a');
    const Bytes extended = syncsafe(6) + lit("\x01\x00");
    const Bytes body = extended + frame34("TIT2", longText, true) +
                       frame34("TPE1", lit("\x03" "Gr\xc3\xbc\xc3\x9f" "e"), true) +
                       frame34("TALB", lit("\x02\0A\0l\0b"), true) +
                       // Flag 0x80: every frame is unsynchronised (0xFF 0x00 stuffed to 0xFF 0x00 0x00).
                       frame34("TCON", lit("\x01\xfe\xff\0\0R\0o"), true) +
                       frame34("TCOM", lit("\x01" "A\0"), true) + frame34("TIT3", lit("\x01\xff\xfe"), true);
    ID3v2 tag;
    ASSERT_TRUE(read(tag, id3v2(4, 0x40 | 0x80, body)));
    EXPECT_EQ(tag.fsbits(), 7);
    EXPECT_EQ(tag.flags(), (int8_t)0xC0);
    ASSERT_EQ(tag.frames().size(), 6u);
    EXPECT_EQ(at(tag, 0).size(), 200u);
    EXPECT_EQ(at(tag, 0).text().length(), 199u);
    EXPECT_EQ(w(at(tag, 1).text()), L"Gr\u00fc\u00dfe");
    EXPECT_EQ(w(at(tag, 2).text()), L"Alb");
    EXPECT_EQ(w(at(tag, 3).text()), L"Ro");          // big-endian by its byte-order mark
    EXPECT_EQ(w(at(tag, 4).text()), L"A");           // no mark: little-endian
    EXPECT_TRUE(at(tag, 5).text().isEmpty());        // a mark alone
}

TEST_F(ID3v2File, ExtendedHeadersAndUnsynchronisation)
{
    // A picture with false syncs: stuffed with a zero after every 0xFF when unsynchronised.
    const Bytes picture = lit("\xff\xe0\x01\xff\x00\xff");
    const Bytes stuffed = lit("\xff\x00\xe0\x01\xff\x00\x00\xff\x00");
    const Bytes apic = lit("\x00image/png\x00\x03\x00");
    struct Case {
        const char* what;
        Bytes tag;
    } cases[] = {
        // Version 3 counts the extended header's size without its own four bytes, as a plain number.
        {"v2.3 extended header", id3v2(3, 0x40, be32(6) + Bytes(6, '\0') + frame34("APIC", apic + picture))},
        {"v2.4 extended header", id3v2(4, 0x40, syncsafe(6) + lit("\x01\x00") + frame34("APIC", apic + picture, true))},
        // Up to version 3 the whole tag is unsynchronised, frame headers and all.
        {"v2.3 whole tag", id3v2(3, 0x80, frame34("APIC", apic + picture).substr(0, 10) + apic + stuffed)},
        {"v2.3 whole tag with extended header",
         id3v2(3, 0xC0, be32(6) + Bytes(6, '\0') + frame34("APIC", apic + picture).substr(0, 10) + apic + stuffed)},
        // Version 4 unsynchronises frame by frame; the size is the stored one.
        {"v2.4 frame", id3v2(4, 0, frame34("APIC", apic + stuffed, true, 0x0002))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ID3v2 tag;
        ASSERT_TRUE(read(tag, c.tag + Bytes(8, '\0')));
        ASSERT_EQ(tag.frames().size(), 1u);
        EXPECT_EQ(w(at(tag, 0).id()), L"APIC");
        EXPECT_EQ(w(at(tag, 0).url()), L"image/png");
        EXPECT_EQ(at(tag, 0).type(), 3);
        const ByteString& binary = at(tag, 0).binary();
        EXPECT_EQ(Bytes(binary.data(), binary.length()), picture);
    }
}

// The probe takes the version's own size encoding first: syncsafe for version 4, plain before it.
TEST_F(ID3v2File, FrameSizesByVersion)
{
    // 305 bytes as a syncsafe size (0x00 0x00 0x02 0x31) read as a plain number is 561: past the
    // comment into the padding, where a plain walk would end without the frames after it.
    const Bytes comment = lit("\x00" "eng\0") + Bytes(300, 'L');
    const Bytes padded = frame34("COMM", comment, true) + frame34("TCOM", lit("\x00" "Composer Name"), true) +
                         frame34("TIT2", lit("\x00" "The Title"), true) + Bytes(1024, '\0');
    // A version 4 tag with plain sizes (as some writers made them): the size byte 0xC8 cannot be
    // syncsafe, though read as one it would land on a zero byte of the UTF-16 text.
    Bytes plainText = lit("\x01" "eng\xfe\xff\0\0\xfe\xff");
    while (plainText.size() < 200)
        plainText += lit("\0a");
    const Bytes plain = frame34("COMM", plainText, false) + frame34("TIT2", lit("\x00" "After"), false) +
                        Bytes(64, '\0');
    struct Case {
        const char* what;
        Bytes tag;
        int fsbits;
        std::vector<std::wstring> ids;
    } cases[] = {
        {"v2.3 sizes that fit both ways", id3v2(3, 0, frame34("TIT2", lit("\x00" "abc"), false)), 8, {L"TIT2"}},
        {"v2.4 sizes that fit both ways", id3v2(4, 0, frame34("TIT2", lit("\x00" "abc"), true)), 7, {L"TIT2"}},
        {"v2.4 with padding after a long frame", id3v2(4, 0, padded), 7, {L"COMM", L"TCOM", L"TIT2"}},
        {"v2.4 with plain sizes", id3v2(4, 0, plain), 8, {L"COMM", L"TIT2"}},
        {"v2.4 with plain sizes below 0x80 a byte", id3v2(4, 0, frame34("TIT2", lit("\x00") + Bytes(299, 'x'))),
         8, {L"TIT2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ID3v2 tag;
        ASSERT_TRUE(read(tag, c.tag));
        EXPECT_EQ(tag.fsbits(), c.fsbits);
        std::vector<std::wstring> ids;
        for (size_t i = 0; i < tag.frames().size(); ++i)
            ids.push_back(w(at(tag, i).id()));
        EXPECT_EQ(ids, c.ids);
    }
    ID3v2 tag;
    ASSERT_TRUE(read(tag, id3v2(4, 0, padded)));
    EXPECT_EQ(at(tag, 0).size(), comment.size());
    EXPECT_EQ(at(tag, 0).text().length(), 300u);
    EXPECT_EQ(w(at(tag, 2).text()), L"The Title");
    ID3v2 plainTag;
    ASSERT_TRUE(read(plainTag, id3v2(4, 0, plain)));
    EXPECT_EQ(w(plainTag.frame(1)->text()), L"After");
}

// COMM and USLT carry a 3-byte language: letters of either case, or three zero bytes (no language).
// Other bytes in its place start the description, zero bytes left out, and the description and the
// text after them are read where they stand, in every encoding (mp3wrap writes "\0e " and an empty
// description).
TEST_F(ID3v2File, CommentLanguages)
{
    const auto latin1 = [](const Bytes& language) { return lit("\x00") + language + lit("Description\0Comment text"); };
    const Bytes utf16Text = lit("\xff\xfe" "T\0x\0t\0");
    struct Case {
        Bytes body;
        const wchar_t* url;
        const wchar_t* description;
        const wchar_t* text;
    } cases[] = {
        {latin1("eng"), L"eng", L"Description", L"Comment text"},
        {latin1("ENG"), L"ENG", L"Description", L"Comment text"},
        {latin1("Deu"), L"Deu", L"Description", L"Comment text"},
        {latin1("XXX"), L"XXX", L"Description", L"Comment text"},
        {latin1(Bytes(3, '\0')), L"", L"Description", L"Comment text"},
        {latin1("en1"), L"", L"en1Description", L"Comment text"},
        {latin1("e g"), L"", L"e gDescription", L"Comment text"},
        {latin1(lit("\x00" "e ")), L"", L"e Description", L"Comment text"},
        {latin1(lit("en\x00")), L"", L"enDescription", L"Comment text"},
        {latin1(lit("\x00\x00" "1")), L"", L"1Description", L"Comment text"},
        {latin1(lit("\xe9t\xe9")), L"", L"\u00e9t\u00e9Description", L"Comment text"},
        {lit("\x00\x00" "e \0This file is wrapped with Mp3Wrap."), L"", L"e", L"This file is wrapped with Mp3Wrap."},
        {lit("\x00\x00" "e \0"), L"", L"e", L""},
        {lit("\x01\x00" "e ") + lit("\xff\xfe" "D\0\0\0") + utf16Text, L"", L"e D", L"Txt"},
        {lit("\x01\x00" "e \0\0") + utf16Text, L"", L"e", L"Txt"},
        {lit("\x01" "eng\0\0") + utf16Text, L"eng", L"", L"Txt"},
        {lit("\x02" "1\x00" "2\0D\0\0\0T"), L"", L"12D", L"T"},
        {lit("\x03" "\x00" "e " "D\xc3\xa9\0T\xc3\xa9"), L"", L"e D\u00e9", L"T\u00e9"},
        // A frame cut short: the language and nothing after it, in every encoding; fewer bytes than a
        // language are the description.
        {lit("\x00" "eng"), L"eng", L"", L""},
        {lit("\x01" "eng"), L"eng", L"", L""},
        {lit("\x02" "ENG"), L"ENG", L"", L""},
        {lit("\x03" "\x00\x00\x00"), L"", L"", L""},
        {lit("\x01" "e\x00\x00"), L"", L"e", L""},
        {lit("\x00" "12" "3"), L"", L"123", L""},
        {lit("\x00" "eng" "Desc"), L"eng", L"Desc", L""},
        {lit("\x00" "en"), L"", L"en", L""},
        {lit("\x00"), L"", L"", L""},
    };
    // Version 2.2 (COM, ULT), 2.3 and 2.4 read the body alike.
    const struct {
        int version;
        const char* ids[2];
    } versions[] = {{2, {"COM", "ULT"}}, {3, {"COMM", "USLT"}}, {4, {"COMM", "USLT"}}};
    for (const auto& v : versions) {
        for (const char* id : v.ids) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(id) + " v2." + std::to_string(v.version) + " [" + c.body + "]");
                const Bytes frame = v.version == 2 ? frame2(id, c.body) : frame34(id, c.body, v.version == 4);
                ID3v2 tag;
                ASSERT_TRUE(read(tag, id3v2(v.version, 0, frame + Bytes(10, '\0')), v.version != 2));
                ASSERT_EQ(tag.frames().size(), 1u);
                EXPECT_EQ(w(at(tag, 0).url()), c.url);
                EXPECT_EQ(w(at(tag, 0).description()), c.description);
                EXPECT_EQ(w(at(tag, 0).text()), c.text);
            }
        }
    }
}

TEST_F(ID3v2File, Version2Frames)
{
    const Bytes body = frame2("TT2", lit("\x00" "Two")) + frame2("COM", lit("\x00" "engd\0t")) +
                       frame2("PIC", lit("\x00" "JPG\x03" "d\0") + lit("\xff\xd8")) +
                       frame2("UFI", lit("http://id\0" "ABC")) + frame2("WAR", Bytes("http://w/")) +
                       frame2("ULT", lit("\x00" "engdesc\0lyrics")) + Bytes(6, '\0');
    ID3v2 tag;
    ASSERT_TRUE(read(tag, id3v2(2, 0, body), false));
    ASSERT_EQ(tag.frames().size(), 6u);
    EXPECT_EQ(w(at(tag, 0).id()), L"TT2");
    EXPECT_EQ(w(at(tag, 0).text()), L"Two");
    EXPECT_EQ(w(at(tag, 1).url()), L"eng");
    EXPECT_EQ(w(at(tag, 1).description()), L"d");
    EXPECT_EQ(w(at(tag, 1).text()), L"t");
    EXPECT_EQ(w(at(tag, 2).url()), L"JPG");
    EXPECT_EQ(at(tag, 2).type(), 3);
    EXPECT_EQ(at(tag, 2).binary().length(), 2u);
    EXPECT_EQ(w(at(tag, 3).url()), L"http://id");
    EXPECT_EQ(w(at(tag, 3).text()), L"ABC");
    EXPECT_EQ(w(at(tag, 4).url()), L"http://w/");
    EXPECT_EQ(w(at(tag, 5).description()), L"desc");
    EXPECT_EQ(w(at(tag, 5).text()), L"lyrics");
}

TEST_F(ID3v2File, LongUniqueIdentifierKeeps64Bytes)
{
    const Bytes body = frame34("UFID", lit("o\0") + Bytes(65, 'z'), false) +
                       frame34("UFID", lit("o\0") + Bytes(64, 'y'), false);
    ID3v2 tag;
    ASSERT_TRUE(read(tag, id3v2(3, 0, body)));
    ASSERT_EQ(tag.frames().size(), 2u);
    EXPECT_EQ(at(tag, 0).binary().length(), 64u);
    EXPECT_TRUE(at(tag, 0).text().isEmpty());
    EXPECT_EQ(at(tag, 1).text().length(), 64u);
}

TEST_F(ID3v2File, PictureDataLengthIsCutAtTheFrame)
{
    // The data-length field promises more bytes than the frame holds.
    const Bytes apic = syncsafe(1000) + lit("\x00image/jpeg\0\x03\0") + lit("\xff\xd8\xff");
    const Bytes body = frame34("APIC", apic, true, 0x0001) + frame34("TIT2", lit("\x00" "after"), true);
    ID3v2 tag;
    ASSERT_TRUE(read(tag, id3v2(4, 0, body)));
    ASSERT_EQ(tag.frames().size(), 2u);
    EXPECT_EQ(at(tag, 0).binary().length(), 3u);
    EXPECT_EQ(w(at(tag, 1).text()), L"after");
    // Only the data-length field, cut short.
    ID3v2 cut;
    ASSERT_TRUE(read(cut, id3v2(4, 0, frame34("APIC", lit("\x00\x01"), true, 0x0001))));
    EXPECT_TRUE(cut.frame(0)->binary().isEmpty());
}

TEST_F(ID3v2File, DataLengthIndicatorIsSkippedOnEveryFrame)
{
    // Version 4: the indicator (a syncsafe length) comes first in the body, before any unsynchronised data.
    const Bytes title = lit("\x00" "Title \xff\xe0");
    const Bytes stuffed = lit("\x00" "Title \xff\x00\xe0");
    struct Case {
        const char* what;
        Bytes frame;
        const wchar_t* description;
        const wchar_t* text;
        const wchar_t* url;
    } cases[] = {
        {"text", frame34("TIT2", syncsafe(title.size()) + title, true, 0x0001), L"", L"Title \u00ff\u00e0", L""},
        {"text unsynchronised", frame34("TIT2", syncsafe(title.size()) + stuffed, true, 0x0003), L"",
         L"Title \u00ff\u00e0", L""},
        {"user text", frame34("TXXX", syncsafe(7) + lit("\x03key\0val"), true, 0x0001), L"key", L"val", L""},
        {"comment", frame34("COMM", syncsafe(10) + lit("\x00" "engd\0note"), true, 0x0001), L"d", L"note", L"eng"},
        {"link", frame34("WOAR", syncsafe(8) + Bytes("http://a"), true, 0x0001), L"", L"", L"http://a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ID3v2 tag;
        ASSERT_TRUE(read(tag, id3v2(4, 0, c.frame + frame34("TALB", lit("\x00" "next"), true))));
        ASSERT_EQ(tag.frames().size(), 2u);
        EXPECT_EQ(w(at(tag, 0).description()), c.description);
        EXPECT_EQ(w(at(tag, 0).text()), c.text);
        EXPECT_EQ(w(at(tag, 0).url()), c.url);
        EXPECT_EQ(w(at(tag, 1).text()), L"next");
    }
}

TEST_F(ID3v2File, RefusedHeaders)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Bytes good = frame34("TIT2", lit("\x00" "abc"), false);
    Bytes badSize = id3v2(3, 0, good);
    badSize[9] = (char)0x80;
    Bytes longer = id3v2(3, 0, good);
    longer[8] = 0x7F;  // the size claims far more than the file holds
    const Case cases[] = {
        {"version 5", id3v2(5, 0, good)},
        {"version 1", id3v2(1, 0, good)},
        {"size byte 0x80", badSize},
        {"size beyond the file", longer},
        {"not ID3", "ID4" + id3v2(3, 0, good).substr(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ID3v2 tag;
        EXPECT_FALSE(read(tag, c.bytes));
        EXPECT_TRUE(tag.frames().isEmpty());
    }
    // A size beyond the file stays known, so that the file can be noted.
    ID3v2 tag;
    EXPECT_FALSE(read(tag, longer));
    EXPECT_EQ(tag.size(), ID3v2::word7(reinterpret_cast<const unsigned char*>(longer.data()) + 6, 4));
}

TEST_F(ID3v2File, BrokenFrameChains)
{
    // Sizes that fit neither way: the tag keeps its header, with no frames.
    ID3v2 none;
    EXPECT_FALSE(read(none, id3v2(3, 0, frame34("TIT2", lit("\x00" "abc"), false).substr(0, 12))));
    EXPECT_EQ(none.version(), 3);
    EXPECT_EQ(none.fsbits(), 0);
    EXPECT_TRUE(none.frames().isEmpty());
    // An identifier of lower-case letters.
    ID3v2 lower;
    EXPECT_FALSE(read(lower, id3v2(3, 0, frame34("tit2", lit("\x00" "abc"), false))));
    // An extended header larger than the body, or a body too small to hold one.
    ID3v2 extended;
    EXPECT_FALSE(read(extended, id3v2(4, 0x40, syncsafe(500) + Bytes(10, '\0'))));
    ID3v2 tiny;
    EXPECT_FALSE(read(tiny, id3v2(4, 0x40, lit("\0\0"))));
    // A frame that starts with a digit ends the walk; the frames before it stay.
    ID3v2 digit;
    ASSERT_TRUE(read(digit, id3v2(3, 0,
                                  frame34("TIT2", lit("\x00" "abc"), false) +
                                      frame34("1ABC", lit("\x00" "x"), false))));
    ASSERT_EQ(digit.frames().size(), 1u);
    EXPECT_EQ(w(digit.frame(0)->text()), L"abc");
}

TEST(ID3v2FrameDecode, Encodings)
{
    struct Case {
        int encoding;
        Bytes bytes;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0, "Caf\xe9", L"Caf\u00e9"},
        {1, lit("\xff\xfeh\0i\0"), L"hi"},
        {1, lit("\xfe\xff\0h\0i"), L"hi"},
        {1, lit("h\0i\0"), L"hi"},
        {1, lit("\xff\xfe"), L""},
        {2, lit("\0h\0i"), L"hi"},
        {2, lit("\xfe\xff"), L""},
        {3, "\xe2\x82\xac", L"\u20ac"},
        {3, "\xe9x", L""},  // not UTF-8: the empty String, no exception
        {7, "\xe9", L"\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(w(ID3v2Frame::decode((int8_t)c.encoding, u(c.bytes), c.bytes.size())), c.text);
    }
}

TEST(ID3v2Words, SevenAndEightBits)
{
    const unsigned char b[] = {0x01, 0x7F, 0x80, 0xFF};
    EXPECT_EQ(ID3v2::word8(b, 4), 0x017F80FFu);
    EXPECT_EQ(ID3v2::word7(b, 2), 0xFFu);
    EXPECT_EQ(ID3v2::word7(b, 4), (1u << 21) | (0x7Fu << 14) | 0x7Fu);
}

// ---------------------------------------------------------------- APE

class APEFile : public TempDir {
protected:
    // Reads the tag the way the program finds it: given block and offset, or searched (no block).
    bool read(APEv2& tag, const Bytes& content, int64_t offset, bool search = false)
    {
        File file(wide(write("t.ape", content)), File::READONLY, 0);
        if (search)
            return tag.read(file, nullptr, 0);
        const Bytes block = offset == 0 ? content.substr(0, 32) : content.substr(content.size() + offset, 32);
        return tag.read(file, u(block), offset);
    }
    static std::wstring item(const APEv2& tag, size_t i)
    {
        return w(tag.item(i)->key()) + L"=" + w(tag.item(i)->value());
    }
};

const Bytes apeItems = apeItem("Title", "Song") + apeItem("Artist", "  Band ") + apeItem("Comment", "\xe9t\xe9") +
                       apeItem("Genre", lit("Rock\0Pop")) + apeItem("Cover", lit("ab\x01"), 2);

void expectItems(const APEv2& tag)
{
    ASSERT_EQ(tag.items().size(), 5u);
    EXPECT_EQ(w(tag.item(0)->key()), L"Title");
    EXPECT_EQ(w(tag.item(0)->value()), L"Song");
    EXPECT_EQ(w(tag.item(1)->value()), L"Band");
    EXPECT_EQ(w(tag.item(2)->value()), L"\u00e9t\u00e9");  // not UTF-8: read as ISO-8859-1
    EXPECT_EQ(w(tag.item(3)->value()), L"Rock");
    EXPECT_EQ(w(tag.item(4)->value()), L"ab\\x01");        // binary item shown as text
    EXPECT_EQ(tag.count(), 5u);
}

TEST_F(APEFile, FooterAtTheEndWithAndWithoutHeader)
{
    const Bytes audio(300, '\x11');
    for (bool header : {true, false}) {
        SCOPED_TRACE(header);
        APEv2 tag;
        ASSERT_TRUE(read(tag, audio + apeTag(apeItems, 5, header), -32));
        EXPECT_EQ(tag.version(), 2000u);
        EXPECT_EQ(tag.size(), apeItems.size() + 32);
        expectItems(tag);
        EXPECT_EQ(tag.flags() & 0x80000000u, header ? 0x80000000u : 0u);
    }
}

TEST_F(APEFile, FooterBeforeAnID3v1Tag)
{
    APEv2 tag;
    ASSERT_TRUE(read(tag, Bytes(300, '\x11') + apeTag(apeItems, 5, true, 1000) + id3v1("t", "", "", "", "", 0),
                     -160));
    EXPECT_EQ(tag.version(), 1000u);
    expectItems(tag);
    APEv2 searched;
    ASSERT_TRUE(read(searched, Bytes(300, '\x11') + apeTag(apeItems, 5, true) + id3v1("t", "", "", "", "", 0), 0,
                     true));
    expectItems(searched);
}

TEST_F(APEFile, HeaderAtTheStart)
{
    APEv2 tag;
    ASSERT_TRUE(read(tag, apeTag(apeItems, 5, true) + Bytes(300, '\x11'), 0));
    expectItems(tag);  // the footer is not taken as an item
    EXPECT_EQ(w(tag.toString()), L"APETAGEX version[2000] size[" + std::to_wstring(apeItems.size() + 32) +
                                     L"] count[5] flags[a0000000]");
    EXPECT_EQ(w(tag.item(0)->toString()), L"size[4] flags[0] key[Title] value[Song]");
}

TEST_F(APEFile, CutItemKeepsItsKey)
{
    // The last item claims 50 value bytes; only 3 are there.
    const Bytes items = apeItem("One", "1") + le32(50) + le32(0) + lit("Two\0abc");
    APEv2 tag;
    ASSERT_TRUE(read(tag, Bytes(100, '\x11') + apeTag(items, 2, false), -32));
    ASSERT_EQ(tag.items().size(), 2u);
    EXPECT_EQ(item(tag, 0), L"One=1");
    EXPECT_EQ(item(tag, 1), L"Two=");
}

TEST_F(APEFile, ImpossibleSizesAreRefused)
{
    struct Case {
        const char* what;
        uint32_t size;
    };
    const Case cases[] = {{"below the footer size", 31}, {"before the start of the file", 5000}, {"4 GiB", 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        APEv2 tag;
        EXPECT_FALSE(read(tag, Bytes(100, '\x11') + apeBlock(2000, c.size, 1, 0), -32));
        EXPECT_TRUE(tag.items().isEmpty());
        APEv2 atStart;
        EXPECT_FALSE(read(atStart, apeBlock(2000, c.size, 1, 0x80000000u) + Bytes(100, '\x11'), 0));
    }
    APEv2 none;
    EXPECT_FALSE(read(none, Bytes(200, '\x11'), 0, true));
    EXPECT_EQ(none.version(), 0u);
}

// ---------------------------------------------------------------- damaged input

// Every shorter cut and every single-byte change of valid tags: each read ends with a result or a
// file exception, never a crash, and nothing outside the tag data is taken.
TEST_F(ID3v2File, DamagedTagsNeverCrash)
{
    const Bytes body = frame34("TXXX", lit("\x01\xff\xfeK\0\0\0\xff\xfeV\0"), true) +
                       frame34("APIC", syncsafe(9) + lit("\x01image\0\x03\xff\xfe" "d\0\0\0") + "xyz", true,
                               1) +
                       frame34("COMM", lit("\x02" "eng\0d\0\0\0t"), true) +
                       frame34("UFID", lit("o\0abc"), true) + frame34("WXXX", lit("\x01\0\0u"), true);
    const Bytes tag = id3v2(4, 0, body);
    std::vector<Bytes> inputs;
    for (size_t n = 10; n < tag.size(); ++n)
        inputs.push_back(tag.substr(0, n));
    for (size_t i = 3; i < tag.size(); ++i)
        for (char v : {'\0', '\x7f', '\xff', 'A'}) {
            Bytes changed = tag;
            changed[i] = v;
            inputs.push_back(changed);
        }
    for (const Bytes& input : inputs) {
        ID3v2 t;
        const Bytes content = input;
        File file(wide(write("d.mp3", content)), File::READONLY, 0);
        if (!t.read(file, nullptr))
            continue;
        for (size_t k = 0; k < t.frames().size(); ++k)
            EXPECT_LE(t.frame(k)->binary().length(), input.size());
    }
}

TEST_F(APEFile, DamagedTagsNeverCrash)
{
    const Bytes tag = apeTag(apeItems, 5, true);
    for (size_t i = 0; i < tag.size(); ++i)
        for (char v : {'\0', '\x7f', '\xff'}) {
            Bytes changed = tag;
            changed[i] = v;
            APEv2 t;
            read(t, Bytes(40, '\x11') + changed, -32);
            APEv2 s;
            read(s, changed + Bytes(40, '\x11'), 0, true);
        }
}

}  // namespace
