#define ZRN_SOURCE_FILE "zrn/_regex"
#include "zrn/RegexEngine.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <regex>
#include <string>
#include <typeinfo>

#include "zrn/ByteStringArray.h"
#include "zrn/DebugMemory.h"
#include "zrn/Regex.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

namespace {

namespace rc = std::regex_constants;

// The engine's default executor recurses once or more per character and overflows the
// stack on long texts. Patterns without back-references are compiled for its
// non-recursive executor instead (leftmost-longest among alternatives); patterns with
// back-references keep the recursive one and are refused texts whose length times pattern
// length exceeds this budget (about a quarter of an 8 MB stack at the measured cost).
const size_t RECURSIVE_BUDGET = 1 << 15;

template <class C>
struct Compiled {
    std::basic_regex<C> re;
    bool recursive = false;
    size_t patternLength = 0;
    bool ready = false;
    // Exceptions of the one-shot functions are allocated checked, those of handles not.
    bool oneShot = false;
};

// Brackets every engine call so that its own allocations carry this source as position.
struct EngineCall {
#ifdef ZRN_DEBUG
    explicit EngineCall(unsigned line) { ZRNDebugAllocEnterNear(ZRN_SOURCE_W, line); }
    ~EngineCall() { ZRNDebugAllocEnterNear(NULL, 0); }
#else
    explicit EngineCall(unsigned) {}
#endif
};

[[noreturn]] void raise(const char* type, const char* what, bool oneShot) {
    if (oneShot) throw ZRN_APP_NEW RegexException(type, what);
    throw ZRN_NEW RegexException(type, what);
}

[[noreturn]] void raise(const std::exception& e, bool oneShot) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), NULL, NULL, &status);
    std::string type(name != NULL ? name : typeid(e).name());
    std::free(name);
    raise(type.c_str(), e.what(), oneShot);
}

template <class C>
void compile(Compiled<C>& out, const C* pattern, size_t length, rc::syntax_option_type syntax, unsigned line) {
    EngineCall call(line);
    try {
        Compiled<C> c;
        c.oneShot = out.oneShot;
        c.patternLength = length;
        try {
            c.re.assign(pattern, length, syntax | rc::__polynomial);
        } catch (const std::regex_error& e) {
            // Only a back-reference is refused in polynomial mode.
            if (e.code() != rc::error_complexity) throw;
            c.re.assign(pattern, length, syntax);
            c.recursive = true;
        }
        c.ready = true;
        out = std::move(c);
    } catch (const std::exception& e) {
        raise(e, out.oneShot);
    }
}

template <class C>
void checkLength(const Compiled<C>& c, const C* begin, const C* end) {
    size_t n = size_t(end - begin);
    if (c.recursive && n > RECURSIVE_BUDGET / (c.patternLength + 2)) {
        char what[160];
        std::snprintf(what, sizeof what,
                      "text of %zu characters too long to match safely with a back-reference pattern", n);
        raise("std::regex_error", what, c.oneShot);
    }
}

rc::match_flag_type matchFlags(unsigned flags, bool prevAvail) {
    rc::match_flag_type f = rc::match_default;
    if (flags & REGEX_NOT_BOL) f |= rc::match_not_bol;
    if (flags & REGEX_NOT_EOL) f |= rc::match_not_eol;
    if (prevAvail) f |= rc::match_prev_avail;
    return f;
}

template <class C>
bool run(const Compiled<C>& c, const C* begin, const C* end, std::match_results<const C*>* m,
         rc::match_flag_type flags, bool whole, unsigned line) {
    if (!c.ready) return false;  // never compiled: matches nothing
    checkLength(c, begin, end);
    EngineCall call(line);
    try {
        std::match_results<const C*> local;
        std::match_results<const C*>& r = m != NULL ? *m : local;
        return whole ? std::regex_match(begin, end, r, c.re, flags) : std::regex_search(begin, end, r, c.re, flags);
    } catch (const std::exception& e) {
        raise(e, c.oneShot);
    }
}

// The texts, builders and arrays of one character type.
template <class C>
struct Text;
template <>
struct Text<wchar_t> {
    using Str = String;
    using Builder = StringBuilder;
    using Array = StringArray;
    static String result(StringBuilder& b) { return b.toString(); }
};
template <>
struct Text<char> {
    using Str = ByteString;
    using Builder = ByteStringBuilder;
    using Array = ByteStringArray;
    static ByteString result(ByteStringBuilder& b) { return b.toByteString(); }
};

