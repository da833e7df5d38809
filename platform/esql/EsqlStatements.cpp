// Statements of the runtime: Informix SQL translated for SQLite, and the types it describes.
#include "platform/esql/EsqlInternal.h"
#include "platform/esql/EsqlArithmetic.h"
#include "platform/esql/EsqlValues.h"
#include "platform/ExactDecimal.h"
#include "platform/NumberText.h"
#include "platform/SqlOperands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace esql {

// ---- statements --------------------------------------------------------------------------

Conn* current() {
    return g_current;
}

int needDatabase(Conn* c) {
    if (!c)
        return setStatus(errNoConnection, "CURRENT");
    if (!c->db)
        return setStatus(errNoCurrentDb);
    return 0;
}

// A string where the statement wants a name: a syntax error for the server (a double-quoted
// name is a string without DELIMIDENT). The table after TABLE, INTO, FROM, UPDATE, JOIN, VIEW,
// INDEX and ON, the columns of CREATE TABLE and of an INSERT's column list, and the column after
// SET.
static int stringAsName(const std::vector<Token>& toks) {
    std::vector<Token> w = meaningful(toks);
    static const char* const before[] = {"table", "into", "from", "update", "join", "view", "index", "on", "set"};
    bool createTable = w.size() > 2 && w[0].kind == tkWord && w[0].text == "create";
    bool insertList = !w.empty() && w[0].kind == tkWord && w[0].text == "insert";
    int depth = 0;
    bool itemStart = false;
    for (size_t i = 0; i < w.size(); ++i) {
        const Token& t = w[i];
        if (t.kind == tkWord && (t.text == "values" || t.text == "select"))
            insertList = false;
        if (t.kind == tkOther && t.text == "(") {
            itemStart = ++depth == 1;
            continue;
        }
        if (t.kind == tkOther && t.text == ")") {
            --depth;
            itemStart = false;
            continue;
        }
        if (t.kind == tkOther && t.text == "," && depth == 1) {
            itemStart = true;
            continue;
        }
        bool inNameList = depth == 1 && itemStart && (createTable || insertList);
        itemStart = false;
        if (t.kind != tkString)
            continue;
        bool afterKeyword = false;
        if (i > 0 && w[i - 1].kind == tkWord)
            for (const char* k : before)
                afterKeyword = afterKeyword || w[i - 1].text == k;
        if (afterKeyword || inNameList)
            return setStatus(errSyntax, t.text);
    }
    return 0;
}

struct CatalogueColumn {
    std::string name, type;
    bool hidden = false;  // a generated or hidden column, which plain table_info leaves out
};

// A table's columns in their order, as the store's catalogue holds them; false when the catalogue
// cannot be read to its end.
static bool catalogueColumns(sqlite3* db, const std::string& table, std::vector<CatalogueColumn>& out) {
    out.clear();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, type, hidden FROM pragma_table_xinfo(?1) ORDER BY cid", -1, &st,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const char* name = (const char*)sqlite3_column_text(st, 0);
        const char* type = (const char*)sqlite3_column_text(st, 1);
        out.push_back({name ? name : "", type ? type : "", sqlite3_column_int(st, 2) != 0});
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// Triggers that fit every value stored in a table's columns to the column's type (esql_fit),
// refusing one that the column cannot take. The columns and their declared types are read from the
// store's catalogue, so every column is fitted however its definition was spelt.
int fitTriggers(sqlite3* db, const std::string& table) {
    std::vector<CatalogueColumn> all;
    if (!catalogueColumns(db, table, all))
        return engineError(db);
    std::vector<std::pair<std::string, Column>> cols;
    for (const CatalogueColumn& col : all) {
        if (col.type.empty())
            continue;
        Column c = columnOfType(col.type);
        if (c.type != ESQL_BYTE && c.type != ESQL_TEXT && c.type != ESQL_SERIAL && c.type != ESQL_SERIAL8 &&
            c.type != ESQL_BIGSERIAL)
            cols.emplace_back(col.name, c);
    }
    if (cols.empty())
        return 0;
    std::string when, set, list;
    for (size_t i = 0; i < cols.size(); ++i) {
        std::string name = quote(cols[i].first, '"');
        std::string fit = "esql_fit(new." + name + ", " + std::to_string(cols[i].second.type) + ", " +
                          std::to_string(cols[i].second.len) + ", " + quote(cols[i].first, '\'') + ")";
        when += (i ? " OR " : "") + fit + " IS NOT new." + name + " COLLATE BINARY";
        set += (i ? ", " : "") + name + " = " + fit;
        list += (i ? ", " : "") + name;
    }
    std::string on = quote(table, '"');
    std::string body = " FOR EACH ROW WHEN " + when + " BEGIN UPDATE " + on + " SET " + set +
                       " WHERE rowid = new.rowid; END";
    for (const std::string& sql :
         {"CREATE TRIGGER IF NOT EXISTS " + quote("esql_fit_i_" + table, '"') + " AFTER INSERT ON " + on + body,
          "CREATE TRIGGER IF NOT EXISTS " + quote("esql_fit_u_" + table, '"') + " AFTER UPDATE OF " + list + " ON " +
              on + body}) {
        if (!runPlain(db, sql.c_str()))
            return engineError(db);
    }
    return 0;
}

// DATETIME(...) and INTERVAL(...) literals with their qualifiers become the texts their columns
// store; a value its qualifier does not take is refused with the conversion's code.
// typed lists each literal's token and its type.
static int timeLiterals(std::vector<Token>& toks, std::map<size_t, std::string>& typed) {
    auto next = [&](size_t i) {
        while (i < toks.size() && toks[i].kind == tkSpace)
            ++i;
        return i;
    };
    for (size_t i = 0; i < toks.size(); ++i) {
        std::string kind = toks[i].kind == tkWord ? upper(toks[i].text) : "";
        size_t open = next(i + 1);
        if ((kind != "DATETIME" && kind != "INTERVAL") || open >= toks.size() || toks[open].text != "(")
            continue;
        size_t close = open + 1;
        std::string value;
        for (; close < toks.size() && toks[close].text != ")"; ++close)
            value += toks[close].text;
        // The qualifier: a field, its digits, TO and a field with its digits.
        std::string type = kind;
        size_t end = close, k = next(close + 1);
        for (int part = 0; k < toks.size(); ++part) {
            std::string w = toks[k].kind == tkWord ? upper(toks[k].text) : "";
            if ((part == 1 && w != "TO") || (part != 1 && fieldCode(w) < 0) || part > 2)
                break;
            type += " " + w;
            end = k;
            size_t p = next(k + 1);
            if (part != 1 && p + 2 < toks.size() && toks[p].text == "(" && toks[next(p + 1)].kind == tkNumber &&
                toks[next(next(p + 1) + 1)].text == ")") {
                type += "(" + toks[next(p + 1)].text + ")";
                end = next(next(p + 1) + 1);
                p = next(end + 1);
            }
            k = p;
        }
        Column c = columnOfType(type);
        if (close >= toks.size() || (c.type != ESQL_DATETIME && c.type != ESQL_INTERVAL))
            return setStatus(errSyntax, type);
        esql_dtime v;
        memset(&v, 0, sizeof v);
        v.qual = (int16_t)c.len;
        int rc = c.type == ESQL_DATETIME ? esql_text_to_dtime(&v, value.c_str()) : esql_text_to_intv(&v, value.c_str());
        if (rc != 0)
            return setStatus(rc, value);
        toks[i] = {tkString, c.type == ESQL_DATETIME ? dateTimeText(decodeDateTime(v), c.len)
                                                     : intervalText(decodeInterval(v), c.len)};
        typed[i] = type;
        for (size_t j = i + 1; j <= end; ++j)
            toks[j] = {tkSpace, ""};
    }
    return 0;
}

// The solid tokens as the pieces the operand readers take, and the index of each piece's token.
static void solidPieces(const std::vector<Token>& toks, std::vector<zrnPlatform::SqlPiece>& p, std::vector<size_t>& at) {
    p.clear();
    at.clear();
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        using P = zrnPlatform::SqlPiece;
        if (t.kind == tkSpace)
            continue;
        // A call the rewrites made (esql_today(0), esql_typed(...)) is an operand like a name.
        const bool call = t.kind == tkOther && t.text.rfind("esql_", 0) == 0;
        P::Kind kind = t.kind == tkWord || t.kind == tkQuoted || call ? P::word : t.kind == tkString ? P::string
                     : t.kind == tkNumber ? P::number
                     : t.text == "(" ? P::open : t.text == ")" ? P::close
                     : t.text == "+" || t.text == "-" || t.text == "*" || t.text == "/" ? P::op : P::other;
        p.push_back({kind, t.kind == tkWord ? upper(t.text) : t.text});
        at.push_back(i);
    }
}

