/*
 * Tests the Array template and PointerArray on element types with different needs. Fd is a plain
 * record that must be default-built, void* slots must read as null, and Text is a counted owning
 * type marked byte-relocatable. The liveTexts counter shows that copies, erases, resizes and block
 * moves neither leak nor double-destroy elements. expectCheckFails probes the debug bounds checks
 * and does nothing in builds without ZRN_DEBUG.
 */
#include <gtest/gtest.h>

#include "ContainerTestUtil.h"
#include "zrn/ArrayT.h"
#include "zrn/PointerArray.h"

using namespace ZRN_NS;

namespace {

// Shaped like a poll descriptor: a plain record whose default constructor zeroes it.
struct Fd {
    int fd;
    short events;
    short revents;
    Fd() : fd(0), events(0), revents(0) {}
    Fd(int f) : fd(f), events(1), revents(2) {}
    bool operator==(const Fd& o) const { return fd == o.fd; }
};

// Relocatable like String: only a pointer to shared state, counted live.
int liveTexts = 0;
// Each Text owns a heap wstring and adjusts liveTexts when built or destroyed; assignment copies
// into the existing string, so the count stays put.
struct Text {
    std::wstring* p;
    Text() : p(new std::wstring) { ++liveTexts; }
    Text(const wchar_t* s) : p(new std::wstring(s)) { ++liveTexts; }
    Text(const Text& o) : p(new std::wstring(*o.p)) { ++liveTexts; }
    Text& operator=(const Text& o) {
        *p = *o.p;
        return *this;
    }
    ~Text() {
        delete p;
        --liveTexts;
    }
    bool operator==(const Text& o) const { return *p == *o.p; }
};

}  // namespace

// Text holds only a pointer, so moving its bytes keeps it valid.
template <>
struct ZRN_NS::__BytewiseRelocatable<Text> : std::true_type {};

namespace {

// Snapshots the array's texts by walking begin() to end().
std::vector<std::wstring> items(Array<Text>& a) {
    std::vector<std::wstring> out;
    for (Text* t = a.begin(); t != a.end(); ++t) out.push_back(*t->p);
    return out;
}

TEST(ArrayTemplate, NewElementsAreDefaultBuilt) {
    Array<Fd> fds(3);
    ASSERT_EQ(fds.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fds[i].fd, 0);
        EXPECT_EQ(fds[i].events, 0);
        EXPECT_EQ(fds[i].revents, 0);
    }
    // toString gives just the class name, which contains "Array<".
    EXPECT_EQ(W(fds.toString()), W(fds.className()));
    EXPECT_NE(W(fds.toString()).find(L"Array<"), std::wstring::npos);
    Array<Fd> none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(none.begin() == none.end());
    // Even an empty array hands out a non-null data pointer.
    EXPECT_NE(none.data(), nullptr);
}

// Run for both pointer containers: clear followed by resize must give null slots, whether the old
// block is reused or a larger one is made.
template <class Pointers>
void expectNullSlotsAfterResize() {
    int a, b, c;
    Pointers p;
    p.add(&a).add(&b).add(&c);
    p.clear();
    p.resize(3);  // within capacity: the old pointers must not show through
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p[i], nullptr) << i;
    p[0] = &a;
    p.resize(5);  // grown block
    EXPECT_EQ(p[0], static_cast<void*>(&a));
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(p[i], nullptr) << i;
    // b was cleared and not stored again, so find gives end().
    EXPECT_EQ(p.find(&b), p.end());
    EXPECT_EQ(p.find(&a), p.begin());
}

TEST(ArrayTemplate, PointerSlotsReadNullAfterResize) {
    expectNullSlotsAfterResize<Array<void*>>();
    expectNullSlotsAfterResize<PointerArray>();
}

TEST(ArrayTemplate, InsertMovesTheTailWithAndWithoutGrowth) {
    int a, b, x;
    Array<void*> s;
    s.add(&a).add(&b).add(&x);
    // Erasing x leaves two elements with room for three, so the first insert shifts a and b within
    // the block; the second insert needs a fourth slot.
    s.erase(2);  // spare capacity
    s.insert(size_t(0), &x);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], static_cast<void*>(&x));
    EXPECT_EQ(s[1], static_cast<void*>(&a));
    EXPECT_EQ(s[2], static_cast<void*>(&b));
    // The returned pointer addresses the slot just past the new element: the array is x, b, a, b
    // and it points at a.
    void** after = s.insert(s.begin() + 1, &b);
    EXPECT_EQ(*after, static_cast<void*>(&a));
    EXPECT_EQ(s.size(), 4u);
}

TEST(ArrayTemplate, ElementsOwnedAndRelocated) {
    {
        Array<Text> t;
        t.add(Text(L"a")).add(Text(L"b"));
        // t[0] refers into the block that add may move, so the copy must be taken before the old
        // block goes away; the result a, b, a shows it was.
        t.add(t[0]);  // an element of the same array, while the block moves
        EXPECT_EQ(items(t), (std::vector<std::wstring>{L"a", L"b", L"a"}));
        // Appending the array to itself doubles its contents.
        t.add(t);
        EXPECT_EQ(items(t), (std::vector<std::wstring>{L"a", L"b", L"a", L"a", L"b", L"a"}));
        Text* next = t.erase(t.begin() + 5);
        EXPECT_EQ(next, t.end());
        // From a, b, a, a, b this drops indexes 1 and 2, leaving a, a, b.
        t.erase(1, 2);
        EXPECT_EQ(items(t), (std::vector<std::wstring>{L"a", L"a", L"b"}));
        EXPECT_EQ(*t.find(Text(L"b"))->p, L"b");
        EXPECT_EQ(t.index(t.find(Text(L"b"))), 2u);
        Text* first = t.erase(t.begin(), t.begin() + 2);
        EXPECT_EQ(first, t.begin());
        EXPECT_EQ(items(t), (std::vector<std::wstring>{L"b"}));

        Array<Text> copy(t);
        // assigned starts with four default Texts, and the assignment must destroy the three it no
        // longer needs.
        Array<Text> assigned(4);
        assigned = t;
        *copy[0].p = L"changed";
        EXPECT_EQ(items(t), (std::vector<std::wstring>{L"b"}));
        EXPECT_EQ(items(assigned), (std::vector<std::wstring>{L"b"}));
        assigned = assigned;
        EXPECT_EQ(assigned.size(), 1u);
        t.resize(4);
        t.resize(2);
        t.shrink();
        EXPECT_EQ(t.size(), 2u);
        // t holds two Texts, copy one and assigned one; a leak or double destroy in the moves and
        // resizes above would change this count.
        EXPECT_EQ(liveTexts, 2 + 1 + 1);
        expectCheckFails([&] { t[2]; }, L"_index < size()");
        expectCheckFails([&] { t.insert(3, Text(L"x")); }, L"_index <= size()");
        expectCheckFails([&] { t.erase(1, 2); }, L"_index + _size <= size()");
        expectCheckFails([&] { t.erase(t.end()); }, L"_pos < end()");
        // One slot before the first still lies in the block, behind its counts.
        expectCheckFails([&] { t.erase(t.begin() - 1); }, L"begin() <= _pos", L"zrn/ArrayT");
        expectCheckFails([&] { t.index(t.begin() - 1); }, L"__pData <= _pos");
        EXPECT_EQ(t.size(), 2u);
    }
    EXPECT_EQ(liveTexts, 0);
}

}  // namespace
