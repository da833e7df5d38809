// Query strings, URL-encoded bodies and Cookie headers.
#include "fuzz/FuzzSupport.h"
#include "zrn/HttpQueryString.h"
#include "zrn/ListedHashMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const char* bytes = (const char*)data;
    fuzz::expectingExceptions([&] {
        ListedStringToStringArrayMap params(21);
        // The decoder is given the raw bytes as a begin and end pair, so NUL bytes inside the
        // input stay in range.
        HttpQueryStringDecoder::decode(bytes, bytes + size, params);
        (void)HttpQueryStringDecoder::isValidType(std::string(bytes, size).c_str());
    });
    fuzz::expectingExceptions([&] {
        ListedStringToStringMap cookies(21);
        // The same bytes are decoded again as a Cookie header into a map of their own.
        HttpCookieDecoder::decode(ByteString(bytes, size), cookies);
    });
    return 0;
}