// The first piece of a DATETIME(...) or INTERVAL(...) literal whose qualifier ends at last (YEAR TO
// DAY, DAY(3) TO FRACTION(3)); the list's end when no such literal ends there.
static size_t qualifiedLiteralStart(const std::vector<zrnPlatform::SqlPiece>& p, size_t last) {
    using P = zrnPlatform::SqlPiece;
    size_t start = last + 1;  // where the qualifier begins
    while (start > 0) {
        const P& q = p[start - 1];
        if (q.kind == P::word && (q.text == "TO" || fieldCode(q.text) >= 0)) {
            --start;
            continue;
        }
        if (q.kind != P::close)
            break;
        const size_t open = zrnPlatform::sqlOperands::matching(p, start - 1, false);
        if (open >= p.size() || open == 0 || p[open - 1].kind != P::word)
            break;
        if (p[open - 1].text == "DATETIME" || p[open - 1].text == "INTERVAL")
            return start <= last ? open - 1 : p.size();
        if (fieldCode(p[open - 1].text) < 0)
            break;
        start = open - 1;  // a field with its digits
    }
    return p.size();
}

// The cast operator, x::type, becomes CAST(x AS type), so it converts as CAST does. Its operand is
// the one that ends before it (a literal, a marker, a name, a call, a parenthesised group); its type
// is a name with its parenthesised digits, DATETIME and INTERVAL with their qualifier. A "::" with
// no operand or no type before or after it is a syntax error.
static int castOperators(std::vector<Token>& toks) {
    using P = zrnPlatform::SqlPiece;
    std::vector<P> p;
    std::vector<size_t> at;
    for (;;) {
        solidPieces(toks, p, at);
        size_t k = 0;
        // Two colons of the statement's own, next to each other: not a string or quoted name that holds one.
        auto colon = [&](size_t i) { return p[i].kind == P::other && p[i].text == ":"; };
        while (k + 1 < p.size() && !(colon(k) && colon(k + 1) && at[k + 1] == at[k] + 1))
            ++k;
        if (k + 1 >= p.size())
            return 0;
        size_t first = k == 0 ? p.size() : qualifiedLiteralStart(p, k - 1);
        if (k == 0 || (first >= p.size() && !zrnPlatform::sqlOperandBefore(p, k - 1, first)) || k + 2 >= p.size() ||
            p[k + 2].kind != P::word)
            return setStatus(errSyntax, "::");
        // The type: its name, words that go on with it, and groups of digits in parentheses.
        const bool qualified = p[k + 2].text == "DATETIME" || p[k + 2].text == "INTERVAL";
        size_t last = k + 2;
        for (size_t j = last + 1; j < p.size(); j = last + 1) {
            if (p[j].kind == P::open) {
                last = zrnPlatform::sqlOperands::matching(p, j, true);
                if (last >= p.size())
                    return setStatus(errSyntax, "::");
            } else if (p[j].kind == P::word &&
                       (p[j].text == "PRECISION" || p[j].text == "VARYING" ||
                        (qualified && (p[j].text == "TO" || fieldCode(p[j].text) >= 0)))) {
                last = j;
            } else {
                break;
            }
        }
        std::vector<Token> out(toks.begin(), toks.begin() + (long)at[first]);
        out.push_back({tkWord, "cast"});
        out.push_back({tkOther, "("});
        out.insert(out.end(), toks.begin() + (long)at[first], toks.begin() + (long)at[k]);
        out.push_back({tkSpace, " "});
        out.push_back({tkWord, "as"});
        out.push_back({tkSpace, " "});
        out.insert(out.end(), toks.begin() + (long)at[k + 2], toks.begin() + (long)at[last] + 1);
        out.push_back({tkOther, ")"});
        out.insert(out.end(), toks.begin() + (long)at[last] + 1, toks.end());
        toks.swap(out);
    }
}

// DATE(x) becomes esql_date(x, ''), which reads x as the server does; the second argument gets the
// type of x when the statement is prepared (typedArithmetic).
static void dateCalls(std::vector<Token>& toks) {
    using P = zrnPlatform::SqlPiece;
    std::vector<P> p;
    std::vector<size_t> at;
    solidPieces(toks, p, at);
    std::vector<size_t> closes;
    for (size_t k = 0; k + 1 < p.size(); ++k) {
        if (p[k].kind != P::word || p[k].text != "DATE" || p[k + 1].kind != P::open || (k > 0 && p[k - 1].text == "."))
            continue;
        const size_t close = zrnPlatform::sqlOperands::matching(p, k + 1, true);
        if (close >= p.size() || close == k + 2)
            continue;
        toks[at[k]] = {tkWord, "esql_date"};
        closes.push_back(at[close]);
    }
    std::sort(closes.rbegin(), closes.rend());
    for (size_t close : closes)
        toks.insert(toks.begin() + (long)close, {Token{tkOther, ","}, Token{tkSpace, " "}, Token{tkString, ""}});
}

// EXTEND(x, first TO last) becomes CAST(x AS DATETIME first TO last), which converts as EXTEND does;
// a qualifier that is no DATETIME's is a syntax error.
static int extendCalls(std::vector<Token>& toks) {
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<size_t> s;
        for (size_t i = 0; i < toks.size(); ++i) {
            if (toks[i].kind != tkSpace)
                s.push_back(i);
        }
        for (size_t k = 0; k + 1 < s.size() && !changed; ++k) {
            if (!isWord(toks[s[k]], "EXTEND") || toks[s[k + 1]].text != "(" || (k > 0 && toks[s[k - 1]].text == "."))
                continue;
            size_t comma = 0, close = 0;
            int depth = 0;
            for (size_t j = k + 1; j < s.size() && !close; ++j) {
                const std::string& t = toks[s[j]].kind == tkOther ? toks[s[j]].text : std::string();
                if (t == "(")
                    ++depth;
                else if (t == ")" && --depth == 0)
                    close = j;
                else if (t == "," && depth == 1 && !comma)
                    comma = j;
            }
            if (!close || !comma)
                continue;
            std::vector<std::string> q;
            for (size_t j = comma + 1; j < close; ++j)
                q.push_back(upper(toks[s[j]].text));
            const bool fraction = q.size() == 6 && q[2] == "FRACTION" && q[3] == "(" &&
                                  toks[s[comma + 5]].kind == tkNumber && q[5] == ")";
            std::string type = "DATETIME";
            for (const std::string& w : q)
                type += " " + w;
            if ((q.size() != 3 && !fraction) || fieldCode(q[0]) < 0 || q[1] != "TO" || fieldCode(q[2]) < 0 ||
                columnOfType(type).type != ESQL_DATETIME)
                return setStatus(errSyntax, "EXTEND");
            toks[s[k]].text = "cast";
            toks[s[comma]] = {tkSpace, " "};
            toks.insert(toks.begin() + (long)s[comma] + 1,
                        {Token{tkWord, "as"}, Token{tkSpace, " "}, Token{tkWord, "datetime"}, Token{tkSpace, " "}});
            changed = true;
        }
    }
    return 0;
}

// Operators whose meaning SQLite does not share: arithmetic is exact (esql_arith), a division
// divides (-1202 for a zero divisor), and text next to an arithmetic operator must be a number
// (-1213).
static void serverOperators(std::vector<Token>& toks) {
    std::vector<zrnPlatform::SqlPiece> p;
    std::vector<size_t> at;
    solidPieces(toks, p, at);
    std::vector<bool> taken(p.size());
    std::vector<std::string> before(p.size()), after(p.size());
    std::map<size_t, std::string> replaced;
    zrnPlatform::sqlArithmeticChains(p, "esql_arith", taken, before, after, replaced);
    // The rest of the operators: those of chains not taken.
    std::vector<zrnPlatform::SqlPiece> rest = p;
    for (size_t i = 0; i < rest.size(); ++i)
        if (taken[i])
            rest[i].kind = zrnPlatform::SqlPiece::other;
    std::vector<zrnPlatform::SqlEdit> edits;
    zrnPlatform::sqlArithmeticEdits(rest, "esql_div", "esql_num", {"DATETIME", "INTERVAL"}, edits);
    for (const zrnPlatform::SqlEdit& e : edits)
        (e.where == zrnPlatform::SqlEdit::before ? before : after)[e.index] += e.text;
    if (edits.empty() && replaced.empty())
        return;
    std::vector<Token> out;
    for (size_t i = 0, piece = 0; i < toks.size(); ++i) {
        bool solid = piece < at.size() && at[piece] == i;
        // Inserted text goes in as its tokens, so the depth of what follows is kept.
        if (solid && !before[piece].empty()) {
            for (const Token& t : tokenize(before[piece]))
                out.push_back(t);
        }
        auto r = solid ? replaced.find(piece) : replaced.end();
        if (r == replaced.end())
            out.push_back(toks[i]);
        else
            out.push_back({tkOther, r->second});
        if (solid && !after[piece].empty()) {
            for (const Token& t : tokenize(after[piece]))
                out.push_back(t);
        }
        piece += solid;
    }
    toks.swap(out);
}

