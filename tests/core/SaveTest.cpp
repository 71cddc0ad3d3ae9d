#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "FileIo.h"
#include "TestUtil.h"

#ifndef NAME_MAX
#define NAME_MAX 255  // the longest name on Windows too (in UTF-16 units)
#endif

namespace brevanta {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

CBrevantaDoc Edited() {
    CBrevantaDoc doc;
    doc.m_tempo = 99;
    doc.Box(1, 1) = 1;
    doc.AddRepeat(1, 3, 2);
    doc.SetModifiedFlag();
    return doc;
}

std::size_t FilesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(SaveDocument, WritesTheFileAndClearsTheFlag) {
    TempDir dir;
    CBrevantaDoc doc = Edited();
    const std::string path = dir.File("groove.beat");
    FileResult result = doc.OnSaveDocument(path);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), path);
    EXPECT_EQ(ReadFile(path), PatternFile::FileText(doc));
    EXPECT_EQ(FilesIn(dir.Path()), 1u);  // no temporary file left behind
}

TEST(SaveDocument, NonAsciiPathRoundTrips) {
    TempDir dir;
    CBrevantaDoc doc = Edited();
    const std::string path = dir.File("Trommel – Übung ñ 鼓.beat");
    ASSERT_TRUE(doc.OnSaveDocument(path).ok);
    CBrevantaDoc read;
    FileResult opened = read.OnOpenDocument(path);
    ASSERT_TRUE(opened.ok) << opened.message;
    EXPECT_EQ(read.m_tempo, 99);
    EXPECT_EQ(read.GetPathName(), path);
}

TEST(SaveDocument, FailureNamesTheFileAndKeepsTheFlag) {
    CBrevantaDoc doc = Edited();
    const std::string path = "/nonexistent-folder/groove.beat";
    FileResult result = doc.OnSaveDocument(path);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(path), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("No such file"), std::string::npos) << result.message;
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetPathName(), "");
}

#ifndef _WIN32
// A file size limit makes the write fail part-way, as a full disk would. (Windows has no
// such limit; the failed write itself is tested with the save's steps below.)
TEST(SaveDocument, FullDiskKeepsTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.File("groove.beat");
    CBrevantaDoc original;
    ASSERT_TRUE(original.OnSaveDocument(path).ok);
    const std::string before = ReadFile(path);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{500, 500};
        setrlimit(RLIMIT_FSIZE, &limit);
        CBrevantaDoc doc = Edited();
        FileResult result = doc.OnSaveDocument(path);
        bool good =
            !result.ok && doc.IsModified() && result.message.find(path) != std::string::npos;
        _exit(good ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

TEST(SaveDocument, KeepsThePermissionsOfTheFileItReplaces) {
    TempDir dir;
    const std::string path = dir.File("shared.beat");
    CBrevantaDoc doc;
    ASSERT_TRUE(doc.OnSaveDocument(path).ok);
    fs::permissions(path, fs::perms(0640));
    ASSERT_TRUE(Edited().OnSaveDocument(path).ok);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));
}

// Binds a Unix socket at the path; the descriptor stays open until the test ends.
int MakeSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot make a socket at " << path;
    }
    return fd;
}
#else
// A read-only file is refused, as Windows itself refuses to replace one.
TEST(SaveDocument, RefusesAReadOnlyFile) {
    TempDir dir;
    const std::string path = dir.File("kept.beat");
    ASSERT_TRUE(CBrevantaDoc().OnSaveDocument(path).ok);
    const std::string before = ReadFile(path);
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    CBrevantaDoc doc = Edited();
    FileResult result = doc.OnSaveDocument(path);
    EXPECT_EQ(result.message, "Cannot save \"" + path + "\": Permission denied.");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(doc.OnSaveDocument(path).ok);
}

