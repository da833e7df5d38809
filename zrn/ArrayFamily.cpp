// The array family, instantiated once per element type.
#include "zrn/ByteStringArray.h"
#include "zrn/PointerArray.h"
#include "zrn/StringArray.h"
#include "zrn/StringStringArray.h"

namespace ZRN_NS {

// Explicit instantiations compile each core's members in this file once; the family headers
// declare them extern, as ByteStringArray.h shows, so users link to these copies.
template class __ArrayCore<String, __StringArrayTraits>;
template class __ArrayCore<ByteString, __ByteStringArrayTraits>;
template class __ArrayCore<void*, __PointerArrayTraits>;
template class __ArrayCore<StringString, __StringStringArrayTraits>;

// The destructors and typeInfo are defined here rather than inline, so each class's virtual
// members have one home in this file.
StringArray::~StringArray() {}
ByteStringArray::~ByteStringArray() {}
PointerArray::~PointerArray() {}
StringStringArray::~StringStringArray() {}

const std::type_info& StringArray::typeInfo() const { return typeid(StringArray); }
const std::type_info& ByteStringArray::typeInfo() const { return typeid(ByteStringArray); }
const std::type_info& PointerArray::typeInfo() const { return typeid(PointerArray); }
const std::type_info& StringStringArray::typeInfo() const { return typeid(StringStringArray); }

// Both halves are wrapped in double quotes and joined by a comma and space, e.g. "a", "b". Quotes
// inside a half are not escaped.
String StringString::toString() const { return L"\"" + first + L"\", \"" + second + L"\""; }

}  // namespace ZRN_NS
