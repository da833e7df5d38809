#define ZRN_SOURCE_FILE "zrn/Thread"
#include "zrn/Thread.h"
#include "zrn/LibMain.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "zrn/Exception.h"


namespace ZRN_NS {

namespace {

const int kStripes = 7;
typedef Thread::Key __key_t;
const __key_t kNoKey = (__key_t)-1;

Thread::Key __keySelfThread = kNoKey;
pthread_mutex_t __lock[kStripes];

void initRecursive(pthread_mutex_t& m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Absolute CLOCK_MONOTONIC time milliseconds from now.
timespec deadlineAfter(uint32_t milliseconds) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Milliseconds left until deadline, rounded up, 0 when it has passed.
int millisecondsLeft(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (long long)(deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (ns <= 0) return 0;
    return (int)((ns + 999999) / 1000000);
}

// Handed from start() to the new thread; the new thread publishes its id and posts ready.
struct StartParam {
    Thread* thread;
    uint32_t* id;
    sem_t ready;
};

}  // namespace

void __initializeThreadEnvironment() {
    Thread::Key key;
    __keySelfThread = pthread_key_create(&key, nullptr) == 0 ? key : kNoKey;
    for (int i = 0; i < kStripes; ++i) initRecursive(__lock[i]);
}

// The key keeps its (freed) value: threads are not started after the last shut-down.
void __cleanupThreadEnvironment() {
    if (__keySelfThread != kNoKey) pthread_key_delete(__keySelfThread);
    for (int i = 0; i < kStripes; ++i) pthread_mutex_destroy(&__lock[i]);
}

// ---------------------------------------------------------------------------------------------------------
// Thread

Thread::Thread(const wchar_t* name) : __id(0), __handle(), __hasHandle(false) {
    if (name != nullptr) __name = String(name, (size_t)-1);
}

Thread::~Thread() {}

void Thread::start() {
    ZRN_ASSERT(__keySelfThread != (__key_t)-1);
    StartParam param;
    param.thread = this;
    param.id = &__id;
    sem_init(&param.ready, 0, 0);
    int rc = pthread_create(&__handle, nullptr, startRoutine, &param);
    if (rc != 0) {
        sem_destroy(&param.ready);
        throw ZRN_NEW SysError((unsigned)rc);
    }
    __hasHandle = true;
    while (sem_wait(&param.ready) != 0 && errno == EINTR) {
    }
    sem_destroy(&param.ready);
}

void* Thread::startRoutine(void* p) {
    StartParam* param = (StartParam*)p;
    Thread* self = param->thread;
    *param->id = Thread::self();
    sem_post(&param->ready);  // param is gone after this
    int code = -1;
    try {
        if (self->init()) code = self->run();
    } catch (Exception* e) {
        ZRN_TRACE(L"Thread execution fail! [%ls] %ls\n", self->toString().data(), e->toStringAll().data());
        e->destroy();
        code = -1;
    }
    return (void*)(intptr_t)code;
}

int Thread::join() {
    if (!__hasHandle) return -1;
    void* result = nullptr;
    pthread_join(__handle, &result);
    __hasHandle = false;
    __id = 0;
    return (int)(intptr_t)result;
}

bool Thread::init() {
    return pthread_setspecific(__keySelfThread, this) == 0;
}

String Thread::toString() const {
    return className() + L":" + (__name.isEmpty() ? String(L"(noname)", (size_t)-1) : __name);
}


namespace {

// gettid() of the calling thread, asked once per thread; a forked child asks again.
thread_local uint32_t cachedThreadId = 0;
const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, [] { cachedThreadId = 0; });

}  // namespace

uint32_t Thread::self() {
    if (cachedThreadId == 0) cachedThreadId = (uint32_t)gettid();
    return cachedThreadId;
}

Thread* Thread::getSelfThread() {
    ZRN_ASSERT(__keySelfThread != (__key_t)-1);
    return (Thread*)pthread_getspecific(__keySelfThread);
}

void Thread::sleep(unsigned milliseconds) {
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void Thread::yield() { sched_yield(); }

void Thread::once(OnceControl& control, void (*_initRoutine)()) {
    ZRN_ASSERT(_initRoutine != __null);
    pthread_once(&control, _initRoutine);
}

Thread::Key Thread::keyCreate() {
    Key key;
    int rc = pthread_key_create(&key, nullptr);
    if (rc != 0) throw ZRN_NEW SysError((unsigned)rc);
    return key;
}

void Thread::keyDelete(Key key) {
    int rc = pthread_key_delete(key);
    if (rc != 0) throw ZRN_NEW SysError((unsigned)rc);
}

void Thread::keySetValue(Key key, void* value) {
    int rc = pthread_setspecific(key, value);
    if (rc != 0) throw ZRN_NEW SysError((unsigned)rc);
}

void* Thread::keyGetValue(Key key) { return pthread_getspecific(key); }

void Thread::crtLock(const void* address) { pthread_mutex_lock(&__lock[(uintptr_t)address % kStripes]); }

void Thread::crtUnlock(const void* address) { pthread_mutex_unlock(&__lock[(uintptr_t)address % kStripes]); }

// ---------------------------------------------------------------------------------------------------------
// Mutex

Thread::Mutex::Mutex() : __locker(0) { initRecursive(__cs); }

// A spin count has no meaning for a pthread mutex.
Thread::Mutex::Mutex(unsigned) : __locker(0) { initRecursive(__cs); }

Thread::Mutex::~Mutex() { pthread_mutex_destroy(&__cs); }

void Thread::Mutex::lock() {
    pthread_mutex_lock(&__cs);
    __locker.store(Thread::self(), std::memory_order_relaxed);
}

bool Thread::Mutex::tryLock() {
    if (pthread_mutex_trylock(&__cs) != 0) return false;
    __locker.store(Thread::self(), std::memory_order_relaxed);
    return true;
}

void Thread::Mutex::unlock() {
    ZRN_ASSERT(__locker == Thread::self());
    __locker.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&__cs);
}

// ---------------------------------------------------------------------------------------------------------
// Event

Thread::Event::Event() : __waiting(false) {
    __hEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ZRN_ASSERT(__hEvent >= 0);
}

Thread::Event::~Event() {
    // A destructor must not throw: a failed close is only traced.
    if (close(__hEvent) != 0) ZRN_TRACE(L"Warning!! close(event %d) failed (errno=%d)\n", __hEvent, errno);
}

void Thread::Event::set() {
    uint64_t one = 1;
    ssize_t rc = write(__hEvent, &one, sizeof(one));
    // EAGAIN only when the counter is at its maximum: the event is signalled anyway.
    ZRN_ASSERT(rc == (ssize_t)sizeof(one) || errno == EAGAIN);
    (void)rc;
}

void Thread::Event::reset() {
    uint64_t value;
    ssize_t rc = read(__hEvent, &value, sizeof(value));
    ZRN_ASSERT(rc == (ssize_t)sizeof(value) || errno == EAGAIN);
    (void)rc;
}

bool Thread::Event::wait(uint32_t milliseconds) {
    __waiting = true;
    const bool forever = milliseconds == INFINITE_WAIT;
    const timespec deadline = deadlineAfter(forever ? 0 : milliseconds);
    bool signalled = false;
    for (;;) {
        // Reading takes the signal (auto-reset); several waiters may wake from poll, one reads it.
        uint64_t value;
        if (read(__hEvent, &value, sizeof(value)) == (ssize_t)sizeof(value)) {
            signalled = true;
            break;
        }
        if (errno != EAGAIN && errno != EINTR) {
            ZRN_ASSERT(false);
            break;
        }
        int timeout = forever ? -1 : millisecondsLeft(deadline);
        if (!forever && timeout == 0) {
            __waiting = false;
            errno = ETIMEDOUT;
            return false;
        }
        pollfd pfd = {__hEvent, POLLIN, 0};
        if (poll(&pfd, 1, timeout) < 0 && errno != EINTR) {
            ZRN_ASSERT(false);
            break;
        }
    }
    __waiting = false;
    return signalled;
}

// ---------------------------------------------------------------------------------------------------------
// ReadWriteLock

Thread::ReadWriteLock::ReadWriteLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // Writers are not starved by a steady stream of readers.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&__lock, &attr);
    pthread_rwlockattr_destroy(&attr);
}

Thread::ReadWriteLock::~ReadWriteLock() { pthread_rwlock_destroy(&__lock); }

void Thread::ReadWriteLock::readLock() { pthread_rwlock_rdlock(&__lock); }
void Thread::ReadWriteLock::writeLock() { pthread_rwlock_wrlock(&__lock); }
void Thread::ReadWriteLock::readUnlock() { pthread_rwlock_unlock(&__lock); }
void Thread::ReadWriteLock::writeUnlock() { pthread_rwlock_unlock(&__lock); }

// ---------------------------------------------------------------------------------------------------------
// CondVar: one scheme for both lock kinds. A waiter registers under the guard before it lets go of the
// caller's lock, so a signal given under that lock after the release always finds it. Each signal
// starts a new generation; a wake-up goes only to a waiter of an earlier generation, so a thread that
// starts waiting after the signal never takes the wake-up meant for one already waiting.

Thread::CondVar::CondVar() : __sleepers(0), __wakeups(0), __generation(0), __waiting(false) {
    pthread_mutex_init(&__guard, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&__cond, &attr);
    pthread_condattr_destroy(&attr);
}

Thread::CondVar::~CondVar() {
    pthread_cond_destroy(&__cond);
    pthread_mutex_destroy(&__guard);
}

void Thread::CondVar::signal() {
    pthread_mutex_lock(&__guard);
    if (__wakeups < __sleepers) {
        ++__wakeups;
        ++__generation;
        // Every sleeper wakes: the one that takes the wake-up may not be the first to run.
        pthread_cond_broadcast(&__cond);
    }
    pthread_mutex_unlock(&__guard);
}

void Thread::CondVar::broadcast() {
    pthread_mutex_lock(&__guard);
    if (__wakeups < __sleepers) {
        __wakeups = __sleepers;
        ++__generation;
        pthread_cond_broadcast(&__cond);
    }
    pthread_mutex_unlock(&__guard);
}

template <class Release, class Reacquire>
bool Thread::CondVar::waitWith(Release release, Reacquire reacquire, uint32_t milliseconds) {
    __waiting = true;
    const bool forever = milliseconds == INFINITE_WAIT;
    const timespec deadline = deadlineAfter(forever ? 0 : milliseconds);
    pthread_mutex_lock(&__guard);
    ++__sleepers;
    const uint64_t generation = __generation;
    release();
    bool woken = false;
    for (;;) {
        if (__wakeups > 0 && __generation != generation) {
            --__wakeups;
            woken = true;
            break;
        }
        int rc = forever ? pthread_cond_wait(&__cond, &__guard) : pthread_cond_timedwait(&__cond, &__guard, &deadline);
        if (rc == ETIMEDOUT) {
            if (__wakeups > 0 && __generation != generation) continue;  // a wake-up came with the time-out: take it
            break;
        }
    }
    --__sleepers;
    pthread_mutex_unlock(&__guard);
    reacquire();
    __waiting = false;
    if (!woken) errno = ETIMEDOUT;
    return woken;
}

bool Thread::CondVar::wait(Mutex& mutex, uint32_t milliseconds) {
    return waitWith(
        [&mutex] {
            mutex.__locker.store(0, std::memory_order_relaxed);
            pthread_mutex_unlock(&mutex.__cs);
        },
        [&mutex] {
            pthread_mutex_lock(&mutex.__cs);
            mutex.__locker.store(Thread::self(), std::memory_order_relaxed);
        },
        milliseconds);
}

bool Thread::CondVar::wait(ReadWriteLock& lock, bool shared, uint32_t milliseconds) {
    return waitWith(
        [&lock, shared] {
            if (shared)
                lock.readUnlock();
            else
                lock.writeUnlock();
        },
        [&lock, shared] {
            if (shared)
                lock.readLock();
            else
                lock.writeLock();
        },
        milliseconds);
}

}  // namespace ZRN_NS