// An item of a SELECT list: its first and last solid token, without its alias.
struct ItemSpan {
    size_t first, last;
    bool aliased;
};

static bool isSqlKeyword(const Token& t) {
    return t.kind == tkWord && zrnPlatform::sqlOperands::isKeyword(upper(t.text));
}

// The items of the SELECT list whose SELECT is the token at 'at', up to its FROM (blanks skipped).
static std::vector<ItemSpan> selectItemSpans(const std::vector<Token>& t, size_t at) {
    std::vector<ItemSpan> spans;
    std::vector<size_t> solid;
    auto finish = [&]() {
        size_t n = solid.size(), end = n;
        bool aliased = false;
        if (n >= 2 && (t[solid[n - 1]].kind == tkWord || t[solid[n - 1]].kind == tkQuoted) && !isSqlKeyword(t[solid[n - 1]])) {
            const Token& prev = t[solid[n - 2]];
            if (isWord(prev, "AS")) {
                aliased = true;
                end = n - 2;
            } else if (prev.kind == tkNumber || prev.kind == tkString || prev.kind == tkQuoted ||
                       (prev.kind == tkOther && prev.text == ")") || (prev.kind == tkWord && !isSqlKeyword(prev))) {
                aliased = true;
                end = n - 1;
            }
        }
        if (end > 0)
            spans.push_back({solid[0], solid[end - 1], aliased});
        solid.clear();
    };
    size_t i = at + 1;
    while (i < t.size() && (t[i].kind == tkSpace || isWord(t[i], "DISTINCT") || isWord(t[i], "UNIQUE") || isWord(t[i], "ALL")))
        ++i;
    int depth = 0;
    for (; i < t.size(); ++i) {
        const Token& k = t[i];
        if (k.kind == tkSpace)
            continue;
        if (k.kind == tkOther && k.text == "(") {
            ++depth;
        } else if (k.kind == tkOther && k.text == ")") {
            if (--depth < 0)
                break;
        } else if (depth == 0 && (isWord(k, "FROM") || isWord(k, "UNION") || isWord(k, "ORDER") || isWord(k, "INTO") ||
                                  isWord(k, "INTERSECT") || isWord(k, "EXCEPT") || isWord(k, "LIMIT") ||
                                  (k.kind == tkOther && k.text == ";"))) {
            break;
        } else if (depth == 0 && k.kind == tkOther && k.text == ",") {
            finish();
            continue;
        }
        solid.push_back(i);
    }
    finish();
    return spans;
}

// The text of an item's tokens.
static std::string tokenText(const std::vector<Token>& t, const ItemSpan& item) {
    return join(std::vector<Token>(t.begin() + (long)item.first, t.begin() + (long)item.last + 1));
}

// A sign in front of a number where an operand begins is part of the literal, so the number keeps
// its digits: "VALUES (-9007199254740993)", "x = -1.5", "THEN +2".
static void signedLiterals(std::vector<Token>& toks) {
    size_t before = toks.size();  // the last solid token before the one at hand
    for (size_t i = 0; i < toks.size(); ++i) {
        Token& t = toks[i];
        if (t.kind == tkSpace)
            continue;
        size_t number = i + 1;
        while (number < toks.size() && toks[number].kind == tkSpace)
            ++number;
        bool sign = t.kind == tkOther && (t.text == "-" || t.text == "+") && number < toks.size() &&
                    toks[number].kind == tkNumber;
        bool operandStarts = before == toks.size();
        if (!operandStarts) {
            const Token& b = toks[before];
            operandStarts = b.kind == tkOther ? b.text != ")" && b.text != "?"
                                              : b.kind == tkWord && upper(b.text) != "END" &&
                                                    zrnPlatform::sqlOperands::isKeyword(upper(b.text));
        }
        if (sign && operandStarts) {
            if (t.text == "-")
                toks[number].text.insert(0, "-");
            for (size_t k = i; k < number; ++k)
                toks[k] = {tkSpace, ""};
            i = number;
        }
        before = i;
    }
}

// A DATETIME or INTERVAL literal beside an arithmetic operator keeps its type for the arithmetic
// (esql_typed), and every one of an INSERT or UPDATE (assigning) for the column it is stored in.
static void typedOperands(std::vector<Token>& toks, const std::map<size_t, std::string>& types, bool assigning) {
    auto arithmetic = [&](size_t i, int step) {
        for (i += (size_t)step; i < toks.size(); i += (size_t)step) {
            if (toks[i].kind != tkSpace)
                return toks[i].kind == tkOther && toks[i].text.size() == 1 && strchr("+-*/", toks[i].text[0]);
        }
        return false;
    };
    // The literal that a cast or DATE() converts: it converts by its type.
    auto converted = [&](size_t i) {
        size_t j = i;
        while (j > 0 && toks[j - 1].kind == tkSpace)
            --j;
        if (j == 0 || toks[j - 1].text != "(")
            return false;
        for (--j; j > 0 && toks[j - 1].kind == tkSpace;)
            --j;
        return j > 0 && (isWord(toks[j - 1], "CAST") || toks[j - 1].text == "esql_date");
    };
    for (const auto& [i, type] : types) {
        if (toks[i].kind == tkString && (assigning || arithmetic(i, 1) || arithmetic(i, -1) || converted(i)))
            toks[i] = {tkOther, "esql_typed(" + quote(toks[i].text, '\'') + ", " + quote(type, '\'') + ")"};
    }
}

// CAST(x AS DECIMAL(p,s)) and CAST(x AS MONEY(p,s)) fit the value exactly as such a column does
// (rounded to the scale, -1226 when its digits before the point do not fit), never through a double;
// CAST(x AS DATE) converts as DATE(x) does, a cast to DATETIME or INTERVAL as such a column does.
static void decimalCasts(std::vector<Token>& toks) {
    std::vector<size_t> s;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != tkSpace)
            s.push_back(i);
    }
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        if (!isWord(toks[s[k]], "CAST") || toks[s[k + 1]].text != "(")
            continue;
        size_t close = 0, as = 0;
        int depth = 0;
        for (size_t j = k + 1; j < s.size() && !close; ++j) {
            const std::string& t = toks[s[j]].kind == tkOther ? toks[s[j]].text : std::string();
            if (t == "(")
                ++depth;
            else if (t == ")" && --depth == 0)
                close = j;
            else if (depth == 1 && isWord(toks[s[j]], "AS"))
                as = j;
        }
        if (!close || !as || as + 1 >= close)
            continue;
        std::string declared;
        for (size_t j = as + 1; j < close; ++j)
            declared += toks[s[j]].text;
        const Column c = columnOfType(declared);
        if (c.type == ESQL_DATE && upper(declared) == "DATE") {
            toks[s[k]].text = "esql_date";
            toks[s[as]] = {tkOther, ", ''"};
            for (size_t j = as + 1; j < close; ++j)
                toks[s[j]] = {tkSpace, ""};
            continue;
        }
        std::string type;
        for (size_t j = as + 1; j < close; ++j)
            type += (type.empty() ? "" : " ") + toks[s[j]].text;
        const Column timed = columnOfType(type);
        if (timed.type == ESQL_DATETIME || timed.type == ESQL_INTERVAL) {
            // Converted as such a column takes the value, and described by its qualifier.
            const Column& c = timed;
            toks[s[k]] = {tkOther, "esql_typed(esql_fit"};
            toks[s[as]] = {tkOther, ", " + std::to_string(c.type) + ", " + std::to_string(c.len) + ", '', ''), " +
                                        quote(type, '\'')};
            for (size_t j = as + 1; j < close; ++j)
                toks[s[j]] = {tkSpace, ""};
            continue;
        }
        if (c.type != ESQL_DECIMAL && c.type != ESQL_MONEY)
            continue;
        toks[s[k]].text = c.type == ESQL_MONEY ? "esql_cast_money" : "esql_fit_decimal";
        toks[s[as]] = {tkOther, ", " + std::to_string(c.len >> 8) + ", " + std::to_string(c.len & 0xff)};
        for (size_t j = as + 1; j < close; ++j)
            toks[s[j]] = {tkSpace, ""};
    }
}

