// brevanta-cli.exe under Wine: playing through WinMM into the test MIDI driver (which stands in
// for the MIDI mapper), the recorder, the commands without the synth.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "BrevantaView.h"
#include "OfflineRender.h"
#include "Panels.h"
#include "PatternFile.h"
#include "PngFile.h"
#include "StepGrid.h"
#include "WinCli.h"

namespace brevanta::test {
namespace {

// A note every step at tempo 100 (24 ms), 56 steps a pass: the benchmarks' pattern.
const std::string kEveryStep = WinePath(std::string(BREVANTA_BENCH_DATA) + "/every-step.beat");

// Runs the CLI's own steps command, so the expected notes come from the same program as the played
// ones. The exit check is an EXPECT, which does not stop the caller: after a failed run the text
// may be empty, and the size checks in the tests then fail.
std::string ExpectedSteps(const std::string& pattern, int count) {
    const CliResult steps = RunCli({"steps", pattern, "--count", std::to_string(count)});
    EXPECT_EQ(steps.exitCode, 0u) << steps.err;
    return steps.out;
}

TEST(WinMmPlay, EveryNoteReachesTheMidiMapperInOrderOnItsStep) {
    TempDir dir;
    const std::string capture = dir.File("capture.txt");
    CliResult played;
    {
        // The child process inherits the environment as it stands when it starts, so the variable
        // must be set before RunCli. The scope ends before the steps run below, which therefore
        // does not get the capture path from this test.
        const ScopedEnvironment environment("BREVANTA_CAPTURE_FILE", capture);
        played = RunCli({"play", kEveryStep, "--loops", "2"});
    }
    ASSERT_EQ(played.exitCode, 0u) << played.err;
    // Two passes: the steps of `steps`, which runs the same sequencer on a virtual clock.
    const std::vector<TimedMessage> expected = StepsNotes(ExpectedSteps(kEveryStep, 112));
    // Complete by now: RunCli returns only after the player has exited, and the driver flushes
    // after each line.
    const std::vector<TimedMessage> sent = CapturedNotes(ReadFile(capture));
    ASSERT_EQ(expected.size(), 112u);
    ASSERT_EQ(sent.size(), expected.size()) << ReadFile(capture);
    const std::vector<double> errors = GridErrorsMs(expected, sent);
    // GridErrorsMs gives an empty list when a status, note or velocity differs at any position, so
    // this one check covers both content and order.
    ASSERT_FALSE(errors.empty()) << "the notes differ from those of steps";
    // Each note on its own step: not a timing goal (the benchmark measures that), but a step
    // dropped, doubled or sent twice in one wake would land a whole period off.
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // Half of the 24 ms step. The errors are measured from the median offset, so a constant
        // start delay cancels out, while a note one step late shows as about 24 ms and fails.
        EXPECT_LT(std::abs(errors[i]), 12.0) << "note " << i;
    }
}

TEST(WinMmPlay, NoMidiDeviceSaysWhyAndFails) {
    CliResult played;
    CliResult ports;
    {
        // The driver hides its device only for exactly "0"; it then reports no devices and refuses
        // to open. Both runs stay inside this scope so that they see the same system.
        const ScopedEnvironment environment("BREVANTA_CAPTURE_DEVICES", "0");
        played = RunCli({"play", kEveryStep, "--loops", "1"});
        ports = RunCli({"ports"});
    }
    EXPECT_EQ(played.exitCode, 1u);
    EXPECT_NE(played.err.find("cannot open the MIDI mapper: "), std::string::npos) << played.err;
    EXPECT_NE(played.err.find("(this system has no MIDI output device)"), std::string::npos)
        << played.err;
    // Listing ports succeeds even without a usable mapper: the reason goes to standard output as
    // part of the list, whereas play fails with it on standard error.
    EXPECT_EQ(ports.exitCode, 0u);
    EXPECT_NE(ports.out.find("MIDI mapper: not ready: cannot open the MIDI mapper"),
              std::string::npos)
        << ports.out;
}

TEST(WinMmPlay, PortsShowsTheMapperReady) {
    const CliResult ports = RunCli({"ports"});
    EXPECT_EQ(ports.exitCode, 0u) << ports.err;
    EXPECT_NE(ports.out.find("MIDI output ports:"), std::string::npos) << ports.out;
    // The newline is part of the match, so nothing may follow "ready". RunCli has already turned
    // CRLF into a plain newline.
    EXPECT_NE(ports.out.find("MIDI mapper: ready\n"), std::string::npos) << ports.out;
}

TEST(WinMmPlay, ANamedDeviceThatDoesNotExistIsRefusedByName) {
    const CliResult played =
        RunCli({"play", kEveryStep, "--loops", "1", "--midi-out", "port:No Such Synth"});
    EXPECT_EQ(played.exitCode, 1u);
    EXPECT_NE(played.err.find("'No Such Synth'"), std::string::npos) << played.err;
}

TEST(WinMmPlay, MidiClockIsRefusedAsNotInThisBuild) {
    TempDir dir;
    const std::string log = dir.File("clock.txt");
    const CliResult played =
        RunCli({"play", kEveryStep, "--loops", "1", "--midi-clock", "--midi-out", "record:" + log});
    // Exit code 2 here, where a device that cannot be opened gives 1. The refusal must also come
    // before the recorder creates its log, as the last check shows.
    EXPECT_EQ(played.exitCode, 2u);
    EXPECT_NE(played.err.find("MIDI clock is not in this build"), std::string::npos) << played.err;
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(WinRecorder, LogsTheNotesOfSteps) {
    TempDir dir;
    const std::string log = dir.File("notes.txt");
    const CliResult played =
        RunCli({"play", kEveryStep, "--loops", "1", "--midi-out", "record:" + log});
    ASSERT_EQ(played.exitCode, 0u) << played.err;
    const std::vector<TimedMessage> expected = StepsNotes(ExpectedSteps(kEveryStep, 56));
    const std::vector<double> errors = GridErrorsMs(expected, CapturedNotes(ReadFile(log)));
    // The size is 56 only if the log matches the steps of one pass note for note; a mismatch gives
    // 0. The distances themselves are not judged here.
    ASSERT_EQ(errors.size(), 56u) << ReadFile(log);
}

TEST(WinRecorder, NeverWritesOverThePatternPlayed) {
    TempDir dir;
    const std::string pattern = dir.File("kept.beat");
    // Plays a copy, so that a failure of this test damages the temporary file and not the shared
    // benchmark pattern.
    std::filesystem::copy_file(std::string(BREVANTA_BENCH_DATA) + "/every-step.beat", pattern);
    const std::string before = ReadFile(pattern);
    const CliResult played =
        RunCli({"play", pattern, "--loops", "1", "--midi-out", "record:" + pattern});
    EXPECT_NE(played.exitCode, 0u);
    EXPECT_EQ(ReadFile(pattern), before);
}

TEST(WinCommands, RenderSaysPlainlyItIsNotInThisBuild) {
    TempDir dir;
    const std::string wav = dir.File("out.wav");
    const CliResult render = RunCli({"render", kEveryStep, "-o", wav});
    EXPECT_EQ(render.exitCode, 1u);
    EXPECT_NE(render.err.find("render is not in this build"), std::string::npos) << render.err;
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST(WinCommands, ExportWritesTheMidiFileOfTheSchedule) {
    TempDir dir;
    const std::string mid = dir.File("out.mid");
    const CliResult exported = RunCli({"export", DataPath("grid-sample.beat"), "-o", mid});
    ASSERT_EQ(exported.exitCode, 0u) << exported.err;
    CBrevantaDoc doc;
    NullViewHost host;
    CBrevantaView view(doc, host, nullptr);
    doc.OnNewDocument();
    ASSERT_TRUE(doc.OnOpenDocument(std::string(BREVANTA_TEST_DATA) + "/grid-sample.beat").ok);
    ApplyPanelsToDocument(doc);
    const std::string expected = dir.File("expected.mid");
    // The command was given no export options, so its file must equal, byte for byte, what default
    // options produce from the same document in this process.
    ASSERT_TRUE(sound::ExportMidiFile(doc, sound::ExportOptions{}, expected).Done());
    EXPECT_EQ(ReadFile(mid), ReadFile(expected));
}

// Saved as the program saves on Windows (CRLF line ends), and read back the same.
TEST(WinCommands, ConvertSavesWhatTheProgramSaves) {
    TempDir dir;
    const std::string out = dir.File("converted.beat");
    const CliResult converted = RunCli({"convert", DataPath("grid-sample.beat"), out});
    ASSERT_EQ(converted.exitCode, 0u) << converted.err;
    CBrevantaDoc doc;
    doc.OnNewDocument();
    ASSERT_TRUE(doc.OnOpenDocument(std::string(BREVANTA_TEST_DATA) + "/grid-sample.beat").ok);
    const std::string written = ReadFile(out);
    EXPECT_EQ(written, PatternFile::FileText(doc));
    EXPECT_NE(written.find("\r\n"), std::string::npos);
    // Equal output for two different paths, so this also requires that info prints nothing that
    // depends on the file's name.
    EXPECT_EQ(RunCli({"info", out}).out, RunCli({"info", DataPath("grid-sample.beat")}).out);
}

TEST(WinCommands, InfoReadsThePattern) {
    const CliResult info = RunCli({"info", DataPath("grid-sample.beat")});
    EXPECT_EQ(info.exitCode, 0u) << info.err;
    EXPECT_NE(info.out.find("\"tempo\""), std::string::npos) << info.out;
}

// Reads back the PNG the draw command's encoder writes: stored deflate blocks only.
std::vector<std::uint32_t> DecodeStoredPng(const std::string& png, int& width, int& height) {
    // PNG integers are big-endian: bytes 00 00 01 2C give 300. The cast to unsigned char comes
    // first because a plain char of 0x80 or more may be negative and would spread its sign into
    // the higher bits.
    auto u32 = [&](std::size_t at) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return {};
    }
    std::string z;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence data at +8 and
    // the next chunk at 12 + length. The CRC is stepped over, not checked.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = u32(at);
        const std::string type = png.substr(at + 4, 4);
        if (type == "IHDR") {
            width = static_cast<int>(u32(at + 8));
            height = static_cast<int>(u32(at + 12));
        } else if (type == "IDAT") {
            // Image data may be split over several IDAT chunks; joined in file order they form one
            // zlib stream.
            z += png.substr(at + 8, length);
        }
        at += 12 + length;
    }
    std::string raw;
    // Starts past the 2-byte zlib header. A stored block has 5 bytes before its data: the flags,
    // the length with its low byte first, and the length's complement, which is not checked.
    for (std::size_t at = 2; at + 5 <= z.size();) {
        const bool last = z[at] & 1;
        const std::size_t length =
            static_cast<unsigned char>(z[at + 1]) |
            (static_cast<std::size_t>(static_cast<unsigned char>(z[at + 2])) << 8);
        raw += z.substr(at + 5, length);
        at += 5 + length;
        if (last) {
            break;
        }
    }
    std::vector<std::uint32_t> pixels;
    // One filter byte, then three bytes a pixel: 901 for a width of 300. The size check that
    // follows keeps the pixel loop inside the data.
    const std::size_t row = 3 * static_cast<std::size_t>(width) + 1;
    if (raw.size() != row * static_cast<std::size_t>(height)) {
        return {};
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Skips the row's filter byte: at width 300, pixel x = 2 of row 1 starts at 901 + 1 +
            // 6 = 908. No filter is undone, so the colours are right only for rows of filter type
            // 0.
            const std::size_t at =
                static_cast<std::size_t>(y) * row + 1 + 3 * static_cast<std::size_t>(x);
            pixels.push_back(
                (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at])) << 16) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[at + 1])) << 8) |
                static_cast<unsigned char>(raw[at + 2]));
        }
    }
    return pixels;
}

