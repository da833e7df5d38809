// MD5 and Base64 over 1 MB of bytes, against OpenSSL's MD5 and EVP_EncodeBlock/EVP_DecodeBlock
// in the same run. OpenSSL's block coder writes one unbroken line; ours adds CR LF every 76
// characters and sizes its result string itself.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "zrn/MD5.h"
#include "zrn/TransferCodec.h"

using namespace ZRN_NS;

namespace {

// The 1 MiB input is built once, on the first call, which comes before the first timed loop. A
// shift-and-xor sequence from a fixed seed gives every run the same bytes.
const std::string& data() {
  static const std::string bytes = [] {
    std::string s(1 << 20, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = (char)x;
    }
    return s;
  }();
  return bytes;
}

// Each benchmark counts the 1 MiB of source bytes per pass, the decoders too, so the two sides of
// each pair compare per source byte.
void done(benchmark::State& state) { state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data().size()); }

void BM_MD5_ZRN(benchmark::State& state) {
  const std::string& d = data();
  for (auto _ : state) {
    ZRN_NS::MD5 md5;
    md5.update(d.data(), d.size());
    unsigned char digest[16];
    md5.final(digest);
    benchmark::DoNotOptimize(digest);
  }
  done(state);
}

void BM_MD5_OpenSSL(benchmark::State& state) {
  const std::string& d = data();
  for (auto _ : state) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(d.data(), d.size(), digest, &len, EVP_md5(), NULL);
    benchmark::DoNotOptimize(digest);
  }
  done(state);
}

void BM_Base64Encode_ZRN(benchmark::State& state) {
  ByteString in(data().data(), data().size());
  for (auto _ : state) {
    ByteString out = Base64Encoder::encode(in);
    benchmark::DoNotOptimize(out.data());
  }
  done(state);
}

void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  const std::string& d = data();
  for (auto _ : state) {
    // Four characters for each three bytes, plus the NUL that EVP_EncodeBlock writes: (1,048,576 +
    // 2) / 3 = 349,526 groups, so 1,398,104 characters and 1,398,105 bytes.
    std::vector<unsigned char> out(4 * ((d.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), (const unsigned char*)d.data(), (int)d.size());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  done(state);
}

void BM_Base64Decode_ZRN(benchmark::State& state) {
  // The input is encoded once, untimed, by the library's own encoder, so the decoder reads text
  // with its line breaks.
  ByteString in = Base64Encoder::encode(ByteString(data().data(), data().size()));
  for (auto _ : state) {
    ByteString out = Base64Decoder::decode(in);
    benchmark::DoNotOptimize(out.data());
  }
  done(state);
}

void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  const std::string& d = data();
  std::vector<unsigned char> encoded(4 * ((d.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(encoded.data(), (const unsigned char*)d.data(), (int)d.size());
  for (auto _ : state) {
    // Three bytes for every four characters, padding included: 1,398,104 / 4 × 3 = 1,048,578, two
    // more than the source, since its last group holds one byte.
    std::vector<unsigned char> out(n / 4 * 3 + 1);
    int m = EVP_DecodeBlock(out.data(), encoded.data(), n);
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(out.data());
  }
  done(state);
}

} // namespace

BENCHMARK(BM_MD5_ZRN);
BENCHMARK(BM_MD5_OpenSSL);
BENCHMARK(BM_Base64Encode_ZRN);
BENCHMARK(BM_Base64Encode_OpenSSL);
BENCHMARK(BM_Base64Decode_ZRN);
BENCHMARK(BM_Base64Decode_OpenSSL);
BENCHMARK_MAIN();
