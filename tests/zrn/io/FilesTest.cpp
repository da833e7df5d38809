/*
 * Tests the static Files helpers: splitting and joining paths with '/' as the only separator;
 * existence, access, size and time queries; a rename that refuses to replace; directory creation
 * and removal; the working directory; and the temporary directory taken from the environment. It
 * also covers whole-file byte and text reads, stream copying, and realpath on paths that do not
 * exist. The second anonymous namespace checks that names which are not valid UTF-8 round-trip: in
 * each case a stray byte is listed as 0xDC00 plus the byte and turns back into that byte when the
 * name is used. Most tests make files with raw system calls and check them through Files, or the
 * other way round.
 */
#include "IoTestSupport.h"
#include "zrn/Files.h"
#include "zrn/Dir.h"
#include "zrn/File.h"
#include "zrn/FileStream.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/DateTime.h"
#include "zrn/Exception.h"
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ZRN_NS;
using iotest::S;
using iotest::ioErrno;

namespace {

TEST(FilesPath, SplitAndJoin)
{
    // basename is the text after the last '/', empty when the path ends in '/'. dirname keeps its
    // trailing '/' and is "./" when there is no '/' at all.
    struct Case {
        const wchar_t* path;
        const wchar_t* base;
        const wchar_t* dir;
    } cases[] = {
        {L"a/b/c.txt", L"c.txt", L"a/b/"},
        {L"c.txt", L"c.txt", L"./"},
        {L"dir/", L"", L"dir/"},
        {L"/x", L"x", L"/"},
        // Only '/' separates: ':' and '\' are ordinary name characters here.
        {L"C:x", L"C:x", L"./"},
        {L"a\\b", L"a\\b", L"./"},
    };
    for (auto& c : cases) {
        String p(c.path, (size_t)-1);
        EXPECT_STREQ(Files::basename(p).data(), c.base) << c.path;
        EXPECT_STREQ(Files::dirname(p).data(), c.dir) << c.path;
    }
    // filename joins with one '/': none is added when the directory already ends in '/', and an
    // empty directory gives the name alone.
    EXPECT_STREQ(Files::filename(S("a/b/"), S("x")).data(), L"a/b/x");
    EXPECT_STREQ(Files::filename(String(), S("x")).data(), L"x");
    EXPECT_STREQ(Files::filename(S("dir"), S("x")).data(), L"dir/x");
    // delimiter is '/' even for a path holding a backslash; isAbsPath needs a leading '/', so a
    // drive-letter form counts as relative; unixpath turns each backslash into '/'.
    EXPECT_EQ(Files::delimiter(S("a\\b")), L'/');
    EXPECT_TRUE(Files::isAbsPath(S("/x")));
    EXPECT_FALSE(Files::isAbsPath(S("x/y")));
    EXPECT_FALSE(Files::isAbsPath(S("C:/x")));
    EXPECT_STREQ(Files::unixpath(S("a\\b\\c")).data(), L"a/b/c");
}

class FilesTest : public iotest::ScratchDir {};

TEST_F(FilesTest, AccessTimesAndSize)
{
    std::string p = path("f");
    iotest::writeRaw(p, "12345");
    EXPECT_TRUE(Files::exists(S(p)));
    EXPECT_FALSE(Files::exists(S(path("nothing"))));
    EXPECT_TRUE(Files::access(S(p), 6));
    EXPECT_TRUE(Files::access(S(p), 4));
    EXPECT_TRUE(Files::access(S(p), 1));
    EXPECT_EQ(Files::size(S(p)), 5u);
    EXPECT_FALSE(Files::isDirectory(S(p)));
    EXPECT_TRUE(Files::isDirectory(S(dir)));
    // isDirectory and size throw ENOENT for a missing path, whereas exists just returns false.
    EXPECT_EQ(ioErrno([&] { Files::isDirectory(S(path("nothing"))); }), (unsigned)ENOENT);
    EXPECT_EQ(ioErrno([&] { Files::size(S(path("nothing"))); }), (unsigned)ENOENT);

    struct timespec times[2] = {{1000000000, 0}, {1500000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    int64_t a = 0, m = 0, c = 0;
    // Files::time gives access, modification and change times in whole seconds since the Unix
    // epoch, unlike File::time. For a missing file it returns false instead of throwing.
    EXPECT_TRUE(Files::time(S(p), &a, &m, &c));
    EXPECT_EQ(a, 1000000000);
    EXPECT_EQ(m, 1500000000);
    EXPECT_GT(c, 0);
    EXPECT_TRUE(Files::time(S(p), nullptr, nullptr, nullptr));
    EXPECT_FALSE(Files::time(S(path("nothing")), &a, nullptr, nullptr));
    EXPECT_TRUE(Files::mtime(S(p)) == DateTime((long long)1500000000));
}

// Each bit of the mode tests its own right: 0 when every answer is as expected.
int accessOfReadOnlyFile(const std::string& p)
{
    // The narrow path is widened one byte per character.
    String path(std::wstring(p.begin(), p.end()).c_str(), (size_t)-1);
    struct Case {
        int mode;
        bool granted;
    } cases[] = {{0, true}, {1, true}, {2, false}, {4, true}, {6, false}};
    // wrong counts the modes whose answer differs from the expected one; on the 0444 file, modes 2
    // and 6 must be refused and the others granted.
    int wrong = 0;
    for (auto& c : cases)
        wrong += Files::access(path, c.mode) != c.granted;
    return wrong;
}

TEST_F(FilesTest, AccessModesOfReadOnlyFile)
{
    std::string p = path("ro");
    iotest::writeRaw(p, "x");
    ASSERT_EQ(chmod(p.c_str(), 0444), 0);
    if (!iotest::isRoot()) {
        EXPECT_EQ(accessOfReadOnlyFile(p), 0);
        return;
    }
    // As root the mode would not stop access, so the check reruns unprivileged, and that user
    // needs 0755 on the directory to reach the file.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(iotest::runUnprivileged(accessOfReadOnlyFile, p), 0);
}

TEST_F(FilesTest, RenameNeverReplaces)
{
    std::string a = path("a"), b = path("b"), c = path("c");
    iotest::writeRaw(a, "A");
    iotest::writeRaw(b, "B");
    String text;
    // rename reports EEXIST instead of replacing b, and its text names both paths as "a==>b" in
    // quotes; both files keep their contents.
    EXPECT_EQ(ioErrno([&] { Files::rename(S(a), S(b)); }, &text), (unsigned)EEXIST);
    EXPECT_TRUE(text.startsWith(S("\"" + a + "==>" + b + "\""))) << text.data();
    EXPECT_EQ(iotest::readRaw(a), "A");
    EXPECT_EQ(iotest::readRaw(b), "B");
    Files::rename(S(a), S(c));
    EXPECT_FALSE(Files::exists(S(a)));
    EXPECT_EQ(iotest::readRaw(c), "A");
    // a was already renamed to c, so renaming it again fails with ENOENT.
    EXPECT_EQ(ioErrno([&] { Files::rename(S(a), S(path("d"))); }), (unsigned)ENOENT);
}

TEST_F(FilesTest, DirectoriesAndRemoval)
{
    std::string d = path("sub");
    Files::mkdir(S(d), 0777);
    EXPECT_EQ(ioErrno([&] { Files::mkdir(S(d), 0777); }), (unsigned)EEXIST);
    iotest::writeRaw(d + "/f", "x");
    // rmdir refuses a non-empty directory with ENOTEMPTY; after remove deletes the file, unlink of
    // the same path gets ENOENT.
    EXPECT_EQ(ioErrno([&] { Files::rmdir(S(d)); }), (unsigned)ENOTEMPTY);
    Files::remove(S(d + "/f"));
    EXPECT_EQ(ioErrno([&] { Files::unlink(S(d + "/f")); }), (unsigned)ENOENT);
    Files::rmdir(S(d));
    EXPECT_FALSE(Files::exists(S(d)));

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    Files::chdir(S(dir));
    char real[4096];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    // Both are compared with the resolved form of dir, so links inside the scratch path do not
    // break the match.
    EXPECT_STREQ(Files::getcwd().data(), S(real).data());
    EXPECT_STREQ(Files::realpath(S(".")).data(), S(real).data());
    // The old working directory is restored so later tests run from where they started.
    Files::chdir(S(cwd));
    EXPECT_EQ(ioErrno([&] { Files::chdir(S(path("none"))); }), (unsigned)ENOENT);
}

TEST_F(FilesTest, TempPath)
{
    // TMP, TEMP and TMPDIR are saved and cleared so only what the test sets decides the result;
    // the non-empty ones are put back at the end.
    std::string saved[3];
    const char* vars[3] = {"TMP", "TEMP", "TMPDIR"};
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(vars[i]);
        saved[i] = v ? v : "";
        unsetenv(vars[i]);
    }
    setenv("TEMP", dir.c_str(), 1);
    EXPECT_STREQ(Files::temppath().data(), S(dir + "/").data());
    // TMP is checked before TEMP, and because it names a missing directory the result is "./"
    // rather than TEMP's value; with neither set, the result is "/tmp/".
    setenv("TMP", path("gone").c_str(), 1);
    EXPECT_STREQ(Files::temppath().data(), L"./");
    unsetenv("TMP");
    unsetenv("TEMP");
    EXPECT_STREQ(Files::temppath().data(), L"/tmp/");
    for (int i = 0; i < 3; ++i)
        if (!saved[i].empty())
            setenv(vars[i], saved[i].c_str(), 1);
}

TEST_F(FilesTest, ReadBytes)
{
    std::string p = path("bytes");
    iotest::writeRaw(p, "abcd");
    // The count caps the bytes read: 10 on a 4-byte file gives 4, 2 gives "ab", and (size_t)-1
    // reads to the end.
    EXPECT_EQ(Files::readBytes(S(p), 10).length(), 4u);
    EXPECT_STREQ(Files::readBytes(S(p), 2).data(), "ab");
    EXPECT_STREQ(Files::readBytes(S(p), (size_t)-1).data(), "abcd");
    iotest::writeRaw(path("empty"), "");
    EXPECT_EQ(Files::readBytes(S(path("empty")), (size_t)-1).length(), 0u);
    EXPECT_EQ(ioErrno([&] { Files::readBytes(S(path("none")), 1); }), (unsigned)ENOENT);

    // A named pipe delivers in short reads; everything up to the count comes back.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer's open waits until readBytes opens the FIFO. It then sends ten 10-byte pieces
    // with pauses, so readBytes gets short reads and must keep going until the writer closes,
    // collecting all 100 bytes.
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(write(fd, "0123456789", 10), 10);
            usleep(2000);
        }
        close(fd);
    });
    ByteString all = Files::readBytes(S(fifo), (size_t)-1);
    writer.join();
    EXPECT_EQ(all.length(), 100u);
}

