// Driver plug-ins: the entry record every plug-in exports, the loaded driver, the process-wide
// driver pool and the loader's exception.
#pragma once

#include "zrn/Dll.h"
#include "zrn/Exception.h"
#include "zrn/SQLInterface.h"

#include <atomic>

namespace ZRN_NS {

class PointerArray;

// Exported by every plug-in as the data symbol "ZRNDSOEntryPoint" (see ZRN_SQL_DRIVER_EXPORT).
struct ZRN_SQL_DRIVER {
    uint32_t dwSize;                 // 80
    uint32_t dwCoreVersion;          // major*1000000 + minor*1000 + patch; shown only
    const wchar_t* pszBuildTime;
    uint32_t dwDebug;                // non-zero in a debug plug-in
    uint32_t dwReserved;
    const wchar_t* pszDescription;
    uint32_t dwSQLVersion;           // interface version, at least 3005000
    const wchar_t* pszServerTitle;
    const wchar_t* pszFileVersion;
    bool (*pfnInitialize)();
    bool (*pfnCleanup)();
    SQL::Connection* (*pfnCreateConnectionInstance)();
};

static_assert(sizeof(ZRN_SQL_DRIVER) == 80);
static_assert(offsetof(ZRN_SQL_DRIVER, dwCoreVersion) == 4 && offsetof(ZRN_SQL_DRIVER, pszBuildTime) == 8 &&
              offsetof(ZRN_SQL_DRIVER, dwDebug) == 16 && offsetof(ZRN_SQL_DRIVER, dwReserved) == 20 &&
              offsetof(ZRN_SQL_DRIVER, pszDescription) == 24 && offsetof(ZRN_SQL_DRIVER, dwSQLVersion) == 32 &&
              offsetof(ZRN_SQL_DRIVER, pszServerTitle) == 40 && offsetof(ZRN_SQL_DRIVER, pszFileVersion) == 48 &&
              offsetof(ZRN_SQL_DRIVER, pfnInitialize) == 56 && offsetof(ZRN_SQL_DRIVER, pfnCleanup) == 64 &&
              offsetof(ZRN_SQL_DRIVER, pfnCreateConnectionInstance) == 72);
static_assert(sizeof(bool) == 1);

// Oldest driver interface version the core accepts.
constexpr uint32_t ZRN_SQL_MIN_VERSION = 3005000;

// The loader's exception.
class ZRN_EXPORT SQLDriverException : public Exception {
public:
    enum ErrorCode : int32_t {
        eInvalidDriverModule = 0,
        eInvalidSQLVersion = 1,
        eInitializeFailed = 2,
        eCleanupFailed = 3,
    };

    SQLDriverException(const String& driverName, Exception* cause);
    SQLDriverException(const String& driverName, ErrorCode code);
    SQLDriverException(const String& driverName, ErrorCode code, const String& message);

    const String& driverName() const { return __driverName; }
    ErrorCode errorCode() const { return __errorCode; }
    String toString() const override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    String __driverName;
    ErrorCode __errorCode;
    String __message;
};

// One loaded plug-in. It is loaded by its constructor and shared by name through the pool.
class ZRN_EXPORT SQLDriver : public Dll {
public:
    explicit SQLDriver(const String& name);
    virtual ~SQLDriver();

    void open(const String& name);
    void close();

    SQL::Connection* createConnection();
    void destroyConnection(SQL::Connection* conn);

    int32_t addRef();
    int32_t release();
    int32_t refCount() const { return __refCount.load(); }
    const String& driverName() const { return __driverName; }
    const ZRN_SQL_DRIVER* entryPoint() const { return __pModuleEntryPoint; }
    String getDriverSummary() const;

    const std::type_info& typeInfo() const override { return typeid(*this); }

    // The pooled driver of a name, loaded on first use. Counts no reference.
    static SQLDriver* getDriver(const String& name);
    // Closes, removes and deletes one pooled driver; it must have no connections.
    static void closeDriver(SQLDriver* driver);

    // The pooled driver of a name together with a new connection of it, made under the pool lock
    // so that no close can unload the driver before the connection counts on it.
    static SQL::Connection* connectDriver(const String& name, SQLDriver** driver);
    // Counts a reference on a pooled driver under the pool lock (holders that keep no connection).
    static SQLDriver* acquireDriver(const String& name);
    // The names of the known drivers whose plug-in lies beside the core, comma-separated; all known
    // names when none does (the plug-ins are then found through the dynamic linker's search path).
    static String installedDrivers();

private:
    std::atomic<int32_t> __refCount;
    const ZRN_SQL_DRIVER* __pModuleEntryPoint;
    String __driverName;
};

// The process-wide list of loaded drivers, in load order. It owns the drivers.
class ZRN_EXPORT SQLDriverPool : public Object {
public:
    SQLDriverPool();
    virtual ~SQLDriverPool();

    SQLDriver* getDriver(const String& name);
    void clear(SQLDriver* driver);
    void clearAll();
    bool isEmpty() const;

    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    PointerArray* __drivers;
};

}  // namespace ZRN_NS

// Defines the entry record of a plug-in; the initialiser lists the fields in record order:
//   ZRN_SQL_DRIVER_EXPORT = {80, 3007005, L"...", ...};
#define ZRN_SQL_DRIVER_EXPORT                                                                   \
    extern "C" __attribute__((visibility("default"))) ZRN_NS::ZRN_SQL_DRIVER ZRNDSOEntryPoint; \
    ZRN_NS::ZRN_SQL_DRIVER ZRNDSOEntryPoint
