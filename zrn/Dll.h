// A dynamic library loaded at run time, with symbol lookup.
#pragma once
#include "zrn/Object.h"
#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT Dll : public Object {
public:
    Dll();
    virtual ~Dll();

    // Loads the library; flags are accepted for the interface and not used.
    void open(const String& fileName, int flags);
    // Unloads a loaded library; nothing when none is loaded.
    void close();
    // Address of an exported symbol; throws DllException when it is not exported.
    void* getAddress(const char* symbol);

    const String& fileName() const { return __fileName; }

    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    Dll(const Dll&) = delete;
    Dll& operator=(const Dll&) = delete;

    void* __handle;
    String __fileName;
};

} // namespace ZRN_NS
