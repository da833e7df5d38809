/*
 * Tests the Registry class against a private store directory that the RegistryDir fixture points
 * ZRN_REGISTRY_DIR at. Each root key gets one text store file, the root's name plus ".zreg", next
 * to a lock file. Some tests write through the class and read back through the same object, a
 * fresh object or the raw file. Others write store text by hand with writeRaw and check how it is
 * parsed or refused. Failures arrive as the error number ioErrno reports for a call, and debug
 * builds also check every caller precondition.
 */
#include "tests/zrn/ini/RegistryDir.h"
#include "tests/zrn/io/IoTestSupport.h"
#include "tests/zrn/Checks.h"
#include "zrn/core/Registry.h"
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace ZRN_NS;
using iotest::ioErrno;
using iotest::readRaw;
using iotest::writeRaw;
using zrn_test::w;

namespace {

// Exposes the value information the class keeps to itself.
class InfoRegistry : public Registry {
public:
    using Registry::Registry;
    _REGISTRY_DATAINFO info(const String& name, int32_t* rc = nullptr) {
        _REGISTRY_DATAINFO i{99, 99};
        int32_t r = getDataInfo(name, i);
        if (rc)
            *rc = r;
        return i;
    }
};

// Every test gets its own registry directory.
class RegistryTest : public initest::RegistryDir {
protected:
    // The store of a root lives directly in the scratch directory, for example
    // "HKEY_CURRENT_USER.zreg" for the default root.
    std::string store(const char* root = "HKEY_CURRENT_USER") const { return path(std::string(root) + ".zreg"); }
    // The names in the registry directory.
    std::set<std::string> listing() const {
        // If opendir fails, the loop condition is null at once and an empty set comes back, so a
        // missing directory looks like an empty one.
        std::set<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = d ? readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        if (d)
            closedir(d);
        return names;
    }
};

TEST_F(RegistryTest, WritesReadsAndReopensValues) {
    {
        // A Registry built from a parent key alone starts closed, and create both makes the key
        // path and opens it.
        InfoRegistry reg(HKEY_CURRENT_USER);
        EXPECT_FALSE(reg.opened());
        reg.create(L"Software\\ZRN\\Test", KEY_ALL_ACCESS);
        ASSERT_TRUE(reg.opened());
        EXPECT_EQ(w(reg.keyName()), L"Software\\ZRN\\Test");
        EXPECT_EQ(reg.sam(), KEY_ALL_ACCESS);
        EXPECT_EQ(reg.parentKey(), HKEY_CURRENT_USER);

        reg.setValue(L"name", L"abc");
        _REGISTRY_DATAINFO info = reg.info(L"name");
        EXPECT_EQ(info.type, REG_SZ);
        EXPECT_EQ(info.size, 4 * sizeof(wchar_t)); // three characters and the terminator
        String s = reg.getString(L"name");
        EXPECT_EQ(w(s), L"abc");
        EXPECT_EQ(s.length(), 3u);

        // 0xFFFFFFFF is stored as a four-byte DWORD and getInteger returns it as signed 32 bits,
        // so it reads as -1.
        reg.setValue(L"count", (int)0xFFFFFFFF);
        info = reg.info(L"count");
        EXPECT_EQ(info.type, REG_DWORD);
        EXPECT_EQ(info.size, 4u);
        EXPECT_EQ(reg.getInteger(L"count"), -1);
        reg.setValue(L"count", 42); // replaced, also in type
        reg.setValue(L"name", L"");
        EXPECT_EQ(reg.getInteger(L"count"), 42);
        EXPECT_EQ(w(reg.getString(L"NAME")), L""); // names ignore case
        EXPECT_TRUE(reg.existsValue(L"Count"));
        EXPECT_FALSE(reg.existsValue(L"other"));
        reg.close();
        EXPECT_FALSE(reg.opened());
    }
    // A fresh object reads what the store kept; every key on the path exists.
    EXPECT_TRUE(Registry::existsKey(L"Software", HKEY_CURRENT_USER));
    // The lower-case path still finds the key, so key names ignore case just as value names do.
    EXPECT_TRUE(Registry::existsKey(L"software\\zrn", HKEY_CURRENT_USER));
    EXPECT_FALSE(Registry::existsKey(L"Software\\Other", HKEY_CURRENT_USER));
    EXPECT_FALSE(Registry::existsKey(L"Software\\ZRN\\Test", HKEY_LOCAL_MACHINE)); // one store per root
    Registry reg(HKEY_CURRENT_USER, L"Software\\ZRN", KEY_READ);
    EXPECT_TRUE(reg.existsSubKey(L"TEST"));
    EXPECT_FALSE(reg.existsSubKey(L"Missing"));
    // open on an object that already has a key open switches it to the new key.
    reg.open(L"Software\\ZRN\\Test", KEY_READ);
    EXPECT_EQ(reg.getInteger(L"count"), 42);
    // create on an existing key opens it and keeps its values
    reg.create(L"Software\\ZRN\\Test", KEY_ALL_ACCESS);
    EXPECT_EQ(reg.getInteger(L"count"), 42);
}

TEST_F(RegistryTest, MissingKeysAndValuesAndWrongTypes) {
    Registry reg(HKEY_CURRENT_USER);
    EXPECT_EQ(ioErrno([&] { reg.open(L"Nowhere", KEY_READ); }), (unsigned)ENOENT);
    EXPECT_FALSE(reg.opened());
    EXPECT_EQ(ioErrno([&] { Registry r(HKEY_CURRENT_USER, L"Nowhere", KEY_READ); }), (unsigned)ENOENT);

    reg.create(L"App", KEY_ALL_ACCESS);
    reg.setValue(L"text", L"1");
    reg.setValue(L"number", 1);
    String text;
    // The error text names the value that was not found.
    EXPECT_EQ(ioErrno([&] { reg.getString(L"missing"); }, &text), (unsigned)ENOENT);
    EXPECT_NE(w(text).find(L"missing"), std::wstring::npos) << w(text);
    EXPECT_EQ(ioErrno([&] { reg.getInteger(L"missing"); }), (unsigned)ENOENT);
    // Reading a value as the other type fails with EINVAL rather than converting it.
    EXPECT_EQ(ioErrno([&] { reg.getString(L"number"); }), (unsigned)EINVAL);
    EXPECT_EQ(ioErrno([&] { reg.getInteger(L"text"); }), (unsigned)EINVAL);

    // Opening a missing key closes the one that was open; the name stays the old one.
    EXPECT_EQ(ioErrno([&] { reg.open(L"App\\Missing", KEY_READ); }), (unsigned)ENOENT);
    EXPECT_FALSE(reg.opened());
#ifndef ZRN_DEBUG
    EXPECT_EQ(w(reg.keyName()), L"App");
#endif
}

TEST_F(RegistryTest, AccessMaskLimitsTheKey) {
    Registry(HKEY_CURRENT_USER).create(L"App", KEY_ALL_ACCESS);
    Registry reader(HKEY_CURRENT_USER, L"App", KEY_READ);
    EXPECT_EQ(ioErrno([&] { reader.setValue(L"x", 1); }), (unsigned)EACCES);
    // A key opened for reading cannot grow subkeys; an existing one still opens.
    Registry child(reader.key());
    EXPECT_EQ(ioErrno([&] { child.create(L"Sub", KEY_ALL_ACCESS); }), (unsigned)EACCES);
    Registry writer(HKEY_CURRENT_USER, L"App", KEY_WRITE);
    Registry(writer.key()).create(L"Sub", KEY_ALL_ACCESS);
    // Now that writer has made Sub, create through the read-only parent only opens the existing
    // key and succeeds.
    child.create(L"Sub", KEY_READ);
    EXPECT_TRUE(child.opened());
    // KEY_WRITE grants no reading, so even a read of a missing value fails with EACCES and not
    // ENOENT.
    EXPECT_EQ(ioErrno([&] { writer.getString(L"x"); }), (unsigned)EACCES);
}

// Store records as used here: a header line, "key NAME" lines and "val NAME TYPE DATA" lines. DATA
// starts with t for percent-escaped text, x for hex bytes or n for a decimal number. Type 2 reads
// as REG_EXPAND_SZ and 3 as REG_BINARY, and an integer set through setValue is written as 4.
TEST_F(RegistryTest, StoreFileHoldsEveryKindOfValue) {
    // A store written by hand: an empty string, an unexpanded reference, a binary value, a
    // string without terminator and one with text after the terminator.
    writeRaw(store(), "zrn-registry 1\n"
                      "key App\n"
                      "val empty 1 x\n"
                      "val path 2 t%25HOME%25%5Cbin\n"
                      "val blob 3 x0102\n"
                      "val open 1 x41000000\n"
                      "val early 1 x410000000000000042000000\n"
                      "val big 4 n-2147483648\n");
    // The key is stored as "App" and opened as "app", so lookups in a hand-written store ignore
    // case too.
    InfoRegistry reg(HKEY_CURRENT_USER, L"app", KEY_READ);
    EXPECT_EQ(reg.info(L"empty").size, 0u);
    EXPECT_EQ(w(reg.getString(L"empty")), L"");
    EXPECT_EQ(reg.info(L"path").type, REG_EXPAND_SZ);
    // An expandable string comes back unexpanded: %25 turns into '%', %5C into '\' and %HOME%
    // stays as written.
    EXPECT_EQ(w(reg.getString(L"path")), L"%HOME%\\bin");
    EXPECT_EQ(reg.info(L"blob").type, REG_BINARY);
    EXPECT_EQ(reg.info(L"blob").size, 2u);
    EXPECT_EQ(ioErrno([&] { reg.getString(L"blob"); }), (unsigned)EINVAL);
    // A string without a terminator, and one with more text after the terminator, both read as
    // "A": the text ends at the first terminator or at the end of the data.
    EXPECT_EQ(w(reg.getString(L"open")), L"A");
    EXPECT_EQ(w(reg.getString(L"early")), L"A");
    EXPECT_EQ(reg.getInteger(L"big"), INT32_MIN);
    int32_t rc = 0;
    _REGISTRY_DATAINFO none = reg.info(L"none", &rc);
    EXPECT_EQ(rc, ENOENT);
    EXPECT_EQ(none.type, 0u);
    EXPECT_EQ(none.size, 0u);

    // What the class writes stays readable text.
    Registry writer(HKEY_CURRENT_USER, L"App", KEY_ALL_ACCESS);
    writer.setValue(L"greeting", L"hello world");
    writer.setValue(L"n", 7);
    std::string file = readRaw(store());
    EXPECT_NE(file.find("val greeting 1 thello%20world\n"), std::string::npos) << file;
    EXPECT_NE(file.find("val n 4 n7\n"), std::string::npos) << file;
    EXPECT_NE(file.find("val blob 3 x0102\n"), std::string::npos) << file;
    EXPECT_EQ(w(reg.getString(L"greeting")), L"hello world");
}

TEST_F(RegistryTest, DamagedStoreIsNeitherUsedNorOverwritten) {
    Registry reg(HKEY_CURRENT_USER);
    reg.create(L"App", KEY_ALL_ACCESS);
    reg.setValue(L"kept", L"yes");
    // good is a valid store holding App/kept. Some cases are built by cutting or extending it.
    const std::string good = readRaw(store());
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"foreign header", "[App]\nkept=yes\n"},
        {"cut-off last line", good.substr(0, good.size() - 1)},
        {"unknown record", good + "value x 1 t\n"},
        {"value before any key", "zrn-registry 1\nval a 1 t\n"},
        {"bad escape", "zrn-registry 1\nkey A%zz\n"},
        {"raw blank in a name", "zrn-registry 1\nkey A  B\n"},
        {"odd hex", "zrn-registry 1\nkey A\nval a 3 x123\n"},
        {"number out of range", "zrn-registry 1\nkey A\nval a 4 n2147483648\n"},
        {"same key twice", "zrn-registry 1\nkey A\nkey a\n"},
        {"same value twice", "zrn-registry 1\nkey A\nval v 4 n1\nval V 4 n2\n"},
        {"empty path component", "zrn-registry 1\nkey A\\\\B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRaw(store(), c.bytes);
        // Every access to a damaged store fails with EBADMSG: writing, reading and creating a
        // different key through a fresh object.
        EXPECT_EQ(ioErrno([&] { reg.setValue(L"new", 1); }), (unsigned)EBADMSG);
        EXPECT_EQ(ioErrno([&] { reg.getString(L"kept"); }), (unsigned)EBADMSG);
        EXPECT_EQ(ioErrno([&] { Registry(HKEY_CURRENT_USER).create(L"Other", KEY_ALL_ACCESS); }), (unsigned)EBADMSG);
        EXPECT_FALSE(Registry::existsKey(L"App", HKEY_CURRENT_USER));
        EXPECT_EQ(readRaw(store()), c.bytes);
    }
    // Once the good text is back, the same object reads again, so nothing from the failed attempts
    // stays with it.
    writeRaw(store(), good);
    EXPECT_EQ(w(reg.getString(L"kept")), L"yes");
}

