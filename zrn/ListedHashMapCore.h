// The insertion-ordered hash map written once over key and value: the chains of the hash
// maps plus a circular order list through a sentinel, iterated like a list.
//
// Traits gives: HF, SOURCE, PutArg and assignValue (how put takes and stores the value),
// PRINTS and print(sb, key, value).
#pragma once

#include <typeinfo>

#include "zrn/ContainerTraits.h"
#include "zrn/HashChains.h"
#include "zrn/ListBase.h"

namespace ZRN_NS {

template <class K, class V>
struct __ListedEntry {
    K key;
    V value;
};

// Each node is an element of the order list through its NodeBase part; `next` here is
// the bucket chain, the order links are NodeBase::prev and NodeBase::next.
template <class K, class V>
struct __ListedHashNode : __ListedEntry<K, V>, NodeBase {
    __ListedHashNode* next;
};

template <class K, class V, class Traits>
using __ListedLinks = __LinkedObject<__NodeAccess<__ListedHashNode<K, V>, Traits>,
                                     __ConstNodeAccess<__ListedHashNode<K, V>, Traits>>;

template <class K, class V, class Traits>
class __ListedHashMapCore
    : public __HashTable<__ListedHashMapCore<K, V, Traits>, __ListedHashNode<K, V>, K, V, Traits,
                         __ListedLinks<K, V, Traits>> {
    using Links = __ListedLinks<K, V, Traits>;
    using Table = __HashTable<__ListedHashMapCore, __ListedHashNode<K, V>, K, V, Traits, Links>;
    friend Table;
    using Links::__pMasterNode;
    using Table::__chains;

public:
    using typename Table::HashNode;
    using typename Links::ConstIterator;
    using typename Links::Iterator;
    using typename Links::ReverseConstIterator;
    using typename Links::ReverseIterator;
    using Links::begin;
    using Links::end;

    class UpdateCallback {
    public:
        virtual ~UpdateCallback() {}
        virtual void onUpdate(HashNode& node) = 0;
    };

    explicit __ListedHashMapCore(size_t bucketHint) : Table(bucketHint) {}

    __ListedHashMapCore(const __ListedHashMapCore& other) : Table(other) { operator=(other); }

    virtual ~__ListedHashMapCore() { this->clear(); }

    // The copy takes other's bucket count and adds other's entries in their order.
    const __ListedHashMapCore& operator=(const __ListedHashMapCore& other) {
        if (&other == this) return *this;
        this->clear();
        __chains.resize(other.__chains.bucketSize());
        for (ConstIterator it = other.begin(); it != other.end(); ++it) {
            (*this)[(*it).key] = (*it).value;
        }
        return *this;
    }

    Iterator find(const K& key) { return Iterator(__linkOf(__chains.search(key))); }
    ConstIterator find(const K& key) const {
        return ConstIterator(__linkOf(__chains.search(key)));
    }

    // A present key keeps its place in the order; the callback sees the old value.
    void put(const K& key, typename Traits::PutArg value, UpdateCallback& callback) {
        size_t index = __chains.bucketIndex(key);
        HashNode* node = __chains.search(key, index);
        if (node != NULL)
            callback.onUpdate(*node);
        else
            node = this->__add(key, index);
        Traits::assignValue(node->value, value);
    }

private:
    // A new node goes last in the order; a freed one leaves it.
    void __onCreate(HashNode* node) { __linkBefore(node, __pMasterNode); }
    void __onDestroy(HashNode* node) { __unlink(node); }

    NodeBase* __linkOf(HashNode* node) const {
        return node == NULL ? __pMasterNode : static_cast<NodeBase*>(node);
    }
};

}  // namespace ZRN_NS
