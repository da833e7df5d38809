#include "platform/oci/OciSql.h"
#include "platform/oci/OciValues.h"
#include "platform/oci/oci.h"
#include "platform/NumberText.h"
#include "platform/SqlLexer.h"
#include "platform/SqlOperands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ociStandIn {

std::vector<size_t> solid(const std::vector<Token>& toks) {
    std::vector<size_t> idx;
    for (size_t i = 0; i < toks.size(); ++i)
        if (toks[i].kind != Tok::space)
            idx.push_back(i);
    return idx;
}

bool isWord(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k, const char* w) {
    return k < s.size() && t[s[k]].kind == Tok::word && t[s[k]].text == w;
}

bool isPunct(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k, const char* p) {
    return k < s.size() && t[s[k]].kind == Tok::punct && t[s[k]].text == p;
}

bool isNumber(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k) {
    return k < s.size() && t[s[k]].kind == Tok::number;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

std::string bareName(const std::string& name) {
    return name.size() >= 2 && name.front() == '"' ? name.substr(1, name.size() - 2) : name;
}

namespace {

bool identStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}

bool identPart(unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

bool tokenize(const char* s, size_t n, std::vector<Token>& out, std::string& error) {
    const zrnPlatform::SqlLexer<char> lexer(s, n, zrnPlatform::kSqlOracle);
    size_t i = 0;
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        size_t start = i;
        const zrnPlatform::SqlSpan span = lexer.at(i);
        if (span.kind == zrnPlatform::SqlSpan::literal && c != '\'') {
            // q'[...]' (or nq'...'): the text between the delimiters, as a plain literal.
            const size_t open = (size_t)((const char*)memchr(s + i, '\'', n - i) - s);
            const char d = open + 1 < n ? s[open + 1] : 0;
            const char close = d == '[' ? ']' : d == '{' ? '}' : d == '<' ? '>' : d == '(' ? ')' : d;
            if (span.end < open + 4 || s[span.end - 1] != '\'' || s[span.end - 2] != close) {
                error = "ORA-01756: quoted string not properly terminated";
                return false;
            }
            std::string text = "'";
            for (size_t k = open + 2; k + 2 < span.end; ++k)
                text += s[k] == '\'' ? "''" : std::string(1, s[k]);
            out.push_back({Tok::string, text + "'"});
            i = span.end;
        } else if (std::isspace(c)) {
            while (i < n && std::isspace((unsigned char)s[i]))
                ++i;
            out.push_back({Tok::space, " "});
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                ++i;
            out.push_back({Tok::space, " "});
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const char* end = nullptr;
            for (size_t k = i + 2; k + 1 < n; ++k)
                if (s[k] == '*' && s[k + 1] == '/') {
                    end = s + k;
                    break;
                }
            if (!end) {
                error = "ORA-01756: comment not properly terminated";
                return false;
            }
            i = (size_t)(end - s) + 2;
            out.push_back({Tok::space, " "});
        } else if (c == '\'' || c == '"') {
            ++i;
            for (;;) {
                if (i >= n) {
                    error = c == '\'' ? "ORA-01756: quoted string not properly terminated"
                                      : "ORA-01740: missing double quote in identifier";
                    return false;
                }
                if ((unsigned char)s[i] == c) {
                    if (i + 1 < n && (unsigned char)s[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            out.push_back({c == '\'' ? Tok::string : Tok::quoted, std::string(s + start, i - start)});
        } else if (c == ':' && lexer.markerNameEnd(i + 1) != i + 1) {
            i = lexer.markerNameEnd(i + 1);
            out.push_back({Tok::marker, std::string(s + start, i - start)});
        } else if (identStart(c)) {
            while (i < n && identPart((unsigned char)s[i]))
                ++i;
            out.push_back({Tok::word, upper(std::string(s + start, i - start))});
        } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit((unsigned char)s[i + 1]))) {
            while (i < n && (std::isdigit((unsigned char)s[i]) || s[i] == '.'))
                ++i;
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                size_t k = i + 1;
                if (k < n && (s[k] == '+' || s[k] == '-'))
                    ++k;
                if (k < n && std::isdigit((unsigned char)s[k])) {
                    i = k;
                    while (i < n && std::isdigit((unsigned char)s[i]))
                        ++i;
                }
            }
            // 1.5f and 1.5d: a BINARY_FLOAT and a BINARY_DOUBLE literal.
            if (i < n && std::strchr("fFdD", s[i]) && (i + 1 == n || !identPart((unsigned char)s[i + 1])))
                ++i;
            out.push_back({Tok::number, std::string(s + start, i - start)});
        } else {
            if ((c == '|' && i + 1 < n && s[i + 1] == '|') || (c == '<' && i + 1 < n && (s[i + 1] == '=' || s[i + 1] == '>')) ||
                (c == '>' && i + 1 < n && s[i + 1] == '=') || (c == '!' && i + 1 < n && s[i + 1] == '='))
                i += 2;
            else
                ++i;
            out.push_back({Tok::punct, std::string(s + start, i - start)});
        }
    }
    return true;
}

// Replaces the solid tokens from..to (inclusive) by one token of the given text.
void replaceRange(std::vector<Token>& t, std::vector<size_t>& s, size_t from, size_t to, const std::string& text) {
    for (size_t k = from; k <= to; ++k)
        t[s[k]] = {Tok::space, ""};
    t[s[from]] = {Tok::word, text};
    s = solid(t);
}

// An interval literal's text as the store keeps it: INTERVAL 'y-m' YEAR[(p)] TO MONTH, 'y' YEAR,
// 'm' MONTH, 'd h:m:s[.f]' DAY[(p)] TO SECOND[(f)], 'd' DAY. Solid tokens k (INTERVAL) to last
// are read; "" when the literal is none of these, "ORA-..." when its value is wrong.
std::string intervalLiteral(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k, size_t& last,
                            std::string& error) {
    if (k + 2 >= s.size() || t[s[k + 1]].kind != Tok::string || t[s[k + 2]].kind != Tok::word)
        return "";
    std::string body = t[s[k + 1]].text.substr(1, t[s[k + 1]].text.size() - 2);
    std::string first = t[s[k + 2]].text;
    size_t j = k + 3;
    long lead = 2;
    if (isPunct(t, s, j, "(") && isNumber(t, s, j + 1) && isPunct(t, s, j + 2, ")")) {
        lead = strtol(t[s[j + 1]].text.c_str(), nullptr, 10);
        j += 3;
    }
    std::string second;
    if (isWord(t, s, j, "TO") && j + 1 < s.size()) {
        second = t[s[j + 1]].text;
        j += 2;
        if (isPunct(t, s, j, "(") && isNumber(t, s, j + 1) && isPunct(t, s, j + 2, ")"))
            j += 3;
    }
    IntervalValue iv;
    bool ok;
    if (first == "YEAR" && second == "MONTH")
        ok = IntervalValue::parse(body, true, iv);
    else if ((first == "YEAR" || first == "MONTH") && second.empty())
        ok = IntervalValue::parse(body + (first == "YEAR" ? "-0" : ""), true, iv);
    else if (first == "DAY" && second == "SECOND")
        ok = IntervalValue::parse(body, false, iv);
    else if (first == "DAY" && second.empty())
        ok = IntervalValue::parse(body + " 00:00:00", false, iv);
    else
        return "";
    if (ok && first == "MONTH") {
        iv.years = iv.months / 12;  // the months of a MONTH literal may pass 11
        iv.months %= 12;
    }
    last = j - 1;
    long long leading = std::llabs(first == "YEAR" ? iv.years : first == "MONTH" ? iv.years * 12 + iv.months : iv.days);
    long long limit = 1;
    for (long i = 0; i < lead; ++i)
        limit *= 10;
    if (!ok)
        error = "ORA-01867: the interval is invalid";
    else if (leading >= limit)
        error = "ORA-01873: the leading precision of the interval is too small";
    return ok ? "'" + iv.toText() + "'" : "";
}

// Oracle type names of several words, some with a precision inside, which SQLite's type names do
// not take: they become one word with the precision behind. Interval literals become the store's
// texts. A literal whose value is wrong gives its "ORA-..." text; otherwise "". Date-time literals
// take the date-time collation when collate is set.
std::string canonicalTypes(std::vector<Token>& t, std::vector<size_t>& s, bool collate) {
    for (size_t k = 0; k < s.size(); ++k) {
        if (isWord(t, s, k, "INTERVAL") && k + 1 < s.size() && t[s[k + 1]].kind == Tok::string) {
            size_t last = k;
            std::string error;
            const bool ym = isWord(t, s, k + 2, "YEAR") || isWord(t, s, k + 2, "MONTH");
            std::string text = intervalLiteral(t, s, k, last, error);
            if (!error.empty())
                return error;
            if (!text.empty()) {
                replaceRange(t, s, k, last, text);
                t[s[k]].kind = Tok::string;
                t[s[k]].literal = ym ? SQLT_INTERVAL_YM : SQLT_INTERVAL_DS;
                continue;
            }
        }
        // TIMESTAMP[(n)] WITH [LOCAL] TIME ZONE
        if (isWord(t, s, k, "TIMESTAMP")) {
            size_t j = k + 1;
            std::string frac;
            if (isPunct(t, s, j, "(") && isNumber(t, s, j + 1) && isPunct(t, s, j + 2, ")")) {
                frac = t[s[j + 1]].text;
                j += 3;
            }
            bool local = isWord(t, s, j + 1, "LOCAL");
            size_t z = j + 1 + (local ? 1 : 0);
            if (isWord(t, s, j, "WITH") && isWord(t, s, z, "TIME") && isWord(t, s, z + 1, "ZONE")) {
                std::string text = std::string("TIMESTAMP_WITH_") + (local ? "LOCAL_" : "") + "TIME_ZONE" +
                                   (frac.empty() ? "" : "(" + frac + ")");
                replaceRange(t, s, k, z + 1, text);
                continue;
            }
        }
        // INTERVAL YEAR[(n)] TO MONTH, INTERVAL DAY[(n)] TO SECOND[(m)]
        if (isWord(t, s, k, "INTERVAL") && (isWord(t, s, k + 1, "YEAR") || isWord(t, s, k + 1, "DAY"))) {
            bool ym = isWord(t, s, k + 1, "YEAR");
            size_t j = k + 2;
            std::string lead, frac;
            if (isPunct(t, s, j, "(") && isNumber(t, s, j + 1) && isPunct(t, s, j + 2, ")")) {
                lead = t[s[j + 1]].text;
                j += 3;
            }
            if (isWord(t, s, j, "TO") && isWord(t, s, j + 1, ym ? "MONTH" : "SECOND")) {
                size_t last = j + 1;
                if (!ym && isPunct(t, s, j + 2, "(") && isNumber(t, s, j + 3) && isPunct(t, s, j + 4, ")")) {
                    frac = t[s[j + 3]].text;
                    last = j + 4;
                }
                std::string text;
                if (ym)
                    text = "INTERVAL_YEAR_TO_MONTH" + (lead.empty() ? std::string() : "(" + lead + ")");
                else if (lead.empty() && frac.empty())
                    text = "INTERVAL_DAY_TO_SECOND";
                else
                    text = "INTERVAL_DAY_TO_SECOND(" + (lead.empty() ? std::string("2") : lead) + "," +
                           (frac.empty() ? std::string("6") : frac) + ")";
                replaceRange(t, s, k, last, text);
                continue;
            }
        }
        // VARCHAR2(n CHAR), CHAR(n BYTE), ...: length semantics; character lengths hold up to four bytes each.
        if (t[s[k]].kind == Tok::word && isPunct(t, s, k + 1, "(") && isNumber(t, s, k + 2) &&
            (isWord(t, s, k + 3, "CHAR") || isWord(t, s, k + 3, "BYTE")) && isPunct(t, s, k + 4, ")")) {
            long n = strtol(t[s[k + 2]].text.c_str(), nullptr, 10);
            const bool chars = isWord(t, s, k + 3, "CHAR");
            replaceRange(t, s, k, k + 4, t[s[k]].text + "(" + std::to_string(chars ? n * 4 : n) + ")");
            if (chars)
                t[s[k]].characters = (uint32_t)n;
            continue;
        }
        // DATE '...' and TIMESTAMP '...' literals are the store's own texts, which compare as
        // date-times outside definitions.
        if ((isWord(t, s, k, "DATE") || isWord(t, s, k, "TIMESTAMP")) && k + 1 < s.size() &&
            t[s[k + 1]].kind == Tok::string && !(k > 0 && isWord(t, s, k - 1, "AS"))) {
            const bool date = isWord(t, s, k, "DATE");
            std::string lit = t[s[k + 1]].text;
            uint16_t type = date ? SQLT_DAT : SQLT_TIMESTAMP;
            DateTimeValue v;
            if (DateTimeValue::parse(lit.substr(1, lit.size() - 2), v)) {
                if (date)
                    v.hasZone = false;
                else if (v.hasZone)
                    type = SQLT_TIMESTAMP_TZ;
                lit = "'" + v.toText(!date) + "'";
            } else {
                return dateTextError(lit.substr(1, lit.size() - 2));
            }
            if (collate)
                lit += std::string(" COLLATE ") + kDateTimeCollation;
            t[s[k]] = {Tok::space, ""};
            t[s[k + 1]] = {Tok::string, lit, type};
            s = solid(t);
            continue;
        }
    }
    return "";
}

// The solid positions of the column names in the column list of CREATE TABLE (table constraints
// left out).
std::vector<size_t> columnNames(const std::vector<Token>& t, const std::vector<size_t>& s) {
    std::vector<size_t> names;
    int depth = 0;
    bool columnStart = false;
    for (size_t k = 0; k < s.size(); ++k) {
        if (isPunct(t, s, k, "(")) {
            if (++depth == 1)
                columnStart = true;
            continue;
        }
        if (isPunct(t, s, k, ")")) {
            if (--depth == 0)
                break;
            continue;
        }
        if (depth == 1 && isPunct(t, s, k, ",")) {
            columnStart = true;
            continue;
        }
        if (!columnStart || depth != 1)
            continue;
        columnStart = false;
        const Token& name = t[s[k]];
        if ((name.kind == Tok::word || name.kind == Tok::quoted) && name.text != "CONSTRAINT" &&
            name.text != "PRIMARY" && name.text != "UNIQUE" && name.text != "CHECK" && name.text != "FOREIGN")
            names.push_back(k);
    }
    return names;
}

// A column's fitting: its name and the expression that gives the value it keeps.
struct Fit {
    std::string column, expression;
};

// ORA-00910 for a length beyond its type's (as with MAX_STRING_SIZE=STANDARD and a national
// character set of two bytes a character) in a column definition or a CAST; "" otherwise.
std::string lengthLimits(const std::vector<Token>& t, const std::vector<size_t>& s, bool definition) {
    static const std::pair<const char*, long> limits[] = {{"VARCHAR2", 4000}, {"VARCHAR", 4000}, {"NVARCHAR2", 2000},
                                                          {"CHAR", 2000},     {"NCHAR", 1000},   {"RAW", 2000}};
    for (size_t k = 0; k < s.size(); ++k)
        for (const auto& [type, limit] : limits)
            if (isWord(t, s, k, type) && isPunct(t, s, k + 1, "(") && isNumber(t, s, k + 2) &&
                (definition || isWord(t, s, k - 1, "AS")) && strtol(t[s[k + 2]].text.c_str(), nullptr, 10) > limit)
                return "ORA-00910: specified length too long for its datatype";
    return "";
}

// Column lengths of CREATE TABLE become CHECK constraints, so a longer value is refused as Oracle
// refuses it (ORA-12899 naming the column): bytes for VARCHAR2(n [BYTE]), CHAR(n) and RAW(n) (whose
// hex text counts half); characters for (n CHAR), NVARCHAR2 and NCHAR. CHAR values are blank-padded
// to their length and compare blank-padded.
void addLengthChecks(std::vector<Token>& t, std::vector<size_t>& s, std::vector<Fit>& fits) {
    static const char* const sized[] = {"VARCHAR2", "VARCHAR", "NVARCHAR2", "CHAR", "NCHAR", "RAW"};
    std::vector<size_t> names = columnNames(t, s);
    const std::string table = s.size() > 2 ? bareName(t[s[2]].text) : std::string();
    // From the last column back, so the positions of the earlier ones stay.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        size_t k = *it;
        const Token& name = t[s[k]];
        size_t ty = k + 1;
        bool isSized = false;
        for (const char* w : sized)
            isSized = isSized || isWord(t, s, ty, w);
        if (!isSized || !isPunct(t, s, ty + 1, "(") || !isNumber(t, s, ty + 2))
            continue;
        size_t close = ty + 3;
        const std::string type = t[s[ty]].text;
        bool chars = type == "NVARCHAR2" || type == "NCHAR";
        if (isWord(t, s, close, "CHAR") || isWord(t, s, close, "BYTE")) {
            chars = isWord(t, s, close, "CHAR");
            ++close;
        }
        if (!isPunct(t, s, close, ")"))
            continue;
        std::string limit = t[s[ty + 2]].text;
        const bool padded = type == "CHAR" || type == "NCHAR";
        std::string measure = chars ? "1" : type == "RAW" ? "2" : "0";
        std::string text = std::string(padded ? " COLLATE RTRIM" : "") + " CONSTRAINT \"OCI$LENGTH\" CHECK (OCI_LENGTH_OK(" +
                           name.text + ", " + limit + ", " + measure + ", '" + table + "', '" + bareName(name.text) + "'))";
        t.insert(t.begin() + (long)s[close] + 1, Token{Tok::space, text});
        s = solid(t);
        if (padded)
            fits.insert(fits.begin(), {name.text, "OCI_PAD(NEW." + name.text + ", " + limit + ", " + measure + ")"});
        if (type == "RAW") {
            // No affinity: a text of hex digits stays as written until it becomes bytes.
            replaceRange(t, s, ty, close, "'RAW(" + limit + ") BLOB'");
            t[s[ty]].kind = Tok::string;
        }
    }
}

// The precision and scale of a numeric type name at solid token k (NUMBER[(p[,s])], NUMERIC,
// DECIMAL, DEC, INTEGER, INT, SMALLINT, FLOAT[(b)], REAL, DOUBLE PRECISION); scale -127 marks a
// floating type, precision 0 NUMBER without precision. last is the type's last solid token.
bool numericType(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k, long& precision, long& scale,
                 size_t& last) {
    if (k >= s.size() || t[s[k]].kind != Tok::word)
        return false;
    const std::string& w = t[s[k]].text;
    last = k;
    if (w == "INTEGER" || w == "INT" || w == "SMALLINT") {
        precision = 38;
        scale = 0;
        return true;
    }
    if (w == "REAL" || (w == "DOUBLE" && isWord(t, s, k + 1, "PRECISION"))) {
        precision = w == "REAL" ? 63 : 126;
        scale = -127;
        last = w == "REAL" ? k : k + 1;
        return true;
    }
    bool fixed = w == "NUMBER" || w == "NUMERIC" || w == "DECIMAL" || w == "DEC";
    if (!fixed && w != "FLOAT")
        return false;
    precision = fixed ? 0 : 126;
    scale = fixed ? (w == "NUMBER" ? -127 : 0) : -127;
    if (w != "NUMBER" && fixed)
        precision = 38;
    if (!isPunct(t, s, k + 1, "("))
        return true;
    size_t j = k + 2;
    if (isPunct(t, s, j, "*"))
        precision = 38;
    else if (isNumber(t, s, j))
        precision = strtol(t[s[j]].text.c_str(), nullptr, 10);
    else
        return false;
    if (fixed)
        scale = 0;
    ++j;
    if (fixed && isPunct(t, s, j, ",")) {
        bool negative = isPunct(t, s, j + 1, "-");
        size_t n = j + 1 + (negative ? 1 : 0);
        if (!isNumber(t, s, n))
            return false;
        scale = strtol(t[s[n]].text.c_str(), nullptr, 10) * (negative ? -1 : 1);
        j = n + 1;
    }
    if (!isPunct(t, s, j, ")"))
        return false;
    last = j;
    return true;
}

// Numeric columns of CREATE TABLE keep their digits: their declared type gets no SQLite affinity
// (so no value becomes a double on the way in), and triggers fit every stored value to the
// column's precision and scale, refusing one that does not fit.
void exactNumbers(std::vector<Token>& t, std::vector<size_t>& s, std::vector<Fit>& fits) {
    if (s.size() < 4 || !isPunct(t, s, 3, "("))
        return;
    std::vector<size_t> names = columnNames(t, s);
    // From the last column back, so the positions of the earlier ones stay.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        size_t k = *it;
        const std::string name = t[s[k]].text;
        long precision = 0, scale = 0;
        size_t last = 0;
        if (!numericType(t, s, k + 1, precision, scale, last))
            continue;
        // Kept as the describing rules read it, with BLOB behind for the affinity; INTEGER's own
        // name would give integer affinity.
        std::string type = t[s[k + 1]].text;
        if (type == "INTEGER" || type == "INT" || type == "SMALLINT")
            type = "NUMBER(38)";
        else if (type == "DOUBLE")
            type = "DOUBLE PRECISION";
        else
            for (size_t j = k + 2; j <= last; ++j)
                type += t[s[j]].text == "*" ? std::string("38") : t[s[j]].text;
        replaceRange(t, s, k + 1, last, "'" + type + " BLOB'");
        fits.push_back({name, std::string(kFitNumber) + "(NEW." + name + ", " + std::to_string(precision) + ", " +
                                  std::to_string(scale) + ")"});
    }
}

