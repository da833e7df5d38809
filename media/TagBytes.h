// Byte helpers shared by the tag readers: whole reads from a file and magic tests on raw blocks.
#pragma once

#include "zrn/File.h"

#include <cstdint>
#include <cstring>

using namespace ZRN_NS;

// Reads until n bytes came or the file ended (a single read may stop short); returns the count.
inline size_t readFully(File& file, void* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const size_t step = file.read(static_cast<unsigned char*>(buf) + got, n - got);
        if (step == 0)
            break;
        got += step;
    }
    return got;
}

// True when the block starts with the magic text (without its terminator).
template <size_t N>
inline bool hasMagic(const unsigned char* block, const char (&magic)[N])
{
    return std::memcmp(block, magic, N - 1) == 0;
}

// A little-endian unsigned 32-bit word.
inline uint32_t littleWord(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
