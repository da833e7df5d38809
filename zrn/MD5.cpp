// Computes MD5 digests incrementally through a context kept behind a void pointer. The constructor
// allocates the context and sets its initial state. update adds the input length to a 64-bit bit
// count, fills a partial 64-byte block in the buffer, and passes each full block to transform.
// final pads the input, appends the bit count and writes out the state; it then zeroes the
// context, so the object must not be used again. The static final overloads hash a buffer, a
// ByteString, or a String's UTF-16LE form in one call.
#define ZRN_SOURCE_FILE "zrn/MD5"
#include "zrn/MD5.h"

#include <cstring>

#include "zrn/__IoSupport.h"

namespace ZRN_NS {

namespace {

struct Context {
  uint32_t state[4];
  uint32_t count[2]; // bits, low word first
  unsigned char buffer[64];
};
// Pins the layout at 16 + 8 + 64 bytes, the size the constructor allocates.
static_assert(sizeof(Context) == 88, "context layout");

// Every shift count used here lies between 4 and 23, so 32 - n always stays in range.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load32(const unsigned char* p) {
  // Little-endian: the bytes 01 02 03 04 load as 0x04030201.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void store32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

// One step adds the round function, the message word and the constant to a, rotates by s and adds
// b; the callers rotate the roles of a, b, c and d after each step.
#define MD5_STEP(f, a, b, c, d, x, s, t) (a) = (b) + rotl((a) + f((b), (c), (d)) + (x) + (uint32_t)(t), (s))
// F takes each bit from y where x has a 1 and from z where it has a 0; G does the same with z as
// the selector between x and y.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Runs 64 steps in four rounds of 16; each round has its own function, its own order of message
// words and its own rotation amounts, and the result is added into state rather than replacing it.
void transform(uint32_t state[4], const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = load32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

  MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

  MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void init(Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = ctx->count[1] = 0;
}

} // namespace

MD5::MD5() : __context(ZRN_IO_MALLOC(sizeof(Context))) {
  // The explicit check after the assertion makes a failed allocation throw even where ZRN_ASSERT
  // has no effect.
  ZRN_ASSERT(__context != NULL);
  if (__context == NULL)
    __throwOutOfMemory();
  init(static_cast<Context*>(__context));
}

MD5::~MD5() { ZRN_IO_FREE(__context); }

void MD5::update(const void* data, size_t length) {
  Context* ctx = static_cast<Context*>(__context);
  const unsigned char* in = static_cast<const unsigned char*>(data);
  // Bytes already buffered, taken from the bit count before it is advanced: a count of 424 bits
  // gives 53 bytes.
  size_t used = (ctx->count[0] >> 3) & 63;

  // The bit count wraps modulo 2^64 however long the piece is.
  uint64_t bits = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + ((uint64_t)length << 3);
  ctx->count[0] = (uint32_t)bits;
  ctx->count[1] = (uint32_t)(bits >> 32);

  // Completes a partial block first. With 53 bytes buffered and 20 arriving, 11 bytes fill the
  // block, which is transformed, and the remaining 9 are buffered.
  if (used > 0) {
    size_t room = 64 - used;
    if (length < room) {
      std::memcpy(ctx->buffer + used, in, length);
      return;
    }
    std::memcpy(ctx->buffer + used, in, room);
    transform(ctx->state, ctx->buffer);
    in += room;
    length -= room;
  }
  // Full blocks are transformed straight from the input, without copying them into the buffer.
  for (; length >= 64; in += 64, length -= 64)
    transform(ctx->state, in);
  if (length > 0)
    std::memcpy(ctx->buffer, in, length);
}

void MD5::final(unsigned char digest[16]) {
  Context* ctx = static_cast<Context*>(__context);
  unsigned char tail[8];
  // The length is captured before padding, because the padding's own update calls advance the
  // count.
  store32(tail, ctx->count[0]);
  store32(tail + 4, ctx->count[1]);

  static const unsigned char padding[64] = {0x80};
  size_t used = (ctx->count[0] >> 3) & 63;
  // Pads up to 56 bytes modulo 64, so the 8 length bytes end a block: with 60 bytes used, 60
  // padding bytes give 120, and the tail brings it to 128.
  update(padding, used < 56 ? 56 - used : 120 - used);
  update(tail, 8);

  for (int i = 0; i < 4; ++i)
    store32(digest + 4 * i, ctx->state[i]);
  // Wipes the state and buffered input from the context.
  std::memset(ctx, 0, sizeof(Context));
}

String MD5::final() {
  unsigned char digest[16];
  final(digest);
  return String::toHexString(reinterpret_cast<const char*>(digest), sizeof digest, (size_t)-1, false);
}

String MD5::final(const void* data, size_t length) {
  MD5 md5;
  md5.update(data, length);
  return md5.final();
}

String MD5::final(const ByteString& bytes) { return final(bytes.data(), bytes.length()); }

String MD5::final(const String& text) {
  MD5 md5;
  unsigned char chunk[512];
  size_t n = 0;
  // Writes one 16-bit unit low byte first.
  auto put16 = [&](uint32_t unit) {
    chunk[n++] = (unsigned char)unit;
    chunk[n++] = (unsigned char)(unit >> 8);
  };
  const wchar_t* p = text.data();
  for (size_t i = 0, len = text.length(); i < len; ++i) {
    uint32_t c = (uint32_t)p[i];
    // A code point above U+FFFF becomes a surrogate pair: U+1F600 gives 0xD83D then 0xDE00.
    if (c > 0xFFFF && c <= 0x10FFFF) {
      c -= 0x10000;
      put16(0xD800 | (c >> 10));
      put16(0xDC00 | (c & 0x3FF));
    } else {
      put16(c);
    }
    // One character adds at most 4 bytes, so flushing once more than 508 are held keeps every
    // write within the 512-byte chunk.
    if (n > sizeof chunk - 4) {
      md5.update(chunk, n);
      n = 0;
    }
  }
  // Flushes whatever remains; an empty text hands update a length of 0.
  md5.update(chunk, n);
  return md5.final();
}

} // namespace ZRN_NS