// Date-time, interval, binary float and RAW columns of CREATE TABLE (their types already in one
// word): every stored value is fitted to the column's type (kFitValue), or refused. Date-time
// columns compare by the date-time collation.
void typedValues(std::vector<Token>& t, std::vector<size_t>& s, std::vector<Fit>& fits) {
    std::vector<size_t> names = columnNames(t, s);
    const size_t before = fits.size();
    // From the last column back, so the positions of the earlier ones stay.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        size_t k = *it;
        if (k + 1 >= s.size() || (t[s[k + 1]].kind != Tok::word && t[s[k + 1]].kind != Tok::string))
            continue;
        std::string declared = t[s[k + 1]].text;
        if (t[s[k + 1]].kind == Tok::string)
            declared = declared.substr(1, declared.size() - 2);
        size_t last = k + 1;
        if (isPunct(t, s, k + 2, "("))
            for (size_t j = k + 2; j < s.size(); ++j) {
                declared += t[s[j]].text;
                if (isPunct(t, s, j, ")")) {
                    last = j;
                    break;
                }
            }
        ColumnType type;
        if (!columnTypeOf(declared.c_str(), type))
            continue;
        switch (type.code) {
        case SQLT_DAT: case SQLT_TIMESTAMP: case SQLT_TIMESTAMP_TZ: case SQLT_TIMESTAMP_LTZ:
            t.insert(t.begin() + (long)s[last] + 1, Token{Tok::space, std::string(" COLLATE ") + kDateTimeCollation});
            s = solid(t);
            break;
        case SQLT_BIN: case SQLT_IBFLOAT: case SQLT_IBDOUBLE: case SQLT_INTERVAL_YM: case SQLT_INTERVAL_DS: break;
        default: continue;
        }
        const std::string& name = t[s[k]].text;
        fits.insert(fits.begin() + (long)before, {name, std::string(kFitValue) + "(NEW." + name + ", " + std::to_string(type.code) +
                                             ", " + std::to_string(type.size) + ", " + std::to_string(type.precision) +
                                             ", " + std::to_string(type.scale) + ")"});
    }
}

