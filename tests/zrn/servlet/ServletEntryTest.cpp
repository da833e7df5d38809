// The entry points and the request context driven in-process through a function table of the
// test's own, where the host program cannot show a case (a throwing dump file, a host that
// delivers part of the body, the exact header block).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/zrn/servlet/FormTestSupport.h"
#include "tests/zrn/thread/LibraryUp.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/HttpHeader.h"
#include "zrn/HttpServlet.h"
#include "zrn/HttpServletContext.h"
#include "zrn/StringWriter.h"

using namespace ZRN_NS;
using namespace zrn_test;

namespace {

::testing::Environment* const kLibrary = ::testing::AddGlobalTestEnvironment(new LibraryUp);

// The host side of one request.
struct Host {
    // Every report call's text, joined in call order.
    std::wstring report;
    std::vector<std::wstring> reportCalls;  // the text of each report call
    std::string sent;           // header blocks and body, in order
    // Each read takes the first entry, capped by the buffer length, and removes it; once the list
    // is empty, every read delivers 0 bytes.
    std::vector<size_t> reads;  // bytes delivered by each read; then 0
    bool failReads = false, failWrites = false;
    // Empty means that every header lookup finds nothing.
    std::string headerValue;    // the value of every request header
    int headerCalls = 0;
};
// The callbacks ignore their context argument and reach the running test's Host through this
// pointer, which SetUp sets and TearDown clears.
Host* host = nullptr;

// Returns 1 after appending exactly *len bytes, and 0 to signal a failed write.
int writeClient(void*, const void* data, size_t* len) {
    if (host->failWrites) return 0;
    host->sent.append((const char*)data, *len);
    return 1;
}
// Delivers n bytes of 'r' and reports the count through *len; a failed read returns 0.
int readFromClient(void*, void* buffer, size_t* len) {
    if (host->failReads) return 0;
    size_t n = host->reads.empty() ? 0 : std::min(*len, host->reads.front());
    if (!host->reads.empty()) host->reads.erase(host->reads.begin());
    memset(buffer, 'r', n);
    *len = n;
    return 1;
}
// The status goes in brackets ahead of the header text, so h.sent shows status, headers and body
// in the order they were sent.
int sendHeader(void*, uint32_t status, const char* header, size_t len) {
    host->sent += "[" + std::to_string(status) + "]" + std::string(header, len);
    return 1;
}
// Uses a size-probe protocol. For a buffer that is too small it returns 0 and sets *len to the
// value's size plus its NUL, and the caller asks again. On success *len excludes the NUL.
int getRequestHeader(void*, const char* name, char* buffer, size_t* len) {
    host->headerCalls++;
    if (!name || host->headerValue.empty()) {
        *len = 0;
        return 0;
    }
    if (*len < host->headerValue.size() + 1) {
        *len = host->headerValue.size() + 1;
        return 0;
    }
    memcpy(buffer, host->headerValue.c_str(), host->headerValue.size() + 1);
    *len = host->headerValue.size();
    return 1;
}
// count is in wide characters, and each call is also kept on its own so a test can check that a
// line arrived whole.
void report(void*, const void* text, size_t count) {
    host->report.append((const wchar_t*)text, count);
    host->reportCalls.emplace_back((const wchar_t*)text, count);
}

// The same lookup function fills both header slots of the table.
const _ZRN_HTTP_SERVER_API kApi = {nullptr, writeClient, readFromClient, sendHeader, getRequestHeader, getRequestHeader, report};

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override { host = &h; }
    void TearDown() override { host = nullptr; }
    // The configuration of a module of that name in the folder.
    _ZRN_HTTP_SERVLET_CONFIG moduleIn(const ScratchFolder& dir, const wchar_t* name) {
        // Kept as a member so the pointer in the returned config stays valid after this returns.
        modulePath = S(dir.path).data() + std::wstring(L"/") + name;
        return {modulePath.c_str(), nullptr, nullptr, &kApi};
    }
    std::wstring modulePath;
    Host h;
    // Tests later change the script-data and script-file fields of this request in place.
    _ZRN_HTTP_SERVLET_CONTEXT request{nullptr, nullptr, "10.0.0.1", 4000, 1, "GET", "/", nullptr, nullptr, 0, "/s", nullptr, 0};
};

