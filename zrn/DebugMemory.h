// Tracking allocator of the debug variant, the positioned new forms and the ZRN_NEW spellings.
#pragma once
#include "zrn/LibMain.h"
#include <new>

namespace ZRN_NS {

enum ZRNAllocFunc : int32_t {
  ZRN_ALLOC_DEFAULT = 0,
  ZRN_ALLOC_NEW = 1,
  ZRN_ALLOC_NEW_ARRAY = 2,
  ZRN_ALLOC_NEW_OBJECT = 3,
  ZRN_ALLOC_NEW_ARRAY_OBJECT = 4,
  ZRN_ALLOC_DELETE = 5,
  ZRN_ALLOC_DELETE_ARRAY = 6,
  ZRN_ALLOC_DELETE_OBJECT = 7,
  ZRN_ALLOC_DELETE_ARRAY_OBJECT = 8,
};

enum ZRNAllocLeakDumpLevel : int32_t {
  ZRN_LEAK_ALL = 0,
  ZRN_LEAK_UNCHECKED = 1, // only blocks whose check flag is clear ('I')
  ZRN_LEAK_CHECKED = 2,   // only blocks whose check flag is set ('U')
};

#ifdef ZRN_DEBUG
ZRN_EXPORT void ZRNDebugAllocEnterNear(const wchar_t* file, unsigned line);
ZRN_EXPORT void* ZRNDebugMalloc(size_t size, bool check, ZRNAllocFunc func, const wchar_t* file, unsigned line);
ZRN_EXPORT void* ZRNDebugCalloc(size_t count, size_t size, bool check, const wchar_t* file, unsigned line);
ZRN_EXPORT void* ZRNDebugRealloc(void* ptr, size_t size, bool check, const wchar_t* file, unsigned line);
ZRN_EXPORT void ZRNDebugFree(void* ptr, ZRNAllocFunc func, const wchar_t* file, unsigned line);
ZRN_EXPORT bool ZRNDebugAllocIsValid(const void* ptr);
ZRN_EXPORT void ZRNDebugAllocSetCheckFlag(const void* ptr, bool check);
ZRN_EXPORT bool ZRNDebugAllocGetPosition(const void* ptr, wchar_t* buffer, size_t bufferLength, unsigned* line);
ZRN_EXPORT const void* ZRNDebugGetLastAllocPosition(uint32_t threadId);
ZRN_EXPORT size_t ZRNDebugDumpThreadMemoryLeak(uint32_t threadId, const void* after, ZRNAllocLeakDumpLevel level,
                                               Writer* out);
ZRN_EXPORT size_t ZRNDebugDumpGlobalMemoryLeak(ZRNAllocLeakDumpLevel level, Writer* out);
// Text of an allocation kind as reports print it.
ZRN_EXPORT const wchar_t* ZRNDebugAllocFuncText(ZRNAllocFunc func);

// Frees an object of a non-Object type that was made with the positioned global new.
template <class T> void __delete__(T* p, const wchar_t* file, unsigned line) {
  if (!p)
    return;
  p->~T();
  ZRNDebugFree(const_cast<void*>(static_cast<const void*>(p)), ZRN_ALLOC_DELETE, file, line);
}
#endif

} // namespace ZRN_NS

#ifdef ZRN_DEBUG
// Positioned forms: the block is listed in leak reports with its source position.
// They throw OutOfMemoryException* when memory is exhausted.
ZRN_EXPORT void* operator new(size_t size, bool check, const wchar_t* file, unsigned line);
ZRN_EXPORT void* operator new[](size_t size, bool check, const wchar_t* file, unsigned line);
ZRN_EXPORT void operator delete(void* p, bool check, const wchar_t* file, unsigned line) noexcept;
ZRN_EXPORT void operator delete[](void* p, bool check, const wchar_t* file, unsigned line) noexcept;

// Library code allocates with ZRN_NEW (check flag clear), program and test code with ZRN_APP_NEW.
#define ZRN_NEW new (false, ZRN_SOURCE_W, __LINE__)
#define ZRN_APP_NEW new (true, ZRN_SOURCE_W, __LINE__)
#define ZRN_DELETE(p) ::ZRN_NS::__delete__(p, ZRN_SOURCE_W, __LINE__)
#else
#define ZRN_NEW new
#define ZRN_APP_NEW new
#define ZRN_DELETE(p) delete (p)
#endif
