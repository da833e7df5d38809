#include "console/SecretArguments.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/Exception.h"
#include "zrn/SQLConnection.h"

#include <cstring>

namespace console {

using namespace ZRN_NS;

void hideSecretArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const size_t length = std::strlen(argv[i]);
        String text;
        try {
            text = LocaleDecoder::decode(argv[i], length);
        } catch (Exception* e) {
            e->destroy();  // not text: the parser refused it already
            continue;
        }
        const String masked = SQLConnection::maskConnStr(text);
        if (masked == text)
            continue;
        ByteString bytes;
        try {
            bytes = LocaleEncoder::encode(masked);
        } catch (Exception* e) {
            e->destroy();  // nothing shown rather than the secret
        }
        std::memset(argv[i], 0, length);
        if (!bytes.isEmpty())
            std::memcpy(argv[i], bytes.data(), bytes.length() < length ? bytes.length() : length);
    }
}

}  // namespace console