// find(from, end, prevAvail, matchBegin, matchEnd) searches [from, end).
//
// After an empty match the position would not move and the same match would be found
// again: the replacement goes in, one character is copied, and the search goes on after
// it (with the character before it visible to the pattern).
template <class C, class Find>
typename Text<C>::Str replaceLoop(const C* begin, const C* end, const C* rb, const C* re, size_t limit, Find find) {
    typename Text<C>::Builder out(32);
    const C* p = begin;
    bool stepped = false;
    while (p < end && limit != 0) {
        const C *ms, *me;
        if (!find(p, end, stepped, ms, me)) break;
        out.append(p, ms);
        out.append(rb, re);
        --limit;
        p = me;
        stepped = false;
        if (ms == me) {
            if (p == end) break;
            out.append(p, p + 1);
            ++p;
            stepped = true;
        }
    }
    if (p < end) out.append(p, end);
    return Text<C>::result(out);
}

// An empty match right at the start of the current piece separates nothing; the search
// goes on one character further and the piece keeps growing.
template <class C, class Find>
void splitLoop(const C* begin, const C* end, size_t limit, typename Text<C>::Array& result, Find find) {
    const C* p = begin;
    const C* q = begin;
    while (p < end && limit != 0) {
        const C *ms, *me;
        if (!find(q, end, q != p, ms, me)) break;
        if (ms == me && ms == p) {
            if (ms == end) break;
            q = ms + 1;
            continue;
        }
        result.add(typename Text<C>::Str(p, ms));
        --limit;
        p = q = me;
    }
    if (p < end) result.add(typename Text<C>::Str(p, end));
}

template <class C>
auto finder(const Compiled<C>& c, unsigned line) {
    return [&c, line](const C* from, const C* end, bool prevAvail, const C*& ms, const C*& me) {
        std::match_results<const C*> m;
        if (!run(c, from, end, &m, matchFlags(0, prevAvail), false, line)) return false;
        ZRN_ASSERT(m.size() > 0);
        ms = m[0].first;
        me = m[0].second;
        return true;
    };
}

template <class C>
Compiled<C> oneShot(const C* rb, const C* re, bool icase, bool nosubs, unsigned line) {
    rc::syntax_option_type syntax = rc::ECMAScript;
    if (icase) syntax |= rc::icase;
    if (nosubs) syntax |= rc::nosubs;
    Compiled<C> c;
    c.oneShot = true;
    compile(c, rb, size_t(re - rb), syntax, line);
    return c;
}

Compiled<wchar_t>& engine(void* handle) { return *static_cast<Compiled<wchar_t>*>(handle); }

size_t records(std::wcmatch& m, match_result** results) {
    size_t n = m.size();
#ifdef ZRN_DEBUG
    match_result* r = static_cast<match_result*>(ZRNDebugMalloc(n * sizeof(match_result), true, ZRN_ALLOC_DEFAULT, ZRN_SOURCE_W, __LINE__));
#else
    match_result* r = static_cast<match_result*>(std::malloc(n * sizeof(match_result)));
#endif
    if (r == NULL) throw std::bad_alloc();
    for (size_t i = 0; i < n; ++i) r[i] = match_result{m[i].first, m[i].second, m[i].matched};
    *results = r;
    return n;
}

template <class C>
bool oneShotMatches(const C* rb, const C* re, const C* b, const C* e, bool icase) {
    Compiled<C> c = oneShot(rb, re, icase, false, __LINE__);
    return run<C>(c, b, e, NULL, rc::match_default, true, __LINE__);
}

template <class C>
size_t oneShotSearch(const C* rb, const C* re, const C* b, const C* e, bool icase) {
    Compiled<C> c = oneShot(rb, re, icase, true, __LINE__);
    std::match_results<const C*> m;
    if (!run(c, b, e, &m, rc::match_default, false, __LINE__)) return size_t(-1);
    return size_t(m[0].first - b);
}

template <class C>
typename Text<C>::Str oneShotSubstring(const C* rb, const C* re, const C* b, const C* e, bool icase) {
    Compiled<C> c = oneShot(rb, re, icase, true, __LINE__);
    std::match_results<const C*> m;
    if (!run(c, b, e, &m, rc::match_default, false, __LINE__)) return typename Text<C>::Str();
    return typename Text<C>::Str(m[0].first, m[0].second);
}

template <class C>
typename Text<C>::Str oneShotReplace(const C* rb, const C* re, const C* b, const C* e, const C* pb, const C* pe,
                                     bool icase, size_t limit) {
    if (b == e) return typename Text<C>::Str();
    Compiled<C> c = oneShot(rb, re, icase, true, __LINE__);
    return replaceLoop(b, e, pb, pe, limit, finder(c, __LINE__));
}

template <class C>
void oneShotSplit(const C* rb, const C* re, const C* b, const C* e, bool icase, typename Text<C>::Array& result,
                  size_t limit) {
    if (b == e) return;
    Compiled<C> c = oneShot(rb, re, icase, true, __LINE__);
    splitLoop(b, e, limit, result, finder(c, __LINE__));
}

}  // namespace

// ---------------------------------------------------------------- handles

