// Html::strip and TextTemplate on texts that once took time growing with the square of their
// length: tags left open ('<' alone, "<a"), an entity head that each removal joins to the text
// after it, texts that leave many elements open, and templates of many sibling blocks, parsed and
// then filled block by block. Each runs at several sizes; the reported complexity (oN) and its RMS
// show whether time grows with the size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zrn/Html.h"
#include "zrn/LibMain.h"
#include "zrn/TextTemplate.h"

using namespace ZRN_NS;

namespace {

String repeated(const wchar_t* unit, size_t length) {
  std::wstring s;
  while (s.size() < length) s += unit;
  return String(s.data(), s.size());
}

void strip(benchmark::State& state, const String& text, const wchar_t* tags) {
  for (auto _ : state) benchmark::DoNotOptimize(Html::strip(text, tags).length());
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed((int64_t)(state.iterations() * text.length() * sizeof(wchar_t)));
}

// The argument: the text's length in characters.
void BM_StripUnterminatedLt(benchmark::State& state) { strip(state, repeated(L"<", state.range(0)), NULL); }
void BM_StripOpenTags(benchmark::State& state) { strip(state, repeated(L"<a", state.range(0)), NULL); }
void BM_StripPageOfTags(benchmark::State& state) {
  strip(state, repeated(L"<p class=x>text &amp; <b>more</b></p>\n", state.range(0)), NULL);
}
void BM_StripEntityHeadJoins(benchmark::State& state) {
  const size_t n = state.range(0) / 5;
  strip(state, String(L"&") + repeated(L"a", n) + repeated(L"<b>a", 4 * n), NULL);
}
void BM_StripNamedTags(benchmark::State& state) {
  strip(state, repeated(L"<b>x</b><i>y</i><b <scr", state.range(0)), L"b, script");
}
// Texts that leave many elements open: each "<b>" inside the one before, and nested div elements.
void BM_StripDeepFormatting(benchmark::State& state) { strip(state, repeated(L"<b>a", state.range(0)), NULL); }
void BM_StripDeepFormattingNamed(benchmark::State& state) { strip(state, repeated(L"<b>a", state.range(0)), L"i"); }
void BM_StripNestedDivs(benchmark::State& state) { strip(state, repeated(L"<div>", state.range(0)), NULL); }

BENCHMARK(BM_StripUnterminatedLt)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_StripOpenTags)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_StripPageOfTags)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_StripEntityHeadJoins)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_StripNamedTags)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_StripDeepFormatting)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_StripDeepFormattingNamed)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_StripNestedDivs)->Arg(250000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The argument: the number of sibling blocks, each with one placeholder.
std::wstring siblingBlocks(size_t blocks) {
  std::wstring text;
  for (size_t i = 0; i < blocks; ++i)
    text += L"<!-- $b" + std::to_wstring(i) + L" -->[$v]<!-- /$b" + std::to_wstring(i) + L" -->\n";
  return text;
}

void BM_TemplateParseSiblings(benchmark::State& state) {
  const std::wstring text = siblingBlocks(state.range(0));
  const String source(text.data(), text.size());
  // One parse before the timed ones: every size then runs on a heap that has held a template of its
  // size once, not the largest sizes alone on pages fresh from the system.
  { TextTemplate warm(source); }
  for (auto _ : state) {
    TextTemplate t(source);
    benchmark::DoNotOptimize(&t);
  }
  state.SetComplexityN(state.range(0));
}

// Each block filled and rendered into its placeholder, as a page fills its rows.
void BM_TemplateFillSiblings(benchmark::State& state) {
  const size_t blocks = state.range(0);
  const std::wstring text = siblingBlocks(blocks);
  std::vector<String> names;
  for (size_t i = 0; i < blocks; ++i) names.push_back(String(L"b") + String::valueOf((int)i));
  {
    TextTemplate warm(String(text.data(), text.size()));
    for (const String& name : names) warm.append(name, String(L"v"));
  }
  for (auto _ : state) {
    state.PauseTiming();
    TextTemplate t(String(text.data(), text.size()));
    state.ResumeTiming();
    for (const String& name : names) {
      t[name].assign(L"v", name);
      t.append(name);
    }
    benchmark::DoNotOptimize(&t);
    state.PauseTiming();
    t.clear();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_TemplateParseSiblings)->Arg(25000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_TemplateFillSiblings)->Arg(25000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
  ZRN_INITIALIZE();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ZRN_CLEANUP();
  return 0;
}
