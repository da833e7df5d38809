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
    // How parameter markers are read (SqlMarkerReader):
    sqlQuestionOperators = 1u << 11,  // ?| ?& @? are operators, ?? a literal ? (PostgreSQL)
    sqlArraySlices = 1u << 12,        // a ':' of a subscript [a:b] is a slice (PostgreSQL)
    sqlSqliteNames = 1u << 13,        // ?NNN; :name and $name of identifier characters, "::" and a "(...)" suffix (SQLite)
    sqlHashInNames = 1u << 14,        // '#' continues a marker's name (Oracle)
    sqlCaselessMarkers = 1u << 15,    // :name and :NAME are one marker (Oracle)
};

constexpr unsigned kSqlPostgreSQL =
    sqlDollarQuotes | sqlEscapeStrings | sqlNestedComments | sqlQuestionOperators | sqlArraySlices;
constexpr unsigned kSqlMariaDB =
    sqlBackslashEscapes | sqlHashComments | sqlDashDashBlank | sqlExecComments | sqlBackquoteNames;
constexpr unsigned kSqlSQLite = sqlBackquoteNames | sqlBracketNames | sqlSqliteNames;
constexpr unsigned kSqlOracle = sqlQQuotes | sqlHashInNames | sqlCaselessMarkers;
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
        closer,   // the "*/" that closes such a comment: one token, never a '*' before "/*"
    } kind;
    size_t end;  // just after the piece; the text's end for an unclosed one
};

template <class C>
class SqlLexer {
public:
    // version: the MariaDB server's version number (10000 * major + 100 * minor + patch, 101119 for
    // 10.11.19), which decides which /*!NNNNN ... */ comments hold statement text; 0 when unknown
    // (all of them).
    SqlLexer(const C* s, size_t n, unsigned lexis, unsigned long version = 0)
        : __s(s), __n(n), __lexis(lexis), __version(version) {}

