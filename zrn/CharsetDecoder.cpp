// Decodes byte text in UTF-8, UTF-16, UTF-32, ASCII, Latin-1 or the C locale's encoding into wide
// characters. Each decoder either supplies toWideChar for one character, which the base step
// decode drives, or overrides that step. The step reports the bytes consumed, the characters
// produced and a result code. The whole-text decode and getDecodedLength loop over the step and
// throw CharsetConvertException for any code but CS_NO_ERROR. Decoders carry state across steps (a
// mark seen, the byte order, the locale shift state), so one object follows one stream in order
// until reset.
#define ZRN_SOURCE_FILE "zrn/CharsetDecoder"
#include "zrn/CharsetDecoder.h"
#include "zrn/LibMain.h"

#include <cstring>
#include <cwchar>

#include "zrn/CharsetCore.h"

namespace ZRN_NS {

using charset::isScalar;

// ---------------------------------------------------------------------------------------------------------
// Whole-text helpers shared by every decoder.

namespace {

size_t byteCount(const char* bytes, size_t count) {
    // A count of (size_t)-1 means the text runs to its first NUL byte, which is not counted; any
    // other count is taken as given, so embedded NUL bytes are decoded like any other byte.
    return count == (size_t)-1 ? std::strlen(bytes) : count;
}

// Finishes a buffer that a step filled with `produced` characters.
String finishBuffer(CharBuffer* buf, size_t produced) {
    buf->__dataLength = produced;
    buf->data()[produced] = L'\0';
    CharBuffer::shrink(buf);
    String result(buf);
    buf->release();
    return result;
}

// Converts one step result of toWideChar into a step code.
int stepCode(int last) {
    // A positive result is the bytes used, so it means success. -1 is the non-scalar case that
    // decode sets itself, and -2 is an illegal sequence. -3 or less is input that ends early, even
    // after skipped marks. A loop that never ran leaves 0, which is also success.
    if (last >= 0) return CS_NO_ERROR;
    if (last == -2) return CS_ILLEGAL_SEQUENCE;
    if (last == -1) return CS_ILLEGAL_UCS2;
    return CS_SOURCE_FEW;
}

}  // namespace

CharsetConvertException::CharsetConvertException(int code) : Exception(nullptr), __code(code) {}

String CharsetConvertException::toString() const {
    switch (__code) {
    case CS_NO_ERROR: return String(L"No Error", (size_t)-1);
    case CS_ILLEGAL_UCS: return String(L"Illegal UCS value.. can't convert to multi-bytes", (size_t)-1);
    case CS_SOURCE_FEW: return String(L"Source multi bytes few", (size_t)-1);
    case CS_ILLEGAL_SEQUENCE: return String(L"Illegal bytes sequence", (size_t)-1);
    case CS_ILLEGAL_UCS2: return String(L"Can not convert UCS4 to UCS2", (size_t)-1);
    }
    ZRN_ASSERT_AT(L"zrn/CharsetEncoder", false);
    return String(L"Unknown error", (size_t)-1);
}


CharsetDecoder::CharsetDecoder() {
#ifdef ZRN_DEBUG
    // Debug builds check that the host stores the lowest byte of an int first, that is, that it is
    // little-endian.
    unsigned int uc = 0x31323334;
    ZRN_ASSERT(memcmp(&uc, "4321", sizeof(uc)) == 0);
#endif
}


int CharsetDecoder::decode(const unsigned char* _in, size_t& inCount, wchar_t* _out, size_t& outCount) {
    ZRN_ASSERT(_in != NULL && _out != NULL);
    const unsigned char* in = _in;
    wchar_t* out = _out;
    size_t i = 0, o = 0;
    int last = 0;
    while (i < inCount && o < outCount) {
        unsigned int ucs = 0;
        last = toWideChar(in + i, inCount - i, &ucs);
        // A result of 0 or below ends the step without advancing i, so the bytes of an incomplete
        // or illegal character stay unconsumed for the caller.
        if (last < 1) break;
        // Surrogates and values above U+10FFFF are refused here for every decoder and reported as
        // CS_ILLEGAL_UCS2 through last = -1.
        if (!isScalar(ucs)) {
            last = -1;
            break;
        }
        out[o++] = (wchar_t)ucs;
        // last includes any byte-order marks skipped before the character, so i moves past them as
        // well.
        i += (size_t)last;
    }
    inCount = i;
    outCount = o;
    return stepCode(last);
}

String CharsetDecoder::decode(const char* _mbs, size_t count) {
    ZRN_ASSERT(_mbs != NULL);
    const char* bytes = _mbs;
    count = byteCount(bytes, count);
    if (count == 0) return String();
    // No decoder yields more characters than bytes.
    CharBuffer* buf = __newBuffer<wchar_t>(count);
    size_t inCount = count, _outCount = count;
    // The output has room for count characters and each character takes at least one byte, so this
    // single step can stop before the end only with an error code.
    int code = decode((const unsigned char*)bytes, inCount, buf->data(), _outCount);
    ZRN_ASSERT(_outCount <= buf->__allocLength);
    if (code != CS_NO_ERROR) {
        buf->release();
        throw ZRN_NEW CharsetConvertException(code);
    }
    return finishBuffer(buf, _outCount);
}

String CharsetDecoder::decode(const ByteString& bytes) { return decode(bytes.data(), bytes.length()); }

size_t CharsetDecoder::getDecodedLength(const char* bytes, size_t count) {
    ZRN_ASSERT(bytes != NULL);
    count = byteCount(bytes, count);  // (size_t)-1 would otherwise read past the text
    wchar_t scratch[6];
    size_t done = 0, total = 0;
    while (done < count) {
        size_t inCount = count - done, outCount = 6;
        // The loop runs on this object, so a mark it meets sets hasBOM and, for UTF-16 and UTF-32,
        // may switch the byte order, just as a real decode would.
        int code = decode((const unsigned char*)bytes + done, inCount, scratch, outCount);
        if (code != CS_NO_ERROR) throw ZRN_NEW CharsetConvertException(code);
        if (inCount == 0 && outCount == 0) break;  // a decoder that cannot advance
        done += inCount;
        total += outCount;
    }
    return total;
}

// ---------------------------------------------------------------------------------------------------------
// UTF-8

namespace {

// One UTF-8 character; a byte-order mark before it is skipped (and noted) wherever it stands.
// Returns the bytes used, marks included, -2 for an illegal sequence or -3 when the bytes end early.
inline int utf8CharSkippingMarks(const unsigned char* in, size_t count, unsigned int* ucs, bool& hasBOM) {
    // skipped counts the three-byte marks passed so far and is added to every successful result,
    // so the caller advances past the marks and the character together.
    size_t skipped = 0;
    for (;;) {
        int n = charset::utf8ToUcs(in + skipped, count - skipped, ucs);
        if (n < 0) return n;
        if (n != 3 || *ucs != 0xFEFF) return (int)skipped + n;
        hasBOM = true;
        skipped += 3;
        // Marks at the very end with no character after them report input that ends early, so text
        // that ends with a mark gives CS_SOURCE_FEW.
        if (skipped == count) return -3;
    }
}

// The step loop of the base for UTF-8, with fast paths for ASCII runs and for well-formed two- and
// three-byte forms. Bounded: the output may fill up before the input ends.
template <bool Bounded>
inline int utf8Step(const unsigned char*& p, const unsigned char* end, wchar_t*& o, wchar_t* oend, bool& hasBOM) {
    // p and o are advanced in place, so after an early return they still point at the first
    // unconsumed byte and the next free slot, from which decode derives its counts. Each pass
    // writes one character or a counted run, so the o < oend test at the top also covers the two-
    // and three-byte paths.
    while (p < end && (!Bounded || o < oend)) {
        const unsigned int b0 = *p;
        if (b0 < 0x80) {
            // Eight bytes are tested at once: if no byte has its top bit set, all eight are ASCII
            // and are widened one for one.
            while (end - p >= 8 && (!Bounded || oend - o >= 8)) {
                unsigned long long w;
                std::memcpy(&w, p, 8);
                if (w & 0x8080808080808080ull) break;
                for (int k = 0; k < 8; ++k) o[k] = (wchar_t)p[k];
                p += 8;
                o += 8;
            }
            while (p < end && (!Bounded || o < oend) && *p < 0x80) *o++ = (wchar_t)*p++;
            continue;
        }
        const ptrdiff_t left = end - p;
        // The two-byte fast path takes leads C2..DF, which leaves out the overlong leads C0 and
        // C1. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        if (b0 >= 0xC2 && b0 < 0xE0 && left >= 2 && (p[1] & 0xC0) == 0x80) {
            *o++ = (wchar_t)((b0 & 0x1F) << 6 | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        // A lead of E0 needs a second byte of at least A0, which refuses overlong three-byte forms
        // of values below 0x800.
        if (b0 >= 0xE0 && b0 < 0xF0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
            (b0 != 0xE0 || p[1] >= 0xA0)) {
            unsigned int v = (b0 & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            // U+FEFF and surrogates go to the general path, which skips the mark or reports the
            // error.
            if (v != 0xFEFF && !charset::isSurrogate(v)) {
                *o++ = (wchar_t)v;
                p += 3;
                continue;
            }
        }
        unsigned int ucs = 0;
        int n = utf8CharSkippingMarks(p, (size_t)left, &ucs, hasBOM);
        if (n < 1) return n;
        if (!isScalar(ucs)) return -1;
        *o++ = (wchar_t)ucs;
        p += n;
    }
    return 0;
}

}  // namespace

int UTF8Decoder::toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) {
    return utf8CharSkippingMarks(in, count, ucs, __hasBOM);
}

int UTF8Decoder::decode(const unsigned char* _in, size_t& inCount, wchar_t* _out, size_t& outCount) {
    ZRN_ASSERT(_in != NULL && _out != NULL);
    const unsigned char* p = _in;
    wchar_t* o = _out;
    // Every character takes at least one byte: room for inCount characters cannot run out.
    int last = outCount >= inCount ? utf8Step<false>(p, _in + inCount, o, _out + outCount, __hasBOM)
                                   : utf8Step<true>(p, _in + inCount, o, _out + outCount, __hasBOM);
    inCount = (size_t)(p - _in);
    outCount = (size_t)(o - _out);
    return stepCode(last);
}

namespace {

// Bytes that start a character (all but 10xxxxxx): no UTF-8 text decodes to more characters.
size_t utf8LeadBytes(const unsigned char* p, size_t count) {
    // A continuation byte has the form 10xxxxxx. In each byte of w & ~(w << 1), bit 7 survives
    // only when bit 7 is set and bit 6 is clear, because the shift moves bit 6 into bit 7 and the
    // 0x80 mask drops bits carried across bytes. For example, C3 A9 has one continuation byte, so
    // 2 - 1 = 1 character.
    size_t continuation = 0, i = 0;
    for (; i + 8 <= count; i += 8) {
        unsigned long long w;
        std::memcpy(&w, p + i, 8);
        continuation += (size_t)__builtin_popcountll(w & ~(w << 1) & 0x8080808080808080ull);
    }
    for (; i < count; ++i) continuation += (p[i] & 0xC0) == 0x80;
    return count - continuation;
}

}  // namespace

// The whole-text decode of the base, with the buffer sized to the character count instead of the
// byte count, so large texts need no shrinking copy.
String UTF8Decoder::decode(const char* _mbs, size_t count) {
    ZRN_ASSERT(_mbs != NULL);
    count = byteCount(_mbs, count);
    if (count == 0) return String();
    const unsigned char* in = (const unsigned char*)_mbs;
    // Each character of valid text has exactly one lead byte, and a mark counts as a lead but
    // yields no character. So chars is never below the characters produced unless the text is not
    // valid UTF-8.
    size_t chars = utf8LeadBytes(in, count);
    // A fresh decoder is used because this overload is static, so every call starts with no mark
    // seen.
    UTF8Decoder d;
    CharBuffer* buf = __newBuffer<wchar_t>(chars);
    size_t inCount = count, outCount = chars;
    int code = d.decode(in, inCount, buf->data(), outCount);
    if (code == CS_NO_ERROR && inCount < count) {
        // Room ran out: only bytes that start no character are left, and the step names the fault.
        wchar_t scratch[1];
        size_t restIn = count - inCount, restOut = 1;
        code = d.decode(in + inCount, restIn, scratch, restOut);
        if (code == CS_NO_ERROR) code = CS_ILLEGAL_SEQUENCE;
    }
    if (code != CS_NO_ERROR) {
        buf->release();
        throw ZRN_NEW CharsetConvertException(code);
    }
    return finishBuffer(buf, outCount);
}

String UTF8Decoder::decode(const ByteString& bytes) { return decode(bytes.data(), bytes.length()); }


// ---------------------------------------------------------------------------------------------------------
// UTF-16 and UTF-32

__UTFOrderedDecoder::__UTFOrderedDecoder(int nDefaultByteOrder) : __defaultBigEndian(nDefaultByteOrder == CS_BIG_ENDIAN) {
    ZRN_ASSERT(nDefaultByteOrder == CS_LITTLE_ENDIAN || nDefaultByteOrder == CS_BIG_ENDIAN);
    reset();
}

unsigned int __UTFOrderedDecoder::unitAt(const unsigned char* p, size_t size) const {
    unsigned int unit = 0;
    // Bytes are taken most significant first: in order for big-endian, from the end for
    // little-endian. For example, bytes 3D D8 read little-endian give 0xD83D.
    for (size_t k = 0; k < size; ++k) unit = unit << 8 | p[__bigEndian ? k : size - 1 - k];
    return unit;
}

bool __UTFOrderedDecoder::skipMark(unsigned int unit, unsigned int mark, unsigned int reversed) {
    // Read in the current order, the mark appears as itself when the order is right and
    // byte-swapped when it is wrong. For example, a little-endian UTF-16 decoder reading FE FF
    // sees 0xFFFE and turns to big-endian.
    if (unit != mark && unit != reversed) return false;
    __hasBOM = true;
    if (unit == reversed) __bigEndian = !__bigEndian;  // a reversed mark switches the order anywhere
    return true;
}

int UTF16Decoder::toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) {
    int skipped = 0;
    for (;;) {
        // -3 - skipped keeps an incomplete result at -3 or below, so stepCode reports
        // CS_SOURCE_FEW whether or not marks came first; the caller then consumes neither the
        // marks nor the partial unit.
        if (count - (size_t)skipped < 2) return -3 - skipped;
        unsigned int unit = unitAt(in + skipped, 2);
        if (skipMark(unit, 0xFEFF, 0xFFFE)) {
            skipped += 2;
            continue;
        }
        if (unit < 0xD800 || unit > 0xDBFF) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) return -2;
            *ucs = unit;
            return skipped + 2;
        }
        if (count - (size_t)skipped < 4) return -3 - skipped;
        unsigned int low = unitAt(in + skipped + 2, 2);
        if (low < 0xDC00 || low > 0xDFFF) return -2;
        *ucs = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        return skipped + 4;
    }
}

