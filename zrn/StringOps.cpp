// Text operations of String and ByteString: search, substrings, padding, replacement, case,
// trimming, splitting and joining. Sources are never changed; a result equal to the whole
// source shares its buffer, every other result is one new buffer of exactly its length.
#define ZRN_SOURCE_FILE "zrn/__STRING"
#include "zrn/String.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

#include "zrn/ByteStringArray.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

namespace {

// Adapters for each character type, so the shared templates below reach the wide or narrow C
// library function, builder and result type through one name.
template <class C>
struct Chars;
template <>
struct Chars<wchar_t> {
    typedef StringBuilder Builder;
    // glibc's wcsstr is a plain character loop; its vectorised length and character scans do better.
    static const wchar_t* strstr(const wchar_t* s, const wchar_t* sub) {
        // The view measures s up to its NUL, and find measures sub the same way; an empty sub is
        // found at 0, so s itself is returned.
        std::wstring_view text(s);
        size_t at = text.find(sub);
        return at != std::wstring_view::npos ? s + at : NULL;
    }
    static size_t strlen(const wchar_t* s) { return std::wcslen(s); }
    static bool space(wchar_t c) { return std::iswspace(wint_t(c)) != 0; }
    // wcschr, like strchr for bytes, also finds the terminating NUL of set, so a NUL character in
    // the text counts as a member of every set when trimming.
    static bool inSet(const wchar_t* set, wchar_t c) { return std::wcschr(set, c) != NULL; }
    static wchar_t upper(wchar_t c) { return wchar_t(std::towupper(wint_t(c))); }
    static wchar_t lower(wchar_t c) { return wchar_t(std::towlower(wint_t(c))); }
    static String result(StringBuilder& b) { return b.toString(); }
};
template <>
struct Chars<char> {
    typedef ByteStringBuilder Builder;
    static const char* strstr(const char* s, const char* sub) { return std::strstr(s, sub); }
    static size_t strlen(const char* s) { return std::strlen(s); }
    // The casts to unsigned char keep negative byte values out of isspace, toupper and tolower,
    // where they are undefined.
    static bool space(char c) { return std::isspace((unsigned char)c) != 0; }
    static bool inSet(const char* set, char c) { return std::strchr(set, c) != NULL; }
    static char upper(char c) { return char(std::toupper((unsigned char)c)); }
    static char lower(char c) { return char(std::tolower((unsigned char)c)); }
    static ByteString result(ByteStringBuilder& b) { return b.toByteString(); }
};

// One new buffer of exactly len characters, filled by fill(chars); len 0 is the empty string.
template <class S, class C, class F>
S build(size_t len, F fill) {
    if (len == 0) return S();
    __BufferT<C>* b = __newBuffer<C>(len);
    fill(b->data());
    // The terminator goes one past len, after the filled characters, so fill must write exactly
    // len characters.
    b->data()[len] = 0;
    b->__dataLength = len;
    S r(b);
    b->release();
    return r;
}

// Returns the end of what was written, so copies and fills chain into one expression, as in
// padCenter.
template <class C>
C* copyTo(C* dst, const C* src, size_t n) {
    std::memcpy(dst, src, n * sizeof(C));
    return dst + n;
}

template <class C>
C* fillTo(C* dst, C c, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = c;
    return dst + n;
}

}  // namespace

// ---------------------------------------------------------------- searching

template <class C, class S>
C* __StringT<C, S>::find(const C* _begin, const C* _end, C c) {
    ZRN_ASSERT_AT(__tag(), _begin != __null && _begin <= _end);
    // A range of 0 characters gives NULL.
    return const_cast<C*>(std::char_traits<C>::find(_begin, size_t(_end - _begin), c));
}

template <class C, class S>
C* __StringT<C, S>::rfind(const C* _begin, const C* _end, C c) {
    ZRN_ASSERT_AT(__tag(), _begin != __null && _begin <= _end);
    // The pointer steps back before each read, so the last character is checked first and nothing
    // before _begin is read; NULL when c is absent.
    for (const C* p = _end; p > _begin;)
        if (*--p == c) return const_cast<C*>(p);
    return NULL;
}

