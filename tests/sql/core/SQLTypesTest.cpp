/*
 * Checks the SQL layer's plain helpers without a library start-up: error-message lookup into a
 * caller's buffer, data-type names, and connection-string splitting into a listed byte-string map.
 * The message lookup runs once with exactly enough room and once with one character short. Each
 * splitting case checks the returned count, each key's value and the map's final size.
 */
#include "SQLTestUtil.h"

#include "zrn/ListedHashMap.h"
#include "zrn/SQLInterface.h"

#include <cwchar>

TEST(SQLTypes, ErrorMessageNeedsRoomForTheWholeText) {
    const std::wstring expected = codeText(SQL::eValueIsNull);
#ifdef ZRN_DEBUG
    EXPECT_EQ(expected, L"(eValueIsNull)값이 null 입니다.");
#else
    EXPECT_EQ(expected, L"값이 null 입니다.");
#endif
    wchar_t buf[64];
    wmemset(buf, L'#', 64);
    size_t len = expected.size();
    ASSERT_TRUE(SQL::getErrorMessage(buf, &len, SQL::eValueIsNull));
    EXPECT_EQ(len, expected.size());
    EXPECT_EQ(std::wstring(buf, len), expected);
    EXPECT_EQ(buf[len], L'#');  // no terminator written

    wmemset(buf, L'#', 64);
    // With one character too few, the call returns false, reports the needed length in len and
    // leaves the buffer untouched.
    len = expected.size() - 1;
    EXPECT_FALSE(SQL::getErrorMessage(buf, &len, SQL::eValueIsNull));
    EXPECT_EQ(len, expected.size());
    EXPECT_EQ(buf[0], L'#');

    EXPECT_EQ(codeText((SQL::Error)26), L"Unknown error code");
#ifdef ZRN_DEBUG
    EXPECT_EQ(codeText(SQL::eNoError), L"(eNoError)No Error");
#else
    EXPECT_EQ(codeText(SQL::eNoError), L"No Error");
#endif
}

TEST(SQLTypes, DataTypeNames) {
    EXPECT_STREQ(SQL::dataTypeName(SQL::typeTimeStampTz), L"typeTimeStampTz");
    EXPECT_STREQ(SQL::dataTypeName(SQL::typeUnknown), L"typeUnknown");
    EXPECT_STREQ(SQL::dataTypeName(SQL::typeOutputStream), L"typeOutputStream");
}

TEST(SQLTypes, SplitConnStr) {
    struct Case {
        const char* input;
        size_t count;
        std::vector<std::pair<const char*, const char*>> entries;
    };
    const Case cases[] = {
        {"DATABASE = a.db ; user=Me;", 2, {{"DATABASE", "a.db"}, {"USER", "Me"}}},
        {"A=1;;B", 3, {{"A", "1"}, {"", ""}, {"B", ""}}},
        // The value is everything after the first '=': base64 keys keep their padding.
        {"PASSWORD=x=y", 1, {{"PASSWORD", "x=y"}}},
        {"KEY=abc=;REKEY= de== ", 2, {{"KEY", "abc="}, {"REKEY", "de=="}}},
        // The foundation's trim empties an all-blank entry.
        {"A=1; ;B", 3, {{"A", "1"}, {"", ""}, {"B", ""}}},
        {"a=1;A=2", 1, {{"A", "2"}}},
        {"", 1, {{"", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The map is compared by size too, so each case must hold only its own entries; keys are
        // upper-cased, so "a=1;A=2" ends with one entry holding the later value.
        ListedByteStringToByteStringMap map(21);
        EXPECT_EQ(SQL::Connection::splitConnStr(c.input, strlen(c.input), map), c.count);
        for (const auto& [key, value] : c.entries) {
            ASSERT_TRUE(map.find(ByteString(key)) != map.end()) << key;
            EXPECT_STREQ(map[ByteString(key)].data(), value);
        }
        EXPECT_EQ(map.size(), c.count);
    }
}

TEST(SQLTypes, SplitConnStrAddsToTheMap) {
    ListedByteStringToByteStringMap map(21);
    map[ByteString("OLD")] = ByteString("1");
    // The result counts the map's entries after adding, not the entries parsed: one old plus one
    // new gives 2.
    EXPECT_EQ(SQL::Connection::splitConnStr("NEW=2", 5, map), 2u);
}
