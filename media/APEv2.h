// APE tags (versions 1000 and 2000 share one layout): a 32-byte header or footer block and the
// key-value items it counts.
#pragma once

#include "zrn/File.h"
#include "zrn/Object.h"
#include "zrn/PointerArray.h"
#include "zrn/String.h"

#include <cstdint>
#include <vector>

using namespace ZRN_NS;

class APEv2Item : public Object {
public:
    APEv2Item();

    // Parses the item that starts at begin; returns the bytes it covers (key length + value size + 9),
    // which may reach past end when the item is cut. Nothing at or beyond end is read.
    size_t read(const unsigned char* begin, const unsigned char* end);

    uint32_t size() const { return __size; }
    uint32_t flags() const { return __flags; }
    const String& key() const { return __key; }
    const String& value() const { return __value; }

    String toString() const override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    uint32_t __size;
    uint32_t __flags;
    String __key;
    String __value;
};

class APEv2 : public Object {
public:
    static constexpr size_t BLOCK_SIZE = 32;

    APEv2();
    ~APEv2() override;

    // Reads the tag whose 32-byte header or footer block lies at offset (0: the start of the file;
    // -32 or -160: a footer that starts that many bytes before the end). Without a block the
    // reader looks for one itself. True when the items were read.
    bool read(File& file, const unsigned char* block, int64_t offset);
    // Back to the empty tag (version 0, no items).
    void clear();

    static uint32_t word(const unsigned char* bytes);

    uint32_t version() const { return __version; }
    uint32_t size() const { return __size; }
    uint32_t count() const { return __count; }
    uint32_t flags() const { return __flags; }
    const PointerArray& items() const { return __items; }
    APEv2Item* item(size_t index) const { return static_cast<APEv2Item*>(__items[index]); }

    String toString() const override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    APEv2(const APEv2&) = delete;
    APEv2& operator=(const APEv2&) = delete;
    void deleteItems();

    String __magic;
    uint32_t __version;
    uint32_t __size;
    uint32_t __count;
    uint32_t __flags;
    std::vector<unsigned char> __data;
    PointerArray __items;
};
