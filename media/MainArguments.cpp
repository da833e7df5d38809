// Holds the cataloguer's option table and stores each option the library's parser reports in a
// field. The caller runs parseLine. It lets parse fill the fields and operands, then refuses a
// second PATH. It also refuses a connection string put where the path goes, and a database string
// whose driver is not named. toString gives the settings back, with the database string masked.
#define ZRN_SOURCE_FILE "media/MainArguments"
#include "media/MainArguments.h"

#include "console/ConsoleProgram.h"
#include "zrn/Files.h"
#include "zrn/SQLConnection.h"
#include "zrn/StringArray.h"
#include "zrn/StringBuilder.h"

namespace {

// Each example in the database help text starts on a new line, indented under that help text. It
// is undefined after the table so it stays local.
#define SAMPLE L"\n\t\t\t    "

// The keys 'd', 'n', 's' and 'v' are the ones onOption matches, so a new option needs a case there
// too.
const Arguments::Option __options__[] = {
    {L"summary", 's', nullptr, 0, L"Summary of tag items"},
    {L"verbose", 'v', nullptr, 0, L"Produce verbose output"},
    {nullptr, 0, nullptr, 0, L"Storing:"},
    {L"database", 'd', L"STRING", 0,
     L"Database connection (the databases Shelfscan has tables for, media/schema)."
     SAMPLE L"DRIVER=ZRNMariaDB; USER=RW200;PASSWORD=tulp;SERVER=dbhost;PORT=32011;DATABASE=RW200"
     SAMPLE L"DRIVER=ZRNPostgreSQL;USER=RW200;PASSWORD=tulp;SERVER=dbhost;PORT=32017;DATABASE=RW200"
     SAMPLE L"DRIVER=ZRNSQLCipher; DATABASE=RW200.sqlcipher;KEY=zuq"
     SAMPLE L"DRIVER=ZRNSQLite3;   DATABASE=RW200.sqlite3"
     SAMPLE L"DRIVER={SQLite3};Database=RW200.sqlite3"},
    {L"dry-run", 'n', nullptr, 0, L"perform a trial run with no changes made"},
    {nullptr, 0, nullptr, 0, nullptr},
};

#undef SAMPLE

}  // namespace

MainArguments::MainArguments(Writer& output, Writer& errout)
    : Arguments(output, errout, L"shelfscan 1.1.2", L"the ZRN project's issue tracker", L"PATH",
                L"Collects mp3 tags", __options__)
{
}

void MainArguments::onOption(int key, const String& value)
{
    switch (key) {
    // Only 'd' takes a value; the other keys just set a flag. A repeated -d keeps the last string
    // given.
    case 'd': __database = value; break;
    case 'n': __dryrun = true; break;
    case 's': __summary = true; break;
    case 'v': __verbose = true; break;
    default: break;
    }
}

bool MainArguments::parseLine(int argc, char** argv)
{
    if (!parse(argc, argv, true))
        return false;
    // A second folder would otherwise be left out while the run reports success.
    if (values().size() >= 2)
        return console::refuseOperand(*this, values()[1], L"the cataloguer takes one PATH (catalogue each in a run of its own)");
    // A connection string given where the path goes (after -n, say) is refused before any message
    // could show its secrets.
    const String& path = values()[0];
    // Masking changes the operand only when it looks like a connection string. Such an operand is
    // refused only when no file or folder of that name exists.
    if (SQLConnection::maskConnStr(path) != path && !Files::exists(path))
        return console::refuseOperand(*this, path,
                                      L"no such file or folder (a connection string goes with --database=STRING)");
    // With no --database the line is accepted. Otherwise namesDrivers decides whether the string
    // names a driver.
    return __database.isEmpty() || console::namesDrivers(*this, {{L"database", __database}});
}

String MainArguments::onValidate()
{
    // Adds no checks of its own to the library's validation.
    return Arguments::onValidate();
}

String MainArguments::toString() const
{
    StringBuilder sb(256);
    sb += value0();
    sb += L" --verbose=";
    sb += String::valueOf(__verbose);
    sb += L" --summary=";
    sb += String::valueOf(__summary);
    sb += L" --database=";
    // Masking keeps the connection string's secrets out of the returned text.
    sb += SQLConnection::maskConnStr(__database);
    sb += L" --dry-run=";
    sb += String::valueOf(__dryrun);
    // A PATH that masking would change is refused unless it is there: what stands here is a path.
    sb += L" values[";
    sb += values().toString();
    sb += L"]";
    return sb.toString();
}
