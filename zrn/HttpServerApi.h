// The binary contract between a host web server and a servlet module: the host's function table,
// the configuration record and the per-request record (64-bit layout, natural alignment), and the
// three functions a module exports for the host. Plain C records, shared by both sides.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Every function takes the request's hConn first; an int result is 0 for failure. Texts of
// pfnReport are wide characters (wchar_t, one code point each on this platform), not terminated.
typedef struct _ZRN_HTTP_SERVER_API {
  void* pReserved;
  // len: in, bytes to send; out, bytes the host took.
  int (*pfnWriteClient)(void* hConn, const void* data, size_t* len);
  // len: in, room in bytes; out, bytes read, 0 at the end of the body.
  int (*pfnReadFromClient)(void* hConn, void* buffer, size_t* len);
  // The header block ends with its empty line; the host writes the status line itself.
  int (*pfnSendHeader)(void* hConn, uint32_t status, const char* header, size_t len);
  // name NULL: all of them in one text. len: in, room; out, bytes of the value, or on failure the
  // room needed (0: no such name).
  int (*pfnGetRequestHeader)(void* hConn, const char* name, char* buffer, size_t* len);
  int (*pfnGetCgiVariable)(void* hConn, const char* name, char* buffer, size_t* len);
  void (*pfnReport)(void* hReport, const void* text, size_t count);
} ZRN_HTTP_SERVER_API;

typedef struct _ZRN_HTTP_SERVLET_CONFIG {
  const wchar_t* pszModuleName; // path of the module's file, with its extension
  const wchar_t* pszConfigDir;  // NULL or the directory searched first for the INI file
  const wchar_t* pszTempDir;    // NULL or the directory for uploaded files
  const _ZRN_HTTP_SERVER_API* pSAPI;
} ZRN_HTTP_SERVLET_CONFIG;

typedef struct _ZRN_HTTP_SERVLET_CONTEXT {
  void* pReserved;
  void* hConn;
  const char* pszRemoteAddr;
  uint32_t nRemotePort;
  uint32_t nMethodNo; // the host's numbering; 5 is POST
  const char* pszMethod;
  const char* pszPath;
  const char* pszQueryString; // still URL-encoded
  const char* pszContentType;
  size_t nContentLength;
  const char* pszScriptFilename;
  const wchar_t* pszScriptData;
  size_t nScriptDataLength;
} ZRN_HTTP_SERVLET_CONTEXT;

// The functions a servlet module exports, under these names.
typedef bool (*ZRN_SERVLET_INITIALIZE)(const _ZRN_HTTP_SERVLET_CONFIG* config, void* hReport);
typedef bool (*ZRN_SERVLET_SERVICE)(const _ZRN_HTTP_SERVLET_CONTEXT* context, void* hReport);
typedef bool (*ZRN_SERVLET_CLEANUP)(void* hReport);
#define ZRN_SERVLET_INITIALIZE_NAME "ZRNServletInitialize"
#define ZRN_SERVLET_SERVICE_NAME "ZRNServletService"
#define ZRN_SERVLET_CLEANUP_NAME "ZRNServletCleanup"
#define ZRN_HTTP_METHOD_POST 5u

} // extern "C"

static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit hosts");
static_assert(offsetof(_ZRN_HTTP_SERVER_API, pfnReport) == 48 && sizeof(_ZRN_HTTP_SERVER_API) == 56);
static_assert(offsetof(_ZRN_HTTP_SERVLET_CONFIG, pSAPI) == 24 && sizeof(_ZRN_HTTP_SERVLET_CONFIG) == 32);
static_assert(offsetof(_ZRN_HTTP_SERVLET_CONTEXT, nRemotePort) == 24 &&
              offsetof(_ZRN_HTTP_SERVLET_CONTEXT, nMethodNo) == 28 &&
              offsetof(_ZRN_HTTP_SERVLET_CONTEXT, nContentLength) == 64 &&
              offsetof(_ZRN_HTTP_SERVLET_CONTEXT, nScriptDataLength) == 88 &&
              sizeof(_ZRN_HTTP_SERVLET_CONTEXT) == 96);