// Triggers that store each new or changed row's values as their columns keep them.
void fitTriggers(const std::string& table, const std::vector<Fit>& fits, Translation& tr) {
    if (fits.empty())
        return;
    std::string when, set, list;
    for (size_t i = 0; i < fits.size(); ++i) {
        when += (i ? " OR " : "") + fits[i].expression + " IS NOT NEW." + fits[i].column + " COLLATE BINARY";
        set += (i ? ", " : "") + fits[i].column + " = " + fits[i].expression;
        list += (i ? ", " : "") + fits[i].column;
    }
    std::string body = " FOR EACH ROW WHEN " + when + " BEGIN UPDATE " + table + " SET " + set +
                       " WHERE ROWID = NEW.ROWID; END";
    tr.after.push_back("CREATE TRIGGER \"OCI$FIT$I$" + bareName(table) + "\" AFTER INSERT ON " + table + body);
    tr.after.push_back("CREATE TRIGGER \"OCI$FIT$U$" + bareName(table) + "\" AFTER UPDATE OF " + list + " ON " + table +
                       body);
}

// Oracle spellings of values that SQLite reads otherwise: '' is NULL; a number literal is the
// exact decimal it writes, so one that a double would change (an exponent, many digits) keeps its
// digits in the form numeric columns store; 1.5f and 1.5d are the binary float and double nearest to
// it, marked with their type.
void exactLiterals(std::vector<Token>& t) {
    std::vector<size_t> s = solid(t);
    for (size_t k = 0; k < s.size(); ++k) {
        Token& tok = t[s[k]];
        if (tok.kind == Tok::string && tok.text == "''") {
            tok = {Tok::word, "NULL"};
            continue;
        }
        if (tok.kind != Tok::number)
            continue;
        const char suffix = (char)std::toupper((unsigned char)tok.text.back());
        if (suffix == 'F' || suffix == 'D') {
            const std::string written = tok.text.substr(0, tok.text.size() - 1);
            double r = HUGE_VAL;
            if (suffix == 'F') {
                float f = HUGE_VALF;
                std::from_chars(written.data(), written.data() + written.size(), f);
                r = f;
            } else {
                std::from_chars(written.data(), written.data() + written.size(), r);
            }
            char text[32];
            const size_t n = std::isfinite(r) ? zrnPlatform::shortestText(r, text) : 0;
            tok.text = n ? std::string(text, n) : std::string("9e999");  // SQLite's infinity
            tok.literal = suffix == 'F' ? SQLT_IBFLOAT : SQLT_IBDOUBLE;
            continue;
        }
        bool integer = tok.text.find_first_of(".eE") == std::string::npos;
        size_t digits = 0;
        for (char c : tok.text)
            digits += c >= '0' && c <= '9';
        if ((integer && digits <= 18) || (tok.text.find_first_of("eE") == std::string::npos && digits <= 15))
            continue;
        // A sign in front of a value (not a subtraction) goes into the text.
        std::string sign;
        if (k > 0 && isPunct(t, s, k - 1, "-") &&
            (k == 1 || (t[s[k - 2]].kind == Tok::punct && t[s[k - 2]].text != ")") ||
             (t[s[k - 2]].kind == Tok::word &&
              (t[s[k - 2]].text == "VALUES" || t[s[k - 2]].text == "SELECT" || t[s[k - 2]].text == "THEN" ||
               t[s[k - 2]].text == "ELSE" || t[s[k - 2]].text == "WHEN" || t[s[k - 2]].text == "AND" ||
               t[s[k - 2]].text == "OR" || t[s[k - 2]].text == "WHERE")))) {
            sign = "-";
            t[s[k - 1]] = {Tok::space, ""};
        }
        tok = {Tok::word, std::string(kFitNumber) + "('" + sign + tok.text + "', 0, -127)"};
    }
}

