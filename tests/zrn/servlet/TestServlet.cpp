// The servlet module the host tests load: each path shows one part of the framework.
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/Files.h"
#include "zrn/HttpHeader.h"
#include "zrn/HttpServletEx.h"
#include "zrn/MD5.h"
#include "zrn/Numeric.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using namespace ZRN_NS;

namespace {

// Writes one line per key as kind:key=values, with the values joined by a bar, so key a with
// values 1 and 2 under kind q comes out as q:a=1|2.
void list(StringWriter& out, const wchar_t* kind, const ListedStringToStringArrayMap& map) {
    for (auto it = map.begin(); it != map.end(); ++it) {
        out << kind << L":" << (*it).key << L"=";
        for (size_t i = 0; i < (*it).value.size(); ++i) out << (i ? L"|" : L"") << (*it).value[i];
        out << L"\n";
    }
}

class TestServlet : public HttpServletEx {
public:
    // TEST_SERVLET_MAX_BODY: a body limit in bytes, or "default" for the framework's own.
    TestServlet() {
        // When the variable is unset, the limit is 4 << 20 = 4194304 bytes. The value "default"
        // keeps whatever the base class set. Any other text goes through strtoull, so text with no
        // leading digits gives 0.
        const char* limit = getenv("TEST_SERVLET_MAX_BODY");
        if (!limit)
            __maxContentLength = 4 << 20;
        else if (strcmp(limit, "default") != 0)
            __maxContentLength = (size_t)strtoull(limit, nullptr, 10);
    }

protected:
    void onService(HttpServletContextEx& ctx) override {
        String path = ctx.path();
        // out is the context's text writer; the /binary and /bytes branches write with ctx.write
        // and leave it unused.
        StringWriter& out = ctx.writer();
        if (path == L"/echo") {
            ctx.setContentType(L"text/plain", L"UTF-8");
            // Prints the method both as text and as the framework's number for it.
            out << L"method=" << ctx.method() << L" " << ctx.methodNo() << L"\n";
            out << L"query=" << ctx.queryString() << L"\n";
            list(out, L"q", ctx.queryParams);
            for (auto it = ctx.cookies.begin(); it != ctx.cookies.end(); ++it)
                out << L"cookie:" << (*it).key << L"=" << (*it).value << L"\n";
            list(out, L"form", ctx.formParams);
            // Each formFiles entry groups the uploads of one field name. Every upload gets one
            // line with the field name, file name, type, size, MD5::final of its bytes and the
            // directory of its temporary file.
            for (size_t i = 0; i < ctx.formFiles.size(); ++i) {
                StoredHttpFormData::FileInfoArray& files = ctx.formFiles[i];
                for (size_t j = 0; j < files.size(); ++j) {
                    const StoredHttpFormData::FileInfo& f = files[j];
                    ByteString bytes = Files::readBytes(f.tempPath, f.fileSize);
                    out << L"file:" << files.name() << L":" << f.filename << L":" << f.contentType << L":"
                        << (unsigned long long)f.fileSize << L":" << MD5::final(bytes) << L":"
                        << Files::dirname(f.tempPath) << L"\n";
                    struct stat st;
                    // stat takes a narrow path, so the wide path is encoded as UTF-8 first. When
                    // stat fails, no mode line is written. Otherwise only the permission bits
                    // (mask 0777) are printed, in octal, such as 600.
                    ByteString sys = UTF8Encoder::encode(f.tempPath);
                    if (stat(sys.data(), &st) == 0) out << L"mode:" << String::format(L"%o", st.st_mode & 0777) << L"\n";
                }
            }
        } else if (path == L"/html") {
            ctx.setContentType(L"text/html", L"UTF-8");
            // Holds one character below U+0100 and one beyond U+FFFF, so the reply shows how wide
            // text becomes UTF-8.
            out << L"<html><body><p>caf\u00e9 \U0001F600</p>\n";
        } else if (path == L"/headers") {
            // Adds the same header name twice, then a content-type header after setContentType,
            // then a cookie, so the response shows how repeated and overlapping headers come out.
            ctx.addHeader(HttpHeader(L"Cache-Control", L"private"));
            ctx.addHeader(HttpHeader(L"Cache-Control", L"no-store"));
            ctx.setContentType(L"text/plain", nullptr);
            ctx.addHeader(HttpHeader(L"content-type", L"application/x-test"));
            ctx.addHeader(HttpSetCookie(L"sid", L"abc", 0, L"/", nullptr, false));
            out << L"ok";
        } else if (path == L"/missing") {
            ctx.setContentType(L"text/plain", nullptr);
            ctx.setStatusCode(404);
            // A body is still written with the 404 status.
            out << L"<p>gone</p>";
        } else if (path == L"/binary") {
            ctx.setContentType(L"image/png", nullptr);
            static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0xff};
            // Raw bytes, including a zero and 0xff, go through ctx.write and never pass the text
            // writer or its encoding.
            ctx.write(png, sizeof png);
        } else if (path == L"/throw") {
            throw ZRN_APP_NEW IOException(String(L"servlet"), String(L"failed on purpose"));
        } else if (path == L"/leak") {
            ctx.setContentType(L"text/plain", nullptr);
            ZRN_APP_NEW StringWriter(16);
            out << L"leaked";
        } else if (path == L"/header") {
            ctx.setContentType(L"text/plain", nullptr);
            // Reads headers both by name and as CGI variables. The cases cover narrow and wide
            // names, a name with underscores in place of hyphens, and a missing header printed
            // between brackets so an empty value shows.
            out << L"x-long=" << ctx.getHttpHeader(L"X-Long") << L"\n";
            out << L"cgi-method=" << ctx.getCgiVariable(L"REQUEST_METHOD") << L"\n";
            out << L"cgi-x-long=" << (unsigned long long)ctx.getCgiVariable("HTTP_X_LONG").length() << L"\n";
            out << L"cgi-x-rep=" << ctx.getCgiVariable(L"HTTP_X_REP") << L"\n";
            out << L"absent=[" << ctx.getHttpHeader(L"X-Absent") << L"]\n";
            out << L"remote=" << ctx.remoteAddr() << L"\n";
            out << L"host=" << ctx.getHttpHeader(L"Host") << L"\n";
            out << L"cgi-host=" << ctx.getCgiVariable(L"HTTP_HOST") << L"\n";
            out << L"xff=" << ctx.getHttpHeader(L"X-Forwarded-For") << L"\n";
            out << L"xff_=" << ctx.getHttpHeader(L"X_Forwarded_For") << L"\n";
            out << L"cgi-xff=" << ctx.getCgiVariable(L"HTTP_X_FORWARDED_FOR") << L"\n";
            out << L"authorization=" << ctx.getHttpHeader(L"Authorization") << L"\n";
            // Every variable as the host lists them, one a line.
            out << L"cgi-all:\n" << ctx.getCgiVariable((const wchar_t*)nullptr);
        } else if (path == L"/ini") {
            ctx.setContentType(L"text/plain", nullptr);
            // Calls getIniFileName with a null name and with a given file name.
            out << L"ini=" << getIniFileName(nullptr) << L"\n";
            out << L"cfg=" << getIniFileName(L"site.cfg") << L"\n";
        } else if (path == L"/redirect") {
            // As any module would: the target comes from the query string.
            ctx.setStatusCode(302);
            ctx.addHeader(HttpHeader(L"Location", ctx.queryParams[L"to"][0].data()));
        } else if (path == L"/content-type") {
            // The type is taken as given from the 'type' parameter, with no charset.
            ctx.setContentType(ctx.queryParams[L"type"][0].data(), nullptr);
            out << L"typed";
        } else if (path == L"/bytes") {
            // n bytes of 'x' written in pieces, without the text writer.
            size_t n = (size_t)std::stoull(UTF8Encoder::encode(ctx.queryParams[L"n"][0]).data());
            ctx.setContentType(L"application/octet-stream", nullptr);
            // Content-Length is set in advance from n. The parameter goes through UTF-8 and
            // std::stoull, which throws std::invalid_argument on text with no digits.
            ctx.addHeader(HttpHeader(L"Content-Length", std::to_wstring(n).c_str()));
            std::string piece(65536, 'x');
            // Writes 64 KiB pieces, with the last one cut to what remains. For n = 150000 that is
            // 65536, 65536 and 18928 bytes; n = 0 writes nothing.
            for (size_t sent = 0; sent < n; sent += piece.size()) ctx.write(piece.data(), std::min(piece.size(), n - sent));
        } else if (path == L"/script") {
            ctx.setContentType(L"text/plain", L"UTF-8");
            // The brackets make an empty scriptData visible.
            out << L"script=[" << ctx.scriptData() << L"]\n";
        } else if (path == L"/bad-alloc") {
            // Memory that runs out deep in a module.
            throw std::bad_alloc();
        } else if (path != L"/nothing") {
            // Unknown paths get a 404 with an empty body. /nothing falls through with the default
            // status and no body.
            ctx.setStatusCode(404);
        }
    }
};

