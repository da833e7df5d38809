#define ZRN_SOURCE_FILE "rowferry/Rowferry"
#include "rowferry/Rowferry.h"
#include "rowferry/RowReader.h"

#include "console/ConsoleProgram.h"

#include "zrn/DateTime.h"
#include "zrn/LibMain.h"
#include "zrn/SQLException.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/SQLInterface.h"
#include "zrn/Writer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string_view>

String Entity::toString() const
{
    return String(L"name[") + name + L"] columns[" + columns + L"] toName[" + toName + L"] toColumns[" +
           toColumns + L"]";
}

RowferryException::RowferryException(const String& message, Exception* cause)
    : Exception(cause), __message(message)
{
}

Rowferry::Rowferry(const MainArguments& args, const String& sourceDriver, const String& destinationDriver)
    : __arguments(args),
      __source(sourceDriver),
      __destination(destinationDriver),
      __sourceVendor(nullptr),
      __destinationVendor(nullptr),
      __entities(0),
      __line(L'-', 80),
      __indent(L' ', 4),
      __failed(false),
      __sourceDriver(sourceDriver),
      __destinationDriver(destinationDriver),
      __sourceSide{__source, __sourceVendor, L"source", {}, false},
      __destinationSide{__destination, __destinationVendor, L"destination", {}, false}
{
}

Rowferry::~Rowferry() = default;

namespace {

// Runs a statement that takes no parameters exactly as written. The query's marker rewriting would
// take the '$' or ':' inside names (Firebird's RDB$RELATIONS, a column A$B) for parameter markers.
void executeAsWritten(SQLQuery& query, const String& sql)
{
    ByteString bytes;
    try {
        bytes = UTF8Encoder::encode(sql);
    } catch (CharsetConvertException* e) {
        throw ZRN_NEW SQLException(&query, e);
    }
    if (!query.handle()->prepare(bytes.data(), bytes.length(), 0))
        throw ZRN_NEW SQLException(&query, __statement_shown(sql));
    try {
        query.execute();
    } catch (SQLException* e) {
        // The same failure, told with the statement (the query itself holds no text).
        e->destroy();
        throw ZRN_NEW SQLException(&query, __statement_shown(sql));
    }
}

// The first row of a catalogue query as texts, read in a transaction of its own; empty without rows.
std::vector<String> firstRow(SQLConnection& conn, const String& sql)
{
    std::vector<String> row;
    conn.startTrans();
    {
        SQLQuery query(conn);
        executeAsWritten(query, sql);
        query.fetch();
        for (size_t i = 0; !query.eof() && i < query.fields().count(); ++i)
            row.push_back(query.fields()[i].asString());
    }
    conn.commitTrans();
    return row;
}

// A list of names for a message: the first ones, joined by ", ".
String nameList(const std::vector<String>& names)
{
    if (names.empty())
        return String(L"none");
    StringBuilder text(256);
    const size_t shown = names.size() < 30 ? names.size() : 30;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += L", ";
        text += names[i];
    }
    if (shown < names.size())
        text += String(L", ... (") + String::valueOf((int)names.size()) + L" in all)";
    return text.toString();
}

// The names of a comma-separated list, each trimmed.
std::vector<String> splitList(const String& list)
{
    std::vector<String> names;
    StringArray items(0);
    list.split(L',', items, (size_t)-1);
    for (size_t i = 0; i < items.size(); ++i)
        names.push_back(items[i].trim());
    return names;
}

}  // namespace

bool Rowferry::openFile(const String& driver, const String& connStr, const wchar_t* title)
{
    int error;
    const String file = console::unopenedSQLiteFile(driver, connStr, error);
    if (file.isEmpty())
        return true;
    out() << L"Database connection failed. [The " << title << L" database file " << file;
    if (error == ENOENT)
        out() << L" does not exist; the copy creates no database]" << endl;
    else
        out() << L" cannot be opened: " << console::systemErrorText(error) << L"]" << endl;
    __failed = true;
    return false;
}

bool Rowferry::readEntities(SQLConnection& conn, const wchar_t* sql, Array<Entity>& list)
{
    conn.startTrans();
    {
        SQLQuery query(conn);
        executeAsWritten(query, sql);
        for (query.fetch(); !query.eof(); query.fetch()) {
            Entity entity;
            entity.name = query.fields()[0].asString().trim();
            list.add(entity);
        }
    }
    conn.commitTrans();
    return true;
}

bool Rowferry::initialize()
{
    Writer& o = out();
    if (!openFile(__sourceDriver, __arguments.source(), L"source"))
        return false;
    try {
        __source.open(__arguments.source());
        o << L"Source database connected. [" << MainArguments::shown(__arguments.source()) << L"]" << endl;
        console::warnUnknownKeys(o, L"source", __arguments.source());
        if (!openFile(__destinationDriver, __arguments.destination(), L"destination"))
            return false;
        __destination.open(__arguments.destination());
        o << L"Destination database connected. [" << MainArguments::shown(__arguments.destination()) << L"]"
          << endl;
        console::warnUnknownKeys(o, L"destination", __arguments.destination());
    } catch (Exception* e) {
        // Gone before the line is written: the output itself may be what failed.
        const String text = e->toStringAll();
        e->destroy();
        __failed = true;
        o << L"Database connection failed. [" << text << L"]" << endl;
        return false;
    }

    String info = __source.getServerInfo();
    __sourceVendor = __get_helper(info);
    if (!__sourceVendor) {
        o << L"Unknown Database Vendor. [" << info << L"] Failed." << endl;
        __failed = true;
        return false;
    }
    info = __destination.getServerInfo();
    __destinationVendor = __get_helper(info);
    if (!__destinationVendor) {
        o << L"Unknown Database Vendor. [" << info << L"] Failed." << endl;
        __failed = true;
        return false;
    }
    // Informix reads double-quoted names as strings unless DELIMIDENT is set in the client's
    // environment, and Rowferry quotes every name.
    const char* delimident = getenv("DELIMIDENT");
    for (const DatabaseHelper* vendor : {__sourceVendor, __destinationVendor}) {
        if (String(vendor->vendor) == String(L"Informix") && !(delimident && *delimident)) {
            o << L"Informix takes the quoted table and column names Rowferry writes only with DELIMIDENT set "
                 L"in the environment: set DELIMIDENT=y and run again. Failed."
              << endl;
            __failed = true;
            return false;
        }
    }

    if (__arguments.entities().isEmpty()) {
        const wchar_t* sourceSQL = __sourceVendor->entitiesSQL;
        const wchar_t* destinationSQL = __destinationVendor->entitiesSQL;
        if (__arguments.verbose()) {
            o << L"Source entities SQL" << endl;
            __verbose_out(o, sourceSQL, __indent);
            o << L"Destination entities SQL" << endl;
            __verbose_out(o, destinationSQL, __indent);
        }
        const std::vector<String>& sourceList = tablesOf(__sourceSide);
        const std::vector<String>& destinationList = tablesOf(__destinationSide);
        // The shorter list is kept; on a tie the destination's.
        const std::vector<String>& kept = sourceList.size() >= destinationList.size() ? destinationList : sourceList;
        for (const String& name : kept) {
            Entity entity;
            entity.name = name;
            __entities.add(entity);
        }
        if (kept.empty())
            throw ZRN_NEW RowferryException(String(L"No table to copy: the source lists ") + nameList(sourceList) +
                                            L"; the destination lists " + nameList(destinationList));
    } else {
        StringArray items(0);
        __arguments.entities().split(L';', items, (size_t)-1);
        for (size_t i = 0; i < items.size(); ++i) {
            const String& item = items[i];
            Entity entity;
            if (item.contains(L'=')) {
                StringArray pieces(0);
                item.split(L'=', pieces, (size_t)-1);
                if (pieces.size() < 2)
                    throw ZRN_NEW RowferryException(String(L"Entity '") + item +
                                                L"' names no destination table after '='");
                __get_name_columns(pieces[0], entity.name, entity.columns);
                __get_name_columns(pieces[1], entity.toName, entity.toColumns);
            } else {
                __get_name_columns(item, entity.name, entity.columns);
            }
            __entities.add(entity);
        }
    }
    // Every name is found on its side before anything is copied.
    __names.clear();
    for (size_t i = 0; i < __entities.size(); ++i)
        __names.push_back(resolve(__entities[i]));
    // A table copied onto itself would read the rows it writes, and its emptying would wait for the
    // source's own read: refused before any row is read.
    const String sourceIdentity = identityOf(__sourceSide);
    if (!sourceIdentity.isEmpty() && __sourceVendor == __destinationVendor && sourceIdentity == identityOf(__destinationSide)) {
        // A reader of another connection holds the file's shared lock until its statement ends, and the
        // destination could not commit: in rollback-journal mode it waits for that lock to go.
        __oneFile = String(__sourceVendor->vendor) == String(L"SQLite") && __sourceDriver == __destinationDriver &&
                    console::isSQLiteDriver(__sourceDriver);
        for (size_t i = 0; i < __names.size(); ++i) {
            if (tableIdentity(__sourceSide, __names[i].sourceTable, __names[i].realSourceTable) ==
                tableIdentity(__destinationSide, __names[i].table, __names[i].realTable))
                throw ZRN_NEW RowferryException(String(L"Table ") + __entities[i].name.trim() +
                                                L": the source and the destination are the same table (same server, "
                                                L"database and table); a table is not copied onto itself");
        }
    }
    // A lock the destination cannot have ends its statement instead of waiting for ever.
    if (const wchar_t* timeout = __lock_timeout_sql(*__destinationVendor))
        __destination.execute(timeout);
    return __entities.size() > 0;
}

