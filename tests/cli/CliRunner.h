#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/TestUtil.h"

extern char** environ;

namespace brevanta::test {

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    bool operator==(const CliResult&) const = default;
};

// A file of tests/data by its full path.
inline std::string TestDataPath(const std::string& name) {
    return std::string(BREVANTA_TEST_DATA) + "/" + name;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

// Runs brevanta-cli with arguments given as one shell-quoted string; environment, if
// given, is a shell prefix such as "VAR=value" or "env -u VAR".
inline CliResult RunCli(const std::string& arguments, const std::string& environment = "") {
    TempDir dir;
    const std::string errFile = dir.File("stderr");
    const std::string command =
        environment + " '" + BREVANTA_CLI + "' " + arguments + " 2>'" + errFile + "'";
    CliResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.out.append(buffer, n);
    }
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(errFile);
    return result;
}

// Runs brevanta-cli with each argument quoted for the shell.
inline CliResult RunCli(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        line += Quote(argument) + " ";
    }
    return RunCli(line);
}

// brevanta-cli started in the background with its stderr on a terminal of its own (a
// pseudo-terminal, raw: no line ending is changed), as when a person watches it; its stdout
// goes nowhere. What it writes there is kept as it comes.
class Background {
  public:
    explicit Background(const std::vector<std::string>& arguments) {
        int terminal = -1;
        if (openpty(&m_master, &terminal, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        termios raw{};
        tcgetattr(terminal, &raw);
        cfmakeraw(&raw);
        tcsetattr(terminal, TCSANOW, &raw);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, terminal, 2);
        posix_spawn_file_actions_addclose(&actions, m_master);
        std::vector<std::string> copy = {BREVANTA_CLI};
        copy.insert(copy.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : copy) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // Every signal as a shell leaves it, whatever this process ignores.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
            m_pid = 0;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(terminal);
        m_reader = std::thread([this] { Read(); });
    }
    ~Background() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_stop = true;
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_master >= 0) {
            close(m_master);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t Pid() const { return m_pid; }
    std::string Text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    bool WaitForText(const std::string& text, int ms) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    bool Alive() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Ctrl+C, then the exit status; -1 when a signal ended it.
    int Interrupt() {
        kill(m_pid, SIGINT);
        return Wait();
    }
    // The exit status once it ends; -1 when a signal ended it.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        // What it wrote last is read before the answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    void Read() {
        char buffer[4096];
        while (!m_stop) {
            pollfd ready{m_master, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                // The program has ended and its terminal closed.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int m_master = -1;
    pid_t m_pid = 0;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_text;
};

}  // namespace brevanta::test
