// Encodes wide text into UTF-8, UTF-16, UTF-32, ASCII, Latin-1 or the C locale's encoding, the
// inverse of the decoders. Each encoder supplies toMultiByte for one character or overrides the
// step encode. The step reports characters consumed, bytes written and a result code. The
// whole-text encode and getEncodedLength loop over that step and throw CharsetConvertException
// when the code is not CS_NO_ERROR, and the whole-text encode grows its buffer when room runs out.
// The UTF encoders write a byte-order mark once when __withBOM is set, tracked in __markWritten,
// while the locale encoder keeps an mbstate_t across steps.
#define ZRN_SOURCE_FILE "zrn/CharsetEncoder"
#include "zrn/CharsetEncoder.h"
#include "zrn/LibMain.h"

#include <climits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>
#include <cwchar>

#include "zrn/CharsetCore.h"

namespace ZRN_NS {

namespace {

// Writes a UTF byte-order mark when one is due. Returns the bytes written, or (size_t)-1 when the
// room cannot hold the mark yet (the step then does nothing).
size_t startMark(bool withBOM, bool& markWritten, const unsigned char* mark, size_t length, unsigned char* out,
                 size_t room) {
    // No mark is written when none is wanted or once this object has written one, so the mark goes
    // only in front of the first output that can hold all of it.
    if (!withBOM || markWritten) return 0;
    // A partial mark is never written: the caller reports zero progress, and a later call with
    // more room writes the mark whole.
    if (room < length) return (size_t)-1;
    std::memcpy(out, mark, length);
    markWritten = true;
    return length;
}

ByteString finishBuffer(ByteBuffer* buf, size_t produced) {
    buf->__dataLength = produced;
    buf->data()[produced] = '\0';
    ByteBuffer::shrink(buf);
    ByteString result(buf);
    buf->release();
    return result;
}

// Longest multi-byte form of one character in any encoding that the C library offers.
const size_t kMaxCharBytes = MB_LEN_MAX;

}  // namespace

CharsetEncoder::CharsetEncoder() {
#ifdef ZRN_DEBUG
    unsigned int uc = 0x31323334;
    ZRN_ASSERT(memcmp(&uc, "4321", sizeof(uc)) == 0);
#endif
}


int CharsetEncoder::encode(const wchar_t* _in, size_t& inCount, unsigned char* _out, size_t& outCount) {
    ZRN_ASSERT(_in != NULL && _out != NULL);
    size_t i = 0, o = 0;
    int n = 0;
    while (i < inCount && o < outCount) {
        n = toMultiByte((unsigned int)_in[i], _out + o, outCount - o);
        ZRN_ASSERT(n != 0);
        // n is the bytes written, -1 for a character the encoding cannot hold, or -2 when the room
        // left is too small; either negative value ends the step with that character unconsumed.
        if (n < 1) break;
        o += (size_t)n;
        ++i;
    }
    inCount = i;
    outCount = o;
    // Only -1 is an error. Running out of room is a partial success, and a loop that never ran
    // leaves n at 0.
    return n == -1 ? CS_ILLEGAL_UCS : CS_NO_ERROR;
}

ByteString CharsetEncoder::encode(const wchar_t* _wcs, size_t count) {
    ZRN_ASSERT(_wcs != NULL);
    const wchar_t* text = _wcs;
    if (count == (size_t)-1) count = std::wcslen(text);
    if (count == 0) return ByteString();
    // Six bytes a character and a byte-order mark hold every UTF form; an encoder that needs more
    // (a locale with long shift sequences) gets a larger buffer below, never a short result.
    ByteBuffer* buf = __newBuffer<char>(__addSize(__mulSize(count, 6), 4));
    size_t done = 0, produced = 0;
    for (;;) {
        size_t inCount = count - done, outCount = buf->__allocLength - produced;
        int code = encode(text + done, inCount, (unsigned char*)buf->data() + produced, outCount);
        size_t _outCount = produced + outCount;
        ZRN_ASSERT(buf->__allocLength >= _outCount);
        if (code != CS_NO_ERROR) {
            buf->release();
            throw ZRN_NEW CharsetConvertException(code);
        }
        // A step that stops early without an error has run out of room; the buffer is extended
        // below and the loop resumes at done.
        done += inCount;
        produced = _outCount;
        if (done == count) break;
        // Zero progress means failure only when there was room for the longest character. With
        // less room the step may just need more space, for example a UTF encoder whose mark does
        // not fit yet.
        if (inCount == 0 && outCount == 0 && buf->__allocLength - produced >= kMaxCharBytes) {
            // No progress with room for any character: the encoder cannot go on.
            buf->release();
            throw ZRN_NEW CharsetConvertException(CS_ILLEGAL_UCS);
        }
        // The buffer grows by room for every character left, plus one, at the longest form. For
        // example, if kMaxCharBytes were 16, 10 characters left would add 176 bytes.
        size_t want = __addSize(buf->__allocLength, __mulSize(count - done + 1, kMaxCharBytes));
        ByteBuffer::extend(buf, want);
        if (buf->__allocLength < want) {
            buf->release();
            __throwOutOfMemory();
        }
    }
    return finishBuffer(buf, produced);
}

ByteString CharsetEncoder::encode(const String& text) { return encode(text.data(), text.length()); }

size_t CharsetEncoder::getEncodedLength(const wchar_t* _wcs, size_t count) {
    ZRN_ASSERT(_wcs != NULL);
    const wchar_t* text = _wcs;
    if (count == (size_t)-1) count = std::wcslen(text);
    // Only the byte counts are kept, so the text is encoded in slices into 24 bytes of scratch
    // that are discarded.
    unsigned char scratch[24];
    size_t done = 0, total = 0;
    while (done < count) {
        size_t inCount = count - done, outCount = sizeof(scratch);
        // The loop runs on this object, so a mark counted here is marked as written, just as a
        // real encode would do.
        int code = encode(text + done, inCount, scratch, outCount);
        if (code != CS_NO_ERROR) throw ZRN_NEW CharsetConvertException(code);
        if (inCount == 0 && outCount == 0) throw ZRN_NEW CharsetConvertException(CS_ILLEGAL_UCS);
        done += inCount;
        total += outCount;
    }
    return total;
}

// ---------------------------------------------------------------------------------------------------------
// UTF-8

// Only scalar values: the decoder refuses a surrogate or a value above U+10FFFF, so their bytes
// could never be read back.
int UTF8Encoder::toMultiByte(unsigned int ucs, unsigned char* out, size_t room) {
    if (!charset::isScalar(ucs)) return -1;
    int len = charset::utf8Length(ucs);
    if (room < (size_t)len) return -2;
    charset::utf8FromUcs(ucs, len, out);
    return len;
}

namespace {

// Bytes of the UTF-8 forms of count characters; unencodable is set for a character that is not a
// scalar value (a surrogate, or a value above U+10FFFF).
size_t utf8EncodedLength(const wchar_t* w, size_t count, bool& unencodable) {
    // A character's length is 1 plus one for each threshold it exceeds: 0x7F, 0x7FF, 0xFFFF,
    // 0x1FFFFF and 0x3FFFFFF. For example, U+00E9 exceeds one threshold and takes 2 bytes; U+20AC
    // exceeds two and takes 3.
    size_t length = 0, i = 0;
    bool bad = false;
#ifdef __SSE2__
    // Unsigned comparisons through the signed ones: both sides biased by 0x80000000.
    const __m128i bias = _mm_set1_epi32((int)0x80000000u);
    const __m128i t1 = _mm_set1_epi32((int)(0x7Fu ^ 0x80000000u)), t2 = _mm_set1_epi32((int)(0x7FFu ^ 0x80000000u));
    const __m128i t3 = _mm_set1_epi32((int)(0xFFFFu ^ 0x80000000u)), t4 = _mm_set1_epi32((int)(0x1FFFFFu ^ 0x80000000u));
    const __m128i t5 = _mm_set1_epi32((int)(0x3FFFFFFu ^ 0x80000000u));
    const __m128i top = _mm_set1_epi32((int)(0x10FFFFu ^ 0x80000000u));
    // c & 0xFFFFF800 equals 0xD800 exactly for the surrogate range 0xD800..0xDFFF.
    const __m128i surrogateMask = _mm_set1_epi32((int)0xFFFFF800u), surrogate = _mm_set1_epi32(0xD800);
    __m128i badv = _mm_setzero_si128();
    while (count - i >= 4) {
        // Lanes count at most 5 a character: 32-bit lanes hold a block of 2^28 characters.
        size_t blockEnd = i + ((count - i) / 4 * 4 < ((size_t)1 << 28) ? (count - i) / 4 * 4 : ((size_t)1 << 28));
        // Each lane takes a quarter of a block, at most 2^26 characters adding at most 5 each,
        // which stays below 2^32.
        __m128i acc = _mm_setzero_si128();
        for (; i < blockEnd; i += 4) {
            __m128i c = _mm_loadu_si128((const __m128i*)(w + i));
            __m128i x = _mm_xor_si128(c, bias);
            badv = _mm_or_si128(badv, _mm_cmpgt_epi32(x, top));
            badv = _mm_or_si128(badv, _mm_cmpeq_epi32(_mm_and_si128(c, surrogateMask), surrogate));
            // A true comparison sets the lane to -1, so subtracting it adds one byte for each
            // threshold passed.
            acc = _mm_sub_epi32(acc, _mm_cmpgt_epi32(x, t1));
            acc = _mm_sub_epi32(acc, _mm_cmpgt_epi32(x, t2));
            acc = _mm_sub_epi32(acc, _mm_cmpgt_epi32(x, t3));
            acc = _mm_sub_epi32(acc, _mm_cmpgt_epi32(x, t4));
            acc = _mm_sub_epi32(acc, _mm_cmpgt_epi32(x, t5));
        }
        unsigned int lanes[4];
        _mm_storeu_si128((__m128i*)lanes, acc);
        length += (size_t)lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    bad = _mm_movemask_epi8(badv) != 0;
    length += i;  // the first byte of every character counted so far
#endif
    for (; i < count; ++i) {
        unsigned int c = (unsigned int)w[i];
        bad = bad || !charset::isScalar(c);
        length += 1 + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000) + (c >= 0x200000) + (c >= 0x4000000);
    }
    unencodable = bad;
    return length;
}

// The step loop for UTF-8 with a fast path for ASCII. Bounded: the room may run out.
template <bool Bounded>
inline int utf8EncodeRun(const wchar_t*& p, const wchar_t* end, unsigned char*& o, unsigned char* oend) {
    while (p < end && (!Bounded || o < oend)) {
        unsigned int ucs = (unsigned int)*p;
        if (ucs < 0x80) {
#ifdef __SSE2__
            // Eight ASCII characters at a time.
            while (end - p >= 8 && (!Bounded || oend - o >= 8)) {
                __m128i a = _mm_loadu_si128((const __m128i*)p);
                __m128i b = _mm_loadu_si128((const __m128i*)(p + 4));
                __m128i high = _mm_or_si128(a, b);
                // Shifting each lane right by 7 leaves zero only for values below 0x80, and the OR
                // of both loads tests all eight characters at once.
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(high, 7), _mm_setzero_si128())) != 0xFFFF) break;
                // With every value below 0x80, the signed pack to 16 bits and the unsigned pack to
                // 8 bits keep each value, and the low eight bytes hold the eight characters.
                __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
                _mm_storel_epi64((__m128i*)o, bytes);
                p += 8;
                o += 8;
            }
            // If the input has ended, the next character is not ASCII or the room is full, the
            // loop head dispatches again instead of running the single-byte copy below.
            if (p == end || (unsigned int)*p >= 0x80 || (Bounded && o == oend)) continue;
#endif
            *o++ = (unsigned char)*p++;
            continue;
        }
        // When the room is short, the two- and three-byte paths are skipped, and the general path
        // stops the run at its length check without consuming the character.
        if (ucs < 0x800 && (!Bounded || oend - o >= 2)) {
            o[0] = (unsigned char)(0xC0 | ucs >> 6);
            o[1] = (unsigned char)(0x80 | (ucs & 0x3F));
            o += 2;
            ++p;
            continue;
        }
        if (ucs >= 0x800 && ucs < 0x10000 && !charset::isSurrogate(ucs) && (!Bounded || oend - o >= 3)) {
            o[0] = (unsigned char)(0xE0 | ucs >> 12);
            o[1] = (unsigned char)(0x80 | (ucs >> 6 & 0x3F));
            o[2] = (unsigned char)(0x80 | (ucs & 0x3F));
            o += 3;
            ++p;
            continue;
        }
        // Surrogates and values above U+10FFFF end the run with CS_ILLEGAL_UCS, leaving p on that
        // character.
        if (!charset::isScalar(ucs)) return CS_ILLEGAL_UCS;
        int len = charset::utf8Length(ucs);
        if (Bounded && oend - o < len) break;
        charset::utf8FromUcs(ucs, len, o);
        o += len;
        ++p;
    }
    return CS_NO_ERROR;
}

}  // namespace