String Rowferry::identityOf(Side& side)
{
    const wchar_t* sql = __identity_sql(*side.vendor);
    if (!sql)
        return String();
    std::vector<String> row;
    try {
        row = firstRow(side.conn, sql);
    } catch (SQLException* e) {
        // A server that does not answer it (an older version, a missing right) tells nothing.
        e->destroy();
        if (side.conn.inTransaction())
            side.conn.rollbackTrans();
        return String();
    }
    if (String(side.vendor->vendor) == String(L"SQLite")) {
        // The file of the "main" database (seq, name, file), the same however its path is written.
        struct stat st;
        if (row.size() < 3 || row[2].isEmpty() || stat(UTF8Encoder::encode(row[2]).data(), &st) != 0)
            return String();
        return String::valueOf((unsigned long long)st.st_dev) + L":" + String::valueOf((unsigned long long)st.st_ino);
    }
    StringBuilder identity(256);
    for (const String& value : row) {
        identity += value;
        identity += L"\n";
    }
    return identity.toString();
}

String Rowferry::tableIdentity(Side& side, const String& written, const String& real)
{
    const wchar_t* sql = __table_identity_sql(*side.vendor);
    if (!sql)
        return written;
    const String quoted = __quote_exact(*side.vendor, real);
    const String query(sql);
    const bool byName = query.contains(L"{Q}");
    // A qualified name names its own database (MariaDB); an unqualified one is in the session's.
    if (!byName && written != quoted)
        return written;
    std::vector<String> row;
    try {
        row = firstRow(side.conn, byName ? query.replace(L"{Q}", __literal(*side.vendor, written).data()) : query);
    } catch (SQLException* e) {
        e->destroy();
        if (side.conn.inTransaction())
            side.conn.rollbackTrans();
        return written;
    }
    if (row.empty() || row[0].isEmpty())
        return written;
    return byName ? row[0] : __quote_exact(*side.vendor, row[0]) + L"." + quoted;
}

const std::vector<String>& Rowferry::tablesOf(Side& side)
{
    if (!side.listed) {
        Array<Entity> list(0);
        try {
            readEntities(side.conn, side.vendor->entitiesSQL, list);
        } catch (SQLException* e) {
            // A side's first read: SQLite that may not write beside its file reads nothing.
            if (String(side.vendor->vendor) != String(L"SQLite") || !console::sqliteCannotWrite(side.conn))
                throw;
            const bool source = &side == &__sourceSide;
            throw ZRN_NEW RowferryException(
                String(L"The ") + side.title + L" database cannot be read: SQLite may not write the files it keeps "
                    L"beside it (in WAL mode its -wal and -shm files, which it needs even to read): " +
                    (source ? L"make the folder that holds the database writable for this user, or, while no "
                              L"program writes to the database, name it as URI=file:PATH?immutable=1 to read it "
                              L"as it stands"
                            : console::kSQLiteWritable) +
                    L"; nothing was copied",
                e);
        }
        for (size_t i = 0; i < list.size(); ++i)
            side.tables.push_back(list[i].name);
        side.listed = true;
    }
    return side.tables;
}

String Rowferry::findTable(Side& side, const String& written, String& real)
{
    const DatabaseHelper& vendor = *side.vendor;
    const std::vector<String>& tables = tablesOf(side);
    size_t at = __find_name(vendor, written, tables.data(), tables.size());
    String prefix;
    if (at == (size_t)-1) {
        // A qualified name: the last part is looked for, the rest is taken as written.
        const String name = written.trim();
        size_t dot = name.length();
        while (dot > 0 && name.data()[dot - 1] != L'.')
            --dot;
        if (dot > 1) {
            --dot;
            at = __find_name(vendor, name.substring(dot + 1), tables.data(), tables.size());
            if (at != (size_t)-1 && at != __name_ambiguous)
                prefix = __quote_name(vendor, name.substring(0, dot), true) + L".";
        }
    }
    if (at == __name_ambiguous)
        throw ZRN_NEW RowferryException(String(L"The ") + side.title + L" has several tables that " + written.trim() +
                                        L" could name, differing only in case; write the name as it is (" +
                                        nameList(tables) + L")");
    if (at == (size_t)-1)
        throw ZRN_NEW RowferryException(String(L"The ") + side.title + L" has no table " + written.trim() +
                                        L" (the " + side.title + L" lists " + nameList(tables) + L")");
    real = tables[at];
    return prefix + __quote_exact(vendor, real);
}

std::vector<Rowferry::Column> Rowferry::columnsOf(Side& side, const String& real, const String& quoted)
{
    const DatabaseHelper& vendor = *side.vendor;
    std::vector<Column> columns;
    try {
        side.conn.startTrans();
        SQLQuery query(side.conn);
        executeAsWritten(query, __columns_sql(vendor, real, quoted));
        SQLFields& fields = query.fields();
        for (query.fetch(); !query.eof(); query.fetch()) {
            Column column;
            column.name = fields[vendor.nameColumn].asString();
            if (vendor.paddedNames)
                column.name = column.name.trimRight();
            if (!fields[vendor.nameColumn + 1].isNull())
                column.type = fields[vendor.nameColumn + 1].asString().trim();
            columns.push_back(column);
        }
    } catch (SQLException* e) {
        // A server without that catalog: the names the driver describes for the table's columns.
        e->destroy();
        if (side.conn.inTransaction())
            side.conn.rollbackTrans();
        columns.clear();
        side.conn.startTrans();
        SQLQuery query(side.conn);
        executeAsWritten(query, String(L"SELECT * FROM ") + quoted);
        if (query.fields().isEmpty())
            query.fetch();
        for (size_t i = 0; i < query.fields().count(); ++i)
            columns.push_back(Column{query.fields()[i].name(), String(), String(query.fields()[i].serverDataTypeName())});
    }
    side.conn.commitTrans();
    return columns;
}

void Rowferry::datesDescribed(Side& side, const String& quoted, std::vector<bool>& dates, std::vector<bool>& stamps)
{
    side.conn.startTrans();
    {
        SQLQuery query(side.conn);
        executeAsWritten(query, String(L"SELECT * FROM ") + quoted + L" WHERE 1 = 0");
        if (query.fields().isEmpty())
            query.fetch();
        SQLFields& fields = query.fields();
        for (size_t i = 0; fields.count() == dates.size() && i < fields.count(); ++i) {
            dates[i] = dates[i] || fields[i].dataType() == SQL::typeDate;
            stamps[i] = stamps[i] || fields[i].dataType() == SQL::typeTimeStamp;
        }
    }
    side.conn.commitTrans();
}

namespace {

// Where each written column is among the real ones of its table; the message names the table.
std::vector<size_t> findColumns(const DatabaseHelper& vendor, const std::vector<String>& written,
                                const std::vector<String>& real, const String& what)
{
    std::vector<size_t> found;
    for (const String& name : written) {
        const size_t at = __find_name(vendor, name, real.data(), real.size());
        if (at == __name_ambiguous)
            throw ZRN_NEW RowferryException(what + L" has several columns that " + name +
                                            L" could name, differing only in case; write the name as it is (" +
                                            nameList(real) + L")");
        if (at == (size_t)-1)
            throw ZRN_NEW RowferryException(what + L" has no column " + name + L" (its columns: " + nameList(real) +
                                            L")");
        found.push_back(at);
    }
    return found;
}

}  // namespace

