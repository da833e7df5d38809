// Binds one positional parameter of a prepared statement through the Oracle call interface. A
// setter (__setData for input, __setOutputType for output) picks the external type and size limit,
// and for LOB, datetime and interval types it allocates a descriptor. doBind then binds by
// position and registers static callbacks that forward to the member inbind and outbind callbacks
// while the statement runs. Input goes in one piece from bound memory, in pieces from an input
// stream through a buffer allocated on first use, or, for LOBs, through the locator in writeLob
// after the run. onAfterExecute does that write and clears the input state for the run.
#define ZRN_SOURCE_FILE "zrn/sql/OciParam"
#include "zrn/sql/Oci/OciData.h"

#include "zrn/InputStream.h"
#include "zrn/sql/Oci/OciConnection.h"
#include "zrn/sql/Oci/OciQuery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ZRN_NS {
namespace SQL {

// The descriptor is freed only when one was allocated; a failed free is traced, not reported. The
// piece buffer is deleted whether or not it was ever allocated, since delete[] of null does
// nothing.
OciParam::~OciParam() {
    if (__descType != 0 && __data.desc != NULL) {
        if (conn()->DescriptorFree(__data.desc, __descType) != 0)
            ZRN_DRIVER_TRACE_RELEASE_ERROR(L"Descriptor free");
        __descType = 0;
    }
    delete[] __buffer;
}

// Called by OciQuery::initParams with a 1-based position. Every parameter binds in data-at-exec
// mode, so values reach the client through the callbacks rather than at bind time.
bool OciParam::init(Query* _queryHandle, unsigned position) {
    ZRN_ASSERT(_queryHandle != NULL);
    ZRN_ASSERT(Param::__queryHandle == NULL);
    __queryHandle = _queryHandle;
    __position = position;
    __dynamicMode = OCI_DATA_AT_EXEC;
    return true;
}

void OciParam::setNull() {
    // The parameter keeps its SQL type (and a descriptor it holds), so a later value of that type
    // is still taken.
    if (__descType == 0) {
        // Without a descriptor the type falls back to a zero-length character value, so a NULL of
        // any such type binds as SQLT_CHR.
        __valueType = SQLT_CHR;
        __maxSize = 0;
    }
    __valuePtr = nullptr;
    __valueSize = 0;
    // -1 is the null indicator; inbindCallback checks it first and hands over no data.
    __bindIndicator = -1;
    __inputStream = nullptr;
    __lobData = nullptr;
    __streamToEnd = false;
}

// Returns true at once if any descriptor is already held, whatever its kind. The check against
// __dataType in __setData and __setOutputType keeps the held kind matching the requested type. On
// failure the handle is cleared and the error is recorded on the connection.
bool OciParam::holdDescriptor(uint32_t type) {
    if (__descType != 0)
        return true;
    sword rc = conn()->DescriptorAlloc(&__data.desc, type, 0, nullptr);
    if (rc != OCI_SUCCESS) {
        __data.desc = nullptr;
        conn()->setErrorHandle(eServerError, rc, nullptr, true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __descType = type;
    return true;
}

// rc is the status of the OCINumberFrom call that filled __data.number. On success the value binds
// from __data as a varying number of 22 bytes.
bool OciParam::setNumber(sword rc) {
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    __valuePtr = &__data;
    __valueSize = 22;
    __valueType = SQLT_VNU;
    __maxSize = 132;
    return true;
}

// valType is the layout of data in memory, and sqlType is the column type asked for. Integer,
// unsigned and float SQL types all become NUMERIC, and a generic interval becomes day-second, so a
// held descriptor is compared against one normalized type. For example, typeInteger data with
// sqlType typeFloat becomes a NUMBER built by OCINumberFromInt.
bool OciParam::__setData(void* data, size_t size, DataType valType, DataType sqlType) {
    if (sqlType == typeInteger || sqlType == typeUInteger || sqlType == typeFloat)
        sqlType = typeNumeric;
    else if (sqlType == typeInterval)
        sqlType = typeIntervalDs;
    // Once a descriptor is held, the parameter's kind is fixed, and a different SQL type is
    // refused with eInvalidDataType.
    if (__descType != 0 && sqlType != __dataType)
        return fail(eInvalidDataType, __LINE__);
    OCIError* err = conn()->errorHandle();
    // Stream and LOB sources from an earlier value are dropped before the new value is classified;
    // each branch then sets only what it uses.
    __inputStream = nullptr;
    __lobData = nullptr;
    __streamToEnd = false;
    switch (valType) {
    case typeInteger:
    case typeUInteger:
        // The integer is converted at its own width: a 4-byte value is passed as 4 bytes, and
        // anything over 8 is refused.
        if (size > 8)
            return fail(eInvalidDataSize, __LINE__);
        if (!setNumber(OCINumberFromInt(err, data, (uword)size,
                                        valType == typeUInteger ? OCI_NUMBER_UNSIGNED : OCI_NUMBER_SIGNED,
                                        &__data.number)))
            return false;
        break;
    case typeFloat:
        // The binary types: BINARY_FLOAT and BINARY_DOUBLE columns keep them with their infinities
        // and NaN, and the server converts them for a NUMBER column.
        if (size != 4 && size != 8)
            return fail(eInvalidDataSize, __LINE__);
        // The bytes are copied into __data, so the caller's buffer need not outlive the call.
        memcpy(__data.bytes, data, size);
        __valuePtr = &__data;
        __valueSize = (uint32_t)size;
        __valueType = size == 4 ? SQLT_BFLOAT : SQLT_BDOUBLE;
        __maxSize = 132;
        break;
    case typeDate: {
        if (size != sizeof(Date))
            return fail(eInvalidDataSize, __LINE__);
        const Date* d = static_cast<const Date*>(data);
        // __data is zeroed first, so the time part of the OCIDate is zero and only the date is
        // set.
        memset(&__data, 0, sizeof __data);
        OCIDateSetDate(&__data.date, d->year, d->month, d->day);
        __valuePtr = &__data;
        __valueSize = 8;
        __valueType = SQLT_ODT;
        __maxSize = 4;
        break;
    }
    // TIME values are always refused.
    case typeTime: return fail(eNotSupportDataType, __LINE__);
    case typeTimeStamp:
        if (size != sizeof(TimeStamp))
            return fail(eInvalidDataSize, __LINE__);
        if (!setTimeStamp(static_cast<const TimeStamp*>(data), size, sqlType))
            return false;
        break;
    case typeInterval:
        if (size != sizeof(Interval))
            return fail(eInvalidDataSize, __LINE__);
        if (!setInterval(static_cast<const Interval*>(data), size, sqlType))
            return false;
        break;
    case typeText:
        // Text bound to a NUMERIC column is parsed by the client with no format given. Any other
        // text falls through and binds as characters, binary or a LOB below.
        if (sqlType == typeNumeric) {
            if (!setNumber(OCINumberFromText(err, static_cast<const OraText*>(data), (ub4)size, nullptr, 0, nullptr,
                                             0, &__data.number)))
                return false;
            break;
        }
        [[fallthrough]];
    case typeBinary:
    case typeInputStream: {
        // The SQL type alone chooses the external type and the limit. Text, binary and stream
        // sources share this choice.
        switch (sqlType) {
        case typeText:
            __valueType = SQLT_CHR;
            __maxSize = 4000;
            break;
        case typeBinary:
            __valueType = SQLT_BIN;
            __maxSize = 2000;
            break;
        case typeLongText:
            __valueType = SQLT_LNG;
            __maxSize = INT32_MAX;
            break;
        case typeLongBinary:
            __valueType = SQLT_LBI;
            __maxSize = INT32_MAX;
            break;
        case typeClob:
        case typeBlob:
            // CLOB and BLOB need a locator descriptor. The bytes themselves are written later by
            // writeLob, not through the bind.
            if (!holdDescriptor(OCI_DTYPE_LOB))
                return false;
            __valueType = sqlType == typeClob ? SQLT_CLOB : SQLT_BLOB;
            __maxSize = UINT32_MAX;
            break;
        default: return fail(eNotSupportDataType, __LINE__);
        }
        // A size of (size_t)-1 means the stream length is unknown: the stream is read to its end,
        // and __valueSize is set to the type's limit. Otherwise size is a byte count that the
        // callbacks count down.
        if (valType == typeInputStream) {
            __valuePtr = nullptr;
            __streamToEnd = size == (size_t)-1;
            __valueSize = (uint32_t)(__streamToEnd ? __maxSize : size);
            __inputStream = static_cast<InputStream*>(data);
        } else if (__descType != 0) {
            __valuePtr = nullptr;
            __lobData = data;
            __valueSize = (uint32_t)size;
        } else {
            // Plain text or binary memory is bound in place, so the caller's buffer must stay
            // valid until the statement runs.
            __valuePtr = data;
            __valueSize = (uint32_t)size;
        }
        break;
    }
    default: return fail(eNotSupportDataType, __LINE__);
    }
    // Reached only on success; indicator 0 marks the value as not null.
    __dataType = sqlType;
    __bindIndicator = 0;
    return true;
}

// The size argument is unused, since __setData has already checked that it equals
// sizeof(TimeStamp).
bool OciParam::setTimeStamp(const TimeStamp* value, size_t, DataType sqlType) {
    bool zoned = sqlType == typeTimeStampTz;
    // A TIMESTAMP keeps no zone: a value with one arrives as its UTC value, the same instant.
    TimeStamp utc = *value;
    if (!zoned)
        shiftToUtc(utc);
    const TimeStamp* ts = &utc;
    // The first timestamp picks the descriptor kind; later values reuse it, and __setData has
    // already ensured the SQL type matches.
    if (__descType == 0) {
        if (!holdDescriptor(zoned ? OCI_DTYPE_TIMESTAMP_TZ : OCI_DTYPE_TIMESTAMP))
            return false;
        __valueType = zoned ? SQLT_TIMESTAMP_TZ : SQLT_TIMESTAMP;
        __maxSize = 16;
    }
    char zone[16];
    size_t zoneLength = 0;
    // A value without zone into a column with one is taken in the session's zone, as the server takes it.
    if (zoned && ts->tzoff != INT16_MIN) {
        // The sign is written on its own, so offsets of less than an hour west keep it.
        int off = ts->tzoff;
        int magnitude = off < 0 ? -off : off;
        // tzoff is formatted as hours and minutes of its magnitude: -330 becomes "-05:30" (330/60
        // = 5, 330%60 = 30). INT16_MIN stands for no zone and writes nothing.
        zoneLength = (size_t)snprintf(zone, sizeof zone, "%c%02d:%02d", off < 0 ? '-' : '+', magnitude / 60,
                                      magnitude % 60);
    }
    OciConnection* c = conn();
    // With no zone text and a length of 0, the zone is left to the client's default. The target is
    // the descriptor held in __data.desc.
    sword rc = OCIDateTimeConstruct(c->sessionHandle(), c->errorHandle(), static_cast<OCIDateTime*>(__data.desc),
                                    ts->year, ts->month, ts->day, ts->hour, ts->min, ts->sec, ts->frac,
                                    zoneLength > 0 ? (OraText*)zone : nullptr, zoneLength);
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    __valuePtr = &__data;
    __valueSize = 8;
    return true;
}

// intervalFits refuses a value that the target interval type cannot hold and records the error
// itself.
bool OciParam::setInterval(const Interval* iv, size_t, DataType sqlType) {
    bool ym = sqlType == typeIntervalYm;
    if (!intervalFits(*iv, ym, conn(), ZRN_SOURCE_W, __LINE__))
        return false;
    if (__descType == 0) {
        if (!holdDescriptor(ym ? OCI_DTYPE_INTERVAL_YM : OCI_DTYPE_INTERVAL_DS))
            return false;
        __valueType = ym ? SQLT_INTERVAL_YM : SQLT_INTERVAL_DS;
        __maxSize = 20;
    }
    OciConnection* c = conn();
    OCIInterval* d = static_cast<OCIInterval*>(__data.desc);
    // The client takes fields of one sign: those of the whole span.
    const IntervalSpan span = intervalSpan(*iv, ym);
    const sb4 sign = span.negative ? -1 : 1;
    // A leading field past 32 bits is past every leading precision too: the client refuses it so.
    auto leading = [sign](uint64_t v) { return sign * (sb4)std::min<uint64_t>(v, INT32_MAX); };
    sword rc;
    if (ym) {
        // Each value starts from a zero interval parsed from text; the Set call that follows fills
        // every field.
        rc = OCIIntervalFromText(c->sessionHandle(), c->errorHandle(), (const OraText*)"0-0", 3, d);
        if (rc == OCI_SUCCESS)
            rc = OCIIntervalSetYearMonth(c->sessionHandle(), c->errorHandle(), leading(span.years),
                                         sign * (sb4)span.months, d);
    } else {
        rc = OCIIntervalFromText(c->sessionHandle(), c->errorHandle(), (const OraText*)"0 00:00:00", 10, d);
        if (rc == OCI_SUCCESS)
            rc = OCIIntervalSetDaySecond(c->sessionHandle(), c->errorHandle(), leading(span.days),
                                         sign * (sb4)span.hours, sign * (sb4)span.mins, sign * (sb4)span.secs,
                                         sign * (sb4)span.nanos, d);
    }
    // The constructed interval is checked before use. A failure anywhere along the chain is
    // reported once through failClient.
    ub4 valid = 0;
    if (rc == OCI_SUCCESS)
        rc = OCIIntervalCheck(c->sessionHandle(), c->errorHandle(), d, &valid);
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    __valuePtr = &__data;
    __valueSize = 8;
    return true;
}

// Prepares the parameter to receive a value of the given type, with the same normalization as
// __setData. A parameter that already holds a descriptor accepts only its current type and changes
// nothing else.
bool OciParam::__setOutputType(DataType type) {
    if (type == typeInteger || type == typeUInteger || type == typeFloat)
        type = typeNumeric;
    else if (type == typeInterval)
        type = typeIntervalDs;
    if (__descType != 0) {
        if (type != __dataType)
            return fail(eInvalidDataType, __LINE__);
        return true;
    }
    // __valueSize here is the length of the receiving buffer: 4000 for text and binary, and
    // INT32_MAX for long types, which arrive in pieces through outbindCallback.
    switch (type) {
    case typeNumeric:
        __valueSize = 22;
        __valueType = SQLT_VNU;
        __maxSize = 132;
        break;
    case typeDate:
        __valueSize = 8;
        __valueType = SQLT_ODT;
        __maxSize = 4;
        break;
    case typeTimeStamp:
    case typeTimeStampTz:
        if (!holdDescriptor(type == typeTimeStamp ? OCI_DTYPE_TIMESTAMP : OCI_DTYPE_TIMESTAMP_TZ))
            return false;
        __valueSize = 8;
        __valueType = type == typeTimeStamp ? SQLT_TIMESTAMP : SQLT_TIMESTAMP_TZ;
        __maxSize = 16;
        break;
    case typeIntervalYm:
    case typeIntervalDs:
        if (!holdDescriptor(type == typeIntervalYm ? OCI_DTYPE_INTERVAL_YM : OCI_DTYPE_INTERVAL_DS))
            return false;
        __valueSize = 8;
        __valueType = type == typeIntervalYm ? SQLT_INTERVAL_YM : SQLT_INTERVAL_DS;
        __maxSize = 20;
        break;
    case typeText:
        __valueSize = 4000;
        __valueType = SQLT_CHR;
        __maxSize = 4000;
        break;
    case typeBinary:
        __valueSize = 4000;
        __valueType = SQLT_BIN;
        __maxSize = 2000;
        break;
    case typeLongText:
        __valueSize = INT32_MAX;
        __valueType = SQLT_LNG;
        __maxSize = INT32_MAX;
        break;
    case typeLongBinary:
        __valueSize = INT32_MAX;
        __valueType = SQLT_LBI;
        __maxSize = INT32_MAX;
        break;
    case typeClob:
    case typeBlob:
        if (!holdDescriptor(OCI_DTYPE_LOB))
            return false;
        __valueSize = 8;
        __valueType = type == typeClob ? SQLT_CLOB : SQLT_BLOB;
        __maxSize = UINT32_MAX;
        break;
    default: return fail(eNotSupportDataType, __LINE__);
    }
    __dataType = type;
    return true;
}

// Called by OciQuery::__execute before each run. No value pointer is passed; because the mode is
// OCI_DATA_AT_EXEC, the client asks for input through inbindCallback and for output buffers
// through outbindCallback, each given this object as context.
bool OciParam::doBind() {
    OciConnection* c = conn();
    OCIBind* bindp = nullptr;
    sword rc = OCIBindByPos(static_cast<OciQuery*>(__queryHandle)->stmtHandle(), &bindp, c->errorHandle(), __position,
                            nullptr, (sb4)__valueSize, __valueType, &__bindIndicator, nullptr, &__returnCode, 0,
                            nullptr, __dynamicMode);
    if (rc == OCI_SUCCESS) {
        ZRN_ASSERT(bindp != NULL);
        if (__dynamicMode == OCI_DATA_AT_EXEC)
            rc = OCIBindDynamic(bindp, c->errorHandle(), static_cast<OciData*>(this), inbindCallback,
                                static_cast<OciData*>(this), outbindCallback);
    }
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    return true;
}

// Static trampolines: context is the OciData base passed in doBind, cast back to OciParam. The
// iteration and index arguments are ignored.
sb4 OciParam::inbindCallback(void* context, OCIBind*, ub4, ub4, void** bufpp, ub4* alenp, ub1* piecep,
                             void** indpp) {
    OciParam* param = static_cast<OciParam*>(static_cast<OciData*>(context));
    return param->inbindCallback(bufpp, alenp, piecep, indpp);
}

sb4 OciParam::outbindCallback(void* context, OCIBind*, ub4, ub4, void** bufpp, ub4** alenpp, ub1* piecep,
                              void** indpp, ub2** rcodepp) {
    OciParam* param = static_cast<OciParam*>(static_cast<OciData*>(context));
    return param->outbindCallback(bufpp, alenpp, piecep, indpp, rcodepp);
}

// Hands the client the input in one of five ways: a null indicator, bound memory in one piece,
// successive stream pieces through __buffer, a null-bound LOB, or another descriptor.
sb4 OciParam::inbindCallback(void** bufpp, ub4* alenp, ub1* piecep, void** indpp) {
    ZRN_ASSERT(OciData::__dynamicMode == OCI_DATA_AT_EXEC);
    // A null value needs no buffer; the indicator -1 is all the client reads.
    if (__bindIndicator == -1) {
        *bufpp = nullptr;
        *alenp = 0;
        *piecep = OCI_ONE_PIECE;
        *indpp = &__bindIndicator;
        return OCI_CONTINUE;
    }
    if (__descType == 0 && !__inputStream) {
        *bufpp = __valuePtr;
        *alenp = __valueSize;
        *piecep = OCI_ONE_PIECE;
        *indpp = &__bindIndicator;
        return OCI_CONTINUE;
    }
    // A stream without a descriptor is read in pieces of at most __DYNAMIC_BUFFER_SIZE bytes. They
    // go into a buffer that is allocated on first use and kept for later runs.
    if (__descType == 0) {
        ZRN_ASSERT(OciData::__valueType == SQLT_CHR || OciData::__valueType == SQLT_BIN ||
                   OciData::__valueType == SQLT_LNG || OciData::__valueType == SQLT_LBI);
        if (!__buffer) {
            __buffer = driverAlloc([] { return ZRN_NEW char[__DYNAMIC_BUFFER_SIZE]; });
            if (!__buffer) {
                fail(eOutOfMemory, __LINE__);
                return OCI_ERROR;
            }
        }
        // A stream of unknown size is sent to its end, however long; a known size is a limit.
        size_t remaining = __streamToEnd ? __DYNAMIC_BUFFER_SIZE : __valueSize;
        size_t n = __MIN(remaining, __DYNAMIC_BUFFER_SIZE);
        if (n != 0) {
            try {
                n = __inputStream->read(__buffer, n);
            } catch (Exception* e) {
                conn()->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
                return OCI_ERROR;
            }
        }
        // With a known size, the data ends when a read reaches the remaining count or returns
        // nothing; an open-ended stream ends only when a read returns nothing. Example: with 100
        // bytes left and a larger buffer, the first call reads 100, and because it is the first
        // piece it is sent as OCI_ONE_PIECE.
        bool last = __streamToEnd ? n == 0 : (n == 0 || n == remaining);
        if (*piecep == OCI_FIRST_PIECE && !__streamToEnd && n == remaining)
            *piecep = OCI_ONE_PIECE;
        else if (last)
            *piecep = OCI_LAST_PIECE;
        // Only a known size counts down; an open-ended stream keeps __valueSize at the type's
        // limit.
        if (!__streamToEnd)
            __valueSize -= (uint32_t)n;
        *bufpp = __buffer;
        *alenp = (ub4)n;
        *indpp = nullptr;
        return OCI_CONTINUE;
    }
    if (__descType == OCI_DTYPE_LOB) {
        // The contents go through the locator the statement returns, after the run.
        *bufpp = nullptr;
        *alenp = 0;
        *piecep = OCI_ONE_PIECE;
        *indpp = &__bindIndicator;
        __bindIndicator = -1;
        return OCI_CONTINUE;
    }
    *bufpp = &__data.desc;
    *alenp = sizeof(void*);
    *piecep = OCI_ONE_PIECE;
    *indpp = &__bindIndicator;
    return OCI_CONTINUE;
}

// Byte types are received in pieces of __DYNAMIC_BUFFER_SIZE. On the first piece the buffer is
// allocated if needed and any collected output is reset; on each later piece, keepPiece takes the
// previous piece before the buffer is handed out again.
sb4 OciParam::outbindCallback(void** bufpp, ub4** alenpp, ub1* piecep, void** indpp, ub2** rcodepp) {
    ZRN_ASSERT(OciData::__dynamicMode == OCI_DATA_AT_EXEC);
    if (isByteType()) {
        // A one-piece request is answered as the first piece of a piecewise receive.
        if (*piecep == OCI_ONE_PIECE)
            *piecep = OCI_FIRST_PIECE;
        if (*piecep == OCI_FIRST_PIECE) {
            if (!__buffer) {
                __buffer = driverAlloc([] { return ZRN_NEW char[__DYNAMIC_BUFFER_SIZE]; });
                if (!__buffer) {
                    fail(eOutOfMemory, __LINE__);
                    return OCI_ERROR;
                }
            }
            __valuePtr = __buffer;
            if (__bytesOutput)
                __bytesOutput->reset();
        } else if (!keepPiece()) {
            return OCI_ERROR;
        }
        // __pieceLength goes in as the buffer's capacity, and the client writes back the bytes it
        // received. __indicator starts at -1, and the client overwrites it.
        __pieceLength = (uint32_t)__DYNAMIC_BUFFER_SIZE;
        __indicator = -1;
        *bufpp = __valuePtr;
    } else {
        // Fixed-size values arrive in one piece in __data, and a descriptor arrives as its handle.
        __valuePtr = &__data;
        if (__descType == 0) {
            *bufpp = &__data;
            __pieceLength = __valueSize;
        } else {
            *bufpp = &__data.desc;
            __pieceLength = sizeof(void*);
        }
        __indicator = -1;
        *piecep = OCI_ONE_PIECE;
    }
    *alenpp = &__pieceLength;
    *indpp = &__indicator;
    *rcodepp = &__returnCode;
    return OCI_CONTINUE;
}

// Writes the parameter's contents into the LOB locator after the statement has run. LOB offsets
// are 1-based.
bool OciParam::writeLob() {
    OciConnection* c = conn();
    OCILobLocator* lob = static_cast<OCILobLocator*>(__data.desc);
    // Memory of known size goes in a single OCILobWrite call at offset 1.
    if (__lobData) {
        ub4 amount = __valueSize;
        sword rc = OCILobWrite(c->svcHandle(), c->errorHandle(), lob, &amount, 1, const_cast<void*>(__lobData),
                               __valueSize, OCI_ONE_PIECE, nullptr, nullptr, 0, SQLCS_IMPLICIT);
        if (rc != OCI_SUCCESS)
            return failClient(rc, __LINE__);
        return true;
    }
    // A stream is copied through a 4096-byte stack buffer. The first call flags OCI_FIRST_PIECE,
    // later ones OCI_NEXT_PIECE, and a short read ends with OCI_LAST_PIECE, or with OCI_ONE_PIECE
    // if the first read was already short. Example: a 5000-byte stream writes 4096 bytes as the
    // first piece, then 904 as the last.
    char piece[4096];
    size_t done = 0;
    bool first = true;
    for (;;) {
        // With a known size, want shrinks to what is left. At 0 no read is made, and an empty last
        // piece ends the loop.
        size_t want = __streamToEnd ? sizeof piece : __MIN((size_t)__valueSize - done, sizeof piece);
        size_t n = 0;
        if (want > 0) {
            try {
                n = __inputStream->read(piece, want);
            } catch (Exception* e) {
                c->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
                return false;
            }
        }
        bool full = n >= sizeof piece;
        ub1 flag = first ? (full ? OCI_FIRST_PIECE : OCI_ONE_PIECE) : (full ? OCI_NEXT_PIECE : OCI_LAST_PIECE);
        ub4 amount = __valueSize;
        sword rc = OCILobWrite(c->svcHandle(), c->errorHandle(), lob, &amount, (ub4)(done + 1), piece, (ub4)n, flag,
                               nullptr, nullptr, 0, SQLCS_IMPLICIT);
        done += n;
        first = false;
        if (flag == OCI_ONE_PIECE || flag == OCI_LAST_PIECE) {
            if (rc != OCI_SUCCESS)
                return failClient(rc, __LINE__);
            return true;
        }
        // Between pieces the client answers OCI_NEED_DATA; any other status ends the write with an
        // error.
        if (rc != OCI_NEED_DATA)
            return failClient(rc, __LINE__);
    }
}

// Called by OciQuery::__execute after each successful run. LOB content is written only when there
// is something to write: a non-zero known size or an open-ended stream.
bool OciParam::onAfterExecute() {
    bool bytesToWrite = (__lobData || __inputStream) && (__valueSize > 0 || __streamToEnd);
    if (__descType == OCI_DTYPE_LOB && bytesToWrite && !writeLob())
        return false;
    // The input counts as used: the parameter is left null, with its stream and memory sources
    // dropped, so a later run needs a new value.
    __bindIndicator = -1;
    __inputStream = nullptr;
    __lobData = nullptr;
    __streamToEnd = false;
    return onAfterFetch();
}

}  // namespace SQL
}  // namespace ZRN_NS
