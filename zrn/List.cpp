/*
 * Compiles the one shared copy of each list core instantiation, plus typeInfo overrides that
 * report each list class's own type instead of the core's.
 */
#include "zrn/List.h"

namespace ZRN_NS {

template class __ListCore<String, __StringListTraits>;
template class __ListCore<ByteString, __ByteStringListTraits>;
template class __ListCore<void*, __PointerListTraits>;

const std::type_info& StringList::typeInfo() const { return typeid(StringList); }
const std::type_info& ByteStringList::typeInfo() const { return typeid(ByteStringList); }
const std::type_info& PointerList::typeInfo() const { return typeid(PointerList); }

}  // namespace ZRN_NS
