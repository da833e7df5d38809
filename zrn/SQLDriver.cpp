// Loading driver plug-ins and the process-wide driver pool.
#define ZRN_SOURCE_FILE "zrn/SQLDriver"
#include "zrn/SQLDriver.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/Files.h"
#include "zrn/LibMain.h"
#include "zrn/PointerArray.h"
#include "zrn/LibState.h"
#include "zrn/StringBuilder.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>


namespace ZRN_NS {

namespace {

// Created on demand by pool() under the pool lock and deleted by cleanupDriverContext.
SQLDriverPool* __DriverPool__ = NULL;

// Holds the library state's driver-pool lock for one scope.
class PoolLock {
public:
    PoolLock() : __mutex(__LibState__->lockSQLDriverPool) { __mutex.lock(); }
    ~PoolLock() { __mutex.unlock(); }
    // Copies are deleted, so each lock is unlocked exactly once, by the one object that took it.
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    InternalMutex& __mutex;
};

// The first test skips taking the lock when no pool was ever made. The second test runs under the
// lock, because another thread may have deleted the pool in between. clearAll traces and drops
// close failures, so cleanup never throws from here.
void cleanupDriverContext() {
    if (__DriverPool__ == NULL)
        return;
    PoolLock lock;
    if (__DriverPool__ == NULL)
        return;
    __DriverPool__->clearAll();
    delete __DriverPool__;
    __DriverPool__ = NULL;
}

// Creates the pool on first use and installs the cleanup hook; the caller holds the pool lock.
SQLDriverPool* pool() {
    if (__DriverPool__ == NULL) {
        __DriverPool__ = ZRN_NEW SQLDriverPool();
        // The hook is installed only together with a new pool, so it always has a pool to clear
        // when first set.
        __LibState__->cleanupHook = cleanupDriverContext;
    }
    return __DriverPool__;
}

// The eight drivers' canonical names; a name that matches one without regard to case loads
// that file, as Linux file names are case-sensitive.
const wchar_t* const canonicalNames[] = {
    L"ZRNPostgreSQL", L"ZRNMariaDB",  L"ZRNOracle",   L"ZRNSQLite3",
    L"ZRNSQLCipher",  L"ZRNFirebird", L"ZRNInformix", L"ZRNODBC",
};

// A driver name only ever names a file in the plug-in search path, never a path of its own.
bool isValidDriverName(const String& name) {
    // Letters, digits and '_' only. '/', '.' and an empty name are refused, so "../x" and "pg.so"
    // both fail.
    if (name.isEmpty())
        return false;
    for (size_t i = 0; i < name.length(); i++) {
        wchar_t c = name.data()[i];
        bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
        if (!ok)
            return false;
    }
    return true;
}

// A name that matches a canonical one takes its spelling, so "zrnsqlite3" loads "ZRNSQLite3" plus
// the variant suffix and ".so". Any other name keeps its own case.
String driverFileName(const String& name) {
    String base = name;
    for (const wchar_t* canonical : canonicalNames) {
        if (name.compareNoCase(canonical, (size_t)-1) == 0) {
            base = canonical;
            break;
        }
    }
    return base + ZRN_WIDEN(ZRN_VARIANT_SUFFIX) L".so";
}

// The directory of the core library itself, with a trailing '/', or empty when unknown.
String coreDirectory() {
    Dl_info info;
    // dladdr on a function of this library finds the file that holds the core. The path is decoded
    // from UTF-8 and cut after its last '/', so "/a/b/libcore.so" gives "/a/b/".
    if (dladdr(reinterpret_cast<void*>(&cleanupDriverContext), &info) == 0 || info.dli_fname == NULL)
        return String();
    String path = UTF8Decoder::decode(info.dli_fname, strlen(info.dli_fname));
    size_t slash = path.lastIndexOf(L'/', 0);
    return slash == (size_t)-1 ? String() : path.left(slash + 1);
}

// Throws a kept exception with its own type, so callers can catch it as what it is.
[[noreturn]] void rethrow(Exception* e) {
    // A plain throw of Exception* would not match a catch of SQLDriverException*, so the pointer
    // is first cast back to its own type.
    if (SQLDriverException* driverException = dynamic_cast<SQLDriverException*>(e))
        throw driverException;
    throw e;
}

String formatVersion(uint32_t value) {
    // The patch part is dropped: 3007005 gives 3 and 3007 % 1000 = 7, so the result is "3.7".
    return String::format(L"%u.%u", value / 1000000, value / 1000 % 1000);
}

}  // namespace

// ---- SQLDriverException ----

SQLDriverException::SQLDriverException(const String& driverName, Exception* cause)
    : Exception(cause), __driverName(driverName), __errorCode(eInvalidDriverModule) {}

SQLDriverException::SQLDriverException(const String& driverName, ErrorCode code)
    : Exception(NULL), __driverName(driverName), __errorCode(code) {}

SQLDriverException::SQLDriverException(const String& driverName, ErrorCode code, const String& message)
    : Exception(NULL), __driverName(driverName), __errorCode(code), __message(message) {}

String SQLDriverException::toString() const {
    StringBuilder sb(64);
    sb += __driverName;
    sb += L": ";
    // A wrapped cause takes the base class's text. Otherwise the code picks a text, and a code
    // outside 0 to 3 adds none.
    if (cause() != NULL) {
        sb += Exception::toString();
    } else {
        static const wchar_t* const texts[] = {
            L"Invalid Driver Module",
            L"Invalid ZRN_SQL_VERSION",
            L"Initialize callback fail!",
            L"cleanup callback falil",
        };
        if (__errorCode >= eInvalidDriverModule && __errorCode <= eCleanupFailed)
            sb += texts[__errorCode];
        if (!__message.isEmpty()) {
            sb += L" :";
            sb += __message;
        }
    }
    return sb.toString();
}

// ---- SQLDriver ----

SQLDriver::SQLDriver(const String& name) : __refCount(0), __pModuleEntryPoint(NULL) {
    // Loading runs in the constructor, so a name that fails to load throws and leaves no driver
    // object.
    open(name);
}

// A destructor must not throw, so close failures are traced and destroyed here.
SQLDriver::~SQLDriver() {
    if (__pModuleEntryPoint != NULL) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"Warning SQLDriver::close fail! %ls\n", e->toString().data());
            e->destroy();
        }
    }
}

