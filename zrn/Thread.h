// Worker threads and the lock types of the library, on pthreads and eventfd.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "zrn/Config.h"
#include "zrn/Object.h"
#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT Thread : public Object {
public:
    typedef pthread_key_t Key;
    typedef pthread_once_t OnceControl;  // initialise with PTHREAD_ONCE_INIT
    static const uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

    class Mutex;
    class SpinLock;
    template <class Lockable> class SingleLock;
    class Event;
    class ReadWriteLock;
    class CondVar;

    explicit Thread(const wchar_t* name = nullptr);
    // Neither waits for the thread nor releases it: the owner joins first.
    ~Thread() override;

    // Starts the system thread; thread() holds its id when start returns. Throws SysError*.
    void start();
    // Waits for the end of the thread and returns its exit code (-1 after a failure); thread() is 0 again.
    int join();
    bool started() const { return __id != 0; }
    uint32_t thread() const { return __id; }
    const String& name() const { return __name; }

    String toString() const override;

    static uint32_t self();
    static Thread* getSelfThread();
    static void sleep(unsigned milliseconds);
    static void yield();
    static void once(OnceControl& control, void (*routine)());

    static Key keyCreate();
    static void keyDelete(Key key);
    static void keySetValue(Key key, void* value);
    static void* keyGetValue(Key key);

    // Striped locks for run-time library calls that are not thread-safe on one object.
    static void crtLock(const void* address);
    static void crtUnlock(const void* address);

    static int32_t incrementAndGet(std::atomic<int32_t>& value) { return ++value; }
    static int32_t decrementAndGet(std::atomic<int32_t>& value) { return --value; }
    static int64_t incrementAndGet(std::atomic<int64_t>& value) { return ++value; }
    static int64_t decrementAndGet(std::atomic<int64_t>& value) { return --value; }
    static int32_t incrementAndGet(volatile int32_t& value) { return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST); }
    static int32_t decrementAndGet(volatile int32_t& value) { return __atomic_sub_fetch(&value, 1, __ATOMIC_SEQ_CST); }
    static int64_t incrementAndGet(volatile int64_t& value) { return __atomic_add_fetch(&value, 1, __ATOMIC_SEQ_CST); }
    static int64_t decrementAndGet(volatile int64_t& value) { return __atomic_sub_fetch(&value, 1, __ATOMIC_SEQ_CST); }

protected:
    // Runs first on the new thread; stores the thread under the self key. False ends the thread with -1.
    virtual bool init();
    // The thread's work; its result is the exit code.
    virtual int run() = 0;

private:
    static void* startRoutine(void* param);

    uint32_t __id;
    String __name;
    pthread_t __handle;
    bool __hasHandle;
};

// A recursive mutex that remembers which thread holds it.
class ZRN_EXPORT Thread::Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    bool tryLock();
    void unlock();
    uint32_t locker() const { return __locker.load(std::memory_order_relaxed); }

protected:
    explicit Mutex(unsigned spinCount);

private:
    friend class CondVar;
    pthread_mutex_t __cs;
    // Written only by the holder; other threads compare it with their own id.
    std::atomic<uint32_t> __locker;
};

#ifndef ZRN_DEBUG
class ZRN_EXPORT Thread::SpinLock : public Thread::Mutex {
public:
    SpinLock() : Mutex(0xFFFFFFFFu) {}
};
#endif

// Locks a mutex for its scope unless the calling thread already holds it.
template <class Lockable>
class Thread::SingleLock {
public:
    explicit SingleLock(Lockable& mutex) : __mutex(nullptr) {
        if (mutex.locker() != Thread::self()) {
            mutex.lock();
            __mutex = &mutex;
        }
    }
    ~SingleLock() {
        if (__mutex != nullptr) __mutex->unlock();
    }
    SingleLock(const SingleLock&) = delete;
    SingleLock& operator=(const SingleLock&) = delete;

private:
    Lockable* __mutex;
};

// An auto-reset event on an eventfd, so it can be polled together with sockets.
class ZRN_EXPORT Thread::Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // True when signalled (the signal is consumed); false with errno ETIMEDOUT when the time ran out.
    bool wait(uint32_t milliseconds = INFINITE_WAIT);
    bool isWaiting() const { return __waiting.load(); }
    int handle() const { return __hEvent; }

private:
    int __hEvent;
    std::atomic<bool> __waiting;
};

class ZRN_EXPORT Thread::ReadWriteLock {
public:
    ReadWriteLock();
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void readLock();
    void writeLock();
    void readUnlock();
    void writeUnlock();

private:
    pthread_rwlock_t __lock;
};

// A condition variable that waits with a Mutex or with a ReadWriteLock.
class ZRN_EXPORT Thread::CondVar {
public:
    CondVar();
    ~CondVar();
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void signal();
    void broadcast();
    // The caller holds the lock; it holds it again on return. False with errno ETIMEDOUT on time-out.
    bool wait(Mutex& mutex, uint32_t milliseconds = INFINITE_WAIT);
    bool wait(ReadWriteLock& lock, bool shared, uint32_t milliseconds = INFINITE_WAIT);
    bool isWaiting() const { return __waiting.load(); }

private:
    template <class Release, class Reacquire>
    bool waitWith(Release release, Reacquire reacquire, uint32_t milliseconds);

    pthread_mutex_t __guard;
    pthread_cond_t __cond;
    size_t __sleepers;  // waiters not yet woken, under __guard
    size_t __wakeups;   // wake-ups granted and not yet taken, under __guard
    uint64_t __generation;  // signals and broadcasts given, under __guard
    std::atomic<bool> __waiting;
};

// The thread environment: the self key and the striped locks, made by the first library start-up
// and taken down by the last shut-down.
void __initializeThreadEnvironment();
void __cleanupThreadEnvironment();

}  // namespace ZRN_NS
