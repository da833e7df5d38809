// Declares the copier's options and turns the parser's callbacks into fields. onOption stores each
// value as it arrives and records a number it cannot read instead of failing. onValidate then
// reports the first problem in a fixed order: bad rows, bad precision, a malformed --entities
// list, missing connections. parseLine runs the parse, then refuses any operand and any connection
// string that names no driver. Connection strings pass through masking wherever they are printed.
#define ZRN_SOURCE_FILE "rowferry/MainArguments"
#include "rowferry/MainArguments.h"

#include "console/ConsoleProgram.h"
#include "zrn/Numeric.h"
#include "zrn/Exception.h"
#include "zrn/SQLConnection.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"
#include "zrn/Writer.h"

namespace {

// Each SAMPLE starts a new help line, tab-indented so the sample connection strings line up under
// their option's description.
#define SAMPLE L"\n\t\t\t    "

// Each entry holds a long name, the short key that onOption receives, a value placeholder (null
// for a flag) and help text; an entry without names is a section heading, and the all-null entry
// ends the table.
const Arguments::Option __options__[] = {
    {L"verbose", 'v', nullptr, 0, L"Produce verbose output"},
    {nullptr, 0, nullptr, 0, L"Copying:"},
    {L"source", 's', L"STRING", 0,
     L"Source database connection."
     SAMPLE L"DRIVER=ZRNFirebird; USER=RW200;PASSWORD=tulp;SERVER=dbhost/32055;DATABASE=RW200"
     SAMPLE L"DRIVER=ZRNOracle;   USER=RW200;PASSWORD=tulp;DATABASE=dbhost:1521/AL32UTF8"},
    {L"destination", 'd', L"STRING", 0,
     L"Destination database connection."
     SAMPLE L"DRIVER=ZRNFirebird; USER=RW200;PASSWORD=tulp;SERVER=dbhost/3050;DATABASE=/srv/firebird/RW200.fdb"
     SAMPLE L"DRIVER=ZRNInformix; USER=RW200;PASSWORD=tulp;SERVER=ifxserver;DATABASE=RW200"
     SAMPLE L"DRIVER=ZRNMariaDB;  USER=RW200;PASSWORD=tulp;SERVER=dbhost;PORT=32011;DATABASE=RW200"
     SAMPLE L"DRIVER=ZRNPostgreSQL;USER=RW200;PASSWORD=tulp;SERVER=dbhost;PORT=32017;DATABASE=RW200"
     SAMPLE L"DRIVER=ZRNSQLCipher;DATABASE=RW200.sqlcipher;KEY=zuq"
     SAMPLE L"DRIVER=ZRNSQLite3;  DATABASE=RW200.sqlite3"
     SAMPLE L"DRIVER={ODBC Driver 18 for SQL Server};Server=dbhost,31433;Database=RW200;UID=RW200;PWD=tulp"},
    {L"entities", 'e', L"STRING", 0,
     L"Entity configuration list."
     SAMPLE L"Blank(all) or S1;S2;S3(c1,cn);S4(s1,sn)=D4(d1,dn); ..."},
    {L"truncate", 'c', nullptr, 0, L"Truncate table and insert"},
    {L"rows", 'r', L"NUMBER", 0, L"Rows per transaction."},
    {L"i4-precision", '4', L"NUMBER", 0, L"32bits integer precision for decimal. default is 10"},
    {L"i8-precision", '8', L"NUMBER", 0, L"64bits integer precision for decimal, default is 19"},
    {L"dry-run", 'n', nullptr, 0, L"perform a trial run with no changes made"},
    {nullptr, 0, nullptr, 0, nullptr},
};

#undef SAMPLE

// Why one side of an --entities item ("name" or "name(c1, c2)") is malformed, or empty when it is not.
String __side_problem(const String& side, const wchar_t* which)
{
    // open is npos when the side has no column list; then the whole side is the name.
    const size_t open = side.indexOf(L'(', 0);
    const String name = (open == (size_t)-1 ? side : side.substring(0, open)).trim();
    if (name.isEmpty())
        return String(L"names no ") + which + L" table";
    // A ')' before any '(' lands in the name, as in "T)x" or "T)(a)".
    if (name.contains(L')'))
        return String(L"has a ')' without its '('");
    if (open == (size_t)-1)
        return String();
    // The ')' is looked for only after the '(', so "T(a" gives npos here and is refused.
    const size_t close = side.indexOf(L')', open);
    if (close == (size_t)-1)
        return String(L"has a '(' without its ')'");
    // Refuses "T(a)b".
    if (!side.substring(close + 1).trim().isEmpty())
        return String(L"has text after its ')'");
    const String list = side.substring(open + 1, close);
    // With "T(a(b)" the list is "a(b"; nesting is refused, not parsed.
    if (list.contains(L'('))
        return String(L"has a '(' inside its column list");
    StringArray columns(0);
    list.split(L',', columns, (size_t)-1);
    // Catches "T()" and a trailing comma as in "T(a,)"; the loop below catches "T(a,,b)" and "T(a,
    // )".
    if (columns.isEmpty() || list.endsWith(L","))
        return String(L"has an empty column name in its ") + which + L" column list";
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].trim().isEmpty())
            return String(L"has an empty column name in its ") + which + L" column list";
    return String();
}

