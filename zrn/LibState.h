// The process-wide library state: built by the first start-up, shared by the SQL layer (driver-pool
// lock and cleanup hook) and, in the debug variant, by the report writers and the tracking allocator.
#pragma once
#include "zrn/LibMain.h"
#include <pthread.h>
#ifdef ZRN_DEBUG
#include "zrn/AllocList.h"
#endif

namespace ZRN_NS {

// A recursive lock with a name for diagnostics.
class InternalMutex {
public:
  explicit InternalMutex(const char* name) : __name(name) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&__mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~InternalMutex() { pthread_mutex_destroy(&__mutex); }
  InternalMutex(const InternalMutex&) = delete;
  InternalMutex& operator=(const InternalMutex&) = delete;
  void lock() { pthread_mutex_lock(&__mutex); }
  void unlock() { pthread_mutex_unlock(&__mutex); }
  const char* name() const { return __name; }

private:
  pthread_mutex_t __mutex;
  const char* __name;
};

// Holds an InternalMutex for a scope.
class InternalLock {
public:
  explicit InternalLock(InternalMutex& m) : __m(m) { __m.lock(); }
  ~InternalLock() { __m.unlock(); }
  InternalLock(const InternalLock&) = delete;
  InternalLock& operator=(const InternalLock&) = delete;

private:
  InternalMutex& __m;
};

#ifdef ZRN_DEBUG
// The state's own map from a pointer-sized key to a pointer. Storage comes from malloc, the bucket
// of a key is its value modulo the bucket count, and the map never grows.
class PtrHashMap {
public:
  struct Link {
    Link* prev;
    Link* next;
  };
  struct Node {
    Link link;
    const void* key;
    void* value;
  };

  explicit PtrHashMap(size_t n);
  ~PtrHashMap();
  PtrHashMap(const PtrHashMap&) = delete;
  PtrHashMap& operator=(const PtrHashMap&) = delete;
  // The value of key, inserting an unset one when the key is absent.
  void*& operator[](const void* key);
  Node* find(const void* key) const;
  void erase(Node* node);
  // Drops every entry (a later first start-up begins without report writers).
  void clear();
  size_t bucketCount() const { return __bucketCount; }
  size_t count() const { return __count; }

private:
  size_t bucketIndex(const void* key) const { return (uintptr_t)key % __bucketCount; }

  Link* __buckets;
  size_t __bucketCount;
  size_t __count;
};
#endif

struct LibState {
  LibState();

  // Held by the SQL layer while it creates, searches or empties the driver pool.
  InternalMutex lockSQLDriverPool;
  // Called once by the last shut-down.
  void (*cleanupHook)();
#ifdef ZRN_DEBUG
  InternalMutex lockGlobalOutput;
  PtrHashMap threadReports;
  InternalMutex lockThreadOutput;
  AllocList allocList;
  InternalMutex lockAlloc;
#endif
};

extern ZRN_EXPORT LibState* __LibState__;

} // namespace ZRN_NS
