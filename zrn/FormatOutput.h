// printf support shared by the byte and character output bases. Internal to the core library.
#pragma once

#include <cstdarg>

#include "zrn/Buffer.h"

namespace ZRN_NS {

// Formats into a temporary buffer of 256 units (grown as needed) and hands the text to out.write in one
// call. A negative count from the formatter is returned without writing.
template <class C, class Out>
int __formatThenWrite(Out& out, const C* format, va_list args) {
    __BufferT<C>* buf = __newBuffer<C>(256);
    int n;
    try {
        n = __BufferT<C>::vformat(buf, format, args);
        if (n >= 0) out.write(buf->data(), (size_t)n);
    } catch (...) {
        buf->release();
        throw;
    }
    buf->release();
    return n;
}

// Ends a variable argument list on every way out of a printf.
struct __VaListEnd {
    va_list& args;
    ~__VaListEnd() { va_end(args); }
};

}  // namespace ZRN_NS
