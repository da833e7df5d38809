// Serves the bytes of a ByteString held by value, moving a cursor from its first byte toward its
// end; available and read both measure the span between cursor and end.
#define ZRN_SOURCE_FILE "zrn/BytesInputStream"
#include "zrn/BytesInputStream.h"
#include "zrn/LibMain.h"

#include <cstring>


namespace ZRN_NS {

BytesInputStream::BytesInputStream(const ByteString& bytes)
    : __bytes(bytes), __cursor(__bytes.data()), __end(__bytes.data() + __bytes.length()) {}

String BytesInputStream::toString() const {
    return className() + String::format(L"(%zubytes)", __bytes.length());
}

size_t BytesInputStream::available() const { return (size_t)(__end - __cursor); }

size_t BytesInputStream::read(void* _buf, size_t n) {
    ZRN_ASSERT(_buf != __null);
    void* buf = _buf;
    size_t count = (size_t)(__end - __cursor);
    // Copies min(n, remaining) bytes, so a read at the end returns 0 and leaves the cursor in
    // place.
    if (n < count) count = n;
    std::memcpy(buf, __cursor, count);
    __cursor += count;
    return count;
}


}  // namespace ZRN_NS
