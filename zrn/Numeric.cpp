// Turns integers and floating-point numbers into text and parses text back, on top of the run
// time's wide conversions under ZRNFormatLocale(). parseInt and parseFloat never throw; they
// record a Fault and an offset in an Outcome. strictInt and strictFloat turn any fault into a
// thrown NumericConvertException through raise, and lenientInt and lenientFloat return the
// caller's default instead. Radix output fills a fresh buffer through the MultiByte integer
// functions. printf-style output for the 32-bit types rewrites the format first.
#define ZRN_SOURCE_FILE "zrn/Numeric"
#include "zrn/Numeric.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <limits>
#include <cwctype>
#include <string>
#include <locale.h>
#include <type_traits>
#include <wchar.h>

#include "zrn/Exception.h"
#include "zrn/MultiByte.h"

namespace ZRN_NS {

namespace {

// Invalid is text that is not wholly one number. Overflow and Underflow are values outside the
// target type.
enum class Fault { None, Invalid, Overflow, Underflow };

struct Outcome {
    Fault fault = Fault::None;
    // The number of characters before the first one the parse did not use. It is set only by
    // leftOver and stays 0 for range faults and for a leading blank.
    size_t offset = 0;
};

// The integer-to-text conversion for each value and character type.
inline void toText(int n, wchar_t* p, unsigned radix) { __int32tow(n, p, radix); }
inline void toText(unsigned int n, wchar_t* p, unsigned radix) { __uint32tow(n, p, radix); }
inline void toText(long long n, wchar_t* p, unsigned radix) { __int64tow(n, p, radix); }
inline void toText(unsigned long long n, wchar_t* p, unsigned radix) { __uint64tow(n, p, radix); }
inline void toText(int n, char* p, unsigned radix) { __int32toa(n, p, radix); }
inline void toText(unsigned int n, char* p, unsigned radix) { __uint32toa(n, p, radix); }
inline void toText(long long n, char* p, unsigned radix) { __int64toa(n, p, radix); }
inline void toText(unsigned long long n, char* p, unsigned radix) { __uint64toa(n, p, radix); }

template <class Str, class V>
Str radixText(V n, unsigned _base) {
    ZRN_ASSERT(2 <= _base && _base <= 32);
    // 40 and 70 cover the longest output: 32 or 64 binary digits, plus a sign and the NUL.
    const size_t room = sizeof(V) == 4 ? 40 : 70;
    auto* buf = __newBuffer<typename Str::CharType>(room);
    auto* p = buf->data();
    toText(n, p, _base);
    // The buffer is larger than the text, so the length is counted from the NUL that toText wrote.
    size_t len = 0;
    while (p[len] != 0) ++len;
    buf->__dataLength = len;
    Str s(buf);
    buf->release();
    return s;
}

// The run time would skip leading white space; the text must start with the number.
bool blankStart(const wchar_t* s, Outcome& out) {
    // An empty text also falls through to Invalid. Text that starts with a digit, a sign or any
    // other non-blank returns false and parsing goes on.
    if (*s != 0 && !iswspace_l(wint_t(*s), ZRNFormatLocale())) return false;
    out.fault = Fault::Invalid;
    return true;
}

// Characters after the number, or a conversion the run time refused.
bool leftOver(const wchar_t* s, const wchar_t* end, Outcome& out) {
    // EINVAL from the run time counts as Invalid even when end reached the NUL. For "12ab" in
    // radix 10, end stops at 'a', so offset is 2.
    if (errno != EINVAL && (end == NULL || *end == 0)) return false;
    out.fault = Fault::Invalid;
    out.offset = end != NULL ? size_t(end - s) : 0;
    return true;
}

// Integers: the 64-bit wide conversions, with the 32-bit ranges checked here
// (the run time's long is 64 bits wide on this platform).
template <class T>
T parseInt(const wchar_t* _number, unsigned _base, Outcome& out) {
    ZRN_ASSERT(_number != NULL);
    ZRN_ASSERT(_base > 1);
    const wchar_t* s = _number;
    int radix = int(_base);
    if (blankStart(s, out)) return 0;
    wchar_t* end = NULL;
    // The run time sets errno only on error, so a stale ERANGE left over from an earlier call
    // would read as a range fault.
    errno = 0;
    T value;
    if constexpr (std::is_signed_v<T>) {
        long long v = wcstoll_l(s, &end, radix, ZRNFormatLocale());
        if (errno == ERANGE || v < (long long)std::numeric_limits<T>::min() ||
            v > (long long)std::numeric_limits<T>::max()) {
            // For int, "3000000000" fits in 64 bits but fails the max check, which gives Overflow;
            // "-3000000000" gives Underflow.
            out.fault = v < 0 ? Fault::Underflow : Fault::Overflow;
            return 0;
        }
        value = T(v);
    } else {
        unsigned long long v = wcstoull_l(s, &end, radix, ZRNFormatLocale());
        // A leading minus negates the magnitude, as the run time does; only the
        // magnitude must fit.
        unsigned long long magnitude = *s == L'-' ? 0ULL - v : v;
        // For "-1", v is ULLONG_MAX and its magnitude, 1, passes, so UInt32 returns T(v) =
        // 4294967295.
        if (errno == ERANGE || magnitude > (unsigned long long)std::numeric_limits<T>::max()) {
            out.fault = Fault::Overflow;
            return 0;
        }
        value = T(v);
    }
    // Range is checked before trailing text, so "99999999999x" parsed as int reports Overflow, not
    // Invalid.
    return leftOver(s, end, out) ? 0 : value;
}

template <class T>
T parseFloat(const wchar_t* _number, Outcome& out) {
    ZRN_ASSERT(_number != NULL);
    const wchar_t* s = _number;
    if (blankStart(s, out)) return 0;
    wchar_t* end = NULL;
    errno = 0;
    T value;
    if constexpr (std::is_same_v<T, float>)
        value = wcstof_l(s, &end, ZRNFormatLocale());
    else
        value = wcstod_l(s, &end, ZRNFormatLocale());
    if (errno == ERANGE) {
        // An overflow comes back as an infinity of the matching sign, for example "1e400" for
        // double or "1e40" for float.
        if (value == std::numeric_limits<T>::infinity() || value == -std::numeric_limits<T>::infinity()) {
            out.fault = Fault::Overflow;
            return 0;
        }
        // A subnormal result is a number (and what toString writes for one); only a number too small
        // for any value, which comes back as zero, underflows.
        if (value == 0) {
            out.fault = Fault::Underflow;
            return 0;
        }
    }
    // Text the run time itself accepts, such as "inf", passes with no fault.
    return leftOver(s, end, out) ? 0 : value;
}

[[noreturn]] void raise(const Outcome& out, const wchar_t* s, int radix) {
    // Only Invalid carries an offset; a range fault carries its kind. The float parsers pass radix
    // 0.
    if (out.fault == Fault::Invalid) throw ZRN_NEW NumericConvertException(String(s), radix, out.offset);
    throw ZRN_NEW NumericConvertException(out.fault == Fault::Overflow ? NumericConvertException::Overflow
                                                                   : NumericConvertException::Underflow,
                                      String(s), radix);
}

template <class T>
T strictInt(const wchar_t* s, unsigned radix) {
    Outcome out;
    T v = parseInt<T>(s, radix, out);
    if (out.fault != Fault::None) raise(out, s, int(radix));
    return v;
}

template <class T>
T lenientInt(const wchar_t* s, unsigned radix, T defaultValue) {
    Outcome out;
    T v = parseInt<T>(s, radix, out);
    return out.fault == Fault::None ? v : defaultValue;
}

template <class T>
T strictFloat(const wchar_t* s) {
    Outcome out;
    T v = parseFloat<T>(s, out);
    if (out.fault != Fault::None) raise(out, s, 0);
    return v;
}

template <class T>
T lenientFloat(const wchar_t* s, T defaultValue) {
    Outcome out;
    T v = parseFloat<T>(s, out);
    return out.fault == Fault::None ? v : defaultValue;
}

template <class C>
const C* orDefault(const C* format, const C* fallback) {
    const C* _format = format != NULL ? format : fallback;
    // A NULL format takes the type's default, and an empty one fails the assertion.
    ZRN_ASSERT(*_format != '\0');
    return _format;
}

// long is 32 bits wide in the library's formats, 64 here: the single "l" of an integer conversion is
// dropped, so "%ld", "%lu" and "%lx" read the 32-bit value that is passed.
String longIs32(const wchar_t* format) {
    std::wstring f(format);
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%') continue;
        size_t j = i + 1;
        // "%%" is a literal percent sign, so it is skipped whole and its second '%' cannot start a
        // conversion.
        if (j < f.size() && f[j] == L'%') {
            i = j;
            continue;
        }
        while (j < f.size() && wcschr(L"-+ #0'123456789.*$", f[j]) != NULL) ++j;
        // For "%-5ld", j skips "-5" and lands on 'l', and the erase leaves "%-5d". "%lld" is kept
        // as it is, because the letter after its first 'l' is another 'l'.
        if (j + 1 < f.size() && f[j] == L'l' && wcschr(L"diouxX", f[j + 1]) != NULL) f.erase(j, 1);
        i = j;
    }
    return String(f.data(), f.size());
}

// A format given must say something; none asks for the shortest text.
template <class C>
bool formatGiven(const C* _format) {
    // NULL asks for the shortest text that reads back unchanged; an empty string fails the
    // assertion.
    if (_format == NULL) return false;
    ZRN_ASSERT(*_format != '\0');
    return true;
}

}  // namespace

