// Dynamic array of the library's wide strings.
#pragma once

#include "zrn/ArrayCore.h"
#include "zrn/ContainerTraits.h"

namespace ZRN_NS {

// Declared ahead so the traits below can name it as Self.
class StringArray;

// Traits for the array core: element handling comes from __StringElement, Self names the concrete
// array, and SOURCE tags it.
struct __StringArrayTraits : __StringElement {
    using Self = StringArray;
    static constexpr const wchar_t* SOURCE = L"zrn/__ARRAY/String";
};

// The core for String elements is explicitly instantiated in another translation unit, so
// including files do not instantiate it again.
extern template class ZRN_EXPORT __ArrayCore<String, __StringArrayTraits>;

class ZRN_EXPORT StringArray : public __ArrayCore<String, __StringArrayTraits> {
public:
    explicit StringArray(size_t _size = 0) : __ArrayCore(_size) {}
    StringArray(const StringArray& other) : __ArrayCore(other) {}
    virtual ~StringArray();
    const StringArray& operator=(const StringArray& other) {
        __ArrayCore::operator=(other);
        return *this;
    }
    const std::type_info& typeInfo() const override;
};

}  // namespace ZRN_NS
