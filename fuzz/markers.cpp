// Parameter markers rewritten into each driver's placeholder form, by each server's grammar: every
// parameter has a place, and '$' writes one number per parameter.
#include "fuzz/FuzzSupport.h"
#include "platform/SqlLexer.h"
#include "zrn/SQLQuery.h"
#include "zrn/StringArray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const String sql = fuzz::text(data, size);
    using namespace zrnPlatform;
    for (unsigned lexis : {0u, kSqlPostgreSQL, kSqlMariaDB, kSqlSQLite, kSqlOracle, kSqlInformix}) {
        for (wchar_t placeholder : {L'?', L'$', L':'}) {
            fuzz::expectingExceptions([&] {
                String out;
                StringArray names;
                const size_t places = SQLQuery::__sql_transform__(sql, placeholder, out, names, lexis, 101119);
                if (names.size() > places || (placeholder == L'$' && names.size() != places))
                    abort();
            });
        }
    }
    return 0;
}
