// Counts nested library start-ups and shut-downs with an atomic counter: only the first start-up
// sets up the thread environment and builds the shared LibState, and only the last shut-down runs
// the cleanup hook and tears the thread environment down. In the debug variant, traces go to the
// calling thread's writer, found in a pointer map keyed by thread id, or else to the global
// writer, each guarded by its own lock. The debug shut-down keeps the state, while the release
// shut-down destroys and frees it.
#define ZRN_SOURCE_FILE "zrn/LibMain"
#include "zrn/LibMain.h"
#include "zrn/Exception.h"
#include "zrn/HashMap.h"
#include "zrn/LibState.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"
#include <cstdlib>
#include <new>

namespace ZRN_NS {

namespace {
// Start-ups not yet matched by a shut-down.
std::atomic<int32_t> __initializeCount__{0};

// Decrements the count unless it is already 0; returns the new value, or -1 when nothing changed.
int32_t decrementCount() {
  int32_t n = __initializeCount__.load();
  // A failed compare_exchange_weak reloads n, so the loop retries with the current count; a count
  // of 1 returns 0 (the caller shuts down), while a count of 0 returns -1, so an unmatched cleanup
  // does nothing.
  while (n > 0)
    if (__initializeCount__.compare_exchange_weak(n, n - 1))
      return n - 1;
  return -1;
}
} // namespace

LibState* __LibState__ = nullptr;

LibState::LibState()
    : lockSQLDriverPool("LibState::lockSQLDriverPool"), cleanupHook(nullptr)
#ifdef ZRN_DEBUG
      ,
      lockGlobalOutput("LibState::lockGlobalOutput"), threadReports(50),
      lockThreadOutput("LibState::lockThreadOutput"), lockAlloc("LibState::lockAlloc")
#endif
{
}

static LibState* newLibState() {
  // Placement new into malloc storage, matched by the explicit destructor call and free in
  // ZRNCleanup; gives nullptr when malloc fails.
  void* block = malloc(sizeof(LibState));
  return block ? new (block) LibState() : nullptr;
}

#ifdef ZRN_DEBUG

namespace {
Writer* __pGlobalDebugOut = nullptr;
} // namespace

PtrHashMap::PtrHashMap(size_t n) : __buckets(nullptr), __bucketCount(ZRNGetNextPrimNumber(n)), __count(0) {
  __buckets = static_cast<Link*>(malloc(__bucketCount * sizeof(Link)));
  // With no buckets, find returns nullptr and operator[] throws bad_alloc.
  if (!__buckets)
    __bucketCount = 0;
  // Each bucket head is a circular sentinel, so an empty bucket is one whose next points back at
  // itself.
  for (size_t i = 0; i < __bucketCount; i++)
    __buckets[i].prev = __buckets[i].next = &__buckets[i];
}

PtrHashMap::~PtrHashMap() {
  for (size_t i = 0; i < __bucketCount; i++)
    for (Link* l = __buckets[i].next; l != &__buckets[i];) {
      Link* next = l->next;
      free(l);
      l = next;
    }
  free(__buckets);
}

PtrHashMap::Node* PtrHashMap::find(const void* key) const {
  if (!__bucketCount)
    return nullptr;
  Link* head = &__buckets[bucketIndex(key)];
  // Node begins with its Link, so a Link pointer in a chain casts back to its Node.
  for (Link* l = head->next; l != head; l = l->next)
    if (reinterpret_cast<Node*>(l)->key == key)
      return reinterpret_cast<Node*>(l);
  return nullptr;
}

void*& PtrHashMap::operator[](const void* key) {
  if (Node* n = find(key))
    return n->value;
  Node* n = static_cast<Node*>(malloc(sizeof(Node)));
  if (!n || !__bucketCount)
    throw std::bad_alloc();
  Link* head = &__buckets[bucketIndex(key)];
  n->key = key;
  n->value = nullptr;
  n->link.prev = head;
  n->link.next = head->next;
  head->next->prev = &n->link;
  // New nodes go right after the bucket head.
  head->next = &n->link;
  __count++;
  return n->value;
}

void PtrHashMap::clear() {
  for (size_t i = 0; i < __bucketCount; i++)
    while (__buckets[i].next != &__buckets[i])
      erase(reinterpret_cast<Node*>(__buckets[i].next));
}

void PtrHashMap::erase(Node* node) {
  node->link.prev->next = node->link.next;
  node->link.next->prev = node->link.prev;
  free(node);
  __count--;
}

int ZRNInitializeD() {
  // fetch_add returns the old value, so the first call sees n == 1.
  int32_t n = __initializeCount__.fetch_add(1) + 1;
  // The very first start-up traces nothing, since no state exists yet.
  if (__LibState__)
    ZRNDebugTrace(ZRN_SOURCE_W, __LINE__, L"__ZRNInitialize initCount [%d]\n", n);
  // Nested start-ups only count.
  if (n != 1)
    return n;
  __initializeThreadEnvironment();
  if (__LibState__) {
    // A later first start-up keeps the state, so blocks allocated before it are still found
    // and freed; it starts without report writers.
    LibState* st = __LibState__;
    {
      InternalLock lock(st->lockGlobalOutput);
      __pGlobalDebugOut = nullptr;
    }
    InternalLock lock(st->lockThreadOutput);
    st->threadReports.clear();
  } else {
    // If malloc fails the state stays null, and the report and trace functions return early.
    __LibState__ = newLibState();
  }
  return n;
}

void ZRNCleanupD() {
  // Only the call that brings the count to 0 goes on.
  if (decrementCount() != 0)
    return;
  LibState* st = __LibState__;
  if (st && st->cleanupHook) {
    void (*hook)() = st->cleanupHook;
    hook();
    st->cleanupHook = nullptr;
  }
  // The debug state is not freed here, so a later start-up reuses it.
  __cleanupThreadEnvironment();
}

Writer* ZRNDebugSetGlobalReport(Writer* out) {
  LibState* st = __LibState__;
  if (!st)
    return nullptr;
  InternalLock lock(st->lockGlobalOutput);
  Writer* old = __pGlobalDebugOut;
  __pGlobalDebugOut = out;
  return old;
}

Writer* ZRNDebugSetThreadReport(uint32_t threadId, Writer* out) {
  LibState* st = __LibState__;
  if (!st)
    return nullptr;
  InternalLock lock(st->lockThreadOutput);
  // Keys are built the same way as in ZRNDebugTrace.
  const void* key = reinterpret_cast<const void*>((uintptr_t)threadId);
  if (PtrHashMap::Node* n = st->threadReports.find(key)) {
    Writer* old = static_cast<Writer*>(n->value);
    n->value = out;
    return old;
  }
  st->threadReports[key] = out;
  // nullptr means the thread had no writer before.
  return nullptr;
}

void ZRNDebugTrace(const wchar_t* file, unsigned line, const wchar_t* format, ...) {
  LibState* st = __LibState__;
  if (!st)
    return;
  Writer* out = nullptr;
  {
    InternalLock lock(st->lockThreadOutput);
    const void* key = reinterpret_cast<const void*>((uintptr_t)Thread::self());
    if (PtrHashMap::Node* n = st->threadReports.find(key))
      out = static_cast<Writer*>(n->value);
  }
  bool global = out == nullptr;
  // The global writer is checked before formatting so no text is built when there is none; the
  // lock is not held while formatting.
  if (global) {
    InternalLock lock(st->lockGlobalOutput);
    if (!__pGlobalDebugOut)
      return;
  }
  StringWriter text(256);
  text.printf(L"%ls:%u ", file, line);
  va_list ap;
  va_start(ap, format);
  text.vprintf(format, ap);
  va_end(ap);
  if (global) {
    // The global writer is read under its lock: another thread may swap it while we format.
    st->lockGlobalOutput.lock();
    out = __pGlobalDebugOut;
    if (!out) {
      st->lockGlobalOutput.unlock();
      return;
    }
  }
  // A failed write is reported to the same writer, and a second failure is dropped; any other
  // exception releases the global lock and is rethrown.
  try {
    try {
      *out << text.toString();
      out->flush();
    } catch (IOException* e) {
      try {
        *out << e->toStringAll() << endl;
      } catch (IOException* again) {
        again->destroy();
      }
      e->destroy();
    }
  } catch (...) {
    if (global)
      st->lockGlobalOutput.unlock();
    throw;
  }
  if (global)
    st->lockGlobalOutput.unlock();
}

void ZRNDebugAssert(const wchar_t* file, unsigned line, const wchar_t* expression, const wchar_t* message) {
  throw ZRN_NEW AssertError(file, line, expression, message);
}

#else

int ZRNInitialize() {
  int32_t n = __initializeCount__.fetch_add(1) + 1;
  if (n != 1)
    return n;
  __initializeThreadEnvironment();
  // The release shut-down freed the old state, so every first start-up builds a new one.
  __LibState__ = newLibState();
  return n;
}

void ZRNCleanup() {
  if (decrementCount() != 0)
    return;
  if (LibState* st = __LibState__) {
    if (st->cleanupHook) {
      void (*hook)() = st->cleanupHook;
      hook();
      st->cleanupHook = nullptr;
    }
    // The state was built by placement new, so it is destroyed explicitly before free.
    st->~LibState();
    free(st);
    __LibState__ = nullptr;
  }
  __cleanupThreadEnvironment();
}

#endif

} // namespace ZRN_NS
