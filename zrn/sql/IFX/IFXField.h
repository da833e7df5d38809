// One result column of an IFXQuery, on one item of the query's output area.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/IFX/IFXClient.h"

namespace ZRN_NS {
namespace SQL {

class IFXQuery;
class IFXConnection;

// The name of a type code (shared with the parameters).
const wchar_t* __dataTypeName(int type);

// Decoders of the client's DATETIME and INTERVAL values. A DATETIME comes whole, its qualifier's
// missing fields as EXTEND to YEAR TO FRACTION fills them: those before its first field from the
// local clock, those after its last 1 (MONTH, DAY) or 0; false where that makes a day the month lacks.
bool decodeDateTime(const ifx::DTime& value, TimeStamp& ts);
Interval decodeInterval(const ifx::DTime& value);
// The text length of a decimal, as the client writes it with every significant digit.
size_t decimalTextLength(const ifx::Dec& dec);

class IFXField : public Field {
public:
    IFXField() : Field(nullptr) {}
    ~IFXField() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;

    bool init(Query* query, ifx::Item* item);
    bool onAfterFetch();

    IFXQuery* query() const;
    IFXConnection* conn() const;

    bool getInteger(void* buf, size_t* size);
    bool getUInteger(void* buf, size_t* size);
    bool getFloat(void* buf, size_t* size);
    bool getDate(void* buf, size_t* size);
    bool getTime(void* buf, size_t* size);
    bool getTimeStamp(void* buf, size_t* size);
    bool getInterval(void* buf, size_t* size);
    bool getNumeric(void* buf, size_t* size);
    bool getBytes(void* buf, size_t* size);
    bool writeTo(void* buf, size_t* size);

protected:
    bool __getDataSize(size_t* size, bool maxSize) override;
    bool __getData(void* buf, size_t* size, DataType bufType) override;

private:
    int type() const { return __item->type & 0xff; }
    ifx::Locator* locator() const { return reinterpret_cast<ifx::Locator*>(__item->data); }
    // The bytes a text or binary reading takes, with their count.
    bool valueBytes(const char*& data, size_t& n) const;
    bool getIntegerAs(void* buf, size_t* size, bool isUnsigned);
    bool fail(Error code, int line);
    bool failCode(int32_t code, int line);

    ifx::Item* __item = nullptr;
    int16_t __nullIndicator = -1;
    size_t __maxSize = 0;
    size_t __currentLength = 0;
};

}  // namespace SQL
}  // namespace ZRN_NS
