// HashMap<K, V, HF>: the hash map for key and value types without a family member.
// Its toString is Object's (the class name).
#pragma once

#include "zrn/HashMapCore.h"

namespace ZRN_NS {

template <class HashF>
struct __HashMapTTraits : __NoEntryPrinter {
    using HF = HashF;
    static constexpr const wchar_t* SOURCE = L"zrn/__HashMapT-GCC";
};

template <class K, class V, class HF>
class HashMap : public __HashMapCore<K, V, __HashMapTTraits<HF>> {
public:
    explicit HashMap(size_t bucketHint) : __HashMapCore<K, V, __HashMapTTraits<HF>>(bucketHint) {}
    const std::type_info& typeInfo() const override { return typeid(HashMap); }
};

}  // namespace ZRN_NS
