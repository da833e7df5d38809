// The application-side view of one statement parameter: setters that hand a value to the driver
// as a typed buffer (value type and SQL type).
#pragma once

#include "zrn/SQLField.h"

namespace ZRN_NS {

class InputStream;
class Decimal;

class ZRN_EXPORT SQLParam : public SQLField {
    friend class SQLParams;

public:
    SQLParam(const SQLParam& other) = default;
    SQLParam& operator=(const SQLParam& other) = default;

    void setNull();
    void setData(void* val, size_t size, SQL::DataType valType, SQL::DataType sqlType);
    void setOutputType(SQL::DataType type);

    void setValue(int8_t value);
    void setValue(uint8_t value);
    void setValue(int16_t value);
    void setValue(uint16_t value);
    void setValue(int32_t value);
    void setValue(uint32_t value);
    void setValue(int64_t value);
    void setValue(uint64_t value);
    void setValue(float value);
    void setValue(double value);
    void setValue(const Decimal& value);
    void setValue(const Date& value);
    void setValue(const Time& value, short tzoff);
    void setValue(const DateTime& value, short tzoff);
    void setValue(const Interval& value, SQL::DataType sqlType);
    void setValue(const String& value, SQL::DataType sqlType);
    void setValue(const wchar_t* text, size_t length, SQL::DataType sqlType);
    void setValue(const ByteString& value, SQL::DataType sqlType);
    void setValue(const char* bytes, size_t length, SQL::DataType sqlType);
    void setValue(InputStream& in, size_t size, SQL::DataType sqlType);

    // The bytes of the last text or byte value, kept for the driver.
    const ByteString& bytesValue() const { return __bytesValue; }

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    SQLParam() = default;

private:
    // setData for the setters of this class, inline (and so hidden), so that setting a value takes
    // no call through the library's exported symbols.
    inline void writeData(void* val, size_t size, SQL::DataType valType, SQL::DataType sqlType);
    // writeData where the name stands at several places: kept out of the inline path of the others.
    void writeEveryPlace(void* val, size_t size, SQL::DataType valType, SQL::DataType sqlType);

    ByteString __bytesValue;
    // The driver parameters of the same name's other places, which take every value too.
    SQL::Param* const* __others = nullptr;
    size_t __otherCount = 0;
};

}  // namespace ZRN_NS
