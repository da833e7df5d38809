/*
 * Tests the in-memory streams. The byte and wide-text output buffers grow from a small starting
 * capacity, share their buffer with a string they hand out, and copy it before the next change.
 * They also pass their content on to another stream in one write call. The byte and text readers
 * count what is left and split text into lines. The recorders serve as targets, so each write call
 * can be checked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Recorders.h"
#include "zrn/BytesInputStream.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/StringReader.h"
#include "zrn/StringWriter.h"

using namespace ZRN_NS;

namespace {

// Copies by length so embedded zeros are kept, giving gtest types it can compare and print.
std::string bytesOf(const ByteString& s) { return std::string(s.data(), s.length()); }
std::wstring textOf(const String& s) { return std::wstring(s.data(), s.length()); }

}  // namespace

// A zero-length write must not allocate: data() stays null and the string handed out is empty.
TEST(BytesOutputStreamTest, EmptyWriteMakesNoBuffer) {
    BytesOutputStream out(16);
    out.write("", 0);
    EXPECT_EQ(nullptr, out.data());
    EXPECT_EQ(0u, out.size());
    EXPECT_TRUE(out.toByteString().isEmpty());
}

// A handed-out string keeps its content when the stream goes on, for short and long contents.
TEST(BytesOutputStreamTest, SharedBufferIsCopiedOnWrite) {
    // Captureless lambdas convert to plain function pointers, so both ways of appending run over
    // both lengths. 3 bytes fit the capacity of 4, while 5000 forces growth first.
    void (*appends[])(BytesOutputStream&) = {[](BytesOutputStream& o) { o.write("d", 1); },
                                             [](BytesOutputStream& o) { o.printf("%c", 'd'); }};
    for (auto append : appends)
        for (size_t length : {3u, 5000u}) {
            BytesOutputStream out(4);
            std::string head(length, 'a');
            out.write(head.data(), head.size());
            ByteString shared = out.toByteString();
            EXPECT_EQ((const void*)shared.data(), out.data());  // shared, not copied
            append(out);
            // The earlier string still holds only the head, while the stream holds the head plus
            // d.
            EXPECT_EQ(head, bytesOf(shared));
            EXPECT_EQ(head + "d", std::string((const char*)out.data(), out.size()));
        }
}

TEST(BytesOutputStreamTest, FlushToWritesOnceAndEmpties) {
    BytesOutputStream out(4096);
    RecordingStream target;
    // With nothing held, flushTo returns 0 and makes no write call.
    EXPECT_EQ(0u, out.flushTo(target));
    EXPECT_TRUE(target.writes.empty());
    out.write("0123456789", 10);
    EXPECT_EQ(10u, out.writeTo(target));
    EXPECT_EQ(10u, out.size());  // writeTo keeps the content
    target.writes.clear();
    EXPECT_EQ(10u, out.flushTo(target));
    ASSERT_EQ(1u, target.writes.size());
    EXPECT_EQ("0123456789", target.writes[0]);
    EXPECT_EQ(0u, out.size());
}

TEST(BytesOutputStreamTest, PrintfAndBinaryOutput) {
    BytesOutputStream out(8);
    // Returns the 6 characters of ab-007. The short 0x4142 then goes in as raw bytes, low byte
    // first: 0x42 (B), then 0x41 (A), giving BA.
    EXPECT_EQ(6, out.printf("%s-%03d", "ab", 7));
    out << (short)0x4142;
    EXPECT_EQ(std::string("ab-007BA"), bytesOf(out.toByteString()));
    // close drops the buffer, and a later write starts a new one.
    out.close();
    EXPECT_EQ(nullptr, out.data());
    out.write("x", 1);  // usable after close
    EXPECT_EQ("x", bytesOf(out.toByteString()));
}

TEST(StringWriterTest, ResetAfterToStringKeepsTheString) {
    StringWriter w(4);
    w << L"hello " << 42;
    String s = w.toString();
    w.reset();
    // The buffer went to the string, so reset leaves the writer without one, and later writes
    // leave s unchanged.
    EXPECT_EQ(nullptr, w.data());
    EXPECT_EQ(L"hello 42", textOf(s));
    w << L"new";
    EXPECT_EQ(L"new", textOf(w.toString()));
    EXPECT_EQ(L"hello 42", textOf(s));
}

TEST(StringWriterTest, ResetOfOwnBufferKeepsItsAllocation) {
    StringWriter w(64);
    w << L"abc";
    const wchar_t* before = w.data();
    w.reset();
    // With no string handed out, reset keeps the same allocation, empty and zero-terminated.
    EXPECT_EQ(before, w.data());
    EXPECT_EQ(0u, w.size());
    EXPECT_EQ(L'\0', w.data()[0]);
}

TEST(StringWriterTest, PrintfFormatsInPlaceAndFlushTo) {
    StringWriter w(8);
    std::wstring longText(3000, L'z');
    // 3002 is 3000 z plus the two brackets, far past the starting capacity of 8.
    EXPECT_EQ(3002, w.printf(L"[%ls]", longText.c_str()));
    EXPECT_EQ(3002u, w.size());
    RecordingWriter target;
    EXPECT_EQ(3002u, w.flushTo(target));
    ASSERT_EQ(1u, target.writes.size());
    EXPECT_EQ(L"[" + longText + L"]", target.writes[0]);
    EXPECT_EQ(0u, w.flushTo(target));
    EXPECT_EQ(1u, target.writes.size());
}

// The formatter's size limit (1 Mi units) bounds one formatted piece, not what the stream already
// holds; a piece beyond the limit is a failure told as a negative count, with nothing appended.
TEST(StringWriterTest, PrintfGoesOnPastAMebiunitOfContent) {
    const size_t mebi = 1 << 20;
    // Lengths just under, just over and well past 1 Mi = 1048576 units. With held = 1048581, a
    // 6-unit printf gives size 1048587, and substr(held - 1) keeps the last x before it.
    for (size_t held : {mebi - 20, mebi + 5, 3 * mebi}) {
        StringWriter w(4096);
        std::wstring text(held, L'x');
        w.write(text.data(), text.size());
        EXPECT_EQ(6, w.printf(L"[%ls]%d", L"ab", 42)) << held;
        EXPECT_EQ(held + 6, w.size());
        EXPECT_EQ(L"x[ab]42", textOf(w.toString()).substr(held - 1));
        // A width of 1 Mi + 10 makes a single piece over the limit. The call returns a negative
        // count, the size is unchanged, and the terminator stays in place.
        EXPECT_GT(0, w.printf(L"%*d", (int)(mebi + 10), 1));
        EXPECT_EQ(held + 6, w.size());
        EXPECT_EQ(0, w.data()[w.size()]);

        BytesOutputStream out(4096);
        std::string bytes(held, 'x');
        out.write(bytes.data(), bytes.size());
        EXPECT_EQ(6, out.printf("[%s]%d", "ab", 42));
        EXPECT_EQ("x[ab]42", bytesOf(out.toByteString()).substr(held - 1));
        EXPECT_GT(0, out.printf("%*d", (int)(mebi + 10), 1));
        EXPECT_EQ(held + 6, out.size());
    }
}

TEST(BytesInputStreamTest, ReadsAndCounts) {
    ByteString bytes("abcde", (size_t)-1);
    BytesInputStream in(bytes);
    EXPECT_EQ(5u, in.available());
    char buf[8];
    EXPECT_EQ(3u, in.read(buf, 3));
    EXPECT_EQ(2u, in.available());
    EXPECT_EQ(2u, in.read(buf, 8));
    EXPECT_EQ(0u, in.read(buf, 8));
    // toString ends with the class name and the total byte count, not the count still left.
    EXPECT_TRUE(in.toString().endsWith(L"BytesInputStream(5bytes)"));
}

TEST(StringReaderTest, LineEnds) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> lines;
    } cases[] = {
        {L"a\r\nb\rc\n", {L"a", L"b", L"c"}},
        {L"a\n\rb", {L"a", L"", L"b"}},
        {L"last", {L"last"}},
        {L"\n\n", {L"", L""}},
        {L"", {}},
    };
    // Each kind of line end counts once: CR LF, lone CR and lone LF. So \n\r is two ends with an
    // empty line between them, \n\n gives two empty lines rather than three, and a last line needs
    // no end.
    for (const Case& c : cases) {
        StringReader r(String(c.text, (size_t)-1));
        std::vector<std::wstring> lines;
        String line;
        while (r.readLine(line)) lines.push_back(textOf(line));
        EXPECT_EQ(c.lines, lines) << c.text;
        String kept(L"kept", (size_t)-1);
        // At the end, readLine returns false and leaves its argument as it was.
        EXPECT_FALSE(r.readLine(kept));
        EXPECT_EQ(L"kept", textOf(kept));
    }
}

TEST(StringReaderTest, ReadAfterLineSkipsTheLineEnd) {
    StringReader r(String(L"ab\r\ncd", (size_t)-1));
    String line;
    ASSERT_TRUE(r.readLine(line));
    wchar_t buf[8];
    // readLine also consumed the CR LF, so read starts at c. toString counts all 6 units, not the
    // 2 left.
    size_t n = r.read(buf, 8);
    EXPECT_EQ(L"cd", std::wstring(buf, n));
    EXPECT_EQ(0u, r.read(buf, 8));
    EXPECT_TRUE(r.toString().endsWith(L"StringReader(6wchars)"));
}