// Operators whose meaning SQLite does not share: a division divides (ORA-01476 for a zero
// divisor), text next to an arithmetic operator must be a number (ORA-01722), and a chain of ||
// leaves out its NULL parts.
void serverOperators(std::vector<Token>& t) {
    std::vector<size_t> s = solid(t);
    std::vector<zrnPlatform::SqlPiece> p;
    for (size_t i : s) {
        const Token& k = t[i];
        using P = zrnPlatform::SqlPiece;
        // A typed literal is an operand like a number: no text to be read as one.
        P::Kind kind = k.kind == Tok::word || k.kind == Tok::quoted ? P::word
                     : k.kind == Tok::string ? (k.literal ? P::number : P::string)
                     : k.kind == Tok::number || k.kind == Tok::marker ? P::number
                     : k.text == "(" ? P::open : k.text == ")" ? P::close
                     : k.text == "+" || k.text == "-" || k.text == "*" || k.text == "/" || k.text == "||" ? P::op : P::other;
        p.push_back({kind, k.text});
    }
    // Chains of arithmetic are exact (kArith); the operators of no chain as below.
    std::vector<bool> taken(p.size());
    std::vector<std::string> before(p.size()), after(p.size());
    std::map<size_t, std::string> replaced;
    zrnPlatform::sqlArithmeticChains(p, kArith, taken, before, after, replaced);
    std::vector<zrnPlatform::SqlEdit> edits;
    for (size_t k = 0; k < p.size(); ++k) {
        // A text beside an operator of a chain must be a number.
        if (p[k].kind == zrnPlatform::SqlPiece::string && ((k > 0 && taken[k - 1]) || (k + 1 < p.size() && taken[k + 1]))) {
            before[k] += std::string(kNumber) + "(";
            after[k].insert(0, ")");
        }
    }
    for (size_t k = 0; k < p.size(); ++k)
        if (taken[k])
            p[k].kind = zrnPlatform::SqlPiece::other;
    for (const auto& [k, text] : replaced)
        edits.push_back({k, zrnPlatform::SqlEdit::replace, text});
    zrnPlatform::sqlArithmeticEdits(p, kDivide, kNumber, {}, edits);
    for (size_t k = 0; k < p.size(); ++k) {
        size_t first, last;
        if (p[k].text != "||" || k == 0 || !zrnPlatform::sqlOperandBefore(p, k - 1, first))
            continue;
        std::vector<size_t> bars;
        size_t at = k;
        while (at < p.size() && p[at].text == "||" && zrnPlatform::sqlOperandAfter(p, at + 1, last)) {
            bars.push_back(at);
            at = last + 1;
        }
        if (bars.empty())
            continue;
        edits.push_back({first, zrnPlatform::SqlEdit::before, std::string(kConcat) + "("});
        for (size_t b : bars)
            edits.push_back({b, zrnPlatform::SqlEdit::replace, ","});
        edits.push_back({last, zrnPlatform::SqlEdit::after, ")"});
        k = last;
    }
    // a - b and a + b of two single operands (no * or / beside them): dates take days.
    auto binding = [&](size_t k) {
        return k < p.size() && p[k].kind == zrnPlatform::SqlPiece::op;
    };
    for (size_t k = 1; k + 1 < p.size(); ++k) {
        size_t first, last;
        if (p[k].kind != zrnPlatform::SqlPiece::op || (p[k].text != "-" && p[k].text != "+") ||
            !zrnPlatform::sqlOperandBefore(p, k - 1, first) || !zrnPlatform::sqlOperandAfter(p, k + 1, last) ||
            (first > 0 && binding(first - 1)) || (binding(last + 1) && p[last + 1].text != "-" && p[last + 1].text != "+"))
            continue;
        edits.push_back({first, zrnPlatform::SqlEdit::before, std::string(kAdd) + "("});
        edits.push_back({k, zrnPlatform::SqlEdit::replace, p[k].text == "-" ? ", -1, " : ", 1, "});
        edits.push_back({last, zrnPlatform::SqlEdit::after, ")"});
        k = last;
    }
    // A later edit encloses the earlier ones of its pieces.
    for (const zrnPlatform::SqlEdit& e : edits) {
        std::string& text = t[s[e.index]].text;
        if (e.where == zrnPlatform::SqlEdit::replace)
            text = e.text;
        else if (e.where == zrnPlatform::SqlEdit::before)
            before[e.index] = e.text + before[e.index];
        else
            after[e.index] += e.text;
    }
    for (size_t i = 0; i < p.size(); ++i)
        if (!before[i].empty() || !after[i].empty())
            t[s[i]].text = before[i] + t[s[i]].text + after[i];
}