String Int32::toString(int n, unsigned radix) { return radixText<String>(n, radix); }
String Int32::toString(int n, const wchar_t* format) {
    // The default "%ld" becomes "%d" before it reaches String::format.
    return String::format(longIs32(orDefault(format, L"%ld")).data(), n);
}
ByteString Int32::toByteString(int n, unsigned radix) { return radixText<ByteString>(n, radix); }
int Int32::parse(const wchar_t* s, unsigned radix) { return strictInt<int>(s, radix); }
int Int32::parse(const wchar_t* s, unsigned radix, int d) { return lenientInt<int>(s, radix, d); }

String UInt32::toString(unsigned int n, unsigned radix) { return radixText<String>(n, radix); }
String UInt32::toString(unsigned int n, const wchar_t* format) {
    return String::format(longIs32(orDefault(format, L"%lu")).data(), n);
}
ByteString UInt32::toByteString(unsigned int n, unsigned radix) { return radixText<ByteString>(n, radix); }
unsigned int UInt32::parse(const wchar_t* s, unsigned radix) { return strictInt<unsigned int>(s, radix); }
unsigned int UInt32::parse(const wchar_t* s, unsigned radix, unsigned int d) { return lenientInt<unsigned int>(s, radix, d); }

String Int64::toString(long long n, unsigned radix) { return radixText<String>(n, radix); }
// The 64-bit formats go through unchanged, since "%lld" already names a 64-bit value.
String Int64::toString(long long n, const wchar_t* format) { return String::format(orDefault(format, L"%lld"), n); }
ByteString Int64::toByteString(long long n, unsigned radix) { return radixText<ByteString>(n, radix); }
long long Int64::parse(const wchar_t* s, unsigned radix) { return strictInt<long long>(s, radix); }
long long Int64::parse(const wchar_t* s, unsigned radix, long long d) { return lenientInt<long long>(s, radix, d); }

