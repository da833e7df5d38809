#define ZRN_SOURCE_FILE "rowferry/Vendor"
#include "rowferry/Vendor.h"

#include "zrn/StringBuilder.h"

#include <cwctype>

namespace {

// Firebird and InterBase name a column's type by its code, sub-type, length, precision and scale.
constexpr wchar_t firebirdColumns[] =
    L"SELECT RF.RDB$FIELD_NAME, CASE WHEN F.RDB$FIELD_TYPE IN (7, 8, 16) AND (F.RDB$FIELD_SUB_TYPE IN (1, 2) OR "
    L"F.RDB$FIELD_SCALE < 0) THEN CASE F.RDB$FIELD_SUB_TYPE WHEN 2 THEN 'DECIMAL(' ELSE 'NUMERIC(' END || "
    L"COALESCE(F.RDB$FIELD_PRECISION, 0) || ',' || (0 - F.RDB$FIELD_SCALE) || ')' "
    L"WHEN F.RDB$FIELD_TYPE IN (14, 37) THEN CASE F.RDB$FIELD_TYPE WHEN 14 THEN 'CHAR(' ELSE 'VARCHAR(' END || "
    L"COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH) || ')' "
    L"WHEN F.RDB$FIELD_TYPE = 261 THEN 'BLOB SUB_TYPE ' || CASE F.RDB$FIELD_SUB_TYPE WHEN 0 THEN 'BINARY' "
    L"WHEN 1 THEN 'TEXT' ELSE CAST(F.RDB$FIELD_SUB_TYPE AS VARCHAR(6)) END "
    L"ELSE CASE F.RDB$FIELD_TYPE WHEN 7 THEN 'SMALLINT' WHEN 8 THEN 'INTEGER' WHEN 16 THEN 'BIGINT' "
    L"WHEN 10 THEN 'FLOAT' WHEN 27 THEN 'DOUBLE PRECISION' WHEN 12 THEN 'DATE' WHEN 13 THEN 'TIME' "
    L"WHEN 35 THEN 'TIMESTAMP' WHEN 23 THEN 'BOOLEAN' WHEN 24 THEN 'DECFLOAT(16)' WHEN 25 THEN 'DECFLOAT(34)' "
    L"WHEN 26 THEN 'INT128' WHEN 28 THEN 'TIME WITH TIME ZONE' WHEN 29 THEN 'TIMESTAMP WITH TIME ZONE' "
    L"ELSE 'TYPE ' || F.RDB$FIELD_TYPE END END "
    L"FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
    L"WHERE RF.RDB$RELATION_NAME = {T} ORDER BY RF.RDB$FIELD_POSITION";

}  // namespace