TEST_F(RegistryTest, NamesNeverBecomePaths) {
    const wchar_t* names[] = {L"..",       L"../../etc",  L"a/b",       L"/abs",        L"x%41",
                              L"tab\there", L"new\nline", L"blank name", L"\u00e9t\u00e9", L"\U0001F600",
                              L"\xD800",   L"[s]=v"};
    for (const wchar_t* n : names) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(n)));
        Registry reg(HKEY_CURRENT_USER);
        // Each odd name is used as a key name under Top, as a value name and as the value's data,
        // and all three must come back unchanged.
        reg.create(String(L"Top\\") + n, KEY_ALL_ACCESS);
        reg.setValue(n, n);
        Registry again(HKEY_CURRENT_USER, String(L"Top\\") + n, KEY_READ);
        EXPECT_EQ(w(again.getString(n)), n);
    }
    // '/' is part of a name, never a separator.
    EXPECT_TRUE(Registry::existsKey(L"Top\\a/b", HKEY_CURRENT_USER));
    EXPECT_FALSE(Registry::existsKey(L"Top\\a", HKEY_CURRENT_USER));
    // Only the store and its lock exist afterwards, so no name made a file or directory of its
    // own.
    EXPECT_EQ(listing(), (std::set<std::string>{"HKEY_CURRENT_USER.zreg", "HKEY_CURRENT_USER.lock"}));

    // Paths with empty components and names with a NUL inside are refused.
    Registry reg(HKEY_CURRENT_USER);
    // String(L"To\0p", 4) carries an embedded NUL within its four characters, and such a name is
    // refused with EINVAL like an empty path component.
    for (const String& bad : {String(L"\\Top"), String(L"Top\\"), String(L"Top\\\\a"), String(L"To\0p", 4)})
        EXPECT_EQ(ioErrno([&] { reg.create(bad, KEY_ALL_ACCESS); }), (unsigned)EINVAL) << w(bad);
    reg.create(L"Top", KEY_ALL_ACCESS);
    EXPECT_EQ(ioErrno([&] { reg.setValue(String(L"a\0b", 3), 1); }), (unsigned)EINVAL);
    EXPECT_FALSE(reg.existsValue(String(L"a\0b", 3)));
    EXPECT_FALSE(Registry::existsKey(String(L"To\0p", 4), HKEY_CURRENT_USER));
}

