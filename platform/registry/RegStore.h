// A small file-backed key store that stands in for the system registry on Linux.
//
// Each predefined root key is one store file "<root>.zreg" in the directory named by the
// environment variable ZRN_REGISTRY_DIR (default: $XDG_CONFIG_HOME/zrn/registry, else
// $HOME/.config/zrn/registry). Key paths are split at '\'; key and value names are compared
// without regard to case and live only inside the store file, never as file names. A change
// re-reads the store under an exclusive flock of "<root>.lock", writes a temporary file and
// renames it over the store, so concurrent writers (threads or processes) never lose each
// other's changes and readers always see a whole file.
//
// Every call returns 0 or the errno of the failure: ENOENT (no such key or value), EINVAL
// (bad handle use, empty path component), EACCES (the key's access mask forbids the call),
// ERANGE (the data buffer is too small), EBADMSG (the store file is damaged: it is neither
// used nor overwritten), or the errno of a failing file call.
#pragma once
#include <cstddef>
#include <cstdint>

typedef struct __ZRNRegKey* HKEY;
typedef uint32_t REGSAM;

// Predefined roots: always open, never closed.
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(uintptr_t)0x80000004u)

// Access rights of an open key.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_READ = KEY_QUERY_VALUE;
constexpr REGSAM KEY_WRITE = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_ALL_ACCESS = KEY_READ | KEY_WRITE;

// Value types. String data is wchar_t units, normally ending with a NUL unit.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

// Opens path under parent, creating every missing key on the way.
int ZRNRegCreateKey(HKEY parent, const wchar_t* path, REGSAM sam, HKEY* result);
// Opens an existing key.
int ZRNRegOpenKey(HKEY parent, const wchar_t* path, REGSAM sam, HKEY* result);
int ZRNRegCloseKey(HKEY key);
// Type and size of a value; with data, also the bytes (*size is the room on entry and the
// data size on return; ERANGE when the room is too small).
int ZRNRegQueryValue(HKEY key, const wchar_t* name, uint32_t* type, void* data, uint32_t* size);
// Creates or replaces a value.
int ZRNRegSetValue(HKEY key, const wchar_t* name, uint32_t type, const void* data, uint32_t size);
