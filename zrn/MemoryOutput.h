// The buffer life shared by BytesOutputStream and StringWriter: made at the first output, handed out
// without copying, copied again only when written to while shared, emptied by reset.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "zrn/Buffer.h"

namespace ZRN_NS {

template <class Char>
class MemoryOutput {
public:
    typedef __BufferT<Char> Buffer;

    explicit MemoryOutput(size_t capacity) : __buf(nullptr), __capacity(capacity) {}
    ~MemoryOutput() { close(); }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    const Char* data() const { return __buf ? __buf->data() : nullptr; }
    size_t size() const { return __buf ? __buf->__dataLength : 0; }
    // The buffer for a string to share (the string adds its own reference), or nullptr.
    Buffer* buffer() const { return __buf; }

    // n = 0 does nothing, not even make a buffer.
    void write(const Char* s, size_t n) {
        if (n == 0) return;
        prepare(n);
        s = makeRoom(s, n);
        size_t before = __buf->__dataLength;
        Buffer::write(__buf, s, n);
        if (__buf->__dataLength != before + n) __throwOutOfMemory();
    }

    int vformat(const Char* format, va_list args) {
        prepare(0);
        int r = Buffer::vformat(__buf, format, args);
        if (r > 0 || __buf->__dataLength == 0) return r;
        // The buffer's size limit counts the content already there: once that is long, the text is
        // formatted on its own (the limit then bounds the piece alone) and appended.
        Buffer* piece = __newBuffer_e<Char>(0);
        r = Buffer::vformat(piece, format, args);
        try {
            if (r > 0) write(piece->data(), (size_t)r);
        } catch (...) {
            piece->release();
            throw;
        }
        piece->release();
        return r;
    }

    // A shared buffer is let go (the strings keep it); an own one is emptied, keeping its allocation.
    void reset() {
        if (__buf == nullptr) return;
        if (__buf->__refCount > 1) {
            close();
            return;
        }
        __buf->__dataLength = 0;
        __buf->data()[0] = 0;
    }

    void close() {
        if (__buf == nullptr) return;
        Buffer* old = __buf;
        __buf = nullptr;
        old->release();
    }

private:
    static size_t larger(size_t a, size_t b) { return a > b ? a : b; }

    // Makes the buffer writable by this stream alone before output of n units.
    void prepare(size_t n) {
        if (__buf == nullptr) {
            __buf = __newBuffer_e<Char>(larger(n, __capacity));
            return;
        }
        if (__buf->__refCount > 1) {
            size_t length = __buf->__dataLength;
            Buffer* own = __newBuffer_e<Char>(larger(larger(n, __capacity), length));
            std::memcpy(own->data(), __buf->data(), (length + 1) * sizeof(Char));
            own->__dataLength = length;
            __buf->release();
            __buf = own;
        }
    }

    // Room for n more units, grown by the buffer's rule: output made of many small writes would
    // otherwise move the whole content at every step of the buffer's rounding (realloc copies it
    // always under the sanitizers). s may lie in the buffer; returns where it is afterwards.
    const Char* makeRoom(const Char* s, size_t n) {
        size_t length = __buf->__dataLength, alloc = __buf->__allocLength;
        if (alloc - length >= n) return s;
        const Char* base = __buf->data();
        bool inside = s >= base && s <= base + alloc;
        size_t offset = (size_t)(s - base);
        Buffer::grow(__buf, __ADD_OVERFLOW_MAX(length, n));
        return inside ? __buf->data() + offset : s;
    }

    Buffer* __buf;
    size_t __capacity;
};

}  // namespace ZRN_NS
