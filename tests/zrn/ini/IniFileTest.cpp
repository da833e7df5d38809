#include "tests/zrn/ini/RegistryDir.h"
#include "tests/zrn/io/IoTestSupport.h"
#include "tests/zrn/Checks.h"
#include "zrn/IniFile.h"
#include "zrn/StringWriter.h"
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ZRN_NS;
using iotest::ioErrno;
using iotest::readRaw;
using iotest::S;
using iotest::writeRaw;
using zrn_test::w;

namespace {

// A file as people write them: a byte-order mark, CRLF, indentation, comments, a line without
// "=", a value with "=", an empty value, entries before the first header, a second header of
// the same name and a repeated entry.
const std::string SAMPLE = "\xEF\xBB\xBF"
                           "top=before\r\n"
                           "; settings\r\n"
                           "\r\n"
                           "  [ Main ]  \r\n"
                           "  colour = dark blue  \r\n"
                           "justtext\r\n"
                           "url=a=b\r\n"
                           "empty=\r\n"
                           "count = -7\r\n"
                           "bad=12x\r\n"
                           "colour=red\r\n"
                           "\t# tail comment\r\n"
                           "\r\n"
                           "[Other]\r\n"
                           "x=1\r\n"
                           "[main]\r\n"
                           "late=never\r\n";

// getString with a default, and what it should give.
struct Lookup {
    const wchar_t* section;
    const wchar_t* entry;
    const wchar_t* defaultValue;
    const wchar_t* expected;
};

template <size_t N> void expectLookups(IniFile& ini, const Lookup (&cases)[N]) {
    for (const Lookup& c : cases)
        EXPECT_EQ(w(ini.getString(c.section, c.entry, c.defaultValue)), c.expected) << c.section << L"/" << c.entry;
}

class IniFileTest : public initest::Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        file = path("app.ini");
    }
    std::string file;
};

TEST_F(IniFileTest, ReadsSectionsEntriesAndDefaults) {
    writeRaw(file, SAMPLE);
    IniFile ini(S(file));
    Lookup cases[] = {
        {L"Main", L"colour", nullptr, L"dark blue"}, // trimmed; the first of two wins
        {L"MAIN", L"COLOUR", L"x", L"dark blue"},    // names ignore case
        {L"main", L"url", nullptr, L"a=b"},
        {L"Main", L"empty", L"fallback", L"fallback"}, // empty is as missing
        {L"Main", L"empty", nullptr, L""},
        {L"Main", L"missing", L"fallback", L"fallback"},
        {L"Main", L"justtext", L"dropped", L"dropped"},
        {L"Main", L"late", L"unsearched", L"unsearched"}, // only the first [main] counts
        {L"Main", L"x", nullptr, L""},                     // another section's entry
        {L"Other", L"x", nullptr, L"1"},
        {L"Nowhere", L"x", L"d", L"d"},
        {L"top", L"top", L"d", L"d"}, // before any header: never found
    };
    expectLookups(ini, cases);
    EXPECT_EQ(ini.getInteger(L"Main", L"count", 0), -7);
    EXPECT_EQ(ini.getInteger(L"Main", L"empty", 5), 5);
    EXPECT_EQ(ini.getInteger(L"Main", L"missing", 6), 6);
    EXPECT_EQ(ini.getInteger(L"Other", L"x", 0), 1);
    EXPECT_EQ(w(ini.toString()), w(S(file)));
}

TEST_F(IniFileTest, BadNumberNamesTheFileAndKeepsItUntouched) {
    writeRaw(file, SAMPLE);
    {
        IniFile ini(S(file));
        try {
            ini.getInteger(L"Main", L"bad", 0);
            ADD_FAILURE() << "no exception";
        } catch (IOException* e) {
            EXPECT_NE(w(e->toString()).find(w(S(file))), std::wstring::npos) << w(e->toString());
            EXPECT_NE(dynamic_cast<NumericConvertException*>(e->cause()), nullptr);
            e->destroy();
        }
    }
    EXPECT_EQ(readRaw(file), SAMPLE);
}

// Open and close without a change leave the bytes alone, lines that a rewrite drops included.
TEST_F(IniFileTest, WritesBackOnlyAfterAChange) {
    writeRaw(file, SAMPLE);
    {
        IniFile ini(S(file));
        ini.getString(L"Main", L"colour", nullptr);
        ini.close();
    }
    { IniFile ini(S(file)); } // the destructor closes too
    EXPECT_EQ(readRaw(file), SAMPLE);
}

