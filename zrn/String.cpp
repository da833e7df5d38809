// Implements the out-of-line members of __StringT for wchar_t and char, and String's hex and
// printable dumps of bytes. StrTraits routes each operation to the C library call of the character
// type, so one template body serves both types, and ZRN_LIT picks the wide or narrow spelling of a
// literal. The copying assign overloads allocate a buffer, write the terminating NUL and
// __dataLength, then pass it to __adopt, which lets the old buffer go only afterwards. Empty
// results go through clear, so they share the empty string instead of holding a buffer.
#define ZRN_SOURCE_FILE "zrn/__STRING"
#include "zrn/String.h"
#include "platform/NumberText.h"
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <strings.h>

namespace ZRN_NS {

namespace {

// Maps a character type to its C library length, compare and print calls; tag names the type in
// the assertions made through __tag.
template <class C> struct StrTraits;
template <> struct StrTraits<wchar_t> {
  static constexpr const wchar_t* tag = L"zrn/__STRING/wchar_t";
  static size_t nlen(const wchar_t* s, size_t max) { return wcsnlen(s, max); }
  static int cmp(const wchar_t* a, const wchar_t* b) { return wcscmp(a, b); }
  static int ncmp(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncmp(a, b, n); }
  static int casecmp(const wchar_t* a, const wchar_t* b) { return wcscasecmp(a, b); }
  static int ncasecmp(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncasecmp(a, b, n); }
  template <class T> static int print(wchar_t* dst, size_t cap, const wchar_t* fmt, T v) {
    return swprintf(dst, cap, fmt, v);
  }
  // Given both spellings of a literal, returns the one of this character type.
  static const wchar_t* pick(const char*, const wchar_t* w) { return w; }
};
template <> struct StrTraits<char> {
  static constexpr const wchar_t* tag = L"zrn/__STRING/char";
  static size_t nlen(const char* s, size_t max) { return strnlen(s, max); }
  static int cmp(const char* a, const char* b) { return strcmp(a, b); }
  static int ncmp(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
  static int casecmp(const char* a, const char* b) { return strcasecmp(a, b); }
  static int ncasecmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
  template <class T> static int print(char* dst, size_t cap, const char* fmt, T v) {
    return snprintf(dst, cap, fmt, v);
  }
  static const char* pick(const char* a, const wchar_t*) { return a; }
};

// Both spellings of a literal; the traits pick the one of the character type.
#define ZRN_LIT(C, s) StrTraits<C>::pick(s, L##s)

} // namespace

// Gives each instantiation its own tag for ZRN_ASSERT_AT.
template <class C, class S> const wchar_t* __StringT<C, S>::__tag() { return StrTraits<C>::tag; }

// Shares an existing buffer; a buffer already held returns at once, so adopting it would not
// release the reference just counted.
template <class C, class S> S& __StringT<C, S>::assign(Buffer* _buf) {
  ZRN_ASSERT_AT(__tag(), _buf != __null);
  // The empty string's buffer has a count of 0, so it cannot be passed here.
  ZRN_ASSERT_AT(__tag(), _buf->__refCount >= 1);
  if (_buf->data() == __psz)
    return self();
  // The reference counted here is the one __adopt takes over.
  _buf->addRef();
  return __adopt(_buf);
}

// Builds repeat copies of c; assign('-', 3) gives "---".
template <class C, class S> S& __StringT<C, S>::assign(C c, size_t repeat) {
  if (repeat == 0) {
    clear();
    return self();
  }
  Buffer* b = __newBuffer<C>(repeat);
  C* d = b->data();
  for (size_t i = 0; i < repeat; i++)
    d[i] = c;
  d[repeat] = 0;
  b->__dataLength = repeat;
  return __adopt(b);
}

template <class C, class S> S& __StringT<C, S>::assign(const C* _ps, size_t _start, size_t _len) {
  ZRN_ASSERT_AT(__tag(), _ps != __null);
  const C* s = _ps + _start;
  // npos measures the text up to its NUL; strnlen with npos as its limit has no bound in practice.
  size_t n = _len == npos ? length(s, npos) : _len;
  if (n == 0) {
    clear();
    return self();
  }
  // the new buffer is filled before the old one goes, so s may lie in the string's own buffer
  Buffer* b = __newBuffer<C>(n);
  memcpy(b->data(), s, n * sizeof(C));
  b->data()[n] = 0;
  b->__dataLength = n;
  return __adopt(b);
}

template <class C, class S> S& __StringT<C, S>::assign(const C* _begin, const C* _end) {
  ZRN_ASSERT_AT(__tag(), _begin <= _end);
  if (_begin == _end) {
    clear();
    return self();
  }
  return assign(_begin, 0, _end - _begin);
}

// Joins two pieces in one allocation; neither needs a NUL, since the exact lengths are copied.
template <class C, class S> S& __StringT<C, S>::assign(const C* _ps1, size_t len1, const C* _ps2, size_t len2) {
  ZRN_ASSERT_AT(__tag(), _ps1 != __null && _ps2 != __null);
  size_t n = __addSize(len1, len2);
  if (n == 0) {
    clear();
    return self();
  }
  Buffer* b = __newBuffer<C>(n);
  memcpy(b->data(), _ps1, len1 * sizeof(C));
  memcpy(b->data() + len1, _ps2, len2 * sizeof(C));
  b->data()[n] = 0;
  b->__dataLength = n;
  return __adopt(b);
}

// Allocates _len characters for the caller to fill afterwards: only the terminating NUL and the
// length are set here.
template <class C, class S> void __StringT<C, S>::assignAlloc(size_t _len) {
  ZRN_ASSERT_AT(__tag(), _len > 0);
  // A count of 0 marks the empty string's buffer and no other one.
  ZRN_ASSERT_AT(__tag(), (__buf()->__refCount == 0) == (__psz == __empty()));
  Buffer* b = __newBuffer<C>(_len);
  b->data()[_len] = 0;
  b->__dataLength = _len;
  __adopt(b);
}

// Counts characters up to the NUL, looking at no more than max.
template <class C, class S> size_t __StringT<C, S>::length(const C* _psz, size_t max) {
  ZRN_ASSERT_AT(__tag(), _psz != __null);
  return StrTraits<C>::nlen(_psz, max);
}

// npos compares the whole texts, any other n only their first n characters.
template <class C, class S> int __StringT<C, S>::compare(const C* psz1, const C* psz2, size_t n) {
  ZRN_ASSERT_AT(__tag(), psz1 != __null && psz2 != __null);
  return n == npos ? StrTraits<C>::cmp(psz1, psz2) : StrTraits<C>::ncmp(psz1, psz2, n);
}

template <class C, class S> int __StringT<C, S>::compareNoCase(const C* psz1, const C* psz2, size_t n) {
  ZRN_ASSERT_AT(__tag(), psz1 != __null && psz2 != __null);
  return n == npos ? StrTraits<C>::casecmp(psz1, psz2) : StrTraits<C>::ncasecmp(psz1, psz2, n);
}

template <class C, class S> S __StringT<C, S>::format(const C* format, ...) {
  // The first buffer is four characters per format character, and Buffer::vformat writes the
  // result into it.
  Buffer* b = __newBuffer_e<C>(__mulSize(4, length(format, npos)));
  va_list ap;
  va_start(ap, format);
  int r = Buffer::vformat(b, format, ap);
  va_end(ap);
  S result;
  // A failed or empty result leaves result as the empty string; otherwise result takes its own
  // reference, so the release below only drops the one from __newBuffer_e.
  if (r >= 0 && b->__dataLength > 0)
    result.assign(b);
  b->release();
  return result;
}

// Prints value into an 80-character array while a __FormatLocaleScope is alive; a print that fails
// gives the empty string.
template <class C, class S> template <class T> S __StringT<C, S>::__number(const C* fmt, T value) {
  C text[80];
  int r;
  {
    __FormatLocaleScope locale;
    r = StrTraits<C>::print(text, 80, fmt, value);
  }
  return r > 0 ? S(text, (size_t)r) : S();
}

template <class C, class S> S __StringT<C, S>::valueOf(bool b) {
  return b ? S(ZRN_LIT(C, "true")) : S(ZRN_LIT(C, "false"));
}
// Widened to int so the value prints as a number: 'A' gives "65", not "A".
template <class C, class S> S __StringT<C, S>::valueOf(char n) { return __number(ZRN_LIT(C, "%d"), (int)n); }
template <class C, class S> S __StringT<C, S>::valueOf(short n) { return __number(ZRN_LIT(C, "%d"), (int)n); }
template <class C, class S> S __StringT<C, S>::valueOf(int n) { return __number(ZRN_LIT(C, "%d"), n); }
template <class C, class S> S __StringT<C, S>::valueOf(unsigned char n) {
  return __number(ZRN_LIT(C, "%u"), (unsigned)n);
}
template <class C, class S> S __StringT<C, S>::valueOf(unsigned short n) {
  return __number(ZRN_LIT(C, "%u"), (unsigned)n);
}
template <class C, class S> S __StringT<C, S>::valueOf(unsigned int n) { return __number(ZRN_LIT(C, "%u"), n); }
// Widened to long long so one %lld format serves every width of long.
template <class C, class S> S __StringT<C, S>::valueOf(long n) { return __number(ZRN_LIT(C, "%lld"), (long long)n); }
template <class C, class S> S __StringT<C, S>::valueOf(long long n) { return __number(ZRN_LIT(C, "%lld"), n); }
template <class C, class S> S __StringT<C, S>::valueOf(unsigned long n) {
  return __number(ZRN_LIT(C, "%llu"), (unsigned long long)n);
}
template <class C, class S> S __StringT<C, S>::valueOf(unsigned long long n) {
  return __number(ZRN_LIT(C, "%llu"), n);
}
// The shortest text in printf's %g form that reads back as the same value (the digits shared with the
// stand-in clients).
template <class C, class S> S __StringT<C, S>::valueOf(float f) { return __general((double)f, zrnPlatform::shortestDigits(f, 8)); }
// shortestDigits gets 16 here and 8 for float, and its result is the %g precision.
template <class C, class S> S __StringT<C, S>::valueOf(double d) { return __general(d, zrnPlatform::shortestDigits(d, 16)); }
template <class C, class S> S __StringT<C, S>::__general(double d, int digits) {
  // Builds the format from the two decimal digits of digits: 16 gives "%.16g", 8 gives "%.08g".
  const C fmt[] = {'%', '.', (C)('0' + digits / 10), (C)('0' + digits % 10), 'g', 0};
  return __number(fmt, d);
}
// Always 32 significant digits; no shortest form is searched.
template <class C, class S> S __StringT<C, S>::valueOf(long double d) { return __number(ZRN_LIT(C, "%.32Lg"), d); }

// Compiles every member above for both string types; the header's extern declarations keep other
// files from instantiating them again.
template class __StringT<wchar_t, String>;
template class __StringT<char, ByteString>;

static const wchar_t HEX[] = L"0123456789abcdef";

String String::toHexString(const char* _bytes, size_t len, size_t max, bool prefix) {
  ZRN_ASSERT_AT(L"zrn/__STRING/wchar_t", _bytes != __null);
  size_t n = __MIN(len, max);
  // Two digits per byte, plus two for "\x" and three for "...". Example: two bytes with max 1 and
  // prefix give 2 + 2 + 3 = 7 characters, "\x1f...".
  size_t total = __addSize(__mulSize(n, 2), (prefix ? 2 : 0) + (max < len ? 3 : 0));
  // Only when no byte is shown, there is no prefix and nothing was left out.
  if (total == 0)
    return String();
  CharBuffer* b = __newBuffer<wchar_t>(total);
  wchar_t* d = b->data();
  if (prefix) {
    *d++ = L'\\';
    *d++ = L'x';
  }
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)_bytes[i];
    *d++ = HEX[c >> 4];
    *d++ = HEX[c & 15];
  }
  if (max < len)
    for (int i = 0; i < 3; i++)
      *d++ = L'.';
  *d = 0;
  b->__dataLength = total;
  // r takes its own reference, so releasing the creation reference leaves r the only holder.
  String r(b);
  b->release();
  return r;
}

