// The TLS client's security layer: credentials, a context that takes the server's bytes and gives the
// tokens to send, in the manner of a security support provider; OpenSSL with memory BIOs underneath.
#pragma once

#include <cstdint>
#include <string>

#include "zrn/String.h"

namespace ZRN_NS {

// Status codes of the layer (negative: failure).
enum : int32_t {
    SEC_E_OK = 0,
    SEC_I_CONTINUE_NEEDED = 0x00090312,
    SEC_I_CONTEXT_EXPIRED = 0x00090317,
    SEC_I_INCOMPLETE_CREDENTIALS = 0x00090320,
    SEC_E_INVALID_HANDLE = (int32_t)0x80090301,
    SEC_E_INTERNAL_ERROR = (int32_t)0x80090304,
    SEC_E_NO_CREDENTIALS = (int32_t)0x8009030E,
    SEC_E_INCOMPLETE_MESSAGE = (int32_t)0x80090318,
    SEC_E_WRONG_PRINCIPAL = (int32_t)0x80090322,
    SEC_E_UNTRUSTED_ROOT = (int32_t)0x80090325,
    SEC_E_ILLEGAL_MESSAGE = (int32_t)0x80090326,
    SEC_E_CERT_UNKNOWN = (int32_t)0x80090327,
    SEC_E_CERT_EXPIRED = (int32_t)0x80090328,
    SEC_E_DECRYPT_FAILURE = (int32_t)0x80090330,
    SEC_E_ALGORITHM_MISMATCH = (int32_t)0x80090331,
};

struct __TlsCredentials;
struct __TlsContext;

// Client credentials: the system's trusted roots, peer verification on, no client certificate.
int32_t __tlsAcquireCredentials(__TlsCredentials** cred);
int32_t __tlsFreeCredentials(__TlsCredentials* cred);

// One handshake step. *ctx NULL makes a new context for the target: a host name or a numeric address,
// which the server's certificate must match. in/inLen: the server's bytes held by the caller; after
// SEC_E_INCOMPLETE_MESSAGE the caller presents the same bytes again with more appended. token receives
// what to send. extra: bytes received past the handshake (kept by the context for the data path).
// extendedError: a failure that still produced a token (an alert) for the server.
int32_t __tlsInitializeContext(__TlsCredentials* cred, __TlsContext** ctx, const char* target, const char* in,
                               size_t inLen, std::string& token, size_t& extra, bool& extendedError);
int32_t __tlsDeleteContext(__TlsContext* ctx);

// The TLS library's reason for the last failure of the context, "" when it has none.
String __tlsFailureDetail(const __TlsContext* ctx);
bool __tlsPeerVerified(const __TlsContext* ctx);
String __tlsPeerCommonName(const __TlsContext* ctx);

// Data path. Encrypt: plain text in, records appended to out. Decrypt: received bytes fed with
// __tlsFeed, plain text out; SEC_E_INCOMPLETE_MESSAGE when a whole record is not there yet (from
// Encrypt: a renegotiation waits for the server's next messages), SEC_I_CONTEXT_EXPIRED when the
// server ended the session. *done: bytes taken or produced. Both may append records for the server
// to out (a key update's answer, a renegotiation's messages). One thread at a time per context.
int32_t __tlsEncrypt(__TlsContext* ctx, const void* buf, size_t n, size_t* done, std::string& out);
void __tlsFeed(__TlsContext* ctx, const char* in, size_t n);
int32_t __tlsDecrypt(__TlsContext* ctx, void* buf, size_t n, size_t* done, std::string& out);
// Counts the calls that moved the context on for a call of another thread: a handshake ended, or
// plain text kept for Decrypt. A call that leaves it alone would find nothing new.
uint64_t __tlsMoves(const __TlsContext* ctx);

// "<meaning> (ERROR=<code>)", or "::FormatMessage Fail!" for a status without a meaning.
String __GetStatusMessage(int32_t status);

}  // namespace ZRN_NS
