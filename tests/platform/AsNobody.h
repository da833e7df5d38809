// Runs a piece of a test in a child process that has dropped to the user nobody, for checks of what
// a user without root's rights meets (root writes every folder).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace as_nobody {

// What body reports, as the child that ran it as nobody wrote it back; "cannot drop to nobody" when
// the child could not become nobody, "child failed" when it did not end normally.
inline std::string report(const std::function<std::string()>& body) {
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return "no child";
    }
    if (pid == 0) {
        close(out[0]);
        const std::string text =
            setgid(65534) != 0 || setuid(65534) != 0 ? std::string("cannot drop to nobody") : body();
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(out[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + text;
    return text;
}

}  // namespace as_nobody
