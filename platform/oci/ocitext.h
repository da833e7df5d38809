/* Character counts of CLOB values, shared by the stand-in client and the programs that read CLOBs
 * through it. The client counts CLOB amounts and offsets in characters of the database's form:
 * UTF-16 code units, so a character beyond U+FFFF counts two; the text itself travels as UTF-8. */
#ifndef ZRN_OCI_TEXT_H
#define ZRN_OCI_TEXT_H

#include <stddef.h>

/* The code units a UTF-8 character with this lead byte counts (0 for a continuation byte). */
static inline size_t ociUnitsOfLead(unsigned char lead) {
    if ((lead & 0xC0) == 0x80)
        return 0;
    return lead >= 0xF0 ? 2 : 1;
}

/* The code units of n bytes of UTF-8 text. */
static inline size_t ociTextUnits(const char* s, size_t n) {
    size_t units = 0;
    for (size_t i = 0; i < n; ++i)
        units += ociUnitsOfLead((unsigned char)s[i]);
    return units;
}

/* The length in bytes of the whole characters at the start of s (n bytes) that make at most
 * units code units in at most maxBytes bytes; *taken receives their code units. */
static inline size_t ociTextSpan(const char* s, size_t n, size_t units, size_t maxBytes, size_t* taken) {
    size_t i = 0, got = 0;
    while (i < n) {
        size_t len = 1;
        while (i + len < n && ((unsigned char)s[i + len] & 0xC0) == 0x80)
            ++len;
        size_t u = ociUnitsOfLead((unsigned char)s[i]);
        if (got + u > units || i + len > maxBytes)
            break;
        got += u;
        i += len;
    }
    *taken = got;
    return i;
}

#endif
