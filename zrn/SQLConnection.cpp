#define ZRN_SOURCE_FILE "zrn/SQLConnection"
#include "zrn/SQLConnection.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/LibMain.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/StringBuilder.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <vector>


namespace ZRN_NS {

namespace {

const wchar_t MASK[] = L"***";

const wchar_t* const kSecretNames[] = {L"PASSWORD", L"PWD", L"PASSWD", L"KEY", L"REKEY", L"HEXKEY", L"TEXTKEY", L"SSLPASSWORD"};
// The names every key=value form knows (PASSWD too, which no driver takes but a user may write for
// its password); the rest only URI parameters and conninfo words use.
const size_t kEntrySecrets = 5;

// The keys each driver takes besides DRIVER, in the order its failure note names them. ZRNODBC hands
// the string to the ODBC driver manager: the keys it and most drivers take.
struct DriverKeys {
    const wchar_t* driver;
    std::vector<const char*> keys;
};
const std::vector<DriverKeys>& driverKeys() {
    static const std::vector<DriverKeys> table = {
        {L"ZRNSQLite3", {"DATABASE", "URI", "BUSY_TIMEOUT"}},
        {L"ZRNSQLCipher", {"DATABASE", "URI", "BUSY_TIMEOUT", "KEY", "REKEY"}},
        {L"ZRNPostgreSQL", {"USER", "PASSWORD", "SERVER", "PORT", "DATABASE", "CONNECT_TIMEOUT", "APPLICATION", "CURSOR"}},
        {L"ZRNMariaDB", {"USER", "PASSWORD", "SERVER", "PORT", "UNIX_SOCKET", "DATABASE", "APPLICATION", "STORE_RESULT"}},
        {L"ZRNFirebird", {"USER", "PASSWORD", "SERVER", "DATABASE", "SQL_DIALECT"}},
        {L"ZRNInformix", {"USER", "PASSWORD", "SERVER", "DATABASE"}},
        {L"ZRNOracle", {"USER", "PASSWORD", "DATABASE", "MODE"}},
        {L"ZRNODBC", {"DSN", "FILEDSN", "SAVEFILE", "UID", "PWD", "USER", "SERVER", "PORT", "DATABASE"}},
    };
    return table;
}

bool isBlank(wchar_t c) {
    return c <= L' ' || iswspace(c);
}

// The blanks that end a word of a keyword list (other control characters belong to the word).
bool isSpace(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// Whether the key between begin and end, trimmed and without regard to case, is one of the first
// `count` secret names.
bool isSecretKey(const wchar_t* begin, const wchar_t* end, size_t count = kEntrySecrets) {
    while (begin < end && isBlank(*begin))
        begin++;
    while (end > begin && isBlank(end[-1]))
        end--;
    String key(begin, end - begin);
    for (size_t i = 0; i < count; i++) {
        if (key.compareNoCase(kSecretNames[i], (size_t)-1) == 0)
            return true;
    }
    return false;
}

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// A URI parameter name is compared as the URI readers decode it ("%XX" escapes).
bool isSecretUriName(const wchar_t* begin, const wchar_t* end) {
    StringBuilder name((size_t)(end - begin) + 1);
    for (const wchar_t* p = begin; p < end; p++) {
        int hi, lo;
        if (*p == L'%' && end - p >= 3 && (hi = hexDigit(p[1])) >= 0 && (lo = hexDigit(p[2])) >= 0) {
            name += (wchar_t)(hi * 16 + lo);
            p += 2;
        } else {
            name += *p;
        }
    }
    String decoded = name.toString();
    return isSecretKey(decoded.data(), decoded.data() + decoded.length(), std::size(kSecretNames));
}

// Letters and digits (any beyond ASCII, whatever the locale) and '_'.
bool isWordChar(wchar_t c) {
    return (c < 0x80 && iswalnum(c)) || c == L'_' || c >= 0x80;
}

// The key of an entry: the text before its '=', trimmed and upper-cased, when it is a word (letters,
// digits and '_', blanks and '-' inside); empty for any other text (an option's name, a URI).
String entryKey(const wchar_t* begin, const wchar_t* end) {
    // Trimmed as the drivers trim it: other control characters are part of it.
    while (begin < end && isSpace(*begin))
        begin++;
    while (end > begin && isSpace(end[-1]))
        end--;
    if (begin == end || !isWordChar(*begin) || !isWordChar(end[-1]))
        return String();
    StringBuilder key((size_t)(end - begin) + 1);
    for (const wchar_t* p = begin; p < end; p++) {
        if (!isWordChar(*p) && *p != L'-' && !isBlank(*p))
            return String();
        key += (wchar_t)towupper(*p);
    }
    return key.toString();
}

// The characters of a connection string that some reader could take as part of a secret value or
// of the value of a key the driver does not take. Each reader splits the string its own way, so
// every way is marked: a character is shown only when no reader sees it inside such a value. An
// empty value is marked at its position.
class SecretMarks {
public:
    SecretMarks(const String& text, const std::vector<const char*>& taken)
        : s(text.data()), n(text.length()), taken(taken), hidden(n, false), secret(n, false), emptyAt(n + 1, false),
          hiddenDelta(n + 1, 0), secretDelta(n + 1, 0) {
        forEachEntry([this](size_t b, size_t eq, size_t e) { hideEntryValue(b, eq, e); });
        markEnclosedEntries(L'{', L'}');
        markEnclosedEntries(L'\'', L'\'');
        markEnclosedEntries(L'"', L'"');
        markWords();
        markUris();
        // The hidden ranges, counted where they start and end, become marks of their characters.
        for (size_t i = 0, h = 0, sec = 0; i < n; i++) {
            h += hiddenDelta[i];
            sec += secretDelta[i];
            hidden[i] = h > 0;
            secret[i] = sec > 0;
        }
    }

    // The keys of the entries (split at every ';', as the native drivers read them) that the driver
    // does not take, each once in the order written; a key that stands inside a hidden value is none.
    std::vector<String> unknownKeys() const {
        std::vector<String> keys;
        forEachEntry([&](size_t b, size_t eq, size_t) {
            const String key = entryKey(s + b, s + eq);
            bool shown = true;
            for (size_t i = b; i < eq; i++)
                shown = shown && !hidden[i];
            if (shown && isUnknown(key) && std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
        });
        return keys;
    }

    // The driver the string names: the trimmed value of its first DRIVER entry (split at every ';',
    // the whole key DRIVER in any case, no piece of a hidden value) that holds more than blanks, shown
    // as masked; "ZRNODBC" for a value holding a brace (an ODBC driver description).
    String driverName() const {
        String name;
        forEachEntry([&](size_t b, size_t eq, size_t e) {
            if (!name.isEmpty() || !isDriverKey(b, eq))
                return;
            for (size_t i = b; i < eq; i++) {
                if (hidden[i])
                    return;
            }
            const String value = masked(eq + 1, e).trim();
            if (!value.isEmpty())
                name = value.contains(L'{') ? String(L"ZRNODBC") : value;
        });
        return name;
    }

    String masked() const { return masked(0, n); }

    // The characters from begin to end as shown.
    String masked(size_t begin, size_t end) const {
        StringBuilder out(end - begin + 8);
        for (size_t i = begin; i <= end;) {
            if (emptyAt[i] && (i == 0 || !hidden[i - 1]) && (i == n || !hidden[i]))
                out += MASK;
            if (i == end)
                break;
            if (hidden[i]) {
                out += MASK;
                while (i < end && hidden[i])
                    i++;
            } else {
                out += s[i++];
            }
        }
        return out.toString();
    }

    // The hidden values as written, each run of characters marked secret once in secrets, each other
    // hidden run (values of keys the driver does not take) in others: a client may still read such a
    // value as part of another (libpq's "host=h;passwrd=p" is one host name).
    void values(std::vector<String>& secrets, std::vector<String>& others) const {
        for (size_t i = 0; i < n;) {
            if (!hidden[i]) {
                i++;
                continue;
            }
            const bool isSecret = secret[i];
            size_t b = i;
            while (i < n && hidden[i] && secret[i] == isSecret)
                i++;
            (isSecret ? secrets : others).push_back(String(s + b, i - b));
        }
    }

private:
    // Whether the key from b to eq, trimmed as the drivers trim it, is DRIVER in any case of its
    // ASCII letters (no other letter stands for one).
    bool isDriverKey(size_t b, size_t eq) const {
        while (b < eq && isSpace(s[b]))
            b++;
        while (eq > b && isSpace(s[eq - 1]))
            eq--;
        static const wchar_t name[] = L"DRIVER";
        if (eq - b != std::size(name) - 1)
            return false;
        for (size_t i = 0; i < eq - b; i++) {
            if (s[b + i] != name[i] && s[b + i] != (wchar_t)towlower(name[i]))
                return false;
        }
        return true;
    }

    bool isUnknown(const String& key) const {
        if (key.isEmpty() || key == L"DRIVER")
            return false;
        for (const char* t : taken) {
            size_t i = 0;
            while (i < key.length() && t[i] && key[i] == (wchar_t)t[i])
                i++;
            if (i == key.length() && !t[i])
                return false;
        }
        return true;
    }

    // Hides the value of the entry from b to e, its '=' at eq, when its key is a secret's or one the
    // driver does not take: a key that is no word (empty, "PASSWRD.1") is none it takes, unless it is
    // a URI, whose parameters are read as its reader reads them, or an option's name ("--source").
    void hideEntryValue(size_t b, size_t eq, size_t e) {
        if (isSecretKey(s + b, s + eq)) {
            hide(eq + 1, e);
            return;
        }
        const String key = entryKey(s + b, s + eq);
        if (key.isEmpty() ? !isUriOrOption(b, eq) : isUnknown(key))
            hide(eq + 1, e, false);
    }

    bool isUriOrOption(size_t b, size_t e) const {
        // Trimmed as a key is: a control character before the '-' belongs to the key.
        while (b < e && isSpace(s[b]))
            b++;
        if (b < e && s[b] == L'-')
            return true;
        if (e - b >= 5 && String::compareNoCase(s + b, L"file:", 5) == 0)
            return true;
        // "scheme://", or a query that follows the part of a URI cut off at a ';' in its user part.
        for (size_t i = b; i < e; i++) {
            if (s[i] == L'?' || (s[i] == L':' && i + 3 <= e && s[i + 1] == L'/' && s[i + 2] == L'/'))
                return true;
        }
        return false;
    }

    void hide(size_t b, size_t e, bool isSecret = true) {
        if (b >= e) {
            emptyAt[b] = true;
            return;
        }
        hiddenDelta[b]++;
        hiddenDelta[e]--;
        if (isSecret) {
            secretDelta[b]++;
            secretDelta[e]--;
        }
    }

    // For every position, the first at or after it that holds one of chars (n for none).
    std::vector<size_t> nextOf(const wchar_t* chars) const {
        std::vector<size_t> next(n + 1, n);
        for (size_t i = n; i-- > 0;)
            next[i] = wcschr(chars, s[i]) ? i : next[i + 1];
        return next;
    }

    size_t find(size_t from, wchar_t c) const {
        while (from < n && s[from] != c)
            from++;
        return from;
    }

    // The password of "user:password@" (its ':' the first at or after the authority) when at, the '@'
    // that ends it, lies before end.
    void hidePassword(size_t colon, size_t at, size_t end) {
        if (at < end && colon < at)
            hide(colon + 1, at);
    }

    // For every position, where the next "KEY=" entry at or after it starts (its ';'), or n.
    std::vector<size_t> entryStarts() const {
        std::vector<size_t> next(n + 1, n);
        for (size_t i = n; i-- > 0;) {
            next[i] = next[i + 1];
            if (s[i] != L';')
                continue;
            size_t k = i + 1;
            while (k < n && isSpace(s[k]))
                k++;
            const size_t key = k;
            while (k < n && (iswalnum(s[k]) || s[k] == L'_'))
                k++;
            if (k == key)
                continue;
            while (k < n && isSpace(s[k]))
                k++;
            if (k < n && s[k] == L'=')
                next[i] = i;
        }
        return next;
    }

    // The native drivers' reading: entries end at every ';', the value after the first '='. Calls
    // take(entry start, its '=', its end) for every entry that has a '='.
    template <class F> void forEachEntry(F take) const {
        for (size_t b = 0; b < n;) {
            size_t e = find(b, L';');
            size_t eq = b;
            while (eq < e && s[eq] != L'=')
                eq++;
            if (eq < e)
                take(b, eq, e);
            b = e + 1;
        }
    }

    // ODBC: a value opening with '{' runs to its closing '}' ("}}" is one brace inside) and may
    // hold ';'; an unclosed brace runs to the end. A value a writer put in quotes is read the same
    // way, with the quote for both braces.
    void markEnclosedEntries(wchar_t open, wchar_t close) {
        for (size_t b = 0; b < n;) {
            size_t eq = b;
            while (eq < n && s[eq] != L'=' && s[eq] != L';')
                eq++;
            if (eq == n)
                break;
            if (s[eq] == L';') {
                b = eq + 1;
                continue;
            }
            size_t q = eq + 1;
            while (q < n && isBlank(s[q]))
                q++;
            if (q < n && s[q] == open) {
                for (q++; q < n; q++) {
                    if (s[q] == close) {
                        if (q + 1 < n && s[q + 1] == close) {
                            q++;
                            continue;
                        }
                        q++;
                        break;
                    }
                }
            }
            size_t e = find(q, L';');
            hideEntryValue(b, eq, e);
            b = e + 1;
        }
    }

    // Keyword lists split at blanks (PostgreSQL's "host=h password=p", quoted values allowed, a
    // keyword right after a closing quote, a backslash taking the next character into the value) and
    // statements that name a password ("... PASSWORD 'p'").
    void markWords() {
        for (size_t w = 0; w < n; w++) {
            if (w > 0 && !isBlank(s[w - 1]) && s[w - 1] != L';' && s[w - 1] != L'\'' && s[w - 1] != L'"')
                continue;
            size_t we = w;
            while (we < n && (iswalnum(s[we]) || s[we] == L'_'))
                we++;
            if (we == w || !isSecretKey(s + w, s + we, std::size(kSecretNames)))
                continue;
            size_t v = we;
            while (v < n && isSpace(s[v]))
                v++;
            if (v < n && s[v] == L'=') {
                v++;
                while (v < n && isSpace(s[v]))
                    v++;
            } else if (v == we || String(s + w, we - w).compareNoCase(L"PASSWORD", (size_t)-1) != 0 ||
                       v == n || (s[v] != L'\'' && s[v] != L'"')) {
                continue;
            }
            size_t e = v;
            if (e < n && (s[e] == L'\'' || s[e] == L'"')) {
                const wchar_t quote = s[e];
                for (e++; e < n; e++) {
                    if (s[e] == L'\\' && e + 1 < n) {
                        e++;
                    } else if (s[e] == quote) {
                        if (e + 1 < n && s[e + 1] == quote) {
                            e++;
                            continue;
                        }
                        e++;
                        break;
                    }
                }
            }
            if (v == n || s[v] != L'\'') {
                // Unquoted to PostgreSQL's client ('"' is no quote there), which reads its own
                // (lower-case) keywords' values up to a blank, ';' included.
                const String word(s + w, we - w);
                const bool toBlank = word == L"password" || word == L"sslpassword";
                size_t b = v;
                while (b < n && !isSpace(s[b]) && (toBlank || s[b] != L';'))
                    b += s[b] == L'\\' && b + 1 < n ? 2 : 1;
                e = std::max(e, b);
            }
            hide(v, e);
        }
    }

    // The password of every "scheme://user:password@host" part and the secret query parameters of
    // those URIs and of SQLite's "file:" URIs, their names compared decoded.
    void markUris() {
        // What each URI looks for ahead, found once for the whole string: a string of many URIs takes
        // time in proportion to its length.
        const std::vector<size_t> nextSemicolon = nextOf(L";"), nextAt = nextOf(L"@"), nextSlash = nextOf(L"/"),
                                  nextColon = nextOf(L":"), nextQuery = nextOf(L"?#"), entryStart = entryStarts();
        std::vector<size_t> lastAtBefore(n + 1, n);  // the last '@' before each position, n for none
        for (size_t i = 1; i <= n; i++)
            lastAtBefore[i] = s[i - 1] == L'@' ? i - 1 : lastAtBefore[i - 1];
        // The query scanned last, from its '?' to where its parameters ended: a later URI's query that
        // starts inside it hides no more than it did.
        size_t scannedFrom = n, scannedTo = n;
        for (size_t p = 0; p < n; p++) {
            size_t rest;
            if (n - p >= 5 && String::compareNoCase(s + p, L"file:", 5) == 0) {
                rest = p + 5;
            } else if (n - p >= 3 && s[p] == L':' && s[p + 1] == L'/' && s[p + 2] == L'/') {
                const size_t authority = p + 3, colon = nextColon[authority];
                // URI readers take any other character (blanks too) into the authority.
                rest = std::min({nextSlash[authority], nextQuery[authority], nextSemicolon[authority]});
                // Readers that split the user part at its last '@' ...
                const size_t at = lastAtBefore[rest];
                hidePassword(colon, at != n && at >= authority ? at : rest, rest);
                // ... and libpq, which looks for it up to the first '/' alone and ends it at the
                // first '@' (the rest of the value then reads as the host) ...
                hidePassword(colon, nextAt[authority], nextSlash[authority]);
                // ... and what the writer meant: the user part runs to the URI's last '@',
                // whatever it holds ('/', '?', '#' too), up to the next entry of the string.
                const size_t last = lastAtBefore[entryStart[authority]];
                hidePassword(colon, last != n && last >= authority ? last : n, n);
            } else {
                continue;
            }
            const size_t uriEnd = nextSemicolon[rest];
            const size_t query = std::min(nextQuery[rest], uriEnd);
            if (query < uriEnd && s[query] == L'?' && !(query >= scannedFrom && query < scannedTo)) {
                // Parameters end at '&' and the query at '#'. Some readers start the query at a
                // later '?', so a name begins at its parameter's start or after any '?' and runs to
                // the next '='; every secret name hides the rest of its parameter.
                const size_t none = (size_t)-1;
                size_t name = query + 1, secretFrom = none;
                scannedFrom = query;
                for (size_t i = query + 1;; i++) {
                    if (i == uriEnd || s[i] == L'&' || s[i] == L'#') {
                        if (secretFrom != none)
                            hide(secretFrom, i);
                        scannedTo = i;
                        if (i == uriEnd || s[i] == L'#')
                            break;
                        name = i + 1;
                        secretFrom = none;
                    } else if (s[i] == L'?') {
                        name = i + 1;
                    } else if (s[i] == L'=' && name != none) {
                        if (secretFrom == none && isSecretUriName(s + name, s + i))
                            secretFrom = i + 1;
                        name = none;
                    }
                }
            }
        }
    }

    const wchar_t* s;
    size_t n;
    const std::vector<const char*>& taken;
    std::vector<bool> hidden;
    std::vector<bool> secret;  // the hidden characters that belong to a secret value
    std::vector<bool> emptyAt;
    // +1 where a hidden range starts, -1 where it ends: ranges overlap, so marking each would take
    // time in the square of the string's length.
    std::vector<ptrdiff_t> hiddenDelta, secretDelta;
};

// The pieces of a secret value between the characters some reader splits at: a reader that cuts
// the value elsewhere than the mask did (a URI password holding '@', say) shows a piece alone.
void splitPieces(const String& value, std::vector<String>& out) {
    static const wchar_t kSplitAt[] = L"@:/?#&=;,{}'\" \t\r\n";
    size_t b = 0;
    for (size_t i = 0; i <= value.length(); i++) {
        if (i < value.length() && !wcschr(kSplitAt, value[i]))
            continue;
        String piece(value.data() + b, i - b);
        if (i > b && i - b < value.length() && piece.trim(L"*").length() > 0)
            out.push_back(piece);
        b = i + 1;
    }
}

// text with every occurrence of value replaced by the mask where it stands as itself: a value
// that starts or ends with a letter or digit is not part of a longer word there.
String replaceWithMask(const String& text, const String& value) {
    StringBuilder sb(text.length() + 8);
    size_t from = 0;
    for (size_t at = text.indexOf(value, 0); at != String::npos; at = text.indexOf(value, at + 1)) {
        const size_t end = at + value.length();
        if ((at > 0 && iswalnum(value[0]) && iswalnum(text[at - 1])) ||
            (end < text.length() && iswalnum(value[value.length() - 1]) && iswalnum(text[end])))
            continue;
        if (at < from)
            continue;
        sb.append(text.data() + from, at - from);
        sb += MASK;
        from = end;
    }
    sb.append(text.data() + from, text.length() - from);
    return sb.toString();
}

// The text with every occurrence of a hidden value (as written, and trimmed) replaced by the mask,
// and every piece of a secret one that stands alone: a driver's message may echo part of the
// connection string as its client read it.
String hideValues(const String& text, const SecretMarks& marks) {
    std::vector<String> values, others, pieces;
    marks.values(values, others);
    for (size_t i = 0, count = values.size(); i < count; i++) {
        values.push_back(values[i].trim());
        splitPieces(values[i], pieces);
    }
    for (const String& other : others) {
        values.push_back(other);
        values.push_back(other.trim());
    }
    // Longer values first, so no piece of one stays behind another's mask.
    auto longerFirst = [](const String& a, const String& b) { return a.length() > b.length(); };
    std::sort(values.begin(), values.end(), longerFirst);
    std::sort(pieces.begin(), pieces.end(), longerFirst);
    String out = text;
    for (const String& value : values) {
        if (!value.isEmpty())
            out = replaceWithMask(out, value);
    }
    for (const String& piece : pieces)
        out = replaceWithMask(out, piece);
    return out;
}

ByteString encode(SQLConnection* conn, const String& text) {
    try {
        return UTF8Encoder::encode(text);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(conn, e);
    }
}

}  // namespace

const std::vector<const char*>& SQLConnection::takenKeys(const String& driverName) {
    static const std::vector<const char*> any = [] {
        std::vector<const char*> all;
        for (const DriverKeys& d : driverKeys()) {
            for (const char* k : d.keys) {
                if (std::find_if(all.begin(), all.end(), [&](const char* a) { return strcmp(a, k) == 0; }) == all.end())
                    all.push_back(k);
            }
        }
        return all;
    }();
    for (const DriverKeys& d : driverKeys()) {
        if (driverName.compareNoCase(d.driver, (size_t)-1) == 0)
            return d.keys;
    }
    return any;
}

String SQLConnection::maskConnStr(const String& connStr) {
    return maskConnStr(connStr, driverName(connStr));
}

String SQLConnection::maskConnStr(const String& connStr, const String& driverName) {
    return SecretMarks(connStr, takenKeys(driverName)).masked();
}

std::vector<String> SQLConnection::unknownKeys(const String& connStr, const String& driverName) {
    return SecretMarks(connStr, takenKeys(driverName)).unknownKeys();
}

String SQLConnection::driverName(const String& connStr) {
    // Read with the keys of every driver: a DRIVER entry inside a value some reader hides is none.
    return SecretMarks(connStr, takenKeys(String())).driverName();
}

SQLConnection::SQLConnection(const String& _driverName) : __handle(NULL), __driver(NULL), __connected(false) {
    ZRN_ASSERT(!_driverName.isEmpty());
    // The connection is made under the pool lock, so the driver is counted before anyone can close it.
    SQLDriver* driver = NULL;
    SQL::Connection* _connHandle = SQLDriver::connectDriver(_driverName, &driver);
    ZRN_ASSERT(_connHandle != NULL);
    __handle = _connHandle;
    __driver = driver;
}

SQLConnection::SQLConnection(SQLDriver* _driver) : __handle(NULL), __driver(NULL), __connected(false) {
    ZRN_ASSERT(_driver != __null);
    initialize(_driver);
}

void SQLConnection::initialize(SQLDriver* driver) {
    __handle = NULL;
    __driver = NULL;
    __connected = false;
    SQL::Connection* _connHandle = driver->createConnection();
    ZRN_ASSERT(_connHandle != NULL);
    __handle = _connHandle;
    __driver = driver;
}

SQLConnection::~SQLConnection() {
    if (__handle == NULL)
        return;
    ZRN_ASSERT(__handle->refCount() == 0);
    if (__connected) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"Warning! %ls\n", e->toString().data());
            e->destroy();
        }
    }
    __driver->destroyConnection(__handle);
}

