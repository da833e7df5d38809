#define ZRN_SOURCE_FILE "zrn/InputStreamReader"
#include "zrn/InputStreamReader.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/LibMain.h"
#include "zrn/__IoSupport.h"
#include <cstring>


namespace ZRN_NS {

static inline size_t __min(size_t a, size_t b) { return a < b ? a : b; }
static inline size_t __max(size_t a, size_t b) { return a > b ? a : b; }

// One read of the input moves at most this many bytes.
static const size_t __CHUNK = 1024;

InputStreamReader::InputStreamReader()
    : __input(NULL), __decoder(NULL), __owns(false), __extraCount(0)
{
}

InputStreamReader::InputStreamReader(InputStream& input, CharsetDecoder& decoder)
    : __input(&input), __decoder(&decoder), __owns(false), __extraCount(0)
{
}

InputStreamReader::InputStreamReader(InputStream* _pInput, CharsetDecoder* decoder)
    : __input(_pInput), __decoder(decoder), __owns(true), __extraCount(0)
{
    ZRN_ASSERT(_pInput != __null);
}

InputStreamReader::~InputStreamReader()
{
    if (__input) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"%ls\n", e->toString().data());
            e->destroy();
        }
    }
}

String InputStreamReader::toString() const
{
    if (!__input)
        return className() + L" closed";
    return className() + L"(" + __input->toString() + L"," +
           (__decoder ? __decoder->className() : String(L"null", (size_t)-1)) + L")";
}

void InputStreamReader::close()
{
    ZRN_ASSERT(__input != __null);
    InputStream* input = __input;
    CharsetDecoder* decoder = __decoder;
    __input = NULL;
    __decoder = NULL;
    __extraCount = 0;
    if (!__owns)
        return;
    if (decoder)
        decoder->destroy();
    __close_and_destroy(input);
}

void InputStreamReader::__chooseDecoder()
{
    if (__input->available() < 4) {
        __decoder = ZRN_NEW LocaleDecoder();
        return;
    }
    unsigned char* b = __extra + __extraCount;
    size_t got = __input->read(b, 4);
    if (got == 4 && ((b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF) ||
                     (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00)))
        __decoder = ZRN_NEW UTF32Decoder(CS_LITTLE_ENDIAN);
    else if (got >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        __decoder = ZRN_NEW UTF8Decoder();
    else if (got >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE)))
        __decoder = ZRN_NEW UTF16Decoder(CS_LITTLE_ENDIAN);
    else
        __decoder = ZRN_NEW LocaleDecoder();
    // The decoder itself skips the mark: the bytes looked at stay input.
    __extraCount += got;
}

// The length of the run of whole byte-order marks at the start of bytes, for the UTF decoders, which
// skip (and note) them wherever they stand.
static size_t __leadingMarks(const CharsetDecoder* decoder, const unsigned char* bytes, size_t count)
{
    static const unsigned char utf8[] = {0xEF, 0xBB, 0xBF}, be16[] = {0xFE, 0xFF}, le16[] = {0xFF, 0xFE},
                               be32[] = {0x00, 0x00, 0xFE, 0xFF}, le32[] = {0xFF, 0xFE, 0x00, 0x00};
    struct Mark {
        const unsigned char* bytes;
        size_t size;
    };
    Mark marks[2] = {{NULL, 0}, {NULL, 0}};
    if (dynamic_cast<const UTF8Decoder*>(decoder))
        marks[0] = {utf8, 3};
    else if (dynamic_cast<const UTF16Decoder*>(decoder))
        marks[0] = {be16, 2}, marks[1] = {le16, 2};
    else if (dynamic_cast<const UTF32Decoder*>(decoder))
        marks[0] = {be32, 4}, marks[1] = {le32, 4};
    size_t at = 0;
    for (bool more = true; more;) {
        more = false;
        for (const Mark& m : marks)
            if (m.size != 0 && count - at >= m.size && memcmp(bytes + at, m.bytes, m.size) == 0) {
                at += m.size;
                more = true;
            }
    }
    return at;
}

// One decoder step over the carried bytes; the unconsumed ones stay carried, in order.
// Returns the characters produced.
size_t InputStreamReader::__step(unsigned char* bytes, size_t& count, wchar_t* out, size_t room, bool final)
{
    size_t inCount = count, outCount = room;
    int code = __decoder->decode(bytes, inCount, out, outCount);
    if (code != CS_NO_ERROR && code != CS_SOURCE_FEW)
        throw ZRN_NEW IOException(final ? className() : toString(), ZRN_NEW CharsetConvertException(code));
    // Marks skipped before an unfinished character come back unconsumed; they are taken here, so a
    // long run of them neither fills the carry nor is skipped twice.
    if (code == CS_SOURCE_FEW && inCount == 0)
        inCount = __leadingMarks(__decoder, bytes, count);
    if (code == CS_NO_ERROR && inCount == 0 && outCount == 0 && room > 0 && count > 0) {
        // The locale decoder stops before a NUL byte without taking it: it is text all the same.
        if (bytes[0] != 0)
            throw ZRN_NEW IOException(final ? className() : toString(),
                                  ZRN_NEW CharsetConvertException(CS_ILLEGAL_SEQUENCE));
        out[0] = L'\0';
        inCount = 1;
        outCount = 1;
    }
    count -= inCount;
    memmove(bytes, bytes + inCount, count);
    return outCount;
}

