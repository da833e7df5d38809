// Dynamic array of byte strings, printed in printable form.
#pragma once

#include "zrn/ArrayCore.h"
#include "zrn/ContainerTraits.h"

namespace ZRN_NS {

// Forward-declared so the traits can name ByteStringArray as Self before the class is defined.
class ByteStringArray;

struct __ByteStringArrayTraits : __ByteStringElement {
    using Self = ByteStringArray;
    static constexpr const wchar_t* SOURCE = L"zrn/__ARRAY/ByteString";
};

// Declared extern, so the core's members are not instantiated here; they come from the single
// explicit instantiation in the family source.
extern template class ZRN_EXPORT __ArrayCore<ByteString, __ByteStringArrayTraits>;

class ZRN_EXPORT ByteStringArray : public __ArrayCore<ByteString, __ByteStringArrayTraits> {
public:
    explicit ByteStringArray(size_t _size = 0) : __ArrayCore(_size) {}
    ByteStringArray(const ByteStringArray& other) : __ArrayCore(other) {}
    virtual ~ByteStringArray();
    // Returns a const reference, so the result of an assignment cannot be modified further.
    const ByteStringArray& operator=(const ByteStringArray& other) {
        __ArrayCore::operator=(other);
        return *this;
    }
    const std::type_info& typeInfo() const override;
};

}  // namespace ZRN_NS
