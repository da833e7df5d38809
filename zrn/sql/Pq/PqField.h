// One result column of an executed PqQuery; converts the text of the current row's value.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Pq/PqClient.h"

#include <string>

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

    // Whether the values of a type may arrive in the binary format, read as the same values as their
    // text: bytea as its bytes (half the size of its hex text), the text types, the integers.
    static bool readsBinary(int oid);
    // The values of the rows to come arrive in the binary format (a type readsBinary takes) or as text.
    void setBinary(bool binary);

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
    // The current value as the server's text of it.
    void value(const char*& data, size_t& length);
    // The bytes of a bytea that arrived in the binary format; false for any other value.
    bool rawBytes(const char*& data, size_t& length);
    bool hasValue() const;
    bool fail(Error code, int line);

    int __index = -1;
    int __oid = -1;
    int __size = 0;
    int __format = 0;
    size_t __maxSize = 0;
    bool __binary = false;
    std::string __text;  // the hex text made of a binary bytea
    char __number[24];   // the decimal text made of a binary integer
};

}  // namespace SQL
}  // namespace ZRN_NS
