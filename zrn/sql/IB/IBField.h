// One result column of an IBQuery, bound to one variable of the query's output descriptor.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/IB/IBClient.h"

namespace ZRN_NS {
namespace SQL {

class IBQuery;
class IBConnection;

// The server's name of a described type (shared with the parameters).
const wchar_t* ibTypeName(int sqltype, int sqlscale, int sqlsubtype);

class IBField : public Field {
public:
    IBField() : Field(nullptr) {}

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;

    bool init(Query* query, XSQLVAR* sqlvar);
    bool onAfterFetch();
    bool getBlobInfo(isc_blob_handle* handle, char item, size_t* out);

    IBConnection* conn() const;

    bool getInteger(void* buf, size_t* size);
    bool getUInteger(void* buf, size_t* size);
    bool getFloat(void* buf, size_t* size);
    bool getDate(void* buf, size_t* size);
    bool getTime(void* buf, size_t* size);
    bool getTimeStamp(void* buf, size_t* size);
    bool getDecimal(void* buf, size_t* size);
    bool getBytes(void* buf, size_t* size);
    bool writeTo(void* buf, size_t* size);

protected:
    bool __getDataSize(size_t* size, bool maxSize) override;
    bool __getData(void* buf, size_t* size, DataType bufType) override;

private:
    bool getScaledInteger(void* buf, size_t* size, bool isUnsigned);
    bool getBytesFromBlob(void* buf, size_t* size);
    bool writeToFromBlob(void* stream, size_t* size);
    bool openBlob(IBBlob& blob, size_t* maxSegment);
    // Any date or time value as a time stamp (the date of a time is that of an empty tm).
    bool decodeTemporal(TimeStamp& ts) const;
    // The characters of a CHAR or VARCHAR value; false for other types.
    bool characters(const char*& data, size_t& n) const;
    // The raw value of a SMALLINT, INTEGER or BIGINT column.
    int64_t rawInteger() const;
    bool fail(Error code, int line);
    bool failClient(int line);

    XSQLVAR* __sqlvar = nullptr;
    short __nullIndicator = 0;
    size_t __maxSize = 0;
    size_t __valueLength = 0;
};

}  // namespace SQL
}  // namespace ZRN_NS
