/*
 * Default close does nothing; default available reports 0, meaning unknown.
 */
#include "zrn/InputStream.h"

namespace ZRN_NS {

void InputStream::close() {}

size_t InputStream::available() const { return 0; }


}  // namespace ZRN_NS
