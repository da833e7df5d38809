// Statements run in an Oracle store of the stand-in client, for the Rowferry tests that copy from or
// into Oracle.
#pragma once

#include "platform/oci/oci.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace rowferry_test {

// Runs statements in the store as the given user through the client's own calls; "" or the error.
// The first column of the rows that SELECTs return goes to rows, as text.
inline std::string oracleRun(const std::string& store, const char* user, const char* password,
                             std::initializer_list<const char*> statements, std::vector<std::string>* rows = nullptr)
{
    // Each of the five handles is allocated from the one environment before any call uses it, and
    // all of them are freed at the end whether the attach and session succeed or not.
    OCIEnv* env = nullptr;
    OCIError* err = nullptr;
    OCIServer* srv = nullptr;
    OCISvcCtx* svc = nullptr;
    OCISession* ses = nullptr;
    OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    OCIHandleAlloc(env, (void**)&err, OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, (void**)&srv, OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, (void**)&svc, OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, (void**)&ses, OCI_HTYPE_SESSION, 0, nullptr);
    std::string result;
    // Only the first failure's text is kept: once result holds a message, later failures still
    // return false but leave it alone, so the caller sees the earliest error. The zeroed buffer
    // and the size one short of it keep the copied text terminated.
    auto check = [&](sword rc) {
        if (rc != OCI_SUCCESS && result.empty()) {
            char buf[512] = {};
            OCIErrorGet(err, 1, nullptr, nullptr, (OraText*)buf, sizeof buf - 1, OCI_HTYPE_ERROR);
            result = buf;
        }
        return rc == OCI_SUCCESS;
    };
    // The server handle and the user name and password must be set on the service context and
    // session before OCISessionBegin, which opens the session with those credentials.
    if (check(OCIServerAttach(srv, err, (const OraText*)store.data(), (sb4)store.size(), OCI_DEFAULT))) {
        OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
        OCIAttrSet(ses, OCI_HTYPE_SESSION, (void*)user, (ub4)strlen(user), OCI_ATTR_USERNAME, err);
        OCIAttrSet(ses, OCI_HTYPE_SESSION, (void*)password, (ub4)strlen(password), OCI_ATTR_PASSWORD, err);
        if (check(OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT))) {
            // A failing statement does not stop the loop, so the statements after it still run and
            // the commit below still happens. Only the first error reaches the result.
            for (const char* sql : statements) {
                OCIStmt* st = nullptr;
                if (check(OCIStmtPrepare2(svc, &st, err, (const OraText*)sql, (ub4)strlen(sql), nullptr, 0,
                                          OCI_NTV_SYNTAX, OCI_DEFAULT))) {
                    // The test is case-sensitive and checks only the first six characters, so a
                    // lowercase "select" runs as a statement that returns no rows. A query is
                    // executed with zero iterations and then fetched; any other statement is
                    // executed once.
                    const bool select = strncmp(sql, "SELECT", 6) == 0;
                    if (check(OCIStmtExecute(svc, st, err, select ? 0 : 1, 0, nullptr, nullptr, OCI_DEFAULT)) &&
                        select && rows) {
                        // Only column 1 is bound, as text of at most 4000 bytes. An indicator of
                        // -1 marks a NULL, which is stored as the text "NULL"; otherwise len gives
                        // the fetched length.
                        char buf[4000];
                        sb2 ind = 0;
                        ub2 len = 0;
                        OCIDefine* def = nullptr;
                        check(OCIDefineByPos(st, &def, err, 1, buf, sizeof buf, SQLT_CHR, &ind, &len, nullptr,
                                             OCI_DEFAULT));
                        // Rows are fetched one at a time until a fetch returns anything other than
                        // success. A fetch error ends the loop like the end of the rows and is not
                        // recorded in the result.
                        while (OCIStmtFetch2(st, err, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT) == OCI_SUCCESS)
                            rows->push_back(ind == -1 ? "NULL" : std::string(buf, len));
                    }
                    OCIStmtRelease(st, err, nullptr, 0, OCI_DEFAULT);
                }
            }
            // One commit covers all the statements, after the whole loop has run.
            check(OCITransCommit(svc, err, OCI_DEFAULT));
            OCISessionEnd(svc, err, ses, OCI_DEFAULT);
        }
        OCIServerDetach(srv, err, OCI_DEFAULT);
    }
    // Handles are freed in the reverse order of their allocation, and the environment is freed
    // last.
    OCIHandleFree(ses, OCI_HTYPE_SESSION);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    OCIHandleFree(srv, OCI_HTYPE_SERVER);
    OCIHandleFree(err, OCI_HTYPE_ERROR);
    OCIHandleFree(env, OCI_HTYPE_ENV);
    return result;
}

}  // namespace rowferry_test