// A pattern of 0 characters is found only in an empty range; no match runs past the end.
template <class C, class S>
C* __StringT<C, S>::find(const C* _begin, const C* _end, const C* _sub, size_t n) {
    ZRN_ASSERT_AT(__tag(), _begin != __null && _begin <= _end);
    ZRN_ASSERT_AT(__tag(), _sub != __null);
    if (n == 0) return _begin == _end ? const_cast<C*>(_begin) : NULL;
    if (size_t(_end - _begin) < n) return NULL;
    // The run time's character scan finds each candidate start; the rest is compared after.
    const C* last = _end - n;
    for (const C* p = _begin; p <= last; ++p) {
        // The scan covers only starts up to last, so a found start always leaves n characters to
        // compare. For text "xxab" and pattern "ab", last is index 2, the scan of 3 characters
        // finds 'a' there, and the remaining "b" matches.
        p = std::char_traits<C>::find(p, size_t(last - p) + 1, _sub[0]);
        if (p == NULL) return NULL;
        if (std::memcmp(p + 1, _sub + 1, (n - 1) * sizeof(C)) == 0) return const_cast<C*>(p);
    }
    return NULL;
}

template <class C, class S>
C* __StringT<C, S>::rfind(const C* _begin, const C* _end, const C* _sub, size_t n) {
    ZRN_ASSERT_AT(__tag(), _begin != __null && _begin <= _end);
    ZRN_ASSERT_AT(__tag(), _sub != __null);
    if (n == 0) return _begin == _end ? const_cast<C*>(_begin) : NULL;
    if (size_t(_end - _begin) < n) return NULL;
    const C first = _sub[0];
    // The loop leaves at _begin instead of stepping the pointer below it, so every start from _end
    // - n down to _begin is tried once, nearest the end first.
    for (const C* p = _end - n;; --p) {
        if (*p == first && std::memcmp(p + 1, _sub + 1, (n - 1) * sizeof(C)) == 0) return const_cast<C*>(p);
        if (p == _begin) return NULL;
    }
}

template <class C, class S>
size_t __StringT<C, S>::indexOf(C c, size_t _start) const {
    ZRN_ASSERT_AT(__tag(), _start <= length());
    const C* p = find(__psz + _start, __psz + length(), c);
    return p != NULL ? size_t(p - __psz) : npos;
}

// Both texts end at their first NUL here.
template <class C, class S>
size_t __StringT<C, S>::indexOf(const C* _psz, size_t _start) const {
    ZRN_ASSERT_AT(__tag(), _start <= length());
    ZRN_ASSERT_AT(__tag(), _psz != __null);
    // An empty _psz is found at _start itself.
    const C* p = Chars<C>::strstr(__psz + _start, _psz);
    return p != NULL ? size_t(p - __psz) : npos;
}

template <class C, class S>
size_t __StringT<C, S>::indexOf(const __StringT& s, size_t _start) const {
    ZRN_ASSERT_AT(__tag(), _start <= length());
    const C* p = find(__psz + _start, __psz + length(), s.__psz, s.length());
    return p != NULL ? size_t(p - __psz) : npos;
}

template <class C, class S>
size_t __StringT<C, S>::lastIndexOf(C c, size_t _start) const {
    ZRN_ASSERT_AT(__tag(), _start <= length());
    // _start counts characters left out at the end, not a position: for length 10 and _start 3
    // only the first 7 are searched, and a match must lie wholly within them.
    const C* p = rfind(__psz, __psz + length() - _start, c);
    return p != NULL ? size_t(p - __psz) : npos;
}

template <class C, class S>
size_t __StringT<C, S>::lastIndexOf(const C* _psz, size_t _start) const {
    ZRN_ASSERT_AT(__tag(), _start <= length());
    ZRN_ASSERT_AT(__tag(), _psz != __null);
    // The pattern is measured up to its NUL, while the text is searched by its length.
    const C* p = rfind(__psz, __psz + length() - _start, _psz, Chars<C>::strlen(_psz));
    return p != NULL ? size_t(p - __psz) : npos;
}

