#pragma once

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "BrevantaDoc.h"
#include "PatternFile.h"

namespace brevanta::test {

// A file that cannot be opened reads as an empty string, just as an empty file does.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string DataFile(const std::string& name) {
    return ReadFile(std::filesystem::path(BREVANTA_TEST_DATA) / name);
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path();
        for (int i = 0;; ++i) {
            m_path =
                base / ("brevanta-test-" + std::to_string(::getpid()) + "-" + std::to_string(i));
            // This returns false for a folder that already exists, so the next number is tried.
            if (std::filesystem::create_directory(m_path)) {
                break;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        // Puts back owner rights a test may have taken away, without which the contents could not
        // be removed; with ec, neither call throws in the destructor.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// fast-ten.beat (tempo 100) with a note on every step of its upper strip, 20 steps; its lower
// strip keeps its one note, on its last step. Written into the folder; its path.
inline std::string EveryStepPattern(const TempDir& dir) {
    std::string text = DataFile("fast-ten.beat");
    const std::string first = "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
    std::string every;
    for (int column = 0; column < 20; ++column) {
        every += "1 ";
    }
    text.replace(text.find(first), first.size(), every);
    const std::string path = dir.File("every-step.beat");
    WriteFile(path, text);
    return path;
}

// A document read from text, starting from a new document.
inline CBrevantaDoc Parsed(const std::string& text) {
    CBrevantaDoc doc;
    PatternFile::Parse(text, doc);
    return doc;
}

}  // namespace brevanta::test
