// SQL text read by a server's lexical rules: where a literal, a quoted name, a comment or a word
// starts and ends, so that parameter markers and statement boundaries are looked for only in the
// statement's own text. One reader for the SQL layer (wide text), the drivers and the stand-in
// clients (UTF-8 bytes).
#pragma once

#include <cstddef>
#include <type_traits>

namespace zrnPlatform {

// What a server's text holds beside what every SQL server reads alike: '...' literals and "..."
// names, each with its quote doubled inside, and -- and /* */ comments.
enum SqlLexis : unsigned {
    sqlBackslashEscapes = 1u << 0,  // '...' and "..." take backslash escapes (MariaDB)
    sqlHashComments = 1u << 1,      // '#' to the line end (MariaDB)
    sqlDashDashBlank = 1u << 2,     // "--" opens a comment only before a blank or control character (MariaDB)
    sqlExecComments = 1u << 3,      // /*! ... */ and /*M! ... */ hold statement text (MariaDB)
    sqlBackquoteNames = 1u << 4,    // `name` with `` inside (MariaDB, SQLite)
    sqlBracketNames = 1u << 5,      // [name] (SQLite)
    sqlDollarQuotes = 1u << 6,      // $tag$ ... $tag$ (PostgreSQL)
    sqlEscapeStrings = 1u << 7,     // E'...' with backslash escapes (PostgreSQL)
    sqlNestedComments = 1u << 8,    // /* /* */ */ (PostgreSQL)
    sqlQQuotes = 1u << 9,           // q'[...]', nq'<...>', q'!...!' (Oracle, Firebird)
    sqlBraceComments = 1u << 10,    // { ... } (Informix)
};

constexpr unsigned kSqlPostgreSQL = sqlDollarQuotes | sqlEscapeStrings | sqlNestedComments;
constexpr unsigned kSqlMariaDB =
    sqlBackslashEscapes | sqlHashComments | sqlDashDashBlank | sqlExecComments | sqlBackquoteNames;
constexpr unsigned kSqlSQLite = sqlBackquoteNames | sqlBracketNames;
constexpr unsigned kSqlOracle = sqlQQuotes;
constexpr unsigned kSqlFirebird = sqlQQuotes;
constexpr unsigned kSqlInformix = sqlBraceComments;

// One piece of text at a position.
struct SqlSpan {
    enum Kind {
        none,     // a character of its own: an operator, a digit, a blank, a marker character
        word,     // a keyword or plain name: letters, digits, '_', '$' and every non-ASCII character
        literal,  // a string
        name,     // a quoted name
        comment,
        opener,   // the opening of a comment whose content is statement text
    } kind;
    size_t end;  // just after the piece; the text's end for an unclosed one
};

template <class C>
class SqlLexer {
public:
    SqlLexer(const C* s, size_t n, unsigned lexis) : __s(s), __n(n), __lexis(lexis) {}

    // The piece that starts at p (p < n). A word is read whole, so a '$' inside a name is no marker
    // and a string's prefix (E'...', q'[...]') is seen where the name would start.
    SqlSpan at(size_t p) const {
        const C c = __s[p];
        if (c == '\'')
            return {SqlSpan::literal, quoted(p, '\'', has(sqlBackslashEscapes))};
        if (c == '"')
            return {SqlSpan::name, quoted(p, '"', has(sqlBackslashEscapes))};
        if (c == '`' && has(sqlBackquoteNames))
            return {SqlSpan::name, quoted(p, '`', false)};
        if (c == '[' && has(sqlBracketNames))
            return {SqlSpan::name, through(p + 1, ']')};
        if (c == '-' && follows(p + 1, '-') &&
            (!has(sqlDashDashBlank) || p + 2 >= __n || (unsigned)__s[p + 2] <= ' '))
            return {SqlSpan::comment, lineEnd(p)};
        if (c == '#' && has(sqlHashComments))
            return {SqlSpan::comment, lineEnd(p)};
        if (c == '/' && follows(p + 1, '*'))
            return blockComment(p);
        if (c == '{' && has(sqlBraceComments))
            return {SqlSpan::comment, through(p + 1, '}')};
        if (c == '$' && has(sqlDollarQuotes)) {
            const size_t end = dollarQuoted(p);
            if (end != p)
                return {SqlSpan::literal, end};
        }
        if (isWordStart(c))
            return word(p);
        return {SqlSpan::none, p + 1};
    }