template <class C, class S>
size_t __StringT<C, S>::lastIndexOf(const __StringT& s, size_t _start) const {
    ZRN_ASSERT_AT(__tag(), _start <= length());
    const C* p = rfind(__psz, __psz + length() - _start, s.__psz, s.length());
    return p != NULL ? size_t(p - __psz) : npos;
}

// ---------------------------------------------------------------- substrings and padding

template <class C, class S>
S __StringT<C, S>::mid(size_t _first, size_t _len) const {
    ZRN_ASSERT_AT(__tag(), _first <= length());
    if (_len == npos) _len = length() - _first;
    ZRN_ASSERT_AT(__tag(), (_first + _len) <= length());
    // Positions past the end are clipped, so nothing outside the text is read.
    _first = __MIN(_first, length());
    _len = __MIN(_len, length() - _first);
    // The whole text returns the source itself, sharing its buffer, so mid(0) of "abc" makes no
    // copy.
    if (_first == 0 && _len == length()) return static_cast<const S&>(*this);
    return build<S, C>(_len, [&](C* d) { copyTo(d, __psz + _first, _len); });
}

template <class C, class S>
S __StringT<C, S>::right(size_t n) const {
    // Example: "hello".right(3) is mid(2, 3), giving "llo"; n of 5 or more gives the source.
    return n >= length() ? static_cast<const S&>(*this) : mid(length() - n, n);
}

template <class C, class S>
S __StringT<C, S>::padLeft(size_t len, C c) const {
    size_t n = length();
    // A text at least len long is cut to its last len characters: "abcdef" padded left to 4 gives
    // "cdef".
    if (n >= len) return mid(n - len, len);
    return build<S, C>(len, [&](C* d) { copyTo(fillTo(d, c, len - n), __psz, n); });
}

template <class C, class S>
S __StringT<C, S>::padRight(size_t len, C c) const {
    size_t n = length();
    // A text at least len long is cut to its first len characters: "abcdef" padded right to 4
    // gives "abcd".
    if (n >= len) return mid(0, len);
    return build<S, C>(len, [&](C* d) { fillTo(copyTo(d, __psz, n), c, len - n); });
}

template <class C, class S>
S __StringT<C, S>::padCenter(size_t len, C c) const {
    size_t n = length();
    // A text that is too long keeps its middle len characters, with the smaller half of the excess
    // cut from the front: n 7 and len 4 start at 1, keeping characters 1 to 4.
    if (n >= len) return mid((n - len) / 2, len);
    // An odd amount of padding puts the extra character after: "abc" centred in 6 gets 1 before
    // and 2 after.
    size_t before = (len - n) / 2;
    return build<S, C>(len, [&](C* d) { fillTo(copyTo(fillTo(d, c, before), __psz, n), c, len - n - before); });
}

// ---------------------------------------------------------------- replacement

template <class C, class S>
S __StringT<C, S>::replace(size_t _start, size_t _len, const C* _new, size_t n) const {
    ZRN_ASSERT_AT(__tag(), (_start + _len) <= length());
    ZRN_ASSERT_AT(__tag(), _new != __null);
    // An n of npos means _new ends at its first NUL.
    if (n == npos) n = Chars<C>::strlen(_new);
    // Example: "hello" with _start 1, _len 3 and "XY" gives a tail of 1, and the result "hXYo" has
    // 1 + 1 + 2 = 4 characters.
    size_t tail = length() - _start - _len;
    return build<S, C>(__addSize(_start + tail, n),
                       [&](C* d) { copyTo(copyTo(copyTo(d, __psz, _start), _new, n), __psz + _start + _len, tail); });
}

template <class C, class S>
S __StringT<C, S>::rreplace(size_t _start, size_t _len, const C* _new, size_t n) const {
    ZRN_ASSERT_AT(__tag(), (_start + _len) <= length());
    ZRN_ASSERT_AT(__tag(), _new != __null);
    // _start is measured from the end: for length 10, _start 2 and _len 3, characters 5 to 7 are
    // replaced.
    return replace(length() - _start - _len, _len, _new, n);
}

