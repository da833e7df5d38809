// Turns a value slot that the Oracle client filled into the form a caller asks for, and gives
// per-type tables for naming and laying out slots. onAfterFetch runs after each fetch and sets
// __dataSize from one of four sources: the indicator, the returned length, the pieces gathered by
// keepPiece, or the LOB's length. getDataSize and getData then read that state. getData dispatches
// on the requested DataType to converters that either call the client's number, date-time and
// interval functions through the connection's handles, or copy bytes from the slot and
// __bytesOutput. Failures are recorded on the connection and returned as false.
#define ZRN_SOURCE_FILE "zrn/sql/OciData"
#include "zrn/sql/Oci/OciData.h"

#include "zrn/OutputStream.h"
#include "zrn/sql/Oci/OciConnection.h"

#include "platform/oci/ocitext.h"

#include <vector>

namespace ZRN_NS {
namespace SQL {

namespace {

constexpr const wchar_t* kUnknownType = L"Unknown Type: Driver is not Support";

}  // namespace

OciData::~OciData() {
    delete __bytesOutput;
}

OciConnection* OciData::conn() const {
    return static_cast<OciConnection*>(query()->connection());
}

// Maps an external type code to the server type name that serverDataTypeName reports. SQLT_NUM and
// SQLT_VNU share NUMBER, SQLT_DAT and SQLT_ODT share DATE, and any other code gets kUnknownType.
const wchar_t* OciData::__TYPE_NAME(unsigned type) {
    switch (type) {
    case SQLT_CHR: return L"VARCHAR2";
    case SQLT_NUM:
    case SQLT_VNU: return L"NUMBER";
    case SQLT_LNG: return L"LONG";
    case SQLT_DAT:
    case SQLT_ODT: return L"DATE";
    case SQLT_BIN: return L"RAW";
    case SQLT_LBI: return L"LONG RAW";
    case SQLT_AFC: return L"CHAR";
    case SQLT_IBFLOAT: return L"BFLOAT";
    case SQLT_IBDOUBLE: return L"DOUBLE";
    case SQLT_RDD: return L"ROWID";
    case SQLT_CLOB: return L"CLOB";
    case SQLT_BLOB: return L"BLOB";
    case SQLT_BFILEE: return L"BFILE";
    case SQLT_CFILEE: return L"CFILE";
    case SQLT_TIMESTAMP: return L"TIMESTAMP";
    case SQLT_TIMESTAMP_TZ: return L"TIMESTAMP WITH TIME ZONE";
    case SQLT_INTERVAL_YM: return L"INTERVAL YEAR TO MONTH";
    case SQLT_INTERVAL_DS: return L"INTERVAL DAY TO SECOND";
    case SQLT_TIMESTAMP_LTZ: return L"TIMESTAMP WITH LOCAL TIME ZONE";
    default: return kUnknownType;
    }
}

// Bytes a row-buffer slot needs: 22 for an OCINumber, 8 for a date or a double, 4 for a float and
// 23 for a row id. Descriptor types get 8, room for the descriptor pointer the slot holds. LONG
// and LONG RAW get __DYNAMIC_BUFFER_SIZE because their data arrives in pieces. Any other type
// keeps its described size.
size_t OciData::__TYPE_SIZE(unsigned type, size_t describedSize) {
    switch (type) {
    case SQLT_NUM:
    case SQLT_VNU: return 22;
    case SQLT_LNG:
    case SQLT_LBI: return __DYNAMIC_BUFFER_SIZE;
    case SQLT_DAT:
    case SQLT_ODT: return 8;
    case SQLT_IBFLOAT: return 4;
    case SQLT_IBDOUBLE: return 8;
    case SQLT_RDD: return 23;
    case SQLT_CLOB:
    case SQLT_BLOB:
    case SQLT_BFILEE:
    case SQLT_CFILEE:
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
    case SQLT_TIMESTAMP_LTZ: return 8;
    default: return describedSize;
    }
}

// Rounds offset up to the type's alignment: 4 for numbers, dates and floats, 8 for doubles and
// descriptor pointers, 1 otherwise. For example, offset 13 for SQLT_IBDOUBLE gives (13 + 7) / 8 *
// 8 = 16, while for SQLT_CHR it stays 13.
size_t OciData::__TYPE_ALIGN(size_t offset, unsigned type) {
    size_t align = 1;
    switch (type) {
    case SQLT_NUM:
    case SQLT_VNU:
    case SQLT_DAT:
    case SQLT_ODT:
    case SQLT_IBFLOAT: align = 4; break;
    case SQLT_IBDOUBLE:
    case SQLT_CLOB:
    case SQLT_BLOB:
    case SQLT_BFILEE:
    case SQLT_CFILEE:
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
    case SQLT_TIMESTAMP_LTZ: align = 8; break;
    default: break;
    }
    return (offset + align - 1) / align * align;
}

// Records the code with status 0 and no error handle, and always returns false so callers can
// return its result directly.
bool OciData::fail(Error code, int line) {
    conn()->setErrorHandle(code, 0, nullptr, true, ZRN_SOURCE_W, line);
    return false;
}

// Writes the size the caller must pass into *size before reporting eInvalidBufferSize, so the
// caller can retry with that size.
bool OciData::failSize(size_t* size, size_t wanted, int line) {
    *size = wanted;
    return fail(eInvalidBufferSize, line);
}

// withHandle chooses whether the connection's main error handle, which the failing client call
// used, is passed along so its text can be read.
bool OciData::failClient(sword status, int line, bool withHandle) {
    conn()->setErrorHandle(eServerError, status, withHandle ? conn()->errorHandle() : nullptr, true, ZRN_SOURCE_W,
                           line);
    return false;
}

// Types whose value is plain bytes in the slot, or pieces for LONG and LONG RAW, and are read by
// copying.
bool OciData::isByteType() const {
    return __valueType == SQLT_CHR || __valueType == SQLT_LNG || __valueType == SQLT_BIN || __valueType == SQLT_LBI ||
           __valueType == SQLT_AFC;
}

// Types whose slot holds a LOB or file locator; their data is read from the server only when asked
// for.
bool OciData::isLobType() const {
    return __valueType == SQLT_CLOB || __valueType == SQLT_BLOB || __valueType == SQLT_BFILEE ||
           __valueType == SQLT_CFILEE;
}

// maxSize asks for the column's limit. Otherwise a NULL value (indicator -1) reports (size_t)-1,
// and any other value reports the __dataSize that onAfterFetch set.
bool OciData::getDataSize(size_t* size, bool maxSize) {
    if (maxSize)
        *size = (size_t)__maxSize;
    else
        *size = __indicator == -1 ? (size_t)-1 : (size_t)__dataSize;
    return true;
}

bool OciData::keepPiece() {
    if (!__bytesOutput) {
        // The stream starts with 4096 bytes of room; a null result from driverAlloc is reported as
        // out of memory.
        __bytesOutput = driverAlloc([] { return ZRN_NEW BytesOutputStream(4096); });
        if (!__bytesOutput)
            return fail(eOutOfMemory, __LINE__);
    }
    try {
        __bytesOutput->write(__valuePtr, __pieceLength);
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

bool OciData::onAfterFetch() {
    // A NULL value leaves __dataSize untouched; readers check the indicator first.
    if (__indicator == -1)
        return true;
    if (isByteType()) {
        // A fixed slot reports the client's returned length. A dynamic fetch adds the kept pieces
        // to the last piece, so two kept pieces of 1024 bytes plus a final 300 give 2348.
        if (__dynamicMode == 0)
            __dataSize = __actualLength;
        else
            __dataSize = (__bytesOutput ? __bytesOutput->size() : 0) + __pieceLength;
        return true;
    }
    if (isLobType()) {
        OciConnection* c = conn();
        OCILobLocator* lob = static_cast<OCILobLocator*>(descriptor());
        bool file = __descType == OCI_DTYPE_FILE;
        sword rc;
        // A file locator must be opened before its length can be read, and it is closed again
        // right after.
        if (file && (rc = OCILobFileOpen(c->svcHandle(), c->errorHandle(), lob, OCI_FILE_READONLY)) != OCI_SUCCESS)
            return failClient(rc, __LINE__);
        ub4 length = 0;
        rc = OCILobGetLength(c->svcHandle(), c->errorHandle(), lob, &length);
        if (rc != OCI_SUCCESS) {
            // Closing with the second error handle leaves the failure's text in the first one.
            if (file)
                OCILobFileClose(c->svcHandle(), c->errorHandle2(), lob);
            return failClient(rc, __LINE__);
        }
        if (file && (rc = OCILobFileClose(c->svcHandle(), c->errorHandle(), lob)) != OCI_SUCCESS)
            return failClient(rc, __LINE__);
        bool chars = __valueType == SQLT_CLOB || __valueType == SQLT_CFILEE;
        // A character LOB's length is counted in characters, so three bytes are reserved per
        // character: a 1000-character CLOB reports 3000.
        __dataSize = chars ? (uint64_t)length * 3 : length;
        return true;
    }
    // Every other type reports its fixed maximum as its data size.
    __dataSize = __maxSize;
    return true;
}

bool OciData::getData(void* buf, size_t* size, DataType bufType) {
    // NULL values are refused before any conversion is tried.
    if (__indicator == -1)
        return fail(eValueIsNull, __LINE__);
    switch (bufType) {
    case typeInteger: return getInteger(buf, size, true);
    case typeUInteger: return getInteger(buf, size, false);
    case typeFloat: return getFloat(buf, size);
    case typeDate: {
        // Fixed-size targets need *size to be exactly the structure's size; otherwise the needed
        // size is written back.
        if (*size != sizeof(Date))
            return failSize(size, sizeof(Date), __LINE__);
        TimeStamp ts;
        if (!getTimeStamp(ts))
            return false;
        // The date keeps only the year, month and day of the full timestamp.
        Date d;
        d.year = ts.year;
        d.month = ts.month;
        d.day = ts.day;
        memcpy(buf, &d, sizeof d);
        return true;
    }
    case typeTimeStamp: {
        if (*size != sizeof(TimeStamp))
            return failSize(size, sizeof(TimeStamp), __LINE__);
        TimeStamp ts;
        if (!getTimeStamp(ts))
            return false;
        memcpy(buf, &ts, sizeof ts);
        return true;
    }
    case typeInterval: {
        if (*size != sizeof(Interval))
            return failSize(size, sizeof(Interval), __LINE__);
        Interval iv;
        if (!getInterval(iv))
            return false;
        memcpy(buf, &iv, sizeof iv);
        return true;
    }
    // The text of a NUMBER is formatted by the client; the text of any other type is its raw
    // bytes.
    case typeText: return __valueType == SQLT_VNU ? getNumericText(buf, size) : getBytes(buf, size);
    case typeBinary: return getBytes(buf, size);
    case typeOutputStream: return writeTo(buf, size);
    default:
        ZRN_ASSERT(false);
        return fail(eInvalidDataType, __LINE__);
    }
}

bool OciData::getInteger(void* buf, size_t* size, bool isSigned) {
    // Only NUMBER values come here. *size is the target integer's width in bytes, up to 8, and a
    // failure in the client's conversion is recorded with the connection's error handle.
    ZRN_ASSERT(__valueType == SQLT_VNU);
    if (*size > 8)
        return failSize(size, 8, __LINE__);
    sword rc = OCINumberToInt(conn()->errorHandle(), static_cast<const OCINumber*>(__valuePtr), (uword)*size,
                              isSigned ? OCI_NUMBER_SIGNED : OCI_NUMBER_UNSIGNED, buf);
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    return true;
}

bool OciData::getFloat(void* buf, size_t* size) {
    switch (__valueType) {
    // A NUMBER is converted by the client into a floating value *size bytes wide.
    case SQLT_VNU: {
        if (*size > 16)
            return failSize(size, 8, __LINE__);
        sword rc = OCINumberToReal(conn()->errorHandle(), static_cast<const OCINumber*>(__valuePtr), (uword)*size, buf);
        if (rc != OCI_SUCCESS)
            return failClient(rc, __LINE__);
        return true;
    }
    case SQLT_BFLOAT: {
        float f;
        memcpy(&f, __valuePtr, sizeof f);
        // A BINARY_FLOAT is returned as is for 4 bytes, or widened to a double for 8.
        if (*size == 4) {
            memcpy(buf, &f, 4);
            return true;
        }
        if (*size == 8) {
            double d = f;
            memcpy(buf, &d, 8);
            return true;
        }
        return failSize(size, 4, __LINE__);
    }
    case SQLT_BDOUBLE:
        // A BINARY_DOUBLE accepts only an 8-byte target.
        if (*size != 8)
            return failSize(size, 8, __LINE__);
        memcpy(buf, __valuePtr, 8);
        return true;
    default:
        ZRN_ASSERT(false);
        return fail(eInvalidDataType, __LINE__);
    }
}

bool OciData::getTimeStamp(TimeStamp& ts) {
    memset(&ts, 0, sizeof ts);
    // tzoff starts at INT16_MIN and stays there for types that carry no zone.
    ts.tzoff = INT16_MIN;
    sb2 year = 0;
    ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
    ub4 fraction = 0;
    OciConnection* c = conn();
    OCIDateTime* dt = nullptr;
    // A DATE is held by value in the slot and read without a call that can fail. Timestamps are
    // read through the descriptor with the session handle.
    if (__valueType == SQLT_ODT) {
        OCIDate d;
        memcpy(&d, __valuePtr, sizeof d);
        OCIDateGetDate(&d, &year, &month, &day);
        OCIDateGetTime(&d, &hour, &minute, &second);
    } else {
        dt = static_cast<OCIDateTime*>(descriptor());
        sword rc = OCIDateTimeGetDate(c->sessionHandle(), c->errorHandle(), dt, &year, &month, &day);
        if (rc == OCI_SUCCESS)
            rc = OCIDateTimeGetTime(c->sessionHandle(), c->errorHandle(), dt, &hour, &minute, &second, &fraction);
        if (rc != OCI_SUCCESS)
            return failClient(rc, __LINE__);
    }
    ts.year = year;
    ts.month = month;
    ts.day = day;
    ts.hour = hour;
    ts.min = minute;
    ts.sec = second;
    ts.frac = fraction;
    if (__valueType == SQLT_TIMESTAMP_TZ || __valueType == SQLT_TIMESTAMP_LTZ) {
        sb1 zoneHours = 0, zoneMinutes = 0;
        sword rc = OCIDateTimeGetTimeZoneOffset(c->sessionHandle(), c->errorHandle(), dt, &zoneHours, &zoneMinutes);
        if (rc != OCI_SUCCESS)
            return failClient(rc, __LINE__);
        // The offset is kept in minutes, so a zone of +05:30 gives 5 * 60 + 30 = 330.
        ts.tzoff = (int16_t)(zoneHours * 60 + zoneMinutes);
    }
    return true;
}

bool OciData::getInterval(Interval& iv) {
    // Starting from zero leaves the parts that the other interval kind uses at 0.
    memset(&iv, 0, sizeof iv);
    OciConnection* c = conn();
    OCIInterval* d = static_cast<OCIInterval*>(descriptor());
    sword rc;
    if (__valueType == SQLT_INTERVAL_YM) {
        sb4 years = 0, months = 0;
        // The parts are copied before the status is checked; on failure the call still returns
        // false.
        rc = OCIIntervalGetYearMonth(c->sessionHandle(), c->errorHandle(), &years, &months, d);
        iv.years = years;
        iv.months = (int8_t)months;
    } else {
        sb4 days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
        rc = OCIIntervalGetDaySecond(c->sessionHandle(), c->errorHandle(), &days, &hours, &minutes, &seconds,
                                     &fraction, d);
        iv.days = days;
        iv.hours = (int8_t)hours;
        iv.mins = (int8_t)minutes;
        iv.secs = (int8_t)seconds;
        iv.fracs = fraction;
    }
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    return true;
}

bool OciData::getNumericText(void* buf, size_t* size) {
    // 133 bytes is the same limit init gives a NUMBER's text.
    std::vector<char> work(133);
    ub4 length = (ub4)work.size();
    OCIError* err = conn()->errorHandle();
    const OCINumber* number = static_cast<const OCINumber*>(__valuePtr);
    // The "TM" format gives the shortest text for the number.
    sword rc = OCINumberToText(err, number, (const OraText*)"TM", 2, nullptr, 0, &length, (OraText*)work.data());
    // If the client fails and reports a longer length than the buffer, the call is retried once at
    // that length.
    if (rc != OCI_SUCCESS && length > work.size()) {
        work.resize(length);
        rc = OCINumberToText(err, number, (const OraText*)"TM", 2, nullptr, 0, &length, (OraText*)work.data());
    }
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    if (*size < length)
        return failSize(size, length, __LINE__);
    memcpy(buf, work.data(), length);
    // A NUL is added only when the caller's buffer has room past the text. "12.5" into 10 bytes
    // gives *size 4 with a NUL at index 4; into exactly 4 bytes it gives no NUL.
    if (length < *size) {
        *size = length;
        static_cast<char*>(buf)[length] = '\0';
    }
    return true;
}

// Copies at most *size bytes. Types that are neither bytes nor LOBs copy nothing, so *size becomes
// 0.
bool OciData::getBytes(void* buf, size_t* size) {
    size_t n = 0;
    if (isByteType()) {
        char* out = static_cast<char*>(buf);
        if (__dynamicMode == 0) {
            ZRN_ASSERT(__dataSize == __actualLength);
            n = __MIN(__actualLength, *size);
            memcpy(out, __valuePtr, n);
        } else {
            // Kept pieces come first and the last piece fills the room that remains. 2048 kept
            // bytes plus a final 300-byte piece into a 2100-byte buffer copies 2048, then 52.
            size_t held = __bytesOutput ? __bytesOutput->size() : 0;
            n = __MIN(held, *size);
            if (n > 0)
                memcpy(out, __bytesOutput->data(), n);
            size_t last = __MIN(*size - n, __pieceLength);
            memcpy(out + n, __valuePtr, last);
            n += last;
        }
    } else if (isLobType()) {
        // The server is read only when both the buffer and the value are non-empty.
        if (*size != 0 && __dataSize != 0)
            return getBytesFromLob(buf, size);
        *size = 0;
        return true;
    }
    if (n < *size)
        static_cast<char*>(buf)[n] = '\0';
    *size = n;
    return true;
}

// buf is an OutputStream, and *size caps how many bytes are written to it. A stream exception is
// recorded on the connection and returned as false.
bool OciData::writeTo(void* buf, size_t* size) {
    OutputStream* out = static_cast<OutputStream*>(buf);
    if (isLobType()) {
        if (*size != 0 && __dataSize != 0)
            return writeToFromLob(out, size);
        *size = 0;
        return true;
    }
    size_t n = 0;
    try {
        if (__dynamicMode == 0) {
            n = __MIN(__actualLength, *size);
            out->write(__valuePtr, n);
        } else {
            // Uses the same order as getBytes: kept pieces first, then as much of the last piece
            // as the cap allows.
            size_t held = __bytesOutput ? __bytesOutput->size() : 0;
            n = __MIN(held, *size);
            if (n > 0)
                out->write(__bytesOutput->data(), n);
            size_t last = __MIN(*size - n, __pieceLength);
            out->write(__valuePtr, last);
            n += last;
        }
    } catch (Exception* e) {
        conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    *size = n;
    return true;
}

template <class Place, class Take>
bool OciData::readLob(size_t* size, size_t step, Place place, Take take) {
    ZRN_ASSERT(__valueType == SQLT_CLOB || __valueType == SQLT_BLOB || __valueType == SQLT_BFILE ||
               __valueType == SQLT_CFILE);
    OciConnection* c = conn();
    OCILobLocator* lob = static_cast<OCILobLocator*>(descriptor());
    bool file = __descType == OCI_DTYPE_FILE;
    sword rc;
    // A file locator is opened read-only for the whole read and closed at the end.
    if (file && (rc = OCILobFileOpen(c->svcHandle(), c->errorHandle(), lob, OCI_FILE_READONLY)) != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    ub1 form = 0;
    // The locator's character set form is passed to every read.
    rc = OCILobCharSetForm(c->envHandle(), c->errorHandle(), lob, &form);
    bool ok = rc == OCI_SUCCESS;
    // The failure is recorded, but clearing ok only skips the loop, so a file locator is still
    // closed below.
    if (!ok)
        failClient(rc, __LINE__);
    // Counts stay unsigned, so a size of "to the end" ((size_t)-1) reads until the client has no more.
    // A CLOB's offsets and the amounts asked for are characters (the client's count, which
    // __dataSize holds three bytes for), while the amount read back is bytes.
    bool chars = __valueType == SQLT_CLOB || __valueType == SQLT_CFILEE;
    uint64_t charsLeft = __dataSize / 3;
    size_t done = 0;
    // LOB offsets in the client start at 1.
    uint64_t offset = 1;
    while (ok && done < *size && (!chars || charsLeft > 0)) {
        // Each read is capped by what remains of *size, by step, and by what a ub4 can hold.
        size_t room = __MIN(__MIN(*size - done, step), UINT32_MAX);
        // For a character LOB the amount asked for is in characters and is also capped by
        // charsLeft. With 1000 characters left and 4096 bytes of room, it asks for 1000.
        ub4 amount = chars ? (ub4)__MIN((size_t)__MIN(charsLeft, (uint64_t)UINT32_MAX), room) : (ub4)room;
        char* into = place(done);
        rc = OCILobRead(c->svcHandle(), c->errorHandle(), lob, &amount, (ub4)offset, into, (ub4)room, nullptr,
                        nullptr, 0, form);
        // Only OCI_ERROR ends the read as a failure; any other status is taken as a read of amount
        // bytes.
        if (rc == OCI_ERROR) {
            ok = failClient(rc, __LINE__);
            break;
        }
        // Zero bytes returned means the end of the LOB has been reached.
        if (amount == 0)
            break;
        if (!take(into, amount)) {
            ok = false;
            break;
        }
        done += amount;
        if (chars) {
            // For a character LOB, the offset moves by the units ociTextUnits counts in the bytes
            // read, not by the byte count.
            size_t units = ociTextUnits(into, amount);
            offset += units;
            // Clamping keeps the unsigned charsLeft from wrapping below zero.
            charsLeft -= __MIN(units, charsLeft);
        } else {
            offset += amount;
        }
    }
    if (file) {
        if (!ok) {
            // After a failure the close uses the second error handle so the first keeps the
            // failure's text; a failed close there is only traced.
            if (OCILobFileClose(c->svcHandle(), c->errorHandle2(), lob) != OCI_SUCCESS)
                ZRN_TRACE(L"Warning - OCILobFileClose Fail!\n");
        } else if ((rc = OCILobFileClose(c->svcHandle(), c->errorHandle(), lob)) != OCI_SUCCESS) {
            return failClient(rc, __LINE__);
        }
    }
    *size = done;
    return ok;
}

bool OciData::getBytesFromLob(void* buf, size_t* size) {
    char* out = static_cast<char*>(buf);
    size_t capacity = *size;
    // Reads go straight into the caller's buffer, each one placed after the last; only readLob's
    // own caps limit each read, and take has nothing to do.
    bool ok = readLob(
        size, SIZE_MAX, [out](size_t done) { return out + done; }, [](const char*, size_t) { return true; });
    // A NUL follows the data when the buffer has room for it.
    if (*size < capacity)
        out[*size] = '\0';
    return ok;
}

bool OciData::writeToFromLob(OutputStream* out, size_t* size) {
    // Each read reuses this 4096-byte local buffer and is written to the stream before the next
    // one starts.
    char piece[4096];
    return readLob(
        size, sizeof piece, [&piece](size_t) { return piece; },
        [this, out](const char* data, size_t n) {
            try {
                out->write(data, n);
            } catch (Exception* e) {
                conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
                return false;
            }
            return true;
        });
}

}  // namespace SQL
}  // namespace ZRN_NS
