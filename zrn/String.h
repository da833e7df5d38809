// String (wide text) and ByteString (bytes and 8-bit text): immutable, reference-counted values
// that are one pointer wide; copies share the buffer.
#pragma once
#include "zrn/Buffer.h"
#include <concepts>

namespace ZRN_NS {

class String;
class ByteString;

// Forward declarations for the array type that split and join use.
class StringArray;
class ByteStringArray;
// Maps a character type to its array of strings, so Array in __StringT names StringArray or
// ByteStringArray.
template <class C> struct __ArrayOf;
template <> struct __ArrayOf<wchar_t> {
  typedef StringArray type;
};
template <> struct __ArrayOf<char> {
  typedef ByteStringArray type;
};

// Holds one pointer to the text inside a reference-counted buffer; Self is the derived class, so
// every assign and every builder returns the derived type.
template <class C, class Self> class ZRN_EXPORT __StringT {
public:
  typedef C CharType;
  typedef __BufferT<C> Buffer;
  // Also the "to the end" length and the "not found" index.
  static constexpr size_t npos = (size_t)-1;

  // Every constructor first points at the shared empty string, so the assign it then calls has no
  // old buffer to release.
  __StringT() : __psz(__empty()) {}
  __StringT(const __StringT& s) : __psz(__empty()) { assign(s); }
  __StringT(Buffer* buf) : __psz(__empty()) { assign(buf); }
  __StringT(C c, size_t repeat) : __psz(__empty()) { assign(c, repeat); }
  __StringT(const C* s, size_t len = npos) : __psz(__empty()) { assign(s, len); }
  __StringT(const C* s, size_t start, size_t len) : __psz(__empty()) { assign(s, start, len); }
  __StringT(const C* begin, const C* end) : __psz(__empty()) { assign(begin, end); }
  // A literal 0 or -1 is a length, not an end pointer.
  template <std::integral I> __StringT(const C* s, I len) : __psz(__empty()) { assign(s, 0, (size_t)len); }
  // The empty string is never released; its count stays 0.
  ~__StringT() {
    if (__psz != __empty())
      __buf()->release();
  }

  // Shares s's buffer; the new reference is taken before the old one is dropped.
  Self& assign(const __StringT& s) {
    if (__psz == s.__psz)
      return self();
    // A count of 0 means s is the empty string, which is never counted.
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
  // The cast makes -1 equal to npos, so assign(s, -1) measures s up to its NUL.
  template <std::integral I> Self& assign(const C* s, I len) { return assign(s, 0, (size_t)len); }
  // A one-character string.
  Self& operator=(C c) { return assign(c, 1); }
  void clear() {
    if (__psz != __empty()) {
      C* old = __psz;
      __psz = __empty();
      Buffer::of(old)->release();
    }
  }

  // Read from the buffer's header, so the empty string gives 0 too.
  size_t length() const { return __buf()->__dataLength; }
  bool isEmpty() const { return length() == 0; }
  const C* data() const { return __psz; }
  operator const C*() const { return __psz; }
  C operator[](size_t _index) const {
    // Any index on an empty string fails the assertion.
    ZRN_ASSERT_AT(__tag(), 0 < length() && _index < length());
    return __psz[_index];
  }
  // An int index picks this member instead of the built-in subscript reached through operator
  // const C*.
  template <std::integral I> C operator[](I index) const { return (*this)[(size_t)index]; }

  // Counts characters up to the NUL, at most max.
  static size_t length(const C* _psz, size_t max);

  // npos compares whole texts, any other n only their first n characters.
  static int compare(const C* psz1, const C* psz2, size_t n);
  static int compareNoCase(const C* psz1, const C* psz2, size_t n);
  int compare(const C* s, size_t n) const { return compare(__psz, s, n); }
  int compareNoCase(const C* s, size_t n) const { return compareNoCase(__psz, s, n); }
  // An empty s always matches, because no characters are compared.
  bool startsWith(const C* s) const { return compare(__psz, s, length(s, npos)) == 0; }
  bool startsWith(const __StringT& s) const { return compare(__psz, s.__psz, s.length()) == 0; }
  bool endsWith(const C* s) const { return __endsWith(s, length(s, npos)); }
  bool endsWith(const __StringT& s) const { return __endsWith(s.__psz, s.length()); }

  // printf-style; a failed or empty result gives the empty string.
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
  // Both operands are copied into one new buffer by __concat.
  friend Self operator+(const Self& a, const C* _psz) {
    ZRN_ASSERT_AT(__tag(), _psz != __null);
    return __concat(a.__psz, a.length(), _psz, length(_psz, npos));
  }
  friend Self operator+(const C* _psz, const Self& b) {
    ZRN_ASSERT_AT(__tag(), _psz != __null);
    return __concat(_psz, length(_psz, npos), b.__psz, b.length());
  }
  // c is passed by its address as a piece of length 1, so it needs no NUL.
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
// A single character is compared as a one-character NUL-terminated text built by __one.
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

  // ---- text operations (StringOps.cpp); results equal to the whole text share its buffer
  typedef typename __ArrayOf<C>::type Array;

  // Implemented elsewhere; contains treats npos as "not found".
  size_t indexOf(C c, size_t _start) const;
  size_t indexOf(const C* _psz, size_t _start) const;
  size_t indexOf(const __StringT& s, size_t _start) const;
  size_t lastIndexOf(C c, size_t _start) const;
  size_t lastIndexOf(const C* _psz, size_t _start) const;
  size_t lastIndexOf(const __StringT& s, size_t _start) const;
  bool contains(C c) const { return indexOf(c, 0) != npos; }
  bool contains(const C* s) const { return indexOf(s, 0) != npos; }
  bool contains(const __StringT& s) const { return indexOf(s, 0) != npos; }
  static C* find(const C* _begin, const C* _end, C c);
  static C* rfind(const C* _begin, const C* _end, C c);
  static C* find(const C* _begin, const C* _end, const C* _sub, size_t n);
  static C* rfind(const C* _begin, const C* _end, const C* _sub, size_t n);

  Self mid(size_t _first, size_t _len) const;
  Self left(size_t n) const { return mid(0, n); }
  Self right(size_t n) const;
  Self substring(size_t start) const { return mid(start, npos); }
  // The end is exclusive: substring(2, 5) is mid(2, 3).
  Self substring(size_t start, size_t end) const { return mid(start, end - start); }
  template <std::integral I, std::integral J> Self substring(I start, J end) const {
    return substring((size_t)start, (size_t)end);
  }

  Self padLeft(size_t len, C c) const;
  Self padRight(size_t len, C c) const;
  Self padCenter(size_t len, C c) const;

  Self replace(size_t _start, size_t _len, const C* _new, size_t n) const;
  template <std::integral I, std::integral J> Self replace(I start, J len, const C* s, size_t n) const {
    return replace((size_t)start, (size_t)len, s, n);
  }
  Self rreplace(size_t _start, size_t _len, const C* _new, size_t n) const;
  // Replaces s.length() characters at start with s, so the length does not change.
  Self replace(size_t start, const __StringT& s) const { return replace(start, s.length(), s.data(), s.length()); }
  Self rreplace(size_t start, const __StringT& s) const { return rreplace(start, s.length(), s.data(), s.length()); }
  Self replace(C from, C to) const;
  Self replace(const C* _old, size_t oldLen, const C* _new, size_t n) const;
  Self replace(const C* old, const C* s) const;
  Self replace(const __StringT& old, const __StringT& s) const {
    return replace(old.data(), old.length(), s.data(), s.length());
  }

  Self toUpperCase() const;
  Self toLowerCase() const;

  Self trim() const;
  Self trimLeft() const;
  Self trimRight() const;
  Self trim(const C* chars) const;
  Self trimLeft(const C* chars) const;
  Self trimRight(const C* chars) const;

  // Append pieces to result (not cleared first) and return how many were appended.
  static size_t split(const C* begin, const C* end, C separator, Array& result, size_t limit);
  static size_t split(const C* begin, const C* end, const C* sep, size_t sepLen, Array& result, size_t limit);
  size_t split(C separator, Array& result, size_t limit) const;
  size_t split(const __StringT& sep, Array& result, size_t limit) const;
  static Self join(const Array& items, C separator, bool keepEmpty);

  // ---- escapes and pattern operations (StringEscape.cpp)
  enum EscapeFlags { EscapeDefault = 0, EscapeAlnum = 1, EscapeAll = 2, EscapeHtml = 3 };
  static Self escape(const C* _ps, size_t len, EscapeFlags flags);
  static Self unescape(const C* _psz, size_t len);

  // ECMAScript patterns; a pattern that does not compile throws RegexException*.
  size_t search(const C* _regex, bool icase) const;
  size_t search(const __StringT& regex, bool icase) const;
  bool searches(const C* regex, bool icase) const { return search(regex, icase) != npos; }
  bool searches(const __StringT& regex, bool icase) const { return search(regex, icase) != npos; }
  Self substring(const C* _regex, bool icase) const;
  Self substring(const __StringT& regex, bool icase) const;
  bool matches(const C* _regex, bool icase) const;
  bool matches(const __StringT& regex, bool icase) const;
  // The replacement is taken literally.
  Self replace_r(const C* _regex, const C* _replacment, bool icase, size_t limit) const;
  Self replace_r(const __StringT& regex, const __StringT& replacement, bool icase, size_t limit) const;
  Array& split_r(const C* _regex, bool icase, Array& result, size_t limit) const;
  Array& split_r(const __StringT& regex, bool icase, Array& result, size_t limit) const;

protected:
  // Buffer::of steps back from the text pointer to the buffer that holds it.
  Buffer* __buf() const { return Buffer::of(__psz); }
  Self& assign(const C* _ps1, size_t len1, const C* _ps2, size_t len2);
  void assignAlloc(size_t _len);
  static const wchar_t* __tag();

  // Never null: it points either into a counted buffer or at the shared empty string.
  C* __psz;

private:
  // The one empty text of this character type, shared by all empty strings.
  static C* __empty() { return const_cast<C*>(__emptyOf<C>()); }
  Self& self() { return static_cast<Self&>(*this); }
  // Takes over a buffer whose reference the caller hands on, then lets go of the old one.
  Self& __adopt(Buffer* b) {
    // Kept so it is released only after the new pointer is stored.
    C* old = __psz;
    __psz = b->data();
    if (old != __empty())
      Buffer::of(old)->release();
    return self();
  }
  // Builds into a fresh result, so either operand may be the string itself.
  static Self __concat(const C* ps1, size_t len1, const C* ps2, size_t len2) {
    Self r;
    r.assign(ps1, len1, ps2, len2);
    return r;
  }
  static int __cmp(const C* a, const C* b) { return compare(a, b, npos); }
  struct __One {
    C c[2];
  };
  // c followed by a NUL, so a character can be compared as text.
  static __One __one(C c) { return __One{{c, 0}}; }
  bool __endsWith(const C* s, size_t n) const {
    // The length test comes first, so the pointer never steps back before the start of the text.
    return n <= length() && compare(__psz + length() - n, s, n) == 0;
  }
  template <class T> static Self __number(const C* fmt, T value);
  // "%.<digits>g" of d.
  static Self __general(double d, int digits);
};

// The wide-character string; String's methods come from __StringT.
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

  // Lets __StringT reach members of the derived class through self.
  friend class __StringT<wchar_t, String>;
};

// The 8-bit string, for bytes or narrow text.
class ZRN_EXPORT ByteString : public __StringT<char, ByteString> {
public:
  using __StringT::__StringT;
  using __StringT::operator=;
  ByteString() = default;

  // A hex dump of the first 20 bytes.
  String toString() const;

  // The texts of String::toHexString and String::tryString as 8-bit characters.
  static ByteString toHexString(const char* _bytes, size_t len, size_t max, bool prefix);
  static ByteString toHexString(const ByteString& bytes, size_t max, bool prefix);
  static ByteString tryString(const char* _bytes, size_t len, size_t max);
  static ByteString tryString(const ByteString& bytes, size_t max);

  friend class __StringT<char, ByteString>;
};

// The members are compiled once, in String.cpp; other files only link to them.
extern template class __StringT<wchar_t, String>;
extern template class __StringT<char, ByteString>;

} // namespace ZRN_NS