// SQLite lists through sqlite_master (older SQLite cores, such as SQLCipher's, have no sqlite_schema)
// and leaves out its own tables (sqlite_sequence, sqlite_stat1, ...).
const DatabaseHelper __database_helper__[] = {
    {L"Firebird",
     L"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$RELATION_TYPE = 0 "
     L"ORDER BY RDB$RELATION_NAME",
     L"DELETE FROM ", L'"', L'"', DatabaseHelper::foldUpper,
     firebirdColumns, 0, false, true},
    {L"InterBase",
     L"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$RELATION_TYPE = "
     L"'PERSISTENT' ORDER BY RDB$RELATION_NAME",
     L"DELETE FROM ", L'"', L'"', DatabaseHelper::foldUpper,
     firebirdColumns, 0, false, true},
    {L"Informix",
     L"SELECT TABNAME FROM SYSTABLES WHERE OWNER = CURRENT_USER AND TABTYPE = 'T' ORDER BY TABNAME",
     L"TRUNCATE TABLE ", L'"', L'"', DatabaseHelper::foldLower,
     L"SELECT C.COLNAME, '' FROM SYSCOLUMNS C, SYSTABLES T WHERE C.TABID = T.TABID AND T.TABNAME = {T} "
     L"ORDER BY C.COLNO", 0, false, false},
    {L"MariaDB",
     L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND TABLE_SCHEMA = "
     L"DATABASE() ORDER BY TABLE_NAME",
     L"TRUNCATE TABLE ", L'`', L'`', DatabaseHelper::foldNone,
     L"SELECT COLUMN_NAME, DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
     L"TABLE_NAME = {T} ORDER BY ORDINAL_POSITION", 0, true, false},
    {L"Microsoft",
     L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND TABLE_SCHEMA = "
     L"'dbo' ORDER BY TABLE_NAME",
     L"TRUNCATE TABLE ", L'[', L']', DatabaseHelper::foldNone,
     L"SELECT COLUMN_NAME, DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = 'dbo' AND "
     L"TABLE_NAME = {T} ORDER BY ORDINAL_POSITION", 0, false, false},
    {L"Oracle", L"SELECT TABLE_NAME FROM USER_TABLES ORDER BY TABLE_NAME", L"TRUNCATE TABLE ", L'"', L'"',
     DatabaseHelper::foldUpper,
     // Each piece on its own: a NULL piece adds nothing to an Oracle concatenation.
     L"SELECT COLUMN_NAME, DATA_TYPE || CASE WHEN DATA_TYPE IN ('VARCHAR2', 'CHAR', 'NVARCHAR2', 'NCHAR', 'RAW') OR "
     L"DATA_PRECISION IS NOT NULL THEN '(' END || CASE WHEN DATA_TYPE IN ('VARCHAR2', 'CHAR', 'NVARCHAR2', 'NCHAR') "
     L"THEN CHAR_LENGTH WHEN DATA_TYPE = 'RAW' THEN DATA_LENGTH ELSE DATA_PRECISION END || CASE WHEN DATA_TYPE = "
     L"'NUMBER' AND DATA_PRECISION IS NOT NULL THEN ',' || DATA_SCALE END || CASE WHEN DATA_TYPE IN ('VARCHAR2', "
     L"'CHAR') AND CHAR_USED = 'C' THEN ' CHAR' END || CASE WHEN DATA_TYPE IN ('VARCHAR2', 'CHAR', 'NVARCHAR2', "
     L"'NCHAR', 'RAW') OR DATA_PRECISION IS NOT NULL THEN ')' END FROM USER_TAB_COLUMNS WHERE TABLE_NAME = {T} "
     L"ORDER BY COLUMN_ID",
     0, false, false},
    {L"PostgreSQL",
     L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND TABLE_SCHEMA NOT "
     L"IN ('pg_catalog', 'information_schema') ORDER BY TABLE_NAME",
     L"TRUNCATE TABLE ", L'"', L'"', DatabaseHelper::foldLower,
     L"SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = {Q}::regclass "
     L"AND attnum > 0 AND NOT attisdropped ORDER BY attnum", 0, false, false},
    {L"SQLite",
     L"SELECT NAME FROM SQLITE_MASTER WHERE TYPE = 'table' AND NAME NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
     L"ORDER BY NAME",
     L"DELETE FROM ", L'"', L'"', DatabaseHelper::foldNone,
     L"PRAGMA table_info({I})", 1, false, false},
    {nullptr, nullptr, nullptr, 0, 0, DatabaseHelper::foldNone, nullptr, 0, false, false},
};

