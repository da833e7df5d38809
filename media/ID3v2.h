// ID3v2 tags (major versions 2, 3 and 4) at the start of a file: the header, the tag body and its
// frames, each frame split into the fields its identifier calls for. Unsynchronisation is undone (of
// the whole tag up to version 3, of each frame in version 4); compression and encryption are not.
#pragma once

#include "zrn/File.h"
#include "zrn/Object.h"
#include "zrn/PointerArray.h"
#include "zrn/String.h"

#include <cstdint>
#include <vector>

using namespace ZRN_NS;

class ID3v2;

class ID3v2Frame : public Object {
public:
    explicit ID3v2Frame(const ID3v2& tag);

    // Parses the frame whose header starts at begin; returns the bytes it covers (header and body).
    // Nothing at or beyond end is read.
    size_t read(const unsigned char* begin, const unsigned char* end);

    // The text of count bytes in a frame text encoding; undecodable bytes give the empty String.
    static String decode(int8_t encoding, const unsigned char* bytes, size_t count);

    const String& id() const { return __id; }
    uint32_t size() const { return __size; }
    int16_t flags() const { return __flags; }
    int8_t encoding() const { return __encoding; }
    int8_t type() const { return __type; }
    const String& url() const { return __url; }
    const String& description() const { return __description; }
    const String& text() const { return __text; }
    const ByteString& binary() const { return __binary; }

    String toString() const override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    // A size field in the tag's frame-size encoding.
    uint32_t word(const unsigned char* bytes, size_t count) const;
    void readBody(const unsigned char* body, size_t length);

    const ID3v2& __tag;
    String __id;
    uint32_t __size;
    int16_t __flags;
    int8_t __encoding;
    int8_t __type;
    String __url;
    String __description;
    String __text;
    ByteString __binary;
};

class ID3v2 : public Object {
public:
    static constexpr size_t HEADER_SIZE = 10;

    ID3v2();
    ~ID3v2() override;

    // Reads the tag from the file; header holds the file's first 10 bytes, or is null to read them
    // here. True when the frames were walked. A tag refused because its header claims more bytes than
    // the file holds keeps that claim in size().
    bool read(File& file, const unsigned char* header);
    // Back to the empty tag (version 0, no frames).
    void clear();

    static uint32_t word7(const unsigned char* bytes, size_t count);
    static uint32_t word8(const unsigned char* bytes, size_t count);
    // The size of the extended header that starts the body, by the tag's version (version 3 counts
    // the size field apart, version 4 in a syncsafe number); the body holds at least 6 bytes.
    uint32_t skipExtendedHeader(const unsigned char* begin, const unsigned char* end) const;
    // Undoes unsynchronisation in place (each 0xFF 0x00 loses its 0x00); returns the new length.
    static size_t resynchronise(unsigned char* bytes, size_t count);

    int8_t version() const { return (int8_t)__header[3]; }
    int8_t revision() const { return (int8_t)__header[4]; }
    int8_t flags() const { return (int8_t)__header[5]; }
    const String& ID3() const { return __magic; }
    uint32_t size() const { return __size; }
    int fsbits() const { return __fsbits; }
    const PointerArray& frames() const { return __frames; }
    ID3v2Frame* frame(size_t index) const { return static_cast<ID3v2Frame*>(__frames[index]); }

    String toString() const override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    ID3v2(const ID3v2&) = delete;
    ID3v2& operator=(const ID3v2&) = delete;
    void deleteFrames();

    unsigned char __header[HEADER_SIZE];
    String __magic;
    uint32_t __size;
    int __fsbits;
    std::vector<unsigned char> __data;
    PointerArray __frames;
};
