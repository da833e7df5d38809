// The cataloguer's command line: options over the library's parser.
#pragma once

#include "zrn/Arguments.h"
#include "zrn/String.h"

using namespace ZRN_NS;

class MainArguments : public Arguments {
public:
    MainArguments(Writer& output, Writer& errout);

    // parse with one PATH required, and the refusal of any operand after it and of a database string
    // that names no driver.
    bool parseLine(int argc, char** argv);

    // The options as set, the database string with its secrets masked.
    String toString() const override;

    bool dryrun() const { return __dryrun; }
    bool summary() const { return __summary; }
    bool verbose() const { return __verbose; }
    const String& database() const { return __database; }

protected:
    void onOption(int key, const String& value) override;
    String onValidate() override;

private:
    bool __dryrun = false;
    bool __summary = false;
    bool __verbose = false;
    String __database;
};