// Created in ZRNServletInitialize and used by each service call. ZRNServletCleanup deletes it and
// resets it to null.
TestServlet* servlet = nullptr;
// The host's function table, taken from the config and kept for the /raw-block path, which writes
// to the connection directly.
const _ZRN_HTTP_SERVER_API* api = nullptr;

}  // namespace

// ZRN_INITIALIZE runs before the servlet is created. The servlet and the host's function table are
// both stored before HttpServlet::__initialize is called, and its result goes back to the host.
extern "C" ZRN_EXPORT bool ZRNServletInitialize(const _ZRN_HTTP_SERVLET_CONFIG* config, void* hReport) {
    ZRN_INITIALIZE();
    servlet = ZRN_APP_NEW TestServlet();
    api = config->pSAPI;
    return HttpServlet::__initialize(servlet, config, hReport);
}

extern "C" ZRN_EXPORT bool ZRNServletService(const _ZRN_HTTP_SERVLET_CONTEXT* context, void* hReport) {
    // A module that makes its own header block, without the framework's checks.
    if (strcmp(context->pszPath, "/raw-block") == 0) {
        // Blocks 0 to 4 each break header form in one way: a bare LF, a bare CR, a space in a
        // name, no closing blank line, and lines after the blank line. Block 5 is well formed.
        static const char* const blocks[] = {"X-A: 1\r\nX-B: 2\nSet-Cookie: admin=1\r\n\r\n", "X-A: 1\r\nX-B: 2\rSet-Cookie: admin=1\r\n\r\n",
                                              "X-A: 1\r\nBad Name: 2\r\n\r\n", "X-A: 1\r\n", "X-A: 1\r\n\r\nSet-Cookie: admin=1\r\n\r\n",
                                              "X-A: 1\r\n\r\n"};
        // The query's leading number picks a block modulo 6, and a missing query counts as 0. For
        // query 7s, atoi gives 7, 7 % 6 = 1, and the s also makes the status 1200.
        const char* block = blocks[atoi(context->pszQueryString ? context->pszQueryString : "0") % 6];
        uint32_t status = context->pszQueryString && strchr(context->pszQueryString, 's') ? 1200 : 200;
        // The header block and a four-byte body go straight to the host through its function
        // table, and HttpServlet::__httpService is never called for this path.
        api->pfnSendHeader(context->hConn, status, block, strlen(block));
        size_t n = 4;
        api->pfnWriteClient(context->hConn, "body", &n);
        return true;
    }
    return HttpServlet::__httpService(servlet, context, hReport);
}

extern "C" ZRN_EXPORT bool ZRNServletCleanup(void* hReport) {
    // The framework's cleanup runs while the servlet still exists. After that the servlet is
    // deleted, the pointer cleared and ZRN_CLEANUP run, and the host receives __cleanup's result.
    bool ok = HttpServlet::__cleanup(servlet, hReport);
    delete servlet;
    servlet = nullptr;
    ZRN_CLEANUP();
    return ok;
}