int UTF32Decoder::toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) {
    int skipped = 0;
    for (;;) {
        if (count - (size_t)skipped < 4) return -3 - skipped;
        unsigned int unit = unitAt(in + skipped, 4);
        // The UTF-32 mark read in the wrong order is 0xFFFE0000, and it switches the order as for
        // UTF-16.
        if (skipMark(unit, 0x0000FEFF, 0xFFFE0000)) {
            skipped += 4;
            continue;
        }
        if (!isScalar(unit)) return -2;
        *ucs = unit;
        return skipped + 4;
    }
}

// ---------------------------------------------------------------------------------------------------------
// ASCII and Latin-1

namespace {

String widenBytes(const char* _mbs, size_t count) {
    ZRN_ASSERT(_mbs != NULL);
    const char* bytes = _mbs;
    count = byteCount(bytes, count);
    if (count == 0) return String();
    CharBuffer* buf = __newBuffer<wchar_t>(count);
    wchar_t* out = buf->data();
    // The cast through unsigned char maps bytes 0x80..0xFF to 128..255 instead of negative values.
    for (size_t i = 0; i < count; ++i) out[i] = (wchar_t)(unsigned char)bytes[i];
    buf->__dataLength = count;
    out[count] = L'\0';
    String result(buf);
    buf->release();
    return result;
}

}  // namespace

