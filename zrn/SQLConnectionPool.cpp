#define ZRN_SOURCE_FILE "zrn/SQLConnectionPool"
#include "zrn/SQLConnectionPool.h"

#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLDriver.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>


namespace ZRN_NS {

struct SQLConnectionPool::Lists {
    std::deque<SQLConnection*> idle;  // oldest at the front
    std::vector<SQLConnection*> all;  // idle or handed out
    std::mutex lock;

    bool owns(SQLConnection* conn) const { return std::find(all.begin(), all.end(), conn) != all.end(); }
    void forget(SQLConnection* conn) { all.erase(std::find(all.begin(), all.end(), conn)); }
};

namespace {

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
    std::lock_guard<std::mutex> guard(__lists->lock);
    if (!__lists->idle.empty()) {
        SQLConnection* conn = __lists->idle.front();
        __lists->idle.pop_front();
        return conn;
    }
    if (__lists->all.size() >= __maxCount)
        return NULL;
    SQLConnection* conn = ZRN_NEW SQLConnection(__driver);
    try {
        conn->open(__connString);
    } catch (Exception*) {
        delete conn;
        throw;
    }
    __lists->all.push_back(conn);
    return conn;
}

void SQLConnectionPool::release(SQLConnection* _conn) {
    ZRN_ASSERT(_conn != __null);
    std::lock_guard<std::mutex> guard(__lists->lock);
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
    __lists->idle.push_back(_conn);
    while (__lists->idle.size() > __maxIdle) {
        SQLConnection* oldest = __lists->idle.front();
        __lists->idle.pop_front();
        __lists->forget(oldest);
        discard(oldest);
    }
}

bool SQLConnectionPool::setMaxCount(size_t maxIdle, size_t maxCount) {
    std::lock_guard<std::mutex> guard(__lists->lock);
    __maxIdle = maxIdle;
    __maxCount = maxCount;
    return true;
}

void SQLConnectionPool::clear(unsigned retries) {
    std::unique_lock<std::mutex> guard(__lists->lock);
    __maxCount = (size_t)-1;
    while (__lists->idle.size() < __lists->all.size() && retries > 0) {
        retries--;
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        guard.lock();
    }
    if (__lists->idle.size() < __lists->all.size())
        ZRN_TRACE(L"Warning! SQLConnection 강제 삭제!!! count(%d)\n", (int)(__lists->all.size() - __lists->idle.size()));
    for (SQLConnection* conn : __lists->all)
        discard(conn);
    __lists->all.clear();
    __lists->idle.clear();
}

size_t SQLConnectionPool::count() const {
    std::lock_guard<std::mutex> guard(__lists->lock);
    return __lists->all.size();
}

size_t SQLConnectionPool::idleCount() const {
    std::lock_guard<std::mutex> guard(__lists->lock);
    return __lists->idle.size();
}

}  // namespace ZRN_NS