int UTF8Encoder::encode(const wchar_t* _in, size_t& inCount, unsigned char* _out, size_t& outCount) {
    ZRN_ASSERT(_in != NULL && _out != NULL);
    static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
    size_t m = startMark(__withBOM, __markWritten, mark, 3, _out, outCount);
    if (m == (size_t)-1) {
        // With too little room for the mark, nothing is consumed or written, and a later call with
        // more room starts over.
        inCount = outCount = 0;
        return CS_NO_ERROR;
    }
    const wchar_t* p = _in;
    unsigned char* o = _out + m;
    int code = utf8EncodeRun<true>(p, _in + inCount, o, _out + outCount);
    inCount = (size_t)(p - _in);
    outCount = (size_t)(o - _out);
    return code;
}

// The whole-text encode of the base with an exactly sized buffer: the length is known before the
// bytes are written, so large texts need no six-bytes-a-character buffer and no shrinking copy.
ByteString UTF8Encoder::encode(const wchar_t* _wcs, size_t count) {
    ZRN_ASSERT(_wcs != NULL);
    if (count == (size_t)-1) count = std::wcslen(_wcs);
    if (count == 0) return ByteString();
    // This overload never writes a byte-order mark, whatever __withBOM holds, and leaves
    // __markWritten unchanged.
    bool unencodable = false;
    size_t length = utf8EncodedLength(_wcs, count, unencodable);
    // Text with a character the decoder could not read back is refused before any buffer is
    // allocated.
    if (unencodable) throw ZRN_NEW CharsetConvertException(CS_ILLEGAL_UCS);
    ByteBuffer* buf = __newBuffer<char>(length);
    const wchar_t* p = _wcs;
    unsigned char* o = (unsigned char*)buf->data();
    utf8EncodeRun<false>(p, _wcs + count, o, o + length);
    return finishBuffer(buf, length);
}

