// Library-internal helpers of the file and stream classes.
#pragma once
#include "zrn/String.h"
#include "zrn/DebugMemory.h"
#include "zrn/Exception.h"
#include <cstdlib>
#include <exception>

namespace ZRN_NS {

// The path as the system's bytes (UTF-8, U+DC80..U+DCFF back to the bytes 0x80..0xFF they stand
// for); a path that cannot be one (an embedded NUL, another surrogate, a value beyond Unicode)
// throws IOException with EINVAL.
ByteString __sys_path(const String& path);
// A name the system returned, decoded as UTF-8; each byte outside a valid sequence becomes
// U+DC00 + the byte, so __sys_path gives the same bytes back.
String __from_sys(const char* name, size_t n = (size_t)-1);

// Closes and destroys what a wrapper owns; a failure of the close is thrown on after the destroy,
// as the very exception it was (rethrowing the caught pointer would lose its class).
template <class T> void __close_and_destroy(T* owned)
{
    std::exception_ptr failure;
    try {
        owned->close();
    } catch (Exception*) {
        failure = std::current_exception();
    }
    owned->destroy();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace ZRN_NS

// Raw blocks (caches, line buffers) come from the tracking allocator in the debug variant.
#ifdef ZRN_DEBUG
#define ZRN_IO_MALLOC(n) ::ZRN_NS::ZRNDebugMalloc(n, false, ::ZRN_NS::ZRN_ALLOC_DEFAULT, ZRN_SOURCE_W, __LINE__)
#define ZRN_IO_FREE(p) \
    ((p) ? ::ZRN_NS::ZRNDebugFree(p, ::ZRN_NS::ZRN_ALLOC_DEFAULT, ZRN_SOURCE_W, __LINE__) : (void)0)
#else
#define ZRN_IO_MALLOC(n) ::malloc(n)
#define ZRN_IO_FREE(p) ::free(p)
#endif
