/*
 * Tests File, a wrapper around an operating-system descriptor, and Dir, a directory lister, inside
 * a scratch directory. It covers open flags and their combinations, position and available, time
 * stamps, temporary files, pipes, terminals, adopted descriptors that are or are not owned, close
 * and reopen, and listing entries with their kinds. ioErrno runs a call and returns the error
 * number of the IOException it threw, and it can also fill in the exception text. When run as
 * root, a permission test reruns its check as an unprivileged user, since root is not held back by
 * file modes.
 */
#include "IoTestSupport.h"
#include "zrn/File.h"
#include "zrn/Dir.h"
#include "zrn/DateTime.h"
#include "zrn/Exception.h"
#include "tests/zrn/Checks.h"
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace ZRN_NS;
using iotest::S;
using iotest::ioErrno;

namespace {

class FileTest : public iotest::ScratchDir {};

TEST_F(FileTest, OpenFlags)
{
    std::string p = path("a.txt");
    {
        File f(S(p), File::WRITEONLY | File::CREATE, 0666);
        // A newly created regular file reports typeDisk; writing leaves the position at the end,
        // so nothing is available after it.
        EXPECT_EQ(f.fileType(), File::typeDisk);
        f.write("hello", 5);
        EXPECT_EQ(f.available(), 0u);
    }
    EXPECT_EQ(iotest::readRaw(p), "hello");
    {
        // WRITEONLY | APPEND positions at the end.
        File f(S(p), File::WRITEONLY | File::APPEND, 0666);
        f.write("!", 1);
    }
    EXPECT_EQ(iotest::readRaw(p), "hello!");
    {
        File f(S(p), File::READONLY, 0666);
        // available counts the bytes from the position to the end: 6 at the start, 4 after reading
        // 2.
        EXPECT_EQ(f.available(), 6u);
        char buf[8];
        EXPECT_EQ(f.read(buf, 2), 2u);
        EXPECT_EQ(f.available(), 4u);
        EXPECT_EQ(f.size(), 6);
        // A position past the end leaves nothing available.
        EXPECT_EQ(f.seek(100, 0), 100);
        EXPECT_EQ(f.available(), 0u);
        EXPECT_EQ(f.read(buf, 8), 0u);
    }
    {
        // TRUNCATE empties the file at open, even with no write.
        File f(S(p), File::WRITEONLY | File::CREATE | File::TRUNCATE, 0666);
    }
    EXPECT_EQ(iotest::readRaw(p), "");
    {
        File f(S(path("new.txt")), File::WRITEONLY | File::CREATE | File::TRUNCATE, 0666);
        EXPECT_EQ(f.size(), 0);
    }
}

TEST_F(FileTest, NonBlockingReadsAndWritesFollowThePosition)
{
    std::string p = path("nb");
    {
        // NONBLOCK does not change where writes land in a regular file: the second write follows
        // the first.
        File f(S(p), File::WRITEONLY | File::CREATE | File::NONBLOCK, 0666);
        f.write("abc", 3);
        f.write("def", 3);
    }
    EXPECT_EQ(iotest::readRaw(p), "abcdef");
    File f(S(p), File::READONLY | File::NONBLOCK, 0666);
    char buf[4] = {};
    EXPECT_EQ(f.read(buf, 3), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(f.read(buf, 3), 3u);
    EXPECT_STREQ(buf, "def");
}

// A FIFO without a writer holds a plain open for ever; with NONBLOCK the open returns at once, and
// a read then waits as it would without the flag (here: no writer, so the end at once).
TEST_F(FileTest, NonBlockingOpenOfAFifoReturnsAtOnce)
{
    std::string p = path("fifo");
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    // Mode 0 is enough because the FIFO already exists. The assertion below shows the descriptor
    // no longer has O_NONBLOCK once the open returns.
    File f(S(p), File::READONLY | File::NONBLOCK, 0);
    EXPECT_EQ(f.fileType(), File::typePipe);
    EXPECT_EQ(fcntl(f.handle(), F_GETFL) & O_NONBLOCK, 0);
    char buf[4];
    // With no writer on the FIFO, the read returns 0 at once.
    EXPECT_EQ(f.read(buf, sizeof buf), 0u);
}

TEST_F(FileTest, ExclusiveCreateNeverTruncates)
{
    std::string p = path("keep.txt");
    iotest::writeRaw(p, "precious");
    // CREATE with EXCLUSIVE fails with EEXIST on an existing file, and adding TRUNCATE must not
    // empty the file before failing.
    for (int flags : {File::READWRITE | File::CREATE | File::EXCLUSIVE,
                      File::WRITEONLY | File::CREATE | File::EXCLUSIVE | File::TRUNCATE}) {
        EXPECT_EQ(ioErrno([&] { File f(S(p), flags, 0666); }), (unsigned)EEXIST);
        EXPECT_EQ(iotest::readRaw(p), "precious");
    }
}

TEST_F(FileTest, BadPathsGiveClearErrors)
{
    String text;
    EXPECT_EQ(ioErrno([&] { File f(S(path("missing")), File::READONLY, 0666); }, &text), (unsigned)ENOENT);
    // The message begins with the quoted path.
    EXPECT_TRUE(text.startsWith(S("\"" + path("missing") + "\""))) << text.data();
    // A directory cannot be opened as a File: EISDIR both for reading and for writing with CREATE.
    EXPECT_EQ(ioErrno([&] { File f(S(dir), File::READONLY, 0666); }), (unsigned)EISDIR);
    EXPECT_EQ(ioErrno([&] { File f(S(dir), File::WRITEONLY | File::CREATE, 0666); }), (unsigned)EISDIR);
}

// Tries a read-only open as the current user and returns 0 for EACCES, 2 for any other error and 1
// if the open succeeds. It takes only the path so runUnprivileged can call it.
int openUnreadable(const std::string& p)
{
    try {
        File f(String(std::wstring(p.begin(), p.end()).c_str(), (size_t)-1), File::READONLY, 0666);
    } catch (IOException* e) {
        int r = e->errorNo() == EACCES ? 0 : 2;
        e->destroy();
        return r;
    }
    return 1;
}

TEST_F(FileTest, UnreadableFile)
{
    std::string p = path("secret");
    iotest::writeRaw(p, "x");
    chmod(p.c_str(), 0);
    if (!iotest::isRoot()) {
        EXPECT_EQ(openUnreadable(p), 0);
        return;
    }
    // The scratch directory gets mode 0755 so the unprivileged user can reach the file inside it;
    // the file itself keeps mode 0.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(iotest::runUnprivileged(openUnreadable, p), 0);
}

TEST_F(FileTest, TimesAndMtime)
{
    std::string p = path("t");
    iotest::writeRaw(p, "x");
    // Access time 1,000,000,000 s and modification time 1,500,000,000 s after the Unix epoch; the
    // change time cannot be set this way and is only checked to be later than epoch.
    struct timespec times[2] = {{1000000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    File f(S(p), File::READONLY, 0666);
    // Null may be passed for any stamp the caller does not want.
    EXPECT_TRUE(f.time(nullptr, nullptr, nullptr));
    int64_t c = 0, a = 0, w = 0;
    EXPECT_TRUE(f.time(&c, &a, &w));
    // File::time counts in units of 10^-7 s offset by epoch, so an access time of 10^9 s becomes
    // epoch + 10^9 * 10^7 = epoch + 10^16; mtime is compared in seconds through DateTime.
    const int64_t epoch = 116444736000000000LL;
    EXPECT_EQ(a, epoch + 1000000000LL * 10000000LL);
    EXPECT_EQ(w, epoch + 1500000000LL * 10000000LL);
    EXPECT_GT(c, epoch);
    EXPECT_TRUE(f.mtime() == DateTime((long long)1500000000));
}

TEST_F(FileTest, TempFilesAreNewAndExclusive)
{
    // An empty prefix gives "zrn" plus six characters, which is where the expected length comes
    // from: dir, then '/', then 3 and then 6. For b, the trailing '/' on the directory is not
    // doubled, and "x" replaces the prefix.
    File* a = File::openTempFile(S(dir), String(), 0666);
    File* b = File::openTempFile(S(dir + "/"), S("x"), 0666);
    std::string an(a->path().data(), a->path().data() + a->path().length());
    std::string bn(b->path().data(), b->path().data() + b->path().length());
    EXPECT_EQ(an.substr(0, dir.size() + 4), dir + "/zrn");
    EXPECT_EQ(an.size(), dir.size() + 1 + 3 + 6);
    EXPECT_EQ(bn.substr(0, dir.size() + 2), dir + "/x");
    EXPECT_NE(an, bn);
    a->write("abc", 3);
    a->seek(0, 0);
    char buf[4] = {};
    EXPECT_EQ(a->read(buf, 3), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(a->fileType(), File::typeDisk);
    // The files stay on disk after destroy, so the content of a can still be read.
    a->destroy();
    b->destroy();
    EXPECT_EQ(iotest::readRaw(an), "abc");
    // A missing directory makes openTempFile throw; no particular error number is required.
    EXPECT_NE(ioErrno([&] { File::openTempFile(S(path("nodir")), String(), 0666)->destroy(); }), 0u);

    // The current directory when no directory is given.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // With no directory given the name is relative: "zrn" plus six characters, 9 in all.
    File* c = File::openTempFile(String(), String(), 0666);
    EXPECT_TRUE(c->path().startsWith(L"zrn"));
    EXPECT_EQ(c->path().length(), 9u);
    c->destroy();
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(FileTest, PipesAndAdoptedHandles)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // Third argument false: these Files do not own their descriptors. A pipe's path is built
        // from its descriptor number.
        File r(fds[0], File::READONLY, false);
        File w(fds[1], File::WRITEONLY, false);
        EXPECT_EQ(r.fileType(), File::typePipe);
        EXPECT_STREQ(r.path().data(), String::format(L"(pipe: %d)", fds[0]).data());
        w.write("abcd", 4);
        EXPECT_EQ(r.available(), 4u);
        char buf[8];
        EXPECT_EQ(r.read(buf, 8), 4u);
        // Not owned: close leaves the descriptor to its owner.
        w.close();
        EXPECT_EQ(w.handle(), fds[1]);
    }
    // Both pipe ends still work after the Files are gone, so neither one closed its descriptor.
    EXPECT_EQ(write(fds[1], "z", 1), 1);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    close(fds[1]);

    std::string p = path("adopt");
    iotest::writeRaw(p, "12345");
    int fd = open(p.c_str(), O_RDONLY);
    {
        // An owned descriptor with flags 0: the path comes back as the file's own path and the
        // type as typeDisk. Destroying the object closes the descriptor, so F_GETFD fails
        // afterwards.
        File f(fd, 0, true);
        EXPECT_EQ(f.fileType(), File::typeDisk);
        EXPECT_STREQ(f.path().data(), S(p).data());
        EXPECT_EQ(f.available(), 5u);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // owned: closed with the object

    // Adopting a descriptor number that is not open fails at construction with EBADF.
    EXPECT_EQ(ioErrno([] { File f(12345, 0, false); }), (unsigned)EBADF);
}

TEST_F(FileTest, Terminal)
{
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        // The pty slave is a terminal, reported as typeConsole with the fixed path "CON".
        File t(slave, File::READWRITE, false);
        EXPECT_EQ(t.fileType(), File::typeConsole);
        EXPECT_STREQ(t.path().data(), L"CON");
        EXPECT_EQ(write(master, "abc\n", 4), 4);
        // A terminal line: the line and its end are readable at once, once the terminal has passed
        // them on (a loaded machine may take a while; only a hang uses up the minute).
        for (int i = 0; i < 6000 && t.available() == 0; ++i)
            usleep(10000);
        EXPECT_EQ(t.available(), 4u);
        char buf[16];
        EXPECT_EQ(t.read(buf, sizeof buf), 4u);
    }
    close(master);
    close(slave);
}

TEST_F(FileTest, CloseAndToString)
{
    File f(S(path("c")), File::READWRITE | File::CREATE, 0666);
    EXPECT_STREQ(f.toString().data(), (f.className() + L" " + S(path("c"))).data());
    f.close();
    // close sets the handle to INVALID_HANDLE_VALUE and clears the path, so toString ends with "
    // closed" instead of the path.
    EXPECT_EQ(f.handle(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(f.path().isEmpty());
    EXPECT_STREQ(f.toString().data(), (f.className() + L" closed").data());
    // Reopening a closed object works.
    f.open(S(path("c")), File::READONLY, 0666);
    EXPECT_EQ(f.fileType(), File::typeDisk);
}

TEST_F(FileTest, DirListing)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0777), 0);
    iotest::writeRaw(path("file"), "x");
    // The link's relative target is sub, so it is listed as a directory that is also a symbolic
    // link; . and .. are listed too, which makes five entries.
    ASSERT_EQ(symlink("sub", path("link").c_str()), 0);
    Dir d(S(dir));
    EXPECT_STREQ(d.path().data(), S(dir + "/").data());
    std::set<std::wstring> names;
    Dir::Entry e;
    while (d.read(e)) {
        names.insert(e.toString().data());
    }
    // Once the listing is used up, further reads keep returning false.
    EXPECT_FALSE(d.read(e));
    EXPECT_FALSE(d.read(e));
    std::set<std::wstring> expected = {L". [directory]", L".. [directory]", L"sub [directory]", L"file",
                                       L"link [directory, symbolic link]"};
    EXPECT_EQ(names, expected);

    // rewind starts again from the first entry
    d.rewind();
    size_t count = 0;
    while (d.read(e))
        ++count;
    EXPECT_EQ(count, 5u);
    d.close();

    // Listing a regular file fails with ENOTDIR, and a missing path with ENOENT.
    EXPECT_EQ(ioErrno([&] { Dir x(S(path("file"))); }), (unsigned)ENOTDIR);
    EXPECT_EQ(ioErrno([&] { Dir x(S(path("none"))); }), (unsigned)ENOENT);
#ifdef ZRN_DEBUG
    // Closing without a running listing is a programming error.
    std::wstring check = zrn_test::failedCheck([&] { d.close(); });
    // d was already closed above, so this second close trips the handle check in zrn/Dir.
    EXPECT_NE(check.find(zrn_test::checkOf(L"__handle != INVALID_HANDLE_VALUE", L"zrn/Dir")), std::wstring::npos)
        << std::string(check.begin(), check.end());
#endif
}

} // namespace
