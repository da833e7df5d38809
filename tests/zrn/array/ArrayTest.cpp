#include <gtest/gtest.h>

#include <string>

#include "zrn/ByteStringArray.h"
#include "zrn/Exception.h"
#include "zrn/PointerArray.h"
#include "zrn/StringArray.h"
#include "zrn/StringStringArray.h"
#include "tests/zrn/Checks.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {


std::wstring joined(const StringArray& a) {
    std::wstring r;
    for (const String* p = a.begin(); p != a.end(); ++p) r += (p == a.begin() ? L"" : L",") + w(*p);
    return r;
}

StringArray make(std::initializer_list<const wchar_t*> items) {
    StringArray a;
    for (const wchar_t* s : items) a.add(String(s));
    return a;
}

}  // namespace

TEST(Array, EmptyArrays) {
    StringArray s;
    EXPECT_EQ(0u, s.size());
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.begin(), s.end());
    EXPECT_EQ(L"{}", w(s.toString()));
    EXPECT_EQ(L"{}", w(PointerArray().toString()));
    EXPECT_EQ(L"{}", w(ByteStringArray().toString()));
    EXPECT_EQ(L"{}", w(StringStringArray().toString()));
    StringArray three(3);
    EXPECT_EQ(3u, three.size());
    EXPECT_TRUE(three[2].isEmpty());
}

TEST(Array, PrintedForms) {
    EXPECT_EQ(L"{\"a\", \"b\"}", w(make({L"a", L"b"}).toString()));
    EXPECT_EQ(L"{\"say \\\"hi\\\"\\n\"}", w(make({L"say \"hi\"\n"}).toString()));

    ByteStringArray b;
    b.add(ByteString("ab\x01"));
    b.add(ByteString("0123456789"));
    EXPECT_EQ(L"{\"ab\\x01\", \"01234567...\"}", w(b.toString()));

    PointerArray p;
    int x = 0;
    p.add(&x);
    p.add(nullptr);
    wchar_t expected[64];
    swprintf(expected, 64, L"{%p, %p}", (void*)&x, (void*)nullptr);
    EXPECT_EQ(std::wstring(expected), w(p.toString()));

    StringStringArray ss;
    ss.add(StringString(L"a", L"b"));
    ss.add(StringString(L"c", L"d"));
    EXPECT_EQ(L"{\"a\", \"b\", \"c\", \"d\"}", w(ss.toString()));
    EXPECT_EQ(L"\"a\", \"b\"", w(StringString(L"a", L"b").toString()));
}

TEST(Array, ClassNames) {
    EXPECT_NE(std::wstring::npos, w(StringArray().className()).find(L"::StringArray"));
    EXPECT_NE(std::wstring::npos, w(PointerArray().className()).find(L"::PointerArray"));
    EXPECT_TRUE(StringStringArray().isInstanceOf(typeid(StringStringArray)));
}

TEST(Array, InsertAndErase) {
    StringArray a = make({L"a", L"b", L"c"});
    a.erase(2);  // capacity stays above the count
    a.insert(0, String(L"x"));
    EXPECT_EQ(L"x,a,b", joined(a));
    a.insert(a.size(), String(L"z"));
    EXPECT_EQ(L"x,a,b,z", joined(a));

    String* after = a.insert(a.begin() + 1, String(L"y"));
    EXPECT_EQ(L"a", w(*after));
    EXPECT_EQ(L"x,y,a,b,z", joined(a));

    String* next = a.erase(a.begin() + 1);
    EXPECT_EQ(L"a", w(*next));
    EXPECT_EQ(a.end(), a.erase(a.end() - 1));
    EXPECT_EQ(L"x,a,b", joined(a));

    String* first = a.erase(a.begin(), a.begin() + 2);
    EXPECT_EQ(a.begin(), first);
    EXPECT_EQ(L"b", joined(a));
    a.erase(0, 0);
    EXPECT_EQ(1u, a.size());
    a.erase(0, 1);
    EXPECT_TRUE(a.isEmpty());
}

TEST(Array, AddingOwnElements) {
    StringArray a = make({L"a", L"b"});
    a.add(a);
    EXPECT_EQ(L"a,b,a,b", joined(a));
    // The block moves while the value is copied in.
    StringArray b = make({L"first"});
    for (int i = 0; i < 20; ++i) b.add(b[0]);
    EXPECT_EQ(21u, b.size());
    EXPECT_EQ(L"first", w(b[20]));
    b.insert(0, b[b.size() - 1]);
    EXPECT_EQ(L"first", w(b[0]));
    StringArray empty;
    b.add(empty);
    EXPECT_EQ(22u, b.size());
}

TEST(Array, ResizeShrinkAndClear) {
    StringArray a = make({L"a", L"b", L"c", L"d"});
    String keep = a[3];
    a.resize(2);
    EXPECT_EQ(L"a,b", joined(a));
    a.shrink();
    a.add(String(L"e"));
    EXPECT_EQ(L"a,b,e", joined(a));
    EXPECT_EQ(L"d", w(keep));
    a.clear();
    EXPECT_TRUE(a.isEmpty());
    a.resize(2);
    EXPECT_EQ(L",", joined(a));

    PointerArray p;
    int x;
    for (int i = 0; i < 5; ++i) p.add(&x);
    p.clear();
    p.resize(5);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(nullptr, p[i]);
    p.resize(1);
    p.resize(3);
    EXPECT_EQ(nullptr, p[2]);
}

TEST(Array, FindCopyAndAssign) {
    StringArray a = make({L"a", L"b", L"a"});
    EXPECT_EQ(a.begin(), a.find(String(L"a")));
    EXPECT_EQ(a.end(), a.find(String(L"zz")));
    EXPECT_EQ(1u, a.index(a.find(String(L"b"))));
    EXPECT_EQ(2u, a.size(a.begin(), a.begin() + 2));

    StringStringArray ss;
    ss.add(StringString(L"k", L"v1"));
    ss.add(StringString(L"k", L"v2"));
    StringString* hit = ss.find(StringString(L"k", L"other"));
    EXPECT_EQ(L"v1", w(hit->second));

    PointerArray p;
    int x, y;
    p.add(&x);
    p.add(&y);
    EXPECT_EQ(1u, p.index(p.find(&y)));

    StringArray copy(a);
    copy[0] = String(L"changed");
    EXPECT_EQ(L"a,b,a", joined(a));
    EXPECT_EQ(copy[1].data(), a[1].data());  // elements share their text
    copy = a;
    EXPECT_EQ(L"a,b,a", joined(copy));
    copy = copy;
    EXPECT_EQ(L"a,b,a", joined(copy));
    const StringArray& c = a;
    String value = c[1];
    EXPECT_EQ(L"b", w(value));
}

#ifdef ZRN_DEBUG
TEST(Array, DebugChecks) {
    StringArray a = make({L"a"});
    EXPECT_TRUE(failsCheck([&] { a.insert(2, String(L"x")); }));
    EXPECT_TRUE(failsCheck([&] { a.erase(1); }));
    EXPECT_TRUE(failsCheck([&] { a.erase(0, 2); }));
    EXPECT_TRUE(failsCheck([&] { a[1]; }));
    EXPECT_TRUE(failsCheck([&] { a.erase(a.end()); }));
    EXPECT_EQ(L"a", joined(a));  // nothing changed
}
#endif
