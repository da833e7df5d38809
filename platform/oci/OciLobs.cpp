// Large objects: where their values live and how writes reach the row, and the calls on them.
#include "platform/oci/OciInternal.h"
#include "platform/oci/ocitext.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace ociStandIn {

// ---- LOB helpers ----

std::string directoryPath(sqlite3* db, const std::string& name, bool& found) {
    found = false;
    sqlite3_stmt* st = nullptr;
    std::string path;
    if (sqlite3_prepare_v2(db, "SELECT PATH FROM \"OCI$DIRECTORIES\" WHERE NAME = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.data(), (int)name.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            found = true;
            const unsigned char* p = sqlite3_column_text(st, 0);
            path = p ? (const char*)p : "";
        }
    }
    sqlite3_finalize(st);
    return path;
}

bool countsCharacters(const OCILobLocator* lob) {
    return lob->sqlt == SQLT_CLOB || lob->sqlt == SQLT_CFILEE;
}

// The byte position of a 1-based character offset of a CLOB; *inside is set when the offset
// falls on the second code unit of a character beyond U+FFFF (its byte position is that
// character's end).
size_t bytePosition(const std::string& text, size_t offset, bool* inside) {
    size_t taken = 0;
    size_t at = ociTextSpan(text.data(), text.size(), offset - 1, text.size(), &taken);
    *inside = false;
    if (taken < offset - 1 && at < text.size()) {
        // Only half of the next character fits: the offset lies inside it.
        *inside = true;
        size_t len = 1;
        while (at + len < text.size() && ((unsigned char)text[at + len] & 0xC0) == 0x80)
            ++len;
        at += len;
    }
    return at;
}

sword persistLob(OCISvcCtx* svc, OCIError* err, OCILobLocator* lob) {
    sqlite3* db = svc->db();
    if (svc->readOnly)
        return fail(err, 1456, "may not perform insert/delete/update operation inside a READ ONLY transaction");
    sword rc = beginTransaction(svc, err);
    if (rc != OCI_SUCCESS)
        return rc;
    std::string sql = "UPDATE " + lob->table + " SET " + lob->column + " = ?1 WHERE ROWID = ?2";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &st, nullptr) != SQLITE_OK) {
        rc = failStore(err, db);
        sqlite3_finalize(st);
        return rc;
    }
    if (lob->sqlt == SQLT_CLOB)
        sqlite3_bind_text(st, 1, lob->data.data(), (int)lob->data.size(), SQLITE_TRANSIENT);
    else
        sqlite3_bind_blob(st, 1, lob->data.data(), (int)lob->data.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, lob->rowid);
    int r = sqlite3_step(st);
    rc = r == SQLITE_DONE ? OCI_SUCCESS : failStore(err, db);
    sqlite3_finalize(st);
    if (rc == OCI_SUCCESS)
        svc->dirty = true;
    return rc;
}

// Writes bytes at a 1-based offset: bytes of a BLOB; characters of a CLOB, whose new text replaces
// as many characters as it has. A gap after the end is filled with blanks or zero bytes. The
// amount written (bytes, or characters of a CLOB).
size_t applyWrite(OCILobLocator* lob, size_t offset, const std::string& bytes) {
    std::string& data = lob->data;
    if (!countsCharacters(lob)) {
        size_t start = offset - 1;
        if (data.size() < start + bytes.size())
            data.resize(start + bytes.size(), '\0');
        memcpy(&data[start], bytes.data(), bytes.size());
        return bytes.size();
    }
    size_t units = ociTextUnits(bytes.data(), bytes.size());
    size_t have = ociTextUnits(data.data(), data.size());
    if (have < offset - 1)
        data.append(offset - 1 - have, ' ');
    bool inside = false;
    size_t start = bytePosition(data, offset, &inside);
    size_t taken = 0;
    size_t end = start + ociTextSpan(data.data() + start, data.size() - start, units, SIZE_MAX, &taken);
    data.replace(start, end - start, bytes);
    return units;
}

