// Implements the root class: its name comes from the demangled run-time type, toString returns
// that name, and destroy deletes through the virtual destructor. In the debug variant every Object
// allocation goes through the tracking allocator with a source position and a kind that tells
// single objects from arrays. Each matching delete passes the same kind back.
#define ZRN_SOURCE_FILE "zrn/Object"
#include "zrn/Object.h"
#include "zrn/Writer.h"
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

namespace ZRN_NS {

Object::~Object() {}

String Object::className() const {
  // the demangler writes into a buffer of its own choosing; names longer than 1024 bytes still fit
  int status = 0;
  // With a null buffer the demangler allocates the result with malloc, which is why free releases
  // it below.
  char* name = abi::__cxa_demangle(typeInfo().name(), nullptr, nullptr, &status);
  if (status != 0 || !name)
    return String();
  size_t n = strlen(name);
  CharBuffer* b = __newBuffer<wchar_t>(n);
  for (size_t i = 0; i < n; i++)
    b->data()[i] = (unsigned char)name[i] < 0x80 ? (wchar_t)name[i] : L'?';
  b->data()[n] = 0;
  b->__dataLength = n;
  free(name);
  String r(b);
  b->release();
  return r;
}

String Object::toString() const { return className(); }

#ifdef ZRN_DEBUG
void Object::dump(Writer& out) const {
  out << L"\n==========================\n" << className() << L"\n--------------------------\n";
}
#endif

void Object::destroy() { delete this; }

const std::type_info& Object::typeInfo() const { return typeid(*this); }

#ifdef ZRN_DEBUG
void* Object::operator new(size_t size, bool check, const wchar_t* file, unsigned line) {
  // A zero size is raised to 1, so each object still gets its own address.
  void* p = ZRNDebugMalloc(size ? size : 1, check, ZRN_ALLOC_NEW_OBJECT, file, line);
  if (!p)
    __throwOutOfMemory();
  return p;
}

void* Object::operator new[](size_t size, bool check, const wchar_t* file, unsigned line) {
  void* p = ZRNDebugMalloc(size ? size : 1, check, ZRN_ALLOC_NEW_ARRAY_OBJECT, file, line);
  if (!p)
    __throwOutOfMemory();
  return p;
}

void Object::operator delete(void* p, bool, const wchar_t* file, unsigned line) noexcept {
  if (p)
    ZRNDebugFree(p, ZRN_ALLOC_DELETE_OBJECT, file, line);
}

void Object::operator delete[](void* p, bool, const wchar_t* file, unsigned line) noexcept {
  if (p)
    ZRNDebugFree(p, ZRN_ALLOC_DELETE_ARRAY_OBJECT, file, line);
}

void Object::operator delete(void* p) noexcept {
  if (p)
    ZRNDebugFree(p, ZRN_ALLOC_DELETE_OBJECT, nullptr, 0);
}

void Object::operator delete[](void* p) noexcept {
  if (p)
    ZRNDebugFree(p, ZRN_ALLOC_DELETE_ARRAY_OBJECT, nullptr, 0);
}

static const wchar_t NOT_IN_DEBUG[] = L"디버그 버전으로 빌드된 라이브러리에서 호출될 수 없습니다.!";

void* Object::operator new(size_t) { ZRN_ASSERT_MSG(false, NOT_IN_DEBUG); }
void* Object::operator new[](size_t) { ZRN_ASSERT_MSG(false, NOT_IN_DEBUG); }
#endif

} // namespace ZRN_NS
