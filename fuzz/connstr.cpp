// Connection strings shown with their secrets masked. The oracle reads the input the ways the
// drivers do (entries at every ';', ODBC braces, blank-separated keyword lists, URIs with encoded
// parameter names, libpq's own "user:password@" and the user part to the URI's last '@', a
// statement naming a password) and requires
// that no secret value it finds, and no value of an entry whose key the named driver does not take
// (an empty key and one that is no word too),
// appears in the shown form, and that the keys the driver's failure names stand in the shown form as
// keys; values that also occur elsewhere in the input are not judged.
#include "fuzz/FuzzSupport.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/SQLConnection.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::string;

Bytes upper(Bytes s) {
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

Bytes trim(const Bytes& s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace((unsigned char)s[b]))
        b++;
    while (e > b && isspace((unsigned char)s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

bool secretName(const Bytes& name) {
    static const char* const names[] = {"PASSWORD", "PWD", "KEY", "REKEY", "HEXKEY", "TEXTKEY", "SSLPASSWORD"};
    const Bytes n = upper(trim(name));
    for (const char* s : names)
        if (n == s)
            return true;
    return false;
}

// Whether an entry's key is one a driver may name: letters, digits and '_' (blanks and '-' inside).
bool isKey(const Bytes& name) {
    const Bytes n = trim(name);
    if (n.empty() || n.front() == '-' || n.back() == '-')
        return false;
    for (unsigned char c : n)
        if (c >= 0x80 || (!isalnum(c) && c != '_' && c != '-' && !isspace(c)))
            return false;
    return true;
}

// Calls take(name, value) for every "name=value" piece between separators.
template <class F> void pairs(const Bytes& s, char separator, F take) {
    size_t b = 0;
    while (b <= s.size()) {
        size_t e = s.find(separator, b);
        if (e == Bytes::npos)
            e = s.size();
        const Bytes piece = s.substr(b, e - b);
        const size_t eq = piece.find('=');
        if (eq != Bytes::npos)
            take(piece.substr(0, eq), piece.substr(eq + 1));
        b = e + 1;
    }
}

// The keys each plug-in reads from its entries besides DRIVER, as the drivers' documentation gives them
// (docs/drivers.md): the plug-ins' own entry keys, which they turn into their client library's
// settings (libpq's host, port, dbname, user, password..., MariaDB Connector/C's connect arguments,
// SQLite's file name and busy timeout, SQLCipher's key). ZRNODBC hands the string to the driver manager:
// the keys of SQLDriverConnect (DSN, FILEDSN, SAVEFILE, UID, PWD) and those the ODBC drivers of the
// project share (psqlODBC's, MariaDB Connector/ODBC's and the SQLite ODBC driver's SERVER, PORT,
// DATABASE, USER). Written here, not taken from the code the oracle checks.
struct DriverKeys {
    const char* driver;
    std::vector<const char*> keys;
};
const std::vector<DriverKeys>& documentedKeys() {
    static const std::vector<DriverKeys> table = {
        {"ZRNSQLITE3", {"DATABASE", "URI", "BUSY_TIMEOUT"}},
        {"ZRNSQLCIPHER", {"DATABASE", "URI", "BUSY_TIMEOUT", "KEY", "REKEY"}},
        {"ZRNPOSTGRESQL", {"USER", "PASSWORD", "SERVER", "PORT", "DATABASE", "CONNECT_TIMEOUT", "APPLICATION", "CURSOR"}},
        {"ZRNMARIADB", {"USER", "PASSWORD", "SERVER", "PORT", "UNIX_SOCKET", "DATABASE", "APPLICATION", "STORE_RESULT"}},
        {"ZRNFIREBIRD", {"USER", "PASSWORD", "SERVER", "DATABASE", "SQL_DIALECT"}},
        {"ZRNINFORMIX", {"USER", "PASSWORD", "SERVER", "DATABASE"}},
        {"ZRNORACLE", {"USER", "PASSWORD", "DATABASE", "MODE"}},
        {"ZRNODBC", {"DSN", "FILEDSN", "SAVEFILE", "UID", "PWD", "SERVER", "PORT", "DATABASE", "USER"}},
    };
    return table;
}

// The keys the input's driver takes, by the oracle's own reading: the value of each entry (split at
// every ';') whose whole key is DRIVER, a value holding '{' naming ZRNODBC. One name of a plug-in gives
// its keys; none, several or another name give every key some plug-in takes, so that the oracle never
// asks to hide a value that the driver the code chose may show.
std::vector<const char*> driverKeys(const Bytes& s) {
    std::vector<Bytes> names;
    pairs(s, ';', [&](const Bytes& name, const Bytes& value) {
        if (upper(trim(name)) != "DRIVER" || trim(value).empty())
            return;
        const Bytes named = trim(value).find('{') != Bytes::npos ? "ZRNODBC" : upper(trim(value));
        if (std::find(names.begin(), names.end(), named) == names.end())
            names.push_back(named);
    });
    std::vector<const char*> all;
    for (const DriverKeys& d : documentedKeys()) {
        if (names.size() == 1 && names[0] == d.driver)
            return d.keys;
        for (const char* k : d.keys)
            if (std::find_if(all.begin(), all.end(), [&](const char* a) { return strcmp(a, k) == 0; }) == all.end())
                all.push_back(k);
    }
    return all;
}

// Whether the driver of the input takes the key (DRIVER is every driver's).
bool taken(const std::vector<const char*>& keys, const Bytes& name) {
    const Bytes n = upper(trim(name));
    if (n == "DRIVER")
        return true;
    for (const char* k : keys)
        if (n == k)
            return true;
    return false;
}

// Whether the driver of the input does not take an entry's key: a word none of its keys, or any other
// text (empty, "PASSWRD.1") but a URI's ("scheme://", "file:", a query's '?') and an option's name.
bool notTaken(const std::vector<const char*>& keys, const Bytes& name) {
    if (isKey(name))
        return !taken(keys, name);
    const Bytes n = trim(name);
    return !(!n.empty() && n.front() == '-') && n.find('?') == Bytes::npos && n.find("://") == Bytes::npos &&
           upper(n.substr(0, 5)) != "FILE:";
}

// Entries at every ';', the value after the first '=' (the native drivers).
void entries(const Bytes& s, const std::vector<const char*>& keys, std::vector<Bytes>& secrets) {
    pairs(s, ';', [&](const Bytes& name, const Bytes& value) {
        if (secretName(name) || notTaken(keys, name))
            secrets.push_back(trim(value));
    });
}

// ODBC: a value in braces may hold ';' ("}}" is a brace inside); an unclosed brace runs to the end.
void odbc(const Bytes& s, const std::vector<const char*>& keys, std::vector<Bytes>& secrets) {
    size_t i = 0;
    while (i < s.size()) {
        size_t eq = i;
        while (eq < s.size() && s[eq] != '=' && s[eq] != ';')
            eq++;
        if (eq >= s.size())
            return;
        if (s[eq] == ';') {
            i = eq + 1;
            continue;
        }
        const Bytes key = s.substr(i, eq - i);
        size_t v = eq + 1;
        while (v < s.size() && s[v] == ' ')
            v++;
        size_t e = v;
        if (v < s.size() && s[v] == '{') {
            for (e = v + 1; e < s.size(); e++) {
                if (s[e] == '}' && e + 1 < s.size() && s[e + 1] == '}') {
                    e++;
                } else if (s[e] == '}') {
                    e++;
                    break;
                }
            }
        }
        while (e < s.size() && s[e] != ';')
            e++;
        // The value as written, braces and all: its text read without them may occur elsewhere.
        if (secretName(key) || notTaken(keys, key))
            secrets.push_back(trim(s.substr(v, e - v)));
        i = e + 1;
    }
}

// Blank-separated "keyword = value" lists with quoted values, and "PASSWORD 'value'". As libpq reads
// its keyword lists, a keyword may follow a closing quote at once, and a backslash takes the next
// character into the value, quoted or not; a value is judged as written.
void words(const Bytes& s, std::vector<Bytes>& secrets) {
    for (size_t w = 0; w < s.size(); w++) {
        if (w > 0 && !isspace((unsigned char)s[w - 1]) && s[w - 1] != '\'')
            continue;
        size_t we = w;
        while (we < s.size() && (isalnum((unsigned char)s[we]) || s[we] == '_'))
            we++;
        if (we == w || !secretName(s.substr(w, we - w)))
            continue;
        size_t v = we;
        while (v < s.size() && isspace((unsigned char)s[v]))
            v++;
        const bool statement = upper(s.substr(w, we - w)) == "PASSWORD" && v > we && v < s.size() && s[v] == '\'';
        if (v < s.size() && s[v] == '=') {
            v++;
            while (v < s.size() && isspace((unsigned char)s[v]))
                v++;
        } else if (!statement) {
            continue;
        }
        Bytes value;
        if (v < s.size() && s[v] == '\'') {
            for (size_t e = v + 1; e < s.size() && s[e] != '\''; e++) {
                if (s[e] == '\\' && e + 1 < s.size())
                    value += s[e++];
                value += s[e];
            }
        } else {
            // libpq's own keywords (exact, lower case) take ';' into the value; other readers end it there.
            const Bytes word = s.substr(w, we - w);
            const bool toBlank = word == "password" || word == "sslpassword";
            for (size_t e = v; e < s.size() && !isspace((unsigned char)s[e]) && (toBlank || s[e] != ';'); e++) {
                if (s[e] == '\\' && e + 1 < s.size())
                    value += s[e++];
                value += s[e];
            }
        }
        secrets.push_back(value);
    }
}

Bytes percentDecoded(const Bytes& s) {
    Bytes out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit((unsigned char)s[i + 1]) && isxdigit((unsigned char)s[i + 2])) {
            out += (char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// URIs: "user:password@" and the query parameters, names decoded.
void uris(const Bytes& s, std::vector<Bytes>& secrets) {
    for (size_t at = s.find("://"); at != Bytes::npos; at = s.find("://", at + 1)) {
        const size_t auth = at + 3;
        const size_t authEnd = s.find_first_of("/?#; \t\r\n", auth);
        const Bytes authority = s.substr(auth, authEnd == Bytes::npos ? Bytes::npos : authEnd - auth);
        const size_t user = authority.find('@');
        if (user != Bytes::npos) {
            const size_t colon = authority.find(':');
            if (colon < user)
                secrets.push_back(authority.substr(colon + 1, user - colon - 1));
        }
        // libpq: "user:password@" looked for up to the first '/' alone, ended at the first '@'.
        const size_t slash = s.find('/', auth);
        const Bytes credentials = s.substr(auth, slash == Bytes::npos ? Bytes::npos : slash - auth);
        const size_t firstAt = credentials.find('@');
        const size_t colon = credentials.find(':');
        if (firstAt != Bytes::npos && colon < firstAt)
            secrets.push_back(credentials.substr(colon + 1, firstAt - colon - 1));
        // The writer's reading: the user part runs to the last '@' before the next "KEY=" entry
        // (here any ';' that a '=' follows before the next ';', which ends it no later).
        size_t stop = s.size();
        for (size_t semi = s.find(';', auth); semi != Bytes::npos && stop == s.size(); semi = s.find(';', semi + 1)) {
            const size_t next = s.find_first_of(";=", semi + 1);
            if (next != Bytes::npos && s[next] == '=')
                stop = semi;
        }
        const size_t lastAt = s.substr(0, stop).rfind('@');
        const size_t userColon = s.find(':', auth);
        if (lastAt != Bytes::npos && lastAt >= auth && userColon < lastAt)
            secrets.push_back(s.substr(userColon + 1, lastAt - userColon - 1));
    }
    for (size_t q = s.find('?'); q != Bytes::npos; q = s.find('?', q + 1)) {
        // A query belongs to a URI: "scheme://" or SQLite's "file:" earlier in the same entry.
        const size_t entry = s.rfind(';', q) == Bytes::npos ? 0 : s.rfind(';', q) + 1;
        const Bytes head = upper(s.substr(entry, q - entry));
        const size_t scheme = std::min(head.find("://"), head.find("FILE:"));
        // After a '#' the rest is the fragment.
        if (scheme == Bytes::npos || head.find('#', scheme) != Bytes::npos)
            continue;
        size_t end = s.find_first_of(";#", q + 1);
        const Bytes query = s.substr(q + 1, end == Bytes::npos ? Bytes::npos : end - q - 1);
        pairs(query, '&', [&](const Bytes& name, const Bytes& value) {
            if (secretName(percentDecoded(name)))
                secrets.push_back(value);
        });
    }
}

size_t occurrences(const Bytes& text, const Bytes& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != Bytes::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const String input = fuzz::text(data, size);
    if (input.contains(L'\0'))
        return 0;
    const String shown = SQLConnection::maskConnStr(input);
    const ByteString inBytes = UTF8Encoder::encode(input);
    const ByteString shownBytes = UTF8Encoder::encode(shown);
    const Bytes in(inBytes.data(), inBytes.length()), out(shownBytes.data(), shownBytes.length());

    const std::vector<const char*> keys = driverKeys(in);
    std::vector<Bytes> secrets;
    entries(in, keys, secrets);
    odbc(in, keys, secrets);
    words(in, secrets);
    uris(in, secrets);
    // Every key a failure names is shown: none is a piece of a masked value.
    for (const String& key : SQLConnection::unknownKeys(input, SQLConnection::driverName(input))) {
        const ByteString k = UTF8Encoder::encode(key);
        const Bytes named(k.data(), k.length());
        // Letters beyond ASCII are upper-cased as wide characters, which the oracle does not do.
        if (std::all_of(named.begin(), named.end(), [](unsigned char c) { return c < 0x80; }))
            fuzz::require(upper(out).find(named) != Bytes::npos, "a key named in a failure is shown");
    }
    // A value, and each piece of it between blanks (a reader that ends the value at a blank the
    // writer escaped shows the rest), that occurs once in the input is shown only if not hidden: the
    // shown form adds nothing but "***".
    for (const Bytes& secret : secrets) {
        std::vector<Bytes> parts{secret};
        for (size_t b = 0, e; b < secret.size(); b = e + 1) {
            e = std::min(secret.size(), (size_t)(std::find_if(secret.begin() + b, secret.end(),
                                                              [](unsigned char c) { return isspace(c); }) -
                                                 secret.begin()));
            if (e - b >= 2 && e - b < secret.size())
                parts.push_back(secret.substr(b, e - b));
        }
        for (const Bytes& part : parts) {
            if (part.empty() || part.find('*') != Bytes::npos || occurrences(in, part) != 1)
                continue;
            if (out.find(part) != Bytes::npos) {
                fprintf(stderr, "secret [%s] shown in [%s]\n", part.c_str(), out.c_str());
                abort();
            }
        }
    }
    return 0;
}