Rowferry::Names Rowferry::resolve(const Entity& entity)
{
    const DatabaseHelper& from = *__sourceVendor;
    const DatabaseHelper& to = *__destinationVendor;
    Names names;
    String sourceTable, destinationTable;
    const String selectTable = findTable(__sourceSide, entity.name, sourceTable);
    const String& toName = entity.toName.isEmpty() ? entity.name : entity.toName;
    names.table = findTable(__destinationSide, toName, destinationTable);
    names.sourceTable = selectTable;
    names.realSourceTable = sourceTable;
    names.realTable = destinationTable;

    std::vector<String> sourceReal, destinationReal;
    std::vector<bool> eraLost;  // psqlODBC reads the column's dates before Christ as the same days after Christ
    std::vector<bool> stamps;   // psqlODBC reads the column's infinite time stamps as finite ones
    const bool throughPsqlODBC = String(from.vendor) == String(L"PostgreSQL") && __sourceDriver == String(L"ZRNODBC");
    for (const Column& column : columnsOf(__sourceSide, sourceTable, selectTable)) {
        sourceReal.push_back(column.name);
        eraLost.push_back(throughPsqlODBC && column.type == String(L"date"));
        stamps.push_back(false);
    }
    // A domain over date (or over such a domain) is read as a date too, and a time stamp as the driver
    // describes it.
    if (throughPsqlODBC)
        datesDescribed(__sourceSide, selectTable, eraLost, stamps);
    // Such a date is read as infinity, and an infinite time stamp as one after 9999, which psqlODBC gives
    // as no date: the copy stops at it.
    const auto selectItem = [&](size_t k) {
        const String quoted = __quote_exact(from, sourceReal[k]);
        if (eraLost[k])
            return L"CASE WHEN " + quoted + L" < DATE '0001-01-01' THEN DATE 'infinity' ELSE " + quoted + L" END AS " +
                   quoted;
        if (stamps[k])
            return L"CASE WHEN NOT isfinite(" + quoted + L") THEN '10000-01-01' ELSE " + quoted + L" END AS " + quoted;
        return quoted;
    };
    const std::vector<Column> destinationColumns = columnsOf(__destinationSide, destinationTable, names.table);
    for (const Column& column : destinationColumns)
        destinationReal.push_back(column.name);

    const String sourceWhat = String(L"Table ") + entity.name.trim() + L" on the source";
    const String destinationWhat = String(L"Table ") + toName.trim() + L" on the destination";
    StringBuilder select(256);
    select += L"SELECT ";
    std::vector<String> written;
    const bool guarded = std::find(eraLost.begin(), eraLost.end(), true) != eraLost.end() ||
                         std::find(stamps.begin(), stamps.end(), true) != stamps.end();
    if (entity.columns.isEmpty() && !guarded) {
        select += L"*";
        names.sourceColumns = sourceReal;
        written = sourceReal;
    } else {
        std::vector<size_t> found;
        if (entity.columns.isEmpty()) {
            written = sourceReal;
            for (size_t i = 0; i < sourceReal.size(); ++i)
                found.push_back(i);
        } else {
            written = splitList(entity.columns);
            found = findColumns(from, written, sourceReal, sourceWhat);
        }
        for (size_t i = 0; i < found.size(); ++i) {
            names.sourceColumns.push_back(sourceReal[found[i]]);
            names.eraLost.push_back(eraLost[found[i]] || stamps[found[i]]);
            if (i > 0)
                select += L",";
            select += selectItem(found[i]);
        }
    }
    names.eraLost.resize(names.sourceColumns.size(), false);
    select += L" FROM ";
    select += selectTable;
    names.select = select.toString();

    if (!entity.toColumns.isEmpty())
        written = splitList(entity.toColumns);
    if (written.size() != names.sourceColumns.size())
        throw ZRN_NEW RowferryException(String(L"Table ") + entity.name.trim() + L": " +
                                        String::valueOf((int)names.sourceColumns.size()) + L" source columns for " +
                                        String::valueOf((int)written.size()) + L" destination columns");
    const std::vector<size_t> found = findColumns(to, written, destinationReal, destinationWhat);
    // Two values into one column would keep one of them, or fail at the first row.
    for (size_t i = 0; i < found.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (found[j] == found[i])
                throw ZRN_NEW RowferryUsageException(
                    String(L"option '--entities': table ") + toName.trim() + L" on the destination is given its column " +
                    destinationReal[found[i]] + L" twice (as " + written[j] + L" and " + written[i] +
                    L"); each source column needs a destination column of its own");
        }
    }
    StringBuilder columns(256);
    for (size_t i = 0; i < found.size(); ++i) {
        if (i > 0)
            columns += L",";
        names.quotedColumns.push_back(__quote_exact(to, destinationReal[found[i]]));
        columns += names.quotedColumns.back();
        names.timeColumns.push_back(__is_time_type(destinationColumns[found[i]].type));
        names.textColumns.push_back(__is_text_type(destinationColumns[found[i]].type));
        const Column& column = destinationColumns[found[i]];
        names.destinationTypes.push_back(column.type.isEmpty() ? column.described : column.type);
        names.destinationColumns.push_back(destinationReal[found[i]]);
    }
    names.columns = columns.toString();
    return names;
}

void Rowferry::doIt()
{
    for (size_t i = 0; i < __entities.size(); ++i)
        copyEntity(__entities[i], i < __names.size() ? __names[i] : resolve(__entities[i]));
}

namespace {

String insertText(const Rowferry::Names& names, size_t rows);

}  // namespace

String Rowferry::getSelectSQL(const Entity& entity)
{
    return resolve(entity).select;
}

String Rowferry::getInsertSQL(const Entity& entity, const SQLFields&)
{
    return insertText(resolve(entity), 1);
}

String Rowferry::getTruncateSQL(const Entity& entity)
{
    return String(__destinationVendor->truncatePrefix) + resolve(entity).table;
}

Rowferry::Plan Rowferry::planFor(SQLField& field) const
{
    const SQL::DataType type = field.dataType();
    switch (type) {
    case SQL::typeInteger:
        return {field.dataSizeMax() > 4 ? values::moveInt64 : values::moveInt32, type};
    case SQL::typeUInteger:
        return {field.dataSizeMax() > 4 ? values::moveUInt64 : values::moveUInt32, type};
    case SQL::typeFloat:
        return {field.dataSizeMax() == 4 ? values::moveFloat : values::moveDouble, type};
    case SQL::typeNumeric: {
        const int precision = field.precision();
        if (precision > 0 && field.scale() == 0) {
            if (precision <= __arguments.i4precision())
                return {values::moveNumInt32, type};
            if (precision <= __arguments.i8precision())
                return {values::moveNumInt64, type};
        }
        return {values::moveText, type};
    }
    case SQL::typeDate:
        return {values::moveDate, type};
    case SQL::typeTime:
    case SQL::typeTimeTz:
        return {values::moveTime, type};
    case SQL::typeTimeStamp:
    case SQL::typeTimeStampTz:
        return {values::moveTimeStamp, type};
    case SQL::typeInterval:
    case SQL::typeIntervalYm:
    case SQL::typeIntervalDs:
        return {values::moveInterval, type};
    case SQL::typeText:
    case SQL::typeLongText:
    case SQL::typeClob:
        return {values::moveText, type};
    case SQL::typeBinary:
    case SQL::typeLongBinary:
    case SQL::typeBlob:
        return {values::moveBinary, type};
    default:
        ZRN_ASSERT(false);
        throw ZRN_NEW RowferryException(String(L"Column ") + field.name() + L" has a type the copier cannot move: " +
                                    field.dataTypeName());
    }
}

namespace {

// Bytes the parameter keeps a copy of.
void moveOwnBytes(SQLField& field, SQLParam& param, SQL::DataType type)
{
    ByteString bytes;
    field.getValue(bytes, type);
    param.setValue(bytes, type);
}

}  // namespace

void Rowferry::move(Plan& plan, SQLField& field, SQLParam& param)
{
    values::hold(plan, field, plan.held);
    values::bind(plan.held, plan.sqlType, param);
}

void Rowferry::translateFieldValue(SQLField& field, SQLParam& param)
{
    Plan plan = planFor(field);
    if (plan.move == values::moveText || plan.move == values::moveBinary)
        moveOwnBytes(field, param, plan.move == values::moveText ? SQL::typeText : SQL::typeBinary);
    else
        move(plan, field, param);
}

namespace {

// Rows of one multi-row INSERT at most: for a file more rows per statement cost more than they save.
constexpr size_t kSQLiteChunkRows = 32;
constexpr size_t kServerChunkRows = 256;
// Rows and held values of one bulk load at most: each load costs round trips (a savepoint and its
// release where it does not start its transaction), which a loaded server answers late.
constexpr size_t kLoadChunkRows = 16384;
constexpr size_t kLoadBytesMax = 4 << 20;
// A row whose values hold this many bytes goes in by its own INSERT, between loads: on rows this wide
// PostgreSQL's COPY costs the server more than an INSERT does (measured from 0.5 to 9 MiB a row).
constexpr size_t kLoadRowBytesMax = 512 << 10;
// Markers of one statement: libpq 15 refuses a parameter description over 30,000 bytes (6 bytes and
// 4 per marker), the servers' protocols count markers in 16 bits.
constexpr size_t kPostgreSQLMarkers = (30000 - 6) / 4;
constexpr size_t kServerMarkers = 65535;
// Held values after which a chunk is inserted before it is full.
constexpr size_t kChunkBytesMax = 1 << 20;
// What a value costs in a message besides its text or bytes (a type, a length, a fixed-size value),
// and the message's own head.
constexpr size_t kValueOverhead = 16;
constexpr size_t kMessageOverhead = 1024;
// The largest message PostgreSQL takes.
constexpr size_t kPostgreSQLMessageMax = 0x3fffffff;

String insertText(const Rowferry::Names& names, size_t rows)
{
    StringBuilder sql(256 + rows * names.sourceColumns.size() * 2);
    sql += L"INSERT INTO ";
    sql += names.table;
    sql += L"(";
    sql += names.columns;
    sql += L") VALUES ";
    for (size_t r = 0; r < rows; ++r) {
        sql += r == 0 ? L"(?" : L",(?";
        for (size_t i = 1; i < names.sourceColumns.size(); ++i)
            sql += L",?";
        sql += L")";
    }
    return sql.toString();
}

// The load statement of a table's copied columns, from the vendor's pattern.
String loadText(const Rowferry::Names& names, const wchar_t* pattern)
{
    return String(pattern).replace(L"{table}", names.table.data()).replace(L"{columns}", names.columns.data());
}

}  // namespace

namespace {

// The most markers an SQLite statement of this library takes, up to wanted: asked of the library
// itself by preparing "SELECT ?N" (its limit differs from build to build). SQLite counts N markers
// in that statement, and the driver prepares it only for a caller that counts as many.
size_t sqliteMarkers(SQLConnection& conn, size_t wanted)
{
    SQLQuery probe(conn);
    auto takes = [&probe](size_t markers) {
        const std::string sql = "SELECT ?" + std::to_string(markers);
        return probe.handle()->prepare(sql.data(), sql.size(), markers);
    };
    if (takes(wanted))
        return wanted;
    size_t low = 0, high = wanted;  // low is taken (or none), high is not
    while (high - low > 1) {
        const size_t mid = low + (high - low) / 2;
        (takes(mid) ? low : high) = mid;
    }
    return low;
}

}  // namespace

