// Encoders from wide text to external byte encodings.
#pragma once

#include <cwchar>
#include <cstddef>

#include "zrn/CharsetDecoder.h"

namespace ZRN_NS {

class ZRN_EXPORT CharsetEncoder : public Object {
public:
    // One step: inCount/outCount hold the room on entry and what was consumed/produced on return.
    virtual int encode(const wchar_t* in, size_t& inCount, unsigned char* out, size_t& outCount);

    // Whole text; count (size_t)-1 means up to the first NUL. Throws CharsetConvertException*.
    ByteString encode(const wchar_t* text, size_t count);
    ByteString encode(const String& text);
    size_t getEncodedLength(const wchar_t* text, size_t count);


protected:
    CharsetEncoder();
    // Encodes one value: bytes written, -1 when it cannot be encoded, -2 when room is too small.
    virtual int toMultiByte(unsigned int ucs, unsigned char* out, size_t room) = 0;
};

class ZRN_EXPORT UTF8Encoder : public CharsetEncoder {
public:
    explicit UTF8Encoder(bool withBOM) : __withBOM(withBOM) { reset(); }

    int encode(const wchar_t* in, size_t& inCount, unsigned char* out, size_t& outCount) override;
    // Without byte-order mark.
    static ByteString encode(const wchar_t* text, size_t count);
    static ByteString encode(const String& text);

    void reset() { __markWritten = false; }
    static size_t maxOutCount(size_t n) { return n * 4 + 3; }


protected:
    int toMultiByte(unsigned int ucs, unsigned char* out, size_t room) override;

private:
    bool __withBOM;
    bool __markWritten;
};

// The byte order and mark shared by the UTF-16 and UTF-32 encoders.
class ZRN_EXPORT __UTFOrderedEncoder : public CharsetEncoder {
public:
    using CharsetEncoder::encode;

    // The byte-order mark once, then the step loop.
    int encode(const wchar_t* in, size_t& inCount, unsigned char* out, size_t& outCount) override;
    void reset() { __markWritten = false; }

protected:
    __UTFOrderedEncoder(bool withBOM, int byteOrder, size_t unitSize);
    // Writes a unit of unitSize bytes in the byte order.
    void putUnit(unsigned char* p, unsigned int unit) const;

private:
    size_t __unitSize;
    bool __withBOM;
    bool __markWritten;
    bool __bigEndian;
};

class ZRN_EXPORT UTF16Encoder : public __UTFOrderedEncoder {
public:
    UTF16Encoder(bool withBOM, int byteOrder) : __UTFOrderedEncoder(withBOM, byteOrder, 2) {}
    static size_t maxOutCount(size_t n) { return n * 2 + 1; }

protected:
    int toMultiByte(unsigned int ucs, unsigned char* out, size_t room) override;
};

class ZRN_EXPORT UTF32Encoder : public __UTFOrderedEncoder {
public:
    UTF32Encoder(bool withBOM, int byteOrder) : __UTFOrderedEncoder(withBOM, byteOrder, 4) {}
    static size_t maxOutCount(size_t n) { return n + 1; }

protected:
    int toMultiByte(unsigned int ucs, unsigned char* out, size_t room) override;
};

class ZRN_EXPORT AsciiEncoder : public CharsetEncoder {
public:
    AsciiEncoder() {}
    int encode(const wchar_t* in, size_t& inCount, unsigned char* out, size_t& outCount) override {
        return CharsetEncoder::encode(in, inCount, out, outCount);
    }
    static ByteString encode(const wchar_t* text, size_t count);
    static ByteString encode(const String& text);


protected:
    int toMultiByte(unsigned int ucs, unsigned char* out, size_t room) override;
};

class ZRN_EXPORT Latin1Encoder : public CharsetEncoder {
public:
    using CharsetEncoder::encode;
    Latin1Encoder() {}


protected:
    int toMultiByte(unsigned int ucs, unsigned char* out, size_t room) override;
};

// The C library's current LC_CTYPE; a plain ASCII codeset is taken as UTF-8.
class ZRN_EXPORT LocaleEncoder : public CharsetEncoder {
public:
    LocaleEncoder() { reset(); }

    int encode(const wchar_t* in, size_t& inCount, unsigned char* out, size_t& outCount) override;
    static ByteString encode(const wchar_t* text, size_t count);
    static ByteString encode(const String& text);

    virtual void reset();


protected:
    int toMultiByte(unsigned int ucs, unsigned char* out, size_t room) override;

private:
    mbstate_t __state;
};

}  // namespace ZRN_NS
