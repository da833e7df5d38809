// The calls that hand out texts: an error's and the server's.
#include "platform/oci/OciInternal.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace ociStandIn;

extern "C" {

// ---- texts ----

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type) {
    if (type != OCI_HTYPE_ERROR)
        return OCI_INVALID_HANDLE;
    auto* err = as<OCIError>(hndlp, OCI_HTYPE_ERROR);
    if (!err)
        return OCI_INVALID_HANDLE;
    if (recordno != 1 || !err->has)
        return OCI_NO_DATA;
    if (errcodep)
        *errcodep = err->code;
    if (sqlstate)
        memcpy(sqlstate, "HY000", 6);
    if (bufp && bufsiz > 0) {
        // A short buffer receives as much of the text as fits, without a terminator.
        size_t n = std::min<size_t>(err->text.size(), bufsiz);
        memcpy(bufp, err->text.data(), n);
        if (n < bufsiz)
            bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}

sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype) {
    OCIServer* srv = nullptr;
    if (hndltype == OCI_HTYPE_SERVER)
        srv = as<OCIServer>(hndlp, OCI_HTYPE_SERVER);
    else if (hndltype == OCI_HTYPE_SVCCTX) {
        auto* svc = as<OCISvcCtx>(hndlp, OCI_HTYPE_SVCCTX);
        srv = svc ? svc->server : nullptr;
    }
    if (!srv || !bufp || bufsz == 0)
        return OCI_INVALID_HANDLE;
    if (!srv->db)
        return fail(errhp, 3114, "not connected to ORACLE");
    std::string banner = std::string(kBanner) + sqlite3_libversion();
    // As much as fits; the terminator only when there is room for it.
    size_t n = std::min<size_t>(banner.size(), bufsz);
    memcpy(bufp, banner.data(), n);
    if (n < bufsz)
        bufp[n] = '\0';
    return OCI_SUCCESS;
}

}  // extern "C"
