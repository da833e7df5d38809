// The PostgreSQL driver's own text work, without a server: the connection URI made from a
// connection string, the bytea decoders and the type names.
#include "zrn/LibMain.h"
#include "zrn/sql/Pq/PqConnection.h"
#include "zrn/sql/Pq/PqTypes.h"
#include "tests/zrn/LibraryEnvironment.h"

#include <gtest/gtest.h>

#include <string>

using namespace ZRN_NS;

namespace {

std::string uriOf(const std::string& connStr) {
    ByteString uri = SQL::PqConnection::connectionUri(connStr.data(), connStr.size());
    return std::string(uri.data(), uri.length());
}

TEST(PqConnectionUri, KeyFormAndUriForm) {
    struct Case {
        const char* connStr;
        const char* uri;
    } cases[] = {
        {"USER=u;SERVER=h;PORT=5433;DATABASE=d",
         "postgresql://u@h:5433/d?connect_timeout=10&application_name=ZRN&client_encoding=UTF8"},
        {"USER=u;SERVER=h;DATABASE=d", "postgresql://u@h/d?connect_timeout=10&application_name=ZRN&client_encoding=UTF8"},
        {"USER=u;PASSWORD=pw;SERVER=h;DATABASE=d;CONNECT_TIMEOUT=3;APPLICATION=copier",
         "postgresql://u:pw@h/d?connect_timeout=3&application_name=copier&client_encoding=UTF8"},
        // Values are one URI component each: nothing in them can move the host, port or database.
        {"USER=u;PASSWORD=a@b:c/d?e&f#g% h;SERVER=h;DATABASE=d",
         "postgresql://u:a%40b%3Ac%2Fd%3Fe%26f%23g%25%20h@h/d?connect_timeout=10&application_name=ZRN"
         "&client_encoding=UTF8"},
        {"postgresql://h/d", "postgresql://h/d?connect_timeout=10&application_name=ZRN&client_encoding=UTF8"},
        {"postgresql://h/d?client_encoding=LATIN1",
         "postgresql://h/d?connect_timeout=10&application_name=ZRN&client_encoding=UTF8"},
        {"postgresql://h/d?connect_timeout=2&client_encoding=LATIN1&application_name=x&&",
         "postgresql://h/d?connect_timeout=2&application_name=x&client_encoding=UTF8"},
        // Entries left out are left out of the URI: libpq takes its defaults for them.
        {"USER=u;DATABASE=d", "postgresql://u@/d?connect_timeout=10&application_name=ZRN&client_encoding=UTF8"},
        {"DRIVER=ZRNPostgreSQL;USER=u;PASSWORD=p;PORT=5433",
         "postgresql://u:p@:5433/?connect_timeout=10&application_name=ZRN&client_encoding=UTF8"},
        {"SERVER=/run/pg;DATABASE=d", "postgresql://%2Frun%2Fpg/d?connect_timeout=10&application_name=ZRN&client_encoding=UTF8"},
        {"DRIVER=ZRNPostgreSQL;postgres://h/d", "postgres://h/d?connect_timeout=10&application_name=ZRN&client_encoding=UTF8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uriOf(c.connStr), c.uri) << c.connStr;
}

TEST(PqBytea, HexAndEscapeDecoders) {
    struct Case {
        bool hex;
        std::string in;
        size_t room;
        std::string out;
        bool ok;
        size_t consumed;
    } cases[] = {
        {true, "\\x48656c6c6f", 10, "Hello", true, 12},
        {true, "\\X4865", 1, "H", true, 4},         // stops when the output is full
        {true, "\\x4g6", 10, "", false, 4},         // a bad second digit skips the pair; one is left
        {true, "\\xz486", 10, "H", false, 5},       // a bad first digit skips itself; one digit is left
        {false, "a\\\\\\001b", 10, std::string("a\\\x01" "b", 4), true, 8},
        {false, "a\\101", 10, "aA", true, 5},
        {false, "x\\9y\\", 10, "x9y", false, 5},   // stray backslashes are skipped
        {false, "abc", 2, "ab", true, 2},
    };
    for (const Case& c : cases) {
        char buf[16];
        const char* inEnd = c.in.data() + c.in.size();
        char* outEnd = buf + c.room;
        bool ok = c.hex ? SQL::__decode_bytea_hex(c.in.data(), &inEnd, buf, &outEnd)
                        : SQL::__decode_bytea_escape(c.in.data(), &inEnd, buf, &outEnd);
        EXPECT_EQ(ok, c.ok) << c.in;
        EXPECT_EQ(std::string(buf, outEnd), c.out) << c.in;
        EXPECT_EQ((size_t)(inEnd - c.in.data()), c.consumed) << c.in;
    }
}

TEST(PqTypeNames, CatalogNamesAndUnknown) {
    EXPECT_STREQ(SQL::__pqTypeName(16), L"BOOL");
    EXPECT_STREQ(SQL::__pqTypeName(4072), L"JSONPATH");
    EXPECT_STREQ(SQL::__pqTypeName(4073), L"JSONPATHARRAY");
    EXPECT_STREQ(SQL::__pqTypeName(1043), L"VARCHAR");
    EXPECT_STREQ(SQL::__pqTypeName(22), L"Unknown Type (Binary Mapped)");
    EXPECT_STREQ(SQL::__pqTypeName(-1), L"Unknown Type (Binary Mapped)");
}

}  // namespace
