#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/zrn/Checks.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/TransferCodec.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

ByteString bytes(const std::string& s) { return ByteString(s.data(), s.size()); }

std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i)
    s += (char)i;
  return s;
}

// Every line of an encoded text, without its CR LF.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find("\r\n", start)) != std::string::npos; start = at + 2)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

} // namespace

TEST(QuotedPrintable, Encode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a=b", "a=3Db"},
      {"\t", "=09"},
      {"\xc3\xa9", "=C3=A9"},
      {"a \r\nb", "a=20\r\nb"},
      {"a\nb", "a=0A"
               "b"},
      {"a\rb", "a=0Db"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"end ", "end "},
      {"a\x7f~", "a=7F~"},
      {std::string("a\0b", 3), "a=00b"},
      // RFC 2045: 76 characters a line, the '=' of a soft break included; a line that ends with a
      // hard break or the text may fill all 76 with data.
      {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      {std::string(76, 'x'), std::string(76, 'x')},
      {std::string(77, 'x'), std::string(75, 'x') + "=\r\nxx"},
      {std::string(76, 'x') + "\r\n" + std::string(76, 'y'), std::string(76, 'x') + "\r\n" + std::string(76, 'y')},
      {std::string(73, 'x') + "=", std::string(73, 'x') + "=3D"},
      {std::string(73, 'x') + "==", std::string(73, 'x') + "=\r\n=3D=3D"},
      {std::string(74, 'x') + "=y", std::string(74, 'x') + "=\r\n=3Dy"},
      // 25 escapes fill 75 columns; the 26th goes to the next line.
      {std::string(26, '='), [] {
         std::string s;
         for (int i = 0; i < 25; ++i)
           s += "=3D";
         return s + "=\r\n=3D";
       }()},
      // A hard break restarts the column count.
      {std::string(70, 'x') + "\r\n" + std::string(70, 'y'), std::string(70, 'x') + "\r\n" + std::string(70, 'y')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, b(QuotedPrintableEncoder::encode(bytes(c.in)))) << c.in;
}

// Mixed escapes and plain characters never make a line longer than 76 characters, and the
// result fits the one buffer it is written into (checked by the debug build).
TEST(QuotedPrintable, LineLengthsAndRoundTrip) {
  std::string all = allBytes();
  std::vector<std::string> inputs = {all, all + all + all, std::string(5000, '\xff'), std::string(5000, ' ')};
  std::string mixed;
  for (int i = 0; i < 3000; ++i)
    mixed += (i % 3 == 0) ? '=' : (char)('a' + i % 26);
  inputs.push_back(mixed);
  for (const std::string& in : inputs) {
    std::string encoded = b(QuotedPrintableEncoder::encode(bytes(in)));
    for (const std::string& line : lines(encoded)) {
      EXPECT_LE(line.size(), 76u);
      for (char c : line)
        EXPECT_TRUE(c >= 32 && c <= 126) << int(c);
    }
    EXPECT_EQ(in, b(QuotedPrintableDecoder::decode(bytes(encoded))));
  }
}

TEST(QuotedPrintable, Decode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a=\r\nb", "ab"},
      {"a= \r\nb", "ab"},
      {"a= \t \r\nb", "ab"},
      {"a=\nb", "ab"},
      {"a=\rb", "ab"},
      {"a=  ", "a"},
      {"a=", "a"},
      {"=4a", "J"},
      {"=4A=c3=A9", "J\xc3\xa9"},
      {"a=zz", "a=zz"},
      {"a=4", "a=4"},
      {"a=4z", "a=4z"},
      {"= x", "= x"},
      {"x\r\ny", "x\r\ny"},
      {std::string("ab\0=41", 6), "ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, b(QuotedPrintableDecoder::decode(bytes(c.in)))) << c.in;
}

TEST(Base64, Encode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Man", "TWFu\r\n"},
      {"M", "TQ==\r\n"},
      {"Ma", "TWE=\r\n"},
      {"\xff\xfe\xfd", "//79\r\n"},
      {std::string("\0", 1), "AA==\r\n"},
      {std::string(57, 'a'), [] {
         std::string s;
         for (int i = 0; i < 19; ++i)
           s += "YWFh";
         return s + "\r\n\r\n";
       }()},
      // A last partial group ends its line with the closing break only.
      {std::string(56, 'a'), [] {
         std::string s;
         for (int i = 0; i < 18; ++i)
           s += "YWFh";
         return s + "YWE=\r\n";
       }()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, b(Base64Encoder::encode(bytes(c.in)))) << c.in;
}

// Against OpenSSL's block encoder, over every length across several lines.
TEST(Base64, LinesAgreeWithOpenSSL) {
  std::string data;
  for (int i = 0; i < 400; ++i)
    data += (char)(i * 37 + 11);
  for (size_t n = 1; n <= data.size(); ++n) {
    std::string encoded = b(Base64Encoder::encode(ByteString(data.data(), n)));
    ASSERT_EQ(0u, encoded.size() >= 2 ? encoded.compare(encoded.size() - 2, 2, "\r\n") : 1u) << n;
    std::vector<std::string> parts = lines(encoded.substr(0, encoded.size() - 2));
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i + 1 < parts.size())
        EXPECT_EQ(76u, parts[i].size()) << n;
      else
        EXPECT_LE(parts[i].size(), 76u) << n;
      joined += parts[i];
    }
    std::vector<unsigned char> expected(4 * ((n + 2) / 3) + 1);
    int len = EVP_EncodeBlock(expected.data(), (const unsigned char*)data.data(), (int)n);
    ASSERT_EQ(std::string((const char*)expected.data(), len), joined) << n;
    ASSERT_EQ(data.substr(0, n), b(Base64Decoder::decode(bytes(encoded)))) << n;
  }
}

