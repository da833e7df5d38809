#define ZRN_SOURCE_FILE "zrn/sql/PqConnection"
#include "zrn/sql/Pq/PqConnection.h"

#include "zrn/ByteStringArray.h"
#include "zrn/ListedHashMap.h"
#include "zrn/sql/Pq/PqQuery.h"
#include "zrn/sql/Pq/PqTypes.h"

#include <cstdlib>
#include <cstring>

namespace ZRN_NS {
namespace SQL {

namespace {

bool isUriStart(const ByteString& text) {
    return ByteString::compareNoCase(text.data(), "postgresql://", 13) == 0 ||
           ByteString::compareNoCase(text.data(), "postgres://", 11) == 0;
}

// The entries of text (split at each ';') that keep(entry, its trimmed key, its '=') keeps, each as
// keep leaves it, joined by ';'; every other byte stays as written.
template <class F> ByteString keptEntries(const ByteString& text, F keep) {
    ByteString kept;
    bool first = true;
    for (size_t at = 0; at <= text.length();) {
        size_t end = text.indexOf(';', at);
        end = end == (size_t)-1 ? text.length() : end;
        ByteString entry = text.substring(at, end);
        at = end + 1;
        const size_t eq = entry.indexOf('=', 0);
        const ByteString key = eq == (size_t)-1 ? ByteString() : entry.substring(0, eq).trim();
        if (!keep(entry, key, eq))
            continue;
        kept = first ? entry : kept + ";" + entry;
        first = false;
    }
    return kept;
}

// A value as one URI component: every byte but the unreserved ones percent-encoded, so a password
// or name holding '@', ':', '/', '?', '&' or '%' cannot change where or how libpq connects.
ByteString uriComponent(const ByteString& value) {
    static const char hex[] = "0123456789ABCDEF";
    ByteString out;
    for (size_t i = 0; i < value.length(); ++i) {
        unsigned char c = (unsigned char)value.data()[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            char s[2] = {(char)c, 0};
            out = out + s;
        } else {
            char s[4] = {'%', hex[c >> 4], hex[c & 15], 0};
            out = out + s;
        }
    }
    return out;
}

// The server's notices (NOTICE, WARNING, a FATAL that ends an idle session) go to the debug trace,
// never to the program's standard error as libpq's own processor would write them.
void traceNotice(void*, const char* message) {
    ZRN_TRACE(L"Server notice: %hs", message);
    (void)message;
}

}  // namespace

PqConnection::PqConnection(const wchar_t* serverTitle) : DriverConnection(serverTitle) {
    __canTransact = true;
}

PqConnection::~PqConnection() {
    if (inState(stateOpened))
        close();
}

void PqConnection::destroy() {
    delete this;
}

bool PqConnection::failWithClientMessage(const wchar_t* file, int line, const PGresult* res) {
    setErrorMessage(PQerrorMessage(__conn), file, line);
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    if (state)
        setErrorCodes(state, 0, failureKindOfState(state), PQresultErrorField(res, PG_DIAG_COLUMN_NAME));
    return false;
}

bool PqConnection::takeCursor(ByteString& text, int& batch) {
    bool found = false;
    auto take = [&](const ByteString& value) {
        if (!found)
            batch = (int)strtol(value.trim().data(), nullptr, 10);
        found = true;
    };
    const ByteString kept = keptEntries(text, [&](ByteString& entry, const ByteString& key, size_t eq) {
        if (key.compareNoCase("CURSOR", (size_t)-1) == 0) {
            take(entry.substring(eq + 1));
            return false;
        }
        const size_t query = entry.indexOf('?', 0);
        if (!isUriStart(entry.trim()) || query == (size_t)-1)
            return true;
        // Parameters end at '&', the query at '#'.
        size_t end = entry.indexOf('#', query);
        end = end == (size_t)-1 ? entry.length() : end;
        ByteStringArray params;
        ByteString::split(entry.data() + query + 1, entry.data() + end, '&', params, (size_t)-1);
        ByteString rest;
        bool first = true;
        for (size_t p = 0; p < params.size(); ++p) {
            const size_t at = params[p].indexOf('=', 0);
            if (at != (size_t)-1 && params[p].substring(0, at).trim().compareNoCase("cursor", (size_t)-1) == 0) {
                take(params[p].substring(at + 1));
                continue;
            }
            rest = first ? params[p] : rest + "&" + params[p];
            first = false;
        }
        entry = entry.substring(0, query + 1) + rest + entry.substring(end);
        return true;
    });
    if (found)
        text = kept;
    return found;
}

ByteString PqConnection::connectionUri(const char* connStr, size_t len, bool* keywordList) {
    if (keywordList)
        *keywordList = false;
    ListedByteStringToByteStringMap map(21);
    splitConnStr(connStr, len, map);
    ByteString user = lookup(map, "USER");
    ByteString server = lookup(map, "SERVER");
    ByteString database = lookup(map, "DATABASE");
    ByteString uri;
    // Without a URI of its own, the entries given make one; a missing SERVER or DATABASE is left to
    // libpq's defaults (the local socket, the database named as the user), a missing USER to the
    // system user's name.
    // The string without its DRIVER entries, which name the plug-in: a keyword list as written
    // (';' and blanks at its end may be part of its last value).
    const ByteString list = keptEntries(ByteString(connStr, len), [](ByteString&, const ByteString& key, size_t) {
        return key.compareNoCase("DRIVER", (size_t)-1) != 0;
    });
    const ByteString rest = list.trim(" ;");
    bool hasPassword = false, hasPort = false;
    const ByteString password = lookup(map, "PASSWORD", &hasPassword);
    const ByteString port = lookup(map, "PORT", &hasPort);
    const bool isUri = isUriStart(rest);
    const bool keyForm = !isUri && (!user.isEmpty() || !server.isEmpty() || !database.isEmpty() || hasPassword || hasPort);
    if (keyForm) {
        ByteString timeout = lookup(map, "CONNECT_TIMEOUT");
        ByteString application = lookup(map, "APPLICATION");
        uri = ByteString("postgresql://");
        if (!user.isEmpty() || !password.isEmpty()) {
            uri = uri + uriComponent(user);
            if (!password.isEmpty())
                uri = uri + ":" + uriComponent(password);
            uri = uri + "@";
        }
        uri = uri + uriComponent(server);
        if (!port.isEmpty())
            uri = uri + ":" + uriComponent(port);
        uri = uri + "/" + uriComponent(database) + "?connect_timeout=" +
              (timeout.isEmpty() ? ByteString("10") : uriComponent(timeout)) +
              "&application_name=" + (application.isEmpty() ? ByteString("ZRN") : uriComponent(application));
    } else if (!isUri) {
        // A keyword list ("host=h password='p q'"), read by libpq's own grammar: nothing is added
        // to its text, where a quote left open or a last value's backslash would take it in.
        if (keywordList)
            *keywordList = true;
        return list;
    } else {
        // A URI itself; a DRIVER entry beside it names the plug-in and is no part of it.
        uri = rest.replace_r("client_encoding=[^&]*&*", "", true, ByteString::npos);
        if (!uri.contains('?'))
            uri = uri + "?";
        if (!uri.searches("connect_timeout=[^&]*&*", true))
            uri = uri + "&connect_timeout=10";
        if (!uri.searches("application_name=[^&]*&*", true))
            uri = uri + "&application_name=ZRN";
        uri = uri.replace_r("&{2,}", "&", true, ByteString::npos).replace_r("\\?&", "?", true, ByteString::npos).trimRight("&");
    }
    return uri + "&client_encoding=UTF8";
}

bool PqConnection::__open(const char* connStr, size_t len) {
    return connectTo(connStr, len) ||
           noteUnknownKeys(connStr, len, L"ZRNPostgreSQL");
}

bool PqConnection::connectTo(const char* connStr, size_t len) {
    ByteString text(connStr, len);
    takeCursor(text, __cursorBatch);
    bool keywordList = false;
    const ByteString target = connectionUri(text.data(), text.length(), &keywordList);
    PGconn* conn;
    if (keywordList) {
        // The list, expanded as the database name, may change the defaults before it; the encoding
        // after it is the driver's.
        const char* const keywords[] = {"connect_timeout", "application_name", "dbname", "client_encoding", nullptr};
        const char* const values[] = {"10", "ZRN", target.data(), "UTF8", nullptr};
        conn = PQconnectdbParams(keywords, values, 1);
    } else {
        conn = PQconnectdb(target.data());
    }
    if (!conn) {
        setErrorStatus(eOutOfMemory, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        setErrorMessage(PQerrorMessage(conn), ZRN_SOURCE_W, __LINE__);
        PQfinish(conn);
        return false;
    }
    PQsetNoticeProcessor(conn, traceNotice, nullptr);
    __conn = conn;
    // money is read as its digits: in the C locale its text has no decimal comma and no grouping dots.
    static const char settings[] =
        "SET DateStyle TO 'ISO'; SET IntervalStyle TO 'iso_8601'; SET lc_monetary TO 'C'";
    if (!__execute(settings, sizeof settings - 1)) {
        // The message is kept; the session goes.
        PQfinish(__conn);
        __conn = nullptr;
        return false;
    }
    return true;
}

bool PqConnection::__close() {
    if (!__conn) {
        setErrorStatus(eNotConnected, ZRN_SOURCE_W, __LINE__);
        return false;
    }
    PQfinish(__conn);
    __conn = nullptr;
    __beginWaits = false;
    return true;
}

PGconn* PqConnection::connHandle() {
    if (__beginWaits) {
        __beginWaits = false;
        PqResult res(PQexec(__conn, "BEGIN"));
        syncTransState();
        // Nothing may run outside the transaction the caller began: the statement fails instead, with
        // the BEGIN's message, which libpq keeps (its calls take no session and send nothing).
        if (res.status() != PGRES_COMMAND_OK)
            return nullptr;
    }
    return __conn;
}

bool PqConnection::takeBegin() {
    const bool waits = __beginWaits;
    __beginWaits = false;
    return waits;
}

bool PqConnection::__execute(const char* sql, size_t len) {
    // Only the given bytes run, whatever follows them in memory.
    ByteString text(sql, len);
    PqResult res(PQexec(connHandle(), text.data()));
    syncTransState();
    // The statement ran; its rows have nowhere to go.
    if (res.status() == PGRES_TUPLES_OK) {
        setErrorMessage("the statement ran and returned rows, which a statement run on the connection does not "
                        "hand out: run it through a query (SQLQuery) to read them",
                        ZRN_SOURCE_W, __LINE__);
        return false;
    }
    if (res.status() != PGRES_COMMAND_OK)
        return failWithClientMessage(ZRN_SOURCE_W, __LINE__, res.get());
    return true;
}

int PqConnection::baseType(int oid) {
    if (__pqBuiltInType(oid))
        return oid;
    const auto known = __baseTypes.find(oid);
    if (known != __baseTypes.end())
        return known->second;
    int type = oid;
    for (;;) {
        const ByteString id = ByteString::valueOf((unsigned long long)(Oid)type);
        const char* values[] = {id.data()};
        PqResult res(PQexecParams(__conn, "SELECT typbasetype FROM pg_catalog.pg_type WHERE oid = $1::oid AND typtype = 'd'",
                                  1, nullptr, values, nullptr, nullptr, 0));
        if (res.status() != PGRES_TUPLES_OK)
            return oid;  // asked again next time
        if (PQntuples(res.get()) != 1)
            break;
        const int base = (int)(Oid)strtoul(PQgetvalue(res.get(), 0, 0), nullptr, 10);
        // The catalogue keeps domains acyclic; a base of 0 would be none.
        if (base == 0 || base == type)
            break;
        type = base;
        if (__pqBuiltInType(type))
            break;
    }
    __baseTypes.emplace(oid, type);
    return type;
}

void PqConnection::syncTransState() {
    PGTransactionStatusType status = PQtransactionStatus(__conn);
    // A failed transaction stays open until it is rolled back.
    setInTransaction(__beginWaits || status == PQTRANS_INTRANS || status == PQTRANS_INERROR);
}

bool PqConnection::__startTrans() {
    // A session libpq has seen go fails here, as its BEGIN would.
    if (PQstatus(__conn) == CONNECTION_BAD) {
        setErrorMessage("no connection to the server", ZRN_SOURCE_W, __LINE__);
        return false;
    }
    __beginWaits = true;
    setInTransaction(true);
    return true;
}

bool PqConnection::__commitTrans() {
    // A transaction in which no statement ran has nothing to commit or undo.
    if (takeBegin()) {
        setInTransaction(false);
        return true;
    }
    return __execute("COMMIT", 6);
}

bool PqConnection::__rollbackTrans() {
    if (takeBegin()) {
        setInTransaction(false);
        return true;
    }
    return __execute("ROLLBACK", 8);
}

ZRN_DRIVER_CREATE_QUERY(PqConnection, PqQuery)

bool PqConnection::__getServerInfo(char* buf, size_t* len) {
    int server = PQserverVersion(__conn);
    int protocol = PQprotocolVersion(__conn) * 10000;
    int library = PQlibVersion();
    ByteString info = ByteString::format("PostgreSQL %d.%d/%d.%d/%d.%d", server / 10000, server % 10000,
                                         protocol / 10000, protocol % 10000, library / 10000, library % 10000);
    return copyOutText(info.data(), info.length(), buf, len);
}

}  // namespace SQL
}  // namespace ZRN_NS
