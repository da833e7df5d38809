// Buffered byte and character input with line reading (CR, LF and CR LF each end a line).
#pragma once
#include "zrn/InputStream.h"
#include "zrn/Reader.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

// One core for both twins: Base is the wrapped stream type, Unit its unit, Arg what read takes.
template <class Base, class Unit, class Arg, class Str, class Builder>
class ZRN_EXPORT __BufferedT : public Base {
public:
    __BufferedT(Base& input, size_t bufSize);
    __BufferedT(Base* input, size_t bufSize);
    virtual ~__BufferedT();

    String toString() const override;
    void close() override;
    size_t read(Arg* buf, size_t n) override;
    // The next line without its terminator; false at the end of the input (line set empty).
    virtual bool readLine(Str& line);

protected:
    Base* __input;
    bool __owns;
    Unit* __buf;
    size_t __bufSize;
    Unit* __begin;
    Unit* __end;
    bool __pending;     // a line ended on the unit at __begin, still to be skipped
    bool __skipLF;      // a CR ended the last fill: an LF first in the next one belongs to it

private:
    void __skipPending();
    size_t __fill();
};

class ZRN_EXPORT BufferedInputStream
    : public __BufferedT<InputStream, char, void, ByteString, ByteStringBuilder> {
public:
    BufferedInputStream(InputStream& input, size_t bufSize = 4096);
    BufferedInputStream(InputStream* input, size_t bufSize = 4096);
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

class ZRN_EXPORT BufferedReader : public __BufferedT<Reader, wchar_t, wchar_t, String, StringBuilder> {
public:
    BufferedReader(Reader& reader, size_t bufSize = 1024);
    BufferedReader(Reader* reader, size_t bufSize = 1024);
    const std::type_info& typeInfo() const override { return typeid(*this); }
};

extern template class __BufferedT<InputStream, char, void, ByteString, ByteStringBuilder>;
extern template class __BufferedT<Reader, wchar_t, wchar_t, String, StringBuilder>;

} // namespace ZRN_NS
