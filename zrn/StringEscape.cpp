// Escaped and HTML forms of String and ByteString, and the regular-expression operations.
#define ZRN_SOURCE_FILE "zrn/__STRING"
#include "zrn/String.h"

#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "zrn/ByteStringArray.h"
#include "zrn/RegexEngine.h"
#include "zrn/StringArray.h"

namespace ZRN_NS {

namespace {

// Lower-case digits used by putHex.
const char HEX[] = "0123456789abcdef";

bool alnum(wchar_t c) { return std::iswalnum(wint_t(c)) != 0; }
bool alnum(char c) { return std::isalnum((unsigned char)c) != 0; }

// Code of a character: bytes count as unsigned.
unsigned code(wchar_t c) { return unsigned(c); }
unsigned code(char c) { return (unsigned char)c; }

// Value 1 of flags escapes every alphanumeric character, and 2 escapes every character; any other
// value escapes control codes, 0x7F to 0xFF, quotes and the backslash.
template <class C>
bool __escapeable(C c, int flags) {
    switch (flags) {
    case 1:
        return alnum(c);
    case 2:
        return true;
    default: {
        unsigned u = code(c);
        return u < 0x20 || (u >= 0x7F && u <= 0xFF) || u == '"' || u == '\'' || u == '\\';
    }
    }
}

// Value of one hex digit in either case, for example 'C' gives 12; -1 for anything else.
int __hex2int(unsigned c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// Value of n hex digits at p, or -1 when one is missing or invalid.
template <class C>
long hexValue(const C* p, const C* end, int n) {
    // Example: "1f" with n = 2 gives 31; fewer than n characters left gives -1.
    if (end - p < n) return -1;
    long v = 0;
    for (int i = 0; i < n; ++i) {
        int d = __hex2int(code(p[i]));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The buffer pointer is passed by reference because write may reallocate it.
template <class C>
void put(__BufferT<C>*& b, const char* ascii) {
    for (; *ascii; ++ascii) __BufferT<C>::write(b, C(*ascii));
}

// Writes a backslash, kind and the value as digits, high digit first; putHex(b, 'x', 0x41, 2)
// writes "\x41". Six slots fit at most four digits.
template <class C>
void putHex(__BufferT<C>*& b, char kind, unsigned value, int digits) {
    C text[6] = {C('\\'), C(kind)};
    for (int i = 0; i < digits; ++i) text[2 + i] = C(HEX[(value >> (4 * (digits - 1 - i))) & 0xF]);
    __BufferT<C>::write(b, text, size_t(2 + digits));
}

template <class C>
void putEscaped(__BufferT<C>*& b, C c) {
    unsigned u = code(c);
    const char* named = NULL;
    switch (u) {
    case '\\': named = "\\\\"; break;
    case '\'': named = "\\'"; break;
    case '"': named = "\\\""; break;
    case 0: named = "\\0"; break;
    case 7: named = "\\a"; break;
    case 8: named = "\\b"; break;
    case 9: named = "\\t"; break;
    case 10: named = "\\n"; break;
    case 11: named = "\\v"; break;
    case 12: named = "\\f"; break;
    case 13: named = "\\r"; break;
    }
    if (named != NULL)
        put(b, named);
    else if (u < 0x100)
        putHex(b, 'x', u, 2);
    else if (u < 0x10000)
        putHex(b, 'u', u, 4);
    else {  // beyond 16 bits: a surrogate pair
        u -= 0x10000;
        putHex(b, 'u', 0xD800 + (u >> 10), 4);
        putHex(b, 'u', 0xDC00 + (u & 0x3FF), 4);
    }
}

// Trims the buffer to its text and gives it to the result; empty text leaves a default S. The
// release drops this function's reference.
template <class S, class C>
S finish(__BufferT<C>* b) {
    __BufferT<C>::shrink(b);
    S r;
    if (b->__dataLength > 0) r = b;
    b->release();
    return r;
}

// \u with four digits: one wide character (a surrogate pair written as two escapes is
// joined), or two bytes.
template <class C>
const C* unescapeU(__BufferT<C>*& b, const C* p, const C* end, long v) {
    if constexpr (sizeof(C) == 1) {
        C two[2] = {C(v >> 8), C(v & 0xFF)};
        __BufferT<C>::write(b, two, 2);
    } else {
        if (v >= 0xD800 && v < 0xDC00 && end - p >= 6 && p[0] == '\\' && (p[1] == 'u' || p[1] == 'U')) {
            long low = hexValue(p + 2, end, 4);
            if (low >= 0xDC00 && low < 0xE000) {
                __BufferT<C>::write(b, C(0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00)));
                return p + 6;
            }
        }
        __BufferT<C>::write(b, C(v));
    }
    return p;
}

}  // namespace

// Empty input gives an empty result. Four times len is reserved as a first guess. The HTML form
// changes only five characters; any other flags value is handed to __escapeable.
template <class C, class S>
S __StringT<C, S>::escape(const C* _ps, size_t len, EscapeFlags flags) {
    ZRN_ASSERT_AT(__tag(), _ps != __null);
    if (len == 0) return S();
    Buffer* b = __newBuffer<C>(__mulSize(4, len));
    for (const C* p = _ps; p < _ps + len; ++p) {
        C c = *p;
        if (flags == EscapeHtml) {
            switch (code(c)) {
            case '"': put(b, "&quot;"); break;
            case '&': put(b, "&amp;"); break;
            case '\'': put(b, "&#39;"); break;
            case '<': put(b, "&lt;"); break;
            case '>': put(b, "&gt;"); break;
            default: Buffer::write(b, c);
            }
        } else if (__escapeable(c, int(flags))) {
            putEscaped(b, c);
        } else {
            Buffer::write(b, c);
        }
    }
    return finish<S>(b);
}

// npos measures the input. Unknown escapes and bad hex keep both characters: "\q" stays "\q", and
// "\x4" at the end stays "\x4", since the '4' is then copied on its own.
template <class C, class S>
S __StringT<C, S>::unescape(const C* _psz, size_t len) {
    ZRN_ASSERT_AT(__tag(), _psz != __null);
    if (len == npos) len = length(_psz, npos);
    if (len == 0) return S();
    Buffer* b = __newBuffer<C>(len);
    const C* end = _psz + len;
    for (const C* p = _psz; p < end;) {
        C c = *p++;
        // A backslash that is the last character is copied unchanged.
        if (c != C('\\') || p == end) {
            Buffer::write(b, c);
            continue;
        }
        C e = *p++;
        long v = -1;
        switch (code(e)) {
        case '"': case '\'': case '\\': v = code(e); break;
        case '0': v = 0; break;
        case 'a': v = 7; break;
        case 'b': v = 8; break;
        case 'f': v = 12; break;
        case 'n': v = 10; break;
        case 'r': v = 13; break;
        case 't': v = 9; break;
        case 'v': v = 11; break;
        case 'x':
        case 'X':
            // The position moves past the digits only when both are valid.
            if ((v = hexValue(p, end, 2)) >= 0) p += 2;
            break;
        case 'u':
        case 'U':
            if ((v = hexValue(p, end, 4)) >= 0) {
                p = unescapeU(b, p + 4, end, v);
                // unescapeU has already written the result, so the common write below is skipped.
                continue;
            }
            break;
        }
        if (v >= 0) {
            Buffer::write(b, C(v));
        } else {  // not an escape: both characters stay
            Buffer::write(b, C('\\'));
            Buffer::write(b, e);
        }
    }
    return finish<S>(b);
}

// ---------------------------------------------------------------- pattern operations

namespace {

// Length of a NUL-terminated pattern, measured by the width of C.
template <class C>
size_t patternLength(const C* p) {
    if constexpr (sizeof(C) == 1)
        return std::strlen(p);
    else
        return std::wcslen(p);
}

}  // namespace

// A pattern given as a pointer is measured to its terminator; the __StringT overloads below use
// the stored length instead. Each pair hands the ranges and icase to the regex engine.
template <class C, class S>
size_t __StringT<C, S>::search(const C* _regex, bool icase) const {
    ZRN_ASSERT_AT(__tag(), _regex != __null);
    return __regex_search(_regex, _regex + patternLength(_regex), __psz, __psz + length(), icase);
}

template <class C, class S>
size_t __StringT<C, S>::search(const __StringT& regex, bool icase) const {
    return __regex_search(regex.__psz, regex.__psz + regex.length(), __psz, __psz + length(), icase);
}

template <class C, class S>
S __StringT<C, S>::substring(const C* _regex, bool icase) const {
    ZRN_ASSERT_AT(__tag(), _regex != __null);
    return __regex_substring(_regex, _regex + patternLength(_regex), __psz, __psz + length(), icase);
}

template <class C, class S>
S __StringT<C, S>::substring(const __StringT& regex, bool icase) const {
    return __regex_substring(regex.__psz, regex.__psz + regex.length(), __psz, __psz + length(), icase);
}

template <class C, class S>
bool __StringT<C, S>::matches(const C* _regex, bool icase) const {
    ZRN_ASSERT_AT(__tag(), _regex != __null);
    return __regex_matches(_regex, _regex + patternLength(_regex), __psz, __psz + length(), icase);
}

template <class C, class S>
bool __StringT<C, S>::matches(const __StringT& regex, bool icase) const {
    return __regex_matches(regex.__psz, regex.__psz + regex.length(), __psz, __psz + length(), icase);
}

// The replacement is measured the same way; limit is passed on unchanged.
template <class C, class S>
S __StringT<C, S>::replace_r(const C* _regex, const C* _replacment, bool icase, size_t limit) const {
    ZRN_ASSERT_AT(__tag(), _regex != __null);
    ZRN_ASSERT_AT(__tag(), _replacment != __null);
    return __regex_replace(_regex, _regex + patternLength(_regex), __psz, __psz + length(), _replacment,
                           _replacment + patternLength(_replacment), icase, limit);
}

template <class C, class S>
S __StringT<C, S>::replace_r(const __StringT& regex, const __StringT& replacement, bool icase, size_t limit) const {
    return __regex_replace(regex.__psz, regex.__psz + regex.length(), __psz, __psz + length(), replacement.__psz,
                           replacement.__psz + replacement.length(), icase, limit);
}

// The engine fills result, and the same reference is returned.
template <class C, class S>
typename __StringT<C, S>::Array& __StringT<C, S>::split_r(const C* _regex, bool icase, Array& result,
                                                          size_t limit) const {
    ZRN_ASSERT_AT(__tag(), _regex != __null);
    return __regex_split(_regex, _regex + patternLength(_regex), __psz, __psz + length(), icase, result, limit);
}

template <class C, class S>
typename __StringT<C, S>::Array& __StringT<C, S>::split_r(const __StringT& regex, bool icase, Array& result,
                                                          size_t limit) const {
    return __regex_split(regex.__psz, regex.__psz + regex.length(), __psz, __psz + length(), icase, result, limit);
}

// ---------------------------------------------------------------- 8-bit hex and printable forms

namespace {

// Every character of these forms is a byte's own code or ASCII, so narrowing keeps it.
ByteString narrow(const String& s) {
    // An empty string gives a default ByteString without allocating.
    if (s.isEmpty()) return ByteString();
    ByteBuffer* b = __newBuffer<char>(s.length());
    // Each character is cut down to char; the forms below hold only byte codes and ASCII.
    for (size_t i = 0; i < s.length(); ++i) b->data()[i] = char(s[i]);
    b->data()[s.length()] = 0;
    b->__dataLength = s.length();
    // The ByteString is built before the local reference is released.
    ByteString r(b);
    b->release();
    return r;
}

}  // namespace

// Hex and printable forms are built as wide strings, then narrowed.
ByteString ByteString::toHexString(const char* _bytes, size_t len, size_t max, bool prefix) {
    return narrow(String::toHexString(_bytes, len, max, prefix));
}

ByteString ByteString::toHexString(const ByteString& bytes, size_t max, bool prefix) {
    return narrow(String::toHexString(bytes, max, prefix));
}

ByteString ByteString::tryString(const char* _bytes, size_t len, size_t max) {
    return narrow(String::tryString(_bytes, len, max));
}

ByteString ByteString::tryString(const ByteString& bytes, size_t max) { return narrow(String::tryString(bytes, max)); }

// Instantiates both string types for the methods in this file.
template class __StringT<wchar_t, String>;
template class __StringT<char, ByteString>;

}  // namespace ZRN_NS
