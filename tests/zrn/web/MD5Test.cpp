/*
 * Checks the MD5 class against known digests and against OpenSSL's EVP_Digest as a reference. It
 * covers one-shot and incremental hashing, the raw 16-byte form, the lowercase 32-digit hex form,
 * and text hashed as UTF-16LE. The split tests feed data in pieces whose boundaries fall around
 * the 64-byte block size and the 56-byte padding limit.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/zrn/Checks.h"
#include "zrn/MD5.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

// The reference digest is written as lowercase hex, high nibble first, so each byte gives two
// characters.
std::string opensslMD5(const void* data, size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data, n, md, &len, EVP_md5(), NULL);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

// Widening byte by byte is enough here because hex digits are ASCII.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Gives deterministic pseudo-random bytes from a linear congruential step. The uint32_t state
// wraps modulo 2^32, and each byte takes bits 16 to 23 of the state.
std::vector<unsigned char> pattern(size_t n) {
  std::vector<unsigned char> v(n);
  uint32_t x = 12345;
  for (auto& c : v) {
    x = x * 1103515245 + 12345;
    c = (unsigned char)(x >> 16);
  }
  return v;
}

} // namespace

TEST(MD5, RfcTestSuite) {
  struct Case {
    const char* message;
    const wchar_t* digest;
  };
  const Case cases[] = {
      {"", L"d41d8cd98f00b204e9800998ecf8427e"},
      {"a", L"0cc175b9c0f1b6a831c399e269772661"},
      {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", L"d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       L"57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Each message is hashed three ways: from a pointer and length, from a ByteString, and one byte
  // per update().
  for (const Case& c : cases) {
    size_t n = std::strlen(c.message);
    EXPECT_EQ(c.digest, w(MD5::final(c.message, n))) << c.message;
    EXPECT_EQ(c.digest, w(MD5::final(ByteString(c.message, n)))) << c.message;
    MD5 md5;
    for (size_t i = 0; i < n; ++i)
      md5.update(c.message + i, 1);
    EXPECT_EQ(c.digest, w(md5.final())) << c.message;
  }
}

TEST(MD5, RawDigestBytes) {
  MD5 md5;
  md5.update("abc", 3);
  unsigned char digest[16];
  // This overload writes the 16 digest bytes themselves, here the bytes of the "abc" hex digest.
  md5.final(digest);
  const unsigned char expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                      0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(0, std::memcmp(expected, digest, 16));
}

// A text is digested in its UTF-16LE form; characters above U+FFFF as surrogate pairs.
TEST(MD5, TextAsUtf16LittleEndian) {
  EXPECT_EQ(w(MD5::final("a\0b\0c\0", 6)), w(MD5::final(String(L"abc"))));
  EXPECT_NE(w(MD5::final("abc", 3)), w(MD5::final(String(L"abc"))));
  // U+00E9 becomes e9 00. U+1F600 becomes the surrogate pair D83D DE00, written low byte first.
  EXPECT_EQ(w(MD5::final("\xe9\0\x3d\xd8\0\xde", 6)), w(MD5::final(String(L"\xe9\x1F600"))));
  EXPECT_EQ(L"d41d8cd98f00b204e9800998ecf8427e", w(MD5::final(String())));

  // Long enough to pass through several internal chunks.
  std::wstring text;
  std::string utf16;
  for (int i = 0; i < 3000; ++i) {
    // Every seventh character is moved up by 0x400 so that its high byte is not zero. For example,
    // i = 0 gives 0x441, the bytes 41 04.
    wchar_t c = (wchar_t)(L'A' + i % 26 + (i % 7 == 0 ? 0x400 : 0));
    text += c;
    utf16 += (char)(c & 0xFF);
    utf16 += (char)(c >> 8);
  }
  EXPECT_EQ(wide(opensslMD5(utf16.data(), utf16.size())), w(MD5::final(String(text.data(), text.size()))));
}

// Pieces of any length, across the 64-byte block and 56-byte padding boundaries, give the digest
// of the whole message.
TEST(MD5, PiecesGiveTheDigestOfTheWhole) {
  std::vector<unsigned char> data = pattern(4096);
  // Single pieces of 55 to 57 and 119 to 121 bytes sit on either side of the point where padding
  // needs an extra block. Zero-length updates must change nothing.
  const std::vector<std::vector<size_t>> splits = {
      {1, 63, 64, 65}, {64, 64, 64}, {55}, {56}, {57}, {63}, {64}, {65}, {119}, {120}, {121},
      {0, 10, 0, 200, 0}, {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67},
      {1000, 1, 2000},
  };
  for (const auto& pieces : splits) {
    MD5 md5;
    size_t at = 0;
    for (size_t n : pieces) {
      md5.update(data.data() + at, n);
      at += n;
    }
    // The reference covers only the at bytes actually fed in, which is the sum of the pieces.
    std::wstring expected = wide(opensslMD5(data.data(), at));
    EXPECT_EQ(expected, w(md5.final())) << at;
    EXPECT_EQ(expected, w(MD5::final(data.data(), at))) << at;
  }
  // ASSERT stops at the first length whose one-shot digest differs.
  for (size_t n = 0; n <= 300; ++n)
    ASSERT_EQ(wide(opensslMD5(data.data(), n)), w(MD5::final(data.data(), n))) << n;
}

TEST(MD5, HexTextForm) {
  // The explicit length keeps the zero byte inside the input.
  std::wstring digest = w(MD5::final(ByteString("\xff\x00\x80", 3)));
  // 16 digest bytes at two hex digits each give 32 characters.
  ASSERT_EQ(32u, digest.size());
  for (wchar_t c : digest)
    EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f')) << int(c);
}
