// Listing of one directory's entries, "." and ".." included.
#pragma once
#include "zrn/Object.h"
#include "zrn/String.h"
#include <dirent.h>

namespace ZRN_NS {

class ZRN_EXPORT Dir : public Object {
public:
    // One directory entry: a plain copyable record.
    class ZRN_EXPORT Entry {
    public:
        Entry() : __type(0), __linkToDir(false) {}
        String name() const { return __name; }
        bool isDir() const;
        bool isLink() const;
        String toString() const;

    private:
        friend class Dir;
        String __name;
        unsigned char __type;   // d_type of the entry
        bool __linkToDir;       // a symbolic link whose target is a directory
    };

    explicit Dir(const String& path);
    virtual ~Dir();

    bool read(Entry& entry);
    void rewind();
    void close();

    const String& path() const { return __path; }

    const std::type_info& typeInfo() const override { return typeid(*this); }

private:
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    DIR* __handle;
    String __path;
};

} // namespace ZRN_NS
