// Character output base: the type through which programs, traces and reports write text.
#pragma once
#include "zrn/Object.h"
#include "zrn/OutputStream.h"
#include "zrn/StringBuilder.h"
#include <cstdarg>

namespace ZRN_NS {

class ZRN_EXPORT Writer : public Object {
public:
  virtual void close();
  virtual void flush();
  // Takes all n characters or throws.
  virtual Writer& write(const wchar_t* data, size_t n) = 0;
  virtual int vprintf(const wchar_t* _format, va_list args);
  int printf(const wchar_t* format, ...);
};

ZRN_EXPORT Writer& operator<<(Writer& out, const wchar_t* _psz);
ZRN_EXPORT Writer& operator<<(Writer& out, const String& s);
ZRN_EXPORT Writer& operator<<(Writer& out, const StringBuilder& s);
ZRN_EXPORT Writer& operator<<(Writer& out, const Object& o);
ZRN_EXPORT Writer& operator<<(Writer& out, short n);
ZRN_EXPORT Writer& operator<<(Writer& out, int n);
ZRN_EXPORT Writer& operator<<(Writer& out, unsigned short n);
ZRN_EXPORT Writer& operator<<(Writer& out, unsigned int n);
ZRN_EXPORT Writer& operator<<(Writer& out, long n);
ZRN_EXPORT Writer& operator<<(Writer& out, unsigned long n);
ZRN_EXPORT Writer& operator<<(Writer& out, long long n);
ZRN_EXPORT Writer& operator<<(Writer& out, unsigned long long n);
ZRN_EXPORT Writer& operator<<(Writer& out, float f);
ZRN_EXPORT Writer& operator<<(Writer& out, double d);
ZRN_EXPORT Writer& operator<<(Writer& out, long double d);
// Writes U+000A, then flushes.
ZRN_EXPORT Writer& operator<<(Writer& out, const __endl&);
// No character, truth-value or byte-text output: they would otherwise print as numbers.
Writer& operator<<(Writer& out, bool) = delete;
Writer& operator<<(Writer& out, char) = delete;
Writer& operator<<(Writer& out, wchar_t) = delete;
Writer& operator<<(Writer& out, const char*) = delete;

} // namespace ZRN_NS
