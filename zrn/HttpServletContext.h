// One request and its response as the servlet sees them: request headers, CGI variables and body
// through the host's function table, and the status, content type and headers sent once as one
// header block before the first byte of the body.
#pragma once
#include "zrn/HttpServerApi.h"
#include "zrn/InputStream.h"
#include "zrn/OutputStream.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

class HttpHeader;

class ZRN_EXPORT HttpServletContext : public Object {
public:
  HttpServletContext(const _ZRN_HTTP_SERVER_API* pSAPI, const _ZRN_HTTP_SERVLET_CONTEXT* context);
  HttpServletContext(const HttpServletContext&) = delete;
  HttpServletContext& operator=(const HttpServletContext&) = delete;

  // The raw value bytes; name NULL gives all headers in the host's form.
  ByteString getHttpHeader(const char* name) const;
  // ASCII name; each value byte becomes the character of the same number.
  String getHttpHeader(const wchar_t* name) const;
  ByteString getCgiVariable(const char* name) const;
  // UTF-8 name and value.
  String getCgiVariable(const wchar_t* name) const;

  // One read of the body; 0 at its end. A broken connection throws IOException*.
  size_t read(void* buffer, size_t length);
  // Sends the header block first when it has not gone yet. A broken connection throws IOException*.
  void write(const void* data, size_t length);

  void setStatusCode(unsigned code);
  void setContentType(const wchar_t* _contentType, const wchar_t* charset);
  // A Content-Type header sets the content type; others are sent in the order added.
  void addHeader(const HttpHeader& header);
  // Sends status, headers and content type once; later calls do nothing.
  void flushHeader();
  const String& resContentType() const { return __contentType; }

  String remoteAddr() const { return __text(__context->pszRemoteAddr); }
  String method() const { return __text(__context->pszMethod); }
  String path() const { return __text(__context->pszPath); }
  String queryString() const { return __text(__context->pszQueryString); }
  String contentType() const { return __text(__context->pszContentType); }
  String scriptFilename() const { return __text(__context->pszScriptFilename); }
  unsigned remotePort() const { return __context->nRemotePort; }
  unsigned methodNo() const { return __context->nMethodNo; }
  size_t contentLength() const { return __context->nContentLength; }
  String scriptData() const;

protected:
  static String __text(const char* utf8);
  ByteString __lookup(int (*get)(void*, const char*, char*, size_t*), const char* name) const;

  const _ZRN_HTTP_SERVER_API* __pSAPI;
  const _ZRN_HTTP_SERVLET_CONTEXT* __context;
  String __contentType;
  unsigned __statusCode;
  StringBuilder __header;
  bool __headerSent;
};

// The request body as a stream: each read fills the buffer unless the body ends.
class ZRN_EXPORT HttpInputStream : public InputStream {
public:
  explicit HttpInputStream(HttpServletContext* _ctx);
  size_t read(void* buffer, size_t length) override;

private:
  HttpServletContext* __ctx;
};

// The response body as a stream.
class ZRN_EXPORT HttpOutputStream : public OutputStream {
public:
  explicit HttpOutputStream(HttpServletContext* _ctx);
  OutputStream& write(const void* data, size_t length) override;

private:
  HttpServletContext* __ctx;
};

} // namespace ZRN_NS