void* __regex_create() {
    EngineCall call(__LINE__);
    return ZRN_APP_NEW Compiled<wchar_t>();
}

void __regex_destroy(void* handle) {
    EngineCall call(__LINE__);
    ZRN_DELETE(static_cast<Compiled<wchar_t>*>(handle));
}

void __regex_compile(void* handle, const wchar_t* pattern, size_t length, unsigned flags) {
    if (length == size_t(-1)) length = std::wcslen(pattern);
    rc::syntax_option_type syntax = rc::extended;
    if (flags & REGEX_ICASE) syntax |= rc::icase;
    if (flags & REGEX_NOSUBS) syntax |= rc::nosubs;
    compile(engine(handle), pattern, length, syntax, __LINE__);
}

size_t __regex_match(void* handle, const wchar_t* begin, const wchar_t* end, match_result** results, unsigned flags) {
    std::wcmatch m;
    *results = NULL;
    if (!run(engine(handle), begin, end, &m, matchFlags(flags, false), true, __LINE__)) return 0;
    return records(m, results);
}

size_t __regex_search(void* handle, const wchar_t* begin, const wchar_t* end, match_result** results, unsigned flags) {
    std::wcmatch m;
    *results = NULL;
    if (!run(engine(handle), begin, end, &m, matchFlags(flags, false), false, __LINE__)) return 0;
    return records(m, results);
}

bool __regex_match(void* handle, const wchar_t* begin, const wchar_t* end, unsigned flags) {
    return run<wchar_t>(engine(handle), begin, end, NULL, matchFlags(flags, false), true, __LINE__);
}

bool __regex_search(void* handle, const wchar_t* begin, const wchar_t* end, unsigned flags) {
    return run<wchar_t>(engine(handle), begin, end, NULL, matchFlags(flags, false), false, __LINE__);
}

void __matches_free(match_result* results) {
#ifdef ZRN_DEBUG
    if (results != NULL) ZRNDebugFree(results, ZRN_ALLOC_DEFAULT, ZRN_SOURCE_W, __LINE__);
#else
    std::free(results);
#endif
}

String __regex_replace(void* handle, const wchar_t* begin, const wchar_t* end, const wchar_t* rb, const wchar_t* re,
                       size_t limit) {
    if (begin == end) return String();
    return replaceLoop(begin, end, rb, re, limit, finder(engine(handle), __LINE__));
}

size_t __regex_split(void* handle, const wchar_t* begin, const wchar_t* end, StringArray& result, size_t limit) {
    if (begin != end) splitLoop(begin, end, limit, result, finder(engine(handle), __LINE__));
    return result.size();
}

// ---------------------------------------------------------------- one-shot

bool __regex_matches(const wchar_t* rb, const wchar_t* re, const wchar_t* b, const wchar_t* e, bool icase) {
    return oneShotMatches(rb, re, b, e, icase);
}
bool __regex_matches(const char* rb, const char* re, const char* b, const char* e, bool icase) {
    return oneShotMatches(rb, re, b, e, icase);
}

size_t __regex_search(const wchar_t* rb, const wchar_t* re, const wchar_t* b, const wchar_t* e, bool icase) {
    return oneShotSearch(rb, re, b, e, icase);
}
size_t __regex_search(const char* rb, const char* re, const char* b, const char* e, bool icase) {
    return oneShotSearch(rb, re, b, e, icase);
}

String __regex_substring(const wchar_t* rb, const wchar_t* re, const wchar_t* b, const wchar_t* e, bool icase) {
    return oneShotSubstring(rb, re, b, e, icase);
}
ByteString __regex_substring(const char* rb, const char* re, const char* b, const char* e, bool icase) {
    return oneShotSubstring(rb, re, b, e, icase);
}

String __regex_replace(const wchar_t* rb, const wchar_t* re, const wchar_t* b, const wchar_t* e, const wchar_t* pb,
                       const wchar_t* pe, bool icase, size_t limit) {
    return oneShotReplace(rb, re, b, e, pb, pe, icase, limit);
}
ByteString __regex_replace(const char* rb, const char* re, const char* b, const char* e, const char* pb,
                           const char* pe, bool icase, size_t limit) {
    return oneShotReplace(rb, re, b, e, pb, pe, icase, limit);
}

StringArray& __regex_split(const wchar_t* rb, const wchar_t* re, const wchar_t* b, const wchar_t* e, bool icase,
                           StringArray& result, size_t limit) {
    oneShotSplit(rb, re, b, e, icase, result, limit);
    return result;
}
ByteStringArray& __regex_split(const char* rb, const char* re, const char* b, const char* e, bool icase,
                               ByteStringArray& result, size_t limit) {
    oneShotSplit(rb, re, b, e, icase, result, limit);
    return result;
}

}  // namespace ZRN_NS
