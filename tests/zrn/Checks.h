// Small helpers shared by the foundation tests.
#pragma once

#include <string>

#include "zrn/Exception.h"

namespace zrn_test {

inline std::wstring w(const ZRN_NS::String& s) { return std::wstring(s.data(), s.length()); }
inline std::string b(const ZRN_NS::ByteString& s) { return std::string(s.data(), s.length()); }

// Whether f fails a debug check (the AssertError is destroyed).
template <class F>
bool failsCheck(F f) {
    try {
        f();
    } catch (ZRN_NS::AssertError* e) {
        e->destroy();
        return true;
    }
    return false;
}

// The text of the AssertError that f raises, "" when it raises none.
template <class F>
std::wstring failedCheck(F f) {
    try {
        f();
    } catch (ZRN_NS::AssertError* e) {
        std::wstring text = w(e->toString());
        e->destroy();
        return text;
    }
    return L"";
}

// A debug check as its report names it: the expression text and the source.
inline std::wstring checkOf(const wchar_t* expression, const wchar_t* source) {
    return L"'" + std::wstring(expression) + L"', File " + source + L":";
}

}  // namespace zrn_test
