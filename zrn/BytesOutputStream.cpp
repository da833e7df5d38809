#define ZRN_SOURCE_FILE "zrn/BytesOutputStream"
#include "zrn/BytesOutputStream.h"
#include "zrn/LibMain.h"

#include "zrn/Exception.h"


namespace ZRN_NS {

BytesOutputStream::BytesOutputStream(size_t capacity) : __out(capacity) { ZRN_ASSERT(capacity > 0); }

BytesOutputStream::~BytesOutputStream() {
    if (__out.buf == nullptr) return;
    try {
        close();
    } catch (Exception* e) {
        ZRN_TRACE(L"%ls\n", e->toString().data());
        e->destroy();
    }
}

void BytesOutputStream::close() { __out.close(); }

OutputStream& BytesOutputStream::write(const void* data, size_t n) {
    ZRN_ASSERT(data != NULL);
    __out.write((const char*)data, n);
    return *this;
}

int BytesOutputStream::vprintf(const char* format, va_list args) {
    ZRN_ASSERT(format != NULL);
    return __out.vformat(format, args);
}

size_t BytesOutputStream::writeTo(OutputStream& out) {
    size_t n = __out.size();
    if (n == 0) return 0;
    out.write(__out.data(), n);
    return n;
}

size_t BytesOutputStream::flushTo(OutputStream& out) {
    size_t n = writeTo(out);
    if (n > 0) reset();
    return n;
}

void BytesOutputStream::reset() { __out.reset(); }

ByteString BytesOutputStream::toByteString() const {
    ByteBuffer* buf = __out.shared();
    return buf ? ByteString(buf) : ByteString();
}


}  // namespace ZRN_NS
