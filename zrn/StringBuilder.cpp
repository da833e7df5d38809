// Implements the copy-on-write builder that both the wide and the byte string builders use. Each
// editing method first calls updateAlloc or assignAlloc, which leave the builder as sole owner of
// a buffer with enough room; it then edits through __psz and sets the buffer's __dataLength.
// Assigning from another builder or string goes through __share, which only adds a reference, so
// the buffers separate at the next edit. Text that comes from the builder's own buffer is copied,
// or found again by its offset, before it is used, because reallocation can move or overwrite it.
// Both character types are instantiated explicitly at the end.
#define ZRN_SOURCE_FILE "zrn/__STRING_BUILDER"
#include "zrn/StringBuilder.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace ZRN_NS {

namespace {

// Character-type helpers for trimming; isSpace passes a char as unsigned char, since isspace is
// undefined for negative values other than EOF.
template <class C> struct SbTraits;
template <> struct SbTraits<wchar_t> {
  static constexpr const wchar_t* tag = L"zrn/__STRING_BUILDER/wchar_t";
  static bool isSpace(wchar_t c) { return iswspace(c); }
  // A NUL is rejected before the search because wcschr and strchr would otherwise match the set's
  // terminator.
  static bool inSet(const wchar_t* set, wchar_t c) { return c != 0 && wcschr(set, c); }
};
template <> struct SbTraits<char> {
  static constexpr const wchar_t* tag = L"zrn/__STRING_BUILDER/char";
  static bool isSpace(char c) { return isspace((unsigned char)c); }
  static bool inSet(const char* set, char c) { return c != 0 && strchr(set, c); }
};

} // namespace

template <class C, class S, class T> const wchar_t* __StringBuilderT<C, S, T>::__tag() { return SbTraits<C>::tag; }

// A capacity of 0 keeps the empty sentinel and allocates nothing.
template <class C, class S, class T> __StringBuilderT<C, S, T>::__StringBuilderT(size_t capacity) : __psz(__empty()) {
  if (capacity > 0)
    __psz = __newBuffer_e<C>(capacity)->data();
}

// Shares the buffer behind psz. A buffer with a positive count gains a reference; any other makes
// the builder empty. The old buffer is released only after that, and the sentinel never is.
template <class C, class S, class T> S& __StringBuilderT<C, S, T>::__share(const C* psz) {
  if (psz == __psz)
    return self();
  Buffer* b = Buffer::of(psz);
  C* old = __psz;
  if (b->__refCount.load(std::memory_order_relaxed) > 0) {
    b->addRef();
    __psz = const_cast<C*>(psz);
  } else {
    __psz = __empty();
  }
  if (old != __empty())
    Buffer::of(old)->release();
  return self();
}

// Leaves a buffer owned only by this builder, with room for length() + extra characters. The
// sentinel is replaced by a fresh buffer; a buffer shared with a count above 1 is copied and this
// builder's reference dropped; an owned buffer that is too small grows. Example: length 5, extra
// 3, shared buffer: a new buffer for 8 gets the 5 characters, with __dataLength 5.
template <class C, class S, class T> void __StringBuilderT<C, S, T>::updateAlloc(size_t extra) {
  size_t len = length();
  size_t need = __addSize(len, extra);
  Buffer* b = __buf();
  if (__psz == __empty()) {
    b = __newBuffer_e<C>(need);
  } else if (b->__refCount.load(std::memory_order_acquire) > 1) {
    Buffer* own = __newBuffer_e<C>(need);
    memcpy(own->data(), __psz, len * sizeof(C));
    own->__dataLength = len;
    b->release();
    b = own;
  } else if (b->__allocLength < need) {
    Buffer::grow(b, need);
    // A grow that could not reach need is reported as out of memory.
    if (b->__allocLength < need)
      __throwOutOfMemory();
  }
  __psz = b->data();
  __psz[len] = 0; // a fresh or copied buffer has no NUL at the old length yet
  __psz[need] = 0;
}

// Like updateAlloc, but for replacing the whole content: a shared buffer is left without copying
// its text, and extend is used instead of grow. The caller must write all _len characters and set
// __dataLength.
template <class C, class S, class T> void __StringBuilderT<C, S, T>::assignAlloc(size_t _len) {
  ZRN_ASSERT_AT(__tag(), _len > 0);
  Buffer* b = __buf();
  if (__psz == __empty()) {
    b = __newBuffer_e<C>(_len);
  } else if (b->__refCount.load(std::memory_order_acquire) > 1) {
    Buffer* own = __newBuffer_e<C>(_len);
    b->release();
    b = own;
  } else if (b->__allocLength < _len) {
    Buffer::extend(b, _len);
    if (b->__allocLength < _len)
      __throwOutOfMemory();
  }
  __psz = b->data();
  __psz[_len] = 0;
}

