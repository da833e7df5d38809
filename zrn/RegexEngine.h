// The layer over the regular-expression engine (PCRE2): an opaque compiled-pattern handle, match
// records, and one-shot functions that compile, run and discard a pattern. Handles compile the POSIX
// extended grammar (leftmost-longest matches); the one-shot functions use ECMAScript (the first
// alternative that leads to a match wins). A pattern or match that costs too much throws RegexException.
#pragma once

#include <cstddef>

#include "zrn/Config.h"
#include "zrn/String.h"

namespace ZRN_NS {

class StringArray;
class ByteStringArray;

// One sub-match: [first, second), and whether the group took part in the match.
struct ZRN_EXPORT match_result {
    const wchar_t* first;
    const wchar_t* second;
    bool matched;
};

// Compile flags.
const unsigned REGEX_ICASE = 1;
const unsigned REGEX_NOSUBS = 2;
// Match flags.
const unsigned REGEX_NOT_BOL = 1;
const unsigned REGEX_NOT_EOL = 2;
// The caller has found, once for a text it searches many times, that every character of the subject
// is a Unicode scalar value (__regex_text_flags): the match skips that check of the whole subject.
const unsigned REGEX_SCALAR_TEXT = 4;

ZRN_EXPORT void* __regex_create();
ZRN_EXPORT void __regex_destroy(void* handle);
ZRN_EXPORT void __regex_compile(void* handle, const wchar_t* pattern, size_t length, unsigned flags);
// On success *results gets a record array (free it with __matches_free) and the record
// count is returned; on failure *results is NULL and 0 is returned.
ZRN_EXPORT size_t __regex_match(void* handle, const wchar_t* begin, const wchar_t* end, match_result** results,
                                unsigned flags);
ZRN_EXPORT size_t __regex_search(void* handle, const wchar_t* begin, const wchar_t* end, match_result** results,
                                 unsigned flags);
ZRN_EXPORT bool __regex_match(void* handle, const wchar_t* begin, const wchar_t* end, unsigned flags);
ZRN_EXPORT bool __regex_search(void* handle, const wchar_t* begin, const wchar_t* end, unsigned flags);
ZRN_EXPORT void __matches_free(match_result* results);
// The match flags for searches within [begin, end): REGEX_SCALAR_TEXT when every character of it is a
// Unicode scalar value, else 0.
ZRN_EXPORT unsigned __regex_text_flags(const wchar_t* begin, const wchar_t* end);

// Replace and split over a compiled handle (the Regex class's own algorithms).
ZRN_EXPORT String __regex_replace(void* handle, const wchar_t* begin, const wchar_t* end,
                                  const wchar_t* replacementBegin, const wchar_t* replacementEnd, size_t limit);
ZRN_EXPORT size_t __regex_split(void* handle, const wchar_t* begin, const wchar_t* end, StringArray& result,
                                size_t limit);

// One-shot functions; a malformed pattern throws RegexException*.
ZRN_EXPORT bool __regex_matches(const wchar_t* regexBegin, const wchar_t* regexEnd, const wchar_t* begin,
                                const wchar_t* end, bool icase);
ZRN_EXPORT bool __regex_matches(const char* regexBegin, const char* regexEnd, const char* begin, const char* end,
                                bool icase);
// Index of the first match, or (size_t)-1.
ZRN_EXPORT size_t __regex_search(const wchar_t* regexBegin, const wchar_t* regexEnd, const wchar_t* begin,
                                 const wchar_t* end, bool icase);
ZRN_EXPORT size_t __regex_search(const char* regexBegin, const char* regexEnd, const char* begin, const char* end,
                                 bool icase);
ZRN_EXPORT String __regex_substring(const wchar_t* regexBegin, const wchar_t* regexEnd, const wchar_t* begin,
                                    const wchar_t* end, bool icase);
ZRN_EXPORT ByteString __regex_substring(const char* regexBegin, const char* regexEnd, const char* begin,
                                        const char* end, bool icase);
// The replacement is taken literally.
ZRN_EXPORT String __regex_replace(const wchar_t* regexBegin, const wchar_t* regexEnd, const wchar_t* begin,
                                  const wchar_t* end, const wchar_t* replacementBegin, const wchar_t* replacementEnd,
                                  bool icase, size_t limit);
ZRN_EXPORT ByteString __regex_replace(const char* regexBegin, const char* regexEnd, const char* begin,
                                      const char* end, const char* replacementBegin, const char* replacementEnd,
                                      bool icase, size_t limit);
ZRN_EXPORT StringArray& __regex_split(const wchar_t* regexBegin, const wchar_t* regexEnd, const wchar_t* begin,
                                      const wchar_t* end, bool icase, StringArray& result, size_t limit);
ZRN_EXPORT ByteStringArray& __regex_split(const char* regexBegin, const char* regexEnd, const char* begin,
                                          const char* end, bool icase, ByteStringArray& result, size_t limit);

}  // namespace ZRN_NS
