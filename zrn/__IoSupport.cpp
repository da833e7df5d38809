#define ZRN_SOURCE_FILE "zrn/__IoSupport"
#include "zrn/__IoSupport.h"
#include "zrn/Buffer.h"
#include <cerrno>
#include <cstring>
#include <cwchar>

namespace ZRN_NS {

// File names are UTF-8 whatever the process locale: convert under the library's C.UTF-8 locale.
ByteString __sys_path(const String& path)
{
    __FormatLocaleScope utf8;
    const wchar_t* src = path.data();
    mbstate_t state{};
    size_t n = wcsrtombs(NULL, &src, 0, &state);
    // A character with no UTF-8 form, or a NUL inside the path, would name another file.
    if (n == (size_t)-1 || wcslen(path.data()) != path.length())
        throw ZRN_NEW IOException(path, (unsigned)EINVAL);
    ByteBuffer* buf = __newBuffer<char>(n);
    src = path.data();
    state = mbstate_t{};
    wcsrtombs(buf->data(), &src, n + 1, &state);
    buf->__dataLength = n;
    ByteString bytes(buf);
    buf->release();
    return bytes;
}

String __from_sys(const char* name, size_t n)
{
    if (n == (size_t)-1)
        n = strlen(name);
    if (n == 0)
        return String();
    CharBuffer* buf = __newBuffer<wchar_t>(n);
    wchar_t* out = buf->data();
    size_t count = 0;
    {
        __FormatLocaleScope utf8;
        mbstate_t state{};
        for (size_t at = 0; at < n;) {
            size_t r = mbrtowc(out + count, name + at, n - at, &state);
            if (r == (size_t)-1 || r == (size_t)-2) {
                count = (size_t)-1;
                break;
            }
            at += r == 0 ? 1 : r;
            ++count;
        }
    }
    // Not UTF-8: every byte stands for itself, so no name is ever lost.
    if (count == (size_t)-1)
        for (count = 0; count < n; ++count)
            out[count] = (unsigned char)name[count];
    out[count] = L'\0';
    buf->__dataLength = count;
    String s(buf);
    buf->release();
    return s;
}

} // namespace ZRN_NS
