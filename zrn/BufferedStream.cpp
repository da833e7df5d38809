// Implements one buffered reader for both byte streams and character readers. read hands out
// buffered units first, then reads straight from the wrapped stream; readLine scans the buffer for
// CR or LF and refills it. A terminator is consumed lazily: readLine leaves it at __begin and sets
// __pending, and the next read or readLine skips it, treating CR LF as one break. A CR that ends a
// fill sets __skipLF, which carries the decision into the next read. The buffer is allocated on
// the first readLine. close frees it and, for a stream given by pointer, also closes and destroys
// the wrapped stream.
#define ZRN_SOURCE_FILE "zrn/BufferedStream"
#include "zrn/BufferedStream.h"
#include "zrn/StringBuilder.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/__IoSupport.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>


namespace ZRN_NS {

static inline ByteString __text(const ByteStringBuilder& b) { return b.toByteString(); }
static inline String __text(const StringBuilder& b) { return b.toString(); }

// Debug checks name the wrapped stream as each twin calls it.
template <class Base> struct __BufferedChecks;
template <> struct __BufferedChecks<InputStream> {
    static constexpr const wchar_t* given = L"_pInput != __null";
    static constexpr const wchar_t* open = L"__input != __null";
};
template <> struct __BufferedChecks<Reader> {
    static constexpr const wchar_t* given = L"_pReader != __null";
    static constexpr const wchar_t* open = L"__reader != __null";
};
#define ZRN_CHECK_GIVEN(p) ZRN_CHECK_(ZRN_SOURCE_W, (p) != __null, __BufferedChecks<Base>::given, nullptr)
#define ZRN_CHECK_OPEN() ZRN_CHECK_(ZRN_SOURCE_W, __input != __null, __BufferedChecks<Base>::open, nullptr)

// A stream passed by reference stays the caller's, so close only detaches it.
template <class Base, class Unit, class Arg, class Str, class Builder>
__BufferedT<Base, Unit, Arg, Str, Builder>::__BufferedT(Base& input, size_t _bufSize)
    : __input(&input), __owns(false), __buf(NULL), __bufSize(_bufSize), __begin(NULL), __end(NULL),
      __pending(false), __skipLF(false)
{
    ZRN_ASSERT(_bufSize > 0);
}

template <class Base, class Unit, class Arg, class Str, class Builder>
__BufferedT<Base, Unit, Arg, Str, Builder>::__BufferedT(Base* _pInput, size_t _bufSize)
    : __input(_pInput), __owns(true), __buf(NULL), __bufSize(_bufSize), __begin(NULL), __end(NULL),
      __pending(false), __skipLF(false)
{
    ZRN_CHECK_GIVEN(_pInput);
    ZRN_ASSERT(_bufSize > 0);
}

template <class Base, class Unit, class Arg, class Str, class Builder>
__BufferedT<Base, Unit, Arg, Str, Builder>::~__BufferedT()
{
    // After an explicit close, __input is null and nothing is done. Exceptions from close are
    // traced and destroyed so that none leaves the destructor.
    if (__input) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"Warning! %ls\n", e->toString().data());
            e->destroy();
        }
    }
}

template <class Base, class Unit, class Arg, class Str, class Builder>
String __BufferedT<Base, Unit, Arg, Str, Builder>::toString() const
{
    if (!__input)
        return this->className() + L" closed";
    return this->className() + L"(" + __input->toString() + L")";
}

template <class Base, class Unit, class Arg, class Str, class Builder>
void __BufferedT<Base, Unit, Arg, Str, Builder>::close()
{
    ZRN_CHECK_OPEN();
    ZRN_IO_FREE(__buf);
    __buf = NULL;
    __bufSize = 0;
    __begin = __end = NULL;
    __pending = __skipLF = false;
    // __input is cleared before the wrapped stream is closed, so this object already reads as
    // closed if that call throws.
    Base* input = __input;
    __input = NULL;
    if (!__owns)
        return;
    __close_and_destroy(input);
}

template <class Base, class Unit, class Arg, class Str, class Builder>
void __BufferedT<Base, Unit, Arg, Str, Builder>::__skipPending()
{
    if (!__pending)
        return;
    __pending = false;
    // Example: with "a\r\nb" buffered, readLine returned "a" leaving __begin on the CR; the CR and
    // then the LF are skipped here, leaving "b".
    if (__begin < __end && *__begin == '\r') {
        ++__begin;
        // A CR last in the fill: its LF may open the next one.
        if (__begin == __end) {
            __skipLF = true;
            return;
        }
    }
    // A lone LF, or the LF after a CR, is skipped. A CR followed by any other unit ends the break
    // there.
    if (__begin < __end && *__begin == '\n')
        ++__begin;
}

