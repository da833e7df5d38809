// Decoders from external byte encodings to wide text, and the result codes shared with the encoders.
#pragma once

#include <cwchar>
#include <cstddef>

#include "zrn/Config.h"
#include "zrn/Exception.h"
#include "zrn/String.h"

namespace ZRN_NS {

// Result codes of one conversion step.
enum {
    CS_NO_ERROR = 0,          // success, possibly partial (output full or input used up)
    CS_ILLEGAL_UCS = 1,       // the target encoding cannot represent a character (encoders)
    CS_SOURCE_FEW = 2,        // the input ends inside a multi-byte sequence
    CS_ILLEGAL_SEQUENCE = 3,  // bytes that are not valid in the source encoding
    CS_ILLEGAL_UCS2 = 4       // a surrogate value or a value above U+10FFFF
};

// Byte orders of the UTF-16 and UTF-32 coders.
enum { CS_LITTLE_ENDIAN = 1234, CS_BIG_ENDIAN = 4321 };

class ZRN_EXPORT CharsetConvertException : public Exception {
public:
    explicit CharsetConvertException(int code);
    int code() const { return __code; }
    String toString() const override;

private:
    int __code;
};

class ZRN_EXPORT CharsetDecoder : public Object {
public:
    // One step: inCount/outCount hold the room on entry and what was consumed/produced on return.
    virtual int decode(const unsigned char* in, size_t& inCount, wchar_t* out, size_t& outCount);

    // Whole text; count (size_t)-1 means up to the first NUL byte. Throws CharsetConvertException*.
    String decode(const char* bytes, size_t count);
    String decode(const ByteString& bytes);
    size_t getDecodedLength(const char* bytes, size_t count);


protected:
    CharsetDecoder();
    // Decodes one character: bytes used (skipped marks included), -2 illegal, -3 or less incomplete.
    virtual int toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) = 0;
};

class ZRN_EXPORT UTF8Decoder : public CharsetDecoder {
public:
    UTF8Decoder() { reset(); }

    int decode(const unsigned char* in, size_t& inCount, wchar_t* out, size_t& outCount) override;
    static String decode(const char* bytes, size_t count);
    static String decode(const ByteString& bytes);

    void reset() { __hasBOM = false; }
    bool hasBOM() const { return __hasBOM; }
    static size_t maxOutCount(size_t n) { return n; }


protected:
    int toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) override;

private:
    bool __hasBOM;
};

// The byte-order state shared by the UTF-16 and UTF-32 decoders.
class ZRN_EXPORT __UTFOrderedDecoder : public CharsetDecoder {
public:
    using CharsetDecoder::decode;

    void reset() { __hasBOM = false; __bigEndian = __defaultBigEndian; }
    bool hasBOM() const { return __hasBOM; }
    int byteOrder() const { return __bigEndian ? CS_BIG_ENDIAN : CS_LITTLE_ENDIAN; }
    bool byteOrderChanged() const { return __bigEndian != __defaultBigEndian; }

protected:
    explicit __UTFOrderedDecoder(int defaultByteOrder);
    // Reads one unit of 2 or 4 bytes in the current order.
    unsigned int unitAt(const unsigned char* p, size_t size) const;
    // Skips a byte-order mark at p (switching the order for a reversed one); false when there is none.
    bool skipMark(unsigned int unit, unsigned int mark, unsigned int reversed);

private:
    bool __hasBOM;
    bool __bigEndian;
    bool __defaultBigEndian;
};

class ZRN_EXPORT UTF16Decoder : public __UTFOrderedDecoder {
public:
    explicit UTF16Decoder(int defaultByteOrder) : __UTFOrderedDecoder(defaultByteOrder) {}

protected:
    int toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) override;
};

class ZRN_EXPORT UTF32Decoder : public __UTFOrderedDecoder {
public:
    explicit UTF32Decoder(int defaultByteOrder) : __UTFOrderedDecoder(defaultByteOrder) {}

protected:
    int toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) override;
};

class ZRN_EXPORT AsciiDecoder : public CharsetDecoder {
public:
    using CharsetDecoder::decode;
    AsciiDecoder() {}
    // Widens every byte, 0x80..0xFF included; never fails.
    static String decode(const char* bytes, size_t count);


protected:
    int toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) override;
};

class ZRN_EXPORT Latin1Decoder : public CharsetDecoder {
public:
    using CharsetDecoder::decode;
    Latin1Decoder() {}
    static String decode(const char* bytes, size_t count);


protected:
    int toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) override;
};

// The C library's current LC_CTYPE; a plain ASCII codeset is taken as UTF-8.
class ZRN_EXPORT LocaleDecoder : public CharsetDecoder {
public:
    LocaleDecoder() { reset(); }

    int decode(const unsigned char* in, size_t& inCount, wchar_t* out, size_t& outCount) override;
    static String decode(const char* bytes, size_t count);
    static String decode(const ByteString& bytes);

    virtual void reset();


protected:
    int toWideChar(const unsigned char* in, size_t count, unsigned int* ucs) override;

private:
    mbstate_t __state;
};

}  // namespace ZRN_NS
