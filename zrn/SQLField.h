// The application-side view of one result column (and, through SQLParam, of one parameter):
// description, typed getters and conversions to the library's value types.
#pragma once

#include "zrn/String.h"
#include "zrn/Object.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLTypes.h"

namespace ZRN_NS {

namespace SQL {
class Field;
}
class SQLQuery;
class SQLFields;
class SQLParams;
class OutputStream;
class Date;
class Time;
class DateTime;
class Interval;
}  // namespace ZRN_NS
struct tm;
namespace ZRN_NS {

class ZRN_EXPORT SQLField : public Object {
    friend class SQLFields;
    friend class SQLParams;

public:
    SQLField(const SQLField& other) = default;
    SQLField& operator=(const SQLField& other) = default;
    virtual ~SQLField() = default;

    SQL::Field* handle() const { return __handle; }
    SQLQuery* query() const { return __query; }
    const String& name() const;
    SQL::DataType dataType() const;
    const wchar_t* dataTypeName() const;
    const wchar_t* serverDataTypeName() const;
    short precision() const;
    short scale() const;

    // Asked for every value: release builds test here, without a call into the library.
    bool isNull() {
#ifdef ZRN_DEBUG
        return checkedIsNull();
#else
        size_t size = (size_t)-1;
        if (!__handle->getNull(&size))
            throwDriverFailure();
        return size == (size_t)-1;
#endif
    }
    size_t getDataSize(bool max);
    size_t dataSize() { return getDataSize(false); }
    size_t dataSizeMax() { return getDataSize(true); }
    void getData(void* buf, size_t* size, SQL::DataType bufType);

    void getValue(int8_t& out);
    void getValue(uint8_t& out);
    void getValue(int16_t& out);
    void getValue(uint16_t& out);
    void getValue(int32_t& out);
    void getValue(uint32_t& out);
    void getValue(int64_t& out);
    void getValue(uint64_t& out);
    void getValue(float& out);
    void getValue(double& out);
    void getValue(SQL::Date& out);
    void getValue(SQL::Time& out);
    void getValue(SQL::TimeStamp& out);
    void getValue(SQL::Interval& out);
    void getValue(ByteString& out, SQL::DataType bufType);
    void getValue(String& out);
    void getValue(OutputStream& out, size_t size);

    bool asBoolean();
    int asInt32();
    int asInteger() { return asInt32(); }
    int64_t asInt64();
    float asSingle();
    double asDouble();
    Date asDate();
    Time asTime();
    DateTime asDateTime();
    Interval asInterval();
    String asString();
    String asStringF(const wchar_t* format);

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    SQLField() : __handle(nullptr), __query(nullptr) {}

    SQL::Field* __handle;  // owned by the driver query
    SQLQuery* __query;     // not owned

private:
    bool checkedIsNull();
    // A driver refusal as an SQLException for this field, without cause.
    [[noreturn]] void throwDriverFailure();
    static String formatTm(const struct tm& tm, const wchar_t* format);
    // getData for the getters of this class, inline (and so hidden), so that reading a value takes
    // no call through the library's exported symbols.
    inline void readData(void* buf, size_t* size, SQL::DataType bufType);
};

}  // namespace ZRN_NS
