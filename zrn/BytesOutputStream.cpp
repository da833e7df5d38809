// Forwards bytes and formatted text to a growable in-memory output. writeTo copies everything
// collected to another stream in one write, and flushTo also empties the collection afterwards.
// toByteString wraps the collected buffer instead of copying it.
#define ZRN_SOURCE_FILE "zrn/BytesOutputStream"
#include "zrn/BytesOutputStream.h"
#include "zrn/LibMain.h"

#include "zrn/Exception.h"


namespace ZRN_NS {

BytesOutputStream::BytesOutputStream(size_t _capacity) : __out(_capacity) { ZRN_ASSERT(_capacity > 0); }

BytesOutputStream::~BytesOutputStream() {
    // A null data pointer is taken as already closed, so close is not repeated. Exceptions from
    // close are traced and destroyed so none leaves the destructor.
    if (!__out.data()) return;
    try {
        close();
    } catch (Exception* e) {
        ZRN_TRACE(L"%ls\n", e->toString().data());
        e->destroy();
    }
}

void BytesOutputStream::close() { __out.close(); }

OutputStream& BytesOutputStream::write(const void* _buf, size_t n) {
    ZRN_ASSERT(_buf != __null);
    __out.write((const char*)_buf, n);
    return *this;
}

int BytesOutputStream::vprintf(const char* _format, va_list args) {
    ZRN_ASSERT(_format != __null);
    return __out.vformat(_format, args);
}

size_t BytesOutputStream::writeTo(OutputStream& out) {
    size_t n = __out.size();
    if (n > 0) out.write(__out.data(), n);
    return n;
}

size_t BytesOutputStream::flushTo(OutputStream& out) {
    size_t n = writeTo(out);
    if (n > 0) reset();
    return n;
}

void BytesOutputStream::reset() { __out.reset(); }

ByteString BytesOutputStream::toByteString() const {
    ByteBuffer* buf = __out.buffer();
    // Without a buffer, an empty ByteString is returned.
    return buf ? ByteString(buf) : ByteString();
}


}  // namespace ZRN_NS
