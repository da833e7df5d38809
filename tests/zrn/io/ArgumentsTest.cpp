/*
 * Tests the Arguments command-line parser through TestArguments, which records each onOption call
 * as "key=value;" and returns a chosen message from onValidate. run adds "prog" as argv[0], parses
 * into two string writers and gathers the result, both texts, the recorded calls and the operands
 * into an Outcome. The table-driven tests cover accepted option forms, error texts with masked
 * connection-string secrets, the built-in help, usage and version options, help and usage layout,
 * validation and hook exceptions, writer failures and undecodable input.
 */
#include "IoTestSupport.h"
#include "zrn/Arguments.h"
#include "zrn/StringWriter.h"
#include "zrn/Exception.h"
#include <cerrno>
#include <string>
#include <vector>

using namespace ZRN_NS;

namespace {

const int KEY_DRY = 0x10001, KEY_DRY_RUN = 0x10002, KEY_LIMIT = 0x10003;

// Row fields as used here: long name, key, argument name, flags and description. A row with only a
// description starts a group, " Other options:" in the help, and an all-NULL row ends the table.
// "dry" and "dry-run" check that long names must match exactly, not by prefix.
const Arguments::Option kOptions[] = {
    {L"database", L'd', L"STRING", 0, L"Connection string"},
    {L"verbose", L'v', NULL, 0, L"Print more"},
    {NULL, 0, NULL, 0, L"Other options:"},
    {L"dry", KEY_DRY, NULL, 0, L"Dry"},
    {L"dry-run", KEY_DRY_RUN, NULL, 0, L"Dry run"},
    {L"limit", KEY_LIMIT, L"NUMBER", 0, L"Row limit"},
    {NULL, 0, NULL, 0, NULL},
};

class TestArguments : public Arguments {
public:
    TestArguments(Writer& out, Writer& err, const Option* table = kOptions)
        : Arguments(out, err, L"prog 1.0", L"bugs@example.org", L"PATH", L"Does things.", table)
    {
    }
    std::wstring calls;       // "key=value;" per onOption call
    std::wstring validation;  // returned by onValidate
    bool throwOnLimit = false;

protected:
    void onOption(int key, const String& value) override
    {
        if (key == KEY_LIMIT && throwOnLimit)
            throw ZRN_APP_NEW GenerialException(L"bad limit");
        // Short keys are recorded as their character, so -d with "x" records "d=x;".
        calls += (key == KEY_DRY ? L"dry" : key == KEY_DRY_RUN ? L"dry-run" : key == KEY_LIMIT
                  ? L"limit" : std::wstring(1, (wchar_t)key));
        calls += L"=" + std::wstring(value.data()) + L";";
    }
    // An empty validation string lets parse succeed. A test sets a message to make it fail.
    String onValidate() override { return String(validation.c_str(), (size_t)-1); }
};

struct Outcome {
    bool result;
    std::wstring out, err, calls, values;
};

// args is taken by value, so adding "prog" and keeping data() pointers into its strings is safe
// until parse returns.
Outcome run(std::vector<std::string> args, bool operandsRequired = false,
        void (*prepare)(TestArguments&) = nullptr)
{
    StringWriter out(256), err(256);
    TestArguments a(out, err);
    if (prepare)
        prepare(a);
    std::vector<char*> argv;
    args.insert(args.begin(), "prog");
    for (auto& s : args)
        argv.push_back(s.data());
    Outcome r;
    r.result = a.parse((int)argv.size(), argv.data(), operandsRequired);
    r.out = out.toString().data();
    r.err = err.toString().data();
    r.calls = a.calls;
    // Operands are joined in order with ';' after each one, so "x" and "z" give "x;z;".
    for (size_t i = 0; i < a.values().size(); ++i)
        r.values += std::wstring(a.values()[i].data()) + L";";
    return r;
}

const std::wstring TRY = L"Try `prog --help' or `prog --usage' for more information.\n";

TEST(Arguments, OptionKinds)
{
    struct Case {
        std::vector<std::string> args;
        std::wstring calls, values;
    } cases[] = {
        {{"-v", "--database=x", "file"}, L"v=;d=x;", L"file;"},
        {{"--dry"}, L"dry=;", L""},
        {{"--dry-run"}, L"dry-run=;", L""},  // the whole name, not the first row it begins with
        {{"--database", "-x"}, L"d=-x;", L""},
        {{"--database", "--"}, L"d=--;", L""},
        {{"--database=a=b"}, L"d=a=b;", L""},
        {{"-dVALUE"}, L"d=VALUE;", L""},
        {{"-d=VALUE"}, L"d==VALUE;", L""},
        {{"-d", "VALUE"}, L"d=VALUE;", L""},
        {{"-d", "-v"}, L"d=-v;", L""},
        {{"-v", "-v"}, L"v=;v=;", L""},
        {{"--limit=5", "x", "--database", "y", "z"}, L"limit=5;d=y;", L"x;z;"},
        // "-" is an operand; "--" ends the options, so what follows it is an operand whatever it looks like.
        {{"-"}, L"", L"-;"},
        {{"-v", "--", "-x.mp3", "--help", "--"}, L"v=;", L"-x.mp3;--help;--;"},
        {{"a", "--", "b"}, L"", L"a;b;"},
        {{"--"}, L"", L""},
    };
    // Every case must succeed with no error text. Note "-d=VALUE": a short option takes the rest
    // of its word verbatim, '=' included.
    for (auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_TRUE(r.result) << c.args[0];
        EXPECT_EQ(r.calls, c.calls) << c.args[0];
        EXPECT_EQ(r.values, c.values) << c.args[0];
        EXPECT_EQ(r.err, L"") << c.args[0];
    }
}

TEST(Arguments, ErrorTexts)
{
    struct Case {
        std::vector<std::string> args;
        std::wstring err;
    } cases[] = {
        {{"--database"}, L"prog: option '--database' requires an argument\n" + TRY},
        // An empty value after '=' is no value: the next argument is not taken in its place.
        {{"--database=", "abc"}, L"prog: option '--database=' requires an argument\n" + TRY},
        {{"-d"}, L"prog: option '-d' requires an argument\n" + TRY},
        {{"--nothing", "-v"}, L"prog: unrecognized option '--nothing'\n" + TRY},
        {{"-x"}, L"prog: unrecognized option '-x'\n" + TRY},
        // A name that only begins the element, or that the element only begins, names nothing.
        {{"a", "--verbosely", "b"}, L"prog: unrecognized option '--verbosely'\n" + TRY},
        {{"--verb"}, L"prog: unrecognized option '--verb'\n" + TRY},
        {{"--dry-running"}, L"prog: unrecognized option '--dry-running'\n" + TRY},
        {{"--helpful"}, L"prog: unrecognized option '--helpful'\n" + TRY},
        {{"---verbose"}, L"prog: unrecognized option '---verbose'\n" + TRY},
        {{"--=x"}, L"prog: unrecognized option '--=x'\n" + TRY},
        // A value given to an option that takes none is refused, not dropped.
        {{"-vn"}, L"prog: option '-v' doesn't allow an argument ('-vn')\n" + TRY},
        {{"-vd", "x"}, L"prog: option '-v' doesn't allow an argument ('-vd')\n" + TRY},
        {{"--verbose=1"}, L"prog: option '--verbose' doesn't allow an argument ('--verbose=1')\n" + TRY},
        {{"--dry-run="}, L"prog: option '--dry-run' doesn't allow an argument ('--dry-run=')\n" + TRY},
        {{"--help=x"}, L"prog: option '--help' doesn't allow an argument ('--help=x')\n" + TRY},
        {{"-Vx"}, L"prog: option '-V' doesn't allow an argument ('-Vx')\n" + TRY},
        // A connection string in a refused element shows masked, after the option's name.
        {{"--databse=DRIVER=ZRNSQLite3;DATABASE=a.db;PASSWORD=S1"},
         L"prog: unrecognized option '--databse=DRIVER=ZRNSQLite3;DATABASE=a.db;PASSWORD=***'\n" + TRY},
        {{"--data=DATABASE=a.db;PASSWRD=S1"}, L"prog: unrecognized option '--data=DATABASE=a.db;PASSWRD=***'\n" + TRY},
        {{"-xDRIVER=ZRNSQLite3;KEY=S1"}, L"prog: unrecognized option '-xDRIVER=ZRNSQLite3;KEY=***'\n" + TRY},
        {{"--dry-run=DRIVER=ZRNPostgreSQL;connect_timeout=3 password=S1 user=u"},
         L"prog: option '--dry-run' doesn't allow an argument ('--dry-run=DRIVER=ZRNPostgreSQL;connect_timeout=3 password=*** user=u')\n" + TRY},
        {{"-vDRIVER={x};PWD={S;1}"}, L"prog: option '-v' doesn't allow an argument ('-vDRIVER={x};PWD=***')\n" + TRY},
    };
    // A failed parse publishes no operands, even ones seen before the error such as "a" in the
    // "--verbosely" case.
    for (auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_FALSE(r.result) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, L"");
        EXPECT_EQ(r.values, L"");
        EXPECT_EQ(r.calls, L"") << c.args[0];
    }
}

