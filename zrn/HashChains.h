// Bucket table, hash functions and chain walking shared by every hash map: the hash maps,
// the insertion-ordered hash maps and the template HashMap.
#pragma once

#include <cstdint>
#include <cstring>

#include "zrn/ContainerTraits.h"
#include "zrn/NodeMem.h"
#include "zrn/Object.h"
#include "zrn/PointerArray.h"
#include "zrn/String.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

// The bucket count of every hash map: the first table prime above n (13 .. 1610612741).
ZRN_EXPORT size_t ZRNGetNextPrimNumber(size_t n);

ZRN_EXPORT unsigned int __wide_string_hashKey(const wchar_t* text);
ZRN_EXPORT unsigned int __byte_string_hashKey(const char* text);

template <class K>
struct HashFun;

template <>
struct HashFun<String> {
    unsigned int hashKey(const String& key) const { return __wide_string_hashKey(key.data()); }
};

template <>
struct HashFun<ByteString> {
    unsigned int hashKey(const ByteString& key) const {
        return __byte_string_hashKey(key.data());
    }
};

template <>
struct HashFun<int> {
    unsigned int hashKey(const int& key) const { return static_cast<unsigned int>(key); }
};

// The chains of one map. Node carries `key` and the chain link `next`; the map owns the
// nodes, this table only links them. The bucket count changes only through resize,
// which the map calls on an empty table.
template <class Node, class K, class HF>
class __HashChains {
public:
    HF __hashFun;
    size_t __count;
    PointerArray __buckets;  // one chain head a bucket, null when empty

    __HashChains() : __count(0) {}

    size_t bucketSize() const { return __buckets.size(); }

    size_t bucketIndex(const K& key) const {
        return static_cast<uint64_t>(static_cast<uint32_t>(__hashFun.hashKey(key))) %
               static_cast<uint64_t>(__buckets.size());
    }

    Node* head(size_t index) const { return static_cast<Node*>(__buckets.data()[index]); }

    Node* search(const K& key, size_t index) const {
        for (Node* n = head(index); n != NULL; n = n->next) {
            if (n->key == key) return n;
        }
        return NULL;
    }
    Node* search(const K& key) const { return search(key, bucketIndex(key)); }

    // New keys go to the head of their chain.
    void linkHead(Node* node, size_t index) {
        node->next = head(index);
        __buckets.data()[index] = node;
        ++__count;
    }

    // Takes the key's node out of its chain; NULL when absent.
    Node* unlink(const K& key) {
        size_t index = bucketIndex(key);
        Node* prev = NULL;
        for (Node* n = head(index); n != NULL; prev = n, n = n->next) {
            if (n->key == key) {
                if (prev == NULL)
                    __buckets.data()[index] = n->next;
                else
                    prev->next = n->next;
                --__count;
                return n;
            }
        }
        return NULL;
    }

    Node* firstFrom(size_t index) const {
        for (size_t size = __buckets.size(); index < size; ++index) {
            if (Node* n = head(index)) return n;
        }
        return NULL;
    }

    // The iteration step: along the chain, then to the next non-empty bucket, whose index
    // is found again from the key that is left.
    Node* advance(const Node* node) const {
        if (node->next != NULL) return node->next;
        return firstFrom(bucketIndex(node->key) + 1);
    }

    size_t chainLength(size_t index) const {
        size_t n = 0;
        for (Node* p = head(index); p != NULL; p = p->next) ++n;
        return n;
    }

    template <class Destroy>
    void clear(Destroy destroy) {
        void** slots = __buckets.data();
        for (size_t i = 0, size = __buckets.size(); i < size; ++i) {
            Node* n = static_cast<Node*>(slots[i]);
            while (n != NULL) {
                Node* following = n->next;
                destroy(n);
                n = following;
            }
            slots[i] = NULL;
        }
        __count = 0;
    }

    // Only on an empty table: every slot reads null afterwards.
    void resize(size_t bucketCount) {
        __buckets.resize(bucketCount);
        void** slots = __buckets.data();
        for (size_t i = 0; i < bucketCount; ++i) slots[i] = NULL;
    }
};

