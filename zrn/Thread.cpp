#define ZRN_SOURCE_FILE "zrn/Thread"
#include "zrn/Thread.h"
#include <pthread.h>
#include <unistd.h>

namespace ZRN_NS {

namespace {
pthread_key_t __keySelfThread;
bool keyCreated = false;
pthread_mutex_t __lock[7];
} // namespace

uint32_t Thread::self() {
  static thread_local uint32_t id = (uint32_t)gettid();
  return id;
}

void Thread::crtLock(const void* address) { pthread_mutex_lock(&__lock[(uintptr_t)address % 7]); }

void Thread::crtUnlock(const void* address) { pthread_mutex_unlock(&__lock[(uintptr_t)address % 7]); }

void __initializeThreadEnvironment() {
  keyCreated = pthread_key_create(&__keySelfThread, nullptr) == 0;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  for (pthread_mutex_t& m : __lock)
    pthread_mutex_init(&m, &attr);
  pthread_mutexattr_destroy(&attr);
}

void __cleanupThreadEnvironment() {
  if (keyCreated)
    pthread_key_delete(__keySelfThread);
  keyCreated = false;
  for (pthread_mutex_t& m : __lock)
    pthread_mutex_destroy(&m);
}

} // namespace ZRN_NS