// A file that another program holds open without letting it be deleted cannot be replaced
// on Windows: the save fails and leaves it whole, and succeeds once the file is closed.
TEST(SaveDocument, AFileHeldOpenIsLeftWhole) {
    TempDir dir;
    const std::string path = dir.File("open.beat");
    ASSERT_TRUE(CBrevantaDoc().OnSaveDocument(path).ok);
    const std::string before = ReadFile(path);
    CBrevantaDoc doc = Edited();
    {
        std::ifstream held(path, std::ios::binary);
        ASSERT_TRUE(held.is_open());
        FileResult result = doc.OnSaveDocument(path);
        EXPECT_EQ(result.message, "Cannot save \"" + path + "\": Permission denied.");
        EXPECT_TRUE(doc.IsModified());
        EXPECT_EQ(FilesIn(dir.Path()), 1u);
    }
    EXPECT_EQ(ReadFile(path), before);
    ASSERT_TRUE(doc.OnSaveDocument(path).ok);
    EXPECT_EQ(ReadFile(path), PatternFile::FileText(doc));
}
#endif

// The system's steps, but the one chosen fails (a write after the first part of the bytes).
class FailingSteps : public SaveSteps {
  public:
    enum Step { kNone, kWrite, kSync, kClose };
    FailingSteps(Step step, bool unnamed) : m_step(step), m_unnamed(unnamed) {}

    int Write(int fd, const char* data, std::size_t size, std::size_t& written) override {
        if (m_step == kWrite && m_writes++ > 0) {
            return Failed(ENOSPC);
        }
        return SaveSteps::Write(fd, data, std::min<std::size_t>(size, 100), written);
    }
    int Sync(int fd) override { return m_step == kSync ? Failed(EIO) : SaveSteps::Sync(fd); }
    int Close(int fd) override {
        int error = SaveSteps::Close(fd);
        return m_step == kClose ? Failed(EIO) : error;
    }
    bool UnnamedTemporary() const override { return m_unnamed; }

    bool failed = false;

  private:
    int Failed(int error) {
        failed = true;
        return error;
    }
    Step m_step;
    bool m_unnamed;
    int m_writes = 0;
};

// A failure at any step before the rename leaves the old file whole and nothing beside it,
// with an unnamed temporary file and with a named one.
TEST(AtomicWriter, AFailedWriteFlushOrCloseKeepsTheOldFile) {
    struct Case {
        FailingSteps::Step step;
        const char* reason;
    };
    const Case cases[] = {{FailingSteps::kNone, nullptr},
                          {FailingSteps::kWrite, "No space left on device"},
                          {FailingSteps::kSync, "Input/output error"},
                          {FailingSteps::kClose, "Input/output error"}};
    for (bool unnamed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "step " << c.step << " unnamed " << unnamed);
            TempDir dir;
            const std::string path = dir.File("groove.beat");
            ASSERT_TRUE(CBrevantaDoc().OnSaveDocument(path).ok);
            const std::string before = ReadFile(path);
            const std::string after = PatternFile::Serialize(Edited());
            FailingSteps steps(c.step, unnamed);
            FileResult result = WriteFileAtomically(path, after, &steps);
            EXPECT_EQ(FilesIn(dir.Path()), 1u);
            if (!c.reason) {
                EXPECT_TRUE(result.ok) << result.message;
                EXPECT_EQ(ReadFile(path), after);
                continue;
            }
            EXPECT_TRUE(steps.failed);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.message, "Cannot save \"" + path + "\": " + c.reason + ".");
            EXPECT_EQ(ReadFile(path), before);
        }
    }
}

