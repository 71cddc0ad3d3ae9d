#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "MidiSink.h"
#include "SoundLog.h"

namespace brevanta::sound {

// Writes every message to a file, one line each and flushed at once:
// "<microseconds since open> <status> <note> <velocity>" in decimal.
class RecorderSink : public MidiSink {
  public:
    explicit RecorderSink(std::string path, Reporter report = {});
    ~RecorderSink() override;
    RecorderSink(const RecorderSink&) = delete;
    RecorderSink& operator=(const RecorderSink&) = delete;

    // A file that cannot be written: 1.
    int Open() override;
    void Send(std::uint32_t message) override;
    void Close() override;

    const std::string& Path() const { return m_path; }
    const std::string& LastError() const { return m_lastError; }

  private:
    std::string m_path;
    Reporter m_report;
    std::FILE* m_file = nullptr;
    std::chrono::steady_clock::time_point m_start;
    std::string m_lastError;
};

}  // namespace brevanta::sound
