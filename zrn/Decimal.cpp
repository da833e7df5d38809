/*
 * Holds a decimal number as its text and formats it. Integer assignments store base-10 text, and
 * double assignments store the shortest text that reads back to the same value. toStringF parses
 * the stored text with split into sign, integer digits and fraction digits, rounds to the
 * pattern's fraction width, pads, and groups the integer digits. Nothing is checked on assignment;
 * text that split refuses formats to the empty string.
 */
#include "zrn/Decimal.h"

#include <charconv>
#include <string>

#include "zrn/Numeric.h"

namespace ZRN_NS {

const char* const Decimal::FORMAT_STRING = "#,###.####";

namespace {

// Widens one byte to one wide character, which suits the ASCII digits, signs, points and commas
// passed here.
String widen(const char* p, size_t n) {
    std::wstring w(p, p + n);
    return String(w.data(), w.size());
}

// Digits of a decimal text split at the point: sign, integer digits, fraction digits.
// Accepts an exponent (as a double's shortest text may have one); false for anything else.
struct Parts {
    bool negative = false;
    std::string whole;
    std::string fraction;
};

// Takes one optional leading sign, at least one digit and at most one point. The exponent moves
// the point, with zeros padded on either side. "-12.5e1" gives digits 125 and point 2+1=3, so the
// whole part is 125 and the fraction is empty. "1e-3" gives point 1-3=-2, so two zeros are
// prepended, leaving an empty whole part and fraction 001. Exponents above 100000 are refused,
// which bounds the padding.
bool split(const String& text, Parts& out) {
    const wchar_t* p = text.data();
    const wchar_t* end = p + text.length();
    if (p < end && (*p == L'-' || *p == L'+')) out.negative = *p++ == L'-';
    std::string digits;
    long pointAt = -1;
    for (; p < end && ((*p >= L'0' && *p <= L'9') || *p == L'.'); ++p) {
        if (*p == L'.') {
            if (pointAt >= 0) return false;
            pointAt = long(digits.size());
        } else {
            digits += char(*p);
        }
    }
    if (digits.empty()) return false;
    long exponent = 0;
    if (p < end && (*p == L'e' || *p == L'E')) {
        ++p;
        bool negExp = false;
        if (p < end && (*p == L'-' || *p == L'+')) negExp = *p++ == L'-';
        // An e followed by nothing, or only by a sign, is refused.
        if (p == end) return false;
        for (; p < end && *p >= L'0' && *p <= L'9'; ++p) {
            exponent = exponent * 10 + (*p - L'0');
            if (exponent > 100000) return false;
        }
        if (negExp) exponent = -exponent;
    }
    if (p != end) return false;
    long point = (pointAt < 0 ? long(digits.size()) : pointAt) + exponent;
    if (point < 0) {
        digits.insert(0, size_t(-point), '0');
        point = 0;
    } else if (point > long(digits.size())) {
        digits.append(size_t(point) - digits.size(), '0');
    }
    out.whole = digits.substr(0, size_t(point));
    out.fraction = digits.substr(size_t(point));
    return true;
}

}  // namespace

const Decimal& Decimal::operator=(const Decimal& other) {
    __text = other.__text;
    return *this;
}

const Decimal& Decimal::operator=(const String& text) {
    __text = text;
    return *this;
}

const Decimal& Decimal::operator=(int n) {
    __text = Int32::toString(n, 10u);
    return *this;
}

const Decimal& Decimal::operator=(unsigned int n) {
    __text = UInt32::toString(n, 10u);
    return *this;
}

const Decimal& Decimal::operator=(long long n) {
    __text = Int64::toString(n, 10u);
    return *this;
}

const Decimal& Decimal::operator=(unsigned long long n) {
    __text = UInt64::toString(n, 10u);
    return *this;
}

const Decimal& Decimal::operator=(float f) { return *this = double(f); }

// The shortest text that reads back to the same double.
const Decimal& Decimal::operator=(double d) {
    // 64 bytes exceed the longest shortest form of a double. The text may carry an exponent, as in
    // 1e+20, which split accepts.
    char text[64];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, d);
    __text = widen(text, size_t(r.ptr - text));
    return *this;
}

void Decimal::assign(const wchar_t* text, int length) {
    // The cast makes -1 the largest size_t.
    __text.assign(text, size_t((long long)length));
}

// Pattern: '#' an optional digit, '0' a required one, ',' marks the group width of the
// integer part, '.' the point. Rounds half away from zero; text that is no number gives
// the empty text.
String Decimal::toStringF(const Decimal& value, const char* format) {
    if (format == NULL) format = FORMAT_STRING;
    Parts v;
    if (!split(value.__text, v)) return String();

    std::string pattern(format);
    size_t dot = pattern.find('.');
    std::string intPat = pattern.substr(0, dot);
    std::string fracPat = dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
    // For the default pattern, #,### gives group 3 and minInt 0, and #### gives maxFrac 4 and
    // minFrac 0. Only the last comma sets the group width.
    size_t minInt = 0, group = 0, maxFrac = 0, minFrac = 0;
    size_t comma = intPat.rfind(',');
    for (char c : intPat) minInt += c == '0';
    if (comma != std::string::npos) group = intPat.size() - comma - 1;
    for (char c : fracPat) {
        maxFrac += c == '#' || c == '0';
        minFrac += c == '0';
    }

    // Round at maxFrac digits, carrying into the integer part.
    std::string digits = v.whole + v.fraction;
    // With the default pattern, 1234567.123456 keeps 11 digits, and digits[11] is 5, so it rounds
    // up to 1,234,567.1235. A carry can lengthen the whole part: 9.99 with pattern 0.0 becomes 99,
    // then 00, then 100 with wholeLen 2, and prints as 10.0.
    size_t keep = v.whole.size() + std::min(maxFrac, v.fraction.size());
    bool up = keep < digits.size() && digits[keep] >= '5';
    digits.resize(keep);
    size_t wholeLen = v.whole.size();
    if (up) {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0) {
            digits.insert(digits.begin(), '1');
            ++wholeLen;
        } else {
            ++digits[i - 1];
        }
    }
    std::string whole = digits.substr(0, wholeLen);
    std::string fraction = digits.substr(wholeLen);
    // Leading zeros are removed, then the whole part is padded back to minInt digits and at least
    // one, so 0.5 prints as 0.5 and not .5.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    while (fraction.size() > minFrac && fraction.back() == '0') fraction.pop_back();
    if (fraction.size() < minFrac) fraction.append(minFrac - fraction.size(), '0');
    if (whole.size() < std::max<size_t>(minInt, 1)) whole.insert(0, std::max<size_t>(minInt, 1) - whole.size(), '0');

    std::string out;
    // A value that rounds to zero loses its sign: -0.00001 with the default pattern prints as 0.
    bool zero = whole.find_first_not_of('0') == std::string::npos &&
                fraction.find_first_not_of('0') == std::string::npos;
    if (v.negative && !zero) out += '-';
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before digit i when the digits left from i are a multiple of group, so
        // 1234567 gets commas before indexes 1 and 4.
        if (group > 0 && i > 0 && (whole.size() - i) % group == 0) out += ',';
        out += whole[i];
    }
    if (!fraction.empty()) out += '.' + fraction;
    return widen(out.data(), out.size());
}

}  // namespace ZRN_NS
