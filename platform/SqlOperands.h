// Operands of SQL operators in a token list, for the stand-in clients, which turn the operators
// whose meaning SQLite does not share with the servers (division, arithmetic on text, Oracle's
// concatenation) into calls of their own functions. Each client hands its blank-free tokens over as
// pieces; the edits say which text goes before or after which piece.
#pragma once

#include <cstddef>
#include <cstring>
#include <map>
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

// Chains of arithmetic (a + b * -c ...) whose operands the server computes as exact decimals become
// calls of the function named, call(a, 'op', b) with op one of + - * / (n for a negation, call(0,
// 'n', b)), nested by the operators' precedence, so no value passes through a double. A chain is
// taken where it stands alone: not beside a cast (::), a concatenation or UNITS. Its number literals
// with a point are handed over as their text. The operator pieces taken are listed in taken; the
// edits go to before, after and replaced.
inline void sqlArithmeticChains(const std::vector<SqlPiece>& p, const std::string& call, std::vector<bool>& taken,
                                std::vector<std::string>& before, std::vector<std::string>& after,
                                std::map<size_t, std::string>& replaced) {
    using P = SqlPiece;
    auto quoted = [](const std::string& s) { return "'" + s + "'"; };
    auto isOp = [&](size_t k, const char* ops) {
        return k < p.size() && p[k].kind == P::op && p[k].text.size() == 1 && strchr(ops, p[k].text[0]);
    };
    auto opensOperand = [&](size_t k) {
        if (k == 0)
            return true;
        const P& q = p[k - 1];
        return q.kind == P::open || (q.kind == P::word && sqlOperands::isKeyword(q.text)) ||
               (q.kind == P::other && (q.text == "," || q.text == "=" || q.text == "<" || q.text == ">" || q.text == "!"));
    };
    struct Operand {
        size_t first, last;
        bool negated;
    };
    for (size_t k = 0; k < p.size(); ++k) {
        if (!opensOperand(k) || (k > 0 && taken[k - 1]))
            continue;
        std::vector<Operand> operands;
        std::vector<size_t> ops;
        size_t at = k, last = 0;
        bool ok = true;
        for (;;) {
            const bool negated = isOp(at, "-");
            const size_t body = at + (negated || isOp(at, "+") ? 1 : 0);
            if (isOp(body, "+-") || !sqlOperandAfter(p, body, last)) {
                ok = false;
                break;
            }
            operands.push_back({at, last, negated});
            if (!isOp(last + 1, "+-*/"))
                break;
            ops.push_back(last + 1);
            at = last + 2;
        }
        const size_t next = ok ? operands.back().last + 1 : 0;
        if (!ok || (ops.empty() && !operands[0].negated) ||
            (next < p.size() && (p[next].text == ":" || p[next].text == "|" || p[next].text == "||" || p[next].text == "[" ||
                                 (p[next].kind == P::word && p[next].text == "UNITS"))))
            continue;
        for (const Operand& o : operands) {
            // A literal, also in parentheses of its own: "(-51.6616301)".
            size_t body = o.first + (p[o.first].kind == P::op ? 1 : 0), end = o.last;
            while (body < end && p[body].kind == P::open && p[end].kind == P::close &&
                   sqlOperands::matching(p, body, true) == end)
                ++body, --end;
            if (body == end && p[body].kind == P::number && p[body].text.find('.') != std::string::npos &&
                p[body].text.find_first_not_of("0123456789.+-") == std::string::npos)
                replaced[body] = quoted(p[body].text);
            if (o.negated) {
                before[o.first] += call + "(0, 'n', ";
                replaced[o.first] = "";
                after[o.last] += ")";
            }
        }
        // Terms of * and / inside sums of + and -, each operator applied left to right.
        auto precedence = [&](size_t op) { return p[op].text == "*" || p[op].text == "/" ? 2 : 1; };
        std::vector<size_t> firsts(operands.size()), lasts(operands.size());
        for (size_t i = 0; i < operands.size(); ++i)
            firsts[i] = operands[i].first, lasts[i] = operands[i].last;
        for (int level = 2; level >= 1; --level) {
            std::vector<size_t> f{firsts[0]}, l{lasts[0]}, o;
            for (size_t i = 0; i < ops.size(); ++i) {
                if (precedence(ops[i]) == level) {
                    before[f.back()].insert(0, call + "(");
                    replaced[ops[i]] = ", '" + p[ops[i]].text + "', ";
                    taken[ops[i]] = true;
                    after[lasts[i + 1]] += ")";
                    l.back() = lasts[i + 1];
                } else {
                    o.push_back(ops[i]);
                    f.push_back(firsts[i + 1]);
                    l.push_back(lasts[i + 1]);
                }
            }
            firsts = f, lasts = l, ops = o;
        }
    }
}

}  // namespace zrnPlatform
