#define ZRN_SOURCE_FILE "rowferry/MainArguments"
#include "rowferry/MainArguments.h"

#include "zrn/Numeric.h"
#include "zrn/SQLConnection.h"
#include "zrn/StringBuilder.h"

namespace {

#define SAMPLE L"\n\t\t\t    "

const Arguments::Option __options__[] = {
    {L"verbose", 'v', nullptr, 0, L"Produce verbose output"},
    {nullptr, 0, nullptr, 0, L"The following options should be grouped together:"},
    {L"source", 's', L"STRING", 0,
     L"Source database connection."
     SAMPLE L"DRIVER=ZRNFirebird; USER=RW200;PASSWORD=tulp;SERVER=dbhost/32055;DATABASE=RW200"
     SAMPLE L"DRIVER=ZRNOracle;   USER=RW200;PASSWORD=tulp;DATABASE=dbhost:1521/AL32UTF8"},
    {L"destination", 'd', L"STRING", 0,
     L"Destination database connection."
     SAMPLE L"DRIVER=ZRNInterBase;USER=RW200;PASSWORD=tulp;SERVER=dbhost/3050;DATABASE=RW200"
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

}  // namespace

MainArguments::MainArguments(Writer& output, Writer& errout)
    : Arguments(output, errout, L"rowferry 1.1.2", L"the ZRN project's issue tracker", nullptr,
                L"Copy Database Tables", __options__)
{
}

void MainArguments::onOption(int key, const String& value)
{
    switch (key) {
    case 'v': __verbose = true; break;
    case 'n': __dryrun = true; break;
    case 'c': __truncate = true; break;
    case 's': __source = value; break;
    case 'd': __destination = value; break;
    case 'e': __entities = value; break;
    case 'r': __rows = Int32::parse(value.data(), 10); break;
    case '4': __i4precision = Int32::parse(value.data(), 10, __i4precision); break;
    case '8': __i8precision = Int32::parse(value.data(), 10, __i8precision); break;
    default: break;
    }
}

String MainArguments::onValidate()
{
    if (__source.isEmpty() || __destination.isEmpty())
        return L"option '--source' and '--destination' must both be provided";
    return Arguments::onValidate();
}

String MainArguments::shown(const String& connStr)
{
    return SQLConnection::maskConnStr(connStr);
}

String MainArguments::toString() const
{
    StringBuilder sb(256);
    sb += value0();
    sb += L" --verbose=";
    sb += String::valueOf(__verbose);
    sb += L" --source=";
    sb += shown(__source);
    sb += L" --destination=";
    sb += shown(__destination);
    sb += L" --entities=";
    sb += __entities;
    sb += L" --truncate=";
    sb += String::valueOf(__truncate);
    sb += L" --rows=";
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
