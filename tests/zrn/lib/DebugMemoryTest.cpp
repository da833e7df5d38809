/*
 * Tests the library's allocation macros in every build and, under ZRN_DEBUG, its tracked
 * allocator. The tracker records each block's allocation kind, file and line, and writes mistakes
 * to a global report that the fixture points at a StringWriter. The tests cover zero sizes,
 * mismatched allocation and free kinds, double and null frees, realloc rules, exhausted memory,
 * shortened file names, and leak dumps filtered by check flag and by thread. They also cover the
 * near position for plain new[] and records that survive a library restart. takeTrace returns and
 * clears the report, so each step sees only its own messages.
 */
#include "zrn/Exception.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace ZRN_NS;

namespace {
// A type that is not an Object, for the plain allocation forms.
struct Plain {
  int value = 7;
};
// An empty Object subclass, so it is allocated through the Object operators.
class Thing : public Object {};
} // namespace

// Both variants: the allocation spellings work and pair with their frees.
TEST(Allocation, SpellingsWorkInBothVariants) {
  ZRN_INITIALIZE();
  // Each allocation is released with its matching form: ZRN_APP_NEW with ZRN_DELETE, ZRN_NEW of an
  // Object with destroy, and ZRN_NEW of an array with delete[].
  Plain* p = ZRN_APP_NEW Plain;
  EXPECT_EQ(p->value, 7);
  ZRN_DELETE(p);
  Thing* t = ZRN_NEW Thing;
  t->destroy();
  int* a = ZRN_NEW int[4];
  delete[] a;
  ZRN_CLEANUP();
}

#ifdef ZRN_DEBUG

class DebugMemory : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(ZRN_INITIALIZE(), 1);
    // Sends every MEMDBG message into trace, until TearDown detaches it before cleanup.
    ZRNDebugSetGlobalReport(&trace);
  }
  void TearDown() override {
    ZRNDebugSetGlobalReport(nullptr);
    ZRN_CLEANUP();
  }
  String takeTrace() {
    String t = trace.toString();
    trace.reset();
    return t;
  }
  StringWriter trace{256};
};

TEST_F(DebugMemory, ZeroSizes) {
  // A zero-size malloc returns NULL and warns with the caller's file and line.
  EXPECT_EQ(ZRNDebugMalloc(0, false, ZRN_ALLOC_DEFAULT, L"f", 1), nullptr);
  EXPECT_EQ(takeTrace(), L"f:1 MEMDBG Warning! malloc(size:0)!\n");
  EXPECT_EQ(ZRNDebugCalloc(0, 4, false, L"f", 3), nullptr);
  EXPECT_EQ(takeTrace(), L"f:3 MEMDBG Warning! calloc(count:0, size:4)! f(3)\n");
  // the positioned forms turn 0 into 1
  void* p = operator new(0, false, L"f", 4);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(ZRNDebugAllocIsValid(p));
  operator delete(p, false, L"f", 5);
  EXPECT_TRUE(takeTrace().isEmpty());
}

TEST_F(DebugMemory, CallocFillsWithZerosAndRefusesOverflow) {
  unsigned char* p = static_cast<unsigned char*>(ZRNDebugCalloc(16, 4, false, L"f", 1));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; i++)
    EXPECT_EQ(p[i], 0);
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, L"f", 2);
  // 2^62 × 8 is 2^65, which overflows a 64-bit size_t. calloc must return NULL instead of
  // allocating the wrapped product, and it writes no report.
  EXPECT_EQ(ZRNDebugCalloc((size_t)1 << 62, 8, false, L"f", 3), nullptr);
  EXPECT_TRUE(takeTrace().isEmpty());
}