TEST_F(FilesTest, ReadTextAndCopy)
{
    std::string p = path("text");
    // Without a decoder, readText leaves out the leading mark bytes and decodes the rest as UTF-8,
    // the same result as with an explicit UTF8Decoder.
    iotest::writeRaw(p, "\xEF\xBB\xBFh\xC3\xA9llo\n");
    EXPECT_STREQ(Files::readText(S(p)).data(), L"h\u00e9llo\n");
    UTF8Decoder utf8;
    EXPECT_STREQ(Files::readText(S(p), utf8).data(), L"h\u00e9llo\n");

    // A cut-off last sequence is dropped; the text before it stays.
    iotest::writeRaw(p, "ab\xE3\x81");
    UTF8Decoder utf8b;
    EXPECT_STREQ(Files::readText(S(p), utf8b).data(), L"ab");

    // A byte that cannot start a UTF-8 sequence makes readText throw an IOException with a cause
    // attached.
    iotest::writeRaw(p, "ab\xFF");
    UTF8Decoder utf8c;
    String text;
    try {
        Files::readText(S(p), utf8c);
        ADD_FAILURE() << "no exception";
    } catch (IOException* e) {
        EXPECT_NE(e->cause(), nullptr);
        e->destroy();
    }

    std::string big(5000, 'x');
    iotest::writeRaw(p, big);
    FileInputStream in(S(p));
    // copy moves all 5000 bytes from the file stream into the memory stream and returns that
    // count.
    BytesOutputStream out(4096);
    EXPECT_EQ(Files::copy(in, out), 5000u);
    EXPECT_EQ(out.size(), 5000u);
}

} // namespace