template <class C, class S>
S __StringT<C, S>::replace(C from, C to) const {
    // In every other case a new buffer is made, even when from does not occur.
    if (from == to || isEmpty()) return static_cast<const S&>(*this);
    return build<S, C>(length(), [&](C* d) {
        for (size_t i = 0; i < length(); ++i) d[i] = __psz[i] == from ? to : __psz[i];
    });
}

// Counts first, then fills one buffer of the final length.
template <class C, class S>
S __StringT<C, S>::replace(const C* _old, size_t oldLen, const C* _new, size_t n) const {
    ZRN_ASSERT_AT(__tag(), _old != __null && _new != __null);
    if (oldLen == 0 || isEmpty()) return static_cast<const S&>(*this);
    const C* end = __psz + length();
    size_t count = 0;
    // Each search restarts after the previous match, so matches never overlap: "aaa" holds one
    // "aa", not two.
    for (const C* p = find(__psz, end, _old, oldLen); p != NULL; p = find(p + oldLen, end, _old, oldLen)) ++count;
    if (count == 0) return static_cast<const S&>(*this);
    // Example: "aaaa" with "aa" replaced by "b" gives count 2 and length 4 - 2*2 + 2*1 = 2, so the
    // result is "bb". An empty _new can make the result empty, which build returns as the empty
    // string.
    size_t len = __addSize(length() - count * oldLen, __mulSize(count, n));
    return build<S, C>(len, [&](C* d) {
        const C* from = __psz;
        // This loop repeats the counting search step for step, so it writes count replacements and
        // fills exactly len characters.
        for (const C* p = find(__psz, end, _old, oldLen); p != NULL; p = find(from, end, _old, oldLen)) {
            d = copyTo(copyTo(d, from, size_t(p - from)), _new, n);
            from = p + oldLen;
        }
        copyTo(d, from, size_t(end - from));
    });
}

template <class C, class S>
S __StringT<C, S>::replace(const C* _old, const C* _new) const {
    ZRN_ASSERT_AT(__tag(), _old != __null && _new != __null);
    return replace(_old, Chars<C>::strlen(_old), _new, Chars<C>::strlen(_new));
}

// ---------------------------------------------------------------- case and trimming

template <class C, class S>
S __StringT<C, S>::toUpperCase() const {
    // Each character is mapped on its own by the C library under the current locale, so the length
    // never changes; a non-empty text always gets a new buffer.
    return build<S, C>(length(), [&](C* d) {
        for (size_t i = 0; i < length(); ++i) d[i] = Chars<C>::upper(__psz[i]);
    });
}

template <class C, class S>
S __StringT<C, S>::toLowerCase() const {
    return build<S, C>(length(), [&](C* d) {
        for (size_t i = 0; i < length(); ++i) d[i] = Chars<C>::lower(__psz[i]);
    });
}

namespace {

// The part of [s, s + n) that remains when characters for which drop is true are removed
// from the chosen ends.
template <class S, class C, class Drop>
S trimmed(const S& s, bool left, bool right, Drop drop) {
    const C* b = s.data();
    const C* e = b + s.length();
    if (left)
        while (b < e && drop(*b)) ++b;
    if (right)
        while (e > b && drop(e[-1])) --e;
    // When nothing is dropped, s itself is returned and shares its buffer.
    if (b == s.data() && e == s.data() + s.length()) return s;
    return S(b, e);
}

}  // namespace

// Each name gets two overloads: one drops the characters the C library calls space, the other
// drops the characters found in the NUL-terminated set chars.
#define ZRN_TRIM(name, left, right)                                                                       \
    template <class C, class S>                                                                           \
    S __StringT<C, S>::name() const {                                                                     \
        return trimmed<S, C>(static_cast<const S&>(*this), left, right, Chars<C>::space);                 \
    }                                                                                                     \
    template <class C, class S>                                                                           \
    S __StringT<C, S>::name(const C* chars) const {                                                       \
        return trimmed<S, C>(static_cast<const S&>(*this), left, right,                                   \
                             [chars](C c) { return Chars<C>::inSet(chars, c); });                         \
    }
