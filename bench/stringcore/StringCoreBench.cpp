// Run by hand: build/bin/StringCoreBench. Each pair measures the library type and its standard twin on
// the same work; the ratio of their times is what the README reports.
#include "zrn/StringBuilder.h"
#include <benchmark/benchmark.h>
#include <cwchar>
#include <sstream>
#include <string>

using namespace ZRN;

namespace {

// Text lengths for Copy, Compare and Find, passed in as range(0).
const size_t LENGTHS[] = {16, 1024};


// text of n characters of the type's character kind
template <class T> T text(size_t n) {
  using C = std::remove_cv_t<std::remove_pointer_t<decltype(T().data())>>;
  std::basic_string<C> s;
  for (size_t i = 0; i < n; i++)
    s += (C)('a' + i % 26);
  // The text goes through c_str, so T must be constructible from a null-terminated character
  // pointer.
  return T(s.c_str());
}

template <class T> void Copy(benchmark::State& st) {
  T s = text<T>(st.range(0));
  for (auto _ : st) {
    // Copy-constructs once per pass. The copy is destroyed at the end of each pass, so releasing
    // it is timed too.
    T c = s;
    benchmark::DoNotOptimize(c.data());
  }
}

// append 1000 pieces of 8 characters
template <class B, class C> void Append(benchmark::State& st) {
  // The trailing 0 makes piece null-terminated, but append takes only 8 characters, so each pass
  // adds 8000 characters.
  const C piece[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0};
  for (auto _ : st) {
    // A fresh builder each pass, so all growth from empty is timed.
    B b;
    for (int i = 0; i < 1000; i++)
      b.append(piece, 8);
    benchmark::DoNotOptimize(b.data());
  }
}
void Append_WOStringStream(benchmark::State& st) {
  for (auto _ : st) {
    std::wostringstream b;
    for (int i = 0; i < 1000; i++)
      b.write(L"abcdefgh", 8);
    // str() builds a std::wstring copy of the buffer, and that copy is timed along with the
    // writes.
    benchmark::DoNotOptimize(b.str().data());
  }
}

// compare two equal texts (different buffers)
template <class T> void Compare(benchmark::State& st) {
  // The two texts are built separately with equal content, so the comparison runs over all n
  // characters.
  T a = text<T>(st.range(0)), b = text<T>(st.range(0));
  for (auto _ : st)
    benchmark::DoNotOptimize(a == b);
}

// find a short text at the end
void Find_String(benchmark::State& st) {
  // The body holds only lowercase letters, so the only match for XYZ is the appended one: at n=16
  // it is found at index 16.
  String a = text<String>(st.range(0)) + L"XYZ";
  for (auto _ : st)
    benchmark::DoNotOptimize(a.indexOf(L"XYZ", 0));
}
void Find_StdWString(benchmark::State& st) {
  std::wstring a = text<std::wstring>(st.range(0)) + L"XYZ";
  for (auto _ : st)
    benchmark::DoNotOptimize(a.find(L"XYZ"));
}
void Find_ByteString(benchmark::State& st) {
  ByteString a = text<ByteString>(st.range(0)) + "XYZ";
  for (auto _ : st)
    benchmark::DoNotOptimize(a.indexOf("XYZ", 0));
}
void Find_StdString(benchmark::State& st) {
  std::string a = text<std::string>(st.range(0)) + "XYZ";
  for (auto _ : st)
    benchmark::DoNotOptimize(a.find("XYZ"));
}

// format a short record
void Format_String(benchmark::State& st) {
  for (auto _ : st) {
    // Every Format variant produces "name=12345 (3.25)", which is 17 characters.
    String s = String::format(L"%ls=%d (%.2f)", L"name", 12345, 3.25);
    benchmark::DoNotOptimize(s.data());
  }
}
void Format_StdWString(benchmark::State& st) {
  for (auto _ : st) {
    wchar_t buf[64];
    // swprintf returns the number of characters written; 17 fits easily in the 64-character
    // buffer.
    int n = swprintf(buf, 64, L"%ls=%d (%.2f)", L"name", 12345, 3.25);
    std::wstring s(buf, n);
    benchmark::DoNotOptimize(s.data());
  }
}
void Format_WOStringStream(benchmark::State& st) {
  for (auto _ : st) {
    std::wostringstream o;
    // Precision 2 combined with std::fixed prints 3.25 with two decimals; the integer 12345 is
    // unaffected.
    o.precision(2);
    o << L"name" << L'=' << 12345 << L" (" << std::fixed << 3.25 << L')';
    std::wstring s = o.str();
    benchmark::DoNotOptimize(s.data());
  }
}
void Format_StringBuilder(benchmark::State& st) {
  for (auto _ : st) {
    StringBuilder b;
    b.format(L"%ls=%d (%.2f)", L"name", 12345, 3.25);
    benchmark::DoNotOptimize(b.data());
  }
}
void Format_ByteString(benchmark::State& st) {
  for (auto _ : st) {
    ByteString s = ByteString::format("%s=%d (%.2f)", "name", 12345, 3.25);
    benchmark::DoNotOptimize(s.data());
  }
}
void Format_StdString(benchmark::State& st) {
  for (auto _ : st) {
    char buf[64];
    int n = snprintf(buf, 64, "%s=%d (%.2f)", "name", 12345, 3.25);
    std::string s(buf, n);
    benchmark::DoNotOptimize(s.data());
  }
}

} // namespace

// Appends both LENGTHS to a registration, so each such benchmark runs at 16 and 1024 characters.
#define LENGTH_ARGS ->Arg(LENGTHS[0])->Arg(LENGTHS[1])
BENCHMARK_TEMPLATE(Copy, String) LENGTH_ARGS;
BENCHMARK_TEMPLATE(Copy, std::wstring) LENGTH_ARGS;
BENCHMARK_TEMPLATE(Copy, ByteString) LENGTH_ARGS;
BENCHMARK_TEMPLATE(Copy, std::string) LENGTH_ARGS;
BENCHMARK_TEMPLATE(Append, StringBuilder, wchar_t);
BENCHMARK_TEMPLATE(Append, std::wstring, wchar_t);
BENCHMARK(Append_WOStringStream);
BENCHMARK_TEMPLATE(Append, ByteStringBuilder, char);
BENCHMARK_TEMPLATE(Append, std::string, char);
BENCHMARK_TEMPLATE(Compare, String) LENGTH_ARGS;
BENCHMARK_TEMPLATE(Compare, std::wstring) LENGTH_ARGS;
BENCHMARK_TEMPLATE(Compare, ByteString) LENGTH_ARGS;
BENCHMARK_TEMPLATE(Compare, std::string) LENGTH_ARGS;
BENCHMARK(Find_String) LENGTH_ARGS;
BENCHMARK(Find_StdWString) LENGTH_ARGS;
BENCHMARK(Find_ByteString) LENGTH_ARGS;
BENCHMARK(Find_StdString) LENGTH_ARGS;
BENCHMARK(Format_String);
BENCHMARK(Format_StringBuilder);
BENCHMARK(Format_StdWString);
BENCHMARK(Format_WOStringStream);
BENCHMARK(Format_ByteString);
BENCHMARK(Format_StdString);

BENCHMARK_MAIN();