class Servlet : public HttpServlet {
public:
    // quiet does nothing, fail throws an IOException, and leak keeps an allocation alive.
    enum Mode { quiet, fail, leak };
    Mode initMode = quiet, serviceMode = quiet;

protected:
    void onInitialize() override {
        if (initMode == fail) throw ZRN_APP_NEW IOException(String(L"init"), String(L"refused"));
    }
    void onHttpService(const _ZRN_HTTP_SERVLET_CONTEXT*) override {
        // Allocated with ZRN_APP_NEW so the debug build's per-thread leak check can see it; in
        // leak mode it is never deleted.
        StringWriter* w = ZRN_APP_NEW StringWriter(16);
        if (serviceMode != leak) delete w;
        // The nested cause means the report must carry both the outer "svc" text and the inner
        // "inner" cause.
        if (serviceMode == fail) throw ZRN_APP_NEW IOException(String(L"svc"), ZRN_APP_NEW IOException(String(L"inner"), String(L"cause")));
    }
};

TEST_F(EntryTest, InitialiseFailureIsReportedAndClosesTheDumpFile) {
    ScratchFolder dir;
    std::wstring module = S(dir.path).data() + std::wstring(L"/shop.so");
    _ZRN_HTTP_SERVLET_CONFIG config{module.c_str(), nullptr, nullptr, &kApi};
    Servlet s;
    s.initMode = Servlet::fail;
    // A throwing onInitialize makes __initialize return false, and the error text is sent through
    // the report callback.
    EXPECT_FALSE(HttpServlet::__initialize(&s, &config, nullptr));
    EXPECT_NE(h.report.find(L": \"init\" refused\n"), std::wstring::npos) << h.report;
#ifdef ZRN_DEBUG
    // The dump file got the same text and is closed: a later initialisation appends to it.
    std::string dump = readFile(dir.path + "/shop.dump.txt");
    EXPECT_NE(dump.find("\"init\" refused\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("begin __initialize [" + dir.path + "/shop.so]"), std::string::npos);
    s.initMode = Servlet::quiet;
    EXPECT_TRUE(HttpServlet::__initialize(&s, &config, nullptr));
    EXPECT_TRUE(HttpServlet::__cleanup(&s, nullptr));
    std::string again = readFile(dir.path + "/shop.dump.txt");
    // rfind at position 0 checks that the new file starts with the old text, so the second run
    // appended to the file instead of truncating it.
    EXPECT_EQ(again.rfind(dump, 0), 0u);
    EXPECT_NE(again.find("end __cleanup"), std::string::npos);
#else
    // Outside debug builds no dump file is written at all.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/shop.dump.txt"));
#endif
}

#ifdef ZRN_DEBUG
// The dump file is its owner's alone, as uploaded files are; a link in its place is not written
// through: the module starts without a dump file and the link's target stays as it was.
TEST_F(EntryTest, DumpFileIsTheOwnersAndNeverALink) {
    ScratchFolder dir;
    _ZRN_HTTP_SERVLET_CONFIG config = moduleIn(dir, L"shop.so");
    Servlet s;
    ASSERT_TRUE(HttpServlet::__initialize(&s, &config, nullptr));
    EXPECT_TRUE(HttpServlet::__cleanup(&s, nullptr));
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/shop.dump.txt").c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string target = dir.path + "/target";
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(unlink((dir.path + "/shop.dump.txt").c_str()), 0);
    // The dump file is replaced by a symlink to target; initialisation must still succeed and
    // leave target unchanged.
    ASSERT_EQ(symlink(target.c_str(), (dir.path + "/shop.dump.txt").c_str()), 0);
    StringWriter trace;
    ZRNDebugSetGlobalReport(&trace);
    EXPECT_TRUE(HttpServlet::__initialize(&s, &config, nullptr));
    EXPECT_TRUE(HttpServlet::__cleanup(&s, nullptr));
    ZRNDebugSetGlobalReport(nullptr);
    EXPECT_NE(w(trace.toString()).find(L"Warning! dump file create fail."), std::wstring::npos) << w(trace.toString());
    EXPECT_EQ(readFile(target), "keep\n");
}
#endif

TEST_F(EntryTest, ServiceExceptionsAndLeaks) {
    ScratchFolder dir;
    _ZRN_HTTP_SERVLET_CONFIG config = moduleIn(dir, L"m.so");
    Servlet s;
    ASSERT_TRUE(HttpServlet::__initialize(&s, &config, nullptr));
    // Cleared after initialisation, so only the service call's text is checked.
    h.report.clear();
    EXPECT_TRUE(HttpServlet::__httpService(&s, &request, nullptr));
    EXPECT_EQ(h.report.find(L"Thread memory leak!"), std::wstring::npos) << h.report;

    s.serviceMode = Servlet::fail;
    h.report.clear();
    h.reportCalls.clear();
    EXPECT_FALSE(HttpServlet::__httpService(&s, &request, nullptr));
    // The position of the first occurrence is kept so the debug check below can look for a second
    // one after it.
    size_t first = h.report.find(L"\"svc\"\n");
    ASSERT_NE(first, std::wstring::npos) << h.report;
    EXPECT_NE(h.report.find(L"\"inner\" cause"), std::wstring::npos);
    // The report line comes in one call with its line end, so that the lines of requests served at
    // once cannot run together.
    const std::wstring last = L"\"inner\" cause\n";
    bool whole = false;
    // whole becomes true only when a single call holds the "svc" line and also ends with the inner
    // cause line.
    for (const std::wstring& call : h.reportCalls)
        whole = whole || (call.find(L"\"svc\"\n") != std::wstring::npos && call.size() >= last.size() &&
                          call.compare(call.size() - last.size(), last.size(), last) == 0);
    EXPECT_TRUE(whole) << h.report;
#ifdef ZRN_DEBUG
    // Once in the trace line, once as the report.
    EXPECT_NE(h.report.find(L"catch __httpService"), std::wstring::npos);
    EXPECT_NE(h.report.find(L"\"svc\"\n", first + 1), std::wstring::npos);
#endif

#ifdef ZRN_DEBUG
    s.serviceMode = Servlet::leak;
    h.report.clear();
    EXPECT_TRUE(HttpServlet::__httpService(&s, &request, nullptr));
    EXPECT_NE(h.report.find(L"Thread memory leak!"), std::wstring::npos) << h.report;
    // The leak report names the source file where the allocation was made.
    EXPECT_NE(h.report.find(L"ServletEntryTest.cpp"), std::wstring::npos);
#endif
    EXPECT_TRUE(HttpServlet::__cleanup(&s, nullptr));
}

TEST_F(EntryTest, IniFileLookup) {
    ScratchFolder conf;
    std::filesystem::create_directory(conf.path + "/with");
    std::ofstream(conf.path + "/with/shop.ini") << "[x]\n";
    // with ends in a slash and holds shop.ini; without names a folder that does not exist.
    std::wstring with = S(conf.path + "/with/").data(), without = S(conf.path + "/none").data();
    struct Case {
        const wchar_t* module;
        const wchar_t* configDir;
        const wchar_t* basename;
        std::wstring expected;
    } cases[] = {
        {L"/srv/shop.so", nullptr, nullptr, L"/srv/shop.ini"},
        {L"/srv/shop.so", without.c_str(), nullptr, L"/srv/shop.ini"},
        {L"/srv/shop.so", with.c_str(), nullptr, with + L"shop.ini"},
        {L"/srv/shop.so", with.c_str(), L"site.cfg", L"/srv/site.cfg"},
        {L"/srv/a.b/shop", nullptr, nullptr, L"/srv/a.b/shop.ini"},
        {L"shop.v2.so", nullptr, nullptr, L"./shop.v2.ini"},
    };
    // The .ini is looked for in configDir only when it exists there, and otherwise next to the
    // module. A given basename is always placed next to the module. Only the last extension of the
    // file name is replaced, so "/srv/a.b/shop" gains ".ini", and a bare module name gets "./".
    for (const Case& c : cases) {
        _ZRN_HTTP_SERVLET_CONFIG config{c.module, c.configDir, nullptr, &kApi};
        Servlet s;
        ASSERT_TRUE(HttpServlet::__initialize(&s, &config, nullptr));
        EXPECT_EQ(w(s.getIniFileName(c.basename)), c.expected) << c.module;
        HttpServlet::__cleanup(&s, nullptr);
    }
}

TEST_F(EntryTest, ReportWriterPutsTheDumpFirstAndSurvivesItsFailure) {
    struct Failing : public Writer {
        Writer& write(const wchar_t*, size_t) override { throw ZRN_APP_NEW IOException(String(L"dump"), String(L"full")); }
    } failing;
    // The dump writer throws, yet the text still reaches the report callback and no exception
    // leaves write.
    ReportErrorWriter broken(report, nullptr, &failing);
    broken.write(L"abc", 3);
    EXPECT_EQ(h.report, L"abc");
    StringWriter dump(16);
    ReportErrorWriter both(report, nullptr, &dump);
    both << L"de";
    EXPECT_EQ(w(dump.toString()), L"de");
    EXPECT_EQ(h.report, L"abcde");
}

// Whether the call throws an IOException; its text goes to text.
template <class F> bool ioFails(F f, String& text) {
    // The exception arrives as a pointer; its text is copied before destroy frees it.
    try {
        f();
    } catch (IOException* e) {
        text = e->toString();
        e->destroy();
        return true;
    }
    return false;
}

// Takes over the base constructors so a test can build a context straight from kApi and a request.
class Context : public HttpServletContext {
public:
    using HttpServletContext::HttpServletContext;
};

TEST_F(EntryTest, HeaderBlockAndBody) {
    {
        Context ctx(&kApi, &request);
        ctx.flushHeader();
        // The second flush sends nothing: the block goes out once, here as status 200 with an
        // empty header list and its closing blank line.
        ctx.flushHeader();
        EXPECT_EQ(h.sent, "[200]\r\n");
    }
    h.sent.clear();
    {
        Context ctx(&kApi, &request);
        ctx.setContentType(L"text/plain", nullptr);
        ctx.addHeader(HttpHeader(L"Cache-Control", L"a"));
        ctx.addHeader(HttpHeader(L"Cache-Control", L"b"));
        ctx.setStatusCode(404);
        EXPECT_EQ(w(ctx.resContentType()), L"text/html");
        // A header named content-type, in any case, becomes the single Content-Type line, and its
        // value is sent as UTF-8.
        ctx.addHeader(HttpHeader(L"content-TYPE", L"text/x-\u00e9"));
        ctx.write("body", 4);
        // Sent after the first write, when the header block is already out, so it never appears.
        ctx.addHeader(HttpHeader(L"Late", L"never"));
        ctx.write("!", 1);
        // Both Cache-Control lines are kept in order, and the status 404 set before the first
        // write is the one sent.
        EXPECT_EQ(h.sent, "[404]Cache-Control: a\r\nCache-Control: b\r\nContent-Type: text/x-\xc3\xa9\r\n\r\nbody!");
    }
    Context ctx(&kApi, &request);
    ctx.setContentType(L"text/html", L"UTF-8");
    // The charset is appended as a "; charset=" parameter.
    EXPECT_EQ(w(ctx.resContentType()), L"text/html; charset=UTF-8");
    EXPECT_EQ(w(ctx.remoteAddr()), L"10.0.0.1");
    EXPECT_EQ(w(ctx.queryString()), L"");
    EXPECT_EQ(ctx.remotePort(), 4000u);
}

// No text of a request can become a header line of its own: names are tokens, values hold no CR,
// LF or NUL, wherever the header is made or handed to the context.
TEST_F(EntryTest, HeaderTextThatWouldSplitTheAnswerIsRefused) {
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
    } refused[] = {
        {L"Location", L"/home\r\nSet-Cookie: admin=1"}, {L"Location", L"/home\nX: 1"}, {L"Location", L"/home\rX: 1"},
        {L"Bad Name", L"1"}, {L"X:Y", L"1"}, {L"X-\u00e9", L"1"}, {L"(x)", L"1"},
    };
    // CR, LF or CR LF in a value, and names with a blank, colon, non-ASCII letter or parentheses,
    // all make the HttpHeader constructor throw a ParseException.
    for (const Case& c : refused) {
        bool thrown = false;
        try {
            HttpHeader header(c.name, c.value);
        } catch (ParseException* e) {
            thrown = true;
            e->destroy();
        }
        EXPECT_TRUE(thrown) << std::wstring(c.name);
    }
    bool thrown = false;
    try {
        // A cookie value with CR LF is refused the same way.
        HttpSetCookie cookie(L"sid", L"a\r\nX: 1", 0, nullptr, nullptr, false);
    } catch (ParseException* e) {
        thrown = true;
        e->destroy();
    }
    EXPECT_TRUE(thrown);

    // A header whose texts a subclass set itself, and a content type, are checked by the context.
    struct Forged : HttpHeader {
        // Sets the protected fields directly, skipping the constructor's checks, so only the
        // context's own check can refuse the header.
        Forged(const String& name, const String& value) {
            __name = name;
            __content = value;
        }
    };
    Context ctx(&kApi, &request);
    auto refusedBy = [](auto call) {
        try {
            call();
        } catch (ParseException* e) {
            e->destroy();
            return true;
        }
        return false;
    };
    // The explicit length of 3 keeps the embedded NUL in the value.
    EXPECT_TRUE(refusedBy([&] { ctx.addHeader(Forged(L"X", String(L"a\0b", 3))); }));
    EXPECT_TRUE(refusedBy([&] { ctx.addHeader(Forged(L"X\nY", L"1")); }));
    EXPECT_TRUE(refusedBy([&] { ctx.addHeader(Forged(L"", L"1")); }));
    EXPECT_TRUE(refusedBy([&] { ctx.setContentType(L"text/html\r\nSet-Cookie: a=1", nullptr); }));
    EXPECT_TRUE(refusedBy([&] { ctx.setContentType(L"text/html", L"UTF-8\r\nX: 1"); }));
    // A tab inside a value is allowed and is sent unchanged.
    ctx.addHeader(HttpHeader(L"Location", L"/home?a=1\tb"));
    ctx.flushHeader();
    EXPECT_EQ(h.sent, "[200]Location: /home?a=1\tb\r\n\r\n");
}

// Without text from the host, the script file is read when the servlet asks for it.
TEST_F(EntryTest, ScriptDataFromTheHostOrTheFile) {
    ScratchFolder dir;
    std::string file = dir.path + "/page.txt";
    Context fromHost(&kApi, &request);
    // fromHost was built before these fields were set, yet it returns them, so the request is read
    // when scriptData is called.
    request.pszScriptData = L"given";
    request.nScriptDataLength = 5;
    EXPECT_EQ(w(fromHost.scriptData()), L"given");
    request.pszScriptData = nullptr;
    request.nScriptDataLength = 0;
    request.pszScriptFilename = file.c_str();
    struct Case {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"caf\xc3\xa9\n", L"caf\u00e9\n"},
        {"", L""},
        {"bad \xff", L""},                       // not UTF-8
        {std::string((1 << 20) + 1, 'a'), L""},  // over 1 MiB
    };
    // The file is decoded as UTF-8. An empty, invalid or over-1 MiB file gives an empty text.
    for (const Case& c : cases) {
        writeFile(file, c.bytes);
        Context ctx(&kApi, &request);
        EXPECT_EQ(w(ctx.scriptData()), c.text) << c.bytes.substr(0, 20);
    }
    // Exactly 1 MiB is accepted, so the limit is inclusive.
    writeFile(file, std::string(1 << 20, 'a'));
    EXPECT_EQ(Context(&kApi, &request).scriptData().length(), (size_t)1 << 20);
    // A folder, or a file that does not exist, gives an empty text.
    for (std::string other : {dir.path, dir.path + "/absent"}) {
        request.pszScriptFilename = other.c_str();
        EXPECT_EQ(w(Context(&kApi, &request).scriptData()), L"") << other;
    }
}

