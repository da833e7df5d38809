// The list family: StringList, ByteStringList and PointerList.
#pragma once

#include "zrn/ContainerTraits.h"
#include "zrn/ListCore.h"

namespace ZRN_NS {

// Each traits struct adds to its element kind the SOURCE tag that the core passes to its checks
// and node allocations, so a failure names the list family it came from.
struct __StringListTraits : __StringElement {
    static constexpr const wchar_t* SOURCE = L"zrn/__LIST/String";
};
struct __ByteStringListTraits : __ByteStringElement {
    static constexpr const wchar_t* SOURCE = L"zrn/__LIST/ByteString";
};
struct __PointerListTraits : __PointerElement {
    static constexpr const wchar_t* SOURCE = L"zrn/__LIST/void*";
};

extern template class ZRN_EXPORT __ListCore<String, __StringListTraits>;
extern template class ZRN_EXPORT __ListCore<ByteString, __ByteStringListTraits>;
extern template class ZRN_EXPORT __ListCore<void*, __PointerListTraits>;

// The three classes add nothing to the core but their own typeInfo, defined in List.cpp.
class ZRN_EXPORT StringList : public __ListCore<String, __StringListTraits> {
public:
    const std::type_info& typeInfo() const override;
};

class ZRN_EXPORT ByteStringList : public __ListCore<ByteString, __ByteStringListTraits> {
public:
    const std::type_info& typeInfo() const override;
};

class ZRN_EXPORT PointerList : public __ListCore<void*, __PointerListTraits> {
public:
    const std::type_info& typeInfo() const override;
};

}  // namespace ZRN_NS