// Classifies a statement; plain SQL becomes SQLite text.
int translate(const std::string& sql, Statement* s) {
    std::vector<Token> toks = tokenize(sql);
    std::vector<Token> words = meaningful(toks);
    s->special = spNone;
    s->ddl = s->writesRows = s->deletes = false;
    if (words.empty())
        return setStatus(errSyntax);
    std::string w0 = upper(words[0].text);
    std::string w1 = words.size() > 1 ? upper(words[1].text) : "";
    auto wordsUpper = [&]() {
        s->words.clear();
        s->raw.clear();
        for (const Token& t : words) {
            s->words.push_back(t.kind == tkWord ? upper(t.text) : t.text);
            s->raw.push_back(t.text);
        }
    };
    if (w0 == "DATABASE") {
        s->special = spDatabase;
    } else if (w0 == "CLOSE" && w1 == "DATABASE") {
        s->special = spCloseDatabase;
    } else if (w0 == "CREATE" && w1 == "DATABASE") {
        s->special = spCreateDatabase;
    } else if (w0 == "DROP" && w1 == "DATABASE") {
        s->special = spDropDatabase;
    } else if (w0 == "BEGIN") {
        s->special = spBegin;
    } else if (w0 == "COMMIT") {
        s->special = spCommit;
    } else if (w0 == "ROLLBACK") {
        s->special = spRollback;
    } else if (w0 == "SAVEPOINT") {
        s->special = spSavepoint;
    } else if (w0 == "RELEASE" && w1 == "SAVEPOINT") {
        s->special = spRelease;
    } else if (w0 == "CREATE" && w1 == "USER") {
        s->special = spCreateUser;
    } else if (w0 == "SET" && (w1 == "LOCK" || w1 == "ISOLATION")) {
        s->special = spNoop;
    }
    if (s->special != spNone) {
        // One statement: a ';' may end it, a statement after it is refused before anything runs.
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i].kind == tkOther && words[i].text == ";") {
                if (i + 1 < words.size())
                    return setStatus(errSyntax, "one statement at a time");
                words.pop_back();
            }
        }
        wordsUpper();
        return specialSyntax(*s);
    }
    // Plain SQL: TRUNCATE becomes DELETE, CURRENT_USER a function, double quotes follow DELIMIDENT,
    // names not quoted are folded to lower case (quoted ones keep theirs).
    bool delim = delimIdent();
    signedLiterals(toks);
    for (Token& t : toks) {
        double d;
        zrnPlatform::ExactDecimal exact;
        // A number with an exponent is the exact decimal it writes, in plain notation.
        if (t.kind == tkNumber && t.text.find_first_of("eE") != std::string::npos &&
            zrnPlatform::ExactDecimal::parse(t.text, exact))
            t.text = exact.toText();
        if (t.kind == tkQuoted && !delim)
            t.kind = tkString;
        else if (t.kind == tkNumber && (significantDigits(t.text) > 15 || (numberText(t.text, d) && std::isinf(d))))
            t.kind = tkString;  // a double would lose digits a DECIMAL keeps, or the whole value
        else if (t.kind == tkWord && upper(t.text) == "CURRENT_USER")
            t.text = "esql_current_user()";
        else if (t.kind == tkWord)
            t.text = lower(t.text);
    }
    // The select list's expressions are named as written, not as the rewrites below make them.
    size_t selectAt = 0;
    while (selectAt < toks.size() && toks[selectAt].kind == tkSpace)
        ++selectAt;
    std::vector<std::string> written;
    if (w0 == "SELECT") {
        for (const ItemSpan& item : selectItemSpans(toks, selectAt))
            written.push_back(item.aliased ? std::string() : tokenText(toks, item));
    }
    int refused = castOperators(toks);
    if (refused == 0)
        refused = extendCalls(toks);
    if (refused != 0)
        return refused;
    dateCalls(toks);
    clockWords(toks);
    refused = stringAsName(toks);
    std::map<size_t, std::string> literalTypes;
    if (refused == 0)
        refused = timeLiterals(toks, literalTypes);
    if (refused != 0)
        return refused;
    // A literal that is an item of its own keeps its type for the description (esql_typed).
    if (!written.empty()) {
        for (const ItemSpan& item : selectItemSpans(toks, selectAt)) {
            auto lit = literalTypes.find(item.first);
            if (item.first == item.last && lit != literalTypes.end())
                toks[item.first] = {tkOther, "esql_typed(" + quote(toks[item.first].text, '\'') + ", " +
                                                 quote(lit->second, '\'') + ")"};
        }
    }
    typedOperands(toks, literalTypes, w0 == "INSERT" || w0 == "UPDATE");
    decimalCasts(toks);
    serverOperators(toks);
    if (!written.empty()) {
        std::vector<ItemSpan> items = selectItemSpans(toks, selectAt);
        // An item holding SUM or AVG too: the call is renamed when its operand is a FLOAT (floatTotals).
        auto totals = [&](const ItemSpan& item) {
            for (size_t i = item.first; i <= item.last; ++i)
                if (isWord(toks[i], "SUM") || isWord(toks[i], "AVG"))
                    return true;
            return false;
        };
        for (size_t k = items.size(); k-- > 0 && items.size() == written.size();) {
            if (written[k].empty() || (tokenText(toks, items[k]) == written[k] && !totals(items[k])))
                continue;
            toks.insert(toks.begin() + (long)items[k].last + 1, {Token{tkSpace, " "}, Token{tkWord, "AS"},
                                                                 Token{tkSpace, " "}, Token{tkQuoted, written[k]}});
        }
    }
    if (w0 == "TRUNCATE") {
        size_t at = 0;
        while (toks[at].kind == tkSpace)
            ++at;
        toks[at].text = "DELETE FROM";
        for (size_t k = at + 1; k < toks.size(); ++k) {
            if (toks[k].kind == tkSpace)
                continue;
            if (isWord(toks[k], "TABLE"))
                toks[k] = {tkSpace, ""};
            break;
        }
    }
    if (w0 == "CREATE" || w0 == "DROP" || w0 == "ALTER" || w0 == "RENAME") {
        s->ddl = true;
        // CREATE [TEMP|RAW|STANDARD] TABLE name (...) [WITH NO LOG]
        std::vector<size_t> idx;
        for (size_t i = 0; i < toks.size(); ++i) {
            if (toks[i].kind != tkSpace)
                idx.push_back(i);
        }
        if (w0 == "CREATE" && idx.size() > 2) {
            size_t t = 1;
            std::string kw = upper(toks[idx[1]].text);
            if (kw == "TEMP" || kw == "RAW" || kw == "STANDARD") {
                if (kw != "TEMP")
                    toks[idx[1]] = {tkSpace, ""};
                t = 2;
            }
            if (t < idx.size() && isWord(toks[idx[t]], "TABLE")) {
                // WITH NO LOG of a temporary table.
                size_t n = idx.size();
                if (n >= 3 && isWord(toks[idx[n - 3]], "WITH") && isWord(toks[idx[n - 2]], "NO") &&
                    isWord(toks[idx[n - 1]], "LOG")) {
                    for (size_t m = n - 3; m < n; ++m)
                        toks[idx[m]] = {tkSpace, ""};
                }
                // The name (after IF NOT EXISTS), then the column list; a table made from a query
                // keeps what the query gives.
                size_t name = t + 1;
                if (name + 2 < idx.size() && isWord(toks[idx[name]], "IF") && isWord(toks[idx[name + 1]], "NOT") &&
                    isWord(toks[idx[name + 2]], "EXISTS"))
                    name += 3;
                // A table made from a query is made from the query's description (tableFromQuery).
                if (name + 2 < idx.size() && isWord(toks[idx[name + 1]], "AS")) {
                    s->madeAs = std::string("CREATE ") + (t == 2 ? "TEMP " : "") + "TABLE " +
                                join({toks[idx[name]]});
                    s->createAs = join(std::vector<Token>(toks.begin() + (long)idx[name + 2], toks.end()));
                    return 0;
                }
                if (name + 1 < idx.size() && (toks[idx[name]].kind == tkWord || toks[idx[name]].kind == tkQuoted) &&
                    toks[idx[name + 1]].kind == tkOther && toks[idx[name + 1]].text == "(") {
                    s->fitTable = toks[idx[name]].text;
                    int rc = rewriteColumnTypes(toks, idx[name + 1]);
                    if (rc != 0)
                        return rc;
                }
            }
        }
    }
    s->sql = join(toks);
    std::vector<Token> w = meaningful(tokenize(s->sql));
    s->deletes = !w.empty() && isWord(w[0], "DELETE");
    s->writesRows = s->deletes || (!w.empty() && (isWord(w[0], "INSERT") || isWord(w[0], "UPDATE")));
    return 0;
}

// The declared columns of a table, by lower-cased name.
static std::map<std::string, Column> tableColumns(sqlite3* db, const std::string& table) {
    std::vector<CatalogueColumn> all;
    catalogueColumns(db, table, all);
    std::map<std::string, Column> out;
    for (const CatalogueColumn& col : all) {
        if (col.hidden)
            continue;
        Column c = columnOfType(col.type);
        c.name = col.name;
        out[lower(col.name)] = c;
    }
    return out;
}

