// The charset decoders, whole texts and step by step through small buffers.
#include "fuzz/FuzzSupport.h"

namespace {

// Feeds the decoder at most 5 input bytes and 3 output characters per call, then advances by the
// byte count it hands back in `in`.
void steps(CharsetDecoder& decoder, const uint8_t* data, size_t size) {
    wchar_t out[3];
    const uint8_t* p = data;
    size_t left = size;
    // The guard caps the loop at 100000 calls, so a decoder that never consumes its input cannot
    // hang the run.
    for (int guard = 0; left > 0 && guard < 100000; guard++) {
        size_t in = left < 5 ? left : 5, room = 3;
        int rc = decoder.decode(p, in, out, room);
        fuzz::require(in <= left && room <= 3, "decoder step inside its buffers");
        // A call that consumed no bytes and wrote nothing makes no progress, so the loop stops
        // whatever rc is.
        if (in == 0 && room == 0 && rc != 0)
            break;
        if (in == 0 && room == 0)
            break;
        p += in;
        left -= in;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    const char* bytes = (const char*)data;
    UTF8Decoder utf8;
    UTF16Decoder utf16le(CS_LITTLE_ENDIAN), utf16be(CS_BIG_ENDIAN);
    UTF32Decoder utf32le(CS_LITTLE_ENDIAN), utf32be(CS_BIG_ENDIAN);
    AsciiDecoder ascii;
    Latin1Decoder latin1;
    LocaleDecoder locale;
    CharsetDecoder* decoders[] = {&utf8, &utf16le, &utf16be, &utf32le, &utf32be, &ascii, &latin1, &locale};
    for (CharsetDecoder* decoder : decoders) {
        // Each decoder is run three ways. A library exception is an accepted answer, while a crash
        // or a failed check is not.
        fuzz::expectingExceptions([&] { (void)decoder->decode(bytes, size); });
        fuzz::expectingExceptions([&] { (void)decoder->getDecodedLength(bytes, size); });
        fuzz::expectingExceptions([&] { steps(*decoder, data, size); });
    }
    return 0;
}
