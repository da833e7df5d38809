// A pair of strings, and the dynamic array of such pairs.
#pragma once

#include "zrn/ArrayCore.h"
#include "zrn/String.h"

namespace ZRN_NS {

// Two Strings held by value; only first takes part in the equality below.
struct ZRN_EXPORT StringString {
    String first;
    String second;

    StringString() {}
    StringString(const String& a, const String& b) : first(a), second(b) {}

    // Both texts quoted and joined by ", ", unescaped.
    String toString() const;
};

// Pairs are told apart by their first text alone.
inline bool operator==(const StringString& a, const StringString& b) { return a.first == b.first; }

template <>
struct __BytewiseRelocatable<StringString> : std::true_type {};

class StringStringArray;

// Tells __ArrayCore how to handle its elements: slots are built with placement new, set by
// assignment and ended by an explicit destructor call. They are compared by the operator== above,
// so by first alone, and printed through toString.
struct __StringStringArrayTraits {
    using Self = StringStringArray;
    using Arg = const StringString&;
    using Value = StringString;
    static constexpr bool PRINTS = true;
    static constexpr const wchar_t* SOURCE = L"zrn/__ARRAY/StringString";

    static void construct(StringString* p) { ::new (static_cast<void*>(p)) StringString(); }
    static void assign(StringString& slot, const StringString& value) { slot = value; }
    static void destroy(StringString& slot) { slot.~StringString(); }
    static bool equal(const StringString& a, const StringString& b) { return a == b; }
    static void print(StringBuilder& sb, const StringString& value) { sb += value.toString(); }
};

// The instantiation for StringString is defined in one place, not in each file that includes this
// header.
extern template class ZRN_EXPORT __ArrayCore<StringString, __StringStringArrayTraits>;

class ZRN_EXPORT StringStringArray : public __ArrayCore<StringString, __StringStringArrayTraits> {
public:
    explicit StringStringArray(size_t _size = 0) : __ArrayCore(_size) {}
    StringStringArray(const StringStringArray& other) : __ArrayCore(other) {}
    virtual ~StringStringArray();
    // Copies the elements through the assignment of __ArrayCore.
    const StringStringArray& operator=(const StringStringArray& other) {
        __ArrayCore::operator=(other);
        return *this;
    }
    const std::type_info& typeInfo() const override;
};

}  // namespace ZRN_NS