static std::vector<std::string> tableColumnOrder(sqlite3* db, const std::string& table) {
    std::vector<CatalogueColumn> all;
    catalogueColumns(db, table, all);
    std::vector<std::string> out;
    for (const CatalogueColumn& col : all) {
        if (!col.hidden)
            out.push_back(lower(col.name));
    }
    return out;
}

static std::vector<std::string> statementTables(const std::vector<Token>& w);

// The column each '?' stands for, where the statement shows it: INSERT ... VALUES lists and
// "column <op> ?" comparisons and assignments.
static void describeMarkers(sqlite3* db, const std::string& sql, std::vector<Column>& in) {
    std::vector<Token> w = meaningful(tokenize(sql));
    std::vector<std::string> tables = statementTables(w);
    auto lookupColumn = [&](const std::string& name, Column* out) {
        for (const std::string& t : tables) {
            auto cols = tableColumns(db, t);
            auto it = cols.find(lower(name));
            if (it != cols.end()) {
                *out = it->second;
                return true;
            }
        }
        return false;
    };
    size_t marker = 0;
    // INSERT INTO t [(cols)] VALUES (...)
    std::vector<std::string> insertCols;
    if (!w.empty() && upper(w[0].text) == "INSERT" && w.size() > 3) {
        size_t i = 3;
        if (w[i].text == "(") {
            for (++i; i < w.size() && w[i].text != ")"; ++i) {
                if (w[i].kind == tkWord || w[i].kind == tkQuoted)
                    insertCols.push_back(lower(w[i].text));
            }
        } else {
            insertCols = tableColumnOrder(db, w[2].text);
        }
    }
    bool inValues = false;
    int depth = 0;
    size_t item = 0;
    for (size_t i = 0; i < w.size() && marker < in.size(); ++i) {
        if (isWord(w[i], "VALUES") && !insertCols.empty()) {
            inValues = true;
            depth = 0;
            item = 0;
            continue;
        }
        if (inValues) {
            if (w[i].text == "(")
                ++depth;
            else if (w[i].text == ")")
                --depth;
            else if (w[i].text == "," && depth == 1)
                ++item;
        }
        if (w[i].kind != tkOther || w[i].text != "?")
            continue;
        Column c;
        bool found = false;
        if (inValues && depth == 1 && item < insertCols.size())
            found = lookupColumn(insertCols[item], &c);
        if (!found && i >= 2 && w[i - 2].kind == tkWord) {
            std::string op = w[i - 1].text;
            if (op == "=" || op == "<" || op == ">")
                found = lookupColumn(w[i - 2].text, &c);
        }
        if (!found && i >= 3 && w[i - 3].kind == tkWord &&
            ((w[i - 2].text == "<" || w[i - 2].text == ">" || w[i - 2].text == "!") && w[i - 1].text == "=")) {
            found = lookupColumn(w[i - 3].text, &c);
        }
        if (found) {
            in[marker] = c;
            in[marker].known = true;
        }
        ++marker;
    }
}

// The tables a statement names after FROM, UPDATE, INTO and JOIN.
static std::vector<std::string> statementTables(const std::vector<Token>& w) {
    std::vector<std::string> tables;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        std::string u = upper(w[i].text);
        if ((u == "FROM" || u == "UPDATE" || u == "INTO" || u == "JOIN") &&
            (w[i + 1].kind == tkWord || w[i + 1].kind == tkQuoted))
            tables.push_back(w[i + 1].text);
    }
    return tables;
}

// Blank-free tokens as SQL text: a blank between two tokens unless both are operator characters
// that belong together ("||", "<=", "<>"), never one that would open a comment.
static std::string joinWords(const std::vector<Token>& w, size_t first, size_t end) {
    std::string out;
    for (size_t i = first; i < end; ++i) {
        if (i > first) {
            const std::string& a = w[i - 1].text;
            const std::string& b = w[i].text;
            bool together = w[i - 1].kind == tkOther && w[i].kind == tkOther && a != "(" && a != ")" && a != "," &&
                            b != "(" && b != ")" && b != "," && !(a == "-" && b == "-") && !(a == "/" && b == "*");
            if (!together)
                out += ' ';
        }
        out += join({w[i]});
    }
    return out;
}

static Column typed(int16_t type, int32_t len) {
    Column c;
    c.type = type;
    c.len = len;
    return c;
}

// The type of an expression the runtime cannot tell: the widest of the character types, which
// holds any value's text.
static const Column kWidest = typed(ESQL_LVARCHAR, 32739);
static const Column kFloatingDecimal = typed(ESQL_DECIMAL, (32 << 8) | 255);

static bool isCharKind(int t) {
    return t == ESQL_CHAR || t == ESQL_NCHAR || t == ESQL_VARCHAR || t == ESQL_NVARCHAR || t == ESQL_LVARCHAR;
}

// Integer kinds by width (0 for others).
static int integerRank(int t) {
    switch (t) {
    case ESQL_SMALLINT: return 1;
    case ESQL_INTEGER: case ESQL_SERIAL: return 2;
    case ESQL_INT8: case ESQL_SERIAL8: return 3;
    case ESQL_BIGINT: case ESQL_BIGSERIAL: return 4;
    default: return 0;
    }
}

static bool isNumberKind(int t) {
    return integerRank(t) > 0 || t == ESQL_DECIMAL || t == ESQL_MONEY || t == ESQL_FLOAT || t == ESQL_SMALLFLOAT;
}

// Digits before the point and scale of a number type; false for a floating one.
static bool fixedDigits(const Column& c, int& whole, int& scale) {
    static const int digits[] = {0, 5, 10, 19, 19};
    if (integerRank(c.type) > 0) {
        whole = digits[integerRank(c.type)];
        scale = 0;
        return true;
    }
    if ((c.type == ESQL_DECIMAL || c.type == ESQL_MONEY) && (c.len & 0xff) != 255) {
        scale = c.len & 0xff;
        whole = (c.len >> 8) - scale;
        return true;
    }
    return false;
}

// The type that holds the values of both: the longer character type, the wider number; two
// kinds the runtime cannot join give the widest character type.
static Column mergeTypes(const Column& a, const Column& b) {
    if (a.type == ESQL_NULL)
        return b;
    if (b.type == ESQL_NULL || (a.type == b.type && a.len == b.len))
        return a;
    if (a.type == ESQL_TEXT || b.type == ESQL_TEXT || a.type == ESQL_BYTE || b.type == ESQL_BYTE)
        return a.type == b.type ? a : kWidest;
    if (isCharKind(a.type) && isCharKind(b.type)) {
        int len = a.len > b.len ? a.len : b.len;
        bool national = (a.type == ESQL_NCHAR || a.type == ESQL_NVARCHAR) && (b.type == ESQL_NCHAR || b.type == ESQL_NVARCHAR);
        if (a.type == ESQL_LVARCHAR || b.type == ESQL_LVARCHAR || len > 255)
            return typed(ESQL_LVARCHAR, len);
        if (a.type == ESQL_VARCHAR || b.type == ESQL_VARCHAR || a.type == ESQL_NVARCHAR || b.type == ESQL_NVARCHAR)
            return typed(national ? ESQL_NVARCHAR : ESQL_VARCHAR, len);
        return typed(national ? ESQL_NCHAR : ESQL_CHAR, len);
    }
    if (isNumberKind(a.type) && isNumberKind(b.type)) {
        if (a.type == ESQL_FLOAT || b.type == ESQL_FLOAT || a.type == ESQL_SMALLFLOAT || b.type == ESQL_SMALLFLOAT)
            return typed(ESQL_FLOAT, 8);
        if (integerRank(a.type) > 0 && integerRank(b.type) > 0)
            return integerRank(a.type) >= integerRank(b.type) ? a : b;
        int wa, sa, wb, sb;
        if (!fixedDigits(a, wa, sa) || !fixedDigits(b, wb, sb))
            return kFloatingDecimal;
        int whole = wa > wb ? wa : wb, scale = sa > sb ? sa : sb;
        if (whole + scale > 32)
            return kFloatingDecimal;
        return typed(a.type == ESQL_MONEY && b.type == ESQL_MONEY ? ESQL_MONEY : ESQL_DECIMAL, ((whole + scale) << 8) | scale);
    }
    return kWidest;
}

static std::vector<Column> queryTypes(sqlite3* db, const std::vector<Token>& w, size_t first, size_t end);

static Column expressionType(sqlite3* db, const std::vector<Token>& e, const std::vector<std::string>& tables);

