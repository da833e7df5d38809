#include "console/SecretArguments.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/SQLConnection.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace console {

using namespace ZRN_NS;

namespace {

String decoded(const char* text)
{
    try {
        return LocaleDecoder::decode(text, std::strlen(text));
    } catch (Exception* e) {
        e->destroy();  // not text: the parser refused it already
        return String();
    }
}

// Masks the connection string that starts at byte `from` of argument (its bytes before are an option's
// name, ASCII).
void maskFrom(char* argument, size_t from, bool always)
{
    const size_t length = std::strlen(argument);
    if (from >= length)
        return;
    const String text = decoded(argument + from);
    if (text.isEmpty() || (!always && SQLConnection::driverName(text).isEmpty()))
        return;
    const String masked = SQLConnection::maskConnStr(text);
    if (masked == text)
        return;
    ByteString bytes;
    try {
        bytes = LocaleEncoder::encode(masked);
    } catch (Exception* e) {
        e->destroy();  // nothing shown rather than the secret
    }
    std::memset(argument + from, 0, length - from);
    std::memcpy(argument + from, bytes.data(), std::min(bytes.length(), length - from));
}

// The option an element names, as the parser finds it: "--name[=...]" by the whole name, "-k..." by k.
const Arguments::Option* optionOf(const char* element, const Arguments::Option* table)
{
    const bool isLong = element[1] == '-' && element[2] != 0;
    const char* name = element + 2;
    const size_t nameLength = std::strcspn(name, "=");
    for (const Arguments::Option* o = table; o->name != nullptr || o->doc != nullptr; ++o) {
        if (o->name == nullptr)
            continue;
        if (!isLong && o->key == (unsigned char)element[1])
            return o;
        if (isLong && std::wcslen(o->name) == nameLength &&
            std::equal(name, name + nameLength, o->name, [](char a, wchar_t b) { return (wchar_t)(unsigned char)a == b; }))
            return o;
    }
    return nullptr;
}

}  // namespace

void hideSecretArguments(int argc, char** argv, const Arguments& args, std::initializer_list<int> connectionKeys)
{
    for (int i = 1; i < argc; ++i) {
        const char* element = argv[i];
        if (std::strcmp(element, "--") == 0) {
            for (++i; i < argc; ++i)
                maskFrom(argv[i], 0, false);
            break;
        }
        const bool isOption = element[0] == '-' && element[1] != 0;
        const Arguments::Option* o = isOption ? optionOf(element, args.options()) : nullptr;
        if (o == nullptr || o->arg == nullptr) {
            // An option the parser refuses (unknown, or given a value it takes none of): its value,
            // after "--name=" or "-k", is masked as the refusal shows it.
            const char* eq = element[1] == '-' ? std::strchr(element, '=') : nullptr;
            if (!isOption)
                maskFrom(argv[i], 0, false);
            else if (element[1] == '-')
                maskFrom(argv[i], eq ? (size_t)(eq + 1 - element) : std::strlen(element), true);
            else
                maskFrom(argv[i], 2, true);
            continue;
        }
        const bool connection = std::find(connectionKeys.begin(), connectionKeys.end(), o->key) != connectionKeys.end();
        const bool isLong = element[1] == '-';
        const char* eq = isLong ? std::strchr(element, '=') : nullptr;
        size_t from = 0;
        if (eq)
            from = (size_t)(eq + 1 - element);
        else if (!isLong && element[2] != 0)
            from = 2;
        else if (++i == argc)
            break;
        maskFrom(argv[i], from, connection);  // another option's value only where it names a driver
    }
}

}  // namespace console
