// The doubly linked list written once over its element type; StringList, ByteStringList,
// PointerList and the template List<T> are thin classes on top of it.
//
// Traits is an element kind of ContainerTraits.h with a SOURCE.
#pragma once

#include <typeinfo>

#include "zrn/ContainerTraits.h"
#include "zrn/ListBase.h"

namespace ZRN_NS {

// Elements live in heap nodes threaded through the master node inherited from __LinkedObject;
// Traits supplies how an element is constructed, assigned, destroyed, compared and printed.
template <class T, class Traits>
class __ListCore
    : public __LinkedObject<__DataAccess<T, Traits>, __ConstDataAccess<T, Traits>> {
    using Links = __LinkedObject<__DataAccess<T, Traits>, __ConstDataAccess<T, Traits>>;
    using Links::__pMasterNode;

public:
    using Arg = typename Traits::Arg;
    using ConstRef = typename Traits::ConstRef;
    using Value = typename Traits::Value;
    using ListNode = __ListNode<T>;
    using typename Links::ConstIterator;
    using typename Links::Iterator;
    using typename Links::ReverseConstIterator;
    using typename Links::ReverseIterator;
    using Links::begin;
    using Links::end;

    __ListCore() : __count(0) {}

    // Links(other) gives the copy its own empty master node; other's elements are then copied one
    // by one in their order.
    __ListCore(const __ListCore& other) : Links(other), __count(0) {
        insert(end(), other.begin(), other.end());
    }

    virtual ~__ListCore() {
        if (!isEmpty()) clear();
    }

    const __ListCore& operator=(const __ListCore& other) {
        // Without this check, clear would free the very nodes the copy loop is about to read.
        if (&other == this) return *this;
        if (!isEmpty()) clear();
        insert(end(), other.begin(), other.end());
        return *this;
    }

    // The node is linked only after createNode succeeds, so a throwing assignment leaves the links
    // and __count untouched.
    Iterator insert(Iterator pos, Arg value) {
        ListNode* node = createNode(value);
        __linkBefore(node, pos.__pNode);
        ++__count;
        return Iterator(node);
    }

    // [first, last) belongs to another list.
    void insert(Iterator pos, ConstIterator first, ConstIterator last) {
        // Every copy goes before the same pos, so order is kept: inserting a then b before end
        // gives ..., a, b.
        for (; first != last; first++) insert(pos, *first);
    }

    __ListCore& addHead(Arg value) {
        insert(begin(), value);
        return *this;
    }
    __ListCore& addTail(Arg value) {
        insert(end(), value);
        return *this;
    }
    __ListCore& add(Arg value) { return addTail(value); }

    // Compares from head to tail with Traits::equal and returns the first match, or end() when
    // none matches.
    Iterator find(Arg value) {
        for (NodeBase* n = __pMasterNode->next; n != __pMasterNode; n = n->next) {
            if (Traits::equal(static_cast<ListNode*>(n)->data, value)) return Iterator(n);
        }
        return end();
    }

    // The successor is read before the node is freed, so the returned iterator can continue a loop
    // that erases as it goes.
    Iterator erase(Iterator _pos) {
        ZRN_CHECK_AT(Traits::SOURCE, _pos != end(), L"_pos != end()");
        NodeBase* node = _pos.__pNode;
        NodeBase* following = node->next;
        __unlink(node);
        destroyNode(static_cast<ListNode*>(node));
        --__count;
        return Iterator(following);
    }

    Value removeHead() {
        ZRN_CHECK_AT(Traits::SOURCE, !isEmpty(), L"!isEmpty()");
        // The value is copied out before erase destroys the node's data.
        Value value = static_cast<ListNode*>(__pMasterNode->next)->data;
        erase(begin());
        return value;
    }

    Value removeTail() {
        ZRN_CHECK_AT(Traits::SOURCE, !isEmpty(), L"!isEmpty()");
        Iterator last = end();
        --last;
        Value value = *last;
        erase(last);
        return value;
    }

    void clear() {
        // Nodes are freed without unlinking each one; the master node is made to point at itself
        // only after the walk, which reads each next before freeing.
        NodeBase* n = __pMasterNode->next;
        while (n != __pMasterNode) {
            NodeBase* following = n->next;
            destroyNode(static_cast<ListNode*>(n));
            n = following;
        }
        __pMasterNode->prev = __pMasterNode->next = __pMasterNode;
        __count = 0;
    }

    // Moves [first, last) of other (which may be this list) before pos.
    void splice(Iterator pos, __ListCore& other, Iterator first, Iterator last) {
        // The range is counted before it is relinked; when other is this list, the two adjustments
        // cancel. Moving 2 of other's 5 nodes leaves other at 3 and raises this list by 2.
        size_t n = size(first, last);
        __count += n;
        other.__count -= n;
        move(pos, first, last);
    }

    size_t size() const { return __count; }
    bool isEmpty() const { return __pMasterNode->next == __pMasterNode; }

    virtual String toString() const override {
        // if constexpr means element kinds that do not print never need a Traits::print.
        if constexpr (!Traits::PRINTS) {
            return Object::toString();
        } else {
            return __braceJoin(begin(), end(),
                               [](StringBuilder& sb, ConstRef v) { Traits::print(sb, v); });
        }
    }

protected:
    ListNode* createNode(Arg value) {
        ListNode* pNode =
            static_cast<ListNode*>(__nodeAlloc(sizeof(ListNode), Traits::SOURCE, __LINE__));
        ZRN_CHECK_AT(Traits::SOURCE, pNode != NULL, L"pNode != NULL");
        // data is constructed before the assignment, so the catch can destroy a live object and
        // free the node, leaving nothing allocated when assign throws.
        Traits::construct(&pNode->data);
        try {
            Traits::assign(pNode->data, value);
        } catch (...) {
            Traits::destroy(pNode->data);
            __nodeFree(pNode, Traits::SOURCE, __LINE__);
            throw;
        }
        return pNode;
    }

    void destroyNode(ListNode* node) {
        Traits::destroy(node->data);
        __nodeFree(node, Traits::SOURCE, __LINE__);
    }

    // Relinks [first, last) before pos. An empty range, or a range that already stands
    // at pos, leaves every link as it is.
    void move(Iterator pos, Iterator first, Iterator last) {
        NodeBase* p = pos.__pNode;
        NodeBase* f = first.__pNode;
        NodeBase* l = last.__pNode;
        // p == l means the range already ends at pos, and p == f would move the range before
        // itself. Example: A B C D with pos at B, first at C and last at D relinks to A C B D.
        if (p == l || f == l || p == f) return;
        NodeBase* rangeLast = l->prev;
        NodeBase* beforeFirst = f->prev;
        NodeBase* beforePos = p->prev;
        rangeLast->next = p;
        beforeFirst->next = l;
        beforePos->next = f;
        p->prev = rangeLast;
        l->prev = beforeFirst;
        f->prev = beforePos;
    }

    // Counts by walking the range, one step per node.
    size_t size(ConstIterator first, ConstIterator last) const {
        size_t n = 0;
        for (; first != last; first++) ++n;
        return n;
    }
    size_t size(Iterator first, Iterator last) const {
        return size(ConstIterator(first.__pNode), ConstIterator(last.__pNode));
    }

    // insert, erase, clear and splice keep this equal to the number of element nodes, so size()
    // needs no walk; isEmpty reads the links instead.
    size_t __count;
};

}  // namespace ZRN_NS
