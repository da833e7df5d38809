// One result column of an executed MyQuery; reads the current row from the column's bind record.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/My/MyClient.h"

#include <vector>

namespace ZRN_NS {
namespace SQL {

class MyQuery;
class MyConnection;

// The server's name of a client type code (with its unsigned and binary flags).
const wchar_t* myTypeName(int type, unsigned flags);

class MyField : public Field {
public:
    MyField() : Field(nullptr) {}
    ~MyField() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;

    bool init(MyQuery* query, int index, MYSQL_FIELD* field, MYSQL_BIND* bind);
    // Before the same object is bound to the columns of a new execution of its statement.
    void detach() { __queryHandle = nullptr; }

    MyQuery* query() const;
    MyConnection* conn() const;

protected:
    bool __getDataSize(size_t* size, bool maxSize) override;
    bool __getData(void* buf, size_t* size, DataType bufType) override;

private:
    template <class V>
    bool getIntegral(void* buf, size_t* size);
    bool getInteger(void* buf, size_t* size);
    bool getUInteger(void* buf, size_t* size);
    bool getFloat(void* buf, size_t* size);
    bool getDate(void* buf, size_t* size);
    bool getTime(void* buf, size_t* size);
    bool getTimeStamp(void* buf, size_t* size);
    bool getInterval(void* buf, size_t* size);
    bool getBytes(void* buf, size_t* size);
    bool writeTo(void* buf, size_t* size);

    bool fail(Error code, int line);
    bool wrongSize(size_t needed, size_t* size, int line);
    bool isType(int type) const { return __field->type == (enum_field_types)type; }
    size_t fetchedLength() const { return *__bind->length; }
    // Reads part of the value through the client; false after recording the client's failure.
    bool fetchColumn(void* buf, size_t bufLen, size_t offset);
    // The decimal text of the value, terminated.
    bool decimalText(char* text, size_t cap);
    const MYSQL_TIME& timeValue() const { return *static_cast<const MYSQL_TIME*>(__bind->buffer); }

    int __index = 0;
    MYSQL_FIELD* __field = nullptr;
    MYSQL_BIND* __bind = nullptr;
    size_t __columnSize = 0;
};

}  // namespace SQL
}  // namespace ZRN_NS
