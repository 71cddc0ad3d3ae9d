#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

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

// One recorded note line. The -1 defaults lie outside what a note-on can hold, so a field that
// parsing never reached can't pass for a real value.
struct Line {
    long long micros = -1;
    int status = -1;
    int note = -1;
    int velocity = -1;
};

// Parses a file made of note lines only: a one-byte clock line such as "1234 248" has too few
// fields and fails the expectation below. Tests that send such messages read the text themselves.
std::vector<Line> ReadLines(const std::string& path) {
    std::vector<Line> lines;
    std::istringstream in(test::ReadFile(path));
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        Line line;
        std::string rest;
        fields >> line.micros >> line.status >> line.note >> line.velocity;
        // Exactly four numbers: the stream must still be good after the fourth, and reading a
        // fifth field must fail.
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
    const std::vector<Line> lines = ReadLines(path);
    const std::pair<int, int> sent[] = {{59, 126}, {38, 0}, {127, 127}};
    ASSERT_EQ(lines.size(), std::size(sent));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].status, 153);
        EXPECT_EQ(lines[i].note, sent[i].first);
        EXPECT_EQ(lines[i].velocity, sent[i].second);
        // Each after the pause before it.
        EXPECT_GE(lines[i].micros - (i ? lines[i - 1].micros : 0), i ? 20000 : 0);
    }

    // The clock's one-byte messages are lines of their own length; the song position's three.
    recorder.Send(0xF8);
    recorder.Send(0xF2 | 12 << 8);
    std::vector<std::string> text;
    std::istringstream in(test::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        text.push_back(line);
    }
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[3].substr(text[3].find(' ')), " 248");
    EXPECT_EQ(text[4].substr(text[4].find(' ')), " 242 12 0");

    recorder.Close();
    recorder.Send(CMidiOutput::PackNoteOn(36, 1));
    const std::string after = test::ReadFile(path);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 5);
}

