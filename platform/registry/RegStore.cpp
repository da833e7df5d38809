// The registry stand-in: one text file per root key.
//
// Store file format (ASCII, one record per line, fields separated by one blank):
//   zrn-registry 1                  first line
//   key <path>                      a key; its components joined by '\' (the root key: "key" alone)
//   val <name> <type> <data>        a value of the key above it; type in decimal
// Names are escaped: every character outside '!'..'~', and '%' and '\', becomes %XX, %uXXXX or
// %UXXXXXXXX (hex of the character). Data is one of
//   t<escaped text>   wchar_t units of the text and a terminating NUL unit
//   n<decimal>        4 bytes of a signed 32-bit number
//   x<hex bytes>      any bytes
#include "platform/registry/RegStore.h"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// An open key: the index of its root, its full component path from that root, and the access mask
// that each call checks. A handle keeps no link to its parent key.
struct __ZRNRegKey {
    unsigned root;
    std::vector<std::wstring> path;
    REGSAM sam;
};

namespace {

// The order matches the handle values 0x80000000 + i of the header's root macros. Each name also
// names that root's store file and lock file.
const char* const ROOT_NAMES[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                  "HKEY_CURRENT_CONFIG"};
const unsigned ROOT_COUNT = sizeof(ROOT_NAMES) / sizeof(ROOT_NAMES[0]);
// Handle values from ROOT_BASE to ROOT_BASE + ROOT_COUNT - 1 are the predefined roots, not
// pointers.
const uintptr_t ROOT_BASE = 0x80000000u;
const char HEADER[] = "zrn-registry 1";

typedef std::vector<std::wstring> Path;

// A value as stored: the type is any 32-bit number and the data is raw bytes. Only writeData
// decides how they are spelled in the file.
struct Value {
    std::wstring name;
    uint32_t type;
    std::string data;
};

// A key holds its full path from the root; the root key itself has an empty path.
struct Key {
    Path path;
    std::vector<Value> values;
};

// The keys in file order. Lookups scan the list linearly, and after parse no two keys have equal
// paths under samePath.
typedef std::vector<Key> Store;

// The open key behind a handle; NULL for a NULL handle.
const __ZRNRegKey* keyOf(HKEY key)
{
    // Root handles resolve to this fixed table, with empty paths and full access. They are never
    // allocated, so ZRNRegCloseKey never deletes them.
    static const __ZRNRegKey roots[ROOT_COUNT] = {{0, {}, KEY_ALL_ACCESS}, {1, {}, KEY_ALL_ACCESS},
                                                  {2, {}, KEY_ALL_ACCESS}, {3, {}, KEY_ALL_ACCESS},
                                                  {4, {}, KEY_ALL_ACCESS}};
    // For example, HKEY_LOCAL_MACHINE is 0x80000002 and gives roots[2]. Any other non-null value
    // is taken as a pointer made by openOrCreate.
    uintptr_t v = (uintptr_t)key;
    if (v >= ROOT_BASE && v < ROOT_BASE + ROOT_COUNT)
        return &roots[v - ROOT_BASE];
    return key;
}

// Names compare without regard to case, the same under every process locale.
wint_t fold(wchar_t c)
{
    // The locale is created once, on first use. If C.UTF-8 is unavailable, loc is null and only
    // ASCII A to Z are folded.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (loc)
        return towlower_l((wint_t)c, loc);
    return c >= L'A' && c <= L'Z' ? c + 32 : (wint_t)c;
}

// Names are equal only with the same number of units, each unit folded on its own.
bool sameName(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool samePath(const Path& a, const Path& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameName(a[i], b[i]))
            return false;
    return true;
}

// Returns a pointer into store, which stays valid only until the vector next grows.
Key* findKey(Store& store, const Path& path)
{
    for (Key& k : store)
        if (samePath(k.path, path))
            return &k;
    return nullptr;
}

Value* findValue(Key& key, const std::wstring& name)
{
    for (Value& v : key.values)
        if (sameName(v.name, name))
            return &v;
    return nullptr;
}

// A relative key path: components split at '\', none of them empty.
int splitPath(const wchar_t* path, Path& out)
{
    // A null or empty path is EINVAL. On a failure, out may already hold the leading components.
    if (!path || !*path)
        return EINVAL;
    const wchar_t* start = path;
    for (const wchar_t* p = path;; ++p) {
        if (*p == L'\\' || *p == 0) {
            // A leading, trailing or doubled '\' makes an empty component and fails here. For
            // example, L"a\\b" yields {a, b}.
            if (p == start)
                return EINVAL;
            out.emplace_back(start, p - start);
            if (*p == 0)
                return 0;
            start = p + 1;
        }
    }
}

// ---- text form -------------------------------------------------------------------------------

void escape(std::string& out, const std::wstring& s)
{
    // Worked example: L"x y" becomes "x%20y", U+00E9 becomes "%E9", U+4E2D becomes "%u4E2D", and
    // U+1F600 becomes "%U0001F600".
    for (wchar_t c : s) {
        uint32_t u = (uint32_t)c;
        // '%' is escaped so that it always starts an escape, and '\' so that it can separate path
        // components on a key line.
        if (u > 0x20 && u < 0x7f && u != '%' && u != '\\') {
            out += (char)u;
            continue;
        }
        char buf[16];
        if (u < 0x100)
            snprintf(buf, sizeof buf, "%%%02X", u);
        else if (u < 0x10000)
            snprintf(buf, sizeof buf, "%%u%04X", u);
        else
            snprintf(buf, sizeof buf, "%%U%08X", u);
        out += buf;
    }
}

// Every character must be a hex digit of either case. Callers pass lengths of 2, 4 or 8, so the
// result fits in 32 bits; an empty s gives 0.
bool hexValue(std::string_view s, uint32_t& value)
{
    value = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return false;
        value = value << 4 | (uint32_t)d;
    }
    return true;
}

