// Number text in plain decimal form, the one form read as a number; shared by the stand-in clients and
// the drivers.
#pragma once

#include <cstddef>

namespace zrnPlatform {

// A sign, digits with at most one point among or around them, and an exponent of decimal digits.
// Hexadecimal ("0x10"), "nan" and "inf" are no such text.
inline bool isDecimalNumberText(const char* text, size_t n) {
    auto digit = [&](size_t i) { return i < n && text[i] >= '0' && text[i] <= '9'; };
    size_t i = n > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    size_t digits = 0;
    for (; digit(i); ++i)
        ++digits;
    if (i < n && text[i] == '.') {
        for (++i; digit(i); ++i)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '-' || text[i] == '+'))
            ++i;
        const size_t start = i;
        while (digit(i))
            ++i;
        if (i == start)
            return false;
    }
    return i == n;
}

}  // namespace zrnPlatform
