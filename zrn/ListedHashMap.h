// The insertion-ordered hash-map family: ListedStringToStringMap, ListedStringToPointerMap,
// ListedStringToStringArrayMap and ListedByteStringToByteStringMap.
#pragma once

#include "zrn/ListedHashMapCore.h"
#include "zrn/StringArray.h"

namespace ZRN_NS {

// Gives put's value parameter type and its store step for values that are copied by plain
// assignment.
template <class V>
struct __AssignValue {
    using PutArg = const V&;
    static void assignValue(V& slot, const V& value) { slot = value; }
};

struct __ListedStringToStringMapTraits : __StringToStringEntry, __AssignValue<String> {
    using HF = HashFun<String>;
    static constexpr const wchar_t* SOURCE = L"zrn/__LISTED_HASHMAP/ListedStringToStringMap";
};

// The pointer map defines its own pair instead: put takes a reference to a const pointer, and
// assignValue strips the const to store it in the void* slot.
struct __ListedStringToPointerMapTraits : __StringToPointerEntry {
    using HF = HashFun<String>;
    using PutArg = const void*&;
    static constexpr const wchar_t* SOURCE = L"zrn/__LISTED_HASHMAP/ListedStringToPointerMap";
    static void assignValue(void*& slot, const void* value) { slot = const_cast<void*>(value); }
};

struct __ListedStringToStringArrayMapTraits : __AssignValue<StringArray> {
    using HF = HashFun<String>;
    static constexpr const wchar_t* SOURCE =
        L"zrn/__LISTED_HASHMAP/ListedStringToStringArrayMap";
    // PRINTS selects the print defined in ListedHashMap.cpp for this map's entries.
    static constexpr bool PRINTS = true;
    ZRN_EXPORT static void print(StringBuilder& sb, const String& key, const StringArray& value);
};

struct __ListedByteStringToByteStringMapTraits : __AssignValue<ByteString> {
    using HF = HashFun<ByteString>;
    static constexpr const wchar_t* SOURCE =
        L"zrn/__LISTED_HASHMAP/ListedByteStringToByteStringMap";
    // As for the array map, PRINTS routes entry printing to the print in ListedHashMap.cpp.
    static constexpr bool PRINTS = true;
    ZRN_EXPORT static void print(StringBuilder& sb, const ByteString& key,
                                 const ByteString& value);
};

extern template class ZRN_EXPORT
    __ListedHashMapCore<String, String, __ListedStringToStringMapTraits>;
extern template class ZRN_EXPORT
    __ListedHashMapCore<String, void*, __ListedStringToPointerMapTraits>;
extern template class ZRN_EXPORT
    __ListedHashMapCore<String, StringArray, __ListedStringToStringArrayMapTraits>;
extern template class ZRN_EXPORT
    __ListedHashMapCore<ByteString, ByteString, __ListedByteStringToByteStringMapTraits>;

// The inherited constructor takes a bucket hint, and the core declares no default constructor, so
// each map is built from a hint or copied from another map.
class ZRN_EXPORT ListedStringToStringMap
    : public __ListedHashMapCore<String, String, __ListedStringToStringMapTraits> {
public:
    using __ListedHashMapCore::__ListedHashMapCore;
    // Each map's typeInfo is defined in ListedHashMap.cpp and names the map's own class.
    const std::type_info& typeInfo() const override;
};

class ZRN_EXPORT ListedStringToPointerMap
    : public __ListedHashMapCore<String, void*, __ListedStringToPointerMapTraits> {
public:
    using __ListedHashMapCore::__ListedHashMapCore;
    const std::type_info& typeInfo() const override;
};

// Several values for one name, as query strings and forms carry them.
class ZRN_EXPORT ListedStringToStringArrayMap
    : public __ListedHashMapCore<String, StringArray, __ListedStringToStringArrayMapTraits> {
public:
    using __ListedHashMapCore::__ListedHashMapCore;
    const std::type_info& typeInfo() const override;
};

// Carries split connection strings: keys as the splitter stored them, values trimmed.
class ZRN_EXPORT ListedByteStringToByteStringMap
    : public __ListedHashMapCore<ByteString, ByteString,
                                 __ListedByteStringToByteStringMapTraits> {
public:
    using __ListedHashMapCore::__ListedHashMapCore;
    const std::type_info& typeInfo() const override;
};

}  // namespace ZRN_NS
