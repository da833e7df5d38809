/*
 * Tests the byte-to-text reader and the text-to-byte writer. On the reading side they cover the
 * choice of decoder from a leading byte-order mark, round trips through each encoding over input
 * cut into tiny chunks, characters split across reads, long runs of marks, invalid bytes, and pipe
 * input that must not block. On the writing side they cover encoding in fixed-size chunks. Owning
 * wrappers are checked for how they close a target that fails. ChunkStream and CountingStream are
 * in-memory doubles that set the size of each read and record the size of each write. Streams and
 * decoders are passed by pointer when newly allocated and not freed by the test, and by reference
 * when borrowed from the test's scope.
 */
#include "IoTestSupport.h"
#include "zrn/InputStreamReader.h"
#include "zrn/BytesInputStream.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/FileStream.h"
#include "zrn/FileReader.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/BufferedStream.h"
#include "zrn/XStream.h"
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ZRN_NS;

namespace {

ByteString B(const std::string& s) { return ByteString(s.data(), s.size()); }

// Reads until a call returns 0, which marks end of input. chunk limits how many characters one
// call may return, so a chunk of 1 or 2 forces the reader to carry partial state between calls.
std::wstring readAll(Reader& r, size_t chunk = 1024)
{
    std::wstring text;
    std::vector<wchar_t> buf(chunk);
    for (size_t n; (n = r.read(buf.data(), chunk)) != 0;)
        text.append(buf.data(), n);
    return text;
}

// Delivers its bytes in the given chunk sizes and reports them all as available.
class ChunkStream : public InputStream {
public:
    ChunkStream(std::string bytes, std::vector<size_t> chunks) : data(std::move(bytes)), sizes(std::move(chunks)) {}
    // Counts every unread byte, even when read will return less because a chunk size limits it.
    size_t available() const override { return data.size() - pos; }
    // Each call gives at most the next listed chunk size; once the list is used up, only n and the
    // remaining bytes limit it. For example, "abcde" with chunks {2,3} and n=10 returns 2, then 3,
    // then 0.
    size_t read(void* buf, size_t n) override
    {
        // Calls are counted even when they return 0, so a test can prove the reader never touched
        // the stream.
        ++reads;
        size_t take = std::min(n, data.size() - pos);
        if (next < sizes.size())
            take = std::min(take, sizes[next++]);
        memcpy(buf, data.data() + pos, take);
        pos += take;
        return take;
    }
    std::string data;
    std::vector<size_t> sizes;
    size_t pos = 0, next = 0;
    int reads = 0;
};

// Records the size of every write.
class CountingStream : public OutputStream {
public:
    OutputStream& write(const void* data, size_t n) override
    {
        // Keeps each write's size so a test can see how the writer split its encoded output.
        sizes.push_back(n);
        bytes.append((const char*)data, n);
        return *this;
    }
    void close() override { closed = true; }
    std::vector<size_t> sizes;
    std::string bytes;
    bool closed = false;
};

TEST(InputStreamReader, ChoosesDecoderByMark)
{
    // Each case pairs input bytes with the decoder name that the reader's toString must contain. A
    // recognised mark is consumed and is not part of the text. Input with no mark, even empty
    // input, falls back to the locale decoder. FF FE 00 00 begins with the UTF-16 little-endian
    // mark yet must select UTF-32, so the reader has to look at four bytes before it decides.
    struct Case {
        std::string bytes;
        const wchar_t* text;
        const char* decoder;
    } cases[] = {
        {"\xEF\xBB\xBF" "AB", L"AB", "UTF8Decoder"},
        {std::string("\xFF\xFE" "A\0B\0", 6), L"AB", "UTF16Decoder"},
        {std::string("\xFE\xFF\0A\0B", 6), L"AB", "UTF16Decoder"},
        {std::string("\xFF\xFE\0\0" "A\0\0\0", 8), L"A", "UTF32Decoder"},
        {std::string("\0\0\xFE\xFF\0\0\0A", 8), L"A", "UTF32Decoder"},
        {"h\xC3\xA9llo", L"h\u00e9llo", "LocaleDecoder"},
        {"ab", L"ab", "LocaleDecoder"},
        {"", L"", "LocaleDecoder"},
    };
    for (auto& c : cases) {
        // A null decoder makes the reader pick one from the leading bytes.
        InputStreamReader r(ZRN_APP_NEW BytesInputStream(B(c.bytes)), nullptr);
        EXPECT_EQ(readAll(r), std::wstring(c.text)) << c.decoder;
        String shown = r.toString();
        // Each wide character is narrowed by truncation, which leaves ASCII names intact for find.
        std::string name(shown.data(), shown.data() + shown.length());
        EXPECT_NE(name.find(c.decoder), std::string::npos) << name;
    }
}

TEST(InputStreamReader, EveryEncodingWithGivenDecoder)
{
    // The text mixes characters that take one, two, three and four bytes in UTF-8. U+1F600 lies
    // outside the basic plane, so UTF-16 needs a surrogate pair for it.
    const std::wstring text = L"A\u00e9\u4e2d\U0001F600z";
    struct Case {
        const char* name;
        CharsetEncoder* enc;
        CharsetDecoder* dec;
    } cases[] = {
        {"utf8", ZRN_APP_NEW UTF8Encoder(false), ZRN_APP_NEW UTF8Decoder()},
        {"utf8 bom", ZRN_APP_NEW UTF8Encoder(true), ZRN_APP_NEW UTF8Decoder()},
        {"utf16le", ZRN_APP_NEW UTF16Encoder(true, CS_LITTLE_ENDIAN), ZRN_APP_NEW UTF16Decoder(CS_LITTLE_ENDIAN)},
        {"utf16be", ZRN_APP_NEW UTF16Encoder(false, CS_BIG_ENDIAN), ZRN_APP_NEW UTF16Decoder(CS_BIG_ENDIAN)},
        {"utf32le", ZRN_APP_NEW UTF32Encoder(false, CS_LITTLE_ENDIAN), ZRN_APP_NEW UTF32Decoder(CS_LITTLE_ENDIAN)},
        {"utf32be bom", ZRN_APP_NEW UTF32Encoder(true, CS_BIG_ENDIAN), ZRN_APP_NEW UTF32Decoder(CS_LITTLE_ENDIAN)},
        {"locale", ZRN_APP_NEW LocaleEncoder(), ZRN_APP_NEW LocaleDecoder()},
    };
    for (auto& c : cases) {
        ByteString bytes = c.enc->encode(String(text.c_str(), text.size()));
        c.enc->destroy();
        // Small reads make characters straddle the input's chunks.
        std::string raw(bytes.data(), bytes.length());
        InputStreamReader r(ZRN_APP_NEW ChunkStream(raw, std::vector<size_t>(64, 3)), c.dec);
        EXPECT_EQ(readAll(r, 2), text) << c.name;
    }
    Latin1Decoder latin1;
    BytesInputStream in(B("caf\xE9"));
    // The reference form borrows the stream and decoder, which this scope keeps owning.
    InputStreamReader r(in, latin1);
    EXPECT_EQ(readAll(r), L"caf\u00e9");
}

TEST(InputStreamReader, SplitCharacterAndEdgeCases)
{
    UTF8Decoder utf8;
    // Chunks {2,3} deliver "x\xE3" and then "\x81\x82y". This splits the three-byte character
    // after its lead byte, and the reader must hold that byte until the rest arrives.
    ChunkStream in("x\xE3\x81\x82y", {2, 3});
    InputStreamReader r(in, utf8);
    EXPECT_EQ(readAll(r), L"x\u3042y");

    // One character at a time over a long text: nothing carried is lost or repeated.
    std::string bytes;
    std::wstring expected;
    // 700 alternating characters give 350 three-byte ones. Reading one character per call makes
    // the reader keep decoded output it has not yet delivered between calls.
    for (int i = 0; i < 700; ++i) {
        bytes += i % 2 ? "\xE3\x81\x82" : "a";
        expected += i % 2 ? L"\u3042" : L"a";
    }
    InputStreamReader one(ZRN_APP_NEW BytesInputStream(B(bytes)), ZRN_APP_NEW UTF8Decoder());
    EXPECT_EQ(readAll(one, 1), expected);

    // n = 0 reads nothing.
    ChunkStream idle("abc", {});
    InputStreamReader r0(idle, utf8);
    wchar_t buf[4];
    EXPECT_EQ(r0.read(buf, 0), 0u);
    EXPECT_EQ(idle.reads, 0);

    // Fewer than 4 available bytes: the locale decoder, chosen without reading ahead.
    ChunkStream* small = ZRN_APP_NEW ChunkStream("ab", {});
    InputStreamReader r1(small, nullptr);
    EXPECT_EQ(r1.read(buf, 4), 2u);
    // A single stream read shows that the reader fetched no bytes just to look for a mark, because
    // 2 available bytes are fewer than any four-byte mark needs.
    EXPECT_EQ(small->reads, 1);
    EXPECT_TRUE(r1.toString().endsWith(L"::LocaleDecoder)")) << r1.toString().data();
}

// A run of byte-order marks longer than the carry ends nothing: the text after it is read, at any
// read size, for every UTF mark.
TEST(InputStreamReader, LongRunOfMarksBeforeTheText)
{
    struct Case {
        const char* name;
        std::string mark, text;
        std::function<CharsetDecoder*()> decoder;
    } cases[] = {
        {"utf8", "\xEF\xBB\xBF", "AB", [] { return (CharsetDecoder*)nullptr; }},
        {"utf8 given", "\xEF\xBB\xBF", "AB", [] { return (CharsetDecoder*)ZRN_APP_NEW UTF8Decoder(); }},
        {"utf16le", "\xFF\xFE", std::string("A\0B\0", 4), [] { return (CharsetDecoder*)nullptr; }},
        {"utf32be", std::string("\0\0\xFE\xFF", 4), std::string("\0\0\0A\0\0\0B", 8),
         [] { return (CharsetDecoder*)nullptr; }},
    };
    for (auto& c : cases) {
        for (size_t marks : {347u, 2000u}) {
            for (size_t chunk : {1u, 2u, 1024u}) {
                std::string bytes;
                for (size_t i = 0; i < marks; ++i) bytes += c.mark;
                // The marks must yield no text at all, so only "AB" comes out. The "utf8 given"
                // case checks the same with a fixed decoder and no detection.
                InputStreamReader r(ZRN_APP_NEW BytesInputStream(B(bytes + c.text)), c.decoder());
                EXPECT_EQ(readAll(r, chunk), L"AB") << c.name << " " << marks << " marks, reads of " << chunk;
            }
        }
    }
}

TEST(InputStreamReader, InvalidBytesFail)
{
    // 0xFF cannot appear in UTF-8, so decoding fails at the third byte. The reader reports this as
    // an IOException whose cause is the charset error.
    InputStreamReader r(ZRN_APP_NEW BytesInputStream(B("ab\xFF" "cd")), ZRN_APP_NEW UTF8Decoder());
    wchar_t buf[16];
    try {
        r.read(buf, 16);
        FAIL() << "no exception";
    } catch (IOException* e) {
        ASSERT_NE(e->cause(), nullptr);
        EXPECT_TRUE(e->cause()->isInstanceOf(typeid(CharsetConvertException)));
        e->destroy();
    }
}

TEST(InputStreamReader, PipeLineComesWithoutWaiting)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The reader takes the pipe's read end by descriptor. Only 9 bytes are written and the pipe
    // stays open, so a reader that waited to fill its 100-character buffer would block here.
    FileReader reader(fds[0], ZRN_APP_NEW UTF8Decoder());
    ASSERT_EQ(write(fds[1], "line one\n", 9), 9);
    auto result = std::async(std::launch::async, [&] {
        wchar_t buf[100];
        size_t n = reader.read(buf, 100);
        return std::wstring(buf, n);
    });
    // Five seconds is the limit for "without waiting". The future must still be joined before FAIL
    // returns, because its lambda refers to reader.
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        close(fds[1]);  // unblock the reader before failing
        result.wait();
        FAIL() << "read waited for more input";
    }
    EXPECT_EQ(result.get(), L"line one\n");
    // An unfinished character is not the end: the read waits for the rest.
    ASSERT_EQ(write(fds[1], "\xE3", 1), 1);
    auto second = std::async(std::launch::async, [&] {
        wchar_t buf[100];
        size_t n = reader.read(buf, 100);
        return std::wstring(buf, n);
    });
    // The pause lets the second read start while it sees only the lead byte 0xE3. It must keep
    // waiting for the continuation bytes instead of returning 0 or failing.
    usleep(20000);
    ASSERT_EQ(write(fds[1], "\x81\x82", 2), 2);
    EXPECT_EQ(second.get(), L"\u3042");
    close(fds[1]);
    wchar_t buf[4];
    // With the write end closed and no partial character held, read returns 0 for end of input.
    EXPECT_EQ(reader.read(buf, 4), 0u);
    close(fds[0]);
}