ByteString UTF8Encoder::encode(const String& text) { return encode(text.data(), text.length()); }


// ---------------------------------------------------------------------------------------------------------
// UTF-16 and UTF-32

__UTFOrderedEncoder::__UTFOrderedEncoder(bool withBOM, int _byteOrder, size_t unitSize)
    : __unitSize(unitSize), __withBOM(withBOM), __bigEndian(_byteOrder == CS_BIG_ENDIAN) {
    ZRN_ASSERT(_byteOrder == CS_BIG_ENDIAN || _byteOrder == CS_LITTLE_ENDIAN);
    reset();
}

void __UTFOrderedEncoder::putUnit(unsigned char* p, unsigned int unit) const {
    // Byte k of the unit, counted from the least significant, goes to position k for little-endian
    // and to the mirrored position for big-endian. For example, 0xFEFF in two bytes is FE FF
    // big-endian and FF FE little-endian.
    for (size_t k = 0; k < __unitSize; ++k) p[__bigEndian ? __unitSize - 1 - k : k] = (unsigned char)(unit >> (8 * k));
}

int __UTFOrderedEncoder::encode(const wchar_t* _in, size_t& inCount, unsigned char* _out, size_t& outCount) {
    ZRN_ASSERT(_in != NULL && _out != NULL);
    const wchar_t* in = _in;
    unsigned char* out = _out;
    unsigned char mark[4];
    // The mark is built in the current byte order, so it tells a decoder which order follows.
    putUnit(mark, 0xFEFF);
    size_t m = startMark(__withBOM, __markWritten, mark, __unitSize, out, outCount);
    if (m == (size_t)-1) {
        inCount = outCount = 0;
        return CS_NO_ERROR;
    }
    size_t room = outCount - m;
    // The base step loop writes after the mark into the room left, and outCount then adds the
    // mark's bytes to what that loop wrote.
    int code = CharsetEncoder::encode(in, inCount, out + m, room);
    outCount = m + room;
    return code;
}

