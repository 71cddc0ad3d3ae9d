/*
 * Runs the ports command through RunCli and checks its exit code, its report and its error text.
 * The second argument to RunCli shapes the environment: one test drops BREVANTA_SOUNDFONT, another
 * points it at a file that is no soundfont. A synth that is not ready is still a successful report
 * with exit code 0, while a bad command-line option gives exit code 2 and is named in the error
 * text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CliRunner.h"
#include "FluidSynthSink.h"

namespace brevanta::cli {
namespace {

using test::RunCli;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(PortsCommand, ListsPortsAndTheSynthQuietly) {
    test::CliResult run = RunCli("ports", "env -u BREVANTA_SOUNDFONT");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");  // neither FluidSynth nor ALSA nor RtMidi may print here
    EXPECT_TRUE(run.out.starts_with("MIDI output ports:")) << run.out;
    // The newline in front ties the text to the start of a line.
    EXPECT_TRUE(Contains(run.out, "\nBuilt-in synth: ")) << run.out;
    // The system's own: the environment's (the tests' stand-in, where there is none) is not
    // the command's.
    const std::string soundfont =
        sound::FindSoundfont("", nullptr, sound::DefaultSoundfontPaths()).path;
    // The machine decides which report is right: a soundfont found on the default paths must be
    // named as the default, and without one the synth must say why it is not ready.
    if (!soundfont.empty()) {
        EXPECT_TRUE(Contains(run.out, "  soundfont: " + soundfont + " (default)\n")) << run.out;
    } else {
        EXPECT_TRUE(Contains(run.out, "Built-in synth: not ready: no General MIDI soundfont found"))
            << run.out;
    }
    EXPECT_TRUE(Contains(run.out, "  audio driver: " + sound::AudioDriverOrder().front() + "\n"))
        << run.out;
}

TEST(PortsCommand, ReportsAnUnusableSoundfont) {
    test::TempDir dir;
    std::string notSoundfont = dir.File("notes.sf2");
    test::WriteFile(notSoundfont, "not a soundfont\n");
    test::CliResult run = RunCli("ports", "BREVANTA_SOUNDFONT='" + notSoundfont + "'");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.out, "Built-in synth: not ready: " + notSoundfont +
                                      " (from BREVANTA_SOUNDFONT) is not a soundfont\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "  soundfont: " + notSoundfont + " (BREVANTA_SOUNDFONT)\n"))
        << run.out;
}

TEST(PortsCommand, BadOptionsAreUsageErrors) {
    test::CliResult driver = RunCli("ports --audio-driver no-such-driver");
    EXPECT_EQ(driver.exitCode, 2);
    EXPECT_TRUE(Contains(driver.err, "no audio driver named 'no-such-driver'")) << driver.err;
    test::CliResult soundfont = RunCli("ports --soundfont /nonexistent/kit.sf2");
    EXPECT_EQ(soundfont.exitCode, 2);
    EXPECT_TRUE(Contains(soundfont.err, "/nonexistent/kit.sf2")) << soundfont.err;
}

}  // namespace
}  // namespace brevanta::cli
