#define ZRN_SOURCE_FILE "media/ID3v2"
#include "media/ID3v2.h"

#include "media/TagBytes.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/LibMain.h"

#include <algorithm>

namespace {

// Every byte an upper-case letter or a digit.
bool __IS_UPPER(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9')))
            return false;
    return true;
}

// Every byte below 0x80, as in a syncsafe number.
bool __is_syncsafe(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 0x80)
            return false;
    return true;
}

// One pass over the frame chain with one size encoding; true when the chain ends exactly at the
// body end or on the zero filler. A syncsafe size has no byte of 0x80 or above.
bool __frame_chain_fits(int bits, size_t idLength, size_t headerSize, const unsigned char* begin, size_t length,
                        bool trace)
{
    size_t pos = 0;
    while (pos + headerSize < length && begin[pos] != 0) {
        const unsigned char* sizeField = begin + pos + idLength;
        if (!__IS_UPPER(begin + pos, idLength) || (bits == 7 && !__is_syncsafe(sizeField, idLength))) {
            if (trace)
                ZRN_TRACE(L"false\n");
            return false;
        }
        const uint32_t size = bits == 7 ? ID3v2::word7(sizeField, idLength) : ID3v2::word8(sizeField, idLength);
        if (trace)
            ZRN_TRACE(L"[%ls][%d]\n", Latin1Decoder::decode(reinterpret_cast<const char*>(begin + pos), idLength).data(),
                      (int)size);
        pos += headerSize + size;
    }
    if (pos > length || (pos < length && begin[pos] != 0)) {
        if (trace)
            ZRN_TRACE(L"false [%p][%p][%x]\n", (const void*)((uintptr_t)begin + pos),
                      (const void*)(begin + length), pos < length ? (unsigned)begin[pos] : 0u);
        return false;
    }
    return true;
}

// How the frame sizes of a tag body are written: 8 (plain big-endian), 7 (syncsafe), or 0 when
// neither reading walks the chain to its end. When both fit, the version's own encoding wins:
// syncsafe for version 4 (a plain reading of a syncsafe size of 128 or more can jump into the
// padding and lose the frames after it), plain before it. Version 4 tags that some writers made with
// plain sizes are read when the syncsafe walk fails.
int __find_frame_size_bits(int version, const unsigned char* begin, size_t length, bool trace)
{
    const size_t idLength = version > 2 ? 4 : 3;
    const size_t headerSize = version > 2 ? 10 : 6;
    const int first = version == 4 ? 7 : 8, second = version == 4 ? 8 : 7;
    if (__frame_chain_fits(first, idLength, headerSize, begin, length, trace))
        return first;
    if (__frame_chain_fits(second, idLength, headerSize, begin, length, trace))
        return second;
    return 0;
}

// Bytes of a text before its terminator: a zero 16-bit unit for the UTF-16 encodings (counted in whole
// units), a zero byte for the others; at most count.
size_t __decode_length__(int8_t encoding, const unsigned char* p, size_t count)
{
    ZRN_ASSERT(p != nullptr);
    if (encoding == 1 || encoding == 2) {
        for (size_t i = 0; i + 1 < count; i += 2)
            if (p[i] == 0 && p[i + 1] == 0)
                return i;
        return count;
    }
    const void* nul = std::memchr(p, 0, count);
    return nul ? (size_t)(static_cast<const unsigned char*>(nul) - p) : count;
}

size_t __skip_length__(int8_t encoding)
{
    return encoding == 1 || encoding == 2 ? 2 : 1;
}

