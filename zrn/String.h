// String (wide text) and ByteString (bytes and 8-bit text): immutable, reference-counted values
// that are one pointer wide; copies share the buffer.
#pragma once
#include "zrn/Buffer.h"
#include <concepts>

namespace ZRN_NS {

class String;
class ByteString;

template <class C, class Self> class ZRN_EXPORT __StringT {
public:
  typedef C CharType;
  typedef __BufferT<C> Buffer;
  static constexpr size_t npos = (size_t)-1;

  __StringT() : __psz(__empty()) {}
  __StringT(const __StringT& s) : __psz(__empty()) { assign(s); }
  __StringT(Buffer* buf) : __psz(__empty()) { assign(buf); }
  __StringT(C c, size_t repeat) : __psz(__empty()) { assign(c, repeat); }
  __StringT(const C* s, size_t len = npos) : __psz(__empty()) { assign(s, len); }
  __StringT(const C* s, size_t start, size_t len) : __psz(__empty()) { assign(s, start, len); }
  __StringT(const C* begin, const C* end) : __psz(__empty()) { assign(begin, end); }
  ~__StringT() {
    if (__psz != __empty())
      __buf()->release();
  }

  Self& assign(const __StringT& s) {
    if (__psz == s.__psz)
      return self();
    if (s.__buf()->__refCount.load(std::memory_order_relaxed) > 0) {
      s.__buf()->addRef();
      C* old = __psz;
      __psz = s.__psz;
      if (old != __empty())
        Buffer::of(old)->release();
    } else {
      clear();
    }
    return self();
  }
  Self& operator=(const __StringT& s) { return assign(s); }
  Self& assign(Buffer* _buf);
  Self& operator=(Buffer* buf) { return assign(buf); }
  Self& assign(C c, size_t repeat);
  Self& assign(const C* _ps, size_t _start, size_t _len);
  Self& assign(const C* s, size_t len = npos) { return assign(s, 0, len); }
  Self& operator=(const C* s) { return assign(s, 0, npos); }
  Self& assign(const C* _begin, const C* _end);
  Self& operator=(C c) { return assign(c, 1); }
  void clear() {
    if (__psz != __empty()) {
      C* old = __psz;
      __psz = __empty();
      Buffer::of(old)->release();
    }
  }

  size_t length() const { return __buf()->__dataLength; }
  bool isEmpty() const { return length() == 0; }
  const C* data() const { return __psz; }
  operator const C*() const { return __psz; }
  C operator[](size_t _index) const {
    ZRN_ASSERT_AT(__tag(), 0 < length() && _index < length());
    return __psz[_index];
  }
  template <std::integral I> C operator[](I index) const { return (*this)[(size_t)index]; }

  static size_t length(const C* _psz, size_t max);

  static int compare(const C* psz1, const C* psz2, size_t n);
  static int compareNoCase(const C* psz1, const C* psz2, size_t n);
  int compare(const C* s, size_t n) const { return compare(__psz, s, n); }
  int compareNoCase(const C* s, size_t n) const { return compareNoCase(__psz, s, n); }
  bool startsWith(const C* s) const { return compare(__psz, s, length(s, npos)) == 0; }
  bool startsWith(const __StringT& s) const { return compare(__psz, s.__psz, s.length()) == 0; }
  bool endsWith(const C* s) const { return __endsWith(s, length(s, npos)); }
  bool endsWith(const __StringT& s) const { return __endsWith(s.__psz, s.length()); }

  static Self format(const C* format, ...);
  static Self valueOf(bool b);
  static Self valueOf(char n);
  static Self valueOf(short n);
  static Self valueOf(int n);
  static Self valueOf(unsigned char n);
  static Self valueOf(unsigned short n);
  static Self valueOf(unsigned int n);
  static Self valueOf(long n);
  static Self valueOf(long long n);
  static Self valueOf(unsigned long n);
  static Self valueOf(unsigned long long n);
  static Self valueOf(float f);
  static Self valueOf(double d);
  static Self valueOf(long double d);

  // Concatenation: one allocation for both operands.
  friend Self operator+(const Self& a, const Self& b) { return __concat(a.__psz, a.length(), b.__psz, b.length()); }
  friend Self operator+(const Self& a, const C* _psz) {
    ZRN_ASSERT_AT(__tag(), _psz != __null);
    return __concat(a.__psz, a.length(), _psz, length(_psz, npos));
  }
  friend Self operator+(const C* _psz, const Self& b) {
    ZRN_ASSERT_AT(__tag(), _psz != __null);
    return __concat(_psz, length(_psz, npos), b.__psz, b.length());
  }
  friend Self operator+(const Self& a, C c) { return __concat(a.__psz, a.length(), &c, 1); }
  friend Self operator+(C c, const Self& b) { return __concat(&c, 1, b.__psz, b.length()); }

  // Between two strings == and != test the lengths first, < and > order by length first;
  // every other form compares the NUL-terminated texts.
  friend bool operator==(const Self& a, const Self& b) { return a.length() == b.length() && __cmp(a, b) == 0; }
  friend bool operator!=(const Self& a, const Self& b) { return a.length() != b.length() || __cmp(a, b) != 0; }
  friend bool operator<(const Self& a, const Self& b) {
    return a.length() != b.length() ? a.length() < b.length() : __cmp(a, b) < 0;
  }
  friend bool operator>(const Self& a, const Self& b) {
    return a.length() != b.length() ? a.length() > b.length() : __cmp(a, b) > 0;
  }
  friend bool operator<=(const Self& a, const Self& b) { return __cmp(a, b) <= 0; }
  friend bool operator>=(const Self& a, const Self& b) { return __cmp(a, b) >= 0; }
#define ZRN_STRING_MIXED_COMPARE(op)                                                        \
  friend bool operator op(const Self& a, const C* b) { return __cmp(a, b) op 0; }          \
  friend bool operator op(const C* a, const Self& b) { return __cmp(a, b) op 0; }          \
  friend bool operator op(const Self& a, C b) { return __cmp(a.__psz, __one(b).c) op 0; } \
  friend bool operator op(C a, const Self& b) { return __cmp(__one(a).c, b.__psz) op 0; }
  ZRN_STRING_MIXED_COMPARE(==)
  ZRN_STRING_MIXED_COMPARE(!=)
  ZRN_STRING_MIXED_COMPARE(<)
  ZRN_STRING_MIXED_COMPARE(>)
  ZRN_STRING_MIXED_COMPARE(<=)
  ZRN_STRING_MIXED_COMPARE(>=)
#undef ZRN_STRING_MIXED_COMPARE

protected:
  Buffer* __buf() const { return Buffer::of(__psz); }
  Self& assign(const C* _ps1, size_t len1, const C* _ps2, size_t len2);
  void assignAlloc(size_t _len);
  static const wchar_t* __tag();

  C* __psz;

private:
  static C* __empty() { return const_cast<C*>(__emptyOf<C>()); }
  Self& self() { return static_cast<Self&>(*this); }
  // Takes over a buffer whose reference the caller hands on, then lets go of the old one.
  Self& __adopt(Buffer* b) {
    C* old = __psz;
    __psz = b->data();
    if (old != __empty())
      Buffer::of(old)->release();
    return self();
  }
  static Self __concat(const C* ps1, size_t len1, const C* ps2, size_t len2) {
    Self r;
    r.assign(ps1, len1, ps2, len2);
    return r;
  }
  static int __cmp(const C* a, const C* b) { return compare(a, b, npos); }
  struct __One {
    C c[2];
  };
  static __One __one(C c) { return __One{{c, 0}}; }
  bool __endsWith(const C* s, size_t n) const {
    return n <= length() && compare(__psz + length() - n, s, n) == 0;
  }
  template <class T> static Self __number(const C* fmt, T value);
};

class ZRN_EXPORT String : public __StringT<wchar_t, String> {
public:
  using __StringT::__StringT;
  using __StringT::operator=;
  String() = default;

  // A copy sharing the buffer.
  String toString() const { return *this; }

  // "\x" (when prefix) and two lower-case hex digits per byte, "..." when bytes were left out.
  static String toHexString(const char* _bytes, size_t len, size_t max, bool prefix);
  static String toHexString(const ByteString& bytes, size_t max, bool prefix);
  // Printable bytes as themselves, the others as "\xhh"; "..." when bytes were left out.
  static String tryString(const char* _bytes, size_t len, size_t max);
  static String tryString(const ByteString& bytes, size_t max);

  friend class __StringT<wchar_t, String>;
};

class ZRN_EXPORT ByteString : public __StringT<char, ByteString> {
public:
  using __StringT::__StringT;
  using __StringT::operator=;
  ByteString() = default;

  // A hex dump of the first 20 bytes.
  String toString() const;

  friend class __StringT<char, ByteString>;
};

extern template class __StringT<wchar_t, String>;
extern template class __StringT<char, ByteString>;

} // namespace ZRN_NS
