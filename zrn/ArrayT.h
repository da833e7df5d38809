// Array<T>: the dynamic array for element types without a family member.
// Its toString is Object's (the class name).
#pragma once

#include "zrn/ArrayCore.h"
#include "zrn/ContainerTraits.h"

namespace ZRN_NS {

template <class T>
class Array;

template <class T>
struct __ArrayTTraits : __PlainElement<T> {
    using Self = Array<T>;
    static constexpr const wchar_t* SOURCE = L"zrn/ArrayT";
};

template <class T>
class Array : public __ArrayCore<T, __ArrayTTraits<T>> {
public:
    Array(size_t size = 0) : __ArrayCore<T, __ArrayTTraits<T>>(size) {}
    const std::type_info& typeInfo() const override { return typeid(Array); }
};

}  // namespace ZRN_NS
