/*
 * Works out the result columns (names and types) of a SELECT text without running it, following
 * the server's rules for how types combine. `describeQuery` builds a `Describer` over the query's
 * tokens. `Describer::query` splits off WITH and the set-operation branches, and `branch` reads
 * each select list into `Node` trees through `primary`, `unary`, `term` and `expression`. Each
 * branch builds a statement from its column names and passes it to the `declared` callback to
 * learn their declared types. `typeOf` and `call` then fold those types up each tree, and `unite`
 * merges the branches column by column. A refusal is kept in `error` as a server message and
 * handed back as the result.
 */
#include "platform/oci/OciTypes.h"
#include "platform/oci/oci.h"
#include "platform/SqlOperands.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

namespace ociStandIn {

namespace {

constexpr uint32_t kLongestText = 4000;  // bytes of a VARCHAR2
// Fractional-second precision given to the widest date-time and interval types, and to date-time
// literals.
constexpr uint16_t kFinestFraction = 9;

// A type as the rules see it: unknown (the text does not tell), NULL (fits any type) or known.
struct Type {
    // A default-built Type is unknown, which is what the rules below return whenever they cannot
    // tell a type.
    enum State { unknown, null, known } state = unknown;
    // Meaningful only when state is known; for unknown and NULL it stays default-built.
    ColumnType t;