// A zeroed node of the map's source with an empty key and a new value built in place.
template <class Node>
Node* __newHashNode(const wchar_t* source, unsigned line) {
    using K = decltype(Node::key);
    using V = decltype(Node::value);
    Node* pNode = static_cast<Node*>(__nodeAlloc(sizeof(Node), source, line));
    ZRN_CHECK_AT(source, pNode != NULL, L"pNode != NULL");
    std::memset(static_cast<void*>(pNode), 0, sizeof(Node));
    ::new (static_cast<void*>(&pNode->key)) K();
    try {
        ::new (static_cast<void*>(&pNode->value)) V();
    } catch (...) {
        pNode->key.~K();
        __nodeFree(pNode, source, line);
        throw;
    }
    return pNode;
}

template <class Node>
void __freeHashNode(Node* node, const wchar_t* source, unsigned line) {
    using K = decltype(Node::key);
    using V = decltype(Node::value);
    node->key.~K();
    node->value.~V();
    __nodeFree(node, source, line);
}

template <class K, class V>
struct __HashNode {
    K key;
    V value;
    __HashNode* next;
};

// What every hash map does the same way: bucket table, search, insertion at the chain
// head, erase and clear. Derived gives the hooks __onCreate and __onDestroy, which see a
// node right after it is built and right before it is freed; Base is Object, or an
// Object that adds links of its own.
template <class Derived, class Node, class K, class V, class Traits, class Base>
class __HashTable : public Base {
public:
    using HashNode = Node;

    size_t size() const { return __chains.__count; }
    bool isEmpty() const { return __chains.__count == 0; }
    size_t bucketSize() const { return __chains.bucketSize(); }

    size_t sizeOfBucket(size_t _index) const {
        ZRN_CHECK_AT(Traits::SOURCE, _index < __chains.__buckets.size(),
                     L"_index < __buckets.size()");
        return __chains.chainLength(_index);
    }

    void initBuckets(size_t bucketHint) {
        clear();
        __chains.resize(ZRNGetNextPrimNumber(bucketHint));
    }

    bool lookup(const K& key, V& value) const {
        const HashNode* node = __chains.search(key);
        if (node == NULL) return false;
        value = node->value;
        return true;
    }

    V& operator[](const K& key) {
        size_t index = __chains.bucketIndex(key);
        HashNode* node = __chains.search(key, index);
        return (node != NULL ? node : __add(key, index))->value;
    }

    size_t erase(const K& key) {
        HashNode* node = __chains.unlink(key);
        if (node == NULL) return 0;
        destroyNode(node);
        return 1;
    }

    void clear() {
        __chains.clear([this](HashNode* node) { destroyNode(node); });
    }

    // Entries in the derived map's iteration order; the templates print their class name.
    virtual String toString() const override {
        if constexpr (!Traits::PRINTS) {
            return Object::toString();
        } else {
            const Derived* self = static_cast<const Derived*>(this);
            return __braceJoin(self->begin(), self->end(), [](StringBuilder& sb, const Node& n) {
                Traits::print(sb, n.key, n.value);
            });
        }
    }

protected:
    explicit __HashTable(size_t bucketHint) { __chains.resize(ZRNGetNextPrimNumber(bucketHint)); }
    // An empty table without buckets; the copy then takes the source's.
    __HashTable(const __HashTable& other) : Base(other) {}

    size_t bucketIndex(const K& key) const { return __chains.bucketIndex(key); }

    HashNode* createNode(const K& key) {
        HashNode* pNode = __newHashNode<HashNode>(Traits::SOURCE, __LINE__);
        static_cast<Derived*>(this)->__onCreate(pNode);
        pNode->key = key;
        return pNode;
    }

    void destroyNode(HashNode* node) {
        static_cast<Derived*>(this)->__onDestroy(node);
        __freeHashNode(node, Traits::SOURCE, __LINE__);
    }

    HashNode* __add(const K& key, size_t index) {
        HashNode* node = createNode(key);
        __chains.linkHead(node, index);
        return node;
    }

    __HashChains<HashNode, K, typename Traits::HF> __chains;
};

// Entry printers shared by the hash maps and the insertion-ordered hash maps.
struct __StringToStringEntry {
    static constexpr bool PRINTS = true;
    ZRN_EXPORT static void print(StringBuilder& sb, const String& key, const String& value);
};
struct __StringToPointerEntry {
    static constexpr bool PRINTS = true;
    ZRN_EXPORT static void print(StringBuilder& sb, const String& key, const void* value);
};
struct __NoEntryPrinter {
    static constexpr bool PRINTS = false;
    template <class K, class V>
    static void print(StringBuilder&, const K&, const V&) {}
};

}  // namespace ZRN_NS