TEST_F(DebugMemory, KindsMustPair) {
  struct Case {
    ZRNAllocFunc alloc, free;
    bool pairs;
  } cases[] = {
      {ZRN_ALLOC_DEFAULT, ZRN_ALLOC_DEFAULT, true},
      {ZRN_ALLOC_NEW, ZRN_ALLOC_DELETE, true},
      {ZRN_ALLOC_NEW_ARRAY, ZRN_ALLOC_DELETE_ARRAY, true},
      {ZRN_ALLOC_NEW_OBJECT, ZRN_ALLOC_DELETE_OBJECT, true},
      {ZRN_ALLOC_NEW_ARRAY_OBJECT, ZRN_ALLOC_DELETE_ARRAY_OBJECT, true},
      {ZRN_ALLOC_NEW, ZRN_ALLOC_DELETE_ARRAY, false},
      {ZRN_ALLOC_NEW_OBJECT, ZRN_ALLOC_DELETE, false},
      {ZRN_ALLOC_DEFAULT, ZRN_ALLOC_DELETE, false},
      {ZRN_ALLOC_NEW_ARRAY, ZRN_ALLOC_DEFAULT, false},
  };
  // Each block is freed whatever kind is passed. Only a mismatch writes an error that names both
  // positions and both kinds.
  for (const Case& c : cases) {
    void* p = ZRNDebugMalloc(8, false, c.alloc, L"a", 10);
    ZRNDebugFree(p, c.free, L"b", 20);
    EXPECT_FALSE(ZRNDebugAllocIsValid(p)); // freed either way
    String expected = c.pairs ? String()
                              : String::format(L"b:20 MEMDBG Error! No Match func!! alloc:a:10:%ls ==> free:%ls\n",
                                               ZRNDebugAllocFuncText(c.alloc), ZRNDebugAllocFuncText(c.free));
    EXPECT_EQ(takeTrace(), expected);
  }
  // A kind value with no name prints as "unknown!".
  EXPECT_STREQ(ZRNDebugAllocFuncText((ZRNAllocFunc)9), L"unknown!");
}

TEST_F(DebugMemory, ObjectFreedAsPlainBlock) {
  Thing* t = new (false, L"zrn/Sample", 10) Thing;
  // With no file given, the report shows "delete location:0" where the free position would be.
  ZRNDebugFree(t, ZRN_ALLOC_DELETE, nullptr, 0);
  EXPECT_EQ(takeTrace(),
            L"delete location:0 MEMDBG Error! No Match func!! alloc:zrn/Sample:10:new object ==> free:delete\n");
}

TEST_F(DebugMemory, DoubleFreeIsReportedAndFreesNothing) {
  void* p = ZRNDebugMalloc(8, false, ZRN_ALLOC_DEFAULT, L"f", 1);
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, L"f", 2);
  // The second free finds no record, reports that, and leaves the memory alone.
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, L"f", 3);
  EXPECT_EQ(takeTrace(), L"f:3 MEMDBG Error! Cannot found prev alloc!!\n");
}

// Freeing NULL through the tracked entry point is reported and fails its check; the operators
// delete take NULL silently.
TEST_F(DebugMemory, FreeingNullIsReportedButDeletingNullIsSilent) {
  std::wstring failure;
  // The tracked free writes a NULL error to the report and fails an assertion, which throws
  // AssertError.
  try {
    ZRNDebugFree(nullptr, ZRN_ALLOC_DEFAULT, L"f", 1);
  } catch (AssertError* e) {
    failure.assign(e->toString().data(), e->toString().length());
    e->destroy();
  }
  EXPECT_NE(failure.find(L"'ptr != NULL'"), std::wstring::npos) << std::string(failure.begin(), failure.end());
  EXPECT_NE(failure.find(L"free(ptr:NULL)"), std::wstring::npos);
  EXPECT_TRUE(takeTrace().startsWith(L"f:1 MEMDBG Error! free(ptr:NULL) ptr is NULL assigned!\n"));

  operator delete(nullptr, false, L"f", 2);
  operator delete[](nullptr, false, L"f", 3);
  Object::operator delete(nullptr);
  Object::operator delete[](nullptr);
  delete static_cast<int*>(nullptr);
  delete[] static_cast<char*>(nullptr);
  EXPECT_TRUE(takeTrace().isEmpty());
}