    static Type of(const ColumnType& c) {
        Type x;
        x.state = known;
        x.t = c;
        return x;
    }
    static Type none() {
        Type x;
        x.state = null;
        return x;
    }
};

// The NUMBER used whenever no narrower or binary number type applies, e.g. for COUNT or for
// numbers written as plain literals.
const ColumnType kNumber{SQLT_NUM, 22, 0, -127, SQLCS_IMPLICIT};

// Size 0 asks for the longest; larger sizes are clamped. NCHAR doubles the limit, so size 5000
// becomes 4000 in the implicit form but stays 5000 as NCHAR.
ColumnType varchar2(uint32_t size, uint8_t form) {
    const uint32_t longest = form == SQLCS_NCHAR ? 2 * kLongestText : kLongestText;
    return {SQLT_CHR, size == 0 ? longest : std::min(size, longest), 0, 0, form};
}

// DATE is always 7 bytes with precision 0, whatever precision is passed; TIMESTAMP WITH TIME ZONE
// is 13 bytes; the other timestamps are 11.
ColumnType dateTime(uint16_t code, uint16_t precision) {
    return {code, code == SQLT_DAT ? 7u : code == SQLT_TIMESTAMP_TZ ? 13u : 11u, code == SQLT_DAT ? (uint16_t)0 : precision,
            0, SQLCS_IMPLICIT};
}

// Kinds of types that can meet in a union or an operation; any code outside the switch below falls
// into `other`.
enum class Family { chars, number, dateTime, raw, yearMonth, daySecond, other };

Family familyOf(const ColumnType& t) {
    switch (t.code) {
    case SQLT_CHR: case SQLT_AFC: case SQLT_CLOB: case SQLT_LNG: return Family::chars;
    case SQLT_NUM: case SQLT_IBFLOAT: case SQLT_IBDOUBLE: return Family::number;
    case SQLT_DAT: case SQLT_TIMESTAMP: case SQLT_TIMESTAMP_TZ: case SQLT_TIMESTAMP_LTZ: return Family::dateTime;
    case SQLT_BIN: case SQLT_BLOB: case SQLT_LBI: return Family::raw;
    case SQLT_INTERVAL_YM: return Family::yearMonth;
    case SQLT_INTERVAL_DS: return Family::daySecond;
    default: return Family::other;
    }
}

// False for unknown and NULL types, so a NULL operand never counts as being of any kind.
bool isFamily(const Type& x, Family f) {
    return x.state == Type::known && familyOf(x.t) == f;
}

// The server's name of a type in its messages.
const char* typeName(const ColumnType& t) {
    switch (familyOf(t)) {
    case Family::chars: return t.code == SQLT_CLOB ? "CLOB" : "CHAR";
    case Family::number: return "NUMBER";
    case Family::dateTime: return t.code == SQLT_DAT ? "DATE" : "TIMESTAMP";
    case Family::raw: return t.code == SQLT_BLOB ? "BLOB" : "BINARY";
    case Family::yearMonth: return "INTERVAL YEAR TO MONTH";
    case Family::daySecond: return "INTERVAL DAY TO SECOND";
    default: return "-";
    }
}

// The widest type of a type's kind: what a value of that kind the text does not tell may need.
ColumnType widest(const ColumnType& t) {
    // CLOB and LONG are already unbounded and come back as they are. Other text widens to the
    // longest VARCHAR2 in its form, and DATE becomes TIMESTAMP(9).
    switch (familyOf(t)) {
    case Family::chars: return t.code == SQLT_CLOB || t.code == SQLT_LNG ? t : varchar2(0, t.charsetForm);
    case Family::number: return t.code == SQLT_IBDOUBLE ? t : kNumber;
    case Family::dateTime:
        return dateTime(t.code == SQLT_DAT ? (uint16_t)SQLT_TIMESTAMP : t.code, kFinestFraction);
    case Family::raw: return t.code == SQLT_BIN ? ColumnType{SQLT_BIN, 2000, 0, 0, SQLCS_IMPLICIT} : t;
    case Family::yearMonth: return {SQLT_INTERVAL_YM, 5, kFinestFraction, 0, SQLCS_IMPLICIT};
    case Family::daySecond: return {SQLT_INTERVAL_DS, 11, kFinestFraction, (int8_t)kFinestFraction, SQLCS_IMPLICIT};
    default: return t;
    }
}

// The number type of an operation on two operands: a binary double or float when one is, else NUMBER.
ColumnType numeric(const Type& a, const Type& b) {
    // Binary double is checked before binary float across both operands, so (float, double) yields
    // double in either order; unknown and NULL operands are skipped.
    for (uint16_t code : {(uint16_t)SQLT_IBDOUBLE, (uint16_t)SQLT_IBFLOAT})
        for (const Type* x : {&a, &b})
            if (x->state == Type::known && x->t.code == code)
                return x->t;
    return kNumber;
}

// The type that holds the values of both (branches of a set operation, results of a CASE); false
// when their kinds do not meet.
bool unite(const Type& a, const Type& b, Type& out) {
    // NULL gives way to the other side, and two NULLs stay NULL. Two unknowns stay unknown. An
    // unknown beside a known type yields the widest of the known kind, since the unknown side may
    // hold anything of that kind.
    if (a.state == Type::null || b.state == Type::null) {
        out = a.state == Type::null ? b : a;
        return true;
    }
    if (a.state == Type::unknown || b.state == Type::unknown) {
        out = a.state == Type::unknown && b.state == Type::unknown ? a
                                                                     : Type::of(widest(a.state == Type::known ? a.t : b.t));
        return true;
    }
    const ColumnType &x = a.t, &y = b.t;
    const Family f = familyOf(x);
    if (f != familyOf(y))
        return false;
    // The larger charset form wins, so an NCHAR side makes the merged text NCHAR.
    const uint8_t form = std::max(x.charsetForm, y.charsetForm);
    ColumnType u = x;
    switch (f) {
    case Family::chars:
        if (x.code == SQLT_CLOB || y.code == SQLT_CLOB)
            u = {SQLT_CLOB, 4000, 0, 0, form};
        else if (x.code == SQLT_LNG || y.code == SQLT_LNG)
            u = {SQLT_LNG, 0, 0, 0, form};
        else if (!(x.code == SQLT_AFC && y.code == SQLT_AFC && x.size == y.size && x.charsetForm == y.charsetForm))
            u = varchar2(std::max(x.size, y.size), form);
        break;
    case Family::number:
        // Two NUMBERs with the same precision and scale stay as they are; any other pair goes
        // through `numeric`.
        u = x.code == SQLT_NUM && y.code == SQLT_NUM && x.precision == y.precision && x.scale == y.scale
                ? x
                : numeric(a, b);
        break;
    case Family::dateTime: {
        // Ordered so the later code absorbs the earlier one: DATE with TIMESTAMP(3) gives
        // TIMESTAMP(3), and the larger precision of the two is kept.
        static const uint16_t rank[] = {SQLT_DAT, SQLT_TIMESTAMP, SQLT_TIMESTAMP_LTZ, SQLT_TIMESTAMP_TZ};
        auto at = [](uint16_t code) { return std::find(std::begin(rank), std::end(rank), code) - std::begin(rank); };
        u = dateTime(at(x.code) >= at(y.code) ? x.code : y.code, std::max(x.precision, y.precision));
        break;
    }
    case Family::raw:
        // Mixed raw codes become BLOB when one side is a BLOB, else LONG RAW; two of the same code
        // keep it with the larger size.
        if (x.code != y.code)
            u = x.code == SQLT_BLOB || y.code == SQLT_BLOB ? ColumnType{SQLT_BLOB, 4000, 0, 0, SQLCS_IMPLICIT}
                                                             : ColumnType{SQLT_LBI, 0, 0, 0, SQLCS_IMPLICIT};
        else
            u.size = std::max(x.size, y.size);
        break;
    case Family::yearMonth:
    case Family::daySecond:
        u.precision = std::max(x.precision, y.precision);
        u.scale = std::max(x.scale, y.scale);
        break;
    default:
        // Types of no listed kind meet only when their codes match, and then the first is kept.
        if (x.code != y.code)
            return false;
    }
    out = Type::of(u);
    return true;
}

// A piece of an expression as read.
struct Node {
    // `choice` holds only the THEN and ELSE results of a CASE, and `query` holds just the range of
    // a subquery, which is read later by `typeOf`.
    enum Kind { column, literal, null, unary, binary, call, choice, query, other } kind = other;
    std::string text;  // operator, function name, or the column's name as the store reads it
    ColumnType type;   // of a literal or a CAST
    size_t from = 0, to = 0;  // solid range of a subquery
    std::vector<Node> args;
    // Set by `leaves`; `typeOf` reads the column's type at this index, so leaves must number the
    // same tree first.
    size_t leaf = 0;  // the column's place among the branch's column names
};

// Reads the expressions of one select list and types the queries inside them.
class Describer {
public:
    // Holds references to the query's token lists and to the callback, so they must outlive the
    // Describer.
    Describer(const QueryText& q, const DeclaredTypes& declared)
        : t(q.tokens), stored(q.stored), written(q.written), declared(declared), s(solid(q.tokens)) {}