namespace {

// Every byte of a name, as the library's text of a file name gives it back.
String nameText(const wchar_t* text)
{
    return String(text, (size_t)-1);
}

TEST_F(FilesTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    // Each case gives the raw name bytes and the name a listing returns. For example, the lone
    // byte 0xE9 in "caf\xe9" is listed as 0xDCE9, while the last case shows valid sequences
    // decoding normally.
    struct Case {
        const char* bytes;
        const wchar_t* text;  // the name as a listing gives it
    } cases[] = {
        {"caf\xe9.mp3", L"caf\xDCE9.mp3"},               // Latin-1
        {"\xff\xfe", L"\xDCFF\xDCFE"},                   // never part of UTF-8
        {"cut\xe2\x82", L"cut\xDCE2\xDC82"},             // a sequence cut short
        {"\xed\xa0\xbd", L"\xDCED\xDCA0\xDCBD"},         // an encoded surrogate
        {"\xc0\xaf", L"\xDCC0\xDCAF"},                   // an overlong '/'
        {"ok-\xc3\xa9-\xf0\x9f\x8e\xb5", L"ok-\xE9-\x1F3B5"},  // valid UTF-8 stays as it is
    };
    std::set<std::wstring> expected;
    for (const Case& c : cases) {
        // Each file's content includes its raw name, so reading it back proves the right file was
        // opened.
        iotest::writeRaw(path(c.bytes), std::string("content of ") + c.bytes);
        expected.insert(c.text);
    }
    Dir d(S(dir));
    Dir::Entry entry;
    std::set<std::wstring> listed;
    // Directory entries such as . and .. are skipped, so only the six new files are compared.
    while (d.read(entry))
        if (!entry.isDir())
            listed.insert(entry.name().data());
    EXPECT_EQ(listed, expected);

    for (const Case& c : cases) {
        // The name is rebuilt from the listed text, not from the bytes. So open, isFile, size,
        // realpath and rename all have to turn each 0xDCxx back into its byte, and access on the
        // raw bytes plus "~" confirms the rename.
        const String name = d.path() + nameText(c.text);
        SCOPED_TRACE(c.bytes);
        File f(name, File::READONLY, 0666);
        char buf[64] = {};
        const size_t n = f.read(buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), std::string("content of ") + c.bytes);
        EXPECT_TRUE(Files::isFile(name));
        EXPECT_EQ(Files::size(name), n);
        EXPECT_STREQ(Files::basename(Files::realpath(name)).data(), c.text);
        Files::rename(name, name + L"~");
        EXPECT_EQ(access(path(std::string(c.bytes) + "~").c_str(), F_OK), 0);
    }

