/*
 * Tests the library's query-string and cookie decoders and its query-string encoder against tables
 * of inputs. Each case decodes into a fresh map and compares the result, in the map's own order,
 * through fieldsOf or singleOf. Malformed UTF-8 must throw a CharsetConvertException, which the
 * test destroys, while leaving the pairs decoded before it in the map. The LibraryUp environment
 * is registered before any test runs.
 */
#include <gtest/gtest.h>

#include "tests/zrn/servlet/FormTestSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/HttpQueryString.h"
#include "zrn/ListedHashMap.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

// Each name with its values, in the order the decoder first met the name.
typedef Fields Multi;
typedef std::vector<std::pair<std::wstring, std::wstring>> Single;

// Flattens a one-value-per-name map into pairs in iteration order, so one EXPECT_EQ checks both
// content and order.
Single singleOf(const ListedStringToStringMap& map) {
    Single out;
    for (auto it = map.begin(); it != map.end(); ++it) out.push_back({w((*it).key), w((*it).value)});
    return out;
}

TEST(QueryString, DecodesNamesToValueLists) {
    struct Case {
        const char* text;
        Multi expected;
        // For "=x&&y" only y adds a value, yet count gives 2: the nameless "=x" counts, while the
        // empty piece between the two ampersands does not.
        size_t pieces = (size_t)-1;  // what count tells, when not the number of values
    } cases[] = {
        {"a=1&b=2&a=3", {{L"a", {L"1", L"3"}}, {L"b", {L"2"}}}},
        {"=x&&y", {{L"y", {L""}}}, 2},
        {"=&=&=", {}, 3},
        {"&a&", {{L"a", {L""}}}},
        {"", {}},
        {"first+name=x+y", {{L"first+name", {L"x y"}}}},
        {"n=%C3%A9", {{L"n", {L"\u00e9"}}}},
        {"n=%F0%9F%98%80", {{L"n", {L"\U0001F600"}}}},
        {"k=a=b==", {{L"k", {L"a=b=="}}}},
        {"p=100%&q=%zz", {{L"p", {L"100%"}}, {L"q", {L"%zz"}}}},
        {"caf\xc3\xa9=1", {{L"caf\u00e9", {L"1"}}}},
    };
    for (const Case& c : cases) {
        ListedStringToStringArrayMap map(21);
        HttpQueryStringDecoder::decode(ByteString(c.text), map);
        EXPECT_EQ(fieldsOf(map), c.expected) << c.text;
        // The count tells beforehand how many pieces the decoding looks at: the values it adds, and
        // the pieces without a name (a cap on parameters counts them too).
        size_t values = 0;
        for (auto& field : c.expected) values += field.second.size();
        // When pieces keeps its default, the expected count is the value total from the line
        // above; for "a=1&b=2&a=3" that is 3.
        EXPECT_EQ(HttpQueryStringDecoder::count(c.text, c.text + strlen(c.text)), c.pieces != (size_t)-1 ? c.pieces : values) << c.text;
    }
    // A byte range, and adding to what the map holds.
    ListedStringToStringArrayMap map(21);
    map[L"a"].add(L"0");
    const char* text = "a=1&b=2 and the rest";
    // Only the first 7 bytes, "a=1&b=2", are decoded, and the new values go after the "0" already
    // held under a.
    HttpQueryStringDecoder::decode(text, text + 7, map);
    EXPECT_EQ(fieldsOf(map), (Multi{{L"a", {L"0", L"1"}}, {L"b", {L"2"}}}));
}

TEST(QueryString, MalformedUtf8ThrowsAndKeepsEarlierPairs) {
    // "%FF" decodes to a byte that is not valid UTF-8, and a raw 0xFF does the same in a name;
    // both throw after a=1 is stored and before c=3 is reached.
    for (const char* text : {"a=1&b=%FF&c=3", "a=1&\xff=2"}) {
        ListedStringToStringArrayMap map(21);
        try {
            HttpQueryStringDecoder::decode(ByteString(text), map);
            FAIL() << text;
        } catch (CharsetConvertException* e) {
            e->destroy();
        }
        EXPECT_EQ(fieldsOf(map), (Multi{{L"a", {L"1"}}})) << text;
    }
}

