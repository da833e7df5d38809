// SQL text of the runtime: its tokens, quoting, and the column types CREATE TABLE names.
#include "platform/esql/EsqlInternal.h"
#include "platform/esql/EsqlValues.h"
#include "platform/SqlLexer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace esql {

// ---- SQL text ----------------------------------------------------------------------------

std::vector<Token> tokenize(const std::string& sql) {
    std::vector<Token> out;
    // Each position is checked against the lexer's span, so a comment in any of its three forms
    // becomes one blank, and a marker or quote inside it never starts a token. Quotes, numbers and
    // words are then split here by hand.
    const zrnPlatform::SqlLexer<char> lexer(sql.data(), sql.size(), zrnPlatform::kSqlInformix);
    size_t i = 0, n = sql.size();
    while (i < n) {
        char c = sql[i];
        const zrnPlatform::SqlSpan span = lexer.at(i);
        if (isspace((unsigned char)c)) {
            size_t j = i;
            while (j < n && isspace((unsigned char)sql[j]))
                ++j;
            // A whole run of white space becomes a single blank token, so later scans that skip
            // tkSpace see one token, never several.
            out.push_back({tkSpace, " "});
            i = j;
        } else if (span.kind == zrnPlatform::SqlSpan::comment) {
            // --, /* */ and { }: no marker or name inside counts.
            i = span.end;
            out.push_back({tkSpace, " "});
        } else if (c == '\'' || c == '"') {
            size_t j = i + 1;
            std::string body;
            while (j < n) {
                // A doubled quote character inside the quotes stands for one of that character:
                // 'it''s' gives the body it's. Any other character is copied as it stands.
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) {
                        body += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                body += sql[j++];
            }
            out.push_back({c == '\'' ? tkString : tkQuoted, body});
            // A string with no closing quote runs to the end of the text, and the scan stops
            // there.
            i = j < n ? j + 1 : n;
        } else if (isdigit((unsigned char)c) || (c == '.' && i + 1 < n && isdigit((unsigned char)sql[i + 1]))) {
            // A number starts with a digit, or with a point that a digit follows. Every digit and
            // point after it is taken, so "1.2.3" is one number token.
            size_t j = i;
            while (j < n && (isdigit((unsigned char)sql[j]) || sql[j] == '.'))
                ++j;
            // The exponent belongs to the number only when a digit follows the e and its optional
            // sign. "1e" gives the number "1" and then the word "e".
            if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
                size_t k = j + 1;
                if (k < n && (sql[k] == '+' || sql[k] == '-'))
                    ++k;
                if (k < n && isdigit((unsigned char)sql[k])) {
                    while (k < n && isdigit((unsigned char)sql[k]))
                        ++k;
                    j = k;
                }
            }
            out.push_back({tkNumber, sql.substr(i, j - i)});
            i = j;
        } else if (isalnum((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80) {
            // A '$' can go on a word but cannot start one; on its own it becomes a one-character
            // tkOther. Bytes from 0x80 up are taken as letters, so a multi-byte name stays whole.
            size_t j = i;
            while (j < n && (isalnum((unsigned char)sql[j]) || sql[j] == '_' || sql[j] == '$' ||
                             (unsigned char)sql[j] >= 0x80))
                ++j;
            out.push_back({tkWord, sql.substr(i, j - i)});
            i = j;
        } else {
            // Every other character is a token of its own, so "<=" is two tokens and "::" is two
            // ':' tokens. Later rewrites rely on that.
            out.push_back({tkOther, std::string(1, c)});
            ++i;
        }
    }
    return out;
}

size_t significantDigits(const std::string& number) {
    // Digits before any exponent are counted, leaving out the zeros that lead; zeros that follow
    // do count. "0.00120e5" gives 3 (1, 2, 0).
    size_t n = 0;
    bool leading = true;
    for (char c : number) {
        if (c == 'e' || c == 'E')
            break;
        if (!isdigit((unsigned char)c))
            continue;
        if (c != '0')
            leading = false;
        if (!leading)
            ++n;
    }
    return n;
}

// Each q inside s is doubled, which undoes tokenize's reading of a quoted token: quote("a'b",
// '\'') gives 'a''b'.
std::string quote(const std::string& s, char q) {
    std::string out(1, q);
    for (char c : s) {
        out += c;
        if (c == q)
            out += q;
    }
    return out + q;
}

bool delimIdent() {
    // The result is true only when DELIMIDENT is set to a non-empty value.
    const char* v = getenv("DELIMIDENT");
    return v && *v;
}

// The words of a statement, upper-cased, blanks and comments dropped.
std::vector<Token> meaningful(const std::vector<Token>& toks) {
    // Comments already became blank tokens in tokenize, so dropping tkSpace drops them too. Each
    // kept token's text is copied as written; callers compare case-blind, as isWord does.
    std::vector<Token> out;
    for (const Token& t : toks) {
        if (t.kind != tkSpace)
            out.push_back(t);
    }
    return out;
}

bool isWord(const Token& t, const char* w) {
    // The text is upper-cased before it is compared, so w must be written in upper case.
    return t.kind == tkWord && upper(t.text) == w;
}

// The list ends with nullptr for the scan in isConstraintWord. Each of these words ends a column's
// type in rewriteColumnTypes.
static const char* const kConstraintWords[] = {"NOT", "NULL", "DEFAULT", "PRIMARY", "UNIQUE", "CHECK", "REFERENCES",
                                        "CONSTRAINT", "COLLATE", "DISTINCT", nullptr};

static bool isConstraintWord(const Token& t) {
    if (t.kind != tkWord)
        return false;
    std::string u = upper(t.text);
    for (const char* const* w = kConstraintWords; *w; ++w) {
        if (u == *w)
            return true;
    }
    return false;
}

Column columnOfType(const std::string& declared);

// A column type of CREATE TABLE that SQLite would misread becomes one quoted type name, and
// decimals get no affinity so their digits are kept as written; CHAR columns compare blank-padded.
// A DECIMAL or MONEY precision outside 1 to 32 is refused (errSyntax); 0 otherwise. Which columns
// are fitted to their type is read from the store's catalogue once the table exists.
int rewriteColumnTypes(std::vector<Token>& toks, size_t open) {
    // open is the index of the column list's "(" token. depth counts parentheses from it, and
    // atItemStart is set after that "(" and after each comma at depth 1.
    int depth = 0;
    size_t i = open;
    bool atItemStart = true;
    for (; i < toks.size(); ++i) {
        Token& t = toks[i];
        if (t.kind == tkOther && t.text == "(") {
            ++depth;
            if (depth == 1) {
                atItemStart = true;
                continue;
            }
        } else if (t.kind == tkOther && t.text == ")") {
            if (--depth == 0)
                break;
        } else if (t.kind == tkOther && t.text == "," && depth == 1) {
            atItemStart = true;
            continue;
        }
        // Only the first solid token of each item at depth 1 is looked at. The rest of the item is
        // passed over until the next comma or the list's close.
        if (depth != 1 || !atItemStart || t.kind == tkSpace)
            continue;
        atItemStart = false;
        std::string first = upper(t.text);
        // A table constraint item is left as it is. atItemStart stays false, so its tokens are
        // skipped up to the next comma.
        if (first == "PRIMARY" || first == "UNIQUE" || first == "CHECK" || first == "FOREIGN" || first == "CONSTRAINT")
            continue;
        // The column name, then its type up to a constraint, a comma or the closing parenthesis.
        size_t j = i + 1;
        while (j < toks.size() && toks[j].kind == tkSpace)
            ++j;
        // The type runs from typeStart up to j. It stops at a comma or constraint word outside
        // parentheses, or at the ")" that closes the list, so "(10,2)" stays inside the type.
        size_t typeStart = j;
        int inner = 0;
        for (; j < toks.size(); ++j) {
            const Token& u = toks[j];
            if (u.kind == tkOther && u.text == "(")
                ++inner;
            else if (u.kind == tkOther && u.text == ")") {
                if (inner == 0)
                    break;
                --inner;
            } else if (inner == 0 && ((u.kind == tkOther && u.text == ",") || isConstraintWord(u)))
                break;
        }
        bool collated = false;
        // From the end of the type to the end of the item, COLLATE is looked for. nested keeps
        // commas and parentheses inside CHECK(...) from ending the scan early.
        for (size_t k = j, nested = 0; k < toks.size(); ++k) {
            if (toks[k].kind == tkOther && toks[k].text == "(")
                ++nested;
            else if (toks[k].kind == tkOther && (toks[k].text == "," || toks[k].text == ")") && nested == 0)
                break;
            else if (toks[k].kind == tkOther && toks[k].text == ")")
                --nested;
            collated = collated || isWord(toks[k], "COLLATE");
        }
        // An item with only a name, or whose type does not start with a word, keeps its text.
        if (typeStart >= j || toks[typeStart].kind != tkWord)
            continue;
        std::string kind = upper(toks[typeStart].text);
        std::string type;
        for (size_t k = typeStart; k < j; ++k)
            type += toks[k].kind == tkSpace ? " " : upper(toks[k].text);
        while (!type.empty() && type.back() == ' ')
            type.pop_back();
        Column c = columnOfType(type);
        bool decimal = kind == "DECIMAL" || kind == "DEC" || kind == "NUMERIC" || kind == "MONEY";
        if (decimal) {
            size_t paren = type.find('(');
            // The precision is the number after "(", or 16 when none is given. DECIMAL(40) and
            // DECIMAL(0,0) are refused here, before any token is changed.
            long precision = paren == std::string::npos ? 16 : strtol(type.c_str() + paren + 1, nullptr, 10);
            if (precision < 1 || precision > 32)
                return setStatus(errSyntax, "DECIMAL precision " + std::to_string(precision) + " (1 to 32)");
        }
        if (decimal || kind == "DATETIME" || kind == "INTERVAL") {
            // The whole type becomes one tkOther token, which join writes out as it stands, such
            // as 'DECIMAL(10,2) BLOB'. Its other tokens become empty blanks, so j still marks the
            // item's end. columnOfType strips the quotes and the " BLOB".
            toks[typeStart] = {tkOther, quote(decimal ? type + " BLOB" : type, '\'')};
            for (size_t k = typeStart + 1; k < j; ++k)
                toks[k] = {tkSpace, ""};
        }
        // The collation goes in as a token of its own, after the type, so the scan keeps its depth.
        if ((c.type == ESQL_CHAR || c.type == ESQL_NCHAR) && !collated) {
            // The inserted text is a blank token, so the scan skips it. ++j keeps j on the token
            // that ended the type, and i = j - 1 makes the loop's ++i resume there.
            toks.insert(toks.begin() + (long)j, Token{tkSpace, " COLLATE RTRIM "});
            ++j;
        }
        i = j - 1;
    }
    return 0;
}

// Strings and quoted names are quoted again. Any other token, including a tkOther that a rewrite
// filled with SQL text, is written as it stands.
std::string join(const std::vector<Token>& toks) {
    std::string out;
    for (const Token& t : toks) {
        switch (t.kind) {
        case tkString: out += quote(t.text, '\''); break;
        case tkQuoted: out += quote(t.text, '"'); break;
        default: out += t.text; break;
        }
    }
    return out;
}

// ---- column types ------------------------------------------------------------------------

int fieldCode(const std::string& w) {
    // A field's code is its index in names. Every second slot is empty, so the codes step by two;
    // FRACTION has its own code, and any other word gives -1.
    static const char* const names[] = {"YEAR", "", "MONTH", "", "DAY", "", "HOUR", "", "MINUTE", "", "SECOND"};
    for (int i = 0; i <= ESQL_TU_SECOND; i += 2) {
        if (w == names[i])
            return i;
    }
    if (w == "FRACTION")
        return ESQL_TU_FRAC;
    return -1;
}

// A declared type ("DECIMAL(10,2)", "'DATETIME YEAR TO SECOND'", "VARCHAR(40)") as type and length.
Column columnOfType(const std::string& declared) {
    Column c;
    std::string s = upper(declared);
    // A type that rewriteColumnTypes quoted loses its quotes and a trailing " BLOB", so
    // 'DECIMAL(10,2) BLOB' reads as DECIMAL(10,2).
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
        s = s.substr(1, s.size() - 2);
        size_t blob = s.rfind(" BLOB");
        if (blob != std::string::npos && blob + 5 == s.size())
            s = s.substr(0, blob);
    }
    // Only the numbers inside the first parenthesis become args: "VARCHAR(40)" gives {40},
    // "DECIMAL(10,2)" gives {10, 2}.
    std::vector<Token> toks = meaningful(tokenize(s));
    if (toks.empty())
        return c;
    std::string kind = toks[0].text;
    std::vector<int> args;
    if (toks.size() > 1 && toks[1].text == "(") {
        for (size_t k = 2; k < toks.size() && toks[k].text != ")"; ++k) {
            if (toks[k].kind == tkNumber)
                args.push_back(atoi(toks[k].text.c_str()));
        }
    }
    // arg gives the default when a number is missing: CHAR is 1 long and VARCHAR 255.
    auto arg = [&](size_t i, int dflt) { return i < args.size() ? args[i] : dflt; };
    if (kind == "CHAR" || kind == "CHARACTER") {
        c.type = ESQL_CHAR;
        c.len = arg(0, 1);
    } else if (kind == "NCHAR") {
        c.type = ESQL_NCHAR;
        c.len = arg(0, 1);
    } else if (kind == "VARCHAR") {
        c.type = ESQL_VARCHAR;
        c.len = arg(0, 255);
    } else if (kind == "NVARCHAR") {
        c.type = ESQL_NVARCHAR;
        c.len = arg(0, 255);
    } else if (kind == "LVARCHAR") {
        c.type = ESQL_LVARCHAR;
        c.len = arg(0, 2048);
    } else if (kind == "SMALLINT") {
        c.type = ESQL_SMALLINT;
        c.len = 2;
    } else if (kind == "INTEGER" || kind == "INT") {
        c.type = ESQL_INTEGER;
        c.len = 4;
    } else if (kind == "SERIAL") {
        c.type = ESQL_SERIAL;
        c.len = 4;
    } else if (kind == "INT8" || kind == "SERIAL8") {
        c.type = kind == "INT8" ? ESQL_INT8 : ESQL_SERIAL8;
        c.len = 10;
    } else if (kind == "BIGINT" || kind == "BIGSERIAL") {
        c.type = kind == "BIGINT" ? ESQL_BIGINT : ESQL_BIGSERIAL;
        c.len = 8;
    } else if (kind == "FLOAT" || kind == "DOUBLE") {
        c.type = ESQL_FLOAT;
        c.len = 8;
    } else if (kind == "SMALLFLOAT" || kind == "REAL") {
        c.type = ESQL_SMALLFLOAT;
        c.len = 4;
    } else if (kind == "DECIMAL" || kind == "DEC" || kind == "NUMERIC" || kind == "MONEY") {
        c.type = kind == "MONEY" ? ESQL_MONEY : ESQL_DECIMAL;
        int p = arg(0, 16);
        // A second number is the scale. Without one, MONEY takes 2, DEC(p) and NUMERIC(p) take 0,
        // and DECIMAL(p) or a kind with no numbers takes 255.
        int sc = args.size() > 1 ? args[1] : kind == "MONEY" ? 2 : args.empty() ? 255 : kind == "DECIMAL" ? 255 : 0;
        // The precision sits above the scale's byte: DECIMAL(10,2) gives (10 << 8) | 2 = 2562.
        c.len = (p << 8) | sc;
    } else if (kind == "DATE") {
        c.type = ESQL_DATE;
        c.len = 4;
    } else if (kind == "BOOLEAN") {
        c.type = ESQL_BOOLEAN;
        c.len = 1;
    } else if (kind == "BYTE" || kind == "BLOB") {
        c.type = ESQL_BYTE;
        c.len = (int32_t)sizeof(esql_locator);
    } else if (kind == "TEXT" || kind == "CLOB") {
        c.type = ESQL_TEXT;
        c.len = (int32_t)sizeof(esql_locator);
    } else if (kind == "DATETIME" || kind == "INTERVAL") {
        // <field>[(n)] TO <field>[(n)]
        int start = -1, end = -1, lead = -1, frac = 3;
        // The tokens after the kind are read in order: a start field, an optional "(n)" of leading
        // digits, TO, an end field, and an optional "(n)" of fraction digits.
        size_t k = 1;
        if (k < toks.size())
            start = fieldCode(toks[k++].text);
        if (k + 2 < toks.size() + 0 && toks[k].text == "(") {
            lead = atoi(toks[k + 1].text.c_str());
            k += 3;
        }
        if (k < toks.size() && toks[k].text == "TO")
            ++k;
        if (k < toks.size())
            end = fieldCode(toks[k++].text);
        if (k + 1 < toks.size() && toks[k].text == "(")
            frac = atoi(toks[k + 1].text.c_str());
        // A qualifier that cannot be read, or whose end comes before its start, leaves the column
        // a VARCHAR(255).
        if (start < 0 || end < 0 || end < start) {
            c.type = ESQL_VARCHAR;
            c.len = 255;
            return c;
        }
        if (end == ESQL_TU_FRAC)
            end = 10 + (frac < 1 ? 1 : frac > 5 ? 5 : frac);
        if (start == ESQL_TU_FRAC)
            start = ESQL_TU_FRAC;
        int digits = dateTimeDigits(start, end);
        if (kind == "INTERVAL") {
            // For an INTERVAL, the digits grow by the leading precision less the start field's own
            // count. YEAR counts 4 and is given 4 by default; any other start is given 2.
            int natural = start == ESQL_TU_FRAC ? end - 10 : fieldDigits(start);
            if (start == ESQL_TU_YEAR)
                natural = 4;
            if (lead < 0)
                lead = start == ESQL_TU_YEAR ? 4 : 2;
            digits += lead - natural;
        }
        c.type = kind == "DATETIME" ? ESQL_DATETIME : ESQL_INTERVAL;
        c.len = ESQL_QUAL(digits, start, end);
    } else {
        // A type name not listed above is described as VARCHAR(255).
        c.type = ESQL_VARCHAR;
        c.len = 255;
    }
    return c;
}

}  // namespace esql
