#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "MidiSink.h"
#include "Reporter.h"

namespace brevanta::sound {

// Writes every message to a file, one line each and flushed at once:
// "<microseconds since open> <status> <note> <velocity>" in decimal; a one-byte message
// (MIDI clock, Start, Continue, Stop) only "<microseconds since open> <status>".
class RecorderSink : public MidiSink {
  public:
    // keep: a file the recorder must never write over (the pattern being played or opened),
    // by whatever name the recorder's path reaches it; empty for none.
    explicit RecorderSink(std::string path, Reporter report = {}, std::string keep = {});
    ~RecorderSink() override;
    RecorderSink(const RecorderSink&) = delete;
    RecorderSink& operator=(const RecorderSink&) = delete;

    // A file that cannot be written, or the file to keep: 1.
    int Open() override;
    // A line that cannot be written stops the recorder; Failure says why.
    void Send(std::uint32_t message) override;
    void Close() override;
    std::string Failure() const override { return m_failure; }
    // Why the file cannot be written, when it cannot.
    SinkStatus Status() const override;
    // While open: whether path names the file being written, by device and inode.
    bool WritesTo(const std::string& path) const override;

    const std::string& Path() const { return m_path; }
    const std::string& LastError() const { return m_lastError; }

  private:
    std::string WriteFailure(const std::string& reason) const;

    std::string m_path;
    Reporter m_report;
    std::string m_keep;
    std::FILE* m_file = nullptr;
    std::chrono::steady_clock::time_point m_start;
    std::string m_lastError;
    std::string m_failure;
};

}  // namespace brevanta::sound
