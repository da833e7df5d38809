// INI files loaded from the input (any encoding mark), read and written back.
#include "fuzz/FuzzSupport.h"
#include "zrn/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    fuzz::TempFile input(".ini", data, size);
    if (!input.written)
        return 0;
    fuzz::expectingExceptions([&] {
        IniFile ini(input.name());
        (void)ini.toString();
        (void)ini.getString(L"section", L"entry", L"none");
        (void)ini.getInteger(L"a", L"b", 7);
        ini.setValue(L"section", L"entry", L"value");
        ini.close();
    });
    return 0;
}
