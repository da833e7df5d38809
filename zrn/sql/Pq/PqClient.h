// The PostgreSQL client library header, and the owner of one libpq result.
#pragma once

#include <libpq-fe.h>

namespace ZRN_NS {
namespace SQL {

// Clears its result when it goes out of scope or takes another one.
class PqResult {
public:
    PqResult() = default;
    explicit PqResult(PGresult* res) : __res(res) {}
    PqResult(const PqResult&) = delete;
    PqResult& operator=(const PqResult&) = delete;
    ~PqResult() { PQclear(__res); }

    void reset(PGresult* res = nullptr) {
        if (res != __res)
            PQclear(__res);
        __res = res;
    }
    PGresult* get() const { return __res; }
    // Hands the result over to the caller.
    PGresult* release() {
        PGresult* res = __res;
        __res = nullptr;
        return res;
    }
    explicit operator bool() const { return __res != nullptr; }
    // The status of the result; a missing result (out of memory) counts as a fatal error.
    ExecStatusType status() const { return __res ? PQresultStatus(__res) : PGRES_FATAL_ERROR; }

private:
    PGresult* __res = nullptr;
};

// Type OIDs the driver treats by name.
enum PqOid {
    oidBool = 16, oidBytea = 17, oidChar = 18, oidInt8 = 20, oidInt2 = 21, oidInt4 = 23, oidText = 25,
    oidOid = 26, oidJson = 114, oidXml = 142, oidFloat4 = 700, oidFloat8 = 701, oidMoney = 790, oidBpchar = 1042,
    oidVarchar = 1043, oidDate = 1082, oidTime = 1083, oidTimeStamp = 1114, oidTimeStampTz = 1184,
    oidInterval = 1186, oidTimeTz = 1266, oidBit = 1560, oidVarbit = 1562, oidNumeric = 1700,
    oidTsVector = 3614, oidTsQuery = 3615, oidJsonb = 3802, oidJsonPath = 4072
};

// The size shown for unbounded columns.
inline constexpr size_t kPqValueLimit = 10485760;
// Largest text, byte or stream value a parameter takes: the server allocates no more than 1 GB less
// one byte for a value with its 4-byte head.
inline constexpr size_t kPqValueMax = 0x3fffffff - 4;

}  // namespace SQL
}  // namespace ZRN_NS