OCISvcCtx* loggedOn(OCISvcCtx* svc, OCIError* err, sword& rc) {
    if (!as<OCISvcCtx>(svc, OCI_HTYPE_SVCCTX)) {
        rc = OCI_INVALID_HANDLE;
        return nullptr;
    }
    if (!svc->db()) {
        rc = fail(err, 3114, "not connected to ORACLE");
        return nullptr;
    }
    return svc;
}
sword handOut(Handle* h, void** out, void** usrmempp) {
    if (usrmempp)
        *usrmempp = nullptr;
    *out = h;
    return h ? OCI_SUCCESS : OCI_ERROR;
}

// Frees a handle or descriptor of the kind given; those a statement owns stay with it.
sword release(void* p, ub4 kind, bool statementOwned) {
    auto* h = static_cast<Handle*>(p);
    if (!h || h->magic != kMagic || h->kind != kind)
        return OCI_INVALID_HANDLE;
    if (!statementOwned)
        delete h;
    return OCI_SUCCESS;
}

}  // namespace ociStandIn

using namespace ociStandIn;

extern "C" {

// ---- large objects ----

sword OCILobCharSetForm(OCIEnv*, OCIError*, const OCILobLocator* locp, ub1* csfrm) {
    if (!locp || locp->magic != kMagic || !csfrm)
        return OCI_INVALID_HANDLE;
    *csfrm = locp->sqlt == SQLT_BLOB || locp->sqlt == SQLT_BFILEE ? 0 : locp->form;
    return OCI_SUCCESS;
}

sword OCILobFileOpen(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* filep, ub1 mode) {
    sword rc;
    if (!filep || filep->magic != kMagic || filep->kind != OCI_DTYPE_FILE)
        return OCI_INVALID_HANDLE;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    if (mode != OCI_FILE_READONLY)
        return fail(errhp, 22286, "insufficient privileges on file or directory to perform FILEOPEN operation");
    bool found;
    std::string dir = directoryPath(svchp->db(), filep->dir, found);
    if (!found || filep->file.empty() || filep->file.find('/') != std::string::npos || filep->file == ".." ||
        filep->file == ".")
        return fail(errhp, 22285, "non-existent directory or file for FILEOPEN operation");
    std::ifstream in(dir + "/" + filep->file, std::ios::binary);
    if (!in)
        return fail(errhp, 22288, "file or LOB operation FILEOPEN failed");
    std::ostringstream all;
    all << in.rdbuf();
    filep->data = all.str();
    filep->opened = true;
    return OCI_SUCCESS;
}

sword OCILobFileClose(OCISvcCtx*, OCIError* errhp, OCILobLocator* filep) {
    if (!filep || filep->magic != kMagic || filep->kind != OCI_DTYPE_FILE)
        return OCI_INVALID_HANDLE;
    if (!filep->opened)
        return fail(errhp, 22289, "cannot perform operation on an unopened file or LOB");
    filep->opened = false;
    filep->data.clear();
    return OCI_SUCCESS;
}

sword OCILobGetLength(OCISvcCtx*, OCIError* errhp, OCILobLocator* locp, ub4* lenp) {
    if (!locp || locp->magic != kMagic || !lenp)
        return OCI_INVALID_HANDLE;
    if (!locp->hasData)
        return fail(errhp, 22275, "invalid LOB locator specified");
    if (locp->kind == OCI_DTYPE_FILE && !locp->opened)
        return fail(errhp, 22289, "cannot perform operation on an unopened file or LOB");
    size_t n = countsCharacters(locp) ? ociTextUnits(locp->data.data(), locp->data.size()) : locp->data.size();
    *lenp = (ub4)n;
    return OCI_SUCCESS;
}

// BLOB and BFILE amounts and offsets are bytes. CLOB offsets and the amount asked for are
// characters (UTF-16 code units); the amount returned is bytes, as the client's text is UTF-8 of
// varying width. Only whole characters are returned; an offset on the second half of a character
// beyond U+FFFF gives U+FFFD for that half. An amount of 0 asks for as much as the buffer takes.
sword OCILobRead(OCISvcCtx*, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp, ub4 bufl,
                 void*, OCICallbackLobRead, ub2, ub1) {
    if (!locp || locp->magic != kMagic || !amtp || (!bufp && bufl > 0))
        return OCI_INVALID_HANDLE;
    if (!locp->hasData)
        return fail(errhp, 22275, "invalid LOB locator specified");
    if (locp->kind == OCI_DTYPE_FILE && !locp->opened)
        return fail(errhp, 22289, "cannot perform operation on an unopened file or LOB");
    if (offset < 1)
        return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
    const std::string& data = locp->data;
    if (!countsCharacters(locp)) {
        size_t start = (size_t)offset - 1;
        size_t avail = start < data.size() ? data.size() - start : 0;
        size_t n = std::min<size_t>({avail, bufl, *amtp == 0 ? (size_t)bufl : (size_t)*amtp});
        if (n > 0)
            memcpy(bufp, data.data() + start, n);
        *amtp = (ub4)n;
        return OCI_SUCCESS;
    }
    bool inside = false;
    size_t start = bytePosition(data, offset, &inside);
    size_t units = *amtp == 0 ? SIZE_MAX : (size_t)*amtp;
    size_t room = bufl;
    size_t n = 0;
    char* out = static_cast<char*>(bufp);
    if (inside && units > 0 && room >= 3) {
        memcpy(out, "\xEF\xBF\xBD", 3);
        n = 3;
        room -= 3;
        --units;
    }
    size_t taken = 0;
    size_t span = start < data.size() ? ociTextSpan(data.data() + start, data.size() - start, units, room, &taken) : 0;
    if (span > 0)
        memcpy(out + n, data.data() + start, span);
    *amtp = (ub4)(n + span);
    return OCI_SUCCESS;
}

sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                  ub4 buflen, ub1 piece, void*, OCICallbackLobWrite, ub2, ub1) {
    sword rc;
    if (!locp || locp->magic != kMagic || locp->kind != OCI_DTYPE_LOB || (!bufp && buflen > 0))
        return OCI_INVALID_HANDLE;
    if (!loggedOn(svchp, errhp, rc))
        return rc;
    if (!locp->hasData)
        return fail(errhp, 22275, "invalid LOB locator specified");
    if (!locp->linked)
        return fail(errhp, 22920, "row containing the LOB value is not locked");
    std::string bytes((const char*)bufp, bufp ? buflen : 0);
    size_t n = 0;
    switch (piece) {
    case OCI_ONE_PIECE:
        if (locp->writing || offset < 1)
            return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
        n = applyWrite(locp, offset, bytes);
        if (amtp)
            *amtp = (ub4)n;
        return persistLob(svchp, errhp, locp);
    case OCI_FIRST_PIECE:
        if (locp->writing || offset < 1)
            return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
        locp->writing = true;
        locp->writeStart = offset;
        locp->pieces = bytes;
        return OCI_NEED_DATA;
    case OCI_NEXT_PIECE:
        if (!locp->writing)
            return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
        locp->pieces += bytes;
        return OCI_NEED_DATA;
    case OCI_LAST_PIECE: {
        if (!locp->writing)
            return fail(errhp, 21560, "argument 2 is null, invalid, or out of range");
        locp->pieces += bytes;
        locp->writing = false;
        n = applyWrite(locp, locp->writeStart, locp->pieces);
        if (amtp)
            *amtp = (ub4)n;
        locp->pieces.clear();
        return persistLob(svchp, errhp, locp);
    }
    default: return fail(errhp, 21560, "argument 7 is null, invalid, or out of range");
    }
}

}  // extern "C"
