// A file descriptor based file: disk files, pipes, terminals, serial ports and sockets.
#pragma once
#include <atomic>
#include <cstdint>
#include "zrn/Object.h"
#include "zrn/String.h"

namespace ZRN_NS {

class DateTime;

// System handles are file descriptors.
typedef int HANDLE;
constexpr HANDLE INVALID_HANDLE_VALUE = -1;

class ZRN_EXPORT File : public Object {
public:
    enum FileType : int32_t {
        typeNone = 0,
        typeDisk = 1,
        typePipe = 2,
        typeConsole = 3,
        typeCommPort = 4,
        typeSocket = 5,
    };

    static constexpr int READONLY = 0x0001;
    static constexpr int WRITEONLY = 0x0002;
    static constexpr int READWRITE = 0x0004;
    static constexpr int CREATE = 0x0010;
    static constexpr int EXCLUSIVE = 0x0020;
    static constexpr int APPEND = 0x0100;
    static constexpr int TRUNCATE = 0x0200;
    static constexpr int NONBLOCK = 0x1000;  // the open never waits (a FIFO without a writer); I/O still does
    static constexpr int SYNC = 0x2000;

    File(const String& path, int flags, int perm);
    File(HANDLE handle, int flags, bool closeOnClose);
    virtual ~File();

    void open(const String& path, int flags, int perm);
    void open(HANDLE handle, int flags, bool closeOnClose);

    virtual void sync();
    virtual void close();
    virtual size_t available() const;
    virtual size_t read(void* buf, size_t n);
    virtual size_t write(const void* buf, size_t n);

    int64_t seek(int64_t offset, int whence);
    int64_t size() const;
    // File times as counts of 100 ns since 1601-01-01 UTC.
    bool time(int64_t* creation, int64_t* access, int64_t* write) const;
    DateTime mtime() const;

    static File* openTempFile(const String& dir, const String& prefix, unsigned perm);

    const String& path() const { return __name; }
    HANDLE handle() const { return __handle; }
    FileType fileType() const { return __fileType; }

    String toString() const override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    File();
    File(HANDLE handle, const String& name);

    String __name;
    // Atomic: a watched object's descriptor is taken from it by another thread's close.
    std::atomic<HANDLE> __handle;
    bool __closeOnClose;
    FileType __fileType;

private:
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

} // namespace ZRN_NS
