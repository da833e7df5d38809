#define ZRN_SOURCE_FILE "zrn/SSLSocket"
#include "zrn/__TlsLayer.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "zrn/DebugMemory.h"
#include "zrn/LibMain.h"
#include "zrn/MultiByte.h"
#include "zrn/StringBuilder.h"

namespace ZRN_NS {

struct __TlsCredentials {
    SSL_CTX* ctx;
};

struct __TlsContext {
    SSL* ssl;
    BIO* in;   // the server's bytes, read by OpenSSL
    BIO* out;  // records OpenSSL writes for the server
    size_t fed;  // leading bytes of the caller's input already written to `in`
    bool verified;
    String detail;
    std::string early;  // plain text a renegotiation read out of the way of Encrypt, for Decrypt
    uint64_t moves;     // handshakes ended and plain text kept for Decrypt so far
};

// The server asks for a client certificate: none is offered, so the answer is an empty certificate
// list and the handshake goes on; a server that requires one ends it with its own alert.
static int __noClientCertificate(SSL*, X509**, EVP_PKEY**) { return 0; }

int32_t __tlsAcquireCredentials(__TlsCredentials** cred) {
    *cred = NULL;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == NULL) return SEC_E_NO_CREDENTIALS;
    // The system's trusted roots (SSL_CERT_FILE / SSL_CERT_DIR may point elsewhere).
    if (SSL_CTX_set_default_verify_paths(ctx) != 1 || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        return SEC_E_NO_CREDENTIALS;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    SSL_CTX_set_client_cert_cb(ctx, __noClientCertificate);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    *cred = ZRN_NEW __TlsCredentials{ctx};
    return SEC_E_OK;
}

int32_t __tlsFreeCredentials(__TlsCredentials* cred) {
    if (cred == NULL) return SEC_E_INVALID_HANDLE;
    SSL_CTX_free(cred->ctx);
    ZRN_DELETE(cred);
    return SEC_E_OK;
}

static __TlsContext* __newContext(__TlsCredentials* cred, const char* target) {
    SSL* ssl = SSL_new(cred->ctx);
    if (ssl == NULL) return NULL;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (in == NULL || out == NULL) {
        BIO_free(in);
        BIO_free(out);
        SSL_free(ssl);
        return NULL;
    }
    // An empty memory BIO reports "retry", not end of file.
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    // The server's certificate must name the target: an address by its IP entries, a name by its
    // DNS entries (a name also goes to the server for it to choose its certificate).
    unsigned char ip[16];
    bool ok;
    if (inet_pton(AF_INET, target, ip) == 1 || inet_pton(AF_INET6, target, ip) == 1) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target) == 1;
    } else {
        ok = SSL_set1_host(ssl, target) == 1 && SSL_set_tlsext_host_name(ssl, target) == 1;
    }
    if (!ok) {
        SSL_free(ssl);
        return NULL;
    }
    return ZRN_NEW __TlsContext{ssl, in, out, 0, false, String(), std::string(), 0};
}

// Moves what OpenSSL wrote for the server to the end of token.
static void __drain(__TlsContext* c, std::string& token) {
    char buf[16384];
    int n;
    while ((n = BIO_read(c->out, buf, sizeof buf)) > 0) token.append(buf, (size_t)n);
}

static String __fromUtf8(const char* text) {
    String s;
    if (__mbstostr_nt(text, (size_t)-1, s) == (size_t)-1) s = String(L"?");
    return s;
}

// The status for a failure of OpenSSL, with its reason kept as the context's detail.
static int32_t __failure(__TlsContext* c) {
    int32_t status;
    long verify = SSL_get_verify_result(c->ssl);
    unsigned long err = ERR_peek_last_error();
    if (verify != X509_V_OK) {
        c->detail = __fromUtf8(X509_verify_cert_error_string(verify));
        switch (verify) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_EMAIL_MISMATCH:
            status = SEC_E_WRONG_PRINCIPAL;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            status = SEC_E_CERT_EXPIRED;
            break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            status = SEC_E_UNTRUSTED_ROOT;
            break;
        default:
            status = SEC_E_CERT_UNKNOWN;
            break;
        }
    } else if (err != 0) {
        char text[256];
        ERR_error_string_n(err, text, sizeof text);
        c->detail = __fromUtf8(text);
        int reason = ERR_GET_REASON(err);
        status = reason == SSL_R_NO_SHARED_CIPHER || reason == SSL_R_UNSUPPORTED_PROTOCOL ||
                         reason == SSL_R_NO_PROTOCOLS_AVAILABLE || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
                         reason == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE
                     ? SEC_E_ALGORITHM_MISMATCH
                     : SEC_E_ILLEGAL_MESSAGE;
    } else {
        c->detail = String();
        status = SEC_E_INTERNAL_ERROR;
    }
    ERR_clear_error();
    return status;
}