// Refills the buffer; returns the units read (0 at the end of the input).
template <class Base, class Unit, class Arg, class Str, class Builder>
size_t __BufferedT<Base, Unit, Arg, Str, Builder>::__fill()
{
    for (;;) {
        size_t got = __input->read(__buf, __bufSize);
        __begin = __buf;
        __end = __buf + got;
        // A fill that starts with the LF of a split CR LF drops it. When that LF was the only
        // unit, the loop reads again, so a return of 0 means only end of input.
        if (got && __skipLF) {
            __skipLF = false;
            if (*__begin == '\n') {
                ++__begin;
                if (__begin == __end)
                    continue;
            }
        }
        return (size_t)(__end - __begin);
    }
}

template <class Base, class Unit, class Arg, class Str, class Builder>
size_t __BufferedT<Base, Unit, Arg, Str, Builder>::read(Arg* _buf, size_t n)
{
    ZRN_CHECK_OPEN();
    ZRN_ASSERT(_buf != __null);
    Unit* buf = (Unit*)_buf;
    __skipPending();
    // __begin and __end are both NULL until the first readLine, so nothing counts as buffered
    // before then.
    size_t done = __begin < __end ? (size_t)(__end - __begin) : 0;
    if (done > n)
        done = n;
    if (done) {
        memcpy(buf, __begin, done * sizeof(Unit));
        __begin += done;
    }
    // The wrapped stream may return fewer units than asked, so reading repeats until n units are
    // read or a read returns 0.
    while (done < n) {
        size_t got = __input->read(buf + done, n - done);
        if (got == 0)
            break;
        // Only the first unit of the first direct read can be the LF of a split CR LF; the flag is
        // cleared once checked.
        if (__skipLF) {
            __skipLF = false;
            if (buf[done] == '\n') {
                // Shifts the rest of the chunk left over the dropped LF.
                memmove(buf + done, buf + done + 1, (got - 1) * sizeof(Unit));
                --got;
            }
        }
        done += got;
    }
    return done;
}

template <class Base, class Unit, class Arg, class Str, class Builder>
bool __BufferedT<Base, Unit, Arg, Str, Builder>::readLine(Str& line)
{
    ZRN_CHECK_OPEN();
    Builder sb(0);
    bool found = false;
    __skipPending();
    // When the whole line already lies in the buffer, it is built directly from the buffer without
    // the builder.
    if (__begin < __end) {
        Unit* p = __begin;
        while (p < __end && *p != '\r' && *p != '\n')
            ++p;
        if (p < __end) {
            line = Str(__begin, p);
            __begin = p;
            __pending = true;
            return true;
        }
        sb.append(__begin, __end);
        __begin = __end;
        found = true;
    }
    if (!__buf) {
        __buf = (Unit*)ZRN_IO_MALLOC(__bufSize * sizeof(Unit));
        if (!__buf)
            throw ZRN_NEW IOException(this->className(), (unsigned)ENOMEM);
        __begin = __end = __buf;
    }
    // Each fill appends everything up to the first CR or LF. Hitting a terminator stops with
    // __pending set; an empty fill means end of input.
    while (__fill() != 0) {
        Unit* p = __begin;
        while (p < __end && *p != '\r' && *p != '\n')
            ++p;
        sb.append(__begin, p);
        __begin = p;
        found = true;
        if (p < __end) {
            __pending = true;
            break;
        }
    }
    // found is false only when no unit was read at all. An empty line between two breaks still
    // returns true, because the fill that reached its terminator set found.
    line = __text(sb);
    return found;
}

template class __BufferedT<InputStream, char, void, ByteString, ByteStringBuilder>;
template class __BufferedT<Reader, wchar_t, wchar_t, String, StringBuilder>;

BufferedInputStream::BufferedInputStream(InputStream& input, size_t bufSize) : __BufferedT(input, bufSize) {}
BufferedInputStream::BufferedInputStream(InputStream* input, size_t bufSize) : __BufferedT(input, bufSize) {}
BufferedReader::BufferedReader(Reader& reader, size_t bufSize) : __BufferedT(reader, bufSize) {}
BufferedReader::BufferedReader(Reader* reader, size_t bufSize) : __BufferedT(reader, bufSize) {}

} // namespace ZRN_NS
