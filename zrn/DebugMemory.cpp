// In the debug build, replaces the process's global new and delete with a tracker that records
// each block's allocating thread, source position, allocation kind and check flag, so that leaks
// and mismatched frees can be reported. Tracked blocks are AllocList nodes linked into the library
// state's list under lockAlloc, and an open-addressing Index maps a block's data address to its
// node for fast lookup. Untracked blocks from the plain operators carry only a PlainHeader. Free
// paths read the 8-byte magic just before the pointer to tell the two kinds apart. Nodes made
// while no LibState exists stay unlinked and are freed through their header alone.
#define ZRN_SOURCE_FILE "zrn/DebugMemory"
#include "zrn/DebugMemory.h"
#ifdef ZRN_DEBUG
#include "zrn/Exception.h"
#include "zrn/LibState.h"
#include "zrn/Thread.h"
#include "zrn/Writer.h"
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace ZRN_NS {

namespace {

// ZRNDebugMalloc uses this position when a caller passes no file, and plainNew uses it to decide
// whether a plain new is listed. ZRNDebugAllocEnterNear sets it per thread, and nothing in this
// file clears it.
thread_local const wchar_t* nearFile = nullptr;
thread_local unsigned nearLine = 0;

typedef AllocList::Node Node;

// Tells whether a free kind matches an allocation kind, in either argument order. Default pairs
// only with default, and each new kind 1..4 pairs with the delete kind four higher: ZRN_ALLOC_NEW
// (1) with ZRN_ALLOC_DELETE (5), and ZRN_ALLOC_NEW_ARRAY (2) with ZRN_ALLOC_DELETE_ARRAY (6).
bool pairs(ZRNAllocFunc a, ZRNAllocFunc b) {
  if (a == ZRN_ALLOC_DEFAULT && b == ZRN_ALLOC_DEFAULT)
    return true;
  if (a >= 1 && a <= 4)
    return b == a + 4;
  if (b >= 1 && b <= 4)
    return a == b + 4;
  return false;
}

// Every block of the process carries a header whose last 8 bytes tell which kind it is.
constexpr uint64_t PLAIN_MAGIC = 0x5A524E506C61696EULL;

// Reads the 8 bytes just before a block's data, where the headers of both allocators keep their
// magic word.
uint64_t magicOf(const void* data) { return static_cast<const uint64_t*>(data)[-1]; }

// Header of the blocks that are never listed (plain allocations of other code).
struct PlainHeader {
  void* base;
  uint64_t magic;
};
static_assert(sizeof(PlainHeader) == 16);

// Allocates an unlisted block with a PlainHeader right before the data. The data starts offset
// bytes into the raw block, offset being the larger of align and the header size. For align 64 the
// header sits at bytes 48..63 and the data at base+64, aligned because posix_memalign aligned
// base. A zero size becomes 1, and a size that would overflow with the offset gives null.
void* plainAlloc(size_t size, size_t align) {
  if (size == 0)
    size = 1;
  size_t offset = align > sizeof(PlainHeader) ? align : sizeof(PlainHeader);
  if (size > (size_t)-1 - offset)
    return nullptr;
  void* base;
  if (align > 16) {
    if (posix_memalign(&base, align, offset + size) != 0)
      return nullptr;
  } else {
    base = malloc(offset + size);
    if (!base)
      return nullptr;
  }
  char* data = static_cast<char*>(base) + offset;
  PlainHeader* h = reinterpret_cast<PlainHeader*>(data) - 1;
  // The raw base is kept because the data pointer differs from what malloc or posix_memalign
  // returned, and free needs the original pointer.
  h->base = base;
  h->magic = PLAIN_MAGIC;
  return data;
}

LibState* state() { return __LibState__; }

// Snapshot of the fields an error message prints. It is taken under the lock so the trace can be
// written after the lock is released and after the node itself may have been freed.
struct NodeCopy {
  wchar_t file[Node::FILE_LENGTH];
  unsigned line;
  ZRNAllocFunc kind;
  void set(const Node* n) {
    wmemcpy(file, n->file, Node::FILE_LENGTH);
    line = n->line;
    kind = n->kind;
  }
};

// Unlinks and frees a node that was made while no list existed (before the first start-up).
bool freeUnlisted(void* ptr) {
  if (magicOf(ptr) != Node::MAGIC)
    return false;
  Node* n = Node::of(ptr);
  // A node with links was listed and is left to the list's erase; only nodes that were never
  // linked are freed here.
  if (n->link.prev || n->link.next)
    return false;
  // Clearing the magic before free means the header no longer reads as a live node.
  n->magic = 0;
  free(n);
  return true;
}

} // namespace

// Stores the name in the fixed file field. Names under 77 characters are copied whole with their
// NUL. Longer ones keep the first 8 characters, then "...", then the last 68, with a NUL at index
// 79, so a 100-character name keeps characters 0..7 and 32..99.
void AllocList::Node::setFilename(const wchar_t* name) {
  if (!name) {
    file[0] = 0;
    return;
  }
  size_t len = wcslen(name);
  if (len < 77) {
    wmemcpy(file, name, len + 1);
    return;
  }
  wmemcpy(file, name, 8);
  wmemcpy(file + 8, L"...", 3);
  wmemcpy(file + 11, name + len - 68, 68);
  file[79] = 0;
}

// Makes an unlinked node whose data area follows the header. The null links mark it as not listed
// until addTail links it. Returns null when header plus size would overflow or malloc fails.
AllocList::Node* AllocList::allocNode(size_t size, bool check, ZRNAllocFunc kind, const wchar_t* file,
                                      unsigned line) {
  if (size > (size_t)-1 - Node::SIZE())
    return nullptr;
  Node* n = static_cast<Node*>(malloc(Node::SIZE() + size));
  if (!n)
    return nullptr;
  n->link.prev = n->link.next = nullptr;
  n->thread = Thread::self();
  n->check = check;
  n->kind = kind;
  n->setFilename(file);
  n->line = line;
  n->size = size;
  n->data = n->DATA();
  n->reserved = 0;
  n->magic = Node::MAGIC;
  return n;
}

AllocList::Index::~Index() { free(__slots); }

size_t AllocList::Index::slot(const void* data) const {
  // Drops the low 4 address bits, multiplies to spread the rest, and masks with capacity-1. The
  // mask works because capacity starts at 1024 and only doubles, so it stays a power of two.
  return (size_t)(((uintptr_t)data >> 4) * 0x9E3779B97F4A7C15ULL) & (__capacity - 1);
}

bool AllocList::Index::grow() {
  // The first call sets 1024 slots. Later calls double only when live entries exceed a quarter of
  // the capacity; otherwise they rehash at the same size, which drops the tombstones. For example,
  // 200 live and 320 tombs in 1024 slots trigger a grow, and since 800 is not above 1024 the index
  // is rebuilt at 1024.
  size_t capacity = __capacity ? (__used * 4 > __capacity ? __capacity * 2 : __capacity) : 1024;
  Node** slots = static_cast<Node**>(calloc(capacity, sizeof(Node*)));
  if (!slots)
    return false;
  Node** old = __slots;
  size_t oldCapacity = __capacity;
  __slots = slots;
  __capacity = capacity;
  __tombs = 0;
  // Reinserts only live nodes, skipping empty slots and tombstones, probing linearly from each
  // node's own slot.
  for (size_t i = 0; i < oldCapacity; i++)
    if (old[i] && (uintptr_t)old[i] != TOMB) {
      size_t j = slot(old[i]->data);
      while (__slots[j])
        j = (j + 1) & (__capacity - 1);
      __slots[j] = old[i];
    }
  free(old);
  return true;
}

void AllocList::Index::insert(Node* n) {
  if (__broken)
    return;
  // Keeps live entries plus tombstones at or under half the slots. If growing fails, the index
  // marks itself broken and from then on ignores inserts and erases.
  if ((__used + __tombs + 1) * 2 > __capacity && !grow()) {
    __broken = true;
    return;
  }
  size_t j = slot(n->data);
  // Stops at the first empty slot or tombstone; a reused tombstone is taken off the tomb count.
  while (__slots[j] && (uintptr_t)__slots[j] != TOMB)
    j = (j + 1) & (__capacity - 1);
  if (__slots[j])
    __tombs--;
  __slots[j] = n;
  __used++;
}

void AllocList::Index::erase(const void* data) {
  if (__broken || !__capacity)
    return;
  // A match becomes a tombstone rather than an empty slot, since an empty slot would cut the probe
  // chains of entries stored past it.
  for (size_t j = slot(data); __slots[j]; j = (j + 1) & (__capacity - 1))
    if ((uintptr_t)__slots[j] != TOMB && __slots[j]->data == data) {
      __slots[j] = reinterpret_cast<Node*>(TOMB);
      __used--;
      __tombs++;
      return;
    }
}

AllocList::Node* AllocList::Index::lookup(const void* data) const {
  if (!__capacity)
    return nullptr;
  for (size_t j = slot(data); __slots[j]; j = (j + 1) & (__capacity - 1))
    if ((uintptr_t)__slots[j] != TOMB && __slots[j]->data == data)
      return __slots[j];
  return nullptr;
}

void AllocList::Index::clear() {
  free(__slots);
  __slots = nullptr;
  __capacity = __used = __tombs = 0;
  __broken = false;
}

AllocList::~AllocList() { clear(); }

// Links the node just before the sentinel __head, which in this circular list is the tail, and
// registers it in the index. Callers in this file hold lockAlloc for the library state's list.
void* AllocList::addTail(Node* node) {
  __index.insert(node);
  node->link.prev = __head.prev;
  node->link.next = &__head;
  __head.prev->next = &node->link;
  __head.prev = &node->link;
  __count++;
  return node->DATA();
}

void* AllocList::allocAddTail(size_t size, bool check, ZRNAllocFunc kind, const wchar_t* file, unsigned line) {
  Node* n = allocNode(size, check, kind, file, line);
  return n ? addTail(n) : nullptr;
}

// Resizes a node in place or by moving it. The index is keyed by the data address, which moves
// with the node, so the entry is taken out first and put back for the new node. If realloc fails,
// the old node is still valid and goes back in unchanged. Unlisted nodes skip both the index and
// the links.
AllocList::Node* AllocList::reallocNode(Node* node, size_t size, const wchar_t* file, unsigned line) {
  if (size > (size_t)-1 - Node::SIZE())
    return nullptr;
  bool listed = node->link.prev != nullptr;
  if (listed)
    __index.erase(node->data);
  Node* n = static_cast<Node*>(realloc(node, Node::SIZE() + size));
  if (!n) {
    if (listed)
      __index.insert(node);
    return nullptr;
  }
  // A moved node still holds its neighbours' addresses in its own link, so only their links back
  // to it need rewriting. The thread is changed to the caller's only when the block moved.
  if (n != node) {
    if (listed) {
      n->link.prev->next = &n->link;
      n->link.next->prev = &n->link;
    }
    n->thread = Thread::self();
  }
  n->setFilename(file);
  n->line = line;
  n->size = size;
  n->data = n->DATA();
  if (listed)
    __index.insert(n);
  return n;
}

// Removes the node from the index and the list, then frees it; the node must belong to this list.
void AllocList::erase(Node* node) {
  __index.erase(node->data);
  node->link.prev->next = node->link.next;
  node->link.next->prev = node->link.prev;
  node->magic = 0;
  free(node);
  __count--;
}

void AllocList::clear() {
  // Erases from the front until begin() finds nothing, then resets the index, which also clears
  // its broken flag.
  while (Node* n = begin())
    erase(n);
  __index.clear();
}

AllocList::Node* AllocList::find(const void* data) const {
  // Uses the index when it is usable, otherwise walks from the oldest node. rfind walks from the
  // newest instead, which reaches recently allocated blocks sooner.
  if (__index.usable())
    return __index.lookup(data);
  for (Node* n = begin(); n; n = next(n))
    if (n->data == data)
      return n;
  return nullptr;
}

AllocList::Node* AllocList::rfind(const void* data) const {
  if (__index.usable())
    return __index.lookup(data);
  for (Node* n = end(); n; n = prev(n))
    if (n->data == data)
      return n;
  return nullptr;
}

const wchar_t* ZRNDebugAllocFuncText(ZRNAllocFunc func) {
  static const wchar_t* const texts[] = {L"default",       L"new",           L"new[]",
                                         L"new object",    L"new[] object",  L"delete",
                                         L"delete[]",      L"delete object", L"delete[] object"};
  // Indexes the texts by the enum's value, 0..8; any other value prints as unknown.
  return func >= 0 && func <= 8 ? texts[func] : L"unknown!";
}

void ZRNDebugAllocEnterNear(const wchar_t* file, unsigned line) {
  nearFile = file;
  nearLine = line;
}

// A zero size gives a warning trace and null. Without a library state the node is returned
// unlisted, to be freed later through freeUnlisted or the realloc path for unlisted nodes.
void* ZRNDebugMalloc(size_t size, bool check, ZRNAllocFunc func, const wchar_t* file, unsigned line) {
  if (!file) {
    file = nearFile;
    line = nearLine;
  }
  if (size == 0) {
    ZRNDebugTrace(file, line, L"MEMDBG Warning! malloc(size:%d)!\n", (int)size);
    return nullptr;
  }
  Node* n = AllocList::allocNode(size, check, func, file, line);
  if (!n)
    return nullptr;
  // The node is built outside the lock, so only the linking is serialized.
  if (LibState* st = state()) {
    InternalLock lock(st->lockAlloc);
    return st->allocList.addTail(n);
  }
  return n->DATA();
}

void* ZRNDebugCalloc(size_t count, size_t size, bool check, const wchar_t* file, unsigned line) {
  if (count == 0 || size == 0) {
    ZRNDebugTrace(file, line, L"MEMDBG Warning! calloc(count:%d, size:%d)! %ls(%d)\n", (int)count, (int)size,
                  file, (int)line);
    return nullptr;
  }
  size_t bytes;
  // If count*size overflows size_t, the call gives null instead of a short block.
  if (__builtin_mul_overflow(count, size, &bytes))
    return nullptr;
  void* p = ZRNDebugMalloc(bytes, check, ZRN_ALLOC_DEFAULT, file, line);
  if (p)
    memset(p, 0, bytes);
  return p;
}

// A null ptr with a nonzero size acts as a fresh default allocation, and a zero size frees the
// block and returns null. Only blocks of the default kind are resized; others are reported, left
// as they are, and null is returned. A block that is neither listed nor an unlinked node is
// reported as not found.
void* ZRNDebugRealloc(void* ptr, size_t size, bool check, const wchar_t* file, unsigned line) {
  if (!ptr || size == 0)
    ZRNDebugTrace(file, line, L"MEMDBG Warning! realloc(ptr[%p], newsize[%zd])\n", ptr, size);
  LibState* st = state();
  if (!ptr) {
    if (size == 0)
      return nullptr;
    Node* n = AllocList::allocNode(size, check, ZRN_ALLOC_DEFAULT, file, line);
    if (!n)
      return nullptr;
    if (!st)
      return n->DATA();
    InternalLock lock(st->lockAlloc);
    return st->allocList.addTail(n);
  }
  void* result = nullptr;
  bool found = false, wrongKind = false;
  NodeCopy copy;
  if (st) {
    InternalLock lock(st->lockAlloc);
    if (Node* n = st->allocList.rfind(ptr)) {
      found = true;
      if (size == 0) {
        st->allocList.erase(n);
      } else if (n->kind != ZRN_ALLOC_DEFAULT) {
        wrongKind = true;
        // The position is copied so the message can be traced after the lock is released.
        copy.set(n);
      } else if (Node* moved = st->allocList.reallocNode(n, size, file, line)) {
        result = moved->DATA();
      }
    }
  }
  if (!found && magicOf(ptr) == Node::MAGIC && !Node::of(ptr)->link.prev) {
    // made before the first start-up: never listed
    found = true;
    Node* n = Node::of(ptr);
    if (size == 0) {
      n->magic = 0;
      free(n);
    } else if (n->kind != ZRN_ALLOC_DEFAULT) {
      wrongKind = true;
      copy.set(n);
    } else if (Node* moved = AllocList().reallocNode(n, size, file, line)) {
      result = moved->DATA();
    }
  }
  if (wrongKind)
    ZRNDebugTrace(file, line, L"MEMDBG Error! Invalid realloc!! prev:%ls:%d:%ls ==> realloc\n", copy.file,
                  (int)copy.line, ZRNDebugAllocFuncText(copy.kind));
  else if (!found)
    ZRNDebugTrace(file, line, L"MEMDBG Error! Cannot found prev alloc!!\n");
  return result;
}

void ZRNDebugFree(void* ptr, ZRNAllocFunc func, const wchar_t* file, unsigned line) {
  // The replaced operators delete never come here with NULL; a caller of this function that does
  // has freed something it did not hold.
  if (!ptr) {
    ZRNDebugTrace(file, line, L"MEMDBG Error! free(ptr:NULL) ptr is NULL assigned!\n");
    ZRNDebugAssert(file, line, L"ptr != NULL", L"free(ptr:NULL)");
  }
  // paired starts true so that a block that is not found is reported as not found rather than as a
  // mismatch.
  bool found = false, paired = true;
  NodeCopy copy;
  if (LibState* st = state()) {
    InternalLock lock(st->lockAlloc);
    if (Node* n = st->allocList.rfind(ptr)) {
      found = true;
      paired = pairs(func, n->kind);
      if (!paired)
        copy.set(n);
      // A mismatched free still releases the block, so it is reported once and does not show up
      // later as a leak.
      st->allocList.erase(n);
    }
  }
  // Not listed: a node made while no library state existed is freed here, and anything else falls
  // through to the not-found report.
  if (!found && freeUnlisted(ptr))
    return;
  if (!file)
    file = L"delete location";
  if (found && !paired)
    ZRNDebugTrace(file, line, L"MEMDBG Error! No Match func!! alloc:%ls:%d:%ls ==> free:%ls\n", copy.file,
                  (int)copy.line, ZRNDebugAllocFuncText(copy.kind), ZRNDebugAllocFuncText(func));
  else if (!found)
    ZRNDebugTrace(file, line, L"MEMDBG Error! Cannot found prev alloc!!\n");
}

bool ZRNDebugAllocIsValid(const void* ptr) {
  LibState* st = state();
  // Without a library state nothing counts as valid, not even blocks this allocator made.
  if (!st || !ptr)
    return false;
  InternalLock lock(st->lockAlloc);
  return st->allocList.find(ptr) != nullptr;
}

void ZRNDebugAllocSetCheckFlag(const void* ptr, bool check) {
  LibState* st = state();
  if (!st || !ptr)
    return;
  InternalLock lock(st->lockAlloc);
  if (Node* n = st->allocList.rfind(ptr))
    n->check = check;
}

bool ZRNDebugAllocGetPosition(const void* ptr, wchar_t* buffer, size_t bufferLength, unsigned* line) {
  LibState* st = state();
  if (!st || !ptr)
    return false;
  InternalLock lock(st->lockAlloc);
  Node* n = st->allocList.rfind(ptr);
  if (!n)
    return false;
  // Copies at most the smaller of bufferLength and the node's file length, in characters.
  if (buffer)
    wcsncpy(buffer, n->file, __MIN(bufferLength, Node::FILE_LENGTH));
  if (line)
    *line = n->line;
  return true;
}

// Returns the newest listed node of the thread, not its data. That node is the form the after
// argument of ZRNDebugDumpThreadMemoryLeak compares against, so a caller can take this mark and
// later report only blocks made after it.
const void* ZRNDebugGetLastAllocPosition(uint32_t threadId) {
  LibState* st = state();
  if (!st)
    return nullptr;
  InternalLock lock(st->lockAlloc);
  for (Node* n = st->allocList.end(); n; n = st->allocList.prev(n))
    if (n->thread == threadId)
      return n;
  return nullptr;
}

namespace {

bool shown(const Node& n, ZRNAllocLeakDumpLevel level) {
  // ZRN_LEAK_ALL, like any other level, shows every record.
  return level == ZRN_LEAK_UNCHECKED ? !n.check : level == ZRN_LEAK_CHECKED ? n.check : true;
}

// Copies the records (headers only) of the listed nodes, optionally from behind `after` and of one
// thread, so that the report is printed without the lock.
Node* copyNodes(LibState* st, bool oneThread, uint32_t threadId, const void* after, size_t& n) {
  InternalLock lock(st->lockAlloc);
  AllocList& list = st->allocList;
  Node* start = list.begin();
  // If after is not in the list, reporting starts from the oldest node.
  if (after)
    for (Node* p = list.begin(); p; p = list.next(p))
      if (p == after) {
        start = list.next(p);
        break;
      }
  n = 0;
  for (Node* p = start; p; p = list.next(p))
    if (!oneThread || p->thread == threadId)
      n++;
  if (n == 0)
    return nullptr;
  // n is already set, so on a failed malloc the caller sees a nonzero count with a null copy and
  // reports failure.
  Node* copy = static_cast<Node*>(malloc(n * sizeof(Node)));
  if (!copy)
    return nullptr;
  size_t i = 0;
  for (Node* p = start; p; p = list.next(p))
    if (!oneThread || p->thread == threadId)
      memcpy(&copy[i++], p, sizeof(Node));
  return copy;
}

// Returns the number of records copied, filtered-out ones included. The result is 0 when there is
// no state or nothing matches, and (size_t)-1 when the copy failed or the writer threw an
// IOException. Other exceptions are rethrown after the copy is freed.
size_t dump(bool oneThread, uint32_t threadId, const void* after, ZRNAllocLeakDumpLevel level, Writer* out) {
  LibState* st = state();
  if (!st)
    return 0;
  size_t n;
  Node* copy = copyNodes(st, oneThread, threadId, after, n);
  if (n == 0)
    return 0;
  if (!copy)
    return (size_t)-1;
  bool header = false;
  try {
    for (size_t i = 0; i < n && out; i++) {
      const Node& r = copy[i];
      if (!shown(r, level))
        continue;
      const wchar_t* file = r.file[0] ? r.file : L"(unknown)";
      wchar_t flag = r.check ? L'U' : L'I';
      if (oneThread) {
        if (!header)
          out->printf(L"Thread memory leak!\n  thread:%zd\n", (ssize_t)threadId);
        out->printf(L"  %2d:%lc:%ls:%d:%ls:%zdbytes:%p\n", (int)(i + 1), (wint_t)flag, file, (int)r.line,
                    ZRNDebugAllocFuncText(r.kind), (ssize_t)r.size, r.data);
      } else {
        if (!header)
          out->printf(L"Global memory leak!\n");
        out->printf(L"  %2d:%zd:%lc:%ls:%d:%ls:%zdbytes:%p\n", (int)(i + 1), (ssize_t)r.thread, (wint_t)flag,
                    file, (int)r.line, ZRNDebugAllocFuncText(r.kind), (ssize_t)r.size, r.data);
      }
      header = true;
    }
  } catch (IOException* e) {
    e->destroy();
    free(copy);
    return (size_t)-1;
  } catch (...) {
    free(copy);
    throw;
  }
  free(copy);
  return n;
}

} // namespace

size_t ZRNDebugDumpThreadMemoryLeak(uint32_t threadId, const void* after, ZRNAllocLeakDumpLevel level, Writer* out) {
  return dump(true, threadId, after, level, out);
}

size_t ZRNDebugDumpGlobalMemoryLeak(ZRNAllocLeakDumpLevel level, Writer* out) {
  return dump(false, 0, nullptr, level, out);
}

} // namespace ZRN_NS