// The type of an operand of arithmetic: a decimal literal (handed over as its text) is a DECIMAL of
// its digits, a NULL of no type.
static ArithType operandType(sqlite3* db, const std::vector<Token>& e, const std::vector<std::string>& tables) {
    ArithType t;
    if (e.size() == 1 && e[0].kind == tkString && zrnPlatform::isDecimalNumberText(e[0].text.data(), e[0].text.size()) &&
        e[0].text.find_first_of("eE") == std::string::npos) {
        const std::string& n = e[0].text;
        const size_t point = n.find('.');
        const int scale = point == std::string::npos ? 0 : (int)(n.size() - point - 1);
        int whole = 0;
        bool lead = true;
        for (size_t i = 0; i < n.size() && i < point; ++i) {
            lead = lead && (n[i] < '1' || n[i] > '9');
            whole += !lead && n[i] >= '0' && n[i] <= '9';
        }
        const int precision = std::max(1, whole + scale);
        t.type = ESQL_DECIMAL;
        t.len = precision > 32 ? kFloatingDecimal.len : (precision << 8) | scale;
        return t;
    }
    const Column c = expressionType(db, e, tables);
    t.type = c.type;
    t.len = c.len;
    return t;
}

// The values an INSERT or UPDATE gives its DATETIME and INTERVAL columns, where they are of another
// qualifier or a DATE: converted as the column takes such a value (esql_fit with the value's type);
// a DATETIME given to a DATE column as DATE(x) converts it (esql_date).
static void typedAssignments(sqlite3* db, std::vector<Token>& toks) {
    std::vector<size_t> s;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != tkSpace)
            s.push_back(i);
    }
    const bool insert = s.size() > 3 && isWord(toks[s[0]], "INSERT") && isWord(toks[s[1]], "INTO");
    const bool update = s.size() > 3 && isWord(toks[s[0]], "UPDATE") && isWord(toks[s[2]], "SET");
    if (!insert && !update)
        return;
    const std::string table = toks[s[insert ? 2 : 1]].text;
    const std::map<std::string, Column> columns = tableColumns(db, table);
    struct Target {
        size_t first, last;  // the value's first and last solid token
        std::string column;
    };
    std::vector<Target> targets;
    std::vector<std::string> tables = statementTables(meaningful(toks));
    // The values of a list whose opening parenthesis is the solid token k, or of the assignments
    // "column = value" from it up to a WHERE.
    auto values = [&](size_t k, bool assignments, const std::vector<std::string>& names) {
        int depth = 0;
        size_t from = assignments ? k : k + 1, item = 0;
        for (size_t j = from; j <= s.size(); ++j) {
            const Token* t = j < s.size() ? &toks[s[j]] : nullptr;
            const std::string punct = t && t->kind == tkOther ? t->text : std::string();
            if (punct == "(" || (punct == ")" && depth > 0)) {
                depth += punct == "(" ? 1 : -1;
                continue;
            }
            const bool end = !t || (depth == 0 && (punct == ")" || (assignments && isWord(*t, "WHERE"))));
            if (!end && !(depth == 0 && punct == ","))
                continue;
            size_t first = from;
            std::string name = item < names.size() ? names[item] : std::string();
            if (assignments && first + 1 < j && toks[s[first + 1]].text == "=") {
                name = lower(toks[s[first]].text);
                first += 2;
            }
            if (first < j)
                targets.push_back({s[first], s[j - 1], name});
            ++item;
            from = j + 1;
            if (end)
                return;
        }
    };
    // The names of a list whose opening parenthesis is the solid token k; k ends past its close.
    auto columnNames = [&](size_t& k) {
        std::vector<std::string> list;
        for (++k; k < s.size() && toks[s[k]].text != ")"; ++k) {
            if (toks[s[k]].kind == tkWord || toks[s[k]].kind == tkQuoted)
                list.push_back(lower(toks[s[k]].text));
        }
        ++k;
        return list;
    };
    // The items of a query whose SELECT is the solid token k, for the columns named.
    auto selected = [&](size_t k, const std::vector<std::string>& names) {
        tables = statementTables(meaningful(std::vector<Token>(toks.begin() + (long)s[k], toks.end())));
        const std::vector<ItemSpan> items = selectItemSpans(toks, s[k]);
        for (size_t n = 0; n < items.size() && n < names.size(); ++n)
            targets.push_back({items[n].first, items[n].last, names[n]});
    };
    size_t k = 3;
    if (update && toks[s[k]].text == "(") {
        // SET (a, b) = (x, y) or = (SELECT x, y ...)
        const std::vector<std::string> list = columnNames(k);
        if (k + 2 < s.size() && toks[s[k]].text == "=" && toks[s[k + 1]].text == "(" && isWord(toks[s[k + 2]], "SELECT"))
            selected(k + 2, list);
        else if (k + 1 < s.size() && toks[s[k]].text == "=" && toks[s[k + 1]].text == "(")
            values(k + 1, false, list);
    } else if (update) {
        values(k, true, {});
    } else {
        const std::vector<std::string> list = toks[s[k]].text == "(" ? columnNames(k) : tableColumnOrder(db, table);
        if (k + 1 < s.size() && isWord(toks[s[k]], "VALUES") && toks[s[k + 1]].text == "(")
            values(k + 1, false, list);
        else if (k < s.size() && isWord(toks[s[k]], "SELECT"))
            selected(k, list);
    }
    for (size_t n = targets.size(); n-- > 0;) {
        const Target& t = targets[n];
        const auto column = columns.find(t.column);
        if (column == columns.end() || (column->second.type != ESQL_DATETIME && column->second.type != ESQL_INTERVAL &&
                                        column->second.type != ESQL_DATE))
            continue;
        const Column& c = column->second;
        const ArithType from =
            operandType(db, meaningful(std::vector<Token>(toks.begin() + (long)t.first, toks.begin() + (long)t.last + 1)), tables);
        // A DATETIME goes into a DATE column as DATE(x) makes it.
        if (c.type == ESQL_DATE) {
            if (from.type == ESQL_DATETIME) {
                toks.insert(toks.begin() + (long)t.last + 1, Token{tkOther, ", '')"});
                toks.insert(toks.begin() + (long)t.first, Token{tkOther, "esql_date("});
            }
            continue;
        }
        if ((from.type != ESQL_DATETIME && from.type != ESQL_INTERVAL && from.type != ESQL_DATE) ||
            (from.type == c.type && from.len == c.len))
            continue;
        toks.insert(toks.begin() + (long)t.last + 1,
                    Token{tkOther, ", " + std::to_string(c.type) + ", " + std::to_string(c.len) + ", " +
                                       quote(c.name, '\'') + ", '" + std::to_string(from.type) + ":" +
                                       std::to_string(from.len) + "')"});
        toks.insert(toks.begin() + (long)t.first, Token{tkOther, "esql_fit("});
    }
}

// The argument of an aggregate call whose "(" is the solid token open of s, without DISTINCT or ALL.
static std::vector<Token> aggregateArgument(const std::vector<Token>& toks, const std::vector<size_t>& s, size_t open) {
    std::vector<Token> arg;
    int depth = 0;
    for (size_t j = open; j < s.size(); ++j) {
        const Token& t = toks[s[j]];
        if (t.kind == tkOther && t.text == "(" && depth++ == 0)
            continue;
        if (t.kind == tkOther && t.text == ")" && --depth == 0)
            break;
        if (arg.empty() && depth == 1 && (isWord(t, "DISTINCT") || isWord(t, "ALL")))
            continue;
        arg.push_back(t);
    }
    return arg;
}

// SUM and AVG of a FLOAT or SMALLFLOAT add doubles (esql_fsum, esql_favg).
static void floatTotals(sqlite3* db, std::vector<Token>& toks) {
    std::vector<size_t> s;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != tkSpace)
            s.push_back(i);
    }
    std::vector<std::string> tables;
    bool tablesRead = false;
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        const bool sum = isWord(toks[s[k]], "SUM");
        if ((!sum && !isWord(toks[s[k]], "AVG")) || toks[s[k + 1]].text != "(" || (k > 0 && toks[s[k - 1]].text == "."))
            continue;
        if (!tablesRead) {
            tables = statementTables(meaningful(toks));
            tablesRead = true;
        }
        const int16_t type = (int16_t)(operandType(db, aggregateArgument(toks, s, k + 1), tables).type & 0xff);
        if (type == ESQL_FLOAT || type == ESQL_SMALLFLOAT)
            toks[s[k]].text = sum ? "esql_fsum" : "esql_favg";
    }
}

