#include "tests/zrn/ini/RegistryDir.h"
#include "tests/zrn/io/IoTestSupport.h"
#include "tests/zrn/Checks.h"
#include "tests/OutsidePrograms.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/IniFile.h"
#include "zrn/StringWriter.h"
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <cstdlib>
#include <memory>
#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// Whether close reports a failure.
bool closeFails(IniFile& ini)
{
    try {
        ini.close();
    } catch (Exception* e) {
        e->destroy();
        return true;
    }
    return false;
}

// The text of the IOException that f throws; empty when nothing is thrown.
template <class F> std::wstring ioFailure(F f)
{
    try {
        f();
    } catch (IOException* e) {
        std::wstring text = w(e->toString());
        e->destroy();
        return text.empty() ? L"?" : text;
    }
    return L"";
}

// Every character that ends a line for some reader, in a section name, an entry name or a value,
// is refused by setValue with nothing changed: such text could add sections and entries.
TEST_F(IniFileTest, LineBreaksInNamesAndValuesAreRefused) {
    const std::string before = "[S]\na=1\n";
    writeRaw(file, before);
    const wchar_t breaks[] = {L'\n', L'\r', L'\v', L'\f', 0x85, 0x2028, 0x2029};
    {
        IniFile ini(S(file));
        for (wchar_t c : breaks) {
            std::wstring text = std::wstring(L"x") + c + L"[T]";
            struct Where {
                const char* what;
                std::wstring section, entry, value;
            } places[] = {{"section", text, L"k", L"v"}, {"entry", L"S", text, L"v"}, {"value", L"S", L"a", text}};
            for (const Where& p : places) {
                std::wstring failure = ioFailure([&] { ini.setValue(String(p.section.c_str()), String(p.entry.c_str()), String(p.value.c_str())); });
                EXPECT_NE(failure.find(L"cannot hold a line break"), std::wstring::npos)
                    << p.what << " U+" << std::hex << (unsigned)c << ": " << failure;
                EXPECT_NE(failure.find(w(S(file))), std::wstring::npos) << failure;
            }
        }
        EXPECT_EQ(w(ini.getString(L"S", L"a", nullptr)), L"1");
    }
    EXPECT_EQ(readRaw(file), before);  // nothing was set, so nothing was written

    // The refused values leave the accepted one and add nothing.
    {
        IniFile ini(S(file));
        EXPECT_NE(ioFailure([&] { ini.setValue(L"S", L"a", L"x\n[T]"); }), L"");
        ini.setValue(L"S", L"b", L"2");
        EXPECT_NE(ioFailure([&] { ini.setValue(L"S", L"c", L"y\nadmin=1"); }), L"");
    }
    EXPECT_EQ(readRaw(file), "[S]\na=1\nb=2\n");
    IniFile again(S(file));
    EXPECT_EQ(w(again.getString(L"S", L"b", nullptr)), L"2");
    EXPECT_EQ(w(again.getString(L"S", L"admin", L"none")), L"none");
    EXPECT_EQ(w(again.getString(L"T", L"b", L"none")), L"none");
}

// An entry name that would read back as a section header, a comment or another name is refused;
// other characters in names and values read back as they were given.
TEST_F(IniFileTest, EntryNamesThatReadBackOtherwiseAreRefused) {
    writeRaw(file, "[S]\n");
    {
        IniFile ini(S(file));
        for (const wchar_t* name : {L"[T]", L" [T]", L";x", L"#x", L"a=b", L"="}) {
            std::wstring failure = ioFailure([&] { ini.setValue(L"S", name, L"v"); });
            EXPECT_NE(failure.find(L"An entry name cannot hold"), std::wstring::npos) << name << ": " << failure;
        }
        ini.setValue(L"S", L"after", L"2");
        ini.setValue(L"S\tx \u00A0\u200B\u00E9", L"k[1]#;", L"v=w;#[x]\u00A0\u2027");
    }
    IniFile ini(S(file));
    EXPECT_EQ(w(ini.getString(L"S", L"after", nullptr)), L"2");
    EXPECT_EQ(w(ini.getString(L"S\tx \u00A0\u200B\u00E9", L"k[1]#;", nullptr)), L"v=w;#[x]\u00A0\u2027");
}

