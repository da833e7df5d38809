// Keeps one open key of the registry store under a parent handle and reads and writes its string
// and 32-bit values. Opening and creating both go through __open, which first closes any key
// already held and records the handle, name and access mask only once the store succeeds. Each
// name passes __nameError before reaching the store. Failures throw IOException* with the store's
// code, or EINVAL when a value has the wrong type. The destructor closes a key still open and
// traces, never rethrows, a failed close.
#define ZRN_SOURCE_FILE "zrn/core/Registry"
#include "zrn/core/Registry.h"
#include "zrn/Buffer.h"
#include "zrn/Exception.h"
#include <cerrno>
#include <climits>
#include <cwchar>

namespace ZRN_NS {

// The store takes NUL-terminated names: one with a NUL inside would silently name another key.
static int __nameError(const String& name) { return wcslen(name.data()) != name.length() ? EINVAL : 0; }

Registry::Registry(HKEY hParentKey) : __hParentKey(hParentKey), __hKey(NULL), __sam(0)
{
    ZRN_ASSERT(hParentKey != NULL);
}

Registry::Registry(HKEY hParentKey, const String& strKey, REGSAM sam) : Registry(hParentKey)
{
    open(strKey, sam);
}

Registry::~Registry()
{
    if (opened()) {
        try {
            close();
        } catch (Exception* e) {
            // A destructor must not throw, so a failed close is only traced and its exception
            // destroyed.
            ZRN_TRACE(L"%ls\n", e->toString().data());
            e->destroy();
        }
    }
    ZRN_ASSERT(__hKey == NULL);
}

void Registry::__open(const String& strKey, REGSAM sam, bool create)
{
    ZRN_ASSERT(!strKey.isEmpty());
    if (opened())
        close();
    HKEY h = NULL;
    int rc = __nameError(strKey);
    if (!rc)
        rc = create ? ZRNRegCreateKey(__hParentKey, strKey.data(), sam, &h)
                    : ZRNRegOpenKey(__hParentKey, strKey.data(), sam, &h);
    if (rc)
        throw ZRN_NEW IOException(strKey, (unsigned)rc);
    // Set only after success: since any held key was closed above, a failed open leaves the object
    // closed.
    __hKey = h;
    __keyName = strKey;
    __sam = sam;
}

void Registry::create(const String& strKey, REGSAM sam) { __open(strKey, sam, true); }

void Registry::open(const String& strKey, REGSAM sam) { __open(strKey, sam, false); }

void Registry::close()
{
    ZRN_ASSERT(opened());
    HKEY h = __hKey;
    // Cleared before the store call, so a close that throws still leaves the object closed and the
    // destructor never closes the handle twice.
    __hKey = NULL;
    int rc = ZRNRegCloseKey(h);
    if (rc)
        throw ZRN_NEW IOException(__keyName, (unsigned)rc);
}

int32_t Registry::getDataInfo(const String& strName, _REGISTRY_DATAINFO& info)
{
    ZRN_ASSERT(!strName.isEmpty());
    ZRN_ASSERT(opened());
    info.type = 0;
    info.size = 0;
    int rc = __nameError(strName);
    // A NULL data pointer asks the store for type and size only; on failure info stays zeroed.
    return rc ? rc : ZRNRegQueryValue(__hKey, strName.data(), &info.type, NULL, &info.size);
}

bool Registry::existsValue(const String& strName)
{
    _REGISTRY_DATAINFO info;
    return getDataInfo(strName, info) == 0;
}

String Registry::getString(const String& strName)
{
    _REGISTRY_DATAINFO info;
    int rc = getDataInfo(strName, info);
    if (rc)
        throw ZRN_NEW IOException(strName, (unsigned)rc);
    if (info.type != REG_SZ && info.type != REG_EXPAND_SZ)
        throw ZRN_NEW IOException(strName, (unsigned)EINVAL);
    if (info.size == 0)
        return String();
    size_t units = info.size / sizeof(wchar_t);
    // Room for whole units past the data, so that a size that is not a multiple of a unit fits too.
    CharBuffer* buffer = __newBuffer<wchar_t>(units + 1);
    uint32_t size = info.size;
    rc = ZRNRegQueryValue(__hKey, strName.data(), NULL, buffer->data(), &size);
    if (rc) {
        buffer->release();
        throw ZRN_NEW IOException(strName, (unsigned)rc);
    }
    // The unit count is taken again from the size the read returned rather than the size queried
    // first.
    units = size / sizeof(wchar_t);
    // The length stops at the first NUL, so a stored terminator is not counted: "abc" stored as 4
    // units reads back as length 3.
    buffer->__dataLength = wcsnlen(buffer->data(), units);
    buffer->data()[buffer->__dataLength] = 0;
    String result(buffer);
    buffer->release();
    return result;
}

int Registry::getInteger(const String& strName)
{
    _REGISTRY_DATAINFO info;
    int rc = getDataInfo(strName, info);
    if (rc)
        throw ZRN_NEW IOException(strName, (unsigned)rc);
    if (info.type != REG_DWORD)
        throw ZRN_NEW IOException(strName, (unsigned)EINVAL);
    int32_t value = 0;
    uint32_t size = sizeof(value);
    rc = ZRNRegQueryValue(__hKey, strName.data(), NULL, &value, &size);
    if (rc)
        throw ZRN_NEW IOException(strName, (unsigned)rc);
    return value;
}

void Registry::setValue(const String& strName, const String& strValue)
{
    ZRN_ASSERT(!strName.isEmpty());
    ZRN_ASSERT(opened());
    ZRN_ASSERT(strValue.length() < UINT_MAX);
    // The byte count includes the terminating NUL: "abc" with a 4-byte wchar_t is 16 bytes.
    size_t bytes = (strValue.length() + 1) * sizeof(wchar_t);
    int rc = __nameError(strName);
    if (!rc && bytes > UINT32_MAX)
        rc = E2BIG;
    if (!rc)
        rc = ZRNRegSetValue(__hKey, strName.data(), REG_SZ, strValue.data(), (uint32_t)bytes);
    if (rc)
        throw ZRN_NEW IOException(strName, (unsigned)rc);
}

void Registry::setValue(const String& strName, int value)
{
    ZRN_ASSERT(!strName.isEmpty());
    ZRN_ASSERT(opened());
    int rc = __nameError(strName);
    if (!rc)
        rc = ZRNRegSetValue(__hKey, strName.data(), REG_DWORD, &value, sizeof(value));
    if (rc)
        throw ZRN_NEW IOException(strName, (unsigned)rc);
}

bool Registry::existsKey(const String& strKey, HKEY hParentKey)
{
    HKEY h = NULL;
    // A name with an embedded NUL and any failed open both report false; the probe key's close
    // result is ignored.
    if (__nameError(strKey) || ZRNRegOpenKey(hParentKey, strKey.data(), KEY_READ, &h) != 0)
        return false;
    ZRNRegCloseKey(h);
    return true;
}

const std::type_info& Registry::typeInfo() const { return typeid(Registry); }

} // namespace ZRN_NS
