// Runs a Python script as a peer reader: the script gets the input bytes in a file named by
// sys.argv[1] and answers on its standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zrn_test {

// What python3 prints for the script and the input, its errors included; "" when it cannot run.
// python names the interpreter: Debian's own, /usr/bin/python3, has the modules of its packages.
inline std::string runPython(const std::string& script, const std::string& input = "",
                             const std::string& python = "python3") {
    char path[] = "/tmp/zrnpyXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    bool written = ::write(fd, input.data(), input.size()) == (ssize_t)input.size();
    ::close(fd);
    std::string out;
    if (written) {
        setenv("ZRN_PEER_SCRIPT", script.c_str(), 1);
        std::string command = python + " -c \"$ZRN_PEER_SCRIPT\" " + std::string(path) + " 2>&1";
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
    }
    unlink(path);
    return out;
}

// "" when Debian's python3 imports the module, else what to install: the program and its package.
inline std::string missingPythonModule(const std::string& module, const std::string& package) {
    if (runPython("import " + module + "\nprint('ok')", "", "/usr/bin/python3") == "ok\n") return "";
    return "needs /usr/bin/python3 with the module " + module + " (Debian package " + package +
           ", in scripts/install-deps)";
}

} // namespace zrn_test