// What Python's configparser reads from each file (path and Python's name of its encoding; delimiter
// "=" only, names as written, no interpolation, repeated sections and entries allowed):
// "section|entry=value" lines, one text a file.
std::vector<std::wstring> readByConfigParser(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string command = std::string(zrn_test::kPython3) + " -c 'import sys, configparser\n"
                          "for path, encoding in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                          "  c = configparser.ConfigParser(delimiters=(\"=\",), interpolation=None, strict=False)\n"
                          "  c.optionxform = str\n"
                          "  c.read(path, encoding=encoding)\n"
                          "  sys.stdout.buffer.write(\"\".join(\"%s|%s=%s\\n\" % (s, k, v) for s in c.sections() "
                          "for k, v in c[s].items()).encode() + bytes([30]))\n' ";
    for (const auto& [path, encoding] : files) command += path + " " + encoding + " ";
    command += "2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    // The decoder would skip each U+FEFF: the pieces between them are decoded alone.
    std::wstring text;
    for (size_t at = 0;;) {
        size_t mark = out.find("\xEF\xBB\xBF", at);
        text += w(UTF8Decoder::decode(out.data() + at, (mark == std::string::npos ? out.size() : mark) - at));
        if (mark == std::string::npos) break;
        text += L'\uFEFF';
        at = mark + 3;
    }
    std::vector<std::wstring> texts;
    for (size_t at = 0, end; (end = text.find(L'\x1e', at)) != std::wstring::npos; at = end + 1)
        texts.push_back(text.substr(at, end - at));
    if (texts.size() != files.size()) texts.assign(files.size(), text);  // Python's error, shown by the checks
    return texts;
}

std::wstring readByConfigParser(const std::string& path) { return readByConfigParser({{path, "utf-8"}})[0]; }

// A file with a byte-order mark loses that leading mark only: a U+FEFF inside a name or value is one
// of its characters, read, rewritten and read back as Python's configparser reads it (its "utf-8-sig",
// "utf-16" and "utf-32" codecs take the leading mark alone).
TEST_F(IniFileTest, MarksInsideTheTextOfAMarkedFileAreKept) {
    auto encode = [](const std::u32string& t, int bits, bool bigEndian) {
        std::string r;
        for (char32_t c : t) {
            std::string unit;
            if (bits == 8) {
                unit = zrn_test::b(UTF8Encoder::encode(String(std::wstring(1, (wchar_t)c).c_str())));
            } else {
                for (int k = bits / 8 - 1; k >= 0; --k) unit += (char)(c >> (8 * k));
                if (!bigEndian) std::reverse(unit.begin(), unit.end());
            }
            r += unit;
        }
        return r;
    };
    const std::u32string text = U"\uFEFF[S]\na=a\uFEFFb\nb=\uFEFF\nc=\uFEFFx\uFEFF\n\uFEFFk=1\nd=\uFFFEy\n";
    struct Case {
        const char* python;
        int bits;
        bool bigEndian;
    } cases[] = {{"utf-8-sig", 8, false}, {"utf-16", 16, false}, {"utf-16", 16, true}, {"utf-32", 32, false}, {"utf-32", 32, true}};
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"a", L"a\uFEFFb"}, {L"b", L"\uFEFF"}, {L"c", L"\uFEFFx\uFEFF"}, {L"\uFEFFk", L"1"}};
    ASSERT_TRUE(zrn_test::pythonModules({{"configparser", "python3"}}));
    std::vector<std::pair<std::string, std::string>> files;
    for (const Case& c : cases) {
        files.push_back({path(std::string(c.python) + (c.bigEndian ? "be" : "") + ".ini"), c.python});
        writeRaw(files.back().first, encode(text, c.bits, c.bigEndian));
    }
    std::vector<std::wstring> python = readByConfigParser(files);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        IniFile ini(S(files[i].first));
        for (const auto& [entry, value] : expected) {
            EXPECT_EQ(w(ini.getString(L"S", entry.c_str(), nullptr)), value) << entry;
            EXPECT_NE(python[i].find(L"S|" + entry + L"=" + value + L"\n"), std::wstring::npos) << entry << L"\n" << python[i];
        }
        // U+FFFE is a character, not a mark of the other byte order
        EXPECT_EQ(w(ini.getString(L"S", L"d", nullptr)), L"\uFFFEy");
        EXPECT_NE(python[i].find(L"S|d=\uFFFEy\n"), std::wstring::npos) << python[i];
        // (which the UTF-16 writer refuses, as other readers take it for one).
        ini.setValue(L"S", L"d", L"y");
        ini.setValue(L"S", L"e", L"\uFEFF");
        ini.setValue(L"S", L"f", L"p\uFEFFq");
    }
    // Rewritten in the same encoding with its mark, each reads back as given.
    python = readByConfigParser(files);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        const Case& c = cases[i];
        EXPECT_EQ(readRaw(files[i].first).substr(0, c.bits == 8 ? 3 : c.bits / 8), encode(U"\uFEFF", c.bits, c.bigEndian));
        IniFile again(S(files[i].first));
        EXPECT_EQ(w(again.getString(L"S", L"a", nullptr)), L"a\uFEFFb");
        EXPECT_EQ(w(again.getString(L"S", L"e", nullptr)), L"\uFEFF");
        EXPECT_EQ(w(again.getString(L"S", L"f", nullptr)), L"p\uFEFFq");
        EXPECT_NE(python[i].find(L"S|e=\uFEFF\nS|f=p\uFEFFq\n"), std::wstring::npos) << python[i];
    }
    // A piece of malformed text between two marks is refused as the whole text would be.
    writeRaw(file, "\xEF\xBB\xBF[S]\na=\xE2\x82\xEF\xBB\xBF\n");
    EXPECT_NE(ioFailure([&] { IniFile bad(S(file)); }), L"");
}