// A file made piece by piece, larger than the writer's buffer, patched and resized as a WAV
// writer does: the same bytes as in memory, and the same rules when the maker gives up or a
// write fails part way.
TEST(AtomicWriter, AMadeFileIsWrittenAsItComesUnderTheSameRules) {
    const auto make = [](int giveUpAfter) {
        return [giveUpAfter](SaveStream& out) {
            std::string piece(64 * 1024, 'x');
            for (int i = 0; i < 48; ++i) {
                piece[0] = static_cast<char>(i);
                if (i == giveUpAfter || !out.Append(piece)) {
                    return false;
                }
            }
            return out.Overwrite(4, "head") && out.Resize(out.Size() - 100) &&
                   out.Resize(out.Size() + 7) && out.Overwrite(out.Size() - 1, "!");
        };
    };
    std::string expected;
    StringSaveStream memory(expected);
    ASSERT_TRUE(make(-1)(memory));
    ASSERT_EQ(expected.size(), 48u * 64 * 1024 - 93);

    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(testing::Message() << "unnamed " << unnamed);
        TempDir dir;
        const std::string path = dir.File("out.bin");
        test::WriteFile(path, "old");
        FailingSteps steps(FailingSteps::kNone, unnamed);
        FileResult result = WriteFileAtomically(path, make(-1), &steps);
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(ReadFile(path), expected);

        test::WriteFile(path, "old");
        result = WriteFileAtomically(path, make(30), &steps);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "");
        EXPECT_EQ(ReadFile(path), "old");
        EXPECT_EQ(FilesIn(dir.Path()), 1u);

        FailingSteps full(FailingSteps::kWrite, unnamed);
        result = WriteFileAtomically(path, make(-1), &full);
        EXPECT_EQ(result.message, "Cannot save \"" + path + "\": No space left on device.");
        EXPECT_EQ(ReadFile(path), "old");
        EXPECT_EQ(FilesIn(dir.Path()), 1u);
    }
}

TEST(OpenDocument, FailuresKeepThePattern) {
    TempDir dir;
    const std::string big = dir.File("big.beat");
    test::WriteFile(big, std::string(kMaxPatternFileSize + 1, ' '));
    // Files that are no patterns: nothing of one in them, or binary data.
    const std::string pattern = test::DataFile("grid-sample.beat");
    const std::pair<std::string, std::string> notPatterns[] = {
        {"empty.beat", ""},
        {"picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"notes.txt", "0 153 38 100\n128000 153 36 126\n"},
        {"closing-tags-only.beat", "</Tempo>\n</Volumes>\n"},
        {"pattern-with-nul.beat", pattern + std::string(1, '\0')},
        {"utf16.beat", std::string("\xff\xfe<\0T\0e\0m\0p\0o\0>\0\n\0", 18)},
    };
    for (const auto& [name, bytes] : notPatterns) {
        test::WriteFile(dir.File(name), bytes);
    }
    CBrevantaDoc doc = Edited();
    std::vector<std::pair<std::string, std::string>> cases = {
        {dir.File("missing.beat"), "No such file"},
        {big, "larger than 1024 KiB"},
        {dir.Path().string(), "it is a folder"},
        {dir.File("empty.beat"), "it is not a pattern file (none of a pattern's sections"},
        {dir.File("picture.png"), "it is not a pattern file (it holds binary data)"},
        {dir.File("notes.txt"), "it is not a pattern file (none of a pattern's sections"},
        {dir.File("closing-tags-only.beat"), "it is not a pattern file (none"},
        {dir.File("pattern-with-nul.beat"), "it is not a pattern file (it holds binary data)"},
        {dir.File("utf16.beat"), "it is not a pattern file (it holds binary data)"},
    };
#ifndef _WIN32
    const std::string fifo = dir.File("fifo.beat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.File("socket.beat");
    int socketFd = MakeSocket(socketPath);
    cases.insert(cases.end(),
                 {{fifo, "it is a named pipe (FIFO), not a file"},  // no writer: must not wait
                  {socketPath, "it is a socket, not a file"},
                  {"/dev/null", "it is a device, not a file"}});
    alarm(20);  // a wait on the named pipe ends the test here
#endif
    for (const auto& [path, reason] : cases) {
        FileResult result = doc.OnOpenDocument(path);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_EQ(result.message.rfind("Cannot open \"" + path + "\": ", 0), 0u) << result.message;
        EXPECT_NE(result.message.find(reason), std::string::npos) << result.message;
        EXPECT_EQ(doc.m_tempo, 99);
        EXPECT_TRUE(doc.IsModified());
        EXPECT_TRUE(doc.GetPathName().empty());
    }
    // Refused, the files are as they were.
    for (const auto& [name, bytes] : notPatterns) {
        EXPECT_EQ(ReadFile(dir.File(name)), bytes) << name;
    }
#ifndef _WIN32
    alarm(0);
    close(socketFd);
#endif
}

// The reader stays lenient with every file that has a section: hand-written files, old
// files, and every stored test file and fuzzing seed open.
TEST(OpenDocument, AnyFileWithOneSectionOpens) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const char* folder : {BREVANTA_TEST_DATA, BREVANTA_FUZZ_DIR "/seeds"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            paths.push_back(entry.path().string());
        }
    }
    const std::pair<const char*, const char*> handWritten[] = {
        {"tempo-only.beat", "<Tempo>\n42\n"},
        {"indented-crlf.beat", "junk\r\n   <Highlighted>  \r\n1\r\n"},
        {"latin1.beat", "\xe9t\xe9\n<Repeats>\n1 3 2\n</Repeats>\n"},
    };
    for (const auto& [name, text] : handWritten) {
        test::WriteFile(dir.File(name), text);
        paths.push_back(dir.File(name));
    }
    ASSERT_GT(paths.size(), std::size(handWritten) + 5);
    for (const std::string& path : paths) {
        CBrevantaDoc doc;
        const FileResult result = doc.OnOpenDocument(path);
        EXPECT_TRUE(result.ok) << path << ": " << result.message;
        EXPECT_EQ(doc.GetPathName(), path);
    }
    CBrevantaDoc tempoOnly;
    ASSERT_TRUE(tempoOnly.OnOpenDocument(dir.File("tempo-only.beat")).ok);
    EXPECT_EQ(tempoOnly.m_tempo, 42);
}

