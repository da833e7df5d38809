// One '?' parameter of an IFXQuery, on one item of the query's input area.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/IFX/IFXClient.h"

namespace ZRN_NS {
namespace SQL {

class IFXQuery;
class IFXConnection;

// Owned by its IFXQuery, which creates one per described input item in __prepare and calls
// onAfterExecute after each successful execution.
class IFXParam : public Param {
public:
    IFXParam() : Param(nullptr) {}

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override;
    void setNull() override;

    void init(Query* query, ifx::Item* item);
    // Must follow every execution: it reports a locator failure and clears the value back to NULL.
    bool onAfterExecute();

    IFXQuery* query() const;
    IFXConnection* conn() const;

    // The locator callbacks of a stream value.
    static int streamOpen(ifx::Locator* loc, int oflags, int bufsize);
    static int streamRead(ifx::Locator* loc, char* buf, int len);
    static int streamClose(ifx::Locator* loc);

protected:
    bool __setData(void* data, size_t size, DataType valueType, DataType sqlType) override;

private:
    bool setInteger(const void* data, size_t size);
    bool setUInteger(const void* data, size_t size);
    bool setFloat(const void* data, size_t size);
    bool setDate(const void* data, size_t size);
    bool setTime(const void* data, size_t size);
    bool setTimeStamp(const void* data, size_t size);
    bool setInterval(const void* data, size_t size, DataType sqlType);
    bool setDecimal(const void* data, size_t size);
    bool setBytes(void* data, size_t size, DataType sqlType);
    bool setStream(void* stream, size_t size, DataType sqlType);
    // A DATETIME or INTERVAL value from text under a qualifier.
    bool convertTime(const char* text, int qual, bool interval);
    // Rewrites the item's host type, length and data pointer; the described type and length stay
    // in the fields below.
    void send(int16_t hostType, int32_t length, char* data);
    bool fail(Error code, int line);
    bool failCode(int32_t code, int line);

    // The item's type and length as described, kept because send overwrites the item's own. An
    // INTERVAL's length holds its qualifier's first and last field.
    int16_t __describedType = 0;
    int32_t __describedLength = 0;
    ifx::Item* __item = nullptr;
    // The item's indicator points here: -1 sends NULL and 0 sends the value.
    int16_t __nullIndicator = -1;
    // Holds the host value of the last successful setter, one member at a time; bytes gives the
    // char* that send hands to the item.
    union {
        int32_t i32;
        int64_t i64;
        float f;
        double d;
        ifx::Dec dec;
        ifx::DTime dtime;
        ifx::Locator loc;
        char bytes[112];
    } __value = {};
};

}  // namespace SQL
}  // namespace ZRN_NS