TEST(OutputStreamWriter, WritesThroughEncoderInChunks)
{
    CountingStream out;
    UTF8Encoder utf8(false);
    {
        OutputStreamWriter w(out, utf8);
        std::wstring text(1000, L'a');
        w.write(text.c_str(), text.size());
        // 1000 one-byte characters come out as a 512-byte write and a 488-byte write, so the
        // writer encodes into a buffer and writes at most 512 bytes at a time.
        EXPECT_EQ(out.sizes, (std::vector<size_t>{512, 488}));
        w << L"\u00e9";
        w.close();
        EXPECT_FALSE(out.closed);  // borrowed output stays open
        EXPECT_NE(w.toString().data(), nullptr);
        EXPECT_TRUE(w.toString().endsWith(L" closed"));
    }
    // The first 1000 bytes are the run of 'a'. The two bytes after them are é in UTF-8, which
    // close wrote out.
    EXPECT_EQ(out.bytes.substr(1000), "\xC3\xA9");

    // A null encoder makes the writer fall back to the locale encoder, as its toString reports.
    OutputStreamWriter owned(ZRN_APP_NEW BytesOutputStream(64), nullptr);
    EXPECT_TRUE(owned.toString().endsWith(L"::LocaleEncoder)")) << owned.toString().data();

    AsciiEncoder ascii;
    CountingStream out2;
    OutputStreamWriter w2(out2, ascii);
    try {
        // é has no ASCII form, so encoding fails and surfaces as an IOException with the encoder's
        // error as its cause.
        w2 << L"ok\u00e9";
        FAIL() << "no exception";
    } catch (IOException* e) {
        ASSERT_NE(e->cause(), nullptr);
        e->destroy();
    }
}

