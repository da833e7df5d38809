/*
 * Tests file-backed byte streams and text readers and writers. It covers reads served from
 * 4096-byte blocks, writes that reach the disk in whole blocks while the rest waits for flush or
 * close, error reporting when writes fail or make no progress, and descriptors handed to a writer
 * staying open. Three File subclasses change what the stream sees by overriding read or write: one
 * fails on demand, one accepts nothing, one records each requested size. Exceptions arrive as heap
 * pointers released with destroy.
 */
#include "IoTestSupport.h"
#include "zrn/FileStream.h"
#include "zrn/FileReader.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ZRN_NS;
using iotest::S;
using iotest::ioErrno;

namespace {

// A File whose writes fail after the first n bytes, to see close report the flush failure.
class FailingFile : public File {
public:
    FailingFile(const String& path) : File(path, File::WRITEONLY | File::CREATE, 0666) {}
    size_t write(const void* buf, size_t n) override
    {
        if (fail)
            throw ZRN_APP_NEW IOException(path(), (unsigned)ENOSPC);
        return File::write(buf, n);
    }
    // Set only after the first write, so the buffered bytes fail when close flushes them and not
    // before.
    bool fail = false;
    // Counts destructor runs so the test can see close release the file even when the flush
    // throws; the test resets it to 0 first.
    static int destroyed;
    ~FailingFile() { ++destroyed; }
};
int FailingFile::destroyed = 0;

// A File that takes nothing: writing through it must fail rather than spin.
class StuckFile : public File {
public:
    StuckFile(const String& path) : File(path, File::WRITEONLY | File::CREATE, 0666) {}
    // Reports zero bytes taken, so the stream has to treat a write without progress as an error
    // instead of retrying for ever.
    size_t write(const void*, size_t) override { return 0; }
};

// Records what each system read asked for.
class CountingFile : public File {
public:
    CountingFile(const String& path) : File(path, File::READONLY, 0666) {}
    size_t read(void* buf, size_t n) override
    {
        // Logs the size of each request before passing it to the real read.
        asked.push_back(n);
        return File::read(buf, n);
    }
    std::vector<size_t> asked;
};

class FileStreamTest : public iotest::ScratchDir {};

TEST_F(FileStreamTest, WriteWithoutProgressFails)
{
    FileOutputStream out(ZRN_APP_NEW StuckFile(S(path("stuck"))));
    std::string big(5000, 'x');
    try {
        // The exception must come from write itself, before any flush or close, with text starting
        // with the quoted path.
        out.write(big.data(), big.size());
        FAIL() << "no exception";
    } catch (IOException* e) {
        EXPECT_TRUE(e->toString().startsWith(S("\"" + path("stuck") + "\""))) << e->toString().data();
        e->destroy();
    }
}

TEST_F(FileStreamTest, DiskReadsUseTheBlockCache)
{
    std::string p = path("in");
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += (char)('a' + i % 26);
    iotest::writeRaw(p, content);

    FileInputStream in(S(p));
    std::string got(4096, '\0');
    // 5000 bytes come back as 4096 and then the 904 left over (5000 - 4096); the next read returns
    // 0 at the end.
    EXPECT_EQ(in.read(&got[0], 4096), 4096u);
    EXPECT_EQ(in.read(&got[0], 4096), 904u);
    EXPECT_EQ(got.substr(0, 904), content.substr(4096));
    EXPECT_EQ(in.read(&got[0], 4096), 0u);

    FileInputStream in2(S(p));
    char ten[10];
    EXPECT_EQ(in2.read(ten, 10), 10u);
    // After a 10-byte read, available gives the 4990 bytes still in the file, more than the rest
    // of the first 4096-byte block.
    EXPECT_EQ(in2.available(), 4990u);
    std::string rest;
    char c;
    while (in2.read(&c, 1) == 1)
        rest += c;
    EXPECT_EQ(rest, content.substr(10));
}

TEST_F(FileStreamTest, SmallReadsGoThroughWholeBlocks)
{
    std::string p = path("blocks");
    iotest::writeRaw(p, std::string(5000, 'b'));
    CountingFile file(S(p));
    FileInputStream in(file);
    char c;
    size_t total = 0;
    while (in.read(&c, 1) == 1)
        ++total;
    EXPECT_EQ(total, 5000u);
    // Two fills and the one that meets the end.
    EXPECT_EQ(file.asked, (std::vector<size_t>{4096, 4096, 4096}));
}

TEST_F(FileStreamTest, DiskWritesCollectInTheBuffer)
{
    std::string p = path("out");
    {
        // The second argument true truncates or creates; false appends, as the size of 10001
        // shows, and still creates a missing file.
        FileOutputStream out(S(p), true);
        out.write("0123456789", 10);
        EXPECT_EQ(iotest::readRaw(p), "");
        out.flush();
        EXPECT_EQ(iotest::readRaw(p), "0123456789");
    }
    {
        FileOutputStream out(S(p), true);
        std::string big(10000, 'x');
        out.write(big.data(), big.size());
        // Of 10000 bytes, 8192 are already on disk while the stream is open; the other 1808 are
        // written by the time it is destroyed.
        EXPECT_EQ(iotest::readRaw(p).size(), 8192u);
    }
    EXPECT_EQ(iotest::readRaw(p).size(), 10000u);
    {
        FileOutputStream out(S(p), false);  // appends
        out.write("!", 1);
    }
    EXPECT_EQ(iotest::readRaw(p).size(), 10001u);
    {
        FileOutputStream out(S(path("created")), false);
    }
    EXPECT_TRUE(access(path("created").c_str(), F_OK) == 0);
}

TEST_F(FileStreamTest, CloseReportsFlushFailureAndStillReleases)
{
    FailingFile::destroyed = 0;
    FailingFile* f = ZRN_APP_NEW FailingFile(S(path("fail")));
    FileOutputStream out(f);
    out.write("abc", 3);
    // Turned on after "abc" went into the buffer, so only the flush inside close fails, with
    // ENOSPC.
    f->fail = true;
    try {
        out.close();
        FAIL() << "no exception";
    } catch (IOException* e) {
        EXPECT_EQ(e->errorNo(), (unsigned)ENOSPC);
        e->destroy();
    }
    // The file is destroyed exactly once and the stream reads as closed even though close threw.
    EXPECT_EQ(FailingFile::destroyed, 1);
    EXPECT_TRUE(out.toString().endsWith(L" closed"));
}

TEST_F(FileStreamTest, StandardHandlesStayOpen)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // The writer over a raw descriptor leaves it open at scope exit; the pipe then holds 12
        // bytes, the 11 characters plus the newline from endl.
        FileWriter w(fds[1], nullptr);
        w << L"to the pipe" << endl;
    }
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);  // the handle is the caller's
    char buf[32] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 12);
    EXPECT_STREQ(buf, "to the pipe\n");
    close(fds[0]);
    close(fds[1]);

    // The process's own standard output and error.
    {
        // Descriptors 1 and 2 are wrapped and released the same way, and writing empty text is
        // enough to use them.
        FileWriter out(1, nullptr);
        FileWriter err(2, nullptr);
        out << L"";
        err << L"";
    }
    EXPECT_NE(fcntl(1, F_GETFD), -1);
    EXPECT_NE(fcntl(2, F_GETFD), -1);
}

