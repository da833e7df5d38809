// Operands of SQL operators in a token list, for the stand-in clients, which turn the operators
// whose meaning SQLite does not share with the servers (division, arithmetic on text, Oracle's
// concatenation) into calls of their own functions. Each client hands its blank-free tokens over as
// pieces; the edits say which text goes before or after which piece.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zrnPlatform {

struct SqlPiece {
    enum Kind { word, string, number, open, close, op, other } kind;
    std::string text;  // words upper-cased
};

// Text to put before or after the piece at index, or to put in its place.
struct SqlEdit {
    size_t index;
    enum { before, after, replace } where;
    std::string text;
};

namespace sqlOperands {

inline bool isKeyword(const std::string& w) {
    static const char* const words[] = {"SELECT", "WHERE", "AND", "OR", "NOT", "IN", "VALUES", "ON", "WHEN",
                                        "THEN", "ELSE", "BY", "SET", "FROM", "AS", "IS", "LIKE", "BETWEEN",
                                        "EXISTS", "RETURNING", "INTO", "HAVING", "DISTINCT", "ALL", "ANY",
                                        "CASE", "DEFAULT", "RETURN", "LIMIT", "OFFSET", "PRIOR", "WITH",
                                        "USING", "TO", "ESCAPE", "END"};
    for (const char* k : words)
        if (w == k)
            return true;
    return false;
}

// The index of the piece that closes the group opened at i (or opens the one closed at i, going
// back); the list's end when there is none.
inline size_t matching(const std::vector<SqlPiece>& p, size_t i, bool forward) {
    int depth = 0;
    for (size_t k = i; k < p.size(); k = forward ? k + 1 : k - 1) {
        bool opens = forward ? p[k].kind == SqlPiece::open || (p[k].kind == SqlPiece::word && p[k].text == "CASE")
                             : p[k].kind == SqlPiece::close || (p[k].kind == SqlPiece::word && p[k].text == "END");
        bool closes = forward ? p[k].kind == SqlPiece::close || (p[k].kind == SqlPiece::word && p[k].text == "END")
                              : p[k].kind == SqlPiece::open || (p[k].kind == SqlPiece::word && p[k].text == "CASE");
        depth += opens ? 1 : closes ? -1 : 0;
        if (depth == 0)
            return k;
        if (!forward && k == 0)
            break;
    }
    return p.size();
}

inline bool isPrimary(const SqlPiece& q) {
    return q.kind == SqlPiece::string || q.kind == SqlPiece::number || (q.kind == SqlPiece::word && !isKeyword(q.text)) ||
           (q.kind == SqlPiece::other && q.text == "?");
}

}  // namespace sqlOperands

// The last piece of the operand that starts at k: unary signs, then a literal, a marker, a dotted
// name, a function call, a CASE ... END or a parenthesised group. False when none starts there.
inline bool sqlOperandAfter(const std::vector<SqlPiece>& p, size_t k, size_t& last) {
    while (k < p.size() && p[k].kind == SqlPiece::op && (p[k].text == "-" || p[k].text == "+"))
        ++k;
    if (k >= p.size())
        return false;
    if (p[k].kind == SqlPiece::open || (p[k].kind == SqlPiece::word && p[k].text == "CASE")) {
        last = sqlOperands::matching(p, k, true);
        return last < p.size();
    }
    if (!sqlOperands::isPrimary(p[k]))
        return false;
    last = k;
    while (p[last].kind == SqlPiece::word && last + 2 < p.size() && p[last + 1].text == "." &&
           p[last + 2].kind == SqlPiece::word)
        last += 2;
    if (p[last].kind == SqlPiece::word && last + 1 < p.size() && p[last + 1].kind == SqlPiece::open) {
        last = sqlOperands::matching(p, last + 1, true);
        return last < p.size();
    }
    return true;
}

// The first piece of the operand that ends at k (the same forms, without signs).
inline bool sqlOperandBefore(const std::vector<SqlPiece>& p, size_t k, size_t& first) {
    if (k >= p.size())
        return false;
    if (p[k].kind == SqlPiece::close || (p[k].kind == SqlPiece::word && p[k].text == "END")) {
        first = sqlOperands::matching(p, k, false);
        if (first >= p.size())
            return false;
        if (p[first].kind == SqlPiece::open && first > 0 && p[first - 1].kind == SqlPiece::word &&
            !sqlOperands::isKeyword(p[first - 1].text))
            --first;  // a function's name
    } else if (sqlOperands::isPrimary(p[k])) {
        first = k;
    } else {
        return false;
    }
    while (first >= 2 && p[first - 1].text == "." && p[first - 2].kind == SqlPiece::word)
        first -= 2;
    return true;
}

// Edits that make every division call divide (its divisor goes through the function named), and
// every string literal next to an arithmetic operator go through the number function named.
// A string after one of the words in literalWords (DATE '...') is a literal of that type.
inline void sqlArithmeticEdits(const std::vector<SqlPiece>& p, const std::string& divide, const std::string& number,
                               const std::vector<std::string>& literalWords, std::vector<SqlEdit>& edits) {
    auto arithmetic = [&](size_t k) {
        return k < p.size() && p[k].kind == SqlPiece::op &&
               (p[k].text == "+" || p[k].text == "-" || p[k].text == "*" || p[k].text == "/");
    };
    for (size_t k = 0; k < p.size(); ++k) {
        size_t last;
        if (p[k].kind == SqlPiece::op && p[k].text == "/" && k > 0 && sqlOperandAfter(p, k + 1, last)) {
            edits.push_back({k + 1, SqlEdit::before, divide + "("});
            edits.push_back({last, SqlEdit::after, ")"});
        }
        if (p[k].kind != SqlPiece::string || !(arithmetic(k + 1) || (k > 0 && arithmetic(k - 1))))
            continue;
        bool typed = false;
        for (const std::string& w : literalWords)
            typed = typed || (k > 0 && p[k - 1].kind == SqlPiece::word && p[k - 1].text == w);
        if (!typed) {
            edits.push_back({k, SqlEdit::before, number + "("});
            edits.push_back({k, SqlEdit::after, ")"});
        }
    }
}

}  // namespace zrnPlatform
