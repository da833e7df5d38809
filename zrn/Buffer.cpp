// Implements the reference-counted character blocks for wide and byte text, each one allocation
// holding a header, the characters and a NUL. Blocks are created with an exact or rounded capacity
// and resized through realloc. extend, grow, shrink, write and vformat take the block pointer by
// reference because realloc may move it. A failed allocation leaves the old block unchanged, and
// callers notice only by checking capacity or length afterwards. vformat formats into the free
// space under a fixed C.UTF-8 locale and retries with more room. release frees the block when its
// count reaches zero.
#define ZRN_SOURCE_FILE "zrn/__STRING"
#include "zrn/Buffer.h"
#include "zrn/DebugMemory.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace ZRN_NS {

const __EmptyBufferT<wchar_t> __emptyBufferW = {0, 0, 0, {0, 0}};
const __EmptyBufferT<char> __emptyBufferA = {0, 0, 0, {0, 0}};

const wchar_t* __emptywchar_t() { return __emptyBufferW.nul; }
const char* __emptychar() { return __emptyBufferA.nul; }

// Rounds up to a power of two from 32 to 1024, then to a multiple of 2048: 20 gives 32, 700 gives
// 1024, 1025 gives 2048 and 5000 gives 6144.
size_t __extended_length(size_t n) {
  for (size_t step = 32; step <= 1024; step <<= 1)
    if (n <= step)
      return step;
  // Above the largest multiple of 2048, adding 2047 would wrap around to a small value.
  if (n > ((size_t)-1 & ~(size_t)2047))
    return (size_t)-1; // cannot be rounded; the allocation that follows fails
  return (n + 2047) & ~(size_t)2047;
}

// The locale is created on the first call and never freed. When C.UTF-8 cannot be created,
// LC_GLOBAL_LOCALE makes uselocale select the process's global locale instead.
locale_t ZRNFormatLocale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
    return l ? l : LC_GLOBAL_LOCALE;
  }();
  return loc;
}

namespace {

template <class C> struct Traits;
template <> struct Traits<wchar_t> {
  [[maybe_unused]] static constexpr const wchar_t* tag = L"zrn/__STRING/wchar_t";
  static int format(wchar_t* dst, size_t cap, const wchar_t* fmt, va_list ap) {
    return vswprintf(dst, cap, fmt, ap);
  }
};
template <> struct Traits<char> {
  [[maybe_unused]] static constexpr const wchar_t* tag = L"zrn/__STRING/char";
  static int format(char* dst, size_t cap, const char* fmt, va_list ap) { return vsnprintf(dst, cap, fmt, ap); }
};

// Bytes of a block holding the header and len characters plus the NUL; 0 when it overflows.
template <class C> size_t blockSize(size_t len) {
  // maxLen is the largest length whose header plus characters plus NUL still fit in size_t; the
  // final -1 reserves the NUL slot.
  const size_t maxLen = ((size_t)-1 - sizeof(__BufferT<C>)) / sizeof(C) - 1;
  return len > maxLen ? 0 : sizeof(__BufferT<C>) + (len + 1) * sizeof(C);
}

template <class C> void* blockAlloc(size_t bytes) {
#ifdef ZRN_DEBUG
  return ZRNDebugMalloc(bytes, false, ZRN_ALLOC_DEFAULT, Traits<C>::tag, __LINE__);
#else
  return malloc(bytes);
#endif
}

template <class C> void* blockRealloc(void* p, size_t bytes) {
#ifdef ZRN_DEBUG
  return ZRNDebugRealloc(p, bytes, false, Traits<C>::tag, __LINE__);
#else
  return realloc(p, bytes);
#endif
}

template <class C> void blockFree(void* p) {
#ifdef ZRN_DEBUG
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, Traits<C>::tag, __LINE__);
#else
  free(p);
#endif
}

} // namespace

template <class C> int32_t __BufferT<C>::release() {
  ZRN_ASSERT_AT(Traits<C>::tag, __refCount > 0);
  // The acq_rel decrement makes every holder's earlier writes visible to the thread that frees the
  // block.
  int32_t n = __refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0)
    destroy(this);
  return n;
}

template <class C> void __BufferT<C>::destroy(__BufferT* buf) { blockFree<C>(buf); }

template <class C> __BufferT<C>* __BufferT<C>::create(size_t len) {
  size_t bytes = blockSize<C>(len);
  if (!bytes)
    return nullptr;
  void* p = blockAlloc<C>(bytes);
  if (!p)
    return nullptr;
  __BufferT* buf = static_cast<__BufferT*>(p);
  // The memory comes from malloc, so the atomic counter is constructed in place before any use.
  new (&buf->__refCount) std::atomic<int32_t>(1);
  buf->__allocLength = len;
  buf->__dataLength = 0;
  buf->data()[0] = 0;
  return buf;
}

template <class C> __BufferT<C>* __BufferT<C>::create_e(size_t len) { return create(__extended_length(len)); }

