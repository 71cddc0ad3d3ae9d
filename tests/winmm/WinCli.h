#pragma once

// Runs the Windows brevanta-cli.exe from a test under Wine, with its output in files.

#include <string>
#include <utility>
#include <vector>

// The core's headers before windows.h, whose macros (Yield, min, max) would take their names.
#include "../core/TestUtil.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace brevanta::test {

struct CliResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// A path of the build's (given as the host's, /work/...) as Windows names it under Wine.
inline std::string WinePath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

inline std::string DataPath(const std::string& name) {
    return WinePath(std::string(BREVANTA_TEST_DATA) + "/" + name);
}

// Sets an environment variable for the programs this process starts, back as it was after.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const std::string& value) : m_name(std::move(name)) {
        char old[4096];
        const DWORD length = GetEnvironmentVariableA(m_name.c_str(), old, sizeof old);
        m_present = length > 0 && length < sizeof old;
        if (m_present) {
            m_old.assign(old, length);
        }
        SetEnvironmentVariableA(m_name.c_str(), value.c_str());
    }
    ~ScopedEnvironment() {
        SetEnvironmentVariableA(m_name.c_str(), m_present ? m_old.c_str() : nullptr);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string m_name;
    std::string m_old;
    bool m_present = false;
};

// arguments: each passed as one argument (quoted; none may hold a quote).
inline CliResult RunCli(const std::vector<std::string>& arguments) {
    TempDir dir;
    const std::string outFile = dir.File("stdout");
    const std::string errFile = dir.File("stderr");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileA(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string line = "\"" + WinePath(BREVANTA_CLI) + "\"";
    for (const std::string& argument : arguments) {
        line += " \"" + argument + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    CliResult result;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    // Line ends as the program's text mode writes them on Windows, read as '\n'.
    auto lines = [](std::string text) {
        std::string joined;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                joined += text[i];
            }
        }
        return joined;
    };
    result.out = lines(ReadFile(outFile));
    result.err = lines(ReadFile(errFile));
    return result;
}

}  // namespace brevanta::test
