/*
 * Defines the print functions of the two map traits that print entries, and compiles the four
 * insertion-ordered map cores and their typeInfo overrides once. Each print writes one entry into
 * the StringBuilder as a braced pair, the quoted key first and the value after it.
 */
#include "zrn/ListedHashMap.h"

namespace ZRN_NS {

void __ListedByteStringToByteStringMapTraits::print(StringBuilder& sb, const ByteString& key,
                                                    const ByteString& value) {
    // The key is converted over its full length, while the value is passed to tryString with 20 as
    // its second argument; both are printed through %ls.
    sb.format(L"{\"%ls\", %ls}", String::tryString(key, key.length()).data(),
              String::tryString(value, 20).data());
}

void __ListedStringToStringArrayMapTraits::print(StringBuilder& sb, const String& key,
                                                 const StringArray& value) {
    // The array value prints through its own toString, without quotes.
    sb.format(L"{\"%ls\", %ls}", key.data(), value.toString().data());
}

template class __ListedHashMapCore<String, String, __ListedStringToStringMapTraits>;
template class __ListedHashMapCore<String, void*, __ListedStringToPointerMapTraits>;
template class __ListedHashMapCore<String, StringArray, __ListedStringToStringArrayMapTraits>;
template class __ListedHashMapCore<ByteString, ByteString,
                                   __ListedByteStringToByteStringMapTraits>;

const std::type_info& ListedStringToStringMap::typeInfo() const {
    return typeid(ListedStringToStringMap);
}
const std::type_info& ListedStringToPointerMap::typeInfo() const {
    return typeid(ListedStringToPointerMap);
}
const std::type_info& ListedStringToStringArrayMap::typeInfo() const {
    return typeid(ListedStringToStringArrayMap);
}
const std::type_info& ListedByteStringToByteStringMap::typeInfo() const {
    return typeid(ListedByteStringToByteStringMap);
}

}  // namespace ZRN_NS
