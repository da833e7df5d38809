// Hand-built tag bytes and temporary files for the tag reader tests.
#pragma once

#include "zrn/Exception.h"
#include "zrn/File.h"
#include "zrn/LibMain.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace media_test {

using Bytes = std::string;

// A literal's bytes, zero bytes included.
template <size_t N>
inline Bytes lit(const char (&s)[N])
{
    return Bytes(s, N - 1);
}

inline Bytes be32(uint32_t v)
{
    return Bytes{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}
inline Bytes le32(uint32_t v)
{
    return Bytes{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}
inline Bytes syncsafe(uint32_t v)
{
    return Bytes{(char)((v >> 21) & 0x7F), (char)((v >> 14) & 0x7F), (char)((v >> 7) & 0x7F), (char)(v & 0x7F)};
}

// A version 3 frame (plain sizes) or version 4 frame (syncsafe sizes).
inline Bytes frame34(const char* id, const Bytes& body, bool syncsafeSize = false, uint16_t flags = 0)
{
    return Bytes(id, 4) + (syncsafeSize ? syncsafe((uint32_t)body.size()) : be32((uint32_t)body.size())) +
           Bytes{(char)(flags >> 8), (char)flags} + body;
}

// A version 2 frame: 3-character identifier, 3-byte size.
inline Bytes frame2(const char* id, const Bytes& body)
{
    const uint32_t n = (uint32_t)body.size();
    return Bytes(id, 3) + Bytes{(char)(n >> 16), (char)(n >> 8), (char)n} + body;
}

// An ID3v2 tag: header and body (the body's length is the tag size).
inline Bytes id3v2(int version, int flags, const Bytes& body)
{
    return Bytes("ID3") + (char)version + '\0' + (char)flags + syncsafe((uint32_t)body.size()) + body;
}

// One APE item.
inline Bytes apeItem(const char* key, const Bytes& value, uint32_t flags = 0)
{
    return le32((uint32_t)value.size()) + le32(flags) + Bytes(key) + '\0' + value;
}

// An APE header or footer block; the size counts the items and the footer.
inline Bytes apeBlock(uint32_t version, uint32_t size, uint32_t count, uint32_t flags)
{
    return Bytes("APETAGEX") + le32(version) + le32(size) + le32(count) + le32(flags) + Bytes(8, '\0');
}

// A whole APE tag: optional header, items, footer.
inline Bytes apeTag(const Bytes& items, uint32_t count, bool withHeader, uint32_t version = 2000)
{
    const uint32_t size = (uint32_t)items.size() + 32;
    const uint32_t headerFlag = withHeader ? 0x80000000u : 0;
    Bytes tag;
    if (withHeader)
        tag += apeBlock(version, size, count, headerFlag | 0x20000000u);
    return tag + items + apeBlock(version, size, count, headerFlag);
}

// A 128-byte ID3v1 block with each field cut or padded with zero bytes to its slot.
inline Bytes id3v1(const Bytes& title, const Bytes& artist, const Bytes& album, const Bytes& year,
                   const Bytes& comment, unsigned char genre)
{
    auto slot = [](const Bytes& s, size_t n) { return (s + Bytes(n, '\0')).substr(0, n); };
    return "TAG" + slot(title, 30) + slot(artist, 30) + slot(album, 30) + slot(year, 4) + slot(comment, 30) +
           (char)genre;
}

// A PCM WAV file of 16-bit mono samples at 8000 Hz lasting the given milliseconds.
inline Bytes wav(uint32_t milliseconds)
{
    const uint32_t data = milliseconds * 16;  // 8 samples of 2 bytes a millisecond
    auto le16 = [](uint16_t v) { return Bytes{(char)v, (char)(v >> 8)}; };
    return "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) +
           le16(2) + le16(16) + "data" + le32(data) + Bytes(data, '\0');
}

// Silent MPEG-1 layer III frames (128 kb/s, 44.1 kHz), enough for the media library to know the format.
inline Bytes mpegFrames(int count = 30)
{
    Bytes frames;
    for (int i = 0; i < count; ++i)
        frames += lit("\xff\xfb\x90\x00") + Bytes(413, '\0');
    return frames;
}

// A temporary folder removed with the fixture.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/media-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string write(const std::string& name, const Bytes& content)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string dir;
};

inline ZRN_NS::String wide(const std::string& s)
{
    return ZRN_NS::String(std::wstring(s.begin(), s.end()).c_str());
}
inline std::wstring w(const ZRN_NS::String& s) { return std::wstring(s.data(), s.length()); }

}  // namespace media_test