using namespace ZRN_NS;

// Positioned forms: listed with their source position.
void* operator new(size_t size, bool check, const wchar_t* file, unsigned line) {
  // Zero is raised to 1 because ZRNDebugMalloc rejects a zero size.
  void* p = ZRNDebugMalloc(size ? size : 1, check, ZRN_ALLOC_NEW, file, line);
  if (!p)
    __throwOutOfMemory();
  return p;
}

void* operator new[](size_t size, bool check, const wchar_t* file, unsigned line) {
  void* p = ZRNDebugMalloc(size ? size : 1, check, ZRN_ALLOC_NEW_ARRAY, file, line);
  if (!p)
    __throwOutOfMemory();
  return p;
}

void operator delete(void* p, bool, const wchar_t* file, unsigned line) noexcept {
  // Null is skipped here because ZRNDebugFree treats a null pointer as an error.
  if (p)
    ZRNDebugFree(p, ZRN_ALLOC_DELETE, file, line);
}

void operator delete[](void* p, bool, const wchar_t* file, unsigned line) noexcept {
  if (p)
    ZRNDebugFree(p, ZRN_ALLOC_DELETE_ARRAY, file, line);
}

// The plain forms replace the run-time library's for the whole process. Their blocks are listed
// only while the thread has a near position; the others just carry the header.
namespace {

void* plainNew(size_t size, ZRNAllocFunc kind) {
  // A thread with a near position gets a listed block with the check flag set and that position;
  // otherwise the block is unlisted.
  if (nearFile)
    return ZRNDebugMalloc(size ? size : 1, true, kind, nullptr, 0);
  return plainAlloc(size, 16);
}

void plainDelete(void* p, ZRNAllocFunc kind) {
  if (!p)
    return;
  uint64_t magic = magicOf(p);
  // The magic word selects the path. A PlainHeader frees its raw base, and a node goes through
  // ZRNDebugFree with the delete kind so that mismatches are reported.
  if (magic == PLAIN_MAGIC) {
    PlainHeader* h = static_cast<PlainHeader*>(p) - 1;
    h->magic = 0;
    free(h->base);
  } else if (magic == Node::MAGIC) {
    ZRNDebugFree(p, kind, nullptr, 0);
  }
  // anything else did not come from these operators and is left alone
}

void* throwingNew(size_t size, ZRNAllocFunc kind) {
  void* p = plainNew(size, kind);
  if (!p)
    throw std::bad_alloc();
  return p;
}

// Aligned forms are never listed, whatever the thread's near position.
void* alignedNew(size_t size, std::align_val_t align) { return plainAlloc(size, (size_t)align); }

} // namespace

