/*
 * Tests the buffered byte stream and buffered reader that wrap another stream. It covers line
 * splitting on LF, CR and CR LF, plain reads that follow line reads, decoding a file through a
 * reader, and the debug checks that fire on a null or closed source. Most byte-level cases go
 * through byteLines, which calls readLine until it returns false and collects each line, so one
 * table can be checked at several buffer sizes. Where a source is passed by reference, it is
 * declared before the wrapper so it outlives it.
 */
#include "IoTestSupport.h"
#include "zrn/BufferedStream.h"
#include "zrn/BytesInputStream.h"
#include "zrn/StringReader.h"
#include "zrn/InputStreamReader.h"
#include "zrn/FileReader.h"
#include "zrn/CharsetDecoder.h"
#include "tests/zrn/Checks.h"
#include <string>
#include <vector>

using namespace ZRN_NS;

namespace {

ByteString B(const std::string& s) { return ByteString(s.data(), s.size()); }

// Splits bytes into lines through a BufferedInputStream whose buffer holds bufSize bytes,
// returning the lines in order without their ends.
std::vector<std::string> byteLines(const std::string& bytes, size_t bufSize)
{
    BytesInputStream in(B(bytes));
    BufferedInputStream b(in, bufSize);
    std::vector<std::string> lines;
    // Seeded with text so the check after the loop proves the final false return emptied it rather
    // than leaving the last line in place.
    ByteString line(B("unchanged"));
    while (b.readLine(line))
        lines.push_back(std::string(line.data(), line.length()));
    EXPECT_EQ(line.length(), 0u);  // false sets the line empty
    return lines;
}

TEST(BufferedInputStream, LineEnds)
{
    using V = std::vector<std::string>;
    // Each case pairs raw bytes with the expected lines. CR LF counts as one end, but LF CR counts
    // as two and gives an empty line. Text after the last end is still a line, and empty input
    // gives none.
    struct Case {
        std::string bytes;
        V lines;
    } cases[] = {
        {"a\r\nb\rc\n", V{"a", "b", "c"}},
        {"a\n\nb", V{"a", "", "b"}},
        {"a\n\rb", V{"a", "", "b"}},
        {"", V{}},
        {"0123456789\nx", V{"0123456789", "x"}},
        {"last", V{"last"}},
    };
    // Buffer sizes 1 to 4 put each line end at every offset relative to a fill boundary, so a CR
    // and its LF can land in different fills; 64 holds every input in one fill.
    for (auto& c : cases)
        for (size_t bufSize : {1, 2, 3, 4, 64})
            EXPECT_EQ(byteLines(c.bytes, bufSize), c.lines) << c.bytes << " buf " << bufSize;
}

TEST(BufferedInputStream, CrLfAcrossFillsIsOneLineEnd)
{
    // The CR is the last byte of the first fill, its LF the first of the next.
    EXPECT_EQ(byteLines("abc\r\ndef\r\n", 4), (std::vector<std::string>{"abc", "def"}));
    // With 2-byte fills the first fill is "a\r", so the LF opens the second fill and must still be
    // swallowed.
    EXPECT_EQ(byteLines("a\r\nb", 2), (std::vector<std::string>{"a", "b"}));
}

TEST(BufferedInputStream, ReadAfterReadLine)
{
    // The 8-byte buffer first holds "ab\r\ncdef"; after readLine takes "ab" and its end, read must
    // join the rest of that fill with fresh bytes to give 10.
    BytesInputStream in(B("ab\r\ncdefghijklmnop"));
    BufferedInputStream b(in, 8);
    ByteString line;
    ASSERT_TRUE(b.readLine(line));
    EXPECT_STREQ(line.data(), "ab");
    char buf[11] = {};
    EXPECT_EQ(b.read(buf, 10), 10u);
    EXPECT_STREQ(buf, "cdefghijkl");
    // Reports 0 although "mnop" is still in the source, so available does not count unread source
    // bytes; the next read returns those 4.
    EXPECT_EQ(b.available(), 0u);
    EXPECT_EQ(b.read(buf, 10), 4u);

    // The LF of a CR LF split over fills is not delivered by read either.
    BytesInputStream in2(B("abc\r\nxyz"));
    // Buffer 4 makes the first fill "abc\r", so the LF starts the next fill; the read after
    // readLine returns only "xyz", 3 of the 7 bytes asked for.
    BufferedInputStream b2(in2, 4);
    ASSERT_TRUE(b2.readLine(line));
    char buf2[8] = {};
    EXPECT_EQ(b2.read(buf2, 7), 3u);
    EXPECT_EQ(std::string(buf2, 3), "xyz");
}

TEST(BufferedReader, LinesOverStringReader)
{
    // A 2-character buffer splits the CR LF after x across two fills, and the lone CR after y
    // still ends a line.
    BufferedReader r(ZRN_APP_NEW StringReader(String(L"x\r\ny\rz", (size_t)-1)), 2);
    String line;
    std::vector<std::wstring> lines;
    while (r.readLine(line))
        lines.push_back(line.data());
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"x", L"y", L"z"}));
    EXPECT_TRUE(r.toString().startsWith(r.className() + L"("));
    r.close();
    EXPECT_TRUE(r.toString().endsWith(L" closed"));
}

