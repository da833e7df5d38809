// Exceptions: heap-allocated, thrown and caught by pointer, freed by the catcher with destroy().
#pragma once
#include "zrn/Object.h"

namespace ZRN_NS {

class ZRN_EXPORT Exception : public Object {
public:
  explicit Exception(Exception* cause = nullptr);
  ~Exception() override;
  Exception* cause() const { return __cause; }
  // The message; empty here, subclasses give theirs.
  String toString() const override;
  // Class name, [allocation position,] message of every exception of the chain, "\n" between them.
  String toStringAll() const;
  // Destroys the cause chain first, then this exception.
  void destroy() override;

protected:
  Exception* __cause;
};

class ZRN_EXPORT SysError : public Exception {
public:
  static constexpr uint32_t WINDOWS_ERROR = 0x10000000;
  static constexpr uint32_t NO_TEXT = 0x20000000;

  explicit SysError(Exception* cause);
  explicit SysError(unsigned errorNo);
  uint32_t errorNo() const { return __errorNo; }
  // The system's text for the error number and " (errno=n)"; empty for NO_TEXT.
  String toString() const override;

protected:
  uint32_t __errorNo;
};

class ZRN_EXPORT IOException : public SysError {
public:
  IOException(const String& name, Exception* cause);
  // error is the errno of the failing call.
  IOException(const String& name, unsigned error);
  IOException(const String& name, const String& detail);
  String toString() const override;

protected:
  String __message;
};

class ZRN_EXPORT DllException : public SysError {
public:
  DllException(const String& name, Exception* cause);
  DllException(const String& name, unsigned error);
  DllException(const String& name, const String& detail);
  String toString() const override;

protected:
  String __message;
};

class ZRN_EXPORT OutOfMemoryException : public Exception {
public:
  OutOfMemoryException();
  // The instance thrown when not even the exception could be allocated is never deleted.
  void destroy() override;
};

class ZRN_EXPORT InvalidIndexException : public Exception {
public:
  explicit InvalidIndexException(const String& key);
  InvalidIndexException(long long min, long long max, size_t index);
  String toString() const override;

protected:
  String __message;
};

class ZRN_EXPORT ParseException : public Exception {
public:
  explicit ParseException(const String& message, size_t offset = (size_t)-1);
  String toString() const override;

protected:
  String __message;
  size_t __offset;
};

class ZRN_EXPORT NumericConvertException : public ParseException {
public:
  enum Error : int32_t { InvalidNumber = 1, Overflow = 2, Underflow = 3 };

  NumericConvertException(const String& text, int radix, size_t offset);
  NumericConvertException(Error error, const String& text, int radix);
  Error errorCode() const { return __error; }
  String toString() const override;

protected:
  Error __error;
  int __radix;
};

class ZRN_EXPORT GenerialException : public Exception {
public:
  explicit GenerialException(Exception* cause);
  explicit GenerialException(const wchar_t* pszErrorMessage);
  String toString() const override;

protected:
  String __message;
};

class ZRN_EXPORT AssertError : public Exception {
public:
  AssertError(const wchar_t* _filename, unsigned line, const wchar_t* _expr, const wchar_t* message);
  String toString() const override;
  // "Assertion Failed ! 'expr'[ message], File file:line"
  static String format(const wchar_t* file, unsigned line, const wchar_t* expression, const wchar_t* message);

protected:
  String __expression;
  String __message;
  String __filename;
  uint32_t __line;
};

} // namespace ZRN_NS
