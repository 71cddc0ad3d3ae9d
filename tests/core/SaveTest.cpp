#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "FileIo.h"
#include "TestUtil.h"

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
    EXPECT_EQ(ReadFile(path), PatternFile::Serialize(doc));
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

// A file size limit makes the write fail part-way, as a full disk would.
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

TEST(OpenDocument, FailuresKeepThePattern) {
    TempDir dir;
    const std::string big = dir.File("big.beat");
    test::WriteFile(big, std::string(kMaxPatternFileSize + 1, ' '));
    CBrevantaDoc doc = Edited();
    for (const std::string& path : {dir.File("missing.beat"), big, dir.Path().string()}) {
        FileResult result = doc.OnOpenDocument(path);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_NE(result.message.find(path), std::string::npos) << result.message;
        EXPECT_EQ(doc.m_tempo, 99);
        EXPECT_TRUE(doc.IsModified());
    }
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
            EXPECT_EQ(entry.path().filename().string().rfind(".loop.beat.", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace brevanta
