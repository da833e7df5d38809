#define ZRN_SOURCE_FILE "zrn/_regex"
#include "zrn/RegexEngine.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include "zrn/ByteStringArray.h"
#include "zrn/CharsetCore.h"
#include "zrn/DebugMemory.h"
#include "zrn/Regex.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

namespace {

// PCRE2 in its 8-bit form for byte texts and its 32-bit form for wide texts (wchar_t is 32 bits
// wide). Its interpreter backtracks on the heap, so long texts cannot overflow the stack, and its
// limits turn a pattern or text that costs too much into an error instead of a hang.
template <class C>
struct Pcre;

// The JIT's own stack for long texts, one per thread and width, reserved (not touched) up front.
const size_t JIT_STACK_MAX = 256 << 20;
template <class S, void (*Free)(S*)>
struct JitStack {
    S* stack = nullptr;
    ~JitStack() {
        if (stack) Free(stack);
    }
};

#define ZRN_PCRE2_API(W, C)                                                                             \
    template <>                                                                                         \
    struct Pcre<C> {                                                                                    \
        typedef pcre2_code_##W Code;                                                                    \
        typedef pcre2_match_data_##W MatchData;                                                         \
        typedef pcre2_match_context_##W MatchContext;                                                   \
        typedef pcre2_compile_context_##W CompileContext;                                               \
        typedef pcre2_callout_block_##W CalloutBlock;                                                   \
        typedef PCRE2_SPTR##W Sptr;                                                                     \
        static Code* compile(const C* p, size_t n, uint32_t options, int* error, PCRE2_SIZE* offset,    \
                             CompileContext* cc) {                                                      \
            return pcre2_compile_##W((Sptr)p, n, options, error, offset, cc);                           \
        }                                                                                               \
        static void free(Code* c) { pcre2_code_free_##W(c); }                                           \
        static void jit(Code* c) { pcre2_jit_compile_##W(c, PCRE2_JIT_COMPLETE); }                      \
        static uint32_t captures(const Code* c) {                                                       \
            uint32_t n = 0;                                                                             \
            pcre2_pattern_info_##W(c, PCRE2_INFO_CAPTURECOUNT, &n);                                     \
            return n;                                                                                   \
        }                                                                                               \
        static CompileContext* compileContext() { return pcre2_compile_context_create_##W(NULL); }      \
        static void setNewline(CompileContext* cc, uint32_t nl) { pcre2_set_newline_##W(cc, nl); }      \
        static void setExtra(CompileContext* cc, uint32_t x) { pcre2_set_compile_extra_options_##W(cc, x); } \
        static void free(CompileContext* cc) { pcre2_compile_context_free_##W(cc); }                    \
        static MatchData* matchData(const Code* c) { return pcre2_match_data_create_from_pattern_##W(c, NULL); } \
        static void free(MatchData* m) { pcre2_match_data_free_##W(m); }                                \
        static PCRE2_SIZE* ovector(MatchData* m) { return pcre2_get_ovector_pointer_##W(m); }           \
        static MatchContext* matchContext() { return pcre2_match_context_create_##W(NULL); }            \
        static void free(MatchContext* mc) { pcre2_match_context_free_##W(mc); }                        \
        static void limits(MatchContext* mc, uint32_t match, uint32_t heapKiB) {                        \
            pcre2_set_match_limit_##W(mc, match);                                                       \
            pcre2_set_heap_limit_##W(mc, heapKiB);                                                      \
        }                                                                                               \
        static void bigStack(MatchContext* mc) {                                                        \
            static thread_local JitStack<pcre2_jit_stack_##W, pcre2_jit_stack_free_##W> stack;          \
            if (stack.stack == NULL) stack.stack = pcre2_jit_stack_create_##W(32 * 1024, JIT_STACK_MAX, NULL); \
            if (stack.stack != NULL) pcre2_jit_stack_assign_##W(mc, NULL, stack.stack);                 \
        }                                                                                               \
        static void callout(MatchContext* mc, int (*f)(CalloutBlock*, void*), void* data) {             \
            pcre2_set_callout_##W(mc, f, data);                                                         \
        }                                                                                               \
        static int match(const Code* c, const C* s, size_t n, size_t from, uint32_t o, MatchData* m,    \
                         MatchContext* mc) {                                                            \
            return pcre2_match_##W(c, (Sptr)s, n, from, o, m, mc);                                      \
        }                                                                                               \
        static int dfa(const Code* c, const C* s, size_t n, size_t from, uint32_t o, MatchData* m,      \
                       MatchContext* mc, int* ws, size_t wsn) {                                         \
            return pcre2_dfa_match_##W(c, (Sptr)s, n, from, o, m, mc, ws, wsn);                         \
        }                                                                                               \
    };
ZRN_PCRE2_API(8, char)
ZRN_PCRE2_API(32, wchar_t)
#undef ZRN_PCRE2_API

static_assert(sizeof(wchar_t) == 4, "wide texts are matched as 32-bit code units");

const char* const ERROR_TYPE = "pcre2_error";
// Backtracking steps allowed for one match: enough for linear work over any text, far too few
// for the exponential work of a nested repetition. A search tries the pattern at every place of its
// text and the JIT and DFA matchers count all tries against one limit, so the text adds
// MATCH_STEPS_PER_CHAR steps for each of its characters.
const uint32_t MATCH_LIMIT = 10000000;
const uint64_t MATCH_STEPS_PER_CHAR = 16;
const uint32_t HEAP_LIMIT_KIB = 512 * 1024;

// The grammars. ECMAScript: \u and \x escapes as in JavaScript, a back-reference to a group that
// did not take part matches the empty text, $ only at the end, '.' stops at CR and LF.
// POSIX extended: '.' matches any character, $ only at the end.
enum Grammar { ECMASCRIPT, POSIX_EXTENDED };

template <class C>
struct Compiled {
    typedef Pcre<C> P;
    // code matches in Perl order (the first alternative that leads to a match wins). ended is the
    // same pattern, anchored, followed by a callout that only lets a match end at a given place:
    // the end of the text for a whole match, or where the leftmost-longest match that the DFA
    // matcher found ends (POSIX grammar), which gives that match's groups.
    typename P::Code* code = nullptr;
    typename P::Code* ended = nullptr;
    Grammar grammar = ECMASCRIPT;
    bool ready = false;
    // Exceptions of the one-shot functions are allocated checked, those of handles not.
    bool oneShot = false;

    Compiled() {}
    Compiled(Compiled&& o) { *this = std::move(o); }
    Compiled& operator=(Compiled&& o) {
        std::swap(code, o.code);
        std::swap(ended, o.ended);
        grammar = o.grammar;
        ready = o.ready;
        oneShot = o.oneShot;
        return *this;
    }
    ~Compiled() {
        if (code) P::free(code);
        if (ended) P::free(ended);
    }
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

[[noreturn]] void raiseCode(int code, const char* context, PCRE2_SIZE offset, bool oneShot) {
    PCRE2_UCHAR8 text[256];
    if (pcre2_get_error_message_8(code, text, sizeof text) < 0) std::snprintf((char*)text, sizeof text, "error %d", code);
    char what[400];
    if (offset != PCRE2_UNSET)
        std::snprintf(what, sizeof what, "%s: %s at offset %zu", context, (const char*)text, (size_t)offset);
    else
        std::snprintf(what, sizeof what, "%s: %s", context, (const char*)text);
    raise(ERROR_TYPE, what, oneShot);
}

// Wide texts are Unicode: the engine runs in UTF mode, so case-insensitive matching folds every
// script's letters. A wide text may still hold a character that is no Unicode scalar value (a name
// byte kept as U+DC80..U+DCFF, a value above U+10FFFF): the engine sees U+FFFD in its place.
inline bool isScalar(wchar_t c) { return charset::isScalar((unsigned int)c); }

// The characters of [begin, end) as the engine sees them: the text itself, or a copy with every
// character that is no scalar value replaced. Made once for a whole replace or split; a caller that
// checked the text itself (REGEX_SCALAR_TEXT) has it taken as it stands.
template <class C>
struct Subject {
    const C* base;
    const C* text;
    std::vector<C> copy;
    Subject(const C* begin, const C* end, bool checked = false) : base(begin), text(begin) {
        if constexpr (std::is_same_v<C, wchar_t>) {
            if (checked) return;
            const C* p = begin;
            while (p < end && isScalar(*p)) ++p;
            if (p == end) return;
            copy.assign(begin, end);
            for (C& c : copy)
                if (!isScalar(c)) c = 0xFFFD;
            text = copy.data();
        }
    }
    const C* at(const C* p) const { return text + (p - base); }
};

// The bracket classes of the grammar ([:alpha:] and the others) take their members from the locale,
// whose text is Unicode: each becomes the Unicode properties of the same meaning. [:digit:], [:xdigit:]
// and [:word:] stay as \d and \w are, ASCII. Under icase [:lower:] and [:upper:] both mean a cased letter.
const wchar_t* unicodeClass(const std::wstring& name, bool negated, bool icase) {
    static const struct {
        const wchar_t* name;
        const wchar_t* members;
        const wchar_t* others;  // the complement, as a union of general categories where needed
    } classes[] = {
        {L"alpha", L"\\p{L}", L"\\P{L}"},
        {L"alnum", L"\\p{Xan}", L"\\P{Xan}"},
        {L"lower", L"\\p{Ll}", L"\\P{Ll}"},
        {L"upper", L"\\p{Lu}", L"\\P{Lu}"},
        {L"space", L"\\p{Xps}", L"\\P{Xps}"},
        {L"blank", L"\\h", L"\\H"},
        {L"cntrl", L"\\p{Cc}", L"\\P{Cc}"},
        {L"punct", L"\\p{P}\\p{S}", L"\\p{L}\\p{M}\\p{N}\\p{Z}\\p{C}"},
        {L"graph", L"\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Cf}\\p{Co}", L"\\p{Z}\\p{Cc}\\p{Cs}\\p{Cn}"},
        {L"print", L"\\p{L}\\p{M}\\p{N}\\p{P}\\p{S}\\p{Cf}\\p{Co}\\p{Zs}", L"\\p{Zl}\\p{Zp}\\p{Cc}\\p{Cs}\\p{Cn}"},
    };
    if (icase && (name == L"lower" || name == L"upper")) return negated ? L"\\P{L&}" : L"\\p{L&}";
    for (const auto& c : classes)
        if (name == c.name) return negated ? c.others : c.members;
    return nullptr;
}

// The wide pattern as the engine compiles it: characters that are no scalar value as U+FFFD, the
// bracket classes by Unicode. Escapes and \Q...\E quotes are copied as they stand.
std::wstring unicodePattern(const wchar_t* pattern, size_t length, bool icase) {
    std::wstring p(pattern != NULL ? pattern : L"", pattern != NULL ? length : 0), out;
    for (wchar_t& c : p)
        if (!isScalar(c)) c = 0xFFFD;
    const size_t n = p.size();
    bool inClass = false;
    for (size_t i = 0; i < n;) {
        wchar_t c = p[i];
        if (c == L'\\') {
            size_t to = i + 2;
            if (i + 1 < n && p[i + 1] == L'Q') {
                size_t e = p.find(L"\\E", i + 2);
                to = e == std::wstring::npos ? n : e + 2;
            }
            to = to < n ? to : n;
            out.append(p, i, to - i);
            i = to;
        } else if (!inClass) {
            out += c;
            ++i;
            if (c != L'[') continue;
            inClass = true;
            if (i < n && p[i] == L'^') out += p[i++];
            if (i < n && p[i] == L']') out += p[i++];  // a ']' first is a member
        } else {
            if (c == L'[' && i + 1 < n && p[i + 1] == L':') {
                size_t e = p.find(L":]", i + 2);
                std::wstring name = e == std::wstring::npos ? std::wstring() : p.substr(i + 2, e - i - 2);
                bool negated = !name.empty() && name[0] == L'^';
                if (negated) name.erase(0, 1);
                bool named = !name.empty();
                for (wchar_t l : name) named = named && ((l >= L'a' && l <= L'z') || (l >= L'A' && l <= L'Z'));
                if (named) {
                    // A class the table does not change ([:digit:]) is copied whole: its ']' ends no bracket.
                    const wchar_t* members = unicodeClass(name, negated, icase);
                    if (members != nullptr) out += members;
                    else out.append(p, i, e + 2 - i);
                    i = e + 2;
                    continue;
                }
            }
            if (c == L']') inClass = false;
            out += c;
            ++i;
        }
    }
    return out;
}

template <class C>
typename Pcre<C>::Code* compileCode(const C* pattern, size_t length, uint32_t options, Grammar grammar, bool oneShot) {
    typedef Pcre<C> P;
    if constexpr (std::is_same_v<C, wchar_t>) options |= PCRE2_UTF;
    typename P::CompileContext* cc = P::compileContext();
    if (cc == NULL) throw std::bad_alloc();
    if (grammar == ECMASCRIPT) {
        P::setNewline(cc, PCRE2_NEWLINE_ANYCRLF);
        P::setExtra(cc, PCRE2_EXTRA_ALT_BSUX);
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    static const C none[1] = {0};
    typename P::Code* code = P::compile(pattern != NULL ? pattern : none, length, options, &error, &offset, cc);
    P::free(cc);
    if (code == NULL) raiseCode(error, "pattern", offset, oneShot);
    P::jit(code);  // where JIT is not available the interpreter runs instead
    return code;
}

// code is left out for a pattern that only ever matches whole texts; ended is made for the POSIX
// grammar (leftmost-longest groups) and for whole matches.
template <class C>
void compile(Compiled<C>& out, const C* pattern, size_t length, Grammar grammar, bool icase, bool nosubs,
             unsigned line, bool wholeOnly = false) {
    EngineCall call(line);
    try {
        std::basic_string<C> unicode;
        if constexpr (std::is_same_v<C, wchar_t>) {
            unicode = unicodePattern(pattern, length, icase);
            pattern = unicode.data();
            length = unicode.size();
        }
        uint32_t options = PCRE2_DOLLAR_ENDONLY;
        if (grammar == ECMASCRIPT) options |= PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF;
        else options |= PCRE2_DOTALL;
        if (icase) options |= PCRE2_CASELESS;
        // A handle without sub-expressions reports the whole match only; the one-shot functions
        // report no group anyway, and keep theirs for back-references.
        if (nosubs && grammar == POSIX_EXTENDED) options |= PCRE2_NO_AUTO_CAPTURE;
        Compiled<C> c;
        c.oneShot = out.oneShot;
        c.grammar = grammar;
        if (!wholeOnly) c.code = compileCode(pattern, length, options, grammar, out.oneShot);
        if (grammar == POSIX_EXTENDED || wholeOnly) {
            // \E ends a \Q that the pattern left open, so the suffix stays syntax.
            std::basic_string<C> wrapped;
            static const C open[] = {'(', '?', ':', 0}, close[] = {'\\', 'E', ')', '(', '?', 'C', '1', ')', 0};
            wrapped.append(open).append(pattern != NULL ? pattern : open, pattern != NULL ? length : 0).append(close);
            c.ended = compileCode(wrapped.data(), wrapped.size(), options | PCRE2_ANCHORED, grammar, out.oneShot);
        }
        c.ready = true;
        out = std::move(c);
    } catch (const std::exception& e) {
        raise(e, out.oneShot);
    }
}

// The outcome of one match: the sub-match offsets into the subject (PCRE2_UNSET for a group that
// did not take part).
struct Found {
    std::vector<PCRE2_SIZE> offsets;
    size_t size() const { return offsets.size() / 2; }
};

template <class C>
struct MatchRun {
    typedef Pcre<C> P;
    const Compiled<C>& c;
    typename P::MatchContext* mc;
    typename P::MatchData* md = nullptr;
    PCRE2_SIZE endAt = 0;  // where the callout of the ended pattern lets a match end

    MatchRun(const Compiled<C>& c, size_t length) : c(c), mc(P::matchContext()) {
        if (mc == NULL) throw std::bad_alloc();
        uint64_t limit = MATCH_LIMIT + MATCH_STEPS_PER_CHAR * (uint64_t)length;
        P::limits(mc, (uint32_t)std::min<uint64_t>(limit, UINT32_MAX), HEAP_LIMIT_KIB);
    }
    ~MatchRun() {
        P::free(mc);
        if (md) P::free(md);
    }

    static int pinEnd(typename P::CalloutBlock* block, void* data) {
        return block->current_position == static_cast<MatchRun*>(data)->endAt ? 0 : 1;
    }

    // A Perl-order match. The JIT runs on a small stack first, then on a large one; where that is too
    // small too, the interpreter, which keeps its backtracking on the heap, runs the match.
    int perl(const typename P::Code* code, const C* s, size_t n, size_t from, uint32_t options) {
        if (md) P::free(md);
        md = P::matchData(code);
        if (md == NULL) throw std::bad_alloc();
        int rc = P::match(code, s, n, from, options, md, mc);
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            P::bigStack(mc);
            rc = P::match(code, s, n, from, options, md, mc);
        }
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = P::match(code, s, n, from, options | PCRE2_NO_JIT, md, mc);
        return rc;
    }

    // The leftmost-longest match of the DFA matcher: its start and end, or a PCRE2 result.
    int longest(const C* s, size_t n, size_t from, uint32_t options, PCRE2_SIZE& ms, PCRE2_SIZE& me) {
        typename P::MatchData* one = P::matchData(c.code);
        if (one == NULL) throw std::bad_alloc();
        // The first workspace lives on the stack: a heap block for every search costs more than the
        // search itself on a long text of short matches, and more the fuller the heap is.
        int small[1000];
        std::vector<int> large;
        int* workspace = small;
        size_t size = 1000;
        int rc;
        for (;;) {
            rc = P::dfa(c.code, s, n, from, options, one, mc, workspace, size);
            if (rc != PCRE2_ERROR_DFA_WSSIZE || size >= (1u << 22)) break;
            size *= 4;
            large.assign(size, 0);
            workspace = large.data();
        }
        if (rc >= 0) {
            PCRE2_SIZE* ov = P::ovector(one);
            ms = ov[0];
            me = ov[1];
        }
        P::free(one);
        return rc;
    }

    bool fail(int rc) {
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        raiseCode(rc, "match", PCRE2_UNSET, c.oneShot);
    }

    void keep(Found* found, const typename P::Code* code, int rc) {
        if (found == NULL) return;
        uint32_t groups = P::captures(code) + 1;
        PCRE2_SIZE* ov = P::ovector(md);
        found->offsets.assign(ov, ov + 2 * groups);
        // Groups past the result count did not take part.
        for (uint32_t i = (uint32_t)(rc > 0 ? rc : groups); i < groups; ++i)
            found->offsets[2 * i] = found->offsets[2 * i + 1] = PCRE2_UNSET;
    }

    // The Perl-order match that starts at from and ends at to, with its groups.
    bool ending(const C* s, size_t n, size_t from, size_t to, uint32_t options, Found* found) {
        endAt = to;
        P::callout(mc, &MatchRun::pinEnd, this);
        int rc = perl(c.ended, s, n, from, options);
        P::callout(mc, NULL, NULL);
        if (rc < 0) return fail(rc);
        keep(found, c.ended, rc);
        return true;
    }

    // Searches s[from, n) (whole: the match must span it).
    bool run(const C* s, size_t n, size_t from, uint32_t options, bool whole, Found* found) {
        if (whole) return ending(s, n, from, n, options, found);
        if (c.grammar == POSIX_EXTENDED) {
            PCRE2_SIZE ms = 0, me = 0;
            int rc = longest(s, n, from, options, ms, me);
            if (rc == PCRE2_ERROR_NOMATCH) return false;
            if (rc >= 0) {
                if (found == NULL) return true;
                if (ending(s, n, ms, me, options, found)) return true;
            } else if (rc != PCRE2_ERROR_DFA_UITEM && rc != PCRE2_ERROR_DFA_UCOND && rc != PCRE2_ERROR_DFA_WSSIZE) {
                return fail(rc);
            }
            // Items the DFA matcher lacks (back-references): Perl order.
        }
        int rc = perl(c.code, s, n, from, options);
        if (rc < 0) return fail(rc);
        keep(found, c.code, rc);
        return true;
    }
};

uint32_t matchOptions(unsigned flags) {
    uint32_t o = 0;
    if (flags & REGEX_NOT_BOL) o |= PCRE2_NOTBOL;
    if (flags & REGEX_NOT_EOL) o |= PCRE2_NOTEOL;
    return o;
}

// Runs the pattern over [begin, end), characters as the engine sees them (Subject::at); with
// prevAvail the character before begin is visible to it (so ^ does not match at begin). Offsets in
// found count from begin.
template <class C>
bool run(const Compiled<C>& c, const C* begin, const C* end, Found* found, unsigned flags, bool prevAvail, bool whole,
         unsigned line) {
    if (!c.ready) return false;  // never compiled: matches nothing
    EngineCall call(line);
    try {
        const C* s = prevAvail ? begin - 1 : begin;
        size_t from = prevAvail ? 1 : 0;
        MatchRun<C> m(c, size_t(end - s));
        // The subject was made valid once (Subject) for the whole call.
        uint32_t options = matchOptions(flags) | (std::is_same_v<C, wchar_t> ? PCRE2_NO_UTF_CHECK : 0);
        if (!m.run(s, size_t(end - s), from, options, whole, found)) return false;
        if (found != NULL && from != 0)
            for (PCRE2_SIZE& o : found->offsets)
                if (o != PCRE2_UNSET) o -= from;
        return true;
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
auto finder(const Compiled<C>& c, const Subject<C>& subject, unsigned line) {
    return [&c, &subject, line](const C* from, const C* end, bool prevAvail, const C*& ms, const C*& me) {
        Found m;
        if (!run(c, subject.at(from), subject.at(end), &m, 0, prevAvail, false, line)) return false;
        ZRN_ASSERT(m.size() > 0);
        ms = from + m.offsets[0];
        me = from + m.offsets[1];
        return true;
    };
}

template <class C>
Compiled<C> oneShot(const C* rb, const C* re, bool icase, bool nosubs, unsigned line, bool wholeOnly = false) {
    Compiled<C> c;
    c.oneShot = true;
    compile(c, rb, size_t(re - rb), ECMASCRIPT, icase, nosubs, line, wholeOnly);
    return c;
}

Compiled<wchar_t>& engine(void* handle) { return *static_cast<Compiled<wchar_t>*>(handle); }

size_t records(const Found& m, const wchar_t* begin, const wchar_t* end, match_result** results) {
    size_t n = m.size();
#ifdef ZRN_DEBUG
    match_result* r = static_cast<match_result*>(ZRNDebugMalloc(n * sizeof(match_result), true, ZRN_ALLOC_DEFAULT, ZRN_SOURCE_W, __LINE__));
#else
    match_result* r = static_cast<match_result*>(std::malloc(n * sizeof(match_result)));
#endif
    if (r == NULL) throw std::bad_alloc();
    for (size_t i = 0; i < n; ++i) {
        PCRE2_SIZE s = m.offsets[2 * i], e = m.offsets[2 * i + 1];
        r[i] = s == PCRE2_UNSET ? match_result{end, end, false} : match_result{begin + s, begin + e, true};
    }
    *results = r;
    return n;
}

template <class C>
bool oneShotMatches(const C* rb, const C* re, const C* b, const C* e, bool icase) {
    Compiled<C> c = oneShot(rb, re, icase, false, __LINE__, true);
    Subject<C> subject(b, e);
    return run<C>(c, subject.at(b), subject.at(e), NULL, 0, false, true, __LINE__);
}

template <class C>
size_t oneShotSearch(const C* rb, const C* re, const C* b, const C* e, bool icase) {
    Compiled<C> c = oneShot(rb, re, icase, true, __LINE__);
    Subject<C> subject(b, e);
    Found m;
    if (!run(c, subject.at(b), subject.at(e), &m, 0, false, false, __LINE__)) return size_t(-1);
    return size_t(m.offsets[0]);
}

template <class C>
typename Text<C>::Str oneShotSubstring(const C* rb, const C* re, const C* b, const C* e, bool icase) {
    Compiled<C> c = oneShot(rb, re, icase, true, __LINE__);
    Subject<C> subject(b, e);
    Found m;
    if (!run(c, subject.at(b), subject.at(e), &m, 0, false, false, __LINE__)) return typename Text<C>::Str();
    return typename Text<C>::Str(b + m.offsets[0], b + m.offsets[1]);
}

template <class C>
typename Text<C>::Str oneShotReplace(const C* rb, const C* re, const C* b, const C* e, const C* pb, const C* pe,
                                     bool icase, size_t limit) {
    if (b == e) return typename Text<C>::Str();
    Compiled<C> c = oneShot(rb, re, icase, true, __LINE__);
    Subject<C> subject(b, e);
    return replaceLoop(b, e, pb, pe, limit, finder(c, subject, __LINE__));
}

template <class C>
void oneShotSplit(const C* rb, const C* re, const C* b, const C* e, bool icase, typename Text<C>::Array& result,
                  size_t limit) {
    if (b == e) return;
    Compiled<C> c = oneShot(rb, re, icase, true, __LINE__);
    Subject<C> subject(b, e);
    splitLoop(b, e, limit, result, finder(c, subject, __LINE__));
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
    compile(engine(handle), pattern, length, POSIX_EXTENDED, (flags & REGEX_ICASE) != 0, (flags & REGEX_NOSUBS) != 0,
            __LINE__);
}

size_t __regex_match(void* handle, const wchar_t* begin, const wchar_t* end, match_result** results, unsigned flags) {
    Found m;
    *results = NULL;
    Subject<wchar_t> subject(begin, end, flags & REGEX_SCALAR_TEXT);
    if (!run(engine(handle), subject.at(begin), subject.at(end), &m, flags, false, true, __LINE__)) return 0;
    return records(m, begin, end, results);
}

size_t __regex_search(void* handle, const wchar_t* begin, const wchar_t* end, match_result** results, unsigned flags) {
    Found m;
    *results = NULL;
    Subject<wchar_t> subject(begin, end, flags & REGEX_SCALAR_TEXT);
    if (!run(engine(handle), subject.at(begin), subject.at(end), &m, flags, false, false, __LINE__)) return 0;
    return records(m, begin, end, results);
}

bool __regex_match(void* handle, const wchar_t* begin, const wchar_t* end, unsigned flags) {
    Subject<wchar_t> subject(begin, end, flags & REGEX_SCALAR_TEXT);
    return run<wchar_t>(engine(handle), subject.at(begin), subject.at(end), NULL, flags, false, true, __LINE__);
}

bool __regex_search(void* handle, const wchar_t* begin, const wchar_t* end, unsigned flags) {
    Subject<wchar_t> subject(begin, end, flags & REGEX_SCALAR_TEXT);
    return run<wchar_t>(engine(handle), subject.at(begin), subject.at(end), NULL, flags, false, false, __LINE__);
}

unsigned __regex_text_flags(const wchar_t* begin, const wchar_t* end) {
    return std::all_of(begin, end, isScalar) ? REGEX_SCALAR_TEXT : 0;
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
    Subject<wchar_t> subject(begin, end);
    return replaceLoop(begin, end, rb, re, limit, finder(engine(handle), subject, __LINE__));
}

size_t __regex_split(void* handle, const wchar_t* begin, const wchar_t* end, StringArray& result, size_t limit) {
    if (begin == end) return result.size();
    Subject<wchar_t> subject(begin, end);
    splitLoop(begin, end, limit, result, finder(engine(handle), subject, __LINE__));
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