int32_t __tlsInitializeContext(__TlsCredentials* cred, __TlsContext** ctx, const char* target, const char* in,
                               size_t inLen, std::string& token, size_t& extra, bool& extendedError) {
    token.clear();
    extra = 0;
    extendedError = false;
    if (cred == NULL) return SEC_E_INVALID_HANDLE;
    if (*ctx == NULL) {
        *ctx = __newContext(cred, target);
        if (*ctx == NULL) {
            ERR_clear_error();
            return SEC_E_INTERNAL_ERROR;
        }
    }
    __TlsContext* c = *ctx;
    // Bytes presented again after an incomplete message were written already.
    if (inLen > c->fed) {
        if (BIO_write(c->in, in + c->fed, (int)(inLen - c->fed)) != (int)(inLen - c->fed)) return SEC_E_INTERNAL_ERROR;
    }
    c->fed = inLen;

    int r = SSL_do_handshake(c->ssl);
    __drain(c, token);
    if (r == 1) {
        c->fed = 0;
        c->verified = SSL_get_verify_result(c->ssl) == X509_V_OK;
        extra = (size_t)BIO_ctrl_pending(c->in);
        return SEC_E_OK;
    }
    switch (SSL_get_error(c->ssl, r)) {
    case SSL_ERROR_WANT_READ:
        // Something to send answers a whole message; nothing means the message is not complete yet.
        if (token.empty()) return SEC_E_INCOMPLETE_MESSAGE;
        c->fed = 0;
        return SEC_I_CONTINUE_NEEDED;
    case SSL_ERROR_WANT_X509_LOOKUP:
        c->fed = 0;
        return SEC_I_INCOMPLETE_CREDENTIALS;
    default:
        c->fed = 0;
        extendedError = !token.empty();
        return __failure(c);
    }
}

int32_t __tlsDeleteContext(__TlsContext* ctx) {
    if (ctx == NULL) return SEC_E_INVALID_HANDLE;
    SSL_free(ctx->ssl);  // frees both BIOs
    ZRN_DELETE(ctx);
    return SEC_E_OK;
}

String __tlsFailureDetail(const __TlsContext* ctx) { return ctx != NULL ? ctx->detail : String(); }

bool __tlsPeerVerified(const __TlsContext* ctx) { return ctx != NULL && ctx->verified; }

String __tlsPeerCommonName(const __TlsContext* ctx) {
    if (ctx == NULL) return String();
    X509* cert = SSL_get0_peer_certificate(ctx->ssl);
    if (cert == NULL) return String();
    X509_NAME* subject = X509_get_subject_name(cert);
    int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (i < 0) return String();
    unsigned char* utf8 = NULL;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    if (n < 0) return String();
    String name;
    if (__mbstostr_nt(reinterpret_cast<char*>(utf8), (size_t)n, name) == (size_t)-1) name = String();
    OPENSSL_free(utf8);
    return name;
}

// What a read that gave no data means for the caller, from OpenSSL's error code.
static int32_t __readStatus(__TlsContext* ctx, int error) {
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return SEC_E_INCOMPLETE_MESSAGE;
    case SSL_ERROR_ZERO_RETURN:
        return SEC_I_CONTEXT_EXPIRED;
    case SSL_ERROR_WANT_X509_LOOKUP:
        return SEC_I_INCOMPLETE_CREDENTIALS;
    default:
        return __failure(ctx);
    }
}


