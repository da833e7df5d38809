// Replaces UTF-16 surrogates of either half with U+FFFD in text that leaves the program. shownText
// does this for a String, and ShownEncoder does it while encoding to the locale, where it also
// replaces characters the locale cannot encode.
#define ZRN_SOURCE_FILE "media/ShownText"
#include "media/ShownText.h"

#include "zrn/LibMain.h"

namespace {

bool __is_surrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

// Returns the text itself when it has no surrogate; otherwise it copies the text once and replaces
// surrogates from the first one onward.
String shownText(const String& text)
{
    size_t i = 0;
    while (i < text.length() && !__is_surrogate(text[i]))
        ++i;
    if (i == text.length())
        return text;
    std::wstring copy(text.data(), text.length());
    for (; i < copy.size(); ++i)
        if (__is_surrogate(copy[i]))
            copy[i] = 0xFFFD;
    return String(copy.data(), copy.size());
}

int ShownEncoder::encode(const wchar_t* in, size_t& inCount, unsigned char* out, size_t& outCount)
{
    size_t i = 0, o = 0;
    // Each run of non-surrogates goes to the base encoder in one call, and each failing character
    // gets one replacement; "a", a surrogate, "b" is written as "a", U+FFFD, "b".
    while (i < inCount && o < outCount) {
        size_t run = i;
        while (run < inCount && !__is_surrogate(in[run]))
            ++run;
        if (run > i) {
            size_t taken = run - i, made = outCount - o;
            const int code = LocaleEncoder::encode(in + i, taken, out + o, made);
            i += taken;
            o += made;
            if (code == CS_NO_ERROR && i < run)
                break;  // the output is full
            if (code == CS_NO_ERROR)
                continue;
        }
        // in[i] is a surrogate or has no form in the locale.
        static const wchar_t replacement = 0xFFFD;
        size_t taken = 1, made = outCount - o;
        if (LocaleEncoder::encode(&replacement, taken, out + o, made) != CS_NO_ERROR) {
            made = 1;
            out[o] = '?';
        } else if (taken == 0) {
            break;
        }
        o += made;
        ++i;
    }
    // The result is always success; inCount and outCount return what was consumed and written, so
    // a caller goes on from in + inCount.
    inCount = i;
    outCount = o;
    return CS_NO_ERROR;
}