template <class C> void __BufferT<C>::extend(__BufferT*& _buf, size_t _len) {
  ZRN_ASSERT_AT(Traits<C>::tag, _buf != __null);
  ZRN_ASSERT_AT(Traits<C>::tag, _buf->__allocLength < _len);
  // Requests are rounded, so asking for 40 gives capacity 64. Overflow or a failed realloc returns
  // with _buf and its capacity untouched, and realloc carries over the length and characters.
  size_t len = __extended_length(_len);
  size_t bytes = blockSize<C>(len);
  if (!bytes)
    return;
  void* p = blockRealloc<C>(_buf, bytes);
  if (!p)
    return;
  _buf = static_cast<__BufferT*>(p);
  _buf->__allocLength = len;
}

template <class C> void __BufferT<C>::grow(__BufferT*& buf, size_t need) {
  ZRN_ASSERT_AT(Traits<C>::tag, buf != __null);
  ZRN_ASSERT_AT(Traits<C>::tag, buf->__allocLength < need);
  // With capacity 100 and need 120, larger is 150, rounded to 256. If that fails, the second
  // extend asks for 120 alone, rounded to 128.
  size_t larger = __ADD_OVERFLOW_MAX(buf->__allocLength, buf->__allocLength / 2);
  if (larger > need)
    extend(buf, larger);
  if (buf->__allocLength < need)
    extend(buf, need);
}

template <class C> void __BufferT<C>::shrink(__BufferT*& _buf) {
  ZRN_ASSERT_AT(Traits<C>::tag, _buf != __null);
  if (_buf->__dataLength >= _buf->__allocLength)
    return;
  // Sizes the block to exactly the data length, dropping the rounding slack. It is skipped when
  // the block is already full or when realloc fails.
  void* p = blockRealloc<C>(_buf, blockSize<C>(_buf->__dataLength));
  if (!p)
    return;
  _buf = static_cast<__BufferT*>(p);
  _buf->__allocLength = _buf->__dataLength;
  _buf->data()[_buf->__dataLength] = 0;
}

template <class C> void __BufferT<C>::write(__BufferT*& buf, const C* s, size_t n) {
  if (buf->__allocLength - buf->__dataLength < n) {
    // s may lie inside the buffer: keep its offset across a move
    const C* base = buf->data();
    // A pointer to the NUL slot also counts as inside. off is only used when inside is true.
    bool inside = s >= base && s <= base + buf->__allocLength;
    size_t off = s - base;
    // With capacity 32, 30 in use and n of 10, this asks for 42, which extend rounds to 64.
    size_t need = __ADD_OVERFLOW_MAX(buf->__allocLength, n);
    extend(buf, need);
    if (buf->__allocLength - buf->__dataLength < n)
      return; // could not grow; the caller checks the length when it must know
    if (inside)
      s = buf->data() + off;
  }
  // memmove rather than memcpy, since s may overlap the buffer's own characters.
  memmove(buf->data() + buf->__dataLength, s, n * sizeof(C));
  buf->__dataLength += n;
  buf->data()[buf->__dataLength] = 0;
}

template <class C> int __BufferT<C>::vformat(__BufferT*& buf, const C* _format, va_list args) {
  ZRN_ASSERT_AT(Traits<C>::tag, _format != __null);
  const size_t limit = 0x100000;
  // At least 32 characters of room are tried first. Each failure doubles room, or raises it to the
  // length the call reported, and adds it to total until 0x100000 is reached. Example: an empty
  // buffer tries 32; if vsnprintf reports 50, total becomes 96, rounded to 128, which fits.
  // vswprintf reports -1 instead of a length, so for wide text room only doubles.
  size_t room = __MAX(buf->__allocLength - buf->__dataLength, 32);
  size_t total = __ADD_OVERFLOW_MAX(buf->__dataLength, room);
  int r = 0;
  __FormatLocaleScope locale;
  while (total < limit) {
    if (buf->__allocLength < total)
      extend(buf, total);
    size_t cap = buf->__allocLength - buf->__dataLength;
    va_list ap;
    // Each attempt needs a fresh copy, because a va_list consumed by one formatting call cannot be
    // reused.
    va_copy(ap, args);
    // the NUL has its own slot, so an exact fit is accepted
    r = Traits<C>::format(buf->data() + buf->__dataLength, cap + 1, _format, ap);
    va_end(ap);
    if (r >= 0 && (size_t)r <= cap) {
      buf->__dataLength += r;
      buf->data()[buf->__dataLength] = 0;
      return r;
    }
    room *= 2;
    if (r > 0)
      room = __MAX(room, (size_t)r);
    total += room;
    ZRN_TRACE_AT(Traits<C>::tag, L"VSNPRINTF Failed(%d) extend[%zd] and Retry\n", r, room);
  }
  // glibc's vsnprintf reports a cut text by its full length: that is a failure, never a count to use
  if (r > 0)
    r = -1;
  ZRN_TRACE_AT(Traits<C>::tag, L"Warning!! VSNPRINTF Failed(%d) extend[%zd]\n", r, room);
  // Restores the terminator, since failed attempts may have written into the free space.
  buf->data()[buf->__dataLength] = 0;
  return r;
}

template struct __BufferT<wchar_t>;
template struct __BufferT<char>;

} // namespace ZRN_NS
