// StringBuilder and ByteStringBuilder: growable text edited in place; toString/toByteString hand
// the buffer to a string without copying, and the builder copies at its next change (copy-on-write).
#pragma once
#include "zrn/String.h"

namespace ZRN_NS {

// C is the character type, Self the derived builder that every editing method returns for
// chaining, and Str the matching string type.
template <class C, class Self, class Str> class ZRN_EXPORT __StringBuilderT {
public:
  typedef C CharType;
  typedef __BufferT<C> Buffer;
  static constexpr size_t npos = (size_t)-1;

  explicit __StringBuilderT(size_t capacity = 0);
  // Lets an int argument choose the capacity constructor.
  explicit __StringBuilderT(int capacity) : __StringBuilderT((size_t)capacity) {}
  // Copying shares the other builder's buffer through __share; characters are copied only at the
  // next edit.
  __StringBuilderT(const __StringBuilderT& b) : __psz(__empty()) { assign(b); }
  __StringBuilderT(const Str& s) : __psz(__empty()) { assign(s); }
  __StringBuilderT(C c, size_t repeat) : __psz(__empty()) { assign(c, repeat); }
  __StringBuilderT(const C* s, size_t start, size_t len) : __psz(__empty()) { assign(s, start, len); }
  __StringBuilderT(const C* s, size_t len = npos) : __psz(__empty()) { assign(s, len); }
  __StringBuilderT(const C* begin, const C* end) : __psz(__empty()) { assign(begin, end); }
  // A literal 0 or -1 is a length, not an end pointer.
  template <std::integral I> __StringBuilderT(const C* s, I len) : __psz(__empty()) { assign(s, 0, (size_t)len); }
  // The empty sentinel is never released.
  ~__StringBuilderT() {
    if (__psz != __empty())
      __buf()->release();
  }

  // Assigning a builder or a string only adds a reference to its buffer.
  Self& assign(const __StringBuilderT& b) { return __share(b.__psz); }
  Self& operator=(const __StringBuilderT& b) { return __share(b.__psz); }
  Self& assign(const Str& s) { return __share(s.data()); }
  Self& operator=(const Str& s) { return __share(s.data()); }
  Self& assign(C c, size_t repeat);
  Self& assign(const C* _ps, size_t start, size_t len);
  Self& assign(const C* s, size_t len = npos) { return assign(s, 0, len); }
  Self& operator=(const C* s) { return assign(s, 0, npos); }
  Self& assign(const C* _begin, const C* _end);
  template <std::integral I> Self& assign(const C* s, I len) { return assign(s, 0, (size_t)len); }
  Self& operator=(C c) { return assign(c, 1); }

  // The stored length is passed, so the text is not scanned and embedded NULs are kept.
  Self& append(const __StringBuilderT& b) { return append(b.__psz, 0, b.length()); }
  Self& operator+=(const __StringBuilderT& b) { return append(b.__psz, 0, b.length()); }
  Self& append(const Str& s) { return append(s.data(), 0, s.length()); }
  Self& operator+=(const Str& s) { return append(s.data(), 0, s.length()); }
  Self& append(C c, size_t repeat);
  Self& operator+=(C c) { return append(c, 1); }
  // The fast path needs an explicit length, enough spare room, a source outside the own buffer and
  // a buffer not shared; anything else goes through __append. The NUL lands at __dataLength + len,
  // which is at most __allocLength.
  Self& append(const C* s, size_t start, size_t len) {
    // fast path: own buffer with room, text from elsewhere
    Buffer* b = __buf();
    if (len != npos && b->__allocLength - b->__dataLength >= len && !__inside(s + start) &&
        b->__refCount.load(std::memory_order_relaxed) == 1) {
      C* end = __psz + b->__dataLength;
      __builtin_memcpy(end, s + start, len * sizeof(C));
      end[len] = 0;
      b->__dataLength += len;
      return self();
    }
    return __append(s + start, len);
  }
  Self& append(const C* s, size_t len = npos) { return append(s, 0, len); }
  Self& operator+=(const C* s) { return append(s, 0, npos); }
  Self& append(const C* _begin, const C* _end);
  template <std::integral I> Self& append(const C* s, I len) { return append(s, 0, (size_t)len); }
  Self& format(const C* _format, ...);

  Self& erase(size_t _start, size_t len);
  Self& replace(size_t _start, size_t _len, const C* _new, size_t n);
  Self& replace(size_t start, const Str& s) { return replace(start, s.length(), s.data(), s.length()); }
  Self& rreplace(size_t _start, size_t _len, const C* _new, size_t n);
  Self& rreplace(size_t start, const Str& s) { return rreplace(start, s.length(), s.data(), s.length()); }
  Self& insert(size_t index, C c) { return replace(index, 0, &c, 1); }
  Self& insert(size_t index, const C* s, size_t n) { return replace(index, 0, s, n); }
  Self& reverse();
  Self& trim() { return __trim(nullptr, true, true); }
  Self& trimLeft() { return __trim(nullptr, true, false); }
  Self& trimRight() { return __trim(nullptr, false, true); }
  Self& trim(const C* chars) { return __trim(chars, true, true); }
  Self& trimLeft(const C* chars) { return __trim(chars, true, false); }
  Self& trimRight(const C* chars) { return __trim(chars, false, true); }
  Self& reset();
  Self& shrink();

  // Length and capacity are read from the header of the buffer behind __psz, the empty sentinel
  // included.
  size_t length() const { return __buf()->__dataLength; }
  bool isEmpty() const { return length() == 0; }
  size_t capacity() const { return __buf()->__allocLength; }
  const C* data() const { return __psz; }
  operator const C*() const { return __psz; }
  C operator[](size_t _index) const {
    ZRN_ASSERT_AT(__tag(), _index < length());
    return __psz[_index];
  }
  // updateAlloc(0) first, so a write through the returned reference cannot reach a buffer shared
  // with a string. The reference is invalid after the next edit.
  C& operator[](size_t _index) {
    ZRN_ASSERT_AT(__tag(), _index < length());
    updateAlloc(0);
    return __psz[_index];
  }
  // These forward an int index to the size_t overloads, which avoids an ambiguity with the
  // built-in subscript through operator const C*.
  template <std::integral I> C operator[](I index) const { return (*this)[(size_t)index]; }
  template <std::integral I> C& operator[](I index) { return (*this)[(size_t)index]; }

protected:
  // Finds a buffer's header from its data pointer.
  Buffer* __buf() const { return Buffer::of(__psz); }
  void updateAlloc(size_t extra);
  void assignAlloc(size_t _len);
  // A string sharing the current buffer; an empty builder gives a default string.
  Str __share() const { return __psz == __empty() ? Str() : Str(__buf()); }
  static const wchar_t* __tag();

  // Points at the data of the current buffer or at the empty sentinel; every constructor sets it,
  // so it is never null.
  C* __psz;

private:
  static C* __empty() { return const_cast<C*>(__emptyOf<C>()); }
  Self& self() { return static_cast<Self&>(*this); }
  Self& __share(const C* psz);
  Self& __append(const C* s, size_t len);
  Self& __trim(const C* chars, bool left, bool right);
  // Everything from the start to capacity() counts, the terminator slot and spare room included.
  bool __inside(const C* p) const { return p >= __psz && p <= __psz + capacity(); }
};

// Wide builder; it inherits every constructor and assignment, and toString shares the buffer.
class ZRN_EXPORT StringBuilder : public __StringBuilderT<wchar_t, StringBuilder, String> {
public:
  using __StringBuilderT::__StringBuilderT;
  using __StringBuilderT::operator=;
  StringBuilder() : __StringBuilderT(0) {}

  // Shares the buffer (no copy).
  String toString() const { return __share(); }
  operator String() const { return __share(); }
};

// Byte builder; toByteString and the conversion share the buffer as the wide builder's do.
class ZRN_EXPORT ByteStringBuilder : public __StringBuilderT<char, ByteStringBuilder, ByteString> {
public:
  using __StringBuilderT::__StringBuilderT;
  using __StringBuilderT::operator=;
  ByteStringBuilder() : __StringBuilderT(0) {}

  ByteString toByteString() const { return __share(); }
  operator ByteString() const { return __share(); }
  // A printable form of the first 20 bytes.
  String toString() const;
};

// Defined in StringBuilder.cpp, so including files do not instantiate them.
extern template class __StringBuilderT<wchar_t, StringBuilder, String>;
extern template class __StringBuilderT<char, ByteStringBuilder, ByteString>;

} // namespace ZRN_NS
