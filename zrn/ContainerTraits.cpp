/*
 * Defines the exported print steps of the three named element kinds, each writing one value into a
 * StringBuilder for a container's text.
 */
#include "zrn/ContainerTraits.h"

namespace ZRN_NS {

void __StringElement::print(StringBuilder& sb, const String& value) {
    sb += L'"';
    sb += String::escape(value.data(), value.length(), String::EscapeDefault);
    sb += L'"';
}

void __ByteStringElement::print(StringBuilder& sb, const ByteString& value) {
    sb += L'"';
    sb += String::tryString(value, 8);
    sb += L'"';
}

void __PointerElement::print(StringBuilder& sb, const void* value) {
    sb.format(L"%p", value);
}

}  // namespace ZRN_NS
