#define ZRN_SOURCE_FILE "zrn/HttpFormData"
#include "zrn/HttpFormData.h"

#include <algorithm>
#include <cstring>

#include "zrn/CharsetDecoder.h"
#include "zrn/InputStream.h"
#include "zrn/ListedHashMap.h"
#include "zrn/__HttpSupport.h"
#include "zrn/__IoSupport.h"

namespace ZRN_NS {

namespace {

const char CONTENT_DISPOSITION[] = "Content-Disposition";
const char CONTENT_TYPE[] = "Content-Type";
const char NAME[] = "name";
const char FILENAME[] = "filename";
const char BOUNDARY[] = "boundary";

inline const char* skipBlanks(const char* p, const char* end) { return __httpSkipBlanks(p, end); }

const char* findCrLf(const char* p, const char* end) {
  for (; p + 1 < end; ++p) {
    p = (const char*)std::memchr(p, '\r', (size_t)(end - p - 1));
    if (!p)
      return nullptr;
    if (p[1] == '\n')
      return p;
  }
  return nullptr;
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character of a token (RFC 9110 5.6.2).
bool isTchar(char c) { return isAlnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr); }

const char* skipToken(const char* p, const char* end) {
  while (p < end && isTchar(*p))
    ++p;
  return p;
}

const char* skipOws(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t'))
    ++p;
  return p;
}

// Whether [begin, end) is the ASCII word, without regard to case.
template <size_t N> bool isWord(const char* begin, const char* end, const char (&word)[N]) {
  return (size_t)(end - begin) == N - 1 && ByteString::compareNoCase(begin, word, N - 1) == 0;
}

// Whether [begin, end) is the ASCII word and '*' and more (RFC 2231: an extended or continued
// parameter), without regard to case.
template <size_t N> bool isStarred(const char* begin, const char* end, const char (&word)[N]) {
  return (size_t)(end - begin) >= N && begin[N - 1] == '*' && ByteString::compareNoCase(begin, word, N - 1) == 0;
}

// A control character, which no header field holds but as TAB (RFC 9110 5.5).
bool isControl(char c) { return ((unsigned char)c < 0x20 && c != '\t') || c == 0x7f; }

// A parameter value at p into value: a token, or a quoted string (RFC 9110 5.6.4) without its quotes,
// where \" and \\ stand for " and \, and a backslash before any other character stands for itself, as
// a browser sends a Windows path. The position after it, or nullptr when there is none.
const char* parameterValue(const char* p, const char* end, ByteStringBuilder& value) {
  value.reset();
  if (p < end && *p == '"') {
    for (++p; p < end; ++p) {
      char c = *p;
      if (c == '"')
        return p + 1;
      if (c == '\\' && p + 1 < end && (p[1] == '"' || p[1] == '\\'))
        c = *++p;
      else if (isControl(c))
        return nullptr;
      value.append(&c, 1);
    }
    return nullptr;
  }
  const char* token = skipToken(p, end);
  value.append(p, (size_t)(token - p));
  return token != p ? token : nullptr;
}

// The parameters after a type, *( OWS ";" OWS [ name "=" value ] ) (RFC 9110 5.6.6, with blanks also
// around "=" as RFC 2045 allows): take(name, nameEnd, value) for each, in order. False when the text
// does not follow that grammar or take refuses a parameter; with strict, also for an empty parameter
// that another follows and for blanks between the type and the first ";" (where werkzeug stops
// reading the parameters).
template <class Take> bool readParameters(const char* p, const char* end, Take take, bool strict = false) {
  if (strict && skipOws(p, end) != p && skipOws(p, end) != end)
    return false;
  ByteStringBuilder value(0);
  for (;;) {
    p = skipOws(p, end);
    if (p == end)
      return true;
    if (*p != ';')
      return false;
    p = skipOws(p + 1, end);
    if (p != end && *p == ';') {
      const char* q = p;
      while (q < end && *q == ';')
        q = skipOws(q + 1, end);
      if (strict && q != end)
        return false;
      continue;
    }
    if (p == end)
      continue;
    const char* name = p;
    const char* nameEnd = skipToken(p, end);
    p = skipOws(nameEnd, end);
    if (name == nameEnd || p == end || *p != '=')
      return false;
    p = parameterValue(skipOws(p + 1, end), end, value);
    if (!p || !take(name, nameEnd, value))
      return false;
  }
}

// A boundary of RFC 2046 5.1.1: 1 to 70 characters of bchars, the last no space.
bool isBoundary(const ByteString& b) {
  if (b.length() < 1 || b.length() > 70 || b.data()[b.length() - 1] == ' ')
    return false;
  for (size_t i = 0; i < b.length(); ++i) {
    char c = b.data()[i];
    if (!isAlnum(c) && (c == 0 || std::strchr("'()+_,-./:=? ", c) == nullptr))
      return false;
  }
  return true;
}

} // namespace

// ---- HttpFormData -------------------------------------------------------------------------------

String HttpFormData::PartHeader::toString() const {
  return L"type[" + type + L"], name[" + name + L"], filename[" + filename + L"], contentType[" + contentType + L"]";
}

bool HttpFormData::onFileStart(const PartHeader&, void** handle, String&) {
  *handle = ZRN_NEW size_t(0);
  return true;
}

bool HttpFormData::onFileData(const void*, size_t length, void* handle, String&) {
  *(size_t*)handle += length;
  return true;
}

bool HttpFormData::onFileEnd(const PartHeader& header, void* handle, bool ok, String&) {
  size_t* count = (size_t*)handle;
#ifdef ZRN_DEBUG
  StringBuilder text(64);
  text += L"Warning! name=\"";
  text += header.name;
  text += L"\" filename=\"";
  text += header.filename;
  text += L"\" ";
  text.format(L"%zu", *count);
  text += L" bytes";
  if (!ok)
    text += L", in data error";
  text += L", discarded\n";
  ZRN_TRACE(L"%ls", (const wchar_t*)text);
#else
  (void)header;
  (void)ok;
#endif
  ZRN_DELETE(count);
  return true;
}

// ---- HttpFormDataDecoderException ---------------------------------------------------------------

HttpFormDataDecoderException::HttpFormDataDecoderException(ErrorCode code, IOException* cause)
    : Exception(cause), __code(code) {}

HttpFormDataDecoderException::HttpFormDataDecoderException(ErrorCode code, const String& message)
    : Exception(nullptr), __code(code), __message(message) {}

String HttpFormDataDecoderException::toString() const {
  ZRN_ASSERT(__code == ReadError || __code == CallbackError);
  String text = __code == ReadError ? L"HTTP POST read error - See Detail Exception" : L"HttpFormData Object callback error";
  if (!__message.isEmpty())
    text = text + L": " + __message;
  return text;
}

// ---- HttpFormDataDecoder ------------------------------------------------------------------------

HttpFormDataDecoder::HttpFormDataDecoder(size_t bufferSize)
    : __input(nullptr), __remaining(0), __buffer(nullptr), __bufferSize(bufferSize), __pos(nullptr), __end(nullptr),
      __line(0), __padding(0), __padBytes(0), __padPending(false), __partStart(false), __ended(0), __warnings(32),
      __warningCount(0), __refusal(NotRefused) {}

HttpFormDataDecoder::~HttpFormDataDecoder() { ZRN_IO_FREE(__buffer); }

bool HttpFormDataDecoder::isValidType(const char* contentType) {
  ZRN_ASSERT(contentType != NULL && *contentType != 0);
  return __httpTypeIs(contentType, "multipart/form-data", 19);
}

// The type is type "/" subtype and its parameters; the boundary parameter, named once, gives the
// delimiter, so that a server never reads another boundary than the standard parsers read.
ByteString HttpFormDataDecoder::getBoundary(const char* contentType) {
  const char* end = contentType + std::strlen(contentType);
  const char* p = skipBlanks(contentType, end);
  const char* slash = skipToken(p, end);
  if (slash == p || slash == end || *slash != '/')
    return ByteString();
  const char* typeEnd = skipToken(slash + 1, end);
  if (typeEnd == slash + 1)
    return ByteString();
  ByteString boundary;
  bool found = false;
  bool ok = readParameters(typeEnd, end, [&](const char* name, const char* nameEnd, const ByteStringBuilder& value) {
    if (!isWord(name, nameEnd, BOUNDARY))
      return true;
    if (found)
      return false;
    found = true;
    boundary = ByteString(value.data(), value.length());
    return true;
  });
  return ok && isBoundary(boundary) ? boundary : ByteString();
}

// A form may carry any number of faults: the first lines tell what they are, the rest are counted.
void HttpFormDataDecoder::appendWarning(const String& text) {
  if (__warningCount++ >= kWarningLines)
    return;
  if (!__warnings.isEmpty())
    __warnings += L'\n';
  __warnings += text;
}

// A warning that shows a piece of the body through the format. The piece is decoded whether its
// line is kept or not, so that malformed text is refused alike; only a kept line is formatted.
void HttpFormDataDecoder::appendWarning(const wchar_t* format, const char* begin, const char* end) {
  String piece = UTF8Decoder::decode(begin, (size_t)(end - begin));
  if (__warningCount >= kWarningLines)
    ++__warningCount;
  else
    appendWarning(String::format(format, piece.data()));
}

String HttpFormDataDecoder::warnings() const {
  StringBuilder text(__warnings);
  if (__warningCount > kWarningLines)
    text.format(L"\n(%zu more warnings)", __warningCount - kWarningLines);
  if (__refusal != NotRefused && !__refusalWarning.isEmpty())
    text.append(text.isEmpty() ? L"" : L"\n").append(__refusalWarning);
  return text.toString();
}

// Why decoding stopped is told last, whatever the warnings before.
void HttpFormDataDecoder::refuse(Refusal why, const String& warning) {
  __refusal = why;
  __refusalWarning = warning;
}

bool HttpFormDataDecoder::readInput() {
  if (__remaining == 0)
    return false;
  if (!__buffer) {
    __buffer = (char*)ZRN_IO_MALLOC(__bufferSize + 1);
    if (!__buffer)
      throw ZRN_NEW OutOfMemoryException();
    __pos = __end = __buffer;
  }
  size_t kept = (size_t)(__end - __pos);
  if (kept && __pos != __buffer)
    std::memmove(__buffer, __pos, kept);
  __pos = __buffer;
  __end = __buffer + kept;
  size_t room = __MIN(__bufferSize - kept, __remaining);
  if (room == 0)
    return false;
  // The free room is filled whatever pieces the stream delivers in, so that lines and delimiters are
  // found the same way for every stream. A stream that delivers nothing before the declared length
  // is reached has ended early: waiting for it again would never finish.
  size_t total = 0;
  while (total < room) {
    size_t n;
    try {
      n = __input->read(__end + total, room - total);
    } catch (IOException* e) {
      throw ZRN_NEW HttpFormDataDecoderException(HttpFormDataDecoderException::ReadError, e);
    }
    if (n == 0) {
      __remaining = total;
      break;
    }
    total += n;
  }
  __end += total;
  *__end = 0;
  __remaining -= total;
  return total > 0;
}

// The next line without its CR LF, however many reads it takes: [begin, end) holds its first `keep`
// bytes (in the buffer, or collected when the line spans reads) until the next read, length is its
// whole length. 1 with a line, 0 when the input ends before its CR LF, -1 as soon as it passes limit
// bytes (read no further).
int HttpFormDataDecoder::readLine(size_t keep, size_t limit, const char*& begin, const char*& end, size_t& length) {
  length = 0;
  bool collecting = false;
  for (;;) {
    if (__pos < __end) {
      const char* crlf = findCrLf(__pos, __end);
      if (crlf && !collecting) {
        length = (size_t)(crlf - __pos);
        begin = __pos;
        end = __pos + __MIN(length, keep);
        __pos = const_cast<char*>(crlf) + 2;
        return length > limit ? -1 : 1;
      }
      if (!collecting) {
        __line.reset();
        collecting = true;
      }
      // A last CR may begin the CR LF that ends the line.
      const char* stop = crlf ? crlf : __end[-1] == '\r' ? __end - 1 : __end;
      size_t n = (size_t)(stop - __pos);
      if (length < keep)
        __line.append(__pos, __MIN(n, keep - length));
      length += n;
      __pos = const_cast<char*>(stop);
      if (length > limit)
        return -1;
      if (crlf) {
        __pos += 2;
        begin = __line.data();
        end = begin + __line.length();
        return 1;
      }
    }
    if (!readInput())
      return 0;
  }
}

namespace {

// What a part's data blocks end with, besides the delimiter states 1 and 2.
const int kMore = 0;    // more input is needed to go on
const int kAgain = 3;   // the block is handed on, the next follows without reading
const int kRefused = -1;
// What delimiterTail tells of a dash-boundary and transport padding ended by a CR alone or an LF,
// of one and blanks with vertical tabs or form feeds and a line end, or of a dash-boundary and "--"
// that its line goes on after: a line that other readers take for a delimiter (werkzeug ends the
// form at "--", whatever follows it).
const int kBareEnd = -2;
// The blanks after a dash-boundary kept as they were.
const size_t kKeptPadding = 65536;

bool isLwsp(char c) { return c == ' ' || c == '\t'; }

// A blank as werkzeug reads one after a boundary: also a vertical tab or a form feed.
bool isWideBlank(char c) { return isLwsp(c) || c == '\v' || c == '\f'; }

// The first CR or LF in [p, end), or nullptr: one pass, however many of either the bytes hold.
const char* findBreak(const char* p, const char* end) {
  for (; p < end; ++p)
    if (*p == '\r' || *p == '\n')
      return p;
  return nullptr;
}

const wchar_t kBareDelimiter[] = L"Error! a delimiter line not ended by CR LF";

} // namespace

// Moves past the rest of a preamble line and its end, however many reads it takes: CR LF, or a CR or
// LF alone (bare); 1 then, 0 when the input ends first. kBareEnd when the line holds the dash-boundary
// after its start followed by "--", or by blanks and a CR or LF: werkzeug takes that for a delimiter
// wherever it stands in a preamble line. The line's start was read by delimiterAtLine, which took
// out the blanks after a dash-boundary there (__padding): that one is no close delimiter.
int HttpFormDataDecoder::skipPreambleLine(const ByteString& delimiter, bool& bare) {
  const size_t dlen = delimiter.length();
  const char* start = __padding > 0 ? __pos : nullptr;
  bool blanks = false;  // __pos is in blanks after a dash-boundary
  for (;;) {
    if (blanks) {
      while (__pos < __end && isWideBlank(*__pos))
        ++__pos;
      if (__pos < __end && (*__pos == '\r' || *__pos == '\n'))
        return kBareEnd;
      blanks = __pos == __end;
    }
    const char* b = blanks ? nullptr : findBreak(__pos, __end);
    const char* stop = blanks ? __pos : b ? b : __end;
    const char* hold = nullptr;
    for (const char* d = __pos; d < stop && !hold && !blanks; ++d) {
      d = (const char*)std::memchr(d, '-', (size_t)(stop - d));
      if (!d)
        break;
      size_t have = __MIN((size_t)(__end - d), dlen);
      if (std::memcmp(d, delimiter.data(), have) != 0)
        continue;
      const char* q = d + have;
      if (have < dlen || q == __end || (*q == '-' && q + 1 == __end && d != start)) {
        hold = d;
        break;
      }
      if (*q == '-' && d != start) {
        if (q[1] == '-')
          return kBareEnd;
        continue;
      }
      while (q < __end && isWideBlank(*q))
        ++q;
      if (q < __end && (*q == '\r' || *q == '\n'))
        return kBareEnd;
      if (q == __end) {
        __pos = const_cast<char*>(q);
        blanks = true;
      }
    }
    if (!hold && !blanks && b && (*b == '\n' || b + 1 < __end)) {
      bare = *b == '\n' || b[1] != '\n';
      __pos = const_cast<char*>(b) + (bare ? 1 : 2);
      return 1;
    }
    // A last CR may begin a CR LF; the last bytes may begin a dash-boundary.
    if (!hold && !blanks)
      hold = __end - __MIN((size_t)(__end - __pos), dlen);
    // The line's start, followed by a byte at least, is never held.
    start = nullptr;
    if (hold)
      __pos = const_cast<char*>(hold);
    if (!readInput())
      return 0;
  }
}

// The preamble's lines, of any length, are skipped up to the first delimiter line (RFC 2046 5.1.1:
// dash-boundary transport-padding CRLF). False when the body is its close delimiter alone (the form
// of no fields a browser sends); refused as incomplete at a close delimiter after a preamble (a body
// of no body part, whose bytes would be lost) or when the input ends first. A line that other readers
// take for a delimiter (after a CR or LF alone, or ended by one) is refused as malformed.
bool HttpFormDataDecoder::getFirstBoundary(const ByteString& delimiter) {
  bool bare = false;
  for (bool preamble = false;; preamble = true) {
    int at = delimiterAtLine(delimiter);
    if (at == kBareEnd || (bare && (at == 1 || at == 2))) {
      refuse(MalformedHeader, kBareDelimiter);
      return false;
    }
    if (at == 1)
      return true;
    if (at == 2 && !preamble)
      return false;
    if (at != -1)
      break;
    int skipped = skipPreambleLine(delimiter, bare);
    if (skipped == kBareEnd) {
      refuse(MalformedHeader, kBareDelimiter);
      return false;
    }
    if (skipped == 0)
      break;
  }
  refuse(Incomplete, L"Warning! not found boundary delimiter");
  return false;
}

// Whether the line at __pos begins with the dash-boundary (the delimiter without its CR LF), and
// then what delimiterTail tells; -1 when it does not.
int HttpFormDataDecoder::delimiterAtLine(const ByteString& delimiter) {
  const size_t dlen = delimiter.length();
  __padding = 0;
  for (;;) {
    size_t have = __MIN((size_t)(__end - __pos), dlen);
    if (std::memcmp(__pos, delimiter.data(), have) != 0)
      return -1;
    if (have == dlen)
      return delimiterTail(dlen);
    if (!readInput())
      return -1;
  }
}

// What follows a dash-boundary that ends at __pos + offset: "--", transport padding (*LWSP-char, of
// any length) and CR LF or the end of the input, the close delimiter (2, the epilogue is not read);
// transport padding and CR LF (1, read up to the line after it). kBareEnd when a CR alone or an LF
// ends the line there, when blanks with a vertical tab or form feed (werkzeug's padding) and a line
// end do, or when "--" is followed by anything else; -1 when the line goes on otherwise: it is no
// delimiter, and the __padding blanks after the dash-boundary were taken out of the buffer; 0 when
// the input ends first. At the start of a part's data (dataStart), where werkzeug and
// python-multipart see no delimiter at all, what only werkzeug would take for one ("--" and more, a
// vertical tab or form feed among the blanks) is data (-1), as it is to every reader there.
int HttpFormDataDecoder::delimiterTail(size_t offset, bool dataStart) {
  const int theirs = dataStart ? -1 : kBareEnd;
  __padding = 0;
  __padBytes.reset();
  bool close = false;
  // A vertical tab or form feed among the blanks: werkzeug's padding, no one else's.
  bool wide = false;
  for (;;) {
    char* p = __pos + offset;
    char* q = p;
    if (!close && __padding == 0 && __end - p >= 2 && p[0] == '-' && p[1] == '-') {
      close = true;
      q = p + 2;
    }
    for (; q < __end && isWideBlank(*q); ++q)
      wide = wide || !isLwsp(*q);
    if (q > p) {
      size_t n = (size_t)(q - p);
      if (__padding < kKeptPadding)
        __padBytes.append(p, __MIN(n, kKeptPadding - __padding));
      __padding += n;
      std::memmove(p, q, (size_t)(__end - q));
      __end -= n;
      *__end = 0;
    }
    // Other readers end the form at "--" whatever follows it on the line.
    if (close && wide)
      return theirs;
    const size_t left = (size_t)(__end - p);
    if (left >= 1 && (p[0] == '\n' || p[0] == '\r') && wide)
      return theirs;
    if (left >= 1 && p[0] == '\n')
      return kBareEnd;
    // A single '-' may begin the "--" of a close delimiter whose second one has not arrived yet.
    if (left >= 1 && p[0] != '\r' && !(p[0] == '-' && !close && __padding == 0))
      return close ? theirs : -1;
    if (left >= 2) {
      if (p[0] == '\r' && p[1] != '\n')
        return kBareEnd;
      if (p[0] != '\r')
        return -1;
      __pos = p + 2;
      return close ? 2 : 1;
    }
    // The free room always holds the two bytes looked for: the buffer is longer than a delimiter
    // and its "--", which were taken out. So a read that brings nothing is the end of the input.
    if (!readInput()) {
      if (!close || left > 0)
        return 0;
      __pos = __end;
      return 2;
    }
  }
}

// type *( ";" name "=" value ): name and filename once each, other parameters are warned of; false
// when the value does not follow the grammar, names a parameter twice or holds name or filename in
// the extended or continued form of RFC 2231 (name*=, filename*0=), which RFC 7578 4.2 rules out
// and other readers take instead of the plain one, or holds an empty parameter before another or
// blanks before its first ";" (after which werkzeug reads no more parameters: a file here, a field
// there).
bool HttpFormDataDecoder::parseDisposition(const char* p, const char* lineEnd, HttpFormData::PartHeader& header) {
  const char* typeEnd = skipToken(p, lineEnd);
  if (typeEnd == p)
    return false;
  header.type = UTF8Decoder::decode(p, (size_t)(typeEnd - p));
  bool named = false, filed = false;
  return readParameters(typeEnd, lineEnd, [&](const char* name, const char* nameEnd, const ByteStringBuilder& value) {
    if (isStarred(name, nameEnd, NAME) || isStarred(name, nameEnd, FILENAME))
      return false;
    if (isWord(name, nameEnd, NAME)) {
      if (named)
        return false;
      named = true;
      header.name = UTF8Decoder::decode(value.data(), value.length());
    } else if (isWord(name, nameEnd, FILENAME)) {
      if (filed)
        return false;
      filed = true;
      String filename = UTF8Decoder::decode(value.data(), value.length());
      // A full path sent by the client is cut to its file name, whichever separator it uses.
      size_t slash = filename.lastIndexOf(L'\\', 0);
      size_t unixSlash = filename.lastIndexOf(L'/', 0);
      if (unixSlash != (size_t)-1 && (slash == (size_t)-1 || unixSlash > slash))
        slash = unixSlash;
      header.filename = slash == (size_t)-1 ? filename : filename.substring(slash + 1);
    } else {
      appendWarning(L"unknown property [%ls]", name, lineEnd);
    }
    return true;
  }, true);
}

// A part names its field in a Content-Disposition (RFC 7578 4.2). Without one, werkzeug refuses the
// form while email and python-multipart read a part of no name: refused here.
bool HttpFormDataDecoder::hasDisposition(bool disposition) {
  if (!disposition)
    refuse(MalformedHeader, L"Error! a part without Content-Disposition");
  return disposition;
}

// Each line is a field, name ":" OWS value OWS (RFC 9110 5), read whole up to the limit of the
// section; Content-Disposition and Content-Type come once each. A delimiter line ends the section
// and the part, which then has no data (RFC 2046 5.1.1: body-part := MIME-part-headers [CRLF
// *OCTET]): ended is its state, else 0. False at the end of the input or when the part is refused.
bool HttpFormDataDecoder::getPartHeader(const ByteString& delimiter, HttpFormData::PartHeader& header,
                                        size_t maxHeaderSize, int& ended) {
  size_t size = 0;
  bool disposition = false, type = false;
  ended = 0;
  for (;;) {
    int at = delimiterAtLine(delimiter);
    // A delimiter right after a delimiter line leaves a body part of nothing, not even the blank
    // line that ends a header section: no form field.
    if ((at == 1 || at == 2) && size == 0) {
      refuse(MalformedHeader, L"Error! a body part of nothing");
      return false;
    }
    if (at == 1 || at == 2) {
      ended = at;
      return hasDisposition(disposition);
    }
    if (at == 0)
      return false;
    if (at == kBareEnd) {
      refuse(MalformedHeader, kBareDelimiter);
      return false;
    }
    // The boundary and blanks begin no field name.
    if (__padding > 0) {
      refuse(MalformedHeader, L"Error! malformed part header line");
      return false;
    }
    const char *begin, *end;
    size_t length;
    size_t limit = maxHeaderSize >= size + 2 ? maxHeaderSize - size - 2 : 0;
    int got = readLine(limit, limit, begin, end, length);
    if (got < 0) {
      refuse(HeaderTooLarge, String::format(L"Error! part header over %zu bytes", maxHeaderSize));
      return false;
    }
    if (got == 0)
      return false;
    // A NUL or CR in a file name would reach the servlet's file names.
    if (std::find_if(begin, end, [](char c) { return isControl(c); }) != end) {
      refuse(MalformedHeader, L"Error! control character in a part header");
      return false;
    }
    if (begin == end)
      return hasDisposition(disposition);
    size += length + 2;
    const char* colon = skipToken(begin, end);
    const char* value = colon < end ? skipOws(colon + 1, end) : end;
    const char* valueEnd = end;
    while (valueEnd > value && (valueEnd[-1] == ' ' || valueEnd[-1] == '\t'))
      --valueEnd;
    bool ok = colon != begin && colon < end && *colon == ':';
    if (ok && isWord(begin, colon, CONTENT_DISPOSITION)) {
      ok = !disposition && parseDisposition(value, valueEnd, header);
      disposition = true;
    } else if (ok && isWord(begin, colon, CONTENT_TYPE)) {
      ok = !type;
      type = true;
      header.contentType = UTF8Decoder::decode(value, (size_t)(valueEnd - value));
    } else if (ok) {
      appendWarning(L"Invalid header [%ls]", begin, end);
    }
    if (!ok) {
      refuse(MalformedHeader, L"Error! malformed part header line");
      return false;
    }
  }
}

// The next block [begin, end) of a part's data: kMore when more input is needed to go on, kAgain
// when the next block follows without reading, 1 or 2 when the delimiter (2: the close delimiter)
// ended the part, kRefused for a line of the boundary and more blanks than are kept that is no
// delimiter, or for a line that other readers take for a delimiter: the dash-boundary after a CR
// alone or an LF, its line ended by one, or the close delimiter with more on its line. A delimiter
// is CR LF and the dash-boundary, or the dash-boundary alone at the start of the data, where the CR
// LF before it ended the header section; then the tail of its line decides.
int HttpFormDataDecoder::getDataBlock(const ByteString& delimiter, const char*& begin, const char*& end) {
  begin = end = __pos;
  if (__ended != 0) {
    int state = __ended;
    __ended = 0;
    return state;
  }
  // Blanks taken out after a dash-boundary that proved to be no delimiter are data.
  if (__padPending) {
    __padPending = false;
    begin = __padBytes.data();
    end = begin + __padBytes.length();
    return kAgain;
  }
  const size_t dlen = delimiter.length();
  const char* candidate = nullptr;
  size_t lead = 0;
  if (__partStart) {
    size_t have = __MIN((size_t)(__end - __pos), dlen);
    if (std::memcmp(__pos, delimiter.data(), have) == 0)
      candidate = __pos;
    else
      __partStart = false;
  }
  for (const char* p = __pos; !candidate;) {
    const char* b = findBreak(p, __end);
    // A last CR is held back below.
    if (!b || (*b == '\r' && b + 1 == __end))
      break;
    size_t breakLength = *b == '\r' && b[1] == '\n' ? 2 : 1;
    size_t have = __MIN((size_t)(__end - b - breakLength), dlen);
    if (std::memcmp(b + breakLength, delimiter.data(), have) == 0) {
      candidate = b;
      lead = breakLength;
    }
    p = b + breakLength;
  }
  if (!candidate) {
    // A last CR is held back: it may begin the line end of a delimiter that has not arrived yet.
    end = __pos < __end && __end[-1] == '\r' ? __end - 1 : __end;
    __pos = const_cast<char*>(end);
    return kMore;
  }
  if (candidate > __pos) {
    end = candidate;
    __pos = const_cast<char*>(candidate);
    return kAgain;
  }
  if ((size_t)(__end - __pos) < lead + dlen)
    return kMore;
  __partStart = false;
  int state = delimiterTail(lead + dlen, lead == 0);
  // After a CR alone or an LF, what other readers take for a delimiter is refused.
  if (state == kBareEnd || (lead == 1 && (state == 1 || state == 2))) {
    refuse(MalformedHeader, kBareDelimiter);
    return kRefused;
  }
  if (state == 1 || state == 2) {
    begin = end = __pos;
    return state;
  }
  if (state == 0)
    return kMore;
  if (__padding > __padBytes.length()) {
    refuse(MalformedHeader, L"Error! a line of the boundary and blanks that is no delimiter");
    return kRefused;
  }
  begin = __pos;
  end = __pos + lead + dlen;
  __pos += lead + dlen;
  __padPending = __padding > 0;
  return kAgain;
}

bool HttpFormDataDecoder::decodeField(const ByteString& delimiter, const HttpFormData::PartHeader& header,
                                      ListedStringToStringArrayMap& fields, int& state) {
  ByteStringBuilder value(0);
  for (;;) {
    const char *begin, *end;
    state = getDataBlock(delimiter, begin, end);
    if (state == kRefused)
      return false;
    value.append(begin, (size_t)(end - begin));
    if (state == 1 || state == 2)
      break;
    if (state == kMore && !readInput()) {
      refuse(Incomplete, header.name + L": invalid data, discarded");
      return false;
    }
  }
  String text = UTF8Decoder::decode(value.data(), value.length());
  fields[header.name].add(text);
  return true;
}

bool HttpFormDataDecoder::decodeFile(const ByteString& delimiter, const HttpFormData::PartHeader& header,
                                     HttpFormData& files, int& state) {
  typedef HttpFormDataDecoderException X;
  void* handle = nullptr;
  String error;
  if (!files.onFileStart(header, &handle, error))
    throw ZRN_NEW X(X::CallbackError, error);
  // The handle is the callee's again once onFileData refuses or onFileEnd is called. Until then
  // every way out (a refusal, the end of the input, an exception from any read) ends the part;
  // a failed end of a part that is being abandoned anyway is only traced.
  bool open = true;
  auto abandon = [&]() {
    open = false;
    String endError;
    if (!files.onFileEnd(header, handle, false, endError))
      ZRN_TRACE(L"HttpFormData::onFileEnd: %ls\n", endError.data());
  };
  try {
    for (;;) {
      const char *begin, *end;
      state = getDataBlock(delimiter, begin, end);
      if (state == kRefused) {
        abandon();
        return false;
      }
      if (begin < end && !files.onFileData(begin, (size_t)(end - begin), handle, error)) {
        open = false;
        throw ZRN_NEW X(X::CallbackError, error);
      }
      if (state == 1 || state == 2) {
        open = false;
        if (!files.onFileEnd(header, handle, true, error))
          throw ZRN_NEW X(X::CallbackError, error);
        return true;
      }
      if (state == kMore && !readInput()) {
        refuse(Incomplete, header.name + L":\"" + header.filename + L"\": invalid data, discarded");
        abandon();
        return false;
      }
    }
  } catch (...) {
    if (open)
      abandon();
    throw;
  }
}

void HttpFormDataDecoder::decode(InputStream& input, const char* contentType, size_t contentLength,
                                 ListedStringToStringArrayMap& fields, HttpFormData& files, size_t maxParts,
                                 size_t maxHeaderSize) {
  ZRN_ASSERT(contentType != NULL && *contentType != 0);
  ZRN_ASSERT(contentLength > 0);
  __input = &input;
  __remaining = contentLength;
  __refusal = NotRefused;
  __padPending = false;
  __partStart = false;
  __ended = 0;
  ByteString delimiter = "--" + getBoundary(contentType);
  // A boundary too long for the buffer could never be recognised; it is refused like a missing one.
  if (delimiter.length() == 2 || delimiter.length() + 4 > __bufferSize) {
    refuse(BadBoundary, L"Error! invalid boundary");
    return;
  }
  if (!readInput()) {
    refuse(Incomplete, L"Warning! Input data empty");
    return;
  }
  if (!getFirstBoundary(delimiter))
    return;
  int state = 1;
  for (size_t parts = 0; state != 2; ++parts) {
    if (parts == maxParts) {
      refuse(TooManyParts, String::format(L"Error! more than %zu parts", maxParts));
      return;
    }
    HttpFormData::PartHeader header;
    int ended;
    if (!getPartHeader(delimiter, header, maxHeaderSize, ended)) {
      if (__refusal == NotRefused)
        refuse(Incomplete, L"Warning! not found boundary delimiter");
      return;
    }
    __partStart = true;
    __ended = ended;
    bool complete = header.filename.isEmpty() ? decodeField(delimiter, header, fields, state)
                                              : decodeFile(delimiter, header, files, state);
    if (!complete)
      return;
  }
}

} // namespace ZRN_NS
