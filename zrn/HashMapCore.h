// The chained hash map written once over key and value; StringToStringMap,
// StringToPointerMap, IntToPointerMap and the template HashMap are thin classes on top.
//
// Traits gives: HF (the hash function object), SOURCE, PRINTS and print(sb, key, value).
#pragma once

#include <typeinfo>

#include "zrn/ContainerTraits.h"
#include "zrn/HashChains.h"

namespace ZRN_NS {

template <class K, class V, class Traits>
class __HashMapCore
    : public __HashTable<__HashMapCore<K, V, Traits>, __HashNode<K, V>, K, V, Traits, Object> {
    using Table = __HashTable<__HashMapCore, __HashNode<K, V>, K, V, Traits, Object>;
    friend Table;
    using Table::__chains;

    // Iteration runs bucket by bucket and, within a bucket, from the newest key.
    template <class Map, class Node>
    class __Iter {
    public:
        Map* __pMap;
        Node* __pNode;

        __Iter(Node* node, Map* map) : __pMap(map), __pNode(node) {}
        // A const iterator from a mutable one: same map, same node.
        template <class M, class N>
        __Iter(const __Iter<M, N>& it) : __pMap(it.__pMap), __pNode(it.__pNode) {}

        Node& operator*() const { return *__pNode; }
        __Iter& operator++() {
            ZRN_CHECK_AT(Traits::SOURCE, __pNode != NULL, L"__pNode != NULL");
            ZRN_CHECK_AT(Traits::SOURCE, __pMap != NULL, L"__pMap != NULL");
            __pNode = __pMap->__chains.advance(__pNode);
            return *this;
        }
        __Iter operator++(int) {
            __Iter before(*this);
            ++*this;
            return before;
        }
        bool operator!=(const __Iter& other) const { return __pNode != other.__pNode; }
        bool operator==(const __Iter& other) const { return __pNode == other.__pNode; }
    };

public:
    using typename Table::HashNode;
    using Iterator = __Iter<__HashMapCore, HashNode>;
    using ConstIterator = __Iter<const __HashMapCore, const HashNode>;

    explicit __HashMapCore(size_t bucketHint) : Table(bucketHint) {}

    __HashMapCore(const __HashMapCore& other) : Table(other) { operator=(other); }

    virtual ~__HashMapCore() { this->clear(); }

    // The copy takes other's bucket count and repeats its chains node for node, so it
    // iterates in the same order.
    const __HashMapCore& operator=(const __HashMapCore& other) {
        if (&other == this) return *this;
        this->clear();
        __chains.resize(other.__chains.bucketSize());
        void** slots = __chains.__buckets.data();
        for (size_t i = 0, n = other.__chains.bucketSize(); i < n; ++i) {
            HashNode* tail = NULL;
            for (HashNode* src = other.__chains.head(i); src != NULL; src = src->next) {
                HashNode* copy = this->createNode(src->key);
                copy->value = src->value;
                if (tail == NULL)
                    slots[i] = copy;
                else
                    tail->next = copy;
                tail = copy;
                ++__chains.__count;
            }
        }
        return *this;
    }

    Iterator begin() { return Iterator(__chains.firstFrom(0), this); }
    Iterator end() { return Iterator(NULL, this); }
    ConstIterator begin() const { return ConstIterator(__chains.firstFrom(0), this); }
    ConstIterator end() const { return ConstIterator(NULL, this); }

    Iterator find(const K& key) { return Iterator(__chains.search(key), this); }
    ConstIterator find(const K& key) const { return ConstIterator(__chains.search(key), this); }

private:
    void __onCreate(HashNode*) {}
    void __onDestroy(HashNode*) {}
};

}  // namespace ZRN_NS
