// Library start-up and shut-down, the debug entry points and the check/trace macros.
#pragma once
#include "zrn/Config.h"
#include <cstddef>
#include <cstdint>

#define ZRN_WIDEN2(x) L##x
#define ZRN_WIDEN(x) ZRN_WIDEN2(x)

// A source names itself once, before its first include:  #define ZRN_SOURCE_FILE "zrn/Thread"
// Sources that do not fall back to their own path.
#ifndef ZRN_SOURCE_FILE
#define ZRN_SOURCE_FILE __FILE__
#endif
#define ZRN_SOURCE_W ZRN_WIDEN(ZRN_SOURCE_FILE)

namespace ZRN_NS {

class Writer;

#ifdef ZRN_DEBUG
ZRN_EXPORT int ZRNInitializeD();
ZRN_EXPORT void ZRNCleanupD();

ZRN_EXPORT Writer* ZRNDebugSetGlobalReport(Writer* out);
ZRN_EXPORT Writer* ZRNDebugSetThreadReport(uint32_t threadId, Writer* out);
ZRN_EXPORT void ZRNDebugTrace(const wchar_t* file, unsigned line, const wchar_t* format, ...);
[[noreturn]] ZRN_EXPORT void ZRNDebugAssert(const wchar_t* file, unsigned line, const wchar_t* expression,
                                            const wchar_t* message);
#else
ZRN_EXPORT int ZRNInitialize();
ZRN_EXPORT void ZRNCleanup();
#endif

inline size_t __MAX(size_t a, size_t b) { return a > b ? a : b; }
inline size_t __MIN(size_t a, size_t b) { return a < b ? a : b; }
inline size_t __MIN(size_t a, size_t b, size_t c) { return __MIN(__MIN(a, b), c); }

} // namespace ZRN_NS

// One spelling for both variants (programs and tests).
#ifdef ZRN_DEBUG
#define ZRN_INITIALIZE() ::ZRN_NS::ZRNInitializeD()
#define ZRN_CLEANUP() ::ZRN_NS::ZRNCleanupD()
#else
#define ZRN_INITIALIZE() ::ZRN_NS::ZRNInitialize()
#define ZRN_CLEANUP() ::ZRN_NS::ZRNCleanup()
#endif

// Checks and traces exist only in the debug variant. The expression text is the failure text, so
// write checks in the form the report should show (for example "_buf != __null").
#ifdef ZRN_DEBUG
#define ZRN_CHECK_(file, expr, text, msg) ((expr) ? (void)0 : ::ZRN_NS::ZRNDebugAssert(file, __LINE__, text, msg))
#define ZRN_TRACE_AT(file, ...) ::ZRN_NS::ZRNDebugTrace(file, __LINE__, __VA_ARGS__)
#define ZRN_DEBUG_ONLY(...) __VA_ARGS__
#else
#define ZRN_CHECK_(file, expr, text, msg) ((void)0)
#define ZRN_TRACE_AT(file, ...) ((void)0)
#define ZRN_DEBUG_ONLY(...)
#endif
#define ZRN_ASSERT_AT(file, expr) ZRN_CHECK_(file, expr, ZRN_WIDEN(#expr), nullptr)
#define ZRN_ASSERT_MSG_AT(file, expr, msg) ZRN_CHECK_(file, expr, ZRN_WIDEN(#expr), msg)
#define ZRN_ASSERT(expr) ZRN_CHECK_(ZRN_SOURCE_W, expr, ZRN_WIDEN(#expr), nullptr)
#define ZRN_ASSERT_MSG(expr, msg) ZRN_CHECK_(ZRN_SOURCE_W, expr, ZRN_WIDEN(#expr), msg)
#define ZRN_TRACE(...) ZRN_TRACE_AT(ZRN_SOURCE_W, __VA_ARGS__)