TEST_F(IniFileTest, RewriteNormalisesAndPlacesNewEntries) {
    writeRaw(file, SAMPLE);
    {
        IniFile ini(S(file));
        ini.setValue(L"MAIN", L"size", 10);          // new entry: before the next header
        ini.setValue(L"other", L"X", L"2");          // replaced in place, name kept
        ini.setValue(L"Other", L"y", L"3");          // before the second [main]
        ini.setValue(L"Main", L"url", L"a=b");       // same value still marks a change
        ini.setValue(L"New Section", L"k", L"v");    // appended with its header
        ini.setValue(L"new section", L"k2", L"v2");  // the last section: appended at the end
        EXPECT_EQ(w(ini.getString(L"Main", L"size", nullptr)), L"10");
        EXPECT_EQ(ini.getInteger(L"Other", L"x", 0), 2);
        ini.close();
    }
    // The byte-order mark that was read is written again.
    EXPECT_EQ(readRaw(file), "\xEF\xBB\xBF"
                             "top=before\n"
                             "; settings\n"
                             "\n"
                             "[Main]\n"
                             "colour=dark blue\n"
                             "url=a=b\n"
                             "empty=\n"
                             "count=-7\n"
                             "bad=12x\n"
                             "colour=red\n"
                             "# tail comment\n"
                             "\n"
                             "size=10\n"
                             "[Other]\n"
                             "x=2\n"
                             "y=3\n"
                             "[main]\n"
                             "late=never\n"
                             "[New Section]\n"
                             "k=v\n"
                             "k2=v2\n");
    // The rewritten file reads back the same.
    IniFile again(S(file));
    EXPECT_EQ(w(again.getString(L"new section", L"K2", nullptr)), L"v2");
    EXPECT_EQ(again.getInteger(L"main", L"size", 0), 10);
}

TEST_F(IniFileTest, EmptyFileGetsHeaderAndEntry) {
    writeRaw(file, "");
    {
        IniFile ini(S(file));
        ini.setValue(L"S", L"k", L"v");
    } // written by the destructor
    EXPECT_EQ(readRaw(file), "[S]\nk=v\n");
}

// The encoding comes from a byte-order mark, and a rewrite keeps it and the mark; a file without a
// mark is rewritten in the locale's encoding (UTF-8 here).
TEST_F(IniFileTest, RewriteKeepsTheEncodingThatWasRead) {
    auto utf16 = [](const std::u16string& t, bool bigEndian) {
        std::string r;
        for (char16_t c : t) {
            char hi = (char)(c >> 8), lo = (char)(c & 0xFF);
            r += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return r;
    };
    auto utf32be = [](const std::u32string& t) {
        std::string r;
        for (char32_t c : t) r += std::string{(char)(c >> 24), (char)(c >> 16), (char)(c >> 8), (char)c};
        return r;
    };
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"utf16le", utf16(u"\uFEFF[Caf\u00E9]\r\nname = \u00C9t\u00E9\r\n", false),
         utf16(u"\uFEFF[Caf\u00E9]\nname=\u00C9t\u00E9\nn=1\n", false)},
        {"utf16be", utf16(u"\uFEFF[Caf\u00E9]\nname=\u00C9t\u00E9\n", true),
         utf16(u"\uFEFF[Caf\u00E9]\nname=\u00C9t\u00E9\nn=1\n", true)},
        {"utf32be", utf32be(U"\uFEFF[Caf\u00E9]\nname=\u00C9t\u00E9\n"),
         utf32be(U"\uFEFF[Caf\u00E9]\nname=\u00C9t\u00E9\nn=1\n")},
        {"utf8", "\xEF\xBB\xBF[Caf\xC3\xA9]\nname=\xC3\x89t\xC3\xA9\n",
         "\xEF\xBB\xBF[Caf\xC3\xA9]\nname=\xC3\x89t\xC3\xA9\nn=1\n"},
        {"locale", "[Caf\xC3\xA9]\r\nname = \xC3\x89t\xC3\xA9\r\n", "[Caf\xC3\xA9]\nname=\xC3\x89t\xC3\xA9\nn=1\n"},
    };
    for (const Case& c : cases) {
        writeRaw(file, c.before);
        IniFile ini(S(file));
        EXPECT_EQ(w(ini.getString(L"caf\u00E9", L"NAME", nullptr)), L"\u00C9t\u00E9") << c.name;
        ini.setValue(L"Caf\u00E9", L"n", 1);
        ini.close();
        EXPECT_EQ(readRaw(file), c.after) << c.name;
    }
}