ZRN_EXPORT void* operator new(size_t size) { return throwingNew(size, ZRN_ALLOC_NEW); }
ZRN_EXPORT void* operator new[](size_t size) { return throwingNew(size, ZRN_ALLOC_NEW_ARRAY); }
ZRN_EXPORT void* operator new(size_t size, const std::nothrow_t&) noexcept { return plainNew(size, ZRN_ALLOC_NEW); }
ZRN_EXPORT void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return plainNew(size, ZRN_ALLOC_NEW_ARRAY);
}
ZRN_EXPORT void* operator new(size_t size, std::align_val_t align) {
  void* p = alignedNew(size, align);
  if (!p)
    throw std::bad_alloc();
  return p;
}
ZRN_EXPORT void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
ZRN_EXPORT void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return alignedNew(size, align);
}
ZRN_EXPORT void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return alignedNew(size, align);
}

ZRN_EXPORT void operator delete(void* p) noexcept { plainDelete(p, ZRN_ALLOC_DELETE); }
ZRN_EXPORT void operator delete[](void* p) noexcept { plainDelete(p, ZRN_ALLOC_DELETE_ARRAY); }
ZRN_EXPORT void operator delete(void* p, size_t) noexcept { plainDelete(p, ZRN_ALLOC_DELETE); }
ZRN_EXPORT void operator delete[](void* p, size_t) noexcept { plainDelete(p, ZRN_ALLOC_DELETE_ARRAY); }
ZRN_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { plainDelete(p, ZRN_ALLOC_DELETE); }
ZRN_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept {
  plainDelete(p, ZRN_ALLOC_DELETE_ARRAY);
}
ZRN_EXPORT void operator delete(void* p, std::align_val_t) noexcept { plainDelete(p, ZRN_ALLOC_DELETE); }
ZRN_EXPORT void operator delete[](void* p, std::align_val_t) noexcept { plainDelete(p, ZRN_ALLOC_DELETE_ARRAY); }
ZRN_EXPORT void operator delete(void* p, size_t, std::align_val_t) noexcept { plainDelete(p, ZRN_ALLOC_DELETE); }
ZRN_EXPORT void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  plainDelete(p, ZRN_ALLOC_DELETE_ARRAY);
}
ZRN_EXPORT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  plainDelete(p, ZRN_ALLOC_DELETE);
}
ZRN_EXPORT void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  plainDelete(p, ZRN_ALLOC_DELETE_ARRAY);
}

#endif
