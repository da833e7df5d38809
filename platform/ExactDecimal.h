// Exact decimal arithmetic for the stand-in clients: numbers kept as their digits, added, subtracted
// and multiplied without rounding, divided to a count of significant digits, rounded to a scale or to
// significant digits. Both stand-ins keep every exact number in this one form.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zrnPlatform {

// The value digits x 10^-scale; digits without leading zeros (zero has none), scale >= 0.
struct ExactDecimal {
    bool negative = false;
    std::string digits;
    long scale = 0;

    bool isZero() const { return digits.empty(); }
    bool isInteger() const { return scale == 0; }  // of a normalized value
    bool operator==(const ExactDecimal&) const = default;  // of normalized values: the same number

    // A sign, digits with at most one point, an optional exponent; blanks around. False for other text.
    static bool parse(const std::string& text, ExactDecimal& out, const char* blanks = " \t") {
        size_t i = text.find_first_not_of(blanks), n = text.find_last_not_of(blanks);
        if (i == std::string::npos)
            return false;
        ++n;
        ExactDecimal d;
        if (text[i] == '-' || text[i] == '+')
            d.negative = text[i++] == '-';
        bool any = false, point = false;
        for (; i < n && (isDigit(text[i]) || (text[i] == '.' && !point)); ++i) {
            if (text[i] == '.') {
                point = true;
                continue;
            }
            any = true;
            d.digits += text[i];
            d.scale += point;
        }
        if (!any)
            return false;
        if (i < n && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            bool minus = i < n && text[i] == '-';
            i += i < n && (text[i] == '-' || text[i] == '+');
            long e = 0;
            size_t start = i;
            // Exponents beyond any type's range are held at a bound that is still beyond it.
            for (; i < n && isDigit(text[i]); ++i)
                e = e < 100000 ? e * 10 + (text[i] - '0') : e;
            if (i == start)
                return false;
            d.scale += minus ? e : -e;
        }
        if (i != n)
            return false;
        if (d.scale < 0) {
            d.digits.append((size_t)-d.scale, '0');
            d.scale = 0;
        }
        d.normalize();
        out = d;
        return true;
    }

    static ExactDecimal fromInt(int64_t v) {
        ExactDecimal d = fromUInt(v < 0 ? 0 - (uint64_t)v : (uint64_t)v);
        d.negative = v < 0;
        return d;
    }

    static ExactDecimal fromUInt(uint64_t v) {
        ExactDecimal d;
        d.digits = v ? std::to_string(v) : std::string();
        return d;
    }

    // A finite double by the shortest text that reads back as it (0.1 is 0.1); false for others.
    static bool fromDouble(double v, ExactDecimal& out) {
        char buf[64];
        const std::to_chars_result r = std::isfinite(v) ? std::to_chars(buf, buf + sizeof buf, v) : std::to_chars_result{buf, std::errc::invalid_argument};
        return r.ec == std::errc() && parse(std::string(buf, r.ptr), out);
    }

