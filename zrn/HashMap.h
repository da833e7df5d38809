// Hash maps. So far: the bucket-count rule shared by every map of the library.
#pragma once
#include "zrn/LibMain.h"

namespace ZRN_NS {

// The first entry of the prime table greater than n, or the last entry (1610612741).
ZRN_EXPORT size_t ZRNGetNextPrimNumber(size_t n);

} // namespace ZRN_NS