TEST(Arguments, BuiltInsWinAnywhere)
{
    StringWriter out(256), err(256);
    TestArguments a(out, err);
    std::string p = "prog";
    char* argv[] = {p.data()};
    ASSERT_TRUE(a.parse(1, argv, false));
    // The help and usage texts are captured once from a successful parse and used as the expected
    // output below.
    std::wstring help = a.help().data(), usage = a.usage().data();
    struct Case {
        std::vector<std::string> args;
        std::wstring out;
    } cases[] = {
        {{"--help"}, help + L"\n"},
        {{"-?"}, help + L"\n"},
        {{"-x", "--version"}, L"prog 1.0\n"},
        {{"-V"}, L"prog 1.0\n"},
        {{"--database", "--usage"}, usage + L"\n"},
        {{"-v", "file", "--usage"}, usage + L"\n"},
        {{"--usage", "--", "--help"}, usage + L"\n"},
    };
    // A built-in option makes parse return false and writes only to out. It wins even over an
    // earlier unknown option ("-x" before "--version") and over an option left waiting for its
    // value ("--database" before "--usage").
    for (auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, L"");
        EXPECT_EQ(r.calls, L"");
    }
    // A "--" taken as an option's value is no end of the options: the help after it is printed.
    Outcome r = run({"--database", "--", "--help"});
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.out, help + L"\n");
    EXPECT_EQ(r.values, L"");
}