    // The result columns of the query in the solid range [from, to); names when asked. False when
    // the text cannot be read; error holds a refusal.
    bool query(size_t from, size_t to, const std::string& with, std::vector<Type>& types,
               std::vector<std::string>* names);

    size_t count() const { return s.size(); }
    std::string error;

private:
    const std::vector<Token>& t;
    const std::vector<std::string>& stored;
    const std::vector<std::string>& written;
    const DeclaredTypes& declared;
    // Maps each position the parser counts (k, from, to) to an index in t; storedText shows that
    // blanks and comments lie between them.
    std::vector<size_t> s;

    // The solid position that closes the parenthesis opened at k; to when none before it.
    size_t closing(size_t k, size_t to) const {
        // Depth starts at 0, so k must be the opening parenthesis itself; an unbalanced text
        // returns to, which callers treat as failure.
        int depth = 0;
        for (size_t j = k; j < to; ++j) {
            if (isPunct(t, s, j, "("))
                ++depth;
            else if (isPunct(t, s, j, ")") && --depth == 0)
                return j;
        }
        return to;
    }
    // The store's text of the solid range [from, to), blanks and comments kept.
    std::string storedText(size_t from, size_t to) const {
        std::string out;
        // Copies every stored token from the first to the last solid one, including those in
        // between; an empty range yields an empty string.
        for (size_t i = s[from]; from < to && i <= s[to - 1]; ++i)
            out += stored[i];
        return out;
    }
    bool branch(size_t from, size_t to, const std::string& with, std::vector<Type>& types,
                std::vector<std::string>* names);
    bool expression(size_t& k, size_t to, Node& n);
    bool term(size_t& k, size_t to, Node& n);
    using Level = bool (Describer::*)(size_t&, size_t, Node&);
    bool chain(size_t& k, size_t to, Node& n, std::initializer_list<const char*> ops, Level operand);
    bool unary(size_t& k, size_t to, Node& n);
    bool primary(size_t& k, size_t to, Node& n);
    // Succeeds only when one expression spans the whole range, so trailing tokens such as an alias
    // make it fail.
    bool whole(size_t from, size_t to, Node& n) {
        size_t k = from;
        return from < to && expression(k, to, n) && k == to;
    }
    void leaves(Node& n, std::vector<std::string>& names);
    Type typeOf(const Node& n, const std::vector<Type>& columns, const std::string& with);
    Type call(const Node& n, const std::vector<Type>& args);
    // Unites x into u; false with ORA-00932 in error when the two cannot meet.
    bool uniteOrRefuse(Type& u, const Type& x) {
        if (unite(u, x, u))
            return true;
        error = std::string("ORA-00932: inconsistent datatypes: expected ") + typeName(u.t) + " got " + typeName(x.t);
        return false;
    }
};

// The order of the checks matters: NULL, CASE and calls must be recognised before the catch-all
// that reads any other non-keyword word as a column.
bool Describer::primary(size_t& k, size_t to, Node& n) {
    if (k >= to)
        return false;
    const Token& tok = t[s[k]];
    if (tok.kind == Tok::number) {
        n.kind = Node::literal;
        // A number token marked as binary float or double takes that type with 4 or 8 bytes; any
        // other number is the plain NUMBER.
        n.type = tok.literal ? ColumnType{tok.literal, tok.literal == SQLT_IBFLOAT ? 4u : 8u, 0, 0, SQLCS_IMPLICIT} : kNumber;
        ++k;
        return true;
    }
    if (tok.kind == Tok::string) {
        n.kind = Node::literal;
        switch (tok.literal) {
        case 0: {
            // A text literal is a CHAR of its bytes.
            size_t close = tok.text.rfind('\'');
            uint32_t bytes = 0;
            // Counts the bytes between the quotes, skipping one quote of each doubled pair:
            // 'it''s' counts i, t, one quote and s, giving CHAR(4); the empty literal '' still
            // gets CHAR(1).
            for (size_t i = 1; i < close; ++i, ++bytes)
                i += tok.text[i] == '\'';  // a quote inside is doubled
            n.type = {SQLT_AFC, std::max<uint32_t>(bytes, 1), 0, 0, SQLCS_IMPLICIT};
            break;
        }
        // Interval literals take the widest interval of their kind, not a precision read from the
        // text.
        case SQLT_INTERVAL_YM: n.type = widest({SQLT_INTERVAL_YM, 5, 0, 0, 1}); break;
        case SQLT_INTERVAL_DS: n.type = widest({SQLT_INTERVAL_DS, 11, 0, 0, 1}); break;
        default: n.type = dateTime(tok.literal, kFinestFraction); break;
        }
        ++k;
        return true;
    }
    // A marker token becomes a node of kind other, so its type is unknown.
    if (tok.kind == Tok::marker) {
        n.kind = Node::other;
        ++k;
        return true;
    }
    if (isPunct(t, s, k, "(")) {
        size_t close = closing(k, to);
        if (close >= to)
            return false;
        // A parenthesized SELECT or WITH is kept as a range for `typeOf` to describe; any other
        // parenthesized text is read as an expression that becomes this node itself.
        if (isWord(t, s, k + 1, "SELECT") || isWord(t, s, k + 1, "WITH")) {
            n.kind = Node::query;
            n.from = k + 1;
            n.to = close;
        } else if (!whole(k + 1, close, n)) {
            return false;
        }
        k = close + 1;
        return true;
    }
    if (tok.kind == Tok::word && tok.text == "NULL") {
        n.kind = Node::null;
        ++k;
        return true;
    }
    if (tok.kind == Tok::word && tok.text.rfind(std::string(kFitNumber) + "(", 0) == 0) {
        n.kind = Node::literal;  // a number literal of many digits
        n.type = kNumber;
        ++k;
        return true;
    }
    if (tok.kind == Tok::word && tok.text == "CASE") {
        // The results follow THEN and ELSE; the conditions are not read.
        n.kind = Node::choice;
        int depth = 0;
        size_t start = 0;
        bool result = false;
        // Nested parentheses and CASE…END raise the depth, so only this CASE's own keywords split
        // it. In CASE WHEN a THEN 1 ELSE 'x' END, WHEN and THEN close no result, ELSE closes 1,
        // and END closes 'x' and stops. A CASE without END or without any result fails.
        for (size_t j = k + 1; j < to; ++j) {
            const bool open = isPunct(t, s, j, "(") || isWord(t, s, j, "CASE");
            const bool close = isPunct(t, s, j, ")") || isWord(t, s, j, "END");
            if (depth == 0 && (isWord(t, s, j, "WHEN") || isWord(t, s, j, "ELSE") || isWord(t, s, j, "END") ||
                               isWord(t, s, j, "THEN"))) {
                if (result) {
                    n.args.emplace_back();
                    if (!whole(start, j, n.args.back()))
                        return false;
                }
                result = isWord(t, s, j, "THEN") || isWord(t, s, j, "ELSE");
                start = j + 1;
                if (isWord(t, s, j, "END")) {
                    k = j + 1;
                    return !n.args.empty();
                }
                continue;
            }
            depth += open ? 1 : close ? -1 : 0;
            if (depth < 0)
                return false;
        }
        return false;
    }
    if (tok.kind == Tok::word && isPunct(t, s, k + 1, "(")) {
        size_t close = closing(k + 1, to);
        // A keyword followed by a parenthesis is refused rather than read as a function.
        if (close >= to || zrnPlatform::sqlOperands::isKeyword(tok.text))
            return false;
        n.kind = Node::call;
        n.text = tok.text;
        if (tok.text == "CAST") {
            // CAST(value AS type): the type named.
            size_t as = k + 2;
            int depth = 0;
            for (; as < close && !(depth == 0 && isWord(t, s, as, "AS")); ++as)
                depth += isPunct(t, s, as, "(") ? 1 : isPunct(t, s, as, ")") ? -1 : 0;
            std::string type;
            // The type's tokens are joined with no blanks before `columnTypeOf` reads them; the
            // CAST then becomes a literal of that type, and its value is not read.
            for (size_t j = as + 1; j < close; ++j)
                type += t[s[j]].text;
            if (as >= close || !columnTypeOf(type.c_str(), n.type))
                return false;
            n.kind = Node::literal;
        } else {
            size_t start = k + 2;
            int depth = 0;
            for (size_t j = k + 2; j <= close; ++j) {
                // Arguments split at commas outside parentheses. A leading DISTINCT or ALL is
                // dropped, a lone * adds no argument (COUNT(*) has none), and an argument that
                // cannot be read becomes a default node of unknown type without failing the call.
                if (j == close || (depth == 0 && isPunct(t, s, j, ","))) {
                    size_t a = start;
                    if (isWord(t, s, a, "DISTINCT") || isWord(t, s, a, "ALL"))
                        ++a;
                    if (a < j && !(a + 1 == j && isPunct(t, s, a, "*"))) {
                        n.args.emplace_back();
                        if (!whole(a, j, n.args.back()))
                            n.args.back() = Node();
                    }
                    start = j + 1;
                } else if (isPunct(t, s, j, "(")) {
                    ++depth;
                } else if (isPunct(t, s, j, ")")) {
                    --depth;
                }
            }
        }
        k = close + 1;
        // An analytic function's window.
        if (isWord(t, s, k, "OVER") && isPunct(t, s, k + 1, "(")) {
            size_t end = closing(k + 1, to);
            if (end >= to)
                return false;
            k = end + 1;
        }
        return true;
    }
    if ((tok.kind == Tok::word && !zrnPlatform::sqlOperands::isKeyword(tok.text)) || tok.kind == Tok::quoted) {
        n.kind = Node::column;
        n.text = tok.text;
        ++k;
        // Dotted parts are joined, so t.c and s.t.c become one column named as written.
        while (isPunct(t, s, k, ".") && k + 1 < to &&
               (t[s[k + 1]].kind == Tok::word || t[s[k + 1]].kind == Tok::quoted)) {
            n.text += "." + t[s[k + 1]].text;
            k += 2;
        }
        return true;
    }
    return false;
}

bool Describer::unary(size_t& k, size_t to, Node& n) {
    // Signs nest through recursion, so - -x gives a unary node inside another.
    if (isPunct(t, s, k, "-") || isPunct(t, s, k, "+")) {
        n.kind = Node::unary;
        n.text = t[s[k]].text;
        n.args.emplace_back();
        ++k;
        return unary(k, to, n.args.back());
    }
    return primary(k, to, n);
}

// Operators of one precedence, left to right, between operands of the next higher one.
bool Describer::chain(size_t& k, size_t to, Node& n, std::initializer_list<const char*> ops, Level operand) {
    // Operators at one level group from the left: a - b - c becomes (a - b) - c, since each new
    // node takes the tree built so far as its first operand.
    if (!(this->*operand)(k, to, n))
        return false;
    auto atOperator = [&] {
        for (const char* op : ops)
            if (isPunct(t, s, k, op))
                return true;
        return false;
    };
    while (k < to && atOperator()) {
        Node op;
        op.kind = Node::binary;
        op.text = t[s[k]].text;
        op.args.push_back(std::move(n));
        op.args.emplace_back();
        ++k;
        if (!(this->*operand)(k, to, op.args.back()))
            return false;
        n = std::move(op);
    }
    return true;
}

// Here * and / bind tighter than +, - and ||, which share one level.
bool Describer::term(size_t& k, size_t to, Node& n) { return chain(k, to, n, {"*", "/"}, &Describer::unary); }

bool Describer::expression(size_t& k, size_t to, Node& n) {
    return chain(k, to, n, {"+", "-", "||"}, &Describer::term);
}

// Numbers the column names of an expression, outside its subqueries.
void Describer::leaves(Node& n, std::vector<std::string>& names) {
    // Numbered in preorder, through CASE results and call arguments too; subquery nodes have no
    // args, so their columns are not counted here.
    if (n.kind == Node::column) {
        n.leaf = names.size();
        names.push_back(n.text);
    }
    for (Node& a : n.args)
        leaves(a, names);
}

// Functions not listed here give an unknown type. The order matters: MAX and MIN with one argument
// return it before the multi-argument rule below unites their arguments.
Type Describer::call(const Node& n, const std::vector<Type>& a) {
    const std::string& f = n.text;
    const Type first = a.empty() ? Type() : a[0];
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* name : names)
            if (f == name)
                return true;
        return false;
    };
    // CLOB stays CLOB; other text keeps its size, and keeps CHAR only when keepChar is set. LONG,
    // unknown and non-text arguments give the longest VARCHAR2.
    auto text = [&](bool keepChar) {
        if (first.state == Type::known && first.t.code == SQLT_CLOB)
            return Type::of(first.t);
        if (isFamily(first, Family::chars) && first.t.code != SQLT_LNG)
            return Type::of(keepChar ? first.t : varchar2(first.t.size, first.t.charsetForm));
        return Type::of(varchar2(0, SQLCS_IMPLICIT));
    };
    if (is({"COUNT", "LENGTH", "INSTR", "SIGN", "MOD", "REMAINDER", "CEIL", "CEILING", "FLOOR", "POWER", "SQRT", "EXP", "LN",
            "LOG", "UNICODE", "RANDOM"}))
        return Type::of(kNumber);
    if (is({"SUM", "AVG", "TOTAL"}))
        return Type::of(numeric(first, first));
    if (is({"ABS"}))
        return Type::of(isFamily(first, Family::number) ? first.t : kNumber);
    if (is({"ROUND", "TRUNC"}))
        return isFamily(first, Family::dateTime) ? Type::of(dateTime(SQLT_DAT, 0)) : Type::of(numeric(first, first));
    if (is({"TO_CHAR"}))
        return Type::of(varchar2(0, SQLCS_IMPLICIT));
    // DECODE takes the type of its first result argument, the third one.
    if (is({"DECODE"}) && a.size() >= 3)
        return a[2];
    if ((is({"MAX", "MIN"}) && a.size() == 1) || is({"NULLIF"}))
        return first;
    // Arguments are united from NULL up, so NVL(NULL, CHAR(3)) gives CHAR(3), and a text argument
    // beside a number one refuses with ORA-00932.
    if (is({"MAX", "MIN", "COALESCE", "IFNULL", "NVL"})) {
        Type u = Type::none();
        for (const Type& x : a)
            if (!uniteOrRefuse(u, x))
                return Type();
        return u;
    }
    if (is({"UPPER", "LOWER"}))
        return text(true);
    if (is({"TRIM", "LTRIM", "RTRIM", "SUBSTR", "SUBSTRING"}))
        return text(false);
    if (is({"REPLACE"}))
        return first.state == Type::known && first.t.code == SQLT_CLOB ? first : Type::of(varchar2(0, SQLCS_IMPLICIT));
    // Each raw byte becomes two characters, so RAW(16) gives VARCHAR2(32); any other argument
    // gives size 0, read as the longest VARCHAR2.
    if (is({"RAWTOHEX"}))
        return Type::of(varchar2(isFamily(first, Family::raw) && first.t.code == SQLT_BIN ? 2 * first.t.size : 0,
                                 SQLCS_IMPLICIT));
    // Two characters make one byte, rounded up: CHAR(7) gives RAW(4). CLOB and non-text arguments
    // give RAW(2000).
    if (is({"HEXTORAW"}))
        return Type::of({SQLT_BIN,
                         isFamily(first, Family::chars) && first.t.code != SQLT_CLOB ? (first.t.size + 1) / 2 : 2000u,
                         0, 0, SQLCS_IMPLICIT});
    if (is({"EMPTY_CLOB"}))
        return Type::of({SQLT_CLOB, 4000, 0, 0, SQLCS_IMPLICIT});
    if (is({"EMPTY_BLOB"}))
        return Type::of({SQLT_BLOB, 4000, 0, 0, SQLCS_IMPLICIT});
    if (is({"BFILENAME"}))
        return Type::of({SQLT_BFILEE, 530, 0, 0, SQLCS_IMPLICIT});
    return Type();
}

