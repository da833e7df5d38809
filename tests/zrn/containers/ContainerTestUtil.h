// Helpers shared by the container tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrn/Exception.h"
#include "zrn/String.h"

namespace ZRN_NS {

inline std::wstring W(const String& s) { return std::wstring(s.data(), s.length()); }
inline std::string B(const ByteString& s) { return std::string(s.data(), s.length()); }

// Runs f and expects the debug check with the given expression text (and, when given,
// the given source name) to fail in it.
template <class F>
void expectCheckFails(F f, const wchar_t* expression, const wchar_t* source = NULL) {
#ifdef ZRN_DEBUG
    try {
        f();
        ADD_FAILURE() << "no AssertError";
    } catch (AssertError* e) {
        std::wstring text = W(e->toString());
        EXPECT_NE(text.find(std::wstring(L"'") + expression + L"'"), std::wstring::npos)
            << std::string(text.begin(), text.end());
        if (source != NULL) {
            EXPECT_NE(text.find(std::wstring(L", File ") + source + L":"), std::wstring::npos)
                << std::string(text.begin(), text.end());
        }
        e->destroy();
    }
#else
    (void)f;
    (void)expression;
    (void)source;
#endif
}

}  // namespace ZRN_NS
