// Parses the fixed block at a file's end into text slots, a track number and a genre. read(File)
// seeks to the last BLOCK_SIZE bytes, reads them whole and hands them to read(block). read(block)
// checks the "TAG" magic before it touches any field, then cuts each slot at a fixed offset.
#define ZRN_SOURCE_FILE "media/ID3v1"
#include "media/ID3v1.h"

#include "media/TagBytes.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/LibMain.h"

namespace {

// The slot's bytes up to its first zero byte, one character a byte.
String __slot_text(const unsigned char* slot, size_t width)
{
    const void* nul = std::memchr(slot, 0, width);
    // With no zero byte the whole width is taken, so a 30-byte title with no terminator gives 30
    // characters.
    const size_t n = nul ? (size_t)(static_cast<const unsigned char*>(nul) - slot) : width;
    return Latin1Decoder::decode(reinterpret_cast<const char*>(slot), n);
}

}  // namespace

ID3v1::ID3v1() : __version(0), __track(0), __genre(0) {}

bool ID3v1::read(const unsigned char* block)
{
    ZRN_ASSERT(block != nullptr);
    if (!hasMagic(block, "TAG"))
        return false;
    __version = 1;
    __magic = Latin1Decoder::decode(reinterpret_cast<const char*>(block), 3);
    __title = __slot_text(block + 3, 30);
    __artist = __slot_text(block + 33, 30);
    __album = __slot_text(block + 63, 30);
    __year = __slot_text(block + 93, 4);
    __comment = __slot_text(block + 97, 30);
    // ID3v1.1 keeps the track in the last comment byte, behind a zero byte.
    __track = __comment.length() <= 28 ? block[126] : 0;
    __genre = block[127] == 255 ? -1 : block[127];
    // Trimming runs only after the track test, so a comment padded with blanks to all 30 bytes
    // counts as full and gives track 0.
    __title = __title.trim();
    __artist = __artist.trim();
    __album = __album.trim();
    __year = __year.trim();
    __comment = __comment.trim();
    return true;
}

bool ID3v1::read(File& file)
{
    unsigned char block[BLOCK_SIZE];
    file.seek(-(int64_t)BLOCK_SIZE, 2);
    // A short read returns false before the block is parsed, and the fields keep their earlier
    // values.
    if (readFully(file, block, BLOCK_SIZE) != BLOCK_SIZE)
        return false;
    return read(block);
}

String ID3v1::toString() const
{
    return String::format(L"%ls Title[%ls] Artist[%ls] Album[%ls] Year[%ls] Comment[%ls] Track[%d] Genre[%d]",
                          __magic.data(), __title.data(), __artist.data(), __album.data(), __year.data(),
                          __comment.data(), (int)__track, (int)__genre);
}
