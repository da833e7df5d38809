// Sets up one result column of an OCI statement and frees what it allocated. init reads the
// column's name, precision and scale from the statement's describe data, and maps the described
// type to the external type the slot is fetched as. It also allocates a descriptor into the slot
// for LOB, file, timestamp and interval types, then defines the slot by position. LONG and LONG
// RAW columns are fetched dynamically: the client calls defineCallback for each piece, which keeps
// the previous piece and hands back the same slot. The OciData members read the slot after each
// fetch.
#define ZRN_SOURCE_FILE "zrn/sql/OciField"
#include "zrn/sql/Oci/OciData.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/sql/Oci/OciConnection.h"
#include "zrn/sql/Oci/OciQuery.h"

namespace ZRN_NS {
namespace SQL {

OciField::~OciField() {
    // Only a column whose slot holds an allocated descriptor frees it; a failed free is traced,
    // not thrown.
    if (__descType != 0 && __valuePtr && descriptor()) {
        if (conn()->DescriptorFree(descriptor(), __descType) != 0)
            ZRN_DRIVER_TRACE_RELEASE_ERROR(L"Descriptor free");
    }
}

bool OciField::init(Query* _queryHandle, unsigned position, unsigned short type, void* slot,
                    unsigned short slotSize) {
    // Asserts that init runs only once per field; position is the client's 1-based column number.
    ZRN_ASSERT(_queryHandle != NULL);
    ZRN_ASSERT(Field::__queryHandle == NULL);
    __queryHandle = _queryHandle;
    __position = position;
    __columnType = type;
    __slotSize = slotSize;
    OciConnection* c = conn();
    OCIError* err = c->errorHandle();
    OCIStmt* stmt = static_cast<OciQuery*>(_queryHandle)->stmtHandle();
    // Records the error handle taken at the start, not the one OciData::failClient reads from the
    // connection.
    auto failClient = [&](sword rc, int line) {
        c->setErrorHandle(eServerError, rc, err, true, ZRN_SOURCE_W, line);
        return false;
    };

    void* param = nullptr;
    sword rc = OCIParamGet(stmt, OCI_HTYPE_STMT, err, &param, position);
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    OraText* name = nullptr;
    ub4 nameLength = 0;
    rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLength, OCI_ATTR_NAME, err);
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    try {
        // The name arrives as bytes with a length, with no terminating NUL. A decode exception is
        // recorded and fails init.
        __name = UTF8Decoder::decode((const char*)name, nameLength);
    } catch (Exception* e) {
        c->setErrorMessage(e, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    ub2 precision = 0;
    sb1 scale = 0;
    ub4 size = 0;
    // size receives each attribute's length, and the asserts check that the client filled exactly
    // the expected width.
    rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &precision, &size, OCI_ATTR_PRECISION, err);
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    ZRN_ASSERT(size == sizeof(precision));
    rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &scale, &size, OCI_ATTR_SCALE, err);
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    ZRN_ASSERT(size == sizeof(scale));
    __precision = (short)precision;
    __scale = scale;

    __valueSize = slotSize;
    __dynamicMode = 0;
    __descType = 0;
    switch (type) {
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_RDD:
        // A ROWID is fetched as VARCHAR2 text, while CHAR stays fixed-length CHAR.
        __valueType = SQLT_CHR == type || SQLT_RDD == type ? SQLT_CHR : SQLT_AFC;
        __maxSize = slotSize;
        __dataType = typeText;
        break;
    case SQLT_NUM:
        // NUMBER is fetched as a varying OCINumber, and its text form is allowed up to 133 bytes.
        __valueType = SQLT_VNU;
        __maxSize = 133;
        __dataType = typeNumeric;
        break;
    case SQLT_LNG:
    case SQLT_LBI:
        __valueType = type;
        // LONG types have no fixed size. The define is dynamic with INT32_MAX as its total, and
        // pieces arrive through defineCallback.
        __dynamicMode = OCI_DYNAMIC_FETCH;
        __valueSize = INT32_MAX;
        __maxSize = INT32_MAX;
        __dataType = type == SQLT_LNG ? typeLongText : typeLongBinary;
        break;
    case SQLT_DAT:
        // DATE is fetched as an OCIDate held by value, which getTimeStamp reads without a
        // descriptor.
        __valueType = SQLT_ODT;
        __maxSize = 16;
        __dataType = typeTimeStamp;
        break;
    case SQLT_BIN:
        __valueType = SQLT_BIN;
        __maxSize = slotSize;
        __dataType = typeBinary;
        break;
    case SQLT_IBFLOAT:
        __valueType = SQLT_BFLOAT;
        __maxSize = 4;
        __dataType = typeFloat;
        break;
    case SQLT_IBDOUBLE:
        __valueType = SQLT_BDOUBLE;
        __maxSize = 8;
        __dataType = typeFloat;
        break;
    case SQLT_CLOB:
    case SQLT_BLOB:
        __valueType = type;
        __descType = OCI_DTYPE_LOB;
        // LOB and file columns report UINT32_MAX as their maximum; their real size comes from
        // onAfterFetch.
        __maxSize = UINT32_MAX;
        __dataType = type == SQLT_CLOB ? typeClob : typeBlob;
        break;
    case SQLT_BFILEE:
    case SQLT_CFILEE:
        __valueType = type;
        __descType = OCI_DTYPE_FILE;
        __maxSize = UINT32_MAX;
        __dataType = type == SQLT_BFILEE ? typeBlob : typeClob;
        break;
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
        __valueType = type;
        __descType = type == SQLT_TIMESTAMP      ? OCI_DTYPE_TIMESTAMP
                     : type == SQLT_TIMESTAMP_TZ ? OCI_DTYPE_TIMESTAMP_TZ
                                                 : OCI_DTYPE_TIMESTAMP_LTZ;
        __maxSize = 16;
        __dataType = type == SQLT_TIMESTAMP ? typeTimeStamp : typeTimeStampTz;
        break;
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
        __valueType = type;
        __descType = type == SQLT_INTERVAL_YM ? OCI_DTYPE_INTERVAL_YM : OCI_DTYPE_INTERVAL_DS;
        __maxSize = 20;
        __dataType = type == SQLT_INTERVAL_YM ? typeIntervalYm : typeIntervalDs;
        break;
    default:
        // A type outside the map keeps its own code; every read of it is refused by the core.
        ZRN_ASSERT(false);
        __valueType = type;
        __maxSize = 0;
        break;
    }
    __valuePtr = slot;
    // Starts at the slot size; the client overwrites it with each fetch's length.
    __actualLength = slotSize;

