// Reads an APE tag from a file. APEv2::read takes a 32-byte header or footer block, either given
// or searched for at the end and then the start of the file. It checks the magic and takes
// version, size, count and flags as little-endian words. It then loads the item area into __data
// and cuts it into APEv2Item objects in sequence, each read returning the span it covers. Items
// belong to __items and are destroyed by deleteItems, which clear and the destructor call.
#define ZRN_SOURCE_FILE "media/APEv2"
#include "media/APEv2.h"

#include "media/TagBytes.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/LibMain.h"

#include <algorithm>

// ---- APEv2Item

APEv2Item::APEv2Item() : __size(0), __flags(0) {}

size_t APEv2Item::read(const unsigned char* begin, const unsigned char* end)
{
    ZRN_ASSERT(begin + 8 < end);
    const size_t length = (size_t)(end - begin);
    // With 8 or fewer bytes left it returns more than remain, so the caller's loop ends.
    if (length <= 8)
        return length + 1;
    __size = APEv2::word(begin);
    __flags = APEv2::word(begin + 4);
    // Bits 1 and 2 of the flags select the value type: 0 is decoded as UTF-8 text, 1 goes through
    // String::tryString, and any other type leaves the value empty.
    const unsigned type = (__flags >> 1) & 3;
    size_t pos = 8;
    size_t keyLength = 0;
    if (pos < length) {
        const void* nul = std::memchr(begin + pos, 0, length - pos);
        // The key runs to the first NUL or to end. For example, "Title" at pos 8 gives keyLength
        // 5, and pos becomes 14 once the NUL is skipped.
        keyLength = nul ? (size_t)(static_cast<const unsigned char*>(nul) - (begin + pos)) : length - pos;
        __key = Latin1Decoder::decode(reinterpret_cast<const char*>(begin + pos), keyLength);
        pos += keyLength + 1;
    }
    // The value is read only when it fits whole. The 64-bit sum keeps pos plus __size from
    // wrapping.
    if (pos <= length && (uint64_t)pos + __size <= length) {
        const char* value = reinterpret_cast<const char*>(begin + pos);
        const void* nul = std::memchr(value, 0, __size);
        const size_t n = nul ? (size_t)(static_cast<const char*>(nul) - value) : __size;
        if (type == 0) {
            // If UTF-8 decoding throws, the exception is released and the same bytes are decoded
            // as Latin-1.
            try {
                __value = UTF8Decoder::decode(value, n);
            } catch (Exception* e) {
                ZRN_TRACE(L"UTF8Decoder::decode failed. retry Latin1Decoder\n");
                ZRN_TRACE(L"Item size[%d] flags[%x] type[%d] ", (int)__size, (unsigned)__flags, (int)type);
                ZRN_TRACE(L"%ls key[%ls] [%ls]\n", e->toStringAll().data(), __key.data(),
                          String::tryString(value, __size, __size).data());
                e->destroy();
                __value = Latin1Decoder::decode(value, n);
            }
            __value = __value.trim();
        } else if (type == 1) {
            __value = String::tryString(value, n, n);
        }
    }
    // The 9 is the 8 bytes of size and flags plus the key's NUL. Key 5 with size 6 gives 20.
    return keyLength + (size_t)__size + 9;
}

String APEv2Item::toString() const
{
    return String::format(L"size[%d] flags[%x] key[%ls] value[%ls]", (int)__size, (unsigned)__flags, __key.data(),
                          __value.data());
}

// ---- APEv2

APEv2::APEv2() : __version(0), __size(0), __count(0), __flags(0) {}

APEv2::~APEv2()
{
    deleteItems();
}

void APEv2::deleteItems()
{
    for (size_t i = 0; i < __items.size(); ++i)
        static_cast<APEv2Item*>(__items[i])->destroy();
    __items.clear();
}

void APEv2::clear()
{
    deleteItems();
    __magic.clear();
    __version = __size = __count = __flags = 0;
    __data.clear();
}

uint32_t APEv2::word(const unsigned char* bytes)
{
    return littleWord(bytes);
}

bool APEv2::read(File& file, const unsigned char* _block, int64_t offset)
{
    unsigned char window[160];
    const unsigned char* block = _block;
    if (!block) {
        file.seek(-160, 2);
        if (readFully(file, window, sizeof window) != sizeof window)
            return false;
        // Magic at the window start means the footer begins 160 bytes before the end. At
        // window+128 it is the last 32 bytes.
        if (hasMagic(window, "APETAGEX")) {
            block = window;
            offset = -160;
        } else if (hasMagic(window + 128, "APETAGEX")) {
            block = window + 128;
            offset = -32;
        } else {
            // With no footer found, a header at the very start of the file is tried.
            file.seek(0, 0);
            if (readFully(file, window, BLOCK_SIZE) != BLOCK_SIZE)
                return false;
            block = window;
            offset = 0;
        }
    }
    if (!hasMagic(block, "APETAGEX"))
        return false;
    // Old items are cleared only once the magic matches.
    clear();
    __magic = Latin1Decoder::decode(reinterpret_cast<const char*>(block), 8);
    __version = word(block + 8);
    __size = word(block + 12);
    __count = word(block + 16);
    __flags = word(block + 20);
    // The size counts the footer: a smaller one cannot be a tag, and the items must lie inside the file.
    if (__size < BLOCK_SIZE)
        return false;
    const int64_t fileSize = file.size();
    const int64_t itemsLength = (int64_t)__size - (int64_t)BLOCK_SIZE;
    // With fileSize 1000, offset -32 and size 232, start is 768, and the 200 item bytes end at
    // 968, where the footer begins.
    const int64_t start = offset < 0 ? fileSize + offset + (int64_t)BLOCK_SIZE - (int64_t)__size : (int64_t)BLOCK_SIZE;
    if (start < 0 || start + itemsLength > fileSize)
        return false;
    file.seek(start, 0);
    __data.resize((size_t)itemsLength);
    if (readFully(file, __data.data(), __data.size()) != __data.size()) {
        __data.clear();
        return false;
    }
    const unsigned char* data = __data.data();
    const size_t length = __data.size();
    size_t pos = 0;
    // More than 8 bytes must remain so that the item's assertion holds. An overshooting item span
    // ends the loop.
    while (pos + 8 < length) {
        APEv2Item* item = ZRN_NEW APEv2Item();
        __items.add(item);
        pos += item->read(data + pos, data + length);
    }
    return true;
}

String APEv2::toString() const
{
    return String::format(L"%ls version[%d] size[%d] count[%d] flags[%x]", __magic.data(), (int)__version,
                          (int)__size, (int)__count, (unsigned)__flags);
}
