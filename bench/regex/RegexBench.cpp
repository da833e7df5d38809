// One-shot replace and search through the library (PCRE2), through the engine it used before (the
// standard library's std::wregex compiled for its non-recursive executor, __polynomial, with the
// same replace loop), and through std::wregex with its default (recursive) executor. Each case runs
// at two text sizes; the default std::wregex overflows the stack on long texts, so it only runs the
// short one.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "zrn/Exception.h"
#include "zrn/String.h"

using namespace ZRN_NS;

namespace {

namespace rc = std::regex_constants;

// Words, numbers and punctuation, n characters.
std::wstring text(size_t n) {
    static const wchar_t* words[] = {L"alpha ", L"foobar ", L"2024 ", L"beta, ", L"x1 ", L"gamma. ", L"foo ", L"77 "};
    std::wstring t;
    for (size_t i = 0; t.size() < n; ++i) t += words[(i * 7) % 8];
    t.resize(n);
    return t;
}

struct Case {
    const wchar_t* pattern;
};
const Case CASES[] = {
    {L"\\d+"},                  // 0: digits
    {L"foo|foobar"},            // 1: alternatives
    {L"[a-z]+\\.\\s"},          // 2: a word before a full stop
    {L"(\\w)\\1"},              // 3: back-reference
};

std::wstring stdReplace(const std::wregex& re, const std::wstring& s) {
    return std::regex_replace(s, re, L"#", rc::format_default);
}

void BM_Zrn(benchmark::State& state) {
    const wchar_t* pattern = CASES[state.range(0)].pattern;
    String s(text((size_t)state.range(1)).c_str());
    for (auto _ : state) {
        String r = s.replace_r(pattern, L"#", false, (size_t)-1);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * state.range(1) * sizeof(wchar_t)));
}

void runStd(benchmark::State& state, rc::syntax_option_type extra) {
    const wchar_t* pattern = CASES[state.range(0)].pattern;
    std::wstring s = text((size_t)state.range(1));
    std::wregex re;
    try {
        re.assign(pattern, rc::ECMAScript | extra);
    } catch (const std::regex_error&) {
        // The non-recursive executor takes no back-reference: the old engine fell back to the
        // recursive one with a text-length budget.
        re.assign(pattern, rc::ECMAScript);
    }
    for (auto _ : state) {
        std::wstring r = stdReplace(re, s);
        benchmark::DoNotOptimize(r.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * state.range(1) * sizeof(wchar_t)));
}

void BM_OldEngine(benchmark::State& state) { runStd(state, rc::__polynomial); }
void BM_StdRegex(benchmark::State& state) { runStd(state, rc::syntax_option_type()); }

// Every case at 1,000 characters; at 100,000 where the engine takes it: the old engine refused
// back-reference patterns on long texts, and the default std::wregex overflows the stack on them.
void sizes(benchmark::internal::Benchmark* b, bool longTexts, bool longBackReferences) {
    for (int c = 0; c < 4; ++c) {
        b->Args({c, 1000});
        if (longTexts && (c != 3 || longBackReferences)) b->Args({c, 100000});
    }
}

BENCHMARK(BM_Zrn)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true, true); })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OldEngine)
    ->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true, false); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdRegex)
    ->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false, false); })
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
