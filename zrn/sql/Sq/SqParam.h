// One parameter of an SqQuery: holds a value from the application until the statement runs.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Sq/SqClient.h"

namespace ZRN_NS {
namespace SQL {

class SqQuery;
class SqConnection;

class SqParam : public Param {
public:
    SqParam() : Param(nullptr) {}
    ~SqParam() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;
    void setNull() override;

    bool init(SqQuery* query, int index, const char* name);
    bool onBeforeExecute();  // binds the value
    bool onAfterExecute();   // the value becomes NULL

    SqQuery* query() const;
    SqConnection* conn() const;

protected:
    bool __setData(void* data, size_t size, DataType valType, DataType sqlType) override;

private:
    bool setInteger(const void* data, size_t size);
    bool setUInteger(const void* data, size_t size);
    bool setFloat(const void* data, size_t size);
    bool setDate(const void* data, size_t size);
    bool setTime(const void* data, size_t size);
    bool setTimeStamp(const void* data, size_t size);
    bool setInterval(const void* data, size_t size);
    bool setBytes(void* data, size_t size, DataType valType, DataType sqlType);
    bool setOwnText(const char* text, size_t len);
    bool failSize(int line);

    int __index = -1;
    ByteString __paramName;
    int __kind = SQLITE_NULL;
    sqlite3_int64 __int = 0;
    double __float = 0;
    const char* __bytes = nullptr;
    size_t __bytesLen = 0;
    ByteString __own;  // bytes the parameter made itself
};

}  // namespace SQL
}  // namespace ZRN_NS