// CAST to a numeric, binary floating, RAW, date-time or interval type fits the value as a column of
// that type keeps it, or fails as storing it would (ORA-01438, ORA-01722, ORA-01465, ORA-01841, ...); to a character type of a length
// it is the value's text as TO_CHAR writes it, cut to the length (CHAR and NCHAR blank-padded to
// it). The token count stays, so the texts written and stored keep their places.
// The arguments of kCastText for CAST(... AS type) with solid tokens k (CAST), as (AS) and close
// (its parenthesis) when type is a character type of a length: "length, characters, padded, text".
static bool characterCast(const std::vector<Token>& t, const std::vector<size_t>& s, size_t k, size_t as,
                          size_t close, std::string& args) {
    static const char* const types[] = {"VARCHAR2", "VARCHAR", "NVARCHAR2", "CHAR", "NCHAR"};
    const Token& type = t[s[as + 1]];
    std::string name = type.text;
    long length = 0;
    if (as + 2 == close && name.find('(') != std::string::npos) {
        // VARCHAR2(n CHAR) or VARCHAR2(n BYTE), already written as its bytes.
        const size_t open = name.find('(');
        length = type.characters > 0 ? (long)type.characters : strtol(name.c_str() + open + 1, nullptr, 10);
        name.resize(open);
    } else if (isPunct(t, s, as + 2, "(") && isNumber(t, s, as + 3) && isPunct(t, s, as + 4, ")") && as + 5 == close) {
        length = strtol(t[s[as + 3]].text.c_str(), nullptr, 10);
    } else {
        return false;
    }
    bool known = false;
    for (const char* w : types)
        known = known || name == w;
    if (!known || length < 1)
        return false;
    const bool national = name == "NVARCHAR2" || name == "NCHAR";
    const bool padded = name == "CHAR" || name == "NCHAR";
    // A text literal cast alone is a text, whatever it reads like.
    const bool text = as == k + 3 && t[s[k + 2]].kind == Tok::string && t[s[k + 2]].literal == 0;
    args = std::to_string(length) + ", " + (national || type.characters > 0 ? "1" : "0") + ", " + (padded ? "1" : "0") +
           ", " + (text ? "1" : "0");
    return true;
}

void fittingCasts(std::vector<Token>& t) {
    std::vector<size_t> s = solid(t);
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        if (!isWord(t, s, k, "CAST") || !isPunct(t, s, k + 1, "("))
            continue;
        size_t close = s.size(), as = s.size();
        int depth = 0;
        for (size_t j = k + 1; j < s.size() && close == s.size(); ++j) {
            if (isPunct(t, s, j, "("))
                ++depth;
            else if (isPunct(t, s, j, ")") && --depth == 0)
                close = j;
            else if (depth == 1 && isWord(t, s, j, "AS"))
                as = j;
        }
        if (close == s.size() || as >= close || as + 1 >= close)
            continue;
        long precision = 0, scale = 0;
        size_t last = 0;
        std::string call, args;
        ColumnType type;
        std::string declared;
        for (size_t j = as + 1; j < close; ++j)
            declared += t[s[j]].text;
        if (numericType(t, s, as + 1, precision, scale, last) && last + 1 == close) {
            call = kFitNumber;
            args = std::to_string(precision) + ", " + std::to_string(scale);
        } else if (columnTypeOf(declared.c_str(), type) &&
                   (type.code == SQLT_BIN || type.code == SQLT_IBFLOAT || type.code == SQLT_IBDOUBLE ||
                    type.code == SQLT_DAT || type.code == SQLT_TIMESTAMP || type.code == SQLT_TIMESTAMP_TZ ||
                    type.code == SQLT_TIMESTAMP_LTZ || type.code == SQLT_INTERVAL_YM || type.code == SQLT_INTERVAL_DS)) {
            call = kFitValue;
            args = std::to_string(type.code) + ", " + std::to_string(type.size) + ", " + std::to_string(type.precision) +
                   ", " + std::to_string(type.scale);
        } else if (characterCast(t, s, k, as, close, args)) {
            call = kCastText;
        } else {
            continue;
        }
        t[s[k]].text = call;
        t[s[as]] = {Tok::punct, ","};
        t[s[as + 1]] = {Tok::number, args};
        for (size_t j = as + 2; j < close; ++j)
            t[s[j]] = {Tok::space, ""};
        s = solid(t);
    }
}

// Oracle's spellings SQLite has otherwise: MINUS is EXCEPT, and an ORDER BY item without NULLS FIRST
// or LAST puts NULLs where the server does, as the largest values (last ascending, first
// descending).
void oracleOrdering(std::vector<Token>& t) {
    std::vector<size_t> s = solid(t);
    for (size_t k = 0; k < s.size(); ++k) {
        if (isWord(t, s, k, "MINUS"))
            t[s[k]].text = "EXCEPT";
        if (!isWord(t, s, k, "ORDER") || !isWord(t, s, k + 1, "BY"))
            continue;
        int depth = 0;
        size_t itemStart = k + 2;
        for (size_t j = k + 2; j <= s.size(); ++j) {
            const bool end = j == s.size() || (depth == 0 && (isPunct(t, s, j, ")") || isWord(t, s, j, "FETCH") ||
                                                              isWord(t, s, j, "OFFSET") || isWord(t, s, j, "FOR") ||
                                                              isWord(t, s, j, "UNION") || isWord(t, s, j, "EXCEPT") ||
                                                              isWord(t, s, j, "INTERSECT") || isWord(t, s, j, "MINUS") ||
                                                              isWord(t, s, j, "ROWS") || isWord(t, s, j, "RANGE") ||
                                                              isWord(t, s, j, "GROUPS")));
            if (end || (depth == 0 && isPunct(t, s, j, ","))) {
                bool placed = false;
                for (size_t i = itemStart; i < j; ++i)
                    placed = placed || isWord(t, s, i, "NULLS");
                if (!placed && j > itemStart && t[s[j - 1]].kind != Tok::marker)
                    t[s[j - 1]].text += isWord(t, s, j - 1, "DESC") ? " NULLS FIRST" : " NULLS LAST";
                itemStart = j + 1;
                if (end)
                    break;
                continue;
            }
            if (isPunct(t, s, j, "("))
                ++depth;
            else if (isPunct(t, s, j, ")"))
                --depth;
        }
    }
}