// The calls of arithmetic with the types of their operands (esql_arith(a, '+|type:len|type:len', b)),
// so that dates and times compute as such, DATE(x) with the type of x (esql_date(x, 'type:len')), a
// cast to DATETIME or INTERVAL with the type of x (esql_fit(x, type, len, '', 'type:len')), and the
// values an INSERT or UPDATE gives DATETIME and INTERVAL columns (typedAssignments).
std::string typedArithmetic(sqlite3* db, const std::string& sql) {
    std::vector<Token> toks = tokenize(sql);
    typedAssignments(db, toks);
    floatTotals(db, toks);
    const std::string assigned = join(toks);
    if (assigned.find("esql_arith") == std::string::npos && assigned.find("esql_date") == std::string::npos &&
        assigned.find("esql_fit") == std::string::npos)
        return assigned;
    toks = tokenize(assigned);
    std::vector<size_t> s;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind != tkSpace)
            s.push_back(i);
    }
    const std::vector<std::string> tables = statementTables(meaningful(toks));
    for (size_t k = 0; k + 1 < s.size(); ++k) {
        const bool date = toks[s[k]].kind == tkWord && toks[s[k]].text == "esql_date";
        const bool fit = toks[s[k]].kind == tkWord && toks[s[k]].text == "esql_fit";
        if ((!date && !fit && (toks[s[k]].kind != tkWord || toks[s[k]].text != "esql_arith")) ||
            toks[s[k + 1]].text != "(")
            continue;
        std::vector<std::vector<Token>> args(1);
        std::vector<size_t> at(1, 0);
        int depth = 0;
        for (size_t j = k + 1; j < s.size(); ++j) {
            const Token& t = toks[s[j]];
            const bool punct = t.kind == tkOther;
            if (punct && t.text == "(" && depth++ == 0)
                continue;
            if (punct && t.text == ")" && --depth == 0)
                break;
            if (punct && t.text == "," && depth == 1) {
                args.emplace_back();
                at.push_back(0);
                continue;
            }
            if (args.back().empty())
                at.back() = s[j];
            args.back().push_back(t);
        }
        // The argument that names the type of the first: DATE(x)'s second, a cast's fifth when empty.
        const size_t named = date ? 1 : 4;
        if ((date || fit) && args.size() == named + 1 && args[named].size() == 1 && args[named][0].kind == tkString) {
            if (fit && !args[named][0].text.empty())
                continue;
            const ArithType t = operandType(db, args[0], tables);
            toks[at[named]].text = std::to_string(t.type) + ":" + std::to_string(t.len);
            continue;
        }
        if (fit)
            continue;
        if (args.size() != 3 || args[1].size() != 1 || args[1][0].kind != tkString || args[1][0].text.empty())
            continue;
        toks[at[1]].text = arithmeticSpec(args[1][0].text[0], operandType(db, args[0], tables),
                                          operandType(db, args[2], tables));
    }
    return join(toks);
}

// The type of an expression of a select list, from the statement alone, never from a row.
static Column expressionType(sqlite3* db, const std::vector<Token>& e, const std::vector<std::string>& tables) {
    if (e.empty())
        return kWidest;
    if (e.size() == 1 && e[0].kind == tkNumber) {
        if (e[0].text.find_first_of(".eE") != std::string::npos)
            return kFloatingDecimal;
        long long v = strtoll(e[0].text.c_str(), nullptr, 10);
        return v <= 2147483647 && v >= -2147483647 ? typed(ESQL_INTEGER, 4) : kFloatingDecimal;
    }
    if (e.size() == 1 && e[0].kind == tkString)
        return typed(ESQL_CHAR, e[0].text.empty() ? 1 : (int32_t)e[0].text.size());
    if (e.size() == 1 && isWord(e[0], "NULL"))
        return typed(ESQL_NULL, 0);
    // A column, plain or with its table: the column's type.
    if ((e.size() == 1 || (e.size() == 3 && e[1].text == ".")) && (e.back().kind == tkWord || e.back().kind == tkQuoted) &&
        !isSqlKeyword(e.back())) {
        for (const std::string& t : tables) {
            auto cols = tableColumns(db, t);
            auto it = cols.find(lower(e.back().text));
            if (it != cols.end())
                return it->second;
        }
        return kWidest;
    }
    // The pieces at the outer level: operators, and where each parenthesis closes.
    std::vector<size_t> close(e.size(), e.size());
    std::vector<size_t> open;
    bool concatenation = false, arithmetic = false, other = false;
    int cases = 0;  // CASE ... END nesting
    for (size_t i = 0; i < e.size(); ++i) {
        if (open.empty() && isWord(e[i], "CASE")) {
            ++cases;
        } else if (open.empty() && isWord(e[i], "END") && cases > 0) {
            --cases;
        } else if (cases > 0 && !(e[i].kind == tkOther && (e[i].text == "(" || e[i].text == ")"))) {
            continue;
        } else if (e[i].kind == tkOther && e[i].text == "(") {
            open.push_back(i);
        } else if (e[i].kind == tkOther && e[i].text == ")") {
            if (open.empty())
                return kWidest;
            close[open.back()] = i;
            open.pop_back();
        } else if (open.empty() && e[i].kind == tkOther) {
            if (e[i].text == "|" && i + 1 < e.size() && e[i + 1].text == "|")
                concatenation = true;
            else if (e[i].text == "+" || e[i].text == "-" || e[i].text == "*" || e[i].text == "/")
                arithmetic = true;
            else if (e[i].text != "|" && e[i].text != "." && e[i].text != "?")
                other = true;
        }
    }
    if (!open.empty())
        return kWidest;
    if (concatenation) {
        // The operands' lengths added up; an operand of no character type may be any length.
        int64_t len = 0;
        bool wide = false;
        size_t from = 0;
        for (size_t i = 0; i <= e.size(); ++i) {
            if (i < e.size() && e[i].kind == tkOther && e[i].text == "(") {
                i = close[i];
                continue;
            }
            if (i < e.size() && !(e[i].text == "|" && i + 1 < e.size() && e[i + 1].text == "|"))
                continue;
            Column c = expressionType(db, std::vector<Token>(e.begin() + (long)from, e.begin() + (long)i), tables);
            if (isCharKind(c.type))
                len += c.len;
            else
                wide = wide || c.type != ESQL_NULL;
            from = i + 2;
            ++i;
        }
        if (wide || len > kWidest.len)
            return kWidest;
        return len > 255 ? typed(ESQL_LVARCHAR, (int32_t)len) : typed(ESQL_VARCHAR, (int32_t)(len ? len : 1));
    }
    if (arithmetic || other)
        return arithmetic && !other ? kFloatingDecimal : kWidest;
    // One parenthesised expression or scalar subquery.
    if (e[0].text == "(" && close[0] == e.size() - 1) {
        if (e.size() > 2 && isWord(e[1], "SELECT")) {
            std::vector<Column> inner = queryTypes(db, e, 1, e.size() - 1);
            return inner.size() == 1 ? inner[0] : kWidest;
        }
        return expressionType(db, std::vector<Token>(e.begin() + 1, e.end() - 1), tables);
    }
    // CASE: the type that holds every result.
    if (isWord(e[0], "CASE") && isWord(e.back(), "END")) {
        Column c = typed(ESQL_NULL, 0);
        bool any = false;
        int depth = 0;
        size_t from = 0;
        for (size_t i = 1; i < e.size(); ++i) {
            if (e[i].text == "(")
                i = close[i];
            else if (isWord(e[i], "CASE"))
                ++depth;
            else if (isWord(e[i], "END") && depth > 0)
                --depth;
            else if (depth == 0 && (isWord(e[i], "WHEN") || isWord(e[i], "ELSE") || isWord(e[i], "END"))) {
                if (from > 0) {
                    c = mergeTypes(c, expressionType(db, std::vector<Token>(e.begin() + (long)from, e.begin() + (long)i), tables));
                    any = true;
                }
                from = isWord(e[i], "ELSE") ? i + 1 : 0;
            } else if (depth == 0 && isWord(e[i], "THEN")) {
                from = i + 1;
            }
        }
        return any ? c : kWidest;
    }
    // A call of a function.
    if (e.size() >= 3 && e[0].kind == tkWord && e[1].text == "(" && close[1] == e.size() - 1) {
        std::string f = upper(e[0].text);
        std::vector<std::vector<Token>> args(1);
        for (size_t i = 2; i + 1 < e.size(); ++i) {
            if (e[i].text == "," ) {
                args.emplace_back();
                continue;
            }
            size_t to = e[i].text == "(" ? close[i] : i;
            for (; i <= to; ++i)
                args.back().push_back(e[i]);
            --i;
        }
        if (f == "LENGTH" || f == "CHAR_LENGTH" || f == "CHARACTER_LENGTH" || f == "OCTET_LENGTH" || f == "COUNT")
            return typed(ESQL_INTEGER, 4);
        if (f == "ABS" || f == "MOD" || f == "ROUND" || f == "TRUNC" || f == "POW") {
            // Of a FLOAT or SMALLFLOAT: a FLOAT, as the value may lie past a decimal's range.
            const int16_t first = (int16_t)(expressionType(db, args[0], tables).type & 0xff);
            return first == ESQL_FLOAT || first == ESQL_SMALLFLOAT ? typed(ESQL_FLOAT, 8) : kFloatingDecimal;
        }
        if (f == "SUM" || f == "AVG") {
            // Of a FLOAT or SMALLFLOAT: a FLOAT, as the server adds doubles.
            std::vector<Token>& a = args[0];
            if (!a.empty() && (isWord(a[0], "DISTINCT") || isWord(a[0], "ALL")))
                a.erase(a.begin());
            const int16_t first = (int16_t)(expressionType(db, a, tables).type & 0xff);
            return first == ESQL_FLOAT || first == ESQL_SMALLFLOAT ? typed(ESQL_FLOAT, 8) : kFloatingDecimal;
        }
        if (f == "ESQL_FSUM" || f == "ESQL_FAVG")
            return typed(ESQL_FLOAT, 8);
        if (f == "ESQL_NUM")
            return kFloatingDecimal;
        if (f == "ESQL_ARITH" && args.size() == 3 && args[1].size() == 1 && args[1][0].kind == tkString) {
            const ArithType t = arithmeticType(args[1][0].text.empty() ? '+' : args[1][0].text[0],
                                               operandType(db, args[0], tables), operandType(db, args[2], tables));
            return t.type == ESQL_NULL ? kWidest : typed(t.type, t.len);
        }
        if ((f == "ESQL_FIT_DECIMAL" || f == "ESQL_CAST_MONEY") && args.size() == 3 && args[1].size() == 1 &&
            args[2].size() == 1)
            return typed(f == "ESQL_CAST_MONEY" ? ESQL_MONEY : ESQL_DECIMAL,
                         (atoi(args[1][0].text.c_str()) << 8) | atoi(args[2][0].text.c_str()));
        if (f == "ESQL_TODAY" || f == "ESQL_DATE")
            return typed(ESQL_DATE, 4);
        if (f == "ESQL_CURRENT" && args.size() == 2 && args[1].size() == 1 && args[1][0].kind == tkString)
            return columnOfType(args[1][0].text);
        if (f == "ESQL_TYPED" && args.size() == 2 && args[1].size() == 1 && args[1][0].kind == tkString)
            return columnOfType(args[1][0].text);
        if (f == "CAST") {
            // The AS of this cast, not of one inside its operand.
            for (size_t i = 2; i + 1 < e.size(); i = e[i].kind == tkOther && e[i].text == "(" ? close[i] + 1 : i + 1) {
                if (isWord(e[i], "AS"))
                    return columnOfType(joinWords(e, i + 1, e.size() - 1));
            }
            return kWidest;
        }
        // Of the argument's type: MIN, MAX, and the functions that change no length.
        if ((f == "MIN" || f == "MAX" || f == "UPPER" || f == "LOWER" || f == "TRIM" || f == "LTRIM" || f == "RTRIM") &&
            args.size() == 1) {
            std::vector<Token>& a = args[0];
            if (!a.empty() && (isWord(a[0], "DISTINCT") || isWord(a[0], "ALL")))
                a.erase(a.begin());
            Column c = expressionType(db, a, tables);
            return f == "MIN" || f == "MAX" || isCharKind(c.type) ? c : kWidest;
        }
        if (f == "NVL" || f == "COALESCE") {
            Column c = typed(ESQL_NULL, 0);
            for (const std::vector<Token>& a : args)
                c = mergeTypes(c, expressionType(db, a, tables));
            return c.type == ESQL_NULL ? kWidest : c;
        }
    }
    return kWidest;
}