// A rewrite goes to a new file beside the old one, renamed over it when complete: the mode stays,
// and a write that fails part way (here at a file size limit) leaves the old file whole and no
// temporary file behind.
TEST_F(IniFileTest, RewriteReplacesTheFileWhole) {
    std::string big = "[S]\n";
    for (int i = 0; i < 300; ++i) big += "key" + std::to_string(i) + "=value\n";
    writeRaw(file, big);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    {
        IniFile ini(S(file));
        ini.setValue(L"S", L"added", L"1");
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readRaw(file), big + "added=1\n");

    std::string before = readRaw(file);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int code = 3;
        try {
            IniFile ini(S(file));
            ini.setValue(L"S", L"more", L"2");
            ini.close();
            code = 1;  // the failure was not told
        } catch (IOException* e) {
            code = e->errorNo() == EFBIG ? 0 : 2;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readRaw(file), before);
    size_t names = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names += e->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(names, 1u);
}

TEST_F(IniFileTest, BadInputLeavesTheFileAlone) {
    // Missing file: no object, no file made.
    EXPECT_EQ(ioErrno([&] { IniFile ini(S(path("missing.ini"))); }), (unsigned)ENOENT);
    EXPECT_NE(access(path("missing.ini").c_str(), F_OK), 0);

    // Bytes that are not UTF-8: the constructor fails, the file stays.
    const std::string broken = "[S]\nk=\xFF\xFE\xFD\n";
    writeRaw(file, broken);
    bool failed = false;
    try {
        IniFile ini(S(file));
    } catch (Exception* e) {
        failed = true;
        e->destroy();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(readRaw(file), broken);
}

// A value the locale cannot encode fails the rewrite before the file is opened: the old
// content stays, the object is closed and the caller gets the failure.
TEST_F(IniFileTest, FailedRewriteKeepsTheOldFile) {
    const std::string withoutMark = SAMPLE.substr(3);  // read and written in the locale's encoding
    writeRaw(file, withoutMark);
    IniFile ini(S(file));
    ini.setValue(L"Main", L"bad", String(L"\xD800", 1));
    bool failed = false;
    try {
        ini.close();
    } catch (Exception* e) {
        failed = true;
        e->destroy();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(readRaw(file), withoutMark);
#ifndef ZRN_DEBUG
    ini.close(); // closed already: nothing happens
    EXPECT_EQ(w(ini.getString(L"Main", L"colour", L"closed")), L"closed");
#endif
}

// The file cannot be written any more: close reports it, the destructor only traces.
TEST_F(IniFileTest, UnwritableFileFailsCloseNotTheDestructor) {
    std::string sub = path("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string inner = sub + "/a.ini";
    writeRaw(inner, "[S]\nk=v\n");
    IniFile closing(S(inner));
    closing.setValue(L"S", L"k", L"w");
    {
        auto* dropped = ZRN_APP_NEW IniFile(S(inner));
        dropped->setValue(L"S", L"k", L"x");
        unlink(inner.c_str());
        rmdir(sub.c_str());
#ifdef ZRN_DEBUG
        StringWriter trace;
        ZRNDebugSetGlobalReport(&trace);
#endif
        delete dropped;
#ifdef ZRN_DEBUG
        ZRNDebugSetGlobalReport(nullptr);
        std::wstring t = w(trace.toString());
        EXPECT_NE(t.find(L"zrn/IniFile:"), std::wstring::npos) << t;
        EXPECT_NE(t.find(L"a.ini\" No such file or directory"), std::wstring::npos) << t;
#endif
    }
    EXPECT_EQ(ioErrno([&] { closing.close(); }), (unsigned)ENOENT);
}

#ifdef ZRN_DEBUG
TEST_F(IniFileTest, DumpShowsTheLines) {
    writeRaw(file, "[A]\n  k = v \n;c\n");
    IniFile ini(S(file));
    StringWriter out;
    ini.dump(out);
    std::wstring t = w(out.toString());
    EXPECT_NE(t.find(L"ZRNd::IniFile"), std::wstring::npos) << t;
    EXPECT_NE(t.find(L"fileName: " + w(S(file)) + L"\n[A]\nk=v\n;c\n"), std::wstring::npos) << t;
}

TEST_F(IniFileTest, CallerErrorsFailDebugChecks) {
    using zrn_test::checkOf;
    using zrn_test::failedCheck;
    writeRaw(file, "[A]\n");
    IniFile open(S(file));
    IniFile closed(S(file));
    closed.close();
    struct Case {
        std::function<void()> call;
        const wchar_t* check;
    } cases[] = {
        {[] { IniFile f(L""); }, L"!strFileName.isEmpty()"},
        {[&] { open.getString(L"", L"e", nullptr); }, L"!strSection.isEmpty()"},
        {[&] { open.getInteger(L"s", L"", 0); }, L"!strEntry.isEmpty()"},
        {[&] { open.setValue(L"", L"e", 1); }, L"!strSection.isEmpty()"},
        {[&] { open.setValue(L"s", L"", L"v"); }, L"!strEntry.isEmpty()"},
        {[&] { closed.getString(L"s", L"e", nullptr); }, L"__handle != NULL"},
        {[&] { closed.setValue(L"s", L"e", 1); }, L"__handle != NULL"},
        {[&] { closed.close(); }, L"__handle != NULL"},
    };
    for (const Case& c : cases) {
        std::wstring text = failedCheck(c.call);
        EXPECT_NE(text.find(checkOf(c.check, L"zrn/IniFile")), std::wstring::npos) << text;
    }
}
#endif

// ---- the registry counterpart ----------------------------------------------------------------

class RegIniFileTest : public initest::RegistryDir {};

TEST_F(RegIniFileTest, SectionsAreSubkeysAndEntriesValues) {
    std::unique_ptr<IniFile> ini(ZRN_APP_NEW RegIniFile(HKEY_CURRENT_USER, L"Software\\ZRN\\IniTest"));
    EXPECT_EQ(w(ini->toString()), L"Software\\ZRN\\IniTest");
    ini->setValue(L"Main", L"colour", L"dark blue");
    ini->setValue(L"Main", L"count", -3);
    ini->setValue(L"Main", L"empty", L"");
    // Written at once: another reader sees them before close.
    Registry direct(HKEY_CURRENT_USER, L"Software\\ZRN\\IniTest\\main", KEY_READ);
    EXPECT_EQ(w(direct.getString(L"COLOUR")), L"dark blue");
    EXPECT_EQ(direct.getInteger(L"count"), -3);

    Lookup cases[] = {
        {L"MAIN", L"colour", nullptr, L"dark blue"},
        {L"Main", L"empty", L"fallback", L""}, // an empty value is a value here
        {L"Main", L"missing", L"fallback", L"fallback"},
        {L"Main", L"missing", nullptr, L""},
        {L"Main", L"count", L"not text", L"not text"},
        {L"Nowhere", L"colour", L"fallback", L"fallback"},
    };
    expectLookups(*ini, cases);
    EXPECT_EQ(ini->getInteger(L"Main", L"count", 0), -3);
    EXPECT_EQ(ini->getInteger(L"Main", L"colour", 9), 9);
    EXPECT_EQ(ini->getInteger(L"Nowhere", L"count", 8), 8);
    ini->close();
#ifndef ZRN_DEBUG
    ini->close(); // a second close does nothing
#endif
    ini.reset();
    EXPECT_TRUE(Registry::existsKey(L"Software\\ZRN\\IniTest\\Main", HKEY_CURRENT_USER));
}

TEST_F(RegIniFileTest, StoreFailuresReachTheWriterNotTheReader) {
    RegIniFile ini(HKEY_CURRENT_USER, L"App");
    ini.setValue(L"S", L"k", L"v");
    writeRaw(path("HKEY_CURRENT_USER.zreg"), "damaged\n");
    EXPECT_EQ(w(ini.getString(L"S", L"k", L"d")), L"d");
    EXPECT_EQ(ioErrno([&] { ini.setValue(L"S", L"k", 1); }), (unsigned)EBADMSG);
    EXPECT_EQ(readRaw(path("HKEY_CURRENT_USER.zreg")), "damaged\n");
    EXPECT_EQ(ioErrno([&] { RegIniFile other(HKEY_CURRENT_USER, L"Other"); }), (unsigned)EBADMSG);
}

#ifdef ZRN_DEBUG
TEST_F(RegIniFileTest, MissingSectionIsTracedAndDumpHasNoLines) {
    RegIniFile ini(HKEY_CURRENT_USER, L"App");
    StringWriter trace;
    ZRNDebugSetGlobalReport(&trace);
    String value = ini.getString(L"Missing", L"k", L"d");
    int number = ini.getInteger(L"Missing", L"n", 4);
    ZRNDebugSetGlobalReport(nullptr);
    EXPECT_EQ(w(value), L"d");
    EXPECT_EQ(number, 4);
    std::wstring t = w(trace.toString());
    EXPECT_NE(t.find(L"zrn/IniFile:"), std::wstring::npos) << t;
    EXPECT_NE(t.find(L"\"Missing\" No such file or directory"), std::wstring::npos) << t;

    StringWriter out;
    ini.dump(out);
    std::wstring d = w(out.toString());
    EXPECT_EQ(d.substr(d.find(L"fileName: ")), L"fileName: App\n") << d;
}
#endif

} // namespace
