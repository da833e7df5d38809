// The exception of the application-side SQL classes: built from the error a driver recorded on
// its connection (the server's own message, or the interface text of the code).
#pragma once

#include "zrn/Exception.h"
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
    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    static String getServerMessage(SQL::Connection* conn);

    String __message;

    // Hides secrets a driver's message may echo from the connection string.
    friend class SQLConnection;
};

}  // namespace ZRN_NS
