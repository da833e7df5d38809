#define ZRN_SOURCE_FILE "rowferry/Rowferry"
#include "rowferry/Rowferry.h"

#include "zrn/DateTime.h"
#include "zrn/LibMain.h"
#include "zrn/SQLException.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/SQLInterface.h"
#include "zrn/Writer.h"

#include <unistd.h>

#include <climits>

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
        throw ZRN_NEW SQLException(&query, sql);
    try {
        query.execute();
    } catch (SQLException* e) {
        // The same failure, told with the statement (the query itself holds no text).
        e->destroy();
        throw ZRN_NEW SQLException(&query, sql);
    }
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

bool isSQLiteDriver(const String& driver)
{
    return driver.startsWith(L"ZRNSQLite3") || driver.startsWith(L"ZRNSQLCipher");
}

int hexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

}  // namespace

String __sqlite_file(const String& connStr)
{
    String database, uri;
    StringArray entries(0);
    connStr.split(L';', entries, (size_t)-1);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t eq = entries[i].indexOf(L'=', 0);
        if (eq == (size_t)-1)
            continue;
        const String key = entries[i].substring(0, eq).trim().toUpperCase();
        const String value = entries[i].substring(eq + 1).trim();
        if (key == String(L"DATABASE"))
            database = value;
        else if (key == String(L"URI"))
            uri = value;
    }
    String name = database.isEmpty() ? uri : database;
    if (name.isEmpty() || name == String(L":memory:"))
        return String();
    if (name.length() < 5 || name.compareNoCase(L"file:", 5) != 0)
        return name;
    // file:PATH?query, file://localhost/PATH or file:///PATH, the path percent-encoded.
    if (name.indexOf(L"mode=memory", 0) != (size_t)-1)
        return String();
    String path = name.substring(5);
    const size_t end = path.indexOf(L'?', 0) < path.indexOf(L'#', 0) ? path.indexOf(L'?', 0) : path.indexOf(L'#', 0);
    if (end != (size_t)-1)
        path = path.substring(0, end);
    if (path.startsWith(L"//")) {
        const size_t slash = path.indexOf(L'/', 2);
        path = slash == (size_t)-1 ? String() : path.substring(slash);
    }
    if (path.isEmpty() || path == String(L":memory:"))
        return String();
    ByteString bytes = UTF8Encoder::encode(path);
    std::string decoded;
    for (size_t i = 0; i < bytes.length(); ++i) {
        const char c = bytes.data()[i];
        if (c == '%' && i + 2 < bytes.length() && hexValue(bytes.data()[i + 1]) >= 0 &&
            hexValue(bytes.data()[i + 2]) >= 0) {
            decoded += (char)(hexValue(bytes.data()[i + 1]) * 16 + hexValue(bytes.data()[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    try {
        return UTF8Decoder::decode(decoded.data(), decoded.size());
    } catch (Exception* e) {
        e->destroy();
        return path;
    }
}

bool Rowferry::openFile(const String& driver, const String& connStr, const wchar_t* title)
{
    if (!isSQLiteDriver(driver))
        return true;
    const String file = __sqlite_file(connStr);
    if (file.isEmpty())
        return true;
    const ByteString path = UTF8Encoder::encode(file);
    if (access(path.data(), F_OK) == 0)
        return true;
    out() << L"Database connection failed. [The " << title << L" database file " << file
          << L" does not exist; the copy creates no database]" << endl;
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
        if (!openFile(__destinationDriver, __arguments.destination(), L"destination"))
            return false;
        __destination.open(__arguments.destination());
        o << L"Destination database connected. [" << MainArguments::shown(__arguments.destination()) << L"]"
          << endl;
    } catch (Exception* e) {
        o << L"Database connection failed. [" << e->toStringAll() << L"]" << endl;
        e->destroy();
        __failed = true;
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
    return __entities.size() > 0;
}

const std::vector<String>& Rowferry::tablesOf(Side& side)
{
    if (!side.listed) {
        Array<Entity> list(0);
        readEntities(side.conn, side.vendor->entitiesSQL, list);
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
                column.type = fields[vendor.nameColumn + 1].asString();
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
            columns.push_back(Column{query.fields()[i].name(), String()});
    }
    side.conn.commitTrans();
    return columns;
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

    std::vector<String> sourceReal, destinationReal;
    for (const Column& column : columnsOf(__sourceSide, sourceTable, selectTable))
        sourceReal.push_back(column.name);
    const std::vector<Column> destinationColumns = columnsOf(__destinationSide, destinationTable, names.table);
    for (const Column& column : destinationColumns)
        destinationReal.push_back(column.name);

    const String sourceWhat = String(L"Table ") + entity.name.trim() + L" on the source";
    const String destinationWhat = String(L"Table ") + toName.trim() + L" on the destination";
    StringBuilder select(256);
    select += L"SELECT ";
    std::vector<String> written;
    if (entity.columns.isEmpty()) {
        select += L"*";
        names.sourceColumns = sourceReal;
        written = sourceReal;
    } else {
        written = splitList(entity.columns);
        const std::vector<size_t> found = findColumns(from, written, sourceReal, sourceWhat);
        for (size_t i = 0; i < found.size(); ++i) {
            names.sourceColumns.push_back(sourceReal[found[i]]);
            if (i > 0)
                select += L",";
            select += __quote_exact(from, sourceReal[found[i]]);
        }
    }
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
    StringBuilder columns(256);
    for (size_t i = 0; i < found.size(); ++i) {
        if (i > 0)
            columns += L",";
        columns += __quote_exact(to, destinationReal[found[i]]);
        names.timeColumns.push_back(__is_time_type(destinationColumns[found[i]].type));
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

String insertText(const Rowferry::Names& names)
{
    StringBuilder sql(256);
    sql += L"INSERT INTO ";
    sql += names.table;
    sql += L"(";
    sql += names.columns;
    sql += L") VALUES (?";
    for (size_t i = 1; i < names.sourceColumns.size(); ++i)
        sql += L",?";
    sql += L")";
    return sql.toString();
}

}  // namespace

String Rowferry::getSelectSQL(const Entity& entity)
{
    return resolve(entity).select;
}

String Rowferry::getInsertSQL(const Entity& entity, const SQLFields&)
{
    return insertText(resolve(entity));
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
        return {field.dataSizeMax() > 4 ? moveInt64 : moveInt32, type};
    case SQL::typeUInteger:
        return {field.dataSizeMax() > 4 ? moveUInt64 : moveUInt32, type};
    case SQL::typeFloat:
        return {field.dataSizeMax() == 4 ? moveFloat : moveDouble, type};
    case SQL::typeNumeric: {
        const int precision = field.precision();
        if (precision > 0 && field.scale() == 0) {
            if (precision <= __arguments.i4precision())
                return {moveNumInt32, type};
            if (precision <= __arguments.i8precision())
                return {moveNumInt64, type};
        }
        return {moveText, type};
    }
    case SQL::typeDate:
        return {moveDate, type};
    case SQL::typeTime:
    case SQL::typeTimeTz:
        return {moveTime, type};
    case SQL::typeTimeStamp:
    case SQL::typeTimeStampTz:
        return {moveTimeStamp, type};
    case SQL::typeInterval:
    case SQL::typeIntervalYm:
    case SQL::typeIntervalDs:
        return {moveInterval, type};
    case SQL::typeText:
    case SQL::typeLongText:
    case SQL::typeClob:
        return {moveText, type};
    case SQL::typeBinary:
    case SQL::typeLongBinary:
    case SQL::typeBlob:
        return {moveBinary, type};
    default:
        ZRN_ASSERT(false);
        throw ZRN_NEW RowferryException(String(L"Column ") + field.name() + L" has a type the copier cannot move: " +
                                    field.dataTypeName());
    }
}

namespace {

// The value's bytes go to the driver from the column's own buffer, which is reused from row to row
// and outlives the execution of the INSERT.
void moveBytes(std::vector<char>& buffer, SQLField& field, SQLParam& param, SQL::DataType type)
{
    size_t size = field.dataSize();
    if (buffer.size() < size + 1)
        buffer.resize(size + 1);
    size = buffer.size();
    field.getData(buffer.data(), &size, type);
    param.setValue(buffer.data(), size, type);
}

// Bytes the parameter keeps a copy of.
void moveOwnBytes(SQLField& field, SQLParam& param, SQL::DataType type)
{
    ByteString bytes;
    field.getValue(bytes, type);
    param.setValue(bytes, type);
}

// An integral NUMERIC read as an integer of the chosen width; a value that does not fit that width
// travels as its text instead, so the copy goes on.
template <class T>
void moveNumeric(SQLField& field, SQLParam& param)
{
    T value;
    try {
        field.getValue(value);
    } catch (SQLException* e) {
        e->destroy();
        moveOwnBytes(field, param, SQL::typeText);
        return;
    }
    param.setValue(value);
}

template <class T>
void moveValue(SQLField& field, SQLParam& param)
{
    T value;
    field.getValue(value);
    param.setValue(value);
}

template <class T>
void moveRecord(SQLField& field, SQLParam& param, SQL::DataType valType, SQL::DataType sqlType)
{
    T value;
    field.getValue(value);
    param.setData(&value, sizeof(T), valType, sqlType);
}

String intervalText(const SQL::Interval& v)
{
    return String::format(L"%d years %d months %d days %d:%02d:%02d.%09d", (int)v.years, (int)v.months, (int)v.days,
                          (int)v.hours, (int)v.mins, (int)v.secs, (int)v.fracs);
}

// An interval from 0 up to under 24 hours as that time of day; any other fails.
void moveTimeOfDay(SQLField& field, SQLParam& param)
{
    SQL::Interval v;
    field.getValue(v);
    if (v.years != 0 || v.months != 0 || v.days != 0 || v.hours < 0 || v.hours > 23 || v.mins < 0 ||
        v.mins > 59 || v.secs < 0 || v.secs > 59 || v.fracs < 0 || v.fracs > 999999999)
        throw ZRN_NEW RowferryException(String(L"The interval ") + intervalText(v) +
                                        L" is no time of day (0 to under 24 hours) for a time column");
    SQL::Time t{(uint8_t)v.hours, (uint8_t)v.mins, (uint8_t)v.secs, (uint32_t)v.fracs, INT16_MIN};
    param.setData(&t, sizeof t, SQL::typeTime, SQL::typeTime);
}

}  // namespace

void Rowferry::move(Plan& plan, SQLField& field, SQLParam& param)
{
    switch (plan.move) {
    case moveInt32: moveValue<int32_t>(field, param); break;
    case moveInt64: moveValue<int64_t>(field, param); break;
    case moveUInt32: moveValue<uint32_t>(field, param); break;
    case moveUInt64: moveValue<uint64_t>(field, param); break;
    case moveFloat: moveValue<float>(field, param); break;
    case moveDouble: moveValue<double>(field, param); break;
    case moveNumInt32: moveNumeric<int32_t>(field, param); break;
    case moveNumInt64: moveNumeric<int64_t>(field, param); break;
    case moveText: moveBytes(plan.bytes, field, param, SQL::typeText); break;
    case moveBinary: moveBytes(plan.bytes, field, param, SQL::typeBinary); break;
    case moveDate: moveRecord<SQL::Date>(field, param, SQL::typeDate, SQL::typeDate); break;
    case moveTime: moveRecord<SQL::Time>(field, param, SQL::typeTime, SQL::typeTime); break;
    case moveTimeStamp: moveRecord<SQL::TimeStamp>(field, param, SQL::typeTimeStamp, plan.sqlType); break;
    case moveInterval: moveRecord<SQL::Interval>(field, param, SQL::typeInterval, plan.sqlType); break;
    case moveIntervalAsTime: moveTimeOfDay(field, param); break;
    }
}

void Rowferry::translateFieldValue(SQLField& field, SQLParam& param)
{
    Plan plan = planFor(field);
    if (plan.move == moveText || plan.move == moveBinary)
        moveOwnBytes(field, param, plan.move == moveText ? SQL::typeText : SQL::typeBinary);
    else
        move(plan, field, param);
}

void Rowferry::copyEntity(const Entity& entity)
{
    copyEntity(entity, resolve(entity));
}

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
    const size_t count = names.sourceColumns.size();
    try {
        __source.startTrans();
        {
            SQLQuery select(__source);
            executeAsWritten(select, names.select);
            const String insertSQL = insertText(names);
            const String truncateSQL = String(__destinationVendor->truncatePrefix) + names.table;
            if (__arguments.truncate()) {
                if (verbose)
                    o << __indent << truncateSQL << endl;
                if (!dryrun) {
                    __destination.startTrans();
                    __destination.execute(truncateSQL);
                    // Where TRUNCATE commits by itself (MariaDB), the transaction has ended already.
                    if (__destination.inTransaction())
                        __destination.commitTrans();
                }
            }
            if (verbose) {
                __verbose_out(o, names.select, __indent);
                __verbose_out(o, insertSQL, __indent);
            }
            SQLFields& fields = select.fields();
            std::vector<Plan> plans;
            select.fetch();
            if (!select.eof()) {
                // A SELECT * reads the columns the catalog lists, in its order.
                if (fields.count() != count)
                    throw ZRN_NEW RowferryException(String(L"Table ") + entity.name.trim() + L": the SELECT gives " +
                                                    String::valueOf((int)fields.count()) + L" columns, the table lists " +
                                                    String::valueOf((int)count) + L" [" + names.select + L"]");
                plans.reserve(count);
                for (size_t i = 0; i < count; ++i) {
                    plans.push_back(planFor(fields[i]));
                    // A time of day held as an interval (MariaDB's TIME) arrives in a time column as a time;
                    // MariaDB's own TIME columns take the interval as it is.
                    if (plans.back().move == moveInterval && names.timeColumns[i] &&
                        String(__destinationVendor->vendor) != String(L"MariaDB"))
                        plans.back().move = moveIntervalAsTime;
                }
            }
            while (!select.eof()) {
                __destination.startTrans();
                {
                    SQLQuery insert(__destination);
                    insert.prepare(insertSQL);
                    SQLParams& params = insert.params();
                    if (params.count() != count)
                        throw ZRN_NEW RowferryException(String(L"Table ") + entity.name.trim() + L": the INSERT has " +
                                                        String::valueOf((int)params.count()) + L" markers for " +
                                                        String::valueOf((int)count) + L" columns [" + insertSQL + L"]");
                    for (size_t i = 0; i < plans.size(); ++i) {
                        plans[i].field = &fields[i];
                        plans[i].param = &params[i];
                    }
                    while (!select.eof()) {
                        ++n;
                        for (size_t i = 0; i < plans.size(); ++i) {
                            Plan& plan = plans[i];
                            if (plan.field->isNull()) {
                                plan.param->setNull();
                                continue;
                            }
                            try {
                                move(plan, *plan.field, *plan.param);
                            } catch (Exception* e) {
                                ZRN_TRACE(L"%ls[%d][%ls] [%ls]\n", entity.name.data(), (int)n,
                                          names.sourceColumns[i].data(), e->toStringAll().data());
                                column = &names.sourceColumns[i];
                                throw;
                            }
                        }
                        if (!dryrun)
                            insert.execute();
                        select.fetch();
                        if (rows >= 1 && n % rows == 0)
                            break;
                    }
                }
                __destination.commitTrans();
                committed = n;
                if (verbose)
                    o << __indent << L"COMMIT " << n << endl;
            }
        }
        __source.commitTrans();
    } catch (Exception* e) {
        StringBuilder text(128);
        text += L"Copy of table ";
        text += entity.name;
        text += L" failed at row ";
        text += String::valueOf((long long)n);
        if (column) {
            text += L", column ";
            text += *column;
        }
        text += L"; ";
        text += String::valueOf((long long)committed);
        text += dryrun ? L" rows passed before (dry run, nothing written)" : L" rows committed before";
        throw ZRN_NEW RowferryException(text.toString(), e);
    }
    const DateTime end = DateTime::getCurrentLocalTime();
    o << entity.name << L" [" << n << L" rows transfered. " << (end - start).toString() << L"]" << endl;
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