size_t InputStreamReader::read(wchar_t* _buf, size_t n)
{
    ZRN_ASSERT(__input != __null);
    ZRN_ASSERT(_buf != __null);
    wchar_t* buf = _buf;
    if (n == 0)
        return 0;
    if (!__decoder)
        __chooseDecoder();

    size_t produced = 0;
    size_t avail = __input->available();
    // Read only what the room can take, so that the carry never outgrows its buffer.
    while (produced < n) {
        size_t room = n - produced;
        // Bytes already carried count against what the room can take.
        size_t goal = __max(room, 16);
        size_t want = goal > __extraCount
                          ? __min(__min(goal - __extraCount, __CHUNK), __min(avail, __EXTRA_MAX - __extraCount))
                          : 0;
        size_t got = want ? __input->read(__extra + __extraCount, want) : 0;
        // A read that delivers nothing ends the input for this call.
        avail = (want && got == 0) ? 0 : avail - __min(got, avail);
        __extraCount += got;
        if (__extraCount == 0)
            break;
        size_t made = __step(__extra, __extraCount, buf + produced, room, false);
        produced += made;
        if (made == 0 && got == 0)
            break;
        if (avail == 0 && got == 0)
            break;
    }
    // Wait for input only when nothing was produced yet: a line from a pipe or terminal
    // must come out as soon as it is there. An unfinished character alone is not an end.
    while (produced == 0) {
        size_t want = __min(__min(__max(n, 16), __CHUNK), __EXTRA_MAX - __extraCount);
        size_t got = want ? __input->read(__extra + __extraCount, want) : 0;
        __extraCount += got;
        if (__extraCount == 0)
            break;
        produced += __step(__extra, __extraCount, buf, n, true);
        if (got == 0)
            break;
    }
    return produced;
}

OutputStreamWriter::OutputStreamWriter() : __output(NULL), __encoder(NULL), __owns(false) {}

OutputStreamWriter::OutputStreamWriter(OutputStream& output, CharsetEncoder& encoder)
    : __output(&output), __encoder(&encoder), __owns(false)
{
}

OutputStreamWriter::OutputStreamWriter(OutputStream* _pOutput, CharsetEncoder* encoder)
    : __output(_pOutput), __encoder(encoder), __owns(true)
{
    ZRN_ASSERT(_pOutput != __null);
    if (!__encoder)
        __encoder = ZRN_NEW LocaleEncoder();
}

OutputStreamWriter::~OutputStreamWriter()
{
    if (__output) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"%ls\n", e->toString().data());
            e->destroy();
        }
    }
}

String OutputStreamWriter::toString() const
{
    if (!__output)
        return className() + L" closed";
    return className() + L"(" + __output->toString() + L"," +
           (__encoder ? __encoder->className() : String(L"null", (size_t)-1)) + L")";
}

void OutputStreamWriter::close()
{
    ZRN_ASSERT(__output != __null);
    OutputStream* output = __output;
    CharsetEncoder* encoder = __encoder;
    __output = NULL;
    __encoder = NULL;
    if (!__owns)
        return;
    if (encoder)
        encoder->destroy();
    __close_and_destroy(output);
}

void OutputStreamWriter::flush()
{
    ZRN_ASSERT(__output != __null);
    __output->flush();
}

Writer& OutputStreamWriter::write(const wchar_t* _buf, size_t n)
{
    ZRN_ASSERT(__output != __null);
    ZRN_ASSERT(_buf != __null);
    ZRN_ASSERT(__encoder != NULL);
    const wchar_t* text = _buf;
    unsigned char bytes[512];
    while (n > 0) {
        size_t inCount = n, outCount = sizeof bytes;
        int code = __encoder->encode(text, inCount, bytes, outCount);
        if (code != CS_NO_ERROR)
            throw ZRN_NEW IOException(toString(), ZRN_NEW CharsetConvertException(code));
        if (inCount == 0 && outCount == 0)
            throw ZRN_NEW IOException(toString(), ZRN_NEW CharsetConvertException(CS_ILLEGAL_UCS));
        if (outCount)
            __output->write(bytes, outCount);
        text += inCount;
        n -= inCount;
    }
    return *this;
}

} // namespace ZRN_NS