bool unescape(std::string_view s, std::wstring& out)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        // Raw blanks, control characters and non-ASCII bytes never appear in escaped text, so
        // meeting one means the file is damaged.
        if (c <= 0x20 || c >= 0x7f)
            return false;
        if (c != '%') {
            out += (wchar_t)c;
            ++i;
            continue;
        }
        size_t digits = 2;
        ++i;
        // 'u' and 'U' are not hex digits, so "%u" cannot be mistaken for the start of a two-digit
        // escape.
        if (i < s.size() && (s[i] == 'u' || s[i] == 'U')) {
            digits = s[i] == 'u' ? 4 : 8;
            ++i;
        }
        uint32_t u;
        // Checking the remaining length first rejects an escape cut short at the end of a field,
        // such as "%4".
        if (s.size() - i < digits || !hexValue(s.substr(i, digits), u))
            return false;
        out += (wchar_t)u;
        i += digits;
    }
    return true;
}

// Whichever form it picks, readData gives back exactly the same bytes.
void writeData(std::string& out, uint32_t type, const std::string& data)
{
    const size_t W = sizeof(wchar_t);
    // The text form needs a whole number of wchar_t units, and at least one unit for the
    // terminating NUL.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() >= W && data.size() % W == 0) {
        std::wstring text(data.size() / W, L'\0');
        memcpy(text.data(), data.data(), data.size());
        // The text form is used only when the first NUL is the last unit. With 4-byte wchar_t,
        // REG_SZ "ab" plus its NUL is 12 bytes and becomes "tab". An embedded or missing NUL falls
        // back to hex, because reading 't' always appends exactly one NUL.
        if (text.find(L'\0') == text.size() - 1) {
            text.pop_back();
            out += 't';
            escape(out, text);
            return;
        }
    }
    // For example, the bytes ff ff ff ff are written as "n-1". A REG_DWORD of any other size goes
    // to hex.
    if (type == REG_DWORD && data.size() == 4) {
        int32_t v;
        memcpy(&v, data.data(), 4);
        out += 'n';
        out += std::to_string(v);
        return;
    }
    // For example, the bytes 01 ff become "x01ff"; empty data gives a lone "x".
    out += 'x';
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

// The first character selects the form; an empty field or an unknown letter fails.
bool readData(std::string_view s, std::string& data)
{
    if (s.empty())
        return false;
    std::string_view body = s.substr(1);
    switch (s[0]) {
    case 't': {
        std::wstring text;
        if (!unescape(body, text))
            return false;
        text.push_back(L'\0');
        data.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        return true;
    }
    case 'n': {
        std::string digits(body);
        // Eleven characters fit the longest int32 spelling, "-2147483648".
        if (digits.empty() || digits.size() > 11)
            return false;
        char* end = nullptr;
        errno = 0;
        long long v = strtoll(digits.c_str(), &end, 10);
        // end must reach the end of the string, the value must fit in int32, and the last
        // character must be a digit.
        if (*end || errno || v < INT32_MIN || v > INT32_MAX || !(isdigit((unsigned char)digits.back())))
            return false;
        int32_t n = (int32_t)v;
        data.assign(reinterpret_cast<const char*>(&n), 4);
        return true;
    }
    case 'x': {
        // An odd number of hex digits cannot form whole bytes.
        if (body.size() % 2)
            return false;
        data.clear();
        for (size_t i = 0; i < body.size(); i += 2) {
            uint32_t b;
            if (!hexValue(body.substr(i, 2), b))
                return false;
            data += (char)b;
        }
        return true;
    }
    }
    return false;
}