void SQLDriver::open(const String& name) {
    ZRN_ASSERT(__pModuleEntryPoint == NULL);
    String fileName;
    // Every failure in finding or loading the file, including an invalid name reported as ENOENT,
    // is wrapped with its cause into SQLDriverException.
    try {
        if (!isValidDriverName(name))
            throw ZRN_NEW DllException(name, (unsigned)ENOENT);
        fileName = driverFileName(name);
        // A plug-in beside the core wins over the dynamic linker's search path.
        String local = coreDirectory() + fileName;
        // A plug-in beside the core is used when present; otherwise the bare file name leaves the
        // search to the dynamic linker.
        Dll::open(Files::exists(local) ? local : fileName, 0);
    } catch (Exception* e) {
        throw ZRN_NEW SQLDriverException(name, e);
    }

    // Any failure from here on unloads the library again and rethrows the same exception. A
    // failing unload is dropped, so the caller sees the first reason.
    try {
        const ZRN_SQL_DRIVER* entry = NULL;
        try {
            entry = static_cast<const ZRN_SQL_DRIVER*>(getAddress("ZRNDSOEntryPoint"));
        } catch (Exception* e) {
            throw ZRN_NEW SQLDriverException(name, e);
        }
        // The size must match exactly, so a larger record is refused just like a smaller one.
        if (entry == NULL || entry->dwSize != sizeof(ZRN_SQL_DRIVER))
            throw ZRN_NEW SQLDriverException(name, SQLDriverException::eInvalidDriverModule);
        // For example, 3004999 is refused and 3005000 is accepted.
        if (entry->dwSQLVersion < ZRN_SQL_MIN_VERSION)
            throw ZRN_NEW SQLDriverException(name, SQLDriverException::eInvalidSQLVersion);
        if (entry->pfnInitialize == NULL || entry->pfnCleanup == NULL || entry->pfnCreateConnectionInstance == NULL)
            throw ZRN_NEW SQLDriverException(name, SQLDriverException::eInvalidDriverModule);
        // The interface classes have another layout in the other variant.
#ifdef ZRN_DEBUG
        const bool mismatch = entry->dwDebug == 0;
#else
        const bool mismatch = entry->dwDebug != 0;
#endif
        if (mismatch)
            throw ZRN_NEW SQLDriverException(name, SQLDriverException::eInvalidDriverModule);
        // Initialize runs only after every check has passed. The entry is stored only after it
        // succeeds, so neither close nor the destructor calls pfnCleanup for a plug-in that was
        // never initialised.
        if (!entry->pfnInitialize())
            throw ZRN_NEW SQLDriverException(name, SQLDriverException::eInitializeFailed);
        __pModuleEntryPoint = entry;
        __driverName = name;
    } catch (Exception*) {
        try {
            Dll::close();
        } catch (Exception* closeFailure) {
            closeFailure->destroy();
        }
        throw;
    }
    ZRN_TRACE(L"Open SQLDriver: %ls (%ls, %ls)\n", name.data(), Dll::fileName().data(), getDriverSummary().data());
}

