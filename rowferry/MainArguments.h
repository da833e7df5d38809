// The table copier's command line: options over the library's parser, and the shown form of the
// connection strings.
#pragma once

#include "zrn/Arguments.h"
#include "zrn/String.h"

using namespace ZRN_NS;

class MainArguments : public Arguments {
public:
    MainArguments(Writer& output, Writer& errout);

    String toString() const override;

    // parse, and the refusal of any operand (the copier takes none) and of a connection string that
    // names no driver.
    bool parseLine(int argc, char** argv);

    bool dryrun() const { return __dryrun; }
    bool verbose() const { return __verbose; }
    const String& source() const { return __source; }
    const String& destination() const { return __destination; }
    const String& entities() const { return __entities; }
    bool truncate() const { return __truncate; }
    int rows() const { return __rows; }
    int i4precision() const { return __i4precision; }
    int i8precision() const { return __i8precision; }

    // A connection string as it may be printed: secret values masked.
    static String shown(const String& connStr);

protected:
    void onOption(int key, const String& value) override;
    String onValidate() override;

private:
    // Takes a precision option's value when it is a whole number from 0 to most, else keeps the refusal.
    void __precision(int& field, const String& value, const wchar_t* option, int most);

    bool __dryrun = false;
    bool __verbose = false;
    String __source;
    String __destination;
    String __entities;
    bool __truncate = false;
    int __rows = -1;
    String __badRows;  // a --rows value that is not a number
    int __i4precision = 10;
    int __i8precision = 19;
    String __badPrecision;  // the refusal of the first bad --i4-precision or --i8-precision value
};
