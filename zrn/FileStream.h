// Byte streams over a File: a read cache for disk files, a write buffer for disk files and pipes.
#pragma once
#include "zrn/InputStream.h"
#include "zrn/OutputStream.h"
#include "zrn/File.h"
#include "zrn/XStream.h"

namespace ZRN_NS {

class ZRN_EXPORT FileInputStream : public InputStream {
public:
    explicit FileInputStream(const String& path);
    explicit FileInputStream(const wchar_t* path);
    // Reads the given open file; the stream does not own it.
    explicit FileInputStream(File& file);
    // Makes its own File on the handle; the handle stays the caller's.
    explicit FileInputStream(HANDLE handle);
    virtual ~FileInputStream();

    void open(const String& path);

    String toString() const override;
    void close() override;
    size_t available() const override;
    size_t read(void* buf, size_t n) override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    void init(File* file);

    File* __file;
    bool __ownsFile;
    unsigned char* __buffer;
    size_t __bufferSize;
    unsigned char* __cacheStart;
    size_t __cacheSize;
};

class ZRN_EXPORT FileOutputStream : public OutputStream {
public:
    // truncate: empty an existing file; otherwise append to it. A missing file is created.
    FileOutputStream(const String& path, bool truncate);
    // Writes the given open file; the stream does not own it.
    explicit FileOutputStream(File& file);
    // Makes its own File on the handle; the handle stays the caller's.
    explicit FileOutputStream(HANDLE handle);
    // Takes ownership of the file.
    explicit FileOutputStream(File* file);
    virtual ~FileOutputStream();

    void open(const String& path, bool truncate);

    String toString() const override;
    void close() override;
    void flush() override;
    OutputStream& write(const void* data, size_t n) override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    void init(File* file);

    File* __file;
    bool __ownsFile;
    unsigned char* __buffer;
    size_t __bufferSize;
    size_t __dataSize;
};

class ZRN_EXPORT XFileOutputStream : public __XLockedT<FileOutputStream, void, char> {
public:
    XFileOutputStream(const String& path, bool truncate) : __XLockedT(path, truncate) {}
    explicit XFileOutputStream(File& file) : __XLockedT(file) {}
    explicit XFileOutputStream(HANDLE handle) : __XLockedT(handle) {}
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

// Writes all n bytes, in as many system calls as it takes.
void __write(File* file, const unsigned char* data, size_t n);

} // namespace ZRN_NS