namespace {

// What the copier asks of a session beyond the catalog, by vendor.
struct SessionTexts {
    const wchar_t* vendor;
    const wchar_t* identity;
    const wchar_t* lockTimeout;  // ten seconds: a TRUNCATE waiting for its lock holds up every later statement
    // What a table name resolves to on that server and database ("{Q}": the name as the statements
    // write it, as a literal); none where the name itself tells.
    const wchar_t* tableIdentity;
    bool undoesEmptying;  // the emptying statement can be rolled back
    // Casts one parameter to a column type ("{type}"); or, where a cast checks less than storing does
    // (Informix's runtime refuses at the column what its CAST takes; PostgreSQL's cast to varchar(n) cuts
    // a longer text), stores it into a temporary table of that one column (made by probeTable) that
    // nothing of the destination table acts on: the caller rolls it back.
    const wchar_t* cast;
    // Makes that temporary table, of the column's type ("{type}"), or of the column itself ("{table}",
    // "{column}") where the catalogue tells no whole type (Informix); none where the cast needs none.
    const wchar_t* probeTable;
    // Drops it where a rollback might keep it.
    const wchar_t* probeDrop;
    // The load statement a driver's bulk loading feeds rows, into a table ("{table}") and its columns
    // ("{columns}").
    const wchar_t* load;
};

const SessionTexts __session_texts__[] = {
    {L"PostgreSQL", L"SELECT current_database(), system_identifier FROM pg_control_system()",
     L"SET lock_timeout = '10s'", L"SELECT to_regclass({Q})::oid", true, L"INSERT INTO pg_temp.rowferry_probe (v) VALUES (?)",
     L"CREATE TEMP TABLE rowferry_probe (v {type})", nullptr, L"COPY {table} ({columns}) FROM STDIN"},
    {L"MariaDB", L"SELECT @@hostname, @@port, @@datadir", L"SET SESSION lock_wait_timeout = 10", L"SELECT DATABASE()",
     false, nullptr, nullptr, nullptr, nullptr},
    {L"Firebird", L"SELECT MON$DATABASE_NAME, MON$CREATION_DATE FROM MON$DATABASE", nullptr, nullptr, true,
     L"EXECUTE BLOCK (P {type} = ?) AS BEGIN END", nullptr, nullptr, nullptr},
    {L"SQLite", L"PRAGMA database_list", nullptr, nullptr, true, nullptr, nullptr, nullptr, nullptr},
    {L"Oracle", nullptr, nullptr, nullptr, false, L"SELECT CAST(? AS {type}) FROM DUAL", nullptr, nullptr, nullptr},
    {L"Informix", nullptr, nullptr, nullptr, false, L"INSERT INTO rowferry_probe ({column}) VALUES (?)",
     L"CREATE TEMP TABLE rowferry_probe AS SELECT {column} FROM {table} WHERE 1 = 0", L"DROP TABLE rowferry_probe",
     nullptr},
};

const SessionTexts* sessionTexts(const DatabaseHelper& vendor)
{
    for (const SessionTexts& row : __session_texts__)
        if (String(row.vendor) == String(vendor.vendor))
            return &row;
    return nullptr;
}

}  // namespace

const wchar_t* __identity_sql(const DatabaseHelper& vendor)
{
    const SessionTexts* texts = sessionTexts(vendor);
    return texts ? texts->identity : nullptr;
}

const wchar_t* __lock_timeout_sql(const DatabaseHelper& vendor)
{
    const SessionTexts* texts = sessionTexts(vendor);
    return texts ? texts->lockTimeout : nullptr;
}

const wchar_t* __table_identity_sql(const DatabaseHelper& vendor)
{
    const SessionTexts* texts = sessionTexts(vendor);
    return texts ? texts->tableIdentity : nullptr;
}

bool __undoes_emptying(const DatabaseHelper& vendor)
{
    const SessionTexts* texts = sessionTexts(vendor);
    return texts && texts->undoesEmptying;
}

const wchar_t* __cast_sql(const DatabaseHelper& vendor)
{
    const SessionTexts* texts = sessionTexts(vendor);
    return texts ? texts->cast : nullptr;
}

const wchar_t* __probe_table_sql(const DatabaseHelper& vendor)
{
    const SessionTexts* texts = sessionTexts(vendor);
    return texts ? texts->probeTable : nullptr;
}

const wchar_t* __probe_drop_sql(const DatabaseHelper& vendor)
{
    const SessionTexts* texts = sessionTexts(vendor);
    return texts ? texts->probeDrop : nullptr;
}

const wchar_t* __load_sql(const DatabaseHelper& vendor)
{
    const SessionTexts* texts = sessionTexts(vendor);
    return texts ? texts->load : nullptr;
}