Rowferry::ChunkSize Rowferry::chunkSize(const Names& names, size_t count)
{
    const String vendor(__destinationVendor->vendor);
    ChunkSize size;
    if (count == 0)
        return size;
    const size_t length = insertText(names, 1).length();  // the statement's text for one row
    size_t rows = kServerChunkRows;
    size_t markers = kServerMarkers;
    if (console::isSQLiteDriver(__destinationDriver) && vendor == String(L"SQLite")) {
        // A table whose conflict clause or trigger may end the transaction (ON CONFLICT ROLLBACK,
        // RAISE(ROLLBACK)) would take the batch's earlier rows with it: single rows fail as they do.
        const String name = __literal(*__destinationVendor, names.realTable);
        const std::vector<String> row = firstRow(
            __destination,
            String(L"SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ") + name +
                L" AND upper(sql) LIKE '%ROLLBACK%') + (SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"
                L" AND tbl_name = " + name + L") * (SELECT count(*) FROM sqlite_master WHERE upper(sql) LIKE '%ROLLBACK%')");
        if (row.empty() || row[0].trim() != String(L"0"))
            return size;
        rows = kSQLiteChunkRows;
        markers = sqliteMarkers(__destination, rows * count);
    } else if (__destinationDriver.startsWith(L"ZRNPostgreSQL") && vendor == String(L"PostgreSQL")) {
        markers = kPostgreSQLMarkers;
        size.bytesMax = kPostgreSQLMessageMax - kMessageOverhead;
    } else if (__destinationDriver.startsWith(L"ZRNMariaDB") && vendor == String(L"MariaDB")) {
        // A table without transactions keeps the rows a failed statement inserted before its error, so
        // the rows of a failed chunk could not be tried again one by one; and outside strict mode a later
        // row of a multi-row INSERT takes a default where a single row fails. Those take single rows.
        // A statement, its text or its values, must fit in one packet of the server.
        const std::vector<String> row = firstRow(
            __destination, String(L"SELECT E.TRANSACTIONS, @@SESSION.SQL_MODE, @@SESSION.MAX_ALLOWED_PACKET FROM"
                                  L" INFORMATION_SCHEMA.TABLES T JOIN INFORMATION_SCHEMA.ENGINES E ON E.ENGINE ="
                                  L" T.ENGINE WHERE T.TABLE_SCHEMA = DATABASE() AND T.TABLE_NAME = ") +
                               __literal(*__destinationVendor, names.realTable));
        const String mode = row.size() == 3 ? row[1].toUpperCase() : String();
        const bool exact = row.size() == 3 && row[0].trim().toUpperCase() == String(L"YES") &&
                           (mode.contains(L"STRICT_TRANS_TABLES") || mode.contains(L"STRICT_ALL_TABLES"));
        const long long packet = row.size() == 3 ? std::atoll(UTF8Encoder::encode(row[2].trim()).data()) : 0;
        if (!exact || packet <= (long long)(2 * kMessageOverhead))
            return size;
        size.bytesMax = (size_t)packet - kMessageOverhead;
        // The text of a row's markers is shorter than the statement for one row.
        if (length < size.bytesMax && (size.bytesMax - length) / length + 1 < rows)
            rows = (size.bytesMax - length) / length + 1;
    } else {
        return size;
    }
    if (markers / count < rows)
        rows = markers / count;
    const size_t batch = __arguments.rows() >= 1 ? (size_t)__arguments.rows() : 0;
    if (batch != 0 && batch < rows)
        rows = batch;
    size.rows = rows < 1 ? 1 : rows;
    // Chunks that fill each batch exactly need no statement for a shorter last chunk.
    for (size_t fit = rows; batch != 0 && fit > rows / 2; --fit) {
        if (batch % fit == 0) {
            size.rows = fit;
            break;
        }
    }
    size.insertRows = size.rows;
    // A load holds whole INSERT chunks, so that the INSERTs standing in for it need no other statement.
    // COPY runs a table's triggers and checks its constraints as INSERT does, but not its rules: a table
    // with a rule on INSERT takes INSERTs.
    size.load = __destinationDriver.startsWith(L"ZRNPostgreSQL") ? __load_sql(*__destinationVendor) : nullptr;
    if (size.load && size.rows > 1) {
        const std::vector<String> rules = firstRow(
            __destination, String(L"SELECT count(*) FROM pg_rewrite WHERE ev_type = '3' AND ev_class = to_regclass(") +
                               __literal(*__destinationVendor, names.table) + L")");
        if (rules.empty() || rules[0].trim() != String(L"0"))
            size.load = nullptr;
    }
    if (size.load && size.rows > 1) {
        size_t load = kLoadChunkRows / size.insertRows * size.insertRows;
        if (batch != 0 && batch < load)
            load = batch;
        size.rows = std::max(load, size.insertRows);
    } else {
        size.load = nullptr;
    }
    return size;
}

bool Rowferry::statementRollsBack(const Names& names)
{
    if (!console::isSQLiteDriver(__destinationDriver))
        return false;
    // SQLite undoes a failed statement by itself unless a conflict clause or a trigger says otherwise
    // (FAIL keeps the rows before the failing one); a virtual table undoes what its module does.
    const String name = __literal(*__destinationVendor, names.realTable);
    const std::vector<String> row =
        firstRow(__destination, String(L"SELECT count(*) FROM sqlite_master WHERE (type = 'trigger' AND tbl_name = ") +
                                    name + L") OR (type = 'table' AND name = " + name +
                                    L" AND (upper(sql) LIKE '%ON CONFLICT%' OR upper(sql) LIKE 'CREATE VIRTUAL%'))");
    return !row.empty() && row[0].trim() == String(L"0");
}

namespace {

// Inserts the rows read from the source into the destination table of one batch: each as it comes,
// or, where the destination takes a multi-row INSERT, held in memory and inserted a chunk at a time.
// A chunk that fails runs again row by row from the state before it (a savepoint), so that the
// failure, and what the batch holds when it occurs, are those of the single-row INSERTs.
// How a failed chunk is undone before its rows are tried again one by one: by the database itself
// (SQLite undoes a failed statement), or back to a savepoint, set by a statement prepared once (SQLite)
// or sent each time (a server, to which each is a round trip anyway).
enum SavepointMode { noSavepoint, preparedSavepoint, executedSavepoint };

// The statements of one table. Where rows go in chunks (SQLite, PostgreSQL, MariaDB, whose prepared
// statements outlive a commit) each is prepared once for all its batches: the single-row INSERT (whose
// parameters also feed a bulk load), the multi-row INSERTs of a full chunk and of the last shorter chunk,
// and the savepoint statements of a file database. Elsewhere the single-row INSERT is prepared anew
// for each batch and released before its commit.
struct ChunkStatements {
    std::optional<SQLQuery> single, full, shorter;
    std::vector<SQLParam*> singleParams, fullParams, shorterParams;
    std::optional<SQLQuery> savepoints[3];
    size_t shorterRows = 0;
    bool refused = false;  // a chunk statement did not prepare: the rows go one by one
    bool loadRefused = false;  // a load failed where its rows went in by INSERTs: INSERTs from then on
};

// A statement's failure told with at most a line or two of its text. The connection still holds the
// error, so it is told again from there.
Exception* shortened(Exception* e, SQLQuery& query, const String& sql)
{
    if (!dynamic_cast<SQLException*>(e))
        return e;
    e->destroy();
    return ZRN_NEW SQLException(&query, __statement_shown(sql));
}

class Inserter {
public:
    Inserter(SQLConnection& conn, const Rowferry::Names& names, std::vector<values::Plan>& plans,
             std::vector<values::Held>& held, const Rowferry::ChunkSize& chunkSize, bool dryrun,
             SavepointMode savepointMode, ChunkStatements& chunks, const DatabaseHelper& vendor, bool fresh)
        : __conn(conn), __names(names), __plans(plans), __held(held), __count(plans.size()),
          __chunkRows(chunkSize.rows), __insertRows(chunkSize.insertRows), __bytesMax(chunkSize.bytesMax),
          __loadSQL(chunkSize.load ? loadText(names, chunkSize.load) : String()), __dryrun(dryrun),
          __singleSQL(insertText(names, 1)), __singleParams(chunks.singleParams), __savepointMode(savepointMode),
          __chunks(chunks), __castSQL(__cast_sql(vendor)), __probeTableSQL(__probe_table_sql(vendor)),
          __probeDropSQL(__probe_drop_sql(vendor)), __fresh(fresh && savepointMode == executedSavepoint)
    {
        if (!__chunks.single || __chunkRows <= 1) {
            __chunks.single.reset();
            __chunks.single.emplace(conn);
            try {
                __chunks.single->prepare(__singleSQL);
                checkMarkers(*__chunks.single, 1, __singleParams);
            } catch (Exception* e) {
                Exception* told = shortened(e, *__chunks.single, __singleSQL);
                __chunks.single.reset();
                throw told;
            }
        }
        __single = &*__chunks.single;
        // Text and bytes count towards the size of a chunk (a numeric's text is short).
        for (size_t i = 0; __chunkRows > 1 && i < __count; ++i) {
            if (plans[i].move == values::moveText || plans[i].move == values::moveBinary)
                __byteColumns.push_back(i);
        }
    }

