// Runs a program of the project as a child process, its standard output and error collected in files.
#pragma once

#include "zrn/Config.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace program_test {

struct Outcome {
    int code = -1;  // exit code, or 128 + the signal that ended the program
    std::string out;
    std::string err;
};

// The project's program name as built beside the tests (ZRN_TEST_BINARY_DIR), in the test's variant.
inline std::string programPath(const char* name)
{
    const char* bin = std::getenv("ZRN_TEST_BINARY_DIR");
    return std::string(bin ? bin : ".") + "/bin/" + name + ZRN_VARIANT_SUFFIX;
}

// A copy another user can run of a program of the project and the libraries it loads from beside
// itself (names without the variant suffix, e.g. "libZRNCore"): the build folder may sit where that
// user cannot enter, such as a home folder of mode 700. The copies go to dir/bin, and dir is opened
// to all; returns the copied program's path.
inline std::string programForOtherUser(const char* name, const std::vector<std::string>& libraries,
                                       const std::string& dir)
{
    namespace fs = std::filesystem;
    const fs::path from = fs::path(programPath(name)).parent_path();
    const fs::path to = fs::path(dir) / "bin";
    fs::create_directories(to);
    const fs::perms all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    std::vector<std::string> files{std::string(name) + ZRN_VARIANT_SUFFIX};
    for (const std::string& lib : libraries)
        files.push_back(lib + ZRN_VARIANT_SUFFIX + ".so");
    for (const std::string& file : files) {
        fs::copy_file(from / file, to / file, fs::copy_options::overwrite_existing);
        fs::permissions(to / file, all);
    }
    fs::permissions(to, all);
    fs::permissions(dir, all);
    return (to / files[0]).string();
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The program exe with args; env entries ("NAME=value") are set on top of this process's environment.
// Output and error go through files in dir. With signal given, the signal is sent to the program once
// signalNow() is true (the program ends first, or a minute passes, else), and sent() is called then.
inline Outcome runProgramSignalled(const std::string& exe, const std::vector<std::string>& args,
                                   const std::string& dir, const std::vector<std::string>& env, int signal,
                                   const std::function<bool()>& signalNow, const std::function<void()>& sent = {})
{
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A variable given in env replaces the inherited one (the first of two entries would win).
    auto replaced = [&env](const char* entry) {
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (std::string(entry).compare(0, eq + 1, e, 0, eq + 1) == 0)
                return true;
        }
        return false;
    };
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e))
            envp.push_back(*e);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string outPath = dir + "/stdout.txt";
    const std::string errPath = dir + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    Outcome run;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        bool ended = false;
        for (int waited = 0; signal != 0 && waited < 60000; waited += 5) {
            if ((ended = waitpid(pid, &status, WNOHANG) == pid))
                break;
            if (signalNow()) {
                kill(pid, signal);
                if (sent)
                    sent();
                break;
            }
            usleep(5000);
        }
        if (!ended)
            waitpid(pid, &status, 0);
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// The same, the signal sent once the program's standard output holds signalAfter.
inline Outcome runProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                          const std::vector<std::string>& env = {}, int signal = 0,
                          const std::string& signalAfter = std::string())
{
    const std::string outPath = dir + "/stdout.txt";
    return runProgramSignalled(exe, args, dir, env, signal, [&] {
        return readFile(outPath).find(signalAfter) != std::string::npos;
    });
}

// The words of a command line as one text, for the messages of a failed check.
inline std::string shownArgs(const std::vector<std::string>& args)
{
    std::string shown;
    for (const std::string& a : args)
        shown += a + " ";
    return shown;
}

