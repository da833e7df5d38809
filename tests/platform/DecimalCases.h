// Generated decimal cases for the stand-in clients, with the answers of Python's decimal module: zero,
// both signs, every scale, values whose first digit lies past the point.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace decimal_cases {

struct Case {
    std::string a, b;    // operands in plain notation
    int precision, scale;  // of the cast of a
    int places, exponent;  // of ROUND(a, places), TRUNC(a, places) and a to the power exponent
    // The places and the exponent as written where they are no int: places that are not whole (cut
    // toward zero), an exponent past 32 bits. Empty: the ints.
    std::string placesWritten, exponentWritten;
    // Python's answers, "E" where the server refuses.
    std::string sum, difference, product, quotient, cast;
    // floor, ceiling, sign and absolute value of a; ROUND and TRUNC; the remainder of a / b with the
    // quotient cut toward zero (MOD) and nearest (Oracle's REMAINDER); a to the power.
    std::string floor, ceil, sign, abs, round, trunc, mod, remainder, power;
};

// The answers as the server computes them. Informix keeps 16 digit pairs counted from the point (31
// significant digits when the first digit ends its pair, else 32), Oracle 38 digits; 0 below 1e-130,
// none ("E") from 1e125 on (Oracle: 1e126). Both round half away from zero; a cast refuses a value whose digits
// before the point do not fit. Server "oracle-tm" writes Oracle's answers as its number format TM
// does (with a zero before the point): in scientific notation when its text passes 64 characters.
inline const char* kScript = R"PY(
import sys
from decimal import Decimal, Context, ROUND_HALF_UP, ROUND_DOWN, ROUND_FLOOR, ROUND_CEILING, localcontext
server = sys.argv[1]
tm = server == "oracle-tm"
if tm:
    server = "oracle"
wide = Context(prec=1000, rounding=ROUND_HALF_UP, Emin=-999999999, Emax=999999999)
def plain(d):
    if d == 0:
        return "0"
    if d.adjusted() < -130:
        return "0"
    if d.adjusted() >= (126 if server == "oracle" else 125):
        return "E"
    t = format(d, "f")
    if "." in t:
        t = t.rstrip("0").rstrip(".")
    if tm and len(t.replace("0.", ".", 1) if t.lstrip("-").startswith("0.") else t) > 64:
        n = wide.normalize(d)
        digits = "".join(map(str, n.as_tuple().digits))
        e = n.adjusted()
        t = ("-" if n < 0 else "") + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + \
            "E" + ("-" if e < 0 else "+") + "%02d" % abs(e)
    return t
def keep(q):
    if server == "oracle":
        return 38
    # the digits of the quotient taken to 40 digits: its first digit's pair
    w = Context(prec=40, rounding=ROUND_HALF_UP).plus(q)
    return 32 if w.adjusted() % 2 != 0 else 31
def divide(a, b):
    q = wide.divide(a, b)
    return plain(Context(prec=keep(q), rounding=ROUND_HALF_UP).divide(a, b))
def cast(a, p, s):
    v = a.quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP, context=wide)
    if v != 0 and v.adjusted() + 1 > p - s:
        return "E"
    return plain(v)
def kept(r):
    # Oracle rounds to 38 digits; Informix refuses what needs more digits than it keeps.
    if server == "oracle":
        return plain(Context(prec=38, rounding=ROUND_HALF_UP).plus(r))
    if r != 0 and len(wide.normalize(r).as_tuple().digits) > (32 if r.adjusted() % 2 != 0 else 31):
        return "E"
    return plain(r)
def to_places(a, places, rounding):
    return plain(a.quantize(Decimal(1).scaleb(-places), rounding=rounding, context=wide))
def power(a, k):
    if k == 0:
        return "1"
    if a == 0:
        return "E" if k < 0 else "0"
    p = wide.power(a, abs(k))
    if k < 0:
        return plain(Context(prec=keep(wide.divide(1, p)), rounding=ROUND_HALF_UP).divide(1, p))
    return plain(Context(prec=keep(p), rounding=ROUND_HALF_UP).plus(p))
for line in sys.stdin:
    a, b, p, s, places, k = line.split()
    a, b, p, s, places, k = Decimal(a), Decimal(b), int(p), int(s), int(Decimal(places)), int(Decimal(k))
    print(kept(wide.add(a, b)), kept(wide.subtract(a, b)), kept(wide.multiply(a, b)),
          divide(a, b) if b != 0 else "E", cast(a, p, s),
          plain(a.to_integral_value(rounding=ROUND_FLOOR)), plain(a.to_integral_value(rounding=ROUND_CEILING)),
          (a > 0) - (a < 0), plain(wide.abs(a)), to_places(a, places, ROUND_HALF_UP), to_places(a, places, ROUND_DOWN),
          kept(wide.remainder(a, b)) if b != 0 else "E", kept(wide.remainder_near(a, b)) if b != 0 else "E",
          power(a, k))
)PY";

