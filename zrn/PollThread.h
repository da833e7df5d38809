// Poll threads: a thread that watches a changing set of descriptor-based objects and calls each one
// back when its descriptor reports an event. The thread owns what it watches.
#pragma once

#include <atomic>
#include <poll.h>

#include "zrn/File.h"
#include "zrn/ListT.h"
#include "zrn/Thread.h"

namespace ZRN_NS {

class PollThread;
class __EventPollThread;

// An object a poll thread can watch: a File with an event mask and a callback.
class ZRN_EXPORT PollAble : public File {
protected:
    PollAble() : events(0), __watcher(nullptr) {}

    // For close: an object an event poll thread watches closes through that thread, which keeps
    // its descriptor number taken until it has dropped the object's poll record. False when no
    // thread watches the object (the caller closes it itself).
    bool closeWatched();
    // The same for an object that has taken its descriptor fd out of itself already.
    bool retireWatched(HANDLE fd);
    // Has the event poll thread that watches the object, if one does, re-arm its record at the start
    // of its next pass (waking it when it waits).
    void rearmWatched();

    // Runs on the poll thread with the reported events, with no lock of the library held. True keeps
    // the object in the set; false or any exception has it removed (and, by default, destroyed).
    virtual bool onEvent(short revents, PollThread* pThread) = 0;

    // The mask the poll thread asks for (POLLIN, POLLOUT, ...), stored by PollThread::add.
    short events;

private:
    // The event poll thread that watches the object, from its add until it lets the object go.
    std::atomic<__EventPollThread*> __watcher;

    friend class PollThread;
    friend class __EventPollThread;
};

// The platform's poll record, so an array of them goes to poll() unchanged.
struct POLLFD {
    int fd;
    short events;
    short revents;

    POLLFD() : fd(0), events(0), revents(0) {}
    POLLFD(int fd, short events) : fd(fd), events(events), revents(0) {}
};
static_assert(sizeof(POLLFD) == sizeof(struct pollfd), "POLLFD must match struct pollfd");

// Locking: updateLock guards the queue of changes (updates) and, in the event poll threads, the
// descriptors of watched objects that other threads may close. It is held only while the queue is
// filled or applied and while a descriptor is read or retired, never across a poll or a callback:
// onEvent and onRemoved run on the poll thread with no lock of the library held, so they may take
// locks of the application that other threads hold while they add, remove or close objects.
class ZRN_EXPORT PollThread : public Thread {
public:
    // One queued change of the watched set.
    struct Update {
        PollAble* pollAble;
        bool isAdd;

        Update() : pollAble(NULL), isAdd(false) {}
        Update(PollAble* pollAble, bool isAdd) : pollAble(pollAble), isAdd(isAdd) {}
        bool operator==(const Update& other) const = default;
    };

    explicit PollThread(const wchar_t* name = NULL);
    // Neither stops nor joins the thread: the owner calls terminate, then join, then destroys it.
    ~PollThread() override;

    // Queues the object for watching with the given poll mask; the thread owns it from here on.
    // False, with nothing done, once terminate was called (the object stays the caller's).
    virtual bool add(PollAble* pollAble, short events);
    // Queues the object's removal; the poll thread hands it to onRemoved. False once terminated.
    virtual bool remove(PollAble* pollAble);
    // Asks the thread to hand over every object and end. The thread must have been started.
    void terminate();
    bool isTerminated() const { return terminated.load(); }

protected:
    int run() override;
    // Every object that leaves the set ends here, on the poll thread, with no lock of the library
    // held; the default destroys it. The object has left the thread by then: a close from another
    // thread no longer goes through the thread, so the application orders such a close with its
    // onRemoved itself (a lock both take, for example).
    virtual void onRemoved(PollAble* pollAble);

    // Lets a waiting poll apply queued changes now. Only another thread needs to: the poll thread
    // applies its own changes at the start of its next pass.
    void wakeUp();
    // The descriptor that wakeUp signals (an eventfd), for slot 0 of a poll; clearWake takes the
    // signal and is called under updateLock just before the queue is applied.
    int wakeHandle() const { return __wake.handle(); }
    void clearWake() { __wake.reset(); }
    bool callOnEvent(PollAble* pollAble, short revents) { return pollAble->onEvent(revents, this); }
    // In the handler of whatever a callback for pollAble threw: queues the object's removal and
    // reports the exception (the debug trace), so that the thread goes on serving the others.
    void dropFailed(PollAble* pollAble);
    // At termination: hands every queued, never applied addition to onRemoved, once each.
    void handOverQueued();

    List<Update> updates;
    Thread::Mutex updateLock;
    std::atomic<bool> terminated;

private:
    Thread::Event __wake;
};

}  // namespace ZRN_NS
