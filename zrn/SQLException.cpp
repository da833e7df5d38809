// Builds the text and codes of an SQLException from the error a driver left on an SQL::Connection,
// from a cause exception, or from a failed field conversion. getServerMessage composes the text:
// for eServerError, the server title and the server's UTF-8 message; otherwise the interface text
// for the code plus any UTF-8 detail. takeCodes copies the state, native code and failure kind,
// for eServerError only. Each constructor stores its final text in __message, which toString
// returns.
#define ZRN_SOURCE_FILE "zrn/SQLException"
#include "zrn/SQLException.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/SQLField.h"
#include "zrn/SQLInterface.h"
#include "zrn/SQLQuery.h"
#include "zrn/StringBuilder.h"

#include <cstring>


namespace ZRN_NS {

namespace {

// "name(typeName" - the common head of the field texts.
String fieldHead(SQLField* field) {
    return field->name() + L"(" + field->dataTypeName();
}

}  // namespace

// Decoding failures are caught and dropped, so building the message never throws a
// CharsetConvertException.
String SQLException::getServerMessage(SQL::Connection* conn) {
    StringBuilder sb(256);
#ifdef ZRN_DEBUG
    if (conn->errorFileName() != NULL)
        sb.format(L"%ls:%d: ", conn->errorFileName(), conn->errorLine());
#endif
    if (conn->errorCode() == SQL::eServerError) {
        sb += conn->serverTitle() != NULL ? conn->serverTitle() : L"";
        sb += L": ";
        char buf[1024];
        size_t len = sizeof(buf);
        bool appended = false;
        // len goes in as the buffer size and comes back as the message length. The fallback text
        // is added only when the call fails or reports zero bytes.
        if (conn->getErrorMessage(buf, &len) && len > 0) {
            try {
                sb += UTF8Decoder::decode(buf, len);
            } catch (CharsetConvertException* e) {
                ZRN_TRACE(L"Warning!! getServerMessage [%ls]\n", e->toString().data());
                e->destroy();
            }
            appended = true;
        }
        if (!appended)
            sb += L"The Server Error Message is unavailable!!";
    } else {
        sb += L"ZRN: ";
        wchar_t small[256];
        size_t len = 256;
        if (SQL::getErrorMessage(small, &len, conn->errorCode())) {
            sb.append(small, len);
        } else {
            // After the first call fails, the len it left sizes a second buffer of spaces, which
            // the driver fills directly.
            String big(L' ', len);
            SQL::getErrorMessage(const_cast<wchar_t*>(big.data()), &len, conn->errorCode());
            sb.append(big.data(), len);
        }
        // An empty detail adds nothing, not even the separating space.
        if (conn->errorDetail()[0] != '\0') {
            try {
                sb += L" ";
                sb += UTF8Decoder::decode(conn->errorDetail(), strlen(conn->errorDetail()));
            } catch (CharsetConvertException* e) {
                e->destroy();
            }
        }
    }
    return sb.toString();
}

void SQLException::takeCodes(SQL::Connection* conn) {
    if (conn->errorCode() != SQL::eServerError)
        return;
    // Each byte of the state is widened to one wchar_t unchanged, so a five-byte state gives five
    // characters.
    for (const char* c = conn->errorState(); *c; ++c)
        __sqlState = __sqlState + (wchar_t)(unsigned char)*c;
    __nativeError = conn->errorNative();
    __failureKind = conn->errorKind();
}

SQLException::SQLException(SQLConnection* _conn, Exception* cause) : Exception(cause) {
    ZRN_ASSERT(_conn && _conn->handle());
    // With a cause, the cause's text replaces the server message and no codes are taken, so
    // sqlState stays empty and nativeError stays 0.
    __message = cause != NULL ? cause->toString() : getServerMessage(_conn->handle());
    if (cause == NULL)
        takeCodes(_conn->handle());
}

SQLException::SQLException(SQLConnection* _conn, const String& text) : Exception(NULL) {
    ZRN_ASSERT(_conn && _conn->handle());
    __message = getServerMessage(_conn->handle()) + L": " + text;
    takeCodes(_conn->handle());
}

SQLException::SQLException(SQLQuery* _query, Exception* cause) : Exception(cause) {
    ZRN_ASSERT(_query && _query->handle()->connection());
    __message = cause != NULL ? cause->toString() : getServerMessage(_query->handle()->connection());
    if (cause == NULL)
        takeCodes(_query->handle()->connection());
}

SQLException::SQLException(SQLQuery* _query, const String& text) : Exception(NULL) {
    ZRN_ASSERT(_query && _query->handle()->connection());
    __message = getServerMessage(_query->handle()->connection()) + L": " + text;
    takeCodes(_query->handle()->connection());
}

SQLException::SQLException(SQLField* _field, Exception* cause) : Exception(cause) {
    ZRN_ASSERT(_field && _field->handle()->connection());
    // The column is appended as ": name(type,serverType)". Unlike the connection and query forms,
    // no codes are taken here, even without a cause.
    __message = (cause != NULL ? cause->toString() : getServerMessage(_field->handle()->connection())) + L": " + fieldHead(_field) + L"," +
                _field->serverDataTypeName() + L")";
}

// Conversion failures never consult the connection: the text names the column, its type and the
// access method.
SQLException::SQLException(SQLField* field, const wchar_t* access, Exception* cause) : Exception(cause) {
    __message = String(L"SQLData access type error: ") + fieldHead(field) + L"), access: " + access;
}

SQLException::SQLException(SQLField* field, const wchar_t* access, AsErrorCode code) : Exception(NULL) {
    // Only the two AsErrorCode values have a suffix. Any other value trips the assertion and
    // leaves the suffix empty.
    const wchar_t* what = L"";
    if (code == eConvertImpossible)
        what = L": Data convert impossible";
    else if (code == eConvertOutOfRange)
        what = L": Numeric convert out of range";
    else
        ZRN_ASSERT(false);
    __message = String(L"SQLData access type error: ") + fieldHead(field) + L"), access: " + access + what;
}

SQLException::~SQLException() {}

String SQLException::toString() const {
    return __message;
}

}  // namespace ZRN_NS