class BufferedFile : public iotest::ScratchDir {};

TEST_F(BufferedFile, IniSizedUtf8FileWithMark)
{
    // Lines long enough that the first fill of 1024 characters is full right after the mark.
    std::string content = "\xEF\xBB\xBF";
    // Three mark bytes lead the content and must not reach the first line. Each of the 200 lines
    // holds a two-byte sequence expected as U+00E9 and a pad of 0 to 36 'v's. Lines with i
    // divisible by 3 end in CR LF, the rest in LF.
    std::vector<std::wstring> expected;
    for (int i = 0; i < 200; ++i) {
        std::string n = std::to_string(i), pad(i % 37, 'v');
        content += "key" + n + "=value \xC3\xA9 " + pad + (i % 3 == 0 ? "\r\n" : "\n");
        expected.push_back(L"key" + std::wstring(n.begin(), n.end()) + L"=value \u00e9 " +
                           std::wstring(pad.begin(), pad.end()));
    }
    iotest::writeRaw(path("a.ini"), content);
    // A null decoder is passed, and the expected lines show the reader still decodes these bytes
    // as UTF-8 and leaves out the mark.
    BufferedReader r(ZRN_APP_NEW FileReader(String(std::wstring(dir.begin(), dir.end()).c_str(), (size_t)-1) +
                                        L"/a.ini", nullptr), 1024);
    String line;
    std::vector<std::wstring> lines;
    while (r.readLine(line))
        lines.push_back(line.data());
    EXPECT_EQ(lines, expected);
}

#ifdef ZRN_DEBUG
TEST(BufferedStreams, DebugChecksNameTheWrappedStream)
{
    using zrn_test::checkOf;
    using zrn_test::failedCheck;
    // failedCheck runs each call and returns the text of the failed check, which must contain the
    // expression as checkOf formats it together with zrn/BufferedStream; __null is how a null
    // pointer appears in that text.
    struct Case {
        void (*call)();
        const wchar_t* expression;
    } cases[] = {
        {[] { BufferedInputStream b((InputStream*)nullptr, 4); }, L"_pInput != __null"},
        {[] { BufferedReader b((Reader*)nullptr, 4); }, L"_pReader != __null"},
        {[] {
             BytesInputStream in(B("x"));
             BufferedInputStream b(in, 4);
             // After close the wrapper no longer has its input, so the readLine that follows trips
             // the check on the input pointer.
             b.close();
             ByteString line;
             b.readLine(line);
         },
         L"__input != __null"},
        {[] {
             StringReader in(String(L"x", (size_t)-1));
             BufferedReader b(in, 4);
             b.close();
             wchar_t buf[2];
             b.read(buf, 2);
         },
         L"__reader != __null"},
    };
    for (auto& c : cases) {
        std::wstring text = failedCheck(c.call);
        EXPECT_NE(text.find(checkOf(c.expression, L"zrn/BufferedStream")), std::wstring::npos)
            << std::string(text.begin(), text.end());
    }
}
#endif

} // namespace
