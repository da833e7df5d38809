/*
 * Tests the circular doubly linked lists StringList, ByteStringList and PointerList, and runs the
 * same stray-iterator checks on a ListedHashMap. expectList checks each state in both directions
 * against size(), which catches a broken prev or next link that a one-way walk would miss. The
 * cases cover adding at both ends, insert, find, erasing while walking, ranges, splicing within
 * and across lists, copying, printing, and the debug checks that an iterator without a node trips.
 */
#include "zrn/List.h"

#include <gtest/gtest.h>

#include <functional>

#include "zrn/ListedHashMap.h"

#include "ContainerTestUtil.h"

using namespace ZRN_NS;

namespace {

// Collects the items in forward order, stepping a ConstIterator by postfix.
std::vector<std::wstring> forward(const StringList& l) {
    std::vector<std::wstring> out;
    for (StringList::ConstIterator it = l.begin(); it != l.end(); it++) out.push_back(W(*it));
    return out;
}

// Collects the items from rbegin() to rend(), that is, last to first.
std::vector<std::wstring> backward(const StringList& l) {
    std::vector<std::wstring> out;
    for (StringList::ReverseConstIterator it = l.rbegin(); it != l.rend(); it++)
        out.push_back(W(*it));
    return out;
}

// Builds a list by appending the items in the given order.
StringList listOf(std::initializer_list<const wchar_t*> items) {
    StringList l;
    for (const wchar_t* s : items) l.add(String(s));
    return l;
}

// Forward and backward walks agree with the count: the circle is intact.
void expectList(const StringList& l, std::vector<std::wstring> items) {
    EXPECT_EQ(forward(l), items);
    std::vector<std::wstring> reversed(items.rbegin(), items.rend());
    EXPECT_EQ(backward(l), reversed);
    EXPECT_EQ(l.size(), items.size());
    EXPECT_EQ(l.isEmpty(), items.empty());
}

// Steps index times from begin(); an index equal to size() gives end().
StringList::Iterator at(StringList& l, size_t index) {
    StringList::Iterator it = l.begin();
    while (index-- > 0) it++;
    return it;
}

TEST(StringList, NewListIsEmpty) {
    StringList l;
    EXPECT_EQ(l.size(), 0u);
    EXPECT_TRUE(l.isEmpty());
    EXPECT_TRUE(l.begin() == l.end());
    EXPECT_TRUE(l.rbegin() == l.rend());
    // An empty list prints as {}.
    EXPECT_EQ(W(l.toString()), L"{}");
}

TEST(StringList, AddHeadAndTailAndPrint) {
    StringList l;
    // addHead and addTail return the list, so calls chain.
    l.addHead(String(L"a")).addTail(String(L"b"));
    l.addHead(String(L"c"));
    expectList(l, {L"c", L"a", L"b"});
    EXPECT_EQ(W(l.toString()), L"{\"c\", \"a\", \"b\"}");
    l.add(String(L"say \"hi\"\n"));
    // Unlike the hash maps, list printing escapes quotes and newlines inside each item.
    EXPECT_EQ(W(l.toString()), L"{\"c\", \"a\", \"b\", \"say \\\"hi\\\"\\n\"}");
}

TEST(StringList, InsertFindEraseRemove) {
    StringList l = listOf({L"a", L"c"});
    // insert puts the new item before the given position and returns an iterator to it.
    StringList::Iterator it = l.insert(l.find(String(L"c")), String(L"b"));
    EXPECT_EQ(W(*it), L"b");
    expectList(l, {L"a", L"b", L"c"});
    EXPECT_TRUE(l.find(String(L"x")) == l.end());

    // Erasing the last node returns end().
    EXPECT_TRUE(l.erase(l.find(String(L"c"))) == l.end());
    EXPECT_EQ(W(l.removeHead()), L"a");
    expectList(l, {L"b"});
    l.add(String(L"z"));
    EXPECT_EQ(W(l.removeTail()), L"z");
    EXPECT_EQ(W(l.removeTail()), L"b");
    expectList(l, {});

    // Removing from an empty list or erasing end() trips a debug check, and the final expectList
    // shows the list survives it.
    expectCheckFails([&] { l.removeHead(); }, L"!isEmpty()");
    expectCheckFails([&] { l.removeTail(); }, L"!isEmpty()");
    expectCheckFails([&] { l.erase(l.end()); }, L"_pos != end()");
    expectList(l, {});
}

TEST(StringList, EraseWhileWalkingBothWays) {
    StringList l = listOf({L"1", L"2", L"3", L"4", L"5"});
    // erase returns the following position, so the loop only steps forward when it keeps a node.
    for (StringList::Iterator it = l.begin(); it != l.end();) {
        // The items are single digits, so the first character's code decides even or odd.
        if (W(*it)[0] % 2 == 0)
            it = l.erase(it);
        else
            it++;
    }
    expectList(l, {L"1", L"3", L"5"});

    // Backwards: step off a node before erasing it.
    for (StringList::ReverseIterator it = l.rbegin(); it != l.rend();) {
        // The postfix step moves it to the next node first, so erasing victim never invalidates
        // it; the node reaches erase as a forward Iterator built from its __pNode.
        StringList::ReverseIterator victim = it++;
        if (W(*victim) != L"3") l.erase(StringList::Iterator(victim.__pNode));
    }
    expectList(l, {L"3"});

    // end() can be decremented to the last node, so the end position is part of the circle.
    StringList::Iterator last = l.end();
    --last;
    EXPECT_EQ(W(*last), L"3");
}

TEST(StringList, InsertRange) {
    StringList src = listOf({L"x", L"y"});
    StringList l = listOf({L"a", L"b"});
    const StringList& csrc = src;
    // src's items are copied in before b, and src stays whole, as the last check shows.
    l.insert(at(l, 1), csrc.begin(), csrc.end());
    expectList(l, {L"a", L"x", L"y", L"b"});
    // An empty range inserts nothing.
    l.insert(l.begin(), csrc.end(), csrc.end());
    expectList(l, {L"a", L"x", L"y", L"b"});
    // The range stops before y, so only x is appended.
    l.insert(l.end(), src.begin(), src.find(String(L"y")));  // mutable positions convert
    expectList(l, {L"a", L"x", L"y", L"b", L"x"});
    expectList(src, {L"x", L"y"});
}

TEST(StringList, CopyAndAssignAreIndependent) {
    StringList a = listOf({L"a", L"b"});
    StringList b(a);
    StringList c = listOf({L"z"});
    // Copy construction and assignment copy the nodes, so later changes to a or b do not reach the
    // other lists.
    c = a;
    a.add(String(L"c"));
    *b.begin() = String(L"B");
    expectList(a, {L"a", L"b", L"c"});
    expectList(b, {L"B", L"b"});
    expectList(c, {L"a", L"b"});
    // Assigning a list to itself keeps its items.
    c = c;
    expectList(c, {L"a", L"b"});
}

// One splice scenario, applied each time to fresh lists a, b, c and x, y, z.
struct SpliceCase {
    const char* name;
    bool sameList;
    size_t pos, first, last;  // indexes; size() stands for end()
    std::vector<std::wstring> target, other;
};

TEST(StringList, Splice) {
    // In "own tail to the front", pos 0 and range [1, 3) move b and c before a. A range whose
    // first or last already equals pos leaves the order as it is.
    const SpliceCase cases[] = {
        {"whole other to the front", false, 0, 0, 3, {L"x", L"y", L"z", L"a", L"b", L"c"}, {}},
        {"middle of other to the end", false, 3, 1, 2, {L"a", L"b", L"c", L"y"}, {L"x", L"z"}},
        {"empty range from other", false, 1, 1, 1, {L"a", L"b", L"c"}, {L"x", L"y", L"z"}},
        {"empty range at other's end", false, 0, 3, 3, {L"a", L"b", L"c"}, {L"x", L"y", L"z"}},
        {"own tail to the front", true, 0, 1, 3, {L"b", L"c", L"a"}, {}},
        {"own head to the end", true, 3, 0, 1, {L"b", L"c", L"a"}, {}},
        {"own range before its end", true, 3, 1, 3, {L"a", L"b", L"c"}, {}},
        {"own range onto itself", true, 1, 1, 2, {L"a", L"b", L"c"}, {}},
        {"own empty range", true, 0, 2, 2, {L"a", L"b", L"c"}, {}},
    };
    for (const SpliceCase& c : cases) {
        SCOPED_TRACE(c.name);
        StringList l = listOf({L"a", L"b", L"c"});
        StringList o = listOf({L"x", L"y", L"z"});
        StringList& from = c.sameList ? l : o;
        // In sameList rows from is l itself, so the position and the range come from the same
        // list.
        l.splice(at(l, c.pos), from, at(from, c.first), at(from, c.last));
        expectList(l, c.target);
        // In sameList rows o is neither touched nor checked.
        if (!c.sameList) expectList(o, c.other);
    }
}

TEST(StringList, SplicedNodesKeepTheirIterators) {
    StringList l = listOf({L"a"});
    StringList o = listOf({L"x", L"y"});
    StringList::Iterator y = at(o, 1);
    // Splicing relinks o's nodes into l rather than copying them, so y still names the same node
    // and can be written and erased through l.
    l.splice(l.end(), o, o.begin(), o.end());
    *y = String(L"Y");
    expectList(l, {L"a", L"x", L"Y"});
    l.erase(y);
    expectList(l, {L"a", L"x"});
    expectList(o, {});
}

// An iterator that lost its node fails each operation's own check, under the container's
// source name, or under the iterator bases' for comparisons.
template <class C>
void expectStrayIteratorChecks(C& c, const wchar_t* source) {
    // Clearing __pNode by hand is how these iterators are made to lose their node.
    typename C::Iterator stray = c.end();
    stray.__pNode = NULL;
    typename C::ConstIterator cstray = static_cast<const C&>(c).end();
    cstray.__pNode = NULL;
    // Each row pairs an operation with the failing check's expression text and source name. The
    // comparison rows fail inside the iterator bases, so they report zrn/ListBase rather than the
    // container's name.
    const struct {
        const char* name;
        std::function<void()> run;
        const wchar_t *expression, *src;
    } cases[] = {
        {"iterator from no node", [] { typename C::Iterator(static_cast<NodeBase*>(NULL)); },
         L"_pNode != NULL", source},
        {"const iterator from no node",
         [] { typename C::ConstIterator(static_cast<const NodeBase*>(NULL)); }, L"_pNode != NULL",
         source},
        {"reverse iterator from no node",
         [] { typename C::ReverseIterator(static_cast<NodeBase*>(NULL)); }, L"_pNode != NULL",
         source},
        {"reverse const iterator from no node",
         [] { typename C::ReverseConstIterator(static_cast<const NodeBase*>(NULL)); },
         L"_pNode != NULL", source},
        {"copy", [&] { typename C::Iterator copy(stray); }, L"_it.__pNode != NULL", source},
        {"assignment", [&] { typename C::Iterator it = c.end(); it = stray; },
         L"_it.__pNode != NULL", source},
        {"dereference", [&] { *stray; }, L"__pNode != NULL", source},
        {"const dereference", [&] { *cstray; }, L"__pNode != NULL", source},
        {"post-increment", [&] { stray++; }, L"__pNode != NULL", source},
        {"const post-increment", [&] { cstray++; }, L"__pNode != NULL", source},
        {"pre-decrement", [&] { --stray; }, L"__pNode != NULL", source},
        {"this side of ==", [&] { (void)(stray == c.end()); }, L"__pNode != NULL",
         L"zrn/ListBase"},
        {"other side of !=", [&] { (void)(c.end() != stray); }, L"x.__pNode != NULL",
         L"zrn/ListBase"},
        {"const against mutable", [&] { (void)(cstray == c.end()); }, L"__pNode != NULL",
         L"zrn/ListBase"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        expectCheckFails(k.run, k.expression, k.src);
    }
}

TEST(ListIterators, StrayIteratorsFailTheirChecks) {
    StringList l;
    l.add(String(L"a"));
    expectStrayIteratorChecks(l, L"zrn/__LIST/String");
    // The failed checks left the list's own nodes untouched.
    expectList(l, {L"a"});
    ListedByteStringToByteStringMap m(21);
    m[ByteString("K")] = ByteString("v");
    expectStrayIteratorChecks(m, L"zrn/__LISTED_HASHMAP/ListedByteStringToByteStringMap");
    // Byte string values in this map print without quotes.
    EXPECT_EQ(W(m.toString()), L"{{\"K\", v}}");
}

TEST(ByteStringList, PrintsPrintableBytesCutAtEight) {
    ByteStringList l;
    EXPECT_EQ(W(l.toString()), L"{}");
    // Items longer than eight bytes print cut to eight plus "...", and bytes outside printable
    // ASCII print as \xNN escapes.
    l.add(ByteString("abcdefghij")).add(ByteString("a\x01\xff", 3));
    EXPECT_EQ(W(l.toString()), L"{\"abcdefgh...\", \"a\\x01\\xff\"}");
    EXPECT_EQ(B(*l.find(ByteString("a\x01\xff", 3))), std::string("a\x01\xff", 3));
    // removeHead returns the whole item, not the cut form that is printed.
    EXPECT_EQ(B(l.removeHead()), "abcdefghij");
}

TEST(PointerList, StoresAndFindsPointerValues) {
    int a = 1, b = 1;
    PointerList l;
    const void* pa = &a;
    // NULL is stored like any other item, here at the head.
    l.add(pa).add(&b).addHead(NULL);
    EXPECT_EQ(l.size(), 3u);
    EXPECT_TRUE(l.find(&b) != l.end());
    EXPECT_EQ(*l.find(&b), static_cast<void*>(&b));
    int c = 1;
    // find compares pointer values, not the contents they point to.
    EXPECT_TRUE(l.find(&c) == l.end());  // equal contents, other address

    wchar_t expected[128];
    swprintf(expected, 128, L"{%p, %p, %p}", (void*)NULL, (void*)&a, (void*)&b);
    EXPECT_EQ(W(l.toString()), expected);

    const PointerList& cl = l;
    // On a const list, rbegin() dereferences to the last pointer.
    void* last = *cl.rbegin();
    EXPECT_EQ(last, static_cast<void*>(&b));
    EXPECT_EQ(l.removeTail(), static_cast<void*>(&b));
    EXPECT_EQ(l.removeHead(), nullptr);
}

TEST(StringList, ClassNames) {
    StringList s;
    PointerList p;
#ifdef ZRN_DEBUG
    // Debug builds report the class under the ZRNd prefix instead of ZRN.
    EXPECT_EQ(W(s.className()), L"ZRNd::StringList");
#else
    EXPECT_EQ(W(s.className()), L"ZRN::StringList");
#endif
    EXPECT_TRUE(p.typeInfo() == typeid(PointerList));
}

}  // namespace