#ifndef _WIN32
// Targets that are not regular files are refused and left as they are, whoever saves.
TEST(SaveDocument, RefusesTargetsThatAreNotFiles) {
    TempDir dir;
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::string reason;
        mode_t type;
    };
    int socketFd = -1;
    std::vector<Case> cases = {
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "it is a folder",
         S_IFDIR},
        {"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0600); },
         "it is a named pipe (FIFO), not a file", S_IFIFO},
        {"socket", [&socketFd](const std::string& p) { socketFd = MakeSocket(p); },
         "it is a socket, not a file", S_IFSOCK},
        {"dangling", [](const std::string& p) { fs::create_symlink("nowhere", p); },
         "it is a symbolic link to a file that does not exist", S_IFLNK},
        {"loop", [](const std::string& p) { fs::create_symlink(fs::path(p).filename(), p); },
         "it is a symbolic link in a loop", S_IFLNK},
    };
    // Only a privileged process can make a device node; the null device is harmless to make.
    if (mknod(dir.File("probe").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        cases.push_back(
            {"device",
             [](const std::string& p) { mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
             "it is a device, not a file", S_IFCHR});
    }
    const std::size_t before = FilesIn(dir.Path());
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        c.make(path);
        struct stat made {};
        ASSERT_EQ(lstat(path.c_str(), &made), 0) << c.name;
        CBrevantaDoc doc = Edited();
        FileResult result = doc.OnSaveDocument(path);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.message, "Cannot save \"" + path + "\": " + c.reason + ".");
        EXPECT_TRUE(doc.IsModified());
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0) << c.name;
        EXPECT_EQ(after.st_mode & S_IFMT, c.type) << c.name;
        EXPECT_EQ(after.st_ino, made.st_ino) << c.name;
    }
    EXPECT_EQ(FilesIn(dir.Path()), before + cases.size());  // no temporary file left
    close(socketFd);
}

