// One logon to an Oracle server through the Oracle Call Interface.
#pragma once

#include "zrn/sql/DriverFrame.h"
#include "zrn/sql/Oci/OciClient.h"

namespace ZRN_NS {
namespace SQL {

class OciConnection : public DriverConnection {
public:
    explicit OciConnection(const wchar_t* serverTitle);
    ~OciConnection() override;

    void destroy() override;
    const std::type_info& typeInfo() const override { return typeid(*this); }

    OCIEnv* envHandle() const { return __env.get(); }
    OCIError* errorHandle() const { return __error.get(); }
    OCIError* errorHandle2() const { return __error2.get(); }
    OCISvcCtx* svcHandle() const { return __svcctx.get(); }
    OCISession* sessionHandle() const { return __session.get(); }

    sword HandleAlloc(void** out, unsigned type, size_t extra, void** userMemory);
    sword DescriptorAlloc(void** out, unsigned type, size_t extra, void** userMemory);
    sword DescriptorFree(void* _descp, unsigned type);

    // Records a failure with the client status and the error handle that holds its text.
    void setErrorHandle(Error code, int status, OCIError* error, bool clearMessage, const wchar_t* file, int line);
    // Records a failure whose text is the driver's own (an exception caught inside the driver).
    void setErrorMessage(const ByteString& text, const wchar_t* file, int line);
    void setErrorMessage(Exception* e, const wchar_t* file, int line);
    // What a statement's text does to the transaction when it runs (a StmtType).
    static int transEffect(const char* sql, size_t len);
    // After a statement ran on this connection or through one of its queries: the in-transaction
    // state follows its effect.
    void noteTransEffect(int effect) { updateTransState(effect); }

protected:
    bool __open(const char* connStr, size_t len) override;
    bool __close() override;
    bool __execute(const char* sql, size_t len) override;
    bool __startTrans() override;
    bool __commitTrans() override;
    bool __rollbackTrans() override;
    bool __createQueryInstance(Query** out) override;
    bool __getErrorMessage(char* buf, size_t* len) override;
    bool __getServerInfo(char* buf, size_t* len) override;
    bool __isLinkGone() const override;

private:
    // The open itself; __open adds the keys the driver does not take to its failure.
    bool connectTo(const char* connStr, size_t len);
    bool closeHelper(bool report);
    bool executeHelper(const char* sql, size_t len);
    bool failLogon(sword status, OCIError* error, int line);

    int __status = 0;
    OCIError* __statusError = nullptr;  // not owned; the extra message is the frame's __serverMessage
    OciEnvHandle __env;
    OciErrorHandle __error;
    OciErrorHandle __error2;
    OciServerHandle __server;
    OciSvcHandle __svcctx;
    OciSessionHandle __session;
    OciTransHandle __trans;
    bool __serverAttached = false;
    bool __sessionBegun = false;
};

}  // namespace SQL
}  // namespace ZRN_NS