    static bool isWordStart(C c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || nonAscii(c); }
    static bool isWordPart(C c) { return isWordStart(c) || (c >= '0' && c <= '9') || c == '$'; }

private:
    bool has(unsigned bit) const { return (__lexis & bit) != 0; }
    bool follows(size_t p, C c) const { return p < __n && __s[p] == c; }
    static bool nonAscii(C c) { return (unsigned long)(typename std::make_unsigned<C>::type)c >= 0x80; }

    // Past the closing quote of the text opened at p: a doubled quote stands for itself, and with
    // backslash escapes a backslash takes the next character.
    size_t quoted(size_t p, C quote, bool backslash) const {
        for (size_t i = p + 1; i < __n; ++i) {
            if (backslash && __s[i] == '\\') {
                ++i;
            } else if (__s[i] == quote) {
                if (!follows(i + 1, quote))
                    return i + 1;
                ++i;
            }
        }
        return __n;
    }

    size_t through(size_t p, C close) const {
        for (size_t i = p; i < __n; ++i) {
            if (__s[i] == close)
                return i + 1;
        }
        return __n;
    }

    size_t lineEnd(size_t p) const { return through(p, '\n'); }

    SqlSpan blockComment(size_t p) const {
        if (has(sqlExecComments)) {
            size_t q = p + 2;
            if (follows(q, 'M') && follows(q + 1, '!'))
                ++q;
            if (follows(q, '!')) {
                for (++q; q < __n && __s[q] >= '0' && __s[q] <= '9';)
                    ++q;
                return {SqlSpan::opener, q};
            }
        }
        int depth = 0;
        for (size_t i = p; i + 1 < __n;) {
            if (__s[i] == '/' && __s[i + 1] == '*' && (depth == 0 || has(sqlNestedComments))) {
                ++depth;
                i += 2;
            } else if (__s[i] == '*' && __s[i + 1] == '/') {
                i += 2;
                if (--depth == 0)
                    return {SqlSpan::comment, i};
            } else {
                ++i;
            }
        }
        return {SqlSpan::comment, __n};
    }

    // Past $tag$ ... $tag$ opened at p, or p when none opens there (a tag never starts with a digit:
    // $1 is a parameter).
    size_t dollarQuoted(size_t p) const {
        size_t q = p + 1;
        if (q < __n && isWordStart(__s[q])) {
            while (q < __n && isWordPart(__s[q]) && __s[q] != '$')
                ++q;
        }
        if (q >= __n || __s[q] != '$')
            return p;
        const size_t tag = q + 1 - p;
        for (size_t r = q + 1; r + tag <= __n; ++r) {
            size_t k = 0;
            while (k < tag && __s[r + k] == __s[p + k])
                ++k;
            if (k == tag)
                return r + tag;
        }
        return __n;
    }

    SqlSpan word(size_t p) const {
        size_t q = p + 1;
        while (q < __n && isWordPart(__s[q]))
            ++q;
        if (!follows(q, '\''))
            return {SqlSpan::word, q};
        auto lower = [](C c) { return c >= 'A' && c <= 'Z' ? (C)(c - 'A' + 'a') : c; };
        const size_t len = q - p;
        if (has(sqlEscapeStrings) && len == 1 && lower(__s[p]) == 'e')
            return {SqlSpan::literal, quoted(q, '\'', true)};
        const bool qWord = (len == 1 && lower(__s[p]) == 'q') ||
                           (len == 2 && lower(__s[p]) == 'n' && lower(__s[p + 1]) == 'q');
        if (has(sqlQQuotes) && qWord)
            return {SqlSpan::literal, qQuoted(q)};
        return {SqlSpan::word, q};
    }

    // Past q'<open>...<close>' whose quote is at p: the text ends at the closing delimiter (the
    // partner of a bracket, else the opening character itself) followed by a quote.
    size_t qQuoted(size_t p) const {
        if (p + 1 >= __n)
            return __n;
        const C open = __s[p + 1];
        const C close = open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open == '(' ? ')' : open;
        for (size_t i = p + 2; i + 1 < __n; ++i) {
            if (__s[i] == close && __s[i + 1] == '\'')
                return i + 2;
        }
        return __n;
    }

    const C* __s;
    size_t __n;
    unsigned __lexis;
};

}  // namespace zrnPlatform
