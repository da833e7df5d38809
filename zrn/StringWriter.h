// Collects wide text in memory; toString shares the buffer instead of copying it.
#pragma once
#include "zrn/MemoryOutput.h"
#include "zrn/Writer.h"

namespace ZRN_NS {

class ZRN_EXPORT StringWriter : public Writer {
public:
  explicit StringWriter(size_t _capacity = 4096);
  ~StringWriter() override;

  String toString() const override;
  void close() override;
  Writer& write(const wchar_t* _buf, size_t n) override;
  int vprintf(const wchar_t* _format, va_list args) override;
  // Hands the whole content to out in one write; returns its length.
  virtual size_t writeTo(Writer& out);
  // writeTo, then reset when something was written.
  virtual size_t flushTo(Writer& out);
  // Empties the content, keeping an own buffer.
  virtual void reset();

  const wchar_t* data() const { return __out.data(); }
  size_t size() const { return __out.size(); }

private:
  MemoryOutput<wchar_t> __out;
};

} // namespace ZRN_NS
