// Regex keeps an opaque engine handle that compile creates on first use and the destructor frees.
// Search, match, replace and split each assert that the handle exists, so a pattern must be
// compiled before they run. The search and match that take results hand the engine's record array
// to MatchResults through __keep. MatchResults frees that array with __matches_free when new
// records replace it or when it is destroyed. The static test functions compile a fresh pattern on
// every call and report only whether it occurs, and RegexException carries its message as
// "type:what".
#define ZRN_SOURCE_FILE "zrn/Regex"
#include "zrn/Regex.h"

#include <cstring>
#include <cwchar>

#include "zrn/CharsetDecoder.h"
#include "zrn/DebugMemory.h"
#include "zrn/StringArray.h"

namespace ZRN_NS {

namespace {

String ascii(const char* s) { return AsciiDecoder::decode(s, std::strlen(s)); }

}  // namespace

RegexException::RegexException(const char* type, const char* what)
    : Exception(NULL), __message(ascii(type) + L":" + ascii(what)) {}

RegexException::~RegexException() {}

String RegexException::toString() const { return __message; }

const std::type_info& RegexException::typeInfo() const { return typeid(RegexException); }

Regex::MatchResults::~MatchResults() { __matches_free(__results); }

const match_result& Regex::MatchResults::operator[](size_t i) const {
    ZRN_ASSERT(__results != NULL);
    // The long long cast keeps the reported range right for an empty result: a count of 0 gives
    // 0..-1 instead of a wrapped maximum.
    if (i >= __count) throw ZRN_NEW InvalidIndexException(0, (long long)__count - 1, i);
    return __results[i];
}

void Regex::MatchResults::attach(match_result* _results, size_t count) {
    ZRN_ASSERT(_results != NULL);
    // Frees the records of an earlier match first, so reusing one results object leaks nothing.
    __matches_free(__results);
    __results = _results;
    __count = count;
}

// A pattern that does not compile leaves no object behind, so the handle goes with it.
Regex::Regex(const wchar_t* pattern, size_t length, unsigned flags) : __handle(NULL) {
    try {
        compile(pattern, length, flags);
    } catch (...) {
        // The handle is still NULL here when its creation itself threw.
        if (__handle != NULL) __regex_destroy(__handle);
        throw;
    }
}

Regex::Regex(const String& pattern, unsigned flags) : Regex(pattern.data(), pattern.length(), flags) {}

Regex::~Regex() {
    if (__handle != NULL) __regex_destroy(__handle);
}

void Regex::compile(const wchar_t* pattern, size_t length, unsigned flags) {
    // Later compiles reuse the handle instead of making another.
    if (__handle == NULL) __handle = __regex_create();
    __regex_compile(__handle, pattern, length, flags);
}

bool Regex::search(const wchar_t* begin, const wchar_t* end, unsigned flags) {
    ZRN_ASSERT(__handle != NULL);
    return __regex_search(__handle, begin, end, flags);
}

bool Regex::match(const wchar_t* begin, const wchar_t* end, unsigned flags) {
    ZRN_ASSERT(__handle != NULL);
    return __regex_match(__handle, begin, end, flags);
}

bool Regex::search(const wchar_t* begin, const wchar_t* end, MatchResults& results, unsigned flags) {
    ZRN_ASSERT(__handle != NULL);
    match_result* records = NULL;
    size_t n = __regex_search(__handle, begin, end, &records, flags);
    return __keep(results, records, n);
}

bool Regex::match(const wchar_t* begin, const wchar_t* end, MatchResults& results, unsigned flags) {
    ZRN_ASSERT(__handle != NULL);
    match_result* records = NULL;
    size_t n = __regex_match(__handle, begin, end, &records, flags);
    return __keep(results, records, n);
}

bool Regex::__keep(MatchResults& results, match_result* records, size_t n) {
    // The engine leaves records NULL when nothing matched, and the results then keep their old
    // records.
    if (records == NULL) return false;
    results.attach(records, n);
    return true;
}

String Regex::replace(const String& s, const String& replacement, size_t limit) {
    ZRN_ASSERT(__handle != NULL);
    return __regex_replace(__handle, s.data(), s.data() + s.length(), replacement.data(),
                           replacement.data() + replacement.length(), limit);
}

size_t Regex::split(const wchar_t* _begin, const wchar_t* _end, StringArray& result, size_t limit) {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(_begin != NULL && _end != NULL);
    ZRN_ASSERT(_begin <= _end);
    // An empty text appends no piece and returns the current size of result.
    return __regex_split(__handle, _begin, _end, result, limit);
}

bool Regex::test(const wchar_t* _regex, const wchar_t* _string, bool icase) {
    ZRN_ASSERT(_regex != __null);
    ZRN_ASSERT(_string != __null);
    // The engine returns the offset of the match, or size_t(-1) when there is none; both texts
    // must be NUL-terminated for wcslen.
    return __regex_search(_regex, _regex + std::wcslen(_regex), _string, _string + std::wcslen(_string), icase) !=
           size_t(-1);
}

bool Regex::test(const char* _regex, const char* _string, bool icase) {
    ZRN_ASSERT(_regex != __null);
    ZRN_ASSERT(_string != __null);
    return __regex_search(_regex, _regex + std::strlen(_regex), _string, _string + std::strlen(_string), icase) !=
           size_t(-1);
}

}  // namespace ZRN_NS
