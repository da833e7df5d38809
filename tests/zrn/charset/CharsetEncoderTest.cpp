/*
 * Checks the charset encoders against a shared table of wide inputs, each with the output room it
 * is given, the status expected, the characters consumed and the exact bytes written. withEncoder
 * builds a fresh encoder for every row, so an encoder with a mark writes it anew for each row, and
 * the fixture sets C.UTF-8 for LocaleEncoder and restores C afterwards. Further tests cover the
 * mark across calls, whole-text encode and getEncodedLength with their exceptions, round trips
 * through the matching decoders, and runs that cross internal block widths. Under ZRN_DEBUG they
 * also check that breaking a precondition is reported with the checked expression and its source.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "tests/zrn/Checks.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/MultiByte.h"

using namespace ZRN_NS;

namespace {

// Each kind fixes the format, whether a mark is written and, for UTF-16 and UTF-32, the byte
// order; the constructors take the mark flag first and the order second.
enum Kind { utf8, utf8bom, utf16le, utf16lebom, utf16be, utf16bebom, utf32lebom, utf32be, ascii, latin1, locale };

// Runs f with a fresh encoder of the given kind.
void withEncoder(Kind kind, const std::function<void(CharsetEncoder&)>& f) {
    // Each encoder lives only in its case's block, so its mark state ends with the row; an unknown
    // kind runs nothing.
    switch (kind) {
    case utf8: { UTF8Encoder e(false); f(e); break; }
    case utf8bom: { UTF8Encoder e(true); f(e); break; }
    case utf16le: { UTF16Encoder e(false, CS_LITTLE_ENDIAN); f(e); break; }
    case utf16lebom: { UTF16Encoder e(true, CS_LITTLE_ENDIAN); f(e); break; }
    case utf16be: { UTF16Encoder e(false, CS_BIG_ENDIAN); f(e); break; }
    case utf16bebom: { UTF16Encoder e(true, CS_BIG_ENDIAN); f(e); break; }
    case utf32lebom: { UTF32Encoder e(true, CS_LITTLE_ENDIAN); f(e); break; }
    case utf32be: { UTF32Encoder e(false, CS_BIG_ENDIAN); f(e); break; }
    case ascii: { AsciiEncoder e; f(e); break; }
    case latin1: { Latin1Encoder e; f(e); break; }
    case locale: { LocaleEncoder e; f(e); break; }
    }
}

// room is the output size in bytes handed to encode, consumed the characters it reports taken, and
// bytes exactly what it wrote, mark included.
struct StepCase {
    const char* what;
    Kind kind;
    std::wstring text;
    size_t room;
    int code;
    size_t consumed;
    std::string bytes;
};

// Several rows give too little room on purpose: encode then stops before any character that does
// not fit whole and still returns CS_NO_ERROR. For example, a plus a three-byte character in 3
// bytes writes only a with 1 consumed, and a mark needing 3 bytes in room 2 writes nothing at all.
// Error rows keep the bytes of the characters before the refused one, such as the a in "utf16
// FFFE".
const StepCase kStepCases[] = {
    {"utf8 7F", utf8, L"\u007F", 16, CS_NO_ERROR, 1, "\x7F"},
    {"utf8 80", utf8, L"\u0080", 16, CS_NO_ERROR, 1, "\xC2\x80"},
    {"utf8 7FF", utf8, L"\u07FF", 16, CS_NO_ERROR, 1, "\xDF\xBF"},
    {"utf8 800", utf8, L"\u0800", 16, CS_NO_ERROR, 1, "\xE0\xA0\x80"},
    {"utf8 FFFF", utf8, L"\uFFFF", 16, CS_NO_ERROR, 1, "\xEF\xBF\xBF"},
    {"utf8 emoji", utf8, L"\U0001F600", 16, CS_NO_ERROR, 1, "\xF0\x9F\x98\x80"},
    // The decoder refuses surrogates and values above U+10FFFF: the encoder does not make them.
    {"utf8 lone surrogate unit", utf8, std::wstring(1, (wchar_t)0xD800), 16, CS_ILLEGAL_UCS, 0, ""},
    {"utf8 last surrogate after text", utf8, std::wstring(L"a") + (wchar_t)0xDFFF, 16, CS_ILLEGAL_UCS, 1, "a"},
    {"utf8 10FFFF", utf8, std::wstring(1, (wchar_t)0x10FFFF), 16, CS_NO_ERROR, 1, "\xF4\x8F\xBF\xBF"},
    {"utf8 above 10FFFF", utf8, std::wstring(1, (wchar_t)0x110000), 16, CS_ILLEGAL_UCS, 0, ""},
    {"utf8 out of range", utf8, std::wstring(1, (wchar_t)0x80000000u), 16, CS_ILLEGAL_UCS, 0, ""},
    {"utf8 no room for the last", utf8, L"a\u20AC", 3, CS_NO_ERROR, 1, "a"},
    {"utf8 room 2 of 3", utf8, L"abc", 2, CS_NO_ERROR, 2, "ab"},
    {"utf8 no input", utf8, L"", 16, CS_NO_ERROR, 0, ""},
    {"utf8 no room", utf8, L"a", 0, CS_NO_ERROR, 0, ""},
    {"utf8 mark", utf8bom, L"A", 16, CS_NO_ERROR, 1, "\xEF\xBB\xBF" "A"},
    {"utf8 mark without room", utf8bom, L"A", 2, CS_NO_ERROR, 0, ""},
    {"utf16le plain", utf16le, L"A", 16, CS_NO_ERROR, 1, std::string("A\0", 2)},
    {"utf16be plain", utf16be, L"A", 16, CS_NO_ERROR, 1, std::string("\0A", 2)},
    {"utf16le mark", utf16lebom, L"A", 16, CS_NO_ERROR, 1, std::string("\xFF\xFE" "A\0", 4)},
    {"utf16be mark", utf16bebom, L"A", 16, CS_NO_ERROR, 1, std::string("\xFE\xFF\0A", 4)},
    {"utf16le mark room 1", utf16lebom, L"A", 1, CS_NO_ERROR, 0, ""},
    {"utf16le pair", utf16le, L"\U0001F600", 16, CS_NO_ERROR, 1, std::string("\x3D\xD8\x00\xDE", 4)},
    {"utf16be pair", utf16be, L"\U0001F600", 16, CS_NO_ERROR, 1, std::string("\xD8\x3D\xDE\x00", 4)},
    {"utf16 pair needs 4", utf16le, L"\U0001F600", 3, CS_NO_ERROR, 0, ""},
    {"utf16 surrogate unit", utf16le, std::wstring(1, (wchar_t)0xDC00), 16, CS_ILLEGAL_UCS, 0, ""},
    {"utf16 FFFE", utf16le, L"a\uFFFE", 16, CS_ILLEGAL_UCS, 1, std::string("a\0", 2)},
    {"utf16 above 10FFFF", utf16le, std::wstring(1, (wchar_t)0x110000), 16, CS_ILLEGAL_UCS, 0, ""},
    {"utf32le mark", utf32lebom, L"A", 16, CS_NO_ERROR, 1, std::string("\xFF\xFE\0\0" "A\0\0\0", 8)},
    {"utf32be emoji", utf32be, L"\U0001F600", 16, CS_NO_ERROR, 1, std::string("\0\x01\xF6\x00", 4)},
    {"utf32 surrogate", utf32be, std::wstring(1, (wchar_t)0xD800), 16, CS_ILLEGAL_UCS, 0, ""},
    {"ascii refuses 80", ascii, L"a\u0080", 16, CS_ILLEGAL_UCS, 1, "a"},
    {"latin1 FF", latin1, L"\u00FF", 16, CS_NO_ERROR, 1, "\xFF"},
    {"latin1 refuses 100", latin1, L"\u0100", 16, CS_ILLEGAL_UCS, 0, ""},
    {"locale euro", locale, L"\u20AC!", 16, CS_NO_ERROR, 2, "\xE2\x82\xAC!"},
    {"locale no room for euro", locale, L"a\u20AC", 2, CS_NO_ERROR, 1, "a"},
    {"locale surrogate", locale, std::wstring(1, (wchar_t)0xD800), 16, CS_ILLEGAL_UCS, 0, ""},
};

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// Copies exactly length() bytes, so the NULs inside UTF-16 and UTF-32 output survive the
// comparison.
std::string bytesOf(const ByteString& s) { return std::string(s.data(), s.length()); }

}  // namespace

TEST_F(EncoderTest, OneStep) {
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(c.what);
        withEncoder(c.kind, [&](CharsetEncoder& e) {
            unsigned char out[32];
            // The room comes from the row, not from the 32-byte array, so encode must honour
            // outCount even when the buffer is larger.
            size_t inCount = c.text.size(), outCount = c.room;
            int code = e.encode(c.text.data(), inCount, out, outCount);
            EXPECT_EQ(c.code, code);
            EXPECT_EQ(c.consumed, inCount);
            EXPECT_EQ(c.bytes, std::string((const char*)out, outCount));
        });
    }
}

// Character by character with exact room: the same bytes as one step for every valid case.
TEST_F(EncoderTest, CharacterByCharacter) {
    for (const StepCase& c : kStepCases) {
        // Error rows and rows cut short by room are skipped; the rest must give the same bytes one
        // character at a time, with any mark coming out with the first character.
        if (c.code != CS_NO_ERROR || c.consumed != c.text.size()) continue;
        SCOPED_TRACE(c.what);
        withEncoder(c.kind, [&](CharsetEncoder& e) {
            std::string bytes;
            for (wchar_t ch : c.text) {
                unsigned char out[32];
                // The whole 32-byte buffer is offered, so only the one-character input limit ends
                // each step.
                size_t inCount = 1, outCount = sizeof(out);
                ASSERT_EQ(CS_NO_ERROR, e.encode(&ch, inCount, out, outCount));
                ASSERT_EQ(1u, inCount);
                bytes.append((const char*)out, outCount);
            }
            EXPECT_EQ(c.bytes, bytes);
        });
    }
}

// The mark goes out only with the first call: 3 bytes of mark plus A give 4, the next call gives
// only A's 1 byte, and after reset the mark is written again.
TEST_F(EncoderTest, MarkOnceUntilReset) {
    UTF8Encoder e(true);
    unsigned char out[8];
    size_t inCount = 1, outCount = 8;
    e.encode(L"A", inCount, out, outCount);
    EXPECT_EQ(4u, outCount);
    inCount = 1, outCount = 8;
    e.encode(L"A", inCount, out, outCount);
    EXPECT_EQ(1u, outCount);
    e.reset();
    inCount = 1, outCount = 8;
    e.encode(L"A", inCount, out, outCount);
    EXPECT_EQ(4u, outCount);
}

TEST_F(EncoderTest, WholeText) {
    // With (size_t)-1 the static encode reads up to the terminating NUL; results go through
    // bytesOf so that lengths, not terminators, decide.
    EXPECT_EQ("h\xC3\xA9\xF0\x9F\x98\x80", bytesOf(UTF8Encoder::encode(L"h\u00E9\U0001F600", (size_t)-1)));
    EXPECT_EQ("ab", bytesOf(UTF8Encoder::encode(String(L"ab", (size_t)-1))));
    EXPECT_TRUE(UTF8Encoder::encode(L"", (size_t)-1).isEmpty());
    EXPECT_EQ("\xE2\x82\xAC", bytesOf(LocaleEncoder::encode(L"\u20AC", (size_t)-1)));
    EXPECT_EQ("abc", bytesOf(AsciiEncoder::encode(L"abc", 3)));

    // One character through an encoder with a mark needs more than six bytes: the result is complete.
    UTF32Encoder e32(true, CS_LITTLE_ENDIAN);
    // 4 bytes of mark plus 4 for A give the 8 expected bytes.
    EXPECT_EQ(std::string("\xFF\xFE\0\0" "A\0\0\0", 8), bytesOf(e32.encode(L"A", 1)));

    // The result is NUL-terminated in its buffer even when it fills four bytes a character.
    ByteString full = UTF8Encoder::encode(std::wstring(3, (wchar_t)0x10FFFF).c_str(), 3);
    // Three U+10FFFF characters take 4 bytes each, 12 in all, and the byte just past them, at
    // index 12, must be NUL.
    EXPECT_EQ(12u, full.length());
    EXPECT_EQ('\0', full.data()[12]);

    // é is above ASCII, so the whole-text encode throws a CharsetConvertException pointer with
    // CS_ILLEGAL_UCS, released through destroy.
    try {
        AsciiEncoder::encode(L"ab\u00E9", (size_t)-1);
        ADD_FAILURE();
    } catch (CharsetConvertException* ex) {
        EXPECT_EQ(CS_ILLEGAL_UCS, ex->code());
        ex->destroy();
    }
}

// A character that is not a scalar value fails the whole text, wherever it stands (the long texts
// go through the vector path), and so does the length.
TEST_F(EncoderTest, WholeTextRefusesWhatTheDecoderRefuses) {
    // Surrogates at both ends of each half, the first value above U+10FFFF, and large values up to
    // the top of the 32-bit range.
    const unsigned refused[] = {0xD800, 0xDBFF, 0xDC80, 0xDFFF, 0x110000, 0x7FFFFFFF, 0x80000000u};
    for (unsigned c : refused) {
        // Positions 0, 5 and 38 in a 40-character text put the refused value at the start, early
        // on and near the end.
        for (size_t at : {(size_t)0, (size_t)5, (size_t)38}) {
            SCOPED_TRACE(testing::Message() << std::hex << c << " at " << std::dec << at);
            std::wstring text(40, L'x');
            text[at] = (wchar_t)c;
            try {
                UTF8Encoder::encode(text.c_str(), text.size());
                ADD_FAILURE() << "encoded";
            } catch (CharsetConvertException* ex) {
                EXPECT_EQ(CS_ILLEGAL_UCS, ex->code());
                ex->destroy();
            }
            // getEncodedLength must throw for the same text; only the throw is checked here, not
            // its code.
            UTF8Encoder e(false);
            try {
                e.getEncodedLength(text.c_str(), text.size());
                ADD_FAILURE() << "measured";
            } catch (CharsetConvertException* ex) {
                ex->destroy();
            }
        }
    }
    // Around the refused ranges everything is encoded.
    const wchar_t edges[] = {0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
    // The neighbours of the refused ranges still encode, taking 3, 3, 3, 4 and 4 bytes, 17 in all.
    ByteString bytes = UTF8Encoder::encode(std::wstring(edges, 5).c_str(), 5);
    EXPECT_EQ("\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", bytesOf(bytes));
}

TEST_F(EncoderTest, EncodedLength) {
    UTF8Encoder plain(false);
    EXPECT_EQ(0u, plain.getEncodedLength(L"", 0));
    std::wstring longText(100, L'\u20AC');
    // getEncodedLength counts output bytes: 100 three-byte characters give 300, and the marked
    // UTF-16 encoder adds its 2-byte mark to 2 bytes a character, 62 for 30 characters.
    EXPECT_EQ(300u, plain.getEncodedLength(longText.c_str(), longText.size()));
    UTF16Encoder marked(true, CS_BIG_ENDIAN);
    EXPECT_EQ(2u + 2u * 30u, marked.getEncodedLength(std::wstring(30, L'x').c_str(), 30));
    try {
        Latin1Encoder latin;
        // A character Latin1 cannot hold makes the length query throw CS_ILLEGAL_UCS, just as
        // encode would.
        latin.getEncodedLength(L"\u0100", 1);
        ADD_FAILURE();
    } catch (CharsetConvertException* ex) {
        EXPECT_EQ(CS_ILLEGAL_UCS, ex->code());
        ex->destroy();
    }
}

TEST_F(EncoderTest, LocaleAsciiCodesetEncodesUtf8) {
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
    // Under C, é and the emoji come out as the same UTF-8 bytes the UTF-8 encoder gives.
    EXPECT_EQ("\xC3\xA9\xF0\x9F\x98\x80", bytesOf(LocaleEncoder::encode(L"\u00E9\U0001F600", (size_t)-1)));
}

TEST_F(EncoderTest, RoundTripEveryPlane) {
    std::wstring text;
    // Every 97th value from 1 up to U+10FFFF, surrogates skipped, samples every plane; starting at
    // 1 keeps NUL out of the text.
    for (unsigned c = 1; c <= 0x10FFFF; c += 97)
        if (c < 0xD800 || c > 0xDFFF) text += (wchar_t)c;
    ByteString bytes = UTF8Encoder::encode(text.c_str(), text.size());
    // The decoder takes the ByteString directly and must give back exactly as many characters,
    // equal one by one.
    String back = UTF8Decoder::decode(bytes);
    ASSERT_EQ(text.size(), back.length());
    EXPECT_EQ(0, std::wmemcmp(text.data(), back.data(), text.size()));

    UTF16Encoder e16(true, CS_BIG_ENDIAN);
    ByteString b16 = e16.encode(text.c_str(), text.size());
    // The text is written big-endian with a mark and read back by a decoder whose default is
    // little-endian, so it round-trips only if the decoder follows the mark.
    UTF16Decoder d16(CS_LITTLE_ENDIAN);
    String back16 = d16.decode(b16);
    ASSERT_EQ(text.size(), back16.length());
    EXPECT_EQ(0, std::wmemcmp(text.data(), back16.data(), text.size()));
}

// Runs of every length around the widths of the block paths, in both directions, whole and in steps
// of a few bytes of room.
TEST_F(EncoderTest, AsciiRunsAroundBlockWidths) {
    // Run lengths from 0 to 39 shift where the two-byte and four-byte characters fall against the
    // block boundaries of the whole-text paths.
    for (size_t run = 0; run < 40; ++run) {
        std::wstring text;
        for (size_t k = 0; k < run; ++k) text += (wchar_t)(L'a' + k % 26);
        text += L"\u00E9";
        for (size_t k = 0; k < run; ++k) text += (wchar_t)(L'A' + k % 26);
        text += L"\U0001F600!";
        SCOPED_TRACE(run);
        ByteString bytes = UTF8Encoder::encode(text.c_str(), text.size());
        std::string expected;
        // The expected bytes come from a fresh one-character step encoder per character, so the
        // whole-text result is checked against the step path rather than a literal.
        for (wchar_t c : text) {
            unsigned char buf[8];
            size_t inCount = 1, outCount = 8;
            UTF8Encoder one(false);
            one.encode(&c, inCount, buf, outCount);
            expected.append((const char*)buf, outCount);
        }
        EXPECT_EQ(expected, bytesOf(bytes));
        String back = UTF8Decoder::decode(bytes);
        EXPECT_EQ(text, std::wstring(back.data(), back.length()));

        // A 5-byte buffer fits any single character, but a step must stop before one that would
        // not fit after those already written.
        UTF8Encoder stepper(false);
        std::string stepped;
        size_t done = 0;
        while (done < text.size()) {
            unsigned char buf[5];
            size_t inCount = text.size() - done, outCount = sizeof(buf);
            ASSERT_EQ(CS_NO_ERROR, stepper.encode(text.data() + done, inCount, buf, outCount));
            // Each step must consume at least one character; otherwise the while loop would never
            // end.
            ASSERT_GT(inCount, 0u);
            done += inCount;
            stepped.append((const char*)buf, outCount);
        }
        EXPECT_EQ(expected, stepped);
    }
}

// A code outside the table has a text of its own; the debug variant reports it as a fault.
TEST(CharsetConvertExceptionTest, UnknownCode) {
    CharsetConvertException e(9);
#ifdef ZRN_DEBUG
    // In debug builds toString fails a check on the expression false, and the text failedCheck
    // returns must name it together with zrn/CharsetEncoder.
    EXPECT_NE(std::wstring::npos, zrn_test::failedCheck([&] { e.toString(); })
                                      .find(zrn_test::checkOf(L"false", L"zrn/CharsetEncoder")));
#else
    EXPECT_EQ(String(L"Unknown error", (size_t)-1), e.toString());
#endif
}

#ifdef ZRN_DEBUG
// Each case makes one call that breaks a precondition and names the checked expression and the
// source it is reported from; byte orders 0 and 1 are refused by the constructors, null pointers
// by the step and whole-text calls.
TEST(CharsetDebug, Preconditions) {
    const char* noBytes = nullptr;
    const wchar_t* noText = nullptr;
    size_t one = 1;
    wchar_t wide[1];
    unsigned char narrow[1];
    const wchar_t* decoder = L"zrn/CharsetDecoder";
    const wchar_t* encoder = L"zrn/CharsetEncoder";
    struct Case {
        std::function<void()> call;
        const wchar_t* expression;
        const wchar_t* source;
    } cases[] = {
        {[] { UTF16Decoder d(0); }, L"nDefaultByteOrder == CS_LITTLE_ENDIAN || nDefaultByteOrder == CS_BIG_ENDIAN",
         decoder},
        {[] { UTF32Decoder d(1); }, L"nDefaultByteOrder == CS_LITTLE_ENDIAN || nDefaultByteOrder == CS_BIG_ENDIAN",
         decoder},
        {[] { UTF16Encoder e(false, 0); }, L"_byteOrder == CS_BIG_ENDIAN || _byteOrder == CS_LITTLE_ENDIAN", encoder},
        {[] { UTF32Encoder e(true, 1); }, L"_byteOrder == CS_BIG_ENDIAN || _byteOrder == CS_LITTLE_ENDIAN", encoder},
        {[&] { Latin1Decoder().decode(nullptr, one, wide, one); }, L"_in != NULL && _out != NULL", decoder},
        {[&] { UTF8Decoder().decode(narrow, one, nullptr, one); }, L"_in != NULL && _out != NULL", decoder},
        {[&] { LocaleDecoder().decode(nullptr, one, wide, one); }, L"_in != NULL && _out != NULL", decoder},
        {[&] { AsciiEncoder().encode(noText, one, narrow, one); }, L"_in != NULL && _out != NULL", encoder},
        {[&] { UTF8Encoder(true).encode(L"a", one, nullptr, one); }, L"_in != NULL && _out != NULL", encoder},
        {[&] { UTF16Encoder(true, CS_BIG_ENDIAN).encode(noText, one, narrow, one); }, L"_in != NULL && _out != NULL",
         encoder},
        {[&] { LocaleEncoder().encode(noText, one, narrow, one); }, L"_in != NULL && _out != NULL", encoder},
        {[&] { Latin1Decoder().decode(noBytes, 1); }, L"_mbs != NULL", decoder},
        {[&] { UTF8Decoder::decode(noBytes, 1); }, L"_mbs != NULL", decoder},
        {[&] { Latin1Encoder().encode(noText, 1); }, L"_wcs != NULL", encoder},
        {[&] { UTF8Encoder::encode(noText, 1); }, L"_wcs != NULL", encoder},
        {[&] { __mbstostr(noBytes, 1); }, L"_mbs != NULL", L"zrn/__strumbs"},
    };
    for (const Case& c : cases) {
        // The wide failure text is narrowed by copying each character, which is enough for the
        // ASCII expressions checked here.
        std::wstring failure = zrn_test::failedCheck(c.call);
        EXPECT_NE(std::wstring::npos, failure.find(zrn_test::checkOf(c.expression, c.source)))
            << std::string(failure.begin(), failure.end());
    }
}
#endif
