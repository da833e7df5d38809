// One '?' parameter of an IBQuery, bound to one variable of the query's input descriptor.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/IB/IBClient.h"

namespace ZRN_NS {
namespace SQL {

class IBConnection;

class IBParam : public Param {
public:
    IBParam() : Param(nullptr) {}
    ~IBParam() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;
    void setNull() override;

    bool init(Query* query, XSQLVAR* sqlvar);
    void onAfterExecute();
    bool cancelBlob();

    IBConnection* conn() const;

    bool setInteger(const void* data, size_t size);
    bool setUInteger(const void* data, size_t size);
    bool setFloat(const void* data, size_t size);
    bool setDate(const void* data, size_t size);
    // Whether the server described the parameter as a time or time stamp with zone.
    bool describedZoned() const;
    bool setTime(const void* data, size_t size);
    bool setTimeStamp(const void* data, size_t size);
    bool setBytesToBlob(const void* data, size_t size);
    bool setInputStreamToBlob(void* stream, size_t size);

protected:
    bool __setData(void* data, size_t size, DataType valueType, DataType sqlType) override;

private:
    // A blob of its own is held from its creation until the statement consumed it: only then is
    // the value area a blob id (other values sent to a BLOB parameter overwrite it).
    bool holdsBlob() const { return __nullIndicator == 0 && (__sqlvar->sqltype & ~1) == SQL_BLOB; }
    bool createBlob(IBBlob& blob);
    bool finishBlob(IBBlob& blob);
    void sendNull();
    void sendValue(short sqltype, short sqllen);
    bool fail(Error code, int line);

    XSQLVAR* __sqlvar = nullptr;
    short __nullIndicator = -1;
    short __describedType = 0;
    alignas(8) char __value[16] = {};
};

}  // namespace SQL
}  // namespace ZRN_NS
