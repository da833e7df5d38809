// The buffer life shared by BytesOutputStream and StringWriter: made at the first output, handed out
// without copying, copied again only when written to while shared. Internal to the core library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "zrn/Config.h"
#include "zrn/String.h"

namespace ZRN_NS {

template <class Buffer, class Char>
class MemoryOutput {
public:
    explicit MemoryOutput(size_t capacity) : buf(nullptr), capacity(capacity) {}
    ~MemoryOutput() { close(); }
    MemoryOutput(const MemoryOutput&) = delete;
    MemoryOutput& operator=(const MemoryOutput&) = delete;

    const Char* data() const { return buf ? buf->data() : nullptr; }
    size_t size() const { return buf ? buf->__dataLength : 0; }

    void write(const Char* s, size_t n) {
        if (n == 0) return;
        prepare(n);
        size_t before = buf->__dataLength;
        Buffer::write(buf, s, n);
        if (buf->__dataLength != before + n) __throwOutOfMemory();
    }

    int vformat(const Char* format, va_list args) {
        prepare(0);
        return Buffer::vformat(buf, format, args);
    }

    // Releases the share of the shared buffer, or empties an own buffer keeping its allocation.
    void reset() {
        if (buf == nullptr) return;
        if (buf->__refCount > 1) {
            buf->release();
            buf = nullptr;
            return;
        }
        buf->__dataLength = 0;
        buf->data()[0] = 0;
    }

    void close() {
        if (buf == nullptr) return;
        Buffer* old = buf;
        buf = nullptr;
        old->release();
    }

    // The buffer for a string to share (the string adds its reference), or nullptr.
    Buffer* shared() const { return buf; }

    Buffer* buf;
    size_t capacity;

private:
    static size_t larger(size_t a, size_t b) { return a > b ? a : b; }

    // Makes the buffer writable by this stream alone before output of n units.
    void prepare(size_t n) {
        if (buf == nullptr) {
            buf = __newBuffer_e<Char>(larger(n, capacity));
            return;
        }
        if (buf->__refCount > 1) {
            size_t length = buf->__dataLength;
            Buffer* own = __newBuffer_e<Char>(larger(larger(n, capacity), length));
            std::memcpy(own->data(), buf->data(), (length + 1) * sizeof(Char));
            own->__dataLength = length;
            buf->release();
            buf = own;
        }
    }
};

}  // namespace ZRN_NS