// A piece of an --entities list as a message quotes it: masked where the list reads as a connection
// string (one given to the wrong option).
String shownEntities(const String& entities, const String& piece)
{
    // The whole list is tested, not the piece, so every piece of a list that reads as a connection
    // string is masked alike.
    return SQLConnection::driverName(entities).isEmpty() ? piece : SQLConnection::maskConnStr(piece);
}

// Why an --entities list is malformed, quoting the bad item; empty when every item reads.
String __entities_problem(const String& entities)
{
    if (entities.isEmpty())
        return String();  // every table
    StringArray items(0);
    entities.split(L';', items, (size_t)-1);
    for (size_t i = 0; i < items.size(); ++i) {
        const String& item = items[i];
        String problem;
        // A blank item, as in "A;;B", is refused with the whole list quoted, since the item itself
        // shows nothing.
        if (item.trim().isEmpty())
            return String(L"option '--entities': '") + shownEntities(entities, entities) +
                   L"' holds an empty item between two ';'";
        {
            StringArray sides(0);
            item.split(L'=', sides, (size_t)-1);
            // "A=" ends in a 'names no destination table' message whether split keeps the empty
            // piece after '=' or drops it.
            if (sides.size() > 2)
                problem = L"has more than one '='";
            else if (sides.size() == 1 && item.contains(L'='))
                problem = L"names no destination table after '='";
            else
                problem = __side_problem(sides[0], L"source");
            // The destination side is checked only when the source side passed, so one message
            // names one problem.
            if (problem.isEmpty() && sides.size() == 2)
                problem = __side_problem(sides[1], L"destination");
        }
        // The first bad item ends the scan; later items are not checked.
        if (!problem.isEmpty())
            return String(L"option '--entities': item '") + shownEntities(entities, item) + L"' " + problem +
                   L" (items are S1;S2(c1,cn);S3(s1,sn)=D3(d1,dn))";
    }
    return String();
}

}  // namespace

MainArguments::MainArguments(Writer& output, Writer& errout)
    : Arguments(output, errout, L"rowferry 1.1.2", L"the ZRN project's issue tracker", nullptr,
                L"Copy Database Tables", __options__)
{
}