// The inverse of parse: keys in store order, each followed by its values.
std::string serialize(const Store& store)
{
    std::string out = HEADER;
    out += '\n';
    for (const Key& k : store) {
        // An empty root key is left out because parse recreates it through addParents. Empty keys
        // below the root are still written, so they survive a save.
        if (k.path.empty() && k.values.empty())
            continue;
        out += "key";
        for (size_t i = 0; i < k.path.size(); ++i) {
            // The first component follows a blank and later ones follow a '\'. For example, the
            // path {a, b} is written as "key a\b".
            out += i ? '\\' : ' ';
            escape(out, k.path[i]);
        }
        out += '\n';
        for (const Value& v : k.values) {
            out += "val ";
            escape(out, v.name);
            out += ' ';
            out += std::to_string(v.type);
            out += ' ';
            writeData(out, v.type, v.data);
            out += '\n';
        }
    }
    return out;
}

// Splits at every single blank, so a doubled, leading or trailing blank yields an empty field,
// which parse rejects. The result always holds at least one field, so f[0] is always valid.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Every key's parents exist as keys of their own, and the root key always exists.
void addParents(Store& store)
{
    // The root key goes first, so a file with no bare "key" line still has it.
    if (!findKey(store, Path()))
        store.insert(store.begin(), Key{Path(), {}});
    // size() is re-read on each pass, so parents pushed during the loop are visited as well. For
    // example, a lone key a\b\c adds {a} and {a, b}.
    for (size_t i = 0; i < store.size(); ++i) {
        for (size_t n = 1; n < store[i].path.size(); ++n) {
            Path parent(store[i].path.begin(), store[i].path.begin() + n);
            if (!findKey(store, parent))
                store.push_back(Key{parent, {}});
        }
    }
}

// Anything unexpected makes the whole file damaged: a store is never half read. No content at
// all is an empty store.
int parse(const std::string& content, Store& store)
{
    size_t pos = 0;
    bool header = false;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        // A last line without its '\n' counts as damage, so a partly written file is never read.
        if (nl == std::string::npos)
            return EBADMSG;
        std::string_view line(content.data() + pos, nl - pos);
        pos = nl + 1;
        if (!header) {
            if (line != HEADER)
                return EBADMSG;
            header = true;
            continue;
        }
        std::vector<std::string_view> f = fields(line);
        for (std::string_view v : f)
            if (v.empty())
                return EBADMSG;
        // A bare "key" line is the root. Otherwise the path is split at '\', and every component
        // must unescape to a nonempty name.
        if (f[0] == "key" && f.size() <= 2) {
            Key key;
            if (f.size() == 2) {
                std::string_view rest = f[1];
                for (;;) {
                    size_t sep = rest.find('\\');
                    std::wstring name;
                    if (!unescape(rest.substr(0, sep), name) || name.empty())
                        return EBADMSG;
                    key.path.push_back(name);
                    if (sep == std::string_view::npos)
                        break;
                    rest = rest.substr(sep + 1);
                }
            }
            // A second line for the same key, compared without regard to case, is damage.
            if (findKey(store, key.path))
                return EBADMSG;
            store.push_back(key);
        } else if (f[0] == "val" && f.size() == 4 && !store.empty()) {
            Value value;
            if (!unescape(f[1], value.name) || f[2].size() > 10)
                return EBADMSG;
            std::string digits(f[2]);
            char* end = nullptr;
            unsigned long t = strtoul(digits.c_str(), &end, 10);
            // The leading-digit test rejects the signs that strtoul would accept, such as "-1".
            // Ten digits and the UINT32_MAX check bound the type.
            if (*end || !isdigit((unsigned char)digits[0]) || t > UINT32_MAX)
                return EBADMSG;
            value.type = (uint32_t)t;
            // A second value with the same name in one key is damage.
            if (!readData(f[3], value.data) || findValue(store.back(), value.name))
                return EBADMSG;
            store.back().values.push_back(value);
        } else {
            return EBADMSG;
        }
    }
    // Missing parent keys are filled in only after the whole file has parsed cleanly.
    addParents(store);
    return 0;
}

