// Dynamic array of untyped pointers; the pointed-to objects stay the caller's.
#pragma once

#include "zrn/ArrayCore.h"
#include "zrn/ContainerTraits.h"

namespace ZRN_NS {

class PointerArray;

struct __PointerArrayTraits : __PointerElement {
    using Self = PointerArray;
    static constexpr const wchar_t* SOURCE = L"zrn/__ARRAY/void*";
};

// Translation units that include this header use an explicit instantiation of the core made
// elsewhere, not one of their own.
extern template class ZRN_EXPORT __ArrayCore<void*, __PointerArrayTraits>;

class ZRN_EXPORT PointerArray : public __ArrayCore<void*, __PointerArrayTraits> {
public:
    // explicit keeps a size from converting to an array on its own; the default size makes an
    // empty one.
    explicit PointerArray(size_t _size = 0) : __ArrayCore(_size) {}
    PointerArray(const PointerArray& other) : __ArrayCore(other) {}
    virtual ~PointerArray();
    // Returns a const reference, so assignments chain but the result cannot be changed through it.
    const PointerArray& operator=(const PointerArray& other) {
        __ArrayCore::operator=(other);
        return *this;
    }
    const std::type_info& typeInfo() const override;
};

}  // namespace ZRN_NS
