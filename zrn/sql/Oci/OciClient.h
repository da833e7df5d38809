// The Oracle Call Interface header, and owners of its handles and descriptors: each is freed when
// its owner is cleared or ends, in every build.
#pragma once

#include <oci.h>

#include <utility>

namespace ZRN_NS {
namespace SQL {

// One client handle of a kind.
template <class T, ub4 Kind>
class OciHandle {
public:
    OciHandle() = default;
    OciHandle(const OciHandle&) = delete;
    OciHandle& operator=(const OciHandle&) = delete;
    ~OciHandle() { clear(); }

    T* get() const { return __handle; }
    explicit operator bool() const { return __handle != nullptr; }
    // Where an allocation stores the new handle (the owner must be empty).
    void** out() { return reinterpret_cast<void**>(&__handle); }
    // Frees the handle; the client's status, 0 when there was none.
    sword free() {
        if (!__handle)
            return OCI_SUCCESS;
        sword rc = OCIHandleFree(std::exchange(__handle, nullptr), Kind);
        return rc;
    }
    void clear() { free(); }

private:
    T* __handle = nullptr;
};

using OciEnvHandle = OciHandle<OCIEnv, OCI_HTYPE_ENV>;
using OciErrorHandle = OciHandle<OCIError, OCI_HTYPE_ERROR>;
using OciServerHandle = OciHandle<OCIServer, OCI_HTYPE_SERVER>;
using OciSvcHandle = OciHandle<OCISvcCtx, OCI_HTYPE_SVCCTX>;
using OciSessionHandle = OciHandle<OCISession, OCI_HTYPE_SESSION>;
using OciTransHandle = OciHandle<OCITrans, OCI_HTYPE_TRANS>;

}  // namespace SQL
}  // namespace ZRN_NS