void SQLDriver::close() {
    ZRN_ASSERT(refCount() == 0);
    ZRN_ASSERT(__pModuleEntryPoint != NULL);
    Exception* pending = NULL;
    try {
        // Cleanup runs before unloading, while the plug-in's code is still mapped.
        if (!__pModuleEntryPoint->pfnCleanup())
            pending = ZRN_NEW SQLDriverException(__driverName, SQLDriverException::eCleanupFailed, getDriverSummary());
    } catch (Exception* e) {
        pending = e;
    }
    // Cleared before unloading, so the entry never points into code that is already unloaded.
    __pModuleEntryPoint = NULL;
    try {
        Dll::close();
    } catch (Exception* e) {
        // When both cleanup and unloading fail, the unload failure is traced and dropped and the
        // cleanup failure is thrown. An unload failure on its own is wrapped.
        if (pending != NULL) {
            ZRN_TRACE(L"%ls", e->toString().data());
            e->destroy();
            rethrow(pending);
        }
        throw ZRN_NEW SQLDriverException(__driverName, e);
    }
    if (pending != NULL)
        rethrow(pending);
}

SQL::Connection* SQLDriver::createConnection() {
    ZRN_ASSERT(__pModuleEntryPoint != NULL);
    // Each connection counts one reference on the driver until destroyConnection gives it back.
    SQL::Connection* conn = __pModuleEntryPoint->pfnCreateConnectionInstance();
    addRef();
    return conn;
}

void SQLDriver::destroyConnection(SQL::Connection* conn) {
    // The connection is destroyed before the count drops, so the count never reaches zero while
    // the connection still exists.
    conn->destroy();
    release();
}

int32_t SQLDriver::addRef() {
    return ++__refCount;
}

int32_t SQLDriver::release() {
    ZRN_ASSERT(__refCount > 0);
    return --__refCount;
}

// Optional texts are added only when set. A missing callback is named, and versions show only as
// major.minor.
String SQLDriver::getDriverSummary() const {
    ZRN_ASSERT(__pModuleEntryPoint != NULL);
    const ZRN_SQL_DRIVER* e = __pModuleEntryPoint;
    StringBuilder sb(256);
    sb += L"DriverName:";
    sb += __driverName;
    sb += L", FileName:";
    sb += Dll::fileName();
    sb += L", ZRNCVersion:";
    sb += formatVersion(e->dwCoreVersion);
    sb += L", SQLVersion:";
    sb += formatVersion(e->dwSQLVersion);
    sb += L", Build:";
    sb += e->dwDebug != 0 ? L"Debug" : L"Release";
    if (e->pszBuildTime != NULL) {
        sb += L" ";
        sb += e->pszBuildTime;
    }
    if (e->pfnInitialize == NULL)
        sb += L", pfnInitialize: (null)";
    if (e->pfnCleanup == NULL)
        sb += L", pfnCleanup: (null)";
    if (e->pfnCreateConnectionInstance == NULL)
        sb += L", pfnCreateConnectionInstance: (null)";
    if (e->pszFileVersion != NULL) {
        sb += L", FileVersion:";
        sb += e->pszFileVersion;
    }
    if (e->pszServerTitle != NULL) {
        sb += L", ServerTitle:";
        sb += e->pszServerTitle;
    }
    if (e->pszDescription != NULL) {
        sb += L", Description:";
        sb += e->pszDescription;
    }
    return sb.toString();
}

// Nobody counts the driver returned here; holders that keep it use acquireDriver or connectDriver.
SQLDriver* SQLDriver::getDriver(const String& name) {
    PoolLock lock;
    return pool()->getDriver(name);
}