TEST(Base64, Decode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"TWFu", "Man"},
      {"TQ==", "M"},
      {"TQ=", ""},
      {"TQ=x=", ""},
      {"TWE=", "Ma"},
      {"TQ\r\n==", "M"},
      {"T W\tF u", "Man"},
      {"TWF9", "Ma}"},
      {"TWFu=", ""},
      {"T=", ""},
      {"TWFuT=", ""},
      {"TQ", "M"},
      {"TWE", "Ma"},
      {"TWFuT", "Man"},
      {"TWFu\r\nTWFu\r\n", "ManMan"},
      {"TWE=garbage", "Ma"},
      {"!!**", ""},
      {std::string("TW\0Fu", 5), "Man"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, b(Base64Decoder::decode(bytes(c.in)))) << c.in;
}

// Two pads with bytes outside the alphabet between them, and one pad alone: Python's
// binascii.a2b_base64 gives these results, or "Incorrect padding" where the expectation is empty.
TEST(Base64, PaddingAcrossSkippedBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"QQ=\r\n=", "A"}, {"QQ= =", "A"},  {"QQ=\n=\n", "A"},  {"QQ=\t\x80=", "A"}, {"QQ==", "A"},
      {"QQ=", ""},        {"QQ=\r\n", ""}, {"QQ= \r\n", ""}, {"Q=Q=", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, b(Base64Decoder::decode(bytes(c.in)))) << c.in;
}

TEST(URLCodec, Decode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a+b%2Fc%zz", "a b/c%zz"},
      {"%4a%4A", "JJ"},
      {"100%", "100%"},
      {"a%4", "a%4"},
      {"%%41", "%A"},
      {"%00x", std::string("\0x", 2)},
      {"%C3%A9+", "\xc3\xa9 "},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.out, b(URLDecoder::decode(bytes(c.in)))) << c.in;
    EXPECT_EQ(c.out, b(URLDecoder::decode(c.in.data(), c.in.data() + c.in.size()))) << c.in;
  }
  // The range ends the escape: a '%' whose digits lie beyond it stays.
  const char* text = "a%41";
  EXPECT_EQ("a%4", b(URLDecoder::decode(text, text + 3)));
}

