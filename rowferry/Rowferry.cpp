#define ZRN_SOURCE_FILE "rowferry/Rowferry"
#include "rowferry/Rowferry.h"

#include "zrn/DateTime.h"
#include "zrn/LibMain.h"
#include "zrn/SQLException.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/SQLInterface.h"
#include "zrn/Writer.h"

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
      __listed(false),
      __failed(false)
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

}  // namespace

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
    try {
        __source.open(__arguments.source());
        o << L"Source database connected. [" << MainArguments::shown(__arguments.source()) << L"]" << endl;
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
        Array<Entity> sourceList(0);
        Array<Entity> destinationList(0);
        readEntities(__source, sourceSQL, sourceList);
        readEntities(__destination, destinationSQL, destinationList);
        // The shorter list is kept; on a tie the destination's.
        __entities = sourceList.size() >= destinationList.size() ? destinationList : sourceList;
        __listed = true;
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
    return __entities.size() > 0;
}

void Rowferry::doIt()
{
    for (size_t i = 0; i < __entities.size(); ++i)
        copyEntity(__entities[i]);
}

String Rowferry::getSelectSQL(const Entity& entity)
{
    const String columns = entity.columns.isEmpty() ? String(L"*") : __quote_list(*__sourceVendor, entity.columns);
    return String(L"SELECT ") + columns + L" FROM " + __quote_name(*__sourceVendor, entity.name, !__listed);
}

String Rowferry::getInsertSQL(const Entity& entity, const SQLFields& fields)
{
    const DatabaseHelper& vendor = *__destinationVendor;
    StringBuilder sql(256);
    sql += L"INSERT INTO ";
    sql += __quote_name(vendor, entity.toName.isEmpty() ? entity.name : entity.toName, !__listed);
    sql += L"(";
    if (!entity.toColumns.isEmpty()) {
        sql += __quote_list(vendor, entity.toColumns);
    } else if (!entity.columns.isEmpty()) {
        sql += __quote_list(vendor, entity.columns);
    } else {
        if (fields.count() == 0)
            throw ZRN_NEW RowferryException(String(L"Table ") + entity.name +
                                        L": the SELECT describes no columns, so the INSERT cannot name them"
                                        L" (a driver that describes columns only with a row, on an empty table)");
        for (size_t i = 0; i < fields.count(); ++i) {
            if (i > 0)
                sql += L",";
            sql += __quote_name(vendor, fields[i].name(), false);
        }
    }
    sql += L") VALUES (?";
    for (size_t i = 1; i < fields.count(); ++i)
        sql += L",?";
    sql += L")";
    return sql.toString();
}

String Rowferry::getTruncateSQL(const Entity& entity)
{
    return String(__destinationVendor->truncatePrefix) +
           __quote_name(*__destinationVendor, entity.toName.isEmpty() ? entity.name : entity.toName, !__listed);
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
    Writer& o = out();
    const bool verbose = __arguments.verbose();
    const bool dryrun = __arguments.dryrun();
    const int rows = __arguments.rows();
    const DateTime start = DateTime::getCurrentLocalTime();
    o << __line << endl;
    o << entity.name << L" [" << start.toString() << L"]" << endl;
    int64_t n = 0;
    int64_t committed = 0;
    try {
        __source.startTrans();
        {
            SQLQuery select(__source);
            const String selectSQL = getSelectSQL(entity);
            executeAsWritten(select, selectSQL);
            // A driver that describes columns only with a row (SQLite) describes none for an empty
            // table: without a column list the INSERT is then built only if a row arrives after all.
            const bool described = !select.fields().isEmpty() || !entity.columns.isEmpty() ||
                                   !entity.toColumns.isEmpty();
            String insertSQL;
            if (described)
                insertSQL = getInsertSQL(entity, select.fields());
            const String truncateSQL = getTruncateSQL(entity);
            if (__arguments.truncate()) {
                if (verbose)
                    o << __indent << truncateSQL << endl;
                if (!dryrun) {
                    __destination.startTrans();
                    __destination.execute(truncateSQL);
                    __destination.commitTrans();
                }
            }
            if (verbose) {
                __verbose_out(o, selectSQL, __indent);
                if (described)
                    __verbose_out(o, insertSQL, __indent);
            }
            SQLFields& fields = select.fields();
            std::vector<Plan> plans;
            select.fetch();
            if (!select.eof()) {
                if (!described)
                    insertSQL = getInsertSQL(entity, fields);
                plans.reserve(fields.count());
                for (size_t i = 0; i < fields.count(); ++i)
                    plans.push_back(planFor(fields[i]));
            }
            while (!select.eof()) {
                __destination.startTrans();
                {
                    SQLQuery insert(__destination);
                    insert.prepare(insertSQL);
                    SQLParams& params = insert.params();
                    if (params.count() != fields.count())
                        throw ZRN_NEW RowferryException(String(L"Table ") + entity.name + L": the INSERT has " +
                                                    String::valueOf((int)params.count()) + L" markers for " +
                                                    String::valueOf((int)fields.count()) + L" columns [" +
                                                    insertSQL + L"]");
                    for (size_t i = 0; i < plans.size(); ++i) {
                        plans[i].field = &fields[i];
                        plans[i].param = &params[i];
                    }
                    while (!select.eof()) {
                        ++n;
                        for (Plan& plan : plans) {
                            if (plan.field->isNull()) {
                                plan.param->setNull();
                                continue;
                            }
                            try {
                                move(plan, *plan.field, *plan.param);
                            } catch (Exception* e) {
                                ZRN_TRACE(L"%ls[%d][%ls] [%ls]\n", entity.name.data(), (int)n,
                                          plan.field->name().data(), e->toStringAll().data());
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
