// The Firebird client header of the build, with the few names that only newer client headers have
// (the extended time-zone types and the bindings item), and the driver's small client helpers.
#pragma once

#include "zrn/Config.h"

#include <ibase.h>

#include <cstddef>
#include <cstdint>

#ifndef SQL_TIMESTAMP_TZ
#define SQL_TIMESTAMP_TZ 32754
#endif
#ifndef SQL_TIME_TZ
#define SQL_TIME_TZ 32756
#endif
#ifndef SQL_TIMESTAMP_TZ_EX
#define SQL_TIMESTAMP_TZ_EX 32748
#endif
#ifndef SQL_TIME_TZ_EX
#define SQL_TIME_TZ_EX 32750
#endif
#ifndef isc_dpb_set_bind
#define isc_dpb_set_bind 93
#endif

#define NULL_HANDLE 0

namespace ZRN_NS {
namespace SQL {

// A time with its zone in the extended form: UTC time, zone id, offset in minutes.
struct IBTimeTzEx {
    ISC_TIME utc_time;
    uint16_t time_zone;
    int16_t ext_offset;
};
// A time stamp with its zone in the extended form.
struct IBTimeStampTzEx {
    ISC_TIMESTAMP utc_timestamp;
    uint16_t time_zone;
    int16_t ext_offset;
};
static_assert(sizeof(IBTimeTzEx) == 8 && sizeof(IBTimeStampTzEx) == 12);

// One open blob of the client; closes it (with a status vector of its own, so that the status of
// an earlier failure stays for the message) unless the caller closed it.
class IBBlob {
public:
    IBBlob() = default;
    IBBlob(const IBBlob&) = delete;
    IBBlob& operator=(const IBBlob&) = delete;
    ~IBBlob() { discard(); }

    isc_blob_handle* ptr() { return &__handle; }
    isc_blob_handle handle() const { return __handle; }
    // Closes through the caller's status vector; non-zero on failure (the handle is dropped).
    ISC_STATUS close(ISC_STATUS* status) {
        ISC_STATUS rc = isc_close_blob(status, &__handle);
        __handle = NULL_HANDLE;
        return rc;
    }
    void discard() {
        if (__handle != NULL_HANDLE) {
            ISC_STATUS_ARRAY local;
            isc_close_blob(local, &__handle);
            __handle = NULL_HANDLE;
        }
    }

private:
    isc_blob_handle __handle = NULL_HANDLE;
};

}  // namespace SQL
}  // namespace ZRN_NS

// Descriptor blocks come from the tracking allocator in the debug variant.
#ifdef ZRN_DEBUG
#define ZRN_IB_MALLOC(n) ::ZRN_NS::ZRNDebugMalloc(n, false, ::ZRN_NS::ZRN_ALLOC_DEFAULT, ZRN_SOURCE_W, __LINE__)
#define ZRN_IB_REALLOC(p, n) ::ZRN_NS::ZRNDebugRealloc(p, n, false, ZRN_SOURCE_W, __LINE__)
#define ZRN_IB_FREE(p) ((p) ? ::ZRN_NS::ZRNDebugFree(p, ::ZRN_NS::ZRN_ALLOC_DEFAULT, ZRN_SOURCE_W, __LINE__) : (void)0)
#else
#define ZRN_IB_MALLOC(n) ::malloc(n)
#define ZRN_IB_REALLOC(p, n) ::realloc(p, n)
#define ZRN_IB_FREE(p) ::free(p)
#endif
