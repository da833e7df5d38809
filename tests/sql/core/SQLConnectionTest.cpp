#include "SQLTestUtil.h"

#include "zrn/CharsetDecoder.h"
#include "zrn/SQLInterface.h"

#include <functional>

namespace {

struct Stats {
    int64_t opens, commits, rollbacks;
};

Stats stats(SQLConnection& conn) {
    SQLQuery q(conn);
    q.execute(L"STATS");
    q.fetch();
    return {q.fields()[0].asInt64(), q.fields()[1].asInt64(), q.fields()[2].asInt64()};
}

}  // namespace

using Connections = SQLTest;

TEST(ConnStrDriver, NamedByTheDriverEntry) {
    struct Case {
        const wchar_t* input;
        const wchar_t* driver;
    };
    const Case cases[] = {
        {L"DRIVER=ZRNSQLite3;DATABASE=a.db", L"ZRNSQLite3"},
        {L"database=a.db; driver = ZRNPostgreSQL ;USER=u", L"ZRNPostgreSQL"},
        {L"DRIVER={ODBC Driver 18 for SQL Server};Server=h", L"ZRNODBC"},
        {L"DATABASE=a.db", L""},
        {L"DRIVER=", L""},
        {L"", L""},
        // Only an entry whose whole key is DRIVER names it: no DRIVER inside a value or a longer key.
        {L"USER=u;PASSWORD=hunter2Driver=Sekret99;DRIVER=ZRNPostgreSQL;SERVER=h", L"ZRNPostgreSQL"},
        {L"DATABASE=/data/a driver=b/s.db;DRIVER=ZRNSQLite3", L"ZRNSQLite3"},
        {L"MYDRIVER=zz;DRIVER=ZRNSQLite3;DATABASE=a.db", L"ZRNSQLite3"},
        {L"DRIVER_X=zz;DRIVER =ZRNMariaDB", L"ZRNMariaDB"},
        {L"--source=DRIVER=ZRNSQLite3", L""},
        {L"dRiVeR\t= ZRNSQLite3 ;DRIVER=ZRNMariaDB", L"ZRNSQLite3"},
        // No other letter that some case mapping turns into an ASCII one.
        {L"DR\u0131VER=Sekret;DRIVER=ZRNSQLite3", L"ZRNSQLite3"},
        // An entry with nothing after its '=' names none; the next one does.
        {L"DRIVER= ;DRIVER=ZRNSQLite3", L"ZRNSQLite3"},
        // A DRIVER entry inside a value some reader hides is none.
        {L"PASSWORD='x;DRIVER=Sekret';DRIVER=ZRNPostgreSQL", L"ZRNPostgreSQL"},
        {L"PWD={a;DRIVER=Sekret};DRIVER={SQLite3};Database=a.db", L"ZRNODBC"},
        {L"DRIVER={NoSuch;PWD=pw", L"ZRNODBC"},
        // A secret in the value itself shows masked.
        {L"DRIVER=ZRNSQLite3 password=Sekret;DATABASE=a.db", L"ZRNSQLite3 password=***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.input)));
        EXPECT_EQ(text(SQLConnection::driverName(c.input)), c.driver);
    }
}

TEST(ConnStrMasking, SecretsNeverShow) {
    struct Case {
        const wchar_t* input;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {L"DRIVER=ZRNMemTest;USER=me;PASSWORD=secret", L"DRIVER=ZRNMemTest;USER=me;PASSWORD=***"},
        {L"pwd=a;Key=b; rekey =c;KEYS=d", L"pwd=***;Key=***; rekey =***;KEYS=***"},
        // PASSWD is no driver's key, but a password written under it is one.
        {L"USER=u;PASSWD=hunter2;passwd = {a;b}", L"USER=u;PASSWD=***;passwd =***"},
        {L"SERVER=h passwd=hunter2 port=1", L"SERVER=h passwd=*** port=1"},
        // No driver takes these keys: their values do not show either.
        {L"PASSWDS=x;MYPASSWD=y", L"PASSWDS=***;MYPASSWD=***"},
        {L"PASSWORD=x=y;USER=1;", L"PASSWORD=***;USER=1;"},
        {L"PWD={a;b};USER=u", L"PWD=***;USER=u"},
        {L"PWD={a}}b;c};USER=u", L"PWD=***;USER=u"},
        {L"DSN={x;y};PWD=p", L"DSN={x;y};PWD=***"},
        {L"URI=postgresql://user:s3cret@host/db;USER=x", L"URI=postgresql://user:***@host/db;USER=x"},
        {L"postgresql://me:pw@localhost:5432/db", L"postgresql://me:***@localhost:5432/db"},
        {L"postgresql://me@localhost/db", L"postgresql://me@localhost/db"},
        {L"postgresql://localhost:5432/db", L"postgresql://localhost:5432/db"},
        {L"postgresql://localhost/db?user=me&Password=pw&sslmode=on", L"postgresql://localhost/db?user=me&Password=***&sslmode=on"},
        // SQLite file URIs, with or without an authority, carry keys as query parameters.
        {L"DATABASE=file:a.db?mode=rwc&key=s3cret;USER=x", L"DATABASE=file:a.db?mode=rwc&key=***;USER=x"},
        {L"file:a.db?Password=pw", L"file:a.db?Password=***"},
        {L"URI = FILE:///tmp/a.db?hexkey=00ff&cache=shared#k", L"URI = FILE:///tmp/a.db?hexkey=***&cache=shared#k"},
        {L"DATABASE={file:a.db?rekey=r;x}", L"DATABASE={file:a.db?rekey=***;x}"},
        {L"DATABASE=file:a.db#key=k", L"DATABASE=file:a.db#key=k"},
        {L"DATABASE=a.db;;flag", L"DATABASE=a.db;;flag"},
        {L"PASSWORD=", L"PASSWORD=***"},
        {L"", L""},
        // The native drivers split at every ';': a brace hides nothing from them.
        {L"DRIVER=ZRNSQLCipher;URI={x;KEY=S3cretK3y;DATABASE=enc.db", L"DRIVER=ZRNSQLCipher;URI={x;KEY=***;DATABASE=enc.db"},
        {L"DATABASE={x;KEY=k1;y}", L"DATABASE={x;KEY=***;y}"},
        {L"DRIVER={NoSuch;PWD=pw", L"DRIVER={NoSuch;PWD=***"},
        {L"PWD={unclosed;USER=u", L"PWD=***"},
        // URI readers decode parameter names.
        {L"DATABASE=file:a.db?h%65xkey=00ff&mode=ro", L"DATABASE=file:a.db?h%65xkey=***&mode=ro"},
        // A second '?' inside a parameter name: some readers start the query there.
        {L"DATABASE=file:a.db?x?h%65xkey=00ff&mode=ro", L"DATABASE=file:a.db?x?h%65xkey=***&mode=ro"},
        // ... even inside another parameter's value.
        {L"DATABASE=file:a.db?mode=ro?key=00ff=k&cache=shared", L"DATABASE=file:a.db?mode=ro?key=***&cache=shared"},
        {L"postgresql://h/db?a=b c?password=pw", L"postgresql://h/db?a=b c?password=***"},
        {L"file:a b.db?%4B%45%59=k&x=1", L"file:a b.db?%4B%45%59=***&x=1"},
        {L"postgresql://h/db?ssl%70assword=p", L"postgresql://h/db?ssl%70assword=***"},
        {L"URI=a://b:c://u:pw@h/db", L"URI=a://b:***@h/db"},
        {L"URI=pq://m\x04e:pw@h;USER=u", L"URI=pq://m\x04e:***@h;USER=u"},
        {L"postgresql://u:p w@h/db", L"postgresql://u:***@h/db"},
        // An '@' in the password: libpq ends it at the first '@', other readers at the last.
        {L"postgresql://tuser:At@39@127.0.0.1:5432/tdb", L"postgresql://tuser:***@127.0.0.1:5432/tdb"},
        // libpq looks for the password up to the first '/', past '?', '#' and ';'.
        {L"postgresql://u:pa?ss@h/db", L"postgresql://u:***@h/db"},
        {L"postgresql://u:p#w;x@h/db", L"postgresql://u:***@h/db"},
        {L"postgresql://u@x:y@h/db", L"postgresql://u@x:***@h/db"},
        // The user part runs to the URI's last '@', whatever it holds, up to the next entry.
        {L"DRIVER=ZRNPostgreSQL;postgresql://tuser:se/cret@127.0.0.1:1/tdb",
         L"DRIVER=ZRNPostgreSQL;postgresql://tuser:***@127.0.0.1:1/tdb"},
        {L"postgresql://u:a/b?c#d;e@h:5432/db?sslmode=require", L"postgresql://u:***@h:5432/db?sslmode=require"},
        {L"URI=postgresql://u:p/w@h/db;USER=a@b", L"URI=postgresql://u:***@h/db;USER=a@b"},
        // Values are masked where they stand, never inside other words.
        {L"DRIVER=ZRNInformix;USER=informix;PASSWORD=x", L"DRIVER=ZRNInformix;USER=informix;PASSWORD=***"},
        // Keyword lists split at blanks, and statements naming a password.
        {L"SERVER=h password='a b' dbname=d", L"SERVER=h password=*** dbname=d"},
        {L"SERVER=h  PASSWORD = p2 user=u", L"SERVER=h  PASSWORD = *** user=u"},
        {L"CREATE DATABASE 'x.fdb' USER 'SYSDBA' PASSWORD 'master''key'", L"CREATE DATABASE 'x.fdb' USER 'SYSDBA' PASSWORD ***"},
        // PostgreSQL's keyword list takes ';' into a value; other names end there.
        // (The entry read at ';', "b dbname=d", has a key PostgreSQL does not take.)
        {L"DRIVER=ZRNPostgreSQL;SERVER=h password=a;b dbname=d", L"DRIVER=ZRNPostgreSQL;SERVER=h password=*** dbname=***"},
        {L"DRIVER=ZRNPostgreSQL;password=a;b", L"DRIVER=ZRNPostgreSQL;password=***"},
        {L"SERVER=h PWD=;a;PWD<;b", L"SERVER=h PWD=***;a;PWD<;b"},
        // Only blanks end such a value; other control characters are part of it.
        {L"SERVER=h password=\x17k port=1", L"SERVER=h password=*** port=1"},
        // libpq's keyword lists: a keyword right after a closing quote, a backslash taking the next
        // character (a blank too) into the value, quoted or not.
        {L"DRIVER=ZRNPostgreSQL;connect_timeout=3 host=h user='tuser'password=tpass port=1",
         L"DRIVER=ZRNPostgreSQL;connect_timeout=3 host=h user='tuser'password=*** port=1"},
        {L"DRIVER=ZRNPostgreSQL;connect_timeout=3 password=sec\\ ret port=1",
         L"DRIVER=ZRNPostgreSQL;connect_timeout=3 password=*** port=1"},
        {L"DRIVER=ZRNPostgreSQL;connect_timeout=3 password='se\\'c ret'user=u",
         L"DRIVER=ZRNPostgreSQL;connect_timeout=3 password=***user=u"},
        {L"DRIVER=ZRNPostgreSQL;connect_timeout=3 sslpassword=a\\\\ b", L"DRIVER=ZRNPostgreSQL;connect_timeout=3 sslpassword=*** b"},
        // A '"' is no quote to libpq: the value runs to its blank, past the second '"'.
        {L"DRIVER=ZRNPostgreSQL;connect_timeout=3 password=\"Se\"cret port=1", L"DRIVER=ZRNPostgreSQL;connect_timeout=3 password=*** port=1"},
        {L"USER=passworder;DATABASE=password", L"USER=passworder;DATABASE=password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.input)));
        EXPECT_EQ(text(SQLConnection::maskConnStr(c.input)), c.shown);
    }
}

// A key the named driver does not take (a misspelt password key above all) shows no value, however
// the driver's grammar lets the value be written; the keys a failure names are read as the masking
// reads the string, so none is a piece of a hidden value and each stands in the shown form.
TEST(ConnStrMasking, KeysTheDriverDoesNotTakeShowNoValue) {
    struct Case {
        const wchar_t* input;
        const wchar_t* shown;
        const wchar_t* keys;  // SQLConnection::unknownKeys for the named driver, joined by ", "
    };
    const Case cases[] = {
        {L"DRIVER=ZRNPostgreSQL;SERVER=h;USER=tuser;PASSWRD=SeCrEtA1",
         L"DRIVER=ZRNPostgreSQL;SERVER=h;USER=tuser;PASSWRD=***", L"PASSWRD"},
        {L"driver = zrnmariadb ;PASWORD=SeCrEtA1;passwrod = SeCrEtA2 ;PASWORD=x",
         L"driver = zrnmariadb ;PASWORD=***;passwrod =***;PASWORD=***", L"PASWORD, PASSWROD"},
        // A value in quotes is hidden to its closing quote ("''" inside), ';' and all.
        {L"DRIVER=ZRNFirebird;DATABASE=a.fdb;PASSWRD='Se;''cret';USER=u", L"DRIVER=ZRNFirebird;DATABASE=a.fdb;PASSWRD=***;USER=u",
         L"PASSWRD"},
        {L"DRIVER=ZRNInformix;PASWORD = \"Se;cret=x\";SERVER=s", L"DRIVER=ZRNInformix;PASWORD =***;SERVER=s", L"PASWORD"},
        // A braced value is hidden whole, and the native drivers' reading at every ';' too.
        {L"DRIVER=ZRNMariaDB;PASSWROD={x;y=SeCrEt};USER=u", L"DRIVER=ZRNMariaDB;PASSWROD=***;USER=u", L"PASSWROD"},
        {L"DRIVER=ZRNPostgreSQL;DATABASE={d;PASWORD=SeCrEt};USER=u",
         L"DRIVER=ZRNPostgreSQL;DATABASE={d;PASWORD=***;USER=u", L"PASWORD"},
        // ODBC: braces around values, "}}" a brace inside; the driver manager's keys and the common
        // ones show.
        {L"DRIVER={PostgreSQL Unicode};Server=h;Port=1;Database={a;b.db};Uid=u;PASWORD={p;w}}d};BoolsAsChar=0",
         L"DRIVER={PostgreSQL Unicode};Server=h;Port=1;Database={a;b.db};Uid=u;PASWORD=***;BoolsAsChar=***",
         L"PASWORD, BOOLSASCHAR"},
        {L"DRIVER=ZRNODBC;DSN=people;PASSWROD=SeCrEt", L"DRIVER=ZRNODBC;DSN=people;PASSWROD=***", L"PASSWROD"},
        // A ';' in a value: PostgreSQL's own keyword reads it to the blank, so "cret" is no key there;
        // upper case, the value ends at the ';' and CRET is a key of its own.
        {L"DRIVER=ZRNPostgreSQL;password=se;cret=x", L"DRIVER=ZRNPostgreSQL;password=***", L""},
        {L"DRIVER=ZRNPostgreSQL;PASSWORD=se;cret=x", L"DRIVER=ZRNPostgreSQL;PASSWORD=***;cret=***", L"CRET"},
        // Empty values, keys with blanks, '-' and letters beyond ASCII.
        {L"DRIVER=ZRNSQLite3;DATABASE=a.db;PASSWRD=; pass word =x;PASS-WORD=y;PASSWÖRD=z",
         L"DRIVER=ZRNSQLite3;DATABASE=a.db;PASSWRD=***; pass word =***;PASS-WORD=***;PASSWÖRD=***",
         L"PASSWRD, PASS WORD, PASS-WORD, PASSWÖRD"},
        // The driver's keys are those of the entry whose whole key is DRIVER.
        {L"MYDRIVER=zz;DRIVER=ZRNSQLite3;DATABASE=a.db;USER=u", L"MYDRIVER=***;DRIVER=ZRNSQLite3;DATABASE=a.db;USER=***",
         L"MYDRIVER, USER"},
        // Keys another driver takes are still not this one's.
        {L"DRIVER=ZRNSQLite3;DATABASE=a.db;USER=u;BUSY_TIMEOUT=9", L"DRIVER=ZRNSQLite3;DATABASE=a.db;USER=***;BUSY_TIMEOUT=9",
         L"USER"},
        {L"DRIVER=ZRNMariaDB;UNIX_SOCKET=/s;DATABASE=d;STORE_RESULT=1", L"DRIVER=ZRNMariaDB;UNIX_SOCKET=/s;DATABASE=d;STORE_RESULT=1",
         L""},
        // Without a driver of the library, the keys some driver takes show.
        {L"DATABASE=a.db;USER=u;PASSWRD=x", L"DATABASE=a.db;USER=u;PASSWRD=***", L"PASSWRD"},
        {L"DRIVER=ZRNNoSuch;MODE=m;PASSWRD=x", L"DRIVER=ZRNNoSuch;MODE=m;PASSWRD=***", L"PASSWRD"},
        // An option's name and the pieces of a URI are no keys.
        {L"--destination=DRIVER=ZRNPostgreSQL;USER=u;PASWORD=p", L"--destination=DRIVER=ZRNPostgreSQL;USER=u;PASWORD=***",
         L"PASWORD"},
        {L"DRIVER=ZRNPostgreSQL;postgresql://u@h/db?sslmode=require", L"DRIVER=ZRNPostgreSQL;postgresql://u@h/db?sslmode=require",
         L""},
        // A control character before the '-' makes it no option's name: a key that is no word.
        {L"\x11-|6||n=SeCrEt", L"\x11-|6||n=***", L""},
        // Other keys that are no words (empty, with punctuation) are none the driver takes: their values
        // are hidden, the keys not named.
        {L"DRIVER=ZRNPostgreSQL;USER=u;=SeCrEt; =x;PASSWRD.1=y;[PASSWRD]=z;PASSWRD:=w;DATABASE=d",
         L"DRIVER=ZRNPostgreSQL;USER=u;=***; =***;PASSWRD.1=***;[PASSWRD]=***;PASSWRD:=***;DATABASE=d", L""},
        // A key is trimmed of ASCII blanks alone, as the drivers trim it.
        {L"DRIVER=ZRNSQLite3;DATABASE\x19=a.db;USER\u3000=u; DATABASE\t=b.db",
         L"DRIVER=ZRNSQLite3;DATABASE\x19=***;USER\u3000=***; DATABASE\t=b.db", L"USER\u3000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.input)));
        EXPECT_EQ(text(SQLConnection::maskConnStr(c.input)), c.shown);
        std::wstring keys;
        for (const String& k : SQLConnection::unknownKeys(c.input, SQLConnection::driverName(c.input)))
            keys += (keys.empty() ? L"" : L", ") + text(k);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST_F(Connections, OpenCloseAndOpenAgain) {
    SQLConnection conn(memDriver());
    EXPECT_FALSE(conn.connected());
    conn.close();  // nothing to do
    conn.open(L"DRIVER=ZRNMemTest");
    EXPECT_TRUE(conn.connected());
    EXPECT_TRUE(conn.canTransact());
    EXPECT_EQ(text(conn.getServerInfo()), L"MemTest 1.0");
    conn.close();
    EXPECT_FALSE(conn.connected());
    conn.open(L"DRIVER=ZRNMemTest;PASSWORD=secret");
    EXPECT_TRUE(conn.connected());
}

TEST_F(Connections, FailedOpenShowsTheMaskedString) {
    SQLConnection conn(memDriver());
    std::wstring t = thrownText<SQLException>([&] { conn.open(L"DRIVER=ZRNMemTest;USER=me;PASSWORD=wrong"); });
    EXPECT_TRUE(endsWith(t, L"MemTest: password authentication failed: DRIVER=ZRNMemTest;USER=me;PASSWORD=***")) << t;
    EXPECT_EQ(t.find(L"wrong"), std::wstring::npos);
#ifndef ZRN_DEBUG
    EXPECT_EQ(t.find(L"zrn/"), std::wstring::npos);
#endif
    EXPECT_FALSE(conn.connected());
    conn.open(L"PASSWORD=secret");
}

// A driver message that repeats a piece of a secret, as its client split the string, shows the
// piece masked where it stands alone; the rest of the message stays readable.
TEST_F(Connections, FailedOpenMasksPiecesOfSecretsInTheMessage) {
    struct Case {
        const wchar_t* connStr;
        const wchar_t* message;  // the driver's message as shown
    };
    const Case cases[] = {
        {L"URI=postgresql://u:Kq@Zw7@h/db;SERVER=Zw7@h", L"could not translate host name \"***@h\""},
        {L"URI=postgresql://u:a@Zw7@h/db;SERVER=Zw7@h", L"could not translate host name \"***@h\""},
        {L"host=h password=Kq:Zw7 port=1;SERVER=Zw7", L"could not translate host name \"***\""},
        {L"PWD={Kq;Zw7};SERVER=Kq", L"could not translate host name \"***\""},
        // libpq reads "Kq" as the port of host "u" and the rest as the database.
        {L"postgresql://u:Kq/Zw7@h:1/db;SERVER=Kq Zw7@h:1/db", L"could not translate host name \"*** ***@h:1/db\""},
        // The secret where it stands as itself, not inside other words.
        {L"USER=informix;PASSWORD=x;SERVER=x for informix", L"could not translate host name \"*** for informix\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.connStr)));
        SQLConnection conn(memDriver());
        std::wstring t = thrownText<SQLException>([&] { conn.open(String(L"DRIVER=ZRNMemTest;") + c.connStr); });
        EXPECT_NE(t.find(std::wstring(L"MemTest: ") + c.message + L": DRIVER=ZRNMemTest;"), std::wstring::npos) << t;
        // The string after the message is masked where its values stand (SERVER is no secret).
        EXPECT_EQ(t.substr(0, t.find(L": DRIVER=ZRNMemTest;")).find(L"Kq"), std::wstring::npos) << t;
        EXPECT_EQ(t.find(L"informi***"), std::wstring::npos) << t;
        EXPECT_FALSE(conn.connected());
    }
}

TEST_F(Connections, InterfaceStateChecks) {
    SQLConnection conn(memDriver());
    SQL::Connection* h = conn.handle();
    std::wstring t = thrownText<SQLException>([&] { SQLQuery q(conn); });
    EXPECT_TRUE(endsWith(t, L"ZRN: " + codeText(SQL::eNotConnected))) << t;
    EXPECT_FALSE(h->close());
    EXPECT_EQ(h->errorCode(), SQL::eNotConnected);
    EXPECT_STREQ(h->errorFileName(), L"zrn/SQLCore");
    conn.open(L"");
    EXPECT_FALSE(h->open("", 0));
    EXPECT_EQ(h->errorCode(), SQL::eConnected);
    EXPECT_FALSE(h->commitTrans());
    EXPECT_EQ(h->errorCode(), SQL::eNotInTransaction);
    EXPECT_TRUE(h->startTrans());
    EXPECT_FALSE(h->startTrans());
    EXPECT_EQ(h->errorCode(), SQL::eInTransaction);
    EXPECT_TRUE(h->rollbackTrans());
    EXPECT_FALSE(h->execute(nullptr, 0));
    EXPECT_EQ(h->errorCode(), SQL::eBadAddress);
    char buf[8];
    size_t len = 0;
    EXPECT_FALSE(h->getErrorMessage(buf, &len));
    {
        SQLQuery q(conn);
        EXPECT_EQ(h->refCount(), 2);
        EXPECT_FALSE(h->close());
        EXPECT_EQ(h->errorCode(), SQL::eHaveChildQuery);
    }
    EXPECT_EQ(h->refCount(), 0);
    EXPECT_TRUE(h->close());
    EXPECT_TRUE(h->open("", 0));
}

TEST_F(Connections, TransactionsAndTheirEnd) {
    SQLConnection conn(memDriver());
    EXPECT_FALSE(conn.inTransaction());
    conn.open(L"");
    Stats before = stats(conn);
    conn.startTrans();
    EXPECT_TRUE(conn.inTransaction());
    conn.commitTrans();
    EXPECT_FALSE(conn.inTransaction());
    conn.execute(L"BEGIN");
    EXPECT_TRUE(conn.inTransaction());
    conn.close();  // rolls back first
    conn.open(L"");
    Stats after = stats(conn);
    EXPECT_EQ(after.commits, before.commits + 1);
    EXPECT_EQ(after.rollbacks, before.rollbacks + 1);
    {
        SQLConnection other(memDriver());
        other.open(L"");
        other.startTrans();
    }  // destroyed with an open transaction
    EXPECT_EQ(stats(conn).rollbacks, before.rollbacks + 2);
    EXPECT_EQ(stats(conn).commits, before.commits + 1);
}

TEST_F(Connections, FailureMessages) {
    SQLConnection conn(memDriver());
    conn.open(L"");
    std::wstring t = thrownText<SQLException>([&] { conn.execute(L"FAIL disk full"); });
    EXPECT_TRUE(endsWith(t, L"MemTest: disk full: FAIL disk full")) << t;
#ifdef ZRN_DEBUG
    EXPECT_EQ(t.rfind(L"tests/sql/MemDriver:", 0), 0u) << t;
#else
    EXPECT_EQ(t, L"MemTest: disk full: FAIL disk full");
#endif
    t = thrownText<SQLException>([&] { conn.execute(L"FAIL "); });
    EXPECT_TRUE(endsWith(t, L"MemTest: The Server Error Message is unavailable!!: FAIL ")) << t;
    // A driver message that is no UTF-8 is left out.
    t = thrownText<SQLException>([&] { conn.execute(L"BADUTF8"); });
    EXPECT_TRUE(endsWith(t, L"MemTest: : BADUTF8")) << t;
    // A state error names the interface text, without a title.
    t = thrownText<SQLException>([&] { conn.commitTrans(); });
    EXPECT_TRUE(endsWith(t, L"ZRN: " + codeText(SQL::eNotInTransaction))) << t;
    EXPECT_EQ(t.find(L"MemTest"), std::wstring::npos);
}

TEST_F(Connections, CauseChain) {
    SQLConnection conn(memDriver());
    conn.open(L"");
    SQLException* e = ZRN_APP_NEW SQLException(&conn, ZRN_APP_NEW InvalidIndexException(L"X"));
    EXPECT_EQ(text(e->toString()), L"invalid index key: X");
    std::wstring all = text(e->toStringAll());
    EXPECT_NE(all.find(L"SQLException"), std::wstring::npos);
    EXPECT_NE(all.find(L"\n"), std::wstring::npos);
    EXPECT_NE(all.find(L"InvalidIndexException"), std::wstring::npos);
    e->destroy();
}

// Text that has no UTF-8 form (a value beyond 31 bits) is refused before it reaches the driver, with the encoder's failure
// as the cause, and changes nothing.
TEST_F(Connections, UnencodableTextIsRefusedWithItsCause) {
    const String bad = String(L"x = '") + String((wchar_t)0x80000000u, 1) + L"'";
    auto expectEncoderCause = [](const std::function<void()>& fn) {
        try {
            fn();
            ADD_FAILURE() << "accepted";
        } catch (SQLException* e) {
            EXPECT_NE(dynamic_cast<CharsetConvertException*>(e->cause()), nullptr) << text(e->toStringAll());
            e->destroy();
        }
    };
    SQLConnection conn(memDriver());
    expectEncoderCause([&] { conn.open(bad); });
    EXPECT_FALSE(conn.connected());
    conn.open(L"");
    expectEncoderCause([&] { conn.execute(bad); });
    EXPECT_TRUE(conn.connected());

    SQLQuery q(conn);
    q.prepare(L"ECHO ?");
    SQLParam& p = q.params()[0];
    p.setValue(String(L"kept"), SQL::typeText);
    expectEncoderCause([&] { p.setValue(bad, SQL::typeText); });
    EXPECT_STREQ(p.bytesValue().data(), "kept");
    expectEncoderCause([&] { q.prepare(bad); });
    EXPECT_TRUE(q.params().isEmpty());
}
