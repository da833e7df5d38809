// Supplies Writer's defaults: close and flush do nothing, and formatted output goes through
// __formatThenWrite into this writer's own write. Each stream operator turns its value into text,
// numbers through String::valueOf and objects through their toString, and passes it to write in a
// single call.
#define ZRN_SOURCE_FILE "zrn/Writer"
#include "zrn/Writer.h"
#include "zrn/FormatOutput.h"

namespace ZRN_NS {

void Writer::close() {}

void Writer::flush() {}

int Writer::vprintf(const wchar_t* _format, va_list args) {
  ZRN_ASSERT(_format != __null);
  // The count returned is whatever __formatThenWrite reports.
  return __formatThenWrite(*this, _format, args);
}

int Writer::printf(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  __VaListEnd end{ap};
  return vprintf(format, ap);
}

Writer& operator<<(Writer& out, const wchar_t* _psz) {
  ZRN_ASSERT(_psz != NULL);
  // The length is found by reading up to the terminating NUL, so the whole string reaches write in
  // one call.
  return out.write(_psz, String::length(_psz, (size_t)-1));
}
Writer& operator<<(Writer& out, const String& s) { return out.write(s.data(), s.length()); }
Writer& operator<<(Writer& out, const StringBuilder& s) { return out.write(s.data(), s.length()); }
// The object's own toString decides the text, so overrides in subclasses apply.
Writer& operator<<(Writer& out, const Object& o) { return out << o.toString(); }
Writer& operator<<(Writer& out, short n) { return out << String::valueOf(n); }
Writer& operator<<(Writer& out, int n) { return out << String::valueOf(n); }
Writer& operator<<(Writer& out, unsigned short n) { return out << String::valueOf(n); }
Writer& operator<<(Writer& out, unsigned int n) { return out << String::valueOf(n); }
Writer& operator<<(Writer& out, long n) { return out << String::valueOf(n); }
Writer& operator<<(Writer& out, unsigned long n) { return out << String::valueOf(n); }
Writer& operator<<(Writer& out, long long n) { return out << String::valueOf(n); }
Writer& operator<<(Writer& out, unsigned long long n) { return out << String::valueOf(n); }
Writer& operator<<(Writer& out, float f) { return out << String::valueOf(f); }
Writer& operator<<(Writer& out, double d) { return out << String::valueOf(d); }
Writer& operator<<(Writer& out, long double d) { return out << String::valueOf(d); }

Writer& operator<<(Writer& out, const __endl&) {
  const wchar_t nl = L'\n';
  out.write(&nl, 1);
  // The flush follows every newline, so a buffering writer pushes its output out line by line.
  out.flush();
  return out;
}

} // namespace ZRN_NS
