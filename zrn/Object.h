// Root of the library's polymorphic classes.
#pragma once
#include "zrn/DebugMemory.h"
#include "zrn/String.h"
#include <typeinfo>

namespace ZRN_NS {

class Writer;

class ZRN_EXPORT Object {
protected:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
  virtual ~Object();

public:
  // Fully qualified name of the dynamic class, for example "ZRN::Thread".
  String className() const;
  // True for the exact dynamic class only, never for a base class.
  bool isInstanceOf(const std::type_info& type) const { return typeInfo() == type; }
  virtual String toString() const;
#ifdef ZRN_DEBUG
  virtual void dump(Writer& out) const;
#endif
  // Deletes the object through its virtual destructor.
  virtual void destroy();
  virtual const std::type_info& typeInfo() const;

#ifdef ZRN_DEBUG
  // Objects are allocated with their source position (ZRN_NEW / ZRN_APP_NEW).
  static void* operator new(size_t size, bool check, const wchar_t* file, unsigned line);
  static void* operator new[](size_t size, bool check, const wchar_t* file, unsigned line);
  static void operator delete(void* p, bool check, const wchar_t* file, unsigned line) noexcept;
  static void operator delete[](void* p, bool check, const wchar_t* file, unsigned line) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;
  // Not usable in the debug variant: an allocation without a position fails an assertion.
  static void* operator new(size_t size);
  static void* operator new[](size_t size);
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
#endif
};

} // namespace ZRN_NS
