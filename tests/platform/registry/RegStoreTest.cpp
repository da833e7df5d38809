#include "platform/registry/RegStore.h"
#include "tests/zrn/ini/RegistryDir.h"
#include <cerrno>
#include <cstring>
#include <string>

namespace {

class RegStoreTest : public initest::RegistryDir {};

// What the class never asks for: a buffer that is too small, values on a root, bad handles.
TEST_F(RegStoreTest, EdgesOfTheCalls) {
    HKEY key = nullptr;
    ASSERT_EQ(ZRNRegCreateKey(HKEY_USERS, L"A\\B", KEY_ALL_ACCESS, &key), 0);
    const wchar_t text[] = L"four";
    ASSERT_EQ(ZRNRegSetValue(key, L"v", REG_SZ, text, sizeof text), 0);

    wchar_t small[2];
    uint32_t size = sizeof small;
    uint32_t type = 0;
    EXPECT_EQ(ZRNRegQueryValue(key, L"v", &type, small, &size), ERANGE);
    EXPECT_EQ(size, sizeof text); // the room it needs
    wchar_t room[8] = {};
    size = sizeof room;
    EXPECT_EQ(ZRNRegQueryValue(key, L"V", &type, room, &size), 0);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);
    EXPECT_STREQ(room, L"four");

    // An empty binary value, written and read back.
    ASSERT_EQ(ZRNRegSetValue(key, L"none", REG_BINARY, nullptr, 0), 0);
    size = 99;
    EXPECT_EQ(ZRNRegQueryValue(key, L"none", &type, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ZRNRegSetValue(key, L"x", REG_BINARY, nullptr, 1), EINVAL);
    EXPECT_EQ(ZRNRegSetValue(key, L"", REG_BINARY, "", 0), EINVAL);

    // A root key holds values too; closing a root does nothing.
    int32_t n = 5;
    EXPECT_EQ(ZRNRegSetValue(HKEY_USERS, L"top", REG_DWORD, &n, 4), 0);
    n = 0;
    size = 4;
    EXPECT_EQ(ZRNRegQueryValue(HKEY_USERS, L"top", nullptr, &n, &size), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(ZRNRegCloseKey(HKEY_USERS), 0);
    EXPECT_EQ(ZRNRegQueryValue(HKEY_USERS, L"top", nullptr, nullptr, &size), 0);

    // A subkey of an open key; its path goes on from the parent's.
    HKEY child = nullptr;
    ASSERT_EQ(ZRNRegCreateKey(key, L"C", KEY_READ, &child), 0);
    HKEY same = nullptr;
    ASSERT_EQ(ZRNRegOpenKey(HKEY_USERS, L"a\\b\\c", KEY_READ, &same), 0);
    EXPECT_EQ(ZRNRegCloseKey(same), 0);
    EXPECT_EQ(ZRNRegCloseKey(child), 0);
    EXPECT_EQ(ZRNRegCloseKey(key), 0);

    EXPECT_EQ(ZRNRegCloseKey(nullptr), EBADF);
    EXPECT_EQ(ZRNRegOpenKey(nullptr, L"A", KEY_READ, &key), EBADF);
    EXPECT_EQ(ZRNRegQueryValue(nullptr, L"v", nullptr, nullptr, nullptr), EBADF);
    EXPECT_EQ(ZRNRegOpenKey(HKEY_USERS, L"A", KEY_READ, nullptr), EINVAL);
    EXPECT_EQ(ZRNRegOpenKey(HKEY_USERS, L"", KEY_READ, &key), EINVAL);
}

// Without the environment variable the store lives in the user's configuration directory.
TEST_F(RegStoreTest, DefaultDirectory) {
    unsetenv("ZRN_REGISTRY_DIR");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(ZRNRegCreateKey(HKEY_CURRENT_CONFIG, L"K", KEY_READ, &key), 0);
    ZRNRegCloseKey(key);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(iotest::readRaw(path("zrn/registry/HKEY_CURRENT_CONFIG.zreg")), "zrn-registry 1\nkey K\n");
}

} // namespace
