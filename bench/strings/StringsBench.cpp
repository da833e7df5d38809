// StringArray append, insert and erase against std::vector<std::wstring>, and the string
// search, split, replace and trim operations against std::wstring code doing the same.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <string>
#include <vector>

#include "zrn/StringArray.h"

using namespace ZRN_NS;

namespace {

// One item text shared by all the array benchmarks, so every element costs the same to copy.
const wchar_t* ITEM = L"element text";

void perItem(benchmark::State& state, size_t n) {
    // Items are elements or characters handled, iterations times n, so the report adds a
    // per-second rate.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- arrays ----------------------------------------------------------------------

void BM_StdVector_Append(benchmark::State& state) {
    std::wstring item(ITEM);
    for (auto _ : state) {
        std::vector<std::wstring> v;
        // A fresh vector each pass, so its growth from empty is timed.
        for (int64_t i = 0; i < state.range(0); ++i) v.push_back(item);
        benchmark::DoNotOptimize(v.data());
    }
    perItem(state, state.range(0));
}

// The block grows by exactly one slot per add.
void BM_StringArray_Append(benchmark::State& state) {
    String item(ITEM);
    for (auto _ : state) {
        StringArray a;
        for (int64_t i = 0; i < state.range(0); ++i) a.add(item);
        benchmark::DoNotOptimize(a.data());
    }
    perItem(state, state.range(0));
}

void BM_StdVector_InsertFront(benchmark::State& state) {
    std::wstring item(ITEM);
    for (auto _ : state) {
        std::vector<std::wstring> v;
        // Every front insert shifts all earlier elements, so 10000 items cost about 50 million
        // element moves per pass.
        for (int64_t i = 0; i < state.range(0); ++i) v.insert(v.begin(), item);
        benchmark::DoNotOptimize(v.data());
    }
    perItem(state, state.range(0));
}

void BM_StringArray_InsertFront(benchmark::State& state) {
    String item(ITEM);
    for (auto _ : state) {
        StringArray a;
        for (int64_t i = 0; i < state.range(0); ++i) a.insert(size_t(0), item);
        benchmark::DoNotOptimize(a.data());
    }
    perItem(state, state.range(0));
}

void BM_StdVector_EraseFront(benchmark::State& state) {
    std::vector<std::wstring> full(state.range(0), std::wstring(ITEM));
    for (auto _ : state) {
        // The copy of full is made while timing is paused, so only the erases are measured.
        state.PauseTiming();
        std::vector<std::wstring> v = full;
        state.ResumeTiming();
        while (!v.empty()) v.erase(v.begin());
        benchmark::DoNotOptimize(v.data());
    }
    perItem(state, state.range(0));
}

void BM_StringArray_EraseFront(benchmark::State& state) {
    StringArray full;
    for (int64_t i = 0; i < state.range(0); ++i) full.add(String(ITEM));
    for (auto _ : state) {
        state.PauseTiming();
        // Copy-constructed from full while timing is paused, as in the vector case.
        StringArray a(full);
        state.ResumeTiming();
        while (!a.isEmpty()) a.erase(size_t(0));
        benchmark::DoNotOptimize(a.data());
    }
    perItem(state, state.range(0));
}

// ---- strings ---------------------------------------------------------------------

// Comma-separated fields of varying length with blanks around, about n characters.
std::wstring sampleText(size_t n) {
    std::wstring t;
    // Each piece is two blanks, "field", i*31, two blanks and a comma: i=2 gives "  field62  ,".
    // The text always ends on a comma and can overshoot n by part of a piece.
    for (size_t i = 0; t.size() < n; ++i) t += L"  field" + std::to_wstring(i * 31) + L"  ,";
    return t;
}

void BM_StdWString_Search(benchmark::State& state) {
    // The sample contains no letter n, so "needle" matches only at the appended end, and every
    // search scans the whole text.
    std::wstring t = sampleText(state.range(0)) + L"needle";
    std::wstring needle(L"needle");
    for (auto _ : state) benchmark::DoNotOptimize(t.find(needle));
    perItem(state, t.size());
}

void BM_String_Search(benchmark::State& state) {
    std::wstring s = sampleText(state.range(0)) + L"needle";
    // Copied from the same std::wstring, so both benchmarks search identical text.
    String t(s.data(), s.size()), needle(L"needle");
    for (auto _ : state) benchmark::DoNotOptimize(t.indexOf(needle, 0));
    perItem(state, t.length());
}

void BM_StdWString_Split(benchmark::State& state) {
    std::wstring t = sampleText(state.range(0));
    for (auto _ : state) {
        std::vector<std::wstring> parts;
        size_t p = 0, q;
        while ((q = t.find(L',', p)) != std::wstring::npos) {
            parts.push_back(t.substr(p, q - p));
            p = q + 1;
        }
        // sampleText always ends on a comma, so this tail branch adds nothing and no empty last
        // field is produced.
        if (p < t.size()) parts.push_back(t.substr(p));
        benchmark::DoNotOptimize(parts.data());
    }
    perItem(state, t.size());
}

void BM_String_Split(benchmark::State& state) {
    std::wstring s = sampleText(state.range(0));
    String t(s.data(), s.size());
    for (auto _ : state) {
        StringArray parts;
        t.split(L',', parts, (size_t)-1);
        benchmark::DoNotOptimize(parts.data());
    }
    perItem(state, t.length());
}

void BM_StdWString_Replace(benchmark::State& state) {
    std::wstring t = sampleText(state.range(0));
    for (auto _ : state) {
        std::wstring r;
        // "col" is shorter than "field", so the result never exceeds t.size(), and this reserve
        // avoids any reallocation.
        r.reserve(t.size());
        size_t p = 0, q;
        while ((q = t.find(L"field", p)) != std::wstring::npos) {
            r.append(t, p, q - p).append(L"col");
            // Skips the five characters of "field".
            p = q + 5;
        }
        r.append(t, p);
        benchmark::DoNotOptimize(r.data());
    }
    perItem(state, t.size());
}

void BM_String_Replace(benchmark::State& state) {
    std::wstring s = sampleText(state.range(0));
    String t(s.data(), s.size());
    for (auto _ : state) benchmark::DoNotOptimize(t.replace(L"field", L"col").data());
    perItem(state, t.length());
}

// Trimming every field of the split text.
void BM_StdWString_Trim(benchmark::State& state) {
    std::vector<std::wstring> fields;
    // Pushes copies of "  field  " until fields holds range(0) entries.
    for (const wchar_t* p = L"  field  "; fields.size() < size_t(state.range(0));) fields.push_back(p);
    for (auto _ : state) {
        for (const std::wstring& f : fields) {
            size_t b = f.find_first_not_of(L" \t\r\n\v\f");
            // b is npos only for an all-blank field. Otherwise the kept span runs from the first
            // to the last non-blank character, giving "field" here.
            std::wstring r = b == std::wstring::npos ? std::wstring() : f.substr(b, f.find_last_not_of(L" \t\r\n\v\f") - b + 1);
            benchmark::DoNotOptimize(r.data());
        }
    }
    perItem(state, fields.size());
}

void BM_String_Trim(benchmark::State& state) {
    // The same n copies of "  field  " as the std version uses.
    std::vector<String> fields(state.range(0), String(L"  field  "));
    for (auto _ : state) {
        for (const String& f : fields) benchmark::DoNotOptimize(f.trim().data());
    }
    perItem(state, fields.size());
}

}  // namespace

BENCHMARK(BM_StdVector_Append)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StringArray_Append)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdVector_InsertFront)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StringArray_InsertFront)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StdVector_EraseFront)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StringArray_EraseFront)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StdWString_Search)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_String_Search)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_StdWString_Split)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_String_Split)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_StdWString_Replace)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_String_Replace)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_StdWString_Trim)->Arg(1000);
BENCHMARK(BM_String_Trim)->Arg(1000);

// Freed memory stays in the heap for the next pass, so that the passes measure the operations and not
// the system faulting in fresh pages for each pass's allocations (whose cost differs between machines).
int main(int argc, char** argv) {
    // 1 << 30 is 1 GiB: free memory at the top of the heap is kept until that much accumulates.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // 32 << 20 is 32 MiB: blocks smaller than this come from the heap rather than from separate
    // mappings, so they are reused too.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    // Any argument the framework did not consume ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
