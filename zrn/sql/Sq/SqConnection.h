// One SQLite (or SQLCipher) database session.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Sq/SqClient.h"

namespace ZRN_NS {
namespace SQL {

class SqConnection : public DriverConnection {
public:
    explicit SqConnection(const wchar_t* serverTitle);
    ~SqConnection() override;

    void destroy() override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

    sqlite3* connHandle() const { return __db; }
    // Records a failure of the library: text as the message, and the extended result code (rc, or
    // the handle's where rc is 0) as the native code with its kind.
    void fail(const char* text, int rc, const wchar_t* file, int line);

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
    // Records the text of a failed open or key call and closes the handle it got.
    bool failOpen(sqlite3* db, const char* text, int line);
    // Runs the statement, recording the library's text when it fails.
    bool run(const char* sql, size_t len);

    sqlite3* __db = nullptr;
};

}  // namespace SQL
}  // namespace ZRN_NS