    // Where the next row's values are held; none when each row goes straight into the parameters of
    // the single-row INSERT.
    // Room is made as rows come: a load of a few wide rows needs none for thousands.
    values::Held* next()
    {
        if (__chunkRows <= 1)
            return nullptr;
        if (__held.size() < (__pending + 1) * __count)
            __held.resize((__pending + 1) * __count);
        return &__held[__pending * __count];
    }
    SQLParam& singleParam(size_t i) { return *__singleParams[i]; }

    // The single-row INSERT runs for row n, its parameters set from row (the plans' own held values
    // when none).
    void executeSingle(int64_t n, values::Held* row = nullptr)
    {
        if (__dryrun)
            return;
        try {
            __single->execute();
        } catch (Exception* e) {
            failedRow = n;
            // Told before any probe for the column replaces the connection's error.
            Exception* told = shortened(e, *__single, __singleSQL);
            failedColumn = refusedColumn(row);
            throw told;
        }
    }

    // A held row numbered n is complete; a full chunk is inserted. A row that would take the chunk past
    // what one statement may carry goes into the next one; where the rows load, a row of
    // kLoadRowBytesMax goes in alone by the single-row INSERT, after the rows before it.
    void add(int64_t n)
    {
        values::Held* row = &__held[__pending * __count];
        size_t bytes = __count * kValueOverhead;
        for (const size_t i : __byteColumns) {
            if (!row[i].null)
                bytes += row[i].size;
        }
        const bool alone = !__loadSQL.isEmpty() && !__chunks.loadRefused && bytes >= kLoadRowBytesMax;
        if (__pending > 0 && (alone || __bytes + bytes > __bytesMax)) {
            flush();
            for (size_t i = 0; i < __count; ++i)
                std::swap(row[i], __held[i]);
        }
        if (__pending == 0)
            __first = n;
        if (alone) {
            __fresh = false;
            replay(0, 1);
            return;
        }
        __bytes += bytes;
        if (!__loadSQL.isEmpty() && !__chunks.loadRefused)
            stream(__pending);
        ++__pending;
        if (__pending == __chunkRows || __bytes >= (__loadSQL.isEmpty() ? kChunkBytesMax : kLoadBytesMax))
            flush();
    }

    bool pending() const { return __pending > 0; }

    // Gives up the held rows and a load under way: the copy stops, and its transaction is rolled back.
    void abandon()
    {
        __pending = 0;
        __bytes = 0;
        if (__loadStarted) {
            __loadStarted = false;
            __single->abandonLoad();
        }
    }

    // Inserts every held row: ends their load where they went to one, else inserts them a chunk at a
    // time in multi-row INSERTs.
    void flush()
    {
        const size_t rows = __pending;
        __pending = 0;
        __bytes = 0;
        if (rows == 0)
            return;
        if (__loadStarted) {
            finishLoad(rows);
            return;
        }
        for (size_t from = 0; from < rows; from += __insertRows)
            insertChunk(from, std::min(__insertRows, rows - from));
    }

    ~Inserter()
    {
        if (__loadError)
            __loadError->destroy();
        if (__chunkRows <= 1)
            __chunks.single.reset();
    }

    int64_t failedRow = 0;                // the row whose value or INSERT failed
    size_t failedColumn = (size_t)-1;     // the column whose value failed
    bool failedConversion = true;         // the column failed on its value's type

private:
    enum SavepointStep { setSavepoint, rollBackToSavepoint, releaseSavepoint };

    // Held rows from..from+rows-1 in one multi-row INSERT.
    void insertChunk(size_t from, size_t rows)
    {
        if (rows == 1 || __chunks.refused) {
            replay(from, from + rows);
            return;
        }
        SQLQuery* running = nullptr;  // the statement, once its values are bound
        try {
            savepoint(setSavepoint);
            SQLQuery& insert = statement(rows);
            std::vector<SQLParam*>& params = rows == __insertRows ? __chunks.fullParams : __chunks.shorterParams;
            for (size_t r = 0, k = 0; r < rows; ++r) {
                for (size_t i = 0; i < __count; ++i, ++k)
                    values::bind(__held[from * __count + k], __plans[i].sqlType, *params[k]);
            }
            // The rows one by one meet a value that does not bind, after inserting those before it.
            running = &insert;
            insert.execute();
        } catch (Exception* e) {
            if (running)
                e = shortened(e, *running, insertText(__names, rows));
            undo(e, from, rows, Chunk::insert);
            replay(from, from + rows);
        }
        savepoint(releaseSavepoint);
    }

    // Held row r goes to the bulk load as soon as it is held, so that the server reads the rows while
    // the source gives the next; the first row of a chunk starts the load. A failure is kept for the
    // chunk's end, which the rows meet again one by one.
    void stream(size_t r)
    {
        if (r == 0) {
            __loadStarted = true;
            __loadFresh = __fresh;
            __fresh = false;
        }
        if (__loadError)
            return;
        try {
            if (r == 0) {
                if (!__loadFresh)
                    savepoint(setSavepoint);
                __single->startLoad(__loadSQL);
            }
            for (size_t i = 0; i < __count; ++i)
                values::bind(__held[r * __count + i], __plans[i].sqlType, *__singleParams[i]);
            __single->addRow();
        } catch (Exception* e) {
            __loadError = e;
            __single->abandonLoad();
        }
    }

    // The end of the load of the held rows. A load that fails runs again as single-row INSERTs from the
    // state before it (a savepoint, or the start of the transaction where the load is its first
    // statement), which meet the row that fails; where they all go in, the load cannot serve the table
    // (row-level security), and INSERTs take its rows from then on.
    void finishLoad(size_t rows)
    {
        __loadStarted = false;
        Exception* e = __loadError;
        __loadError = nullptr;
        if (!e) {
            try {
                __single->endLoad();
            } catch (Exception* failed) {
                e = failed;
            }
        }
        if (e) {
            __single->abandonLoad();
            undo(e, 0, rows, Chunk::load, __loadFresh);
            replay(0, rows);
            __chunks.loadRefused = true;
        }
        if (!__loadFresh)
            savepoint(releaseSavepoint);
    }

    // After a chunk failed with e: back to the savepoint before it, or to a new transaction where the
    // chunk began its own (whole), e dropped. Where the database ended the transaction (a lost
    // connection, a deadlock, a full disk) the rows cannot be tried one by one: that failure is thrown,
    // naming the chunk's rows and how they went.
    enum class Chunk { insert, load };
    void undo(Exception* e, size_t from, size_t rows, Chunk chunk, bool whole = false)
    {
        const wchar_t* how = chunk == Chunk::load ? L"one load" : L"one INSERT";
        bool undone = whole || __conn.inTransaction();
        if (undone) {
            try {
                if (!whole) {
                    savepoint(rollBackToSavepoint);
                } else {
                    if (__conn.inTransaction())
                        __conn.rollbackTrans();
                    __conn.startTrans();
                }
            } catch (Exception* lost) {
                lost->destroy();
                undone = false;
            }
        }
        if (!undone) {
            const int64_t first = __first + (int64_t)from;
            failedRow = first;
            // A load's lines are the held rows from the first: the server's "line N" is row first + N - 1.
            const String lines = chunk == Chunk::load ? String(L" (line 1 of the load is row ") +
                                                                     String::valueOf((long long)first) + L")"
                                                               : String();
            throw ZRN_NEW RowferryException(String(L"The destination ended the transaction while rows ") +
                                                String::valueOf((long long)first) + L" to " +
                                                String::valueOf((long long)(first + (int64_t)rows - 1)) + L" went in " +
                                                how + L"; they were not tried one by one" + lines,
                                            e);
        }
        e->destroy();
    }

    // Sets, rolls back to or releases the savepoint before a chunk. In a file database the statements
    // are prepared once: parsing them would cost more than the chunk's own work.
    void savepoint(SavepointStep what)
    {
        static const wchar_t* const texts[] = {L"SAVEPOINT rowferry_chunk", L"ROLLBACK TO SAVEPOINT rowferry_chunk",
                                               L"RELEASE SAVEPOINT rowferry_chunk"};
        if (__savepointMode == noSavepoint)
            return;
        if (__savepointMode == executedSavepoint) {
            __conn.execute(texts[what]);
            return;
        }
        std::optional<SQLQuery>& statement = __chunks.savepoints[what];
        if (!statement) {
            statement.emplace(__conn);
            try {
                statement->prepare(texts[what]);
            } catch (Exception*) {
                statement.reset();
                throw;
            }
        }
        statement->execute();
    }

    // The statement has a marker for each value of its rows; their parameters go to params.
    void checkMarkers(SQLQuery& insert, size_t rows, std::vector<SQLParam*>& params)
    {
        SQLParams& all = insert.params();
        const size_t markers = all.count();
        if (markers != __count * rows)
            throw ZRN_NEW RowferryException(String(L"Table ") + __names.table + L": the INSERT has " +
                                            String::valueOf((int)markers) + L" markers for " +
                                            String::valueOf((int)(__count * rows)) + L" values");
        params.clear();
        for (size_t k = 0; k < markers; ++k)
            params.push_back(&all[k]);
    }

