// Converts byte strings to and from the quoted-printable, Base64 and URL encodings. The
// quoted-printable and Base64 routines write through Output, a buffer sized once from the input
// length as an upper bound, so each put only asserts that room is left. The URL routines grow a
// ByteStringBuilder instead. The quoted-printable decoder and the byte URL encoder stop at the
// first NUL through lengthToNul. The wide-string URL forms pass through UTF-8 on the way in and
// out.
#define ZRN_SOURCE_FILE "zrn/TransferCodec"
#include "zrn/TransferCodec.h"

#include <cstring>

#include "zrn/CharsetCore.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

namespace {

const char HEX[] = "0123456789ABCDEF";
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char CRLF[] = "\r\n";

inline bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A result written in one pass into a buffer sized in advance; freed if the pass is left early.
class Output {
public:
  explicit Output(size_t capacity) : __buf(__newBuffer<char>(capacity)), __p(__buf->data()) {}
  ~Output() {
    if (__buf)
      __buf->release();
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(char c) {
    ZRN_ASSERT(room() >= 1);
    *__p++ = c;
  }
  void put(const char* s, size_t n) {
    ZRN_ASSERT(room() >= n);
    std::memcpy(__p, s, n);
    __p += n;
  }
  void putHex(unsigned char c) {
    ZRN_ASSERT(room() >= 3);
    __p[0] = '=';
    __p[1] = HEX[c >> 4];
    __p[2] = HEX[c & 15];
    __p += 3;
  }
  // An empty result gives an empty ByteString rather than the buffer; otherwise the length is set
  // to the bytes written and a NUL is stored after them.
  ByteString finish() {
    size_t n = (size_t)(__p - __buf->data());
    if (n == 0)
      return ByteString();
    *__p = 0;
    __buf->__dataLength = n;
    return ByteString(__buf);
  }

private:
  size_t room() const { return __buf->__allocLength - (size_t)(__p - __buf->data()); }
  ByteBuffer* __buf;
  char* __p;
};

// The first NUL or the end, whichever comes first.
inline size_t lengthToNul(const ByteString& s) {
  const void* nul = std::memchr(s.data(), 0, s.length());
  return nul ? (size_t)(static_cast<const char*>(nul) - s.data()) : s.length();
}

// Two hexadecimal characters (checked by the caller) to a byte.
int hextoi(const char* _s) {
  ZRN_ASSERT(_s != NULL);
  ZRN_ASSERT(_s[0] != '\0');
  ZRN_ASSERT(_s[1] != '\0');
  int value = 0;
  for (int i = 0; i < 2; ++i) {
    // Setting bit 0x20 turns 'A'-'F' into 'a'-'f' and leaves digits unchanged, so one formula
    // serves both cases; e.g. "3F" gives 3*16 + 15 = 63.
    int c = _s[i] | 0x20;
    value = value * 16 + (c >= '0' && c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return value;
}

struct Base64Table {
  signed char value[256];
  Base64Table() {
    // Every byte outside the alphabet maps to -1, so the decoder can reject it with a sign check.
    std::memset(value, -1, sizeof value);
    for (int i = 0; i < 64; ++i)
      value[(unsigned char)ALPHABET[i]] = (signed char)i;
  }
};
const Base64Table BASE64;

} // namespace

int hex2int(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  // Callers test isHex first; any other byte fails the check and gives -1.
  ZRN_ASSERT(false);
  return -1;
}

// RFC 2045: an encoded line holds at most 76 characters, the '=' of a soft line break included. A
// character may take the 76th column only where the line ends with it (a hard break or the end).
ByteString QuotedPrintableEncoder::encode(const ByteString& _str) {
  ZRN_ASSERT(_str.length() > 0);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(_str.data());
  size_t n = _str.length();
  // Every byte may take three characters, and a soft break of three comes at the latest after 73.
  size_t chars = __mulSize(n, 3);
  // Soft breaks are counted generously, one per 72 output characters plus one; e.g. 100 input
  // bytes give 300 + (300/72 + 1) * 3 = 315.
  Output out(__addSize(chars, __mulSize(chars / 72 + 1, 3)));
  size_t column = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    int next = i + 1 < n ? s[i + 1] : -1;
    if (c == '\r' && next == '\n') {
      out.put(CRLF, 2);
      ++i;
      column = 0;
      continue;
    }
    // A space just before a CR is escaped as =20 so that no line ends in whitespace; a lone CR or
    // LF is below 32 and is escaped too.
    bool plain = c >= 32 && c <= 126 && c != '=' && !(c == ' ' && next == '\r');
    size_t width = plain ? 1 : 3;
    bool endsLine = next == -1 || (next == '\r' && i + 2 < n && s[i + 2] == '\n');
    // A character that does not end the line must leave column 76 for the soft-break '='; e.g. at
    // column 73 an escape would reach 76, which is over 75, so a soft break comes first, while a
    // plain last character at column 75 still fits.
    if (column + width > (endsLine ? 76u : 75u)) {
      out.put("=\r\n", 3);
      column = 0;
    }
    if (plain)
      out.put((char)c);
    else
      out.putHex(c);
    column += width;
  }
  return out.finish();
}

ByteString QuotedPrintableDecoder::decode(const ByteString& _str) {
  ZRN_ASSERT(_str.length() > 0);
  const char* s = _str.data();
  size_t end = lengthToNul(_str);
  // Decoding never lengthens the text, so the input length bounds the output.
  Output out(end);
  size_t i = 0;
  while (i < end) {
    char c = s[i];
    if (c != '=') {
      out.put(c);
      ++i;
    } else if (i + 2 < end && isHex((unsigned char)s[i + 1]) && isHex((unsigned char)s[i + 2])) {
      out.put((char)(hex2int(s[i + 1]) * 16 + hex2int(s[i + 2])));
      i += 3;
    } else {
      // An '=' not followed by two hex digits is a soft break and vanishes when it is followed by
      // optional blanks and then CRLF, a lone CR or LF, or the end of the text; otherwise it is
      // kept, e.g. "=G" stays "=G".
      size_t j = i + 1;
      while (j < end && (s[j] == ' ' || s[j] == '\t'))
        ++j;
      if (j + 1 < end && s[j] == '\r' && s[j + 1] == '\n') {
        i = j + 2;
      } else if (j < end && (s[j] == '\r' || s[j] == '\n')) {
        i = j + 1;
      } else if (j == end) {
        i = end;
      } else {
        out.put('=');
        ++i;
      }
    }
  }
  return out.finish();
}

ByteString Base64Encoder::encode(const ByteString& _str) {
  ZRN_ASSERT(_str.length() > 0);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(_str.data());
  size_t n = _str.length();
  // Four characters for each started group of three bytes; e.g. 10 bytes give 16 characters, plus
  // (16/76 + 1) * 2 = 2 bytes for line breaks.
  size_t chars = __mulSize(n / 3 + (n % 3 != 0), 4);
  Output out(__addSize(chars, __mulSize(chars / 76 + 1, 2)));
  size_t groups = 0;
  for (size_t i = 0; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t)s[i] << 16 | (uint32_t)s[i + 1] << 8 | s[i + 2];
    char quad[4] = {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63], ALPHABET[v & 63]};
    out.put(quad, 4);
    // 19 groups make a line of 76 characters.
    if (++groups == 19) {
      out.put(CRLF, 2);
      groups = 0;
    }
  }
  size_t rest = n % 3;
  if (rest > 0) {
    const unsigned char* t = s + n - rest;
    uint32_t v = (uint32_t)t[0] << 16 | (rest == 2 ? (uint32_t)t[1] << 8 : 0);
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    char quad[4] = {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], rest == 2 ? ALPHABET[(v >> 6) & 63] : '=', '='};
    out.put(quad, 4);
  }
  out.put(CRLF, 2);
  return out.finish();
}