int UTF16Encoder::toMultiByte(unsigned int ucs, unsigned char* out, size_t room) {
    // U+FFFE is refused because UTF16Decoder reads it as a reversed mark and switches its byte
    // order. Surrogates and values above U+10FFFF have no UTF-16 form.
    if (ucs == 0xFFFE || charset::isSurrogate(ucs) || ucs > 0x10FFFF) return -1;
    if (ucs <= 0xFFFF) {
        if (room < 2) return -2;
        putUnit(out, ucs);
        return 2;
    }
    if (room < 4) return -2;
    // For example, U+1F600 minus 0x10000 is 0xF600, which gives the units 0xD800 + 0x3D = 0xD83D
    // and 0xDC00 + 0x200 = 0xDE00.
    ucs -= 0x10000;
    putUnit(out, 0xD800 + (ucs >> 10));
    putUnit(out + 2, 0xDC00 + (ucs & 0x3FF));
    return 4;
}

int UTF32Encoder::toMultiByte(unsigned int ucs, unsigned char* out, size_t room) {
    if (!charset::isScalar(ucs)) return -1;
    if (room < 4) return -2;
    putUnit(out, ucs);
    return 4;
}

// ---------------------------------------------------------------------------------------------------------
// ASCII and Latin-1

int AsciiEncoder::toMultiByte(unsigned int ucs, unsigned char* out, size_t) {
    // room is ignored, relying on the step loop calling only while at least one byte of room is
    // left.
    if (ucs >= 0x80) return -1;
    *out = (unsigned char)ucs;
    return 1;
}

