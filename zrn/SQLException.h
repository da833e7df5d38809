// The exception of the application-side SQL classes: built from the error a driver recorded on
// its connection (the server's own message, or the interface text of the code).
#pragma once

#include "zrn/Exception.h"
#include "zrn/SQLInterface.h"
#include "zrn/String.h"

namespace ZRN_NS {

namespace SQL {
class Connection;
}
class SQLConnection;
class SQLQuery;
class SQLField;

class ZRN_EXPORT SQLException : public Exception {
public:
    // Failed conversions of field values.
    enum AsErrorCode : int32_t { eConvertImpossible = 0, eConvertOutOfRange = 1 };

    SQLException(SQLConnection* conn, Exception* cause);
    SQLException(SQLConnection* conn, const String& text);
    SQLException(SQLQuery* query, Exception* cause);
    SQLException(SQLQuery* query, const String& text);
    SQLException(SQLField* field, Exception* cause);
    SQLException(SQLField* field, const wchar_t* access, Exception* cause);
    SQLException(SQLField* field, const wchar_t* access, AsErrorCode code);
    virtual ~SQLException();

    String toString() const override;
    // The server's own codes of the failure, taken from the connection when the exception was made
    // (SQL::Connection::errorState, errorNative, errorKind): empty, 0 and failOther where it gave none.
    const String& sqlState() const { return __sqlState; }
    int32_t nativeError() const { return __nativeError; }
    SQL::FailureKind failureKind() const { return __failureKind; }
    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    static String getServerMessage(SQL::Connection* conn);
    void takeCodes(SQL::Connection* conn);

    String __message;
    String __sqlState;
    int32_t __nativeError = 0;
    SQL::FailureKind __failureKind = SQL::failOther;

    // Hides secrets a driver's message may echo from the connection string.
    friend class SQLConnection;
};

}  // namespace ZRN_NS