const DatabaseHelper* __get_helper(const String& serverInfo)
{
    const String info = serverInfo.toLowerCase();
    for (const DatabaseHelper* row = __database_helper__; row->vendor; ++row) {
        if (info.contains(String(row->vendor).toLowerCase().data()))
            return row;
    }
    return nullptr;
}

namespace {

bool isSpace(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

bool isPlain(const wchar_t* p, const wchar_t* end)
{
    if (p == end || !((*p >= L'A' && *p <= L'Z') || (*p >= L'a' && *p <= L'z') || *p == L'_'))
        return false;
    for (; p != end; ++p) {
        if (!((*p >= L'A' && *p <= L'Z') || (*p >= L'a' && *p <= L'z') || (*p >= L'0' && *p <= L'9') ||
              *p == L'_'))
            return false;
    }
    return true;
}

// Appends one identifier part [p, end), already free of surrounding white space.
void appendPart(StringBuilder& out, const DatabaseHelper& vendor, const wchar_t* p, const wchar_t* end)
{
    const bool plain = isPlain(p, end);
    out.append(&vendor.quoteOpen, 1);
    for (; p != end; ++p) {
        wchar_t c = *p;
        if (plain && vendor.fold == DatabaseHelper::foldLower && c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
        else if (plain && vendor.fold == DatabaseHelper::foldUpper && c >= L'a' && c <= L'z')
            c = c - L'a' + L'A';
        out.append(&c, 1);
        if (c == vendor.quoteClose)
            out.append(&c, 1);
    }
    out.append(&vendor.quoteClose, 1);
}

// The end of a part written in the vendor's quotes that starts at p, or nullptr when p starts none.
const wchar_t* quotedPartEnd(const DatabaseHelper& vendor, const wchar_t* p, const wchar_t* end)
{
    if (p == end || *p != vendor.quoteOpen)
        return nullptr;
    for (++p; p != end; ++p) {
        if (*p == vendor.quoteClose) {
            if (p + 1 != end && p[1] == vendor.quoteClose)
                ++p;
            else
                return p + 1;
        }
    }
    return nullptr;
}

void trimRange(const wchar_t*& p, const wchar_t*& end)
{
    while (p != end && isSpace(*p))
        ++p;
    while (end != p && isSpace(end[-1]))
        --end;
}

void appendName(StringBuilder& out, const DatabaseHelper& vendor, const wchar_t* p, const wchar_t* end,
                bool qualified)
{
    trimRange(p, end);
    if (!qualified) {
        appendPart(out, vendor, p, end);
        return;
    }
    // Parts separated by '.'; when the text does not read as such a list it is one name.
    StringBuilder parts(static_cast<size_t>(end - p) + 8);
    for (const wchar_t* s = p;;) {
        const wchar_t* partEnd = quotedPartEnd(vendor, s, end);
        if (partEnd) {
            parts.append(s, static_cast<size_t>(partEnd - s));
        } else {
            partEnd = s;
            while (partEnd != end && *partEnd != L'.' && *partEnd != vendor.quoteOpen)
                ++partEnd;
            const wchar_t* a = s;
            const wchar_t* b = partEnd;
            trimRange(a, b);
            if (a == b || (partEnd != end && *partEnd != L'.')) {
                appendPart(out, vendor, p, end);
                return;
            }
            appendPart(parts, vendor, a, b);
        }
        if (partEnd == end)
            break;
        if (*partEnd != L'.') {
            appendPart(out, vendor, p, end);
            return;
        }
        parts.append(partEnd, 1);
        s = partEnd + 1;
    }
    out += parts.toString();
}

}  // namespace

String __quote_name(const DatabaseHelper& vendor, const String& name, bool qualified)
{
    StringBuilder out(name.length() + 8);
    appendName(out, vendor, name.data(), name.data() + name.length(), qualified);
    return out.toString();
}

String __quote_exact(const DatabaseHelper& vendor, const String& name)
{
    StringBuilder out(name.length() + 8);
    out.append(&vendor.quoteOpen, 1);
    for (size_t i = 0; i < name.length(); ++i) {
        const wchar_t c = name.data()[i];
        out.append(&c, 1);
        if (c == vendor.quoteClose)
            out.append(&c, 1);
    }
    out.append(&vendor.quoteClose, 1);
    return out.toString();
}

String __literal(const DatabaseHelper& vendor, const String& text)
{
    StringBuilder out(text.length() + 8);
    out.append(L"'", 1);
    for (size_t i = 0; i < text.length(); ++i) {
        const wchar_t c = text.data()[i];
        out.append(&c, 1);
        if (c == L'\'' || (c == L'\\' && vendor.backslashEscapes))
            out.append(&c, 1);
    }
    out.append(L"'", 1);
    return out.toString();
}

String __columns_sql(const DatabaseHelper& vendor, const String& name, const String& quoted)
{
    // One placeholder a query, replaced once: a name holding another placeholder stays as it is.
    const String sql(vendor.columnsSQL);
    if (sql.contains(L"{T}"))
        return sql.replace(L"{T}", __literal(vendor, name).data());
    if (sql.contains(L"{Q}"))
        return sql.replace(L"{Q}", __literal(vendor, quoted).data());
    return sql.replace(L"{I}", quoted.data());
}

bool __is_time_type(const String& declared)
{
    const String type = declared.trim().toLowerCase();
    return type == String(L"time") || type.startsWith(L"time(") || type.startsWith(L"time ");
}

bool __year_to_month(const String& declared)
{
    const String type = declared.trim().toLowerCase();
    return type.startsWith(L"interval year") || type.startsWith(L"interval month");
}

bool __keeps_zone(const String& declared)
{
    const String type = declared.trim().toLowerCase();
    return type.startsWith(L"timestamptz") || (type.contains(L"with time zone") && !type.contains(L"local"));
}

bool __is_text_type(const String& declared)
{
    const String type = declared.toLowerCase();
    // PostgreSQL's "char" is one byte, which no number, date or bytes become by its casts.
    if (type.trim() == String(L"\"char\""))
        return false;
    return !type.contains(L"int") && (type.contains(L"char") || type.contains(L"clob") || type.contains(L"text"));
}

namespace {

// The name inside the quotes it is written in, or an empty text when it is not written in quotes.
String unquoted(const String& written)
{
    const size_t n = written.length();
    if (n < 2)
        return String();
    const wchar_t open = written.data()[0];
    const wchar_t close = open == L'[' ? L']' : open;
    if ((open != L'"' && open != L'`' && open != L'[') || written.data()[n - 1] != close)
        return String();
    StringBuilder out(n);
    for (size_t i = 1; i + 1 < n; ++i) {
        const wchar_t c = written.data()[i];
        out.append(&c, 1);
        if (c == close && i + 2 < n && written.data()[i + 1] == close)
            ++i;
    }
    return out.toString();
}

size_t findExact(const String& name, const String* names, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (names[i] == name)
            return i;
    return (size_t)-1;
}

}  // namespace

size_t __find_name(const DatabaseHelper& vendor, const String& written, const String* names, size_t count)
{
    const String name = written.trim();
    size_t at = findExact(name, names, count);
    if (at != (size_t)-1)
        return at;
    const String inner = unquoted(name);
    if (!inner.isEmpty())
        return findExact(inner, names, count);
    if (isPlain(name.data(), name.data() + name.length()) && vendor.fold != DatabaseHelper::foldNone) {
        at = findExact(vendor.fold == DatabaseHelper::foldLower ? name.toLowerCase() : name.toUpperCase(), names,
                       count);
        if (at != (size_t)-1)
            return at;
    }
    const String lower = name.toLowerCase();
    at = (size_t)-1;
    for (size_t i = 0; i < count; ++i) {
        if (!(names[i].toLowerCase() == lower))
            continue;
        if (at != (size_t)-1)
            return __name_ambiguous;
        at = i;
    }
    return at;
}