TEST_F(RegistryTest, StoreDirectoryIsMadeOnFirstWrite) {
    std::string deeper = path("a/b/registry");
    // Points the store at a nested directory that does not exist yet, overriding the fixture's
    // setting for this test.
    setenv("ZRN_REGISTRY_DIR", deeper.c_str(), 1);
    EXPECT_FALSE(Registry::existsKey(L"App", HKEY_CURRENT_USER));
    EXPECT_EQ(ioErrno([&] { Registry(HKEY_CURRENT_USER, L"App", KEY_READ); }), (unsigned)ENOENT);
    // The first create makes the missing directories and writes the store file there.
    Registry(HKEY_CURRENT_USER).create(L"App", KEY_ALL_ACCESS);
    EXPECT_NE(readRaw(deeper + "/HKEY_CURRENT_USER.zreg").find("key App\n"), std::string::npos);
}

// Writers in separate processes, each adding its own values to one key under the store lock:
// no change is lost and the file stays whole.
TEST_F(RegistryTest, ConcurrentWritersFromTwoProcesses) {
    // The key exists before forking, so the children only add values to it.
    Registry(HKEY_CURRENT_USER).create(L"Shared", KEY_ALL_ACCESS);
    const int writers = 2, values = 60;
    pid_t pids[writers];
    for (int p = 0; p < writers; ++p) {
        pids[p] = fork();
        // In the child, any Exception turns into exit code 1, which the parent checks.
        if (pids[p] == 0) {
            int rc = 0;
            try {
                Registry reg(HKEY_CURRENT_USER, L"Shared", KEY_ALL_ACCESS);
                for (int i = 0; i < values; ++i)
                    reg.setValue(String::format(L"p%d-%d", p, i), p * 1000 + i);
            } catch (Exception* e) {
                e->destroy();
                rc = 1;
            }
            // _exit leaves the child without running the copied process's exit handlers or
            // flushing its copied stdio buffers.
            _exit(rc);
        }
    }
    for (pid_t pid : pids) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Registry reg(HKEY_CURRENT_USER, L"Shared", KEY_READ);
    // All 2 × 60 = 120 values must be there, so a write that replaced the store from a stale read
    // would show up here as a missing value.
    for (int p = 0; p < writers; ++p)
        for (int i = 0; i < values; ++i)
            EXPECT_EQ(reg.getInteger(String::format(L"p%d-%d", p, i)), p * 1000 + i);
    // No temporary file is left behind.
    EXPECT_EQ(listing(), (std::set<std::string>{"HKEY_CURRENT_USER.zreg", "HKEY_CURRENT_USER.lock"}));
}