// Section names the loader would trim ("[", "]", tabs and blanks at their ends), entry names and
// values with white space at their ends are refused with nothing changed; what is taken reads back
// as given, by this loader and by Python's configparser, which trims names and values too.
TEST_F(IniFileTest, NamesAndValuesThatLoseTheirEndsAreRefused) {
    const std::string before = "[S]\na=1\n";
    writeRaw(file, before);
    const wchar_t* sectionRefused = L"A section name cannot begin or end with";
    const wchar_t* entryRefused = L"An entry name or value cannot begin or end with white space.";
    struct Case {
        const wchar_t* section;
        const wchar_t* entry;
        const wchar_t* value;
        const wchar_t* refused;  // the message after the file's name, NULL when taken
    } cases[] = {
        {L"a]", L"k", L"v", sectionRefused},         {L" z", L"k", L"v", sectionRefused},
        {L"w\t", L"k", L"v", sectionRefused},        {L"[x", L"k", L"v", sectionRefused},
        {L"]", L"k", L"v", sectionRefused},          {L"S", L" k", L"v", entryRefused},
        {L"S", L"k ", L"v", entryRefused},           {L"S", L"k\t", L"v", entryRefused},
        {L"S", L"k", L" v", entryRefused},           {L"S", L"k", L"v ", entryRefused},
        {L"S", L"k", L"\tv", entryRefused},          {L"S", L"k", L"v\t\t", entryRefused},
        {L"S", L"k", L"  ", entryRefused},           {L"S", L"a", L"2 ", entryRefused},
        {L"a]b", L"k", L"v", NULL},                  {L"x[y", L"k[1]", L"v w", NULL},
        {L"S\tx \xA0", L"in ner", L"v =a\xA0l", NULL}, {L"S", L"k", L"", NULL},
    };
    {
        IniFile ini(S(file));
        for (const Case& c : cases) {
            std::wstring failure = ioFailure([&] { ini.setValue(c.section, c.entry, c.value); });
            if (c.refused != NULL) {
                EXPECT_NE(failure.find(c.refused), std::wstring::npos) << c.section << L"/" << c.entry << L"/" << c.value;
                EXPECT_EQ(failure.rfind(L"\"" + w(S(file)) + L"\" ", 0), 0u) << failure;
                continue;
            }
            EXPECT_EQ(failure, L"") << c.section << L"/" << c.entry;
        }
        EXPECT_EQ(w(ini.getString(L"S", L"a", nullptr)), L"1");
    }
    IniFile again(S(file));
    std::wstring python = readByConfigParser(file);
    for (const Case& c : cases) {
        if (c.refused != NULL) continue;
        EXPECT_EQ(w(again.getString(c.section, c.entry, nullptr)), c.value) << c.section << L"/" << c.entry;
        std::wstring line = std::wstring(c.section) + L"|" + c.entry + L"=" + c.value + L"\n";
        EXPECT_NE(python.find(line), std::wstring::npos) << line << python;
    }
    EXPECT_EQ(w(again.getString(L"S", L"a", nullptr)), L"1");
}