ByteString AsciiEncoder::encode(const wchar_t* text, size_t count) {
    AsciiEncoder e;
    return e.CharsetEncoder::encode(text, count);
}

ByteString AsciiEncoder::encode(const String& text) { return encode(text.data(), text.length()); }


int Latin1Encoder::toMultiByte(unsigned int ucs, unsigned char* out, size_t) {
    if (ucs >= 0x100) return -1;
    *out = (unsigned char)ucs;
    return 1;
}


// ---------------------------------------------------------------------------------------------------------
// Locale

void LocaleEncoder::reset() { std::memset(&__state, 0, sizeof(__state)); }

int LocaleEncoder::toMultiByte(unsigned int, unsigned char*, size_t) {
    ZRN_ASSERT(false);
    return -1;
}

int LocaleEncoder::encode(const wchar_t* _in, size_t& inCount, unsigned char* _out, size_t& outCount) {
    ZRN_ASSERT(_in != NULL && _out != NULL);
    const wchar_t* in = _in;
    unsigned char* out = _out;
    const bool asUtf8 = charset::localeIsAscii();
    size_t i = 0, o = 0;
    int code = CS_NO_ERROR;
    while (i < inCount && o < outCount) {
        unsigned char scratch[kMaxCharBytes + 1];
        size_t n;
        // wcrtomb may change the shift state, so saving it first lets a refused or unfitting
        // character leave __state as it was.
        mbstate_t saved = __state;
        if (asUtf8) {
            unsigned int ucs = (unsigned int)in[i];
            // The UTF-8 branch refuses non-scalar values as UTF8Encoder does, and it writes no
            // mark.
            n = charset::isScalar(ucs) ? (size_t)charset::utf8Length(ucs) : (size_t)-1;
            if (n != (size_t)-1) charset::utf8FromUcs(ucs, (int)n, scratch);
        } else {
            n = std::wcrtomb((char*)scratch, in[i], &__state);
        }
        if (n == (size_t)-1) {
            __state = saved;
            code = CS_ILLEGAL_UCS;
            break;
        }
        // Output that is only partial still counts as success: the whole-text encode extends its
        // buffer and calls again with the same state.
        if (n > outCount - o) {
            // The character stays unconsumed; so does any shift it made in the state.
            __state = saved;
            break;
        }
        std::memcpy(out + o, scratch, n);
        o += n;
        ++i;
    }
    inCount = i;
    outCount = o;
    return code;
}

ByteString LocaleEncoder::encode(const wchar_t* text, size_t count) {
    // A fresh encoder is used for each call, so every call starts from the initial shift state.
    LocaleEncoder e;
    return e.CharsetEncoder::encode(text, count);
}

ByteString LocaleEncoder::encode(const String& text) { return encode(text.data(), text.length()); }


}  // namespace ZRN_NS
