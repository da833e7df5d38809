/*
 * Tests the chained hash maps: the prime bucket counts, the string and int hash functions, which
 * bucket each key lands in, and the iteration order that follows. A key's bucket is its hash
 * modulo bucketSize(); as the expected orders here show, iteration walks the buckets from index 0
 * upward and each chain from its newest node. Iterator checks, clear, initBuckets, copying and
 * toString are covered as well.
 */
#include "zrn/HashMap.h"

#include <gtest/gtest.h>

#include <climits>

#include "ContainerTestUtil.h"

using namespace ZRN_NS;

namespace {

// Collects the keys in iteration order, stepping by postfix.
template <class Map>
std::vector<std::wstring> keys(const Map& m) {
    std::vector<std::wstring> out;
    for (typename Map::ConstIterator it = m.begin(); it != m.end(); it++)
        out.push_back(W((*it).key));
    return out;
}

// Each result is the first entry of a fixed prime sequence (13, 23, 53, 97, 193, ...) strictly
// above the hint. The sequence is capped at its largest entry, which is also the result for any
// hint at or beyond it.
TEST(HashMap, NextPrimNumber) {
    const struct {
        size_t hint, primes;
    } cases[] = {
        {0, 13},          {12, 13},         {13, 23},
        {21, 23},         {50, 53},         {53, 97},
        {100, 193},       {1610612740, 1610612741}, {1610612741, 1610612741},
        {SIZE_MAX, 1610612741},
    };
    for (const auto& c : cases) EXPECT_EQ(ZRNGetNextPrimNumber(c.hint), c.primes) << c.hint;
}

// Both string hashes fold each unit as h = h * 5 + c from 0, so "abc" gives (97 * 5 + 98) * 5 + 99
// = 3014. Bytes count as unsigned, so "\xff" gives 255.
TEST(HashMap, HashFunctions) {
    EXPECT_EQ(__wide_string_hashKey(L""), 0u);
    EXPECT_EQ(__wide_string_hashKey(L"abc"), 3014u);
    EXPECT_EQ(__byte_string_hashKey("abc"), 3014u);
    EXPECT_EQ(__byte_string_hashKey("\xff"), 255u);
    EXPECT_EQ(__byte_string_hashKey("a\xff"), 97u * 5 + 255);
    // A character beyond U+FFFF counts as its two UTF-16 surrogates.
    EXPECT_EQ(__wide_string_hashKey(L"\U0001F600"), 0xD83Du * 5 + 0xDE00u);
    // The int hash keeps the bit pattern, so -1 becomes 4294967295.
    EXPECT_EQ(HashFun<int>().hashKey(-1), 4294967295u);
    EXPECT_EQ(HashFun<String>().hashKey(String(L"abc")), 3014u);
    EXPECT_EQ(HashFun<ByteString>().hashKey(ByteString("abc")), 3014u);
}

TEST(HashMap, BucketsOfKeys) {
    // A hint of 21 gives 23 buckets.
    StringToStringMap s(21);
    EXPECT_EQ(s.bucketSize(), 23u);
    s[String(L"abc")];
    s[String()];
    EXPECT_EQ(s.sizeOfBucket(1), 1u);  // 3014 % 23
    EXPECT_EQ(s.sizeOfBucket(0), 1u);

    IntToPointerMap i(21);
    i[-1];
    i[0];
    // 4294967295 % 23 is 11, and key 0 hashes to 0.
    EXPECT_EQ(i.sizeOfBucket(11), 1u);
    EXPECT_EQ(i.sizeOfBucket(0), 1u);
    // Bucket indexes run from 0 to 22, so 23 trips the check.
    expectCheckFails([&] { i.sizeOfBucket(23); }, L"_index < __buckets.size()");
}

TEST(HashMap, IndexAddsFindAndLookupDoNot) {
    StringToStringMap m(21);
    String value(L"unchanged");
    // find and lookup on an absent key add nothing, and lookup leaves its output argument alone.
    EXPECT_TRUE(m.find(String(L"k")) == m.end());
    EXPECT_FALSE(m.lookup(String(L"k"), value));
    EXPECT_EQ(W(value), L"unchanged");
    EXPECT_EQ(m.size(), 0u);
    EXPECT_TRUE(m.isEmpty());

    // operator[] inserts a default value for a missing key and returns it.
    EXPECT_EQ(W(m[String(L"k")]), L"");
    EXPECT_EQ(m.size(), 1u);
    m[String(L"k")] = String(L"v");
    // Keys compare with case, so K becomes a second entry.
    m[String(L"K")] = String(L"upper");
    EXPECT_EQ(m.size(), 2u);
    EXPECT_TRUE(m.lookup(String(L"k"), value));
    EXPECT_EQ(W(value), L"v");
    EXPECT_EQ(W((*m.find(String(L"K"))).value), L"upper");

    StringToPointerMap p(21);
    // A new pointer entry starts out null.
    EXPECT_EQ(p[String(L"x")], nullptr);
    int target = 0;
    p[String(L"x")] = &target;
    void* found = NULL;
    EXPECT_TRUE(p.lookup(String(L"x"), found));
    EXPECT_EQ(found, static_cast<void*>(&target));
}

// "a" (97) and "x" (120) share bucket 5 of 23, "h" (104) and "1" (49) share 12 and 3;
// within a bucket the newest key comes first.
TEST(HashMap, IterationOrderAndErase) {
    StringToStringMap m(21);
    for (const wchar_t* k : {L"a", L"x", L"h", L"1"}) m[String(k)] = String(k);
    EXPECT_EQ(keys(m), (std::vector<std::wstring>{L"1", L"x", L"a", L"h"}));
    m[String(L"\x9c")];  // 156 % 23 = 18... still its own bucket
    m[String(L"o")];     // 111 % 23 = 19
    // Bucket 5 still holds only x and a; the two new keys went to buckets 18 and 19.
    EXPECT_EQ(m.sizeOfBucket(5), 2u);

    // erase returns how many entries it removed, here 0 or 1.
    EXPECT_EQ(m.erase(String(L"nope")), 0u);
    EXPECT_EQ(m.erase(String(L"x")), 1u);  // head of bucket 5
    EXPECT_EQ(keys(m), (std::vector<std::wstring>{L"1", L"a", L"h", L"\x9c", L"o"}));
    m[String(L"x")];
    m[String(L"\x8f")];  // 143 % 23 = 5: chain \x8f, x, a
    // x now sits between two nodes of its chain, so both neighbours must be relinked.
    EXPECT_EQ(m.erase(String(L"x")), 1u);  // middle of bucket 5
    EXPECT_EQ(keys(m), (std::vector<std::wstring>{L"1", L"\x8f", L"a", L"h", L"\x9c", L"o"}));
    EXPECT_EQ(m.size(), 6u);

    // Prefix and postfix stepping agree, and iterators on other nodes outlive an erase.
    StringToStringMap::Iterator it = m.begin();
    // Postfix returns the old position and moves it on.
    StringToStringMap::Iterator before = it++;
    EXPECT_EQ(W((*before).key), L"1");
    EXPECT_EQ(W((*it).key), L"\x8f");
    // Erasing the node behind it leaves it valid.
    m.erase(String(L"1"));
    ++it;
    EXPECT_EQ(W((*it).key), L"a");
    // A mutable iterator converts to a const one that compares equal to it.
    StringToStringMap::ConstIterator cit = it;
    EXPECT_TRUE(cit == it);
    // Stepping past end(), or stepping an iterator built with no map, trips the debug checks.
    expectCheckFails([&] { ++m.end(); }, L"__pNode != NULL");
    expectCheckFails([&] { ++StringToStringMap::Iterator(&*it, NULL); },
                     L"__pMap != NULL");
}

TEST(HashMap, ClearInitBucketsAndCopy) {
    StringToStringMap m(21);
    for (const wchar_t* k : {L"a", L"x", L"h", L"q"}) m[String(k)] = String(L"v");
    // clear keeps the bucket count.
    m.clear();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.bucketSize(), 23u);
    EXPECT_TRUE(m.begin() == m.end());

