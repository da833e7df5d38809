#define ZRN_SOURCE_FILE "zrn/StringWriter"
#include "zrn/StringWriter.h"
#include <cstring>

namespace ZRN_NS {

StringWriter::StringWriter(size_t _capacity) : __buf(nullptr), __capacity(_capacity) {
  ZRN_ASSERT(_capacity > 0);
}

StringWriter::~StringWriter() {
  if (__buf)
    __buf->release();
}

String StringWriter::toString() const { return __buf ? String(__buf) : String(); }

void StringWriter::close() {
  if (__buf)
    __buf->release();
  __buf = nullptr;
}

void StringWriter::prepare(size_t n) {
  if (!__buf) {
    __buf = __newBuffer_e<wchar_t>(__MAX(n, __capacity));
  } else if (__buf->__refCount > 1) {
    size_t len = __buf->__dataLength;
    CharBuffer* own = __newBuffer_e<wchar_t>(__MAX(__MAX(n, __capacity), len));
    memcpy(own->data(), __buf->data(), (len + 1) * sizeof(wchar_t));
    own->__dataLength = len;
    __buf->release();
    __buf = own;
  }
  ZRN_ASSERT(__buf->__refCount == 1);
}

Writer& StringWriter::write(const wchar_t* _buf, size_t n) {
  ZRN_ASSERT(_buf != __null);
  if (n == 0)
    return *this;
  prepare(n);
  size_t before = __buf->__dataLength;
  CharBuffer::write(__buf, _buf, n);
  if (__buf->__dataLength != before + n)
    __throwOutOfMemory();
  return *this;
}

int StringWriter::vprintf(const wchar_t* _format, va_list args) {
  ZRN_ASSERT(_format != __null);
  prepare(0);
  return CharBuffer::vformat(__buf, _format, args);
}

size_t StringWriter::writeTo(Writer& out) {
  if (!__buf || __buf->__dataLength == 0)
    return 0;
  out.write(__buf->data(), __buf->__dataLength);
  return __buf->__dataLength;
}

size_t StringWriter::flushTo(Writer& out) {
  size_t n = writeTo(out);
  if (n > 0)
    reset();
  return n;
}

void StringWriter::reset() {
  if (!__buf)
    return;
  if (__buf->__refCount > 1) {
    __buf->release();
    __buf = nullptr;
  } else {
    __buf->__dataLength = 0;
    __buf->data()[0] = 0;
  }
}

} // namespace ZRN_NS
