// What the process list shows of a program of the project while it runs: the program is held at its
// first database connection by a server of the test's own that takes the connection and never
// answers, and its /proc/PID/cmdline is read there.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace program_test {

// A loopback listener that never accepts: a client's connection completes and then waits.
struct SilentServer {
    int fd = -1;
    unsigned short port = 0;
    SilentServer() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, (sockaddr*)&a, &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd >= 0) close(fd);
    }
};

// The command line the process list shows for exe run with args (each "@PORT@" in them replaced by the
// silent server's port) once the program has reached the server, its NULs shown as blanks as ps does.
// Empty when the program never got there within the deadline. The program is ended afterwards.
inline std::string commandLineWhileConnecting(const std::string& exe, std::vector<std::string> args) {
    SilentServer server;
    std::string shown;
    if (server.port == 0) return shown;
    for (std::string& a : args)
        for (size_t at; (at = a.find("@PORT@")) != std::string::npos;) a.replace(at, 6, std::to_string(server.port));
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return shown;
    // A connection waiting in the listener's queue: the program has read its arguments and is connecting.
    pollfd p = {server.fd, POLLIN, 0};
    if (poll(&p, 1, 30000) == 1) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        shown.assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (char& c : shown)
            if (c == '\0') c = ' ';
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return shown;
}

}  // namespace program_test
