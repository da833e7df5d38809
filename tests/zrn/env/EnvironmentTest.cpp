/*
 * Tests the environment wrappers. The char forms mirror POSIX setenv and unsetenv. They honour the
 * overwrite flag, treat an empty value as removal, and fail with EINVAL on a null, empty or
 * "="-bearing name or a null value. The String forms pass names and values as UTF-8. They fail
 * with EILSEQ on text UTF-8 cannot hold, with EINVAL on an embedded NUL, and with ENOENT on a
 * missing variable. On failure they leave the output String as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "zrn/Environment.h"

using namespace ZRN_NS;

namespace {

String S(const wchar_t* s) { return String(s, (size_t)-1); }

}  // namespace

TEST(EnvironmentTest, SetReadRemove) {
    ASSERT_EQ(0, ZRN_NS::setenv("ZRN_T_A", "one", 1));
    EXPECT_STREQ("one", ::getenv("ZRN_T_A"));
    // With overwrite 0, an existing value is kept and the call still succeeds.
    EXPECT_EQ(0, ZRN_NS::setenv("ZRN_T_A", "two", 0));  // exists: unchanged
    EXPECT_STREQ("one", ::getenv("ZRN_T_A"));
    EXPECT_EQ(0, ZRN_NS::setenv("ZRN_T_A", "two", 1));
    EXPECT_STREQ("two", ::getenv("ZRN_T_A"));
    EXPECT_EQ(0, ZRN_NS::unsetenv("ZRN_T_A"));
    EXPECT_EQ(nullptr, ::getenv("ZRN_T_A"));
    EXPECT_EQ(0, ZRN_NS::unsetenv("ZRN_T_A"));  // removing an absent variable is fine
}

// "name=" removes the variable, whatever the C library does with an empty value.
TEST(EnvironmentTest, EmptyValueRemoves) {
    ASSERT_EQ(0, ZRN_NS::setenv("ZRN_T_B", "x", 1));
    EXPECT_EQ(0, ZRN_NS::setenv("ZRN_T_B", "", 1));
    EXPECT_EQ(nullptr, ::getenv("ZRN_T_B"));
}

TEST(EnvironmentTest, BadArguments) {
    struct Case {
        const char* name;
        const char* value;
    } cases[] = {{nullptr, "v"}, {"", "v"}, {"A=B", "v"}, {"ZRN_T_C", nullptr}};
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(-1, ZRN_NS::setenv(c.name, c.value, 1));
        EXPECT_EQ(EINVAL, errno);
    }
    errno = 0;
    EXPECT_EQ(-1, ZRN_NS::unsetenv("A=B"));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(-1, ZRN_NS::unsetenv(""));
    EXPECT_EQ(EINVAL, errno);
}

TEST(EnvironmentTest, StringFormsPassUtf8) {
    String name = S(L"ZRN_T_\u00C9T\u00C9");
    String value = S(L"caf\u00E9 \U0001F600");
    ASSERT_EQ(0, __setenv(name, value, true));
    // The name and value reach the environment as UTF-8 bytes.
    EXPECT_STREQ("caf\xC3\xA9 \xF0\x9F\x98\x80", ::getenv("ZRN_T_\xC3\x89T\xC3\x89"));
    String got;
    ASSERT_EQ(0, __getenv(name, got));
    EXPECT_EQ(value, got);
    EXPECT_EQ(0, __setenv(name, S(L"other"), false));
    ASSERT_EQ(0, __getenv(name, got));
    EXPECT_EQ(value, got);
    EXPECT_EQ(0, __unsetenv(name));

    String kept = S(L"kept");
    errno = 0;
    // A missing variable gives ENOENT and leaves the output string untouched.
    EXPECT_EQ(-1, __getenv(name, kept));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(S(L"kept"), kept);
}

TEST(EnvironmentTest, StringFormsRefuseBadText) {
    // 0x80000000 lies beyond the code point range, so it has no UTF-8 form.
    String unencodable(std::wstring(1, (wchar_t)0x80000000u).c_str(), 1);
    errno = 0;
    EXPECT_EQ(-1, __setenv(unencodable, S(L"v"), true));
    EXPECT_EQ(EILSEQ, errno);
    errno = 0;
    EXPECT_EQ(-1, __unsetenv(unencodable));
    EXPECT_EQ(EILSEQ, errno);

    // A value that is not UTF-8 cannot be read as text.
    ASSERT_EQ(0, ::setenv("ZRN_T_D", "\xC0\x80", 1));
    String kept = S(L"kept");
    errno = 0;
    EXPECT_EQ(-1, __getenv(S(L"ZRN_T_D"), kept));
    EXPECT_EQ(EILSEQ, errno);
    EXPECT_EQ(S(L"kept"), kept);

    // An embedded NUL would cut the name and touch another variable.
    ::setenv("ZRN_T_E", "keep", 1);
    errno = 0;
    // The length 9 includes the NUL and the X, so the whole name is seen and refused.
    EXPECT_EQ(-1, __setenv(String(L"ZRN_T_E\0X", 9), S(L"v"), true));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_STREQ("keep", ::getenv("ZRN_T_E"));
}
