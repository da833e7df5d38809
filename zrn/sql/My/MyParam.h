// One '?' parameter of a MyQuery: fills its bind record from the value the core hands over.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/My/MyClient.h"

namespace ZRN_NS {
class InputStream;
namespace SQL {

class MyQuery;
class MyConnection;

class MyParam : public Param {
public:
    MyParam() : Param(nullptr) {}
    ~MyParam() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;
    void setNull() override;

    bool init(MyQuery* query, int index, MYSQL_BIND* bind);
    // Sends a stream value as long data; called after binding, before the statement runs.
    bool sendLongData();
    // After every execution the value is NULL again.
    void onAfterExecute();

    MyQuery* query() const;
    MyConnection* conn() const;

protected:
    bool __setData(void* data, size_t size, DataType valType, DataType sqlType) override;

private:
    bool fail(Error code, int line);
    void bindValue(enum_field_types type, void* buffer, unsigned long length);
    MYSQL_TIME& timeArea() { return __area.time; }

    int __index = 0;
    MYSQL_BIND* __bind = nullptr;
    union {
        MYSQL_TIME time;
        int32_t i32;
        int64_t i64;
        float f32;
        double f64;
    } __area = {};
    InputStream* __stream = nullptr;
    size_t __streamSize = 0;
};

}  // namespace SQL
}  // namespace ZRN_NS
