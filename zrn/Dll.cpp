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

void Dll::open(const String& fileName, int /*flags*/)
{
    ZRN_ASSERT(__handle == NULL);
    ZRN_ASSERT(!fileName.isEmpty());
    ByteString path = __sys_path(fileName);
    dlerror();
    void* h = dlopen(path.data(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        throw ZRN_NEW DllException(fileName, __dl_error(L"cannot load library"));
    __handle = h;
    __fileName = fileName;
}

void Dll::close()
{
    if (!__handle)
        return;
    void* h = __handle;
    __handle = nullptr;
    dlerror();
    if (dlclose(h) != 0)
        throw ZRN_NEW DllException(__fileName, __dl_error(L"cannot unload library"));
}

void* Dll::getAddress(const char* symbol)
{
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(symbol != NULL && *symbol != '\0');
    dlerror();
    void* p = dlsym(__handle, symbol);
    // A symbol may legitimately have the address NULL: only dlerror tells a failure.
    const char* e = dlerror();
    if (e)
        throw ZRN_NEW DllException(__fileName + L"::" + __from_sys(symbol), __from_sys(e));
    return p;
}

} // namespace ZRN_NS
