// Serves one request through the host's function table. Request headers and CGI variables come
// through __lookup, the body through pfnReadFromClient, and the response goes out with
// pfnWriteClient. Status, content type and extra headers gather in __header until the first write
// or flushHeader sends them once, and changes after that are not sent.
#define ZRN_SOURCE_FILE "zrn/HttpServletContext"
#include "zrn/HttpServletContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/HttpHeader.h"
#include "zrn/__HttpSupport.h"

namespace ZRN_NS {

HttpServletContext::HttpServletContext(const _ZRN_HTTP_SERVER_API* pSAPI, const _ZRN_HTTP_SERVLET_CONTEXT* context)
    : __pSAPI(pSAPI), __context(context), __statusCode(200), __header(32), __headerSent(false) {
  ZRN_ASSERT(pSAPI != NULL);
  ZRN_ASSERT(context != NULL);
  ZRN_ASSERT(context->pszRemoteAddr != NULL);
}

String HttpServletContext::__text(const char* utf8) { return utf8 ? UTF8Decoder::decode(utf8, std::strlen(utf8)) : String(); }

ByteString HttpServletContext::__lookup(int (*get)(void*, const char*, char*, size_t*), const char* name) const {
  // Room starts at 256 bytes for one value and at 2048 for all headers at once; the buffer is
  // zero-filled so &buffer[0] really has that many bytes.
  size_t room = name ? 256 : 2048;
  ByteStringBuilder buffer(room);
  buffer.append('\0', room);
  size_t length = room;
  if (!get(__context->hConn, name, &buffer[0], &length)) {
    // A failure that reports length 0 means the name is not there.
    if (length == 0)
      return ByteString();
    // Once more with the room the host asked for.
    room = __MAX(room, length);
    // Example: a 300-byte value fails the first call with length 300, the buffer grows to 300 and
    // the second call fills it.
    buffer.append('\0', room - buffer.length());
    length = room;
    int ok = get(__context->hConn, name, &buffer[0], &length);
    ZRN_ASSERT(ok != 0 && length <= room);
    // A host that fails twice gives nothing rather than bytes it did not write.
    if (!ok)
      return ByteString();
  }
  // __MIN keeps the copy inside the buffer even when the host reports more than it had room for.
  return ByteString(buffer.data(), __MIN(length, room));
}

ByteString HttpServletContext::getHttpHeader(const char* name) const { return __lookup(__pSAPI->pfnGetRequestHeader, name); }

String HttpServletContext::getHttpHeader(const wchar_t* name) const {
  // Header names and values go through ASCII, while CGI variables below use UTF-8 both ways.
  ByteString value = name ? getHttpHeader(AsciiEncoder::encode(name, (size_t)-1).data()) : getHttpHeader((const char*)NULL);
  return AsciiDecoder::decode(value.data(), value.length());
}

ByteString HttpServletContext::getCgiVariable(const char* name) const { return __lookup(__pSAPI->pfnGetCgiVariable, name); }

String HttpServletContext::getCgiVariable(const wchar_t* name) const {
  ByteString value = name ? getCgiVariable(UTF8Encoder::encode(name, (size_t)-1).data()) : getCgiVariable((const char*)NULL);
  return UTF8Decoder::decode(value);
}

size_t HttpServletContext::read(void* buffer, size_t length) {
  ZRN_ASSERT(length <= 2147483647);
  size_t n = length;
  if (!__pSAPI->pfnReadFromClient(__context->hConn, buffer, &n))
    throw ZRN_NEW IOException(remoteAddr(), String(L"HTTP Connection error"));
  // __MIN keeps the result within length whatever the host reports in n.
  return __MIN(n, length);
}

void HttpServletContext::write(const void* data, size_t length) {
  ZRN_ASSERT(length <= 2147483647);
  // The header block has to go before any body bytes, so the first write sends it.
  if (!__headerSent)
    flushHeader();
  size_t n = length;
  if (!__pSAPI->pfnWriteClient(__context->hConn, data, &n))
    throw ZRN_NEW IOException(remoteAddr(), String(L"http connection error"));
  ZRN_TRACE(L"pfnWriteClient [%zd] [%zd]\n", length, n);
}

void HttpServletContext::setStatusCode(unsigned code) {
  __statusCode = code;
  // After a 404 the type is text/html, although a later setContentType still replaces it before
  // the header goes out.
  if (code == 404)
    __contentType = L"text/html";
}

void HttpServletContext::setContentType(const wchar_t* _contentType, const wchar_t* charset) {
  ZRN_ASSERT(_contentType != NULL);
  // Example: ("text/html", "utf-8") gives "text/html; charset=utf-8".
  String type = charset ? String(_contentType) + L"; " + L"charset=" + charset : String(_contentType);
  __httpCheckField(L"Content-Type", type);
  __contentType = type;
}

void HttpServletContext::addHeader(const HttpHeader& header) {
  // A subclass of HttpHeader may have set its texts without the constructor's check.
  __httpCheckField(header.name(), header.content());
  // Content-Type, in any case, is kept apart so that flushHeader writes it once, and the last one
  // set wins.
  if (header.name().compareNoCase(L"Content-Type", (size_t)-1) == 0) {
    __contentType = header.content();
    return;
  }
  __header += header.toString();
  __header += L"\r\n";
}

void HttpServletContext::flushHeader() {
  if (__headerSent)
    return;
  if (!__contentType.isEmpty()) {
    __header += L"Content-Type: ";
    __header += __contentType;
    __header += L"\r\n";
  }
  // The empty line ends the header block.
  __header += L"\r\n";
  ByteString bytes = UTF8Encoder::encode(__header.data(), __header.length());
  __pSAPI->pfnSendHeader(__context->hConn, __statusCode, bytes.data(), bytes.length());
  __headerSent = true;
}

String HttpServletContext::scriptData() const {
  if (__context->pszScriptData)
    return String(__context->pszScriptData, __context->nScriptDataLength);
  // A host that supplies no text leaves the script file to be read when the servlet asks: a regular
  // file of UTF-8 text up to 1 MiB, else nothing.
  const size_t kMaxScript = 1 << 20;
  const char* file = __context->pszScriptFilename;
  // O_NONBLOCK keeps the open from waiting on a FIFO; fstat below then admits only a regular file.
  int fd = file ? ::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (fd < 0)
    return String();
  struct stat st;
  ByteString bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size <= kMaxScript) {
    ByteStringBuilder buffer((size_t)st.st_size + 1);
    buffer.append('\0', (size_t)st.st_size);
    size_t got = 0;
    ssize_t n = 1;
    // Reading stops at the file size, at an early end (n == 0) or on an error (n < 0).
    while (got < buffer.length() && (n = ::read(fd, &buffer[got], buffer.length() - got)) > 0)
      got += (size_t)n;
    if (n >= 0)
      bytes = ByteString(buffer.data(), got);
  }
  ::close(fd);
  try {
    // Text that is not valid UTF-8 gives an empty string instead of an exception.
    return UTF8Decoder::decode(bytes);
  } catch (CharsetConvertException* e) {
    e->destroy();
    return String();
  }
}

HttpInputStream::HttpInputStream(HttpServletContext* _ctx) : __ctx(_ctx) { ZRN_ASSERT(_ctx != NULL); }

size_t HttpInputStream::read(void* buffer, size_t length) {
  size_t total = 0;
  while (total < length) {
    // The context may return fewer bytes than asked, so the loop reads until length is filled or
    // the body ends with 0.
    size_t n = __ctx->read((char*)buffer + total, length - total);
    if (n == 0)
      break;
    total += n;
  }
  return total;
}

HttpOutputStream::HttpOutputStream(HttpServletContext* _ctx) : __ctx(_ctx) { ZRN_ASSERT(_ctx != NULL); }

OutputStream& HttpOutputStream::write(const void* data, size_t length) {
  __ctx->write(data, length);
  return *this;
}

} // namespace ZRN_NS