TEST_F(FileStreamTest, PipeOutputIsNotHeldBackPastFlush)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The bytes must be in the pipe once flush returns; if they were still held back, the read on
    // the other end would block and the test would hang rather than fail.
    FileOutputStream out(fds[1]);
    out.write("abc", 3);
    out.flush();
    char buf[8];
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 3);
    out.close();
    close(fds[0]);
    close(fds[1]);
}

TEST_F(FileStreamTest, FileReaderAndWriterRoundTrip)
{
    String p = S(path("text"));
    {
        // The text is written as little-endian UTF-16 with truncation and read back with a null
        // decoder, and it comes back equal, so the reader recognises this encoding on its own.
        FileWriter w(p, true, ZRN_APP_NEW UTF16Encoder(true, CS_LITTLE_ENDIAN));
        w << L"h\u00e9llo " << 42 << endl;
    }
    FileReader r(p, nullptr);
    wchar_t buf[32];
    size_t n = r.read(buf, 32);
    EXPECT_EQ(std::wstring(buf, n), L"h\u00e9llo 42\n");

    // A source that does not open takes the given decoder with it.
    try {
        // The missing file makes the constructor throw ENOENT, so the reader object is never
        // built.
        FileReader missing(S(path("none")), ZRN_APP_NEW UTF8Decoder());
        ADD_FAILURE() << "no exception";
    } catch (IOException* e) {
        EXPECT_EQ(e->errorNo(), (unsigned)ENOENT);
        e->destroy();
    }
}

} // namespace
