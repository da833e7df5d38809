// List<T>: the doubly linked list for element types without a family member.
// Its toString is Object's (the class name).
#pragma once

#include "zrn/ContainerTraits.h"
#include "zrn/ListCore.h"

namespace ZRN_NS {

template <class T>
struct __ListTTraits : __PlainElement<T> {
    static constexpr const wchar_t* SOURCE = L"zrn/__ListT-GCC";
};

template <class T>
class List : public __ListCore<T, __ListTTraits<T>> {
public:
    const std::type_info& typeInfo() const override { return typeid(List); }
};

}  // namespace ZRN_NS
