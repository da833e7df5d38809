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
    PointerArray returning;  // handed out, with their release under way (in all until clear drops them)
    size_t opening = 0;  // places taken by opens under way, counted against the total limit
    Thread::Mutex lock;

    bool owns(SQLConnection* conn) { return all.find(conn) != all.end(); }
    bool isReturning(SQLConnection* conn) { return returning.find(conn) != returning.end(); }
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

// The place is taken under the lock and the connection opened outside it: an open that waits for
// a slow or silent server holds up no other thread.
SQLConnection* SQLConnectionPool::getConnection() {
    PointerList lost;
    SQLConnection* idle = NULL;
    bool opens = false;
    {
        Guard guard(__lists->lock);
        // An idle connection whose server link is gone is closed (outside the lock) and its place
        // given to the next idle one or a new one.
        while (idle == NULL && !__lists->idle.isEmpty()) {
            idle = static_cast<SQLConnection*>(__lists->idle.removeHead());
            if (idle->isLinkGone()) {
                __lists->forget(idle);
                lost.addTail(idle);
                idle = NULL;
            }
        }
        opens = idle == NULL && __lists->all.size() + __lists->opening < __maxCount;
        if (opens)
            __lists->opening++;
    }
    while (!lost.isEmpty())
        discard(static_cast<SQLConnection*>(lost.removeHead()));
    if (!opens)
        return idle;
    SQLConnection* conn = NULL;
    try {
        conn = ZRN_NEW SQLConnection(__driver);
        conn->open(__connString);
    } catch (...) {
        delete conn;
        Guard guard(__lists->lock);
        __lists->opening--;
        throw;
    }
    Guard guard(__lists->lock);
    __lists->opening--;
    __lists->all.add(conn);
    return conn;
}

// The connection is the caller's until it is back in the idle list, so it is rolled back, and the
// connections beyond the idle limit are closed, outside the lock. Meanwhile it is marked as
// returning: a clear that stops waiting leaves it to this release, which closes it.
void SQLConnectionPool::release(SQLConnection* _conn) {
    ZRN_ASSERT(_conn != __null);
    {
        Guard guard(__lists->lock);
        ZRN_ASSERT(__lists->owns(_conn));
        if (_conn == NULL || !__lists->owns(_conn) || __lists->isReturning(_conn))
            return;
        __lists->returning.add(_conn);
    }
    // The next user must not inherit an open transaction; one that cannot be rolled back goes, and
    // so does one whose server link is gone.
    bool keep = !_conn->isLinkGone();
    if (keep && _conn->inTransaction()) {
        try {
            _conn->rollbackTrans();
        } catch (Exception* e) {
            ZRN_TRACE(L"SQLConnectionPool::release(): %ls\n", e->toString().data());
            e->destroy();
            keep = false;
        }
    }
    PointerList surplus;
    {
        Guard guard(__lists->lock);
        __lists->returning.erase(__lists->returning.find(_conn));
        // A clear that stopped waiting has dropped the connection from the pool meanwhile.
        if (!__lists->owns(_conn))
            keep = false;
        else if (keep)
            __lists->idle.addTail(_conn);
        else
            __lists->forget(_conn);
        while (__lists->idle.size() > __maxIdle) {
            SQLConnection* oldest = static_cast<SQLConnection*>(__lists->idle.removeHead());
            __lists->forget(oldest);
            surplus.addTail(oldest);
        }
    }
    if (!keep)
        discard(_conn);
    while (!surplus.isEmpty())
        discard(static_cast<SQLConnection*>(surplus.removeHead()));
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
    while ((__lists->idle.size() < __lists->all.size() || __lists->opening > 0) && retries > 0) {
        retries--;
        guard.unlock();
        Thread::sleep(1000);
        guard.lock();
    }
    if (__lists->idle.size() < __lists->all.size())
        ZRN_TRACE(L"Warning! SQLConnection 강제 삭제!!! count(%d)\n", (int)(__lists->all.size() - __lists->idle.size()));
    // Closed once out of the lists, with the lock let go; a connection whose release is under way is
    // left to that release.
    PointerArray closing;
    for (size_t i = 0; i < __lists->all.size(); i++)
        if (!__lists->isReturning(static_cast<SQLConnection*>(__lists->all[i])))
            closing.add(__lists->all[i]);
    __lists->all.clear();
    __lists->idle.clear();
    guard.unlock();
    for (size_t i = 0; i < closing.size(); i++)
        discard(static_cast<SQLConnection*>(closing[i]));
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
