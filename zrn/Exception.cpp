// Implements the exception types, which are heap-allocated and may point to a cause, forming a
// chain that toStringAll prints and destroy frees from the cause down. SysError turns an errno
// into text using a fixed locale. IOException and DllException put their name or detail before
// that text through sysText. Out-of-memory reporting falls back to one static instance when the
// exception itself cannot be allocated.
#define ZRN_SOURCE_FILE "zrn/Exception"
#include "zrn/Exception.h"
#include "zrn/StringBuilder.h"
#include <cstring>
#include <cwchar>

namespace ZRN_NS {

namespace {
// Thrown when not even an OutOfMemoryException can be allocated.
OutOfMemoryException* emergencyOutOfMemory() {
  // Raw static storage plus placement new builds the emergency instance once, on first call, and
  // it is never deleted; OutOfMemoryException::destroy skips it.
  alignas(OutOfMemoryException) static unsigned char place[sizeof(OutOfMemoryException)];
  static OutOfMemoryException* e = ::new (place) OutOfMemoryException();
  return e;
}
// Per-thread guard, set while the exception is being allocated; if __throwOutOfMemory is entered
// again on this thread meanwhile, the static instance is thrown instead of trying another
// allocation.
thread_local bool inThrowOutOfMemory = false;
} // namespace

void __throwOutOfMemory() {
  if (inThrowOutOfMemory)
    throw emergencyOutOfMemory();
  inThrowOutOfMemory = true;
  OutOfMemoryException* e;
  try {
    e = ZRN_NEW OutOfMemoryException();
  } catch (...) {
    e = emergencyOutOfMemory();
  }
  // Cleared before the throw, so the next failure on this thread tries a fresh allocation again.
  inThrowOutOfMemory = false;
  throw e;
}

Exception::Exception(Exception* cause) : __cause(cause) {
#ifdef ZRN_DEBUG
  ZRNDebugAllocSetCheckFlag(this, true);
#endif
}

Exception::~Exception() {}

String Exception::toString() const { return String(); }

String Exception::toStringAll() const {
  StringBuilder sb(32);
  // Follows cause() until NULL. For example, an IOException whose cause is an OutOfMemoryException
  // gives two parts joined by one "\n", with no newline after the last.
  for (const Exception* e = this; e; e = e->cause()) {
    sb.append(e->className());
#ifdef ZRN_DEBUG
    wchar_t file[101] = {};
    unsigned line = 0;
    if (ZRNDebugAllocGetPosition(e, file, 100, &line))
      sb.append(L": ").append(file).append(L":").format(L"%u", line);
#endif
    sb.append(L": ").append(e->toString());
    if (e->cause())
      sb.append(L"\n");
  }
  return sb.toString();
}

void Exception::destroy() {
  // Causes are freed first, recursively down the chain; the pointer is then cleared so the chain
  // is not reached again from this object.
  if (__cause)
    __cause->destroy();
  __cause = nullptr;
  Object::destroy();
}

SysError::SysError(Exception* cause) : Exception(cause), __errorNo(0) {}

SysError::SysError(unsigned errorNo) : Exception(nullptr), __errorNo(errorNo) {}

String SysError::toString() const {
  StringBuilder sb(32);
  // With NO_TEXT set, the result is empty, without even the "(errno=n)" suffix.
  if (__errorNo & NO_TEXT)
    return String();
  // The mask drops the top four bits, where WINDOWS_ERROR and NO_TEXT live. For example,
  // 0x10000002 gives code 2.
  unsigned code = __errorNo & 0x0FFFFFFF;
  // the fixed locale keeps the text independent of the process locale
  const char* text = strerror_l((int)code, ZRNFormatLocale());
  if (text) {
    mbstate_t state{};
    __FormatLocaleScope locale;
    for (size_t n; *text; text += n) {
      wchar_t c;
      // Converts one character per step. A result of 0 (NUL) ends the loop, as do the error
      // results (size_t)-1 and -2, which are larger than 4. The text is then cut at that point
      // while the errno suffix is still added.
      n = mbrtowc(&c, text, strlen(text), &state);
      if (n == 0 || n > 4)
        break;
      sb.append(c, 1);
    }
  }
  sb.format(L" (errno=%u)", code);
  return sb.toString();
}

static String sysText(const SysError& e, const String& message) {
  // A zero error number, as set by the cause and detail constructors, gives the message alone. The
  // qualified SysError::toString call avoids the virtual override, which is the caller's own
  // toString and would otherwise call back into sysText without end.
  if (e.errorNo() == 0)
    return message;
  return message + L" " + e.SysError::toString();
}

IOException::IOException(const String& name, Exception* cause)
    : SysError(cause), __message(L"\"" + name + L"\"") {}
IOException::IOException(const String& name, unsigned error) : SysError(error), __message(L"\"" + name + L"\"") {}
IOException::IOException(const String& name, const String& detail)
    : SysError(nullptr), __message(L"\"" + name + L"\" " + detail) {}
String IOException::toString() const { return sysText(*this, __message); }

DllException::DllException(const String& name, Exception* cause) : SysError(cause), __message(name) {}
DllException::DllException(const String& name, unsigned error) : SysError(error), __message(name) {}
DllException::DllException(const String& name, const String& detail)
    : SysError(nullptr), __message(name + L" " + detail) {}
String DllException::toString() const { return sysText(*this, __message); }

OutOfMemoryException::OutOfMemoryException() : Exception(nullptr) {}

void OutOfMemoryException::destroy() {
  // The emergency instance lives in static storage and is never freed.
  if (this != emergencyOutOfMemory())
    Exception::destroy();
}

InvalidIndexException::InvalidIndexException(const String& key) : Exception(nullptr) {
  __message = L"invalid index key: " + key;
}

InvalidIndexException::InvalidIndexException(long long min, long long max, size_t index) : Exception(nullptr) {
  __message = String::format(L"invalid index. valud: %zu, valid range: %lld <= valud <= %lld", index, min, max);
}

String InvalidIndexException::toString() const { return __message; }

ParseException::ParseException(const String& message, size_t offset)
    : Exception(nullptr), __message(message), __offset(offset) {}

String ParseException::toString() const {
  return __message + String::format(L": offset:%llu", (unsigned long long)__offset);
}

NumericConvertException::NumericConvertException(const String& text, int radix, size_t offset)
    : ParseException(text, offset), __error(InvalidNumber), __radix(radix) {}

NumericConvertException::NumericConvertException(Error error, const String& text, int radix)
    : ParseException(text, (size_t)-1), __error(error), __radix(radix) {
  ZRN_ASSERT(error == Overflow || error == Underflow);
}

String NumericConvertException::toString() const {
  StringBuilder sb(64);
  if (__error == InvalidNumber)
    sb.append(L"Invalid number string: \"");
  else if (__error == Overflow)
    sb.append(L"Numerical result overflow \"");
  else
    sb.append(L"Numerical result underflow \"");
  sb.append(__message).append(L"\"");
  // A radix of 0 or less is left out of the text.
  if (__radix > 0)
    sb.format(L", radix:%d", __radix);
  if (__error == InvalidNumber)
    sb.format(L", offset:%lld", (long long)__offset);
  return sb.toString();
}

GenerialException::GenerialException(Exception* cause) : Exception(cause) {}

GenerialException::GenerialException(const wchar_t* pszErrorMessage) : Exception(nullptr) {
  ZRN_ASSERT(pszErrorMessage != NULL);
  if (pszErrorMessage)
    __message = pszErrorMessage;
}

// With a cause, the message gets a suffix pointing to the rest of the chain, which toStringAll
// prints.
String GenerialException::toString() const { return __cause ? __message + L": See! Detail" : __message; }

AssertError::AssertError(const wchar_t* _filename, unsigned line, const wchar_t* _expr, const wchar_t* message)
    : Exception(nullptr), __line(line) {
  ZRN_ASSERT(_filename != NULL);
  ZRN_ASSERT(_expr != NULL);
  if (_filename)
    __filename = _filename;
  if (_expr)
    __expression = _expr;
  if (message)
    __message = message;
}

String AssertError::toString() const {
  // An empty message is passed as NULL, so format adds neither the space nor the message.
  return format(__filename, __line, __expression, __message.isEmpty() ? nullptr : __message.data());
}

String AssertError::format(const wchar_t* file, unsigned line, const wchar_t* expression, const wchar_t* message) {
  StringBuilder sb(128);
  sb.append(L"Assertion Failed ! '").append(expression).append(L"'");
  if (message)
    sb.append(L" ").append(message);
  sb.append(L", File ").append(file).format(L":%u", line);
  return sb.toString();
}

} // namespace ZRN_NS
