// Marker rewriting of an insert with many markers, and lookups of a column by name in small
// (scanned) and large (hashed) result sets, through the memory test driver.
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLQuery.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"

#include <benchmark/benchmark.h>

using namespace ZRN_NS;

namespace {

// For columns=3 this builds "INSERT INTO t VALUES (:c0, :c1, :c2) -- 'quoted ? text' stays".
String insertWithMarkers(int columns) {
    StringBuilder sb(1024);
    sb += L"INSERT INTO t VALUES (";
    for (int i = 0; i < columns; i++)
        sb.format(i == 0 ? L":c%d" : L", :c%d", i);
    sb += L") -- 'quoted ? text' stays";
    return sb.toString();
}

void BM_MarkerRewrite(benchmark::State& state) {
    String sql = insertWithMarkers((int)state.range(0));
    for (auto _ : state) {
        String out;
        StringArray names(0);
        // out and names are created fresh each pass, so every call starts from empty outputs.
        SQLQuery::__sql_transform__(sql, L'$', out, names);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)sql.length() * (int64_t)sizeof(wchar_t));
}
BENCHMARK(BM_MarkerRewrite)->Arg(4)->Arg(64);

void BM_FieldByName(benchmark::State& state) {
    // Setup and cleanup sit outside the timed loop. The inner block destroys the query and
    // connection before ZRN_CLEANUP runs.
    ZRN_INITIALIZE();
    {
        SQLConnection conn(L"ZRNMemTest");
        conn.open(L"");
        SQLQuery q(conn);
        StringBuilder sb(1024);
        sb += L"SELECT ";
        int columns = (int)state.range(0);
        for (int i = 0; i < columns; i++)
            sb.format(i == 0 ? L"INT4 C%d = '%d'" : L", INT4 C%d = '%d'", i, i);
        q.execute(sb.toString());
        q.fetch();
        // Looks up the last column, C(columns-1), for example C63 when there are 64 columns.
        String last = String::format(L"C%d", columns - 1);
        for (auto _ : state)
            benchmark::DoNotOptimize(&q.fields().byName(last.data()));
    }
    ZRN_CLEANUP();
}
BENCHMARK(BM_FieldByName)->Arg(6)->Arg(7)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