// assign('x', 3) gives "xxx" with length 3; assignAlloc has already placed the NUL.
template <class C, class S, class T> S& __StringBuilderT<C, S, T>::assign(C c, size_t repeat) {
  if (repeat == 0)
    return reset();
  assignAlloc(repeat);
  std::fill(__psz, __psz + repeat, c);
  __buf()->__dataLength = repeat;
  return self();
}

template <class C, class S, class T> S& __StringBuilderT<C, S, T>::assign(const C* _ps, size_t start, size_t len) {
  ZRN_ASSERT_AT(__tag(), _ps != __null);
  const C* s = _ps + start;
  // npos measures up to the terminator, counting from start.
  size_t n = len == npos ? T::length(s, npos) : len;
  if (n == 0)
    return reset();
  // assignAlloc may reuse, extend or release the buffer that holds the source, so it is copied
  // into a temporary string first.
  if (__inside(s)) {
    T copy(s, n); // the source would be overwritten or moved
    return assign(copy.data(), 0, n);
  }
  assignAlloc(n);
  memcpy(__psz, s, n * sizeof(C));
  __buf()->__dataLength = n;
  return self();
}

// An empty range resets the builder; a reversed one fails the assertion and then also resets.
template <class C, class S, class T> S& __StringBuilderT<C, S, T>::assign(const C* _begin, const C* _end) {
  ZRN_ASSERT_AT(__tag(), _begin <= _end);
  if (_begin >= _end)
    return reset();
  return assign(_begin, 0, _end - _begin);
}

template <class C, class S, class T> S& __StringBuilderT<C, S, T>::append(C c, size_t repeat) {
  if (repeat == 0)
    return self();
  updateAlloc(repeat);
  Buffer* b = __buf();
  // updateAlloc already wrote the NUL at the new end (old length + repeat), so only the characters
  // are filled in.
  std::fill(__psz + b->__dataLength, __psz + b->__dataLength + repeat, c);
  b->__dataLength += repeat;
  return self();
}

// Slow path of append. Example: builder "abcdef" appends 3 characters from __psz + 2; offset 2 is
// kept, s is rebuilt after updateAlloc, and "cde" is copied to the end, giving "abcdefcde".
// memmove is used because source and destination can share the buffer.
template <class C, class S, class T> S& __StringBuilderT<C, S, T>::__append(const C* s, size_t len) {
  size_t n = len == npos ? T::length(s, npos) : len;
  if (n == 0)
    return self();
  // text from the own buffer keeps its offset when the buffer moves or is copied
  bool inside = __inside(s);
  size_t offset = inside ? s - __psz : 0;
  updateAlloc(n);
  if (inside)
    s = __psz + offset;
  Buffer* b = __buf();
  memmove(__psz + b->__dataLength, s, n * sizeof(C));
  b->__dataLength += n;
  return self();
}

template <class C, class S, class T> S& __StringBuilderT<C, S, T>::append(const C* _begin, const C* _end) {
  ZRN_ASSERT_AT(__tag(), _begin <= _end);
  if (_begin >= _end)
    return self();
  return append(_begin, 0, _end - _begin);
}

template <class C, class S, class T> S& __StringBuilderT<C, S, T>::format(const C* _format, ...) {
  ZRN_ASSERT_AT(__tag(), _format != __null);
  // Four times the format's length is reserved as a first guess; vformat may still reallocate,
  // which is why __psz is read again from b.
  updateAlloc(__mulSize(4, T::length(_format, npos)));
  Buffer* b = __buf();
  va_list ap;
  va_start(ap, _format);
  Buffer::vformat(b, _format, ap);
  va_end(ap);
  __psz = b->data();
  return self();
}

// An index past the end or a zero length changes nothing, len is cut back to the tail, and erasing
// everything resets. Example: "abcdef", erase(1, 2) moves the 4 characters "def" plus NUL to index
// 1, giving "adef" with length 4.
template <class C, class S, class T> S& __StringBuilderT<C, S, T>::erase(size_t _start, size_t len) {
  ZRN_ASSERT_AT(__tag(), _start <= length());
  size_t total = length();
  if (_start >= total || len == 0)
    return self();
  len = __MIN(len, total - _start);
  if (_start == 0 && len == total)
    return reset();
  updateAlloc(0);
  // The + 1 also moves the terminator.
  memmove(__psz + _start, __psz + _start + len, (total - _start - len + 1) * sizeof(C));
  __buf()->__dataLength = total - len;
  return self();
}

