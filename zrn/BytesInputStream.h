// Reads the bytes of a ByteString.
#pragma once

#include "zrn/InputStream.h"
#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT BytesInputStream : public InputStream {
public:
    explicit BytesInputStream(const ByteString& bytes);

    String toString() const override;
    size_t available() const override;
    size_t read(void* buf, size_t n) override;


private:
    // Declared before __cursor and __end, so it is initialised first and both pointers refer into
    // this held copy.
    ByteString __bytes;
    const char* __cursor;
    const char* __end;
};

}  // namespace ZRN_NS
