// The calls on date-times and intervals.
#include "platform/oci/OciInternal.h"

#include <cstring>

using namespace ociStandIn;

extern "C" {

// ---- date-times and intervals ----

sword OCIDateTimeConstruct(void*, OCIError* err, OCIDateTime* datetime, sb2 yr, ub1 mnth, ub1 dy, ub1 hr, ub1 mm,
                           ub1 ss, ub4 fsec, OraText* timezone, size_t timezone_length) {
    // A missing descriptor or one without kMagic is refused as an invalid handle, before anything
    // is written to err.
    if (!datetime || datetime->magic != kMagic)
        return OCI_INVALID_HANDLE;
    DateTimeValue t;
    t.year = yr;
    t.month = mnth;
    t.day = dy;
    t.hour = hr;
    t.minute = mm;
    t.second = ss;
    t.nanos = fsec;
    // A plain TIMESTAMP descriptor keeps no zone. The zoned kinds take the given zone text, or the
    // session's zone when none is given.
    if (datetime->kind != OCI_DTYPE_TIMESTAMP) {
        if (timezone && timezone_length > 0) {
            if (!parseZone((const char*)timezone, timezone_length, t.zoneMinutes))
                return fail(err, 1857, "not a valid time zone");
            t.hasZone = true;
        } else {
            takeSessionZone(t);
        }
    }
    // Validation runs after the zone is settled. The descriptor is only assigned afterwards, so on
    // failure it keeps its old value.
    if (!t.valid())
        return fail(err, 1843, "not a valid month, day, hour, minute or second for this date-time");
    datetime->v = t;
    return OCI_SUCCESS;
}

// Reads the stored fields and narrows them to the caller's widths. The err handle is never used,
// so every failure is OCI_INVALID_HANDLE.
sword OCIDateTimeGetDate(void*, OCIError*, const OCIDateTime* datetime, sb2* yr, ub1* mnth, ub1* dy) {
    if (!datetime || datetime->magic != kMagic || !yr || !mnth || !dy)
        return OCI_INVALID_HANDLE;
    *yr = (sb2)datetime->v.year;
    *mnth = (ub1)datetime->v.month;
    *dy = (ub1)datetime->v.day;
    return OCI_SUCCESS;
}

sword OCIDateTimeGetTime(void*, OCIError*, OCIDateTime* datetime, ub1* hr, ub1* mm, ub1* ss, ub4* fsec) {
    if (!datetime || datetime->magic != kMagic || !hr || !mm || !ss || !fsec)
        return OCI_INVALID_HANDLE;
    *hr = (ub1)datetime->v.hour;
    *mm = (ub1)datetime->v.minute;
    *ss = (ub1)datetime->v.second;
    *fsec = datetime->v.nanos;
    return OCI_SUCCESS;
}

sword OCIDateTimeGetTimeZoneOffset(void*, OCIError* err, const OCIDateTime* datetime, sb1* hr, sb1* mm) {
    if (!datetime || datetime->magic != kMagic || !hr || !mm)
        return OCI_INVALID_HANDLE;
    // Asking a plain TIMESTAMP, or a value with no zone, for its offset is an error rather than a
    // zero offset.
    if (datetime->kind == OCI_DTYPE_TIMESTAMP || !datetime->v.hasZone)
        return fail(err, 1878, "specified field not found in datetime or interval");
    // Integer division truncates toward zero. For example, -330 minutes gives hour -5 and minute
    // -30.
    int z = datetime->v.zoneMinutes;
    *hr = (sb1)(z / 60);  // both parts carry the sign
    *mm = (sb1)(z % 60);
    return OCI_SUCCESS;
}

sword OCIIntervalFromText(void*, OCIError* err, const OraText* inpstring, size_t str_len, OCIInterval* result) {
    if (!result || result->magic != kMagic)
        return OCI_INVALID_HANDLE;
    IntervalValue v;
    // The descriptor's kind selects year-month or day-second parsing. A null text fails the same
    // way as a text that does not parse.
    if (!inpstring ||
        !IntervalValue::parse(std::string((const char*)inpstring, str_len), result->kind == OCI_DTYPE_INTERVAL_YM, v))
        return fail(err, 1867, "the interval is invalid");
    result->v = v;
    return OCI_SUCCESS;
}

sword OCIIntervalSetYearMonth(void*, OCIError* err, sb4 yr, sb4 mnth, OCIInterval* result) {
    // A descriptor of the other interval kind is refused as an invalid handle, not reported
    // through err.
    if (!result || result->magic != kMagic || result->kind != OCI_DTYPE_INTERVAL_YM)
        return OCI_INVALID_HANDLE;
    IntervalValue v;
    v.yearMonth = true;
    v.years = yr;
    v.months = mnth;
    // The result is assigned only when the new value passes valid(), so a refused value leaves it
    // unchanged.
    if (!v.valid())
        return fail(err, 1873, "the leading precision of the interval is too small");
    result->v = v;
    return OCI_SUCCESS;
}

sword OCIIntervalSetDaySecond(void*, OCIError* err, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fsec, OCIInterval* result) {
    if (!result || result->magic != kMagic || result->kind != OCI_DTYPE_INTERVAL_DS)
        return OCI_INVALID_HANDLE;
    IntervalValue v;
    v.days = dy;
    v.hours = hr;
    v.minutes = mm;
    v.seconds = ss;
    v.nanos = fsec;
    if (!v.valid())
        return fail(err, 1873, "the leading precision of the interval is too small");
    result->v = v;
    return OCI_SUCCESS;
}

sword OCIIntervalGetYearMonth(void*, OCIError*, sb4* yr, sb4* mnth, const OCIInterval* interval) {
    // Both interval getters check that the kind matches and that every out pointer is present.
    // They copy the fields unchanged, with no normalisation.
    if (!interval || interval->magic != kMagic || interval->kind != OCI_DTYPE_INTERVAL_YM || !yr || !mnth)
        return OCI_INVALID_HANDLE;
    *yr = interval->v.years;
    *mnth = interval->v.months;
    return OCI_SUCCESS;
}

sword OCIIntervalGetDaySecond(void*, OCIError*, sb4* dy, sb4* hr, sb4* mm, sb4* ss, sb4* fsec,
                              const OCIInterval* interval) {
    if (!interval || interval->magic != kMagic || interval->kind != OCI_DTYPE_INTERVAL_DS || !dy || !hr || !mm ||
        !ss || !fsec)
        return OCI_INVALID_HANDLE;
    *dy = interval->v.days;
    *hr = interval->v.hours;
    *mm = interval->v.minutes;
    *ss = interval->v.seconds;
    *fsec = interval->v.nanos;
    return OCI_SUCCESS;
}

sword OCIIntervalCheck(void*, OCIError* err, const OCIInterval* interval, ub4* valid) {
    if (!interval || interval->magic != kMagic || !valid)
        return OCI_INVALID_HANDLE;
    *valid = interval->v.valid() ? 0 : 1;
    return *valid == 0 ? OCI_SUCCESS : fail(err, 1867, "the interval is invalid");
}

}  // extern "C"
