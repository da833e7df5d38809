// An example servlet module for ZrnHttpHost: a page that greets the name given in the query string
// or a posted form, and a form to give one.
//
//   ZrnHttpHost lib/HelloServlet.so --port 8080      then open http://127.0.0.1:8080/?name=Ada
#include "zrn/HttpServletEx.h"

using namespace ZRN_NS;

namespace {

class HelloServlet : public HttpServletEx {
protected:
    void onService(HttpServletContextEx& ctx) override {
        String name = L"world";
        for (ListedStringToStringArrayMap* params : {&ctx.queryParams, &ctx.formParams}) {
            auto found = params->find(L"name");
            if (found != params->end() && (*found).value.size() != 0 && !(*found).value[0].isEmpty()) name = (*found).value[0];
        }
        // Text of the client's goes into the page as text, never as markup.
        String shown = String::escape(name.data(), name.length(), String::EscapeHtml);
        ctx.setContentType(L"text/html", L"UTF-8");
        ctx.writer() << L"<html><head><title>Hello</title></head><body>\n<h1>Hello, " << shown << L"!</h1>\n"
                     << L"<form method=\"post\" action=\"/\"><input name=\"name\" value=\"" << shown
                     << L"\"> <button>Greet</button></form>\n";
    }
};

HelloServlet* servlet = nullptr;

}  // namespace

extern "C" ZRN_EXPORT bool ZRNServletInitialize(const _ZRN_HTTP_SERVLET_CONFIG* config, void* hReport) {
    ZRN_INITIALIZE();
    servlet = ZRN_APP_NEW HelloServlet();
    return HttpServlet::__initialize(servlet, config, hReport);
}

extern "C" ZRN_EXPORT bool ZRNServletService(const _ZRN_HTTP_SERVLET_CONTEXT* context, void* hReport) {
    return HttpServlet::__httpService(servlet, context, hReport);
}

extern "C" ZRN_EXPORT bool ZRNServletCleanup(void* hReport) {
    bool ok = HttpServlet::__cleanup(servlet, hReport);
    delete servlet;
    servlet = nullptr;
    ZRN_CLEANUP();
    return ok;
}
