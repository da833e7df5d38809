/*
 * Checks the charset decoders against a shared table of byte inputs, each with the status code,
 * the count of bytes consumed and the wide text expected from one decode step. withDecoder builds
 * a fresh decoder for every row, so mark and byte-order state never carries from one row to the
 * next. The fixture switches the process locale to C.UTF-8 before each test and back to C
 * afterwards, which the LocaleDecoder rows depend on. Further tests drive the same decoders byte
 * by byte, with too little output room, through the static whole-text decode and getDecodedLength,
 * and check the codes and texts of the exceptions thrown on bad input.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "zrn/CharsetDecoder.h"

using namespace ZRN_NS;

namespace {

// Selects the decoder withDecoder builds; the paired UTF-16 and UTF-32 kinds differ only in the
// default byte order given to the constructor.
enum Kind { utf8, utf16le, utf16be, utf32le, utf32be, ascii, latin1, locale };

// Runs f with a fresh decoder of the given kind.
void withDecoder(Kind kind, const std::function<void(CharsetDecoder&)>& f) {
    // Each case builds its decoder in a block of its own, so it is destroyed as soon as f returns;
    // a value outside the enum runs nothing and f is skipped.
    switch (kind) {
    case utf8: { UTF8Decoder d; f(d); break; }
    case utf16le: { UTF16Decoder d(CS_LITTLE_ENDIAN); f(d); break; }
    case utf16be: { UTF16Decoder d(CS_BIG_ENDIAN); f(d); break; }
    case utf32le: { UTF32Decoder d(CS_LITTLE_ENDIAN); f(d); break; }
    case utf32be: { UTF32Decoder d(CS_BIG_ENDIAN); f(d); break; }
    case ascii: { AsciiDecoder d; f(d); break; }
    case latin1: { Latin1Decoder d; f(d); break; }
    case locale: { LocaleDecoder d; f(d); break; }
    }
}

// One row of the step table: the bytes handed to a single decode call, the status expected back,
// the byte count the decoder should report as consumed and the characters it should write.
struct StepCase {
    const char* what;
    Kind kind;
    std::string bytes;
    int code;
    size_t consumed;
    std::wstring chars;
};

// On error rows, consumed and chars show that the decoder keeps what it decoded before the bad or
// truncated sequence, such as the x kept in "utf8 truncated" with 1 byte consumed. Inputs with
// embedded NULs are built with explicit lengths, because a plain literal would end at the first
// NUL.
const StepCase kStepCases[] = {
    // UTF-8: every length, shortest-form checks, marks, truncation, refusals.
    {"utf8 ascii", utf8, "AB", CS_NO_ERROR, 2, L"AB"},
    {"utf8 two bytes", utf8, "\xC3\xA9", CS_NO_ERROR, 2, L"\u00E9"},
    {"utf8 three bytes", utf8, "\xE2\x82\xAC", CS_NO_ERROR, 3, L"\u20AC"},
    {"utf8 four bytes", utf8, "\xF0\x9F\x98\x80", CS_NO_ERROR, 4, L"\U0001F600"},
    {"utf8 largest scalar", utf8, "\xF4\x8F\xBF\xBF", CS_NO_ERROR, 4, L"\U0010FFFF"},
    {"utf8 mark then A", utf8, "\xEF\xBB\xBF" "A", CS_NO_ERROR, 4, L"A"},
    {"utf8 mark inside text", utf8, "A\xEF\xBB\xBF" "B", CS_NO_ERROR, 5, L"AB"},
    {"utf8 mark alone", utf8, "\xEF\xBB\xBF", CS_SOURCE_FEW, 0, L""},
    {"utf8 overlong C0", utf8, "\xC0\x80", CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf8 overlong E0", utf8, "\xE0\x80\x80", CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf8 overlong F0", utf8, "\xF0\x80\x80\x80", CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf8 lone continuation", utf8, "A\x80", CS_ILLEGAL_SEQUENCE, 1, L"A"},
    {"utf8 bad continuation", utf8, "\xC3(", CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf8 FE", utf8, "\xFE", CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf8 truncated", utf8, "x\xE3\x81", CS_SOURCE_FEW, 1, L"x"},
    {"utf8 surrogate", utf8, "\xED\xA0\x80", CS_ILLEGAL_UCS2, 0, L""},
    {"utf8 above 10FFFF", utf8, "\xF4\x90\x80\x80", CS_ILLEGAL_UCS2, 0, L""},
    {"utf8 five bytes", utf8, "\xF8\x88\x80\x80\x80", CS_ILLEGAL_UCS2, 0, L""},
    {"utf8 NUL", utf8, std::string("a\0b", 3), CS_NO_ERROR, 3, std::wstring(L"a\0b", 3)},
    // UTF-16 in both orders, marks that switch the order, pairs.
    {"utf16le A", utf16le, std::string("A\0", 2), CS_NO_ERROR, 2, L"A"},
    {"utf16be A", utf16be, std::string("\0A", 2), CS_NO_ERROR, 2, L"A"},
    {"utf16le reversed mark", utf16le, std::string("\xFE\xFF\0A", 4), CS_NO_ERROR, 4, L"A"},
    {"utf16be own mark", utf16be, std::string("\xFE\xFF\0A", 4), CS_NO_ERROR, 4, L"A"},
    {"utf16le pair", utf16le, std::string("\x3D\xD8\x00\xDE", 4), CS_NO_ERROR, 4, L"\U0001F600"},
    {"utf16be pair", utf16be, std::string("\xD8\x3D\xDE\x00", 4), CS_NO_ERROR, 4, L"\U0001F600"},
    {"utf16le lone low", utf16le, std::string("\0\xDC", 2), CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf16le high then BMP", utf16le, std::string("\x3D\xD8" "A\0", 4), CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf16le odd byte", utf16le, std::string("A\0B", 3), CS_SOURCE_FEW, 2, L"A"},
    {"utf16le high at end", utf16le, "\x3D\xD8", CS_SOURCE_FEW, 0, L""},
    // UTF-32.
    {"utf32le A", utf32le, std::string("A\0\0\0", 4), CS_NO_ERROR, 4, L"A"},
    {"utf32be A", utf32be, std::string("\0\0\0A", 4), CS_NO_ERROR, 4, L"A"},
    {"utf32le reversed mark", utf32le, std::string("\0\0\xFE\xFF\0\0\0A", 8), CS_NO_ERROR, 8, L"A"},
    {"utf32le emoji", utf32le, std::string("\x00\xF6\x01\x00", 4), CS_NO_ERROR, 4, L"\U0001F600"},
    {"utf32le above 10FFFF", utf32le, std::string("\0\0\x11\0", 4), CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf32le surrogate", utf32le, std::string("\0\xD8\0\0", 4), CS_ILLEGAL_SEQUENCE, 0, L""},
    {"utf32le short", utf32le, std::string("A\0\0", 3), CS_SOURCE_FEW, 0, L""},
    // Single-byte decoders.
    {"ascii refuses 80", ascii, "a\x80", CS_ILLEGAL_SEQUENCE, 1, L"a"},
    {"latin1 FF", latin1, "\xFF", CS_NO_ERROR, 1, L"\u00FF"},
    // Locale decoder under C.UTF-8.
    {"locale euro", locale, "\xE2\x82\xAC!", CS_NO_ERROR, 4, L"\u20AC!"},
    {"locale NUL is a character", locale, std::string("a\0b", 3), CS_NO_ERROR, 3, std::wstring(L"a\0b", 3)},
    {"locale truncated", locale, "a\xE2\x82", CS_SOURCE_FEW, 1, L"a"},
    {"locale illegal", locale, "a\xFF", CS_ILLEGAL_SEQUENCE, 1, L"a"},
};

// setlocale is process-wide, so each test starts under C.UTF-8 and leaves C behind; a test that
// needs another locale sets it itself after SetUp has run.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

}  // namespace

TEST_F(DecoderTest, OneStepOverWholeInput) {
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(c.what);
        withDecoder(c.kind, [&](CharsetDecoder& d) {
            // inCount and outCount go in as the input and output sizes and are compared afterwards
            // as bytes consumed and characters written; 16 slots leave room for every row, so only
            // the input limits the step.
            size_t inCount = c.bytes.size(), outCount = 16;
            wchar_t out[16];
            int code = d.decode((const unsigned char*)c.bytes.data(), inCount, out, outCount);
            EXPECT_EQ(c.code, code);
            EXPECT_EQ(c.consumed, inCount);
            EXPECT_EQ(c.chars, std::wstring(out, outCount));
        });
    }
}

// Feeding the bytes one at a time, keeping the unconsumed tail as a reader does, must give the same
// text as one step over everything for every valid case.
TEST_F(DecoderTest, ByteByByteKeepsTheTail) {
    for (const StepCase& c : kStepCases) {
        // Only rows that decode completely are fed byte by byte; an error row would stop at its
        // bad byte and never reach an empty tail.
        if (c.code != CS_NO_ERROR) continue;
        SCOPED_TRACE(c.what);
        withDecoder(c.kind, [&](CharsetDecoder& d) {
            // pending holds the bytes not yet consumed, so an incomplete sequence or mark is
            // handed in again, followed by the next byte, until it is complete.
            std::string pending;
            std::wstring text;
            for (char b : c.bytes) {
                pending += b;
                size_t inCount = pending.size(), outCount = 8;
                wchar_t out[8];
                int code = d.decode((const unsigned char*)pending.data(), inCount, out, outCount);
                // CS_SOURCE_FEW is the expected answer while a sequence is still incomplete; any
                // other code fails the row at once.
                ASSERT_TRUE(code == CS_NO_ERROR || code == CS_SOURCE_FEW) << code;
                text.append(out, outCount);
                // Only the consumed prefix is dropped, leaving a partial sequence at the front for
                // the next call.
                pending.erase(0, inCount);
            }
            // An empty tail shows that the final byte completed every pending sequence.
            EXPECT_TRUE(pending.empty());
            EXPECT_EQ(c.chars, text);
        });
    }
}

TEST_F(DecoderTest, StepStopsWhenOutputIsFull) {
    UTF8Decoder d;
    size_t inCount = 5, outCount = 2;
    wchar_t out[2];
    // Five ASCII bytes with room for two characters: decode stops after two without an error and
    // reports 2 bytes consumed, so the caller can resume at the third byte.
    EXPECT_EQ(CS_NO_ERROR, d.decode((const unsigned char*)"abcde", inCount, out, outCount));
    EXPECT_EQ(2u, inCount);
    EXPECT_EQ(2u, outCount);
}

TEST_F(DecoderTest, MarksAndByteOrderState) {
    UTF8Decoder u8;
    // The qualified call reaches the CharsetDecoder member on u8 itself, so the mark it skips is
    // recorded where hasBOM reads it; reset then clears that record.
    EXPECT_EQ(String(L"A", (size_t)-1), u8.CharsetDecoder::decode("\xEF\xBB\xBF" "A", 4));
    EXPECT_TRUE(u8.hasBOM());
    u8.reset();
    EXPECT_FALSE(u8.hasBOM());

    UTF16Decoder u16(CS_LITTLE_ENDIAN);
    // A little-endian decoder that meets the big-endian mark reads the rest as big-endian, giving
    // AB, and records the switch; reset restores the constructor's order and clears the flag.
    EXPECT_EQ(String(L"AB", (size_t)-1), u16.decode(std::string("\xFE\xFF\0A\0B", 6).c_str(), 6));
    EXPECT_TRUE(u16.hasBOM());
    EXPECT_EQ(CS_BIG_ENDIAN, u16.byteOrder());
    EXPECT_TRUE(u16.byteOrderChanged());
    u16.reset();
    EXPECT_EQ(CS_LITTLE_ENDIAN, u16.byteOrder());
    EXPECT_FALSE(u16.byteOrderChanged());
}

TEST_F(DecoderTest, WholeText) {
    // A length of 0 gives empty text whatever the bytes, while (size_t)-1 means read up to the
    // first NUL, so "ab\0cd" gives only ab.
    EXPECT_TRUE(UTF8Decoder::decode("", 0).isEmpty());
    EXPECT_TRUE(UTF8Decoder::decode("abc", 0).isEmpty());
    EXPECT_EQ(String(L"ab", (size_t)-1), UTF8Decoder::decode(std::string("ab\0cd", 5).c_str(), (size_t)-1));
    EXPECT_EQ(String(L"h\u00E9\U0001F600", (size_t)-1), UTF8Decoder::decode(ByteString("h\xC3\xA9\xF0\x9F\x98\x80", (size_t)-1)));
    EXPECT_EQ(String(L"\u0080", (size_t)-1), AsciiDecoder::decode("\x80", 1));
    EXPECT_EQ(String(L"\u00E9", (size_t)-1), Latin1Decoder::decode("\xE9", (size_t)-1));
    EXPECT_EQ(String(L"\u20AC", (size_t)-1), LocaleDecoder::decode("\xE2\x82\xAC", 3));
    // Marks take lead bytes but give no character.
    EXPECT_EQ(String(L"ab", (size_t)-1), UTF8Decoder::decode("\xEF\xBB\xBF" "a\xEF\xBB\xBF" "b", (size_t)-1));

    // Each bad input makes the static decode throw a CharsetConvertException pointer carrying the
    // same code the step decode returns; a mark with nothing after it counts as too few bytes.
    struct Bad {
        const char* bytes;
        int code;
    } bad[] = {{"\xC0\x80", CS_ILLEGAL_SEQUENCE}, {"ab\xE3\x81", CS_SOURCE_FEW}, {"\xED\xA0\x80", CS_ILLEGAL_UCS2},
               {"A\x80", CS_ILLEGAL_SEQUENCE},   {"\x80\x80", CS_ILLEGAL_SEQUENCE}, {"\xEF\xBB\xBF", CS_SOURCE_FEW}};
    for (const Bad& b : bad) {
        try {
            UTF8Decoder::decode(b.bytes, (size_t)-1);
            ADD_FAILURE() << "no exception for " << b.bytes;
        } catch (CharsetConvertException* e) {
            EXPECT_EQ(b.code, e->code());
            // The exception is thrown by pointer, and the catcher releases it through destroy.
            e->destroy();
        }
    }
}

TEST_F(DecoderTest, DecodedLength) {
    UTF8Decoder d;
    // getDecodedLength counts characters, not bytes: 10 single bytes plus one two-byte and one
    // four-byte sequence make 16 bytes and 12 characters. With (size_t)-1 it stops at the NUL, so
    // h and the two-byte character count 2.
    EXPECT_EQ(12u, d.getDecodedLength("h\xC3\xA9llo w\xF0\x9F\x98\x80rld!", 16));
    EXPECT_EQ(2u, d.getDecodedLength("h\xC3\xA9", (size_t)-1));  // up to the NUL, as everywhere
    LocaleDecoder l;
    // Given an explicit length, the locale decoder counts the embedded NUL as a character, giving
    // 3.
    EXPECT_EQ(3u, l.getDecodedLength(std::string("a\0b", 3).c_str(), 3));
    try {
        d.getDecodedLength("a\xFF", 2);
        ADD_FAILURE();
    } catch (CharsetConvertException* e) {
        EXPECT_EQ(CS_ILLEGAL_SEQUENCE, e->code());
        e->destroy();
    }
}

TEST_F(DecoderTest, ExceptionTexts) {
    struct {
        int code;
        const wchar_t* text;
    } texts[] = {{0, L"No Error"},
                 {1, L"Illegal UCS value.. can't convert to multi-bytes"},
                 {2, L"Source multi bytes few"},
                 {3, L"Illegal bytes sequence"},
                 {4, L"Can not convert UCS4 to UCS2"}};
    // toString maps each of the codes 0 to 4 to a fixed text; the table pins every one of them
    // exactly.
    for (auto& t : texts) {
        CharsetConvertException e(t.code);
        EXPECT_EQ(String(t.text, (size_t)-1), e.toString());
    }
}

// An incomplete character held back in mbrtowc's state must not be taken twice when the caller
// hands the same bytes in again with more input.
TEST_F(DecoderTest, LocaleIncompleteCharacterIsNotTakenTwice) {
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8"));
    LocaleDecoder d;
    const unsigned char text[] = {0xE2, 0x82, 0xAC, 'x'};
    size_t inCount = 2, outCount = 4;
    wchar_t out[4];
    // Given two of the first character's three bytes, the decoder reports CS_SOURCE_FEW and
    // consumes none of them, leaving the caller to pass them in again.
    EXPECT_EQ(CS_SOURCE_FEW, d.decode(text, inCount, out, outCount));
    EXPECT_EQ(0u, inCount);
    inCount = 4;
    outCount = 4;
    // The same start handed in again with the rest must yield that character only once, followed
    // by x, with all 4 bytes consumed.
    EXPECT_EQ(CS_NO_ERROR, d.decode(text, inCount, out, outCount));
    EXPECT_EQ(4u, inCount);
    EXPECT_EQ(std::wstring(L"\u20ACx"), std::wstring(out, outCount));
}

// The C locale's ASCII codeset is taken as UTF-8.
TEST_F(DecoderTest, LocaleAsciiCodesetDecodesUtf8) {
    // ASSERT rather than EXPECT, since without the C locale the rest would run under the fixture's
    // C.UTF-8 instead.
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
    EXPECT_EQ(String(L"\u00E9\U0001F600", (size_t)-1), LocaleDecoder::decode("\xC3\xA9\xF0\x9F\x98\x80", (size_t)-1));
    LocaleDecoder d;
    size_t inCount = 3, outCount = 4;
    wchar_t out[4];
    // A step under C writes all three characters of a, NUL, b, so an embedded NUL does not end a
    // step.
    EXPECT_EQ(CS_NO_ERROR, d.decode((const unsigned char*)std::string("a\0b", 3).data(), inCount, out, outCount));
    EXPECT_EQ(3u, outCount);
}
