// Bridges between byte streams and text: a reader over a decoder, a writer over an encoder.
#pragma once
#include "zrn/Reader.h"
#include "zrn/Writer.h"
#include "zrn/InputStream.h"
#include "zrn/OutputStream.h"

namespace ZRN_NS {

class CharsetDecoder;
class CharsetEncoder;

class ZRN_EXPORT InputStreamReader : public Reader {
public:
    // Borrows both.
    InputStreamReader(InputStream& input, CharsetDecoder& decoder);
    // Takes both; a NULL decoder is chosen from a byte-order mark at the first read.
    InputStreamReader(InputStream* input, CharsetDecoder* decoder);
    virtual ~InputStreamReader();

    String toString() const override;
    void close() override;
    size_t read(wchar_t* buf, size_t n) override;
    // The decoder in use; NULL until the first read has chosen one.
    const CharsetDecoder* decoder() const { return __decoder; }

    const std::type_info& typeInfo() const override { return typeid(*this); }

    // Bytes kept between reads: an unfinished character, or bytes the output had no room for.
    static const size_t __EXTRA_MAX = 16 + 1024;

protected:
    InputStreamReader();

    InputStream* __input;
    CharsetDecoder* __decoder;
    bool __owns;
    unsigned char __extra[__EXTRA_MAX];
    size_t __extraCount;

private:
    void __chooseDecoder();
    size_t __step(unsigned char* bytes, size_t& count, wchar_t* out, size_t room, bool final);
};

class ZRN_EXPORT OutputStreamWriter : public Writer {
public:
    // Borrows both.
    OutputStreamWriter(OutputStream& output, CharsetEncoder& encoder);
    // Takes both; a NULL encoder becomes a LocaleEncoder.
    OutputStreamWriter(OutputStream* output, CharsetEncoder* encoder);
    virtual ~OutputStreamWriter();

    String toString() const override;
    void close() override;
    void flush() override;
    Writer& write(const wchar_t* text, size_t n) override;

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    OutputStreamWriter();

    OutputStream* __output;
    CharsetEncoder* __encoder;
    bool __owns;
};

} // namespace ZRN_NS
