// Parameter markers rewritten into each driver's placeholder form.
#include "fuzz/FuzzSupport.h"
#include "zrn/SQLQuery.h"
#include "zrn/StringArray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const String sql = fuzz::text(data, size);
    for (wchar_t placeholder : {L'?', L'$', L':'}) {
        fuzz::expectingExceptions([&] {
            String out;
            StringArray names;
            SQLQuery::__sql_transform__(sql, placeholder, out, names);
        });
    }
    return 0;
}
