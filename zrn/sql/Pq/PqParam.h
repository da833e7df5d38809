// One parameter of a prepared PqQuery: converts the application's value into what the server's
// inferred type takes and stores it in the query's parameter block.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Pq/PqClient.h"

namespace ZRN_NS {
namespace SQL {

class PqQuery;
class PqConnection;

class PqParam : public Param {
public:
    PqParam() : Param(nullptr) {}
    ~PqParam() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;
    void setNull() override;

    bool init(PqQuery* query, int index, const PGresult* res);
    // After an execution (the query has emptied the block entry): no value is left.
    void clearValue();

    PqQuery* query() const;
    PqConnection* conn() const;

protected:
    bool __setData(void* data, size_t size, DataType valType, DataType sqlType) override;

private:
    bool setInteger(const void* data, size_t size);
    bool setUInteger(const void* data, size_t size);
    bool setFloat(const void* data, size_t size);
    // One integer for the parameter's type; the value is signed unless isUnsigned.
    bool storeInteger(uint64_t bits, bool isUnsigned);
    bool setDate(const void* data, size_t size);
    bool setTime(const void* data, size_t size);
    bool setTimeStamp(const void* data, size_t size);
    bool setInterval(const void* data, size_t size);
    bool setBytes(void* data, size_t size, DataType valType, DataType sqlType);
    // The value in network byte order, n bytes, sent in binary format.
    bool storeBinary(uint64_t bits, size_t n);
    // A text the parameter made, sent in text format when the type takes it.
    bool storeText(const ByteString& text, const int* accepted);
    // A date or time text written into __text up to end, sent in text format when the type takes it.
    bool storeCalendar(char* end, const int* accepted);
    // Whether the parameter's type is in the list (ended by 0).
    bool takes(const int* accepted) const;
    bool fail(Error code, int line);

    int __index = -1;
    int __oid = -1;
    unsigned char __value[8] = {};
    char __text[64];  // a date or time text (42 characters at most)
    ByteString __own;
};

}  // namespace SQL
}  // namespace ZRN_NS