// What counts as white space at the ends of names and values is one set whatever the process's
// locale: the characters glibc's iswspace takes in C.UTF-8. Under the C locale, which knows only
// ASCII white space, a value wrapped in U+3000 is refused as well, and a file's U+3000 is trimmed.
TEST_F(IniFileTest, WhiteSpaceIsTheSameUnderEveryLocale) {
    const std::string was = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    std::vector<wchar_t> spaces;
    for (wchar_t c = 1; c < 0x110000; ++c)
        if (iswspace((wint_t)c)) spaces.push_back(c);
    ASSERT_NE(std::find(spaces.begin(), spaces.end(), (wchar_t)0x3000), spaces.end());
    // Blanks that do not break: no white space for iswspace, kept at the ends.
    const std::vector<wchar_t> kept = {0xA0, 0x2007, 0x202F, 0x180E, 0x200B, L'x'};
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr);
        // The mark makes the file UTF-8 under both locales.
        writeRaw(file, "\xEF\xBB\xBF[S]\nfile=\xE3\x80\x80v\xE3\x80\x80\n\xE3\x80\x80name\xE2\x80\x83=1\n");
        {
            IniFile ini(S(file));
            EXPECT_EQ(w(ini.getString(L"S", L"file", nullptr)), L"v");
            EXPECT_EQ(w(ini.getString(L"S", L"name", nullptr)), L"1");
            for (wchar_t c : spaces) {
                const std::wstring around = std::wstring(1, c) + L"v" + std::wstring(1, c);
                EXPECT_NE(ioFailure([&] { ini.setValue(L"S", L"k", around.c_str()); }), L"") << (unsigned)c;
                EXPECT_NE(ioFailure([&] { ini.setValue(L"S", (L"k" + std::wstring(1, c)).c_str(), L"v"); }), L"")
                    << (unsigned)c;
            }
            for (wchar_t c : kept) {
                const std::wstring value = std::wstring(1, c) + L"v" + std::wstring(1, c);
                const std::wstring entry = L"k" + std::to_wstring((unsigned)c);
                EXPECT_EQ(ioFailure([&] { ini.setValue(L"S", entry.c_str(), value.c_str()); }), L"") << (unsigned)c;
            }
            EXPECT_EQ(ioFailure([&] { ini.setValue(L"S", L"inner", L"a\x3000b"); }), L"");
        }
        IniFile again(S(file));
        for (wchar_t c : kept) {
            const std::wstring entry = L"k" + std::to_wstring((unsigned)c);
            EXPECT_EQ(w(again.getString(L"S", entry.c_str(), nullptr)), std::wstring(1, c) + L"v" + std::wstring(1, c))
                << (unsigned)c;
        }
        EXPECT_EQ(w(again.getString(L"S", L"inner", nullptr)), L"a\x3000b");
        EXPECT_EQ(w(again.getString(L"S", L"k", nullptr)), L"");
    }
    setlocale(LC_ALL, was.c_str());
}

// Random section names, entry names and values over the characters that matter: whatever setValue
// takes reads back as given after close and a reload; whatever it refuses changes nothing.
TEST_F(IniFileTest, RandomSettingsReadBack) {
    const wchar_t alphabet[] = L"aAb [\t]=;#\xE9\x3000\xA0x1";
    const size_t letters = sizeof alphabet / sizeof alphabet[0] - 1;
    unsigned seed = 48;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    auto text = [&](size_t least, size_t most) {
        std::wstring t(least + next() % (most - least + 1), L' ');
        for (wchar_t& c : t) c = alphabet[next() % letters];
        return String(t.data(), t.size());
    };
    struct Setting {
        String section, entry, value;
    };
    std::vector<Setting> taken;
    auto find = [&](const String& section, const String& entry) -> Setting* {
        for (Setting& s : taken)
            if (String::compareNoCase(s.section.data(), section.data(), String::npos) == 0 &&
                String::compareNoCase(s.entry.data(), entry.data(), String::npos) == 0)
                return &s;
        return NULL;
    };
    writeRaw(file, "");
    size_t refused = 0;
    {
        IniFile ini(S(file));
        for (int i = 0; i < 3000; ++i) {
            String section = text(1, 4), entry = text(1, 4), value = text(0, 5);
            const String was = ini.getString(section, entry, nullptr);
            if (ioFailure([&] { ini.setValue(section, entry, value); }) != L"") {
                ++refused;
                EXPECT_EQ(w(ini.getString(section, entry, nullptr)), w(was));
                continue;
            }
            if (Setting* s = find(section, entry))
                s->value = value;
            else
                taken.push_back(Setting{section, entry, value});
        }
    }
    EXPECT_GT(refused, 100u);
    EXPECT_GT(taken.size(), 100u);
    IniFile ini(S(file));
    for (const Setting& s : taken)
        EXPECT_EQ(w(ini.getString(s.section, s.entry, nullptr)), w(s.value)) << w(s.section) << L"/" << w(s.entry);
}

