#include "zrn/Environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrn/MultiByte.h"

namespace ZRN_NS {

namespace {

bool validName(const char* name) { return name != nullptr && *name != '\0' && std::strchr(name, '=') == nullptr; }

// UTF-8 copy of s in out (NUL-terminated). EILSEQ when s does not convert; EINVAL when it holds a
// NUL, which would silently cut the text and so name another variable or store another value.
int toUtf8(const String& s, std::vector<char>& out) {
    size_t n = __strtombs_nt(s, nullptr, 0);
    if (n == (size_t)-1) return EILSEQ;
    out.resize(n + 1);
    if (__strtombs_nt(s, out.data(), n + 1) != n) return EILSEQ;
    return std::strlen(out.data()) == n ? 0 : EINVAL;
}

bool failed(int error) {
    if (error == 0) return false;
    errno = error;
    return true;
}

}  // namespace

int setenv(const char* name, const char* value, int overwrite) {
    if (!validName(name) || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (overwrite == 0 && ::getenv(name) != nullptr) return 0;
    // "name=" is the removal of the variable; glibc itself would keep it with an empty value.
    if (*value == '\0') return ::unsetenv(name);
    return ::setenv(name, value, 1);
}

int unsetenv(const char* name) {
    if (!validName(name)) {
        errno = EINVAL;
        return -1;
    }
    return ::unsetenv(name);
}

int __getenv(const String& name, String& value) {
    std::vector<char> n;
    if (failed(toUtf8(name, n))) return -1;
    const char* found = ::getenv(n.data());
    if (found == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (__mbstostr_nt(found, (size_t)-1, value) == (size_t)-1) {
        errno = EILSEQ;
        return -1;
    }
    return 0;
}

int __setenv(const String& name, const String& value, bool overwrite) {
    std::vector<char> n, v;
    if (failed(toUtf8(name, n)) || failed(toUtf8(value, v))) return -1;
    return setenv(n.data(), v.data(), overwrite ? 1 : 0);
}

int __unsetenv(const String& name) {
    std::vector<char> n;
    if (failed(toUtf8(name, n))) return -1;
    return unsetenv(n.data());
}

}  // namespace ZRN_NS