TEST(URLCodec, Encode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a b&c~", "a+b%26c%7E"},
      {"AZaz09-._", "AZaz09-._"},
      {"\xc3\xa9/?=%+", "%C3%A9%2F%3F%3D%25%2B"},
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, b(URLEncoder::encode(bytes(c.in)))) << c.in;

  std::string all = allBytes().substr(1);
  EXPECT_EQ(all, b(URLDecoder::decode(URLEncoder::encode(bytes(all)))));
}

TEST(URLCodec, TextFormsGoThroughUtf8) {
  EXPECT_EQ(L"caf%C3%A9+%E2%82%AC%F0%9F%98%80", w(URLEncoder::encode(String(L"caf\xe9 \x20ac\x1F600"))));
  EXPECT_EQ(L"caf\xe9 \x20ac\x1F600", w(URLDecoder::decode(String(L"caf%C3%A9+%E2%82%AC%F0%9F%98%80"))));
  EXPECT_EQ(L"a/\xe9", w(URLDecoder::decode(String(L"a%2F\xe9"))));

  // A text that UTF-8 cannot carry (a lone surrogate, a value above U+10FFFF) is refused when
  // encoded rather than written as bytes the decoder refuses.
  for (wchar_t bad : {(wchar_t)0xD800, (wchar_t)0xDBFF, (wchar_t)0xDC00, (wchar_t)0xDFFF, (wchar_t)0x110000}) {
    bool thrown = false;
    try {
      URLEncoder::encode(String(L"a") + String(bad, 1) + L"b");
    } catch (CharsetConvertException* e) {
      thrown = true;
      EXPECT_EQ(CS_ILLEGAL_UCS2, e->code());
      e->destroy();
    }
    EXPECT_TRUE(thrown) << (unsigned)bad;
  }
  EXPECT_EQ(L"%ED%9F%BF%EE%80%80%F4%8F%BF%BF", w(URLEncoder::encode(String(L"\xd7ff\xe000\U0010FFFF"))));

  // Decoded bytes that are not UTF-8 are refused with the decoder's exception.
  for (const wchar_t* bad : {L"%FF", L"%C3", L"ok%C3%28"}) {
    bool thrown = false;
    try {
      URLDecoder::decode(String(bad));
    } catch (CharsetConvertException* e) {
      thrown = true;
      e->destroy();
    }
    EXPECT_TRUE(thrown) << bad;
  }
}

TEST(TransferCodec, HexDigit) {
  EXPECT_EQ(0, hex2int('0'));
  EXPECT_EQ(9, hex2int('9'));
  EXPECT_EQ(10, hex2int('a'));
  EXPECT_EQ(15, hex2int('F'));
}

// Empty input is a caller error for the transfer encodings; release builds give the closing line
// break of Base64 and empty results otherwise.
TEST(TransferCodec, EmptyInput) {
  const std::function<ByteString()> calls[] = {
      [] { return QuotedPrintableEncoder::encode(ByteString()); },
      [] { return QuotedPrintableDecoder::decode(ByteString()); },
      [] { return Base64Encoder::encode(ByteString()); },
      [] { return Base64Decoder::decode(ByteString()); },
  };
#ifdef ZRN_DEBUG
  for (const auto& call : calls)
    EXPECT_NE(std::wstring::npos, failedCheck(call).find(L"'_str.length() > 0', File zrn/TransferCodec:"));
  EXPECT_NE(std::wstring::npos, failedCheck([] { hex2int('g'); }).find(L"'false'"));
#else
  const char* expected[] = {"", "", "\r\n", ""};
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(expected[i], b(calls[i]())) << i;
  EXPECT_EQ(-1, hex2int('g'));
#endif
}