    for (const wchar_t* k : {L"a", L"x", L"h", L"q"}) m[String(k)] = String(k);
    // initBuckets(100) also empties the map and sets 193 buckets.
    m.initBuckets(100);
    EXPECT_EQ(m.bucketSize(), 193u);
    EXPECT_TRUE(m.isEmpty());

    // With 193 buckets, a, \x122 and \x1e3 hash to 97, 290 and 483, which all fall in bucket 97;
    // equal key orders after copying show that each chain's order is kept.
    for (const wchar_t* k : {L"a", L"\x122", L"h", L"q", L"\x1e3"}) m[String(k)] = String(k);
    StringToStringMap small(21);
    small[String(L"gone")];
    // Assignment takes the source's bucket count and drops the entry small held.
    small = m;
    EXPECT_EQ(small.bucketSize(), 193u);
    EXPECT_EQ(small.size(), 5u);
    EXPECT_EQ(keys(small), keys(m));
    StringToStringMap copy(m);
    EXPECT_EQ(copy.bucketSize(), 193u);
    EXPECT_EQ(keys(copy), keys(m));
    copy[String(L"a")] = String(L"changed");
    EXPECT_EQ(W(m[String(L"a")]), L"a");
    // Assigning a map to itself must not empty it.
    m = m;
    EXPECT_EQ(m.size(), 5u);
}

TEST(HashMap, ToString) {
    StringToStringMap s(21);
    EXPECT_EQ(W(s.toString()), L"{}");
    s[String(L"a")] = String(L"1");
    // Keys and values print quoted but without escaping, so the quote in "b\"" shows bare.
    EXPECT_EQ(W(s.toString()), L"{{\"a\", \"1\"}}");
    s[String(L"b\"")] = String(L"2");
    EXPECT_EQ(W(s.toString()), L"{{\"a\", \"1\"}, {\"b\"\", \"2\"}}");

    int x = 0;
    StringToPointerMap p(21);
    p[String(L"p")] = &x;
    wchar_t expected[128];
    // Pointer values print with %p, so the expected text is built the same way.
    swprintf(expected, 128, L"{{\"p\", %p}}", (void*)&x);
    EXPECT_EQ(W(p.toString()), expected);

    IntToPointerMap i(21);
    i[-7] = &x;
    swprintf(expected, 128, L"{{-7, %p}}", (void*)&x);
    EXPECT_EQ(W(i.toString()), expected);
}

}  // namespace