    // The nearest double, read in no locale; false beyond a double's range.
    bool toDouble(double& out) const {
        const std::string text = toText();
        double v = 0;
        const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || !std::isfinite(v))
            return false;
        out = v;
        return true;
    }

    bool toUInt(uint64_t& out) const {
        if (negative && !isZero())
            return false;
        if (scale != 0 || digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615"))
            return false;
        uint64_t m = 0;
        for (char c : digits)
            m = m * 10 + (uint64_t)(c - '0');
        out = m;
        return true;
    }

    // Leading zeros and zeros after the point dropped; zero is positive.
    void normalize() {
        size_t z = digits.find_first_not_of('0');
        digits.erase(0, z == std::string::npos ? digits.size() : z);
        while (scale > 0 && !digits.empty() && digits.back() == '0') {
            digits.pop_back();
            --scale;
        }
        if (digits.empty()) {
            scale = 0;
            negative = false;
        }
    }

    // Digits from the first non-zero one to the last non-zero one.
    size_t significantDigits() const {
        size_t last = digits.find_last_not_of('0');
        return last == std::string::npos ? 0 : last + 1;
    }

    // The power of ten of the first digit (0 for the units); meaningless for zero.
    long leadingPower() const { return (long)digits.size() - 1 - scale; }

    bool toInt(int64_t& out) const {
        if (scale != 0 || digits.size() > 19)
            return false;
        uint64_t m = 0;
        for (char c : digits)
            m = m * 10 + (uint64_t)(c - '0');
        if (digits.size() == 19 && digits > "9223372036854775808")
            return false;
        if (!negative && m > (uint64_t)INT64_MAX)
            return false;
        out = negative ? (int64_t)(0 - m) : (int64_t)m;
        return true;
    }

    // Plain notation with a leading zero before the point.
    std::string toText() const {
        if (digits.empty())
            return "0";
        const std::string sign = negative ? "-" : "";
        const size_t n = digits.size(), places = (size_t)std::max(scale, 0L);
        if (places == 0)
            return sign + digits;
        if (n <= places)
            return sign + "0." + std::string(places - n, '0') + digits;
        return sign + digits.substr(0, n - places) + "." + digits.substr(n - places);
    }

    static ExactDecimal add(const ExactDecimal& a, const ExactDecimal& b, bool subtract) {
        ExactDecimal x = a, y = b;
        y.negative = subtract ? !y.negative : y.negative;
        align(x, y);
        ExactDecimal r;
        r.scale = x.scale;
        if (x.negative == y.negative) {
            r.negative = x.negative;
            r.digits = addMagnitudes(x.digits, y.digits);
        } else if (compareMagnitudes(x.digits, y.digits) >= 0) {
            r.negative = x.negative;
            r.digits = subtractMagnitudes(x.digits, y.digits);
        } else {
            r.negative = y.negative;
            r.digits = subtractMagnitudes(y.digits, x.digits);
        }
        r.normalize();
        return r;
    }

    static ExactDecimal multiply(const ExactDecimal& a, const ExactDecimal& b) {
        ExactDecimal r;
        if (a.isZero() || b.isZero())
            return r;
        std::string out(a.digits.size() + b.digits.size(), '\0');
        for (size_t i = a.digits.size(); i-- > 0;) {
            int carry = 0;
            for (size_t j = b.digits.size(); j-- > 0;) {
                int v = out[i + j + 1] + (a.digits[i] - '0') * (b.digits[j] - '0') + carry;
                out[i + j + 1] = (char)(v % 10);
                carry = v / 10;
            }
            out[i] = (char)(out[i] + carry);
        }
        for (char& c : out)
            c = (char)(c + '0');
        r.digits = out;
        r.scale = a.scale + b.scale;
        r.negative = a.negative != b.negative;
        r.normalize();
        return r;
    }

    // a / b rounded half away from zero to keep significant digits; b must not be zero.
    static ExactDecimal divide(const ExactDecimal& a, const ExactDecimal& b, size_t keep) {
        ExactDecimal r;
        if (a.isZero())
            return r;
        // (A x 10^k) / B with enough digits for keep + 1 significant ones.
        long k = (long)keep + 2 + (long)b.digits.size() - (long)a.digits.size();
        k = std::max(k, 0L);
        std::string rest;
        r.digits = divideMagnitudes(a.digits + std::string((size_t)k, '0'), b.digits, rest);
        r.scale = a.scale - b.scale + k;
        r.negative = a.negative != b.negative;
        if (r.scale < 0) {
            r.digits.append((size_t)-r.scale, '0');
            r.scale = 0;
        }
        r.normalize();
        r.roundToSignificant(keep);
        return r;
    }

    // Rounds half away from zero (or cuts, without halfUp) to places digits after the point; a
    // negative count rounds left of it.
    void roundToScale(long places, bool halfUp = true) {
        if (digits.empty() || places >= scale)
            return;
        const size_t drop = (size_t)(scale - places);
        const bool up = halfUp && drop <= digits.size() && digits[digits.size() - drop] >= '5';
        digits.resize(drop < digits.size() ? digits.size() - drop : 0);
        if (up)
            addOneToLastDigit();
        if (places < 0 && !digits.empty())
            digits.append((size_t)-places, '0');
        scale = std::max(places, 0L);
        normalize();
    }

    // Rounds half away from zero to keep significant digits.
    void roundToSignificant(size_t keep) {
        size_t z = digits.find_first_not_of('0');
        if (z == std::string::npos || digits.size() - z <= keep)
            return;
        size_t cut = z + keep;
        long dropped = (long)(digits.size() - cut);
        const bool up = digits[cut] >= '5';
        digits.resize(cut);
        if (up)
            addOneToLastDigit();
        if (dropped > scale) {
            digits.append((size_t)(dropped - scale), '0');
            scale = 0;
        } else {
            scale -= dropped;
        }
        normalize();
    }

    // The whole number at or below (toward minus infinity) or at or above the value.
    static ExactDecimal floor(const ExactDecimal& a) { return toWhole(a, true); }
    static ExactDecimal ceil(const ExactDecimal& a) { return toWhole(a, false); }

    // -1, 0 or 1 by the sign.
    int sign() const { return isZero() ? 0 : negative ? -1 : 1; }

    // a - b x n, exactly, with n the whole quotient a / b cut toward zero (nearest false: the remainder
    // has the sign of a) or the whole number nearest a / b, the even one of two as near (nearest true);
    // b must not be zero.
    static ExactDecimal remainder(const ExactDecimal& a, const ExactDecimal& b, bool nearest) {
        ExactDecimal x = a, y = b;
        align(x, y);
        std::string rest;
        const std::string q = divideMagnitudes(x.digits, y.digits, rest);
        ExactDecimal r;
        r.scale = x.scale;
        r.negative = a.negative;
        r.digits = rest;
        if (nearest) {
            // Past half of the divisor (or at half with an odd quotient): toward the next multiple.
            const int c = compareMagnitudes(addMagnitudes(rest, rest), y.digits);
            if (c > 0 || (c == 0 && !q.empty() && (q.back() - '0') % 2 == 1)) {
                r.digits = subtractMagnitudes(y.digits, rest);
                r.negative = !a.negative;
            }
        }
        r.normalize();
        return r;
    }

    // What power gives beside its value: the value, or one whose first digit lies past 10^most (too
    // large) or below 10^least (too small), which it does not compute.
    enum class Power { value, tooLarge, tooSmall };

    // a^n for a whole n, rounded half away from zero to keep significant digits: exact up to that
    // rounding for every a and n whose exact power has at most a few thousand digits, else computed
    // digit by digit of n with enough digits at each step that the rounding errors, which grow with
    // n, stay far below the last digit kept. 0^0 is 1; a must not be zero for a negative n.
    static Power power(const ExactDecimal& a, const ExactDecimal& exponent, size_t keep, long most, long least,
                       ExactDecimal& out) {
        out = fromInt(1);
        if (exponent.isZero())
            return Power::value;
        if (a.isZero()) {
            out = ExactDecimal();
            return Power::value;
        }
        ExactDecimal magnitude = a;
        magnitude.negative = false;
        if (magnitude == fromInt(1)) {
            out.negative = a.negative && (exponent.digits.back() - '0') % 2 == 1;
            return Power::value;
        }
        // The power of ten of |a|^|n| tells a result beyond the limits.
        const double power = log10Magnitude(magnitude, exponent);
        if (power > (double)most + 2)
            return Power::tooLarge;
        if (power < (double)least - 2)
            return Power::tooSmall;
        uint64_t m = 0;
        ExactDecimal n = exponent;
        n.negative = false;
        if (n.toUInt(m) && a.significantDigits() * (double)m <= 4000) {
            ExactDecimal base = a;
            for (uint64_t e = m;;) {
                if (e & 1)
                    out = multiply(out, base);
                if ((e >>= 1) == 0)
                    break;
                base = multiply(base, base);
            }
        } else {
            // Each digit of n: out^10 x a^digit, every product rounded to p digits. A relative error
            // grows tenfold with each later digit, so p covers n's digits beside twice keep (up to 60:
            // a base of 40 digits other than 1 leaves every range before its exponent has 60).
            const size_t p = 2 * keep + std::min<size_t>(n.digits.size(), 60) + 5;
            auto times = [p](const ExactDecimal& x, const ExactDecimal& y) {
                ExactDecimal r = multiply(x, y);
                r.roundToSignificant(p);
                return r;
            };
            ExactDecimal powers[10] = {fromInt(1), a};
            powers[1].roundToSignificant(p);
            for (int d = 2; d < 10; ++d)
                powers[d] = times(powers[d - 1], powers[1]);
            for (char c : n.digits) {
                const ExactDecimal square = times(out, out), fourth = times(square, square);
                out = times(times(times(fourth, fourth), square), powers[c - '0']);
            }
        }
        if (exponent.negative)
            out = divide(fromInt(1), out, keep);
        else
            out.roundToSignificant(keep);
        if (!out.isZero() && out.leadingPower() > most)
            return Power::tooLarge;
        if (out.isZero() || out.leadingPower() < least)
            return Power::tooSmall;
        return Power::value;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // The first digits of a non-zero value as a number from 1 to 10 and the power of ten of the first.
    static double leadingDigits(const ExactDecimal& d) {
        double v = 0;
        const size_t used = std::min<size_t>(d.digits.size(), 17);
        for (size_t i = 0; i < used; ++i)
            v = v * 10 + (d.digits[i] - '0');
        return v / std::pow(10.0, (double)used - 1);
    }

    // log10(a^n) for a positive a other than 1 and a whole n: near 1, where the leading digits of a
    // tell nothing, from a - 1 (log1p); in powers of ten where a product would leave a double's range.
    static double log10Magnitude(const ExactDecimal& a, const ExactDecimal& n) {
        const double ln10 = std::log(10.0);
        const bool above = a.leadingPower() == 0 && a.digits[0] == '1', below = a.leadingPower() == -1 && a.digits[0] == '9';
        bool negative = a.leadingPower() < 0;  // of log10(a)
        double logOfLog;                       // log10 |log10(a)|
        if (above || below) {
            const ExactDecimal x = above ? add(a, fromInt(1), true) : add(fromInt(1), a, true);  // |a - 1|
            const double xLog = std::log10(leadingDigits(x)) + (double)x.leadingPower();
            double xd = 0;
            x.toDouble(xd);
            // Below 10^-15, ln(1 + x) is x to a double's precision.
            logOfLog = xLog < -15 ? xLog - std::log10(ln10) : std::log10(std::fabs(std::log1p(below ? -xd : xd)) / ln10);
        } else {
            const double log10a = std::log10(leadingDigits(a)) + (double)a.leadingPower();
            logOfLog = std::log10(std::fabs(log10a));
        }
        const double total = logOfLog + std::log10(leadingDigits(n)) + (double)n.leadingPower();
        const double r = total > 6 ? HUGE_VAL : std::pow(10.0, total);
        return negative != n.negative ? -r : r;
    }

    static ExactDecimal toWhole(const ExactDecimal& a, bool down) {
        ExactDecimal r = a;
        r.roundToScale(0, false);
        if (!(r == a) && a.negative == down)
            r = add(r, fromInt(down ? -1 : 1), false);
        return r;
    }

    // The whole quotient of two magnitudes (without leading zeros, empty for zero) and its remainder;
    // den must not be zero.
    static std::string divideMagnitudes(const std::string& num, const std::string& den, std::string& rest) {
        std::string quotient;
        rest.clear();
        for (char c : num) {
            rest += c;
            size_t z = rest.find_first_not_of('0');
            rest.erase(0, z == std::string::npos ? rest.size() : z);
            char q = '0';
            while (compareMagnitudes(rest, den) >= 0) {
                rest = subtractMagnitudes(rest, den);
                ++q;
            }
            if (q != '0' || !quotient.empty())
                quotient += q;
        }
        return quotient;
    }

    void addOneToLastDigit() {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
    }

    static void align(ExactDecimal& x, ExactDecimal& y) {
        if (x.scale < y.scale)
            x.digits.append((size_t)(y.scale - x.scale), '0'), x.scale = y.scale;
        else if (y.scale < x.scale)
            y.digits.append((size_t)(x.scale - y.scale), '0'), y.scale = x.scale;
    }

    // Magnitudes compared by value: leading zeros (those of a zero aligned to a scale) count nothing.
    static int compareMagnitudes(const std::string& a, const std::string& b) {
        const size_t za = std::min(a.find_first_not_of('0'), a.size()), zb = std::min(b.find_first_not_of('0'), b.size());
        const size_t na = a.size() - za, nb = b.size() - zb;
        if (na != nb)
            return na < nb ? -1 : 1;
        const int c = a.compare(za, na, b, zb, nb);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }

    static std::string addMagnitudes(const std::string& a, const std::string& b) {
        std::string r;
        int carry = 0;
        for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
            int v = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) + (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
            r += (char)('0' + v % 10);
            carry = v / 10;
        }
        std::reverse(r.begin(), r.end());
        return r;
    }

    // a - b for a >= b.
    static std::string subtractMagnitudes(const std::string& a, const std::string& b) {
        std::string r;
        int borrow = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            int v = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
            borrow = v < 0;
            r += (char)('0' + (v + 10) % 10);
        }
        while (r.size() > 1 && r.back() == '0')
            r.pop_back();
        std::reverse(r.begin(), r.end());
        return r == "0" ? std::string() : r;
    }
};

}  // namespace zrnPlatform
