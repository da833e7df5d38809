// Collects bytes in memory; toByteString shares the collected buffer instead of copying it.
#pragma once

#include "zrn/MemoryOutput.h"
#include "zrn/OutputStream.h"
#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT BytesOutputStream : public OutputStream {
public:
    explicit BytesOutputStream(size_t capacity = 4096);
    ~BytesOutputStream() override;

    void close() override;
    OutputStream& write(const void* data, size_t n) override;
    int vprintf(const char* format, va_list args) override;
    // Writes the whole content to out in one call and returns its length; the content stays.
    virtual size_t writeTo(OutputStream& out);
    // writeTo, then reset when something was written.
    virtual size_t flushTo(OutputStream& out);
    virtual void reset();

    ByteString toByteString() const;
    const void* data() const { return __out.data(); }
    size_t size() const { return __out.size(); }


private:
    MemoryOutput<char> __out;
};

}  // namespace ZRN_NS