TEST(Arguments, HelpText)
{
    StringWriter out(256), err(256);
    TestArguments a(out, err);
    std::vector<char*> argv;
    std::string p = "prog";
    argv.push_back(p.data());
    ASSERT_TRUE(a.parse(1, argv.data(), false));
    // The description column starts at index 28: "  -d, --database=STRING" is 23 characters,
    // padded with 5 spaces. Rows with no short form put six spaces before "--".
    EXPECT_STREQ(a.help().data(),
                 L"Usage: prog [OPTION...] PATH\n"
                 L"Does things.\n"
                 L"\n"
                 L"  -d, --database=STRING     Connection string\n"
                 L"  -v, --verbose             Print more\n"
                 L"\n"
                 L" Other options:\n"
                 L"      --dry                 Dry\n"
                 L"      --dry-run             Dry run\n"
                 L"      --limit=NUMBER        Row limit\n"
                 L"\n"
                 L"  -?, --help                Give this help list\n"
                 L"      --usage               Give a short usage message\n"
                 L"  -V, --version             Print program version\n"
                 L"\n"
                 L"Each option is a word of its own: short options are not grouped (-a -b, not -ab).\n"
                 L"A value follows its option: -k VALUE, -kVALUE, --name=VALUE or --name VALUE.\n"
                 L"\n"
                 L"Report bugs to bugs@example.org");
    // Each short option is an item of its own, as the parser takes them.
    EXPECT_STREQ(a.usage().data(),
                 L"Usage: prog [-v] [-?] [-V] [-d STRING] [--database=STRING] [--limit=NUMBER]\n"
                 L"           [--verbose] [--dry] [--dry-run] [--help] [--usage] [--version] PATH");
    EXPECT_STREQ(a.shortUsage().data(), L"Usage: prog [OPTION...] PATH");
    EXPECT_STREQ(a.tryUsage().data(), L"Try `prog --help' or `prog --usage' for more information.");
    EXPECT_STREQ(a.version().data(), L"prog 1.0");
}