#ifdef ZRN_DEBUG
// checkOf builds the expected check text from an expression and a source path fragment, and
// failedCheck runs a call and returns the text of the check it failed. The key, keyName and sam
// checks come from "zrn/Registry", and the others come from "zrn/core/Registry".
TEST_F(RegistryTest, CallerErrorsFailDebugChecks) {
    using zrn_test::checkOf;
    using zrn_test::failedCheck;
    Registry closed(HKEY_CURRENT_USER);
    Registry open(HKEY_CURRENT_USER);
    open.create(L"App", KEY_ALL_ACCESS);
    struct Case {
        std::function<void()> call;
        std::wstring check;
    } cases[] = {
        {[] { Registry r(NULL); }, checkOf(L"hParentKey != NULL", L"zrn/core/Registry")},
        {[&] { closed.create(L"", KEY_ALL_ACCESS); }, checkOf(L"!strKey.isEmpty()", L"zrn/core/Registry")},
        {[&] { closed.open(L"", KEY_READ); }, checkOf(L"!strKey.isEmpty()", L"zrn/core/Registry")},
        {[&] { open.getString(L""); }, checkOf(L"!strName.isEmpty()", L"zrn/core/Registry")},
        {[&] { open.setValue(L"", 1); }, checkOf(L"!strName.isEmpty()", L"zrn/core/Registry")},
        {[&] { open.setValue(L"", L"x"); }, checkOf(L"!strName.isEmpty()", L"zrn/core/Registry")},
        {[&] { closed.getInteger(L"x"); }, checkOf(L"opened()", L"zrn/core/Registry")},
        {[&] { closed.setValue(L"x", 1); }, checkOf(L"opened()", L"zrn/core/Registry")},
        {[&] { closed.close(); }, checkOf(L"opened()", L"zrn/core/Registry")},
        {[&] { closed.key(); }, checkOf(L"opened()", L"zrn/Registry")},
        {[&] { closed.keyName(); }, checkOf(L"opened()", L"zrn/Registry")},
        {[&] { closed.sam(); }, checkOf(L"opened()", L"zrn/Registry")},
    };
    for (const Case& c : cases) {
        std::wstring text = failedCheck(c.call);
        EXPECT_NE(text.find(c.check), std::wstring::npos) << text;
    }
}
#endif

} // namespace
