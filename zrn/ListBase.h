// Links and iterator bases shared by the lists and the insertion-ordered hash maps.
#pragma once

#include <type_traits>

#include "zrn/NodeMem.h"
#include "zrn/Object.h"

namespace ZRN_NS {

// One link of a circular doubly linked list; a list's master node is a bare NodeBase.
struct NodeBase {
    NodeBase* prev;
    NodeBase* next;
};

// A master node (or sentinel) closes the circle and links to itself while the list is empty.
inline NodeBase* __newMasterNode(const wchar_t* source) {
    NodeBase* __pMasterNode =
        static_cast<NodeBase*>(__nodeAlloc(sizeof(NodeBase), source, __LINE__));
    ZRN_CHECK_AT(source, __pMasterNode != NULL, L"__pMasterNode != NULL");
    __pMasterNode->prev = __pMasterNode->next = __pMasterNode;
    return __pMasterNode;
}

inline void __linkBefore(NodeBase* node, NodeBase* pos) {
    node->prev = pos->prev;
    node->next = pos;
    pos->prev->next = node;
    pos->prev = node;
}

inline void __unlink(NodeBase* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

class ListIteratorBase {
public:
    NodeBase* __pNode;

    ListIteratorBase(NodeBase* node) : __pNode(node) {}

    bool operator==(const ListIteratorBase& x) const {
        ZRN_CHECK_AT(L"zrn/ListBase", __pNode != NULL, L"__pNode != NULL");
        ZRN_CHECK_AT(L"zrn/ListBase", x.__pNode != NULL, L"x.__pNode != NULL");
        return __pNode == x.__pNode;
    }
    bool operator!=(const ListIteratorBase& x) const { return !(*this == x); }
};

class ConstListIteratorBase {
public:
    const NodeBase* __pNode;

    ConstListIteratorBase(const NodeBase* node) : __pNode(node) {}

    bool operator==(const ConstListIteratorBase& x) const {
        ZRN_CHECK_AT(L"zrn/ListBase", __pNode != NULL, L"__pNode != NULL");
        ZRN_CHECK_AT(L"zrn/ListBase", x.__pNode != NULL, L"x.__pNode != NULL");
        return __pNode == x.__pNode;
    }
    bool operator!=(const ConstListIteratorBase& x) const { return !(*this == x); }
    bool operator==(const ListIteratorBase& x) const {
        return *this == ConstListIteratorBase(x.__pNode);
    }
    bool operator!=(const ListIteratorBase& x) const { return !(*this == x); }
};

// The four iterator kinds of every linked container: Base picks mutable or const links,
// Access turns a link into the element it carries, Backward walks along prev.
template <class Base, class Access, bool Backward>
class __LinkIterator : public Base {
public:
    using Link = decltype(Base::__pNode);
    using Ref = decltype(Access::get(Link()));

    __LinkIterator(Link _pNode) : Base(_pNode) {
        ZRN_CHECK_AT(Access::SOURCE, _pNode != NULL, L"_pNode != NULL");
    }
    __LinkIterator(const __LinkIterator& _it) : Base(_it.__pNode) {
        ZRN_CHECK_AT(Access::SOURCE, _it.__pNode != NULL, L"_it.__pNode != NULL");
    }
    // A const iterator from a mutable one of the same direction: the same node.
    template <class A>
        requires std::is_same_v<Base, ConstListIteratorBase>
    __LinkIterator(const __LinkIterator<ListIteratorBase, A, Backward>& _it) : Base(_it.__pNode) {
        ZRN_CHECK_AT(Access::SOURCE, _it.__pNode != NULL, L"_it.__pNode != NULL");
    }
    __LinkIterator& operator=(const __LinkIterator& _it) {
        ZRN_CHECK_AT(Access::SOURCE, _it.__pNode != NULL, L"_it.__pNode != NULL");
        this->__pNode = _it.__pNode;
        return *this;
    }

    Ref operator*() const {
        ZRN_CHECK_AT(Access::SOURCE, this->__pNode != NULL, L"__pNode != NULL");
        return Access::get(this->__pNode);
    }
    __LinkIterator& operator++() {
        ZRN_CHECK_AT(Access::SOURCE, this->__pNode != NULL, L"__pNode != NULL");
        this->__pNode = Backward ? this->__pNode->prev : this->__pNode->next;
        return *this;
    }
    __LinkIterator operator++(int) {
        // Checked before the copy, so that a stray iterator reports the step, not the copy.
        ZRN_CHECK_AT(Access::SOURCE, this->__pNode != NULL, L"__pNode != NULL");
        __LinkIterator before(*this);
        ++*this;
        return before;
    }
    __LinkIterator& operator--() {
        ZRN_CHECK_AT(Access::SOURCE, this->__pNode != NULL, L"__pNode != NULL");
        this->__pNode = Backward ? this->__pNode->next : this->__pNode->prev;
        return *this;
    }
};

// A node that carries one element after its links, and the two ways to reach it.
template <class T>
struct __ListNode : NodeBase {
    T data;
};

template <class T, class Traits>
struct __DataAccess {
    static constexpr const wchar_t* SOURCE = Traits::SOURCE;
    static T& get(NodeBase* link) { return static_cast<__ListNode<T>*>(link)->data; }
};

template <class T, class Traits>
struct __ConstDataAccess {
    static constexpr const wchar_t* SOURCE = Traits::SOURCE;
    static typename Traits::ConstRef get(const NodeBase* link) {
        return static_cast<const __ListNode<T>*>(link)->data;
    }
};

// A node that is itself the element (the insertion-ordered maps).
template <class Node, class Traits>
struct __NodeAccess {
    static constexpr const wchar_t* SOURCE = Traits::SOURCE;
    static Node& get(NodeBase* link) { return *static_cast<Node*>(link); }
};

template <class Node, class Traits>
struct __ConstNodeAccess {
    static constexpr const wchar_t* SOURCE = Traits::SOURCE;
    static const Node& get(const NodeBase* link) { return *static_cast<const Node*>(link); }
};

// An Object that threads its elements through a master node: it owns the master node
// and gives the four iterator kinds over the links. The derived class owns the nodes.
template <class Access, class ConstAccess>
class __LinkedObject : public Object {
public:
    using Iterator = __LinkIterator<ListIteratorBase, Access, false>;
    using ConstIterator = __LinkIterator<ConstListIteratorBase, ConstAccess, false>;
    using ReverseIterator = __LinkIterator<ListIteratorBase, Access, true>;
    using ReverseConstIterator = __LinkIterator<ConstListIteratorBase, ConstAccess, true>;

    Iterator begin() { return Iterator(__pMasterNode->next); }
    Iterator end() { return Iterator(__pMasterNode); }
    ReverseIterator rbegin() { return ReverseIterator(__pMasterNode->prev); }
    ReverseIterator rend() { return ReverseIterator(__pMasterNode); }
    ConstIterator begin() const { return ConstIterator(__pMasterNode->next); }
    ConstIterator end() const { return ConstIterator(__pMasterNode); }
    ReverseConstIterator rbegin() const { return ReverseConstIterator(__pMasterNode->prev); }
    ReverseConstIterator rend() const { return ReverseConstIterator(__pMasterNode); }

protected:
    __LinkedObject() : __pMasterNode(__newMasterNode(Access::SOURCE)) {}
    __LinkedObject(const __LinkedObject&) : Object(), __pMasterNode(__newMasterNode(Access::SOURCE)) {}
    ~__LinkedObject() { __nodeFree(__pMasterNode, Access::SOURCE, __LINE__); }
    __LinkedObject& operator=(const __LinkedObject&) { return *this; }

    NodeBase* __pMasterNode;
};

}  // namespace ZRN_NS
