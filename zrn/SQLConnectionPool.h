// Hands open connections for one driver and connection string to threads, caps their number and
// keeps a bounded number of released connections open for reuse.
#pragma once

#include "zrn/Object.h"
#include "zrn/String.h"

#include <cstddef>

namespace ZRN_NS {

class SQLConnection;
class SQLDriver;

// Locking: one mutex guards the lists, the limits and the count of opens under way, and is held
// only while they are read or changed. No connection is opened, rolled back or closed under it: an
// open, a rollback or a close that waits for its server holds up no other thread.
class ZRN_EXPORT SQLConnectionPool : public Object {
public:
    SQLConnectionPool(const String& connString, const String& driverName);
    // Waits as clear(4) does; no thread may be inside the pool any more (an open under way included).
    virtual ~SQLConnectionPool();

    // An idle connection (oldest first), else a new open one while below the total limit, else NULL.
    // An idle connection whose server link its driver knows to be gone (SQLConnection::isLinkGone)
    // is closed and skipped. A new connection's place counts against the limit from the start of
    // its open; the open runs outside the lock, and a failed one gives the place back and throws
    // its SQLException*.
    SQLConnection* getConnection();
    // Gives a connection back; an open transaction is rolled back (outside the lock) before anyone
    // else gets it, and connections beyond the idle limit are closed outside the lock. A connection
    // whose server link is gone, or whose rollback fails, is closed instead of kept: after a server
    // restart or a killed session each dead connection fails its user once and then leaves.
    void release(SQLConnection* conn);
    bool setMaxCount(size_t maxIdle, size_t maxCount);
    // Waits up to retries seconds for handed-out connections and opens under way, then deletes every
    // connection (outside the lock) but those whose release is under way: that release closes them.
    // A connection whose open ends later joins the emptied pool.
    void clear(unsigned retries);
    // Open connections, idle or handed out; opens under way are not counted.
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