// trim drops at both ends, trimLeft only at the front, trimRight only at the back.
ZRN_TRIM(trim, true, true)
ZRN_TRIM(trimLeft, true, false)
ZRN_TRIM(trimRight, false, true)
#undef ZRN_TRIM

// ---------------------------------------------------------------- split and join

namespace {

// next(p) gives the next separator at or after p and its length, or NULL. The result grows by
// doubling while the pieces come in and is cut to exactly its elements at the end, so a text of
// many pieces moves the block a few times, not once a piece.
template <class S, class C, class Array, class Next>
size_t splitRange(const C* begin, const C* end, Array& result, size_t limit, Next next) {
    // Pieces are appended after the elements result already holds, which stay; first marks where
    // the new pieces begin.
    const size_t first = result.size();
    size_t used = first;
    auto append = [&](const C* from, const C* to) {
        // Growth adds as many slots as this call has appended so far, at least 4, so an empty
        // array grows to sizes 4, 8, 16.
        if (used == result.size()) result.resize(used + std::max<size_t>(used - first, 4));
        result[used++] = S(from, to);
    };
    size_t count = 0;
    const C* p = begin;
    try {
        // Once limit pieces are made, the rest of the text is dropped rather than kept as a last
        // piece: "a,b,c" with limit 2 gives "a" and "b".
        while (p < end && count < limit) {
            size_t sepLen = 0;
            const C* q = next(p, sepLen);
            if (q == NULL) break;
            append(p, q);
            p = q + sepLen;
            ++count;
        }
        // What follows the last separator becomes a piece only if it is non-empty, or if it is the
        // whole text and that text is empty: "a,b," gives "a", "b"; ",a" gives "", "a"; "" gives
        // one empty piece.
        if (count < limit && (p < end || (count == 0 && p == end))) {
            append(p, end);
            ++count;
        }
    } catch (...) {
        // Slots that were grown but not filled are cut off; the pieces made so far stay before the
        // exception goes on.
        result.resize(used);
        throw;
    }
    // Spare slots are cut and the block shrunk only when growth left some.
    if (result.size() != used) {
        result.resize(used);
        result.shrink();
    }
    // The number of pieces this call added, not the size of the array.
    return count;
}

}  // namespace

template <class C, class S>
size_t __StringT<C, S>::split(const C* begin, const C* end, C separator, Array& result, size_t limit) {
    return splitRange<S>(begin, end, result, limit, [&](const C* p, size_t& sepLen) {
        sepLen = 1;
        // Each separator is one character long, and the search is bounded by the same end as the
        // text.
        return find(p, end, separator);
    });
}

// A separator of 0 characters is never found, so the whole text is one piece.
template <class C, class S>
size_t __StringT<C, S>::split(const C* begin, const C* end, const C* sep, size_t sepLen, Array& result,
                              size_t limit) {
    return splitRange<S>(begin, end, result, limit, [&](const C* p, size_t& n) {
        n = sepLen;
        return sepLen == 0 ? (C*)NULL : find(p, end, sep, sepLen);
    });
}

template <class C, class S>
size_t __StringT<C, S>::split(C separator, Array& result, size_t limit) const {
    return split(__psz, __psz + length(), separator, result, limit);
}

template <class C, class S>
size_t __StringT<C, S>::split(const __StringT& sep, Array& result, size_t limit) const {
    return split(__psz, __psz + length(), sep.__psz, sep.length(), result, limit);
}

// The separator follows every item but the last, unless the item is empty and empty items
// are not kept.
template <class C, class S>
S __StringT<C, S>::join(const Array& items, C separator, bool keepEmpty) {
    typename Chars<C>::Builder b(32);
    for (size_t i = 0; i < items.size(); ++i) {
        const S& item = items.begin()[i];
        b += item;
        // Example: "a", "", "b" with ',' give "a,b" when empty items are dropped and "a,,b" when
        // they are kept.
        if (i + 1 < items.size() && (keepEmpty || !item.isEmpty())) b += separator;
    }
    return Chars<C>::result(b);
}

// Explicit instantiation emits every member defined here for both wide String and ByteString.
template class __StringT<wchar_t, String>;
template class __StringT<char, ByteString>;

}  // namespace ZRN_NS
