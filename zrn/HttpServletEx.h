// The request pipeline most servlets derive from: the query string, cookies and body are decoded
// into the request's context, the subclass's onService writes its response text, and the text goes
// out as one UTF-8 body with its Content-Length.
#pragma once
#include "zrn/HttpFormDataStore.h"
#include "zrn/HttpServlet.h"
#include "zrn/HttpServletContext.h"
#include "zrn/ListedHashMap.h"
#include "zrn/StringWriter.h"

namespace ZRN_NS {

class HttpServletEx;

class ZRN_EXPORT HttpServletContextEx : public HttpServletContext {
public:
  ListedStringToStringMap cookies;
  ListedStringToStringArrayMap queryParams;
  // Body fields, URL-encoded or multipart.
  ListedStringToStringArrayMap formParams;
  // Uploaded files, deleted with the context at the end of the request.
  StoredHttpFormData formFiles;

  // The response text.
  StringWriter& writer() { return __writer; }

protected:
  HttpServletContextEx(const _ZRN_HTTP_SERVER_API* pSAPI, const _ZRN_HTTP_SERVLET_CONTEXT* context,
                       const String& tempDir);
  ~HttpServletContextEx() override;
  // Decodes the request; a body longer than maxContentLength (when not 0) is not read. More than
  // maxParameterCount (when not 0) query and body parameters together are not decoded at all.
  void initRequest(size_t maxContentLength, size_t maxParameterCount = 0);

private:
  void __decodeRequest(size_t maxContentLength, size_t maxParameterCount);
  void __readUrlEncoded(size_t maxParameters);

  // The request is answered with the status and the text instead of the service (the first
  // refusal holds).
  void __refuse(unsigned status, const wchar_t* text);

  StringWriter __writer;
  // 0 while the request is not refused.
  unsigned __refusedStatus;
  const wchar_t* __refusedText;
  friend class HttpServletEx;
};

class ZRN_EXPORT HttpServletEx : public HttpServlet {
public:
  HttpServletEx();

protected:
  void onInitialize() override;
  virtual void onService(HttpServletContextEx& context) = 0;

  // Largest request body that is decoded (a subclass may raise it); 0: no limit.
  size_t __maxContentLength;
  static constexpr size_t kDefaultMaxContentLength = 16 << 20;
  // Most parameters a request may carry, query string and body together (a subclass may change
  // it); 0: no limit. Beyond it the request is answered 413 before any is decoded.
  size_t __maxParameterCount;
  static constexpr size_t kDefaultMaxParameterCount = 2000;
#ifdef ZRN_DEBUG
  // Collect the request's traces and show them below text responses.
  bool __debugInfo;
#endif

private:
  void onHttpService(const _ZRN_HTTP_SERVLET_CONTEXT* context) override;
  String __uploadDir(const _ZRN_HTTP_SERVLET_CONTEXT* context) const;
  void __sendResponse(HttpServletContextEx& ctx);
  // Answers a refused request: 413 when its body could not be held, carried too many parameters or
  // a part header too long, 400 when its text was not UTF-8 or a part header held a control
  // character; true when it did.
  bool __answerRefused(HttpServletContextEx& ctx);
};

} // namespace ZRN_NS
