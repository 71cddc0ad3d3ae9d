#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../core/TestUtil.h"

namespace brevanta::test {

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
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

// Runs brevanta-cli on a terminal of its own (through script) and returns what it wrote
// there, stdout and stderr together, with its exit code.
inline CliResult RunCliOnTerminal(const std::vector<std::string>& arguments) {
    TempDir dir;
    std::string line = Quote(BREVANTA_CLI);
    for (const std::string& argument : arguments) {
        line += " " + Quote(argument);
    }
    const std::string command =
        "script -qec " + Quote(line) + " " + Quote(dir.File("tty")) + " >/dev/null 2>&1";
    CliResult result;
    const int status = std::system(command.c_str());
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(dir.File("tty"));
    return result;
}

}  // namespace brevanta::test