TEST_F(DebugMemory, Realloc) {
  // Reallocating NULL allocates like malloc but still warns.
  char* p = static_cast<char*>(ZRNDebugRealloc(nullptr, 4, true, L"r", 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(takeTrace(), L"r:1 MEMDBG Warning! realloc(ptr[(nil)], newsize[4])\n");
  memcpy(p, "abc", 4);
  p = static_cast<char*>(ZRNDebugRealloc(p, 4000, false, L"r", 2));
  ASSERT_NE(p, nullptr);
  // Growing the block to 4000 bytes keeps its contents, and the record now holds the realloc's
  // file and line.
  EXPECT_STREQ(p, "abc");
  wchar_t file[100];
  unsigned line = 0;
  EXPECT_TRUE(ZRNDebugAllocGetPosition(p, file, 100, &line));
  EXPECT_STREQ(file, L"r");
  EXPECT_EQ(line, 2u);
  EXPECT_TRUE(takeTrace().isEmpty());
  // Size 0 frees the block, returns NULL and warns. The warning contains the pointer value, so
  // only its start is compared.
  EXPECT_EQ(ZRNDebugRealloc(p, 0, false, L"r", 3), nullptr);
  EXPECT_FALSE(ZRNDebugAllocIsValid(p));
  EXPECT_TRUE(takeTrace().startsWith(L"r:3 MEMDBG Warning! realloc(ptr["));

  int* n = new (false, L"n", 1) int(5);
  // A block made by new can't be resized by realloc. The call fails with an error and leaves the
  // block valid for its matching delete.
  EXPECT_EQ(ZRNDebugRealloc(n, 64, false, L"r", 4), nullptr);
  EXPECT_EQ(takeTrace(), L"r:4 MEMDBG Error! Invalid realloc!! prev:n:1:new ==> realloc\n");
  EXPECT_TRUE(ZRNDebugAllocIsValid(n));
  delete n;
  EXPECT_TRUE(takeTrace().isEmpty());
}

// The allocator answers NULL without a report; the positioned new forms throw instead.
TEST_F(DebugMemory, ExhaustedMemory) {
  const size_t huge = (size_t)1 << 62;
  EXPECT_EQ(ZRNDebugMalloc(huge, false, ZRN_ALLOC_DEFAULT, L"f", 1), nullptr);
  EXPECT_EQ(ZRNDebugMalloc((size_t)-1, false, ZRN_ALLOC_DEFAULT, L"f", 1), nullptr);
  void* p = ZRNDebugMalloc(8, false, ZRN_ALLOC_DEFAULT, L"f", 2);
  memcpy(p, "kept", 5);
  // A failed realloc leaves the old block and its contents in place.
  EXPECT_EQ(ZRNDebugRealloc(p, huge, false, L"f", 3), nullptr);
  EXPECT_TRUE(ZRNDebugAllocIsValid(p));
  EXPECT_STREQ(static_cast<char*>(p), "kept");
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, L"f", 4);
  struct Case {
    std::function<void*()> allocate;
  } cases[] = {
      {[&] { return operator new(huge, false, L"f", 5); }},
      {[&] { return operator new[](huge, false, L"f", 6); }},
      {[&] { return Object::operator new(huge, false, L"f", 7); }},
      {[&] { return Object::operator new[](huge, false, L"f", 8); }},
  };
  for (const Case& c : cases) {
    try {
      c.allocate();
      ADD_FAILURE() << "no exception";
    } catch (OutOfMemoryException* e) {
      e->destroy();
    }
  }
  EXPECT_TRUE(takeTrace().isEmpty());
}

TEST_F(DebugMemory, FileNamesAreShortened) {
  std::wstring name76(76, L'a'), name77;
  for (int i = 0; i < 77; i++)
    name77 += (wchar_t)(L'A' + i % 26);
  void* a = ZRNDebugMalloc(1, false, ZRN_ALLOC_DEFAULT, name76.c_str(), 1);
  void* b = ZRNDebugMalloc(1, false, ZRN_ALLOC_DEFAULT, name77.c_str(), 1);
  wchar_t file[100];
  ZRNDebugAllocGetPosition(a, file, 100, nullptr);
  EXPECT_EQ(std::wstring(file), name76);
  ZRNDebugAllocGetPosition(b, file, 100, nullptr);
  // A 77-character name keeps its first 8 and last 68 characters with "..." between them, 8 + 3 +
  // 68 = 79 in all. A 76-character name is kept whole.
  EXPECT_EQ(std::wstring(file), name77.substr(0, 8) + L"..." + name77.substr(77 - 68));
  EXPECT_EQ(wcslen(file), 79u);
  ZRNDebugFree(a, ZRN_ALLOC_DEFAULT, nullptr, 0);
  ZRNDebugFree(b, ZRN_ALLOC_DEFAULT, nullptr, 0);
}

TEST_F(DebugMemory, GlobalDump) {
  StringWriter out(256);
  // The count starts at 0 only when no other tracked block is alive.
  EXPECT_EQ(ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_ALL, &out), 0u);
  EXPECT_TRUE(out.toString().isEmpty());
  void* p = ZRNDebugMalloc(8, false, ZRN_ALLOC_DEFAULT, L"zrn/A", 10);
  // A NULL file prints as (unknown). The true flag shows as U and the false flag as I.
  void* q = ZRNDebugMalloc(16, true, ZRN_ALLOC_NEW_ARRAY, nullptr, 0);
  EXPECT_EQ(ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_ALL, &out), 2u);
  EXPECT_EQ(out.toString(),
            String::format(L"Global memory leak!\n"
                           L"   1:%u:I:zrn/A:10:default:8bytes:%p\n"
                           L"   2:%u:U:(unknown):0:new[]:16bytes:%p\n",
                           Thread::self(), p, Thread::self(), q));
  // the filter leaves gaps in the numbering and the result counts every record (now also the
  // buffer of out)
  StringWriter checked(256);
  // 3 counts p, q and out's buffer, but only q, record 2, passes the filter.
  EXPECT_EQ(ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_CHECKED, &checked), 3u);
  EXPECT_EQ(checked.toString(), String::format(L"Global memory leak!\n   2:%u:U:(unknown):0:new[]:16bytes:%p\n",
                                               Thread::self(), q));
  // level 1 shows only the clear-flag blocks
  StringWriter unchecked(256);
  ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_UNCHECKED, &unchecked);
  EXPECT_TRUE(unchecked.toString().startsWith(
      String::format(L"Global memory leak!\n   1:%u:I:zrn/A:10:default:8bytes:%p\n   3:", Thread::self(), p)))
      << unchecked.toString().data();
  EXPECT_EQ(wcsstr(unchecked.toString().data(), L":U:"), nullptr);
  unchecked.close();
  ZRNDebugFree(q, ZRN_ALLOC_DELETE_ARRAY, nullptr, 0);
  out.close();
  // Closing the writers frees their buffers, so once q is freed only p remains. The count is 1,
  // yet the checked filter prints nothing, not even the heading.
  checked.close();
  StringWriter none(256);
  EXPECT_EQ(ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_CHECKED, &none), 1u);
  EXPECT_TRUE(none.toString().isEmpty());
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, nullptr, 0);
}

