#define ZRN_SOURCE_FILE "zrn/__IoSupport"
#include "zrn/__IoSupport.h"
#include "zrn/Buffer.h"
#include <cerrno>
#include <cstring>
#include <cwchar>

namespace ZRN_NS {

// File names are bytes, read and written as UTF-8. A byte that is not part of a valid UTF-8 sequence
// stands in a name as U+DC00 + the byte (U+DC80..U+DCFF, which valid UTF-8 never yields), so any name
// the system gives comes back to the same bytes.
static const unsigned __ESCAPE_BASE = 0xDC00;

static bool __escaped_byte(unsigned c)
{
    return c >= __ESCAPE_BASE + 0x80 && c <= __ESCAPE_BASE + 0xFF;
}

ByteString __sys_path(const String& path)
{
    const wchar_t* src = path.data();
    const size_t length = path.length();
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned c = (unsigned)src[i];
        // A NUL would end the name early; other surrogates and values beyond Unicode have no bytes.
        if (c == 0 || c > 0x10FFFF || ((c & 0xFFFFF800u) == 0xD800 && !__escaped_byte(c)))
            throw ZRN_NEW IOException(path, (unsigned)EINVAL);
        n += __escaped_byte(c) ? 1 : c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    ByteBuffer* buf = __newBuffer<char>(n);
    unsigned char* out = (unsigned char*)buf->data();
    for (size_t i = 0; i < length; ++i) {
        const unsigned c = (unsigned)src[i];
        if (__escaped_byte(c)) {
            *out++ = (unsigned char)(c - __ESCAPE_BASE);
        } else if (c < 0x80) {
            *out++ = (unsigned char)c;
        } else if (c < 0x800) {
            *out++ = (unsigned char)(0xC0 | c >> 6);
            *out++ = (unsigned char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = (unsigned char)(0xE0 | c >> 12);
            *out++ = (unsigned char)(0x80 | (c >> 6 & 0x3F));
            *out++ = (unsigned char)(0x80 | (c & 0x3F));
        } else {
            *out++ = (unsigned char)(0xF0 | c >> 18);
            *out++ = (unsigned char)(0x80 | (c >> 12 & 0x3F));
            *out++ = (unsigned char)(0x80 | (c >> 6 & 0x3F));
            *out++ = (unsigned char)(0x80 | (c & 0x3F));
        }
    }
    *out = 0;
    buf->__dataLength = n;
    ByteString bytes(buf);
    buf->release();
    return bytes;
}

// The length of the valid UTF-8 sequence at p (at most n bytes) and its value; 0 when the bytes do not
// start one (a stray continuation byte, an overlong form, a surrogate, a value beyond Unicode, a cut).
static size_t __utf8_sequence(const unsigned char* p, size_t n, unsigned& value)
{
    const unsigned b = p[0];
    size_t length;
    unsigned min;
    if (b < 0x80) {
        value = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, min = 0x80, value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, min = 0x800, value = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, min = 0x10000, value = b & 0x07;
    } else {
        return 0;
    }
    if (length > n)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

String __from_sys(const char* name, size_t n)
{
    if (n == (size_t)-1)
        n = strlen(name);
    if (n == 0)
        return String();
    CharBuffer* buf = __newBuffer<wchar_t>(n);
    wchar_t* out = buf->data();
    const unsigned char* in = (const unsigned char*)name;
    size_t count = 0;
    for (size_t at = 0; at < n;) {
        unsigned value;
        size_t length = __utf8_sequence(in + at, n - at, value);
        if (length == 0) {
            value = __ESCAPE_BASE + in[at];
            length = 1;
        }
        out[count++] = (wchar_t)value;
        at += length;
    }
    out[count] = L'\0';
    buf->__dataLength = count;
    String s(buf);
    buf->release();
    return s;
}

} // namespace ZRN_NS
