// Hands out the characters of a String from a cursor that only moves forward, either as blocks
// through read or as lines through readLine. readLine stops at a CR or LF without passing it and
// only sets __pending. The next read or readLine skips that ending first, so read never returns
// the end of a line already given. For example, "a\r\nb" reads as "a", then "b".
#define ZRN_SOURCE_FILE "zrn/StringReader"
#include "zrn/StringReader.h"
#include "zrn/LibMain.h"

#include <cwchar>


namespace ZRN_NS {

StringReader::StringReader(const String& text)
    : __text(text), __cursor(__text.data()), __end(__text.data() + __text.length()), __pending(false) {}

String StringReader::toString() const {
    return className() + String::format(L"(%zuwchars)", __text.length());
}

// A line ended at the cursor: its CR, an LF after it, or a lone LF.
void StringReader::skipPendingLineEnd() {
    if (!__pending) return;
    __pending = false;
    if (__cursor < __end && *__cursor == L'\r') ++__cursor;
    if (__cursor < __end && *__cursor == L'\n') ++__cursor;
}

size_t StringReader::read(wchar_t* _buf, size_t n) {
    ZRN_ASSERT(_buf != __null);
    wchar_t* buf = _buf;
    skipPendingLineEnd();
    size_t count = (size_t)(__end - __cursor);
    if (n < count) count = n;
    std::wmemcpy(buf, __cursor, count);
    __cursor += count;
    return count;
}

bool StringReader::readLine(String& line) {
    skipPendingLineEnd();
    if (__cursor >= __end) return false;
    const wchar_t* p = __cursor;
    while (p < __end && *p != L'\r' && *p != L'\n') ++p;
    if (p < __end) __pending = true;
    line = String(__cursor, p);
    __cursor = p;
    return true;
}


}  // namespace ZRN_NS
