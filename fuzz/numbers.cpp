// Number texts in every radix the parsers take.
#include "fuzz/FuzzSupport.h"
#include "zrn/Numeric.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    if (size == 0)
        return 0;
    // The first byte picks the radix from 0 to 39, so out-of-range radices reach the parsers too:
    // byte 77 gives radix 37, byte 16 gives 16.
    const unsigned radix = data[0] % 40;
    const String t = fuzz::text(data + 1, size - 1);
    // s points into t, which lives until the function returns, so every parse below reads the same
    // wide text.
    const wchar_t* s = t.data();
    fuzz::expectingExceptions([&] { (void)Int32::parse(s, radix); });
    fuzz::expectingExceptions([&] { (void)UInt32::parse(s, radix); });
    fuzz::expectingExceptions([&] { (void)Int64::parse(s, radix); });
    fuzz::expectingExceptions([&] { (void)UInt64::parse(s, radix); });
    // The floating-point parsers take no radix and read the text alone.
    fuzz::expectingExceptions([&] { (void)Single::parse(s); });
    fuzz::expectingExceptions([&] { (void)Double::parse(s); });
    (void)Int32::parse(s, radix, 0);
    (void)UInt64::parse(s, radix, 0);
    (void)Double::parse(s, 0.0);
    return 0;
}
