// Parses a command line against the program's option table and a built-in table of help, usage and
// version, and builds the help and usage texts from both tables. parse decodes each argv element
// in the locale's encoding, keeps the first as value0 and hands the rest to __parseDecoded. That
// first scans for a bare built-in option, then consumes options in order, calling onOption for
// each, then calls onValidate, and keeps what is left as values. Every refusal goes to errout
// followed by the try-usage line and makes parse return false; a built-in option prints to output
// and also returns false.
#define ZRN_SOURCE_FILE "zrn/Arguments"
#include "zrn/Arguments.h"
#include "zrn/StringBuilder.h"
#include "zrn/Writer.h"
#include "zrn/Exception.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include <cwctype>
#include <cwchar>


namespace ZRN_NS {

// The options every program understands.
static const Arguments::Option __options__[] = {
    {L"help", L'?', NULL, 0, L"Give this help list"},
    {L"usage", -1, NULL, 0, L"Give a short usage message"},
    {L"version", L'V', NULL, 0, L"Print program version"},
    {NULL, 0, NULL, 0, NULL},
};

// A group row has a NULL name but a doc, so only a row with both NULL ends a table.
static inline bool __is_end(const Arguments::Option* o) { return o->name == NULL && o->doc == NULL; }

static inline bool __printable(int key)
{
    // Only the low 16 bits of the key count; a key whose low bits are 0 or not printable gets no
    // short form in help or usage.
    wchar_t c = (wchar_t)(key & 0xFFFF);
    return c != 0 && iswprint((wint_t)c);
}

static inline bool __begins_with(const String& s, const wchar_t* prefix)
{
    return s.startsWith(prefix);
}

// A hook rejected the command line: its exception's text is the whole message.
static bool __hook_failed(Writer& errout, Exception* e)
{
    // The text is taken before destroy, since the exception cannot be used after it.
    String text = e->toStringAll();
    e->destroy();
    errout << text << endl;
    return false;
}

// The name a long option element spells: the text after "--" up to its first '='.
static String __long_name(const String& element)
{
    // Callers pass only elements longer than 2 that begin with "--"; for "--out=a=b" the name is
    // "out", cut at the first '='.
    const wchar_t* text = element.data() + 2;
    const wchar_t* eq = wcschr(text, L'=');
    return eq ? String(text, eq) : String(text, (size_t)-1);
}

// The row an element names: "--name" or "--name=value" by the whole name (a name that only begins
// the element, or that the element only begins, names nothing), "-k..." by its second character.
const Arguments::Option* __find_key(const String& argument, const Arguments::Option* table)
{
    // Matching is on the whole name: "--hel" does not name "help", and "--helpx" does not either.
    if (argument.length() > 2 && __begins_with(argument, L"--")) {
        const String name = __long_name(argument);
        for (const Arguments::Option* o = table; !__is_end(o); ++o)
            if (o->name != NULL && name == String(o->name, (size_t)-1))
                return o;
        return NULL;
    }
    // A short element is matched by its second character alone, so "-kvalue" finds the row with
    // key 'k'; group rows are skipped by their NULL name.
    if (argument.length() < 2)
        return NULL;
    int c = (int)argument[1];
    for (const Arguments::Option* o = table; !__is_end(o); ++o)
        if (o->name != NULL && o->key == c)
            return o;
    return NULL;
}

// Short options are not grouped: each one without a value is an item of its own.
void __add_key_options(StringArray& items, const Arguments::Option* table)
{
    for (const Arguments::Option* o = table; !__is_end(o); ++o)
        if (o->name != NULL && __printable(o->key) && !o->arg)
            items.add(String(L"-") + (wchar_t)(o->key & 0xFFFF));
}

void __add_help(StringBuilder& sb, const Arguments::Option* table)
{
    for (const Arguments::Option* o = table; !__is_end(o); ++o) {
        if (o->name == NULL) {
            // A group row puts its heading after a blank line.
            sb.append(L"\n\n ", (size_t)-1).append(o->doc, (size_t)-1);
            continue;
        }
        StringBuilder line(64);
        line.append(L"  ", (size_t)-1);
        if (__printable(o->key))
            line.append(L'-', 1).append((wchar_t)(o->key & 0xFFFF), 1).append(L", ", (size_t)-1);
        else
            line.append(L' ', 4);
        line.append(L"--", (size_t)-1).append(o->name, (size_t)-1);
        if (o->arg)
            line.append(L'=', 1).append(o->arg, (size_t)-1);
        if (o->doc) {
            // Docs start at column 28: "  -V, --version" is 15 characters and gets 13 spaces of
            // padding; a line of 28 or more characters breaks and indents the doc by 28.
            if (line.length() <= 27)
                line.append(L' ', 28 - line.length());
            else
                line.append(L'\n', 1).append(L' ', 28);
            line.append(o->doc, (size_t)-1);
        }
        sb.append(L'\n', 1).append(line.toString());
    }
}

void __add_key_arg_options(StringArray& items, const Arguments::Option* table)
{
    for (const Arguments::Option* o = table; !__is_end(o); ++o)
        if (o->name != NULL && __printable(o->key) && o->arg)
            items.add(String(L"-") + (wchar_t)(o->key & 0xFFFF) + L" " + o->arg);
}

void __add_name_arg_options(StringArray& items, const Arguments::Option* table)
{
    for (const Arguments::Option* o = table; !__is_end(o); ++o)
        if (o->name != NULL && o->arg)
            items.add(String(L"--") + o->name + L"=" + o->arg);
}

void __add_name_options(StringArray& items, const Arguments::Option* table)
{
    for (const Arguments::Option* o = table; !__is_end(o); ++o)
        if (o->name != NULL && !o->arg)
            items.add(String(L"--") + o->name);
}

Arguments::Arguments(Writer& output, Writer& errout, const wchar_t* version, const wchar_t* reportAddress,
                     const wchar_t* argsDoc, const wchar_t* doc, const Option* options)
    : __output(output), __errout(errout), __version(version), __reportAddress(reportAddress),
      __argsDoc(argsDoc), __doc(doc), __options(options)
{
    ZRN_ASSERT(options != NULL);
}

Arguments::~Arguments() {}

void Arguments::onOption(int, const String&) {}

String Arguments::onValidate() { return String(); }

String Arguments::shown(const String& element)
{
    // An option's name stays; its value is what may hold a connection string.
    size_t from = 0;
    if (element.length() > 2 && __begins_with(element, L"--")) {
        const wchar_t* eq = wcschr(element.data(), L'=');
        // "--name" without '=' has no value to mask and is returned whole.
        if (!eq)
            return element;
        from = (size_t)(eq + 1 - element.data());
    } else if (element.length() > 2 && __begins_with(element, L"-")) {
        // "-kvalue" keeps "-k"; "-k" alone, "-" and operands have from 0, so the whole element is
        // masked.
        from = 2;
    }
    return element.substring(0, from) + SQLConnection::maskConnStr(element.substring(from));
}

String Arguments::version() const
{
    return __version ? String(__version, (size_t)-1) : String();
}

String Arguments::tryUsage() const
{
    StringBuilder sb(128);
    // The backquote opens each quote and the "'" closes it.
    sb.append(L"Try \x60", (size_t)-1).append(__value0).append(L" --help' or \x60", (size_t)-1)
      .append(__value0).append(L" --usage' for more information.", (size_t)-1);
    return sb.toString();
}

String Arguments::argRequired(const String& option) const
{
    StringBuilder sb(64);
    sb.append(__value0).append(L": option '", (size_t)-1).append(option)
      .append(L"' requires an argument", (size_t)-1);
    return sb.toString();
}

String Arguments::shortUsage() const
{
    StringBuilder sb(64);
    sb.append(L"Usage: ", (size_t)-1).append(__value0).append(L" [OPTION...] ", (size_t)-1);
    if (__argsDoc)
        sb.append(__argsDoc, (size_t)-1);
    return sb.toString();
}

String Arguments::help() const
{
    StringBuilder sb(1024);
    sb.append(shortUsage());
    if (__doc)
        sb.append(L'\n', 1).append(__doc, (size_t)-1);
    sb.append(L'\n', 1);
    __add_help(sb, __options);
    sb.append(L'\n', 1);
    __add_help(sb, __options__);
    sb.append(L"\n\nEach option is a word of its own: short options are not grouped (-a -b, not -ab).\n"
              L"A value follows its option: -k VALUE, -kVALUE, --name=VALUE or --name VALUE.",
              (size_t)-1);
    if (__reportAddress)
        sb.append(L"\n\nReport bugs to ", (size_t)-1).append(__reportAddress, (size_t)-1);
    return sb.toString();
}

String Arguments::usage() const
{
    // The items come in this order: flags with a short key from both tables, the program's short
    // options with a value, its long options with a value, then long flags from both tables.
    StringArray items;
    __add_key_options(items, __options);
    __add_key_options(items, __options__);
    __add_key_arg_options(items, __options);
    __add_name_arg_options(items, __options);
    __add_name_options(items, __options);
    __add_name_options(items, __options__);

    StringBuilder sb(512);
    sb.append(L"Usage: ", (size_t)-1).append(__value0);
    // An item adds " [", the item and "]", which is 3 characters more than its length. At column
    // 75 a 4-character item would reach 82, so a new line indented 10 starts and the column
    // becomes 17.
    size_t column = sb.length();
    for (size_t i = 0; i < items.size(); ++i) {
        const String& item = items[i];
        if (column + item.length() + 3 > 80) {
            sb.append(L'\n', 1).append(L' ', 10);
            column = 10;
        }
        column += item.length() + 3;
        sb.append(L" [", (size_t)-1).append(item).append(L']', 1);
    }
    if (__argsDoc) {
        size_t n = wcslen(__argsDoc);
        // The args text takes one separating space, and it wraps by the same 80-column rule.
        if (column + n + 1 > 80)
            sb.append(L'\n', 1).append(L' ', 10);
        sb.append(L' ', 1).append(__argsDoc, n);
    }
    return sb.toString();
}

bool Arguments::parse(int argc, char** argv, bool operandsRequired)
{
    ZRN_ASSERT(argc >= 1 && argv != NULL);
    StringArray list;
    for (int i = 0; i < argc; ++i) {
        String arg;
        try {
            arg = LocaleDecoder::decode(argv[i], (size_t)-1);
        } catch (Exception* e) {
            // Bytes that are not text in the locale's encoding are the user's error: report them.
            __value0 = i == 0 ? Latin1Decoder::decode(argv[0], (size_t)-1) : list[0];
            String reason = e->toString();
            e->destroy();
            __errout << __value0 << L": cannot decode argument " << i << L": " << reason << endl;
            __errout << tryUsage() << endl;
            return false;
        }
        list.add(arg);
    }
    // The program name is kept apart, so list holds only the elements after it.
    __value0 = list[0];
    list.erase((size_t)0);
    return __parseDecoded(list, operandsRequired);
}

// Whether an element is an option: it begins with '-' and is neither "-" (an operand, as common
// parsers take it) nor, before it is seen, "--" (the end of the options).
static inline bool __is_option(const String& element)
{
    // "-" has length 1 and so counts as an operand; "--" passes this test, and callers check for
    // it first.
    return element.length() > 1 && __begins_with(element, L"-");
}

bool Arguments::__builtIn(int key)
{
    // The key comes from the built-in table: '?' is help, 'V' is version, and any other key is the
    // usage row.
    if (key == L'?')
        __output << help() << endl;
    else if (key == L'V')
        __output << version() << endl;
    else
        __output << usage() << endl;
    return false;
}

bool Arguments::__parseDecoded(StringArray& list, bool operandsRequired)
{
    // Built-in options win wherever they stand before "--".
    for (size_t i = 0; i < list.size(); ++i) {
        const String& element = list[i];
        if (element == String(L"--"))
            break;
        if (!__is_option(element))
            continue;
        const Option* o = __find_key(element, __options__);
        // Only as the whole element: "-?x" or "--help=x" is not a request for help.
        if (!o || (__begins_with(element, L"--") ? element.contains(L'=') : element.length() > 2))
            continue;
        return __builtIn(o->key);
    }

    size_t index = 0;
    while (index < list.size()) {
        // This is a copy, because the erase calls below shift the list under any reference.
        String element = list[index];
        if (element == String(L"--")) {
            list.erase(index);  // everything after it is an operand
            break;
        }
        if (!__is_option(element)) {
            // An operand stays in list and is stepped over; options may follow it.
            ++index;
            continue;
        }
        // A built-in found here was given a value ("--help=x", refused below like the program's own) or
        // stands after a "--" that an option took as its value.
        const Option* o = __find_key(element, __options);
        // The program's table is searched first, so a program option with the same name or key
        // hides a built-in one.
        const bool builtIn = !o;
        if (builtIn)
            o = __find_key(element, __options__);
        if (!o) {
            __errout << __value0 << L": unrecognized option '" << shown(element) << L"'" << endl;
            __errout << tryUsage() << endl;
            return false;
        }
        // After the erase, index points at the next element, which the value case may consume.
        list.erase(index);
        const bool isLong = __begins_with(element, L"--");
        const wchar_t* eq = isLong ? wcschr(element.data(), L'=') : NULL;
        String value;
        // The value is taken from after '=' in a long element, from the rest of a short element,
        // or else from the next element. The next element is taken even if it begins with '-' or
        // is "--". An empty value, as in "--out=" or an empty next element, is refused.
        if (o->arg) {
            if (eq)
                value = String(eq + 1, element.data() + element.length());
            else if (!isLong && element.length() > 2)
                value = String(element.data() + 2, element.data() + element.length());
            else if (index < list.size()) {
                value = list[index];
                list.erase(index);
            }
            if (value.isEmpty()) {
                __errout << argRequired(shown(element)) << endl;
                __errout << tryUsage() << endl;
                return false;
            }
        } else if (eq || (!isLong && element.length() > 2)) {
            // "--truncate=no" or "-cn": a value given to an option that takes none is refused, not dropped.
            const String option = isLong ? String(element.data(), eq) : element.substring(0, 2);
            __errout << __value0 << L": option '" << option << L"' doesn't allow an argument ('" << shown(element) << L"')"
                     << endl;
            __errout << tryUsage() << endl;
            return false;
        }
        if (builtIn)
            return __builtIn(o->key);
        // Only the hooks' rejections are reported here: a failing writer passes through.
        try {
            // Hooks run in the order the options appear. A hook that throws an Exception ends the
            // parse with that exception's text.
            onOption(o->key, value);
        } catch (Exception* e) {
            return __hook_failed(__errout, e);
        }
    }

    try {
        // onValidate runs only after every option was accepted; a non-empty message is a refusal.
        String message = onValidate();
        if (!message.isEmpty()) {
            __errout << __value0 << L": " << message << endl;
            __errout << tryUsage() << endl;
            return false;
        }
    } catch (Exception* e) {
        return __hook_failed(__errout, e);
    }

    // A missing operand gets the short usage line in place of a message.
    if (operandsRequired && list.isEmpty()) {
        __errout << shortUsage() << endl;
        __errout << tryUsage() << endl;
        return false;
    }
    // values holds the operands in order, including everything after "--" and without the "--"
    // itself.
    __values = list;
    return true;
}

} // namespace ZRN_NS
