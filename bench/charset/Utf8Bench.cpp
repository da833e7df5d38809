// UTF-8 to String and back over 1 MB of mixed text, against glibc iconv in the same run.
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "zrn/CharsetEncoder.h"
#include "zrn/LibMain.h"

using namespace ZRN_NS;

namespace {

// About 1 MB of text mixing ASCII prose, accented Latin, Greek, Cyrillic, CJK and emoji.
const std::string& mixedText() {
    // Built once on first call and shared by every benchmark, so generating the text is never
    // timed. A function-local static is initialized at most once, even if it is called from
    // several threads.
    static const std::string text = [] {
        const char* pieces[] = {
            "The quick brown fox jumps over the lazy dog. ",
            "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, na\xC3\xAF" "ve fa\xC3\xA7" "ade. ",
            "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5. ",
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! ",
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82 ",
            "SELECT id, name FROM users WHERE id = 42;\n",
            "\xF0\x9F\x98\x80 \xF0\x9F\x9A\x80 ok\n",
        };
        std::string s;
        // Appends pieces until the text reaches 1 << 20 = 1048576 bytes, so it can overshoot by
        // part of a piece. The index mixes i*5 with i/7: i=0 picks 0, i=1 picks 5, i=2 picks 3,
        // and i=7 picks 1 rather than 0. The order therefore shifts every seven pieces instead of
        // repeating a fixed cycle.
        for (size_t i = 0; s.size() < (1u << 20); ++i) s += pieces[(i * 5 + i / 7) % 7];
        return s;
    }();
    return text;
}

// Owns one iconv conversion descriptor for the life of a benchmark, so iconv_open stays out of the
// timed loop; the destructor closes it.
struct Iconv {
    iconv_t cd;
    Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {
        // iconv_open reports failure with (iconv_t)-1, for example when one of the named encodings
        // is unavailable; throwing stops that benchmark before its loop.
        if (cd == (iconv_t)-1) throw std::runtime_error("iconv_open");
    }
    ~Iconv() { iconv_close(cd); }
    // Converts all of in into a fresh buffer sized for the worst case, as a library call would.
    size_t convert(const char* in, size_t inBytes, std::vector<char>& out, size_t outBytes) {
        // After resizing, out holds exactly outBytes bytes. The callers empty out with a swap
        // after each pass, so every pass allocates anew.
        out.resize(outBytes);
        // A call with null input and output resets the descriptor's shift state, so each pass
        // starts from the initial state whatever the last pass left.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in);
        char* dst = out.data();
        size_t left = outBytes;
        // iconv advances src and dst and decrements inBytes and left. A (size_t)-1 return, which
        // includes running out of output room, ends the benchmark with an exception.
        if (iconv(cd, &src, &inBytes, &dst, &left) == (size_t)-1) throw std::runtime_error("iconv");
        // Returns the bytes written: with outBytes 800 and left 200 afterwards, the result is 600.
        return outBytes - left;
    }
};

void ZrnDecode(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) {
        String s = UTF8Decoder::decode(text.data(), text.size());
        benchmark::DoNotOptimize(s.data());
    }
    // Counts input UTF-8 bytes. Every benchmark here counts text.size(), so the reported rates
    // compare directly.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void IconvDecode(benchmark::State& state) {
    const std::string& text = mixedText();
    Iconv cd("WCHAR_T", "UTF-8");
    std::vector<char> out;
    for (auto _ : state) {
        // Decoding yields at most one wide character per input byte, so text.size() *
        // sizeof(wchar_t) bytes bound the output.
        size_t n = cd.convert(text.data(), text.size(), out, text.size() * sizeof(wchar_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(n);
        // Swapping with an empty vector frees the buffer, so each pass pays for a fresh
        // allocation.
        std::vector<char>().swap(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void ZrnEncode(benchmark::State& state) {
    const std::string& text = mixedText();
    // Decoding happens once, outside the loop, so only the encode is timed.
    String s = UTF8Decoder::decode(text.data(), text.size());
    for (auto _ : state) {
        ByteString b = UTF8Encoder::encode(s);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void IconvEncode(benchmark::State& state) {
    const std::string& text = mixedText();
    String s = UTF8Decoder::decode(text.data(), text.size());
    Iconv cd("UTF-8", "WCHAR_T");
    std::vector<char> out;
    for (auto _ : state) {
        // The input is the String's buffer read as raw wide characters, length() * sizeof(wchar_t)
        // bytes. The output bound allows 6 bytes per character.
        size_t n = cd.convert((const char*)s.data(), s.length() * sizeof(wchar_t), out, s.length() * 6);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(n);
        std::vector<char>().swap(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void ZrnRoundTrip(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) {
        String s = UTF8Decoder::decode(text.data(), text.size());
        ByteString b = UTF8Encoder::encode(s);
        // The length check comes first, so memcmp never reads past a shorter result. A mismatch
        // marks the benchmark as failed.
        if (b.length() != text.size() || std::memcmp(b.data(), text.data(), text.size()) != 0)
            state.SkipWithError("round trip changed the text");
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void IconvRoundTrip(benchmark::State& state) {
    const std::string& text = mixedText();
    Iconv dec("WCHAR_T", "UTF-8"), enc("UTF-8", "WCHAR_T");
    std::vector<char> wide, back;
    for (auto _ : state) {
        size_t n = dec.convert(text.data(), text.size(), wide, text.size() * sizeof(wchar_t));
        // n bytes of wide output hold n / sizeof(wchar_t) characters. With 4-byte wchar_t and n =
        // 4000, that is 1000 characters and a 6000-byte bound.
        size_t m = enc.convert(wide.data(), n, back, (n / sizeof(wchar_t)) * 6);
        if (m != text.size() || std::memcmp(back.data(), text.data(), m) != 0)
            state.SkipWithError("round trip changed the text");
        benchmark::DoNotOptimize(back.data());
        // Both buffers are freed each pass, so both conversions allocate afresh every time.
        std::vector<char>().swap(wide);
        std::vector<char>().swap(back);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

}  // namespace

BENCHMARK(ZrnDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(IconvDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZrnEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(IconvEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZrnRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(IconvRoundTrip)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The library is initialized before any benchmark builds a String, and cleaned up only after
    // Shutdown, once all benchmarks have run.
    ZRN_INITIALIZE();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZRN_CLEANUP();
    return 0;
}
