// Number text in plain decimal form, the one form read as a number; shared by the stand-in clients and
// the drivers.
#pragma once

#include <charconv>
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

// The significant digits of the shortest text in printf's %g form that reads back as the same value: 9
// at most for a float, 17 for a double. A whole number below 10^fixedBelow keeps the fixed form %g
// gives it (100, not 1e+02): its shortest digits padded with zeros, which is its exact value.
template <class F> int shortestDigits(F value, int fixedBelow) {
    char text[48];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    int digits = 0;
    const char* p = text;
    for (; p < r.ptr && *p != 'e'; p++)
        digits += *p >= '0' && *p <= '9';
    int exponent = 0;
    if (p < r.ptr)
        std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exponent);
    if (exponent >= digits && exponent < fixedBelow)
        return exponent + 1;
    return digits > 0 ? digits : 1;
}

// The text of a finite float or double every driver writes where a number becomes text: the shortest
// that reads back as the same value, in %g form whatever the locale (1.1, 0.30000000000000004, 1e+20,
// -0). Writes at most 32 bytes and returns their count.
template <class F> size_t shortestText(F value, char (&out)[32]) {
    const int digits = shortestDigits(value, sizeof(F) == 4 ? 8 : 16);
    const std::to_chars_result r = std::to_chars(out, out + sizeof out, (double)value, std::chars_format::general, digits);
    return (size_t)(r.ptr - out);
}

}  // namespace zrnPlatform