// Files grow no larger than this while it lives, as under `ulimit -f`: a write past it fails
// with EFBIG (SIGXFSZ ignored, as the programs do).
class FileSizeLimit {
  public:
    // The signal is ignored before the limit drops, since SIGXFSZ ends the process by default.
    // Only the soft limit changes, so the destructor can raise it again without privileges. The
    // limit holds for every file the process writes meanwhile, so keep the scope small.
    explicit FileSizeLimit(rlim_t bytes) {
        m_signal = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The reverse order of the constructor: the limit is lifted before the old signal handling
        // returns.
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    sighandler_t m_signal;
};

TEST(RecorderSink, AFailedWriteStopsTheRecorderAndSaysWhy) {
    test::TempDir dir;
    const std::string log = dir.File("log");
    RecorderSink recorder(log);
    const std::string failure = "cannot write the MIDI recording \"" + log + "\": File too large";
    {
        // Too small for even the shortest line of this note: "0 153 38 100" and its newline take
        // 13 bytes.
        const FileSizeLimit limit(8);
        ASSERT_EQ(recorder.Open(), kMidiOpenOk);
        EXPECT_EQ(recorder.Failure(), "");
        recorder.Send(CMidiOutput::PackNoteOn(38, 100));
        EXPECT_EQ(recorder.Failure(), failure);
        recorder.Send(CMidiOutput::PackNoteOn(38, 100));
    }
    recorder.Close();
    // The reason outlives both the limit and Close, so an owner can still ask for it afterwards.
    EXPECT_EQ(recorder.Failure(), failure);
    EXPECT_EQ(recorder.Status().problem, failure);
    EXPECT_TRUE(recorder.Status().fileOutput);
    // Opening again starts afresh.
    ASSERT_EQ(recorder.Open(), kMidiOpenOk);
    EXPECT_EQ(recorder.Failure(), "");
    EXPECT_EQ(recorder.Status().problem, "");
}

// Only a regular file is a recording: a named pipe would keep the open waiting for a reader
// for ever, and a device or a socket is no file to look at afterwards. Neither is the pattern,
// by any name, nor its name while it is not on disk. Each is refused at once, with the file
// and the reason, and left as it was; what is sent afterwards writes nothing.
TEST(RecorderSink, RefusesWhatItMayNotWriteWithoutWaiting) {
    test::TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.File("socket");
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(symlink(fifo.c_str(), dir.File("to-fifo").c_str()), 0);
    const std::string kept = dir.File("kept.beat");
    test::WriteFile(kept, "pattern\n");
    ASSERT_EQ(link(kept.c_str(), dir.File("other-name").c_str()), 0);
    const std::string unsaved = dir.File("unsaved.beat");
    const std::string pattern = "it is the pattern, which must not be written over";
    struct Case {
        std::string path;
        std::string why;
        std::string keep;  // the pattern's file
    };
    const Case cases[] = {
        {fifo, "it is a named pipe (FIFO), not a file", ""},
        {dir.File("to-fifo"), "it is a named pipe (FIFO), not a file", ""},
        {socketPath, "it is a socket, not a file", ""},
        {"/dev/null", "it is a device, not a file", ""},
        {dir.Path().string(), "it is a folder", ""},
        {dir.File("no-such-folder/notes.txt"), "No such file or directory", ""},
        {dir.File("other-name"), pattern, kept},
        // A pattern not on disk (yet) is not made by the recorder under its name either.
        {dir.File("./unsaved.beat"), pattern, unsaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> reports;
        RecorderSink recorder(
            c.path, [&](const std::string& line) { reports.push_back(line); }, c.keep);
        EXPECT_EQ(recorder.Open(), kMidiOpenError);
        recorder.Send(CMidiOutput::PackNoteOn(38, 100));
        const std::string said = "cannot write the MIDI recording \"" + c.path + "\": " + c.why;
        EXPECT_EQ(reports, std::vector<std::string>{said});
        EXPECT_EQ(recorder.Status().problem, said);
        EXPECT_TRUE(recorder.Status().fileOutput);
    }
    close(listening);
    struct stat status {};
    ASSERT_EQ(stat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(test::ReadFile(kept), "pattern\n");
    EXPECT_FALSE(std::filesystem::exists(unsaved));
}

TEST(RecorderSink, AFullFileSystemStopsTheRecorderAndSaysWhy) {
    // A real full disk: a small file system of this test's own, filled up, in a mount
    // namespace that ends with the test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
        GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
    }
    test::TempDir dir;
    ASSERT_EQ(mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=16k"), 0)
        << std::strerror(errno);
    {
        std::FILE* filler = std::fopen(dir.File("filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        std::string block(4096, 'x');
        // Flushing each block brings the disk's refusal out here instead of leaving it in the
        // stdio buffer. The filler file stays, so the space stays taken.
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    const std::string log = dir.File("log");
    std::vector<std::string> reports;
    RecorderSink recorder(log, [&](const std::string& line) { reports.push_back(line); });
    // Opening still succeeds on the full disk, as an empty file needs no data space; the first
    // line is what fails.
    ASSERT_EQ(recorder.Open(), kMidiOpenOk);
    recorder.Send(CMidiOutput::PackNoteOn(38, 100));
    recorder.Send(CMidiOutput::PackNoteOn(38, 100));
    EXPECT_EQ(recorder.Failure(),
              "cannot write the MIDI recording \"" + log + "\": No space left on device");
    EXPECT_FALSE(recorder.WritesTo(log));  // stopped
    // Must come before umount, which fails as busy while a file on the mount is open.
    recorder.Close();
    EXPECT_TRUE(reports.empty());  // the failure is the owner's to tell, once
    EXPECT_EQ(umount(dir.Path().c_str()), 0);
}

TEST(RecorderSink, WritesToKnowsItsFileByAnyNameWhileOpen) {
    test::TempDir dir;
    const std::string log = dir.File("log.txt");
    const std::string other = dir.File("other.txt");
    test::WriteFile(other, "");
    RecorderSink recorder(log);
    EXPECT_FALSE(recorder.WritesTo(log));
    ASSERT_EQ(recorder.Open(), kMidiOpenOk);
    // A hard link needs an existing file, so the links are made after Open has created the log.
    ASSERT_EQ(link(log.c_str(), dir.File("hard").c_str()), 0);
    ASSERT_EQ(symlink(log.c_str(), dir.File("soft").c_str()), 0);
    for (const std::string& name :
         {log, dir.File("hard"), dir.File("soft"), dir.File("./log.txt")}) {
        EXPECT_TRUE(recorder.WritesTo(name)) << name;
    }
    EXPECT_FALSE(recorder.WritesTo(other));
    EXPECT_FALSE(recorder.WritesTo(dir.File("missing")));
    recorder.Close();
    EXPECT_FALSE(recorder.WritesTo(log));
}

// Beside the pattern to keep, another file is emptied and written as ever.
TEST(RecorderSink, WritesAnotherFileThanThePattern) {
    test::TempDir dir;
    const std::string kept = dir.File("kept.beat");
    test::WriteFile(kept, "pattern\n");
    const std::string notes = dir.File("notes.txt");
    test::WriteFile(notes, "old contents, longer than what follows\n");
    RecorderSink other(notes, {}, kept);
    ASSERT_EQ(other.Open(), kMidiOpenOk);
    other.Send(CMidiOutput::PackNoteOn(38, 100));
    EXPECT_EQ(ReadLines(notes).size(), 1u);
    EXPECT_EQ(test::ReadFile(kept), "pattern\n");
}

}  // namespace
}  // namespace brevanta::sound
