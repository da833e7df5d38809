// UTF-8 conversion in the C style, and integer-to-text conversion into caller storage.
#pragma once

#include <cstddef>

#include "zrn/Config.h"
#include "zrn/String.h"

namespace ZRN_NS {

// Decodes len UTF-8 bytes ((size_t)-1: up to the NUL). Throws CharsetConvertException* on bad bytes.
ZRN_EXPORT String __mbstostr(const char* mbs, size_t len);
// As __mbstostr, but returns (size_t)-1 and leaves out unchanged on bad bytes; else out.length().
ZRN_EXPORT size_t __mbstostr_nt(const char* mbs, size_t len, String& out);
// mbs NULL: the UTF-8 length of s. Otherwise encodes into size bytes at mbs, adds a NUL when it fits,
// and returns the bytes written without the NUL. (size_t)-1 on failure.
ZRN_EXPORT size_t __strtombs_nt(const String& s, char* mbs, size_t size);

// Integer to text in radix 2..32 (digits 0-9a-v); the buffer must hold 64 digits, a sign and the NUL.
// Only radix 10 writes a sign; the other radixes write the bits as an unsigned number.
ZRN_EXPORT char* __int32toa(int n, char* buf, unsigned radix);
ZRN_EXPORT char* __uint32toa(unsigned n, char* buf, unsigned radix);
ZRN_EXPORT char* __int64toa(long long n, char* buf, unsigned radix);
ZRN_EXPORT char* __uint64toa(unsigned long long n, char* buf, unsigned radix);
ZRN_EXPORT wchar_t* __int32tow(int n, wchar_t* buf, unsigned radix);
ZRN_EXPORT wchar_t* __uint32tow(unsigned n, wchar_t* buf, unsigned radix);
ZRN_EXPORT wchar_t* __int64tow(long long n, wchar_t* buf, unsigned radix);
ZRN_EXPORT wchar_t* __uint64tow(unsigned long long n, wchar_t* buf, unsigned radix);

}  // namespace ZRN_NS
