// The loop of the poll threads that arm each watched object for the events it was added with and
// re-arm it after each callback, so that an object is reported the way its kind defines its events
// (sockets by network events, serial ports by communication events).
#pragma once

#include <cstdint>

#include "zrn/PollThread.h"

namespace ZRN_NS {

class ZRN_EXPORT __EventPollThread : public PollThread {
protected:
    explicit __EventPollThread(const wchar_t* name) : PollThread(name) {}

    int run() override;

    // Sets up the poll record (and the loop's per-object state) of an object that enters the set;
    // false hands the object to onRemoved at once instead.
    virtual bool arm(PollAble* pollAble, POLLFD& record, uint32_t& state) = 0;
    // Calls the object back for what its record reports and re-arms the record; false has the
    // object removed. An IOException has the same effect.
    virtual bool dispatch(PollAble* pollAble, POLLFD& record, uint32_t& state) = 0;
    // Called under updateLock: for an object that is about to be handed to onRemoved, and once the
    // queued changes of a pass (or of the termination) have been applied.
    virtual void released(PollAble*) {}
    virtual void applied() {}
};

} // namespace ZRN_NS
