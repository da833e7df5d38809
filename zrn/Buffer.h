// Shared, reference-counted character storage behind strings and builders: one heap block of a
// header followed by the characters and a NUL. Strings hold the address of the first character.
#pragma once
#include "zrn/LibMain.h"
#include <atomic>
#include <cstdarg>
#include <locale.h>

namespace ZRN_NS {

template <class C> struct ZRN_EXPORT __BufferT {
  std::atomic<int32_t> __refCount;
  size_t __allocLength; // characters it can hold, without the NUL
  size_t __dataLength;  // characters in use

  C* data() { return reinterpret_cast<C*>(this + 1); }
  const C* data() const { return reinterpret_cast<const C*>(this + 1); }
  int32_t addRef() { return __refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t release();

  static void destroy(__BufferT* buf);
  // Exact capacity; NULL when memory is exhausted or the size cannot be represented.
  static __BufferT* create(size_t len);
  static __BufferT* create_e(size_t len);
  // Growth and shrinking keep the buffer unchanged when they fail.
  static void extend(__BufferT*& _buf, size_t _len);
  // Room for need characters, by half the allocation more at least, so that a long run of small
  // writes copies each character a few times only; when that much cannot be had, need exactly.
  static void grow(__BufferT*& buf, size_t need);
  static void shrink(__BufferT*& _buf);
  static void write(__BufferT*& buf, const C* s, size_t n);
  static void write(__BufferT*& buf, C c) { write(buf, &c, 1); }
  static int vformat(__BufferT*& buf, const C* _format, va_list args);

  // The header in front of a buffer's characters.
  static __BufferT* of(const C* psz) {
    return reinterpret_cast<__BufferT*>(const_cast<C*>(psz)) - 1;
  }
};

using CharBuffer = __BufferT<wchar_t>;
using ByteBuffer = __BufferT<char>;
extern template struct __BufferT<wchar_t>;
extern template struct __BufferT<char>;

// The static empty buffers: reference count 0, never released, grown or freed.
template <class C> struct __EmptyBufferT {
  int32_t refCount;
  size_t allocLength;
  size_t dataLength;
  C nul[2];
};
extern ZRN_EXPORT const __EmptyBufferT<wchar_t> __emptyBufferW;
extern ZRN_EXPORT const __EmptyBufferT<char> __emptyBufferA;

template <class C> inline const C* __emptyOf();
template <> inline const wchar_t* __emptyOf<wchar_t>() { return __emptyBufferW.nul; }
template <> inline const char* __emptyOf<char>() { return __emptyBufferA.nul; }

ZRN_EXPORT const wchar_t* __emptywchar_t();
ZRN_EXPORT const char* __emptychar();

// Growth rounding of buffers that will be written further.
ZRN_EXPORT size_t __extended_length(size_t n);
// a + b, or the largest size_t when the sum overflows.
inline size_t __ADD_OVERFLOW_MAX(size_t a, size_t b) { return a + b < a ? (size_t)-1 : a + b; }

// The fixed C.UTF-8 locale under which formatting and number parsing run.
ZRN_EXPORT locale_t ZRNFormatLocale();

// Makes ZRNFormatLocale() the calling thread's locale for the scope.
class __FormatLocaleScope {
public:
  __FormatLocaleScope() : __old(uselocale(ZRNFormatLocale())) {}
  ~__FormatLocaleScope() { uselocale(__old); }
  __FormatLocaleScope(const __FormatLocaleScope&) = delete;
  __FormatLocaleScope& operator=(const __FormatLocaleScope&) = delete;

private:
  locale_t __old;
};

} // namespace ZRN_NS

namespace ZRN_NS {
// Throws a new OutOfMemoryException*: the reaction of string operations to a failed buffer creation.
[[noreturn]] ZRN_EXPORT void __throwOutOfMemory();
} // namespace ZRN_NS

namespace ZRN_NS {
// Buffer creation for operations that cannot go on without one.
template <class C> inline __BufferT<C>* __newBuffer(size_t len) {
  __BufferT<C>* b = __BufferT<C>::create(len);
  if (!b)
    __throwOutOfMemory();
  return b;
}
template <class C> inline __BufferT<C>* __newBuffer_e(size_t len) {
  __BufferT<C>* b = __BufferT<C>::create_e(len);
  if (!b)
    __throwOutOfMemory();
  return b;
}
// a * b, throwing OutOfMemoryException* when the product cannot be represented.
inline size_t __mulSize(size_t a, size_t b) {
  size_t r;
  if (__builtin_mul_overflow(a, b, &r))
    __throwOutOfMemory();
  return r;
}
inline size_t __addSize(size_t a, size_t b) {
  size_t r;
  if (__builtin_add_overflow(a, b, &r))
    __throwOutOfMemory();
  return r;
}
} // namespace ZRN_NS