// Three zero bytes (no language given, as some taggers write it).
bool __zero_language_code(const unsigned char* p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// Three letters of either case ("eng", "ENG", "XXX" for an unknown language), or three zero bytes.
bool __valid_language_code(const unsigned char* p)
{
    if (__zero_language_code(p))
        return true;
    for (int i = 0; i < 3; ++i)
        if (!((p[i] >= 'a' && p[i] <= 'z') || (p[i] >= 'A' && p[i] <= 'Z')))
            return false;
    return true;
}

// A read position inside one frame body; the position may pass the end by a terminator it did not find.
struct __BodyCursor {
    const unsigned char* body;
    size_t length;
    size_t p = 0;

    bool room() const { return p < length; }
    size_t left() const { return p < length ? length - p : 0; }

    int8_t byte() { return (int8_t)body[p++]; }

    // Text up to a zero byte, one character a byte, trimmed; skips the terminator.
    String latin1()
    {
        const size_t n = __decode_length__(0, body + p, left());
        String s = Latin1Decoder::decode(reinterpret_cast<const char*>(body + p), n).trim();
        p += n + 1;
        return s;
    }

    // Text in the frame's encoding up to its terminator, trimmed; skips the terminator.
    String encoded(int8_t encoding)
    {
        const size_t n = __decode_length__(encoding, body + p, left());
        String s = ID3v2Frame::decode(encoding, body + p, n).trim();
        p += n + __skip_length__(encoding);
        return s;
    }

    // The next n bytes, cut at the end of the body.
    ByteString bytes(size_t n)
    {
        n = std::min(n, left());
        ByteString b(reinterpret_cast<const char*>(body + p), n);
        p += n;
        return b;
    }

    ByteString rest() { return bytes(left()); }

    // A language code as COMM and USLT carry it. With `lead`, three other bytes in its place are taken
    // all the same (the fields after them start where they do after a code) and given there, one
    // character a byte, zero bytes left out; without it they stay for the next field. When fewer
    // bytes follow, nothing is taken; a frame that ends with the three bytes still has them.
    void language(String& code, String* lead = nullptr)
    {
        if (p + 3 > length)
            return;
        if (__valid_language_code(body + p)) {
            if (!__zero_language_code(body + p))
                code = Latin1Decoder::decode(reinterpret_cast<const char*>(body + p), 3).trim();
        } else if (lead) {
            char kept[3];
            size_t n = 0;
            for (size_t i = p; i < p + 3; ++i)
                if (body[i] != 0)
                    kept[n++] = (char)body[i];
            *lead = Latin1Decoder::decode(kept, n);
        } else {
            return;
        }
        p += 3;
    }

    // The description after a language: the bytes that stood in its place start it.
    String description(const String& lead, int8_t encoding)
    {
        if (!room())
            return String(lead).trim();
        return lead.isEmpty() ? encoded(encoding) : (lead + encoded(encoding)).trim();
    }
};

}  // namespace

// ---- ID3v2Frame

ID3v2Frame::ID3v2Frame(const ID3v2& tag) : __tag(tag), __size(0), __flags(0), __encoding(0), __type(0) {}

uint32_t ID3v2Frame::word(const unsigned char* bytes, size_t count) const
{
    return __tag.fsbits() == 7 ? ID3v2::word7(bytes, count) : ID3v2::word8(bytes, count);
}

size_t ID3v2Frame::read(const unsigned char* begin, const unsigned char* end)
{
    const size_t headerSize = __tag.version() == 2 ? 6 : 10;
    ZRN_ASSERT(begin + headerSize < end);
    const size_t available = (size_t)(end - begin);
    if (available <= headerSize)
        return available;
    if (headerSize == 6) {
        __id = Latin1Decoder::decode(reinterpret_cast<const char*>(begin), 3);
        __size = word(begin + 3, 3);
    } else {
        __id = Latin1Decoder::decode(reinterpret_cast<const char*>(begin), 4);
        __size = word(begin + 4, 4);
        __flags = (int16_t)(begin[8] * 256 + begin[9]);
    }
    // A size that claims more than the tag holds is cut at the tag's end.
    const unsigned char* body = begin + headerSize;
    size_t length = std::min<size_t>(__size, available - headerSize);
    // A version 4 frame may start with a 4-byte data-length indicator; the picture frame reads its own.
    if (__tag.version() == 4 && (__flags & 0x0001) && __id != L"APIC") {
        const size_t indicator = std::min<size_t>(4, length);
        body += indicator;
        length -= indicator;
    }
    // Version 4 unsynchronises frame by frame (the frame's flag, or the tag's for all frames).
    if (__tag.version() == 4 && ((__flags & 0x0002) || (__tag.flags() & 0x80))) {
        std::vector<unsigned char> plain(body, body + length);
        plain.resize(ID3v2::resynchronise(plain.data(), plain.size()));
        readBody(plain.data(), plain.size());
    } else {
        readBody(body, length);
    }
    return headerSize + __size;
}