TEST_F(DebugMemory, ThreadDumpAfterAPosition) {
  uint32_t self = Thread::self();
  void* before = ZRNDebugMalloc(4, false, ZRN_ALLOC_DEFAULT, L"f", 1);
  // The mark is this thread's newest block, before, and only blocks made after it are listed.
  const void* mark = ZRNDebugGetLastAllocPosition(self);
  ASSERT_NE(mark, nullptr);
  StringWriter out(256);
  EXPECT_EQ(ZRNDebugDumpThreadMemoryLeak(self, mark, ZRN_LEAK_ALL, &out), 0u);
  EXPECT_TRUE(out.toString().isEmpty());
  void* after = ZRNDebugMalloc(6, true, ZRN_ALLOC_DEFAULT, L"g", 2);
  // after was made with the flag set, so it shows as U, and it is numbered 1 within this thread's
  // dump.
  EXPECT_EQ(ZRNDebugDumpThreadMemoryLeak(self, mark, ZRN_LEAK_ALL, &out), 1u);
  EXPECT_EQ(out.toString(),
            String::format(L"Thread memory leak!\n  thread:%u\n   1:U:g:2:default:6bytes:%p\n", self, after));
  // a position that is no block of the list counts as none
  int notABlock = 0;
  StringWriter sink(256);
  sink << L"x"; // its buffer exists before the counts are taken
  EXPECT_EQ(ZRNDebugDumpThreadMemoryLeak(self, &notABlock, ZRN_LEAK_ALL, &sink),
            ZRNDebugDumpThreadMemoryLeak(self, nullptr, ZRN_LEAK_ALL, &sink));
  // another thread's blocks are not listed
  EXPECT_EQ(ZRNDebugDumpThreadMemoryLeak(self + 1, nullptr, ZRN_LEAK_ALL, &out), 0u);
  ZRNDebugFree(after, ZRN_ALLOC_DEFAULT, nullptr, 0);
  ZRNDebugFree(before, ZRN_ALLOC_DEFAULT, nullptr, 0);
}

TEST_F(DebugMemory, DumpToAFailingWriter) {
  class Broken : public Writer {
  public:
    Writer& write(const wchar_t*, size_t) override { throw ZRN_APP_NEW IOException(L"out", L"broken"); }
  } broken;
  void* p = ZRNDebugMalloc(4, false, ZRN_ALLOC_DEFAULT, L"f", 1);
  // A writer that throws makes the dump return (size_t)-1 instead of a count, and the exception
  // does not reach the caller.
  EXPECT_EQ(ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_ALL, &broken), (size_t)-1);
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, nullptr, 0);
}

