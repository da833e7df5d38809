// Collects wide text in a MemoryOutput: write and vprintf append to it, and toString returns what
// is held. writeTo hands the content to another Writer in one write, and flushTo also empties it.
#define ZRN_SOURCE_FILE "zrn/StringWriter"
#include "zrn/StringWriter.h"
#include "zrn/Exception.h"

namespace ZRN_NS {

StringWriter::StringWriter(size_t _capacity) : __out(_capacity) { ZRN_ASSERT(_capacity > 0); }

StringWriter::~StringWriter() {
  // Without data there is nothing to close. An Exception thrown by close is traced and destroyed,
  // so it does not leave the destructor.
  if (!__out.data())
    return;
  try {
    close();
  } catch (Exception* e) {
    ZRN_TRACE(L"%ls\n", e->toString().data());
    e->destroy();
  }
}

String StringWriter::toString() const {
  CharBuffer* buf = __out.buffer();
  return buf ? String(buf) : String();
}

void StringWriter::close() { __out.close(); }

Writer& StringWriter::write(const wchar_t* _buf, size_t n) {
  ZRN_ASSERT(_buf != __null);
  __out.write(_buf, n);
  return *this;
}

int StringWriter::vprintf(const wchar_t* _format, va_list args) {
  ZRN_ASSERT(_format != __null);
  return __out.vformat(_format, args);
}

size_t StringWriter::writeTo(Writer& out) {
  size_t n = __out.size();
  if (n > 0)
    out.write(__out.data(), n);
  return n;
}

size_t StringWriter::flushTo(Writer& out) {
  size_t n = writeTo(out);
  if (n > 0)
    reset();
  return n;
}

void StringWriter::reset() { __out.reset(); }

} // namespace ZRN_NS
