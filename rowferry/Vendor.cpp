#define ZRN_SOURCE_FILE "rowferry/Vendor"
#include "rowferry/Vendor.h"

#include "zrn/StringBuilder.h"

#include <cwctype>

// SQLite lists through sqlite_master (older SQLite cores, such as SQLCipher's, have no sqlite_schema)
// and leaves out its own tables (sqlite_sequence, sqlite_stat1, ...).
const DatabaseHelper __database_helper__[] = {
    {L"Firebird",
     L"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$RELATION_TYPE = 0 "
     L"ORDER BY RDB$RELATION_NAME",
     L"DELETE FROM ", L'"', L'"', DatabaseHelper::foldUpper},
    {L"InterBase",
     L"SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$RELATION_TYPE = "
     L"'PERSISTENT' ORDER BY RDB$RELATION_NAME",
     L"DELETE FROM ", L'"', L'"', DatabaseHelper::foldUpper},
    {L"Informix",
     L"SELECT TABNAME FROM SYSTABLES WHERE OWNER = CURRENT_USER AND TABTYPE = 'T' ORDER BY TABNAME",
     L"TRUNCATE TABLE ", L'"', L'"', DatabaseHelper::foldLower},
    {L"MariaDB",
     L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND TABLE_SCHEMA = "
     L"DATABASE() ORDER BY TABLE_NAME",
     L"TRUNCATE TABLE ", L'`', L'`', DatabaseHelper::foldNone},
    {L"Microsoft",
     L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND TABLE_SCHEMA = "
     L"'dbo' ORDER BY TABLE_NAME",
     L"TRUNCATE TABLE ", L'[', L']', DatabaseHelper::foldNone},
    {L"Oracle", L"SELECT TABLE_NAME FROM USER_TABLES ORDER BY TABLE_NAME", L"TRUNCATE TABLE ", L'"', L'"',
     DatabaseHelper::foldUpper},
    {L"PostgreSQL",
     L"SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND TABLE_SCHEMA NOT "
     L"IN ('pg_catalog', 'information_schema') ORDER BY TABLE_NAME",
     L"TRUNCATE TABLE ", L'"', L'"', DatabaseHelper::foldLower},
    {L"SQLite",
     L"SELECT NAME FROM SQLITE_MASTER WHERE TYPE = 'table' AND NAME NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
     L"ORDER BY NAME",
     L"DELETE FROM ", L'"', L'"', DatabaseHelper::foldNone},
    {nullptr, nullptr, nullptr, 0, 0, DatabaseHelper::foldNone},
};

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

String __quote_list(const DatabaseHelper& vendor, const String& list)
{
    StringBuilder out(list.length() + 16);
    const wchar_t* p = list.data();
    const wchar_t* end = p + list.length();
    for (bool first = true;; first = false) {
        const wchar_t* comma = p;
        while (comma != end && *comma != L',')
            ++comma;
        if (!first)
            out.append(L",", 1);
        appendName(out, vendor, p, comma, false);
        if (comma == end)
            break;
        p = comma + 1;
    }
    return out.toString();
}