// A file read with a UTF-8 byte-order mark that is given a character UTF-8 has no form for (a lone
// surrogate, a value above U+10FFFF) fails its rewrite: the old file stays readable, whole.
TEST_F(IniFileTest, UnencodableValueKeepsAMarkedFileReadable) {
    const std::string before = "\xEF\xBB\xBF[S]\nkeep=1\n";
    for (unsigned c : {0xD800u, 0xDFFFu, 0x110000u}) {
        writeRaw(file, before);
        IniFile ini(S(file));
        ini.setValue(L"S", L"bad", String(std::wstring(1, (wchar_t)c).c_str(), 1));
        ini.setValue(L"S", L"other", L"2");
        EXPECT_TRUE(closeFails(ini)) << std::hex << c;
        EXPECT_EQ(readRaw(file), before);
        IniFile again(S(file));
        EXPECT_EQ(w(again.getString(L"S", L"keep", nullptr)), L"1");
    }
}

// A save replaces the file that was loaded. A link that was there when the file was loaded and
// still points at that file is followed (the file it names is rewritten, the link stays); a link
// put in place afterwards, or swapped to point elsewhere, is replaced by the new file and the file
// it points at is left alone.
TEST_F(IniFileTest, SaveNeverWritesThroughALinkSwappedInAfterLoading) {
    const std::string victim = path("victim"), real = path("real.ini"), other = path("other.ini");
    struct Case {
        const char* what;
        bool linkedAtLoad;   // file is a link to real.ini when loaded
        const char* swapTo;  // what file points at when saved: nullptr, keep as loaded
    } cases[] = {
        {"regular file, then a link to the victim", false, "victim"},
        {"link, kept", true, nullptr},
        {"link, then pointed at the victim", true, "victim"},
        {"link, then pointed at a copy of the loaded file", true, "other.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : {file, victim, real, other})
            unlink(f.c_str());
        writeRaw(victim, "secret\n");
        writeRaw(real, "[S]\na=1\n");
        writeRaw(other, "[S]\na=1\n");
        ASSERT_EQ(chmod(real.c_str(), 0640), 0);
        if (c.linkedAtLoad)
            ASSERT_EQ(symlink("real.ini", file.c_str()), 0);
        else
            writeRaw(file, "[S]\na=1\n");
        IniFile ini(S(file));
        ini.setValue(L"S", L"b", L"2");
        if (c.swapTo) {
            ASSERT_EQ(unlink(file.c_str()), 0);
            ASSERT_EQ(symlink(c.swapTo, file.c_str()), 0);
        }
        ini.close();
        EXPECT_EQ(readRaw(victim), "secret\n");
        EXPECT_EQ(readRaw(other), "[S]\na=1\n");
        struct stat st;
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        if (c.linkedAtLoad && !c.swapTo) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(readRaw(real), "[S]\na=1\nb=2\n");
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(readRaw(file), "[S]\na=1\nb=2\n");
            if (c.linkedAtLoad) {
                EXPECT_EQ(readRaw(real), "[S]\na=1\n");
                EXPECT_EQ(st.st_mode & 07777, 0640u);  // the loaded file's permissions
            }
        }
    }
}

// In a shared sticky folder the kernel refuses to follow a link owned by someone else
// (fs.protected_symlinks); a save does not follow it either, even to the file that was loaded.
TEST_F(IniFileTest, SaveFollowsNoLinkTheKernelWouldRefuse) {
    char setting = '0';
    if (FILE* f = fopen("/proc/sys/fs/protected_symlinks", "r")) {
        setting = (char)fgetc(f);
        fclose(f);
    }
    if (setting != '1' || geteuid() != 0)
        GTEST_SKIP() << "needs fs.protected_symlinks=1 and root to own a link as another user";
    const std::string shared = path("shared"), real = path("real.ini"), link = shared + "/app.ini";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    writeRaw(real, "[S]\na=1\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    IniFile ini(S(link));
    ini.setValue(L"S", L"b", L"2");
    // The same target, now through a link that another user owns.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    ini.close();
    EXPECT_EQ(readRaw(real), "[S]\na=1\n");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A value the locale cannot encode fails the rewrite before the file is opened: the old
// content stays, the object is closed and the caller gets the failure.
TEST_F(IniFileTest, FailedRewriteKeepsTheOldFile) {
    const std::string withoutMark = SAMPLE.substr(3);  // read and written in the locale's encoding
    writeRaw(file, withoutMark);
    IniFile ini(S(file));
    ini.setValue(L"Main", L"bad", String(L"\xD800", 1));
    EXPECT_TRUE(closeFails(ini));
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