// A console program's run of a command-line case: its exit code, the message in its output or error,
// and its start line exactly when the command line was taken (a refusal, exit code 2, starts nothing).
inline std::string spellingProblem(const Outcome& run, const std::vector<std::string>& args, int code,
                                   const std::string& message)
{
    std::string problem;
    if (run.code != code)
        problem += "exit code " + std::to_string(run.code) + ", not " + std::to_string(code) + "; ";
    if (!has(run.out + run.err, message))
        problem += "no \"" + message + "\"; ";
    if ((run.out.rfind("Start [", 0) == 0) != (code != 2))
        problem += code == 2 ? "started; " : "not started; ";
    return problem.empty() ? problem : shownArgs(args) + ": " + problem + "\n" + run.out + run.err;
}

// What a shell command line writes on its standard output.
inline std::string shellOutput(const std::string& command)
{
    std::string output;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            output.append(buf, n);
        pclose(p);
    }
    return output;
}

// The program run while another connection (the sqlite3 shell) reads the SQLite file db in a
// transaction of its own, in rollback-journal mode: a commit of the program waits for it. Once one
// waits (a new reader is shut out, as only a commit does), the signal is sent, and then the reader
// ends its transaction: the commit ends after the signal came. For a program that commits once, that
// is its last commit.
inline Outcome runSignalledAtCommit(const std::string& exe, const std::vector<std::string>& args,
                                    const std::string& dir, const std::string& db, int signal)
{
    FILE* reader = popen(("sqlite3 -batch '" + db + "' > /dev/null 2>&1").c_str(), "w");
    if (!reader)
        return Outcome{};
    const std::string reading = dir + "/reading";
    std::fprintf(reader, "BEGIN;\nSELECT count(*) FROM sqlite_master;\n.shell touch '%s'\n", reading.c_str());
    std::fflush(reader);
    while (access(reading.c_str(), F_OK) != 0)
        usleep(5000);
    bool released = false;
    const auto release = [&] {
        if (!released) {
            std::fprintf(reader, "COMMIT;\n");
            pclose(reader);
            released = true;
        }
    };
    const Outcome run = runProgramSignalled(exe, args, dir, {}, signal, [&] {
        return shellOutput("sqlite3 -batch '" + db + "' 'SELECT count(*) FROM sqlite_master' 2>&1").find("locked") != std::string::npos;
    }, release);
    release();
    unlink(reading.c_str());
    return run;
}

// The value of one entry of a KEY=VALUE;... connection string.
inline std::string connEntry(const std::string& connStr, const std::string& key)
{
    const std::string name = key + "=";
    for (size_t at = 0; at <= connStr.size();) {
        size_t end = connStr.find(';', at);
        if (end == std::string::npos)
            end = connStr.size();
        if (connStr.compare(at, name.size(), name) == 0)
            return connStr.substr(at + name.size(), end - at - name.size());
        at = end + 1;
    }
    return "";
}

// The psql command line of the PostgreSQL server of a connection string: unaligned rows, stops at an error.
inline std::string psqlCommand(const std::string& pg)
{
    return "PGPASSWORD='" + connEntry(pg, "PASSWORD") + "' psql -AtqX -v ON_ERROR_STOP=1 -h " +
           connEntry(pg, "SERVER") + " -p " + connEntry(pg, "PORT") + " -U " + connEntry(pg, "USER") + " -d " +
           connEntry(pg, "DATABASE");
}