TEST(WinCommands, DrawWritesTheGridRasterPixelForPixel) {
    TempDir dir;
    const std::string png = dir.File("grid.png");
    const CliResult drawn = RunCli({"draw", DataPath("grid-sample.beat"), "-o", png});
    ASSERT_EQ(drawn.exitCode, 0u) << drawn.err;
    int width = 0;
    int height = 0;
    const std::vector<std::uint32_t> pixels = DecodeStoredPng(ReadFile(png), width, height);

    CBrevantaDoc doc;
    NullViewHost host;
    CBrevantaView view(doc, host, nullptr);
    doc.OnNewDocument();
    ASSERT_TRUE(doc.OnOpenDocument(std::string(BREVANTA_TEST_DATA) + "/grid-sample.beat").ok);
    view.OnDraw();
    // These three checks must stop the test on failure, because the loops below index both
    // pictures by width and height.
    ASSERT_EQ(width, kCell * doc.UsedColumns() + 2);
    ASSERT_EQ(height, kGridRasterHeight);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width) * height);
    const Raster& raster = view.GetRaster();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The decoded pixels hold 24 bits of colour, so the raster's top byte is masked off
            // before comparing.
            ASSERT_EQ(pixels[static_cast<std::size_t>(y) * width + x],
                      raster.Pixel(x, y) & 0xFFFFFFu)
                << x << "," << y;
        }
    }
}

// A picture of more than one stored block (65535 bytes) keeps every byte.
TEST(PngFile, LargePicturesSpanStoredBlocksWhole) {
    // With full blocks the rows split as 65535 + 65535 + 49130 bytes. The first cut falls in row
    // 72 between the second and third byte of pixel 220, so a byte lost at the seam would change
    // the decoded colours or the total size.
    const int width = 300;
    const int height = 200;  // 180200 bytes of rows: three blocks
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        // The product is unsigned and wraps, giving neighbouring pixels different colours, so
        // shifted or repeated data cannot pass as it could in a flat picture.
        pixels.push_back(static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFFu);
    }
    int w = 0;
    int h = 0;
    EXPECT_EQ(DecodeStoredPng(cli::EncodePng(width, height, pixels), w, h), pixels);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
}

}  // namespace
}  // namespace brevanta::test
