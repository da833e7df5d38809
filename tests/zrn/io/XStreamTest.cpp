/*
 * Tests the synchronized X wrappers. Several threads printing through one XWriter,
 * XOutputStreamWriter, XFileWriter, XOutputStream or XFileOutputStream must leave every line whole
 * and each thread's lines in order. writeFromThreads drives any wrapper that has a printf member,
 * and expectWholeLines parses the result to check per-thread sequence numbers and the total count.
 * Other tests cover a wrapper with no target, swapping targets with setWriter, and flushTo
 * draining the buffered string and byte writers.
 */
#include "IoTestSupport.h"
#include "zrn/XStream.h"
#include "zrn/FileReader.h"
#include "zrn/StringWriter.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ZRN_NS;

namespace {

// Every line must be one of the threads' whole lines, and all must be there.
void expectWholeLines(const std::wstring& text, int threads, int lines)
{
    std::wistringstream in(text);
    std::wstring line;
    std::vector<int> counts(threads, 0);
    int total = 0;
    while (std::getline(in, line)) {
        int t = -1, i = -1;
        wchar_t tail[8] = {};
        // %*ls skips the padding of dots, and suppressed fields are not counted, so a parsed line
        // yields 3. tail takes at most 7 characters, so text glued onto "end" by another thread
        // makes tail differ from "end".
        ASSERT_EQ(swscanf(line.c_str(), L"thread %d line %d %*ls %7ls", &t, &i, tail), 3) << line;
        ASSERT_EQ(std::wstring(tail), L"end") << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        // A thread prints its lines in order, so its numbers must count up from 0 with none
        // missing or repeated.
        EXPECT_EQ(i, counts[t]++) << line;
        ++total;
    }
    EXPECT_EQ(total, threads * lines);
}

template <class W>
void writeFromThreads(W& w, int threads, int lines)
{
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&w, t, lines] {
            // The 60-dot padding makes each formatted line long, giving writes from different
            // threads more room to overlap if they are not serialized.
            for (int i = 0; i < lines; ++i)
                w.printf(L"thread %d line %d %ls end\n", t, i,
                         L"............................................................");
        });
    for (auto& th : workers)
        th.join();
}

TEST(XWriter, ThreadsWriteWholeLines)
{
    XWriter w(ZRN_APP_NEW XStringWriter(4096));
    writeFromThreads(w, 4, 1000);
    // The target holds every line whole.
    auto* target = (XStringWriter*)w.setWriter(nullptr);
    expectWholeLines(target->toString().data(), 4, 1000);
    target->destroy();
}

TEST(XWriter, WithoutTargetAndSwap)
{
    XWriter w(nullptr);
    w << L"ignored";
    // With no target, printf writes nothing and returns 0.
    EXPECT_EQ(w.printf(L"%d", 5), 0);
    EXPECT_TRUE(w.toString().endsWith(L"(null)"));

    StringWriter* first = ZRN_APP_NEW StringWriter(64);
    StringWriter* second = ZRN_APP_NEW StringWriter(64);
    EXPECT_EQ(w.setWriter(first), nullptr);
    w << L"one";
    EXPECT_EQ(w.setWriter(second), first);
    w << L"two";
    w.close();
    // The previous target is the caller's again and still open; the new one was destroyed.
    *first << L"!";
    EXPECT_STREQ(first->toString().data(), L"one!");
    first->destroy();
}

TEST(XStringWriter, FlushToRunsInnerCallsWithoutBlocking)
{
    XStringWriter w(64);
    w << L"abc";
    StringWriter out(64);
    // flushTo moves the 3 buffered characters into out, returns that count and empties the buffer,
    // as size 0 shows.
    EXPECT_EQ(w.flushTo(out), 3u);
    EXPECT_STREQ(out.toString().data(), L"abc");
    EXPECT_EQ(w.size(), 0u);

    XBytesOutputStream b(64);
    b.write("xyz", 3);
    BytesOutputStream bo(64);
    EXPECT_EQ(b.flushTo(bo), 3u);
    EXPECT_STREQ(bo.toByteString().data(), "xyz");
    b.write("q", 1);
    // After a flush the byte buffer starts over, so only the new byte is left.
    EXPECT_STREQ(b.toByteString().data(), "q");
}

TEST(XOutputStream, ThreadsAndClose)
{
    XBytesOutputStream* target = ZRN_APP_NEW XBytesOutputStream(64);
    XOutputStream s(target);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&s] {
            for (int i = 0; i < 500; ++i)
                s.write("0123456789\n", 11);
        });
    for (auto& th : workers)
        th.join();
    // 4 threads × 500 writes × 11 bytes = 22000 bytes. Every 11-byte record must then match whole,
    // or some write was split.
    std::string all(target->toByteString().data(), target->size());
    EXPECT_EQ(all.size(), 4u * 500 * 11);
    for (size_t i = 0; i < all.size(); i += 11)
        ASSERT_EQ(all.substr(i, 11), "0123456789\n");
    s.close();
    s.write("x", 1);  // no target: nothing happens
}

TEST(XOutputStreamWriter, ThreadsWriteWholeLines)
{
    BytesOutputStream bytes(4096);
    UTF8Encoder utf8(false);
    XOutputStreamWriter w(bytes, utf8);
    writeFromThreads(w, 4, 500);
    String text = UTF8Decoder::decode(bytes.toByteString());
    expectWholeLines(text.data(), 4, 500);
}

class XFile : public iotest::ScratchDir {};

TEST_F(XFile, ThreadsWriteWholeLinesToOneFile)
{
    String p = String(std::wstring(dir.begin(), dir.end()).c_str(), (size_t)-1) + L"/out.txt";
    {
        XFileWriter w(p, true, ZRN_APP_NEW UTF8Encoder(false));
        writeFromThreads(w, 4, 1000);
    }
    std::string raw = iotest::readRaw(dir + "/out.txt");
    // Widening each byte to a wchar_t keeps the text intact because every line is ASCII.
    expectWholeLines(std::wstring(raw.begin(), raw.end()), 4, 1000);

    {
        XFileOutputStream s(p, true);
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&s] {
                for (int i = 0; i < 1000; ++i)
                    s.printf("%s\n", "0123456789abcdefghij");
            });
        for (auto& th : workers)
            th.join();
    }
    // The size check shows that the second pass replaced the first text. 4 × 1000 lines of 20
    // characters plus a newline give 84000 bytes.
    raw = iotest::readRaw(dir + "/out.txt");
    ASSERT_EQ(raw.size(), 4u * 1000 * 21);
    for (size_t i = 0; i < raw.size(); i += 21)
        ASSERT_EQ(raw.substr(i, 21), "0123456789abcdefghij\n");
}

} // namespace
