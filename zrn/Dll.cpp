// Loads a shared library with dlopen, looks up its symbols with dlsym and unloads it with dlclose.
// Each failure becomes a heap-allocated DllException carrying the dlerror text. open expects no
// library to be loaded yet. close clears the handle before unloading, so the destructor only calls
// it while a library is still held, and it traces and destroys any exception instead of letting it
// out.
#define ZRN_SOURCE_FILE "zrn/Dll"
#include "zrn/Dll.h"
#include "zrn/Exception.h"
#include "zrn/__IoSupport.h"
#include "zrn/LibMain.h"
#include <dlfcn.h>


namespace ZRN_NS {

// dlerror() text of the last failure, or the given fallback when there is none.
static String __dl_error(const wchar_t* fallback)
{
    const char* e = dlerror();
    // dlerror can return NULL when no error is pending, so the caller's fixed text is used
    // instead.
    return e ? __from_sys(e) : String(fallback, (size_t)-1);
}

Dll::Dll() : __handle(nullptr) {}

Dll::~Dll()
{
    if (__handle) {
        try {
            close();
        } catch (DllException* e) {
            ZRN_TRACE(L"Warning Dll::close fail! %ls\n", e->toString().data());
            e->destroy();
        }
    }
}

void Dll::open(const String& _filename, int /*flags*/)
{
    ZRN_ASSERT(__handle == NULL);
    ZRN_ASSERT(!_filename.isEmpty());
    ByteString path = __sys_path(_filename);
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // at first use. RTLD_LOCAL keeps this library's symbols out of later lookups by other
    // libraries.
    int mode = RTLD_NOW | RTLD_LOCAL;
#ifdef ZRN_KEEP_LIBRARIES_MAPPED
    mode |= RTLD_NODELETE;
#endif
    // Reading dlerror clears any stale error, so the text read after a failed dlopen belongs to
    // this call.
    dlerror();
    void* h = dlopen(path.data(), mode);
    if (!h)
        throw ZRN_NEW DllException(_filename, __dl_error(L"cannot load library"));
    __handle = h;
    __fileName = _filename;
}

void Dll::close()
{
    if (!__handle)
        return;
    void* h = __handle;
    // The handle is dropped before dlclose, so after a failed unload the object still counts as
    // closed and is not unloaded again.
    __handle = nullptr;
    dlerror();
    if (dlclose(h) != 0)
        throw ZRN_NEW DllException(__fileName, __dl_error(L"cannot unload library"));
}

void* Dll::getAddress(const char* _symbol)
{
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(_symbol != NULL && *_symbol != '\0');
    dlerror();
    void* p = dlsym(__handle, _symbol);
    // A symbol may legitimately have the address NULL: only dlerror tells a failure.
    const char* e = dlerror();
    if (e)
        throw ZRN_NEW DllException(__fileName + L"::" + __from_sys(_symbol), __from_sys(e));
    return p;
}

} // namespace ZRN_NS
