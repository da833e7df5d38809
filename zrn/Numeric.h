// Number <-> text conversions: radix and printf-style output, strict and lenient parsing.
#pragma once

#include "zrn/Config.h"
#include "zrn/String.h"

#include <cstddef>
#include <cstdint>

namespace ZRN_NS {

// Strict parsers throw NumericConvertException*; lenient ones return the default instead.
class ZRN_EXPORT Int32 {
public:
    // The constructor is implicit, so an int converts to Int32. The stored value serves only
    // toString(radix).
    Int32(int value) : __value(value) {}
    static String toString(int n, unsigned radix);
    static String toString(int n, const wchar_t* format);
    static ByteString toByteString(int n, unsigned radix);
    // Throws on a leading blank, on trailing characters, or on a value outside int. A leading '+'
    // or '-' is accepted.
    static int parse(const wchar_t* s, unsigned radix);
    // Runs the same checks, but returns defaultValue on any fault.
    static int parse(const wchar_t* s, unsigned radix, int defaultValue);
    String toString(unsigned radix) const { return toString(__value, radix); }
private:
    int __value;
};

class ZRN_EXPORT UInt32 {
public:
    UInt32(unsigned int value) : __value(value) {}
    static String toString(unsigned int n, unsigned radix);
    static String toString(unsigned int n, const wchar_t* format);
    static ByteString toByteString(unsigned int n, unsigned radix);
    // A leading '-' is accepted when the magnitude fits, so "-1" gives 4294967295.
    static unsigned int parse(const wchar_t* s, unsigned radix);
    static unsigned int parse(const wchar_t* s, unsigned radix, unsigned int defaultValue);
    String toString(unsigned radix) const { return toString(__value, radix); }
private:
    unsigned int __value;
};

class ZRN_EXPORT Int64 {
public:
    Int64(long long value) : __value(value) {}
    static String toString(long long n, unsigned radix);
    static String toString(long long n, const wchar_t* format);
    static ByteString toByteString(long long n, unsigned radix);
    // Range faults come only from the run time's own ERANGE, since the 64-bit parse already covers
    // the full width.
    static long long parse(const wchar_t* s, unsigned radix);
    static long long parse(const wchar_t* s, unsigned radix, long long defaultValue);
    String toString(unsigned radix) const { return toString(__value, radix); }
private:
    long long __value;
};

class ZRN_EXPORT UInt64 {
public:
    UInt64(unsigned long long value) : __value(value) {}
    static String toString(unsigned long long n, unsigned radix);
    static String toString(unsigned long long n, const wchar_t* format);
    static ByteString toByteString(unsigned long long n, unsigned radix);
    static unsigned long long parse(const wchar_t* s, unsigned radix);
    static unsigned long long parse(const wchar_t* s, unsigned radix, unsigned long long defaultValue);
    String toString(unsigned radix) const { return toString(__value, radix); }
private:
    unsigned long long __value;
};

class ZRN_EXPORT Single {
public:
    Single(float value) : __value(value) {}
    // A NULL format gives the shortest text that reads back as the same value. A format that is
    // given must not be empty.
    static String toString(float f, const wchar_t* format);
    static ByteString toByteString(float f, const char* format);
    // Text too small for any float parses to zero and is an Underflow; a subnormal result is kept.
    static float parse(const wchar_t* s);
    static float parse(const wchar_t* s, float defaultValue);
    // nullptr selects the shortest round-trip text.
    String toString() const { return toString(__value, nullptr); }
private:
    float __value;
};

class ZRN_EXPORT Double {
public:
    Double(double value) : __value(value) {}
    static String toString(double f, const wchar_t* format);
    static ByteString toByteString(double f, const char* format);
    static double parse(const wchar_t* s);
    static double parse(const wchar_t* s, double defaultValue);
    String toString() const { return toString(__value, nullptr); }
private:
    double __value;
};

// The 32-bit pair under their general names; everything forwards to Int32 / UInt32.
class ZRN_EXPORT Integer {
public:
    Integer(int value) : __value(value) {}
    static String toString(int n, unsigned radix) { return Int32::toString(n, radix); }
    static String toString(int n, const wchar_t* format) { return Int32::toString(n, format); }
    static int parse(const wchar_t* s, unsigned radix) { return Int32::parse(s, radix); }
    static int parse(const wchar_t* s, unsigned radix, int defaultValue) { return Int32::parse(s, radix, defaultValue); }
    String toString(unsigned radix) const { return Int32::toString(__value, radix); }
private:
    int __value;
};

class ZRN_EXPORT UInteger {
public:
    UInteger(unsigned int value) : __value(value) {}
    static String toString(unsigned int n, unsigned radix) { return UInt32::toString(n, radix); }
    static String toString(unsigned int n, const wchar_t* format) { return UInt32::toString(n, format); }
    static unsigned int parse(const wchar_t* s, unsigned radix) { return UInt32::parse(s, radix); }
    static unsigned int parse(const wchar_t* s, unsigned radix, unsigned int defaultValue) { return UInt32::parse(s, radix, defaultValue); }
    String toString(unsigned radix) const { return UInt32::toString(__value, radix); }
private:
    unsigned int __value;
};

} // namespace ZRN_NS
