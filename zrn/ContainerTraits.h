// What the container cores need of an element type: how to build, store, destroy,
// compare and print one. The family members use the three named element kinds; the
// templates use __PlainElement<T>, which prints nothing (their toString is Object's).
#pragma once

#include <new>

#include "zrn/String.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

template <class T>
struct __PlainElement {
    using Arg = const T&;
    using ConstRef = const T&;
    using Value = T;
    static constexpr bool PRINTS = false;

    static void construct(T* p) { ::new (static_cast<void*>(p)) T(); }
    static void assign(T& slot, const T& value) { slot = value; }
    static void destroy(T& slot) { slot.~T(); }
    static bool equal(const T& a, const T& b) { return a == b; }
    static void print(StringBuilder&, const T&) {}
};

// Quoted and escaped with the default flags.
struct __StringElement : __PlainElement<String> {
    static constexpr bool PRINTS = true;
    ZRN_EXPORT static void print(StringBuilder& sb, const String& value);
};

// Quoted, at most 8 bytes shown in printable form.
struct __ByteStringElement : __PlainElement<ByteString> {
    static constexpr bool PRINTS = true;
    ZRN_EXPORT static void print(StringBuilder& sb, const ByteString& value);
};

// Untyped pointers: taken as const void*, stored, compared and printed as the value.
struct __PointerElement {
    using Arg = const void*;
    using ConstRef = void*;
    using Value = void*;
    static constexpr bool PRINTS = true;

    static void construct(void** p) { *p = NULL; }
    static void assign(void*& slot, const void* value) { slot = const_cast<void*>(value); }
    static void destroy(void*&) {}
    static bool equal(const void* a, const void* b) { return a == b; }
    ZRN_EXPORT static void print(StringBuilder& sb, const void* value);
};

// Every container's text: "{" + items joined by ", " + "}".
template <class It, class Print>
String __braceJoin(It first, It last, Print print) {
    StringBuilder sb;
    sb += L'{';
    for (bool more = false; first != last; ++first, more = true) {
        if (more) sb += L", ";
        print(sb, *first);
    }
    sb += L'}';
    return sb.toString();
}

}  // namespace ZRN_NS
