// Connection strings holding keys their driver does not take (misspelt password keys), as both
// programs are given them: their values, written plain, quoted, braced, with ';' inside and empty,
// never show in the programs' messages or in their process list entry. Every value holds "CrEt".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace program_test {

struct UnknownKeyCase {
    std::string connStr;  // "@PORT@" stands for a server's port
    std::string shown;    // a piece of the string as shown
    std::string keys;     // the keys a failure names ("" where none is named)
    bool native;          // reaches the server's port (not through ODBC)
};

inline const std::vector<UnknownKeyCase>& unknownKeyCases()
{
    static const std::vector<UnknownKeyCase> cases = {
        {"DRIVER=ZRNPostgreSQL;SERVER=127.0.0.1;PORT=@PORT@;USER=tuser;PASSWRD=SeCrEtA1;DATABASE=d",
         ";USER=tuser;PASSWRD=***;DATABASE=d", "PASSWRD", true},
        {"DRIVER=ZRNPostgreSQL;SERVER=127.0.0.1;PORT=@PORT@;USER=tuser;PASWORD='Se;CrEt2';PASSWROD={Se;CrEt}}3}",
         ";USER=tuser;PASWORD=***;PASSWROD=***", "PASWORD, PASSWROD", true},
        {"DRIVER=ZRNMariaDB;SERVER=127.0.0.1;PORT=@PORT@;USER=tuser;PASSWROD=SeCrEt4;PASSWRD=",
         ";USER=tuser;PASSWROD=***;PASSWRD=***", "PASSWROD, PASSWRD", true},
        // libpq's own keyword reads its value to a blank, ';' included: no key is named out of it.
        {"DRIVER=ZRNPostgreSQL;SERVER=127.0.0.1;PORT=@PORT@;USER=tuser;password=SeCrEt5;cret=SeCrEt6",
         ";USER=tuser;password=***", "", true},
        // As the string's first entry (right after the option's name on a command line).
        {"PASSWRD=SeCrEt9;DRIVER=ZRNMariaDB;SERVER=127.0.0.1;PORT=@PORT@;USER=tuser", "PASSWRD=***;DRIVER=ZRNMariaDB;",
         "PASSWRD", true},
        // Keys no driver takes that are not words: an empty one, one with a '.'.
        {"DRIVER=ZRNPostgreSQL;SERVER=127.0.0.1;PORT=@PORT@;USER=tuser;=SeCrEt10;PASSWRD.1=SeCrEt11",
         ";USER=tuser;=***;PASSWRD.1=***", "", true},
        // libpq reads the text after a keyword of its own to a blank, the next entry included: its
        // message repeats the value of the key that it took in.
        {"DRIVER=ZRNPostgreSQL;host=127.0.0.1 port=@PORT@;passwrd=SeCrEt12", "DRIVER=ZRNPostgreSQL;host=***;passwrd=***",
         "HOST, PASSWRD", false},
        {"DRIVER={No Such Driver};Server=127.0.0.1;Port=@PORT@;PASWORD=SeCrEt7;PASSWROD={Se;CrEt8}",
         ";PASWORD=***;PASSWROD=***", "", false},
    };
    return cases;
}

inline std::string withPort(std::string text, unsigned short port)
{
    for (size_t at; (at = text.find("@PORT@")) != std::string::npos;)
        text.replace(at, 6, std::to_string(port));
    return text;
}

// A loopback port no one listens on: a connection there is refused at once.
inline unsigned short closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    unsigned short port = 0;
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

}  // namespace program_test
