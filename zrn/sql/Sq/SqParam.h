// One parameter of an SqQuery: holds a value from the application until the statement runs.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Sq/SqClient.h"

#include <memory>

namespace ZRN_NS {
namespace SQL {

class SqQuery;
class SqConnection;

class SqParam final : public Param {
public:
    SqParam() : Param(nullptr) {}
    ~SqParam() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;
    void setNull() override {
        __kind = SQLITE_NULL;
        __dataType = typeUnknown;
    }

    bool init(SqQuery* query, int index, const char* name);
    bool onBeforeExecute(bool yieldsRows);  // binds the value
    bool onAfterExecute() {  // the value becomes NULL
        setNull();
        return true;
    }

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
    bool setOwnText(size_t len);
    bool failSize(int line);
    // Room for n bytes in the bound copy; false after recording eOutOfMemory.
    bool reserveBound(size_t n);

    int __index = -1;
    ByteString __paramName;
    int __kind = SQLITE_NULL;
    sqlite3_int64 __int = 0;
    double __float = 0;
    const char* __bytes = nullptr;
    size_t __bytesLen = 0;
    ByteString __own;  // stream contents the parameter read itself
    char __text[128];  // date, time and interval texts the parameter made
    // For a statement that yields rows: the copy of the bytes bound at the last execution, which
    // the library reads without copying them (SQLITE_STATIC) until the next one.
    std::unique_ptr<char[]> __bound;
    size_t __boundSize = 0;
};

}  // namespace SQL
}  // namespace ZRN_NS