    if (__descType != 0) {
        // For descriptor types the slot holds the descriptor pointer, which descriptor() reads
        // back. On failure the pointer is set to null so the destructor skips the free.
        rc = c->DescriptorAlloc(static_cast<void**>(slot), __descType, 0, nullptr);
        if (rc != OCI_SUCCESS) {
            *static_cast<void**>(slot) = nullptr;
            c->setErrorHandle(eServerError, rc, nullptr, true, ZRN_SOURCE_W, __LINE__);
            return false;
        }
    }
    OCIDefine* define = nullptr;
    // A fixed define hands the client the indicator, length and return code fields directly. A
    // dynamic define passes none of them and sets them per piece in defineCallback, with this
    // object as an OciData for its context.
    if (__dynamicMode == 0) {
        rc = OCIDefineByPos(stmt, &define, err, position, slot, (sb4)__valueSize, __valueType, &__indicator,
                            &__actualLength, &__returnCode, OCI_DEFAULT);
    } else {
        rc = OCIDefineByPos(stmt, &define, err, position, nullptr, (sb4)__valueSize, __valueType, nullptr, nullptr,
                            nullptr, OCI_DYNAMIC_FETCH);
        if (rc == OCI_SUCCESS)
            rc = OCIDefineDynamic(define, err, static_cast<OciData*>(this), defineCallback);
    }
    if (rc != OCI_SUCCESS)
        return failClient(rc, __LINE__);
    return true;
}

sb4 OciField::defineCallback(void* context, OCIDefine* define, ub4 iteration, void** bufpp, ub4** alenpp,
                             ub1* piecep, void** indpp, ub2** rcodepp) {
    // The context was registered as an OciData pointer, so it is cast back through OciData to
    // reach the OciField.
    OciField* field = static_cast<OciField*>(static_cast<OciData*>(context));
    return field->defineCallback(define, iteration, bufpp, alenpp, piecep, indpp, rcodepp);
}

sb4 OciField::defineCallback(OCIDefine*, ub4, void** bufpp, ub4** alenpp, ub1* piecep, void** indpp,
                             ub2** rcodepp) {
    ZRN_ASSERT(OciData::__dynamicMode == OCI_DYNAMIC_FETCH);
    // A value delivered in one piece is handled like a first piece.
    if (*piecep == OCI_ONE_PIECE)
        *piecep = OCI_FIRST_PIECE;
    // The first piece starts a new value and drops pieces kept from the previous row. Each later
    // call first keeps the piece the client just filled, so the slot can be reused.
    if (*piecep == OCI_FIRST_PIECE) {
        if (__bytesOutput)
            __bytesOutput->reset();
    } else if (!keepPiece()) {
        return OCI_ERROR;
    }
    // Each piece may fill up to __DYNAMIC_BUFFER_SIZE bytes. The client writes the real length
    // back into __pieceLength, which onAfterFetch and getBytes use for the last piece.
    __actualLength = (uint16_t)__DYNAMIC_BUFFER_SIZE;
    __pieceLength = (uint32_t)__DYNAMIC_BUFFER_SIZE;
    *bufpp = __valuePtr;
    *alenpp = &__pieceLength;
    *indpp = &__indicator;
    *rcodepp = &__returnCode;
    return OCI_CONTINUE;
}

}  // namespace SQL
}  // namespace ZRN_NS
