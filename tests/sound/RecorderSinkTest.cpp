#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MidiOutput.h"
#include "RecorderSink.h"
#include "TestUtil.h"

namespace brevanta::sound {
namespace {

struct Line {
    long long micros = -1;
    int status = -1;
    int note = -1;
    int velocity = -1;
};

std::vector<Line> ReadLines(const std::string& path) {
    std::vector<Line> lines;
    std::istringstream in(test::ReadFile(path));
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        Line line;
        std::string rest;
        fields >> line.micros >> line.status >> line.note >> line.velocity;
        EXPECT_TRUE(fields && !(fields >> rest)) << "bad line: " << text;
        lines.push_back(line);
    }
    return lines;
}

TEST(RecorderSink, WritesOneFlushedLinePerMessageWithElapsedMicroseconds) {
    test::TempDir dir;
    std::string path = dir.File("notes.txt");
    test::WriteFile(path, "old contents\n");
    RecorderSink recorder(path);
    ASSERT_EQ(recorder.Open(), kMidiOpenOk);
    EXPECT_EQ(test::ReadFile(path), "");

    const auto pause = std::chrono::milliseconds(20);
    recorder.Send(CMidiOutput::PackNoteOn(59, 126));
    std::this_thread::sleep_for(pause);
    recorder.Send(CMidiOutput::PackNoteOn(38, 0));
    std::this_thread::sleep_for(pause);
    recorder.Send(CMidiOutput::PackNoteOn(127, 127));

    // Readable before the recorder closes: a monitor can follow the file.
    std::vector<Line> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].status, 153);
    EXPECT_EQ(lines[0].note, 59);
    EXPECT_EQ(lines[0].velocity, 126);
    EXPECT_EQ(lines[1].note, 38);
    EXPECT_EQ(lines[1].velocity, 0);
    EXPECT_EQ(lines[2].note, 127);
    EXPECT_EQ(lines[2].velocity, 127);
    EXPECT_GE(lines[0].micros, 0);
    EXPECT_GE(lines[1].micros - lines[0].micros, 20000);
    EXPECT_GE(lines[2].micros - lines[1].micros, 20000);

    recorder.Close();
    recorder.Send(CMidiOutput::PackNoteOn(36, 1));
    EXPECT_EQ(ReadLines(path).size(), 3u);
}

TEST(RecorderSink, UnwritableFileFailsWithReason) {
    test::TempDir dir;
    std::vector<std::string> reports;
    std::string path = dir.File("no-such-folder/notes.txt");
    RecorderSink recorder(path, [&](const std::string& line) { reports.push_back(line); });
    EXPECT_EQ(recorder.Open(), kMidiOpenError);
    recorder.Send(CMidiOutput::PackNoteOn(38, 100));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(path), std::string::npos);
    EXPECT_NE(reports[0].find("No such file"), std::string::npos) << reports[0];

    RecorderSink folder(dir.Path().string());
    EXPECT_EQ(folder.Open(), kMidiOpenError);
}

TEST(RecorderSink, AFailedWriteStopsTheRecorderAndSaysWhy) {
    RecorderSink recorder("/dev/full");
    ASSERT_EQ(recorder.Open(), kMidiOpenOk);
    EXPECT_EQ(recorder.Failure(), "");
    recorder.Send(CMidiOutput::PackNoteOn(38, 100));
    EXPECT_EQ(recorder.Failure(), "cannot write /dev/full: No space left on device");
    recorder.Send(CMidiOutput::PackNoteOn(38, 100));
    recorder.Close();
    EXPECT_EQ(recorder.Failure(), "cannot write /dev/full: No space left on device");
    // Opening again starts afresh.
    ASSERT_EQ(recorder.Open(), kMidiOpenOk);
    EXPECT_EQ(recorder.Failure(), "");
}

TEST(RecorderSink, LeavesTheFileToKeepAlone) {
    test::TempDir dir;
    const std::string kept = dir.File("kept.beat");
    test::WriteFile(kept, "pattern\n");
    ASSERT_EQ(link(kept.c_str(), dir.File("other-name").c_str()), 0);
    std::vector<std::string> reports;
    RecorderSink recorder(
        dir.File("other-name"), [&](const std::string& line) { reports.push_back(line); }, kept);
    EXPECT_EQ(recorder.Open(), kMidiOpenError);
    EXPECT_EQ(reports, std::vector<std::string>{"cannot write " + dir.File("other-name") +
                                                ": it is the pattern being played"});
    EXPECT_EQ(test::ReadFile(kept), "pattern\n");

    // Another file is emptied and written as ever.
    const std::string notes = dir.File("notes.txt");
    test::WriteFile(notes, "old contents, longer than what follows\n");
    RecorderSink other(notes, {}, kept);
    ASSERT_EQ(other.Open(), kMidiOpenOk);
    other.Send(CMidiOutput::PackNoteOn(38, 100));
    EXPECT_EQ(ReadLines(notes).size(), 1u);
}

}  // namespace
}  // namespace brevanta::sound
