// Implements the wrapper core: every call takes the wrapper's mutex, then forwards to the target
// it owns, or does nothing once that target is NULL. close detaches the target under the lock and
// hands it to __close_and_destroy. The destructor calls close and traces and destroys any
// Exception* it throws, so none leaves the destructor. The explicit instantiations at the end
// build the byte form and the character form.
#define ZRN_SOURCE_FILE "zrn/XStream"
#include "zrn/XStream.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/__IoSupport.h"


namespace ZRN_NS {

template <class Base, class Arg, class Fmt>
__XWrapperT<Base, Arg, Fmt>::__XWrapperT(Base* target) : __target(target)
{
}

template <class Base, class Arg, class Fmt>
__XWrapperT<Base, Arg, Fmt>::~__XWrapperT()
{
    try {
        // Inside the destructor this virtual call resolves to this class's close.
        close();
    } catch (Exception* e) {
        ZRN_TRACE(L"%ls\n", e->toString().data());
        e->destroy();
    }
}

template <class Base, class Arg, class Fmt>
String __XWrapperT<Base, Arg, Fmt>::toString() const
{
    Thread::SingleLock<Thread::Mutex> guard(__lock);
    // The lock keeps the target from being swapped or closed while its text is read; "null" shows
    // after close.
    return this->className() + L"(" + (__target ? __target->toString() : String(L"null", (size_t)-1)) + L")";
}

template <class Base, class Arg, class Fmt>
void __XWrapperT<Base, Arg, Fmt>::close()
{
    Thread::SingleLock<Thread::Mutex> guard(__lock);
    Base* target = __target;
    if (!target)
        return;
    // Clearing the field before the target is destroyed means later calls see NULL, and a second
    // close returns at once.
    __target = NULL;
    __close_and_destroy(target);
}

template <class Base, class Arg, class Fmt>
void __XWrapperT<Base, Arg, Fmt>::flush()
{
    Thread::SingleLock<Thread::Mutex> guard(__lock);
    if (__target)
        __target->flush();
}

template <class Base, class Arg, class Fmt>
Base& __XWrapperT<Base, Arg, Fmt>::write(const Arg* data, size_t n)
{
    Thread::SingleLock<Thread::Mutex> guard(__lock);
    // With no target the data is dropped and the call still returns *this.
    if (__target)
        __target->write(data, n);
    return *this;
}

template <class Base, class Arg, class Fmt>
int __XWrapperT<Base, Arg, Fmt>::vprintf(const Fmt* format, va_list args)
{
    Thread::SingleLock<Thread::Mutex> guard(__lock);
    // With no target, 0 is returned.
    return __target ? __target->vprintf(format, args) : 0;
}

template <class Base, class Arg, class Fmt>
Base* __XWrapperT<Base, Arg, Fmt>::__swap(Base* target)
{
    // Swapping under the lock: a write in progress finishes on the old target.
    Thread::SingleLock<Thread::Mutex> guard(__lock);
    Base* previous = __target;
    __target = target;
    return previous;
}

// The member definitions live only in this file, so these two instantiations are what the header's
// extern template declarations link to.
template class __XWrapperT<OutputStream, void, char>;
template class __XWrapperT<Writer, wchar_t, wchar_t>;

} // namespace ZRN_NS