// The column definitions of a translated CREATE TABLE text, split at the commas of its column list.
std::vector<std::string> definitionsOf(const std::string& create) {
    std::vector<std::string> out;
    size_t open = create.find('(');
    if (open == std::string::npos)
        return out;
    int depth = 0;
    char quote = 0;
    std::string current;
    for (size_t i = open + 1; i < create.size(); ++i) {
        const char c = create[i];
        if (quote) {
            quote = c == quote ? 0 : quote;  // a doubled quote closes and opens again
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth-- == 0) {
            out.push_back(current);
            break;
        } else if (c == ',' && depth == 0) {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    return out;
}

}  // namespace

Translation translate(const char* sql, size_t len);

namespace {

// For a column definition with a DEFAULT and a length check: the check of the default, as the rows
// there are will take it (OCI_LENGTH_OK(default, ...) over the table's first row); "" for none.
std::string defaultLengthCheck(const std::string& column, const std::string& table) {
    std::vector<Token> t;
    std::string error;
    if (!tokenize(column.data(), column.size(), t, error))
        return "";
    std::vector<size_t> s = solid(t);
    std::string value, call;
    int depth = 0;
    for (size_t k = 0; k < s.size(); ++k) {
        if (depth == 0 && isWord(t, s, k, "DEFAULT")) {
            for (++k; k < s.size(); ++k) {
                if (isPunct(t, s, k, "("))
                    ++depth;
                else if (isPunct(t, s, k, ")"))
                    --depth;
                else if (depth == 0 && (isWord(t, s, k, "CONSTRAINT") || isWord(t, s, k, "CHECK") ||
                                        isWord(t, s, k, "NOT") || isWord(t, s, k, "NULL") || isWord(t, s, k, "PRIMARY") ||
                                        isWord(t, s, k, "UNIQUE") || isWord(t, s, k, "REFERENCES") || isWord(t, s, k, "COLLATE")))
                    break;
                value += t[s[k]].text + " ";
            }
            --k;
            continue;
        }
        if (isWord(t, s, k, "OCI_LENGTH_OK") && isPunct(t, s, k + 1, "(")) {
            size_t j = k + 2;
            while (j < s.size() && !isPunct(t, s, j, ","))
                ++j;
            int inner = 1;
            size_t end = j;
            while (end < s.size() && inner > 0) {
                ++end;
                inner += isPunct(t, s, end, "(") ? 1 : isPunct(t, s, end, ")") ? -1 : 0;
            }
            for (size_t m = j; m <= end && m < s.size(); ++m)
                call += t[s[m]].text + " ";
            k = end;
            continue;
        }
        depth += isPunct(t, s, k, "(") ? 1 : isPunct(t, s, k, ")") ? -1 : 0;
    }
    if (value.empty() || call.empty())
        return "";
    return "SELECT OCI_LENGTH_OK((" + value + ")" + call + "FROM " + table + " LIMIT 1";
}

// ALTER TABLE t ADD c type or ADD (c type, ...): the columns are defined and fitted as CREATE TABLE
// defines and fits them, each added on its own, with fitting triggers of their own. Other ALTERs
// are left as they are (false).
bool addedColumns(const std::vector<Token>& t, const std::vector<size_t>& s, Translation& tr) {
    if (!isWord(t, s, 1, "TABLE") || !isWord(t, s, 3, "ADD") || s.size() < 6)
        return false;
    for (const char* w : {"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "CHECK"})
        if (isWord(t, s, 4, w))
            return false;
    const bool listed = isPunct(t, s, 4, "(");
    if (listed && !isPunct(t, s, s.size() - 1, ")"))
        return false;
    std::string defs;
    for (size_t i = s[listed ? 5 : 4]; i < (listed ? s.back() : t.size()); ++i)
        defs += t[i].text;
    const std::string table = t[s[2]].text;
    const std::string create = "CREATE TABLE " + table + " (" + defs + ")";
    Translation made = translate(create.c_str(), create.size());
    if (!made.error.empty()) {
        tr.error = made.error;
        return true;
    }
    std::vector<std::string> columns = definitionsOf(made.sql);
    if (columns.empty()) {
        tr.error = "ORA-00904: invalid identifier";
        return true;
    }
    tr.sql = "ALTER TABLE " + table + " ADD COLUMN " + columns[0];
    for (size_t i = 1; i < columns.size(); ++i)
        tr.after.push_back("ALTER TABLE " + table + " ADD COLUMN " + columns[i]);
    // The triggers are named after the first added column, beside those of the table's own columns.
    std::string first = columns[0].substr(columns[0].find_first_not_of(' '));
    first = bareName(first.substr(0, first[0] == '"' ? first.find('"', 1) + 1 : first.find(' ')));
    for (std::string trigger : made.after) {
        for (const char* kind : {"I", "U"}) {
            const std::string name = std::string("\"OCI$FIT$") + kind + "$" + bareName(table) + "\"";
            const size_t at = trigger.find(name);
            if (at != std::string::npos)
                trigger.replace(at, name.size(), std::string("\"OCI$FIT$") + kind + "$" + bareName(table) + "$" + first + "\"");
        }
        tr.after.push_back(trigger);
    }
    // The rows there are take each default as the column keeps it (fitted, or refused).
    std::string names;
    bool defaults = false;
    for (const std::string& column : columns) {
        std::string name = column.substr(column.find_first_not_of(' '));
        name = name.substr(0, name[0] == '"' ? name.find('"', 1) + 1 : name.find(' '));
        names += (names.empty() ? "" : ", ") + name + " = " + name;
        defaults = defaults || upper(column).find(" DEFAULT ") != std::string::npos;
        const std::string check = defaultLengthCheck(column, table);
        if (!check.empty())
            tr.before.push_back(check);
    }
    if (defaults)
        tr.after.push_back("UPDATE " + table + " SET " + names);
    return true;
}

}  // namespace

// The column each marker of INSERT INTO t [(columns)] VALUES (...) or UPDATE t SET column = ... is
// the whole value of (see Translation::markerColumns).
static std::vector<std::string> markerColumns(const std::vector<Token>& t, const std::vector<size_t>& s, bool insert) {
    std::vector<std::string> out;
    std::vector<size_t> ordinal(s.size(), 0);  // of the markers among all markers
    for (size_t k = 0; k < s.size(); ++k)
        if (t[s[k]].kind == Tok::marker) {
            ordinal[k] = out.size();
            out.emplace_back();
        }
    // A bare marker (no operator written around it) between two of the delimiters.
    auto bare = [&](size_t k, std::initializer_list<const char*> before, std::initializer_list<const char*> after) {
        bool b = false, a = k + 1 == s.size();
        for (const char* p : before)
            b = b || isPunct(t, s, k - 1, p);
        for (const char* p : after)
            a = a || isPunct(t, s, k + 1, p) || isWord(t, s, k + 1, p);
        return t[s[k]].kind == Tok::marker && t[s[k]].text[0] == ':' && b && a;
    };
    if (insert) {
        size_t k = 3;
        std::vector<std::string> columns;
        if (isPunct(t, s, k, "(")) {
            for (++k; k < s.size() && !isPunct(t, s, k, ")"); ++k)
                if (!isPunct(t, s, k, ","))
                    columns.push_back(t[s[k]].text);
            ++k;
        }
        if (!isWord(t, s, k, "VALUES") || !isPunct(t, s, k + 1, "("))
            return out;
        int depth = 0;
        size_t value = 0;
        for (k += 2; k < s.size() && depth >= 0; ++k) {
            if (depth == 0 && bare(k, {"(", ","}, {",", ")"}))
                out[ordinal[k]] = columns.empty() ? "#" + std::to_string(value) : value < columns.size() ? columns[value] : "";
            depth += isPunct(t, s, k, "(") ? 1 : isPunct(t, s, k, ")") ? -1 : 0;
            value += depth == 0 && isPunct(t, s, k, ",");
        }
        return out;
    }
    for (size_t k = 3; k < s.size() && !isWord(t, s, k, "WHERE"); ++k)
        if (isPunct(t, s, k - 1, "=") && bare(k, {"="}, {",", "WHERE", "RETURNING", "RETURN"}))
            out[ordinal[k]] = t[s[k - 2]].text;
    return out;
}

Translation translate(const char* sql, size_t len) {
    Translation tr;
    std::vector<Token> t;
    if (!tokenize(sql, len, t, tr.error))
        return tr;
    std::vector<size_t> s = solid(t);
    // A closing semicolon is tolerated.
    if (!s.empty() && isPunct(t, s, s.size() - 1, ";")) {
        t[s.back()] = {Tok::space, ""};
        s = solid(t);
    }
    for (size_t k = 0; k < s.size(); ++k)
        if (isPunct(t, s, k, ";")) {
            tr.error = "ORA-00911: invalid character";
            return tr;
        }
    if (s.empty()) {
        tr.error = "ORA-00900: invalid SQL statement";
        return tr;
    }
    size_t first = 0;
    while (isPunct(t, s, first, "("))
        ++first;
    const std::string& w = t[s[first]].kind == Tok::word ? t[s[first]].text : std::string();
    if (w == "SELECT" || w == "WITH")
        tr.kind = StmtKind::select;
    else if (w == "UPDATE")
        tr.kind = StmtKind::update;
    else if (w == "DELETE")
        tr.kind = StmtKind::del;
    else if (w == "INSERT")
        tr.kind = StmtKind::insert;
    else if (w == "CREATE")
        tr.kind = StmtKind::create;
    else if (w == "DROP")
        tr.kind = StmtKind::drop;
    else if (w == "ALTER")
        tr.kind = StmtKind::alter;
    else if (w == "TRUNCATE")
        tr.kind = StmtKind::truncate;
    else if (w == "COMMIT")
        tr.kind = StmtKind::commit;
    else if (w == "ROLLBACK")
        tr.kind = StmtKind::rollback;
    else if (w == "SAVEPOINT")
        tr.kind = StmtKind::savepoint;
    else if (w == "SET" && isWord(t, s, 1, "TRANSACTION"))
        tr.kind = StmtKind::setTransaction;

    if (tr.kind == StmtKind::commit || tr.kind == StmtKind::rollback || tr.kind == StmtKind::savepoint) {
        // SAVEPOINT name; COMMIT [WORK] [COMMENT 'text'] [WRITE [WAIT|NOWAIT] [IMMEDIATE|BATCH]];
        // ROLLBACK [WORK] [TO [SAVEPOINT] name]; COMMIT|ROLLBACK [WORK] FORCE 'id' [, n].
        size_t k = tr.kind == StmtKind::savepoint ? 1 : isWord(t, s, 1, "WORK") ? 2 : 1;
        if (tr.kind != StmtKind::savepoint && isWord(t, s, k, "FORCE")) {
            // This session holds no in-doubt distributed transaction.
            const bool id = k + 1 < s.size() && t[s[k + 1]].kind == Tok::string;
            const std::string& text = id ? t[s[k + 1]].text : std::string();
            tr.error = id ? "ORA-02058: no prepared transaction found with ID " + text.substr(1, text.size() - 2)
                          : "ORA-00933: SQL command not properly ended";
            return tr;
        }
        if (tr.kind == StmtKind::commit) {
            if (isWord(t, s, k, "COMMENT") && k + 1 < s.size() && t[s[k + 1]].kind == Tok::string)
                k += 2;
            if (isWord(t, s, k, "WRITE")) {
                ++k;
                if (isWord(t, s, k, "WAIT") || isWord(t, s, k, "NOWAIT"))
                    ++k;
                if (isWord(t, s, k, "IMMEDIATE") || isWord(t, s, k, "BATCH"))
                    ++k;
            }
        }
        const bool named = tr.kind == StmtKind::savepoint || (tr.kind == StmtKind::rollback && isWord(t, s, k, "TO"));
        if (named && tr.kind == StmtKind::rollback)
            k += isWord(t, s, k + 1, "SAVEPOINT") ? 2 : 1;
        if (named && k < s.size() && (t[s[k]].kind == Tok::word || t[s[k]].kind == Tok::quoted))
            tr.savepoint = "\"" + bareName(t[s[k++]].text) + "\"";
        if (k != s.size() || (named && tr.savepoint.empty()))
            tr.error = named && tr.savepoint.empty() ? "ORA-00931: missing identifier" : "ORA-00933: SQL command not properly ended";
        return tr;
    }
    if (tr.kind == StmtKind::setTransaction) {
        tr.readOnly = isWord(t, s, 2, "READ") && isWord(t, s, 3, "ONLY");
        return tr;
    }
    if (tr.kind == StmtKind::truncate) {
        if (!isWord(t, s, 1, "TABLE") || s.size() < 3) {
            tr.error = "ORA-03290: Invalid truncate command - missing CLUSTER or TABLE keyword";
            return tr;
        }
        t[s[0]] = {Tok::word, "DELETE"};
        t[s[1]] = {Tok::word, "FROM"};
    }
    if (tr.kind == StmtKind::alter && addedColumns(t, s, tr))
        return tr;
    const bool createTable = tr.kind == StmtKind::create && isWord(t, s, 1, "TABLE") && s.size() > 3;
    // A table made from a query is made by the client from the query's description.
    if (createTable && isWord(t, s, 3, "AS")) {
        tr.targetTable = t[s[2]].text;
        for (size_t i = s[4]; i < t.size(); ++i)
            tr.createAs += t[i].text;
        return tr;
    }
    tr.error = lengthLimits(t, s, tr.kind == StmtKind::create || tr.kind == StmtKind::alter);
    if (!tr.error.empty())
        return tr;
    std::vector<Fit> fits;
    if (createTable) {
        addLengthChecks(t, s, fits);
        exactNumbers(t, s, fits);
    }
    const bool query = tr.kind == StmtKind::select;
    if (query)
        for (const Token& k : t)
            tr.query.written.push_back(k.text);
    exactLiterals(t);
    s = solid(t);
    tr.error = canonicalTypes(t, s, tr.kind != StmtKind::create && tr.kind != StmtKind::alter);
    if (!tr.error.empty())
        return tr;
    if (query)
        tr.query.tokens = t;
    fittingCasts(t);
    oracleOrdering(t);
    serverOperators(t);
    s = solid(t);
    if (query)
        for (const Token& k : t)
            tr.query.stored.push_back(k.kind == Tok::marker ? std::string("?") : k.text);
    if (createTable) {
        typedValues(t, s, fits);
        fitTriggers(t[s[2]].text, fits, tr);
    }

    if (tr.kind == StmtKind::insert && isWord(t, s, 1, "INTO") && s.size() > 2)
        tr.targetTable = t[s[2]].text;
    if (tr.kind == StmtKind::update && s.size() > 1)
        tr.targetTable = t[s[1]].text;

    if (!tr.targetTable.empty())
        tr.markerColumns = markerColumns(t, s, tr.kind == StmtKind::insert);

    // RETURNING col, ... INTO :a, ...: SQLite returns the row; the markers after INTO receive it.
    size_t returning = s.size();
    for (size_t k = 0; k < s.size(); ++k)
        if ((tr.kind == StmtKind::insert || tr.kind == StmtKind::update || tr.kind == StmtKind::del) &&
            (isWord(t, s, k, "RETURNING") || isWord(t, s, k, "RETURN"))) {
            returning = k;
            break;
        }
    size_t into = s.size();
    if (returning < s.size()) {
        for (size_t k = returning + 1; k < s.size(); ++k)
            if (isWord(t, s, k, "INTO")) {
                into = k;
                break;
            }
        if (into == s.size()) {
            tr.error = "ORA-00925: missing INTO keyword";
            return tr;
        }
        std::string column;
        for (size_t k = returning + 1; k < into; ++k) {
            if (isPunct(t, s, k, ",")) {
                tr.returningColumns.push_back(column);
                column.clear();
            } else {
                column += t[s[k]].text;
            }
        }
        tr.returningColumns.push_back(column);
        for (size_t k = into + 1; k < s.size(); ++k)
            if (t[s[k]].kind == Tok::marker)
                ++tr.returningMarkers;
            else if (!isPunct(t, s, k, ",")) {
                tr.error = "ORA-00933: SQL command not properly ended";
                return tr;
            }
        if (tr.returningMarkers != tr.returningColumns.size()) {
            tr.error = "ORA-00913: too many values";
            return tr;
        }
    }

    std::string out;
    uint32_t marker = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (returning < s.size() && i == s[returning]) {
            out += "RETURNING ROWID";
            for (const std::string& c : tr.returningColumns)
                out += ", " + c;
            marker += tr.returningMarkers;
            break;
        }
        if (t[i].kind == Tok::marker) {
            // The marker within what the operator edits wrote around it.
            const std::string& x = t[i].text;
            const size_t at = x.find(':');
            const size_t end = zrnPlatform::SqlLexer<char>(x.data(), x.size(), zrnPlatform::kSqlOracle).markerNameEnd(at + 1);
            out += x.substr(0, at) + "?" + std::to_string(++marker) + x.substr(end);
        } else
            out += t[i].text;
    }
    tr.markers = marker;
    tr.sql = out;
    return tr;
}

namespace {

// The numbers inside the parentheses of a declared type.
void typeArgs(const std::string& d, long& a, long& b, bool& hasA, bool& hasB) {
    hasA = hasB = false;
    size_t p = d.find('(');
    if (p == std::string::npos)
        return;
    const char* c = d.c_str() + p + 1;
    char* end;
    a = strtol(c, &end, 10);
    hasA = end != c;
    while (*end == ' ')
        ++end;
    if (*end == ',') {
        c = end + 1;
        b = strtol(c, &end, 10);
        hasB = end != c;
    }
}

}  // namespace

bool columnTypeOf(const char* declared, ColumnType& out) {
    if (!declared || !*declared)
        return false;
    std::string d = upper(declared);
    // A numeric type kept without affinity: NUMBER(10,2) BLOB.
    if (d.size() > 5 && d.compare(d.size() - 5, 5, " BLOB") == 0)
        d.resize(d.size() - 5);
    std::string base = d.substr(0, d.find('('));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::replace(base.begin(), base.end(), '_', ' ');
    if (base == "BINARY FLOAT" || base == "BINARY DOUBLE")
        base[6] = '_';
    long a = 0, b = 0;
    bool hasA, hasB;
    typeArgs(d, a, b, hasA, hasB);
    ColumnType c;
    if (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL" || base == "DEC") {
        c = {2, 22, (uint16_t)(hasA ? a : 0), (int8_t)(hasA ? (hasB ? b : 0) : -127), 1};
    } else if (base == "INTEGER" || base == "INT" || base == "SMALLINT") {
        c = {2, 22, 38, 0, 1};
    } else if (base == "FLOAT") {
        c = {2, 22, (uint16_t)(hasA ? a : 126), -127, 1};
    } else if (base == "REAL") {
        c = {2, 22, 63, -127, 1};
    } else if (base == "DOUBLE PRECISION") {
        c = {2, 22, 126, -127, 1};
    } else if (base == "BINARY_FLOAT") {
        c = {100, 4, 0, 0, 1};
    } else if (base == "BINARY_DOUBLE") {
        c = {101, 8, 0, 0, 1};
    } else if (base == "VARCHAR2" || base == "VARCHAR" || base == "CHARACTER VARYING") {
        c = {1, (uint32_t)(hasA ? a : 4000), 0, 0, 1};
    } else if (base == "NVARCHAR2") {
        c = {1, (uint32_t)(hasA ? a * 4 : 4000), 0, 0, 2};
    } else if (base == "CHAR" || base == "CHARACTER") {
        c = {96, (uint32_t)(hasA ? a : 1), 0, 0, 1};
    } else if (base == "NCHAR") {
        c = {96, (uint32_t)(hasA ? a * 4 : 4), 0, 0, 2};
    } else if (base == "RAW") {
        c = {23, (uint32_t)(hasA ? a : 2000), 0, 0, 1};
    } else if (base == "LONG RAW") {
        c = {24, 0, 0, 0, 1};
    } else if (base == "LONG" || base == "LONG VARCHAR") {
        c = {8, 0, 0, 0, 1};
    } else if (base == "DATE") {
        c = {12, 7, 0, 0, 1};
    } else if (base == "TIMESTAMP") {
        c = {187, 11, (uint16_t)(hasA ? a : 6), 0, 1};
    } else if (base == "TIMESTAMP WITH TIME ZONE") {
        c = {188, 13, (uint16_t)(hasA ? a : 6), 0, 1};
    } else if (base == "TIMESTAMP WITH LOCAL TIME ZONE") {
        c = {232, 11, (uint16_t)(hasA ? a : 6), 0, 1};
    } else if (base == "INTERVAL YEAR TO MONTH") {
        c = {189, 5, (uint16_t)(hasA ? a : 2), 0, 1};
    } else if (base == "INTERVAL DAY TO SECOND") {
        c = {190, 11, (uint16_t)(hasA ? a : 2), (int8_t)(hasB ? b : 6), 1};
    } else if (base == "CLOB") {
        c = {112, 4000, 0, 0, 1};
    } else if (base == "NCLOB") {
        c = {112, 4000, 0, 0, 2};
    } else if (base == "BLOB") {
        c = {113, 4000, 0, 0, 1};
    } else if (base == "BFILE") {
        c = {114, 530, 0, 0, 1};
    } else if (base == "ROWID") {
        c = {104, 23, 0, 0, 1};
    } else {
        return false;
    }
    out = c;
    return true;
}

bool catalogueTypeOf(const char* declared, CatalogueType& out) {
    ColumnType c;
    if (!columnTypeOf(declared, c))
        return false;
    const std::string d = upper(declared);
    const size_t open = d.find('(');
    const bool chars = open != std::string::npos && d.find("CHAR", open) != std::string::npos;
    const bool national = c.charsetForm == 2;
    CatalogueType t;
    t.dataLength = c.size;
    switch (c.code) {
    case 2:
        t.dataType = d.compare(0, 5, "FLOAT") == 0 || d.compare(0, 4, "REAL") == 0 || d.compare(0, 6, "DOUBLE") == 0
                         ? "FLOAT"
                         : "NUMBER";
        t.precision = c.precision == 0 ? -1 : c.precision;
        t.scale = c.scale == -127 ? -1 : c.scale;
        if (t.dataType == "FLOAT")
            t.scale = -1;
        break;
    case 1:
    case 96:
        t.dataType = std::string(national ? "N" : "") + (c.code == 1 ? "VARCHAR2" : "CHAR");
        t.charLength = national ? c.size / 4 : c.size;
        t.charUsed = national || chars ? "C" : "B";
        break;
    case 23: t.dataType = "RAW"; break;
    case 24: t.dataType = "LONG RAW"; break;
    case 8: t.dataType = "LONG"; break;
    case 12: t.dataType = "DATE"; break;
    case 100: t.dataType = "BINARY_FLOAT"; break;
    case 101: t.dataType = "BINARY_DOUBLE"; break;
    case 187: case 188: case 232:
        t.dataType = "TIMESTAMP(" + std::to_string(c.precision) + ")" +
                     (c.code == 188 ? " WITH TIME ZONE" : c.code == 232 ? " WITH LOCAL TIME ZONE" : "");
        t.scale = c.precision;
        break;
    case 189: t.dataType = "INTERVAL YEAR(" + std::to_string(c.precision) + ") TO MONTH"; break;
    case 190:
        t.dataType = "INTERVAL DAY(" + std::to_string(c.precision) + ") TO SECOND(" + std::to_string(c.scale) + ")";
        break;
    case 112: t.dataType = national ? "NCLOB" : "CLOB"; break;
    case 113: t.dataType = "BLOB"; break;
    case 114: t.dataType = "BFILE"; break;
    case 104: t.dataType = "ROWID"; break;
    default: return false;
    }
    out = t;
    return true;
}

std::string declaredTypeOf(const ColumnType& c) {
    const std::string p = std::to_string(c.precision);
    switch (c.code) {
    case SQLT_NUM:
        if (c.scale == -127)
            return c.precision == 0 ? "NUMBER" : "FLOAT(" + p + ")";
        return "NUMBER(" + p + "," + std::to_string(c.scale) + ")";
    case SQLT_CHR:
        return c.charsetForm == SQLCS_NCHAR ? "NVARCHAR2(" + std::to_string(c.size / 4) + ")"
                                           : "VARCHAR2(" + std::to_string(c.size) + ")";
    case SQLT_AFC:
        return c.charsetForm == SQLCS_NCHAR ? "NCHAR(" + std::to_string(c.size / 4) + ")" : "CHAR(" + std::to_string(c.size) + ")";
    case SQLT_DAT: return "DATE";
    case SQLT_TIMESTAMP: return "TIMESTAMP(" + p + ")";
    case SQLT_TIMESTAMP_TZ: return "TIMESTAMP(" + p + ") WITH TIME ZONE";
    case SQLT_TIMESTAMP_LTZ: return "TIMESTAMP(" + p + ") WITH LOCAL TIME ZONE";
    case SQLT_INTERVAL_YM: return "INTERVAL YEAR(" + p + ") TO MONTH";
    case SQLT_INTERVAL_DS: return "INTERVAL DAY(" + p + ") TO SECOND(" + std::to_string(c.scale) + ")";
    case SQLT_IBFLOAT: return "BINARY_FLOAT";
    case SQLT_IBDOUBLE: return "BINARY_DOUBLE";
    case SQLT_BIN: return "RAW(" + std::to_string(c.size) + ")";
    case SQLT_CLOB: return c.charsetForm == SQLCS_NCHAR ? "NCLOB" : "CLOB";
    case SQLT_BLOB: return "BLOB";
    default: return "";
    }
}

}  // namespace ociStandIn
