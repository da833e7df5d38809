/*
 * Tests the listed hash maps, which keep hashed lookup but iterate in insertion order. A new key
 * goes to the end of the order, overwriting a key keeps its place, and erasing then re-adding a
 * key moves it to the end. put reports an existing key's node to an UpdateCallback before
 * replacing its value, and calls nothing for a new key. expectOrder checks each state forward,
 * backward and against size(); further tests cover clear, initBuckets, copies, iterators beside
 * erases, and the toString forms of the pointer, string array and byte string variants.
 */
#include "zrn/ListedHashMap.h"

#include <gtest/gtest.h>

#include "ContainerTestUtil.h"

using namespace ZRN_NS;

namespace {

// Renders each entry as key=value in forward order.
template <class Map>
std::vector<std::wstring> forward(const Map& m) {
    std::vector<std::wstring> out;
    for (typename Map::ConstIterator it = m.begin(); it != m.end(); it++)
        out.push_back(W((*it).key) + L"=" + W((*it).value));
    return out;
}

template <class Map>
std::vector<std::wstring> backward(const Map& m) {
    std::vector<std::wstring> out;
    for (typename Map::ReverseConstIterator it = m.rbegin(); it != m.rend(); it++)
        out.push_back(W((*it).key) + L"=" + W((*it).value));
    return out;
}

// Both walks agree with each other and with the count.
void expectOrder(const ListedStringToStringMap& m, std::vector<std::wstring> entries) {
    EXPECT_EQ(forward(m), entries);
    std::vector<std::wstring> reversed(entries.rbegin(), entries.rend());
    EXPECT_EQ(backward(m), reversed);
    EXPECT_EQ(m.size(), entries.size());
}

// Records each node that put reports, as key=value at the moment of the call.
struct RecordingCallback : ListedStringToStringMap::UpdateCallback {
    std::vector<std::wstring> seen;
    void onUpdate(ListedStringToStringMap::HashNode& node) override {
        seen.push_back(W(node.key) + L"=" + W(node.value));
    }
};

TEST(ListedHashMap, EmptyMap) {
    ListedStringToStringMap m(21);
    EXPECT_EQ(m.bucketSize(), 23u);
    EXPECT_TRUE(m.isEmpty());
    EXPECT_TRUE(m.begin() == m.end());
    EXPECT_TRUE(m.rbegin() == m.rend());
    // On an empty map even a forward begin() equals the reverse rend().
    EXPECT_TRUE(m.begin() == m.rend());
    EXPECT_EQ(W(m.toString()), L"{}");
}

TEST(ListedHashMap, InsertionOrderBothWays) {
    ListedStringToStringMap m(21);
    m[String(L"b")] = String(L"2");
    m[String(L"a")] = String(L"1");
    // toString follows insertion order, b before a, not key order.
    EXPECT_EQ(W(m.toString()), L"{{\"b\", \"2\"}, {\"a\", \"1\"}}");
    m[String(L"c")] = String(L"3");
    expectOrder(m, {L"b=2", L"a=1", L"c=3"});
}

TEST(ListedHashMap, OverwriteKeepsPlaceEraseMovesToEnd) {
    ListedStringToStringMap m(21);
    m[String(L"USER")] = String(L"a");
    m[String(L"PORT")] = String(L"5");
    // Overwriting USER leaves it in first place.
    m[String(L"USER")] = String(L"c");
    expectOrder(m, {L"USER=c", L"PORT=5"});

    m[String(L"User")] = String(L"other");  // case matters
    expectOrder(m, {L"USER=c", L"PORT=5", L"User=other"});

    // erase gives 1 when the key existed and 0 on a second try.
    EXPECT_EQ(m.erase(String(L"USER")), 1u);
    EXPECT_EQ(m.erase(String(L"USER")), 0u);
    // Re-adding an erased key appends it after all the others.
    m[String(L"USER")] = String(L"d");
    expectOrder(m, {L"PORT=5", L"User=other", L"USER=d"});
}

TEST(ListedHashMap, IndexAddsAtEndFindDoesNot) {
    ListedStringToStringMap m(21);
    m[String(L"x")] = String(L"1");
    EXPECT_TRUE(m.find(String(L"absent")) == m.end());
    EXPECT_EQ(m.size(), 1u);
    String v(L"kept");
    EXPECT_FALSE(m.lookup(String(L"absent"), v));
    EXPECT_EQ(W(v), L"kept");
    // operator[] on a missing key appends it with an empty value.
    EXPECT_EQ(W(m[String(L"absent")]), L"");
    expectOrder(m, {L"x=1", L"absent="});
    EXPECT_EQ(W((*m.find(String(L"x"))).value), L"1");
    EXPECT_TRUE(m.lookup(String(L"x"), v));
    EXPECT_EQ(W(v), L"1");
}

TEST(ListedHashMap, PutCallsBackOnlyForPresentKeys) {
    ListedStringToStringMap m(21);
    RecordingCallback cb;
    m.put(String(L"a"), String(L"1"), cb);
    m.put(String(L"b"), String(L"2"), cb);
    EXPECT_TRUE(cb.seen.empty());
    m.put(String(L"a"), String(L"3"), cb);
    // Only the third put hit an existing key, and the callback saw the value from before the
    // update.
    EXPECT_EQ(cb.seen, (std::vector<std::wstring>{L"a=1"}));
    expectOrder(m, {L"a=3", L"b=2"});
}

TEST(ListedHashMap, ClearKeepsBucketsAndAcceptsNewOrder) {
    ListedStringToStringMap m(100);
    m[String(L"a")];
    m[String(L"b")];
    // clear keeps the 193 buckets chosen for a hint of 100.
    m.clear();
    EXPECT_EQ(m.bucketSize(), 193u);
    expectOrder(m, {});
    m[String(L"b")];
    m[String(L"a")];
    expectOrder(m, {L"b=", L"a="});
    // initBuckets(0) empties the map and resets it to 13 buckets.
    m.initBuckets(0);
    EXPECT_EQ(m.bucketSize(), 13u);
    expectOrder(m, {});
}

TEST(ListedHashMap, CopyKeepsOrderAndBuckets) {
    ListedStringToStringMap m(100);
    for (const wchar_t* k : {L"b", L"a", L"c"}) m[String(k)] = String(k);
    // A copy keeps the source's bucket count and order, and assigning over other drops its own z
    // entry.
    ListedStringToStringMap copy(m);
    EXPECT_EQ(copy.bucketSize(), 193u);
    expectOrder(copy, {L"b=b", L"a=a", L"c=c"});
    ListedStringToStringMap other(21);
    other[String(L"z")];
    other = m;
    expectOrder(other, {L"b=b", L"a=a", L"c=c"});
    EXPECT_EQ(other.bucketSize(), 193u);
    // A change in the copy does not reach m.
    copy[String(L"a")] = String(L"changed");
    expectOrder(m, {L"b=b", L"a=a", L"c=c"});
    // Assigning a map to itself keeps both its order and its entries.
    m = m;
    expectOrder(m, {L"b=b", L"a=a", L"c=c"});
}

TEST(ListedHashMap, EraseBesideAnIterator) {
    ListedStringToStringMap m(21);
    // 97 % 23 and 120 % 23 are both 5; erasing a and h on either side of x must leave the iterator
    // valid and the order links whole.
    for (const wchar_t* k : {L"a", L"x", L"h"}) m[String(k)] = String(k);  // a, x share a bucket
    ListedStringToStringMap::Iterator it = m.find(String(L"x"));
    m.erase(String(L"a"));
    m.erase(String(L"h"));
    EXPECT_EQ(W((*it).value), L"x");
    (*it).value = String(L"X");
    expectOrder(m, {L"x=X"});
    // With one entry left, a single reverse step reaches rend().
    ListedStringToStringMap::ReverseIterator r = m.rbegin();
    EXPECT_EQ(W((*r).key), L"x");
    r++;
    EXPECT_TRUE(r == m.rend());
}

TEST(ListedHashMap, PointerValues) {
    int x = 0;
    ListedStringToPointerMap m(21);
    struct : ListedStringToPointerMap::UpdateCallback {
        int calls = 0;
        void onUpdate(ListedStringToPointerMap::HashNode&) override { ++calls; }
    } cb;
    const void* px = &x;
    // put takes the pointer value as a const pointer.
    m.put(String(L"p"), px, cb);
    EXPECT_EQ(m[String(L"p")], static_cast<void*>(&x));
    // operator[] adds q with a null value.
    EXPECT_EQ(m[String(L"q")], nullptr);
    const void* none = NULL;
    // Storing null over p is an update of a present key, so the callback has run once in all.
    m.put(String(L"p"), none, cb);
    EXPECT_EQ(cb.calls, 1);
    wchar_t expected[128];
    swprintf(expected, 128, L"{{\"p\", %p}, {\"q\", %p}}", (void*)NULL, (void*)NULL);
    EXPECT_EQ(W(m.toString()), expected);
}

TEST(ListedHashMap, StringArrayValues) {
    ListedStringToStringArrayMap m(21);
    EXPECT_EQ(W(m.toString()), L"{}");
    // operator[] returns the stored array, so items are added to it in place.
    m[String(L"tag")].add(String(L"a")).add(String(L"b\""));
    m[String(L"empty")];
    StringArray one;
    one.add(String(L"x"));
    struct : ListedStringToStringArrayMap::UpdateCallback {
        size_t oldSize = 99;
        void onUpdate(ListedStringToStringArrayMap::HashNode& node) override {
            oldSize = node.value.size();
        }
    } cb;
    // The callback sees the old two-item array before put replaces it with a copy of one.
    m.put(String(L"tag"), one, cb);
    EXPECT_EQ(cb.oldSize, 2u);
    // Array values print as nested braced lists, and an empty array prints as {}.
    EXPECT_EQ(W(m.toString()), L"{{\"tag\", {\"x\"}}, {\"empty\", {}}}");
    one.add(String(L"y"));
    EXPECT_EQ(m[String(L"tag")].size(), 1u);  // the map holds its own copy
    // Copying the map copies each array value as well.
    ListedStringToStringArrayMap copy(m);
    copy[String(L"tag")].add(String(L"z"));
    EXPECT_EQ(m[String(L"tag")].size(), 1u);
    EXPECT_EQ(copy[String(L"tag")].size(), 2u);
}

TEST(ListedHashMap, ConnectionStringPairs) {
    ListedByteStringToByteStringMap m(21);
    EXPECT_EQ(m.bucketSize(), 23u);
    m[ByteString("USER")] = ByteString("a");
    m[ByteString("PORT")] = ByteString("5");
    m[ByteString("USER")] = ByteString("c");
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(B(m[ByteString("USER")]), "c");
    // Byte string keys compare with case too.
    EXPECT_TRUE(m.find(ByteString("user")) == m.end());
    // Keys print quoted and values bare.
    EXPECT_EQ(W(m.toString()), L"{{\"USER\", c}, {\"PORT\", 5}}");

    m[ByteString("PASSWORD")] = ByteString("0123456789abcdefghijKLM");
    m[ByteString("K\x01")] = ByteString("v\x02");
    // Values longer than twenty bytes print cut to twenty plus "...", and a nonprintable byte
    // prints as \xNN in keys and values alike.
    EXPECT_EQ(W(m.toString()),
              L"{{\"USER\", c}, {\"PORT\", 5}, {\"PASSWORD\", 0123456789abcdefghij...}, "
              L"{\"K\\x01\", v\\x02}}");
    // The entry added last comes first in a reverse walk.
    ListedByteStringToByteStringMap::ReverseConstIterator last = 
        static_cast<const ListedByteStringToByteStringMap&>(m).rbegin();
    EXPECT_EQ(B((*last).key), "K\x01");
}

}  // namespace