// Arguments are typed first, except for CASE, whose results are typed one by one as they are
// united so the first mismatch can be refused.
Type Describer::typeOf(const Node& n, const std::vector<Type>& columns, const std::string& with) {
    std::vector<Type> a;
    if (n.kind != Node::choice)
        for (const Node& x : n.args)
            a.push_back(typeOf(x, columns, with));
    switch (n.kind) {
    case Node::column: return columns[n.leaf];
    case Node::literal: return Type::of(n.type);
    case Node::null: return Type::none();
    case Node::call: return call(n, a);
    // A scalar subquery takes the type of its first column; it is described with the same WITH
    // text so its names resolve, and a failure there gives an unknown type.
    case Node::query: {
        std::vector<Type> inner;
        return query(n.from, n.to, with, inner, nullptr) && !inner.empty() ? inner[0] : Type();
    }
    case Node::choice: {
        Type u = Type::none();
        for (const Node& x : n.args)
            if (!uniteOrRefuse(u, typeOf(x, columns, with)))
                return Type();
        return u;
    }
    // A sign keeps an interval; anything else goes through `numeric`, so a text or unknown operand
    // yields NUMBER.
    case Node::unary:
        return isFamily(a[0], Family::daySecond) || isFamily(a[0], Family::yearMonth) ? a[0]
                                                                                      : Type::of(numeric(a[0], a[0]));
    case Node::binary: {
        const Type &x = a[0], &y = a[1];
        if (n.text == "||") {
            // Texts joined: a CLOB when one is, else a VARCHAR2 as long as both.
            uint8_t form = SQLCS_IMPLICIT;
            uint32_t size = 0;
            for (const Type* v : {&x, &y}) {
                if (v->state == Type::known && v->t.code == SQLT_CLOB)
                    return *v;
                if (v->state == Type::known)
                    form = std::max(form, v->t.charsetForm);
                const bool sized = isFamily(*v, Family::chars) && v->t.code != SQLT_LNG;
                size += v->state == Type::null ? 0 : sized ? v->t.size : kLongestText;
            }
            return Type::of(varchar2(size, form));
        }
        if (n.text == "*" || n.text == "/")
            return Type::of(numeric(x, y));
        // + and -: a date and days or an interval is that date; two dates are the days between.
        const bool xd = isFamily(x, Family::dateTime), yd = isFamily(y, Family::dateTime);
        auto interval = [](const Type& v) { return isFamily(v, Family::yearMonth) || isFamily(v, Family::daySecond); };
        auto days = [](const Type& v) {
            return v.state == Type::null || isFamily(v, Family::number) || isFamily(v, Family::chars);
        };
        if (xd && yd)
            return n.text == "-" ? Type::of(kNumber) : Type();
        if (xd || (yd && n.text == "+")) {
            const Type& date = xd ? x : y;
            const Type& other = xd ? y : x;
            return interval(other) ? date : days(other) ? Type::of(dateTime(SQLT_DAT, 0)) : Type();
        }
        if (yd)
            return Type();
        if (interval(x) || interval(y)) {
            Type u;
            return unite(x, y, u) ? u : Type();
        }
        // An unknown operand leaves the result unknown, rather than assuming NUMBER.
        if (x.state == Type::unknown || y.state == Type::unknown)
            return Type();
        return Type::of(numeric(x, y));
    }
    default: return Type();
    }
}

