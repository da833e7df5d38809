#define ZRN_SOURCE_FILE "zrn/SQLConnection"
#include "zrn/SQLConnection.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/LibMain.h"
#include "zrn/SQLDriver.h"
#include "zrn/SQLException.h"
#include "zrn/SQLInterface.h"
#include "zrn/StringBuilder.h"

#include <cwctype>


namespace ZRN_NS {

namespace {

const wchar_t MASK[] = L"***";

// Whether the key between begin and end, trimmed and without regard to case, names a secret. A
// URI parameter may also be SQLite's "hexkey".
bool isSecretKey(const wchar_t* begin, const wchar_t* end, bool uriParameter = false) {
    while (begin < end && iswspace(*begin))
        begin++;
    while (end > begin && iswspace(end[-1]))
        end--;
    static const wchar_t* const secrets[] = {L"PASSWORD", L"PWD", L"KEY", L"REKEY", L"HEXKEY"};
    String key(begin, end - begin);
    for (size_t i = 0; i < (uriParameter ? 5u : 4u); i++) {
        if (key.compareNoCase(secrets[i], (size_t)-1) == 0)
            return true;
    }
    return false;
}

// End of the value starting at p: the next ';', except that a value opening with '{' runs to its
// closing '}' ("}}" stands for one brace inside) and may hold ';'.
const wchar_t* valueEnd(const wchar_t* p, const wchar_t* end) {
    const wchar_t* q = p;
    while (q < end && iswspace(*q))
        q++;
    if (q < end && *q == L'{') {
        for (q++; q < end; q++) {
            if (*q == L'}') {
                if (q + 1 < end && q[1] == L'}') {
                    q++;
                    continue;
                }
                q++;
                break;
            }
        }
    }
    while (q < end && *q != L';')
        q++;
    return q;
}

// A "file:" URI (SQLite's form, with or without "//") starting a value at p.
bool isFileUri(const wchar_t* s, const wchar_t* p, const wchar_t* end) {
    if (end - p < 5 || String::compareNoCase(p, L"file:", 5) != 0)
        return false;
    return p == s || p[-1] == L'=' || p[-1] == L';' || p[-1] == L'{' || iswspace(p[-1]);
}

// Masks the password of every "scheme://user:password@host" part and the secret parameters of
// the query of those URIs and of "file:" URIs ("?password=...", "&key=...").
String maskUriPasswords(const String& text) {
    const wchar_t* s = text.data();
    const wchar_t* end = s + text.length();
    StringBuilder out(text.length() + 8);
    const wchar_t* copied = s;
    auto mask = [&](const wchar_t* from, const wchar_t* to) {
        out.append(copied, from - copied);
        out += MASK;
        copied = to;
    };
    for (const wchar_t* p = s; p < end; p++) {
        // rest: the path, query and fragment of the URI found at p.
        const wchar_t* rest;
        if (isFileUri(s, p, end)) {
            rest = p + 5;
        } else if (p + 3 <= end && p[0] == L':' && p[1] == L'/' && p[2] == L'/') {
            const wchar_t* authority = p + 3;
            rest = authority;
            while (rest < end && *rest != L'/' && *rest != L'?' && *rest != L'#' && *rest != L';' &&
                   !iswspace(*rest))
                rest++;
            const wchar_t* at = NULL;
            for (const wchar_t* q = authority; q < rest; q++) {
                if (*q == L'@')
                    at = q;
            }
            const wchar_t* colon = authority;
            while (at != NULL && colon < at && *colon != L':')
                colon++;
            if (at != NULL && colon < at)
                mask(colon + 1, at);
        } else {
            continue;
        }
        const wchar_t* uriEnd = rest;
        while (uriEnd < end && *uriEnd != L';' && !iswspace(*uriEnd))
            uriEnd++;
        const wchar_t* query = rest;
        while (query < uriEnd && *query != L'?' && *query != L'#')
            query++;
        if (query < uriEnd && *query == L'?') {
            for (const wchar_t* param = query + 1; param < uriEnd;) {
                const wchar_t* paramEnd = param;
                while (paramEnd < uriEnd && *paramEnd != L'&' && *paramEnd != L'#')
                    paramEnd++;
                const wchar_t* eq = param;
                while (eq < paramEnd && *eq != L'=')
                    eq++;
                if (eq < paramEnd && isSecretKey(param, eq, true))
                    mask(eq + 1, paramEnd);
                if (paramEnd == uriEnd || *paramEnd == L'#')
                    break;
                param = paramEnd + 1;
            }
        }
        p = uriEnd - 1;
    }
    out.append(copied, end - copied);
    return out.toString();
}

ByteString encode(SQLConnection* conn, const String& text) {
    try {
        return UTF8Encoder::encode(text);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(conn, e);
    }
}

}  // namespace

String SQLConnection::maskConnStr(const String& connStr) {
    const wchar_t* s = connStr.data();
    const wchar_t* end = s + connStr.length();
    StringBuilder out(connStr.length() + 8);
    const wchar_t* p = s;
    while (p < end) {
        const wchar_t* eq = p;
        while (eq < end && *eq != L'=' && *eq != L';')
            eq++;
        if (eq == end || *eq == L';') {
            // An entry without a value.
            const wchar_t* next = eq < end ? eq + 1 : end;
            out.append(p, next - p);
            p = next;
            continue;
        }
        const wchar_t* ve = valueEnd(eq + 1, end);
        if (isSecretKey(p, eq)) {
            out.append(p, eq + 1 - p);
            out += MASK;
        } else {
            out.append(p, ve - p);
        }
        if (ve < end)
            out += L';';
        p = ve < end ? ve + 1 : end;
    }
    return maskUriPasswords(out.toString());
}

String SQLConnection::driverName(const String& connStr) {
    const size_t at = connStr.search(L"DRIVER *=", true);
    if (at == (size_t)-1)
        return String();
    String taken = connStr.substring(L"DRIVER *= *[^;]+", true);
    if (taken.isEmpty())
        taken = connStr.substring(at);
    if (taken.isEmpty())
        return String();
    if (taken.contains(L'{'))
        return String(L"ZRNODBC");
    return taken.substring(taken.indexOf(L'=', 0) + 1).trim();
}

SQLConnection::SQLConnection(const String& _driverName) : __handle(NULL), __driver(NULL), __connected(false) {
    ZRN_ASSERT(!_driverName.isEmpty());
    // The connection is made under the pool lock, so the driver is counted before anyone can close it.
    SQLDriver* driver = NULL;
    SQL::Connection* _connHandle = SQLDriver::connectDriver(_driverName, &driver);
    ZRN_ASSERT(_connHandle != NULL);
    __handle = _connHandle;
    __driver = driver;
}

SQLConnection::SQLConnection(SQLDriver* _driver) : __handle(NULL), __driver(NULL), __connected(false) {
    ZRN_ASSERT(_driver != __null);
    initialize(_driver);
}

void SQLConnection::initialize(SQLDriver* driver) {
    __handle = NULL;
    __driver = NULL;
    __connected = false;
    SQL::Connection* _connHandle = driver->createConnection();
    ZRN_ASSERT(_connHandle != NULL);
    __handle = _connHandle;
    __driver = driver;
}

SQLConnection::~SQLConnection() {
    if (__handle == NULL)
        return;
    ZRN_ASSERT(__handle->refCount() == 0);
    if (__connected) {
        try {
            close();
        } catch (Exception* e) {
            ZRN_TRACE(L"Warning! %ls\n", e->toString().data());
            e->destroy();
        }
    }
    __driver->destroyConnection(__handle);
}

void SQLConnection::open(const String& connStr) {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected == false);
    ByteString bytes = encode(this, connStr);
    if (!__handle->open(bytes.data(), bytes.length()))
        throw ZRN_NEW SQLException(this, maskConnStr(connStr));
    __connected = true;
}

