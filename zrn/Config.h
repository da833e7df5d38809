// Build-wide switches shared by every header of the library.
#pragma once

// One source tree, two variants: release lives in namespace ZRN, debug (ZRN_DEBUG) in ZRNd.
#ifdef ZRN_DEBUG
#define ZRN_NS ZRNd
#define ZRN_VARIANT_SUFFIX "D"
#else
#define ZRN_NS ZRN
#define ZRN_VARIANT_SUFFIX ""
#endif

// Exported classes and functions; everything else in a module stays hidden.
#define ZRN_EXPORT __attribute__((visibility("default")))