bool Describer::branch(size_t from, size_t to, const std::string& with, std::vector<Type>& types,
                       std::vector<std::string>* names) {
    // A branch in parentheses is a query of its own.
    if (isPunct(t, s, from, "(") && closing(from, to) == to - 1)
        return query(from + 1, to - 1, with, types, names);
    if (!isWord(t, s, from, "SELECT"))
        return false;
    size_t k = from + 1;
    if (isWord(t, s, k, "DISTINCT") || isWord(t, s, k, "UNIQUE") || isWord(t, s, k, "ALL"))
        ++k;
    // The select list ends at FROM.
    size_t end = k;
    // The select list ends at the first FROM outside parentheses, or at the branch's end when
    // there is none.
    for (int depth = 0; end < to && !(depth == 0 && isWord(t, s, end, "FROM")); ++end)
        depth += isPunct(t, s, end, "(") ? 1 : isPunct(t, s, end, ")") ? -1 : 0;
    // Everything from FROM on, unchanged, is appended to each statement passed to `declared`, with
    // the WITH text put in front; that way names resolve against the same sources and conditions.
    const std::string rest = " " + storedText(end, to);
    const std::string head = with.empty() ? "SELECT " : "WITH " + with + " SELECT ";
    // A query in FROM as the only source: its columns are those of that query.
    std::vector<Type> innerTypes;
    std::vector<std::string> innerNames;
    bool inner = false;
    // The inner query counts only when it is the whole FROM: after its closing parenthesis there
    // may be one alias, and then either the branch's end or one of the clause words below.
    if (isPunct(t, s, end + 1, "(")) {
        size_t close = closing(end + 1, to), after = close + 1;
        if (after < to && (t[s[after]].kind == Tok::quoted ||
                           (t[s[after]].kind == Tok::word && !zrnPlatform::sqlOperands::isKeyword(t[s[after]].text))))
            ++after;
        static const char* const next[] = {"WHERE", "GROUP", "HAVING", "ORDER", "CONNECT", "START"};
        bool alone = after == to;
        for (const char* w : next)
            alone = alone || isWord(t, s, after, w);
        inner = close < to && alone && (isWord(t, s, end + 2, "SELECT") || isWord(t, s, end + 2, "WITH")) &&
                query(end + 2, close, with, innerTypes, &innerNames);
        // A refusal inside the inner query stops the branch; an inner query that merely cannot be
        // read just leaves inner false.
        if (!error.empty())
            return false;
    }

    struct Item {
        size_t from = 0, to = 0;
        bool star = false;
        Node node;
        std::string name;
    };
    std::vector<Item> items;
    // Items split at commas outside parentheses; an empty item, as in a,,b or a trailing comma,
    // fails the branch.
    for (size_t start = k, j = k, depth = 0; j <= end; ++j) {
        if (j == end || (depth == 0 && isPunct(t, s, j, ","))) {
            if (start >= j)
                return false;
            items.emplace_back();
            items.back().from = start;
            items.back().to = j;
            start = j + 1;
        } else if (isPunct(t, s, j, "(")) {
            ++depth;
        } else if (isPunct(t, s, j, ")")) {
            --depth;
        }
    }
    std::vector<std::string> columnNames;
    for (Item& item : items) {
        size_t a = item.from, b = item.to;
        // An item ending in * (both * and t.*) is expanded later from the inner query or from
        // `declared`.
        if (isPunct(t, s, b - 1, "*")) {
            item.star = true;
            continue;
        }
        // An alias: the last name, after AS or after the end of the expression.
        const Token& last = t[s[b - 1]];
        // In "a + b total" the word before the alias is an operand, so total is the alias; in
        // "t.c" the dot before c rules that out, and a single-token item is never aliased.
        if (b - a >= 2 && (last.kind == Tok::quoted || (last.kind == Tok::word &&
                                                        !zrnPlatform::sqlOperands::isKeyword(last.text)))) {
            const Token& before = t[s[b - 2]];
            if (isWord(t, s, b - 2, "AS")) {
                item.name = bareName(last.text);
                b -= 2;
            } else if (before.kind != Tok::punct || before.text == ")") {
                item.name = bareName(last.text);
                b -= 1;
            }
        }
        // An unreadable expression still counts as a column, of unknown type.
        if (!whole(a, b, item.node))
            item.node = Node();
        if (item.name.empty() && item.node.kind == Node::column) {
            item.name = bareName(t[s[b - 1]].text);
        } else if (item.name.empty()) {
            // The server names an expression by its text as written, upper-cased and without
            // blanks (those of its texts too).
            for (size_t i = s[a]; i < (b < s.size() ? s[b] : t.size()); ++i)
                for (char ch : written[i][0] == '"' ? written[i] : upper(written[i]))
                    if (!std::isspace((unsigned char)ch))
                        item.name += ch;
        }
        leaves(item.node, columnNames);
    }
    // The declared types of the names, all at once or one by one.
    std::vector<Type> columns(columnNames.size());
    // Asks for all names in one statement first. If that fails or returns a different count, each
    // name is asked alone, so one bad name leaves only its own type unknown. A declared text that
    // columnTypeOf cannot read also stays unknown.
    auto typesOf = [&](size_t first, size_t count) {
        std::string list;
        for (size_t i = first; i < first + count; ++i)
            list += (i > first ? ", " : "") + columnNames[i];
        std::vector<std::string> decl;
        if (!declared(head + list + rest, decl) || decl.size() != count)
            return false;
        for (size_t i = 0; i < count; ++i) {
            ColumnType c;
            if (columnTypeOf(decl[i].c_str(), c))
                columns[first + i] = Type::of(c);
        }
        return true;
    };
    if (!columnNames.empty() && !typesOf(0, columnNames.size()))
        for (size_t i = 0; i < columnNames.size(); ++i)
            typesOf(i, 1);
    // Types from the inner query replace the declared ones, matched on the part after the last
    // dot, so t.x takes the inner column x.
    for (size_t i = 0; inner && i < columnNames.size(); ++i) {
        const std::string& c = columnNames[i];
        size_t dot = c.rfind('.');
        auto at = std::find(innerNames.begin(), innerNames.end(), bareName(dot == std::string::npos ? c : c.substr(dot + 1)));
        if (at != innerNames.end())
            columns[i] = innerTypes[at - innerNames.begin()];
    }
    for (Item& item : items) {
        if (item.star && inner) {
            types.insert(types.end(), innerTypes.begin(), innerTypes.end());
            if (names)
                names->insert(names->end(), innerNames.begin(), innerNames.end());
            continue;
        }
        // A star with no inner query is described whole by `declared`; its columns get empty
        // names.
        if (item.star) {
            std::vector<std::string> decl;
            if (!declared(head + storedText(item.from, item.to) + rest, decl))
                return false;
            for (const std::string& d : decl) {
                ColumnType c;
                types.push_back(columnTypeOf(d.c_str(), c) ? Type::of(c) : Type());
                if (names)
                    names->emplace_back();
            }
            continue;
        }
        types.push_back(typeOf(item.node, columns, with));
        // Checked after each item, since typeOf can record a refusal while returning an unknown
        // type.
        if (!error.empty())
            return false;
        if (names)
            names->push_back(item.name);
    }
    return true;
}

