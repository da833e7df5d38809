// Hands open connections for one driver and connection string to threads, caps their number and
// keeps a bounded number of released connections open for reuse.
#pragma once

#include "zrn/Object.h"
#include "zrn/String.h"

#include <cstddef>

namespace ZRN_NS {

class SQLConnection;
class SQLDriver;

class ZRN_EXPORT SQLConnectionPool : public Object {
public:
    SQLConnectionPool(const String& connString, const String& driverName);
    virtual ~SQLConnectionPool();

    // An idle connection (oldest first), else a new open one while below the total limit, else NULL.
    SQLConnection* getConnection();
    // Gives a connection back; an open transaction is rolled back before anyone else gets it.
    void release(SQLConnection* conn);
    bool setMaxCount(size_t maxIdle, size_t maxCount);
    // Waits up to retries seconds for handed-out connections, then deletes every connection.
    void clear(unsigned retries);
    size_t count() const;
    size_t idleCount() const;

    SQLDriver* driver() const { return __driver; }

    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    struct Lists;

    SQLDriver* __driver;  // counted while the pool lives
    String __connString;
    Lists* __lists;       // idle list, all connections and their lock
    size_t __maxIdle;
    size_t __maxCount;
};

}  // namespace ZRN_NS
