// Hash maps against std::unordered_map and lists against std::list: insert, find and
// iterate at 1k, 100k and 1M entries. The hash maps never rehash, so lookups are also
// measured with a bucket table fixed below the entry count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "zrn/HashMap.h"
#include "zrn/List.h"
#include "zrn/ListedHashMap.h"

using namespace ZRN_NS;

namespace {

// Holds the same key texts twice, once per container family, so the library and standard
// containers see identical keys in the same order.
struct Keys {
    std::vector<String> zrn;
    std::vector<std::wstring> std;
};

const Keys& keys(size_t n) {
    // Keeps one key set per size for the whole process. References to unordered_map elements stay
    // valid across rehashes, so a returned Keys survives later calls for other sizes.
    static std::unordered_map<size_t, Keys> cache;
    Keys& k = cache[n];
    // An empty entry means this size has not been built yet; cache[n] has just default-inserted
    // it.
    if (k.zrn.empty()) {
        for (size_t i = 0; i < n; ++i) {
            wchar_t buf[32];
            // Keys are "key-" followed by i*7919 in decimal, e.g. i=2 gives "key-15838", so all
            // keys are distinct. 32 wide characters leave room for any size_t value.
            swprintf(buf, 32, L"key-%zu", i * 7919);
            k.zrn.push_back(String(buf));
            k.std.push_back(buf);
        }
    }
    return k;
}

void perEntry(benchmark::State& state, size_t n) {
    // Items are entries handled, iterations times n, so the report adds an entries-per-second
    // rate.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// ---- hash maps -------------------------------------------------------------------

void BM_StdUnorderedMap_Insert(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    for (auto _ : state) {
        // A fresh map each pass, so insertion includes every rehash the standard map makes as it
        // grows.
        std::unordered_map<std::wstring, void*> m;
        for (const std::wstring& key : k.std) m[key] = nullptr;
        benchmark::DoNotOptimize(m.size());
    }
    perEntry(state, k.std.size());
}

// Sized: the bucket hint is the entry count.
void BM_StringToPointerMap_Insert(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    for (auto _ : state) {
        StringToPointerMap m(k.zrn.size());
        for (const String& key : k.zrn) m[key] = nullptr;
        benchmark::DoNotOptimize(m.size());
    }
    perEntry(state, k.zrn.size());
}

void BM_ListedStringToStringMap_Insert(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    for (auto _ : state) {
        ListedStringToStringMap m(k.zrn.size());
        // The value is the key itself, so each insert also stores a second String.
        for (const String& key : k.zrn) m[key] = key;
        benchmark::DoNotOptimize(m.size());
    }
    perEntry(state, k.zrn.size());
}

void BM_StdUnorderedMap_Find(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    std::unordered_map<std::wstring, void*> m;
    // The map is built before timing, and each pass looks up every inserted key, so every find
    // hits.
    for (const std::wstring& key : k.std) m[key] = nullptr;
    for (auto _ : state) {
        for (const std::wstring& key : k.std) benchmark::DoNotOptimize(m.find(key));
    }
    perEntry(state, k.std.size());
}

void BM_StringToPointerMap_Find(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    StringToPointerMap m(k.zrn.size());
    for (const String& key : k.zrn) m[key] = nullptr;
    for (auto _ : state) {
        for (const String& key : k.zrn) benchmark::DoNotOptimize(m.find(key));
    }
    perEntry(state, k.zrn.size());
}

// Growth with a fixed table: range(1) is the bucket hint (21 gives 23 buckets, 1000 gives
// 1543). 1000 lookups an iteration, spread evenly over the keys; items are lookups.
void BM_StringToPointerMap_FindFixedBuckets(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    // range(1), not the entry count, sizes the table. With 100000 entries in 23 buckets, that is
    // about 4348 entries per bucket if they spread evenly.
    StringToPointerMap m(state.range(1));
    for (const String& key : k.zrn) m[key] = nullptr;
    constexpr size_t LOOKUPS = 1000;
    std::vector<const String*> probes;
    // Probe i takes key i*n/1000. With 1000 keys that is every key; with 100000 keys it is every
    // hundredth. The probes therefore cover the whole key range at every size.
    for (size_t i = 0; i < LOOKUPS; ++i) probes.push_back(&k.zrn[i * k.zrn.size() / LOOKUPS]);
    for (auto _ : state) {
        for (const String* key : probes) benchmark::DoNotOptimize(m.find(*key));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * LOOKUPS));
    // Reports the table size actually used, so each result row shows the bucket count its hint
    // produced.
    state.counters["buckets"] = static_cast<double>(m.bucketSize());
}

void BM_StdUnorderedMap_Iterate(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    std::unordered_map<std::wstring, void*> m;
    for (const std::wstring& key : k.std) m[key] = nullptr;
    for (auto _ : state) {
        size_t n = 0;
        // Summing key lengths gives the loop a result to keep, so the traversal cannot be dropped;
        // each entry's key is read once.
        for (auto& e : m) n += e.first.size();
        benchmark::DoNotOptimize(n);
    }
    perEntry(state, k.std.size());
}

void BM_StringToPointerMap_Iterate(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    StringToPointerMap m(k.zrn.size());
    for (const String& key : k.zrn) m[key] = nullptr;
    for (auto _ : state) {
        size_t n = 0;
        for (StringToPointerMap::Iterator it = m.begin(); it != m.end(); ++it) n += (*it).key.length();
        benchmark::DoNotOptimize(n);
    }
    perEntry(state, k.zrn.size());
}

void BM_ListedStringToStringMap_Iterate(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    ListedStringToStringMap m(k.zrn.size());
    for (const String& key : k.zrn) m[key] = key;
    for (auto _ : state) {
        size_t n = 0;
        for (ListedStringToStringMap::Iterator it = m.begin(); it != m.end(); ++it)
            n += (*it).key.length();
        benchmark::DoNotOptimize(n);
    }
    perEntry(state, k.zrn.size());
}

// ---- lists -----------------------------------------------------------------------

void BM_StdList_AddTail(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    for (auto _ : state) {
        // The standard list also holds the library's String, so the pair differs only in the
        // container.
        std::list<String> l;
        for (const String& s : k.zrn) l.push_back(s);
        benchmark::DoNotOptimize(l.size());
    }
    perEntry(state, k.zrn.size());
}

void BM_StringList_AddTail(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    for (auto _ : state) {
        StringList l;
        for (const String& s : k.zrn) l.addTail(s);
        benchmark::DoNotOptimize(l.size());
    }
    perEntry(state, k.zrn.size());
}

// A linear search for the last element.
void BM_StdList_Find(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    std::list<String> l(k.zrn.begin(), k.zrn.end());
    // The last key is the worst case: the search passes all n elements before it matches.
    const String& last = k.zrn.back();
    for (auto _ : state) {
        auto it = l.begin();
        while (it != l.end() && !(*it == last)) ++it;
        benchmark::DoNotOptimize(it);
    }
    perEntry(state, k.zrn.size());
}

void BM_StringList_Find(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    StringList l;
    for (const String& s : k.zrn) l.addTail(s);
    const String& last = k.zrn.back();
    // Searches for the same last element as BM_StdList_Find; the result is kept so the call is not
    // discarded.
    for (auto _ : state) benchmark::DoNotOptimize(l.find(last));
    perEntry(state, k.zrn.size());
}

void BM_StdList_Iterate(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    std::list<String> l(k.zrn.begin(), k.zrn.end());
    for (auto _ : state) {
        size_t n = 0;
        for (const String& s : l) n += s.length();
        benchmark::DoNotOptimize(n);
    }
    perEntry(state, k.zrn.size());
}

void BM_StringList_Iterate(benchmark::State& state) {
    const Keys& k = keys(state.range(0));
    StringList l;
    for (const String& s : k.zrn) l.addTail(s);
    for (auto _ : state) {
        size_t n = 0;
        for (StringList::Iterator it = l.begin(); it != l.end(); ++it) n += (*it).length();
        benchmark::DoNotOptimize(n);
    }
    perEntry(state, k.zrn.size());
}

void sizes(benchmark::internal::Benchmark* b) {
    // Every benchmark that applies this runs at 1000, 100000 and 1000000 entries and reports in
    // microseconds.
    b->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_StdUnorderedMap_Insert)->Apply(sizes);
BENCHMARK(BM_StringToPointerMap_Insert)->Apply(sizes);
BENCHMARK(BM_ListedStringToStringMap_Insert)->Apply(sizes);
BENCHMARK(BM_StdUnorderedMap_Find)->Apply(sizes);
BENCHMARK(BM_StringToPointerMap_Find)->Apply(sizes);
// Each argument pair is the entry count, then the bucket hint: three sizes run against the small
// table and three against the larger one.
BENCHMARK(BM_StringToPointerMap_FindFixedBuckets)
    ->Args({1000, 21})->Args({10000, 21})->Args({100000, 21})
    ->Args({1000, 1000})->Args({100000, 1000})->Args({1000000, 1000})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StdUnorderedMap_Iterate)->Apply(sizes);
BENCHMARK(BM_StringToPointerMap_Iterate)->Apply(sizes);
BENCHMARK(BM_ListedStringToStringMap_Iterate)->Apply(sizes);
BENCHMARK(BM_StdList_AddTail)->Apply(sizes);
BENCHMARK(BM_StringList_AddTail)->Apply(sizes);
BENCHMARK(BM_StdList_Find)->Apply(sizes);
BENCHMARK(BM_StringList_Find)->Apply(sizes);
BENCHMARK(BM_StdList_Iterate)->Apply(sizes);
BENCHMARK(BM_StringList_Iterate)->Apply(sizes);

BENCHMARK_MAIN();
