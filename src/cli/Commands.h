#pragma once

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "BrevantaDoc.h"
#include "ViewHost.h"

namespace brevanta::cli {

// Exit status of the subcommand that ran: 0 done, 1 failed, 2 usage error.
struct CommandContext {
    int exitCode = 0;
};

// A view host for headless commands: messages go to stderr, nothing else is shown.
class CliHost : public NullViewHost {
  public:
    // A "Sorry" box's reason beneath its words is left out: the sink has said it already,
    // on a line of its own.
    void ShowMessage(const std::string& text, const std::string&) override {
        std::cerr << text.substr(0, text.find("\n\n")) << '\n';
    }
};

// True when standard output took everything written to it; otherwise says so on stderr,
// with the reason from this last flush or else the one given.
inline bool OutputWritten(int earlierError = 0) {
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout) {
        return true;
    }
    const int error = errno ? errno : earlierError;
    std::cerr << "brevanta-cli: cannot write the output"
              << (error ? std::string(": ") + std::strerror(error) : std::string()) << '\n';
    return false;
}

// Makes a new document and opens the file into it as the program does; prints the
// reason on stderr and returns false when it cannot.
bool OpenPattern(const std::string& path, CBrevantaDoc& doc);

// A whole number from low to high in decimal digits; anything else is refused with a short
// sentence that gives the range (the option's name goes before it).
CLI::Validator WholeNumber(int low, int high = INT_MAX);
// A number of seconds from low to high; not-a-number and infinities are refused.
CLI::Validator SecondsNumber(double low, double high);

void AddDocumentCommands(CLI::App& app, CommandContext& context);
void AddDrawCommand(CLI::App& app, CommandContext& context);
void AddPlaybackCommands(CLI::App& app, CommandContext& context);
void AddSoundCommands(CLI::App& app, CommandContext& context);
void AddRenderCommands(CLI::App& app, CommandContext& context);

}  // namespace brevanta::cli