TEST(QueryString, UrlEncodedContentType) {
    // The match ignores case and leading blanks, and parameters may follow.
    EXPECT_TRUE(HttpQueryStringDecoder::isValidType("  Application/X-WWW-Form-UrlEncoded; charset=UTF-8"));
    EXPECT_TRUE(HttpQueryStringDecoder::isValidType("application/x-www-form-urlencoded"));
    EXPECT_FALSE(HttpQueryStringDecoder::isValidType("multipart/form-data"));
    // A prefix of the type is refused, just as a longer subtype is.
    EXPECT_FALSE(HttpQueryStringDecoder::isValidType("application/x-www-form"));
    // A media type is type/subtype followed by its end, blanks or its parameters: a longer subtype is
    // another type.
    EXPECT_TRUE(HttpQueryStringDecoder::isValidType("application/x-www-form-urlencoded ;charset=UTF-8"));
    EXPECT_TRUE(HttpQueryStringDecoder::isValidType("application/x-www-form-urlencoded\t"));
    EXPECT_FALSE(HttpQueryStringDecoder::isValidType("application/x-www-form-urlencodedXX"));
    EXPECT_FALSE(HttpQueryStringDecoder::isValidType("application/x-www-form-urlencoded-not; charset=UTF-8"));
    EXPECT_FALSE(HttpQueryStringDecoder::isValidType("application/x-www-form-urlencoded/x"));
#ifdef ZRN_DEBUG
    // An empty type only trips a debug check in ZRN_DEBUG builds.
    EXPECT_TRUE(failsCheck([] { HttpQueryStringDecoder::isValidType(""); }));
#endif
}

TEST(QueryString, EncodesAndDecodesBack) {
    ListedStringToStringArrayMap map(21);
    map[L"a"].add(L"1");
    map[L"a"].add(L"2");
    map[L"b"].add(L"x y");
    map[L"none"];
    // A name with no values writes nothing, and a space becomes '+'.
    EXPECT_EQ(w(HttpQueryStringEncoder::encode(map)), L"a=1&a=2&b=x+y");

    ListedStringToStringArrayMap rich(21);
    rich[L"q"].add(L"caf\u00e9 & co=1/2?");
    rich[L"e"].add(L"");
    rich[L"z-._9"].add(L"\U0001F600+%");
    String text = HttpQueryStringEncoder::encode(rich);
    // é is sent as its UTF-8 bytes %C3%A9, letters, digits and "-._" stay as they are, and '+' and
    // '%' are escaped so they decode back to themselves.
    EXPECT_EQ(w(text), L"q=caf%C3%A9+%26+co%3D1%2F2%3F&e=&z-._9=%F0%9F%98%80%2B%25");
    ListedStringToStringArrayMap back(21);
    // The decoder takes bytes, so the encoded text goes through UTF-8 first, and the round trip
    // must give the same names and values in the same order.
    HttpQueryStringDecoder::decode(UTF8Encoder::encode(text), back);
    EXPECT_EQ(fieldsOf(back), fieldsOf(rich));
}

// Cookie values keep '%', '+' and any '=' after the first one, a repeated name keeps its last
// value, and blanks, tabs and nameless pieces are skipped.
TEST(Cookies, DecodesNamesToValues) {
    struct Case {
        const char* header;
        Single expected;
    } cases[] = {
        {"a=1; b=2;c", {{L"a", L"1"}, {L"b", L"2"}, {L"c", L""}}},
        {"sid=A; sid=B", {{L"sid", L"B"}}},
        {"n=a%20b", {{L"n", L"a%20b"}}},
        {"", {}},
        {" ; =v;  \tt=x+y", {{L"t", L"x+y"}}},
        {"tok=YWJj==; x=1", {{L"tok", L"YWJj=="}, {L"x", L"1"}}},
        {"u=\xc3\xa9", {{L"u", L"\u00e9"}}},
    };
    for (const Case& c : cases) {
        ListedStringToStringMap map(21);
        HttpCookieDecoder::decode(ByteString(c.header), map);
        EXPECT_EQ(singleOf(map), c.expected) << c.header;
    }
    // As with query strings, the malformed value throws after the earlier pair is kept.
    ListedStringToStringMap map(21);
    try {
        HttpCookieDecoder::decode(ByteString("a=1; b=\xff"), map);
        FAIL();
    } catch (CharsetConvertException* e) {
        e->destroy();
    }
    EXPECT_EQ(singleOf(map), (Single{{L"a", L"1"}}));
}

}  // namespace
