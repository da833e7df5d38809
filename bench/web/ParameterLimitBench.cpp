// A request at the servlet pipeline's parameter limit: its query string, a URL-encoded body and a
// multipart body of that many distinct names, counted and decoded into the request's maps (bucket
// hint 21) as the pipeline does. Beyond the limit the pipeline stops at the count.
//
// And multipart bodies of 16 MiB decoded as the pipeline decodes them (4096-byte buffer, its part
// limit, the default part-header limit): a part whose header lines never end, parts whose header
// lines stay just under the limit, and one file of the same size. The counter peak_heap is the most
// heap the decoding held at once beyond what was in use before (sampled at every read of the body),
// bytes_per_second counts the bytes read (the endless header is refused at the limit); time and
// memory of the floods should stay near the file's.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "zrn/HttpFormData.h"
#include "zrn/HttpQueryString.h"
#include "zrn/InputStream.h"
#include "zrn/LibMain.h"
#include "zrn/ListedHashMap.h"

using namespace ZRN_NS;

namespace {

// The pipeline's default limit.
const size_t kLimit = 2000;

std::string urlEncoded(size_t pairs) {
  std::string s;
  for (size_t i = 0; i < pairs; ++i) s += (i ? "&name" : "name") + std::to_string(i) + "=value+" + std::to_string(i);
  return s;
}

std::string multipart(size_t parts) {
  std::string s;
  for (size_t i = 0; i < parts; ++i)
    s += "--b\r\nContent-Disposition: form-data; name=\"name" + std::to_string(i) + "\"\r\n\r\nvalue " +
         std::to_string(i) + "\r\n";
  return s + "--b--\r\n";
}

size_t heapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Serves the body; when sampling, notes the most heap in use at any read.
class MemoryInput : public InputStream {
public:
  explicit MemoryInput(const std::string& bytes, bool sampling = false)
      : __bytes(bytes), __sampling(sampling), peak(sampling ? heapInUse() : 0) {}
  size_t read(void* buf, size_t n) override {
    if (__sampling)
      peak = std::max(peak, heapInUse());
    n = std::min(n, __bytes.size() - pos);
    std::memcpy(buf, __bytes.data() + pos, n);
    pos += n;
    return n;
  }

private:
  const std::string& __bytes;
  bool __sampling;

public:
  size_t pos = 0;
  size_t peak;
};

// The argument: how many pairs the body carries; the pipeline decodes only up to the limit.
void BM_UrlEncoded(benchmark::State& state) {
  const std::string body = urlEncoded((size_t)state.range(0));
  for (auto _ : state) {
    ListedStringToStringArrayMap map(21);
    if (HttpQueryStringDecoder::count(body.data(), body.data() + body.size()) <= kLimit)
      HttpQueryStringDecoder::decode(body.data(), body.data() + body.size(), map);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * body.size()));
}
BENCHMARK(BM_UrlEncoded)->Arg(kLimit)->Arg(100 * kLimit)->Unit(benchmark::kMillisecond);

void BM_MultipartAtTheLimit(benchmark::State& state) {
  const std::string body = multipart(kLimit);
  for (auto _ : state) {
    ListedStringToStringArrayMap fields(21);
    HttpFormData files;
    MemoryInput input(body);
    HttpFormDataDecoder decoder(4096);
    decoder.decode(input, "multipart/form-data; boundary=b", body.size(), fields, files, kLimit);
    benchmark::DoNotOptimize(fields.size());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * body.size()));
}
BENCHMARK(BM_MultipartAtTheLimit)->Unit(benchmark::kMillisecond);

const size_t kBodySize = 16 << 20;
const std::string kPadLine = "X-Pad: " + std::string(991, 'c') + "\r\n";

// One part whose header lines fill the body.
std::string headerFlood() {
  std::string s = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n";
  while (s.size() + kPadLine.size() <= kBodySize) s += kPadLine;
  return s;
}

// Parts of 15 header lines (under the limit) each, as many as fill the body.
std::string partsJustUnderTheLimit() {
  std::string part = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n";
  for (int i = 0; i < 15; ++i) part += kPadLine;
  part += "\r\nv\r\n";
  std::string s;
  while (s.size() + part.size() + 7 <= kBodySize) s += part;
  return s + "--b--\r\n";
}

// One file part of the same size.
std::string fileUpload() {
  std::string s = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.bin\"\r\n\r\n";
  s += std::string(kBodySize - s.size() - 9, 'x');
  return s + "\r\n--b--\r\n";
}

void decodeBody(benchmark::State& state, const std::string& body) {
  size_t peak = 0, read = 0;
  for (auto _ : state) {
    ListedStringToStringArrayMap fields(21);
    HttpFormData files;
    MemoryInput input(body, true);
    size_t before = heapInUse();
    {
      HttpFormDataDecoder decoder(4096);
      decoder.decode(input, "multipart/form-data; boundary=b", body.size(), fields, files, kLimit);
      benchmark::DoNotOptimize(decoder.warnings().length());
      input.peak = std::max(input.peak, heapInUse());
    }
    peak = std::max(peak, input.peak - std::min(input.peak, before));
    read += input.pos;
  }
  state.SetBytesProcessed((int64_t)read);
  state.counters["peak_heap"] = benchmark::Counter((double)peak, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

void BM_HeaderFlood(benchmark::State& state) {
  static const std::string body = headerFlood();
  decodeBody(state, body);
}
BENCHMARK(BM_HeaderFlood)->Unit(benchmark::kMillisecond);

void BM_PartsJustUnderTheHeaderLimit(benchmark::State& state) {
  static const std::string body = partsJustUnderTheLimit();
  decodeBody(state, body);
}
BENCHMARK(BM_PartsJustUnderTheHeaderLimit)->Unit(benchmark::kMillisecond);

void BM_FileUpload(benchmark::State& state) {
  static const std::string body = fileUpload();
  decodeBody(state, body);
}
BENCHMARK(BM_FileUpload)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ZRN_INITIALIZE();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ZRN_CLEANUP();
  return 0;
}
