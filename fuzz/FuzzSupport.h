// What every fuzz target shares: the library started once, and texts made from the input bytes.
#pragma once

#include "zrn/CharsetDecoder.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/String.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ZRN_NS;

namespace fuzz {

inline void startLibrary() {
    static bool started = false;
    if (!started) {
        started = true;
        ZRN_INITIALIZE();
    }
}

// The bytes as text: UTF-8 when they are, else each byte as the character of its number.
inline String text(const uint8_t* data, size_t size) {
    try {
        return UTF8Decoder::decode((const char*)data, size);
    } catch (Exception* e) {
        e->destroy();
        return Latin1Decoder::decode((const char*)data, size);
    }
}

// Runs the step; the library's own exceptions are the expected answer to bad input.
template <class F> void expectingExceptions(F step) {
    try {
        step();
    } catch (Exception* e) {
        (void)e->toString();
        e->destroy();
    }
}

// A file of this process holding the bytes, removed when the object goes.
class TempFile {
public:
    TempFile(const char* suffix, const uint8_t* data, size_t size)
        : path("/tmp/zrn-fuzz-" + std::to_string(getpid()) + suffix) {
        if (FILE* f = fopen(path.c_str(), "wb")) {
            fwrite(data, 1, size, f);
            written = fclose(f) == 0;
        }
    }
    ~TempFile() { unlink(path.c_str()); }
    String name() const { return UTF8Decoder::decode(path.c_str(), path.size()); }

    const std::string path;
    bool written = false;
};

// A fault the sanitizers cannot see: reported like a crash.
inline void require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "fuzz check failed: %s\n", what);
        abort();
    }
}

}  // namespace fuzz
