// The PostgreSQL driver's own text work, without a server: the connection URI made from a
// connection string, the bytea decoders and the type names.
#include "zrn/LibMain.h"
#include "zrn/SQLConnection.h"
#include "zrn/CharsetDecoder.h"
#include "zrn/CharsetEncoder.h"
#include "zrn/sql/Pq/PqConnection.h"
#include "zrn/sql/Pq/PqTypes.h"
#include "tests/zrn/LibraryEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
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

// A string that is neither the driver's entries nor a URI goes to libpq as the keyword list it is,
// every byte as written (a last value may end in ';' or an escaped blank); the driver's settings go
// beside it as keywords.
TEST(PqConnectionUri, KeywordListsGoAsWritten) {
    struct Case {
        const char* connStr;
        const char* list;
    } cases[] = {
        {"DRIVER=ZRNPostgreSQL;host=h port=1 user='u'password=p", "host=h port=1 user='u'password=p"},
        {"host=h password=a\\ ;DRIVER=ZRNPostgreSQL", "host=h password=a\\ "},
        {"DRIVER=ZRNPostgreSQL;connect_timeout=3 password=a;", "connect_timeout=3 password=a;"},
        {" dbname = d  password = 'x y' ", " dbname = d  password = 'x y' "},
        {"DRIVER=ZRNPostgreSQL;mydb", "mydb"},
    };
    for (const Case& c : cases) {
        bool keywordList = false;
        const ByteString list = SQL::PqConnection::connectionUri(c.connStr, strlen(c.connStr), &keywordList);
        EXPECT_TRUE(keywordList) << c.connStr;
        EXPECT_EQ(std::string(list.data(), list.length()), c.list) << c.connStr;
    }
    for (const char* other : {"USER=u;SERVER=h;DATABASE=d", "DRIVER=ZRNPostgreSQL;postgresql://h/d"}) {
        bool keywordList = true;
        SQL::PqConnection::connectionUri(other, strlen(other), &keywordList);
        EXPECT_FALSE(keywordList) << other;
    }
}

// CURSOR is an entry of its own or a query parameter of a URI: the same letters inside another value
// are part of that value.
TEST(PqConnectionUri, CursorIsTakenFromItsEntryOrItsParameter) {
    struct Case {
        const char* connStr;
        bool found;
        int batch;
        const char* rest;
    } cases[] = {
        {"CURSOR=50;USER=u", true, 50, "USER=u"},
        {"USER=u; cursor = -1 ;SERVER=h;CURSOR=7", true, -1, "USER=u;SERVER=h"},
        {"CURSOR=x", true, 0, ""},
        {"DRIVER=ZRNPostgreSQL;postgresql://h/d?application_name=m&cursor=-1#f", true, -1,
         "DRIVER=ZRNPostgreSQL;postgresql://h/d?application_name=m#f"},
        {"postgresql://h/d?cursor=5", true, 5, "postgresql://h/d?"},
        {"USER=u;PASSWORD=xCURSOR=5;SERVER=h", false, 100, "USER=u;PASSWORD=xCURSOR=5;SERVER=h"},
        {"postgresql://u:CURSOR=5@h/d?sslcursor=2", false, 100, "postgresql://u:CURSOR=5@h/d?sslcursor=2"},
        {"DRIVER=ZRNPostgreSQL;host=h password=pCURSOR=9&", false, 100, "DRIVER=ZRNPostgreSQL;host=h password=pCURSOR=9&"},
    };
    for (const Case& c : cases) {
        ByteString text(c.connStr, strlen(c.connStr));
        int batch = 100;
        EXPECT_EQ(SQL::PqConnection::takeCursor(text, batch), c.found) << c.connStr;
        EXPECT_EQ(batch, c.batch) << c.connStr;
        EXPECT_EQ(std::string(text.data(), text.length()), c.rest) << c.connStr;
    }
}

