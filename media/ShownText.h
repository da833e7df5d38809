// Text that leaves the program (console, database) is valid Unicode: a surrogate (a file-name byte
// that is not UTF-8, a half pair from a library) shows as U+FFFD.
#pragma once

#include "zrn/CharsetEncoder.h"
#include "zrn/String.h"

using namespace ZRN_NS;

// The text with every surrogate replaced by U+FFFD.
String shownText(const String& text);

// The locale's encoder for the program's output: a surrogate, or a character the locale cannot
// encode, is written as U+FFFD (or '?' where even that has no form) instead of failing the write.
class ShownEncoder : public LocaleEncoder {
public:
    int encode(const wchar_t* in, size_t& inCount, unsigned char* out, size_t& outCount) override;
    const std::type_info& typeInfo() const override { return typeid(*this); }
};