void ID3v2Frame::readBody(const unsigned char* body, size_t length)
{
    __BodyCursor c{body, length};
    const bool hasBody = length > 0;
    if (__id == L"AENC" || __id == L"CRA" || __id == L"PRIV") {
        if (hasBody) {
            __url = c.latin1();
            if (c.room())
                __binary = c.rest();
        }
    } else if (__id == L"APIC") {
        uint32_t dataLength = 0;
        if (__flags & 0x0001) {
            if (c.left() >= 4)
                dataLength = word(body, 4);
            c.p = std::min<size_t>(4, length);
        }
        if (c.room())
            __encoding = c.byte();
        if (c.room())
            __url = c.latin1();
        if (c.room())
            __type = c.byte();
        if (c.room())
            __description = c.encoded(__encoding);
        if (c.room())
            __binary = dataLength != 0 ? c.bytes(dataLength) : c.rest();
    } else if (__id == L"COMM" || __id == L"COM") {
        if (hasBody) {
            __encoding = c.byte();
            String lead;
            c.language(__url, &lead);
            __description = c.description(lead, __encoding);
            if (c.room())
                __text = c.encoded(__encoding);
        }
    } else if (__id == L"GEOB" || __id == L"GEO") {
        if (hasBody) {
            __encoding = c.byte();
            if (c.room())
                __url = c.latin1();
            if (c.room())
                __text = c.encoded(__encoding);
            if (c.room())
                __description = c.encoded(__encoding);
            if (c.room())
                __binary = c.rest();
        }
    } else if (__id == L"PIC") {
        if (hasBody) {
            __encoding = c.byte();
            if (c.room()) {
                const ByteString format = c.bytes(3);
                __url = Latin1Decoder::decode(format.data(), format.length());
            }
            if (c.room())
                __type = c.byte();
            if (c.room())
                __description = c.encoded(__encoding);
            if (c.room())
                __binary = c.rest();
        }
    } else if (__id.startsWith(L"IPL") || __id[0] == L'T') {
        if (hasBody) {
            __encoding = c.byte();
            if (__id.startsWith(L"TXX") && c.room())
                __description = c.encoded(__encoding);
            if (c.room())
                __text = c.encoded(__encoding);
        }
    } else if (__id.startsWith(L"UFI")) {
        if (hasBody) {
            __url = c.latin1();
            if (c.room()) {
                const bool whole = c.left() <= 64;
                __binary = c.bytes(64);
                if (whole)
                    __text = String::tryString(__binary, __binary.length());
            }
        }
    } else if (__id[0] == L'U') {
        if (hasBody) {
            __encoding = c.byte();
            if (__id == L"USLT" || __id == L"ULT") {
                String lead;
                c.language(__url, &lead);
                __description = c.description(lead, __encoding);
            } else {
                c.language(__url);
            }
            if (c.room())
                __text = c.encoded(__encoding);
        }
    } else if (__id[0] == L'W') {
        if (__id.startsWith(L"WXX") && hasBody) {
            __encoding = c.byte();
            if (c.room())
                __description = c.encoded(__encoding);
        }
        if (c.room())
            __url = c.latin1();
    } else if (hasBody) {
        __binary = c.rest();
    }
}

String ID3v2Frame::decode(int8_t encoding, const unsigned char* bytes, size_t count)
{
    const char* p = reinterpret_cast<const char*>(bytes);
    try {
        switch (encoding) {
        case 3:
            return UTF8Decoder::decode(p, count);
        case 1: {
            // A byte-order mark alone is an empty text.
            if (count == 2 && bytes[0] == 0xFF)
                return String();
            UTF16Decoder decoder(CS_LITTLE_ENDIAN);
            return decoder.decode(p, count);
        }
        case 2: {
            if (count == 2 && bytes[0] == 0xFE)
                return String();
            UTF16Decoder decoder(CS_BIG_ENDIAN);
            return decoder.decode(p, count);
        }
        default:
            return Latin1Decoder::decode(p, count);
        }
    } catch (Exception* e) {
        e->destroy();
        return String();
    }
}

String ID3v2Frame::toString() const
{
    String s = __id + String::format(L" size[%d] flags[%x] encoding[%d] type[%d]", (int)__size, (int)__flags,
                                     (int)__encoding, (int)__type);
    if (!__url.isEmpty())
        s = s + String::format(L" url[%ls]", __url.data());
    if (!__description.isEmpty())
        s = s + String::format(L" description[%ls]", __description.data());
    if (!__text.isEmpty())
        s = s + String::format(L" text[%ls]", __text.data());
    if (!__binary.isEmpty())
        s = s + String::format(L" binary[%zd][%ls]", (ssize_t)__binary.length(),
                               String::tryString(__binary, 40).data());
    return s;
}