    // The statement for a chunk of the given rows: the full one, or the one for a chunk that ends early,
    // prepared once for each size met in a row. One that does not prepare sends the rows one by one
    // from then on.
    SQLQuery& statement(size_t rows)
    {
        const bool full = rows == __insertRows;
        std::optional<SQLQuery>& query = full ? __chunks.full : __chunks.shorter;
        if (query && (full || __chunks.shorterRows == rows))
            return *query;
        query.reset();
        __chunks.shorterRows = full ? __chunks.shorterRows : 0;
        const String sql = insertText(__names, rows);
        query.emplace(__conn);
        try {
            query->prepare(sql);
            checkMarkers(*query, rows, full ? __chunks.fullParams : __chunks.shorterParams);
        } catch (Exception* e) {
            __chunks.refused = true;
            Exception* told = shortened(e, *query, sql);
            query.reset();
            throw told;
        }
        if (!full)
            __chunks.shorterRows = rows;
        return *query;
    }

    // The destination column the server's message names, if it names one; else the column of a date
    // that travelled as its text, where the message quotes that text (a conversion error that names no
    // column). row: the values bound, the plans' own held values when none.
    size_t refusedColumn(values::Held* row)
    {
        SQL::Connection* handle = __conn.handle();
        if (handle->errorCode() != SQL::eServerError)
            return (size_t)-1;
        char text[1024];
        size_t length = sizeof(text);
        if (!handle->getErrorMessage(text, &length) || length == 0)
            return (size_t)-1;
        try {
            const String message = UTF8Decoder::decode(text, length);
            const __ServerCodes codes = __server_codes(handle);
            const size_t named = __column_in_message(message, __names.destinationColumns, codes);
            if (named != (size_t)-1) {
                // A key met twice, a broken CHECK, a NULL refused: no value was converted.
                failedConversion = !__constraint_failure(message, codes) && !(row ? row[named] : __plans[named].held).null;
                return named;
            }
        } catch (Exception* e) {
            e->destroy();
        }
        const std::string_view message(text, length);
        for (size_t i = 0; i < __count; ++i) {
            const values::Held& value = row ? row[i] : __plans[i].held;
            const Rowferry::Move move = __plans[i].move;
            if (!value.null && value.kind == values::moveText && value.size > 0 &&
                (move == values::moveDate || move == values::moveTimeStamp) &&
                message.find(std::string_view(value.bytes.data(), value.size)) != std::string_view::npos)
                return i;
        }
        return probedColumn(row, Failure::of(handle, message));
    }

    // A server's failure as the column finder compares it: its codes where the server gave them, else
    // its message's first line.
    struct Failure {
        std::string line;
        std::string state;  // the SQLSTATE; empty for none
        int32_t native = 0;
        bool given = false;  // the server gave a code

        static Failure of(const SQL::Connection* handle, std::string_view message)
        {
            Failure failure;
            failure.line = std::string(message.substr(0, message.find('\n')));
            failure.state = handle->errorState();
            failure.native = handle->errorNative();
            failure.given = !failure.state.empty() || failure.native != 0;
            return failure;
        }

        // The same failure: the same SQLSTATE (Firebird's statement error that wraps a value's refusal
        // keeps the refusal's, while its first code is the wrapper's), with the same native code where the
        // state is the general HY000 or missing; the same first line where neither gave a code.
        bool same(const Failure& other) const
        {
            if (given != other.given)
                return false;
            if (!given)
                return line == other.line;
            if (state != other.state)
                return false;
            return (!state.empty() && state != "HY000") || native == other.native;
        }
    };

    // The column whose value alone, cast to the column's type by the destination (or stored into a
    // temporary table of that one column, which no trigger, constraint, default or sequence of the
    // destination table acts on), fails the same way as the row did. Each cast is a statement in a
    // transaction of its own that is rolled back; so is the failed row's, which the failure ends anyway.
    // npos when none does so, or where the destination has no such cast or cannot roll back the rows
    // the batch holds.
    size_t probedColumn(values::Held* row, const Failure& failure)
    {
        if (!__castSQL || failure.line.empty() ||
            __constraint_failure(UTF8Decoder::decode(failure.line.data(), failure.line.size()), __server_codes(__conn.handle())))
            return (size_t)-1;
        try {
            if (__conn.inTransaction())
                __conn.rollbackTrans();
            for (size_t i = 0; i < __count; ++i) {
                values::Held& value = row ? row[i] : __plans[i].held;
                const String& type = __names.destinationTypes[i];
                if (value.null || type.isEmpty())
                    continue;
                __conn.startTrans();
                bool same = false;
                bool made = !__probeTableSQL;
                {
                    const auto filled = [&](const wchar_t* sql) {
                        return String(sql)
                            .replace(L"{type}", type.data())
                            .replace(L"{table}", __names.table.data())
                            .replace(L"{column}", __names.quotedColumns[i].data());
                    };
                    SQLQuery cast(__conn);
                    try {
                        if (!made) {
                            __conn.execute(filled(__probeTableSQL));
                            made = true;
                        }
                        cast.prepare(filled(__castSQL));
                        values::bind(value, __plans[i].sqlType, cast.params()[0]);
                        cast.execute();
                    } catch (Exception* e) {
                        e->destroy();
                        SQL::Connection* handle = __conn.handle();
                        char text[1024];
                        size_t length = sizeof(text);
                        same = made && handle->errorCode() == SQL::eServerError &&
                               handle->getErrorMessage(text, &length) &&
                               Failure::of(handle, std::string_view(text, length)).same(failure);
                    }
                }
                if (made && __probeTableSQL && __probeDropSQL) {
                    try {
                        __conn.execute(__probeDropSQL);
                    } catch (Exception* e) {
                        e->destroy();
                    }
                }
                if (__conn.inTransaction())
                    __conn.rollbackTrans();
                if (same)
                    return i;
            }
        } catch (Exception* e) {
            e->destroy();
        }
        return (size_t)-1;
    }

    // Held rows from..to-1 through the single-row INSERT.
    void replay(size_t from, size_t to)
    {
        for (size_t r = from; r < to; ++r) {
            const int64_t n = __first + (int64_t)r;
            for (size_t i = 0; i < __count; ++i) {
                try {
                    values::bind(__held[r * __count + i], __plans[i].sqlType, *__singleParams[i]);
                } catch (Exception*) {
                    failedRow = n;
                    failedColumn = i;
                    throw;
                }
            }
            executeSingle(n, &__held[r * __count]);
        }
    }

    SQLConnection& __conn;
    const Rowferry::Names& __names;
    std::vector<values::Plan>& __plans;
    std::vector<values::Held>& __held;
    const size_t __count;
    const size_t __chunkRows;
    const size_t __insertRows;
    const size_t __bytesMax;
    const String __loadSQL;
    const bool __dryrun;
    const String __singleSQL;
    std::vector<SQLParam*>& __singleParams;
    SQLQuery* __single = nullptr;  // the table's single-row INSERT
    std::vector<size_t> __byteColumns;
    const SavepointMode __savepointMode;
    ChunkStatements& __chunks;
    const wchar_t* const __castSQL;
    const wchar_t* const __probeTableSQL;
    const wchar_t* const __probeDropSQL;
    bool __fresh;  // nothing ran yet in the transaction
    bool __loadStarted = false;        // the held rows went to a load
    bool __loadFresh = false;          // which began its transaction
    Exception* __loadError = nullptr;  // the load's first failure, owned
    size_t __pending = 0;
    size_t __bytes = 0;
    int64_t __first = 0;
};

}  // namespace

void Rowferry::copyEntity(const Entity& entity)
{
    copyEntity(entity, resolve(entity));
}

namespace {

constexpr const wchar_t* kEmptiedFirst =
    L"; the table was emptied first (--truncate, committed on its own): its earlier rows are gone";

}  // namespace