TEST_F(DebugMemory, CheckFlagAndNearPosition) {
  void* p = ZRNDebugMalloc(4, false, ZRN_ALLOC_DEFAULT, L"f", 1);
  ZRNDebugAllocSetCheckFlag(p, true);
  StringWriter out(256);
  ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_CHECKED, &out);
  EXPECT_NE(wcsstr(out.toString().data(), L":U:f:1:"), nullptr);
  ZRNDebugFree(p, ZRN_ALLOC_DEFAULT, nullptr, 0);

  // plain new[] is listed at the near position while one is set
  ZRNDebugAllocEnterNear(L"near", 5);
  // Plain new[] is recorded at the near position only while one is set. After it is cleared, b is
  // not a tracked block, as the check below shows.
  int* a = new int[3];
  ZRNDebugAllocEnterNear(nullptr, 0);
  wchar_t file[100];
  unsigned line = 0;
  EXPECT_TRUE(ZRNDebugAllocGetPosition(a, file, 100, &line));
  EXPECT_STREQ(file, L"near");
  EXPECT_EQ(line, 5u);
  delete[] a;
  int* b = new int[3];
  EXPECT_FALSE(ZRNDebugAllocIsValid(b));
  delete[] b;
  EXPECT_TRUE(takeTrace().isEmpty());
}

TEST_F(DebugMemory, ManyBlocksFreedInAnyOrder) {
  std::vector<void*> blocks;
  for (int i = 0; i < 5000; i++)
    blocks.push_back(ZRNDebugMalloc(8 + i % 64, false, ZRN_ALLOC_DEFAULT, L"m", i));
  for (size_t i = 0; i < blocks.size(); i += 2) // oldest first, then the rest newest first
    ZRNDebugFree(blocks[i], ZRN_ALLOC_DEFAULT, L"m", 0);
  for (size_t i = 0; i < blocks.size(); i += 2)
    EXPECT_FALSE(ZRNDebugAllocIsValid(blocks[i]));
  // i steps down by 2 from index 4999, which is odd, so this pass covers exactly the blocks not
  // yet freed. When i passes 0 the unsigned value wraps above size() and ends the loop.
  for (size_t i = blocks.size() - 1; i < blocks.size(); i -= 2) {
    EXPECT_TRUE(ZRNDebugAllocIsValid(blocks[i]));
    // Each survivor is resized before it is freed, so realloc also runs on blocks among many
    // records.
    blocks[i] = ZRNDebugRealloc(blocks[i], 200, false, L"m", 1);
    ASSERT_NE(blocks[i], nullptr);
    ZRNDebugFree(blocks[i], ZRN_ALLOC_DEFAULT, L"m", 0);
  }
  StringWriter out(256);
  EXPECT_EQ(ZRNDebugDumpGlobalMemoryLeak(ZRN_LEAK_ALL, &out), 0u);
  EXPECT_TRUE(takeTrace().isEmpty());
}

TEST_F(DebugMemory, DeleteTemplateFreesPositionedBlocks) {
  Plain* p = new (true, L"f", 1) Plain;
  // __delete__ frees a block from positioned new with the matching kind, so no mismatch is
  // reported.
  __delete__(p, L"f", 2);
  EXPECT_FALSE(ZRNDebugAllocIsValid(p));
  EXPECT_TRUE(takeTrace().isEmpty());
}

TEST_F(DebugMemory, ObjectsNeedAPosition) {
  try {
    // Object's operator new without a file and line fails an assertion in debug builds.
    Object::operator new(sizeof(Thing));
    FAIL();
  } catch (AssertError* e) {
    EXPECT_TRUE(e->toString().startsWith(
        L"Assertion Failed ! 'false' 디버그 버전으로 빌드된 라이브러리에서 호출될 수 없습니다.!, File zrn/Object:"));
    e->destroy();
  }
}

TEST_F(DebugMemory, BlocksOutliveARestart) {
  ZRN_CLEANUP();
  // the state outlives the last shut-down, so a block made then is still found after a restart
  String s(L"made after the last shut-down");
  ZRN_INITIALIZE();
  s.clear();
  EXPECT_EQ(wcsstr(takeTrace().data(), L"MEMDBG"), nullptr);
}

#endif
