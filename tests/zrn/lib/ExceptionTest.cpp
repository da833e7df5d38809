/*
 * Checks the text each exception class of the library produces, the error numbers they keep, and
 * how a chain of causes is printed, freed and type-checked. Every test runs inside the fixture's
 * start-up and shut-down. Exceptions are heap objects made with ZRN_APP_NEW or ZRN_NEW and
 * released with destroy(); destroying the outermost exception of a chain frees each cause it
 * holds. Tests built only in debug mode also read the allocator's records, the leak dump, the
 * validity of freed blocks and the object dump.
 */
#include "zrn/Exception.h"
#include "zrn/StringWriter.h"
#include "zrn/Thread.h"
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

using namespace ZRN_NS;

#ifdef ZRN_DEBUG
// Class names in the expected texts carry a namespace prefix, and the prefix differs between debug
// and release builds.
#define NS L"ZRNd::"
#else
#define NS L"ZRN::"
#endif

// The library is started before each test and shut down after it, so every exception is made and
// destroyed while the library is live.
class Exceptions : public ::testing::Test {
protected:
  void SetUp() override { ZRN_INITIALIZE(); }
  void TearDown() override { ZRN_CLEANUP(); }
};

// Each case pairs an exception with the exact text toString() must return. That text holds only
// the message, never the class name. An errno gives the system text plus "(errno=N)". IOException
// quotes the file name and DllException does not. A radix of 0 is left out of the
// NumericConvertException text. A GenerialException that wraps another exception prints a fixed
// pointer to the detail.
TEST_F(Exceptions, Texts) {
  struct Case {
    Exception* e;
    const wchar_t* text;
  } cases[] = {
      {ZRN_APP_NEW SysError(0x20000000u), L""},
      {ZRN_APP_NEW SysError((unsigned)ENOENT), L"No such file or directory (errno=2)"},
      {ZRN_APP_NEW SysError(99999u), L"Unknown error 99999 (errno=99999)"},
      {ZRN_APP_NEW IOException(L"a.txt", (unsigned)ENOENT), L"\"a.txt\" No such file or directory (errno=2)"},
      {ZRN_APP_NEW IOException(L"a.txt", (Exception*)nullptr), L"\"a.txt\""},
      {ZRN_APP_NEW IOException(L"a.txt", String(L"is locked")), L"\"a.txt\" is locked"},
      {ZRN_APP_NEW DllException(L"libx.so", String(L"not found")), L"libx.so not found"},
      {ZRN_APP_NEW DllException(L"libx.so", (unsigned)EACCES), L"libx.so Permission denied (errno=13)"},
      {ZRN_APP_NEW OutOfMemoryException(), L""},
      {ZRN_APP_NEW InvalidIndexException(L"k1"), L"invalid index key: k1"},
      {ZRN_APP_NEW InvalidIndexException(0, 9, 12), L"invalid index. valud: 12, valid range: 0 <= valud <= 9"},
      {ZRN_APP_NEW ParseException(L"bad"), L"bad: offset:18446744073709551615"},
      {ZRN_APP_NEW ParseException(L"bad", 3), L"bad: offset:3"},
      {ZRN_APP_NEW NumericConvertException(L"12x", 10, 2), L"Invalid number string: \"12x\", radix:10, offset:2"},
      {ZRN_APP_NEW NumericConvertException(L"12x", 0, 2), L"Invalid number string: \"12x\", offset:2"},
      {ZRN_APP_NEW NumericConvertException(NumericConvertException::Overflow, L"999", 0),
       L"Numerical result overflow \"999\""},
      {ZRN_APP_NEW NumericConvertException(NumericConvertException::Underflow, L"1e-999", 10),
       L"Numerical result underflow \"1e-999\", radix:10"},
      {ZRN_APP_NEW GenerialException(L"plain"), L"plain"},
      {ZRN_APP_NEW GenerialException(ZRN_APP_NEW OutOfMemoryException()), L": See! Detail"},
      {ZRN_APP_NEW AssertError(L"zrn/X", 7, L"a < b", L"why"), L"Assertion Failed ! 'a < b' why, File zrn/X:7"},
      {ZRN_APP_NEW AssertError(L"zrn/X", 7, L"a < b", nullptr), L"Assertion Failed ! 'a < b', File zrn/X:7"},
  };
  // The exception is destroyed right after its check, so a failed EXPECT still frees it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.e->toString(), c.text);
    c.e->destroy();
  }
}

// errorNo() returns the errno the exception was built with, and errorCode() returns the kind
// passed to NumericConvertException. Both exceptions live on the stack, so no destroy() is needed.
TEST_F(Exceptions, ErrorNumbers) {
  IOException io(L"x", (unsigned)EAGAIN);
  EXPECT_EQ(io.errorNo(), (uint32_t)EAGAIN);
  NumericConvertException n(NumericConvertException::Overflow, L"9", 0);
  EXPECT_EQ(n.errorCode(), NumericConvertException::Overflow);
}

