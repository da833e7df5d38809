#define ZRN_SOURCE_FILE "zrn/EventPollThread"
#include "zrn/EventPollThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zrn/ArrayT.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"

namespace ZRN_NS {

typedef Thread::SingleLock<Thread::Mutex> __Lock;

__EventPollThread::__EventPollThread(const wchar_t* name) : PollThread(name), __placeholder{-1, -1} {}

__EventPollThread::~__EventPollThread()
{
    {
        // Objects queued for a thread that never ran them forget it.
        __Lock lock(updateLock);
        for (const Update& u : updates)
            if (u.isAdd)
                __release(u.pollAble);
    }
    __closeRetired();
    for (int fd : __placeholder)
        if (fd >= 0)
            ::close(fd);
}

bool PollAble::closeWatched()
{
    __EventPollThread* watcher = __watcher.load(std::memory_order_acquire);
    return watcher && __closeOnClose && watcher->__retire(*this, INVALID_HANDLE_VALUE);
}

bool PollAble::retireWatched(HANDLE fd)
{
    __EventPollThread* watcher = __watcher.load(std::memory_order_acquire);
    return watcher && __closeOnClose && watcher->__retire(*this, fd);
}

void PollAble::rearmWatched()
{
    __EventPollThread* watcher = __watcher.load(std::memory_order_acquire);
    if (watcher)
        watcher->__rearm(*this);
}

void __EventPollThread::__rearm(PollAble& object)
{
    __Lock lock(updateLock);
    if (object.__watcher.load(std::memory_order_relaxed) != this)
        return;
    __rearms.push_back(&object);
    wakeUp();
}

bool __EventPollThread::__retire(PollAble& object, HANDLE fd)
{
    __Lock lock(updateLock);
    if (object.__watcher.load(std::memory_order_relaxed) != this)
        return false;
    if (__placeholder[0] < 0 && ::pipe2(__placeholder, O_CLOEXEC) != 0) {
        __placeholder[0] = __placeholder[1] = -1;
        return false;
    }
    bool taken = fd == INVALID_HANDLE_VALUE;
    if (taken)
        fd = object.__handle;
    // dup2 closes the object's descriptor and puts the idle pipe end in its place in one step.
    if (::dup2(__placeholder[0], fd) < 0)
        return false;
    if (taken)
        object.__handle = INVALID_HANDLE_VALUE;
    object.__name.clear();
    object.__fileType = File::typeNone;
    __retired.push_back(fd);
    // A closed object leaves the set at the next pass, which the wake-up starts at once.
    updates.add(Update(&object, false));
    wakeUp();
    return true;
}

// The records of retired objects have been dropped by now: their numbers may be reused.
void __EventPollThread::__closeRetired()
{
    for (int fd : __retired)
        ::close(fd);
    __retired.clear();
}

int __EventPollThread::run()
{
    // Entry i of the three arrays belongs to one object; entry 0 is the wake-up descriptor,
    // polled but never called back.
    Array<PollAble*> objects;
    Array<POLLFD> fds;
    Array<uint32_t> states;
    objects.add(NULL);
    fds.add(POLLFD(wakeHandle(), POLLIN));
    states.add(0);

    for (;;) {
        // Objects that left the set in this pass, handed to onRemoved once the lock is let go.
        Array<PollAble*> removed;
        {
            Thread::SingleLock<Thread::Mutex> lock(updateLock);
            // The wake-up is taken only here, under the lock that every queued change is made
            // under, so a change that comes with a wake-up is never missed. terminate sets its flag
            // before its wake-up: a wake-up taken here may have been that one, so the flag is read
            // after it.
            clearWake();
            if (terminated) {
                for (size_t i = 1; i < objects.size(); ++i)
                    __release(objects[i]);
                for (const Update& u : updates)
                    if (u.isAdd)
                        __release(u.pollAble);
                __closeRetired();
                __rearms.clear();
                break;
            }
            while (!updates.isEmpty()) {
                Update u = updates.removeHead();
                if (u.isAdd) {
                    POLLFD record(u.pollAble->handle(), 0);
                    uint32_t state = 0;
                    if (!arm(u.pollAble, record, state)) {
                        __release(u.pollAble);
                        removed.add(u.pollAble);
                        continue;
                    }
                    // Set again: a removal applied before this addition let the object go.
                    watch(u.pollAble);
                    ZRN_TRACE(L"added [%ls]\n", u.pollAble->toString().data());
                    objects.add(u.pollAble);
                    fds.add(record);
                    states.add(state);
                    continue;
                }
                for (size_t i = 1; i < objects.size(); ++i) {
                    if (objects[i] != u.pollAble)
                        continue;
                    ZRN_TRACE(L"remove [%ls]\n", u.pollAble->toString().data());
                    __release(u.pollAble);
                    removed.add(u.pollAble);
                    objects.erase(i);
                    fds.erase(i);
                    states.erase(i);
                    break;
                }
            }
            __closeRetired();
            // Objects that left the set meanwhile are not found.
            for (PollAble* object : __rearms)
                for (size_t i = 1; i < objects.size(); ++i)
                    if (objects[i] == object) {
                        rearm(object, fds[i], states[i]);
                        break;
                    }
            __rearms.clear();
        }
        // onRemoved runs with no lock of the thread held (it may take locks of its own that another
        // thread holds while it closes a watched object); what it queues is applied before the poll.
        if (removed.size() > 0) {
            for (size_t i = 0; i < removed.size(); ++i)
                onRemoved(removed[i]);
            continue;
        }

        int n = ::poll(reinterpret_cast<struct pollfd*>(&fds[0]), (nfds_t)fds.size(), -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ZRN_TRACE(L"WaitFail! %u\n", (unsigned)errno);
            ZRN_DEBUG_ONLY(Thread::sleep(1000));
            continue;
        }

        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            PollAble* object = objects[i];
            try {
                if (!dispatch(object, fds[i], states[i]))
                    remove(object);
            } catch (...) {
                dropFailed(object);
            }
        }
    }

    for (size_t i = 1; i < objects.size(); ++i) {
        ZRN_TRACE(L"terminate remove [%ls]\n", objects[i]->toString().data());
        onRemoved(objects[i]);
    }
    handOverQueued();
    return 0;
}

} // namespace ZRN_NS
