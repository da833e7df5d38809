// Threads and locks. So far: the calling thread's id, the interlocked counters, the address-striped
// run-time locks and the thread environment that library start-up creates.
#pragma once
#include "zrn/Object.h"
#include <atomic>

namespace ZRN_NS {

class ZRN_EXPORT Thread : public Object {
public:
  // System id of the calling thread (gettid).
  static uint32_t self();
  // Locks one of the 7 striped locks, chosen by the address modulo 7.
  static void crtLock(const void* address);
  static void crtUnlock(const void* address);
  static int32_t incrementAndGet(std::atomic<int32_t>& value) { return value.fetch_add(1) + 1; }
  static int32_t decrementAndGet(std::atomic<int32_t>& value) { return value.fetch_sub(1) - 1; }
  static int64_t incrementAndGet(std::atomic<int64_t>& value) { return value.fetch_add(1) + 1; }
  static int64_t decrementAndGet(std::atomic<int64_t>& value) { return value.fetch_sub(1) - 1; }

protected:
  Thread() = default;
};

// Created by the first library start-up, removed by the last shut-down.
void __initializeThreadEnvironment();
void __cleanupThreadEnvironment();

} // namespace ZRN_NS
