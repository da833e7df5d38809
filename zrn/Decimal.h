// An exact decimal number carried as its text; no arithmetic, no validation.
#pragma once

#include "zrn/Config.h"
#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT Decimal {
public:
    // Grouped integer digits and up to four fraction digits.
    static const char* const FORMAT_STRING;

    Decimal() {}
    Decimal(const Decimal& other) : __text(other.__text) {}
    Decimal(const String& text) : __text(text) {}
    Decimal(int n) { *this = n; }
    Decimal(unsigned int n) { *this = n; }
    Decimal(long long n) { *this = n; }
    Decimal(unsigned long long n) { *this = n; }
    Decimal(long n) { *this = (long long)n; }
    Decimal(unsigned long n) { *this = (unsigned long long)n; }
    Decimal(float f) { *this = f; }
    Decimal(double d) { *this = d; }

    const Decimal& operator=(const Decimal& other);
    const Decimal& operator=(const String& text);
    const Decimal& operator=(int n);
    const Decimal& operator=(unsigned int n);
    const Decimal& operator=(long long n);
    const Decimal& operator=(unsigned long long n);
    const Decimal& operator=(long n) { return *this = (long long)n; }
    const Decimal& operator=(unsigned long n) { return *this = (unsigned long long)n; }
    const Decimal& operator=(float f);
    const Decimal& operator=(double d);

    // length -1 takes the text up to its NUL.
    void assign(const wchar_t* text, int length);

    String toString() const { return __text; }
    String toStringF(const char* format) const { return toStringF(*this, format); }
    static String toStringF(const Decimal& value, const char* format);

private:
    String __text;
};

}  // namespace ZRN_NS