void SQLConnection::close() {
    ZRN_ASSERT(__handle != NULL);
    if (!__connected)
        return;
    if (inTransaction())
        rollbackTrans();
    if (!__handle->close())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
    __connected = false;
}

void SQLConnection::execute(const String& sql) {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected);
    ByteString bytes = encode(this, sql);
    if (!__handle->execute(bytes.data(), bytes.length()))
        throw ZRN_NEW SQLException(this, sql);
}

void SQLConnection::startTrans() {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected);
    if (!__handle->startTrans())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

void SQLConnection::commitTrans() {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected);
    if (!__handle->commitTrans())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

void SQLConnection::rollbackTrans() {
    ZRN_ASSERT(__handle != NULL);
    ZRN_ASSERT(__connected);
    if (!__handle->rollbackTrans())
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
}

bool SQLConnection::inTransaction() const {
    return __connected && __handle->inState(SQL::Connection::stateInTransaction);
}

bool SQLConnection::canTransact() const {
    ZRN_ASSERT(__connected);
    return __handle->canTransact();
}

String SQLConnection::getServerInfo() {
    ZRN_ASSERT(__connected);
    char buf[1024];
    size_t len = sizeof(buf);
    if (!__handle->getServerInfo(buf, &len))
        throw ZRN_NEW SQLException(this, (Exception*)NULL);
    try {
        return UTF8Decoder::decode(buf, len);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(this, e);
    }
}

}  // namespace ZRN_NS
