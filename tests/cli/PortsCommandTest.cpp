#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "FluidSynthSink.h"
#include "TestUtil.h"

namespace brevanta::cli {
namespace {

struct CliRun {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs brevanta-cli with the arguments (already quoted for the shell).
CliRun RunCli(const std::string& arguments, const std::string& environment = "") {
    test::TempDir dir;
    std::string command = environment + " '" BREVANTA_CLI "' " + arguments + " >'" +
                          dir.File("out") + "' 2>'" + dir.File("err") + "'";
    CliRun run;
    int status = std::system(command.c_str());
    run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = test::ReadFile(dir.File("out"));
    run.err = test::ReadFile(dir.File("err"));
    return run;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(PortsCommand, ListsPortsAndTheSynthQuietly) {
    CliRun run = RunCli("ports", "env -u BREVANTA_SOUNDFONT");
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.err, "");  // neither FluidSynth nor ALSA nor RtMidi may print here
    EXPECT_TRUE(run.out.starts_with("MIDI output ports:")) << run.out;
    EXPECT_TRUE(Contains(run.out, "\nBuilt-in synth: ")) << run.out;
    std::string soundfont = sound::FindSoundfont("").path;
    if (!soundfont.empty()) {
        EXPECT_TRUE(Contains(run.out, "  soundfont: " + soundfont + " (default)\n")) << run.out;
    }
    EXPECT_TRUE(Contains(run.out, "  audio driver: " + sound::DefaultAudioDriver() + "\n"))
        << run.out;
}

TEST(PortsCommand, ReportsAnUnusableSoundfont) {
    test::TempDir dir;
    std::string notSoundfont = dir.File("notes.sf2");
    test::WriteFile(notSoundfont, "not a soundfont\n");
    CliRun run = RunCli("ports", "BREVANTA_SOUNDFONT='" + notSoundfont + "'");
    EXPECT_EQ(run.exit, 0);
    EXPECT_TRUE(
        Contains(run.out, "Built-in synth: not ready: " + notSoundfont + " is not a soundfont\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "  soundfont: " + notSoundfont + " (BREVANTA_SOUNDFONT)\n"))
        << run.out;
}

TEST(PortsCommand, BadOptionsAreUsageErrors) {
    CliRun driver = RunCli("ports --audio-driver no-such-driver");
    EXPECT_EQ(driver.exit, 2);
    EXPECT_TRUE(Contains(driver.err, "no audio driver named 'no-such-driver'")) << driver.err;
    CliRun soundfont = RunCli("ports --soundfont /nonexistent/kit.sf2");
    EXPECT_EQ(soundfont.exit, 2);
    EXPECT_TRUE(Contains(soundfont.err, "/nonexistent/kit.sf2")) << soundfont.err;
}

}  // namespace
}  // namespace brevanta::cli