String String::toHexString(const ByteString& bytes, size_t max, bool prefix) {
  return toHexString(bytes.data(), bytes.length(), max, prefix);
}

String String::tryString(const char* _bytes, size_t len, size_t max) {
  ZRN_ASSERT_AT(L"zrn/__STRING/wchar_t", _bytes != __null);
  size_t n = __MIN(len, max);
  // Room for the worst case, four characters a byte plus "...": the real length is taken from
  // where writing stopped.
  CharBuffer* b = __newBuffer<wchar_t>(__addSize(__mulSize(n, 4), 3));
  wchar_t* d = b->data();
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)_bytes[i];
    // Decided by isprint in the current C locale; "A\n" gives "A\x0a".
    if (isprint(c)) {
      *d++ = c;
    } else {
      *d++ = L'\\';
      *d++ = L'x';
      *d++ = HEX[c >> 4];
      *d++ = HEX[c & 15];
    }
  }
  if (max < len)
    for (int i = 0; i < 3; i++)
      *d++ = L'.';
  *d = 0;
  b->__dataLength = d - b->data();
  // An empty dump returns the shared empty string and lets the unused buffer go.
  String r = b->__dataLength ? String(b) : String();
  b->release();
  return r;
}

String String::tryString(const ByteString& bytes, size_t max) { return tryString(bytes.data(), bytes.length(), max); }

// More than 20 bytes end in "...".
String ByteString::toString() const { return String::toHexString(*this, 20, true); }

} // namespace ZRN_NS
