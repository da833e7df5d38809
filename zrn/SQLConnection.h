// The application's handle on one database session: open, close, direct statements and
// transactions, with every driver failure thrown as SQLException.
#pragma once

#include "zrn/Object.h"
#include "zrn/String.h"

#include <vector>

namespace ZRN_NS {

namespace SQL {
class Connection;
}
class SQLDriver;

class ZRN_EXPORT SQLConnection : public Object {
public:
    explicit SQLConnection(const String& driverName);
    explicit SQLConnection(SQLDriver* driver);
    virtual ~SQLConnection();

    SQL::Connection* handle() const { return __handle; }
    SQLDriver* driver() const { return __driver; }
    bool connected() const { return __connected; }

    void open(const String& connStr);
    void close();
    void execute(const String& sql);
    void startTrans();
    void commitTrans();
    void rollbackTrans();
    bool inTransaction() const;
    bool canTransact() const;
    // Open, with the link to its server known to be lost (the client library tells without a
    // round trip): only closing it is left.
    bool isLinkGone() const;
    String getServerInfo();

    // The connection string as it may be shown: every value some driver could read as a secret or as
    // the value of a key the driver does not take, however it splits the string (at every ';', around
    // ODBC braces, at blanks, as a URI), replaced by three asterisks: PASSWORD, PWD, KEY and REKEY
    // entries, entries whose key (a word) the driver does not take, the password of a
    // "user:password@" URI part and the secret query parameters of a URI ("scheme://..." or SQLite's
    // "file:..."). The driver is the one the string names (driverName).
    static String maskConnStr(const String& connStr);
    static String maskConnStr(const String& connStr, const String& driverName);
    // The keys of the driver of that name besides DRIVER, in the order its failure names them; for a
    // name of no driver of the library (or none), every key some driver takes.
    static const std::vector<const char*>& takenKeys(const String& driverName);
    // The keys of connStr's entries (split at every ';', upper-cased, each once in the order written)
    // that the driver does not take, read as maskConnStr reads the string: no key inside a value it
    // masks.
    static std::vector<String> unknownKeys(const String& connStr, const String& driverName);
    // The driver a connection string names by its DRIVER entry, read as maskConnStr reads the string:
    // the first entry (split at every ';') whose whole key is DRIVER (any case, trimmed) and no piece
    // of a value it hides, with more than blanks after its '='. Its trimmed value as shown (masked
    // where it holds a secret), or "ZRNODBC" when the value holds a brace (an ODBC driver
    // description). Empty when the string has no such entry.
    static String driverName(const String& connStr);

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    void initialize(SQLDriver* driver);

    SQL::Connection* __handle;  // owned, given back to the driver
    SQLDriver* __driver;        // shared; counted through the driver connection
    bool __connected;
};

}  // namespace ZRN_NS
