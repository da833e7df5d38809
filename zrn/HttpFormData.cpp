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
// does not follow that grammar or take refuses a parameter.
template <class Take> bool readParameters(const char* p, const char* end, Take take) {
  ByteStringBuilder value(0);
  for (;;) {
    p = skipOws(p, end);
    if (p == end)
      return true;
    if (*p != ';')
      return false;
    p = skipOws(p + 1, end);
    if (p == end || *p == ';')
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
      __line(0), __warnings(32), __warningCount(0), __refusal(NotRefused) {}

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

// The preamble's lines, of any length, are skipped up to the line that begins with the delimiter.
bool HttpFormDataDecoder::getFirstBoundary(const ByteString& delimiter) {
  const size_t dlen = delimiter.length();
  const char *begin, *end;
  size_t length;
  while (readLine(dlen + 2, (size_t)-1, begin, end, length) > 0) {
    if ((size_t)(end - begin) >= dlen && std::memcmp(begin, delimiter.data(), dlen) == 0)
      return !((size_t)(end - begin) == dlen + 2 && begin[dlen] == '-' && begin[dlen + 1] == '-');
  }
  refuse(Incomplete, L"Warning! not found boundary delimiter");
  return false;
}

// type *( ";" name "=" value ): name and filename once each, other parameters are warned of; false
// when the value does not follow the grammar or names a parameter twice.
bool HttpFormDataDecoder::parseDisposition(const char* p, const char* lineEnd, HttpFormData::PartHeader& header) {
  const char* typeEnd = skipToken(p, lineEnd);
  if (typeEnd == p)
    return false;
  header.type = UTF8Decoder::decode(p, (size_t)(typeEnd - p));
  bool named = false, filed = false;
  return readParameters(typeEnd, lineEnd, [&](const char* name, const char* nameEnd, const ByteStringBuilder& value) {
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
  });
}

// Each line is a field, name ":" OWS value OWS (RFC 9110 5), read whole up to the limit of the
// section; Content-Disposition and Content-Type come once each. False at the end of the input or
// when the part is refused.
bool HttpFormDataDecoder::getPartHeader(HttpFormData::PartHeader& header, size_t maxHeaderSize) {
  size_t size = 0;
  bool disposition = false, type = false;
  for (;;) {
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
      return true;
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

int HttpFormDataDecoder::getDataBlock(const ByteString& delimiter, const char*& begin, const char*& end) {
  const size_t dlen = delimiter.length();
  begin = end = __pos;
  if ((size_t)(__end - __pos) < dlen + 2)
    return 0;
  const char* stop = nullptr;
  const char* p = __pos;
  while (const char* crlf = findCrLf(p, __end)) {
    const char* after = crlf + 2;
    if ((size_t)(__end - after) < dlen) {
      stop = crlf;
      break;
    }
    if (std::memcmp(after, delimiter.data(), dlen) == 0) {
      const char* rest = after + dlen;
      const char* lineEnd = findCrLf(rest, __end);
      // The delimiter's line is read whole before deciding, so the next header starts on the line
      // after it; a line longer than the buffer is the exception, decided on what is there.
      if (!lineEnd && __remaining > 0 && (crlf > __pos || __end - __buffer < (ptrdiff_t)__bufferSize)) {
        stop = crlf;
        break;
      }
      end = crlf;
      int state = (__end - rest >= 2 && rest[0] == '-' && rest[1] == '-') ? 2 : 1;
      __pos = const_cast<char*>(lineEnd ? lineEnd + 2 : rest);
      return state;
    }
    p = after;
  }
  // A last CR is held back: it may begin the CR LF of a delimiter that has not arrived yet.
  if (!stop)
    stop = __end[-1] == '\r' ? __end - 1 : __end;
  end = stop;
  __pos = const_cast<char*>(stop);
  return 0;
}

bool HttpFormDataDecoder::decodeField(const ByteString& delimiter, const HttpFormData::PartHeader& header,
                                      ListedStringToStringArrayMap& fields, int& state) {
  ByteStringBuilder value(0);
  for (;;) {
    const char *begin, *end;
    state = getDataBlock(delimiter, begin, end);
    value.append(begin, (size_t)(end - begin));
    if (state != 0)
      break;
    if (!readInput()) {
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
  // A failed end of a part that is being abandoned anyway is only traced.
  auto abandon = [&]() {
    String endError;
    if (!files.onFileEnd(header, handle, false, endError))
      ZRN_TRACE(L"HttpFormData::onFileEnd: %ls\n", endError.data());
  };
  for (;;) {
    const char *begin, *end;
    state = getDataBlock(delimiter, begin, end);
    if (begin < end && !files.onFileData(begin, (size_t)(end - begin), handle, error))
      throw ZRN_NEW X(X::CallbackError, error);
    if (state != 0) {
      if (!files.onFileEnd(header, handle, true, error))
        throw ZRN_NEW X(X::CallbackError, error);
      return true;
    }
    bool more;
    try {
      more = readInput();
    } catch (X*) {
      abandon();
      throw;
    }
    if (!more) {
      refuse(Incomplete, header.name + L":\"" + header.filename + L"\": invalid data, discarded");
      abandon();
      return false;
    }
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
  ByteString delimiter = "--" + getBoundary(contentType);
  // A boundary too long for the buffer could never be recognised; it is refused like a missing one.
  if (delimiter.length() == 2 || delimiter.length() + 2 >= __bufferSize) {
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
    if (!getPartHeader(header, maxHeaderSize)) {
      if (__refusal == NotRefused)
        refuse(Incomplete, L"Warning! not found boundary delimiter");
      return;
    }
    bool complete = header.filename.isEmpty() ? decodeField(delimiter, header, fields, state)
                                              : decodeFile(delimiter, header, files, state);
    if (!complete)
      return;
  }
}

} // namespace ZRN_NS
