#define ZRN_SOURCE_FILE "zrn/EventPollThread"
#include "zrn/EventPollThread.h"

#include <cerrno>

#include "zrn/ArrayT.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"

namespace ZRN_NS {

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
        {
            Thread::SingleLock<Thread::Mutex> lock(updateLock);
            // The wake-up is taken only here, under the lock that every queued change is made
            // under, so a change that comes with a wake-up is never missed. terminate sets its flag
            // before its wake-up: a wake-up taken here may have been that one, so the flag is read
            // after it.
            clearWake();
            if (terminated) {
                for (size_t i = 1; i < objects.size(); ++i)
                    released(objects[i]);
                for (const Update& u : updates)
                    if (u.isAdd)
                        released(u.pollAble);
                applied();
                break;
            }
            while (!updates.isEmpty()) {
                Update u = updates.removeHead();
                if (u.isAdd) {
                    POLLFD record(u.pollAble->handle(), 0);
                    uint32_t state = 0;
                    if (!arm(u.pollAble, record, state)) {
                        released(u.pollAble);
                        onRemoved(u.pollAble);
                        continue;
                    }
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
                    released(u.pollAble);
                    onRemoved(u.pollAble);
                    objects.erase(i);
                    fds.erase(i);
                    states.erase(i);
                    break;
                }
            }
            applied();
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
            } catch (IOException* e) {
                remove(object);
                ZRN_TRACE(L"onEvent or waitCommEvent Fail! %ls\n", e->toString().data());
                e->destroy();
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
