// Values of the ODBC driver: the descriptor record of a parameter or result column, the type
// table, and the conversions shared by result columns and parameters.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/ODBC/ODBCClient.h"

#include <string>

namespace ZRN_NS {
namespace SQL {

class ODBCQuery;
class ODBCConnection;

// One parameter or column as described by the driver manager. The driver manager writes lengths
// and indicators into these records directly, so a block of them never moves once bound.
struct ODBCItem {
    uint16_t number;        // 1-based
    int16_t sqlType;
    uint64_t columnSize;    // characters for text, digits for numbers
    uint16_t precision;
    int16_t decimalDigits;
    int16_t nullable;
    int16_t cType;
    void* data;             // the item's place in the block's data area; NULL when unbound
    uint64_t bufferSize;    // bytes at data; for an unbound column the probed length (0 = not yet)
    int64_t length;         // length or indicator (SQL_NULL_DATA for NULL)
};

// Bytes of a bound time of day as text ("HH:MM:SS.fffffffff" and a terminator, with room to spare).
constexpr size_t kTimeTextSize = 32;

// Bytes of a date or time stamp bound as text ("YYYY-MM-DD HH:MM:SS.fffffffff+HH:MM" and a terminator,
// with room to spare); a longer text is read whole on its own.
constexpr size_t kCalendarTextSize = 48;

// t as "HH:MM:SS" with as many digits of its fraction as it needs; gives the length.
size_t formatTimeText(const Time& t, char* buf, size_t size);

class ODBCData {
public:
    virtual ~ODBCData() = default;

    virtual Query* query() const = 0;

    DataType init(ODBCItem* item);
    ODBCItem* item() const { return __item; }
    // A new row was fetched.
    void newRow() {
        __overflow.clear();
        __overflowRead = false;
    }

    static const wchar_t* __TYPE_NAME(int sqlType);
    static size_t __TYPE_SIZE(int sqlType, uint64_t columnSize);
    static size_t __TYPE_ALIGN(size_t offset, int sqlType);

    bool getDataSize(size_t* size, bool maxSize);
    bool getData(void* buf, size_t* size, DataType bufType);

protected:
    ODBCQuery* odbcQuery() const;
    ODBCConnection* conn() const;
    SQLHSTMT stmt() const;
    bool fail(Error code, int line);
    bool failSize(size_t* size, size_t wanted, int line);
    bool failHandle(SQLRETURN rc, int line);

    // Integer reads, signed (T = int64_t) or unsigned (uint64_t).
    template <class T>
    bool getWhole(void* buf, size_t* size);
    bool getInteger(void* buf, size_t* size);
    bool getUInteger(void* buf, size_t* size);
    bool getFloat(void* buf, size_t* size);
    bool getDate(void* buf, size_t* size);
    bool getTime(void* buf, size_t* size);
    bool getTimeStamp(void* buf, size_t* size);
    bool getInterval(void* buf, size_t* size);
    // A date, time or time stamp read from its text by __calendarText, into a record of wanted bytes.
    bool getCalendar(void* buf, size_t* size, DataType bufType, size_t wanted);
    bool getBytes(void* buf, size_t* size);
    bool writeTo(void* buf, size_t* size);
    // Reads a column that is not bound: the length of this row's value, once per row.
    bool probe();
    // What the bound buffer holds of a value (its terminator not counted).
    size_t heldBytes() const;
    // Reads a bound value that is longer than its buffer whole, once per row, into __overflow.
    bool readOverflow();
    // The numeric text of a bound NUMERIC/DECIMAL item.
    bool numericText(const char*& text);

    ODBCItem* __item = nullptr;
    size_t __maxSize = 0;
    // A MariaDB TIME read as its text: a span of -838 to 838 hours, given as a day-to-second interval.
    bool __timeSpan = false;
    // The reader of a date, time or time stamp bound as its text (the SQLite ODBC driver's, psqlODBC's
    // dates): the native driver's own; NULL for a value bound as a record.
    Error (*__calendarText)(const char* text, size_t n, TimeStamp& ts) = nullptr;
    std::string __overflow;
    bool __overflowRead = false;
};

// A result column of an executed ODBCQuery.
class ODBCField : public Field, public ODBCData {
public:
    ODBCField() : Field(nullptr) {}

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override { return __TYPE_NAME(__item->sqlType); }
    Query* query() const override { return __queryHandle; }

    void init(ODBCQuery* query, ODBCItem* item, const String& name, DataType* type);

protected:
    bool __getDataSize(size_t* size, bool maxSize) override { return ODBCData::getDataSize(size, maxSize); }
    bool __getData(void* buf, size_t* size, DataType bufType) override { return ODBCData::getData(buf, size, bufType); }
};

}  // namespace SQL
}  // namespace ZRN_NS