ByteString Base64Decoder::decode(const ByteString& _str) {
  ZRN_ASSERT(_str.length() > 0);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(_str.data());
  size_t n = _str.length();
  Output out(n);
  uint32_t acc = 0;
  int bits = 0;
  size_t count = 0; // alphabet characters read
  for (size_t i = 0; i < n; ++i) {
    // Whole groups of four alphabet characters take the short way.
    while (bits == 0 && n - i >= 4) {
      int a = BASE64.value[s[i]], b = BASE64.value[s[i + 1]], c = BASE64.value[s[i + 2]],
          d = BASE64.value[s[i + 3]];
      if ((a | b | c | d) < 0)
        break;
      uint32_t v = (uint32_t)a << 18 | (uint32_t)b << 12 | (uint32_t)c << 6 | (uint32_t)d;
      char three[3] = {(char)(v >> 16), (char)(v >> 8), (char)v};
      out.put(three, 3);
      count += 4;
      i += 4;
    }
    if (i == n)
      break;
    if (s[i] == '=') {
      // Padding is valid only after two or three characters of a group: an '=' after 0 or 1 makes
      // the whole input invalid and gives an empty result. Decoding stops at the first '='.
      switch (count % 4) {
      case 0:
      case 1:
        return ByteString();
      case 2: {
        // The second '=' may follow after bytes outside the alphabet (a line break), as any byte so is skipped.
        size_t j = i + 1;
        while (j < n && s[j] != '=' && BASE64.value[s[j]] < 0)
          ++j;
        if (j >= n || s[j] != '=')
          return ByteString();
        break;
      }
      }
      break;
    }
    int v = BASE64.value[s[i]];
    if (v < 0)
      continue;
    ++count;
    // Only the low 24 bits are kept, which covers the pending bits; e.g. "QQ" gives 16, then
    // 16<<6|16 = 1040 with 12 bits, and 1040 >> 4 = 65 ('A') is written, leaving 4 bits.
    acc = (acc << 6 | (uint32_t)v) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.put((char)(acc >> bits));
    }
  }
  return out.finish();
}

