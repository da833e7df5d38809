// A parameter of an ODBCQuery: converts values into its descriptor record and binds them.
#pragma once

#include "zrn/sql/ODBC/ODBCData.h"

namespace ZRN_NS {
namespace SQL {

class ODBCParam : public Param, public ODBCData {
public:
    ODBCParam() : Param(nullptr) {}

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override { return __TYPE_NAME(__item->sqlType); }
    Query* query() const override { return __queryHandle; }
    void setNull() override;

    DataType init(ODBCQuery* query, ODBCItem* item);
    bool bind();
    bool putData();
    // After an execution: the next one sends NULL unless a value is set again.
    void clearValue() { __value = nullptr; }

protected:
    bool __setData(void* data, size_t size, DataType valType, DataType sqlType) override;
    bool __setOutputType(DataType sqlType) override;
    bool __getDataSize(size_t* size, bool maxSize) override { return ODBCData::getDataSize(size, maxSize); }
    bool __getData(void* buf, size_t* size, DataType bufType) override { return ODBCData::getData(buf, size, bufType); }

private:
    template <class T>
    bool setWhole(const void* data, size_t size);
    bool setBytes(DataType sqlType);
    // Keeps what was set, to bind it.
    bool keep(void* data, size_t size, DataType valType, DataType sqlType);
    bool isStream() const { return __valueType == typeInputStream; }
    bool isBytes() const { return __valueType == typeText || __valueType == typeBinary; }

    void* __value = nullptr;
    size_t __valueLength = 0;
    DataType __valueType = typeUnknown;
    DataType __outputType = typeUnknown;
    ByteString __text;  // a value sent as text of its own (an interval with years and days)
};

}  // namespace SQL
}  // namespace ZRN_NS
