// The tracking allocator's list of live blocks (debug variant). Each block is one malloc block:
// a Node record followed by the user block.
#pragma once
#include "zrn/DebugMemory.h"
#include <cstddef>

namespace ZRN_NS {

class AllocList {
public:
  struct Link {
    Link* prev;
    Link* next;
  };

  struct alignas(16) Node {
    static constexpr size_t FILE_LENGTH = 80;
    static constexpr uint64_t MAGIC = 0x5A524E4E6F64652BULL;

    Link link; // both NULL while the node is in no list
    uint32_t thread;
    bool check;
    ZRNAllocFunc kind;
    wchar_t file[FILE_LENGTH];
    uint32_t line;
    size_t size;
    void* data;
    uint64_t reserved;
    uint64_t magic; // last, so it stands just in front of the user block

    static size_t SIZE() { return sizeof(Node); }
    void* DATA() { return reinterpret_cast<char*>(this) + SIZE(); }
    static Node* of(const void* data) {
      return reinterpret_cast<Node*>(const_cast<char*>(static_cast<const char*>(data)) - SIZE());
    }
    // Names of 77 characters or more keep 8 + "..." + the last 68.
    void setFilename(const wchar_t* name);
  };

  AllocList() : __head{&__head, &__head}, __count(0) {}
  ~AllocList();
  AllocList(const AllocList&) = delete;
  AllocList& operator=(const AllocList&) = delete;

  static Node* allocNode(size_t size, bool check, ZRNAllocFunc kind, const wchar_t* file, unsigned line);
  void* addTail(Node* node);
  void* allocAddTail(size_t size, bool check, ZRNAllocFunc kind, const wchar_t* file, unsigned line);
  // Resizes the node's block; NULL (and the node unchanged) when realloc fails.
  Node* reallocNode(Node* node, size_t size, const wchar_t* file, unsigned line);
  void erase(Node* node);
  void clear();
  Node* find(const void* data) const;
  Node* rfind(const void* data) const;
  Node* begin() const { return node(__head.next); }
  Node* end() const { return node(__head.prev); }
  Node* next(const Node* n) const { return node(n->link.next); }
  Node* prev(const Node* n) const { return node(n->link.prev); }
  size_t count() const { return __count; }

private:
  Node* node(const Link* l) const { return l == &__head ? nullptr : reinterpret_cast<Node*>(const_cast<Link*>(l)); }

  // Finds a live node by its user block without walking the list (open addressing, malloc-backed).
  // When it cannot grow it gives up and the searches walk the list.
  class Index {
  public:
    ~Index();
    void insert(Node* n);
    void erase(const void* data);
    Node* lookup(const void* data) const;
    bool usable() const { return !__broken; }
    void clear();

  private:
    static constexpr uintptr_t TOMB = 1;
    size_t slot(const void* data) const;
    bool grow();

    Node** __slots = nullptr;
    size_t __capacity = 0, __used = 0, __tombs = 0;
    bool __broken = false;
  };

  Link __head;
  size_t __count;
  Index __index;
};

static_assert(offsetof(AllocList::Node, magic) + sizeof(uint64_t) == sizeof(AllocList::Node));
static_assert(sizeof(AllocList::Node) % 16 == 0);

} // namespace ZRN_NS
