// Byte input: the base of every byte source.
#pragma once

#include <cstddef>

#include "zrn/Config.h"
#include "zrn/Object.h"

namespace ZRN_NS {

class ZRN_EXPORT InputStream : public Object {
public:
    virtual void close();
    // Bytes that can be read without blocking; 0 when the stream cannot tell.
    virtual size_t available() const;
    // Fills at most n bytes and returns how many; 0 at the end of input (or when n is 0).
    virtual size_t read(void* buf, size_t n) = 0;

};

}  // namespace ZRN_NS