// ---- files -----------------------------------------------------------------------------------

int storeDir(std::string& dir)
{
    // The lookup order is ZRN_REGISTRY_DIR, then XDG_CONFIG_HOME, then HOME. An empty variable
    // counts as unset, and with none set the result is ENOENT.
    const char* d = getenv("ZRN_REGISTRY_DIR");
    if (d && *d) {
        dir = d;
        return 0;
    }
    const char* x = getenv("XDG_CONFIG_HOME");
    if (x && *x) {
        dir = std::string(x) + "/zrn/registry";
        return 0;
    }
    const char* h = getenv("HOME");
    if (h && *h) {
        dir = std::string(h) + "/.config/zrn/registry";
        return 0;
    }
    return ENOENT;
}

// For example, dir "/tmp/r" and root 2 give "/tmp/r/HKEY_LOCAL_MACHINE.zreg".
std::string storeFile(const std::string& dir, unsigned root) { return dir + "/" + ROOT_NAMES[root] + ".zreg"; }

int makeDirs(const std::string& dir)
{
    // Makes each prefix that ends before a '/', then the whole path: "/a/b" makes "/a" and then
    // "/a/b". Starting at 1 skips the empty prefix of an absolute path, and directories that
    // already exist are accepted.
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/')
            continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

int load(const std::string& dir, unsigned root, Store& store)
{
    store.clear();
    int fd = open(storeFile(dir, root).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? parse(std::string(), store) : errno;
    std::string content;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // An interrupted read is retried. Any other read error returns its errno and leaves store
        // empty.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            return e;
        }
        if (n == 0)
            break;
        content.append(buf, (size_t)n);
    }
    close(fd);
    return parse(content, store);
}

// Reads without the lock. Because writers replace the file by rename, the reader sees either the
// old file or the new one, whole.
int loadRoot(unsigned root, Store& store)
{
    std::string dir;
    int rc = storeDir(dir);
    return rc ? rc : load(dir, root, store);
}

int writeAll(int fd, const std::string& data)
{
    for (size_t done = 0; done < data.size();) {
        // write may take fewer bytes than asked, so the loop continues from done.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += (size_t)n;
    }
    return 0;
}

// The new store goes to a temporary file that replaces the old one in one rename.
int save(const std::string& dir, unsigned root, const Store& store)
{
    std::string target = storeFile(dir, root);
    std::string temp = target + ".XXXXXX";
    // The temporary sits beside the target, so the rename stays within one filesystem.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = writeAll(fd, serialize(store));
    // The data is flushed to disk before the rename makes the new file visible under the store's
    // name.
    if (!rc && fsync(fd) != 0)
        rc = errno;
    if (close(fd) != 0 && !rc)
        rc = errno;
    if (!rc && rename(temp.c_str(), target.c_str()) != 0)
        rc = errno;
    // On any failure the temporary is removed and the old store file stays in place.
    if (rc)
        unlink(temp.c_str());
    return rc;
}

// Runs change on the current store under the root's exclusive lock and saves what it changed.
template <class Change> int update(unsigned root, Change change)
{
    std::string dir;
    int rc = storeDir(dir);
    if (!rc)
        rc = makeDirs(dir);
    if (rc)
        return rc;
    // The lock is a separate file because the store file is replaced by rename, and a lock on it
    // would stay with the old file.
    int lock = open((dir + "/" + ROOT_NAMES[root] + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return errno;
    // Blocks until every other holder has let go, and retries after EINTR.
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            rc = errno;
            close(lock);
            return rc;
        }
    }
    Store store;
    bool changed = false;
    // Loading under the lock lets change see every earlier writer's result. A damaged store fails
    // with EBADMSG before change runs, so it is neither changed nor overwritten.
    rc = load(dir, root, store);
    if (!rc)
        rc = change(store, changed);
    if (!rc && changed)
        rc = save(dir, root, store);
    // Closing the descriptor releases the flock.
    close(lock);
    return rc;
}

Path joined(const Path& a, const Path& b)
{
    Path p(a);
    p.insert(p.end(), b.begin(), b.end());
    return p;
}

