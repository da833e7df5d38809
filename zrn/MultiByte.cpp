// Converts between UTF-8 byte text and String, and writes integers as digit text into caller
// buffers. Decoding and encoding go through UTF8Decoder and UTF8Encoder. The _nt forms catch their
// CharsetConvertException*, destroy it and return (size_t)-1 in its place. All eight integer
// functions share one template, which writes the digits in reverse and then swaps them into order.
#define ZRN_SOURCE_FILE "zrn/__strumbs"
#include "zrn/MultiByte.h"
#include "zrn/LibMain.h"

#include "zrn/CharsetEncoder.h"

namespace ZRN_NS {

String __mbstostr(const char* _mbs, size_t len) {
    ZRN_ASSERT(_mbs != NULL);
    return UTF8Decoder::decode(_mbs, len);
}

size_t __mbstostr_nt(const char* mbs, size_t len, String& out) {
    try {
        // When decoding throws, the assignment never runs, so out keeps whatever it held before
        // the call.
        out = __mbstostr(mbs, len);
    } catch (CharsetConvertException* e) {
        e->destroy();
        return (size_t)-1;
    }
    return out.length();
}

size_t __strtombs_nt(const String& s, char* mbs, size_t size) {
    UTF8Encoder encoder(false);
    if (mbs == NULL) {
        try {
            return encoder.getEncodedLength(s.data(), s.length());
        } catch (CharsetConvertException* e) {
            e->destroy();
            return (size_t)-1;
        }
    }
    // encode updates both counts in place, to the characters it took and the bytes it wrote; each
    // starts at its full amount.
    size_t inCount = s.length(), outCount = size;
    int code = encoder.encode(s.data(), inCount, (unsigned char*)mbs, outCount);
    // A step that stopped for lack of room is a failure too: the caller would get a cut text.
    if (code != CS_NO_ERROR || inCount != s.length()) return (size_t)-1;
    // The NUL goes in only when a byte is left over. A text that fills size exactly comes back
    // unterminated, so a caller that needs a C string passes one byte more.
    if (outCount < size) mbs[outCount] = '\0';
    return outCount;
}

namespace {

// Writes the digits of n (and a leading '-' when negative is set), then the NUL.
template <typename Char, typename Unsigned>
Char* unsignedToText(Unsigned n, Char* buf, unsigned radix, bool negative) {
    Char* p = buf;
    if (negative) {
        *p++ = (Char)'-';
        // Negating in the unsigned type gives the magnitude even for the most negative value:
        // INT_MIN is 0x80000000, and 0 - n stays 0x80000000, which prints as 2147483648.
        n = (Unsigned)(0 - n);
    }
    Char* first = p;
    // The do-while writes a single '0' for zero. Digits come out least significant first: 10 in
    // radix 10 gives '0','1', which the loop below turns into "10".
    do {
        unsigned digit = (unsigned)(n % radix);
        *p++ = (Char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
        n /= radix;
    } while (n != 0);
    *p = 0;
    for (Char* last = p - 1; first < last; ++first, --last) {
        Char c = *first;
        *first = *last;
        *last = c;
    }
    return buf;
}

}  // namespace

char* __int32toa(int n, char* buf, unsigned radix) {
    // The sign is used only in radix 10. In radix 16, -1 writes its bit pattern, "ffffffff".
    return unsignedToText(unsigned(n), buf, radix, radix == 10 && n < 0);
}
char* __uint32toa(unsigned n, char* buf, unsigned radix) { return unsignedToText(n, buf, radix, false); }
char* __int64toa(long long n, char* buf, unsigned radix) {
    return unsignedToText((unsigned long long)n, buf, radix, radix == 10 && n < 0);
}
char* __uint64toa(unsigned long long n, char* buf, unsigned radix) { return unsignedToText(n, buf, radix, false); }

wchar_t* __int32tow(int n, wchar_t* buf, unsigned radix) {
    return unsignedToText(unsigned(n), buf, radix, radix == 10 && n < 0);
}
wchar_t* __uint32tow(unsigned n, wchar_t* buf, unsigned radix) { return unsignedToText(n, buf, radix, false); }
wchar_t* __int64tow(long long n, wchar_t* buf, unsigned radix) {
    return unsignedToText((unsigned long long)n, buf, radix, radix == 10 && n < 0);
}
wchar_t* __uint64tow(unsigned long long n, wchar_t* buf, unsigned radix) {
    return unsignedToText(n, buf, radix, false);
}

}  // namespace ZRN_NS
