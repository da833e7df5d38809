// The transfer codecs: decoders on any bytes, and encode-then-decode giving the bytes back.
#include "fuzz/FuzzSupport.h"
#include "zrn/TransferCodec.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const ByteString bytes((const char*)data, size);
    fuzz::expectingExceptions([&] { (void)QuotedPrintableDecoder::decode(bytes); });
    fuzz::expectingExceptions([&] { (void)Base64Decoder::decode(bytes); });
    fuzz::expectingExceptions([&] { (void)URLDecoder::decode(bytes); });
    fuzz::expectingExceptions([&] { (void)URLDecoder::decode(fuzz::text(data, size)); });
    fuzz::expectingExceptions([&] {
        fuzz::require(Base64Decoder::decode(Base64Encoder::encode(bytes)) == bytes, "Base64 round trip");
        fuzz::require(QuotedPrintableDecoder::decode(QuotedPrintableEncoder::encode(bytes)) == bytes,
                      "quoted-printable round trip");
        // The URL encoder takes the bytes up to the first NUL.
        const ByteString text(bytes.data(), strnlen(bytes.data(), bytes.length()));
        fuzz::require(URLDecoder::decode(URLEncoder::encode(bytes)) == text, "URL encoding round trip");
    });
    return 0;
}
