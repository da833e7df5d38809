// The hash-map family: StringToStringMap, StringToPointerMap and IntToPointerMap.
#pragma once

#include "zrn/HashMapCore.h"

namespace ZRN_NS {

// Traits supply the hash object HF and the SOURCE label that node allocation and ZRN_CHECK_AT
// report; PRINTS and print come from the inherited entry printer.
struct __StringToStringMapTraits : __StringToStringEntry {
    using HF = HashFun<String>;
    static constexpr const wchar_t* SOURCE = L"zrn/__HASHMAP/StringToStringMap";
};
struct __StringToPointerMapTraits : __StringToPointerEntry {
    using HF = HashFun<String>;
    static constexpr const wchar_t* SOURCE = L"zrn/__HASHMAP/StringToPointerMap";
};
// An int key has no shared entry printer, so this traits type declares PRINTS and print itself.
struct __IntToPointerMapTraits {
    using HF = HashFun<int>;
    static constexpr const wchar_t* SOURCE = L"zrn/__HASHMAP/IntToPointerMap";
    static constexpr bool PRINTS = true;
    ZRN_EXPORT static void print(StringBuilder& sb, int key, const void* value);
};

// These keep every including unit from instantiating the cores; HashMap.cpp instantiates and
// exports each one once.
extern template class ZRN_EXPORT __HashMapCore<String, String, __StringToStringMapTraits>;
extern template class ZRN_EXPORT __HashMapCore<String, void*, __StringToPointerMapTraits>;
extern template class ZRN_EXPORT __HashMapCore<int, void*, __IntToPointerMapTraits>;

// It inherits the bucketHint constructor, and typeInfo reports this concrete class rather than the
// core template.
class ZRN_EXPORT StringToStringMap
    : public __HashMapCore<String, String, __StringToStringMapTraits> {
public:
    using __HashMapCore::__HashMapCore;
    const std::type_info& typeInfo() const override;
};

class ZRN_EXPORT StringToPointerMap
    : public __HashMapCore<String, void*, __StringToPointerMapTraits> {
public:
    using __HashMapCore::__HashMapCore;
    const std::type_info& typeInfo() const override;
};

class ZRN_EXPORT IntToPointerMap : public __HashMapCore<int, void*, __IntToPointerMapTraits> {
public:
    using __HashMapCore::__HashMapCore;
    const std::type_info& typeInfo() const override;
};

}  // namespace ZRN_NS