// toStringAll() writes one entry per exception, outermost first, in the form "class: ...:
// message". A lone exception therefore gives a single line, and a chain of three gives exactly two
// '\n' separators, with no newline after the last entry.
TEST_F(Exceptions, ChainTextHasOneLineEndBetweenEntries) {
  Exception* single = ZRN_APP_NEW ParseException(L"p", 1);
  String one = single->toStringAll();
  EXPECT_EQ(wcschr(one.data(), L'\n'), nullptr);
  EXPECT_TRUE(one.startsWith(NS L"ParseException: "));
  EXPECT_TRUE(one.endsWith(L": p: offset:1"));
  single->destroy();

  // Three levels: GenerialException holds an IOException, which holds an InvalidIndexException.
  // The innermost message ends the text.
  Exception* chain = ZRN_APP_NEW GenerialException(
      ZRN_APP_NEW IOException(L"f", ZRN_APP_NEW InvalidIndexException(L"k")));
  String all = chain->toStringAll();
  size_t ends = 0;
  for (size_t i = 0; i < all.length(); i++)
    ends += all[i] == L'\n';
  EXPECT_EQ(ends, 2u);
  EXPECT_TRUE(all.startsWith(NS L"GenerialException"));
  EXPECT_TRUE(all.endsWith(L": invalid index key: k"));
#ifdef ZRN_DEBUG
  // each entry names where the exception was allocated
  EXPECT_NE(wcsstr(all.data(), L"ExceptionTest.cpp:"), nullptr) << all.data();
#endif
  // Only the outermost exception is destroyed; it frees the causes it holds.
  chain->destroy();
}

// The exception is thrown as a pointer and caught through the base pointer type. isInstanceOf()
// matches only the exact class: it is false for SysError and for Exception itself, although the
// catch shows IOException derives from Exception. Object::toString() gives the prefixed class
// name, while the exception's own toString() gives the message.
TEST_F(Exceptions, ThrownByPointerAndCaughtAsBase) {
  try {
    throw ZRN_APP_NEW IOException(L"f", (unsigned)EACCES);
  } catch (Exception* e) {
    EXPECT_TRUE(e->isInstanceOf(typeid(IOException)));
    EXPECT_FALSE(e->isInstanceOf(typeid(SysError)));
    EXPECT_FALSE(e->isInstanceOf(typeid(Exception)));
    EXPECT_EQ(e->className(), NS L"IOException");
    EXPECT_EQ(e->Object::toString(), NS L"IOException");
    e->destroy();
  }
}

#ifdef ZRN_DEBUG
// The last allocation position is recorded before three chained exceptions are made with ZRN_NEW.
// The leak dump is limited to blocks made after that position and passes ZRN_LEAK_CHECKED; the
// report must hold exactly three entries containing ":U:", one per exception. Destroying the outer
// exception must then leave all three blocks invalid.
TEST_F(Exceptions, DestroyFreesTheWholeChainAndMarksItChecked) {
  StringWriter out(256);
  const void* before = ZRNDebugGetLastAllocPosition(Thread::self());
  Exception* inner = ZRN_NEW ParseException(L"x");
  Exception* middle = ZRN_NEW GenerialException(inner);
  Exception* outer = ZRN_NEW GenerialException(middle);
  // exceptions set the check flag on themselves although library code allocated them unchecked
  ZRNDebugDumpThreadMemoryLeak(Thread::self(), before, ZRN_LEAK_CHECKED, &out);
  String report = out.toString();
  size_t rows = 0;
  // After each match p moves one character on, so the next search starts past the match and no
  // entry is counted twice.
  for (const wchar_t* p = report.data(); (p = wcsstr(p, L":U:")); p++)
    rows++;
  EXPECT_EQ(rows, 3u) << report.data();
  outer->destroy();
  EXPECT_FALSE(ZRNDebugAllocIsValid(inner));
  EXPECT_FALSE(ZRNDebugAllocIsValid(middle));
  EXPECT_FALSE(ZRNDebugAllocIsValid(outer));
}

// Each case builds an object with an argument its constructor rejects. The constructor's assertion
// throws an AssertError*, whose text names the failed expression and the file "zrn/Exception".
// ADD_FAILURE runs only when construction did not throw.
TEST_F(Exceptions, ConstructorChecks) {
  struct Case {
    std::function<void()> make;
    const wchar_t* text;
  } cases[] = {
      {[] { GenerialException e((const wchar_t*)nullptr); }, L"'pszErrorMessage != NULL'"},
      {[] { AssertError e(nullptr, 1, L"x", nullptr); }, L"'_filename != NULL'"},
      {[] { AssertError e(L"f", 1, nullptr, nullptr); }, L"'_expr != NULL'"},
      {[] { NumericConvertException e(NumericConvertException::InvalidNumber, L"x", 0); },
       L"'error == Overflow || error == Underflow'"},
  };
  for (const Case& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << "no assertion";
    } catch (AssertError* e) {
      // The expected prefix stops after the file name and colon, so the assertion's line number
      // does not affect the check.
      String expected = String(L"Assertion Failed ! ") + c.text + L", File zrn/Exception:";
      EXPECT_TRUE(e->toString().startsWith(expected)) << e->toString().data();
      e->destroy();
    }
  }
}

// dump() frames the class name with a rule of '=' above it and a rule of '-' below it. This test
// is built only in debug mode, so the prefix is written out as ZRNd::.
TEST_F(Exceptions, ObjectDump) {
  StringWriter out(256);
  ParseException e(L"x");
  e.dump(out);
  EXPECT_EQ(out.toString(), L"\n==========================\nZRNd::ParseException\n--------------------------\n");
}
#endif
