// One key of the registry: create or open a subkey, read and write string and 32-bit values.
// On Linux the registry is the library's own file store (platform/registry/RegStore.h); key
// paths are split at '\'. Failures are IOException* carrying the errno of the store.
#pragma once
#include "zrn/Object.h"
#include "zrn/String.h"
// Beside this header once installed (zrn/core/platform/registry/), from the source tree's root in the build.
#include "platform/registry/RegStore.h"

namespace ZRN_NS {

// Type and size in bytes of a value's data.
struct _REGISTRY_DATAINFO {
    uint32_t type;
    uint32_t size;
};

class ZRN_EXPORT Registry : public Object {
public:
    explicit Registry(HKEY hParentKey);
    Registry(HKEY hParentKey, const String& strKey, REGSAM sam);
    virtual ~Registry();

    // Creates the subkey under the parent, or opens it when it exists.
    void create(const String& strKey, REGSAM sam);
    void open(const String& strKey, REGSAM sam);
    void close();

    bool existsValue(const String& strName);
    // REG_SZ or REG_EXPAND_SZ, as stored.
    String getString(const String& strName);
    // REG_DWORD.
    int getInteger(const String& strName);
    void setValue(const String& strName, const String& strValue);
    void setValue(const String& strName, int value);

    // Whether the subkey exists and can be opened for reading; never throws.
    static bool existsKey(const String& strKey, HKEY hParentKey);

    bool existsSubKey(const String& strKey) const { return existsKey(strKey, __hKey); }
    HKEY key() const {
        ZRN_ASSERT_AT(L"zrn/Registry", opened());
        return __hKey;
    }
    REGSAM sam() const {
        ZRN_ASSERT_AT(L"zrn/Registry", opened());
        return __sam;
    }
    const String& keyName() const {
        ZRN_ASSERT_AT(L"zrn/Registry", opened());
        return __keyName;
    }
    bool opened() const { return __hKey != NULL; }
    HKEY parentKey() const { return __hParentKey; }

    const std::type_info& typeInfo() const override;

protected:
    // The store's result: 0 when the value exists, else the errno.
    int32_t getDataInfo(const String& strName, _REGISTRY_DATAINFO& info);

private:
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    void __open(const String& strKey, REGSAM sam, bool create);

    HKEY __hParentKey;
    HKEY __hKey;
    REGSAM __sam;
    String __keyName;
};

} // namespace ZRN_NS