int32_t __tlsEncrypt(__TlsContext* ctx, const void* buf, size_t n, size_t* done, std::string& out) {
    *done = 0;
    if (n == 0) return SEC_E_OK;
    int r, error;
    for (;;) {
        if (!SSL_in_init(ctx->ssl)) {
            r = SSL_write(ctx->ssl, buf, (int)(n < INT_MAX ? n : INT_MAX));
            __drain(ctx, out);
            if (r > 0) {
                *done = (size_t)r;
                return SEC_E_OK;
            }
            error = SSL_get_error(ctx->ssl, r);
            break;
        }
        // A renegotiation goes on by reading, as only a read takes the server's data that may come
        // before its answer: that data is kept for Decrypt.
        char plain[16384];
        r = SSL_read(ctx->ssl, plain, sizeof plain);
        __drain(ctx, out);
        bool ended = !SSL_in_init(ctx->ssl);
        if (ended) ++ctx->moves;
        if (r <= 0) {
            error = SSL_get_error(ctx->ssl, r);
            // The read ended the handshake and no data follows it: the text goes now.
            if (ended && error == SSL_ERROR_WANT_READ) continue;
            break;
        }
        ctx->early.append(plain, (size_t)r);
        ++ctx->moves;
    }
    return __readStatus(ctx, error);
}

void __tlsFeed(__TlsContext* ctx, const char* in, size_t n) { BIO_write(ctx->in, in, (int)n); }

uint64_t __tlsMoves(const __TlsContext* ctx) { return ctx->moves; }

int32_t __tlsDecrypt(__TlsContext* ctx, void* buf, size_t n, size_t* done, std::string& out) {
    *done = 0;
    if (!ctx->early.empty()) {
        *done = n < ctx->early.size() ? n : ctx->early.size();
        std::memcpy(buf, ctx->early.data(), *done);
        ctx->early.erase(0, *done);
        return SEC_E_OK;
    }
    bool handshaking = SSL_in_init(ctx->ssl);
    int r = SSL_read(ctx->ssl, buf, (int)(n < INT_MAX ? n : INT_MAX));
    if (handshaking && !SSL_in_init(ctx->ssl)) ++ctx->moves;
    // Reading may answer the server (a key update), so its records go out too.
    __drain(ctx, out);
    if (r > 0) {
        *done = (size_t)r;
        return SEC_E_OK;
    }
    return __readStatus(ctx, SSL_get_error(ctx->ssl, r));
}

String __GetStatusMessage(int32_t status) {
    static const struct {
        int32_t status;
        const wchar_t* text;
    } texts[] = {
        {SEC_E_OK, L"The handshake is complete."},
        {SEC_I_CONTINUE_NEEDED, L"The handshake goes on: the token is sent and the server's next message read."},
        {SEC_I_CONTEXT_EXPIRED, L"The server has ended the TLS session."},
        {SEC_I_INCOMPLETE_CREDENTIALS, L"The server asks for a client certificate, and none is offered."},
        {SEC_E_INVALID_HANDLE, L"There is no TLS session or credential to use."},
        {SEC_E_INTERNAL_ERROR, L"The TLS layer failed."},
        {SEC_E_NO_CREDENTIALS, L"The TLS client credentials could not be made."},
        {SEC_E_INCOMPLETE_MESSAGE, L"The server's message is not complete yet."},
        {SEC_E_WRONG_PRINCIPAL, L"The server's certificate does not name the host that was asked for."},
        {SEC_E_UNTRUSTED_ROOT, L"The server's certificate was issued by an authority that is not trusted."},
        {SEC_E_ILLEGAL_MESSAGE, L"The server sent a message that is unexpected or badly formed."},
        {SEC_E_CERT_UNKNOWN, L"The server's certificate could not be verified."},
        {SEC_E_CERT_EXPIRED, L"The server's certificate has expired or is not valid yet."},
        {SEC_E_DECRYPT_FAILURE, L"Received data could not be decrypted."},
        {SEC_E_ALGORITHM_MISMATCH, L"Client and server have no protocol version or algorithm in common."},
    };
    for (const auto& t : texts) {
        if (t.status != status) continue;
        StringBuilder sb(32);
        sb += t.text;
        sb += String::format(L" (ERROR=%u)", (unsigned)status);
        return sb.toString();
    }
    return String(L"::FormatMessage Fail!");
}

}  // namespace ZRN_NS