// Intervals of every combination of their fields' signs: PostgreSQL literals of 3 days, 4 hours, 5 minutes,
// 6 seconds and the microseconds given ('3 days -4 hours 5 minutes -6 seconds 123456 microseconds'), or
// ISO 8601 texts of the days, hours, minutes and the seconds with the fraction given ('P0Y0M3DT-4H5M-6.123456S');
// with yearMonth, of 1 year and 2 months ('-1 years 2 months', 'P-1Y2M0DT0H0M0S').
inline std::vector<std::string> signedIntervals(bool iso, bool yearMonth, const std::string& fraction = "")
{
    const std::vector<std::string> values = yearMonth ? std::vector<std::string>{"1", "2"}
                                                      : iso ? std::vector<std::string>{"3", "4", "5", "6" + fraction}
                                                            : std::vector<std::string>{"3", "4", "5", "6", fraction};
    const char* const units[] = {"days", "hours", "minutes", "seconds", "microseconds"};
    const char* const isoUnits[] = {"DT", "H", "M", "S"};
    std::vector<std::string> out;
    for (unsigned signs = 0; signs < 1u << values.size(); ++signs) {
        std::string text = iso ? (yearMonth ? "P" : "P0Y0M") : "";
        for (size_t f = 0; f < values.size(); ++f) {
            const std::string value = (signs >> f & 1 ? "-" : "") + values[f];
            if (iso)
                text += value + (yearMonth ? (f == 0 ? "Y" : "M") : isoUnits[f]);
            else
                text += (f ? " " : "") + value + " " + (yearMonth ? (f == 0 ? "years" : "months") : units[f]);
        }
        out.push_back(yearMonth && iso ? text + "0DT0H0M0S" : text);
    }
    return out;
}

// The tables ds (day to second) and ym (year to month) of signedIntervals, an id and each text in every
// one of the named interval columns, as PostgreSQL makes them (dropped first) and as SQLite does.
struct IntervalTables {
    std::string postgresql, sqlite;
};
inline IntervalTables intervalTables(bool iso, const std::string& fraction, const std::vector<std::string>& dsColumns,
                                     const std::vector<std::string>& ymColumns)
{
    IntervalTables out;
    for (const bool yearMonth : {false, true}) {
        const std::vector<std::string> texts = signedIntervals(iso, yearMonth, fraction);
        const std::vector<std::string>& names = yearMonth ? ymColumns : dsColumns;
        std::string values, columns = " (id int4";
        for (const std::string& name : names)
            columns += ", " + name + " interval";
        columns += ")";
        for (size_t i = 0; i < texts.size(); ++i) {
            values += (i ? ", (" : "(") + std::to_string(i);
            for (size_t c = 0; c < names.size(); ++c)
                values += ", '" + texts[i] + "'";
            values += ")";
        }
        const std::string table = yearMonth ? "ym" : "ds";
        const std::string made = "CREATE TABLE " + table + columns + "; INSERT INTO " + table + " VALUES " + values + ";";
        out.postgresql += "DROP TABLE IF EXISTS " + table + "; " + made;
        out.sqlite += made;
    }
    return out;
}

// The span of a day-to-second interval's text as the Informix runtime and the Oracle client write it
// ("-2 20:04:53.87655", "+2 20:04:53.876544000", "-68:04:53.87655": days when there, then hours), in
// nanoseconds; -1 for other text.
inline long long intervalTextNanos(const std::string& text)
{
    long long days = 0, hours = 0;
    int mins = 0, secs = 0, used = 0;
    char fraction[16] = "";
    const bool negative = !text.empty() && text[0] == '-';
    const char* p = text.c_str() + (!text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0);
    if (text.find(' ') != std::string::npos) {
        if (sscanf(p, "%lld %lld:%d:%d%n", &days, &hours, &mins, &secs, &used) != 4)
            return -1;
    } else if (sscanf(p, "%lld:%d:%d%n", &hours, &mins, &secs, &used) != 3) {
        return -1;
    }
    if (p[used] == '.' && sscanf(p + used + 1, "%9[0-9]", fraction) != 1)
        return -1;
    const std::string nanos = (std::string(fraction) + "000000000").substr(0, 9);
    const long long span = (((days * 24 + hours) * 60 + mins) * 60 + secs) * 1000000000LL + std::stoll(nanos);
    return negative ? -span : span;
}

// The months of a year-to-month interval's text ("-0-10", "+1-02", or months alone, "14").
inline long long intervalTextMonths(const std::string& text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const char* p = text.c_str() + (!text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0);
    long long years = 0, months = 0;
    if (sscanf(p, "%lld-%lld", &years, &months) != 2) {
        months = std::stoll(p);
        years = 0;
    }
    return negative ? -(years * 12 + months) : years * 12 + months;
}

}  // namespace program_test
