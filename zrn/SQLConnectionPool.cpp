#define ZRN_SOURCE_FILE "zrn/SQLConnectionPool"
#include "zrn/SQLConnectionPool.h"

#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLDriver.h"
#include "zrn/List.h"
#include "zrn/PointerArray.h"
#include "zrn/Thread.h"


namespace ZRN_NS {

struct SQLConnectionPool::Lists {
    PointerList idle;  // oldest at the head
    PointerArray all;  // idle or handed out
    Thread::Mutex lock;

    bool owns(SQLConnection* conn) { return all.find(conn) != all.end(); }
    void forget(SQLConnection* conn) { all.erase(all.find(conn)); }
};

namespace {

// Holds the pool's mutex for a scope; clear() lets go of it while it waits.
class Guard {
public:
    explicit Guard(Thread::Mutex& mutex) : __mutex(mutex), __held(false) { lock(); }
    ~Guard() {
        if (__held)
            unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    void lock() {
        __mutex.lock();
        __held = true;
    }
    void unlock() {
        __held = false;
        __mutex.unlock();
    }

private:
    Thread::Mutex& __mutex;
    bool __held;
};

void discard(SQLConnection* conn) {
    try {
        delete conn;
    } catch (Exception* e) {
        ZRN_TRACE(L"SQLConnectionPool::clear(): %ls\n", e->toString().data());
        e->destroy();
    }
}

}  // namespace

SQLConnectionPool::SQLConnectionPool(const String& _connString, const String& _driverName)
    : __driver(NULL), __lists(NULL), __maxIdle(0), __maxCount((size_t)-1) {
    ZRN_ASSERT(!_connString.isEmpty());
    ZRN_ASSERT(!_driverName.isEmpty());
    // Counted for the pool's whole life, so the driver stays loaded between connections.
    __driver = SQLDriver::acquireDriver(_driverName);
    __connString = _connString;
    __lists = ZRN_NEW Lists();
}

SQLConnectionPool::~SQLConnectionPool() {
    clear(4);
    delete __lists;
    __driver->release();
}

SQLConnection* SQLConnectionPool::getConnection() {
    Guard guard(__lists->lock);
    if (!__lists->idle.isEmpty())
        return static_cast<SQLConnection*>(__lists->idle.removeHead());
    if (__lists->all.size() >= __maxCount)
        return NULL;
    SQLConnection* conn = ZRN_NEW SQLConnection(__driver);
    try {
        conn->open(__connString);
    } catch (Exception*) {
        delete conn;
        throw;
    }
    __lists->all.add(conn);
    return conn;
}

void SQLConnectionPool::release(SQLConnection* _conn) {
    ZRN_ASSERT(_conn != __null);
    Guard guard(__lists->lock);
    ZRN_ASSERT(__lists->owns(_conn));
    if (_conn == NULL || !__lists->owns(_conn))
        return;
    // The next user must not inherit an open transaction; one that cannot be rolled back goes.
    if (_conn->inTransaction()) {
        try {
            _conn->rollbackTrans();
        } catch (Exception* e) {
            ZRN_TRACE(L"SQLConnectionPool::release(): %ls\n", e->toString().data());
            e->destroy();
            __lists->forget(_conn);
            discard(_conn);
            return;
        }
    }
    __lists->idle.addTail(_conn);
    while (__lists->idle.size() > __maxIdle) {
        SQLConnection* oldest = static_cast<SQLConnection*>(__lists->idle.removeHead());
        __lists->forget(oldest);
        discard(oldest);
    }
}

bool SQLConnectionPool::setMaxCount(size_t maxIdle, size_t maxCount) {
    Guard guard(__lists->lock);
    __maxIdle = maxIdle;
    __maxCount = maxCount;
    return true;
}

void SQLConnectionPool::clear(unsigned retries) {
    Guard guard(__lists->lock);
    __maxCount = (size_t)-1;
    while (__lists->idle.size() < __lists->all.size() && retries > 0) {
        retries--;
        guard.unlock();
        Thread::sleep(1000);
        guard.lock();
    }
    if (__lists->idle.size() < __lists->all.size())
        ZRN_TRACE(L"Warning! SQLConnection 강제 삭제!!! count(%d)\n", (int)(__lists->all.size() - __lists->idle.size()));
    for (size_t i = 0; i < __lists->all.size(); i++)
        discard(static_cast<SQLConnection*>(__lists->all[i]));
    __lists->all.clear();
    __lists->idle.clear();
}

size_t SQLConnectionPool::count() const {
    Guard guard(__lists->lock);
    return __lists->all.size();
}

size_t SQLConnectionPool::idleCount() const {
    Guard guard(__lists->lock);
    return __lists->idle.size();
}

}  // namespace ZRN_NS