int AsciiDecoder::toWideChar(const unsigned char* in, size_t, unsigned int* ucs) {
    // Reads one byte and relies on the step loop calling only while a byte remains; bytes from
    // 0x80 up are illegal here.
    if (*in >= 0x80) return -2;
    *ucs = *in;
    return 1;
}

String AsciiDecoder::decode(const char* bytes, size_t count) { return widenBytes(bytes, count); }


int Latin1Decoder::toWideChar(const unsigned char* in, size_t, unsigned int* ucs) {
    *ucs = *in;
    return 1;
}

String Latin1Decoder::decode(const char* bytes, size_t count) { return widenBytes(bytes, count); }


// ---------------------------------------------------------------------------------------------------------
// Locale

void LocaleDecoder::reset() { std::memset(&__state, 0, sizeof(__state)); }

int LocaleDecoder::toWideChar(const unsigned char*, size_t, unsigned int*) {
    // decode is overridden in this class and does not call this step; reaching it asserts and
    // reports an illegal sequence.
    ZRN_ASSERT(false);
    return -2;
}

int LocaleDecoder::decode(const unsigned char* _in, size_t& inCount, wchar_t* _out, size_t& outCount) {
    ZRN_ASSERT(_in != NULL && _out != NULL);
    const unsigned char* in = _in;
    wchar_t* out = _out;
    size_t i = 0, o = 0;
    int code = CS_NO_ERROR;
    if (charset::localeIsAscii()) {
        // Plain UTF-8, without the byte-order-mark handling of UTF8Decoder.
        while (i < inCount && o < outCount) {
            unsigned int ucs = 0;
            int n = charset::utf8ToUcs(in + i, inCount - i, &ucs);
            if (n < 1) {
                // A negative result from utf8ToUcs is mapped as in the base step; a result of 0
                // stops the step without an error.
                code = stepCode(n);
                break;
            }
            if (!isScalar(ucs)) {
                code = CS_ILLEGAL_UCS2;
                break;
            }
            out[o++] = (wchar_t)ucs;
            i += (size_t)n;
        }
    } else {
        while (i < inCount && o < outCount) {
            // mbrtowc keeps the bytes of an incomplete character in the state; restore it so that
            // the caller, who gets those bytes back as unconsumed, can hand them in again.
            mbstate_t saved = __state;
            wchar_t wc = 0;
            size_t n = std::mbrtowc(&wc, (const char*)in + i, inCount - i, &__state);
            if (n == (size_t)-1) {
                __state = saved;
                code = CS_ILLEGAL_SEQUENCE;
                break;
            }
            if (n == (size_t)-2) {
                __state = saved;
                code = CS_SOURCE_FEW;
                break;
            }
            if (n == 0) n = 1;  // a NUL byte is the character U+0000
            // wc is stored as mbrtowc gives it, without the scalar check made in the UTF-8 branch.
            out[o++] = wc;
            i += n;
        }
    }
    inCount = i;
    outCount = o;
    return code;
}

String LocaleDecoder::decode(const char* bytes, size_t count) {
    // The decoder is fresh, with zeroed state. The qualified call reaches the base whole-text
    // decode, whose step calls still dispatch to this class's decode.
    LocaleDecoder d;
    return d.CharsetDecoder::decode(bytes, count);
}

String LocaleDecoder::decode(const ByteString& bytes) { return decode(bytes.data(), bytes.length()); }


}  // namespace ZRN_NS