    // The piece that starts at p (p < n). A word is read whole, so a '$' inside a name is no marker
    // and a string's prefix (E'...', q'[...]') is seen where the name would start. inStatementComment:
    // p lies inside a comment that holds statement text (after an opener, before its closer); the
    // first "*/" there closes it, also where a '*' or '/' follows.
    SqlSpan at(size_t p, bool inStatementComment = false) const {
        const C c = __s[p];
        if (inStatementComment && c == '*' && follows(p + 1, '/'))
            return {SqlSpan::closer, p + 2};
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

    // The end of the name of a ':' or '$' marker that starts at p, or p when none starts there:
    // digits, or a letter or '_' and the identifier characters after it; SQLite reads its own names
    // (identifier characters, digits first too, "::" inside, then one "(...)" without a blank).
    size_t markerNameEnd(size_t p) const {
        size_t q = p;
        if (has(sqlSqliteNames)) {
            for (; q < __n; ++q) {
                if (isWordPart(__s[q]))
                    continue;
                if (__s[q] == ':' && follows(q + 1, ':') && q > p) {
                    ++q;
                    continue;
                }
                if (__s[q] == '(' && q > p) {
                    size_t r = q + 1;
                    while (r < __n && __s[r] != ')' && (unsigned long)__s[r] > ' ')
                        ++r;
                    if (r < __n && __s[r] == ')')
                        q = r + 1;
                }
                break;
            }
            return q;
        }
        if (q < __n && isDigit(__s[q])) {
            while (q < __n && isDigit(__s[q]))
                ++q;
            return q;
        }
        if (q < __n && isWordStart(__s[q])) {
            while (q < __n && (isWordPart(__s[q]) || (__s[q] == '#' && has(sqlHashInNames))))
                ++q;
        }
        return q;
    }

    static bool isDigit(C c) { return c >= '0' && c <= '9'; }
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

    // Past the end of a comment the server skips, its content from p: it holds one level of
    // comments of its own ("/*!99999 /* a */ b */" ends after b), deeper openings are text.
    size_t skippedCommentEnd(size_t p) const {
        int depth = 1;
        for (size_t i = p; i + 1 < __n;) {
            if (__s[i] == '/' && __s[i + 1] == '*' && depth == 1) {
                depth = 2;
                i += 2;
            } else if (__s[i] == '*' && __s[i + 1] == '/') {
                i += 2;
                if (--depth == 0)
                    return i;
            } else {
                ++i;
            }
        }
        return __n;
    }

    // /*! ... */ and /*M! ... */ hold statement text; with a version of 5 or 6 digits after the '!'
    // only up to the server's version, and MySQL's 50700 to 99999 only in the /*M! form.
    SqlSpan blockComment(size_t p) const {
        if (has(sqlExecComments)) {
            size_t q = p + 2;
            const bool maria = follows(q, 'M') && follows(q + 1, '!');
            if (maria)
                ++q;
            if (follows(q, '!')) {
                ++q;
                size_t digits = 0;
                while (digits < 6 && q + digits < __n && isDigit(__s[q + digits]))
                    ++digits;
                if (digits < 5)
                    return {SqlSpan::opener, q};
                unsigned long v = 0;
                for (size_t i = 0; i < digits; ++i)
                    v = v * 10 + (unsigned long)(__s[q + i] - '0');
                if (__version == 0 || (v <= __version && (maria || v < 50700 || v > 99999)))
                    return {SqlSpan::opener, q + digits};
                return {SqlSpan::comment, skippedCommentEnd(q + digits)};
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
    unsigned long __version;
};

// One parameter marker, or a written-out question mark, found by SqlMarkerReader.
struct SqlMarker {
    enum Kind {
        done,      // no more markers
        marker,    // '?', ':name' or '$name'
        question,  // "??" that stands for the one character '?' (an operator)
    } kind;
    size_t begin;      // the marker's first character
    size_t end;        // just after it
    size_t nameBegin;  // its name (empty for a bare '?'), after the marker character
};

// Reads the parameter markers of a statement by the server's lexical rules:
//   '?' alone ("?NNN" with its digits where the server numbers them: SQLite);
//   ':' or '$' followed by a name: digits, or a letter or '_' and the identifier characters after
//   it (letters, digits, '_', '$', every non-ASCII character; '#' where the server adds it), as far as
//   they go ("$1abc" is the marker $1 before the word abc; SQLite reads its own names whole);
//   nothing in literals, quoted names, comments, "::" casts, ":=" assignments, or words ("RDB$X");
//   PostgreSQL: ?| ?& and @? are operators ("?||" and "?&&" a marker before || or &&), "??" writes
//   one '?', and the ':' of a subscript [a:b] or [:n] is a slice;
//   an Informix DATETIME(...) or INTERVAL(...) literal holds none.
template <class C>
class SqlMarkerReader {
public:
    SqlMarkerReader(const C* s, size_t n, unsigned lexis, unsigned long version = 0)
        : __lexer(s, n, lexis, version), __s(s), __n(n), __lexis(lexis) {}

    SqlMarker next() {
        while (__p < __n) {
            const size_t p = __p;
            const C c = __s[p];
            if (c == '?') {
                if (has(sqlQuestionOperators)) {
                    if (follows(p + 1, '?'))
                        return found(SqlMarker::question, p, p + 2, p + 2);
                    if ((follows(p + 1, '|') && !follows(p + 2, '|')) || (follows(p + 1, '&') && !follows(p + 2, '&'))) {
                        step(p + 2, true);
                        continue;
                    }
                }
                size_t q = p + 1;
                if (has(sqlSqliteNames)) {
                    while (q < __n && Lexer::isDigit(__s[q]))
                        ++q;
                }
                return found(SqlMarker::marker, p, q, p + 1);
            }
            if (c == ':' && follows(p + 1, ':')) {
                step(p + 2, true);
                continue;
            }
            if (c == ':' && !inSubscript()) {
                const size_t q = __lexer.markerNameEnd(p + 1);
                if (q != p + 1)
                    return found(SqlMarker::marker, p, q, p + 1);
            }
            if (c == '$') {
                const SqlSpan span = __lexer.at(p);
                if (span.kind == SqlSpan::literal) {
                    step(span.end, true);
                    continue;
                }
                const size_t q = __lexer.markerNameEnd(p + 1);
                if (q != p + 1)
                    return found(SqlMarker::marker, p, q, p + 1);
            }
            if (c == '@' && has(sqlQuestionOperators) && follows(p + 1, '?') && !follows(p + 2, '?')) {
                step(p + 2, true);
                continue;
            }
            if (has(sqlArraySlices) && (c == '[' || c == '(' || c == ']' || c == ')')) {
                nest(c);
                continue;
            }
            const SqlSpan span = __lexer.at(p, __inStatementComment);
            if (span.kind == SqlSpan::opener || span.kind == SqlSpan::closer)
                __inStatementComment = span.kind == SqlSpan::opener;
            if (span.kind == SqlSpan::word) {
                const size_t end = timeLiteralEnd(p, span.end);
                __lastWord = {p, span.end};
                __p = end;
                __last = end == span.end ? kWord : kOther;
                continue;
            }
            const bool blank = span.kind == SqlSpan::comment || span.kind == SqlSpan::opener ||
                               span.kind == SqlSpan::closer || (span.kind == SqlSpan::none && (unsigned long)c <= ' ');
            step(span.end, !blank);
        }
        return {SqlMarker::done, __n, __n, __n};
    }

    // Whether c would continue a word or a marker's name written just before it.
    bool continuesName(C c) const {
        return Lexer::isWordPart(c) || (c == '#' && has(sqlHashInNames));
    }

private:
    using Lexer = SqlLexer<C>;

    bool has(unsigned bit) const { return (__lexis & bit) != 0; }
    bool follows(size_t p, C c) const { return p < __n && __s[p] == c; }

    SqlMarker found(SqlMarker::Kind kind, size_t begin, size_t end, size_t name) {
        step(end, true);
        return {kind, begin, end, name};
    }
    // Moves to p past a piece; significant tells whether it counts as the piece before a '['.
    void step(size_t p, bool significant) {
        if (significant)
            __last = p == __p + 1 && __s[__p] == ',' ? kComma : kOther;
        __p = p;
    }

    // PostgreSQL brackets: a '[' after an expression opens a subscript, one after ARRAY (or inside
    // such a constructor after '[' or ',') an array; parentheses hide both.
    void nest(C c) {
        if (c == '[' || c == '(') {
            Nest kind = kParen;
            if (c == '[') {
                const bool array = isArrayWord() || (topIs(kArray) && (__last == kOpen || __last == kComma));
                kind = array ? kArray : kSubscript;
            }
            push(kind);
            __last = kOpen;
        } else {
            if (__depth > 0)
                --__depth;
            __last = kOther;
        }
        ++__p;
    }
    bool isArrayWord() const {
        if (__last != kWord || __lastWord.end - __lastWord.begin != 5)
            return false;
        const char* w = "ARRAY";
        for (size_t i = 0; i < 5; ++i) {
            C ch = __s[__lastWord.begin + i];
            if (ch >= 'a' && ch <= 'z')
                ch = (C)(ch - 'a' + 'A');
            if (ch != (C)w[i])
                return false;
        }
        return true;
    }

    enum Nest : unsigned { kParen = 0, kSubscript = 1, kArray = 2 };
    static constexpr unsigned kKept = 32;  // levels whose kind is kept; deeper ones count as parentheses
    void push(Nest kind) {
        if (__depth < kKept)
            __kinds = (__kinds & ~(3ull << (2 * __depth))) | ((unsigned long long)kind << (2 * __depth));
        ++__depth;
    }
    bool topIs(Nest kind) const {
        if (__depth == 0 || __depth > kKept)
            return kind == kParen && __depth > kKept;
        return ((__kinds >> (2 * (__depth - 1))) & 3u) == kind;
    }
    bool inSubscript() const { return has(sqlArraySlices) && topIs(kSubscript); }

    // The end (after its ')') of an Informix DATETIME(...) or INTERVAL(...) literal whose word is
    // [p, w), or w: its value holds only digits, blanks, signs, points and colons, each colon after a
    // digit ("DATETIME(2023-12-01 10:11)", "INTERVAL(4:00)").
    size_t timeLiteralEnd(size_t p, size_t w) const {
        if (w - p != 8)
            return w;
        bool named = false;
        for (const char* word : {"DATETIME", "INTERVAL"}) {
            size_t k = 0;
            while (k < 8) {
                C ch = __s[p + k];
                if (ch >= 'a' && ch <= 'z')
                    ch = (C)(ch - 'a' + 'A');
                if (ch != (C)word[k])
                    break;
                ++k;
            }
            named = named || k == 8;
        }
        if (!named)
            return w;
        size_t q = w;
        while (q < __n && (__s[q] == ' ' || __s[q] == '\t' || __s[q] == '\n' || __s[q] == '\r' || __s[q] == '\f' ||
                           __s[q] == '\v'))
            ++q;
        if (q >= __n || __s[q] != '(')
            return w;
        for (++q; q < __n && __s[q] != ')'; ++q) {
            const C ch = __s[q];
            if (!Lexer::isDigit(ch) && ch != ' ' && ch != '-' && ch != '+' && ch != '.' &&
                !(ch == ':' && Lexer::isDigit(__s[q - 1])))
                return w;
        }
        return q < __n ? q + 1 : w;
    }

    struct Range {
        size_t begin, end;
    };

    Lexer __lexer;
    const C* __s;
    size_t __n;
    unsigned __lexis;
    size_t __p = 0;
    enum Last { kOther, kWord, kOpen, kComma };
    Last __last = kOther;  // the last piece that is no blank or comment
    Range __lastWord = {0, 0};
    unsigned long long __kinds = 0;
    unsigned __depth = 0;
    bool __inStatementComment = false;  // between an opener and its closer
};

}  // namespace zrnPlatform
