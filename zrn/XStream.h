// Thread-safe output: every output call runs under the object's own mutex.
#pragma once
#include <cstdarg>
#include "zrn/OutputStream.h"
#include "zrn/Writer.h"
#include "zrn/BytesOutputStream.h"
#include "zrn/StringWriter.h"
#include "zrn/InputStreamReader.h"
#include "zrn/Thread.h"

namespace ZRN_NS {

// Wrapper core shared by XOutputStream and XWriter: Base is the stream type, Arg what write
// takes, Fmt the character type of formats. The wrapper owns its target.
template <class Base, class Arg, class Fmt>
class ZRN_EXPORT __XWrapperT : public Base {
public:
    explicit __XWrapperT(Base* target);
    virtual ~__XWrapperT();

    String toString() const override;
    void close() override;
    void flush() override;
    Base& write(const Arg* data, size_t n) override;
    int vprintf(const Fmt* format, va_list args) override;

protected:
    // Puts a new target in place and returns the previous one, which the caller then owns.
    Base* __swap(Base* target);

    Base* __target;
    mutable Thread::Mutex __lock;
};

class ZRN_EXPORT XOutputStream : public __XWrapperT<OutputStream, void, char> {
public:
    explicit XOutputStream(OutputStream* target) : __XWrapperT(target) {}
    OutputStream* setOutputStream(OutputStream* target) { return __swap(target); }
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

class ZRN_EXPORT XWriter : public __XWrapperT<Writer, wchar_t, wchar_t> {
public:
    explicit XWriter(Writer* target) : __XWrapperT(target) {}
    Writer* setWriter(Writer* target) { return __swap(target); }
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

// Locking subclass core: holds the lock around the base's own close, flush, write and vprintf.
template <class Base, class Arg, class Fmt>
class ZRN_EXPORT __XLockedT : public Base {
public:
    using Base::Base;

    void close() override
    {
        Thread::SingleLock<Thread::Mutex> guard(__lock);
        Base::close();
    }
    void flush() override
    {
        Thread::SingleLock<Thread::Mutex> guard(__lock);
        Base::flush();
    }
    Base& write(const Arg* data, size_t n) override
    {
        Thread::SingleLock<Thread::Mutex> guard(__lock);
        Base::write(data, n);
        return *this;
    }
    int vprintf(const Fmt* format, va_list args) override
    {
        Thread::SingleLock<Thread::Mutex> guard(__lock);
        return Base::vprintf(format, args);
    }

protected:
    mutable Thread::Mutex __lock;
};

// The in-memory collectors add their transfer operations and reads of the content.
template <class Base, class Target, class Arg, class Fmt>
class ZRN_EXPORT __XMemoryT : public __XLockedT<Base, Arg, Fmt> {
public:
    using __XLockedT<Base, Arg, Fmt>::__XLockedT;

    size_t writeTo(Target& out) override
    {
        Thread::SingleLock<Thread::Mutex> guard(this->__lock);
        return Base::writeTo(out);
    }
    size_t flushTo(Target& out) override
    {
        Thread::SingleLock<Thread::Mutex> guard(this->__lock);
        return Base::flushTo(out);
    }
    void reset() override
    {
        Thread::SingleLock<Thread::Mutex> guard(this->__lock);
        Base::reset();
    }
    size_t size() const
    {
        Thread::SingleLock<Thread::Mutex> guard(this->__lock);
        return Base::size();
    }
};

class ZRN_EXPORT XBytesOutputStream : public __XMemoryT<BytesOutputStream, OutputStream, void, char> {
public:
    explicit XBytesOutputStream(size_t capacity) : __XMemoryT(capacity) {}
    ByteString toByteString() const
    {
        Thread::SingleLock<Thread::Mutex> guard(__lock);
        return BytesOutputStream::toByteString();
    }
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

class ZRN_EXPORT XStringWriter : public __XMemoryT<StringWriter, Writer, wchar_t, wchar_t> {
public:
    explicit XStringWriter(size_t capacity) : __XMemoryT(capacity) {}
    String toString() const override
    {
        Thread::SingleLock<Thread::Mutex> guard(__lock);
        return StringWriter::toString();
    }
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

class ZRN_EXPORT XOutputStreamWriter : public __XLockedT<OutputStreamWriter, wchar_t, wchar_t> {
public:
    XOutputStreamWriter(OutputStream& output, CharsetEncoder& encoder) : __XLockedT(output, encoder) {}
    XOutputStreamWriter(OutputStream* output, CharsetEncoder* encoder) : __XLockedT(output, encoder) {}
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

extern template class __XWrapperT<OutputStream, void, char>;
extern template class __XWrapperT<Writer, wchar_t, wchar_t>;

} // namespace ZRN_NS