TEST(SaveDocument, ALinkToAFileReplacesTheFileAndKeepsTheLink) {
    TempDir dir;
    fs::create_directory(dir.Path() / "real");
    const std::string file = dir.File("real/groove.beat");
    ASSERT_TRUE(CBrevantaDoc().OnSaveDocument(file).ok);
    const std::string link = dir.File("link.beat");
    fs::create_symlink("real/groove.beat", link);
    CBrevantaDoc doc = Edited();
    ASSERT_TRUE(doc.OnSaveDocument(link).ok);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(file), PatternFile::Serialize(doc));
    EXPECT_EQ(FilesIn(dir.Path()), 2u);
    EXPECT_EQ(FilesIn(dir.Path() / "real"), 1u);
}
#else
// Of the targets above, Windows has folders; it has no named pipes or sockets in folders,
// and making a link needs a privilege there.
TEST(SaveDocument, RefusesAFolder) {
    TempDir dir;
    const std::string path = dir.File("folder");
    fs::create_directory(path);
    CBrevantaDoc doc = Edited();
    FileResult result = doc.OnSaveDocument(path);
    EXPECT_EQ(result.message, "Cannot save \"" + path + "\": it is a folder.");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
}
#endif

// File names are bytes: one that is not UTF-8 (Windows' names are always Unicode), and one
// as long as the system allows.
TEST(SaveDocument, NamesAreKeptByteForByte) {
    TempDir dir;
    std::vector<std::string> names = {std::string(NAME_MAX - 5, 'n') + ".beat"};
#ifndef _WIN32
    names.push_back("x\xfe.beat");
#endif
    for (const std::string& name : names) {
        const std::string path = dir.File(name);
        CBrevantaDoc doc = Edited();
        FileResult saved = doc.OnSaveDocument(path);
        ASSERT_TRUE(saved.ok) << saved.message;
        ASSERT_TRUE(doc.OnSaveDocument(path).ok);  // and over itself
        CBrevantaDoc read;
        ASSERT_TRUE(read.OnOpenDocument(path).ok);
        EXPECT_EQ(read.m_tempo, 99);
    }
    std::vector<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        onDisk.push_back(entry.path().filename().string());
    }
    std::sort(onDisk.begin(), onDisk.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(onDisk, names);
}

TEST(AtomicWriter, WritesBytesExactly) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 512; ++i) {
        bytes += static_cast<char>(i);
    }
    bytes += "\r\n\n\r";
    const std::string path = dir.File("all.bin");
    ASSERT_TRUE(WriteFileAtomically(path, bytes).ok);
    EXPECT_EQ(ReadFile(path), bytes);
    ASSERT_TRUE(WriteFileAtomically(path, "").ok);
    EXPECT_EQ(ReadFile(path), "");
}

#ifndef _WIN32
// Run as root (as containers often are), a save must not take a file from its owner.
TEST(SaveDocument, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a process that may give files away";
    }
    TempDir dir;
    const std::string path = dir.File("theirs.beat");
    ASSERT_TRUE(CBrevantaDoc().OnSaveDocument(path).ok);
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod(path.c_str(), 02640), 0);
    ASSERT_TRUE(Edited().OnSaveDocument(path).ok);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 8765u);
    EXPECT_EQ(after.st_mode & 07777, 02640u);
}

// A process that saves in a loop is killed at random moments: the file on disk is
// always one whole version or the other.
TEST(SaveDocument, KilledMidSaveLeavesAWholeFile) {
    TempDir dir;
    const std::string path = dir.File("loop.beat");
    CBrevantaDoc first;
    CBrevantaDoc second = Edited();
    ASSERT_TRUE(first.OnSaveDocument(path).ok);
    const std::string versions[] = {PatternFile::Serialize(first), PatternFile::Serialize(second)};

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    for (int round = 0; round < 150; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                ((i % 2) ? first : second).OnSaveDocument(path);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::string onDisk = ReadFile(path);
        ASSERT_TRUE(onDisk == versions[0] || onDisk == versions[1]) << "round " << round;
        CBrevantaDoc read;
        ASSERT_TRUE(read.OnOpenDocument(path).ok);
    }
    // Killed saves may leave their temporary file; the pattern itself is never harmed.
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        if (entry.path().filename() != "loop.beat") {
            EXPECT_EQ(entry.path().filename().string().rfind(".brevanta-", 0), 0u);
        }
    }
}
#endif

}  // namespace
}  // namespace brevanta
