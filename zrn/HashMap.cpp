#define ZRN_SOURCE_FILE "zrn/HashMap"
#include "zrn/HashMap.h"

namespace ZRN_NS {

static const uint64_t __prim_numbers[28] = {
    13,       23,       53,        97,        193,       389,       769,        1543,      3079,     6151,
    12289,    24593,    49157,     98317,     196613,    393241,    786433,     1572869,   3145739,  6291469,
    12582917, 25165843, 50331653,  100663319, 201326611, 402653189, 805306457, 1610612741};

size_t ZRNGetNextPrimNumber(size_t n) {
  for (uint64_t p : __prim_numbers)
    if (p > n)
      return (size_t)p;
  return (size_t)__prim_numbers[27];
}

} // namespace ZRN_NS
