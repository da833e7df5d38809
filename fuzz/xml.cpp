// XML documents parsed into the element tree and written out again.
#include "fuzz/FuzzSupport.h"
#include "zrn/StringWriter.h"
#include "zrn/Xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    fuzz::expectingExceptions([&] {
        XmlParser parser;
        XmlDocument doc;
        parser.parse(ByteString((const char*)data, size), doc);
        (void)doc.toString();
        StringWriter out(256);
        out << doc;
    });
    return 0;
}
