/*
 * Logs packed MIDI messages as text lines timed from Open. The FILE pointer doubles as the open
 * state: Send drops messages while it is null, and Close resets it, so a second Close does
 * nothing.
 */
#include "RecorderSink.h"

#include <cerrno>
#include <cstring>

namespace brevanta::sound {

RecorderSink::RecorderSink(std::string path, Reporter report)
    : m_path(std::move(path)), m_report(std::move(report)) {}

RecorderSink::~RecorderSink() {
    Close();
}

int RecorderSink::Open() {
    // Without this, reopening would overwrite m_file and leak the earlier handle.
    Close();
    m_lastError.clear();
    m_file = std::fopen(m_path.c_str(), "w");
    if (!m_file) {
        m_lastError = "cannot write " + m_path + ": " + std::strerror(errno);
        if (m_report) {
            m_report(m_lastError);
        }
        return kMidiOpenError;
    }
    m_start = std::chrono::steady_clock::now();
    return kMidiOpenOk;
}

void RecorderSink::Send(std::uint32_t message) {
    if (!m_file) {
        return;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - m_start);
    // The lowest byte comes first: 0x644099 is written as 153 64 100.
    std::fprintf(m_file, "%lld %u %u %u\n", static_cast<long long>(elapsed.count()),
                 message & 0xFFu, (message >> 8) & 0xFFu, (message >> 16) & 0xFFu);
    std::fflush(m_file);
}

void RecorderSink::Close() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

}  // namespace brevanta::sound