    // A folder named by such a character is made with the byte itself.
    Files::mkdir(S(dir) + nameText(L"/\xDCFF"), 0777);
    struct stat st;
    // stat on the single byte 0xFF finds the directory that was made from 0xDCFF.
    EXPECT_EQ(stat(path("\xff").c_str(), &st), 0);
    EXPECT_TRUE(Files::isDirectory(S(dir) + nameText(L"/\xDCFF")));

    // Surrogates that stand for no byte, and NUL, name no file.
    EXPECT_EQ(ioErrno([&] { File(S(dir) + nameText(L"/\xD800"), File::READONLY, 0666); }), (unsigned)EINVAL);
    // A lone high surrogate and 0xDC41, whose byte 0x41 is plain ASCII and so never escaped, stand
    // for no byte, and opening either fails with EINVAL.
    EXPECT_EQ(ioErrno([&] { File(S(dir) + nameText(L"/\xDC41"), File::READONLY, 0666); }), (unsigned)EINVAL);
}

TEST_F(FilesTest, RealpathNeedsNoFile)
{
    char realDir[4096];
    ASSERT_NE(realpath(dir.c_str(), realDir), nullptr);
    const std::string real = realDir;
    ASSERT_EQ(symlink(real.c_str(), path("link").c_str()), 0);
    iotest::writeRaw(path("file"), "x");
    // realpath resolves '.', '..' and links in the parts that exist and keeps the missing rest as
    // written. For example, "missing/../../x" climbs from the real scratch directory to its
    // parent.
    struct Case {
        std::string path;
        std::string full;
    } cases[] = {
        {path("missing"), real + "/missing"},
        {path("a/b/../c/./d"), real + "/a/c/d"},
        {path("link/new"), real + "/new"},
        {path("missing/../../") + "x", real.substr(0, real.rfind('/')) + "/x"},
        {path("file"), real + "/file"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Files::realpath(S(c.path)).data(), S(c.full).data()) << c.path;

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative missing name is resolved against the working directory.
    Files::chdir(S(dir));
    EXPECT_STREQ(Files::realpath(S("not-there")).data(), S(real + "/not-there").data());
    Files::chdir(S(cwd));
    // A file cannot hold other names.
    EXPECT_EQ(ioErrno([&] { Files::realpath(S(path("file/x"))); }), (unsigned)ENOTDIR);
}

TEST_F(FilesTest, IsFileOnlyForRegularFiles)
{
    // isFile follows links and is true only for regular files: a FIFO, a directory, a link to a
    // directory, a missing path and /dev/null all give false.
    iotest::writeRaw(path("plain"), "x");
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(path("plain").c_str(), path("to-plain").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), path("to-dir").c_str()), 0);
    EXPECT_TRUE(Files::isFile(S(path("plain"))));
    EXPECT_TRUE(Files::isFile(S(path("to-plain"))));
    EXPECT_FALSE(Files::isFile(S(path("fifo"))));
    EXPECT_FALSE(Files::isFile(S(path("to-dir"))));
    EXPECT_FALSE(Files::isFile(S(dir)));
    EXPECT_FALSE(Files::isFile(S(path("none"))));
    EXPECT_FALSE(Files::isFile(S("/dev/null")));
}

} // namespace
