// One result column of an executed PqQuery; converts the text of the current row's value.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Pq/PqClient.h"

namespace ZRN_NS {
namespace SQL {

class PqQuery;
class PqConnection;

class PqField : public Field {
public:
    PqField() : Field(nullptr) { __keepsCalendarText = true; }
    ~PqField() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;

    bool init(PqQuery* query, int index, const PGresult* res);

    PqQuery* query() const;
    PqConnection* conn() const;

protected:
    bool __getDataSize(size_t* size, bool maxSize) override;
    bool __getData(void* buf, size_t* size, DataType bufType) override;

private:
    enum Want { wantSigned, wantUnsigned, wantFloat };
    // The current value as a number of the wanted kind; false after recording why.
    bool readNumber(Want want, int64_t& i, uint64_t& u, double& d);

    bool getInteger(void* buf, size_t* size);
    bool getUInteger(void* buf, size_t* size);
    bool getFloat(void* buf, size_t* size);
    bool decodeTimeStamp(void* buf, size_t* size, size_t wanted, TimeStamp& ts);
    bool getDate(void* buf, size_t* size);
    bool getTime(void* buf, size_t* size);
    bool getTimeStamp(void* buf, size_t* size);
    bool getInterval(void* buf, size_t* size);
    bool getNumeric(void* buf, size_t* size);
    bool getBytes(void* buf, size_t* size);
    bool writeTo(void* buf, size_t* size);
    void value(const char*& data, size_t& length);
    bool hasValue() const;
    bool fail(Error code, int line);

    int __index = -1;
    int __oid = -1;
    int __size = 0;
    int __format = 0;
    size_t __maxSize = 0;
};

}  // namespace SQL
}  // namespace ZRN_NS