ByteString URLEncoder::encode(const ByteString& bytes) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = lengthToNul(bytes);
  ByteStringBuilder out(32);
  // The unreserved bytes just before i are flushed in one piece before each escape and once at the
  // end; e.g. "a b/" becomes "a+b%2F".
  size_t run = 0; // bytes copied as they are, written in one piece
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      ++run;
      continue;
    }
    out.append(reinterpret_cast<const char*>(s + i - run), run);
    run = 0;
    if (c == ' ') {
      out += '+';
    } else {
      char esc[3] = {'%', HEX[c >> 4], HEX[c & 15]};
      out.append(esc, 3);
    }
  }
  out.append(reinterpret_cast<const char*>(s + n - run), run);
  return out.toByteString();
}

String URLEncoder::encode(const String& text) {
  // UTF-8 cannot carry a surrogate or a value above U+10FFFF: such a text would give bytes that
  // no decoder (this library's included) takes back.
  for (const wchar_t* p = text.data(); *p; ++p)
    if (!charset::isScalar((unsigned int)*p))
      throw ZRN_NEW CharsetConvertException(CS_ILLEGAL_UCS2);
  ByteString encoded = encode(UTF8Encoder::encode(text));
  // The escaped result is plain ASCII, so decoding it as ASCII gives the same characters as wide
  // text.
  return AsciiDecoder::decode(encoded.data(), encoded.length());
}

ByteString URLDecoder::decode(const char* begin, const char* end) {
  ByteStringBuilder out(32);
  const char* run = begin; // start of the bytes copied as they are
  for (const char* p = begin; p < end;) {
    if (*p == '+') {
      out.append(run, p);
      out += ' ';
      run = ++p;
    } else if (*p == '%' && end - p >= 3 && isHex((unsigned char)p[1]) && isHex((unsigned char)p[2])) {
      out.append(run, p);
      out += (char)hextoi(p + 1);
      run = p += 3;
    } else {
      ++p;
    }
  }
  out.append(run, end);
  return out.toByteString();
}

ByteString URLDecoder::decode(const ByteString& bytes) { return decode(bytes.data(), bytes.data() + bytes.length()); }

// The wide text is turned into UTF-8 bytes and unescaped, and the resulting bytes are read back as
// UTF-8.
String URLDecoder::decode(const String& text) { return UTF8Decoder::decode(decode(UTF8Encoder::encode(text))); }

} // namespace ZRN_NS
