// Text readers and writers over files, pipes and terminals.
#pragma once
#include "zrn/InputStreamReader.h"
#include "zrn/FileStream.h"

namespace ZRN_NS {

class ZRN_EXPORT FileReader : public InputStreamReader {
public:
    // The reader owns the decoder; NULL chooses one from a byte-order mark.
    FileReader(const String& path, CharsetDecoder* decoder);
    FileReader(File& file, CharsetDecoder* decoder);
    FileReader(HANDLE handle, CharsetDecoder* decoder);
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

class ZRN_EXPORT FileWriter : public OutputStreamWriter {
public:
    // The writer owns the encoder; NULL writes in the locale's encoding.
    FileWriter(const String& path, bool truncate, CharsetEncoder* encoder);
    FileWriter(File& file, CharsetEncoder* encoder);
    FileWriter(HANDLE handle, CharsetEncoder* encoder);
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

class ZRN_EXPORT XFileWriter : public __XLockedT<FileWriter, wchar_t, wchar_t> {
public:
    XFileWriter(const String& path, bool truncate, CharsetEncoder* encoder)
        : __XLockedT(path, truncate, encoder) {}
    XFileWriter(File& file, CharsetEncoder* encoder) : __XLockedT(file, encoder) {}
    XFileWriter(HANDLE handle, CharsetEncoder* encoder) : __XLockedT(handle, encoder) {}
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

} // namespace ZRN_NS
