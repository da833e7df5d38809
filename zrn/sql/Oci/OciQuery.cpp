// Runs one Oracle statement through the call interface. __prepare releases any previous statement,
// prepares the text, records its statement type and transaction effect, and creates the
// parameters. __execute binds every parameter, runs the statement and, for a SELECT, describes the
// columns into one shared buffer. __fetch then brings rows one at a time until OCI_NO_DATA sets
// the end flag. Errors are recorded on the owning connection and reported as false, and reset, run
// by the destructor too, returns the object to its unprepared state.
#define ZRN_SOURCE_FILE "zrn/sql/OciQuery"
#include "zrn/sql/Oci/OciQuery.h"

#include <vector>

namespace ZRN_NS {
namespace SQL {

// Sets ':' as the placeholder character and the Oracle lexis for the statement text.
OciQuery::OciQuery(OciConnection* conn) : Query(conn) {
    __placeholder = L':';
    __sqlLexis = zrnPlatform::kSqlOracle;
}

OciQuery::~OciQuery() {
    if (!reset())
        ZRN_DRIVER_TRACE_RESET_ERROR();
}

void OciQuery::__destroy() {
    delete this;
}

// clearMessage is passed on to setErrorHandle; __execute and __fetch pass false.
bool OciQuery::fail(sword status, int line, bool clearMessage) {
    conn()->setErrorHandle(eServerError, status, conn()->errorHandle(), clearMessage, ZRN_SOURCE_W, line);
    return false;
}

// The column objects point into __fieldsBuffer, so they are cleared before the buffer is freed.
void OciQuery::clearFields() {
    __fields.clear();
    __fieldCount = 0;
    delete[] __fieldsBuffer;
    __fieldsBuffer = nullptr;
}

// Also runs before each prepare. If releasing the statement fails, __stmt is kept and false is
// returned, with all the other state already cleared.
bool OciQuery::reset() {
    __eof = true;
    __affectedRows = -1;
    __stmtType = 0;
    __transEffect = stmtOther;
    clearFields();
    __params.clear();
    __paramCount = 0;
    if (__stmt) {
        sword rc = OCIStmtRelease(__stmt, conn()->errorHandle(), nullptr, 0, OCI_DEFAULT);
        if (rc != OCI_SUCCESS) {
            conn()->setErrorHandle(eServerError, rc, nullptr, true, ZRN_SOURCE_W, __LINE__);
            return false;
        }
        __stmt = nullptr;
    }
    return true;
}

// len is the byte length of sql. OCI_NTV_SYNTAX leaves the syntax to the server.
bool OciQuery::__prepare(const char* sql, size_t len, size_t paramCount) {
    if (!reset())
        return false;
    sword rc = OCIStmtPrepare2(conn()->svcHandle(), &__stmt, conn()->errorHandle(), (const OraText*)sql, (ub4)len,
                               nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (rc != OCI_SUCCESS) {
        // After a failed prepare there is no statement left for reset to release.
        __stmt = nullptr;
        return fail(rc, __LINE__);
    }
    ub4 size = 0;
    rc = OCIAttrGet(__stmt, OCI_HTYPE_STMT, &__stmtType, &size, OCI_ATTR_STMT_TYPE, conn()->errorHandle());
    if (rc != OCI_SUCCESS)
        return fail(rc, __LINE__);
    ZRN_ASSERT(size == sizeof(__stmtType));
    // The transaction effect is taken from the text and applied to the connection only after a
    // successful execute.
    __transEffect = OciConnection::transEffect(sql, len);
    if (paramCount != 0)
        return initParams(paramCount);
    return true;
}

// The server's count of bind markers must match the count the caller gives; each parameter then
// gets its 1-based position.
bool OciQuery::initParams(size_t _paramCount) {
    ZRN_ASSERT((__stmt != NULL) && (_paramCount > 0) && (Query::__paramCount == 0) && (__params.isEmpty()));
    ub4 bindCount = 0;
    ub4 size = 0;
    sword rc = OCIAttrGet(__stmt, OCI_HTYPE_STMT, &bindCount, &size, OCI_ATTR_BIND_COUNT, conn()->errorHandle());
    if (rc != OCI_SUCCESS)
        return fail(rc, __LINE__);
    ZRN_ASSERT(size == sizeof(bindCount));
    if (!sameMarkerCount(conn(), bindCount, _paramCount, ZRN_SOURCE_W, __LINE__))
        return false;
    if (!__params.create(_paramCount)) {
        conn()->setErrorHandle(eOutOfMemory, 0, nullptr, true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __paramCount = _paramCount;
    for (size_t i = 0; i < _paramCount; ++i)
        if (!__params[i].init(this, (unsigned)i + 1))
            return false;
    return true;
}

bool OciQuery::initFields() {
    // A SELECT run again without a new prepare keeps its columns, which the caller may hold: they
    // are checked against the new description and reused.
    if (!__fields.isEmpty())
        return sameFields();
    ZRN_ASSERT((__stmt != NULL) && (Query::__fieldCount == 0) && (__fields.isEmpty()) && (__fieldsBuffer == NULL));
    OCIError* err = conn()->errorHandle();
    ub4 fieldCount = 0;
    ub4 size = 0;
    sword rc = OCIAttrGet(__stmt, OCI_HTYPE_STMT, &fieldCount, &size, OCI_ATTR_PARAM_COUNT, err);
    if (rc != OCI_SUCCESS)
        return fail(rc, __LINE__);
    ZRN_ASSERT(size == sizeof(fieldCount));

    // Each column gets a slot in one buffer: the running offset is aligned by __TYPE_ALIGN for the
    // column's type and then advanced by the slot's size.
    struct Slot {
        ub2 type;
        size_t offset, size;
    };
    std::vector<Slot> slots(fieldCount);
    size_t offset = 0;
    for (ub4 p = 1; p <= fieldCount; ++p) {
        void* param = nullptr;
        rc = OCIParamGet(__stmt, OCI_HTYPE_STMT, err, &param, p);
        if (rc != OCI_SUCCESS)
            return fail(rc, __LINE__);
        ub2 sqlt = 0;
        rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &sqlt, &size, OCI_ATTR_DATA_TYPE, err);
        if (rc != OCI_SUCCESS)
            return fail(rc, __LINE__);
        ZRN_ASSERT(size == sizeof(sqlt));
        ub2 dataSize = 0;  // a 2-byte attribute in the client's header
        rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &dataSize, &size, OCI_ATTR_DATA_SIZE, err);
        if (rc != OCI_SUCCESS)
            return fail(rc, __LINE__);
        ZRN_ASSERT(size == sizeof(dataSize));
        Slot& s = slots[p - 1];
        s.type = sqlt;
        s.size = OciData::__TYPE_SIZE(sqlt, dataSize);
        s.offset = OciData::__TYPE_ALIGN(offset, sqlt);
        offset = s.offset + s.size;
    }
    // The buffer is zero-filled and at least one byte long, so a statement without columns still
    // gets a valid pointer.
    __fieldsBuffer = driverAlloc([offset] { return ZRN_NEW char[offset == 0 ? 1 : offset](); });
    if (!__fieldsBuffer) {
        conn()->setErrorHandle(eOutOfMemory, 0, nullptr, true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    if (!__fields.create(fieldCount)) {
        conn()->setErrorHandle(eOutOfMemory, 0, nullptr, true, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __fieldCount = fieldCount;
    for (ub4 p = 1; p <= fieldCount; ++p) {
        const Slot& s = slots[p - 1];
        if (!__fields[p - 1].init(this, p, s.type, __fieldsBuffer + s.offset, (unsigned short)s.size))
            return false;
    }
    return true;
}

// Compares the current description with the kept columns by count, column type and slot size. Any
// difference fails with a message asking for a new prepare, because the existing slots are laid
// out for the old columns.
bool OciQuery::sameFields() {
    OCIError* err = conn()->errorHandle();
    ub4 fieldCount = 0;
    ub4 size = 0;
    sword rc = OCIAttrGet(__stmt, OCI_HTYPE_STMT, &fieldCount, &size, OCI_ATTR_PARAM_COUNT, err);
    if (rc != OCI_SUCCESS)
        return fail(rc, __LINE__);
    bool same = fieldCount == __fields.size();
    for (ub4 p = 1; same && p <= fieldCount; ++p) {
        void* param = nullptr;
        ub2 sqlt = 0;
        ub2 dataSize = 0;
        if ((rc = OCIParamGet(__stmt, OCI_HTYPE_STMT, err, &param, p)) != OCI_SUCCESS ||
            (rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &sqlt, &size, OCI_ATTR_DATA_TYPE, err)) != OCI_SUCCESS ||
            (rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &dataSize, &size, OCI_ATTR_DATA_SIZE, err)) != OCI_SUCCESS)
            return fail(rc, __LINE__);
        const OciField& f = __fields[p - 1];
        same = f.columnType() == sqlt && f.slotSize() == OciData::__TYPE_SIZE(sqlt, dataSize);
    }
    if (!same) {
        conn()->setErrorMessage(ByteString("the columns of the statement changed since it was prepared; prepare it "
                                           "again", (size_t)-1),
                                ZRN_SOURCE_W, __LINE__);
        return false;
    }
    return true;
}

// Every parameter is bound again before each run, so values set since the last run are the ones
// taken.
bool OciQuery::__execute() {
    for (size_t i = 0; i < __params.size(); ++i)
        if (!__params[i].doBind())
            return false;
    bool select = __stmtType == OCI_STMT_SELECT;
    // A SELECT runs with zero iterations, so no row is fetched yet; any other statement runs once.
    sword rc = OCIStmtExecute(conn()->svcHandle(), __stmt, conn()->errorHandle(), select ? 0 : 1, 0, nullptr,
                              nullptr, OCI_DEFAULT);
    if (rc != OCI_SUCCESS)
        return fail(rc, __LINE__, false);
    // A COMMIT, ROLLBACK or SET TRANSACTION run as a query ends or begins the transaction as on the
    // connection.
    conn()->noteTransEffect(__transEffect);
    if (select) {
        if (!initFields())
            return false;
        __eof = false;
    }
    // Parameter follow-up, such as LOB writes and output values, comes after the run and, for a
    // SELECT, after the columns are described.
    for (size_t i = 0; i < __params.size(); ++i)
        if (!__params[i].onAfterExecute())
            return false;
    // Only UPDATE, DELETE and INSERT read a row count; for any other statement __affectedRows
    // stays at the -1 set by reset.
    if (__stmtType == OCI_STMT_UPDATE || __stmtType == OCI_STMT_DELETE || __stmtType == OCI_STMT_INSERT) {
        ub8 rowCount = 0;
        ub4 size = 0;
        rc = OCIAttrGet(__stmt, OCI_HTYPE_STMT, &rowCount, &size, OCI_ATTR_UB8_ROW_COUNT, conn()->errorHandle());
        if (rc != OCI_SUCCESS)
            return fail(rc, __LINE__);
        ZRN_ASSERT(size == sizeof(rowCount));
        __affectedRows = (int64_t)rowCount;
    }
    return true;
}

// Fetches one row into the column slots. A fetch with OCI_SUCCESS_WITH_INFO passes only if each
// column's return code is 0 or 1405.
bool OciQuery::__fetch() {
    ZRN_ASSERT(!Query::__eof);
    sword rc = OCIStmtFetch2(__stmt, conn()->errorHandle(), 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO) {
        for (size_t i = 0; i < __fields.size(); ++i) {
            // A row fetched only in part: a column the client had to cut fails the fetch.
            if (rc == OCI_SUCCESS_WITH_INFO && __fields[i].returnCode() != 0 && __fields[i].returnCode() != 1405)
                return fail(OCI_ERROR, __LINE__);
            if (!__fields[i].onAfterFetch())
                return false;
        }
        return true;
    }
    // The end of the data is not an error: __eof is set and true is returned without a new row.
    if (rc == OCI_NO_DATA) {
        __eof = true;
        return true;
    }
    return fail(rc, __LINE__, false);
}

ZRN_DRIVER_QUERY_ITEMS(OciQuery)

}  // namespace SQL
}  // namespace ZRN_NS