// Wrapped streams whose close fails; each counts its destruction.
int destroyedTargets = 0;
template <class Base> struct FailsToClose : Base {
    ~FailsToClose() override { ++destroyedTargets; }
    // close always throws EIO, so every wrapper's close path meets a failing target.
    void close() override { throw ZRN_APP_NEW IOException(String(L"target", (size_t)-1), (unsigned)EIO); }
};
struct BadInput : FailsToClose<InputStream> {
    size_t read(void*, size_t) override { return 0; }
};
struct BadOutput : FailsToClose<OutputStream> {
    OutputStream& write(const void*, size_t) override { return *this; }
};
struct BadReader : FailsToClose<Reader> {
    size_t read(wchar_t*, size_t) override { return 0; }
};
struct BadWriter : FailsToClose<Writer> {
    Writer& write(const wchar_t*, size_t) override { return *this; }
};

// An owning wrapper closes, destroys and then rethrows; its destructor swallows the failure.
template <class W> void expectOwnedCloseFailure(W* (*make)(), const wchar_t* closedText)
{
    destroyedTargets = 0;
    W* w = make();
    try {
        w->close();
        ADD_FAILURE() << "no exception from " << typeid(W).name();
    } catch (IOException* e) {
        EXPECT_EQ(e->errorNo(), (unsigned)EIO);
        e->destroy();
    }
    // The target was destroyed exactly once, even though its close threw before the exception
    // reached here.
    EXPECT_EQ(destroyedTargets, 1) << typeid(W).name();
    // The wrapper still answers toString after the failed close. It shows itself as closed, or as
    // (null) for the X wrappers, which have given up their target.
    EXPECT_TRUE(w->toString().endsWith(closedText)) << w->toString().data();
    w->destroy();

    destroyedTargets = 0;
    // Destroying without an explicit close must still destroy the target exactly once, with no
    // exception escaping.
    make()->destroy();
    EXPECT_EQ(destroyedTargets, 1) << typeid(W).name();
}

