// Command-line parser driven by a table of option records.
#pragma once
#include "zrn/Object.h"
#include "zrn/String.h"
#include "zrn/StringArray.h"

namespace ZRN_NS {

class Writer;

class ZRN_EXPORT Arguments : public Object {
public:
    // One row of an option table; the table ends with a row whose name and doc are both NULL.
    struct Option {
        const wchar_t* name;   // long name without "--"; NULL in a group row
        int key;               // short option character when printable; passed to onOption
        const wchar_t* arg;    // name of the value in help text; NULL: no value
        int flags;             // not interpreted
        const wchar_t* doc;    // help text, or the heading of a group row
    };

    Arguments(Writer& output, Writer& errout, const wchar_t* version, const wchar_t* reportAddress,
              const wchar_t* argsDoc, const wchar_t* doc, const Option* options);
    virtual ~Arguments();

    // Takes "--name", "--name=value" or "--name value" by the whole name, "-k", "-kvalue" or "-k value";
    // "-" is an operand and "--" ends the options. An option without a value given one ("--name=x",
    // "-kx"), an unknown name and a missing value are refused on errout with the try-usage line.
    bool parse(int argc, char** argv, bool operandsRequired);

    String help() const;
    String usage() const;
    String shortUsage() const;
    String tryUsage() const;
    String version() const;
    String argRequired(const String& option) const;
    // An element of a command line as a message may show it: the text, or the value after an
    // option's name ("--name=", "-k"), with every connection string in it masked as
    // SQLConnection::maskConnStr masks it. Every element the parser quotes in a refusal is shown so.
    static String shown(const String& element);

    Writer& output() const { return __output; }
    Writer& errout() const { return __errout; }
    const String& value0() const { return __value0; }
    const StringArray& values() const { return __values; }
    // The program's option table.
    const Option* options() const { return __options; }

    const std::type_info& typeInfo() const override { return typeid(*this); }

protected:
    virtual void onOption(int key, const String& value);
    virtual String onValidate();

private:
    bool __parseDecoded(StringArray& list, bool operandsRequired);
    // Prints the text of a built-in option (help, usage, version); false, as the parse ends there.
    bool __builtIn(int key);

    Writer& __output;
    Writer& __errout;
    String __value0;
    StringArray __values;
    const wchar_t* __version;
    const wchar_t* __reportAddress;
    const wchar_t* __argsDoc;
    const wchar_t* __doc;
    const Option* __options;
};

} // namespace ZRN_NS