// A value of up to 'most' significant digits, its first digit at a power of ten from -9 to 9, or
// zero; either sign.
inline std::string randomValue(std::mt19937& rng, int most) {
    std::uniform_int_distribution<int> kind(0, 19), digits(1, most), power(-9, 9), digit(0, 9), first(1, 9);
    if (kind(rng) == 0)
        return "0";
    const int n = digits(rng), lead = power(rng);
    std::string d(1, (char)('0' + first(rng)));
    for (int i = 1; i < n; ++i)
        d += (char)('0' + digit(rng));
    // d x 10^(lead - n + 1) in plain notation.
    std::string text;
    const int last = lead - n + 1;
    if (last >= 0)
        text = d + std::string((size_t)last, '0');
    else if (lead >= 0)
        text = d.substr(0, (size_t)lead + 1) + "." + d.substr((size_t)lead + 1);
    else
        text = "0." + std::string((size_t)(-lead - 1), '0') + d;
    return (kind(rng) % 2 ? "-" : "") + text;
}

// The places and the exponent of a case as SQL writes them.
inline std::string placesOf(const Case& c) {
    return c.placesWritten.empty() ? std::to_string(c.places) : c.placesWritten;
}
inline std::string exponentOf(const Case& c) {
    return c.exponentWritten.empty() ? std::to_string(c.exponent) : c.exponentWritten;
}

// The value of a number text written with an exponent: its significant digits with the point after
// a random one of them (none for a whole mantissa), 'e' or 'E', the exponent's sign '+' at random
// when it is not negative ("-0.00123" as "-1.23E-3", "12.3e-4" or "123e-5").
inline std::string exponentForm(const std::string& text, std::mt19937& rng) {
    const bool negative = !text.empty() && text[0] == '-';
    std::string digits;
    long scale = 0;
    bool point = false;
    for (char c : text) {
        if (c == '.')
            point = true;
        else if (c >= '0' && c <= '9')
            digits += c, scale += point;
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    std::uniform_int_distribution<int> coin(0, 1);
    if (digits.empty())
        return std::string(coin(rng) ? "0e" : "0.0E") + (coin(rng) ? "+7" : "-3");
    const size_t whole = std::uniform_int_distribution<size_t>(1, digits.size())(rng);
    const long exponent = (long)(digits.size() - whole) - scale;
    return (negative ? "-" : "") + digits.substr(0, whole) + (whole < digits.size() ? "." + digits.substr(whole) : "") +
           (coin(rng) ? "e" : "E") + (exponent < 0 ? "-" : coin(rng) ? "+" : "") + std::to_string(exponent < 0 ? -exponent : exponent);
}

// The operation cases of pairs of operands at a precision, each pair written as given and then with
// exponents (seeded by seed).
inline std::vector<Case> plainAndExponentCases(const std::vector<std::pair<std::string, std::string>>& operands,
                                               int precision, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Case> cases;
    for (const auto& [a, b] : operands) {
        Case c;
        c.a = a, c.b = b, c.precision = precision, c.scale = 0, c.places = 0, c.exponent = 1;
        cases.push_back(c);
        c.a = exponentForm(a, rng), c.b = exponentForm(b, rng);
        cases.push_back(c);
    }
    return cases;
}

// Python's answers for cases whose operands, precision, scale, places and exponent are set; false (and
// why) when Python gives none.
inline bool answer(const char* server, std::vector<Case>& cases, std::string& why) {
    char dir[] = "/tmp/zrn-decimal-cases.XXXXXX";
    if (!mkdtemp(dir)) {
        why = "no temporary directory";
        return false;
    }
    const std::string base = dir;
    std::ofstream(base + "/cases.py") << kScript;
    std::ofstream in(base + "/in");
    for (const Case& c : cases)
        in << c.a << " " << c.b << " " << c.precision << " " << c.scale << " " << placesOf(c) << " " << exponentOf(c) << "\n";
    in.close();
    const std::string cmd = "python3 '" + base + "/cases.py' " + server + " < '" + base + "/in' > '" + base + "/out'";
    const int rc = std::system(cmd.c_str());
    std::ifstream answers(base + "/out");
    for (Case& c : cases)
        answers >> c.sum >> c.difference >> c.product >> c.quotient >> c.cast >> c.floor >> c.ceil >> c.sign >> c.abs >>
            c.round >> c.trunc >> c.mod >> c.remainder >> c.power;
    const bool ok = rc == 0 && !answers.fail();
    std::system(("rm -rf '" + base + "'").c_str());
    if (!ok)
        why = "python3 (Debian package python3) gave no answers";
    return ok;
}

// count cases with operands of up to 'most' digits and casts to precisions up to maxPrecision;
// false (and why) when Python gives no answers.
inline bool make(const char* server, int count, int most, int maxPrecision, std::vector<Case>& out, std::string& why) {
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> precision(1, maxPrecision);
    for (int i = 0; i < count; ++i) {
        Case c;
        c.a = randomValue(rng, most);
        c.b = randomValue(rng, most);
        c.precision = precision(rng);
        c.scale = std::uniform_int_distribution<int>(0, c.precision)(rng);
        c.places = c.scale - c.precision / 3;  // from -12 to 38
        c.exponent = c.precision % 9 - 3;      // from -3 to 5
        if (i % 4 == 1)  // places that are not whole: 2.5, -3.9
            c.placesWritten = std::to_string(c.places) + (i % 8 == 1 ? ".5" : ".9");
        out.push_back(c);
    }
    return answer(server, out, why);
}

}  // namespace decimal_cases
