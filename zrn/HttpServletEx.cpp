// Decodes each request's query string, cookies and body into the context's maps, then either
// answers a recorded refusal or runs the subclass's onService, and finally sends the writer's
// text. Refusals are only recorded while decoding, and the first one wins. Parameter limits are
// checked by counting before anything is decoded, so a request over the limit decodes none. Debug
// builds swap in a per-thread trace writer for the request, restore it on every exit and add the
// traces below text responses.
#define ZRN_SOURCE_FILE "zrn/HttpServletEx"
#include "zrn/HttpServletEx.h"

#include "zrn/BytesOutputStream.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Files.h"
#include "zrn/HttpHeader.h"
#include "zrn/HttpQueryString.h"
#include "zrn/InputStreamReader.h"
#include "zrn/Numeric.h"
#include "zrn/Thread.h"
#include "zrn/__IoSupport.h"

#include <cstdint>
#include <cstring>

namespace ZRN_NS {

HttpServletContextEx::HttpServletContextEx(const _ZRN_HTTP_SERVER_API* pSAPI, const _ZRN_HTTP_SERVLET_CONTEXT* context,
                                           const String& tempDir)
    : HttpServletContext(pSAPI, context), cookies(21), queryParams(21), formParams(21), formFiles(tempDir),
      __writer(4096), __refusedStatus(0), __refusedText(nullptr) {}

HttpServletContextEx::~HttpServletContextEx() {}

void HttpServletContextEx::__refuse(unsigned status, const wchar_t* text) {
  if (__refusedStatus != 0)
    return;
  __refusedStatus = status;
  __refusedText = text;
}

namespace {
const wchar_t kTooManyParameters[] = L"Too many request parameters\n";
} // namespace

// maxParameters: how many the body may carry; (size_t)-1 for any number.
void HttpServletContextEx::__readUrlEncoded(size_t maxParameters) {
  size_t length = __context->nContentLength;
  // A length that no buffer can hold is refused, not read.
  char* buffer = length < SIZE_MAX ? (char*)ZRN_IO_MALLOC(length + 1) : nullptr;
  // Null both when length + 1 would wrap to 0 and when the allocation fails; either way the body
  // is left unread and answered 413.
  if (!buffer) {
    __refuse(413, L"Request body too large\n");
    return;
  }
  size_t nRead = 0;
  try {
    // A read may return fewer bytes than asked for, so it repeats until the length is reached or
    // the body ends.
    while (nRead < length) {
      size_t n = read(buffer + nRead, length - nRead);
      if (n == 0)
        break;
      nRead += n;
    }
  } catch (...) {
    // The buffer is freed before an IOException from read is passed on.
    ZRN_IO_FREE(buffer);
    throw;
  }
  // A body shorter than announced is a broken connection: its pieces are not taken for the form.
  if (nRead != length) {
    ZRN_IO_FREE(buffer);
    throw ZRN_NEW IOException(remoteAddr(), String::format(L"HTTP body ended after %zu of %zu bytes", nRead, length));
  }
  try {
    // Counting before decoding keeps it all-or-nothing: a body over the limit adds no form
    // parameters at all.
    if (maxParameters != (size_t)-1 && HttpQueryStringDecoder::count(buffer, buffer + nRead) > maxParameters)
      __refuse(413, kTooManyParameters);
    else
      HttpQueryStringDecoder::decode(buffer, buffer + nRead, formParams);
  } catch (...) {
    ZRN_IO_FREE(buffer);
    throw;
  }
  ZRN_IO_FREE(buffer);
}

// Only CharsetConvertException is turned into a refusal; an IOException from a broken connection
// reaches the caller.
void HttpServletContextEx::initRequest(size_t maxContentLength, size_t maxParameterCount) {
  try {
    __decodeRequest(maxContentLength, maxParameterCount);
  } catch (CharsetConvertException* e) {
    // The client's text is not UTF-8: the client's error, not the servlet's.
    ZRN_TRACE(L"%ls\n", e->toString().data());
    e->destroy();
    __refuse(400, L"Request text is not UTF-8\n");
  }
}

void HttpServletContextEx::__decodeRequest(size_t maxContentLength, size_t maxParameterCount) {
  // What the body may still carry after the query string; (size_t)-1: any number.
  size_t maxBodyParameters = maxParameterCount != 0 ? maxParameterCount : (size_t)-1;
  if (const char* query = __context->pszQueryString) {
    const char* queryEnd = query + std::strlen(query);
    if (maxParameterCount != 0) {
      size_t count = HttpQueryStringDecoder::count(query, queryEnd);
      if (count > maxParameterCount) {
        __refuse(413, kTooManyParameters);
        return;
      }
      // With a limit of 2000 and a query string of 1990 parameters, the body may still carry 10.
      maxBodyParameters = maxParameterCount - count;
    }
    HttpQueryStringDecoder::decode(query, queryEnd, queryParams);
  }
  // Cookies are decoded for every method; only POST goes on to the body.
  HttpCookieDecoder::decode(getHttpHeader("Cookie"), cookies);
  if (__context->nMethodNo != ZRN_HTTP_METHOD_POST)
    return;
  // Added for every POST, including one whose body is skipped below.
  addHeader(HttpHeader(L"Cache-Control", L"no-cache"));
  size_t length = __context->nContentLength;
  // An empty body, or one over the limit, is skipped without a refusal, so formParams stays empty.
  if (length == 0 || (maxContentLength != 0 && maxContentLength < length))
    return;
  const char* type = __context->pszContentType;
  if (type && *type && HttpQueryStringDecoder::isValidType(type)) {
    __readUrlEncoded(maxBodyParameters);
  } else if (type && *type && HttpFormDataDecoder::isValidType(type)) {
    HttpFormDataDecoder decoder(4096);
    HttpInputStream input(this);
    // The decoder pulls the body through this context's reads and stops taking parts beyond
    // maxBodyParameters.
    decoder.decode(input, type, length, formParams, formFiles, maxBodyParameters);
    switch (decoder.refusal()) {
    case HttpFormDataDecoder::TooManyParts: __refuse(413, kTooManyParameters); break;
    case HttpFormDataDecoder::HeaderTooLarge: __refuse(413, L"Part header too large\n"); break;
    case HttpFormDataDecoder::MalformedHeader: __refuse(400, L"Malformed part header\n"); break;
    case HttpFormDataDecoder::BadBoundary: __refuse(400, L"Invalid form boundary\n"); break;
    // A form read only in part is never handed on as a shorter one.
    case HttpFormDataDecoder::Incomplete: __refuse(400, L"Incomplete form data\n"); break;
    case HttpFormDataDecoder::NotRefused: break;
    }
    String warnings = decoder.warnings();
    if (!warnings.isEmpty()) {
      ZRN_TRACE(L"form-data decoding warnings\n");
      ZRN_TRACE(L"%ls\n", warnings.data());
    }
  } else {
    // Any other type leaves the body unread.
    ZRN_TRACE(L"Unknown Content-Type[%ls]\n", contentType().data());
  }
}

HttpServletEx::HttpServletEx()
    : __maxContentLength(kDefaultMaxContentLength), __maxParameterCount(kDefaultMaxParameterCount)
#ifdef ZRN_DEBUG
      ,
      __debugInfo(true)
#endif
{
}

void HttpServletEx::onInitialize() { HttpServlet::onInitialize(); }

String HttpServletEx::__uploadDir(const _ZRN_HTTP_SERVLET_CONTEXT* context) const {
  // Without a configured folder, uploads go to temp/ beside the script when that folder exists,
  // else beside the script: "/srv/app/run.cgi" gives "/srv/app/temp/" or the script's folder.
  if (__tempDir && *__tempDir)
    return String(__tempDir);
  String script = context->pszScriptFilename ? UTF8Decoder::decode(ByteString(context->pszScriptFilename)) : String();
  String dir = script.isEmpty() ? String(L"./") : Files::dirname(script);
  String temp = (dir.endsWith(L"/") ? dir : dir + L"/") + L"temp/";
  return Files::exists(temp) ? temp : dir;
}

bool HttpServletEx::__answerRefused(HttpServletContextEx& ctx) {
  if (ctx.__refusedStatus == 0)
    return false;
  // The refusal text goes through the writer, so __sendResponse sends it like any other response.
  ctx.setStatusCode(ctx.__refusedStatus);
  ctx.setContentType(L"text/plain", L"UTF-8");
  ctx.writer() << ctx.__refusedText;
  return true;
}

void HttpServletEx::__sendResponse(HttpServletContextEx& ctx) {
  StringWriter& text = ctx.writer();
  // An empty writer sends no body and no Content-Length, only the header block.
  if (text.size() != 0) {
    // 16 is the length in characters of the closing tags appended to an HTML response.
    if (ctx.resContentType().compareNoCase(L"text/html", 9) == 0)
      text.write(L"</body>\n</html>\n", 16);
    BytesOutputStream bytes(4096);
    UTF8Encoder encoder(false);
    OutputStreamWriter utf8(bytes, encoder);
    utf8.write(text.data(), text.size());
    utf8.flush();
    // Content-Length counts UTF-8 bytes, so "é" counts 2. It must be added before the write,
    // because the first write sends the header block.
    ctx.addHeader(HttpHeader(L"Content-Length", UInt64::toString((unsigned long long)bytes.size(), 10).data()));
    HttpOutputStream out(&ctx);
    out.write(bytes.data(), bytes.size());
  }
  // Sends the header block when no body was written; after a write it does nothing.
  ctx.flushHeader();
}

void HttpServletEx::onHttpService(const _ZRN_HTTP_SERVLET_CONTEXT* context) {
  String tempDir = __uploadDir(context);
#ifdef ZRN_DEBUG
  StringWriter trace(4096);
  Writer* previous = nullptr;
  // The previous report writer is put back on both the normal and the exception path.
  if (__debugInfo)
    previous = ZRNDebugSetThreadReport(Thread::self(), &trace);
  HttpServletContextEx ctx(__pSAPI, context, tempDir);
  try {
    ZRN_TRACE(L"initRequest __tempDir[% ls]\n", tempDir.data());
    ctx.initRequest(__maxContentLength, __maxParameterCount);
    ZRN_TRACE(L"onService __tempDir [%ls]\n", tempDir.data());
    if (!__answerRefused(ctx))
      onService(ctx);
  } catch (Exception*) {
    // On an exception the traces go to the previous writer and the exception is passed on; no
    // response is sent here.
    if (previous && trace.size() != 0) {
      try {
        trace.flushTo(*previous);
      } catch (Exception* e) {
        e->destroy();
      }
    }
    if (__debugInfo)
      ZRNDebugSetThreadReport(Thread::self(), previous);
    throw;
  }
  if (__debugInfo) {
    // Restored first, so traces from here on go to the previous writer.
    ZRNDebugSetThreadReport(Thread::self(), previous);
    if (previous && trace.size() != 0)
      trace.writeTo(*previous);
    // Matches any content type starting with "text", such as text/plain and text/html.
    if (ctx.resContentType().compareNoCase(L"text", 4) == 0 && trace.size() != 0) {
      StringWriter& out = ctx.writer();
      out << L"\n<hr>\n<div style=\"color: black; background-color: white;\">\n<h3>ZRN Runtime Debugging "
             L"Information</h3>\n<pre style=\"font-size:10pt;\">\n";
      // The traces carry request data: in an HTML page they are shown as text, never as markup.
      if (ctx.resContentType().compareNoCase(L"text/html", 9) == 0) {
        out << String::escape(trace.data(), trace.size(), String::EscapeHtml);
        // Escaping leaves the traces in place, so they are cleared by hand; flushTo on the other
        // path moves them.
        trace.reset();
      } else {
        trace.flushTo(out);
      }
      out << L"</pre>\n</div>\n";
    }
  }
  // The debug block is already in the writer, so Content-Length includes it.
  __sendResponse(ctx);
#else
  HttpServletContextEx ctx(__pSAPI, context, tempDir);
  ctx.initRequest(__maxContentLength, __maxParameterCount);
  if (!__answerRefused(ctx))
    onService(ctx);
  __sendResponse(ctx);
#endif
}

} // namespace ZRN_NS
