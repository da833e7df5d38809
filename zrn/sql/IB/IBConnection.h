// One Firebird database attachment and its open transaction.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/IB/IBClient.h"

namespace ZRN_NS {
namespace SQL {

class IBConnection : public DriverConnection {
public:
    explicit IBConnection(const wchar_t* serverTitle);
    ~IBConnection() override;

    void destroy() override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

    // Shared by the connection's queries, fields and parameters: one thread at a time.
    ISC_STATUS* statusVector() { return __status; }
    isc_db_handle* dbHandlePtr() { return &__dbHandle; }
    isc_tr_handle* trHandlePtr() { return &__trHandle; }
    unsigned short dialect() const { return __dialect; }

    // A client call failed: its message is the status vector's as it stands now.
    void setErrorHandle(Error code, const wchar_t* file, int line);

protected:
    bool __open(const char* connStr, size_t len) override;
    bool __close() override;
    bool __execute(const char* sql, size_t len) override;
    bool __startTrans() override;
    bool __commitTrans() override;
    bool __rollbackTrans() override;
    bool __createQueryInstance(Query** out) override;
    bool __getServerInfo(char* buf, size_t* len) override;

private:
    // The open itself; __open adds the keys the driver does not take to its failure.
    bool connectTo(const char* connStr, size_t len);
    // The messages of the status vector, joined by ", ".
    ByteString statusText() const;

    unsigned short __dialect = 3;
    isc_db_handle __dbHandle = NULL_HANDLE;
    isc_tr_handle __trHandle = NULL_HANDLE;
    ISC_STATUS_ARRAY __status = {};
};

}  // namespace SQL
}  // namespace ZRN_NS