String UInt64::toString(unsigned long long n, unsigned radix) { return radixText<String>(n, radix); }
String UInt64::toString(unsigned long long n, const wchar_t* format) { return String::format(orDefault(format, L"%llu"), n); }
ByteString UInt64::toByteString(unsigned long long n, unsigned radix) { return radixText<ByteString>(n, radix); }
unsigned long long UInt64::parse(const wchar_t* s, unsigned radix) { return strictInt<unsigned long long>(s, radix); }
unsigned long long UInt64::parse(const wchar_t* s, unsigned radix, unsigned long long d) {
    return lenientInt<unsigned long long>(s, radix, d);
}

// Without a format: the shortest text that reads back as the same value.
String Single::toString(float f, const wchar_t* format) {
    // The float is widened to double, which is the type a variadic argument receives in any case.
    return formatGiven(format) ? String::format(format, double(f)) : String::valueOf(f);
}
ByteString Single::toByteString(float f, const char* format) {
    return formatGiven(format) ? ByteString::format(format, double(f)) : ByteString::valueOf(f);
}
float Single::parse(const wchar_t* s) { return strictFloat<float>(s); }
float Single::parse(const wchar_t* s, float d) { return lenientFloat<float>(s, d); }

String Double::toString(double f, const wchar_t* format) {
    return formatGiven(format) ? String::format(format, f) : String::valueOf(f);
}
ByteString Double::toByteString(double f, const char* format) {
    return formatGiven(format) ? ByteString::format(format, f) : ByteString::valueOf(f);
}
double Double::parse(const wchar_t* s) { return strictFloat<double>(s); }
double Double::parse(const wchar_t* s, double d) { return lenientFloat<double>(s, d); }

}  // namespace ZRN_NS
