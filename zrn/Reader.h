// Character input: the base of every wide-text source.
#pragma once

#include <cstddef>

#include "zrn/Config.h"
#include "zrn/Object.h"

namespace ZRN_NS {

class ZRN_EXPORT Reader : public Object {
public:
    virtual void close();
    // Fills at most n characters and returns how many; 0 at the end of input (or when n is 0).
    virtual size_t read(wchar_t* buf, size_t n) = 0;

};

}  // namespace ZRN_NS
