// The calls on numbers.
#include "platform/oci/OciInternal.h"

#include <cstring>

using namespace ociStandIn;

extern "C" {

// ---- numbers ----

sword OCINumberFromInt(OCIError* err, const void* inum, uword inum_length, uword inum_s_flag, OCINumber* number) {
    if (!inum || !number)
        return OCI_INVALID_HANDLE;
    Value v;
    sword rc = inputValue(err, inum_s_flag == OCI_NUMBER_SIGNED ? SQLT_INT : SQLT_UIN, inum, inum_length, v);
    if (rc != OCI_SUCCESS)
        return rc;
    Decimal d;
    valueDecimal(v, d);
    encodeNumber(d, number->OCINumberPart);
    return OCI_SUCCESS;
}

// The length alone picks the width, tested in the order float, double, long double, so where long
// double has the size of double the double branch reads it.
sword OCINumberFromReal(OCIError* err, const void* rnum, uword rnum_length, OCINumber* number) {
    if (!rnum || !number)
        return OCI_INVALID_HANDLE;
    double r;
    if (rnum_length == sizeof(float)) {
        float f;
        memcpy(&f, rnum, sizeof f);
        r = f;
    } else if (rnum_length == sizeof(double)) {
        memcpy(&r, rnum, sizeof r);
    } else if (rnum_length == sizeof(long double)) {
        long double l;
        memcpy(&l, rnum, sizeof l);
        r = (double)l;
        // A long double is refused with ORA-01426 when narrowing it to double changes its value,
        // whether from range or extra precision.
        if ((long double)r != l)
            return fail(err, 1426, "numeric overflow");
    } else {
        // Any other length is refused with ORA-22053.
        return fail(err, 22053, "overflow error");
    }
    Decimal d;
    // Either step failing, for instance a non-finite double, gives ORA-01426.
    if (!Decimal::fromDouble(r, d) || !encodeNumber(d, number->OCINumberPart))
        return fail(err, 1426, "numeric overflow");
    return OCI_SUCCESS;
}

sword OCINumberFromText(OCIError* err, const OraText* str, ub4 str_length, const OraText*, ub4, const OraText*, ub4,
                        OCINumber* number) {
    if (!number)
        return OCI_INVALID_HANDLE;
    Decimal d;
    // The format and language arguments are not read; a null text and an unparsable one both give
    // ORA-01722.
    if (!str || !parseNumber((const char*)str, str_length, d))
        return fail(err, 1722, "invalid number");
    if (!encodeNumber(d, number->OCINumberPart))
        return fail(err, 1426, "numeric overflow");
    return OCI_SUCCESS;
}

sword OCINumberToInt(OCIError* err, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl) {
    if (!number || !rsl)
        return OCI_INVALID_HANDLE;
    Decimal d;
    // Bytes that do not decode as a number give ORA-22060 before any conversion is tried.
    if (!decodeNumber(number->OCINumberPart, d))
        return fail(err, 22060, "argument [1] is an invalid or uninitialized number");
    // A fraction is refused rather than truncated: 2.5 gives ORA-01455, while 2 goes on.
    if (!d.isInteger())
        return fail(err, 1455, "converting column overflows integer datatype");
    Value v;
    // The integer travels as its decimal text, so outputFixed writes it at width rsl_length as a
    // signed or unsigned integer by the flag.
    v.kind = SQLITE_TEXT;
    v.s = d.toText();
    ub2 len;
    return outputFixed(err, rsl_flag == OCI_NUMBER_SIGNED ? SQLT_INT : SQLT_UIN, v, rsl, (sb4)rsl_length, &len, nullptr);
}

sword OCINumberToReal(OCIError* err, const OCINumber* number, uword rsl_length, void* rsl) {
    if (!number || !rsl)
        return OCI_INVALID_HANDLE;
    Decimal d;
    double r;
    if (!decodeNumber(number->OCINumberPart, d))
        return fail(err, 22060, "argument [1] is an invalid or uninitialized number");
    if (!d.toDouble(r))
        return fail(err, 1426, "numeric overflow");
    if (rsl_length == sizeof(float)) {
        // The largest finite float; anything beyond it is refused instead of becoming infinity.
        if (std::fabs(r) > 3.4028234663852886e38)
            return fail(err, 1426, "numeric overflow");
        float f = (float)r;
        memcpy(rsl, &f, sizeof f);
    } else if (rsl_length == sizeof(double)) {
        memcpy(rsl, &r, sizeof r);
    } else if (rsl_length == sizeof(long double)) {
        // The long double is read from the decimal text rather than widened from r, so digits a
        // double cannot hold are kept.
        std::string text = d.toText();
        long double l = 0;
        std::from_chars(text.data(), text.data() + text.size(), l);  // in no locale
        memcpy(rsl, &l, sizeof l);
    } else {
        return fail(err, 22053, "overflow error");
    }
    return OCI_SUCCESS;
}

// The number as the format TM writes it, with a zero before the point; other formats are not read.
sword OCINumberToText(OCIError* err, const OCINumber* number, const OraText*, ub4, const OraText*, ub4, ub4* buf_size,
                      OraText* buf) {
    if (!number || !buf_size)
        return OCI_INVALID_HANDLE;
    Decimal d;
    if (!decodeNumber(number->OCINumberPart, d))
        return fail(err, 22060, "argument [1] is an invalid or uninitialized number");
    std::string s = minimumText(d, true);
    // A null or short buffer still learns the length it needs: "-0.5" sets *buf_size to 4 and
    // fails with ORA-22065, so the caller can retry.
    if (!buf || s.size() > *buf_size) {
        *buf_size = (ub4)s.size();
        return fail(err, 22065, "number to text translation for the given format causes overflow");
    }
    memcpy(buf, s.data(), s.size());
    *buf_size = (ub4)s.size();
    return OCI_SUCCESS;
}

}  // extern "C"