void Rowferry::copyEntity(const Entity& entity, const Names& names)
{
    Writer& o = out();
    const bool verbose = __arguments.verbose();
    const bool dryrun = __arguments.dryrun();
    const int rows = __arguments.rows();
    const DateTime start = DateTime::getCurrentLocalTime();
    o << __line << endl;
    o << entity.name << L" [" << start.toString() << L"]" << endl;
    int64_t n = 0;
    int64_t committed = 0;
    const String* column = nullptr;  // the column whose value failed
    bool conversion = true;          // it failed on its value's type
    size_t failedReads = 0;          // reading the rows after row n failed, on one of so many
    const size_t count = names.sourceColumns.size();
    std::vector<String> sourceTypes;  // the source's type of each column, as its driver names it
    // Without batches the table is emptied in the copy's transaction where the destination can undo it,
    // so a copy that fails leaves the rows it had.
    const bool emptyInCopy = __arguments.truncate() && !dryrun && rows < 1 && __undoes_emptying(*__destinationVendor);
    bool emptying = false;  // the emptying statement runs
    bool emptied = false;   // the table was emptied for good before the copy
    bool committing = false;  // the destination commits the rows since the last commit
    int stoppedBy = 0;        // the signal that stopped the copy
    // A signal asked the run to stop: the copy stops before the next row, its batch rolled back.
    const auto stopIfSignalled = [&] {
        if (const int signal = console::StopSignals::taken()) {
            stoppedBy = signal;
            console::StopSignals::acknowledge();
            throw ZRN_NEW RowferryException(String(L"Stopped by ") + console::StopSignals::name(signal));
        }
    };
    try {
        stopIfSignalled();
        // On one SQLite file the SELECT runs outside a transaction of its own, on the destination's
        // connection: its read lasts as long as the statement, across the destination's commits.
        SQLConnection& reader = __oneFile ? __destination : __source;
        if (!__oneFile)
            __source.startTrans();
        {
            SQLQuery select(reader);
            executeAsWritten(select, names.select);
            const String insertSQL = insertText(names, 1);
            const String truncateSQL = String(__destinationVendor->truncatePrefix) + names.table;
            if (__arguments.truncate()) {
                if (verbose)
                    o << __indent << truncateSQL << endl;
                // Else emptied in the copy's own transaction, after the catalogue queries of the table.
                if (!emptyInCopy && !dryrun) {
                    emptying = true;
                    __destination.startTrans();
                    __destination.execute(truncateSQL);
                    // Where TRUNCATE commits by itself (MariaDB), the transaction has ended already.
                    if (__destination.inTransaction())
                        __destination.commitTrans();
                    emptying = false;
                    emptied = true;
                }
            }
            if (verbose) {
                __verbose_out(o, names.select, __indent);
                __verbose_out(o, insertSQL, __indent);
            }
            SQLFields& fields = select.fields();
            std::vector<Plan> plans;
            try {
                select.fetch();
            } catch (Exception*) {
                failedReads = RowReader::readsOf(select);
                throw;
            }
            ChunkSize chunk;
            SavepointMode savepoints = noSavepoint;
            std::vector<SQLField*> fieldOf;
            if (!select.eof()) {
                // A SELECT * reads the columns the catalog lists, in its order.
                if (fields.count() != count)
                    throw ZRN_NEW RowferryException(String(L"Table ") + entity.name.trim() + L": the SELECT gives " +
                                                    String::valueOf((int)fields.count()) + L" columns, the table lists " +
                                                    String::valueOf((int)count) + L" [" + __statement_shown(names.select) + L"]");
                plans.reserve(count);
                const bool sqliteSource = console::isSQLiteDriver(__sourceDriver);
                // SQLite's dates and times, natively or through its ODBC driver, are read by SQLite's rules.
                const bool sqliteValues = String(__sourceVendor->vendor) == String(L"SQLite");
                for (size_t i = 0; i < count; ++i) {
                    plans.push_back(planFor(fields[i]));
                    // A time of day held as an interval (MariaDB's TIME) arrives in a time column as a time;
                    // MariaDB's own TIME columns take the interval as it is.
                    if (plans.back().move == values::moveInterval && names.timeColumns[i] &&
                        String(__destinationVendor->vendor) != String(L"MariaDB"))
                        plans.back().move = values::moveIntervalAsTime;
                    // A float arrives in a text column as its shortest text that reads back as the same
                    // number: the servers' own casts write other digits (SQLite 15, Firebird 8 or 16).
                    if (names.textColumns[i] && (plans.back().move == values::moveFloat || plans.back().move == values::moveDouble))
                        plans.back().move = plans.back().move == values::moveFloat ? values::moveFloatAsText : values::moveDoubleAsText;
                    // A date or time an SQLite file holds arrives in a text column as the text it is, read
                    // or not by SQLite's date functions.
                    if (names.textColumns[i] && sqliteValues &&
                        (plans.back().move == values::moveDate || plans.back().move == values::moveTime ||
                         plans.back().move == values::moveTimeStamp))
                        plans.back().move = values::moveText;
                    // PostgreSQL has no cast from numeric to its one-byte "char".
                    if (plans.back().sqlType == SQL::typeNumeric &&
                        names.destinationTypes[i].trim() == String(L"\"char\"") &&
                        String(__destinationVendor->vendor) == String(L"PostgreSQL"))
                        plans.back().refusal = L"PostgreSQL casts no numeric to \"char\"";
                    if (names.eraLost[i])
                        plans.back().unreadable =
                            fields[i].dataType() == SQL::typeDate
                                ? L"psqlODBC passes on no date before Christ, after 9999 or infinite "
                                  L"(read the table through ZRNPostgreSQL)"
                                : L"psqlODBC passes on no time stamp after 9999 or infinite "
                                  L"(read the table through ZRNPostgreSQL)";
                    // Oracle's INTERVAL YEAR TO MONTH takes its own kind of interval: years and months.
                    if (plans.back().move == values::moveInterval && __year_to_month(names.destinationTypes[i]) &&
                        String(__destinationVendor->vendor) == String(L"Oracle"))
                        plans.back().sqlType = SQL::typeIntervalYm;
                    // An SQLite text's offset is the value's own: a column that keeps one gets it.
                    if (sqliteValues && plans.back().move == values::moveTimeStamp && __keeps_zone(names.destinationTypes[i]))
                        plans.back().sqlType = SQL::typeTimeStampTz;
                }
                for (size_t i = 0; i < count; ++i) {
                    fieldOf.push_back(&fields[i]);
                    sourceTypes.push_back(String(fields[i].serverDataTypeName()));
                    plans[i].readAtOnce = sqliteSource;
                }
                if (!dryrun)
                    chunk = chunkSize(names, count);
                const bool plainSQLite = !dryrun && console::isSQLiteDriver(__destinationDriver) && statementRollsBack(names);
                if (chunk.rows > 1)
                    savepoints = !console::isSQLiteDriver(__destinationDriver) ? executedSavepoint
                                 : plainSQLite                       ? noSavepoint
                                                                     : preparedSavepoint;
                // Into SQLite a plain integer's text becomes that integer in a column of integer, numeric
                // or text affinity; a trigger or a virtual table could tell the two apart.
                for (size_t i = 0; plainSQLite && i < count; ++i)
                    plans[i].integerText = plans[i].move == values::moveText && plans[i].sqlType == SQL::typeNumeric &&
                                           __keeps_integer_text(names.destinationTypes[i]);
            }
            std::vector<Held> held;
            ChunkStatements chunks;
            if (emptyInCopy) {
                emptying = true;
                __destination.startTrans();
                __destination.execute(truncateSQL);
                emptying = false;
            }
            // On one file the rows are read through the destination's own connection, and the Informix
            // client has one current connection for the whole process: there they are read in turn with
            // the writes, elsewhere ahead of them.
            const bool bothInformix = String(__sourceVendor->vendor) == String(L"Informix") &&
                                      String(__destinationVendor->vendor) == String(L"Informix");
            RowReader incoming(select, fieldOf, plans, !__oneFile && !bothInformix);
            // Whether a row is left; reading on may fail, after the rows before it were written and the
            // batches they complete committed.
            const auto more = [&] {
                try {
                    return incoming.more();
                } catch (Exception*) {
                    failedReads = incoming.failedReads();
                    throw;
                }
            };
            while (more()) {
                const bool fresh = !__destination.inTransaction();
                if (fresh)
                    __destination.startTrans();
                {
                    std::optional<Inserter> made;
                    try {
                        made.emplace(__destination, names, plans, held, chunk, dryrun, savepoints, chunks,
                                     *__destinationVendor, fresh);
                    } catch (Exception*) {
                        ++n;  // the row read next, which the statement was made for
                        throw;
                    }
                    Inserter& insert = *made;
                    try {
                        while (more()) {
                            stopIfSignalled();
                            ++n;
                            Held* row = insert.next();
                            Held* read = incoming.values();
                            const size_t failed = incoming.failedColumn();
                            for (size_t i = 0; i < count; ++i) {
                                Held& value = row ? row[i] : plans[i].held;
                                try {
                                    if (i == failed)
                                        incoming.throwFailure();
                                    value.take(read[i]);
                                    if (!row)
                                        values::bind(value, plans[i].sqlType, insert.singleParam(i));
                                } catch (Exception* e) {
                                    ZRN_TRACE(L"%ls[%d][%ls] [%ls]\n", entity.name.data(), (int)n,
                                              names.sourceColumns[i].data(), e->toStringAll().data());
                                    column = &names.sourceColumns[i];
                                    throw;
                                }
                            }
                            if (row)
                                insert.add(n);
                            else
                                insert.executeSingle(n);
                            // Nothing waits to be written: the row's large values go before the next
                            // row is read, which would hold them beside its own.
                            for (size_t i = 0; !insert.pending() && i < count; ++i) {
                                (row ? row[i] : plans[i].held).release();
                                if (row)
                                    held[i].release();
                            }
                            incoming.next();
                            if (rows >= 1 && n % rows == 0)
                                break;
                        }
                        insert.flush();
                    } catch (Exception* e) {
                        if (insert.failedRow != 0) {
                            n = insert.failedRow;
                            column = insert.failedColumn == (size_t)-1 ? nullptr
                                                                       : &names.sourceColumns[insert.failedColumn];
                            conversion = insert.failedConversion;
                        } else if (stoppedBy) {
                            insert.abandon();
                        } else if (insert.pending()) {
                            // Rows read before the failure are inserted first, as one by one they would have
                            // been; a failure among them is the one to report.
                            try {
                                insert.flush();
                            } catch (Exception*) {
                                e->destroy();
                                failedReads = 0;
                                n = insert.failedRow;
                                column = insert.failedColumn == (size_t)-1
                                             ? nullptr
                                             : &names.sourceColumns[insert.failedColumn];
                                conversion = insert.failedConversion;
                                throw;
                            }
                        }
                        throw;
                    }
                }
                committing = true;
                __destination.commitTrans();
                committing = false;
                committed = n;
                if (verbose)
                    o << __indent << L"COMMIT " << n << endl;
            }
            // An empty source: the emptying alone is the copy.
            if (emptyInCopy && __destination.inTransaction()) {
                committing = true;
                __destination.commitTrans();
                committing = false;
            }
        }
        if (!__oneFile)
            __source.commitTrans();
    } catch (Exception* e) {
        StringBuilder text(128);
        text += L"Copy of table ";
        text += entity.name;
        if (stoppedBy) {
            e->destroy();
            try {
                if (__destination.inTransaction())
                    __destination.rollbackTrans();
            } catch (Exception* lost) {
                lost->destroy();
            }
            text += String(L" stopped by ") + console::StopSignals::name(stoppedBy) + L" at row " +
                    String::valueOf((long long)n + 1) + L"; " + String::valueOf((long long)committed);
            text += dryrun ? L" rows passed before (dry run, nothing written)" : L" rows committed before";
            if (emptied)
                text += kEmptiedFirst;
            throw ZRN_NEW RowferryException(text.toString());
        }
        if (emptying) {
            text += L" failed: emptying the table (--truncate) failed; no row was copied";
            throw ZRN_NEW RowferryException(text.toString(), e);
        }
        if (committing) {
            // A deferred check fails here, for the transaction as a whole: no row or column is to blame.
            text += n > committed ? String(L" failed when committing rows ") + String::valueOf((long long)committed + 1) +
                                        L" to " + String::valueOf((long long)n) + L" (the destination refused the commit)"
                                  : String(L" failed when committing the emptying of the table (--truncate)");
            column = nullptr;
        } else if (failedReads > 1) {
            // A fetch of several rows failed: the source tells no row, only the ones it was reading.
            text += L" failed reading rows ";
            text += String::valueOf((long long)n + 1);
            text += L" to ";
            text += String::valueOf((long long)(n + (int64_t)failedReads));
            text += L" of the source";
        } else {
            text += L" failed at row ";
            text += String::valueOf((long long)(failedReads == 1 ? n + 1 : n));
        }
        if (column) {
            text += L", column ";
            text += *column;
        }
        text += L"; ";
        text += String::valueOf((long long)committed);
        text += dryrun ? L" rows passed before (dry run, nothing written)" : L" rows committed before";
        if (emptied)
            text += kEmptiedFirst;
        // The column's type on each side, before the driver's or server's own words.
        const size_t at = column ? (size_t)(column - names.sourceColumns.data()) : (size_t)-1;
        if (conversion && at < sourceTypes.size() && at < names.destinationTypes.size())
            e = ZRN_NEW RowferryException(L"Column " + *column + L": " + sourceTypes[at] + L" of the source into " +
                                              names.destinationTypes[at] + L" of the destination",
                                          e);
        throw ZRN_NEW RowferryException(text.toString(), e);
    }
    const DateTime end = DateTime::getCurrentLocalTime();
    o << entity.name << L" [" << n << L" rows transfered. " << (end - start).toString() << L"]" << endl;
    if (dryrun)
        o << entity.name << L" [dry run: no row written]" << endl;
}

