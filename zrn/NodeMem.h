// Node allocation and the precondition checks of the linked and hashed containers.
#pragma once

#include <cstdlib>
#include <new>

#include "zrn/Config.h"
#include "zrn/DebugMemory.h"

namespace ZRN_NS {

// A failed precondition of the debug variant; text is the expression as reports show it.
#ifdef ZRN_DEBUG
#define ZRN_CHECK_AT(src, cond, text)                                   \
    do {                                                                \
        if (!(cond)) ::ZRN_NS::ZRNDebugAssert(src, __LINE__, text, NULL); \
    } while (0)
#else
#define ZRN_CHECK_AT(src, cond, text) ((void)0)
#endif

// The debug variant tracks every node under its container's source name and reports a
// block it cannot get through the check; the release variant fails like operator new.
inline void* __nodeAlloc(size_t size, const wchar_t* src, unsigned line) {
#ifdef ZRN_DEBUG
    return ZRNDebugMalloc(size, false, ZRN_ALLOC_DEFAULT, src, line);
#else
    (void)src;
    (void)line;
    void* p = std::malloc(size);
    if (p == NULL) throw std::bad_alloc();
    return p;
#endif
}

inline void __nodeFree(void* p, const wchar_t* src, unsigned line) {
#ifdef ZRN_DEBUG
    if (p) ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, src, line);
#else
    (void)src;
    (void)line;
    std::free(p);
#endif
}

}  // namespace ZRN_NS