// Start and length are clamped to the text, npos measures _new, and an empty replacement turns
// into an erase. Example: "abcdef", replace(1, 2, "XYZ", 3) reserves 1 extra, moves "def" and the
// NUL from 3 to 4, and copies "XYZ" to 1, giving "aXYZdef" with length 7.
template <class C, class S, class T>
S& __StringBuilderT<C, S, T>::replace(size_t _start, size_t _len, const C* _new, size_t n) {
  ZRN_ASSERT_AT(__tag(), (_start + _len) <= length());
  ZRN_ASSERT_AT(__tag(), _new != __null);
  size_t total = length();
  _start = __MIN(_start, total);
  _len = __MIN(_len, total - _start);
  if (n == npos)
    n = T::length(_new, npos);
  if (n == 0)
    return erase(_start, _len);
  if (__inside(_new)) {
    T copy(_new, n); // the tail move would overwrite the source
    return replace(_start, _len, copy.data(), n);
  }
  // Only growth needs more room; a shorter replacement still needs updateAlloc(0) so that the
  // buffer is private.
  updateAlloc(n > _len ? n - _len : 0);
  memmove(__psz + _start + n, __psz + _start + _len, (total - _start - _len + 1) * sizeof(C));
  memcpy(__psz + _start, _new, n * sizeof(C));
  __buf()->__dataLength = total + n - _len;
  return self();
}

template <class C, class S, class T>
S& __StringBuilderT<C, S, T>::rreplace(size_t _start, size_t _len, const C* _new, size_t n) {
  ZRN_ASSERT_AT(__tag(), (_start + _len) <= length());
  ZRN_ASSERT_AT(__tag(), _new != __null);
  size_t total = length();
  if (_start + _len > total)
    return self();
  return replace(total - _start - _len, _len, _new, n);
}

template <class C, class S, class T> S& __StringBuilderT<C, S, T>::reverse() {
  if (length() < 2)
    return self();
  // Makes the buffer private before it is reversed in place.
  updateAlloc(0);
  std::reverse(__psz, __psz + length());
  return self();
}

// A null set means whitespace. Both ends are scanned inward; no change returns at once, and
// removing everything resets. Example: "  ab " trimmed on both sides gives b = 2 and e = 4, so
// "ab" moves to the front.
template <class C, class S, class T> S& __StringBuilderT<C, S, T>::__trim(const C* chars, bool left, bool right) {
  auto removed = [chars](C c) { return chars ? SbTraits<C>::inSet(chars, c) : SbTraits<C>::isSpace(c); };
  size_t total = length(), b = 0, e = total;
  if (left)
    while (b < e && removed(__psz[b]))
      b++;
  if (right)
    while (e > b && removed(__psz[e - 1]))
      e--;
  if (b == 0 && e == total)
    return self();
  if (b == e)
    return reset();
  updateAlloc(0);
  memmove(__psz, __psz + b, (e - b) * sizeof(C));
  __psz[e - b] = 0;
  __buf()->__dataLength = e - b;
  return self();
}

// Keeps the buffer for reuse: a shared one is first made private, then emptied. An already empty
// builder is left as it is.
template <class C, class S, class T> S& __StringBuilderT<C, S, T>::reset() {
  if (__psz != __empty() && length() != 0) {
    updateAlloc(0);
    __buf()->__dataLength = 0;
    __psz[0] = 0;
  }
  return self();
}

// Buffer::shrink may move the buffer, so __psz is read again.
template <class C, class S, class T> S& __StringBuilderT<C, S, T>::shrink() {
  if (__psz != __empty()) {
    updateAlloc(0);
    Buffer* b = __buf();
    Buffer::shrink(b);
    __psz = b->data();
  }
  return self();
}

// Explicit instantiations for the two builders; the header declares them extern.
template class __StringBuilderT<wchar_t, StringBuilder, String>;
template class __StringBuilderT<char, ByteStringBuilder, ByteString>;

// An empty builder gives a default String without calling tryString.
String ByteStringBuilder::toString() const {
  return isEmpty() ? String() : String::tryString(data(), length(), 20);
}

} // namespace ZRN_NS
