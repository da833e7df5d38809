// Gives OutputStream a default close and flush that do nothing, along with its printf and <<
// output. Every operator ends in write. Text sends its bytes without a terminator, and each number
// sends its in-memory bytes through writeRaw, so an int goes out as 4 bytes, not as digits. Only
// endl adds a flush.
#define ZRN_SOURCE_FILE "zrn/OutputStream"
#include "zrn/OutputStream.h"
#include "zrn/FormatOutput.h"
#include "zrn/LibMain.h"

#include <cstring>

#include "zrn/String.h"
#include "zrn/StringBuilder.h"


namespace ZRN_NS {

const __endl endl = {};

void OutputStream::close() {}

void OutputStream::flush() {}

int OutputStream::vprintf(const char* _format, va_list args) {
    ZRN_ASSERT(_format != __null);
    return __formatThenWrite(*this, _format, args);
}

int OutputStream::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __VaListEnd end{args};
    return vprintf(format, args);
}

namespace {

template <typename T>
OutputStream& writeRaw(OutputStream& out, T value) {
    // value is a local copy, so its address stays valid during the write. The int 1000 goes out as
    // e8 03 00 00.
    return out.write(&value, sizeof(value));
}

}  // namespace

OutputStream& operator<<(OutputStream& out, const char* _psz) {
    ZRN_ASSERT(_psz != NULL);
    // The terminating NUL is not written.
    return out.write(_psz, std::strlen(_psz));
}

OutputStream& operator<<(OutputStream& out, const ByteString& text) { return out.write(text.data(), text.length()); }

OutputStream& operator<<(OutputStream& out, const ByteStringBuilder& text) {
    return out.write(text.data(), text.length());
}

OutputStream& operator<<(OutputStream& out, char value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, unsigned char value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, short value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, unsigned short value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, int value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, unsigned int value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, long value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, unsigned long value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, long long value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, unsigned long long value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, float value) { return writeRaw(out, value); }
OutputStream& operator<<(OutputStream& out, double value) { return writeRaw(out, value); }

OutputStream& operator<<(OutputStream& out, long double value) {
    // The x87 value fills 10 of the 16 bytes; the rest is padding that must not leak stack contents.
    unsigned char bytes[sizeof(long double)];
    std::memset(bytes, 0, sizeof(bytes));
    // The copy comes after the memset, so the last 6 of the 16 bytes are zero whatever the value
    // held.
    std::memcpy(bytes, &value, 10);
    return out.write(bytes, sizeof(bytes));
}

OutputStream& operator<<(OutputStream& out, const __endl&) {
    out.write("\n", 1);
    // flush runs after the LF, so a buffering stream passes the line on at once.
    out.flush();
    return out;
}

}  // namespace ZRN_NS
