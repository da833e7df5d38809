// Regular-expression patterns compiled and searched: the input is the pattern, then a NUL and the
// subject (the whole input when there is no NUL).
#include "fuzz/FuzzSupport.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    if (size > 4096)
        return 0;
    const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
    const size_t patternSize = nul ? (size_t)(nul - data) : size;
    const String pattern = fuzz::text(data, patternSize);
    const String subject = nul ? fuzz::text(nul + 1, size - patternSize - 1) : pattern;
    for (bool icase : {false, true}) {
        fuzz::expectingExceptions([&] { (void)subject.search(pattern, icase); });
        fuzz::expectingExceptions([&] { (void)subject.substring(pattern, icase); });
        fuzz::expectingExceptions([&] { (void)subject.replace_r(pattern, String(L"<$0>"), icase, 8); });
    }
    return 0;
}
