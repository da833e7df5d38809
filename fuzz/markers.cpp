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
    // Each server's grammar with its driver's placeholder, and the common one.
    const struct {
        unsigned lexis;
        wchar_t placeholder;
    } runs[] = {{0, L'$'}, {kSqlPostgreSQL, L'$'}, {kSqlSQLite, L'$'}, {kSqlMariaDB, L'?'}, {kSqlOracle, L':'},
                {kSqlInformix, L'?'}};
    for (const auto& run : runs) {
        fuzz::expectingExceptions([&] {
            String out;
            StringArray names;
            const size_t places = SQLQuery::__sql_transform__(sql, run.placeholder, out, names, run.lexis, 101119);
            if (names.size() > places || (run.placeholder == L'$' && names.size() != places))
                abort();
        });
    }
    return 0;
}
