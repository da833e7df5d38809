// URIs: parsed from text, shown again, and their parts decoded.
#include "fuzz/FuzzSupport.h"
#include "zrn/TransferCodec.h"
#include "zrn/URI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const String t = fuzz::text(data, size);
    fuzz::expectingExceptions([&] {
        URI uri(t.data());
        (void)uri.toString();
        (void)URLDecoder::decode(uri.path());
        (void)URLDecoder::decode(uri.query());
    });
    return 0;
}
