#define ZRN_SOURCE_FILE "zrn/PollThread"
#include "zrn/PollThread.h"

#include <cerrno>
#include <exception>

#include "zrn/ArrayT.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"

namespace ZRN_NS {

typedef Thread::SingleLock<Thread::Mutex> __Lock;

PollThread::PollThread(const wchar_t* name) : Thread(name), terminated(false) {}

PollThread::~PollThread() {}

void PollThread::wakeUp() {
    if (started() && Thread::getSelfThread() != this) __wake.set();
}

bool PollThread::add(PollAble* pollAble, short events) {
    if (terminated) return false;
    __Lock lock(updateLock);
    // Checked again under the lock: the thread drains the queue under it once terminated is set,
    // so an addition is either handed over or refused, never lost.
    if (terminated) return false;
    pollAble->events = events;
    updates.add(Update(pollAble, true));
    wakeUp();
    return true;
}

bool PollThread::remove(PollAble* pollAble) {
    if (terminated) return false;
    __Lock lock(updateLock);
    if (terminated) return false;
    updates.add(Update(pollAble, false));
    wakeUp();
    return true;
}

void PollThread::terminate() {
    ZRN_ASSERT(Thread::started());
    terminated = true;
    __wake.set();
}

void PollThread::onRemoved(PollAble* pollAble) {
    ZRN_TRACE(L"PollThread::onRemoved, destroy [%ls]\n", pollAble->toString().data());
    pollAble->destroy();
}

void PollThread::dropFailed(PollAble* pollAble) {
    remove(pollAble);
    try {
        throw;
    } catch (Exception* e) {
        ZRN_TRACE(L"onEvent Fail! %ls\n", e->toString().data());
        e->destroy();
    } catch (const std::exception& e) {
        ZRN_TRACE(L"onEvent Fail! %hs\n", e.what());
        (void)e;
    } catch (...) {
        ZRN_TRACE(L"onEvent Fail! an exception of unknown type\n");
    }
}

void PollThread::handOverQueued() {
    List<Update> queued;
    {
        __Lock lock(updateLock);
        while (!updates.isEmpty()) queued.add(updates.removeHead());
    }
    // Removals of objects never added are dropped; those of watched objects were handed over already.
    while (!queued.isEmpty()) {
        Update u = queued.removeHead();
        if (!u.isAdd) continue;
        ZRN_TRACE(L"terminate remove [%ls]\n", u.pollAble->toString().data());
        onRemoved(u.pollAble);
    }
}

int PollThread::run() {
    // Entry 0 of both arrays is the wake-up descriptor; it is polled but never called back.
    Array<PollAble*> objects;
    Array<POLLFD> fds;
    objects.add(NULL);
    fds.add(POLLFD(__wake.handle(), POLLIN));

    for (;;) {
        // Objects that left the set in this pass, handed to onRemoved once the lock is let go.
        Array<PollAble*> removed;
        {
            __Lock lock(updateLock);
            clearWake();
            // terminate sets its flag before its wake-up, so the flag is read after the wake-up was
            // taken: a wake-up taken here may have been terminate's.
            if (terminated) break;
            while (!updates.isEmpty()) {
                Update u = updates.removeHead();
                if (u.isAdd) {
                    ZRN_TRACE(L"added [%ls]\n", u.pollAble->toString().data());
                    objects.add(u.pollAble);
                    fds.add(POLLFD(u.pollAble->handle(), u.pollAble->events));
                    continue;
                }
                for (size_t i = 1; i < objects.size(); ++i) {
                    if (objects[i] != u.pollAble) continue;
                    ZRN_TRACE(L"remove [%ls]\n", u.pollAble->toString().data());
                    removed.add(u.pollAble);
                    objects.erase(i);
                    fds.erase(i);
                    break;
                }
            }
        }
        // onRemoved runs with no lock of the thread held; what it queues is applied before the poll.
        if (removed.size() > 0) {
            for (size_t i = 0; i < removed.size(); ++i) onRemoved(removed[i]);
            continue;
        }

        int n = ::poll(reinterpret_cast<struct pollfd*>(&fds[0]), (nfds_t)fds.size(), -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            ZRN_TRACE(L"WSAPoll error [%d]\n", errno);
            ZRN_DEBUG_ONLY(Thread::sleep(1000));
            continue;
        }
        // An infinite wait never times out.
        ZRN_CHECK_(ZRN_SOURCE_W, n != 0, L"false", nullptr);

        for (size_t i = 1; i < fds.size(); ++i) {
            short revents = fds[i].revents;
            if (revents == 0) continue;
            PollAble* object = objects[i];
            try {
                if (!callOnEvent(object, revents)) remove(object);
            } catch (...) {
                dropFailed(object);
            }
        }
    }

    for (size_t i = 1; i < objects.size(); ++i) {
        if (objects[i] == NULL) continue;
        ZRN_TRACE(L"terminate remove [%ls]\n", objects[i]->toString().data());
        onRemoved(objects[i]);
    }
    handOverQueued();
    return 0;
}

}  // namespace ZRN_NS
