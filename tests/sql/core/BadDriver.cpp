// Plug-ins the loader must refuse (or, for the last kinds, accept and then fail to clean up).
// One source, built once per BAD_KIND; nothing links the core, so a refused one can unload.
#include "zrn/SQLDriver.h"

namespace {

bool initialize() {
#if BAD_KIND == 6
    return false;
#else
    return true;
#endif
}

bool cleanup() {
#if BAD_KIND == 7
    return false;
#else
    return true;
#endif
}

ZRN_NS::SQL::Connection* create() {
    return nullptr;
}

#ifdef ZRN_DEBUG
constexpr uint32_t DEBUG_FLAG = 1;
#else
constexpr uint32_t DEBUG_FLAG = 0;
#endif

}  // namespace

// 1 no export, 2 record size 72, 3 version 3004999, 4 version 3005000 (accepted), 5 no cleanup
// function, 6 initialise fails, 7 cleanup fails, 8 built for the other variant.
#define RECORD                                                         \
    {                                                                  \
        BAD_KIND == 2 ? 72u : 80u,                                     \
        3007004,                                                       \
        nullptr,                                                       \
        BAD_KIND == 8 ? 1 - DEBUG_FLAG : DEBUG_FLAG,                   \
        11,                                                            \
        L"refusal test plug-in",                                       \
        BAD_KIND == 3 ? 3004999u : BAD_KIND == 4 ? 3005000u : 3005001u, \
        L"Bad",                                                        \
        nullptr,                                                       \
        initialize,                                                    \
        BAD_KIND == 5 ? nullptr : cleanup,                             \
        create,                                                        \
    }

#if BAD_KIND == 1
extern "C" __attribute__((visibility("default"))) ZRN_NS::ZRN_SQL_DRIVER NotTheEntryPoint;
ZRN_NS::ZRN_SQL_DRIVER NotTheEntryPoint = RECORD;
#else
ZRN_SQL_DRIVER_EXPORT = RECORD;
#endif
