// Multipart form bodies: the first line of the input is the content type, the rest the body.
#include "fuzz/FuzzSupport.h"
#include "zrn/BytesInputStream.h"
#include "zrn/HttpFormData.h"
#include "zrn/HttpFormDataStore.h"
#include "zrn/ListedHashMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const char* bytes = (const char*)data;
    size_t line = 0;
    while (line < size && bytes[line] != '\n')
        line++;
    std::string type(bytes, line);
    ByteString body(line < size ? bytes + line + 1 : bytes + size, line < size ? size - line - 1 : 0);
    // Small buffers make every boundary straddle reads.
    for (size_t bufferSize : {(size_t)7, (size_t)4096}) {
        fuzz::expectingExceptions([&] {
            BytesInputStream input(body);
            ListedStringToStringArrayMap fields(21);
            BufferedHttpFormData files;
            HttpFormDataDecoder decoder(bufferSize);
            (void)HttpFormDataDecoder::isValidType(type.c_str());
            (void)HttpFormDataDecoder::getBoundary(type.c_str());
            decoder.decode(input, type.c_str(), body.length(), fields, files);
            (void)decoder.warnings();
        });
    }
    return 0;
}
