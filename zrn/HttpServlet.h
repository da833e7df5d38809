// Base of the servlet a module hands to its host: the three static entry points copy the host's
// configuration, route the calling thread's debug output to the host's report (and the module's
// dump file), call the servlet's operations and turn an escaping Exception* into a report.
#pragma once
#include "zrn/HttpServerApi.h"
#include "zrn/Writer.h"

namespace ZRN_NS {

class ZRN_EXPORT HttpServlet : public Object {
public:
  ~HttpServlet() override;

  // Once, before any request.
  static bool __initialize(HttpServlet* servlet, const _ZRN_HTTP_SERVLET_CONFIG* config, void* hReport);
  // True when the servlet handled the request without an exception.
  static bool __httpService(HttpServlet* servlet, const _ZRN_HTTP_SERVLET_CONTEXT* context, void* hReport);
  // Once, after the last request.
  static bool __cleanup(HttpServlet* servlet, void* hReport);

  // The module's INI file: basename as given, or the module's name with ".ini"; in the configuration
  // directory when it is there, else beside the module.
  String getIniFileName(const wchar_t* basename) const;

protected:
  HttpServlet();
  virtual void onInitialize();
  virtual void onCleanup();
  virtual void onHttpService(const _ZRN_HTTP_SERVLET_CONTEXT* context) = 0;

  // Copies of the host's configuration; the texts and the table stay the host's.
  const wchar_t* __moduleName;
  const wchar_t* __configDir;
  const wchar_t* __tempDir;
  const _ZRN_HTTP_SERVER_API* __pSAPI;
};

// Writes report text to the host's report function, after the dump file when there is one.
class ZRN_EXPORT ReportErrorWriter : public Writer {
public:
  typedef void (*ReportFunction)(void* hReport, const void* text, size_t count);

  ReportErrorWriter(ReportFunction report, void* hReport, Writer* dump);
  // A failing dump file never stops the host's report.
  Writer& write(const wchar_t* text, size_t count) override;

private:
  ReportFunction __report;
  void* __hReport;
  Writer* __dump;
};

} // namespace ZRN_NS
