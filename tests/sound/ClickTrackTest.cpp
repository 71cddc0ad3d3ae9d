// The control of the test bed's judge: a click track whose clicks lie exactly on a grid,
// played by pacat into a real server's null sink and recorded from its monitor as the
// program's sound is, lands on the grid to the frame, every click heard, no holes. What the
// judge then finds off the grid in the program's sound is the program's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FrameJudge.h"
#include "ServerCapture.h"
#include "SoundServer.h"
#include "TestUtil.h"

namespace brevanta::testbed {
namespace {

// A click of 4 ms: noise that dies away, never exactly zero within it.
std::vector<float> Click(int rate) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> click(static_cast<std::size_t>(rate / 250));
    for (std::size_t i = 0; i < click.size(); ++i) {
        const float value = 0.6f *
                            std::exp(-static_cast<float>(i) / (0.001f * static_cast<float>(rate))) *
                            noise(random);
        click[i] = value == 0.0f ? 1e-6f : value;
    }
    return click;
}

// Runs pacat on the null sink with this WAV file; its exit status.
int Pacat(const std::string& wav) {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("pacat", "pacat", "--playback", "-d", SoundServer::kSinkName, "--file-format=wav",
               wav.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClickTrack, PacatsClicksLandOnTheGridInTheServersFrames) {
    struct Case {
        ServerKind kind;
        int rate;
    };
    const Case cases[] = {
        {ServerKind::PulseAudio, 48000},
        {ServerKind::PulseAudio, 44100},
        {ServerKind::PipeWire, 48000},
    };
    constexpr double kPeriodMs = 20.0;  // a whole number of frames at both rates
    constexpr int kClicks = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ServerKindName(c.kind)) + " at " + std::to_string(c.rate));
        if (!SoundServer::Installed(c.kind)) {
            ADD_FAILURE() << "not installed (scripts/setup.sh installs it)";
            continue;
        }
        SoundServer server(c.kind, {c.rate, 256});
        ASSERT_TRUE(server.Start()) << server.Error() << server.Log();
        const std::vector<float> click = Click(c.rate);
        const auto period = static_cast<std::int64_t>(kPeriodMs * c.rate / 1000);
        // Half a second of silence first: pacat's stream starting is not part of the track.
        std::vector<float> track(static_cast<std::size_t>(c.rate / 2 + kClicks * period), 0.0f);
        for (int k = 0; k < kClicks; ++k) {
            std::copy(click.begin(), click.end(),
                      track.begin() + c.rate / 2 + static_cast<std::ptrdiff_t>(k * period));
        }
        test::TempDir dir;
        const std::string wav = dir.File("clicks.wav");
        ASSERT_TRUE(WriteWavMono(wav, track, c.rate));

        PulseCapture capture;
        std::string error;
        ASSERT_TRUE(capture.Open(server.MonitorSource(), c.rate, &error)) << error;
        ASSERT_EQ(Pacat(wav), 0) << server.Log();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        capture.Close();

        JudgeSettings settings;
        settings.rate = c.rate;
        settings.periodMs = kPeriodMs;
        settings.noteSteps = EverySteps(kClicks, 1);
        const Judgement judged =
            JudgeOnsets(capture.Audio(), NoteShape::FromRender(click, c.rate, 3.0), settings);
        EXPECT_EQ(judged.heard, kClicks) << judged.Summary() << "\n" << judged.Details(0.0);
        EXPECT_EQ(judged.maxErrorFrames, 0.0) << judged.Summary() << "\n" << judged.Details(0.0);
        EXPECT_TRUE(judged.holes.empty()) << judged.Details(0.0);
        for (const JudgedNote& note : judged.notes) {
            EXPECT_GT(note.score, 0.999) << "click " << note.step;
        }
    }
}

}  // namespace
}  // namespace brevanta::testbed
