// Sectioned settings: "[section]" headers followed by "name=value" entries, from a text file
// (IniFile) or from a registry key whose subkeys are the sections (RegIniFile).
#pragma once
#include "zrn/Object.h"
#include "zrn/String.h"
#include "zrn/core/Registry.h"

namespace ZRN_NS {

enum IniLineType : int32_t {
    iniSection = 0, // name: the section name
    iniComment = 1, // name: the trimmed text; empty for an empty line
    iniEntry = 2,   // name and value
};

// One line of a loaded file.
class ZRN_EXPORT IniLine {
public:
    IniLine();
    IniLine(IniLineType type, const String& name);
    IniLine(const String& name, const String& value);
    IniLine(const IniLine& other);
    ~IniLine();
    IniLine& operator=(const IniLine& other);
    // The line as it is written back: "[name]", "name=value" or the comment text.
    String toString() const;

    IniLineType type;
    String name;
    String value;
};

class ZRN_EXPORT IniFile : public Object {
public:
    // Loads the whole file; its encoding comes from a byte-order mark, else the locale's.
    explicit IniFile(const String& strFileName);
    virtual ~IniFile();

    // Writes the file back when a value was set, then drops the lines.
    virtual void close();
    // The value; defaultValue (when given) for a missing or empty one.
    virtual String getString(const String& strSection, const String& strEntry, const wchar_t* defaultValue);
    // The value as a decimal int; defaultValue for a missing or empty one.
    virtual int getInteger(const String& strSection, const String& strEntry, int defaultValue);
    virtual void setValue(const String& strSection, const String& strEntry, const String& value);
    virtual void setValue(const String& strSection, const String& strEntry, int value);

    String toString() const override;
#ifdef ZRN_DEBUG
    void dump(Writer& out) const override;
#endif

protected:
    IniFile();

    // The lines of the file (IniFile) or the open registry key (RegIniFile); NULL when closed.
    void* __handle;
    String __fileName;
    bool __modified;

private:
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // The encoding the file was read in, which a rewrite keeps: 0 the locale's, else the UTF form
    // (8, 16 or 32) that a byte-order mark chose, in __byteOrder.
    int __encoding;
    int __byteOrder;
    // The file that was loaded (device, inode, permissions): a save replaces it, never another
    // file that a link put in its place points at.
    uint64_t __loadedDevice;
    uint64_t __loadedInode;
    uint32_t __loadedMode;

    String __getValue(const String& strSection, const String& strEntry);
    void __setValue(const String& strSection, const String& strEntry, const String& value);
};

// The same interface over a registry key: each section a subkey, each entry a value.
// Reads never throw (a failure gives the default); writes go to the registry at once.
class ZRN_EXPORT RegIniFile : public IniFile {
public:
    RegIniFile(HKEY parentKey, const String& strKey);
    virtual ~RegIniFile();

    void close() override;
    String getString(const String& strSection, const String& strEntry, const wchar_t* defaultValue) override;
    int getInteger(const String& strSection, const String& strEntry, int defaultValue) override;
    void setValue(const String& strSection, const String& strEntry, const String& value) override;
    void setValue(const String& strSection, const String& strEntry, int value) override;

protected:
    Registry __registry;
};

} // namespace ZRN_NS