// ---- ID3v2

ID3v2::ID3v2() : __size(0), __fsbits(0)
{
    std::memset(__header, 0, sizeof __header);
}

ID3v2::~ID3v2()
{
    deleteFrames();
}

void ID3v2::deleteFrames()
{
    for (size_t i = 0; i < __frames.size(); ++i)
        static_cast<ID3v2Frame*>(__frames[i])->destroy();
    __frames.clear();
}

void ID3v2::clear()
{
    deleteFrames();
    std::memset(__header, 0, sizeof __header);
    __magic.clear();
    __size = 0;
    __fsbits = 0;
    __data.clear();
}

uint32_t ID3v2::word7(const unsigned char* bytes, size_t count)
{
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i)
        v = v << 7 | (bytes[i] & 0x7F);
    return v;
}

uint32_t ID3v2::word8(const unsigned char* bytes, size_t count)
{
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i)
        v = v << 8 | bytes[i];
    return v;
}

uint32_t ID3v2::skipExtendedHeader(const unsigned char* begin, const unsigned char* end) const
{
    ZRN_ASSERT(begin + 6 <= end);
    (void)end;
    if (version() <= 3)
        return 4 + word8(begin, 4);
    return word7(begin, 4);
}

size_t ID3v2::resynchronise(unsigned char* bytes, size_t count)
{
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
        bytes[out++] = bytes[i];
        if (bytes[i] == 0xFF && i + 1 < count && bytes[i + 1] == 0x00)
            ++i;
    }
    return out;
}

bool ID3v2::read(File& file, const unsigned char* _header)
{
    unsigned char header[HEADER_SIZE];
    if (_header) {
        std::memcpy(header, _header, HEADER_SIZE);
        file.seek(HEADER_SIZE, 0);
    } else {
        file.seek(0, 0);
        if (readFully(file, header, HEADER_SIZE) != HEADER_SIZE)
            return false;
    }
    // Versions 0 and 1 have no frame layout of their own: they are not taken as tags.
    if (!hasMagic(header, "ID3") || header[3] < 2 || header[3] > 4)
        return false;
    for (int i = 6; i < 10; ++i)
        if (header[i] >= 0x80)
            return false;
    clear();
    __magic = L"ID3";
    __size = word7(header + 6, 4);
    // A size beyond the file cannot be read whole; refuse it before allocating.
    if ((int64_t)__size > file.size() - (int64_t)HEADER_SIZE)
        return false;
    __data.resize(__size);
    if (readFully(file, __data.data(), __size) != __size) {
        __data.clear();
        return false;
    }
    std::memcpy(__header, header, HEADER_SIZE);
    // Up to version 3 the whole tag (extended header included) is unsynchronised at once.
    if (version() <= 3 && (flags() & 0x80))
        __data.resize(resynchronise(__data.data(), __data.size()));

    const unsigned char* body = __data.data();
    const size_t length = __data.size();
    size_t start = 0;
    if (flags() & 0x40)
        start = length >= 6 ? skipExtendedHeader(body, body + length) : length + 1;
    __fsbits = start <= length ? __find_frame_size_bits(version(), body + start, length - start, false) : 0;
    if (__fsbits == 0) {
        ZRN_TRACE(L"ID3v2 Invalid Frames [%ls]\n", file.path().data());
        if (start <= length)
            __find_frame_size_bits(version(), body + start, length - start, true);
        return false;
    }

    const size_t headerSize = version() <= 2 ? 6 : 10;
    size_t pos = start;
    while (pos + headerSize < length && body[pos] != 0) {
        if (body[pos] < 'A' || body[pos] > 'Z') {
            ZRN_TRACE(L"ID3v2 Frame Read Failed [%ls]\n", file.path().data());
            break;
        }
        ID3v2Frame* frame = ZRN_NEW ID3v2Frame(*this);
        size_t covered = 0;
        try {
            covered = frame->read(body + pos, body + length);
        } catch (Exception* e) {
            // The frame keeps what it had read; the walk cannot trust its size, so it ends here.
            e->destroy();
            __frames.add(frame);
            break;
        }
        __frames.add(frame);
        pos += covered;
    }
    return true;
}

String ID3v2::toString() const
{
    return String::format(L"%ls version[%d] revision[%d] flags[%x] size[%d] fsbits[%d]", __magic.data(),
                          (int)version(), (int)revision(), (int)flags(), (int)__size, __fsbits);
}