// Options that repeat overwrite their field, so the last one given wins, except for the precision
// refusal kept below.
void MainArguments::onOption(int key, const String& value)
{
    switch (key) {
    case 'v': __verbose = true; break;
    case 'n': __dryrun = true; break;
    case 'c': __truncate = true; break;
    case 's': __source = value; break;
    case 'd': __destination = value; break;
    case 'e': __entities = value; break;
    case 'r':
        // A value that is not a number is refused by onValidate, which names the option.
        try {
            // A later valid --rows clears an earlier bad one.
            __rows = Int32::parse(value.data(), 10);
            __badRows = String();
        } catch (Exception* e) {
            // Exceptions arrive as pointers that the handler must destroy; the value is kept for
            // onValidate's message.
            e->destroy();
            __badRows = value;
        }
        break;
    // 10 and 19 are the digit counts of the largest 32- and 64-bit signed integers (2147483647 and
    // 9223372036854775807).
    case '4': __precision(__i4precision, value, L"i4-precision", 10); break;
    case '8': __precision(__i8precision, value, L"i8-precision", 19); break;
    default: break;
    }
}

void MainArguments::__precision(int& field, const String& value, const wchar_t* option, int most)
{
    // Beyond the most digits the integer type holds, a value would not fit it.
    int digits = -1;
    try {
        // digits stays -1 when the value is no number, and then fails the range test below, as a
        // negative value does.
        digits = Int32::parse(value.data(), 10);
    } catch (Exception* e) {
        e->destroy();
    }
    // With most 10, "--i4-precision=12" is refused and 0 is accepted.
    if (digits >= 0 && digits <= most) {
        field = digits;
        return;
    }
    // Only the first bad value is reported; a later good value still sets its field but leaves the
    // refusal standing.
    if (__badPrecision.isEmpty())
        __badPrecision = String(L"option '--") + option + L"' takes a whole number of digits from 0 to " +
                         String::valueOf(most) + L", not '" + shown(value) + L"'";
}

String MainArguments::onValidate()
{
    // Only the first failure is returned: number errors, then --entities syntax, then missing
    // connections, then the base checks.
    if (!__badRows.isEmpty())
        return String(L"option '--rows' takes a whole number of rows per transaction, not '") + shown(__badRows) + L"'";
    if (!__badPrecision.isEmpty())
        return __badPrecision;
    const String entities = __entities_problem(__entities);
    if (!entities.isEmpty())
        return entities;
    // Checked after the syntax, so a malformed --entities is reported even when a connection is
    // also missing.
    if (__source.isEmpty() || __destination.isEmpty())
        return L"option '--source' and '--destination' must both be provided";
    return Arguments::onValidate();
}

bool MainArguments::parseLine(int argc, char** argv)
{
    if (!parse(argc, argv, false))
        return false;
    // Tables are chosen with --entities: a word of its own would otherwise be dropped without a sign.
    if (!values().isEmpty())
        return console::refuseOperand(*this, values()[0], L"the copier takes no operands (name tables with --entities)");
    return console::namesDrivers(*this, {{L"source", __source}, {L"destination", __destination}});
}

String MainArguments::shown(const String& connStr)
{
    return SQLConnection::maskConnStr(connStr);
}

String MainArguments::toString() const
{
    // Every setting is dumped on one line, with both connection strings masked and --entities
    // masked where it reads as a connection string.
    StringBuilder sb(256);
    sb += value0();
    sb += L" --verbose=";
    sb += String::valueOf(__verbose);
    sb += L" --source=";
    sb += shown(__source);
    sb += L" --destination=";
    sb += shown(__destination);
    sb += L" --entities=";
    sb += shownEntities(__entities, __entities);
    sb += L" --truncate=";
    sb += String::valueOf(__truncate);
    sb += L" --rows=";
    // Prints -1 when --rows was not given or never parsed.
    sb += String::valueOf(__rows);
    sb += L" --i4-precision=";
    sb += String::valueOf(__i4precision);
    sb += L" --i8-precision=";
    sb += String::valueOf(__i8precision);
    sb += L" --dry-run=";
    sb += String::valueOf(__dryrun);
    sb += L" values[";
    sb += values().toString();
    sb += L"]";
    return sb.toString();
}
