// The fixed 128-byte ID3v1 tag at the end of an MP3 file, with the ID3v1.1 track number.
#pragma once

#include "zrn/File.h"
#include "zrn/Object.h"
#include "zrn/String.h"

#include <cstdint>

using namespace ZRN_NS;

class ID3v1 : public Object {
public:
    static constexpr size_t BLOCK_SIZE = 128;

    ID3v1();

    // False, with nothing changed, when the block does not start with "TAG".
    bool read(const unsigned char* block);
    // The last 128 bytes of the file.
    bool read(File& file);

    int8_t version() const { return __version; }
    const String& title() const { return __title; }
    const String& artist() const { return __artist; }
    const String& album() const { return __album; }
    const String& year() const { return __year; }
    const String& comment() const { return __comment; }
    // The bytes as the numbers they are (0 to 255), but the genre byte 255, no genre, is -1.
    int16_t track() const { return __track; }
    int16_t genre() const { return __genre; }

    String toString() const override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    int8_t __version;
    String __magic;
    String __title;
    String __artist;
    String __album;
    String __year;
    String __comment;
    int16_t __track;
    int16_t __genre;
};