// Generated libpq keyword lists, read by libpq's own PQconninfoParse: their values quoted (with
// escaped quotes and backslashes) or bare (with escaped blanks), a keyword right after a closing
// quote, blanks around '=', empty values. Only the secrets hold capital letters: the shown form holds
// none, and every other value stands in it as written.
std::map<std::string, std::string> conninfo(const std::string& text, bool& ok) {
    std::map<std::string, std::string> values;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
    ok = options != nullptr;
    PQfreemem(error);
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (o->val)
            values[o->keyword] = o->val;
    }
    PQconninfoFree(options);
    return values;
}

TEST(PqConnInfo, MaskingReadsKeywordListsAsLibpqDoes) {
    std::mt19937 random(20261217);
    auto pick = [&](size_t n) { return (size_t)std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const std::string plain = "abcxyz019", special = " \t'\\;=\"@", capitals = "QWERTYKLM";
    const char* const others[] = {"host", "port", "user", "dbname", "application_name", "options", "sslmode"};
    size_t quotedThenKeyword = 0, escapedBlanks = 0, withSemicolon = 0;
    for (int round = 0; round < 3000; ++round) {
        std::map<std::string, std::string> meant;
        std::vector<std::string> shownValues;  // as written
        std::vector<std::string> keywords;
        for (size_t n = 1 + pick(4); n-- > 0;)
            keywords.push_back(others[pick(std::size(others))]);
        keywords.insert(keywords.begin() + pick(keywords.size() + 1), "password");
        if (pick(3) == 0)
            keywords.insert(keywords.begin() + pick(keywords.size() + 1), "sslpassword");
        std::string list = "connect_timeout=3";
        bool lastQuoted = false;
        for (const std::string& k : keywords) {
            const bool secret = k.find("password") != std::string::npos;
            std::string value;
            for (size_t n = pick(7); n-- > 0;)
                value += pick(3) == 0 ? special[pick(special.size())] : (secret ? capitals : plain)[pick(9)];
            if (secret)
                value += capitals.substr(pick(6), 3);
            meant[k] = value;
            list += lastQuoted && pick(2) ? "" : std::string(" \t ", 1 + pick(3));
            quotedThenKeyword += lastQuoted && list.back() == '\'';
            list += k + std::string("  ", pick(2)) + "=" + std::string("  ", pick(2));
            lastQuoted = value.empty() || pick(2);
            std::string written;
            for (char ch : value) {
                const bool escape = ch == '\\' || ch == '\'' || (!lastQuoted && (ch == ' ' || ch == '\t'));
                escapedBlanks += escape && (ch == ' ' || ch == '\t');
                written += escape ? std::string("\\") + ch : std::string(1, ch);
            }
            list += lastQuoted ? "'" + written + "'" : written;
            if (!secret)
                shownValues.push_back(lastQuoted ? "'" + written + "'" : written);
        }
        bool ok = false;
        std::map<std::string, std::string> read = conninfo(list, ok);
        ASSERT_TRUE(ok) << list;
        for (const auto& [k, v] : meant)
            ASSERT_EQ(read[k], v) << list;

        const ByteString bytes(list.data(), list.size());
        const ByteString shownBytes = UTF8Encoder::encode(SQLConnection::maskConnStr(UTF8Decoder::decode(bytes.data(), bytes.length())));
        const std::string shown(shownBytes.data(), shownBytes.length());
        EXPECT_EQ(shown.find_first_of(capitals), std::string::npos) << list << "\n" << shown;
        // A ';' or '"' makes other readers split the list too (at the ';', to a closing '"'), hiding
        // more: the other values are looked for without them.
        if (list.find_first_of(";\"") != std::string::npos) {
            ++withSemicolon;
            continue;
        }
        for (const std::string& v : shownValues)
            EXPECT_NE(shown.find(v), std::string::npos) << v << "\n" << list << "\n" << shown;
    }
    // The states that matter were reached.
    EXPECT_GT(quotedThenKeyword, 100u);
    EXPECT_GT(escapedBlanks, 100u);
    EXPECT_GT(withSemicolon, 100u);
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
