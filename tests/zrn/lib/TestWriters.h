// Writers for tests: one that collects text, one whose writes fail.
#pragma once
#include "zrn/Exception.h"
#include "zrn/StringWriter.h"

namespace ZRN_NS {

// Fails the first `failures` writes with an IOException*, then collects like a StringWriter.
class FailingWriter : public StringWriter {
public:
  explicit FailingWriter(int failures) : StringWriter(256), __failures(failures) {}
  Writer& write(const wchar_t* data, size_t n) override {
    if (__failures > 0) {
      __failures--;
      throw ZRN_APP_NEW IOException(L"disk", L"is full");
    }
    return StringWriter::write(data, n);
  }

private:
  int __failures;
};

} // namespace ZRN_NS