// With 27 characters, one space still fits before the column at index 28. With 28 characters no
// space is left, so the description moves to the next line, indented 28 spaces.
TEST(Arguments, HelpColumnBoundary)
{
    // "  -a, --" + name is 27 characters with a 19-letter name, 28 with 20 letters.
    const Arguments::Option table[] = {
        {L"abcdefghijklmnopqrs", L'a', NULL, 0, L"fits"},
        {L"abcdefghijklmnopqrst", L'b', NULL, 0, L"wraps"},
        {NULL, 0, NULL, 0, NULL},
    };
    StringWriter out(256), err(256);
    TestArguments a(out, err, table);
    std::wstring help = a.help().data();
    EXPECT_NE(help.find(L"\n  -a, --abcdefghijklmnopqrs fits\n"), std::wstring::npos) << help;
    EXPECT_NE(help.find(L"\n  -b, --abcdefghijklmnopqrst\n                            wraps\n"),
              std::wstring::npos) << help;
}

TEST(Arguments, OperandsRequired)
{
    // Without operands when they are required, the short usage line and the hint go to err, with
    // no "prog: " prefix.
    Outcome r = run({"-v"}, true);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.err, L"Usage: prog [OPTION...] PATH\n" + TRY);
    EXPECT_TRUE(run({"-v", "x"}, true).result);
}

TEST(Arguments, ValidationAndHookFailures)
{
    // A validation message is printed as "prog: " plus the message, followed by the hint.
    Outcome r = run({"-v"}, false, [](TestArguments& a) { a.validation = L"option '-v' needs a PATH"; });
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.err, L"prog: option '-v' needs a PATH\n" + TRY);

    // An exception thrown from onOption fails the parse, its message reaches err without the hint,
    // and no operands are published.
    r = run({"--limit=5", "x"}, false, [](TestArguments& a) { a.throwOnLimit = true; });
    EXPECT_FALSE(r.result);
    EXPECT_NE(r.err.find(L"bad limit"), std::wstring::npos) << r.err;
    EXPECT_EQ(r.err.find(L"Try "), std::wstring::npos);
    EXPECT_EQ(r.values, L"");
}

// The plain parser with the optional texts left out and one option without a short form.
TEST(Arguments, TextsWithoutOptionalParts)
{
    // Key -1 gives no short form. With NULL texts the version line is empty, the usage line ends
    // in a bare space after "[OPTION...]", and the description and bug-report lines are left out.
    const Arguments::Option table[] = {
        {L"x", -1, NULL, 0, L"An x"},
        {NULL, 0, NULL, 0, NULL},
    };
    StringWriter out(256), err(256);
    Arguments a(out, err, NULL, NULL, NULL, NULL, table);
    std::string p = "prog", v = "--version";
    char* argv[] = {p.data(), v.data()};
    EXPECT_FALSE(a.parse(2, argv, false));
    EXPECT_STREQ(out.toString().data(), L"\n");  // no version text: an empty line
    EXPECT_STREQ(a.shortUsage().data(), L"Usage: prog [OPTION...] ");
    EXPECT_STREQ(a.help().data(),
                 L"Usage: prog [OPTION...] \n"
                 L"\n"
                 L"      --x                   An x\n"
                 L"\n"
                 L"  -?, --help                Give this help list\n"
                 L"      --usage               Give a short usage message\n"
                 L"  -V, --version             Print program version\n"
                 L"\n"
                 L"Each option is a word of its own: short options are not grouped (-a -b, not -ab).\n"
                 L"A value follows its option: -k VALUE, -kVALUE, --name=VALUE or --name VALUE.");
    EXPECT_STREQ(a.usage().data(), L"Usage: prog [-?] [-V] [--x] [--help] [--usage] [--version]");
}