SQL::Connection* SQLDriver::connectDriver(const String& name, SQLDriver** driver) {
    // The lock covers both the lookup and createConnection's addRef, so closeDriver cannot unload
    // the driver in between.
    PoolLock lock;
    SQLDriver* d = pool()->getDriver(name);
    SQL::Connection* conn = d->createConnection();
    *driver = d;
    return conn;
}

SQLDriver* SQLDriver::acquireDriver(const String& name) {
    PoolLock lock;
    SQLDriver* d = pool()->getDriver(name);
    d->addRef();
    return d;
}

void SQLDriver::closeDriver(SQLDriver* _driver) {
    ZRN_ASSERT(_driver);
    ZRN_ASSERT(__DriverPool__ != NULL);
    PoolLock lock;
    // A driver still counted by a connection or a connection pool stays loaded.
    ZRN_ASSERT(_driver->refCount() == 0);
    // The count is tested again under the lock, so a driver that gained a holder in the meantime
    // stays loaded.
    if (__DriverPool__ == NULL || _driver->refCount() != 0)
        return;
    // clear deletes the driver even when its close fails, and then rethrows that failure.
    __DriverPool__->clear(_driver);
}

String SQLDriver::installedDrivers() {
    const String directory = coreDirectory();
    StringBuilder installed(128), known(128);
    // known lists all eight names in order; installed lists only those whose file lies beside the
    // core. With no core directory, installed stays empty and every known name is returned.
    for (const wchar_t* name : canonicalNames) {
        known += known.length() == 0 ? L"" : L", ";
        known += name;
        if (!directory.isEmpty() && Files::exists(directory + driverFileName(name))) {
            installed += installed.length() == 0 ? L"" : L", ";
            installed += name;
        }
    }
    return installed.length() == 0 ? known.toString() : installed.toString();
}

// ---- SQLDriverPool ----

SQLDriverPool::SQLDriverPool() : __drivers(ZRN_NEW PointerArray(0)) {}

SQLDriverPool::~SQLDriverPool() {
    delete __drivers;
}

SQLDriver* SQLDriverPool::getDriver(const String& name) {
    // The lookup ignores case after trimming, so " zrnodbc" and "ZRNODBC" share one driver, which
    // keeps the spelling it was first loaded with. A load that throws adds nothing to the list.
    String trimmed = name.trim();
    for (size_t i = 0; i < __drivers->size(); i++) {
        SQLDriver* d = static_cast<SQLDriver*>((*__drivers)[i]);
        if (d->driverName().compareNoCase(trimmed.data(), (size_t)-1) == 0)
            return d;
    }
    ZRN_TRACE(L"Open New SQLDriver: %ls, Prev-Count: %d\n", trimmed.data(), (int)__drivers->size());
    SQLDriver* d = ZRN_NEW SQLDriver(trimmed);
    __drivers->add(d);
    return d;
}

void SQLDriverPool::clear(SQLDriver* driver) {
    auto it = __drivers->find(driver);
    ZRN_ASSERT(__drivers->end() != it);
    if (it == __drivers->end())
        return;
    // Removed before closing, so even a failing close leaves no entry for a driver that is about
    // to be deleted.
    __drivers->erase(it);
    Exception* kept = NULL;
    try {
        driver->close();
        ZRN_TRACE(L"Close SQLDriver:%p, %ls (%ls)\n", driver, driver->driverName().data(), driver->fileName().data());
    } catch (Exception* e) {
        kept = e;
    }
    delete driver;
    if (kept != NULL)
        rethrow(kept);
}

void SQLDriverPool::clearAll() {
    // Each driver is closed and deleted even when an earlier one fails; failures are traced and
    // dropped, and the list is emptied at the end.
    for (size_t i = 0; i < __drivers->size(); i++) {
        SQLDriver* driver = static_cast<SQLDriver*>((*__drivers)[i]);
        ZRN_ASSERT(driver->refCount() == 0);
        try {
            driver->close();
            ZRN_TRACE(L"Close SQLDriver:%p, %ls (%ls)\n", driver, driver->driverName().data(), driver->fileName().data());
        } catch (Exception* e) {
            ZRN_TRACE(L"Wrining!! SQLDriver Close Fail! :%p, %ls\n", driver, e->toString().data());
            e->destroy();
        }
        delete driver;
    }
    __drivers->clear();
}

bool SQLDriverPool::isEmpty() const {
    return __drivers->isEmpty();
}

}  // namespace ZRN_NS
