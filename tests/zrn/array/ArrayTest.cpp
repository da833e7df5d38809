/*
 * Exercises the library's array classes (StringArray, PointerArray, ByteStringArray,
 * StringStringArray) through their public calls: empty and printed forms, insertion and erasure by
 * index and by pointer, adding an array's own elements, resizing, capacity, chained calls, find,
 * copy and assignment. The helpers build arrays from wide literals and join them into one
 * comma-separated string, so each case is a single comparison. Probe exposes the block's capacity
 * through the protected __maxSize(). In debug builds, each out-of-range call must raise an
 * AssertError whose report names the failed expression and the array's source tag, and must leave
 * the array unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "zrn/ByteStringArray.h"
#include "zrn/Exception.h"
#include "zrn/PointerArray.h"
#include "zrn/StringArray.h"
#include "zrn/StringStringArray.h"
#include "tests/zrn/Checks.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {


// Commas go only between elements, with no spaces, so an empty array gives "" and two empty
// strings give ",".
std::wstring joined(const StringArray& a) {
    std::wstring r;
    for (const String* p = a.begin(); p != a.end(); ++p) r += (p == a.begin() ? L"" : L",") + w(*p);
    return r;
}

// Shows the block's capacity.
class Probe : public StringArray {
public:
    // Counts the allocated slots, not the elements held, so tests can compare it with size() to
    // see when the block grows or stays.
    size_t capacity() { return size_t(__maxSize()); }
};

// Built by repeated add, so with the exact growth shown below the capacity equals the count.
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
    // The count constructor fills every slot with an empty String.
    StringArray three(3);
    EXPECT_EQ(3u, three.size());
    EXPECT_TRUE(three[2].isEmpty());
}

TEST(Array, PrintedForms) {
    EXPECT_EQ(L"{\"a\", \"b\"}", w(make({L"a", L"b"}).toString()));
    // Strings print quoted, with quotes and newlines escaped as in a C literal.
    EXPECT_EQ(L"{\"say \\\"hi\\\"\\n\"}", w(make({L"say \"hi\"\n"}).toString()));

    ByteStringArray b;
    b.add(ByteString("ab\x01"));
    b.add(ByteString("0123456789"));
    // Bytes that cannot be printed become \x escapes, and text is cut after eight bytes: the ten
    // bytes "0123456789" print as "01234567...".
    EXPECT_EQ(L"{\"ab\\x01\", \"01234567...\"}", w(b.toString()));

    PointerArray p;
    int x = 0;
    p.add(&x);
    p.add(nullptr);
    wchar_t expected[64];
    // The expected text goes through %p as well, so nullptr matches whatever form the platform
    // prints.
    swprintf(expected, 64, L"{%p, %p}", (void*)&x, (void*)nullptr);
    EXPECT_EQ(std::wstring(expected), w(p.toString()));

    StringStringArray ss;
    ss.add(StringString(L"a", L"b"));
    ss.add(StringString(L"c", L"d"));
    // Each pair prints as its two quoted strings, flattened into one list.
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

    // The pointer form returns the slot just after the new element, here "a" at index 2.
    String* after = a.insert(a.begin() + 1, String(L"y"));
    EXPECT_EQ(L"a", w(*after));
    EXPECT_EQ(L"x,y,a,b,z", joined(a));

    // Erasing by pointer returns the element that moves into that slot, or end() when the last one
    // is erased.
    String* next = a.erase(a.begin() + 1);
    EXPECT_EQ(L"a", w(*next));
    EXPECT_EQ(a.end(), a.erase(a.end() - 1));
    EXPECT_EQ(L"x,a,b", joined(a));

    String* first = a.erase(a.begin(), a.begin() + 2);
    EXPECT_EQ(a.begin(), first);
    EXPECT_EQ(L"b", joined(a));
    // An empty range removes nothing.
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
    // Capacity is exact, so each of these adds grows the block while b[0] still refers into it.
    for (int i = 0; i < 20; ++i) b.add(b[0]);
    EXPECT_EQ(21u, b.size());
    EXPECT_EQ(L"first", w(b[20]));
    b.insert(0, b[b.size() - 1]);
    EXPECT_EQ(L"first", w(b[0]));
    StringArray empty;
    // Adding an empty array leaves the count at 21 + 1.
    b.add(empty);
    EXPECT_EQ(22u, b.size());
}

TEST(Array, ResizeShrinkAndClear) {
    StringArray a = make({L"a", L"b", L"c", L"d"});
    // A copy taken before the resize keeps "d" after the slot is dropped.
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
    // Growing after clear fills the new slots with empty strings.
    EXPECT_EQ(L",", joined(a));

    PointerArray p;
    int x;
    for (int i = 0; i < 5; ++i) p.add(&x);
    p.clear();
    // New slots read as nullptr even though the kept block last held &x there.
    p.resize(5);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(nullptr, p[i]);
    p.resize(1);
    p.resize(3);
    EXPECT_EQ(nullptr, p[2]);
}

// The block holds exactly the slots needed; shrinking and erasing keep it until shrink().
TEST(Array, ExactCapacity) {
    Probe a;
    EXPECT_EQ(0u, a.capacity());
    for (const wchar_t* s : {L"a", L"b", L"c", L"d"}) {
        a.add(String(s));
        EXPECT_EQ(a.size(), a.capacity());
    }
    a.resize(2);
    // Shrinking the count keeps the block; only shrink() trims it.
    EXPECT_EQ(4u, a.capacity());
    a.erase(0);
    a.clear();
    EXPECT_EQ(4u, a.capacity());
    a.resize(1);
    a.shrink();
    EXPECT_EQ(1u, a.capacity());
    // Adding its own single element grows the block from 1 to 2, exactly.
    a.add(a);
    EXPECT_EQ(2u, a.capacity());
    a.resize(5);
    EXPECT_EQ(5u, a.capacity());
}

// Calls chain on the named class, as a caller holding a StringArray& expects.
TEST(Array, CallsReturnTheNamedClass) {
    StringArray a;
    // Trace: add b, insert a at 0 gives a,b; add(a) gives a,b,a,b; erase(3) leaves a,b,a.
    StringArray& r = a.add(String(L"b")).insert(0, String(L"a")).add(a).erase(3);
    EXPECT_EQ(&a, &r);
    EXPECT_EQ(L"a,b,a", joined(a));
    // Checked at compile time: each subclass returns a reference to itself, not to a shared base.
    static_assert(std::is_same_v<decltype(PointerArray().add(nullptr)), PointerArray&>);
    static_assert(std::is_same_v<decltype(ByteStringArray().erase(0, 0)), ByteStringArray&>);
    static_assert(std::is_same_v<decltype(StringStringArray().insert(0, StringString())), StringStringArray&>);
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
    // The test expects a pair to match on its first string only, returning the earliest hit.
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
    // Self-assignment must keep the contents.
    copy = copy;
    EXPECT_EQ(L"a,b,a", joined(copy));
    const StringArray& c = a;
    String value = c[1];
    EXPECT_EQ(L"b", w(value));
}

#ifdef ZRN_DEBUG
TEST(Array, DebugChecks) {
    StringArray a = make({L"a"});
    String* b = a.begin();
    // One slot before the block, computed so that the compiler cannot reason about it.
    String* before = reinterpret_cast<String*>(reinterpret_cast<uintptr_t>(b) - sizeof(String));
    struct Case {
        std::function<void()> call;
        const wchar_t* expression;
    };
    // Each bad call is paired with the expression text that its debug check reports.
    const Case cases[] = {
        {[&] { a.insert(2, String(L"x")); }, L"_index <= size()"},
        {[&] { a.insert(b + 2, String(L"x")); }, L"_pos <= end()"},
        {[&] { a.insert(before, String(L"x")); }, L"begin() <= _pos"},
        {[&] { a.erase(1); }, L"_index < size()"},
        {[&] { a.erase(0, 2); }, L"_index + _size <= size()"},
        {[&] { a[1]; }, L"_index < size()"},
        {[&] { static_cast<const StringArray&>(a)[1]; }, L"_index < size()"},
        {[&] { a.erase(a.end()); }, L"_pos < end()"},
        {[&] { a.erase(b, b + 2); }, L"_last <= end()"},
        {[&] { a.erase(before, b); }, L"begin() <= _first"},
        {[&] { a.index(before); }, L"__pData <= _pos"},
        {[&] { a.size(b + 1, b); }, L"_first <= _last"},
    };
    for (const Case& c : cases) {
        std::wstring text = failedCheck(c.call);
        // The source tag names the element type, so String arrays report zrn/__ARRAY/String.
        EXPECT_NE(std::wstring::npos, text.find(checkOf(c.expression, L"zrn/__ARRAY/String")))
            << std::string(text.begin(), text.end());
    }
    PointerArray p;
    std::wstring text = failedCheck([&] { p.erase(0); });
    // A PointerArray reports under the tag zrn/__ARRAY/void*.
    EXPECT_NE(std::wstring::npos, text.find(checkOf(L"_index < size()", L"zrn/__ARRAY/void*")));
    EXPECT_EQ(L"a", joined(a));  // nothing changed
}
#endif