// The 18-letter name makes the line exactly 80 characters: "Usage: prog " 12, "[-?] " and "[-V] "
// 10, the name's item 23, the three built-in items 31 and "PATH" 4. With 19 letters it would be
// 81, so PATH moves to an indented second line.
TEST(Arguments, UsageWrapsOperandNameAtColumn80)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* usage;
    } cases[] = {
        {L"abcdefghijklmnopqr",
         L"Usage: prog [-?] [-V] [--abcdefghijklmnopqr] [--help] [--usage] [--version] PATH"},
        {L"abcdefghijklmnopqrs",
         L"Usage: prog [-?] [-V] [--abcdefghijklmnopqrs] [--help] [--usage] [--version]\n"
         L"           PATH"},
    };
    for (auto& c : cases) {
        const Arguments::Option table[] = {
            {c.name, -1, NULL, 0, NULL},
            {NULL, 0, NULL, 0, NULL},
        };
        StringWriter out(256), err(256);
        Arguments a(out, err, NULL, NULL, L"PATH", NULL, table);
        std::string p = "prog";
        char* argv[] = {p.data()};
        ASSERT_TRUE(a.parse(1, argv, false));
        EXPECT_STREQ(a.usage().data(), c.usage);
    }
}

TEST(Arguments, ValidatorExceptionAndSecondParse)
{
    class Rejecting : public Arguments {
    public:
        Rejecting(Writer& out, Writer& err) : Arguments(out, err, NULL, NULL, NULL, NULL, kOptions) {}
        bool reject = false;

    protected:
        String onValidate() override
        {
            if (reject)
                throw ZRN_APP_NEW GenerialException(L"combination refused");
            return String();
        }
    };
    StringWriter out(256), err(256);
    Rejecting a(out, err);
    std::string p = "prog", x = "x", y = "y";
    char* first[] = {p.data(), x.data()};
    ASSERT_TRUE(a.parse(2, first, false));
    char* second[] = {p.data(), y.data()};
    ASSERT_TRUE(a.parse(2, second, false));
    ASSERT_EQ(a.values().size(), 1u);
    // Operands from the first parse ("x") are replaced, not added to.
    EXPECT_STREQ(a.values()[0].data(), L"y");  // a second parse replaces the operands

    a.reject = true;
    EXPECT_FALSE(a.parse(2, first, false));
    std::wstring text = err.toString().data();
    EXPECT_NE(text.find(L"combination refused"), std::wstring::npos) << text;
    EXPECT_EQ(text.find(L"Try "), std::wstring::npos) << text;  // no hint after a hook's exception
    EXPECT_STREQ(a.values()[0].data(), L"y");                 // a failed parse keeps them
}

// A writer that cannot write: its failure is the caller's, not a parse error.
class BrokenWriter : public Writer {
public:
    // Counts attempts and fails the first write with an IOException carrying EPIPE.
    Writer& write(const wchar_t*, size_t) override
    {
        ++calls;
        throw ZRN_APP_NEW IOException(String(L"broken", (size_t)-1), (unsigned)EPIPE);
    }
    int calls = 0;
};

TEST(Arguments, WriterFailurePassesThrough)
{
    // An unknown option and a missing argument both need err, so each path must pass the writer's
    // exception on to the caller.
    for (std::string bad : {"--nothing", "--database"}) {
        StringWriter out(256);
        BrokenWriter err;
        TestArguments a(out, err);
        std::string p = "prog";
        char* argv[] = {p.data(), bad.data()};
        try {
            a.parse(2, argv, false);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (IOException* e) {
            EXPECT_EQ(e->errorNo(), (unsigned)EPIPE);
            e->destroy();
        }
        // One attempt means the writer's failure was not caught and reported again as a parse
        // error.
        EXPECT_EQ(err.calls, 1) << bad;  // reported once, not again as a parse error
    }
}

TEST(Arguments, UndecodableArgumentIsAnError)
{
    // The last argument holds a byte the parser cannot decode. The error names it by its position,
    // counting "prog" as 0, so it is argument 2.
    Outcome r = run({"-v", "caf\xe9"});
    EXPECT_FALSE(r.result);
    EXPECT_NE(r.err.find(L"prog: "), std::wstring::npos) << r.err;
    EXPECT_NE(r.err.find(L"argument 2"), std::wstring::npos) << r.err;
    // No call is recorded even for the earlier "-v", so decoding every argument comes before any
    // option is handled.
    EXPECT_EQ(r.calls, L"");
}

} // namespace