TEST(OwningWrappers, CloseFailureOfTheTargetIsThrownAfterItIsDestroyed)
{
    expectOwnedCloseFailure<InputStreamReader>(
        [] { return ZRN_APP_NEW InputStreamReader(ZRN_APP_NEW BadInput, ZRN_APP_NEW UTF8Decoder()); }, L" closed");
    expectOwnedCloseFailure<OutputStreamWriter>(
        [] { return ZRN_APP_NEW OutputStreamWriter(ZRN_APP_NEW BadOutput, nullptr); }, L" closed");
    expectOwnedCloseFailure<BufferedInputStream>(
        [] { return ZRN_APP_NEW BufferedInputStream(ZRN_APP_NEW BadInput, 16); }, L" closed");
    expectOwnedCloseFailure<BufferedReader>([] { return ZRN_APP_NEW BufferedReader(ZRN_APP_NEW BadReader, 16); },
                                            L" closed");
    expectOwnedCloseFailure<XOutputStream>([] { return ZRN_APP_NEW XOutputStream(ZRN_APP_NEW BadOutput); },
                                           L"(null)");
    expectOwnedCloseFailure<XWriter>([] { return ZRN_APP_NEW XWriter(ZRN_APP_NEW BadWriter); }, L"(null)");
}

} // namespace
