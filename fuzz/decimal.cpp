// Decimal texts taken in and formatted.
#include "fuzz/FuzzSupport.h"
#include "zrn/Decimal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const String t = fuzz::text(data, size);
    // Both conversions run inside one expectingExceptions call, so one exception from the first
    // skips the second for that input.
    fuzz::expectingExceptions([&] {
        Decimal d;
        d = t;
        (void)d.toString();
        (void)d.toStringF(Decimal::FORMAT_STRING);
        (void)d.toStringF("%.2f");
        Decimal e;
        // The same text goes in a second way, as a pointer and a length.
        e.assign(t.data(), (int)t.length());
        (void)e.toStringF(Decimal::FORMAT_STRING);
    });
    return 0;
}