// Checks for the key with an unlocked read, and creates missing keys only under the lock. On
// success *result gets a new heap handle holding the full path, which ZRNRegCloseKey frees.
int openOrCreate(HKEY parent, const wchar_t* path, REGSAM sam, HKEY* result, bool create)
{
    const __ZRNRegKey* p = keyOf(parent);
    if (!p || !result)
        return !p ? EBADF : EINVAL;
    Path rel;
    int rc = splitPath(path, rel);
    if (rc)
        return rc;
    Path full = joined(p->path, rel);
    Store store;
    rc = loadRoot(p->root, store);
    if (rc)
        return rc;
    if (!findKey(store, full)) {
        if (!create)
            return ENOENT;
        // Opening a key that already exists needs no right on the parent; creating one needs
        // KEY_CREATE_SUB_KEY.
        if (!(p->sam & KEY_CREATE_SUB_KEY))
            return EACCES;
        // Each prefix is checked again under the lock, because another writer may have added some
        // of them since the unlocked read.
        rc = update(p->root, [&](Store& s, bool& changed) {
            for (size_t n = 1; n <= full.size(); ++n) {
                Path prefix(full.begin(), full.begin() + n);
                if (!findKey(s, prefix)) {
                    s.push_back(Key{prefix, {}});
                    changed = true;
                }
            }
            return 0;
        });
        if (rc)
            return rc;
    }
    *result = new __ZRNRegKey{p->root, full, sam};
    return 0;
}

// Out of memory inside the store reports as ENOMEM, like a failing system call.
template <class F> int guarded(F f)
{
    // Any exception escaping f, such as std::bad_alloc from the strings and vectors, becomes
    // ENOMEM.
    try {
        return f();
    } catch (...) {
        return ENOMEM;
    }
}

} // namespace

int ZRNRegCreateKey(HKEY parent, const wchar_t* path, REGSAM sam, HKEY* result)
{
    return guarded([&] { return openOrCreate(parent, path, sam, result, true); });
}

int ZRNRegOpenKey(HKEY parent, const wchar_t* path, REGSAM sam, HKEY* result)
{
    return guarded([&] { return openOrCreate(parent, path, sam, result, false); });
}

int ZRNRegCloseKey(HKEY key)
{
    const __ZRNRegKey* k = keyOf(key);
    if (!k)
        return EBADF;
    // Only a handle made by openOrCreate resolves to itself; root handles map to the static table
    // and are left alone.
    if (k == key)
        delete key;
    return 0;
}

int ZRNRegQueryValue(HKEY key, const wchar_t* name, uint32_t* type, void* data, uint32_t* size)
{
    return guarded([&] {
        const __ZRNRegKey* k = keyOf(key);
        if (!k)
            return EBADF;
        // An empty name is EINVAL, and size may be null only when data is.
        if (!name || !*name || (data && !size))
            return EINVAL;
        if (!(k->sam & KEY_QUERY_VALUE))
            return EACCES;
        Store store;
        int rc = loadRoot(k->root, store);
        if (rc)
            return rc;
        Key* found = findKey(store, k->path);
        Value* v = found ? findValue(*found, name) : nullptr;
        if (!v)
            return ENOENT;
        if (type)
            *type = v->type;
        // For example, a 12-byte value with *size 8 returns ERANGE, sets *size to 12 and leaves
        // data untouched.
        if (data && *size < v->data.size()) {
            *size = (uint32_t)v->data.size();
            return ERANGE;
        }
        if (data)
            memcpy(data, v->data.data(), v->data.size());
        if (size)
            *size = (uint32_t)v->data.size();
        return 0;
    });
}

int ZRNRegSetValue(HKEY key, const wchar_t* name, uint32_t type, const void* data, uint32_t size)
{
    return guarded([&] {
        const __ZRNRegKey* k = keyOf(key);
        if (!k)
            return EBADF;
        // Null data is accepted only with size 0, which stores an empty value.
        if (!name || !*name || (!data && size))
            return EINVAL;
        if (!(k->sam & KEY_SET_VALUE))
            return EACCES;
        // The caller's bytes are copied once, before the lock is taken.
        std::string bytes = size ? std::string(static_cast<const char*>(data), size) : std::string();
        return update(k->root, [&](Store& s, bool& changed) {
            Key* found = findKey(s, k->path);
            if (!found)
                return ENOENT;
            // Marked as changed even when the new value equals the old one, so every successful
            // set rewrites the file.
            changed = true;
            if (Value* v = findValue(*found, name)) {
                v->type = type;
                v->data = bytes;
            } else {
                found->values.push_back(Value{name, type, bytes});
            }
            return 0;
        });
    });
}
