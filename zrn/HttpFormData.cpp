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

inline bool isBlank(char c) { return __httpIsBlank(c); }
inline const char* skipBlanks(const char* p, const char* end) { return __httpSkipBlanks(p, end); }

// Whether [begin, end) begins with the ASCII word, without regard to case.
template <size_t N> bool beginsNoCase(const char* begin, const char* end, const char (&word)[N]) {
  return (size_t)(end - begin) >= N - 1 && ByteString::compareNoCase(begin, word, N - 1) == 0;
}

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
      __warnings(32), __warningCount(0), __refusal(NotRefused) {}

HttpFormDataDecoder::~HttpFormDataDecoder() { ZRN_IO_FREE(__buffer); }

bool HttpFormDataDecoder::isValidType(const char* contentType) {
  ZRN_ASSERT(contentType != NULL && *contentType != 0);
  return __httpTypeIs(contentType, "multipart/form-data", 19);
}

ByteString HttpFormDataDecoder::getBoundary(const char* contentType) {
  const char* p = std::strstr(contentType, "boundary");
  if (!p)
    return ByteString();
  p = std::strchr(p, '=');
  if (!p)
    return ByteString();
  const char* end = p + std::strlen(p);
  p = skipBlanks(p + 1, end);
  // A quoted boundary is the text between the quotes; an unquoted one ends at the next parameter
  // (a ';' cannot occur in an unquoted boundary).
  if (*p == '"') {
    const char* close = std::strchr(p + 1, '"');
    if (close)
      return ByteString(p + 1, (size_t)(close - p - 1));
  } else if (const char* semi = std::strchr(p, ';')) {
    end = semi;
  }
  while (end > p && isBlank(end[-1]))
    --end;
  return ByteString(p, (size_t)(end - p));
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
  if (__refusal != NotRefused)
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

bool HttpFormDataDecoder::getLine(const char*& begin, const char*& end) {
  if (!__pos)
    return false;
  const char* crlf = findCrLf(__pos, __end);
  if (!crlf)
    return false;
  begin = skipBlanks(__pos, crlf);
  end = crlf;
  __pos = const_cast<char*>(crlf) + 2;
  return true;
}

bool HttpFormDataDecoder::getFirstBoundary(const ByteString& delimiter) {
  const char *begin, *end;
  while (getLine(begin, end)) {
    if ((size_t)(end - begin) >= delimiter.length() &&
        ByteString::compare(begin, delimiter.data(), delimiter.length()) == 0) {
      const char* rest = begin + delimiter.length();
      return !(end - rest >= 2 && rest[0] == '-' && rest[1] == '-');
    }
  }
  return false;
}

void HttpFormDataDecoder::parseDisposition(const char* p, const char* lineEnd, HttpFormData::PartHeader& header) {
  while (p < lineEnd) {
    const char* end = (const char*)std::memchr(p, ';', (size_t)(lineEnd - p));
    if (!end)
      end = lineEnd;
    const char* eq = (const char*)std::memchr(p, '=', (size_t)(end - p));
    if (!eq) {
      header.type = UTF8Decoder::decode(p, (size_t)(end - p));
    } else {
      const char* value = skipBlanks(eq + 1, end);
      size_t length = (size_t)(end - value);
      if (beginsNoCase(p, end, NAME)) {
        header.name = UTF8Decoder::decode(value, length).trim(L"\"");
      } else if (beginsNoCase(p, end, FILENAME)) {
        String filename = UTF8Decoder::decode(value, length).trim(L"\"");
        // A full path sent by the client is cut to its file name, whichever separator it uses.
        size_t slash = filename.lastIndexOf(L'\\', 0);
        size_t unixSlash = filename.lastIndexOf(L'/', 0);
        if (unixSlash != (size_t)-1 && (slash == (size_t)-1 || unixSlash > slash))
          slash = unixSlash;
        header.filename = slash == (size_t)-1 ? filename : filename.substring(slash + 1);
      } else {
        appendWarning(L"unknown property [%ls]", p, lineEnd);
      }
    }
    p = end;
    if (p < lineEnd)
      p = skipBlanks(p + 1, lineEnd);
  }
}

// False at the end of the input or when the part is refused.
bool HttpFormDataDecoder::getPartHeader(HttpFormData::PartHeader& header, size_t maxHeaderSize) {
  size_t size = 0;
  for (;;) {
    const char *begin, *end;
    const char* line = __pos;
    if (!getLine(begin, end)) {
      if (!readInput())
        return false;
      line = __pos;
      if (!getLine(begin, end))
        return false;
    }
    // Header fields hold no control characters but TAB (RFC 9110 5.5): a NUL or CR in a file name
    // would reach the servlet's file names.
    if (std::find_if(line, end, [](char c) { return ((unsigned char)c < 0x20 && c != '\t') || c == 0x7f; }) != end) {
      refuse(MalformedHeader, L"Error! control character in a part header");
      return false;
    }
    if (begin == end)
      return true;
    size += (size_t)(end - line) + 2;
    if (size > maxHeaderSize) {
      refuse(HeaderTooLarge, String::format(L"Error! part header over %zu bytes", maxHeaderSize));
      return false;
    }
    const char* colon = (const char*)std::memchr(begin, ':', (size_t)(end - begin));
    if (!colon)
      continue;
    const char* value = skipBlanks(colon + 1, end);
    if (beginsNoCase(begin, end, CONTENT_DISPOSITION))
      parseDisposition(value, end, header);
    else if (beginsNoCase(begin, end, CONTENT_TYPE))
      header.contentType = UTF8Decoder::decode(value, (size_t)(end - value));
    else
      appendWarning(L"Invalid header [%ls]", begin, end);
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
      appendWarning(header.name + L": invalid data, discarded");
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
      appendWarning(header.name + L":\"" + header.filename + L"\": invalid data, discarded");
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
    appendWarning(L"Error! invalid boundary");
    return;
  }
  if (!readInput()) {
    appendWarning(L"Warning! Input data empty");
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
        appendWarning(L"Warning! not found boundary delimiter");
      return;
    }
    bool complete = header.filename.isEmpty() ? decodeField(delimiter, header, fields, state)
                                              : decodeFile(delimiter, header, files, state);
    if (!complete)
      return;
  }
}

} // namespace ZRN_NS