bool Describer::query(size_t from, size_t to, const std::string& outer, std::vector<Type>& types,
                      std::vector<std::string>* names) {
    // Definitions of an enclosing query stay in front of this one's, so nested statements passed
    // to `declared` can still name them.
    std::string with = outer;
    size_t k = from;
    if (isWord(t, s, k, "WITH")) {
        // name [(columns)] AS (query), ...: kept in front of every statement that reads the query.
        size_t j = k + 1;
        while (j < to) {
            size_t as = j;
            // Each definition is skipped to its AS and then past the parenthesized query; a comma
            // after it means another definition follows.
            while (as < to && !isWord(t, s, as, "AS"))
                ++as;
            if (!isPunct(t, s, as + 1, "("))
                return false;
            j = closing(as + 1, to) + 1;
            // closing returns to when the parenthesis is unclosed, so j becomes to + 1 and the
            // text is refused.
            if (j > to)
                return false;
            if (!isPunct(t, s, j, ","))
                break;
            ++j;
        }
        with += (with.empty() ? "" : ", ") + storedText(k + 1, j);
        k = j;
    }
    // Branches of the set operations, up to the ORDER BY of the whole.
    std::vector<std::pair<size_t, size_t>> branches;
    size_t start = k, end = to;
    for (int depth = 0; k < to; ++k) {
        depth += isPunct(t, s, k, "(") ? 1 : isPunct(t, s, k, ")") ? -1 : 0;
        if (depth != 0)
            continue;
        // ORDER BY, FETCH, OFFSET and FOR UPDATE at the top level end the last branch; those in
        // subqueries are skipped by the depth count.
        if (isWord(t, s, k, "ORDER") || isWord(t, s, k, "FETCH") || isWord(t, s, k, "OFFSET") ||
            (isWord(t, s, k, "FOR") && isWord(t, s, k + 1, "UPDATE"))) {
            end = k;
            break;
        }
        if (isWord(t, s, k, "UNION") || isWord(t, s, k, "INTERSECT") || isWord(t, s, k, "MINUS") ||
            isWord(t, s, k, "EXCEPT")) {
            branches.push_back({start, k});
            // The word after the set operator, ALL or DISTINCT, is not part of the next branch.
            start = k + 1 + (isWord(t, s, k + 1, "ALL") || isWord(t, s, k + 1, "DISTINCT") ? 1 : 0);
        }
    }
    branches.push_back({start, end});
    for (size_t b = 0; b < branches.size(); ++b) {
        std::vector<Type> these;
        // Names come only from the first branch; later ones add only types.
        if (!branch(branches[b].first, branches[b].second, with, these, b == 0 ? names : nullptr))
            return false;
        if (b == 0) {
            types = these;
            continue;
        }
        // Branches with different column counts fail without a message in error.
        if (these.size() != types.size())
            return false;
        for (size_t c = 0; c < types.size(); ++c)
            if (!unite(types[c], these[c], types[c])) {
                error = "ORA-01790: expression must have same datatype as corresponding expression";
                return false;
            }
    }
    return true;
}

}  // namespace