void SQLConnection::open(const String& connStr) {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected == false);
    ByteString bytes = encode(this, connStr);
    if (!__handle->open(bytes.data(), bytes.length())) {
        // The driver's message may repeat a secret; the string after it is masked where each
        // value stands, so no secret is sought inside its other words.
        SecretMarks marks(connStr, takenKeys(__driver->driverName()));
        const String shown = marks.masked();
        SQLException* e = ZRN_NEW SQLException(this, shown);
        const size_t head = e->__message.length() - shown.length() - 2;
        e->__message = hideValues(e->__message.substring(0, head), marks) + L": " + shown;
        throw e;
    }
    __connected = true;
}

void SQLConnection::close() {
    ZRN_ASSERT(__handle != NULL);
    if (!__connected)
        return;
    if (inTransaction())
        rollbackTrans();
    if (!__handle->close())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
    __connected = false;
}

void SQLConnection::execute(const String& sql) {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected);
    ByteString bytes = encode(this, sql);
    if (!__handle->execute(bytes.data(), bytes.length()))
        throw ZRN_NEW SQLException(this, sql);
}

void SQLConnection::startTrans() {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected);
    if (!__handle->startTrans())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

void SQLConnection::commitTrans() {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected);
    if (!__handle->commitTrans())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

void SQLConnection::rollbackTrans() {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected);
    if (!__handle->rollbackTrans())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

bool SQLConnection::inTransaction() const {
    return __connected && __handle->inState(SQL::Connection::stateInTransaction);
}

bool SQLConnection::isLinkGone() const {
    return __connected && __handle->isLinkGone();
}

bool SQLConnection::canTransact() const {
    ZRN_ASSERT(__connected);
    return __handle->canTransact();
}

String SQLConnection::getServerInfo() {
    ZRN_ASSERT(__connected);
    char buf[1024];
    size_t len = sizeof(buf);
    if (!__handle->getServerInfo(buf, &len))
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
    try {
        return UTF8Decoder::decode(buf, len);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(this, e);
    }
}

}  // namespace ZRN_NS
