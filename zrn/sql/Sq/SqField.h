// One result column of an executed SqQuery; converts the stored value of the current row.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Sq/SqClient.h"

namespace ZRN_NS {
namespace SQL {

class SqQuery;
class SqConnection;

class SqField final : public Field {
public:
    SqField() : Field(nullptr) { __keepsCalendarText = true; }
    ~SqField() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override { return __declType.data(); }

    bool init(SqQuery* query, int index);

    SqQuery* query() const;
    SqConnection* conn() const;

    // Reads the column's value in the statement's current row, numbered row.
    void load(sqlite3_stmt* stmt, uint64_t row);

protected:
    bool __getDataSize(size_t* size, bool maxSize) override;
    bool __getData(void* buf, size_t* size, DataType bufType) override;

private:
    bool getInteger(void* buf, size_t* size);
    bool getUInteger(void* buf, size_t* size);
    bool getFloat(void* buf, size_t* size);
    // A date, time or time stamp read as SQLite's functions read it, into a record of wanted bytes.
    bool getCalendar(void* buf, size_t* size, DataType bufType, size_t wanted);
    bool getDate(void* buf, size_t* size);
    bool getTime(void* buf, size_t* size);
    bool getTimeStamp(void* buf, size_t* size);
    bool getInterval(void* buf, size_t* size);
    bool getNumeric(void* buf, size_t* size);
    bool getBytes(void* buf, size_t* size);
    bool writeTo(void* buf, size_t* size);

    // The value of the current row as the library stores it. Read once per row, for all columns
    // under one hold of the connection's lock: every library call takes that lock, and a NULL
    // test, a size and a read of one value would otherwise ask for it up to six times.
    struct Stored {
        uint64_t row = 0;  // the query's row number when read; 0 never matches
        int kind = SQLITE_NULL;
        sqlite3_int64 integer = 0;
        double real = 0;
        const char* bytes = nullptr;  // TEXT and BLOB; the library's, valid until the row changes
        size_t length = 0;
    };
    const Stored& stored();

    // The stored value as a time stamp; false after recording why.
    bool decodeStored(TimeStamp& ts);
    // The stored value as bytes (numbers as their decimal text); false for BLOB unless allowed.
    bool storedBytes(ByteString& holder, const char*& data, size_t& n, bool blobAllowed);
    bool fail(Error code, int line);

    int __index = -1;
    String __declType;
    size_t __maxSize = 0;
    Stored __stored;
};

}  // namespace SQL
}  // namespace ZRN_NS
