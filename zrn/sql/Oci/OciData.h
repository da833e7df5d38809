// One value as the Oracle client delivers it, shared by result columns and parameters, and the
// per-type tables of names, slot sizes and alignments.
#pragma once

#include "zrn/BytesOutputStream.h"
#include "zrn/InputStream.h"
#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Oci/OciClient.h"

namespace ZRN_NS {
namespace SQL {

class OciConnection;

class OciData {
public:
    OciData() = default;
    OciData(const OciData&) = delete;
    OciData& operator=(const OciData&) = delete;
    ~OciData();

    virtual Query* query() const = 0;
    OciConnection* conn() const;

    static const wchar_t* __TYPE_NAME(unsigned type);
    static size_t __TYPE_SIZE(unsigned type, size_t describedSize);
    static size_t __TYPE_ALIGN(size_t offset, unsigned type);
    static size_t __MIN(size_t a, size_t b) { return a < b ? a : b; }
    static int __ABS(int16_t v) { return v < 0 ? -v : v; }
    static constexpr size_t __DYNAMIC_BUFFER_SIZE = 1024;

    bool getDataSize(size_t* size, bool maxSize);
    bool getData(void* buf, size_t* size, DataType bufType);
    bool onAfterFetch();

protected:
    // The descriptor the value slot holds (when __descType is not 0).
    virtual void* descriptor() const = 0;

    bool fail(Error code, int line);
    bool failSize(size_t* size, size_t wanted, int line);
    bool failClient(sword status, int line, bool withHandle = true);

    bool getInteger(void* buf, size_t* size, bool isSigned);
    bool getFloat(void* buf, size_t* size);
    bool getTimeStamp(TimeStamp& ts);
    bool getInterval(Interval& iv);
    bool getNumericText(void* buf, size_t* size);
    bool getBytes(void* buf, size_t* size);
    bool writeTo(void* buf, size_t* size);
    bool getBytesFromLob(void* buf, size_t* size);
    bool writeToFromLob(OutputStream* out, size_t* size);
    // Reads the LOB from its start in reads of at most step bytes, each into place(done) and then
    // handed to take(bytes, n); opens and closes a file locator around it.
    template <class Place, class Take>
    bool readLob(size_t* size, size_t step, Place place, Take take);
    bool isByteType() const;
    bool isLobType() const;
    // Appends the piece the client left at __valuePtr to __bytesOutput (created on demand).
    bool keepPiece();

    uint32_t __position = 0;
    uint32_t __dynamicMode = 0;
    uint32_t __descType = 0;
    void* __valuePtr = nullptr;
    uint32_t __valueSize = 0;
    uint16_t __valueType = SQLT_CHR;
    int16_t __indicator = -1;
    uint16_t __actualLength = 0;
    uint16_t __returnCode = 0;
    uint32_t __pieceLength = 0;
    BytesOutputStream* __bytesOutput = nullptr;
    uint64_t __dataSize = 0;
    uint64_t __maxSize = 0;
};

class OciQuery;

// A result column of an executed OciQuery; its value slot lies in the query's row buffer.
class OciField : public Field, public OciData {
public:
    OciField() : Field(nullptr) {}
    ~OciField() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override { return __TYPE_NAME(__columnType); }
    Query* query() const override { return __queryHandle; }

    bool init(Query* _queryHandle, unsigned position, unsigned short type, void* slot, unsigned short slotSize);
    uint16_t returnCode() const { return __returnCode; }
    uint16_t columnType() const { return __columnType; }
    size_t slotSize() const { return __slotSize; }
    const String& fieldName() const { return __name; }

    static sb4 defineCallback(void* context, OCIDefine* define, ub4 iteration, void** bufpp, ub4** alenpp,
                              ub1* piecep, void** indpp, ub2** rcodepp);

protected:
    bool __getDataSize(size_t* size, bool maxSize) override { return OciData::getDataSize(size, maxSize); }
    bool __getData(void* buf, size_t* size, DataType bufType) override { return OciData::getData(buf, size, bufType); }
    void* descriptor() const override { return *static_cast<void**>(__valuePtr); }

private:
    sb4 defineCallback(OCIDefine* define, ub4 iteration, void** bufpp, ub4** alenpp, ub1* piecep, void** indpp,
                       ub2** rcodepp);

    uint16_t __columnType = 0;
    size_t __slotSize = 0;
};

// A bind parameter of an OciQuery, bound with data at execute.
class OciParam : public Param, public OciData {
public:
    OciParam() : Param(nullptr) { memset(&__data, 0, sizeof __data); }
    ~OciParam() override;

    const std::type_info& typeInfo() const override { return typeid(*this); }
    const wchar_t* serverDataTypeName() const override { return __TYPE_NAME(__valueType); }
    Query* query() const override { return __queryHandle; }
    void setNull() override;

    bool init(Query* _queryHandle, unsigned position);
    bool doBind();
    bool onAfterExecute();

    static sb4 inbindCallback(void* context, OCIBind* bind, ub4 iteration, ub4 index, void** bufpp, ub4* alenp,
                              ub1* piecep, void** indpp);
    static sb4 outbindCallback(void* context, OCIBind* bind, ub4 iteration, ub4 index, void** bufpp, ub4** alenpp,
                               ub1* piecep, void** indpp, ub2** rcodepp);

protected:
    bool __setData(void* data, size_t size, DataType valType, DataType sqlType) override;
    bool __setOutputType(DataType sqlType) override;
    bool __getDataSize(size_t* size, bool maxSize) override { return OciData::getDataSize(size, maxSize); }
    bool __getData(void* buf, size_t* size, DataType bufType) override { return OciData::getData(buf, size, bufType); }
    void* descriptor() const override { return __data.desc; }

private:
    bool setTimeStamp(const TimeStamp* ts, size_t size, DataType sqlType);
    bool setInterval(const Interval* iv, size_t size, DataType sqlType);
    bool setNumber(sword rc);
    // Allocates the descriptor of a kind when none is held.
    bool holdDescriptor(uint32_t type);
    bool writeLob();
    sb4 inbindCallback(void** bufpp, ub4* alenp, ub1* piecep, void** indpp);
    sb4 outbindCallback(void** bufpp, ub4** alenpp, ub1* piecep, void** indpp, ub2** rcodepp);

    union {
        unsigned char bytes[24];
        OCINumber number;
        OCIDate date;
        void* desc;
    } __data;
    char* __buffer = nullptr;
    int16_t __bindIndicator = -1;
    InputStream* __inputStream = nullptr;
    const void* __lobData = nullptr;
    bool __streamToEnd = false;  // an input stream of unknown size: sent until it ends
};

}  // namespace SQL
}  // namespace ZRN_NS