// Splits a query at its set operators (UNION [ALL], INTERSECT, EXCEPT) into its SELECTs, and
// leaves out an ORDER BY or LIMIT at its end: [first, end) ranges of w.
static std::vector<std::pair<size_t, size_t>> queryBranches(const std::vector<Token>& w, size_t first, size_t end) {
    std::vector<std::pair<size_t, size_t>> out;
    int depth = 0;
    size_t from = first;
    for (size_t i = first; i < end; ++i) {
        if (w[i].text == "(") {
            ++depth;
        } else if (w[i].text == ")") {
            --depth;
        } else if (depth == 0 && (isWord(w[i], "UNION") || isWord(w[i], "INTERSECT") || isWord(w[i], "EXCEPT"))) {
            out.emplace_back(from, i);
            from = i + 1;
            if (from < end && (isWord(w[from], "ALL") || isWord(w[from], "DISTINCT")))
                ++from;
        } else if (depth == 0 && (isWord(w[i], "ORDER") || isWord(w[i], "LIMIT"))) {
            end = i;
            break;
        }
    }
    out.emplace_back(from, end);
    return out;
}

// The types of a query's columns, each the type that holds every branch's value.
static std::vector<Column> queryTypes(sqlite3* db, const std::vector<Token>& w, size_t first, size_t end) {
    std::vector<Column> out;
    bool firstBranch = true;
    for (const auto& b : queryBranches(w, first, end)) {
        std::vector<Token> branch(w.begin() + (long)b.first, w.begin() + (long)b.second);
        std::vector<ItemSpan> spans = selectItemSpans(branch, 0);
        std::vector<std::string> tables = statementTables(branch);
        sqlite3_stmt* st = nullptr;
        std::string sql = joinWords(branch, 0, branch.size());
        if (branch.empty() || !isWord(branch[0], "SELECT") ||
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK || !st) {
            sqlite3_finalize(st);
            return std::vector<Column>(out.size(), kWidest);
        }
        size_t n = (size_t)sqlite3_column_count(st);
        if (!firstBranch && n != out.size()) {
            sqlite3_finalize(st);
            return std::vector<Column>(out.size(), kWidest);
        }
        for (size_t i = 0; i < n; ++i) {
            const char* decl = sqlite3_column_decltype(st, (int)i);
            Column c = decl ? columnOfType(decl)
                       : spans.size() == n
                           ? expressionType(db, std::vector<Token>(branch.begin() + (long)spans[i].first,
                                                                   branch.begin() + (long)spans[i].last + 1), tables)
                           : kWidest;
            if (firstBranch)
                out.push_back(c);
            else
                out[i] = mergeTypes(out[i], c);
        }
        sqlite3_finalize(st);
        firstBranch = false;
    }
    return out;
}

void describe(Conn* c, Statement* s) {
    s->out.clear();
    s->in.clear();
    if (!s->st)
        return;
    int n = sqlite3_column_count(s->st);
    std::vector<Token> w = meaningful(tokenize(s->sql));
    std::vector<Column> types;
    if (n > 0 && !w.empty() && isWord(w[0], "SELECT"))
        types = queryTypes(c->db, w, 0, w.size());
    for (int i = 0; i < n; ++i) {
        Column col;
        const char* decl = sqlite3_column_decltype(s->st, i);
        // A column is described from the statement, never from a row.
        if ((size_t)n == types.size())
            col = types[(size_t)i];
        else
            col = decl ? columnOfType(decl) : kWidest;
        if (col.type == ESQL_NULL)
            col = typed(ESQL_VARCHAR, 255);
        const char* name = sqlite3_column_name(s->st, i);
        // Names not quoted were folded to lower case; quoted ones (DELIMIDENT) keep their case.
        col.name = name ? (delimIdent() ? std::string(name) : lower(name)) : "";
        s->out.push_back(col);
    }
    int markers = sqlite3_bind_parameter_count(s->st);
    s->in.assign((size_t)markers, Column());
    describeMarkers(c->db, s->sql, s->in);
}

esql_area* makeArea(const std::vector<Column>& cols, bool named) {
    size_t names = 0;
    for (const Column& c : cols)
        names += (named ? c.name.size() : 0) + 1;
    size_t bytes = sizeof(esql_area) + cols.size() * sizeof(esql_item) + names;
    char* block = static_cast<char*>(calloc(1, bytes));
    if (!block)
        return nullptr;
    esql_area* area = reinterpret_cast<esql_area*>(block);
    area->count = (int16_t)cols.size();
    area->items = reinterpret_cast<esql_item*>(block + sizeof(esql_area));
    char* name = block + sizeof(esql_area) + cols.size() * sizeof(esql_item);
    for (size_t i = 0; i < cols.size(); ++i) {
        esql_item& it = area->items[i];
        it.type = cols[i].type;
        it.len = cols[i].len;
        it.name = name;
        size_t n = named ? cols[i].name.size() : 0;
        memcpy(name, cols[i].name.c_str(), n);
        name[n] = '\0';
        name += n + 1;
    }
    return area;
}

}  // namespace esql
