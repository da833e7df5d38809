// Byte output: the base of every byte sink, with printf and binary << output.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "zrn/Config.h"
#include "zrn/Object.h"

namespace ZRN_NS {

class ByteString;
class ByteStringBuilder;

// The line-end marker: writes one LF and flushes.
struct __endl {};
extern ZRN_EXPORT const __endl endl;

class ZRN_EXPORT OutputStream : public Object {
public:
    virtual void close();
    virtual void flush();
    // Takes all n bytes or throws.
    virtual OutputStream& write(const void* data, size_t n) = 0;
    // Formats in a temporary buffer and writes it with one write; returns the count, negative on failure.
    virtual int vprintf(const char* format, va_list args);
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

};

// Text types write their bytes; numbers write their own bytes in machine (little-endian) order.
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, const char* text);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, const ByteString& text);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, const ByteStringBuilder& text);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, char value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, unsigned char value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, short value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, unsigned short value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, int value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, unsigned int value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, long value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, unsigned long value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, long long value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, unsigned long long value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, float value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, double value);
// The 10 bytes of the 80-bit value, then 6 zero bytes of padding.
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, long double value);
ZRN_EXPORT OutputStream& operator<<(OutputStream& out, const __endl&);
// Wide text has no byte form.
OutputStream& operator<<(OutputStream& out, const wchar_t* text) = delete;

}  // namespace ZRN_NS
