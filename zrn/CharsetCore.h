// Inline single-character UTF-8 routines shared by the decoders, the encoders and the locale coders.
// Internal to the core library.
#pragma once

#include <cstddef>
#include <cstring>
#include <langinfo.h>

#include "zrn/Config.h"

namespace ZRN_NS {
namespace charset {

// Decodes one UTF-8 sequence (forms of up to 6 bytes). Returns its length, -2 for an illegal
// sequence or -3 when the bytes end inside it. The length test comes before the continuation tests.
inline int utf8ToUcs(const unsigned char* in, size_t count, unsigned int* ucs) {
    unsigned int b0 = in[0];
    if (b0 < 0x80) {
        *ucs = b0;
        return 1;
    }
    int len;
    unsigned int value;
    unsigned int minSecond;  // lowest second byte that keeps the form shortest
    if (b0 < 0xC2) return -2;
    if (b0 < 0xE0) { len = 2; value = b0 & 0x1F; minSecond = 0x80; }
    else if (b0 < 0xF0) { len = 3; value = b0 & 0x0F; minSecond = b0 == 0xE0 ? 0xA0 : 0x80; }
    else if (b0 < 0xF8) { len = 4; value = b0 & 0x07; minSecond = b0 == 0xF0 ? 0x90 : 0x80; }
    else if (b0 < 0xFC) { len = 5; value = b0 & 0x03; minSecond = b0 == 0xF8 ? 0x88 : 0x80; }
    else if (b0 < 0xFE) { len = 6; value = b0 & 0x01; minSecond = b0 == 0xFC ? 0x84 : 0x80; }
    else return -2;
    if (count < (size_t)len) return -3;
    if (in[1] < minSecond || in[1] > 0xBF) return -2;
    for (int i = 1; i < len; ++i) {
        unsigned int b = in[i];
        if ((b & 0xC0) != 0x80) return -2;
        value = (value << 6) | (b & 0x3F);
    }
    *ucs = value;
    return len;
}

// Number of UTF-8 bytes for a value: 1..6, or -1 from 0x80000000 up.
inline int utf8Length(unsigned int ucs) {
    if (ucs < 0x80) return 1;
    if (ucs < 0x800) return 2;
    if (ucs < 0x10000) return 3;
    if (ucs < 0x200000) return 4;
    if (ucs < 0x4000000) return 5;
    if (ucs < 0x80000000u) return 6;
    return -1;
}

// Encodes one value in its UTF-8 form of utf8Length(ucs) bytes (the caller checked the room).
inline void utf8FromUcs(unsigned int ucs, int len, unsigned char* out) {
    static const unsigned char lead[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int i = len - 1; i > 0; --i) {
        out[i] = (unsigned char)(0x80 | (ucs & 0x3F));
        ucs >>= 6;
    }
    out[0] = (unsigned char)(lead[len] | ucs);
}

inline bool isSurrogate(unsigned int ucs) { return ucs >= 0xD800 && ucs <= 0xDFFF; }

// A value that wide text may hold as one character.
inline bool isScalar(unsigned int ucs) { return ucs <= 0x10FFFF && !isSurrogate(ucs); }

// The C locale's codeset is plain ASCII; file names and terminals are UTF-8, so convert as UTF-8.
inline bool localeIsAscii() {
    const char* cs = nl_langinfo(CODESET);
    return cs == nullptr || std::strcmp(cs, "ANSI_X3.4-1968") == 0 || std::strcmp(cs, "ASCII") == 0;
}

}  // namespace charset
}  // namespace ZRN_NS
