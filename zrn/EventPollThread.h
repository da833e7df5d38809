// The loop of the poll threads that arm each watched object for the events it was added with and
// re-arm it after each callback, so that an object is reported the way its kind defines its events
// (sockets by network events, serial ports by communication events).
#pragma once

#include <cstdint>
#include <vector>

#include "zrn/PollThread.h"

namespace ZRN_NS {

class ZRN_EXPORT __EventPollThread : public PollThread {
protected:
    explicit __EventPollThread(const wchar_t* name);
    ~__EventPollThread() override;

    int run() override;

    // Under updateLock: sets up the poll record (and the loop's per-object state) of an object that
    // enters the set; false hands the object to onRemoved (after the lock is let go) instead.
    virtual bool arm(PollAble* pollAble, POLLFD& record, uint32_t& state) = 0;
    // Under updateLock, at the start of a pass, for an object that asked through rearmWatched since
    // the last pass: updates its record for what has changed meanwhile.
    virtual void rearm(PollAble*, POLLFD&, uint32_t&) {}
    // Calls the object back for what its record reports and re-arms the record; false has the
    // object removed. Any exception has the same effect. The object's descriptor is read under
    // updateLock (another thread may close the object at any time); onEvent is called without it.
    virtual bool dispatch(PollAble* pollAble, POLLFD& record, uint32_t& state) = 0;

    // For add, under updateLock, once the object is queued: from here on its close goes through
    // this thread.
    void watch(PollAble* pollAble) { pollAble->__watcher.store(this, std::memory_order_release); }

private:
    friend class PollAble;
    // PollAble::closeWatched: closes the object's descriptor but keeps its number taken (by a
    // descriptor that polls as idle) until the thread has dropped the record, and queues the
    // object's removal. False when the thread has let the object go meanwhile.
    // fd is the descriptor the object's close has taken out of it, or -1 to take it here.
    bool __retire(PollAble& object, HANDLE fd);
    // PollAble::rearmWatched: queues the object for rearm.
    void __rearm(PollAble& object);
    // Under updateLock: the object leaves the thread (onRemoved follows), or the queued changes
    // have been applied and the retired numbers may be given back.
    static void __release(PollAble* object) { object->__watcher.store(nullptr, std::memory_order_release); }
    void __closeRetired();

    int __placeholder[2];  // a pipe whose read end stands in for retired descriptors
    std::vector<int> __retired;
    std::vector<PollAble*> __rearms;  // objects to re-arm at the next pass
};

} // namespace ZRN_NS