bool __keeps_integer_text(const String& declared)
{
    // SQLite's affinity of a declared type: INT -> integer; CHAR, CLOB, TEXT -> text; BLOB or none ->
    // blob; REAL, FLOA, DOUB -> real; else numeric. A STRICT table's ANY keeps what it is given.
    const String type = declared.trim().toUpperCase();
    if (type.isEmpty() || type == String(L"ANY"))
        return false;
    if (type.contains(L"INT") || type.contains(L"CHAR") || type.contains(L"CLOB") || type.contains(L"TEXT"))
        return true;
    return !(type.contains(L"BLOB") || type.contains(L"REAL") || type.contains(L"FLOA") || type.contains(L"DOUB"));
}

String __statement_shown(const String& sql)
{
    constexpr size_t shown = 120;
    if (sql.length() <= shown + 40)
        return sql;
    return sql.substring(0, shown) + L" ... (" + String::valueOf((long long)sql.length()) + L" characters)";
}

namespace {

bool isWordChar(wchar_t c)
{
    return c == L'_' || c == L'$' || c > 127 || (c >= L'0' && c <= L'9') || ((c | 0x20) >= L'a' && (c | 0x20) <= L'z');
}

// The last part of a qualified name starting at at ("t"."c", `db`.`t`.`c`, t.c, 'c'); parts tells how
// many there were.
String lastNamePart(const String& text, size_t at, size_t& parts)
{
    const wchar_t* p = text.data();
    const size_t n = text.length();
    String part;
    parts = 0;
    while (at < n) {
        const wchar_t c = p[at];
        size_t end = at;
        if (c == L'"' || c == L'\'' || c == L'`') {
            end = text.indexOf(c, at + 1);
            if (end == (size_t)-1)
                break;
            part = text.substring(at + 1, end);
            ++end;
        } else {
            while (end < n && isWordChar(p[end]))
                ++end;
            if (end == at)
                break;
            part = text.substring(at, end);
        }
        ++parts;
        if (end >= n || p[end] != L'.')
            break;
        at = end + 1;
    }
    return part;
}

size_t findColumn(const String& name, const std::vector<String>& columns)
{
    size_t found = (size_t)-1;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == name)
            return i;
        if (columns[i].length() == name.length() && columns[i].compareNoCase(name.data(), name.length()) == 0)
            found = found == (size_t)-1 ? i : (size_t)-2;
    }
    return found == (size_t)-2 ? (size_t)-1 : found;
}

}  // namespace

__ServerCodes __server_codes(const SQL::Connection* handle)
{
    __ServerCodes codes;
    if (!handle || handle->errorCode() != SQL::eServerError)
        return codes;
    codes.given = handle->errorState()[0] != '\0' || handle->errorNative() != 0;
    codes.kind = handle->errorKind();
    try {
        codes.column = UTF8Decoder::decode(handle->errorColumn(), std::strlen(handle->errorColumn()));
    } catch (Exception* e) {
        e->destroy();
    }
    return codes;
}

size_t __column_in_message(const String& message, const std::vector<String>& columns, const __ServerCodes& codes)
{
    if (!codes.column.isEmpty()) {
        const size_t named = findColumn(codes.column, columns);
        if (named != (size_t)-1)
            return named;
    }
    const size_t end = message.indexOf(L'\n', 0);
    const String line = end == (size_t)-1 ? message : message.substring(0, end);
    const String lower = line.toLowerCase();
    const wchar_t* p = line.data();
    for (size_t at = 0; at < lower.length(); ++at) {
        size_t from = (size_t)-1;
        size_t least = 1;  // parts the name must have
        if (at + 6 <= line.length() && String::compare(lower.data() + at, L"column", 6) == 0 && (at == 0 || !isWordChar(p[at - 1])) &&
            (at + 6 == line.length() || !isWordChar(p[at + 6]))) {
            from = at + 6;
        } else if (at + 18 <= line.length() && String::compare(lower.data() + at, L"constraint failed:", 18) == 0) {
            from = at + 18;
            least = 2;  // SQLite names table.column; a CHECK names its constraint
        }
        if (from == (size_t)-1)
            continue;
        while (from < line.length() && p[from] == L' ')
            ++from;
        size_t parts = 0;
        const String name = lastNamePart(line, from, parts);
        if (parts < least || name.isEmpty())
            continue;
        const size_t i = findColumn(name, columns);
        if (i != (size_t)-1)
            return i;
    }
    return (size_t)-1;
}

bool __key_conflict(const String& message, const __ServerCodes& codes)
{
    if (codes.given)
        return codes.kind == SQL::failKeyConflict;
    const size_t end = message.indexOf(L'\n', 0);
    const String line = (end == (size_t)-1 ? message : message.substring(0, end)).toLowerCase();
    // SQLite, PostgreSQL, MariaDB, Firebird ("PRIMARY or UNIQUE KEY"), Oracle and Informix ("unique
    // constraint"), older SQLite ("column id is not unique", "PRIMARY KEY must be unique").
    for (const wchar_t* words : {L"unique constraint", L"unique key", L"primary key", L"duplicate key",
                                 L"duplicate entry", L"duplicate value", L"is not unique", L"are not unique"}) {
        if (line.contains(words))
            return true;
    }
    return false;
}

bool __constraint_failure(const String& message, const __ServerCodes& codes)
{
    if (codes.given)
        return codes.kind == SQL::failKeyConflict || codes.kind == SQL::failConstraint;
    if (__key_conflict(message))
        return true;
    const size_t end = message.indexOf(L'\n', 0);
    const String line = (end == (size_t)-1 ? message : message.substring(0, end)).toLowerCase();
    // PostgreSQL, SQLite, MariaDB, Firebird ("CHECK constraint"), MariaDB's named CHECK ("CONSTRAINT `c`
    // failed"), foreign keys everywhere; Firebird's check of a domain ("validation error for column").
    for (const wchar_t* words : {L"check constraint", L"foreign key", L"validation error for column"}) {
        if (line.contains(words))
            return true;
    }
    return line.contains(L"constraint `") && line.contains(L" failed for ");
}

void __get_name_columns(const String& item, String& name, String& columns)
{
    const size_t paren = item.indexOf(L'(', 0);
    if (paren == (size_t)-1) {
        name = item;
        return;
    }
    name = item.substring(0, paren);
    columns = item.substring(paren).trim().trim(L"()").trim();
}

void __verbose_out(Writer& out, const String& text, const String& indent)
{
    const wchar_t* p = text.data();
    const size_t length = text.length();
    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t at = start + 70;
        if (at >= length)
            break;
        while (at < length && p[at] != L' ' && p[at] != L',')
            ++at;
        if (at >= length)
            break;
        out << indent;
        if (!first)
            out << indent;
        out.write(p + start, at - start);
        out << L"\n";
        start = p[at] == L' ' ? at + 1 : at;
        first = false;
    }
    if (first || start < length) {
        out << indent;
        if (!first)
            out << indent;
        out.write(p + start, length - start);
        out << endl;
    } else {
        out.flush();
    }
}