// Scans every word token, those inside subqueries too; string and quoted-name tokens are not
// counted.
bool hasSetOperation(const QueryText& q) {
    for (const Token& k : q.tokens)
        if (k.kind == Tok::word &&
            (k.text == "UNION" || k.text == "INTERSECT" || k.text == "MINUS" || k.text == "EXCEPT"))
            return true;
    return false;
}

// Public face of widest, for callers outside this file.
ColumnType widestOf(const ColumnType& type) {
    return widest(type);
}

// Returns an empty string on success. When the text cannot be read and no refusal was recorded,
// the result is also empty and out stays empty.
std::string describeQuery(const QueryText& q, const DeclaredTypes& declared, std::vector<ResultColumn>& out) {
    out.clear();
    Describer d(q, declared);
    std::vector<Type> types;
    std::vector<std::string> names;
    if (!d.query(0, d.count(), "", types, &names))
        return d.error;
    for (size_t i = 0; i < types.size(); ++i) {
        ResultColumn c;
        c.name = i < names.size() ? names[i] : std::string();
        // Columns of unknown type, or of NULL only, are reported as not known and keep a default
        // type.
        c.known = types[i].state == Type::known;
        if (c.known)
            c.type = types[i].t;
        out.push_back(c);
    }
    return "";
}

}  // namespace ociStandIn
