// A request at the servlet pipeline's parameter limit: its query string, a URL-encoded body and a
// multipart body of that many distinct names, counted and decoded into the request's maps (bucket
// hint 21) as the pipeline does. Beyond the limit the pipeline stops at the count.
#include <benchmark/benchmark.h>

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

class MemoryInput : public InputStream {
public:
  explicit MemoryInput(const std::string& bytes) : __bytes(bytes) {}
  size_t read(void* buf, size_t n) override {
    n = std::min(n, __bytes.size() - __pos);
    std::memcpy(buf, __bytes.data() + __pos, n);
    __pos += n;
    return n;
  }

private:
  const std::string& __bytes;
  size_t __pos = 0;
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

}  // namespace

int main(int argc, char** argv) {
  ZRN_INITIALIZE();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ZRN_CLEANUP();
  return 0;
}
