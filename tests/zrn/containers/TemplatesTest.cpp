/*
 * Exercises the List and HashMap templates with element types that have real constructors and
 * destructors, and checks that each element is built and destroyed exactly when expected. Probe
 * keeps a process-wide count of live instances. Node and Tmpl embed a Probe, so every list node
 * and map value adds one to that count. Each test assumes the count starts at zero and leaves it
 * at zero. The debug-only ContainerMemory tests then check that every block goes back to the
 * tracking allocator, and that each container tags its blocks and its failed checks with its own
 * source name.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ContainerTestUtil.h"
#include "zrn/DebugMemory.h"
#include "zrn/ArrayT.h"
#include "zrn/HashMap.h"
#include "zrn/HashMapT.h"
#include "zrn/List.h"
#include "zrn/ListT.h"
#include "zrn/ListedHashMap.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"

using namespace ZRN_NS;

namespace {

// Changed only by Probe. A test that leaves elements alive would throw off the expected counts of
// the tests after it.
int liveElements = 0;

// Counts live instances, so that every element built is seen destroyed.
struct Probe {
    Probe() { ++liveElements; }
    Probe(const Probe&) { ++liveElements; }
    // Assignment creates no new object, so the count stays the same.
    Probe& operator=(const Probe&) = default;
    ~Probe() { --liveElements; }
};

// Shaped like a text node: a string and a string list, no base class.
struct Node {
    String text;
    StringList words;
    Probe probe;
};

// Returns by value. The temporary is destroyed once the statement that adds it ends, so afterwards
// only the container's copy is counted.
Node nodeOf(const wchar_t* text, std::initializer_list<const wchar_t*> words) {
    Node n;
    n.text = String(text);
    for (const wchar_t* w : words) n.words.add(String(w));
    return n;
}

// Builds one "text:words" entry per node in list order. The words part is StringList::toString,
// which looks like {"y", "z"} as the expectations below show.
std::vector<std::wstring> texts(const List<Node>& l) {
    std::vector<std::wstring> out;
    for (List<Node>::ConstIterator it = l.begin(); it != l.end(); it++)
        out.push_back(W((*it).text) + L":" + W((*it).words.toString()));
    return out;
}

TEST(ListTemplate, AssignmentGivesIndependentNodes) {
    {
        List<Node> a;
        // add and addTail both return the list so calls can chain. The expected order one, two,
        // three shows that add appends at the tail too.
        a.add(nodeOf(L"one", {L"x"})).addTail(nodeOf(L"two", {})).add(nodeOf(L"three", {L"y", L"z"}));
        List<Node> b;
        b.add(nodeOf(L"old", {}));
        // The "old" node in b is destroyed and replaced by copies of a's three nodes.
        b = a;
        EXPECT_EQ(texts(b), (std::vector<std::wstring>{L"one:{\"x\"}", L"two:{}",
                                                       L"three:{\"y\", \"z\"}"}));
        (*a.begin()).words.add(String(L"more"));
        (*b.begin()).text = String(L"ONE");
        // Changing a's first node does not touch b, and the reverse also holds, so assignment made
        // deep copies.
        EXPECT_EQ(texts(a)[0], L"one:{\"x\", \"more\"}");
        EXPECT_EQ(texts(b)[0], L"ONE:{\"x\"}");
        // The count is 3 in a plus 3 copies in b. The "old" node has already been destroyed.
        EXPECT_EQ(liveElements, 6);
        // Self-assignment must keep the nodes. Clearing b first would leave nothing to copy.
        b = b;
        EXPECT_EQ(b.size(), 3u);
    }
    // Both lists are gone, so every node has been destroyed.
    EXPECT_EQ(liveElements, 0);
}

TEST(ListTemplate, EraseOnlyNodeAndPrintClassName) {
    List<Node> l;
    l.add(nodeOf(L"only", {L"w"}));
    EXPECT_FALSE(l.isEmpty());
    List<Node>::Iterator it = l.begin();
    List<Node>::Iterator copy(it);
    // erase returns the iterator after the removed node. Removing the only node gives end().
    copy = l.erase(copy);
    EXPECT_TRUE(copy == l.end());
    EXPECT_TRUE(l.isEmpty());
    EXPECT_TRUE(l.begin() == l.end());
    // The erased element is destroyed at once, not when the list goes away.
    EXPECT_EQ(liveElements, 0);
    // toString gives the class name, and that name contains "List<".
    EXPECT_EQ(W(l.toString()), W(l.className()));
    EXPECT_NE(W(l.toString()).find(L"List<"), std::wstring::npos);
    // expectCheckFails runs the call and expects a failed check with this expression text. Erasing
    // end() is refused.
    expectCheckFails([&] { l.erase(l.end()); }, L"_pos != end()");
    expectCheckFails([&] { List<Node>::Iterator bad(static_cast<NodeBase*>(NULL)); },
                     L"_pNode != NULL");
}

TEST(ListTemplate, ClearDestroysEveryElement) {
    List<Node> l;
    for (int i = 0; i < 5; ++i) l.add(nodeOf(L"n", {L"a", L"b"}));
    EXPECT_EQ(liveElements, 5);
    // clear destroys all five nodes at once: 5 → 0.
    l.clear();
    EXPECT_EQ(liveElements, 0);
    // The list is still usable after clear. This node is destroyed when l leaves the test, so the
    // count is back to 0 for the next test.
    l.add(nodeOf(L"again", {}));
    EXPECT_EQ(l.size(), 1u);
}

// Shaped like a text template: an Object that owns a node list and a map of nested
// templates of its own kind.
class Tmpl : public Object {
public:
    // Creates its own node list and nested map on the heap. The capacity of 21 gives 23 buckets,
    // as checked below.
    Tmpl();
    ~Tmpl() override;
    const std::type_info& typeInfo() const override { return typeid(Tmpl); }

    // Owned by the Tmpl and deleted in its destructor.
    List<Node>* nodes;
    HashMap<String, Tmpl, HashFun<String>>* subs;
    bool flag;
    // Counts each Tmpl once, so map values that were built but not destroyed show up in
    // liveElements.
    Probe probe;
};

Tmpl::Tmpl()
    : nodes(ZRN_APP_NEW List<Node>),
      subs(ZRN_APP_NEW HashMap<String, Tmpl, HashFun<String>>(21)),
      flag(false) {}

// Deleting subs destroys the nested Tmpls, and their destructors delete their own lists and maps.
// A whole tree is freed this way.
Tmpl::~Tmpl() {
    delete nodes;
    delete subs;
}

using TmplMap = HashMap<String, Tmpl, HashFun<String>>;

TEST(HashMapTemplate, BuildsAndDestroysValuesInPlace) {
    {
        TmplMap m(21);
        EXPECT_EQ(m.bucketSize(), 23u);
        EXPECT_EQ(W(m.toString()), W(m.className()));
        EXPECT_NE(W(m.toString()).find(L"HashMap<"), std::wstring::npos);

        EXPECT_TRUE(m.find(String(L"body")) == m.end());
        EXPECT_EQ(m.size(), 0u);
        // operator[] default-constructs a Tmpl inside the map when the key is missing, and returns
        // a reference to it.
        Tmpl& body = m[String(L"body")];
        EXPECT_TRUE(body.nodes->isEmpty());
        EXPECT_EQ(body.subs->bucketSize(), 23u);
        EXPECT_FALSE(body.flag);
        EXPECT_EQ(m.size(), 1u);
        // A second lookup returns the same stored object and builds nothing new.
        EXPECT_EQ(&m[String(L"body")], &body);

        body.nodes->add(nodeOf(L"text", {L"v"}));
        (*body.subs)[String(L"row")].nodes->add(nodeOf(L"cell", {}));
        // "Body" differs from "body" only in case, yet it becomes a second key, so lookup is case
        // sensitive.
        m[String(L"Body")];
        EXPECT_EQ(m.size(), 2u);
        // The nodes are "text" and "cell". The templates are body, the nested "row", and Body.
        EXPECT_EQ(liveElements, 2 + 3);  // two nodes, three templates

        TmplMap::Iterator it = m.find(String(L"body"));
        // A ConstIterator made from an Iterator refers to the same element.
        TmplMap::ConstIterator cit(it);
        EXPECT_EQ(&(*cit), &(*it));
        EXPECT_FALSE(cit != it);

        // erase returns how many entries it removed: 1, then 0 once the key is gone.
        EXPECT_EQ(m.erase(String(L"body")), 1u);
        EXPECT_EQ(m.erase(String(L"body")), 0u);
        // Erasing body destroys body, its "text" node, the nested "row" and row's "cell": 5 − 4 =
        // 1, leaving only Body.
        EXPECT_EQ(liveElements, 1);
        m[String(L"x")];
        m.clear();
        EXPECT_EQ(liveElements, 0);
        // clear destroys the values but keeps the bucket array size.
        EXPECT_EQ(m.bucketSize(), 23u);
        m[String(L"after")];
        // Stepping past end() fails the check. The "after" entry is destroyed with m when the
        // scope closes.
        expectCheckFails([&] { ++m.end(); }, L"__pNode != NULL");
    }
    EXPECT_EQ(liveElements, 0);
}

TEST(HashMapTemplate, IteratesLikeTheFamily) {
    HashMap<int, String, HashFun<int>> m(21);
    for (int k : {5, 28, 12, 3}) m[k] = String::format(L"%d", k);  // 5 and 28 share a bucket
    std::vector<int> order;
    for (auto it = m.begin(); it != m.end(); it++) order.push_back((*it).key);
    // 5 and 28 share a bucket, and 28 was inserted later yet is listed first. So within a bucket
    // the newest key comes first.
    EXPECT_EQ(order, (std::vector<int>{3, 28, 5, 12}));
}

}  // namespace

#ifdef ZRN_DEBUG
// Every node, master node and block the containers take from the tracking allocator goes
// back to it.
TEST(ContainerMemory, NothingLeaks) {
    // Initialisation must come before the allocation position is recorded, so that leaks are
    // counted from that point on.
    ZRN_INITIALIZE();
    uint32_t self = Thread::self();
    // Only blocks allocated on this thread after this position count in the leak dump below.
    const void* before = ZRNDebugGetLastAllocPosition(self);
    {
        StringList l;
        l.add(String(L"a")).add(String(L"b"));
        StringList o(l);
        // Moves all of o's nodes into l, so nodes that change owner must still be freed exactly
        // once.
        l.splice(l.begin(), o, o.begin(), o.end());
        l.erase(l.begin());
        TmplMap t(21);
        t[String(L"x")].nodes->add(nodeOf(L"n", {L"w"}));
        (*t[String(L"x")].subs)[String(L"y")];
        t.erase(String(L"x"));
        t[String(L"z")];
        ListedByteStringToByteStringMap m(21);
        m[ByteString("A")] = ByteString("1");
        ListedByteStringToByteStringMap m2(m);
        m.erase(ByteString("A"));
        StringToStringMap s(21);
        s[String(L"k")] = String(L"v");
        StringToStringMap s2(s);
        // Rebuilds the copy's buckets, so the old bucket block must be given back.
        s2.initBuckets(100);
        Array<void*> a(3);
        a.add(NULL);
        a.erase(0u, 2u);
    }
    StringWriter report;
    // Reports every block from this thread allocated after before and still live. The report text
    // is printed if the count is not zero.
    size_t leaks = ZRNDebugDumpThreadMemoryLeak(self, before, ZRN_LEAK_ALL, &report);
    std::wstring text = W(report.toString());
    EXPECT_EQ(leaks, 0u) << std::string(text.begin(), text.end());
    ZRN_CLEANUP();
}

// Each container tracks its nodes, master nodes and blocks under its own source name, and
// its failed checks report the same name.
TEST(ContainerMemory, SourceNames) {
    ZRN_INITIALIZE();
    {
        StringList sl;
        sl.add(String(L"a"));
        ByteStringList bl;
        bl.add(ByteString("a"));
        PointerList pl;
        pl.add(NULL);
        List<Node> nl;
        nl.add(Node());
        StringToStringMap ss(21);
        ss[String(L"k")];
        StringToPointerMap sp(21);
        sp[String(L"k")];
        IntToPointerMap ip(21);
        ip[1];
        ListedStringToStringMap lss(21);
        lss[String(L"k")];
        ListedStringToPointerMap lsp(21);
        lsp[String(L"k")];
        ListedStringToStringArrayMap lsa(21);
        lsa[String(L"k")];
        ListedByteStringToByteStringMap lbb(21);
        lbb[ByteString("k")];
        TmplMap t(21);
        t[String(L"k")];
        Array<int> a(1);

        // Pairs each tracked block with the source name it must have been allocated under.
        const struct {
            const wchar_t* source;
            const void* block;
        } blocks[] = {
            {L"zrn/__LIST/String", sl.begin().__pNode},
            {L"zrn/__LIST/String", sl.end().__pNode},
            {L"zrn/__LIST/ByteString", bl.begin().__pNode},
            {L"zrn/__LIST/void*", pl.end().__pNode},
            {L"zrn/__ListT-GCC", nl.begin().__pNode},
            {L"zrn/__ListT-GCC", nl.end().__pNode},
            {L"zrn/__HASHMAP/StringToStringMap", &*ss.begin()},
            {L"zrn/__HASHMAP/StringToPointerMap", &*sp.begin()},
            {L"zrn/__HASHMAP/IntToPointerMap", &*ip.begin()},
            {L"zrn/__LISTED_HASHMAP/ListedStringToStringMap", &*lss.begin()},
            {L"zrn/__LISTED_HASHMAP/ListedStringToStringMap", lss.end().__pNode},
            {L"zrn/__LISTED_HASHMAP/ListedStringToPointerMap", &*lsp.begin()},
            {L"zrn/__LISTED_HASHMAP/ListedStringToStringArrayMap", &*lsa.begin()},
            {L"zrn/__LISTED_HASHMAP/ListedByteStringToByteStringMap", &*lbb.begin()},
            {L"zrn/__LISTED_HASHMAP/ListedByteStringToByteStringMap", lbb.end().__pNode},
            {L"zrn/__HashMapT-GCC", &*t.begin()},
            {L"zrn/ArrayT", reinterpret_cast<Array<int>::Buffer*>(a.data()) - 1},
        };
        for (const auto& b : blocks) {
            wchar_t file[128] = {0};
            // Reads the recorded source file name of the block into a buffer of 128 characters.
            EXPECT_TRUE(ZRNDebugAllocGetPosition(b.block, file, 128, NULL));
            EXPECT_EQ(std::wstring(file), b.source);
        }

        const struct {
            const wchar_t* source;
            std::function<void()> run;
            const wchar_t* expression;
        } checks[] = {
            {L"zrn/__LIST/ByteString", [&] { bl.erase(bl.end()); }, L"_pos != end()"},
            {L"zrn/__LIST/void*", [] { PointerList().removeTail(); }, L"!isEmpty()"},
            {L"zrn/__ListT-GCC", [&] { nl.erase(nl.end()); }, L"_pos != end()"},
            {L"zrn/__HASHMAP/StringToPointerMap", [&] { sp.sizeOfBucket(23); },
             L"_index < __buckets.size()"},
            {L"zrn/__HASHMAP/IntToPointerMap", [&] { ip.end()++; }, L"__pNode != NULL"},
            {L"zrn/__LISTED_HASHMAP/ListedStringToStringArrayMap", [&] { lsa.sizeOfBucket(99); },
             L"_index < __buckets.size()"},
            {L"zrn/__HashMapT-GCC", [&] { TmplMap::Iterator(&*t.begin(), NULL)++; },
             L"__pMap != NULL"},
            {L"zrn/ArrayT", [&] { a.erase(1); }, L"_index < size()"},
        };
        // Each failed check must report the expected expression under the container's own source
        // name.
        for (const auto& c : checks) expectCheckFails(c.run, c.expression, c.source);
    }
    ZRN_CLEANUP();
}
#endif