TEST_F(EntryTest, ReadsWritesAndLookups) {
    Context ctx(&kApi, &request);
    h.reads = {60};
    HttpInputStream in(&ctx);
    char buf[100];
    // One read returns the 60 bytes the host offered, not the 100 that were asked for.
    EXPECT_EQ(in.read(buf, 100), 60u);

    h.headerValue = std::string(300, 'v') + "\xe9";
    h.headerCalls = 0;
    // The 301-byte value needs 302 bytes with its NUL, so there are two host calls: the first
    // reports the size and the second fills the buffer. Byte 0xE9 becomes U+00E9, one character
    // per byte.
    String value = ctx.getHttpHeader(L"X-Long");
    EXPECT_EQ(value.length(), 301u);
    EXPECT_EQ(value[300], L'\u00e9');
    EXPECT_EQ(h.headerCalls, 2);
    h.headerValue.clear();
    EXPECT_TRUE(ctx.getHttpHeader("X-None").isEmpty());

    h.failReads = true;
    h.failWrites = true;
    String text;
    // A failed host read or write throws an IOException naming the remote address; the read and
    // write texts differ in case.
    EXPECT_TRUE(ioFails([&] { ctx.read(buf, 10); }, text));
    EXPECT_EQ(w(text), L"\"10.0.0.1\" HTTP Connection error");
    EXPECT_TRUE(ioFails([&] { ctx.write("x", 1); }, text));
    EXPECT_EQ(w(text), L"\"10.0.0.1\" http connection error");
}

}  // namespace
